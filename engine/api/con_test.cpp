// Connection object: creation and handles, errors and the trap, the catalog-table cache,
// substitution lists and the smaller services. What works over real statements (list walks,
// the asynchronous-interrupt record, translation) is tested in con_stmt_test.cpp.
#include "engine/api/con.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/inival.h"
#include "engine/api/conset.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/compiler/catacc.h"
#include "engine/api/rset.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/sds.h"
#include "engine/datasource/tfsb.h"
#include "engine/datasource/xdll.h"
#include "head/trap.h"
#include "tests/doubles/con_doubles.h"
#include "tests/support/child.h"
#include "engine/api/stmt.h"
#include "tests/support/dict_session.h"
#include "tests/support/logread.h"

namespace {

// Runs a connection object through its services on a real environment, with no data source behind
// it, and checks the stored state, the diagnostics and the traps. The fixture gives a test its own
// environment and connection, while the handle map, the driver-manager name and the test doubles
// are shared by the whole process. Calls that fail post a diagnostic on the connection, which
// diagnostics() drains, so reading it also clears the way for the next check. Tests that need real
// statements open a dictionary session instead, and those that change process-wide settings ask
// for a fresh process.
class Connection : public ::testing::Test {
protected:
    void SetUp() override {
        // Overwrites the doubles' shared state before anything is created, so nothing a previous
        // test left there reaches the new connection.
        con_doubles() = ConDoubles{};
        env = ENV_New();
        ASSERT_NE(env, nullptr);
        con = CON_New(env);
        ASSERT_NE(con, nullptr);
    }
    void TearDown() override {
        // A test that destroyed the connection itself sets con to null. Otherwise Connected has to
        // be cleared first, because CON_Destroy traps on a connected object and the exception
        // would leave TearDown before the environment is released.
        if (con != nullptr) {
            con->Connected = 0;
            CON_Destroy(con);
        }
        ENV_Destroy(env);
    }
    // The pending diagnostics of the connection, "state:native:text" each, in posting order.
    std::vector<std::string> diagnostics() {
        std::vector<std::string> out;
        // CON_GetError hands out one pending error per call and null at the end, so a second call
        // of this helper sees just what was posted since. The message prefix is skipped by its
        // length without being compared.
        while (ERR* e = CON_GetError(con))
            out.push_back(std::string(ERR_State(e)) + ":" + std::to_string(ERR_ErrNo(e)) + ":" +
                          (ERR_ErrMsg(e) + std::strlen(kErrPrefix)));
        return out;
    }
    ENV* env = nullptr;
    CON* con = nullptr;
};

// ---- creation, handles, destruction ----------------------------------------------------------

TEST_F(Connection, NewConnectionIsTaggedLinkedAndFoundOnlyThroughItsOwnHandles) {
    EXPECT_EQ(con->Tag, CON_TAG);
    EXPECT_EQ(con->JoinEngine, 1);
    EXPECT_EQ(env->connections, con);
    CON* second = CON_New(env);
    EXPECT_EQ(env->connections, second);
    // New connections go to the head of the environment's list, so the older one is reached
    // through Next.
    EXPECT_EQ(second->Next, con);

    int32_t hc = MAP_HAlloc(con);
    int32_t he = MAP_HAlloc(env);
    // Two ints with the statement tag in front are enough to pass for a statement here: CON_OK has
    // to turn it down by its tag, although the handle itself is valid.
    int fake_stmt[2] = {STMT_TAG, 0};
    int32_t hs = MAP_HAlloc(fake_stmt);
    EXPECT_EQ(CON_OK(hc), con);
    EXPECT_EQ(CON_OK(he), nullptr);
    EXPECT_EQ(CON_OK(hs), nullptr);
    EXPECT_EQ(CON_OK(999), nullptr);
    EXPECT_EQ(CON_Deref(hc), con);

    // CON_OK marks what earlier calls posted as read.
    CON_PostError(__FILE__, __LINE__, con, "01004", 0, "cut");
    CON_OK(hc);
    EXPECT_TRUE(diagnostics().empty());

    // Removing the head of the list must make the older connection the head again and leave its
    // own Next untouched.
    CON_Destroy(second);
    EXPECT_EQ(env->connections, con);
    EXPECT_EQ(con->Next, nullptr);
    MAP_HFree(hc);
    MAP_HFree(he);
    MAP_HFree(hs);
}

TEST_F(Connection, DestroyWhileConnectedIsRefusedAndReleasesExternalSourcesOtherwise) {
    // The flag alone makes the object count as connected; no data source is involved. The refusal
    // has to leave the connection linked, which the check on the environment's list shows.
    con->Connected = 1;
    EXPECT_THROW(CON_Destroy(con), ErrorTrap);
    EXPECT_EQ(diagnostics(), std::vector<std::string>{"S1010:0:"});
    EXPECT_EQ(env->connections, con);

    // The release lets go of every source's connection and the environment. No manager is
    // loadable here, so its calls fail and only the cells show that it ran.
    con->Connected = 0;
    XDLL_managername("/nonexistent/libnomanager.so");
    CAT_EXTSRC second{}, first{};
    // The cells need distinct non-null pointers and nothing more, so the addresses of three ints
    // serve as handles.
    int handles[3] = {};
    second.hdbc = &handles[0];
    second.henv = &handles[1];
    first.hdbc = &handles[2];
    CON_AddExternal(con, "q", "o2", &second);
    // Asked without qualifier and owner, CON_External returns the newest entry, which is second at
    // this point. That chains first to second before first is added.
    first.next = CON_External(con, nullptr, nullptr);
    CON_AddExternal(con, "q", "o1", &first);
    CON_Destroy(con);
    // Tells TearDown that the connection is gone, so it is not destroyed twice.
    con = nullptr;
    EXPECT_EQ(env->connections, nullptr);
    EXPECT_EQ(first.hdbc, nullptr);
    EXPECT_EQ(second.hdbc, nullptr);
    EXPECT_EQ(second.henv, nullptr);
}

TEST_F(Connection, InvalidServerIniRefusesNewConnectionsOnTheEnvironment) {
    setIniFileError(1);
    // The error flag is global. The guard clears it even when the ASSERT below leaves the test
    // early, since later tests could not create a connection otherwise.
    ScopeExit reset([] { setIniFileError(0); });
    EXPECT_THROW(CON_New(env), ErrorTrap);
    // A refused creation yields no connection to carry the error, so it is read from the
    // environment.
    ERR* e = ENV_GetError(env);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ERR_State(e), "S1000");
    EXPECT_EQ(ERR_ErrNo(e), 1);
    std::string text = ERR_ErrMsg(e);
    EXPECT_NE(text.find("Error has been found during the validation procedure of the orvexsd.ini file.\nRead "),
              std::string::npos) << text;
    EXPECT_NE(text.find("vuzedor.log for more details. \n"), std::string::npos) << text;
    EXPECT_EQ(env->connections, con);
}

