// Block store: the file layout read back by an independent decoder, versions and the change
// counter, rows and keys against an in-memory model over random operations (both key formats,
// across splits, merges and a small page cache), scans with back-tracking, refusals, the
// bootstrap read, and two processes sharing one store under the record locks.
#include "engine/datasource/sds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/api/conset.h"
#include "engine/datasource/dstest.h"
#include "head/bytes.h"
#include "head/trap.h"
#include "engine/compiler/catker.h"

namespace {

using Bytes = std::string;

// ---- an independent reader of the file format -------------------------------------------------

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// Big-endian like u16: the bytes 00 00 01 05 give 261. Each byte is widened to uint32_t before its
// shift, because a byte of 0x80 or more promoted to int would reach the sign bit when shifted by
// 24.
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Orders keys as if the shorter one were filled up with zero bytes, so "a" and "a\0" compare equal
// and "a" comes before "a\x01" (at index 1, 0 against 1). The uint8_t casts matter: with a signed
// char, '\xFE' would sort before 'a'. The decoder's order check and the random model both rest on
// this order.
int padcmp(const Bytes& a, const Bytes& b) {
    size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = i < a.size() ? uint8_t(a[i]) : 0, y = i < b.size() ? uint8_t(b[i]) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Equality is exact, byte for byte, while padcmp ignores trailing zeros. Comparing vectors of
// entries therefore also proves that the store kept a key's length as given, not just its place in
// the order.
struct KeyEntry {
    Bytes key;
    uint32_t rid;
    bool operator==(const KeyEntry& o) const { return key == o.key && rid == o.rid; }
};

// Reads a whole store file and checks it against the documented layout. Partitions named in
// `keys` are decoded as key partitions, every other one as rows.
struct Decoder {
    // Pointers from blk() lead into this vector, so it must not change size once load has filled
    // it.
    std::vector<uint8_t> file;
    // Set by load from the version in block 0. It decides whether key_partition follows a plain
    // ring or descends from a root.
    bool tree = false;
    // Findings are gathered instead of thrown, so one decode can report several. fault() stops
    // adding at 20, which keeps a badly broken file from flooding the test output. An empty list
    // is what load returns as success.
    std::vector<std::string> faults;
    uint16_t version = 0, counter = 0, free_head = 0;
    std::map<int, std::vector<int>> desc;              // partition -> {first, last, reserve}
    // The inner key is the row id, logical block * 256 + slot. Partition 1, the directory, is
    // stored here as well, and load takes the other partitions' descriptors from it.
    std::map<int, std::map<int, Bytes>> rows;          // data partition -> row id -> data
    std::map<int, std::vector<KeyEntry>> keyed;        // key partition -> entries in order
    // Filled through own() once a partition's blocks are collected. load needs it complete before
    // it looks at the free list, because that step checks that no free block has an owner.
    std::map<int, int> owner;                          // block -> partition
    std::vector<int> free_list;
    std::map<int, int> tree_height;                    // key partition -> levels (1: root is a leaf)

    int blocks() const { return int(file.size() / 2048); }
    const uint8_t* blk(int n) const { return file.data() + size_t(n) * 2048; }
    void fault(const std::string& s) { if (faults.size() < 20) faults.push_back(s); }

    // Rows of one block: (slot, data); checks lengths, used and the zero tail.
    std::vector<std::pair<int, Bytes>> block_rows(int n) {
        std::vector<std::pair<int, Bytes>> out;
        const uint8_t* p = blk(n);
        int used = u16(p + 10);
        // 2036 is the 2048 bytes of a block less its 12-byte header. A larger count would send the
        // loop below past the block, so the block gives no rows at all.
        if (used > 2036) { fault("used > 2036 in block " + std::to_string(n)); return out; }
        int o = 12;
        while (o < 12 + used) {
            int slot = p[o];
            int len, hdr;
            // The high bit of the first length byte selects the long form, whose remaining 7 bits
            // are the high part: 0x80 200 is 200, and 0x87 0xF1 is 7 * 256 + 241 = 2033. A length
            // under 128 must use the one-byte form, so the same row has one encoding.
            if (p[o + 1] & 0x80) { len = (p[o + 1] & 0x7F) << 8 | p[o + 2]; hdr = 3; if (len < 128) fault("long form for short row"); }
            else { len = p[o + 1]; hdr = 2; }
            // Checked before the bytes are copied, so a row's data comes from inside the used
            // area. A row that runs over ends the walk, since the position of the next row can't
            // be known.
            if (o + hdr + len > 12 + used) { fault("row past used in block " + std::to_string(n)); return out; }
            out.emplace_back(slot, Bytes(reinterpret_cast<const char*>(p + o + hdr), size_t(len)));
            o += hdr + len;
        }
        for (int i = 12 + used; i < 2048; ++i)
            if (p[i] != 0) { fault("non-zero byte after used in block " + std::to_string(n)); break; }
        return out;
    }

    // A block may be claimed again by the same partition, but a claim by a second one is a fault.
    // The later claim replaces the earlier, which is enough for load to count the block as in use.
    void own(int b, int part) {
        if (b < 0 || b >= blocks()) { fault("block out of file: " + std::to_string(b)); return; }
        if (owner.count(b) && owner[b] != part)
            fault("block " + std::to_string(b) + " in partitions " + std::to_string(owner[b]) + " and " + std::to_string(part));
        owner[b] = part;
    }

    // Blocks of the chain from first.
    std::set<int> chain_of(int first) {
        // Follows the link at offset 0 of each block, where 0 ends the chain. Block 0 can thus
        // start a chain, as it does for the directory, but can't appear later in one. The set of
        // blocks seen stops a chain that loops, and its contents are compared with the blocks
        // reached by the other links.
        std::set<int> seen;
        for (int b = first; ; ) {
            if (b < 0 || b >= blocks() || seen.count(b)) { fault("bad chain at " + std::to_string(b)); break; }
            seen.insert(b);
            int next = u16(blk(b));
            if (next == 0) break;
            b = next;
        }
        return seen;
    }

    // Two circular walks, one inside the other. The outer goes from logical block to logical block
    // by the links at offsets 2 and 4; the inner goes through the physical blocks of one logical
    // block by the ring links at 6 and 8. Every block met goes into owned, which at the end must
    // equal the chain at offset 0.
    void data_partition(int part, int first, int last) {
        std::set<int> owned;
        std::map<int, Bytes>& out = rows[part];
        int lb = first, nlog = 0;
        bool last_seen = false;
        do {
            // A walk ends on return to its start, which a broken link may prevent. More steps than
            // the file has blocks proves a loop, so the count bounds the work. The inner ring has
            // the same guard.
            if (++nlog > blocks()) { fault("logical chain loops"); return; }
            // Fresh for each logical block: a slot number is one byte and must be unique across
            // the whole ring, not just within one physical block.
            std::set<int> slots;
            int b = lb, nphys = 0;
            do {
                if (++nphys > blocks()) { fault("ring loops"); return; }
                owned.insert(b);
                int next = u16(blk(b) + 6);
                if (next >= blocks() || u16(blk(next) + 8) != b) fault("ring links broken at " + std::to_string(b));
                for (auto& [slot, data] : block_rows(b)) {
                    if (!slots.insert(slot).second) fault("slot twice in logical block " + std::to_string(lb));
                    // The id is built from the ring's head lb, not from the physical block b that
                    // holds the row. Slot 5 of logical block 1 is 261 wherever in the ring it
                    // lies, which is how a row can move to another block of its ring and keep its
                    // id.
                    out[lb * 256 + slot] = data;
                }
                b = next;
            } while (b != lb);
            if (lb == last) last_seen = true;
            int nl = u16(blk(lb) + 2);
            if (nl >= blocks() || u16(blk(nl) + 4) != lb) fault("logical links broken at " + std::to_string(lb));
            lb = nl;
        } while (lb != first);
        if (!last_seen) fault("descriptor's last block is not in the logical chain");
        // Sets are compared, so the chain may list the blocks in another order than the rings do,
        // but must hold exactly the same ones.
        std::set<int> chain = chain_of(first);
        if (chain != owned) fault("chain of partition " + std::to_string(part) + " differs from its rings");
        for (int b : owned) own(b, part);
    }

    // A key entry is a length byte that counts the whole entry, the key, then a 4-byte row id. For
    // 8 'a' 'b' 'c' 0 0 1 5 the key has 8 - 5 = 3 bytes and the id at offset 4 is 261.
    std::vector<KeyEntry> entries(int n, bool& ok) {
        std::vector<KeyEntry> out;
        const uint8_t* p = blk(n);
        int used = u16(p + 10);
        // Both loops below test ok, so a used count beyond the block means that no entry is read
        // from it.
        ok = used <= 2036;
        for (int o = 12; ok && o < 12 + used;) {
            int len = p[o];
            // 5 is the length of an entry with an empty key. Anything less would give a negative
            // key size, and a length of 0 would keep the loop at the same offset for good.
            if (len < 5 || o + len > 12 + used) { ok = false; break; }
            out.push_back({Bytes(reinterpret_cast<const char*>(p + o + 1), size_t(len - 5)), u32(p + o + len - 4)});
            o += len;
        }
        for (int i = 12 + used; ok && i < 2048; ++i)
            if (p[i] != 0) { fault("non-zero byte after used in key block " + std::to_string(n)); break; }
        if (!ok) fault("bad key block " + std::to_string(n));
        return out;
    }

    // Tree: leaves in order under node b; bound is the node's separator in its parent (checked for
    // every child but a node's last).
    void tree_walk(int b, int depth, std::vector<int>& leaves, std::set<int>& owned, int& height) {
        // Depth, range and repetition are tested before the block is touched. Block 0 is refused
        // because it belongs to the directory, and a block already in owned would mean two parents
        // or a cycle.
        if (depth > 9 || b <= 0 || b >= blocks() || owned.count(b)) { fault("bad tree link"); return; }
        owned.insert(b);
        bool ok;
        std::vector<KeyEntry> es = entries(b, ok);
        // The word at offset 6 tells the kinds of node apart: a leaf carries its ring link there,
        // which is non-zero even for a single leaf since it points to itself, while an internal
        // node has 0. A root that is a leaf has depth 0 and gives height 1.
        if (u16(blk(b) + 6) != 0) {
            leaves.push_back(b);
            height = std::max(height, depth + 1);
            return;
        }
        if (es.empty()) fault("empty internal node");
        // In an internal node the row id field of an entry holds the child's block number.
        // Visiting the entries in stored order collects the leaves from left to right, which the
        // ring check in key_partition needs.
        for (const KeyEntry& e : es) tree_walk(int(e.rid), depth + 1, leaves, owned, height);
    }

    // Collects the blocks holding entries into order, by the ring in the chain format or by a
    // descent from the root in the tree format. From there both formats are read alike: the
    // entries of those blocks, joined in that order, must be sorted.
    void key_partition(int part, int first) {
        std::vector<KeyEntry>& out = keyed[part];
        std::set<int> owned;
        std::vector<int> order;
        if (!tree) {
            int b = first, n = 0;
            do {
                if (++n > blocks()) { fault("key ring loops"); return; }
                owned.insert(b);
                order.push_back(b);
                int next = u16(blk(b) + 6);
                if (next >= blocks() || u16(blk(next) + 8) != b) fault("key ring links broken");
                b = next;
            } while (b != first);
        } else {
            int height = 0;
            tree_walk(first, 0, order, owned, height);
            tree_height[part] = height;
            // The leaf ring runs through the leaves in tree order and closes on itself.
            for (size_t i = 0; i < order.size(); ++i) {
                // The modulo closes the ring: with three leaves the one at index 2 must lead back
                // to index 0, and a single leaf must lead to itself.
                int next = order[(i + 1) % order.size()];
                if (u16(blk(order[i]) + 6) != next || u16(blk(next) + 8) != order[i]) fault("leaf ring is not in tree order");
            }
        }
        for (int b : order) {
            bool ok;
            for (const KeyEntry& e : entries(b, ok)) out.push_back(e);
        }
        // A tree ends with a marker entry, the one-byte key FF with row id FFFFFFFF. It is checked
        // and then removed, so that keyed holds what was inserted and can be compared directly
        // with a model or a chain. A partition without entries isn't asked for the marker.
        if (tree && !out.empty()) {
            const KeyEntry& end = out.back();
            if (end.key != Bytes(1, '\xFF') || end.rid != 0xFFFFFFFFu) fault("last leaf does not end with the end entry");
            else out.pop_back();
        }
        // Equal neighbours are accepted, since a partition may hold duplicates when the inserts
        // did not ask for uniqueness.
        for (size_t i = 1; i < out.size(); ++i)
            if (padcmp(out[i - 1].key, out[i].key) > 0) { fault("keys out of order in partition " + std::to_string(part)); break; }
        if (chain_of(first) != owned) fault("chain of key partition " + std::to_string(part) + " differs from its blocks");
        for (int b : owned) own(b, part);
    }

    // The order of the steps matters. The directory is decoded first because its rows are the
    // descriptors of the other partitions; those are then walked to find the owner of each block;
    // the free list follows, checked against these owners; at the end every block must have turned
    // up on one side or the other.
    bool load(const std::string& path, const std::set<int>& keys) {
        std::string bytes = ReadFile(path);
        file.assign(bytes.begin(), bytes.end());
        if (file.size() % 2048 != 0 || file.empty()) { fault("file size not a multiple of 2048"); return false; }
        const uint8_t* b0 = blk(0);
        // Rows 0 and 1 must be the first two rows of block 0, each with a slot byte, a length of 6
        // and 6 bytes of data. Row 0 has its data at offset 14 and row 1 at offset 22, which is
        // what makes the fixed offsets below valid.
        if (b0[12] != 0 || b0[13] != 6 || b0[20] != 1 || b0[21] != 6) { fault("block 0 does not start with rows 0 and 1"); return false; }
        version = u16(b0 + 14);
        counter = u16(b0 + 16);
        free_head = u16(b0 + 18);
        tree = version == 6667 || version == 5556;
        int dfirst = u16(b0 + 22), dlast = u16(b0 + 24);
        data_partition(1, dfirst, dlast);
        for (auto& [rid, data] : rows[1]) {
            // Ids 0 and 1 are the header row and the directory's own descriptor. From 2 on, the
            // row id in the directory is the partition number: block 0, slot 2 gives 0 * 256 + 2.
            if (rid < 2) continue;
            if (data.size() != 6) { fault("descriptor of 6 bytes expected"); continue; }
            const uint8_t* d = reinterpret_cast<const uint8_t*>(data.data());
            desc[rid] = {u16(d), u16(d + 2), u16(d + 4)};
        }
        for (auto& [part, d] : desc) {
            if (keys.count(part)) key_partition(part, d[0]);
            else data_partition(part, d[0], d[1]);
        }
        std::set<int> seen;
        // Free blocks hang together by the same link at offset 0 that chains use, ending at 0. The
        // set both stops a loop and records the list for the accounting below.
        for (int b = free_head; b != 0; b = u16(blk(b))) {
            if (b >= blocks() || !seen.insert(b).second) { fault("free list broken"); break; }
            if (owner.count(b)) fault("free block " + std::to_string(b) + " is in use");
            free_list.push_back(b);
        }
        // Catches leaked blocks: one that was cut out of its partition without being put on the
        // free list does no harm to reads, so no other check here would notice it.
        for (int b = 1; b < blocks(); ++b)
            if (!owner.count(b) && !seen.count(b)) fault("block " + std::to_string(b) + " neither free nor in use");
        return faults.empty();
    }
    std::string Faults() const {
        std::string s;
        for (const auto& f : faults) s += f + "\n";
        return s;
    }
};

// Gives lower-case pairs with single blanks, such as "1a 0a", so a failed layout comparison shows
// the differing bytes side by side.
std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Points into the string's own storage, so the string must outlive the use. A temporary as in
// U(Bytes("x")) lives until the end of the full expression, which covers the call it is passed to.
const uint8_t* U(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

// Sets or clears KPRVER for one scope.
struct KprVer {
    // A null value clears the variable rather than leaving it, so a setting inherited from the
    // environment can't change the format a test asks for. The destructor also clears it and does
    // not bring back an earlier value.
    explicit KprVer(const char* v) { if (v) setenv("KPRVER", v, 1); else unsetenv("KPRVER"); }
    ~KprVer() { unsetenv("KPRVER"); }
};

class Store : public ::testing::Test {
protected:
    // The connection's kernel definitions, each text in order (CREATE TABLE, then its others).
    std::vector<std::string> definitions() {
        // The texts are copied into strings, so the result stays valid however the connection's
        // table of definitions changes afterwards.
        std::vector<std::string> v;
        const auto* defs = static_cast<const CAT_TABDEF*>(CON_KTabDef(t.con));
        for (int32_t i = 0; i < CON_NKTabDef(t.con); ++i) {
            v.push_back(defs[i].create);
            for (int32_t k = 0; k < defs[i].nextra; ++k) v.push_back(defs[i].extra[k]);
        }
        return v;
    }
    std::string path(const char* name = "dict.kpr") { return t.dir.Path(name); }
    SDS* create(const char* kprver = nullptr, const char* name = "dict.kpr") {
        // The setting lasts just for the creating call. An SDS_Open later in the test runs with
        // KPRVER cleared and has to learn the format from the file itself.
        KprVer v(kprver);
        return SDS_Create(t.con, path(name).c_str(), kSdsInitialCounter);
    }
    // Reads the file from disk and not through the store, so changes the store still holds back
    // are not seen. Faults stay in the result, and a test has to look at them.
    Decoder decode(const std::set<int>& keys, const char* name = "dict.kpr") {
        Decoder d;
        d.load(path(name), keys);
        return d;
    }
    // Block size 2048 and a page cache of 64 buffers. The connection and its scratch directory
    // belong to one test, as the framework builds a new fixture for each.
    DsTestConnection t{2048, 64, false};
};

// ---- layout of a new file and its versions ------------------------------------------------------

TEST_F(Store, NewFileIsOneBlockWithHeaderAndDirectoryRows) {
    SDS* s = create();
    ASSERT_NE(s, nullptr);
    SDS_Close(s);
    std::string f = ReadFile(path());
    ASSERT_EQ(f.size(), 2048u);
    const uint8_t* p = U(f);
    // Links 0, used 16; row 0 {6666, 110, 0}; row 1 {0, 0, 0}.
    EXPECT_EQ(hex(p, 28), "00 00 00 00 00 00 00 00 00 00 00 10 00 06 1a 0a 00 6e 00 00 01 06 00 00 00 00 00 00");
    // The count of zero bytes equals the number of bytes after the two rows, so the rest of the
    // block is entirely zero.
    EXPECT_EQ(std::count(f.begin() + 28, f.end(), '\0'), 2048 - 28);
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file laid out by hand from the format: block 0 {header, directory, descriptors of a data
// partition in block 1 and a sorted key chain in block 2}.
TEST_F(Store, FileLaidOutByTheFormatOpensAndReads) {
    std::string f(3 * 2048, '\0');
    auto put = [&](size_t at, std::initializer_list<int> bytes) {
        for (int b : bytes) f[at++] = char(b);
    };
    // Used is 32: four rows of 2 + 6 bytes each.
    put(0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32});
    put(12, {0, 6, 0x1a, 0x0a, 0x00, 0x6f, 0, 0});          // version 6666, counter 111, free 0
    put(20, {1, 6, 0, 0, 0, 0, 0, 0});                      // the directory: block 0 only
    put(28, {2, 6, 0, 1, 0, 1, 0, 100});                    // partition 2: block 1, reserve 100
    put(36, {3, 6, 0, 2, 0, 2, 0, 0});                      // partition 3: block 2
    // Block 1 links to itself both as logical block and as ring, and its chain ends at 0. Used is
    // 7 + 203 = 210: "hello" with a 2-byte header, and 200 bytes with a 3-byte header.
    put(2048, {0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 210});
    put(2048 + 12, {5, 5, 'h', 'e', 'l', 'l', 'o'});        // row id 261
    put(2048 + 19, {0, 0x80, 200});                         // row id 256, 200 bytes
    for (int i = 0; i < 200; ++i) f[size_t(2048 + 22 + i)] = char('0' + i % 10);
    // Used is 8 + 6 = 14, the lengths of the two entries, each including its length byte and row
    // id.
    put(4096, {0, 0, 0, 2, 0, 2, 0, 2, 0, 2, 0, 14});
    put(4096 + 12, {8, 'a', 'b', 'c', 0, 0, 1, 5});         // "abc" -> 261
    put(4096 + 20, {6, 'b', 0, 0, 1, 0});                   // "b" -> 256
    ASSERT_TRUE(WriteFile(path(), f));
    // The decoder judges the hand-made file before the store sees it, so a slip in the bytes above
    // shows up as such and not as a failure of the store.
    Decoder check = decode({3});
    ASSERT_TRUE(check.faults.empty()) << check.Faults();

    SDS* s = SDS_Open(t.con, path().c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SDS_Version(s), 6666);
    EXPECT_EQ(SDS_BeginReadTrans(s, 0), 111);
    SDS_EndReadTrans(s);
    uint8_t buf[300];
    ASSERT_EQ(SDS_GetSourceRow(s, 261, buf, sizeof buf), 5);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf), 5), "hello");
    ASSERT_EQ(SDS_GetSourceRow(s, 256, buf, sizeof buf), 200);
    EXPECT_EQ(buf[199], '9');
    int d = SDS_OpenPartition(s, 2), k = SDS_OpenPartition(s, 3);
    ASSERT_EQ(SDS_RewindPartition(s, d), 0);
    // Rows come back in the order they are stored in the block, not by id: slot 5 was laid down
    // before slot 0.
    EXPECT_EQ(SDS_NextRow(s, d), 261);
    EXPECT_EQ(SDS_NextRow(s, d), 256);
    EXPECT_EQ(SDS_NextRow(s, d), 0);
    EXPECT_EQ(SDS_ReadIndex(s, k, U(Bytes("b")), 1), 256);
    // "a" itself is not present, so the scan starts at the first key not less than it, which is
    // "abc".
    ASSERT_EQ(SDS_StartIndex(s, k, U(Bytes("a")), 1, 0), 0);
    EXPECT_EQ(SDS_NextKey(s, k, nullptr, nullptr), 261);
    EXPECT_EQ(SDS_NextKey(s, k, nullptr, nullptr), 256);
    EXPECT_EQ(SDS_NextKey(s, k, nullptr, nullptr), 0);
    // A new row takes the lowest free slot of the block.
    EXPECT_EQ(SDS_InsertRow(s, d, U(Bytes("x")), 1), 257);
    SDS_Close(s);
}

TEST_F(Store, FirstPartitionsAreTwoAndThreeInBlocksOneAndTwo) {
    SDS* s = create();
    // Row ids 0 and 1 of the directory are taken from the start, so the first descriptor lands in
    // slot 2. The second argument sets the reserve: 0 keeps nothing back, 5 gives the 100 bytes
    // seen in the descriptor below.
    EXPECT_EQ(SDS_NewPartition(s, 0), 2);
    EXPECT_EQ(SDS_NewPartition(s, 5), 3);
    SDS_Commit(s);
    SDS_Close(s);
    Decoder d = decode({});
    EXPECT_TRUE(d.faults.empty()) << d.Faults();
    EXPECT_EQ(d.blocks(), 3);
    EXPECT_EQ(d.desc[2], (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(d.desc[3], (std::vector<int>{2, 2, 100}));
    // A new partition's block is its own ring and logical chain, chain 0, used 0.
    EXPECT_EQ(hex(d.blk(1), 12), "00 00 00 01 00 01 00 01 00 01 00 00");
}

TEST_F(Store, VersionFollowsFormatSettingAndKprver) {
    // The connection setting chooses between the 66xx and 55xx numbers, and KPRVER "2" adds one to
    // either, which means key trees and no record locks by default. KPRVER "1" gives the same as
    // no setting.
    struct Case { int mxj; const char* kprver; uint16_t version; int tree; int locking; };
    const Case cases[] = {
        {0, nullptr, 6666, 0, 1}, {0, "2", 6667, 1, 0}, {1, nullptr, 5555, 0, 1},
        {1, "2", 5556, 1, 0}, {0, "1", 6666, 0, 1},
    };
    for (const Case& c : cases) {
        CON_SetCreateMXJKPR(t.con, c.mxj);
        SDS* s = create(c.kprver);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(SDS_Version(s), c.version);
        SDS_Close(s);
        SDS* o = SDS_Open(t.con, path().c_str());
        ASSERT_NE(o, nullptr);
        // Tree format and locking are looked at on the reopened store. KPRVER is cleared by then,
        // so both values must come from the version number in the file.
        EXPECT_EQ(o->version_offset, c.tree) << c.version;
        EXPECT_EQ(o->locking, c.locking) << c.version;
        SDS_Close(o);
    }
    CON_SetCreateMXJKPR(t.con, 0);
}

TEST_F(Store, KprlockSettingOverridesTheVersionsLockingDefault) {
    // A tree file starts out unlocked, so the two yes cases prove the override, while the case
    // with no setting proves the default.
    SDS_Close(create("2"));
    struct Case { const char* ini; int locking; };
    const Case cases[] = {{"KPRLOCK=y\n", 1}, {"KPRLOCK=Yes\n", 1}, {"KPRLOCK=n\n", 0}, {"", 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFile(t.dir.Path("orvexsd.ini"), std::string("[Configuration Settings]\n") + c.ini));
        SDS* s = SDS_Open(t.con, path().c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->locking, c.locking) << c.ini;
        SDS_Close(s);
    }
    // The other direction: a chain file locks by default, and the setting turns that off.
    ASSERT_TRUE(WriteFile(t.dir.Path("orvexsd.ini"), "[Configuration Settings]\nKPRLOCK=n\n"));
    SDS_Close(create());
    SDS* s = SDS_Open(t.con, path().c_str());
    EXPECT_EQ(s->locking, 0);
    SDS_Close(s);
    unlink(t.dir.Path("orvexsd.ini").c_str());
}

TEST_F(Store, OpenRefusesUnknownVersionsAndMissingFiles) {
    SDS_Close(create());
    std::string f = ReadFile(path());
    // Offset 14 is the high byte of the version, so 0x1a0a (6666) becomes 0x120a (4618), which is
    // none of the four numbers the store writes.
    f[14] = 0x12;
    ASSERT_TRUE(WriteFile(path("bad.kpr"), f));
    EXPECT_EQ(SDS_Open(t.con, path("bad.kpr").c_str()), nullptr);
    EXPECT_EQ(SDS_Open(t.con, path("none.kpr").c_str()), nullptr);
    ASSERT_TRUE(WriteFile(path("empty.kpr"), ""));
    EXPECT_EQ(SDS_Open(t.con, path("empty.kpr").c_str()), nullptr);
    // Nothing of the refused files stays registered with the page cache.
    for (const TFSB_REG& r : TFSB_Of(t.con)->regs) EXPECT_EQ(r.file, 0);
}

TEST_F(Store, OpenFindsAFileWhoseNameExistsOnlyInLowerCase) {
    // The whole path is lower-cased, so the directory must have a lower-case name.
    std::string dir = "/tmp/sdslower" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string lower = dir + "/mixed.kpr";
    SDS* s = SDS_Create(t.con, lower.c_str(), kSdsInitialCounter);
    ASSERT_NE(s, nullptr);
    SDS_Close(s);
    // On a file system that tells case apart no file has this exact name, so the open succeeds by
    // trying the lower-case path. The process id in the directory name keeps parallel runs out of
    // each other's way.
    s = SDS_Open(t.con, (dir + "/MiXeD.KPR").c_str());
    // An expectation and not an assertion, so that the file and directory below are removed even
    // when the open fails.
    EXPECT_NE(s, nullptr);
    if (s != nullptr) SDS_Close(s);
    unlink(lower.c_str());
    rmdir(dir.c_str());
}

TEST_F(Store, ReadOnlyFileOpensAndReadsWithoutLocks) {
    SDS* s = create();
    int32_t p = SDS_NewPartition(s, 0);
    int slot = SDS_OpenPartition(s, p);
    int32_t rid = SDS_InsertRow(s, slot, U(Bytes("abc")), 3);
    SDS_Commit(s);
    SDS_Close(s);
    chmod(path().c_str(), 0400);
    // Root may write regardless of mode bits. The store would then open the file writable and the
    // checks below would say nothing about read-only use.
    if (access(path().c_str(), W_OK) == 0) GTEST_SKIP() << "running with privileges that ignore modes";
    SDS* r = SDS_Open(t.con, path().c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->readonly, 1);
    uint16_t c = SDS_BeginReadTrans(r, 0);
    EXPECT_EQ(c, 110);
    uint8_t buf[8];
    EXPECT_EQ(SDS_GetSourceRow(r, rid, buf, sizeof buf), 3);
    SDS_EndReadTrans(r);
    SDS_Close(r);
}

// ---- rows ---------------------------------------------------------------------------------------

TEST_F(Store, LogicalBlockHoldsAtMost256RowsAndLongRowsTakeTwoLengthBytes) {
    SDS* s = create();
    int32_t p = SDS_NewPartition(s, 0);
    int slot = SDS_OpenPartition(s, p);
    std::vector<int32_t> ids;
    // An empty row takes just 2 bytes, so 256 of them fill 512 of the block's 2036. What runs out
    // is the one-byte slot number, not the space.
    for (int i = 0; i < 257; ++i) ids.push_back(SDS_InsertRow(s, slot, nullptr, 0));
    EXPECT_EQ(ids[0], 1 * 256 + 0);
    EXPECT_EQ(ids[255], 1 * 256 + 255);
    EXPECT_NE(ids[256] >> 8, 1) << "the 257th row needs another logical block";
    Bytes long_row(128, 'x');
    int32_t lr = SDS_InsertRow(s, slot, U(long_row), 128);
    SDS_Commit(s);
    SDS_Close(s);
    Decoder d = decode({});
    EXPECT_TRUE(d.faults.empty()) << d.Faults();
    EXPECT_EQ(d.rows[p].size(), 258u);
    EXPECT_EQ(d.rows[p][lr], long_row);
    // The 2-byte length form: 0x80 | (128 >> 8), 128 & 0xFF.
    const uint8_t* b = d.blk(lr >> 8);
    bool found = false;
    // Steps over the rows with the header size their own length form calls for, until it meets the
    // slot of the long row.
    for (int o = 12; o < 12 + u16(b + 10);) {
        int len = (b[o + 1] & 0x80) ? ((b[o + 1] & 0x7F) << 8 | b[o + 2]) : b[o + 1];
        int hdr = (b[o + 1] & 0x80) ? 3 : 2;
        if (b[o] == (lr & 0xFF) && len == 128) { EXPECT_EQ(hex(b + o + 1, 2), "80 80"); found = true; }
        o += hdr + len;
    }
    // Without this the test would pass even if the loop had never come across the row.
    EXPECT_TRUE(found);
}

TEST_F(Store, RowsThatCannotFitAreRefusedAndNothingChanges) {
    SDS* s = create();
    int32_t p = SDS_NewPartition(s, 5);   // reserve 100: 1936 bytes per block for rows
    int slot = SDS_OpenPartition(s, p);
    Bytes big(1934, 'b');                 // 1934 + 3 = 1937 bytes: over the reserve
    EXPECT_EQ(SDS_InsertRow(s, slot, U(big), int32_t(big.size())), -1);
    Bytes fits(1933, 'f');
    // 1933 bytes and a 3-byte header make 1936, exactly what the reserve leaves free.
    int32_t rid = SDS_InsertRow(s, slot, U(fits), int32_t(fits.size()));
    EXPECT_GT(rid, 0);
    // An update may use the reserve that an insert must leave alone. The limit is then the whole
    // area: 2034 + 3 = 2037 is one byte too many, and 2033 + 3 = 2036 just fits.
    Bytes huge(2034, 'h');
    EXPECT_EQ(SDS_UpdateRow(s, slot, rid, U(huge), 2034), -1);
    Bytes max(2033, 'm');
    EXPECT_EQ(SDS_UpdateRow(s, slot, rid, U(max), 2033), 0);
    std::vector<uint8_t> buf(4000);
    EXPECT_EQ(SDS_GetRow(s, slot, rid, buf.data(), 4000), 2033);
    EXPECT_EQ(SDS_GetRow(s, slot, rid + 1, buf.data(), 4000), -1);
    // The upper part of a row id is a block number, here 60000, far past the end of this small
    // file. That must count as a row not found, not as an error.
    EXPECT_EQ(SDS_GetRow(s, slot, 60000 * 256, buf.data(), 4000), -1) << "beyond the file";
    EXPECT_EQ(SDS_DeleteRow(s, slot, rid + 1), -1);
    // A short buffer gets the row's first bytes.
    EXPECT_EQ(SDS_GetRow(s, slot, rid, buf.data(), 5), 5);
    SDS_Close(s);
}

TEST_F(Store, GrowingRowsSplitTheirBlockAndKeepTheirIds) {
    SDS* s = create();
    int32_t p = SDS_NewPartition(s, 0);
    int slot = SDS_OpenPartition(s, p);
    // The first row grows while the rows after it keep the leading bytes under the split size:
    // the split must still move something.
    struct Case { std::vector<int> sizes; int grow; int to; };
    const Case cases[] = {
        {{1000, 30}, 0, 2000},
        {{30, 1000, 900}, 1, 1900},
        {{600, 600, 600, 200}, 3, 2033},
        {{2000}, 0, 2033},
    };
    // The cases share one partition, so later ones insert into whatever room the earlier splits
    // left behind.
    for (const Case& c : cases) {
        std::vector<int32_t> ids;
        for (int n : c.sizes) ids.push_back(SDS_InsertRow(s, slot, U(Bytes(size_t(n), 'a')), n));
        Bytes grown(size_t(c.to), 'g');
        ASSERT_EQ(SDS_UpdateRow(s, slot, ids[size_t(c.grow)], U(grown), c.to), 0);
        std::vector<uint8_t> buf(2048);
        // Rows that the split moved must still answer to the ids given at insert time, with their
        // lengths unchanged; just the grown row has a new length.
        for (size_t i = 0; i < ids.size(); ++i) {
            int want = int(i) == c.grow ? c.to : c.sizes[i];
            EXPECT_EQ(SDS_GetRow(s, slot, ids[i], buf.data(), 2048), want);
        }
    }
    SDS_Commit(s);
    SDS_Close(s);
    Decoder d = decode({});
    EXPECT_TRUE(d.faults.empty()) << d.Faults();
}

TEST_F(Store, DeletingTheCurrentRowAndBackTrackingReturnsTheFollowingRow) {
    SDS* s = create();
    int32_t p = SDS_NewPartition(s, 0);
    int slot = SDS_OpenPartition(s, p);
    std::vector<int32_t> ids;
    for (int i = 0; i < 600; ++i) {
        Bytes r = "row" + std::to_string(i) + Bytes(size_t(i % 50), '.');
        ids.push_back(SDS_InsertRow(s, slot, U(r), int32_t(r.size())));
    }
    // Every third row is deleted during the scan; the scan sees each row exactly once.
    ASSERT_EQ(SDS_RewindPartition(s, slot), 0);
    std::vector<int32_t> seen;
    int n = 0;
    for (int32_t rid; (rid = SDS_NextRow(s, slot)) != 0; ++n) {
        seen.push_back(rid);
        // Deletes rows 0, 3, 6 and so on, 200 of the 600. After the back-track the next call
        // returns the row that followed the deleted one, so the scan neither skips it nor ends
        // early.
        if (n % 3 == 0) {
            ASSERT_EQ(SDS_DeleteRow(s, slot, rid), 0);
            SDS_BackTrack(s, slot);
        }
    }
    // A scan follows the storage order, which need not be the order of ids, so both lists are
    // sorted first. Comparing whole vectors, not sets, also catches a row that was returned twice.
    std::vector<int32_t> sorted_seen = seen, sorted_ids = ids;
    std::sort(sorted_seen.begin(), sorted_seen.end());
    std::sort(sorted_ids.begin(), sorted_ids.end());
    EXPECT_EQ(sorted_seen, sorted_ids);
    // Deleting everything that is left empties the blocks; non-head blocks go to the free list.
    ASSERT_EQ(SDS_RewindPartition(s, slot), 0);
    for (int32_t rid; (rid = SDS_NextRow(s, slot)) != 0;) {
        ASSERT_EQ(SDS_DeleteRow(s, slot, rid), 0);
        SDS_BackTrack(s, slot);
    }
    ASSERT_EQ(SDS_RewindPartition(s, slot), 0);
    EXPECT_EQ(SDS_NextRow(s, slot), 0);
    SDS_Commit(s);
    SDS_Close(s);
    Decoder d = decode({});
    EXPECT_TRUE(d.faults.empty()) << d.Faults();
    EXPECT_TRUE(d.rows[p].empty());
}

TEST_F(Store, UpdateDuringAScanContinuesWithTheFollowingRow) {
    SDS* s = create();
    int32_t p = SDS_NewPartition(s, 0);
    int slot = SDS_OpenPartition(s, p);
    std::set<int32_t> ids;
    // Each row takes 102 bytes, so about 19 share a block. Grown to 900 bytes it takes 903, of
    // which two fit, so the updates below must keep splitting blocks under the running scan.
    for (int i = 0; i < 40; ++i) ids.insert(SDS_InsertRow(s, slot, U(Bytes(100, 'r')), 100));
    ASSERT_EQ(SDS_RewindPartition(s, slot), 0);
    std::set<int32_t> seen;
    for (int32_t rid; (rid = SDS_NextRow(s, slot)) != 0;) {
        EXPECT_TRUE(seen.insert(rid).second) << "row returned twice";
        ASSERT_EQ(SDS_UpdateRow(s, slot, rid, U(Bytes(900, 'u')), 900), 0);   // splits as it goes
    }
    // Together with the insert check in the loop this shows that each row was returned exactly
    // once, even though rows were moved while the scan stood on them.
    EXPECT_EQ(seen, ids);
    SDS_Close(s);
}

TEST_F(Store, ErasedPartitionsBlocksGoToTheFreeListAndAreTakenAgain) {
    SDS* s = create();
    int32_t a = SDS_NewPartition(s, 0);
    int32_t b = SDS_NewPartition(s, 0);
    int sa = SDS_OpenPartition(s, a);
    for (int i = 0; i < 300; ++i) SDS_InsertRow(s, sa, U(Bytes(500, 'e')), 500);
    SDS_ClosePartition(s, sa);
    SDS_Commit(s);
    Decoder before = decode({});
    // Counts the blocks the decoder gave to the partition, so that the free list can be held
    // against the exact number after the erase.
    int a_blocks = int(std::count_if(before.owner.begin(), before.owner.end(), [&](auto& e) { return e.second == a; }));
    ASSERT_EQ(SDS_ErasePartition(s, a), 0);
    EXPECT_EQ(SDS_ErasePartition(s, a), -1);
    EXPECT_EQ(SDS_OpenPartition(s, a), -1);
    // No commit is called between the erase and this decode, so the erase itself has to bring the
    // file up to date.
    Decoder after = decode({});
    EXPECT_TRUE(after.faults.empty()) << after.Faults();
    EXPECT_EQ(int(after.free_list.size()), a_blocks);
    EXPECT_EQ(after.desc.count(a), 0u);
    int sb = SDS_OpenPartition(s, b);
    // At most four rows of 503 bytes fit in a block, so 300 rows need at least 75 blocks. Unless
    // the freed ones are used, the file must grow, which the block count at the end would show.
    for (int i = 0; i < 300; ++i) SDS_InsertRow(s, sb, U(Bytes(500, 'f')), 500);
    SDS_Commit(s);
    SDS_Close(s);
    Decoder last = decode({});
    EXPECT_TRUE(last.faults.empty()) << last.Faults();
    EXPECT_EQ(last.blocks(), before.blocks()) << "the freed blocks were used again";
}

TEST_F(Store, CursorsRunOutAfter32) {
    SDS* s = create();
    int32_t p = SDS_NewPartition(s, 0);
    // Opening one partition repeatedly gives independent cursors, numbered from the lowest free
    // one up. After cursor 7 is closed it is the one free number, so the next open has to return
    // it.
    for (int i = 0; i < kSdsCursors; ++i) EXPECT_EQ(SDS_OpenPartition(s, p), i);
    EXPECT_EQ(SDS_OpenPartition(s, p), -1);
    SDS_ClosePartition(s, 7);
    EXPECT_EQ(SDS_OpenPartition(s, p), 7);
    EXPECT_EQ(SDS_OpenPartition(s, 99), -1) << "no descriptor";
    SDS_Close(s);
}

TEST_F(Store, FileIsFullAt65535Blocks) {
    SDS* s = create();
    int32_t p = SDS_NewPartition(s, 0);
    int slot = SDS_OpenPartition(s, p);
    SDS_Commit(s);
    // Extends the file without writing the blocks, so the limit is reached at once instead of by
    // filling it with rows. Block links are 16-bit, which is why a store can't go on growing.
    ASSERT_EQ(ftruncate(s->fd, off_t(kSdsMaxBlocks) * kSdsBlockSize), 0);
    // Fill the partition's one block, then ask for another.
    ASSERT_GT(SDS_InsertRow(s, slot, U(Bytes(2033, 'x')), 2033), 0);
    // The first row took 2033 + 3 = 2036 bytes, the whole block, so this one needs a new block and
    // none can be had. That is raised as an error, unlike a row that is too long, which gives -1.
    EXPECT_THROW(SDS_InsertRow(s, slot, U(Bytes(2033, 'y')), 2033), ErrorTrap);
    EXPECT_NE(t.NextError().find("99999"), std::string::npos);
    // Drops the pending changes before the close, which would otherwise write them.
    SDS_Rollback(s);
    SDS_Close(s);
}

// ---- keys ---------------------------------------------------------------------------------------

class Keys : public Store, public ::testing::WithParamInterface<const char*> {};

TEST_P(Keys, UniqueDuplicateIsRefusedAndLeavesThePartitionUnchanged) {
    SDS* s = create(GetParam());
    int32_t p = SDS_NewPartition(s, 0);
    int slot = SDS_OpenPartition(s, p);
    // The last argument asks for uniqueness. The insert returns 0 when the key was stored, 1 when
    // it exists already and -1 when it can't be stored at all.
    EXPECT_EQ(SDS_InsertKey(s, slot, U(Bytes("KPRTABLES")), 9, 4, 1), 0);
    EXPECT_EQ(SDS_InsertKey(s, slot, U(Bytes("KPRCOLUMNS")), 10, 5, 1), 0);
    SDS_Commit(s);
    std::string before = ReadFile(path());
    EXPECT_EQ(SDS_InsertKey(s, slot, U(Bytes("KPRTABLES")), 9, 6, 1), 1);
    // Zero padding makes "KPRTABLES\0" the same key.
    EXPECT_EQ(SDS_InsertKey(s, slot, U(Bytes("KPRTABLES\0", 10)), 10, 7, 1), 1);
    // A refused insert must leave nothing to write: after this commit the file has to be the same
    // byte for byte, header included.
    SDS_Commit(s);
    EXPECT_EQ(ReadFile(path()), before);
    EXPECT_EQ(SDS_ReadIndex(s, slot, U(Bytes("KPRTABLES")), 9), 4);
    EXPECT_EQ(SDS_ReadIndex(s, slot, U(Bytes("KPRTABLE")), 8), 0);
    // An entry is the key plus 5 bytes and its length is kept in one byte: 251 + 5 = 256 does not
    // fit, 250 + 5 = 255 is the largest that does.
    EXPECT_EQ(SDS_InsertKey(s, slot, U(Bytes(251, 'k')), 251, 8, 0), -1) << "entry length would not fit a byte";
    EXPECT_EQ(SDS_InsertKey(s, slot, U(Bytes(250, 'k')), 250, 8, 0), 0);
    SDS_Close(s);
}

TEST_P(Keys, DamagedKeyBlockRaisesCorruption) {
    SDS* s = create(GetParam());
    int32_t p = SDS_NewPartition(s, 0);
    int slot = SDS_OpenPartition(s, p);
    ASSERT_EQ(SDS_InsertKey(s, slot, U(Bytes("aaa")), 3, 9, 0), 0);
    SDS_Commit(s);
    SDS_Close(s);
    std::string f = ReadFile(path());
    // The store was closed first, so the reopened one reads the damaged bytes from disk and not a
    // good block left in its cache.
    f[2048 + 12] = 0;   // first entry of block 1: length 0
    ASSERT_TRUE(WriteFile(path(), f));
    s = SDS_Open(t.con, path().c_str());
    slot = SDS_OpenPartition(s, p);
    // The key sought lies after "aaa", so the search has to step over the broken entry. A length
    // of 0 would not move it forward.
    EXPECT_THROW(SDS_StartIndex(s, slot, U(Bytes("b")), 1, 0), ErrorTrap);
    EXPECT_NE(t.NextError().find("99999"), std::string::npos);
    SDS_Close(s);
}

// A rollback journal as a commit cut short leaves it: {"ORVXJNL1", u32 committed blocks,
// u32 records, u64 FNV-1a of the records}, then {u32 block, 2048 bytes} per record.
std::string journal_of(const std::string& file, const std::vector<int>& blocks, bool intact) {
    // Each record is the block number and the block's contents as they were before the commit, cut
    // from the committed file.
    std::string recs;
    for (int b : blocks) {
        uint8_t n[4];
        put_u32be(n, uint32_t(b));
        recs += std::string(reinterpret_cast<char*>(n), 4) + file.substr(size_t(b) * 2048, 2048);
    }
    uint64_t h = 1469598103934665603ull;
    // Taking the characters as unsigned keeps bytes from 0x80 up from being sign-extended into the
    // upper bits of the hash.
    for (unsigned char c : recs) h = (h ^ c) * 1099511628211ull;
    uint8_t head[24];
    std::memcpy(head, "ORVXJNL1", 8);
    // The number of committed blocks tells how long the file was, so that putting it back can also
    // cut off blocks appended since.
    put_u32be(head + 8, uint32_t(file.size() / 2048));
    put_u32be(head + 12, uint32_t(blocks.size()));
    // With intact false the checksum is off by one, as good as a journal whose records did not all
    // reach the disk. Such a journal must be dropped and not applied.
    put_u64be(head + 16, intact ? h : h + 1);
    return std::string(reinterpret_cast<char*>(head), 24) + recs;
}

TEST_F(Store, AJournalLeftBehindIsPutBackOrDroppedBeforeAnythingIsRead) {
    SDS* s = create();
    int32_t p = SDS_NewPartition(s, 0);
    int slot = SDS_OpenPartition(s, p);
    int32_t rid = SDS_InsertRow(s, slot, U(Bytes("committed")), 9);
    SDS_Commit(s);
    SDS_Close(s);
    const std::string committed = ReadFile(path());
    const std::string journal = path() + "-journal";
    std::string torn = committed;
    for (size_t i = 2048 + 12; i < 2048 + 40; ++i) torn[i] = 'x';   // block 1 half overwritten
    torn += std::string(2048, '\0');                               // and a block appended
    struct Case { const char* what; std::string file; bool intact; std::string after; };
    const Case cases[] = {
        {"a commit cut short among its blocks", torn, true, committed},
        {"a journal cut short before any block was written", committed, false, committed},
    };
    // In the first case the journal has to repair the file: block 1 is restored and the appended
    // block goes. In the second the file is already right and the journal's checksum is wrong, so
    // it must simply go. Either way the committed row reads back and no journal is left.
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFile(path(), c.file));
        ASSERT_TRUE(WriteFile(journal, journal_of(committed, {1}, c.intact)));
        s = SDS_Open(t.con, path().c_str());
        ASSERT_NE(s, nullptr) << c.what;
        uint8_t row[32];
        slot = SDS_OpenPartition(s, p);
        EXPECT_EQ(SDS_GetRow(s, slot, rid, row, sizeof row), 9) << c.what;
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(row), 9), "committed") << c.what;
        SDS_Close(s);
        EXPECT_EQ(ReadFile(path()) == c.after, true) << c.what;
        EXPECT_NE(access(journal.c_str(), F_OK), 0) << c.what << ": the journal stayed";
    }
    // A store already open finds the journal at its next transaction: the killed writer had
    // raised the change counter before it began.
    ASSERT_TRUE(WriteFile(path(), committed));
    s = SDS_Open(t.con, path().c_str());
    ASSERT_NE(s, nullptr);
    // Set directly, so the read transactions below work with the locks and the change counter
    // whatever the settings say.
    s->locking = 1;
    uint16_t seen = SDS_BeginReadTrans(s, 0);
    SDS_EndReadTrans(s);
    std::string raised = torn;
    // Offsets 16 and 17 hold the counter, high byte first. It must differ from the one the open
    // store has seen, since that difference is what makes the next transaction look at the file
    // again.
    raised[16] = char((seen + 1) >> 8);
    raised[17] = char((seen + 1) & 0xFF);
    ASSERT_TRUE(WriteFile(path(), raised));
    ASSERT_TRUE(WriteFile(journal, journal_of(committed, {1}, true)));
    // Passes the counter from the earlier read. The file now shows one more, so this transaction
    // must put the journal back before it gives out any block.
    seen = SDS_BeginReadTrans(s, seen);
    slot = SDS_OpenPartition(s, p);
    uint8_t row[32];
    EXPECT_EQ(SDS_GetRow(s, slot, rid, row, sizeof row), 9);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(row), 9), "committed");
    SDS_ClosePartition(s, slot);
    SDS_EndReadTrans(s);
    EXPECT_NE(access(journal.c_str(), F_OK), 0) << "the journal stayed";
    SDS_Close(s);
    // Read-only, the file cannot be put back: it is not opened at all.
    ASSERT_TRUE(WriteFile(path(), torn));
    ASSERT_TRUE(WriteFile(journal, journal_of(committed, {1}, true)));
    // For root the mode bits do not bar writing, so the file could be put back after all and the
    // refusal would not happen.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(path().c_str(), 0400), 0);
        EXPECT_EQ(SDS_Open(t.con, path().c_str()), nullptr);
        ASSERT_EQ(chmod(path().c_str(), 0600), 0);
    }
    // A commit leaves no journal, and a new file removes one of an earlier file of its name.
    s = create();
    EXPECT_NE(access(journal.c_str(), F_OK), 0);
    SDS_NewPartition(s, 0);
    SDS_Commit(s);
    EXPECT_NE(access(journal.c_str(), F_OK), 0);
    SDS_Close(s);
}

