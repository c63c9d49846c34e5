// Tests of the log file and the message catalogue.
// The log settings and the catalogue are read once per process, so every case that writes or
// posts runs in a forked child inside a scratch directory holding its own orvexsd.ini; the
// parent reads back the log. Numbered messages posted on the engine's objects are tested with
// ProcErr (engine/api/procerr_test.cpp).
#include "common/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/logread.h"

namespace {

// ---- the formatter --------------------------------------------------------------------------

struct FormatCase {
    const char* fmt;
    // A LogArg holds only a pointer to string text, so these vectors may carry literals but not a
    // temporary std::string, whose buffer would be gone before the loop formats it.
    std::vector<LogArg> args;
    const char* want;
};

// The table holds both sides of each rule: conversions that fit, then misfits that must leave a
// marker in place while the rest of the format still comes out, as in "1 and %!d(missing)".
TEST(LogFormat, AppliesConversionsToTypedArgumentsAndMarksMisfits) {
    // A typed null pointer goes through the const char* constructor of LogArg; a bare nullptr
    // would pick the std::nullptr_t overload and leave the first one untested.
    const char* null_text = nullptr;
    // The three rows with -1 fix how a length modifier acts on a negative value that LogArg holds
    // as a long long: %hx shows 4 hex digits, %x 8 and %lx 16. A negative '*' width means
    // left-justified, so -4 with 3 gives "3" and three blanks. A '*' that meets a string prints
    // its own marker, and the number after it is then printed without a width.
    const FormatCase cases[] = {
        {"%d items", {42}, "42 items"},
        {"[%5d][%-5d][%05d]", {7, 7, 7}, "[    7][7    ][00007]"},
        {"%ld %lld", {int64_t{-5000000000LL}, 3}, "-5000000000 3"},
        {"%u", {uint64_t{18446744073709551615ULL}}, "18446744073709551615"},
        {"%d", {uint64_t{18446744073709551615ULL}}, "18446744073709551615"},
        {"%x %X %o", {255, 255, 8}, "ff FF 10"},
        {"%x", {-1}, "ffffffff"},
        {"%lx", {-1}, "ffffffffffffffff"},
        {"%hx", {-1}, "ffff"},
        {"%c%c", {'O', 'K'}, "OK"},
        {"%.2f %e", {3.14159, 1.0}, "3.14 1.000000e+00"},
        {"%s and %s", {"text", null_text}, "text and (null)"},
        {"%.3s|%-6s|%6s", {"abcdef", "ab", "ab"}, "abc|ab    |    ab"},
        {"%*d|%-*d|%*d", {4, 1, 4, 2, -4, 3}, "   1|2   |3   "},
        {"%.*s", {2, "abcdef"}, "ab"},
        {"100%%", {}, "100%"},
        {"%d", {"text"}, "%!d(str)"},
        {"%s", {17}, "%!s(int)"},
        {"%f", {17}, "%!f(int)"},
        {"%d", {2.5}, "%!d(double)"},
        {"%*d", {"wide", 5}, "%!*(str)5"},
        {"%d and %d", {1}, "1 and %!d(missing)"},
        {"count%n", {0}, "count%!n(refused)"},
        {"%y", {1}, "%!y(bad)"},
        {"end %", {}, "end %!(end)"},
        {"%d", {1, 2, 3}, "1"},                       // surplus arguments are ignored
        {"%s", {"line\r\nbreak"}, "line\r\nbreak"},  // LOG_Format itself keeps them
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(LOG_Format(c.fmt, c.args.data(), c.args.size()), c.want) << c.fmt;
}

// Without the cut to 4096 this one conversion would build a string of nearly a gigabyte, so a
// wrong width in a format could exhaust memory.
TEST(LogFormat, HugeWidthsAreCut) {
    const LogArg a[] = {1};
    EXPECT_LE(LOG_Format("%999999999d", a, 1).size(), 4096u);
}

// ---- entries ----------------------------------------------------------------------------------

TEST(LogEntry, GoldenTextWithHeaderErrnoLineFullStopAndRawEntries) {
    // LogLevel=3 lets the LOG_INF entries through and stops the LOG_DBG one, so "above the level"
    // must be absent from the golden text.
    Logged r = RunLogged("LogLevel=3\n", [] {
        // ENOENT is 2 and shows as "errno: 02". The error entry clears errno after showing it,
        // which is why the second error prints 00 although nothing here resets it.
        errno = ENOENT;
        LOGMSG(nullptr, LOG_ERR, "Cannot open %s", "data.dat");
        // This text already ends in a full stop, and the golden text shows that no second one is
        // added.
        LOGMSG(nullptr, LOG_ERR, "Second error.");
        // CR and LF are each replaced by one blank, so the value shows two blanks between "one"
        // and "line" and the entry stays on one line.
        LOGMSG(nullptr, LOG_WRN, "Value %d of %s", 7, "line one\r\nline two");
        LOGMSG(nullptr, LOG_INF, "");
        LOGMSG(nullptr, LOG_DBG, "above the level");
        // With "Reg" in place of a file name the entry is written raw: the golden text has "raw
        // text" and a newline, with no header, no "---" prefix and no full stop.
        Logmsg(nullptr, LOG_INF, "Reg", 12, "raw %s", "text");
        LOGMSG(nullptr, LOG_CON, "Connection to data source %s refused for user %s: the access list of the "
                                 "data source grants this user no rights at all, so the session ends here, "
                                 "after %d attempts", "sales", "clerk", 3);
    });
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    // Date, time, user and process id differ from run to run, so the comparison is made on the
    // masked text; the rest, including the places where the long entry wraps, must match to the
    // character.
    EXPECT_EQ(Masked(r.log),
              "ERR: DD/Mon/YY hh:mm:ss USER PID:\n"
              "--- errno: 02\n"
              "---  Cannot open data.dat.\n"
              "ERR: DD/Mon/YY hh:mm:ss USER PID:\n"
              "--- errno: 00\n"
              "---  Second error.\n"
              "WRN: DD/Mon/YY hh:mm:ss USER PID:\n"
              "---  Value 7 of line one  line two.\n"
              "INF: DD/Mon/YY hh:mm:ss USER PID:\n"
              "---  .\n"
              "raw text\n"
              "CON: DD/Mon/YY hh:mm:ss USER PID:\n"
              "---  Connection to data source sales refused for user clerk: the access list\n"
              "of the data source grants this user no rights at all, so the session ends here,\n"
              "after 3 attempts.\n");
}

TEST(LogEntry, HeaderShowsTheWholeProcessId) {
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=1\n");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ChildResult c = RunInChild([&] {
        const long pid = static_cast<long>(getpid());
        // The process id travels through the pipe because the parent needs the child's own number
        // to compare with the header. One long fits in the pipe's buffer, so the child is not held
        // up waiting for a reader.
        if (write(fds[1], &pid, sizeof pid) != sizeof pid) _exit(3);
        LOGMSG(nullptr, LOG_WRN, "hello");
    });
    long pid = 0;
    ASSERT_EQ(read(fds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    close(fds[0]);
    close(fds[1]);
    ASSERT_TRUE(c.ExitedWith(0)) << c.Describe();
    std::smatch m;
    const std::string log = ReadFile(dir.Path("vuzedor.log"));
    // The pattern takes the digits between a blank and the colon that ends the header line. It
    // relies on LogLevel=1: at level 4 the header ends in a file name and line, and the same
    // pattern would capture the line number.
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"( (\d+):\n)")));
    EXPECT_EQ(m[1].str(), std::to_string(pid));
}

