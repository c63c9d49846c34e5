// The shared open-file table: one entry per file, allowed directories only, growth.
#include "engine/bbfiles/bb.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/env.h"
#include "engine/api/objutil.h"
#include "engine/api/stmt.h"
#include "head/trap.h"
#include "engine/bbfiles/slock.h"
#include "tests/support/child.h"

namespace {

// Opens files through BB_OpenFile in a fresh scratch directory and checks conn.files, the table in
// which descriptors are shared by use count. SetUp links bbf to conn and conn to con, and makes
// dir the working directory, so its files may be opened while those in outside may not until a
// test lists that directory in conn.directories. The links must exist before the first open, and
// TearDown empties the table while con and env still exist.
struct OpenFiles : ::testing::Test {
    ScratchDir dir;
    ScratchDir outside{false};
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    BB_CONN conn;
    BBF bbf;
    void SetUp() override {
        CON_SetWorkingDir(con, dir.path().c_str());
        conn.con = con;
        bbf.conn = &conn;
        ASSERT_TRUE(WriteFile(dir.Path("cust"), std::string(64, 'x')));
        ASSERT_TRUE(WriteFile(outside.Path("secret"), "s"));
    }
    void TearDown() override {
        // An entry opened three times needs three closes, so the inner loop runs until its count
        // is 0. This also releases what a test leaves open, as the growth test does.
        for (BB_OPENFILE& f : conn.files)
            while (f.uses > 0) BB_CloseFile(&bbf, f.fd);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    // Counts entries in use, not opens: one file opened three times adds 1, and a free entry adds
    // nothing.
    int InUse() {
        int n = 0;
        for (const BB_OPENFILE& f : conn.files) n += f.uses > 0;
        return n;
    }
};

TEST_F(OpenFiles, ASecondNameForOneFileSharesItsDescriptor) {
    // The alias and the "/./" path both differ from the first name as text, so matching names as
    // given would not find the shared entry.
    ASSERT_EQ(symlink(dir.Path("cust").c_str(), dir.Path("alias").c_str()), 0);
    int a = BB_OpenFile(&bbf, dir.Path("cust").c_str());
    ASSERT_GE(a, 0);
    int b = BB_OpenFile(&bbf, dir.Path("alias").c_str());
    int c = BB_OpenFile(&bbf, (dir.path() + "/./cust").c_str());
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, a);
    EXPECT_EQ(InUse(), 1);
    EXPECT_EQ(BB_FileEntry(&conn, a)->uses, 3);
    EXPECT_NE(fcntl(a, F_GETFD) & FD_CLOEXEC, 0);
    // A process record lock survives the second name's close: the descriptor stays open.
    ASSERT_EQ(lseek(a, 0, SEEK_SET), 0);
    struct stat st {};
    ASSERT_EQ(fstat(a, &st), 0);
    ASSERT_GE(wqt_slock(a, int(st.st_dev), int(st.st_ino), SLOCK_LOCK, 1, 16), 0);
    // POSIX drops all of a process's record locks on a file when it closes any descriptor of it.
    // These two closes may therefore only lower the count, from 3 to 1.
    BB_CloseFile(&bbf, b);
    BB_CloseFile(&bbf, c);
    EXPECT_EQ(BB_FileEntry(&conn, a)->uses, 1);
    // A process never conflicts with its own record locks, so another process has to ask. F_SETLK
    // does not wait: a conflict over bytes 0 to 15 returns -1 at once, which becomes exit status
    // 0.
    ChildResult r = RunInChild([&] {
        int fd = open(dir.Path("cust").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK, fl.l_whence = SEEK_SET, fl.l_start = 0, fl.l_len = 16;
        _exit(fcntl(fd, F_SETLK, &fl) == -1 ? 0 : 1);   // still held by the parent
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    ASSERT_EQ(lseek(a, 0, SEEK_SET), 0);
    wqt_slock(a, int(st.st_dev), int(st.st_ino), SLOCK_UNLOCK, 1, 16);
    BB_CloseFile(&bbf, a);
    EXPECT_EQ(InUse(), 0);
    // The last close must also close the descriptor itself, not just free the entry.
    EXPECT_EQ(fcntl(a, F_GETFD), -1);
}

TEST_F(OpenFiles, FilesOutsideTheAllowedDirectoriesAreRefused) {
    ASSERT_EQ(symlink(outside.Path("secret").c_str(), dir.Path("link").c_str()), 0);
    // With directories /tmp/a and /tmp/b this gives /tmp/a/../b/secret, which begins with the
    // allowed path but leads out of it. It relies on both scratch directories having the same
    // parent.
    const std::string rel = dir.path() + "/../" + outside.path().substr(outside.path().rfind('/') + 1) + "/secret";
    const std::string names[] = {outside.Path("secret"), dir.Path("link"), rel, "/etc/passwd"};
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        errno = 0;
        EXPECT_EQ(BB_OpenFile(&bbf, n.c_str()), -1);
        EXPECT_EQ(errno, EACCES);
    }
    EXPECT_EQ(InUse(), 0);
    // The server's BBDirectories and the search list widen it; a relative entry counts for nothing.
    conn.directories = {"relative/dir"};
    EXPECT_EQ(BB_OpenFile(&bbf, outside.Path("secret").c_str()), -1);
    conn.directories = {outside.path()};
    // The link refused above now opens, because its target lies in a listed directory: where the
    // link leads decides, not where it stands.
    int fd = BB_OpenFile(&bbf, dir.Path("link").c_str());
    EXPECT_GE(fd, 0);
    BB_CloseFile(&bbf, fd);
}

TEST_F(OpenFiles, AMissingFileIsAnError) {
    errno = 0;
    EXPECT_EQ(BB_OpenFile(&bbf, dir.Path("none").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(InUse(), 0);
}

TEST_F(OpenFiles, AFileThatCannotBeWrittenOpensReadOnly) {
    ASSERT_TRUE(WriteFile(dir.Path("ro"), "r"));
    // Mode 0400 denies writing even to the owner, so only a read-only open can succeed.
    ASSERT_EQ(chmod(dir.Path("ro").c_str(), 0400), 0);
    if (geteuid() == 0) GTEST_SKIP() << "root opens any file for writing";
    int fd = BB_OpenFile(&bbf, dir.Path("ro").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(BB_FileEntry(&conn, fd)->flags & BB_OPENFILE_READONLY, BB_OPENFILE_READONLY);
    BB_CloseFile(&bbf, fd);
}

TEST_F(OpenFiles, TheSuffixedNameIsTriedFirst) {
    // SetUp already made a plain cust, so both candidates exist and the inode comparison tells
    // which one was opened.
    ASSERT_TRUE(WriteFile(dir.Path("cust.dat"), "suffixed"));
    conn.name_suffix = ".dat";
    int fd = BB_OpenFile(&bbf, dir.Path("cust").c_str());
    ASSERT_GE(fd, 0);
    struct stat a {}, b {};
    fstat(fd, &a);
    stat(dir.Path("cust.dat").c_str(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino);
    BB_CloseFile(&bbf, fd);
}

TEST_F(OpenFiles, TheTableGrowsPastSixteenEntries) {
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
        std::string n = dir.Path("f" + std::to_string(i));
        ASSERT_TRUE(WriteFile(n, "x"));
        int fd = BB_OpenFile(&bbf, n.c_str());
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    EXPECT_EQ(InUse(), 40);
    // The table grows by sixteen entries at a time: 16 and 32 are too few for forty open files, 48
    // is the first size that holds them.
    EXPECT_EQ(conn.files.size(), 48u);
    BB_CloseFile(&bbf, fds[3]);
    std::string again = dir.Path("f3");
    int fd = BB_OpenFile(&bbf, again.c_str());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(conn.files.size(), 48u);   // the freed entry is taken again
    // f10 was opened while sixteen entries were enough, so finding its name by descriptor shows
    // that entries survive the later growth.
    bbf.fd = fds[10];
    ASSERT_NE(BB_GetFile(&bbf), nullptr);
    EXPECT_EQ(BB_GetFile(&bbf)->name, dir.Path("f10"));
}

TEST_F(OpenFiles, AStatementIsToldWhyAFileCannotBeOpened) {
    STMT* stmt = STMT_New(con);
    bbf.statement = stmt;
    struct Case { std::string name; int err; };
    const Case cases[] = {{dir.Path("none"), ENOENT}, {outside.Path("secret"), EACCES}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a statement set, a failed open throws ErrorTrap instead of returning -1, and the
        // reason is left on the statement.
        bool trapped = false;
        try {
            BB_OpenFile(&bbf, c.name.c_str());
        } catch (const ErrorTrap&) {
            trapped = true;
        }
        EXPECT_TRUE(trapped);
        ERR* e = STMT_GetError(stmt);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ERR_ErrNo(e), c.err);
        EXPECT_NE(std::string(ERR_ErrMsg(e)).find("[ZAZAZI] Can't open file " + c.name + " (errno=" +
                                                  std::to_string(c.err) + ")"),
                  std::string::npos)
            << ERR_ErrMsg(e);
        // Each call takes one error off the statement; emptying it here keeps the next case from
        // reading this one's error.
        while (STMT_GetError(stmt) != nullptr) {}
    }
    EXPECT_EQ(InUse(), 0);
    // The pointer is cleared before the statement is destroyed, since bbf is used again in
    // TearDown.
    bbf.statement = nullptr;
    STMT_Destroy(stmt);
}

}  // namespace
