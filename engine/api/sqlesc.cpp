// sqlesc.cpp - the administrative escape commands (see sqlesc.h).
#include "engine/api/sqlesc.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/ini.h"
#include "common/log.h"
#include "common/prolog.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/conlogin.h"
#include "engine/api/entry.h"
#include "engine/api/map.h"
#include "engine/api/gr.h"
#include "engine/api/grpriv.h"
#include "engine/api/odbcapi.h"
#include "engine/api/procerr.h"
#include "engine/api/qplan.h"
#include "engine/api/rset.h"
#include "engine/api/stmt.h"
#include "engine/api/tp.h"
#include "engine/compiler/plan.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/logtab.h"
#include "head/codes.h"
#include "head/trap.h"

// ---- reply functions -------------------------------------------------------------------------

void SQLEscAddText(const char* text, char* reply, int16_t capacity, int16_t* length, int32_t* truncated) {
    // Without a buffer nothing can be stored, so the reply counts as cut even when the text is
    // empty, and the length stays as it is.
    if (reply == nullptr) {
        *truncated = 1;
        return;
    }
    const size_t n = text == nullptr ? 0 : std::strlen(text);
    // One byte is kept back for the terminator that SQLEscRet writes. With capacity 10 and length
    // 6, three characters fit: "abcdef" adds "abc" and marks the reply as cut. Working in long
    // lets the room go to zero or below without wrapping.
    const long room = static_cast<long>(capacity) - 1 - *length;
    size_t take = n;
    if (room <= 0) take = 0;
    else if (n > static_cast<size_t>(room)) take = static_cast<size_t>(room);
    // An empty text never marks the reply as cut, even when the buffer is full.
    if (take < n) *truncated = 1;
    if (take > 0) std::memcpy(reply + *length, text, take);
    *length = static_cast<int16_t>(*length + take);
}

void SQLEscAddRet(char* reply, int16_t capacity, int16_t* length, int32_t* truncated) {
    // The pair is added as text, so with room for one character only the "\r" is stored and the
    // reply is marked as cut.
    SQLEscAddText("\r\n", reply, capacity, length, truncated);
}

void SQLEscAddTextWithRet(const char* text, char* reply, int16_t capacity, int16_t* length, int32_t* truncated) {
    // A NULL or empty text still ends its line, which gives an empty line in the reply.
    if (text != nullptr && *text != '\0') SQLEscAddText(text, reply, capacity, length, truncated);
    SQLEscAddRet(reply, capacity, length, truncated);
}

void SQLEscPutc(char c, char* reply, int16_t capacity, int16_t* length, int32_t* truncated) {
    // Keeps the same last byte free as SQLEscAddText: a capacity of 3 takes characters at 0 and 1,
    // and the terminator goes to 2.
    if (reply != nullptr && *length + 1 < capacity) reply[(*length)++] = c;
    else *truncated = 1;
}

// The closing step of a reply. The functions above store no terminator, so a reply must pass
// through here before it is read as a string. A success with cut text becomes 1; any other code is
// returned as it is, so a failure is not softened by a cut message.
int16_t SQLEscRet(int16_t code, char* reply, int16_t capacity, int16_t* length, int32_t* truncated) {
    if (reply != nullptr && *length < capacity) reply[*length] = '\0';
    return code == 0 && *truncated ? 1 : code;
}

int16_t SQLEscError(const char* text, char* reply, int16_t capacity, int16_t* length, int32_t* truncated) {
    SQLEscAddText(text, reply, capacity, length, truncated);
    return SQLEscRet(-1, reply, capacity, length, truncated);
}

// ---- driver lists ----------------------------------------------------------------------------

void ParseDSName(const char* enumeration, EscReply& out, int display) {
    // An entry has the form [name;description;third;fourth]. "[SRC;My source;1;2]" is passed on as
    // "[SRC;1;2]", or as "[My source;1;2]" when display is set. What stands between entries is
    // skipped by the search for the next "[".
    for (const char* p = std::strchr(enumeration, '['); p != nullptr; p = std::strchr(p, '[')) {
        const char* end = std::strchr(p, ']');
        if (end == nullptr) break;   // an entry the enumeration had to cut
        std::vector<std::string> parts;
        std::string field;
        for (const char* q = p + 1; q < end; ++q) {
            if (*q == ';') {
                parts.push_back(field);
                field.clear();
            } else {
                field += *q;
            }
        }
        // The last field has no ";" behind it and is added here, so an entry with three semicolons
        // gives four parts.
        parts.push_back(field);
        // Moved on before the check below, so a skipped entry is not found again by the loop.
        p = end + 1;
        if (parts.size() < 4) continue;
        const std::string& name = parts[0];
        const std::string& description = parts[1];
        // An empty description, or one that begins with a blank, counts as none, and the name is
        // shown in its place.
        const std::string& shown = display && !description.empty() && description[0] != ' ' ? description : name;
        out.add(("[" + shown + ";" + parts[2] + ";" + parts[3] + "]").c_str());
    }
}

