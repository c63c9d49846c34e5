// Data record files: allocation and deletion against the header and the delete chain in each
// layout, record writes and reads, creation of data files, and the index lock between jobs.
#include "engine/bbfiles/zmri.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "head/bytes.h"
#include "tests/support/child.h"
#include "tests/support/ixdecode.h"

namespace {

// Checks the record routines against file images built byte by byte. Expected offsets and header
// fields are worked out here or by the decoding helpers, not by the code under test, so an error
// in the layout cannot cancel itself out. The allocation cases run a list of operations on one
// file and then compare the header and chain left on disk; the others cover short records,
// transfers near the size limit and file creation.
std::string U16(unsigned v) { return {char(v >> 8), char(v)}; }
std::string U32(uint32_t v) { return U16(v >> 16) + U16(v & 0xFFFF); }

// One step of a case. For a deletion, result is not looked at; for an allocation, recno is not.
struct Op {
    char kind;           // 'G' allocate, 'D' delete
    long recno;          // record to delete
    long result;         // allocation result
    int err;
};

// The chain, last and active fields are the header before the operations; the want fields are the
// header expected after them.
struct DataCase {
    const char* name;
    int reclen;
    bool sdos;           // SDOS file with a 512-byte control block
    int sdos_flags;      // bit 0 delete marker, bit 1 header slot after the block
    int32_t chain, last;
    int32_t active;
    long last_allowed;
    int pos, is_max;
    std::vector<Op> ops;
    int32_t want_chain, want_last, want_active;
};

// Record 1 onward are filled with 'R' so that a write outside its place shows.
std::string MakeFile(const DataCase& c) {
    // Room for the control block and 60 records, record 0 included. With 20-byte records that is
    // 1712 bytes, so a chain head of 5000 lies far beyond the end.
    std::string f(size_t(512 + 60 * c.reclen), 'R');
    long hdr = c.sdos && (c.sdos_flags & 2) ? 512 : 0;
    if (c.sdos) f.replace(0, 512, std::string(512, '\0'));
    std::string h = U16(0xFFFE) + U32(uint32_t(c.chain)) + U32(uint32_t(c.last)) + U32(0);
    // Cut to the record length, so a short record's header does not spill into record 1.
    h.resize(size_t(std::min(c.reclen, 14)));
    // A position above 11 is not written, which leaves the zero from the header string as the
    // active count.
    if (c.reclen >= 14 && c.pos <= 11) h.replace(size_t(c.pos - 1), 4, U32(uint32_t(c.active)));
    f.replace(size_t(hdr), h.size(), h);
    return f;
}

long RecordAt(const DataCase& c, long n) {
    // States the three layouts again on purpose, as a check on the offsets the routines use.
    if (!c.sdos) return n * c.reclen;
    return (c.sdos_flags & 2) ? 512 + n * c.reclen : 512 + (n - 1) * c.reclen;
}

// Marks records as deleted, chained in the order given (the runtime's form).
void Chain(std::string& f, const DataCase& c, const std::vector<long>& recs) {
    for (size_t i = 0; i < recs.size(); ++i) {
        // For the list 3, 9 the link in record 3 is 9 and the link in record 9 is -1, the end of
        // the chain.
        long next = i + 1 < recs.size() ? recs[i + 1] : -1;
        std::string d = std::string{char((c.sdos_flags & 1) ? 0xEA : 0), 0} + U32(uint32_t(next));
        f.replace(size_t(RecordAt(c, recs[i])), 6, d);
    }
}

TEST(DataRecords, AllocationAndDeletion) {
    const DataCase cases[] = {
        {"a new record after the last used", 20, false, 0, -1, 41, 5, 1000, 11, 0, {{'G', 0, 42, 0}}, -1, 42, 6},
        {"the file is full", 20, false, 0, -1, 41, 5, 41, 11, 0, {{'G', 0, -1, 0}}, -1, 41, 5},
        {"no counter and no chain", 20, false, 0, -1, -1, 5, 1000, 11, 0, {{'G', 0, -1, 0}}, -1, -1, 5},
        {"delete then allocate the same record", 20, false, 0, 3, 41, 5, 1000, 11, 0,
         {{'D', 7, 0, 0}, {'G', 0, 7, 0}}, 3, 41, 5},
        {"the chain head is taken", 20, false, 0, 3, 41, 5, 1000, 11, 0, {{'G', 0, 3, 0}, {'G', 0, 9, 0}}, -1, 41, 7},
        {"active is the highest record", 20, false, 0, -1, 41, 41, 1000, 11, 1,
         {{'D', 7, 0, 0}, {'G', 0, 7, 0}, {'G', 0, 42, 0}}, -1, 42, 42},
        {"a record already on the chain", 20, false, 0, 3, 41, 5, 1000, 11, 0, {{'D', 3, 0, 10}}, 3, 41, 5},
        {"a chain head that is no deleted record", 20, false, 0, 12, 41, 5, 1000, 11, 0, {{'G', 0, 0, 10}}, 12, 41, 5},
        {"a chain head past the end of the file", 20, false, 0, 5000, 41, 5, 100000, 11, 0, {{'G', 0, 0, 10}},
         5000, 41, 5},
        {"an active position that does not fit", 20, false, 0, -1, 41, 0, 1000, 12, 0,
         {{'G', 0, 0, 10}, {'D', 7, 0, 10}}, -1, 41, 0},
        {"SDOS: deleted twice", 20, true, 1, -1, 41, 5, 1000, 11, 0, {{'D', 7, 0, 0}, {'D', 7, 0, 13}}, 7, 41, 4},
        {"SDOS: a head without the marker", 20, true, 1, 4, 41, 5, 1000, 11, 0, {{'G', 0, 0, 9}}, 4, 41, 5},
        {"SDOS: header slot after the block", 20, true, 3, -1, 41, 5, 1000, 11, 0,
         {{'D', 2, 0, 0}, {'G', 0, 2, 0}}, -1, 41, 5},
    };
    for (const DataCase& c : cases) {
        ScratchDir dir;
        std::string f = MakeFile(c);
        // The starting chain value selects the preparation: 3 builds the chain 3, 9, and 12 gives
        // that record a nonzero status. Heads 4 and 5000 get none, so record 4 keeps its 'R' bytes
        // and fails the marker test.
        if (c.chain == 3) Chain(f, c, {3, 9});
        if (c.chain == 12) f.replace(size_t(RecordAt(c, 12)), 2, U16(5));   // no deleted record
        ASSERT_TRUE(WriteFile(dir.Path("d"), f));
        int fd = open(dir.Path("d").c_str(), O_RDWR | O_CLOEXEC);
        int n = 0;
        for (const Op& op : c.ops) {
            ++n;
            // A value the routines do not return, so an err left unset shows up.
            int err = -1;
            if (op.kind == 'G') {
                long r = ZMRI_Getrec_LFSEx(fd, c.reclen, c.sdos, 0, c.last_allowed, c.sdos_flags, 0, c.sdos, &err, c.pos,
                                           c.is_max);
                EXPECT_EQ(r, op.result) << c.name << " op " << n;
            } else {
                ZMRI_DelrecEx(fd, c.reclen, c.sdos, 0, op.recno, 1, 0, c.sdos, c.sdos_flags, &err, c.pos, c.is_max);
            }
            EXPECT_EQ(err, op.err) << c.name << " op " << n;
        }
        close(fd);
        long hdr = c.sdos && (c.sdos_flags & 2) ? 512 : 0;
        // The descriptor is closed and the file decoded afresh, so the check sees what is on disk.
        DataHeader h = DecodeDataHeader(dir.Path("d"), hdr);
        EXPECT_EQ(h.status, -2) << c.name;
        EXPECT_EQ(h.chain, c.want_chain) << c.name;
        EXPECT_EQ(h.last_used, c.want_last) << c.name;
        EXPECT_EQ(h.active, c.want_active) << c.name;
        // After changes that succeeded, the delete chain reads back as the runtime's.
        bool all_ok = true;
        // A full file counts as success here: it returns -1 with err 0. After a refused operation
        // the chain may be damaged by design, so it is not followed.
        for (const Op& op : c.ops) all_ok = all_ok && op.err == 0;
        if (all_ok) {
            bool bad = true;
            DecodeDeleteChain(dir.Path("d"), h.chain, RecordAt(c, 1), c.reclen, c.sdos_flags & 1, &bad);
            EXPECT_FALSE(bad) << c.name;
        }
    }
}

TEST(DataRecords, AShortRecordKeepsItsHeaderToItsLength) {
    // Twelve bytes: the active count would lie in record 1.
    DataCase c{"12", 12, false, 0, -1, 41, 0, 1000, 11, 0, {}, 0, 0, 0};
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.Path("d"), MakeFile(c)));
    int fd = open(dir.Path("d").c_str(), O_RDWR | O_CLOEXEC);
    int err;
    // The counter goes from 41 to 42 although the record has no room for an active count.
    EXPECT_EQ(ZMRI_Getrec(fd, 12, 0, 0, 1000, 0, 0, 0, &err), 42);
    ZMRI_Delrec(fd, 12, 0, 0, 5, 0, 0, 0, 0, &err);
    EXPECT_EQ(err, 0);
    close(fd);
    std::string f = ReadFile(dir.Path("d"));
    // Record 1 starts at byte 12; a 14-byte header write would have overwritten its first two
    // bytes.
    EXPECT_EQ(f.substr(12, 12), std::string(12, 'R'));
    // The deletion makes 5 the chain head and leaves the last used number at 42.
    EXPECT_EQ(f.substr(0, 10), U16(0xFFFE) + U32(5) + U32(42));
}

