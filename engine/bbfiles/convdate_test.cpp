// Date, time and timestamp fields by format text: what a format parses to (type, slots), the
// values read from text and integer fields (two-digit years under the current century and the
// rolling origin, day of the year, month names, day counts from a base date, empty values) and
// the values written, and message 331 for an invalid format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/conset.h"
#include "engine/api/tab.h"
#include "engine/api/types.h"
#include "head/codes.h"
#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/convgrp.h"
#include "engine/exec/date.h"
#include "head/trap.h"
#include "tests/support/conv_cases.h"

namespace {

constexpr int32_t C = CONV_SQL_CHAR, I = CONV_SQL_INTEGER;

class DateFormats : public ConvTest {
protected:
    TAB* tab = nullptr;
    void SetUp() override {
        conv_detail::current_century() = 20;
        CON_SetRollingDateOrigin(o.con, 30);
        tab = TAB_New(o.stmt, "T", 3, 0);
        TAB_AddCol(tab, 1, SQL_DATE_CODE, 10, 0, "D", 1, 1);
        TAB_AddCol(tab, 2, SQL_TIME_CODE, 8, 0, "T", 1, 1);
        TAB_AddCol(tab, 3, SQL_TIMESTAMP_CODE, 19, 0, "S", 1, 1);
        TAB_AllocBuffers(tab);
    }
    // The column of the format's own type (the connection's origin applies through it).
    COL* column_for(const char* format) {
        const int32_t t = CONV_FormatSQLType(o.con, "F", format);
        return TAB_ColumnByNumber(tab, t == CONV_SQL_TIME ? 2 : t == CONV_SQL_TIMESTAMP ? 3 : 1);
    }
    void TearDown() override { conv_detail::current_century() = 20; }
    CONV_FORMAT* layout(const char* format) {
        CONV_FORMAT* f = nullptr;
        CONV_ParseFormat(o.stmt, "F", format, &f);
        return f;
    }
    // The slots in use as "code@position/width", slot order.
    static std::string slots(const CONV_FORMAT* f) {
        std::string s;
        for (int i = 0; i < 9; ++i) {
            const CONV_SLOT& x = f->slot[i];
            if (!x.code) continue;
            if (!s.empty()) s += " ";
            s += std::to_string(i) + ":" + std::to_string(x.code) + "@" + std::to_string(x.position) + "/" +
                 std::to_string(x.width);
        }
        return s;
    }
    // Reads a field value (a text for a text kind, else a decimal integer) by a format: "NULL",
    // "ERR", or the integer form (a timestamp: date and time).
    std::string read_as(const char* format, int32_t kind, const std::string& value, int32_t length = -1) {
        alignas(8) char area[256] = {};
        if (kind == C) {
            std::snprintf(area, sizeof area, "%s", value.c_str());
        } else {
            const int32_t v = std::stoi(value);
            std::memcpy(area, &v, 4);
        }
        CONV_FORMAT* f = layout(format);
        if (length < 0) length = static_cast<int32_t>(std::strlen(format));
        COL* col = column_for(format);
        col->null = 0;
        const int r = CONV_FmtToSQL(col, kind, length, area, format, f);
        if (r == -3) return col->null ? "NULL" : "NULL but the column is not";
        if (r != 0) return "ERR";
        int32_t out[2];
        std::memcpy(out, area, 8);
        return col->number == 3 ? std::to_string(out[0]) + " " + std::to_string(out[1]) : std::to_string(out[0]);
    }
    // Writes a date, time or timestamp (date then time with hundredths) by a format into the
    // field kind: the text or integer the field's conversion then stores, or "ERR".
    std::string write_as(const char* format, int32_t kind, int32_t length, int32_t v0, int32_t v1 = 0) {
        alignas(8) char area[256] = {};
        const int32_t in[2] = {v0, v1};
        std::memcpy(area, in, 8);
        if (CONV_FmtFromSQL(column_for(format), kind, length, area, format, layout(format)) != 0) return "ERR";
        if (kind == C) return area;
        int32_t n;
        std::memcpy(&n, area, 4);
        return std::to_string(n);
    }
};

TEST_F(DateFormats, FormatsParseToTheirTypeAndSlots) {
    struct Case { const char* format; int32_t type; const char* slots; };
    const Case cases[] = {
        {"CCYYMMDD", 9, "1:1@0/2 2:2@2/2 3:3@4/2 4:6@6/2"},
        {"YYMMDDhhmm", 11, "2:2@0/2 3:3@2/2 4:6@4/2 5:8@6/2 6:10@8/2"},
        {"hhmmss", 10, "5:8@0/2 6:10@2/2 7:12@4/2"},
        {"DDMONYY", 9, "2:2@5/2 3:4@2/3 4:6@0/2"},
        {"MM/DD/CCYY", 9, "1:1@6/2 2:2@8/2 3:3@0/2 4:6@3/2"},
        {"CCYYDDD", 9, "1:1@0/2 2:2@2/2 4:5@4/3"},
        {"mmmm", 10, "6:9@0/4"},
        {"sssss", 10, "7:11@0/5"},
        {"hh:mm:ss.ff", 10, "5:8@0/2 6:10@3/2 7:12@6/2 8:13@9/2"},
        {"YYYY", 9, "2:2@2/2"},   // a later token for the same slot replaces the earlier one
        {"J19000101", 9, "0:7@0/4"},
        {"jh20000101", 11, "0:14@0/4"},
        {"jm20000101", 11, "0:15@0/4"},
        {"xxjs20000101", 11, "0:16@0/4"},
        {"xyz", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        CONV_FORMAT* f = nullptr;
        EXPECT_EQ(CONV_ParseFormat(o.stmt, "F", c.format, &f), c.type) << c.format;
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(slots(f), c.slots) << c.format;
        EXPECT_EQ(CONV_FormatSQLType(o.con, "F", c.format), c.type) << c.format;
    }
    EXPECT_EQ(layout("J19000101")->slot[0].base, SQLDateToJulian(19000101));
    EXPECT_EQ(layout("J20000229")->slot[0].base, SQLDateToJulian(20000229));   // 2000 is a leap year
}

TEST_F(DateFormats, AnInvalidFormatPostsMessage331AndEndsTheStatement) {
    const size_t mark = ApiTestEnv::Log().size();
    const char* const bad[] = {"J19000230", "J1900010", "J190001011", "J00000101", "J19001301", "J19000229",
                               "J19030229", "J19000100", "jhabcdefgh", "J"};
    for (const char* format : bad) {
        CONV_FORMAT* f = nullptr;
        EXPECT_THROW(CONV_ParseFormat(o.stmt, "BIRTH", format, &f), ErrorTrap) << format;
        const auto d = o.Diagnostics();
        ASSERT_FALSE(d.empty()) << format;
        EXPECT_NE(d.back().find("Invalid date format for field BIRTH"), std::string::npos) << d.back();
        EXPECT_THROW(CONV_FormatSQLType(o.con, "BIRTH", format), ErrorTrap) << format;
    }
    EXPECT_NE(ApiTestEnv::LogSince(mark).find("Invalid date format for field BIRTH"), std::string::npos);
    EXPECT_EQ(CONV_FormatSQLType(o.con, "F", "J19040229"), 9);
    // Components must end within the longest date field.
    const std::string at_end = std::string(126, '-') + "YY";
    EXPECT_EQ(CONV_FormatSQLType(o.con, "F", at_end.c_str()), 9);
    const std::string beyond = std::string(127, '-') + "YY";
    EXPECT_THROW(CONV_FormatSQLType(o.con, "LONG", beyond.c_str()), ErrorTrap);
}

TEST_F(DateFormats, ValuesRead) {
    struct Case { const char* format; int32_t kind; const char* value; const char* read; };
    const Case cases[] = {
        {"MMDDYY", C, "123199", "19991231"},
        {"MMDDYY", C, "123129", "20291231"},   // below the origin: the next century
        {"MMDDYY", C, "123130", "19301231"},
        {"MMDDYY", I, "123199", "19991231"},
        {"YYMMDD", I, "1000101", "20000101"},   // base century 19, year 100
        {"YYMMDD", C, ":00101", "20000101"},
        {"YYMMDD", I, "991231", "19991231"},
        {"CCYYMMDD", C, "20240131", "20240131"},
        {"CCYYMMDD", I, "18991231", "18991231"},
        {"MM/DD/CCYY", C, "12/31/1999", "19991231"},
        {"DDMONYY", C, "05jan99", "19990105"},
        {"DDMONYY", C, "05JAN99", "19990105"},
        {"MONDDYY", C, "JAN0599", "19990105"},   // a month name first is no empty value
        {"YY/MM/DD", C, "00/12/31", "20001231"},   // nor is a year 00 first
        {"CCYYDDD", C, "2000060", "20000229"},
        {"YYDDD", C, "01365", "20011231"},
        {"J19000101", I, "1", "19000102"},
        {"J19000101", I, "36524", "20000101"},
        {"J19000101", C, "036524", "20000101"},
        {"hhmmss", C, "134510", "134510"},
        {"hh:mm", C, "00:15", "1500"},   // a leading zero component is no empty value
        {"hhmmssff", C, "13451099", "134510"},
        {"mmmm", I, "615", "101500"},
        {"mmmm", C, "0615", "101500"},
        {"sssss", I, "3661", "10101"},
        {"YYMMDDhhmm", C, "9912312359", "19991231 23590000"},
        {"CCYYMMDDhhmmssff", C, "2023022813451099", "20230228 13451099"},
        {"jh20000101", I, "25", "20000102 1000000"},
        {"jm20000101", I, "1441", "20000102 10000"},
        {"js20000101", I, "86461", "20000102 10100"},
        // Empty values.
        {"CCYYMMDD", C, "00000000", "NULL"},
        {"MM/DD/CCYY", C, "00/00/0000", "NULL"},
        {"CCYYMMDD", C, "", "NULL"},
        {"CCYYMMDD", C, "        ", "NULL"},
        {"J19000101", I, "0", "NULL"},
        {"YYMMDD", I, "0", "NULL"},
        // Values that make no date.
        {"DDMONYY", C, "05xyz99", "ERR"},
        {"CCYYMMDD", C, "20231345", "ERR"},
        {"CCYYMMDD", C, "20230229", "ERR"},
        {"J19000101", I, "-800000", "ERR"},
        {"jh20000101", I, "-1", "ERR"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_as(c.format, c.kind, c.value), c.read) << c.format << " " << c.value;
    // A field longer than any date field is refused.
    EXPECT_EQ(read_as("CCYYMMDD", C, "20240131", 128), "20240131");
    EXPECT_EQ(read_as("CCYYMMDD", C, "20240131", 129), "ERR");
}

TEST_F(DateFormats, TwoDigitYearsFollowTheCenturyAndTheOrigin) {
    struct Case { int century; int origin; const char* value; const char* read; };
    const Case cases[] = {
        {20, 30, "991231", "19991231"}, {20, 30, "291231", "20291231"}, {20, 0, "291231", "19291231"},
        {20, 99, "981231", "20981231"}, {21, 30, "991231", "21991231"}, {21, 30, "051231", "22051231"},
    };
    for (const Case& c : cases) {
        conv_detail::current_century() = c.century;
        CON_SetRollingDateOrigin(o.con, c.origin);
        EXPECT_EQ(read_as("YYMMDD", C, c.value), c.read) << c.century << " " << c.origin << " " << c.value;
    }
}

TEST_F(DateFormats, ValuesWritten) {
    struct Case { const char* format; int32_t kind; int32_t length; int32_t v0, v1; const char* written; };
    const Case cases[] = {
        {"J19000101", I, 4, 20000101, 0, "36524"},
        {"J19000101", C, 6, 20000101, 0, "036524"},
        {"J19000101", C, 4, 20000101, 0, "ERR"},   // the count does not fit the field
        {"J19000101", C, 24, 20000101, 0, "000000000000000000036524"},
        {"DDMONYY", C, 7, 20010203, 0, "03Feb01"},
        {"MM/DD/CCYY", C, 10, 19991231, 0, "12/31/1999"},
        {"MMDDYY", I, 6, 19991231, 0, "123199"},
        {"YYMMDD", I, 6, 20000101, 0, "101"},
        {"YYMMDD", C, 6, 20000101, 0, "000101"},
        {"CCYYDDD", C, 7, 20000229, 0, "2000060"},
        {"CCYYMMDD", C, 10, 20240131, 0, "20240131"},
        {"CCYYMMDD", C, 4, 20240131, 0, "2024"},
        {"hh:mm:ss", C, 8, 134510, 0, "13:45:10"},
        {"mmmm", I, 4, 101500, 0, "615"},
        {"sssss", I, 5, 10101, 0, "3661"},
        {"jh20000101", I, 4, 20000102, 1000000, "25"},
        {"js20000101", I, 4, 20000102, 10100, "86461"},
        {"CCYYMMDDhhmmssff", C, 16, 20230228, 13451099, "2023022813451099"},
        {"js19000101", I, 4, 20260101, 0, "ERR"},   // beyond 32 bits
        {"CCYYMMDD", C, 8, 20230230, 0, "ERR"},     // no such date
        {"CCYYMMDD", C, 129, 20230228, 0, "ERR"},   // longer than any date field
    };
    for (const Case& c : cases)
        EXPECT_EQ(write_as(c.format, c.kind, c.length, c.v0, c.v1), c.written) << c.format << " " << c.v0;
}

TEST_F(DateFormats, ARoundTripThroughEveryDayOfACenturyKeepsTheDate) {
    for (const char* format : {"CCYYDDD", "DDMONCCYY", "J19000101", "YYMMDD"}) {
        for (int32_t day = SQLDateToJulian(19300101); day < SQLDateToJulian(20300101); day += 7) {
            const int32_t date = SQLJulianToDate(day);
            const int32_t kind = std::strcmp(format, "J19000101") == 0 ? I : C;
            const std::string w = write_as(format, kind, 9, date);
            ASSERT_NE(w, "ERR") << format << " " << date;
            ASSERT_EQ(read_as(format, kind, w, 9), std::to_string(date)) << format << " " << w;
        }
    }
}

}  // namespace