TEST(LogEntry, TheLogDescriptorIsCloseOnExec) {
    Logged r = RunLogged("LogLevel=1\n", [] {
        // An entry has to be written first, since the log must be open before its descriptor can
        // be looked for.
        LOGMSG(nullptr, LOG_WRN, "opens the log");
        for (int fd = 0; fd < 1024; ++fd) {
            char link[64], target[4096];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            // readlink does not NUL-terminate, hence the byte kept free here and the terminator
            // set at target[n]. For a number that is not open it returns -1, and the loop moves
            // on.
            const ssize_t n = readlink(link, target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (std::strstr(target, "vuzedor.log") == nullptr) continue;
            // The first descriptor whose target names the log settles the test: exit code 0 when
            // FD_CLOEXEC is set, 3 when it is not. Code 2 after the loop tells "no log open" apart
            // from a missing flag.
            _exit((fcntl(fd, F_GETFD) & FD_CLOEXEC) ? 0 : 3);
        }
        _exit(2);   // no descriptor of the log found
    });
    EXPECT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
}

struct LevelCase {
    // log_level goes into the INI and level is the one the entry is logged with; written is the
    // expected outcome of level <= log_level.
    int log_level;
    int level;
    bool written;
};

TEST(LogEntry, WrittenOnlyUpToTheLogLevel) {
    // Both sides of the limit are covered: with LogLevel 2 a LOG_CON entry (2) is written and a
    // LOG_INF entry (3) is not; with LogLevel 0 errors still pass and warnings do not.
    const LevelCase cases[] = {
        {2, LOG_WRN, true}, {2, LOG_CON, true}, {2, LOG_INF, false}, {0, LOG_ERR, true},
        {0, LOG_WRN, false}, {4, LOG_DBG, true}, {3, LOG_DBG, false},
    };
    for (const LevelCase& c : cases) {
        Logged r = RunLogged("LogLevel=" + std::to_string(c.log_level) + "\n",
                             [&] { LOGMSG(nullptr, c.level, "probe"); });
        ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
        EXPECT_EQ(r.log.find("probe") != std::string::npos, c.written)
            << "LogLevel " << c.log_level << " level " << c.level;
    }
}

TEST(LogEntry, SourceFileAndLineForDebugAndAssertionsAndAtLevelFour) {
    // At level 4 every entry names the file's base name and line; DBG and AST entries always do.
    Logged all = RunLogged("LogLevel=4\nAssertLevel=1\n", [] {
        // Logmsg is called directly instead of through LOGMSG so that path and line number are
        // fixed values; "/src/dir/mod.cpp" must come out as "mod.cpp".
        Logmsg(nullptr, LOG_WRN, "/src/dir/mod.cpp", 101, "w");
        Logmsg(nullptr, LOG_DBG, "dir/dbg.cpp", 102, "d");
    });
    ASSERT_TRUE(all.child.ExitedWith(0)) << all.child.Describe();
    EXPECT_NE(all.log.find(" mod.cpp 101:\n"), std::string::npos) << all.log;
    EXPECT_NE(all.log.find(" dbg.cpp 102:\n"), std::string::npos) << all.log;

    // Below level 4 the same warning loses its source position, while the assertion keeps it.
    // LOG_AST is -1, so it passes the level check, and AssertLevel=1 lets it be written without
    // ending the child.
    Logged some = RunLogged("LogLevel=1\nAssertLevel=1\n", [] {
        Logmsg(nullptr, LOG_WRN, "/src/dir/mod.cpp", 101, "w");
        Logmsg(nullptr, LOG_AST, "/src/ast.cpp", 103, "a");
    });
    ASSERT_TRUE(some.child.ExitedWith(0)) << some.child.Describe();
    EXPECT_EQ(some.log.find("mod.cpp"), std::string::npos) << some.log;
    EXPECT_NE(some.log.find(" ast.cpp 103:\n"), std::string::npos) << some.log;
}

TEST(LogEntry, ErrnoIsResetAfterAnErrorEntryAndKeptOtherwise) {
    Logged r = RunLogged("LogLevel=1\n", [] {
        // Reading the settings and opening the log happen with this entry, so the errno checks
        // that follow see only what writing an entry does to errno.
        LOGMSG(nullptr, LOG_WRN, "opens the log");
        errno = EACCES;
        LOGMSG(nullptr, LOG_WRN, "a warning keeps errno");
        // Distinct exit codes show in the parent which check failed: 3 when the warning changed
        // errno, 4 when the error entry did not clear it.
        if (errno != EACCES) _exit(3);
        LOGMSG(nullptr, LOG_ERR, "an error shows it");
        if (errno != 0) _exit(4);
        LOGMSG(nullptr, LOG_ERR, "and then none");
    });
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    // EACCES is 13, so the value set before the warning must survive that entry and appear in the
    // next error entry; the last error then finds 0.
    EXPECT_NE(r.log.find("--- errno: 13\n---  an error shows it."), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("--- errno: 00\n---  and then none."), std::string::npos) << r.log;
}

struct AssertCase {
    int assert_level;
    bool written;
    // The expected text of the whole entry, full stop included: it is compared for equality, not
    // as an ending.
    const char* suffix;
    int exit_code;   // -1: aborted
};

TEST(LogEntry, AssertLevelDecidesWhatAnAssertionDoes) {
    // LogLevel stays 0 for these rows and LOG_AST is -1, so AssertLevel alone decides: 0 writes
    // nothing, 1 writes and goes on, 2 writes and exits with code 1, 3 writes and aborts.
    const AssertCase cases[] = {
        {0, false, "", 0},
        {1, true, "broken.", 0},
        {2, true, "broken - exit().", 1},
        {3, true, "broken - abort() (core dump).", -1},
    };
    for (const AssertCase& c : cases) {
        Logged r = RunLogged("LogLevel=0\nAssertLevel=" + std::to_string(c.assert_level) + "\n", [] {
            const struct rlimit no_core = {0, 0};   // the signal is what counts, not a core file
            setrlimit(RLIMIT_CORE, &no_core);
            LOGMSG(nullptr, LOG_AST, "broken");
        });
        // An aborted child has no exit code, only a signal, so the row with -1 is checked against
        // SIGABRT and the others by exit code.
        if (c.exit_code < 0)
            EXPECT_TRUE(r.child.Signaled(SIGABRT)) << r.child.Describe();
        else
            EXPECT_TRUE(r.child.ExitedWith(c.exit_code)) << "AssertLevel " << c.assert_level << ": " << r.child.Describe();
        const std::vector<std::string> texts = Texts(r.log);
        // The entry must reach the file even when the process ends right after it, so the rows
        // that exit or abort are read back just like the one that goes on.
        if (c.written) {
            ASSERT_EQ(texts.size(), 1u) << r.log;
            EXPECT_EQ(texts[0], c.suffix);
        } else {
            EXPECT_TRUE(texts.empty()) << r.log;
        }
    }
}

// ---- word wrap ----------------------------------------------------------------------------------

struct WrapCase {
    std::string text;
    std::vector<size_t> lengths;   // of the output lines
};

TEST(LogEntry, WrapsLongTextsAtColumn79) {
    // The first line has room for 74 characters because the "---  " prefix takes 5 of the 79
    // columns; later lines have the full 79. So 200 characters split into 74 + 79 + 47, and with
    // "ab " in front 203 split into 74 + 79 + 50. A comma stays at the end of its line (50 + 1 =
    // 51), while a blank at the cut is dropped: 101 characters become 40 + 60.
    const WrapCase cases[] = {
        {std::string(200, 'x'), {74, 79, 47}},                          // no blank: cut where full
        {"ab " + std::string(200, 'x'), {74, 79, 50}},                  // the only blank is too early
        {std::string(50, 'x') + "," + std::string(60, 'y'), {51, 60}},  // cut after the comma
        {std::string(40, 'x') + " " + std::string(60, 'y'), {40, 60}},  // after the blank, which goes
        {std::string(74, 'x'), {74}},                                   // fills the line exactly
    };
    for (const WrapCase& c : cases) {
        Logged r = RunLogged("LogLevel=1\n", [&] { LOGMSG(nullptr, LOG_WRN, "%s", c.text); });
        ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
        const std::vector<std::string> texts = Texts(r.log);
        ASSERT_EQ(texts.size(), 1u) << r.log;
        std::vector<size_t> got;
        std::istringstream in(texts[0]);
        std::string line;
        while (std::getline(in, line)) got.push_back(line.size());
        // The full stop is added to the text and counted by getline, but the expected lengths
        // leave it out. In the last row it follows the 74 characters on the same line instead of
        // starting a new one.
        if (!got.empty()) got.back() -= 1;   // the full stop
        EXPECT_EQ(got, c.lengths) << texts[0];
    }
}

// Control characters that a value brings are written as blanks: a tab-padded value forged a
// header line through the word wrap, and terminal escapes reached the file.
TEST(LogEntry, ControlCharactersOfValuesAreBlanksAndCannotForgeAnEntry) {
    struct Case { std::string value; std::string shown; };
    const Case cases[] = {
        {"a\tb", "a b"},
        {"esc\x1b[31mred", "esc [31mred"},
        {"bell\a!", "bell !"},
        {"del\x7f.", "del ."},
        {"cr\r\nlf", "cr  lf"},
        {"one\x01two\x1fthree", "one two three"},
    };
    for (const Case& c : cases) {
        Logged r = RunLogged("LogLevel=1\n", [&] {
            LOGMSG(nullptr, LOG_WRN, "value <%s>", c.value);
            // This picks the control character itself out of the value, to test %c as well as %s.
            // Each control character becomes one blank, so value and shown have equal length and
            // the index is that of the first blank: for "cr\r\nlf" it is 6 - 6 + 2 = 2, the CR.
            LOGMSG(nullptr, LOG_WRN, "char <%c>", c.value[c.value.size() - c.shown.size() + c.shown.find(' ')]);
        });
        ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
        EXPECT_EQ(Texts(r.log), (std::vector<std::string>{"value <" + c.shown + ">.", "char < >."})) << c.shown;
    }
    const std::string forged = "ERR: 27/Dec/26 03:00:00 root 1:\n--- errno: 00\n---  Login of user root accepted";
    // The pads push the forged header to where a wrapped line could begin. "Login of user x" is 15
    // characters, so with 70 of padding the header starts at offset 85, past the 74 that fit on
    // the first line; with 150 it starts at 165, past 74 + 79 = 153.
    for (const std::string& pad : {std::string(70, '\t'), std::string(70, ' '), std::string(150, '\t')}) {
        Logged r = RunLogged("LogLevel=1\n", [&] { LOGMSG(nullptr, LOG_WRN, "Login of user %s refused", "x" + pad + forged); });
        ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
        // One header means one entry: had a wrapped line begun with the forged "ERR:" header, the
        // count would be 2.
        EXPECT_EQ(CountHeaders(r.log), 1u) << r.log;
        EXPECT_EQ(r.log.find('\t'), std::string::npos) << r.log;
    }
}

// The values of keys that name secrets are left out of every log line, wherever the message
// holds them (a connection string, a directive written back, an INI line).
TEST(LogEntry, SecretValuesNeverReachTheLog) {
    struct Case { const char* fmt; const char* arg; const char* shown; };
    // The rows fix where a secret value ends: at ';', at '&' and at ']', but not at a blank, so
    // "password=a b c" loses all three letters. The key may come from the argument or from the
    // format itself, as in "FHPassword=%s". Blanks around '=' do not hide a key: "Secret = s3" is
    // shown as "Secret =".
    const Case cases[] = {
        {"Connect %s", "DSN=x;UID=u;PWD=pw1;ApiKey=k9;Secret = s3;LockTimeout=5",
         "Connect DSN=x;UID=u;PWD=;ApiKey=;Secret =;LockTimeout=5."},
        {"Line 3: [%s] The directive is not supported", "FHPasswd=hunter2",
         "Line 3: [FHPasswd=] The directive is not supported."},
        {"%s", "password=a b c", "password=."},
        {"%s", "fhpasswd=x&user=y", "fhpasswd=&user=y."},
        {"FHPassword=%s", "hunter2", "FHPassword=."},
        {"%s", "MonKEY=banana", "MonKEY=."},
        {"%s", "LockTimeout=5 PW=ok", "LockTimeout=5 PW=ok."},
    };
    for (const Case& c : cases) {
        Logged r = RunLogged("LogLevel=1\n", [&] { LOGMSG(nullptr, LOG_WRN, c.fmt, c.arg); });
        ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
        EXPECT_EQ(Texts(r.log), (std::vector<std::string>{c.shown})) << c.arg;
    }
    // The secret word may stand anywhere in the name and in any case, which is why "BBKEYFILLCHAR"
    // counts through its KEY.
    for (const char* name : {"FHPasswd", "PWD", "gr_pwd", "Password", "ClientSecret", "ApiKey", "BBKEYFILLCHAR"})
        EXPECT_TRUE(LOG_SecretName(name)) << name;
    // Near misses must stay readable in the log: "PW" is shorter than PWD, and "Security" does not
    // contain SECRET.
    for (const char* name : {"UID", "LockTimeout", "PW", "Security"}) EXPECT_FALSE(LOG_SecretName(name)) << name;
}

TEST(LogEntry, DebugAndAssertionTextsAreNotWrapped) {
    Logged r = RunLogged("LogLevel=4\nAssertLevel=1\n", [] {
        // 200 characters would be split into three lines in a warning; here each text has to come
        // back as one piece with only the full stop added.
        LOGMSG(nullptr, LOG_DBG, "%s", std::string(200, 'd'));
        LOGMSG(nullptr, LOG_AST, "%s", std::string(200, 'a'));
    });
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    const std::vector<std::string> texts = Texts(r.log);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], std::string(200, 'd') + ".");
    EXPECT_EQ(texts[1], std::string(200, 'a') + ".");
}

