// logtab.cpp - the log tables: the drivers KPRLOG and KPRPROLOG.
//
// A scan reads the file a line at a time (at most 16383 characters; the rest of a longer line is
// skipped) and turns each entry into one row. An entry starts with a header line and runs to the
// next header line, which is kept pending for the next read. A header is recognised by its whole
// opening, a level tag (or "PRO") followed by ": " and a digit, so that a wrapped message line
// that happens to begin with "ERR" or "PRO" stays part of its entry. Values longer than their
// column (a long user or source file name) are cut to it, so the server's own log always reads
// back; the first entry that does not parse fails the statement with message 315.
#include "engine/datasource/logtab.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini.h"
#include "common/log.h"
#include "common/prolog.h"
#include "engine/api/con.h"
#include "engine/api/procerr.h"
#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"
#include "engine/exec/colstore.h"
#include "engine/api/rset.h"
#include "head/trap.h"

namespace {

constexpr size_t kLineMax = 16383;          // characters of a line; the rest is skipped
constexpr size_t kJoinedMax = 254;          // characters of a details or statement value
constexpr size_t kJoinStop = 253;
constexpr size_t kBlockSize = 65536;        // bytes read from the file at a time
constexpr int kMaxColumn = 10;              // column numbers of the log tables run from 1 to this           // no more lines are joined once the text is this long
constexpr int kMsgOpenFailed = 15;
constexpr int kMsgCloseFailed = 16;
constexpr int kMsgMalformed = 315;
constexpr int kMsgNoPrivilege = 259;
constexpr int kMsgStatementFailed = 2;

enum Kind { KIND_LOG, KIND_PROLOG };

// Per-table scan state (statement memory).
struct LOGTAB_STATE {
    TAB* tab;
    int kind;
    char line[kLineMax + 1];    // the last line read
    int open;
    int eof;
    int pending;                // line holds the header of the next entry
    size_t line_len;            // characters in line
    char* path;
    FILE* file;
    COL* cols[kMaxColumn + 1];  // the table's columns by number, looked up once
    char block[kBlockSize];     // read ahead from the file
    size_t block_pos;           // next unread byte of block
    size_t block_len;           // bytes in block
};

const char* const kLevelTags[] = {"AST", "ERR", "WRN", "CON", "INF", "DBG"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* driver_name(int kind) { return kind == KIND_LOG ? "KPRLOG" : "KPRPROLOG"; }

LOGTAB_STATE* state(TAB* tab) {
    auto* s = static_cast<LOGTAB_STATE*>(TAB_Storage(tab));
    if (s == nullptr) TAB_Error(tab, 0, __FILE__, __LINE__, "log table used before its initialisation");
    return s;
}

// ---- reading lines ---------------------------------------------------------------------------

// Refills the read-ahead block; false at the end of the file.
bool refill(LOGTAB_STATE* s) {
    s->block_pos = 0;
    s->block_len = std::fread(s->block, 1, kBlockSize, s->file);
    return s->block_len > 0;
}

// Reads the next line into s->line without its line end; false at the end of the file.
bool read_line(LOGTAB_STATE* s) {
    if (s->eof || s->file == nullptr) return false;
    size_t n = 0;
    bool any = false;
    for (;;) {
        if (s->block_pos >= s->block_len && !refill(s)) break;
        any = true;
        const char* from = s->block + s->block_pos;
        const size_t avail = s->block_len - s->block_pos;
        const char* nl = static_cast<const char*>(std::memchr(from, '\n', avail));
        const size_t take = nl ? static_cast<size_t>(nl - from) : avail;
        // Longer than a line may be: the rest up to its end is skipped.
        const size_t keep = std::min(take, kLineMax - n);
        std::memcpy(s->line + n, from, keep);
        n += keep;
        s->block_pos += take + (nl ? 1 : 0);
        if (nl) break;
    }
    if (!any) {
        s->eof = 1;
        return false;
    }
    if (n > 0 && s->line[n - 1] == '\r') --n;
    s->line[n] = '\0';
    s->line_len = n;
    return true;
}

// The pending line, or the next one.
bool take_line(LOGTAB_STATE* s) {
    if (s->pending) {
        s->pending = 0;
        return true;
    }
    return read_line(s);
}

// Every tag ("AST" ... "DBG", "PRO") has three characters.
bool starts_header(const char* line, const char* tag) {
    return line[0] == tag[0] && line[1] == tag[1] && line[2] == tag[2] && line[3] == ':' && line[4] == ' ' &&
           std::isdigit(static_cast<unsigned char>(line[5]));
}

int level_of(const char* line) {
    if (line[0] == '\0' || line[1] == '\0' || line[2] == '\0' || line[3] != ':') return -2;
    for (int i = 0; i < 6; ++i)
        if (starts_header(line, kLevelTags[i])) return i - 1;   // LOG_AST .. LOG_DBG
    return -2;
}

bool is_header(const LOGTAB_STATE* s, const char* line) {
    return s->kind == KIND_LOG ? level_of(line) != -2 : starts_header(line, "PRO");
}

// A details or statement value being joined from its lines (at most kJoinedMax characters).
struct Joined {
    char text[kJoinedMax + 1];
    size_t size = 0;
    void append(const char* piece, size_t n) {
        n = std::min(n, kJoinedMax - size);
        std::memcpy(text + size, piece, n);
        size += n;
    }
    std::string_view view() const { return std::string_view(text, size); }
};

// Appends a continuation line after one blank (none when the text already ends in white space).
void join(Joined& text, const char* piece, size_t length) {
    if (text.size >= kJoinStop) return;
    if (text.size > 0 && !std::isspace(static_cast<unsigned char>(text.text[text.size - 1]))) text.append(" ", 1);
    text.append(piece, length);
}

// The text of an entry's body: the current line without its prefix, then every following line
// up to the next header (kept pending) or the end of the file.
void body(LOGTAB_STATE* s, size_t prefix, Joined& text) {
    const size_t n = s->line_len;
    const size_t skip = std::min(prefix, n);
    text.append(s->line + skip, n - skip);
    while (read_line(s)) {
        if (is_header(s, s->line)) {
            s->pending = 1;
            break;
        }
        join(text, s->line, s->line_len);
    }
}

// ---- parsing ---------------------------------------------------------------------------------

// The blank-separated words of a header, at most kMaxWords (a header with more does not parse).
constexpr size_t kMaxWords = 8;
struct Words {
    std::string_view w[kMaxWords];
    size_t size = 0;
    bool overflow = false;
    const std::string_view& operator[](size_t i) const { return w[i]; }
};

Words words(std::string_view text) {
    Words out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t b = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i == b) continue;
        if (out.size == kMaxWords) {
            out.overflow = true;
            break;
        }
        out.w[out.size++] = text.substr(b, i - b);
    }
    return out;
}

