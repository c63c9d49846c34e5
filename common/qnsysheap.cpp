// qnsysheap.cpp - heap calls and the guarded debugging heap.
#include "common/qnsysheap.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/qnsys.h"

namespace {

// Gives the QN heap calls two modes, plain C library calls or a guarded heap, chosen by one flag
// in g_heap. In guarded mode a request goes through DbgMalloc, which frames the bytes with a
// Header and an end marker and links the block in at Tail. DbgFree checks both markers before it
// unlinks and releases the block. The Dbg functions return failures with a text, and the QN
// wrappers turn those into an error report and process exit.
constexpr uint32_t kStartMarker = 0x01020304;
constexpr unsigned char kEndMarker[4] = {0x01, 0x02, 0x03, 0x04};
constexpr uint32_t kFreedMarker = 0x05050505;
constexpr unsigned char kFill = 0x7E;

// In front of the caller's bytes of every guarded block; the end marker follows those bytes.
struct Header {
    // Read before the other fields are used: size locates the end marker, so it means nothing once
    // this word is damaged.
    uint32_t start;    // kStartMarker while the block is live
    size_t size;       // the caller's bytes
    Header* newer;     // next newer live block
    Header* older;     // next older live block
};

// The guarded heap of the process.
struct QNHeapState {
    bool DbgMallocs = false;   // on after QNMallocCheck
    int giCheckLevel = 0;      // QN_CHECK_ON_ALLOC / QN_CHECK_ON_FREE bits
    int giNallocs = 0;         // live blocks
    // Start of the walk along older; null when no block is live.
    Header* Tail = nullptr;    // the newest live block
    QNCriticalSection cs;      // entered around every list change
};
QNHeapState g_heap;

unsigned char* user_bytes(Header* h) { return reinterpret_cast<unsigned char*>(h + 1); }
Header* header_of(const void* block) {
    return const_cast<Header*>(static_cast<const Header*>(block)) - 1;
}
unsigned long address_of(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

void set_message(char* message, const char* text) {
    if (message) std::snprintf(message, QN_HEAPMSG_SIZE, "%s", text);
}

// Tests the start marker first because the end marker is found through h->size. For a 10-byte
// block the end marker sits at user bytes 10 to 13, so a zero written at byte 10 is reported as
// "00 02 03 04". A null message skips only the text, not the check.
int check_block(Header* h, char* message) {
    const void* user = user_bytes(h);
    if (h->start != kStartMarker) {
        unsigned char b[4];
        std::memcpy(b, &h->start, 4);
        if (message)
            std::snprintf(message, QN_HEAPMSG_SIZE,
                          "Invalid start marker for %lx Contains %02x %02x %02x %02x",
                          address_of(user), b[0], b[1], b[2], b[3]);
        return -1;
    }
    const unsigned char* end = user_bytes(h) + h->size;
    // Compared bytewise because the end marker follows size bytes directly and may be unaligned.
    if (std::memcmp(end, kEndMarker, 4) != 0) {
        if (message)
            std::snprintf(message, QN_HEAPMSG_SIZE,
                          "Invalid end marker for %lx bytes = %zu Contains %02x %02x %02x %02x",
                          address_of(user), h->size, end[0], end[1], end[2], end[3]);
        return -1;
    }
    return 0;
}

void unlink_block(Header* h) {
    QNEnterCriticalSection(&g_heap.cs);
    if (h->newer) h->newer->older = h->older;
    if (h->older) h->older->newer = h->newer;
    // Freeing the newest block moves Tail to the next older one, or to null when it was the last.
    if (g_heap.Tail == h) g_heap.Tail = h->older;
    --g_heap.giNallocs;
    QNLeaveCriticalSection(&g_heap.cs);
}

// Reports "<what> of <size> bytes failed: <why>" (or "free failed: <why>") and ends the process.
[[noreturn]] void fail(const char* what, size_t size, const char* why) {
    char text[QN_HEAPMSG_SIZE + 64];
    if (what)
        std::snprintf(text, sizeof text, "%s of %zu bytes failed: %s", what, size, why);
    else
        std::snprintf(text, sizeof text, "free failed: %s", why);
    QNSysLogError(text, static_cast<long>(size));
    std::exit(1);
}

}  // namespace

// ---- the guarded heap ----

void DbgInitMallocs() {
    // Blocks already handed out are forgotten, not released. Freeing one later would still lower
    // giNallocs, so call this before the first allocation.
    QNEnterCriticalSection(&g_heap.cs);
    g_heap.giNallocs = 0;
    g_heap.Tail = nullptr;
    QNLeaveCriticalSection(&g_heap.cs);
}

// Steps back one Header from block, so the memory in front of it must be readable; null is not
// accepted here, unlike in DbgFree.
int DbgValidatePtr(const void* block, char* message) {
    return check_block(header_of(block), message);
}

int DbgValidateMallocs(char* message) {
    int seen = 0;
    for (Header* h = g_heap.Tail; h; h = h->older) {
        // giNallocs bounds the walk, so a link that loops back cannot run for ever: with 2 live
        // blocks, arriving at a third entry is reported as corruption.
        if (++seen > g_heap.giNallocs) {
            if (message)
                std::snprintf(message, QN_HEAPMSG_SIZE,
                              "DbgValidateMallocs linked list corruption. Found more than %d in list.",
                              g_heap.giNallocs);
            return -1;
        }
        // A damaged start marker means the links behind it cannot be trusted either.
        if (check_block(h, message) != 0) return -1;
    }
    return 0;
}

void* DbgMalloc(size_t size, char* message) {
    if ((g_heap.giCheckLevel & QN_CHECK_ON_ALLOC) && DbgValidateMallocs(message) != 0)
        return nullptr;
    // Keeps the sum below from wrapping: SIZE_MAX plus header and marker would come out as a tiny
    // request that malloc could satisfy.
    if (size > SIZE_MAX - sizeof(Header) - sizeof kEndMarker) {
        set_message(message, std::strerror(ENOMEM));
        return nullptr;
    }
    Header* h = static_cast<Header*>(std::malloc(sizeof(Header) + size + sizeof kEndMarker));
    if (!h) {
        set_message(message, std::strerror(ENOMEM));
        return nullptr;
    }
    h->start = kStartMarker;
    h->size = size;
    std::memset(user_bytes(h), kFill, size);
    std::memcpy(user_bytes(h) + size, kEndMarker, sizeof kEndMarker);
    // Linked in only after header and markers are complete, so the list never gains a half-built
    // block.
    QNEnterCriticalSection(&g_heap.cs);
    h->newer = nullptr;
    h->older = g_heap.Tail;
    if (g_heap.Tail) g_heap.Tail->newer = h;
    g_heap.Tail = h;
    ++g_heap.giNallocs;
    QNLeaveCriticalSection(&g_heap.cs);
    return user_bytes(h);
}

int DbgFree(void* block, char* message) {
    if (!block) return 0;
    if ((g_heap.giCheckLevel & QN_CHECK_ON_FREE) && DbgValidateMallocs(message) != 0) return -1;
    Header* h = header_of(block);
    // Needed at every check level, since the walk above is optional. It comes before unlinking
    // because the links lie in the same header as the start marker.
    if (check_block(h, message) != 0) return -1;
    unlink_block(h);
    h->start = kFreedMarker;
    std::memcpy(user_bytes(h) + h->size, &kFreedMarker, sizeof kFreedMarker);
    std::free(h);
    return 0;
}

// Always moves to a new block, never resizes in place. If the allocation fails, the old block
// stays live and unchanged. A size of 0 yields an empty live block rather than a free.
void* DbgRealloc(void* block, size_t size, char* message) {
    if (!block) return DbgMalloc(size, message);
    Header* old = header_of(block);
    if (check_block(old, message) != 0) return nullptr;
    void* p = DbgMalloc(size, message);
    if (!p) return nullptr;
    // Growing 10 to 16 copies 10 bytes and leaves the last 6 as 0x7E; shrinking 16 to 4 copies 4.
    std::memcpy(p, block, old->size < size ? old->size : size);
    if (DbgFree(block, message) != 0) return nullptr;
    return p;
}

// ---- heap calls ----

QNCriticalSection* QNMallocCheck(int level) {
    QNInitializeCriticalSection(&g_heap.cs);
    g_heap.DbgMallocs = true;
    g_heap.giCheckLevel = level;
    return &g_heap.cs;
}

// Callers need a null check only in plain mode, because a guarded failure ends in fail.
void* QNmalloc(size_t size) {
    if (g_heap.DbgMallocs) {
        char message[QN_HEAPMSG_SIZE] = "";
        void* p = DbgMalloc(size, message);
        if (!p) fail("Malloc", size, message);
        char text[96];
        std::snprintf(text, sizeof text, "Allocated %zu bytes at %lx", size, address_of(p));
        QNSysLogWarning(text, static_cast<long>(size));
        return p;
    }
    void* p = std::malloc(size);
    if (!p) QNSysLogWarning("malloc", static_cast<long>(size));
    return p;
}

void* QNrealloc(void* block, size_t size) {
    if (g_heap.DbgMallocs) {
        char message[QN_HEAPMSG_SIZE] = "";
        void* p = DbgRealloc(block, size, message);
        if (!p) fail("REalloc", size, message);
        return p;
    }
    void* p = std::realloc(block, size);
    if (!p) QNSysLogWarning("realloc", static_cast<long>(size));
    return p;
}

void* QNcalloc(size_t count, size_t size) {
    // The size test avoids dividing by zero. Example: SIZE_MAX / 2 items of 3 bytes exceed
    // SIZE_MAX / 3, so the request is refused instead of wrapping.
    bool overflow = size != 0 && count > SIZE_MAX / size;
    if (g_heap.DbgMallocs) {
        if (overflow) fail("Malloc", SIZE_MAX, std::strerror(ENOMEM));
        void* p = QNmalloc(count * size);
        // Replaces the 0x7E fill left by DbgMalloc.
        std::memset(p, 0, count * size);
        return p;
    }
    void* p = overflow ? nullptr : std::calloc(count, size);
    if (!p) QNSysLogWarning("calloc", overflow ? -1L : static_cast<long>(count * size));
    return p;
}

void QNfree(void* block) {
    if (g_heap.DbgMallocs) {
        char message[QN_HEAPMSG_SIZE] = "";
        if (DbgFree(block, message) != 0) fail(nullptr, 0, message);
        return;
    }
    std::free(block);
}

int QNCheckMallocs(char* message) {
    if (!g_heap.DbgMallocs) return 0;
    return DbgValidateMallocs(message) == 0 ? 0 : 1;
}
