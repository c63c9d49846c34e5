// ixdecode.cpp - independent index and data file reader (see ixdecode.h).
#include "tests/support/ixdecode.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace {

struct File {
    std::string bytes;
    bool read(long off, long n, std::string* out) const {
        // The read is all or nothing: a range that runs past the end returns false and leaves *out
        // as it was, so a caller can retry with a shorter length.
        if (off < 0 || off + n > long(bytes.size())) return false;
        *out = bytes.substr(size_t(off), size_t(n));
        return true;
    }
};

// Goes through unsigned char because a plain char may be signed, and a byte such as 0xEA would
// then turn negative and spoil the shifts in be16 and be32.
unsigned u8(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }
unsigned be16(const std::string& s, size_t i) { return (u8(s, i) << 8) | u8(s, i + 1); }
uint32_t be32(const std::string& s, size_t i) {
    return (uint32_t(u8(s, i)) << 24) | (uint32_t(u8(s, i + 1)) << 16) | (uint32_t(u8(s, i + 2)) << 8) | u8(s, i + 3);
}

struct Walker {
    File f;
    long base = 0;
    IxReport r;
    IxCheck check;
    // Layout of an entry, set by DecodeIndex before walk runs: ko is the offset of the first entry
    // in a block, keylen the key's bytes, dlen the bytes of the stored duplicate number (2 or 0).
    int keylen = 0, dlen = 0, ko = 4;
    // Filled by walk with each block it reaches; it stops loops there and later lets free_chain
    // detect a block that is both free and in the tree.
    std::set<long> seen;
    std::vector<long> leaves_in_order;

    // Keeps the first 20 messages only, so a badly damaged file does not flood the report.
    void problem(const std::string& p) {
        if (r.problems.size() < 20) r.problems.push_back(p);
    }

    // Turns a block number into a file offset, or -1 if no extent holds it. With initial 10 and
    // extent_size 8, block 21 gives rel 11, so it is block 3 of extents[1]. Extent addresses are
    // used as they stand, without base, and the last extent counts only up to blocks_used.
    long addr(long b) const {
        const IxHeader& h = r.h;
        if (b < h.initial) return base + b * h.blksize;
        if (h.extent_size == 0) return -1;
        long rel = b - h.initial, e = rel / long(h.extent_size), p = rel % long(h.extent_size);
        if (e >= long(h.extents.size()) || e >= long(h.number_extents)) return -1;
        if (e == long(h.number_extents) - 1 && p >= long(h.blocks_used)) return -1;
        return long(h.extents[size_t(e)]) + p * h.blksize;
    }

    // A high byte of 0xFF adds nothing, so the end mark stays 0xFFFF in big files too. A high byte
    // of 1 over 0x0002 gives 65538.
    long next_link(const std::string& b) const {
        long v = be16(b, 2);
        if (r.h.big && u8(b, 6) != 0xFF) v |= long(u8(b, 6)) << 16;
        return v;
    }
    long prev_link(const std::string& b) const {
        long v = be16(b, 4);
        if (r.h.big && u8(b, 7) != 0xFF) v |= long(u8(b, 7)) << 16;
        return v;
    }

    // Block 0 is the header, so a link or child pointer to it is refused like one outside the
    // file.
    bool block(long b, std::string* out) {
        long a = addr(b);
        if (b <= 0 || a < 0 || !f.read(a, r.h.blksize, out)) {
            problem("block " + std::to_string(b) + " has no readable address");
            return false;
        }
        return true;
    }

    // k counts from 1. With ko 8, entlen 16 and keylen 10, entry 3 starts at 40, its duplicate
    // number is at 50 and its recno at 52, since recno takes the last four bytes.
    IxEntry entry(const std::string& b, int k) const {
        size_t at = size_t(ko + (k - 1) * r.h.entlen);
        IxEntry e;
        e.key = b.substr(at, size_t(keylen));
        if (dlen) e.dup = int16_t(be16(b, at + size_t(keylen)));
        e.recno = be32(b, at + size_t(r.h.entlen) - 4);
        return e;
    }

    // Returns the highest entry (key and count) below b.
    std::string walk(long b, int level, int* leaf_depth, const std::string& bound, bool rightmost) {
        std::string blk;
        if (!seen.insert(b).second) {
            problem("block " + std::to_string(b) + " reached twice");
            return {};
        }
        if (level > 24 || !block(b, &blk)) return {};
        int n = int(be16(blk, 0));
        long next = next_link(blk);
        // Leaves emptied where blocks are not reused stay in the chain; inner blocks never empty.
        if (ko + long(n) * r.h.entlen > r.h.blksize || (n < 1 && (next == 0 || rightmost))) {
            problem("block " + std::to_string(b) + " count " + std::to_string(n));
            return {};
        }
        if (check.counts_below_max && n > r.h.maxent - 1)
            problem("block " + std::to_string(b) + " holds " + std::to_string(n) + " entries");
        std::string prev_key;
        for (int k = 1; k <= n; ++k) {
            IxEntry e = entry(blk, k);
            // The duplicate number is stored high byte first, so comparing key and number as one
            // string orders by key, then by number.
            std::string whole = e.key + (dlen ? blk.substr(size_t(ko + (k - 1) * r.h.entlen + keylen), 2) : "");
            // Equal neighbours pass only where duplicates are allowed but no number is stored;
            // with a stored number the pair must strictly rise.
            if (k > 1 && whole <= prev_key && (dlen || !r.h.dups))
                problem("block " + std::to_string(b) + " out of order at " + std::to_string(k));
            if (k > 1 && e.key < prev_key.substr(0, size_t(keylen)))
                problem("block " + std::to_string(b) + " keys fall at " + std::to_string(k));
            prev_key = whole;
        }
        std::string highest;
        // A zero next link marks an inner block; the last leaf carries 0xFFFF instead, so it still
        // counts as a leaf.
        if (next != 0) {    // a leaf
            if (*leaf_depth < 0) *leaf_depth = level;
            else if (*leaf_depth != level) problem("leaves at different depths");
            leaves_in_order.push_back(b);
            // An emptied leaf is already listed for the chain check; the empty result tells the
            // parent there is no key to compare.
            if (n == 0) return {};
            IxEntry last = entry(blk, n);
            highest = last.key;
            if (rightmost) {
                if (last.key != std::string(size_t(keylen), '\xFF') || last.recno != 0xFFFFFFFF)
                    problem("rightmost leaf does not end in the end key");
                if (next != 0xFFFF) problem("last leaf's next link is " + std::to_string(next));
            }
            for (int k = 1; k <= n; ++k) {
                IxEntry e = entry(blk, k);
                bool end = rightmost && k == n;
                // The closing all-0xFF entry is a sentinel, so it is kept out of the reported
                // entries.
                if (!end) r.entries.push_back(e);
            }
        } else {
            for (int k = 1; k <= n; ++k) {
                IxEntry e = entry(blk, k);
                // In an inner block recno is the child's block number. rightmost survives only
                // along last entries, so just the final leaf is held to the end key rules.
                std::string below = walk(long(e.recno), level + 1, leaf_depth, e.key, rightmost && k == n);
                if (below.empty()) continue;
                if (below.substr(0, size_t(keylen)) > e.key)
                    problem("inner key below its subtree in block " + std::to_string(b));
                if (check.exact_bounds && below.substr(0, size_t(keylen)) != e.key)
                    problem("inner key is not its subtree's highest in block " + std::to_string(b));
                highest = e.key;
            }
        }
        (void)bound;
        return highest;
    }

    void chain() {
        // The leaf chain must visit the leaves in tree order, with matching previous links.
        if (leaves_in_order.empty()) return;
        long b = leaves_in_order[0], prev = 0xFFFF;
        for (size_t i = 0; i < leaves_in_order.size(); ++i) {
            if (b != leaves_in_order[i]) {
                problem("leaf chain reaches " + std::to_string(b) + " instead of " +
                        std::to_string(leaves_in_order[i]));
                return;
            }
            std::string blk;
            if (!block(b, &blk)) return;
            // In 512-byte blocks the entries start at byte 4, where the previous link would be, so
            // only 2048-byte blocks are compared.
            if (r.h.blksize == 2048 && prev_link(blk) != prev)
                problem("leaf " + std::to_string(b) + " previous link " + std::to_string(prev_link(blk)));
            prev = b;
            b = next_link(blk);
        }
    }

    // Free links are file offsets rather than block numbers, and 0 ends the chain. Needs seen
    // complete, so it runs after walk.
    void free_chain() {
        uint32_t at = r.h.free_head;
        std::set<uint32_t> visited;
        while (at != 0) {
            if (!visited.insert(at).second) {
                problem("free chain loops");
                return;
            }
            std::string rec;
            if (!f.read(long(at), 12, &rec) && !f.read(long(at), 6, &rec)) {
                problem("free chain head past the end");
                return;
            }
            long blk;
            uint32_t next;
            // This mark selects the longer record, with next at 4 and a 32-bit block number at 8;
            // otherwise next is at 0 and a 16-bit number at 4.
            if (be32(rec, 0) == 0xFFFFFFFE) {
                next = be32(rec, 4);
                blk = long(be32(rec, 8));
            } else {
                next = be32(rec, 0);
                blk = be16(rec, 4);
            }
            // Mapping the block number back through addr must give the offset the record was found
            // at.
            if (addr(blk) != long(at)) problem("free record names block " + std::to_string(blk));
            if (seen.count(blk)) problem("freed block " + std::to_string(blk) + " is still in the tree");
            r.free_blocks.push_back(blk);
            at = next;
        }
    }
};

}  // namespace