// A decimal number of at most 9 digits (optionally signed) filling the whole word.
bool number(std::string_view w, long& v) {
    bool neg = false;
    if (!w.empty() && w[0] == '-') { neg = true; w.remove_prefix(1); }
    if (w.empty() || w.size() > 9) return false;
    long n = 0;
    for (char c : w) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        n = n * 10 + (c - '0');
    }
    v = neg ? -n : n;
    return true;
}

// Splits "a/b/c" or "a:b:c" into three words.
bool three(std::string_view w, char sep, std::string_view part[3]) {
    const size_t a = w.find(sep);
    if (a == std::string_view::npos) return false;
    const size_t b = w.find(sep, a + 1);
    if (b == std::string_view::npos || w.find(sep, b + 1) != std::string_view::npos) return false;
    part[0] = w.substr(0, a);
    part[1] = w.substr(a + 1, b - a - 1);
    part[2] = w.substr(b + 1);
    return true;
}

// "DD/Mon/YY" as yyyymmdd: a two-digit year up to 96 is 20yy, above it 19yy.
bool date_of(std::string_view w, int32_t& out) {
    std::string_view p[3];
    long day, year;
    if (!three(w, '/', p) || !number(p[0], day) || !number(p[2], year)) return false;
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (p[1] == kMonths[m]) month = m + 1;
    if (month == 0 || day < 1 || day > 31 || year < 0) return false;
    if (year < 100) year += year <= 96 ? 2000 : 1900;
    if (year > 9999) return false;
    out = static_cast<int32_t>(year * 10000 + month * 100 + day);
    return true;
}

// "hh:mm:ss" as hhmmss.
bool time_of(std::string_view w, int32_t& out) {
    std::string_view p[3];
    long h, m, s;
    if (!three(w, ':', p) || !number(p[0], h) || !number(p[1], m) || !number(p[2], s)) return false;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60) return false;
    out = static_cast<int32_t>(h * 10000 + m * 100 + s);
    return true;
}

// ---- storing ---------------------------------------------------------------------------------

