// GENERIC tables through SQL end to end: the four dictionary tables are tables of a new
// dictionary, their rows go in by SQL, the GENERIC table's catalog entries are the ones
// UpdateDictionary writes (its definition without storage and its kprsources row), and SQL texts prepared,
// executed and fetched through the call interface read and change a record file of the lower
// test driver (tests/support/recfile.h), whose bytes are checked against the tests' own encoder.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/api/colconv.h"
#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/gen.h"
#include "engine/bbfiles/gendict.h"
#include "tests/support/fieldenc.h"
#include "tests/support/recfile.h"
#include "tests/support/sql_db.h"

// The link unit of this program: its external drivers are the record-file drivers.
void LinkDataSources(CON* con) { RecfileLink(con); }

namespace {

namespace fe = fieldenc;
using Rows = std::vector<std::string>;

// As the first base of GenericSql it is constructed before SqlDb, so the driver and the conversion
// operations are installed by the time SqlDb's constructor runs.
struct Installed {
    Installed() {
        GEN_Install();
        CONV_InstallColumnOps();
    }
};

// Builds one 38-byte record of 1 + 6 + 10 + 2 + 4 + 7 + 8 bytes, which gives the offsets 0, 1, 7,
// 17, 19, 23 and 30 that Customers enters in the dictionary. The two amounts are counted in
// hundredths, so 1234 stands for 12.34.
std::string cust(char type, int id, const std::string& name, int qty, int64_t amt, int64_t bal, int y, int m, int d) {
    return std::string(1, type) + fe::digits(id, 6) + fe::text(name, 10) + fe::binary_high_first(qty, 2) +
           fe::packed(amt, 4) + fe::overpunch_trailing(bal, 7) + fe::date(y, m, d, "CCYYMMDD");
}

// The constructor makes the empty dictionary tables. A test then adds rows with Customers and
// File, writes the records and calls GEN_Configure before it uses the table in SQL.
struct GenericSql : Installed, SqlDb {
    GenericSql() {
        Table("GEN$$_TABLE", {{"tabname", "CHAR(32)"}, {"filename", "CHAR(32)"}, {"nfield", "SMALLINT"},
                              {"nindex", "SMALLINT"}, {"type_expr", "CHAR(128)"}},
              {{true, {1}}});
        Table("GEN$$_FILE", {{"filename", "CHAR(32)"}, {"pathname", "CHAR(64)"}, {"pathid", "SMALLINT"},
                             {"reclen", "INTEGER"}, {"datasource", "CHAR(16)"}},
              {{true, {1}}});
        // The two unique indexes keep both the field names and the sequence numbers distinct
        // within one table.
        Table("GEN$$_FIELD", {{"tabname", "CHAR(32)"}, {"fldname", "CHAR(32)"}, {"seqno", "SMALLINT"}, {"type", "CHAR(16)"},
                              {"offset", "SMALLINT"}, {"length", "SMALLINT"}, {"ndec", "SMALLINT"}, {"expr", "CHAR(128)"},
                              {"dateformat", "CHAR(30)"}},
              {{true, {1, 2}}, {true, {1, 3}}});
        std::vector<SqlColumn> index = {{"tabname", "CHAR(32)"}, {"indno", "SMALLINT"}, {"type", "CHAR(8)"}};
        // Each column keeps only the c_str() pointer, so the text must live in the fixture's names
        // and not in a temporary.
        for (int i = 1; i <= 64; ++i) index.push_back({names.emplace_back("fld" + std::to_string(i)).c_str(), "CHAR(32)"});
        // The dictionary's own unique indexes; the index one also orders the look-up's rows without
        // a sort of these wide rows.
        Table("GEN$$_INDEX", index, {{true, {1, 2}}});
        Table("PXF_PATHNAMES", {{"pathname", "CHAR(254)"}, {"pathid", "SMALLINT"}});
        recfile_calls() = RecfileCalls{};
    }
    // The destructor body runs before the SqlDb base is destroyed, so con still exists for the
    // disconnect.
    ~GenericSql() { GEN_Disconnect(con, 0, nullptr); }

