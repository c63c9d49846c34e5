// Tests of the memory pools and block chains. Pool layout depends on the once-per-process
// CHECK_MEMORY switch, so those cases run in fresh processes with the switch set or unset;
// damage found at purge must abort, which is watched from the parent.
#include "common/mm.h"

#include <signal.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tests/support/child.h"

namespace {

// Runs the rest of the test in a fresh process with CHECK_MEMORY set ("1") or unset (nullptr).
#define RUN_FRESH_WITH_CHECK_MEMORY(value)                                           \
    if (!InFreshChild()) {                                                           \
        ChildResult fresh = RunFreshTest({{"CHECK_MEMORY", (value)}});               \
        EXPECT_TRUE(fresh.ExitedWith(0)) << fresh.Describe();                        \
        return;                                                                      \
    }

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

bool AllZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// The message texts of the log's entries: the text behind "---  " with its continuation lines
// joined (the texts tested here have no blanks, so wrapping cut them where a line filled), the
// closing full stop removed.
std::vector<std::string> LogTexts(const std::string& log) {
    std::vector<std::string> texts;
    std::istringstream in(log);
    std::string line;
    bool in_text = false;
    while (std::getline(in, line)) {
        if (line.size() > 4 && line[3] == ':' && line[4] == ' ' &&
            (line.compare(0, 3, "ERR") == 0 || line.compare(0, 3, "WRN") == 0 ||
             line.compare(0, 3, "INF") == 0 || line.compare(0, 3, "DBG") == 0 ||
             line.compare(0, 3, "CON") == 0 || line.compare(0, 3, "AST") == 0)) {
            in_text = false;
        } else if (line.rfind("--- errno: ", 0) == 0) {
            // the errno line of an ERR entry
        } else if (line.compare(0, 5, "---  ") == 0) {
            texts.push_back(line.substr(5));
            in_text = true;
        } else if (in_text) {
            texts.back() += line;
        }
    }
    for (std::string& t : texts)
        if (!t.empty() && t.back() == '.') t.pop_back();
    return texts;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    for (const std::string& x : v)
        if (x == s) return true;
    return false;
}

// ---- pools, independent of the check switch ----

TEST(Pool, ZeroLengthRequestsGiveNullAndAllocateNothing) {
    MemPool* pool = MM_New(nullptr);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(MM_Allocate(pool, 0), nullptr);
    EXPECT_EQ(MM_AllocateNoTrap(pool, 0), nullptr);
    EXPECT_EQ(MM_Allocated(pool), 0u);
    void* p = MM_Allocate(pool, 10);
    size_t before = MM_Allocated(pool);
    EXPECT_EQ(MM_Reallocate(pool, p, 10, 0), nullptr);
    EXPECT_EQ(MM_Allocated(pool), before);
    MM_Release(pool);
}

TEST(Pool, PiecesAreZeroedAndNeverOverlap) {
    MemPool* pool = MM_New(nullptr);
    std::vector<std::pair<unsigned char*, size_t>> pieces;
    for (size_t i = 0; i < 500; ++i) {
        size_t n = 1 + (i * 37) % 700 + (i % 50 == 0 ? 5000 : 0);
        auto* p = static_cast<unsigned char*>(MM_Allocate(pool, n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Addr(p) % 8, 0u) << "piece " << i;
        EXPECT_TRUE(AllZero(p, n)) << "piece " << i;
        std::memset(p, static_cast<int>(i & 0xff), n);
        pieces.emplace_back(p, n);
    }
    for (size_t i = 0; i < pieces.size(); ++i)
        for (size_t k = 0; k < pieces[i].second; ++k)
            ASSERT_EQ(pieces[i].first[k], i & 0xff) << "piece " << i << " byte " << k;
    MM_Purge(pool);
    EXPECT_EQ(MM_Allocated(pool), 0u);
    EXPECT_NE(MM_Allocate(pool, 16), nullptr);   // a purged pool is used again
    MM_Release(pool);
}

TEST(Pool, ReallocateCopiesWhatFitsTheNewPiece) {
    MemPool* pool = MM_New(nullptr);
    // Growing: the old bytes, then zeros.
    auto* small = static_cast<unsigned char*>(MM_Allocate(pool, 5));
    std::memcpy(small, "abcde", 5);
    auto* grown = static_cast<unsigned char*>(MM_Reallocate(pool, small, 5, 300));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, "abcde", 5), 0);
    EXPECT_TRUE(AllZero(grown + 5, 295));
    EXPECT_EQ(std::memcmp(small, "abcde", 5), 0);   // the old piece stays until the purge

