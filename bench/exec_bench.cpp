// exec_bench.cpp - the statement executor against SQLite running the same SQL on the same rows
// through its C library in the same run: a scan of 10^6 rows keeping 1%, a join of two 100,000
// row tables on an indexed key, ORDER BY of 10^6 rows; and SELECT DISTINCT and GROUP BY with
// COUNT and SUM over 10^4 to 10^6 rows against a std::unordered_map aggregation of the same
// values, and COUNT(DISTINCT) per group against a map of sets, with how each time grows per
// tenfold n.
// The executor's base tables are $$TEMP work tables (rows in the page cache and its scratch
// file), SQLite's an in-memory database. Prints each ratio beside its target.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"
#include "engine/datasource/tio.h"
#include "engine/exec/exec.h"
#include "engine/exec/opcodes.h"

namespace {

using Code = std::vector<uint8_t>;
// Takes the left side by value, so a chain such as Col(0, 1) + Store(0) grows one vector from left
// to right. The bytes end up in the order they are written, which is the order in which the
// executor meets the instructions.
Code operator+(Code a, const Code& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The slot is the table's position in the query and n its column counted from 1, so Col(1, 2) is
// the second column of the second table. Both are cut to one byte, which limits them to 255.
Code Col(int slot, int n) { return {OP_COLUMN, uint8_t(slot), uint8_t(n)}; }
// The reverse of Col: puts a value into a table's column instead of the result. The join uses it
// to set the key it looks for.
Code StoreCol(int slot, int n) { return {OP_STORE_COLUMN, uint8_t(slot), uint8_t(n)}; }
// Result positions count from 0, unlike the columns in Col, so the first column of a table goes to
// the result with Col(0, 1) + Store(0).
Code Store(int pos) { return {OP_STORE_RESULT, uint8_t(pos)}; }
// The operand is the four bytes of v in the machine's own byte order, right behind the opcode. On
// a little-endian machine Lit(100) is OP_LONG, 100, 0, 0, 0.
Code Lit(int32_t v) {
    Code c{OP_LONG};
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    c.insert(c.end(), b, b + 4);
    return c;
}
// Goes around a complete program, not its parts: joining two programs that were already ended
// would leave an OP_END in the middle.
Code End(Code c) {
    c.push_back(OP_END);
    return c;
}

// The seed is fixed, so a run with the same benchmarks in the same order gets the same data. The
// data sets share this one state, and what a set holds depends on how many numbers were drawn
// before it was built.
uint32_t g_seed = 12345;
int32_t next_random() {
    g_seed = g_seed * 1103515245u + 12345u;
    // The multiplication wraps modulo 2^32. Dropping the lowest bit and masking to 30 bits gives 0
    // to 2^30 - 1, so the result stays positive as an int32_t and can be used with % directly.
    // From the starting seed the state becomes 3554416254 and the first number is 703466303.
    return int32_t((g_seed >> 1) & 0x3FFFFFFF);
}

// One engine environment and connection for the executor's benchmarks, with a scratch directory of
// its own. The work tables are made on this connection.
struct Session {
    std::string dir;
    ENV* env;
    CON* con;
    Session() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/exec_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        env = ENV_New();
        con = CON_New(env);
        con->CachePgSz = 8192;
        con->CacheNumPgs = 256;
        CON_SetTempDir(con, dir.c_str());
        TFSB_Init(con);
        TFS_Init(con);
        KER_Link(con);
    }
    // Takes things down in the reverse order of their making: the table files, the connection,
    // then the environment it was made from. rmdir removes only an empty directory, so it has to
    // come after the engine has let go of its scratch files.
    ~Session() {
        TFS_CloseAll(con);
        con->Connected = 0;
        CON_Destroy(con);
        ENV_Destroy(env);
        rmdir(dir.c_str());
    }
};
Session& session() {
    // Built at the first call, which comes from a benchmark, and destroyed at program exit.
    static Session s;
    return s;
}

// A work table of INTEGER columns 1..n; indexes as column lists.
TAB* work(STMT* stmt, int ncols, std::vector<std::vector<int>> inds = {}, bool unique = false,
          const char* driver = "$$TEMP") {
    // The column and index counts are fixed here, then filled in by the loops below. The driver
    // name picks the data source, so the same function makes both the $$TEMP tables and the $$HASH
    // table of the DISTINCT aggregate.
    TAB* tab = TAB_New(stmt, "W", ncols, int(inds.size()));
    for (int i = 0; i < ncols; ++i) TAB_AddCol(tab, i + 1, 4, 10, 0, ("C" + std::to_string(i + 1)).c_str(), 1, 1);
    TAB_SetType(tab, DS_Lookup(session().con, driver));
    for (size_t i = 0; i < inds.size(); ++i) {
        TAB_AddIndex(tab, int(i), unique ? 1 : 0, int(inds[i].size()), 0);
        // Index and part positions count from 0, but the part itself is a column number from 1:
        // {{2}} means one index whose only part is the second column.
        for (size_t j = 0; j < inds[i].size(); ++j) TAB_SetIndPart(tab, int(i), int(j), inds[i][j], 0);
    }
    // Comes after the columns and indexes are described and before any row is built, because put
    // writes straight into the column's buffer.
    TAB_AllocBuffers(tab);
    TIO_Initialise(tab);
    return tab;
}
// Fills one column of the current row buffer; pos counts from 0. It copies exactly four bytes,
// which fits the INTEGER columns that work creates, and clears the null mark so that the value
// counts as present.
void put(TAB* tab, int pos, int32_t v) {
    COL* c = TAB_Column(tab, pos);
    std::memcpy(c->field, &v, 4);
    c->null = 0;
}

// The data: T(X, Y) with n rows, X a key in 0..n-1 shuffled, Y random.
struct Data {
    std::vector<int32_t> x, y;
    explicit Data(int n) {
        for (int i = 0; i < n; ++i) {
            x.push_back(i);
            y.push_back(next_random());
        }
        // A Fisher-Yates shuffle: position i swaps with one of 0 to i, itself included. The keys
        // stay a permutation of 0..n-1, and the benchmarks rely on that: with a million rows x %
        // 100 = 0 keeps exactly 10,000, and x % 1000 makes 1,000 groups of n / 1000 rows.
        for (int i = n - 1; i > 0; --i) std::swap(x[size_t(i)], x[size_t(next_random() % (i + 1))]);
    }
};

// Loads the rows one at a time through the table's single row buffer, which is cleared before each
// row. The table is left open for the query that will read it.
TAB* base_table(STMT* stmt, const Data& d, bool indexed) {
    TAB* t = indexed ? work(stmt, 2, {{1}}) : work(stmt, 2);
    TIO_Open(t);
    for (size_t i = 0; i < d.x.size(); ++i) {
        TAB_Zero(t);
        put(t, 0, d.x[i]);
        put(t, 1, d.y[i]);
        TIO_Insert(t);
    }
    // The index is put in order once, after the last insert. The join reads its inner table
    // through this index.
    if (indexed) TIO_Sort(t);
    return t;
}

// Runs the SELECT on stmt to its end; the rows fetched.
int64_t run_select(STMT* stmt) {
    Execute(stmt);
    // Relies on make_select having stored a SEL as the statement's detail.
    auto* sel = static_cast<SEL*>(STMT_Detail(stmt));
    int64_t rows = 0;
    for (;;) {
        // The direction is set before each Fetch, on the one query that make_select puts in the
        // SEL. Any nonzero return from Fetch ends the loop.
        QRY_SetOrientation(sel->queries[0], FETCH_NEXT, 0);
        if (Fetch(stmt) != 0) break;
        ++rows;
    }
    // Closing ends this execution but keeps the statement and its plan, so the next timed
    // iteration can execute it again.
    CloseStmt(stmt);
    return rows;
}

// Wraps one query as a complete SELECT on the statement. The query must already have its result
// table, since the number of columns is read from it. The SEL and its array of one query pointer
// come from STMT_Alloc on the same statement.
SEL* make_select(STMT* stmt, QRY* q, bool materialised, std::vector<std::vector<int>> inds = {}, bool unique = false) {
    auto* sel = static_cast<SEL*>(STMT_Alloc(stmt, sizeof(SEL)));
    sel->stmt = stmt;
    sel->nunion = 1;
    sel->queries = static_cast<QRY**>(STMT_Alloc(stmt, sizeof(QRY*)));
    sel->queries[0] = q;
    sel->ncols = TAB_NumCol(q->result);
    sel->result = work(stmt, sel->ncols, inds, unique);
    sel->materialised = materialised ? 1 : 0;
    STMT_SetDetail(stmt, STMT_SELECT, sel);
    return sel;
}

// A table's place in the vector becomes its slot in the byte code. The default plan visits the
// tables in that order, step i reading table i; the join replaces its second step afterwards.
QRY* query(STMT* stmt, std::vector<TAB*> tables, TAB* result) {
    QRY* q = QRY_New(stmt, int(tables.size()), 0, 0);
    for (size_t i = 0; i < tables.size(); ++i) {
        QRY_SetTable(q, int(i), tables[i]);
        TAB_SetQuery(tables[i], q);
        QRY_SetPlan(q, int(i), int32_t(i), 0, 0);
    }
    QRY_SetResultTable(q, result);
    TAB_SetQuery(result, q);
    return q;
}
void set_projection(QRY* q, const Code& c) { QRY_SetResultProjection(q, c.data(), int32_t(c.size())); }

// ---- SQLite ----------------------------------------------------------------------------------
sqlite3* sqlite_with(const std::vector<std::pair<std::string, const Data*>>& tables) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    for (auto& [name, d] : tables) {
        sqlite3_exec(db, ("CREATE TABLE " + name + " (x INTEGER, y INTEGER)").c_str(), nullptr, nullptr, nullptr);
        // One transaction around the inserts, so that SQLite does not commit after each row.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, ("INSERT INTO " + name + " VALUES (?, ?)").c_str(), -1, &ins, nullptr);
        for (size_t i = 0; i < d->x.size(); ++i) {
            sqlite3_bind_int(ins, 1, d->x[i]);
            sqlite3_bind_int(ins, 2, d->y[i]);
            sqlite3_step(ins);
            // A stepped statement has to be reset before it can take new values and run again.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // The caller owns the database and closes it.
    return db;
}
// Preparing and finalizing happen inside the call, so SQLite's timing includes compiling the SQL.
// The executor's benchmarks build their plan before the timed loop.
int64_t sqlite_rows(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++rows;
    sqlite3_finalize(st);
    return rows;
}

constexpr int kScanRows = 1000000;
constexpr int kJoinRows = 100000;

const Data& scan_data() {
    // Shared by the scan and ORDER BY benchmarks on both sides, so each pair works on the same
    // rows.
    static Data d(kScanRows);
    return d;
}

// SELECT x FROM t WHERE x % 100 = 0
void BM_ScanKeep1Percent_Orvex(benchmark::State& state) {
    STMT* stmt = STMT_New(session().con);
    TAB* t = base_table(stmt, scan_data(), false);
    QRY* q = query(stmt, {t}, work(stmt, 1));
    set_projection(q, End(Col(0, 1) + Store(0)));
    // Operands come before their operator: x, 100, modulo, 0, equal. For x = 300 the remainder is
    // 0 and the row is kept; for x = 301 it is 1 and the row is dropped.
    Code f = End(Col(0, 1) + Lit(100) + Code{OP_MOD} + Lit(0) + Code{OP_EQ});
    // The filter belongs to step 0, the scan of T, so only rows that pass it reach the projection.
    QRY_SetPlanFilter(q, 0, f.data(), int32_t(f.size()));
    make_select(stmt, q, false);
    for (auto _ : state) benchmark::DoNotOptimize(run_select(stmt));
    TIO_Close(t);
    STMT_Destroy(stmt);
}
void BM_ScanKeep1Percent_SQLite(benchmark::State& state) {
    sqlite3* db = sqlite_with({{"t", &scan_data()}});
    for (auto _ : state) benchmark::DoNotOptimize(sqlite_rows(db, "SELECT x FROM t WHERE x % 100 = 0"));
    sqlite3_close(db);
}

// SELECT a.x, b.y FROM a, b WHERE a.x = b.x (b indexed on x)
void BM_IndexedJoin_Orvex(benchmark::State& state) {
    static Data da(kJoinRows), db(kJoinRows);
    STMT* stmt = STMT_New(session().con);
    TAB* a = base_table(stmt, da, false);
    TAB* b = base_table(stmt, db, true);
    QRY* q = query(stmt, {a, b}, work(stmt, 2));
    set_projection(q, End(Col(0, 1) + Store(0) + Col(1, 2) + Store(1)));
    // query() has already given step 1 an action. The count goes back to zero so that the indexed
    // access set next stands alone.
    q->steps[1].naction = 0;
    QRY_SetPlan(q, 1, 1, 1, 0);
    QRY_SetPlanIndex(q, 1, 0, 0, 1, 0);
    // Lower bound: copies the current a.x into b's key column, so the index is entered at that
    // key.
    Code low = End(Col(0, 1) + StoreCol(1, 1));
    // Upper bound: the walk goes on while b.x <= a.x. With a.x = 42 it starts at key 42 and takes
    // that row, then stops at 43 because 43 <= 42 is false. The keys are unique, so each row of a
    // meets one row of b.
    Code high = End(Col(1, 1) + Col(0, 1) + Code{OP_LE});
    QRY_SetPlanIndexGeneric(q, 1, 0, low.data(), int32_t(low.size()), 0, 0, 0);
    QRY_SetPlanIndexGeneric(q, 1, 0, high.data(), int32_t(high.size()), 1, 1, 0);
    make_select(stmt, q, false);
    for (auto _ : state) benchmark::DoNotOptimize(run_select(stmt));
    STMT_Destroy(stmt);
}
void BM_IndexedJoin_SQLite(benchmark::State& state) {
    static Data da(kJoinRows), dbv(kJoinRows);
    sqlite3* db = sqlite_with({{"a", &da}, {"b", &dbv}});
    // Built after the load and before the timed loop, as the executor's index is.
    sqlite3_exec(db, "CREATE INDEX bx ON b (x)", nullptr, nullptr, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(sqlite_rows(db, "SELECT a.x, b.y FROM a, b WHERE a.x = b.x"));
    sqlite3_close(db);
}

// SELECT x, y FROM t ORDER BY y
void BM_OrderBy_Orvex(benchmark::State& state) {
    STMT* stmt = STMT_New(session().con);
    TAB* t = base_table(stmt, scan_data(), false);
    // The index on the result table's second column does the ordering: rows are projected into the
    // result and read back in y order. It is not unique, so rows with equal y are kept.
    QRY* q = query(stmt, {t}, work(stmt, 2, {{2}}));
    set_projection(q, End(Col(0, 1) + Store(0) + Col(0, 2) + Store(1)));
    make_select(stmt, q, false);
    for (auto _ : state) benchmark::DoNotOptimize(run_select(stmt));
    STMT_Destroy(stmt);
}
void BM_OrderBy_SQLite(benchmark::State& state) {
    sqlite3* db = sqlite_with({{"t", &scan_data()}});
    for (auto _ : state) benchmark::DoNotOptimize(sqlite_rows(db, "SELECT x, y FROM t ORDER BY y"));
    sqlite3_close(db);
}

const Data& sized_data(int n) {
    // Map nodes do not move when others are added, so a reference handed out for one size stays
    // good after another size is built.
    static std::map<int, Data> all;
    auto it = all.find(n);
    if (it == all.end()) it = all.emplace(n, Data(n)).first;
    return it->second;
}

// SELECT DISTINCT x % 1000 FROM t
void BM_Distinct_Orvex(benchmark::State& state) {
    STMT* stmt = STMT_New(session().con);
    TAB* t = base_table(stmt, sized_data(int(state.range(0))), false);
    // The unique index on the result column is what makes the rows distinct: a value already there
    // is not taken again. With n = 10,000 each of the 1,000 remainders is offered ten times and
    // stays once.
    QRY* q = query(stmt, {t}, work(stmt, 1, {{1}}, true));
    set_projection(q, End(Col(0, 1) + Lit(1000) + Code{OP_MOD} + Store(0)));
    make_select(stmt, q, false);
    for (auto _ : state) benchmark::DoNotOptimize(run_select(stmt));
    STMT_Destroy(stmt);
}
void BM_Distinct_Map(benchmark::State& state) {
    const Data& d = sized_data(int(state.range(0)));
    for (auto _ : state) {
        std::unordered_set<int32_t> seen;
        for (int32_t v : d.x) seen.insert(v % 1000);
        benchmark::DoNotOptimize(seen.size());
    }
}

// SELECT x % 1000, COUNT(*), SUM(y % 1000) FROM t GROUP BY x % 1000: the rows projected into a
// work table sorted on the group, read by the grouped query.
void BM_GroupBy_Orvex(benchmark::State& state) {
    STMT* stmt = STMT_New(session().con);
    TAB* t = base_table(stmt, sized_data(int(state.range(0))), false);
    // This table links the two queries: the inner one writes its result here and the grouped one
    // scans it as table 0. Its index brings the rows of a group together, without which a group
    // would be started more than once.
    TAB* sorted = work(stmt, 2, {{1}});
    QRY* inner = query(stmt, {t}, sorted);
    set_projection(inner, End(Col(0, 1) + Lit(1000) + Code{OP_MOD} + Store(0) + Col(0, 2) + Lit(1000) +
                              Code{OP_MOD} + Store(1)));
    // Put together by hand instead of through query(), which would make g the query of the sorted
    // table; that table belongs to inner. The third argument makes room for the one subquery set
    // below.
    QRY* g = QRY_New(stmt, 1, 1, 0);
    QRY_SetTable(g, 0, sorted);
    QRY_SetPlan(g, 0, 0, 0, 0);
    TAB* res = work(stmt, 3);
    QRY_SetResultTable(g, res);
    TAB_SetQuery(res, g);
    QRY_SetSubq(g, 0, inner);
    // Runs when a group starts: stores the group value and sets the count and sum to zero. The row
    // that starts the group then goes through the step like the others.
    Code init = End(Col(0, 1) + Store(0) + Lit(0) + Store(1) + Lit(0) + Store(2));
    // Compares the incoming row's group with the one held in the result; a difference closes the
    // group. Rows (5, 10), (5, 20), (7, 1) build 5, 2, 30 and then start again with 7.
    Code test = End(Col(0, 1) + Code{OP_RESULT_COLUMN, 0} + Code{OP_EQ});
    Code step = End(Code{OP_AGG_COUNT, 1} + Col(0, 2) + Code{OP_AGG_SUM, 2});
    QRY_SetAggrInit(g, init.data(), int32_t(init.size()));
    QRY_SetAggrTest(g, test.data(), int32_t(test.size()));
    set_projection(g, step);
    make_select(stmt, g, false);
    for (auto _ : state) benchmark::DoNotOptimize(run_select(stmt));
    STMT_Destroy(stmt);
}
void BM_GroupBy_Map(benchmark::State& state) {
    const Data& d = sized_data(int(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<int32_t, std::pair<int64_t, int64_t>> groups;
        for (size_t i = 0; i < d.x.size(); ++i) {
            // A new key starts with count and sum at zero, because operator[] value-initializes
            // the pair.
            auto& g = groups[d.x[i] % 1000];
            g.first += 1;
            g.second += d.y[i] % 1000;
        }
        benchmark::DoNotOptimize(groups.size());
    }
}

// SELECT x % 1000, COUNT(DISTINCT y % 100) FROM t GROUP BY x % 1000: the projection offers each
// (group, value) pair to the $$HASH table of the DISTINCT aggregate, a repeated pair reaches
// the grouped query as NULL and is not counted.
void BM_CountDistinct_Orvex(benchmark::State& state) {
    STMT* stmt = STMT_New(session().con);
    TAB* t = base_table(stmt, sized_data(int(state.range(0))), false);
    TAB* sorted = work(stmt, 2, {{1}});
    QRY* inner = query(stmt, {t}, sorted);
    set_projection(inner, End(Col(0, 1) + Lit(1000) + Code{OP_MOD} + Store(0) + Col(0, 2) + Lit(100) +
                              Code{OP_MOD} + Store(1)));
    auto* h = static_cast<QueryHashList*>(STMT_Alloc(stmt, sizeof(QueryHashList)));
    h->ntables = 1;
    h->nkeys = 1;
    h->keys = static_cast<int32_t*>(STMT_Alloc(stmt, sizeof(int32_t)));
    h->values = static_cast<int32_t*>(STMT_Alloc(stmt, sizeof(int32_t)));
    // Positions in the projected row, counted from 0: the group is the key and the reduced y is
    // the value whose repeats are looked for.
    h->keys[0] = 0;
    h->values[0] = 1;
    h->tables = static_cast<TAB**>(STMT_Alloc(stmt, sizeof(TAB*)));
    h->tables[0] = work(stmt, 2, {}, false, "$$HASH");
    // Attached to the inner query, so repeats are found while rows are projected, before they are
    // grouped.
    QRY_SetHashList(inner, h);
    QRY* g = QRY_New(stmt, 1, 1, 0);
    QRY_SetTable(g, 0, sorted);
    QRY_SetPlan(g, 0, 0, 0, 0);
    TAB* res = work(stmt, 2);
    QRY_SetResultTable(g, res);
    TAB_SetQuery(res, g);
    QRY_SetSubq(g, 0, inner);
    Code init = End(Col(0, 1) + Store(0) + Lit(0) + Store(1));
    Code test = End(Col(0, 1) + Code{OP_RESULT_COLUMN, 0} + Code{OP_EQ});
    Code step = End(Code{OP_AGG_COUNT_COLUMN, 1});
    QRY_SetAggrInit(g, init.data(), int32_t(init.size()));
    QRY_SetAggrTest(g, test.data(), int32_t(test.size()));
    set_projection(g, step);
    make_select(stmt, g, false);
    for (auto _ : state) benchmark::DoNotOptimize(run_select(stmt));
    STMT_Destroy(stmt);
}
void BM_CountDistinct_Map(benchmark::State& state) {
    const Data& d = sized_data(int(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<int32_t, std::unordered_set<int32_t>> groups;
        for (size_t i = 0; i < d.x.size(); ++i) groups[d.x[i] % 1000].insert(d.y[i] % 100);
        int64_t n = 0;
        for (auto& [k, v] : groups) n += int64_t(v.size());
        benchmark::DoNotOptimize(n);
    }
}

// The iteration count becomes part of the benchmark's reported name, as in /iterations:3. The
// names in main's tables must follow any change here.
BENCHMARK(BM_ScanKeep1Percent_Orvex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanKeep1Percent_SQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexedJoin_Orvex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexedJoin_SQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrderBy_Orvex)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OrderBy_SQLite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Distinct_Orvex)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_Distinct_Map)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_GroupBy_Orvex)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_GroupBy_Map)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_CountDistinct_Orvex)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_CountDistinct_Map)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(10000)->Arg(100000)->Arg(1000000);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> times;
    benchmark::Initialize(&argc, argv);
    // Passes results on to the normal console output after noting each real time under the
    // benchmark's full name. The time is per iteration in the benchmark's unit; they all use
    // milliseconds, so the ratios need no conversion.
    struct Keep : benchmark::ConsoleReporter {
        std::map<std::string, double>* out;
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& r : runs) (*out)[r.benchmark_name()] = r.GetAdjustedRealTime();
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    reporter.out = &times;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Pair {
        const char* what;
        const char* ours;
        const char* theirs;
        // The highest ratio aimed for. It is only printed: a miss does not change the exit code.
        double target;
    };
    const Pair pairs[] = {
        {"scan of 10^6 rows keeping 1% vs SQLite", "BM_ScanKeep1Percent_Orvex/iterations:3", "BM_ScanKeep1Percent_SQLite/iterations:3", 1.0},
        {"join of 2 x 100,000 rows on an indexed key vs SQLite", "BM_IndexedJoin_Orvex/iterations:3", "BM_IndexedJoin_SQLite/iterations:3", 1.5},
        {"ORDER BY of 10^6 rows vs SQLite", "BM_OrderBy_Orvex/iterations:2", "BM_OrderBy_SQLite/iterations:2", 2.0},
        {"SELECT DISTINCT over 10^6 rows vs unordered_set", "BM_Distinct_Orvex/1000000/iterations:2", "BM_Distinct_Map/1000000/iterations:2", 3.0},
        {"GROUP BY with COUNT and SUM over 10^6 rows vs unordered_map", "BM_GroupBy_Orvex/1000000/iterations:2", "BM_GroupBy_Map/1000000/iterations:2", 3.0},
        {"COUNT(DISTINCT) per group over 10^6 rows vs unordered_map", "BM_CountDistinct_Orvex/1000000/iterations:2", "BM_CountDistinct_Map/1000000/iterations:2", 3.0},
    };
    // A pair is printed only if both sides ran, so running with a name filter leaves out the
    // incomplete ones. count is asked first because operator[] would add the missing name.
    for (const Pair& p : pairs)
        if (times.count(p.ours) && times.count(p.theirs) && times[p.theirs] > 0)
            std::printf("%-55s ratio %.2f (target at most %.1f)\n", p.what, times[p.ours] / times[p.theirs], p.target);
    // Growth per tenfold n: n log n gives a little over 10, n squared 100.
    for (const char* name : {"BM_Distinct_Orvex", "BM_GroupBy_Orvex", "BM_CountDistinct_Orvex"}) {
        std::string base = name;
        // operator[] gives 0 for a size that did not run. As a guide, n log n predicts 10 * 5 / 4
        // = 12.5 for the first step and 10 * 6 / 5 = 12 for the second.
        double t4 = times[base + "/10000/iterations:2"], t5 = times[base + "/100000/iterations:2"],
               t6 = times[base + "/1000000/iterations:2"];
        if (t4 > 0 && t5 > 0) std::printf("%-55s growth 10^4->10^5 %.1f, 10^5->10^6 %.1f\n", name, t5 / t4, t6 / t5);
    }
    return 0;
}
