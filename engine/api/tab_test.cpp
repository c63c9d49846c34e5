// Table, column and index objects: the row-buffer layout of every SQL type, work-table null
// bitmaps, 64-part indexes, column lookup by number, the KPRLOG driver rule, row templates,
// transform and assign expressions run by the interpreter on the row buffer, user row filters,
// locks, TAB_Error and the column description table.
#include "engine/api/tab.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/exec/conv.h"
#include "engine/exec/date.h"
#include "head/trap.h"
#include "engine/datasource/tt.h"
#include "tests/support/child.h"
#include "tests/support/fake_drivers.h"

namespace {

// The driver a layout case's table gets.
enum DriverKind { kPlain, kTemp, kTransient };

// Gives each test a new environment, connection and statement, plus fake drivers registered on
// that connection. Tables come from the statement's main pool, so the tests never free one; they
// last until TearDown destroys the statement.
class Table : public ::testing::Test {
protected:
    // The order is fixed by what each object is built on: the connection needs the environment,
    // and the drivers and the statement need the connection.
    void SetUp() override {
        env = ENV_New();
        con = CON_New(env);
        drivers = std::make_unique<FakeDrivers>(con);
        con->MaxStackSize = 32;
        con->MaxStackData = 32;
        con->ConversionCheck = 1;
        con->LeadingZero = 1;
        stmt = STMT_New(con);
    }
    // The drivers go while the connection they were built on still exists. The loop then destroys
    // whatever statement heads the connection's list, so it ends because STMT_Destroy takes the
    // statement off that list.
    void TearDown() override {
        drivers.reset();
        while (con->Stmts != nullptr) STMT_Destroy(con->Stmts);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    // Runs the work and turns a raised error into "state:number:text", for example
    // "S1000:604:Error preparing (x)". Work that ends normally gives "no trap", and a trap without
    // a posted error gives "(none)". Exceptions of other types pass through to the test framework.
    std::string trapped(std::function<void()> work) {
        try {
            work();
        } catch (const ErrorTrap& t) {
            // The trap has to carry this fixture's statement, because the error text is fetched
            // from that statement next.
            EXPECT_EQ(t.object, stmt);
            ERR* e = STMT_GetError(stmt);
            if (e == nullptr) return "(none)";
            // The message starts with a fixed prefix, which is skipped by its length so that
            // expected texts need not repeat it. The string is built before the next STMT_GetError
            // call, while this error is the current one.
            std::string out = std::string(ERR_State(e)) + ":" + std::to_string(ERR_ErrNo(e)) + ":" +
                              (ERR_ErrMsg(e) + std::strlen(kErrPrefix));
            // Each STMT_GetError call moves on to the next error. Draining the rest keeps a later
            // trapped() call in the same test from reading an error left by this one.
            while (STMT_GetError(stmt) != nullptr) {}
            return out;
        }
        return "no trap";
    }
    // A table in a one-table query, so byte code can address it as slot 0.
    TAB* table_in_query(const char* name, int ncols) {
        // The table starts with ncols unused descriptors and no indexes. The caller adds the
        // columns and allocates the row buffer afterwards, which works because the query holds the
        // table by pointer.
        TAB* t = TAB_New(stmt, name, ncols, 0);
        qry = QRY_New(stmt, 1, 0, 0);
        QRY_SetTable(qry, 0, t);
        return t;
    }
    ENV* env = nullptr;
    CON* con = nullptr;
    STMT* stmt = nullptr;
    QRY* qry = nullptr;
    std::unique_ptr<FakeDrivers> drivers;
};

// ---- row-buffer layout -------------------------------------------------------------------------

struct LayoutColumn {
    // The first two values describe the column to build, the other three what TAB_AllocBuffers
    // must make of it.
    int32_t sql_type, precision;
    int32_t ctype, offset, length;   // expected
};
// row_len is the final length: the columns rounded up to 8 and, for the two work-table drivers,
// the bitmap added and the sum rounded again.
struct LayoutCase {
    const char* what;
    DriverKind driver;
    std::vector<LayoutColumn> columns;
    int32_t row_len;
};

// The expected numbers follow from the running offset. CHAR(5) takes bytes 0 to 5, the INTEGER
// moves from 6 up to 8 and ends at 12, and the row becomes 16. NUMERIC(60) gives 61/2+3 = 33 with
// integer division, and precision 59 gives 60/2+3 = 33 as well. Eight integers end at 32, one
// bitmap byte makes 33, and the work-table row becomes 40.
const std::vector<LayoutCase>& layout_cases() {
    static const std::vector<LayoutCase> cases = {
        {"CHAR(5) then INTEGER", kPlain, {{1, 5, 1, 0, 6}, {4, 0, 4, 8, 4}}, 16},
        {"VARCHAR, SMALLINT aligned to 4", kPlain, {{12, 2, 1, 0, 3}, {5, 0, 4, 4, 4}}, 8},
        {"NUMERIC(10,2) takes the minimum 30", kPlain, {{2, 10, 100, 0, 30}}, 32},
        {"NUMERIC(60)", kPlain, {{2, 60, 100, 0, 33}}, 40},
        {"DECIMAL(59) rounds the digit pairs down", kPlain, {{3, 59, 100, 0, 33}}, 40},
        {"doubles align to 8", kPlain, {{1, 0, 1, 0, 1}, {6, 0, 8, 8, 8}, {7, 0, 8, 16, 8}, {8, 0, 8, 24, 8}}, 32},
        {"date and time align to 4", kPlain, {{1, 1, 1, 0, 2}, {9, 0, 9, 4, 6}, {10, 0, 10, 12, 6}, {11, 0, 11, 20, 16}}, 40},
        {"ODBC 3 date types", kPlain, {{91, 0, 9, 0, 6}, {92, 0, 10, 8, 6}, {93, 0, 11, 16, 16}}, 32},
        {"long text and long binary", kPlain, {{-1, 10, -1, 0, 11}, {-4, 10, -4, 11, 18}}, 32},
        {"binary types keep a 7-digit length", kPlain, {{-2, 4, -4, 0, 12}, {-3, 0, -4, 12, 8}}, 24},
        {"tiny and bit are 32-bit integers", kPlain, {{-6, 0, 4, 0, 4}, {1, 0, 1, 4, 1}, {-7, 0, 4, 8, 4}}, 16},
        {"BIGINT as text, GUID", kPlain, {{-5, 19, 1, 0, 21}, {-11, 36, -11, 21, 37}}, 64},
        {"wide texts as text", kPlain, {{-8, 3, 1, 0, 4}, {-9, 3, 1, 4, 4}, {-10, 3, -1, 8, 4}}, 16},
        {"an unknown type and a negative precision", kPlain, {{77, 9, 1, 0, 10}, {1, -4, 1, 10, 1}}, 16},
        {"work table of 8 columns: 1 bitmap byte", kTemp,
         {{4, 0, 4, 0, 4}, {4, 0, 4, 4, 4}, {4, 0, 4, 8, 4}, {4, 0, 4, 12, 4},
          {4, 0, 4, 16, 4}, {4, 0, 4, 20, 4}, {4, 0, 4, 24, 4}, {4, 0, 4, 28, 4}}, 40},
        {"transient table of 9 columns: 2 bitmap bytes", kTransient,
         {{1, 0, 1, 0, 1}, {1, 0, 1, 1, 1}, {1, 0, 1, 2, 1}, {1, 0, 1, 3, 1}, {1, 0, 1, 4, 1},
          {1, 0, 1, 5, 1}, {1, 0, 1, 6, 1}, {1, 0, 1, 7, 1}, {1, 0, 1, 8, 1}}, 24},
        {"work table whose columns fill 8 bytes exactly", kTemp, {{8, 0, 8, 0, 8}}, 16},
        {"ordinary table keeps no bitmap", kPlain, {{8, 0, 8, 0, 8}}, 8},
    };
    return cases;
}

// Builds one table per case and compares both the descriptors and the row. Each message carries
// the case's text, since many tables pass through the same checks.
TEST_F(Table, RowBufferLayoutFollowsTheTypeTable) {
    for (const LayoutCase& c : layout_cases()) {
        // The descriptor count is exactly the number of columns, because TAB_AddCol fails once the
        // descriptors are used up.
        TAB* t = TAB_New(stmt, "T", static_cast<int>(c.columns.size()), 0);
        // The driver must be set before TAB_AllocBuffers, which decides by it whether the row gets
        // a null bitmap.
        TAB_SetType(t, c.driver == kTemp ? drivers->temp : c.driver == kTransient ? drivers->transient : drivers->fake);
        for (size_t i = 0; i < c.columns.size(); ++i)
            TAB_AddCol(t, static_cast<int32_t>(i + 1), c.columns[i].sql_type, c.columns[i].precision, 0, "C", 1, 1);
        TAB_AllocBuffers(t);
        EXPECT_EQ(TAB_RowLen(t), c.row_len) << c.what;
        EXPECT_EQ(TAB_RowLen(t) % 8, 0) << c.what;
        // A fatal check, because the comparisons below read and write through this pointer.
        ASSERT_NE(TAB_RowBuffer(t), nullptr) << c.what;
        for (size_t i = 0; i < c.columns.size(); ++i) {
            COL* col = TAB_Column(t, static_cast<int>(i));
            EXPECT_EQ(COL_CType(col), c.columns[i].ctype) << c.what << " column " << i;
            EXPECT_EQ(COL_Offset(col), c.columns[i].offset) << c.what << " column " << i;
            EXPECT_EQ(COL_DataLen(col), c.columns[i].length) << c.what << " column " << i;
            // The descriptor keeps both an offset and a direct pointer; the two must name the same
            // byte, as callers use either.
            EXPECT_EQ(COL_Buffer(col), TAB_RowBuffer(t) + c.columns[i].offset) << c.what << " column " << i;
        }
        // The whole row is zero-filled and writable to its last byte.
        std::vector<uint8_t> zero(static_cast<size_t>(c.row_len), 0);
        EXPECT_EQ(std::memcmp(TAB_RowBuffer(t), zero.data(), zero.size()), 0) << c.what;
        TAB_RowBuffer(t)[c.row_len - 1] = 0xFF;
    }
}

TEST_F(Table, WorkTableNullBitsStandHighBitFirstBehindTheRoundedColumns) {
    // Nine one-byte columns end at 9, rounded to 16: the bitmap is bytes 16 and 17, column 0 in
    // bit 0x80 of byte 16, column 7 in its bit 0x01, column 8 in bit 0x80 of byte 17.
    TAB* t = TAB_New(stmt, "W", 9, 0);
    // Without a work-table driver the nine bytes would round to 16 and there would be no bitmap at
    // bytes 16 and 17.
    TAB_SetType(t, drivers->transient);
    for (int i = 0; i < 9; ++i) TAB_AddCol(t, i + 1, 1, 0, 0, "C", 1, 1);
    TAB_AllocBuffers(t);
    ASSERT_EQ(TAB_RowLen(t), 24);
    uint8_t* row = TAB_RowBuffer(t);
    // 0x81 reads the same from either end, so this byte alone cannot tell the bit order. Byte 17
    // does: with the low bit first, its 0x80 would belong to position 15 and column 8 would read
    // as not NULL.
    row[16] = 0x80 | 0x01;
    row[17] = 0x80;
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(TT_ColNull(t, i, row) != 0, i == 0 || i == 7 || i == 8) << "column " << i;
}

TEST_F(Table, ColumnFieldsHoldTheirTypesValues) {
    // Every laid-out field takes the value conversions' form of its storage type.
    TAB* t = TAB_New(stmt, "T", 4, 0);
    // NUMERIC(12,2), BINARY(4), BIT and TIMESTAMP: four different storage forms, each of which has
    // to fit the field length the layout gave it.
    TAB_AddCol(t, 1, 2, 12, 2, "N", 1, 1);
    TAB_AddCol(t, 2, -2, 4, 0, "B", 1, 1);
    TAB_AddCol(t, 3, -7, 0, 0, "F", 1, 1);
    TAB_AddCol(t, 4, 11, 0, 0, "TS", 1, 1);
    TAB_AllocBuffers(t);
    char text[64];
    // The conversions report failure by trapping the statement, so they run inside trapped(); a
    // failure then shows its error text in the comparison with "no trap".
    EXPECT_EQ(trapped([&] {
    // Goes from text to the stored number and back, so the check does not depend on the inner form
    // of NUM.
    CToC(stmt, 1, "1234.56", COL_CType(&t->cols[0]), t->cols[0].field, t->cols[0].length);
    CToC(stmt, COL_CType(&t->cols[0]), t->cols[0].field, 1, text, sizeof text);
    EXPECT_STREQ(text, "1234.56");
    // The source is already in the binary form: seven digits giving the length 4, then the four
    // bytes ABCD. The field has 4 + 8 = 12 bytes, and the comparison covers the 7 + 4 that carry
    // the value.
    CToC(stmt, -4, "0000004ABCD", COL_CType(&t->cols[1]), t->cols[1].field, t->cols[1].length);
    EXPECT_EQ(std::memcmp(t->cols[1].field, "0000004ABCD", 11), 0);
    CToC(stmt, 1, "1", COL_CType(&t->cols[2]), t->cols[2].field, t->cols[2].length);
    int32_t bit = 0;
    // The field is a byte pointer into the row, so the integer is copied out instead of being read
    // through a cast.
    std::memcpy(&bit, t->cols[2].field, 4);
    EXPECT_EQ(bit, 1);
    CToC(stmt, 1, "2024-02-29 10:11:12", COL_CType(&t->cols[3]), t->cols[3].field, t->cols[3].length);
    CToC(stmt, COL_CType(&t->cols[3]), t->cols[3].field, 1, text, sizeof text);
    // The date and time fill the first 19 characters; whatever fraction the conversion writes
    // after them is left out of the comparison.
    EXPECT_EQ(std::string(text).substr(0, 19), "2024-02-29 10:11:12");
    }), "no trap");
}

// ---- building ----------------------------------------------------------------------------------

TEST_F(Table, IndexesHoldSixtyFourPartsAndNoMore) {
    TAB* t = TAB_New(stmt, "T", 64, 2);
    for (int i = 0; i < 64; ++i) TAB_AddCol(t, i + 1, 4, 0, 0, "C", 1, 1);
    TAB_AddIndex(t, 0, 1, 64, 0);
    // Part j names column 64 - j, so part 0 is column 64 and part 63 is column 1. Odd parts are
    // descending. The reversed order shows that a part keeps the column number it was given and
    // not its own position.
    for (int j = 0; j < 64; ++j) TAB_SetIndPart(t, 0, j, 64 - j, j % 2);
    IND* ind = TAB_Index(t, 0);
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(IND_Table(ind), t);
    EXPECT_EQ(IND_Unique(ind), 1);
    EXPECT_EQ(IND_NumPart(ind), 64);
    EXPECT_EQ(IND_PartColno(ind, 0), 64);
    EXPECT_EQ(IND_PartColno(ind, 63), 1);
    EXPECT_EQ(IND_PartDesc(ind, 63), 1);
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(COL_InIndex(TAB_Column(t, i))) << i;
    // Two indexes were asked for, at positions 0 and 1, so 2 is the first position beyond them and
    // gives NULL without an error.
    EXPECT_EQ(TAB_Index(t, 2), nullptr);

    // Just the five-character state is compared, which leaves the message wording free. Had
    // nothing been raised, "no trap" would be cut to "no tr" and the check would fail.
    EXPECT_EQ(trapped([&] { TAB_AddIndex(t, 1, 0, 65, 0); }).substr(0, 5), "S1000");
    // Part positions run from 0 to 63, so 64 lies one past the end of the parts array.
    EXPECT_EQ(trapped([&] { TAB_SetIndPart(t, 1, 64, 1, 0); }).substr(0, 5), "S1000");
    EXPECT_EQ(trapped([&] { TAB_AddIndex(t, 2, 0, 1, 0); }).substr(0, 5), "S1000");
}

// Column 2 stands at position 1, where number minus 1 would find it, but 3 stands at position 0
// and ROWID at position 2. The lookup therefore has to compare the stored numbers. Unknown and
// negative numbers and a NULL table all give NULL.
TEST_F(Table, ColumnsAreFoundByNumberWhereverTheyStand) {
    TAB* t = TAB_New(stmt, "T", 3, 0);
    TAB_AddCol(t, 3, 4, 0, 0, "C", 1, 1);
    TAB_AddCol(t, 2, 4, 0, 0, "B", 1, 1);
    TAB_AddCol(t, 0, 4, 0, 0, "ROWID", 0, 0);   // the hidden ROWID, not at position -1
    EXPECT_EQ(TAB_ColumnByNumber(t, 2), TAB_Column(t, 1));
    EXPECT_EQ(TAB_ColumnByNumber(t, 3), TAB_Column(t, 0));
    EXPECT_EQ(TAB_ColumnByNumber(t, 0), TAB_Column(t, 2));
    EXPECT_EQ(TAB_ColumnByNumber(t, 7), nullptr);
    EXPECT_EQ(TAB_ColumnByNumber(t, -1), nullptr);
    EXPECT_EQ(TAB_ColumnByNumber(nullptr, 1), nullptr);
    TAB* plain = TAB_New(stmt, "P", 1, 0);
    TAB_AddCol(plain, 1, 4, 0, 0, "A", 1, 1);
    // Number 0 means ROWID and nothing else: a table without that column gives NULL, not its first
    // column.
    EXPECT_EQ(TAB_ColumnByNumber(plain, 0), nullptr);
    EXPECT_EQ(TAB_Column(t, 3), nullptr);
}

TEST_F(Table, DescriptorFaultsFailTheStatement) {
    TAB* t = TAB_New(stmt, "T", 1, 0);
    TAB_AddCol(t, 1, 4, 0, 0, "A", 1, 1);
    // The table was made with one descriptor, which column 1 already holds.
    EXPECT_EQ(trapped([&] { TAB_AddCol(t, 2, 4, 0, 0, "B", 1, 1); }).substr(0, 5), "S1000");
    EXPECT_EQ(trapped([&] { TAB_MakeUpdatable(t, 9); }).substr(0, 5), "S1000");
    // The faults before this left the table usable: the existing column can still be found and
    // marked.
    TAB_MakeUpdatable(t, 1);
    EXPECT_TRUE(COL_Updateable(TAB_Column(t, 0)));
}

TEST_F(Table, NewTablesCopyTheirNamesAndTheConnectionsChangeNumber) {
    // Has to be set before TAB_New, which takes the number over at that moment.
    con->SubChangedNo = 7;
    char name[] = "ORDERS";
    TAB* t = TAB_New(stmt, name, 0, 0);
    // Overwrites the caller's text after the table was made. A table that had kept the pointer
    // would now be called "XRDERS".
    name[0] = 'X';
    EXPECT_STREQ(TAB_Name(t), "ORDERS");
    EXPECT_EQ(TAB_SubChangedNo(t), 7);
    EXPECT_EQ(TAB_Stmt(t), stmt);
    EXPECT_EQ(TAB_Connection(t), con);
    EXPECT_EQ(TAB_NumInd(t), 0);
    EXPECT_EQ(TAB_HasLocks(t), 0);
    // There is no row until TAB_AllocBuffers runs, so code that touches fields must come after it.
    EXPECT_EQ(TAB_RowBuffer(t), nullptr);
}

TEST_F(Table, KprlogTablesAlwaysGetTheKprlogDriver) {
    struct Case {
        const char* name;
        bool kprlog;
    };
    // The name matches in any letter case and with trailing blanks. A table without a name is
    // accepted too and keeps the driver it asked for.
    const Case cases[] = {{"kprlog", true}, {"KPRLOG  ", true}, {"KprLog", true}, {"orders", false}, {nullptr, false}};
    for (const Case& c : cases) {
        TAB* t = TAB_New(stmt, c.name, 0, 0);
        TAB_SetType(t, drivers->fake);
        EXPECT_EQ(TAB_Type(t), c.kprlog ? drivers->kprlog : drivers->fake) << (c.name ? c.name : "(no name)");
    }
    TAB* t = TAB_New(stmt, "T", 0, 0);
    TAB_SetDSName(t, drivers->fake);
    EXPECT_STREQ(TAB_DSName(t), "FAKE");
    // No driver answers to this handle, so the name becomes NULL and the earlier "FAKE" is not
    // kept.
    TAB_SetDSName(t, 99);
    EXPECT_EQ(TAB_DSName(t), nullptr);
}

TEST_F(Table, ExternalTablesAreNamedByQualifierOwnerAndName) {
    TAB* t = TAB_New(stmt, "ORDERS", 0, 0);
    // Asked for before the table is external, the full name is the plain name, and this first
    // answer must not stick once TAB_Externalise has run.
    EXPECT_STREQ(TAB_FullName(t), "ORDERS");
    // The table reads just the two leading name pointers of an external record, so this short
    // structure is enough behind the cast. It must stay alive until TAB_FullName has built the
    // name from it.
    TAB_ExtNames names{"sales", "dbo"};
    TAB_Externalise(t, reinterpret_cast<CAT_EXTSRC*>(&names));
    const char* full = TAB_FullName(t);
    EXPECT_STREQ(full, "sales.dbo.ORDERS");
    EXPECT_EQ(TAB_FullName(t), full);   // built once
}

TEST_F(Table, IndexChoiceAndCompileStateMarkConditionalColumns) {
    TAB* t = TAB_New(stmt, "T", 3, 1);
    for (int i = 0; i < 3; ++i) TAB_AddCol(t, i + 1, 4, 0, 0, "C", 0, 1);
    TAB_AddIndex(t, 0, 0, 1, 0);
    // Column number 3, which stands at position 2; the checks below address columns by position.
    TAB_SetIndPart(t, 0, 0, 3, 0);
    COL_SetConditional(TAB_Column(t, 0));   // not compiling: no mark
    EXPECT_FALSE(COL_IsConditional(TAB_Column(t, 0)));
    TAB_SetState(t, 1);
    COL_SetConditional(TAB_Column(t, 0));
    TAB_SetState(t, 0);
    // The index's part column is marked although the compile state is back to 0, so this path does
    // not depend on the state that COL_SetConditional tests.
    TAB_SetIndno(t, 0);
    EXPECT_EQ(TAB_CurrIndno(t), 0);
    EXPECT_TRUE(COL_IsConditional(TAB_Column(t, 2)));
    EXPECT_FALSE(COL_IsConditional(TAB_Column(t, 1)));
    // The columns were added as not active. Position 0 was marked while compiling and position 2
    // by the index, so those two become active and position 1 stays as it was.
    TAB_SetActiveCondCols(t);
    EXPECT_TRUE(COL_IsActive(TAB_Column(t, 0)));
    EXPECT_FALSE(COL_IsActive(TAB_Column(t, 1)));
    EXPECT_TRUE(COL_IsActive(TAB_Column(t, 2)));
}

TEST_F(Table, TableNameOfAResultColumnNeedsExactlyOneTableWithIt) {
    // Builds the detail record of a one-branch SELECT by hand from statement memory: a branch
    // count and an array with room for one query pointer.
    auto* sel = static_cast<SEL*>(STMT_Alloc(stmt, sizeof(SEL)));
    sel->nunion = 1;
    sel->queries = static_cast<QRY**>(STMT_Alloc(stmt, sizeof(QRY*)));
    sel->queries[0] = QRY_New(stmt, 2, 0, 0);
    TAB* a = TAB_New(stmt, "A", 2, 0);
    TAB_AddCol(a, 1, 4, 0, 0, "ID", 1, 1);
    TAB_AddCol(a, 2, 4, 0, 0, "QTY", 1, 1);
    TAB* b = TAB_New(stmt, "B", 1, 0);
    // Written in lower case on purpose: names match without regard to case, so ID is found in both
    // tables and the answer is ambiguous.
    TAB_AddCol(b, 1, 4, 0, 0, "id", 1, 1);
    QRY_SetTable(sel->queries[0], 0, a);
    QRY_SetTable(sel->queries[0], 1, b);
    STMT_SetDetail(stmt, STMT_SELECT, sel);
    // The result table has no name of its own. Its columns serve as the names to look up: QTY is
    // in one table, ID in two, NONE in none.
    TAB* r = TAB_New(stmt, nullptr, 3, 0);
    TAB_AddCol(r, 1, 4, 0, 0, "QTY", 1, 1);
    TAB_AddCol(r, 2, 4, 0, 0, "ID", 1, 1);
    TAB_AddCol(r, 3, 4, 0, 0, "NONE", 1, 1);
    EXPECT_STREQ(Find_TAB_Name(stmt, TAB_Column(r, 0)), "A");
    EXPECT_STREQ(Find_TAB_Name(stmt, TAB_Column(r, 1)), "");
    EXPECT_STREQ(Find_TAB_Name(stmt, TAB_Column(r, 2)), "");
    // The array still has room for one query, so the function must give up on the count alone and
    // not look at a second branch.
    sel->nunion = 2;
    EXPECT_STREQ(Find_TAB_Name(stmt, TAB_Column(r, 0)), "");
}

// ---- row templates -----------------------------------------------------------------------------

TEST_F(Table, ZeroAndInsertTemplatesClearEveryField) {
    TAB* t = TAB_New(stmt, "T", 2, 0);
    TAB_AddCol(t, 1, 1, 4, 0, "A", 1, 1);
    TAB_AddCol(t, 2, 4, 0, 0, "B", 1, 1);
    TAB_AllocBuffers(t);
    // Fills the row with a byte that is not zero and takes the NULL marks off, so that whatever
    // the templates clear becomes visible.
    std::memset(TAB_RowBuffer(t), 0x5A, static_cast<size_t>(TAB_RowLen(t)));
    for (int i = 0; i < 2; ++i) t->cols[i].null = 0;
    TAB_NullInsert(t);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(COL_IsNull(TAB_Column(t, i)));
        EXPECT_TRUE(COL_HasChanged(TAB_Column(t, i)));
    }
    EXPECT_EQ(t->cols[0].field[0], 0);
    // The last of the integer's four bytes, which shows the whole field was cleared and not just
    // its start.
    EXPECT_EQ(t->cols[1].field[3], 0);
    // Differs from the insert template in the changed flag alone: here the columns count as
    // untouched.
    TAB_Zero(t);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(COL_IsNull(TAB_Column(t, i)));
        EXPECT_FALSE(COL_HasChanged(TAB_Column(t, i)));
    }
    char out[8];
    // CHAR(4) has a field of 5 bytes with its terminator, and the returned length is that of the
    // field, not of the text in it.
    EXPECT_EQ(COL_GetData(TAB_Column(t, 0), out), 5);
}

