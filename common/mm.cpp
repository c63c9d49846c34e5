// mm.cpp - memory pools and block chains.
#include "common/mm.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "common/log.h"

// A pool block: this header, then the data area of capacity bytes, then the boundary word.
struct PoolBlock {
    PoolBlock* next;                  // older block
    size_t index;                     // position in creation order (0 = oldest)
    size_t capacity;                  // bytes in the data area
    size_t used;                      // bytes handed out from the front of the data area
    size_t guards;                    // guard bytes written into this block (CHECK_MEMORY only)
    unsigned char* start;             // first data byte
    unsigned char* end;               // one past the last data byte: the boundary word
};

// The blocks are also indexed by a max-tree of their free bytes over creation order, so that
// "the newest block with room" is found in a logarithmic descent instead of a walk over every
// block: a statement's pool holds thousands of nearly full blocks.
struct MemPool {
    void* owner;                      // exhaustion is reported against it; NULL: not reported
    PoolBlock* first;                 // newest block first
    size_t count;                     // blocks in the pool
    size_t leaves;                    // leaf slots of the tree (a power of two; 0: no tree yet)
    size_t* tree;                     // tree[1] root; leaf of block i at tree[leaves + i]: its free bytes
    PoolBlock** blocks;               // the blocks in creation order (leaves slots)
};

// A chain block: this header, then the data area.
struct MemChainBlock {
    int32_t seq;                      // 1 for the chain's first block, counting up
    MemChainBlock* next;              // older block
    size_t capacity;                  // bytes in the data area
    size_t used;                      // bytes handed out
};

namespace {

constexpr uint32_t kLongCheck = 0x01020304;   // boundary word behind every pool block
constexpr unsigned char kBlockMark = 0x7F;    // guard byte behind every piece (CHECK_MEMORY)
constexpr size_t kPoolMinBlock = 2048;        // smallest pool data area
constexpr size_t kPoolStep = 8;               // pool pieces are multiples of this
constexpr size_t kChainMinBlock = 1000;       // smallest chain data area
constexpr size_t kChainStep = 8;              // chain pieces are multiples of this (pointer alignment)
constexpr size_t kDumpBytesPerLine = 40;      // bytes per line of a damaged block's dump
constexpr size_t kMaxRequest = std::numeric_limits<size_t>::max() / 2;  // larger requests fail

// The process-wide pool switch.
struct MMState {
    int check_memory = -1;            // -1 not read yet; 1 when CHECK_MEMORY is set, else 0
    MM_OwnerReporter report_owner = nullptr;   // installed by the layer that owns the objects
};
MMState mm;

constexpr size_t kPoolHeader = (sizeof(PoolBlock) + 15) & ~size_t{15};
constexpr size_t kChainHeader = (sizeof(MemChainBlock) + 15) & ~size_t{15};

unsigned char* ChainData(MemChainBlock* b) { return reinterpret_cast<unsigned char*>(b) + kChainHeader; }

size_t RoundUp(size_t n, size_t step) { return (n + step - 1) / step * step; }

PoolBlock* NewPoolBlock(size_t size) {
    size_t capacity = size > kPoolMinBlock ? size : kPoolMinBlock;
    auto* raw = static_cast<unsigned char*>(mmalloc(kPoolHeader + capacity + sizeof kLongCheck));
    if (raw == nullptr) return nullptr;
    auto* b = reinterpret_cast<PoolBlock*>(raw);
    b->capacity = capacity;
    b->start = raw + kPoolHeader;
    b->end = b->start + capacity;
    std::memcpy(b->end, &kLongCheck, sizeof kLongCheck);
    return b;
}

// Logs the whole data area of a damaged block as "*%02x" items, a line after every byte whose
// address is a multiple of 40, and the rest last.
void DumpBlock(const PoolBlock* b) {
    std::string line;
    char item[8];
    for (const unsigned char* p = b->start; p < b->end; ++p) {
        std::snprintf(item, sizeof item, "*%02x", *p);
        line += item;
        if (reinterpret_cast<uintptr_t>(p) % kDumpBytesPerLine == 0) {
            LOGMSG(nullptr, LOG_ERR, "%s", line.c_str());
            line.clear();
        }
    }
    if (!line.empty()) LOGMSG(nullptr, LOG_ERR, "%s", line.c_str());
}

void CheckBlock(const PoolBlock* b) {
    if (mm.check_memory == 1) {
        size_t marks = 0;
        for (const unsigned char* p = b->start; p < b->end; ++p)
            if (*p == kBlockMark) ++marks;
        if (marks < b->guards) {
            LOGMSG(nullptr, LOG_ERR, "Memory sub-block overwrite.");
            std::abort();
        }
    }
    uint32_t found;
    std::memcpy(&found, b->end, sizeof found);
    if (found != kLongCheck) {
        LOGMSG(nullptr, LOG_ERR, "Memory boundary overwrite during purge - Memory error");
        LOGMSG(nullptr, LOG_ERR, "[%x][%x]", found, kLongCheck);
        DumpBlock(b);
        std::abort();
    }
}

// Sets block i's free bytes and the maxima above it; stops where a maximum does not change.
void SetFree(MemPool* pool, size_t i, size_t free) {
    size_t node = pool->leaves + i;
    pool->tree[node] = free;
    for (node /= 2; node >= 1; node /= 2) {
        size_t m = pool->tree[2 * node] > pool->tree[2 * node + 1] ? pool->tree[2 * node] : pool->tree[2 * node + 1];
        if (pool->tree[node] == m) break;
        pool->tree[node] = m;
    }
}

// The index of the newest block with at least size free bytes, or SIZE_MAX. The newest block's
// own leaf holds 0 until a newer block replaces it (see MM_AllocateNoTrap), so it is never
// chosen here; the caller has already tried it.
size_t NewestWithRoom(const MemPool* pool, size_t size) {
    if (pool->count == 0 || pool->tree[1] < size) return std::numeric_limits<size_t>::max();
    size_t node = 1;
    while (node < pool->leaves) node = pool->tree[2 * node + 1] >= size ? 2 * node + 1 : 2 * node;
    return node - pool->leaves;
}

// Makes room in the tree for one more block; false when memory is exhausted.
bool ReserveLeaf(MemPool* pool) {
    if (pool->count < pool->leaves) return true;
    size_t leaves = pool->leaves == 0 ? 64 : pool->leaves * 2;
    auto* tree = static_cast<size_t*>(mmalloc(2 * leaves * sizeof(size_t)));
    auto* blocks = static_cast<PoolBlock**>(mmalloc(leaves * sizeof(PoolBlock*)));
    if (tree == nullptr || blocks == nullptr) {
        mmfree(tree);
        mmfree(blocks);
        return false;
    }
    if (pool->count > 0) {
        std::memcpy(tree + leaves, pool->tree + pool->leaves, pool->count * sizeof(size_t));
        std::memcpy(blocks, pool->blocks, pool->count * sizeof(PoolBlock*));
    }
    for (size_t node = leaves - 1; node >= 1; --node)
        tree[node] = tree[2 * node] > tree[2 * node + 1] ? tree[2 * node] : tree[2 * node + 1];
    mmfree(pool->tree);
    mmfree(pool->blocks);
    pool->tree = tree;
    pool->blocks = blocks;
    pool->leaves = leaves;
    return true;
}

void ReportOwner(void* owner) {
    if (owner != nullptr && mm.report_owner != nullptr) mm.report_owner(owner);
}

void ReportExhaustion(MemPool* pool) { ReportOwner(pool->owner); }

}  // namespace

