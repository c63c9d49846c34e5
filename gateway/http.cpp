// http.cpp - the HTTP gateway orvexhttp.
#include "gateway/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <vector>

#include "common/ini.h"
#include "common/log.h"
#include "common/qnnet.h"
#include "driver/clisess.h"
#include "gateway/svr.h"

namespace qncli {
namespace {

// Answers HTTP requests from one event loop: it either returns a file from the content directory
// or runs an SQL query against a named dictionary and returns the resulting document. Each socket
// has an HttpConn in the gateway's map. OnClientAction collects bytes until RequestEnd finds a
// whole request, HttpHandle builds the full response, and OnClientWrite sends it piece by piece
// and ends the connection. The callbacks return 0 to keep a connection and 1 when it is finished.
// A query runs inside the loop, so other clients wait meanwhile; Sweep drops those past their
// deadline.
constexpr const char* kGatewayRevision = "1.00.0300";

// Any code not listed reads as "Not Found", so a new status needs a case here.
const char* Reason(int code) {
    switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "Not Found";
    }
}

std::string Response(int code, const char* reason, const std::string& extra, const char* type, const std::string& body) {
    char head[256];
    std::snprintf(head, sizeof head, "HTTP/1.0 %d %s\r\n", code, reason);
    // The status line is copied into r before the buffer is reused for the next headers. Lines in
    // extra must bring their own line ends, as the challenge header does.
    std::string r = head + extra;
    std::snprintf(head, sizeof head, "Content-Type: %s; charset=iso-8859-1\r\nContent-Length: %zu\r\n\r\n", type,
                  body.size());
    return r + head + body;
}

std::string ErrorResponse(int code, const char* reason = nullptr, const std::string& extra = "") {
    const char* r = reason ? reason : Reason(code);
    const std::string body = "<html><head><title>" + std::string(r) + "</title></head><body><h1>" +
                             std::to_string(code) + " " + r + "</h1></body></html>";
    return Response(code, r, extra, "text/html", body);
}

// HttpHandle puts the name inside a quoted header value, so quotes, blanks and line ends must not
// get through. The unsigned char matters: isalnum is undefined for negative values.
bool PlainName(const std::string& k) {
    if (k.empty() || k.size() > kHttpKprMax) return false;
    for (unsigned char c : k)
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool HasControl(const std::string& s) {
    // As a signed char, a byte above 0x7f would be negative and count as a control character.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The query, as the gateway runs it: double quotes become single quotes.
int runQry(HttpGateway& g, HttpRequest& req, std::string* doc) {
    for (char& c : req.query)
        if (c == '"') c = '\'';
    // Usable credentials have at least three bytes, as in "a:b", so this branch takes the requests
    // that came without an Authorization header.
    if (req.credentials.size() < 2) {
        req.login_mode = 'N';
        req.credentials.clear();
    }
    const int rc = g.run(req, doc, g.ini_path.empty() ? nullptr : g.ini_path.c_str());
    if (rc == -3) LOGMSG(nullptr, LOG_DBG, "Grant and revoke security enabled on %s", req.dictionary.c_str());
    if (rc == -2) LOGMSG(nullptr, LOG_DBG, "Multitier security enabled on %s", req.dictionary.c_str());
    // Only 0, -2 and -3 keep their meaning. The caller answers the two security codes with 401 and
    // everything else with 500.
    return rc == 0 || rc == -2 || rc == -3 ? rc : -1;
}

struct Parsed {
    std::string method, target, authorization;
    bool have_auth = false;
    bool bad = false;
};

// Reads lines up to the blank one, so a body is never looked at. "GET /a?kpr=x HTTP/1.0" gives the
// method "GET" and the target "/a?kpr=x"; without a version the target runs to the line's end.
// Lines without a blank are passed over until a request line is found, and a head without one is
// bad. If Authorization is repeated, the last one counts.
Parsed ParseHead(const std::string& request) {
    Parsed p;
    size_t i = 0;
    bool have_method = false;
    for (;;) {
        const size_t e = request.find("\r\n", i);
        if (e == std::string::npos) break;
        const std::string line = request.substr(i, e - i);
        i = e + 2;
        if (line.empty()) break;
        if (line.size() > kHttpLineMax) {
            p.bad = true;
            break;
        }
        if (!have_method) {
            const size_t b = line.find(' ');
            if (b == std::string::npos) continue;
            have_method = true;
            p.method = line.substr(0, b);
            const size_t t = line.find(' ', b + 1);
            p.target = line.substr(b + 1, t == std::string::npos ? std::string::npos : t - b - 1);
            continue;
        }
        const size_t c = line.find(':');
        if (c == std::string::npos) continue;
        if (strcasecmp(line.substr(0, c).c_str(), "Authorization") == 0) {
            size_t v = c + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            p.authorization = line.substr(v);
            p.have_auth = true;
        }
    }
    if (!have_method) p.bad = true;
    return p;
}

// The credentials of an Authorization value, or false.
bool BasicCredentials(const std::string& value, std::string* cred) {
    if (value.size() < 6 || strncasecmp(value.c_str(), "Basic ", 6) != 0) return false;
    size_t i = 6;
    while (i < value.size() && value[i] == ' ') ++i;
    return base64_decode(value.substr(i), cred) && CredentialsUsable(*cred);
}

std::string ServeFile(HttpGateway& g, std::string path, int* status) {
    // An empty path is what validatePath makes of "/". It has also refused inner slashes, so the
    // name below stays directly in the content directory once the two dot names are excluded.
    if (path.empty() || path == "home") path = "home.xml";
    if (path == "." || path == "..") {
        *status = 403;
        return ErrorResponse(403);
    }
    const std::string name = g.content + "/" + path;
    // O_NOFOLLOW makes a symbolic link fail to open. O_NONBLOCK keeps a named pipe from stalling
    // the whole loop while it waits for a writer. The type is then checked on the open descriptor,
    // so it is that of the file actually read.
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        LOGMSG(nullptr, LOG_ERR, "Unable to open file %s", LogSafe(name).c_str());
        *status = 404;
        return ErrorResponse(404);
    }
    std::string body;
    char buf[1024];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A signal can interrupt a read before it delivers anything; that is no failure, and the
        // read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            LOGMSG(nullptr, LOG_ERR, "Failed to read the file %s", LogSafe(name).c_str());
            *status = 500;
            return ErrorResponse(500);
        }
        if (n == 0) break;
        body.append(buf, static_cast<size_t>(n));
    }
    if (close(fd) != 0) {
        LOGMSG(nullptr, LOG_ERR, "Failed to close file %s", LogSafe(name).c_str());
        *status = 500;
        return ErrorResponse(500);
    }
    *status = 200;
    return Response(200, "OK", "", "application/xml", body);
}

