// The BB driver through the table-I/O dispatch on hand-made runtime files: reads in physical and
// index order, changes checked with the independent file decoder, the refusals, and record
// locks held by a runtime job.
#include "engine/bbfiles/bbdrv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/bbfiles/bbf.h"
#include "engine/bbfiles/bbinit.h"
#include "engine/bbfiles/lockgd.h"
#include "engine/bbfiles/bbtest.h"
#include "engine/bbfiles/wqtlock.h"
#include "engine/bbfiles/zmri.h"
#include "head/bytes.h"
#include "head/codes.h"
#include "tests/support/bbruntime.h"
#include "tests/support/child.h"
#include "tests/support/ixdecode.h"
#include "tests/support/swlsends.h"

namespace {

constexpr int CH = SQL_CHAR_CODE, IN = SQL_INTEGER_CODE;

// CUST: 16-byte records of an L file with two indexes:
//   RNO R (column 0), NAME A 1-4 (1), CITY A 5-8 (2), AMT I 9-10 (3)
//   in name order: index 0 BYCITY duplicates on CITY, NAME (file custix2), index 1 BYNAME unique
//   on NAME (file custix1), index 2 the record-number index
struct Driver : BbConnection {
    // Full paths of the three files, kept so that a test can decode or compare them on disk
    // without going through the driver.
    std::string data, ix1, ix2;
    // Sets up the catalogue rows and three empty files, but opens nothing: Open does that.
    // Catalogue and files must agree, since the driver reads one to use the other. The 16-byte
    // record length stands in both the CUST row and the data file's ZMRI_Init call, and the key
    // lengths follow from the field lengths.
    explicit Driver(const std::string& ini = "BBLOCKTYPE=NONE\n", const char* ftype = "L", const char* tabtype = "")
        : BbConnection(ini) {
        data = Path("custdata");
        ix1 = Path("custix1");
        ix2 = Path("custix2");
        const char* kind = ftype;
        // The 512 of the two index rows is the length of the range locked in an index file. Tests
        // that lock an index themselves use the same range, bytes 0 to 511.
        db.Find("bb_logfile")->rows = {{"CUST", "custdata", kind, "0", "16", "20"},
                                       {"BYNAME", "custix1", "L", "0", "512", "0"},
                                       {"BYCITY", "custix2", "L", "0", "512", "0"}};
        // The "4" and "2" agree with the number of bb_field and bb_index rows below. A test that
        // adds a table keeps the same agreement.
        db.Find("bb_table")->rows = {{"CUST", "CUST", "4", "2", tabtype, ""}};
        // Length comes before position, and positions count from 1: CITY is 4 bytes at 5, so it
        // fills bytes 4 to 7 of the record buffer. RNO has length 0 because the record number is
        // not stored in the record.
        db.Find("bb_field")->rows = {{"CUST", "RNO", "R", "0", "0", "0", "0", ""},
                                     {"CUST", "NAME", "A", "4", "1", "0", "0", ""},
                                     {"CUST", "CITY", "A", "4", "5", "0", "0", ""},
                                     {"CUST", "AMT", "I", "2", "9", "0", "0", ""}};
        // BYNAME is listed first here, while Open gives the table BYCITY as index 0. Index numbers
        // in the tests follow the list in Open, not the order of these rows.
        db.Find("bb_index")->rows = {IndexRow("CUST", "BYNAME", "U", {"NAME"}), IndexRow("CUST", "BYCITY", "D", {"CITY", "NAME"})};
        int fd = ZMRI_Init(data.c_str(), O_RDWR | O_CREAT, 0600, 0, (std::string(ftype) == "D") ? 'U' : 'D', 16, 20, 0, 0,
                           nullptr, 0);
        if (fd >= 0) close(fd);
        // The key length is that of the indexed columns: 4 for NAME here, and 8 for CITY plus NAME
        // in the file below, which is created with 'J' because it accepts duplicates.
        fd = ZMRI_Init(ix1.c_str(), O_RDWR | O_CREAT, 0600, 0, 'I', 4, 0, 0, 0, nullptr, 0);
        if (fd >= 0) close(fd);
        fd = ZMRI_Init(ix2.c_str(), O_RDWR | O_CREAT, 0600, 0, 'J', 8, 0, 0, 0, nullptr, 0);
        if (fd >= 0) close(fd);
    }
    // Returns an open table, or nullptr when the configuration or the open fails, so callers
    // assert on it and show NextError. The type of the statement decides how the driver later
    // reads: an UPDATE locks the records it reads, a SELECT does not.
    TAB* Open(int32_t type = STMT_SELECT) {
        if (Configure() != 0) return nullptr;
        // Set before Table, which opens the file at once (its `true` argument), so that the open
        // already sees the right statement type.
        stmt->type = type;
        // Each index is a unique flag and a list of column numbers counted from 1, unlike the
        // 0-based TAB_Column. {0, {{3, 0}, {2, 0}}} is therefore the duplicates index on CITY,
        // then NAME.
        return Table("DIZUD", {{"RNO", IN, 4}, {"NAME", CH, 4}, {"CITY", CH, 4}, {"AMT", IN, 4}},
                     {{0, {{3, 0}, {2, 0}}}, {1, {{2, 0}}}, {1, {{1, 0}}}}, true, "CUST");
    }
    // Fills the row buffer for an insert. RNO is left unset, so the record number comes from the
    // file's own allocation, either the next unused record or a freed one.
    void Row(TAB* t, const char* name, const char* city, int amt) {
        TAB_NullInsert(t);
        SetText(t, 1, name);
        SetText(t, 2, city);
        SetInt(t, 3, amt);
    }
    // Formats the current row as record number, name, city and amount, such as "2:AA:OSLO:-7". The
    // record number comes first so that a test sees which physical record a row was read from.
    static std::string Show(TAB* t) {
        auto text = [&](int i) { return std::string(static_cast<const char*>(COL_Buffer(TAB_Column(t, i)))); };
        return IntText(t, 0) + ":" + text(1) + ":" + text(2) + ":" + IntText(t, 3);
    }
    // Reads in physical order until the first non-zero return. A failed rewind gives a row of its
    // own, so it cannot pass for an empty table.
    std::vector<std::string> Scan(TAB* t) {
        std::vector<std::string> rows;
        if (TIO_Rewind(t) != 0) return {"rewind failed"};
        while (TIO_Sequential(t) == 0) rows.push_back(Show(t));
        return rows;
    }
    // Starts on index ix and collects rows until TIO_Next returns non-zero. The result is also
    // empty when the start finds no entry, which the tests use for a key that must not match.
    std::vector<std::string> ByIndex(TAB* t, int ix, int32_t mode, const std::function<void()>& key = {}) {
        std::vector<std::string> rows;
        // Clears the row buffer before the callback sets its key columns. A key column the
        // callback leaves alone then holds the lowest value: CITY "ROME" with a zero NAME sorts
        // before ROMEBB.
        TAB_Zero(t);
        if (key) key();
        if (TIO_Start(t, ix, mode) != 0) return rows;
        while (TIO_Next(t) == 0) rows.push_back(Show(t));
        return rows;
    }
    // Lists an index file's entries in key order as "key=record ", decoded without the driver's
    // own index code. An unsound file gives a "BAD" prefix, so a comparison with expected keys
    // also checks the structure.
    static std::string Keys(const std::string& path) {
        IxReport r = DecodeIndex(path);
        std::string s = r.ok() ? "" : "BAD " + r.Problems() + " ";
        for (const IxEntry& e : r.entries) {
            // Works on a copy: the padding NULs at the end are dropped and those inside become
            // dots. "ROMEBB" plus two NULs prints as ROMEBB, while a three-letter city would leave
            // a dot before the name.
            std::string k = e.key;
            while (!k.empty() && k.back() == '\0') k.pop_back();
            for (char& c : k)
                if (c == '\0') c = '.';
            s += k + "=" + std::to_string(e.recno) + " ";
        }
        return s;
    }
    // Gives records 1, 2 and 3 the names BB, AA and CC, so physical order differs from name order
    // and a read in the wrong order shows. The negative and the two-byte amounts exercise the sign
    // and both bytes of AMT.
    void Insert3(TAB* t) {
        const struct { const char* n; const char* c; int a; } rows[] = {{"BB", "ROME", 5}, {"AA", "OSLO", -7}, {"CC", "ROME", 300}};
        for (const auto& r : rows) {
            Row(t, r.n, r.c, r.a);
            // A failed ASSERT leaves only this helper; the calling test runs on.
            ASSERT_EQ(TIO_Insert(t), 0) << r.n << " " << StmtErrors().size();
        }
    }
};

TEST(BbDriver, RegistersAsDizudWithItsCapabilities) {
    Driver k;
    const int32_t h = DS_Lookup(k.con, "DIZUD");
    ASSERT_EQ(h, 11);   // after the ten built-in drivers
    const DSD* d = DS_Driver(k.con, h);
    EXPECT_EQ(d->count, 17);
    EXPECT_EQ(d->type, DSD_TYPE_EXTERNAL);
    EXPECT_STREQ(d->version, "5.10.0000");
    // The driver has no entry for these operations, so the lookup gives a null pointer; code that
    // dispatches through the table must expect that.
    for (int32_t code : {DSD_READ, DSD_FIRST, DSD_LAST, DSD_LOCKRECORD}) EXPECT_EQ(DS_Function(k.con, h, code), nullptr);
}

TEST(BbDriver, InsertsReadBackInEveryOrderAndOnDisk) {
    Driver k;
    TAB* t = k.Open(STMT_INSERT);
    ASSERT_NE(t, nullptr) << k.NextError();
    k.Insert3(t);
    // The header count is read from the file itself, so it shows that the insert reached the disk
    // and not just the row buffer.
    EXPECT_EQ(DecodeDataHeader(k.data).last_used, 3);
    EXPECT_EQ(Driver::Keys(k.ix1), "AA=2 BB=1 CC=3 ");
    EXPECT_EQ(Driver::Keys(k.ix2), "OSLOAA=2 ROMEBB=1 ROMECC=3 ");
    EXPECT_EQ(k.Scan(t), (std::vector<std::string>{"1:BB:ROME:5", "2:AA:OSLO:-7", "3:CC:ROME:300"}));
    EXPECT_EQ(k.ByIndex(t, 1, INDEX_FIRST), (std::vector<std::string>{"2:AA:OSLO:-7", "1:BB:ROME:5", "3:CC:ROME:300"}));
    // A low key bound that no row holds starts at the next key.
    EXPECT_EQ(k.ByIndex(t, 1, INDEX_AT_OR_AFTER, [&] { Driver::SetText(t, 1, "B"); }),
              (std::vector<std::string>{"1:BB:ROME:5", "3:CC:ROME:300"}));
    // Mode 0 needs an entry equal to the key. "B" padded with NULs equals no name, so no row comes
    // back, whereas INDEX_AT_OR_AFTER above moved on to BB.
    EXPECT_EQ(k.ByIndex(t, 1, 0, [&] { Driver::SetText(t, 1, "B"); }), std::vector<std::string>{});
    EXPECT_EQ(k.ByIndex(t, 1, 0, [&] { Driver::SetText(t, 1, "CC"); }), (std::vector<std::string>{"3:CC:ROME:300"}));
    EXPECT_EQ(k.ByIndex(t, 0, INDEX_AT_OR_AFTER, [&] { Driver::SetText(t, 2, "ROME"); }),
              (std::vector<std::string>{"1:BB:ROME:5", "3:CC:ROME:300"}));
    // The start of a key range (the executor's mode 2) includes an entry equal to the key: the
    // low bound of ">=" is the value itself.
    EXPECT_EQ(k.ByIndex(t, 0, 2, [&] { Driver::SetText(t, 2, "ROME"), Driver::SetText(t, 1, "BB"); }),
              (std::vector<std::string>{"1:BB:ROME:5", "3:CC:ROME:300"}));
    // Backwards from the end of the name index.
    TAB_Zero(t);
    // CC is the last name. After the start, the first TIO_Previous returns the entry that was
    // found, not the one before it, so the list begins with CC.
    Driver::SetText(t, 1, "CC");
    ASSERT_EQ(TIO_Start(t, 1, 0), 0);
    std::vector<std::string> back;
    while (TIO_Previous(t) == 0) back.push_back(Driver::Show(t));
    EXPECT_EQ(back, (std::vector<std::string>{"3:CC:ROME:300", "1:BB:ROME:5", "2:AA:OSLO:-7"}));
    int32_t recno = 0;
    EXPECT_EQ(BB_GetTabInfo(t, &recno), 0);
}

TEST(BbDriver, UpdatesAndDeletesKeepTheIndexesInStep) {
    Driver k;
    TAB* t = k.Open(STMT_UPDATE);
    ASSERT_NE(t, nullptr) << k.NextError();
    k.Insert3(t);
    // Change a non-key column: the indexes stay as they are.
    ASSERT_EQ(TIO_Rewind(t), 0);
    ASSERT_EQ(TIO_Sequential(t), 0);
    // The changed flags tell the driver which columns an UPDATE assigns. SetInt and SetText fill
    // only the buffer, so the test sets the flag by hand beside each new value.
    COL_SetHasNotChanged(TAB_Column(t, 1));
    Driver::SetInt(t, 3, 99);
    TAB_Column(t, 3)->changed = 1;
    ASSERT_EQ(TIO_Update(t), 0);
    EXPECT_EQ(Driver::Keys(k.ix1), "AA=2 BB=1 CC=3 ");
    // Change a key column.
    ASSERT_EQ(TIO_Sequential(t), 0);   // record 2
    // NAME is part of both indexes, so one change moves two entries: AA to ZZ in BYNAME and OSLOAA
    // to OSLOZZ in BYCITY. Missing either would leave a key that no longer matches its record.
    Driver::SetText(t, 1, "ZZ");
    TAB_Column(t, 1)->changed = 1;
    ASSERT_EQ(TIO_Update(t), 0);
    EXPECT_EQ(Driver::Keys(k.ix1), "BB=1 CC=3 ZZ=2 ");
    EXPECT_EQ(Driver::Keys(k.ix2), "OSLOZZ=2 ROMEBB=1 ROMECC=3 ");
    // A duplicate unique key is refused and undone.
    ASSERT_EQ(TIO_Sequential(t), 0);   // record 3
    // BB belongs to record 1. BYCITY accepts duplicates, so the refusal comes from BYNAME, and the
    // update must leave BYCITY with ROMECC=3 as well.
    Driver::SetText(t, 1, "BB");
    TAB_Column(t, 1)->changed = 1;
    EXPECT_TRUE(Driver::Traps([&] { TIO_Update(t); }));
    EXPECT_EQ(Driver::Keys(k.ix1), "BB=1 CC=3 ZZ=2 ");
    EXPECT_EQ(Driver::Keys(k.ix2), "OSLOZZ=2 ROMEBB=1 ROMECC=3 ");
    // Reading the errors also takes them off the statement, so the next check sees only its own.
    k.StmtErrors();
    // The record number cannot move.
    ASSERT_EQ(TIO_Rewind(t), 0);
    ASSERT_EQ(TIO_Sequential(t), 0);
    // The record number is the row's place in the file, with index entries pointing at it, so an
    // assignment to RNO is refused.
    Driver::SetInt(t, 0, 3);
    TAB_Column(t, 0)->changed = 1;
    EXPECT_TRUE(Driver::Traps([&] { TIO_Update(t); }));
    k.StmtErrors();
    // The flag outlives the failed update and is cleared by hand, so that it does not count in
    // later operations on this table.
    TAB_Column(t, 0)->changed = 0;
    // Delete record 1.
    ASSERT_EQ(TIO_Rewind(t), 0);
    ASSERT_EQ(TIO_Sequential(t), 0);
    ASSERT_EQ(TIO_Delete(t), 0);
    EXPECT_EQ(Driver::Keys(k.ix1), "CC=3 ZZ=2 ");
    EXPECT_EQ(Driver::Keys(k.ix2), "OSLOZZ=2 ROMECC=3 ");
    bool bad = false;
    const DataHeader h = DecodeDataHeader(k.data);
    // A deleted record joins the file's chain of free records, which starts at the header's chain
    // value. Record 1 must be its one member, and `bad` reports a chain that does not hold
    // together.
    EXPECT_EQ(DecodeDeleteChain(k.data, h.chain, 16, 16, false, &bad), std::vector<long>{1});
    EXPECT_FALSE(bad);
    EXPECT_EQ(k.Scan(t), (std::vector<std::string>{"2:ZZ:OSLO:-7", "3:CC:ROME:300"}));
    // The next insert takes the freed record.
    k.Row(t, "DD", "BERN", 1);
    // DD gets record 1 from the chain rather than a new record 4, as the key DD=1 shows.
    ASSERT_EQ(TIO_Insert(t), 0);
    EXPECT_EQ(Driver::Keys(k.ix1), "CC=3 DD=1 ZZ=2 ");
}

TEST(BbDriver, FileKindsThatAllocateNoRecordRefuseInsertAndDelete) {
    // op 0 is an insert and op 1 a delete.
    struct Case { const char* ftype; int op; const char* error; };
    const Case cases[] = {
        {"X", 0, "Data file has been opened in read-only mode"},
        {"D", 0, "no record allocation in D and X files"},
        {"D", 1, "no record allocation in D and X files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ftype) + std::to_string(c.op));
        Driver k("BBLOCKTYPE=NONE\n", c.ftype);
        TAB* t = k.Open(STMT_INSERT);
        ASSERT_NE(t, nullptr) << k.NextError();
        // The files are compared byte for byte, so a refusal that had already written a key or a
        // record would show.
        const std::string before1 = ReadFile(k.ix1), before2 = ReadFile(k.data);
        k.Row(t, "AA", "OSLO", 1);
        EXPECT_TRUE(Driver::Traps([&] { c.op == 0 ? TIO_Insert(t) : TIO_Delete(t); }));
        const std::vector<std::string> errors = k.StmtErrors();
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        EXPECT_EQ(ReadFile(k.ix1), before1);
        EXPECT_EQ(ReadFile(k.data), before2);
    }
}

TEST(BbDriver, TableExpressionText) {
    Driver k;
    ASSERT_EQ(k.Configure(), 0);
    // An expression of blanks counts as none: T2 gives the "not found" error, just as an empty one
    // would.
    k.db.Find("bb_table")->rows.push_back({"T2", "CUST", "4", "2", "", " "});
    k.db.Find("bb_table")->rows.push_back({"T3", "CUST", "4", "2", "", "AMT > 5"});
    // Six bytes hold five characters and the closing NUL, so "AMT > 5" is cut to "AMT >" and the
    // call still returns 0.
    char text[6] = {};
    EXPECT_EQ(BB_TabExpr(k.stmt, "T3", text, sizeof text), 0);
    EXPECT_STREQ(text, "AMT >");
    EXPECT_EQ(BB_TabExpr(k.stmt, "T2", text, sizeof text), -1);
    EXPECT_EQ(k.NextError(), "S1000:0:BB No Table Expression Found:T2");
    EXPECT_EQ(BB_TabExpr(k.stmt, "NONE", text, sizeof text), -1);
    EXPECT_EQ(k.NextError(), "S1000:0:BB Table Not Found:NONE");
}

}  // namespace

namespace {

// A runtime job holding locks in the runtime's own lock table.
struct Locked : ::testing::Test {
    FakeRuntime rt;
    std::unique_ptr<Driver> k;
    void SetUp() override {
        ASSERT_TRUE(rt.ok());
        // Points the lock code at the fake runtime's keys. This comes before the driver is created
        // with BBLOCKTYPE=ZMR, so that it shares the lock table in which the tests plant their
        // locks.
        wqt_lock_flags(0, nullptr, nullptr, nullptr, nullptr, nullptr, rt.key_base, FakeRuntime::kKeyStep);
        k = std::make_unique<Driver>("BBLOCKTYPE=ZMR\n");
        // One second, which keeps a test that waits for a planted lock short while leaving a wait
        // that can be measured.
        k->con->LockTimeout = 1;
    }
    void TearDown() override { k.reset(); }
    // Makes another table on the connection that Open has already configured. It does not
    // configure again, so a test must call Open first.
    TAB* Reopen(int32_t type) {
        k->stmt->type = type;
        return k->Table("DIZUD", {{"RNO", IN, 4}, {"NAME", CH, 4}, {"CITY", CH, 4}, {"AMT", IN, 4}},
                        {{0, {{3, 0}, {2, 0}}}, {1, {{2, 0}}}, {1, {{1, 0}}}}, true, "CUST");
    }
    // Takes away a lock planted in slot 0, as if the other job had let go: it wipes the entry's
    // bytes and sets the in-use count back to zero.
    void Release() {
        std::memset(rt.seg + rt.lt_off + 4, 0, 32);
        rt.SetInUseCount(0);
    }
};

TEST_F(Locked, ARecordLockOfTheRuntimeHoldsUpUpdatesNotReads) {
    TAB* t = k->Open(STMT_INSERT);
    ASSERT_NE(t, nullptr) << k->NextError();
    k->Insert3(t);
    TIO_Close(t);
    // Record n starts at byte n times 16, because the header takes the place of record 0. Bytes 16
    // to 31 are therefore record 1.
    rt.PlantLock(0, 4242, 7, 50, "CUST", 16, 31);   // record 1
    const std::string before = ReadFile(k->data);
    TAB* u = Reopen(STMT_UPDATE);
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(TIO_Rewind(u), 0);
    const auto t0 = std::chrono::steady_clock::now();
    // An UPDATE locks the record as it reads it, so the time-out comes from the read, before any
    // change is tried.
    EXPECT_TRUE(Driver::Traps([&] { TIO_Sequential(u); }));
    // The driver must wait for the lock, not give up at once. The limit lies a little under the
    // one-second time-out to allow for timer rounding.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.9);
    std::vector<std::string> errors = k->StmtErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "S1000:57:Lock Time Out");
    EXPECT_EQ(ReadFile(k->data), before);
    TIO_Close(u);
    TAB* s = Reopen(STMT_SELECT);   // a plain read takes no lock
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(k->Scan(s), (std::vector<std::string>{"1:BB:ROME:5", "2:AA:OSLO:-7", "3:CC:ROME:300"}));
    TIO_Close(s);
    Release();
    u = Reopen(STMT_UPDATE);
    ASSERT_EQ(TIO_Rewind(u), 0);
    ASSERT_EQ(TIO_Sequential(u), 0);
    // The lock table now shows the driver's own lock on record 1, under this process's job number.
    // The update below releases it, which leaves the table empty.
    EXPECT_EQ(DescribeLocks(rt), "CUST:16-31:" + std::to_string(LOCK_Global().job) + ":" +
                                     std::to_string(BB_TableBBF(u)->data_lock));   // held until the next step
    Driver::SetInt(u, 3, 6);
    TAB_Column(u, 3)->changed = 1;
    EXPECT_EQ(TIO_Update(u), 0);
    EXPECT_EQ(DescribeLocks(rt), "");
}

TEST_F(Locked, AnIndexLockTimeOutFreesTheRecordJustWritten) {
    TAB* t = k->Open(STMT_INSERT);
    ASSERT_NE(t, nullptr) << k->NextError();
    k->Insert3(t);
    // This lock covers the range the driver takes on BYCITY. The insert writes record 4 first and
    // then waits for the index, so the time-out strikes when there is a record to take back.
    rt.PlantLock(0, 4242, 7, 50, "BYCITY", 0, 511);
    k->Row(t, "DD", "BERN", 1);
    EXPECT_TRUE(Driver::Traps([&] { TIO_Insert(t); }));
    EXPECT_EQ(k->StmtErrors()[0], "S1000:57:Lock Time Out");
    EXPECT_EQ(Driver::Keys(k->ix1), "AA=2 BB=1 CC=3 ");
    bool bad = false;
    const DataHeader h = DecodeDataHeader(k->data);
    // Record 4 lies on the free chain and no index names it, so the half-done insert leaves
    // nothing a reader could find.
    EXPECT_EQ(DecodeDeleteChain(k->data, h.chain, 16, 16, false, &bad), std::vector<long>{4});
    Release();
    // The row buffer still holds DD after the failure, so the insert can be repeated without
    // filling it again.
    ASSERT_EQ(TIO_Insert(t), 0);   // the freed record is taken again
    EXPECT_EQ(Driver::Keys(k->ix1), "AA=2 BB=1 CC=3 DD=4 ");
}

// Runs in a child: the plug-in is loaded once per process.
TEST(BbChangeCapture, AnInsertThenAnUpdateReachThePlugIn) {
    const std::string lib = std::string(SWL_PLUGIN_DIR) + "/libswlplugin_full.so";
    ChildResult r;
    // The steps run in a child process, where a gtest failure would not reach the parent. Each
    // step has its own exit code instead, and Describe shows which one failed.
    const std::string sends = SwlSendsOf([&] {
        Driver k("BBLOCKTYPE=NONE\nBBSWL=1\nSWL_LIBRARY=" + lib + "\n");
        if (chdir(k.dir.path().c_str()) != 0) _exit(1);   // the loader reads the INI found here
        TAB* t = k.Open(STMT_INSERT);
        if (t == nullptr || BB_Conn(k.con)->swl_unusable) _exit(2);
        k.Row(t, "AA", "OSLO", 1);
        if (TIO_Insert(t) != 0) _exit(3);
        // Closed and opened again so that the open sees the new statement type.
        TIO_Close(t);
        k.stmt->type = STMT_UPDATE;
        if (TIO_Open(t) != 0 || TIO_Rewind(t) != 0 || TIO_Sequential(t) != 0) _exit(4);
        Driver::SetInt(t, 3, 2);
        TAB_Column(t, 3)->changed = 1;
        if (TIO_Update(t) != 0) _exit(5);
        _exit(0);
    }, &r);
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    // One send for each change, in the order made: the insert gives the line with 2, the update
    // the line with 8.
    EXPECT_EQ(sends, "send 2 CUST 1 16 0\nsend 8 CUST 1 16 0\n");
}

TEST(BbChangeCapture, AnUnusablePlugInRefusesChangesButNotReads) {
    // Capture is switched on but no library is named, so the plug-in cannot be used. The open
    // still succeeds, and the refusal waits until a change is tried.
    Driver k("BBLOCKTYPE=NONE\nBBSWL=1\n");
    TAB* t = k.Open(STMT_INSERT);
    ASSERT_NE(t, nullptr) << k.NextError();
    ASSERT_EQ(BB_Conn(k.con)->swl_unusable, 1);
    k.Row(t, "AA", "OSLO", 1);
    const std::string before = ReadFile(k.data);
    EXPECT_TRUE(Driver::Traps([&] { TIO_Insert(t); }));
    const std::vector<std::string> errors = k.StmtErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("change capture is not available"), std::string::npos) << errors[0];
    EXPECT_EQ(ReadFile(k.data), before);
    EXPECT_EQ(k.Scan(t), std::vector<std::string>{});
}

}  // namespace

