// Connection services over its real statements: the statement-list walks (views, the query-plan
// statement, unlocking every statement's tables), the asynchronous-interrupt record kept per
// statement, and character translation towards the driver, which asks the statement whether it
// is a catalog result.
#include "engine/api/con.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"

namespace {

class ConnectionStatements : public ::testing::Test {
protected:
    void SetUp() override {
        env = ENV_New();
        ASSERT_NE(env, nullptr);
        con = CON_New(env);
        ASSERT_NE(con, nullptr);
    }
    void TearDown() override {
        for (STMT* s : stmts) STMT_Destroy(s);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    STMT* NewStmt() {
        stmts.push_back(STMT_New(con));
        return stmts.back();
    }
    ENV* env = nullptr;
    CON* con = nullptr;
    std::vector<STMT*> stmts;
};

// ---- statement-list walks ----------------------------------------------------------------------

// A driver whose only capability unlocks a table and notes whose table it was.
std::vector<STMT*> g_unlocked;
int note_unlock(TAB* tab) {
    g_unlocked.push_back(TAB_Stmt(tab));
    return 0;
}
const DSD_CAPABILITY kUnlockOnly[] = {{DSD_UNLOCKTABLE, DSD_Fn(note_unlock)}};
const DSD kUnlockDriver = {"UNLOCKER", 1, kUnlockOnly, 0, "1.00.0000", nullptr, 0};

TEST_F(ConnectionStatements, ListWalksFindViewsAndUnlockEveryStatement) {
    int view;
    STMT* c = NewStmt();
    STMT* b = NewStmt();
    STMT* a = NewStmt();
    ASSERT_EQ(con->Stmts, a);   // newest first: a, b, c
    ASSERT_EQ(STMT_Next(a), b);
    ASSERT_EQ(STMT_Next(b), c);
    a->view = &view;
    c->view = &view;
    EXPECT_EQ(CON_GetViewStatement(con, &view), a);
    EXPECT_EQ(CON_GetQueryPlanStmt(con), b);   // the first without a view

    // Each statement holds a LOCK TABLE on a table of the driver above.
    const int32_t driver = AddDataSource(con, &kUnlockDriver);
    std::vector<TAB*> tables;
    for (STMT* s : {a, b, c}) {
        TAB* t = TAB_New(s, "t", 0, 0);
        t->driver = driver;
        TAB_SetLockMode(t, 1);
        auto* d = static_cast<LockDetail*>(STMT_Alloc(s, sizeof(LockDetail)));
        *d = LockDetail{s, STMT_LOCK, t, 1};
        STMT_SetDetail(s, STMT_LOCK, d);
        tables.push_back(t);
        ASSERT_EQ(TIO_Func(t, DSD_UNLOCKTABLE), DSD_Fn(note_unlock));   // the table reaches the driver
    }
    g_unlocked.clear();
    CON_UnlockActiveLocks(con);
    EXPECT_EQ(g_unlocked, (std::vector<STMT*>{a, b, c}));   // each once, in list order
    for (TAB* t : tables) EXPECT_EQ(t->lock_flags, 0);
}

// ---- asynchronous interrupts -----------------------------------------------------------------

time_t g_now = 1000;
time_t test_clock() { return g_now; }

TEST_F(ConnectionStatements, AsyncInterruptIsDueOnlyAfterStrictlyMoreThanTheTick) {
    STMT* st = NewStmt();
    STMT* other = NewStmt();
    CON_SetClock(con, test_clock);
    con->AsyncTick = 3;
    g_now = 1000;

    CON_SetAsyncInterrupt(con, st, 0);
    EXPECT_EQ(con->AsyncInterrupt, nullptr);
    EXPECT_EQ(CON_DueInterrupt(con, st), 0);

    CON_SetAsyncInterrupt(con, st, -1);
    ASSERT_NE(con->AsyncInterrupt, nullptr);
    EXPECT_EQ(CON_AsyncInterrupt(con, st), 0);
    EXPECT_EQ(con->AsyncInterrupt->tick, 1000);

    struct Step { time_t now; int internal; int due; };
    const Step steps[] = {
        {1001, 0, 0}, {1003, 0, 0}, {1004, 1, 0}, {1004, 0, 1},   // due at tick + 4, not + 3
        {1005, 0, 0}, {1007, 0, 0}, {1008, 0, 1},                 // the tick restarted at 1004
    };
    for (const Step& s : steps) {
        g_now = s.now;
        con->InternalMode = s.internal;
        EXPECT_EQ(CON_DueInterrupt(con, st), s.due) << s.now;
    }
    con->InternalMode = 0;

    // Every call-interface entry restarts the tick.
    int32_t h = MAP_HAlloc(con);
    g_now = 1011;
    CON_OK(h);
    g_now = 1014;
    EXPECT_EQ(CON_DueInterrupt(con, st), 0);
    g_now = 1015;
    EXPECT_EQ(CON_DueInterrupt(con, st), 1);
    MAP_HFree(h);

    // The record answers only for its own statement.
    CON_SetAsyncInterrupt(con, st, 1);
    CON_SetAsyncIntValue(con, st, 42);
    EXPECT_EQ(CON_AsyncInterrupt(con, st), 1);
    EXPECT_EQ(CON_AsyncIntValue(con, st), 42);
    EXPECT_EQ(CON_AsyncInterrupt(con, other), 0);
    EXPECT_EQ(CON_AsyncIntValue(con, other), 0);

    // A record whose time is 0 never fires.
    con->AsyncInterrupt->tick = 0;
    g_now = 5000;
    EXPECT_EQ(CON_DueInterrupt(con, st), 0);
}

// ---- character translation -------------------------------------------------------------------

int upper_fn(uint32_t, int16_t, const void* in, int32_t inlen, void* out, int32_t outsize,
             int32_t* outlen, char*, int16_t, int16_t*) {
    int32_t n = inlen < outsize - 1 ? inlen : outsize - 1;
    for (int32_t i = 0; i < n; ++i)
        static_cast<char*>(out)[i] = char(std::toupper(static_cast<const unsigned char*>(in)[i]));
    *outlen = n;
    return 7;
}

TEST_F(ConnectionStatements, TranslationCopiesWithoutHooksOrInInternalModeAndPadsFixedLengthChar) {
    STMT* st = NewStmt();

    struct Case {
        const char* name;
        bool hooks;
        int internal;
        int fixed;
        int catalog;
        bool to_driver;
        int type;
        const char* expect;
        int32_t expect_len;
        int result;
    };
    const Case cases[] = {
        {"plain copy", false, 0, 0, 0, false, 1, "abc", 3, 1},
        {"hook", true, 0, 0, 0, false, 12, "ABC", 3, 7},
        {"internal bypass", true, 1, 0, 0, true, 1, "abc", 3, 1},
        {"pad to driver", true, 0, 1, 0, true, 1, "ABC    ", 7, 7},
        {"no pad for catalog", true, 0, 1, 1, true, 1, "ABC", 3, 7},
        {"no pad towards source", true, 0, 1, 0, false, 1, "ABC", 3, 7},
        {"integer not terminated", false, 0, 1, 0, true, 4, "abcxxxx", 3, 1},
    };
    for (const Case& c : cases) {
        CON_SetTranslation(con, c.hooks ? upper_fn : nullptr, c.hooks ? upper_fn : nullptr);
        con->InternalMode = c.internal;
        con->FixedLengthCharType = c.fixed;
        st->internal = c.catalog;   // a catalog function's result set
        char target[8];
        std::memset(target, 'x', sizeof target);
        target[7] = '\0';
        int32_t len = -99;
        int r = c.to_driver ? CON_TranslateDSToDriver(st, c.type, "abc", 3, target, 8, &len)
                            : CON_TranslateDriverToDS(con, c.type, "abc", 3, target, 8, &len);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(len, c.expect_len) << c.name;
        EXPECT_STREQ(target, c.expect) << c.name;
    }
    con->InternalMode = 0;
    // No length pointer, a source longer than the target, and the same buffer in and out.
    CON_SetTranslation(con, nullptr, nullptr);
    char small[4] = {0};
    EXPECT_EQ(CON_TranslateDriverToDS(con, 1, "abcdef", 6, small, 4, nullptr), 1);
    EXPECT_EQ(std::string(small, 4), "abcd");
    char same[8] = "hello";
    EXPECT_EQ(CON_TranslateDriverToDS(con, 1, same, 5, same, 8, nullptr), 1);
    EXPECT_STREQ(same, "hello");
}

}  // namespace
