// child.cpp - forked children and scratch directories for tests.
#include "tests/support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// A temporary file that takes one of the child's output streams.
struct CaptureFile {
    // Stays negative when no file could be made; the child then keeps the inherited stream and
    // Read gives an empty text.
    int fd = -1;
    CaptureFile() {
        const char* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvex-child-XXXXXX";
        // Close-on-exec applies to this descriptor only: the copies dup2 makes do not have the
        // flag, so output is still captured after execv.
        fd = mkostemp(templ.data(), O_CLOEXEC);
        // The name goes at once, while the data lives until the last descriptor closes, so nothing
        // is left behind even after a crash.
        if (fd >= 0) unlink(templ.c_str());
    }
    ~CaptureFile() { if (fd >= 0) close(fd); }
    std::string Read() const {
        std::string s;
        if (fd < 0) return s;
        char buf[4096];
        off_t pos = 0;
        for (;;) {
            // Parent and child share one file offset, which the child's writes have moved to the
            // end; pread starts from 0 regardless of it.
            ssize_t n = pread(fd, buf, sizeof buf, pos);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            s.append(buf, static_cast<size_t>(n));
            pos += n;
        }
        return s;
    }
};

}  // namespace

// "not run" appears when fork or waitpid failed; the reason then stands in the stderr part.
std::string ChildResult::Describe() const {
    std::ostringstream os;
    if (exited) os << "exit " << exit_code;
    else if (signaled) os << "signal " << signal;
    else os << "not run";
    if (!out.empty()) os << "\n--- stdout ---\n" << out;
    if (!err.empty()) os << "\n--- stderr ---\n" << err;
    return os.str();
}

ChildResult RunInChild(const std::function<void()>& fn, unsigned timeout_seconds) {
    ChildResult r;
    // Opened before the fork so that both processes hold the same files.
    CaptureFile out, err;
    fflush(nullptr);   // nothing buffered in the parent is written twice
    pid_t pid = fork();
    if (pid < 0) {
        r.err = "fork failed";
        return r;
    }
    if (pid == 0) {
        if (out.fd >= 0) dup2(out.fd, STDOUT_FILENO);
        if (err.fd >= 0) dup2(err.fd, STDERR_FILENO);
        // An inherited handler, or an ignored signal, would defeat the timeout. The pending alarm
        // also survives execv and so covers RunFreshTest.
        signal(SIGALRM, SIG_DFL);
        alarm(timeout_seconds);
        int code = 0;
        try {
            fn();
        } catch (...) {
            // An exception must not leave this block, or the child would go on running the
            // parent's test code.
            code = kChildException;
        }
        // _exit does not write out stdio buffers, so output still held there would be lost.
        fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    // A signal handled in the parent may interrupt the wait; only other errors give up.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            r.err = "waitpid failed";
            return r;
        }
    }
    if (WIFEXITED(status)) {
        r.exited = true;
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A timeout ends up here too, as SIGALRM.
        r.signaled = true;
        r.signal = WTERMSIG(status);
    }
    // Read only once the child has ended, so its output is complete.
    r.out = out.Read();
    r.err = err.Read();
    return r;
}

namespace {

constexpr char kFreshChildVar[] = "ORVEX_FRESH_CHILD";   // names the test a fresh child runs

std::string CurrentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return {};
    return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

ChildResult RunFreshTest(const EnvList& env, unsigned timeout_seconds) {
    const std::string name = CurrentTestName();
    return RunInChild([&] {
        // Runs in the child, so the parent's environment stays as it was.
        for (const auto& [key, value] : env) {
            if (value != nullptr) setenv(key, value, 1);
            else unsetenv(key);
        }
        // Set after the caller's variables, so that env cannot override the marker.
        setenv(kFreshChildVar, name.c_str(), 1);
        std::string filter = "--gtest_filter=" + name;
        char* argv[] = {const_cast<char*>("fresh-child"), filter.data(), nullptr};
        // This path leads to the running program itself, whatever the working directory or
        // argv[0]. execv returns only on failure, which the parent sees as exit code 127.
        execv("/proc/self/exe", argv);
        _exit(127);
    }, timeout_seconds);
}

bool InFreshChild() {
    const char* v = getenv(kFreshChildVar);
    // The name must match as well, so the variable alone does not turn another test into a child
    // part.
    return v != nullptr && CurrentTestName() == v;
}

ScratchDir::ScratchDir(bool enter) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvex-test-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) abort();   // a test without its directory is meaningless
    path_ = templ;
    if (enter) {
        char cwd[PATH_MAX];
        // Remembered only when the change of directory worked, so the destructor never goes back
        // from a place that was not entered.
        if (getcwd(cwd, sizeof cwd) != nullptr && chdir(path_.c_str()) == 0) saved_cwd_ = cwd;
    }
}

ScratchDir::~ScratchDir() {
    // Leaves the directory before it is deleted, so the process is not left in a removed one.
    if (!saved_cwd_.empty() && chdir(saved_cwd_.c_str()) != 0) {
        // nothing sensible to do: the directory is removed all the same
    }
    std::error_code ec;
    // The overload with an error code reports failure without throwing, as a destructor must not
    // throw.
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    return static_cast<bool>(out);
}
