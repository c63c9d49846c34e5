// Page cache: LRU eviction with write-back against a reference model, pinning, dirty marks,
// commit order, rollback, close, refresh, new buffers, registrations and the all-pinned case.
#include "engine/datasource/tfsb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/datasource/dstest.h"

namespace {

constexpr int32_t kPage = 64;

// A page store the cache reaches through a registration: counts and records every move.
struct FakeStore {
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> pages;
    std::vector<std::pair<int32_t, int32_t>> written;   // in order
    int reads = 0;
    bool fail_reads = false;
    bool fail_writes = false;
};
FakeStore& store() {
    static FakeStore s;
    return s;
}

int fake_io(CON*, int write, int32_t file, int32_t page, uint8_t* data) {
    FakeStore& s = store();
    if (write) {
        if (s.fail_writes) return -1;
        s.written.emplace_back(file, page);
        s.pages[{file, page}].assign(data, data + kPage);
    } else {
        if (s.fail_reads) return -1;
        ++s.reads;
        auto it = s.pages.find({file, page});
        if (it == s.pages.end()) std::memset(data, 0, kPage);
        else std::memcpy(data, it->second.data(), kPage);
    }
    return 0;
}

class PageCache : public ::testing::Test {
protected:
    void SetUp() override { store() = FakeStore{}; }
    // Registers fake files 1..n.
    void Register(DsTestConnection& t, int n) {
        for (int f = 1; f <= n; ++f) ASSERT_EQ(TFSB_Register(t.con, f, fake_io), 0);
    }
    void Seed(int32_t file, int32_t page, uint8_t value) {
        store().pages[{file, page}].assign(kPage, value);
    }
};

// A model of the cache for one file read and changed one page at a time: LRU order, dirty
// marks, and the store's reads and writes that follow from them.
TEST_F(PageCache, RandomWorkloadMatchesAnLruModelInReadsWritesAndContents) {
    for (int32_t buffers : {16, 23, 64}) {
        store() = FakeStore{};
        DsTestConnection t(kPage, buffers, false);
        Register(t, 1);
        std::mt19937 rng(buffers);
        std::list<std::pair<int32_t, bool>> lru;          // front: least recently used
        std::map<int32_t, uint8_t> truth;                 // the latest value of every page
        int model_reads = 0, model_writes = 0;
        for (int step = 0; step < 5000; ++step) {
            int32_t page = int32_t(rng() % 100);
            bool change = rng() % 3 == 0;
            auto it = lru.begin();
            while (it != lru.end() && it->first != page) ++it;
            bool dirty = false;
            if (it != lru.end()) {
                dirty = it->second;
                lru.erase(it);
            } else {
                if (int32_t(lru.size()) == buffers) {
                    if (lru.front().second) ++model_writes;
                    lru.pop_front();
                }
                ++model_reads;
            }
            lru.emplace_back(page, dirty || change);

            uint8_t* data = change ? TFSB_GetDirtyBuffer(t.con, 1, page) : TFSB_GetBuffer(t.con, 1, page);
            ASSERT_NE(data, nullptr);
            ASSERT_EQ(data[0], truth[page]) << "page " << page << " step " << step;
            if (change) {
                uint8_t v = uint8_t(step % 250 + 1);
                std::memset(data, v, kPage);
                truth[page] = v;
            }
        }
        TFSB_STATS s = TFSB_Stats(t.con);
        EXPECT_EQ(store().reads, model_reads);
        EXPECT_EQ(int(store().written.size()), model_writes);
        EXPECT_EQ(s.reads, uint64_t(model_reads));
        EXPECT_EQ(s.writes, uint64_t(model_writes));
        EXPECT_EQ(s.misses, uint64_t(model_reads));
        EXPECT_EQ(s.hits + s.misses, 5000u);
        // Commit writes exactly the pages the model holds dirty, least recently used first.
        std::vector<std::pair<int32_t, int32_t>> expect;
        for (auto& [page, dirty] : lru)
            if (dirty) expect.emplace_back(1, page);
        store().written.clear();
        EXPECT_EQ(TFSB_Commit(t.con, 1), 0);
        EXPECT_EQ(store().written, expect);
        for (auto& [page, value] : truth)
            if (value != 0) {
                ASSERT_EQ((store().pages[{1, page}][0]), value) << page;
            }
    }
}

TEST_F(PageCache, EvictedDirtyPageIsWrittenFirstAndCleanPagesAreNot) {
    DsTestConnection t(kPage, 16, false);
    Register(t, 1);
    std::memset(TFSB_GetDirtyBuffer(t.con, 1, 0), 5, kPage);   // least recently used, dirty
    for (int32_t p = 1; p < 16; ++p) ASSERT_NE(TFSB_GetBuffer(t.con, 1, p), nullptr);
    EXPECT_TRUE(store().written.empty());
    ASSERT_NE(TFSB_GetBuffer(t.con, 1, 16), nullptr);          // evicts page 0
    ASSERT_EQ(store().written.size(), 1u);
    EXPECT_EQ(store().written[0], std::make_pair(1, 0));
    EXPECT_EQ((store().pages[{1, 0}][0]), 5);
    EXPECT_FALSE(TFSB_IsCached(t.con, 1, 0));
    ASSERT_NE(TFSB_GetBuffer(t.con, 1, 17), nullptr);          // evicts clean page 1
    EXPECT_EQ(store().written.size(), 1u);
    EXPECT_EQ(TFSB_GetBuffer(t.con, 1, 0)[0], 5);              // read back from the store
}

TEST_F(PageCache, GetUnpinsTheFilesOtherPagesUnlessAskedNotTo) {
    DsTestConnection t(kPage, 16, false);
    Register(t, 2);
    TFSB_GetBuffer(t.con, 1, 3);
    TFSB_GetBuffer(t.con, 2, 9);
    TFSB_GetBuffer(t.con, 1, 4);
    EXPECT_EQ(TFSB_Flags(t.con, 1, 3), 0u);
    EXPECT_EQ(TFSB_Flags(t.con, 1, 4), kTfsbPinned);
    EXPECT_EQ(TFSB_Flags(t.con, 2, 9), kTfsbPinned);           // another file's pin stays
    TFSB_GetBufferNoRel(t.con, 1, 3);
    EXPECT_EQ(TFSB_Flags(t.con, 1, 3), kTfsbPinned);
    EXPECT_EQ(TFSB_Flags(t.con, 1, 4), kTfsbPinned);
    TFSB_Unlock(t.con, 1, 4);
    EXPECT_EQ(TFSB_Flags(t.con, 1, 4), 0u);
    TFSB_GetDirtyBuffer(t.con, 1, 5);
    EXPECT_EQ(TFSB_Flags(t.con, 1, 5), kTfsbPinned | kTfsbDirty);
    EXPECT_EQ(TFSB_Flags(t.con, 1, 3), 0u);
    TFSB_GetBuffer(t.con, 1, 6);
    TFSB_MakeDirty(t.con, 1, 6);
    EXPECT_EQ(TFSB_Flags(t.con, 1, 6), kTfsbDirty);
    TFSB_MakeDirty(t.con, 1, 77);                              // not cached: nothing
    EXPECT_FALSE(TFSB_IsCached(t.con, 1, 77));
    // Pinned pages are never taken: with 15 pinned, cycle through many others in the last buffer.
    for (int32_t p = 100; p < 114; ++p) TFSB_GetBufferNoRel(t.con, 2, p);
    for (int32_t p = 200; p < 260; ++p) ASSERT_NE(TFSB_GetBuffer(t.con, 1, p), nullptr);
    for (int32_t p = 100; p < 114; ++p) EXPECT_TRUE(TFSB_IsCached(t.con, 2, p)) << p;
}

TEST_F(PageCache, EveryBufferPinnedFailsTheGetWithoutEndingTheProcess) {
    DsTestConnection t(kPage, 16, false);
    Register(t, 17);
    for (int32_t f = 1; f <= 16; ++f) ASSERT_NE(TFSB_GetBuffer(t.con, f, 0), nullptr);
    EXPECT_EQ(TFSB_GetBuffer(t.con, 17, 0), nullptr);
    EXPECT_NE(ReadFile(t.dir.Path("vuzedor.log")).find("tfsb_error(): -200"), std::string::npos);
    EXPECT_EQ(TFSB_NewBuffer(t.con, 17, 0), nullptr);
    EXPECT_FALSE(TFSB_IsCached(t.con, 17, 0));
    TFSB_Unlock(t.con, 5, 0);
    EXPECT_NE(TFSB_GetBuffer(t.con, 17, 0), nullptr);
    EXPECT_FALSE(TFSB_IsCached(t.con, 5, 0));
}

TEST_F(PageCache, RollbackForgetsDirtyPagesCloseWritesOnlyWhenAsked) {
    DsTestConnection t(kPage, 16, false);
    Register(t, 3);
    Seed(1, 0, 1);
    Seed(2, 0, 1);
    Seed(3, 0, 1);
    for (int32_t f = 1; f <= 3; ++f) std::memset(TFSB_GetDirtyBuffer(t.con, f, 0), 9, kPage);
    TFSB_GetBuffer(t.con, 1, 1);                               // a clean page of file 1

    TFSB_Rollback(t.con, 1);
    EXPECT_FALSE(TFSB_IsCached(t.con, 1, 0));
    EXPECT_EQ(TFSB_Flags(t.con, 1, 1), 0u);                    // clean page kept, unpinned
    EXPECT_EQ(TFSB_GetBuffer(t.con, 1, 0)[0], 1);              // the store's old contents

    EXPECT_EQ(TFSB_Close(t.con, 2, 0), 0);
    EXPECT_FALSE(TFSB_IsCached(t.con, 2, 0));
    EXPECT_EQ((store().pages[{2, 0}][0]), 1);
    EXPECT_EQ(TFSB_Close(t.con, 3, 1), 0);
    EXPECT_FALSE(TFSB_IsCached(t.con, 3, 0));
    EXPECT_EQ((store().pages[{3, 0}][0]), 9);
    EXPECT_TRUE(store().written == (std::vector<std::pair<int32_t, int32_t>>{{3, 0}}));
}

TEST_F(PageCache, CommitOfOneFileOrAllFlushAndRefresh) {
    DsTestConnection t(kPage, 16, false);
    Register(t, 2);
    std::memset(TFSB_GetDirtyBuffer(t.con, 1, 0), 1, kPage);
    std::memset(TFSB_GetDirtyBuffer(t.con, 2, 0), 2, kPage);
    std::memset(TFSB_GetDirtyBuffer(t.con, 1, 1), 3, kPage);
    EXPECT_EQ(TFSB_Commit(t.con, 1), 0);
    EXPECT_TRUE(store().written == (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {1, 1}}));
    EXPECT_EQ(TFSB_Flags(t.con, 1, 1), 0u);
    EXPECT_EQ(TFSB_Flags(t.con, 2, 0), kTfsbPinned | kTfsbDirty);
    EXPECT_EQ(TFSB_Commit(t.con, 0), 0);
    EXPECT_EQ(store().written.size(), 3u);
    EXPECT_EQ(TFSB_Flags(t.con, 2, 0), 0u);

