// The value stack: its limits, pushes of columns and parameters with padding, pops with
// trimming and type checks, and the conversions on pop.
#include "engine/exec/stk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "engine/api/colconv.h"
#include "engine/api/prm.h"
#include "head/trap.h"
#include "tests/support/exec_real_stmt.h"
#include "tests/support/exec_tables.h"

namespace {

// Checks a value stack built afresh for each test on the test statement's connection, so settings
// changed through st.con act on that test alone. A test pushes values, then looks at the stack's
// own fields, at the top item or at what a pop hands back. Calls that should fail run inside
// Raised, which first clears the posted errors, so the state it returns belongs to that call.
// Tests that go on after a raised error rely on the stack staying usable, and TopText needs a
// zero-terminated value on top.
class Stack : public ::testing::Test {
protected:
    ExecStmt st;
    STK* stk = nullptr;
    void SetUp() override { stk = STK_New(st.stmt()); }
    // The SQLSTATE a call raised, or "" when it returned.
    template <typename F>
    std::string Raised(F f) {
        st.ClearPosts();
        try {
            f();
        } catch (const ErrorTrap&) {
            return st.LastState();
        }
        return "";
    }
    std::string TopText() { return reinterpret_cast<const char*>(STK_Top(stk)->data); }
};

TEST_F(Stack, TheThirtyThirdPushFails) {
    for (int i = 0; i < 32; ++i) STK_PushInt(stk, i);
    // Thirty-two items fill the default capacity. The refused push must leave the count at 32, and
    // a reset is enough to make the stack usable again.
    EXPECT_EQ(Raised([&] { STK_PushInt(stk, 32); }), "S1001");
    EXPECT_EQ(stk->count, 32);
    STK_Reset(stk);
    EXPECT_EQ(Raised([&] { STK_PushInt(stk, 1); }), "");
}

TEST_F(Stack, LimitsComeFromTheConnection) {
    st.con.MaxStackSize = 3;
    st.con.MaxStackData = 1;
    STK* small = STK_New(st.stmt());
    EXPECT_EQ(small->capacity, 3);
    // One kilobyte plus the six extra bytes: 1 * 1024 + 6 = 1030. The default gives 32 * 1024 + 6
    // = 32774 in the same way.
    EXPECT_EQ(small->data_size, 1030u);
    st.con.MaxStackSize = 0;   // not set: the defaults
    st.con.MaxStackData = 0;
    STK* dflt = STK_New(st.stmt());
    EXPECT_EQ(dflt->capacity, 32);
    EXPECT_EQ(dflt->data_size, 32774u);
}

TEST_F(Stack, AFullDataAreaIsStackDataSizeOverflow) {
    std::string big(16383, 'a');   // 16384 bytes with the NUL: two take 32768 of 32774
    EXPECT_EQ(Raised([&] { STK_PushString(stk, big.c_str()); }), "");
    EXPECT_EQ(Raised([&] { STK_PushString(stk, big.c_str()); }), "");
    // Only 32774 - 32768 = 6 bytes are left, and even a null reserves 8. The item limit is far
    // away, so the text checked next tells that the data area ran out.
    EXPECT_EQ(Raised([&] { STK_PushNull(stk); }), "S1001");
    EXPECT_EQ(st.LastText(), "Stack data size overflow");
    STK_Pop(stk);
    // The pop leaves 32774 - 16384 = 16390 bytes free. This text needs 16391 + 1 = 16392 and fails
    // by two bytes, while the 16384 of the first text fit again. The final count of 2 shows that
    // no refused push left an item behind.
    std::string longer(16383 + 8, 'b');
    EXPECT_EQ(Raised([&] { STK_PushString(stk, longer.c_str()); }), "S1001");
    EXPECT_EQ(Raised([&] { STK_PushString(stk, big.c_str()); }), "");
    EXPECT_EQ(stk->count, 2);
}

TEST_F(Stack, PopsFromAnEmptyStackOrADamagedItemFail) {
    EXPECT_EQ(Raised([&] { STK_Pop(stk); }), "S1001");
    STK_PushInt(stk, 1);
    // The address just past the end is the nearest one outside the area, so this also tests the
    // bound itself. The pop has to check the item's pointer before handing it out.
    stk->items[0].data = stk->data + stk->data_size;   // outside the data area
    EXPECT_EQ(Raised([&] { STK_Pop(stk); }), "S1001");
}

TEST_F(Stack, ItemsAreLaidOutInPushOrderInStepsOfEight) {
    STK_PushString(stk, "ab");
    STK_PushDouble(stk, 1.5);
    STK_PushNull(stk);
    // Three bytes with the terminator are rounded up to 8, so the double starts at offset 8 and
    // the null at 16. Popping the null gives its 8 bytes back: 24 becomes 16.
    EXPECT_EQ(stk->items[0].len, 8);
    EXPECT_EQ(stk->items[1].data, stk->data + 8);
    EXPECT_EQ(stk->used, 24u);
    STK_Pop(stk);
    EXPECT_EQ(stk->used, 16u);
}

TEST_F(Stack, ColumnsArePushedAsTheRowBufferHoldsThem) {
    TAB* t = ExecNewTable(st.stmt(), "T", {{"C", 1, 1, 9}, {"N", 2, 4, 10}});
    COL* col = &t->cols[0];   // CHAR(9): a field of 10
    ExecSetText(col, "ab");

    STK_PushColumn(stk, col);
    // Without FixedLengthCharType the text comes as stored. With it, seven blanks bring "ab" to
    // nine characters.
    EXPECT_EQ(TopText(), "ab");
    st.con.FixedLengthCharType = 1;
    STK_PushColumn(stk, col);
    EXPECT_EQ(TopText(), "ab       ");   // padded to the length less one
    STMT_SetInternal(st.stmt(), 1);
    STK_PushColumn(stk, col);
    EXPECT_EQ(TopText(), "ab");          // never on internal result-set statements
    STMT_SetInternal(st.stmt(), 0);

    COL_SetNull(col);
    size_t before = stk->used;
    STK_PushColumn(stk, col);
    EXPECT_EQ(STK_Top(stk)->type, STK_NULL);
    // The field of 10 bytes is rounded up to 16, the same room a filled column would take.
    EXPECT_EQ(stk->used - before, 16u);  // the full column length is still reserved

    ExecSetInt(&t->cols[1], 77);
    STK_PushColumn(stk, &t->cols[1]);
    // STK_PopInt raises 07006 for other types, so this also shows that the column was pushed as an
    // INTEGER.
    EXPECT_EQ(STK_PopInt(stk), 77);
}

// What the column is handed shows in its field: the text without its trailing blanks, a value
// of its own type and length (read as the column's type), NULL for the truth value.
TEST_F(Stack, PopIntoAColumnLeavesTheConversionToTheColumn) {
    TAB* t = ExecNewTable(st.stmt(), "T", {{"C", 1, 1, 9}, {"N", 2, 4, 10}, {"V", 3, 12, 9}});
    COL* chr = &t->cols[0];
    COL* num = &t->cols[1];
    COL* var = &t->cols[2];
    STK_PushString(stk, "xy  ");
    STK_PopColumn(stk, chr);
    // The explicit length of 10 is needed because a literal alone would end at its first zero. It
    // covers the whole field: two letters, then zeros where the blanks and older bytes could have
    // been.
    EXPECT_EQ(ExecField(chr), std::string("xy\0\0\0\0\0\0\0\0", 10));
    EXPECT_FALSE(COL_IsNull(chr));
    STK_PushString(stk, "12");
    STK_PopColumn(stk, num);
    EXPECT_EQ(ExecGetInt(num), 12) << "handed as a text, converted by the column";
    STK_PushInt(stk, 5);
    STK_PopColumn(stk, num);
    EXPECT_EQ(ExecGetInt(num), 5);
    STK_PushInt(stk, -5);
    STK_PopColumn(stk, var);
    EXPECT_EQ(ExecGetText(var), "-5") << "handed as an integer, converted by the column";
    // This truth value has no number to store, so the 5 from the earlier pop must go: the column
    // turns null and its four bytes are zeroed.
    STK_PushYes(stk);
    STK_PopColumn(stk, num);
    EXPECT_TRUE(COL_IsNull(num));
    EXPECT_EQ(ExecField(num), std::string(4, '\0'));
}

TEST_F(Stack, ParametersArePushedWithTheirType) {
    PRM* p = PRM_New(st.stmt(), 1);
    char text[] = "abc";
    int32_t len = kPrmNTS;
    PRM_SetType(p, SQL_C_CHAR_CODE, 1, 3, 0);
    PRM_SetBuffer(p, text, &len);
    STK_PushParam(stk, p);
    EXPECT_EQ(STK_Top(stk)->type, SQL_C_CHAR_CODE);
    EXPECT_EQ(TopText(), "abc");
    // The parameter holds the address of len, so changing the variable alters the next push
    // without binding the buffer again.
    len = kPrmNullData;
    STK_PushParam(stk, p);
    EXPECT_EQ(STK_Top(stk)->type, STK_NULL);
    len = kPrmNTS;
    PRM_SetCType(p, 3);   // not a C type
    STK_PushParam(stk, p);
    EXPECT_EQ(STK_Top(stk)->type, STK_NULL);
}

// Bytes have no terminator and a stack item is reserved in steps of 8: a binary parameter keeps
// its own length on the way into a binary column, whatever its length and its bytes.
TEST_F(Stack, BinaryParametersKeepTheirLengthIntoABinaryColumn) {
    struct Case { std::string bytes; };
    // The sizes 0, 1, 4, 8 and 300 fall on and between the steps of 8, so a length taken from the
    // reserved room would show. The explicit 4 keeps the leading zero byte in the third value.
    const Case cases[] = {{""}, {std::string("a", 1)}, {std::string("\0\x01\xfe\xff", 4)}, {"abcdefgh"}, {std::string(300, 'x')}};
    for (const Case& c : cases) {
        TAB* t = ExecNewTable(st.stmt(), "B", {{"DATA", 1, -4, 1000}});
        COL* col = &t->cols[0];
        PRM* p = PRM_New(st.stmt(), 1);
        std::string value = c.bytes;
        int32_t len = static_cast<int32_t>(value.size());
        PRM_SetType(p, SQL_C_BINARY_CODE, -4, 1000, 0);
        PRM_SetBuffer(p, value.data(), &len);
        STK_PushParam(stk, p);
        STK_PopColumn(stk, col);
        char out[1100];
        EXPECT_EQ(COL_ToC(col, SQL_C_BINARY_CODE, out, sizeof out), len) << c.bytes.size();
        EXPECT_EQ(std::string(out, static_cast<size_t>(len)), c.bytes);
        EXPECT_EQ(stk->count, 0);
    }
}

TEST_F(Stack, TrailingBlanksOfTextsAreCutOnPop) {
    STK_PushString(stk, "ab  ");
    EXPECT_STREQ(reinterpret_cast<char*>(STK_Pop(stk).data), "ab");
    STK_PushString(stk, "ab  ");
    EXPECT_STREQ(reinterpret_cast<char*>(STK_PopNoTrim(stk).data), "ab  ");
    // The setting is changed after the stack was made and still counts, so it is read at the pop
    // and not kept from STK_New.
    st.con.SWLNoStringTrim = 1;
    STK_PushString(stk, "ab  ");
    EXPECT_STREQ(reinterpret_cast<char*>(STK_Pop(stk).data), "ab  ");
}

TEST_F(Stack, PopStringCopiesTheTextItHadBeforeTheCut) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    STK_PushString(stk, "ab  ");
    STK_PopString(stk, buf, sizeof buf);
    // The text had four bytes before the cut, so four are copied, with zeros in place of the two
    // blanks. The fifth byte is still the filler, which shows that no terminator was added.
    EXPECT_EQ(std::string(buf, 5), std::string("ab\0\0#", 5));
    std::memset(buf, '#', sizeof buf);
    STK_PushString(stk, "abcdefghijk");
    STK_PopString(stk, buf, 4);   // never past the capacity
    EXPECT_EQ(std::string(buf, 5), "abcd#");
    STK_PushInt(stk, 1);
    EXPECT_EQ(Raised([&] { STK_PopString(stk, buf, sizeof buf); }), "07006");
}

