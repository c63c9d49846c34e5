// Work-table sort, duplicate elimination and page index: the rows come back in the order of a
// reference sort over random data with duplicates and NULLs, in small and large caches; the
// merge's page layout, the exchange of files, and the index page's keys.
#include "engine/datasource/ttsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/api/rowcmp.h"
#include "engine/datasource/dstest.h"
#include "engine/datasource/tt.h"

namespace {

// A row of the test table T1 (A INTEGER, B CHAR(3)), sorted by A ascending, B descending.
struct Row {
    // With anull set, a stays 0, and with bnull set, b stays empty. The defaulted equality
    // compares those fields too, so two NULLs are equal only while whoever builds a Row keeps to
    // this.
    bool anull;
    int32_t a;
    bool bnull;
    std::string b;
    bool operator==(const Row&) const = default;
};

// NULL after every value; a descending part reverses, so its NULLs come first.
int ReferenceCompare(const Row& x, const Row& y) {
    // A NULL against a value gives 1, two NULLs give 0 and fall through to B, and two values give
    // the sign of their comparison.
    int c = x.anull != y.anull ? (x.anull ? 1 : -1) : x.anull ? 0 : (x.a < y.a ? -1 : x.a > y.a);
    if (c != 0) return c;
    c = x.bnull != y.bnull ? (x.bnull ? 1 : -1) : x.bnull ? 0 : x.b.compare(y.b);
    // The result is cut to -1, 0 or 1 because string compare may return any magnitude and one test
    // checks this value for exact equality. For B, "a" against "c" is negative and comes out as 1,
    // so "c" sorts first.
    return -(c < 0 ? -1 : c > 0);
}

bool ReferenceLess(const Row& x, const Row& y) { return ReferenceCompare(x, y) < 0; }

// Draws are skipped for NULL fields, so changing one draw shifts every later row of the same seed.
std::vector<Row> RandomRows(int n, std::mt19937& rng) {
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i) {
        Row r;
        r.anull = rng() % 10 == 0;
        r.a = r.anull ? 0 : int32_t(rng() % 50) - 25;   // few values: many duplicates
        r.bnull = rng() % 8 == 0;
        // Gives one or two copies of a, b or c, so "a" and "aa" both occur and a prefix has to be
        // ordered against the longer string.
        if (!r.bnull) r.b = std::string(1 + rng() % 2, char('a' + rng() % 3));
        rows.push_back(r);
    }
    return rows;
}

struct SortFixture : DsTestTables {
    using DsTestTables::DsTestTables;
    TAB* tab = nullptr;
    // Call this before Insert or ReadAll, since tab is null until then. A failed ASSERT here
    // returns only from Make, not from the calling test.
    void Make() {
        // The index parts name columns by number from 1, each with a descending flag: {1, 0} is A
        // ascending and {2, 1} is B descending. The field setters count the same columns from 0.
        tab = Table("$$TEMP", {{"A", 4, 4}, {"B", 1, 3}}, {{0, {{1, 0}, {2, 1}}}});
        ASSERT_NE(tab, nullptr);
    }
    void Insert(const Row& r) {
        TAB_Zero(tab);
        if (r.anull) SetNull(tab, 0); else SetInt(tab, 0, r.a);
        if (r.bnull) SetNull(tab, 1); else SetText(tab, 1, r.b.c_str());
        ASSERT_EQ(TIO_Insert(tab), 0);
    }
    // Rebuilds each row with the same fillers for NULL that RandomRows uses, so the results can be
    // compared with the generated rows directly.
    std::vector<Row> ReadAll() {
        std::vector<Row> out;
        TIO_Rewind(tab);
        while (TIO_Sequential(tab) == 0) {
            Row r;
            r.anull = COL_IsNull(TAB_Column(tab, 0));
            r.a = r.anull ? 0 : Int(tab, 0);
            r.bnull = COL_IsNull(TAB_Column(tab, 1));
            if (!r.bnull) r.b = static_cast<const char*>(COL_Buffer(TAB_Column(tab, 1)));
            out.push_back(r);
        }
        return out;
    }
    int32_t File() { return static_cast<TT_STATE*>(TAB_Storage(tab))->file; }
};