// ---- expressions ---------------------------------------------------------------------------------

int32_t int_field(COL* col) {
    int32_t v = 0;
    std::memcpy(&v, COL_Buffer(col), 4);
    return v;
}

// "$ - 5" compiled for a column: push the column, 5, OP_SUB, store into the column, OP_END; a
// column number from 128 on takes two bytes.
std::vector<uint8_t> transform_code(int32_t number) {
    // For 300, which is 0x012C, the two bytes are 0x81 and 0x2C: the high bit of the first says
    // that a second one follows.
    std::vector<uint8_t> col = number < 128 ? std::vector<uint8_t>{uint8_t(number)}
                                            : std::vector<uint8_t>{uint8_t(0x80 | (number >> 8)), uint8_t(number & 0xFF)};
    // The zero after 0x0B, like the one after 0x13 below, is the table's slot in the query, the
    // one table_in_query fills.
    std::vector<uint8_t> code = {0x0B, 0};
    code.insert(code.end(), col.begin(), col.end());
    code.insert(code.end(), {0x15, 5, 0x02, 0x13, 0});
    code.insert(code.end(), col.begin(), col.end());
    code.push_back(0x29);
    return code;
}

// Mode 1 runs the expression as compiled and mode 0 runs it with the subtraction turned into an
// addition. The stored code must read as a subtraction again after each run, or the next mode 1
// run would add.
TEST_F(Table, TransformExpressionsRunInSubtractOrAddFormAndKeepTheSubtractForm) {
    for (int32_t number : {2, 300}) {
        TAB* t = table_in_query("T", 2);
        TAB_AddCol(t, 1, 4, 0, 0, "OTHER", 1, 1);
        TAB_AddCol(t, number, 4, 0, 0, "AMOUNT", 1, 1);
        TAB_AllocBuffers(t);
        COL* col = TAB_ColumnByNumber(t, number);
        std::vector<uint8_t> code = transform_code(number);
        COL_SetAssignExpr(col, code.data(), static_cast<int32_t>(code.size()), 1);
        // Finds the operator from the end, behind which stand 0x13, the slot, the column number
        // and 0x29. With column 2 the code has 10 bytes and the operator is at 5; with column 300
        // it has 12 and the operator is at 6.
        const size_t op = code.size() - (number < 128 ? 5 : 6);
        struct Step {
            int mode;
            int32_t want;
        };
        int32_t value = 10;
        std::memcpy(COL_Buffer(col), &value, 4);
        col->null = 0;
        // From 10, mode 1 gives 10 - 5 = 5, then mode 0 gives 5 + 5 = 10 and 10 + 5 = 15. The
        // second addition shows that the first left nothing behind that changes the next run.
        for (Step s : {Step{1, 5}, Step{0, 10}, Step{0, 15}}) {
            TAB_Transform(t, s.mode);
            EXPECT_EQ(int_field(col), s.want) << number << " mode " << s.mode;
            EXPECT_EQ(COL_AssignExpr(col)[op], 0x02) << number;
        }
    }
}

