// Key operations against an ordered model: random inserts, deletes and finds on every index
// form (block sizes, duplicates in both orders, reuse, extensible), each batch followed by the
// independent decoder's structure check and full walks both ways; then the find/next/prev cases
// and the failures a caller must be able to tell from an end or a miss.
#include "engine/bbfiles/bbi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/bbfiles/ib.h"
#include "engine/bbfiles/zmri.h"
#include "head/bytes.h"
#include "engine/bbfiles/dslock.h"
#include "engine/bbfiles/wqtlock.h"
#include "tests/support/bbruntime.h"
#include "tests/support/child.h"
#include "tests/support/ixdecode.h"

namespace {

// The Plain forms are made through ZMRI_Init and the other two through IB_IndexCreate and
// IB_IndexInit, so the form decides which creation path a test exercises.
enum class Form { Plain512, Plain2048, Extensible512, Big2048 };

// One index shape plus the workload for it. lastkey and reuse go straight to BBI_Open, while form,
// keylen and dups shape the file itself.
struct Config {
    const char* name;
    Form form;
    int keylen;
    bool dups;
    int lastkey;
    int reuse;
    int range;      // distinct key values
};

// Creates the index file of a configuration; returns its descriptor.
int MakeIndex(const std::string& path, const Config& c) {
    // Both plain forms make the same call. Apart from the configuration's key length and duplicate
    // flag, only the record count differs, and a count of 70000 instead of 3000 is what leads to
    // the larger blocks.
    if (c.form == Form::Plain512 || c.form == Form::Plain2048) {
        long maxrecs = c.form == Form::Plain512 ? 3000 : 70000;
        return ZMRI_Init(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644, 0, c.dups ? 'J' : 'I', c.keylen, maxrecs,
                         0, 0, nullptr, 0);
    }
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    uint8_t buf[2048];
    // The buffer above is sized for the larger block, so it serves both sizes.
    int bs = c.form == Form::Extensible512 ? 512 : 2048;
    if (IB_IndexCreate(fd, 1, bs, 8, buf) != 0 || IB_IndexInit(fd, 1, c.keylen, c.dups, buf) != 0) return -1;
    return fd;
}

// Zero padding makes string order equal number order, which the ordered model relies on: KeyOf(42,
// 8) turns "k42" into "k0000042". The number must fit, since a keylen below the unpadded length
// would make the unsigned subtraction wrap.
std::string KeyOf(int v, int keylen) {
    std::string s = "k" + std::to_string(v);
    s.insert(1, size_t(keylen) - s.size(), '0');
    return s;
}

// The model: keys in order, each with its record numbers in index order.
using Model = std::map<std::string, std::deque<long>>;

// Gives the model the shape of a walk, one pair per record number, so that duplicates of a key
// appear in their index order and whole lists can be compared.
std::vector<std::pair<std::string, long>> Flatten(const Model& m) {
    std::vector<std::pair<std::string, long>> out;
    for (const auto& [k, recs] : m)
        for (long r : recs) out.push_back({k, r});
    return out;
}

// Owns both the descriptor and the open index for one test. A test may close f and put another
// handle in its place; the destructor then closes the replacement.
struct Index {
    std::string path;
    int fd = -1;
    BBI_FILE* f = nullptr;
    int keylen = 0;
    Index(const std::string& p, const Config& c, int highkey = 0, int sdos = 0) : path(p), keylen(c.keylen) {
        fd = MakeIndex(p, c);
        // Opened without locking, because a single process uses the index here. A null f is left
        // for the test to check.
        f = BBI_Open(fd, 0, 0, nullptr, highkey, c.lastkey, sdos, 0, 3, c.reuse, 0);
    }
    ~Index() {
        BBI_Close(f);
        close(fd);
    }
    // Makes a fresh zero-filled buffer for a call, two bytes longer than the key. The calls may
    // write a found key back into their buffer, so the caller's string is never handed over. k
    // must not be longer than keylen + 2.
    std::vector<uint8_t> Buf(const std::string& k) const {
        std::vector<uint8_t> b(size_t(keylen + 2), 0);
        std::copy(k.begin(), k.end(), b.begin());
        return b;
    }
    long Insert(const std::string& k, long r) { auto b = Buf(k); return BBI_Insert(f, b.data(), r); }
    long Delete(const std::string& k, long r) { auto b = Buf(k); return BBI_Delete(f, b.data(), r); }
    // Passes the raw result on: positive for an exact hit, negative for the next greater key, 0
    // beyond the last. found receives the key the index wrote back, which on a miss differs from
    // k.
    long Find(const std::string& k, std::string* found = nullptr) {
        auto b = Buf(k);
        long r = BBI_Start(f, b.data());
        if (found) *found = std::string(b.begin(), b.begin() + keylen);
        return r;
    }
    // Every key from the first with next, and from the end with prev.
    std::vector<std::pair<std::string, long>> Walk(bool forward) {
        std::vector<std::pair<std::string, long>> out;
        // An all-zero key sorts before the test keys and an all-0xFF key matches the end key, so
        // the find places the walk just at the edge where it has to begin.
        auto b = Buf(forward ? std::string() : std::string(size_t(keylen), '\xFF'));
        long r = BBI_Start(f, b.data());
        // The all-zero key is normally not in the index, so the find lands on the first key and
        // returns its number negated. Going backward the find only sets the position, and the
        // first BBI_Prev delivers the last key.
        if (forward && r != 0) out.push_back({std::string(b.begin(), b.begin() + keylen), r < 0 ? -r : r});
        // The guard ends the walk even if damaged leaf links form a ring; the oversized list then
        // fails the comparison.
        for (size_t guard = 0; guard < 100000; ++guard) {
            r = forward ? BBI_Next(f, b.data()) : BBI_Prev(f, b.data());
            if (r == 0) break;
            out.push_back({std::string(b.begin(), b.begin() + keylen), r});
        }
        // Reversed so that both directions can be compared with the same expected list.
        if (!forward) std::reverse(out.begin(), out.end());
        return out;
    }
};

// Compares the file with the model twice, first through the decoder and then through the key
// operations. The decoder goes first, so a broken structure is reported as such and not as a
// puzzling walk.
void ExpectMatches(Index& ix, const Model& m, const Config& c, const std::string& when) {
    auto want = Flatten(m);
    IxReport rep = DecodeIndex(ix.path);
    ASSERT_TRUE(rep.ok()) << c.name << " " << when << ": " << rep.Problems();
    ASSERT_EQ(rep.entries.size(), want.size()) << c.name << " " << when;
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(rep.entries[i].key, want[i].first) << c.name << " " << when << " entry " << i;
        // Record numbers are compared in position, which also checks the order among duplicates of
        // one key.
        ASSERT_EQ(long(rep.entries[i].recno), want[i].second) << c.name << " " << when << " entry " << i;
    }
    EXPECT_EQ(ix.Walk(true), want) << c.name << " " << when << " forward walk";
    EXPECT_EQ(ix.Walk(false), want) << c.name << " " << when << " backward walk";
}