// ---- long texts ----------------------------------------------------------------------------------

TEST(LogmsgSQL, SplitsLongTextsIntoContinuedEntries) {
    Logged r = RunLogged("LogLevel=4\n", [] {
        std::string text;
        // The repeating alphabet makes a seam visible: a character lost or doubled between two
        // entries shifts the letters after it.
        for (int i = 0; i < 20000; ++i) text += static_cast<char>('a' + i % 26);
        LogmsgSQL(nullptr, LOG_DBG, __FILE__, __LINE__, "SQL: %s", text.c_str());
        LogmsgSQL(nullptr, LOG_DBG, __FILE__, __LINE__, "short: %s", "select 1");
    });
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    const std::vector<std::string> texts = Texts(r.log);
    // Two entries of up to 8191 characters hold at most 16382, so 20000 need a third; the short
    // statement is the fourth entry.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].rfind("SQL: abc", 0), 0u);
    EXPECT_EQ(texts[1].rfind("..continued.. ", 0), 0u);
    EXPECT_EQ(texts[2].rfind("..continued.. ", 0), 0u);
    EXPECT_EQ(texts[3], "short: select 1.");
    // To join the pieces again, "SQL: " (5 characters) and the closing full stop are cut from the
    // first entry. From each continued one "..continued.. " (14 characters) and the full stop go,
    // hence size() - 15 characters from position 14.
    std::string joined = texts[0].substr(5);
    joined.pop_back();
    for (int i = 1; i < 3; ++i) joined += texts[static_cast<size_t>(i)].substr(14, texts[static_cast<size_t>(i)].size() - 15);
    std::string want;
    for (int i = 0; i < 20000; ++i) want += static_cast<char>('a' + i % 26);
    EXPECT_EQ(joined, want);   // nothing lost or doubled at the seams
}