// Damaged files: each made from a sound one by a few changed bytes. The operation named must
// end with the corruption error (SQLSTATE 99999) after a walk bounded by the file's size, never
// loop or read past the data; each runs in a child that a timer ends if it does not return.
TEST_F(Store, DamagedFilesGiveTheCorruptionErrorInBoundedTime) {
    // Partitions 2..7 head blocks 1..6; partition 7 holds three rows, partition 8 (block 7) keys.
    SDS* s = create();
    for (int i = 0; i < 6; ++i) ASSERT_EQ(SDS_NewPartition(s, 0), 2 + i);
    int slot = SDS_OpenPartition(s, 7);
    for (int i = 0; i < 3; ++i) ASSERT_GT(SDS_InsertRow(s, slot, U(Bytes(30, char('a' + i))), 30), 0);
    SDS_ClosePartition(s, slot);
    ASSERT_EQ(SDS_NewPartition(s, 0), 8);
    slot = SDS_OpenPartition(s, 8);
    ASSERT_EQ(SDS_InsertKey(s, slot, U(Bytes("k")), 1, 9, 0), 0);
    SDS_ClosePartition(s, slot);
    SDS_Commit(s);
    SDS_Close(s);
    const std::string sound = ReadFile(path());
    // Block 0 for the directory and blocks 1 to 7 for the seven partitions. The damage below is
    // written at fixed block offsets and relies on this.
    ASSERT_EQ(sound.size(), 8u * 2048);

    auto set16 = [](std::string& f, size_t at, int v) { f[at] = char(v >> 8); f[at + 1] = char(v & 0xFF); };
    // Partition 2's descriptor row in block 0: slot 2, length 6, then first, last, reserve.
    auto desc_of = [](const std::string& f, int part) {
        const std::string row{char(part), 6, 0, char(part - 1), 0, char(part - 1)};
        return f.find(row, 12) + 2;
    };
    enum Op { kScan7, kInsert2, kSeekKey };
    // One damaged file: make changes a copy of the sound bytes, and op names the call whose walk
    // leads through the changed place.
    struct Damage {
        const char* what;
        std::function<void(std::string&)> make;
        Op op;
    };
    // Within a block, offset 2 is the logical link, 6 the ring link and 10 the used count.
    // Partition 7 sits in block 6 and the keys in block 7, so their offsets start from those
    // multiples of 2048.
    const Damage damages[] = {
        {"cut to 2148 bytes: partition 7's head lies past the end", [](std::string& f) { f.resize(2148); }, kScan7},
        {"a data block's ring leads to block 0", [&](std::string& f) { set16(f, 6 * 2048 + 6, 0); }, kScan7},
        {"a data block's ring leads past the end", [&](std::string& f) { set16(f, 6 * 2048 + 6, 300); }, kScan7},
        {"a logical ring leads back to a block not its head",
         [&](std::string& f) { set16(f, 6 * 2048 + 2, 5); set16(f, 5 * 2048 + 2, 5); }, kScan7},
        {"used bytes beyond the block", [&](std::string& f) { set16(f, 6 * 2048 + 10, 0xFFFF); }, kScan7},
        // Partition 2 first=1, last=2; block 1 linked to itself logically and to block 3
        // physically; block 3 linked to itself; all full: the walks nest.
        {"nested rings that never close",
         [&](std::string& f) {
             set16(f, desc_of(f, 2) + 2, 2);
             set16(f, 1 * 2048 + 2, 1);
             set16(f, 1 * 2048 + 6, 3);
             set16(f, 3 * 2048 + 6, 3);
             // A used count of 2036 makes the three blocks look full, so an insert can't stop at
             // one of them and must go on looking round the rings.
             for (int b : {1, 2, 3}) set16(f, size_t(b) * 2048 + 10, 2036);
         },
         kInsert2},
        {"a key chain leads past the end", [&](std::string& f) { set16(f, 7 * 2048 + 6, 4000); }, kSeekKey},
    };
    for (const Damage& d : damages) {
        std::string f = sound;
        d.make(f);
        ASSERT_TRUE(WriteFile(path(), f));
        ChildResult r = RunInChild([&] {
            SDS* st = SDS_Open(t.con, path().c_str());
            // The exit code tells the outcomes apart: 0 for the corruption error, 2 for a call
            // that returned as if nothing was wrong, 3 for a refused open and 4 for some other
            // error. A refused open counts as a failure because the named operation is to find the
            // damage.
            if (st == nullptr) _exit(3);
            try {
                if (d.op == kScan7) {
                    int c = SDS_OpenPartition(st, 7);
                    SDS_RewindPartition(st, c);
                    while (SDS_NextRow(st, c) != 0) {}
                } else if (d.op == kInsert2) {
                    int c = SDS_OpenPartition(st, 2);
                    SDS_InsertRow(st, c, U(Bytes(100, 'x')), 100);
                } else {
                    int c = SDS_OpenPartition(st, 8);
                    SDS_StartIndex(st, c, U(Bytes("z")), 1, 0);
                }
            } catch (const ErrorTrap&) {
                _exit(t.NextError().find("99999") != std::string::npos ? 0 : 4);
            }
            _exit(2);   // went through as if sound
        }, 20);
        EXPECT_TRUE(r.ExitedWith(0)) << d.what << ": " << r.Describe();
    }
}

