// GENERIC tables on a dictionary the connect has just made: the new dictionary gets the four
// GENERIC tables, the connection prepares its look-ups, the dictionary rows go in by SQL, then
// UpdateDictionary defines the tables in the catalog (types by the type clauses, the indexes,
// the kprsources rows), and SQL texts read the record file of the lower test driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/conlogin.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/objutil.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/gen.h"
#include "engine/bbfiles/gendict.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/ker.h"
#include "head/trap.h"
#include "tests/support/child.h"
#include "tests/support/fieldenc.h"
#include "tests/support/recfile.h"

// The link unit of this program: its external drivers are the record-file drivers.
void LinkDataSources(CON* con) { RecfileLink(con); }

namespace {

namespace fe = fieldenc;
using Rows = std::vector<std::string>;

// Takes a fresh connection through linking, DSN, user and password to KER_Connect. A trap raised
// by the connect becomes false, so the caller can print the log as part of its own expectation.
bool connect(CON* con, const char* pwd) {
    KER_Link(con);
    CON_SetDSN(con, "demo");
    CON_SetUID(con, "bob");
    CON_SetPWD(con, pwd);
    if (CON_IsQuennelConnect(con)) CON_SetQuennelConnect(con);
    try {
        // Held in the try block's scope, so the setting covers the connect alone and has ended
        // before the handler runs.
        ScopedSet<int32_t> internal(con->InternalMode, 1);
        return KER_Connect(con) == 0;
    } catch (const ErrorTrap&) {
        return false;
    }
}

// A connection on a dictionary "demo" that a first connect made with the GENERIC driver installed.
struct Session {
    // Holds the ini file, the dictionary, the temporary files and the log of both connections, as
    // well as the tests' record files.
    ScratchDir dir;
    ENV* env = nullptr;
    CON* con = nullptr;
    int32_t hdbc = -1, h = -1;
    bool connected = false;
    // The order matters: the drivers are installed and the ini file is written before the first
    // environment is made, and the dictionary must exist before the second connect opens it. A
    // failed expectation here does not stop the constructor, so tests assert connected before they
    // go on.
    Session() {
        GEN_Install();
        CONV_InstallColumnOps();
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=4\n[Data Sources]\ndemo=Active\n[demo]\nTempDir=" +
                                               dir.path() + "\nNewDictionaryDir=" + dir.path() + "\nDictionary=" + dir.path() +
                                               "/demo.kpr\nSecurity=None\n");
        {
            // The making connection lives in its own environment and is disconnected before the
            // second one opens the same dictionary. It is disconnected only if its connect
            // succeeded.
            ENV* e = ENV_New();
            CON* maker = CON_New(e);
            MAP_HAlloc(maker);
            const bool made = connect(maker, "$$ZADUZOZOR C");
            EXPECT_TRUE(made) << ReadFile(dir.Path("vuzedor.log"));
            if (made) KER_Disconnect(maker);
        }
        env = ENV_New();
        con = CON_New(env);
        // The SQL calls below take integer handles rather than object pointers, so the connection
        // needs one before a statement can be allocated on it.
        hdbc = MAP_HAlloc(con);
        connected = connect(con, "x");
        EXPECT_TRUE(connected) << ReadFile(dir.Path("vuzedor.log"));
        SQLAllocStmt(hdbc, &h);
    }
    // The statement goes before its connection is disconnected. The starting values -1 and false
    // let this run after a setup that got only part of the way.
    ~Session() {
        if (h >= 0) SQLFreeStmt(h, SQL_FREE_DROP);
        if (connected) KER_Disconnect(con);
    }
    // Drains the statement's error queue into one string, each entry as state, blank and message,
    // with " | " between entries. An empty queue gives an empty string.
    std::string Errors() {
        std::string out;
        char state[6] = {}, text[512] = {};
        int32_t native = 0;
        int16_t len = 0;
        while (SQLError(-1, -1, h, state, &native, text, sizeof text, &len) == SQL_OK) {
            std::string t = text;
            // rfind from position 0 matches only at the start, and the - 1 leaves out the
            // terminating null that sizeof counts.
            if (t.rfind(kErrPrefix, 0) == 0) t.erase(0, sizeof kErrPrefix - 1);
            out += std::string(out.empty() ? "" : " | ") + state + " " + t;
        }
        return out;
    }
    // Gives "OK" or the error text, so that a failed comparison shows the cause. The errors are
    // read before the statement is closed, since a later call on the handle may discard them.
    // Closing keeps the handle usable for the next text.
    std::string Run(const std::string& sql) {
        const int16_t rc = SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED);
        std::string out = rc == SQL_OK || rc == SQL_OK_WITH_INFO ? "OK" : Errors();
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        return out;
    }
    // Returns one comma-joined string per row. A failed statement yields a single row holding the
    // error text, which then shows up in the comparison with the expected rows.
    Rows Select(const std::string& sql) {
        if (SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED) != SQL_OK) return {Errors()};
        int16_t ncols = 0;
        SQLNumResultCols(h, &ncols);
        Rows rows;
        while (SQLFetch(h) == SQL_OK) {
            std::string row;
            for (int16_t c = 1; c <= ncols; ++c) {
                char buf[256] = {};
                int32_t len = 0;
                SQLGetData(h, uint16_t(c), 1, buf, sizeof buf, &len);
                // A length of -1 marks an SQL null. Trailing blanks are dropped next, so a
                // char(10) value of ANN padded to ten characters compares as "ANN".
                std::string v = len == -1 ? "NULL" : std::string(buf);
                while (!v.empty() && v.back() == ' ') v.pop_back();
                row += (c > 1 ? "," : "") + v;
            }
            rows.push_back(row);
        }
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        return rows;
    }
    // UpdateDictionary through the driver's capability, as the escape command calls it.
    std::string Update(const char* table, int16_t* result) {
        // The capability table returns an untyped function, so the cast must name the signature
        // that belongs to DSD_UPDATEDICTIONARY. The reply starts zeroed and reads as an empty
        // string if nothing is written to it.
        auto fn = reinterpret_cast<DSD_UpdateDictFn>(DS_Function(con, DS_Lookup(con, "GENERIC"), DSD_UPDATEDICTIONARY));
        char reply[512] = {};
        int16_t len = 0;
        int32_t cut = 0;
        *result = fn(con, table, reply, sizeof reply, &len, &cut);
        return reply;
    }
};

