// General work tables ($$TEMP): appends read forward and backward, deletes and updates, starts
// and keyed reads by mode and uniqueness, the null bitmap, first and last, and the errors.
#include "engine/datasource/tt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/datasource/dstest.h"

namespace {

// A page of 256 bytes holds 16 of the one-column rows used here, so values 1 to 40 fill pages 0
// and 1 and half of page 2.
struct Temp : DsTestTables {
    Temp() : DsTestTables(256, 16) {}
    // One INTEGER column A, index 0 on A (unique as asked), filled with the values in order.
    TAB* Ints(const std::vector<int32_t>& values, int unique = 0, const char* name = "T1") {
        TAB* tab = Table("$$TEMP", {{"A", 4, 4}}, {{unique, {{1, 0}}}}, true, name);
        for (int32_t v : values) {
            SetInt(tab, 0, v);
            // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot
            // stand in a function that returns one.
            EXPECT_EQ(TIO_Insert(tab), 0);
        }
        return tab;
    }
    // Reads from the present position without rewinding. It stops at the first nonzero result and
    // leaves the table past its end, from where Backward delivers the last row.
    static std::vector<int32_t> Forward(TAB* tab) {
        std::vector<int32_t> out;
        while (TIO_Sequential(tab) == 0) out.push_back(Int(tab, 0));
        return out;
    }
    static std::vector<int32_t> Backward(TAB* tab) {
        std::vector<int32_t> out;
        while (TIO_Previous(tab) == 0) out.push_back(Int(tab, 0));
        return out;
    }
};

// Both ends are included; from greater than to gives an empty vector.
std::vector<int32_t> Range(int32_t from, int32_t to) {
    std::vector<int32_t> v;
    for (int32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
}

struct StartCase {
    const char* what;
    std::vector<int32_t> rows;
    int unique;
    int32_t key;
    int32_t mode;
    // 0 when the start finds a row, 1 when it reports the end.
    int result;
    int32_t next;   // value the next read returns, -1: none expected
};

TEST(TempTable, StartPositionsByModeAndUniqueness) {
    // With values 1 to 40 the pages end in 16, 32 and 40, so keys 16, 17 and 32 sit on the edges
    // where the page search could stop one page off. For unique key 16, mode 2 passes page 0 and
    // gives 17, while mode 3 stays on 16.
    const StartCase cases[] = {
        {"equal key, mode 1", {1, 3, 3, 5}, 0, 3, 1, 0, 3},
        {"missing key, mode 1", {1, 3, 3, 5}, 0, 4, 1, 1, -1},
        {"missing key, mode 2", {1, 3, 3, 5}, 0, 4, 2, 0, 5},
        {"key after every row", {1, 3, 3, 5}, 0, 6, 1, 1, -1},
        {"key after every row, mode 2", {1, 3, 3, 5}, 0, 6, 2, 1, -1},
        {"key before every row", {1, 3, 3, 5}, 0, 0, 2, 0, 1},
        {"unique index, mode 2 is strictly after", {1, 3, 5}, 1, 3, 2, 0, 5},
        {"unique index, mode 1 finds the key", {1, 3, 5}, 1, 3, 1, 0, 3},
        {"other mode: at or after", {1, 3, 5}, 1, 2, 3, 0, 3},
        {"key on the third page", Range(1, 40), 0, 37, 1, 0, 37},
        {"key on a page boundary", Range(1, 40), 0, 16, 1, 0, 16},
        {"first key of the second page", Range(1, 40), 0, 17, 1, 0, 17},
        {"unique, last key of a page, mode 2", Range(1, 40), 1, 16, 2, 0, 17},
        {"unique, last key of a page, mode 3", Range(1, 40), 1, 16, 3, 0, 16},
        {"unique, last key of a page, mode 0", Range(1, 40), 1, 32, 0, 0, 32},
        {"unique, last key of a page, mode 1", Range(1, 40), 1, 32, 1, 0, 32},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new table for each case, so the page left in hand by one start cannot influence the
        // next.
        Temp t;
        TAB* tab = t.Ints(c.rows, c.unique);
        ASSERT_EQ(TIO_Index(tab), 0);
        Temp::SetInt(tab, 0, c.key);
        EXPECT_EQ(TIO_Start(tab, 0, c.mode), c.result);
        // After a failed start there is no expected row, so nothing is read.
        if (c.next >= 0) {
            ASSERT_EQ(TIO_Next(tab), 0);
            EXPECT_EQ(Temp::Int(tab, 0), c.next);
        }
    }
}

TEST(TempTable, AStartFromThePageInHandGoesOnFromThere) {
    Temp t;
    TAB* tab = t.Ints(Range(1, 60));
    ASSERT_EQ(TIO_Index(tab), 0);
    // Key 45 can begin at page 1, in hand from key 20, whose first row 17 is lower. Key 33 equals
    // the first row of page 2, and key 2 is below it, so both searches begin at page 0 again. Key
    // 60 is the last row of the partly filled page 3.
    for (int32_t key : {20, 45, 33, 2, 60}) {
        Temp::SetInt(tab, 0, key);
        ASSERT_EQ(TIO_Start(tab, 0, 1), 0) << key;
        ASSERT_EQ(TIO_Next(tab), 0);
        EXPECT_EQ(Temp::Int(tab, 0), key);
    }
}

TEST(TempTable, ReadsForwardAndBackwardAcrossPages) {
    Temp t;
    TAB* tab = t.Ints(Range(1, 40));   // three pages of 16 rows
    EXPECT_EQ(TT_NRows(tab), 40);
    // No rewind is needed first, since the inserts left the position at 0.
    EXPECT_EQ(Temp::Forward(tab), Range(1, 40));
    // After the forward scan ran past the end, a step backward gives the last row.
    std::vector<int32_t> back = Temp::Backward(tab);
    std::vector<int32_t> want = Range(1, 40);
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(back, want);
    EXPECT_EQ(TIO_Previous(tab), 1);   // before the first row
    // From the last row backward.
    ASSERT_EQ(TIO_Last(tab, 0), 0);
    EXPECT_EQ(Temp::Int(tab, 0), 40);
    // Last leaves the position at 40, so the step back goes to row number 38, which holds 39.
    ASSERT_EQ(TIO_Previous(tab), 0);
    EXPECT_EQ(Temp::Int(tab, 0), 39);
    ASSERT_EQ(TIO_First(tab, 0), 0);
    EXPECT_EQ(Temp::Int(tab, 0), 1);
    // First left the position after row 0, so the forward step gives 2 rather than 1 again.
    ASSERT_EQ(TIO_Sequential(tab), 0);
    EXPECT_EQ(Temp::Int(tab, 0), 2);
    // Empty tables.
    TAB* empty = t.Ints({}, 0, "T2");
    EXPECT_EQ(TIO_First(empty, 0), 1);
    EXPECT_EQ(TIO_Last(empty, 0), 1);
    EXPECT_EQ(TIO_Sequential(empty), 1);
    EXPECT_EQ(TIO_Previous(empty), 1);
    EXPECT_EQ(TT_NRows(empty), 0);
}

TEST(TempTable, DeletedRowsStayGoneUpdatedRowsChangeAlsoAfterTheirPageLeftTheCache) {
    Temp t;
    TAB* tab = t.Ints(Range(1, 40));
    TIO_Rewind(tab);
    std::vector<int32_t> seen;
    while (TIO_Sequential(tab) == 0) {
        int32_t v = Temp::Int(tab, 0);
        seen.push_back(v);
        // Multiples of five include 40, the final row, so the backward scan later has to skip a
        // deleted row at the very start.
        if (v % 5 == 0) {
            EXPECT_EQ(TIO_Delete(tab), 0);
        }
        // 7 is not a multiple of five, so the update hits a row that stays alive.
        if (v == 7) {
            Temp::SetInt(tab, 0, 700);
            EXPECT_EQ(TIO_Update(tab), 0);
        }
    }
    // Deleting or updating the delivered row does not move the position, so no neighbour is
    // skipped or read twice.
    EXPECT_EQ(seen, Range(1, 40));
    // Push every page of the table out of the cache.
    int32_t other = TFS_Open(t.con);
    for (int p = 0; p < 40; ++p) {
        // A new file hands out its pages in order from 0. Once these have displaced the table's
        // pages, the reads below show that deletes and updates reached the file and not just the
        // cached pages.
        ASSERT_EQ(TFS_Allocate(t.con, other), p);
        ASSERT_NE(TFSB_NewBuffer(t.con, other, p), nullptr);
    }
    std::vector<int32_t> want;
    for (int32_t v = 1; v <= 40; ++v)
        if (v % 5 != 0) want.push_back(v == 7 ? 700 : v);
    TIO_Rewind(tab);
    EXPECT_EQ(Temp::Forward(tab), want);
    // The forward scan above ended past the last row, so the backward scan needs no positioning.
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(Temp::Backward(tab), want);
    EXPECT_EQ(TT_NRows(tab), 40);   // deleted rows keep their place

    // First and last skip deleted rows too; the steps after them go on from the row delivered.
    TAB* ends = t.Ints(Range(1, 20), 0, "T2");
    // The ends are removed from outside inwards only in part: when 2 is sought, First already
    // skips the deleted 1, and the values left are 3 to 18.
    for (int32_t gone : {1, 2, 19, 20}) {
        ASSERT_EQ(TIO_First(ends, 0), 0);
        while (Temp::Int(ends, 0) != gone) ASSERT_EQ(TIO_Sequential(ends), 0);
        ASSERT_EQ(TIO_Delete(ends), 0);
    }
    ASSERT_EQ(TIO_First(ends, 0), 0);
    EXPECT_EQ(Temp::Int(ends, 0), 3);
    ASSERT_EQ(TIO_Sequential(ends), 0);
    EXPECT_EQ(Temp::Int(ends, 0), 4);
    ASSERT_EQ(TIO_Last(ends, 0), 0);
    EXPECT_EQ(Temp::Int(ends, 0), 18);
    ASSERT_EQ(TIO_Previous(ends), 0);
    EXPECT_EQ(Temp::Int(ends, 0), 17);
    // Last delivers 18 and leaves the position at 18 of 20 rows. The forward step then meets only
    // the deleted 19 and 20 and reports the end.
    ASSERT_EQ(TIO_Last(ends, 0), 0);
    EXPECT_EQ(TIO_Sequential(ends), 1);
    TAB* none = t.Ints({5}, 0, "T3");
    ASSERT_EQ(TIO_First(none, 0), 0);
    ASSERT_EQ(TIO_Delete(none), 0);
    // The table still counts one row, but with no live row both ends report 1 as for an empty
    // table.
    EXPECT_EQ(TIO_First(none, 0), 1);
    EXPECT_EQ(TIO_Last(none, 0), 1);
}

TEST(TempTable, TheNullBitmapCarriesNullsThroughTheFile) {
    Temp t;
    // Nine columns are the fewest that need a second bitmap byte.
    TAB* tab = t.Table("$$TEMP", {{"A", 4, 4}, {"B", 4, 4}, {"C", 1, 5}, {"D", 4, 4}, {"E", 4, 4}, {"F", 4, 4},
                                  {"G", 4, 4}, {"H", 4, 4}, {"I", 4, 4}});
    // Column 2 holds text, so its turn sets column 0 a second time instead.
    for (int i = 0; i < 9; ++i) Temp::SetInt(tab, i == 2 ? 0 : i, 1);
    Temp::SetText(tab, 2, "x");
    // The text set before stays irrelevant: being NULL is carried by the bitmap, not by the value.
    Temp::SetNull(tab, 2);
    Temp::SetNull(tab, 8);   // the second bitmap byte
    ASSERT_EQ(TIO_Insert(tab), 0);
    // The insert wrote the bitmap into this buffer before copying it to the page, so it can be
    // inspected here without a read.
    const uint8_t* row = TAB_RowBuffer(tab);
    EXPECT_NE(TT_ColNull(tab, 2, row), 0);
    EXPECT_NE(TT_ColNull(tab, 8, row), 0);
    EXPECT_EQ(TT_ColNull(tab, 0, row), 0);
    // The highest bit belongs to the first column of each byte: column 2 is 0x80 shifted right by
    // 2, or 0x20, and column 8 is the top bit of the second byte.
    EXPECT_EQ(row[TT_NullMapOffset(tab)], 0x20);
    EXPECT_EQ(row[TT_NullMapOffset(tab) + 1], 0x80);
    TAB_Zero(tab);   // every column NULL in the buffer before the read
    TIO_Rewind(tab);
    ASSERT_EQ(TIO_Sequential(tab), 0);
    // The flags were all NULL before the read, so the seven that are clear now must have come from
    // the stored row.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(COL_IsNull(TAB_Column(tab, i)), i == 2 || i == 8) << i;
}

TEST(TempTable, KeyedReadsByModeAndWithoutIndex) {
    Temp t;
    TAB* tab = t.Ints({1, 3, 3, 5});
    ASSERT_EQ(TIO_Index(tab), 0);
    TAB_SetIndexMode(tab, 1);
    Temp::SetInt(tab, 0, 3);
    EXPECT_EQ(TIO_Read(tab, 0), 0);
    EXPECT_EQ(Temp::Int(tab, 0), 3);
    Temp::SetInt(tab, 0, 4);
    // Mode 1 demands an equal key, and 4 lies between 3 and 5.
    EXPECT_EQ(TIO_Read(tab, 0), 1);
    TAB_SetIndexMode(tab, 2);
    Temp::SetInt(tab, 0, 4);
    // In mode 2 the same missing key is answered with the next greater row.
    EXPECT_EQ(TIO_Read(tab, 0), 0);
    EXPECT_EQ(Temp::Int(tab, 0), 5);

    // Without an index: the first row whose first column equals the buffer's, NULLs equal.
    TAB* plain = t.Table("$$TEMP", {{"A", 4, 4}, {"B", 4, 4}}, {}, true, "T2");
    // A negative first value stands for NULL. The value 4 occurs twice with different B values, so
    // B tells which of the two was found.
    const int32_t rows[][2] = {{4, 1}, {-1, 2}, {9, 3}, {4, 4}};
    for (auto& r : rows) {
        if (r[0] < 0) Temp::SetNull(plain, 0); else Temp::SetInt(plain, 0, r[0]);
        Temp::SetInt(plain, 1, r[1]);
        ASSERT_EQ(TIO_Insert(plain), 0);
    }
    Temp::SetInt(plain, 0, 4);
    ASSERT_EQ(TIO_Read(plain, 0), 0);
    EXPECT_EQ(Temp::Int(plain, 1), 1);
    Temp::SetNull(plain, 0);
    ASSERT_EQ(TIO_Read(plain, 0), 0);
    EXPECT_EQ(Temp::Int(plain, 1), 2);
    Temp::SetInt(plain, 0, 8);
    // B is set too, to show that a failed read restores the whole search row and not just the
    // column compared.
    Temp::SetInt(plain, 1, 77);
    EXPECT_EQ(TIO_Read(plain, 0), 1);
    EXPECT_EQ(Temp::Int(plain, 0), 8);   // the search row is given back
    EXPECT_EQ(Temp::Int(plain, 1), 77);
}

TEST(TempTable, MisuseAndLimitsFailTheStatementWithTheirTexts) {
    Temp t;
    // A row longer than the 256-byte page: numbered message 19, the open fails.
    TAB* wide = t.Table("$$TEMP", {{"A", 1, 300}}, {}, false, "W");
    EXPECT_TRUE(Temp::Traps([&] { TIO_Open(wide); }));
    // The failed open leaves the table marked as not open.
    EXPECT_EQ(TAB_OpenState(wide), 0);
    std::vector<std::string> e = t.StmtErrors();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back().substr(0, 9), "S1000:19:") << e.back();
    EXPECT_NE(e.back().find("Work table row longer than the page size 256"), std::string::npos) << e.back();

    TAB* tab = t.Ints({1, 2});
    // The table has only index 0, so the lookup of index 3 gives null and TT_Start traps before
    // searching.
    EXPECT_TRUE(Temp::Traps([&] { TIO_Start(tab, 3, 1); }));   // no such index
    e = t.StmtErrors();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back(), "S1000:0:tt_new_start");
    // The rewind puts the position at 0, so there is no delivered row for the update to change.
    TIO_Rewind(tab);
    EXPECT_TRUE(Temp::Traps([&] { TIO_Update(tab); }));   // nothing read yet
    EXPECT_EQ(t.StmtErrors().back(), "S1000:0:TT_Update");

