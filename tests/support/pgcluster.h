// pgcluster.h - a throwaway PostgreSQL 15 cluster for tests and benchmarks that compare with it.
// Start() makes a private directory under /tmp, runs initdb into it (trust authentication, C
// locale) and starts the server with its unix socket in that directory and TCP on a free loopback
// port. The server programs refuse to run as root, so a root process runs them as the system
// user "postgres" (the packages make it), else as "nobody"; any other user runs them as itself.
// Stop() (and the destructor) stops the server and removes the directory. A guard process,
// started before anything else, does the stopping and removing, so a test process that crashes
// or is killed leaves no server and no directory behind either.
//
//   std::string why;
//   if (!PgCluster::Available(&why)) GTEST_SKIP() << why;
//   PgCluster pg;
//   ASSERT_TRUE(pg.Start(&why)) << why;
//   std::string out;
//   ASSERT_TRUE(pg.Psql("SELECT 1", &out)) << out;
//
// Plain C++ without GoogleTest, so the benchmark programs use it too.
#pragma once
#include <sys/types.h>

#include <string>

class PgCluster {
public:
    PgCluster() = default;
    ~PgCluster() { Stop(); }
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // The directory of the server programs: $ORVEX_PG_BIN, else PostgreSQL 15's place on Debian.
    static std::string BinDir();
    // True when initdb, pg_ctl, postgres and psql are there and a user to run them exists;
    // otherwise why says what is missing (a reason to skip).
    static bool Available(std::string* why);

    // Makes the cluster and starts it; false with the reason (and the end of the server's log).
    bool Start(std::string* why);
    // Stops the server and removes the directory; nothing when not started. Idempotent.
    void Stop();

    bool running() const { return port_ > 0; }
    int port() const { return port_; }                      // loopback TCP port
    const std::string& dir() const { return dir_; }         // the unix socket's directory
    const std::string& user() const { return user_; }       // the database superuser (trust)
    // Runs SQL through psql over TCP (stop at the first error, unaligned tuples only); out gets
    // standard output and error. True when psql succeeded.
    bool Psql(const std::string& sql, std::string* out) const;
    // The end of the server's log, for failure messages.
    std::string LogTail(size_t bytes) const;

private:
    std::string dir_;      // /tmp/orvex_pg_XXXXXX: data/, server.log, the socket
    std::string user_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int port_ = 0;
    pid_t guard_ = -1;
    int guard_fd_ = -1;    // write end of the guard's pipe; a line or its end makes the guard clean up
};