    // Shrinking a piece of a large block into a fresh small block: copying the old length
    // would run far past the new block.
    auto* big = static_cast<unsigned char*>(MM_Allocate(pool, 8000));
    std::memset(big, 0xAB, 8000);
    auto* shrunk = static_cast<unsigned char*>(MM_Reallocate(pool, big, 8000, 8));
    ASSERT_NE(shrunk, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(shrunk[i], 0xAB);
    auto* next = static_cast<unsigned char*>(MM_Allocate(pool, 64));
    EXPECT_TRUE(AllZero(next, 64));
    MM_Release(pool);   // the boundary words are intact, so no abort
}

TEST(Pool, RootObjectLivesAndGoesWithItsPool) {
    void* object = nullptr;
    MemPool* pool = MM_Root(200, &object);
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Addr(object) % alignof(std::max_align_t), 0u);
    EXPECT_TRUE(AllZero(object, 200));
    std::memset(object, 0x55, 200);
    MM_SetOwner(pool, nullptr);
    void* p = MM_Allocate(pool, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Addr(p) < Addr(object) || Addr(p) >= Addr(object) + 200);
    MM_Release(pool);   // the leak checker sees the object freed with it
}

TEST(Pool, NullPoolGivesNull) {
    EXPECT_EQ(MM_Allocate(nullptr, 8), nullptr);
    EXPECT_EQ(MM_AllocateNoTrap(nullptr, 8), nullptr);
    EXPECT_EQ(MM_Reallocate(nullptr, nullptr, 0, 8), nullptr);
    EXPECT_EQ(MM_Allocated(nullptr), 0u);
    MM_Purge(nullptr);
    MM_Release(nullptr);
}

// The pools report exhaustion only through the reporter the objects' owner installed, and only
// for a pool with an owner; the caller gets NULL whenever the reporter returns.
TEST(Pool, ExhaustionIsReportedThroughTheInstalledReporterOnly) {
    static std::vector<void*> reported;
    int owner = 0;
    struct Case { bool installed; void* pool_owner; size_t want_reports; };
    const Case cases[] = {{true, &owner, 2}, {true, nullptr, 0}, {false, &owner, 0}};
    for (const Case& c : cases) {
        reported.clear();
        const MM_OwnerReporter before =
            MM_SetOwnerReporter(c.installed ? +[](void* o) { reported.push_back(o); } : nullptr);
        MemPool* pool = MM_New(c.pool_owner);
        ASSERT_NE(pool, nullptr);
        const size_t huge = std::numeric_limits<size_t>::max();   // no memory holds it
        EXPECT_EQ(MM_Allocate(pool, huge), nullptr);
        EXPECT_EQ(MM_Reallocate(pool, nullptr, 0, huge), nullptr);
        EXPECT_EQ(MM_AllocateNoTrap(pool, huge), nullptr);      // never reports
        EXPECT_EQ(reported.size(), c.want_reports);
        for (void* o : reported) EXPECT_EQ(o, &owner);
        MM_Release(pool);
        MM_SetOwnerReporter(before);
    }
}

// ---- pools without CHECK_MEMORY ----