    // Every logical file in use: the open reports it.
    std::vector<int32_t> files;
    // Opens files until the file system refuses with a negative number, and keeps the numbers so
    // that one can be given back.
    for (int32_t f; (f = TFS_Open(t.con)) >= 0;) files.push_back(f);
    TAB* late = t.Table("$$TEMP", {{"A", 4, 4}}, {}, false, "L");
    EXPECT_TRUE(Temp::Traps([&] { TIO_Open(late); }));
    EXPECT_EQ(t.StmtErrors().back(), "S1000:0:TT_Open");
    TFS_Close(t.con, files.back());
    // The earlier failure left the state closed, so the same table can be opened once a file is
    // free.
    EXPECT_EQ(TIO_Open(late), 0);
    EXPECT_EQ(TIO_Close(late), 0);
    // Getting the same number again shows that the table had taken the one freed file and returned
    // it at its close.
    EXPECT_EQ(TFS_Open(t.con), files.back());   // closing the table gave its file back
}

TEST(TempTable, DuplicateEliminationKeepsOnlyLiveRows) {
    // A deleted row reads as an all-NULL key: beside a live NULL row it must not be the one kept.
    for (bool delete_first : {true, false}) {
        SCOPED_TRACE(delete_first ? "the deleted row first" : "the deleted row last");
        Temp t;
        TAB* tab = t.Table("$$TEMP", {{"A", 4, 4}}, {{1, {{1, 0}}}}, true, "T1");
        // In both orders the 5 is deleted, leaving two NULLs and a 7. Elimination must then keep
        // one live NULL and the 7.
        std::vector<std::string> order = delete_first ? std::vector<std::string>{"5", "NULL", "NULL", "7"}
                                                      : std::vector<std::string>{"NULL", "NULL", "7", "5"};
        for (const std::string& v : order) {
            if (v == "NULL") Temp::SetNull(tab, 0);
            else Temp::SetInt(tab, 0, std::stoi(v));
            ASSERT_EQ(TIO_Insert(tab), 0);
        }
        // Delete the 5.
        TIO_Rewind(tab);
        while (TIO_Sequential(tab) == 0) {
            // The text form tells a NULL apart from a number, which an integer value could not do.
            if (Temp::IntText(tab, 0) == "5") {
                ASSERT_EQ(TIO_Delete(tab), 0);
            }
        }
        ASSERT_EQ(TIO_ElimDups(tab), 0);
        EXPECT_EQ(TT_NRows(tab), 2) << "the live rows only";
        TIO_Rewind(tab);
        std::vector<std::string> rows;
        while (TIO_Sequential(tab) == 0) rows.push_back(Temp::IntText(tab, 0));
        // The check does not depend on the order elimination leaves; as strings, "7" sorts before
        // "NULL".
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, (std::vector<std::string>{"7", "NULL"}));
    }
}

