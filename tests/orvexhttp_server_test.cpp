// orvexhttp_server_test.cpp - the HTTP gateway program in front of a real orvexsd: curl of both
// protocol versions for files, queries and refusals, Basic logins against grant/revoke users
// made in-process (a password holding ";" too), every kind of result document checked against
// the schema, values that need escaping read back through XPath, many clients at once, and no
// secret in either program's log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/livedemo.h"

namespace {

// Runs cmd through the shell and collects its standard output; error text arrives only when the
// command itself redirects it there. The status handed back is pclose's wait status, where 0 means
// a clean exit and an exit code of 1 shows up as 256 on Linux, or -1 when popen gave no stream.
std::string Shell(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    // The output is appended by count and not as a C string, so a zero byte in a response doesn't
    // cut it short.
    char buf[65536];
    size_t n;
    while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = p != nullptr ? pclose(p) : -1;
    if (status != nullptr) *status = st;
    return out;
}

// Inserts a row with every value bound as text (NULL for none), or the bytes of a binary one.
bool Insert(DictConnection& c, const std::string& sql, const std::vector<std::optional<std::string>>& values,
            int binary_column = 0) {
    // Callers pass binary_column counted from 1; the default 0 matches no column, so all values go
    // in as text.
    int32_t h = -1;
    SQLAllocStmt(c.hdbc, &h);
    if (SQLPrepare(h, sql.c_str(), SQL_NUL_TERMINATED) != SQL_OK) return std::printf("%s: %s\n", sql.c_str(), c.Errors().c_str()), false;
    // SQLBindParameter keeps addresses that are read only at SQLExecute. Both vectors therefore
    // get their full size before the loop and must not grow after it.
    std::vector<std::string> text(values.size());
    std::vector<int32_t> lens(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        text[i] = values[i].value_or("");
        // A length of -1 is ODBC's null indicator. It keeps a missing value apart from an empty
        // string, whose length is 0 although both have the same empty buffer.
        lens[i] = values[i] ? static_cast<int32_t>(text[i].size()) : -1;
        const bool bin = static_cast<int>(i) + 1 == binary_column;
        SQLBindParameter(h, static_cast<uint16_t>(i + 1), 1, bin ? SQL_C_BINARY_CODE : SQL_C_CHAR_CODE,
                         bin ? SQL_LONGVARBINARY_CODE : SQL_VARCHAR_CODE, bin ? 300 : 254, 0, text[i].data(), lens[i], &lens[i]);
    }
    // Only a plain SQL_OK passes: success with a warning, such as a shortened value, also fails
    // the seeding. The error text is read before the statement handle is dropped.
    const bool ok = SQLExecute(h) == SQL_OK;
    if (!ok) std::printf("%s: %s\n", sql.c_str(), c.Errors().c_str());
    SQLFreeStmt(h, SQL_FREE_DROP);
    return ok;
}

// The step 11 is odd, so the first 256 bytes take every byte value once, zero included. The run
// starts 3, 14, 25, and with n = 300 the first 44 bytes come round again.
std::string Bytes(size_t n) {
    std::string b;
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<char>((i * 11 + 3) % 256));
    return b;
}