TEST_F(Table, TransformsLeavePlainAssignExpressionsAlone) {
    TAB* t = table_in_query("T", 1);
    TAB_AddCol(t, 1, 4, 0, 0, "A", 1, 1);
    TAB_AllocBuffers(t);
    std::vector<uint8_t> code = transform_code(1);
    // The same code as before but with kind 0, so the transform run must pass over it and leave 10
    // in the field.
    COL_SetAssignExpr(TAB_Column(t, 0), code.data(), static_cast<int32_t>(code.size()), 0);
    int32_t value = 10;
    std::memcpy(t->cols[0].field, &value, 4);
    t->cols[0].null = 0;
    TAB_Transform(t, 1);
    EXPECT_EQ(int_field(TAB_Column(t, 0)), 10);
    TAB* none = table_in_query("N", 0);
    TAB_Transform(none, 1);   // no assign expressions: nothing to run
}

TEST_F(Table, AssignExpressionsStoreIntoTheRowAndClearTheChangedFlag) {
    TAB* t = table_in_query("T", 2);
    TAB_AddCol(t, 1, 4, 0, 0, "A", 1, 1);
    TAB_AddCol(t, 2, 4, 0, 0, "B", 1, 1);
    TAB_AllocBuffers(t);
    // Pushes 7, stores it into column 1 of slot 0 and ends.
    const uint8_t store7[] = {0x15, 7, 0x13, 0, 1, 0x29};
    COL_SetAssignExpr(TAB_Column(t, 0), store7, sizeof store7, 0);
    EXPECT_EQ(t->has_assign, 1);
    TAB_EvaluateAssign(t);
    EXPECT_EQ(int_field(TAB_Column(t, 0)), 7);
    EXPECT_FALSE(COL_IsNull(TAB_Column(t, 0)));
    // The flag is clear although the run has just stored a value, so computed values do not count
    // as changes made by the statement.
    EXPECT_FALSE(COL_HasChanged(TAB_Column(t, 0)));
    EXPECT_TRUE(COL_IsNull(TAB_Column(t, 1)) || int_field(TAB_Column(t, 1)) == 0);
}