TEST_F(Stack, TruthValueOfTheTopItem) {
    // Lambdas without captures convert to plain function pointers, so they can share a table with
    // the STK_Push functions that take only the stack.
    struct Case { void (*push)(STK*); int value; const char* state; };
    const Case cases[] = {
        {[](STK* s) { STK_PushInt(s, 7); }, 1, ""},  {[](STK* s) { STK_PushInt(s, 0); }, 0, ""},
        {STK_PushDontKnow, -1, ""},                  {STK_PushNever, -2, ""},
        {STK_PushAlways, 1, ""},                     {STK_PushYes, 0, "07006"},
        {STK_PushNull, 0, "07006"},                  {[](STK* s) { STK_PushString(s, "1"); }, 0, "07006"},
    };
    EXPECT_EQ(STK_IntValue(stk), 0);   // empty stack
    for (const Case& c : cases) {
        c.push(stk);
        // No case expects -99, so a call that returned without giving a value could not pass by
        // chance.
        int v = -99;
        EXPECT_EQ(Raised([&] { v = STK_IntValue(stk); }), c.state);
        if (!*c.state) {
            EXPECT_EQ(v, c.value);
        }
        // Each case starts from an empty stack, whatever the call or its error left on it.
        STK_Reset(stk);
    }
    // A double is refused even when it holds a whole number: the type decides, not the value.
    STK_PushDouble(stk, 1.0);
    EXPECT_EQ(Raised([&] { STK_PopInt(stk); }), "07006");
}

