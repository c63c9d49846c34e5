// Call interface: allocation and free orders, the connection option matrices with and without
// SetOptionWarn, SQLError's read-back order, truncation and state suffix, connect and disconnect.
#include "engine/api/odbcapi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/objutil.h"
#include "engine/api/stmt.h"
#include "engine/datasource/ds.h"
#include "engine/api/uf.h"
#include "engine/api/sqlconnect.h"
#include "engine/datasource/ker.h"
#include "tests/doubles/api_testenv.h"
#include "tests/support/child.h"

namespace {

// One pending record as SQLError gave it, with kErrPrefix already cut off the message so that a
// test can compare the bare text.
struct Diag {
    std::string state;
    int32_t native;
    std::string text;   // message without the prefix
};

// Every pending diagnostic of one object through SQLError, in reading order.
std::vector<Diag> diagnostics(int32_t henv, int32_t hdbc, int32_t hstmt) {
    std::vector<Diag> out;
    for (;;) {
        char state[6] = {};
        // Start values that a successful read must overwrite; a stale -7 in a result would show
        // that SQLError left the native code alone.
        int32_t native = -7;
        char msg[600] = {};
        int16_t len = -1;
        int16_t rc = SQLError(henv, hdbc, hstmt, state, &native, msg, sizeof msg, &len);
        // Stops at 100 (none left) and -2 (no such object), but also at 1. A message too long for
        // the 600 bytes would therefore end the list and be left out of it.
        if (rc != SQL_OK) break;
        std::string m = msg;
        // The min keeps substr in range when a message is shorter than the prefix, since a start
        // position beyond the end throws.
        out.push_back({state, native, m.substr(std::min(m.size(), std::strlen(kErrPrefix)))});
    }
    return out;
}

// Gives each test a fresh environment with one unconnected connection, and con as the direct view
// of the object behind hdbc. Tests set fields through con to reach states that would otherwise
// need a real connect.
class Api : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SQLAllocEnv(&henv), SQL_OK);
        ASSERT_EQ(SQLAllocConnect(henv, &hdbc), SQL_OK);
        con = CON_Deref(hdbc);
        ASSERT_NE(con, nullptr);
    }
    void TearDown() override {
        // A test may have freed the handles itself. The lookup by handle decides, because con
        // would then point to a released object.
        if (CON_Deref(hdbc)) {
            // SQLFreeConnect refuses with S1010 while Connected is set, so a flag left by a test
            // is cleared first. The connection has to go before the environment, which refuses in
            // the same way while it still has connections.
            con->Connected = 0;
            EXPECT_EQ(SQLFreeConnect(hdbc), SQL_OK);
        }
        if (ENV_Deref(henv)) {
            EXPECT_EQ(SQLFreeEnv(henv), SQL_OK);
        }
    }
    // Zero for the statement handle makes SQLError fall through to the connection.
    std::vector<Diag> con_diags() { return diagnostics(0, hdbc, 0); }
    int32_t henv = 0, hdbc = 0;
    CON* con = nullptr;
};

// ---- allocation and free orders --------------------------------------------------------------

TEST(Alloc, EnvironmentNeedsAPointerAndLinksNoUserExits) {
    // With no place to store a handle there is no object to hold a diagnostic either, so the
    // return code is the whole answer.
    EXPECT_EQ(SQLAllocEnv(nullptr), SQL_FAILED);
    int32_t h = -5;
    ASSERT_EQ(SQLAllocEnv(&h), SQL_OK);
    ASSERT_NE(ENV_Deref(h), nullptr);
    // The delivered program links no user exits.
    EXPECT_EQ(LinkUsrFncs(), nullptr);
    EXPECT_EQ(ENV_Deref(h)->userexits, nullptr);
    EXPECT_EQ(SQLFreeEnv(h), SQL_OK);
    // A freed handle no longer resolves, so a second free answers -2 and not a failure with a
    // diagnostic.
    EXPECT_EQ(SQLFreeEnv(h), SQL_BAD_HANDLE);
}

// Each level refuses to go while the one below is in use, and a refusal must leave the object
// intact. The test checks both refusals first and then frees in the working order.
TEST_F(Api, FreeOrderIsStatementsConnectionsEnvironment) {
    // The environment refuses while a connection exists.
    EXPECT_EQ(SQLFreeEnv(henv), SQL_FAILED);
    auto env_diags = diagnostics(henv, 0, 0);
    ASSERT_EQ(env_diags.size(), 1u);
    EXPECT_EQ(env_diags[0].state, "S1010");

    // A connected connection refuses to be freed and stays usable.
    con->Connected = 1;
    EXPECT_EQ(SQLFreeConnect(hdbc), SQL_FAILED);
    auto d = con_diags();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "S1010");
    // The refused free must not have released or replaced the object: the handle still leads to
    // the same address.
    EXPECT_EQ(CON_Deref(hdbc), con);

    con->Connected = 0;
    EXPECT_EQ(SQLFreeConnect(hdbc), SQL_OK);
    EXPECT_EQ(CON_Deref(hdbc), nullptr);
    EXPECT_EQ(SQLFreeConnect(hdbc), SQL_BAD_HANDLE);
    EXPECT_EQ(SQLFreeEnv(henv), SQL_OK);
}