TEST_F(Table, DatesComputedWithABaseCalculationDateAreShiftedByIt) {
    TAB* t = table_in_query("T", 1);
    TAB_AddCol(t, 1, 9, 0, 0, "D", 1, 1);
    TAB_AllocBuffers(t);
    // The program ends at once, so the field keeps what the test puts there and the shift by the
    // base date is the one thing that can alter it.
    const uint8_t nothing[] = {0x29};
    COL_SetAssignExpr(TAB_Column(t, 0), nothing, sizeof nothing, 0);
    // Five days after 25 February 2024 is 1 March, since that February has 29 days. The result
    // crosses a month end, which plain addition to the day field would get wrong.
    con->BaseCalcDate = SQLDateToJulian(20240225);
    DATE_STRUCT offset{0, 0, 5};   // a day offset left by date arithmetic
    std::memcpy(t->cols[0].field, &offset, sizeof offset);
    t->cols[0].null = 0;
    TAB_EvaluateAssign(t);
    DATE_STRUCT d;
    std::memcpy(&d, t->cols[0].field, sizeof d);
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(STMT_LeaveDates(stmt), 0);   // cleared again after the run
}

TEST_F(Table, UserRowFiltersRejectRowsTheyEvaluateFalseOn) {
    TAB* t = table_in_query("T", 1);
    TAB_AddCol(t, 1, 4, 0, 0, "A", 1, 1);
    TAB_AllocBuffers(t);
    EXPECT_EQ(TAB_EvaluateUserExpr(t), 0);   // no filter
    // Compares 1 with 2, which gives false, so the row is rejected; the second program compares 2
    // with 2 and lets it through.
    const uint8_t never[] = {0x15, 1, 0x15, 2, 0x20, 0x29};
    TAB_SetUserExpr(t, never, sizeof never);
    EXPECT_EQ(TAB_EvaluateUserExpr(t), TIO_FILTERED);
    const uint8_t always[] = {0x15, 2, 0x15, 2, 0x20, 0x29};
    TAB_SetUserExpr(t, always, sizeof always);
    EXPECT_EQ(TAB_EvaluateUserExpr(t), 0);
    // The pointer is valid but the length is 0, and the length decides: the filter is removed.
    TAB_SetUserExpr(t, always, 0);
    EXPECT_EQ(TAB_UserExpr(t), nullptr);
}

