// Pass-through end to end: a dictionary whose tables T1, T2 (source LITE.BOB) and T3 (LITE.EVE,
// not combinable with BOB) live in an SQLite database reached through unixODBC and the SQLite
// ODBC driver, and a local table L1. Each query gives the same rows through the engine as the
// same query run directly on the SQLite database (where L1 is mirrored), in either decimal
// separator; and the remote texts push the work to the remote side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/map.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/datasource/qss.h"
#include "engine/datasource/qsstest.h"
#include "tests/support/dict_session.h"

QSS_LEAK_SUPPRESSIONS

namespace {

// The Fixture constructor runs these in order, before it creates any table, so both sources are in
// the dictionary by the time a table row names one. BOB and EVE carry the same DSN and differ only
// in owner, so T3 sits in the same SQLite file as T1 and T2 and is still a table of another
// source.
const char* const kSetup[] = {
    "INSERT INTO kprexttype VALUES ('SQLITE', 'SQLite', '{fn', '}', '', '', 128, 128, 0, 0, 0, 1, 1, 0, 0, 0, 0, "
    "'', 'rowid', 'locked', 0, 1, '\"', '\"')",
    "INSERT INTO kprextfunc VALUES ('SQLITE', 'UCASE', 'upper', ' ')",
    "INSERT INTO kprextsrc VALUES ('LITE', 'BOB', '', 'main', 'DSN=r1', ' ', 'SQLITE', 1, 1, 'N')",
    "INSERT INTO kprextsrc VALUES ('LITE', 'EVE', '', 'main', 'DSN=r1', ' ', 'SQLITE', 1, 1, 'N')",
};

// The column list goes unchanged after the name into two CREATE TABLE statements, one run by the
// engine and one by SQLite, so it must be SQL that both accept.
struct Table {
    const char *name, *columns, *owner;   // owner "" for a local table
};
// A table added here is created on both sides but stays empty until the Fixture constructor also
// gets a fill call for it.
const Table kTables[] = {
    {"T1", "(k integer, x char(10), y varchar(20), d double precision, n numeric(8,2), t time)", "BOB"},
    {"T2", "(k integer, z char(10))", "BOB"},
    {"T3", "(k integer, v char(10))", "EVE"},
    {"L1", "(k integer, w char(10))", ""},
};

// Deterministic rows with NULLs, quotes, backslashes, negative and tiny numbers, times with seconds.
struct Rows {
    // Each string is the inside of one VALUES list, without the parentheses, which fill puts
    // around it.
    std::vector<std::string> t1, t2, t3, l1;   // VALUES lists
    Rows() {
        // A fixed seed and a private generator give the same rows on each run of a build, so a
        // failing query can be repeated. The unsigned arithmetic wraps on overflow by definition.
        unsigned seed = 12345;
        auto next = [&](unsigned n) {
            seed = seed * 1103515245u + 12345u;
            // The upper bits are used because the low bits of such a generator repeat after a few
            // steps: the lowest one merely alternates. The result lies in 0 to n-1.
            return (seed >> 16) % n;
        };
        // The entries are finished SQL literals: 'it''s' stands for the value it's, the C++ double
        // backslash is a single one in the SQL, and NULL carries no quotes.
        const char* const xs[] = {"'alpha'", "'beta'", "'it''s'", "'a\\b'", "'gamma'", "'delta'", "NULL", "'ab'"};
        const char* const ys[] = {"'one'", "'tree'", "NULL", "'see'", "'a''b''c'", "'x\\y'"};
        const char* const ds[] = {"NULL", "-1.5", "1e-7", "-2.5e-9", "123456.789", "0", "3.25", "-1e-7"};
        const char* const ns[] = {"NULL", "-0.01", "12.5", "999999.99", "-123.45", "0", "1.5"};
        const char* const ts[] = {"'13:05:10'", "'00:00:01'", "'23:59:59'", "NULL", "'12:00:00'", "'12:00:01'"};
        const char* const zs[] = {"'beta'", "'alpha'", "NULL", "'it''s'", "'zeta'"};
        // k runs from 1 to 60 without repeats, which makes ORDER BY k a total order and lets a
        // range on k predict its row count.
        for (int k = 1; k <= 60; ++k)
            t1.push_back(std::to_string(k) + ", " + xs[next(8)] + ", " + ys[next(6)] + ", " + ds[next(8)] + ", " +
                         ns[next(7)] + ", " + ts[next(6)]);
        // Keys go up to 80 while T1 stops at 60, so a T2 row can lack a partner. Forty draws also
        // cover at most 40 of the 60 T1 keys, so at least 20 T1 rows are unmatched and the outer
        // joins have NULL sides to produce.
        for (int i = 0; i < 40; ++i) t2.push_back(std::to_string(1 + next(80)) + ", " + zs[next(5)]);
        for (int i = 0; i < 30; ++i) t3.push_back(std::to_string(1 + next(70)) + ", " + zs[next(5)]);
        // next(4) stops before the last entry, so 'zeta' occurs in T2 and T3 but not in L1.
        for (int i = 0; i < 20; ++i) l1.push_back(std::to_string(1 + next(70)) + ", " + zs[next(4)]);
    }
};

// The session: the dictionary describes the tables, SQLite holds them (and a copy of L1).
struct Fixture {
    DictSession s{true};
    std::string odbc = QssOdbcDir();
    // Built from odbc, so it must stay declared after it: members are initialised in declaration
    // order.
    SqliteDb db{odbc + "/r1.db"};
    // Holds the first thing that went wrong. Later failures don't overwrite it, since they are
    // often just consequences; each test asserts that it is empty before it goes on.
    std::string failure;
    Fixture() {
        if (!s.connected) {
            failure = s.failure;
            return;
        }
        CON_SetGR_UID(s.con, "dba");
        CON_SetExternalDSN(s.con, "r1");
        for (const char* sql : kSetup) add(sql);
        Rows rows;
        for (const Table& t : kTables) {
            add(std::string("CREATE TABLE ") + t.name + " " + t.columns);
            // The table has just been created in the dictionary under its bare name; this update
            // gives its row the qualifier and owner, after which queries call it LITE.BOB.T1 or
            // LITE.EVE.T3. L1 has an empty owner and is left as it was.
            if (*t.owner)
                add(std::string("UPDATE kprtables SET qualifier = 'LITE', owner = '") + t.owner + "' WHERE tabname = '" +
                    t.name + "'");
            // SQLite gets every table, L1 too, because the direct form of the local-remote join
            // needs to find it there.
            const std::string e = db.Exec(std::string("CREATE TABLE ") + t.name + " " + t.columns);
            if (!e.empty() && failure.empty()) failure = e;
        }
        // Rows are written to SQLite directly. Only those of L1 are also inserted through the
        // engine; sending the others that way would put them into the same SQLite tables twice.
        auto fill = [&](const char* name, const std::vector<std::string>& values, bool local) {
            for (const std::string& v : values) {
                const std::string sql = std::string("INSERT INTO ") + name + " VALUES (" + v + ")";
                const std::string e = db.Exec(sql);
                if (!e.empty() && failure.empty()) failure = sql + ": " + e;
                if (local) add(sql);
            }
        };
        fill("T1", rows.t1, false);
        fill("T2", rows.t2, false);
        fill("T3", rows.t3, false);
        fill("L1", rows.l1, true);
    }
    void add(const std::string& sql) {
        const std::string r = s.Run(sql);
        if (r != "OK" && failure.empty()) failure = sql + ": " + r;
    }