namespace {

// These codes only join a row of the table below to its case in Escape::run. ESC_NONE has no row
// and so cannot be reached by name.
enum Action : int16_t {
    ESC_NONE = 0,
    ESC_UPDATE_DICTIONARY = 1,
    ESC_DATA_SOURCES,
    ESC_UNIX,
    ESC_APPEND,
    ESC_DATA_SOURCE_INFO,
    ESC_ENGINE_INFO,
    ESC_START_BULK,
    ESC_COMMIT_BULK,
    ESC_SHOW_QUERY_PLAN,
    ESC_READ_WRITE,
    ESC_READ_ONLY,
    ESC_GRANT_REVOKE,
    ESC_GRANT_REVOKE_USER,
    ESC_TRANS_PROC,
    ESC_DATA_SOURCE_DISPLAY_INFO,
    ESC_SET_THINKING,
    ESC_SHOW_THINKING,
    ESC_SET_JDBC,
    ESC_SET_PROFILER,
    ESC_GET_PROFILER,
    ESC_UPDATE_TAB_TYPES,
};

struct ActionRow {
    const char* name;
    Action code;
    bool admin;   // administrators only, never on a read-only connection
};
// The commands are found by name, so the order of the rows does not matter. A new command needs a
// code, a row and a case in Escape::run; with the case left out it would answer "Invalid Action
// Code".
constexpr ActionRow actions[] = {
    {"UpdateDictionary", ESC_UPDATE_DICTIONARY, true},
    {"DataSources", ESC_DATA_SOURCES, false},
    {"Unix", ESC_UNIX, true},
    {"Append", ESC_APPEND, true},
    {"DataSourceInfo", ESC_DATA_SOURCE_INFO, false},
    {"EngineInfo", ESC_ENGINE_INFO, false},
    {"StartBulkTrans", ESC_START_BULK, true},
    {"CommitBulkTrans", ESC_COMMIT_BULK, true},
    {"ShowQueryPlan", ESC_SHOW_QUERY_PLAN, false},
    {"ReadWrite", ESC_READ_WRITE, false},
    {"ReadOnly", ESC_READ_ONLY, false},
    {"GrantRevoke", ESC_GRANT_REVOKE, false},
    {"GrantRevokeUser", ESC_GRANT_REVOKE_USER, false},
    {"TransProc", ESC_TRANS_PROC, false},
    {"DataSourceDisplayInfo", ESC_DATA_SOURCE_DISPLAY_INFO, false},
    {"SetThinking", ESC_SET_THINKING, false},
    {"ShowThinking", ESC_SHOW_THINKING, false},
    {"SetJDBCConnection", ESC_SET_JDBC, false},
    {"SetQueryProfiler", ESC_SET_PROFILER, true},
    {"GetQueryProfiler", ESC_GET_PROFILER, false},
    {"UpdateTabTypes", ESC_UPDATE_TAB_TYPES, true},
};

// The section of orvexsd.ini that holds EnableShellEscape and AppendDir.
constexpr const char kConfig[] = "Configuration Settings";
constexpr size_t kCreateLineMax = 127;   // characters of a dictionary-creation command line

// The command split at ";": the action word, the rest after its ";" (Unix, Append and the text
// commands read the rest whole) and the words.
struct Command {
    std::string text;
    std::vector<std::string> words;
    std::string after_action;   // everything after the first ";"
    bool has_rest = false;
};

// "Append;a.txt;x;y" gives the words "Append", "a.txt", "x" and "y", and "a.txt;x;y" as the rest.
// There is at least one word even for an empty text, and Escape::run relies on that when it reads
// the first. "Unix;" has a rest, but an empty one, which is why has_rest is kept apart from the
// text.
Command split(const std::string& text) {
    Command c;
    c.text = text;
    size_t p = 0;
    for (;;) {
        size_t semi = text.find(';', p);
        c.words.push_back(text.substr(p, semi == std::string::npos ? std::string::npos : semi - p));
        if (semi == std::string::npos) break;
        p = semi + 1;
    }
    size_t first = text.find(';');
    if (first != std::string::npos) {
        c.has_rest = true;
        c.after_action = text.substr(first + 1);
    }
    return c;
}

// NULL means the command has no such word; an empty string means that its place was there with
// nothing in it. The pointer is good only as long as the Command lives.
const std::string* word(const Command& c, size_t i) { return i < c.words.size() ? &c.words[i] : nullptr; }

// Trailing "\n", then trailing blanks and tabs, go.
std::string trim(std::string s) {
    // One newline goes and no more: "ab \n" becomes "ab", while "ab\n\n" keeps its first newline.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// Letters, digits, "_", "-" and "." pass. As "/" does not, and neither does "..", a name that
// passes cannot lead out of the directory it is joined to. "a..b" is refused along with "..". The
// characters are taken as unsigned because isalnum is not defined for negative values.
bool plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char ch : name)
        if (!(std::isalnum(ch) || ch == '_' || ch == '-' || ch == '.')) return false;
    return name.find("..") == std::string::npos;
}