// ---- locks -------------------------------------------------------------------------------------

TEST_F(Table, LocksAreReleasedWhenATableLockOrTrueSelectForUpdateHoldsThem) {
    struct Case {
        const char* what;
        int32_t records, mode, true_sfu;
        bool want_unlock;
        int32_t want_bits;
    };
    // A table lock is released whatever TrueSFU says, while record locks alone are released just
    // when it is set. In the last case setting mode 3 replaces flag 1 by exactly 2, so the unlock
    // is due to the table lock.
    const Case cases[] = {
        {"nothing held", 0, 0, 0, false, 0},
        {"record locks without TrueSFU stay", 1, 0, 0, false, 1},
        {"record locks with TrueSFU", 1, 0, 1, true, 0},
        {"a lock mode wipes the record bit", 1, 3, 0, true, 0},
    };
    for (const Case& c : cases) {
        // The fake driver collects unlock calls across cases, so the list is emptied before each
        // count.
        drivers->unlocked.clear();
        con->TrueSFU = c.true_sfu;
        TAB* t = TAB_New(stmt, "T", 0, 0);
        TAB_SetType(t, drivers->fake);
        if (c.records) TAB_SetLocks(t, TAB_LOCK_RECORDS);
        if (c.mode) {
            TAB_SetLockMode(t, c.mode);
            EXPECT_EQ(TAB_HasLocks(t), TAB_LOCK_TABLE) << c.what;
            EXPECT_EQ(TAB_LockMode(t), c.mode) << c.what;
        }
        // An answer other than 0 tells the driver's result apart from the 0 that TAB_MaybeUnlock
        // gives when it releases nothing.
        drivers->unlock_result = 6;
        int r = TAB_MaybeUnlock(t);
        EXPECT_EQ(r, c.want_unlock ? 6 : 0) << c.what;
        EXPECT_EQ(drivers->unlocked.size(), c.want_unlock ? 1u : 0u) << c.what;
        EXPECT_EQ(TAB_HasLocks(t), c.want_bits) << c.what;
    }
    TAB* t = TAB_New(stmt, "T", 0, 0);
    // Both bits make 3; clearing the table bit leaves 1, so the record locks survive.
    TAB_SetLocks(t, TAB_LOCK_RECORDS | TAB_LOCK_TABLE);
    TAB_SetNoLocks(t);
    EXPECT_EQ(TAB_HasLocks(t), TAB_LOCK_RECORDS);
}