// The log line goes to the log file of a fresh process, whose log settings come from the INI of
// its working directory.
TEST_F(Store, DamagedKeyBlockIsLogged) {
    // The test runs twice: the first time it goes straight to the end and starts itself again in a
    // new process, and that process takes this branch. The return at its end keeps it from
    // starting yet another.
    if (InFreshChild()) {
        ASSERT_TRUE(WriteFile("orvexsd.ini", "[Configuration Settings]\nLogLevel=4\n"));
        SDS* s = create();
        int32_t p = SDS_NewPartition(s, 0);
        int slot = SDS_OpenPartition(s, p);
        ASSERT_EQ(SDS_InsertKey(s, slot, U(Bytes("aaa")), 3, 9, 0), 0);
        // The damage is done in the page cache: block 1 is changed in its buffer and marked dirty,
        // so the lookup meets it without the file being closed and rewritten.
        uint8_t* b = TFSB_GetBuffer(t.con, s->fd, 1);
        b[12] = 0;
        TFSB_MakeDirty(t.con, s->fd, 1);
        EXPECT_THROW(SDS_ReadIndex(s, slot, U(Bytes("b")), 1), ErrorTrap);
        EXPECT_NE(ReadFile("vuzedor.log").find("KPR is corrupt!  Recreate and rebuild required."), std::string::npos)
            << ReadFile("vuzedor.log");
        SDS_Close(s);
        return;
    }
    ChildResult r = RunFreshTest();
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST_P(Keys, DeletingDuringAKeyScanReturnsEveryRemainingEntryOnce) {
    SDS* s = create(GetParam());
    int32_t p = SDS_NewPartition(s, 0);
    int slot = SDS_OpenPartition(s, p);
    std::vector<std::pair<Bytes, int32_t>> all;
    for (int i = 0; i < 2000; ++i) {
        char k[32];
        // 7919 and 2000 have no common factor, so the products run through each number from 0 to
        // 1999 once, in scattered order: 0, 1919, 1838 and so on. The keys are thus distinct, as
        // the unique inserts need, but do not arrive sorted.
        std::snprintf(k, sizeof k, "key%05d", (i * 7919) % 2000);
        // Row ids start at 10, clear of 0, which the scan returns to say it has ended.
        all.push_back({k, i + 10});
        ASSERT_EQ(SDS_InsertKey(s, slot, U(Bytes(k)), int32_t(std::strlen(k)), i + 10, 1), 0);
    }
    ASSERT_EQ(SDS_StartIndex(s, slot, nullptr, 0, 0), 0);
    std::vector<Bytes> seen;
    uint8_t key[kSdsMaxKey];
    int32_t len = 0;
    int n = 0;
    for (int32_t rid; (rid = SDS_NextKey(s, slot, key, &len)) != 0; ++n) {
        seen.push_back(Bytes(reinterpret_cast<char*>(key), size_t(len)));
        // Deletes every second entry under the scan, 1000 of 2000. The entry read is recorded
        // before it is deleted, so the full sorted list is expected.
        if (n % 2 == 0) {
            ASSERT_EQ(SDS_DeleteKey(s, slot, key, len, rid), 0);
            SDS_BackTrack(s, slot);
        }
    }
    std::vector<Bytes> want;
    for (auto& e : all) want.push_back(e.first);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seen, want);
    SDS_Commit(s);
    SDS_Close(s);
    Decoder d = decode({p});
    EXPECT_TRUE(d.faults.empty()) << d.Faults();
    EXPECT_EQ(d.keyed[p].size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Formats, Keys, ::testing::Values(nullptr, "2"),
                         [](const auto& info) { return info.param ? std::string("Tree") : std::string("Chain"); });

TEST_F(Store, TreeRootSplitMovesTheDescriptorsFirstBlock) {
    SDS* s = create("2");
    int32_t p = SDS_NewPartition(s, 0);
    int slot = SDS_OpenPartition(s, p);
    std::vector<Bytes> keys;
    for (int i = 0; i < 3000; ++i) {
        char k[16];
        // 1237 shares no factor with 3000, so the 3000 numbers are distinct and come in scattered
        // order, which makes splits happen all over the tree and not just at its right edge.
        std::snprintf(k, sizeof k, "%06d", (i * 1237) % 3000);
        Bytes key = Bytes(k) + Bytes(200, 'p');   // ten entries a block: three levels soon
        keys.push_back(key);
        ASSERT_EQ(SDS_InsertKey(s, slot, U(key), int32_t(key.size()), i + 1, 1), 0);
    }
    SDS_Commit(s);
    Decoder d = decode({p});
    EXPECT_TRUE(d.faults.empty()) << d.Faults();
    // The partition began with its one block, block 1, as root. When a root splits, another block
    // takes its place, and the descriptor must follow or a reopened store would start from the
    // wrong node.
    EXPECT_NE(d.desc[p][0], 1) << "the root moved";
    EXPECT_GE(d.tree_height[p], 3);
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(d.keyed[p].size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(d.keyed[p][i].key, keys[i]);
    // The store's own scan agrees and ends before the end entry.
    ASSERT_EQ(SDS_StartIndex(s, slot, nullptr, 0, 0), 0);
    size_t n = 0;
    while (SDS_NextKey(s, slot, nullptr, nullptr) != 0) ++n;
    EXPECT_EQ(n, keys.size());
    SDS_Close(s);
}

// ---- random operations against a model ----------------------------------------------------------

struct ModelCase {
    // Null creates the chain format, "2" the tree format.
    const char* kprver;
    int buffers;     // page cache size: 16 makes the cache write back in the middle of operations
    int ops;
    int keymax;      // longest key
};

class Model : public ::testing::TestWithParam<ModelCase> {};

// Rows and keys of several partitions in one store against std containers.
TEST_P(Model, RandomRowAndKeyOperationsMatchTheModel) {
    const ModelCase mc = GetParam();
    DsTestConnection t(2048, mc.buffers, false);
    std::string file = t.dir.Path("model.kpr");
    SDS* s;
    {
        // The scope ends right after the creation, so the reopen at the end of the test has to
        // recognise the format from the file.
        KprVer v(mc.kprver);
        s = SDS_Create(t.con, file.c_str(), kSdsInitialCounter);
    }
    ASSERT_NE(s, nullptr);
    // A fixed seed repeats the same operations on each run, so the operation number printed by a
    // failed assertion leads back to the same spot.
    std::mt19937 rng(12345);
    // Gives 0 to n - 1, so n must not be 0. That is why the branches that pick an existing row or
    // key first ask whether there is one.
    auto rnd = [&](int n) { return int(rng() % uint32_t(n)); };
    const int32_t data[2] = {SDS_NewPartition(s, 5), SDS_NewPartition(s, 0)};
    const int32_t keyp[2] = {SDS_NewPartition(s, 0), SDS_NewPartition(s, 0)};
    int dslot[2], kslot[2];
    for (int i = 0; i < 2; ++i) { dslot[i] = SDS_OpenPartition(s, data[i]); kslot[i] = SDS_OpenPartition(s, keyp[i]); }
    std::map<int32_t, Bytes> rows[2];
    std::vector<KeyEntry> keys[2];   // in store order: among equal keys the newest first
    // Starts at 1 because a lookup or scan uses 0 to mean nothing found.
    uint32_t next_rid = 1;

    // Six in ten rows are short (0 to 59 bytes), three in ten medium (100 to 399), and one in ten
    // is long, up to 1000 + 933 = 1933 bytes. With its 3-byte header the longest takes 1936 bytes,
    // just what a block with a reserve of 100 can hold.
    auto row_bytes = [&]() {
        int kind = rnd(10);
        int n = kind < 6 ? rnd(60) : kind < 9 ? 100 + rnd(300) : 1000 + rnd(934);
        Bytes b(size_t(n), '\0');
        for (auto& c : b) c = char(rnd(256));
        return b;
    };
    // Few letters make duplicates and shared prefixes frequent. '\x01' sorts next to the zero
    // padding, and '\xFE' would sort first if bytes were compared as signed.
    const char alphabet[] = {'\x01', 'a', 'b', 'c', '\xFE'};
    auto key_bytes = [&]() {
        // Three keys in four are at most 5 bytes long, the empty key included; the rest go up to
        // the case's maximum, where 250 is the longest key the store accepts.
        int n = rnd(4) == 0 ? rnd(mc.keymax + 1) : rnd(6);
        Bytes b;
        for (int i = 0; i < n; ++i) b += alphabet[rnd(5)];
        return b;
    };
    // The first position whose key is not less under zero padding. Inserting there puts a new
    // entry before its equals, the order the store keeps, and a lookup is expected to find the
    // entry at the same place.
    auto first_ge = [](const std::vector<KeyEntry>& v, const Bytes& k) {
        return std::find_if(v.begin(), v.end(), [&](const KeyEntry& e) { return padcmp(e.key, k) >= 0; });
    };
    // A full scan compared with the model as a sequence, so the order among equal keys counts too.
    auto check_keys = [&](int i) {
        std::vector<KeyEntry> got;
        if (SDS_StartIndex(s, kslot[i], nullptr, 0, 0) != 0) return false;
        uint8_t kb[kSdsMaxKey];
        int32_t len;
        for (int32_t rid; (rid = SDS_NextKey(s, kslot[i], kb, &len)) != 0;)
            got.push_back({Bytes(reinterpret_cast<char*>(kb), size_t(len)), uint32_t(rid)});
        return got == keys[i];
    };
    // Fetches each row by id while the scan is under way, so this also shows that a read does not
    // disturb the cursor. An id met twice fails at once, as a map would hide it.
    auto check_rows = [&](int i) {
        std::map<int32_t, Bytes> got;
        if (SDS_RewindPartition(s, dslot[i]) != 0) return false;
        std::vector<uint8_t> buf(2048);
        for (int32_t rid; (rid = SDS_NextRow(s, dslot[i])) != 0;) {
            int32_t n = SDS_GetRow(s, dslot[i], rid, buf.data(), 2048);
            if (n < 0 || got.count(rid)) return false;
            got[rid] = Bytes(reinterpret_cast<char*>(buf.data()), size_t(n));
        }
        return got == rows[i];
    };

    // Of 100 operations about 25 insert a row, 10 update and 10 delete one, 30 insert a key, 8
    // delete one, 14 look one up and 3 compare a whole partition pair. An update or delete of rows
    // with none present falls through to the key insert.
    for (int op = 0; op < mc.ops; ++op) {
        int i = rnd(2);
        int what = rnd(100);
        if (what < 25) {
            Bytes b = row_bytes();
            int32_t rid = SDS_InsertRow(s, dslot[i], U(b), int32_t(b.size()));
            if (i == 0 && b.size() + 3 > size_t(kSdsArea - 100)) { ASSERT_EQ(rid, -1); continue; }
            ASSERT_GT(rid, 0) << op;
            ASSERT_EQ(rows[i].count(rid), 0u) << "row id given twice";
            rows[i][rid] = b;
        } else if (what < 35 && !rows[i].empty()) {
            auto it = std::next(rows[i].begin(), rnd(int(rows[i].size())));
            Bytes b = row_bytes();
            ASSERT_EQ(SDS_UpdateRow(s, dslot[i], it->first, U(b), int32_t(b.size())), 0) << op;
            it->second = b;
        } else if (what < 45 && !rows[i].empty()) {
            auto it = std::next(rows[i].begin(), rnd(int(rows[i].size())));
            ASSERT_EQ(SDS_DeleteRow(s, dslot[i], it->first), 0);
            rows[i].erase(it);
        } else if (what < 75) {
            Bytes k = key_bytes();
            int unique = rnd(3) == 0;
            auto at = first_ge(keys[i], k);
            bool dup = at != keys[i].end() && padcmp(at->key, k) == 0;
            int rc = SDS_InsertKey(s, kslot[i], U(k), int32_t(k.size()), int32_t(next_rid), unique);
            // A refused duplicate changes neither the model nor next_rid, so the following checks
            // also prove that the store kept nothing of it.
            if (unique && dup) { ASSERT_EQ(rc, 1) << op; continue; }
            ASSERT_EQ(rc, 0) << op;
            keys[i].insert(at, {k, next_rid++});
        } else if (what < 83 && !keys[i].empty()) {
            size_t at = size_t(rnd(int(keys[i].size())));
            // A copy, because the element is erased before the second delete uses it. Key and row
            // id together name the entry, so among duplicates exactly this one must go, and asking
            // again must give -1.
            KeyEntry e = keys[i][at];
            ASSERT_EQ(SDS_DeleteKey(s, kslot[i], U(e.key), int32_t(e.key.size()), int32_t(e.rid)), 0) << op;
            keys[i].erase(keys[i].begin() + long(at));
            ASSERT_EQ(SDS_DeleteKey(s, kslot[i], U(e.key), int32_t(e.key.size()), int32_t(e.rid)), -1);
        } else if (what < 97) {
            Bytes k = key_bytes();
            auto at = first_ge(keys[i], k);
            int32_t want = (at != keys[i].end() && padcmp(at->key, k) == 0) ? int32_t(at->rid) : 0;
            ASSERT_EQ(SDS_ReadIndex(s, kslot[i], U(k), int32_t(k.size())), want) << op;
            ASSERT_EQ(SDS_StartIndex(s, kslot[i], U(k), int32_t(k.size()), 0), 0);
            // Follows the scan for up to three entries from the starting point. At the end of the
            // model the store must return 0, and the break keeps the iterator from moving past the
            // end.
            for (int step = 0; step < 3; ++step, ++at) {
                int32_t rid = SDS_NextKey(s, kslot[i], nullptr, nullptr);
                ASSERT_EQ(rid, at == keys[i].end() ? 0 : int32_t(at->rid)) << op;
                if (at == keys[i].end()) break;
            }
        } else {
            ASSERT_TRUE(check_rows(i)) << op;
            ASSERT_TRUE(check_keys(i)) << op;
        }
        // Between commits the changes pile up, so with the small cache blocks have to be given up
        // and read back while still uncommitted.
        if (op % 500 == 0) {
            ASSERT_EQ(SDS_Commit(s), 0);
        }
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(check_rows(i));
        EXPECT_TRUE(check_keys(i));
    }
    // Drain the first partitions in random order: emptied blocks leave their rings.
    while (!rows[0].empty() || !keys[0].empty()) {
        if (!rows[0].empty()) {
            auto it = std::next(rows[0].begin(), rnd(int(rows[0].size())));
            ASSERT_EQ(SDS_DeleteRow(s, dslot[0], it->first), 0);
            rows[0].erase(it);
        }
        if (!keys[0].empty()) {
            size_t at = size_t(rnd(int(keys[0].size())));
            KeyEntry e = keys[0][at];
            ASSERT_EQ(SDS_DeleteKey(s, kslot[0], U(e.key), int32_t(e.key.size()), int32_t(e.rid)), 0);
            keys[0].erase(keys[0].begin() + long(at));
        }
        // A full comparison after each delete would take too long, so it runs when the number of
        // entries left is a multiple of 97, which includes 0.
        if ((rows[0].size() + keys[0].size()) % 97 == 0) {
            ASSERT_TRUE(check_rows(0));
            ASSERT_TRUE(check_keys(0));
        }
    }
    EXPECT_TRUE(check_rows(0));
    EXPECT_TRUE(check_keys(0));
    // No commit comes before the close, so the decoder below also checks that closing writes what
    // was still pending.
    SDS_Close(s);

    Decoder d;
    d.load(file, {keyp[0], keyp[1]});
    EXPECT_TRUE(d.faults.empty()) << d.Faults();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(d.rows[data[i]] == rows[i]) << "data partition " << i;
        EXPECT_TRUE(d.keyed[keyp[i]] == keys[i]) << "key partition " << i;
    }
    // Read back through a fresh open.
    s = SDS_Open(t.con, file.c_str());
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 2; ++i) { dslot[i] = SDS_OpenPartition(s, data[i]); kslot[i] = SDS_OpenPartition(s, keyp[i]); }
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(check_rows(i));
        EXPECT_TRUE(check_keys(i));
    }
    SDS_Close(s);
}

