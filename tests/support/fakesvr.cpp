// fakesvr.cpp - the scripted server of the client library's tests.
#include "tests/support/fakesvr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "common/msg.h"
#include "common/valcodec.h"

namespace fakesvr {
namespace {

// Copies the value's own memory into the byte string, so a Value carries exactly what the C type
// occupies: 4 bytes for a long, 8 for a double. T must be trivially copyable, and ctype must name
// the same layout.
template <typename T>
Value Fixed(int16_t ctype, T v) {
    Value x;
    x.ctype = ctype;
    x.bytes = std::string(reinterpret_cast<const char*>(&v), sizeof v);
    return x;
}

// A negative length means NULL and has no bytes after it. Length 0 is an empty string and stays
// distinct: Show prints '' for it and NULL without quotes for the other.
std::optional<std::string> GetS(Msg* m) {
    const int32_t n = MsgGetLen(m);
    if (n < 0) return std::nullopt;
    std::string s(static_cast<size_t>(n), '\0');
    MsgGetBytes(m, s.data(), n);
    return s;
}

std::string Show(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "NULL"; }

// A CVar of the given C type, shown as text.
std::string GetShownCVar(Msg* m, int16_t type) {
    // Character and binary values take two lengths off the message: this one, tested only for
    // NULL, and the one GetS reads before the bytes. A NULL ends after the first, so the second
    // must not be read for it.
    if (type == SQL_C_CHAR_CODE || type == SQL_C_BINARY_CODE) {
        if (MsgGetLen(m) < 0) return "NULL";
        const auto v = GetS(m);
        if (type == SQL_C_CHAR_CODE || !v) return Show(v);
        static const char hex[] = "0123456789ABCDEF";
        std::string x = "x'";
        // The byte has to be unsigned, or values from 0x80 up would index before the digit table.
        // 0xAF gives index 10, then 15, so "AF".
        for (unsigned char c : *v) { x += hex[c >> 4]; x += hex[c & 15]; }
        return x + "'";
    }
    // The largest fixed type copied out below is the 16-byte timestamp. Each case uses memcpy
    // because tmp has no alignment guarantee for the wider types.
    char tmp[32] = {};
    int32_t len = 0;
    MsgGetCVar(m, type, tmp, sizeof tmp, &len);
    if (len == -1) return "NULL";
    std::ostringstream o;
    switch (type) {
    case SQL_C_LONG_CODE: case SQL_C_SLONG_CODE: case SQL_C_ULONG_CODE: { int32_t v; std::memcpy(&v, tmp, 4); o << v; break; }
    case SQL_C_SHORT_CODE: case SQL_C_SSHORT_CODE: case SQL_C_USHORT_CODE: { int16_t v; std::memcpy(&v, tmp, 2); o << v; break; }
    case SQL_C_DOUBLE_CODE: { double v; std::memcpy(&v, tmp, 8); o << v; break; }
    case SQL_C_FLOAT_CODE: { float v; std::memcpy(&v, tmp, 4); o << v; break; }
    // The cast to int makes the stream print a number; a plain int8_t would come out as a
    // character.
    case SQL_C_BIT_CODE: case SQL_C_TINYINT_CODE: case SQL_C_STINYINT_CODE: case SQL_C_UTINYINT_CODE: o << int(int8_t(tmp[0])); break;
    // Parts are printed without padding, so the fifth of March 2024 reads 2024-3-5 in the log.
    case SQL_C_DATE_CODE: { VC_Date d; std::memcpy(&d, tmp, 6); o << d.year << '-' << d.month << '-' << d.day; break; }
    case SQL_C_TIMESTAMP_CODE: {
        VC_Timestamp t; std::memcpy(&t, tmp, 16);
        o << t.year << '-' << t.month << '-' << t.day << ' ' << t.hour << ':' << t.minute << ':' << t.second;
        break;
    }
    default: o << "?";
    }
    return o.str();
}

// A NULL still goes out as a value, with length -1 and no data, so the columns after it keep their
// positions in the row.
void PutValue(Msg* m, const Value& v) {
    if (!v.bytes) {
        int32_t n = -1;
        MsgPutCVar(m, v.ctype, nullptr, &n);
        return;
    }
    int32_t n = static_cast<int32_t>(v.bytes->size());
    MsgPutCVar(m, v.ctype, v.bytes->data(), &n);
}

// The state travels as exactly five bytes without a length, so the string passed in must hold at
// least five characters.
void PutWireError(Msg* m, int32_t native, const std::string& state, const std::string& text) {
    MsgPutLong(m, native);
    MsgPutBuf(m, state.data(), 5);
    MsgPutStr(m, text.c_str());
}

}  // namespace

Value Text(const std::string& s) { Value v; v.ctype = SQL_C_CHAR_CODE; v.bytes = s; return v; }
Value Long(int32_t v) { return Fixed(SQL_C_LONG_CODE, v); }
Value Short(int16_t v) { return Fixed(SQL_C_SHORT_CODE, v); }
Value Double(double v) { return Fixed(SQL_C_DOUBLE_CODE, v); }
Value Date(int16_t y, uint16_t m, uint16_t d) { return Fixed(SQL_C_DATE_CODE, VC_Date{y, m, d}); }
Value Stamp(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
    return Fixed(SQL_C_TIMESTAMP_CODE, VC_Timestamp{y, mo, d, h, mi, s, 0});
}
Value Null(int16_t ctype) { Value v; v.ctype = ctype; return v; }

// The server's side of one statement handle: a cursor over a scripted result. res points into the
// server's script and isn't owned; it stays null until something is executed. fetch is owned: it
// is made by the first fetch and freed when the statement is dropped or the session ends.
struct Stmt {
    std::string text;
    const Result* res = nullptr;
    size_t row = 0;
    int pending_col = 0;      // the next block continues this row at this column
    // Set once the end marker or a row error has gone out. Later fetches then answer with the
    // block header alone until Run rewinds the cursor.
    bool ended = false;
    Msg* fetch = nullptr;
};

// Serves one client socket on its own thread. Serve does the handshake and then loops over
// requests, passing each to Handle, which logs it and answers from the script. The same message
// object m receives requests and builds most replies, so a handler takes all its arguments off m
// before calling Begin.
struct Session {
    Server* srv;
    Msg* m = nullptr;
    std::map<uint32_t, Stmt> stmts;
    uint32_t next_handle = 101;
    int fetches = 0;
    bool done = false;

