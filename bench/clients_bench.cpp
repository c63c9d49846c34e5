// clients_bench.cpp - the clients against a real orvexsd (Release build), beside their
// comparisons, all in the same run:
//   - orvexi's import of ROWS four-column rows (pipe form, one execution a row) against the
//     same rows inserted one prepared execution a row through psqlODBC into a throwaway
//     PostgreSQL 15 cluster, each in one transaction, with sqlite3's .import of the same file
//     beside; orvexi's export of those rows against sqlite3 -csv of the same SELECT, both to files;
//   - 50 concurrent clients sending requests in turn to orvexhttp for a 10-row SELECT of a
//     four-column table, against one direct client that connects through libqnodbc, runs the
//     query, fetches every row and disconnects per request (a kept connection printed beside).
// ORVEX_BENCH_ROWS sets ROWS (1,000,000 by default).
#include <sql.h>
#include <sqlext.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "bench/clients_dict.h"
#include "tests/support/livesvr.h"
#include "tests/support/pgcluster.h"

namespace {

// An unset variable, a text that is no number (atol gives 0) and a negative number all fall back
// to 1,000,000. The value is read again at each call, so the environment must not change during a
// run: the row files, the count check and the rates all depend on it.
long Rows() {
    const char* e = getenv("ORVEX_BENCH_ROWS");
    return e != nullptr && atol(e) > 0 ? atol(e) : 1000000;
}

// The connection string names this file directly, so the driver needs no entry in odbcinst.ini. If
// it is missing, just the PostgreSQL benchmark is skipped.
const char kPsqlOdbc[] = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
// 50 clients with 4 requests each make 200 requests, the same number as kDirectRequests, so both
// sides of the gateway comparison do equal work.
constexpr int kGatewayClients = 50;
constexpr int kRequestsPerClient = 4;
constexpr int kDirectRequests = 200;

// Runs program with args in dir, stdin from the text, stdout to out_path (or nowhere); its status.
int Run(const std::string& program, const std::vector<std::string>& args, const std::string& dir, const std::string& input,
        const std::string& out_path = "/dev/null") {
    int in[2];
    if (pipe(in) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leaves with _exit so that it does not run the parent's static destructors;
        // that of World would stop the server and delete the directory. 126 and 127 are nonzero,
        // so the caller sees a failed start as a failure.
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(in[0], 0);
        close(in[0]);
        // The child must close its copy of the write end. While it holds one, its own standard
        // input never reaches end of file.
        close(in[1]);
        // Opened after the chdir, so a relative path would be taken from dir. An earlier file is
        // emptied first. Standard error is left alone, so messages of the program appear with
        // those of the benchmark.
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        // The argument list starts with the program itself and ends with a null pointer, as execv
        // requires. The casts are there because execv takes pointers to non-const characters.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The child then has the one read end. If the parent kept its own, a write to a full pipe
    // could block forever after the child had gone.
    close(in[0]);
    size_t off = 0;
    // write may take less than it is offered, as a pipe holds a limited amount, so the loop goes
    // on from where the last call stopped.
    while (off < input.size()) {
        const ssize_t n = write(in[1], input.data() + off, input.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    // This gives the child its end of input. It has to come before waitpid, or a program that
    // reads to the end and a parent that waits for it would block each other.
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and counts as -1, which callers treat like any
    // other nonzero result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The data directory, its server, the row files, the gateway: made once for every benchmark.
struct World {
    // why holds the reason for a failed set-up; the benchmarks pass it on when ready is false.
    std::string dir, why;
    LiveServer server;
    pid_t gateway = -1;
    int http_port = -1;
    bool ready = false;

    World() {
        char tmpl[] = "/tmp/orvex_clients_bench_XXXXXX";
        // mkdtemp writes the final name into tmpl. On failure dir stays empty, and the destructor
        // then has nothing to remove.
        if (mkdtemp(tmpl) == nullptr) return;
        dir = tmpl;
        // Chosen first because the dictionary, the server, the gateway's settings and odbc.ini all
        // need the same port.
        const int port = LiveFreePort();
        // demo: the import's table, for its grant/revoke administrator (whom import and export
        // need); open: the gateway's 10-row table, without logins (a login's password check is
        // made slow on purpose and would be what the comparison measures).
        const std::vector<std::string> make = {
            "USER dba s3cret", "create table b4 (id integer, name varchar(20), amt numeric(12,2), note varchar(30))"};
        std::vector<std::string> open_rows = {"create table c4 (id integer, name varchar(20), amt numeric(12,2), note varchar(30))"};
        // Row 3 is (3, 'name 3', 3.25, 'note 3'). HttpGet and RunQuery both insist on exactly 10
        // rows, so the number here cannot change alone.
        for (int i = 0; i < 10; ++i)
            open_rows.push_back("insert into c4 values (" + std::to_string(i) + ", 'name " + std::to_string(i) + "', " +
                           std::to_string(i) + ".25, 'note " + std::to_string(i) + "')");
        if (!MakeClientsDictionary(dir, port, make, open_rows, &why)) return;
        // The server is started when its dictionary is complete, and before the gateway that
        // forwards to it.
        if (!server.Start(ORVEXSD_PROGRAM, dir, port)) {
            why = "orvexsd did not start";
            return;
        }
        // The same rows in two forms. The pipe form opens with a line naming the table and its
        // columns and closes with a line holding a star. The CSV has no heading, because sqlite3
        // imports every line as data when the table already exists.
        std::ofstream pipe_form(dir + "/rows.txt"), csv(dir + "/rows.csv");
        pipe_form << "B4(id|name|amt|note)\n";
        for (long i = 0; i < Rows(); ++i) {
            const std::string n = std::to_string(i);
            // Row 7 is "7|name 7|7.25|note 7" here and "7,name 7,7.25,note 7" in the CSV. No field
            // holds a separator or a quote, so the PostgreSQL benchmark can split lines at the
            // commas.
            pipe_form << n << "|name " << n << "|" << n << ".25|note " << n << "\n";
            csv << n << ",name " << n << "," << n << ".25,note " << n << "\n";
        }
        pipe_form << "*\n";
        // The gateway in a directory of its own, and the driver manager's files for libqnodbc.
        std::filesystem::create_directory(dir + "/gw");
        std::filesystem::create_directory(dir + "/gw/content");
        // The temporary stream closes the file at the end of the statement, before the gateway is
        // started in that directory. The default server and port point the gateway at the server
        // started above.
        std::ofstream(dir + "/gw/orvexsd.ini") << "[Configuration Settings]\nLogLevel=0\nHTTPContent=" << dir
                                               << "/gw/content\nDefaultServer=127.0.0.1\nDefaultPort=" << port << "\n";
        http_port = LiveFreePort();
        gateway = fork();
        if (gateway == 0) {
            if (chdir((dir + "/gw").c_str()) != 0) _exit(126);
            const int out = open("/dev/null", O_WRONLY);
            dup2(out, 1);
            const std::string arg = "port=" + std::to_string(http_port);
            execl(ORVEXHTTP_PROGRAM, "orvexhttp", arg.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Waits until the gateway accepts connections, sleeping 200 x 20 ms = 4 seconds at most.
        // If it never does, the set-up still goes on and the gateway benchmark reports failed
        // requests.
        for (int i = 0; i < 200 && !LiveAccepts(http_port); ++i) usleep(20 * 1000);
        std::ofstream(dir + "/odbcinst.ini") << "[QNODBC]\nDriver=" << QNODBC_PATH << "\n";
        // The section name is the data source that the direct client asks for with DSN=open, and
        // its Driver entry refers to the section written to odbcinst.ini.
        std::ofstream(dir + "/odbc.ini") << "[open]\nDriver=QNODBC\nServer=127.0.0.1\nPort=" << port << "\n";
        // The driver manager finds its files through these variables, so they are set before any
        // benchmark allocates an ODBC environment. ODBCINSTINI is a file name within ODBCSYSINI,
        // while ODBCINI is a full path.
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINSTINI", "odbcinst.ini", 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        ready = true;
    }
    ~World() {
        // The test matters: kill with -1 would signal every process this user may signal, and 0
        // would signal the own process group. The gateway is stopped and reaped before the server
        // it talks to, and the directory both use goes last.
        if (gateway > 0) {
            kill(gateway, SIGTERM);
            waitpid(gateway, nullptr, 0);
        }
        server.Stop();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // orvexi as the grant/revoke administrator (whom export and import need).
    int Orvexi(const std::string& commands, const std::string& out = "/dev/null") {
        // orvexi reads its standard input in order, so the password goes ahead of the commands as
        // the first line. File names within the commands are relative to dir, where Run starts the
        // program.
        return Run(ORVEXI_PROGRAM, {"-x", "-G", "dba", "demo"}, dir, "s3cret\n" + commands, out);
    }
};

// Made at the first call, outside the timing loops, and torn down when the process ends.
World& TheWorld() {
    static World w;
    return w;
}

// ---- import and export --------------------------------------------------------------------------

void BM_ImportOrvexi(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.ready) return state.SkipWithError(w.why.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        // Empties the table without being timed, so that the import adds its rows to an empty one.
        w.Orvexi("delete from b4;\nquit\n");
        state.ResumeTiming();
        // The time covers the whole process: start, login, import and quit. sqlite3 is likewise
        // timed as a whole process.
        if (w.Orvexi("set delimited 2\nimport rows.txt\nquit\n") != 0) state.SkipWithError("orvexi import failed");
    }
    // Every row arrived (not timed).
    w.Orvexi("set delimited 2\nselect count(*) from b4;\nquit\n", w.dir + "/count.txt");
    std::ifstream in(w.dir + "/count.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The number must stand alone on its line. Searching for the bare digits would also accept
    // 11000000 when 1000000 is expected.
    if (text.find("\n" + std::to_string(Rows()) + "\n") == std::string::npos) state.SkipWithError("orvexi imported other rows");
    state.counters["rows"] = static_cast<double>(Rows());
}
BENCHMARK(BM_ImportOrvexi)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportOrvexi(benchmark::State& state) {
    // Exports the rows that BM_ImportOrvexi left in b4. Benchmarks run in the order they are
    // registered, so the import has to stay registered before this one and be selected with it.
    World& w = TheWorld();
    if (!w.ready) return state.SkipWithError(w.why.c_str());
    for (auto _ : state) {
        // Takes away the file of an earlier run, so the size reported below belongs to this
        // export.
        std::filesystem::remove(w.dir + "/out.txt");
        if (w.Orvexi("output out.txt\nexport delimited2 B4\noutput\nquit\n") != 0) state.SkipWithError("orvexi export failed");
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(w.dir + "/out.txt"));
}
BENCHMARK(BM_ExportOrvexi)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportSqlite(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.ready) return state.SkipWithError(w.why.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        // A new database with the table already made, both untimed. The table has the same
        // declarations as on the other sides.
        std::filesystem::remove(w.dir + "/rows.db");
        Run("/usr/bin/sqlite3", {"rows.db", "create table b4 (id integer, name varchar(20), amt numeric(12,2), note varchar(30))"},
            w.dir, "");
        state.ResumeTiming();
        if (Run("/usr/bin/sqlite3", {"rows.db"}, w.dir, ".mode csv\n.import rows.csv b4\n") != 0) state.SkipWithError("sqlite3 failed");
    }
}
BENCHMARK(BM_ImportSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportSqlite(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.ready) return state.SkipWithError(w.why.c_str());
    for (auto _ : state)
        if (Run("/usr/bin/sqlite3", {"-csv", "rows.db", "select * from b4"}, w.dir, "", w.dir + "/out.csv") != 0)
            state.SkipWithError("sqlite3 failed");
}
BENCHMARK(BM_ExportSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Success with a message counts as success, as ODBC drivers may attach notices to calls that
// worked.
bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

void BM_ImportPostgresOdbc(benchmark::State& state) {
    World& w = TheWorld();
    std::string why;
    // A missing cluster or driver skips this benchmark alone. The others still run, and main
    // prints "not measured" in its place.
    if (!PgCluster::Available(&why)) return state.SkipWithError(why.c_str());
    if (access(kPsqlOdbc, R_OK) != 0) return state.SkipWithError("psqlODBC is not installed");
    PgCluster pg;
    if (!pg.Start(&why)) return state.SkipWithError(why.c_str());
    std::string out;
    pg.Psql("create table b4 (id integer, name varchar(20), amt numeric(12,2), note varchar(30))", &out);
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // ODBC requires the version to be set before a connection handle is allocated from the
    // environment.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string cs = std::string("Driver=") + kPsqlOdbc + ";Server=127.0.0.1;Port=" + std::to_string(pg.port()) +
                           ";Database=postgres;Uid=" + pg.user() + ";";
    if (!Ok(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
        return state.SkipWithError("psqlODBC connect failed");
    // With autocommit off, all the inserts form one transaction, which the SQLEndTran after the
    // loop commits.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLPrepare(st, (SQLCHAR*)"insert into b4 values (?, ?, ?, ?)", SQL_NTS);
    // These variables are bound by address: SQLExecute reads whatever they hold at that moment. A
    // row is therefore sent by overwriting them, and they have to stay in scope as long as the
    // statement is executed.
    SQLINTEGER id = 0;
    char name[32], amt[32], note[32];
    // SQL_NTS tells the driver to find the length from the terminating zero, so the lengths need
    // no update from row to row.
    SQLLEN name_len = SQL_NTS, amt_len = SQL_NTS, note_len = SQL_NTS;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name, &name_len);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 12, 2, amt, sizeof amt, &amt_len);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, note, sizeof note, &note_len);
    for (auto _ : state) {
        // The same rows, read from the same file as the others read.
        std::ifstream csv(w.dir + "/rows.csv");
        std::string line;
        while (std::getline(csv, line)) {
            // For "7,name 7,7.25,note 7" the commas are at a = 1, b = 8 and c = 13, which gives 7,
            // "name 7", "7.25" and "note 7". Reading and splitting the file is part of the
            // measured time.
            const size_t a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
            id = static_cast<SQLINTEGER>(std::stol(line.substr(0, a)));
            std::snprintf(name, sizeof name, "%s", line.substr(a + 1, b - a - 1).c_str());
            std::snprintf(amt, sizeof amt, "%s", line.substr(b + 1, c - b - 1).c_str());
            std::snprintf(note, sizeof note, "%s", line.substr(c + 1).c_str());
            if (!Ok(SQLExecute(st))) {
                state.SkipWithError("psqlODBC insert failed");
                break;
            }
        }
        // The commit is inside the timed loop because the rows are not durable before it.
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    }
    // Handles are released from the inside out: the statement, the connection after its
    // disconnect, then the environment.
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}
BENCHMARK(BM_ImportPostgresOdbc)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the gateway --------------------------------------------------------------------------------

// One HTTP/1.0 request; true when the whole response came with status 200.
bool HttpGet(int port, const std::string& path) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A gateway that stops answering fails the request after 120 seconds without data. recv then
    // returns -1, the reading loop ends, and the checks below decide on what has arrived.
    timeval tv{120, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "gateway connect on %d: %s\n", port, std::strerror(errno));
        close(s);
        return false;
    }
    const std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the gateway into an error result. Without it a
    // SIGPIPE would end the whole benchmark.
    if (send(s, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        close(s);
        return false;
    }
    std::string got;
    char buf[16384];
    // The request asks for HTTP/1.0 with no kept connection, so the end of the response is the
    // gateway closing the socket, where recv returns 0.
    for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(s);
    // The status alone is not enough: the record count near the data shows that the query ran and
    // found its 10 rows.
    const bool ok = got.rfind("HTTP/1.0 200", 0) == 0 && got.find("<records>10 records retrieved</records>") != std::string::npos;
    // Shared by all client threads. exchange lets the first failure through and silences the rest,
    // so a broken gateway does not print the same page 200 times.
    static std::atomic<bool> shown{false};
    if (!ok && !shown.exchange(true)) std::fprintf(stderr, "gateway answered: %s\n", got.substr(0, 1000).c_str());
    return ok;
}

void BM_GatewayFiftyClients(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.ready) return state.SkipWithError(w.why.c_str());
    // Atomic because all the client threads add to it. It is read once they have been joined.
    std::atomic<int> failed{0};
    for (auto _ : state) {
        std::vector<std::thread> clients;
        for (int c = 0; c < kGatewayClients; ++c)
            clients.emplace_back([&] {
                // Each client sends its next request when the previous one has been answered, on a
                // new connection each time, so at most 50 are in progress at once. The plus signs
                // stand for spaces in a query string.
                for (int r = 0; r < kRequestsPerClient; ++r)
                    if (!HttpGet(w.http_port, "/?kpr=open&SQL=select+*+from+c4")) ++failed;
            });
        for (std::thread& t : clients) t.join();
    }
    if (failed > 0) state.SkipWithError("a gateway request failed");
    // The rate is this count divided by the elapsed time, wall-clock time because of UseRealTime.
    // It is the total of a single iteration, so raising Iterations(1) would mean multiplying it.
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(kGatewayClients * kRequestsPerClient), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GatewayFiftyClients)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The query run as a direct client does: every row fetched, the values read.
bool RunQuery(SQLHDBC dbc) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    bool ok = Ok(SQLExecDirect(st, (SQLCHAR*)"select * from c4", SQL_NTS));
    int rows = 0;
    char v[64];
    SQLLEN len = 0;
    // The loop ends at the end of the rows and also on an error. The row count checked below tells
    // a full result from one cut short.
    while (ok && Ok(SQLFetch(st))) {
        for (SQLUSMALLINT c = 1; c <= 4; ++c) SQLGetData(st, c, SQL_C_CHAR, v, sizeof v, &len);
        ++rows;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return ok && rows == 10;
}

void BM_DirectConnectPerRequest(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.ready) return state.SkipWithError(w.why.c_str());
    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    // 0 opens a connection for every request, 1 keeps the first one for all 200.
    const int kept = static_cast<int>(state.range(0));
    for (auto _ : state) {
        SQLHDBC dbc = SQL_NULL_HDBC;
        for (int r = 0; r < kDirectRequests; ++r) {
            // With a kept connection this is true in the first round only. Otherwise the handle is
            // reset to null after each request, which brings the next round back here.
            if (dbc == SQL_NULL_HDBC) {
                SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
                if (!Ok(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=open;UID=bench;PWD=x", SQL_NTS, nullptr, 0, nullptr,
                                         SQL_DRIVER_NOPROMPT)))
                {
                    // The message has to be fetched from the connection handle while it still
                    // exists. An SQLSTATE has five characters, hence six with the terminating
                    // zero.
                    SQLCHAR st[6] = {}, text[512] = {};
                    SQLINTEGER native = 0;
                    SQLSMALLINT tl = 0;
                    SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, st, &native, text, sizeof text, &tl);
                    std::fprintf(stderr, "libqnodbc: %s %s\n", st, text);
                    return state.SkipWithError("libqnodbc connect failed");
                }
            }
            if (!RunQuery(dbc)) return state.SkipWithError("direct query failed");
            if (!kept) {
                SQLDisconnect(dbc);
                SQLFreeHandle(SQL_HANDLE_DBC, dbc);
                dbc = SQL_NULL_HDBC;
            }
        }
        // Closes the kept connection. Without one the handle is already null here, and closing it
        // again would use a freed handle.
        if (dbc != SQL_NULL_HDBC) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(kDirectRequests), benchmark::Counter::kIsRate);
}
// The two arguments give two results, which main looks up by the endings /0 and /1.
BENCHMARK(BM_DirectConnectPerRequest)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double rows = static_cast<double>(Rows());
    // Seconds from the reporter's nanoseconds: 8e9 ns are 8.00 s, which for 1,000,000 rows prints
    // 125000 rows/s.
    const auto secs = [&](const char* name) { return reporter.real_ns(name) / 1e9; };
    std::printf("\nimport of %.0f four-column rows, one execution a row, one transaction:\n", rows);
    std::printf("  orvexi import (pipe form)        %8.2f s  %9.0f rows/s\n", secs("BM_ImportOrvexi"), rows / secs("BM_ImportOrvexi"));
    // This comparison depends on software that may not be installed, so it is printed only if the
    // benchmark has a result.
    if (reporter.has("BM_ImportPostgresOdbc")) {
        std::printf("  PostgreSQL 15 through psqlODBC   %8.2f s  %9.0f rows/s   orvexi/PostgreSQL = %.2fx (target <= 0.7x)\n",
                    secs("BM_ImportPostgresOdbc"), rows / secs("BM_ImportPostgresOdbc"),
                    secs("BM_ImportOrvexi") / secs("BM_ImportPostgresOdbc"));
    } else {
        std::printf("  PostgreSQL 15 through psqlODBC   not measured (no cluster or driver)\n");
    }
    std::printf("  sqlite3 .import (beside)         %8.2f s\n", secs("BM_ImportSqlite"));
    std::printf("export of those rows to a file:\n  orvexi export delimited2         %8.2f s\n  sqlite3 -csv                     %8.2f s"
                "   orvexi/sqlite3 = %.2fx (target <= 2x)\n",
                secs("BM_ExportOrvexi"), secs("BM_ExportSqlite"), secs("BM_ExportOrvexi") / secs("BM_ExportSqlite"));
    const double gw = reporter.counter("BM_GatewayFiftyClients", "requests/s");
    const double direct = reporter.counter("BM_DirectConnectPerRequest/0", "requests/s");
    const double kept = reporter.counter("BM_DirectConnectPerRequest/1", "requests/s");
    // Here a higher ratio is better, unlike the time ratios above: 400 requests/s through the
    // gateway against 500 direct prints 0.80x and just meets the target. If the direct rate is 0,
    // the ratio is printed as 0 to avoid dividing by it.
    std::printf("10-row SELECT of a four-column table:\n  gateway, %d clients at once      %8.0f requests/s\n"
                "  one direct client, a connect per request %8.0f requests/s   gateway/direct = %.2fx (target >= 0.8x)\n"
                "  one direct client, kept connection       %8.0f requests/s (beside)\n",
                kGatewayClients, gw, direct, direct > 0 ? gw / direct : 0.0, kept);
    benchmark::Shutdown();
    return 0;
}
