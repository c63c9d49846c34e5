// The BB file layer: record positions on hand-made files, reads and writes, allocation,
// locks through the runtime's lock table, and walks of link and record-number indexes.
#include "engine/bbfiles/bbf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <csignal>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/bbfiles/bbi.h"
#include "engine/bbfiles/bbrec.h"
#include "engine/bbfiles/bbswl.h"
#include "engine/bbfiles/slock.h"
#include "engine/bbfiles/swl.h"
#include "head/codes.h"
#include "engine/bbfiles/wqtlock.h"
#include "engine/bbfiles/zmri.h"
#include "head/bytes.h"
#include "tests/support/bbruntime.h"
#include "tests/support/child.h"
#include "tests/support/ixdecode.h"

namespace {

// Checks the table file layer against files and lock tables that the tests build themselves. Table
// is a bare table without a file; DataFile makes a real data file and opens it, and the fixtures
// for locks and index walks build on that, one adding a fake runtime lock table, the other
// columns, a link chain and a key index. Tests act through the BBF_ calls and compare the results
// with raw bytes or lock entries decoded separately. Some change the kind or length of an open
// table and put it back before teardown.
struct Table {
    BB_CONN conn;
    BBF bbf;
    Table(int kind, int reclen, long start = 0, int flags = 0) {
        // bbf points at the conn beside it, so a Table has to stay where it was built; a copy
        // would still use the first one's connection.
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
    // Marked SDOS files shift the records by 512 bytes. With BBF_SDOSHEADER record 0 has a slot of
    // its own, so record 2 lies at 512 + 2 * 40 = 592. Without it records 0 and 1 both begin at
    // 512, and with start 1024 record 3 lies at 1024 + 512 + 2 * 40 = 1616. Kind X adds the record
    // number as bytes: 512 + 77 = 589.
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
    // The first two bytes decide. A plain L file reads them as a signed number: 1 is live, zero
    // and negative values are deleted. KVT files count the negative case as live, and under
    // BBF_SDOSSTATUS zero is the live value. D and X have no such status, so zero bytes there
    // still mean a live record.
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

// A table of 16-byte records on a file in its own scratch directory. Create has to run before a
// test uses the file.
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
        int fd = ZMRI_Init(path.c_str(), O_RDWR | O_CREAT, 0600, start, 'D', t.bbf.reclen, maxrecs, 0, 0, nullptr, 0);
        // A failed ASSERT returns from Create alone, not from the function that called it; Fill
        // therefore asks HasFatalFailure before it goes on.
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
    // The 0x77 fill shows that the ten zero bytes checked below came from the file and were not in
    // the buffer before.
    std::memset(back, 0x77, sizeof back);
    EXPECT_EQ(BBF_Read(&t.bbf, back, 0, 2, 1), 16);
    EXPECT_EQ(std::memcmp(back, rec, 6), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 6), 10), std::string(10, '\0'));
    // Deleting 2 and then 1 puts the later one at the head of the chain, 1 -> 2, which is why the
    // next allocation answers 1 and not 4.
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
    // Bytes 20 to 22 are the same in each case and the fourth decides: 0 and 3 open and keep
    // BBF_SDFCB, 1 opens but loses the flag, and 2 makes the open fail.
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
    // The order matters: the lock code is pointed at the fake runtime's keys before it connects,
    // and the lock type is set before Create, because opening the data file enters it in the lock
    // table.
    void SetUp() override {
        ASSERT_TRUE(rt.ok());
        wqt_lock_flags(0, nullptr, nullptr, nullptr, nullptr, nullptr, rt.key_base, FakeRuntime::kKeyStep);
        ASSERT_EQ(DS_LOCK_Connect(DS_LOCK_ZMR, nullptr), 0);
        t.conn.locktype = DS_LOCK_ZMR;
        t.bbf.locktype = DS_LOCK_ZMR;
        Create();
    }
    // Replaces DataFile's TearDown, so the table is closed here too, and before the disconnect,
    // while the lock table is still attached.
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
        // Record 3 starts 3 * 16 = 48 bytes after record 0, so the entry reads 48-63; with start
        // counted in it would read 80-95.
        std::string want = std::string(c.name).substr(0, 10) + ":48-63:1:" + std::to_string(t.bbf.data_lock);
        EXPECT_EQ(DescribeLocks(rt), want);
        BBF_UnLock(&t.bbf);
        EXPECT_EQ(DescribeLocks(rt), "");
        t.bbf.data_file = saved;
    }
    t.bbf.start = 0;
    const DS_LOCK_RQST ix[2] = {{"IX1", 0, 512}, {"IX2", 0, 2048}};
    ASSERT_EQ(BBF_LockIndex(&t.bbf, ix, 2), 0);
    // Two requests take two successive lock numbers. index_lock keeps the first, and one
    // BBF_UnLock gives back both.
    EXPECT_EQ(DescribeLocks(rt), "IX1:0-511:1:" + std::to_string(t.bbf.index_lock) + " IX2:0-2047:1:" +
                                     std::to_string(t.bbf.index_lock + 1));
    BBF_UnLock(&t.bbf);
    EXPECT_EQ(DescribeLocks(rt), "");
    EXPECT_EQ(BBF_LockIndex(&t.bbf, ix, 0), 0);   // no real index: nothing locked
}

