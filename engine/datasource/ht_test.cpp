// Hashed work tables ($$HASH): duplicate refusal on whole row images, scans, reads, updates and
// deletes during a scan, growth to many rows, purges that reuse pages, and the conversion to
// the sequential layout for sorting and duplicate elimination.
#include "engine/datasource/ht.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/datasource/dstest.h"
#include "engine/datasource/tfsb.h"

namespace {

struct Hash : DsTestTables {
    explicit Hash(int32_t pagesize = 256, int32_t buffers = 16) : DsTestTables(pagesize, buffers) {}
    TAB* Ints(const char* name = "T1") { return Table("$$HASH", {{"A", 4, 4}, {"B", 4, 4}}, {{0, {{1, 0}}}}, true, name); }
    static int Put(TAB* tab, int32_t a, int32_t b) {
        SetInt(tab, 0, a);
        SetInt(tab, 1, b);
        return TIO_Insert(tab);
    }
    static std::multiset<std::pair<int32_t, int32_t>> Scan(TAB* tab) {
        std::multiset<std::pair<int32_t, int32_t>> out;
        TIO_Rewind(tab);
        while (TIO_Sequential(tab) == 0) out.emplace(Int(tab, 0), Int(tab, 1));
        return out;
    }
};

TEST(HashTable, AnEqualRowIsRefusedAndReturnedOnce) {
    Hash h;
    TAB* tab = h.Ints();
    EXPECT_EQ(Hash::Put(tab, 1, 2), 0);
    EXPECT_EQ(Hash::Put(tab, 1, 2), 1);
    EXPECT_EQ(Hash::Put(tab, 2, 1), 0);
    EXPECT_EQ(Hash::Scan(tab), (std::multiset<std::pair<int32_t, int32_t>>{{1, 2}, {2, 1}}));
    // A NULL integer is zero bytes: the same image as 0.
    Hash::SetInt(tab, 0, 0);
    Hash::SetInt(tab, 1, 9);
    EXPECT_EQ(TIO_Insert(tab), 0);
    Hash::SetNull(tab, 0);
    EXPECT_EQ(TIO_Insert(tab), 1);
}

TEST(HashTable, EqualNumericValuesAreOneRowWhateverTheirEncoding) {
    Hash h;
    TAB* tab = h.Table("$$HASH", {{"N", 2, 10}, {"B", 4, 4}});
    ASSERT_NE(tab, nullptr);
    auto put = [&](std::vector<uint8_t> num, int32_t b) {
        COL* c = TAB_Column(tab, 0);
        std::memset(COL_Buffer(c), 0xEE, size_t(COL_DataLen(c)));   // junk after the value
        std::memcpy(COL_Buffer(c), num.data(), num.size());
        COL_ResetNull(c);
        Hash::SetInt(tab, 1, b);
        return TIO_Insert(tab);
    };
    EXPECT_EQ(put({0xC2, 0x02, 0x01, 0x00}, 1), 0);   // 100 from an integer
    EXPECT_EQ(put({0xC2, 0x02, 0x00}, 1), 1);         // 100 from arithmetic: the same row
    EXPECT_EQ(put({0xC2, 0x02, 0x01, 0x01, 0x00}, 1), 1);
    EXPECT_EQ(put({0xC2, 0x02, 0x01, 0x00}, 2), 0);
    EXPECT_EQ(put({0xC2, 0x03, 0x00}, 1), 0);         // 200
    int rows = 0;
    TIO_Rewind(tab);
    while (TIO_Sequential(tab) == 0) ++rows;
    EXPECT_EQ(rows, 3);
}

TEST(HashTable, ManyRowsGrowTheBucketsAndStayFindable) {
    Hash h(512, 16);
    TAB* tab = h.Ints();
    std::mt19937 rng(3);
    std::set<std::pair<int32_t, int32_t>> stored;
    for (int i = 0; i < 20000; ++i) {
        int32_t a = int32_t(rng() % 3000), b = int32_t(rng() % 5);
        bool fresh = stored.emplace(a, b).second;
        ASSERT_EQ(Hash::Put(tab, a, b), fresh ? 0 : 1) << i;
    }
    auto* s = static_cast<HT_STATE*>(TAB_Storage(tab));
    EXPECT_GT(s->buckets, kHtInitialBuckets);
    auto scanned = Hash::Scan(tab);
    EXPECT_EQ(scanned.size(), stored.size());
    EXPECT_TRUE(std::equal(scanned.begin(), scanned.end(), stored.begin(), stored.end()));
    for (int32_t a = 0; a < 3000; a += 37) {
        Hash::SetInt(tab, 0, a);
        Hash::SetInt(tab, 1, 2);
        EXPECT_EQ(TIO_Read(tab, 0), stored.count({a, 2}) ? 0 : 1) << a;
    }
}

// A look-up reads only the pages holding a row whose hash print matches, not every page of its
// bucket: once the table is many times the cache, reading each page of a chain would take a
// page from the file for almost every row compared.
TEST(HashTable, ALookUpReadsOnlyPagesThatMayHoldTheRow) {
    Hash h(512, 16);
    TAB* tab = h.Ints();
    for (int32_t a = 0; a < 20000; ++a) ASSERT_EQ(Hash::Put(tab, a, 1), 0);
    TFSB_STATS& stats = TFSB_Of(h.con)->stats;
    auto pages_read = [&] { return stats.hits + stats.misses; };
    auto before = pages_read();
    for (int32_t a = 0; a < 1000; ++a) {
        Hash::SetInt(tab, 0, a);
        Hash::SetInt(tab, 1, 2);   // never stored
        ASSERT_EQ(TIO_Read(tab, 0), 1) << a;
    }
    EXPECT_LT(pages_read() - before, 100);
    // Rows still found after deletes moved the rows behind them within their pages.
    for (int32_t a = 0; a < 20000; a += 3) {
        Hash::SetInt(tab, 0, a);
        Hash::SetInt(tab, 1, 1);
        ASSERT_EQ(TIO_Delete(tab), 0) << a;
    }
    for (int32_t a = 0; a < 20000; ++a) {
        Hash::SetInt(tab, 0, a);
        Hash::SetInt(tab, 1, 1);
        ASSERT_EQ(TIO_Read(tab, 0), a % 3 == 0 ? 1 : 0) << a;
    }
    EXPECT_EQ(Hash::Scan(tab).size(), 20000u - 6667u);
}

TEST(HashTable, UpdateAndDeleteDuringAScanSkipNothing) {
    Hash h;
    TAB* tab = h.Ints();
    for (int i = 0; i < 200; ++i) ASSERT_EQ(Hash::Put(tab, i, 0), 0);
    // Delete every row as it is delivered: the scan still sees each row once.
    std::set<int32_t> seen;
    TIO_Rewind(tab);
    while (TIO_Sequential(tab) == 0) {
        EXPECT_TRUE(seen.insert(Hash::Int(tab, 0)).second);
        if (Hash::Int(tab, 0) % 2 == 0) {
            ASSERT_EQ(TIO_Delete(tab), 0);
        }
    }
    EXPECT_EQ(seen.size(), 200u);
    auto left = Hash::Scan(tab);
    EXPECT_EQ(left.size(), 100u);
    for (auto& [a, b] : left) EXPECT_EQ(a % 2, 1);
    Hash::SetInt(tab, 0, 3);
    Hash::SetInt(tab, 1, 0);
    EXPECT_EQ(TIO_Update(tab), 0);
    EXPECT_EQ(TIO_Delete(tab), 0);
    EXPECT_EQ(TIO_Delete(tab), 1);
    EXPECT_EQ(TIO_Update(tab), 1);
    EXPECT_EQ(TIO_Read(tab, 0), 1);
}

TEST(HashTable, PurgesEmptyTheTableAndReuseItsPages) {
    Hash h;
    TAB* tab = h.Ints();
    int32_t file = static_cast<HT_STATE*>(TAB_Storage(tab))->file;
    for (int group = 0; group < 3000; ++group) {
        for (int i = 0; i < 40; ++i) ASSERT_EQ(Hash::Put(tab, group, i), 0) << group;
        EXPECT_EQ(Hash::Put(tab, group, 0), 1);
        HT_Purge(tab);
        ASSERT_TRUE(Hash::Scan(tab).empty());
    }
    // A group's pages serve the next one: 40 rows fill at most one page per bucket, plus page 0
    // (without reuse the 3000 groups would have taken some 60000 pages and every extent).
    EXPECT_LE(TFS_NumPages(h.con, file), 1 + kHtInitialBuckets + 1);
    EXPECT_EQ(Hash::Put(tab, 1, 1), 0);
    EXPECT_EQ(Hash::Scan(tab).size(), 1u);
    EXPECT_EQ(h.NextError(), "");
}

TEST(HashTable, SortAndEliminationWorkOnThePackedRows) {
    Hash h;
    TAB* tab = h.Ints();
    std::vector<int32_t> values;
    for (int i = 0; i < 300; ++i) values.push_back((i * 7919) % 300);
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(Hash::Put(tab, values[i], int32_t(i % 2)), 0);
    ASSERT_EQ(TIO_Sort(tab), 0);
    TIO_Rewind(tab);
    std::vector<int32_t> got;
    while (TIO_Sequential(tab) == 0) got.push_back(Hash::Int(tab, 0));
    std::vector<int32_t> want = values;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // A sorted table is read, not searched; a purge makes it a hash table again.
    EXPECT_TRUE(Hash::Traps([&] { Hash::Put(tab, 1, 1); }));
    EXPECT_EQ(h.StmtErrors().back(), "S1000:0:HT_Insert");
    HT_Purge(tab);
    EXPECT_EQ(Hash::Put(tab, 5, 1), 0);
    EXPECT_EQ(Hash::Put(tab, 5, 2), 0);
    EXPECT_EQ(Hash::Put(tab, 4, 1), 0);
    ASSERT_EQ(TIO_ElimDups(tab), 0);   // by the key A: 4 and one 5
    TIO_Rewind(tab);
    got.clear();
    while (TIO_Sequential(tab) == 0) got.push_back(Hash::Int(tab, 0));
    EXPECT_EQ(got, (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(TIO_Index(tab), 0);
}

TEST(HashTable, PackingAndSortingATableManyTimesTheCache) {
    Hash h(256, 16);
    TAB* tab = h.Ints();
    std::mt19937 rng(11);
    std::multiset<int32_t> want;
    for (int i = 0; i < 6000; ++i) {
        int32_t a = int32_t(rng() % 100000);
        if (Hash::Put(tab, a, i) == 0) want.insert(a);
    }
    ASSERT_EQ(TIO_Sort(tab), 0);
    TIO_Rewind(tab);
    std::vector<int32_t> got;
    while (TIO_Sequential(tab) == 0) got.push_back(Hash::Int(tab, 0));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end()));
    EXPECT_EQ(h.NextError(), "");
}

TEST(HashTable, OpenRefusesRowsWiderThanAHashPageAndReportsNoFreeFile) {
    Hash h;
    TAB* wide = h.Table("$$HASH", {{"A", 1, 245}}, {}, false, "W");   // 248 bytes > 256 - 16
    EXPECT_TRUE(Hash::Traps([&] { TIO_Open(wide); }));
    std::vector<std::string> e = h.StmtErrors();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back().substr(0, 9), "S1000:19:") << e.back();
    TAB* fits = h.Table("$$HASH", {{"A", 1, 231}}, {}, true, "F");   // 232 bytes
    ASSERT_NE(fits, nullptr);
    Hash::SetText(fits, 0, "x");
    EXPECT_EQ(TIO_Insert(fits), 0);

    std::vector<int32_t> files;
    for (int32_t f; (f = TFS_Open(h.con)) >= 0;) files.push_back(f);
    TAB* late = h.Table("$$HASH", {{"A", 4, 4}}, {}, false, "L");
    EXPECT_EQ(TIO_Open(late), -1);
    EXPECT_EQ(TAB_OpenState(late), 0);
}

TEST(HashTable, AStartIsNotAHashTableOperation) {
    Hash h;
    TAB* tab = h.Ints();
    EXPECT_TRUE(Hash::Traps([&] { TIO_Start(tab, 0, 1); }));
    EXPECT_EQ(h.StmtErrors().back(), "S1000:0:Illegal table function: $$HASH 7 T1");
}

}  // namespace
