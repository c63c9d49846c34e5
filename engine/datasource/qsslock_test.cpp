// Tests of the pass-through driver against a stand-in manager (tests/fixtures/qss/lockdm.cpp),
// loaded as the ODBCManager library: the lock retry, where every fetch fails with a lock error,
// and fetched lengths the engine's 32 bits cannot hold.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "engine/compiler/catacc.h"
#include "engine/datasource/dstest.h"
#include "engine/datasource/qss.h"

namespace {

// Counts across the whole program run of one case, so the loop sets it back to 0 before the next
// case compares it with that case's waits.
int g_waits = 0;
int g_cancel_at = 0;   // the wait at which the statement is cancelled, 0 never

// The count is raised before the comparison, so the first wait is number 1 and a g_cancel_at of 0
// matches none. With 3, the third wait marks the statement cancelled, and the table expects no
// fourth fetch.
void count_wait(TAB* tab) {
    if (++g_waits == g_cancel_at) STMT_SetCancelled(TAB_Stmt(tab), 1);
}

TEST(QssLockRetry, EndsAfterTheAllowedAttemptsAtACancelOrAtTheTimeOut) {
    XDLL_managername(LOCKDM_PATH);
    // Opening the path again gives a handle on the one loaded copy of the library, so an error
    // text set through these symbols reaches the manager the driver calls.
    void* dm = dlopen(LOCKDM_PATH, RTLD_NOW);
    ASSERT_NE(dm, nullptr);
    auto set_error = reinterpret_cast<void (*)(const char*)>(dlsym(dm, "lockdm_set_error"));
    auto fetches = reinterpret_cast<int (*)()>(dlsym(dm, "lockdm_fetches"));
    g_qss_lock_wait_hook = count_wait;
    // How a case ends shows in its two counts. When the attempts run out, the last fetch has no
    // wait after it: LockTimeout 3 gives 3 fetches and 2 waits. When a cancel or the time-out ends
    // it, the last wait is not followed by a fetch and the counts are equal: waits of 250 ms
    // against 1 second give 5 and 5.
    struct Case {
        const char* what;
        int retry_lock;
        int32_t lock_timeout;
        int32_t timeout_seconds;
        int32_t wait_ms;
        const char* lock_text;    // the source's lock error text
        const char* error;        // what the remote side says
        int cancel_at;
        int waits;                // waits begun
        int attempts;             // fetches made
    } cases[] = {
        {"LockTimeout 3: three attempts, two waits", 1, 3, 0, 1, "locked   ", "database is locked", 0, 2, 3},
        {"LockTimeout 0: one attempt", 1, 0, 0, 1, "locked", "database is locked", 0, 0, 1},
        {"no retry_lock: one attempt", 0, 3, 0, 1, "locked", "database is locked", 0, 0, 1},
        {"another error is not retried", 1, 3, 0, 1, "locked", "disk I/O error", 0, 0, 1},
        {"no lock text: nothing is a lock error", 1, 3, 0, 1, "   ", "database is locked", 0, 0, 1},
        {"LockTimeout -1 ends at a cancel", 1, -1, 0, 1, "locked", "database is locked", 3, 3, 3},
        {"LockTimeout -1 ends at the time-out", 1, -1, 1, 250, "locked", "database is locked", 0, 5, 5},
    };
    for (const Case& c : cases) {
        DsTestTables t;
        CAT_EXTSRC s{};
        char q[] = "Q", o[] = "O", connstr[] = "DSN=locked", connstr2[] = " ", type[] = "SQLITE";
        std::string lock = c.lock_text;
        s.qualifier = q;
        s.owner = o;
        s.connstr = connstr;
        s.connstr2 = connstr2;
        s.type = type;
        s.retry_lock = c.retry_lock;
        s.lock_error_str = lock.data();
        CON_AddExternal(t.con, "Q", "O", &s);
        CON_SetExternalDSN(t.con, "locked");
        t.con->LockTimeout = c.lock_timeout;
        t.con->TimeoutSeconds = c.timeout_seconds;
        g_qss_lock_wait_ms = c.wait_ms;
        set_error(c.error);
        g_waits = 0;
        g_cancel_at = c.cancel_at;

        TAB* tab = t.Table("$$QSS", {{"A", 4, 4}}, {}, false);
        TAB_Externalise(tab, &s);
        char text[] = "SELECT a FROM t";
        QSS_Table(tab)->main_text = text;
        QSS_AddBoundCol(tab, TAB_Column(tab, 0));
        QRY* qry = QRY_New(t.stmt, 1, 0, 0);
        QRY_SetTable(qry, 0, tab);
        TAB_SetQuery(tab, qry);
        // The library stays loaded between the cases and its fetch counter runs on, so a case is
        // measured as the difference from here.
        const int before = fetches();
        ASSERT_EQ(TIO_Open(tab), 0) << c.what;
        ASSERT_EQ(TIO_Rewind(tab), TIO_OK) << c.what;
        EXPECT_TRUE(DsTestTables::Traps([&] { TIO_Next(tab); })) << c.what;
        const std::vector<std::string> errors = t.StmtErrors();
        ASSERT_FALSE(errors.empty()) << c.what;
        // rfind with position 0 can match at the start only, so this tests that the first error
        // begins with the state and number.
        EXPECT_EQ(errors.front().rfind("S1000:609:", 0), 0u) << c.what << ": " << errors.front();
        EXPECT_NE(errors.front().find(c.error), std::string::npos) << c.what << ": " << errors.front();
        EXPECT_EQ(g_waits, c.waits) << c.what;
        EXPECT_EQ(fetches() - before, c.attempts) << c.what;
        // s is declared after t and is destroyed before it. The connection must therefore lose its
        // pointers to the record here, or its own clean-up would follow them into a dead object.
        QSS_Release(&s);
        t.con->Externals = nullptr;
        t.con->ExtIndex = nullptr;
    }
    g_qss_lock_wait_hook = nullptr;
}

TEST(QssLengths, AFetchedLengthBeyond32BitsIs22003) {
    XDLL_managername(LOCKDM_PATH);
    void* dm = dlopen(LOCKDM_PATH, RTLD_NOW);
    ASSERT_NE(dm, nullptr);
    auto set_length = reinterpret_cast<void (*)(long)>(dlsym(dm, "lockdm_set_length"));
    // 2 to the 40th is 1099511627776, whose low 32 bits are all zero. A length cut to 32 bits
    // would look like an empty value, so the test sees the difference between a check and a silent
    // cut.
    set_length(long(1) << 40);
    DsTestTables t;
    CAT_EXTSRC s{};
    char q[] = "Q", o[] = "O", connstr[] = "DSN=locked", connstr2[] = " ", type[] = "SQLITE";
    s.qualifier = q;
    s.owner = o;
    s.connstr = connstr;
    s.connstr2 = connstr2;
    s.type = type;
    CON_AddExternal(t.con, "Q", "O", &s);
    CON_SetExternalDSN(t.con, "locked");
    TAB* tab = t.Table("$$QSS", {{"B", 12, 10}}, {}, false);
    TAB_Externalise(tab, &s);
    char text[] = "SELECT b FROM t";
    QSS_Table(tab)->main_text = text;
    QSS_AddBoundCol(tab, TAB_Column(tab, 0));
    QRY* qry = QRY_New(t.stmt, 1, 0, 0);
    QRY_SetTable(qry, 0, tab);
    TAB_SetQuery(tab, qry);
    ASSERT_EQ(TIO_Open(tab), 0);
    ASSERT_EQ(TIO_Rewind(tab), TIO_OK);
    EXPECT_TRUE(DsTestTables::Traps([&] { TIO_Next(tab); }));
    const std::vector<std::string> errors = t.StmtErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().rfind("22003:", 0), 0u) << errors.front();
    // The length is a setting of the loaded library, which outlives this test, so it is put back.
    set_length(0);
    QSS_Release(&s);
    t.con->Externals = nullptr;
    t.con->ExtIndex = nullptr;
}

}  // namespace