TEST_F(Stack, PopConvertsToTheTypeAsked) {
    STK_PushInt(stk, -42);
    EXPECT_STREQ(STK_PopChar(stk), "-42");
    STK_PushNull(stk);
    EXPECT_STREQ(STK_PopChar(stk), "");
    STK_PushString(stk, "2.5");
    EXPECT_EQ(STK_PopDouble(stk), 2.5);
    DATE_STRUCT d;
    STK_PushNull(stk);
    STK_PopDateNull(stk, &d);
    EXPECT_EQ(d.year + d.month + d.day, 0);
    STK_PushTstamp(stk, TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 0});
    STK_PopDateNull(stk, &d);
    EXPECT_EQ(CONV_DateNumber(d), 20010203);
    TIME_STRUCT t;
    STK_PushString(stk, "10:11:12");
    STK_PopTime(stk, &t);
    EXPECT_EQ(CONV_TimeNumber(t), 101112);
}

TEST_F(Stack, PopTimestampByTheValuesType) {
    time_t now = std::time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    TIMESTAMP_STRUCT ts;
    STK_PushString(stk, "12:30:00");
    STK_PopTstamp(stk, &ts);
    // A text with only a time takes today's local date. The expected number adds 1900 and 1
    // because tm_year counts from 1900 and tm_mon from 0.
    EXPECT_EQ(CONV_DateNumber(DATE_STRUCT{ts.year, ts.month, ts.day}),
              (lt.tm_year + 1900) * 10000 + (lt.tm_mon + 1) * 100 + lt.tm_mday);
    EXPECT_EQ(ts.hour * 100 + ts.minute, 1230);
    STK_PushString(stk, "2001-02-03");
    STK_PopTstamp(stk, &ts);
    EXPECT_EQ(ts.year * 10000 + ts.month * 100 + ts.day, 20010203);
    STK_PushString(stk, "2001-02-03 04:05:06");
    STK_PopTstamp(stk, &ts);
    EXPECT_EQ(ts.hour * 10000 + ts.minute * 100 + ts.second, 40506);
    STK_PushNull(stk);
    STK_PopTstamp(stk, &ts);
    EXPECT_EQ(ts.year, 0);
    // Eight digits without hyphens are refused, although the same date with hyphens was accepted
    // above. The empty text is refused too, unlike the null, which gives a zero timestamp.
    STK_PushString(stk, "20010203");
    EXPECT_EQ(Raised([&] { STK_PopTstamp(stk, &ts); }), "07006");
    STK_PushString(stk, "");
    EXPECT_EQ(Raised([&] { STK_PopTstamp(stk, &ts); }), "07006");
    STK_PushInt(stk, 1);
    EXPECT_EQ(Raised([&] { STK_PopTstamp(stk, &ts); }), "07006");
}

