// Tests of the statement profiler log.
// The profiler settings and the trace switch are read once per process, so each case that writes
// runs in a forked child inside a scratch directory whose orvexsd.ini serves as both the server
// INI and the start-up directory's INI; the parent reads back the files.
#include "common/prolog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ini.h"
#include "tests/support/child.h"

namespace {

// A time value of today's local date at hh:mm:ss.
struct timeval LocalTime(int hh, int mm, int ss, long usec) {
    // Only the time of day is replaced, so the date stays today's and the expected text has to
    // take it from DatePart.
    const time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    // With -1 mktime works out itself whether daylight saving applies at the new hour. The flag
    // left by localtime_r belongs to the current moment and could move the result by an hour.
    tm.tm_isdst = -1;
    struct timeval tv {};
    tv.tv_sec = mktime(&tm);
    tv.tv_usec = usec;
    return tv;
}

// The date as an entry shows it, worked out apart from the formatter but through the same local
// time zone, so the golden comparison holds on whatever day and in whatever zone the test runs.
std::string DatePart(const struct timeval& tv) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = tv.tv_sec;
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    // tm_year counts from 1900, so 2025 is held as 125 and prints as 25.
    std::snprintf(buf, sizeof buf, "%02d/%s/%02d", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year % 100);
    return buf;
}

TEST(ProfilerEntry, GoldenEntryShowsParseTimeElapsedTimeAndOneLineText) {
    const struct timeval parsed = LocalTime(10, 15, 2, 500000);
    struct timeval closed = parsed;
    closed.tv_sec += 3;
    closed.tv_usec = 750000;   // 3.25 s later
    const std::string entry = PROLOG_FormatEntry("10.1.2.3", parsed, closed, "alice", 70000,
                                                 "select *\nfrom t\r\nwhere pwd=secret");
    // From 2.500000 to 5.750000 seconds is 3 s and 250000 us, shown as 03s.250ms. Each line break
    // character becomes one blank: "\n" gives one, "\r\n" gives the two before "where".
    EXPECT_EQ(entry, "PRO: 10.1.2.3 " + DatePart(parsed) +
                         " 10:15:02 alice 70000 TotalTime: 00h:00m:03s.250ms\n"
                         "--- select * from t  where pwd=****\n");
}

TEST(ProfilerEntry, EmptyUserReadsNone) {
    const struct timeval t = LocalTime(0, 0, 0, 0);
    // The blank before "none" and the pid after it tie the match to the user field. Equal start
    // and end times give the all-zero elapsed text.
    EXPECT_NE(PROLOG_FormatEntry("1.2.3.4", t, t, "", 1, "x").find(" none 1 TotalTime: 00h:00m:00s.000ms"),
              std::string::npos);
}

// Start s0.u0 and end s1.u1 as seconds and microseconds, then the difference timediff must give
// and the elapsed text the entry must show.
struct DiffCase { long s0, u0, s1, u1; long sec, usec; const char* shown; };
// In the borrowing row 100000 - 900000 is -800000, which becomes 200000 while the seconds fall
// from 1 to 0. 3723 s is 3600 + 2 * 60 + 3, and its 4999 us print as 004ms because the division
// cuts off rather than rounds. 86461 s leaves 61 s after a whole day.
const DiffCase kDiffs[] = {
    {10, 500000, 13, 750000, 3, 250000, "00h:00m:03s.250ms"},
    {10, 900000, 11, 100000, 0, 200000, "00h:00m:00s.200ms"},   // borrows a second
    {0, 0, 3723, 4999, 3723, 4999, "01h:02m:03s.004ms"},
    {0, 0, 86400 + 61, 0, 86461, 0, "00h:01m:01s.000ms"},     // whole days drop out
};

TEST(ProfilerEntry, ElapsedTimeBorrowsAndReadsAsATimeOfDay) {
    for (const DiffCase& c : kDiffs) {
        struct timeval a {}, b {}, r {};
        a.tv_sec = c.s0; a.tv_usec = c.u0;
        b.tv_sec = c.s1; b.tv_usec = c.u1;
        // timediff keeps all 86461 seconds of the last row; the day is dropped only by the
        // formatter, so both results are checked.
        timediff(&r, &a, &b);
        EXPECT_EQ(r.tv_sec, c.sec) << c.shown;
        EXPECT_EQ(r.tv_usec, c.usec) << c.shown;
        EXPECT_NE(PROLOG_FormatEntry("", a, b, "u", 1, "").find(c.shown), std::string::npos) << c.shown;
    }
}

