// The BB file layer: record positions on hand-made files, reads and writes, allocation,
// locks through the runtime's lock table, and walks of link and record-number indexes.
#include "engine/bbfiles/bbf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/bbfiles/bbrec.h"
#include "engine/bbfiles/wqtlock.h"
#include "engine/bbfiles/zmri.h"
#include "head/bytes.h"
#include "tests/support/bbruntime.h"
#include "tests/support/child.h"
#include "tests/support/ixdecode.h"

namespace {

struct Table {
    BB_CONN conn;
    BBF bbf;
    Table(int kind, int reclen, long start = 0, int flags = 0) {
        bbf.conn = &conn;
        bbf.kind = kind;
        bbf.reclen = bbf.extlen = reclen;
        bbf.start = start;
        bbf.flags = flags;
        bbf.record.assign(size_t(reclen), 0);
        std::strcpy(bbf.logical, "CUST");
        bbf.sql_name = "CUSTOMERS";
        bbf.data_file = "custfile";
    }
};

TEST(RecordPositions, ByKindAndSdosForm) {
    struct Case { int kind; int flags; long start; long recno; long offset; int reclen_of; };
    const int marked = BBF_ISSDOS | BBF_SDFCB;
    const Case cases[] = {
        {BB_KIND_L, 0, 0, 0, 0, 14},            // record 0: the control record's 14 bytes
        {BB_KIND_L, 0, 100, 3, 100 + 3 * 40, 40},
        {BB_KIND_D, 0, 0, 0, 0, 40},
        {BB_KIND_D, 0, 8, 2, 88, 40},
        {BB_KIND_L, BBF_ISSDOS, 0, 0, 0, 14},   // SDOS without the marker: plain positions
        {BB_KIND_L, marked | BBF_SDOSHEADER, 0, 0, 512, 14},
        {BB_KIND_L, marked | BBF_SDOSHEADER, 0, 2, 512 + 80, 40},
        {BB_KIND_L, marked, 0, 0, 512, 14},
        {BB_KIND_L, marked, 0, 1, 512, 40},
        {BB_KIND_L, marked, 1024, 3, 1024 + 512 + 80, 40},
        {BB_KIND_X, 0, 512, 77, 589, 40},
        {BB_KIND_I, 0, 0, 5, -1, 40},
    };
    for (const Case& c : cases) {
        Table t(c.kind, 40, c.start, c.flags);
        EXPECT_EQ(BBF_GetOffset(&t.bbf, c.recno), c.offset) << c.kind << "/" << c.flags << "/" << c.recno;
        EXPECT_EQ(BBF_GetRecLen(&t.bbf, c.recno), c.reclen_of);
    }
    EXPECT_EQ(BBF_InitialRecno(BB_KIND_D), 0);
    EXPECT_EQ(BBF_InitialRecno(BB_KIND_L), 1);
    EXPECT_EQ(BBF_InitialRecno(BB_KIND_X), 1);
    EXPECT_EQ(BBF_InitialRecno(7), -1);
}

TEST(RecordStatus, DeletedRecordsByFileForm) {
    struct Case { int kind; int flags; const char* first; int deleted; };
    const Case cases[] = {
        {BB_KIND_L, 0, "\x00\x01", 0},
        {BB_KIND_L, 0, "\x00\x00", 1},
        {BB_KIND_L, 0, "\xFF\xFE", 1},          // negative status
        {BB_KIND_L, BBF_ISKVT, "\xFF\xFE", 0},  // KVT: any non-zero value is live
        {BB_KIND_L, BBF_ISKVT, "\x00\x00", 1},
        {BB_KIND_L, BBF_SDOSSTATUS, "\xEA\x00", 1},
        {BB_KIND_L, BBF_SDOSSTATUS, "\x00\x00", 0},
        {BB_KIND_D, 0, "\x00\x00", 0},
        {BB_KIND_X, 0, "\x00\x00", 0},
        {9, 0, "\x00\x01", -1},
    };
    for (const Case& c : cases) {
        Table t(c.kind, 8, 0, c.flags);
        std::memcpy(t.bbf.record.data(), c.first, 2);
        EXPECT_EQ(BBF_IsDeleted(&t.bbf), c.deleted) << c.kind << "/" << c.flags;
    }
}

struct DataFile : ::testing::Test {
    ScratchDir dir;
    Table t{BB_KIND_L, 16};
    std::string path;
    void Create(long maxrecs = 10, long start = 0, int kind = BB_KIND_L) {
        path = dir.Path("custfile");
        t.bbf.kind = kind;
        t.bbf.start = start;
        t.bbf.data_file = path;
        t.bbf.flags |= BBF_DELREC;
        int fd = ZMRI_Init(path.c_str(), O_RDWR | O_CREAT, 0600, start, 'D', 16, maxrecs, 0, 0, nullptr, 0);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_EQ(BBF_Open(&t.bbf), 0);
    }
    void TearDown() override { BBF_Close(&t.bbf); }
};

TEST_F(DataFile, AllocationWritesReadsAndDeletionAsTheRuntimeSeesThem) {
    Create();
    long a = BBF_Getrec(&t.bbf), b = BBF_Getrec(&t.bbf), c = BBF_Getrec(&t.bbf);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    BBF_UnLock(&t.bbf);
    EXPECT_EQ(DecodeDataHeader(path).last_used, 3);
    EXPECT_EQ(BBF_LastUsed(&t.bbf), 3);
    const uint8_t rec[6] = {0, 1, 'A', 'B', 'C', 'D'};
    EXPECT_EQ(BBF_Write(&t.bbf, rec, 6, 2), 6);   // padded to the record length
    uint8_t back[16];
    std::memset(back, 0x77, sizeof back);
    EXPECT_EQ(BBF_Read(&t.bbf, back, 0, 2, 1), 16);
    EXPECT_EQ(std::memcmp(back, rec, 6), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 6), 10), std::string(10, '\0'));
    EXPECT_EQ(BBF_Delrec(&t.bbf, 2), 0);
    EXPECT_EQ(BBF_Delrec(&t.bbf, 1), 0);
    bool bad = false;
    DataHeader h = DecodeDataHeader(path);
    EXPECT_EQ(DecodeDeleteChain(path, h.chain, 16, 16, false, &bad), (std::vector<long>{1, 2}));
    EXPECT_FALSE(bad);
    EXPECT_EQ(BBF_Getrec(&t.bbf), 1);   // the freed record comes back first
    BBF_UnLock(&t.bbf);
    // Reading past the end reads nothing.
    EXPECT_EQ(BBF_Read(&t.bbf, back, 0, 50, 1), 0);
}