INSTANTIATE_TEST_SUITE_P(Formats, Model,
                         ::testing::Values(ModelCase{nullptr, 64, 6000, 20}, ModelCase{"2", 64, 12000, 20},
                                           ModelCase{"2", 16, 12000, 250}, ModelCase{nullptr, 16, 3000, 250}),
                         [](const auto& info) {
                             // Builds names such as TreeCache16Key250, made of letters and digits
                             // as the framework requires for test names.
                             return std::string(info.param.kprver ? "Tree" : "Chain") + "Cache" +
                                    std::to_string(info.param.buffers) + "Key" + std::to_string(info.param.keymax);
                         });

// ---- change counter and transactions in one process ---------------------------------------------

TEST_F(Store, WriteTransactionsRaiseTheCounterAndWrapTo1) {
    SDS* s = create();
    EXPECT_EQ(SDS_BeginWriteTrans(s, 110), 111);
    EXPECT_EQ(SDS_BeginWriteTrans(s, 111), 111) << "nested: no new raise";
    SDS_EndWriteTrans(s);
    SDS_EndWriteTrans(s);
    // The counter reached the file at once.
    EXPECT_EQ(u16(U(ReadFile(path())) + 16), 111);
    SDS_Close(s);
    std::string f = ReadFile(path());
    // Sets the counter to 65535, the largest 16-bit value, so that the next write has to wrap. It
    // goes to 1 and not to 0, the value these tests pass when they have seen no counter yet.
    f[16] = char(0xFF);
    f[17] = char(0xFF);
    ASSERT_TRUE(WriteFile(path(), f));
    s = SDS_Open(t.con, path().c_str());
    EXPECT_EQ(SDS_BeginReadTrans(s, 0), 65535);
    SDS_EndReadTrans(s);
    EXPECT_EQ(SDS_BeginWriteTrans(s, 65535), 1);
    SDS_EndWriteTrans(s);
    SDS_Close(s);
    // Without locking (a key-tree file opened again) the transactions hand back what they were
    // given and leave the counter alone.
    SDS_Close(create("2"));
    s = SDS_Open(t.con, path().c_str());
    ASSERT_EQ(s->locking, 0);
    EXPECT_EQ(SDS_BeginWriteTrans(s, 42), 42);
    SDS_EndWriteTrans(s);
    EXPECT_EQ(u16(U(ReadFile(path())) + 16), 110);
    SDS_Close(s);
}

