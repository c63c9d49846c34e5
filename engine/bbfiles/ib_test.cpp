// Index files byte by byte: what creation and conversion write (read back by the independent
// decoder and compared with the layouts), and the block manager's allocation limits: the
// initial region, the link value 0xFFFF, 64 extents, the 2 GiB file limit, the free chain and
// the control block of an extended data file.
#include "engine/bbfiles/ib.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/bbfiles/zmri.h"
#include "head/bytes.h"
#include "tests/support/child.h"
#include "tests/support/ixdecode.h"

namespace {

// Bytes are big-endian, as in the index files. Only the low 16 bits survive, so larger values must
// be split first: 75000 (0x124F8) would come out as 24 F8.
std::string U16(unsigned v) { return {char(v >> 8), char(v)}; }
std::string U32(uint32_t v) { return U16(v >> 16) + U16(v & 0xFFFF); }

// A failed fstat gives -1, which no size expected in these tests equals, so the comparison fails
// instead of passing by accident.
long FileSize(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? long(st.st_size) : -1;
}

TEST(IndexCreation, ZmriInitWritesTheRuntimesHeader) {
    struct Case { const char* name; int type; int keylen; long maxrecs; int extents;
                  int blksize, entlen, maxent, flags; long initial; bool big; };
    // The expected maxima are the room after the block header divided by the entry length, rounded
    // down: (512 - 4) / 14 = 36, (2048 - 8) / 16 = 127. The fourth case asks for 75000 initial
    // blocks, more than 16 bits hold, and so must come out in the big form.
    const Case cases[] = {
        {"unique 512", 'I', 10, 500, 1, 512, 14, 36, 0, 600, false},
        {"duplicates 512", 'j', 10, 500, 0, 512, 14, 36, 1, 500, false},
        {"duplicates 2048 with counts", 'J', 10, 100000, 0, 2048, 16, 127, 3, 25000, false},
        {"unique big form", 'I', 10, 300000, 0, 2048, 14, 145, 2, 75000, true},
        {"at least two blocks", 'I', 4, 0, 0, 512, 8, 63, 0, 2, false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        int fd = ZMRI_Init(dir.Path("ix").c_str(), O_RDWR | O_CREAT, 0644, 0, c.type, c.keylen, c.maxrecs, 0,
                           c.extents, nullptr, 0);
        ASSERT_GE(fd, 0) << c.name;
        EXPECT_EQ(FileSize(fd), 2L * c.blksize) << c.name;    // not extended to the initial region
        close(fd);
        IxReport r = DecodeIndex(dir.Path("ix"));
        EXPECT_TRUE(r.ok()) << c.name << ": " << r.Problems();
        EXPECT_EQ(r.h.blksize, c.blksize) << c.name;
        EXPECT_EQ(r.h.entlen, c.entlen) << c.name;
        EXPECT_EQ(r.h.maxent, c.maxent) << c.name;
        // Half is taken from the room in bytes, not from the maximum: 508 / 2 = 254, and 254 / 14
        // = 18.
        EXPECT_EQ(r.h.half, (c.blksize - (c.blksize == 2048 ? 8 : 4)) / 2 / c.entlen) << c.name;
        EXPECT_EQ(r.h.flags, c.flags) << c.name;
        EXPECT_EQ(r.h.big, c.big) << c.name;
        EXPECT_EQ(r.h.initial, c.big ? c.initial : (c.initial & 0xFFFF)) << c.name;
        EXPECT_EQ(r.h.next_initial, 2) << c.name;
        EXPECT_EQ(r.h.root, 1) << c.name;
        EXPECT_EQ(r.h.pattern, 0xABCDEF01u) << c.name;
        EXPECT_TRUE(r.entries.empty()) << c.name;
        std::string bytes = ReadFile(dir.Path("ix"));
        // The root: entry count 1, everything else 0xFF.
        EXPECT_EQ(bytes.substr(size_t(c.blksize), 2), U16(1)) << c.name;
        // The file is exactly two blocks long, so a search to its end covers the rest of the root
        // and nothing more.
        EXPECT_EQ(bytes.find_first_not_of('\xFF', size_t(c.blksize) + 2), std::string::npos) << c.name;
        // 75000 is 0x124F8: 0x24F8 stays at byte 4 and the high byte 1 goes to byte 16, just
        // behind the marker. Next initial block and root are small, so their high bytes are 0.
        if (c.big) {
            const std::string high{char(c.initial >> 16), 0, 0};
            EXPECT_EQ(bytes.substr(14, 5), U16(12345) + high) << c.name;
        }
    }
}

TEST(IndexCreation, ExtensibleIndexesAndConversion) {
    ScratchDir dir;
    int fd = open(dir.Path("x").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    uint8_t buf[2048];
    // A block size other than 512 or 2048 is refused; the size check below also shows that this
    // call left nothing in the file.
    EXPECT_EQ(IB_IndexCreate(fd, 2, 1000, 4, buf), -1);
    ASSERT_EQ(IB_IndexCreate(fd, 2, 512, 6, buf), 0);
    std::string b = ReadFile(dir.Path("x"));
    ASSERT_EQ(b.size(), 2048u);
    // Each index takes a header and a root, so the second starts at 2 * 512 = 1024. Creation is
    // given no key length, which is why entry length, maximum and half block are still 0 here.
    for (long off : {0L, 1024L}) {
        EXPECT_EQ(b.substr(size_t(off), 16), U16(0) + U16(0) + U16(2) + U16(2) + U16(1) + U16(0) + U16(0) + U16(0));
        EXPECT_EQ(b.substr(size_t(off) + 128, 12), U32(0x9324C0B9) + U32(0) + U32(6));
        EXPECT_EQ(b.substr(size_t(off) + 512, 2), U16(1));
    }
    close(fd);

    // A plain index becomes extensible once.
    fd = ZMRI_Init(dir.Path("p").c_str(), O_RDWR | O_CREAT, 0644, 0, 'I', 8, 100, 0, 0, nullptr, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(IB_ExtendIndex(fd, 0, 10, 100), 1);            // below the current size
    // The requested end is rounded up to a whole 512-byte block: 3000 becomes 6 * 512 = 3072.
    EXPECT_EQ(IB_ExtendIndex(fd, 0, 10, 3000), 0);
    EXPECT_EQ(FileSize(fd), 3072);
    IxReport r = DecodeIndex(dir.Path("p"));
    EXPECT_TRUE(r.h.extensible);
    EXPECT_EQ(r.h.extent_size, 10u);
    // The index is extensible by now, and a second conversion answers 6 rather than changing it
    // again.
    EXPECT_EQ(IB_ExtendIndex(fd, 0, 10, -1), 6);
    close(fd);

    // Flagging: an extent size from the initial region, and the file covers the region
    // without a byte of a used block changed.
    fd = ZMRI_Init(dir.Path("f").c_str(), O_RDWR | O_CREAT, 0644, 0, 'I', 8, 100, 0, 0, nullptr, 0);
    // With -1 the extent size is derived: an initial region of 100 blocks gives 10. Unlike
    // IB_ExtendIndex, this call may be repeated on an index that is already extensible, as the
    // second one below does.
    EXPECT_EQ(IB_FlagIsam(fd, 0, -1), 0);
    r = DecodeIndex(dir.Path("f"));
    EXPECT_EQ(r.h.extent_size, 10u);
    EXPECT_EQ(FileSize(fd), 100 * 512);
    std::string before = ReadFile(dir.Path("f"));
    EXPECT_EQ(IB_FlagIsam(fd, 0, 2), 0);
    r = DecodeIndex(dir.Path("f"));
    EXPECT_EQ(r.h.extent_size, 4u);                           // at least 4
    // Block 0 is left out of the comparison because the new extent size is stored there.
    EXPECT_EQ(ReadFile(dir.Path("f")).substr(512), before.substr(512));
    close(fd);
}

// A hand-laid block 0 for the allocation cases.
std::string Header(int blksize, long initial, long next, bool big, bool ext, long extent_size,
                   const std::vector<uint32_t>& extents = {}, long used = 0) {
    std::string h = U16(12) + U16(40) + U16(initial & 0xFFFF) + U16(next & 0xFFFF) + U16(1) + U16(20) +
                    U16(blksize == 2048 ? 2 : 0) + U16(big ? 12345 : 0);
    // The high bytes are written only in the big form. Padding to 128 then puts the signature at
    // its fixed place, and the five words after it bring the extent offsets to byte 148.
    h += std::string{char(big ? initial >> 16 : 0), char(big ? next >> 16 : 0), 0, 0};
    h.resize(128, '\0');
    if (ext) {
        h += U32(0x9324C0B9) + U32(0) + U32(uint32_t(extent_size)) + U32(uint32_t(used)) +
             U32(uint32_t(extents.size()));
        for (uint32_t e : extents) h += U32(e);
    }
    h.resize(512, '\0');
    return h;
}

// Runs one operation for the length of a scope. The block manager keeps a single image per
// process, so two of these must not be alive at once, and a test that reads the file afterwards
// must close the scope first.
struct Prepared {
    int fd;
    uint8_t buf[512];
    explicit Prepared(const std::string& path, int reuse = 0) {
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        // The reuse switch is global and would otherwise carry over from the preceding case.
        IB_Global().bbreuse = reuse;
        prepared = IB_Prepare(fd, 0, buf);
    }
    ~Prepared() {
        // Finish comes before close because it may still write block 0 through this descriptor.
        IB_Finish();
        close(fd);
    }
    int prepared;
};

TEST(BlockAllocation, LimitsOfEachForm) {
    ScratchDir dir;
    std::string path = dir.Path("ix");
    struct Case { const char* name; std::string header; int reuse; std::vector<long> blocks; int last; };
    std::vector<uint32_t> full(64, 4096);
    // 64 one-block extents with the last one used up, so the next allocation would need a 65th.
    for (size_t i = 0; i < full.size(); ++i) full[i] = uint32_t(4096 + 512 * i);
    // Each case lists the blocks handed out in order, then the result of one more call. With 3
    // initial blocks and extents of 2, block 2 ends the region, 3 and 4 fill the first extent, 5
    // opens the second, and 6 still succeeds. Block 0xFFFF is never given out, since as a link it
    // means none: 16-bit numbering stops there, the big form goes on at 0x10000.
    const Case cases[] = {
        {"plain region runs out", Header(512, 4, 2, false, false, 0), 0, {2, 3}, -1},
        {"plain with reuse and an empty chain", Header(512, 3, 2, false, false, 0), 1, {2}, -1},
        {"16-bit links end at 0xFFFE", Header(512, 0xFFFF, 0xFFFE, false, true, 4), 0, {0xFFFE}, -1},
        {"big form skips 0xFFFF", Header(2048, 0xFFFF, 0xFFFE, true, true, 4), 0, {0xFFFE, 0x10000, 0x10001}, 0},
        {"extensible adds an extent", Header(512, 3, 2, false, true, 2), 0, {2, 3, 4, 5}, 0},
        {"no 65th extent", Header(512, 3, 3, false, true, 1, full, 1), 0, {}, -1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFile(path, c.header + std::string(1024, '\0')));
        Prepared p(path, c.reuse);
        ASSERT_EQ(p.prepared, 0) << c.name;
        for (long want : c.blocks) {
            // -5 is no block number, so an allocation that reports success without storing one is
            // caught.
            long got = -5;
            ASSERT_EQ(IB_Allocate(&got), 0) << c.name;
            EXPECT_EQ(got, want) << c.name;
            uint8_t blk[2048] = {};
            // Writing the block proves that its number also maps to a byte offset. The buffer is
            // large enough for either block size.
            EXPECT_EQ(IB_Write(got, blk, -1), 0) << c.name << " block " << got;
        }
        long got = -5;
        int r = IB_Allocate(&got);
        if (c.last == 0) EXPECT_EQ(r, 0) << c.name;
        else EXPECT_EQ(r, c.last) << c.name;
    }
}

TEST(BlockAllocation, TheFreeChainIsCheckedAndRecognisedByBlockNumber) {
    ScratchDir dir;
    std::string path = dir.Path("ix");
    ASSERT_TRUE(WriteFile(path, Header(512, 3, 3, false, true, 2) + std::string(1024, '\0')));
    {
        Prepared p(path);
        long a, b, c;
        ASSERT_EQ(IB_Allocate(&a), 0);    // 3: first block of the first extent
        ASSERT_EQ(IB_Allocate(&b), 0);
        ASSERT_EQ(IB_Allocate(&c), 0);    // 5: in the second extent
        EXPECT_EQ(c, 5);
        // Released blocks go to the front of the chain, so freeing 5 and then 3 leaves 3 before 5,
        // the order the decoder reports below.
        ASSERT_EQ(IB_Release(c), 0);
        ASSERT_EQ(IB_Release(a), 0);
        // Offset / block size would say 3 for block 5's record; the record's own number counts.
        EXPECT_EQ(IB_DeletedBlocks(2, 5), 1);
        EXPECT_EQ(IB_DeletedBlocks(2, 4), 0);
        // Block 4 is still in use, yet a count of -1 answers 1: the result means "may have been
        // freed", not that it was.
        EXPECT_EQ(IB_DeletedBlocks(-1, 4), 1);
        // The header started with serial 0, and two releases raised it to 2.
        EXPECT_EQ(IB_GetSerialStamp(), 2u);
    }
    IxReport r = DecodeIndex(path);
    EXPECT_EQ(r.free_blocks, (std::vector<long>{3, 5}));
    // A chain head beyond the end of the file is never handed out.
    std::string bytes = ReadFile(path);
    // Byte 132 holds the chain head. An offset of 1 MiB lies far past the end of this small file,
    // and the answer must be -2 for damage, not -1 for a full index.
    bytes.replace(132, 4, U32(1 << 20));
    ASSERT_TRUE(WriteFile(path, bytes));
    Prepared p(path);
    long got;
    EXPECT_EQ(IB_Allocate(&got), -2);
}

TEST(BlockAllocation, ReadOnlyOperationsWriteNothingBack) {
    ScratchDir dir;
    std::string path = dir.Path("ix");
    ASSERT_TRUE(WriteFile(path, Header(512, 4, 2, false, false, 0) + std::string(1024, '\0')));
    {
        Prepared p(path);
        // Someone else changes block 0 meanwhile; a finish without changes must not undo it.
        int fd = open(path.c_str(), O_RDWR);
        // Byte 6 is the next initial block, 2 in the image held by p. Had finish written that
        // image back, the decoder would find 2 again instead of 3.
        ASSERT_EQ(pwrite(fd, "\x00\x03", 2, 6), 2);
        close(fd);
    }
    EXPECT_EQ(DecodeIndex(path).h.next_initial, 3);
}

TEST(FileExtension, MovesTheControlBlockAndStopsAtTwoGigabytes) {
    ScratchDir dir;
    std::string path = dir.Path("d");
    std::string ctrl = U32(0xA5E18490) + std::string(508, 'c');
    ASSERT_TRUE(WriteFile(path, std::string(1024, 'r') + ctrl));
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // 1000 is rounded up to 1024. The new space begins where the control block stood, and that
    // block moves to 1024 + 1024 = 2048.
    EXPECT_EQ(IB_ExtendFile(fd, 1000), 1024);
    std::string b = ReadFile(path);
    ASSERT_EQ(b.size(), 1024u + 1024u + 512u);
    EXPECT_EQ(b.substr(2048), ctrl);
    close(fd);

    // A sparse index near 2 GiB: the extent that would end beyond it is refused as a full index.
    std::string ix = dir.Path("big");
    ASSERT_TRUE(WriteFile(ix, Header(512, 3, 3, false, true, 8) + std::string(1024, '\0')));
    fd = open(ix.c_str(), O_RDWR | O_CLOEXEC);
    // An extent of 8 blocks needs 4096 bytes, but only 2048 are left below the limit. ftruncate
    // makes the file sparse, so the test takes almost no disk space.
    ASSERT_EQ(ftruncate(fd, 0x7FFFFFFFL - 2048), 0);
    close(fd);
    Prepared p(ix);
    long got;
    EXPECT_EQ(IB_Allocate(&got), -1);
    // The refused extent must not leave the file partly grown.
    EXPECT_EQ(FileSize(p.fd), 0x7FFFFFFFL - 2048);
}

}  // namespace