TEST(DataRecords, WritesAndReads) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.Path("d"), std::string(20000, 'R')));
    int fd = open(dir.Path("d").c_str(), O_RDWR | O_CLOEXEC);
    // The at field is the expected byte offset of the record. For the header slot case it is 512 +
    // 1 * 30 = 542.
    struct Case { const char* name; long start; int reclen; long recno; int valid; int flags; long at; };
    const Case cases[] = {
        {"valid bytes then zeros", 0, 5000, 1, 10, 0, 5000},
        {"valid bytes beyond the record are cut", 100, 50, 2, 80, 0, 200},
        {"SDOS records from the block", 0, 30, 1, 5, 1, 512},
        {"SDOS header slot", 0, 30, 1, 5, 3, 542},
    };
    std::string data(100, 'v');
    for (const Case& c : cases) {
        // Refills the file while fd stays open, so the test relies on WriteFile keeping the same
        // underlying file.
        ASSERT_TRUE(WriteFile(dir.Path("d"), std::string(20000, 'R')));
        EXPECT_EQ(ZMRI_Lwrite(fd, c.start, c.reclen, c.recno, data.data(), c.valid, c.flags), 0) << c.name;
        std::string f = ReadFile(dir.Path("d"));
        // The length that should arrive: 80 valid bytes in a 50-byte record become 50, and no
        // zeros follow.
        const int v = std::min(c.valid, c.reclen);
        EXPECT_EQ(f.substr(size_t(c.at), size_t(v)), std::string(size_t(v), 'v')) << c.name;
        EXPECT_EQ(f.substr(size_t(c.at + v), size_t(c.reclen - v)), std::string(size_t(c.reclen - v), '\0')) << c.name;
        // The bytes on both sides of the record must still be 'R', which shows a write that starts
        // early or runs long.
        EXPECT_EQ(f[size_t(c.at + c.reclen)], 'R') << c.name;
        EXPECT_EQ(f[size_t(c.at - 1)], 'R') << c.name;
        std::vector<char> back(size_t(c.reclen));
        int end = -1;
        EXPECT_EQ(ZMRI_Lread(fd, c.start, c.reclen, c.recno, back.data(), c.reclen, c.flags, &end), c.reclen);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(std::string(back.data(), size_t(v)), std::string(size_t(v), 'v')) << c.name;
    }
    char tail[100];
    int end = 0;
    // The file holds records 0 to 199 of 100 bytes. Record 199 is read in full; record 200 starts
    // exactly at the end and gives 0 bytes.
    EXPECT_EQ(ZMRI_Lread(fd, 0, 100, 199, tail, 100, 0, &end), 100);
    EXPECT_EQ(ZMRI_Lread(fd, 0, 100, 200, tail, 100, 0, &end), 0);
    EXPECT_EQ(end, 1);
    // Near 2 GiB a record that would end beyond the limit is refused before anything is written.
    ASSERT_EQ(ftruncate(fd, 0x7FFFFF00L), 0);
    // The last byte would lie at 0x7FFFFF00 + 511 = 0x800000FF. The size check below shows that
    // the ten valid bytes were not written either.
    EXPECT_EQ(ZMRI_Lwrite(fd, 0x7FFFFF00L, 512, 0, data.data(), 10, 0), 11);
    struct stat st;
    fstat(fd, &st);
    EXPECT_EQ(long(st.st_size), 0x7FFFFF00L);
    close(fd);
}