TEST(TempTable, AppendsGoOnAfterDuplicateEliminationAndAfterAPageIndex) {
    Temp t;
    // 48 rows of three values fill three pages; elimination leaves 3 rows on page 0.
    std::vector<int32_t> dups;
    for (int i = 0; i < 48; ++i) dups.push_back(i % 3);
    TAB* tab = t.Ints(dups);
    ASSERT_EQ(TIO_ElimDups(tab), 0);
    ASSERT_EQ(TT_NRows(tab), 3);
    std::vector<int32_t> want = {0, 1, 2};
    // The 40 new rows put 13 on page 0, 16 on page 1 and 11 on page 2. Pages 1 and 2 are still in
    // the file from before the elimination, so the insert must reuse them instead of allocating.
    for (int32_t v = 100; v < 140; ++v) {   // on into pages 1 and 2 again
        Temp::SetInt(tab, 0, v);
        ASSERT_EQ(TIO_Insert(tab), 0) << v;
        want.push_back(v);
    }
    TIO_Rewind(tab);
    EXPECT_EQ(Temp::Forward(tab), want);

    // After a page index: 32 rows on two pages, the index page after them.
    TAB* indexed = t.Ints(Range(1, 32), 0, "T2");
    ASSERT_EQ(TIO_Index(indexed), 0);
    want = Range(1, 32);
    // Value 33 is row number 32 and opens page 2, which the index took; 49 and 50 go on to page 3.
    // If the insert allocated a page here, its number would not match the one the row needs.
    for (int32_t v = 33; v <= 50; ++v) {
        Temp::SetInt(indexed, 0, v);
        ASSERT_EQ(TIO_Insert(indexed), 0) << v;
        want.push_back(v);
    }
    TIO_Rewind(indexed);
    EXPECT_EQ(Temp::Forward(indexed), want);
    // The sort must take in the appended rows along with the indexed ones. It leaves the position
    // past the end from the scan before, hence the rewind after it.
    ASSERT_EQ(TIO_Sort(indexed), 0);
    TIO_Rewind(indexed);
    EXPECT_EQ(Temp::Forward(indexed), want);
}

TEST(TempTable, RowEstimateByDriver) {
    Temp t;
    TAB* temp = t.Ints({1, 2, 3, 4, 5, 6, 7});
    TAB* transient = t.Table("$$TRANSIENT", {{"A", 4, 4}}, {}, true, "R");
    TAB* single = t.Table("$$SINGLETON", {{"A", 4, 4}}, {}, true, "S");
    EXPECT_EQ(TT_NRows(temp), 7);
    EXPECT_EQ(TT_NRows(transient), 0);
    // A driver that is neither of the two work tables is reckoned as one row, without a look at
    // its contents.
    EXPECT_EQ(TT_NRows(single), 1);
}

}  // namespace