    // Sessions run in parallel and share one log with the test's own thread, hence the lock.
    void Log(const std::string& line) {
        std::lock_guard<std::mutex> g(srv->mu_);
        srv->log_.push_back(line);
    }
    // Starts a reply with function id, handle and return code, and adds a diagnostic only for -1
    // (error) and 1 (success with information). The message stays open so that the caller can
    // append a body; Handle sends it.
    void Begin(uint16_t id, uint32_t h, int16_t rc, const std::string& state = "S1000", const std::string& text = "") {
        MsgSndBegin(m);
        MsgPutShort(m, static_cast<int16_t>(id));
        MsgPutLong(m, static_cast<int32_t>(h));
        MsgPutShort(m, rc);
        if (rc == -1 || rc == 1) PutWireError(m, 42, state, text);
    }
    // Writes the column count, the column type pairs if there are any, and then the parameter
    // count. A null result gives just two zeros, no columns and no parameters.
    void ColInfo(const Result* r) {
        MsgPutShort(m, static_cast<int16_t>(r ? r->cols.size() : 0));
        if (r && !r->cols.empty()) {
            MsgPutShort(m, 100);
            MsgPutShort(m, 0);
            for (const Column& c : r->cols) {
                MsgPutShort(m, c.ctype);
                MsgPutShort(m, c.sqltype);
            }
        }
        MsgPutShort(m, static_cast<int16_t>(r ? r->nparams : 0));
    }
    // Reads parameters until a number of zero or less ends the list. Each field has its own
    // statement because the order of reads is the order on the wire, which one long expression
    // would not guarantee. Character parameter 1 with SQL type 4, precision 10, scale 0 and value
    // 7 is logged as [1:4/1 p10,0 '7'].
    std::string Params() {
        std::string out;
        for (;;) {
            const int16_t num = MsgGetShort(m);
            if (num <= 0) break;
            const int16_t sql = MsgGetShort(m);
            const int32_t prec = MsgGetLong(m);
            const int16_t scale = MsgGetShort(m);
            int16_t ct = 0;
            int32_t len = 0;
            MsgGetCVarInfo(m, &ct, &len);
            out += " [" + std::to_string(num) + ":" + std::to_string(sql) + "/" + std::to_string(ct) + " p" +
                   std::to_string(prec) + "," + std::to_string(scale) + " " + GetShownCVar(m, ct) + "]";
        }
        return out;
    }
    // The SQL text must match a script key exactly, including case and blanks. Catalogue calls use
    // the same map with keys that begin with "#".
    const Result* Lookup(const std::string& text) {
        auto it = srv->script_.sql.find(text);
        return it == srv->script_.sql.end() ? nullptr : &it->second;
    }
    // Binds a result to the handle and rewinds it. The statement's fetch message is kept for
    // reuse. r may be null; a fetch then carries no rows and no end marker.
    void Run(uint16_t id, uint32_t h, const Result* r) {
        Stmt& s = stmts[h];
        s.res = r;
        s.row = 0;
        s.pending_col = 0;
        s.ended = false;
        (void)id;
    }
    // Fills one block: a header, then for each row a status of 0 followed by its values. Status
    // 100 ends the result and -1 introduces a row error. The cursor in Stmt remembers where the
    // next block goes on, including the middle of a row.
    void FetchBlock(uint32_t h, const std::string& what) {
        Log(what);
        Stmt& s = stmts[h];
        // Counts fetches over all statements of the session, starting at 1. At the chosen one the
        // socket is shut down without a reply, so the client sees the connection lost, and done
        // ends the request loop.
        if (++fetches == srv->script_.die_at_fetch) {
            shutdown(m->socket, SHUT_RDWR);
            done = true;
            return;
        }
        if (!s.fetch) s.fetch = MsgAlloc(100, 32767, m->socket, 0);
        Msg* f = s.fetch;
        MsgSndBegin(f);
        MsgPutShort(f, 13);
        MsgPutLong(f, static_cast<int32_t>(h));
        MsgPutShort(f, 0);
        const Result* r = s.res;
        size_t sent = 0;
        while (r && !s.ended) {
            if (s.pending_col == 0) {
                // The end test comes before the block-full test, so the end marker joins the last
                // full block. With 4 rows and 2 per block, the second block holds rows 3 and 4 and
                // then 100; no empty third block is needed.
                if (s.row >= r->rows.size()) {
                    MsgPutShort(f, 100);
                    s.ended = true;
                    break;
                }
                // A positioned fetch answers with the one row asked for.
                const bool positioned = what.rfind("EXTENDEDFETCH", 0) == 0;
                if (sent == (positioned ? 1 : srv->script_.rows_per_block)) break;
                // row_error_at counts from 0: with 2, two good rows go out first and the error
                // takes the place of the third. Nothing follows it, since ended is set.
                if (static_cast<int16_t>(s.row) == srv->script_.row_error_at) {
                    MsgPutShort(f, -1);
                    PutWireError(f, 7, "22012", "Division by zero");
                    s.ended = true;
                    break;
                }
                // Written only where a row begins. A continued row skips this branch, so its
                // remaining values follow the block header directly.
                MsgPutShort(f, 0);
            }
            const auto& row = r->rows[s.row];
            size_t c = static_cast<size_t>(s.pending_col);
            s.pending_col = 0;
            bool split = false;
            for (; c < row.size(); ++c) {
                PutValue(f, row[c]);
                // Cuts the first row in two, only in the session's first fetch and only if columns
                // remain after the cut. With split_after_col 2 and five columns, this block ends
                // after column 2; the next begins with columns 3 to 5 and then goes on with whole
                // rows. The row counts towards the second block, where it is completed.
                if (s.row == 0 && srv->script_.split_after_col > 0 && c + 1 == static_cast<size_t>(srv->script_.split_after_col) &&
                    c + 1 < row.size() && what.rfind("FETCH", 0) == 0 && fetches == 1) {
                    s.pending_col = static_cast<int>(c + 1);
                    split = true;
                    break;
                }
            }
            if (split) break;
            ++s.row;
            ++sent;
        }
        MsgSend(f);
    }
    // The order is fixed: a hello message that gets no reply, a connect request with its reply,
    // then requests until done is set or a MsgTrap leaves the loop for Server::Serve to catch.
    void Serve() {
        MsgRcvBegin(m);
        if (MsgGetShort(m) != 1001) MsgError(m, -1, "MsgChkMsgID");
        const int16_t size = MsgGetShort(m);
        const int16_t level = MsgGetShort(m);
        const int32_t flags = MsgGetLong(m);
        Log("HELLO " + std::to_string(size) + " " + std::to_string(level) + " " + std::to_string(flags));
        MsgRcvBegin(m);
        if (MsgGetShort(m) != 7) MsgError(m, -1, "MsgChkMsgID");
        std::string line = "CONNECT";
        std::string pwd;
        // The names follow the order of the strings on the wire, so reordering them would mislabel
        // the log and pick the wrong string as the password.
        for (const char* k : {"dsn", "uid", "pwd", "opt", "gruid", "grpwd", "subst", "app", "cs"}) {
            const auto v = GetS(m);
            if (std::string(k) == "pwd" && v) pwd = *v;
            line += std::string(" ") + k + "=" + Show(v);
        }
        Log(line);
        const Script& sc = srv->script_;
        // n counts earlier connects over all sessions of the server. With connect_fail_times 2,
        // attempts 0 and 1 get connect_rc and later ones succeed; a negative value switches this
        // off. A password containing accept_pwd succeeds whatever the count.
        const int n = srv->connects_++;
        int16_t crc = sc.connect_rc;
        if (sc.connect_fail_times >= 0 && n >= sc.connect_fail_times) crc = 0;
        if (!sc.accept_pwd.empty() && pwd.find(sc.accept_pwd) != std::string::npos) crc = 0;
        Begin(7, 77, crc, sc.connect_state, sc.connect_text);
        if (crc == 0 || crc == 1) {
            MsgPutShort(m, 300);
            MsgPutLong(m, 0);
        }
        MsgSend(m);
        if (crc != 0 && crc != 1) return;
        while (!done) {
            MsgRcvBegin(m);
            const uint16_t id = static_cast<uint16_t>(MsgGetShort(m));
            const uint32_t h = static_cast<uint32_t>(MsgGetLong(m));
            Handle(id, h);
            MsgRcvEnd(m);
        }
    }
    // Cases that break have built their reply in m, and the MsgSend at the end sends it. The two
    // fetch cases return instead, because FetchBlock sends a message of its own and a second reply
    // would put the client out of step.
    void Handle(uint16_t id, uint32_t h) {
        const std::string hs = std::to_string(h);
        switch (id) {
        case 3: {
            // The header repeats the handle the client sent; the new statement handle follows in
            // the body. Numbers start at 101 in each session and aren't reused.
            const uint32_t nh = next_handle++;
            stmts[nh] = Stmt{};
            Log("ALLOCSTMT " + hs);
            Begin(3, h, 0);
            MsgPutLong(m, static_cast<int32_t>(nh));
            break;
        }
        case 19: {
            const std::string text = GetS(m).value_or("");
            Log("PREPARE " + hs + " " + text);
            const Result* r = Lookup(text);
            stmts[h].text = text;
            if (!r) { Begin(19, h, -1, "37000", "Syntax error"); break; }
            // A scripted 99, ODBC's "need data", belongs to execution, so prepare reports 0 and
            // EXECUTE returns the 99 itself.
            Begin(19, h, r->rc == 99 ? 0 : r->rc, r->state, r->text);
            if (r->rc == 0 || r->rc == 1) ColInfo(r);
            break;
        }
        case 12: {
            const std::string p = Params();
            Log("EXECUTE " + hs + p);
            // Finds the result again through the text that PREPARE stored under this handle. A
            // text without a script entry answers S1010. Column information is not repeated here.
            const Result* r = Lookup(stmts[h].text);
            Run(id, h, r);
            Begin(12, h, r ? r->rc : -1, r ? r->state : "S1010", r ? r->text : "Function sequence error");
            break;
        }
        case 11: {
            // The parameters precede the SQL text in this request, so they must be read first.
            const std::string p = Params();
            const std::string text = GetS(m).value_or("");
            Log("EXECDIRECT " + hs + p + " " + text);
            const Result* r = Lookup(text);
            if (!r) { Begin(11, h, -1, "37000", "Syntax error"); break; }
            Run(id, h, r);
            Begin(11, h, r->rc, r->state, r->text);
            if (r->rc == 0 || r->rc == 1) ColInfo(r);
            break;
        }
        case 13: FetchBlock(h, "FETCH " + hs); return;
        case 59: {
            const int16_t type = MsgGetShort(m);
            const int32_t row = MsgGetLong(m);
            FetchBlock(h, "EXTENDEDFETCH " + hs + " " + std::to_string(type) + " " + std::to_string(row));
            return;
        }
        case 16: {
            const int16_t opt = MsgGetShort(m);
            Log("FREESTMT " + hs + " " + std::to_string(opt));
            Begin(16, h, 0);
            // Only option 1, ODBC's drop, releases the statement. The message is freed before the
            // erase because the entry holds the only pointer to it. Other options leave the cursor
            // where it was.
            if (opt == 1) {
                std::free(stmts[h].fetch);
                stmts.erase(h);
            }
            break;
        }
        // done only stops the loop after this request, so the client still gets its reply.
        case 9: Log("DISCONNECT " + hs); Begin(9, h, 0); done = true; break;
        case 24:
            Log("GETVER " + hs);
            // This reply has neither handle nor return code, so it can't be started with Begin.
            MsgSndBegin(m);
            MsgPutShort(m, 24);
            MsgPutStr(m, srv->script_.revision.c_str());
            break;
        case 23: Log("TRANSACT " + hs + " " + std::to_string(MsgGetShort(m))); Begin(23, h, 0); break;
        case 5: Log("CANCEL " + hs); Begin(5, h, 0); break;
        case 20: Log("ROWCOUNT " + hs); Begin(20, h, 0); MsgPutLong(m, stmts[h].res ? stmts[h].res->rowcount : -1); break;
        case 50: case 51: {
            const int16_t opt = MsgGetShort(m);
            int16_t vt = 0;
            char buf[256] = {};
            // The size passed is one less than the zeroed buffer, which keeps a text value
            // terminated. Type 5 is logged as text, and other types as the number in the first
            // four bytes.
            MsgGetVariant(m, &vt, buf, sizeof buf - 1);
            int32_t v = 0;
            std::memcpy(&v, buf, 4);
            Log(std::string(id == 50 ? "SETCONNECTOPTION " : "SETSTMTOPTION ") + hs + " " + std::to_string(opt) + " " +
                (vt == 5 ? std::string(buf) : std::to_string(v)));
            Begin(id, h, 0);
            break;
        }
        case 42: case 46: {
            const int16_t opt = MsgGetShort(m);
            Log(std::string(id == 42 ? "GETCONNECTOPTION " : "GETSTMTOPTION ") + hs + " " + std::to_string(opt));
            Begin(id, h, 0);
            const int32_t v = 7;
            MsgPutVariant(m, 3, &v, 4);
            break;
        }
        case 17: Log("GETCURSORNAME " + hs); Begin(17, h, 0); MsgPutStr(m, "SQL_CUR101"); break;
        case 21: Log("SETCURSORNAME " + hs + " " + Show(GetS(m))); Begin(21, h, 0); break;
        case 8: {
            const int16_t col = MsgGetShort(m);
            Log("DESCRIBECOL " + hs + " " + std::to_string(col));
            // Prefers the executed result and falls back to the prepared text, so columns can be
            // described between prepare and execute. Column numbers start at 1; 0 is refused.
            const Result* r = stmts[h].res ? stmts[h].res : Lookup(stmts[h].text);
            if (!r || col < 1 || col > static_cast<int16_t>(r->cols.size())) { Begin(8, h, -1, "S1002", "Invalid column number"); break; }
            const Column& c = r->cols[static_cast<size_t>(col - 1)];
            Begin(8, h, 0);
            MsgPutStr(m, c.name.c_str());
            MsgPutShort(m, static_cast<int16_t>(c.name.size()));
            MsgPutShort(m, c.sqltype);
            MsgPutLong(m, c.precision);
            MsgPutShort(m, c.scale);
            MsgPutShort(m, 1);
            break;
        }
        case 6: {
            const int16_t col = MsgGetShort(m);
            const int16_t attr = MsgGetShort(m);
            Log("COLATTRIBUTES " + hs + " " + std::to_string(col) + " " + std::to_string(attr));
            const Result* r = stmts[h].res ? stmts[h].res : Lookup(stmts[h].text);
            Begin(6, h, 0);
            if (attr == 1 && r && col >= 1 && col <= static_cast<int16_t>(r->cols.size())) {
                MsgPutVariant(m, 5, r->cols[static_cast<size_t>(col - 1)].name.c_str(), 0);
            } else {
                const int32_t v = attr == 2 && r && col >= 1 ? r->cols[static_cast<size_t>(col - 1)].sqltype : 10;
                MsgPutVariant(m, 3, &v, 4);
            }
            break;
        }
        case 58: Log("DESCRIBEPARAM " + hs + " " + std::to_string(MsgGetShort(m))); Begin(58, h, 0);
            MsgPutShort(m, 0); MsgPutLong(m, 0); MsgPutShort(m, 0); MsgPutShort(m, 1); break;
        case 45: {
            const uint16_t type = static_cast<uint16_t>(MsgGetShort(m));
            std::string line = "GETINFO " + hs + " " + std::to_string(type);
            std::string cmd;
            // Only type 1001 brings further arguments, a size and a command text. They have to be
            // read here, before any reply is begun.
            if (type == 1001) {
                const int16_t size = MsgGetShort(m);
                cmd = GetS(m).value_or("");
                line += " " + std::to_string(size) + " " + cmd;
            }
            Log(line);
            auto text = [&](int16_t ct, const std::string& v) {
                Begin(45, h, 0);
                MsgPutShort(m, ct);
                MsgPutLen(m, static_cast<int32_t>(v.size()));
                int32_t n = static_cast<int32_t>(v.size());
                MsgPutCVar(m, ct, v.data(), &n);
            };
            if (type == 1002) text(1, srv->script_.rev_flag);
            else if (type == 1003) text(1, srv->script_.revision);
            else if (type == 1001) {
                // A command without a script entry is echoed, so "abc" answers "out:abc". An entry
                // with rc -1 turns its reply text into the error message.
                const auto e = srv->script_.escapes.find(cmd);
                if (e == srv->script_.escapes.end()) text(-2, "out:" + cmd);
                else if (e->second.rc == -1) Begin(45, h, -1, e->second.state, e->second.reply);
                else text(-2, e->second.reply);
            } else if (type == 25) text(1, srv->script_.read_only);
            else if (type == 6) text(1, "libqnodbc.so");
            else if (type == 10) text(1, "02.00");
            else if (type == 46) {
                Begin(45, h, 0);
                const int16_t v = 2;
                int32_t n = 2;
                MsgPutShort(m, 5);
                MsgPutLen(m, 2);
                MsgPutCVar(m, 5, &v, &n);
            } else Begin(45, h, -1, "S1096", "Information type out of range");
            break;
        }
        case 54: case 40: case 53: case 47: case 52: case 65: case 70: case 56: {
            static const std::map<uint16_t, std::string> names = {
                {54, "TABLES"}, {40, "COLUMNS"}, {53, "STATISTICS"}, {47, "GETTYPEINFO"}, {52, "SPECIALCOLUMNS"},
                {65, "PRIMARYKEYS"}, {70, "TABLEPRIVILEGES"}, {56, "COLUMNPRIVILEGES"}};
            std::string line = names.at(id) + " " + hs;
            // The number of name strings depends on the function: none for GETTYPEINFO, four for
            // TABLES, COLUMNS and COLUMNPRIVILEGES, three for the rest. A wrong count would shift
            // every later read of the request.
            const int strings = id == 47 ? 0 : (id == 54 || id == 40 || id == 56) ? 4 : 3;
            if (id == 47 || id == 52) line += " " + std::to_string(MsgGetShort(m));
            std::string last_text;
            for (int i = 0; i < strings; ++i) {
                const auto v = GetS(m);
                if (i == 2) last_text = v.value_or("");
                line += " " + Show(v);
            }
            if (id == 53 || id == 52) {
                // Two statements, so that the two numbers are certain to be read in wire order.
                line += " " + std::to_string(MsgGetShort(m));
                line += " " + std::to_string(MsgGetShort(m));
            }
            Log(line);
            // The third string, the table name in ODBC's catalogue calls, selects a specific
            // result first: "#COLUMNS EMP", then plain "#COLUMNS". If neither is scripted, the
            // call still succeeds, with no columns.
            const Result* r = Lookup("#" + names.at(id) + " " + last_text);
            if (!r) r = Lookup("#" + names.at(id));
            Run(id, h, r);
            Begin(id, h, 0);
            ColInfo(r);
            break;
        }
        case 68: {
            const int16_t row = MsgGetShort(m);
            const int16_t opt = MsgGetShort(m);
            const int16_t lock = MsgGetShort(m);
            std::string line = "SETPOS " + hs + " " + std::to_string(row) + " " + std::to_string(opt) + " " + std::to_string(lock);
            // Options 2 and 4, update and add in ODBC, carry one value per column. They bring no
            // type of their own here, so the executed result's columns supply it.
            if ((opt == 2 || opt == 4) && stmts[h].res)
                for (const Column& c : stmts[h].res->cols) line += " " + GetShownCVar(m, c.ctype);
            Log(line);
            Begin(68, h, 0);
            break;
        }
        default:
            Log("UNKNOWN " + std::to_string(id));
            MsgSndBegin(m);
            MsgPutShort(m, 0);
            break;
        }
        MsgSend(m);
    }
};

// Listens on the loopback address with port 0, so the system picks a free port and getsockname
// reads it back. The socket is listening before the constructor returns, so a client may connect
// at once. The thread starts last because Accept uses the listener.
Server::Server(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    listen(listener_, 8);
    acceptor_ = std::thread([this] { Accept(); });
}

// The order matters. stop_ is set before the listener is shut down to wake the acceptor, and the
// acceptor is joined before sessions_ is walked, since it alone adds to that list without a lock.
// The mutex is released before the sessions are joined, because they may still need it to log.
Server::~Server() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
    {
        // Sessions whose client never disconnected end with their socket.
        std::lock_guard<std::mutex> g(mu_);
        for (int s : socks_) shutdown(s, SHUT_RDWR);
    }
    for (auto& t : sessions_) t.join();
    for (int s : socks_) close(s);
}

