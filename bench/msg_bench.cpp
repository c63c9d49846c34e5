// Request/reply round trips of one small frame over loopback: through a client Msg and a
// server Msg against a bare socket ping-pong of the same size in the same run. Prints both,
// their ratio (target: at most 1.5) and the slowest single round trip of each, which would show
// Nagle or delayed-ACK stalls (tens of milliseconds).
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/bench_util.h"
#include "common/msg.h"
#include "common/qnnet.h"

namespace {

// Both benchmarks time one short sent to a forked echo process and read back, one through the Msg
// calls and the other straight through QNNetWrite and QNNetRead. EchoPeer owns the connection and
// the child, so each benchmark builds one before its timed loop and tears it down after. The loops
// keep their slowest trip in a counter, which main reads back from the reporter along with the
// times to print the ratio.
constexpr size_t kFrame = 8;   // header 4, segment length 2, one short

// A loopback connection whose server end is served by a forked echo process.
struct EchoPeer {
    int sock = -1;
    pid_t pid = -1;
    // Port 0 leaves the choice to the kernel, so getsockname has to supply the number before the
    // parent can connect. The socket is listening before the fork, so a connect that comes ahead
    // of the child's accept simply queues.
    explicit EchoPeer(bool through_msg) {
        const int lsock = QNNetServerInitLocal(0, 1);
        sockaddr_in a {};
        socklen_t len = sizeof a;
        getsockname(lsock, reinterpret_cast<sockaddr*>(&a), &len);
        const int port = ntohs(a.sin_port);
        pid = fork();
        if (pid == 0) {
            const int s = QNNetAcceptConnect(lsock);
            close(lsock);
            if (through_msg) ServeMsg(s);
            else ServeBare(s);
            // _exit skips the exit handlers and stdio buffers the child copied from the parent.
            _exit(0);
        }
        close(lsock);
        sock = QNNetConnectToServer("127.0.0.1", port);
    }
    // The close has to come before waitpid, because the child sits in a read until its peer goes
    // away and the wait would otherwise never end.
    ~EchoPeer() {
        if (sock >= 0) close(sock);   // the peer's next read fails and it leaves
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
    }
    static void ServeBare(int s) {
        char b[kFrame];
        while (QNNetRead(s, b, kFrame) == 0 && QNNetWrite(s, b, kFrame) == 0) {}
    }
    static void ServeMsg(int s) {
        MsgPtr m(MsgAlloc(4000, 4000, s, 0));
        while (MsgExchange(m.get(), [&] {
            MsgRcvBegin(m.get());
            const int16_t v = MsgGetShort(m.get());
            MsgSndBegin(m.get());
            MsgPutShort(m.get(), v);
            MsgSend(m.get());
        })) {}
    }
};

using Clock = std::chrono::steady_clock;

void RecordSlowest(benchmark::State& state, double slowest_us) { state.counters["slowest_us"] = slowest_us; }

void BM_BareSocketPingPong(benchmark::State& state) {
    EchoPeer peer(false);
    // The echo puts the same bytes back into b, so every pass sends an identical frame. The cast
    // is there because 0xbb does not fit a signed char and braces forbid narrowing.
    char b[kFrame] = {0x16, static_cast<char>(0xbb), 0, 8, 0, 4, 0, 1};
    double slowest = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (QNNetWrite(peer.sock, b, kFrame) != 0 || QNNetRead(peer.sock, b, kFrame) != 0) {
            state.SkipWithError("bare exchange failed");
            break;
        }
        slowest = std::max(slowest, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    RecordSlowest(state, slowest);
}
BENCHMARK(BM_BareSocketPingPong)->MinTime(2.0);

void BM_MsgRoundTrip(benchmark::State& state) {
    EchoPeer peer(true);
    // Declared after peer and so destroyed before it, ahead of the close and the wait for the
    // child.
    MsgPtr m(MsgAlloc(4000, 4000, peer.sock, 0));
    double slowest = 0;
    int16_t v = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = MsgExchange(m.get(), [&] {
            MsgSndBegin(m.get());
            MsgPutShort(m.get(), ++v);
            MsgSend(m.get());
            MsgRcvBegin(m.get());
            benchmark::DoNotOptimize(MsgGetShort(m.get()));
        });
        if (!ok) {
            state.SkipWithError(m->err_text);
            break;
        }
        slowest = std::max(slowest, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    RecordSlowest(state, slowest);
}
BENCHMARK(BM_MsgRoundTrip)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double bare = reporter.real_ns("BM_BareSocketPingPong");
    const double msg = reporter.real_ns("BM_MsgRoundTrip");
    // The bare time is the divisor, so nothing is printed unless it is positive. Times of 10000
    // and 14000 ns print as 10.00 us, 14.00 us and a ratio of 1.40.
    if (bare > 0 && msg >= 0) {
        const double ratio = msg / bare;
        const double msg_slowest = reporter.counter("BM_MsgRoundTrip", "slowest_us");
        std::printf("\nbare socket ping-pong: %.2f us per round trip (slowest %.0f us)\n", bare / 1000.0,
                    reporter.counter("BM_BareSocketPingPong", "slowest_us"));
        std::printf("Msg round trip:        %.2f us per round trip (slowest %.0f us)\n", msg / 1000.0, msg_slowest);
        std::printf("ratio Msg / bare:      %.2f (target at most 1.50)%s\n", ratio, ratio <= 1.5 ? "" : "  ** above target **");
        if (msg_slowest >= 10000.0)
            std::printf("** a Msg round trip took %.0f us: a Nagle or delayed-ACK stall? **\n", msg_slowest);
    }
    benchmark::Shutdown();
    return 0;
}