TEST_F(Stack, LongBinaryValuesArePushedWhole) {
    // Seven digits and five bytes make 12. The push gets no length argument, so it must read the 5
    // from the digits, and the zeros among the bytes must not end the copy.
    std::string v = std::string("0000005") + std::string("a\0b\0c", 5);
    STK_PushLongVarBinary(stk, v.data());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(STK_Top(stk)->data), 12), v);
    STK_Dup(stk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(STK_Top(stk)->data), 12), v);
}

TEST_F(Stack, ConvertReplacesTheTopValue) {
    STK_PushInt(stk, 12);
    STK_Convert(stk, SQL_C_CHAR_CODE);
    EXPECT_EQ(TopText(), "12");
    // The value goes from integer to text to numeric to double on one item, each step reading what
    // the last one left, and must still be 12. A null keeps its type instead of being converted.
    STK_Convert(stk, STK_NUMERIC);
    EXPECT_EQ(STK_Top(stk)->type, STK_NUMERIC);
    STK_Convert(stk, SQL_C_DOUBLE_CODE);
    EXPECT_EQ(STK_PopDouble(stk), 12.0);
    STK_PushNull(stk);
    STK_Convert(stk, SQL_C_LONG_CODE);
    EXPECT_EQ(STK_Top(stk)->type, STK_NULL);
    STK_PushString(stk, "x");
    EXPECT_EQ(Raised([&] { STK_Convert(stk, SQL_C_LONGVARBINARY_CODE); }), "07006");
}

TEST_F(Stack, EveryRunOfAQueryStartsEmpty) {
    QRY* qry = QRY_New(st.stmt(), 0, 0, 0);
    STK* first = STK_Init(qry);
    STK_PushInt(first, 1);
    first->never = 1;
    EXPECT_EQ(STK_Never(qry), 1);
    STK* again = STK_Init(qry);
    // The same pointer shows that the query keeps its stack, so the item and the never flag set
    // above would leak into this run unless STK_Init cleared them.
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->count, 0);
    EXPECT_EQ(again->upper_level, -1);
    EXPECT_EQ(STK_Never(qry), 0);
}

}  // namespace
