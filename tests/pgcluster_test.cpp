// The throwaway PostgreSQL cluster the comparison benchmark and the client tests start: it
// answers over TCP on its loopback port and over its unix socket, and leaves neither a server
// nor a directory behind, whether it is stopped or its owner dies without stopping it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "tests/support/child.h"
#include "tests/support/netpair.h"
#include "tests/support/pgcluster.h"

namespace {

// True when something accepts a connection on the loopback port.
bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

bool Gone(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) != 0;
}

TEST(PgCluster, AnswersAndIsGoneAfterStop) {
    std::string why;
    if (!PgCluster::Available(&why)) GTEST_SKIP() << why;
    PgCluster pg;
    ASSERT_TRUE(pg.Start(&why)) << why;
    const std::string dir = pg.dir();
    const int port = pg.port();
    std::string out;
    ASSERT_TRUE(pg.Psql("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (41); SELECT a + 1, current_user FROM t", &out))
        << out;
    EXPECT_EQ(out, "42|" + pg.user() + "\n");
    // Not as root: the server refuses to run so.
    EXPECT_NE(pg.user(), "root");
    // The unix socket is in the cluster's own directory.
    EXPECT_FALSE(Gone(dir + "/.s.PGSQL." + std::to_string(port)));
    // A bad statement is an error, not an empty answer.
    out.clear();
    EXPECT_FALSE(pg.Psql("SELEC 1", &out));
    EXPECT_NE(out.find("syntax error"), std::string::npos) << out;
    EXPECT_TRUE(Accepts(port));
    pg.Stop();
    EXPECT_TRUE(Gone(dir));
    EXPECT_FALSE(Accepts(port));
    EXPECT_FALSE(pg.running());
    pg.Stop();   // again: nothing left to do
}

TEST(PgCluster, OwnerDyingWithoutStopLeavesNothing) {
    std::string why;
    if (!PgCluster::Available(&why)) GTEST_SKIP() << why;
    // The child starts a cluster, says where, and ends without running any destructor.
    ChildResult r = RunInChild([] {
        static PgCluster pg;
        std::string err;
        if (!pg.Start(&err)) {
            std::printf("failed %s\n", err.c_str());
            _exit(1);
        }
        std::printf("%s %d\n", pg.dir().c_str(), pg.port());
        std::fflush(stdout);
        _exit(3);
    });
    ASSERT_TRUE(r.ExitedWith(3)) << r.Describe();
    const std::string dir = r.out.substr(0, r.out.find(' '));
    const int port = std::stoi(r.out.substr(r.out.find(' ') + 1));
    const time_t end = time(nullptr) + 20;
    while (!Gone(dir) && time(nullptr) < end) usleep(50 * 1000);
    EXPECT_TRUE(Gone(dir)) << dir;
    // Nothing listens on the port any more.
    EXPECT_FALSE(Accepts(port));
}

// A child forked while the cluster runs (a daemon under test) holds a copy of the guard's pipe:
// stopping must not wait for that child to end.
TEST(PgCluster, StopsWhileAForkedChildLivesOn) {
    std::string why;
    if (!PgCluster::Available(&why)) GTEST_SKIP() << why;
    PgCluster pg;
    ASSERT_TRUE(pg.Start(&why)) << why;
    const std::string dir = pg.dir();
    const pid_t child = ForkPeer([] { sleep(60); });
    const time_t start = time(nullptr);
    pg.Stop();
    EXPECT_LT(time(nullptr) - start, 20);
    EXPECT_TRUE(Gone(dir));
    kill(child, SIGKILL);
    WaitPeer(child);
}

}  // namespace