// The end of the request (header block and any body) in what arrived: 0 not yet whole,
// npos when it can never be (too long, a bad length).
size_t RequestEnd(const std::string& in) {
    const size_t h = in.find("\r\n\r\n");
    // Without a blank line more bytes may still complete the head, but only while it is within
    // kHttpHeadMax. This bounds what a client can make the gateway store.
    if (h == std::string::npos) return in.size() > kHttpHeadMax ? std::string::npos : 0;
    if (h + 4 > kHttpHeadMax) return std::string::npos;
    size_t body = 0;
    for (size_t i = 0; i < h;) {
        // This search cannot fail, since i stays below h and a line end stands at h.
        const size_t e = in.find("\r\n", i);
        const std::string line = in.substr(i, e - i);
        i = e + 2;
        if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
            const std::string v = trim(line.substr(15));
            // Eight digits at most keep the number well inside a long before it is compared with
            // the body limit.
            if (v.empty() || v.size() > 8 || v.find_first_not_of("0123456789") != std::string::npos)
                return std::string::npos;
            body = static_cast<size_t>(std::atol(v.c_str()));
            if (body > kHttpBodyMax) return std::string::npos;
        }
    }
    // A blank line found at offset 60 and a length of 5 give 60 + 4 + 5 = 69. Bytes past that
    // point are not part of the request, and OnClientAction cuts them off.
    return in.size() >= h + 4 + body ? h + 4 + body : 0;
}

// ---- the loop's callbacks ----

void Drop(HttpGateway& g, int sock) {
    // The loop must forget the socket before it is closed, because the system may give the same
    // number to the next client.
    SvrRemoveClient(sock);
    QNNetDisconnect(sock);
    g.conns.erase(sock);
}

void Sweep(HttpGateway& g) {
    const time_t now = time(nullptr);
    // The late sockets are gathered first because Drop erases from the map, which must not happen
    // to the element the loop stands on.
    std::vector<int> late;
    for (auto& [sock, c] : g.conns)
        if (now > c.deadline) late.push_back(sock);
    for (int s : late) {
        LOGMSG(nullptr, LOG_DBG, "HTTP client %d dropped after %d seconds", s, kHttpClientSeconds);
        Drop(g, s);
    }
}

