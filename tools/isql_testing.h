// isql_testing.h - runs the interactive client in the test process against the scripted server:
// a scratch directory holds the server INI naming the server's port, standard input is the
// given text, and prompts, output and errors are captured separately.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/fakesvr.h"
#include "tools/isql.h"

struct IsqlRun {
    int status = 0;
    std::string prompt, out, err;
};

// The answers the client's start-up asks the server for.
inline void IsqlBaseScript(fakesvr::Script& sc) {
    sc.escapes["EngineInfo;"] = {0, "3.20.0100"};
    sc.escapes["DataSourceDisplayInfo;36"] = {0, "[DEMO;1;5.10.0000]"};
    sc.escapes["DataSourceInfo;36"] = {0, "[DEMO;1;5.10.0000]"};
    sc.escapes["SetThinking;0;"] = {0, ""};
    sc.escapes["GrantRevokeUser;"] = {-1, "No GRANT/REVOKE security"};
    sc.escapes["StartBulkTrans"] = {0, ""};
    sc.escapes["CommitBulkTrans"] = {0, ""};
}

inline void WriteServerIni(const ScratchDir& dir, int port) {
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nDefaultServer=127.0.0.1\nDefaultPort=" +
                                            std::to_string(port) + "\n");
}

inline IsqlRun RunIsql(std::vector<std::string> args, const std::string& input) {
    IsqlRun r;
    std::string in = input;
    FILE* fin = fmemopen(in.empty() ? nullptr : in.data(), in.size(), "r");
    if (!fin) fin = std::fopen("/dev/null", "r");
    char *p = nullptr, *o = nullptr, *e = nullptr;
    size_t pn = 0, on = 0, en = 0;
    FILE* fp = open_memstream(&p, &pn);
    FILE* fo = open_memstream(&o, &on);
    FILE* fe = open_memstream(&e, &en);
    std::vector<char*> argv{const_cast<char*>("orvexi")};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    r.status = qncli::IsqlMain(static_cast<int>(argv.size() - 1), argv.data(), fin, fp, fo, fe);
    std::fclose(fin);
    std::fclose(fp);
    std::fclose(fo);
    std::fclose(fe);
    r.prompt.assign(p, pn);
    r.out.assign(o, on);
    r.err.assign(e, en);
    std::free(p);
    std::free(o);
    std::free(e);
    return r;
}

// The server's log lines that begin with the prefix.
inline std::vector<std::string> LogLines(fakesvr::Server& srv, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : srv.log())
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}