// A copy taken inside a write transaction is the file as the last commit left it (the counter
// the transaction raised put back), and taking it leaves the writer's record lock in place: a
// descriptor of the copy's own, closed, would have dropped it.
TEST_F(Store, ACopyInsideAWriteTransactionIsTheLastCommitAndKeepsTheLock) {
    SDS* s = create();
    ASSERT_EQ(s->locking, 1);
    // Taken before the transaction, so the counter in it is still 110. The copy must match it even
    // though the file itself shows the raised counter by then.
    const std::string committed = ReadFile(path());
    SDS_BeginWriteTrans(s, 0);   // raises the counter in the file at once
    const std::string copy = path("dict.copy");
    const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    EXPECT_EQ(SDS_CopyFile(s, out), 0);
    close(out);
    EXPECT_TRUE(ReadFile(copy) == committed);
    // Another process cannot take the writer's range while the transaction runs.
    ChildResult r = RunInChild([&] {
        // This has to be another process, because a process's own record locks do not conflict
        // with each other. With start and length 0 the request covers the whole file, and F_SETLK
        // answers at once instead of waiting. POSIX allows either EAGAIN or EACCES for a lock held
        // elsewhere.
        const int fd = open(path().c_str(), O_RDWR | O_CLOEXEC);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) != 0 && (errno == EAGAIN || errno == EACCES) ? 0 : 1);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    SDS_EndWriteTrans(s);
    SDS_Close(s);
}

