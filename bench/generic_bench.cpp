// generic_bench.cpp - a full SQL scan of a GENERIC table: 1,000,000 fixed-layout records of 20
// fields in mixed formats (text, digit strings, binary integers, packed decimal, dates by
// format) in a plain file read by the record-file lower driver of the tests, selected by SQL
// in-process with every column bound; in the same run SQLite reads the same rows from a table
// of an in-memory database (prepare, then step reading every column). Prints the ratio beside
// its target (at most 1.5), the driver's own share (the records read through the table-I/O
// dispatch without a query) and the time with 2 of the 20 columns selected.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/gen.h"
#include "engine/bbfiles/gendict.h"
#include "engine/compiler/cat.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"
#include "tests/support/fieldenc.h"
#include "tests/support/recfile.h"

// The link unit of this program: the record-file lower driver.
void LinkDataSources(CON* con) { RecfileLink(con); }

namespace {

namespace fe = fieldenc;
// The length of the record file and of SQLite's table. The SQL scan through the engine also checks
// its row count against it.
constexpr long kRecords = 1000000;
// Must equal the number of fields layout() makes, four groups of five, because loops up to kFields
// index that vector.
constexpr int kFields = 20;

// Five formats, four times over: text (a date by format in odd groups), an unsigned digit
// string, a 4-byte binary integer, packed decimal, a signed digit string with 2 decimals.
struct Field {
    // A field is described twice: type and format say how its bytes lie in the record, sql is the
    // column type the dictionary gets.
    std::string name, type, format, sql;
    // Offset and length are in bytes within the record; ndec is the number of decimals implied by
    // the stored digits.
    int offset, length, ndec;
    // Also decides which member of Bound receives the value in scan_orvex.
    int16_t ctype;       // how the column is bound
    // Chooses the generated value, SQLite's column type and the call that binds or reads it.
    int kind;            // 0 text, 1 integer, 2 number, 3 date
};

// Lays the fields end to end, with at as the running offset. A group takes 8 + 6 + 4 + 4 + 7 = 29
// bytes, so the record is 116 bytes long and the second group starts at offset 29 with D1,
// followed by U1 at 37.
std::vector<Field> layout(int* reclen) {
    std::vector<Field> f;
    int at = 0;
    for (int g = 0; g < 4; ++g) {
        const std::string n = std::to_string(g);
        if (g % 2 == 0) f.push_back({"T" + n, "CHAR", "", "CHAR(8)", at, 8, 0, SQL_C_CHAR_CODE, 0});
        else f.push_back({"D" + n, "CHAR", "CCYYMMDD", "DATE", at, 8, 0, SQL_C_CHAR_CODE, 3});
        at += 8;
        f.push_back({"U" + n, "uint_char", "", "INTEGER", at, 6, 0, SQL_C_LONG_CODE, 1});
        at += 6;
        f.push_back({"B" + n, "SI", "", "INTEGER", at, 4, 0, SQL_C_LONG_CODE, 1});
        at += 4;
        // Four bytes of packed decimal hold seven digits and a sign, which matches NUMERIC(7,2).
        f.push_back({"P" + n, "bcd", "", "NUMERIC(7,2)", at, 4, 2, SQL_C_DOUBLE_CODE, 2});
        at += 4;
        // The sign shares a byte with the last digit, so seven bytes are enough for seven signed
        // digits.
        f.push_back({"Z" + n, "int_charTE", "", "NUMERIC(7,2)", at, 7, 2, SQL_C_DOUBLE_CODE, 2});
        at += 7;
    }
    *reclen = at;
    return f;
}

// The values of record r, field i: as text for SQLite's rows and as the record's bytes.
struct Value {
    std::string text;
    int64_t number;      // integer, or the scaled value of a number
};
// Depends only on the record number and the field, so no random state is involved and both stores
// can be filled from the same call. The ranges are chosen to fit the field widths in layout().
Value value(long r, int i, const Field& f) {
    switch (f.kind) {
    // The letter and at most seven digits fill no more than the eight bytes of the text field.
    case 0: return {"N" + std::to_string((r * 7 + i) % 10000000), 0};
    // At most 899,999, which fits the six-digit string as well as the binary integer.
    case 1: return {"", (r * 13 + i) % 900000};
    // Hundredths, from -5,000,000 to 4,999,998, so seven digits are enough. Record 0, field 3
    // gives 3 - 5000000 = -4999997, which stands for -49999.97.
    case 2: return {"", (r * 31 + i) % 9999999 - 5000000};
    default: {
        // The day stops at 28, so it is valid in each month. Record 0 is 1990-01-01.
        const int y = 1990 + int(r % 30), m = 1 + int(r % 12), d = 1 + int(r % 28);
        char t[16];
        std::snprintf(t, sizeof t, "%04d-%02d-%02d", y, m, d);
        // The number packs the date as year, month and day digits, such as 19900101, for encode to
        // take apart again.
        return {t, int64_t(y) * 10000 + m * 100 + d};
    }
    }
}
// Turns a value into the field's bytes, chosen by the record format. The pieces are appended in
// field order without gaps, so each one must be exactly f.length bytes or the later fields would
// miss their offsets.
std::string encode(const Value& v, const Field& f) {
    if (f.type == "CHAR" && f.format.empty()) return fe::text(v.text, f.length);
    // Splits the packed date: 19900101 / 10000 is 1990, 19900101 / 100 % 100 is 1 and 19900101 %
    // 100 is 1.
    if (f.type == "CHAR") return fe::date(int(v.number / 10000), int(v.number / 100 % 100), int(v.number % 100), f.format);
    if (f.type == "uint_char") return fe::digits(v.number, f.length);
    if (f.type == "SI") return fe::binary_high_first(v.number, f.length);
    if (f.type == "bcd") return fe::packed(v.number, f.length);
    return fe::overpunch_trailing(v.number, f.length);
}

// Holds both sides of the comparison: the engine with its dictionary and record file, and the
// filled SQLite database. It is built once and used by each benchmark; main removes its directory
// at the end.
struct World {
    std::string dir;
    ENV* env = nullptr;
    CON* con = nullptr;
    // The connection handle and the one statement handle. The set-up statements and the SQL scans
    // take turns on h, so each closes what the one before left open.
    int32_t handle = -1, h = -1;
    // Ties a table's rows in kprtables, kprcolumns and kprindices together. The first table gets
    // 100 and G20, the sixth, gets 105.
    int next_tabid = 100;
    sqlite3* lite = nullptr;
    std::vector<Field> fields;
    int reclen = 0;

