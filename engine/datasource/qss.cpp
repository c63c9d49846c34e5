// qss.cpp - the pass-through driver $$QSS (see qss.h).
#include "engine/datasource/qss.h"

#include <sql.h>
#include <sqlext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/log.h"
#include "common/mask.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/procerr.h"
#include "engine/api/prm.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/compiler/catacc.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"
#include "engine/exec/num.h"
#include "head/exec_iface.h"

// Runs table access on remote ODBC sources by sending prepared statement texts. Opening a table
// connects its source, prepares and binds; starting converts the parameters and executes; fetching
// moves bound values into the engine's columns, and row changes go by cursor position or by a
// separate statement. QssTable holds this state for a table, with qss_stage telling how far
// preparation got; QssSource holds a source's last error, autocommit mode and live statements.
// Failed calls leave a numbered message and exit through the connection's trap, while transaction
// calls post the failure and carry on with the next source.
int32_t g_qss_lock_wait_ms = 1000;
// When set, called at the start of each lock wait, before the cancel flag and the time-out are
// looked at.
void (*g_qss_lock_wait_hook)(TAB* tab) = nullptr;

namespace {

constexpr int kBoundTextLen = 254;   // NUMERIC and row-identifier texts are bound with this length
constexpr int kConnectOut = 1000;    // the manager's completed connect string (wiped, never read)
constexpr int kDiagText = 255;

const char kNoConnect[] = "NOCONNECT";

// SQL_NO_DATA does not count as success here, so callers for which an empty result is fine must
// handle it before they test.
bool ok(int16_t rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

CON* con_of(TAB* tab) { return TAB_Connection(tab); }

// Compares the first nine characters, case included, so text may follow the word. A table of such
// a source opens without contacting anything and then reads as empty.
bool no_connect(const CAT_EXTSRC* s) {
    return s != nullptr && s->connstr != nullptr && std::strncmp(s->connstr, kNoConnect, sizeof kNoConnect - 1) == 0;
}

// Stands in for a null text, which must not reach a %s in a log line.
const char* or_na(const char* s) { return s != nullptr ? s : "N/A"; }

// Numbers cross to the remote side with "." whatever the connection's locale says.
struct PointSeparator {
    // The initialiser runs before the constructor body, so the old separator is saved before it is
    // replaced. The destructor restores it when a trap unwinds the scope as well. Nesting works:
    // an inner object saves "." and puts "." back.
    char old = NUM_DecSepChar();
    PointSeparator() { NUM_SetDecSepChar('.'); }
    ~PointSeparator() { NUM_SetDecSepChar(old); }
};

void wipe(void* p, size_t n) {
    // Writing through a volatile pointer keeps the compiler from dropping the clearing of memory
    // that is not read again.
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *v++ = 0;
}

// ---- sources -----------------------------------------------------------------------------------

CAT_EXTSRC* chain_of(CON* con) { return con != nullptr ? CON_External(con, nullptr, nullptr) : nullptr; }

// The cell of the connection's ODBC environment. New sources go to the front of the chain, so the
// environment may sit in any record of it; a new one goes into the first (or the source itself
// when it is not on the chain).
void** env_cell(CON* con, CAT_EXTSRC* source) {
    // The search covers the whole chain before an empty cell is chosen. Looking at the first
    // record alone would create a second environment after a new source had been put in front.
    for (CAT_EXTSRC* s = chain_of(con); s != nullptr; s = s->next)
        if (s->henv != nullptr) return &s->henv;
    // The cell returned here is still null; connect_source stores the new environment through it.
    CAT_EXTSRC* first = chain_of(con);
    return first != nullptr ? &first->henv : &source->henv;
}
// Null until the first connect has allocated an environment.
XHENV env_of(CON* con, CAT_EXTSRC* source) { return *env_cell(con, source); }

// Statement handles a source has handed out and not yet dropped: the release drops leftovers.
struct QssLiveStmt {
    // A node whose handle is null is free and can be taken by the next statement.
    XHSTMT handle;
    QssLiveStmt* next;
};

// Gives the source's live field as a typed list head by reference, so an assignment to the result
// changes the record itself.
QssLiveStmt*& live_of(QssSource* s) { return *reinterpret_cast<QssLiveStmt**>(&s->live); }

void track(CON* con, CAT_EXTSRC* source, XHSTMT h) {
    QssSource* qs = QSS_Source(con, source);
    // Reusing free nodes keeps the list as short as the largest number of handles open at one
    // time; nodes are not given back while the connection lives.
    for (QssLiveStmt* l = live_of(qs); l != nullptr; l = l->next)
        if (l->handle == nullptr) {
            l->handle = h;
            return;
        }
    auto* l = static_cast<QssLiveStmt*>(CON_Alloc(con, sizeof(QssLiveStmt)));
    l->handle = h;
    l->next = live_of(qs);
    live_of(qs) = l;
}

void untrack(CON* con, CAT_EXTSRC* source, XHSTMT h) {
    // Clears the handle but leaves the node linked, which is what lets track find it again.
    for (QssLiveStmt* l = live_of(QSS_Source(con, source)); l != nullptr; l = l->next)
        if (l->handle == h) l->handle = nullptr;
}

// ---- diagnostics -------------------------------------------------------------------------------

// Reads the remote diagnostic of the handles into the source's error text and logs it.
void retrieve(CON* con, CAT_EXTSRC* source, XHSTMT hstmt, int severity) {
    QssSource* qs = QSS_Source(con, source);
    // Zeroed, with one byte more than the length passed for the message, so both texts end in a
    // terminator whatever the remote side writes.
    unsigned char state[8] = {};
    unsigned char text[kDiagText + 1] = {};
    int32_t native = 0;
    int16_t len = 0;
    // With a null statement handle the manager reports the diagnostic of the connection, or of the
    // environment when there is no connection either.
    const int16_t rc = xSQLError(env_of(con, source), source->hdbc, hstmt, state, &native, text, kDiagText, &len);
    const int level = severity != 0 ? LOG_ERR : LOG_WRN;
    if (ok(rc)) {
        LOGMSG(con, level, "Num %d (%s)(%s)", native, state, text);
        std::snprintf(qs->error_text, sizeof qs->error_text, "%s-%s", reinterpret_cast<char*>(state),
                      reinterpret_cast<char*>(text));
        std::memcpy(qs->sqlstate, state, 5);
        qs->sqlstate[5] = '\0';
    } else {
        // Overwrites what an earlier failure left, so a message cannot quote an old error as the
        // cause of this one.
        LOGMSG(con, level, "No Remote Error Retrieved");
        std::snprintf(qs->error_text, sizeof qs->error_text, "NO-ERROR");
        std::snprintf(qs->sqlstate, sizeof qs->sqlstate, "S1000");
    }
}

// Points into the source's record: the next retrieve overwrites the text, so a caller that needs
// it longer has to copy it.
const char* error_text(CON* con, CAT_EXTSRC* source) { return QSS_Source(con, source)->error_text; }

// A remote call's result: 1 has its diagnostic read at WRN; a failure at ERR, then the log line
// and the numbered message, whose last argument is the source's error text. Returns for success.
template <typename... A>
void check(int16_t rc, CON* con, STMT* stmt, TAB* tab, CAT_EXTSRC* source, XHSTMT h, int msgno,
           const char* line, const char* line_arg, const A&... args) {
    // SQL_NO_DATA is treated as a failure, so callers that accept it turn it into SQL_SUCCESS
    // first. The log line takes exactly one argument, line_arg, and the remaining arguments go to
    // the numbered message.
    if (rc == SQL_SUCCESS) return;
    if (rc == SQL_SUCCESS_WITH_INFO) {
        retrieve(con, source, h, 0);
        return;
    }
    retrieve(con, source, h, 1);
    LOGMSG(con, LOG_ERR, line, line_arg);
    ProcErr(con, stmt, tab, msgno, __FILE__, __LINE__, args..., error_text(con, source));
    CON_ErrorTrap(con);
}

// A numbered message without a remote diagnostic.
template <typename... A>
[[noreturn]] void refuse(CON* con, STMT* stmt, TAB* tab, int msgno, const A&... args) {
    // Callers that do have a remote diagnostic read it with retrieve first and pass its text as
    // the last argument.
    ProcErr(con, stmt, tab, msgno, __FILE__, __LINE__, args...);
    CON_ErrorTrap(con);
}

// A table of this driver without its external source.
void require_external(TAB* tab) {
    if (tab->external != nullptr) return;
    LOGMSG(con_of(tab), LOG_ERR, "External/Non-external conflict %s", TAB_FullName(tab));
    refuse(con_of(tab), TAB_Stmt(tab), tab, 601, TAB_FullName(tab));
}

// ---- connecting --------------------------------------------------------------------------------

std::string trim(const std::string& s) {
    // Removes blanks but not tabs. For a text of blanks the first loop stops at the end and the
    // result is empty.
    size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') ++a;
    while (b > a && s[b - 1] == ' ') --b;
    return s.substr(a, b - a);
}

// A key as it may be shown: printable, at most 32 characters.
std::string shown_key(const std::string& key) {
    // The key is shown to the client and may be garbage, so bytes outside printable ASCII become
    // "?". Bytes from 0x80 up fail one of the two comparisons whether char is signed or not.
    std::string out;
    for (char c : key.substr(0, 32)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out.empty() ? std::string("(empty)") : out;
}

// Without a list no data source is admitted. The walk includes the terminating zero, so the last
// name is tested like the others: in "sales;hr", "hr" is compared when the end is reached. Because
// a blank separates names, a data source with a blank inside its name cannot match.
bool dsn_listed(const std::string& dsn, const char* allowed) {
    if (allowed == nullptr) return false;
    std::string name;
    for (const char* p = allowed;; ++p) {
        if (*p == '\0' || *p == ',' || *p == ';' || *p == ' ' || *p == '\t') {
            if (!name.empty() && cbeq(name.c_str(), dsn.c_str())) return true;
            name.clear();
            if (*p == '\0') return false;
        } else {
            name += *p;
        }
    }
}

// Connects the source when it has no connection yet. who names the caller in messages.
void connect_source(CON* con, STMT* stmt, TAB* tab, CAT_EXTSRC* source, const char* who, bool add_prod) {
    // A source keeps one connection for the tables that use it, so later callers return here at
    // once.
    if (source->hdbc != nullptr) return;
    void** envc = env_cell(con, source);
    // The environment is shared along the chain and stays in its cell even if the connect below
    // fails, for the next attempt to use.
    if (*envc == nullptr) {
        XHENV env = nullptr;
        if (!ok(xSQLAllocEnv(&env))) {
            retrieve(con, source, nullptr, 1);
            LOGMSG(con, LOG_ERR, "Could not allocate environment in SQLAllocEnv");
            refuse(con, stmt, tab, 602, "ENVIRONMENT", error_text(con, source));
        }
        *envc = env;
    }
    QssSource* qs = QSS_Source(con, source);
    // The log lines use this masked copy; the text built below holds the password in clear and
    // must not be logged.
    const std::string shown = MASK_Secrets(source->connstr);
    std::string text, bad;
    // The type is passed for table access but withheld for directly executed statements, which
    // decides whether the extra product setting can be appended.
    if (QSS_ConnectText(source->connstr, source->connstr2, add_prod ? source->type : nullptr,
                        CON_ExternalDSN(con), &text, &bad) != 0) {
        wipe(text.data(), text.size());
        std::snprintf(qs->error_text, sizeof qs->error_text, "%s", bad.c_str());
        LOGMSG(con, LOG_ERR, "Could not connect to %s.%s using (%s)", source->qualifier, source->owner, shown);
        refuse(con, stmt, tab, 603, who, qs->error_text);
    }
    XHDBC hdbc = nullptr;
    if (!ok(xSQLAllocConnect(*envc, &hdbc))) {
        wipe(text.data(), text.size());
        retrieve(con, source, nullptr, 1);
        LOGMSG(con, LOG_ERR, "Could not allocate connection in SQLAllocConnect");
        refuse(con, stmt, tab, 602, "CONNECTION", error_text(con, source));
    }
    LOGMSG(con, LOG_DBG, "Connecting to external data source %s", source->type);
    unsigned char out[kConnectOut];
    int16_t out_len = 0;
    // With SQL_DRIVER_NOPROMPT the driver has to fail when something is missing instead of asking
    // for it in a dialog, which a server could not answer.
    const int16_t rc = xSQLDriverConnect(hdbc, nullptr, reinterpret_cast<unsigned char*>(text.data()), SQL_NTS, out,
                                         sizeof out, &out_len, SQL_DRIVER_NOPROMPT);
    // The completed string can repeat the password, so both buffers are cleared before the result
    // is examined; that covers the failure path too.
    wipe(out, sizeof out);
    wipe(text.data(), text.size());
    source->hdbc = hdbc;   // for the diagnostic
    if (!ok(rc)) {
        retrieve(con, source, nullptr, 1);
        LOGMSG(con, LOG_ERR, "Could not connect to %s.%s using (%s)", source->qualifier, source->owner, shown);
        xSQLFreeConnect(hdbc);
        // Back to null so that the next use connects afresh and the release does not free this
        // handle a second time.
        source->hdbc = nullptr;
        refuse(con, stmt, tab, 603, who, error_text(con, source));
    }
    if (rc == SQL_SUCCESS_WITH_INFO) retrieve(con, source, nullptr, 0);
    // A source first touched in the middle of a transaction joins it: autocommit starts off when
    // one is active and on otherwise.
    const int on = CON_TransactionActive(con) ? 0 : 1;
    const int16_t ac = xSQLSetConnectOption(hdbc, SQL_AUTOCOMMIT, XULEN(on));
    if (!ok(ac)) {
        // A source whose transaction mode is not what the engine's is would commit on its own.
        retrieve(con, source, nullptr, 1);
        LOGMSG(con, LOG_ERR, "Could not set autocommit of %s.%s", source->qualifier, source->owner);
        // This connection was established, so it must be disconnected before its handle can be
        // freed, unlike the failed connect above.
        xSQLDisconnect(hdbc);
        xSQLFreeConnect(hdbc);
        source->hdbc = nullptr;
        refuse(con, stmt, tab, 608, who, error_text(con, source));
    }
    qs->autocommit = on;
}

// ---- statements --------------------------------------------------------------------------------

QssTable* rec(TAB* tab) { return QSS_Table(tab); }

void prepare_text(TAB* tab, XHSTMT* cell, const char* text) {
    CON* con = con_of(tab);
    STMT* stmt = TAB_Stmt(tab);
    CAT_EXTSRC* s = tab->external;
    XHSTMT h = nullptr;
    if (!ok(xSQLAllocStmt(s->hdbc, &h))) {
        retrieve(con, s, nullptr, 1);
        LOGMSG(con, LOG_ERR, "Could not allocate statement in SQLAllocStmt");
        refuse(con, stmt, tab, 602, "STATEMENT", error_text(con, s));
    }
    *cell = h;
    // The handle is stored in its cell and tracked before an option or the prepare can trap, so a
    // later close or the release can still find and drop it.
    track(con, s, h);
    // Asks for lock concurrency unless the lowest bit of otherflags is set. This option and the
    // cursor type have to precede the prepare, as ODBC rejects them on a prepared statement.
    if ((s->otherflags & 1) == 0) {
        const int16_t rc = xSQLSetStmtOption(h, SQL_CONCURRENCY, SQL_CONCUR_LOCK);
        check(rc, con, stmt, tab, s, h, 602, "Could not set statement option for locks%s", "", "STATEMENT");
    }
    // The extended fetch goes with a dynamic cursor; tables that use the plain fetch keep the
    // driver's default type.
    if (rec(tab)->extended_fetch) {
        const int16_t rc = xSQLSetStmtOption(h, SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC);
        check(rc, con, stmt, tab, s, h, 604, "Could not set statement option in SQLSetStmtOption%s", "",
              TAB_FullName(tab));
    }
    const int16_t rc = xSQLPrepare(h, reinterpret_cast<unsigned char*>(const_cast<char*>(text)), SQL_NTS);
    check(rc, con, stmt, tab, s, h, 604, "Error preparing (%s)", text, TAB_FullName(tab));
}

void drop_stmt(TAB* tab, XHSTMT* cell, const char* text) {
    // An empty cell is accepted, so closing may call this for both statements without knowing
    // which were prepared.
    if (*cell == nullptr) return;
    CON* con = con_of(tab);
    const XHSTMT h = *cell;
    const int16_t rc = xSQLFreeStmt(h, SQL_DROP);
    // The handle is forgotten before a failure is reported. If the check traps, neither a second
    // close nor the release will try to drop it again.
    untrack(con, tab->external, h);
    *cell = nullptr;
    if (!ok(rc)) check(rc, con, TAB_Stmt(tab), tab, tab->external, nullptr, 607, "Error closing (%s)", text);
}

void close_cursor(TAB* tab, XHSTMT h, const char* text) {
    if (h == nullptr) return;
    // SQL_CLOSE discards the open result but keeps the prepared text and the bindings, so the
    // statement can be executed again.
    const int16_t rc = xSQLFreeStmt(h, SQL_CLOSE);
    check(rc, con_of(tab), TAB_Stmt(tab), tab, tab->external, h, 607, "Error closing (%s)", text);
}

// Skips leading white space and compares six letters without regard to case, which is the length
// of all three words. The result decides whether an execution yields a row count or rows to fetch.
bool is_change_text(const char* text) {
    if (text == nullptr) return false;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
    for (const char* w : {"DELETE", "INSERT", "UPDATE"})
        if (strncasecmp(text, w, 6) == 0) return true;
    return false;
}

bool is_insert_text(const char* text) {
    while (text != nullptr && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')) ++text;
    // Separates inserts from the other changes, because start_main returns a different code for
    // them.
    return text != nullptr && strncasecmp(text, "INSERT", 6) == 0;
}

// ---- values ------------------------------------------------------------------------------------

// The byte count of a binary field in the row form (7 decimal digits, then the bytes).
int32_t binary_count(const uint8_t* field, int32_t capacity) {
    // A character that is not a digit makes the count 0, and a count beyond the capacity is cut to
    // it: "0000005" with room for 3 bytes gives 3. Seven digits cannot overflow the 32-bit number.
    int32_t n = 0;
    for (int i = 0; i < kPrmBinaryDigits; ++i) {
        if (field[i] < '0' || field[i] > '9') return 0;
        n = n * 10 + (field[i] - '0');
    }
    return n > capacity ? capacity : n;
}

// Five bytes become "0000005" followed by the bytes. The terminator written by snprintf stays in
// the local array. The caller must have limited n to the room behind the digits.
void put_binary(uint8_t* field, const uint8_t* bytes, int32_t n) {
    char digits[kPrmBinaryDigits + 1];
    std::snprintf(digits, sizeof digits, "%07d", int(n));
    std::memcpy(field, digits, kPrmBinaryDigits);
    std::memcpy(field + kPrmBinaryDigits, bytes, size_t(n));
}

// A NUMERIC read as text from the remote side, as a plain decimal text with "." for NUM_FromChar:
// an optional sign, digits with one "." or ",", and an exponent, which is applied here. False for
// anything else.
bool plain_number(const char* in, std::string* out) {
    // What drivers send for a NUMERIC: digits, a sign and a point, read as it is.
    bool simple = true;
    // Digits, points and a leading minus pass unchanged, without counting the points; the caller
    // treats a nonzero result of NUM_FromChar as not a number.
    for (const char* c = in; *c != '\0' && simple; ++c)
        simple = (*c >= '0' && *c <= '9') || *c == '.' || (*c == '-' && c == in);
    if (simple && *in != '\0' && std::strcmp(in, "-") != 0) {
        out->assign(in);
        return true;
    }
    std::string sign, digits;
    // point is the number of digits in front of the decimal point, with -1 meaning none has been
    // seen. The digits are collected without it, so an exponent merely moves this position.
    int point = -1, exp = 0;
    const char* p = in;
    if (*p == '-' || *p == '+') {
        if (*p == '-') sign = "-";
        ++p;
    }
    for (; *p != '\0' && *p != 'e' && *p != 'E'; ++p) {
        if (*p >= '0' && *p <= '9') digits += *p;
        else if ((*p == '.' || *p == ',') && point < 0) point = int(digits.size());
        else return false;
    }
    if (digits.empty()) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool neg = false;
        if (*p == '-' || *p == '+') neg = *p++ == '-';
        if (*p == '\0') return false;
        for (; *p != '\0'; ++p) {
            // Stopping once the exponent exceeds 10000 keeps it from overflowing and bounds the
            // zeros filled in below; the largest value that can pass is 100009.
            if (*p < '0' || *p > '9' || exp > 10000) return false;
            exp = exp * 10 + (*p - '0');
        }
        if (neg) exp = -exp;
    }
    if (point < 0) point = int(digits.size());
    // For "1.5e3" the digits are "15" and the point moves from 1 to 4, so two zeros are appended
    // and the result is "1500". For "1.5e-3" it moves to -2, three zeros go in front, and the
    // result is "0.0015".
    point += exp;
    if (point <= 0) {
        // Inserts enough zeros to leave one digit before the point, so the result does not start
        // with a bare point.
        digits.insert(0, size_t(1 - point), '0');
        point = 1;
    } else if (point > int(digits.size())) {
        digits.append(size_t(point) - digits.size(), '0');
    }
    *out = sign + digits.substr(0, size_t(point));
    if (size_t(point) < digits.size()) *out += "." + digits.substr(size_t(point));
    return true;
}

// ---- binding -----------------------------------------------------------------------------------

int16_t odbc_ctype(int32_t ctype) {
    // Type 100 is the engine's own number format, which a driver does not know, so it travels as
    // text. The types -1 and -11 are also passed as character data; others keep their code.
    if (ctype == 100 || ctype == -1 || ctype == -11) return SQL_C_CHAR;
    if (ctype == -4) return SQL_C_BINARY;
    return int16_t(ctype);
}

// The driver keeps the addresses of the buffer and the indicator and writes to them at each fetch,
// so the record and its buffers must stay in place while the statement is bound.
void bind_col(TAB* tab, QssBoundCol* b) {
    QssTable* q = rec(tab);
    COL* c = b->column;
    const int32_t ct = COL_CType(c);
    b->numeric = ct == 100;
    b->ctype = odbc_ctype(ct);
    if (b->numeric) {
        b->buffer = b->text;
        b->buflen = kBoundTextLen;
    } else if (ct == -4) {
        // The column's buffer also holds the seven count digits and one more byte, so a buffer of
        // 108 leaves room for 100 bytes of data.
        const int32_t cap = COL_Buflen(c) - kPrmBinaryDigits - 1;
        // Kept for later opens of the table. At least one byte is allocated even when there is no
        // room for data.
        if (b->binary == nullptr) b->binary = static_cast<uint8_t*>(TAB_Alloc(tab, size_t(cap > 0 ? cap : 1)));
        b->buffer = b->binary;
        b->buflen = cap > 0 ? cap : 0;
    } else {
        // Other types are fetched straight into the column, so do_bound_cols has no value to copy
        // for them.
        b->buffer = COL_Buffer(c);
        b->buflen = COL_Buflen(c);
    }
    const int16_t rc = xSQLBindCol(q->main_stmt, uint16_t(b->number), b->ctype, b->buffer, b->buflen, &b->indicator);
    if (rc != SQL_SUCCESS) {
        CON* con = con_of(tab);
        LOGMSG(con, LOG_ERR, "Error binding col %d of (%s) - Type %d Len %d", b->number, or_na(q->main_text),
               int(b->ctype), b->buflen);
        // SQL_SUCCESS_WITH_INFO also gets here; check then logs the diagnostic as a warning and
        // returns.
        check(rc, con, TAB_Stmt(tab), tab, tab->external, q->main_stmt, 605, "%s", "Error binding col", b->number);
    }
}

// The table whose column a parameter reads.
COL* param_column(TAB* tab, QssParam* p) {
    // Finds the query first, then the column in it. The subquery number counts from 1 and wins
    // over the outer level; without either, the walk goes down view_depth views. A query missing
    // on the way gives null, which bind_params reports as a missing column.
    QRY* q = TAB_Query(tab);
    if (q == nullptr) return TAB_ColumnByNumber(tab, p->column_no);   // the target of INSERT ... VALUES
    if (p->subquery > 0) q = QRY_SubQuery(q, p->subquery - 1);
    else if (p->outer_level > 0) q = QRY_OuterQuery(q, p->outer_level);
    else
        for (int i = 0; i < p->view_depth && q != nullptr; ++i) q = ViewQuery(q);
    if (q == nullptr) return nullptr;
    if (p->result_table) return TAB_Column(QRY_ResultTable(q), p->column_no);
    return TAB_ColumnByNumber(QRY_Table(q, p->table_slot), p->column_no);
}

void bind_one(TAB* tab, XHSTMT h, QssParam* p, int16_t sqltype, uint32_t precision, int16_t scale) {
    CAT_EXTSRC* s = tab->external;
    // With the second bit of spacesensitive set, CHAR parameters are sent as VARCHAR. The change
    // is made before the type is recorded, so p->sqltype holds what was really bound.
    if ((s->spacesensitive & 2) != 0 && sqltype == SQL_CHAR) sqltype = SQL_VARCHAR;
    p->sqltype = sqltype;
    const int16_t rc = xSQLBindParameter(h, uint16_t(p->number), SQL_PARAM_INPUT, p->ctype, sqltype, precision, scale,
                                         p->buffer, p->buflen, &p->indicator);
    if (rc != SQL_SUCCESS) {
        CON* con = con_of(tab);
        LOGMSG(con, LOG_ERR, "Error binding parameter %d of (%s)", p->number, or_na(rec(tab)->main_text));
        check(rc, con, TAB_Stmt(tab), tab, s, h, 606, "%s", "Error binding parameter", p->number);
    }
}

// Binds an engine parameter as it stands now: its buffer and length may change between runs.
void bind_engine_param(TAB* tab, XHSTMT h, QssParam* p) {
    STMT* stmt = TAB_Stmt(tab);
    PRM* prm = PRM_Find(stmt, p->engine_param);
    // A parameter the statement does not know is sent as a NULL of type CHAR. The bound mark is
    // not set on this path, so a later call binds it properly once the parameter exists.
    if (prm == nullptr) {
        p->ctype = SQL_C_CHAR;
        p->buffer = p->text;
        p->text[0] = '\0';
        p->buflen = 0;
        p->indicator = SQL_NULL_DATA;
        bind_one(tab, h, p, SQL_CHAR, 1, 0);
        return;
    }
    const int32_t ct = PRM_CType(prm);
    uint8_t* value = static_cast<uint8_t*>(PRM_ParamBuffer(prm));
    // A missing buffer counts as NULL like the flag does, so the branches below may read the
    // value.
    const bool null = PRM_IsNull(prm) != 0 || value == nullptr;
    p->numeric = ct == 100;
    p->ctype = odbc_ctype(ct);
    const int32_t len = null ? 0 : PRM_DataLen(prm);
    if (null) {
        p->buffer = p->text;
        p->text[0] = '\0';
        p->buflen = 0;
        p->indicator = SQL_NULL_DATA;
    } else if (p->numeric) {
        // The number becomes text in the parameter's own record, whose address stays the same from
        // run to run; a new value then needs a new indicator but no new binding.
        PointSeparator point;
        NUM_ToChar(value, p->text, sizeof p->text);
        p->buffer = p->text;
        p->buflen = kBoundTextLen;
        p->indicator = XLEN(std::strlen(p->text));
    } else if (ct == -4) {
        // The data length includes the seven count digits. A length of 12 with "0000005" gives a
        // capacity of 5 and therefore 5 bytes, sent directly from the engine's buffer.
        const int32_t n = binary_count(value, len > kPrmBinaryDigits ? len - kPrmBinaryDigits : 0);
        p->buffer = value + kPrmBinaryDigits;
        p->buflen = n;
        p->indicator = n;
    } else if (p->ctype == SQL_C_CHAR) {
        // The length counts the terminator; the value need not end in one.
        p->buffer = value;
        p->buflen = len;
        // Text "abc" with a length of 4 gives the indicator 3. A length of 0 stays 0 instead of
        // becoming negative, which ODBC would read as a special code.
        p->indicator = len > 0 ? len - 1 : 0;
    } else {
        p->buffer = value;
        p->buflen = len;
        p->indicator = len;
    }
    p->saved_length = p->indicator;
    // Bound once, a parameter whose buffer and type stay needs only its indicator, which the
    // manager reads at each execution.
    const int16_t sqltype = int16_t(PRM_SQLType(prm));
    // A binary value of another length changes buflen and is therefore bound again.
    if (p->bound && p->ctype == p->bound_ctype && p->buffer == p->bound_buffer && p->buflen == p->bound_buflen &&
        sqltype == p->bound_sqltype)
        return;
    bind_one(tab, h, p, sqltype, uint32_t(PRM_Precision(prm) > 0 ? PRM_Precision(prm) : 0), int16_t(PRM_Scale(prm)));
    // Recorded after bind_one has returned, so a bind that trapped does not count as done. The
    // type kept is the one before a change to VARCHAR, because the test above compares it with the
    // parameter's own type.
    p->bound = 1;
    p->bound_ctype = p->ctype;
    p->bound_buffer = p->buffer;
    p->bound_buflen = p->buflen;
    p->bound_sqltype = sqltype;
}

void bind_params(TAB* tab, int which) {
    QssTable* q = rec(tab);
    XHSTMT h = which == QSS_STMT_MAIN ? q->main_stmt : q->second_stmt;
    for (QssParam* p = q->params; p != nullptr; p = p->next) {
        // Both statements of a table share one parameter list; a record belongs to the statement
        // its field names.
        if (p->statement != which) continue;
        if (p->rowid) {
            // The row identifier may have been fetched by another table's cursor, in which case
            // the text is read from that table's record.
            TAB* src = q->rowid_source != nullptr ? q->rowid_source : tab;
            p->ctype = SQL_C_CHAR;
            p->buffer = rec(src)->rowid;
            p->buflen = kBoundTextLen;
            p->indicator = SQL_NTS;
            p->saved_length = SQL_NTS;
            bind_one(tab, h, p, SQL_CHAR, kBoundTextLen, 0);
        } else if (p->engine_param > 0) {
            bind_engine_param(tab, h, p);
        } else {
            COL* c = param_column(tab, p);
            if (c == nullptr) {
                LOGMSG(con_of(tab), LOG_ERR, "Error binding parameter %d of (%s)", p->number, or_na(q->main_text));
                refuse(con_of(tab), TAB_Stmt(tab), tab, 606, p->number, "no such column");
            }
            // Remembered so that convert_params can read the value before each execution without
            // searching for the column again.
            p->column = c;
            const int32_t ct = COL_CType(c);
            p->numeric = ct == 100;
            p->ctype = odbc_ctype(ct);
            if (p->numeric) {
                // Numbers are bound through the text in the record; this keeps the column's own
                // buffer as the source for the conversion.
                p->num_value = COL_Buffer(c);
                p->buffer = p->text;
                p->buflen = kBoundTextLen;
            } else if (ct == -4) {
                const int32_t cap = COL_Buflen(c) - kPrmBinaryDigits - 1;
                if (p->binary == nullptr) p->binary = static_cast<uint8_t*>(TAB_Alloc(tab, size_t(cap > 0 ? cap : 1)));
                p->buffer = p->binary;
                p->buflen = cap > 0 ? cap : 0;
            } else {
                p->buffer = COL_Buffer(c);
                p->buflen = COL_Buflen(c);
            }
            p->indicator = SQL_NTS;
            // For types that are not converted, this value remains and is copied into the
            // indicator at each execution, which clears the mark a previous NULL left there.
            p->saved_length = SQL_NTS;
            int32_t prec = COL_Precision(c);
            bind_one(tab, h, p, int16_t(COL_SQLType(c)), uint32_t(prec > 0 ? prec : 0), int16_t(COL_Scale(c)));
        }
    }
}

// The values of the statement's parameters before an execution.
void convert_params(TAB* tab, int which) {
    QssTable* q = rec(tab);
    XHSTMT h = which == QSS_STMT_MAIN ? q->main_stmt : q->second_stmt;
    // Covers the whole loop; the object made inside bind_engine_param saves and restores "." while
    // this one is in force.
    PointSeparator point;
    for (QssParam* p = q->params; p != nullptr; p = p->next) {
        if (p->statement != which) continue;
        if (p->engine_param > 0) {
            // Engine parameters are looked at afresh, since their buffer, length or type may have
            // changed since the last run.
            bind_engine_param(tab, h, p);
            continue;
        }
        if (p->rowid) {
            TAB* src = q->rowid_source != nullptr ? q->rowid_source : tab;
            // A row identifier fetched as NULL is sent as NULL; otherwise the terminator ends the
            // text.
            p->indicator = rec(src)->rowid_indicator == SQL_NULL_DATA ? SQL_NULL_DATA : SQL_NTS;
            continue;
        }
        COL* c = p->column;
        // The column is null here when bind_params has not yet resolved this parameter.
        if (c == nullptr) continue;
        if (COL_IsNull(c)) {
            std::memset(COL_Buffer(c), 0, size_t(COL_Buflen(c)));
            p->indicator = SQL_NULL_DATA;
            continue;
        }
        if (p->numeric) {
            NUM_ToChar(static_cast<const uint8_t*>(p->num_value), p->text, sizeof p->text);
            p->saved_length = XLEN(std::strlen(p->text));
        } else if (COL_CType(c) == -4) {
            const int32_t n = binary_count(static_cast<uint8_t*>(COL_Buffer(c)), p->buflen);
            // The count was limited to p->buflen, the size of the copy's buffer, so a wrong count
            // in the field cannot run past it.
            std::memcpy(p->binary, static_cast<uint8_t*>(COL_Buffer(c)) + kPrmBinaryDigits, size_t(n));
            p->saved_length = n;
        }
        // After a NULL in the previous run the indicator still says so; this sets it to the length
        // of the present value.
        p->indicator = p->saved_length;
    }
}

// The fetched values into the columns.
void do_bound_cols(TAB* tab) {
    QssTable* q = rec(tab);
    CON* con = con_of(tab);
    STMT* stmt = TAB_Stmt(tab);
    bool cut = false;
    for (QssBoundCol* b = q->bound; b != nullptr; b = b->next) {
        COL* c = b->column;
        // Marked as changed before the NULL test, so a column that turns NULL is noticed as well.
        c->changed = 1;
        int32_t ind = 0;
        // The indicator can be wider than 32 bits, and a length that does not fit is reported
        // instead of being cut to a wrong number.
        if (!XDLL_Narrow(b->indicator, &ind))
            TAB_ErrorWithState(tab, 0, __FILE__, __LINE__, SQLSTATE_OUT_OF_RANGE, "Remote value length out of range");
        if (ind == SQL_NULL_DATA) {
            COL_SetNull(c);
            continue;
        }
        COL_ResetNull(c);
        if (b->numeric) {
            std::string plain;
            // The driver reports the full length of the value. At 254 or more the text and its
            // terminator did not fit, and a shortened number would be a different number, so this
            // is an error and not a truncation warning.
            if (ind == SQL_NO_TOTAL || ind >= b->buflen) {
                LOGMSG(con, LOG_DBG, "Failed from (%s)", b->text);
                TAB_ErrorWithState(tab, 0, __FILE__, __LINE__, SQLSTATE_OUT_OF_RANGE, "Remote number too long");
            }
            PointSeparator point;
            if (!plain_number(b->text, &plain) || NUM_FromChar(plain.c_str(), static_cast<uint8_t*>(COL_Buffer(c))) != 0) {
                LOGMSG(con, LOG_DBG, "Failed from (%s)", b->text);
                TAB_ErrorWithState(tab, 0, __FILE__, __LINE__, SQLSTATE_ASSIGNMENT_ERROR, "Remote value is not a number");
            }
        } else if (COL_CType(c) == -4) {
            int32_t n = ind;
            // Binary data has no terminator, so a length equal to the buffer still fits. The
            // character test below uses >= because there the terminator needs the last place.
            if (ind == SQL_NO_TOTAL || ind > b->buflen) {
                n = b->buflen;
                cut = true;
            }
            put_binary(static_cast<uint8_t*>(COL_Buffer(c)), b->binary, n);
        } else if (b->ctype == SQL_C_CHAR) {
            if (ind == SQL_NO_TOTAL || ind >= b->buflen) cut = true;
        }
    }
    // Posted once for a row, however many of its columns were cut.
    if (cut) STMT_PostError(__FILE__, __LINE__, stmt, SQLSTATE_TRUNCATED, 0, "Data truncated");
}

// The columns' values into the bound columns, for a positioned update.
void undo_bound_cols(TAB* tab) {
    PointSeparator point;
    // Numbers and binary values go back through their separate buffers. Other types are bound to
    // the column's own buffer, so for them setting the indicator is enough.
    for (QssBoundCol* b = rec(tab)->bound; b != nullptr; b = b->next) {
        COL* c = b->column;
        if (COL_IsNull(c)) {
            b->indicator = SQL_NULL_DATA;
        } else if (b->numeric) {
            NUM_ToChar(static_cast<const uint8_t*>(COL_Buffer(c)), b->text, sizeof b->text);
            b->indicator = XLEN(std::strlen(b->text));
        } else if (COL_CType(c) == -4) {
            const int32_t n = binary_count(static_cast<uint8_t*>(COL_Buffer(c)), b->buflen);
            std::memcpy(b->binary, static_cast<uint8_t*>(COL_Buffer(c)) + kPrmBinaryDigits, size_t(n));
            b->indicator = n;
        } else if (b->ctype == SQL_C_CHAR) {
            // Bounded by the buffer's size, since a text that fills it need not have a terminator.
            b->indicator = XLEN(strnlen(static_cast<const char*>(COL_Buffer(c)), size_t(COL_Buflen(c))));
        } else {
            b->indicator = COL_Buflen(c);
        }
    }
}

// ---- lock waits --------------------------------------------------------------------------------

// One wait between fetch attempts; false when the statement was cancelled or the connection's
// time-out has passed, which ends the retry.
bool lock_wait(TAB* tab, int64_t* waited_ms) {
    CON* con = con_of(tab);
    STMT* stmt = TAB_Stmt(tab);
    // Runs before the cancel test, so a cancel made by the hook ends the wait in this same round.
    if (g_qss_lock_wait_hook != nullptr) g_qss_lock_wait_hook(tab);
    if (STMT_Cancelled(stmt) != 0) {
        LOGMSG(con, LOG_WRN, "Lock wait on (%s) cancelled", TAB_FullName(tab));
        return false;
    }
    // With a time-out of 3 seconds and waits of 1000 ms, the calls that find 0, 1000 and 2000 go
    // on to sleep and the one that finds 3000 gives up. A time-out of 0 sets no limit here.
    if (con->TimeoutSeconds > 0 && *waited_ms >= int64_t(con->TimeoutSeconds) * 1000) {
        LOGMSG(con, LOG_WRN, "Lock wait on (%s) timed out", TAB_FullName(tab));
        return false;
    }
    // Splits the milliseconds: 1500 becomes 1 second and 500000000 nanoseconds, keeping the second
    // field below the full second that nanosleep demands.
    timespec ts{g_qss_lock_wait_ms / 1000, long(g_qss_lock_wait_ms % 1000) * 1000000L};
    // A signal ends the wait early; the next round checks the cancel again.
    nanosleep(&ts, nullptr);
    *waited_ms += g_qss_lock_wait_ms;
    // Looks again because the cancel may have arrived during the sleep; otherwise one more fetch
    // would be tried first.
    return STMT_Cancelled(stmt) == 0;
}

bool is_lock_error(const char* error, const char* lock) {
    if (lock == nullptr) return false;
    const size_t n = UTIL_Strlen(lock);
    // An empty text is found in every string, so without this test each error would pass for a
    // lock conflict.
    if (n == 0) return false;
    return std::string_view(error).find(std::string_view(lock, n)) != std::string_view::npos;
}

// ---- row changes -------------------------------------------------------------------------------

enum class RowOp { Update, Delete, Lock };

int row_change(TAB* tab, RowOp op) {
    CON* con = con_of(tab);
    STMT* stmt = TAB_Stmt(tab);
    QssTable* q = rec(tab);
    LOGMSG(con, LOG_DBG, "Table %s Strategy %d", TAB_FullName(tab), q->strategy);
    LOGMSG(con, LOG_DBG, "(%s)(%s)", or_na(q->main_text), or_na(q->second_text));
    TAB* via = tab;
    // A positioned change may have to act on the cursor of another table. From here on, via
    // supplies the statements, while tab supplies the names and the strategy.
    if ((q->strategy & QSS_STRAT_SETPOS) != 0 && q->positioned_via != nullptr) via = q->positioned_via;
    QssTable* v = rec(via);
    // Neither having no strategy nor merely naming the cursor leaves work to do at this point.
    if (q->strategy == 0 || q->strategy == QSS_STRAT_CURSOR_NAME) return 0;
    // The separate change statement is preferred. Without one, the main statement is itself the
    // change.
    const bool second = v->second_stmt != nullptr;
    XHSTMT h = second ? v->second_stmt : v->main_stmt;
    if (h == nullptr) {
        LOGMSG(con, LOG_ERR, "Error performing (%s)", TAB_FullName(tab));
        refuse(con, stmt, tab, 610, "DELETE", TAB_FullName(tab));
    }
    // Outside a transaction each statement commits by itself and its locks would be gone at once,
    // so the request is refused.
    if ((q->strategy & QSS_STRAT_TXN_LOCKS) != 0 && !CON_TransactionActive(con)) {
        LOGMSG(con, LOG_ERR, "Illegal attempt to lock outside transaction (%s)", TAB_FullName(tab));
        refuse(con, stmt, tab, 610, "LOCK2", TAB_FullName(tab));
    }
    if ((q->strategy & QSS_STRAT_SETPOS) != 0) {
        // The driver takes the new row from the bound buffers, so the columns' values must be in
        // them before the positioned update.
        if (op == RowOp::Update) undo_bound_cols(via);
        LOGMSG(con, LOG_DBG, "%s : %s", op == RowOp::Delete ? "SQL_DELETE" : "SQL_UPDATE", TAB_FullName(tab));
        const int16_t rc = xSQLSetPos(v->main_stmt, 1, op == RowOp::Delete ? SQL_DELETE : SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        check(rc, con, stmt, tab, tab->external, v->main_stmt, 608, "Error %s (%s)",
              op == RowOp::Delete ? "deleting from" : "updating", TAB_FullName(tab));
        if (op != RowOp::Lock) {
            int32_t n = 0;
            // Drivers return -1 when they do not know the count; requiring more than 0 keeps that
            // from lowering the query's total.
            if (ok(xSQLRowCount(v->main_stmt, &n)) && n > 0) QRY_SetRowCount(TAB_Query(tab), QRY_RowCount(TAB_Query(tab)) + n);
        }
        return 0;
    }
    if ((q->strategy & QSS_STRAT_SETPOS_LOCK) != 0) {
        // Positions on the single row of the rowset and asks for an exclusive lock, without
        // changing data.
        const int16_t rc = xSQLSetPos(v->main_stmt, 1, SQL_POSITION, SQL_LOCK_EXCLUSIVE);
        check(rc, con, stmt, tab, tab->external, v->main_stmt, 608, "Error locking (%s)", TAB_FullName(tab),
              TAB_FullName(tab));
        return 0;
    }
    if ((q->strategy & QSS_STRAT_ROW) != 0) {
        const char* text = second ? v->second_text : v->main_text;
        // The values come from the table whose statement is executed, which has its own parameter
        // list.
        convert_params(via, second ? QSS_STMT_SECOND : QSS_STMT_MAIN);
        // When the main statement serves as the change and has run before, its cursor must be
        // closed, or the second execution would fail. A separate statement returns no rows and
        // needs no close.
        if (!second && v->executed) close_cursor(via, h, text);
        int16_t rc = xSQLExecute(h);
        if (rc == SQL_NO_DATA) rc = SQL_SUCCESS;   // a searched change that met no row
        check(rc, con, stmt, tab, tab->external, h, 608, "Error executing (%s)", text, TAB_FullName(tab));
        if (!second) v->executed = 1;
        int32_t n = 0;
        rc = xSQLRowCount(h, &n);
        check(rc, con, stmt, tab, tab->external, h, 608, "Error getting rowcount (%s)", text, TAB_FullName(tab));
        // The executor makes one call for each row, so the counts add up over the calls.
        if (n > 0 && TAB_Query(tab) != nullptr) QRY_SetRowCount(TAB_Query(tab), QRY_RowCount(TAB_Query(tab)) + n);
        return 0;
    }
    LOGMSG(con, LOG_ERR, "Unknown strategy %d", q->strategy);
    refuse(con, stmt, tab, 608, TAB_FullName(tab), "unknown strategy");
}

// ---- transactions ------------------------------------------------------------------------------

// Posts a failed remote call of a transaction on the connection, naming the source.
void post_source_failure(CON* con, CAT_EXTSRC* s, const char* what) {
    // Posts the error under the remote SQLSTATE but does not trap, so a transaction loop can still
    // reach the remaining sources.
    retrieve(con, s, nullptr, 1);
    QssSource* qs = QSS_Source(con, s);
    char text[512];
    std::snprintf(text, sizeof text, "%s failed on external source %s.%s: %s", what, s->qualifier ? s->qualifier : "",
                  s->owner ? s->owner : "", qs->error_text);
    LOGMSG(con, LOG_ERR, "%s", text);
    CON_PostError(__FILE__, __LINE__, con, qs->sqlstate, 0, text);
}

bool set_autocommit(CON* con, CAT_EXTSRC* s, int on) {
    const int16_t rc = xSQLSetConnectOption(s->hdbc, SQL_AUTOCOMMIT, XULEN(on));
    if (!ok(rc)) {
        post_source_failure(con, s, on ? "Switching autocommit on" : "Switching autocommit off");
        return false;
    }
    if (rc == SQL_SUCCESS_WITH_INFO) retrieve(con, s, nullptr, 0);
    // Recorded after the remote side has accepted it, so after a failure the field keeps the last
    // known mode.
    QSS_Source(con, s)->autocommit = on;
    return true;
}

// Rewind and start share one function, so a rewind executes the remote statement again; sequential
// read and next share the fetch in the same way.
const DSD_CAPABILITY kCaps[] = {
    {DSD_INITIALISE, DSD_Fn(QSS_TableInitialise)}, {DSD_OPEN, DSD_Fn(QSS_OpenTable)},
    {DSD_CLOSE, DSD_Fn(QSS_CloseTable)},           {DSD_REWIND, DSD_Fn(QSS_Start)},
    {DSD_SEQUENTIAL, DSD_Fn(QSS_Next)},            {DSD_START, DSD_Fn(QSS_Start)},
    {DSD_NEXT, DSD_Fn(QSS_Next)},                  {DSD_INSERT, DSD_Fn(QSS_Insert)},
    {DSD_UPDATE, DSD_Fn(QSS_Update)},              {DSD_DELETE, DSD_Fn(QSS_Delete)},
    {DSD_TRANSACT, DSD_Fn(QSS_TransactFn)},        {DSD_LOCKRECORD, DSD_Fn(QSS_LockRecord)},
    {DSD_UNLOCKTABLE, DSD_Fn(QSS_UnlockTable)},    {DSD_UNLOCKALL, DSD_Fn(QSS_UnlockAll)},
};
const DSD kQss = {"$$QSS", int32_t(sizeof kCaps / sizeof kCaps[0]), kCaps, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};

// Errors of the library loader come without a connection, so they are logged without one.
void dll_error(const char* text) { LOGMSG(nullptr, LOG_ERR, "DLL Error: %s", text); }

}  // namespace

// ---- records -----------------------------------------------------------------------------------

QssTable* QSS_Table(TAB* tab) {
    // Made at first use and zeroed, which gives a table with no texts, no handles and empty lists.
    // The cursor number comes from a counter shared by the tables of the process, so that names
    // built from it differ.
    if (tab->qss == nullptr) {
        auto* q = static_cast<QssTable*>(TAB_Alloc(tab, sizeof(QssTable)));
        std::memset(q, 0, sizeof *q);
        static uint32_t next_cursor = 0;
        q->cursor_no = ++next_cursor & 0xFFFFFFFFu;
        tab->qss = q;
    }
    return static_cast<QssTable*>(tab->qss);
}

QssSource* QSS_Source(CON* con, CAT_EXTSRC* source) {
    // The error texts get usable defaults, because messages may quote them before a remote call
    // has failed. An autocommit of -1 means that the mode has not been set yet.
    if (source->driver_data == nullptr) {
        auto* s = static_cast<QssSource*>(CON_Alloc(con, sizeof(QssSource)));
        std::memset(s, 0, sizeof *s);
        std::snprintf(s->error_text, sizeof s->error_text, "NO-ERROR");
        std::snprintf(s->sqlstate, sizeof s->sqlstate, "S1000");
        s->autocommit = -1;
        source->driver_data = s;
    }
    return static_cast<QssSource*>(source->driver_data);
}

QssParam* QSS_AddParam(TAB* tab) {
    QssTable* q = QSS_Table(tab);
    auto* p = static_cast<QssParam*>(TAB_Alloc(tab, sizeof(QssParam)));
    std::memset(p, 0, sizeof *p);
    int n = 1;
    QssParam** at = &q->params;
    // Walks to the end so that the list keeps the order of the calls, and counts on the way: the
    // first record gets number 1. That number is later given to the driver as the parameter's
    // position.
    for (; *at != nullptr; at = &(*at)->next) ++n;
    p->number = n;
    *at = p;
    return p;
}

QssBoundCol* QSS_AddBoundCol(TAB* tab, COL* column) {
    QssTable* q = QSS_Table(tab);
    auto* b = static_cast<QssBoundCol*>(TAB_Alloc(tab, sizeof(QssBoundCol)));
    std::memset(b, 0, sizeof *b);
    int n = 1;
    QssBoundCol** at = &q->bound;
    // The position in the list becomes the result column's number, so columns have to be added in
    // the order in which the remote text selects them.
    for (; *at != nullptr; at = &(*at)->next) ++n;
    b->number = n;
    b->column = column;
    *at = b;
    return b;
}

// ---- connect text ------------------------------------------------------------------------------

int QSS_ConnectText(const char* connstr, const char* connstr2, const char* type, const char* allowed_dsns,
                    std::string* text, std::string* bad_key) {
    // Takes the text apart and builds a new one from DSN, UID and PWD alone, so nothing else a
    // stored text holds can reach the driver manager.
    std::string all = connstr != nullptr ? connstr : "";
    // A second part of one blank counts as absent. The parts are joined without a separator, so a
    // pair may be split between them: "DSN=a;PW" and "D=b" make two complete pairs.
    if (connstr2 != nullptr && std::strcmp(connstr2, " ") != 0) all += connstr2;
    std::string dsn, uid, pwd;
    bool have_dsn = false, have_uid = false, have_pwd = false;
    size_t i = 0;
    // Every refusal goes through here, so that the collected text and password are cleared first.
    // The reason names at most a key or data source, not a value.
    auto refuse_key = [&](const std::string& why) {
        wipe(all.data(), all.size());
        wipe(pwd.data(), pwd.size());
        *bad_key = why;
        return 603;
    };
    while (i < all.size()) {
        if (all[i] == ';' || all[i] == ' ') {
            ++i;
            continue;
        }
        // The equals sign must come before the next semicolon. In "abc;UID=x" it belongs to the
        // second item, so the first is refused.
        const size_t eq = all.find('=', i);
        const size_t semi = all.find(';', i);
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq))
            // Not shown: a stray word may be part of a password.
            return refuse_key("Connect string holds an item that is not a key=value pair");
        const std::string key = trim(all.substr(i, eq - i));
        i = eq + 1;
        std::string value;
        if (i < all.size() && all[i] == '{') {
            // A value in braces may contain semicolons and keeps its braces: "PWD={a;b}" gives
            // "{a;b}". After the closing brace just blanks may come before the next semicolon.
            const size_t close = all.find('}', i + 1);
            if (close == std::string::npos) return refuse_key("Connect string key " + shown_key(key) + " has no closing brace");
            value = all.substr(i, close + 1 - i);
            i = close + 1;
            while (i < all.size() && all[i] == ' ') ++i;
            if (i < all.size() && all[i] != ';') return refuse_key("Connect string key " + shown_key(key) + " is malformed");
        } else {
            const size_t end = all.find(';', i);
            // Runs to the next semicolon, so an equals sign inside the value stays part of it:
            // "PWD=a=b" gives "a=b".
            value = trim(all.substr(i, end == std::string::npos ? std::string::npos : end - i));
            i = end == std::string::npos ? all.size() : end;
        }
        std::string* slot = nullptr;
        bool* seen = nullptr;
        if (cbeq(key.c_str(), "DSN")) slot = &dsn, seen = &have_dsn;
        else if (cbeq(key.c_str(), "UID")) slot = &uid, seen = &have_uid;
        else if (cbeq(key.c_str(), "PWD")) slot = &pwd, seen = &have_pwd;
        else return refuse_key("Connect string key " + shown_key(key) + " is not allowed");
        // With two DSN entries the one checked against the list might not be the one the driver
        // uses, so a repeated key is refused.
        if (*seen) return refuse_key("Connect string key " + shown_key(key) + " is given twice");
        *seen = true;
        *slot = value;
        wipe(value.data(), value.size());
    }
    wipe(all.data(), all.size());
    std::string name = dsn;
    // The list holds plain names, so "{sales}" is looked up as "sales", while the text sent keeps
    // the braces.
    if (name.size() >= 2 && name.front() == '{' && name.back() == '}') name = name.substr(1, name.size() - 2);
    if (!have_dsn || trim(name).empty()) return refuse_key("Connect string has no DSN");
    if (!dsn_listed(trim(name), allowed_dsns))
        return refuse_key("Data source " + shown_key(trim(name)) + " is not listed in ExternalDSN");
    *text = "DSN=" + dsn + ";";
    if (have_uid) *text += "UID=" + uid + ";";
    if (have_pwd) *text += "PWD=" + pwd + ";";
    // The finished text now holds a copy of the password; the caller has to wipe that after
    // connecting, as connect_source does.
    wipe(pwd.data(), pwd.size());
    // Added by the driver itself for this one type. Written in the stored text, the same key would
    // be refused as not allowed.
    if (type != nullptr && std::strcmp(type, "ORVEX") == 0) *text += ";PROD=9;";
    return 0;
}

// ---- driver ------------------------------------------------------------------------------------

void QSS_Link(CON* con) { AddDataSource(con, &kQss); }

int QSS_TableInitialise(TAB*) {
    // Routes the loader's own errors to the server log.
    XDLL_seterrfunc(dll_error);
    return 0;
}

int QSS_Almost_Open(TAB* tab) {
    CAT_EXTSRC* s = tab->external;
    CON* con = con_of(tab);
    // Checked before the source's fields are used below; a table without a source leaves by the
    // trap.
    require_external(tab);
    if (no_connect(s)) return 0;
    connect_source(con, TAB_Stmt(tab), tab, s, TAB_FullName(tab), true);
    // A stage other than 0 means the text has been prepared already; preparing again would
    // overwrite the handle in main_stmt.
    if (tab->qss_stage != 0) return 0;
    QssTable* q = rec(tab);
    // A table without a text of its own is still connected, but stays at stage 0.
    if (q->main_text == nullptr) return 0;
    LOGMSG(con, LOG_DBG, "ExtPrepare [%s]", q->main_text);
    prepare_text(tab, &q->main_stmt, q->main_text);
    tab->qss_stage = 1;
    return 0;
}

namespace {

// Connects, prepares and binds the main statement's parameters when not done yet.
void make_ready(TAB* tab) {
    // The stages are 0 for nothing done, 1 for prepared and 2 for bound, so repeated calls from
    // open and start do each step once.
    QssTable* q = rec(tab);
    if (tab->qss_stage == 0 || q->main_stmt == nullptr) {
        // A stage left over without a statement would make QSS_Almost_Open return early, so it is
        // set back first.
        tab->qss_stage = 0;
        QSS_Almost_Open(tab);
    }
    if (tab->qss_stage < 2 && q->main_stmt != nullptr) {
        tab->qss_stage = 2;
        bind_params(tab, QSS_STMT_MAIN);
    }
}

}  // namespace

int QSS_OpenTable(TAB* tab) {
    QssTable* q = rec(tab);
    QRY* qry = TAB_Query(tab);
    CON* con = con_of(tab);
    if (tab->combined || q->open || no_connect(tab->external)) return 0;
    if (qry == nullptr) {
        // The target of INSERT ... VALUES.
        if (q->strategy != QSS_STRAT_ROW) return 0;
        require_external(tab);
        make_ready(tab);
        q->open = 1;
        return 0;
    }
    if (QRY_DontDo(qry) || QRY_BouncingNow(qry)) return 0;
    // A positioned change without its own text works through another table's cursor and has
    // nothing to open.
    if (q->main_text == nullptr && (q->strategy & QSS_STRAT_SETPOS) != 0) return 0;
    require_external(tab);
    make_ready(tab);
    if (q->main_stmt == nullptr) return 0;
    // First marks all columns as not available, then clears the mark for those the remote
    // statement returns, so a column that is not fetched does not pass for one with a value.
    for (int i = 0; i < TAB_NumCol(tab); ++i) TAB_Column(tab, i)->not_available = 1;
    for (QssBoundCol* b = q->bound; b != nullptr; b = b->next) {
        b->column->not_available = 0;
        bind_col(tab, b);
    }
    // The row identifier is fetched as text next to the bound columns; parameters of a change
    // statement read it from this record.
    if (q->rowid_column > 0) {
        q->rowid_indicator = SQL_NTS;
        const int16_t rc =
            xSQLBindCol(q->main_stmt, uint16_t(q->rowid_column), SQL_C_CHAR, q->rowid, kBoundTextLen, &q->rowid_indicator);
        if (rc != SQL_SUCCESS) {
            LOGMSG(con, LOG_ERR, "Error binding ROWID %d of (%s)", q->rowid_column, q->main_text);
            check(rc, con, TAB_Stmt(tab), tab, tab->external, q->main_stmt, 606, "%s", "Error binding ROWID",
                  q->rowid_column);
        }
    }
    q->open = 1;
    q->last_fetch = 0;
    if ((q->strategy & QSS_STRAT_CURSOR_NAME) != 0) {
        char name[16];
        // Number 26 gives "C00000001A". The letter and nine digits make ten characters, well
        // inside the array. The name has to be set before the statement is executed.
        std::snprintf(name, sizeof name, "C%09X", q->cursor_no);
        const int16_t rc = xSQLSetCursorName(q->main_stmt, reinterpret_cast<unsigned char*>(name), SQL_NTS);
        check(rc, con, TAB_Stmt(tab), tab, tab->external, q->main_stmt, 608, "Error setting cursor name of (%s)",
              TAB_FullName(tab), TAB_FullName(tab));
    }
    // Prepared once and kept with its bindings until the handles are dropped, so a reopen skips
    // this.
    if (q->second_text != nullptr && q->second_stmt == nullptr) {
        prepare_text(tab, &q->second_stmt, q->second_text);
        bind_params(tab, QSS_STMT_SECOND);
    }
    // No result is open yet, so the first start must not try to close a cursor.
    q->executed = 0;
    return 0;
}

int QSS_CloseTable(TAB* tab) {
    QssTable* q = rec(tab);
    QRY* qry = TAB_Query(tab);
    if (tab->combined || (qry != nullptr && (QRY_DontDo(qry) || QRY_BouncingNow(qry)))) return 0;
    if (!q->open && q->params == nullptr && q->main_stmt == nullptr) return 0;
    CON* con = con_of(tab);
    // A table with parameters is likely to be opened again with new values, so its prepared
    // statements are kept and just the cursor is closed. Without parameters, or when the whole
    // statement is being dropped, the handles go too.
    const bool drop = q->params == nullptr || STMT_State(TAB_Stmt(tab)) == STMT_STATE_DROPPING;
    if (drop) {
        LOGMSG(con, LOG_DBG, "Table closing (%s)", TAB_FullName(tab));
        q->open = 0;
        q->executed = 0;
        // Together with the dropped handles this makes the next open prepare and bind from the
        // beginning.
        tab->qss_stage = 0;
        for (QssParam* p = q->params; p != nullptr; p = p->next) p->bound = 0;   // bindings go with the handles
        drop_stmt(tab, &q->main_stmt, or_na(q->main_text));
        drop_stmt(tab, &q->second_stmt, or_na(q->second_text));
    } else if (q->open) {
        LOGMSG(con, LOG_DBG, "Table closing (%s)", TAB_FullName(tab));
        q->open = 0;
        // A statement that was prepared but not executed has no cursor to close.
        if (q->executed) close_cursor(tab, q->main_stmt, or_na(q->main_text));
        q->executed = 0;
    }
    return 0;
}

namespace {

// Executes the main statement. For an insert the executor counts each inserted row itself, so
// only what the remote side inserted beyond that one row is added to the query's count.
int start_main(TAB* tab, bool inserting) {
    if (tab->combined) return 0;
    CON* con = con_of(tab);
    STMT* stmt = TAB_Stmt(tab);
    QssTable* q = rec(tab);
    LOGMSG(con, LOG_DBG, "Table start (%s)", TAB_FullName(tab));
    // A source marked as not to be connected behaves like an empty table.
    if (no_connect(tab->external)) return TIO_EOF;
    require_external(tab);
    make_ready(tab);
    if (q->main_stmt == nullptr) return TIO_EOF;
    // A new execution needs the previous result closed first; this is what makes a rewind work.
    if (q->executed) close_cursor(tab, q->main_stmt, q->main_text);
    q->executed = 1;
    q->last_fetch = 0;
    q->fetched = 0;
    // Reads the parameters now, since the columns they refer to may hold another row than at the
    // last start.
    convert_params(tab, QSS_STMT_MAIN);
    if ((q->strategy & QSS_STRAT_TXN_LOCKS) != 0 && !CON_TransactionActive(con)) {
        LOGMSG(con, LOG_ERR, "Illegal attempt to lock outside transaction (%s)", TAB_FullName(tab));
        refuse(con, stmt, tab, 610, "LOCK", TAB_FullName(tab));
    }
    const bool change = is_change_text(q->main_text);
    int16_t rc = xSQLExecute(q->main_stmt);
    if (rc == SQL_NO_DATA && change) rc = SQL_SUCCESS;   // a change that met no row
    // A failed execution leaves no cursor behind, so a later start or close must not try to close
    // one. This has to come before check, which traps.
    if (!ok(rc)) q->executed = 0;
    check(rc, con, stmt, tab, tab->external, q->main_stmt, 608, "Error executing (%s)", q->main_text, TAB_FullName(tab));
    if (change) {
        int32_t n = 0;
        rc = xSQLRowCount(q->main_stmt, &n);
        check(rc, con, stmt, tab, tab->external, q->main_stmt, 608, "Error getting rowcount (%s)", q->main_text,
              TAB_FullName(tab));
        if (QRY* qry = TAB_Query(tab); qry != nullptr) {
            // A remote insert of 5 rows adds 4 here, and the executor's own count brings the
            // fifth; the usual single row adds 0.
            if (inserting) QRY_SetRowCount(qry, QRY_RowCount(qry) + n - 1);
            else QRY_SetRowCount(qry, n);
        }
        // An insert reports that its row was handled. An update or delete sent as a whole returns
        // no rows, so the scan ends at once.
        return is_insert_text(q->main_text) ? TIO_OK : TIO_EOF;
    }
    return TIO_OK;
}

}  // namespace

int QSS_Start(TAB* tab) { return start_main(tab, false); }

int QSS_Next(TAB* tab) {
    CON* con = con_of(tab);
    STMT* stmt = TAB_Stmt(tab);
    QssTable* q = rec(tab);
    LOGMSG(con, LOG_DBG, "Table fetch (%s)", TAB_FullName(tab));
    if (tab->combined) return TIO_EOF;
    // Once the end was reached, further calls report it again without asking the driver, which
    // could reject a fetch past the end.
    if (is_change_text(q->main_text) || q->last_fetch == SQL_NO_DATA || q->main_stmt == nullptr || !q->executed)
        return TIO_EOF;
    CAT_EXTSRC* s = tab->external;
    // Counts fetch attempts, not seconds. A source without retry_lock gets 0, so its first error
    // ends the loop.
    int32_t remaining = s->retry_lock ? con->LockTimeout : 0;
    int64_t waited = 0;
    int16_t rc;
    for (;;) {
        if (q->extended_fetch) {
            uint32_t rows = 0;
            rc = xSQLExtendedFetch(q->main_stmt, SQL_FETCH_NEXT, 0, &rows, &q->row_status);
        } else {
            rc = xSQLFetch(q->main_stmt);
        }
        // Counted down before the test, so a LockTimeout of 3 allows three fetches with two waits
        // between them. A negative value is not counted down; then the wait's cancel or time-out
        // ends the retries.
        if (remaining > 0) --remaining;
        if (rc != SQL_ERROR) break;
        retrieve(con, s, q->main_stmt, 1);
        if (remaining == 0 || !is_lock_error(error_text(con, s), s->lock_error_str)) break;
        char last[kQssErrorText];
        // The error text lives in the source's record, which is cleared for the next attempt. The
        // copy puts the lock error back when the wait gives up, so message 609 still tells the
        // cause.
        std::memcpy(last, error_text(con, s), sizeof last);
        QSS_Source(con, s)->error_text[0] = '\0';
        if (!lock_wait(tab, &waited)) {
            std::memcpy(QSS_Source(con, s)->error_text, last, sizeof last);
            break;
        }
    }
    // Kept for the next call, which recognises the end of the result by it.
    q->last_fetch = rc;
    if (rc == SQL_NO_DATA) return TIO_EOF;
    if (!ok(rc)) {
        // The statement text is cut to 480 characters for the log line.
        LOGMSG(con, LOG_ERR, "Error fetching (%.480s)", q->main_text);
        ProcErr(con, stmt, tab, 609, __FILE__, __LINE__, TAB_FullName(tab), error_text(con, s));
        CON_ErrorTrap(con);
    }
    if (rc == SQL_SUCCESS_WITH_INFO) retrieve(con, s, q->main_stmt, 0);
    ++q->fetched;
    do_bound_cols(tab);
    return TIO_OK;
}

int QSS_Insert(TAB* tab) {
    const int rc = start_main(tab, true);
    CON_SetExternalTxnOutstanding(con_of(tab), 1);
    return rc;
}

int QSS_Update(TAB* tab) {
    // Commit and rollback skip the sources unless this mark is set. It is set before the change,
    // so it also stands when the change leaves through the trap.
    CON_SetExternalTxnOutstanding(con_of(tab), 1);
    return row_change(tab, RowOp::Update);
}

int QSS_Delete(TAB* tab) {
    CON_SetExternalTxnOutstanding(con_of(tab), 1);
    return row_change(tab, RowOp::Delete);
}

// Uses the same code as the changes but does not mark a transaction as outstanding.
int QSS_LockRecord(TAB* tab) { return row_change(tab, RowOp::Lock); }
// Nothing is sent to the remote side for an unlock; both calls simply report success.
int QSS_UnlockTable(TAB*) { return 0; }
int QSS_UnlockAll(TAB*) { return 0; }

int QSS_TransactFn(CON* con, int32_t action, void*) { return QSS_Transact(con, action); }

int QSS_Transact(CON* con, int32_t action) {
    if (!CON_JoinEngine(con)) return 0;
    bool failed = false;
    switch (action) {
    case QSS_TXN_BEGIN:
        // Set before the loop and independent of its outcome: a source that connects later reads
        // it in connect_source and starts with autocommit off.
        CON_SetTransactionActive(con, 1);
        for (CAT_EXTSRC* s = chain_of(con); s != nullptr; s = s->next)
            if (s->hdbc != nullptr && !set_autocommit(con, s, 0)) failed = true;
        CON_SetExternalTxnOutstanding(con, 1);
        break;
    case QSS_TXN_END:
        // Sources connected after this point start with autocommit on again, in line with those
        // switched here.
        CON_SetTransactionActive(con, 0);
        for (CAT_EXTSRC* s = chain_of(con); s != nullptr; s = s->next)
            if (s->hdbc != nullptr && !set_autocommit(con, s, 1)) failed = true;
        CON_SetExternalTxnOutstanding(con, 0);
        break;
    case QSS_TXN_COMMIT:
    case QSS_TXN_ROLLBACK: {
        // Without outstanding remote work there is nothing to commit or roll back, and the sources
        // are left alone.
        if (!CON_ExternalTxnOutstanding(con)) break;
        // After a failed commit the sources not yet committed roll back, so that no more of the
        // transaction lands than already has.
        bool commit = action == QSS_TXN_COMMIT;
        // Take three sources where the second fails to commit: the first stays committed, the
        // second and third are rolled back, and the result is -1.
        for (CAT_EXTSRC* s = chain_of(con); s != nullptr; s = s->next) {
            if (s->hdbc == nullptr) continue;
            const int16_t rc = xSQLTransact(env_of(con, s), s->hdbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
            if (rc == SQL_SUCCESS_WITH_INFO) retrieve(con, s, nullptr, 0);
            if (!ok(rc)) {
                post_source_failure(con, s, commit ? "Commit" : "Rollback");
                failed = true;
                if (commit) {
                    commit = false;
                    // The failed source may still hold its part of the transaction. The result is
                    // not examined, since the failure has been posted already.
                    xSQLTransact(env_of(con, s), s->hdbc, SQL_ROLLBACK);
                }
            }
        }
        // Cleared even after a failure, because each connected source has been told to commit or
        // roll back by now.
        CON_SetExternalTxnOutstanding(con, 0);
        break;
    }
    default:
        break;
    }
    return failed ? -1 : 0;
}

void QSS_Release(CAT_EXTSRC* first) {
    for (CAT_EXTSRC* s = first; s != nullptr; s = s->next) {
        if (s->hdbc == nullptr) continue;
        // Reads the record directly, as QSS_Source could allocate one and needs a connection that
        // is not passed here.
        if (auto* qs = static_cast<QssSource*>(s->driver_data); qs != nullptr) {
            for (QssLiveStmt* l = live_of(qs); l != nullptr; l = l->next)
                if (l->handle != nullptr) {
                    // Statements are dropped before the disconnect, and their cells cleared so
                    // that the list holds no dead handles.
                    xSQLFreeStmt(l->handle, SQL_DROP);
                    l->handle = nullptr;
                }
        }
        // ODBC refuses to disconnect while a transaction is open. The work is then rolled back and
        // the disconnect tried again.
        if (!ok(xSQLDisconnect(s->hdbc))) {
            XHENV env = nullptr;
            // The environment may sit in any record of the chain, so the search starts from the
            // first one.
            for (CAT_EXTSRC* e = first; e != nullptr && env == nullptr; e = e->next) env = e->henv;
            xSQLTransact(env, s->hdbc, SQL_ROLLBACK);
            xSQLDisconnect(s->hdbc);
        }
        xSQLFreeConnect(s->hdbc);
        s->hdbc = nullptr;
    }
    // A second pass, because an environment can be freed only after its connections, and one
    // environment serves several sources.
    for (CAT_EXTSRC* s = first; s != nullptr; s = s->next)
        if (s->henv != nullptr) {
            xSQLFreeEnv(s->henv);
            s->henv = nullptr;
        }
}

int QSS_ExecuteDirect(STMT* stmt, CAT_EXTSRC* source, const char* text) {
    CON* con = STMT_Connection(stmt);
    LOGMSG(con, LOG_DBG, "Doing ExecDirect of [%s]", text);
    if (source == nullptr || text == nullptr) return -1;
    // Reports success without running the text.
    if (no_connect(source)) return 0;
    // There is no table, so messages carry a fixed name in its place, and the product setting is
    // left out of the connect text.
    connect_source(con, stmt, nullptr, source, "<execdirect>", false);
    // Not entered in the source's live list, because each way out after the allocation drops it
    // within this function.
    XHSTMT h = nullptr;
    if (!ok(xSQLAllocStmt(source->hdbc, &h))) {
        retrieve(con, source, nullptr, 1);
        LOGMSG(con, LOG_ERR, "Could not allocate statement in SQLAllocStmt");
        refuse(con, stmt, nullptr, 602, "STATEMENT", error_text(con, source));
    }
    int16_t rc = xSQLExecDirect(h, reinterpret_cast<unsigned char*>(const_cast<char*>(text)), SQL_NTS);
    if (!ok(rc)) {
        retrieve(con, source, h, 1);
        // Dropped after its diagnostic was read, since the diagnostic goes with the handle, and
        // before refuse, which does not return.
        xSQLFreeStmt(h, SQL_DROP);
        LOGMSG(con, LOG_ERR, "Error preparing (%s)", text);
        refuse(con, stmt, nullptr, 604, "<execdirect>", error_text(con, source));
    }
    if (rc == SQL_SUCCESS_WITH_INFO) retrieve(con, source, h, 0);
    // The text may have changed data, so a later commit or rollback must reach the source. Marked
    // before the handle is freed, because a failure there traps.
    CON_SetExternalTxnOutstanding(con, 1);
    rc = xSQLFreeStmt(h, SQL_DROP);
    check(rc, con, stmt, nullptr, source, nullptr, 604, "Error preparing (%s)", "<freestmt>", "<freestmt>");
    return 0;
}