// Separates the two kinds of bad argument: a NULL output pointer with a good handle is -1 with a
// record on the parent object, while a handle of another kind is -2.
TEST_F(Api, NullOutputPointersAndWrongHandleKinds) {
    EXPECT_EQ(SQLAllocConnect(henv, nullptr), SQL_FAILED);
    auto d = diagnostics(henv, 0, 0);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "S1009");
    EXPECT_EQ(d[0].native, 0);

    // Both arguments are wrong here, and -2 shows that the handle is checked before the output
    // pointer.
    EXPECT_EQ(SQLAllocConnect(hdbc, nullptr), SQL_BAD_HANDLE);   // a connection is no environment
    int32_t h = 0;
    EXPECT_EQ(SQLAllocConnect(hdbc, &h), SQL_BAD_HANDLE);
    EXPECT_EQ(SQLFreeEnv(hdbc), SQL_BAD_HANDLE);
    EXPECT_EQ(SQLFreeConnect(henv), SQL_BAD_HANDLE);
    EXPECT_EQ(SQLSetConnectOption(henv, 1, 0), SQL_BAD_HANDLE);
    EXPECT_EQ(SQLDisconnect(0), SQL_BAD_HANDLE);
    EXPECT_EQ(SQLConnect(henv, "x", -3, "u", -3, "p", -3), SQL_BAD_HANDLE);
}

// Follows one statement through its life: refused allocation, allocation, a refused free option,
// the three options that keep the statement, and the drop that ends it.
TEST_F(Api, StatementsAreAllocatedAndFreedByOption) {
    EXPECT_EQ(SQLAllocStmt(hdbc, nullptr), SQL_FAILED);
    auto d = con_diags();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "S1009");
    // The same state S1009 carries native 1009 here but 0 from SQLAllocConnect, so a caller cannot
    // derive the native code from the state.
    EXPECT_EQ(d[0].native, 1009);
    EXPECT_EQ(d[0].text, "SQLAllocStmt failed with HSTMT equal to NULL ");

    int32_t hstmt = 0;
    ASSERT_EQ(SQLAllocStmt(hdbc, &hstmt), SQL_OK);
    STMT* stmt = STMT_Deref(hstmt);
    ASSERT_NE(stmt, nullptr);
    // The new statement is the head of the connection's list; after the drop below the list must
    // be empty again.
    EXPECT_EQ(con->Stmts, stmt);

    // An unknown option leaves the statement as it was.
    stmt->special = 1;
    stmt->cancelled = 1;
    EXPECT_EQ(SQLFreeStmt(hstmt, 4), SQL_FAILED);
    auto sd = diagnostics(0, 0, hstmt);
    ASSERT_EQ(sd.size(), 1u);
    EXPECT_EQ(sd[0].state, "S1092");
    EXPECT_EQ(sd[0].native, 1092);
    EXPECT_EQ(sd[0].text, "SQLFreeStmt Option '4' is not supported ");
    EXPECT_EQ(stmt->special, 1);
    EXPECT_EQ(stmt->cancelled, 1);

    // Unbinding keeps the SET mark; closing clears it; both reset the execution flags.
    stmt->exec_or_fetch = 2;
    EXPECT_EQ(SQLFreeStmt(hstmt, SQL_FREE_UNBIND), SQL_OK);
    EXPECT_EQ(stmt->special, 1);
    EXPECT_EQ(stmt->cancelled, 0);
    EXPECT_EQ(stmt->exec_or_fetch, 0);
    EXPECT_EQ(SQLFreeStmt(hstmt, SQL_FREE_CLOSE), SQL_OK);
    EXPECT_EQ(stmt->special, 0);
    EXPECT_EQ(SQLFreeStmt(hstmt, SQL_FREE_RESET_PARAMS), SQL_OK);

    // Dropping frees the handle.
    EXPECT_EQ(SQLFreeStmt(hstmt, SQL_FREE_DROP), SQL_OK);
    EXPECT_EQ(STMT_Deref(hstmt), nullptr);
    EXPECT_EQ(SQLFreeStmt(hstmt, SQL_FREE_DROP), SQL_BAD_HANDLE);
    EXPECT_EQ(con->Stmts, nullptr);
    EXPECT_EQ(SQLAllocStmt(henv, &hstmt), SQL_BAD_HANDLE);
}

