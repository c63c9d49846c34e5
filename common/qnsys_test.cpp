// Files, directories, record locks and lock files of the system layer.
#include "common/qnsys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/child.h"

namespace {

// One callback call as the test saw it. The text is copied into a string because the pointer
// passed in may lead to a buffer that is gone after the call.
struct Report {
    char kind;   // 'E' error callback, 'W' warning callback
    std::string text;
    long number;
};
// The callbacks are plain function pointers and carry no context, so they need a global to record
// into. A forked child fills its own copy, and its reports do not reach the parent.
std::vector<Report> g_reports;
void on_err(const char* text, long n) { g_reports.push_back({'E', text, n}); }
void on_warn(const char* text, long n) { g_reports.push_back({'W', text, n}); }

// Installs recording callbacks for the length of a test, in a scratch directory.
class QNSys : public ::testing::Test {
protected:
    // The callbacks are process-wide, so the former ones are kept here and put back in TearDown;
    // otherwise later tests would go on recording.
    void SetUp() override {
        g_reports.clear();
        old_err_ = QNSysSetErrFunc(on_err);
        old_warn_ = QNSysSetWarnFunc(on_warn);
    }
    void TearDown() override {
        QNSysSetErrFunc(old_err_);
        QNSysSetWarnFunc(old_warn_);
    }
    // The test framework builds a new fixture for each test, so short file names such as "locks"
    // can be used again without clashing.
    ScratchDir dir_;
    QNSysReportFunc old_err_ = nullptr;
    QNSysReportFunc old_warn_ = nullptr;
};

bool close_on_exec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

}  // namespace

TEST_F(QNSys, OpenVariantsOpenCloseOnExecAndReportFailuresUnderTheirOwnText) {
    using OpenFn = int (*)(const char*);
    // One opener with its expectations: creates tells whether it makes a missing file, and report
    // is a format that the path is filled into.
    struct Case {
        const char* name;
        OpenFn fn;
        bool creates;
        char kind;
        const char* report;
    };
    const Case cases[] = {
        {"create", QNopen_create, true, 'E', "open(%s, O_CREAT...)"},
        {"create_append", QNopen_create_append, true, 'W', "open(%s, O_CREAT...)"},
        {"read_write", QNopen_read_write, false, 'W', "open(%s, O_RDWR...)"},
        {"read", QNopen_read, false, 'W', "open(%s, O_RDONLY...)"},
        {"write", QNopen_write, false, 'W', "open(%s, O_WRONLY...)"},
        {"create_text", QNopen_create_text, true, 'E', "open(%s, O_CREAT...)"},
        {"read_write_text", QNopen_read_write_text, false, 'W', "open(%s, O_RDWR...)"},
        {"read_text", QNopen_read_text, false, 'W', "open(%s, O_RDONLY...)"},
        {"write_text", QNopen_write_text, false, 'W', "open(%s, O_WRONLY...)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        // With the parent directory missing, even the openers that create files fail, and with the
        // same ENOENT.
        std::string missing = dir_.Path("missing") + "/" + c.name;   // directory absent: always fails
        EXPECT_EQ(c.fn(missing.c_str()), -1);
        // ASSERT stops the test here if nothing was recorded, since the lines below index the
        // first report.
        ASSERT_EQ(g_reports.size(), 1u);
        char expect[512];
        snprintf(expect, sizeof expect, c.report, missing.c_str());
        EXPECT_EQ(g_reports[0].kind, c.kind);
        EXPECT_EQ(g_reports[0].text, expect);
        EXPECT_EQ(g_reports[0].number, ENOENT);

        std::string path = dir_.Path(c.name);
        // The openers without O_CREAT need a file to be there before they can succeed.
        if (!c.creates) {
            ASSERT_TRUE(WriteFile(path, "old"));
        }
        int fd = c.fn(path.c_str());
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(close_on_exec(fd));
        QNclose(fd);
    }
}

TEST_F(QNSys, CreateTruncatesWhileCreateAppendKeepsAndAppends) {
    std::string p = dir_.Path("f");
    ASSERT_TRUE(WriteFile(p, "abc"));
    int fd = QNopen_create_append(p.c_str());
    ASSERT_GE(fd, 0);
    // The seek to the start is there to be ignored: O_APPEND must still give "abcde", where a
    // plain write would give "dec".
    QNlseek(fd, 0, SEEK_SET);
    EXPECT_EQ(QNwrite(fd, "de", 2), 2);
    QNclose(fd);
    EXPECT_EQ(ReadFile(p), "abcde");
    fd = QNopen_create(p.c_str());
    ASSERT_GE(fd, 0);
    QNclose(fd);
    // Nothing was written after the open, so a size of 0 shows that the open itself emptied the
    // file.
    EXPECT_EQ(QNfilesize(p.c_str()), 0);
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(QNSys, ModeOpenPassesFlagsAndReportsThemInOctal) {
    std::string p = dir_.Path("m");
    // O_EXCL lets this first call create the file and makes the same call fail with EEXIST the
    // second time.
    int fd = QNopen_mode_binary(p.c_str(), O_RDWR | O_CREAT | O_EXCL);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(close_on_exec(fd));
    QNclose(fd);
    EXPECT_EQ(QNopen_mode_binary_sh(p.c_str(), O_RDWR | O_CREAT | O_EXCL, 0), -1);
    ASSERT_EQ(g_reports.size(), 1u);
    char expect[512];
    // The expected flags leave out O_CLOEXEC, as the report shows what the caller passed and not
    // what open received.
    snprintf(expect, sizeof expect, "open(%s, %o ...)", p.c_str(), unsigned(O_RDWR | O_CREAT | O_EXCL));
    EXPECT_EQ(g_reports[0].text, expect);
    EXPECT_EQ(g_reports[0].number, EEXIST);
}

TEST_F(QNSys, ShortReadWarnsWithTheCountAskedFor) {
    std::string p = dir_.Path("r");
    ASSERT_TRUE(WriteFile(p, "12345"));
    int fd = QNopen_read(p.c_str());
    char buf[16];
    // A read that returns the full count must stay silent.
    EXPECT_EQ(QNread(fd, buf, 3), 3);
    EXPECT_TRUE(g_reports.empty());
    // Of the 5 bytes 2 are left, so the call returns 2 and the report carries the 10 asked for.
    EXPECT_EQ(QNread(fd, buf, 10), 2);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].text, "read");
    EXPECT_EQ(g_reports[0].number, 10);
    EXPECT_EQ(QNwrite(fd, "x", 1), -1);   // opened read-only
    EXPECT_EQ(g_reports.back().text, "write");
    // A seek before the start of the file is refused, and the report's number is the offset, not
    // an errno.
    EXPECT_EQ(QNlseek(fd, -5, SEEK_SET), -1);
    EXPECT_EQ(g_reports.back().text, "lseek");
    EXPECT_EQ(g_reports.back().number, -5);
    QNclose(fd);
}