    // The rows through the engine, cells joined by "|".
    std::vector<std::string> Engine(const std::string& sql) {
        std::vector<std::string> rows;
        // A failed statement becomes a single ERROR row, so the comparison fails and prints the
        // reason among the engine's rows.
        if (SQLExecDirect(s.h, sql.c_str(), SQL_NUL_TERMINATED) != SQL_OK) return {"ERROR " + s.Errors()};
        int16_t ncols = 0;
        SQLNumResultCols(s.h, &ncols);
        int16_t rc;
        // A fetch with a warning still delivers a row. The last rc is kept for the check after the
        // loop.
        while ((rc = SQLFetch(s.h)) == SQL_OK || rc == SQL_OK_WITH_INFO) {
            std::string row;
            for (int16_t c = 1; c <= ncols; ++c) {
                char buf[300] = {};
                int32_t len = 0;
                SQLGetData(s.h, static_cast<uint16_t>(c), 1, buf, sizeof buf, &len);
                // A length of -1 is how ODBC reports NULL, which keeps it apart from an empty
                // string. Trailing blanks are then dropped, so a padded char(10) value equals the
                // unpadded text.
                std::string v = len == -1 ? "NULL" : std::string(buf);
                while (!v.empty() && v.back() == ' ') v.pop_back();
                row += (c > 1 ? "|" : "") + v;
            }
            rows.push_back(row);
        }
        // A fetch that breaks off midway adds an ERROR row after those already read, so a partial
        // result isn't mistaken for a complete one.
        if (rc != SQL_NODATA) rows.push_back("ERROR " + s.Errors());
        // Closes the cursor so that the same handle can execute the next query.
        SQLFreeStmt(s.h, SQL_FREE_CLOSE);
        return rows;
    }
};

// Cells compare as numbers when both read as numbers (either separator), else as texts.
bool SameCell(const std::string& a, const std::string& b) {
    // The whole text has to be a number: "1,5" reads as 1.5, while "1.5x" stops at the x and is
    // compared as text. Empty text is refused first, since strtod would consume nothing and leave
    // end on the terminator, as if it had succeeded.
    auto number = [](std::string v, double* out) {
        std::replace(v.begin(), v.end(), ',', '.');
        if (v.empty()) return false;
        char* end = nullptr;
        *out = std::strtod(v.c_str(), &end);
        return *end == '\0';
    };
    double x, y;
    // The tolerance is absolute up to magnitude 1 and relative above it: 123456.789 may differ by
    // about 0.00012, while -2.5e-9 is still told apart from 0.
    if (number(a, &x) && number(b, &y)) return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(x));
    return a == b;
}