TEST_F(Api, StatementOptionsAndDiagnosticsGoThroughTheStatement) {
    int32_t hstmt = 0;
    ASSERT_EQ(SQLAllocStmt(hdbc, &hstmt), SQL_OK);
    EXPECT_EQ(SQLSetStmtOption(hstmt, 1, 25), SQL_OK);
    int32_t v = 0;
    EXPECT_EQ(SQLGetStmtOption(hstmt, 1, &v), SQL_OK);
    EXPECT_EQ(v, 25);
    // A refused cursor type is a warning and not an error: the call answers 1 and the option reads
    // back as 0, not as the 1 that was asked for.
    EXPECT_EQ(SQLSetStmtOption(hstmt, 6, 1), SQL_OK_WITH_INFO);   // refused cursor type
    EXPECT_EQ(SQLGetStmtOption(hstmt, 6, &v), SQL_OK);
    EXPECT_EQ(v, 0);
    // This failure leaves the record that is read further down. The next call passes a connection
    // handle, is turned away with -2 and so does not clear the statement's record.
    EXPECT_EQ(SQLGetStmtOption(hstmt, 10, &v), SQL_FAILED);
    EXPECT_EQ(SQLSetStmtOption(hdbc, 1, 1), SQL_BAD_HANDLE);

    // A valid statement handle wins over the other two.
    CON_OK(hdbc);
    CON_PostError(__FILE__, __LINE__, con, "01004", 0, "on the connection");
    // All three handles are valid, and the single result is the statement's record. The warning
    // from the cursor type is gone, because the later option calls on the statement cleared it.
    auto d = diagnostics(henv, hdbc, hstmt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "S1C00");
    EXPECT_EQ(d[0].text, "SQLGetStmtOption Option '10' is not supported ");
    // The connection's own record is still there, so reading the statement's diagnostics did not
    // consume it.
    EXPECT_EQ(con_diags().size(), 1u);
    EXPECT_EQ(SQLFreeStmt(hstmt, SQL_FREE_DROP), SQL_OK);
}

// ---- SQLError --------------------------------------------------------------------------------

TEST_F(Api, ErrorReadsRecordsInPostingOrderThenNoData) {
    CON_OK(hdbc);
    CON_PostError(__FILE__, __LINE__, con, "01004", 0, "first");
    CON_PostError(__FILE__, __LINE__, con, "S1000", 77, "second");
    auto d = con_diags();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].state, "01004");
    EXPECT_EQ(d[0].text, "first");
    EXPECT_EQ(d[1].state, "S1000");
    EXPECT_EQ(d[1].native, 77);
    EXPECT_EQ(d[1].text, "second");

    // The outputs start with junk so that the no-data answer is seen to write them all: state
    // 00000, native 0, an empty message and length 0.
    char state[6] = "xxxxx";
    int32_t native = 9;
    char msg[10] = "junk";
    int16_t len = 9;
    EXPECT_EQ(SQLError(0, hdbc, 0, state, &native, msg, sizeof msg, &len), SQL_NODATA);
    EXPECT_STREQ(state, "00000");
    EXPECT_EQ(native, 0);
    EXPECT_STREQ(msg, "");
    EXPECT_EQ(len, 0);
}

TEST_F(Api, ErrorNeedsAnObjectOfTheNamedKind) {
    // With all handles 0 the choice ends at the environment, and 0 is no environment. The next
    // three calls pass a live handle in the wrong position, which must not be accepted by its
    // value alone.
    EXPECT_EQ(SQLError(0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr), SQL_BAD_HANDLE);
    EXPECT_EQ(SQLError(0, henv, 0, nullptr, nullptr, nullptr, 0, nullptr), SQL_BAD_HANDLE);
    EXPECT_EQ(SQLError(0, 0, hdbc, nullptr, nullptr, nullptr, 0, nullptr), SQL_BAD_HANDLE);
    EXPECT_EQ(SQLError(hdbc, 0, 0, nullptr, nullptr, nullptr, 0, nullptr), SQL_BAD_HANDLE);
    // A valid connection handle wins over a bad environment handle.
    EXPECT_EQ(SQLError(12345, hdbc, 0, nullptr, nullptr, nullptr, 0, nullptr), SQL_NODATA);
}