// ---- errors and the trap ---------------------------------------------------------------------

TEST_F(Connection, RaisingFunctionsPostTheirStateAndTrap) {
    struct Case {
        const char* name;
        void (*raise)(CON*);
        const char* expected;
    };
    // CON_Error and CON_Reject take no state from the caller and supply C1000 and 08004
    // themselves, while the two ODBC variants pass on the one they are given. The lambdas capture
    // nothing, so they convert to plain function pointers.
    const Case cases[] = {
        {"Error", [](CON* c) { CON_Error(__FILE__, __LINE__, c, 7, "boom"); }, "C1000:7:boom"},
        {"ODBCError", [](CON* c) { CON_ODBCError(__FILE__, __LINE__, c, "S1009"); }, "S1009:0:"},
        {"WithMsg", [](CON* c) { CON_ODBCErrorWithMsg(__FILE__, __LINE__, c, 3, "28000", "Multiple-Tier Security"); },
         "28000:3:Multiple-Tier Security"},
        {"Reject", [](CON* c) { CON_Reject(c, "Datasource is not valid"); }, "08004:0:Datasource is not valid"},
    };
    for (const Case& c : cases) {
        // A hand-written try is used because the trap's contents are checked too: it must name the
        // connection it was raised on and carry -1.
        try {
            c.raise(con);
            ADD_FAILURE() << c.name << " returned";
        } catch (const ErrorTrap& t) {
            EXPECT_EQ(t.object, con) << c.name;
            EXPECT_EQ(t.value, -1) << c.name;
        }
        EXPECT_EQ(diagnostics(), std::vector<std::string>{c.expected}) << c.name;
    }
    // Posting without raising returns to the caller; a trap here would end the test with an
    // exception.
    CON_PostError(__FILE__, __LINE__, con, "01004", 0, "only posted");
    EXPECT_EQ(diagnostics(), std::vector<std::string>{"01004:0:only posted"});
}

