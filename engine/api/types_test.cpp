// Type rules as one table: for every code of interest, what each rule answers.
#include "engine/api/types.h"

#include <gtest/gtest.h>

namespace {

// Checks the type rules against two tables, one row per type code and one column per rule, so that
// the answers of different rules for one code can be compared side by side. Each test walks its
// table and prints the code with a failed expectation. Codes are written as plain numbers, so a
// changed constant in the code header shows up as a failure here.
struct SqlRow {
    int32_t sqltype;
    int invalid;        // InvalidSQLType
    int32_t check99;    // CheckCType(99, type)
    int32_t dflt;       // DefaultCType
    int32_t sqldflt;    // SQLDefaultCType
    int32_t prec40;     // SQLPrecision(type, 40)
};

// The row for 10 shows where the rules part: the type is valid, CheckCType leaves 99, DefaultCType
// gives 10, SQLDefaultCType gives 0 and the precision is 8 whatever the length. The last rows,
// together with -11, hold refused codes, including 0, 13 and -8 just outside the two valid ranges.
const SqlRow kSqlRows[] = {
    {1, 0, 1, 1, 1, 40},        {2, 0, 1, 1, 1, 40},     {3, 0, 1, 1, 1, 40},
    {4, 0, 4, 4, 4, 10},        {5, 0, 5, 5, 5, 5},      {6, 0, 8, 8, 8, 15},
    {7, 0, 7, 7, 7, 7},         {8, 0, 8, 8, 8, 15},     {9, 0, 9, 9, 9, 10},
    {10, 0, 99, 10, 0, 8},      {11, 0, 99, 11, 0, 16},  {12, 0, 1, 1, 1, 40},
    {-1, 0, -1, -1, -1, 40},    {-2, 0, 99, -2, 0, 0},   {-3, 0, 99, -2, 0, 0},
    {-4, 0, -4, -4, -4, 40},    {-5, 0, 99, 1, 0, 0},    {-6, 0, 99, -6, 0, 0},
    {-7, 0, 99, -7, 0, 0},      {-11, 1, 99, -11, 0, 0}, {0, 1, 99, 99, 0, 0},
    {13, 1, 99, 99, 0, 0},      {-8, 1, 99, 99, 0, 0},
};

// EXPECT_EQ does not stop the test, so one run reports every row that differs.
TEST(SqlTypeRules, EveryRuleForEverySqlCode) {
    for (const SqlRow& r : kSqlRows) {
        EXPECT_EQ(InvalidSQLType(r.sqltype), r.invalid) << r.sqltype;
        EXPECT_EQ(CheckCType(99, r.sqltype), r.check99) << r.sqltype;
        EXPECT_EQ(DefaultCType(r.sqltype), r.dflt) << r.sqltype;
        EXPECT_EQ(SQLDefaultCType(r.sqltype), r.sqldflt) << r.sqltype;
        EXPECT_EQ(SQLPrecision(r.sqltype, 40), r.prec40) << r.sqltype;
        EXPECT_EQ(NotConvertible(1, r.sqltype), 0) << r.sqltype;
    }
}

struct CRow {
    int32_t ctype;
    int invalid;        // InvalidCType
    int invalidbuf;     // InvalidBufType
    int32_t len;        // CTypeLen
};

// Row 7 reads: accepted as a C type, refused as a buffer type, 4 bytes long. The rows from -26 on
// are refused by both validity rules and have length 0.
const CRow kCRows[] = {
    {1, 0, 0, 0},    {4, 0, 0, 4},    {5, 0, 0, 2},    {7, 0, 1, 4},    {8, 0, 0, 8},
    {9, 0, 0, 6},    {10, 0, 1, 6},   {11, 0, 1, 16},  {99, 0, 0, 0},   {-1, 0, 1, 0},
    {-2, 0, 1, 0},   {-4, 0, 1, 0},   {-6, 0, 1, 0},   {-7, 0, 1, 0},   {-15, 0, 0, 2},
    {-16, 0, 0, 4},  {-17, 0, 0, 2},  {-18, 0, 0, 4},  {-26, 1, 1, 0},  {-28, 1, 1, 0},
    {2, 1, 1, 0},    {3, 1, 1, 0},    {12, 1, 1, 0},   {-3, 1, 1, 0},   {0, 1, 1, 0},
};

TEST(CTypeRules, EveryRuleForEveryCCode) {
    for (const CRow& r : kCRows) {
        EXPECT_EQ(InvalidCType(r.ctype), r.invalid) << r.ctype;
        EXPECT_EQ(InvalidBufType(r.ctype), r.invalidbuf) << r.ctype;
        EXPECT_EQ(CTypeLen(r.ctype), r.len) << r.ctype;
        // 99 is left out because it is the one code CheckCType tries to resolve; any other must
        // come back as given.
        if (r.ctype != 99) {
            EXPECT_EQ(CheckCType(r.ctype, 11), r.ctype) << r.ctype;
        }
    }
}

// Compares with sizeof instead of a literal, which ties the lengths to the values the compiler
// really lays out.
TEST(CTypeRules, FloatLengthIsTheFourBytesOfAFloat) {
    EXPECT_EQ(CTypeLen(SQL_C_FLOAT_CODE), int32_t(sizeof(float)));
    EXPECT_EQ(CTypeLen(SQL_C_DOUBLE_CODE), int32_t(sizeof(double)));
}

}  // namespace