// Message lengths against buffer sizes: the cut, the length, the return code and the suffix
// for records posted without a text.
TEST_F(Api, ErrorCutsAndSuffixesByBufferSize) {
    const std::string prefix = kErrPrefix;                 // 26 characters
    // 150 - 26 = 124 characters of text, so that prefix and text together make 150.
    const std::string long_text(150 - prefix.size(), 'x'); // message of 150 characters
    // One posted record read into one buffer size. The message needs size - 1 characters or fewer
    // to be returned whole, since the last byte is for the NUL.
    struct Case {
        const char* name;
        std::string text;      // posted text ("" = none)
        int32_t native;
        int16_t size;
        int16_t rc;
        std::string stored;    // expected message ("-" = buffer untouched)
        int16_t length;        // expected length (-9 = untouched)
    };
    // The suffix " Error State S1009" has 18 characters and belongs to records with no text and
    // native 0. With the prefix that is 26 + 18 = 44, so size 45 holds it. At size 44 the suffix
    // is left out as a whole and the bare prefix still counts as a full read with code 0. At 26
    // the prefix itself is cut to 25 characters and the code is 1.
    const Case cases[] = {
        {"cut to 99", long_text, 5, 100, 1, (prefix + long_text).substr(0, 99), 99},
        {"exact fit", "abc", 5, 30, 0, prefix + "abc", 29},
        {"one short", "abc", 5, 29, 1, prefix + "ab", 28},
        {"suffix at 45", "", 0, 45, 0, prefix + " Error State S1009", 44},
        {"no suffix at 44", "", 0, 44, 0, prefix, 26},
        {"no suffix at 27", "", 0, 27, 0, prefix, 26},
        {"prefix cut at 26", "", 0, 26, 1, prefix.substr(0, 25), 25},
        {"native keeps no suffix", "", 3, 100, 0, prefix, 26},
        {"size 0 writes nothing", "abc", 5, 0, 1, "-", -9},
        {"negative size writes nothing", "abc", 5, -4, 1, "-", -9},
    };
    for (const Case& c : cases) {
        CON_OK(hdbc);
        // An empty text in the table is posted as a null pointer, which is the record without a
        // text that may get the suffix.
        CON_PostError(__FILE__, __LINE__, con, "S1009", c.native, c.text.empty() ? nullptr : c.text.c_str());
        char msg[300];
        std::memset(msg, '-', sizeof msg);
        // The buffer now reads as "-", so a call that writes nothing compares equal to the "-" of
        // the two rows with a size below 1.
        msg[1] = '\0';
        int16_t len = -9;
        char state[6] = {};
        int32_t native = -1;
        EXPECT_EQ(SQLError(0, hdbc, 0, state, &native, msg, c.size, &len), c.rc) << c.name;
        EXPECT_EQ(std::string(msg), c.stored) << c.name;
        EXPECT_EQ(len, c.length) << c.name;
        EXPECT_STREQ(state, "S1009") << c.name;
        EXPECT_EQ(native, c.native) << c.name;
        // The record was consumed whatever was stored.
        EXPECT_EQ(SQLError(0, hdbc, 0, nullptr, nullptr, nullptr, 0, nullptr), SQL_NODATA) << c.name;
    }
}

// The message has 26 + 3 = 29 characters. Size 30 would hold it with its NUL and answers 0, size
// 29 would not and answers 1. The length stays at -9 because no message was stored.
TEST_F(Api, ErrorWithoutMessageBufferReportsWhetherItWouldFit) {
    CON_OK(hdbc);
    CON_PostError(__FILE__, __LINE__, con, "S1000", 1, "abc");   // 29 characters
    int16_t len = -9;
    EXPECT_EQ(SQLError(0, hdbc, 0, nullptr, nullptr, nullptr, 30, &len), SQL_OK);
    EXPECT_EQ(len, -9);
    // Posted again because the read above consumed the first record although it stored no text.
    CON_PostError(__FILE__, __LINE__, con, "S1000", 1, "abc");
    EXPECT_EQ(SQLError(0, hdbc, 0, nullptr, nullptr, nullptr, 29, &len), SQL_OK_WITH_INFO);
}

// ---- connection options ----------------------------------------------------------------------

struct OptCase {
    const char* name;
    void (*setup)(CON*);
    uint16_t option;
    int32_t value;
    int16_t rc;
    const char* state;      // "" = no diagnostic
    int32_t native;
    const char* text;
};

// For rows that run with the switches exactly as the matrix loop resets them.
void none(CON*) {}
void warn(CON* c) { c->SetOptionWarn = 1; }
void async_allowed(CON* c) { c->AsyncEnable = 1; }
void dummy_trans(CON* c) { c->DummyTransactions = 1; }
void auto_trans(CON* c) { c->AutoTransProc = 1; }
void no_join(CON* c) { c->JoinEngine = 0; }
// Turns the join engine off as well, to show that DummyQualifier alone is enough for option 109 to
// be accepted; with no_join the same call is refused.
void dummy_qual(CON* c) { c->DummyQualifier = 1; c->JoinEngine = 0; }