// Splits at each bar and keeps empty cells: "a||b" gives three, and an empty row gives one empty
// cell. A value containing a bar would be split too, so the test data has none.
std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t bar = row.find('|', from);
        out.push_back(row.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) return out;
        from = bar + 1;
    }
}

// Both lists are taken by value because the unordered branch rewrites and sorts them.
bool SameRows(std::vector<std::string> a, std::vector<std::string> b, bool ordered) {
    // Besides settling the obvious case, this keeps b[i] in range in the ordered loop below.
    if (a.size() != b.size()) return false;
    // Unordered results compare as sorted lists of rows with numbers normalised.
    auto norm = [](const std::string& row) {
        std::string out;
        for (const std::string& c : Cells(row)) {
            std::string v = c;
            std::replace(v.begin(), v.end(), ',', '.');
            char* end = nullptr;
            const double d = std::strtod(v.c_str(), &end);
            if (!v.empty() && *end == '\0') {
                char buf[64];
                // Nine significant digits give equal numbers one spelling: "12.50" and "12,5" both
                // become "12.5".
                std::snprintf(buf, sizeof buf, "%.9g", d);
                v = buf;
            } else {
                // Goes back to the untouched cell, since v has had its commas replaced and "a,b"
                // would otherwise equal "a.b".
                v = c;
            }
            out += v + "|";
        }
        return out;
    };
    // Sorting needs one exact text per value, which a tolerance can't provide, so numbers are
    // rounded here and SameCell serves the ordered branch only. Repeated rows stay in the lists
    // and must occur equally often on both sides.
    if (!ordered) {
        std::transform(a.begin(), a.end(), a.begin(), norm);
        std::transform(b.begin(), b.end(), b.begin(), norm);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        return a == b;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const std::vector<std::string> x = Cells(a[i]), y = Cells(b[i]);
        if (x.size() != y.size()) return false;
        for (size_t j = 0; j < x.size(); ++j)
            if (!SameCell(x[j], y[j])) return false;
    }
    return true;
}

std::string Show(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& r : rows) out += "  " + r + "\n";
    return out;
}