// Column stores by column number; a column the table does not have is skipped. Texts are cut to
// the column's width. False when a store refuses the value.
struct Row {
    COL* const* cols;
    bool ok = true;
    COL* col(int number) { return number >= 1 && number <= kMaxColumn ? cols[number] : nullptr; }
    void text(int number, std::string_view v) {
        COL* c = col(number);
        if (c == nullptr) return;
        char cut[kJoinedMax + 1];
        size_t width = static_cast<size_t>(COL_Precision(c) > 0 ? COL_Precision(c) : 0);
        width = std::min({width, v.size(), kJoinedMax});
        std::memcpy(cut, v.data(), width);
        cut[width] = '\0';
        if (COL_PutText(c, cut) == -1) ok = false;
    }
    void integer(int number, long v) {
        COL* c = col(number);
        if (c != nullptr && COL_PutLong(c, static_cast<int32_t>(v)) == -1) ok = false;
    }
    void date(int number, int32_t v) {
        COL* c = col(number);
        if (c != nullptr && COL_PutDate(c, v) == -1) ok = false;
    }
    void time(int number, int32_t v) {
        COL* c = col(number);
        if (c != nullptr && COL_PutTime(c, v) == -1) ok = false;
    }
};

[[noreturn]] void malformed(LOGTAB_STATE* s) {
    PROCERR(nullptr, nullptr, s->tab, kMsgMalformed, driver_name(s->kind));
    TAB_Error(s->tab, kMsgMalformed, __FILE__, __LINE__, "malformed log entry");   // no object took the trap
}

// kprlog: type, date, time, username, pid, src_fname, src_lineno, errno, errno_msg, details.
enum LogColumn { L_TYPE = 1, L_DATE, L_TIME, L_USER, L_PID, L_SRC, L_LINE, L_ERRNO, L_ERRMSG, L_DETAILS };

// The header "TAG: DD/Mon/YY hh:mm:ss user pid[ file line]:".
bool log_header(const char* line, Row& row) {
    std::string_view rest(line + 5);
    if (rest.empty() || rest.back() != ':') return false;
    rest.remove_suffix(1);
    const Words w = words(rest);
    if (w.overflow || (w.size != 4 && w.size != 6)) return false;
    int32_t date, time;
    long pid, lineno = 0;
    if (!date_of(w[0], date) || !time_of(w[1], time) || !number(w[3], pid)) return false;
    if (w.size == 6 && !number(w[5], lineno)) return false;
    row.text(L_TYPE, std::string_view(line, 3));
    row.date(L_DATE, date);
    row.time(L_TIME, time);
    row.text(L_USER, w[2]);
    row.integer(L_PID, pid);
    if (w.size == 6) {
        row.text(L_SRC, w[4]);
        row.integer(L_LINE, lineno);
    }
    return row.ok;
}

// "--- errno: NN[ text]".
bool errno_line(const char* line, Row& row) {
    static const char kPrefix[] = "--- errno: ";
    if (std::strncmp(line, kPrefix, sizeof kPrefix - 1) != 0) return false;
    std::string_view rest(line + sizeof kPrefix - 1);
    size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    long no;
    if (!number(rest.substr(0, digits), no)) return false;
    rest.remove_prefix(digits);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    row.integer(L_ERRNO, no);
    row.text(L_ERRMSG, rest);
    return row.ok;
}

int log_entry(LOGTAB_STATE* s) {
    if (!take_line(s)) return TIO_EOF;
    TAB_Zero(s->tab);
    Row row{s->cols};
    const int level = level_of(s->line);
    if (level == -2 || !log_header(s->line, row)) malformed(s);
    if (level == LOG_ERR) {
        if (!read_line(s)) return TIO_EOF;
        if (!errno_line(s->line, row)) malformed(s);
    }
    if (!read_line(s)) return TIO_EOF;
    if (std::strncmp(s->line, "---", 3) != 0) malformed(s);
    Joined details;
    body(s, 5, details);
    row.text(L_DETAILS, details.view());
    if (!row.ok) malformed(s);
    return TIO_OK;
}

// kprprolog: IPaddr, date, start_time, username, pid, total_time, statement.
enum PrologColumn { P_ADDR = 1, P_DATE, P_START, P_USER, P_PID, P_TOTAL, P_STATEMENT };

// The header "PRO: addr DD/Mon/YY hh:mm:ss user pid TotalTime: elapsed".
bool prolog_header(const char* line, Row& row) {
    const Words w = words(line + 5);
    if (w.overflow || w.size != 7) return false;
    int32_t date, time;
    long pid;
    if (!date_of(w[1], date) || !time_of(w[2], time) || !number(w[4], pid)) return false;
    row.text(P_ADDR, w[0]);
    row.date(P_DATE, date);
    row.time(P_START, time);
    row.text(P_USER, w[3]);
    row.integer(P_PID, pid);
    row.text(P_TOTAL, w[6]);
    return row.ok;
}