void OnNewClient(void* ctx, int sock) {
    auto& g = *static_cast<HttpGateway*>(ctx);
    LOGMSG(nullptr, LOG_DBG, "New HTTP client %d ", sock);
    // With blocking off, a slow client cannot hold up the loop on a read or write.
    SvrClientBlocking(sock, 0);
    HttpConn c;
    c.deadline = time(nullptr) + kHttpClientSeconds;
    g.conns[sock] = c;
    Sweep(g);
}

void OnTimeout(void* ctx) { Sweep(*static_cast<HttpGateway*>(ctx)); }

void OnClientGone(void* ctx, int sock) {
    auto& g = *static_cast<HttpGateway*>(ctx);
    LOGMSG(nullptr, LOG_DBG, "HTTP client %d gone.", sock);
    QNNetDisconnect(sock);
    g.conns.erase(sock);
}

void OnServerError(void*, const char* text) { LOGMSG(nullptr, LOG_ERR, "HTTP: %s error %d", text, errno); }

void StartResponse(HttpConn& c, int sock, std::string response, int status) {
    c.responding = true;
    c.out = std::move(response);
    c.sent = 0;
    c.status = status;
    // The deadline starts again here, so the time spent on receiving and on the query is not taken
    // from the time for sending.
    c.deadline = time(nullptr) + kHttpClientSeconds;
    c.in.clear();
    SvrWatchWrite(sock, 1);
}

int OnClientAction(void* ctx, int sock) {
    auto& g = *static_cast<HttpGateway*>(ctx);
    auto it = g.conns.find(sock);
    if (it == g.conns.end()) return 1;
    HttpConn& c = it->second;
    char buf[4096];
    size_t n = 0;
    const int rc = QNNetReadNoBlock(sock, buf, sizeof buf, &n);
    if (rc == -1) {
        // The peer closed its side: a response still goes out, but its end of input is not
        // read again (it would be readable on every pass).
        if (!c.responding) return 1;
        SvrMuteRead(sock, 1);
        return 0;
    }
    if (rc != 0) {
        LOGMSG(nullptr, LOG_ERR, "Net error! %d\n", rc);
        return 1;
    }
    // The request has been answered already, and its buffer was cleared by StartResponse.
    if (c.responding) return 0;                  // anything after the request is ignored
    c.in.append(buf, n);
    const size_t end = RequestEnd(c.in);
    if (end == 0) return 0;
    int status = 400;
    // A request that can never be complete is answered with 400 at once instead of waiting for the
    // deadline.
    std::string response = end == std::string::npos ? ErrorResponse(400) : HttpHandle(g, c.in.substr(0, end), &status);
    // The query may have taken long: the others' deadlines are checked again.
    StartResponse(c, sock, std::move(response), status);
    Sweep(g);
    return g.conns.count(sock) ? 0 : 1;
}

int OnClientWrite(void* ctx, int sock) {
    auto& g = *static_cast<HttpGateway*>(ctx);
    auto it = g.conns.find(sock);
    if (it == g.conns.end()) return 1;
    HttpConn& c = it->second;
    size_t sent = 0;
    // The socket may take only part of the data. If 4000 of 10000 bytes go out, the next call
    // starts at offset 4000 with 6000 left.
    const int rc = QNNetWriteNoBlock(sock, c.out.data() + c.sent, c.out.size() - c.sent, &sent);
    if (rc != 0) return 1;
    c.sent += sent;
    if (c.sent < c.out.size()) return 0;
    LOGMSG(nullptr, LOG_DBG, "HTTP server responded %d", c.status);
    // Closing only the sending side tells the client that the response is complete before the
    // connection is given up.
    shutdown(sock, SHUT_WR);
    return 1;
}

}  // namespace