// ---- errors --------------------------------------------------------------------------------------

TEST_F(Table, TableErrorsFailTheStatementWithTheDriversNumberAndText) {
    TAB* t = TAB_New(stmt, "T", 0, 0);
    EXPECT_EQ(trapped([&] { TAB_Error(t, 604, __FILE__, __LINE__, "Error preparing (x)"); }),
              "S1000:604:Error preparing (x)");
    // The caller's state replaces the default S1000, while the number and text travel the same
    // way.
    EXPECT_EQ(trapped([&] { TAB_ErrorWithState(t, 9, __FILE__, __LINE__, "23000", "duplicate"); }),
              "23000:9:duplicate");
}

TEST_F(Table, TableErrorsAreLoggedWithTheNumberAndText) {
    // The log is settled once per process: the entry is written by a fresh run of this test.
    if (InFreshChild()) {
        TAB* t = TAB_New(stmt, "T", 0, 0);
        // The child needs just the log entry, so it checks that the trap is thrown and leaves the
        // posted error alone.
        EXPECT_THROW(TAB_Error(t, 604, __FILE__, __LINE__, "Error preparing (x)"), ErrorTrap);
        return;
    }
    ScratchDir dir;   // the fresh run's working directory, where its log goes
    // Starts this same test in a new process, where the branch above runs. The log is read after
    // it has ended; exit code 0 also covers the child's own check.
    ChildResult r = RunFreshTest();
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string log = ReadFile(dir.Path("vuzedor.log"));
    EXPECT_NE(log.find("TAB_Error(): 604, <Error preparing (x)>"), std::string::npos) << log;
}

