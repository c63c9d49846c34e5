// lfs.h - the file-call wrappers of the keyed-file code and the BB driver, and the empty
// index-block cache hooks.
// Every data and index file call goes through one of these, so that a call can be traced and a
// large-file build could swap the calls in one place. This build has no large-file support:
// LFS_Init refuses it. The trace goes to the private file "LFSLOG.<pid>" (see bblog.h), opened
// at the first traced call; a failed open is tried again at the next call, the line dropped.
#pragma once
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

int   LFS_Init(int large_files);      // -1 (nothing changed) for a non-zero argument, else 0
int   LFS_LargeFilesAllowed();        // always 0 here
void  LFS_Log_Calls(int on);          // switches the trace
off_t LFS_lseek(int fd, off_t offset, int whence);
int   LFS_fstat(int fd, struct stat* buf);
int   LFS_stat(const char* path, struct stat* buf);
int   LFS_open(const char* path, int flags, int mode);
FILE* LFS_fopen(const char* path, const char* type);
int   LFS_creat(const char* path, int mode);
int   LFS_lockf(int fd, int function, off_t length);
// n bytes into buf from byte offset off, the read repeated while interrupted or short: the bytes
// read (fewer at the end of the file or on an error), or -1 for a negative offset or a failed seek.
long  LFS_read_at(int fd, long off, uint8_t* buf, long n);

// Index-block cache hooks; they do nothing in this build.
void IC_Close_cache(int fd);
void IC_Remove(int fd, long offset, long length);