    // Flush writes whatever the flags and leaves them.
    TFSB_GetBuffer(t.con, 2, 0);
    EXPECT_EQ(TFSB_FlushBuffer(t.con, 2, 0), 0);
    EXPECT_EQ(store().written.size(), 4u);
    EXPECT_EQ(TFSB_Flags(t.con, 2, 0), kTfsbPinned);

    // Refresh reads a clean page again, but keeps a dirty one.
    Seed(2, 0, 42);
    EXPECT_EQ(TFSB_GetBuffer(t.con, 2, 0)[0], 2);
    EXPECT_EQ(TFSB_RefreshBuffer(t.con, 2, 0)[0], 42);
    uint8_t* d = TFSB_GetDirtyBuffer(t.con, 2, 0);
    d[0] = 43;
    Seed(2, 0, 44);
    EXPECT_EQ(TFSB_RefreshBuffer(t.con, 2, 0)[0], 43);
}

TEST_F(PageCache, NewBufferReplacesACachedCopyAndIsZeroed) {
    DsTestConnection t(kPage, 16, false);
    Register(t, 1);
    Seed(1, 4, 8);
    EXPECT_EQ(TFSB_GetBuffer(t.con, 1, 4)[0], 8);
    int reads = store().reads;
    uint8_t* fresh = TFSB_NewBuffer(t.con, 1, 4);
    EXPECT_EQ(store().reads, reads);                           // the store is not read
    EXPECT_EQ(fresh[0], 0);
    EXPECT_EQ(TFSB_Flags(t.con, 1, 4), kTfsbPinned | kTfsbDirty);
    fresh[0] = 6;
    EXPECT_EQ(TFSB_GetBuffer(t.con, 1, 4), fresh);             // one buffer for the page
    // Fill the cache so the page is evicted: its new contents are what the store keeps.
    for (int32_t p = 10; p < 40; ++p) TFSB_GetBuffer(t.con, 1, p);
    EXPECT_EQ((store().pages[{1, 4}][0]), 6);
}