// What a child left in its scratch directory.
struct Files {
    // The contents are copies, so a case can examine them after RunProfiled has returned and its
    // ScratchDir object is gone. A mode of 0 means that no log was found under its name.
    ChildResult child;
    std::string pro, prev, backup, log, ini;
    mode_t mode = 0;
};

// Runs fn in a child on a fresh INI file. The parent itself never calls a function that reads the
// settings, so each child starts with the trace switch unread and the log path unsettled, whatever
// earlier cases did.
Files RunProfiled(const std::string& settings, const std::function<void(const std::string& dir)>& fn,
                  const std::function<void(const ScratchDir&)>& prepare = {}) {
    ScratchDir dir;
    // The settings are appended under the section header, so they have to be whole "Key=value"
    // lines of that section.
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=4\n" + settings);
    // Runs in the parent before the child starts, so files it lays out are in place when the log
    // is first opened.
    if (prepare) prepare(dir);
    Files f;
    const std::string where = dir.path();
    f.child = RunInChild([&] { fn(where); });
    f.pro = ReadFile(dir.Path("orvexpro.log"));
    f.prev = ReadFile(dir.Path("orvexpro.log.prev"));
    f.backup = ReadFile(dir.Path("orvexpro.log_backup"));
    f.log = ReadFile(dir.Path("vuzedor.log"));
    f.ini = ReadFile(dir.Path("orvexsd.ini"));
    struct stat st {};
    if (stat(dir.Path("orvexpro.log").c_str(), &st) == 0) f.mode = st.st_mode & 0777;
    return f;
}

// The statement keeps pointers into dir and sql, so both must outlive it; the callers pass strings
// that last through the PROLOG_Msg call.
PrologStatement Stmt(const std::string& dir, const char* sql, int internal = 0) {
    PrologStatement s {};
    s.sql = sql;
    s.internal = internal;
    gettimeofday(&s.parsed, nullptr);
    s.startup_dir = dir.c_str();
    return s;
}

// The first entry has no line break before it, so only later searches ask for one. Once an entry
// is found, a "PRO: " in the middle of a line is not counted.
size_t Entries(const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find("PRO: "); at != std::string::npos; at = log.find("\nPRO: ", at + 1)) ++n;
    return n;
}

struct SwitchCase { const char* settings; const char* sql; int internal; bool written; };
// A missing ProfilerON counts as 0. The last two rows differ only in their blanks: the comparison
// with kPrologSelfQuery is exact, so the text with single blanks is profiled like any other
// statement.
const SwitchCase kSwitches[] = {
    {"ProfilerTrace=Y\nProfilerON=1\n", "select 1 from t", 0, true},
    {"ProfilerTrace=Y\nProfilerON=Y\n", "select 1 from t", 0, false},   // an integer setting
    {"ProfilerTrace=Y\nProfilerON=0\n", "select 1 from t", 0, false},
    {"ProfilerTrace=Y\n", "select 1 from t", 0, false},
    {"ProfilerTrace=N\nProfilerON=1\n", "select 1 from t", 0, false},
    {"ProfilerTrace=Y\nProfilerON=1\n", "select 1 from t", 1, false},   // the engine's own SQL
    {"ProfilerTrace=Y\nProfilerON=1\n", "select  *  from  kprprolog", 0, false},
    {"ProfilerTrace=Y\nProfilerON=1\n", "select * from kprprolog", 0, true},
};

