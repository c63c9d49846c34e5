// gr.h - GRANT/REVOKE security: users, the login, password hashing and the USER and EXCLUDE
// commands. Security is a second login kept in the dictionary (kpruser, kprauth, kpruserexpr,
// kprcompany) and is active for a data source once the user "dba" exists; a connection then
// names a grant/revoke user and password, is checked at connect and limited to its grants
// (grpriv.h). The connect-side services are declared in head/gr_iface.h.
//
// Passwords are stored as salted slow hashes (crypt(3), yescrypt) in kpruser.pwhash. Rows that
// still hold the old 20-character scramble are checked with it once, when the server INI gives
// its generator constants (GRScrambleConstants), and rewritten as a hash on that login. The
// login fails closed: only a dictionary without the security tables, or a kpruser read that
// finds no "dba", means security is off; anything that cannot be read refuses the login.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "head/gr_iface.h"

struct CON;

// The "GrantRevoke" escape: USER, GRANT or REVOKE text. Message 262 on a read-only connection,
// message 2 for any other first word.
void gr_GrantRevokeSecurity(CON* con, const char* text);
// The grant/revoke user of the connection; empty when security is off.
std::string gr_CurrentUser(CON* con);

// The old scramble of a password (formats 0 current, 1 and 2 older), 20 characters; the
// generator's multiplier and increment come from GRScrambleConstants.
std::string encrypt_pwd(const char* user, const char* password, int format, uint32_t multiplier, uint32_t increment);

// ---- shared with the privilege module ----

// A statement parameter: a text or an integer.
struct GrParam {
    bool is_int;
    int32_t i;
    std::string s;
    GrParam(const char* text) : is_int(false), i(0), s(text) {}
    GrParam(const std::string& text) : is_int(false), i(0), s(text) {}
    GrParam(int32_t v) : is_int(true), i(v) {}
};
using GrRows = std::vector<std::vector<std::string>>;

// Runs one statement on the security tables with DBA rights and InternalMode; a failure logs the
// statement (its markers, never the values) and posts message 2 through the trap.
void gr_exe_sql(CON* con, const char* text, const std::vector<GrParam>& params = {});
// Reads every row of a select as texts. False when it cannot be prepared or read.
bool gr_select(CON* con, const char* text, const std::vector<GrParam>& params, GrRows& rows);
// gr_select that treats a failure as message 2 (the statement's log line first).
GrRows gr_select_or_fail(CON* con, const char* text, const std::vector<GrParam>& params);
// The next word of a command text (see the tokenizer in gr.cpp); "" at the end.
const char* gr_get_word(const char* text, std::string& word);
// The keyword code of a word (case-blind, trailing blanks ignored), -1 for none.
int gr_reserved_word(const std::string& word);
[[noreturn]] void gr_invalid_syntax(CON* con, const char* text);
// Refuses the unsupported forms (message 20) when the word starts one; returns otherwise.
void gr_unsupported(CON* con, const std::string& word, bool grant, const char* text);
bool gr_is_dba(CON* con);
// Numbered messages of a command go on the statement whose text the command is (an SQL
// statement's), else on the connection, and end it through that object's trap.
struct GrCommand {
    explicit GrCommand(const char* text);
    ~GrCommand();
    GrCommand(const GrCommand&) = delete;
    GrCommand& operator=(const GrCommand&) = delete;
    const char* saved;
};
[[noreturn]] void gr_post(CON* con, int msgno);
[[noreturn]] void gr_post(CON* con, int msgno, const char* arg);
[[noreturn]] void gr_post(CON* con, int msgno, int arg);
bool gr_user_exists(CON* con, const std::string& user);

// Keyword codes.
enum GrWord : int {
    GR_REMOVE = 1, GR_OPEN = 2, GR_CLOSE = 3, GR_STAR = 4,
    GR_TABLE = 261, GR_SELECT = 270, GR_ALL = 273, GR_FROM = 278, GR_DELETE = 304, GR_INSERT = 305,
    GR_UPDATE = 308, GR_ON = 332, GR_WITH = 338, GR_OPTION = 340, GR_GRANT = 341, GR_PRIVILEGES = 342,
    GR_TO = 343, GR_PUBLIC = 344, GR_REVOKE = 345, GR_USER = 407, GR_CASCADE = 423, GR_RESTRICT = 424,
    GR_EXPR = 426, GR_EXCLUDE = 439,
};