TEST_F(PageCache, FailedStoreReadsAndWritesLoseNothing) {
    DsTestConnection t(kPage, 16, false);
    Register(t, 1);
    store().fail_reads = true;
    EXPECT_EQ(TFSB_GetBuffer(t.con, 1, 0), nullptr);
    EXPECT_FALSE(TFSB_IsCached(t.con, 1, 0));                  // no page cached under that name
    store().fail_reads = false;
    for (int32_t p = 0; p < 16; ++p) std::memset(TFSB_GetDirtyBuffer(t.con, 1, p), p + 1, kPage);
    TFSB_Unlock(t.con, 1, 15);
    store().fail_writes = true;
    EXPECT_EQ(TFSB_GetBuffer(t.con, 1, 99), nullptr);          // the dirty victim cannot be written
    EXPECT_EQ(TFSB_Commit(t.con, 1), -1);
    store().fail_writes = false;
    EXPECT_EQ(TFSB_Commit(t.con, 1), 0);                       // every change still reaches the store
    for (int32_t p = 0; p < 16; ++p) EXPECT_EQ((store().pages[{1, p}][0]), p + 1) << p;
}

TEST_F(PageCache, RegistrationsHoldThirtyTwoFilesAndUnregisteredHandlesUseTheTempFiles) {
    DsTestConnection t(kPage, 16, true);
    for (int32_t f = 1; f <= kTfsbRegistrations; ++f) ASSERT_EQ(TFSB_Register(t.con, f, fake_io), 0);
    EXPECT_EQ(TFSB_Register(t.con, 99, fake_io), -1);
    TFSB_UnRegister(t.con, 7);
    EXPECT_EQ(TFSB_Register(t.con, 99, fake_io), 0);
    // A temp-file handle goes through the temporary file system.
    int32_t h = TFS_Open(t.con);
    ASSERT_EQ(TFS_Allocate(t.con, h), 0);
    std::memset(TFSB_NewBuffer(t.con, h, 0), 3, kPage);
    EXPECT_EQ(TFSB_Commit(t.con, h), 0);
    EXPECT_TRUE(store().written.empty());
    uint8_t back[kPage];
    ASSERT_EQ(TFS_Read(TFS_Of(t.con), h, 0, back), 0);
    EXPECT_EQ(back[0], 3);
}

}  // namespace
