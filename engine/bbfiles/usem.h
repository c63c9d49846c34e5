// usem.h - the semaphores that guard the business-language runtime's shared tables.
// Either System V semaphores (one operation of -1 / +1, with the caller's operation flags; the
// lock layer passes SEM_UNDO so that a process dying while it holds one leaves nothing locked)
// or the runtime's test-and-set words in shared memory. Test-and-set needs an instruction this
// platform does not have: acquiring such a semaphore fails (xmem), it never ends the process.
// Test-and-set entry (24 bytes, native order), entry n at n * 24 of the semaphore area.
#pragma once
#include <cstdint>

constexpr int32_t USEM_MAGIC = 77777777;   // byte 0 of an initialised test-and-set entry
constexpr int USEM_ENTRY = 24;
constexpr int USEM_OFF_MAGIC = 0, USEM_OFF_SPIN = 4, USEM_OFF_OWNER = 8, USEM_OFF_PID = 12,
              USEM_OFF_COUNT = 16, USEM_OFF_WAITERS = 20;

// Acquire semaphore num: 0, or -1 (failure, or test-and-set not possible).
int uSEMv_xmem(int num, uint8_t* area, int32_t owner, int tas_mode, int semid, int flags);
// Release: 0; -1 on failure or an uninitialised entry; -2 when another owner holds the entry.
int uSEMp_xmem(int num, uint8_t* area, int32_t owner, int tas_mode, int semid, int flags);
// Control with the system's command names GETNCNT, GETPID, GETVAL, GETZCNT and SETVAL (SETVAL
// sets 1, or initialises a test-and-set entry); other commands print "Unknown semctl value"
// and give -1. Test-and-set mode needs the area.
int uSEMctl(int tas_mode, int semid, int num, int cmd, uint8_t* area);
long uPROFsleep_xmem();   // seconds slept waiting for test-and-set words
// Test-and-set of a shared word: not available here; prints why and gives -1.
int xmem(volatile int32_t* word, int32_t value);
