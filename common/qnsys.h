// qnsys.h - the system layer: files, directories, record locks and lock files.
// Thin wrappers over the Unix calls every program uses. Each wrapper makes the plain call and
// returns its result; on failure it reports through the error or warning callback a program may
// install (a short text, usually the failing call, and a number: an errno, a size or 0). With no
// callback installed nothing is reported. Descriptors opened here are close-on-exec.
// Shared memory and semaphores: qnsysipc.h; processes, signals and time: qnsysproc.h; the
// guarded debugging heap: qnsysheap.h.
#pragma once
#include <cstddef>
#include <dirent.h>
#include <sys/types.h>

// Reporting callbacks.
using QNSysReportFunc = void (*)(const char* text, long number);
QNSysReportFunc QNSysSetErrFunc(QNSysReportFunc f);    // installs the error callback; returns the old one
QNSysReportFunc QNSysSetWarnFunc(QNSysReportFunc f);   // installs the warning callback; returns the old one
void QNSysLogError(const char* text, long number);     // calls the error callback when installed
void QNSysLogWarning(const char* text, long number);   // calls the warning callback when installed
// Ready-made callbacks that write the report to the log (an ERR or a WRN entry).
void QNSysErrToLog(const char* text, long number);
void QNSysWarnToLog(const char* text, long number);

// Opening files; created files get mode 0666 (less the umask). -1 on failure.
int QNopen_create(const char* path);                   // read-write, create, truncate (error)
int QNopen_create_append(const char* path);            // read-write, create, append (warning)
int QNopen_read_write(const char* path);
int QNopen_read(const char* path);
int QNopen_write(const char* path);
int QNopen_mode_binary_sh(const char* path, int flags, int share);   // share is ignored
int QNopen_mode_binary(const char* path, int flags);
int QNopen_create_text(const char* path);              // text forms: as the binary ones
int QNopen_read_write_text(const char* path);
int QNopen_read_text(const char* path);
int QNopen_write_text(const char* path);

// Reading and writing.
ssize_t QNread(int fd, void* buffer, size_t n);        // warns "read" whenever not exactly n came back
ssize_t QNwrite(int fd, const void* data, size_t n);   // warns "write" on -1
off_t   QNlseek(int fd, off_t offset, int whence);     // warns "lseek" on -1
int     QNclose(int fd);
int     QNftruncate_current(int fd, off_t offset);     // seeks to offset and cuts the file there

// File properties and whole-file operations.
off_t QNfilesize(const char* path);                    // -1 when stat fails
int   QNchmod(const char* path, mode_t mode);
int   QNFileExists(const char* path);                  // 1 when the file exists
int   QNReadOnlyAccess(const char* path);              // 1 when writing is refused for want of rights
int   QNCopyFile(const char* from, const char* to);    // 0 or an errno; the copy keeps from's mode bits
int   QNRenameOrCopy(const char* from, const char* to);   // 0 or an errno; copies across file systems
// Writes TMPDIR (or "/tmp") and "/" into buffer of size bytes; returns the length written, or 0
// with an empty buffer when the whole path does not fit (a cut directory name is another place).
size_t QNGetTempPath(size_t size, char* buffer);
int   QNCloseExec(int fd);                             // sets close-on-exec

// Directories.
mode_t QNumask(mode_t mask);
char*  QNgetcwd(char* buffer, size_t size);
int    QNmkdir(const char* path, mode_t mode);
int    QNchdir(const char* path);
int    QNrmdir(const char* path);
int    QNIsDir(const char* path);                      // 1 for a directory
DIR*   QNopendir(const char* path);
int    QNclosedir(DIR* dir);
void   QNrewinddir(DIR* dir);
struct dirent* QNreaddir(DIR* dir);

// Record locks. type is F_RDLCK or F_WRLCK; wait selects the blocking form; seconds > 0 cuts a
// blocking wait short with an alarm. 0 locked, -2 wait cut short, -1 otherwise (errno tells;
// EACCES/EAGAIN mean held elsewhere and are not reported).
int DoLock(int fd, off_t start, off_t length, int wait, int seconds, short type);
int QNlock_fcntl_write(int fd, off_t start, off_t length);                 // non-blocking
int QNlock_fcntl_write_block(int fd, off_t start, off_t length);           // blocking
int QNlock_fcntl_write_wait(int fd, off_t start, off_t length, int seconds);
int QNunlock_fcntl(int fd, off_t start, off_t length);                     // 0 or -1 (warning)

// Lock files: name + ".lck" (create set) or name itself, bytes 0 to 99 locked.
constexpr off_t QN_LOCKFILE_BYTES = 100;               // the range a lock file's lock covers
// Opens the lock file when *fd is 0 and locks it: 0 locked, 1 held elsewhere, -1 on failure.
int QNLockFile(int wait, int shared, int create, int* fd, const char* name);
int QNUnLockFile(int fd);                              // unlocks and closes; -1 when unlocking failed
int QNCloseAndUnlock(const char* name, int fd);        // closes fd and removes name + ".lck"; 0
int QNlock_create(const char* path);                   // a file of 2048 zero bytes; 0 or -1