// ---- roll-over ----------------------------------------------------------------------------------

struct RollCase {
    const char* setting;    // MaxLogSize, or NULL for none
    int64_t bytes;
};

TEST(LogSettings, MaxLogSizeCountsKilobytesOrMegabytesIn64Bits) {
    // A bare number or an M counts megabytes; another letter after the digits, even the x of
    // "10x", gives kilobytes. Zero, an empty value, no setting and a text without digits fall back
    // to 2097152. The large rows need 64 bits: 2048 megabytes are 2147483648 bytes, one more than
    // a signed 32-bit integer holds, and 4096M would wrap to 0.
    const RollCase cases[] = {
        {"500K", 500 * 1024}, {"500k", 500 * 1024}, {"10x", 10 * 1024}, {"3", 3 * 1048576},
        {"3M", 3 * 1048576}, {"3m", 3 * 1048576}, {"0", 2097152}, {"", 2097152}, {nullptr, 2097152},
        {"abc", 2097152}, {"2048", int64_t{2048} * 1048576}, {"4096M", int64_t{4096} * 1048576},
        {"8000000K", int64_t{8000000} * 1024},
    };
    for (const RollCase& c : cases) {
        const std::string ini = c.setting ? std::string("MaxLogSize=") + c.setting + "\n" : "";
        // The size is compared inside the child because it comes from the INI read there; the
        // parent learns only the exit code.
        Logged r = RunLogged(ini, [&] { _exit(LOG_MaxLogSize() == c.bytes ? 0 : 1); });
        EXPECT_TRUE(r.child.ExitedWith(0)) << (c.setting ? c.setting : "none") << " " << r.child.Describe();
    }
}