// Carries out one command. The connection and the reply buffer are the caller's, and the reply is
// written straight into that buffer, so the command's text must be a copy that does not lie in it.
class Escape {
public:
    Escape(CON* con, char* out, int16_t capacity) : con_(con), r_{out, capacity, 0, 0} {}

    int16_t run(const std::string& text);
    int16_t length() const { return early_ ? 0 : r_.length; }
    const std::string& failure() const { return failure_; }

private:
    int16_t ret(int16_t code) { return SQLEscRet(code, r_.text, r_.capacity, &r_.length, &r_.truncated); }
    // An early failure: the message stands in the buffer, the out length stays 0.
    int16_t error(const char* text) {
        // Drops what was already written, so that the message stands alone at the start of the
        // buffer.
        reset();
        early_ = true;
        failure_ = text;
        return SQLEscError(text, r_.text, r_.capacity, &r_.length, &r_.truncated);
    }
    // Only the position and the cut mark go back; the old bytes stay until they are overwritten or
    // ended by the terminator.
    void reset() {
        r_.length = 0;
        r_.truncated = 0;
    }

    int16_t update_dictionary(const Command& c);
    int16_t data_sources();
    int16_t unix_command(const Command& c);
    int16_t append(const Command& c);
    int16_t data_source_info(const Command& c, int display);
    int16_t show_query_plan(const Command& c);
    int16_t update_tab_types(const Command& c);
    int16_t create_dictionary(const std::string& rest);
    int16_t delete_dictionary(const std::string& name);
    int pipe_output(const std::string& line);

    CON* con_;
    EscReply r_;
    // Set by error() alone. The failures that fill failure_ themselves, such as a failed
    // UpdateDictionary, leave it false, and the length of their message is reported.
    bool early_ = false;
    std::string failure_;   // what a -1 posts on the connection
};

