// clisess.cpp - the client session shared by the interactive client and the HTTP gateway.
#include "driver/clisess.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/ini.h"
#include "common/inival.h"
#include "common/msg.h"

namespace qncli {

// The handles build on one another: the environment comes first, ConnectWith allocates the
// connection from it, and create_stmt needs that connection. Teardown runs in reverse, through
// destroy_stmt, ds_disconnect and destroy_env, each of which clears its pointer so that a repeated
// call does nothing.
int create_env(CliSession* s) {
    if (AllocEnv(&s->env) != 0) return -1;
    return 0;
}

int create_stmt(CliSession* s) {
    if (!s->connection || AllocStmt(s->connection, &s->statement) != 0) {
        // A failed allocation leaves a null pointer, so destroy_stmt has nothing to free
        // afterwards.
        s->statement = nullptr;
        return -1;
    }
    return 0;
}

void destroy_stmt(CliSession* s) {
    if (s->statement) FreeStmt(s->statement, 1);
    s->statement = nullptr;
}

// The statement pointer is dropped along with the connection, so a later destroy_stmt cannot reach
// a statement whose connection is gone. A connection that never got as far as state 2 is freed
// without a Disconnect call.
void ds_disconnect(CliSession* s) {
    if (!s->connection) return;
    if (s->connection->state == 2) Disconnect(s->connection);
    FreeConnect(s->connection);
    s->connection = nullptr;
    s->statement = nullptr;
}

void destroy_env(CliSession* s) {
    if (s->env) FreeEnv(s->env);
    s->env = nullptr;
}

std::string ServerIniPath() {
    char path[INI_PATH_SIZE] = "";
    if (getVIniFile(path, sizeof path) != 0) return "orvexsd.ini";
    return path;
}

// Returns 1 when both values were found, otherwise 0, in which case one of the outputs may still
// be filled. A null ini_path selects the file from ServerIniPath.
int get_server_port(const char* dictionary, std::string* server, std::string* port, const char* ini_path) {
    char buf[1024];
    const std::string ini = ini_path ? ini_path : ServerIniPath();
    GetIniStringClient(dictionary, "Server", "", buf, sizeof buf, ini.c_str());
    *server = trim(buf);
    GetIniStringClient(dictionary, "Port", "", buf, sizeof buf, ini.c_str());
    *port = trim(buf);
    // Server and port are replaced as a pair. A section that has a Server but no Port takes both
    // from the defaults, so a host is never combined with a port meant for another one.
    if (server->empty() || port->empty()) {
        GetIniStringClient("Configuration Settings", "DefaultServer", "", buf, sizeof buf, ini.c_str());
        *server = trim(buf);
        GetIniStringClient("Configuration Settings", "DefaultPort", "", buf, sizeof buf, ini.c_str());
        *port = trim(buf);
    }
    return !server->empty() && !port->empty() ? 1 : 0;
}

// Splits at the first colon, so "ann:x:y" gives user "ann" and password "x:y". Without a colon the
// password output keeps whatever the caller had in it.
void extract_user_password(const std::string& text, std::string* user, std::string* password) {
    const size_t c = text.find(':');
    if (c == std::string::npos) {
        *user = text;
        return;
    }
    *user = text.substr(0, c);
    *password = text.substr(c + 1);
}

std::string LoginName() {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && pw->pw_name[0]) return pw->pw_name;
    return "none";
}

// A closing brace would end the value early and let the rest be read as further connection
// attributes, so such text is refused and out stays unchanged.
bool BraceValue(const std::string& v, std::string* out) {
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and fail
    // the control character test.
    for (unsigned char c : v)
        if (c == '}' || c < 0x20 || c == 0x7f) return false;
    *out = "{" + v + "}";
    return true;
}