TEST_F(Locks, TheDataFileRegistersSharedOnceWhateverItsNames) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    FileEntry e = DecodeFile(rt, 0);
    EXPECT_EQ(e.inode, uint32_t(st.st_ino));
    EXPECT_EQ(e.exclusive, 0);
    EXPECT_EQ(e.count, 1);
    ASSERT_EQ(symlink(path.c_str(), dir.Path("alias").c_str()), 0);
    BBF other;
    other.conn = &t.conn;
    // The symlink leads to the same inode, so the open is answered with the descriptor the table
    // already has and adds no second registration. Closing it for other must leave the table's use
    // in place.
    int fd = BB_OpenFile(&other, dir.Path("alias").c_str());
    EXPECT_EQ(fd, t.bbf.fd);
    EXPECT_EQ(DecodeFile(rt, 0).count, 1);   // one registration for the one file
    EXPECT_EQ(DecodeFile(rt, 1).count, 0);
    BB_CloseFile(&other, fd);
    EXPECT_EQ(DecodeFile(rt, 0).count, 1);   // still open for the table
}

TEST_F(Locks, ARuntimeJobHoldingRecordZeroTimesOutAllocation) {
    // Bytes 0-13 are the 14 bytes of the control record, which an allocation has to lock before it
    // can change the counters.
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
    // A time-out of 2 gives three attempts with two waits between them, about 2 seconds; 0 gives
    // one attempt and no wait.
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
        // _exit runs no destructors or exit handlers, so the child does not tear down the fixture
        // it got a copy of.
        _exit(0);
    }
    t.conn.lock_timeout = -1;
    EXPECT_EQ(BBF_Lock(&t.bbf, 1), 0);
    BBF_UnLock(&t.bbf);
    int status = 0;
    waitpid(child, &status, 0);
}

// ---- index walks