// Finds the row for the first word, applies the administrator rule and then hands the split
// command to its case. The cases end in ret() or error(), which close the reply, unless a trap
// carries control out before that.
int16_t Escape::run(const std::string& text) {
    const Command c = split(text);
    const ActionRow* row = nullptr;
    for (const ActionRow& a : actions)
        if (cbeq(c.words[0].c_str(), a.name)) row = &a;
    if (row == nullptr) return error("Invalid Action Code");
    // Checked before the switch, so it covers each command marked in the table, and a new one
    // needs only its mark. An administrator on a read-only connection is refused as well.
    if (row->admin && (!LOGTAB_IsAdministrator(con_) || CON_ReadOnly(con_))) {
        char msg[96];
        qn_snprintf(msg, sizeof msg, "Administrative command %s refused", row->name);
        LOGMSG(con_, 1, "%s for user \"%s\"", msg, CON_UID(con_) ? CON_UID(con_) : "");
        return error(msg);
    }
    const std::string* w1 = word(c, 1);
    switch (row->code) {
    case ESC_UPDATE_DICTIONARY: return update_dictionary(c);
    case ESC_DATA_SOURCES: return data_sources();
    case ESC_UNIX: return unix_command(c);
    case ESC_APPEND: return append(c);
    case ESC_DATA_SOURCE_INFO: return data_source_info(c, 0);
    case ESC_DATA_SOURCE_DISPLAY_INFO: return data_source_info(c, 1);
    case ESC_ENGINE_INFO:
        r_.add(engine_revno());
        return ret(0);
    case ESC_START_BULK:
        CON_StartBulkTrans(con_);
        return ret(0);
    case ESC_COMMIT_BULK:
        CON_CommitBulkTrans(con_);
        return ret(0);
    case ESC_SHOW_QUERY_PLAN: return show_query_plan(c);
    case ESC_READ_WRITE:
    case ESC_READ_ONLY:
        // Through the read-only floor: a connection made read-only at connect stays so.
        if (CON_RequestReadOnly(con_, row->code == ESC_READ_ONLY ? 1 : 0) != 0) CON_ErrorTrap(con_);
        return ret(0);
    case ESC_GRANT_REVOKE:
        // The whole rest is passed on, since a statement may have a ";" of its own. With no text
        // nothing is run, and the answer is 0 in both cases.
        if (w1 != nullptr && !w1->empty()) gr_GrantRevokeSecurity(con_, c.after_action.c_str());
        return ret(0);
    case ESC_GRANT_REVOKE_USER: {
        std::string user = gr_CurrentUser(con_);
        reset();
        r_.add(user.c_str());
        // With no user the reply is empty and the answer -1; the explanation is posted on the
        // connection by SQLEscape.
        if (user.empty()) failure_ = "GRANT and REVOKE security not active";
        return ret(user.empty() ? -1 : 0);
    }
    case ESC_TRANS_PROC: {
        // The command answers as the call it makes; a failure's diagnostics are that call's.
        const int rc = w1 != nullptr && !w1->empty() ? tp_TransactionProcessing(con_, c.after_action.c_str()) : 0;
        if (rc < 0) CON_ErrorTrap(con_);
        // Only a 1 is passed on as 1. Other results that are not negative answer 0, or 1 if the
        // reply was cut.
        return ret(static_cast<int16_t>(rc == 1 ? 1 : 0));
    }
    case ESC_SET_THINKING:
        // A missing word and one that does not start with a number both give 0.
        PLAN_SetThoughts(w1 != nullptr ? std::atoi(w1->c_str()) : 0);
        return ret(0);
    case ESC_SHOW_THINKING:
        r_.add(PLAN_GetThoughts().c_str());
        r_.ret();
        return ret(0);
    case ESC_SET_JDBC:
        CON_SetJDBCConnection(con_);
        return ret(0);
    case ESC_SET_PROFILER:
        // A single digit: "1" when the toggle returned 1, otherwise "0".
        r_.putc(static_cast<char>('0' + (PROLOG_Toggle(CON_StartupDir(con_)) == 1 ? 1 : 0)));
        return ret(0);
    case ESC_GET_PROFILER:
        // The digit is one above the result of the query: -1 gives "0", 0 gives "1" and 1 gives
        // "2".
        r_.putc(static_cast<char>('0' + PROLOG_Query(CON_StartupDir(con_)) + 1));
        return ret(0);
    case ESC_UPDATE_TAB_TYPES: return update_tab_types(c);
    case ESC_NONE: break;
    }
    return error("Invalid Action Code");
}

int16_t Escape::data_sources() {
    char list[256] = "";
    // The list goes into the reply as the enumeration wrote it, and the result of the enumeration
    // is the answer. The commands with a mask go through ParseDSName instead and answer 0 or 1.
    const int rc = DS_EnumerateSources(con_, list, sizeof list);
    r_.add(list);
    return ret(static_cast<int16_t>(rc));
}

int16_t Escape::data_source_info(const Command& c, int display) {
    const std::string* m = word(c, 1);
    // Without a mask -1 is used, which has every bit set.
    const int32_t mask = m != nullptr && !m->empty() ? static_cast<int32_t>(std::strtol(m->c_str(), nullptr, 10)) : -1;
    char list[256] = "";
    DS_EnumSourcesEx(con_, mask, list, sizeof list);
    ParseDSName(list, r_, display);
    return ret(0);
}

int16_t Escape::show_query_plan(const Command& c) {
    const std::string* l = word(c, 1);
    const int level = l != nullptr && !l->empty() ? std::atoi(l->c_str()) : 1;
    // The plan is that of the statement the connection keeps for this purpose; the escape command
    // itself has none.
    STMT* stmt = CON_GetQueryPlanStmt(con_);
    if (stmt == nullptr) return error("No statement for this connection");
    void* detail = STMT_Detail(stmt);
    if (detail == nullptr) return error("No plan for this query");
    // The detail comes as an untyped pointer, and the statement type is all that tells what it
    // points to. Each case must therefore cast to the structure that belongs to its type.
    switch (STMT_Type(stmt)) {
    case STMT_SELECT: print_select(static_cast<SEL*>(detail), level, r_); break;
    case STMT_DELETE: print_delete(static_cast<DeleteDetail*>(detail), level, r_); break;
    case STMT_INSERT: print_insert(static_cast<InsertDetail*>(detail), level, r_); break;
    case STMT_UPDATE: print_update(static_cast<UpdateDetail*>(detail), level, r_); break;
    default: return error("No plan for this query");
    }
    return ret(0);
}

// ---- UpdateDictionary ------------------------------------------------------------------------

