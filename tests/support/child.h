// child.h - running test code in a forked child process, and scratch directories.
// Behaviour that depends on once-per-process state (the CHECK_MEMORY switch, the log settings,
// the loaded catalogue) or that ends the process (abort on a damaged pool) is tested by running
// it in a child: the child's standard output and error are captured, its exit status or signal
// is returned, and files it wrote are read back from a scratch directory afterwards.
// A forked child (RunInChild) inherits whatever the test process has already settled; where
// the state must start unsettled, use RunFreshTest, which runs the test again in a new process.
//
//   ScratchDir dir;                       // the child writes its log here
//   ChildResult r = RunInChild([&] { LOGMSG(nullptr, LOG_ERR, "x"); abort(); });
//   EXPECT_TRUE(r.Signaled(SIGABRT)) << r.Describe();
//   EXPECT_NE(ReadFile(dir.Path("vuzedor.log")).find("x."), std::string::npos);
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

// What became of a child.
struct ChildResult {
    bool exited = false;     // ended through exit/_exit (or returning from the function: code 0)
    int exit_code = -1;      // valid when exited
    bool signaled = false;   // ended by a signal
    int signal = 0;          // valid when signaled
    std::string out;         // everything the child wrote to standard output
    std::string err;         // everything the child wrote to standard error

    bool ExitedWith(int code) const { return exited && exit_code == code; }
    bool Signaled(int sig) const { return signaled && signal == sig; }
    std::string Describe() const;    // "exit 3" / "signal 6" plus the captured output, for messages
};

// Exit code of a child whose function let an exception escape.
constexpr int kChildException = 125;

// Runs fn in a forked child and waits for it. The child leaves with _exit(0) when fn returns
// (no atexit handlers, no leak report of the parent's state), with kChildException when fn
// throws, or however fn ends it (exit, abort, a signal). A child still running after
// timeout_seconds is ended by SIGALRM. GoogleTest assertions inside fn do not reach the parent:
// report through the exit code or the output instead.
ChildResult RunInChild(const std::function<void()>& fn, unsigned timeout_seconds = 60);

// Runs the current GoogleTest test again in a fresh process: this test program is executed anew
// with --gtest_filter naming the test, so nothing of the calling process's once-per-process
// state (a pool switch already settled, a log already opened) carries over. env lists variables
// to set in the child; a pair whose value is NULL unsets the variable. The child inherits the
// working directory. Inside it, InFreshChild() is true and the test runs its child part, with
// GoogleTest assertions working as usual (a failure gives exit code 1):
//
//   TEST(PoolCheck, GuardOverwriteAborts) {
//       if (InFreshChild()) { ...; return; }
//       ChildResult r = RunFreshTest({{"CHECK_MEMORY", "1"}});
//       EXPECT_TRUE(r.Signaled(SIGABRT)) << r.Describe();
//   }
using EnvList = std::vector<std::pair<const char*, const char*>>;
ChildResult RunFreshTest(const EnvList& env = {}, unsigned timeout_seconds = 60);
bool InFreshChild();   // true inside the process RunFreshTest started for the current test

// Runs the rest of a GoogleTest test in a fresh process (TMPDIR unset); the parent only checks
// that it passed. For tests of state read once per process: the INI and log settings.
#define IN_FRESH_PROCESS()                                                   \
    if (!InFreshChild()) {                                                   \
        ChildResult r = RunFreshTest({{"TMPDIR", nullptr}});                 \
        EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();                        \
        return;                                                              \
    }

// A fresh private directory under $TMPDIR (or /tmp), removed with everything in it at the end
// of its scope. By default the test process changes into it for its lifetime (so relative
// paths such as the log file land there) and changes back afterwards.
class ScratchDir {
public:
    explicit ScratchDir(bool enter = true);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
    std::string saved_cwd_;   // empty when the directory was not entered
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes (replaces) a file; returns false on failure.
bool WriteFile(const std::string& path, const std::string& content);
