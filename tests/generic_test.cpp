// The GENERIC driver over a lower driver of plain record files (tests/support/recfile.h), with
// its dictionary rows served by the internal result sets' dictionary double: tables built as the
// statement compiler builds them are read, started by key, inserted into, updated and deleted
// from, and the file's bytes are checked against the tests' own field encoder; a file with two
// record types; the record selection given to the catalog; conversions counted through the
// column layer's operations table; every description error and each guard on names, paths and
// lower drivers; UpdateDictionary's DDL.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/api/colconv.h"
#include "engine/api/qry.h"
#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/gen.h"
#include "engine/bbfiles/gendict.h"
#include "engine/datasource/dstest.h"
#include "engine/exec/stk.h"
#include "tests/doubles/api_exec_doubles.h"
#include "tests/doubles/con_doubles.h"
#include "tests/doubles/rset_double.h"
#include "tests/support/fieldenc.h"
#include "tests/support/recfile.h"

// The link unit of this program: its external drivers are the record-file drivers.
void LinkDataSources(CON* con) { RecfileLink(con); }

namespace {

namespace fe = fieldenc;
using Row = std::vector<RsetValue>;
constexpr int16_t kInt = 5;   // SMALLINT columns of the dictionary tables

// Three leading columns and 64 key columns make 67, so the key part fldN sits at position N + 2
// counted from 0. AddIndex and the tests that edit index rows rely on this.
std::vector<std::string> index_columns() {
    std::vector<std::string> c{"tabname", "indno", "type"};
    for (int i = 1; i <= 64; ++i) c.push_back("fld" + std::to_string(i));
    return c;
}

// Builds the empty dictionary tables with their column names and type codes. The order matters to
// the test that erases the third entry to lose GEN$$_FIELD.
RsetDoubleDb dictionary() {
    RsetDoubleDb db;
    db.tables.push_back({"GEN$$_TABLE", {"tabname", "filename", "nfield", "nindex", "type_expr"}, {}, {}, {1, 1, kInt, kInt, 1}});
    db.tables.push_back({"GEN$$_FILE", {"filename", "pathname", "pathid", "reclen", "datasource"}, {}, {}, {1, 1, kInt, 4, 1}});
    db.tables.push_back({"GEN$$_FIELD",
                         {"tabname", "fldname", "seqno", "type", "offset", "length", "ndec", "expr", "dateformat"},
                         {},
                         {},
                         {1, 1, kInt, 1, kInt, kInt, kInt, 1, 1}});
    // Every index column is text except the one at position 1, indno.
    std::vector<int16_t> itypes(67, 1);
    itypes[1] = kInt;
    db.tables.push_back({"GEN$$_INDEX", index_columns(), {}, {}, itypes});
    db.tables.push_back({"PXF_PATHNAMES", {"pathname", "pathid"}, {}, {}, {1, kInt}});
    return db;
}

// A field of a test table: its dictionary row and the column the catalog gives it.
struct Fld {
    // offset, length and ndec describe the bytes in the record and go into the dictionary row.
    // sql_type, precision and scale describe the column and are used only by Build, so a test must
    // keep the two halves in agreement.
    const char* name;
    const char* type;
    int32_t offset, length, ndec;
    int32_t sql_type, precision, scale;
    const char* format = nullptr;
};

// The customer layout: a record type, then six fields in five formats.
const std::vector<Fld> kCust = {
    {"RTYPE", "CHAR", 0, 1, 0, SQL_CHAR_CODE, 1, 0},
    {"ID", "uint_char", 1, 6, 0, SQL_INTEGER_CODE, 10, 0},
    {"NAME", "CHAR", 7, 10, 0, SQL_CHAR_CODE, 10, 0},
    {"QTY", "SI", 17, 2, 0, SQL_SMALLINT_CODE, 5, 0},
    {"AMT", "bcd", 19, 4, 2, SQL_NUMERIC_CODE, 7, 2},
    {"BAL", "int_charTE", 23, 7, 2, SQL_NUMERIC_CODE, 7, 2},
    {"DT", "CHAR", 30, 8, 0, SQL_DATE_CODE, 10, 0, "CCYYMMDD"},
};
// The last field, DT, starts at 30 and is 8 bytes long, so the record ends at 38.
constexpr int32_t kCustLen = 38;

// Encodes a record independently of the driver's conversions, so a comparison with the file checks
// the driver's output. amt and bal are in hundredths: -350 is the column value -3.5. The field
// widths must follow kCust.
std::string cust(char type, int id, const std::string& name, int qty, int64_t amt, int64_t bal, int y, int m, int d) {
    return std::string(1, type) + fe::digits(id, 6) + fe::text(name, 10) + fe::binary_high_first(qty, 2) +
           fe::packed(amt, 4) + fe::overpunch_trailing(bal, 7) + fe::date(y, m, d, "CCYYMMDD");
}

// Conversions the column layer asked for, through an operations table over the library's own.
struct Counted {
    // Returns a reference to a function-local counter, so a test can both reset it and read it.
    static int& reads() {
        static int n = 0;
        return n;
    }
    static int to_sql(CON* c, int32_t k, const void* f, int32_t l, int32_t d, void* v) {
        ++reads();
        return CONV_ToSQL(c, k, f, l, d, v);
    }
    // Only the second entry differs from the library's operations. The object is static because
    // the column layer is given a pointer to it that must outlive the call.
    static const COL_CONV_OPS* ops() {
        static const COL_CONV_OPS o = {CONV_SQLType,     to_sql, CONV_FromSQL, CONV_Init, CONV_FormatToSQL,
                                       CONV_FormatFromSQL};
        return &o;
    }
};

struct Installed {
    Installed() {
        GEN_Install();
        CONV_InstallColumnOps();
    }
};

// Ties the driver to the dictionary double and a scratch directory. Bases are built first, so the
// driver is installed before DsTestTables is constructed, and db is filled before the constructor
// body hands out its address. Tests add dictionary rows, write the data file, then build and open
// tables.
struct GenericDb : Installed, DsTestTables {
    RsetDoubleDb db = dictionary();

    explicit GenericDb(bool configure = true) : DsTestTables(2048, 64) {
        // These doubles are shared by the whole program, so each test starts by clearing what an
        // earlier one recorded or switched on, such as replace_storage or set_reclen.
        con_doubles() = ConDoubles{};
        exec_doubles() = ExecDoubles{};
        recfile_calls() = RecfileCalls{};
        // The double is reached through a pointer to the member, not a copy. Rows that a test adds
        // after GEN_Configure has run are therefore seen by later look-ups.
        rset_double_db() = &db;
        CON_SetStartupDir(con, dir.path().c_str());
        CON_SetDictPath(con, dir.Path("dict.kpr").c_str());
        // Runs last because the look-ups need the dictionary double and the connection's paths.
        // Passing false lets a test damage the dictionary first and configure afterwards.
        if (configure) GEN_Configure(con, 0, nullptr);
    }
    ~GenericDb() {
        // Disconnects while the double is still attached and only then clears the pointer, since
        // db is destroyed right after this body. The last call puts back the library's conversions
        // in case the test installed the counting ones.
        GEN_Disconnect(con, 0, nullptr);
        rset_double_db() = nullptr;
        CONV_InstallColumnOps();
    }