TEST(ProfilerLog, WritesOnlyWhenAllowedOnAndNotInternal) {
    for (const SwitchCase& c : kSwitches) {
        Files f = RunProfiled(c.settings, [&](const std::string& dir) {
            // The child reports through its exit status: 0 when PROLOG_Msg returned what the row
            // expects, 3 otherwise. The parent then checks the file as well, so a return value of
            // 1 without an entry would not pass.
            _exit(PROLOG_Msg(Stmt(dir, c.sql, c.internal)) == (c.written ? 1 : 0) ? 0 : 3);
        });
        const std::string what = std::string(c.settings) + c.sql;
        EXPECT_TRUE(f.child.ExitedWith(0)) << what << f.child.Describe();
        EXPECT_EQ(Entries(f.pro), c.written ? 1u : 0u) << what;
        if (c.written) {
            EXPECT_EQ(f.mode, 0600u) << what;
            EXPECT_NE(f.pro.find("--- " + std::string(c.sql) + "\n"), std::string::npos) << f.pro;
        }
    }
}

TEST(ProfilerLog, EntryShowsTheClientAddressProcessAndMaskedUserPassword) {
    Files f = RunProfiled("ProfilerTrace=Y\nProfilerON=1\n", [](const std::string& dir) {
        // inet_addr gives network byte order, which is the order PROLOG_SetClientAddr takes.
        PROLOG_SetClientAddr(inet_addr("192.0.2.7"));
        PROLOG_Msg(Stmt(dir, "USER bob topsecret"));
        // Only the child knows its pid, so it prints it for the parent to look for in the entry.
        std::printf("%ld", static_cast<long>(getpid()));
    });
    ASSERT_TRUE(f.child.ExitedWith(0)) << f.child.Describe();
    EXPECT_EQ(f.pro.rfind("PRO: 192.0.2.7 ", 0), 0u) << f.pro;
    EXPECT_NE(f.pro.find(" " + f.child.out + " TotalTime: "), std::string::npos) << f.pro;
    EXPECT_NE(f.pro.find("--- USER bob ****\n"), std::string::npos) << f.pro;
    EXPECT_EQ(f.pro.find("topsecret"), std::string::npos);
}

TEST(ProfilerLog, SwitchingOffInTheIniStopsTheNextEntry) {
    Files f = RunProfiled("ProfilerTrace=Y\nProfilerON=1\n", [](const std::string& dir) {
        PROLOG_Msg(Stmt(dir, "select 1 from a"));
        // This write bypasses PROLOG_Toggle, which would drop the cached ProfilerON. The next call
        // has to notice the change from the file's identity, and as one digit replaces another,
        // the size alone would not show it.
        WriteIniFileString("Configuration Settings", "ProfilerON", "0", (dir + "/orvexsd.ini").c_str());
        PROLOG_Msg(Stmt(dir, "select 1 from b"));
    });
    ASSERT_TRUE(f.child.ExitedWith(0)) << f.child.Describe();
    EXPECT_EQ(Entries(f.pro), 1u) << f.pro;
    EXPECT_NE(f.pro.find("from a"), std::string::npos);
}

TEST(ProfilerLog, RollsOverToPrevWhenFull) {
    Files f = RunProfiled("ProfilerTrace=Y\nProfilerON=1\nMaxLogSize=1K\n", [](const std::string& dir) {
        const std::string text(300, 'x');
        // With its first line and a short user name an entry is a little under 400 bytes: two stay
        // below 1024 and three exceed it, so the log moves away once and the last entries start a
        // new file.
        for (int i = 0; i < 5; ++i) PROLOG_Msg(Stmt(dir, text.c_str()));
    });
    ASSERT_TRUE(f.child.ExitedWith(0)) << f.child.Describe();
    EXPECT_GT(f.prev.size(), 1024u);
    // The sum shows that no entry was lost or written twice at the roll-over.
    EXPECT_EQ(Entries(f.prev) + Entries(f.pro), 5u);
    EXPECT_LT(f.pro.size(), f.prev.size());
}