namespace {

// Writes records into an L file as a runtime program would.
void WriteRecords(const std::string& path, int reclen, const std::vector<std::vector<uint8_t>>& records) {
    BB_CONN conn;
    BBF b;
    b.conn = &conn;
    b.kind = BB_KIND_L;
    b.reclen = b.extlen = reclen;
    b.record.assign(size_t(reclen), 0);
    b.data_file = path;
    b.flags = BBF_DELREC;
    std::snprintf(b.logical, sizeof b.logical, "RAW");
    ASSERT_EQ(BBF_Open(&b), 0);
    for (const auto& r : records) {
        // A number above 0 is an allocated record. Getrec also leaves it locked, hence the unlock
        // after each write.
        const long n = BBF_Getrec(&b);
        ASSERT_GT(n, 0);
        ASSERT_EQ(BBF_Write(&b, r.data(), int(r.size()), n), reclen);
        BBF_UnLock(&b);
    }
    BBF_Close(&b);
}

// Builds a 16-byte record: the key padded with NULs to 4 bytes, then the given bytes, then zeros.
// The key may have at most 4 characters, since it is copied into a 4-byte buffer by its own
// length.
std::vector<uint8_t> Rec(const char* key, std::vector<uint8_t> rest) {
    std::vector<uint8_t> r(4, 0);
    std::memcpy(r.data(), key, std::strlen(key));
    r.insert(r.end(), rest.begin(), rest.end());
    r.resize(16, 0);
    return r;
}

// GRP: KEY A 1-4, OCC I 5-6 (occurrences in use), Q U 7-8 repeated 3 times (7-12), KIND A 13.
struct Grouped : BbConnection {
    std::string data;
    // Writes the same three records whatever the arguments, which change only how the catalogue
    // describes them. Differences in the rows read therefore come from the group, the selector or
    // the condition.
    explicit Grouped(bool group, const char* selector = nullptr, const char* cond = "") : BbConnection() {
        data = Path("grpdata");
        db.Find("bb_logfile")->rows = {{"GRP", "grpdata", "L", "0", "16", "20"}};
        db.Find("bb_table")->rows = {{"GRP", "GRP", "4", "0", "", cond}};
        db.Find("bb_field")->rows = {{"GRP", "KEY", "A", "4", "1", "0", "0", ""},
                                     {"GRP", "OCC", "I", "2", "5", "0", "0", ""},
                                     {"GRP", "Q", "U", "2", "7", "0", "0", ""},
                                     {"GRP", "KIND", "A", "1", "13", "0", "0", ""}};
        // Makes Q an array of 3 occurrences, with OCC as the field that says how many are in use.
        if (group) db.Find("bb_group")->rows = {{"GRP", "Q", "1", "3", "OCC"}};
        if (selector != nullptr) db.Find("bb_selector")->rows = {{"GRP", "KIND", selector}};
        const int fd = ZMRI_Init(data.c_str(), O_RDWR | O_CREAT, 0600, 0, 'D', 16, 20, 0, 0, nullptr, 0);
        if (fd >= 0) close(fd);
        // Numbers are stored high byte first: {0, 2, 0, 1, 0, 2, 0, 3, 'X'} is OCC 2, Q 1, 2 and
        // 3, and KIND X in byte 13.
        WriteRecords(data, 16, {Rec("AA", {0, 2, 0, 1, 0, 2, 0, 3, 'X'}), Rec("BB", {0, 3, 0, 4, 0, 5, 0, 6, 'Y'}),
                                Rec("CC", {0, 0, 0, 7, 0, 8, 0, 9, 'X'})});
    }
    // Returns each row as key, OCC and Q. A failed step gives one row with its reason, so the
    // comparison in the test prints it.
    std::vector<std::string> Rows() {
        if (Configure() != 0) return {"configure: " + NextError()};
        // Made without opening (`false`), because the table must have its query before TIO_Open.
        TAB* t = Table("DIZUD", {{"KEY", CH, 4}, {"OCC", IN, 4}, {"Q", IN, 4}, {"KIND", CH, 1}}, {}, false, "GRP");
        if (t == nullptr) return {"set-up failed"};
        QRY* q = QRY_New(stmt, 1, 0, 0);   // the query the compiler gives a table
        QRY_SetTable(q, 0, t);
        QRY_SetStack(q, STK_New(stmt));
        TAB_SetQuery(t, q);
        if (TIO_Open(t) != 0) return {"open failed"};
        std::vector<std::string> rows;
        if (TIO_Rewind(t) != 0) return {"rewind failed"};
        int r;
        while ((r = TIO_Sequential(t)) == 0) {
            rows.push_back(std::string(static_cast<const char*>(COL_Buffer(TAB_Column(t, 0)))) + ":" + IntText(t, 1) +
                           ":" + IntText(t, 2));
        }
        return rows;
    }
};

// With the group, AA has OCC 2 and gives two rows, leaving out its third Q. OCC then shows the
// occurrence number instead of the stored count. CC has count 0 and still gives its first
// occurrence, CC:1:7.
TEST(BbDriverReads, ArrayGroupsSelectorsAndRecordTypes) {
    struct Case { const char* what; bool group; const char* selector; const char* cond; std::vector<std::string> rows; };
    const Case cases[] = {
        {"plain", false, nullptr, "", {"AA:2:1", "BB:3:4", "CC:0:7"}},
        // Each occurrence in use is a row; the occurrence-number column shows which.
        {"array group", true, nullptr, "", {"AA:1:1", "AA:2:2", "BB:1:4", "BB:2:5", "BB:3:6", "CC:1:7"}},
        {"selector", false, "X", "", {"AA:2:1", "CC:0:7"}},
        {"record type", false, nullptr, "KIND = 'Y'", {"BB:3:4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Grouped k(c.group, c.selector, c.cond);
        EXPECT_EQ(k.Rows(), c.rows);
    }
}

TEST(BbDriverReads, ShortRecordsAndBadIndexNumbersAreErrors) {
    Driver k;
    TAB* t = k.Open(STMT_INSERT);
    ASSERT_NE(t, nullptr) << k.NextError();
    k.Insert3(t);
    // 56 bytes hold the header and records 1 and 2 (48 bytes) plus half of record 3. The header
    // still counts three records, so the scan goes on to the short one.
    ASSERT_EQ(truncate(k.data.c_str(), 3 * 16 + 8), 0);   // record 3 cut short
    ASSERT_EQ(TIO_Rewind(t), 0);
    ASSERT_EQ(TIO_Sequential(t), 0);
    ASSERT_EQ(TIO_Sequential(t), 0);
    EXPECT_TRUE(Driver::Traps([&] { TIO_Sequential(t); }));
    EXPECT_EQ(k.StmtErrors()[0], "S1000:0:BB Read Error: CUST 3");
    TAB_Zero(t);
    Driver::SetText(t, 1, "CC");
    // The start succeeds because the index file is whole; the short record is met when TIO_Next
    // fetches the data.
    ASSERT_EQ(TIO_Start(t, 1, 0), 0);
    EXPECT_TRUE(Driver::Traps([&] { TIO_Next(t); }));   // by index too, before any key check
    EXPECT_EQ(k.StmtErrors()[0], "S1000:0:BB Read Error: CUST 3");
    EXPECT_TRUE(Driver::Traps([&] { TIO_Start(t, 7, 0); }));
    EXPECT_EQ(k.StmtErrors()[0], "S1000:0:BB Index 7 not in table CUST");
}

TEST(BbDriverChanges, AFailedDeletePutsTheKeysBack) {
    Driver k;
    TAB* t = k.Open(STMT_DELETE);
    ASSERT_NE(t, nullptr) << k.NextError();
    k.Insert3(t);
    // The runtime lost record 1's name key: the delete cannot be done as a whole.
    BBF* b = BB_TableBBF(t);
    // NAME's key is 4 bytes, so "BB" needs its padding NULs to match the stored entry.
    uint8_t key[16] = {'B', 'B', 0, 0};
    const DS_LOCK_RQST rq = {"BYNAME", 0, 512};
    // The index is changed here behind the driver's back, so the test takes the lock the driver
    // would take and gives it up before the delete.
    ASSERT_EQ(BBF_LockIndex(b, &rq, 1), 0);
    ASSERT_EQ(BBI_Delete(b->indexes[1].bbi, key, 1), 1) << BBI_LastError();
    BBF_UnLock(b);
    const std::string before = ReadFile(k.data);
    ASSERT_EQ(TIO_Rewind(t), 0);
    ASSERT_EQ(TIO_Sequential(t), 0);
    // BYCITY is index 0 and loses its entry first. BYNAME then has no BB to delete, so the whole
    // delete fails and ROMEBB=1 has to be put back.
    EXPECT_TRUE(Driver::Traps([&] { TIO_Delete(t); }));
    const std::vector<std::string> errors = k.StmtErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("Index maintenance failed during Delete"), std::string::npos) << errors[0];
    EXPECT_EQ(Driver::Keys(k.ix2), "OSLOAA=2 ROMEBB=1 ROMECC=3 ");   // deleted, then put back
    EXPECT_EQ(ReadFile(k.data), before);                              // the record stays
    EXPECT_EQ(k.Scan(t).size(), 3u);
}

}  // namespace

namespace {

TEST(BbDriverFiles, AReopenChecksAReplacedFileAgain) {
    Driver k;
    TAB* t = k.Open(STMT_INSERT);
    ASSERT_NE(t, nullptr) << k.NextError();
    k.Insert3(t);
    ASSERT_EQ(TIO_Close(t), 0);
    // Replaced by another regular file: the name is resolved again and the new file used.
    const std::string copy = ReadFile(k.data);
    // Removing the file first makes the copy a new file under the old name, not the old file with
    // new contents.
    ASSERT_EQ(unlink(k.data.c_str()), 0);
    WriteFile(k.data, copy);
    ASSERT_EQ(TIO_Open(t), 0);
    EXPECT_EQ(k.Scan(t).size(), 3u);
    ASSERT_EQ(TIO_Close(t), 0);
    // Replaced by a link to a file outside the data source's directories: refused.
    ScratchDir outside;
    WriteFile(outside.Path("elsewhere"), copy);
    ASSERT_EQ(unlink(k.data.c_str()), 0);
    ASSERT_EQ(symlink(outside.Path("elsewhere").c_str(), k.data.c_str()), 0);
    EXPECT_TRUE(Driver::Traps([&] { TIO_Open(t); }));
    const std::vector<std::string> errors = k.StmtErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("[ZAZAZI] Can't open file"), std::string::npos) << errors[0];
}

}  // namespace

