// Tests of the typed column stores the log tables fill their rows with.
#include "engine/exec/colstore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/exec/conv.h"
#include "tests/doubles/interp_fake.h"

namespace {

struct Columns : InterpWorld {
    InterpColumn& chr = t0.Add("MSG", 1, STK_CHAR, 8, 1);           // CHAR(7)
    InterpColumn& var = t0.Add("TXT", 2, STK_CHAR, 8, 12);          // VARCHAR(7)
    InterpColumn& num = t0.Add("N", 3, STK_INTEGER, 4, 4);
    InterpColumn& small = t0.Add("S", 4, STK_SMALLINT, 2, 5);
    InterpColumn& date = t0.Add("D", 5, STK_DATE, 6, 9);
    InterpColumn& time = t0.Add("T", 6, STK_TIME, 6, 10);
    InterpColumn& dbl = t0.Add("F", 7, STK_DOUBLE, 8, 8);
    std::string Bytes(InterpColumn& c) { return c.v.buffer; }
};

TEST(ColumnStores, TextsGoIntoCharColumnsWithoutTrailingBlanks) {
    Columns w;
    w.chr.v.buffer.assign(8, 'z');
    EXPECT_EQ(COL_PutChar(w.chr.col(), "abc   "), 0);
    EXPECT_EQ(w.Bytes(w.chr), std::string("abc\0\0\0\0\0", 8)) << "the field is cleared first";
    EXPECT_FALSE(w.chr.v.null);
    EXPECT_EQ(COL_PutText(w.var.col(), "1234567"), 0) << "seven characters and the terminator fit";
    EXPECT_EQ(w.Bytes(w.var), std::string("1234567\0", 8));
    EXPECT_EQ(COL_PutText(w.var.col(), ""), 0);
    EXPECT_EQ(w.Bytes(w.var), std::string(8, '\0'));
}

TEST(ColumnStores, IntegersDatesAndTimes) {
    Columns w;
    EXPECT_EQ(COL_PutLong(w.num.col(), -123456), 0);
    EXPECT_EQ(GetInt(w.num), -123456);
    EXPECT_FALSE(w.num.v.null);
    EXPECT_EQ(COL_PutLong(w.small.col(), -300), 0);
    int16_t s;
    std::memcpy(&s, w.small.v.buffer.data(), 2);
    EXPECT_EQ(s, -300) << "a two-byte field takes the value as 16 bits";

    EXPECT_EQ(COL_PutDate(w.date.col(), 20000229), 0);
    DATE_STRUCT d;
    std::memcpy(&d, w.date.v.buffer.data(), sizeof d);
    EXPECT_EQ(d.year, 2000);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29);
    EXPECT_FALSE(w.date.v.null);

    EXPECT_EQ(COL_PutTime(w.time.col(), 235958), 0);
    TIME_STRUCT t;
    std::memcpy(&t, w.time.v.buffer.data(), sizeof t);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
}

TEST(ColumnStores, AnInvalidDateStoresZeroDate) {
    Columns w;
    EXPECT_EQ(COL_PutDate(w.date.col(), 20001301), 0);
    EXPECT_EQ(w.Bytes(w.date), std::string(6, '\0')) << "0000-00-00";
    EXPECT_FALSE(w.date.v.null);
}

TEST(ColumnStores, RefusedStoresChangeNothing) {
    const struct { const char* what; int (*store)(Columns&); InterpColumn& (*col)(Columns&); } cases[] = {
        {"text into INTEGER", [](Columns& w) { return COL_PutChar(w.num.col(), "1"); }, [](Columns& w) -> InterpColumn& { return w.num; }},
        {"text as long as the field", [](Columns& w) { return COL_PutChar(w.chr.col(), "12345678"); }, [](Columns& w) -> InterpColumn& { return w.chr; }},
        {"longer text", [](Columns& w) { return COL_PutText(w.var.col(), "123456789012"); }, [](Columns& w) -> InterpColumn& { return w.var; }},
        {"integer into CHAR", [](Columns& w) { return COL_PutLong(w.chr.col(), 1); }, [](Columns& w) -> InterpColumn& { return w.chr; }},
        {"integer into DOUBLE", [](Columns& w) { return COL_PutLong(w.dbl.col(), 1); }, [](Columns& w) -> InterpColumn& { return w.dbl; }},
        {"beyond SMALLINT", [](Columns& w) { return COL_PutLong(w.small.col(), 70000); }, [](Columns& w) -> InterpColumn& { return w.small; }},
        {"date into TIME", [](Columns& w) { return COL_PutDate(w.time.col(), 20000101); }, [](Columns& w) -> InterpColumn& { return w.time; }},
        {"time into DATE", [](Columns& w) { return COL_PutTime(w.date.col(), 101010); }, [](Columns& w) -> InterpColumn& { return w.date; }},
    };
    for (const auto& c : cases) {
        Columns w;
        InterpColumn& col = c.col(w);
        col.v.buffer.assign(col.v.buffer.size(), 'q');
        const std::string before = col.v.buffer;
        EXPECT_EQ(c.store(w), -1) << c.what;
        EXPECT_EQ(col.v.buffer, before) << c.what;
        EXPECT_TRUE(col.v.null) << c.what << ": still NULL";
    }
}

}  // namespace
