// The result description, bound columns, SQLGetData's shaping, positioned changes and cursor
// names over statements compiled from SQL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/colconv.h"
#include "engine/api/conset.h"
#include "engine/api/tab.h"
#include "tests/support/callif_db.h"

namespace {

// The statement's first result column, renamed and retyped for a description case.
COL* Retype(CallDb& db, const char* name, int32_t sqltype, int32_t precision, int32_t scale) {
    // The column belongs to the statement, and the edit is made in place, so every later describe
    // or read on this statement sees the new name and type. The name's memory comes from
    // STMT_Alloc, with one more byte for the terminator, and is not freed here.
    COL* c = STMT_ResultColumn(db.s, 1);
    c->name = static_cast<char*>(STMT_Alloc(db.s, std::strlen(name) + 1));
    std::strcpy(c->name, name);
    c->sql_type = sqltype;
    c->precision = precision;
    c->scale = scale;
    return c;
}

TEST(Describe, NamesAreCutToTheBufferAndBigNumericsAreDecimal) {
    CallDb db;
    ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    int16_t count = 0;
    // The count is this call's whole result, so a NULL pointer is a failure here, unlike the
    // optional outputs of SQLDescribeCol.
    EXPECT_EQ(SQLNumResultCols(db.h, nullptr), SQL_FAILED);
    EXPECT_EQ(SQLNumResultCols(db.h, &count), SQL_OK);
    EXPECT_EQ(count, 1);
    // Two rules cross in these rows. Size 5 keeps four characters, "LONG", and size 20 holds the
    // whole name. Type 2 turns into 3 only above 15 digits: precision 20 is described as 3, while
    // 10 and exactly 15 stay 2. Types 3 and 4 come back as they are.
    struct Case {
        int32_t sqltype, precision;
        int16_t size;
        const char* stored;
        int16_t described;
    } cases[] = {
        {2, 20, 5, "LONG", 3}, {2, 10, 5, "LONG", 2}, {2, 15, 20, "LONGNAME", 2}, {3, 20, 9, "LONGNAME", 3},
        {4, 10, 8, "LONGNAM", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sqltype) + "/" + std::to_string(c.precision) + "/" + std::to_string(c.size));
        Retype(db, "LONGNAME", c.sqltype, c.precision, 2);
        char name[32];
        // Filling with 'z' makes a missing terminator visible: the string comparison would run on
        // into the filler.
        std::memset(name, 'z', sizeof name);
        int16_t len = 0, type = 0, scale = 0, nullable = -1;
        uint32_t precision = 0;
        EXPECT_EQ(SQLDescribeCol(db.h, 1, name, c.size, &len, &type, &precision, &scale, &nullable), SQL_OK);
        EXPECT_STREQ(name, c.stored);
        // The full length of "LONGNAME" is expected at every buffer size, so a caller can tell
        // from 8 against size - 1 that the name was cut.
        EXPECT_EQ(len, 8);
        EXPECT_EQ(type, c.described);
        EXPECT_EQ(precision, uint32_t(c.precision));
        EXPECT_EQ(scale, 2);
    }
    // The statement has one column, so both 0 and 2 fall outside the range. In the last two rows
    // the column is good and the name buffer is at fault: a negative size gives S1090, and a NULL
    // pointer with room claimed for it gives S1009.
    struct Bad {
        uint16_t column;
        char* name;
        int16_t size;
        const char* state;
    } bad[] = {{0, nullptr, 0, "S1002"}, {2, nullptr, 0, "S1002"}, {1, nullptr, -1, "S1090"}, {1, nullptr, 5, "S1009"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.state);
        EXPECT_EQ(SQLDescribeCol(db.h, b.column, b.name, b.size, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_FAILED);
        EXPECT_EQ(db.State(), b.state);
    }
    // COMMIT has no result set, so even column 1 is refused, and with 24000 instead of the S1002
    // of a wrong column number.
    ASSERT_EQ(db.Prep("COMMIT"), SQL_OK);
    EXPECT_EQ(SQLDescribeCol(db.h, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_FAILED);
    EXPECT_EQ(db.State(), "24000");
}

TEST(ColAttributes, NumbersTextsAndUnsupportedAttributes) {
    CallDb db;
    ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    Retype(db, "LONGNAME", 4, 10, 0);
    char text[16];
    int16_t len = 0;
    int32_t n = -1;
    // Attribute 1 is the name. Size 5 holds "LONG" and its terminator, and the length still tells
    // the full 8; size 9 below is the smallest that fits without a warning. The same cut in
    // SQLDescribeCol answers SQL_OK.
    EXPECT_EQ(SQLColAttributes(db.h, 1, 1, text, 5, &len, nullptr), SQL_OK_WITH_INFO);
    EXPECT_STREQ(text, "LONG");
    EXPECT_EQ(len, 8);
    EXPECT_EQ(db.State(), "01004");
    EXPECT_EQ(SQLColAttributes(db.h, 1, 1, text, 9, &len, nullptr), SQL_OK);
    EXPECT_STREQ(text, "LONGNAME");
    // A NULL buffer of size 0 counts as a cut text, not as an error.
    EXPECT_EQ(SQLColAttributes(db.h, 1, 1, nullptr, 0, &len, nullptr), SQL_OK_WITH_INFO);
    // Attribute 0 gives the number of columns and is accepted with column 0, which names no
    // column. Attribute 1001 with the same column 0 is refused below with S1002.
    EXPECT_EQ(SQLColAttributes(db.h, 0, 0, nullptr, 0, nullptr, &n), SQL_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(SQLColAttributes(db.h, 0, 1001, nullptr, 0, nullptr, &n), SQL_FAILED);
    EXPECT_EQ(db.State(), "S1002");
    // The values set by Retype return through these rows: type 4 under both 2 and 1002, precision
    // 10 under 4, scale 0 under 5.
    struct Case {
        uint16_t attribute;
        int32_t number;
    } cases[] = {{2, 4}, {1002, 4}, {4, 10}, {5, 0}, {7, 1}, {8, 0}, {9, 0}, {11, 0}, {12, 0}, {13, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        // Set back to -1 each time, so that an expected 0 proves the call wrote the number.
        n = -1;
        EXPECT_EQ(SQLColAttributes(db.h, 1, c.attribute, nullptr, 0, nullptr, &n), SQL_OK);
        EXPECT_EQ(n, c.number);
    }
    EXPECT_EQ(SQLColAttributes(db.h, 1, 16, text, sizeof text, &len, nullptr), SQL_OK);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(SQLColAttributes(db.h, 1, 30, nullptr, 0, nullptr, &n), SQL_FAILED);
    EXPECT_EQ(db.State(), "S1092 SQLColAttributes Option '30' is not supported ");
    // With this connection option set, the attribute refused just above is accepted and its number
    // is written as 0.
    CON_SetSetOptionWarn(db.con, 1);
    n = -1;
    EXPECT_EQ(SQLColAttributes(db.h, 1, 30, nullptr, 0, nullptr, &n), SQL_OK);
    EXPECT_EQ(n, 0);
}

TEST(BindCol, Refusals) {
    CallDb db;
    ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    int32_t v = 0, len = 0;
    // Each row spoils one argument of an otherwise good binding, so the state tells which check
    // refused it.
    struct Case {
        uint16_t column;
        int16_t ctype;
        void* buffer;
        int32_t size;
        const char* state;
    } cases[] = {{0, 4, &v, 4, "S1002"}, {1, -28, &v, 4, "S1003"}, {1, 4, nullptr, 4, "S1009"}, {1, 4, &v, -1, "S1090"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(SQLBindCol(db.h, c.column, c.ctype, c.buffer, c.size, &len), SQL_FAILED);
        EXPECT_EQ(db.State(), c.state);
    }
    // A later binding of the same column replaces the earlier one.
    char text[8];
    // The integer binding is made first and the character one second. After the fetch the text
    // buffer holds "1" with length 1, which shows that the second binding is the one in force.
    ASSERT_EQ(SQLBindCol(db.h, 1, 4, &v, 4, &len), SQL_OK);
    ASSERT_EQ(SQLBindCol(db.h, 1, 1, text, sizeof text, &len), SQL_OK);
    ASSERT_EQ(SQLExecute(db.h), SQL_OK);
    ASSERT_EQ(SQLFetch(db.h), SQL_OK);
    EXPECT_STREQ(text, "1");
    EXPECT_EQ(len, 1);
}

// The current row's value, replaced by a text of the given SQL type, read back through SQLGetData.
std::string GetAs(CallDb& db, int32_t sqltype, int32_t scale, const char* value, const char* name = "X",
                  int32_t size = 32, int16_t* rc_out = nullptr, int32_t* len_out = nullptr) {
    // Only the column's description and its bytes in the row buffer are changed; no new row is
    // fetched. The caller must therefore have a current row already.
    COL* c = Retype(db, name, sqltype, 10, scale);
    c->ctype = 1;
    // Clearing the field first ends a shorter value with zero bytes and removes what the previous
    // case left. The copy is capped at the column's length, so a long value cannot run past the
    // field.
    std::memset(c->field, 0, size_t(c->length));
    std::memcpy(c->field, value, std::min(std::strlen(value), size_t(c->length)));
    c->null = 0;
    char buf[64] = "";
    // -9 is neither a length nor the NULL mark -1, so a length that was not written shows up in
    // the caller's check.
    int32_t len = -9;
    const int16_t rc = SQLGetData(db.h, 1, 1, buf, size, &len);
    if (rc_out) *rc_out = rc;
    if (len_out) *len_out = len;
    return buf;
}

TEST(GetData, DecimalAndCharacterShaping) {
    CallDb db;
    ASSERT_EQ(SQLExecDirect(db.h, "SELECT X FROM T", SQL_NUL_TERMINATED), SQL_OK);
    ASSERT_EQ(SQLFetch(db.h), SQL_OK);
    // With LeadingZero 0 a decimal loses its leading zeros but keeps one digit ("0007" gives "7",
    // "0" stays "0") and its sign ("-007" gives "-7"). A comma becomes a point, and digits beyond
    // the scale are dropped: "1,25" at scale 1 gives "1.2". Missing digits are not filled in:
    // "12,5" at scale 2 gives "12.5". An empty character value reads as one blank, except in a
    // column named TABLE_OWNER.
    struct Case {
        int32_t sqltype, scale;
        const char* value;
        int32_t leading_zero;
        const char* name;
        std::string got;
    } cases[] = {
        {2, 0, "0007", 0, "X", "7"},
        {2, 0, "0007", 1, "X", "0007"},
        {2, 0, "0", 0, "X", "0"},
        {3, 0, "-007", 0, "X", "-7"},
        {3, 1, "1,25", 0, "X", "1.2"},
        {3, 2, "12,5", 0, "X", "12.5"},
        {1, 0, "", 0, "X", " "},
        {1, 0, "", 0, "TABLE_OWNER", ""},
        {1, 0, "0007", 0, "X", "0007"},   // not a decimal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + "/" + std::to_string(c.sqltype) + "/" + c.name);
        // The setting lives on the connection, so it is given for each case and put back to 0
        // after the loop for the checks that follow.
        db.con->LeadingZero = c.leading_zero;
        int32_t len = 0;
        EXPECT_EQ(GetAs(db, c.sqltype, c.scale, c.value, c.name, 32, nullptr, &len), c.got);
        EXPECT_EQ(len, int32_t(c.got.size()));
    }
    db.con->LeadingZero = 0;
    int16_t rc = 0;
    int32_t len = 0;
    // Size 3 leaves room for two characters and the terminator. The length is that of the whole
    // value, 4, so the caller can see how much is missing.
    EXPECT_EQ(GetAs(db, 1, 0, "ABCD", "X", 3, &rc, &len), "AB");
    EXPECT_EQ(rc, SQL_OK_WITH_INFO);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(db.State(), "01004");
    struct Bad {
        uint16_t column;
        int16_t ctype;
        bool buffer;
        int32_t size;
        const char* state;
    } bad[] = {{2, 1, true, 8, "S1002"}, {1, -28, true, 8, "S1003"}, {1, 1, false, 8, "S1009"}, {1, 1, true, -1, "S1090"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.state);
        char buf[8];
        EXPECT_EQ(SQLGetData(db.h, b.column, b.ctype, b.buffer ? buf : nullptr, b.size, nullptr), SQL_FAILED);
        EXPECT_EQ(db.State(), b.state);
    }
}

TEST(GetData, BinaryColumnsDeliverTheirBytesWithoutTheLengthDigits) {
    CallDb db;
    ASSERT_EQ(SQLExecDirect(db.h, "SELECT X FROM T", SQL_NUL_TERMINATED), SQL_OK);
    ASSERT_EQ(SQLFetch(db.h), SQL_OK);
    uint8_t field[16];
    // A column stored as -4 holds seven length digits and then its bytes: "0000003" followed by
    // three bytes. The strings with an inner zero byte are built with an explicit length, since a
    // plain literal would end there. The third case asks for five bytes with room for three.
    struct Case {
        int32_t storage;       // the column's C type in the row buffer
        int32_t sqltype;
        std::string stored;
        int16_t ctype;         // asked for
        int32_t size;
        std::string bytes;
        int16_t rc;
    } cases[] = {
        {-4, -3, std::string("0000003a\0c", 10), -2, 16, std::string("a\0c", 3), SQL_OK},
        {-4, -2, "0000003abc", 99, 16, "abc", SQL_OK},          // BINARY's default C type is binary
        {-4, -2, "0000005abcde", -2, 3, "abc", SQL_OK_WITH_INFO},
        {1, 1, "xyz", -2, 16, "xyz", SQL_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.storage) + "/" + std::to_string(c.ctype) + "/" + std::to_string(c.size));
        COL* col = Retype(db, "B", c.sqltype, 10, 0);
        std::memset(field, 0, sizeof field);
        std::memcpy(field, c.stored.data(), std::min(sizeof field, c.stored.size()));
        // The column is pointed at the test's own array in place of the row buffer. The array is
        // declared outside the loop, so it stays valid for each read.
        col->field = field;
        col->length = sizeof field;
        col->ctype = c.storage;
        col->null = 0;
        char buf[32];
        std::memset(buf, 0, sizeof buf);
        int32_t len = -9;
        EXPECT_EQ(SQLGetData(db.h, 1, c.ctype, buf, c.size, &len), c.rc);
        if (c.ctype == -2 || c.sqltype == -2) {
            // Compared by count, not as a C string: one value has a zero byte inside, and the cut
            // case fills all three bytes of its buffer, with none kept for a terminator.
            EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes);
            // In the cut case the length is that of the stored value: 3 delivered bytes plus the 2
            // that did not fit make 5.
            EXPECT_EQ(len, int32_t(c.bytes.size()) + (c.rc == SQL_OK_WITH_INFO ? 2 : 0));
        }
    }
}

TEST(ColumnValues, BinaryValuesStoreTheirBytesAndReadBackTheSame) {
    CallDb db;
    ASSERT_EQ(SQLExecDirect(db.h, "SELECT X FROM T", SQL_NUL_TERMINATED), SQL_OK);
    ASSERT_EQ(SQLFetch(db.h), SQL_OK);
    uint8_t field[16];
    // The second case passes -3, the null-terminated mark, instead of a byte count. In the third,
    // a 16-byte field loses seven bytes to the length digits, so nine of the sixteen given bytes
    // remain: "012345678".
    struct Case {
        int32_t storage;
        std::string given;
        int32_t length;
        std::string read;
    } cases[] = {
        {-4, std::string("a\0c", 3), 3, std::string("a\0c", 3)},
        {-4, "abc", -3, "abc"},
        {-4, "0123456789ABCDEF", 16, "012345678"},   // cut to the field behind its length digits
        {1, "xyz", 3, "xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        COL* col = Retype(db, "B", -3, 10, 0);
        col->field = field;
        col->length = sizeof field;
        col->ctype = c.storage;
        // The value is stored by COL_FromC and read back by SQLGetData, so the two must agree on
        // the layout of the field.
        COL_FromC(col, -2, c.given.c_str(), c.length);
        char buf[32] = "";
        int32_t len = -9;
        EXPECT_EQ(SQLGetData(db.h, 1, -2, buf, sizeof buf, &len), SQL_OK);
        // If the call failed and left -9, the count becomes 0 and the comparison fails cleanly,
        // instead of -9 turning into a huge size.
        EXPECT_EQ(std::string(buf, size_t(std::max(len, 0))), c.read);
    }
}

TEST(SetPos, RefusalsByRowStatementAndOperation) {
    CallDb db;
    // The statement, the row, the operation and the lock are varied so that each row meets a
    // different refusal. Lock is 1 in every row but the one that tests it, and row is 1 in every
    // one but the first. The whole message is compared because S1009 and S1000 are each shared by
    // several refusals.
    struct Case {
        const char* text;
        uint16_t row, operation, lock;
        std::string state;
    } cases[] = {
        {"SFU", 2, 0, 1, "S1009 SQLSetPos with rowid '2' is not supported"},
        {"COMMIT", 1, 0, 1, "S1009 SQLSetPos not supported for non Select-For-Update queries"},
        {"SELECT X FROM T", 1, 0, 1, "S1009 SQLSetPos not supported for non-SFU/non-Dynamic queries"},
        {"SFU", 1, 0, 0, "S1009 SQLSetPos Lock Option '0' is not supported"},
        {"SFU", 1, 1, 1, "S1009 SQLSetPos Option 'SQL_REFRESH' is not supported"},
        {"SFU", 1, 9, 1, "S1009 SQLSetPos Option '9' is not supported"},
        {"SFU2", 1, 3, 1, "S1000 SQLSetPos Option 'SQL_DELETE' - more than one file in SQL statement"},
        {"SFU2", 1, 2, 1, "S1000 SQLSetPos Option 'SQL_UPDATE' - more than one file in SQL statement"},
        {"SFU2", 1, 4, 1, "S1000 SQLSetPos Option 'SQL_ADD' - more than one file in SQL statement"},
        {"SCROLL", 1, 2, 1, "S1000 SQLSetPos Option 'SQL_UPDATE' - not all rows can be updated"},
        {"SCROLL", 1, 4, 1, "S1000 SQLSetPos Option 'SQL_ADD' - not all rows can be updated"},
        // Stored rows lead back to no base row: a change through one would reach another row.
        {"SCROLLSFU", 1, 2, 1, "S1000 SQLSetPos Option 'SQL_UPDATE' - not all rows can be updated"},
        {"SCROLLSFU", 1, 3, 1, "S1000 SQLSetPos Option 'SQL_DELETE' - not all rows can be updated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + "/" + std::to_string(c.operation));
        // Every case runs its statement afresh on the same handle, so no cursor state carries over
        // from the case before.
        ASSERT_EQ(db.Direct(c.text), SQL_OK);
        EXPECT_EQ(SQLSetPos(db.h, c.row, c.operation, c.lock), SQL_FAILED);
        EXPECT_EQ(db.State(), c.state);
    }
}

TEST(SetPos, ReadOnlyConnectionsChangeNoRowThroughACursor) {
    CallDb db;
    ASSERT_EQ(db.Direct("SFU"), SQL_OK);
    ASSERT_EQ(SQLFetch(db.h), SQL_OK);
    // The connection turns read-only after the fetch, so the cursor already stands on a row and
    // the refusal can only come from the read-only check.
    CON_SetReadOnly(db.con, 1);
    for (uint16_t op : {2, 3, 4}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(SQLSetPos(db.h, 1, op, 1), SQL_FAILED);
        EXPECT_EQ(db.State(), "S1000 Error - Attempt to update read only database");
    }
    // The cursor is closed before the table is scanned; the seven rows show that neither the
    // delete nor the add went through.
    ASSERT_EQ(SQLFreeStmt(db.h, SQL_FREE_CLOSE), SQL_OK);
    EXPECT_EQ(db.Scan("SELECT X FROM T").size(), 7u);
}

TEST(SetPos, ChangesReachTheTableAndAFailedChangeFailsTheCall) {
    CallDb db;
    for (const char* v : {"1", "2", "3"}) db.Ok(std::string("insert into U values (") + v + ")");
    ASSERT_EQ(db.Direct("SFUU"), SQL_OK);
    int32_t v = 0, len = 4;
    // The bound variable works both ways: the fetch writes the current value into it, and an
    // update or add takes the new value from it.
    ASSERT_EQ(SQLBindCol(db.h, 1, 4, &v, 4, &len), SQL_OK);
    ASSERT_EQ(SQLFetch(db.h), SQL_OK);
    ASSERT_EQ(v, 1);
    EXPECT_EQ(SQLSetPos(db.h, 1, 0, 1), SQL_OK);   // lock it
    db.con->TrueSFU = 1;
    EXPECT_EQ(SQLSetPos(db.h, 0, 0, 1), SQL_OK);   // row 0 is the current row too
    db.con->TrueSFU = 0;
    // The delete leaves the cursor usable, and the next fetch moves on to the row with 2.
    EXPECT_EQ(SQLSetPos(db.h, 1, 3, 1), SQL_OK);   // delete row 1
    ASSERT_EQ(SQLFetch(db.h), SQL_OK);
    ASSERT_EQ(v, 2);
    // The current row holds 2 and 3 is still in the table, so the unique index refuses the change.
    // Both failures leave the cursor on its row, which the update to 20 then changes.
    v = 3;   // an update onto an existing key
    EXPECT_EQ(SQLSetPos(db.h, 1, 2, 1), SQL_FAILED);
    EXPECT_EQ(db.State(), "23000 Unique index integrity violation");
    v = 2;   // an add of an existing key
    EXPECT_EQ(SQLSetPos(db.h, 1, 4, 1), SQL_FAILED);
    EXPECT_EQ(db.State(), "23000 Unique index integrity violation");
    v = 20;
    EXPECT_EQ(SQLSetPos(db.h, 1, 2, 1), SQL_OK);
    v = 10;
    EXPECT_EQ(SQLSetPos(db.h, 1, 4, 1), SQL_OK);
    ASSERT_EQ(SQLFreeStmt(db.h, SQL_FREE_CLOSE), SQL_OK);
    // Of 1, 2 and 3, the first was deleted, the second became 20 and the third was not touched; 10
    // was added. The two refused changes left nothing behind.
    EXPECT_EQ(db.Scan("SELECT X FROM U"),
              (std::vector<std::string>{"10", "20", "3"}));
}

TEST(DirectRecords, ActionsByStatementTypeAndTheirBytes) {
    CallDb db;
    ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    int key = 1;
    EXPECT_EQ(SQLDirectFile(db.h, &key, nullptr), SQL_FAILED);   // no action installed
    // The call fails but posts nothing, so there is no state to read.
    EXPECT_EQ(db.State(), "none");
    ASSERT_EQ(db.Prep("COMMIT"), SQL_OK);
    EXPECT_EQ(SQLDirectFile(db.h, &key, nullptr), SQL_OK);   // no action for this type
    // With an action installed, the action and the bytes of a "||" text reach it.
    struct Seen {
        int32_t action = 0;
        std::string bytes;
    } seen;
    // A stand-alone function with its state passed through the context pointer: it records the
    // action it was called with, and for action 5 the bytes, whose count comes in length. It
    // returns 0 for success.
    auto fn = [](void* context, int32_t action, void* k, void*, int32_t length) {
        auto* s = static_cast<Seen*>(context);
        s->action = action;
        if (action == 5) s->bytes.assign(static_cast<const char*>(k), size_t(length));
        return 0;
    };
    // The statement's text chooses the action: 4 with a parameter marker, 5 with a "||" text, 6
    // with neither. The text after "||" is read as hexadecimal pairs joined by "-": 41-42-7A gives
    // "ABz". Reading stops at a "|" or at a pair that is not hexadecimal, so "41-|2-7A" and
    // "41-4G" both give "A".
    struct Case {
        const char* text;
        int32_t action;
        std::string bytes;
    } cases[] = {
        {"SELECT X FROM T WHERE X = ?", 4, ""},
        {"SELECT X FROM T WHERE '||  41-42-7A|' = ''", 5, "ABz"},
        {"SELECT X FROM T WHERE '||  41-|2-7A' = ''", 5, "A"},
        {"SELECT X FROM T WHERE '||  41-4G' = ''", 5, "A"},
        {"SELECT X FROM T", 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(db.Prep(c.text), SQL_OK);
        // Installed after each Prep, on the statement just prepared.
        db.s->direct_action = fn;
        db.s->direct_context = &seen;
        seen = Seen{};
        EXPECT_EQ(SQLDirectFile(db.h, &key, nullptr), SQL_OK);
        EXPECT_EQ(seen.action, c.action);
        EXPECT_EQ(seen.bytes, c.bytes);
    }
    void* row = nullptr;
    int32_t len = -1;
    // The function above touches neither output, yet the row and its length are filled:
    // SQLDirectFetch sets them itself after action 7 succeeds.
    EXPECT_EQ(SQLDirectFetch(db.h, &row, &len), SQL_OK);
    EXPECT_EQ(seen.action, 7);
    EXPECT_NE(row, nullptr);
    EXPECT_GT(len, 0);
}

TEST(CursorNames, LengthsClashesAndTheDefaultName) {
    CallDb db;
    int32_t other = 0;
    ASSERT_EQ(SQLAllocStmt(db.handle, &other), SQL_OK);
    char name[32];
    int16_t len = 0;
    EXPECT_EQ(SQLGetCursorName(db.h, name, sizeof name, &len), SQL_OK);   // a default name
    EXPECT_GT(len, 0);
    // The order of the rows matters. "C1" is first given to one statement, which may take it
    // again, and only then can the other statement clash with it. The clash is found for "c1  "
    // too, so case and trailing blanks do not count. A length of 0 and a name of 19 characters are
    // refused alike with 34000.
    struct Case {
        int32_t stmt;
        const char* name;
        int16_t length;
        std::string state;   // "" accepted
    } cases[] = {
        {db.h, nullptr, 3, "S1009"},
        {db.h, "C1", -5, "S1090"},
        {db.h, "C1", 0, "34000"},
        {db.h, "ABCDEFGHIJKLMNOPQRS", SQL_NUL_TERMINATED, "34000"},
        {db.h, "C1", SQL_NUL_TERMINATED, ""},
        {db.h, "C1", SQL_NUL_TERMINATED, ""},   // its own name again
        {other, "c1  ", SQL_NUL_TERMINATED, "3C000"},
        {other, "C2", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "NULL") + "/" + std::to_string(c.length));
        const int16_t rc = SQLSetCursorName(c.stmt, c.name, c.length);
        if (c.state.empty()) {
            EXPECT_EQ(rc, SQL_OK);
        } else {
            EXPECT_EQ(rc, SQL_FAILED);
            // The diagnostic is read from the statement of the case, which is not the same one in
            // every row.
            char state[6] = "";
            int32_t native = 0;
            char msg[200];
            int16_t l = 0;
            ASSERT_EQ(SQLError(0, 0, c.stmt, state, &native, msg, sizeof msg, &l), SQL_OK);
            EXPECT_EQ(std::string(state), c.state);
        }
    }
    EXPECT_EQ(SQLGetCursorName(db.h, name, sizeof name, &len), SQL_OK);
    EXPECT_STREQ(name, "C1");
    // Size 2 leaves room for one character and the terminator, while the length still gives the
    // full 2.
    EXPECT_EQ(SQLGetCursorName(db.h, name, 2, &len), SQL_OK_WITH_INFO);
    EXPECT_STREQ(name, "C");
    EXPECT_EQ(len, 2);
    EXPECT_EQ(SQLGetCursorName(db.h, name, -1, &len), SQL_FAILED);
    EXPECT_EQ(db.State(), "S1090");
    SQLFreeStmt(other, SQL_FREE_DROP);
}

}  // namespace
