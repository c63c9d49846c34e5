// Tests of the diagnostic records: posting, the repeated-state drop, reading back in posting
// order, the cut of long texts and the reuse of the first record when memory runs out.
#include "engine/api/objutil.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mm.h"
#include "tests/support/child.h"

namespace {

const std::string kPrefix = "[Quennel][QNODBC][orvexsd]";

// A pool without owner and an object's first record.
struct Chain {
    MemPool* pool = MM_New(nullptr);
    ERR* first = ErrorSlot(pool, nullptr);
    ~Chain() { MM_Release(pool); }
    void Post(const char* state, int32_t native = 0, const char* text = nullptr) {
        PostError(__FILE__, __LINE__, pool, first, state, native, text);
    }
    size_t Records() const {
        size_t n = 0;
        for (ERR* e = first; e != nullptr; e = e->next) ++n;
        return n;
    }
    std::vector<std::string> ReadBack() {
        std::vector<std::string> states;
        while (ERR* e = GetError(first)) states.push_back(ERR_State(e));
        return states;
    }
};

struct PostCase {
    std::vector<const char*> posts;
    std::vector<std::string> read_back;
};

TEST(Diagnostics, OnlyARepeatOfThePendingFirstStateIsDropped) {
    const PostCase cases[] = {
        {{"S1009", "S1009"}, {"S1009"}},
        {{"S1009", "01004", "S1009"}, {"S1009", "01004"}},
        {{"S1009", "01004", "01004"}, {"S1009", "01004", "01004"}},
        {{"01004", "S1009", "S1000", "S1009"}, {"01004", "S1009", "S1000", "S1009"}},
    };
    for (const PostCase& c : cases) {
        Chain ch;
        ASSERT_NE(ch.first, nullptr);
        for (const char* s : c.posts) ch.Post(s);
        std::string label;
        for (const char* s : c.posts) label += std::string(s) + " ";
        EXPECT_EQ(ch.ReadBack(), c.read_back) << label;
        EXPECT_EQ(ch.Records(), c.read_back.size()) << label;
        EXPECT_EQ(GetError(ch.first), nullptr) << label;   // all read back
    }
}

TEST(Diagnostics, ARepeatIsPostedAgainOnceTheFirstRecordWasRead) {
    Chain ch;
    ch.Post("S1009", 1, "one");
    ASSERT_NE(GetError(ch.first), nullptr);
    ch.Post("S1009", 2, "two");
    ERR* e = GetError(ch.first);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_ErrNo(e), 2);
    EXPECT_EQ(ERR_ErrMsg(e), kPrefix + "two");
}

TEST(Diagnostics, RecordsAreReusedAndTheChainGrowsOnlyWhenAllArePending) {
    Chain ch;
    ch.Post("S1000", 1, "a");
    ch.Post("S1001", 2, "b");
    ch.Post("S1002", 3, "c");
    EXPECT_EQ(ch.Records(), 3u);
    InitErrors(ch.first);
    EXPECT_EQ(GetError(ch.first), nullptr);
    ch.Post("01004", 4, "d");
    ch.Post("S1009", 5, "e");
    EXPECT_EQ(ch.Records(), 3u);
    ERR* d = GetError(ch.first);
    ERR* e = GetError(ch.first);
    ASSERT_TRUE(d && e);
    EXPECT_EQ(d, ch.first);
    EXPECT_STREQ(ERR_State(d), "01004");
    EXPECT_EQ(ERR_ErrNo(e), 5);
    EXPECT_EQ(ERR_ErrMsg(e), kPrefix + "e");
    EXPECT_EQ(GetError(ch.first), nullptr);
}

TEST(Diagnostics, MessagesAreThePrefixAndAtMost485CharactersOfText) {
    struct Case { size_t len; size_t kept; };
    const Case cases[] = {{0, 0}, {1, 1}, {485, 485}, {486, 485}, {600, 485}, {5000, 485}};
    for (const Case& c : cases) {
        Chain ch;
        std::string text;
        for (size_t i = 0; i < c.len; ++i) text += static_cast<char>('a' + i % 26);
        ch.Post("S1000", 7, text.c_str());
        ERR* e = GetError(ch.first);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ERR_ErrMsg(e), kPrefix + text.substr(0, c.kept)) << c.len;
        EXPECT_LE(std::strlen(ERR_ErrMsg(e)), 511u);
    }
    Chain ch;
    ch.Post("S1000", 9, nullptr);   // no text: the prefix alone
    ERR* e = GetError(ch.first);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_ErrMsg(e), kPrefix);
    EXPECT_EQ(ERR_ErrNo(e), 9);
}