TEST_F(Connection, TrapKeepsTemporaryDbaRightsOnlyForTheDbaUser) {
    struct Case { const char* gr_user; int keeps; };
    // The user name is compared without regard to case or trailing blanks, so "DBA  " keeps the
    // rights. It is compared as a whole, so "dbadmin" loses them although it begins with "dba".
    // With no user set the rights stay.
    const Case cases[] = {{nullptr, 1}, {"dba", 1}, {"DBA  ", 1}, {"fred", 0}, {"dbadmin", 0}};
    for (const Case& c : cases) {
        // Cleared directly so that a row without a user does not inherit the name set by the row
        // before it.
        con->GR_UID = nullptr;
        if (c.gr_user) CON_SetGR_UID(con, c.gr_user);
        // Granted anew for every row, because the trap of an earlier row may have taken the right
        // away.
        CON_SetBecomeDBA(con, 1);
        EXPECT_THROW(CON_Error(__FILE__, __LINE__, con, 0, "x"), ErrorTrap);
        EXPECT_EQ(CON_BecomeDBA(con), c.keeps) << (c.gr_user ? c.gr_user : "(none)");
    }
}

// ---- accessors -------------------------------------------------------------------------------

TEST_F(Connection, StringSettersCopyAndApplyTheirEmptyValueRules) {
    char buf[16] = "alpha";
    CON_SetDSN(con, buf);
    // Changing the caller's buffer after the call shows that the setter kept a copy and not the
    // pointer.
    std::strcpy(buf, "beta");
    EXPECT_STREQ(CON_DSN(con), "alpha");
    CON_SetDSN(con, nullptr);
    EXPECT_STREQ(CON_DSN(con), "alpha");

    // An empty user becomes "none", and a null leaves the stored value alone. The setters differ
    // in how they treat empty text, so each rule is checked on its own.
    CON_SetUID(con, "");
    EXPECT_STREQ(CON_UID(con), "none");
    CON_SetUID(con, nullptr);
    EXPECT_STREQ(CON_UID(con), "none");
    CON_SetUID(con, "Joe");
    EXPECT_STREQ(CON_UID(con), "Joe");

    CON_SetGR_UID(con, "MixedCase");
    EXPECT_STREQ(CON_GR_UID(con), "mixedcase");

    // For the dictionary path both empty and null are ignored, and the temporary directory ignores
    // empty too. The qualifier further down is the opposite case: there an empty text clears it to
    // null.
    CON_SetDictPath(con, "/d/x.kpr");
    CON_SetDictPath(con, "");
    CON_SetDictPath(con, nullptr);
    EXPECT_STREQ(CON_DictPath(con), "/d/x.kpr");
    CON_SetTempDir(con, "/tmp/a");
    CON_SetTempDir(con, "");
    EXPECT_STREQ(CON_TempDir(con), "/tmp/a");

    CON_SetQualifier(con, "Q");
    CON_SetQualifier(con, "");
    EXPECT_EQ(CON_Qualifier(con), nullptr);
}

