// The client driver against PostgreSQL's, both loaded through the unixODBC manager: libqnodbc
// talking to orvexsd (BigFetch on) and psqlODBC (ANSI, the driver's default settings) talking
// to a PostgreSQL 15 cluster the program starts for the run (initdb into a temporary
// directory, trust, an unprivileged user, loopback TCP on a free port, removed at the end).
// Both get the same tables and rows, loaded untimed through the same ODBC calls, and run:
//   Connect  SQLDriverConnect + SQLDisconnect, 1,000 times              target at most 0.5x
//   Select   a one-row SELECT prepared once; SQLExecute, SQLFetch to 100,
//            SQLFreeStmt(SQL_CLOSE), 10,000 times                        target at most 0.7x
//   Fetch    1,000,000 rows (INTEGER, VARCHAR(20), NUMERIC(10,2), DATE) by SQLFetch into
//            bound SQL_C_LONG, SQL_C_CHAR, SQL_C_CHAR, SQL_C_DATE        target at least 1.5x rows/s
//            (with BigFetch off printed beside)
//   Clients  20 client processes, each connected once, 1,000 SELECTs by key on a 10,000-row
//            indexed table each, from one start                         target at least 1.0x queries/s
// ORVEX_BENCH_ROWS sets a smaller Fetch table for a quick run.
#include <netinet/in.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_util.h"
#include "tests/support/livesvr.h"
#include "tests/support/pgcluster.h"

// Main builds a scratch directory, starts the servers, writes the driver manager's INI files,
// loads both data sources and only then registers the benchmarks. Each benchmark takes its
// argument as an index into g_targets, and skips with an error if that target was never loaded.
// Compare afterwards divides the results of index 0 by those of index 1. The order of registration
// matters: BM_FetchBigFetchOff restarts orvexsd with another setting and leaves it that way, so it
// comes last.
bool BenchMakeDictionary(const std::string& dir, const std::string& dsn);   // odbcdrv_dict.cpp

namespace {

constexpr int kConnects = 1000;
constexpr int kSelects = 10000;
constexpr int kClients = 20;
constexpr int kClientQueries = 1000;
constexpr int kKeys = 10000;
// Crossing 1,000 rows with themselves gives at most 1,000,000, which is the ceiling FetchRows
// applies.
constexpr int kSeed = 1000;   // the Fetch table is the seed table crossed with itself

// An unset, non-numeric, zero or negative value, or one of a million and more, gives the full
// 1,000,000 rows; "2500" gives 2500. Load sizes the table by this and FetchAll checks its row
// count against it, so the variable must not change during a run.
int FetchRows() {
    const char* v = getenv("ORVEX_BENCH_ROWS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 && n < kSeed * kSeed ? n : kSeed * kSeed;
}



[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "odbcdrv_bench: %s\n", what.c_str());
    std::exit(1);
}

// Reads only the first diagnostic record. The state buffer holds the five characters of an
// SQLSTATE and a terminator, and a message too long for text is cut short but still returned,
// since SQL_SUCCESS_WITH_INFO counts as success.
std::string Diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = "", text[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) return "(no diagnostic)";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

// SQL_SUCCESS_WITH_INFO passes as success; anything else ends the program with the diagnostic of
// h, so type has to match the kind of handle given.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const std::string& what) {
    if (!SQL_SUCCEEDED(rc)) Die(what + ": " + Diag(type, h));
}

// One driver's data source and what the run found out about it.
struct Target {
    const char* name;
    // Stays empty for a target that takes no part in the run, and main then skips its load.
    std::string connect;     // the SQLDriverConnect string
    // Set by main once Load has returned; until then the benchmarks refuse to use the target.
    bool ready = false;
};
// The positions are fixed: they match Arg(0) and Arg(1) at registration and the "/0" and "/1" name
// endings in Compare.
Target g_targets[2] = {{"orvex", "", false}, {"postgresql", "", false}};

