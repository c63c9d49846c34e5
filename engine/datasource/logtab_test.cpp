// The log tables read back the server log and the profiler log entry for entry. Each case copies
// a log into the scratch directory (the logs' directory, as LogFileDir is not set) and scans it
// through the table-I/O dispatch as a statement would.
#include "engine/datasource/logtab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/time.h>
#include <vector>

#include "common/log.h"
#include "common/prolog.h"

#include "engine/api/colconv.h"
#include "engine/api/map.h"
#include "engine/datasource/dstest.h"
#include "engine/compiler/cat.h"
#include "engine/datasource/kpr.h"
#include "tests/support/dict_session.h"

namespace {

// Checks the two log tables by writing a log into a scratch directory, scanning it through the
// table dispatch and comparing rows turned into text. LogTables supplies a connection that passes
// the administrator check. Scan collects the rows and, after a trap, the statement's diagnostics,
// so good and failing logs are judged as lists of strings. The configure case needs real catalog
// tables and therefore runs on its own dictionary session, deleting the entries and letting
// configure make them again.
const std::vector<DsCol> kLogCols = {
    {"type", 1, 3}, {"date", 9, 10}, {"time", 10, 8}, {"username", 1, 10}, {"pid", 4, 10},
    {"src_fname", 1, 10}, {"src_lineno", 5, 5}, {"errno", 5, 5}, {"errno_msg", 1, 30}, {"details", 1, 254},
};
// The third number limits a text column: "administrator" reads back as "administra" in the 10 of
// username. A total time such as "00h:00m:03s.250ms" takes 17 characters and fits its 18.
const std::vector<DsCol> kPrologCols = {
    {"IPaddr", 1, 16}, {"date", 9, 10}, {"start_time", 10, 8}, {"username", 1, 10}, {"pid", 4, 10},
    {"total_time", 1, 18}, {"statement", 1, 254},
};

// Starts out as "dba" under GRANT/REVOKE security, which meets the first administrator rule. Cases
// about refusal must overwrite these fields before the open.
struct LogTables : DsTestTables {
    LogTables() {
        con->GR_Security = 1;
        CON_SetGR_UID(con, "dba");
    }
    // The row's values joined by "|", NULL as "-".
    static std::string RowText(TAB* tab) {
        // A negative length from COL_ToC stands for NULL and prints as "-", so an empty text,
        // which prints as nothing between two bars, stays distinct from it. The buffer exceeds the
        // widest column, 254 characters.
        std::string out;
        for (int i = 0; i < TAB_NumCol(tab); ++i) {
            char buf[512];
            const int32_t n = COL_ToC(TAB_Column(tab, i), 1, buf, sizeof buf);
            if (i) out += "|";
            out += n < 0 ? std::string("-") : std::string(buf);
        }
        return out;
    }
    // Every row of a scan, or the trap's diagnostics after the rows read before it.
    std::vector<std::string> Scan(TAB* tab) {
        // Expects a table that is already open. The trap is caught outside the read loop, so rows
        // read before it stay in the result: a log with one good and one bad entry gives one row
        // followed by its error lines.
        std::vector<std::string> rows;
        try {
            while (TIO_Sequential(tab) == TIO_OK) rows.push_back(RowText(tab));
        } catch (const ErrorTrap&) {
            for (const std::string& e : StmtErrors()) rows.push_back("error " + e);
        }
        return rows;
    }
};

TEST(LogTable, ReadsTheServerLogEntryForEntry) {
    LogTables t;
    WriteFile(t.dir.Path("vuzedor.log"), ReadFile(std::string(ORVEX_SOURCE_DIR) + "/tests/fixtures/log/server.log"));
    TAB* tab = t.Table("KPRLOG", kLogCols, {}, true, "kprlog");
    ASSERT_NE(tab, nullptr);
    // The ERR entry has an errno with an empty message, while the other kinds give NULL in both
    // columns. The years 1997 and 2096 check where two-digit header years turn from one century to
    // the next: between 96 and 97.
    const std::vector<std::string> expected = {
        "ERR|1997-01-05|10:15:02|orvex|70001|-|-|2||Cannot open file /data/x.dat.",
        "WRN|2096-01-05|23:59:59|orvex|70001|-|-|-|-|Dictionary is old.",
        "INF|2024-03-12|08:00:00|administra|123456|-|-|-|-|A message long enough to be wrapped by the log "
        "writer continues on the second line of the entry and then ends ERRATA and PRO: lines inside a "
        "message stay in it.",
        "AST|2025-02-28|12:34:56|orvex|42|conconnect|1234|-|-|assertion failed: con != NULL.",
        "DBG|2025-12-01|00:00:01|orvex|42|rset.cpp|88|-|-|Prepare OK: select * from kprlog.",
    };
    EXPECT_EQ(t.Scan(tab), expected);
    // Reading on after the end must report the end again, neither trapping nor starting over.
    EXPECT_EQ(TIO_Sequential(tab), TIO_EOF);
    TIO_Rewind(tab);
    EXPECT_EQ(t.Scan(tab), expected);   // a rewind reads the file again from the start
    EXPECT_EQ(TIO_Close(tab), 0);
}

TEST(LogTable, LongLinesAndLongDetailsAreCutToTheirColumns) {
    LogTables t;
    const std::string words = "word word word word word word word word word word word word word ";
    // One line far longer than the details column, followed by lines that arrive when the column
    // is already full. They must be consumed without being appended, and must not spill into the
    // entry after them.
    std::string log = "WRN: 01/Jan/20 00:00:00 u 1:\n---  " + std::string(20000, 'a') + "\n";
    for (int i = 0; i < 6; ++i) log += words + "\n";
    log += "INF: 02/Jan/20 00:00:00 u 1:\n---  after\n";
    WriteFile(t.dir.Path("vuzedor.log"), log);
    TAB* tab = t.Table("KPRLOG", kLogCols, {}, true, "kprlog");
    const std::vector<std::string> rows = t.Scan(tab);
    ASSERT_EQ(rows.size(), 2u);
    // Details is the last column, so the text after the last bar is its value.
    EXPECT_EQ(rows[0].substr(rows[0].rfind('|') + 1), std::string(254, 'a'));
    EXPECT_EQ(rows[1].substr(rows[1].rfind('|') + 1), "after");
}

TEST(LogTable, ReadsBackWhatTheServerLogsAndTheProfilerWrites) {
    LogTables t;
    WriteFile(t.dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=4\nProfilerTrace=Y\nProfilerON=1\n");
    const std::string long_text(300, 'w');
    const std::string start = t.dir.path();
    // The writers run in a child process, so errno and whatever state they set up stay out of the
    // test's own process. The parent reads the files after the child has ended.
    ChildResult child = RunInChild([&] {
        // Set directly before the ERR message, whose row is then expected to carry 13 in its errno
        // column.
        errno = 13;
        LOGMSG(nullptr, LOG_ERR, "Cannot open %s", "/data/file");
        LOGMSG(nullptr, LOG_WRN, "%s and then some words to wrap the message over lines", long_text);
        PrologStatement st {};
        // The line break checks that the reader joins the lines of a statement with a blank: the
        // row must show "select * from t".
        st.sql = "select *\nfrom t";
        gettimeofday(&st.parsed, nullptr);
        st.startup_dir = start.c_str();
        PROLOG_Msg(st);
    });
    ASSERT_TRUE(child.ExitedWith(0)) << child.Describe();
    TAB* log = t.Table("KPRLOG", kLogCols, {}, true, "kprlog");
    const std::vector<std::string> rows = t.Scan(log);
    ASSERT_EQ(rows.size(), 2u) << ReadFile(t.dir.Path("vuzedor.log"));
    EXPECT_EQ(rows[0].substr(0, 4), "ERR|");
    EXPECT_NE(rows[0].find("|13||Cannot open /data/file."), std::string::npos) << rows[0];
    EXPECT_EQ(rows[1].substr(0, 4), "WRN|");
    // At LogLevel 4 every entry names its source file, cut to the column's 10 characters.
    EXPECT_NE(rows[1].find("|logtab_tes|"), std::string::npos) << rows[1];
    // The writer cut the unbroken word at its wrap column; the reader joins the pieces with blanks.
    std::string details = rows[1].substr(rows[1].rfind('|') + 1);
    EXPECT_EQ(details.size(), 254u);
    // The 254 characters include the joining blanks, so fewer letters remain once these are
    // removed; with one blank, 253. The comparison therefore takes a prefix of the original with
    // the length that is left.
    details.erase(std::remove(details.begin(), details.end(), ' '), details.end());
    EXPECT_EQ(details, long_text.substr(0, details.size()));
    TAB* pro = t.Table("KPRPROLOG", kPrologCols, {}, true, "kprprolog");
    const std::vector<std::string> entries = t.Scan(pro);
    ASSERT_EQ(entries.size(), 1u) << ReadFile(t.dir.Path("orvexpro.log"));
    EXPECT_EQ(entries[0].rfind("0.0.0.0|", 0), 0u) << entries[0];
    // Stops before the milliseconds, which differ from run to run.
    EXPECT_NE(entries[0].find("|00h:00m:00s."), std::string::npos) << entries[0];
    EXPECT_EQ(entries[0].substr(entries[0].rfind('|') + 1), "select * from t");
}

// good_rows counts the rows that must still be delivered before the malformed entry ends the scan.
struct BadCase { const char* what; const char* log; size_t good_rows; };
const BadCase kBad[] = {
    {"text before any header", "no header here\n", 0},
    {"a bad month", "ERR: 05/Foo/97 10:15:02 u 1:\n--- errno: 02\n---  x\n", 0},
    {"a header without its colon", "WRN: 05/Jan/97 10:15:02 u 1\n---  x\n", 0},
    {"an error entry without its errno line", "ERR: 05/Jan/97 10:15:02 u 1:\n---  x\n", 0},
    {"a second entry with a bad time", "WRN: 05/Jan/97 10:15:02 u 1:\n---  x\nWRN: 05/Jan/97 25:15:02 u 1:\n---  y\n", 1},
};

TEST(LogTable, AMalformedEntryFailsTheStatementWithMessage315) {
    for (const BadCase& c : kBad) {
        LogTables t;
        WriteFile(t.dir.Path("vuzedor.log"), c.log);
        TAB* tab = t.Table("KPRLOG", kLogCols, {}, true, "kprlog");
        const std::vector<std::string> rows = t.Scan(tab);
        // One diagnostic follows the good rows. In the last case the first entry is returned, the
        // hour 25 fails the second, and the list has two elements.
        ASSERT_EQ(rows.size(), c.good_rows + 1) << c.what;
        EXPECT_NE(rows.back().find(":315:"), std::string::npos) << c.what << ": " << rows.back();
        EXPECT_NE(rows.back().find("KPRLOG"), std::string::npos) << c.what << ": " << rows.back();
    }
}

TEST(LogTable, AMissingLogFailsTheOpenWithMessage15) {
    LogTables t;
    // Passing false leaves the table closed, so that the trap of TIO_Open itself can be observed
    // below.
    TAB* tab = t.Table("KPRLOG", kLogCols, {}, false, "kprlog");
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(DsTestTables::Traps([&] { TIO_Open(tab); }));
    const std::vector<std::string> errors = t.StmtErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].rfind("S1000:15:", 0), 0u) << errors[0];
    // The path starts with "./" because no log directory is configured.
    EXPECT_NE(errors[0].find(") Cannot open log file ./vuzedor.log."), std::string::npos) << errors[0];
}