TEST(Diagnostics, NullChainPostsNothing) {
    MemPool* pool = MM_New(nullptr);
    PostError(__FILE__, __LINE__, pool, nullptr, "S1000", 1, "x");
    EXPECT_EQ(MM_Allocated(pool), 0u);
    EXPECT_EQ(GetError(nullptr), nullptr);
    InitErrors(nullptr);
    MM_Release(pool);
}

TEST(Diagnostics, UnknownObjectsAreNotReportedOn) {
    int32_t not_an_object[4] = {4711, 0, 0, 0};
    GeneralMemoryError(not_an_object);   // returns: nothing to post on
    GeneralMemoryError(nullptr);
    EXPECT_EQ(OBJ_Tag(not_an_object), 4711);
    EXPECT_EQ(OBJ_Tag(nullptr), 0);
}

// With no memory left for a new record the first record reports S1001 with the poster's number
// and text. Without AddressSanitizer an address-space limit exhausts memory; under it the shadow
// mappings make that limit meaningless, so the sanitizer's own soft memory limit is used instead:
// once the process has grown past it, allocations answer NULL.
#if defined(__SANITIZE_ADDRESS__)
#define ORVEX_ASAN 1
#endif
TEST(Diagnostics, FirstRecordReportsS1001WhenNoRecordCanBeHad) {
#ifdef ORVEX_ASAN
    if (!InFreshChild()) {
        ChildResult fresh = RunFreshTest(
            {{"ASAN_OPTIONS", "soft_rss_limit_mb=200:allocator_may_return_null=1:detect_leaks=0"}}, 120);
        EXPECT_TRUE(fresh.ExitedWith(0)) << fresh.Describe();
        return;
    }
    Chain ch;
    ch.Post("S1009", 1, "first");
    const std::string want = kPrefix + "last post";   // made while memory is still there
    // Grow the process past the limit with one ballast block whose pages are touched, and give
    // the sanitizer's periodic check time to notice; from then on allocations answer NULL.
    const size_t ballast = size_t{256} << 20;
    auto* fill = static_cast<char*>(std::malloc(ballast));
    if (fill == nullptr) _exit(6);
    std::memset(fill, 1, ballast);
    // Distinct diagnostics, all pending, so each needs a new record, until none can be had.
    bool reused = false;
    for (int i = 0; i < 200 && !reused; ++i) {
        usleep(50000);
        for (int k = 0; k < 100 && !reused; ++k) {
            ch.Post((i * 100 + k) % 2 ? "01004" : "01S01", 4711, "last post");
            reused = std::strcmp(ERR_State(ch.first), "S1001") == 0;
        }
    }
    // From here on any allocation may fail: check without allocating and leave at once.
    int code = 0;
    if (!reused) code = 2;
    else if (ERR_ErrNo(ch.first) != 4711) code = 3;
    else if (std::strcmp(ERR_ErrMsg(ch.first), want.c_str()) != 0) code = 4;
    else if (ch.first->pending != 1) code = 5;
    _exit(code);
#else
    if (!InFreshChild()) {
        ChildResult fresh = RunFreshTest();
        EXPECT_TRUE(fresh.ExitedWith(0)) << fresh.Describe();
        return;
    }
    Chain ch;
    ch.Post("S1009", 1, "first");
    ASSERT_EQ(std::string(ERR_State(ch.first)), "S1009");
    // Leave a few megabytes of address space, then post distinct diagnostics (all pending, so
    // each needs a new record) until a record can no longer be had.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    ASSERT_GT(pages, 0);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * 4096 + 8 * 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lim), 0);
    bool reused = false;
    for (int i = 0; i < 1000000 && !reused; ++i) {
        ch.Post(i % 2 ? "01004" : "01S01", 4711, "last post");
        reused = std::string(ERR_State(ch.first)) == "S1001";
    }
    ASSERT_TRUE(reused);
    EXPECT_EQ(ERR_ErrNo(ch.first), 4711);
    EXPECT_EQ(ERR_ErrMsg(ch.first), kPrefix + "last post");
    EXPECT_EQ(ch.first->pending, 1);
#endif
}

}  // namespace