// SetOptionWarn turns some refusals into 0 but not all. It does so for option 2 (out of range) and
// option 4 (async not allowed), while the timeout value 30 and the unsupported option 104 still
// fail with it set. Options are 16-bit unsigned, so -1 arrives as 65535 and is out of range.
const OptCase kSetCases[] = {
    {"timeout 0", none, 0, 0, 0, "", 0, ""},
    {"timeout 30", none, 0, 30, -1, "01S02", 0, "SQLSetConnectOption Option  SQL_QUERY_TIMEOUT value (30) invalid"},
    {"timeout 30 warn", warn, 0, 30, -1, "01S02", 0, "SQLSetConnectOption Option  SQL_QUERY_TIMEOUT value (30) invalid"},
    {"max rows", none, 1, 500, 0, "", 0, ""},
    {"async not allowed", none, 4, 1, -1, "01S02", 0, "SQLSetConnectOption Option '4' SQL_ASYNC_ENABLE failed "},
    {"async not allowed warn", warn, 4, 1, 0, "", 0, ""},
    {"async on", async_allowed, 4, 1, 0, "", 0, ""},
    {"async bad value", async_allowed, 4, 7, -1, "01S02", 0, "SQLSetConnectOption Option '4' SQL_ASYNC_ENABLE failed "},
    {"autocommit on", none, 102, 1, 0, "", 0, ""},
    {"autocommit off", none, 102, 0, -1, "01S02", 0, "SQLSetConnectOption Option '102' SQL_AUTOCOMMIT failed "},
    {"autocommit off dummy", dummy_trans, 102, 0, 0, "", 0, ""},
    {"autocommit off proc", auto_trans, 102, 0, 0, "", 0, ""},
    {"login timeout", none, 103, 5, -1, "S1C00", 0, "SQLSetConnectOption Option '103' is not supported "},
    {"opt trace", warn, 104, 5, -1, "S1C00", 0, "SQLSetConnectOption Option '104' is not supported "},
    {"trace file", none, 105, 5, -1, "S1C00", 0, "SQLSetConnectOption Option '105' is not supported "},
    {"translate dll", none, 106, 5, -1, "S1C00", 0, "SQLSetConnectOption Option '106' is not supported "},
    {"translate option", none, 107, 5, -1, "S1C00", 0, "SQLSetConnectOption Option '107' is not supported "},
    {"odbc cursors", none, 110, 5, -1, "S1C00", 0, "SQLSetConnectOption Option '110' is not supported "},
    {"quiet mode", none, 111, 5, -1, "S1C00", 0, "SQLSetConnectOption Option '111' is not supported "},
    {"packet size", none, 112, 5, -1, "S1C00", 0, "SQLSetConnectOption Option '112' is not supported "},
    {"isolation 8", none, 108, 8, -1, "S1C00", 0, "SQLSetConnectOption Option TXN_ISOLATION '8' is not supported "},
    {"isolation 1", none, 108, 1, 0, "", 0, ""},
    {"qualifier without join engine", no_join, 109, 0, -1, "S1C00", 0, "SQLSetConnectOption Option '109' is not supported "},
    {"qualifier dummy", dummy_qual, 109, 0, 0, "", 0, ""},
    {"option 2", none, 2, 0, -1, "S1092", 1092, "SQLSetConnectOption Option '2' is out of range "},
    {"option 2 warn", warn, 2, 0, 0, "", 0, ""},
    {"option 113", none, 113, 0, -1, "S1092", 1092, "SQLSetConnectOption Option '113' is out of range "},
    {"option -1 arrives as 65535", none, 65535, 0, -1, "S1092", 1092, "SQLSetConnectOption Option '65535' is out of range "},
};

TEST_F(Api, SetConnectOptionMatrix) {
    for (const OptCase& c : kSetCases) {
        // The rows share one connection and its switches persist, so each row starts from the same
        // state: join engine on, everything else off.
        con->SetOptionWarn = 0;
        con->AsyncEnable = 0;
        con->DummyTransactions = 0;
        con->AutoTransProc = 0;
        con->JoinEngine = 1;
        con->DummyQualifier = 0;
        c.setup(con);
        // Going through uint32_t keeps a negative value at 32 bits; a direct conversion to a
        // 64-bit uintptr_t would extend the sign.
        EXPECT_EQ(SQLSetConnectOption(hdbc, c.option, static_cast<uint32_t>(c.value)), c.rc) << c.name;
        auto d = con_diags();
        if (*c.state == '\0') {
            EXPECT_TRUE(d.empty()) << c.name << ": " << (d.empty() ? "" : d[0].state);
        } else if (d.size() == 1) {
            EXPECT_EQ(d[0].state, c.state) << c.name;
            EXPECT_EQ(d[0].native, c.native) << c.name;
            EXPECT_EQ(d[0].text, c.text) << c.name;
        } else {
            // Recorded without stopping, so the remaining rows still run, and d[0] is not touched
            // when the list is empty.
            ADD_FAILURE() << c.name << ": " << d.size() << " diagnostics";
        }
    }
}

// Under SetOptionWarn the refusal is invisible to the caller, who gets 0 and no diagnostic. The
// log is then the place where the refused option can be found.
TEST_F(Api, OptionWarningsAreLoggedUnderSetOptionWarn) {
    con->SetOptionWarn = 1;
    // Remembers how long the log is now, so that the search below covers what these three calls
    // write and not text from earlier tests.
    const size_t mark = ApiTestEnv::Log().size();
    EXPECT_EQ(SQLSetConnectOption(hdbc, 2, 0), SQL_OK);
    EXPECT_EQ(SQLSetConnectOption(hdbc, 4, 1), SQL_OK);
    int32_t v = 42;
    EXPECT_EQ(SQLGetConnectOption(hdbc, 3, &v), SQL_OK);
    // A get that is let through as a warning stores no answer; the caller keeps whatever was in
    // the variable.
    EXPECT_EQ(v, 42);   // untouched
    const std::string log = ApiTestEnv::LogSince(mark);
    EXPECT_NE(log.find("SQLSetConnectOption Option '2' is out of range"), std::string::npos) << log;
    EXPECT_NE(log.find("SQLSetConnectOption Option '4' SQL_ASYNC_ENABLE failed"), std::string::npos) << log;
    EXPECT_NE(log.find("SQLGetConnectOption Option '3' is out of range"), std::string::npos) << log;
}