std::string Hex(const std::string& b) {
    static const char* d = "0123456789ABCDEF";
    std::string h;
    // The loop variable is unsigned, since a byte above 127 in a signed char would be negative and
    // index outside the digits. Byte 14 becomes "0E": the leading zero stays, so n bytes give 2n
    // digits.
    for (unsigned char c : b) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// A row of the document as the gateway writes it.
std::string Row(const std::vector<std::string>& cols) {
    // Cells go in unescaped, so this suits only values without markup characters. Row({"4"}) puts
    // one col element holding 4 on a line of its own between the row tags.
    std::string r = "<row>\n";
    for (const std::string& c : cols) r += "<col>" + c + "</col>\n";
    return r + "</row>\n";
}

// The hex escape ends before z because z is no hex digit; a letter from a to f in that place would
// become part of the escape.
const char kAwkward[] = "a&b <c> \"d\" 'e' \x01z";   // the control character is no XML character
// 42 columns of the 240-character value make 10,080 characters, just past the 10,000 that the wide
// row has to exceed.
constexpr int kWideColumns = 42;

// demo: numbers 0-49, awkward values, a value for a row wider than 10,000 characters; no login.
bool SeedOpen(DictConnection& c) {
    // The tests lean on these values: n runs from 0 to 49 and s is "v" followed by n, so a row in
    // a response can be tied to the request that asked for it.
    if (!Exec(c, "create table t (n integer, s varchar(40))") ||
        !Exec(c, "create table odd (s varchar(40), b longvarbinary(300))"))
        return false;
    for (int i = 0; i < 50; ++i)
        if (!Insert(c, "insert into t values (?, ?)", {std::to_string(i), "v" + std::to_string(i)})) return false;
    // The last argument marks column 2 as the binary one; the text in column 1 goes through the
    // character binding.
    if (!Insert(c, "insert into odd values (?, ?)", {kAwkward, Bytes(300)}, 2)) return false;
    // A stored row has a size limit: the wide row is the one value selected many times.
    return Exec(c, "create table wide (c varchar(254))") && Insert(c, "insert into wide values (?)", {std::string(240, 'w')});
}

// sec: grant/revoke users, ann's password holding ";".
bool SeedSecured(DictConnection& c) {
    // The chain stops at its first failure and its order matters: the GRANT names both the user
    // ann and the table st, so both are made before it.
    return MakeUsers(c, {"USER dba s3cret", "USER ann p;w0rd"}) && Exec(c, "create table st (n integer)") &&
           Exec(c, "insert into st values (7)") && MakeUsers(c, {"GRANT SELECT ON st TO ann"});
}

// The gateway program in a directory of its own, in front of the live server; data source
// "dead" names a port where nothing listens.
class Gateway {
public:
    // Writes the content files and the INI, starts the program and returns once its port accepts
    // or the wait runs out. The server must already be up, because its port goes into the INI.
    explicit Gateway(const LiveDemo& db) {
        port_ = LiveFreePort();
        ::mkdir(dir.Path("content").c_str(), 0700);
        // "/home" is answered from home.xml, while the next two files have no extension and are
        // asked for by their bare names. The 7 characters of this one are the Content-Length that
        // CurlRequests expects.
        WriteFile(dir.Path("content/home.xml"), "<home/>");
        WriteFile(dir.Path("content/a"), "<a/>");
        WriteFile(dir.Path("content/empty"), "");
        // The INI is in place before the fork, so the program can't start without it. A data
        // source with no section of its own, like demo or sec, goes to the default server and
        // port; "dead" overrides both.
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nHTTPContent=" + dir.Path("content") +
                                               "\nDefaultServer=127.0.0.1\nDefaultPort=" + std::to_string(db.port()) +
                                               "\nLogLevel=4\n[dead]\nServer=127.0.0.1\nPort=" + std::to_string(LiveFreePort()) + "\n");
        pid_ = fork();
        if (pid_ == 0) {
            // The child moves into the scratch directory so that the program's log lands there,
            // where the tests read it. It leaves by _exit, which runs none of the parent's
            // destructors or exit handlers and flushes none of its copied buffers.
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            // The descriptor closes at exec, but the copy dup2 makes on 1 doesn't inherit that
            // flag, so the program keeps its standard output.
            const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(out, 1);
            const std::string arg = "port=" + std::to_string(port_);
            execl(ORVEXHTTP_PROGRAM, "orvexhttp", arg.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Polls for at most 200 times 20 ms, about 4 seconds. When the port never opens, the
        // constructor still returns and the requests report the failure.
        for (int i = 0; i < 200 && !LiveAccepts(port_); ++i) usleep(20 * 1000);
    }
    ~Gateway() {
        // The program first gets a TERM and up to about 2 seconds to end by itself. The scratch
        // directory is a member, so it's destroyed only after this body has finished.
        kill(pid_, SIGTERM);
        int st = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &st, WNOHANG) == 0; ++i) usleep(20 * 1000);
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
    }
    // The quotes belong to the result: they keep the shell from acting on the & and < that the
    // query strings hold.
    std::string Url(const std::string& path) const { return "'http://127.0.0.1:" + std::to_string(port_) + path + "'"; }
    // curl hides its progress display but still reports errors, and these are merged into the
    // result, so a refused connection shows up in the failed expectation's output. The 30 seconds
    // bound a request that hangs.
    std::string Curl(const std::string& args) const { return Shell("curl -s -S --max-time 30 " + args + " 2>&1"); }
    // The body of a GET.
    std::string Get(const std::string& path, const std::string& args = "") const { return Curl(args + " " + Url(path)); }

    ScratchDir dir{false};

private:
    int port_ = -1;
    pid_t pid_ = -1;
};