// Records of 16 bytes: NAME A 1-4, LINK L 5-8, RNO R. Index 0 a real index on NAME, 1 the link
// index on LINK, 2 the record-number index.
struct Walks : DataFile {
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    STMT* stmt = STMT_New(con);
    TAB* tab = nullptr;
    int ixfd = -1;
    void SetUp() override {
        t.bbf.reclen = t.bbf.extlen = 16;   // room for the control record's counters
        t.bbf.record.assign(16, 0);
        tab = TAB_New(stmt, "T1", 3, 0);
        TAB_AddCol(tab, 1, SQL_CHAR_CODE, 4, 0, "NAME", 1, 1);
        TAB_AddCol(tab, 2, SQL_INTEGER_CODE, 4, 0, "LINK", 1, 1);
        TAB_AddCol(tab, 3, SQL_INTEGER_CODE, 4, 0, "RNO", 1, 1);
        TAB_AllocBuffers(tab);
        t.bbf.table = tab;
        // Offsets count from 1: LINK at 5 is rec + 4 in Fill. The record-number field takes no
        // bytes of the record.
        const struct { int kind; short off, len; } fields[] = {{BBK_A, 1, 4}, {BBK_L, 5, 4}, {BBK_R, 0, 0}};
        for (const auto& f : fields) {
            BBF_FIELD d;
            d.kind = f.kind, d.offset = f.off, d.length = f.len;
            t.bbf.fields.push_back(d);
        }
        const int kinds[] = {BBI_KIND_UNIQUE, BBI_KIND_LINK, BBI_KIND_RECNO};
        for (int i = 0; i < 3; ++i) {
            BBF_INDEX x;
            x.kind = kinds[i];
            x.nparts = 1, x.parts[0] = short(i);
            x.key_length = 4;
            x.key.assign(10, 0);
            t.bbf.indexes.push_back(x);
        }
    }
    void TearDown() override {
        // BBI_Close frees the handle and its buffer but leaves the descriptor open, so ixfd is
        // closed separately after it.
        if (t.bbf.indexes[0].bbi != nullptr) BBI_Close(t.bbf.indexes[0].bbi);
        if (ixfd >= 0) close(ixfd);
        BBF_Close(&t.bbf);
        STMT_Destroy(stmt);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    // Records 1-3 chained 1 -> 2 -> 3, names BB, AA, CC; the real index holds the names.
    void Fill() {
        Create(10);
        if (HasFatalFailure()) return;
        const char* names[] = {"BB", "AA", "CC"};
        ixfd = ZMRI_Init(dir.Path("ix").c_str(), O_RDWR | O_CREAT, 0600, 0, 'I', 4, 0, 0, 0, nullptr, 0);
        ASSERT_GE(ixfd, 0);
        t.bbf.indexes[0].bbi = BBI_Open(ixfd, 0, 0, nullptr, 0, 0, 0, 0, DS_LOCK_NONE, 0, 0);
        ASSERT_NE(t.bbf.indexes[0].bbi, nullptr);
        // The first two bytes of a name also serve as the record's status; as letters they form a
        // positive number, so the records count as live.
        for (long r = 1; r <= 3; ++r) {
            ASSERT_EQ(BBF_Getrec(&t.bbf), r);
            uint8_t rec[8] = {};
            std::memcpy(rec, names[r - 1], 2);
            put_u32be(rec + 4, uint32_t(r < 3 ? r + 1 : 0));
            ASSERT_EQ(BBF_Write(&t.bbf, rec, 8, r), 8);
            uint8_t key[8] = {};
            std::memcpy(key, names[r - 1], 2);
            ASSERT_EQ(BBI_Insert(t.bbf.indexes[0].bbi, key, r), r);
        }
        BBF_UnLock(&t.bbf);
    }
    void SetText(int i, const char* text) {
        COL* c = TAB_Column(tab, i);
        std::memset(COL_Buffer(c), 0, size_t(COL_DataLen(c)));
        std::strcpy(static_cast<char*>(COL_Buffer(c)), text);
        COL_ResetNull(c);
    }
    void SetInt(int i, int32_t v) {
        std::memcpy(COL_Buffer(TAB_Column(tab, i)), &v, 4);
        COL_ResetNull(TAB_Column(tab, i));
    }
    // The records a walk gives, as "1 2 3".
    std::string Walk() {
        std::string out;
        for (long r; (r = BBF_Next(&t.bbf)) > 0;) out += (out.empty() ? "" : " ") + std::to_string(r);
        return out;
    }
};

TEST_F(Walks, RealIndexByStartMode) {
    Fill();
    if (HasFatalFailure()) return;
    struct Case { const char* key; int mode; int result; const char* walk; };
    // In key order the records are AA = 2, BB = 1, CC = 3, so a walk from the first gives 2 1 3.
    // AB lies between AA and BB: mode 1 refuses it, while modes 2 and 3 both land on BB.
    const Case cases[] = {
        {"BB", 1, 0, "1 3"},      // exact key, then on
        {"AB", 1, 1, ""},         // no exact key
        {"BB", 2, 0, "3"},        // after the key
        {"AB", 2, 0, "1 3"},      // the next greater entry
        {"AB", 3, 0, "1 3"},      // at or after
        {"AA", 3, 0, "2 1 3"},
        {"ZZ", 3, 1, ""},
    };
    t.bbf.current_index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " mode " + std::to_string(c.mode));
        SetText(0, c.key);
        ASSERT_EQ(BBF_Start(&t.bbf, c.mode), c.result);
        if (c.result == 0) {
            EXPECT_EQ(Walk(), c.walk);
        }
    }
    EXPECT_EQ(BBF_Start(&t.bbf, 4), -1);
    SetText(0, "CC");
    ASSERT_EQ(BBF_Start(&t.bbf, 1), 0);
    // The first step after a start gives the entry that the start found, backward as well as
    // forward; only then does the walk move on.
    EXPECT_EQ(BBF_Prev(&t.bbf), 3);
    EXPECT_EQ(BBF_Prev(&t.bbf), 1);
    EXPECT_EQ(BBF_Prev(&t.bbf), 2);
    EXPECT_EQ(BBF_Prev(&t.bbf), -1);
}

