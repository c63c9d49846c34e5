// gr.cpp - GRANT/REVOKE users, login and password hashing (see gr.h).
#include "engine/api/gr.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <crypt.h>

#include "common/ini.h"
#include "common/log.h"
#include "common/mask.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/grpriv.h"
#include "engine/api/map.h"
#include "engine/api/procerr.h"
#include "engine/api/rset.h"
#include "engine/api/sqlesc.h"
#include "engine/api/stmt.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/logtab.h"
#include "head/codes.h"
#include "head/trap.h"

namespace {

// Decides who may use the engine and maintains the tables that record it. At connect,
// gr_ValidateUser checks the login against kpruser and sets the connection's GR_Security and
// BecomeDBA state, which later commands consult. Commands are read word by word with gr_get_word;
// the handlers check syntax and rights, then work on the tables through gr_exe_sql and gr_select,
// which run a statement in internal and DBA mode. Failures go through gr_post, which does not
// return, so checks follow one another without else branches. The running command's text is shared
// in g_command, which leads a message to its statement.
constexpr size_t kNameMax = 20;   // user names, passwords and substitutions
constexpr size_t kMinCells = 8;   // cells of every row gr_select answers, empty beyond the select's
constexpr const char kConfig[] = "Configuration Settings";

struct Keyword {
    const char* word;
    int code;
};
// Brackets can be listed like words because gr_get_word hands them out as words of their own. A
// "." is handed out too but has no entry, so it gets -1 from gr_reserved_word.
constexpr Keyword gr_keywords[] = {
    {"GRANT", GR_GRANT},     {"REVOKE", GR_REVOKE},   {"ALL", GR_ALL},         {"PRIVILEGES", GR_PRIVILEGES},
    {"SELECT", GR_SELECT},   {"DELETE", GR_DELETE},   {"INSERT", GR_INSERT},   {"UPDATE", GR_UPDATE},
    {"ON", GR_ON},           {"TABLE", GR_TABLE},     {"TO", GR_TO},           {"FROM", GR_FROM},
    {"PUBLIC", GR_PUBLIC},   {"USER", GR_USER},       {"REMOVE", GR_REMOVE},   {"(", GR_OPEN},
    {")", GR_CLOSE},         {"WITH", GR_WITH},       {"EXPR", GR_EXPR},       {"OPTION", GR_OPTION},
    {"RESTRICT", GR_RESTRICT}, {"CASCADE", GR_CASCADE}, {"*", GR_STAR},        {"EXCLUDE", GR_EXCLUDE},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The connection's security state: whether the lookups' tables were there at connect.
struct GrState {
    // Set to 1 by gr_Initialise when the dictionary lists KPRAUTH, and back to 0 by gr_Release.
    int tables = 0;
};
// Its address is the key under which the state is stored on the connection; the value is not used.
const char kStateKey = 0;

// ---- password hashing ------------------------------------------------------------------------

std::string hash_password(const char* password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // The library picks its default cost and its own random bytes here, so equal passwords get
    // different hashes. An empty result of this function means failure, and both callers test for
    // it before storing anything.
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr) return std::string();
    // The work area is large, so it lives on the heap; make_unique also zeroes it, as crypt_r
    // requires before its first use.
    auto data = std::make_unique<crypt_data>();
    const char* h = crypt_r(password, salt, data.get());
    if (h == nullptr || h[0] == '*') return std::string();
    return h;
}

// Hashes the candidate with the stored hash as the setting, so salt and cost come from the row
// itself. The stored text must have lost its column padding, because the lengths are compared
// first.
bool hash_matches(const char* password, const std::string& stored) {
    auto data = std::make_unique<crypt_data>();
    const char* h = crypt_r(password, stored.c_str(), data.get());
    if (h == nullptr || h[0] == '*') return false;
    const size_t n = std::strlen(h);
    if (n != stored.size()) return false;
    // Differences are collected over the full length without an early exit, so the time taken does
    // not tell how many leading bytes agree.
    unsigned diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(h[i] ^ stored[i]);
    return diff == 0;
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// GRScrambleConstants: "multiplier,increment" (decimal or 0x hex). False when not set.
bool scramble_constants(uint32_t& multiplier, uint32_t& increment) {
    // Base 0 accepts decimal and 0x values, so "0x10, 7" gives 16 and 7. The separator must
    // directly follow the first number: "16 ,7" fails because the second number would start at the
    // comma. An absent setting leaves no digits to read and gives false.
    char text[128] = "";
    GetIniString(kConfig, "GRScrambleConstants", "", text, sizeof text, "orvexsd.ini");
    char* end = nullptr;
    const unsigned long m = std::strtoul(text, &end, 0);
    if (end == text || (*end != ',' && *end != ' ')) return false;
    const char* second = end + 1;
    while (*second == ' ') ++second;
    const unsigned long i = std::strtoul(second, &end, 0);
    if (end == second) return false;
    multiplier = static_cast<uint32_t>(m);
    increment = static_cast<uint32_t>(i);
    return true;
}

struct Generator {
    uint32_t state, multiplier, increment;
    // The state moves on before a value is taken, wrapping modulo 2^32, so the seed itself is not
    // returned. Bits 16 to 30 form the result, 0 to 32767: state 1 with multiplier 65536 and
    // increment 0 becomes 65536 and returns 1.
    int next() {
        state = state * multiplier + increment;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
};

// ---- reporting -------------------------------------------------------------------------------

[[noreturn]] void sql_stmt_failed(CON* con, const char* text) {
    LOGMSG(con, 0, "SQL statement execution failed: \"%s\"", MASK_Secrets(text).c_str());
    gr_post(con, 2);
}

// Forwards to the gr_post overload for the argument's type and adds the noreturn promise, so the
// compiler knows that the code after a failed check is not reached.
template <typename... A>
[[noreturn]] void post(CON* con, int msgno, const A&... a) {
    gr_post(con, msgno, a...);
}

// Parameters are numbered from 0 in the order of the question marks. The first one refused ends
// the binding, and the caller must not run the statement.
bool bind(RSET* set, const std::vector<GrParam>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
        const int n = static_cast<int>(i);
        const int rc = params[i].is_int ? RSET_ParamInt(set, n, params[i].i) : RSET_ParamText(set, n, params[i].s.c_str());
        if (rc != 0) return false;
    }
    return true;
}

// ---- the lookups -----------------------------------------------------------------------------

constexpr const char kUserRow[] = "select password, pwhash from kpruser where user = ?";
// A row here means exclusion: process_exclude inserts it, and gr_ValidateUser refuses the login
// when it finds one.
constexpr const char kCompanyRow[] = "select user from kprcompany where user = ? and substitution = ?";

// ERROR is kept apart from NO so that an unreadable dictionary refuses a login and does not pass
// for one without security.
enum class Found { NO, YES, ERROR };

// The stored password row of a user: old scramble and hash.
Found get_pwd(CON* con, const std::string& user, std::string& scramble, std::string& hash) {
    GrRows rows;
    if (!gr_select(con, kUserRow, {user}, rows)) return Found::ERROR;
    if (rows.empty()) return Found::NO;
    scramble = rtrim(rows[0][0]);
    hash = rtrim(rows[0].size() > 1 ? rows[0][1] : std::string());
    return Found::YES;
}

// Whether the dictionary holds the security tables: NO only when kprtables answers without them.
Found security_tables(CON* con) {
    GrRows rows;
    if (!gr_select(con, "select tabid from kprtables where tabname = 'KPRUSER'", {}, rows)) return Found::ERROR;
    return rows.empty() ? Found::NO : Found::YES;
}

void log_denied(CON* con, const std::string& user) {
    LOGMSG(con, 1, "GRANT and REVOKE security access denied for user \"%s\"", user.c_str());
}

// ---- creating the tables ---------------------------------------------------------------------

struct CreateStep {
    const char* probe;   // a select that succeeds when the table exists: skips the next two
    const char* table;
    const char* index;
};

const CreateStep kAuthTables[] = {
    {"select user from kpruser", "create table kpruser (user char(20), password char(20), pwhash char(128))",
     "create unique index userix on kpruser (user)"},
    {"select tabid from kprauth",
     "create table kprauth (tabid smallint, user char(20), colno smallint, access char(8), expr char(254), tname char(30))",
     "create unique index authix on kprauth (tabid, user, colno)"},
    {"select user from kpruserexpr",
     "create table kpruserexpr (user char(20), tabid smallint, expression char(254), tabname char(30))",
     "create unique index exprix on kpruserexpr (user, tabid)"},
    {"select user from kprcompany", "create table kprcompany (user char(20), substitution char(20))",
     "create unique index compix on kprcompany (user, substitution)"},
};
// Layout for connections with the join engine: kprauth and kpruserexpr also carry qualifier and
// owner columns, while the other two tables are copied from kAuthTables. That array therefore has
// to be defined first.
const CreateStep kAuthTablesJoin[] = {
    kAuthTables[0],
    {"select tabid from kprauth",
     "create table kprauth (tabid smallint, user char(20), colno smallint, access char(8), expr char(254), "
     "tname char(30), qname char(30), oname char(30))",
     "create unique index authix on kprauth (tabid, user, colno)"},
    {"select user from kpruserexpr",
     "create table kpruserexpr (user char(20), tabid smallint, expression char(254), tabname char(30), "
     "qualifier char(30), owner char(30))",
     "create unique index exprix on kpruserexpr (user, tabid)"},
    kAuthTables[3],
};

// Prepares the statement without running it, which is enough to learn whether its table and
// columns exist. UpgradeGrantRevokeTables uses it to recognise older layouts by a missing column.
bool preparable(CON* con, const char* text) {
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    RSET* set = RSET_Create(con, text);
    if (set == nullptr) return false;
    RSET_Destroy(set);
    return true;
}

void create_tables(CON* con, const CreateStep* steps, size_t n, const char* list) {
    // The list is pasted into the statement, so it must consist of quoted names; the callers pass
    // literals.
    const std::string in = std::string(" where tabname in (") + list + ")";
    gr_exe_sql(con, ("update kprtables set tabtype = 'T'" + in).c_str());
    for (size_t i = 0; i < n; ++i) {
        // A table that exists is skipped together with its index, so a second run creates just
        // what is absent.
        if (preparable(con, steps[i].probe)) continue;
        gr_exe_sql(con, steps[i].table);
        gr_exe_sql(con, steps[i].index);
    }
    // Reached after all steps have succeeded, since gr_exe_sql does not return on failure. The two
    // owner updates below cover every table of type 'S', not just the listed ones.
    gr_exe_sql(con, ("update kprtables set tabtype = 'S'" + in).c_str());
    gr_exe_sql(con, "update kprtables set owner = 'dba' where tabtype = 'S'");
    gr_exe_sql(con, "update kprindices set owner = 'dba' where tabid in (select tabid from kprtables where tabtype = 'S')");
}

void create_auth_tbls(CON* con) {
    if (CON_JoinEngine(con)) create_tables(con, kAuthTablesJoin, 4, "'KPRUSER','KPRAUTH','KPRUSEREXPR','KPRCOMPANY'");
    else create_tables(con, kAuthTables, 4, "'KPRUSER','KPRAUTH','KPRUSEREXPR','KPRCOMPANY'");
}

// ---- USER ------------------------------------------------------------------------------------

// USER * UPDATE: regenerates the dictionary from the first listed driver that can do it.
void update_all(CON* con) {
    const int32_t hdbc = MAP_HandleNum(con);
    char reply[256] = "DataSources";
    int16_t len = 0;
    SQLEscape(hdbc, reply, reply, 100, &len);
    std::string list(reply, static_cast<size_t>(len > 0 ? len : 0));
    std::string chosen;
    size_t p = 0;
    // The bound includes the end of the list so that a last name without ";" is read too. "A;B"
    // yields "A" at 0 and "B" at 2; a closing ";" yields an empty name, which is skipped.
    while (p <= list.size()) {
        size_t semi = list.find(';', p);
        std::string name = list.substr(p, semi == std::string::npos ? std::string::npos : semi - p);
        if (!name.empty() && name != "GENERIC") {
            const int32_t h = DS_Lookup(con, name.c_str());
            if (h >= 0 && DS_Function(con, h, DSD_UPDATEDICTIONARY) != nullptr) {
                chosen = name;
                break;
            }
        }
        if (semi == std::string::npos) break;
        p = semi + 1;
    }
    if (chosen.empty()) post(con, 2);
    char cmd[300];
    qn_snprintf(cmd, sizeof cmd, "UpdateDictionary;%s;", chosen.c_str());
    const int16_t rc = SQLEscape(hdbc, cmd, cmd, sizeof cmd - 1, &len);
    if (rc == -1) CON_ErrorTrap(con);
}

// The hash replaces whatever the row held; the old scramble goes.
void set_password(CON* con, const std::string& user, const std::string& hash) {
    // The hash goes in before the scramble is cleared. If the second update fails, the row still
    // has a usable hash, which gr_ValidateUser prefers; the reverse order could leave the user
    // with neither.
    gr_exe_sql(con, "update kpruser set pwhash = ? where user = ?", {hash, user});
    gr_exe_sql(con, "update kpruser set password = ? where user = ?", {"", user});
}

// The kpruser row goes last. If an earlier delete fails, gr_user_exists still finds the user and
// the removal can be repeated.
void remove_user_rows(CON* con, const std::string& user) {
    gr_exe_sql(con, "delete from kpruserexpr where user = ?", {user});
    gr_exe_sql(con, "delete from kprauth where user = ?", {user});
    gr_exe_sql(con, "delete from kpruser where user = ?", {user});
}

}  // namespace

// ---- shared helpers --------------------------------------------------------------------------

namespace {
const char* g_command = nullptr;   // the command text being run

// Finds the statement by comparing texts, because the handlers receive the command's text and no
// statement. Null, when nothing matches, leaves the message without one.
STMT* command_stmt(CON* con) {
    if (g_command == nullptr) return nullptr;
    for (STMT* s = con->Stmts; s != nullptr; s = STMT_Next(s))
        if (STMT_SqlStr(s) != nullptr && std::strcmp(STMT_SqlStr(s), g_command) == 0) return s;
    return nullptr;
}
}  // namespace

// Keeps the outer text so that nested commands work: gr_GrantRevokeSecurity and the handler it
// calls both create one. The pointer is stored, not the characters, so the text must outlive the
// object.
GrCommand::GrCommand(const char* text) : saved(g_command) { g_command = text; }
GrCommand::~GrCommand() { g_command = saved; }

void gr_post(CON* con, int msgno) {
    // The message is posted before the trap, because control does not come back from
    // CON_ErrorTrap.
    PROCERR(con, command_stmt(con), nullptr, msgno);
    CON_ErrorTrap(con);
}
void gr_post(CON* con, int msgno, const char* arg) {
    PROCERR(con, command_stmt(con), nullptr, msgno, arg);
    CON_ErrorTrap(con);
}
void gr_post(CON* con, int msgno, int arg) {
    PROCERR(con, command_stmt(con), nullptr, msgno, arg);
    CON_ErrorTrap(con);
}

// False while security is off, whatever user is set. The exact comparison works because
// gr_ValidateUser stores the name in lower case.
bool gr_is_dba(CON* con) {
    return CON_GR_Security(con) && CON_GR_UID(con) != nullptr && std::strcmp(CON_GR_UID(con), "dba") == 0;
}

void gr_exe_sql(CON* con, const char* text, const std::vector<GrParam>& params) {
    int rc = -1;
    {
        // The inner block ends before the failure is reported, so both modes are restored and the
        // statement is destroyed by the time sql_stmt_failed leaves the function.
        ScopedSet<int32_t> internal(con->InternalMode, 1);
        ScopedSet<int32_t> dba(con->BecomeDBA, 1);
        RSET* set = RSET_Create(con, text);
        if (set != nullptr) {
            ScopeExit drop([&] { RSET_Destroy(set); });
            rc = bind(set, params) ? RSET_Execute(set) : -1;
        }
    }
    if (rc != 0) sql_stmt_failed(con, text);
}

// False means that preparing, binding, opening or fetching failed; no rows at all is a success.
// After a failed fetch the rows read so far stay in the vector, so callers look at the result
// first.
bool gr_select(CON* con, const char* text, const std::vector<GrParam>& params, GrRows& rows) {
    rows.clear();
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    ScopedSet<int32_t> dba(con->BecomeDBA, 1);
    RSET* set = RSET_Create(con, text);
    if (set == nullptr) return false;
    ScopeExit drop([&] { RSET_Destroy(set); });
    if (!bind(set, params)) return false;
    int rc = RSET_Open(set);
    const int ncols = RSET_NumCols(set);
    // One code carries the errors of opening and fetching: a failed open skips the loop, a failed
    // fetch ends it, and the close runs in both cases.
    while (rc == 0 && !RSET_IsEOF(set)) {
        std::vector<std::string> row;
        for (int i = 0; i < ncols; ++i) row.emplace_back(RSET_TextN(set, i));
        if (row.size() < kMinCells) row.resize(kMinCells);   // callers read up to four cells
        rows.push_back(std::move(row));
        rc = RSET_Next(set);
    }
    RSET_Close(set);
    return rc == 0;
}

GrRows gr_select_or_fail(CON* con, const char* text, const std::vector<GrParam>& params) {
    GrRows rows;
    if (!gr_select(con, text, params, rows)) sql_stmt_failed(con, text);
    return rows;
}

// False means that the user is absent; a failed lookup traps, so the caller cannot mistake it for
// a missing row.
bool gr_user_exists(CON* con, const std::string& user) {
    std::string scramble, hash;
    const Found f = get_pwd(con, user, scramble, hash);
    if (f == Found::ERROR) sql_stmt_failed(con, kUserRow);
    return f == Found::YES;
}

// Reads one word and returns where the next begins. An empty word means the end of the text or an
// empty pair of quotes. Brackets and dots at the start come back alone: "a.b" gives "a", "." and
// "b". An opening bracket inside a word does not split it, so "f(x" stays whole.
const char* gr_get_word(const char* text, std::string& word) {
    word.clear();
    while (*text != '\0' && is_space(*text)) ++text;
    if (*text == '(' || *text == ')' || *text == '.') {
        word.assign(1, *text);
        return text + 1;
    }
    bool quoted = false;
    while (*text != '\0') {
        // Quotes are dropped and switch splitting off, so "north east" in quotes is one word. A
        // keyword in quotes is therefore still recognised as one.
        if (*text == '"') {
            quoted = !quoted;
            ++text;
            continue;
        }
        if (!quoted && (is_space(*text) || *text == '.')) break;
        word += *text++;
    }
    // Just a closing comma is removed: "ann, bob" gives "ann" and "bob", but "ann,bob" without a
    // blank stays one word.
    if (!word.empty() && word.back() == ',') word.pop_back();
    if (word.size() > 1 && word.back() == ')') {
        word.pop_back();
        --text;   // the ")" is read as the next word
    }
    return text;
}

int gr_reserved_word(const std::string& word) {
    for (const Keyword& k : gr_keywords)
        if (cbeq(word.c_str(), k.word)) return k.code;
    return -1;
}

void gr_invalid_syntax(CON* con, const char* text) {
    // The text is masked for the log because a USER command carries a password.
    LOGMSG(con, 0, "Invalid syntax: \"%s\"", MASK_Secrets(text).c_str());
    post(con, 3);
}

// Returns normally when the word starts none of the listed clauses, and the caller goes on. The
// direction matters: WITH is refused in a GRANT, CASCADE and RESTRICT in a REVOKE.
void gr_unsupported(CON* con, const std::string& word, bool grant, const char* text) {
    const int code = gr_reserved_word(word);
    const char* form = nullptr;
    if (grant && code == GR_WITH) form = "GRANT... WITH GRANT OPTION";
    else if (!grant && code == GR_GRANT) form = "REVOKE GRANT OPTION FOR...";
    else if (!grant && code == GR_CASCADE) form = "REVOKE... CASCADE";
    else if (!grant && code == GR_RESTRICT) form = "REVOKE... RESTRICT";
    if (form == nullptr) return;
    LOGMSG(con, 0, "\"%s\" not supported", form);
    (void)text;
    post(con, 20);
}

// Rebuilds the old 20-character scramble so that it can be compared with a stored one. Password
// characters sit at positions divisible by the spacing, filled from the back, and generated filler
// takes the rest. Format 0 uses the whole width; formats 1 and 2 start with 'x' and differ in
// where the filler comes from.
std::string encrypt_pwd(const char* user, const char* password, int format, uint32_t multiplier, uint32_t increment) {
    const size_t len = std::strlen(password);
    if (format != 0 && len == 0) return password;
    // A password of 5 characters gives spacing 4 and positions 16, 12, 8, 4 and 0. Above 20
    // characters the division gives 0, which is raised to 1 so that the modulo below stays
    // defined.
    size_t spacing = len == 0 ? 1 : 20 / len;
    if (spacing < 1) spacing = 1;
    std::string padded(password);
    // The loops can read more characters than the password has: with 3 characters the spacing is 6
    // and positions 18, 12, 6 and 0 take four. The padding makes such a read a NUL; at most 20
    // characters are read.
    if (padded.size() < 21) padded.resize(21, '\0');
    int seed = 0;
    // The user's name seeds the filler, so equal passwords of different users usually differ:
    // "dba" gives 100 + 98 + 97 = 295. The signed cast makes the sum the same on platforms where
    // plain char is unsigned.
    for (const char* p = user; *p; ++p) seed += static_cast<signed char>(*p);
    Generator gen{static_cast<uint32_t>(seed), multiplier, increment};
    if (format == 2) std::srand(static_cast<unsigned>(seed));
    auto next = [&] { return format == 2 ? std::rand() : gen.next(); };
    std::string out(20, ' ');
    size_t at = 0;
    if (format == 0) {
        // The direction is part of the format: a filler position draws one value and a password
        // position takes the next character, so running upwards would give another result.
        for (int n = 19; n >= 0; --n) {
            int v;
            // 'a' is 97, so v is 195, 195 % 93 is 9, and 9 + 33 gives 42, '*'. A padding NUL gives
            // v = 1 and then 34, a double quote, which the line below turns into '~'.
            if (static_cast<size_t>(n) % spacing == 0) v = 2 * static_cast<signed char>(padded[at++]) + 1;
            else v = next();
            char ch = v == 0 ? static_cast<char>(64) : static_cast<char>(v % 93 + 33);
            if (ch == '\'' || ch == '"') ch = '~';
            out[static_cast<size_t>(n)] = ch;
        }
        // A leading 'x' marks the other two formats, so format 0 gives it up for a blank.
        if (out[0] == 'x') out[0] = ' ';
    } else {
        for (int n = 19; n >= 1; --n) {
            char ch;
            // Keeps the low eight bits of four times the character: 'a' gives 388, stored as 132.
            // A result of 0, as for the padding, becomes '~' below, so no NUL ends up in the text.
            if (static_cast<size_t>(n) % spacing == 0) ch = static_cast<char>((4 * static_cast<unsigned char>(padded[at++])) & 0xFF);
            else ch = static_cast<char>(next() % 94 + 32);
            if (ch == '\0' || ch == '"') ch = '~';
            out[static_cast<size_t>(n)] = ch;
        }
        out[0] = 'x';
    }
    return out;
}

// ---- connect and disconnect ------------------------------------------------------------------

void UpgradeGrantRevokeTables(CON* con) {
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    // Privileges tables of the older layout get the table-name column and the expression table.
    if (preparable(con, "select tabid from kprauth") && !preparable(con, "select tname from kprauth")) {
        const char* const steps[] = {
            "alter table kprauth add tname char(30)",
            "create table kpruserexpr (user char (20), tabid smallint, expression char (254), tabname char (30))",
            "update kprtables set owner = 'dba', tabtype = 'S' where tabname = 'KPRUSEREXPR'",
            "create unique index exprix on kpruserexpr (user, tabid)",
        };
        // The order counts: the new table must exist before its dictionary row is updated and its
        // index created. A failure here is logged and ends the upgrade without a posted message.
        for (const char* s : steps)
            if (CON_ExecuteSQLWithRet(con, s) != 0) {
                LOGMSG(con, 0, "SQL statement execution failed: \"%s\"", s);
                return;
            }
        GrRows pairs;
        const char* sel = "select distinct kprtables.tabname, kprtables.tabid from kprauth, kprtables "
                          "where kprtables.tabid = kprauth.tabid";
        if (!gr_select(con, sel, {}, pairs)) {
            LOGMSG(con, 0, "SQL statement preparation failed: \"%s\"", sel);
            gr_post(con, 267);
        }
        bool bad = false;
        // A pair without a name or with an id below 1 is noted and passed over, so the good ones
        // are still filled in before message 267 is posted. atoi turns text without digits into 0,
        // which falls under the same test.
        for (const auto& row : pairs) {
            const int32_t id = std::atoi(row[1].c_str());
            if (rtrim(row[0]).empty() || id < 1) {
                bad = true;
                continue;
            }
            gr_exe_sql(con, "update kprauth set tname = ? where tabid = ?", {rtrim(row[0]), id});
        }
        if (bad) {
            LOGMSG(con, 0, "An error occurred while attempting to populate the tabname column of kprauth");
            gr_post(con, 267);
        }
    }
    // Users of a dictionary from before password hashing get the hash column.
    if (preparable(con, "select password from kpruser") && !preparable(con, "select pwhash from kpruser")) {
        if (CON_ExecuteSQLWithRet(con, "alter table kpruser add pwhash char(128)") != 0) {
            LOGMSG(con, 0, "SQL statement execution failed: \"%s\"", "alter table kpruser add pwhash char(128)");
            gr_post(con, 267);
        }
    }
}

void gr_Initialise(CON* con) {
    auto* state = static_cast<GrState*>(CON_QualifiedStorage(con, &kStateKey));
    if (state == nullptr) {
        // The allocation runs no constructor, so the member's initialiser does not apply; the
        // assignment at the end of the function sets the value. A failed lookup there counts as no
        // tables.
        state = static_cast<GrState*>(CON_Alloc(con, sizeof(GrState)));
        CON_SetQualifiedStorage(con, &kStateKey, state);
    }
    GrRows rows;
    state->tables = gr_select(con, "select tabid from kprtables where tabname = 'KPRAUTH'", {}, rows) && !rows.empty();
}

void gr_Release(CON* con) {
    if (auto* state = static_cast<GrState*>(CON_QualifiedStorage(con, &kStateKey))) state->tables = 0;
}

// Returns 0 when the login is granted or security is not active, and -1 when it is refused. Both
// flags are cleared first, so a refusal before the password has passed leaves them as on a
// connection without security; the caller has to act on the -1.
int gr_ValidateUser(CON* con) {
    CON_SetGR_Security(con, 0);
    CON_SetBecomeDBA(con, 0);
    // Fail closed: security is off only when the dictionary answers that it has no users table
    // or no "dba" in it.
    const Found tables = security_tables(con);
    if (tables == Found::ERROR) {
        LOGMSG(con, 0, "GRANT and REVOKE security: the dictionary could not be read; login refused");
        return -1;
    }
    std::string scramble, hash;
    if (tables == Found::YES) {
        const Found dba = get_pwd(con, "dba", scramble, hash);
        if (dba == Found::ERROR) {
            LOGMSG(con, 0, "GRANT and REVOKE security: the users table could not be read; login refused");
            return -1;
        }
        if (dba == Found::NO) {
            LOGMSG(con, 4, "GRANT and REVOKE security not active");
            return 0;
        }
    } else {
        LOGMSG(con, 4, "GRANT and REVOKE security not active");
        return 0;
    }

    // Off unless the ini enables it. The ordinary user and password stand in when neither a
    // security user nor a security password was given, so a half-filled pair is left alone.
    if (GetIniBoolean(kConfig, "CopyUIDtoGRUID", 0, "orvexsd.ini") &&
        (CON_GR_UID(con) == nullptr || *CON_GR_UID(con) == '\0') &&
        (CON_GR_PWD(con) == nullptr || *CON_GR_PWD(con) == '\0') && CON_UID(con) != nullptr && *CON_UID(con) != '\0' &&
        con->PWD != nullptr) {
        CON_SetGR_UID(con, lower(CON_UID(con)).c_str());
        CON_SetGR_PWD(con, con->PWD);
    }
    const std::string user = CON_GR_UID(con) != nullptr ? lower(CON_GR_UID(con)) : std::string();
    const char* password = CON_GR_PWD(con) != nullptr ? CON_GR_PWD(con) : "";
    // The lower-case name is stored back because gr_is_dba and process_user_admin compare it
    // exactly.
    CON_SetGR_UID(con, user.c_str());

    // The two strings may still hold the values of "dba" from the check above. They cannot leak
    // into this login: get_pwd overwrites both when it finds the row, and any other outcome is
    // refused.
    const Found row = user.empty() ? Found::NO : get_pwd(con, user, scramble, hash);
    if (row != Found::YES) {
        log_denied(con, user);
        return -1;
    }
    bool ok = false;
    // A hash decides alone when there is one, and the old scramble is not tried after a mismatch.
    // A row with neither is denied.
    if (!hash.empty()) {
        ok = hash_matches(password, hash);
    } else if (!scramble.empty()) {
        uint32_t m = 0, inc = 0;
        if (!scramble_constants(m, inc)) {
            LOGMSG(con, 0, "GRANT and REVOKE security password of user \"%s\" cannot be checked: GRScrambleConstants is not set",
                   user.c_str());
        } else {
            // The formats are tried in turn until one matches. The result is trimmed like the
            // stored text, since formats 1 and 2 can produce a blank at the end.
            for (int format = 0; format <= 2 && !ok; ++format)
                ok = rtrim(encrypt_pwd(user.c_str(), password, format, m, inc)) == scramble;
            if (ok) {
                LOGMSG(con, 1, "GRANT and REVOKE security password in insecure format for user \"%s\", please reset",
                       user.c_str());
                // The password has just been proved right and is at hand in plain form, which a
                // new hash needs. If hashing fails, the row is left as it is.
                const std::string h = hash_password(password);
                if (!h.empty()) {
                    try {
                        set_password(con, user, h);
                    } catch (const ErrorTrap&) {
                        // The login stands; the row keeps its old form until the next one.
                    }
                }
            }
        }
    }
    if (!ok) {
        log_denied(con, user);
        return -1;
    }

    CON_SetGR_Security(con, 1);
    // The dba keeps DBA mode for the whole connection; the internal statements of other users get
    // it per call from gr_exe_sql and gr_select.
    if (user == "dba") CON_SetBecomeDBA(con, 1);
    else gr_CreateTmpAccessTbl(con);

    // A data source with a substitution refuses the users excluded from it.
    char subst[kNameMax] = "";
    GetIniString(CON_DSN(con) != nullptr ? CON_DSN(con) : "", "Substitution", "", subst, sizeof subst, "orvexsd.ini");
    if (subst[0] != '\0' && user != "dba") {
        GrRows rows;
        // A failed lookup refuses the login just as a found row does.
        if (!gr_select(con, kCompanyRow, {user, subst}, rows)) {
            LOGMSG(con, 0, "GRANT and REVOKE security access denied for the user \"%s\"", user.c_str());
            return -1;
        }
        if (!rows.empty()) {
            LOGMSG(con, 0, "GRANT and REVOKE security access denied for the user \"%s\"", user.c_str());
            return -1;
        }
    }
    LOGMSG(con, 3, "GRANT and REVOKE security access granted for user %s", user.c_str());
    return 0;
}

// ---- commands --------------------------------------------------------------------------------

void gr_GrantRevokeSecurity(CON* con, const char* text) {
    GrCommand command(text);
    // Tested before the text is parsed, so on a read-only connection a malformed command also gets
    // message 262.
    if (CON_ReadOnly(con)) post(con, 262);
    std::string w;
    gr_get_word(text, w);
    switch (gr_reserved_word(w)) {
    case GR_GRANT:
    case GR_REVOKE: process_grant_revoke(con, text); return;
    case GR_USER: process_user_admin(con, text); return;
    default: break;
    }
    post(con, 2);
}

std::string gr_CurrentUser(CON* con) {
    if (!CON_GR_Security(con) || CON_GR_UID(con) == nullptr) return std::string();
    return CON_GR_UID(con);
}

// Accepts USER name password, USER name REMOVE, USER * REMOVE and USER * UPDATE, with an optional
// ";" as a separate word. The third word decides, so REMOVE cannot be set as a password.
void process_user_admin(CON* con, const char* text) {
    GrCommand command(text);
    std::string w, name, third, rest;
    const char* p = gr_get_word(text, w);
    if (gr_reserved_word(w) != GR_USER) gr_invalid_syntax(con, text);
    p = gr_get_word(p, name);
    p = gr_get_word(p, third);
    if (name.empty() || third.empty()) gr_invalid_syntax(con, text);
    if (name.size() > kNameMax) post(con, 257, static_cast<int>(kNameMax));
    name = lower(name);
    if (third.size() > kNameMax) post(con, 258, static_cast<int>(kNameMax));
    const bool remove = gr_reserved_word(third) == GR_REMOVE;
    const std::string password = remove ? std::string() : third;

    if (name == "*") {
        if (!gr_is_dba(con)) post(con, 254);
        const int code = gr_reserved_word(third);
        if (code != GR_REMOVE && code != GR_UPDATE) post(con, 269);
        gr_get_word(p, rest);
        if (!rest.empty() && rest != ";") gr_invalid_syntax(con, text);
        if (code == GR_UPDATE) {
            update_all(con);
            return;
        }
        GrRows users = gr_select_or_fail(con, "select user from kpruser", {});
        users.push_back({""});   // PUBLIC's rows go too
        // The dba's row is spared, because gr_ValidateUser takes a kpruser without "dba" to mean
        // that security is not active.
        for (const auto& u : users)
            if (rtrim(u[0]) != "dba") remove_user_rows(con, rtrim(u[0]));
        return;
    }
    gr_get_word(p, rest);
    if (!rest.empty() && rest != ";") gr_invalid_syntax(con, text);

    ScopedSet<int32_t> internal(con->InternalMode, 1);
    bool exists = false;
    if (CON_GR_Security(con)) {
        // Users other than the dba may do one thing here, set their own password: removal gets
        // message 254 and another user's name 255.
        if (!gr_is_dba(con)) {
            if (remove) post(con, 254);
            if (name != CON_GR_UID(con)) post(con, 255);
        }
        exists = gr_user_exists(con, name);
    } else {
        // The first "dba" switches security on for every later connection: only an
        // administrator may create it.
        if (name != "dba" || remove || !LOGTAB_IsAdministrator(con) || CON_ReadOnly(con)) post(con, 254);
        GrRows rows;
        // A failed select is taken as no entry, as the table may not exist yet. A row can be there
        // although security is off on this connection, for example when the dba was created after
        // it connected.
        if (gr_select(con, kUserRow, {"dba"}, rows) && !rows.empty()) {
            LOGMSG(con, 0, "Database Administrator entry already exists in table KPRUSER");
            post(con, 2);
        }
        create_auth_tbls(con);
        // This connection becomes the dba's at once, without a new login. The flag exists stays
        // false, so the row itself is written by the insert at the end.
        CON_SetGR_UID(con, "dba");
        CON_SetGR_PWD(con, password.c_str());
        CON_SetBecomeDBA(con, 1);
        CON_SetGR_Security(con, 1);
    }
    std::string hash;
    if (!password.empty()) {
        hash = hash_password(password.c_str());
        if (hash.empty()) {
            LOGMSG(con, 0, "GRANT and REVOKE security: the password of user \"%s\" could not be hashed", name.c_str());
            post(con, 2);
        }
    }
    if (exists) {
        // Removing "dba" itself is possible here; later logins then find security not active.
        if (remove) remove_user_rows(con, name);
        else set_password(con, name, hash);
        return;
    }
    if (remove) post(con, 256, name.c_str());
    // The old password column starts out empty, so the login check goes by the hash.
    gr_exe_sql(con, "insert into kpruser (user, password, pwhash) values (?, ?, ?)", {name, "", hash});
    if (name != "dba" && con->CreateUserRevokeAll) UserRevokeAll(con, name.c_str());
}

// Reads EXCLUDE ALL ON substitution FROM users and stores one row per user. Missing security is
// reported as 252 before the dba check, which would otherwise answer 254 for it.
void process_exclude(CON* con, const char* text) {
    GrCommand command(text);
    if (!CON_GR_Security(con)) post(con, 252);
    if (!gr_is_dba(con)) post(con, 254);
    std::string w;
    const char* p = gr_get_word(text, w);
    if (gr_reserved_word(w) != GR_EXCLUDE) gr_invalid_syntax(con, text);
    p = gr_get_word(p, w);
    if (gr_reserved_word(w) != GR_ALL) gr_invalid_syntax(con, text);
    p = gr_get_word(p, w);
    if (gr_reserved_word(w) != GR_ON) gr_invalid_syntax(con, text);
    std::string subst;
    p = gr_get_word(p, subst);
    if (subst.empty()) gr_invalid_syntax(con, text);
    // gr_get_word has already dropped double quotes but leaves single ones, so 'north' becomes
    // north here. The length limit applies to what remains.
    std::string clean;
    for (char c : subst)
        if (c != '\'' && c != '"') clean += c;
    if (clean.size() > kNameMax) post(con, 270, static_cast<int>(kNameMax));
    p = gr_get_word(p, w);
    if (gr_reserved_word(w) != GR_FROM) gr_invalid_syntax(con, text);
    // Users separated by blanks or commas, up to a ";" or the end.
    std::vector<std::string> users;
    // The rest is split by hand because gr_get_word would return "ann,bob" as one word.
    std::string list(p);
    const size_t semi = list.find(';');
    if (semi != std::string::npos) list.resize(semi);
    std::string cur;
    auto flush = [&] {
        // Neighbouring separators, as in "ann, bob", cause a flush with nothing collected, which
        // must not add an empty user.
        if (cur.empty()) return;
        if (cur.size() > kNameMax) post(con, 257, static_cast<int>(kNameMax));
        users.push_back(lower(cur));
        cur.clear();
    };
    for (char c : list) {
        if (c == ',' || is_space(c)) flush();
        else cur += c;
    }
    // Adds the last name, which has no separator behind it.
    flush();
    if (users.empty()) gr_invalid_syntax(con, text);
    // Rows are written after the whole list has passed its checks, so a name that is too long
    // stops the command before the first insert. The index on user and substitution is unique: a
    // pair already stored makes its insert fail, and the names after it are not reached.
    for (const std::string& u : users)
        gr_exe_sql(con, "insert into kprcompany (user, substitution) values (?, ?)", {u, clean});
}
