// ixdecode.h - an independent reader of the runtime's index and data files, for tests.
// Written from the published layouts only (it shares no code with the modules under test): it
// decodes block 0 and its extent table, walks every tree block from the root, follows the leaf
// chain and the free chain, and reports every rule a file breaks, so a test can say both "these
// are the keys" and "the file is sound".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct IxHeader {
    int entlen = 0, maxent = 0, flags = 0, blksize = 512;
    bool dups = false, big = false, extensible = false;
    long initial = 0, next_initial = 0, root = 0, half = 0;
    uint32_t pattern = 0;
    uint32_t free_head = 0, extent_size = 0, blocks_used = 0, number_extents = 0, serial = 0;
    std::vector<uint32_t> extents;
};

struct IxEntry {
    std::string key;     // key bytes
    int dup = 0;         // duplicate count (2048-byte indexes with duplicates)
    uint32_t recno = 0;
};

struct IxReport {
    IxHeader h;
    std::vector<IxEntry> entries;    // in leaf-chain order, end key left out
    std::vector<long> free_blocks;   // as the free chain names them
    int depth = 0;                   // levels, the root's included
    int leaves = 0;
    std::vector<std::string> problems;
    bool ok() const { return problems.empty(); }
    std::string Problems() const;
};

struct IxCheck {
    bool exact_bounds = false;      // inner key must equal the highest key below (no deletes)
    bool counts_below_max = true;   // at most maximum - 1 entries a block
};

// Decodes the B-tree whose block 0 lies at byte offset of the file at path.
IxReport DecodeIndex(const std::string& path, long offset = 0, const IxCheck& check = {});

// Data file header fields.
struct DataHeader {
    int status = 0;
    int32_t chain = 0, last_used = 0, active = 0;
    uint32_t num_initial = 0, pattern = 0;
    int reclen = 0;
};
DataHeader DecodeDataHeader(const std::string& path, long at = 0);
// The deleted-record chain from head: record numbers, or an empty list with *bad set.
std::vector<long> DecodeDeleteChain(const std::string& path, long head, long first_record_at, int reclen,
                                    bool sdos_marker, bool* bad);