// Ranges are small for the duplicate forms so that keys repeat often, and large for the unique
// forms so that the trees grow wide.
const Config kConfigs[] = {
    {"512 unique plain", Form::Plain512, 8, false, 0, 0, 3000},
    {"512 unique plain reuse", Form::Plain512, 8, false, 0, 1, 3000},
    {"512 unique extensible", Form::Extensible512, 8, false, 0, 0, 3000},
    {"512 duplicates before", Form::Plain512, 8, true, 0, 1, 150},
    {"512 duplicates after extensible", Form::Extensible512, 8, true, 1, 0, 150},
    {"2048 unique plain", Form::Plain2048, 30, false, 0, 0, 4000},
    {"2048 duplicates after reuse", Form::Plain2048, 30, true, 1, 1, 200},
    {"2048 big duplicates before", Form::Big2048, 30, true, 0, 0, 200},
    {"2048 big unique", Form::Big2048, 30, false, 0, 0, 4000},
};

TEST(KeyOperations, RandomChangesMatchAnOrderedModel) {
    for (const Config& c : kConfigs) {
        ScratchDir dir;
        Index ix(dir.Path("ix"), c);
        ASSERT_NE(ix.f, nullptr) << c.name;
        Model m;
        // The fixed seed is set anew for each configuration, so a failure can be repeated without
        // running the ones before it.
        std::mt19937 rng(1234);
        // Starts at 1 because 0 is the result for a miss or a refusal and could not be told from a
        // real record number.
        long next_rec = 1;
        for (int batch = 0; batch < 7; ++batch) {
            // Grow, shrink until leaves empty and blocks are freed, then grow into them again.
            const int insert_pct = batch < 3 ? 75 : batch < 5 ? 8 : 70;
            for (int i = 0; i < 700; ++i) {
                std::string k = KeyOf(int(rng() % unsigned(c.range)), c.keylen);
                // One throw picks the operation: below insert_pct an insert, from there to 94 a
                // delete, the last 5 in 100 a find. The shrinking batches thus run 8 inserts, 87
                // deletes and 5 finds per 100.
                int dice = int(rng() % 100);
                if (dice < insert_pct) {
                    long r = next_rec++;
                    bool exists = m.count(k) && !m[k].empty();
                    long got = ix.Insert(k, r);
                    // A unique index must refuse a second record for a key and stay as it was, so
                    // the model is left alone too. The record number just drawn is not used again.
                    if (!c.dups && exists) {
                        ASSERT_EQ(got, 0) << c.name << " duplicate of " << k;
                        continue;
                    }
                    ASSERT_EQ(got, r) << c.name << " insert " << k << " error " << BBI_LastError();
                    // Mirrors where the index puts a duplicate. After inserting 5 and then 9 under
                    // one key the order is 5, 9 with lastkey set and 9, 5 without.
                    if (c.lastkey) m[k].push_back(r);
                    else m[k].push_front(r);
                } else if (dice < 95) {
                    // Random keys would often miss, above all in a shrunken index, so 85 in 100
                    // are moved up to the next existing key, wrapping to the first. The rest stay
                    // as drawn and also exercise deletes of missing keys.
                    if (!m.empty() && rng() % 100 < 85) {   // mostly keys that are there
                        auto at = m.lower_bound(k);
                        k = (at == m.end() ? m.begin() : at)->first;
                    }
                    auto it = m.find(k);
                    // For a missing key both stay 0, so the delete is expected to report a miss.
                    long want = 0, arg = 0;
                    if (it != m.end() && !it->second.empty()) {
                        // Among duplicates a random one is chosen, so deletes hit the first,
                        // middle and last entries of a run. The index must return exactly that
                        // number.
                        arg = it->second[rng() % it->second.size()];
                        want = arg;
                    }
                    ASSERT_EQ(ix.Delete(k, arg), want) << c.name << " delete " << k << " error " << BBI_LastError();
                    if (want) {
                        auto& d = it->second;
                        d.erase(std::find(d.begin(), d.end(), arg));
                        // A key without records must leave the model, or lower_bound would stop on
                        // it and front() would read an empty deque.
                        if (d.empty()) m.erase(it);
                    }
                } else {
                    std::string found;
                    long got = ix.Find(k, &found);
                    // lower_bound gives the same landing place as the index: the key itself, or
                    // else the next greater one, whose first record number comes back negated.
                    auto it = m.lower_bound(k);
                    if (it == m.end()) {
                        EXPECT_EQ(got, 0) << c.name;
                    } else if (it->first == k) {
                        EXPECT_EQ(got, it->second.front()) << c.name << " find " << k;
                    } else {
                        EXPECT_EQ(got, -it->second.front()) << c.name << " find " << k;
                        EXPECT_EQ(found, it->first) << c.name;
                    }
                }
            }
            ExpectMatches(ix, m, c, "batch " + std::to_string(batch));
            // A failed ASSERT inside ExpectMatches leaves only that function, so the test has to
            // stop itself here.
            if (HasFatalFailure()) return;
        }
    }
}

// ---- hand-laid files ----

