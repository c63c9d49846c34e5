// qnsys.cpp - files, directories, record locks and lock files.
#include "common/qnsys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log.h"
#include "common/qnsysproc.h"
#include "head/trap.h"

namespace {

// The two reporting callbacks; none until a program installs them.
struct QNSysState {
    // Null means no callback. Reports are then dropped, but the calls still return their results
    // and leave errno set.
    QNSysReportFunc err = nullptr;
    QNSysReportFunc warn = nullptr;
};
// One pair serves the whole process and has no lock, so install the callbacks before other threads
// can report.
QNSysState g_sys;

// fmt must hold exactly one %s. snprintf cuts a longer text at 1199 characters, so a very long
// path shortens the report and cannot overrun buf.
std::string with_path(const char* fmt, const char* path) {
    char buf[1200];
    std::snprintf(buf, sizeof buf, fmt, path ? path : "(null)");
    return buf;
}

// Shared body of the openers with fixed flags; what is the report's format, filled with the path.
// The mode 0666 matters just when flags hold O_CREAT.
int open_reported(const char* path, int flags, bool as_error, const char* what) {
    int fd = ::open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Building the text and running the callback can both overwrite errno, so it is saved here
        // and put back for the caller.
        int e = errno;
        std::string text = with_path(what, path);
        if (as_error)
            QNSysLogError(text.c_str(), e);
        else
            QNSysLogWarning(text.c_str(), e);
        errno = e;
    }
    return fd;
}

// Writes all n bytes, going on after interruptions and partial writes.
bool write_all(int fd, const char* p, size_t n) {
    // If 1000 of 2048 bytes are taken, p moves on by 1000 and the next round asks for 1048. On
    // false, errno is still that of the failed write.
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// QNLockFile and QNCloseAndUnlock both build the name here, so the file removed is the one
// created: "job" gives "job.lck".
std::string lock_name(const char* name) { return std::string(name) + ".lck"; }

}  // namespace

// ---- callbacks ----

QNSysReportFunc QNSysSetErrFunc(QNSysReportFunc f) {
    QNSysReportFunc old = g_sys.err;
    g_sys.err = f;
    return old;
}

QNSysReportFunc QNSysSetWarnFunc(QNSysReportFunc f) {
    QNSysReportFunc old = g_sys.warn;
    g_sys.warn = f;
    return old;
}

void QNSysLogError(const char* text, long number) {
    if (g_sys.err) g_sys.err(text, number);
}

void QNSysLogWarning(const char* text, long number) {
    if (g_sys.warn) g_sys.warn(text, number);
}

void QNSysErrToLog(const char* text, long number) {
    // For a missing directory the entry reads like "open(x/new, O_CREAT...) (2)", the 2 being
    // ENOENT.
    LOGMSG(nullptr, LOG_ERR, "%s (%ld)", text, number);
}

void QNSysWarnToLog(const char* text, long number) {
    LOGMSG(nullptr, LOG_WRN, "%s (%ld)", text, number);
}

// ---- opening ----

int QNopen_create(const char* path) {
    // The true sends a failure to the error callback; the other openers with fixed flags pass
    // false and warn.
    return open_reported(path, O_RDWR | O_CREAT | O_TRUNC, true, "open(%s, O_CREAT...)");
}

int QNopen_create_append(const char* path) {
    // With O_APPEND the kernel moves to the end before a write, so an earlier seek does not change
    // where data lands.
    return open_reported(path, O_RDWR | O_CREAT | O_APPEND, false, "open(%s, O_CREAT...)");
}

int QNopen_read_write(const char* path) {
    return open_reported(path, O_RDWR, false, "open(%s, O_RDWR...)");
}

int QNopen_read(const char* path) {
    return open_reported(path, O_RDONLY, false, "open(%s, O_RDONLY...)");
}

int QNopen_write(const char* path) {
    return open_reported(path, O_WRONLY, false, "open(%s, O_WRONLY...)");
}

// The report shows the caller's flags in octal, without the added O_CLOEXEC. It needs two values,
// which open_reported's one-path format cannot carry.
int QNopen_mode_binary_sh(const char* path, int flags, int /*share*/) {
    int fd = ::open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        int e = errno;
        char buf[1200];
        std::snprintf(buf, sizeof buf, "open(%s, %o ...)", path ? path : "(null)",
                      static_cast<unsigned>(flags));
        QNSysLogWarning(buf, e);
        errno = e;
    }
    return fd;
}

int QNopen_mode_binary(const char* path, int flags) { return QNopen_mode_binary_sh(path, flags, 0); }
int QNopen_create_text(const char* path) { return QNopen_create(path); }
int QNopen_read_write_text(const char* path) { return QNopen_read_write(path); }
int QNopen_read_text(const char* path) { return QNopen_read(path); }
int QNopen_write_text(const char* path) { return QNopen_write(path); }

