// pgcluster.cpp - a throwaway PostgreSQL cluster: initdb, start on a private socket directory and
// a free loopback port, stop and remove through a guard process.
#include "tests/support/pgcluster.h"
#include "tests/support/livesvr.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the guard runs once it reads a line from its pipe (Stop wrote it) or the pipe reaches end
// of file (the owning process ended however it ended): a fast shutdown of the postmaster named in the lock file, SIGKILL if
// it is still there after ten seconds, then the directory goes. $1 is the cluster's directory.
const char kGuardScript[] =
    "read x\n"
    "pid=$(head -n 1 \"$1/data/postmaster.pid\" 2>/dev/null)\n"
    "case \"$pid\" in ''|*[!0-9]*) pid= ;; esac\n"
    "if [ -n \"$pid\" ]; then\n"
    "  kill -INT \"$pid\" 2>/dev/null\n"
    "  i=0\n"
    "  while kill -0 \"$pid\" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
    "  kill -KILL \"$pid\" 2>/dev/null\n"
    "fi\n"
    "rm -rf \"$1\"\n";

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The user the server programs run as: ourselves unless we are root.
bool PickUser(std::string* name, uid_t* uid, gid_t* gid, std::string* why) {
    if (geteuid() != 0) {
        const passwd* pw = getpwuid(geteuid());
        *name = pw ? pw->pw_name : std::to_string(geteuid());
        *uid = geteuid();
        *gid = getegid();
        return true;
    }
    for (const char* candidate : {"postgres", "nobody"}) {
        if (const passwd* pw = getpwnam(candidate)) {
            *name = pw->pw_name;
            *uid = pw->pw_uid;
            *gid = pw->pw_gid;
            return true;
        }
    }
    if (why) *why = "no unprivileged user (postgres, nobody) to run the PostgreSQL server as";
    return false;
}


// In a forked child: leaves only standard input, output and error open (the caller's sockets
// and pipes must not live on in the postmaster), with output and error going to log (or nowhere).
void ChildDescriptors(int in_fd, int log_fd) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(in_fd >= 0 ? in_fd : null_fd, STDIN_FILENO);
    dup2(log_fd >= 0 ? log_fd : null_fd, STDOUT_FILENO);
    dup2(log_fd >= 0 ? log_fd : null_fd, STDERR_FILENO);
    close_range(3, ~0U, 0);
}

// Runs argv as uid/gid in dir and waits; output appended to log_path (empty: captured into out).
// True on exit code 0.
bool RunAs(const std::vector<std::string>& argv, uid_t uid, gid_t gid, const std::string& dir,
           const std::string& log_path, std::string* out) {
    int pipe_fds[2] = {-1, -1};
    int log_fd = -1;
    if (log_path.empty()) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    } else {
        log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        ChildDescriptors(-1, log_path.empty() ? pipe_fds[1] : log_fd);
        if (getuid() != uid || geteuid() != uid) {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
        }
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("LC_ALL", "C", 1);
        execv(args[0], args.data());
        _exit(127);
    }
    if (log_fd >= 0) close(log_fd);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (pipe_fds[0] >= 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (out) out->append(buf, static_cast<size_t>(n));
        }
        close(pipe_fds[0]);
    }
    int status = 0;
    if (pid < 0) return false;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string PgCluster::BinDir() {
    const char* env = getenv("ORVEX_PG_BIN");
    return env && *env ? env : "/usr/lib/postgresql/15/bin";
}

bool PgCluster::Available(std::string* why) {
    const std::string bin = BinDir();
    for (const char* program : {"initdb", "pg_ctl", "postgres", "psql"}) {
        if (!Executable(bin + "/" + program)) {
            if (why) *why = "PostgreSQL 15 is not installed (no " + bin + "/" + program + ")";
            return false;
        }
    }
    std::string name;
    uid_t uid;
    gid_t gid;
    return PickUser(&name, &uid, &gid, why);
}

bool PgCluster::Start(std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    if (running()) return true;
    if (!Available(why) || !PickUser(&user_, &uid_, &gid_, why)) return false;
    // Under /tmp whatever TMPDIR says: a test's private scratch directory is closed to the user
    // the server runs as.
    char tmpl[] = "/tmp/orvex_pg_XXXXXX";
    if (!mkdtemp(tmpl)) {
        *why = std::string("cannot make a directory under /tmp: ") + strerror(errno);
        return false;
    }
    dir_ = tmpl;
    // The guard comes first, so that whatever follows leaves nothing behind.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        rmdir(dir_.c_str());
        dir_.clear();
        *why = "no pipe for the cluster's guard";
        return false;
    }
    guard_ = fork();
    if (guard_ == 0) {
        setsid();   // a signal to the test's process group must not take the guard with it
        ChildDescriptors(fds[0], -1);
        execl("/bin/sh", "sh", "-c", kGuardScript, "sh", dir_.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    guard_fd_ = fds[1];
    if (guard_ < 0 || chown(dir_.c_str(), uid_, gid_) != 0) {
        *why = "cannot hand the cluster's directory to user " + user_;
        Stop();
        return false;
    }
    const std::string bin = BinDir(), data = dir_ + "/data", log = dir_ + "/server.log";
    if (!RunAs({bin + "/initdb", "-D", data, "-A", "trust", "-U", user_, "-E", "UTF8", "--locale=C", "--no-sync"},
               uid_, gid_, dir_, dir_ + "/initdb.log", nullptr)) {
        std::ifstream in(dir_ + "/initdb.log");
        std::stringstream s;
        s << in.rdbuf();
        *why = "initdb failed: " + s.str();
        Stop();
        return false;
    }
    // A port taken between choosing and binding makes the start fail: choose again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = LiveFreePort();
        if (port <= 0) continue;
        {
            std::ofstream conf(data + "/postgresql.conf", std::ios::app);
            conf << "\n# throwaway cluster\nlisten_addresses = '127.0.0.1'\nport = " << port
                 << "\nunix_socket_directories = '" << dir_ << "'\nfsync = off\n";
        }
        if (RunAs({bin + "/pg_ctl", "-D", data, "-l", log, "-w", "-t", "60", "start"}, uid_, gid_, dir_,
                  dir_ + "/pg_ctl.log", nullptr)) {
            port_ = port;
            return true;
        }
    }
    *why = "the PostgreSQL server did not start:\n" + LogTail(2000);
    Stop();
    return false;
}

void PgCluster::Stop() {
    // A line, not only the end of file: a child forked since (a daemon under test) holds a copy
    // of the pipe, and the guard must not wait for it.
    if (guard_fd_ >= 0) {
        const ssize_t n = write(guard_fd_, "\n", 1);
        (void)n;
        close(guard_fd_);
    }
    guard_fd_ = -1;
    if (guard_ > 0) {
        int status = 0;
        while (waitpid(guard_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    guard_ = -1;
    port_ = 0;
    dir_.clear();
}

bool PgCluster::Psql(const std::string& sql, std::string* out) const {
    if (!running()) return false;
    return RunAs({BinDir() + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                  std::to_string(port_), "-U", user_, "-d", "postgres", "-c", sql},
                 getuid(), getgid(), "/", "", out);
}

std::string PgCluster::LogTail(size_t bytes) const {
    std::ifstream in(dir_ + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    const std::string all = s.str();
    return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}