// Builds index files byte by byte from the layouts, independently of the block manager.
struct Layout {
    // The whole file image, grown as pieces are placed; gaps read as zeros.
    std::string bytes;
    // Overwrites in place and extends the image when needed. Later writes win, so a patch inside a
    // block must come after the block itself has been laid.
    void at(long off, const std::string& b) {
        if (bytes.size() < size_t(off) + b.size()) bytes.resize(size_t(off) + b.size(), '\0');
        bytes.replace(size_t(off), b.size(), b);
    }
    // Numbers are stored high byte first: u16(0x1234) gives the bytes 12 34.
    static std::string u16(unsigned v) { return {char(v >> 8), char(v)}; }
    static std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
    // Block 0 of an index.
    void header(long off, int entlen, int maxent, long initial, long next, long root, int flags, bool big = false) {
        // Two-byte fields from offset 0: entry length, most entries per block, the two block
        // limits, root, half the maximum, flags at 12 and the big-form marker at 14. Block numbers
        // are cut to their low 16 bits here.
        at(off, u16(entlen) + u16(maxent) + u16(initial & 0xFFFF) + u16(next & 0xFFFF) + u16(root & 0xFFFF) +
                    u16(maxent / 2) + u16(flags) + u16(big ? 12345 : 0));
        // The high bytes of the three block numbers follow at 16, 17 and 18. A root of 0x010005 is
        // thus stored as 0005 at offset 8 and 01 at offset 18.
        if (big) at(off + 16, std::string{char(initial >> 16), char(next >> 16), char(root >> 16)});
        at(off + 20, "\xAB\xCD\xEF\x01");
        // Writing the last byte stretches the image to a full 512 bytes, even if nothing else is
        // laid near the end of block 0.
        at(off + 511, std::string(1, '\0'));
    }
    // A tree block: count, links, entries (key + optional count + number).
    void block(long off, int bs, long next, long prev, const std::vector<std::string>& entries, bool big = false) {
        // A 512-byte block has a 4-byte head of count and next link; prev is ignored for it.
        std::string h = u16(unsigned(entries.size())) + u16(next & 0xFFFF);
        // A 2048-byte block adds the previous link and a high byte for each link, so its entries
        // begin at 8. This gives the maxima used below: (512-4)/8 = 63, (2048-8)/10 = 204 and
        // (2048-8)/8 = 255.
        if (bs == 2048) h += u16(prev & 0xFFFF) + std::string{char(big ? next >> 16 : 0), char(big ? prev >> 16 : 0)};
        for (const std::string& e : entries) h += e;
        // Pads to the block size, but would also cut off entries that do not fit, so a layout must
        // stay within the maximum.
        h.resize(size_t(bs), '\0');
        at(off, h);
    }
    bool write(const std::string& path) const { return WriteFile(path, bytes); }
};

std::string Ent(const std::string& key, uint32_t rec) { return key + Layout::u32(rec); }
// The duplicate count sits between key and record number as a signed 16-bit value: -2 is stored as
// FF FE.
std::string EntD(const std::string& key, int dup, uint32_t rec) { return key + Layout::u16(uint16_t(dup)) + Layout::u32(rec); }
// The last entry of the last leaf, 0xFF in every byte including the number: 8 bytes for a 4-byte
// key, 10 with a duplicate count.
std::string EndKey(int keylen, bool dup = false) { return std::string(size_t(keylen + (dup ? 2 : 0) + 4), '\xFF'); }

// Opens an existing file, where Index creates one, and closes both handle and descriptor at the
// end of the scope.
struct Opened {
    int fd;
    BBI_FILE* f;
    explicit Opened(const std::string& path, long start = 0, int lastkey = 0) {
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        f = BBI_Open(fd, start, 0, nullptr, 0, lastkey, 0, 0, 3, 0, 0);
    }
    ~Opened() {
        BBI_Close(f);
        close(fd);
    }
    // Writes the walk as text such as "aaaa:1 bbbb:2 ". The buffer starts as zeros, so the first
    // result is usually a negated miss and its sign is dropped.
    std::string WalkKeys(int keylen) {
        std::string out;
        std::vector<uint8_t> b(size_t(keylen + 2), 0);
        long r = BBI_Start(f, b.data());
        while (r != 0) {
            out += std::string(b.begin(), b.begin() + keylen) + ":" + std::to_string(r < 0 ? -r : r) + " ";
            r = BBI_Next(f, b.data());
        }
        return out;
    }
};

