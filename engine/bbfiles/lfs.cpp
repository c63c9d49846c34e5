// lfs.cpp - file-call wrappers and their trace (see lfs.h).
#include "engine/bbfiles/lfs.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "engine/bbfiles/bblog.h"

namespace {

// Wraps the system's file calls so that each can leave a numbered line in a trace file. A wrapper
// makes its call first and then hands the result to LFS_log, which returns at once while tracing
// is off. The switch, the trace descriptor and the line counter sit in one process-wide record
// without locking. LFS_read_at builds on LFS_lseek, so its seek is traced but its reads are not.
struct LfsState {
    bool large_files = false;
    bool tracing = false;
    int trace_fd = -1;
    int line = 1;
};
LfsState g_lfs;

void LFS_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Opens the trace file on first use and keeps it open. Callers may read errno after a wrapper
// returns, so whatever the open or write does to it is undone at the end.
void LFS_log(const char* fmt, ...) {
    if (!g_lfs.tracing) return;
    int saved = errno;   // the traced call's errno stays for its caller
    char msg[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (g_lfs.trace_fd < 0) {
        std::string name = "LFSLOG." + std::to_string(getpid());
        g_lfs.trace_fd = BBLOG_OpenPrivate(name.c_str());
    }
    if (g_lfs.trace_fd >= 0) {
        char line[240];
        int n = snprintf(line, sizeof line, "%d: %s", g_lfs.line, msg);
        // snprintf returns the length the full text would have had, so it is held to what the
        // buffer contains.
        if (n > int(sizeof line) - 1) n = int(sizeof line) - 1;
        // The number moves on only after a complete write, so a lost line leaves no gap in the
        // numbering.
        if (write(g_lfs.trace_fd, line, size_t(n)) == n) ++g_lfs.line;
    }
    errno = saved;
}

}  // namespace

int LFS_Init(int large_files) {
    LFS_log("LFS_Init with LargeFiles = %d\n", large_files);
    // The request is traced even when refused.
    if (large_files) return -1;
    g_lfs.large_files = false;
    return 0;
}

int LFS_LargeFilesAllowed() { return g_lfs.large_files; }
void LFS_Log_Calls(int on) { g_lfs.tracing = on != 0; }

off_t LFS_lseek(int fd, off_t offset, int whence) {
    off_t r = lseek(fd, offset, whence);
    LFS_log("LFS_lseek ret = %ld with fd = %d, offset = %ld whence = %d\n", long(r), fd, long(offset), whence);
    // Still the errno of lseek, because the LFS_log call before it restored it. A failed seek
    // therefore takes two line numbers.
    if (r < 0) LFS_log("  errno = %d\n", errno);
    return r;
}

int LFS_fstat(int fd, struct stat* buf) {
    int r = fstat(fd, buf);
    LFS_log("LFS_fstat ret = %d with fildes = %d\n", r, fd);
    return r;
}

int LFS_stat(const char* path, struct stat* buf) {
    int r = stat(path, buf);
    LFS_log("LFS_stat ret = %d with path = %s\n", r, path);
    return r;
}

int LFS_open(const char* path, int flags, int mode) {
    int r = open(path, flags, mode);
    LFS_log("LFS_open ret = %d with filename = %s, oflag = %d pmode = %d\n", r, path, flags, mode);
    return r;
}

FILE* LFS_fopen(const char* path, const char* type) {
    FILE* f = fopen(path, type);
    LFS_log("LFS_fopen %s with filename = %s, type = %s\n", f ? "OK" : "FAILED", path, type);
    return f;
}

int LFS_creat(const char* path, int mode) {
    int r = creat(path, mode_t(mode));
    LFS_log("LFS_creat ret = %d with filename = %s, pmode = %d\n", r, path, mode);
    return r;
}

int LFS_lockf(int fd, int function, off_t length) {
    // The locked range starts at the current file position, so a caller has to seek there first.
    int r = lockf(fd, function, length);
    LFS_log("LFS_lockf ret = %d with filedes = %d, type = %d, len = %ld\n", r, fd, function, long(length));
    return r;
}

void IC_Close_cache(int) {}
void IC_Remove(int, long, long) {}

long LFS_read_at(int fd, long off, uint8_t* buf, long n) {
    // Moves the descriptor's shared position, which ends up after the last byte read.
    if (off < 0 || LFS_lseek(fd, off, SEEK_SET) != off) return -1;
    long done = 0;
    // A request for 100 bytes that yields 60 asks again for the other 40. An interrupted read is
    // retried; end of file or another error ends the loop with the count so far.
    while (done < n) {
        ssize_t r = read(fd, buf + done, size_t(n - done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += r;
    }
    return done;
}