    // Dereferences the result of Find at once, so the name must be that of a table present in the
    // double.
    RsetDoubleTable& T(const char* name) { return *db.Find(name); }
    // The double takes numbers as text, and an expression left out becomes NULL. The counts are
    // stored as given and not derived from rows, which lets a test state a count that disagrees
    // with them.
    void AddTable(const std::string& name, const std::string& file, int nfield, int nindex, RsetValue expr = std::nullopt) {
        T("GEN$$_TABLE").rows.push_back({name, file, std::to_string(nfield), std::to_string(nindex), expr});
    }
    // With pathid 0 the path is used as it stands; another number refers to a directory row in
    // PXF_PATHNAMES.
    void AddFile(const std::string& name, const std::string& path, int reclen, const std::string& source = "RECFILE",
                 int pathid = 0) {
        T("GEN$$_FILE").rows.push_back({name, path, std::to_string(pathid), std::to_string(reclen), source});
    }
    void AddFields(const std::string& table, const std::vector<Fld>& fields) {
        // Sequence numbers start at 1 and follow the order of the vector, which must also be the
        // column order used in Build.
        int seq = 0;
        for (const Fld& f : fields)
            T("GEN$$_FIELD").rows.push_back({table, f.name, std::to_string(++seq), f.type, std::to_string(f.offset),
                                             std::to_string(f.length), std::to_string(f.ndec), std::nullopt,
                                             f.format ? RsetValue(f.format) : std::nullopt});
    }
    void AddIndex(const std::string& table, int indno, const std::string& type, const std::vector<std::string>& parts) {
        // A new Row holds 67 NULLs and only the given parts are filled in from position 3, so the
        // first part left NULL ends the key.
        Row r(67);
        r[0] = table;
        r[1] = std::to_string(indno);
        r[2] = type;
        for (size_t i = 0; i < parts.size(); ++i) r[3 + i] = parts[i];
        T("GEN$$_INDEX").rows.push_back(r);
    }
    // The customer table CUST over the file cust.dat in the scratch directory, unique on ID.
    void CustTable(const std::string& name = "CUST", RsetValue expr = std::nullopt, const std::string& file = "CUSTF") {
        // The counts written here must match the rows added below: seven fields from kCust and one
        // index.
        AddTable(name, file, int(kCust.size()), 1, expr);
        bool have = false;
        // Several tables may share one file, so its row is added only by the first call. A second
        // row with the same name would make the look-up by file name ambiguous.
        for (auto& r : T("GEN$$_FILE").rows) have = have || r[0] == file;
        if (!have) AddFile(file, dir.Path("cust.dat"), kCustLen);
        AddFields(name, kCust);
        AddIndex(name, 0, "U", {"ID"});
    }

    // A table as the compiler builds it from the catalog: columns in field order, the indexes as
    // the catalog lists them ({parts} by column number), and a query for its expressions.
    TAB* Build(const char* name, const std::vector<Fld>& fields, const std::vector<std::vector<int32_t>>& indexes = {},
               const std::vector<int>& inactive = {}) {
        // Builds the table object without initialising or opening it, so no dictionary row is
        // checked yet. Error tests depend on this to see the failure in OpenError.
        TAB* tab = TAB_New(stmt, name, int(fields.size()), int(indexes.size()));
        for (size_t i = 0; i < fields.size(); ++i) {
            // inactive lists column numbers counted from 1, hence i + 1. An inactive column stands
            // for one that the statement does not use.
            bool active = std::find(inactive.begin(), inactive.end(), int(i + 1)) == inactive.end();
            TAB_AddCol(tab, int32_t(i + 1), fields[i].sql_type, fields[i].precision, fields[i].scale, fields[i].name,
                       active ? 1 : 0, 1);
        }
        TAB_SetType(tab, DS_Lookup(con, "GENERIC"));
        for (size_t i = 0; i < indexes.size(); ++i) {
            TAB_AddIndex(tab, int(i), 1, int(indexes[i].size()), 0);
            // Index parts are also column numbers counted from 1, so {{2}} over kCust means one
            // index on ID.
            for (size_t j = 0; j < indexes[i].size(); ++j) TAB_SetIndPart(tab, int(i), int(j), indexes[i][j], 0);
        }
        // Comes after the columns and indexes have been added, since the buffers depend on them.
        TAB_AllocBuffers(tab);
        // The record selection is an expression over this table's columns, so the table needs a
        // query that holds it at position 0 and a stack to evaluate on.
        QRY* qry = QRY_New(stmt, 1, 0, 0);
        QRY_SetTable(qry, 0, tab);
        QRY_SetStack(qry, STK_New(stmt));
        TAB_SetQuery(tab, qry);
        return tab;
    }
    TAB* Open(const char* name, const std::vector<Fld>& fields, const std::vector<std::vector<int32_t>>& indexes = {},
              const std::vector<int>& inactive = {}) {
        TAB* tab = Build(name, fields, indexes, inactive);
        // A failure is recorded but the table is still returned. Tests that expect a failure use
        // Build with OpenError instead.
        EXPECT_EQ(TIO_Initialise(tab), 0);
        EXPECT_EQ(TIO_Open(tab), 0);
        return tab;
    }