// An environment and a connection; closed by the destructor.
struct Conn {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    explicit Conn(const std::string& cs) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // The ODBC version must be set on the environment before a connection handle can be
        // allocated from it.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        Check(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc, "connect " + cs);
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
    // ODBC requires this order: disconnect, then free the connection, then the environment it came
    // from.
    ~Conn() {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    SQLHSTMT Stmt() {
        SQLHSTMT st = SQL_NULL_HSTMT;
        // When an allocation fails there is no statement to ask, so the diagnostic is read from
        // the connection.
        Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_HANDLE_DBC, dbc, "statement");
        return st;
    }
    void Exec(const std::string& sql) {
        SQLHSTMT st = Stmt();
        Check(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, st, sql);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
};

// The same tables and rows through the same calls for both: a seed of 1,000 rows written with
// parameters, the Fetch table as the seed crossed with itself, the keyed table as its first
// 10,000 rows with a unique index, and a one-row table.
void Load(const std::string& cs, int rows) {
    Conn c(cs);
    c.Exec("CREATE TABLE seed (i INTEGER, name VARCHAR(20), amount NUMERIC(10,2), day DATE)");
    c.Exec("CREATE TABLE big (id INTEGER, name VARCHAR(20), amount NUMERIC(10,2), day DATE)");
    c.Exec("CREATE TABLE kv (k INTEGER, v VARCHAR(20))");
    c.Exec("CREATE TABLE one (id INTEGER, name VARCHAR(20))");
    SQLHSTMT st = c.Stmt();
    Check(SQLPrepare(st, (SQLCHAR*)"INSERT INTO seed VALUES (?, ?, ?, ?)", SQL_NTS), SQL_HANDLE_STMT, st, "prepare seed");
    SQLINTEGER i = 0;
    char name[21], amount[16];
    SQL_DATE_STRUCT day{};
    SQLLEN name_len = SQL_NTS, amount_len = SQL_NTS;
    // Binding stores addresses, not values: every SQLExecute below reads what i, name, amount and
    // day hold at that moment. That is why i serves as both loop counter and parameter, and why
    // these variables must outlive the loop.
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &i, 0, nullptr);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name, &name_len);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 10, 2, amount, sizeof amount, &amount_len);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_DATE, SQL_DATE, 10, 0, &day, 0, nullptr);
    for (i = 0; i < kSeed; ++i) {
        // Row 123 becomes "name-123", "861.23" and 2015-04-12. Days stop at 28, so the date is
        // valid in every month, and the largest amount, 6993.99, fits NUMERIC(10,2).
        std::snprintf(name, sizeof name, "name-%d", i);
        std::snprintf(amount, sizeof amount, "%d.%02d", i * 7 % 100000, i % 100);
        day = SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(2000 + i % 27), static_cast<SQLUSMALLINT>(1 + i % 12),
                              static_cast<SQLUSMALLINT>(1 + i % 28)};
        Check(SQLExecute(st), SQL_HANDLE_STMT, st, "seed row");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    // Rounds up to whole blocks of 1,000. For 2500 rows, outer is 3, the insert writes ids 0 to
    // 2999, and the delete below removes those from 2500 on. A full million needs no delete.
    const int outer = (rows + kSeed - 1) / kSeed;
    c.Exec("INSERT INTO big SELECT a.i * 1000 + b.i, b.name, b.amount, b.day FROM seed a, seed b WHERE a.i < " +
           std::to_string(outer));
    if (rows % kSeed != 0)
        c.Exec("DELETE FROM big WHERE id >= " + std::to_string(rows));
    // Ten blocks of 1,000 give the keys 0 to 9999 without gaps. They are distinct because b.i
    // stays below 1000, which the unique index created next depends on.
    c.Exec("INSERT INTO kv SELECT a.i * 1000 + b.i, b.name FROM seed a, seed b WHERE a.i < " + std::to_string(kKeys / kSeed));
    c.Exec("CREATE UNIQUE INDEX kvk ON kv (k)");
    c.Exec("INSERT INTO one VALUES (1, 'only')");
}

// ---- the measures ----------------------------------------------------------------------------

