// qnsysipc.h - the system layer: System V shared memory and semaphores.
// The business-language runtime keeps its lock tables in shared memory guarded by semaphores;
// its file access attaches to them through these wrappers. Failures are reported through the
// warning callback of qnsys.h and returned as the system calls return them.
#pragma once
#include <cstddef>
#include <sys/types.h>

key_t QNftok(const char* path, int id);                // creates path when missing; id's low byte
int   QNshmget(key_t key, size_t size, int flags);     // warning "shmget"
void* QNshmat(int id, const void* address, int flags); // (void*)-1 on failure, warning "shmat"
int   QNshmdt(const void* address);                    // warning "shmdt"
// Takes one unit of semaphore 0 of the set, waiting for it; seconds > 0 gives up after that
// long. 0 on success, -1 on failure or time-out.
int   QNsemop_with_wait(int semid, int seconds);