TEST_F(Store, CommitInsideAWriteTransactionWaitsForItsEnd) {
    SDS* s = create();
    int32_t p = SDS_NewPartition(s, 0);
    SDS_Commit(s);
    uint16_t c = SDS_BeginWriteTrans(s, 110);
    int slot = SDS_OpenPartition(s, p);
    SDS_InsertRow(s, slot, U(Bytes("pending")), 7);
    // Called inside the transaction, the commit must not touch the file. The decoder reads the
    // disk and still finds no row; the row appears once the outermost transaction has ended.
    SDS_Commit(s);
    EXPECT_TRUE(decode({}).rows[p].empty());
    SDS_EndWriteTrans(s);
    EXPECT_EQ(decode({}).rows[p].size(), 1u);
    // Rollback outside a transaction forgets what was not committed.
    SDS_InsertRow(s, slot, U(Bytes("forgotten")), 9);
    SDS_Rollback(s);
    SDS_RewindPartition(s, slot);
    int n = 0;
    while (SDS_NextRow(s, slot) != 0) ++n;
    EXPECT_EQ(n, 1);
    (void)c;
    SDS_Close(s);
}

// A change many times the page cache: the changed blocks the cache gives up before the commit
// stay out of the file, so a rollback leaves the file exactly as committed (and the store reads
// the committed rows again), while a commit of the same change still writes all of it.
TEST(StoreSmallCache, RollbackOfAChangeLargerThanTheCacheLeavesTheCommittedFile) {
    struct Case { const char* name; bool in_transaction; };
    const Case kCases[] = {{"outside a transaction", false}, {"inside a write transaction", true}};
    // 1500 rows of 102 bytes, 18 to a block with the reserve, need 84 blocks before the keys are
    // counted, against a cache of 16 buffers.
    const int kCommitted = 20, kAdded = 1500;
    for (const Case& c : kCases) {
        DsTestConnection t(2048, 16, false);
        std::string file = t.dir.Path("small.kpr");
        SDS* s = SDS_Create(t.con, file.c_str(), kSdsInitialCounter);
        ASSERT_NE(s, nullptr);
        int32_t p = SDS_NewPartition(s, 5), k = SDS_NewPartition(s, 0);
        int rows = SDS_OpenPartition(s, p), keys = SDS_OpenPartition(s, k);
        std::vector<int32_t> committed_ids;
        // Gives 7 characters, such as "k000003", hence the length 7 in the key calls below. Zero
        // filling keeps the byte order equal to the numeric order.
        auto key_of = [](int i) { char b[16]; std::snprintf(b, sizeof b, "k%06d", i); return Bytes(b); };
        for (int i = 0; i < kCommitted; ++i) {
            Bytes r = "committed " + std::to_string(i);
            int32_t rid = SDS_InsertRow(s, rows, U(r), int32_t(r.size()));
            committed_ids.push_back(rid);
            ASSERT_EQ(SDS_InsertKey(s, keys, U(key_of(i)), 7, rid, 1), 0);
        }
        ASSERT_EQ(SDS_Commit(s), 0);
        uint16_t seen = c.in_transaction ? SDS_BeginWriteTrans(s, 110) : 0;
        const std::string committed = ReadFile(file);   // a write transaction's counter is already in it
        // Run twice with the same keys, first to be rolled back and then to be committed. The
        // inserts ask for uniqueness, so the second run succeeds just when the rollback really
        // removed the first.
        auto big_change = [&] {
            for (int i = 0; i < kAdded; ++i) {
                Bytes r(100, char('a' + i % 26));
                int32_t rid = SDS_InsertRow(s, rows, U(r), 100);
                ASSERT_GT(rid, 0);
                ASSERT_EQ(SDS_InsertKey(s, keys, U(key_of(kCommitted + i)), 7, rid, 1), 0);
            }
            // Committed rows change too: longer ones, and some deleted with their keys.
            for (int i = 0; i < kCommitted; ++i) {
                if (i % 4 == 0) {
                    ASSERT_EQ(SDS_DeleteKey(s, keys, U(key_of(i)), 7, committed_ids[size_t(i)]), 0);
                    ASSERT_EQ(SDS_DeleteSourceRow(s, committed_ids[size_t(i)]), 0);
                } else {
                    Bytes r(300, 'u');
                    ASSERT_EQ(SDS_UpdateSourceRow(s, committed_ids[size_t(i)], U(r), 300), 0);
                }
            }
        };
        // Resets the count so that the writes seen below come from the big change and not from
        // setting up the store.
        TFSB_ResetStats(t.con);
        big_change();
        ASSERT_GT(TFSB_Stats(t.con).writes, 0u) << c.name << ": the cache had to give changed blocks up";
        // The file may have become longer by now, so its committed part is compared. After the
        // rollback the whole file must match, length included.
        EXPECT_TRUE(ReadFile(file).substr(0, committed.size()) == committed) << c.name << ": nothing before the commit";
        SDS_Rollback(s);
        if (c.in_transaction) SDS_EndWriteTrans(s);
        EXPECT_TRUE(ReadFile(file) == committed) << c.name;
        int n = 0;
        SDS_RewindPartition(s, rows);
        while (SDS_NextRow(s, rows) != 0) ++n;
        EXPECT_EQ(n, kCommitted) << c.name;
        uint8_t buf[64];
        // Row 0 was deleted in the change and must be back: "committed 0" has 11 characters.
        EXPECT_EQ(SDS_GetSourceRow(s, committed_ids[0], buf, sizeof buf), 11) << c.name;
        EXPECT_EQ(SDS_ReadIndex(s, keys, U(key_of(0)), 7), committed_ids[0]) << c.name;
        EXPECT_EQ(SDS_ReadIndex(s, keys, U(key_of(kCommitted)), 7), 0) << c.name;

        if (c.in_transaction) seen = SDS_BeginWriteTrans(s, seen);
        big_change();
        if (c.in_transaction) SDS_EndWriteTrans(s);
        else ASSERT_EQ(SDS_Commit(s), 0);
        SDS_ClosePartition(s, rows);
        SDS_ClosePartition(s, keys);
        SDS_Close(s);
        Decoder d;
        EXPECT_TRUE(d.load(file, {k})) << c.name << "\n" << d.Faults();
        // The change deletes the rows whose number divides by 4, that is (20 + 3) / 4 = 5 of them,
        // and leaves 15. The partition then holds 1500 + 15 rows and as many keys.
        const int kept = kCommitted - (kCommitted + 3) / 4;
        EXPECT_EQ(d.rows[p].size(), size_t(kAdded + kept)) << c.name;
        EXPECT_EQ(d.keyed[k].size(), size_t(kAdded + kept)) << c.name;
    }
}

// ---- bootstrap ----------------------------------------------------------------------------------

// A packed row of one column: index 0, length, value.
Bytes packed(const Bytes& v) {
    Bytes r(1, '\0');
    // Uses the same two length forms as the block rows: below 128 one byte, otherwise the high
    // part with the top bit set, then the low byte. 1800 becomes 0x87 0x08.
    if (v.size() < 128) r += char(v.size());
    else { r += char(0x80 | (v.size() >> 8)); r += char(v.size() & 0xFF); }
    return r + v;
}

TEST_F(Store, BootstrapJoinsPiecesIntoStatementsEndingInSemicolons) {
    SDS* s = create();
    int32_t p = SDS_NewPartition(s, 5);
    int slot = SDS_OpenPartition(s, p);
    // Pieces are joined as they stand until one ends in a semicolon, so the first two make one
    // statement. The last has no semicolon and therefore must not turn up among the definitions.
    const char* pieces[] = {"create table kprtables (", "name char(30));", "create index x on t (a);", "trailing"};
    for (const char* piece : pieces) SDS_InsertRow(s, slot, U(packed(piece)), int32_t(packed(piece).size()));
    SDS_GetKPRBootStrap(s, p);
    EXPECT_EQ(definitions(),
              (std::vector<std::string>{"create table kprtables (name char(30));", "create index x on t (a);"}));
    SDS_Close(s);
}

TEST_F(Store, BootstrapStatementOver5000CharactersIsRefused) {
    SDS* s = create();
    int32_t p = SDS_NewPartition(s, 5);
    int slot = SDS_OpenPartition(s, p);
    // 3 * 1800 = 5400 characters without a semicolon go past the limit of 5000, though each row by
    // itself fits its block.
    for (int i = 0; i < 3; ++i) {
        Bytes r = packed(Bytes(1800, 'x'));
        SDS_InsertRow(s, slot, U(r), int32_t(r.size()));
    }
    EXPECT_THROW(SDS_GetKPRBootStrap(s, p), ErrorTrap);
    EXPECT_TRUE(definitions().empty());
    EXPECT_NE(t.NextError().find("C1000"), std::string::npos);
    SDS_Close(s);
}

// ---- two processes ------------------------------------------------------------------------------