    // The customer table in the dictionary rows, by SQL, and its catalog entries as
    // UpdateDictionary defines them.
    void Customers(const char* name, const char* expr) {
        // The selection is pasted in as SQL text, so a caller passes either NULL or a quoted
        // literal with its inner quotes doubled. The counts 7 and 1 must agree with the field and
        // index rows inserted below.
        Ok(std::string("insert into 'GEN$$_TABLE' values ('") + name + "', 'CUSTF', 7, 1, " + expr + ")");
        // After the name come seqno, type, offset, length, ndec, expr and dateformat. Each offset
        // is the previous offset plus its length, for example 19 + 4 = 23 for BAL, and the last
        // field ends at 30 + 8 = 38.
        const char* fields[] = {"'RTYPE', 1, 'CHAR', 0, 1, 0, NULL, NULL",      "'ID', 2, 'uint_char', 1, 6, 0, NULL, NULL",
                                "'NAME', 3, 'CHAR', 7, 10, 0, NULL, NULL",      "'QTY', 4, 'SI', 17, 2, 0, NULL, NULL",
                                "'AMT', 5, 'bcd', 19, 4, 2, NULL, NULL",        "'BAL', 6, 'int_charTE', 23, 7, 2, NULL, NULL",
                                "'DT', 7, 'CHAR', 30, 8, 0, NULL, 'CCYYMMDD'"};
        for (const char* f : fields) Ok(std::string("insert into 'GEN$$_FIELD' values ('") + name + "', " + f + ")");
        // fld2 to fld64 are not named and so become NULL, which leaves ID as the whole key.
        Ok(std::string("insert into 'GEN$$_INDEX' (tabname, indno, type, fld1) values ('") + name + "', 0, 'U', 'ID')");
        Table(name, {{"RTYPE", "CHAR(1)"}, {"ID", "INTEGER"}, {"NAME", "CHAR(10)"}, {"QTY", "SMALLINT"},
                     {"AMT", "NUMERIC(7,2)"}, {"BAL", "NUMERIC(7,2)"}, {"DT", "DATE"}},
              {{true, {2}}}, false);
        Ok(std::string("insert into kprsources values ('") + name + "', 'GENERIC', NULL)");
    }
    // Called once per test even when two tables share CUSTF, because filename is unique in this
    // table. The record length 38 must equal what cust() produces.
    void File() {
        Ok("insert into 'GEN$$_FILE' values ('CUSTF', '" + dir.Path("cust.dat") + "', 0, 38, 'RECFILE')");
    }
    // Records are joined without separators; the fixed length alone tells where one ends, so each
    // must be exactly 38 bytes.
    void Records(const std::vector<std::string>& recs) {
        std::string all;
        for (const std::string& r : recs) all += r;
        WriteFile(dir.Path("cust.dat"), all);
    }
    std::string Bytes() { return ReadFile(dir.Path("cust.dat")); }