TEST_F(Walks, ADamagedIndexIsAnErrorNotAnEnd) {
    Fill();
    if (HasFatalFailure()) return;
    t.bbf.current_index = 0;
    // BBI_Open has already read the block while it was whole, so the damage is met by the key
    // routine, which reads block 0 again for the start and reports error 2.
    ASSERT_EQ(ftruncate(ixfd, 300), 0);   // block 0 cut short
    SetText(0, "AA");
    EXPECT_EQ(BBF_Start(&t.bbf, 3), -3);
    EXPECT_EQ(t.bbf.index_error, 2);
}

TEST_F(Walks, ALinkChainShowsItsHeadAndKeepsItsLinks) {
    Fill();
    if (HasFatalFailure()) return;
    t.bbf.current_index = 1;
    SetInt(1, 1);
    ASSERT_EQ(BBF_Start(&t.bbf, 1), 0);
    std::string seen;
    for (long r; (r = BBF_Next(&t.bbf)) > 0;) {
        ASSERT_EQ(BBF_Read(&t.bbf, t.bbf.record.data(), 0, r, 1), 16);
        // Has to follow each read: it keeps the stored link for the next step and puts the head,
        // 1, in its place in the buffer.
        BBF_SetNextLink(&t.bbf);
        seen += std::to_string(r) + ":" + std::to_string(get_u32be(t.bbf.record.data() + 4)) + " ";
        if (r == 2) {   // rewriting a record of the chain keeps its stored link
            // Only NAME counts as changed. The buffer's LINK bytes hold the head 1, so BB_Pack
            // must bring back the stored 3, or the rewritten record would lead back to record 1.
            TAB_Column(tab, 0)->changed = 1;
            SetText(0, "XX");
            TAB_Column(tab, 1)->changed = 0;
            ASSERT_EQ(BB_Pack(&t.bbf, BB_MODE_UPDATE), 0);
            ASSERT_EQ(BBF_Write(&t.bbf, t.bbf.record.data(), 16, 2), 16);
        }
    }
    EXPECT_EQ(seen, "1:1 2:1 3:1 ");   // every record shows the head
    EXPECT_EQ(BBF_Next(&t.bbf), -1);
    std::string file = ReadFile(path);
    EXPECT_EQ(file.substr(32, 2), "XX");
    EXPECT_EQ(get_u32be(reinterpret_cast<const uint8_t*>(file.data()) + 32 + 4), 3u);
    EXPECT_EQ(BBF_Prev(&t.bbf), -2);
}