// Set ordered only when the query's ORDER BY leaves no ties; otherwise both sides may be right and
// still differ in row order.
struct Query {
    const char* name;
    const char* engine;   // through the engine
    const char* direct;   // the same on SQLite (nullptr: the engine's text without "LITE.BOB." / "LITE.EVE.")
    bool ordered;
};

// Works because the tables have the same bare names in SQLite: "FROM LITE.BOB.T1" becomes "FROM
// T1". Each pass removes one occurrence, so the search ends when none is left.
std::string Direct(const char* text) {
    std::string s = text;
    for (const char* q : {"LITE.BOB.", "LITE.EVE."})
        for (size_t at; (at = s.find(q)) != std::string::npos;) s.erase(at, std::strlen(q));
    return s;
}

// Each query must match at least one generated row, and many sit on an edge. The time test is
// strict, so 12:00:01 passes and 12:00:00 doesn't; it has its own direct text because {t '...'} is
// ODBC escape syntax, not SQLite's. In LIKE '%e_' a character must follow an e, so 'tree' and
// 'see' match but 'one' doesn't.
const Query kQueries[] = {
    {"selective WHERE", "SELECT k, x, d FROM LITE.BOB.T1 WHERE k BETWEEN 10 AND 20 AND x <> 'beta'", nullptr, false},
    {"quotes in a value", "SELECT k, y FROM LITE.BOB.T1 WHERE x = 'it''s' OR y = 'a''b''c'", nullptr, false},
    {"backslash in a value", "SELECT k FROM LITE.BOB.T1 WHERE x = 'a\\b' OR y = 'x\\y'", nullptr, false},
    {"negative and tiny numbers", "SELECT k, d, n FROM LITE.BOB.T1 WHERE d < -1e-9 OR (d > 0 AND d < 0.001) OR n = -0.01",
     nullptr, false},
    {"negation", "SELECT k FROM LITE.BOB.T1 WHERE -k < -55 OR n < -(100)", nullptr, false},
    {"times with seconds", "SELECT k, t FROM LITE.BOB.T1 WHERE t > {t '12:00:00'}",
     "SELECT k, t FROM T1 WHERE t > '12:00:00'", false},
    {"IS NULL", "SELECT k FROM LITE.BOB.T1 WHERE x IS NULL AND d IS NOT NULL", nullptr, false},
    {"inner join", "SELECT T1.k, T1.x, T2.z FROM LITE.BOB.T1, LITE.BOB.T2 WHERE T1.k = T2.k", nullptr, false},
    {"left join", "SELECT T1.k, T2.z FROM LITE.BOB.T1 LEFT OUTER JOIN LITE.BOB.T2 ON T1.k = T2.k", nullptr, false},
    {"full join", "SELECT T1.k, T2.k, T2.z FROM LITE.BOB.T1 FULL OUTER JOIN LITE.BOB.T2 ON T1.k = T2.k", nullptr, false},
    {"full join with a condition on one side",
     "SELECT T1.k, T2.k FROM LITE.BOB.T1 FULL OUTER JOIN LITE.BOB.T2 ON T1.k = T2.k AND T2.k > 20 AND T1.k < 50", nullptr, false},
    {"source switch", "SELECT T1.k, T3.v FROM LITE.BOB.T1, LITE.EVE.T3 WHERE T1.k = T3.k AND T3.v <> 'zeta'", nullptr,
     false},
    {"local-remote join", "SELECT T1.k, T1.y, L1.w FROM LITE.BOB.T1, L1 WHERE T1.k = L1.k", nullptr, false},
    {"GROUP BY and HAVING", "SELECT x, count(*), sum(k) FROM LITE.BOB.T1 GROUP BY x HAVING count(*) > 1", nullptr, false},
    {"aggregates", "SELECT count(*), count(d), sum(n), min(d), max(k) FROM LITE.BOB.T1", nullptr, false},
    {"DISTINCT", "SELECT DISTINCT x FROM LITE.BOB.T1", nullptr, false},
    {"ORDER BY", "SELECT k, y FROM LITE.BOB.T1 WHERE k > 40 ORDER BY k DESC", nullptr, true},
    {"IN subquery", "SELECT k FROM LITE.BOB.T1 WHERE k IN (SELECT k FROM LITE.BOB.T2 WHERE z = 'beta')", nullptr, false},
    {"NOT EXISTS", "SELECT k FROM LITE.BOB.T1 WHERE NOT EXISTS (SELECT k FROM LITE.BOB.T2 WHERE T2.k = T1.k)", nullptr, false},
    {"NOT IN list", "SELECT k FROM LITE.BOB.T1 WHERE k NOT IN (1, 2, 3) AND k < 10", nullptr, false},
    {"correlated EXISTS",
     "SELECT k FROM LITE.BOB.T1 WHERE EXISTS (SELECT k FROM LITE.BOB.T2 WHERE T2.k = T1.k AND T2.z IS NOT NULL)", nullptr,
     false},
    {"LIKE", "SELECT k, x FROM LITE.BOB.T1 WHERE x LIKE 'a%' OR y LIKE '%e_'", nullptr, false},
};