// Control bytes become question marks, so a name sent by a client cannot start a line of its own
// in the log.
std::string LogSafe(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// Decodes in a single pass: "%41" gives 4 * 16 + 1 = 65, the letter A, while "%2541" gives "%41"
// and is not decoded again. A percent sign without two hex digits after it is kept as it stands.
std::string filter_path(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
            out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits first and decodes each part afterwards, so an encoded "&" or "=" stays inside its value.
// "/home?kpr=demo&SQL=select+1;x" gives the path "/home", kpr "demo" and sql "select 1;". The
// names are case-sensitive, and a repeated one replaces the earlier value.
bool parse_request(const std::string& target, std::string* path, std::string* kpr, std::string* sql) {
    const size_t q = target.find('?');
    *path = filter_path(target.substr(0, q));
    kpr->clear();
    sql->clear();
    if (path->size() > kHttpLineMax) return false;
    if (q == std::string::npos) return true;
    size_t i = q + 1;
    while (i < target.size()) {
        const size_t amp = target.find('&', i), eq = target.find('=', i);
        if (eq == std::string::npos || (amp != std::string::npos && amp < eq)) {
            // A name without a value sets nothing.
            if (amp == std::string::npos) break;
            i = amp + 1;
            continue;
        }
        const std::string name = filter_path(target.substr(i, eq - i));
        const size_t vend = amp == std::string::npos ? target.size() : amp;
        std::string value = filter_path(target.substr(eq + 1, vend - eq - 1));
        if (name == "kpr") {
            *kpr = value;
        } else if (name == "SQL") {
            // The text is cut after its first semicolon, so at most one statement is passed on.
            // The length limit below applies to what is left.
            const size_t semi = value.find(';');
            if (semi != std::string::npos) value.resize(semi + 1);
            *sql = value;
        }
        if (value.size() > kHttpLineMax) return false;
        i = vend + 1;
    }
    return true;
}

// Drops the first character and one closing slash: "/home/" becomes "home", and "/" becomes empty.
// "/a/b" is refused, and so is "/a%2Fb", since the path is already decoded. On refusal the
// caller's path stays unchanged.
bool validatePath(std::string* path) {
    if (path->empty()) return false;
    std::string p = path->substr(1);
    if (!p.empty() && p.back() == '/') p.pop_back();
    if (p.find('/') != std::string::npos) return false;
    *path = p;
    return true;
}

// Each group of four characters makes 24 bits and up to three bytes: "YTpi" has the values 24, 19,
// 41 and 34, which give 0x613A62, or "a:b". "YQ==" has two padding places and gives only "a".
bool base64_decode(const std::string& in, std::string* out) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out->clear();
    if (in.empty() || in.size() % 4 != 0) return false;
    for (size_t i = 0; i < in.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = in[i + k];
            if (c == '=') {
                // Padding: only in the last group's last two places, and nothing after it.
                if (i + 4 != in.size() || k < 2) return false;
                ++pad;
                // Padding still shifts by six, so the bits before it end up in the places the byte
                // extraction expects.
                v <<= 6;
                continue;
            }
            if (pad) return false;
            const size_t d = alphabet.find(c);
            if (d == std::string::npos) return false;
            v = (v << 6) | static_cast<uint32_t>(d);
        }
        out->push_back(static_cast<char>((v >> 16) & 0xff));
        if (pad < 2) out->push_back(static_cast<char>((v >> 8) & 0xff));
        if (pad < 1) out->push_back(static_cast<char>(v & 0xff));
    }
    return true;
}

bool CredentialsUsable(const std::string& cred) {
    // The first colon separates the two parts, so a password may contain colons itself. Neither
    // part may be empty.
    const size_t c = cred.find(':');
    if (c == std::string::npos || c == 0 || c + 1 >= cred.size()) return false;
    for (unsigned char ch : cred)
        if (ch < 0x20 || ch == 0x7f || ch == '}') return false;
    const std::string user = cred.substr(0, c), pwd = cred.substr(c + 1);
    if (user.rfind("$$", 0) == 0) return false;
    if (pwd.rfind("$$ZADUZOZOR", 0) == 0) return false;
    return true;
}

std::string HttpHandle(HttpGateway& g, const std::string& request, int* status) {
    const Parsed p = ParseHead(request);
    if (p.bad) {
        *status = 400;
        return ErrorResponse(400);
    }
    std::string path, kpr, sql;
    // The path checks come before the method check, so a DELETE on a forbidden path gets 403 and
    // not 405.
    if (!parse_request(p.target, &path, &kpr, &sql) || HasControl(path)) {
        *status = 400;
        return ErrorResponse(400);
    }
    // A target such as "?kpr=demo" has nothing before the question mark.
    if (path.empty()) {
        *status = 404;
        return ErrorResponse(404, "Not found.");
    }
    const std::string shown = path;
    if (!validatePath(&path)) {
        LOGMSG(nullptr, LOG_DBG, "The path is forbidden %s", LogSafe(shown).c_str());
        *status = 403;
        return ErrorResponse(403);
    }
    if (p.method != "GET" && p.method != "POST") {
        *status = 405;
        return ErrorResponse(405);
    }
    // A query needs both values with at least two characters each. If either is missing, the
    // request is for a file and the other value is ignored.
    if (kpr.size() < 2 || sql.size() < 2) return ServeFile(g, path, status);
    // The name becomes a connect-string value, a realm and markup: a plain name only.
    if (!PlainName(kpr)) {
        *status = 400;
        return ErrorResponse(400);
    }
    HttpRequest req;
    req.dictionary = kpr;
    req.query = sql;
    const std::string challenge = "WWW-Authenticate: Basic realm=\"" + kpr + "\"\r\n";
    // Without the header the query is tried with no login. Only when the dictionary asks for one
    // does the 401 with its challenge go out, and the client can repeat the request with
    // credentials.
    if (p.have_auth) {
        if (!BasicCredentials(p.authorization, &req.credentials)) {
            WipeText(req.credentials);
            LOGMSG(nullptr, LOG_ERR, "Unauthorised access for dictionary %s", kpr.c_str());
            *status = 401;
            return ErrorResponse(401, nullptr, challenge);
        }
        req.login_mode = 'M';
    }
    std::string doc;
    const int rc = runQry(g, req, &doc);
    // Wiping right after the run, before the result is looked at, covers each of the three ways
    // out below.
    WipeText(req.credentials);
    if (rc == -2 || rc == -3) {
        LOGMSG(nullptr, LOG_ERR, "Unauthorised access for dictionary %s", kpr.c_str());
        *status = 401;
        return ErrorResponse(401, nullptr, challenge);
    }
    if (rc != 0) {
        *status = 500;
        return ErrorResponse(500);
    }
    *status = 200;
    return Response(200, "OK", "", "application/xml", doc);
}