TEST_F(DataFile, AnUnreadableControlRecordIsAnErrorNotNoLimit) {
    Create();
    ASSERT_EQ(ftruncate(t.bbf.fd, 4), 0);
    EXPECT_EQ(BBF_LastUsed(&t.bbf), -1);
    t.bbf.kind = BB_KIND_D;
    t.bbf.last_record = 77;
    EXPECT_EQ(BBF_LastUsed(&t.bbf), 77);
    t.bbf.kind = BB_KIND_L;
    t.bbf.reclen = 8;   // a control record shorter than 10 bytes holds no counter
    EXPECT_EQ(BBF_LastUsed(&t.bbf), 77);
    t.bbf.reclen = 16;
}

TEST_F(DataFile, OtherKindsAllocateNothing) {
    Create();
    t.bbf.kind = BB_KIND_D;
    EXPECT_EQ(BBF_Getrec(&t.bbf), -1);
    EXPECT_EQ(BBF_Delrec(&t.bbf, 1), -1);
    t.bbf.kind = BB_KIND_I;
    t.bbf.recno = 12;
    EXPECT_EQ(BBF_Getrec(&t.bbf), 12);
    EXPECT_EQ(BBF_Delrec(&t.bbf, 12), 0);
    t.bbf.kind = BB_KIND_L;
}

TEST(SdosFiles, MarkersAtByte20) {
    struct Case { uint8_t last; int open; bool marked; };
    const Case cases[] = {{0x00, 0, true}, {0x03, 0, true}, {0x02, -1, false}, {0x01, 0, false}};
    for (const Case& c : cases) {
        ScratchDir dir;
        std::string data(64, '\0');
        data[20] = char(0xAB), data[21] = char(0xCD), data[22] = char(0xEF), data[23] = char(c.last);
        ASSERT_TRUE(WriteFile(dir.Path("sd"), data));
        Table t(BB_KIND_L, 16, 0, BBF_ISSDOS | BBF_SDFCB);
        t.bbf.data_file = dir.Path("sd");
        EXPECT_EQ(BBF_Open(&t.bbf), c.open) << int(c.last);
        EXPECT_EQ((t.bbf.flags & BBF_SDFCB) != 0, c.marked) << int(c.last);
        BBF_Close(&t.bbf);
    }
    Table t(8, 16);
    EXPECT_EQ(BBF_Open(&t.bbf), -1);   // no such table kind
}