std::string IxReport::Problems() const {
    std::ostringstream o;
    for (const std::string& p : problems) o << p << "; ";
    return o.str();
}

IxReport DecodeIndex(const std::string& path, long offset, const IxCheck& check) {
    Walker w;
    w.check = check;
    w.base = offset;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    w.f.bytes = ss.str();
    std::string b0;
    // The block size is not known yet, but 512 bytes cover every header field read below. A file
    // that cannot be opened leaves bytes empty and ends here too.
    if (!w.f.read(offset, 512, &b0)) {
        w.problem("block 0 unreadable");
        return w.r;
    }
    IxHeader& h = w.r.h;
    h.entlen = int(be16(b0, 0));
    h.maxent = int(be16(b0, 2));
    h.initial = be16(b0, 4);
    h.next_initial = be16(b0, 6);
    h.root = be16(b0, 8);
    h.half = be16(b0, 10);
    h.flags = int(be16(b0, 12));
    h.blksize = (h.flags & 2) ? 2048 : 512;
    h.dups = h.flags & 1;
    h.big = h.blksize == 2048 && be16(b0, 14) == 12345;
    if (h.big) {
        // Bytes 16 to 18 extend the 16-bit numbers: a root of 5 with byte 18 equal to 1 is block
        // 65541.
        h.initial |= long(u8(b0, 16)) << 16;
        h.next_initial |= long(u8(b0, 17)) << 16;
        h.root |= long(u8(b0, 18)) << 16;
    }
    h.pattern = be32(b0, 20);
    h.extensible = be32(b0, 128) == 0x9324C0B9;
    h.free_head = be32(b0, 132);
    h.serial = be32(b0, 404);
    if (h.extensible) {
        h.extent_size = be32(b0, 136);
        h.blocks_used = be32(b0, 140);
        h.number_extents = be32(b0, 144);
        if (h.number_extents > 64) w.problem("more than 64 extents");
        // The list ends at the first zero or after 64 slots, the last of which ends at byte 403,
        // just before the serial.
        for (int i = 0; i < 64 && be32(b0, size_t(148 + 4 * i)) != 0; ++i) h.extents.push_back(be32(b0, size_t(148 + 4 * i)));
    }
    if (h.next_initial > h.initial) w.problem("next initial block beyond the initial region");
    w.ko = h.blksize == 2048 ? 8 : 4;
    w.dlen = (h.blksize == 2048 && h.dups) ? 2 : 0;
    w.keylen = h.entlen - 4 - w.dlen;
    // walk cuts keys by keylen and trusts entry offsets, so impossible sizes stop here. Entries of
    // 16 bytes in a 2048-byte block allow a maxent of at most 127.
    if (w.keylen < 1 || h.maxent < 2 || w.ko + long(h.maxent) * h.entlen > h.blksize) {
        w.problem("entry length or maximum entries do not fit the block");
        return w.r;
    }
    int leaf_depth = -1;
    w.walk(h.root, 0, &leaf_depth, std::string(), true);
    // A root that is itself a leaf gives depth 1; if no leaf was reached, leaf_depth is still -1
    // and the depth is 0.
    w.r.depth = leaf_depth + 1;
    w.r.leaves = int(w.leaves_in_order.size());
    w.chain();
    w.free_chain();
    return w.r;
}

DataHeader DecodeDataHeader(const std::string& path, long at) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    DataHeader d;
    // A short or missing file is padded with zeros, so its absent fields read as 0.
    if (long(s.size()) < at + 24) s.resize(size_t(at + 24), '\0');
    size_t a = size_t(at);
    d.status = int16_t(be16(s, a));
    d.chain = int32_t(be32(s, a + 2));
    d.last_used = int32_t(be32(s, a + 6));
    d.active = int32_t(be32(s, a + 10));
    d.num_initial = be32(s, a + 14);
    d.reclen = int(be16(s, a + 18));
    d.pattern = be32(s, a + 20);
    return d;
}

std::vector<long> DecodeDeleteChain(const std::string& path, long head, long first_record_at, int reclen,
                                    bool sdos_marker, bool* bad) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    std::vector<long> out;
    *bad = false;
    std::set<long> seen;
    for (long n = head; n != -1;) {
        // Records count from 1: with the first at 128 and reclen 64, record 3 is at 256.
        long at = first_record_at + (n - 1) * reclen;
        if (n < 1 || at + 6 > long(s.size()) || !seen.insert(n).second) {
            *bad = true;
            return {};
        }
        // A deleted record opens with the marker byte and a zero byte, followed by the number of
        // the next one; anything else discards the whole list.
        if (u8(s, size_t(at)) != (sdos_marker ? 0xEAu : 0u) || u8(s, size_t(at) + 1) != 0) {
            *bad = true;
            return {};
        }
        out.push_back(n);
        // The signed cast turns a stored 0xFFFFFFFF into -1, which ends the loop.
        n = int32_t(be32(s, size_t(at) + 2));
    }
    return out;
}