struct AdminCase {
    const char* what;
    int security, unauthorized, gr_security;
    const char* uid;
    const char* gr_uid;
    const char* admin_users;   // NULL: not set
    bool admitted;
};
// The first two cases show that under GRANT/REVOKE the name "dba" decides, whatever Security says.
// The others go through AdminUsers: names are compared whole, so "op" does not pass for "ops", and
// a listed name does not help a login that was not checked.
const AdminCase kAdmins[] = {
    {"dba under GRANT/REVOKE", 0, 0, 1, "x", "dba", nullptr, true},
    {"another GRANT/REVOKE user", 1, 0, 1, "x", "bob", nullptr, false},
    {"a listed checked login", 1, 0, 0, "ops", nullptr, "root, ops", true},
    {"an unlisted checked login", 1, 0, 0, "bob", nullptr, "root,ops", false},
    {"a prefix of a listed name", 1, 0, 0, "op", nullptr, "ops", false},
    {"no AdminUsers setting", 1, 0, 0, "root", nullptr, nullptr, false},
    {"a listed login under Security None", 0, 0, 0, "ops", nullptr, "ops", false},
    {"a listed login let in unchecked", 1, 1, 0, "ops", nullptr, "ops", false},
};

TEST(LogTable, OnlyAnAdministratorMayOpenTheLogs) {
    for (const AdminCase& c : kAdmins) {
        for (const char* driver : {"KPRLOG", "KPRPROLOG"}) {
            // A new fixture for each pair of case and driver, so no setting or diagnostic carries
            // over from the pair before.
            LogTables t;
            std::string ini = "[Configuration Settings]\n";
            if (c.admin_users) ini += std::string("AdminUsers=") + c.admin_users + "\n";
            WriteFile(t.dir.Path("orvexsd.ini"), ini);
            // Both logs exist, though empty, so a refused open cannot be mistaken for the error
            // about a missing file.
            WriteFile(t.dir.Path("vuzedor.log"), "");
            WriteFile(t.dir.Path("orvexpro.log"), "");
            t.con->Security = c.security;
            t.con->UnauthorizedAccess = c.unauthorized;
            t.con->GR_Security = c.gr_security;
            CON_SetUID(t.con, c.uid);
            // Clears the "dba" set by the fixture; otherwise cases without a GRANT/REVOKE user
            // would still carry that name.
            t.con->GR_UID = nullptr;
            if (c.gr_uid) CON_SetGR_UID(t.con, c.gr_uid);
            TAB* tab = t.Table(driver, std::string(driver) == "KPRLOG" ? kLogCols : kPrologCols, {}, false,
                               std::string(driver) == "KPRLOG" ? "kprlog" : "kprprolog");
            const bool trapped = DsTestTables::Traps([&] { TIO_Open(tab); });
            EXPECT_EQ(!trapped, c.admitted) << c.what << " " << driver;
            if (!c.admitted) {
                const std::vector<std::string> errors = t.StmtErrors();
                ASSERT_FALSE(errors.empty()) << c.what;
                EXPECT_EQ(errors[0].rfind("S1000:259:", 0), 0u) << errors[0];
                // The text stops at "kpr", the part that both table names share.
                EXPECT_NE(errors[0].find(") No SELECT privilege on table kpr"), std::string::npos) << errors[0];
            } else {
                TIO_Close(tab);
            }
        }
    }
}