// ---- locks through the runtime's lock table

struct Locks : DataFile {
    FakeRuntime rt;
    void SetUp() override {
        ASSERT_TRUE(rt.ok());
        wqt_lock_flags(0, nullptr, nullptr, nullptr, nullptr, nullptr, rt.key_base, FakeRuntime::kKeyStep);
        ASSERT_EQ(DS_LOCK_Connect(DS_LOCK_ZMR, nullptr), 0);
        t.conn.locktype = DS_LOCK_ZMR;
        t.bbf.locktype = DS_LOCK_ZMR;
        Create();
    }
    void TearDown() override {
        BBF_Close(&t.bbf);
        DS_LOCK_Disconnect(DS_LOCK_ZMR);
    }
};

TEST_F(Locks, RequestEntriesByLockNameChoice) {
    struct Case { int choice; const char* name; };
    const Case cases[] = {{0, "CUST"}, {1, "CUSTOMERS"}, {2, "CUSTFILE"}};   // the table keeps names in capitals
    t.bbf.start = 32;   // ranges are relative to record 0
    for (const Case& c : cases) {
        t.conn.lockname = c.choice;
        std::string saved = t.bbf.data_file;
        t.bbf.data_file = "custfile";
        ASSERT_EQ(BBF_Lock(&t.bbf, 3), 0);
        std::string want = std::string(c.name).substr(0, 10) + ":48-63:1:" + std::to_string(t.bbf.data_lock);
        EXPECT_EQ(DescribeLocks(rt), want);
        BBF_UnLock(&t.bbf);
        EXPECT_EQ(DescribeLocks(rt), "");
        t.bbf.data_file = saved;
    }
    t.bbf.start = 0;
    const DS_LOCK_RQST ix[2] = {{"IX1", 0, 512}, {"IX2", 0, 2048}};
    ASSERT_EQ(BBF_LockIndex(&t.bbf, ix, 2), 0);
    EXPECT_EQ(DescribeLocks(rt), "IX1:0-511:1:" + std::to_string(t.bbf.index_lock) + " IX2:0-2047:1:" +
                                     std::to_string(t.bbf.index_lock + 1));
    BBF_UnLock(&t.bbf);
    EXPECT_EQ(DescribeLocks(rt), "");
    EXPECT_EQ(BBF_LockIndex(&t.bbf, ix, 0), 0);   // no real index: nothing locked
}

TEST_F(Locks, ARuntimeJobHoldingRecordZeroTimesOutAllocation) {
    rt.PlantLock(0, 4242, 7, 50, "CUST", 0, 13);
    std::string before = ReadFile(path);
    t.conn.lock_timeout = 0;
    EXPECT_LT(BBF_Getrec(&t.bbf), 1);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(DescribeLocks(rt), "CUST:0-13:7:50");
}

TEST_F(Locks, TimeOutsCountAttemptsOneSecondApart) {
    rt.PlantLock(0, 4242, 7, 50, "CUST", 16, 31);   // record 1
    struct Case { int timeout; double at_least, below; };
    const Case cases[] = {{0, 0, 0.9}, {2, 1.9, 3.5}};
    for (const Case& c : cases) {
        t.conn.lock_timeout = c.timeout;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(BBF_Lock(&t.bbf, 1), -1);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(s, c.at_least) << c.timeout;
        EXPECT_LT(s, c.below) << c.timeout;
    }
}

TEST_F(Locks, ANegativeTimeOutWaitsUntilGranted) {
    rt.PlantLock(0, 4242, 7, 50, "CUST", 16, 31);
    pid_t child = fork();
    if (child == 0) {
        sleep(2);
        std::memset(rt.seg + rt.lt_off + 4, 0, 32);   // the job lets go
        rt.SetInUseCount(0);
        _exit(0);
    }
    t.conn.lock_timeout = -1;
    EXPECT_EQ(BBF_Lock(&t.bbf, 1), 0);
    BBF_UnLock(&t.bbf);
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace
