// logread.h - running log-writing code in a child and reading its log back.
// The log settings and the catalogue are read once per process, so a test that writes or posts
// runs in a forked child inside a scratch directory holding its own orvexsd.ini; these helpers
// make that directory and take the log apart afterwards (entry headers masked, message texts).
#pragma once
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.h"

// What a child left behind.
struct Logged {
    ChildResult child;
    std::string log;    // vuzedor.log
    std::string prev;   // vuzedor.log.prev
};

// Runs fn in a child whose working directory holds orvexsd.ini with `settings` (lines of
// [Configuration Settings]) and, when given, a catalogue vuzedor.msg.
inline Logged RunLogged(const std::string& settings, const std::function<void()>& fn,
                 const char* catalogue = nullptr, const std::function<void(const ScratchDir&)>& prepare = {}) {
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\n" + settings);
    if (catalogue) WriteFile(dir.Path("vuzedor.msg"), catalogue);
    if (prepare) prepare(dir);
    Logged r;
    r.child = RunInChild(fn);
    r.log = ReadFile(dir.Path("vuzedor.log"));
    r.prev = ReadFile(dir.Path("vuzedor.log.prev"));
    return r;
}

inline const std::regex kHeader(R"(^(AST|ERR|WRN|CON|INF|DBG): \d\d/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\d\d \d\d:\d\d:\d\d \S+ \d+)");

// The log with the time, user and process id of each header replaced by fixed words.
inline std::string Masked(const std::string& log) {
    std::istringstream in(log);
    std::string line, out;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, kHeader))
            line = m[1].str() + ": DD/Mon/YY hh:mm:ss USER PID" + line.substr(static_cast<size_t>(m.length(0)));
        out += line + "\n";
    }
    return out;
}

// The message texts of the entries (the lines after "---  ", joined by newlines).
inline std::vector<std::string> Texts(const std::string& log) {
    std::vector<std::string> texts;
    std::istringstream in(log);
    std::string line;
    bool in_text = false;
    while (std::getline(in, line)) {
        if (std::regex_search(line, kHeader)) { in_text = false; continue; }
        if (line.rfind("---  ", 0) == 0) { texts.push_back(line.substr(5)); in_text = true; continue; }
        if (in_text) texts.back() += "\n" + line;
    }
    return texts;
}

inline size_t CountHeaders(const std::string& log) {
    std::istringstream in(log);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += std::regex_search(line, kHeader);
    return n;
}