TEST_F(Api, SetOptionsReadBack) {
    int32_t v = -1;
    // Asynchronous state: allowed-and-off answers 1 as on does; value 0 keeps it allowed.
    con->AsyncEnable = 1;
    // AsyncEnable holds three states: 0 not allowed, 1 allowed, 2 switched on. Setting the option
    // moves between 1 and 2, so value 0 gives 1 and not 0.
    EXPECT_EQ(SQLSetConnectOption(hdbc, 4, 1), SQL_OK);
    EXPECT_EQ(con->AsyncEnable, 2);
    EXPECT_EQ(SQLGetConnectOption(hdbc, 4, &v), SQL_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(SQLSetConnectOption(hdbc, 4, 0), SQL_OK);
    EXPECT_EQ(con->AsyncEnable, 1);
    con->AsyncEnable = 0;
    EXPECT_EQ(SQLGetConnectOption(hdbc, 4, &v), SQL_OK);
    EXPECT_EQ(v, 0);

    for (int32_t level : {1, 2}) {
        EXPECT_EQ(SQLSetConnectOption(hdbc, 108, static_cast<uint32_t>(level)), SQL_OK);
        EXPECT_EQ(SQLGetConnectOption(hdbc, 108, &v), SQL_OK);
        EXPECT_EQ(v, level);
    }

    // Access mode goes through the client request: it cannot drop a read-only floor.
    EXPECT_EQ(SQLSetConnectOption(hdbc, 101, 1), SQL_OK);
    EXPECT_EQ(con->ReadOnly, 1);
    EXPECT_EQ(SQLSetConnectOption(hdbc, 101, 0), SQL_OK);
    EXPECT_EQ(con->ReadOnly, 0);
    // Sets the floor directly on the connection. Before it the client could switch read-only on
    // and off freely; after it the request for 0 fails and ReadOnly stays 1.
    CON_SetReadOnly(con, 1);
    EXPECT_EQ(SQLSetConnectOption(hdbc, 101, 0), SQL_FAILED);
    EXPECT_EQ(con->ReadOnly, 1);
    // Has to be read before the next option call, which clears the connection's pending records on
    // entry.
    ASSERT_EQ(con_diags().size(), 1u);

    // Autocommit answers 0 while a transaction is active.
    EXPECT_EQ(SQLGetConnectOption(hdbc, 102, &v), SQL_OK);
    EXPECT_EQ(v, 1);
    // The answer for option 102 depends on this flag, so it changes from 1 to 0 with no call that
    // sets the option.
    con->TransactionActive = 1;
    EXPECT_EQ(SQLGetConnectOption(hdbc, 102, &v), SQL_OK);
    EXPECT_EQ(v, 0);
    con->TransactionActive = 0;

    // Options 111 and 112 can be read although setting either is refused as not supported; the
    // answers are 0 and 1024.
    EXPECT_EQ(SQLGetConnectOption(hdbc, 111, &v), SQL_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(SQLGetConnectOption(hdbc, 112, &v), SQL_OK);
    EXPECT_EQ(v, 1024);
}

TEST_F(Api, CurrentQualifierIsSetAndReadAsText) {
    char q[kMaxOptionString];
    // Filled with x so that the empty answer proves a NUL was written to the first byte.
    std::memset(q, 'x', sizeof q);
    EXPECT_EQ(SQLGetConnectOption(hdbc, 109, q), SQL_OK);
    EXPECT_STREQ(q, "");
    const char* name = "sales";
    // Option 109 carries the address of the text in the integer value, which is why the value
    // parameter is as wide as a pointer.
    EXPECT_EQ(SQLSetConnectOption(hdbc, 109, reinterpret_cast<uintptr_t>(name)), SQL_OK);
    EXPECT_EQ(SQLGetConnectOption(hdbc, 109, q), SQL_OK);
    EXPECT_STREQ(q, "sales");
    // Without a set one, the default qualifier answers.
    EXPECT_EQ(SQLSetConnectOption(hdbc, 109, reinterpret_cast<uintptr_t>("")), SQL_OK);
    con->DefaultQualifier = const_cast<char*>("main");
    EXPECT_EQ(SQLGetConnectOption(hdbc, 109, q), SQL_OK);
    EXPECT_STREQ(q, "main");
    // The field points at a string literal, so it is taken back before TearDown frees the
    // connection.
    con->DefaultQualifier = nullptr;
}

// A driver whose transaction operation records the actions it is given.
struct TransactDriver {
    static std::vector<int>& actions() {
        static std::vector<int> a;
        return a;
    }
    static int& result() {
        static int r = 0;
        return r;
    }
    static int transact(CON*, int32_t action, void*) {
        actions().push_back(action);
        return result();
    }
};

TEST_F(Api, AutocommitRunsTheDataSourcesTransactionOperation) {
    // Static because the connection is given the driver's address and is freed in TearDown, after
    // the locals of the test body are gone.
    static const DSD_CAPABILITY caps[] = {{DSD_TRANSACT, DSD_Fn(TransactDriver::transact)}};
    static const DSD driver = {"TXN", 1, caps, 0, "1.00.0000", nullptr, 0};
    AddDataSource(con, &driver);
    TransactDriver::actions().clear();
    TransactDriver::result() = 0;
    con->AutoTransProc = 1;
    EXPECT_EQ(SQLSetConnectOption(hdbc, 102, 1), SQL_OK);
    // Switching autocommit on sends two actions in this order, the commit (2) and then 5.
    // Switching it off sends 4 alone, with no commit before it.
    EXPECT_EQ(TransactDriver::actions(), (std::vector<int>{2, 5}));
    TransactDriver::actions().clear();
    EXPECT_EQ(SQLSetConnectOption(hdbc, 102, 0), SQL_OK);
    EXPECT_EQ(TransactDriver::actions(), (std::vector<int>{4}));

    // A failing commit still switches autocommit on, and the option fails.
    TransactDriver::actions().clear();
    TransactDriver::result() = 1;
    EXPECT_EQ(SQLSetConnectOption(hdbc, 102, 1), SQL_FAILED);
    // The same two actions as in the successful case: the error from 2 does not stop 5 from being
    // sent, it only decides the return code.
    EXPECT_EQ(TransactDriver::actions(), (std::vector<int>{2, 5}));
    auto d = con_diags();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "S1000");
    EXPECT_EQ(d[0].native, 1000);
    EXPECT_EQ(d[0].text, "SQLSetConnectOption Option '102' SQL_AUTOCOMMIT failed ");
    EXPECT_EQ(SQLSetConnectOption(hdbc, 102, 0), SQL_FAILED);
    TransactDriver::result() = 0;
}

// Covers reads that are refused. The codes differ from the set side: option 110 is not supported
// when set but out of range when read, and 101 can be set but not read.
TEST_F(Api, GetConnectOptionMatrix) {
    struct Case {
        uint16_t option;
        int connected;
        int warn;
        int16_t rc;
        const char* state;
        int32_t native;
        const char* text;
    };
    const Case cases[] = {
        {101, 0, 0, -1, "S1C00", 0, "SQLGetConnectOption Option '101' is not supported "},
        {103, 0, 1, -1, "S1C00", 0, "SQLGetConnectOption Option '103' is not supported "},
        {104, 0, 0, -1, "S1C00", 0, "SQLGetConnectOption Option '104' is not supported "},
        {105, 0, 0, -1, "S1C00", 0, "SQLGetConnectOption Option '105' is not supported "},
        {106, 1, 0, -1, "S1C00", 0, "SQLGetConnectOption Option '106' is not supported "},
        {107, 0, 0, -1, "08003", 8003, "SQLGetConnectOption Option '107' Failed "},
        {0, 0, 0, -1, "S1092", 1092, "SQLGetConnectOption Option '0' is out of range "},
        {110, 0, 0, -1, "S1092", 1092, "SQLGetConnectOption Option '110' is out of range "},
        {110, 0, 1, 0, "", 0, ""},
        {200, 0, 0, -1, "S1092", 1092, "SQLGetConnectOption Option '200' is out of range "},
    };
    for (const Case& c : cases) {
        // Sets the flag with no real connect behind it. Option 106 is refused even with the flag
        // at 1, while 107 fails with 08003 when it is 0.
        con->Connected = c.connected;
        con->SetOptionWarn = c.warn;
        int32_t v = 0;
        EXPECT_EQ(SQLGetConnectOption(hdbc, c.option, &v), c.rc) << c.option;
        auto d = con_diags();
        if (*c.state == '\0') {
            EXPECT_TRUE(d.empty()) << c.option;
        } else if (d.size() == 1) {
            EXPECT_EQ(d[0].state, c.state) << c.option;
            EXPECT_EQ(d[0].native, c.native) << c.option;
            EXPECT_EQ(d[0].text, c.text) << c.option;
        } else {
            ADD_FAILURE() << c.option << ": " << d.size() << " diagnostics";
        }
    }
    con->Connected = 0;
    // Option 112 needs no connection and reads fine above, so the failure here comes from the NULL
    // output pointer.
    EXPECT_EQ(SQLGetConnectOption(hdbc, 112, nullptr), SQL_FAILED);
    EXPECT_EQ(con_diags().at(0).state, "S1009");
}

// ---- connect and disconnect ------------------------------------------------------------------

// The connects run in a child in a scratch directory whose orvexsd.ini describes the data source
// "sales"; its dictionary is made first by a connect with the new-dictionary password.
std::string InSalesSource(const std::function<void()>& work) {
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=0\n[sales]\nTempDir=" + dir.path() +
                                           "\nNewDictionaryDir=" + dir.path() + "\nDictionary=" + dir.path() + "/sales.kpr\n");
    ChildResult r = RunInChild(work);
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    return r.out;
}