TEST(PoolLayout, PiecesAreCarvedInEightByteStepsWithoutGuards) {
    RUN_FRESH_WITH_CHECK_MEMORY(nullptr);
    MemPool* pool = MM_New(nullptr);
    auto* a = static_cast<unsigned char*>(MM_Allocate(pool, 1));
    auto* b = static_cast<unsigned char*>(MM_Allocate(pool, 8));
    auto* c = static_cast<unsigned char*>(MM_Allocate(pool, 9));
    auto* d = static_cast<unsigned char*>(MM_Allocate(pool, 1));
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(c, b + 8);
    EXPECT_EQ(d, c + 16);
    EXPECT_EQ(MM_Allocated(pool), 2048u);
    EXPECT_TRUE(AllZero(a, 40));   // no guard bytes anywhere
    MM_Release(pool);
}

TEST(PoolLayout, LargeRequestGetsItsOwnBlockAndOlderBlocksStillServe) {
    RUN_FRESH_WITH_CHECK_MEMORY(nullptr);
    MemPool* pool = MM_New(nullptr);
    auto* a = static_cast<unsigned char*>(MM_Allocate(pool, 100));   // block 1: 104 of 2048 used
    ASSERT_NE(MM_Allocate(pool, 3001), nullptr);                     // block 2: exactly 3008
    EXPECT_EQ(MM_Allocated(pool), 2048u + 3008u);
    auto* c = static_cast<unsigned char*>(MM_Allocate(pool, 16));    // newest is full: block 1 serves
    EXPECT_EQ(c, a + 104);
    EXPECT_EQ(MM_Allocated(pool), 2048u + 3008u);
    ASSERT_NE(MM_Allocate(pool, 2048 - 120), nullptr);               // fills block 1 exactly
    EXPECT_EQ(MM_Allocated(pool), 2048u + 3008u);
    ASSERT_NE(MM_Allocate(pool, 1), nullptr);                        // now a third block
    EXPECT_EQ(MM_Allocated(pool), 2 * 2048u + 3008u);
    MM_Release(pool);
}

// Many blocks, mixed sizes: every piece comes from the newest block with room, exactly as a
// walk over the blocks from the newest would choose (checked against such a walk).
TEST(PoolLayout, FirstFitFromTheNewestBlockOverManyBlocks) {
    RUN_FRESH_WITH_CHECK_MEMORY(nullptr);
    struct ModelBlock { unsigned char* start; size_t capacity; size_t used; };
    MemPool* pool = MM_New(nullptr);
    for (int round = 0; round < 2; ++round) {   // the second round runs on the purged pool
        std::vector<ModelBlock> model;            // oldest first
        uint32_t x = 77 + round;
        for (int i = 0; i < 20000; ++i) {
            x = x * 1103515245u + 12345u;
            uint32_t r = (x >> 16) & 0x7fff;
            size_t n = r % 97 == 0 ? 2000 + r % 3000 : 1 + r % 300;
            size_t size = (n + 7) / 8 * 8;
            auto* p = static_cast<unsigned char*>(MM_Allocate(pool, n));
            ASSERT_NE(p, nullptr);
            ModelBlock* fit = nullptr;
            for (auto it = model.rbegin(); it != model.rend() && fit == nullptr; ++it)
                if (it->capacity - it->used >= size) fit = &*it;
            if (fit != nullptr) {
                ASSERT_EQ(p, fit->start + fit->used) << "request " << i;
                fit->used += size;
            } else {
                model.push_back({p, size > 2048 ? size : 2048, size});
            }
        }
        size_t total = 0;
        for (const ModelBlock& b : model) total += b.capacity;
        EXPECT_EQ(MM_Allocated(pool), total);
        EXPECT_GT(model.size(), 500u);
        MM_Purge(pool);
    }
    MM_Release(pool);
}

// ---- pools with CHECK_MEMORY ----