TEST(HandLaidIndexes, OpenAndReadRight) {
    ScratchDir dir;
    struct Case { const char* name; Layout l; long start; int keylen; const char* keys; };
    std::vector<Case> cases;
    {   // two levels, 512-byte blocks, unique keys
        Layout l;
        // Entry length 8 is a 4-byte key plus a 4-byte number. Blocks 1 to 3 are in use, so the
        // next unused one is 4 out of 10, and the root is block 1.
        l.header(0, 8, 63, 10, 4, 1, 0);
        // In the root the number is a child block, and the key is the highest one to be found
        // there. Keys up to "dddd" are in block 2 at 1024, the rest in block 3 at 1536.
        l.block(512, 512, 0, 0, {Ent("dddd", 2), Ent("\xFF\xFF\xFF\xFF", 3)});
        l.block(1024, 512, 3, 0, {Ent("aaaa", 1), Ent("bbbb", 2), Ent("dddd", 3)});
        l.block(1536, 512, 0xFFFF, 0, {Ent("eeee", 4), EndKey(4)});
        cases.push_back({"two-level 512", l, 0, 4, "aaaa:1 bbbb:2 dddd:3 eeee:4 "});
    }
    {   // 2048-byte blocks with duplicate counts
        Layout l;
        l.header(0, 10, 204, 4, 2, 1, 3);
        // The root is itself the only leaf, with 0xFFFF for no neighbour on either side. Counts
        // rise within a key, so record 7 at -2 comes before record 8 at -1.
        l.block(2048, 2048, 0xFFFF, 0xFFFF, {EntD("aaaa", -2, 7), EntD("aaaa", -1, 8), EntD("bbbb", -1, 9), EndKey(4, true)});
        cases.push_back({"2048 duplicates", l, 0, 4, "aaaa:7 aaaa:8 bbbb:9 "});
    }
    {   // big form: 24-bit block numbers in block 0 and in the links
        Layout l;
        // These numbers do not fit in 16 bits, so dropping a high byte anywhere would lead to a
        // wrong block. The root lies at 65541 * 2048 = 134227968, which makes the image about 134
        // MB.
        const long root = 0x010005, left = 0x010003, right = 0x010004;
        l.header(0, 8, 255, 0x010010, 0x010006, root, 2, true);
        l.block(root * 2048, 2048, 0, 0, {Ent("bbbb", uint32_t(left)), Ent("\xFF\xFF\xFF\xFF", uint32_t(right))}, true);
        l.block(left * 2048, 2048, right, 0xFFFF, {Ent("aaaa", 1), Ent("bbbb", 2)}, true);
        l.block(right * 2048, 2048, 0xFFFF, left, {Ent("cccc", 3), EndKey(4)}, true);
        cases.push_back({"big form", l, 0, 4, "aaaa:1 bbbb:2 cccc:3 "});
    }
    {   // extensible: a leaf in the first extent, two free blocks
        Layout l;
        l.header(0, 8, 63, 3, 3, 1, 0);
        // The free chain starts at offset 1536 and holds 2 blocks. The extent count stands at 144,
        // followed by the two extent offsets, 1536 and 2560.
        l.at(128, Layout::u32(0x9324C0B9) + Layout::u32(1536) + Layout::u32(2) + Layout::u32(1) + Layout::u32(2) +
                      Layout::u32(1536) + Layout::u32(2560));
        // Four-byte extent offsets from 148 leave room for 64 before 404. The 7 placed here is the
        // serial that the split further down is expected to raise to 8.
        l.at(404, Layout::u32(7));
        l.block(512, 512, 0, 0, {Ent("bbbb", 2), Ent("\xFF\xFF\xFF\xFF", 4)});
        l.block(1024, 512, 4, 0, {Ent("aaaa", 1), Ent("bbbb", 2)});
        l.block(1536, 512, 0, 0, {});
        // A free block holds the offset of the next free one and its own number: block 3 points to
        // 2560, where block 5 ends the chain with 0. It is written after block(), which would
        // otherwise blank it.
        l.at(1536, Layout::u32(2560) + Layout::u16(3));
        l.block(2048, 512, 0xFFFF, 0, {Ent("cccc", 3), EndKey(4)});
        l.block(2560, 512, 0, 0, {});
        l.at(2560, Layout::u32(0) + Layout::u16(5));
        cases.push_back({"extensible with free chain", l, 0, 4, "aaaa:1 bbbb:2 cccc:3 "});
    }
    // Taken by reference, since a copy would duplicate the large big-form image.
    for (Case& c : cases) {
        std::string path = dir.Path("ix");
        ASSERT_TRUE(c.l.write(path));
        Opened o(path, c.start);
        ASSERT_NE(o.f, nullptr) << c.name;
        EXPECT_EQ(o.f->MaxKeyLen, c.keylen) << c.name;
        EXPECT_EQ(o.WalkKeys(c.keylen), c.keys) << c.name << " error " << BBI_LastError();
        // A change of each: the decoder still finds a sound file with the new key.
        uint8_t k[8] = {'b', 'b', 'b', 'c'};
        // "bbbc" falls inside a leaf in some layouts and just past a separator key in others. In
        // the big form it is above the root's "bbbb", so the insert must follow the right-hand
        // link.
        EXPECT_EQ(BBI_Insert(o.f, k, 50), 50) << c.name << " error " << BBI_LastError();
        IxReport rep = DecodeIndex(path);
        EXPECT_TRUE(rep.ok()) << c.name << ": " << rep.Problems();
        // Each walked key takes seven characters, as in "aaaa:1 ", so 21 characters mean 3 keys,
        // and one was added.
        EXPECT_EQ(rep.entries.size(), std::string(c.keys).size() / 7 + 1) << c.name;
    }
    // The first free block of the extensible file was taken from the chain? Not needed for one
    // insert; a split shows it.
    {
        std::string path = dir.Path("ix");
        ASSERT_TRUE(cases[3].l.write(path));
        Opened o(path);
        // "c100" to "c169" sort between "bbbb" and "cccc" and so go to the last leaf. With its 2
        // entries that makes 72, above the maximum of 63, which forces one split.
        for (int i = 0; i < 70; ++i) {
            std::string key = "c" + std::to_string(100 + i);
            EXPECT_GT(BBI_Insert(o.f, reinterpret_cast<uint8_t*>(key.data()), 100 + i), 0) << BBI_LastError();
        }
        IxReport rep = DecodeIndex(path);
        EXPECT_TRUE(rep.ok()) << rep.Problems();
        // The split took block 3 from the head of the chain, so block 5 is left.
        EXPECT_EQ(rep.free_blocks, std::vector<long>{5});
        EXPECT_EQ(rep.h.serial, 8u);
    }
}

TEST(HandLaidIndexes, ThreeTreesShareOneFile) {
    ScratchDir dir;
    std::string path = dir.Path("ix3");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    uint8_t buf[2048];
    ASSERT_EQ(IB_IndexCreate(fd, 3, 2048, 4, buf), 0);
    // Key lengths 5, 6 and 7 make the trees distinguishable when they are opened by number.
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(IB_IndexInit(fd, n, 4 + n, 0, buf), 0);
    int bs = 0;
    // Each tree starts with two 2048-byte blocks, so the third one begins at 2 * 4096.
    EXPECT_EQ(IB_IndexnoOffset(fd, 3, &bs), 8192);
    EXPECT_EQ(bs, 2048);
    for (int n = 1; n <= 3; ++n) {
        BBI_FILE* f = BBI_Open(fd, n, 0, nullptr, 0, 0, 0, 0, 3, 0, 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->MaxKeyLen, 4 + n);
        for (int i = 0; i < 300; ++i) {
            char text[16];
            // The field width grows with the key length: for n = 1 and i = 7 the text is "1-007",
            // 5 characters, and for n = 3 it is "3-00007", 7 characters.
            snprintf(text, sizeof text, "%d-%0*d", n, 2 + n, i);
            std::string key(text);
            key.resize(size_t(4 + n + 2), '\0');
            ASSERT_EQ(BBI_Insert(f, reinterpret_cast<uint8_t*>(key.data()), i + 1), i + 1) << BBI_LastError();
        }
        BBI_Close(f);
    }
    for (int n = 1; n <= 3; ++n) {
        IxReport rep = DecodeIndex(path, long(n - 1) * 4096);
        EXPECT_TRUE(rep.ok()) << n << ": " << rep.Problems();
        ASSERT_EQ(rep.entries.size(), 300u) << n;
        EXPECT_EQ(rep.entries[0].key.substr(0, 2), std::to_string(n) + "-");
        // 300 entries cannot fit in one leaf: even the shortest, 9 bytes, allow only 2040/9 = 226.
        // Each tree must therefore have split and taken blocks beyond its first two in the shared
        // file.
        EXPECT_GE(rep.depth, 2) << n;
    }
    close(fd);
}

// ---- find, next and prev ----

struct Step {
    // One call and what must be seen after it. A null key lets a next or prev go on from the
    // buffer the previous step filled.
    int op;             // KOP_FIND, KOP_NEXT, KOP_PREV
    const char* key;    // the key buffer before the call (null: as the last call left it)
    long result;
    const char* buffer; // the first bytes after the call (null: not checked)
    int error;
};

struct WalkCase {
    const char* name;
    int highkey, sdos;
    unsigned char fill;
    std::vector<Step> steps;
};