// Builds one 30-byte record: 6 + 10 + 2 + 4 + 8 bytes, giving offsets 0, 6, 16, 18 and 22. These
// must agree with the field rows in describe_customers. The amount is passed in hundredths, so
// 1234 reads back as 12.34.
std::string cust(int id, const std::string& name, int qty, int64_t amt, int y, int m, int d) {
    return fe::digits(id, 6) + fe::text(name, 10) + fe::binary_high_first(qty, 2) + fe::packed(amt, 4) +
           fe::date(y, m, d, "CCYYMMDD");
}

// CUST: ID (digits), NAME (text), QTY (binary), AMT (packed, 2 decimals), DT (date by format).
void describe_customers(Session& s) {
    // Each field row gives the column's position, type, byte offset, length and scale. The 5 and 1
    // in the table row match the five field rows and the one index row, so adding a column means
    // changing that count, the offsets and cust() together.
    const char* texts[] = {
        "insert into 'GEN$$_TABLE' values ('CUST', 'CUSTF', 5, 1, NULL)",
        "insert into 'GEN$$_FIELD' values ('CUST', 'ID', 1, 'uint_char', 0, 6, 0, NULL, NULL)",
        "insert into 'GEN$$_FIELD' values ('CUST', 'NAME', 2, 'CHAR', 6, 10, 0, NULL, NULL)",
        "insert into 'GEN$$_FIELD' values ('CUST', 'QTY', 3, 'SI', 16, 2, 0, NULL, NULL)",
        "insert into 'GEN$$_FIELD' values ('CUST', 'AMT', 4, 'bcd', 18, 4, 2, NULL, NULL)",
        "insert into 'GEN$$_FIELD' values ('CUST', 'DT', 5, 'CHAR', 22, 8, 0, NULL, 'CCYYMMDD')",
        "insert into 'GEN$$_INDEX' (tabname, indno, type, fld1) values ('CUST', 0, 'U', 'ID')",
    };
    for (const char* t : texts) EXPECT_EQ(s.Run(t), "OK") << t;
    // Links the file name CUSTF to the scratch file, with the record length 30 that cust()
    // produces.
    EXPECT_EQ(s.Run("insert into 'GEN$$_FILE' values ('CUSTF', '" + s.dir.Path("cust.dat") + "', 0, 30, 'RECFILE')"), "OK");
}