// A forked process with its own connection, talking to the test through two pipes.
struct Peer {
    pid_t pid = -1;
    int to_child[2], from_child[2];
    template <typename F>
    explicit Peer(F fn) {
        // Both pipes must exist before the fork so that the two processes share them.
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        pid = fork();
        if (pid == 0) {
            // Each side closes the ends it does not use. An end left open in the wrong process
            // would keep the other's read from ever seeing the end of the pipe.
            close(to_child[1]);
            close(from_child[0]);
            int rc = 0;
            // An exception must not leave the child's function, or the child would go on running
            // the parent's tests. It becomes exit code 99, and _exit skips the exit handlers and
            // destructors copied from the parent.
            try { rc = fn(*this); } catch (...) { rc = 99; }
            _exit(rc);
        }
        close(to_child[0]);
        close(from_child[1]);
    }
    // Child side.
    char wait_parent() { char c = 0; if (read(to_child[0], &c, 1) != 1) _exit(98); return c; }
    void tell_parent(char c) { if (write(from_child[1], &c, 1) != 1) _exit(97); }
    // Parent side.
    void tell(char c) { ASSERT_EQ(write(to_child[1], &c, 1), 1); }
    // Returns 0 when the child has ended without writing, so a test that expects a letter fails
    // instead of hanging.
    char hear() { char c = 0; return read(from_child[0], &c, 1) == 1 ? c : 0; }
    int finish() {
        int st = 0;
        // Closed before the wait: a child still waiting for a letter then reads the end of the
        // pipe and exits with 98, so the wait can't block on it. An end by signal is reported as
        // 128 plus the signal number.
        close(to_child[1]);
        waitpid(pid, &st, 0);
        close(from_child[0]);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

// Whether another process holds a lock over the byte range (queried from this process).
pid_t lock_holder(const std::string& file, off_t start, off_t len) {
    // F_GETLK asks whether a write lock on the range could be granted and, if not, fills in the
    // holder. A length of 0 reaches to the end of the file and beyond. The result is the holder's
    // process id, or 0 when the range is free.
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    pid_t who = 0;
    if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) who = fl.l_pid;
    close(fd);   // this process holds no locks on the file, so closing drops nothing
    return who;
}

class Shared : public ::testing::Test {
protected:
    void SetUp() override {
        // The connection is local, so store and connection are gone before a test forks, and each
        // process opens the file anew.
        DsTestConnection t(2048, 64, false);
        file = std::string(dir.path()) + "/shared.kpr";
        SDS* s = SDS_Create(t.con, file.c_str(), kSdsInitialCounter);
        ASSERT_NE(s, nullptr);
        part = SDS_NewPartition(s, 5);
        ASSERT_EQ(part, 2);
        SDS_Commit(s);
        SDS_Close(s);
    }
    ScratchDir dir{false};
    std::string file;
    int32_t part = 0;
};

// Counts the rows in a read transaction.
int count_rows(SDS* s, uint16_t& seen, int32_t part) {
    // The counter goes in as last seen and comes back as found, which lets the next transaction
    // tell whether another process has changed the file meanwhile. The cursor is opened and closed
    // inside the transaction, while the reader lock holds.
    seen = SDS_BeginReadTrans(s, seen);
    int slot = SDS_OpenPartition(s, part);
    SDS_RewindPartition(s, slot);
    int n = 0;
    while (SDS_NextRow(s, slot) != 0) ++n;
    SDS_ClosePartition(s, slot);
    SDS_EndReadTrans(s);
    return n;
}

TEST_F(Shared, ReadersSeeOnlyCommittedTransactionsWholly) {
    const int kRows = 400, kRounds = 5;
    Peer writer([&](Peer& me) {
        DsTestConnection t(2048, 64, false);
        SDS* s = SDS_Open(t.con, file.c_str());
        if (s == nullptr) return 1;
        uint16_t seen = 0;
        me.tell_parent('r');
        for (int round = 0; round < kRounds; ++round) {
            seen = SDS_BeginWriteTrans(s, seen);
            int slot = SDS_OpenPartition(s, part);
            for (int i = 0; i < kRows; ++i) {
                SDS_InsertRow(s, slot, U(Bytes(40, char('a' + round))), 40);
                // The short sleeps stretch the transaction, so that some of the parent's reads try
                // to start in the middle of it.
                if (i % 100 == 0) usleep(2000);
            }
            SDS_ClosePartition(s, slot);
            SDS_EndWriteTrans(s);
            usleep(3000);
        }
        SDS_Close(s);
        return 0;
    });
    ASSERT_EQ(writer.hear(), 'r');
    DsTestConnection t(2048, 64, false);
    SDS* s = SDS_Open(t.con, file.c_str());
    ASSERT_NE(s, nullptr);
    uint16_t seen = 0;
    std::set<int> counts;
    for (int i = 0; i < 200; ++i) {
        int n = count_rows(s, seen, part);
        // Every transaction adds 400 rows, so a count that is not a multiple of 400 would mean
        // that a reader saw part of one.
        EXPECT_EQ(n % kRows, 0) << "a reader saw part of a transaction: " << n;
        counts.insert(n);
        if (n == kRows * kRounds) break;
        usleep(1000);
    }
    EXPECT_EQ(writer.finish(), 0);
    // The loop above may end before the writer is done. After the writer has exited, all 5 * 400
    // rows must be there.
    EXPECT_EQ(count_rows(s, seen, part), kRows * kRounds);
    EXPECT_EQ(seen, 110 + kRounds) << "each outermost write raised the counter once";
    SDS_Close(s);
}

// Under a hold the reader lock outlives the read transaction as a lease, which another process
// sees; the store's own write, the idle release and the hold's end each give it up.
TEST_F(Shared, AHeldReaderLockIsGivenUpByAWriteTheIdleReleaseAndTheHoldsEnd) {
    Peer reader([&](Peer& me) {
        DsTestConnection t(2048, 64, false);
        SDS* s = SDS_Open(t.con, file.c_str());
        if (s == nullptr) return 1;
        uint16_t seen = 0;
        auto read = [&] {
            seen = SDS_BeginReadTrans(s, seen);
            SDS_EndReadTrans(s);
        };
        // From here a finished read may keep its lock. After each step the child reports a letter
        // and then waits, so the parent looks at the locks while nothing in the child moves.
        SDS_HoldReaderLock(s, 1);
        read();
        me.tell_parent('l');
        me.wait_parent();
        seen = SDS_BeginWriteTrans(s, seen);
        SDS_EndWriteTrans(s);
        me.tell_parent('w');
        me.wait_parent();
        read();
        SDS_ReleaseReadLeases();
        me.tell_parent('i');
        me.wait_parent();
        read();
        SDS_HoldReaderLock(s, 0);
        me.tell_parent('h');
        me.wait_parent();
        read();
        me.tell_parent('n');
        me.wait_parent();
        SDS_Close(s);
        return 0;
    });
    const struct {
        char step;
        bool held;
        const char* what;
    } steps[] = {
        {'l', true, "kept after the read under a hold"},
        {'w', false, "given up by the store's own write"},
        {'i', false, "given up by the idle release"},
        {'h', false, "given up by the hold's end"},
        {'n', false, "not kept without a hold"},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(reader.hear(), step.step) << step.what;
        // Asks about the whole file, as a writer's range would cover it. The answer must be this
        // child or nobody.
        EXPECT_EQ(lock_holder(file, 0, 0), step.held ? reader.pid : 0) << step.what;
        reader.tell('x');
    }
    EXPECT_EQ(reader.finish(), 0);
}

// A reader taking one transaction after another under a hold (as a fetch loop does) still sees
// each of another process's commits whole, and does not keep that writer out: the writer ends
// while the reader goes on, and the reader then sees every row.
TEST_F(Shared, ReadersUnderAHoldSeeWholeCommitsAndLetTheWriterOn) {
    const int kRows = 300, kRounds = 4;
    Peer writer([&](Peer& me) {
        DsTestConnection t(2048, 64, false);
        SDS* s = SDS_Open(t.con, file.c_str());
        if (s == nullptr) return 1;
        uint16_t seen = 0;
        me.tell_parent('r');
        for (int round = 0; round < kRounds; ++round) {
            seen = SDS_BeginWriteTrans(s, seen);
            int slot = SDS_OpenPartition(s, part);
            for (int i = 0; i < kRows; ++i) {
                SDS_InsertRow(s, slot, U(Bytes(40, char('a' + round))), 40);
                if (i % 100 == 0) usleep(1000);
            }
            SDS_ClosePartition(s, slot);
            SDS_EndWriteTrans(s);
            usleep(2000);
        }
        SDS_Close(s);
        me.tell_parent('d');
        return 0;
    });
    ASSERT_EQ(writer.hear(), 'r');
    DsTestConnection t(2048, 64, false);
    SDS* s = SDS_Open(t.con, file.c_str());
    ASSERT_NE(s, nullptr);
    SDS_HoldReaderLock(s, 1);
    uint16_t seen = 0;
    int n = 0;
    // Reads without a pause: only the lease's end lets the writer in.
    for (int i = 0; i < 2000000 && n < kRows * kRounds; ++i) {
        n = count_rows(s, seen, part);
        ASSERT_EQ(n % kRows, 0) << "a reader saw part of a transaction: " << n;
    }
    EXPECT_EQ(n, kRows * kRounds) << "the writer was kept out";
    SDS_HoldReaderLock(s, 0);
    EXPECT_EQ(writer.hear(), 'd');
    EXPECT_EQ(writer.finish(), 0);
    SDS_Close(s);
}

TEST_F(Shared, WriterWaitsForReadersAndReadersForTheWriter) {
    Peer reader([&](Peer& me) {
        DsTestConnection t(2048, 64, false);
        SDS* s = SDS_Open(t.con, file.c_str());
        if (s == nullptr) return 1;
        SDS_BeginReadTrans(s, 0);
        me.tell_parent('r');
        me.wait_parent();
        SDS_EndReadTrans(s);
        me.tell_parent('e');
        me.wait_parent();
        SDS_Close(s);
        return 0;
    });
    ASSERT_EQ(reader.hear(), 'r');
    EXPECT_EQ(lock_holder(file, reader.pid, 1), reader.pid) << "the reader's byte at its process id";
    EXPECT_EQ(lock_holder(file, 0, 0), reader.pid) << "so a writer's range would wait";
    reader.tell('x');
    ASSERT_EQ(reader.hear(), 'e');
    // With the read ended the whole range is free, so a waiting writer could go on.
    EXPECT_EQ(lock_holder(file, 0, 0), 0);
    reader.tell('x');
    EXPECT_EQ(reader.finish(), 0);
}

TEST_F(Shared, EndingAWriteKeepsTheReaderByteWhileAReadIsOpen) {
    Peer both([&](Peer& me) {
        DsTestConnection t(2048, 64, false);
        SDS* s = SDS_Open(t.con, file.c_str());
        if (s == nullptr) return 1;
        uint16_t seen = SDS_BeginReadTrans(s, 0);
        seen = SDS_BeginWriteTrans(s, seen);   // the process does not block itself
        me.tell_parent('w');
        me.wait_parent();
        SDS_EndWriteTrans(s);
        me.tell_parent('r');
        me.wait_parent();
        SDS_EndReadTrans(s);
        me.tell_parent('e');
        me.wait_parent();
        SDS_Close(s);
        return 0;
    });
    ASSERT_EQ(both.hear(), 'w');
    // While the write is open its range starts at byte 0. After the write ends byte 0 must be
    // free, but the byte at the process id must be held for the read that is still open.
    EXPECT_EQ(lock_holder(file, 0, 1), both.pid) << "writer range from offset 0";
    both.tell('x');
    ASSERT_EQ(both.hear(), 'r');
    EXPECT_EQ(lock_holder(file, both.pid, 1), both.pid) << "reader byte taken again";
    EXPECT_EQ(lock_holder(file, 0, 1), 0) << "writer range released";
    both.tell('x');
    ASSERT_EQ(both.hear(), 'e');
    EXPECT_EQ(lock_holder(file, both.pid, 1), 0);
    both.tell('x');
    EXPECT_EQ(both.finish(), 0);
}

TEST_F(Shared, ChangedCounterMakesAReaderDropItsStaleBlocks) {
    DsTestConnection t(2048, 64, false);
    SDS* s = SDS_Open(t.con, file.c_str());
    uint16_t seen = 0;
    EXPECT_EQ(count_rows(s, seen, part), 0);   // the partition's block is now cached here
    Peer writer([&](Peer&) {
        DsTestConnection w(2048, 64, false);
        SDS* ws = SDS_Open(w.con, file.c_str());
        uint16_t c = SDS_BeginWriteTrans(ws, 0);
        int slot = SDS_OpenPartition(ws, part);
        SDS_InsertRow(ws, slot, U(Bytes("new")), 3);
        SDS_EndWriteTrans(ws);
        SDS_Close(ws);
        return c == 111 ? 0 : 2;
    });
    EXPECT_EQ(writer.finish(), 0);
    // Passes on the counter 110 seen before the write. The file now has 111, so the block cached
    // while the partition was empty must be dropped; otherwise the count would stay 0.
    EXPECT_EQ(count_rows(s, seen, part), 1);
    EXPECT_EQ(seen, 111);
    SDS_Close(s);
}

// The record locks stay on whatever the client's directive string says: a client that could
// write KPRLOCK=N did not wait for another process's write transaction, and half the rows were lost.
TEST_F(Shared, AClientsKprlockLeavesTheLocksOnAndLosesNoRow) {
    const int kRows = 50;
    Peer writer([&](Peer& me) {
        DsTestConnection t(2048, 64, false);
        SDS* s = SDS_Open(t.con, file.c_str());
        if (s == nullptr) return 1;
        SDS_BeginWriteTrans(s, 0);
        int slot = SDS_OpenPartition(s, part);
        for (int i = 0; i < kRows; ++i) SDS_InsertRow(s, slot, U(Bytes(40, 'w')), 40);
        // Reported once the rows are inserted but not yet committed, so the parent's write begins
        // while this transaction is still open.
        me.tell_parent('w');
        usleep(400000);   // the transaction stays open meanwhile
        SDS_ClosePartition(s, slot);
        SDS_EndWriteTrans(s);
        SDS_Close(s);
        return 0;
    });
    ASSERT_EQ(writer.hear(), 'w');
    DsTestConnection t(2048, 64, false, "KPRLOCK=N");
    SDS* s = SDS_Open(t.con, file.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->locking, 1);
    // Has to wait until the other process ends its transaction. Both sides change the same
    // partition, so a write begun too early would work on old blocks and overwrite the other's
    // rows.
    uint16_t seen = SDS_BeginWriteTrans(s, 0);
    int slot = SDS_OpenPartition(s, part);
    for (int i = 0; i < kRows; ++i) SDS_InsertRow(s, slot, U(Bytes(40, 'c')), 40);
    SDS_ClosePartition(s, slot);
    SDS_EndWriteTrans(s);
    EXPECT_EQ(writer.finish(), 0);
    EXPECT_EQ(count_rows(s, seen, part), 2 * kRows);
    SDS_Close(s);
}

// A writer that ends in the middle of its transaction, after changing far more blocks than its
// cache holds, leaves nothing of the transaction in the file.
TEST_F(Shared, AWriterEndingMidTransactionLeavesNothingOfItInTheFile) {
    const std::string before = ReadFile(file);
    Peer writer([&](Peer& me) {
        DsTestConnection t(2048, 16, false);
        SDS* s = SDS_Open(t.con, file.c_str());
        if (s == nullptr) return 1;
        SDS_BeginWriteTrans(s, 0);
        int slot = SDS_OpenPartition(s, part);
        for (int i = 0; i < 1500; ++i) SDS_InsertRow(s, slot, U(Bytes(100, 'w')), 100);
        // Without a block given up by the cache the test would show nothing, because the changes
        // could simply have stayed in memory. Exit code 2 makes that visible.
        if (TFSB_Stats(t.con).writes == 0) return 2;   // the cache never had to give a block up
        me.tell_parent('w');
        _exit(0);   // dies without ending the transaction
    });
    ASSERT_EQ(writer.hear(), 'w');
    EXPECT_EQ(writer.finish(), 0);
    std::string after = ReadFile(file);
    ASSERT_GE(after.size(), before.size());
    after[16] = before[16];   // the raised change counter is the only change, as it is written at once
    after[17] = before[17];
    EXPECT_TRUE(after.substr(0, before.size()) == before) << "a block of the transaction reached the file";
    // The file may have grown, but the added part has to be entirely zero: room was made, and no
    // data of the transaction was put there.
    EXPECT_EQ(std::count(after.begin() + long(before.size()), after.end(), '\0'), long(after.size() - before.size()));
    DsTestConnection t(2048, 64, false);
    SDS* s = SDS_Open(t.con, file.c_str());
    uint16_t seen = 0;
    EXPECT_EQ(count_rows(s, seen, part), 0);
    SDS_Close(s);
}

// ---- writers killed at random moments ------------------------------------------------------------

// Rows of the kill test: transaction t inserts kPerTx rows "t=<t> i=<i> ..." with the keys
// "t=<t> i=<i>" in a key partition, and deletes the rows and keys of transaction t - 3, so a
// file that holds transaction T whole holds exactly the rows and keys of T - 2 .. T.
constexpr int kPerTx = 60;

// Gives -1 for a row that does not start with "t=" and a number. Such a row is counted under -1
// and makes the comparison with the expected map fail.
int tx_of(const uint8_t* row, int32_t n) {
    int t = 0;
    return n > 2 && std::sscanf(reinterpret_cast<const char*>(row), "t=%d", &t) == 1 ? t : -1;
}

// The key of a row: its text up to the second blank.
Bytes key_of(const uint8_t* row, int32_t n) {
    Bytes r(reinterpret_cast<const char*>(row), size_t(n > 0 ? n : 0));
    // For "t=5 i=12 kkk" the key is "t=5 i=12". A text with fewer than two blanks is taken whole,
    // as substr with npos runs to the end.
    size_t sp = r.find(' ');
    sp = sp == Bytes::npos ? sp : r.find(' ', sp + 1);
    return r.substr(0, sp);
}

// The rows of the partition by transaction; the highest transaction in last.
std::map<int, int> rows_by_tx(SDS* s, int slot, int& last) {
    std::map<int, int> by;
    // An empty partition leaves this at 0, so the first transaction gets the number 1.
    last = 0;
    uint8_t row[256];
    SDS_RewindPartition(s, slot);
    for (int32_t rid; (rid = SDS_NextRow(s, slot)) != 0;) {
        // Reads one byte less than the buffer holds, which leaves room for the zero byte that
        // sscanf needs to stop at.
        int32_t n = SDS_GetRow(s, slot, rid, row, sizeof row - 1);
        row[n > 0 ? n : 0] = 0;
        int t = tx_of(row, n);
        ++by[t];
        last = std::max(last, t);
    }
    return by;
}

// What the writer tells the test: {'r' ready | 'c' about to commit | 'd' committed, u32 tx}.
void tell(int fd, char what, int tx) {
    // A record has a fixed 5 bytes, so the test can read the pipe record by record and notices the
    // writer's death as a short read.
    uint8_t rec[5] = {uint8_t(what)};
    put_u32be(rec + 1, uint32_t(tx));
    if (write(fd, rec, 5) != 5) _exit(2);
}

[[noreturn]] void killed_writer(const std::string& file, int32_t part, int32_t keys, int report) {
    DsTestConnection t(2048, 16, false);   // a small cache: blocks are held before the commit
    SDS* s = SDS_Open(t.con, file.c_str());
    if (s == nullptr) _exit(1);
    tell(report, 'r', 0);
    uint16_t seen = 0;
    for (;;) {
        seen = SDS_BeginWriteTrans(s, seen);
        int slot = SDS_OpenPartition(s, part), kslot = SDS_OpenPartition(s, keys);
        int last = 0;
        // The next number comes from the file and not from memory, so a new writer carries on from
        // what its killed predecessor really committed.
        rows_by_tx(s, slot, last);
        int tx = last + 1;
        uint8_t row[256];
        SDS_RewindPartition(s, slot);
        for (int32_t rid; (rid = SDS_NextRow(s, slot)) != 0;) {
            int32_t n = SDS_GetRow(s, slot, rid, row, sizeof row - 1);
            row[n > 0 ? n : 0] = 0;
            // Transaction 5 removes what belongs to 2 or earlier, so 3 and 4 stay and 5 is added.
            // The key is built from the row before the row is deleted, as its text is the one
            // source for it.
            if (tx_of(row, n) <= tx - 3) {
                Bytes k = key_of(row, n);
                if (SDS_DeleteKey(s, kslot, U(k), int32_t(k.size()), rid) != 0) _exit(4);
                SDS_DeleteRow(s, slot, rid);
                SDS_BackTrack(s, slot);
            }
        }
        for (int i = 0; i < kPerTx; ++i) {
            char text[128];
            // The filler is 60 to 109 characters long, depending on i, so rows of different
            // lengths move about in the blocks.
            int n = std::snprintf(text, sizeof text, "t=%d i=%d %s", tx, i, std::string(60 + (i * 7) % 50, 'k').c_str());
            int32_t rid = SDS_InsertRow(s, slot, reinterpret_cast<const uint8_t*>(text), n);
            Bytes k = key_of(reinterpret_cast<const uint8_t*>(text), n);
            if (SDS_InsertKey(s, kslot, U(k), int32_t(k.size()), rid, 1) != 0) _exit(5);
        }
        SDS_ClosePartition(s, slot);
        SDS_ClosePartition(s, kslot);
        // The two reports enclose the commit. A writer killed between them may or may not have
        // committed, which is the doubt the test has to allow for.
        tell(report, 'c', tx);
        SDS_EndWriteTrans(s);
        tell(report, 'd', tx);
    }
}

TEST_F(Shared, WritersKilledAtRandomMomentsLeaveTheLastCommittedStateWhole) {
    const int kKills = 120;
    int32_t keys = 0;
    {
        DsTestConnection t(2048, 64, false);
        SDS* s = SDS_Open(t.con, file.c_str());
        ASSERT_NE(s, nullptr);
        keys = SDS_NewPartition(s, 0);
        SDS_Commit(s);
        SDS_Close(s);
    }
    std::mt19937 rng(20261227);
    int committed = 0;       // the last transaction a writer reported committed
    int inside_commit = 0;   // kills that left a journal: the writer was inside its commit
    for (int kill_no = 0; kill_no < kKills; ++kill_no) {
        int fds[2];
        // A new pipe for each writer, so that no report of an earlier one can be mistaken for its
        // own.
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            killed_writer(file, part, keys, fds[1]);
        }
        close(fds[1]);
        // Every other kill comes at any moment; the rest just after the writer starts a commit.
        uint8_t rec[5];
        const char wait_for = kill_no % 2 == 0 ? 'r' : 'c';
        for (;;) {
            // Fails instead of hanging when the writer ends by itself: this process has closed its
            // write end, so the read then meets the end of the pipe.
            ASSERT_EQ(read(fds[0], rec, 5), 5);
            if (rec[0] == 'd') committed = std::max(committed, int(get_u32be(rec + 1)));
            if (rec[0] == wait_for) break;
        }
        // After 'r' the kill comes within 30 ms and can hit any part of a transaction. After 'c'
        // it comes within 1.5 ms, to fall inside the commit as often as possible.
        const int most = wait_for == 'r' ? 30000 : 1500;
        usleep(useconds_t(std::uniform_int_distribution<int>(0, most)(rng)));
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFSIGNALED(st)) << "the writer ended by itself: " << st;
        // Reports written before the death are still in the pipe. Without reading them committed
        // could lag behind, and the comparison below would reject a correct file.
        while (read(fds[0], rec, 5) == 5)
            if (rec[0] == 'd') committed = std::max(committed, int(get_u32be(rec + 1)));
        close(fds[0]);
        // Looked at before the open, since opening the store puts the journal back and removes it.
        if (access((file + "-journal").c_str(), F_OK) == 0) ++inside_commit;