// Leaves the connection disconnected, so the caller can connect again on the same handle. A failed
// disconnect counts as failure too.
bool MakeDictionary(int32_t hdbc) {
    if (SQLConnect(hdbc, "sales", -3, "ann", -3, "$$ZADUZOZOR C", -3) != SQL_OK) return false;
    return SQLDisconnect(hdbc) == SQL_OK;
}

// Passing a null pointer to %s is undefined, so it is printed as "(null)", which also keeps an
// unset field apart from an empty one.
std::string Text(const char* s) { return s ? s : "(null)"; }

TEST_F(Api, ConnectHandsTheLoginOverAsSeparateFields) {
    // A ";" in a password cannot add items to what the connect reads.
    const std::string out = InSalesSource([&] {
        if (!MakeDictionary(hdbc)) _exit(3);
        // Kept in a variable so that the connect has finished before the fields are read; the
        // evaluation order of printf's arguments is not fixed.
        const int16_t rc = SQLConnect(hdbc, "sales", -3, "ann", 3, "pw;UID=root;GR_UID=dba", -3);
        std::printf("%d|%s|%s|%s|%s|%s", rc, Text(CON_DSN(con)).c_str(), Text(CON_UID(con)).c_str(),
                    Text(CON_PWD(con)).c_str(), Text(CON_GR_UID(con)).c_str(), Text(CON_GR_PWD(con)).c_str());
        SQLDisconnect(hdbc);
    });
    // The fields are return code, DSN, user, password, GRANT/REVOKE user and its password. The
    // password comes back whole, the user is still ann, and the last two are empty.
    EXPECT_EQ(out, "0|sales|ann|pw;UID=root;GR_UID=dba||");
}