TEST_F(Connection, CurrentQualifierKeepsThirtyCharactersAndFallsBackToTheDefault) {
    CON_SetDefaultQualifier(con, "deflt");
    EXPECT_STREQ(CON_CurrentQualifier(con), "deflt");
    const std::string forty(40, 'q');
    // Forty characters are cut to thirty. Once set, the current qualifier is also what
    // CON_DefaultQualifier returns; setting it to empty brings back "deflt", so the configured
    // default was hidden and not overwritten.
    CON_SetCurrentQualifier(con, forty.c_str());
    EXPECT_EQ(std::string(CON_CurrentQualifier(con)), std::string(30, 'q'));
    EXPECT_EQ(std::string(CON_DefaultQualifier(con)), std::string(30, 'q'));
    CON_SetCurrentQualifier(con, "");
    EXPECT_STREQ(CON_DefaultQualifier(con), "deflt");
}

TEST_F(Connection, ReadOnlyImposedAtConnectIsAFloorForClientRequests) {
    // Without a floor a client switches freely.
    EXPECT_EQ(CON_RequestReadOnly(con, 1), 0);
    EXPECT_EQ(CON_ReadOnly(con), 1);
    EXPECT_EQ(CON_RequestReadOnly(con, 0), 0);
    EXPECT_EQ(CON_ReadOnly(con), 0);
    EXPECT_TRUE(diagnostics().empty());

    CON_SetReadOnly(con, 1);   // e.g. the access list says readonly
    EXPECT_EQ(CON_RequestReadOnly(con, 0), -1);
    EXPECT_EQ(CON_ReadOnly(con), 1);
    EXPECT_EQ(diagnostics(), std::vector<std::string>{"S1000:0:Error - Attempt to update read only database"});
    // The setter cannot lift the floor either: after a 1, a later 0 leaves the connection
    // read-only. Asking for read-only again agrees with the floor and so succeeds.
    CON_SetReadOnly(con, 0);
    EXPECT_EQ(CON_ReadOnly(con), 1);
    EXPECT_EQ(CON_RequestReadOnly(con, 1), 0);
    EXPECT_EQ(CON_ReadOnly(con), 1);
}

TEST_F(Connection, QualifiedStorageFindsTheNewestBlockOfAKey) {
    // Both keys hold the value 0, so they can be told apart by address alone. That is how a block
    // is looked up.
    static const int key_a = 0, key_b = 0;
    int d1 = 1, d2 = 2, d3 = 3;
    EXPECT_EQ(CON_QualifiedStorage(con, &key_a), nullptr);
    CON_SetQualifiedStorage(con, &key_a, &d1);
    CON_SetQualifiedStorage(con, &key_b, &d2);
    CON_SetQualifiedStorage(con, &key_a, &d3);
    EXPECT_EQ(CON_QualifiedStorage(con, &key_a), &d3);
    EXPECT_EQ(CON_QualifiedStorage(con, &key_b), &d2);
    CON_PostError(__FILE__, __LINE__, con, "01004", 0, "before");
    // Purging drops the stored blocks together with the pending diagnostics, hence the error
    // posted just before it.
    CON_Purge(con);
    EXPECT_EQ(CON_QualifiedStorage(con, &key_a), nullptr);
    EXPECT_TRUE(diagnostics().empty());   // a fresh, empty chain
}

TEST_F(Connection, DriverNumbersComeFromTheRegistry) {
    EXPECT_EQ(CON_TransientType(con), -1) << "no work-table driver registered yet";
    static const DSD kTransient = {"$$TRANSIENT", 0, nullptr, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};
    static const DSD kTemp = {"$$TEMP", 0, nullptr, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};
    static const DSD kHash = {"$$HASH", 0, nullptr, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};
    // Registered in the reverse of the order they are asked for, so a number that came from
    // position and not from the driver's name would show up as a mismatch.
    const int32_t hash = AddDataSource(con, &kHash);
    const int32_t temp = AddDataSource(con, &kTemp);
    const int32_t transient = AddDataSource(con, &kTransient);
    EXPECT_EQ(CON_TransientType(con), transient);
    EXPECT_EQ(CON_TemporaryType(con), temp);
    EXPECT_EQ(CON_HashType(con), hash);
}