TEST_F(QNSys, TruncateAtOffsetAndFileProperties) {
    std::string p = dir_.Path("t");
    ASSERT_TRUE(WriteFile(p, "0123456789"));
    int fd = QNopen_read_write(p.c_str());
    // This leaves "0123" with the position at 4, so the X lands at index 4 and the file ends up 5
    // bytes long.
    EXPECT_EQ(QNftruncate_current(fd, 4), 0);
    EXPECT_EQ(QNwrite(fd, "X", 1), 1);   // written where the file was cut
    QNclose(fd);
    EXPECT_EQ(ReadFile(p), "0123X");
    EXPECT_EQ(QNfilesize(p.c_str()), 5);
    EXPECT_EQ(QNfilesize(dir_.Path("none").c_str()), -1);
    EXPECT_EQ(QNFileExists(p.c_str()), 1);
    EXPECT_EQ(QNFileExists(dir_.Path("none").c_str()), 0);
    EXPECT_EQ(QNIsDir(dir_.path().c_str()), 1);
    EXPECT_EQ(QNIsDir(p.c_str()), 0);
    // chmod is not subject to the umask, so the exact mode can be expected.
    EXPECT_EQ(QNchmod(p.c_str(), 0640), 0);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(QNSys, DirectoriesAreMadeListedAndRemoved) {
    std::string d = dir_.Path("sub");
    EXPECT_EQ(QNmkdir(d.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(d + "/a", "1"));
    DIR* dp = QNopendir(d.c_str());
    ASSERT_NE(dp, nullptr);
    EXPECT_TRUE(close_on_exec(dirfd(dp)));
    // Reads from the stream's present position to its end, skipping "." and "..". A second call
    // without a rewind would find nothing.
    auto names = [&] {
        std::vector<std::string> v;
        while (struct dirent* e = QNreaddir(dp))
            if (e->d_name[0] != '.') v.push_back(e->d_name);
        return v;
    };
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
    QNrewinddir(dp);
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
    EXPECT_EQ(QNclosedir(dp), 0);
    // The file "a" is still inside; the same call succeeds once it has been unlinked.
    EXPECT_EQ(QNrmdir(d.c_str()), -1);   // not empty
    unlink((d + "/a").c_str());
    EXPECT_EQ(QNrmdir(d.c_str()), 0);
    char cwd[4096];
    ASSERT_NE(QNgetcwd(cwd, sizeof cwd), nullptr);
    // The change must fail, which also leaves the test process in its working directory for the
    // tests that follow.
    EXPECT_EQ(QNchdir(dir_.Path("nowhere").c_str()), -1);
}

TEST_F(QNSys, CloseExecSetsTheFlag) {
    int fds[2];
    // pipe gives descriptors without close-on-exec, so the flag is known to be clear before the
    // call under test.
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(close_on_exec(fds[0]));
    EXPECT_EQ(QNCloseExec(fds[0]), 0);
    EXPECT_TRUE(close_on_exec(fds[0]));
    close(fds[0]);
    close(fds[1]);
    // The descriptor was closed above, so reading its flags fails and the -1 comes back.
    EXPECT_EQ(QNCloseExec(fds[0]), -1);
}

TEST_F(QNSys, CopyReplacesTheTargetAndKeepsTheSourceMode) {
    std::string from = dir_.Path("from"), to = dir_.Path("to");
    // The 20003 bytes are more than two of the copy's 8192-byte buffers, so the loop must run
    // several times. The ending "end" shows that the last, partly filled round arrives too.
    std::string big(20000, 'q');
    big += "end";
    ASSERT_TRUE(WriteFile(from, big));
    ASSERT_EQ(chmod(from.c_str(), 0600), 0);
    EXPECT_EQ(QNCopyFile(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(ReadFile(to), big);
    struct stat st;
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);   // a private file's copy stays private
    // Without the emptying, 19998 old bytes would still follow these 5.
    ASSERT_TRUE(WriteFile(from, "short"));
    EXPECT_EQ(QNCopyFile(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(ReadFile(to), "short");   // emptied first, not overwritten in place
    // The source is opened before the target is touched, so a missing source leaves the target as
    // it was.
    EXPECT_EQ(QNCopyFile(dir_.Path("none").c_str(), to.c_str()), ENOENT);
    EXPECT_EQ(ReadFile(to), "short");
}

TEST_F(QNSys, CopyOntoItselfIsRefusedAndLosesNothing) {
    std::string p = dir_.Path("self");
    ASSERT_TRUE(WriteFile(p, "precious"));
    // A hard link is a second name for the same inode, so comparing the paths alone would not
    // notice that the file is copied onto itself.
    ASSERT_EQ(link(p.c_str(), dir_.Path("alias").c_str()), 0);
    EXPECT_EQ(QNCopyFile(p.c_str(), p.c_str()), EINVAL);
    EXPECT_EQ(QNCopyFile(p.c_str(), dir_.Path("alias").c_str()), EINVAL);
    EXPECT_EQ(ReadFile(p), "precious");
}

TEST_F(QNSys, RenameOrCopyMovesWithinAndAcrossFileSystems) {
    std::string from = dir_.Path("a"), to = dir_.Path("b");
    ASSERT_TRUE(WriteFile(from, "data"));
    EXPECT_EQ(QNRenameOrCopy(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(QNFileExists(from.c_str()), 0);
    EXPECT_EQ(ReadFile(to), "data");
    // The first call moved the source away, so the rename now fails with ENOENT, which is returned
    // without trying a copy.
    EXPECT_EQ(QNRenameOrCopy(from.c_str(), to.c_str()), ENOENT);

    struct stat here, shm;
    // The copying branch is reached just when the two directories are on different devices. On a
    // skip, the checks above have already run.
    if (stat(dir_.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system to move across";
    // The process id keeps runs at the same time apart. This file lies outside the scratch
    // directory, so it is unlinked by hand at the end.
    std::string other = "/dev/shm/qnsys_test_" + std::to_string(getpid());
    EXPECT_EQ(QNRenameOrCopy(to.c_str(), other.c_str()), 0);
    EXPECT_EQ(ReadFile(other), "data");
    EXPECT_EQ(QNFileExists(to.c_str()), 0);
    unlink(other.c_str());
}

TEST_F(QNSys, RenameOrCopyTakesTheCopyBackWhenTheSourceCannotGo) {
    // The source lies on another file system in a directory the mover may not change: the
    // copy must not stay behind as a second file, and the failure must be returned.
    struct stat here, shm;
    if (geteuid() != 0 || stat(dir_.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev)
        GTEST_SKIP() << "needs root (to act as another user) and a second file system";
    std::string src_dir = "/dev/shm/qnsys_test_ro_" + std::to_string(getpid());
    // Mode 0755 lets the other user read inside the directory but not remove entries from it, so
    // the copy works and the unlink of the source fails.
    ASSERT_EQ(mkdir(src_dir.c_str(), 0755), 0);
    std::string src = src_dir + "/src";
    ASSERT_TRUE(WriteFile(src, "keep"));
    ASSERT_EQ(chmod(src.c_str(), 0644), 0);
    // The other user must be able to create the copy here and to take it away again.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    std::string to = dir_.Path("copy");
    // The user id is changed in a child because the parent could not become root again. Exit code
    // 2 means the change failed, 3 that the wrong error came back.
    ChildResult r = RunInChild([&] {
        if (setuid(65534) != 0) _exit(2);
        int rc = QNRenameOrCopy(src.c_str(), to.c_str());
        _exit(rc == EACCES ? 0 : 3);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(ReadFile(src), "keep");
    EXPECT_EQ(QNFileExists(to.c_str()), 0);
    unlink(src.c_str());
    rmdir(src_dir.c_str());
}

TEST_F(QNSys, ReadOnlyAccessTellsARefusedWrite) {
    std::string p = dir_.Path("ro");
    ASSERT_TRUE(WriteFile(p, "x"));
    EXPECT_EQ(QNReadOnlyAccess(p.c_str()), 0);
    EXPECT_EQ(QNReadOnlyAccess(dir_.Path("none").c_str()), 0);   // missing, not refused
    // An ordinary user can be refused in this process; root passes the write check whatever the
    // mode, so that case goes on below in a child.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(p.c_str(), 0444), 0);
        EXPECT_EQ(QNReadOnlyAccess(p.c_str()), 1);
        return;
    }
    // root may write anything: ask as another user
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(p.c_str(), 0444), 0);
    // setuid called by root changes the effective id as well, and that is the id QNReadOnlyAccess
    // asks about.
    ChildResult r = RunInChild([&] {
        if (setuid(65534) != 0) _exit(2);
        _exit(QNReadOnlyAccess(p.c_str()) == 1 ? 0 : 3);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST(QNGetTempPath, NeverWritesPastTheBuffer) {
    struct Case {
        const char* tmpdir;   // NULL: unset
        size_t size;
        const char* expect;
    };
    const Case cases[] = {
        {nullptr, 64, "/tmp/"},
        {"", 64, "/tmp/"},
        {"/var/tmp", 64, "/var/tmp/"},
        {"/var/tmp", 10, "/var/tmp/"},   // exactly fits with its NUL
        {"/var/tmp", 9, ""},             // one short: nothing rather than a cut path
        {"/var/tmp", 1, ""},
        {nullptr, 5, ""},
    };
    const char* saved = getenv("TMPDIR");
    // The environment is changed below, which can invalidate the pointer from getenv, so the value
    // is copied. After that, saved just tells whether the variable was set.
    std::string keep = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tmpdir ? c.tmpdir : "(unset)") + " size " + std::to_string(c.size));
        if (c.tmpdir) {
            setenv("TMPDIR", c.tmpdir, 1);
        } else {
            unsetenv("TMPDIR");
        }
        char buf[80];
        // The buffer is larger than the largest size passed and filled with a marker, so a byte
        // written past the given size shows.
        memset(buf, '#', sizeof buf);
        size_t n = QNGetTempPath(c.size, buf);
        EXPECT_STREQ(buf, c.expect);
        EXPECT_EQ(n, strlen(c.expect));
        for (size_t i = c.size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << "byte " << i;
    }
    char untouched = '#';
    // With size 0 there is no room even for the terminating NUL, so the byte must stay untouched.
    EXPECT_EQ(QNGetTempPath(0, &untouched), 0u);
    EXPECT_EQ(untouched, '#');
    if (saved) {
        setenv("TMPDIR", keep.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

// ---- record locks between processes ----

namespace {

// Runs fn in a child that opens path itself (record locks belong to a process).
ChildResult in_other_process(const std::string& path, const std::function<int(int fd)>& fn) {
    // A forked child does not inherit its parent's record locks, so it meets them as another
    // process would. fn's result becomes the exit status, so it must lie between 0 and 255.
    return RunInChild([&] {
        int fd = open(path.c_str(), O_RDWR);
        if (fd < 0) _exit(100);
        _exit(fn(fd));
    });
}

// An exit status keeps 8 bits, so a plain -1 would arrive as 255. Results of 0 and 1 pass
// unchanged.
int code(int rc) { return rc < 0 ? 50 - rc : rc; }   // exit code for a lock result: -1 51, -2 52

}  // namespace

TEST_F(QNSys, WriteLockKeepsOtherProcessesOutOfTheRangeOnly) {
    std::string p = dir_.Path("locks");
    ASSERT_EQ(QNlock_create(p.c_str()), 0);
    int fd = QNopen_read_write(p.c_str());
    // This locks bytes 10 to 19. The cases ask for 15 to 24, 10 to 19, 0 to 9 and 20 to 24, so the
    // last two touch the range without overlapping it.
    ASSERT_EQ(QNlock_fcntl_write(fd, 10, 10), 0);
    struct Case {
        const char* what;
        off_t start, length;
        int expect;   // exit code
    };
    const Case cases[] = {
        {"overlapping", 15, 10, code(-1)},
        {"same range", 10, 10, code(-1)},
        {"just before", 0, 10, 0},
        {"just after", 20, 5, 0},
    };
    for (const Case& c : cases) {
        ChildResult r = in_other_process(p, [&](int cfd) {
            // The child starts with a copy of the parent's reports; clearing it leaves just those
            // of its own lock call.
            g_reports.clear();
            int rc = QNlock_fcntl_write(cfd, c.start, c.length);
            if (rc == -1 && !g_reports.empty()) return 60;   // "held elsewhere" is no error
            return code(rc);
        });
        // The child's lock ends with the child, so one case does not disturb the next.
        EXPECT_TRUE(r.ExitedWith(c.expect)) << c.what << ": " << r.Describe();
    }
    EXPECT_EQ(QNunlock_fcntl(fd, 10, 10), 0);
    // The overlapping range refused above is now free, which shows that the unlock took effect.
    ChildResult r = in_other_process(p, [](int cfd) { return code(QNlock_fcntl_write(cfd, 15, 10)); });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    QNclose(fd);
}

TEST_F(QNSys, TimedWaitOnAHeldRangeGivesUpWithMinusTwoAndRestoresTheAlarm) {
    std::string p = dir_.Path("locks");
    ASSERT_EQ(QNlock_create(p.c_str()), 0);
    int fd = QNopen_read_write(p.c_str());
    ASSERT_EQ(QNlock_fcntl_write(fd, 0, 100), 0);
    ChildResult r = in_other_process(p, [](int cfd) {
        // Longer than the wait under test, so it must not go off during it and its remainder can
        // be measured afterwards.
        alarm(40);   // an alarm of the caller's own, armed before the wait
        time_t t0 = time(nullptr);
        // Byte 50 lies inside the held bytes 0 to 99, and the parent keeps them until the child is
        // done, so just the one-second limit can end this wait.
        int rc = QNlock_fcntl_write_wait(cfd, 50, 1, 1);
        time_t spent = time(nullptr) - t0;
        // alarm(0) cancels the pending alarm and returns the seconds it had left, about 39 here.
        unsigned left = alarm(0);
        if (rc != -2) return code(rc);
        // time counts whole seconds, so the bounds leave room for rounding and a busy machine.
        if (spent < 1 || spent > 3) return 70;
        if (left < 35 || left > 40) return 71;   // re-armed with what was left of it
        return 0;
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    QNclose(fd);
}

TEST_F(QNSys, BlockingWaitGetsTheRangeWhenTheHolderLetsGo) {
    std::string p = dir_.Path("locks");
    ASSERT_EQ(QNlock_create(p.c_str()), 0);
    int fd = QNopen_read_write(p.c_str());
    ASSERT_EQ(QNlock_fcntl_write(fd, 0, 1), 0);
    // The child sends one byte through this pipe once it has opened the file, so the parent does
    // not unlock before the child is running.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A plain fork is used because the parent has to release the lock while the child is still
    // waiting.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int cfd = open(p.c_str(), O_RDWR);
        (void)!write(ready[1], "r", 1);
        int rc = QNlock_fcntl_write_block(cfd, 0, 1);
        _exit(code(rc));
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // The byte arrives just before the child's lock call, hence the pause. Should the child be
    // slower still, it finds the range free and the test passes all the same.
    usleep(200 * 1000);   // let the child reach its wait
    EXPECT_EQ(QNunlock_fcntl(fd, 0, 1), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ready[0]);
    close(ready[1]);
    QNclose(fd);
}

TEST_F(QNSys, LockFailuresOtherThanHeldElsewhereAreReported) {
    // Descriptor -1 makes fcntl fail with EBADF, which does not mean "held elsewhere" and so must
    // reach the error callback.
    EXPECT_EQ(DoLock(-1, 0, 1, 0, 0, F_WRLCK), -1);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].kind, 'E');
    EXPECT_EQ(g_reports[0].text, "fcntl(fd, F_SETLK...)");
    EXPECT_EQ(g_reports[0].number, EBADF);
    EXPECT_EQ(DoLock(-1, 0, 1, 1, 0, F_WRLCK), -1);
    EXPECT_EQ(g_reports.back().text, "fcntl(fd, F_SETLKW...)");
    // Unlocking uses the same text as the non-blocking lock but goes to the warning callback, so
    // the kind tells the two apart.
    EXPECT_EQ(QNunlock_fcntl(-1, 0, 1), -1);
    EXPECT_EQ(g_reports.back().kind, 'W');
    EXPECT_EQ(g_reports.back().text, "fcntl(fd, F_SETLK...)");
}

TEST_F(QNSys, LockFileHeldElsewhereAnswersOneAtOnce) {
    std::string name = dir_.Path("job");
    // 0 tells QNLockFile to open the file itself.
    int fd = 0;
    ASSERT_EQ(QNLockFile(0, 0, 1, &fd, name.c_str()), 0);
    ASSERT_GT(fd, 0);
    EXPECT_TRUE(close_on_exec(fd));
    struct stat st;
    ASSERT_EQ(stat((name + ".lck").c_str(), &st), 0);
    // A umask such as 022 would leave 0644, so this also checks that the mode is set again after
    // the open.
    EXPECT_EQ(st.st_mode & 0777, 0666u);   // shared with other users' processes

    // Tries the lock from another process without waiting, through a descriptor of its own. Exit
    // code 70 means that the call blocked instead of answering.
    auto other = [&](int shared) {
        return RunInChild([&] {
            int cfd = 0;
            time_t t0 = time(nullptr);
            int rc = QNLockFile(0, shared, 1, &cfd, name.c_str());
            if (time(nullptr) - t0 > 1) _exit(70);
            _exit(code(rc));
        });
    };
    ChildResult r = other(0);
    EXPECT_TRUE(r.ExitedWith(1)) << r.Describe();
    r = other(1);
    EXPECT_TRUE(r.ExitedWith(1)) << r.Describe();   // a shared lock does not pass a write lock

    EXPECT_EQ(QNUnLockFile(fd), 0);
    // QNUnLockFile has closed the descriptor, so the variable must go back to 0 or the next call
    // would try to lock a closed one.
    fd = 0;
    ASSERT_EQ(QNLockFile(0, 1, 1, &fd, name.c_str()), 0);   // shared now
    // Read locks can be held side by side, while the write lock asked for next is refused.
    r = other(1);
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    r = other(0);
    EXPECT_TRUE(r.ExitedWith(1)) << r.Describe();

    EXPECT_EQ(QNCloseAndUnlock(name.c_str(), fd), 0);
    EXPECT_EQ(QNFileExists((name + ".lck").c_str()), 0);
}

TEST_F(QNSys, LockFileOpenFailuresAreReportedWithTheirPath) {
    struct Case {
        int create;
        const char* report;
    };
    const Case cases[] = {
        {0, "open of lock file '%s'"},
        {1, "creation of lock file '%s'"},
    };
    for (const Case& c : cases) {
        g_reports.clear();
        // The directory "absent" does not exist, so the open fails with the create flag as well as
        // without it.
        std::string name = dir_.Path("absent/x");
        // The suffix is added just when create is set, and the report must show the path that was
        // really tried.
        std::string path = c.create ? name + ".lck" : name;
        int fd = 0;
        EXPECT_EQ(QNLockFile(0, 0, c.create, &fd, name.c_str()), -1);
        // The descriptor stays 0 after a failure, so a later call would try the open again.
        EXPECT_EQ(fd, 0);
        ASSERT_EQ(g_reports.size(), 1u);
        char expect[512];
        snprintf(expect, sizeof expect, c.report, path.c_str());
        EXPECT_EQ(g_reports[0].text, expect);
        EXPECT_EQ(g_reports[0].kind, 'E');
    }
}

TEST_F(QNSys, LockFileDoesNotFollowAPlantedLink) {
    // A link at the predictable lock name must not lead to the mode change of another file.
    std::string victim = dir_.Path("private");
    ASSERT_TRUE(WriteFile(victim, "secret"));
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    std::string name = dir_.Path("job");
    ASSERT_EQ(symlink(victim.c_str(), (name + ".lck").c_str()), 0);
    int fd = 0;
    // O_NOFOLLOW makes the open fail on a link, so the function returns before it reaches the mode
    // change.
    EXPECT_EQ(QNLockFile(0, 0, 1, &fd, name.c_str()), -1);
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(victim), "secret");
}

TEST_F(QNSys, LockCreateWritesTwoKilobytesOfZeros) {
    std::string p = dir_.Path("lk");
    // The old content is longer than the 2048 bytes to be written, so leftovers would show if the
    // file were not emptied first.
    ASSERT_TRUE(WriteFile(p, std::string(5000, 'x')));
    EXPECT_EQ(QNlock_create(p.c_str()), 0);
    // The expected string is built with its length, so the zero bytes take part in the comparison.
    EXPECT_EQ(ReadFile(p), std::string(2048, '\0'));
    EXPECT_EQ(QNlock_create(dir_.Path("absent/lk").c_str()), -1);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].text, "QNlock_create");
    EXPECT_EQ(g_reports[0].kind, 'W');
}

TEST(QNSysCallbacks, NothingIsReportedWithoutCallbacks) {
    // This test does not use the fixture, so it saves the installed callbacks itself and puts them
    // back at the end.
    QNSysReportFunc e = QNSysSetErrFunc(nullptr);
    QNSysReportFunc w = QNSysSetWarnFunc(nullptr);
    g_reports.clear();
    EXPECT_EQ(QNopen_create("/nonexistent-dir/x"), -1);
    // errno is checked straight after the call, before other library calls can change it.
    EXPECT_EQ(errno, ENOENT);   // the caller still sees why
    EXPECT_TRUE(g_reports.empty());
    QNSysSetErrFunc(e);
    QNSysSetWarnFunc(w);
}

TEST(QNSysCallbacks, ReadyMadeCallbacksWriteToTheLog) {
    // Log settings are read once per process: in a child, in a directory without an INI file,
    // so the log is ./vuzedor.log at the default level (errors only).
    ScratchDir dir;
    ChildResult r = RunInChild([] {
        // The callbacks are installed in the child's memory, so the parent's stay as they were and
        // need no restoring.
        QNSysSetErrFunc(QNSysErrToLog);
        QNSysSetWarnFunc(QNSysWarnToLog);
        QNopen_create("absent-dir/new");   // error
        QNopen_read("absent-dir/old");     // warning
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string log = ReadFile(dir.Path("vuzedor.log"));
    // The 2 in brackets is the ENOENT passed as the report's number.
    EXPECT_NE(log.find("open(absent-dir/new, O_CREAT...) (2)"), std::string::npos) << log;
    // The failed read-only open is a warning, which the default level leaves out of the log.
    EXPECT_EQ(log.find("absent-dir/old"), std::string::npos) << log;
}