// Runs one statement of the dictionary upkeep; a statement that cannot be prepared is skipped.
int run_sql(CON* con, const char* text, const std::vector<std::string>& params = {}) {
    // Internal mode holds for this one statement; the guard puts the former value back on every
    // way out, a trap included, and the result set is destroyed in the same way. The parameters
    // are numbered from 0 in the order of their markers.
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    RSET* set = RSET_Create(con, text);
    if (set == nullptr) return -1;
    ScopeExit drop([&] { RSET_Destroy(set); });
    for (size_t i = 0; i < params.size(); ++i) RSET_ParamText(set, static_cast<int>(i), params[i].c_str());
    return RSET_Execute(set);
}

// The save tables are sized and indexed like the kprtables columns they copy, and emptied first:
// an earlier run on this connection may have left rows in them.
void Save_NROWS(CON* con) {
    // The results of these statements are not looked at. When the table is still there from an
    // earlier run, creating it can fail without harm, and the delete is what makes it empty before
    // the copy.
    run_sql(con, "create temp table kpr_save_nrows  ( tabname char(128), nrows int );");
    run_sql(con, "create index kpr_save_nrows_ix on kpr_save_nrows (tabname)");
    run_sql(con, "delete from kpr_save_nrows");
    run_sql(con, "insert into kpr_save_nrows select tabname,nrows from kprtables;");
}

// Only the saved tables get their counts back; a table the driver added keeps its own.
void Restore_NROWS(CON* con) {
    // The condition on tabname is what protects the added tables: without it the inner select
    // would find no row for them and set their nrows to NULL.
    run_sql(con, "update kprtables a set nrows=(select nrows from kpr_save_nrows b where a.tabname=b.tabname) "
                 "where tabname in (select tabname from kpr_save_nrows);");
}

void Save_OWNER(CON* con) {
    run_sql(con, "create temp table kpr_save_owner  ( tabname char(128), owner char(15) );");
    run_sql(con, "create index kpr_save_owner_ix on kpr_save_owner (tabname)");
    run_sql(con, "delete from kpr_save_owner");
    run_sql(con, "insert into kpr_save_owner select tabname,owner from kprtables;");
}

void Restore_OWNER(CON* con) {
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    RSET* set = RSET_Create(con, "select owner, tabname from kpr_save_owner");
    if (set == nullptr) return;
    ScopeExit drop([&] { RSET_Destroy(set); });
    std::vector<std::pair<std::string, std::string>> rows;
    // All pairs are read and the set is closed before the first update, so kprtables is not
    // changed while a cursor is open. An error ends the loop, and the pairs read up to then are
    // still restored.
    for (int rc = RSET_Open(set); rc == 0 && !RSET_IsEOF(set); rc = RSET_Next(set))
        rows.emplace_back(RSET_TextN(set, 0), RSET_TextN(set, 1));
    RSET_Close(set);
    for (const auto& [owner, table] : rows)
        run_sql(con, "update kprtables set owner = ? where tabname = ?", {owner, table});
}

// Word 1 names the data source and word 2, if given, a single table. The driver's own function
// does the work, between saving and restoring the counts and owners, which it may overwrite.
int16_t Escape::update_dictionary(const Command& c) {
    const std::string* source = word(c, 1);
    std::string table;
    if (const std::string* t = word(c, 2)) table = trim(*t);
    // A table word that begins with two blanks stands for no table, which means all of them.
    if (table.size() >= 2 && table[0] == ' ' && table[1] == ' ') table.clear();
    if (source == nullptr || source->empty()) return error("Insufficient Parameters");
    const int32_t driver = DS_Lookup(con_, source->c_str());
    if (driver < 0) return error("Invalid source name");
    // The lookup returns a general function pointer, so the cast must match the signature that
    // drivers use for this entry.
    auto fn = reinterpret_cast<DSD_UpdateDictFn>(DS_Function(con_, driver, DSD_UPDATEDICTIONARY));
    if (fn == nullptr) return error("function not supported by data source");

    // Every path puts the connection back: the flag, the counts and owners, the bulk
    // transactions, a driver's trap too.
    Save_NROWS(con_);
    Save_OWNER(con_);
    CON_SetUpdatingDict(con_, 1);
    try {
        CON_StartBulkTrans(con_);
    } catch (const ErrorTrap&) {
        // No bulk transaction was started on this path, so only the flag has to be taken back
        // before the trap goes on.
        CON_SetUpdatingDict(con_, 0);
        throw;
    }
    int16_t rc = -1;
    try {
        // The driver writes into the reply buffer itself and keeps the length and the cut mark up
        // to date.
        rc = fn(con_, table.c_str(), r_.text, r_.capacity, &r_.length, &r_.truncated);
    } catch (const ErrorTrap&) {
        // The trap stops here and becomes a plain failure, so that the restoring steps below run
        // on this path too.
        rc = -1;
    }
    // The counts and owners are restored before the commit, so these updates still fall within the
    // bulk transactions begun above.
    CON_SetUpdatingDict(con_, 0);
    Restore_NROWS(con_);
    Restore_OWNER(con_);
    CON_CommitBulkTrans(con_);
    if (rc != 0) {
        char state[6];
        int32_t native = 0;
        char msg[512];
        int16_t ml = 0;
        SQLError(0, MAP_HandleNum(con_), 0, state, &native, msg, sizeof msg, &ml);
        reset();
        r_.add("One or more tables have failed to update. Refer to log file for details.");
        failure_ = "One or more tables have failed to update. Refer to log file for details.";
        // A trap from the refresh is held back, as it would otherwise take the place of the -1 and
        // its message.
        try {
            RefreshGrantRevokeTables(con_, table.c_str());   // its result does not change the failure
        } catch (const ErrorTrap&) {
        }
        return ret(-1);
    }
    // With enough room the driver's text is replaced by one sentence; in a buffer of 50 bytes or
    // less the driver's own text stays.
    if (r_.capacity > 50) {
        reset();
        char msg[256];
        if (table.empty()) qn_snprintf(msg, sizeof msg, "All tables successfully updated.");
        else qn_snprintf(msg, sizeof msg, "Table %s successfully updated.", table.c_str());
        r_.add(msg);   // cut at the capacity like every reply
    }
    // After a good update the refresh decides the answer: its failure makes the command fail.
    const int refreshed = RefreshGrantRevokeTables(con_, table.c_str());
    return ret(static_cast<int16_t>(refreshed));
}

