// bblog.cpp - private trace files (see bblog.h).
#include "engine/bbfiles/bblog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log.h"

namespace {

struct TraceDirState {
    std::string dir;   // override; empty: the server log's directory
};
TraceDirState g_trace_dir;

int create(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0600);
}

}  // namespace

std::string BBLOG_Dir() {
    if (!g_trace_dir.dir.empty()) return g_trace_dir.dir;
    std::string log = LOG_File() ? LOG_File() : "";
    size_t slash = log.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : log.substr(0, slash);
}

void BBLOG_SetDir(const std::string& dir) { g_trace_dir.dir = dir; }

int BBLOG_OpenPrivate(const char* name) {
    std::string path = BBLOG_Dir() + "/" + name;
    int fd = create(path);
    if (fd < 0 && errno == EEXIST) {
        struct stat st;
        // Only a regular file of our own user is ours to replace; a link or another user's
        // file stays where it is and the trace stays closed.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            unlink(path.c_str()) == 0)
            fd = create(path);
    }
    if (fd < 0)
        LOGMSG(nullptr, LOG_WRN, "Trace file %s not opened (errno %d): tracing stays off", path.c_str(), errno);
    return fd;
}