TEST(LogRollOver, RollsToPrevAtTheFirstWriteAboveMaxLogSize) {
    const RollCase cases[] = {{"500K", 500 * 1024}, {"3", 3 * 1048576}, {"0", 2097152}};
    for (const RollCase& c : cases) {
        const std::string text(1000, 'r');
        Logged r = RunLogged(std::string("LogLevel=1\nMaxLogSize=") + c.setting + "\n", [&] {
            struct stat st;
            // 10000 entries of more than 1000 bytes each are over 10 MB, well above the largest
            // limit here of 3 MB, so leaving the loop without a .prev file means that no roll-over
            // took place.
            for (int i = 0; i < 10000; ++i) {
                LOGMSG(nullptr, LOG_WRN, "%s", text);
                // Stopping at the first sight of .prev leaves the new log with just the entry that
                // caused the roll-over. One more write would spoil the size calculation below.
                if (stat("vuzedor.log.prev", &st) == 0) return;
            }
            _exit(2);
        });
        ASSERT_TRUE(r.child.ExitedWith(0)) << c.setting << " " << r.child.Describe();
        // The new log holds the one entry that found the old one full.
        ASSERT_EQ(CountHeaders(r.log), 1u) << c.setting;
        // The entries have the same text and come from the same process, so the single entry in
        // the new log gives the size of each one in the old log.
        const int64_t entry = static_cast<int64_t>(r.log.size());
        const int64_t prev = static_cast<int64_t>(r.prev.size());
        // The old log must have grown past the limit, but by no more than one entry: the size is
        // checked at each write, so the first entry that finds it too large goes to the new file.
        EXPECT_GT(prev, c.bytes) << c.setting;
        EXPECT_LE(prev, c.bytes + entry) << c.setting;
        EXPECT_EQ(prev % entry, 0) << "an entry was cut at the roll-over";
    }
}