// A bulk transaction holds the dictionary store in a read and a write transaction until it is
// committed; without an open dictionary it does nothing.
TEST_F(Connection, BulkTransactionsHoldTheDictionaryStore) {
    // No dictionary is open yet, so this pair has to pass without touching a store.
    CON_StartBulkTrans(con);
    CON_CommitBulkTrans(con);
    ScratchDir dir;
    const std::string path = dir.Path("dict.kpr");
    con->CachePgSz = 2048;   // the store's pages go through the page cache
    con->CacheNumPgs = 64;
    TFSB_Init(con);
    SDS* created = KPR_CreateTemp(con, path.c_str());
    ASSERT_NE(created, nullptr);
    // The new store is closed again so that KPR_Connect can open it through the dictionary path
    // set below.
    SDS_Close(created);
    CON_SetDictPath(con, path.c_str());
    CON_SetDSN(con, "dsn1");
    ASSERT_EQ(KPR_Connect(con), 0);
    // Declared after the scratch directory and therefore run before its destructor, so the store
    // is let go while its file still exists. It also runs when an ASSERT leaves the test early.
    ScopeExit disconnect([&] { KPR_Disconnect(con); });
    SDS* store = KPR_OpenSource(con);
    ASSERT_NE(store, nullptr);
    CON_StartBulkTrans(con);
    // One start opens one level of each transaction, and the commit has to bring both depths back
    // to 0.
    EXPECT_EQ(store->read_depth, 1);
    EXPECT_EQ(store->write_depth, 1);
    CON_CommitBulkTrans(con);
    EXPECT_EQ(store->read_depth, 0);
    EXPECT_EQ(store->write_depth, 0);
}

TEST_F(Connection, ExternalSourcesAreFoundByQualifierAndOwner) {
    // Unconnected records, alive until the connection's end, whose release passes them over.
    static CAT_EXTSRC e1, e2;
    // The records are static, so they are reset here in case the test is run more than once in a
    // process.
    e1 = {};
    e2 = {};
    CAT_EXTSRC* x1 = &e1;
    CAT_EXTSRC* x2 = &e2;
    EXPECT_EQ(CON_External(con, nullptr, nullptr), nullptr);
    CON_AddExternal(con, "Sales", "dbo", x1);
    CON_AddExternal(con, "Stock", "dbo", x2);
    EXPECT_EQ(CON_External(con, nullptr, "dbo"), x2);   // the whole list: its newest entry
    // Qualifier and owner match without regard to case or trailing blanks, and both have to match:
    // "Stock" with another owner finds nothing.
    EXPECT_EQ(CON_External(con, "SALES ", "DBO"), x1);
    EXPECT_EQ(CON_External(con, "Stock", "dbo"), x2);
    EXPECT_EQ(CON_External(con, "Stock", "other"), nullptr);
}

TEST_F(Connection, JoinEngineOnceOffStaysOffAndInstallsTheDebugErrorReporter) {
    IN_FRESH_PROCESS();
    // The reporter it installs logs the driver manager's loading failures at level DBG.
    const Logged r = RunLogged("LogFileDir=.\nLogLevel=4\n", [this] {
        XDLL_managername("/nonexistent/libnomanager.so");
        CON_SetJoinEngine(con, 1);
        XHENV henv = nullptr;
        _exit(xSQLAllocEnv(&henv) == -1 ? 0 : 1);
    });
    EXPECT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    EXPECT_NE(r.log.find("DBG: "), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("XDLL Error: /nonexistent/libnomanager.so: cannot open shared object file"), std::string::npos)
        << r.log;

    // A connection starts with the flag at 1. Setting 1, 0 and then 1 again must leave 0, so
    // switching it off cannot be undone.
    CON_SetJoinEngine(con, 1);
    CON_SetJoinEngine(con, 0);
    EXPECT_EQ(CON_JoinEngine(con), 0);
    CON_SetJoinEngine(con, 1);
    EXPECT_EQ(CON_JoinEngine(con), 0);
}