int16_t Escape::update_tab_types(const Command& c) {
    const std::string* type = word(c, 1);
    if (type == nullptr || type->empty()) return error("Insufficient Parameters");
    // The new type is passed as a parameter, so it needs no quoting, and only the six tables
    // listed are changed.
    const int rc = run_sql(con_, "update kprtables set tabtype = ? where tabname in ('PXF_PATHNAMES', "
                                 "'ARRAY_OBJECT', 'ARRAY_LEVEL', 'COBOL_TABLE', 'COBOL_INDEX', 'COBOL_FIELD')",
                           {*type});
    if (rc != 0) {
        r_.add("Failed to update TabTypes in kprtables");
        failure_ = "Failed to update TabTypes in kprtables";
        // The result is passed on as it came. SQLEscape posts the message on the connection only
        // when it is -1.
        return ret(static_cast<int16_t>(rc));
    }
    return ret(0);
}

// ---- Unix ------------------------------------------------------------------------------------

// Copies the stream into the reply, "\n" arriving as "\r\n".
void copy_output(FILE* f, EscReply& r) {
    // An int, because EOF has to differ from each of the 256 byte values.
    int ch;
    while ((ch = std::fgetc(f)) != EOF) {
        // "a\nb" arrives as "a\r\nb". Reading goes on to the end of the stream even when the reply
        // is full, so the command can finish its output.
        if (ch == '\n') r.putc('\r');
        r.putc(static_cast<char>(ch));
    }
}

int Escape::pipe_output(const std::string& line) {
    // The "e" closes this end of the pipe in programs started later. -1 means that the command
    // could not be started; its exit status is not looked at.
    FILE* f = popen(line.c_str(), "re");
    if (f == nullptr) return -1;
    copy_output(f, r_);
    pclose(f);
    return 0;
}

std::string program_dir() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned count. If the link
    // cannot be read, the current directory is used.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    // "/opt/x/srv" gives "/opt/x". For a program directly under the root the "/" itself is kept,
    // since an empty string would no longer name a directory.
    return slash == std::string::npos ? "." : p.substr(0, slash == 0 ? 1 : slash);
}