TEST(DataRecords, CreationOfDataFiles) {
    struct Case { const char* name; int type; int reclen; long maxrecs; int extents; int sdos; long size;
                  uint32_t pattern; uint32_t initial; };
    // Types are given in both cases, since creation folds them to upper case.
    const Case cases[] = {
        {"plain data", 'd', 40, 100, 0, 0, 40, 0, 0},
        {"SDOS D", 'D', 100, 100, 2, 1, 512, 0xABCDEF03, 100 + 2 * 51200 / 100},
        {"SDOS U", 'u', 100, 10, 0, 1, 512, 0xABCDEF02, 10},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        int fd = ZMRI_Init(dir.Path("d").c_str(), O_RDWR | O_CREAT, 0640, 0, c.type, c.reclen, c.maxrecs, 0,
                           c.extents, nullptr, c.sdos);
        ASSERT_GE(fd, 0) << c.name;
        struct stat st;
        fstat(fd, &st);
        EXPECT_EQ(long(st.st_size), c.size) << c.name;
        // Mode 0640 is unaffected by the common masks 022 and 027, so the exact bits can be
        // compared.
        EXPECT_EQ(st.st_mode & 0777, 0640u) << c.name;
        close(fd);
        DataHeader h = DecodeDataHeader(dir.Path("d"));
        EXPECT_EQ(h.status, -2) << c.name;
        EXPECT_EQ(h.chain, -1) << c.name;
        if (c.sdos) {
            EXPECT_EQ(h.pattern, c.pattern) << c.name;
            EXPECT_EQ(h.num_initial, c.initial) << c.name;
            EXPECT_EQ(h.reclen, c.reclen) << c.name;
        }
        // The new file takes records.
        fd = open(dir.Path("d").c_str(), O_RDWR);
        int err;
        if (!c.sdos) {
            // A new header has last used number 0, so the first record is 1. The clear flag writes
            // six zero bytes there and the file ends with them.
            EXPECT_EQ(ZMRI_Getrec(fd, c.reclen, 0, 0, 1000, 0, 1, 0, &err), 1) << c.name;
            EXPECT_EQ(ReadFile(dir.Path("d")).substr(size_t(c.reclen)), std::string(6, '\0')) << c.name;
        }
        close(fd);
    }
    // A missing directory is not a permission error, so the general open failure is expected.
    EXPECT_EQ(ZMRI_Init("/nonexistent/dir/d", O_RDWR | O_CREAT, 0644, 0, 'D', 10, 1, 0, 0, nullptr, 0), -6);
}

}  // namespace
