// Row comparison and index key stepping: next and previous keys of every storage type as one
// table of cases, blanking beyond the prefix, group breaks, sort order of work-table rows with
// NULLs and descending parts, and the row hash.
#include "engine/api/rowcmp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/colconv.h"
#include "engine/api/tab.h"
#include "engine/api/types.h"
#include "engine/exec/conv.h"
#include "tests/doubles/api_testenv.h"
#include "engine/datasource/ds.h"

namespace {

// A marker that Set and Get translate to and from the column's null flag; it is never stored as
// text.
constexpr const char* kNull = "(null)";

// Columns: 1 CHAR(5), 2 INTEGER, 3 DATE, 4 DOUBLE, 5 CHAR(5), 6 LONGVARCHAR(5). Index 0 is set
// per case.
class Keys : public ::testing::Test {
protected:
    ApiObjects o;
    TAB* tab = nullptr;
    void SetUp() override { tab = Make(0); }
    // Builds the six-column table with column number i + 1 at position i, which the checks on
    // tab->cols below rely on.
    TAB* Make(int32_t driver) {
        TAB* t = TAB_New(o.stmt, "K", 6, 1);
        TAB_AddCol(t, 1, SQL_CHAR_CODE, 5, 0, "A", 1, 1);
        TAB_AddCol(t, 2, SQL_INTEGER_CODE, 10, 0, "B", 1, 1);
        TAB_AddCol(t, 3, SQL_DATE_CODE, 10, 0, "C", 1, 1);
        TAB_AddCol(t, 4, SQL_DOUBLE_CODE, 15, 0, "D", 1, 1);
        TAB_AddCol(t, 5, SQL_CHAR_CODE, 5, 0, "E", 1, 1);
        TAB_AddCol(t, 6, SQL_LONGVARCHAR_CODE, 5, 0, "G", 1, 1);
        // Set before TAB_AllocBuffers lays out the row, because work tables, known by their
        // driver, carry a NULL bitmap behind their columns.
        t->driver = driver;
        TAB_AllocBuffers(t);
        return t;
    }
    // Defines index 0 from pairs of column number and descending flag, given in key order.
    void Index(const std::vector<std::pair<int, int>>& parts) {
        TAB_AddIndex(tab, 0, 0, static_cast<int>(parts.size()), 0);
        for (size_t j = 0; j < parts.size(); ++j)
            TAB_SetIndPart(tab, 0, static_cast<int>(j), parts[j].first, parts[j].second);
    }
    COL* col(int n) { return TAB_ColumnByNumber(tab, n); }
    // Character values are set and read as raw field bytes; others through the text form.
    void Set(int n, const std::string& v) {
        COL* c = col(n);
        if (v == kNull) {
            // The field keeps its earlier bytes; only the flag says NULL.
            c->null = 1;
            return;
        }
        if (c->ctype == SQL_C_CHAR_CODE || c->ctype == SQL_C_LONGVARCHAR_CODE) {
            // Clearing the whole field first leaves zeros behind a short text, so Get can compare
            // every byte. The copy below has no bound of its own: v must leave room for the
            // terminator, at most 5 bytes in these columns.
            std::memset(c->field, 0, static_cast<size_t>(c->length));
            std::memcpy(c->field, v.data(), v.size());
            c->null = 0;
            return;
        }
        COL_FromC(c, SQL_C_CHAR_CODE, v.c_str(), 0);
    }
    std::string Get(int n) {
        COL* c = col(n);
        if (c->null) return kNull;
        // Returns the full field with its terminator and trailing zeros, so a case also proves
        // what the step wrote behind the text. Expected values are therefore built with field6.
        if (c->ctype == SQL_C_CHAR_CODE || c->ctype == SQL_C_LONGVARCHAR_CODE) return std::string(reinterpret_cast<char*>(c->field), static_cast<size_t>(c->length));
        char buf[64];
        COL_ToC(c, SQL_C_CHAR_CODE, buf, sizeof buf);
        return buf;
    }
};

// Six bytes are the 5 characters of the text columns plus the terminator. A longer s would make
// the subtraction wrap around, so it must not exceed 6 bytes.
std::string field6(const std::string& s) { return s + std::string(6 - s.size(), '\0'); }

struct StepCase {
    const char* name;
    std::vector<std::pair<int, int>> parts;   // column number, descending
    // Applied in order through Set, after the default for column 4, so a case can replace that
    // default.
    std::vector<std::pair<int, std::string>> before;
    // The prefix length handed to TAB_Increment_Values; it may be shorter than parts, or 0 for the
    // refusal case.
    int n;
    int32_t max_value;   // of column 2
    bool saved_row;      // a group-break test ran before
    int result;
    // Only the columns listed here have their values checked; an empty list leaves just the result
    // and the flags to test.
    std::vector<std::pair<int, std::string>> after;
};

// A case with result -1 or -2 mostly repeats its starting value, to show that a failed step leaves
// the field alone. In the carry cases the last part ends as NULL and the part before it moves: 3
// descending with a NULL date behind it becomes 2 with NULL. When neither part steps, the
// recursion reaches the first part at 2147483647 and gives -1.
const StepCase kStepCases[] = {
    {"integer up", {{2, 0}}, {{2, "7"}}, 1, 0, false, 0, {{2, "8"}}},
    {"integer at its top", {{2, 0}}, {{2, "2147483647"}}, 1, 0, false, -1, {{2, "2147483647"}}},
    {"integer at the column maximum", {{2, 0}}, {{2, "10"}}, 1, 10, false, -1, {{2, "10"}}},
    {"integer below the column maximum", {{2, 0}}, {{2, "9"}}, 1, 10, false, 0, {{2, "10"}}},
    {"integer down", {{2, 1}}, {{2, "7"}}, 1, 0, false, 0, {{2, "6"}}},
    {"integer at its bottom", {{2, 1}}, {{2, "-2147483647"}}, 1, 0, false, -1, {{2, "-2147483647"}}},
    {"short text up", {{1, 0}}, {{1, "AB"}}, 1, 0, false, 0, {{1, field6("AB  !")}}},
    {"empty text up", {{1, 0}}, {{1, ""}}, 1, 0, false, 0, {{1, field6("    !")}}},
    {"full text up", {{1, 0}}, {{1, "ABCDE"}}, 1, 0, false, 0, {{1, field6("ABCDF")}}},
    {"full text ending in 0xAD", {{1, 0}}, {{1, "ABCD\xAD"}}, 1, 0, false, -1, {{1, field6("ABCD\xAD")}}},
    {"full text ending in 0xFF carries", {{1, 0}}, {{1, "ABCD\xFF"}}, 1, 0, false, 0, {{1, field6("ABCE")}}},
    {"full text of 0xFF", {{1, 0}}, {{1, "\xFF\xFF\xFF\xFF\xFF"}}, 1, 0, false, -1, {{1, field6("\xFF\xFF\xFF\xFF\xFF")}}},
    {"text down", {{1, 1}}, {{1, "AB"}}, 1, 0, false, 0, {{1, field6("AA\xAC\xAC\xAC")}}},
    {"empty text down", {{1, 1}}, {{1, ""}}, 1, 0, false, -1, {{1, field6("")}}},
    {"long text up", {{6, 0}}, {{6, "AB"}}, 1, 0, false, 0, {{6, field6("AB  !")}}},
    {"full long text up", {{6, 0}}, {{6, "ABCDE"}}, 1, 0, false, 0, {{6, field6("ABCDF")}}},
    {"long text down", {{6, 1}}, {{6, "AB"}}, 1, 0, false, 0, {{6, field6("AA\xAC\xAC\xAC")}}},
    {"null long text up", {{6, 0}}, {{6, kNull}}, 1, 0, false, -1, {}},
    {"date up over a leap day", {{3, 0}}, {{3, "2024-02-28"}}, 1, 0, false, 0, {{3, "2024-02-29"}}},
    {"date down over a month", {{3, 1}}, {{3, "2024-03-01"}}, 1, 0, false, 0, {{3, "2024-02-29"}}},
    {"date up over a year", {{3, 0}}, {{3, "1999-12-31"}}, 1, 0, false, 0, {{3, "2000-01-01"}}},
    {"null date up", {{3, 0}}, {{3, kNull}}, 1, 0, false, 0, {{3, "1900-01-01"}}},
    {"null text up before any group test", {{1, 0}}, {{1, kNull}}, 1, 0, false, 0, {{1, field6("\1\1\1\1\1")}}},
    {"null text up after a group test", {{1, 0}}, {{1, kNull}}, 1, 0, true, -1, {}},
    {"null integer up", {{2, 0}}, {{2, kNull}}, 1, 0, false, -1, {}},
    {"null integer down", {{2, 1}}, {{2, kNull}}, 1, 0, false, -1, {{2, kNull}}},
    {"double cannot step", {{4, 0}}, {{4, "1.5"}}, 1, 0, false, -2, {{4, "1.5"}}},
    {"no parts", {{2, 0}}, {{2, "7"}}, 0, 0, false, -2, {{2, "7"}}},
    {"second part carries into the first", {{2, 0}, {5, 0}}, {{2, "5"}, {5, "AB\xAD\xAD\xAD"}}, 2, 0, false, 0,
     {{2, "6"}, {5, kNull}}},
    {"second part at its top", {{1, 0}, {2, 0}}, {{1, "AB"}, {2, "2147483647"}}, 2, 0, false, 0,
     {{1, field6("AB  !")}, {2, kNull}}},
    {"null descending part carries", {{2, 1}, {3, 1}}, {{2, "3"}, {3, kNull}}, 2, 0, false, 0,
     {{2, "2"}, {3, kNull}}},
    {"neither part steps", {{2, 0}, {1, 0}}, {{2, "2147483647"}, {1, "\xFF\xFF\xFF\xFF\xFF"}}, 2, 0, false, -1, {}},
    {"prefix of a longer index", {{2, 0}, {1, 0}}, {{2, "4"}, {1, "ZZ"}}, 1, 0, false, 0, {{2, "5"}, {1, kNull}}},
};

TEST_F(Keys, NextAndPreviousKeysOfEveryStorageType) {
    for (const StepCase& c : kStepCases) {
        // NULL flags, the index and above all the saved row would otherwise leak from one case to
        // the next; a leftover saved row changes how a NULL text steps.
        tab = Make(0);   // a fresh table per case
        Index(c.parts);
        // Every column starts with a value, so blanking beyond the prefix shows.
        Set(4, "9.5");
        for (auto& [n, v] : c.before) Set(n, v);
        col(2)->max_value = c.max_value;
        // Called for its side effect of allocating the saved row; the result does not matter. It
        // has to run after the values are set and before the changed flags are cleared.
        if (c.saved_row) TAB_SameAgain(tab, 0, 1);
        // Setting up values may mark columns as changed, so the flags are cleared last and those
        // found afterwards come from the step alone.
        for (int i = 0; i < tab->ncols; ++i) tab->cols[i].changed = 0;
        EXPECT_EQ(TAB_Increment_Values(tab, 0, c.n), c.result) << c.name;
        for (auto& [n, v] : c.after) EXPECT_EQ(Get(n), v) << c.name << ": column " << n;
        // With n below 1 the call returns before it touches any flag, so there is nothing to
        // check.
        if (c.n >= 1) {
            // Columns outside the prefix are NULL and changed; the prefix's are changed.
            for (int i = 0; i < tab->ncols; ++i) {
                bool in_prefix = false;
                // Looks at the first n parts only: in the case with a prefix of a longer index,
                // column 1 is an index part but still counts as outside.
                for (int j = 0; j < c.n; ++j) in_prefix |= c.parts[static_cast<size_t>(j)].first == i + 1;
                if (!in_prefix) {
                    EXPECT_EQ(tab->cols[i].null, 1) << c.name << ": column " << i + 1;
                }
                // This holds for failed steps too, because the flags are set before the step is
                // tried.
                EXPECT_EQ(tab->cols[i].changed, 1) << c.name << ": column " << i + 1;
            }
        }
    }
}

TEST_F(Keys, BlankBeyondKeepsOnlyThePrefixColumns) {
    // Column 3 is part of the index but lies beyond a prefix of 2, while columns 4 and 5 are in no
    // part; both kinds must be blanked.
    Index({{2, 0}, {1, 0}, {3, 0}});
    for (int n = 1; n <= 5; ++n) Set(n, n == 3 ? "2020-01-01" : (n == 1 || n == 5 ? "X" : "1"));
    TAB_Blank_Beyond(tab, 0, 2);
    EXPECT_EQ(col(1)->null, 0);
    EXPECT_EQ(col(2)->null, 0);
    for (int n : {3, 4, 5}) {
        EXPECT_EQ(col(n)->null, 1) << n;
        EXPECT_EQ(col(n)->changed, 1) << n;
    }
}

TEST_F(Keys, GroupBreaksFollowIndexOrder) {
    Index({{2, 0}, {1, 1}});
    // The arguments follow key order, not column order: b goes to column 2, ascending, and a to
    // column 1, descending.
    auto row = [&](const char* b, const char* a) {
        Set(2, b);
        Set(1, a);
        return TAB_SameAgain(tab, 0, 2);
    };
    EXPECT_EQ(row("1", "M"), 0);      // first row: saved only
    EXPECT_EQ(row("1", "M"), 2);      // same key
    EXPECT_EQ(row("1", "N"), 1);      // descending part went up: backwards
    // Compared with the saved "M", not with the "N" before it, since a backwards row is not saved.
    EXPECT_EQ(row("1", "L"), 0);      // descending part went down: new key
    EXPECT_EQ(row("1", "L"), 2);
    EXPECT_EQ(row("0", "Z"), 1);      // ascending part went down: backwards
    EXPECT_EQ(row("2", kNull), 0);    // new key with a NULL part
    EXPECT_EQ(row("2", kNull), 2);    // NULL in both rows: the same key
    EXPECT_EQ(row("2", "A"), 0);      // one NULL: new key
    // The saved row is now 2 with "A", and the first part alone already decides that the key is
    // the same.
    EXPECT_EQ(TAB_SameAgain(tab, 0, 1), 2);   // a shorter prefix of the same row
    TAB_AllocBuffers(tab);            // a new layout forgets the saved row
    EXPECT_EQ(tab->saved_row, nullptr);
}

TEST_F(Keys, SavedRowHasRoomForALongerPrefixThanTheFirstCall) {
    Index({{2, 0}, {1, 0}, {3, 0}, {5, 0}});
    Set(2, "1");
    Set(1, "A");
    Set(3, kNull);
    Set(5, kNull);
    // The first call asks for one part and so saves one flag, although parts 3 and 4 are NULL in
    // that row.
    EXPECT_EQ(TAB_SameAgain(tab, 0, 1), 0);
    EXPECT_EQ(TAB_SameAgain(tab, 0, 4), 0);   // parts 3 and 4 were not saved as NULL
    // The call before saved all four flags, so the two NULL parts now match.
    EXPECT_EQ(TAB_SameAgain(tab, 0, 4), 2);
}

TEST_F(Keys, GroupBreakOnAFirstNullRow) {
    Index({{2, 0}});
    Set(2, kNull);
    EXPECT_EQ(TAB_SameAgain(tab, 0, 1), 0);
    // Equal only if the very first call, which allocates the saved row, also stored the NULL flag.
    EXPECT_EQ(TAB_SameAgain(tab, 0, 1), 2);
}

class WorkRows : public Keys {
protected:
    // A work table: its driver is the connection's $$TEMP driver.
    void SetUp() override {
        static const DSD kTemp = {"$$TEMP", 0, nullptr, 0, "1.00.0000", nullptr, 0};
        // Replaces the base SetUp, so just one table is made; AddDataSource supplies the driver
        // number that marks it as a work table.
        tab = Make(AddDataSource(o.con, &kTemp));
    }
    // Builds a stored row from the current one. The NULL flags sit in the columns, so they are
    // added to the copy as bits, where TT_ColNull looks for them.
    std::vector<uint8_t> Image() {
        std::vector<uint8_t> img(tab->row, tab->row + tab->row_len);
        // The columns end at 44, rounded to 48; the work tables' bitmap follows, first column
        // in the high bit.
        const int32_t bitmap = 48;
        // Column 1 gets 0x80, column 2 gets 0x40 and so on; six columns need only the first bitmap
        // byte.
        for (int i = 0; i < tab->ncols; ++i)
            if (tab->cols[i].null) img[static_cast<size_t>(bitmap + i / 8)] |= static_cast<uint8_t>(0x80 >> (i % 8));
        return img;
    }
};

TEST_F(WorkRows, SortOrderPutsNullsAfterValuesAndReversesDescendingParts) {
    // Image writes its bits at the fixed offset 48, so another row layout must stop the test here
    // rather than give misleading orders.
    ASSERT_EQ(tab->row_len, 56);
    Index({{2, 0}, {1, 1}});
    auto image = [&](const char* b, const char* a) {
        Set(2, b);
        Set(1, a);
        return Image();
    };
    struct Case {
        const char* name;
        const char *b1, *a1, *b2, *a2;
        int result;
    };
    // With both first parts NULL the second decides: "B" against "A" compares as 1 and is negated
    // to -1 for the descending part.
    const Case cases[] = {
        {"ascending first part", "1", "Z", "2", "A", -1},
        {"equal", "1", "A", "1", "A", 0},
        {"descending second part", "1", "A", "1", "B", 1},
        {"NULL after a value", kNull, "A", "1", "A", 1},
        {"value before a NULL", "1", "A", kNull, "A", -1},
        {"both NULL go to the next part", kNull, "B", kNull, "A", -1},
        {"NULL first on a descending part", "1", kNull, "1", "A", -1},
    };
    for (const Case& c : cases) {
        auto x = image(c.b1, c.a1);
        auto y = image(c.b2, c.a2);
        EXPECT_EQ(TAB_RowCompare(tab, x.data(), y.data()), c.result) << c.name;
        // Swapping the rows must flip the sign, which a sort needs from its comparison.
        EXPECT_EQ(TAB_RowCompare(tab, y.data(), x.data()), -c.result) << c.name;
    }
    // The first column alone, ascending, NULLs last.
    auto x = image("1", "B");
    // The index would put 1 before 9 in column 2; the result 1 below shows that only column 1
    // counts, where "B" follows "A".
    auto y = image("9", "A");
    EXPECT_EQ(TAB_RowCompareFirst(tab, x.data(), y.data()), 1);
    // Column 1 is a descending part of the index, yet its NULL still sorts last here because the
    // index is not consulted.
    auto z = image("1", kNull);
    EXPECT_EQ(TAB_RowCompareFirst(tab, z.data(), y.data()), 1);
}

TEST_F(Keys, RowsOfATableWithoutIndexesCompareEqual) {
    Set(2, "1");
    // The two images differ in column 2, so equality can only come from the lack of an index.
    std::vector<uint8_t> a(tab->row, tab->row + tab->row_len);
    Set(2, "2");
    std::vector<uint8_t> b(tab->row, tab->row + tab->row_len);
    EXPECT_EQ(TAB_RowCompare(tab, a.data(), b.data()), 0);
}

TEST_F(Keys, HashIsTheByteSumAndEqualityIsBytewise) {
    // Zeroing the buffer leaves two bytes to add up. They stand at its two ends, so a loop that
    // missed either would fail, and 200 + 100 = 300 does not fit in one byte, so a sum cut to 8
    // bits would fail too.
    std::memset(tab->row, 0, static_cast<size_t>(tab->row_len));
    tab->row[0] = 200;
    tab->row[tab->row_len - 1] = 100;
    EXPECT_EQ(TAB_HashValue(tab), 300u);
    std::vector<uint8_t> copy(tab->row, tab->row + tab->row_len);
    EXPECT_EQ(TAB_HashEqual(tab, copy.data()), 1);
    copy[3] = 1;
    EXPECT_EQ(TAB_HashEqual(tab, copy.data()), 0);
}

}  // namespace