namespace {

TEST(BbDriverIndexOnly, KeysCarryTheRecordNumberOfTheRow) {
    Driver k;
    // The table lies on the logical file BYNAME, which is an index, and its type "I" makes each
    // key a row. There is no data file to allocate a record, so the caller supplies the record
    // number.
    k.db.Find("bb_table")->rows.push_back({"NAMES", "BYNAME", "2", "1", "I", ""});
    k.db.Find("bb_field")->rows.push_back({"NAMES", "RNO", "R", "0", "0", "0", "0", ""});
    k.db.Find("bb_field")->rows.push_back({"NAMES", "NAME", "A", "4", "1", "0", "0", ""});
    k.db.Find("bb_index")->rows.push_back(IndexRow("NAMES", "BYNAME", "U", {"NAME"}));
    ASSERT_EQ(k.Configure(), 0);
    k.stmt->type = STMT_INSERT;
    TAB* t = k.Table("DIZUD", {{"RNO", IN, 4}, {"NAME", CH, 4}}, {{1, {{2, 0}}}}, true, "NAMES");
    ASSERT_NE(t, nullptr) << k.NextError();
    const std::string data_before = ReadFile(k.data);
    for (auto [n, r] : {std::pair{"BB", 7}, {"AA", 9}}) {
        TAB_NullInsert(t);
        Driver::SetText(t, 1, n);
        // Stored with the key as its record number, so the scan returns it with the name: "9:AA"
        // before "7:BB", in key order rather than in the order of insertion.
        Driver::SetInt(t, 0, r);
        ASSERT_EQ(TIO_Insert(t), 0) << n;
    }
    EXPECT_EQ(Driver::Keys(k.ix1), "AA=9 BB=7 ");
    EXPECT_EQ(ReadFile(k.data), data_before);   // no data record is written
    std::vector<std::string> rows;
    ASSERT_EQ(TIO_Rewind(t), 0);
    while (TIO_Sequential(t) == 0)
        rows.push_back(Driver::IntText(t, 0) + ":" + static_cast<const char*>(COL_Buffer(TAB_Column(t, 1))));
    EXPECT_EQ(rows, (std::vector<std::string>{"9:AA", "7:BB"}));
}

}  // namespace