TEST(PoolCheck, GuardByteFollowsEachPieceAndHarmlessWritesPass) {
    RUN_FRESH_WITH_CHECK_MEMORY("1");
    MemPool* pool = MM_New(nullptr);
    auto* a = static_cast<unsigned char*>(MM_Allocate(pool, 8));
    auto* b = static_cast<unsigned char*>(MM_Allocate(pool, 8));
    EXPECT_EQ(b, a + 16);            // 8 bytes and the guard take 16
    EXPECT_EQ(a[15], 0x7F);          // the guard lies in the 16th byte
    EXPECT_TRUE(AllZero(a, 15));
    a[8] = 0x11;                     // one byte past the request lies in the slack: not seen
    std::memset(b, 0x7F, 8);         // data of 0x7F bytes is no damage
    auto* c = static_cast<unsigned char*>(MM_Allocate(pool, 2000));
    std::memset(c, 0x7F, 2000);
    MM_Purge(pool);                  // passes
    EXPECT_EQ(MM_Allocated(pool), 0u);
    MM_Release(pool);
}

struct DamageCase {
    const char* name;
    const char* check_memory;   // CHECK_MEMORY in the child
    bool guard;                 // overwrite a guard byte (else the boundary word)
};

class PoolDamage : public ::testing::TestWithParam<DamageCase> {};

// The fill pattern of the damaged block. It holds no 0x7F byte: the guard check counts 0x7F
// bytes in the whole block, so a stray one in the data would make up for a lost guard.
unsigned char Pattern(size_t i) {
    auto v = static_cast<unsigned char>(i * 7 + 1);
    return v == 0x7F ? 0x80 : v;
}

// The child damages a block filled with a known pattern and purges; it must not come back.
TEST_P(PoolDamage, PurgeLogsAndAborts) {
    const DamageCase& c = GetParam();
    const bool check = c.check_memory != nullptr;
    // One 2048-byte block filled by a single piece: 2047 bytes and the guard, or 2048 bytes.
    const size_t request = check ? 2047 : 2048;
    if (InFreshChild()) {
        MemPool* pool = MM_New(nullptr);
        auto* p = static_cast<unsigned char*>(MM_Allocate(pool, request));
        for (size_t i = 0; i < request; ++i) p[i] = Pattern(i);
        if (c.guard) p[2047] = 0x00;
        else std::memset(p + 2048, 0xAA, 4);
        MM_Purge(pool);
        _exit(0);   // not reached
    }
    ScratchDir dir;
    ChildResult r = RunFreshTest({{"CHECK_MEMORY", c.check_memory}});
    EXPECT_TRUE(r.Signaled(SIGABRT)) << r.Describe();
    std::vector<std::string> texts = LogTexts(ReadFile(dir.Path("vuzedor.log")));
    if (c.guard) {
        EXPECT_TRUE(Contains(texts, "Memory sub-block overwrite")) << ReadFile(dir.Path("vuzedor.log"));
        return;
    }
    ASSERT_GE(texts.size(), 3u) << ReadFile(dir.Path("vuzedor.log"));
    EXPECT_EQ(texts[0], "Memory boundary overwrite during purge - Memory error");
    EXPECT_EQ(texts[1], "[aaaaaaaa][1020304]");
    std::string dump, expected;
    char item[8];
    for (size_t i = 0; i < 2048; ++i) {
        unsigned char v = i < request ? Pattern(i) : 0x7F;
        std::snprintf(item, sizeof item, "*%02x", v);
        expected += item;
    }
    for (size_t i = 2; i < texts.size(); ++i) {
        EXPECT_LE(texts[i].size(), 40u * 3) << "dump line " << i;
        dump += texts[i];
    }
    EXPECT_EQ(dump, expected);
}

