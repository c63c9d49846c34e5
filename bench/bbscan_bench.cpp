// A physical scan of 1,000,000 business-language records (fields A, S, I, U, J, D, 3) through
// the file layer and the record layer (BBF_ScanLastUsed, BBF_ScanRead, BBF_IsDeleted,
// BB_Unpack), against reading the file with read() in 64 KiB blocks and calling the same field
// conversions directly. Prints the ratio (target: the scan at most 1.5 times the plain read).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/bbfiles/bbf.h"
#include "engine/bbfiles/bbrec.h"
#include "engine/exec/num.h"
#include "head/bytes.h"
#include "head/codes.h"

namespace {

constexpr long kRecords = 1000000;
// Two status bytes followed by the seven fields: 2 + 8 + 8 + 4 + 2 + 2 + 4 + 6 = 36. A change to a
// field length in kFields has to be carried into this sum and into the byte positions filled in
// Work().
constexpr int kReclen = 36;
// off counts from 1 at the start of the record, status bytes included, so the first field has off
// 3 and its data begins at p + 2.
struct FieldDef { int kind; short off, len, dec; int type, prec; };
const FieldDef kFields[] = {
    {BBK_A, 3, 8, 0, SQL_CHAR_CODE, 8},   {BBK_S, 11, 8, 0, SQL_CHAR_CODE, 8},
    {BBK_I, 19, 4, 0, SQL_INTEGER_CODE, 4}, {BBK_U, 23, 2, 0, SQL_INTEGER_CODE, 4},
    {BBK_J, 25, 2, 0, SQL_DATE_CODE, 10}, {BBK_D, 27, 4, 0, SQL_DATE_CODE, 10},
    {BBK_3, 31, 6, 2, SQL_NUMERIC_CODE, 12},
};
// Given to the file layer and to the direct conversion alike, so that both sides convert the date
// fields under the same flags.
constexpr long kJul = 0x26000;

// bbf keeps pointers to conn and tab, so a Work must stay where it was built; work() holds the
// single instance.
struct Work {
    std::string dir, path;
    ENV* env;
    CON* con;
    STMT* stmt;
    TAB* tab;
    BB_CONN conn;
    BBF bbf;
    Work() {
        char tmpl[] = "/tmp/bbscan_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/data";
        // One slot more than there are records: slot 0 is the header, and record r starts at byte
        // r * 36, so record 1 is at byte 36.
        std::vector<uint8_t> file(size_t(kRecords + 1) * kReclen, 0);
        put_u16be(file.data(), 0xFFFE);
        put_u32be(file.data() + 6, uint32_t(kRecords));
        for (long r = 1; r <= kRecords; ++r) {
            uint8_t* p = file.data() + r * kReclen;
            put_u16be(p, 1);
            // The size 9 leaves room for eight characters and the terminator. The terminator falls
            // on p + 10, which the next copy overwrites, so the name must be written before it.
            std::snprintf(reinterpret_cast<char*>(p + 2), 9, "N%07ld", r);
            std::memcpy(p + 10, "SMITH   ", 8);
            put_i32be(p + 18, int32_t(r * 7 - 1000));
            // Wraps past 65535: record 65536 stores 0 and record 65537 stores 1.
            put_u16be(p + 22, uint16_t(r));
            put_u16be(p + 24, uint16_t(r % 20000 + 1));
            // The remainder runs from 0 to 27, so the stored dates stay between 19700101 and
            // 19700128 and are real calendar days.
            put_u32be(p + 26, uint32_t(19700101 + r % 28));
            // The six-byte number is written in two parts, a zero upper half-word and then r * 13,
            // which reaches 13,000,000 at most and fits the lower four bytes.
            put_i16be(p + 30, 0);
            put_i32be(p + 32, int32_t(r * 13));
        }
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (write(fd, file.data(), file.size()) != ssize_t(file.size())) std::abort();
        close(fd);
        if (chdir(dir.c_str()) != 0) std::abort();
        env = ENV_New();
        con = CON_New(env);
        stmt = STMT_New(con);
        tab = TAB_New(stmt, "T1", 7, 0);
        for (int i = 0; i < 7; ++i) TAB_AddCol(tab, i + 1, kFields[i].type, kFields[i].prec, 0, "C", 1, 1);
        TAB_AllocBuffers(tab);
        bbf.table = tab;
        bbf.conn = &conn;
        bbf.kind = BB_KIND_L;
        bbf.reclen = bbf.extlen = kReclen;
        bbf.record.assign(kReclen, 0);
        bbf.julian_flags = kJul;
        bbf.data_file = path;
        for (const FieldDef& f : kFields) {
            BBF_FIELD d;
            d.kind = f.kind, d.offset = f.off, d.length = f.len, d.decimals = f.dec;
            bbf.fields.push_back(d);
        }
        if (BBF_Open(&bbf) != 0) std::abort();
    }
    ~Work() {
        BBF_Close(&bbf);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
};
// Built at the first call. main makes that call before the benchmarks run, which keeps writing the
// 36 MB file out of the timings.
Work& work() {
    static Work w;
    return w;
}

void BM_FileLayerScan(benchmark::State& state) {
    Work& w = work();
    long rows = 0;
    for (auto _ : state) {
        // Puts the field back to the same value before each pass, so a later iteration does not
        // start from what the previous scan left there.
        w.bbf.known_last = -1;
        // The limit is asked for again at each record, so the cost of BBF_ScanLastUsed is part of
        // what is measured.
        for (long r = 1; r <= BBF_ScanLastUsed(&w.bbf, r); ++r) {
            if (BBF_ScanRead(&w.bbf, w.bbf.record.data(), r) != kReclen) std::abort();
            if (BBF_IsDeleted(&w.bbf) != 0) continue;
            if (BB_Unpack(&w.bbf, 2) != 0) std::abort();
            ++rows;
        }
    }
    benchmark::DoNotOptimize(rows);
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_FileLayerScan)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PlainReadAndConvert(benchmark::State& state) {
    Work& w = work();
    long rows = 0;
    // Rounded down to whole records: 65536 / 36 is 1820, giving 65520 bytes. A full block
    // therefore ends on a record boundary and no record has to be joined from two reads.
    std::vector<uint8_t> block(64 * 1024 / kReclen * kReclen);
    for (auto _ : state) {
        int fd = open(w.path.c_str(), O_RDONLY);
        long recno = 0;
        for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;) {
            for (ssize_t at = 0; at + kReclen <= n; at += kReclen, ++recno) {
                const uint8_t* p = block.data() + at;
                // Slot 0 is the header. Its leading 0xFFFE would also read as -2 and fail the
                // status test, while the data records carry status 1.
                if (recno == 0 || get_i16be(p) <= 0) continue;
                for (int i = 0; i < 7; ++i) {
                    const FieldDef& f = kFields[i];
                    COL* col = TAB_Column(w.tab, i);
                    // Converts into the same column buffers for each record, overwriting the
                    // previous values; off - 1 turns the 1-based offset into a pointer step.
                    BB_to_SQL(p + f.off - 1, f.kind, f.len, f.dec, COL_Buffer(col), f.type, recno, kJul, " ,-.");
                }
                ++rows;
            }
        }
        close(fd);
    }
    benchmark::DoNotOptimize(rows);
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_PlainReadAndConvert)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    work();
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A filter on the command line can leave one side out, and real_ns would then return -1, so
    // the ratio is printed just when both were kept.
    if (reporter.has("BM_FileLayerScan") && reporter.has("BM_PlainReadAndConvert")) {
        const double ours = reporter.real_ns("BM_FileLayerScan") / 1e6,
                     theirs = reporter.real_ns("BM_PlainReadAndConvert") / 1e6;
        std::printf("scan of %ld records: file layer %.0f ms, read() in 64 KiB blocks %.0f ms, ratio %.2f "
                    "(target at most 1.50): %s\n",
                    kRecords, ours, theirs, ours / theirs, ours / theirs <= 1.5 ? "met" : "NOT met");
    }
    return 0;
}