TEST_F(Walks, RecordNumberIndexes) {
    Fill();
    if (HasFatalFailure()) return;
    t.bbf.current_index = 2;
    t.bbf.recno = 0;
    ASSERT_EQ(BBF_Start(&t.bbf, 3), 0);
    EXPECT_EQ(BBF_Next(&t.bbf), 1);
    EXPECT_EQ(BBF_Next(&t.bbf), 2);
    EXPECT_EQ(BBF_Next(&t.bbf), 3);
    EXPECT_EQ(BBF_Prev(&t.bbf), -2);
    t.bbf.kind = BB_KIND_X;   // X files are addressed by byte: no step from one record to the next
    t.bbf.recno = 5;
    ASSERT_EQ(BBF_Start(&t.bbf, 3), 0);
    EXPECT_EQ(BBF_Next(&t.bbf), 5);
    EXPECT_EQ(BBF_Next(&t.bbf), -1);
    t.bbf.kind = BB_KIND_L;
}

// ---- change capture and process record locks

TEST(ChangeCapture, EachChangeOfTheFileLayerIsReported) {
    ScratchDir dir;
    const std::string lib = std::string(SWL_PLUGIN_DIR) + "/libswlplugin_full.so";
    ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nSWL_LIBRARY=" + lib + "\n"));
    setenv("SWL_PLUGIN_LOG", dir.Path("plugin.log").c_str(), 1);
    // The library is loaded in a child process, so the test process stays without it. Exit codes 1
    // and 2 tell a failed load from a failed open.
    ChildResult r = RunInChild([&] {
        if (SWL_Init(1) != 0) _exit(1);
        SWL_ZMRInit();
        Table t(BB_KIND_L, 16);
        t.conn.change_capture = 1;
        t.bbf.data_file = dir.Path("custfile");
        int fd = ZMRI_Init(t.bbf.data_file.c_str(), O_RDWR | O_CREAT, 0600, 0, 'D', 16, 10, 0, 0, nullptr, 0);
        close(fd);
        if (BBF_Open(&t.bbf) != 0) _exit(2);
        const uint8_t rec[16] = {0, 1, 'A'};
        long n = BBF_Getrec(&t.bbf);
        BBF_Write(&t.bbf, rec, 3, n);    // the report carries the padded record
        BBF_Write(&t.bbf, rec, 16, n);
        BBF_Delrec(&t.bbf, n);
        BBF_UnLock(&t.bbf);
        t.bbf.kind = BB_KIND_D;
        // A D file is reported by its path instead of the logical name, with the byte position 2 *
        // 16 = 32 at the end.
        BBF_Write(&t.bbf, rec, 16, 2);
        BBF_Close(&t.bbf);
        _exit(0);
    });
    unsetenv("SWL_PLUGIN_LOG");
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string log = ReadFile(dir.Path("plugin.log"));
    log = log.substr(log.find('\n') + 1);   // after the load line
    // Four calls on the L file, an allocation, two writes and a deletion, give three lines; the
    // write of 3 bytes appears with 16.
    EXPECT_EQ(log, "send 2 CUST 1 16 0\nsend 8 CUST 1 16 0\nsend 4 CUST 1 16 0\nsend 4096 " + dir.Path("custfile") +
                       " 0 16 32\n");
}