    // Runs one set-up statement. A failure prints the SQL with the engine's message and ends the
    // program, since the later steps build on the rows written here.
    void ok(const std::string& sql) {
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        const int16_t rc = SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED);
        if (rc != SQL_OK && rc != SQL_OK_WITH_INFO) {
            char state[6] = "", msg[400] = "";
            int32_t native = 0;
            int16_t len = 0;
            SQLError(0, 0, h, state, &native, msg, sizeof msg, &len);
            std::fprintf(stderr, "%s: %s %s\n", sql.c_str(), state, msg);
            std::exit(1);
        }
    }
    // A table of the dictionary as the catalog reads it: its partition and its rows in
    // kprtables, kprcolumns and kprindices (one unique index on the leading columns).
    void table(const std::string& name, const std::vector<std::pair<std::string, std::string>>& cols, int key_parts) {
        const int tabid = next_tabid++;
        KPR_CreateTable(con, name.c_str());
        ok("insert into kprtables values (NULL, 'BOB', '" + name + "', " + std::to_string(tabid) + ", 'T', " +
           std::to_string(cols.size()) + ", " + std::to_string(key_parts > 0 ? 1 : 0) + ", 10)");
        for (size_t i = 0; i < cols.size(); ++i) {
            const std::string& type = cols[i].second;
            // These defaults describe INTEGER; a type name not tested below keeps them. DATE
            // changes only the code and so keeps length 10.
            int code = 4, length = 10, scale = 0;
            const size_t paren = type.find('(');
            // For NUMERIC(7,2) the base is NUMERIC, the length is read as 7 because atoi stops at
            // the comma, and the scale is 2. Without a parenthesis substr takes the whole name.
            const std::string base = type.substr(0, paren);
            if (paren != std::string::npos) length = std::atoi(type.c_str() + paren + 1);
            if (const size_t comma = type.find(','); comma != std::string::npos) scale = std::atoi(type.c_str() + comma + 1);
            if (base == "CHAR") code = 1;
            else if (base == "SMALLINT") code = 5, length = 5;
            else if (base == "NUMERIC") code = 2;
            else if (base == "DATE") code = 9;
            ok("insert into kprcolumns values ('" + cols[i].first + "', " + std::to_string(tabid) + ", " + std::to_string(i + 1) +
               ", " + std::to_string(code) + ", " + std::to_string(length) + ", " + std::to_string(scale) + ", 0)");
        }
        // A table without a key is finished here: its kprtables row already says it has no index.
        if (key_parts == 0) return;
        std::vector<uint8_t> parts;
        std::string names, values;
        for (int k = 0; k < key_parts; ++k) {
            // KPR_CreateIndex takes key columns counted from 0, while the part columns of
            // kprindices count from 1. For two parts the vector is {0, 1} and the row gets part1 =
            // 1 and part2 = 2.
            parts.push_back(uint8_t(k));
            names += ", part" + std::to_string(k + 1);
            values += ", " + std::to_string(k + 1);
        }
        KPR_CreateIndex(con, name.c_str(), int32_t(parts.size()), parts.data());
        ok("insert into kprindices (qualifier, idxname, owner, tabid, idxtype, ndistinct, npart" + names +
           ") values (NULL, '" + name + "_A', 'BOB', " + std::to_string(tabid) + ", 'U', 0, " + std::to_string(key_parts) +
           values + ")");
    }