// Writes all of text to fd, a broken pipe (the reader gone) only failing the write.
bool write_all_quietly(int fd, const std::string& text) {
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // How a signal is handled is a setting of the whole process, so the former one is saved and
    // put back on every return.
    sigaction(SIGPIPE, &ignore, &saved);
    ScopeExit restore([&] { sigaction(SIGPIPE, &saved, nullptr); });
    size_t off = 0;
    while (off < text.size()) {
        // A write may take only part of the text, so the loop goes on from where it stopped; one
        // interrupted by a signal is tried again.
        const ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Runs the interactive client beside the server programs in its dictionary-creation mode, by
// fork and execv (no shell sees the name), and reports anything but exit status 0 as message 151
// with what it printed. Its prompts are answered through its standard input: this daemon's
// address and port, then the sender's own login, which the new dictionary's administrator
// check needs (a new dictionary has no grant/revoke users, so only a checked login named in
// AdminUsers can make one). The password travels only through the pipe: never in the arguments,
// the reply or the log.
int16_t Escape::create_dictionary(const std::string& rest) {
    size_t i = 0;
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    const std::string name = trim(rest.substr(i));
    // These checks go on without a return, so they rely on PROCERR leaving the function and not
    // coming back.
    if (name.empty()) PROCERR(con_, nullptr, nullptr, 152);
    // The fixed part of the command line has 15 characters, which leaves 112 for the name.
    if (name.size() + std::strlen("./orvexi -c -s ") > kCreateLineMax)
        PROCERR(con_, nullptr, nullptr, 151, "data-source name too long");
    if (!plain_name(name)) PROCERR(con_, nullptr, nullptr, 151, "invalid data-source name");
    if (!LOGTAB_IsHostAdministrator(con_) || *CON_ExtractPWD(con_) == '\0')
        PROCERR(con_, nullptr, nullptr, 151, "only a checked login named in AdminUsers makes a dictionary");
    if (*CON_DaemonHost(con_) == '\0' || CON_DaemonPort(con_) <= 0)
        PROCERR(con_, nullptr, nullptr, 151, "not a connection of the network server");
    const std::string program = program_dir() + "/orvexi";
    // Tested before the fork so that a missing program is reported by its path; after it, only
    // exit status 127 would be left to tell.
    if (access(program.c_str(), X_OK) != 0) {
        const std::string why = "cannot run " + program;
        PROCERR(con_, nullptr, nullptr, 151, why.c_str());
    }
    // The client's output comes back through out, and its answers go in through in. Index 0 is the
    // reading end and index 1 the writing end.
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) PROCERR(con_, nullptr, nullptr, 151, "cannot start orvexi");
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        PROCERR(con_, nullptr, nullptr, 151, "cannot start orvexi");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], in[0], in[1]}) close(fd);
        PROCERR(con_, nullptr, nullptr, 151, "cannot start orvexi");
    }
    if (pid == 0) {
        // The copies made by dup2 do not inherit the close-on-exec mark. After execv the client
        // therefore has only descriptors 0, 1 and 2 of these pipes, with its errors joined to its
        // output.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        const char* argv[] = {"orvexi", "-c", "-s", name.c_str(), nullptr};
        execv(program.c_str(), const_cast<char* const*>(argv));
        // Reached only when execv fails. _exit ends the child without running the exit handlers or
        // flushing the buffers it shares in copy with the server.
        _exit(127);
    }
    close(in[0]);
    // The server must give up its own writing end, or the read loop below would never see the end
    // of the output.
    close(out[1]);
    std::string answers = std::string(CON_DaemonHost(con_)) + "\n" + std::to_string(CON_DaemonPort(con_)) + "\n" +
                          (CON_UID(con_) != nullptr ? CON_UID(con_) : "") + "\n" + CON_ExtractPWD(con_) + "\n";
    // The result is not needed here: a client that ended early is noticed by its exit status
    // below.
    write_all_quietly(in[1], answers);
    // Overwrites the copy of the password before the string's memory is given back.
    std::fill(answers.begin(), answers.end(), '\0');
    // Closing the pipe lets a client that asks for more than four lines read an end of input
    // instead of waiting.
    close(in[1]);
    std::string output;
    char buf[512];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    // Waits for the child, so that it does not stay behind as a zombie and its exit status can be
    // judged.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    for (char ch : output) {
        if (ch == '\n') r_.putc('\r');
        r_.putc(ch);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string why = trim(output);
        // A client ended by a signal has no exit status and is reported as -1.
        if (why.empty()) why = "orvexi ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        if (why.size() > 200) why.resize(200);
        PROCERR(con_, nullptr, nullptr, 151, why.c_str());
    }
    return ret(0);
}

// Removes the connection's own data source: its section of the server INI, through the INI
// module's locked atomic rewrite, then its dictionary file.
int16_t Escape::delete_dictionary(const std::string& name_in) {
    const std::string name = trim(name_in);
    if (name.empty()) return error("No dictionary name given");
    // The name has to be that of the data source this connection is using; another one cannot be
    // removed from here.
    if (CON_DSN(con_) == nullptr || !cbeq(name.c_str(), CON_DSN(con_)))
        return error("Only the connection's own dictionary can be deleted");
    const char* dir = CON_StartupDir(con_) != nullptr && *CON_StartupDir(con_) ? CON_StartupDir(con_) : ".";
    const std::string ini = std::string(dir) + "/orvexsd.ini";
    // Three outcomes: a negative result is a failure, 0 means there was no such section, and then
    // the dictionary file is left alone too. Only after a section was really removed is the file
    // deleted.
    const int removed = RemoveIniFileSection(name.c_str(), ini.c_str());
    if (removed < 0) return error("The dictionary could not be deleted");
    if (removed == 0) return ret(0);
    LOGMSG(con_, 2, "The '%s' entry in orvexsd.ini has been removed. ", name.c_str());
    if (const char* dict = CON_DictPath(con_); dict != nullptr && *dict != '\0') {
        // A file that cannot be deleted is only logged. The entry in the INI file is already gone,
        // so the command still answers 0.
        if (unlink(dict) == 0) LOGMSG(con_, 2, "The kpr file '%s' has been deleted. ", name.c_str());
        else LOGMSG(con_, 1, "The kpr file '%s' could not be deleted. ", name.c_str());
    }
    return ret(0);
}