int prolog_entry(LOGTAB_STATE* s) {
    if (!take_line(s)) return TIO_EOF;
    TAB_Zero(s->tab);
    Row row{s->cols};
    if (!starts_header(s->line, "PRO") || !prolog_header(s->line, row)) malformed(s);
    if (!read_line(s)) return TIO_EOF;
    Joined statement;
    body(s, 4, statement);
    row.text(P_STATEMENT, statement.view());
    if (!row.ok) malformed(s);
    return TIO_OK;
}

// ---- capabilities shared by both drivers ------------------------------------------------------

int initialise(TAB* tab, int kind) {
    auto* s = static_cast<LOGTAB_STATE*>(TAB_Alloc(tab, sizeof(LOGTAB_STATE)));
    s->tab = tab;
    s->kind = kind;
    std::memset(s->line, ' ', kLineMax);
    s->line[kLineMax] = '\0';
    const char* path = kind == KIND_LOG ? LOG_File() : PROLOG_File();
    for (int n = 1; n <= kMaxColumn; ++n) s->cols[n] = TAB_ColumnByNumber(tab, n);
    s->path = static_cast<char*>(TAB_Alloc(tab, std::strlen(path) + 1));
    std::memcpy(s->path, path, std::strlen(path) + 1);
    TAB_SetStorage(tab, s);
    return TIO_OK;
}

int open_table(TAB* tab) {
    LOGTAB_STATE* s = state(tab);
    if (!LOGTAB_IsAdministrator(TAB_Connection(tab))) {
        PROCERR(nullptr, nullptr, tab, kMsgNoPrivilege, "SELECT", TAB_Name(tab));
        return TIO_ERROR;
    }
    if (s->open) return TIO_OK;
    s->file = std::fopen(s->path, "re");
    if (s->file == nullptr) {
        PROCERR(nullptr, nullptr, tab, kMsgOpenFailed, s->path);
        return TIO_ERROR;
    }
    s->open = 1;
    s->eof = 0;
    s->pending = 0;
    s->block_pos = s->block_len = 0;
    return TIO_OK;
}

int close_table(TAB* tab) {
    LOGTAB_STATE* s = state(tab);
    const bool was_open = s->open && s->file != nullptr;
    FILE* f = s->file;
    s->file = nullptr;
    s->open = s->eof = s->pending = 0;
    s->block_pos = s->block_len = 0;
    if (was_open && std::fclose(f) != 0) {
        PROCERR(nullptr, nullptr, tab, kMsgCloseFailed, s->path);
        return TIO_ERROR;
    }
    return TIO_OK;
}

int rewind_table(TAB* tab) {
    LOGTAB_STATE* s = state(tab);
    if (s->file != nullptr) std::rewind(s->file);
    s->eof = s->pending = 0;
    s->block_pos = s->block_len = 0;
    return TIO_OK;
}

int sequential(TAB* tab) {
    LOGTAB_STATE* s = state(tab);
    if (s->eof && !s->pending) return TIO_EOF;
    return s->kind == KIND_LOG ? log_entry(s) : prolog_entry(s);
}

// The catalog entries of a table: its definition, its kprsources row, its system-table mark.
int create_dictionary(CON* con, const char* driver, const char* create) {
    const std::string statements[] = {
        create,
        std::string("insert into kprsources (tabname, source, path) values ('") + driver + "', '" + driver + "', NULL)",
        // The catalog keeps table names in upper case: the driver's name is the table's.
        std::string("update kprtables set tabtype = 'S' where tabname = '") + driver + "'",
    };
    for (const std::string& sql : statements) {
        if (CON_ExecuteSQLWithRet(con, sql.c_str()) != 0) {
            LOGMSG(con, LOG_ERR, "SQL statement execution failed: \"%s\"", sql);
            PROCERR(con, nullptr, nullptr, kMsgStatementFailed);
            return -1;
        }
    }
    LOGMSG(con, LOG_INF, "%s successfully created", driver);
    return 0;
}

// 1 when the table's catalog entries let "select * from <table>" be prepared.
bool preparable(CON* con, const char* query) {
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    RSET* set = RSET_Create(con, query);
    if (set == nullptr) return false;
    RSET_Destroy(set);
    return true;
}

constexpr const char kLogCreate[] =
    "create table kprlog (type char(3), date date, time time, username char(10), pid integer, "
    "src_fname char(10), src_lineno smallint, errno smallint, errno_msg char(30), details char(254))";