TEST(PassThroughSql, EveryQueryGivesTheRowsTheRemoteGivesInEitherSeparator) {
    IN_FRESH_PROCESS();
    Fixture f;
    ASSERT_EQ(f.failure, "");
    const char old = NUM_DecSepChar();
    for (char sep : {'.', ','}) {
        NUM_SetDecSepChar(sep);
        for (const Query& q : kQueries) {
            const std::vector<std::string> got = f.Engine(q.engine);
            // The separator goes back to a point while SQLite is asked directly, so the expected
            // rows are obtained under the same setting in both rounds.
            NUM_SetDecSepChar('.');
            const std::vector<std::string> want = f.db.Rows(q.direct != nullptr ? q.direct : Direct(q.engine));
            NUM_SetDecSepChar(sep);
            EXPECT_TRUE(SameRows(got, want, q.ordered))
                << q.name << " (separator " << sep << ")\n" << q.engine << "\nengine:\n" << Show(got) << "remote:\n" << Show(want);
            // Two empty results would compare as equal and prove nothing about the query.
            EXPECT_FALSE(want.empty()) << q.name << ": the data should give rows";
        }
    }
    NUM_SetDecSepChar(old);
}

// The remote side does the work: a selective query sends its WHERE and only the matching rows
// cross; two tables of one source joined are one remote statement.
TEST(PassThroughSql, SelectionsAndSameSourceJoinsRunRemotely) {
    IN_FRESH_PROCESS();
    Fixture f;
    ASSERT_EQ(f.failure, "");
    // rows is 0 when the count depends on the generated keys and isn't checked; crossing is -1
    // when the remote rows should simply equal the rows the query returned.
    struct Case {
        const char* name;
        const char* sql;
        size_t rows;
        std::vector<const char*> in_text;   // in the one remote statement
        int64_t crossing;                   // rows it delivers
    } cases[] = {
        {"selective WHERE", "SELECT k, x FROM LITE.BOB.T1 WHERE k BETWEEN 10 AND 12", 3, {"WHERE", "10", "12"}, 3},
        {"same-source join", "SELECT T1.k, T2.z FROM LITE.BOB.T1, LITE.BOB.T2 WHERE T1.k = T2.k AND T1.k < 20", 0,
         {"\"T1\"", "\"T2\"", "20"}, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SQLExecDirect(f.s.h, c.sql, SQL_NUL_TERMINATED), SQL_OK) << c.name << f.s.Errors();
        size_t rows = 0;
        while (SQLFetch(f.s.h) == SQL_OK) ++rows;
        // The handle is turned back into the engine's statement object to look at its plan. This
        // happens before the SQLFreeStmt at the end of the loop, while the executed query is still
        // open.
        auto* st = static_cast<STMT*>(MAP_UnixHandle(f.s.h));
        QRY* q = static_cast<SEL*>(st->detail)->queries[0];
        std::vector<TAB*> remote;
        // A table marked combined doesn't count as a remote statement of its own. A join split
        // into two remote statements would leave two entries here and fail the size check.
        for (int i = 0; i < q->ntables; ++i)
            if (!q->tables[i]->combined && q->tables[i]->qss != nullptr) remote.push_back(q->tables[i]);
        ASSERT_EQ(remote.size(), 1u) << c.name;
        auto* r = static_cast<QssTable*>(remote[0]->qss);
        for (const char* part : c.in_text)
            EXPECT_NE(std::string(r->main_text).find(part), std::string::npos) << c.name << ": " << r->main_text;
        if (c.rows != 0) {
            EXPECT_EQ(rows, c.rows) << c.name;
        }
        // This shows where the filter ran: with BETWEEN 10 AND 12 applied locally, all 60 rows of
        // T1 would have crossed instead of 3.
        if (c.crossing >= 0) EXPECT_EQ(r->fetched, c.crossing) << c.name;
        else EXPECT_EQ(r->fetched, int64_t(rows)) << c.name;   // the joined rows themselves cross
        SQLFreeStmt(f.s.h, SQL_FREE_CLOSE);
    }
}

