// mm.h - memory pools and block chains.
// A MemPool is an arena owned by one object (environment, connection, statement, temporary
// table): pieces come out zero-filled and are never freed one by one, only all at once when the
// pool is purged or released. A MemBlkChain is the lighter chain the network server and the
// client library use for their per-connection and per-statement records. One thread per process.
#pragma once
#include <cstddef>
#include <cstdint>

struct MemPool;                       // opaque; see mm.cpp
struct MemChainBlock;                 // opaque; see mm.cpp

// The head of a block chain, embedded in its user's record.
struct MemBlkChain {
    int32_t marker;                   // -2 once mbinit has seen the head; anything else: not initialised
    int32_t count;                    // blocks in the chain = sequence number of the newest block
    MemChainBlock* first;             // newest block first
};

// Pools. Exhaustion is reported through the owner where noted: the pools know nothing of what
// their owners are, so the layer that owns the objects installs the reporter once (the engine's
// posts S1001 on an environment, connection or statement and takes its trap). Without a
// reporter, or for an owner the reporter does not know, the call just answers NULL.
using MM_OwnerReporter = void (*)(void* owner);
MM_OwnerReporter MM_SetOwnerReporter(MM_OwnerReporter reporter);   // the previous one
MemPool* MM_New(void* owner);                                  // empty pool; reports through owner
MemPool* MM_Root(size_t n, void** object);                     // pool record and an n-byte object in one piece
void     MM_SetOwner(MemPool* pool, void* owner);              // the object exhaustion is reported against
void*    MM_Allocate(MemPool* pool, size_t n);                 // zero-filled; n = 0 gives NULL; reports
void*    MM_AllocateNoTrap(MemPool* pool, size_t n);           // zero-filled; NULL on exhaustion, no report
void*    MM_Reallocate(MemPool* pool, void* old, size_t oldlen, size_t newlen);  // new piece; min(oldlen, newlen) bytes copied
void     MM_Purge(MemPool* pool);                              // checks guards, frees every block, keeps the pool
void     MM_Release(MemPool* pool);                            // purge, then free the pool (and its root object)
size_t   MM_Allocated(const MemPool* pool);                    // sum of the capacities of the pool's blocks

// Pool pieces are rounded up to multiples of 8 bytes and carved from blocks of at least 2048
// bytes (a larger request gets a block of exactly its rounded size). MM_Purge logs and aborts
// the process when the boundary word behind a block's data has been overwritten. With the
// environment variable CHECK_MEMORY set (read once, at the first MM_New or MM_Root of the
// process) every piece also takes one more byte for a guard byte 0x7F, and a block holding
// fewer 0x7F bytes than guards written is reported and aborted the same way.

// The heap primitives under the pools.
void* mmalloc(size_t n);                                       // malloc, zero-filled
void  mmfree(void* p);                                         // free

// Block chains: zero-filled pieces in 8-byte steps (so every piece is pointer-aligned), freed
// all at once; blocks hold at least 1000 bytes, a larger request gets a block of its own size.
int   mbinit(MemBlkChain* chain);                              // initialise (or empty) a head; -1 for NULL
void* mballoc(MemBlkChain* chain, size_t n);                   // NULL when uninitialised, damaged or exhausted
int   Mbfree(MemBlkChain* chain);                              // free every block; the head stays usable