INSTANTIATE_TEST_SUITE_P(Damage, PoolDamage,
                         ::testing::Values(DamageCase{"GuardByte", "1", true},
                                           DamageCase{"BoundaryWithCheck", "1", false},
                                           DamageCase{"BoundaryWithoutCheck", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- block chains ----

TEST(Chain, UninitialisedOrNullHeadsAreRefused) {
    MemBlkChain never{};   // marker 0: mbinit never saw it
    EXPECT_EQ(mballoc(&never, 8), nullptr);
    EXPECT_EQ(Mbfree(&never), -1);
    EXPECT_EQ(mballoc(nullptr, 8), nullptr);
    EXPECT_EQ(mbinit(nullptr), -1);
    EXPECT_EQ(Mbfree(nullptr), -1);
}

TEST(Chain, PiecesAreZeroedPointerAlignedAndPacked) {
    MemBlkChain chain{};
    ASSERT_EQ(mbinit(&chain), 0);
    EXPECT_EQ(chain.marker, -2);
    auto* at = static_cast<unsigned char*>(mballoc(&chain, 0));   // free position, nothing taken
    auto* a = static_cast<unsigned char*>(mballoc(&chain, 1));
    auto* b = static_cast<unsigned char*>(mballoc(&chain, 12));
    auto* c = static_cast<unsigned char*>(mballoc(&chain, 8));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(at, a);
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(c, b + 16);
    EXPECT_EQ(Addr(a) % 8, 0u);
    EXPECT_TRUE(AllZero(a, 32));
    EXPECT_EQ(chain.count, 1);
    EXPECT_EQ(Mbfree(&chain), 0);
}

TEST(Chain, LargeRequestGetsItsOwnBlockAndOlderBlocksStillServe) {
    MemBlkChain chain{};
    mbinit(&chain);
    auto* a = static_cast<unsigned char*>(mballoc(&chain, 16));     // block 1 (1000 bytes)
    auto* big = static_cast<unsigned char*>(mballoc(&chain, 1200));  // block 2, exactly 1200
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(chain.count, 2);
    std::memset(big, 0x33, 1200);
    auto* c = static_cast<unsigned char*>(mballoc(&chain, 16));     // block 2 is full: block 1
    EXPECT_EQ(c, a + 16);
    EXPECT_EQ(chain.count, 2);
    EXPECT_NE(mballoc(&chain, 1000), nullptr);                       // exactly one block's worth
    EXPECT_EQ(chain.count, 3);
    EXPECT_EQ(Mbfree(&chain), 0);
}

TEST(Chain, FreeAndReinitialiseEmptyTheChainAndKeepItUsable) {
    MemBlkChain chain{};
    mbinit(&chain);
    for (int i = 0; i < 10; ++i) ASSERT_NE(mballoc(&chain, 400), nullptr);
    EXPECT_EQ(mbinit(&chain), 0);   // again: empties it (the leak checker sees the blocks go)
    EXPECT_EQ(chain.marker, -2);
    EXPECT_EQ(chain.count, 0);
    EXPECT_EQ(chain.first, nullptr);
    ASSERT_NE(mballoc(&chain, 8), nullptr);
    EXPECT_EQ(Mbfree(&chain), 0);
    EXPECT_EQ(chain.count, 0);
    EXPECT_EQ(chain.first, nullptr);
    EXPECT_NE(mballoc(&chain, 8), nullptr);   // still usable after Mbfree
    EXPECT_EQ(Mbfree(&chain), 0);
}

TEST(Chain, DamagedSequenceMakesAllocationFail) {
    MemBlkChain chain{};
    mbinit(&chain);
    ASSERT_NE(mballoc(&chain, 16), nullptr);
    ASSERT_NE(mballoc(&chain, 2000), nullptr);
    chain.count = 7;                          // the head no longer matches its blocks
    EXPECT_EQ(mballoc(&chain, 16), nullptr);
    chain.count = 2;
    EXPECT_NE(mballoc(&chain, 16), nullptr);
    EXPECT_EQ(Mbfree(&chain), 0);
}

}  // namespace