struct CacheShape {
    int32_t pagesize;
    int32_t buffers;
};

TEST(WorkTableSort, SortAndEliminationMatchAReferenceSortInSmallAndLargeCaches) {
    // At 256 bytes and 16 buffers the cache holds 4096 bytes, while the A values of 3000 rows
    // alone take 12000, so that case cannot stay in memory.
    const CacheShape shapes[] = {{256, 16}, {512, 17}, {4096, 200}};
    const int sizes[] = {0, 1, 15, 16, 17, 48, 80, 500, 3000};
    for (const CacheShape& shape : shapes)
        for (int n : sizes) {
            SCOPED_TRACE("page " + std::to_string(shape.pagesize) + " buffers " + std::to_string(shape.buffers) +
                         " rows " + std::to_string(n));
            // The seed depends only on the case, so a failure repeats: 16 rows at page size 256
            // use seed 368.
            std::mt19937 rng(uint32_t(n * 7 + shape.pagesize));
            std::vector<Row> rows = RandomRows(n, rng);

            SortFixture f(shape.pagesize, shape.buffers);
            f.Make();
            for (const Row& r : rows) f.Insert(r);
            ASSERT_EQ(TIO_Sort(f.tab), 0);
            std::vector<Row> sorted = f.ReadAll();
            ASSERT_EQ(sorted.size(), rows.size());
            // Neighbours in order prove the sorting but not that the rows are the ones inserted;
            // the comparison under full_less covers that.
            for (size_t i = 1; i < sorted.size(); ++i)
                ASSERT_LE(ReferenceCompare(sorted[i - 1], sorted[i]), 0) << "at row " << i;
            std::vector<Row> want = rows, got = sorted;
            auto full_less = [](const Row& x, const Row& y) {
                return std::tie(x.anull, x.a, x.bnull, x.b) < std::tie(y.anull, y.a, y.bnull, y.b);
            };
            std::sort(want.begin(), want.end(), full_less);
            std::sort(got.begin(), got.end(), full_less);
            ASSERT_TRUE(want == got) << "the sort lost or changed rows";

            // Elimination gets its own table, filled in the original order, because f's rows are
            // already sorted.
            SortFixture g(shape.pagesize, shape.buffers);
            g.Make();
            for (const Row& r : rows) g.Insert(r);
            ASSERT_EQ(TIO_ElimDups(g.tab), 0);
            std::vector<Row> unique = rows;
            std::sort(unique.begin(), unique.end(), ReferenceLess);
            // std::unique drops only adjacent equals, so the sort by the same comparison has to
            // come first. The key covers both columns, so equal rows are identical and it does not
            // matter which one survives.
            unique.erase(std::unique(unique.begin(), unique.end(),
                                     [](const Row& x, const Row& y) { return ReferenceCompare(x, y) == 0; }),
                         unique.end());
            EXPECT_EQ(TT_NRows(g.tab), int32_t(unique.size()));
            ASSERT_TRUE(g.ReadAll() == unique);
        }
}