// How often the server has taken a connect.
size_t Connects(const LiveDemo& db) {
    const std::string log = ReadFile(db.dir.Path("vuzedor.log"));
    // Counting log entries shows whether a request got as far as the server, which the gateway's
    // answer alone can't tell.
    size_t n = 0;
    for (size_t p = log.find("Connecting client application"); p != std::string::npos;
         p = log.find("Connecting client application", p + 1))
        ++n;
    return n;
}

class GatewayLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server comes first because the gateway's constructor asks it for its port. Both are
        // started once for the suite, so what one test writes to a table is seen by those that run
        // later.
        db = new LiveDemo({.seed = SeedOpen, .second = "sec", .second_seed = SeedSecured});
        gw = new Gateway(*db);
    }
    static void TearDownTestSuite() {
        // The gateway goes before the server it depends on.
        delete gw;
        delete db;
    }
    // A fatal failure here keeps the test body from running, so a server that didn't start is
    // reported as such and not as a string of failed requests.
    void SetUp() override { ASSERT_EQ(db->Failure(), ""); }
    static LiveDemo* db;
    static Gateway* gw;
};
LiveDemo* GatewayLive::db = nullptr;
Gateway* GatewayLive::gw = nullptr;

// The path is a std::string because some cases build it at run time; the other members point at
// literals.
struct CurlCase {
    const char* name;
    const char* args;   // before the URL
    std::string path;
    const char* has;    // the response (headers included) holds this
};

TEST_F(GatewayLive, CurlRequests) {
    const std::string q = "/?kpr=demo&SQL=";
    // The expected texts include the line ends where these matter: "Content-Length: 7", an empty
    // line and then the body prove that the length header comes last and that nothing precedes the
    // content.
    const CurlCase cases[] = {
        {"home", "-i", "/home", "Content-Length: 7\r\n\r\n<home/>"},
        {"slash", "-i", "/", "<home/>"},
        {"two segments", "-i", "/a/b", " 403 Forbidden"},
        {"final slash", "-i", "/a/", "<a/>"},
        {"missing file", "-i", "/nothere", " 404 Not Found"},
        {"empty file", "-i", "/empty", "Content-Length: 0\r\n"},
        {"query", "-i", q + "select+n,s+from+t+where+n+<+2+order+by+n", "<rows>\n<row>\n<col>0</col>\n<col>v0</col>\n</row>\n<row>\n<col>1</col>"},
        {"PUT", "-i -X PUT", q + "insert+into+t+values+(99,'put')", " 405 Method Not Allowed"},
        {"HEAD", "-I", q + "insert+into+t+values+(98,'head')", " 405 Method Not Allowed"},
        {"over-long query", "-i", q + std::string(1100, 'x'), " 400 Bad Request"},
        {"no document file after a query", "-i", "/orvex.xml", " 404 Not Found"},
        {"secured source without credentials", "-i", "/?kpr=sec&SQL=select+n+from+st", "WWW-Authenticate: Basic realm=\"sec\""},
        {"bad credentials", "-i -u ann:wrong", "/?kpr=sec&SQL=select+n+from+st", " 401 Unauthorized"},
        {"a password holding ;", "-i -u 'ann:p;w0rd'", "/?kpr=sec&SQL=select+n+from+st", "<row>\n<col>7</col>\n</row>"},
        {"a directive string as the user", "-i -u '$$QNUSER:Security=None'", "/?kpr=sec&SQL=select+n+from+st", " 401 Unauthorized"},
    };
    // Each case runs under both protocol versions and must hold the same text, so no expected text
    // names the version.
    for (const char* version : {"--http1.0", "--http1.1"}) {
        for (const CurlCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + version);
            const std::string out = gw->Curl(std::string(version) + " " + c.args + " " + gw->Url(c.path));
            EXPECT_NE(out.find(c.has), std::string::npos) << out;
        }
    }
    // Neither refused method ran its statement.
    EXPECT_NE(gw->Get(q + "select+count(*)+from+t+where+n+>+90").find("<col>0</col>"), std::string::npos);
}

