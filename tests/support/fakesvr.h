// fakesvr.h - a scripted stand-in for the database server, for the client library's tests.
// It listens on a free loopback port, serves each connection in its own thread with the frame
// layer of common/msg.h and answers from a script: the results of SQL texts, the revision it
// reports, and faults to inject. Every request is logged as one line of text for the tests to
// compare with what the library should have sent.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fakesvr {

// One value as the server sends it: C type and the value's bytes in the machine's layout
// (text and binary: the bytes themselves). nullopt is NULL.
struct Value {
    int16_t ctype = 1;
    std::optional<std::string> bytes;
};
Value Text(const std::string& s);
Value Long(int32_t v);
Value Short(int16_t v);
Value Double(double v);
Value Date(int16_t y, uint16_t m, uint16_t d);
Value Stamp(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s);
Value Null(int16_t ctype);

struct Column {
    std::string name;
    int16_t ctype;
    int16_t sqltype;
    int32_t precision = 10;               // as DESCRIBECOL reports it
    int16_t scale = 2;
};

// The answer to an escape command (information type 1001).
struct Escape {
    int16_t rc = 0;
    std::string reply;                    // the reply text, or the error text for -1
    std::string state = "S1000";
};

// What a statement text produces.
struct Result {
    int16_t rc = 0;                       // reply of PREPARE/EXECDIRECT/EXECUTE
    std::string state = "00000";          // diagnostic for -1 and 1
    std::string text;
    std::vector<Column> cols;
    std::vector<std::vector<Value>> rows;
    uint16_t nparams = 0;
    int32_t rowcount = 0;
};

struct Script {
    std::map<std::string, Result> sql;    // by statement text
    std::string revision = "5.10.0000";
    std::string rev_flag = "1";           // answer of information type 1002
    int16_t connect_rc = 0;
    std::string connect_state = "28000";  // diagnostic of a refused connect
    std::string connect_text = "Login refused";
    int connect_fail_times = -1;          // >= 0: only the first n connects are refused
    std::string accept_pwd;               // non-empty: a connect with this password is accepted
    std::map<std::string, Escape> escapes;  // by command; others answer "out:" and the command
    std::string read_only = "N";          // answer of information type 25
    size_t rows_per_block = 100;          // rows in one fetch block
    int split_after_col = 0;              // > 0: the first block ends after this column of row 1
    int die_at_fetch = 0;                 // > 0: the n-th fetch request gets a closed socket
    int16_t row_error_at = -1;            // >= 0: that row is sent as code -1 with a diagnostic
};

class Server {
public:
    explicit Server(Script script);
    ~Server();
    int port() const { return port_; }
    std::vector<std::string> log();       // the requests so far, one line each
    void clear_log();
    int sessions_open() const { return open_.load(); }
    int connects() const { return connects_.load(); }
    Script& script() { return script_; }

private:
    void Accept();
    void Serve(int sock);
    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::atomic<int> connects_{0};
    std::thread acceptor_;
    std::vector<std::thread> sessions_;
    std::mutex mu_;
    std::vector<std::string> log_;
    std::vector<int> socks_;
    friend struct Session;
};

}  // namespace fakesvr