namespace {

TEST(BbDriverFiles, AKeyLongerThanItsIndexFileIsRefusedAtOpen) {
    Driver k;
    // CITY moves to position 7 to make room for the longer NAME. The BYCITY key becomes 4 + 6 = 10
    // bytes. BYNAME no longer fits its 4-byte file either, but BYCITY is index 0 and is the one
    // reported.
    k.db.Find("bb_field")->rows[1][3] = "6";   // NAME 6 bytes: BYCITY (CITY, NAME) holds 8-byte keys
    k.db.Find("bb_field")->rows[2][4] = "7";
    ASSERT_EQ(k.Configure(), 0);
    k.stmt->type = STMT_SELECT;
    EXPECT_TRUE(Driver::Traps([&] {
        k.Table("DIZUD", {{"RNO", IN, 4}, {"NAME", CH, 6}, {"CITY", CH, 4}, {"AMT", IN, 4}},
                {{0, {{3, 0}, {2, 0}}}, {1, {{2, 0}}}, {1, {{1, 0}}}}, true, "CUST");
    }));
    const std::vector<std::string> errors = k.StmtErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("BB Index BYCITY key of 10 bytes exceeds its file's 8"), std::string::npos) << errors[0];
    // An open that fails halfway must give back the files it had already opened, or their use
    // counts would stay above zero.
    for (const BB_OPENFILE& f : BB_Conn(k.con)->files) EXPECT_EQ(f.uses, 0) << f.name;   // nothing left open
}

}  // namespace