TEST(WorkTableSort, TheSortKeyAgreesWithTheTablesRowComparison) {
    SortFixture f(256, 16);
    f.Make();
    std::mt19937 rng(5);
    std::vector<Row> rows = RandomRows(200, rng);
    for (const Row& r : rows) f.Insert(r);
    TFS_ROWORDER order = TFS_TableOrder(f.tab);
    std::vector<std::vector<uint8_t>> images;
    TIO_Rewind(f.tab);
    while (TIO_Sequential(f.tab) == 0)
        images.emplace_back(TAB_RowBuffer(f.tab), TAB_RowBuffer(f.tab) + TAB_RowLen(f.tab));
    // The images were read without sorting, so image i is matched with rows[i] by insertion order.
    // Stepping j by 7 pairs each of the 200 images with 29 others instead of all 200.
    for (size_t i = 0; i < images.size(); ++i)
        for (size_t j = 0; j < images.size(); j += 7) {
            int mine = order.compare(order.context, images[i].data(), images[j].data());
            int theirs = TAB_RowCompare(f.tab, images[i].data(), images[j].data());
            int ref = ReferenceCompare(rows[i], rows[j]);
            ASSERT_EQ((mine > 0) - (mine < 0), ref) << i << " " << j;
            ASSERT_EQ((theirs > 0) - (theirs < 0), ref) << i << " " << j;
        }
}

// Rows of a one-column table with 16 rows a page of 256 bytes, inserted in descending order.
struct PageCase {
    int pages;
    bool exchanged;   // the last pass wrote the scratch file
};

TEST(WorkTableSort, MergePassesEndUnderTheCallersFileExchangingOnlyWhenNeeded) {
    // The runs halve, rounding up, on each pass, and an odd number of passes ends in the scratch
    // file. Five pages go 5, 3, 2, 1 in three passes, so the files are exchanged; three pages go
    // 3, 2, 1 in two and end in the original file.
    const PageCase cases[] = {{1, false}, {2, true}, {3, false}, {4, false}, {5, true}};
    for (const PageCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.pages) + " pages");
        DsTestTables t(256, 16);
        TAB* tab = t.Table("$$TEMP", {{"A", 4, 4}}, {{0, {{1, 0}}}});
        ASSERT_EQ(TAB_RowLen(tab), 16);
        int n = c.pages * 16;
        for (int i = n; i > 0; --i) {
            DsTestTables::SetInt(tab, 0, i);
            ASSERT_EQ(TIO_Insert(tab), 0);
        }
        int32_t file = static_cast<TT_STATE*>(TAB_Storage(tab))->file;
        // The place of page 0 in storage tells which file's pages now stand under the handle,
        // which itself does not change.
        off_t before = TFS_PageOffset(t.con, file, 0);
        ASSERT_EQ(TIO_Sort(tab), 0);
        EXPECT_EQ(TFS_PageOffset(t.con, file, 0) != before, c.exchanged);
        EXPECT_EQ(TFS_NumPages(t.con, file), c.pages);
        // The scratch file is closed again: the next file takes the slot after the table's.
        int32_t next = TFS_Open(t.con);
        EXPECT_EQ(next, file + 1);
        TFS_Close(t.con, next);
        TIO_Rewind(tab);
        for (int i = 1; i <= n; ++i) {
            ASSERT_EQ(TIO_Sequential(tab), 0);
            ASSERT_EQ(DsTestTables::Int(tab, 0), i);
        }
        EXPECT_EQ(TIO_Sequential(tab), 1);
    }
}

TEST(WorkTableSort, EliminationKeepsTheFirstOfEachKeyInOrder) {
    DsTestTables t(256, 16);
    TAB* tab = t.Table("$$TEMP", {{"A", 4, 4}}, {{0, {{1, 0}}}});
    // Sorted, these are 1, 1, 2, 3, 3, which leaves three rows.
    for (int v : {3, 1, 3, 2, 1}) {
        DsTestTables::SetInt(tab, 0, v);
        ASSERT_EQ(TIO_Insert(tab), 0);
    }
    ASSERT_EQ(TIO_ElimDups(tab), 0);
    EXPECT_EQ(TT_NRows(tab), 3);
    std::vector<int32_t> got;
    TIO_Rewind(tab);
    while (TIO_Sequential(tab) == 0) got.push_back(DsTestTables::Int(tab, 0));
    EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 3}));
    // An empty table stays empty.
    TAB* empty = t.Table("$$TEMP", {{"A", 4, 4}}, {{0, {{1, 0}}}}, true, "T2");
    ASSERT_EQ(TIO_ElimDups(empty), 0);
    EXPECT_EQ(TT_NRows(empty), 0);
}