TEST(FindNextPrev, TheDocumentedCases) {
    const std::string ff(6, '\xFF');
    const WalkCase cases[] = {
        {"find beyond every key", 0, 0, 0, {{KOP_FIND, "zz", 0, "\xFF\xFF\xFF\xFF\xFF\xFF", 0}}},
        {"find of a missing key", 0, 0, 0, {{KOP_FIND, "ab", -2, "bb", 0}}},
        {"implied find is not negated", 0, 0, 0, {{KOP_NEXT, "ab", 2, "bb", 0}}},
        {"next from a find", 0, 0, 0, {{KOP_FIND, "aa", 1, "aa", 0}, {KOP_NEXT, nullptr, 2, "bb", 0}}},
        {"next onto and past the end", 0, 0, 0,
         {{KOP_FIND, "cc", 3, "cc", 0}, {KOP_NEXT, nullptr, 0, "\xFF\xFF", 0}, {KOP_NEXT, nullptr, 0, nullptr, 3}}},
        {"past the end of an SDOS index is no error", 0, 1, 0,
         {{KOP_FIND, "cc", 3, "cc", 0}, {KOP_NEXT, nullptr, 0, nullptr, 0}, {KOP_NEXT, nullptr, 0, nullptr, 0}}},
        {"HighKey gives back the last real key", 1, 0, 0, {{KOP_FIND, "cc", 3, "cc", 0}, {KOP_NEXT, nullptr, 0, "cc", 0}}},
        {"prev from the end", 0, 0, 0, {{KOP_FIND, "zz", 0, nullptr, 0}, {KOP_PREV, nullptr, 3, "cc", 0}}},
        {"prev before the first key", 0, 0, 0, {{KOP_FIND, "AB****", 4, "AB", 0}, {KOP_PREV, nullptr, 0, nullptr, 0}}},
        {"prev without a position", 0, 0, 0, {{KOP_PREV, "bb", 0, nullptr, 2}}},
        {"fill character pads after the last letter", 0, 0, '*', {{KOP_FIND, "AB", 4, "AB****", 0}}},
    };
    // The index is built with the plain settings and then reopened with those of the case, so the
    // stored keys are the same whatever the case sets.
    for (const WalkCase& c : cases) {
        ScratchDir dir;
        Config cfg{c.name, Form::Plain512, 6, false, 0, 0, 0};
        Index ix(dir.Path("ix"), cfg);
        int rec = 1;
        // Records are 1 to 4 in this order, but capitals sort first, so the index runs AB****, aa,
        // bb, cc. That is why a prev from record 4 finds nothing.
        for (const char* k : {"aa", "bb", "cc", "AB****"}) {
            ASSERT_EQ(ix.Insert(k, rec), rec);
            ++rec;
        }
        BBI_Close(ix.f);
        // The descriptor stays open across BBI_Close, and ix takes over the new handle.
        ix.f = BBI_Open(ix.fd, 0, 0, nullptr, c.highkey, 0, c.sdos, 0, 3, 0, c.fill);
        std::vector<uint8_t> buf(8, 0);
        int n = 0;
        for (const Step& s : c.steps) {
            ++n;
            if (s.key) {
                // Cleared first so that the tail of a longer earlier key does not become part of
                // this one.
                std::fill(buf.begin(), buf.end(), 0);
                std::copy(s.key, s.key + strlen(s.key), buf.begin());
            }
            long r = s.op == KOP_FIND ? BBI_Start(ix.f, buf.data()) : s.op == KOP_NEXT ? BBI_Next(ix.f, buf.data())
                                                                                     : BBI_Prev(ix.f, buf.data());
            EXPECT_EQ(r, s.result) << c.name << " step " << n;
            EXPECT_EQ(BBI_LastError(), s.error) << c.name << " step " << n;
            if (s.buffer) {
                EXPECT_EQ(std::string(buf.begin(), buf.begin() + long(strlen(s.buffer))), s.buffer)
                    << c.name << " step " << n;
            }
        }
    }
}