namespace {

// Checks where an index scan goes on after the program changes the table in the middle of it. The
// scan stands on AA, the first name, when the change is made, and must then continue with BB.
TEST(BbDriverChanges, AScanByIndexGoesOnAfterTheChangedRow) {
    struct Case { const char* what; int op; std::vector<std::string> after; };
    const Case cases[] = {
        // The changed row's new key lies ahead: the scan passes over it, else an UPDATE would
        // change it again.
        {"key changed", 0, {"1:BB:ROME:5", "3:CC:ROME:300"}},
        {"deleted", 1, {"1:BB:ROME:5", "3:CC:ROME:300"}},
        {"inserted", 2, {"1:BB:ROME:5", "4:BC:BERN:1", "3:CC:ROME:300"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new driver for each case, so that each starts from the same three rows.
        Driver k;
        TAB* t = k.Open(STMT_UPDATE);
        ASSERT_NE(t, nullptr) << k.NextError();
        k.Insert3(t);
        TAB_Zero(t);
        ASSERT_EQ(TIO_Start(t, 1, INDEX_FIRST), 0);
        ASSERT_EQ(TIO_Next(t), 0);
        ASSERT_EQ(Driver::Show(t), "2:AA:OSLO:-7");
        if (c.op == 0) {
            // The new key ZZ sorts after CC, still ahead of the scan. Record 2 must not come back
            // under it.
            Driver::SetText(t, 1, "ZZ");
            TAB_Column(t, 1)->changed = 1;
            ASSERT_EQ(TIO_Update(t), 0);
        } else if (c.op == 1) {
            ASSERT_EQ(TIO_Delete(t), 0);
        } else {
            // This overwrites the row buffer that held AA, yet the scan must go on from AA and not
            // from BC. It therefore returns BB first, then the new row, which unlike a changed row
            // is not passed over.
            k.Row(t, "BC", "BERN", 1);
            ASSERT_EQ(TIO_Insert(t), 0);
        }
        std::vector<std::string> rows;
        while (TIO_Next(t) == 0) rows.push_back(Driver::Show(t));
        EXPECT_EQ(rows, c.after);
    }
}

}  // namespace