TEST(ProfilerLog, RefusesASymlinkAndStopsProfiling) {
    Files f = RunProfiled("ProfilerTrace=Y\nProfilerON=1\n", [](const std::string& dir) {
        const int first = PROLOG_Msg(Stmt(dir, "select 1 from t"));
        // The failed open of the first call has set the trace switch to 0, so this call returns
        // before it tries the file again.
        const int second = PROLOG_Msg(Stmt(dir, "select 2 from t"));
        _exit(first == 0 && second == 0 ? 0 : 3);
    }, [](const ScratchDir& d) {
        // The link's target exists, so the open fails because of the link itself and not because
        // of a missing file.
        WriteFile(d.Path("target"), "");
        symlink(d.Path("target").c_str(), d.Path("orvexpro.log").c_str());
    });
    ASSERT_TRUE(f.child.ExitedWith(0)) << f.child.Describe();
    EXPECT_NE(f.log.find("Failed to create profiler log"), std::string::npos) << f.log;
    // The first and the last position being equal means the message was logged exactly once.
    EXPECT_EQ(f.log.find("Failed to create profiler log"), f.log.rfind("Failed to create profiler log"));
}

TEST(ProfilerToggle, TurningOnMovesTheLogToBackupAndStartsAnEmptyOne) {
    Files f = RunProfiled("ProfilerTrace=Y\nProfilerON=0\n", [](const std::string& dir) {
        // PROLOG_Query must see the new value at once; the toggle drops the cached one when it
        // writes the INI file.
        _exit(PROLOG_Toggle(dir.c_str()) == 1 && PROLOG_Query(dir.c_str()) == 1 ? 0 : 3);
    }, [](const ScratchDir& d) {
        WriteFile(d.Path("orvexpro.log"), "old entries\n");
        // The rename replaces an older backup, so this text must be gone afterwards.
        WriteFile(d.Path("orvexpro.log_backup"), "older backup\n");
    });
    ASSERT_TRUE(f.child.ExitedWith(0)) << f.child.Describe();
    EXPECT_EQ(f.backup, "old entries\n");
    EXPECT_EQ(f.pro, "");
    EXPECT_EQ(f.mode, 0600u);
    EXPECT_NE(f.ini.find("ProfilerON=1"), std::string::npos) << f.ini;
    EXPECT_NE(f.log.find("Profiler logging is turned ON"), std::string::npos) << f.log;
}

struct ToggleCase { const char* settings; int result; const char* ini_after; int query; };
// Only 1 and 0 are switched. With 7 the toggle still returns 1 but leaves the INI file alone, and
// without ProfilerTrace it returns 0 and the query -1.
const ToggleCase kToggles[] = {
    {"ProfilerTrace=Y\nProfilerON=1\n", 1, "ProfilerON=0", 0},
    {"ProfilerTrace=Y\nProfilerON=7\n", 1, "ProfilerON=7", 7},
    {"ProfilerTrace=N\nProfilerON=1\n", 0, "ProfilerON=1", -1},
};

TEST(ProfilerToggle, OffWhenOnUnchangedForOtherValuesRefusedWithoutTrace) {
    for (const ToggleCase& c : kToggles) {
        Files f = RunProfiled(c.settings, [&](const std::string& dir) {
            // Kept in a variable because the order in which arguments are evaluated is not fixed,
            // and the query has to come after the toggle.
            const int r = PROLOG_Toggle(dir.c_str());
            std::printf("%d %d", r, PROLOG_Query(dir.c_str()));
        });
        ASSERT_TRUE(f.child.ExitedWith(0)) << f.child.Describe();
        EXPECT_EQ(f.child.out, std::to_string(c.result) + " " + std::to_string(c.query)) << c.settings;
        EXPECT_NE(f.ini.find(c.ini_after), std::string::npos) << c.settings << f.ini;
    }
}

TEST(ProfilerToggle, IsOnStaysOffUntilTheTraceSwitchIsSet) {
    Files f = RunProfiled("ProfilerTrace=Y\nProfilerON=1\n", [](const std::string& dir) {
        const int before = PROLOG_IsOn(dir.c_str());
        // PROLOG_IsOn never reads ProfilerTrace itself. This query sets the trace switch to 1, so
        // the same INI file gives 0 before it and 1 after it.
        PROLOG_Query(dir.c_str());
        std::printf("%d %d", before, PROLOG_IsOn(dir.c_str()));
    });
    ASSERT_TRUE(f.child.ExitedWith(0)) << f.child.Describe();
    EXPECT_EQ(f.child.out, "0 1");
}

}  // namespace