void* mmalloc(size_t n) { return std::calloc(1, n == 0 ? 1 : n); }
void mmfree(void* p) { std::free(p); }

// ---- pools ----

MemPool* MM_New(void* owner) {
    if (mm.check_memory == -1) mm.check_memory = std::getenv("CHECK_MEMORY") != nullptr ? 1 : 0;
    auto* pool = static_cast<MemPool*>(mmalloc(sizeof(MemPool)));
    if (pool == nullptr) {
        ReportOwner(owner);
        return nullptr;
    }
    pool->owner = owner;
    return pool;
}

MemPool* MM_Root(size_t n, void** object) {
    if (mm.check_memory == -1) mm.check_memory = std::getenv("CHECK_MEMORY") != nullptr ? 1 : 0;
    constexpr size_t head = (sizeof(MemPool) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (n > kMaxRequest) return nullptr;
    auto* raw = static_cast<unsigned char*>(mmalloc(head + n));
    if (raw == nullptr) return nullptr;
    if (object != nullptr) *object = raw + head;
    return reinterpret_cast<MemPool*>(raw);
}

MM_OwnerReporter MM_SetOwnerReporter(MM_OwnerReporter reporter) {
    const MM_OwnerReporter previous = mm.report_owner;
    mm.report_owner = reporter;
    return previous;
}

void MM_SetOwner(MemPool* pool, void* owner) {
    if (pool != nullptr) pool->owner = owner;
}

void* MM_AllocateNoTrap(MemPool* pool, size_t n) {
    if (pool == nullptr || n == 0 || n > kMaxRequest) return nullptr;
    const bool check = mm.check_memory == 1;
    const size_t size = RoundUp(n + (check ? 1 : 0), kPoolStep);
    // First fit from the newest block. The newest block is tried directly (the common case: a
    // pointer bump); its leaf in the tree is brought up to date only once a newer block
    // replaces it, so the tree answers for the older blocks.
    PoolBlock* b = pool->first;
    if (b == nullptr || b->capacity - b->used < size) {
        size_t i = NewestWithRoom(pool, size);
        if (i != std::numeric_limits<size_t>::max()) {
            b = pool->blocks[i];
            b->used += size;
            SetFree(pool, i, b->capacity - b->used);
        } else {
            if (!ReserveLeaf(pool)) return nullptr;
            b = NewPoolBlock(size);
            if (b == nullptr) return nullptr;
            if (pool->first != nullptr) SetFree(pool, pool->first->index, pool->first->capacity - pool->first->used);
            b->next = pool->first;
            b->index = pool->count;
            pool->first = b;
            pool->blocks[pool->count++] = b;
            b->used = size;
        }
    } else {
        b->used += size;
    }
    unsigned char* piece = b->start + b->used - size;
    if (check) {
        ++b->guards;
        piece[size - 1] = kBlockMark;
    }
    return piece;
}

void* MM_Allocate(MemPool* pool, size_t n) {
    if (pool == nullptr || n == 0) return nullptr;
    void* p = MM_AllocateNoTrap(pool, n);
    if (p == nullptr) ReportExhaustion(pool);
    return p;
}

void* MM_Reallocate(MemPool* pool, void* old, size_t oldlen, size_t newlen) {
    if (pool == nullptr || newlen == 0) return nullptr;
    void* p = MM_AllocateNoTrap(pool, newlen);
    if (p == nullptr) {
        ReportExhaustion(pool);
        return nullptr;
    }
    // Only what fits: shrinking must not copy the old length into the smaller piece.
    if (old != nullptr) std::memcpy(p, old, oldlen < newlen ? oldlen : newlen);
    return p;
}

void MM_Purge(MemPool* pool) {
    if (pool == nullptr) return;
    for (PoolBlock* b = pool->first; b != nullptr;) {
        CheckBlock(b);
        PoolBlock* next = b->next;
        mmfree(b);
        b = next;
    }
    pool->first = nullptr;
    if (pool->tree != nullptr) std::memset(pool->tree, 0, 2 * pool->leaves * sizeof(size_t));
    pool->count = 0;   // the tree's room is kept for the pool's next use
}

void MM_Release(MemPool* pool) {
    if (pool == nullptr) return;
    MM_Purge(pool);
    mmfree(pool->tree);
    mmfree(pool->blocks);
    mmfree(pool);   // a root object lives in the same allocation and goes with it
}

size_t MM_Allocated(const MemPool* pool) {
    size_t sum = 0;
    if (pool != nullptr)
        for (const PoolBlock* b = pool->first; b != nullptr; b = b->next) sum += b->capacity;
    return sum;
}

// ---- block chains ----

int mbinit(MemBlkChain* chain) {
    if (chain == nullptr) return -1;
    if (chain->marker == -2) return Mbfree(chain);
    chain->marker = -2;
    chain->count = 0;
    chain->first = nullptr;
    return 0;
}

void* mballoc(MemBlkChain* chain, size_t n) {
    if (chain == nullptr || chain->marker != -2 || n > kMaxRequest) return nullptr;
    n = RoundUp(n, kChainStep);
    int32_t expect = chain->count;
    for (MemChainBlock* b = chain->first; b != nullptr; b = b->next, --expect) {
        if (b->seq != expect) return nullptr;   // damaged chain
        if (b->used + n <= b->capacity) {
            unsigned char* piece = ChainData(b) + b->used;
            b->used += n;
            return piece;
        }
    }
    if (chain->count == std::numeric_limits<int32_t>::max()) return nullptr;
    size_t capacity = n > kChainMinBlock ? n : kChainMinBlock;
    auto* b = static_cast<MemChainBlock*>(mmalloc(kChainHeader + capacity));
    if (b == nullptr) return nullptr;
    b->seq = ++chain->count;
    b->next = chain->first;
    b->capacity = capacity;
    b->used = n;
    chain->first = b;
    return ChainData(b);
}

int Mbfree(MemBlkChain* chain) {
    if (chain == nullptr || chain->marker != -2) return -1;
    int32_t expect = chain->count;
    for (MemChainBlock* b = chain->first; b != nullptr && b->seq == expect; --expect) {
        MemChainBlock* next = b->next;
        b->seq = 0;
        b->next = nullptr;
        mmfree(b);
        b = next;
    }
    chain->count = 0;
    chain->first = nullptr;
    return 0;
}