TEST(FindNextPrev, LongEntriesNeedTheKvtLimit) {
    struct Case { int keylen; int kvt; long result; int error; };
    // An entry is the key plus a 4-byte number, so 128 gives exactly 132 and 129 is one too many;
    // with the KVT setting 252 gives 256 and 253 exceeds it. The open still succeeds and the
    // operation reports the error.
    const Case cases[] = {{128, 0, 1, 0}, {129, 0, 0, 2}, {200, 1, 1, 0}, {252, 1, 1, 0}, {253, 1, 0, 2}};
    for (const Case& c : cases) {
        ScratchDir dir;
        int fd = open(dir.Path("ix").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        uint8_t buf[2048];
        ASSERT_EQ(IB_IndexCreate(fd, 1, 2048, 4, buf), 0);
        ASSERT_EQ(IB_IndexInit(fd, 1, c.keylen, 0, buf), 0);
        BBI_FILE* f = BBI_Open(fd, 0, 0, nullptr, 0, 0, 0, c.kvt, 3, 0, 0);
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> key(size_t(c.keylen + 2), 'k');
        EXPECT_EQ(BBI_Insert(f, key.data(), 1), c.result) << c.keylen;
        EXPECT_EQ(BBI_LastError(), c.error) << c.keylen;
        BBI_Close(f);
        close(fd);
    }
}

// ---- failures a caller can tell from an end or a miss ----

TEST(KeyFailures, DamagedIndexesGiveErrorTwo) {
    struct Case { const char* name; std::function<void(Layout&)> damage; };
    auto base = [] {
        Layout l;
        l.header(0, 8, 63, 10, 4, 1, 0);
        l.block(512, 512, 0, 0, {Ent("dddd", 2), Ent("\xFF\xFF\xFF\xFF", 3)});
        l.block(1024, 512, 3, 0, {Ent("aaaa", 1), Ent("bbbb", 2), Ent("dddd", 3)});
        l.block(1536, 512, 0xFFFF, 0, {Ent("eeee", 4), EndKey(4)});
        return l;
    };
    // Offset 512+4+4 is the first child number in the root, past block head and key; 1024 is the
    // count of the first leaf. Raising the maximum to 200 lets a count of 100 pass that check,
    // though 100 * 8 bytes overrun the block.
    const Case cases[] = {
        {"child link outside the index", [](Layout& l) { l.at(512 + 4 + 4, Layout::u32(9)); }},
        {"child link to block 0", [](Layout& l) { l.at(512 + 4 + 4, Layout::u32(0)); }},
        {"count above the maximum", [](Layout& l) { l.at(1024, Layout::u16(64)); }},
        {"count beyond the block", [](Layout& l) { l.at(2, Layout::u16(200)); l.at(1024, Layout::u16(100)); }},
        {"entry length that does not fit", [](Layout& l) { l.at(0, Layout::u16(300)); }},
        {"flags above 4", [](Layout& l) { l.at(12, Layout::u16(5)); }},
        {"more than 64 extents", [](Layout& l) { l.at(128, Layout::u32(0x9324C0B9)); l.at(144, Layout::u32(65)); }},
        {"block 0 cut short", [](Layout& l) { l.bytes.resize(300); }},
        {"root block missing", [](Layout& l) { l.bytes.resize(1000); }},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Layout l = base();
        c.damage(l);
        ASSERT_TRUE(l.write(dir.Path("ix")));
        int fd = open(dir.Path("ix").c_str(), O_RDWR | O_CLOEXEC);
        // Opened on the sound header so that the damage meets the operation itself.
        Layout good = base();
        // Some kinds of damage already make the open fail. The handle is then made from a sound
        // copy and pointed at the damaged file, so the operation itself has to notice.
        BBI_FILE* f = BBI_Open(fd, 0, 0, nullptr, 0, 0, 0, 0, 3, 0, 0);
        if (!f) {
            ASSERT_TRUE(good.write(dir.Path("good")));
            int gfd = open(dir.Path("good").c_str(), O_RDWR | O_CLOEXEC);
            f = BBI_Open(gfd, 0, 0, nullptr, 0, 0, 0, 0, 3, 0, 0);
            close(gfd);
            // The handle does not own its descriptor, so the sound file's one can be closed and
            // this one put in its place.
            f->fd = fd;
        }
        uint8_t k[8] = {'a', 'a', 'a', 'a'};
        EXPECT_EQ(BBI_Start(f, k), 0) << c.name;
        EXPECT_EQ(BBI_LastError(), 2) << c.name;
        // "cccc" is below "dddd", so the insert goes down through the same root entry and leaf as
        // the find of "aaaa" and meets the same damage.
        uint8_t k2[8] = {'c', 'c', 'c', 'c'};
        EXPECT_EQ(BBI_Insert(f, k2, 9), 0) << c.name;
        EXPECT_EQ(BBI_LastError(), 2) << c.name;
        BBI_Close(f);
        close(fd);
    }
}

TEST(KeyFailures, AFullIndexRefusesTheInsertAndKeepsEveryKey) {
    ScratchDir dir;
    // Two blocks: block 0 and the root leaf; the first split has nowhere to go.
    int fd = ZMRI_Init(dir.Path("ix").c_str(), O_RDWR | O_CREAT, 0644, 0, 'I', 8, 0, 0, 0, nullptr, 0);
    ASSERT_GE(fd, 0);
    BBI_FILE* f = BBI_Open(fd, 0, 0, nullptr, 0, 0, 0, 0, 3, 0, 0);
    int i = 0;
    for (; i < 100; ++i) {
        // Seven characters, filled with zeros to the 8-byte key plus two bytes.
        std::string key = "key" + std::to_string(1000 + i);
        key.resize(10, '\0');
        long r = BBI_Insert(f, reinterpret_cast<uint8_t*>(key.data()), i + 1);
        // i is then the number of keys accepted, as well as the index of the one refused.
        if (r == 0) break;
    }
    EXPECT_EQ(BBI_LastError(), 4);
    // An entry takes 8 + 4 = 12 bytes and (512-4)/12 gives the 42.
    EXPECT_EQ(i, 40);      // 40 keys and the end key: maximum (42) - 1
    IxReport rep = DecodeIndex(dir.Path("ix"));
    EXPECT_TRUE(rep.ok()) << rep.Problems();
    EXPECT_EQ(rep.entries.size(), 40u);
    uint8_t zero[10] = {};
    // The index is still full, yet the error is 15 and not 4: the record number is judged before
    // room is looked for.
    EXPECT_EQ(BBI_Insert(f, zero, 0), 0);
    EXPECT_EQ(BBI_LastError(), 15);
    // The zero key is not stored, so the find lands on the first key, record 1, and returns it
    // negated.
    EXPECT_EQ(BBI_Start(f, zero), -1);
    EXPECT_EQ(BBI_LastError(), 0);        // reset by every call
    BBI_Close(f);
    close(fd);
}

TEST(KeyFailures, RemovingTheLeftmostLeafLeavesNoLinkToIt) {
    // A 2048-byte leaf's previous link to a freed block would lead a backward walk into
    // whatever the block becomes next.
    ScratchDir dir;
    Config c{"2048 reuse", Form::Plain2048, 30, false, 0, 1, 0};
    Index ix(dir.Path("ix"), c);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(ix.Insert(KeyOf(i, 30), i + 1), i + 1);
    IxReport before = DecodeIndex(ix.path);
    // Three leaves or more are needed, so that the leftmost can go while others remain whose links
    // must be mended. At (30+4) bytes an entry a leaf holds at most 60 of the 200 keys.
    ASSERT_GE(before.leaves, 3);
    for (int i = 0; i < 200; ++i) {
        // Deleting in rising order empties the leftmost leaf first. A unique index needs no record
        // number, so 0 is passed and the stored one comes back.
        ASSERT_EQ(ix.Delete(KeyOf(i, 30), 0), i + 1);
        IxReport rep = DecodeIndex(ix.path);
        ASSERT_TRUE(rep.ok()) << i << ": " << rep.Problems();
        // Stops at the first leaf removed, just after the decoder has checked the links around it.
        if (rep.leaves < before.leaves) break;
    }
    IxReport rep = DecodeIndex(ix.path);
    EXPECT_FALSE(rep.free_blocks.empty());
}

TEST(KeyFailures, AStalePositionIsFoundAgainAfterItsLeafWasFreedAndTaken) {
    ScratchDir dir;
    Config c{"2048 reuse", Form::Plain2048, 30, false, 0, 1, 0};
    Index ix(dir.Path("ix"), c);
    for (int i = 0; i < 300; i += 2) ASSERT_EQ(ix.Insert(KeyOf(i, 30), i + 1), i + 1);
    // The reader stands on key 10 (in the first leaf).
    BBI_FILE* reader = BBI_Open(ix.fd, 0, 0, nullptr, 0, 0, 0, 0, 3, 1, 0);
    std::vector<uint8_t> k(32, 0);
    std::string k10 = KeyOf(10, 30);
    std::copy(k10.begin(), k10.end(), k.begin());
    ASSERT_EQ(BBI_Start(reader, k.data()), 11);
    // Its leaf goes, and the freed block is taken by keys far to the right.
    for (int i = 0; i < 300; i += 2)
        if (i != 10 && i < 100) {
            // Key 10 itself stays, so the reader's key still exists although the leaf number it
            // remembers no longer fits.
            ASSERT_EQ(ix.Delete(KeyOf(i, 30), 0), i + 1);
        }
    for (int i = 1001; i < 1100; i += 2) ASSERT_EQ(ix.Insert(KeyOf(i, 30), i + 1), i + 1);
    // Keys 12 to 98 are gone, so the next after 10 is 100 with record 101. Trusting the old leaf
    // would have led to keys above 1000.
    EXPECT_EQ(BBI_Next(reader, k.data()), 101);
    EXPECT_EQ(std::string(k.begin(), k.begin() + 30), KeyOf(100, 30));
    EXPECT_EQ(BBI_Prev(reader, k.data()), 11);
    EXPECT_EQ(BBI_Prev(reader, k.data()), 0);
    BBI_Close(reader);
}

// ---- two processes on one index ----

// Attaches the calling (child) process to the stand-in runtime's lock table as a job.
bool JoinRuntime(const FakeRuntime& rt) {
    // The lock keys are set before zmr_lock_init, so that the child uses the lock table of this
    // test's runtime.
    wqt_lock_flags(0, nullptr, nullptr, nullptr, nullptr, nullptr, rt.key_base, FakeRuntime::kKeyStep);
    wqt_lock_SetPrefix(nullptr);
    return zmr_lock_init(1, 0) == 0 && zmr_GetJobNo(1, 0) > 0;
}

std::string SharedKey(char who, int n) {
    // One letter and seven digits make the 8-byte key of the shared index: SharedKey('a', 7) is
    // "a0000007".
    char b[16];
    snprintf(b, sizeof b, "%c%07d", who, n);
    return b;
}

// An operation repeated while the index lock is refused (error 16); its result.
long Locked(const std::function<long()>& op) {
    for (int i = 0; i < 100; ++i) {
        // A result of 0 with another error is a real miss or failure and is returned at once.
        // After 100 refusals the result is 0 and BBI_LastError still says 16.
        long r = op();
        if (r != 0 || BBI_LastError() != 16) return r;
    }
    return 0;
}

pid_t Fork(const std::function<int()>& fn) {
    pid_t pid = fork();
    // _exit ends the child without running the parent's exit handlers or the remaining tests; fn's
    // result becomes the exit status.
    if (pid == 0) _exit(fn());
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    // A child killed by a signal counts as -1, so a crash cannot pass for a status of 0.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string MakeShared(const ScratchDir& dir) {
    std::string path = dir.Path("shared");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    uint8_t buf[512];
    IB_IndexCreate(fd, 1, 512, 4, buf);
    IB_IndexInit(fd, 1, 8, 0, buf);
    close(fd);
    return path;
}

TEST(SharedIndex, TwoWritersEndWithExactlyTheKeysOfBoth) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    ScratchDir dir;
    const std::string path = MakeShared(dir);
    auto writer = [&](char who) {
        // who is captured by value, because the parameter is gone by the time the returned
        // function runs.
        return [&, who] {
            if (!JoinRuntime(rt)) return 90;
            // Each child opens the file for itself after the fork, so the two do not share a file
            // position.
            int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            BBI_FILE* f = BBI_Open(fd, 0, 1, "SHAREDIX", 0, 0, 0, 0, DS_LOCK_ZMR, 1, 0);
            if (!f) return 91;
            for (int i = 0; i < 240; ++i) {
                std::string k = SharedKey(who, i);
                if (Locked([&] { return BBI_Insert(f, reinterpret_cast<uint8_t*>(k.data()), i + 1); }) != i + 1)
                    return 92;
                if (i % 3 == 2) {   // every third key goes again
                    std::string d = SharedKey(who, i - 1);
                    // Key i-1 was inserted with record number i, so i is what the delete must
                    // return. At i = 2 this removes key 1, record 2.
                    if (Locked([&] { return BBI_Delete(f, reinterpret_cast<uint8_t*>(d.data()), 0); }) != i) return 93;
                }
                // The pause gives the other writer a chance to get in between, so that the changes
                // really interleave.
                usleep(500);
            }
            return 0;
        };
    };
    pid_t a = Fork(writer('a')), b = Fork(writer('b'));
    EXPECT_EQ(Wait(a), 0);
    EXPECT_EQ(Wait(b), 0);
    IxReport rep = DecodeIndex(path);
    ASSERT_TRUE(rep.ok()) << rep.Problems();
    // The keys with i % 3 == 1 were deleted, which leaves 160 per writer. Those of 'a' sort before
    // those of 'b', so the list is built in index order.
    std::vector<std::string> want, got;
    for (char who : {'a', 'b'})
        for (int i = 0; i < 240; ++i)
            if (i % 3 != 1) want.push_back(SharedKey(who, i));
    for (const IxEntry& e : rep.entries) got.push_back(e.key);
    EXPECT_EQ(got, want);
}

