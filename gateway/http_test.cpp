// http_test.cpp - the gateway's request handling with a recording query run in place of the
// real one: the answers in their order (404, 403, 405 before any query), the checks that keep
// the data-source name and the credentials from changing the connect, the login challenge, the
// files served; then the decoding helpers.
#include "gateway/http.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/child.h"

using qncli::HttpGateway;
using qncli::HttpRequest;

namespace {

// Drives HttpHandle and the decoding helpers from tables of cases, with no database server behind
// them. Each request case sets up a gateway over a scratch directory, puts FakeRun in place of the
// query run, and compares the status, the response text and the number of runs. FakeRun is called
// through a plain function pointer and can carry no state, so it records in the global rec, which
// has to be cleared before each case. B64 encodes the credentials for the login cases.
struct Recorder {
    std::vector<HttpRequest> runs;
};
Recorder rec;

// Multi-tier security on "secure": only ann:pw logs in.
int FakeRun(const HttpRequest& req, std::string* doc, const char*) {
    // Recorded before any refusal, so a refused login still counts as a run: the challenge cases
    // expect 401 with one run, while malformed credentials expect 401 with none.
    rec.runs.push_back(req);
    if (req.dictionary == "broken") return -1;
    // Comparing with the plain text ann:pw also checks that the handler decoded the Base64 and
    // chose mode 'M'. A wrong password such as ann:no gets the same -2 as no login at all.
    if (req.dictionary == "secure" && !(req.login_mode == 'M' && req.credentials == "ann:pw")) return -2;
    if (req.dictionary == "grsecure" && req.login_mode == 'N') return -3;
    *doc = "<dataset>" + req.query + "</dataset>";
    return 0;
}

// Encodes whole groups of three bytes as four characters, then pads a rest of one or two bytes.
// "ann:pw" has six bytes and gives YW5uOnB3 without padding; "annpw" leaves two bytes and ends in
// one "="; "ann:" leaves one byte and ends in two.
std::string B64(const std::string& s) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
        // The uint8_t casts keep a byte above 0x7F from being sign-extended over the other bytes
        // of the group.
        const uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += a[(v >> k) & 63];
    }
    if (s.size() - i == 1) {
        const uint32_t v = uint8_t(s[i]) << 16;
        out += std::string{a[(v >> 18) & 63], a[(v >> 12) & 63], '=', '='};
    } else if (s.size() - i == 2) {
        const uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8);
        out += std::string{a[(v >> 18) & 63], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

struct HandleCase {
    const char* name;
    std::string request;
    int status;
    const char* body_has;        // the response holds this
    int runs;                    // query runs
};

TEST(HttpHandle, Requests) {
    ScratchDir dir;
    // The 7 bytes of this text are the Content-Length the home case expects; the file answers both
    // /home and /.
    WriteFile(dir.Path("home.xml"), "<home/>");
    WriteFile(dir.Path("a"), "<a/>");
    WriteFile(dir.Path("empty"), "");
    ::mkdir(dir.Path("sub").c_str(), 0700);
    // Decodes to "select * from t;drop", but the expected query ends at the first ";", so "drop"
    // must not reach the run. The PUT case sends the same query to show that the method is refused
    // before anything runs.
    const std::string q = "?kpr=demo&SQL=select+*+from+t;drop";
    const HandleCase cases[] = {
        {"home", "GET /home HTTP/1.0\r\n\r\n", 200, "Content-Length: 7\r\n\r\n<home/>", 0},
        {"slash", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200, "<home/>", 0},
        {"two segments", "GET /a/b HTTP/1.0\r\n\r\n", 403, "403 Forbidden", 0},
        {"final slash", "GET /a/ HTTP/1.0\r\n\r\n", 200, "Content-Type: application/xml; charset=iso-8859-1\r\n", 0},
        {"missing file", "GET /nothere HTTP/1.0\r\n\r\n", 404, "HTTP/1.0 404 Not Found\r\n", 0},
        {"empty file", "GET /empty HTTP/1.0\r\n\r\n", 200, "Content-Length: 0\r\n\r\n", 0},
        {"a directory", "GET /sub HTTP/1.0\r\n\r\n", 404, "404 Not Found", 0},
        {"dot dot", "GET /.. HTTP/1.0\r\n\r\n", 403, "403 Forbidden", 0},
        {"no result file is kept", "GET /orvex.xml HTTP/1.0\r\n\r\n", 404, "404 Not Found", 0},
        {"empty path", "GET ?kpr=x HTTP/1.0\r\n\r\n", 404, "HTTP/1.0 404 Not found.\r\n", 0},
        {"PUT runs nothing", "PUT /" + q + " HTTP/1.0\r\n\r\n", 405, "405 Method Not Allowed", 0},
        {"HEAD", "HEAD / HTTP/1.0\r\n\r\n", 405, "405 Method Not Allowed", 0},
        {"query cut after ;", "GET /" + q + " HTTP/1.0\r\n\r\n", 200, "<dataset>select * from t;</dataset>", 1},
        {"double quotes become single", "POST /?kpr=demo&SQL=select+%22a%22+from+t HTTP/1.0\r\n\r\n", 200,
         "<dataset>select 'a' from t</dataset>", 1},
        {"name without value", "GET /?kpr&SQL=select+1 HTTP/1.0\r\n\r\n", 200, "<home/>", 0},
        {"kpr adding a key", "GET /?kpr=demo;Server=evil&SQL=select+1 HTTP/1.0\r\n\r\n", 400, "400 Bad Request", 0},
        {"kpr with a line break", "GET /?kpr=demo%0D%0AX:1&SQL=select+1 HTTP/1.0\r\n\r\n", 400, "400 Bad Request", 0},
        {"kpr with a quote", "GET /?kpr=de%22mo&SQL=select+1 HTTP/1.0\r\n\r\n", 400, "400 Bad Request", 0},
        {"kpr too long", "GET /?kpr=" + std::string(50, 'k') + "&SQL=select+1 HTTP/1.0\r\n\r\n", 400, "400", 0},
        {"query too long", "GET /?kpr=demo&SQL=" + std::string(1024, 'x') + " HTTP/1.0\r\n\r\n", 400, "400", 0},
        {"line too long", "GET / HTTP/1.0\r\nX-A: " + std::string(1100, 'a') + "\r\n\r\n", 400, "400", 0},
        {"secured: challenge", "GET /?kpr=secure&SQL=select+1 HTTP/1.0\r\n\r\n", 401,
         "WWW-Authenticate: Basic realm=\"secure\"\r\n", 1},
        {"grant/revoke secured", "GET /?kpr=grsecure&SQL=select+1 HTTP/1.0\r\n\r\n", 401, "401 Unauthorized", 1},
        {"bad credentials", "GET /?kpr=secure&SQL=select+1 HTTP/1.0\r\nAuthorization: Basic " + B64("ann:no") + "\r\n\r\n",
         401, "realm=\"secure\"", 1},
        {"good credentials", "GET /?kpr=secure&SQL=select+1 HTTP/1.0\r\nAuthorization: Basic " + B64("ann:pw") + "\r\n\r\n",
         200, "<dataset>select 1</dataset>", 1},
        {"header name in lower case", "GET /?kpr=secure&SQL=select+1 HTTP/1.0\r\nauthorization:   Basic " + B64("ann:pw") +
         "\r\n\r\n", 200, "<dataset>select 1</dataset>", 1},
        {"a directive string as user", "GET /?kpr=secure&SQL=select+1 HTTP/1.0\r\nAuthorization: Basic " +
         B64("$$QNUSER:Security=None") + "\r\n\r\n", 401, "401", 0},
        {"the special password", "GET /?kpr=secure&SQL=select+1 HTTP/1.0\r\nAuthorization: Basic " + B64("ann:$$ZADUZOZOR C") +
         "\r\n\r\n", 401, "401", 0},
        {"not Base64", "GET /?kpr=secure&SQL=select+1 HTTP/1.0\r\nAuthorization: Basic ann:pw\r\n\r\n", 401, "401", 0},
        {"no colon", "GET /?kpr=secure&SQL=select+1 HTTP/1.0\r\nAuthorization: Basic " + B64("annpw") + "\r\n\r\n", 401, "401", 0},
        {"empty password", "GET /?kpr=secure&SQL=select+1 HTTP/1.0\r\nAuthorization: Basic " + B64("ann:") + "\r\n\r\n", 401, "401", 0},
        {"brace in password", "GET /?kpr=secure&SQL=select+1 HTTP/1.0\r\nAuthorization: Basic " + B64("ann:p}w") + "\r\n\r\n", 401, "401", 0},
        {"a failed run", "GET /?kpr=broken&SQL=select+1 HTTP/1.0\r\n\r\n", 500, "500 Internal Server Error", 1},
        {"no request line", "\r\n", 400, "400", 0},
    };
    for (const HandleCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpGateway g;
        g.content = dir.path();
        g.run = FakeRun;
        rec.runs.clear();
        int status = 0;
        const std::string r = qncli::HttpHandle(g, c.request, &status);
        EXPECT_EQ(status, c.status);
        // rfind from position 0 can match only at the start, so this checks the status line. It
        // expects HTTP/1.0 even for the HTTP/1.1 request of the slash case.
        EXPECT_EQ(r.rfind("HTTP/1.0 " + std::to_string(c.status) + " ", 0), 0u) << r;
        EXPECT_NE(r.find(c.body_has), std::string::npos) << r;
        EXPECT_EQ(static_cast<int>(rec.runs.size()), c.runs);
        // The body is as long as the header says.
        const size_t h = r.find("\r\n\r\n");
        const size_t cl = r.find("Content-Length: ");
        // An ASSERT, to stop here: npos + 16 would wrap to 15 and stoul would be given an
        // unrelated part of the response.
        ASSERT_NE(cl, std::string::npos);
        // 16 is the length of "Content-Length: " and 4 that of the "\r\n\r\n" before the body;
        // stoul stops at the "\r" after the digits.
        EXPECT_EQ(std::stoul(r.substr(cl + 16)), r.size() - h - 4);
    }
}

TEST(HttpHelpers, ParseRequest) {
    // The cut at ";" comes after decoding: a%3Bb becomes "a;b" and then "a;". The parameters may
    // come in either order, a name without "=" gives an empty value, an unknown name is passed
    // over, and %zz stays as it is.
    struct Case { const char* target; const char* path; const char* kpr; const char* sql; bool ok; } cases[] = {
        {"/home", "/home", "", "", true},
        {"/a%20b?kpr=demo&SQL=select+*+from+t;drop", "/a b", "demo", "select * from t;", true},
        {"/?SQL=a%3Bb&kpr=k", "/", "k", "a;", true},
        {"/?kpr&SQL=x", "/", "", "x", true},
        {"/?x=1&kpr=k", "/", "k", "", true},
        {"/?kpr=%zz", "/", "%zz", "", true},
    };
    for (const Case& c : cases) {
        std::string p, k, s;
        EXPECT_EQ(qncli::parse_request(c.target, &p, &k, &s), c.ok) << c.target;
        EXPECT_EQ(p, c.path) << c.target;
        EXPECT_EQ(k, c.kpr) << c.target;
        EXPECT_EQ(s, c.sql) << c.target;
    }
}

TEST(HttpHelpers, ValidatePath) {
    // "//" loses a slash at each end and is left empty, which is accepted like "/"; "/a//" is left
    // as "a/", which still holds a slash and is refused. A path that is empty from the start is
    // refused.
    struct Case { const char* in; bool ok; const char* out; } cases[] = {
        {"/home", true, "home"}, {"/", true, ""}, {"/a/", true, "a"}, {"/a/b", false, ""}, {"", false, ""}, {"//", true, ""}, {"/a//", false, ""},
    };
    for (const Case& c : cases) {
        std::string p = c.in;
        EXPECT_EQ(qncli::validatePath(&p), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(p, c.out);
        }
    }
}

TEST(HttpHelpers, Base64) {
    // The refused texts have a length that is no multiple of four (YQ=), too much padding (Y===),
    // padding before the end, a character outside the alphabet, or nothing at all.
    struct Case { const char* in; bool ok; const char* out; } cases[] = {
        {"YW5uOnB3", true, "ann:pw"}, {"YQ==", true, "a"}, {"YWI=", true, "ab"}, {"YQ=", false, ""},
        {"Y===", false, ""}, {"YQ==YQ==", false, ""}, {"YW5u*nB3", false, ""}, {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(qncli::base64_decode(c.in, &out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
}

// Each control byte becomes one "?", so "\r\n" gives two and the length stays 5.
TEST(HttpHelpers, LogSafe) { EXPECT_EQ(qncli::LogSafe("a\r\nb\x01"), "a??b?"); }

}  // namespace