TEST(GenericDictionary, RowsBySqlThenUpdateDictionaryThenSql) {
    Session s;
    ASSERT_TRUE(s.connected);
    describe_customers(s);
    // The records are written in the order 1, 3, 2, so a select without an order clause can be
    // seen to follow the file rather than the key. They also cover a negative amount, a zero and a
    // leap day.
    WriteFile(s.dir.Path("cust.dat"), cust(1, "ANN", 5, 1234, 2024, 1, 31) + cust(3, "CARL", -2, -99, 1999, 12, 1) +
                                          cust(2, "BEA", 300, 0, 2000, 2, 29));
    // The look-ups were prepared at the connect, before the rows went in: they read the rows now.
    int16_t result = 0;
    EXPECT_EQ(s.Update("CUST", &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s.Select("select source from kprsources where tabname = 'CUST'"), Rows{"GENERIC"});
    // The catalog's types are the type clauses': integer, char(10), integer, numeric(7,2), date.
    EXPECT_EQ(s.Select("select colname, coltype, collength, colscale from kprcolumns, kprtables where "
                       "kprcolumns.tabid = kprtables.tabid and kprtables.tabname = 'CUST' order by colno"),
              (Rows{"ID,4,10,0", "NAME,1,10,0", "QTY,4,10,0", "AMT,2,7,2", "DT,9,10,0"}));
    // One key part, column number 1, which is ID; the U is the type given in the index row.
    EXPECT_EQ(s.Select("select idxtype, npart, part1 from kprindices, kprtables where "
                       "kprindices.tabid = kprtables.tabid and kprtables.tabname = 'CUST'"),
              Rows{"U,1,1"});
    EXPECT_EQ(s.Select("select * from CUST"),
              (Rows{"1,ANN,5,12.34,2024-01-31", "3,CARL,-2,-0.99,1999-12-01", "2,BEA,300,0,2000-02-29"}));
    EXPECT_EQ(s.Select("select NAME from CUST where ID = 3"), Rows{"CARL"});
    EXPECT_EQ(s.Run("insert into CUST values (7, 'DORA', -12, -3.5, {d '2023-02-28'})"), "OK");
    // Three records of 30 bytes precede the new one, so it starts at byte 90. The inserted -3.5 is
    // stored as -350 at scale 2.
    EXPECT_EQ(ReadFile(s.dir.Path("cust.dat")).substr(90), cust(7, "DORA", -12, -350, 2023, 2, 28));
    EXPECT_EQ(s.Run("update CUST set NAME = 'ZED' where ID = 3"), "OK");
    // The record with ID 3 is second in the file, at bytes 30 to 59, and is rewritten where it
    // stands.
    EXPECT_EQ(ReadFile(s.dir.Path("cust.dat")).substr(30, 30), cust(3, "ZED", -2, -99, 1999, 12, 1));
    EXPECT_EQ(s.Run("delete from CUST where ID = 1"), "OK");
    // After the delete the file starts with the record that was second, so no gap is left at the
    // front.
    EXPECT_EQ(ReadFile(s.dir.Path("cust.dat")).substr(0, 30), cust(3, "ZED", -2, -99, 1999, 12, 1));
    // Run again: the GENERIC table is redefined in place.
    EXPECT_EQ(s.Update("CUST", &result), "");
    EXPECT_EQ(result, 0);
    // Three records, plus one inserted, minus one deleted: redefining the table leaves its data
    // alone.
    EXPECT_EQ(s.Select("select count(*) from CUST"), Rows{"3"});
}

TEST(GenericDictionary, ElevenIndexesEachReadThroughItsOwnKey) {
    Session s;
    ASSERT_TRUE(s.connected);
    EXPECT_EQ(s.Run("insert into 'GEN$$_TABLE' values ('X', 'XF', 11, 11, NULL)"), "OK");
    EXPECT_EQ(s.Run("insert into 'GEN$$_FILE' values ('XF', '" + s.dir.Path("x.dat") + "', 0, 22, 'RECFILE')"), "OK");
    // Column K_i sits at byte 2 * i and is two digits wide, so eleven of them fill the 22-byte
    // record. Each column gets an index whose number equals i.
    for (int i = 0; i < 11; ++i) {
        const std::string k = "K" + std::to_string(i), n = std::to_string(i);
        EXPECT_EQ(s.Run("insert into 'GEN$$_FIELD' values ('X', '" + k + "', " + std::to_string(i + 1) + ", 'uint_char', " +
                        std::to_string(2 * i) + ", 2, 0, NULL, NULL)"),
                  "OK");
        EXPECT_EQ(s.Run("insert into 'GEN$$_INDEX' (tabname, indno, type, fld1) values ('X', " + n + ", 'D', '" + k + "')"), "OK");
    }
    // Record n holds K_i = (n * (i + 3)) % 10.
    std::string file;
    // Key values repeat within a column: K2 holds 0, 5, 0, 5, 0. K7 is 0 in every record, because
    // n * 10 is always a multiple of ten.
    for (int n = 0; n < 5; ++n)
        for (int i = 0; i < 11; ++i) file += fe::digits((n * (i + 3)) % 10, 2);
    WriteFile(s.dir.Path("x.dat"), file);
    int16_t result = 0;
    EXPECT_EQ(s.Update("X", &result), "");
    EXPECT_EQ(result, 0);
    // The catalog lists X_IX10 third; each condition is answered through its own key.
    for (int i = 0; i < 11; ++i) {
        const std::string k = "K" + std::to_string(i);
        // The expected rows are computed from the same formula. K0 holds 0, 3, 6, 9, 2, which
        // leaves 6 and 9, while K7 leaves none. Sorting as text is enough because the values are
        // single digits.
        Rows want;
        for (int n = 0; n < 5; ++n)
            if ((n * (i + 3)) % 10 >= 5) want.push_back(std::to_string(n * (i + 3) % 10));
        std::sort(want.begin(), want.end());
        // Taking an index by its place in the catalog list would show here: the third place is
        // X_IX10, whose column gives 6 and 9, where K2 must give 5 and 5.
        EXPECT_EQ(s.Select("select " + k + " from X where " + k + " >= 5 order by " + k), want) << k;
    }
}

TEST(GenericDictionary, EveryTableIsTriedAndAnotherDriversTableIsKept) {
    Session s;
    ASSERT_TRUE(s.connected);
    describe_customers(s);
    // A user table of the dictionary driver named like a GENERIC table, with a row.
    EXPECT_EQ(s.Run("create table OTHER (A integer)"), "OK");
    EXPECT_EQ(s.Run("insert into OTHER values (42)"), "OK");
    // Gives GENERIC a definition under a name the catalog already holds for another driver, which
    // is the clash the update has to report.
    EXPECT_EQ(s.Run("insert into 'GEN$$_TABLE' values ('OTHER', 'CUSTF', 1, 0, NULL)"), "OK");
    EXPECT_EQ(s.Run("insert into 'GEN$$_FIELD' values ('OTHER', 'ID', 1, 'uint_char', 0, 6, 0, NULL, NULL)"), "OK");
    int16_t result = 0;
    // An empty table name asks for every GENERIC table, here CUST and OTHER, and the reply names
    // the one refused.
    EXPECT_EQ(s.Update("", &result), "Table OTHER exists and is not a GENERIC table");
    EXPECT_EQ(result, -1);
    // The refused table keeps both its definition and its row.
    EXPECT_EQ(s.Select("select A from OTHER"), Rows{"42"});
    // CUST is defined even though the same call returned -1, so one table's failure does not undo
    // another's update.
    EXPECT_EQ(s.Select("select source from kprsources where tabname = 'CUST'"), Rows{"GENERIC"});
}

}  // namespace
