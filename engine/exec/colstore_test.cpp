// Tests of the typed column stores the log tables fill their rows with, on a real table's row
// buffer.
#include "engine/exec/colstore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/exec/conv.h"
#include "tests/support/exec_real_stmt.h"
#include "tests/support/exec_tables.h"

namespace {

// Builds a table with one column for each kind of store, and the tests write through the COL_Put
// functions and then read the raw field bytes, so leftovers are checked as well as values. Each
// test, and each refused case, makes its own Columns, so no row state passes from one to the next.
// The refusal test counts on the columns of a fresh row being NULL.
struct Columns {
    // Members are initialised in the order they are declared: t needs st, and the column pointers
    // need t.
    ExecStmt st;
    TAB* t = ExecNewTable(st.stmt(), "LOG", {{"MSG", 1, 1, 7},     // CHAR(7)
                                             {"TXT", 2, 12, 7},    // VARCHAR(7)
                                             {"N", 3, 4, 10},
                                             {"S", 4, 5, 5},
                                             {"D", 5, 9, 10},
                                             {"T", 6, 10, 8},
                                             {"F", 7, 8, 15},
                                             {"S2", 8, 5, 5}});
    COL* chr = &t->cols[0];
    COL* var = &t->cols[1];
    COL* num = &t->cols[2];
    COL* small = &t->cols[3];
    COL* date = &t->cols[4];
    COL* time = &t->cols[5];
    COL* dbl = &t->cols[6];
    COL* small2 = &t->cols[7];   // a two-byte SMALLINT field, as a driver's record may lay it out
    // Just the length changes, and the stores choose between a 32-bit and a 16-bit write by that
    // length.
    Columns() { small2->length = 2; }
};

TEST(ColumnStores, TextsGoIntoCharColumnsWithoutTrailingBlanks) {
    Columns w;
    // All eight bytes are filled first, so that any byte the store leaves alone shows up as a z.
    std::memset(w.chr->field, 'z', 8);
    EXPECT_EQ(COL_PutChar(w.chr, "abc   "), 0);
    EXPECT_EQ(ExecField(w.chr), std::string("abc\0\0\0\0\0", 8)) << "the field is cleared first";
    EXPECT_FALSE(COL_IsNull(w.chr));
    EXPECT_EQ(COL_PutText(w.var, "1234567"), 0) << "seven characters and the terminator fit";
    EXPECT_EQ(ExecField(w.var), std::string("1234567\0", 8));
    EXPECT_EQ(COL_PutText(w.var, ""), 0);
    EXPECT_EQ(ExecField(w.var), std::string(8, '\0'));
}

TEST(ColumnStores, IntegersDatesAndTimes) {
    Columns w;
    EXPECT_EQ(COL_PutLong(w.num, -123456), 0);
    EXPECT_EQ(ExecGetInt(w.num), -123456);
    EXPECT_FALSE(COL_IsNull(w.num));
    EXPECT_EQ(COL_PutLong(w.small, 70000), 0) << "the row buffer's SMALLINT field has 32 bits";
    EXPECT_EQ(ExecGetInt(w.small), 70000);
    EXPECT_EQ(COL_PutLong(w.small2, -300), 0);
    // Two bytes are read back directly, because the field is now as short as an int16_t.
    int16_t s;
    std::memcpy(&s, w.small2->field, 2);
    EXPECT_EQ(s, -300) << "a two-byte field takes the value as 16 bits";

    // A leap day: the number splits into 20000229 / 10000 = 2000, then 2, then 29.
    EXPECT_EQ(COL_PutDate(w.date, 20000229), 0);
    DATE_STRUCT d;
    std::memcpy(&d, w.date->field, sizeof d);
    EXPECT_EQ(d.year, 2000);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29);
    EXPECT_FALSE(COL_IsNull(w.date));

    EXPECT_EQ(COL_PutTime(w.time, 235958), 0);
    TIME_STRUCT t;
    std::memcpy(&t, w.time->field, sizeof t);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
}

TEST(ColumnStores, AnInvalidDateStoresZeroDate) {
    Columns w;
    // The number splits into year 2000, month 13 and day 1; the store still succeeds and clears
    // the NULL flag.
    EXPECT_EQ(COL_PutDate(w.date, 20001301), 0);
    EXPECT_EQ(ExecField(w.date), std::string(6, '\0')) << "0000-00-00";
    EXPECT_FALSE(COL_IsNull(w.date));
}

TEST(ColumnStores, RefusedStoresChangeNothing) {
    // Lambdas without captures convert to plain function pointers, so each case can name its store
    // and its column before any Columns exists; both are applied to the fresh one made in the
    // loop.
    const struct { const char* what; int (*store)(Columns&); COL* (*col)(Columns&); } cases[] = {
        {"text into INTEGER", [](Columns& w) { return COL_PutChar(w.num, "1"); }, [](Columns& w) { return w.num; }},
        {"text as long as the field", [](Columns& w) { return COL_PutChar(w.chr, "12345678"); }, [](Columns& w) { return w.chr; }},
        {"longer text", [](Columns& w) { return COL_PutText(w.var, "123456789012"); }, [](Columns& w) { return w.var; }},
        {"integer into CHAR", [](Columns& w) { return COL_PutLong(w.chr, 1); }, [](Columns& w) { return w.chr; }},
        {"integer into DOUBLE", [](Columns& w) { return COL_PutLong(w.dbl, 1); }, [](Columns& w) { return w.dbl; }},
        {"beyond a two-byte SMALLINT", [](Columns& w) { return COL_PutLong(w.small2, 70000); }, [](Columns& w) { return w.small2; }},
        {"date into TIME", [](Columns& w) { return COL_PutDate(w.time, 20000101); }, [](Columns& w) { return w.time; }},
        {"time into DATE", [](Columns& w) { return COL_PutTime(w.date, 101010); }, [](Columns& w) { return w.date; }},
    };
    for (const auto& c : cases) {
        Columns w;
        COL* col = c.col(w);
        // A known pattern makes a cleared or partly written field visible, which a field of zeros
        // would hide.
        std::memset(col->field, 'q', static_cast<size_t>(col->length));
        const std::string before = ExecField(col);
        EXPECT_EQ(c.store(w), -1) << c.what;
        EXPECT_EQ(ExecField(col), before) << c.what;
        EXPECT_TRUE(COL_IsNull(col)) << c.what << ": still NULL";
    }
}

}  // namespace