    World() {
        char tmpl[] = "/tmp/generic_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        // dir is an absolute path, so the paths built from it below still hold after the change of
        // directory.
        if (chdir(dir.c_str()) != 0) std::exit(1);
        fields = layout(&reclen);
        GEN_Install();
        CONV_InstallColumnOps();
        env = ENV_New();
        con = CON_New(env);
        handle = MAP_HAlloc(con);
        con->CachePgSz = 8192;
        con->CacheNumPgs = 256;
        CON_SetTempDir(con, dir.c_str());
        TFSB_Init(con);
        TFS_Init(con);
        KER_Link(con);
        LinkExternalDataSources(con);
        CON_SetStartupDir(con, dir.c_str());
        CON_SetNewDictDir(con, dir.c_str());
        CON_SetDSN(con, "genbench");
        // Creation is switched on just for the connect that makes the new dictionary in the fresh
        // directory, and switched off again right after it.
        CON_SetKPRCreate(con, 1);
        con->CreateMXJKPR = 1;
        if (KPR_Connect(con) != 0) std::exit(1);
        CON_SetKPRCreate(con, 0);
        CON_SetConnected(con, 1);
        CAT_Initialise(con, 1);
        // ok() runs its SQL on h, and table() goes through ok(), so neither can be used before
        // this line.
        SQLAllocStmt(handle, &h);

        // The tables from which the GENERIC source reads its own descriptions: tables, files,
        // fields and indexes. They are created here like ordinary tables and filled with rows for
        // G20 further down.
        table("GEN$$_TABLE", {{"tabname", "CHAR(32)"}, {"filename", "CHAR(32)"}, {"nfield", "SMALLINT"}, {"nindex", "SMALLINT"},
                              {"type_expr", "CHAR(128)"}}, 1);
        table("GEN$$_FILE", {{"filename", "CHAR(32)"}, {"pathname", "CHAR(64)"}, {"pathid", "SMALLINT"}, {"reclen", "INTEGER"},
                             {"datasource", "CHAR(16)"}}, 1);
        table("GEN$$_FIELD", {{"tabname", "CHAR(32)"}, {"fldname", "CHAR(32)"}, {"seqno", "SMALLINT"}, {"type", "CHAR(16)"},
                              {"offset", "SMALLINT"}, {"length", "SMALLINT"}, {"ndec", "SMALLINT"}, {"expr", "CHAR(128)"},
                              {"dateformat", "CHAR(30)"}}, 2);
        std::vector<std::pair<std::string, std::string>> index = {{"tabname", "CHAR(32)"}, {"indno", "SMALLINT"}, {"type", "CHAR(8)"}};
        // Three fixed columns and 64 field names make 67 columns. No row is added, as G20 is
        // declared with no index.
        for (int i = 1; i <= 64; ++i) index.push_back({"fld" + std::to_string(i), "CHAR(32)"});
        table("GEN$$_INDEX", index, 2);
        table("PXF_PATHNAMES", {{"pathname", "CHAR(254)"}, {"pathid", "SMALLINT"}}, 0);

        // The catalog's rows of the new tables are read back before their own rows go in: without
        // this read the first of them is an unknown table to the statement below.
        ok("select tabname, tabid from kprtables");
        // Fetches to the end and drops the values; the reading itself is the purpose.
        for (char name[64]; SQLFetch(h) == SQL_OK;) {
            int32_t len = 0;
            SQLGetData(h, 1, SQL_C_CHAR_CODE, name, sizeof name, &len);
        }
        // The table row names the file G20F, and the file row below uses that name to give the
        // path, the record length and the RECFILE driver. The names are quoted because of the
        // dollar signs.
        ok("insert into 'GEN$$_TABLE' values ('G20', 'G20F', " + std::to_string(kFields) + ", 0, NULL)");
        ok("insert into 'GEN$$_FILE' values ('G20F', '" + dir + "/g20.dat', 0, " + std::to_string(reclen) + ", 'RECFILE')");
        std::vector<std::pair<std::string, std::string>> cols;
        for (size_t i = 0; i < fields.size(); ++i) {
            const Field& f = fields[i];
            ok("insert into 'GEN$$_FIELD' values ('G20', '" + f.name + "', " + std::to_string(i + 1) + ", '" + f.type + "', " +
               std::to_string(f.offset) + ", " + std::to_string(f.length) + ", " + std::to_string(f.ndec) + ", NULL, " +
               (f.format.empty() ? "NULL" : "'" + f.format + "'") + ")");
            // Collects the SQL side of the same fields, in the same order, for G20's own entry in
            // the dictionary.
            cols.push_back({f.name, f.sql});
        }
        table("G20", cols, 0);
        // Makes G20 a table of the GENERIC source instead of one stored by the engine itself.
        ok("insert into kprsources values ('G20', 'GENERIC', NULL)");
        GEN_Configure(con, 0, nullptr);

        sqlite3_open(":memory:", &lite);
        std::string create = "CREATE TABLE g20 (";
        for (size_t i = 0; i < fields.size(); ++i)
            create += (i ? ", " : "") + fields[i].name + (fields[i].kind == 1 ? " INTEGER" : fields[i].kind == 2 ? " REAL" : " TEXT");
        sqlite3_exec(lite, (create + ")").c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
        std::string marks = "INSERT INTO g20 VALUES (";
        // One marker per field, separated by commas, so the statement takes twenty values.
        for (int i = 0; i < kFields; ++i) marks += i ? ", ?" : "?";
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(lite, (marks + ")").c_str(), -1, &ins, nullptr);

        FILE* out = std::fopen((dir + "/g20.dat").c_str(), "wb");
        std::string rec;
        // Writes both stores in one pass. Each value is computed once and goes into the record and
        // into SQLite's row, so the two scans read equal data.
        for (long r = 0; r < kRecords; ++r) {
            rec.clear();
            for (int i = 0; i < kFields; ++i) {
                const Field& f = fields[size_t(i)];
                const Value v = value(r, i, f);
                rec += encode(v, f);
                // SQLITE_TRANSIENT makes SQLite copy the text at once. That is needed because v is
                // gone at the end of this pass, before the row is stepped.
                if (f.kind == 0 || f.kind == 3) sqlite3_bind_text(ins, i + 1, v.text.c_str(), -1, SQLITE_TRANSIENT);
                else if (f.kind == 1) sqlite3_bind_int(ins, i + 1, int(v.number));
                else sqlite3_bind_double(ins, i + 1, double(v.number) / 100.0);
            }
            // Records follow each other with no separator, so record r starts at byte r * 116 and
            // the file is 116,000,000 bytes long.
            std::fwrite(rec.data(), 1, rec.size(), out);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        // Closing flushes the last buffered records, so the file is complete before a scan opens
        // it.
        std::fclose(out);
        sqlite3_finalize(ins);
        sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
    }
};

World& world() {
    static World w;
    return w;
}

// Columns of a select list by position in the layout.
const std::vector<int> kAll = [] {
    std::vector<int> v;
    for (int i = 0; i < kFields; ++i) v.push_back(i);
    return v;
}();
// Positions 6 and 13 are U1 and P2, a digit string and a packed decimal, so both selected columns
// still need converting.
const std::vector<int> kTwo = {6, 13};

// Used by both scans, so they select the same columns in the same order; kTwo gives "U1, P2".
std::string select_list(const std::vector<int>& cols) {
    std::string s;
    for (int c : cols) s += (s.empty() ? "" : ", ") + world().fields[size_t(c)].name;
    return s;
}

void scan_orvex(benchmark::State& state, const std::vector<int>& cols) {
    World& w = world();
    const std::string sql = "select " + select_list(cols) + " from G20";
    // One landing place per selected column, with a member for each bound type and one for the
    // returned length. The 32 bytes of text are ample for eight characters or a ten-character
    // date.
    struct Bound {
        char text[32];
        int32_t number;
        double real;
        int32_t length;
    };
    std::vector<Bound> bound(cols.size());
    long rows = 0;
    for (auto _ : state) {
        // Ends the cursor of the previous iteration or of the set-up, since the handle is shared.
        SQLFreeStmt(w.h, SQL_FREE_CLOSE);
        if (SQLExecDirect(w.h, sql.c_str(), SQL_NUL_TERMINATED) != SQL_OK) state.SkipWithError("select failed");
        for (size_t i = 0; i < cols.size(); ++i) {
            const Field& f = w.fields[size_t(cols[i])];
            void* at = f.ctype == SQL_C_LONG_CODE ? static_cast<void*>(&bound[i].number)
                       : f.ctype == SQL_C_DOUBLE_CODE ? static_cast<void*>(&bound[i].real)
                                                      : static_cast<void*>(bound[i].text);
            // Column numbers count from 1. The size given is that of the text buffer for each
            // type; for the fixed-size number types ODBC does not use it.
            SQLBindCol(w.h, uint16_t(i + 1), f.ctype, at, sizeof bound[i].text, &bound[i].length);
        }
        // Starts again in each iteration, so the check after the loop sees the rows of the last
        // scan only.
        rows = 0;
        while (SQLFetch(w.h) == SQL_OK) ++rows;
        benchmark::DoNotOptimize(bound.data());
    }
    // A scan that stops early would look fast, so a wrong row count turns the result into an
    // error.
    if (rows != kRecords) state.SkipWithError(("rows " + std::to_string(rows)).c_str());
    state.counters["rows"] = double(rows);
}

void scan_sqlite(benchmark::State& state, const std::vector<int>& cols) {
    World& w = world();
    const std::string sql = "SELECT " + select_list(cols) + " FROM g20";
    long rows = 0;
    for (auto _ : state) {
        // Prepared anew in each iteration, because the engine's side also compiles its SQL inside
        // the timed loop.
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(w.lite, sql.c_str(), -1, &st, nullptr);
        rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (size_t i = 0; i < cols.size(); ++i) {
                // Stepping alone does not fetch the values, so each column is read in the type
                // bound on the other side: integer, double or text. DoNotOptimize keeps the reads
                // from being dropped.
                const int kind = w.fields[size_t(cols[i])].kind;
                if (kind == 1) benchmark::DoNotOptimize(sqlite3_column_int(st, int(i)));
                else if (kind == 2) benchmark::DoNotOptimize(sqlite3_column_double(st, int(i)));
                else benchmark::DoNotOptimize(sqlite3_column_text(st, int(i)));
            }
            ++rows;
        }
        sqlite3_finalize(st);
    }
    state.counters["rows"] = double(rows);
}

// The driver's own share: the same records read through the table-I/O dispatch into a table
// built as the compiler builds it, every column converted, no query and no fetch.
void BM_DriverScan_Generic(benchmark::State& state) {
    World& w = world();
    // A statement of its own, apart from w.h, to own the hand-built table.
    STMT* stmt = STMT_New(w.con);
    TAB* tab = TAB_New(stmt, "G20", kFields, 0);
    for (int i = 0; i < kFields; ++i) {
        const Field& f = w.fields[size_t(i)];
        const int32_t type = f.kind == 0 ? SQL_CHAR_CODE : f.kind == 1 ? SQL_INTEGER_CODE : f.kind == 2 ? SQL_NUMERIC_CODE : SQL_DATE_CODE;
        // The lengths repeat what the dictionary holds for G20: 8 for CHAR(8), 7 for NUMERIC(7,2),
        // and the default 10 for integers and dates.
        TAB_AddCol(tab, i + 1, type, f.kind == 0 ? 8 : f.kind == 2 ? 7 : 10, f.ndec, f.name.c_str(), 1, 1);
    }
    TAB_SetType(tab, DS_Lookup(w.con, "GENERIC"));
    TAB_AllocBuffers(tab);
    if (TIO_Initialise(tab) != 0 || TIO_Open(tab) != 0) state.SkipWithError("open failed");
    long rows = 0;
    for (auto _ : state) {
        // The table is opened once, outside the timing; each iteration goes back to the first
        // record and reads to the end.
        TIO_Rewind(tab);
        rows = 0;
        while ((TAB_Zero(tab), TIO_Sequential(tab)) == TIO_OK) ++rows;
    }
    // The table is closed while the statement it was made on still exists; dropping the statement
    // comes after.
    TIO_Close(tab);
    STMT_Free(stmt, SQL_FREE_DROP);
    state.counters["rows"] = double(rows);
}

void BM_Scan_Generic(benchmark::State& s) { scan_orvex(s, kAll); }
void BM_Scan_SQLite(benchmark::State& s) { scan_sqlite(s, kAll); }
void BM_TwoColumns_Generic(benchmark::State& s) { scan_orvex(s, kTwo); }
void BM_TwoColumns_SQLite(benchmark::State& s) { scan_sqlite(s, kTwo); }
BENCHMARK(BM_DriverScan_Generic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan_Generic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan_SQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TwoColumns_Generic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TwoColumns_SQLite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Builds the tables and writes the million records here, so the set-up does not fall into the
    // first benchmark that asks for them.
    world();
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.real_ns("BM_Scan_Generic");
    const double theirs = reporter.real_ns("BM_Scan_SQLite");
    // Prints only when both sides have a time, so a run limited to other benchmarks leaves the
    // line out. Times are in nanoseconds, and dividing by 1e6 gives milliseconds.
    if (ours > 0 && theirs > 0)
        std::printf("%-62s %.1f ms vs %.1f ms: ratio %.2f (target at most 1.5)\n",
                    "SQL scan of 10^6 GENERIC records, 20 columns bound, vs SQLite", ours / 1e6, theirs / 1e6, ours / theirs);
    const double driver = reporter.real_ns("BM_DriverScan_Generic");
    if (driver > 0 && theirs > 0)
        std::printf("%-62s %.1f ms: %.2f of SQLite's scan\n", "of it, the GENERIC driver reading and converting the records",
                    driver / 1e6, driver / theirs);
    const double two = reporter.real_ns("BM_TwoColumns_Generic");
    const double two_lite = reporter.real_ns("BM_TwoColumns_SQLite");
    if (two > 0 && two_lite > 0)
        std::printf("%-62s %.1f ms vs %.1f ms: ratio %.2f\n", "the same scan with 2 of the 20 columns selected", two / 1e6,
                    two_lite / 1e6, two / two_lite);
    // The record file and the dictionary go with the run.
    std::error_code ignored;
    // The form with an error code does not throw, so a failed clean-up leaves the run's result as
    // it is.
    std::filesystem::remove_all(world().dir, ignored);
    return 0;
}