TEST(ProfilerTable, ReadsEntriesAndKeepsALineBeginningWithProInsideAStatement) {
    LogTables t;
    // "PROGRAM" starts with the letters of a header but lacks the colon after PRO, so it continues
    // the statement and is joined to "select a" with a blank.
    WriteFile(t.dir.Path("orvexpro.log"),
              "PRO: 10.1.2.3 05/Jan/97 10:15:02 orvex 70001 TotalTime: 00h:00m:03s.250ms\n"
              "--- select a\n"
              "PROGRAM from t\n"
              "PRO: 192.168.100.200 06/Jan/26 23:00:00 administrator 9 TotalTime: 01h:02m:03s.004ms\n"
              "--- USER bob ****\n");
    TAB* tab = t.Table("KPRPROLOG", kPrologCols, {}, true, "kprprolog");
    const std::vector<std::string> expected = {
        "10.1.2.3|1997-01-05|10:15:02|orvex|70001|00h:00m:03s.250ms|select a PROGRAM from t",
        "192.168.100.200|2026-01-06|23:00:00|administra|9|01h:02m:03s.004ms|USER bob ****",
    };
    EXPECT_EQ(t.Scan(tab), expected);
}

TEST(ProfilerTable, AMalformedHeaderFailsWithMessage315) {
    LogTables t;
    // The header breaks off after the user name, without the process id and the total time.
    WriteFile(t.dir.Path("orvexpro.log"), "PRO: 10.1.2.3 05/Jan/97 10:15:02 orvex\n--- select 1\n");
    TAB* tab = t.Table("KPRPROLOG", kPrologCols, {}, true, "kprprolog");
    const std::vector<std::string> rows = t.Scan(tab);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("error S1000:315:", 0), 0u) << rows[0];
    EXPECT_NE(rows[0].find(") Malformed entry in the log file read by KPRPROLOG."), std::string::npos) << rows[0];
}