int16_t Escape::unix_command(const Command& c) {
    std::string line = c.after_action;
    const size_t stop = line.find('\x01');
    // A byte of value 1 ends the command line, and what follows it is dropped.
    if (stop != std::string::npos) line.resize(stop);
    if (!c.has_rest || line.empty()) return error("Insufficient Parameters");
    // Both special forms are recognised by their beginning and handled in this process. They come
    // before the EnableShellEscape test, so they work with the shell turned off.
    if (line.rfind("./orvexi -c", 0) == 0) return create_dictionary(line.substr(std::strlen("./orvexi -c")));
    // Position 4 skips "\rm" and the blank after it: "\rm SALES" passes "SALES". A shorter line
    // passes an empty name, which delete_dictionary refuses.
    if (line.rfind("\\rm", 0) == 0) return delete_dictionary(line.size() > 4 ? line.substr(4) : std::string());
    // The default is 0, so the shell is closed unless the INI file opens it.
    if (!GetIniBoolean(kConfig, "EnableShellEscape", 0, "orvexsd.ini")) {
        LOGMSG(con_, 1, "Administrative command Unix refused: EnableShellEscape is off");
        return error("Administrative command Unix refused");
    }
    if (pipe_output(line) != 0) return error("The command could not be started");
    r_.truncated = 0;   // cut output still answers 0
    return ret(0);
}

// ---- Append ----------------------------------------------------------------------------------

// Appends to a plain file of AppendDir only the bytes the client sent.
int append_to_file(const std::string& path, const std::string& data) {
    // O_APPEND puts each write at the current end of the file, O_NOFOLLOW refuses a symbolic link
    // as the last part of the path, and a new file can be read and written by its owner alone.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    ScopeExit closing([&] { close(fd); });
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // What was written before an error stays in the file.
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int16_t Escape::append(const Command& c) {
    const std::string* name = word(c, 1);
    if (name == nullptr || name->empty()) return error("no file name");
    char dir[1024] = "";
    GetIniString(kConfig, "AppendDir", "", dir, sizeof dir, "orvexsd.ini");
    // There is no directory to fall back on: until AppendDir is set, the command is refused.
    if (dir[0] == '\0') {
        LOGMSG(con_, 1, "Administrative command Append refused: no AppendDir");
        return error("Administrative command Append refused");
    }
    if (!plain_name(*name)) return error("Invalid file name");
    // The data starts after the second ";" of the command and may hold more of them:
    // "Append;a.txt;x;y" appends "x;y". Without a second ";" the data is empty, and the file is
    // only created if it was missing.
    const size_t at = c.after_action.find(';');
    const std::string data = at == std::string::npos ? std::string() : c.after_action.substr(at + 1);
    if (append_to_file(std::string(dir) + "/" + *name, data) != 0) return error("Append failed");
    return ret(0);
}

}  // namespace

int16_t SQLEscape(int32_t hdbc, const char* in, char* out, int16_t size, int16_t* length) {
    // Cleared before the entry, so the length is 0 on every way out that does not reach the
    // assignment below, a trap in the command included.
    if (length != nullptr) *length = 0;
    return api_entry(hdbc, CON_OK, [&](CON& con) -> int16_t {
        // A capacity below 1 holds neither a command nor a reply.
        if (size < 1 || in == nullptr || out == nullptr) {
            CON_PostError(__FILE__, __LINE__, &con, SQLSTATE_GENERAL_ERROR, 0, "Invalid Action Code");
            return -1;
        }
        // The command is read before the reply overwrites it (the buffers are usually one).
        const std::string text(in, strnlen(in, static_cast<size_t>(size)));
        // The reply takes the same size as the command, since one size describes both buffers.
        Escape esc(&con, out, size);
        const int16_t rc = esc.run(text);
        if (length != nullptr) *length = esc.length();
        // The server answers only 0 and 1 with the reply: the message of a refusal goes on the
        // connection as well, where SQLError reads it.
        if (rc == -1 && !esc.failure().empty())
            CON_PostError(__FILE__, __LINE__, &con, SQLSTATE_GENERAL_ERROR, 0, esc.failure().c_str());
        return rc;
    });
}