    // The row buffer as "a|b|NULL|...".
    static std::string RowText(TAB* tab) {
        std::string out;
        for (int i = 0; i < TAB_NumCol(tab); ++i) {
            char buf[64] = {};
            // A negative length from COL_ToC marks a null column; otherwise the text is in buf,
            // which was zeroed beforehand.
            const int32_t n = COL_ToC(TAB_Column(tab, i), 1, buf, sizeof buf);
            out += (i ? "|" : "") + (n < 0 ? std::string("NULL") : std::string(buf));
        }
        return out;
    }
    static std::vector<std::string> Scan(TAB* tab) {
        std::vector<std::string> rows;
        TIO_Rewind(tab);
        // The comma expression clears the row before each read, so a value from the previous
        // record cannot show up in the next. The loop ends at TIO_EOF alone; another answer than
        // TIO_OK adds no row and reading goes on.
        for (int rc; (rc = (TAB_Zero(tab), TIO_Sequential(tab))) != TIO_EOF;)
            if (rc == TIO_OK) rows.push_back(RowText(tab));
        return rows;
    }
    static void Set(TAB* tab, int number, const char* text) {
        // Counts columns from 1, unlike TAB_Column in RowText, which counts from 0. The text is
        // converted to the column's own type, so numbers and dates are given as text too.
        COL* c = TAB_ColumnByNumber(tab, number);
        COL_FromC(c, 1, text, 0);
    }
    std::string FileBytes(const std::string& file = "cust.dat") { return ReadFile(dir.Path(file)); }
    void WriteRecords(const std::vector<std::string>& records, const std::string& file = "cust.dat") {
        std::string all;
        for (const std::string& r : records) all += r;
        WriteFile(dir.Path(file), all);
    }
    // The statement's first diagnostic text, without its prefix ("" when none).
    std::string Error() {
        const std::vector<std::string> e = StmtErrors();
        if (e.empty()) return "";
        // Drops everything up to the second colon, so a:b:text gives text. With fewer than two
        // colons the search yields npos, npos + 1 wraps to 0 and the whole message is kept.
        const size_t colon = e[0].find(':', e[0].find(':') + 1);
        return e[0].substr(colon + 1);
    }
    // Initialises and opens a table; the error that stopped it, or "" when it opened.
    std::string OpenError(TAB* tab) {
        // A fault can end in a trap or in a nonzero return. A trapped message comes back bare,
        // while a returned one is prefixed with the step that failed, which is why one case in the
        // error table expects the words initialise failed.
        try {
            if (TIO_Initialise(tab) != 0) return "initialise failed: " + Error();
            if (TIO_Open(tab) != 0) return "open failed: " + Error();
        } catch (const ErrorTrap&) {
            return Error();
        }
        return "";
    }
};

const std::vector<std::string> kThree = {
    cust('C', 1, "ANN", 5, 1234, -150, 2024, 1, 31),
    cust('C', 3, "CARL", -2, -99, 0, 1999, 12, 1),
    cust('C', 2, "BEA", 300, 0, 123456, 2000, 2, 29),
};

TEST(GenericRows, ScanConvertsEveryFormatAndKeyedStartFindsByKey) {
    GenericDb g;
    g.CustTable();
    g.WriteRecords(kThree);
    // {{2}} declares one index on column 2, ID, which matches the dictionary's index row for this
    // table.
    TAB* tab = g.Open("CUST", kCust, {{2}});
    EXPECT_EQ(GenericDb::Scan(tab), (std::vector<std::string>{"C|1|ANN|5|12.34|-1.5|2024-01-31",
                                                              "C|3|CARL|-2|-.99|0|1999-12-01",
                                                              "C|2|BEA|300|0|1234.56|2000-02-29"}));
    // WHERE ID >= 2 by the key: the records in key order from 2 on.
    TAB_Zero(tab);
    // A keyed start takes its key from the row buffer, so the row is cleared and ID is set before
    // TIO_Start.
    GenericDb::Set(tab, 2, "2");
    ASSERT_EQ(TIO_Start(tab, 0, INDEX_AT_OR_AFTER), 0);
    // In a text such as C|2|BEA the ID is the single character at position 2, which is what the
    // loop cuts out. This works only while the IDs have one digit.
    std::vector<std::string> ids;
    while (TIO_Next(tab) == TIO_OK) ids.push_back(GenericDb::RowText(tab).substr(2, 1));
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3"}));
    // One path in the list shows that the scan and the keyed start used the same opening of the
    // file.
    EXPECT_EQ(recfile_calls().paths, std::vector<std::string>{g.dir.Path("cust.dat")});
}

TEST(GenericRows, InsertUpdateAndDeleteWriteTheRecordBytes) {
    GenericDb g;
    g.CustTable();
    g.WriteRecords({kThree[0], kThree[1]});
    TAB* tab = g.Open("CUST", kCust, {{2}});

    TAB_NullInsert(tab);
    // Values in column order, one for each of the seven columns, so the inserted record depends on
    // no default.
    const char* values[] = {"C", "7", "DORA", "-12", "-3.5", "17.25", "2023-02-28"};
    for (int i = 0; i < 7; ++i) GenericDb::Set(tab, i + 1, values[i]);
    ASSERT_EQ(TIO_Insert(tab), 0);
    const std::string dora = cust('C', 7, "DORA", -12, -350, 1725, 2023, 2, 28);
    EXPECT_EQ(g.FileBytes(), kThree[0] + kThree[1] + dora);

    // UPDATE ... SET NAME = 'ZED' WHERE ID = 3: only that record's name bytes change.
    TIO_Rewind(tab);
    // Two reads from the start bring up the second record, CARL, which becomes the current record
    // for the update.
    TAB_Zero(tab);
    ASSERT_EQ(TIO_Sequential(tab), 0);
    TAB_Zero(tab);
    ASSERT_EQ(TIO_Sequential(tab), 0);
    // Clears the change marks that reading left behind, so NAME, set on the next line, is the only
    // column counted as changed.
    for (int i = 0; i < TAB_NumCol(tab); ++i) COL_SetHasNotChanged(TAB_Column(tab, i));
    GenericDb::Set(tab, 3, "ZED");
    ASSERT_EQ(TIO_Update(tab), 0);
    EXPECT_EQ(g.FileBytes(), kThree[0] + cust('C', 3, "ZED", -2, -99, 0, 1999, 12, 1) + dora);

    // DELETE WHERE ID = 1.
    TIO_Rewind(tab);
    // A single read makes ANN the current record, and that is the one the delete removes; the
    // records behind it move up.
    TAB_Zero(tab);
    ASSERT_EQ(TIO_Sequential(tab), 0);
    ASSERT_EQ(TIO_Delete(tab), 0);
    EXPECT_EQ(g.FileBytes(), cust('C', 3, "ZED", -2, -99, 0, 1999, 12, 1) + dora);
}

TEST(GenericRows, AColumnTheStatementNeitherReadNorSetKeepsItsFieldOnUpdate) {
    GenericDb g;
    g.CustTable();
    g.WriteRecords({kThree[0]});
    // Only ID and NAME are used by the statement (UPDATE CUST SET NAME = ... WHERE ID = 1).
    TAB* tab = g.Open("CUST", kCust, {{2}}, {1, 4, 5, 6, 7});
    // The table was opened with columns 1, 4, 5, 6 and 7 inactive, so only ID and NAME take part
    // in the read and the update.
    TAB_Zero(tab);
    ASSERT_EQ(TIO_Sequential(tab), 0);
    GenericDb::Set(tab, 3, "NEW");
    ASSERT_EQ(TIO_Update(tab), 0);
    // The fields of the inactive columns must keep the bytes of the record that was read, rather
    // than being written from columns that were not filled.
    EXPECT_EQ(g.FileBytes(), cust('C', 1, "NEW", 5, 1234, -150, 2024, 1, 31));
}

TEST(GenericRows, AValueTheFieldCannotHoldFailsTheWriteAndLeavesTheFile) {
    GenericDb g;
    g.CustTable();
    g.WriteRecords({kThree[0]});
    TAB* tab = g.Open("CUST", kCust, {{2}});
    TAB_Zero(tab);
    ASSERT_EQ(TIO_Sequential(tab), 0);
    GenericDb::Set(tab, 2, "1234567");   // seven digits into a six-digit field
    // The conversion fails before the lower driver is asked to write, so the file keeps its bytes
    // and the count of writes stays 0.
    EXPECT_TRUE(GenericDb::Traps([&] { TIO_Update(tab); }));
    EXPECT_EQ(g.Error(), "Value of column ID does not fit field ID of table CUST");
    EXPECT_EQ(g.FileBytes(), kThree[0]);
    EXPECT_EQ(recfile_calls().writes, 0);
}

TEST(GenericRows, ALowerDriverMayGiveTheRecordLength) {
    GenericDb g;
    g.CustTable();
    // Position 3 of the file row is reclen, and 0 there means that the dictionary does not give
    // it. The double then sets 38 through set_reclen.
    g.T("GEN$$_FILE").rows[0][3] = "0";
    recfile_calls().set_reclen = kCustLen;
    g.WriteRecords({kThree[0], kThree[1]});
    TAB* tab = g.Open("CUST", kCust, {{2}});
    // Two rows come back only if the 76 bytes are split at 38, the length that the lower driver
    // supplied.
    EXPECT_EQ(GenericDb::Scan(tab).size(), 2u);
}

TEST(GenericRows, ATableObjectNeverInitialisedFailsInsteadOfCrashing) {
    GenericDb g;
    g.CustTable();
    g.WriteRecords({kThree[0]});
    // Build without TIO_Initialise leaves the table without its GENERIC description, so the update
    // has to stop with an error before it looks for a record buffer.
    TAB* tab = g.Build("CUST", kCust, {{2}});
    EXPECT_TRUE(GenericDb::Traps([&] { TIO_Update(tab); }));
    EXPECT_EQ(g.Error(), "GENERIC table CUST is not initialised");
    EXPECT_EQ(g.FileBytes(), kThree[0]);
}

TEST(GenericRows, KeyUpdateSetsTheChangedFlagAndKeepsThePreviousKey) {
    GenericDb g;
    g.CustTable();
    g.WriteRecords({kThree[0]});
    TAB* tab = g.Open("CUST", kCust, {{2}});
    TAB_Zero(tab);
    ASSERT_EQ(TIO_Sequential(tab), 0);
    // Once the table is open its storage is the GTAB, which gives direct access to the index
    // state. Index 0 is the dictionary's index on ID.
    GIND* ind = GTAB_Index(static_cast<GTAB*>(TAB_Storage(tab)), 0);
    for (int i = 0; i < TAB_NumCol(tab); ++i) COL_SetHasNotChanged(TAB_Column(tab, i));
    GenericDb::Set(tab, 3, "OTHER");
    ASSERT_EQ(TIO_Update(tab), 0);
    EXPECT_EQ(GIND_HasChanged(ind), 0) << "a non-key column changed";
    // Changing a key field must set the flag and keep both keys: the old one, 000001, so that the
    // entry can be found, and the new one, 000042.
    GenericDb::Set(tab, 2, "42");
    ASSERT_EQ(TIO_Update(tab), 0);
    EXPECT_EQ(GIND_HasChanged(ind), 1);
    // The key is raw field bytes, six digits wide, so the length is given explicitly instead of
    // counting on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(GIND_WasKey(ind)), 6), "000001");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(GIND_Key(ind)), 6), "000042");
}

TEST(GenericRows, TwoRecordTypesInOneFileEachInExactlyOneTable) {
    GenericDb g;
    // Orders share the file: type O, an order number, the customer's ID and an amount.
    const std::vector<Fld> ord = {
        {"RTYPE", "CHAR", 0, 1, 0, SQL_CHAR_CODE, 1, 0},
        {"ONO", "uint_char", 1, 4, 0, SQL_INTEGER_CODE, 10, 0},
        {"CID", "uint_char", 5, 6, 0, SQL_INTEGER_CODE, 10, 0},
        {"TOTAL", "int_charTE", 11, 9, 2, SQL_NUMERIC_CODE, 9, 2},
    };
    g.CustTable("CUST", "RTYPE = 'C'");
    // Uses the file row that CustTable has just added, and has no index. The two selections
    // exclude each other, so a record belongs to one table at most.
    g.AddTable("ORD", "CUSTF", 4, 0, "RTYPE = 'O'");
    g.AddFields("ORD", ord);
    // The order is 1 + 4 + 6 + 9 = 20 bytes long and is padded with 18 blanks to the record length
    // of the shared file. The total of -4200 hundredths reads back as -42.
    const std::string order = "O" + fe::digits(9, 4) + fe::digits(3, 6) + fe::overpunch_trailing(-4200, 9);
    g.WriteRecords({kThree[0], order + std::string(kCustLen - order.size(), ' '), kThree[1]});
    // Both tables are open at the same time over one file, and each scan must skip the other
    // type's records.
    TAB* c = g.Open("CUST", kCust, {{2}});
    TAB* o = g.Open("ORD", ord);
    EXPECT_EQ(GenericDb::Scan(c), (std::vector<std::string>{"C|1|ANN|5|12.34|-1.5|2024-01-31",
                                                            "C|3|CARL|-2|-.99|0|1999-12-01"}));
    EXPECT_EQ(GenericDb::Scan(o), std::vector<std::string>{"O|9|3|-42"});
    // The catalog gets the same expression for the query's condition.
    char text[512] = {};
    // The name is given in lower case with trailing blanks and still finds ORD.
    EXPECT_EQ(GEN_TabExpr(g.stmt, "ord  ", text, sizeof text), 0);
    EXPECT_STREQ(text, "RTYPE = 'O'");
}

TEST(GenericRows, TableExpressionIsAbsentWhenNullEmptyOrUnderscore) {
    GenericDb g;
    g.AddTable("A", "", 0, 0, std::nullopt);
    g.AddTable("B", "", 0, 0, "_");
    g.AddTable("C", "", 0, 0, "");
    char text[64] = "unchanged";
    // The last name has no row at all and gets the same answer as the three tables without an
    // expression. The caller's buffer must stay untouched, so a caller has to look at the return
    // value before using the text.
    for (const char* name : {"A", "B", "C", "NONE"}) EXPECT_EQ(GEN_TabExpr(g.stmt, name, text, sizeof text), -1) << name;
    EXPECT_STREQ(text, "unchanged");
}

TEST(GenericRows, OnlyTheActiveSelectionAndKeyFieldsAreConverted) {
    GenericDb g;
    const char* const names[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10",
                                 "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20"};
    std::vector<Fld> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back({names[i], "CHAR", i * 2, 2, 0, SQL_CHAR_CODE, 2, 0});
    g.AddTable("WIDE", "WIDEF", 20, 1, "F1 = 'ab'");
    g.AddFile("WIDEF", g.dir.Path("wide.dat"), 40);
    g.AddFields("WIDE", twenty);
    g.AddIndex("WIDE", 0, "D", {"F5"});
    std::string rec;
    for (int i = 0; i < 20; ++i) rec += i == 0 ? "ab" : fe::digits(i, 2);
    g.WriteRecords({rec, rec, rec}, "wide.dat");
    // SELECT F10, F20 FROM WIDE: the selection reads F1, the index F5.
    std::vector<int> inactive;
    // Leaves columns 10 and 20 active. F1 and F5 are inactive as well, yet the driver needs them
    // for the selection and the key.
    for (int i = 1; i <= 20; ++i)
        if (i != 10 && i != 20) inactive.push_back(i);
    TAB* tab = g.Open("WIDE", twenty, {{5}}, inactive);
    // Installed after the table is open, so only conversions made during the scan are counted.
    COL_SetConvOps(Counted::ops());
    Counted::reads() = 0;
    ASSERT_EQ(GenericDb::Scan(tab).size(), 3u);
    // Each of the three records costs four conversions: F10, F20, F1 and F5.
    EXPECT_EQ(Counted::reads(), 3 * 4);
    TIO_Rewind(tab);
    TAB_Zero(tab);
    ASSERT_EQ(TIO_Sequential(tab), 0);
    // F1 holds its value although the statement does not use the column, because the selection is
    // evaluated on the column and had to convert the field first.
    EXPECT_EQ(GenericDb::RowText(tab).substr(0, 3), "ab|");
}

TEST(GenericRows, TheCurrentIndexIsFoundByItsFieldsNotByItsCatalogPosition) {
    GenericDb g;
    std::vector<Fld> f;
    const char* const names[] = {"K0", "K1", "K2", "K3", "K4", "K5", "K6", "K7", "K8", "K9", "K10"};
    for (int i = 0; i < 11; ++i) f.push_back({names[i], "uint_char", i * 2, 2, 0, SQL_INTEGER_CODE, 10, 0});
    g.AddTable("X", "XF", 11, 11);
    g.AddFile("XF", g.dir.Path("x.dat"), 22);
    g.AddFields("X", f);
    // The dictionary's index i has the single field K_i, so its number equals the field's
    // position.
    for (int i = 0; i < 11; ++i) g.AddIndex("X", i, "D", {names[i]});
    // Record n has K_i = (n * (i + 3)) % 10.
    std::vector<std::string> recs;
    for (int n = 0; n < 5; ++n) {
        std::string r;
        // The factor i + 3 gives the fields different orders over the records. For K10 it is 13,
        // so the records 0 to 4 hold 0, 3, 6, 9 and 2.
        for (int i = 0; i < 11; ++i) r += fe::digits((n * (i + 3)) % 10, 2);
        recs.push_back(r);
    }
    g.WriteRecords(recs, "x.dat");
    // The catalog lists X_IX0, X_IX1, X_IX10, X_IX2 ... X_IX9.
    const int by_name[] = {0, 1, 10, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<std::vector<int32_t>> inds;
    for (int i : by_name) inds.push_back({i + 1});
    TAB* tab = g.Open("X", f, inds);
    // Start on the catalog's index 2 (X_IX10, field K10) at the key 5.
    TAB_Zero(tab);
    GenericDb::Set(tab, 11, "5");
    // Catalog index 2 is on K10, while dictionary index 2 is on K2, whose values are 0, 5, 0, 5
    // and 0. Using the position alone would start on the wrong field and return other records.
    ASSERT_EQ(TIO_Start(tab, 2, INDEX_AT_OR_AFTER), 0);
    // K10 is the last column, so its value is the text after the last bar of the row.
    std::vector<int> k10;
    while (TIO_Next(tab) == TIO_OK) k10.push_back(std::atoi(GenericDb::RowText(tab).substr(GenericDb::RowText(tab).rfind('|') + 1).c_str()));
    EXPECT_EQ(k10, (std::vector<int>{6, 9}));   // K10 of the records: 0, 3, 6, 9, 2
}

TEST(GenericRows, APathIdEntryGivesTheDirectoryOfTheFile) {
    GenericDb g;
    // mkdir makes one level at a time, so the parents come first.
    mkdir(g.dir.Path("u").c_str(), 0700);
    mkdir(g.dir.Path("u/app").c_str(), 0700);
    mkdir(g.dir.Path("u/app/data").c_str(), 0700);
    g.AddTable("CUST", "CUSTF", int(kCust.size()), 0);
    // The path is relative and pathid is 3, so the directory from the PXF_PATHNAMES row with that
    // number is put in front of it, joined with a slash.
    g.AddFile("CUSTF", "data/cust.dat", kCustLen, "RECFILE", 3);
    g.AddFields("CUST", kCust);
    g.T("PXF_PATHNAMES").rows.push_back({g.dir.Path("u/app"), "3"});
    g.WriteRecords({kThree[0]}, "u/app/data/cust.dat");
    TAB* tab = g.Open("CUST", kCust);
    EXPECT_EQ(GenericDb::Scan(tab).size(), 1u);
    EXPECT_EQ(recfile_calls().paths, std::vector<std::string>{g.dir.Path("u/app") + "/data/cust.dat"});
}

// ---- errors ----------------------------------------------------------------------------------

struct ErrorCase {
    // The label is printed when an expectation fails, since all the cases run in one loop.
    const char* what;
    std::function<void(GenericDb&)> setup;   // changes the customer table's rows
    std::string expected;                    // "$D" stands for the scratch directory
    std::string table = "CUST";              // the table built
};

TEST(GenericErrors, EveryDescriptionFaultFailsTheStatementWithItsMessage) {
    // Returns the row by reference, so that a setup can assign to one of its cells; without the
    // explicit return type the lambda would return a copy and the change would be lost. An unknown
    // name falls back to the first row.
    auto field = [](GenericDb& g, const char* name) -> Row& {
        for (Row& r : g.T("GEN$$_FIELD").rows)
            if (r[1] == name) return r;
        return g.T("GEN$$_FIELD").rows[0];
    };
    auto file = [](GenericDb& g) -> Row& { return g.T("GEN$$_FILE").rows[0]; };
    // Each setup damages one thing in a description that otherwise works. Cells are addressed by
    // position: in a field row 3 is type, 4 offset and 5 length; in a file row 1 is the path, 2
    // pathid, 3 reclen and 4 the data source; in a table row 1 is the file, 2 nfield and 3 nindex.
    const std::vector<ErrorCase> cases = {
        {"no table row", [](GenericDb& g) { g.T("GEN$$_TABLE").rows.clear(); }, "Table CUST not found in 'GEN$$_TABLE'"},
        {"no file row", [](GenericDb& g) { g.T("GEN$$_FILE").rows.clear(); }, "File CUSTF not found in 'GEN$$_FILE'"},
        {"unknown data source", [&](GenericDb& g) { file(g)[4] = "NOSUCH"; }, "Datasource NOSUCH is invalid"},
        {"fewer field rows", [](GenericDb& g) { g.T("GEN$$_FIELD").rows.pop_back(); },
         "Insufficient rows in 'GEN$$_FIELD' for table CUST"},
        {"unknown field type", [&](GenericDb& g) { field(g, "QTY")[3] = "NOPE"; }, "Invalid data type NOPE in table CUST"},
        {"index field not a field", [](GenericDb& g) { g.T("GEN$$_INDEX").rows[0][3] = "NOFIELD"; },
         "Index field NOFIELD not found in table CUST"},
        {"fewer index rows", [](GenericDb& g) { g.T("GEN$$_INDEX").rows.clear(); },
         "insufficient rows in 'GEN$$_INDEX' for table CUST"},
        {"no path entry", [&](GenericDb& g) { file(g)[2] = "4"; }, "pathid 4 not found in PXFPATHNAMES"},
        {"table rows unreadable", [](GenericDb& g) { g.db.failing.insert("GEN$$_TABLE"); }, "Error in accessing 'GEN$$_TABLE'"},
        {"file rows unreadable", [](GenericDb& g) { g.db.failing.insert("GEN$$_FILE"); }, "Error accessing 'GEN$$_FILE' table"},
        {"field rows unreadable", [](GenericDb& g) { g.db.failing.insert("GEN$$_FIELD"); }, "Error in accessing 'GEN$$_FIELD'"},
        {"index rows unreadable", [](GenericDb& g) { g.db.failing.insert("GEN$$_INDEX"); }, "Error accessing 'GEN$$_INDEX' table"},
        {"path entries unreadable", [&](GenericDb& g) { file(g)[2] = "3"; g.db.failing.insert("PXF_PATHNAMES"); },
         "Error accessing table PXFPATHNAMES"},
        // Names, paths and lower drivers.
        {"a '..' component", [&](GenericDb& g) { file(g)[1] = g.dir.Path("sub/../cust.dat"); },
         "File $D/sub/../cust.dat is outside the GENERIC directories"},
        {"a symbolic link out", [&](GenericDb& g) {
             // The link's target holds a proper customer record, so its location is the only
             // reason left to refuse it.
             WriteFile("/tmp/generic_test_outside.dat", kThree[0]);
             symlink("/tmp/generic_test_outside.dat", g.dir.Path("link.dat").c_str());
             file(g)[1] = g.dir.Path("link.dat");
         }, "File $D/link.dat is outside the GENERIC directories"},
        {"a directory linked out", [&](GenericDb& g) {
             // Here the directory is the link and new.dat is not created by the test, so the check
             // has to resolve the directory part even when the file cannot be resolved.
             symlink("/tmp", g.dir.Path("tmpdir").c_str());
             file(g)[1] = g.dir.Path("tmpdir/new.dat");
         }, "File $D/tmpdir/new.dat is outside the GENERIC directories"},
        {"a file outside the directories", [&](GenericDb& g) { file(g)[1] = "/etc/passwd"; },
         "File /etc/passwd is outside the GENERIC directories"},
        {"a table name of 32 characters", [](GenericDb& g) { g.T("GEN$$_TABLE").rows[0][0] = std::string(32, 'C'); },
         "Name " + std::string(32, 'C') + " is longer than 31 characters", std::string(32, 'C')},
        {"a field past the record end", [&](GenericDb& g) { field(g, "DT")[4] = "31"; },
         "Field DT of table CUST lies outside its record"},
        {"a negative offset", [&](GenericDb& g) { field(g, "ID")[4] = "-1"; }, "Field ID of table CUST lies outside its record"},
        {"a field of no length", [&](GenericDb& g) { field(g, "ID")[5] = "0"; }, "Field ID of table CUST lies outside its record"},
        {"a field wider than its column", [&](GenericDb& g) {
             // NAME grows to 11 bytes for a CHAR(10) column. QTY moves to offset 18 with length 1,
             // so the fields still do not overlap and the width of NAME is the only fault.
             field(g, "NAME")[5] = "11";
             field(g, "QTY")[4] = "18";
             field(g, "QTY")[5] = "1";
         }, "Field NAME of table CUST does not fit column NAME"},
        {"an index file outside the directories", [](GenericDb& g) {
             RsetDoubleTable& t = g.T("GEN$$_INDEX");
             // Adds a filename column at the end of the index table, with its type and a value in
             // the existing row, so that the index names a file of its own.
             t.columns.push_back("filename");
             t.types.push_back(1);
             t.rows[0].push_back("IDXF");
             g.AddFile("IDXF", "/etc/passwd", 10);
             GEN_Disconnect(g.con, 0, nullptr);   // the look-ups learn the site's column anew
             GEN_Configure(g.con, 0, nullptr);
         }, "File /etc/passwd is outside the GENERIC directories"},
        {"nfield against the columns", [](GenericDb& g) { g.T("GEN$$_TABLE").rows[0][2] = "6"; },
         "Table CUST has 7 columns but 6 fields in 'GEN$$_TABLE'"},
        {"a negative nindex", [](GenericDb& g) { g.T("GEN$$_TABLE").rows[0][3] = "-1"; },
         "Invalid field or index count of table CUST in 'GEN$$_TABLE'"},
        {"a length the conversion refuses", [&](GenericDb& g) { field(g, "QTY")[5] = "9"; },
         "Invalid field type definition for field QTY table CUST"},
        {"GENERIC as its own lower driver", [&](GenericDb& g) { file(g)[4] = "GENERIC"; },
         "Datasource GENERIC cannot serve GENERIC tables (capability 1)"},
        {"a lower driver without keyed starts", [&](GenericDb& g) { file(g)[4] = "NOSTART"; },
         "Datasource NOSTART cannot serve GENERIC tables (capability 7)"},
        {"a lower driver that replaces the storage", [](GenericDb&) { recfile_calls().replace_storage = true; },
         "Datasource RECFILE replaced the GENERIC description of table CUST"},
        {"no record length", [&](GenericDb& g) { file(g)[3] = "0"; }, "File CUSTF has no record length"},
        {"a record length set too short", [&](GenericDb& g) { file(g)[3] = "0"; recfile_calls().set_reclen = 30; },
         "initialise failed: Record length 30 of file CUSTF does not hold the fields of table CUST"},
        {"no table file", [](GenericDb& g) { g.T("GEN$$_TABLE").rows[0][1] = std::nullopt; },
         "GENERIC table CUST has no file"},
    };
    for (const ErrorCase& c : cases) {
        // Every case gets a new fixture, so neither damaged rows nor switches set in the lower
        // driver's double carry over to the next.
        GenericDb g;
        g.CustTable();
        g.WriteRecords(kThree);
        c.setup(g);
        TAB* tab = g.Build(c.table.c_str(), kCust, {{2}});
        std::string expected = c.expected;
        // The scratch directory is known only at run time, so its path is filled into the expected
        // message here.
        if (size_t at = expected.find("$D"); at != std::string::npos) expected.replace(at, 2, g.dir.path());
        EXPECT_EQ(g.OpenError(tab), expected) << c.what;
        // Nothing was written by a failed description.
        EXPECT_EQ(g.FileBytes(), kThree[0] + kThree[1] + kThree[2]) << c.what;
    }
    // This file lies outside the scratch directories, so the test removes it itself. The
    // expectations above do not end the test on a failure, so the line is still reached.
    unlink("/tmp/generic_test_outside.dat");
}

TEST(GenericErrors, GenericDirsListsTheDirectoriesAndStarTurnsTheCheckOff) {
    struct DirCase {
        std::string setting;       // GenericDirs in the server INI ("" none)
        std::string path;          // the file row's path ($D the scratch directory, $O the other one)
        bool opens;
    };
    // A second directory outside the fixture's own one. It holds a proper record, so a refused
    // case cannot be put down to a missing file.
    ScratchDir other;
    WriteFile(other.Path("cust.dat"), kThree[0]);
    // With no setting the other directory is refused, and a star admits it. A list replaces the
    // default: with $O alone the fixture's own directory is refused. Entries are separated by
    // semicolons, a relative entry admits nothing here, and a trailing slash does no harm.
    const std::vector<DirCase> cases = {
        {"", "$O/cust.dat", false},
        {"*", "$O/cust.dat", true},
        {"$O", "$O/cust.dat", true},
        {"$O", "$D/cust.dat", false},
        {"/nowhere;$O", "$O/cust.dat", true},
        {"relative", "$O/cust.dat", false},
        {"$O/", "$O//cust.dat", true},
    };
    for (const DirCase& c : cases) {
        GenericDb g;
        auto fill = [&](std::string s) {
            // Replaces every occurrence of each mark. The inner loop ends only because the
            // directory paths do not contain the marks themselves.
            for (auto [k, v] : {std::pair<std::string, std::string>{"$D", g.dir.path()}, {"$O", other.path()}})
                for (size_t at; (at = s.find(k)) != std::string::npos;) s.replace(at, 2, v);
            return s;
        };
        // The fixture has already run GEN_Configure at this point, so the cases count on the
        // setting being read later than that.
        if (!c.setting.empty()) WriteFile(g.dir.Path("orvexsd.ini"), "[Configuration Settings]\nGenericDirs=" + fill(c.setting) + "\n");
        g.CustTable();
        g.T("GEN$$_FILE").rows[0][1] = fill(c.path);
        g.WriteRecords({kThree[0]});
        TAB* tab = g.Build("CUST", kCust, {{2}});
        const std::string error = g.OpenError(tab);
        EXPECT_EQ(error.empty(), c.opens) << c.setting << " " << c.path << ": " << error;
    }
}

TEST(GenericErrors, AClientsDirectiveCannotWidenTheDirectories) {
    ScratchDir other;
    WriteFile(other.Path("cust.dat"), kThree[0]);
    GenericDb g;
    // Puts the widest setting into the text a client can send. The expected refusal shows that the
    // check does not take its directories from there.
    CON_SetUserMsg(g.con, "GenericDirs=*");
    g.CustTable();
    g.T("GEN$$_FILE").rows[0][1] = other.Path("cust.dat");
    EXPECT_EQ(g.OpenError(g.Build("CUST", kCust, {{2}})), "File " + other.Path("cust.dat") + " is outside the GENERIC directories");
}

TEST(GenericErrors, AConnectionWithoutTheDictionaryTablesConnectsAndItsGenericTablesFail) {
    GenericDb g(false);
    // Entry 2 is GEN$$_FIELD in the order that dictionary() builds. It goes before GEN_Configure,
    // so preparing the look-ups fails part of the way through.
    g.db.tables.erase(g.db.tables.begin() + 2);   // no GEN$$_FIELD
    auto statements = [&] {
        // Walks the connection's statement list, so a look-up that was prepared and not released
        // would show up as a higher count.
        int n = 0;
        for (STMT* s = g.con->Stmts; s != nullptr; s = s->next) ++n;
        return n;
    };
    const int before = statements();
    // The missing table does not fail the connection: the call answers 0 and no state is kept for
    // the driver. The error appears later, when a GENERIC table is opened.
    EXPECT_EQ(GEN_Configure(g.con, 0, nullptr), 0);
    EXPECT_EQ(statements(), before) << "the look-ups prepared before the failing one stay behind";
    EXPECT_EQ(CON_QualifiedStorage(g.con, GEN_Driver()), nullptr);
    TAB* tab = g.Build("CUST", kCust);
    EXPECT_EQ(g.OpenError(tab), "GENERIC dictionary tables not available");
    char text[32];
    EXPECT_EQ(GEN_TabExpr(g.stmt, "CUST", text, sizeof text), -1);
}

TEST(GenericDescriptor, FifteenCapabilitiesAndTheAttributesOfEveryRow) {
    GenericDb g;
    EXPECT_EQ(GEN_Driver()->count, 15);
    EXPECT_EQ(GEN_Driver()->type, DSD_TYPE_GENERIC);
    EXPECT_EQ(DS_Driver(g.con, DS_Lookup(g.con, "GENERIC")), GEN_Driver());
    // Fifteen codes, the same number as the descriptor's count, and each must lead to a function.
    for (int32_t code : {56, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 57, 58, 61, 59})
        EXPECT_NE(DS_Function(g.con, DS_Lookup(g.con, "GENERIC"), code), nullptr) << code;
    g.CustTable();
    GTAB* t = GEN_MakeTable(g.stmt, "cust ", nullptr);
    int32_t v = -1;
    // Attribute names are matched without regard to case or trailing blanks. The call answers 1
    // when it has set the integer and 0 when the column has none.
    EXPECT_EQ(GTAB_IntAttribute(t, "NFIELD  ", &v), 1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(GTAB_IntAttribute(t, "tabname", &v), 0) << "a text column has no integer value";
    // An integer column and an unknown name both give an empty text, so the text call alone cannot
    // tell them apart.
    EXPECT_STREQ(GTAB_TextAttribute(t, "nfield"), "");
    EXPECT_STREQ(GTAB_TextAttribute(t, "missing"), "");
    EXPECT_STREQ(GFIL_TextAttribute(GTAB_File(t), "DataSource"), "RECFILE");
    EXPECT_EQ(GFIL_IntAttribute(GTAB_File(t), "reclen", &v), 1);
    EXPECT_EQ(v, kCustLen);
    // Fields are counted from 0 here, so 6 is DT, the only field of the layout with a date format.
    EXPECT_STREQ(GFLD_TextAttribute(GTAB_Field(t, 6), "dateformat"), "CCYYMMDD");
    EXPECT_EQ(GFLD_IntAttribute(GTAB_Field(t, 6), "expr", &v), 0);
    EXPECT_EQ(GIND_Unique(GTAB_Index(t, 0)), 1);
    EXPECT_EQ(GIND_Keylen(GTAB_Index(t, 0)), 6);
    // A field's buffer points into the record buffer at the field's offset, 7 for NAME, so it has
    // no storage of its own.
    EXPECT_EQ(GFLD_Buffer(GTAB_Field(t, 2)), GFIL_Buffer(GTAB_File(t)) + 7);
    // A lower driver that sets a record length gets a new buffer; the fields follow it.
    EXPECT_EQ(GFIL_SetReclen(GTAB_File(t), 40), 0);
    EXPECT_EQ(GFLD_Buffer(GTAB_Field(t, 2)), GFIL_Buffer(GTAB_File(t)) + 7);
    // DT ends at byte 38, so 37 is refused and the earlier length of 40 stays in force.
    EXPECT_EQ(GFIL_SetReclen(GTAB_File(t), 37), -1);
    EXPECT_EQ(GFIL_Recsize(GTAB_File(t)), 40);
}

TEST(GenericDescriptor, ANewDictionaryGetsTheFourTablesAndTheirIndexes) {
    GenericDb g;
    EXPECT_EQ(GEN_CreateDictionary(g.con, 0, nullptr), 0);
    std::vector<std::string> made;
    // Keeps the creations that concern these tables and cuts each one before its column list, so
    // the comparison covers names and order but no column definitions.
    for (const std::string& e : exec_doubles().executed)
        if (e.find("GEN$$_") != std::string::npos && e.rfind("create", 0) == 0) made.push_back(e.substr(0, e.find(" (")));
    EXPECT_EQ(made, (std::vector<std::string>{
                        "create table 'GEN$$_TABLE'", "create unique index 'GEN$$_TABIX' on 'GEN$$_TABLE'",
                        "create table 'GEN$$_FILE'", "create unique index 'GEN$$_FILIX' on 'GEN$$_FILE'",
                        "create table 'GEN$$_FIELD'", "create unique index 'GEN$$_FLDIX' on 'GEN$$_FIELD'",
                        "create unique index 'GEN$$_FLDIX2' on 'GEN$$_FIELD'", "create table 'GEN$$_INDEX'",
                        "create unique index 'GEN$$_INDIX' on 'GEN$$_INDEX'"}));
}

TEST(GenericDescriptor, IndexPartsEndAtTheFirstEmptyColumn) {
    GenericDb g;
    g.CustTable();
    // Positions 4, 5 and 6 are fld2, fld3 and fld4. The empty fld3 ends the key, so QTY behind it
    // must not count.
    g.T("GEN$$_INDEX").rows[0][4] = "NAME";
    g.T("GEN$$_INDEX").rows[0][5] = "";
    g.T("GEN$$_INDEX").rows[0][6] = "QTY";
    GTAB* t = GEN_MakeTable(g.stmt, "CUST", nullptr);
    EXPECT_EQ(GIND_NumPart(GTAB_Index(t, 0)), 2);
    // ID with 6 bytes and NAME with 10 make 16.
    EXPECT_EQ(GIND_Keylen(GTAB_Index(t, 0)), 16);
}

// ---- UpdateDictionary ------------------------------------------------------------------------

std::vector<std::string> ddl() {
    // Collects only the statements that begin with create or drop, in the order they were
    // executed, and leaves out the others that an update runs.
    std::vector<std::string> out;
    for (const std::string& e : exec_doubles().executed)
        if (e.rfind("create", 0) == 0 || e.rfind("drop", 0) == 0) out.push_back(e);
    return out;
}

TEST(GenericUpdateDictionary, DefinesTheTableAndItsIndexesByTheTypeClauses) {
    GenericDb g;
    g.CustTable();
    // The type letter is given in lower case and still makes an index that is not unique, while U
    // on the first index makes a unique one. nindex is raised to 2 below so that both rows are
    // read.
    g.AddIndex("CUST", 1, "d", {"NAME", "QTY"});
    g.T("GEN$$_TABLE").rows[0][3] = "2";
    char reply[256] = "x";
    int16_t len = -1;
    int32_t cut = -1;
    EXPECT_EQ(GEN_UpdateDictionary(g.con, "cust", reply, sizeof reply, &len, &cut), 0) << reply;
    // The column types come from the dictionary's field types alone. A bcd field of 4 bytes holds
    // 2 * 4 - 1 = 7 digits and a sign, which gives numeric(7,2).
    EXPECT_EQ(ddl(), (std::vector<std::string>{
                         "create table definition CUST(RTYPE char(1),ID integer,NAME char(10),QTY integer,"
                         "AMT numeric(7,2),BAL numeric(7,2),DT date)",
                         "create unique index definition CUST_ix0 on CUST(ID)",
                         "create index definition CUST_ix1 on CUST(NAME,QTY)"}));
}

TEST(GenericUpdateDictionary, EveryTableIsTriedAndOneFailureAnswersMinusOne) {
    GenericDb g;
    g.CustTable("CUST");
    g.CustTable("BAD");
    // back() is BAD's DT row only because BAD was added last; the line has to stand before LAST is
    // added.
    g.T("GEN$$_FIELD").rows.back()[1] = "DT-X";   // BAD's last field is no SQL name
    g.CustTable("LAST");
    char reply[256] = {};
    int16_t len = 0;
    int32_t cut = 0;
    // An empty name means every table in the dictionary. BAD fails, yet LAST after it is still
    // defined, and the reply keeps BAD's message.
    EXPECT_EQ(GEN_UpdateDictionary(g.con, "", reply, sizeof reply, &len, &cut), -1);
    EXPECT_STREQ(reply, "Field name DT-X of table BAD is not an SQL name");
    const std::vector<std::string> made = ddl();
    // CUST and LAST give a table and an index each. BAD gives no statement, so its names are
    // checked before its first one is executed.
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[0].substr(0, 29), "create table definition CUST(");
    EXPECT_EQ(made[2].substr(0, 29), "create table definition LAST(");
    // A reply buffer too small for the message gets its start and says it was cut.
    char small[10] = {};
    // Of the 10 bytes one is needed for the terminator, so 9 characters of the message fit, len is
    // 9 and cut is set to 1.
    EXPECT_EQ(GEN_UpdateDictionary(g.con, "BAD", small, sizeof small, &len, &cut), -1);
    EXPECT_STREQ(small, "Field nam");
    EXPECT_EQ(len, 9);
    EXPECT_EQ(cut, 1);
    EXPECT_EQ(GEN_DoUpdateDictionary(g.con, "CUST", reply, sizeof reply, &len, &cut), 0);
    EXPECT_EQ(cut, 0);
}

// A site's conversion announcing an SQL type that no type clause names (7, REAL).
int32_t real_type(int32_t, int32_t, int32_t* precision) {
    // The precision is optional for the caller, so a null pointer is allowed here.
    if (precision != nullptr) *precision = 7;
    return 7;
}
// The two conversions have nothing to do, because the table is refused while its type clause is
// being formed.
int real_to(const void*, int32_t, int32_t, void*) { return 0; }
int real_from(const void*, int32_t, int32_t, void*) { return 0; }
const CONV_INST kRealInst[] = {{"REALISH", real_type, real_to, real_from, nullptr, 0}};
// The count must match the number of entries in kRealInst.
const CONV_GROUP kRealGroup = {1, kRealInst};

TEST(GenericUpdateDictionary, RefusedNamesAndOtherDriversTablesChangeNothing) {
    struct Case {
        const char* what;
        std::string name;
        std::function<void(GenericDb&)> setup;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"a name of 32 characters", std::string(32, 'A'), [](GenericDb&) {},
         "Name " + std::string(32, 'A') + " is longer than 31 characters"},
        {"a table name that is no SQL word", "A-B", [](GenericDb&) {}, "Table name A-B is not an SQL name"},
        {"a table name with a blank inside", "A B", [](GenericDb&) {}, "Table name A B is not an SQL name"},
        {"a same-named table of another driver", "KPRCOLUMNS",
         [](GenericDb& g) {
             // The name has a full GENERIC description and also a row in the catalog's table list
             // as an ordinary table. The second must win, or the update would replace a table that
             // belongs to another driver.
             g.CustTable("KPRCOLUMNS");
             g.db.tables.push_back({"KPRTABLES", {"tabname", "tabid"}, {{"KPRCOLUMNS", "2"}}, {}, {1, kInt}});
         },
         "Table KPRCOLUMNS exists and is not a GENERIC table"},
        {"a description error", "NOPE", [](GenericDb&) {}, "Table NOPE not found in 'GEN$$_TABLE'"},
        {"a type no clause names", "ODD",
         [](GenericDb& g) {
             // The conversion is added to this fixture's connection, so it has to be registered
             // before the field that uses it is looked up.
             ASSERT_EQ(CONV_Add(g.con, &kRealGroup), 0);
             g.AddTable("ODD", "", 1, 0);
             g.AddFields("ODD", {{"F", "REALISH", 0, 4, 0, 0, 0, 0}});
         },
         "Invalid field type definition2 for field F table ODD"},
    };
    for (const Case& c : cases) {
        GenericDb g;
        c.setup(g);
        char reply[256] = {};
        int16_t len = 0;
        int32_t cut = 0;
        EXPECT_EQ(GEN_UpdateDictionary(g.con, c.name.c_str(), reply, sizeof reply, &len, &cut), -1) << c.what;
        EXPECT_EQ(std::string(reply), c.reply) << c.what;
        // An empty list means that the refusal came before the first drop or create, so an
        // existing definition is left as it was.
        EXPECT_EQ(ddl(), std::vector<std::string>{}) << c.what;
    }
}

}  // namespace