void BM_Connect(benchmark::State& state) {
    const Target& t = g_targets[state.range(0)];
    if (!t.ready) return state.SkipWithError("not set up");
    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    // One connection handle serves all iterations, since SQLDisconnect leaves it ready to connect
    // again. Handle allocation thus stays out of the measured time.
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    for (auto _ : state) {
        const SQLRETURN rc =
            SQLDriverConnect(dbc, nullptr, (SQLCHAR*)t.connect.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            state.SkipWithError(Diag(SQL_HANDLE_DBC, dbc).c_str());
            break;
        }
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

void BM_Select(benchmark::State& state) {
    const Target& t = g_targets[state.range(0)];
    if (!t.ready) return state.SkipWithError("not set up");
    Conn c(t.connect);
    SQLHSTMT st = c.Stmt();
    Check(SQLPrepare(st, (SQLCHAR*)"SELECT id, name FROM one", SQL_NTS), SQL_HANDLE_STMT, st, "prepare");
    SQLINTEGER id = 0;
    char name[21];
    SQLLEN ind[2];
    // The bindings are made once, because SQL_CLOSE ends only the cursor and keeps both the
    // prepared statement and the bound columns for the next execute.
    SQLBindCol(st, 1, SQL_C_LONG, &id, 0, &ind[0]);
    SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
    for (auto _ : state) {
        if (!SQL_SUCCEEDED(SQLExecute(st))) {
            state.SkipWithError(Diag(SQL_HANDLE_STMT, st).c_str());
            break;
        }
        // The one row takes two SQLFetch calls, the second returning SQL_NO_DATA. Counting the
        // rows guards against timing an empty or wrong result.
        int n = 0;
        while (SQLFetch(st) != SQL_NO_DATA) ++n;
        SQLFreeStmt(st, SQL_CLOSE);
        if (n != 1) {
            state.SkipWithError("not one row");
            break;
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// Shared by BM_Fetch and BM_FetchBigFetchOff, so both run the same statement with the same
// bindings and differ only in how the server was started.
void FetchAll(benchmark::State& state, const Target& t) {
    Conn c(t.connect);
    SQLHSTMT st = c.Stmt();
    SQLINTEGER id = 0;
    char name[21], amount[16];
    SQL_DATE_STRUCT day{};
    SQLLEN ind[4];
    int64_t rows = 0, sum = 0;
    for (auto _ : state) {
        Check(SQLExecDirect(st, (SQLCHAR*)"SELECT id, name, amount, day FROM big", SQL_NTS), SQL_HANDLE_STMT, st, "big");
        SQLBindCol(st, 1, SQL_C_LONG, &id, 0, &ind[0]);
        SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
        SQLBindCol(st, 3, SQL_C_CHAR, amount, sizeof amount, &ind[2]);
        SQLBindCol(st, 4, SQL_C_DATE, &day, 0, &ind[3]);
        SQLRETURN rc;
        while ((rc = SQLFetch(st)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            ++rows;
            // Using the fetched values in a sum that is later passed to DoNotOptimize keeps the
            // reads of the bound buffers from being dropped.
            sum += id + day.day;
        }
        if (rc != SQL_NO_DATA) state.SkipWithError(Diag(SQL_HANDLE_STMT, st).c_str());
        SQLFreeStmt(st, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    benchmark::DoNotOptimize(sum);
    // A fast run that returned too few rows must not count as a result, so the total has to equal
    // the table size times the iterations.
    if (rows != static_cast<int64_t>(FetchRows()) * state.iterations())
        state.SkipWithError(("rows fetched: " + std::to_string(rows)).c_str());
    // kIsRate divides the total by the elapsed time, which is wall time under UseRealTime:
    // 1,000,000 rows in 0.5 s are reported as 2,000,000.
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_Fetch(benchmark::State& state) {
    const Target& t = g_targets[state.range(0)];
    if (!t.ready) return state.SkipWithError("not set up");
    FetchAll(state, t);
}

// One client process: connected and prepared before the start, then its keyed SELECTs.
[[noreturn]] void Client(const std::string& cs, int number, int ready_fd, int go_fd) {
    Conn c(cs);
    SQLHSTMT st = c.Stmt();
    Check(SQLPrepare(st, (SQLCHAR*)"SELECT v FROM kv WHERE k = ?", SQL_NTS), SQL_HANDLE_STMT, st, "prepare");
    SQLINTEGER key = 0;
    char v[21];
    SQLLEN ind = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &key, 0, nullptr);
    SQLBindCol(st, 1, SQL_C_CHAR, v, sizeof v, &ind);
    char byte = 1;
    // The byte tells the parent that this client is connected and prepared. The read then blocks
    // until every write end of the go pipe is closed and returns 0 at end of file, so 0 is the
    // start signal and anything else a failure.
    if (write(ready_fd, &byte, 1) != 1 || read(go_fd, &byte, 1) != 0) _exit(2);
    int found = 0;
    for (int q = 0; q < kClientQueries; ++q) {
        // Client 3 at query 2 asks for key (23757 + 209458) % 10000 = 3215. The step shares no
        // factor with 10000, so a client's 1,000 keys are all different, and the largest sum,
        // about 105 million, fits an int.
        key = static_cast<SQLINTEGER>((number * 7919 + q * 104729) % kKeys);
        if (!SQL_SUCCEEDED(SQLExecute(st))) _exit(3);
        while (SQLFetch(st) != SQL_NO_DATA) ++found;
        SQLFreeStmt(st, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    // Every key exists exactly once, so a correct client finds one row per query. The parent
    // treats any nonzero exit status as a failure.
    _exit(found == kClientQueries ? 0 : 4);
}

void BM_Clients(benchmark::State& state) {
    const Target& t = g_targets[state.range(0)];
    if (!t.ready) return state.SkipWithError("not set up");
    for (auto _ : state) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) Die("pipe");
        std::vector<pid_t> kids;
        for (int n = 0; n < kClients; ++n) {
            const pid_t pid = fork();
            if (pid == 0) {
                close(ready[0]);
                // The child must drop its inherited copy of the write end; while any copy stays
                // open, no client's read on the go pipe can reach end of file.
                close(go[1]);
                Client(t.connect, n, ready[1], go[0]);
            }
            kids.push_back(pid);
        }
        close(ready[1]);
        close(go[0]);
        // One byte per client is collected before the clock starts, which keeps forking,
        // connecting and preparing out of the measured time.
        char byte;
        for (int n = 0; n < kClients; ++n)
            if (read(ready[0], &byte, 1) != 1) Die("a client did not connect");
        const auto start = std::chrono::steady_clock::now();
        close(go[1]);   // the start: every client's read returns
        bool ok = true;
        // The clock runs until the last client has exited, so the slowest one sets the result.
        // waitpid comes before the test of ok, so all children are reaped even after one has
        // failed.
        for (pid_t pid : kids) {
            int status = 0;
            waitpid(pid, &status, 0);
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        close(ready[0]);
        if (!ok) state.SkipWithError("a client failed");
        // The benchmark is registered with UseManualTime, so this value is the iteration's time
        // and the setup above does not count.
        state.SetIterationTime(seconds);
    }
    // The value is the work of one iteration, which the flag scales by the iteration count and
    // divides by the time: 20,000 queries in 4 s give 5,000 per second.
    state.counters["queries_per_s"] =
        benchmark::Counter(static_cast<double>(kClients) * kClientQueries, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- the servers -----------------------------------------------------------------------------

struct Orvex {
    std::string dir;
    pid_t pid = -1;
    int port = 0;
    // Replaces the whole file on each call. The NewDictionaryDir line is written only for the call
    // made before the dictionary is created; Start rewrites the file without it.
    void WriteIni(bool big_fetch, bool creating) const {
        std::ofstream ini(dir + "/orvexsd.ini", std::ios::trunc);
        ini << "[Configuration Settings]\nLogLevel=1\nBigFetch=" << (big_fetch ? 1 : 0) << "\n[Data Sources]\norvex=Active\n"
            << "[orvex]\nTempDir=" << dir << "\nDictionary=" << dir << "/orvex.kpr\nSecurity=None\n";
        if (creating) ini << "NewDictionaryDir=" << dir << "\n";
    }
    // Any earlier server must have been stopped first, because pid is overwritten here. Settings
    // reach the server through the INI file, so that is written before the fork.
    void Start(bool big_fetch) {
        WriteIni(big_fetch, false);
        if (port == 0) port = LiveFreePort();   // a restart keeps the port the managers' INI names
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            const std::string p = "port=" + std::to_string(port);
            execl(ORVEXSD_PATH, "orvexsd", "-f", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Polls up to 200 times with 50 ms between tries, about 10 s in all, and returns as soon
        // as the port accepts a connection.
        for (int i = 0; i < 200; ++i) {
            if (LiveAccepts(port)) return;
            usleep(50 * 1000);
        }
        Die("orvexsd did not start");
    }
    // Does nothing when no server is running, so the destructor can call it again. Waiting for the
    // exit ensures that a restart on the same port does not overlap with the old process.
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    // The server is stopped before its directory is removed. The error_code form of remove_all
    // reports failure without throwing, which matters in a destructor.
    ~Orvex() {
        Stop();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// Gives BM_FetchBigFetchOff, a plain function, access to the server object that lives in main.
Orvex* g_orvex = nullptr;

// Fetch with BigFetch off: the server again with 1000-byte fetch blocks.
void BM_FetchBigFetchOff(benchmark::State& state) {
    if (!g_targets[0].ready) return state.SkipWithError("not set up");
    g_orvex->Stop();
    g_orvex->Start(false);
    g_targets[0].connect = "DSN=orvex;UID=bench;PWD=bench";
    FetchAll(state, g_targets[0]);
}

// The registration of both drivers and their data sources for the manager.
void WriteManagerIni(const std::string& dir, int orvex_port, const PgCluster* pg) {
    std::ofstream(dir + "/odbcinst.ini") << "[QNODBC]\nDriver=" << QNODBC_PATH << "\n[PSQLA]\nDriver=" << PSQLODBC_PATH << "\n";
    std::ofstream ini(dir + "/odbc.ini");
    ini << "[orvex]\nDriver=QNODBC\nServer=127.0.0.1\nPort=" << orvex_port << "\n";
    if (pg)
        ini << "[pg]\nDriver=PSQLA\nServername=127.0.0.1\nPort=" << pg->port() << "\nDatabase=postgres\nUsername="
            << pg->user() << "\n";
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
}

void Compare(const bench::TimeReporter& r) {
    // Returns orvex divided by PostgreSQL, or -1 when either result is absent. For times a smaller
    // ratio is better, for rates a larger one; key is used only for rates, so the time measures
    // pass null.
    auto ratio = [&](const std::string& name, bool rate, const char* key) {
        const std::string o = name + "/0", p = name + "/1";
        if (!r.has(o) || !r.has(p)) return -1.0;
        return rate ? r.counter(o, key) / r.counter(p, key) : r.real_ns(o) / r.real_ns(p);
    };
    auto line = [](const char* what, double x, const char* target, bool ok) {
        if (x < 0) std::printf("%-58s not measured (%s)\n", what, target);
        else std::printf("%-58s %6.2fx  (target %s: %s)\n", what, x, target, ok ? "met" : "NOT met");
    };
    std::printf("\nlibqnodbc + orvexsd against psqlODBC + PostgreSQL 15:\n");
    const double c = ratio("BM_Connect", false, nullptr);
    // The test for c >= 0 is needed because the -1 of a missing result would otherwise pass as at
    // most 0.5. The rate measures need no such test, as -1 is below their targets.
    line("(1) SQLDriverConnect + SQLDisconnect, time", c, "at most 0.5x", c >= 0 && c <= 0.5);
    const double s = ratio("BM_Select", false, nullptr);
    line("(2) prepared one-row SELECT, time", s, "at most 0.7x", s >= 0 && s <= 0.7);
    const double f = ratio("BM_Fetch", true, "rows_per_s");
    line("(3) bound fetch, rows/s", f, "at least 1.5x", f >= 1.5);
    if (r.has("BM_FetchBigFetchOff") && r.has("BM_Fetch/1"))
        std::printf("    with BigFetch off: %.0f rows/s, %.2fx\n", r.counter("BM_FetchBigFetchOff", "rows_per_s"),
                    r.counter("BM_FetchBigFetchOff", "rows_per_s") / r.counter("BM_Fetch/1", "rows_per_s"));
    const double q = ratio("BM_Clients", true, "queries_per_s");
    line("(4) 20 clients x 1,000 keyed SELECTs, queries/s", q, "at least 1.0x", q >= 1.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int rows = FetchRows();
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/orvex_odbcdrv_XXXXXX";
    if (!mkdtemp(tmpl)) Die("no scratch directory");
    Orvex orvex;
    orvex.dir = tmpl;
    g_orvex = &orvex;
    orvex.WriteIni(true, true);
    if (!BenchMakeDictionary(orvex.dir, "orvex")) Die("the dictionary could not be made");
    orvex.Start(true);

    std::string why;
    PgCluster pg;
    // Evaluation stops at the first failure, so the cluster is started only if it is available and
    // the driver file is readable. An empty why after a failure is taken to mean that the driver
    // was missing.
    const bool have_pg = PgCluster::Available(&why) && access(PSQLODBC_PATH, R_OK) == 0 && pg.Start(&why);
    if (!have_pg) std::printf("PostgreSQL: skipped (%s)\n", why.empty() ? "no psqlODBC driver" : why.c_str());
    WriteManagerIni(orvex.dir, orvex.port, have_pg ? &pg : nullptr);
    g_targets[0].connect = "DSN=orvex;UID=bench;PWD=bench";
    if (have_pg) g_targets[1].connect = "DSN=pg";

    for (Target& t : g_targets) {
        if (t.connect.empty()) continue;
        const auto start = std::chrono::steady_clock::now();
        Load(t.connect, rows);
        std::printf("%s: loaded %d rows in %.1f s (untimed)\n", t.name, rows,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        t.ready = true;
    }

    // Iteration counts are fixed here instead of being chosen by the library, so both targets do
    // the same amount of work.
    benchmark::RegisterBenchmark("BM_Connect", BM_Connect)->Arg(0)->Arg(1)->Iterations(kConnects)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Select", BM_Select)->Arg(0)->Arg(1)->Iterations(kSelects)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Fetch", BM_Fetch)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Clients", BM_Clients)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FetchBigFetchOff", BM_FetchBigFetchOff)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Compare(reporter);
    benchmark::Shutdown();
    return 0;
}