// ---- reading and writing ----

ssize_t QNread(int fd, void* buffer, size_t n) {
    // One plain read without a retry: with 2 bytes left and n = 10 it returns 2 and warns with 10.
    // End of file also warns, unless n is 0.
    ssize_t r = ::read(fd, buffer, n);
    if (r < 0 || static_cast<size_t>(r) != n) {
        int e = errno;
        QNSysLogWarning("read", static_cast<long>(n));
        errno = e;
    }
    return r;
}

ssize_t QNwrite(int fd, const void* data, size_t n) {
    // A partial write is returned without a warning, so the caller must compare the result with n.
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
        int e = errno;
        QNSysLogWarning("write", static_cast<long>(n));
        errno = e;
    }
    return w;
}

off_t QNlseek(int fd, off_t offset, int whence) {
    off_t r = ::lseek(fd, offset, whence);
    if (r < 0) {
        int e = errno;
        QNSysLogWarning("lseek", static_cast<long>(offset));
        errno = e;
    }
    return r;
}

int QNclose(int fd) { return ::close(fd); }

// ftruncate does not move the file position, so the seek makes the next write start at the cut. An
// offset past the end lengthens the file with zeros.
int QNftruncate_current(int fd, off_t offset) {
    if (::lseek(fd, offset, SEEK_SET) < 0) return -1;
    return ::ftruncate(fd, offset);
}

// ---- file properties ----

off_t QNfilesize(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return -1;
    return st.st_size;
}

int QNchmod(const char* path, mode_t mode) { return ::chmod(path, mode); }

int QNFileExists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 ? 1 : 0;
}

int QNReadOnlyAccess(const char* path) {
    // The effective ids decide, as they do for an open.
    if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0) return 0;
    // A missing file gives ENOENT and so 0; a result of 0 therefore does not prove that the file
    // can be written.
    return (errno == EACCES || errno == EPERM || errno == EROFS) ? 1 : 0;
}

// The source's mode applies, less the umask, when the target is created; an existing target keeps
// its own. A failure during copying leaves a partial target behind.
int QNCopyFile(const char* from, const char* to) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    // A return evaluates errno before the guards run, so their close calls cannot change the code
    // handed back.
    ScopeExit close_in([&] { ::close(in); });
    struct stat src;
    if (::fstat(in, &src) != 0) return errno;
    // The target is opened without truncating first: a copy onto the source itself would
    // otherwise empty the only copy of the data.
    int out = ::open(to, O_WRONLY | O_CREAT | O_CLOEXEC, src.st_mode & 0777);
    if (out < 0) return errno;
    ScopeExit close_out([&] { ::close(out); });
    struct stat dst;
    if (::fstat(out, &dst) != 0) return errno;
    // Device and inode together identify a file, so hard links and symbolic links to the source
    // are caught as well as an equal path. This must come before the ftruncate.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return EINVAL;
    if (::ftruncate(out, 0) != 0) return errno;
    char buf[8192];
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) break;
        if (!write_all(out, buf, static_cast<size_t>(r))) return errno;
    }
    // The guard is dismissed so that out is closed once. The close is made by hand because some
    // file systems report a failed write just then.
    close_out.dismiss();
    if (::close(out) != 0) return errno;
    return 0;
}

int QNRenameOrCopy(const char* from, const char* to) {
    if (::rename(from, to) == 0) return 0;
    int e = errno;
    // Copying helps just when the paths lie on different file systems; other rename errors go
    // straight back.
    if (e != EXDEV) return e;
    int rc = QNCopyFile(from, to);
    if (rc != 0) return rc;
    if (::unlink(from) != 0) {
        // The source stays; the copy goes again so that the file is not there twice.
        e = errno;
        ::unlink(to);
        return e;
    }
    return 0;
}

size_t QNGetTempPath(size_t size, char* buffer) {
    if (size == 0 || buffer == nullptr) return 0;
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    size_t len = std::strlen(dir);
    // "/var/tmp" has 8 characters, so size 10 is enough and 9 gives the empty result.
    if (len + 2 > size) {   // the directory, "/" and the terminating NUL
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, dir, len);
    buffer[len] = '/';
    buffer[len + 1] = '\0';
    return len + 1;
}

// The present flags are read first so that setting one bit keeps the others.
int QNCloseExec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) return -1;
    return ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// ---- directories ----

mode_t QNumask(mode_t mask) { return ::umask(mask); }
char* QNgetcwd(char* buffer, size_t size) { return ::getcwd(buffer, size); }
int QNmkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int QNchdir(const char* path) { return ::chdir(path); }
int QNrmdir(const char* path) { return ::rmdir(path); }