TEST_F(GatewayLive, ABadDataSourceNameConnectsNowhere) {
    const size_t before = Connects(*db);
    // Each name would change its meaning if copied unchecked into a connect string or a header: a
    // semicolon starts another keyword, %0D%0A is a line break, and %27 and %22 are the two
    // quotes.
    for (const char* kpr : {"demo;Server=127.0.0.2", "demo%0D%0AX", "de%27mo", "de%22mo"}) {
        SCOPED_TRACE(kpr);
        EXPECT_NE(gw->Curl("-i " + gw->Url(std::string("/?kpr=") + kpr + "&SQL=select+n+from+t")).find(" 400 Bad Request"),
                  std::string::npos);
    }
    // A connect that should not have happened may reach the log late. Without this pause the
    // second count could be taken too early and pass wrongly.
    usleep(200 * 1000);
    EXPECT_EQ(Connects(*db), before);
}

// Every kind of document is well formed and has the result's structure.
TEST_F(GatewayLive, DocumentsMatchTheSchema) {
    // The fetch error case divides by zero at n = 3, after the result has begun, so its error
    // element follows the closing rows tag. The server down case asks only for some markup and
    // leaves the rest to the schema.
    const struct { const char* name; std::string path; const char* has; } cases[] = {
        {"rows", "/?kpr=demo&SQL=select+n,s+from+t+where+n+<+5", "<records>5 records retrieved</records>"},
        {"none", "/?kpr=demo&SQL=select+n+from+t+where+n+<+0", "<records>0 records retrieved</records>"},
        {"one", "/?kpr=demo&SQL=select+n+from+t+where+n+=+3", "<records>1 record retrieved</records>"},
        {"update", "/?kpr=demo&SQL=update+t+set+s='w'+where+n+=+49", "<dataset>"},
        {"prepare error", "/?kpr=demo&SQL=select+*+from+nope", "<error>"},
        {"fetch error", "/?kpr=demo&SQL=select+n/(n-3)+from+t", "</rows>\n<error>"},
        {"unknown data source", "/?kpr=nosuch&SQL=select+n+from+t", "<error>"},
        {"server down", "/?kpr=dead&SQL=select+n+from+t", "<"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = gw->Get(c.path);
        EXPECT_NE(doc.find(c.has), std::string::npos) << doc;
        WriteFile(gw->dir.Path("doc.xml"), doc);
        int status = -1;
        const std::string lint = Shell("xmllint --noout --relaxng " ORVEX_SOURCE_DIR "/tests/fixtures/gateway_result.rng " +
                                           gw->dir.Path("doc.xml") + " 2>&1",
                                       &status);
        // xmllint exits with 0 only when the document both parses and fits the schema, so this one
        // check covers both.
        EXPECT_EQ(status, 0) << lint << doc;
    }
}

// The expression stands in single quotes on the command line, so it may quote only with double
// quotes. Each call overwrites the same x.xml, so calls must not overlap. A document that doesn't
// parse gives an empty string.
std::string XPath(const Gateway& gw, const std::string& doc, const std::string& expr) {
    WriteFile(gw.dir.Path("x.xml"), doc);
    std::string out = Shell("xmllint --xpath '" + expr + "' " + gw.dir.Path("x.xml") + " 2>/dev/null");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Values, aliases and error texts that need escaping, a long binary value and a wide row read
// back as stored (less what XML cannot hold).
TEST_F(GatewayLive, ValuesReadBackThroughXPath) {
    // The encoded alias reads "a&<b>" with its quotes, so markup characters reach the column
    // heading as well as the cells.
    const std::string odd = gw->Get("/?kpr=demo&SQL=select+s+as+%22a%26%3Cb%3E%22,b+from+odd");
    // The expected text is kAwkward without its control character: the gateway drops it and keeps
    // its neighbours.
    EXPECT_EQ(XPath(*gw, odd, "string(//row[1]/col[1])"), "a&b <c> \"d\" 'e' z") << odd;
    EXPECT_EQ(XPath(*gw, odd, "string(//coldef[1])"), "a&<b>") << odd;
    // Binary values come back as upper-case hex, here 600 digits for 300 bytes.
    EXPECT_EQ(XPath(*gw, odd, "string(//row[1]/col[2])"), Hex(Bytes(300)));
    std::string columns;
    for (int i = 0; i < kWideColumns; ++i) columns += i ? ",c" : "c";
    const std::string wide = gw->Get("/?kpr=demo&SQL=select+" + columns + "+from+wide");
    EXPECT_EQ(XPath(*gw, wide, "count(//coldef)"), std::to_string(kWideColumns));
    EXPECT_EQ(XPath(*gw, wide, "count(//row[1]/col)"), std::to_string(kWideColumns));
    // Counts the cells that equal the full 240-character value, so a single shortened cell would
    // bring the count below 42.
    EXPECT_EQ(XPath(*gw, wide, "count(//row[1]/col[. = \"" + std::string(240, 'w') + "\"])"), std::to_string(kWideColumns));
    const std::string err = gw->Get("/?kpr=demo&SQL=select+*+from+%22no%26%3Cpe%3E%22");
    EXPECT_NE(XPath(*gw, err, "string(//error)").find("no&<pe>"), std::string::npos) << err;
}

TEST_F(GatewayLive, FiftyClientsAtOnceGetTheirOwnRows) {
    // The vector has its final size before the threads start and each thread writes only its own
    // element, so no lock is needed.
    std::vector<std::string> outs(50);
    std::vector<std::thread> ts;
    for (int i = 0; i < 50; ++i)
        ts.emplace_back([&, i] { outs[static_cast<size_t>(i)] = gw->Get("/?kpr=demo&SQL=select+n,s+from+t+where+n+=+" + std::to_string(i)); });
    for (auto& t : ts) t.join();
    for (int i = 0; i < 50; ++i) {
        const std::string& o = outs[static_cast<size_t>(i)];
        if (i == 49) continue;   // updated by another test, when it ran first
        // The whole row must match, number and text together; the next check, for a single record,
        // rules out rows of another client mixed into the answer.
        EXPECT_NE(o.find(Row({std::to_string(i), "v" + std::to_string(i)})), std::string::npos) << o;
        EXPECT_NE(o.find("<records>1 record retrieved</records>"), std::string::npos) << o;
    }
}

TEST_F(GatewayLive, NoSecretInEitherLog) {
    gw->Get("/?kpr=sec&SQL=select+n+from+st", "-u 'ann:p;w0rd'");
    gw->Get("/?kpr=sec&SQL=select+n+from+st", "-u 'ann:Wr0ngSecret'");
    const std::string logs = ReadFile(gw->dir.Path("vuzedor.log")) + ReadFile(db->dir.Path("vuzedor.log"));
    // Proves that the gateway's log was written and read. Without it the search for secrets would
    // pass on an empty string.
    EXPECT_NE(ReadFile(gw->dir.Path("vuzedor.log")).find("401"), std::string::npos);
    for (const char* secret : {"p;w0rd", "Wr0ngSecret", "YW5uOnA7dzByZA", "s3cret"}) EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

// A data source with host logins takes a Basic login of a real account (root only).
TEST(GatewayLiveHost, MultiTierLogin) {
    // Declared before the server and the gateway, so it's destroyed after them and the account
    // outlives both programs.
    ThrowawayAccount account;
    if (account.name().empty()) GTEST_SKIP() << "needs root to create an account";
    LiveDemo db({.demo = "Security=Host\n", .seed = SeedOpen});
    ASSERT_EQ(db.Failure(), "");
    Gateway gw(db);
    const std::string path = "/?kpr=demo&SQL=select+n+from+t+where+n+=+4";
    // The same path is asked for with no login, a wrong one and the right one, so the login alone
    // decides between the challenge, the refusal and the row.
    EXPECT_NE(gw.Curl("-i " + gw.Url(path)).find("WWW-Authenticate: Basic realm=\"demo\""), std::string::npos);
    EXPECT_NE(gw.Curl("-i -u '" + account.name() + ":wrong' " + gw.Url(path)).find(" 401 "), std::string::npos);
    const std::string good = gw.Curl("-i -u '" + account.name() + ":" + account.password + "' " + gw.Url(path));
    EXPECT_NE(good.find(Row({"4"})), std::string::npos) << good;
    // The two logs have the same name but lie in different scratch directories; both programs
    // handle the password.
    const std::string logs = ReadFile(gw.dir.Path("vuzedor.log")) + ReadFile(db.dir.Path("vuzedor.log"));
    EXPECT_EQ(logs.find(account.password), std::string::npos);
}

}  // namespace