// ---- column description -------------------------------------------------------------------------

TEST_F(Table, ColumnsAreDescribedByTheirSqlType) {
    struct Case {
        int32_t sql_type, precision, scale;
        const char* name;
        int32_t display, length;
    };
    // These lengths are the ones reported to callers, not those of the row buffer: SMALLINT
    // reports 2 but is stored in 4 bytes. NUMERIC(10,2) displays in 12 and NUMERIC(10,0) in 11,
    // since a scale adds room for the decimal point, while both report the length 12. Type -3 has
    // no name here and reports the length 0.
    const Case cases[] = {
        {1, 12, 0, "CHAR", 12, 12},        {12, 30, 0, "VARCHAR", 30, 30},
        {-1, 500, 0, "LONGVARCHAR", 500, 500}, {-4, 100, 0, "LONGVARBINARY", 100, 100},
        {-2, 16, 0, "BINARY", 10, 16},     {2, 10, 2, "NUMERIC", 12, 12},
        {2, 10, 0, "NUMERIC", 11, 12},     {3, 8, 3, "DECIMAL", 10, 10},
        {4, 10, 0, "INTEGER", 10, 4},      {5, 5, 0, "SMALLINT", 5, 2},
        {6, 15, 0, "FLOAT", 10, 8},        {7, 7, 0, "REAL", 10, 4},
        {8, 15, 0, "DOUBLE PRECISION", 18, 8}, {9, 10, 0, "DATE", 10, 6},
        {10, 8, 0, "TIME", 10, 6},         {11, 23, 0, "TIMESTAMP", 19, 16},
        {-5, 19, 0, "BIGINT", 20, 20},     {-6, 3, 0, "TINYINT", 10, 1},
        {-7, 1, 0, "BIT", 10, 1},          {-3, 9, 0, "", 10, 0},
    };
    TAB* t = TAB_New(stmt, "T", static_cast<int>(std::size(cases)), 0);
    int n = 0;
    // Numbers start at 1 and positions at 0, so n is reset before the second loop walks the
    // columns in the same order.
    for (const Case& c : cases) TAB_AddCol(t, ++n, c.sql_type, c.precision, c.scale, "C", 1, 1);
    n = 0;
    for (const Case& c : cases) {
        COL* col = TAB_Column(t, n++);
        EXPECT_STREQ(COL_TypeName(col), c.name) << c.sql_type;
        EXPECT_EQ(COL_DisplaySize(col), c.display) << c.sql_type << "," << c.scale;
        EXPECT_EQ(COL_Length(col), c.length) << c.sql_type;
        EXPECT_EQ(COL_Searchable(col), 3);
        EXPECT_EQ(COL_Unsigned(col) + COL_CaseSensitive(col) + COL_AutoIncrement(col) + COL_Money(col) +
                      COL_IsGrouped(col), 0);
    }
}

}  // namespace