// ---- internal SQL ----------------------------------------------------------------------------

// The connection's statements (the session's own and the catalog's are among them).
int Statements(DictSession& s) {
    int n = 0;
    for (STMT* st = s.con->Stmts; st != nullptr; st = st->next) ++n;
    return n;
}

TEST(ConnectionSql, JdbcMarkRunsTheThreeTypeUpdatesInInternalModeAndRestoresIt) {
    IN_FRESH_PROCESS();
    DictSession s;
    ASSERT_TRUE(s.connected) << s.failure;
    CON* con = s.con;
    // The session holds statements of its own, so leaks are measured against this count and not
    // against zero.
    const int base = Statements(s);
    con->InternalMode = 0;
    CON_SetJDBCConnection(con);
    EXPECT_EQ(CON_JDBCConnection(con), 1);
    EXPECT_EQ(con->InternalMode, 0);
    // Types 9, 10 and 11 now map to 91, 92 and 93. The neighbours 8 and 12 are selected too, to
    // show that the updates left them alone.
    EXPECT_EQ(s.Rows("SELECT odbc_from, odbc_to FROM TMP_ODBCS WHERE odbc_from >= 8 AND odbc_from <= 12 ORDER BY odbc_from"),
              (std::vector<std::string>{"8,8", "9,91", "10,92", "11,93", "12,12"}));
    EXPECT_EQ(Statements(s), base);   // each update's statement was dropped

    // A failing update traps, and the internal mode the caller had is back.
    ASSERT_EQ(s.Run("DROP TABLE TMP_ODBCS"), "OK");
    // Drains what the session has posted so far, so that the error read after the trap belongs to
    // the failing update.
    while (CON_GetError(con) != nullptr) {
    }
    // Set to 1 this time, because a restore that just wrote 0 would have passed the first half of
    // the test.
    con->InternalMode = 1;
    EXPECT_THROW(CON_SetJDBCConnection(con), ErrorTrap);
    EXPECT_EQ(con->InternalMode, 1);
    ERR* e = CON_GetError(con);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ERR_State(e), "S9999");
    EXPECT_EQ(Statements(s), base);
    con->InternalMode = 0;

    // This call reports failure through its result and does not trap. Its statement must be
    // dropped all the same.
    EXPECT_EQ(CON_ExecuteSQLWithRet(con, "select nothing from nowhere"), -1);
    EXPECT_EQ(Statements(s), base);

    con->JDBCNoKPRChange = 1;
    EXPECT_EQ(CON_JDBCNoKPRChange(con), 1);
    // The no-change flag counts only on a connection marked as JDBC: the field is still 1 here,
    // yet the accessor answers 0 once the mark is gone.
    con->JDBCConnection = 0;
    EXPECT_EQ(CON_JDBCNoKPRChange(con), 0);
    con->JDBCNoKPRChange = 0;
}

TEST(ConnectionSql, ResultSetCacheIsClearedWhenTheLastNestingCloses) {
    IN_FRESH_PROCESS();
    DictSession s;
    ASSERT_TRUE(s.connected) << s.failure;
    CON* con = s.con;
    ASSERT_EQ(s.Run("CREATE TABLE t (a INTEGER)"), "OK");
    static const char kText[] = "select a from t";
    const int base = Statements(s);
    // After this close the nesting count is 0, whatever it was before. The two opens below
    // therefore need exactly two closes; a count that had gone negative would have the cache
    // closed too early.
    CON_RsetCache_Close(con);
    CON_RsetCache_Open(con);
    CON_RsetCache_Open(con);
    EXPECT_TRUE(CON_RsetCache_fIsOpen(con));
    RSET* set = RSET_Create(con, kText);
    ASSERT_NE(set, nullptr);
    RSET_Destroy(set);                 // back to the cache, statement kept
    EXPECT_EQ(Statements(s), base + 1);
    CON_RsetCache_Close(con);
    EXPECT_EQ(Statements(s), base + 1);    // one nesting is still open
    CON_RsetCache_Close(con);
    EXPECT_EQ(Statements(s), base);    // the last close cleared the cache
    EXPECT_FALSE(CON_RsetCache_fIsOpen(con));
}

