// xdll_test.cpp - the driver-manager binding: the library's name and search path, a manager that
// cannot be loaded or lacks an entry point, lengths beyond 32 bits refused at the edge, and a
// whole session through the real unixODBC manager with the client library as its driver. The
// library is loaded once per process, so every loading test runs in a fresh process.
#include "engine/datasource/xdll.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "head/codes.h"
#include "tests/support/child.h"
#include "tests/support/fakesvr.h"
#include "tests/support/odbcini.h"

// A program-wide SQLFetch, exported from this test program (ENABLE_EXPORTS): the binding looks its
// entry points up in the manager only, so this one is never called in the manager's place.
bool g_program_fetch_called = false;
// C linkage and default visibility export the plain name SQLFetch, which a lookup over the whole
// program would find. It returns 0, so if the binding ever picked it up, the missing entry point
// test would see success instead of -1 as well as the flag set.
extern "C" __attribute__((visibility("default"))) int16_t SQLFetch(void*) {
    g_program_fetch_called = true;
    return 0;
}

namespace {

// Shared by the tests of this process. A test that counts reports clears it before the call it
// measures.
std::vector<std::string> g_reported;
// Handed to XDLL_seterrfunc as the reporter. The text is copied, so an entry does not depend on
// the caller's buffer.
void Collect(const char* text) { g_reported.push_back(text); }

// One answer of xSQLError, copied out. The len member is the length as reported, which is larger
// than text.size() when the text was cut.
struct Diag {
    int16_t rc;
    std::string state;
    std::string text;
    int16_t len;
};
// Reading a record uses it up, so a second call for the same handle gives 100 (SQL_NO_DATA_FOUND).
// With both handles null it asks for the library's load failure. text_max must not exceed 300, the
// size of the local buffer it describes.
Diag Error(XHSTMT hstmt, int16_t text_max = 300, XHDBC hdbc = nullptr) {
    // Five characters of SQLSTATE and the terminator. Both buffers start out empty, so a call that
    // finds no record yields empty strings.
    unsigned char state[6] = "";
    unsigned char text[300] = "";
    int32_t native = -7;
    int16_t len = -1;
    Diag d;
    d.rc = xSQLError(nullptr, hdbc, hstmt, state, &native, text, text_max, &len);
    d.state = reinterpret_cast<char*>(state);
    d.text = reinterpret_cast<char*>(text);
    d.len = len;
    return d;
}

TEST(ManagerName, DefaultSuffixAndPathsKeptAsGiven) {
    IN_FRESH_PROCESS();
    // Must come before a name is set: a null argument only asks, and the default is gone once
    // another name has been stored.
    EXPECT_STREQ(XDLL_managername(nullptr), "libiodbc.so");
    struct Case { const char* given; const char* stored; };
    // The suffix is added when no dot follows the last slash. "libodbc.so.2" has one and stays as
    // it is, while in "./libodbc" the dot stands before the slash and ".so" is appended.
    const Case cases[] = {
        {"libodbc", "libodbc.so"},
        {"libodbc.so.2", "libodbc.so.2"},
        {"/opt/lib/libodbc.so", "/opt/lib/libodbc.so"},
        {"/opt/x.y/libodbc", "/opt/x.y/libodbc.so"},   // the last dot belongs to a directory
        {"./libodbc", "./libodbc.so"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(XDLL_managername(c.given), c.stored) << c.given;
        EXPECT_STREQ(XDLL_managername(nullptr), c.stored) << "asked again after " << c.given;
    }
    XDLL_managername("libodbc");
    // The argument is the pointer the function itself returned, so storing a name has to work even
    // when the source is the stored text.
    EXPECT_STREQ(XDLL_managername(XDLL_managername(nullptr)), "libodbc.so") << "the stored name given back";
}

TEST(SearchPath, DirectoriesGoInFront) {
    const char* saved = std::getenv("LD_LIBRARY_PATH");
    // Copied because the setenv calls below may invalidate the pointer getenv returned. This test
    // changes the environment of the running process, so the old value has to be put back at the
    // end.
    const std::string keep = saved ? saved : "";
    struct Case { const char* before; std::vector<const char*> dirs; const char* after; };
    // Each call puts its directory first, so /a and then /b before /usr/lib gives
    // "/b:/a:/usr/lib". An unset variable gets no separator, but one that is set and empty counts
    // as present, hence "/a:" with its colon.
    const Case cases[] = {
        {nullptr, {"/opt/odbc/lib"}, "/opt/odbc/lib"},
        {"/usr/lib", {"/opt/odbc/lib"}, "/opt/odbc/lib:/usr/lib"},
        {nullptr, {"/a", "/b"}, "/b:/a"},
        {"/usr/lib", {"/a", "/b"}, "/b:/a:/usr/lib"},
        {"", {"/a"}, "/a:"},
    };
    for (const Case& c : cases) {
        if (c.before) setenv("LD_LIBRARY_PATH", c.before, 1);
        else unsetenv("LD_LIBRARY_PATH");
        for (const char* d : c.dirs) XDLL_dlllib(d);
        const char* now = std::getenv("LD_LIBRARY_PATH");
        EXPECT_STREQ(now, c.after) << (c.before ? c.before : "(unset)") << " + " << c.dirs.size() << " dirs";
    }
    // Here saved only tells whether the variable was set; the text to restore comes from keep.
    if (saved) setenv("LD_LIBRARY_PATH", keep.c_str(), 1);
    else unsetenv("LD_LIBRARY_PATH");
}

// Every wrapper, called with nothing a manager could use: without a manager none calls anything.
std::vector<std::pair<const char*, std::function<int16_t()>>> EveryWrapper() {
    // The lambdas copy these null handles, so they remain callable after this function has
    // returned. xSQLError is left out of the table because without a manager it answers with the
    // IM003 record instead of -1.
    XHENV e = nullptr;
    XHDBC c = nullptr;
    XHSTMT s = nullptr;
    return {
        {"AllocEnv", [] { XHENV h; return xSQLAllocEnv(&h); }},
        {"AllocConnect", [=] { XHDBC h; return xSQLAllocConnect(e, &h); }},
        {"DriverConnect", [=] { return xSQLDriverConnect(c, nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"Connect", [=] { return xSQLConnect(c, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"BrowseConnect", [=] { return xSQLBrowseConnect(c, nullptr, 0, nullptr, 0, nullptr); }},
        {"SetConnectOption", [=] { return xSQLSetConnectOption(c, 0, 0); }},
        {"GetConnectOption", [=] { return xSQLGetConnectOption(c, 0, nullptr); }},
        {"Disconnect", [=] { return xSQLDisconnect(c); }},
        {"FreeConnect", [=] { return xSQLFreeConnect(c); }},
        {"FreeEnv", [=] { return xSQLFreeEnv(e); }},
        {"Transact", [=] { return xSQLTransact(e, c, 0); }},
        {"AllocStmt", [=] { XHSTMT h; return xSQLAllocStmt(c, &h); }},
        {"SetStmtOption", [=] { return xSQLSetStmtOption(s, 0, 0); }},
        {"GetStmtOption", [=] { return xSQLGetStmtOption(s, 0, nullptr); }},
        {"Prepare", [=] { return xSQLPrepare(s, nullptr, 0); }},
        {"Execute", [=] { return xSQLExecute(s); }},
        {"ExecDirect", [=] { return xSQLExecDirect(s, nullptr, 0); }},
        {"ParamData", [=] { return xSQLParamData(s, nullptr); }},
        {"PutData", [=] { return xSQLPutData(s, nullptr, 0); }},
        {"SetParam", [=] { return xSQLSetParam(s, 1, 1, 1, 0, 0, nullptr, nullptr); }},
        {"BindParameter", [=] { return xSQLBindParameter(s, 1, 1, 1, 1, 0, 0, nullptr, 0, nullptr); }},
        {"NumParams", [=] { return xSQLNumParams(s, nullptr); }},
        {"DescribeParam", [=] { return xSQLDescribeParam(s, 1, nullptr, nullptr, nullptr, nullptr); }},
        {"Cancel", [=] { return xSQLCancel(s); }},
        {"FreeStmt", [=] { return xSQLFreeStmt(s, 0); }},
        {"SetCursorName", [=] { return xSQLSetCursorName(s, nullptr, 0); }},
        {"GetCursorName", [=] { return xSQLGetCursorName(s, nullptr, 0, nullptr); }},
        {"NumResultCols", [=] { return xSQLNumResultCols(s, nullptr); }},
        {"DescribeCol", [=] { return xSQLDescribeCol(s, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"ColAttributes", [=] { return xSQLColAttributes(s, 1, 0, nullptr, 0, nullptr, nullptr); }},
        {"BindCol", [=] { return xSQLBindCol(s, 1, 1, nullptr, 0, nullptr); }},
        {"Fetch", [=] { return xSQLFetch(s); }},
        {"ExtendedFetch", [=] { return xSQLExtendedFetch(s, 1, 0, nullptr, nullptr); }},
        {"SetPos", [=] { return xSQLSetPos(s, 1, 0, 0); }},
        {"GetData", [=] { return xSQLGetData(s, 1, 1, nullptr, 0, nullptr); }},
        {"RowCount", [=] { return xSQLRowCount(s, nullptr); }},
        {"GetInfo", [=] { return xSQLGetInfo(c, 0, nullptr, 0, nullptr); }},
        {"GetTypeInfo", [=] { return xSQLGetTypeInfo(s, 0); }},
        {"Tables", [=] { return xSQLTables(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"Columns", [=] { return xSQLColumns(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"Statistics", [=] { return xSQLStatistics(s, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0); }},
        {"SpecialColumns", [=] { return xSQLSpecialColumns(s, 1, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0); }},
        {"PrimaryKeys", [=] { return xSQLPrimaryKeys(s, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"TablePrivileges", [=] { return xSQLTablePrivileges(s, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"ColumnPrivileges", [=] { return xSQLColumnPrivileges(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
    };
}

// The default name unless this machine happens to have a library of that name.
std::string MissingManager() {
    // A probe: if the default name can be loaded here, the tests would find a manager. The
    // replacement contains a slash, so the loader takes it as a path and does not search its
    // directories for it.
    if (void* h = dlopen("libiodbc.so", RTLD_LAZY)) {
        dlclose(h);
        return XDLL_managername("/nonexistent/libiodbc.so");
    }
    return XDLL_managername(nullptr);
}

TEST(NoManager, EveryWrapperFailsEachRetriesTheLoadAndOneRecordSaysWhy) {
    IN_FRESH_PROCESS();
    const std::string name = MissingManager();
    XDLL_seterrfunc(Collect);
    for (const auto& [what, call] : EveryWrapper()) {
        g_reported.clear();
        EXPECT_EQ(call(), -1) << what;
        // The library is tried again on every call, and every failure is reported.
        ASSERT_EQ(g_reported.size(), 1u) << what;
        EXPECT_NE(g_reported[0].find("cannot open shared object file"), std::string::npos) << g_reported[0];
    }
    // Taken after the last failed call, since the expected record below is built from this text.
    // The loader's message names the file it could not open, which is why the library name must
    // occur in it.
    const std::string reason = XDLL_errmsg();
    EXPECT_NE(reason.find(name), std::string::npos) << reason;
    // No handle is given, as no call ever produced one. Many calls have failed by now, yet one
    // record is kept: the first question takes it and the second gets 100.
    const Diag first = Error(nullptr);
    EXPECT_EQ(first.rc, 0);
    EXPECT_EQ(first.state, "IM003");
    const std::string want = "Unable to load DLL : " + name + " (" + reason + ")";
    EXPECT_EQ(first.text, want);
    // The reported length counts the characters without the terminator.
    EXPECT_EQ(first.len, static_cast<int16_t>(want.size()));
    const Diag second = Error(nullptr);
    EXPECT_EQ(second.rc, 100);
}

TEST(NoManager, TheRecordIsCutToTheCallersBuffer) {
    IN_FRESH_PROCESS();
    XDLL_managername("/nonexistent/libnomanager.so");
    XHENV h = nullptr;
    EXPECT_EQ(xSQLAllocEnv(&h), -1);
    XDLL_seterrfunc(nullptr);   // no reporter: loading failures go unreported, nothing breaks
    EXPECT_EQ(xSQLAllocEnv(&h), -1);
    // Room for 16 means 15 characters and the terminator, which is exactly "Unable to load " with
    // its trailing blank. The return code stays 0 despite the cut, so a caller notices it by the
    // length, which is that of the whole text.
    const Diag d = Error(nullptr, 16);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.text, "Unable to load ");
    EXPECT_GT(d.len, 16);
}

TEST(MissingEntryPoint, ReportedFailsAndIsLookedUpAgain) {
    IN_FRESH_PROCESS();
    XDLL_managername(FAKEDM_PATH);
    XDLL_seterrfunc(Collect);
    // Two rounds show that a failed lookup is not remembered: the second call searches again and
    // reports again.
    for (int i = 0; i < 2; i++) {
        g_reported.clear();
        EXPECT_EQ(xSQLFetch(reinterpret_cast<XHSTMT>(1)), -1);
        ASSERT_EQ(g_reported.size(), 1u) << "call " << i;
        EXPECT_NE(g_reported[0].find("undefined symbol: SQLFetch"), std::string::npos) << g_reported[0];
    }
    EXPECT_FALSE(g_program_fetch_called);
    // The library itself is loaded: what it has works, and its own SQLError answers.
    int32_t rows = 0;
    // Drops the report of the last failed lookup, so the emptiness check below covers just the
    // calls that should succeed.
    g_reported.clear();
    EXPECT_EQ(xSQLRowCount(reinterpret_cast<XHSTMT>(1), &rows), 0);
    EXPECT_EQ(rows, 7);
    EXPECT_EQ(Error(reinterpret_cast<XHSTMT>(1)).rc, 100);
    EXPECT_TRUE(g_reported.empty());
    // A later name changes nothing about the library in use.
    XDLL_managername("/nonexistent/other.so");
    // The name is used when the library is loaded, and that has already happened, so a path that
    // does not exist does no harm here.
    EXPECT_EQ(xSQLRowCount(reinterpret_cast<XHSTMT>(1), &rows), 0);
}

TEST(Lengths, WhatDoesNotFit32BitsIsRefusedWith22003) {
    IN_FRESH_PROCESS();
    XDLL_managername(FAKEDM_PATH);
    // The handles are plain numbers cast to pointers. They select an answer and must not be
    // dereferenced.
    auto stmt = [](uintptr_t n) { return reinterpret_cast<XHSTMT>(n); };
    // The stand-in answers by handle: signed 1:7 2:-1 3:INT32_MAX 4:INT32_MAX+1 5:INT32_MIN-1
    // 6:2^40; unsigned 1:10 2:UINT32_MAX 3:UINT32_MAX+1.
    struct Case { const char* what; uintptr_t handle; int16_t rc; int64_t value; bool refused = false; };
    using Call = std::function<int16_t(XHSTMT, int64_t*)>;
    // Each group pairs one wrapper with its cases. The lambda presets the output to a marker (-99,
    // or 99 when unsigned) and hands it back in 64 bits, so a refusal shows as a marker left
    // untouched: RowCount on handle 6 gives -1 and still -99.
    const std::vector<std::pair<Call, std::vector<Case>>> groups = {
        {[](XHSTMT h, int64_t* v) { int32_t n = -99; int16_t rc = xSQLRowCount(h, &n); *v = n; return rc; },
         {{"RowCount 7", 1, 0, 7}, {"RowCount -1", 2, 0, -1}, {"RowCount INT32_MAX", 3, 0, INT32_MAX},
          {"RowCount INT32_MAX+1", 4, -1, -99, true}, {"RowCount INT32_MIN-1", 5, -1, -99, true},
          {"RowCount 2^40", 6, -1, -99, true}}},
        {[](XHSTMT h, int64_t* v) {
             int32_t n = -99;
             int16_t rc = xSQLColAttributes(h, 1, 3, nullptr, 0, nullptr, &n);
             *v = n;
             return rc;
         },
         {{"ColAttributes -1", 2, 0, -1}, {"ColAttributes 2^40", 6, -1, -99, true}}},
        {[](XHSTMT h, int64_t* v) {
             int32_t n = -99;
             char buf[4];
             // The manager answers 1 (SQL_SUCCESS_WITH_INFO) for handle 1. Its length is narrowed
             // as after a plain success, and the 1 is passed on unchanged; a length that does not
             // fit turns the result into -1.
             int16_t rc = xSQLGetData(h, 1, 1, buf, sizeof buf, &n);
             *v = n;
             return rc;
         },
         {{"GetData 7 (with info)", 1, 1, 7}, {"GetData INT32_MAX+1", 4, -1, -99, true}}},
        {[](XHSTMT h, int64_t* v) {
             // The unsigned limit applies here: 4294967295 is accepted and 4294967296 refused. The
             // 64-bit carrier keeps the accepted value distinct from -1.
             uint32_t n = 99;
             int16_t rc = xSQLDescribeCol(h, 1, nullptr, 0, nullptr, nullptr, &n, nullptr, nullptr);
             *v = n;
             return rc;
         },
         {{"DescribeCol 10", 1, 0, 10}, {"DescribeCol UINT32_MAX", 2, 0, UINT32_MAX},
          {"DescribeCol UINT32_MAX+1", 3, -1, 99, true}}},
        {[](XHSTMT h, int64_t* v) {
             uint32_t n = 99;
             int16_t rc = xSQLExtendedFetch(h, 1, 1, &n, nullptr);
             *v = n;
             return rc;
         },
         {{"ExtendedFetch 10", 1, 0, 10}, {"ExtendedFetch UINT32_MAX+1", 3, -1, 99, true}}},
        // The manager's own error: its outputs are not read, so nothing is refused.
        {[](XHSTMT h, int64_t* v) {
             uint32_t n = 99;
             int16_t rc = xSQLDescribeParam(h, 1, nullptr, &n, nullptr, nullptr);
             *v = n;
             return rc;
         },
         {{"DescribeParam error", 1, -1, 99}}},
    };
    for (const auto& [call, cases] : groups) {
        for (const Case& c : cases) {
            int64_t value = 0;
            EXPECT_EQ(call(stmt(c.handle), &value), c.rc) << c.what;
            EXPECT_EQ(value, c.value) << c.what;
            // Asked after accepted calls too. Handles recur from case to case, so a refusal left
            // unread would turn up in a later case.
            const Diag d = Error(stmt(c.handle));
            if (c.refused) {
                EXPECT_EQ(d.rc, 0) << c.what;
                EXPECT_EQ(d.state, "22003") << c.what;
                EXPECT_EQ(d.text, "Numeric value out of range") << c.what;
                EXPECT_EQ(Error(stmt(c.handle)).rc, 100) << c.what << ": reported once";
            } else {
                EXPECT_EQ(d.rc, 100) << c.what << ": " << d.state;
            }
        }
    }
    // A refusal belongs to its statement: another handle's question does not take it.
    int32_t n = 0;
    EXPECT_EQ(xSQLRowCount(stmt(6), &n), -1);
    // The wrong handles are asked first because reading takes the record away. The connection
    // handle below has the same number as the refused statement, so the kind of handle must count
    // as well as its value.
    EXPECT_EQ(Error(stmt(1)).rc, 100);
    EXPECT_EQ(Error(nullptr, 300, stmt(6)).rc, 100);
    EXPECT_EQ(Error(stmt(6)).state, "22003");

    // Lengths going to the manager are widened with their sign.
    void* h = dlopen(FAKEDM_PATH, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto last = reinterpret_cast<XLEN (*)()>(dlsym(h, "fakedm_last"));
    ASSERT_NE(last, nullptr);
    struct Wide { const char* what; std::function<void()> call; XLEN seen; };
    // If the 32-bit value were widened without its sign, -3 would arrive as 4294967293 and no
    // longer mean SQL_NTS to the manager.
    const Wide widened[] = {
        {"PutData SQL_NTS", [&] { xSQLPutData(stmt(1), nullptr, -3); }, -3},
        {"PutData SQL_NULL_DATA", [&] { xSQLPutData(stmt(1), nullptr, -1); }, -1},
        {"PutData INT32_MAX", [&] { xSQLPutData(stmt(1), nullptr, INT32_MAX); }, INT32_MAX},
        {"ExtendedFetch row -5", [&] { uint32_t r; xSQLExtendedFetch(stmt(1), 3, -5, &r, nullptr); }, -5},
        {"GetData buffer INT32_MIN", [&] { int32_t l; xSQLGetData(stmt(1), 1, 1, nullptr, INT32_MIN, &l); }, INT32_MIN},
    };
    for (const Wide& w : widened) {
        w.call();
        EXPECT_EQ(last(), w.seen) << w.what;
    }
    // Gives back just the reference taken by the dlopen above; the binding holds its own.
    dlclose(h);
}

TEST(Lengths, NarrowingABoundIndicator) {
    struct Case { XLEN wide; bool fits; };
    // The neighbours of both limits: 2147483647 fits and 2147483648 does not, -2147483648 fits and
    // -2147483649 does not. Negative indicators such as -1 (SQL_NULL_DATA) must pass unchanged.
    const Case cases[] = {{0, true}, {-1, true}, {-4, true}, {INT32_MAX, true}, {INT32_MIN, true},
                          {XLEN(INT32_MAX) + 1, false}, {XLEN(INT32_MIN) - 1, false}, {XLEN(1) << 40, false}};
    for (const Case& c : cases) {
        // A marker: when the value does not fit, the output has to be still 42.
        int32_t out = 42;
        EXPECT_EQ(XDLL_Narrow(c.wide, &out), c.fits) << c.wide;
        EXPECT_EQ(out, c.fits ? static_cast<int32_t>(c.wide) : 42) << c.wide;
    }
}

// Results are keyed by the SQL text, so the tests must send these statements exactly as written
// here. The rows include a NULL name and a negative id, so that both travel the whole way.
fakesvr::Script FruitScript() {
    fakesvr::Script sc;
    fakesvr::Result r;
    r.cols = {{"ID", SQL_C_LONG_CODE, 4}, {"NAME", SQL_C_CHAR_CODE, 12}};
    r.rows = {{fakesvr::Long(1), fakesvr::Text("apple")},
              {fakesvr::Long(2), fakesvr::Null(SQL_C_CHAR_CODE)},
              {fakesvr::Long(-3), fakesvr::Text("quince")}};
    sc.sql["SELECT id, name FROM fruit"] = r;
    fakesvr::Result upd;
    upd.rowcount = 3;
    sc.sql["UPDATE fruit SET name = 'x'"] = upd;
    fakesvr::Result ins;
    // The count that xSQLNumParams is expected to return after the prepare.
    ins.nparams = 2;
    ins.rowcount = 1;
    sc.sql["INSERT INTO fruit VALUES (?, ?)"] = ins;
    return sc;
}

// The real unixODBC manager, the client library as its driver and the scripted server behind it:
// connect, run, describe, fetch through a bound column and GetData, count, a refused statement's
// diagnostic, and the whole release.
TEST(RealManager, SessionThroughUnixOdbcAndTheClientDriver) {
    IN_FRESH_PROCESS();
    // The server comes first because the ini data needs its port; being destroyed in reverse
    // order, the server also outlives it.
    fakesvr::Server srv(FruitScript());
    OdbcIni ini(QNODBC_PATH, srv.port());
    // Has to precede the first wrapper call, which loads whatever name is stored at that moment.
    XDLL_managername("libodbc.so.2");
    XDLL_seterrfunc(Collect);
    XHENV env = nullptr;
    XHDBC dbc = nullptr;
    XHSTMT st = nullptr;
    ASSERT_EQ(xSQLAllocEnv(&env), 0) << (g_reported.empty() ? "" : g_reported[0]);
    ASSERT_EQ(xSQLAllocConnect(env, &dbc), 0);
    unsigned char in[] = "DSN=qnfake;UID=u;PWD=p";
    unsigned char out[256] = "";
    int16_t out_len = 0;
    // The length -3 is SQL_NTS, a terminated string. Completion 0 (SQL_DRIVER_NOPROMPT) goes with
    // the null window: nothing may be asked of a user.
    const int16_t crc = xSQLDriverConnect(dbc, nullptr, in, -3, out, sizeof out, &out_len, 0);
    // 1 (SQL_SUCCESS_WITH_INFO) is a successful connection too.
    ASSERT_TRUE(crc == 0 || crc == 1) << Error(nullptr, 300, dbc).text;
    ASSERT_EQ(xSQLAllocStmt(dbc, &st), 0);

    unsigned char sel[] = "SELECT id, name FROM fruit";
    ASSERT_EQ(xSQLExecDirect(st, sel, -3), 0) << Error(st).text;
    int16_t ncols = 0;
    ASSERT_EQ(xSQLNumResultCols(st, &ncols), 0);
    EXPECT_EQ(ncols, 2);
    unsigned char colname[32] = "";
    int16_t name_len = 0, sqltype = 0, scale = 0, nullable = 0;
    uint32_t coldef = 0;
    // Columns count from 1, so 2 is NAME. The type 12 expected below is SQL_VARCHAR.
    ASSERT_EQ(xSQLDescribeCol(st, 2, colname, sizeof colname, &name_len, &sqltype, &coldef, &scale, &nullable), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(colname), "NAME");
    EXPECT_EQ(sqltype, 12);
    int32_t id = 0;
    XLEN id_ind = 0;
    // The manager keeps both addresses and fills them on each fetch, so id and id_ind must outlive
    // the loop. The indicator is therefore a full XLEN and is narrowed by hand afterwards.
    ASSERT_EQ(xSQLBindCol(st, 1, 4, &id, sizeof id, &id_ind), 0);
    std::vector<std::string> rows;
    int16_t rc;
    // The loop ends on any code but 0; the check after it tells the normal end, 100, from an
    // error.
    while ((rc = xSQLFetch(st)) == 0) {
        char name[32] = "";
        int32_t name_ind = 0;
        ASSERT_EQ(xSQLGetData(st, 2, 1, name, sizeof name, &name_ind), 0) << Error(st).text;
        int32_t narrow_ind = 0;
        ASSERT_TRUE(XDLL_Narrow(id_ind, &narrow_ind));
        // Id and its indicator, then name and its length: the first row gives "1/4|apple/5", 4
        // being the size of the integer. An indicator of -1 marks NULL, so the second row gives
        // "2/4|NULL".
        rows.push_back(std::to_string(id) + "/" + std::to_string(narrow_ind) + "|" +
                       (name_ind == -1 ? "NULL" : std::string(name) + "/" + std::to_string(name_ind)));
    }
    EXPECT_EQ(rc, 100) << Error(st).text;
    EXPECT_EQ(rows, (std::vector<std::string>{"1/4|apple/5", "2/4|NULL", "-3/4|quince/6"}));
    // The cursor must be closed before the same statement runs other SQL; otherwise the next
    // execution would fail with an invalid cursor state.
    ASSERT_EQ(xSQLFreeStmt(st, 0), 0);   // SQL_CLOSE

    unsigned char upd[] = "UPDATE fruit SET name = 'x'";
    ASSERT_EQ(xSQLExecDirect(st, upd, -3), 0) << Error(st).text;
    int32_t count = 0;
    ASSERT_EQ(xSQLRowCount(st, &count), 0);
    EXPECT_EQ(count, 3);

    // The server's refusal reaches the caller with its ODBC 2 state.
    unsigned char bad[] = "SELEC nonsense";
    EXPECT_EQ(xSQLExecDirect(st, bad, -3), -1);
    const Diag d = Error(st);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.state, "37000");
    EXPECT_NE(d.text.find("Syntax error"), std::string::npos) << d.text;

    // The order of release matters: the statement goes first, then the connection is closed, then
    // its handle is freed, and the environment goes last, when no connection is left in it.
    EXPECT_EQ(xSQLFreeStmt(st, 1), 0);   // SQL_DROP
    EXPECT_EQ(xSQLDisconnect(dbc), 0) << Error(nullptr, 300, dbc).text;
    EXPECT_EQ(xSQLFreeConnect(dbc), 0);
    EXPECT_EQ(xSQLFreeEnv(env), 0);
    // The streamed element is evaluated only when the check fails, which is when the vector has a
    // first entry.
    EXPECT_TRUE(g_reported.empty()) << g_reported[0];
    const auto log = srv.log();
    // Stops the test before log[1] is read from a log that is too short.
    ASSERT_GE(log.size(), 2u);
    // Compares the first 36 characters, exactly the length of the expected text; whatever the
    // server logs after it does not matter.
    EXPECT_EQ(log[1].substr(0, 36), "CONNECT dsn='qnfake' uid='u' pwd='p'");
    EXPECT_EQ(log.back(), "DISCONNECT 77");
}

// Parameters bound with the manager's wide indicators reach the server whole, and a block fetch
// reports its row count through the narrowed count.
TEST(RealManager, BoundParametersAndBlockFetch) {
    IN_FRESH_PROCESS();
    fakesvr::Server srv(FruitScript());
    OdbcIni ini(QNODBC_PATH, srv.port());
    XDLL_managername("libodbc.so.2");
    XHENV env = nullptr;
    XHDBC dbc = nullptr;
    XHSTMT st = nullptr;
    ASSERT_EQ(xSQLAllocEnv(&env), 0);
    ASSERT_EQ(xSQLAllocConnect(env, &dbc), 0);
    unsigned char dsn[] = "qnfake", uid[] = "u", pwd[] = "p";
    const int16_t crc = xSQLConnect(dbc, dsn, -3, uid, -3, pwd, -3);
    ASSERT_TRUE(crc == 0 || crc == 1) << Error(nullptr, 300, dbc).text;
    ASSERT_EQ(xSQLAllocStmt(dbc, &st), 0);

    unsigned char ins[] = "INSERT INTO fruit VALUES (?, ?)";
    ASSERT_EQ(xSQLPrepare(st, ins, -3), 0) << Error(st).text;
    int16_t npar = 0;
    ASSERT_EQ(xSQLNumParams(st, &npar), 0);
    EXPECT_EQ(npar, 2);
    int32_t id = 42;
    XLEN id_ind = 0;
    char name[] = "medlar";
    XLEN name_ind = -3;   // SQL_NTS, read by the manager at execution
    // Binding stores addresses, and the values are read when xSQLExecute runs, so id, name and
    // both indicators have to stay in place until then. An indicator of 0 is enough for the
    // integer, whose size follows from its C type.
    ASSERT_EQ(xSQLBindParameter(st, 1, 1, 4, 4, 0, 0, &id, 0, &id_ind), 0) << Error(st).text;
    ASSERT_EQ(xSQLBindParameter(st, 2, 1, 1, 12, 20, 0, name, sizeof name, &name_ind), 0) << Error(st).text;
    ASSERT_EQ(xSQLExecute(st), 0) << Error(st).text;
    int32_t count = 0;
    ASSERT_EQ(xSQLRowCount(st, &count), 0);
    EXPECT_EQ(count, 1);
    std::string executed;
    for (const auto& l : srv.log())
        if (l.rfind("EXECUTE", 0) == 0) executed = l;
    // Parameter 2 reads as SQL type 12 before C type 1, then the column size 20 and scale 0 given
    // at binding, then the value. The text arrives without a terminator although its indicator
    // said SQL_NTS.
    EXPECT_EQ(executed, "EXECUTE 101 [1:4/4 p0,0 42] [2:12/1 p20,0 'medlar']");
    ASSERT_EQ(xSQLFreeStmt(st, 0), 0);
    // Closing the cursor keeps the parameter bindings; this call releases them, and with them the
    // addresses of the local variables.
    ASSERT_EQ(xSQLFreeStmt(st, 3), 0);   // SQL_RESET_PARAMS

    unsigned char sel[] = "SELECT id, name FROM fruit";
    ASSERT_EQ(xSQLExecDirect(st, sel, -3), 0) << Error(st).text;
    int32_t fid = 0;
    XLEN fid_ind = 0;
    ASSERT_EQ(xSQLBindCol(st, 1, 4, &fid, sizeof fid, &fid_ind), 0);
    std::vector<std::string> got;
    for (;;) {
        // Both outputs start at 99, so a fetch that failed to write them would show in the
        // collected text.
        uint32_t rows = 99;
        uint16_t status = 99;
        // The row number 0 is ignored for SQL_FETCH_NEXT. The rowset size is left at its default
        // of one row, so a single status element is enough and each successful call reports
        // rows=1.
        const int16_t rc = xSQLExtendedFetch(st, 1, 0, &rows, &status);   // SQL_FETCH_NEXT
        // Tested before the assertion, because 100 is the expected way out of the loop and not an
        // error.
        if (rc == 100) break;
        ASSERT_EQ(rc, 0) << Error(st).text;
        got.push_back(std::to_string(fid) + " rows=" + std::to_string(rows) + " status=" + std::to_string(status));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1 rows=1 status=0", "2 rows=1 status=0", "-3 rows=1 status=0"}));
    EXPECT_EQ(xSQLFreeStmt(st, 1), 0);
    EXPECT_EQ(xSQLDisconnect(dbc), 0);
    EXPECT_EQ(xSQLFreeConnect(dbc), 0);
    EXPECT_EQ(xSQLFreeEnv(env), 0);
}

}  // namespace
