// livedemo.h - a real orvexsd on a loopback port serving data source "demo" from a scratch data
// directory, its dictionary made in-process (in a child process, as the INI is read once per
// process) before the server starts; more data sources, settings and a seed of tables and
// grant/revoke users as a test needs them. Also a throwaway host account for administrator
// logins (root only) and the interactive client run against the server.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/gr.h"
#include "tests/support/child.h"
#include "tests/support/dict_session.h"
#include "tests/support/livesvr.h"
#include "tools/isql_testing.h"

struct LiveOptions {
    std::string demo = "Security=None\n";   // the data source's settings while the server runs
    std::string config;                    // more of [Configuration Settings]
    std::string more;                      // more data sources: a line each, "name setting ..."
    std::function<bool(DictConnection&)> seed;   // runs on the creating connection (in a child)
    // A second data source with a dictionary made like demo's, its settings and its seed.
    std::string second;
    std::string second_settings = "Security=None\n";
    std::function<bool(DictConnection&)> second_seed;
    std::string program = ORVEXSD_PROGRAM;
};

// Data source "demo" with a dictionary made in-process (no login), served by orvexsd with the
// data source's settings.
class LiveDemo {
public:
    explicit LiveDemo(const LiveOptions& o = {}) {
        const std::string& demo_settings = o.demo;
        const std::string& config = o.config;
        const auto& seed = o.seed;
        std::string listed, sections;
        for (size_t p = 0; p < o.more.size();) {
            const size_t e = o.more.find('\n', p);
            const std::string line = o.more.substr(p, e == std::string::npos ? std::string::npos : e - p);
            p = e == std::string::npos ? o.more.size() : e + 1;
            const size_t blank = line.find(' ');
            const std::string name = line.substr(0, blank);
            listed += name + "=Active\n";
            sections += "[" + name + "]\nTempDir=" + dir.path() + "\nDictionary=" + dir.path() + "/" + name + ".kpr\n";
            for (size_t q = blank; q != std::string::npos && q < line.size();) {
                const size_t r = line.find(' ', q + 1);
                sections += line.substr(q + 1, r == std::string::npos ? std::string::npos : r - q - 1) + "\n";
                q = r;
            }
        }
        port_ = LiveFreePort();
        WriteFile(dir.Path("vuzedor.msg"), ReadFile(std::string(ORVEX_SOURCE_DIR) + "/common/vuzedor.msg"));
        if (!o.second.empty()) listed += o.second + "=Active\n";
        const auto section = [&](const std::string& name) {
            return "[" + name + "]\nTempDir=" + dir.path() + "\nDictionary=" + dir.path() + "/" + name + ".kpr\n";
        };
        // Made without a login; served with the data sources' own settings (a login, for one).
        const std::string making = "Security=None\nNewDictionaryDir=" + dir.path() + "\n";
        const auto ini = [&](bool creating) {
            return "[Configuration Settings]\n" + std::string(creating ? "AdminUsers=root\n" : "") + "LogLevel=4\nDefaultServer=127.0.0.1\nDefaultPort=" +
                   std::to_string(port_) + "\n" + config + "[Data Sources]\ndemo=Active\n" + listed + sections +
                   (o.second.empty() ? "" : section(o.second) + (creating ? making : o.second_settings)) + section("demo") +
                   (creating ? making : demo_settings);
        };
        WriteFile(dir.Path("orvexsd.ini"), ini(true));
        const auto make = [&](const char* dsn, const std::function<bool(DictConnection&)>& fill) {
            return RunInChild([&] {
                DictConnection maker;
                maker.dsn = dsn;
                if (!maker.Connect("$$ZADUZOZOR C")) {
                    std::printf("%s", maker.Errors().c_str());
                    std::fflush(stdout);
                    _exit(3);
                }
                if (fill && !fill(maker)) {
                    std::fflush(stdout);
                    _exit(4);
                }
                KER_Disconnect(maker.con);
            });
        };
        made_ = make("demo", seed);
        if (made_.ExitedWith(0) && !o.second.empty()) made_ = make(o.second.c_str(), o.second_seed);
        WriteFile(dir.Path("orvexsd.ini"), ini(false));
        if (made_.ExitedWith(0)) started_ = server.Start(o.program, dir.path(), port_);
    }
    // Empty when the server runs, else why not.
    std::string Failure() const {
        if (!made_.ExitedWith(0)) return "dictionary: " + made_.Describe();
        if (!started_) return "orvexsd did not start: " + ReadFile(dir.Path("vuzedor.log"));
        return "";
    }
    IsqlRun Run(const std::string& input, std::vector<std::string> args = {"-x", "demo"}) { return RunIsql(args, input); }

    std::string LogTail() const {
        const std::string log = ReadFile(dir.Path("vuzedor.log"));
        std::string files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.path().filename().string() + " ";
        return files + "\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }

    int port() const { return port_; }

    ScratchDir dir;
    LiveServer server;

private:
    int port_ = -1;
    ChildResult made_;
    bool started_ = false;
};

// The text without the server's "(log: pid-time) " tags, which differ from run to run.
inline std::string Unstamped(std::string text) {
    for (size_t p; (p = text.find("(log: ")) != std::string::npos;) {
        const size_t e = text.find(") ", p);
        if (e == std::string::npos) break;
        text.erase(p, e + 2 - p);
    }
    return text;
}

// Runs a statement on the creating connection; false, with the reason on standard output, when
// it fails.
inline bool Exec(DictConnection& c, const std::string& sql) {
    int32_t h = -1;
    SQLAllocStmt(c.hdbc, &h);
    const int16_t rc = SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED);
    SQLFreeStmt(h, SQL_FREE_DROP);
    if (rc != SQL_OK && rc != SQL_OK_WITH_INFO) std::printf("%s: %s\n", sql.c_str(), c.Errors().c_str());
    return rc == SQL_OK || rc == SQL_OK_WITH_INFO;
}

// Grant/revoke users ("USER dba pw" first), made as the host's administrator would.
inline bool MakeUsers(DictConnection& c, const std::vector<std::string>& commands) {
    c.con->Security = 1;
    CON_SetUID(c.con, "root");
    try {
        for (const std::string& command : commands) gr_GrantRevokeSecurity(c.con, command.c_str());
    } catch (const ErrorTrap&) {
        std::printf("users: %s\n", c.Errors().c_str());
        return false;
    }
    return true;
}

// A real account on this machine for host logins (root only), removed at the end.
class ThrowawayAccount {
public:
    ThrowawayAccount() {
        if (geteuid() != 0 || access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/chpasswd", X_OK) != 0) return;
        const std::string name = "orvexc" + std::to_string(getpid() % 100000);
        if (std::system(("/usr/sbin/useradd -M -N -s /usr/sbin/nologin " + name + " >/dev/null 2>&1").c_str()) != 0) return;
        name_ = name;
        if (std::system(("echo '" + name + ":" + password + "' | /usr/sbin/chpasswd").c_str()) != 0) name_.clear();
    }
    ~ThrowawayAccount() {
        if (!name_.empty() && std::system(("/usr/sbin/userdel " + name_ + " >/dev/null 2>&1").c_str()) != 0) {}
    }
    const std::string& name() const { return name_; }   // empty when there is none
    const std::string password = "Tw0;thr0waway";

private:
    std::string name_;
};