int QNIsDir(const char* path) {
    struct stat st;
    return (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

DIR* QNopendir(const char* path) { return ::opendir(path); }   // opened close-on-exec
int QNclosedir(DIR* dir) { return ::closedir(dir); }
void QNrewinddir(DIR* dir) { ::rewinddir(dir); }
struct dirent* QNreaddir(DIR* dir) { return ::readdir(dir); }

// ---- record locks ----

int DoLock(int fd, off_t start, off_t length, int wait, int seconds, short type) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    // A length of 0 reaches to the end of the file, however far it grows.
    fl.l_len = length;
    if (wait) {
        // The alarm scope ends with this branch, so the time limit covers just the blocking call.
        QNAlarmScope alarm(seconds);
        if (::fcntl(fd, F_SETLKW, &fl) == 0) return 0;
        int e = errno;
        // Another signal that interrupts a timed wait also gives -2. Without a time limit, EINTR
        // is reported as an error and gives -1.
        if (seconds > 0 && e == EINTR) {
            errno = e;
            return -2;
        }
        QNSysLogError("fcntl(fd, F_SETLKW...)", e);
        errno = e;
        return -1;
    }
    if (::fcntl(fd, F_SETLK, &fl) == 0) return 0;
    int e = errno;
    // Systems differ in which of the two codes means "held elsewhere", so both are tested. errno
    // is put back because QNLockFile decides by it.
    if (e != EACCES && e != EAGAIN) QNSysLogError("fcntl(fd, F_SETLK...)", e);
    errno = e;
    return -1;
}

int QNlock_fcntl_write(int fd, off_t start, off_t length) {
    return DoLock(fd, start, length, 0, 0, F_WRLCK);
}

int QNlock_fcntl_write_block(int fd, off_t start, off_t length) {
    return DoLock(fd, start, length, 1, 0, F_WRLCK);
}

int QNlock_fcntl_write_wait(int fd, off_t start, off_t length, int seconds) {
    return DoLock(fd, start, length, 1, seconds, F_WRLCK);
}

int QNunlock_fcntl(int fd, off_t start, off_t length) {
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    int rc;
    do {
        rc = ::fcntl(fd, F_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int e = errno;
        QNSysLogWarning("fcntl(fd, F_SETLK...)", e);
        errno = e;
        return -1;
    }
    return 0;
}

// ---- lock files ----

int QNLockFile(int wait, int shared, int create, int* fd, const char* name) {
    // The caller must set *fd to 0 before the first call. A later call with the stored descriptor
    // skips the open and ignores name and create.
    if (*fd == 0) {
        std::string path = create ? lock_name(name) : std::string(name);
        // The name is predictable: a planted link must not lead the open (or the mode change)
        // to another file.
        int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
        int f = ::open(path.c_str(), flags, 0666);
        if (f < 0) {
            int e = errno;
            char buf[1200];
            std::snprintf(buf, sizeof buf, "%s of lock file '%s'", create ? "creation" : "open",
                          path.c_str());
            QNSysLogError(buf, e);
            errno = e;
            return -1;
        }
        // The umask cuts the mode given to open, for example to 0644 with 022, so it is set again.
        // The change fails on another user's file, which does not prevent locking.
        if (create) (void)::fchmod(f, 0666);   // shared with other users' processes
        *fd = f;
    }
    int rc = DoLock(*fd, 0, QN_LOCKFILE_BYTES, wait, 0, shared ? F_RDLCK : F_WRLCK);
    if (rc == 0) return 0;
    // EDEADLK can come from a blocking wait that would close a circle of waiting processes; it
    // counts as held elsewhere too.
    return (errno == EACCES || errno == EAGAIN || errno == EDEADLK) ? 1 : -1;
}

int QNUnLockFile(int fd) {
    // Start 0 with length 0 covers the whole file. The descriptor is closed even when unlocking
    // fails, so the caller must not use it again.
    int rc = QNunlock_fcntl(fd, 0, 0);
    ::close(fd);
    return rc == 0 ? 0 : -1;
}

int QNCloseAndUnlock(const char* name, int fd) {
    // As in QNLockFile, 0 stands for "not opened", and then nothing is closed or removed. Closing
    // the descriptor also drops the process's record locks on the file.
    if (fd != 0) {
        ::close(fd);
        ::unlink(lock_name(name).c_str());
    }
    return 0;
}

int QNlock_create(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        int e = errno;
        QNSysLogWarning("QNlock_create", e);
        errno = e;
        return -1;
    }
    char zeros[2048] = {};
    bool ok = write_all(fd, zeros, sizeof zeros);
    // close may overwrite errno, so the write's code is saved first; a close failure replaces it
    // just when the write succeeded.
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        QNSysLogWarning("QNlock_create", e);
        errno = e;
        return -1;
    }
    return 0;
}