// A remote commit that fails (a deferred constraint) fails the COMMIT statement and the
// transaction call; nothing of the transaction stays.
TEST(PassThroughSql, AFailedRemoteCommitFailsTheCommit) {
    IN_FRESH_PROCESS();
    Fixture f;
    ASSERT_EQ(f.failure, "");
    // Being deferred, the constraint lets an INSERT without a parent succeed and is checked only
    // at commit, which is how the test gets a commit that fails.
    ASSERT_EQ(f.db.Exec("CREATE TABLE P (id INTEGER PRIMARY KEY);"
                        "CREATE TABLE C (pid INTEGER REFERENCES P(id) DEFERRABLE INITIALLY DEFERRED)"),
              "");
    // The dictionary's version of C has no reference to P, so the refusal has to come from SQLite.
    f.add("CREATE TABLE C (pid integer)");
    f.add("UPDATE kprtables SET qualifier = 'LITE', owner = 'BOB' WHERE tabname = 'C'");
    ASSERT_EQ(f.failure, "");
    auto* st = static_cast<STMT*>(MAP_UnixHandle(f.s.h));
    // SQLite keeps this setting per connection and ignores it inside a transaction. It is
    // therefore sent through the engine's source rather than f.db, and before autocommit is
    // switched off.
    ASSERT_EQ(QSS_ExecuteDirect(st, ExternalLookup(f.s.con, "LITE", "BOB"), "PRAGMA foreign_keys = ON"), 0);
    f.s.con->AutoTransProc = 1;   // the data source lets a client switch autocommit off
    // Option 102 is ODBC's autocommit, and 0 turns it off. With it on, the INSERT would be its own
    // transaction and would fail itself, leaving nothing for COMMIT to report.
    ASSERT_EQ(SQLSetConnectOption(f.s.hdbc, 102, 0), SQL_OK) << f.s.Errors();
    EXPECT_EQ(f.s.Run("INSERT INTO LITE.BOB.C VALUES (42)"), "OK");
    const std::string commit = f.s.Run("COMMIT");
    EXPECT_NE(commit, "OK");
    EXPECT_NE(commit.find("Transaction could not be completed"), std::string::npos) << commit;
    EXPECT_EQ(f.s.Run("INSERT INTO LITE.BOB.C VALUES (43)"), "OK");
    // The second way to commit, the ODBC call instead of the SQL statement, has to report the
    // failure as well.
    EXPECT_EQ(SQLTransact(-1, f.s.hdbc, 0), SQL_FAILED);
    // f.db is a separate connection and sees only committed rows, so this shows that neither 42
    // nor 43 got through.
    EXPECT_EQ(f.db.Rows("SELECT pid FROM C"), std::vector<std::string>{});
    // The parent row mends it.
    ASSERT_EQ(f.db.Exec("INSERT INTO P VALUES (44)"), "");
    EXPECT_EQ(f.s.Run("INSERT INTO LITE.BOB.C VALUES (44)"), "OK");
    EXPECT_EQ(f.s.Run("COMMIT"), "OK");
    // Exactly one row also shows that the failed transactions were really ended: had 42 or 43
    // still been pending, the commit of 44 would have failed on their missing parents.
    EXPECT_EQ(f.db.Rows("SELECT pid FROM C"), std::vector<std::string>{"44"});
}

}  // namespace