// Gives each connection a thread that only the destructor joins. A failed accept ends the loop,
// which is also how shutdown stops it.
void Server::Accept() {
    for (;;) {
        const int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) return;
        if (stop_) { close(s); return; }
        sessions_.emplace_back([this, s] { Serve(s); });
    }
}

// Owns the session's memory for the whole connection. Whether the session ends normally or by a
// trap, the fetch messages still in the map are freed here; dropped statements have already left
// the map, so none is freed twice.
void Server::Serve(int sock) {
    ++open_;
    {
        std::lock_guard<std::mutex> g(mu_);
        socks_.push_back(sock);
    }
    Session ss{this, nullptr, {}, 101, 0, false};
    ss.m = MsgAlloc(4000, 4000, sock, 0);
    try {
        ss.Serve();
    } catch (const MsgTrap&) {
    }
    for (auto& [h, st] : ss.stmts) std::free(st.fetch);
    shutdown(sock, SHUT_RDWR);   // closed by the destructor, so no number is reused meanwhile
    std::free(ss.m);
    --open_;
}

// Returns a copy made under the lock, so a test can go through it while sessions keep logging.
std::vector<std::string> Server::log() {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
}

void Server::clear_log() {
    std::lock_guard<std::mutex> g(mu_);
    log_.clear();
}

}  // namespace fakesvr