TEST(SharedIndex, AReaderSeesEveryLastingKeyOnceAndInOrder) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    ScratchDir dir;
    const std::string path = MakeShared(dir);
    // Lasting keys 100 apart with a hole from 3000 to 4999; the writer fills the gaps and the
    // hole and empties them again, so leaves split and go.
    auto lasting = [](int i) { return i < 30 || i >= 50; };
    {
        // Filled without locking, since neither child has been started yet.
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        BBI_FILE* f = BBI_Open(fd, 0, 0, nullptr, 0, 0, 0, 0, 3, 1, 0);
        for (int i = 0; i < 60; ++i) {
            if (!lasting(i)) continue;
            std::string k = SharedKey('s', i * 100);
            ASSERT_EQ(BBI_Insert(f, reinterpret_cast<uint8_t*>(k.data()), i + 1), i + 1);
        }
        BBI_Close(f);
        close(fd);
    }
    const std::string done = dir.Path("done");
    pid_t w = Fork([&] {
        if (!JoinRuntime(rt)) return 90;
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        BBI_FILE* f = BBI_Open(fd, 0, 1, "SHAREDIX", 0, 0, 0, 0, DS_LOCK_ZMR, 1, 0);
        for (int round = 0; round < 3; ++round) {
            for (int pass = 0; pass < 2; ++pass) {
                for (int i = 0; i < 60 * 100; i += 7) {
                    // Lasting keys are left alone: 700 is skipped, while 3500 lies in the hole and
                    // is inserted and deleted like any other.
                    if (i % 100 == 0 && lasting(i / 100)) continue;
                    std::string k = SharedKey('s', i);
                    long r = pass == 0 ? Locked([&] { return BBI_Insert(f, reinterpret_cast<uint8_t*>(k.data()), 5000 + i); })
                                       : Locked([&] { return BBI_Delete(f, reinterpret_cast<uint8_t*>(k.data()), 0); });
                    // The insert returns the number given and the delete the number stored, so one
                    // check serves both passes.
                    if (r != 5000 + i) return 92;
                    if (i % 49 == 0) usleep(1000);
                }
            }
        }
        WriteFile(done, "1");
        return 0;
    });
    pid_t r = Fork([&] {
        if (!JoinRuntime(rt)) return 90;
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        BBI_FILE* f = BBI_Open(fd, 0, 1, "SHAREDIX", 0, 0, 0, 0, DS_LOCK_ZMR, 1, 0);
        int walks = 0;
        // At least two walks are made, so both directions are tried even if the writer finishes
        // early; otherwise walking goes on until the writer's file appears.
        while (walks < 2 || access(done.c_str(), F_OK) != 0) {
            const bool forward = walks % 2 == 0;
            std::vector<std::string> keys;
            uint8_t k[10] = {};
            if (!forward) std::memset(k, 0xFF, 8);
            long res = Locked([&] { return BBI_Start(f, k); });
            if (forward && res != 0) keys.emplace_back(reinterpret_cast<char*>(k), 8);
            for (int guard = 0; guard < 100000; ++guard) {
                res = Locked([&] { return forward ? BBI_Next(f, k) : BBI_Prev(f, k); });
                if (res == 0) break;
                keys.emplace_back(reinterpret_cast<char*>(k), 8);
            }
            // After a complete walk only a plain end or a run past the end is acceptable. Other
            // errors go into the exit status, so 82 means a damaged index and 96 a lock that was
            // not had.
            if (BBI_LastError() != 0 && BBI_LastError() != 3) return 80 + BBI_LastError();
            if (!forward) std::reverse(keys.begin(), keys.end());
            for (size_t i = 1; i < keys.size(); ++i)
                if (keys[i] <= keys[i - 1]) return 10;          // twice or out of order
            // The binary search needs sorted keys, which the loop before has just established.
            // Keys of the writer may come and go, so only the lasting ones are required.
            for (int i = 0; i < 60; ++i)
                if (lasting(i) && !std::binary_search(keys.begin(), keys.end(), SharedKey('s', i * 100)))
                    return 11;   // missed
            ++walks;
        }
        return 0;
    });
    EXPECT_EQ(Wait(w), 0);
    EXPECT_EQ(Wait(r), 0);
    IxReport rep = DecodeIndex(path);
    EXPECT_TRUE(rep.ok()) << rep.Problems();
    // Lasting are 0 to 29 and 50 to 59, which makes 40; whatever the writer inserted has been
    // deleted again.
    EXPECT_EQ(rep.entries.size(), 40u);
    EXPECT_FALSE(rep.free_blocks.empty());    // leaves were removed on the way
}