        SCOPED_TRACE("kill " + std::to_string(kill_no));
        DsTestConnection t(2048, 64, false);
        SDS* s = SDS_Open(t.con, file.c_str());
        ASSERT_NE(s, nullptr);
        uint16_t seen = SDS_BeginReadTrans(s, 0);
        int slot = SDS_OpenPartition(s, part), kslot = SDS_OpenPartition(s, keys);
        int last = 0;
        std::map<int, int> by = rows_by_tx(s, slot, last);
        // Every key leads to its own row, and there are as many keys as rows.
        std::map<int, int> keyed;
        SDS_StartIndex(s, kslot, nullptr, 0, 0);
        uint8_t key[kSdsMaxKey], row[256];
        int32_t klen = 0;
        for (int32_t rid; (rid = SDS_NextKey(s, kslot, key, &klen)) != 0;) {
            // Goes from the key to the row by the stored id and compares the key made from the
            // row's text, so an index that had fallen out of step with its rows can't pass.
            int32_t n = SDS_GetRow(s, slot, rid, row, sizeof row);
            ASSERT_GT(n, 0) << "a key without its row";
            ASSERT_EQ(key_of(row, n), Bytes(reinterpret_cast<const char*>(key), size_t(klen))) << "a key at another row";
            ++keyed[tx_of(row, n)];
        }
        SDS_ClosePartition(s, slot);
        SDS_ClosePartition(s, kslot);
        SDS_EndReadTrans(s);
        // The transaction under way when the writer died is there wholly or not at all.
        ASSERT_TRUE(last == committed || last == committed + 1) << last << " after " << committed;
        std::map<int, int> want;
        // Three transactions are expected, fewer at the start: for last = 2 just 1 and 2, and for
        // last = 0 none, so the map is empty.
        for (int tx = std::max(1, last - 2); tx <= last; ++tx) want[tx] = kPerTx;
        ASSERT_EQ(by, want);
        ASSERT_EQ(keyed, want);
        committed = last;
        // An empty write transaction: the next writer takes back what the killed one appended.
        SDS_BeginWriteTrans(s, seen);
        SDS_EndWriteTrans(s);
        SDS_Close(s);
        Decoder d;
        // Decoded after the close, so leaked blocks and broken links are found as well, which
        // reading the rows and keys alone would not show.
        ASSERT_TRUE(d.load(file, {keys})) << d.Faults();
    }
    EXPECT_GT(committed, 0);

    EXPECT_GE(inside_commit, kKills / 5) << "too few kills fell inside a commit to show anything";
}

// Whether another process finds the byte range locked by this one.
bool locked_by_me(const std::string& file, off_t start, off_t len) {
    pid_t me = getpid();
    // A lock query does not report locks of the asking process itself, so a child has to ask. It
    // doesn't inherit the locks, and closing its own descriptor leaves the parent's in place.
    pid_t child = fork();
    if (child == 0) _exit(lock_holder(file, start, len) == me ? 1 : 0);
    int st = 0;
    waitpid(child, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 1;
}

// Record locks belong to the process: two stores of one process on the same file must not drop
// each other's locks when one closes or ends its own transaction.
TEST_F(Shared, AnotherStoreOnTheSameFileKeepsItsLocks) {
    enum Action { kClose, kReadTrans, kWriteTrans };
    struct Case { const char* name; bool a_writes; Action b; };
    // In each case store a holds a transaction while store b does something that could release
    // locks.
    const Case kCases[] = {
        {"the other store closes during a read", false, kClose},
        {"the other store closes during a write", true, kClose},
        {"the other store's read ends during a write", true, kReadTrans},
        {"the other store's write ends during a read", false, kWriteTrans},
    };
    const off_t mine = getpid();
    for (const Case& c : kCases) {
        DsTestConnection t(2048, 64, false);
        SDS* a = SDS_Open(t.con, file.c_str());
        SDS* b = SDS_Open(t.con, file.c_str());
        ASSERT_TRUE(a != nullptr && b != nullptr);
        uint16_t seen = c.a_writes ? SDS_BeginWriteTrans(a, 0) : SDS_BeginReadTrans(a, 0);
        switch (c.b) {
            // POSIX drops all of a process's record locks on a file when the process closes any
            // descriptor of it. Closing the second store must therefore be arranged so that the
            // first one still has its locks.
            case kClose: SDS_Close(b); break;
            case kReadTrans: SDS_BeginReadTrans(b, seen); SDS_EndReadTrans(b); break;
            case kWriteTrans: SDS_BeginWriteTrans(b, seen); SDS_EndWriteTrans(b); break;
        }
        // The byte at the process id must be held both for a reading and for a writing first
        // store. A writer must hold byte 0 as well, which a reader does not.
        EXPECT_TRUE(locked_by_me(file, mine, 1)) << c.name;
        if (c.a_writes) {
            EXPECT_TRUE(locked_by_me(file, 0, 1)) << c.name << ": the writer's range";
            SDS_EndWriteTrans(a);
        } else {
            SDS_EndReadTrans(a);
        }
        // The opposite check: once the first store has ended its transaction, nothing may stay
        // locked on behalf of the second, or other processes would be kept out.
        EXPECT_FALSE(locked_by_me(file, 0, 0)) << c.name << ": nothing left locked";
        if (c.b != kClose) SDS_Close(b);
        SDS_Close(a);
    }
}

}  // namespace