TEST_F(Locks, ProcessRecordLocksBesideTheLockTable) {
    t.bbf.flags |= BBF_SLOCK;
    // A reader elsewhere holds record 2's range: the lock is refused and the table lock given back.
    int sync[2];
    ASSERT_EQ(pipe(sync), 0);
    pid_t child = fork();
    if (child == 0) {
        int fd = open(path.c_str(), O_RDONLY);
        struct flock fl {};
        // Process locks are placed 512 bytes beyond the record's own offset, so record 2 is locked
        // at 512 + 2 * 16 = 544.
        fl.l_type = F_RDLCK, fl.l_whence = SEEK_SET, fl.l_start = 512 + 32, fl.l_len = 16;
        fcntl(fd, F_SETLK, &fl);
        char c = 1;
        (void)!write(sync[1], &c, 1);
        sleep(30);
        _exit(0);
    }
    char c;
    // Waits for the byte that the child sends after its fcntl, so that the lock is in place before
    // the first attempt.
    ASSERT_EQ(read(sync[0], &c, 1), 1);
    t.conn.lock_timeout = 0;
    EXPECT_EQ(BBF_Lock(&t.bbf, 2), -1);
    EXPECT_EQ(DescribeLocks(rt), "");
    EXPECT_EQ(BBF_Lock(&t.bbf, 1), 0);   // another record is free
    // A second name for the file opened and closed keeps the process lock.
    ASSERT_EQ(symlink(path.c_str(), dir.Path("alias").c_str()), 0);
    BBF other;
    other.conn = &t.conn;
    // Closing any descriptor of a file drops the process's fcntl locks on it, so the layer must
    // hand out the open descriptor rather than open the file again.
    int fd2 = BB_OpenFile(&other, dir.Path("alias").c_str());
    EXPECT_EQ(fd2, t.bbf.fd);
    BB_CloseFile(&other, fd2);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // A process's own fcntl locks do not refuse it, so it takes another process to see that record
    // 1 is held; exit 0 means the lock was refused.
    ChildResult probe = RunInChild([&] {
        int fd = open(path.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK, fl.l_whence = SEEK_SET, fl.l_start = 512 + 16, fl.l_len = 16;
        _exit(fcntl(fd, F_SETLK, &fl) == -1 ? 0 : 1);
    });
    EXPECT_TRUE(probe.ExitedWith(0)) << probe.Describe();
    BBF_UnLock(&t.bbf);
    close(sync[0]);
    close(sync[1]);
}

TEST_F(DataFile, AScanReadsAheadAndStillSeesLaterAppends) {
    Create(100);
    for (long r = 1; r <= 3; ++r) {
        ASSERT_EQ(BBF_Getrec(&t.bbf), r);
        uint8_t rec[16] = {0, 1, uint8_t('0' + r)};
        ASSERT_EQ(BBF_Write(&t.bbf, rec, 16, r), 16);
        BBF_UnLock(&t.bbf);
    }
    std::string seen;
    uint8_t buf[16];
    long r = 1;
    // The limit is asked for again at each step. At first it is 3; when r reaches 3 the control
    // record is read anew and gives 4, so the record appended during the scan is reached.
    for (; r <= BBF_ScanLastUsed(&t.bbf, r); ++r) {
        ASSERT_EQ(BBF_ScanRead(&t.bbf, buf, r), 16);
        seen += char(buf[2]);
        if (r == 2) {   // another program appends a record
            // The append uses a descriptor of its own and goes past the BBF_ calls, so nothing
            // tells the table to drop what it read ahead.
            int fd = open(path.c_str(), O_RDWR);
            int err = 0;
            long n = ZMRI_Getrec_LFS(fd, 16, 0, 0, 2147483647L, 0, 1, 0, &err);
            ASSERT_EQ(n, 4);
            uint8_t rec[16] = {0, 1, '4'};
            ASSERT_EQ(ZMRI_Lwrite(fd, 0, 16, 4, rec, 16, 0), 0);
            close(fd);
        }
    }
    EXPECT_EQ(seen, "1234");
    EXPECT_EQ(BBF_ScanLastUsed(&t.bbf, r), 4);
    // With locks on read every record is read after its lock, from the file.
    t.bbf.flags |= BBF_LOCKREAD;
    int fd = open(path.c_str(), O_RDWR);
    // Changes the third byte of record 1, at 16 + 2, without the table's knowledge; an answer from
    // bytes read ahead would still show the old value.
    ASSERT_EQ(pwrite(fd, "X", 1, 16 + 2), 1);
    close(fd);
    ASSERT_EQ(BBF_ScanRead(&t.bbf, buf, 1), 16);
    EXPECT_EQ(buf[2], 'X');
}

}  // namespace