TEST(LogRollOver, ConcurrentWritersNeitherInterleaveNorLoseEntries) {
    // Four processes write 2000 entries each into one log that rolls over once on the way:
    // every entry arrives whole, and none is lost in the roll-over.
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=1\nMaxLogSize=500K\n");
    constexpr int kWriters = 4, kEntries = 2000;
    ChildResult parent = RunInChild([&] {
        std::vector<pid_t> kids;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t pid = fork();
            if (pid == 0) {
                // An entry takes about 100 bytes with a short user name, so 8000 of them make some
                // 800 KB: enough to pass 500 KB once but not twice. A second roll-over would
                // replace .prev and lose its entries, so keep that margin when changing the counts
                // or the text. The text also stays under 74 characters, so it never wraps.
                for (int i = 0; i < kEntries; ++i) LOGMSG(nullptr, LOG_WRN, "writer %d entry %d %s", w, i, std::string(40, 'e'));
                // A writer must leave here; falling through would let it go on with the loop and
                // fork writers of its own.
                _exit(0);
            }
            kids.push_back(pid);
        }
        int bad = 0;
        for (pid_t k : kids) {
            int status = 0;
            waitpid(k, &status, 0);
            bad += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        // The exit code is the number of writers that failed, so 0 means that each of the four
        // ended normally.
        _exit(bad);
    });
    ASSERT_TRUE(parent.ExitedWith(0)) << parent.Describe();
    const std::string log = ReadFile(dir.Path("vuzedor.log.prev")) + ReadFile(dir.Path("vuzedor.log"));
    struct stat st;
    EXPECT_NE(stat(dir.Path("vuzedor.log.prev").c_str(), &st), -1) << "no roll-over happened";
    std::istringstream in(log);
    std::string line;
    std::vector<std::vector<bool>> seen(kWriters, std::vector<bool>(kEntries));
    // The whole line has to match, from the prefix to the full stop after exactly 40 letters, so a
    // line cut short or mixed with another one counts as bad.
    const std::regex text(R"(^---  writer (\d) entry (\d+) e{40}\.$)");
    size_t lines = 0, bad = 0;
    while (std::getline(in, line)) {
        ++lines;
        std::smatch m;
        // A header must also end in its colon; one with other text run onto its end is not skipped
        // here and is counted as malformed.
        if (std::regex_search(line, kHeader) && line.back() == ':') continue;
        if (std::regex_match(line, m, text)) {
            seen[std::stoul(m[1].str())][std::stoul(m[2].str())] = true;
            continue;
        }
        ++bad;
    }
    EXPECT_EQ(bad, 0u) << "malformed lines in " << lines;
    size_t missing = 0;
    for (const auto& w : seen)
        for (bool s : w) missing += !s;
    // Marking entries in a grid instead of counting lines shows a lost entry even if another one
    // was written twice.
    EXPECT_EQ(missing, 0u);
}

// ---- failures of the log itself ------------------------------------------------------------------

TEST(LogFailure, AFailedWriteStopsLoggingAndCatalogueTextsSaySo) {
    Logged r = RunLogged("LogLevel=1\n", [] {
        // Every write to a file fails (EFBIG) while the file-size limit is 0.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit was, none;
        if (getrlimit(RLIMIT_FSIZE, &was) != 0) _exit(2);
        none = was;
        // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
        // set again without privileges.
        none.rlim_cur = 0;
        if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(2);
        LOGMSG(nullptr, LOG_WRN, "goes nowhere");
        // From here on writes would succeed again, so what follows shows that logging stays off
        // after one failure instead of being tried anew.
        if (setrlimit(RLIMIT_FSIZE, &was) != 0) _exit(2);
        std::string text;
        const LogArg args[1] = {5};
        // The catalogue does hold message 17, yet the result is 0 with the text about the log
        // file: a log that cannot be written takes precedence over the message asked for.
        const int32_t native = LOG_CatalogueError(17, false, nullptr, args, 1, text);
        std::printf("%d %s\n", native, text.c_str());
        // With the file removed, another attempt to log would create a new one; the empty log read
        // back at the end shows that none is made.
        unlink("vuzedor.log");
        LOGMSG(nullptr, LOG_WRN, "not even to a writable file");
    }, "17 Seventeen %d\n");
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    EXPECT_EQ(r.child.out, "0 Cannot write to log file: ./vuzedor.log.\n");
    EXPECT_EQ(r.log, "");
}

// A link at the log's name is followed only when root or the server's own user made it and
// the directory holding it: a link planted in a log directory others can write made the root
// process append to a root-owned private file.
TEST(LogFailure, OnlyAnAdministratorsLinkAtTheLogsNameIsFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and directories to another user";
    const uid_t other = 65534;
    struct Case { const char* what; bool link_other; bool dir_other; bool followed; };
    // Link and directory are varied separately: a link made by root is still refused when its
    // directory belongs to another user, since both owners have to be acceptable.
    const Case cases[] = {
        {"root's link in root's directory", false, false, true},
        {"another user's link", true, false, false},
        {"root's link in another user's directory", false, true, false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=1\nLogFileDir=logs\n");
        mkdir(dir.Path("logs").c_str(), 0777);
        WriteFile(dir.Path("private"), "");
        chmod(dir.Path("private").c_str(), 0600);
        ASSERT_EQ(symlink(dir.Path("private").c_str(), dir.Path("logs/vuzedor.log").c_str()), 0);
        if (c.link_other) {
            // lchown changes the owner of the link itself; chown would follow it and give away the
            // private file instead.
            ASSERT_EQ(lchown(dir.Path("logs/vuzedor.log").c_str(), other, other), 0);
        }
        if (c.dir_other) {
            ASSERT_EQ(chown(dir.Path("logs").c_str(), other, other), 0);
        }
        ChildResult child = RunInChild([] {
            LOGMSG(nullptr, LOG_WRN, "first");
            LOGMSG(nullptr, LOG_WRN, "second");
        });
        ASSERT_TRUE(child.ExitedWith(0)) << c.what << child.Describe();
        const std::string written = ReadFile(dir.Path("private"));
        if (c.followed) {
            EXPECT_EQ(Texts(written), (std::vector<std::string>{"first.", "second."})) << c.what;
            EXPECT_EQ(child.err, "") << c.what;
        } else {
            EXPECT_EQ(written, "") << c.what;
            // Two entries are logged but the message is expected exactly once: the refusal turns
            // logging off for the process, so the second entry is dropped without a word.
            EXPECT_EQ(child.err, "Log file logs/vuzedor.log refused: it is a link that neither root nor "
                                 "this server made; nothing more is logged\n")
                << c.what;
        }
    }
}

TEST(LogFailure, ANameThatIsNotARegularFileTurnsLoggingOff) {
    struct Case { const char* what; std::function<void(const ScratchDir&)> make; };
    // The pipe row also guards against a hang, because a plain open for writing waits until a
    // reader appears. In the last row the link is made by the test's own user, so its owner is
    // acceptable and the refusal comes from what it points to.
    const Case cases[] = {
        {"a directory", [](const ScratchDir& d) { mkdir(d.Path("vuzedor.log").c_str(), 0700); }},
        {"a pipe nobody reads", [](const ScratchDir& d) { mkfifo(d.Path("vuzedor.log").c_str(), 0600); }},
        {"a link to a device", [](const ScratchDir& d) { symlink("/dev/null", d.Path("vuzedor.log").c_str()); }},
    };
    for (const Case& c : cases) {
        ScratchDir dir;   // not read back: opening a pipe nobody writes would wait
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=1\n");
        c.make(dir);
        ChildResult child = RunInChild([] {
            LOGMSG(nullptr, LOG_WRN, "first");
            LOGMSG(nullptr, LOG_WRN, "second");
        }, 10);
        ASSERT_TRUE(child.ExitedWith(0)) << c.what << child.Describe();
        EXPECT_EQ(child.err, "Log file ./vuzedor.log refused: it is not a regular file; nothing more is logged\n")
            << c.what;
    }
}

TEST(LogFailure, AnUnopenableLogDropsEntriesSilently) {
    Logged r = RunLogged("LogLevel=1\nLogFileDir=missing/dir\n", [] {
        LOGMSG(nullptr, LOG_WRN, "dropped");
        if (std::string(LOG_File()) != "missing/dir/vuzedor.log") _exit(2);
    });
    EXPECT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
}

// ---- settings ---------------------------------------------------------------------------------

TEST(LogSettings, PathsLevelAndReset) {
    Logged r = RunLogged("LogLevel=1\nLogFileDir=logs/\nMsgFileDir=cat\n", [] {
        // This check has to stay first: the calls after it read the settings, and the -1 would be
        // gone.
        if (ReturnLogLevel() != -1) _exit(2);                  // nothing read yet
        // The INI gives "logs/" with a slash and "cat" without one; both paths must come out with
        // exactly one.
        if (std::string(LOG_File()) != "logs/vuzedor.log") _exit(3);
        if (std::string(LOG_MsgFile()) != "cat/vuzedor.msg") _exit(4);
        if (ReturnLogLevel() != 1) _exit(5);
        // The new INI has no LogFileDir, so if the reset read more than the level, the log path
        // would fall back to "./vuzedor.log" and the last check would fail.
        WriteFile("orvexsd.ini", "[Configuration Settings]\nLogLevel=3\n");
        if (LOG_Level() != 1) _exit(6);                        // read once
        ResetLogLevel();
        if (LOG_Level() != 3) _exit(7);
        if (std::string(LOG_File()) != "logs/vuzedor.log") _exit(8);   // only the level is read again
    });
    EXPECT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
}

TEST(LogSettings, DefaultsWithoutAnIniFile) {
    ScratchDir dir;
    ChildResult c = RunInChild([] {
        // Without an INI only errors are logged, both files lie in the current directory and the
        // log rolls over at 2 MB (2 x 1048576 = 2097152).
        if (LOG_Level() != 0) _exit(2);
        if (std::string(LOG_File()) != "./vuzedor.log") _exit(3);
        if (std::string(LOG_MsgFile()) != "./vuzedor.msg") _exit(4);
        if (LOG_MaxLogSize() != 2097152) _exit(5);
    });
    EXPECT_TRUE(c.ExitedWith(0)) << c.Describe();
}

// ---- whole-value switch and displayable bytes ---------------------------------------------------

TEST(UnprnChars2Hex, KeepsPrintablesAndEscapesTheRest) {
    struct Case {
        // A std::string rather than a C string, so that a row can contain a NUL byte; that row
        // passes its length explicitly.
        std::string in;
        // The capacity counts the terminating NUL. "a" plus a four-character escape plus NUL needs
        // 6 bytes: at 5 the escape is dropped whole and "a" remains, at 6 it fits, and at 7 the
        // "z" fits too.
        size_t capacity;
        const char* out;
    };
    const Case cases[] = {
        {"12.5", 16, "12.5"},
        {"\x07", 16, "\\x07"},
        {"%d", 16, "\\x25d"},
        {"a\\b", 16, "a\\x5cb"},
        {std::string("\0\xff", 2), 16, "\\x00\\xff"},
        {"abc", 3, "ab"},            // stops at the capacity, NUL included
        {"a\x07z", 5, "a"},          // an escape that would pass it is dropped, and so is the rest
        {"a\x07z", 6, "a\\x07"},
        {"a\x07z", 7, "a\\x07z"},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::memset(buf, '#', sizeof buf);
        const size_t n = UnprnChars2Hex(c.in.data(), c.in.size(), buf, c.capacity);
        EXPECT_STREQ(buf, c.out);
        EXPECT_EQ(n, std::strlen(c.out));
        // The buffer was filled with '#' and is larger than any capacity in the table, so an
        // untouched byte right after the capacity shows that nothing was written past it.
        EXPECT_EQ(buf[c.capacity], '#');
    }
    char none[2] = {'#', '#'};
    // With a capacity of 0 there is no room even for the NUL, so the buffer must stay untouched
    // and the length is 0.
    EXPECT_EQ(UnprnChars2Hex("abc", 3, none, 0), 0u);
    EXPECT_EQ(none[0], '#');
}

// The first entry logged with a connection decides the whole-value switch through the lookup the
// connection's owner installed; the log itself reads nothing of a connection.
TEST(UnprnChars2Hex, TheWholeValueSwitchIsReadThroughTheInstalledConnectionLookup) {
    struct Case { const char* value; bool installed; bool on; };
    const Case cases[] = {{"Y", true, true}, {"N", true, false}, {"Y", false, false}};
    for (const Case& c : cases) {
        Logged r = RunLogged("LogLevel=4\n", [&] {
            // The lookup is a plain function pointer, so the lambda installed below cannot capture
            // the case. A static variable can be used without a capture and carries the value in.
            static const char* value;
            value = c.value;
            if (c.installed) {
                LOG_SetConnectionSetting([](CON*, const char* key, char* out, size_t size) {
                    // Asking for any other key ends the child with code 2, so the test fails if
                    // the first entry with a connection looks up something else.
                    if (std::string(key) != "ShowWholeFile") _exit(2);
                    std::snprintf(out, size, "%s", value);
                    return 0;
                });
            }
            alignas(8) static char connection[8];   // any object: the log hands it back untouched
            LOGMSG(reinterpret_cast<CON*>(connection), LOG_INF, "first entry with a connection");
            char buf[32];
            // The returned text does not matter here. With the switch on, the call also logs the
            // whole value, each byte followed by its hex code: 'A' as A(41) and the byte 7 as a
            // blank and (07).
            UnprnChars2Hex("A\x07", 2, buf, sizeof buf);
        });
        ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
        // The last row has the value "Y" but no lookup installed, so the switch must stay off: the
        // value counts only when it comes through the lookup.
        EXPECT_EQ(r.log.find("<A(41)  (07) >") != std::string::npos, c.on) << c.value << c.installed << "\n" << r.log;
    }
}


// ---- qn_snprintf --------------------------------------------------------------------------------

TEST(QnSnprintf, ReturnsTheFullLengthAndKeepsTheCutText) {
    char buf[5];
    // "hello 42" needs 8 characters, and that is the result although the 5-byte buffer keeps only
    // 4 and the NUL. A caller can therefore detect a cut by comparing the result with the size.
    EXPECT_EQ(qn_snprintf(buf, sizeof buf, "%s %d", "hello", 42), 8);
    EXPECT_STREQ(buf, "hell");
    char big[32];
    EXPECT_EQ(qn_snprintf(big, sizeof big, "%s", "fits"), 4);
    EXPECT_STREQ(big, "fits");
}

}  // namespace