    std::deque<std::string> names;   // texts the column lists point into (a deque never moves them)
};

// The IDs stand in the order 1, 3, 2, so file order and key order give different results. The
// values also cover negative numbers, zero, a leap day and a quantity, 300, that needs both bytes
// of its field.
const std::vector<std::string> kThree = {
    cust('C', 1, "ANN", 5, 1234, -150, 2024, 1, 31),
    cust('C', 3, "CARL", -2, -99, 0, 1999, 12, 1),
    cust('C', 2, "BEA", 300, 0, 123456, 2000, 2, 29),
};

TEST(GenericSql, SelectAndWhereOnTheKey) {
    GenericSql db;
    db.Customers("CUST", "NULL");
    db.File();
    db.Records(kThree);
    GEN_Configure(db.con, 0, nullptr);
    // Numbers are expected without padding zeros: -150 hundredths reads -1.5 and -99 reads -.99.
    // The first case expects file order, while the one with order by expects key order.
    const struct {
        const char* sql;
        Rows want;
    } cases[] = {
        {"select * from CUST", {"C,1,ANN,5,12.34,-1.5,2024-01-31", "C,3,CARL,-2,-.99,0,1999-12-01", "C,2,BEA,300,0,1234.56,2000-02-29"}},
        {"select NAME from CUST where ID = 2", {"BEA"}},
        {"select ID from CUST where ID >= 2 order by ID", {"2", "3"}},
        {"select NAME, QTY from CUST where BAL < 0", {"ANN,5"}},
    };
    for (const auto& c : cases) EXPECT_EQ(db.Rows(c.sql), c.want) << c.sql;
}

TEST(GenericSql, InsertUpdateAndDeleteChangeTheFileBytes) {
    GenericSql db;
    db.Customers("CUST", "NULL");
    db.File();
    db.Records({kThree[0], kThree[1]});
    GEN_Configure(db.con, 0, nullptr);
    const std::string dora = cust('C', 7, "DORA", -12, -350, 1725, 2023, 2, 28);
    db.Ok("insert into CUST values ('C', 7, 'DORA', -12, -3.5, 17.25, {d '2023-02-28'})");
    // The new record goes after the existing ones, whose bytes stay as they were.
    EXPECT_EQ(db.Bytes(), kThree[0] + kThree[1] + dora);
    EXPECT_EQ(db.Rows("select NAME, DT from CUST where ID = 7"), (Rows{"DORA,2023-02-28"}));
    db.Ok("update CUST set NAME = 'ZED' where ID = 3");
    const std::string zed = cust('C', 3, "ZED", -2, -99, 0, 1999, 12, 1);
    // The update rewrites the record in its place, between the two others.
    EXPECT_EQ(db.Bytes(), kThree[0] + zed + dora);
    db.Ok("delete from CUST where ID = 1");
    // A delete closes the gap: the file shrinks from three records, 114 bytes, to 76.
    EXPECT_EQ(db.Bytes(), zed + dora);
}

TEST(GenericSql, TwoRecordTypesTheSelectionReachesResolution) {
    GenericSql db;
    db.Customers("CUST", "'RTYPE = ''C'''");
    // ORD names the same file CUSTF but has three fields, no index and its own selection on the
    // record type.
    db.Ok("insert into 'GEN$$_TABLE' values ('ORD', 'CUSTF', 3, 0, 'RTYPE = ''O''')");
    for (const char* f : {"'RTYPE', 1, 'CHAR', 0, 1, 0, NULL, NULL", "'ONO', 2, 'uint_char', 1, 4, 0, NULL, NULL",
                          "'CID', 3, 'uint_char', 5, 6, 0, NULL, NULL"})
        db.Ok(std::string("insert into 'GEN$$_FIELD' values ('ORD', ") + f + ")");
    db.Table("ORD", {{"RTYPE", "CHAR(1)"}, {"ONO", "INTEGER"}, {"CID", "INTEGER"}}, {}, false);
    db.Ok("insert into kprsources values ('ORD', 'GENERIC', NULL)");
    db.File();
    const std::string order = "O" + fe::digits(9, 4) + fe::digits(3, 6);
    // The order fills 1 + 4 + 6 = 11 bytes and is padded with 27 blanks, so that the next record
    // starts at a multiple of 38.
    db.Records({kThree[0], order + std::string(38 - order.size(), ' '), kThree[1]});
    GEN_Configure(db.con, 0, nullptr);
    EXPECT_EQ(db.Rows("select ID from CUST"), (Rows{"1", "3"}));
    EXPECT_EQ(db.Rows("select ONO, CID from ORD"), (Rows{"9,3"}));
    // The order's CID is 3, so the join pairs it with CARL alone.
    EXPECT_EQ(db.Rows("select NAME, ONO from CUST, ORD where ID = CID"), (Rows{"CARL,9"}));
    // Changes through one table never touch the other's records.
    db.Ok("update CUST set QTY = 0");
    const std::string ann = cust('C', 1, "ANN", 0, 1234, -150, 2024, 1, 31), carl = cust('C', 3, "CARL", 0, -99, 0, 1999, 12, 1);
    EXPECT_EQ(db.Bytes(), ann + order + std::string(38 - order.size(), ' ') + carl);
    db.Ok("delete from ORD");
    EXPECT_EQ(db.Bytes(), ann + carl);
    EXPECT_EQ(db.Rows("select ID from CUST"), (Rows{"1", "3"}));
}

// Conversions of fields into columns, counted through the column layer's operations table.
int g_reads = 0;
// A plain function with a global counter, because the operations table holds function pointers,
// which cannot carry state.
int counted_to_sql(CON* c, int32_t k, const void* f, int32_t l, int32_t d, void* v) {
    ++g_reads;
    return CONV_ToSQL(c, k, f, l, d, v);
}
// Only the field-to-column slot is replaced; the other entries are the library's own, so results
// stay the same while reads are counted.
const COL_CONV_OPS kCounted = {CONV_SQLType, counted_to_sql, CONV_FromSQL, CONV_Init, CONV_FormatToSQL, CONV_FormatFromSQL};

TEST(GenericSql, TwoOfTwentyColumnsConvertOnlyThoseAndTheSelectionAndKeyFields) {
    GenericSql db;
    db.Ok("insert into 'GEN$$_TABLE' values ('WIDE', 'WIDEF', 20, 1, 'F1 = ''ab''')");
    db.Ok("insert into 'GEN$$_FILE' values ('WIDEF', '" + db.dir.Path("wide.dat") + "', 0, 40, 'RECFILE')");
    std::vector<SqlColumn> cols;
    for (int i = 0; i < 20; ++i) {
        const std::string& n = db.names.emplace_back("F" + std::to_string(i + 1));
        db.Ok("insert into 'GEN$$_FIELD' values ('WIDE', '" + n + "', " + std::to_string(i + 1) + ", 'CHAR', " +
              std::to_string(2 * i) + ", 2, 0, NULL, NULL)");
        cols.push_back({n.c_str(), "CHAR(2)"});
    }
    db.Ok("insert into 'GEN$$_INDEX' (tabname, indno, type, fld1) values ('WIDE', 0, 'D', 'F5')");
    // All three records hold the same F5, so this index must not be unique.
    db.Table("WIDE", cols, {{false, {5}}}, false);
    db.Ok("insert into kprsources values ('WIDE', 'GENERIC', NULL)");
    std::string rec;
    // F1 holds ab to satisfy the selection, and F(i+1) holds i in two digits, so F10 reads 09 and
    // F20 reads 19.
    for (int i = 0; i < 20; ++i) rec += i == 0 ? "ab" : fe::digits(i, 2);
    WriteFile(db.dir.Path("wide.dat"), rec + rec + rec);
    GEN_Configure(db.con, 0, nullptr);
    // The counting table goes in after GEN_Configure and is taken out again before the count is
    // checked, so it does not reach another test.
    COL_SetConvOps(&kCounted);
    g_reads = 0;
    EXPECT_EQ(db.Rows("select F10, F20 from WIDE"), (Rows{"09,19", "09,19", "09,19"}));
    CONV_InstallColumnOps();
    // Three records with four conversions each make 12; converting all twenty columns would make
    // 60.
    EXPECT_EQ(g_reads, 3 * 4);   // F10 and F20, F1 for the selection, F5 for the key
}

}  // namespace
