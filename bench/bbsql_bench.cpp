// SQL over a BB table end to end (prepare, execute, fetch through the call interface, the BB
// driver on the runtime's data and index files) next to SQLite on a file database holding the
// same rows and indexes, in the same run:
//   COUNT(*) with a WHERE on a field no index covers, over 10^6 records (target: at most 1.5x);
//   100,000 random look-ups through the key index by one prepared statement (target: 1.5x);
//   100,000 INSERTs through one prepared statement (target: 2x), SQLite at one INSERT per
//   transaction with synchronous OFF (each BB insert is final; neither syncs).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "engine/api/stmt.h"
#include "engine/bbfiles/bb.h"
#include "engine/bbfiles/bbconf.h"
#include "engine/bbfiles/bbdrv.h"
#include "engine/bbfiles/bbf.h"
#include "engine/bbfiles/bbi.h"
#include "engine/bbfiles/zmri.h"
#include "engine/compiler/cat.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"
#include "head/bytes.h"

namespace {

// BBSQL_BENCH_RECORDS gives a smaller file for a quick run.
const int kRecords = std::getenv("BBSQL_BENCH_RECORDS") ? std::atoi(std::getenv("BBSQL_BENCH_RECORDS")) : 1000000;
constexpr int kLookups = 100000;
constexpr int kInserts = 100000;
// The fields take 12 bytes; the remaining four stay zero in the records written by files().
constexpr int kReclen = 16;   // KEY A 1-8, AMT I 9-12

// Zero padding makes the text order equal the numeric order: 42 gives K0000042. Up to 9,999,999
// the result is exactly eight characters, the length that the KEY field, the index and the SQLite
// bindings rely on.
std::string key_of(int i) {
    char k[16];
    std::snprintf(k, sizeof k, "K%07d", i);
    return k;
}

int amt_of(int i) { return (i * 7919) % 1000; }

// A connection on a new dictionary holding the BB dictionary tables, the BB table CUST over
// custdata (unique index BYKEY on KEY) and, beside it, the SQLite database of the same rows.
struct Session {
    std::string dir;
    ENV* env;
    CON* con;
    int32_t hdbc;
    // The one statement handle shared by the setup and the BB benchmarks. Whoever uses it next
    // must first close the cursor left open on it.
    int32_t h = 0;
    sqlite3* db = nullptr;
    // Next free table number, taken by table() and catalog(). The seven dictionary tables get 100
    // to 106 and CUST gets 107.
    int next_tabid = 100;
    // The order counts: the dictionary must be connected before SQL can run, the BB tables and
    // files are filled before BB_Link and BB_Configure, and CUST is catalogued after them.
    Session() {
        char tmpl[] = "/tmp/bbsql_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        if (chdir(dir.c_str()) != 0) std::abort();   // the data source's files are found from here
        env = ENV_New();
        con = CON_New(env);
        hdbc = MAP_HAlloc(con);
        // 256 pages of 8192 bytes give a cache of 2 MiB.
        con->CachePgSz = 8192;
        con->CacheNumPgs = 256;
        CON_SetTempDir(con, dir.c_str());
        CON_SetStartupDir(con, dir.c_str());
        CON_SetWorkingDir(con, dir.c_str());
        CON_SetNewDictDir(con, dir.c_str());
        CON_SetDSN(con, "benchdsn");
        // Numbered messages come from the catalogue in the working directory.
        {
            std::ifstream in(std::string(ORVEX_SOURCE_DIR) + "/common/vuzedor.msg", std::ios::binary);
            std::ofstream(dir + "/vuzedor.msg", std::ios::binary) << in.rdbuf();
        }
        // Written before the connect and the driver's configuration. The lock type NONE matches
        // DS_LOCK_NONE in files(), so loading and benchmarks both run without locking.
        std::FILE* ini = std::fopen((dir + "/orvexsd.ini").c_str(), "w");
        std::fputs("[Configuration Settings]\nBBLOCKTYPE=NONE\nLogLevel=0\n", ini);
        std::fclose(ini);
        TFSB_Init(con);
        TFS_Init(con);
        KER_Link(con);
        // Creation is switched on for this one connect and off again straight after it.
        CON_SetKPRCreate(con, 1);
        // Asks for the qualifier-aware dictionary format; the kprindices insert in catalog() names
        // a qualifier column.
        con->CreateMXJKPR = 1;
        if (KPR_Connect(con) != 0) std::fprintf(stderr, "no dictionary\n");
        CON_SetKPRCreate(con, 0);
        // The session is put together from the engine's own calls and not through SQLConnect, so
        // the connected state is set by hand before a statement is allocated.
        CON_SetConnected(con, 1);
        CAT_Initialise(con, 1);
        SQLAllocStmt(hdbc, &h);
        volatile auto keep_desc = &SQLGetData;
        (void)keep_desc;
        dictionary();
        files();
        BB_Link(con);
        if (BB_Configure(con, 0, nullptr) != 0) std::fprintf(stderr, "BB configure failed\n");
        catalog();
        sqlite();
    }
    // Tears down from the inside out: the statement goes before the driver, the driver before the
    // dictionary it was configured from, and the connection before its environment.
    ~Session() {
        SQLFreeStmt(h, SQL_FREE_DROP);
        BB_Disconnect(con, 0, nullptr);
        CAT_Free(con);
        KPR_Disconnect(con);
        TFS_CloseAll(con);
        con->Connected = 0;
        MAP_HFree(hdbc);
        CON_Destroy(con);
        ENV_Destroy(env);
        sqlite3_close(db);
    }
    // Closes the cursor of the previous statement first, as the handle is reused. A failure is
    // printed and the setup goes on; positive return codes, such as success with information, pass
    // as success.
    void exec(const std::string& sql) {
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        if (SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED) < 0) std::fprintf(stderr, "failed: %s\n", sql.c_str());
    }
    // Creates the table's store, then describes it with plain inserts into kprtables and
    // kprcolumns. Type 1 columns get length 18 and others 10: LEN, the fourth column of BB_FIELD,
    // becomes ('LEN', 103, 4, 4, 10, 0, 0).
    void table(const char* name, const std::vector<std::pair<const char*, int>>& cols) {
        const int tabid = next_tabid++;
        KPR_CreateTable(con, name);
        exec("insert into kprtables values (NULL, 'BOB', '" + std::string(name) + "', " + std::to_string(tabid) +
             ", 'T', " + std::to_string(cols.size()) + ", 0, 10)");
        for (size_t i = 0; i < cols.size(); ++i)
            exec("insert into kprcolumns values ('" + std::string(cols[i].first) + "', " + std::to_string(tabid) + ", " +
                 std::to_string(i + 1) + ", " + std::to_string(cols[i].second) + ", " +
                 (cols[i].second == 1 ? "18" : "10") + ", 0, 0)");
    }
    void dictionary() {
        table("DICTIONARY_REVISIO", {{"REV_NUMBER", 4}});
        table("BB_LOGFILE", {{"LFNAME", 1}, {"DBFILE", 1}, {"FTYPE", 1}, {"START_SECTOR", 4}, {"RECLEN", 4}, {"LAST_RECORD", 4}});
        table("BB_TABLE", {{"TABNAME", 1}, {"LFNAME", 1}, {"NFIELD", 4}, {"NINDICES", 4}, {"TABTYPE", 1}, {"COND", 1}});
        table("BB_FIELD", {{"TABNAME", 1}, {"FLDNAME", 1}, {"TYPE", 1}, {"LEN", 4}, {"OFFSET", 4}, {"NDEC", 4}});
        // ix keeps bare pointers into these strings, so names must be complete before the first
        // c_str() is taken and must outlive the table() call. Growing the vector later could move
        // the strings.
        std::vector<std::string> names;
        for (int i = 1; i <= 64; ++i) names.push_back("FLD" + std::to_string(i));
        std::vector<std::pair<const char*, int>> ix = {{"TABNAME", 1}, {"INDNAME", 1}, {"INDTYPE", 1}};
        for (const std::string& n : names) ix.push_back({n.c_str(), 1});
        table("BB_INDEX", ix);
        table("BB_GROUP", {{"TABNAME", 1}, {"FLDNAME", 1}, {"NFIELD", 4}, {"NUM_OCCUR", 4}, {"OCCUR_NAME", 1}});
        table("BB_SELECTOR", {{"TABNAME", 1}, {"SEL_FLD", 1}, {"SEL_VALUE", 1}});
        exec("insert into DICTIONARY_REVISIO values (2)");
        // The last record number leaves room for the loaded rows, the rows of the insert benchmark
        // and ten more: 1,100,010 by default. files() creates the data file with the same figure,
        // and the two must agree.
        exec("insert into BB_LOGFILE values ('CUST', 'custdata', 'L', 0, 16, " + std::to_string(kRecords + kInserts + 10) + ")");
        exec("insert into BB_LOGFILE values ('BYKEY', 'custix', 'L', 0, 512, 0)");
        exec("insert into BB_TABLE values ('CUST', 'CUST', 2, 1, '', '')");
        exec("insert into BB_FIELD values ('CUST', 'KEY', 'A', 8, 1, 0)");
        exec("insert into BB_FIELD values ('CUST', 'AMT', 'I', 4, 9, 0)");
        std::string flds;
        // Fills the 64 FLD columns of BB_INDEX: the first names KEY, the only part of the index,
        // and the other 63 are empty strings.
        for (int i = 0; i < 64; ++i) flds += i == 0 ? ", 'KEY'" : ", ''";
        exec("insert into BB_INDEX values ('CUST', 'BYKEY', 'U'" + flds + ")");
    }
    // The data file and its index as the runtime leaves them.
    void files() {
        const std::string data = dir + "/custdata", ix = dir + "/custix";
        // ZMRI_Init hands back an open descriptor. It is closed at once because BBF_Open opens the
        // file again by its path.
        int fd = ZMRI_Init(data.c_str(), O_RDWR | O_CREAT, 0600, 0, 'D', kReclen, kRecords + kInserts + 10, 0, 0, nullptr, 0);
        close(fd);
        fd = ZMRI_Init(ix.c_str(), O_RDWR | O_CREAT, 0600, 0, 'I', 8, kRecords + kInserts + 10, 0, 0, nullptr, 0);   // sized for every key
        close(fd);
        BB_CONN conn;
        conn.locktype = DS_LOCK_NONE;
        BBF b;
        b.conn = &conn;
        b.kind = BB_KIND_L;
        b.reclen = b.extlen = kReclen;
        b.record.assign(kReclen, 0);
        b.data_file = data;
        b.flags = BBF_DELREC;
        std::snprintf(b.logical, sizeof b.logical, "CUST");
        BBF_Open(&b);
        // The index is loaded through its own descriptor, apart from the BBF, which handles just
        // the data file here.
        const int ixfd = open(ix.c_str(), O_RDWR | O_CLOEXEC);
        BBI_FILE* bi = BBI_Open(ixfd, 0, 0, "BYKEY", 0, 0, 0, 0, DS_LOCK_NONE, 0, 0);
        const DS_LOCK_RQST rq = {"BYKEY", 0, 512};
        // Taken once around the whole load and not for each key; BBF_UnLock releases it after the
        // last insert.
        BBF_LockIndex(&b, &rq, 1);
        bool failed = false;
        for (int i = 1; i <= kRecords; ++i) {
            // The record number obtained here ties the steps together: the record is written at n,
            // unlocked by n, and n is stored with its key in the index.
            const long n = BBF_Getrec(&b);
            uint8_t rec[kReclen] = {};
            const std::string k = key_of(i);
            std::memcpy(rec, k.data(), 8);
            // The amount goes big-endian into bytes 8 to 11, which is offset 9 in the 1-based
            // BB_FIELD row.
            put_u32be(rec + 8, uint32_t(amt_of(i)));
            BBF_Write(&b, rec, kReclen, n);
            BBF_UnLockData(&b, n);
            uint8_t key[16] = {};
            std::memcpy(key, k.data(), 8);
            // A successful insert returns the record number it was given. After a failure the load
            // continues, and only the first one is printed so that a broken index does not flood
            // the output.
            if (BBI_Insert(bi, key, n) != n && !failed) {
                failed = true;
                std::fprintf(stderr, "index insert %d failed: %d\n", i, BBI_LastError());
            }
        }
        BBF_UnLock(&b);
        BBI_Close(bi);
        close(ixfd);
        BBF_Close(&b);
    }
    // Enters CUST in the engine's own dictionary: two columns and one unique index whose part1 of
    // 1 is the column number of KEY. Unlike the tables made by table(), CUST also gets a
    // kprsources row that ties it to a source.
    void catalog() {
        const int tabid = next_tabid++;
        exec("insert into kprtables values (NULL, 'BOB', 'CUST', " + std::to_string(tabid) + ", 'T', 2, 1, " +
             std::to_string(kRecords) + ")");
        exec("insert into kprcolumns values ('KEY', " + std::to_string(tabid) + ", 1, 1, 8, 0, 0)");
        exec("insert into kprcolumns values ('AMT', " + std::to_string(tabid) + ", 2, 4, 10, 0, 0)");
        exec("insert into kprindices (qualifier, idxname, owner, tabid, idxtype, ndistinct, npart, part1) values "
             "(NULL, 'CUST_BYKEY', 'BOB', " + std::to_string(tabid) + ", 'U', 0, 1, 1)");
        exec("insert into kprsources (tabname, source) values ('CUST', 'DIZUD')");
    }
    void sqlite() {
        sqlite3_open((dir + "/bench.sqlite").c_str(), &db);
        // The load runs in one transaction to keep the setup short. The synchronous setting
        // belongs to the connection, so it still holds when BM_SqliteInsert runs.
        sqlite3_exec(db, "pragma synchronous=off; create table t (key text, amt integer); begin", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "insert into t values (?, ?)", -1, &st, nullptr);
        for (int i = 1; i <= kRecords; ++i) {
            const std::string k = key_of(i);
            // SQLITE_TRANSIENT makes SQLite take its own copy, needed because k is destroyed at
            // the end of each pass.
            sqlite3_bind_text(st, 1, k.c_str(), 8, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 2, amt_of(i));
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        // Built after the rows are in, which is quicker than keeping it up during the load. It is
        // unique, as BYKEY is.
        sqlite3_exec(db, "commit; create unique index tk on t (key)", nullptr, nullptr, nullptr);
    }
    // Returns the SQLSTATE and message of the latest error on the shared handle. Call it before
    // another call on h, which may replace the error.
    std::string error() {
        char st[6] = "", msg[300] = "";
        int32_t native = 0;
        int16_t len = 0;
        SQLError(0, 0, h, st, &native, msg, sizeof msg, &len);
        return std::string(st) + " " + msg;
    }
};
// Built at the first call, which main makes before the benchmarks start, so loading both databases
// is not timed.
Session& session() {
    static Session s;
    return s;
}

// The fixed seed gives both look-up benchmarks the same keys in the same order. Both ends of the
// range are included and the loaded keys run from 1 to kRecords, so each probe names a loaded row;
// repeats are possible.
std::vector<int> probes() {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pick(1, kRecords);
    std::vector<int> v(kLookups);
    for (int& p : v) p = pick(rng);
    return v;
}

void BM_BbCount(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) {
        // The previous iteration leaves its cursor open after the single fetch, so it is closed
        // before the statement is executed again.
        SQLFreeStmt(s.h, SQL_FREE_CLOSE);
        if (SQLExecDirect(s.h, "select count(*) from CUST where AMT = 7", SQL_NUL_TERMINATED) != SQL_OK ||
            SQLFetch(s.h) != SQL_OK) {
            state.SkipWithError(("count failed: " + s.error()).c_str());
            break;
        }
        int32_t n = 0, len = 0;
        SQLGetData(s.h, 1, 4, &n, 4, &len);
        state.counters["rows"] = n;
    }
}
BENCHMARK(BM_BbCount)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SqliteCount(benchmark::State& state) {
    Session& s = session();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(s.db, "select count(*) from t where amt = 7", -1, &st, nullptr);
    for (auto _ : state) {
        sqlite3_step(st);
        // The count must be read before the reset, which ends the row.
        state.counters["rows"] = sqlite3_column_int(st, 0);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
}
BENCHMARK(BM_SqliteCount)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BbLookup(benchmark::State& state) {
    Session& s = session();
    const std::vector<int> keys = probes();
    char param[16] = {};
    int32_t plen = SQL_NUL_TERMINATED;
    SQLFreeStmt(s.h, SQL_FREE_CLOSE);
    if (SQLPrepare(s.h, "select AMT from CUST where KEY = ?", SQL_NUL_TERMINATED) != SQL_OK) {
        state.SkipWithError(("prepare failed: " + s.error()).c_str());
        return;
    }
    // Binds the address and not the value, so the loop just rewrites param before each execute.
    // The buffers are locals: later users of the handle must bind their own before executing, as
    // BM_BbInsert does.
    SQLSetParam(s.h, 1, 1, 1, 8, 0, param, &plen);
    for (auto _ : state) {
        long found = 0;
        for (int k : keys) {
            std::snprintf(param, sizeof param, "%s", key_of(k).c_str());
            SQLExecute(s.h);
            if (SQLFetch(s.h) == SQL_OK) ++found;
            // Closes the cursor so that the next SQLExecute is allowed; the prepared statement and
            // its binding are kept.
            SQLFreeStmt(s.h, SQL_FREE_CLOSE);
        }
        state.counters["found"] = double(found);
    }
}
// One iteration is the whole batch of 100,000 look-ups, so the reported time is for the batch and
// not for one look-up.
BENCHMARK(BM_BbLookup)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteLookup(benchmark::State& state) {
    Session& s = session();
    const std::vector<int> keys = probes();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(s.db, "select amt from t where key = ?", -1, &st, nullptr);
    for (auto _ : state) {
        long found = 0;
        for (int k : keys) {
            const std::string t = key_of(k);
            sqlite3_bind_text(st, 1, t.c_str(), 8, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) ++found;
            sqlite3_reset(st);
        }
        state.counters["found"] = double(found);
    }
    sqlite3_finalize(st);
}
BENCHMARK(BM_SqliteLookup)->Iterations(1)->Unit(benchmark::kMillisecond);

// New keys start with N and the loaded ones with K, so the inserts cannot collide with loaded rows
// in the unique index. It is registered after the count and look-up benchmarks, which by default
// run first and see the table as loaded.
void BM_BbInsert(benchmark::State& state) {
    Session& s = session();
    char key[16] = {};
    int32_t amt = 0, klen = SQL_NUL_TERMINATED;
    SQLFreeStmt(s.h, SQL_FREE_CLOSE);
    if (SQLPrepare(s.h, "insert into CUST (KEY, AMT) values (?, ?)", SQL_NUL_TERMINATED) != SQL_OK) {
        state.SkipWithError(("prepare failed: " + s.error()).c_str());
        return;
    }
    SQLSetParam(s.h, 1, 1, 1, 8, 0, key, &klen);
    SQLSetParam(s.h, 2, 4, 4, 10, 0, &amt, nullptr);
    for (auto _ : state) {
        long done = 0;
        for (int i = 0; i < kInserts; ++i) {
            std::snprintf(key, sizeof key, "N%07d", i);
            amt = i;
            // Prints the error just when the very first insert fails; later failures show up as an
            // "inserted" counter below 100,000.
            if (SQLExecute(s.h) == SQL_OK) ++done;
            else if (done == 0 && i == 0) std::fprintf(stderr, "insert failed: %s\n", s.error().c_str());
        }
        state.counters["inserted"] = double(done);
    }
}
// Must stay at one iteration: a second pass would insert the same keys again into a unique index,
// and the files are sized for a single batch.
BENCHMARK(BM_BbInsert)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteInsert(benchmark::State& state) {
    Session& s = session();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(s.db, "insert into t values (?, ?)", -1, &st, nullptr);
    for (auto _ : state) {
        long done = 0;
        for (int i = 0; i < kInserts; ++i) {
            char k[16];
            std::snprintf(k, sizeof k, "N%07d", i);
            sqlite3_bind_text(st, 1, k, 8, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 2, i);
            // A rejected row returns a code other than SQLITE_DONE and is left out of the count.
            if (sqlite3_step(st) == SQLITE_DONE) ++done;   // autocommit: one transaction each
            sqlite3_reset(st);
        }
        state.counters["inserted"] = double(done);
    }
    sqlite3_finalize(st);
}
// Limited to one iteration for the same reason as the BB side: the keys repeat from pass to pass
// and the index tk is unique.
BENCHMARK(BM_SqliteInsert)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    session();
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // To add a comparison, register both benchmarks and add a row here; the names must match the
    // function names, under which the reporter keeps its times.
    const struct { const char* ours; const char* theirs; const char* what; double target; } pairs[] = {
        {"BM_BbCount", "BM_SqliteCount", "COUNT(*) over 10^6 records, WHERE on a non-key field", 1.5},
        {"BM_BbLookup", "BM_SqliteLookup", "100,000 random key look-ups, one prepared statement", 1.5},
        {"BM_BbInsert", "BM_SqliteInsert", "100,000 INSERTs, one prepared statement", 2.0},
    };
    for (const auto& p : pairs) {
        // Passes over a pair when a filter or an error left either side without a kept time, since
        // real_ns would give -1 and the ratio would mean nothing.
        if (!reporter.has(p.ours) || !reporter.has(p.theirs)) continue;
        const double ours = reporter.real_ns(p.ours) / 1e6, theirs = reporter.real_ns(p.theirs) / 1e6;
        std::printf("%s: BB %.0f ms, SQLite %.0f ms, ratio %.2f (target at most %.1f): %s\n", p.what, ours, theirs,
                    ours / theirs, p.target, ours / theirs <= p.target ? "met" : "NOT met");
    }
    return 0;
}
