// The pass-through driver in-process against the same SQL through unixODBC and the SQLite ODBC
// driver directly, in one run, on a 1,000,000-row SQLite table indexed on k:
//   Selective  "... WHERE k BETWEEN ? AND ?" (100 rows), prepared once, executed and read to its
//              end per iteration, the range moving                       target at most 1.3x
//   Fetch      100,000 rows of k, v, n into bound columns (the driver's row buffer; the
//              direct side's SQL_C_LONG, SQL_C_CHAR, SQL_C_CHAR)        target at most 1.5x
// The direct side calls the manager through the engine's run-time binding (one indirect call
// more than linking it). ORVEX_BENCH_ROWS sets a smaller table for a quick run.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/prm.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/compiler/catacc.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/qss.h"
#include "engine/datasource/tio.h"

namespace {

// Times the engine's pass-through driver and direct ODBC calls on the same SQLite file with the
// same query texts. Setup makes the database and the manager's configuration once; Engine then
// drives the driver through the TIO calls on a hand-built table, while Direct calls the manager
// itself. The timed loops only execute and fetch, with connecting and preparing kept before them
// on the direct side. main sets everything up before the first benchmark and afterwards compares
// the real times with the targets.
constexpr char kDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr int kRange = 100;
// The same number stands in the text of kFetch; the two have to be changed together.
constexpr int kFetchRows = 100000;

int Rows() {
    const char* v = std::getenv("ORVEX_BENCH_ROWS");
    // A value is taken only if it is above 100,000, so that kFetch still finds its full 100,000
    // rows. 200000 is used as it is; 100000, 500 or text that is no number give 1,000,000.
    return v != nullptr && std::atoi(v) > kFetchRows ? std::atoi(v) : 1000000;
}

// The database and the manager's files, once.
struct Setup {
    std::string dir;
    // Stays false on an early return, and the benchmarks then skip themselves with an error.
    bool ok = false;
    Setup() {
        char tmpl[] = "/tmp/qss_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        // Set only once the directory exists, so the destructor removes nothing otherwise, yet
        // still cleans up if opening the database fails.
        dir = tmpl;
        sqlite3* db = nullptr;
        if (sqlite3_open((dir + "/big.db").c_str(), &db) != SQLITE_OK) return;
        // The BEGIN at the end leaves a transaction open for all the inserts; the COMMIT below
        // ends it.
        sqlite3_exec(db, "CREATE TABLE big (k INTEGER, v VARCHAR(20), n NUMERIC(10,2)); BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO big VALUES (?, ?, ?)", -1, &ins, nullptr);
        const int rows = Rows();
        for (int k = 1; k <= rows; ++k) {
            char v[24];
            std::snprintf(v, sizeof v, "row %d", k);
            sqlite3_bind_int(ins, 1, k);
            // SQLITE_TRANSIENT makes SQLite copy the text, since v is a new local buffer in each
            // round.
            sqlite3_bind_text(ins, 2, v, -1, SQLITE_TRANSIENT);
            // Gives values from 0.00 to 99.99 that fit NUMERIC(10,2): k = 12345 becomes 23.45.
            sqlite3_bind_double(ins, 3, (k % 10000) / 100.0);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        // The index is built once over the finished table instead of being updated at each insert.
        sqlite3_exec(db, "COMMIT; CREATE INDEX big_k ON big (k)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the manager can look for it.
        std::ofstream(dir + "/odbcinst.ini") << "[SQLite3]\nDriver=" << kDriver << "\n";
        std::ofstream(dir + "/odbc.ini") << "[big]\nDriver=SQLite3\nDatabase=" << dir << "/big.db\n";
        // These point the manager at the two files: ODBCSYSINI is the directory, ODBCINSTINI a
        // file name in it and ODBCINI a full path. They must be set before the first connection,
        // hence the early S() in main.
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINSTINI", "odbcinst.ini", 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        XDLL_managername("libodbc.so.2");
        ok = true;
    }
    ~Setup() {
        // With an error code argument remove_all reports a failure there instead of throwing out
        // of a destructor.
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};
Setup& S() {
    static Setup s;
    return s;
}

// The engine's side: a connection, a statement and a $$QSS table of source BIG.BOB.
struct Engine {
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    int32_t handle = MAP_HAlloc(con);
    STMT* stmt = nullptr;
    CAT_EXTSRC src{};
    // Writable storage for the strings src points to. They are members so that they live as long
    // as src, whose address the connection is given.
    char q[4] = "BIG", o[4] = "BOB", connstr[8] = "DSN=big", connstr2[2] = " ", type[7] = "SQLITE";
    Engine() {
        KER_Link(con);
        stmt = STMT_New(con);
        src.qualifier = q;
        src.owner = o;
        src.connstr = connstr;
        src.connstr2 = connstr2;
        src.type = type;
        src.otherflags = 1;
        CON_AddExternal(con, "BIG", "BOB", &src);
        CON_SetExternalDSN(con, "big");
    }
    ~Engine() {
        // The source is released while the connection still exists. The connection's lists are
        // then cleared before CON_Destroy, because src is a member of this object and not the
        // connection's to keep.
        QSS_Release(&src);
        con->Externals = nullptr;
        con->ExtIndex = nullptr;
        STMT_Destroy(stmt);
        MAP_HFree(handle);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    // Builds by hand the table for one remote query. The columns repeat the types and sizes of big
    // and follow the select list k, v, n. The pointer to text is stored, so the text must outlive
    // the table; both callers pass a global array.
    TAB* Remote(char* text) {
        TAB* tab = TAB_New(stmt, "BIG", 3, 0);
        TAB_AddCol(tab, 1, 4, 4, 0, "K", 1, 1);
        TAB_AddCol(tab, 2, 12, 20, 0, "V", 1, 1);
        TAB_AddCol(tab, 3, 2, 10, 2, "N", 1, 1);
        TAB_SetType(tab, DS_Lookup(con, "$$QSS"));
        TAB_AllocBuffers(tab);
        TIO_Initialise(tab);
        TAB_Externalise(tab, &src);
        QSS_Table(tab)->main_text = text;
        // TAB_Column counts from 0, though the columns were added as 1 to 3.
        for (int i = 0; i < 3; ++i) QSS_AddBoundCol(tab, TAB_Column(tab, i));
        QRY* qry = QRY_New(stmt, 1, 0, 0);
        // Table and query refer to each other: the table is number 0 of the query, and the table
        // is told its query.
        QRY_SetTable(qry, 0, tab);
        TAB_SetQuery(tab, qry);
        return tab;
    }
};

// The direct side: the manager's handles.
struct Direct {
    XHENV env = nullptr;
    XHDBC dbc = nullptr;
    XHSTMT st = nullptr;
    // The buffers the result columns are bound to. The driver writes to these addresses on each
    // fetch, so the object must stay where it is.
    int32_t k = 0;
    char v[24] = {}, n[32] = {};
    XLEN ind[3] = {};
    Direct(const char* sql) {
        xSQLAllocEnv(&env);
        xSQLAllocConnect(env, &dbc);
        unsigned char in[] = "DSN=big";
        unsigned char out[256];
        int16_t len = 0;
        // SQL_DRIVER_NOPROMPT makes the connect rely on the string alone, without a dialog.
        xSQLDriverConnect(dbc, nullptr, in, SQL_NTS, out, sizeof out, &len, SQL_DRIVER_NOPROMPT);
        xSQLAllocStmt(dbc, &st);
        xSQLPrepare(st, reinterpret_cast<unsigned char*>(const_cast<char*>(sql)), SQL_NTS);
        // Bound once: closing the cursor in Run keeps both the prepared statement and these
        // bindings.
        xSQLBindCol(st, 1, SQL_C_LONG, &k, 4, &ind[0]);
        xSQLBindCol(st, 2, SQL_C_CHAR, v, sizeof v, &ind[1]);
        xSQLBindCol(st, 3, SQL_C_CHAR, n, sizeof n, &ind[2]);
    }
    ~Direct() {
        // Handles go in reverse order; a connection has to be disconnected before it can be freed.
        xSQLFreeStmt(st, SQL_DROP);
        xSQLDisconnect(dbc);
        xSQLFreeConnect(dbc);
        xSQLFreeEnv(env);
    }
    // Executes and reads to the end; the rows.
    int64_t Run() {
        xSQLExecute(st);
        int64_t rows = 0;
        while (xSQLFetch(st) == SQL_SUCCESS) ++rows;
        // Without closing the cursor the next execution would be refused. SQL_CLOSE keeps the
        // statement prepared.
        xSQLFreeStmt(st, SQL_CLOSE);
        return rows;
    }
};

char kSelective[] = "SELECT k, v, n FROM big WHERE k BETWEEN ? AND ?";
char kFetch[] = "SELECT k, v, n FROM big WHERE k <= 100000";

void BM_PassThroughSelective(benchmark::State& state) {
    if (!S().ok) return state.SkipWithError("no database");
    Engine e;
    TAB* tab = e.Remote(kSelective);
    int32_t lo = 1, hi = kRange, ind = 4;
    PRM* p1 = STMT_NewParam(e.stmt, 1);
    PRM* p2 = STMT_NewParam(e.stmt, 2);
    PRM_SetType(p1, 4, 4, 10, 0);
    PRM_SetType(p2, 4, 4, 10, 0);
    // The parameters are bound by address, so the loop changes the range just by assigning lo and
    // hi. Both share one length, 4 bytes.
    PRM_SetBuffer(p1, &lo, &ind);
    PRM_SetBuffer(p2, &hi, &ind);
    // The markers are added in the order of the text: the first ? takes parameter 1, the lower
    // end, and the second parameter 2.
    for (int i = 1; i <= 2; ++i) {
        QssParam* p = QSS_AddParam(tab);
        p->statement = QSS_STMT_MAIN;
        p->engine_param = i;
    }
    TIO_Open(tab);
    int64_t rows = 0;
    for (auto _ : state) {
        // With 1,000,000 rows the first range is 7920 to 8019. The modulus keeps hi at or below
        // Rows() - 2, so no range runs past the end of the table.
        lo = (lo + 7919) % (Rows() - kRange);
        hi = lo + kRange - 1;
        // Starts the query over with the current lo and hi; opening the table stays outside the
        // loop.
        TIO_Rewind(tab);
        while (TIO_Next(tab) == TIO_OK) ++rows;
    }
    TIO_Close(tab);
    // Rows per iteration, a check that both sides really read about the same amount.
    state.counters["rows"] = double(rows) / double(state.iterations());
}

void BM_DirectSelective(benchmark::State& state) {
    if (!S().ok) return state.SkipWithError("no database");
    Direct d(kSelective);
    int32_t lo = 1, hi = kRange;
    XLEN ind = 4;
    xSQLBindParameter(d.st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &lo, 4, &ind);
    xSQLBindParameter(d.st, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &hi, 4, &ind);
    int64_t rows = 0;
    for (auto _ : state) {
        // The same start and step as on the pass-through side, so both go through the same ranges.
        lo = (lo + 7919) % (Rows() - kRange);
        hi = lo + kRange - 1;
        rows += d.Run();
    }
    state.counters["rows"] = double(rows) / double(state.iterations());
}

void BM_PassThroughFetch(benchmark::State& state) {
    if (!S().ok) return state.SkipWithError("no database");
    Engine e;
    // No parameters here: kFetch has its bound in the text, and each rewind reads the same 100,000
    // rows.
    TAB* tab = e.Remote(kFetch);
    TIO_Open(tab);
    int64_t rows = 0;
    for (auto _ : state) {
        TIO_Rewind(tab);
        while (TIO_Next(tab) == TIO_OK) ++rows;
    }
    TIO_Close(tab);
    state.counters["rows"] = double(rows) / double(state.iterations());
}

void BM_DirectFetch(benchmark::State& state) {
    if (!S().ok) return state.SkipWithError("no database");
    Direct d(kFetch);
    int64_t rows = 0;
    for (auto _ : state) rows += d.Run();
    state.counters["rows"] = double(rows) / double(state.iterations());
}

BENCHMARK(BM_PassThroughSelective)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectSelective)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassThroughFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectFetch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The manager unloads the driver with its last connection; kept loaded, each side's first
    // connect does not pay for loading it again.
    dlopen(kDriver, RTLD_NOW | RTLD_NODELETE);
    // Builds the database and sets the environment now, so the first benchmark does not pay for
    // it.
    S();
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    benchmark::Shutdown();
    auto compare = [&](const char* what, const char* ours, const char* theirs, double target) {
        const double a = r.real_ns(ours), b = r.real_ns(theirs);
        // Without a time for both sides, as after a filter, the line is left out.
        if (a <= 0 || b <= 0) return;
        // Times are divided by 1e3 to show microseconds, whatever unit the table above used. 120
        // us against 100 us is 1.20x and "met" for a target of 1.3.
        std::printf("%-48s pass-through %10.1f us, direct %10.1f us: %.2fx (target at most %.1fx) %s\n", what, a / 1e3,
                    b / 1e3, a / b, target, a / b <= target ? "met" : "NOT met");
    };
    std::printf("\nSQLite table of %d rows indexed on k\n", Rows());
    compare("selective query (100 rows by parameters)", "BM_PassThroughSelective", "BM_DirectSelective", 1.3);
    compare("100,000 rows into bound columns", "BM_PassThroughFetch", "BM_DirectFetch", 1.5);
    return 0;
}