// ---- catalog-table cache ---------------------------------------------------------------------

std::vector<std::string> g_closed;
void close_cb(CON*, void* data) { g_closed.push_back(static_cast<const char*>(data)); }
// Writes a fixed word and ignores its data, so the record tells which of the two callbacks ran.
void other_cb(CON*, void*) { g_closed.push_back("other"); }

TEST_F(Connection, CatalogTableCacheMatchesNameQualifierOwnerAndSubstitutions) {
    static char t1[] = "t1", t2[] = "t2";
    CON_AddTable(con, nullptr, "dbo", "Cust", t1, 0, nullptr);
    struct Case { const char* qualifier; const char* owner; const char* name; void* found; };
    // A null and an empty qualifier are the same key, and names compare without regard to case or
    // trailing blanks. A null owner is no wildcard: it does not find the table of "dbo". The entry
    // has key 0, so it may be handed out again and again.
    const Case cases[] = {
        {nullptr, "dbo", "Cust", t1}, {"", "DBO", "CUST  ", t1}, {nullptr, "dbo", "Other", nullptr},
        {"q", "dbo", "Cust", nullptr}, {nullptr, "sys", "Cust", nullptr}, {nullptr, nullptr, "Cust", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CON_Table(con, c.qualifier, c.owner, c.name, 0, 0), c.found) << c.name << "/" << (c.owner ? c.owner : "-");

    // The substitution list in force is part of the key.
    CON_SetSubstituteList(con, "/usr/data=/data");
    EXPECT_EQ(CON_Table(con, nullptr, "dbo", "Cust", 0, 0), nullptr);
    CON_AddTable(con, nullptr, "dbo", "Cust", t2, 0, nullptr);
    EXPECT_EQ(CON_Table(con, nullptr, "dbo", "Cust", 0, 0), t2);
    // Emptying the list brings the first entry back into view: t1 and t2 lie side by side under
    // the same name, told apart by the list in force when they were added.
    CON_SetSubstituteList(con, "");
    EXPECT_EQ(CON_Table(con, nullptr, "dbo", "Cust", 0, 0), t1);
}

TEST_F(Connection, CatalogTableCacheKeysInUseAndCallbacks) {
    static char a[] = "a", b[] = "b";
    // A keyed entry is handed out once until it is added back.
    CON_AddTable(con, nullptr, "", "K", a, 5, nullptr);
    EXPECT_EQ(CON_Table(con, nullptr, "", "K", 5, 0), a);
    EXPECT_EQ(CON_Table(con, nullptr, "", "K", 5, 0), nullptr);
    // Key 5 is in use and key 6 was never added, so neither lookup finds anything.
    EXPECT_EQ(CON_Table(con, nullptr, "", "K", 6, 0), nullptr);
    CON_AddTable(con, nullptr, "", "K", a, 5, nullptr);   // reuses the entry in use
    EXPECT_EQ(CON_Table(con, nullptr, "", "K", 5, 0), a);

    // Entries with a callback take part only when the caller wants one ...
    CON_AddTable(con, nullptr, "", "C", b, 0, close_cb);
    EXPECT_EQ(CON_Table(con, nullptr, "", "C", 0, 0), nullptr);
    EXPECT_EQ(CON_Table(con, nullptr, "", "C", 0, 1), b);
    // ... and one without a callback serves such a caller only with ShareFileHandles.
    CON_AddTable(con, nullptr, "", "P", a, 0, nullptr);
    EXPECT_EQ(CON_Table(con, nullptr, "", "P", 0, 1), nullptr);
    con->ShareFileHandles = 1;
    EXPECT_EQ(CON_Table(con, nullptr, "", "P", 0, 1), a);

    // Final close: entries not in use with a callback, once.
    g_closed.clear();
    CON_AddTable(con, nullptr, "", "C", b, 0, close_cb);   // back, not in use
    CON_AddTable(con, nullptr, "", "D", a, 7, other_cb);
    int unlocked = 0;
    // A lambda that has to convert to a function pointer cannot capture a local. It can reach a
    // static one, so this pointer leads it to the counter.
    static int* counter;
    counter = &unlocked;
    // Only entries added with close_cb are visited. That is "C" alone, so the count is 1; "D"
    // carries the other callback, and "K" and "P" carry none.
    CON_UnlockAll(con, close_cb, [](CON*, void*) { ++*counter; });
    EXPECT_EQ(unlocked, 1);
    CON_CloseFinal(con);
    // The second call must find nothing left to close, or the record would hold more than two
    // words.
    CON_CloseFinal(con);
    EXPECT_EQ(g_closed, (std::vector<std::string>{"b", "other"}));
}

// ---- substitution lists ----------------------------------------------------------------------

TEST_F(Connection, SubstitutionListGrowsEmptiesAndCountsEveryChange) {
    EXPECT_EQ(CON_SubChangedNo(con), 0);
    CON_SetSubstituteList(con, "/usr/data=/data;.dat=.DAT");
    EXPECT_EQ(CON_SubChangedNo(con), 1);
    // The list has 25 characters, so the capacity is 25 + 4 + 100 = 129.
    EXPECT_EQ(con->SubCapacity, int32_t(std::strlen("/usr/data=/data;.dat=.DAT") + 4 + 100));
    EXPECT_STREQ(con->SubText, "/usr/data=/data;.dat=.DAT");
    char out[64];
    // Both pairs apply to one path: the directory at its front and the suffix at its end. The size
    // passed leaves one character for the terminator.
    CON_SubstituteDst(con, "/usr/data/x.dat", out, sizeof out - 1);
    EXPECT_STREQ(out, "/data/x.DAT");

    const int32_t cap = con->SubCapacity;
    CON_SetSubstituteList(con, "a=b");
    EXPECT_EQ(con->SubCapacity, cap);            // fits: the buffers are reused
    CON_SubstituteDst(con, "cab", out, sizeof out - 1);
    EXPECT_STREQ(out, "cbb");

    CON_SetSubstituteList(con, "");
    // The count goes up with every call, emptying included: this is the third. The parsed list is
    // then null, while the text stays a readable empty string.
    EXPECT_EQ(CON_SubChangedNo(con), 3);
    EXPECT_EQ(con->SubstituteList, nullptr);
    EXPECT_STREQ(con->SubText, "");
    CON_SubstituteDst(con, "cab", out, sizeof out - 1);
    EXPECT_STREQ(out, "cab");

    // 302 characters do not fit the 129 held so far, so the buffers grow to 302 + 104 = 406.
    const std::string long_list = std::string(300, 'x') + "=y";
    CON_SetSubstituteList(con, long_list.c_str());
    EXPECT_EQ(con->SubCapacity, int32_t(long_list.size() + 104));
    EXPECT_EQ(std::string(con->SubText), long_list);
}

TEST_F(Connection, PathBuildLooksInTheSearchListWithPrefixAndSuffix) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(dir.Path("sub/ARcust.dat"), "x"));
    CON_SetFileNamePrefix(con, "AR");
    CON_SetFileNameSuffix(con, ".dat");
    // The first directory does not exist and has to be passed over, not end the search.
    CON_SetSearchList(con, ("/nonexistent;" + dir.Path("sub")).c_str());
    char out[512];
    EXPECT_EQ(CON_PathBuild(con, "cust", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), dir.Path("sub/ARcust.dat"));
    // A miss returns 1 and still fills the buffer with prefix, name and suffix, without a
    // directory.
    EXPECT_EQ(CON_PathBuild(con, "none", out, sizeof out), 1);
    EXPECT_STREQ(out, "ARnone.dat");
}

}  // namespace
