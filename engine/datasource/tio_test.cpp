// Table-I/O dispatch: every operation reaches the function its driver registered for its code,
// skipped rows are read past, the row filter rejects rows before changes and after reads, the
// open state and the reopen after a substitution change, and the missing-capability error.
#include "engine/datasource/tio.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/datasource/dstest.h"
#include "engine/exec/opcodes.h"

namespace {

// What the fake driver saw and what it answers.
struct Fake {
    std::vector<int> codes;            // capability codes called, in order
    std::deque<int> answers;           // next answers of the reading codes; 0 when empty
    int open_result = 0;
    int close_result = 0;
    bool close_raises = false;         // the close leaves through the statement's trap
    int32_t seen_index = -1, seen_mode = -1;
};
Fake& fake() {
    static Fake f;
    return f;
}

template <int Code>
int op(TAB* tab) {
    fake().codes.push_back(Code);
    if (Code == DSD_OPEN && fake().answers.empty()) return fake().open_result;
    if (Code == DSD_CLOSE && fake().close_raises) TAB_Error(tab, 0, __FILE__, __LINE__, "close failed");
    if (Code == DSD_CLOSE && fake().answers.empty()) return fake().close_result;
    if (Code == DSD_START || Code == DSD_READ || Code == DSD_FIRST || Code == DSD_LAST) {
        fake().seen_index = TAB_CurrIndno(tab);
        fake().seen_mode = TAB_IndexMode(tab);
    }
    if (fake().answers.empty()) return 0;
    int a = fake().answers.front();
    fake().answers.pop_front();
    return a;
}

int tabinfo(TAB*, void* out) {
    fake().codes.push_back(DSD_GETTABINFO);
    *static_cast<int32_t*>(out) = 42;
    return 7;
}

#define CAP(code) {code, DSD_Fn(op<code>)}
const DSD_CAPABILITY kFakeCaps[] = {
    CAP(DSD_INITIALISE), CAP(DSD_OPEN),   CAP(DSD_CLOSE),     CAP(DSD_REWIND),     CAP(DSD_SEQUENTIAL),
    CAP(DSD_READ),       CAP(DSD_START),  CAP(DSD_NEXT),      CAP(DSD_INSERT),     CAP(DSD_UPDATE),
    CAP(DSD_DELETE),     CAP(DSD_PREVIOUS), CAP(DSD_FIRST),   CAP(DSD_LAST),       CAP(DSD_SORT),
    CAP(DSD_INDEX),      CAP(DSD_ELIMDUPS), CAP(DSD_LOCKRECORD), CAP(DSD_UNLOCKTABLE), CAP(DSD_UNLOCKALL),
    {DSD_GETTABINFO, DSD_Fn(tabinfo)},
};
#undef CAP
const DSD kFakeDriver = {"$$FAKE", int32_t(sizeof kFakeCaps / sizeof kFakeCaps[0]), kFakeCaps, DSD_TYPE_INTERNAL,
                         "1.00.0000", nullptr, 0};
const DSD kBareDriver = {"BARE", 0, nullptr, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};

struct Dispatch : ::testing::Test {
    void SetUp() override {
        fake() = Fake{};
        AddDataSource(t.con, &kFakeDriver);
        AddDataSource(t.con, &kBareDriver);
        tab = t.Table("$$FAKE", {{"A", 4, 4}}, {{0, {{1, 0}}}, {1, {{1, 1}}}});
        ASSERT_NE(tab, nullptr);
        fake().codes.clear();
    }
    DsTestTables t;
    TAB* tab = nullptr;
};

struct OpCase {
    const char* name;
    int (*call)(TAB*);
    int code;
};

TEST_F(Dispatch, EveryOperationReachesItsCapability) {
    const OpCase cases[] = {
        {"Initialise", TIO_Initialise, DSD_INITIALISE},
        {"Rewind", TIO_Rewind, DSD_REWIND},
        {"Sequential", TIO_Sequential, DSD_SEQUENTIAL},
        {"Read", [](TAB* x) { return TIO_Read(x, 1); }, DSD_READ},
        {"Start", [](TAB* x) { return TIO_Start(x, 1, 2); }, DSD_START},
        {"Next", TIO_Next, DSD_NEXT},
        {"Previous", TIO_Previous, DSD_PREVIOUS},
        {"First", [](TAB* x) { return TIO_First(x, 1); }, DSD_FIRST},
        {"Last", [](TAB* x) { return TIO_Last(x, 1); }, DSD_LAST},
        {"Insert", TIO_Insert, DSD_INSERT},
        {"Update", TIO_Update, DSD_UPDATE},
        {"Delete", TIO_Delete, DSD_DELETE},
        {"Sort", TIO_Sort, DSD_SORT},
        {"ElimDups", TIO_ElimDups, DSD_ELIMDUPS},
        {"Index", TIO_Index, DSD_INDEX},
        {"LockRecord", TIO_LockRecord, DSD_LOCKRECORD},
        {"UnlockTable", TIO_UnlockTable, DSD_UNLOCKTABLE},
        {"UnlockAll", TIO_UnlockAll, DSD_UNLOCKALL},
        {"Close", TIO_Close, DSD_CLOSE},
    };
    for (const OpCase& c : cases) {
        fake().codes.clear();
        fake().answers = {5};   // a driver's answer comes back unchanged
        EXPECT_EQ(c.call(tab), 5) << c.name;
        EXPECT_EQ(fake().codes, std::vector<int>{c.code}) << c.name;
    }
    TAB_SetIndno(tab, 0);
    TIO_Start(tab, 1, 2);
    EXPECT_EQ(fake().seen_index, 1);   // the index and mode are set before the driver runs
    EXPECT_EQ(fake().seen_mode, 2);
    TIO_Last(tab, 0);
    EXPECT_EQ(fake().seen_index, 0);

    int32_t pos = 0;
    EXPECT_EQ(TIO_GenPos(tab, DSD_GETTABINFO, &pos), 7);
    EXPECT_EQ(pos, 42);
    EXPECT_EQ(TIO_GenPos(tab, DSD_TABEXPR, &pos), 0);   // a code the driver lacks
}

TEST_F(Dispatch, SkippedRowsAreReadPast) {
    fake().answers = {4, 4, 4, 0};
    EXPECT_EQ(TIO_Sequential(tab), 0);
    EXPECT_EQ(fake().codes.size(), 4u);
    fake().answers = {4, 1};
    EXPECT_EQ(TIO_Sequential(tab), 1);
    fake().answers = {4};
    EXPECT_EQ(TIO_Next(tab), 4);   // only the sequential read skips
}

TEST_F(Dispatch, TheRowFilterRejectsReadRowsAndKeepsChangesFromTheDriver) {
    t.Filter(tab, "A <> 3");
    DsTestTables::SetInt(tab, 0, 3);
    for (auto call : {TIO_Insert, TIO_Update, TIO_Delete}) {
        fake().codes.clear();
        EXPECT_EQ(call(tab), TIO_FILTERED);
        EXPECT_TRUE(fake().codes.empty());   // the driver is not called
    }
    EXPECT_EQ(TIO_Sequential(tab), TIO_FILTERED);
    EXPECT_EQ(TIO_Next(tab), TIO_FILTERED);
    EXPECT_EQ(TIO_Previous(tab), TIO_FILTERED);
    EXPECT_EQ(TIO_Read(tab, 0), 0);   // keyed reads are not filtered
    DsTestTables::SetInt(tab, 0, 4);
    EXPECT_EQ(TIO_Sequential(tab), 0);
    fake().codes.clear();
    EXPECT_EQ(TIO_Insert(tab), 0);
    EXPECT_EQ(fake().codes, std::vector<int>{DSD_INSERT});
}

TEST_F(Dispatch, TheAssignmentStepRunsAfterEveryRowTheFilterKeeps) {
    TAB* two = t.Table("$$FAKE", {{"A", 4, 4}, {"B", 4, 4}}, {{0, {{1, 0}}}}, true, "T2");
    t.Filter(two, "A <> 3");
    const uint8_t assign[] = {OP_INT1, 7, OP_STORE_COLUMN, 0, 2, OP_END};   // B := 7
    COL_SetAssignExpr(TAB_Column(two, 1), assign, sizeof assign, 0);
    struct Case {
        const char* what;
        int (*call)(TAB*);
        int32_t a;
        int result;
        int32_t b;   // B afterwards
    };
    const Case cases[] = {
        {"sequential, kept", TIO_Sequential, 1, 0, 7},
        {"sequential, rejected", TIO_Sequential, 3, TIO_FILTERED, 0},
        {"next, kept", TIO_Next, 1, 0, 7},
        {"previous, rejected", TIO_Previous, 3, TIO_FILTERED, 0},
        {"keyed read: never filtered", [](TAB* x) { return TIO_Read(x, 0); }, 3, 0, 7},
        {"first", [](TAB* x) { return TIO_First(x, 0); }, 3, 0, 7},
        {"last", [](TAB* x) { return TIO_Last(x, 0); }, 1, 0, 7},
        {"insert: no assignment", TIO_Insert, 1, 0, 0},
    };
    for (const Case& c : cases) {
        DsTestTables::SetInt(two, 0, c.a);
        DsTestTables::SetInt(two, 1, 0);
        EXPECT_EQ(c.call(two), c.result) << c.what;
        EXPECT_EQ(DsTestTables::Int(two, 1), c.b) << c.what;
    }
    fake().answers = {1};
    DsTestTables::SetInt(two, 1, 0);
    EXPECT_EQ(TIO_Sequential(two), 1);   // no row: no assignment
    EXPECT_EQ(DsTestTables::Int(two, 1), 0);
}

TEST_F(Dispatch, OpenStateAndTheReopenAfterASubstitutionChange) {
    EXPECT_EQ(TAB_OpenState(tab), 1);
    EXPECT_EQ(TIO_Open(tab), 0);   // already open: nothing
    EXPECT_TRUE(fake().codes.empty());

    CON_SetSubstituteList(t.con, "a=b");
    EXPECT_EQ(TIO_Open(tab), 0);
    EXPECT_EQ(fake().codes, (std::vector<int>{DSD_CLOSE, DSD_OPEN}));
    EXPECT_EQ(TAB_OpenState(tab), 1);
    fake().codes.clear();
    EXPECT_EQ(TIO_Open(tab), 0);   // reopened under the new list: nothing more to do
    EXPECT_TRUE(fake().codes.empty());
    // A close that fails is answered at once and the table stays open.
    CON_SetSubstituteList(t.con, "a=c");
    fake().close_result = -1;
    EXPECT_EQ(TIO_Open(tab), -1);
    EXPECT_EQ(fake().codes, std::vector<int>{DSD_CLOSE});
    EXPECT_EQ(TAB_OpenState(tab), 1);

    // Close marks it closed whatever the driver says; closing again calls nothing.
    fake().codes.clear();
    EXPECT_EQ(TIO_Close(tab), -1);
    EXPECT_EQ(TAB_OpenState(tab), 0);
    EXPECT_EQ(TIO_Close(tab), 0);
    EXPECT_EQ(TIO_Close(nullptr), 0);
    EXPECT_EQ(fake().codes, std::vector<int>{DSD_CLOSE});
    // A close that raises its error leaves the table closed too, so the next open reaches the driver.
    EXPECT_EQ(TIO_Open(tab), 0);
    fake().close_raises = true;
    EXPECT_TRUE(DsTestTables::Traps([&] { TIO_Close(tab); }));
    EXPECT_EQ(t.StmtErrors().back(), "S1000:0:close failed");
    EXPECT_EQ(TAB_OpenState(tab), 0);
    fake().close_raises = false;
    fake().close_result = 0;
    fake().codes.clear();
    EXPECT_EQ(TIO_Open(tab), 0);
    EXPECT_EQ(fake().codes, std::vector<int>{DSD_OPEN});
    EXPECT_EQ(TIO_Close(tab), 0);
    // A failed open leaves it closed.
    fake().open_result = -1;
    EXPECT_EQ(TIO_Open(tab), -1);
    EXPECT_EQ(TAB_OpenState(tab), 0);
}

TEST_F(Dispatch, AMissingCapabilityFailsTheStatementAndDoesNothing) {
    EXPECT_TRUE(DsTestTables::Traps([&] { t.Table("BARE", {{"A", 4, 4}}, {}, false, "T9"); }));
    std::vector<std::string> e = t.StmtErrors();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back(), "S1000:0:Illegal table function: BARE 1 T9");

    TAB_SetType(tab, 99);
    EXPECT_TRUE(DsTestTables::Traps([&] { TIO_Start(tab, 0, 1); }));
    EXPECT_EQ(t.StmtErrors().back(), "S1000:0:Illegal table function:  99 7 T1");
    TAB_SetName(tab, nullptr);
    TAB_SetType(tab, DS_Lookup(t.con, "BARE"));
    EXPECT_TRUE(DsTestTables::Traps([&] { TIO_Rewind(tab); }));
    EXPECT_EQ(t.StmtErrors().back(), "S1000:0:Illegal table function: BARE 4 ");
    EXPECT_TRUE(fake().codes.empty());
}

}  // namespace
