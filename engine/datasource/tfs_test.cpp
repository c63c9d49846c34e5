// Temporary file system: extents and their reuse, the slot limit, the TempTablePages limit,
// swapping files through the cache, page errors, and the scratch file's creation and removal.
#include "engine/datasource/tfs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/datasource/dstest.h"
#include "engine/datasource/tfsb.h"
#include "head/trap.h"

namespace {

std::string ScratchName() { return "sql" + std::to_string(getpid()) + ".tmp"; }

TEST(TempFileSystem, PagesFillExtentsInOrderAndClosedExtentsAreReusedLowestFirst) {
    DsTestConnection t(512);
    const off_t extent_bytes = 512 * kTfsExtentPages;
    int32_t a = TFS_Open(t.con);
    int32_t b = TFS_Open(t.con);
    ASSERT_EQ(a, kTfsFirstHandle);
    ASSERT_EQ(b, kTfsFirstHandle + 1);

    EXPECT_EQ(TFS_Allocate(t.con, a), 0);
    EXPECT_EQ(TFS_PageOffset(t.con, a, 0), 0);        // lowest free extent: 0
    EXPECT_EQ(TFS_Allocate(t.con, b), 0);
    EXPECT_EQ(TFS_PageOffset(t.con, b, 0), extent_bytes);   // extent 1
    for (int i = 1; i < 128; ++i) ASSERT_EQ(TFS_Allocate(t.con, a), i);
    EXPECT_EQ(TFS_Allocate(t.con, a), 128);            // the 129th page opens a second extent
    EXPECT_EQ(TFS_PageOffset(t.con, a, 128), 2 * extent_bytes);
    EXPECT_EQ(TFS_PageOffset(t.con, a, 127), 127 * 512);
    EXPECT_EQ(TFS_NumPages(t.con, a), 129);

    TFS_Close(t.con, a);                               // frees extents 0 and 2
    EXPECT_EQ(TFS_NumPages(t.con, a), -1);
    int32_t c = TFS_Open(t.con);
    EXPECT_EQ(c, a);                                   // the freed slot
    for (int i = 0; i < 129; ++i) ASSERT_EQ(TFS_Allocate(t.con, c), i);
    EXPECT_EQ(TFS_PageOffset(t.con, c, 0), 0);
    EXPECT_EQ(TFS_PageOffset(t.con, c, 128), 2 * extent_bytes);
    EXPECT_EQ(TFS_Allocate(t.con, b), 1);              // b keeps its own extent
    EXPECT_EQ(TFS_PageOffset(t.con, b, 1), extent_bytes + 512);
    EXPECT_EQ(t.NextError(), "");
}

TEST(TempFileSystem, ThirtyTwoFilesAtOnceThenTheClosedSlotComesBack) {
    DsTestConnection t;
    std::vector<int32_t> handles;
    for (int i = 0; i < kTfsFiles; ++i) handles.push_back(TFS_Open(t.con));
    EXPECT_EQ(handles.front(), 1024);
    EXPECT_EQ(handles.back(), 1055);
    EXPECT_EQ(TFS_Open(t.con), -1);
    EXPECT_EQ(t.NextError(), "");                      // nothing posted: the caller reports
    TFS_Close(t.con, 1040);
    EXPECT_EQ(TFS_Open(t.con), 1040);
}

TEST(TempFileSystem, BadHandlesAndPagesPostTfsErrorAndChangeNothing) {
    DsTestConnection t(256);
    int32_t f = TFS_Open(t.con);
    ASSERT_EQ(TFS_Allocate(t.con, f), 0);
    uint8_t page[256] = {7};
    TFS* fs = TFS_Of(t.con);
    ASSERT_EQ(TFS_Write(fs, f, 0, page), 0);

    struct Case { const char* what; int32_t handle; int32_t page; const char* error; };
    const Case cases[] = {
        {"handle below the range", 1023, 0, "S0000:-106:TFS Error"},
        {"handle above the range", 1056, 0, "S0000:-106:TFS Error"},
        {"slot never opened", 1030, 0, "S0000:-106:TFS Error"},
        {"page beyond the extents", f, 128, "S0000:-102:TFS Error"},
        {"negative page", f, -1, "S0000:-102:TFS Error"},
    };
    for (const Case& c : cases) {
        uint8_t buf[256];
        EXPECT_EQ(TFS_Read(fs, c.handle, c.page, buf), -1) << c.what;
        EXPECT_EQ(t.NextError(), c.error) << c.what;
        EXPECT_EQ(TFS_Write(fs, c.handle, c.page, page), -1) << c.what;
        EXPECT_EQ(t.NextError(), c.error) << c.what;
    }
    EXPECT_EQ(TFS_Allocate(t.con, 1030), -1);
    EXPECT_EQ(t.NextError(), "S0000:-106:TFS Error");
    // A closed file's handle no longer takes pages: its extents went back to the bitmap.
    int32_t g = TFS_Open(t.con);
    TFS_Close(t.con, g);
    EXPECT_EQ(TFS_Allocate(t.con, g), -1);
    EXPECT_EQ(t.NextError(), "S0000:-106:TFS Error");

    uint8_t back[256] = {0};
    ASSERT_EQ(TFS_Read(fs, f, 0, back), 0);
    EXPECT_EQ(back[0], 7);
    // An allocated page that was never written is a short read.
    ASSERT_EQ(TFS_Allocate(t.con, f), 1);
    EXPECT_EQ(TFS_Read(fs, f, 1, back), -1);
    EXPECT_EQ(t.NextError(), "S0000:-104:TFS Error");
}

TEST(TempFileSystem, OneTempTablePageGivesEightExtentsAndOneExtentPerFile) {
    if (InFreshChild()) {
        DsTestConnection t(256, 16, true, "TempTablePages=1");
        EXPECT_EQ(TFS_TempTablePages(t.con), 1);
        int32_t f = TFS_Open(t.con);
        for (int i = 0; i < 128; ++i) ASSERT_EQ(TFS_Allocate(t.con, f), i);
        EXPECT_EQ(TFS_Allocate(t.con, f), -1);
        EXPECT_EQ(t.NextError(), "S0000:-101:TFS Error");
        EXPECT_EQ(TFS_NumPages(t.con, f), 128);        // the file is left as it was
        std::vector<int32_t> others;
        for (int k = 0; k < 7; ++k) {
            others.push_back(TFS_Open(t.con));
            EXPECT_EQ(TFS_Allocate(t.con, others.back()), 0);
        }
        int32_t ninth = TFS_Open(t.con);
        EXPECT_EQ(TFS_Allocate(t.con, ninth), -1);     // all 8 extents in use
        EXPECT_EQ(t.NextError(), "S0000:-101:TFS Error");
        // The value read first stays for the life of the process.
        DsTestConnection u(256, 16, true, "TempTablePages=7");
        EXPECT_EQ(TFS_TempTablePages(u.con), 1);
        return;
    }
    ChildResult r = RunFreshTest();
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_NE(r.out.find("TFS Error -101 at tfs:"), std::string::npos) << r.out;
}

TEST(TempFileSystem, EmptyTempTablePagesGivesTheDefault) {
    if (InFreshChild()) {
        DsTestConnection t(256, 16, true, "TempTablePages=");
        EXPECT_EQ(TFS_TempTablePages(t.con), kTfsDefaultTablePages);
        return;
    }
    ChildResult r = RunFreshTest();
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST(TempFileSystem, SwapExchangesContentsAlsoOfPagesOnlyInTheCache) {
    DsTestConnection t(256);
    int32_t a = TFS_Open(t.con), b = TFS_Open(t.con);
    ASSERT_EQ(TFS_Allocate(t.con, a), 0);
    ASSERT_EQ(TFS_Allocate(t.con, b), 0);
    ASSERT_EQ(TFS_Allocate(t.con, b), 1);
    std::memset(TFSB_NewBuffer(t.con, a, 0), 'A', 256);
    std::memset(TFSB_NewBuffer(t.con, b, 0), 'B', 256);   // only in the cache
    ASSERT_EQ(TFSB_Commit(t.con, a), 0);                   // A's page reaches the file
    std::memset(TFSB_NewBuffer(t.con, b, 1), 'b', 256);
    ASSERT_EQ(TFSB_Commit(t.con, b), 0);
    std::memset(TFSB_GetDirtyBuffer(t.con, b, 0), 'C', 256);   // B's page 0 changed in the cache only

    TFS_Swap(t.con, a, b);
    EXPECT_EQ(TFS_NumPages(t.con, a), 2);
    EXPECT_EQ(TFS_NumPages(t.con, b), 1);
    EXPECT_EQ(TFSB_GetBuffer(t.con, a, 0)[0], 'C');
    EXPECT_EQ(TFSB_GetBuffer(t.con, a, 1)[0], 'b');
    EXPECT_EQ(TFSB_GetBuffer(t.con, b, 0)[0], 'A');
    // Dropped from the cache, the pages are read back from their new places.
    TFSB_Close(t.con, a, 1);
    TFSB_Close(t.con, b, 1);
    EXPECT_EQ(TFSB_GetBuffer(t.con, a, 0)[0], 'C');
    EXPECT_EQ(TFSB_GetBuffer(t.con, b, 0)[0], 'A');
    EXPECT_EQ(t.NextError(), "");
}

TEST(TempFileSystem, ScratchFileIsPrivateAndRemovedAtTheEnd) {
    DsTestConnection t(256, 16, false);
    std::string path = t.dir.Path(ScratchName());
    TFS_Init(t.con);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_STREQ(TFS_Of(t.con)->path, path.c_str());
    int flags = fcntl(TFS_Of(t.con)->fd, F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    TFS_CloseAll(t.con);
    EXPECT_NE(lstat(path.c_str(), &st), 0);
}

TEST(TempFileSystem, StaleFileOfOurOwnIsReplacedALinkIsNeverFollowed) {
    DsTestConnection t(256, 16, false);
    std::string temp = t.dir.Path("temp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    CON_SetTempDir(t.con, temp.c_str());

    // A stale scratch file of our own user: replaced by a fresh one.
    std::string stale = temp + "/" + ScratchName();
    ASSERT_TRUE(WriteFile(stale, "old rows"));
    TFS_Init(t.con);
    EXPECT_STREQ(TFS_Of(t.con)->path, stale.c_str());
    EXPECT_EQ(ReadFile(stale), "");
    TFS_CloseAll(t.con);

    // A link under the name: not followed; the working directory serves instead.
    std::string victim = t.dir.Path("victim");
    ASSERT_TRUE(WriteFile(victim, "keep"));
    ASSERT_EQ(symlink(victim.c_str(), stale.c_str()), 0);
    TFS_Init(t.con);
    EXPECT_STREQ(TFS_Of(t.con)->path, t.dir.Path(ScratchName()).c_str());
    EXPECT_EQ(ReadFile(victim), "keep");
    TFS_CloseAll(t.con);
    struct stat st;
    EXPECT_EQ(lstat(stale.c_str(), &st), 0);           // the link is left alone

    // Both places blocked: the connect fails with the creation error.
    std::string cwd_name = t.dir.Path(ScratchName());
    ASSERT_EQ(symlink(victim.c_str(), cwd_name.c_str()), 0);
    bool trapped = false;
    try {
        TFS_Init(t.con);
    } catch (const ErrorTrap&) {
        trapped = true;
    }
    EXPECT_TRUE(trapped);
    EXPECT_EQ(t.NextError(), "C1000:17:Temporary File Create. File=" + cwd_name + " errno=17");
    EXPECT_EQ(ReadFile(victim), "keep");
    unlink(cwd_name.c_str());
}

// Two connections of one process: the second removed the first's live scratch file when both
// took "sql<pid>.tmp". Each keeps a file of its own, and closing one leaves the other's in place.
TEST(TempFileSystem, ConnectionsOfOneProcessKeepTheirOwnScratchFiles) {
    DsTestConnection first(256);
    const std::string plain = first.dir.Path(ScratchName());
    EXPECT_STREQ(TFS_Of(first.con)->path, plain.c_str());
    {
        DsTestConnection second(256, 16, false);
        CON_SetTempDir(second.con, first.dir.path().c_str());
        TFS_Init(second.con);
        EXPECT_STREQ(TFS_Of(second.con)->path, (plain + ".1").c_str());
        struct stat st;
        EXPECT_EQ(lstat(plain.c_str(), &st), 0) << "the first connection's file is still there";

        // Pages written through each stay apart.
        int32_t a = TFS_Open(first.con), b = TFS_Open(second.con);
        ASSERT_EQ(TFS_Allocate(first.con, a), 0);
        ASSERT_EQ(TFS_Allocate(second.con, b), 0);
        std::memset(TFSB_NewBuffer(first.con, a, 0), 1, 256);
        std::memset(TFSB_NewBuffer(second.con, b, 0), 2, 256);
        EXPECT_EQ(TFSB_Commit(first.con, a), 0);
        EXPECT_EQ(TFSB_Commit(second.con, b), 0);
        TFSB_Close(first.con, a, 0);
        TFSB_Close(second.con, b, 0);
        EXPECT_EQ(TFSB_GetBuffer(first.con, a, 0)[0], 1);
        EXPECT_EQ(TFSB_GetBuffer(second.con, b, 0)[0], 2);

        TFS_CloseAll(first.con);                       // must not remove the second's file
        EXPECT_NE(lstat(plain.c_str(), &st), 0);
        EXPECT_EQ(lstat((plain + ".1").c_str(), &st), 0);
        TFSB_Close(second.con, b, 0);
        EXPECT_EQ(TFSB_GetBuffer(second.con, b, 0)[0], 2);

        // The plain name is free again for the next connection.
        DsTestConnection third(256, 16, false);
        CON_SetTempDir(third.con, first.dir.path().c_str());
        TFS_Init(third.con);
        EXPECT_STREQ(TFS_Of(third.con)->path, plain.c_str());
    }
}

}  // namespace
