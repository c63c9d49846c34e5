// File-call wrappers: large files refused, the trace's lines and numbering, and where and how
// the trace file is created.
#include "engine/bbfiles/lfs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/bbfiles/bblog.h"
#include "tests/support/child.h"

namespace {

// Checks the file-call wrappers through what they return and what they write to the trace file.
// The trace switch and the log directory are process-wide, so tests that set the directory in this
// process clear it again. The test that switches tracing on runs in a child, where the switch, the
// open descriptor and the line counter disappear with the process. TraceName gives the name for
// whichever process calls it.
std::string TraceName() { return "LFSLOG." + std::to_string(getpid()); }

TEST(LargeFiles, AreRefused) {
    EXPECT_EQ(LFS_Init(1), -1);
    EXPECT_EQ(LFS_LargeFilesAllowed(), 0);
    EXPECT_EQ(LFS_Init(0), 0);
    EXPECT_EQ(LFS_LargeFilesAllowed(), 0);
}

TEST(FileCallTrace, WritesNothingWhileOff) {
    ScratchDir dir;
    BBLOG_SetDir(dir.path());
    LFS_Log_Calls(0);
    struct stat st;
    // A wrapped call has to be made while the trace is off, or the missing files would prove
    // nothing.
    LFS_stat(".", &st);
    EXPECT_NE(access(dir.Path(TraceName()).c_str(), F_OK), 0);
    EXPECT_NE(access(dir.Path("LFSLOG").c_str(), F_OK), 0);
    BBLOG_SetDir("");
}

TEST(FileCallTrace, NumbersEachCallInAPrivateFile) {
    ScratchDir dir;
    ChildResult r = RunInChild([&] {
        BBLOG_SetDir(dir.path());
        LFS_Log_Calls(1);
        // The file name contains the child's pid, so the child prints it and the parent picks it
        // up from the captured output.
        printf("%s", TraceName().c_str());
        int fd = LFS_open("data", O_RDWR | O_CREAT, 0644);
        LFS_lseek(fd, -5, SEEK_SET);
        LFS_fopen("missing/x", "r");
        LFS_Init(1);
        close(fd);
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    const std::string file = dir.Path(r.out);
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = ReadFile(file);
    // The descriptor number depends on what the test program has open; the rest is fixed.
    const std::string open_line = "1: LFS_open ret = ";
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(open_line, 0), 0u) << text;
    // The mode is traced in decimal: octal 0644 is 420.
    EXPECT_NE(text.find(" with filename = data, oflag = " + std::to_string(O_RDWR | O_CREAT) +
                        " pmode = 420\n2: LFS_lseek ret = -1 with fd = "), std::string::npos) << text;
    EXPECT_NE(text.find(", offset = -5 whence = 0\n3:   errno = 22\n"
                        "4: LFS_fopen FAILED with filename = missing/x, type = r\n"
                        "5: LFS_Init with LargeFiles = 1\n"), std::string::npos) << text;
}

TEST(FileCallTrace, RefusesAPlantedLinkAndReplacesItsOwnStaleFile) {
    ScratchDir dir;
    BBLOG_SetDir(dir.path());
    const std::string victim = dir.Path("victim");
    ASSERT_TRUE(WriteFile(victim, "keep"));
    ASSERT_EQ(symlink(victim.c_str(), dir.Path("T1").c_str()), 0);
    // The open must fail, and the link's target must keep its content.
    EXPECT_EQ(BBLOG_OpenPrivate("T1"), -1);
    EXPECT_EQ(ReadFile(victim), "keep");

    ASSERT_TRUE(WriteFile(dir.Path("T2"), "stale"));
    int fd = BBLOG_OpenPrivate("T2");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new", 3), 3);
    close(fd);
    // The old five bytes must be gone completely; overwriting in place would leave "newle".
    EXPECT_EQ(ReadFile(dir.Path("T2")), "new");
    BBLOG_SetDir("");
}

}  // namespace