TEST(KeyFailures, DuplicateCountsStayWithinSixteenBits) {
    struct Case { int lastkey; int existing; long result; int error; int stored; };
    // A later duplicate takes the last count plus 1, an earlier one the first count minus 1. 32766
    // can still become 32767, but 32767 has no successor, and -32767 is refused as well. Steps
    // from -1 or 1 to 0 are treated as damage.
    const Case cases[] = {
        {1, 32766, 5, 0, 32767}, {1, 32767, 0, 2, 0}, {1, -1, 0, 2, 0},
        {0, -32766, 5, 0, -32767}, {0, -32767, 0, 2, 0}, {0, 1, 0, 2, 0},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Layout l;
        l.header(0, 10, 204, 4, 2, 1, 3);
        l.block(2048, 2048, 0xFFFF, 0xFFFF, {EntD("aaaa", c.existing, 7), EndKey(4, true)});
        ASSERT_TRUE(l.write(dir.Path("ix")));
        Opened o(dir.Path("ix"), 0, c.lastkey);
        uint8_t k[6] = {'a', 'a', 'a', 'a'};
        EXPECT_EQ(BBI_Insert(o.f, k, 5), c.result) << c.existing;
        EXPECT_EQ(BBI_LastError(), c.error) << c.existing;
        IxReport rep = DecodeIndex(dir.Path("ix"));
        ASSERT_EQ(rep.entries.size(), c.result ? 2u : 1u) << c.existing;
        if (c.result) {
            // With lastkey the new entry follows the existing one, at index 1; without it the new
            // entry comes first.
            EXPECT_EQ(rep.entries[c.lastkey ? 1 : 0].dup, c.stored) << c.existing;
        }
    }
}

TEST(SharedIndex, ALockThatCannotBeHadRefusesTheOperation) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    ScratchDir dir;
    const std::string path = MakeShared(dir);
    const std::string held = dir.Path("held"), release = dir.Path("release");
    pid_t holder = Fork([&] {
        // Takes the lock directly through the lock manager, under the same name the index
        // operations use, and reports it by a file only once it is held.
        if (!JoinRuntime(rt) || wqt_lock_timed(ZMRI_LOCK_ID, "SHAREDIX", 0, 512, 1) < 0) return 90;
        WriteFile(held, "1");
        // Holds on until told to release, but for no more than 200 * 50 ms = 10 seconds, so a
        // failed test does not leave the child waiting forever.
        for (int i = 0; i < 200 && access(release.c_str(), F_OK) != 0; ++i) usleep(50000);
        return 0;
    });
    // The cases may start only when the lock is really held, or the insert could get it first. The
    // wait is limited to about 2 seconds.
    for (int i = 0; i < 200 && access(held.c_str(), F_OK) != 0; ++i) usleep(10000);
    struct Case { const char* name; int locktype; };
    const Case cases[] = {{"another job holds the index", DS_LOCK_ZMR}, {"no lock manager", DS_LOCK_NOTSET}};
    for (const Case& c : cases) {
        // Each case runs in a child of its own, so it joins the lock table as a separate job from
        // the holder.
        ChildResult r = RunInChild([&] {
            if (!JoinRuntime(rt)) _exit(90);
            int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            BBI_FILE* f = BBI_Open(fd, 0, 1, "SHAREDIX", 0, 0, 0, 0, c.locktype, 1, 0);
            std::string k = SharedKey('x', 1);
            long res = BBI_Insert(f, reinterpret_cast<uint8_t*>(k.data()), 1);
            // Both are needed: a result of 0 alone could also be a refused duplicate, and only
            // error 16 shows that the lock was the reason.
            _exit(res == 0 && BBI_LastError() == 16 ? 0 : 1);
        });
        EXPECT_TRUE(r.ExitedWith(0)) << c.name << " " << r.Describe();
    }
    WriteFile(release, "1");
    EXPECT_EQ(Wait(holder), 0);
    EXPECT_TRUE(DecodeIndex(path).entries.empty());     // nothing ran unlocked
}

}  // namespace