TEST(WorkTableSort, PageIndexHoldsTheLastKeyOfEveryDataPage) {
    DsTestTables t(256, 16);
    TAB* tab = t.Table("$$TEMP", {{"A", 4, 4}}, {{0, {{1, 0}}}});
    for (int i = 160; i > 0; --i) {   // 10 pages of 16 rows, in reverse order
        DsTestTables::SetInt(tab, 0, i * 10);
        ASSERT_EQ(TIO_Insert(tab), 0);
    }
    ASSERT_EQ(TIO_Index(tab), 0);
    auto* s = static_cast<TT_STATE*>(TAB_Storage(tab));
    // The data fills pages 0 to 9, so the index page is appended as page 10. With 4-byte keys a
    // 256-byte page has room for 64, so ten keys need just one.
    EXPECT_EQ(s->index_page, 10);
    EXPECT_EQ(TAB_IndexMode(tab), 1);
    EXPECT_EQ(s->rows, 160);
    const uint8_t* page = TFSB_GetBuffer(t.con, s->file, s->index_page);
    ASSERT_NE(page, nullptr);
    for (int i = 0; i < 10; ++i) {
        int32_t key;
        std::memcpy(&key, page + 4 * i, 4);
        // Slot 0 holds the key of the 16th row, 160, and slot 9 that of the 160th, 1600.
        EXPECT_EQ(key, (i + 1) * 16 * 10) << "slot " << i;
    }
    // A table without indexes is left alone.
    TAB* plain = t.Table("$$TEMP", {{"A", 4, 4}}, {}, true, "T2");
    DsTestTables::SetInt(plain, 0, 1);
    ASSERT_EQ(TIO_Insert(plain), 0);
    // TFS_Index returns -1 for a table that has rows but no key, yet the call at this level has to
    // succeed and leave index_page at 0.
    EXPECT_EQ(TIO_Index(plain), 0);
    EXPECT_EQ(static_cast<TT_STATE*>(TAB_Storage(plain))->index_page, 0);
}

TEST(WorkTableSort, AFullCacheFailsTheSortWithItsOwnError) {
    DsTestTables t(256, 16);
    TAB* tab = t.Table("$$TEMP", {{"A", 4, 4}}, {{0, {{1, 0}}}});
    // 64 rows make four pages, so the sort cannot finish without merging.
    for (int i = 64; i > 0; --i) {
        DsTestTables::SetInt(tab, 0, i);
        ASSERT_EQ(TIO_Insert(tab), 0);
    }
    // Other files hold 15 of the 16 buffers: the merge cannot pin its three pages.
    int32_t other = TFS_Open(t.con);
    for (int p = 0; p < 15; ++p) {
        ASSERT_EQ(TFS_Allocate(t.con, other), p);
        ASSERT_NE(TFSB_NewBuffer(t.con, other, p), nullptr);
    }
    for (int p = 0; p < 15; ++p) ASSERT_NE(TFSB_GetBufferNoRel(t.con, other, p), nullptr);
    EXPECT_TRUE(DsTestTables::Traps([&] { TIO_Sort(tab); }));
    std::vector<std::string> errors = t.StmtErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "S1000:0:TT_Sort");
    // Released, the sort runs and nothing was lost.
    TFSB_Close(t.con, other, 0);
    // The first merge pass reads the table's file and writes only the scratch file, so a failure
    // there leaves every row in place and the sort can be run again.
    ASSERT_EQ(TIO_Sort(tab), 0);
    TIO_Rewind(tab);
    for (int i = 1; i <= 64; ++i) {
        ASSERT_EQ(TIO_Sequential(tab), 0);
        ASSERT_EQ(DsTestTables::Int(tab, 0), i);
    }
}

}  // namespace