constexpr const char kPrologCreate[] =
    "create table kprprolog (IPaddr char(16), date date, start_time time, username char(10), "
    "pid integer, total_time char(18), statement char(254))";

const DSD_CAPABILITY kLogCaps[] = {
    {DSD_INITIALISE, DSD_Fn(LogInitialise)}, {DSD_OPEN, DSD_Fn(LogOpen)},
    {DSD_CLOSE, DSD_Fn(LogClose)}, {DSD_REWIND, DSD_Fn(LogRewind)},
    {DSD_SEQUENTIAL, DSD_Fn(LogSequential)}, {DSD_CONFIGURE, DSD_Fn(LogConfigure)},
    {DSD_CREATEDICTIONARY, DSD_Fn(LogCreateDictionary)},
};
const DSD_CAPABILITY kPrologCaps[] = {
    {DSD_INITIALISE, DSD_Fn(PrologInitialise)}, {DSD_OPEN, DSD_Fn(PrologOpen)},
    {DSD_CLOSE, DSD_Fn(PrologClose)}, {DSD_REWIND, DSD_Fn(PrologRewind)},
    {DSD_SEQUENTIAL, DSD_Fn(PrologSequential)}, {DSD_CONFIGURE, DSD_Fn(PrologConfigure)},
    {DSD_CREATEDICTIONARY, DSD_Fn(PrologCreateDictionary)},
};
const DSD kLog = {"KPRLOG", 7, kLogCaps, DSD_TYPE_INTERNAL, "3.00.0000", nullptr, 0};
const DSD kProlog = {"KPRPROLOG", 7, kPrologCaps, DSD_TYPE_INTERNAL, "4.20.0000", nullptr, 0};

bool listed(const char* list, const char* name) {
    if (name == nullptr || *name == '\0') return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; *p;) {
        while (*p == ',' || *p == ' ' || *p == '\t') ++p;
        const char* b = p;
        while (*p && *p != ',' && *p != ' ' && *p != '\t') ++p;
        if (static_cast<size_t>(p - b) == n && std::strncmp(b, name, n) == 0) return true;
    }
    return false;
}

}  // namespace

const DSD* LOGTAB_LogDriver() { return &kLog; }
const DSD* LOGTAB_PrologDriver() { return &kProlog; }

void LogLink(CON* con) { AddDataSource(con, &kLog); }
void PrologLink(CON* con) { AddDataSource(con, &kProlog); }

int LOGTAB_IsAdministrator(CON* con) {
    if (con == nullptr) return 0;
    if (con->GR_Security && con->GR_UID && std::strcmp(con->GR_UID, "dba") == 0) return 1;
    return LOGTAB_IsHostAdministrator(con);
}

int LOGTAB_IsHostAdministrator(CON* con) {
    if (con == nullptr || con->Security == 0 || con->UnauthorizedAccess) return 0;
    char list[1024] = "";
    GetIniString("Configuration Settings", "AdminUsers", "", list, sizeof list, "orvexsd.ini");
    return listed(list, con->UID) ? 1 : 0;
}

int LogConfigure(CON* con, int32_t, void*) {
    if (!preparable(con, "select * from kprlog")) LogCreateDictionary(con, 0, nullptr);
    return 0;
}

int LogCreateDictionary(CON* con, int32_t, void*) {
    return create_dictionary(con, "KPRLOG", kLogCreate);
}

int LogInitialise(TAB* tab) { return initialise(tab, KIND_LOG); }
int LogOpen(TAB* tab) { return open_table(tab); }
int LogClose(TAB* tab) { return close_table(tab); }
int LogRewind(TAB* tab) { return rewind_table(tab); }
int LogSequential(TAB* tab) { return sequential(tab); }

int PrologConfigure(CON* con, int32_t, void*) {
    if (preparable(con, "select * from kprprolog")) return 0;
    {
        ScopedSet<int32_t> creating(con->CreateMode, 1);
        PrologCreateDictionary(con, 0, nullptr);
    }
    return preparable(con, "select * from kprprolog") ? 0 : -1;
}

int PrologCreateDictionary(CON* con, int32_t, void*) {
    return create_dictionary(con, "KPRPROLOG", kPrologCreate);
}

int PrologInitialise(TAB* tab) { return initialise(tab, KIND_PROLOG); }
int PrologOpen(TAB* tab) { return open_table(tab); }
int PrologClose(TAB* tab) { return close_table(tab); }
int PrologRewind(TAB* tab) { return rewind_table(tab); }
int PrologSequential(TAB* tab) { return sequential(tab); }
