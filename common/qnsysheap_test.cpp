// The system layer's heap calls and the guarded debugging heap. The guarded heap stays on for
// the rest of a process once switched on, so each case runs in a forked child.
#include "common/qnsysheap.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "common/qnsys.h"
#include "tests/support/child.h"

namespace {

// Reports go to standard error as "E[text]" / "W[text]" for the parent to read.
void to_stderr_err(const char* text, long) { fprintf(stderr, "E[%s]\n", text); }
void to_stderr_warn(const char* text, long) { fprintf(stderr, "W[%s]\n", text); }

ChildResult guarded(int level, const std::function<void()>& fn) {
    return RunInChild([&] {
        QNSysSetErrFunc(to_stderr_err);
        QNSysSetWarnFunc(to_stderr_warn);
        if (QNMallocCheck(level) == nullptr) _exit(90);
        fn();
    });
}

std::string hex(const void* p) {
    char b[32];
    snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return b;
}

bool all_bytes(const void* p, size_t n, unsigned char v) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != v) return false;
    return true;
}

}  // namespace

TEST(GuardedHeap, BlocksAreFilledCopiedOnReallocAndFreedCleanly) {
    ChildResult r = guarded(QN_CHECK_ON_ALLOC | QN_CHECK_ON_FREE, [] {
        char* p = static_cast<char*>(QNmalloc(10));
        printf("%s\n", hex(p).c_str());
        if (!all_bytes(p, 10, 0x7E)) _exit(2);
        memcpy(p, "0123456789", 10);
        char* g = static_cast<char*>(QNrealloc(p, 16));   // grows: the old bytes, then fill
        if (memcmp(g, "0123456789", 10) != 0 || !all_bytes(g + 10, 6, 0x7E)) _exit(3);
        char* s = static_cast<char*>(QNrealloc(g, 4));    // shrinks: only what fits is copied
        if (memcmp(s, "0123", 4) != 0) _exit(4);
        char* z = static_cast<char*>(QNcalloc(3, 5));
        if (!all_bytes(z, 15, 0)) _exit(5);
        char msg[QN_HEAPMSG_SIZE];
        if (QNCheckMallocs(msg) != 0) _exit(6);
        QNfree(s);
        QNfree(z);
        QNfree(nullptr);
        if (QNCheckMallocs(msg) != 0) _exit(7);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string addr = r.out.substr(0, r.out.find('\n'));
    EXPECT_NE(r.err.find("W[Allocated 10 bytes at " + addr + "]"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("E["), std::string::npos) << r.err;
}

TEST(GuardedHeap, OneBytePastABlockEndsTheProcessAtItsFree) {
    ChildResult r = guarded(0, [] {
        char* p = static_cast<char*>(QNmalloc(10));
        printf("%s\n", hex(p).c_str());
        fflush(stdout);
        p[10] = 0;   // over the first byte of the end marker
        QNfree(p);
        _exit(2);
    });
    EXPECT_TRUE(r.ExitedWith(1)) << r.Describe();
    std::string addr = r.out.substr(0, r.out.find('\n'));
    EXPECT_NE(r.err.find("E[free failed: Invalid end marker for " + addr +
                         " bytes = 10 Contains 00 02 03 04]"),
              std::string::npos)
        << r.err;
}

TEST(GuardedHeap, FreeingAPointerItNeverGaveOutEndsTheProcess) {
    ChildResult r = guarded(0, [] {
        static char zeros[256];
        QNfree(zeros + 128);
        _exit(2);
    });
    EXPECT_TRUE(r.ExitedWith(1)) << r.Describe();
    EXPECT_NE(r.err.find("E[free failed: Invalid start marker for "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" Contains 00 00 00 00]"), std::string::npos) << r.err;
}

TEST(GuardedHeap, CheckLevelsFindADamagedBlockBeforeTheNextCall) {
    struct Case {
        const char* what;
        int level;
        bool allocate;            // the next call: an allocation (else the free of a sound block)
        const char* report;       // start of the error text
    };
    const Case cases[] = {
        {"check on allocation", QN_CHECK_ON_ALLOC, true, "E[Malloc of 8 bytes failed: Invalid end marker for "},
        {"check on free", QN_CHECK_ON_FREE, false, "E[free failed: Invalid end marker for "},
    };
    for (const Case& c : cases) {
        ChildResult r = guarded(c.level, [&] {
            char* damaged = static_cast<char*>(QNmalloc(5));
            char* sound = static_cast<char*>(QNmalloc(6));
            damaged[5] = 'x';
            if (c.allocate)
                QNmalloc(8);
            else
                QNfree(sound);
            _exit(2);
        });
        EXPECT_TRUE(r.ExitedWith(1)) << c.what << ": " << r.Describe();
        EXPECT_NE(r.err.find(c.report), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("bytes = 5 Contains 78 02 03 04]"), std::string::npos) << c.what << ": " << r.err;
    }
    // Without the check levels a damaged block stays unnoticed until it is itself freed.
    ChildResult r = guarded(0, [] {
        char* damaged = static_cast<char*>(QNmalloc(5));
        char* sound = static_cast<char*>(QNmalloc(6));
        damaged[5] = 'x';
        QNfree(QNmalloc(8));
        QNfree(sound);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST(GuardedHeap, CheckWalksEveryLiveBlockAfterUnlinking) {
    // Freeing the middle and then the newest block must keep the older ones in the list.
    ChildResult r = guarded(0, [] {
        char* a = static_cast<char*>(QNmalloc(3));
        char* b = static_cast<char*>(QNmalloc(4));
        char* c = static_cast<char*>(QNmalloc(5));
        char* d = static_cast<char*>(QNmalloc(6));
        QNfree(c);
        QNfree(d);
        char msg[QN_HEAPMSG_SIZE] = "";
        if (QNCheckMallocs(msg) != 0) _exit(2);
        a[3] = 0x55;
        if (QNCheckMallocs(msg) != 1) _exit(3);
        printf("%s|%s", hex(a).c_str(), msg);
        (void)b;
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string addr = r.out.substr(0, r.out.find('|'));
    EXPECT_EQ(r.out.substr(r.out.find('|') + 1),
              "Invalid end marker for " + addr + " bytes = 3 Contains 55 02 03 04");
}

TEST(GuardedHeap, ALinkThatLoopsBackIsReportedAsListCorruption) {
    // The link to the next older block is the last word in front of the caller's bytes; a
    // write just before the block that points it back at the block's own header makes a loop,
    // which the walk must report instead of going round for ever.
    ChildResult r = guarded(0, [] {
        char* a = static_cast<char*>(QNmalloc(8));
        char* b = static_cast<char*>(QNmalloc(8));
        char msg[QN_HEAPMSG_SIZE] = "";
        if (QNCheckMallocs(msg) != 0) _exit(2);
        char* header = b;
        std::memcpy(&header, b - sizeof(char*), sizeof header);   // b's older link: a's header
        if (header == nullptr || header >= a) _exit(3);
        char* self = header + (b - a);                            // b's own header
        std::memcpy(b - sizeof(char*), &self, sizeof self);
        if (QNCheckMallocs(msg) != 1) _exit(4);
        printf("%s", msg);
        std::memcpy(b - sizeof(char*), &header, sizeof header);   // mended: sound again
        if (QNCheckMallocs(msg) != 0) _exit(5);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(r.out, "DbgValidateMallocs linked list corruption. Found more than 2 in list.");
}

TEST(GuardedHeap, AnImpossibleSizeEndsTheProcess) {
    ChildResult r = guarded(0, [] {
        QNmalloc(SIZE_MAX);
        _exit(2);
    });
    EXPECT_TRUE(r.ExitedWith(1)) << r.Describe();
    EXPECT_NE(r.err.find("E[Malloc of " + std::to_string(SIZE_MAX) + " bytes failed: "),
              std::string::npos) << r.err;
    r = guarded(0, [] {
        QNcalloc(SIZE_MAX / 2, 3);   // count x size overflows
        _exit(2);
    });
    EXPECT_TRUE(r.ExitedWith(1)) << r.Describe();
}

TEST(PlainHeap, WithoutTheSwitchTheCallsAreTheSystemOnes) {
    ChildResult r = RunInChild([] {
        QNSysSetWarnFunc(to_stderr_warn);
        char* p = static_cast<char*>(QNmalloc(10));
        p = static_cast<char*>(QNrealloc(p, 20));
        char msg[QN_HEAPMSG_SIZE] = "";
        if (QNCheckMallocs(msg) != 0) _exit(2);
        QNfree(p);
        void* z = QNcalloc(4, 4);
        if (!all_bytes(z, 16, 0)) _exit(3);
        QNfree(z);
        if (QNcalloc(SIZE_MAX / 2, 3) != nullptr) _exit(4);   // overflow refused, not wrapped
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(r.err, "W[calloc]\n");   // no guarded-heap reports, only the refused calloc
}

TEST(GuardedHeap, DbgFunctionsAnswerWithoutEndingTheProcess) {
    ChildResult r = RunInChild([] {
        DbgInitMallocs();
        char msg[QN_HEAPMSG_SIZE] = "";
        char* p = static_cast<char*>(DbgMalloc(7, msg));
        if (!p || DbgValidatePtr(p, msg) != 0) _exit(2);
        p[7] = 9;
        if (DbgValidatePtr(p, msg) != -1 || DbgValidateMallocs(msg) != -1) _exit(3);
        if (DbgFree(p, msg) != -1) _exit(4);                 // damaged: kept, not freed
        if (DbgRealloc(p, 20, msg) != nullptr) _exit(5);
        p[7] = 0x01;                                          // the marker's own byte again
        if (DbgValidatePtr(p, msg) != 0) _exit(6);
        if (DbgFree(p, msg) != 0 || DbgValidateMallocs(msg) != 0) _exit(7);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}