void WipeText(std::string& s) {
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // about to be discarded.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

bool BuildConnectString(const CliLogin& l, std::string* out) {
    std::string pwd = l.pwd;
    if (l.mode) {
        // The internal modes travel as the special password; a retry after a prompt adds the
        // real password after "+".
        pwd = std::string("$$ZADUZOZOR ") + l.mode + (l.retry ? "+" + l.pwd : "");
    }
    // The group password is sent in a plain login or in a retry, but not on the first attempt with
    // a mode.
    const std::string gr_pwd = l.mode && !l.retry ? "" : l.gr_pwd;
    std::string b[6];
    const bool ok = BraceValue(l.dsn, &b[0]) && BraceValue(l.uid, &b[1]) && BraceValue(pwd, &b[2]) &&
                    BraceValue(l.gr_uid, &b[3]) && BraceValue(gr_pwd, &b[4]) && BraceValue(l.server, &b[5]);
    if (ok) {
        *out = "DSN=" + b[0] + ";UID=" + b[1] + ";PWD=" + b[2] + ";GR_UID=" + b[3] + ";GR_PWD=" + b[4] +
               ";Server=" + b[5] + ";Port=" + std::to_string(l.port) + (l.http ? ";HTTP=1;" : "");
    }
    // These copies are wiped whether or not the string was built. The finished string still
    // contains the passwords, and ConnectWith wipes the one it is given.
    WipeText(pwd);
    WipeText(b[2]);
    WipeText(b[4]);
    return ok;
}

// Wipes cs on every path, so another attempt needs a newly built string. After a failed connect
// the handle stays allocated: get_odbc_error reads the error through it, and the next call reuses
// it.
int ConnectWith(CliSession* s, std::string& cs, std::string* text, std::string* state) {
    if (!s->connection && AllocConnect(s->env, &s->connection) != 0) {
        s->connection = nullptr;
        WipeText(cs);
        *text = "Failed to allocate a connection";
        *state = "S1001";
        return -1;
    }
    const int16_t rc = DriverConnect(s->connection, cs.c_str(), static_cast<int32_t>(cs.size()), nullptr, 0, nullptr);
    WipeText(cs);
    if (rc == 0 || rc == 1) return 0;
    if (!get_odbc_error(s, text, state)) {
        *text = "Unable to retrieve ODBC error";
        *state = "S1000";
    }
    return -1;
}

void ReadReadOnly(CliSession* s) {
    char buf[8] = "";
    int16_t len = 0;
    // Cleared first, so a failed query leaves the session marked as writable.
    s->read_only = false;
    if (GetInfo(s->connection, 25, buf, sizeof buf, &len) == 0 && buf[0] == 'Y') s->read_only = true;
}

// Removes the leading run of bracketed tags: "[A][B]No table" becomes "No table". Brackets later
// in the message stay.
std::string StripPrefixes(const char* text) {
    std::string t = text ? text : "";
    const size_t close = t.find(']');
    if (t.empty() || t[0] != '[' || close == std::string::npos) return t;
    size_t i = close + 1;
    while (i < t.size() && t[i] == '[') {
        const size_t c = t.find(']', i);
        // A tag that is never closed is kept as part of the message.
        if (c == std::string::npos) break;
        i = c + 1;
    }
    return t.substr(i);
}

int get_odbc_error(CliSession* s, std::string* text, std::string* state) {
    char st[6] = "", buf[512] = "";
    int32_t native = 0, len = 0;
    // Asks the most specific handle first, then the connection, then the environment, moving on
    // only when a call yields nothing. The outputs are written only if one of them succeeds.
    if (Error(s->env, s->connection, s->statement, st, &native, buf, sizeof buf, &len) != 0 &&
        Error(s->env, s->connection, nullptr, st, &native, buf, sizeof buf, &len) != 0 &&
        Error(s->env, nullptr, nullptr, st, &native, buf, sizeof buf, &len) != 0)
        return 0;
    *text = StripPrefixes(buf);
    *state = st;
    return 1;
}

int SQLGetInfoEsc(CliSession* s, const std::string& cmd, std::string* reply, bool* cut) {
    if (cut) *cut = false;
    if (!s->connection) return -1;
    // The command travels in the reply buffer; a command longer than the buffer cannot be sent.
    if (cmd.size() >= static_cast<size_t>(kEscapeReply)) return -1;
    // The zero fill terminates the command, since the size check above leaves room for at least
    // one null byte.
    std::string buf(static_cast<size_t>(kEscapeReply), '\0');
    std::memcpy(buf.data(), cmd.data(), cmd.size());
    int16_t len = 0;
    const int16_t rc = GetInfo(s->connection, 1001, buf.data(), kEscapeReply, &len);
    if (rc != 0 && rc != 1) return -1;
    buf.resize(strnlen(buf.data(), buf.size()));
    if (rc == 1 && cut) *cut = true;
    // A cut reply still counts as success, so its pending warning is cleared to keep it out of a
    // later error report.
    if (rc == 1) ClearErr(&s->connection->err);
    *reply = buf;
    return 0;
}

void get_engine_info(CliSession* s) {
    std::string r;
    if (SQLGetInfoEsc(s, "EngineInfo;", &r) == 0) s->engine_revision = r.substr(0, 29);
}

// Reads entries of the form [name;number;revision], at most ten. "[db;3;A1][x]" gives db with
// number 3 and revision A1, then x with the default number and revision.
void ParseDsdInfo(CliSession* s, const std::string& reply) {
    s->sources.clear();
    size_t i = 0;
    while (s->sources.size() < 10) {
        const size_t open = reply.find('[', i);
        if (open == std::string::npos) break;
        const size_t close = reply.find(']', open);
        if (close == std::string::npos) break;
        const std::string e = reply.substr(open + 1, close - open - 1);
        CliDataSource d;
        const size_t a = e.find(';');
        const size_t b = a == std::string::npos ? a : e.find(';', a + 1);
        d.name = e.substr(0, std::min(a, e.size())).substr(0, 20);
        if (a != std::string::npos) d.number = std::atoi(e.c_str() + a + 1);
        if (b != std::string::npos) d.revision = e.substr(b + 1, 32);
        s->sources.push_back(d);
        i = close + 1;
    }
}

// If the request fails, the earlier source list stays in place.
void get_dsd_info(CliSession* s, const char* cmd) {
    std::string r;
    if (SQLGetInfoEsc(s, cmd, &r) == 0) ParseDsdInfo(s, r);
}

bool LeftJustified(int16_t type) { return type == 1 || type == 12 || type == -1; }

int get_col_len(int16_t type, int name_len, uint32_t precision, int16_t scale, bool exporting) {
    int w;
    switch (type) {
    // Adds a place for the sign and, with a nonzero scale, one for the decimal point: precision 10
    // and scale 2 give 12.
    case 2: case 3: w = static_cast<int>(precision) + 1 + (scale != 0 ? 1 : 0); break;
    case 4: w = 11; break;
    case 5: w = 6; break;
    case 8: w = 22; break;
    case 9: w = 10; break;
    // A timestamp keeps its fraction: the precision the server gives when it is wider.
    case 11:
        // The widest of three estimates wins: precision 0 with scale 6 gives 26, from 20 for the
        // date, time and point plus 6 digits.
        w = std::max({19, static_cast<int>(std::min<uint32_t>(precision, 40)), scale > 0 ? 20 + std::min<int>(scale, 9) : 0});
        break;
    case -11: w = 36; break;
    case -5: w = 20; break;
    case -6: w = 4; break;
    // Binary values are shown as hexadecimal text, two characters a byte.
    case -2: case -3: case -4: w = static_cast<int>(std::min<uint32_t>(precision, 0x3FFFFFFF)) * 2; break;
    // The cap keeps a huge precision from becoming a negative int. The binary case caps at half of
    // that so that doubling still fits.
    default: w = static_cast<int>(std::min<uint32_t>(precision, 0x7FFFFFFF)); break;
    }
    // On screen the column must also hold its heading; an export can be narrower than the name.
    if (!exporting) w = std::max(w, name_len);
    return std::max(w, 4);
}

// Collects a value of any length piece by piece. A null value returns 0 with empty text and
// is_null set; on -1, out may hold the pieces read so far.
int GetWholeText(Stmtbuf* st, uint16_t col, std::string* out, bool* is_null) {
    out->clear();
    *is_null = false;
    char buf[8192];
    for (;;) {
        int64_t ind = 0;
        const int16_t rc = GetData(st, col, 1, buf, sizeof buf, &ind);
        if (rc == 100) return 0;
        if (rc != 0 && rc != 1) return -1;
        if (ind == -1) {
            *is_null = true;
            return 0;
        }
        // The last byte is reserved for the terminator, so a piece adds at most 8191 characters; a
        // text of 20000 arrives as 8191, 8191 and 3618.
        const size_t got = strnlen(buf, sizeof buf - 1);
        out->append(buf, got);
        if (rc == 0) return 0;
        // Return code 1 means that more of the value remains, so the warning is cleared before the
        // next piece is fetched.
        ClearErr(&st->err);
    }
}

// Removes trailing spaces only; tabs and line ends stay, unlike in trim.
std::string trimr(const std::string& s) {
    size_t e = s.size();
    while (e > 0 && s[e - 1] == ' ') --e;
    return s.substr(0, e);
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string str_toupper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace qncli
