// client.cpp - environment and connection records of the client library, the connect
// handshake, connection options, transactions, disconnect and error records.
#include "driver/client.h"

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

#include "common/qnnet.h"
#include "common/valcodec.h"

namespace qncli {
namespace {

// Cuts the text to size - 1 bytes and ends it with a NUL; a null src gives an empty string. With
// size 0 nothing is written.
void Copy(char* dst, size_t size, const char* src) {
    if (size == 0) return;
    std::snprintf(dst, size, "%s", src ? src : "");
}

// Wipes a secret before its memory goes back (the compiler may not drop these stores).
void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// A negative length, -3 included, means that the text runs to its NUL. Otherwise the text ends at
// the NUL or after len bytes, whichever comes first: "ab\0cd" with length 5 gives "ab". A null
// pointer gives an empty string.
std::string Text(const char* p, int32_t len) {
    if (!p) return {};
    if (len == -3 || len < 0) return std::string(p);
    return std::string(p, strnlen(p, static_cast<size_t>(len)));
}

// A value for the connect string: braced, so that ";" or "}" inside cannot add keys.
std::string Braced(const std::string& v) {
    // A closing brace inside the value is doubled, so a}b becomes {a}}b}, and GetParamValue turns
    // it back into a}b when it reads that key.
    std::string out = "{";
    for (char c : v) {
        if (c == '}') out += "}}";
        else out += c;
    }
    return out + "}";
}

// Takes the separator from the host program's current locale, but only a single "," or ".";
// anything else, longer strings included, falls back to ".".
char DecimalSeparator() {
    const lconv* lc = std::localeconv();
    if (lc && lc->decimal_point && (lc->decimal_point[0] == ',' || lc->decimal_point[0] == '.') &&
        lc->decimal_point[1] == '\0')
        return lc->decimal_point[0];
    return '.';
}

// Value of a key: the connect string first, else the DSN's section of ODBC.INI (unless the
// string says QNDSN).
void GetParamString(const char* dsn, const char* name, const char* string, const char* def, char* out, size_t size) {
    // An empty value counts as a missing one, so "Server=;" still falls through to the DSN's
    // section. QNDSN is looked for anywhere in the string, and finding it makes def the only
    // fallback. out needs at least one byte, since out[0] is read here.
    GetParamValue(string, name, out, size);
    if (out[0] == '\0') {
        if (std::strstr(string, "QNDSN")) Copy(out, size, def);
        else IniProfileString(dsn, name, def, out, size, OdbcIniFile(dsn).c_str());
    }
}

long GetParamNum(const char* dsn, const char* name, const char* string, long def) {
    char buf[20];
    GetParamString(dsn, name, string, "", buf, sizeof buf);
    // Only an empty value gives def. Text that is no number becomes 0, which DriverConnect refuses
    // for Port and takes as no time-out for Timeout.
    return buf[0] ? std::atol(buf) : def;
}

// Can be called on a record that was never connected or whose socket is already gone. The Msg is
// freed here, so callers take what they need from it first. Statements are not touched; Disconnect
// and FreeConnect drop them before they come here.
void CloseConn(Dbc* d) {
    if (d->msg) {
        if (d->msg->socket >= 0) QNNetDisconnect(d->msg->socket);
        std::free(d->msg);
        d->msg = nullptr;
    }
    d->svr_handle = 0;
    d->state = 1;
}

}  // namespace

// The prefix counts against the size of e->text, and a longer message is cut at its end.
void LogErr(ErrRec* e, int32_t native, const char* state, const char* text) {
    e->native = native;
    Copy(e->state, sizeof e->state, state);
    std::snprintf(e->text, sizeof e->text, "[QNODBC]%s", text ? text : "");
}

// The state "00000" is the mark for no error that Error looks for.
void ClearErr(ErrRec* e) {
    e->native = 0;
    Copy(e->state, sizeof e->state, "00000");
    e->text[0] = '\0';
}

// Reads the record in its wire order: native code, state of five bytes, text. The fields have to
// be taken in this order even if only one is wanted, because the reply's body starts behind them.
void ReadWireError(Msg* m, ErrRec* e) {
    e->native = MsgGetLong(m);
    char state[6] = "";
    char* sp = state;
    MsgGetBuf(m, &sp, 5);
    state[5] = '\0';
    Copy(e->state, sizeof e->state, state);
    char* tp = e->text;
    MsgGetStr(m, &tp, sizeof e->text);
    // A NULL text comes back as a null tp. The field is then emptied, so the message of an earlier
    // error does not stay beside the new code.
    if (!tp) e->text[0] = '\0';
}

// Reads what the replies have in common: message id, server handle, return code and, for -1 and 1,
// an error record. Code 1 is a success with a warning, so its record must be consumed here before
// the caller reads the results behind it.
void RcvHeader(Msg* m, uint16_t id, uint32_t* handle, int16_t* rc, ErrRec* err) {
    const uint16_t got = static_cast<uint16_t>(MsgGetShort(m));
    // MsgError leaves through the Msg's recovery point, so this must run inside a MsgExchange, and
    // nothing below is read once the id is wrong.
    if (got != id) MsgError(m, -1, "MsgChkMsgID");
    const uint32_t h = static_cast<uint32_t>(MsgGetLong(m));
    // A handle of 0 means that none is known yet, and the server's is adopted. From then on each
    // reply must name the same one, so a reply meant for another handle is not taken for this one.
    if (*handle == 0) *handle = h;
    else if (h != *handle) MsgError(m, -1, "MsgChkHnd");
    *rc = MsgGetShort(m);
    if (*rc == -1 || *rc == 1) ReadWireError(m, err);
}

// Turns a failed exchange into an error record. Code and text are copied before MsgReset, so the
// record shows the failure whatever the reset does to them. The reset's result picks the state:
// S1000 while the connection is still usable, 08S01 when it is lost.
void WireFailure(Msg* m, ErrRec* err) {
    const int code = m->err_code;
    char text[MSG_ERRTEXT_SIZE];
    Copy(text, sizeof text, m->err_text);
    const bool open = MsgReset(m) != 0;
    LogErr(err, code, open ? "S1000" : "08S01", text);
}

// Reads a binary or text CVar of unknown size. The first length only tells NULL and invalid values
// apart; the second, the value's own count, sizes the buffer. The return value is the byte count,
// or -1 for NULL.
int32_t GetVarBytes(Msg* m, std::string& out) {
    const int32_t n = MsgGetLen(m);
    if (n == MSG_LEN_NULL) return -1;
    if (n < 0) MsgError(m, -1, "MsgGetCVar:invalid length");
    const int32_t k = MsgGetLen(m);
    if (k < 0) return -1;
    // The buffer gets 65 zero bytes behind the value, so out.size() is not the value's length.
    // Three bytes on the wire give a size of 68 and a return of 3.
    out.assign(static_cast<size_t>(k) + 65, '\0');
    MsgGetBytes(m, out.data(), k);
    return k;
}

// Sends text in the form its length asks for: -3 means up to the NUL, and other negative lengths
// send NULL. That differs from Text, which reads on to the NUL for each negative length. A
// non-negative length is cut at the first NUL, so no bytes behind it go out.
void PutText(Msg* m, const char* text, int32_t len) {
    if (!text) MsgPutBuf(m, nullptr, -1);
    else if (len == -3) MsgPutStr(m, text);
    else MsgPutBuf(m, text, len < 0 ? -1 : static_cast<int32_t>(strnlen(text, static_cast<size_t>(len))));
}

// Keys match only at an item's start; a {braced} value is taken whole ("}}" stands for "}").
bool GetParamValue(const char* string, const char* name, char* out, size_t size) {
    // out is emptied first, so a key that is not found and a null string both leave an empty
    // value.
    if (size) out[0] = '\0';
    if (!string) return false;
    const size_t nl = std::strlen(name);
    const char* p = string;
    while (*p) {
        while (*p == ' ') ++p;
        // The name is compared as a prefix, without regard to case, and counts only if blanks and
        // "=" follow. Looking for UID in "UIDX=a" stops at the X and goes on to the next item.
        if (strncasecmp(p, name, nl) == 0) {
            const char* q = p + nl;
            while (*q == ' ') ++q;
            if (*q == '=') {
                ++q;
                std::string v;
                if (*q == '{') {
                    for (++q; *q; ++q) {
                        if (*q == '}') {
                            // A doubled brace adds one "}" and steps over both, while a single one
                            // ends the value: {a}}b} is read as a}b.
                            if (q[1] == '}') { v += '}'; ++q; continue; }
                            break;
                        }
                        v += *q;
                    }
                } else {
                    while (*q && *q != ';') v += *q++;
                }
                if (size) {
                    // A value longer than the buffer is cut to size - 1 bytes, and the call still
                    // returns true.
                    const size_t n = std::min(v.size(), size - 1);
                    std::memcpy(out, v.data(), n);
                    out[n] = '\0';
                }
                // The value may be a password, so this working copy is cleared before its memory
                // is released.
                Wipe(v);
                return true;
            }
        }
        // Next item; a braced value may hold ";".
        bool brace = false;
        for (; *p; ++p) {
            if (*p == '{' && (p == string || p[-1] == '=')) brace = true;
            else if (*p == '}' && brace) brace = false;
            else if (*p == ';' && !brace) break;
        }
        if (*p == ';') ++p;
    }
    return false;
}

// The first of ODBC_INI, ODBCINI and ./ODBC.INI that is set; when that is the working
// directory's file and it lacks the section, the driver managers' own places follow: the
// user's ~/.odbc.ini, then ODBCSYSINI's odbc.ini, then /etc/odbc.ini.
std::string OdbcIniFile(const char* section) {
    // A variable that is set but empty counts as unset. A set one wins without a look into the
    // file, so a wrong path there is not made up for by the other places.
    if (const char* f = std::getenv("ODBC_INI"); f && *f) return f;
    if (const char* f = std::getenv("ODBCINI"); f && *f) return f;
    std::vector<std::string> places = {"ODBC.INI"};
    if (const char* h = std::getenv("HOME"); h && *h) places.push_back(std::string(h) + "/.odbc.ini");
    if (const char* d = std::getenv("ODBCSYSINI"); d && *d) places.push_back(std::string(d) + "/odbc.ini");
    places.push_back("/etc/odbc.ini");
    for (const std::string& f : places) {
        if (IniHasSection(section, f.c_str())) return f;
    }
    // With the section found nowhere, the caller still gets a file name, and reading a key from it
    // then ends in the default.
    return places.front();
}

bool IniHasSection(const char* section, const char* file) {
    // The "e" in the mode closes the descriptor on exec, so programs started by the host
    // application do not inherit it.
    FILE* f = std::fopen(file, "re");
    if (!f) return false;
    char line[1024];
    bool found = false;
    const size_t n = std::strlen(section);
    while (!found && std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        // The "]" right behind the compared length makes this a match of whole names: for section
        // DB, the line [DB2] has a 2 at that place and fails. The position is only read after the
        // names matched, so it cannot lie behind the line's end.
        found = *p == '[' && strncasecmp(p + 1, section, n) == 0 && p[1 + n] == ']';
    }
    std::fclose(f);
    return found;
}

// Whole section names; blanks around "=" allowed; quoted values lose their quotes.
int IniProfileString(const char* section, const char* key, const char* def, char* out, size_t size, const char* file) {
    // Starting with the default makes a missing file, section and key end the same way.
    std::string value = def ? def : "";
    if (FILE* f = file ? std::fopen(file, "re") : nullptr) {
        char line[1024];
        bool in = false;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) {
            char* p = line;
            while (*p == ' ' || *p == '\t') ++p;
            // A header line opens or closes the wanted section. Keys count only while "in" is set,
            // so the same key in another section is passed over.
            if (*p == '[') {
                char* e = std::strchr(p, ']');
                in = e && static_cast<size_t>(e - p - 1) == std::strlen(section) &&
                     strncasecmp(p + 1, section, std::strlen(section)) == 0;
                continue;
            }
            if (!in || *p == ';' || *p == '#') continue;
            // The line is split at its first "=", so further ones belong to the value.
            char* eq = std::strchr(p, '=');
            if (!eq) continue;
            char* ke = eq;
            while (ke > p && (ke[-1] == ' ' || ke[-1] == '\t')) --ke;
            // The lengths are compared first, since strncasecmp alone would take the key UIDX for
            // UID.
            if (static_cast<size_t>(ke - p) != std::strlen(key) || strncasecmp(p, key, std::strlen(key)) != 0) continue;
            char* v = eq + 1;
            while (*v == ' ' || *v == '\t') ++v;
            // The blanks cut here include the line end that fgets leaves in the buffer.
            size_t n = std::strlen(v);
            while (n && std::isspace(static_cast<unsigned char>(v[n - 1]))) --n;
            // Quotes go only when the same kind stands at both ends. Two characters are needed, so
            // a value that is one lone quote is kept.
            if (n >= 2 && (v[0] == '"' || v[0] == '\'') && v[n - 1] == v[0]) { ++v; n -= 2; }
            value.assign(v, n);
            found = true;
        }
        std::fclose(f);
    }
    if (size == 0) return 0;
    // The result is the number of bytes stored after the cut, not the length of the value in the
    // file.
    const size_t n = std::min(value.size(), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

// Returns -2 when memory runs out, since there is no record yet that could hold an error.
int16_t AllocEnv(CltEnv** out) {
    CltEnv* e = new (std::nothrow) CltEnv{};
    if (!e) return -2;
    e->self = e;
    *out = e;
    return 0;
}

// Failures are logged in the environment, because the connection record that would hold them does
// not exist.
int16_t AllocConnect(CltEnv* env, Dbc** out) {
    if (!out) {
        LogErr(&env->err, 0, "S1009", "SQLAllocConnect:invalid argument");
        return -1;
    }
    Dbc* d = new (std::nothrow) Dbc{};
    if (!d) {
        *out = nullptr;
        LogErr(&env->err, 0, "S1001", "SQLAllocConnect:memory allocation");
        return -1;
    }
    d->self = d;
    d->env = env;
    // The new record goes to the head of the environment's list. FreeConnect takes it off again,
    // and FreeEnv refuses to work while the list has entries.
    d->next = env->conns;
    env->conns = d;
    *out = d;
    return 0;
}

// Builds "DSN={..};UID={..};PWD={..}" from the three arguments and leaves the work to
// DriverConnect, whose result is returned unchanged. The string is wiped only afterwards, since
// DriverConnect reads it in place.
int16_t Connect(Dbc* d, const char* dsn, int32_t dsn_len, const char* uid, int32_t uid_len, const char* pwd, int32_t pwd_len) {
    std::string pw = Text(pwd, pwd_len);
    std::string s = "DSN=" + Braced(Text(dsn, dsn_len)) + ";UID=" + Braced(Text(uid, uid_len)) + ";PWD=" + Braced(pw);
    Wipe(pw);
    const int16_t rc = DriverConnect(d, s.c_str(), -3, nullptr, 0, nullptr);
    Wipe(s);
    return rc;
}

// Resolves the parameters, opens the socket, exchanges the handshake and then checks the server's
// revision. The record reaches state 2 only after the server accepted with 0 or 1. A failure after
// the handshake went out ends in CloseConn or Disconnect, which bring it back to state 1.
int16_t DriverConnect(Dbc* d, const char* in, int32_t in_len, char* out, int32_t out_size, int32_t* out_len) {
    if (d->state == 2) {
        LogErr(&d->err, 0, "08002", "Connection in use");
        return -1;
    }
    d->dec_sep = DecimalSeparator();
    // The outputs are cleared before the first network step, so a failed connect does not leave
    // old text for the caller.
    if (out && out_size > 0) out[0] = '\0';
    if (out_len) *out_len = 0;
    // The network layer is started once per environment, by its first connect, and net_init tells
    // FreeEnv to shut it down again.
    if (!d->env->net_init) {
        if (QNNetInit() != 0) {
            LogErr(&d->err, 0, "S1000", "SQLConnect:NetInit");
            return -1;
        }
        d->env->net_init = true;
    }
    std::string cs = Text(in, in_len);
    // Only the first 511 bytes count. A key behind them is not seen, and out_len later reports the
    // shortened length.
    if (cs.size() > 511) cs.resize(511);
    const char* w = cs.c_str();
    GetParamValue(w, "DSN", d->dsn, sizeof d->dsn);
    if (!d->dsn[0]) Copy(d->dsn, sizeof d->dsn, "Default");
    GetParamString(d->dsn, "Server", w, "", d->host, sizeof d->host);
    d->port = static_cast<int>(GetParamNum(d->dsn, "Port", w, kDefaultPort));
    d->timeout = static_cast<int>(GetParamNum(d->dsn, "Timeout", w, 0));
    if (!d->host[0]) {
        LogErr(&d->err, 0, "08001", "SQLConnect: server not specified");
        Wipe(cs);
        return -1;
    }
    if (d->port <= 0 || d->port > 65535 || d->timeout < 0) {
        LogErr(&d->err, 0, "08001", "SQLConnect: invalid Port or Timeout");
        Wipe(cs);
        return -1;
    }
    GetParamString(d->dsn, "UID", w, "", d->uid, sizeof d->uid);
    char pwd[39], gr_uid[21], gr_pwd[39], subst[257];
    // Passwords, the GR_ keys and SUBSTITUTION are taken from the connect string alone. Unlike
    // UID, they are not looked up in the DSN's section.
    GetParamValue(w, "PWD", pwd, sizeof pwd);
    GetParamValue(w, "GR_UID", gr_uid, sizeof gr_uid);
    GetParamValue(w, "GR_PWD", gr_pwd, sizeof gr_pwd);
    GetParamValue(w, "SUBSTITUTION", subst, sizeof subst);
    // Older diagnostics go before the network is used, so whatever is in d->err afterwards belongs
    // to this attempt.
    ClearErr(&d->err);
    // Clears both password buffers in one loop, which relies on pwd and gr_pwd having the same
    // size. The volatile pointers keep the stores from being dropped. Each way out below this
    // point has to call it.
    auto forget = [&] {
        volatile char* a = pwd;
        volatile char* b = gr_pwd;
        for (size_t i = 0; i < sizeof pwd; ++i) {
            a[i] = 0;
            b[i] = 0;
        }
    };

    const int sock = QNNetConnectToServer(d->host, d->port);
    if (sock < 0) {
        // A negative result carries the error number with its sign turned, so -111 is recorded as
        // native code 111.
        LogErr(&d->err, -sock, "08001", "SQLConnect:NetConnectToServer failed");
        forget();
        Wipe(cs);
        return -1;
    }
    // The time-out bounds every write through the socket itself: the transport's own timed
    // transfers arm SIGALRM, and a library inside a host application leaves its signals alone.
    if (d->timeout > 0) {
        // Timeout is in milliseconds: 2500 becomes 2 seconds and 500000 microseconds.
        timeval tv{};
        tv.tv_sec = d->timeout / 1000;
        tv.tv_usec = (d->timeout % 1000) * 1000;
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    if (d->msg) std::free(d->msg);
    d->msg = MsgAlloc(kFrameSize, kFrameSize, sock, 0);
    if (!d->msg) {
        // No Msg took over the socket, so it is closed directly; CloseConn would find nothing to
        // close.
        QNNetDisconnect(sock);
        LogErr(&d->err, 0, "S1001", "SQLConnect:MsgAlloc");
        forget();
        Wipe(cs);
        return -1;
    }
    Msg* m = d->msg;
    int16_t rc = -1;
    // Zero makes RcvHeader adopt the handle the server assigns. A handle left from an earlier
    // connection would make the new reply fail.
    d->svr_handle = 0;
    // The hello and the connect message are built one after the other and leave with a single
    // MsgSend. Only a reply to the connect message is awaited.
    const bool ok = MsgExchange(m, [&] {
        MsgSndBegin(m);
        MsgPutShort(m, static_cast<int16_t>(ID_HELLO));
        MsgPutShort(m, static_cast<int16_t>(kFrameSize));
        MsgPutShort(m, static_cast<int16_t>(kProtocolLevel));
        MsgPutLong(m, 0);
        MsgSndBegin(m);
        MsgPutShort(m, ID_CONNECT);
        // The strings are told apart by position alone, so their order and the empty one near the
        // end have to stay. The last is the connect string as a whole.
        MsgPutStr(m, d->dsn);
        MsgPutStr(m, d->uid);
        MsgPutStr(m, pwd);
        MsgPutStr(m, d->options);
        MsgPutStr(m, gr_uid);
        MsgPutStr(m, gr_pwd);
        MsgPutStr(m, subst);
        MsgPutStr(m, "");
        MsgPutStr(m, w);
        MsgSend(m);
        MsgRcvBegin(m);
        RcvHeader(m, ID_CONNECT, &d->svr_handle, &rc, &d->err);
        if (rc == 0 || rc == 1) {
            d->svr_level = 0;
            d->svr_flags = 0;
            // Level and flags are optional in the reply. A message that ends behind the header
            // leaves both at 0.
            if (!MsgEOM(m)) {
                d->svr_level = static_cast<uint16_t>(MsgGetShort(m));
                d->svr_flags = static_cast<uint32_t>(MsgGetLong(m));
            }
        }
    });
    // The send frame held the password: clear it whatever happened.
    std::memset(m->snd, 0, m->snd_size);
    // The buffers are cleared only now, because the exchange above reads both passwords from them.
    forget();
    if (!ok) {
        // WireFailure needs the Msg for the error's code and text, so it must come before
        // CloseConn frees it.
        WireFailure(m, &d->err);
        CloseConn(d);
        Wipe(cs);
        return -1;
    }
    // The server answered but refused. For -1 its record is already in d->err, read by RcvHeader,
    // and the server's own code is returned.
    if (rc != 0 && rc != 1) {
        CloseConn(d);
        Wipe(cs);
        return rc;
    }
    d->state = 2;
    // This must come before the wipe, since w points into cs. out may be cut to its size while
    // out_len gives the full length, so the caller can notice.
    if (out && out_size > 0) Copy(out, static_cast<size_t>(out_size), w);
    if (out_len) *out_len = static_cast<int32_t>(cs.size());
    Wipe(cs);

    // Revision check: a server too old for this client is disconnected at once.
    char flag[2] = "";
    int16_t flen = 0;
    char rev[258] = "Unknown";
    // A connect that returned 1 has left a warning in d->err. It is put aside, because the calls
    // below share that record, and put back at the end.
    const ErrRec keep = d->err;
    // The revision is asked for only if the server answers 1002 with "1". Otherwise, or if the
    // second call fails, CheckVers gets the word "Unknown".
    if (GetInfo(d, 1002, flag, sizeof flag, &flen) == 0 && flag[0] == '1') {
        int16_t rlen = 0;
        if (GetInfo(d, 1003, rev, 257, &rlen) != 0) Copy(rev, sizeof rev, "Unknown");
    }
    if (!CheckVers(rev)) {
        // The message is built first and logged last: Disconnect can write its own error into
        // d->err and would replace this one.
        const std::string text = OldServerMessage(rev);
        Disconnect(d);
        LogErr(&d->err, 0, "28000", text.c_str());
        return -1;
    }
    d->err = keep;
    return rc;
}

// The text is written whole or not at all, and the result is 99, ODBC's SQL_NEED_DATA, in both
// cases. The connection record is not used.
int16_t BrowseConnect(Dbc*, char* out, int32_t out_size, int32_t* out_len) {
    static const char kBrowse[] =
        "DSN:DataSource=?;UID:ID=?;PWD:Password=?;GR_UID:G&R_ID=?;GR_PWD:G&R_Password=?;DRIVER:Driver=?;RDSN:RemoteDSN=?";
    if (out && out_size >= static_cast<int32_t>(sizeof kBrowse) + 1) {
        std::memcpy(out, kBrowse, sizeof kBrowse);
        if (out_len) *out_len = static_cast<int32_t>(sizeof kBrowse - 1);
    }
    return 99;
}

int16_t SetConnectOption(Dbc* d, uint16_t option, uint64_t value) {
    if (option == 5) {
        LogErr(&d->err, 0, "S1C00", "Driver not capable");
        return -1;
    }
    // These three options are accepted without being stored or sent.
    if (option == 103 || option == 104 || option == 105) return 0;
    // Option 109 passes a pointer to text in value, which may need 64 bits; the other options are
    // numbers that travel as 4-byte longs.
    if (option != 109 && !Fits32(value)) {
        LogErr(&d->err, 0, "22003", "Numeric value out of range");
        return -1;
    }
    // Kept on this side as well, because GetConnectOption answers option 2 from noscan without
    // asking the server.
    if (option == 2) d->noscan = static_cast<uint32_t>(value);
    if (!d->msg) return 0;
    return ConnCall(d, ID_SETCONNECTOPTION, [&](Msg* m) {
        MsgPutShort(m, static_cast<int16_t>(option));
        if (option == 109) {
            MsgPutVariant(m, 5, reinterpret_cast<const char*>(value) ? reinterpret_cast<const char*>(value) : "", 0);
        } else {
            const int32_t v = static_cast<int32_t>(value);
            MsgPutVariant(m, 3, &v, 4);
        }
    }, [](Msg*, int16_t) {});
}

// Options 2 and 5 are answered locally, 5 with a constant 0, so they work without a connection.
// The others need one and are asked from the server.
int16_t GetConnectOption(Dbc* d, uint16_t option, void* value) {
    if (option == 2 || option == 5) {
        if (value) {
            const uint32_t v = option == 2 ? d->noscan : 0;
            std::memcpy(value, &v, sizeof v);
        }
        return 0;
    }
    if (!d->msg) {
        LogErr(&d->err, 0, "S1092", "Option out of range");
        return -1;
    }
    // The reader below gets one byte less than the buffer has. The last byte stays 0, so strlen
    // ends inside buf for a full-length value too.
    char buf[256] = "";
    int16_t type = 0;
    const int16_t rc = ConnCall(d, ID_GETCONNECTOPTION, [&](Msg* m) { MsgPutShort(m, static_cast<int16_t>(option)); },
                                [&](Msg* m, int16_t r) {
                                    // An option value follows the header only on success, so
                                    // nothing is read for other return codes.
                                    if (r == 0 || r == 1) MsgGetVariant(m, &type, buf, sizeof buf - 1);
                                });
    if ((rc == 0 || rc == 1) && value) {
        if (type == 4 || type == 5) {
            // No buffer length is passed in, so for text options the caller must provide room for
            // up to 256 bytes, the NUL included.
            std::memcpy(value, buf, std::strlen(buf) + 1);
        } else {
            // ODBC 2's numeric options are 32-bit values: never more is written, so a caller's
            // 32-bit variable is not overrun.
            std::memcpy(value, buf, sizeof(uint32_t));
        }
    }
    return rc;
}

int16_t Transact(Dbc* d, uint16_t type) {
    if (d->state != 2 || !d->msg) {
        LogErr(&d->err, 0, "08003", "SQLTransact: connection not open");
        return -1;
    }
    return ConnCall(d, ID_TRANSACT, [&](Msg* m) { MsgPutShort(m, static_cast<int16_t>(type)); }, [](Msg*, int16_t) {});
}

int16_t GetVersion(Dbc* d) {
    if (d->state != 2 || !d->msg) {
        LogErr(&d->err, 0, "08003", "SQLGetVersion: connection not open");
        return -1;
    }
    Msg* m = d->msg;
    // The reply is the id and the text only: no handle, no return code.
    const bool ok = MsgExchange(m, [&] {
        MsgSndBegin(m);
        MsgPutShort(m, static_cast<int16_t>(ID_GETVER));
        MsgPutLong(m, static_cast<int32_t>(d->svr_handle));
        MsgSend(m);
        MsgRcvBegin(m);
        // The id is the only thing in this reply that can be checked, which is why RcvHeader is
        // not used.
        if (static_cast<uint16_t>(MsgGetShort(m)) != ID_GETVER) MsgError(m, -1, "MsgChkMsgID");
        char* p = d->svr_revision;
        MsgGetStr(m, &p, sizeof d->svr_revision);
        if (!p) d->svr_revision[0] = '\0';
    });
    if (!ok) {
        WireFailure(m, &d->err);
        return -1;
    }
    return 0;
}

// Ends the connection whatever the server says: statements are dropped, the socket is closed and
// the record returns to state 1 even if the result is -1. A link that had already failed gives 1
// with state 01002, since the goal is reached all the same.
int16_t Disconnect(Dbc* d) {
    if (d->state != 2) {
        LogErr(&d->err, 0, "08003", "SQLDisconnect: status");
        return -1;
    }
    int16_t rc = 1;
    Msg* m = d->msg;
    // The server is told only over a link without a pending error; on a broken one the message
    // would fail as well.
    if (m && m->err_code == 0 && m->socket >= 0) {
        rc = ConnCall(d, ID_DISCONNECT, [](Msg*) {}, [](Msg*, int16_t) {});
        // ConnCall gives -1 both for a refusal and for a failed exchange. S1000 and 08S01 are the
        // states WireFailure sets, so another state is taken as the server's own answer and kept
        // with its -1.
        if (rc == -1 && std::strcmp(d->err.state, "S1000") != 0 && std::strcmp(d->err.state, "08S01") != 0) {
            // the server refused: keep its diagnostic
        } else if (rc == -1) {
            d->err.state[0] = '\0';
            // The native code of the failed exchange is carried over, while state and text become
            // those of a warning.
            LogErr(&d->err, d->err.native, "01002", m->err_text[0] ? m->err_text : "Disconnect error");
            rc = 1;
        }
    } else if (m) {
        LogErr(&d->err, m->err_code, "01002", m->err_text[0] ? m->err_text : "Disconnect error");
    }
    while (d->stmts) DropStmt(d->stmts);
    // Comes after the statements are gone, because it frees the Msg they were using.
    CloseConn(d);
    return rc;
}

// An open connection is refused without an error record; Disconnect has to come first.
int16_t FreeConnect(Dbc* d) {
    if (d->state == 2) return -1;
    // p points at the link that leads to the record, not at the record before it, so the first
    // entry is taken off like the others.
    for (Dbc** p = &d->env->conns; *p; p = &(*p)->next)
        if (*p == d) {
            *p = d->next;
            break;
        }
    while (d->stmts) DropStmt(d->stmts);
    CloseConn(d);
    d->self = nullptr;
    delete d;
    return 0;
}

// Refuses while connections are left, since each of them points back to this environment. The
// network layer is shut down only if a connect had started it.
int16_t FreeEnv(CltEnv* e) {
    if (e->conns) return -1;
    if (e->net_init) QNNetCleanup();
    e->self = nullptr;
    delete e;
    return 0;
}

int16_t Error(CltEnv* e, Dbc* d, Stmtbuf* s, char* state, int32_t* native, char* text, int32_t size, int32_t* len) {
    // The most specific handle given decides: the statement, then the connection, then the
    // environment.
    ErrRec* r = s ? &s->err : d ? &d->err : e ? &e->err : nullptr;
    if (!r) return 100;
    // An empty state is treated like "00000", so a record that was never filled reports no error.
    // The result 100 is ODBC's code for no data.
    if (!r->state[0]) Copy(r->state, sizeof r->state, "00000");
    if (std::strcmp(r->state, "00000") == 0) {
        if (state) Copy(state, 6, "00000");
        if (native) *native = 0;
        if (text && size > 0) text[0] = '\0';
        if (len) *len = 0;
        return 100;
    }
    if (state) Copy(state, 6, r->state);
    if (native) *native = r->native;
    // The length is that of the whole text, even when the copy is cut: 20 characters into a buffer
    // of 10 store 9 and a NUL, and len is 20.
    const int32_t full = static_cast<int32_t>(std::strlen(r->text));
    if (text && size > 0) Copy(text, static_cast<size_t>(size), r->text);
    if (len) *len = full;
    // Reading an error consumes it, so the next call on the same handle returns 100.
    ClearErr(r);
    return 0;
}

}  // namespace qncli