int HttpMain(int argc, char** argv) {
    if (argc != 2) {
        std::printf("Cannot start HTTP server, try \" orvexhttp port=7999\" ");
        return 1;
    }
    if (std::strncmp(argv[1], "port=", 5) != 0) {
        std::printf("Cannot start HTTP server as port number not supplied");
        return 1;
    }
    const std::string port_text = argv[1] + 5;
    const int port = std::atoi(port_text.c_str());
    // atoi stops at the first non-digit and would take "80x" as 80, so the text is checked as well
    // as the number.
    if (port_text.empty() || port_text.find_first_not_of("0123456789") != std::string::npos || port <= 0 || port > 65535) {
        std::printf("Cannot start HTTP server as port number not supplied");
        return 1;
    }
    // The loop hands this object's address to the callbacks, so it has to live as long as the loop
    // runs.
    static HttpGateway g;
    g.ini_path = ServerIniPath();
    std::vector<char> buf(4096);
    GetIniStringClient("Configuration Settings", "HTTPContent", "", buf.data(), static_cast<int>(buf.size()),
                       g.ini_path.c_str());
    g.content = trim(buf.data());
    if (g.content.empty()) {
        LOGMSG(nullptr, LOG_ERR, "HTTP Server aborting as HTTPContent INI directive not set");
        return 1;
    }
    GetIniStringClient("Configuration Settings", "HTTPListenAddress", "", buf.data(), static_cast<int>(buf.size()),
                       g.ini_path.c_str());
    const std::string listen_at = trim(buf.data());
    // An unset address means that only this machine can connect; "*" opens the port on all
    // interfaces.
    uint32_t address = INADDR_LOOPBACK;
    if (listen_at == "*") {
        address = INADDR_ANY;
    } else if (!listen_at.empty()) {
        in_addr a{};
        if (inet_pton(AF_INET, listen_at.c_str(), &a) != 1) {
            LOGMSG(nullptr, LOG_ERR, "HTTPListenAddress %s is no IPv4 address", LogSafe(listen_at).c_str());
            return 1;
        }
        // inet_pton gives network byte order, while the INADDR constants used above are in host
        // order. The conversion makes all three cases agree.
        address = ntohl(a.s_addr);
    }
    const int lsock = QNNetServerInit2(port, 5, address);
    if (lsock < 0) {
        std::printf("NetServerInit failed\n");
        return 1;
    }
    // Writing to a connection the client has closed would otherwise end the process; now the write
    // fails and only that client is dropped.
    signal(SIGPIPE, SIG_IGN);
    LOGMSG(nullptr, LOG_DBG, "HTTP server[%s]  started on port %d", kGatewayRevision, port);
    std::printf("listening on port %d\n", port);
    // Output to a pipe is buffered, so without the flush a program waiting for this line would not
    // see it while the loop runs.
    std::fflush(stdout);
    SvrCallbacks cb{};
    cb.newclient = OnNewClient;
    cb.timeout = OnTimeout;
    cb.clientgone = OnClientGone;
    cb.servererror = OnServerError;
    cb.clientaction = OnClientAction;
    cb.clientwrite = OnClientWrite;
    char msg[256];
    SvrLoop(&g, lsock, -1, &cb, 0, msg, sizeof msg);
    return 0;
}

}  // namespace qncli