TEST_F(Api, ConnectTakesLengthsAndCutsLongValues) {
    const std::string pwd(600, 'p');
    const std::string out = InSalesSource([&] {
        if (!MakeDictionary(hdbc)) _exit(3);
        // Set before the connect because SQLConnect has no parameters for these two; it takes the
        // user from the connection.
        CON_SetGR_UID(con, "Clerk");
        CON_SetGR_PWD(con, "secret");
        // Length 5 takes "sales" out of "salesXYZ", and a NULL user is passed with length 0. The
        // password is NUL-terminated and has 600 characters, more than a field holds.
        const int16_t rc = SQLConnect(hdbc, "salesXYZ", 5, nullptr, 0, pwd.c_str(), -3);
        std::printf("%d|%s|%s|%zu|%s|%s", rc, Text(CON_DSN(con)).c_str(), Text(CON_UID(con)).c_str(),
                    std::strlen(CON_PWD(con)), Text(CON_GR_UID(con)).c_str(), Text(CON_GR_PWD(con)).c_str());
        SQLDisconnect(hdbc);
    });
    // An empty user connects as "none"; the GRANT/REVOKE user is kept in lower case.
    EXPECT_EQ(out, "0|sales|none|" + std::to_string(kConnectFieldSize - 1) + "|clerk|secret");
}

TEST_F(Api, ConnectFailureIsTheConnectsResult) {
    const std::string out = InSalesSource([&] {
        // No dictionary was made for this data source.
        std::printf("%d %d", SQLConnect(hdbc, "sales", -3, "ann", -3, "pw", -3), CON_IsConnected(con));
    });
    EXPECT_EQ(out, "-1 0");
}

// A driver that records the transaction actions it is asked to carry out.
std::vector<int>& transacts() {
    // Shared by the driver function and the test, hence the clear before the first disconnect.
    static std::vector<int> v;
    return v;
}
int recording_transact(CON*, int32_t action, void*) {
    transacts().push_back(action);
    return 0;
}
const DSD_CAPABILITY kTransactCaps[] = {{DSD_TRANSACT, DSD_Fn(&recording_transact)}};
const DSD kTransactDriver = {"TXNREC", 1, kTransactCaps, 0x20, "1.00.0000", nullptr, 0};

// Makes two rounds on one handle. The first disconnects with no transaction and must send the
// driver nothing; the second has one open and must send a rollback. Reconnecting between them
// shows that a disconnect leaves the connection usable.
TEST_F(Api, DisconnectRollsBackThenDisconnectsAndTheConnectionSurvives) {
    const std::string out = InSalesSource([&] {
        if (!MakeDictionary(hdbc)) _exit(3);
        if (SQLConnect(hdbc, "sales", -3, "ann", -3, "pw", -3) != SQL_OK) _exit(4);
        AddDataSource(con, &kTransactDriver);
        transacts().clear();
        const int16_t first = SQLDisconnect(hdbc);
        std::printf("%d %zu %d %d\n", first, transacts().size(), CON_IsConnected(con), CON_Deref(hdbc) == con);
        if (SQLConnect(hdbc, "sales", -3, "ann", -3, "pw", -3) != SQL_OK) _exit(5);
        // An open transaction is rolled back by every driver that keeps transactions.
        AddDataSource(con, &kTransactDriver);
        // Both fields are set by hand in place of a real transaction started by a statement.
        con->AutoTransProc = 1;
        con->TransactionActive = 1;
        const int16_t rc = SQLDisconnect(hdbc);
        // Compares the whole list, so a commit or a second rollback would fail as well as a
        // missing one.
        std::printf("%d %s %d\n", rc, transacts() == std::vector<int>{DS_TXN_ROLLBACK} ? "rolled back" : "not rolled back",
                    CON_IsConnected(con));
        con->TransactionActive = 0;
        // The free succeeds because the disconnect cleared the connected state. It happens in the
        // child, so the parent's TearDown still has its own connection to free.
        std::printf("%d", SQLFreeConnect(hdbc));
    });
    EXPECT_EQ(out, "0 0 0 1\n0 rolled back 0\n0");
}

}  // namespace