// Configure on a real dictionary: with the table's entries there it makes nothing; with them
// gone it makes them again through the table's creation, its kprsources row and its system type;
// with a stale kprsources row left behind the creation's insert fails (the row's name is a
// unique key) and configure fails with message 2.
TEST(LogTables, ConfigureRecreatesMissingCatalogEntries) {
    IN_FRESH_PROCESS();
    DictSession s;
    ASSERT_TRUE(s.connected) << s.failure;
    for (const char* driver : {"KPRLOG", "KPRPROLOG"}) {
        const std::string table = std::string(driver) == "KPRLOG" ? "kprlog" : "kprprolog";
        const std::string name = "'" + std::string(driver) + "'";
        // The join returns a row when both the kprtables and the kprsources entry exist, so one
        // query shows whether the pair is complete.
        const std::string entries = "SELECT t.tabtype, s.source FROM kprtables t, kprsources s WHERE t.tabname = " + name +
                                    " AND s.tabname = " + name;
        auto configure = reinterpret_cast<DSD_ConnFn>(DS_Function(s.con, DS_Lookup(s.con, driver), DSD_CONFIGURE));
        ASSERT_NE(configure, nullptr);
        // Calls configure and turns a trap into the result 9, which differs from the 0 and -1 it
        // can return. Both mode fields must be back at 0 on either way out, or later statements
        // would run with the creation's settings.
        auto run = [&] {
            s.con->InternalMode = 0;
            int result = 9;   // 9: left through the connection's trap
            try {
                result = configure(s.con, 0, nullptr);
            } catch (const ErrorTrap&) {
            }
            EXPECT_EQ(s.con->InternalMode, 0) << driver;
            EXPECT_EQ(s.con->CreateMode, 0) << driver;
            return result;
        };
        // The table as a dictionary made before the driver existed lacks it: its catalog rows
        // and its store partition gone, and its kprsources row unless a stale one is to stay.
        auto forget = [&](bool sources) {
            // The id has to be read first: the column rows are found by it, and it is gone once
            // the kprtables row is deleted.
            const std::vector<std::string> id = s.Rows("SELECT tabid FROM kprtables WHERE tabname = " + name);
            ASSERT_EQ(id.size(), 1u) << driver;
            ASSERT_EQ(s.Run("DELETE FROM kprcolumns WHERE tabid = " + id[0]), "OK") << driver;
            ASSERT_EQ(s.Run("DELETE FROM kprtables WHERE tabid = " + id[0]), "OK") << driver;
            ASSERT_EQ(s.Run("DELETE FROM odbc_statistics WHERE tname = " + name), "OK") << driver;
            if (sources) ASSERT_EQ(s.Run("DELETE FROM kprsources WHERE tabname = " + name), "OK") << driver;
            ASSERT_EQ(KPR_DropTable(s.con, driver), 0) << driver;
            // A cached description could otherwise still answer for the table after its catalog
            // rows are gone.
            CAT_DropCached(s.con, table.c_str());
        };
        const std::string made = std::string("S,") + driver;
        ASSERT_EQ(s.Rows(entries), std::vector<std::string>{made}) << driver;
        EXPECT_EQ(run(), 0) << driver;
        EXPECT_EQ(s.Rows(entries), std::vector<std::string>{made}) << driver;

        // With the kprsources row removed too, nothing stands in the way of the creation, and the
        // entries must come back exactly as they were.
        forget(true);
        EXPECT_EQ(s.Rows(entries), std::vector<std::string>{}) << driver;
        EXPECT_EQ(run(), 0) << driver;
        EXPECT_EQ(s.Rows(entries), std::vector<std::string>{made}) << driver;

        forget(false);
        // Empties the connection's error queue, so the first error read afterwards comes from the
        // configure call.
        while (CON_GetError(s.con) != nullptr) {
        }
        EXPECT_EQ(run(), 9) << driver;
        ERR* e = CON_GetError(s.con);
        ASSERT_NE(e, nullptr) << driver;
        EXPECT_EQ(ERR_ErrNo(e), 2) << driver;
    }
}

TEST(LogTables, OfferExactlyTheirSevenCapabilities) {
    LogTables t;
    for (const char* name : {"KPRLOG", "KPRPROLOG"}) {
        const int32_t handle = DS_Lookup(t.con, name);
        EXPECT_EQ(handle, std::string(name) == "KPRLOG" ? 6 : 10) << name;
        // Codes 1 to 5 plus 56 and 57 make the seven; the rest of the range up to 100 must give no
        // function.
        for (int32_t code = 1; code <= 100; ++code) {
            const bool offered = code <= 5 || code == 56 || code == 57;
            EXPECT_EQ(DS_Function(t.con, handle, code) != nullptr, offered) << name << " " << code;
        }
    }
}

}  // namespace
