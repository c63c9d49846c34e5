// Rows per second of one SELECT of a 4-column table (INTEGER, CHAR(12), DECIMAL(6,2), DOUBLE),
// 1,000,000 rows in a dictionary-store table: fetched in-process through the call interface
// into bound buffers, and over the wire from a session process on a loopback port, with
// BigFetch off (1000-byte blocks) and on (32767-byte blocks); the wire client reads every value
// of every block. Both sides run the engine's own fetch, so the difference is what the wire
// costs: the session's bound buffers, the blocks and the client's reading, as far as the
// session and the client do not overlap.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_util.h"
#include "common/msg.h"
#include "common/valcodec.h"
#include "engine/api/con.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "server/svrmain.h"

namespace {

// Builds a one-million-row table once per process, then times the same SELECT two ways: through
// the call interface in this process, and through a forked session process that answers Msg
// requests over a socket. Both benchmarks reach the table through source(), whose first call also
// moves the process into the scratch directory, so it has to come before any connection. The wire
// benchmark rewrites the ini file before it forks, once for each BigFetch setting. Each run counts
// its rows and reports an error on a wrong count, and main turns the three times into rates and
// ratios.
constexpr int kRows = 1000000;
constexpr const char* kSelect = "SELECT id, name, price, weight FROM fruit";

// A data source "demo" in a scratch directory (the working directory) holding the table.
struct Source {
    std::string dir;
    Source() {
        char tmpl[] = "/tmp/orvex-wirefetch-XXXXXX";
        dir = mkdtemp(tmpl);
        // The working directory is process-wide and inherited by fork, so the session processes
        // start in the scratch directory too. The ini file has to be written before the first
        // connect, since it is what defines "demo".
        if (chdir(dir.c_str()) != 0) std::abort();
        Ini(false);
        int32_t henv = 0, hdbc = 0, h = 0;
        SQLAllocEnv(&henv);
        SQLAllocConnect(henv, &hdbc);
        if (SQLConnect(hdbc, "demo", -3, "bench", -3, "$$ZADUZOZOR C", -3) != 0 || SQLDisconnect(hdbc) != 0) std::abort();
        if (SQLConnect(hdbc, "demo", -3, "bench", -3, "x", -3) != 0 || SQLAllocStmt(hdbc, &h) != 0) std::abort();
        if (SQLExecDirect(h, "CREATE TABLE fruit (id INTEGER, name CHAR(12), price DECIMAL(6,2), weight DOUBLE)", -3) != 0)
            std::abort();
        // Closing keeps the handle allocated, so the INSERT is prepared on the same h.
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        // A length of -3 marks null-terminated text, so name and price can change length from row
        // to row without these being updated.
        int32_t id = 0, name_len = -3, price_len = -3;
        char name[13] = "", price[10] = "";
        double weight = 0;
        SQLPrepare(h, "INSERT INTO fruit VALUES (?, ?, ?, ?)", -3);
        // Parameters are bound by address and read at each SQLExecute, so one binding serves every
        // row as long as these locals stay in scope. The price is passed as text and converted to
        // DECIMAL(6,2).
        SQLBindParameter(h, 1, 1, 4, 4, 10, 0, &id, 4, nullptr);
        SQLBindParameter(h, 2, 1, 1, 1, 12, 0, name, sizeof name, &name_len);
        SQLBindParameter(h, 3, 1, 1, 3, 6, 2, price, sizeof price, &price_len);
        SQLBindParameter(h, 4, 1, 8, 8, 15, 0, &weight, 8, nullptr);
        // One bulk transaction of the store, as the StartBulkTrans command opens it: each
        // autocommitted insert would sync its own commit.
        CON_StartBulkTrans(CON_Deref(hdbc));
        for (int i = 0; i < kRows; ++i) {
            id = i;
            // Row 123456 gets name "fruit456", price 3456 / 100 = 34, so "34.25", and weight 72 +
            // 0.5 = 72.5. The longest texts, "fruit999" and "99.25", fit their buffers and
            // columns.
            std::snprintf(name, sizeof name, "fruit%d", i % 1000);
            std::snprintf(price, sizeof price, "%d.25", i % 10000 / 100);
            weight = i % 97 + 0.5;
            if (SQLExecute(h) != 0) std::abort();
        }
        CON_CommitBulkTrans(CON_Deref(hdbc));
        SQLFreeStmt(h, SQL_FREE_DROP);
        SQLDisconnect(hdbc);
        SQLFreeConnect(hdbc);
        SQLFreeEnv(henv);
    }
    ~Source() {
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void Ini(bool big) const {
        // The whole file is replaced. The temporary stream is closed at the end of the statement,
        // so the text is on disk before the caller connects or forks.
        std::ofstream(dir + "/orvexsd.ini") << "[Configuration Settings]\nLogLevel=0\nBigFetch=" << (big ? "1" : "0")
                                            << "\n[Data Sources]\ndemo=Active\n[demo]\nTempDir=" << dir
                                            << "\nNewDictionaryDir=" << dir << "\nDictionary=" << dir
                                            << "/demo.kpr\nSecurity=None\n";
    }
};
Source& source() {
    static Source s;
    return s;
}

void BM_FetchInProcess(benchmark::State& state) {
    source();
    int32_t henv = 0, hdbc = 0, h = 0;
    SQLAllocEnv(&henv);
    SQLAllocConnect(henv, &hdbc);
    if (SQLConnect(hdbc, "demo", -3, "bench", -3, "x", -3) != 0 || SQLAllocStmt(hdbc, &h) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    int32_t id = 0, lens[4] = {};
    char name[13], price[10];
    double weight = 0;
    for (auto _ : state) {
        // Preparing and binding are inside the timed loop, as the wire run also times the sending
        // of the SELECT text.
        SQLPrepare(h, kSelect, -3);
        SQLBindCol(h, 1, 4, &id, 4, &lens[0]);
        SQLBindCol(h, 2, 1, name, sizeof name, &lens[1]);
        SQLBindCol(h, 3, 1, price, sizeof price, &lens[2]);
        SQLBindCol(h, 4, 8, &weight, 8, &lens[3]);
        SQLExecute(h);
        int n = 0;
        while (SQLFetch(h) == 0) ++n;
        if (n != kRows) state.SkipWithError("rows missing");
        // Option 0 closes the cursor but keeps h for the next round; option 1 after the loop drops
        // it.
        SQLFreeStmt(h, 0);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    SQLFreeStmt(h, 1);
    SQLDisconnect(hdbc);
    SQLFreeConnect(hdbc);
    SQLFreeEnv(henv);
}
BENCHMARK(BM_FetchInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A connected loopback pair: the server's end and the client's.
bool LoopbackPair(int* server, int* client) {
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // writes it back into a for the connect below. One thread can do both ends because the listen
    // backlog completes the connection before accept is called.
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return false;
    *client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    *server = accept(l, nullptr, nullptr);
    close(l);
    return *server >= 0;
}

// Reads every row of the result from the fetch blocks; the number of rows.
int FetchAllRows(Msg* c, int32_t h) {
    // col is what the next item in the stream is: 0 for a row's status code, 1 to 4 for a column
    // value. It lives outside the block loop, so a row cut off at the end of one block continues
    // in the next.
    int rows = 0, col = 0;
    char v[64];
    const int16_t types[4] = {4, 1, 1, 8};
    for (;;) {
        // Each round requests one more block for h, then skips the three leading fields of the
        // reply to reach the row data.
        MsgSndBegin(c);
        MsgPutShort(c, 13);
        MsgPutLong(c, h);
        MsgSend(c);
        MsgRcvBegin(c, 30);
        MsgGetShort(c);
        MsgGetLong(c);
        MsgGetShort(c);
        while (!MsgEOM(c)) {
            if (col == 0) {
                const int16_t code = MsgGetShort(c);
                // Any nonzero code ends the count, whether end of rows or an error; the caller
                // tells them apart by comparing with kRows.
                if (code != 0) return rows;
                ++rows;
                col = 1;
                continue;
            }
            int32_t len = 0;
            MsgGetCVar(c, types[col - 1], v, sizeof v, &len);
            col = col == 4 ? 0 : col + 1;
        }
    }
}

void BM_FetchOverTheWire(benchmark::State& state) {
    const bool big = state.range(0) != 0;
    Source& src = source();
    src.Ini(big);
    for (auto _ : state) {
        // Socket, fork, connect and statement allocation are kept out of the measured time.
        state.PauseTiming();
        int server = -1, client = -1;
        if (!LoopbackPair(&server, &client)) {
            state.SkipWithError("no loopback pair");
            break;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            // Each process keeps only its own end. A copy of the client end left open in the child
            // would stop it from seeing end of stream when the parent closes.
            close(client);
            SvrMain(server);
        }
        close(server);
        MsgPtr c(MsgAlloc(big ? 32767 : 4000, 4000, client, 0));
        // Stays -1 if the exchange fails before fetching, so it cannot pass for a full count.
        int rows = -1;
        const bool ok = MsgExchange(c.get(), [&] {
            // Two requests are begun before the single MsgSend, and one reply is read for both.
            MsgSndBegin(c.get());
            MsgPutShort(c.get(), 1001);
            MsgPutShort(c.get(), 4000);
            MsgPutShort(c.get(), 300);
            MsgPutLong(c.get(), 0);
            MsgSndBegin(c.get());
            MsgPutShort(c.get(), 7);
            for (const char* f : {"demo", "bench", "x", "", "", "", "", "bench"}) MsgPutStr(c.get(), f);
            MsgSend(c.get());
            MsgRcvBegin(c.get(), 30);
            MsgGetShort(c.get());
            const int32_t hdbc = MsgGetLong(c.get());
            MsgSndBegin(c.get());
            MsgPutShort(c.get(), 3);
            MsgPutLong(c.get(), hdbc);
            MsgSend(c.get());
            MsgRcvBegin(c.get(), 30);
            MsgGetShort(c.get());
            MsgGetLong(c.get());
            MsgGetShort(c.get());
            const int32_t h = MsgGetLong(c.get());
            // Timing covers the SELECT request up to its last row, and stops before the disconnect
            // request.
            state.ResumeTiming();
            MsgSndBegin(c.get());
            MsgPutShort(c.get(), 11);
            MsgPutLong(c.get(), h);
            MsgPutShort(c.get(), 0);
            MsgPutStr(c.get(), kSelect);
            MsgSend(c.get());
            // No field of this reply is read; FetchAllRows requests the first block itself.
            MsgRcvBegin(c.get(), 30);
            rows = FetchAllRows(c.get(), h);
            state.PauseTiming();
            MsgSndBegin(c.get());
            MsgPutShort(c.get(), 9);
            MsgPutLong(c.get(), hdbc);
            MsgSend(c.get());
        });
        // The close comes before the wait so that the session sees its connection end, and waitpid
        // then reaps it before the next iteration forks another.
        close(client);
        waitpid(pid, nullptr, 0);
        if (!ok || rows != kRows) state.SkipWithError("rows missing");
        // The timer must be running here because the next iteration starts by pausing it.
        state.ResumeTiming();
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
// Wall time is used because the session's work happens in another process, outside this one's CPU
// time. The arguments give the names ending in /0 and /1 that main looks up.
BENCHMARK(BM_FetchOverTheWire)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double local = reporter.real_ns("BM_FetchInProcess");
    const double off = reporter.real_ns("BM_FetchOverTheWire/0");
    const double on = reporter.real_ns("BM_FetchOverTheWire/1");
    if (local > 0 && off > 0 && on > 0) {
        // 5e8 ns for a run gives 1,000,000 / 0.5 = 2,000,000 rows/s. The printed factors divide
        // local time by wire time, so 400 ms against 800 ms shows as 0.50x and higher is better.
        const auto rate = [](double ns) { return static_cast<double>(kRows) / (ns / 1e9); };
        std::printf("\n%d rows, 4 columns: in-process %.0f rows/s; over the wire BigFetch off %.0f rows/s (%.2fx), "
                    "BigFetch on %.0f rows/s (%.2fx; target at least 0.70x)\n",
                    kRows, rate(local), rate(off), local / off, rate(on), local / on);
    }
    return 0;
}
