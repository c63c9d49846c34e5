// qnsysheap.h - the system layer's heap calls and the guarded debugging heap.
// QNmalloc and friends are malloc and friends until QNMallocCheck switches the guarded heap on
// (for the rest of the process): then every block carries a start marker before and an end
// marker behind the caller's bytes, live blocks are kept in a list (newest first), and an
// overwritten marker ends the process with exit status 1 and an error report (qnsys.h
// callbacks). The Dbg functions are the guarded heap itself.
#pragma once
#include <cstddef>

#include "common/qnsysproc.h"

constexpr size_t QN_HEAPMSG_SIZE = 256;   // size of the message buffers the Dbg functions fill
// Check levels of QNMallocCheck (bits).
constexpr int QN_CHECK_ON_ALLOC = 2;      // every live block is checked before each allocation
constexpr int QN_CHECK_ON_FREE  = 4;      // every live block is checked before each free

// Switches the guarded heap on; returns its critical-section record.
QNCriticalSection* QNMallocCheck(int level);

void* QNmalloc(size_t size);                  // guarded: filled with 0x7E
void* QNrealloc(void* block, size_t size);    // keeps min(old, new) bytes
void* QNcalloc(size_t count, size_t size);    // zero-filled
void  QNfree(void* block);
int   QNCheckMallocs(char* message);          // 1 with a message when a live block is damaged

// The guarded heap. message receives the failure text (QN_HEAPMSG_SIZE bytes).
void  DbgInitMallocs();                       // an empty list
void* DbgMalloc(size_t size, char* message);  // NULL on failure
int   DbgFree(void* block, char* message);    // 0 freed, -1 damaged (not freed)
void* DbgRealloc(void* block, size_t size, char* message);
int   DbgValidatePtr(const void* block, char* message);   // 0 sound, -1 damaged
int   DbgValidateMallocs(char* message);      // 0 all sound, -1 at the first damaged block
