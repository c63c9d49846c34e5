// clisess.h - the client session shared by the interactive client and the HTTP gateway.
// Both programs talk SQL to the server through this library's internal calls: they keep one
// CliSession (connection, statement, streams, display settings), find the server in the server
// INI, build the connect string, send the server's escape commands and read its diagnostics the
// same way. Connect-string values are always braced, so no value (a password holding ";") adds
// a key; a value holding "}" or a line break is refused before anything is sent.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/client.h"

namespace qncli {

struct CliDataSource {
    std::string name;
    int number = 0;
    std::string revision;
};

struct CliSession {
    Dbc* connection = nullptr;
    Stmtbuf* statement = nullptr;
    CltEnv* env = nullptr;
    FILE* script = nullptr;        // running script, or none (the terminal)
    FILE* output = nullptr;
    FILE* errors = nullptr;
    bool export_flag = false;
    int display_mode = 0;          // 0 fixed columns, 1 delimited, 2 pipe-delimited
    std::string export_table;
    long line_count = 0;           // page lines; during an import the physical line number
    bool import_flag = false;
    std::vector<CliDataSource> sources;
    std::string engine_revision;
    int plan_flags = 0;            // 1, 2 plan display, 4 prepare only, 8 engine thinking
    int line_width = 79;           // 0: no limit
    std::string dict_type_query;
    bool read_only = false;
    int detail = 0;
    // Not in every program: the input stream of the terminal, whether it is one, and the
    // export's warnings and errors.
    FILE* input = nullptr;
    FILE* prompt = nullptr;        // where prompts and the page question go
    bool interactive = false;
    bool export_failed = false;
};

// The login of one connect: user and password for multi-tier security and for GRANT/REVOKE.
struct CliLogin {
    std::string dsn, uid, pwd, gr_uid, gr_pwd, server;
    int port = 0;
    char mode = 0;                 // 0, or the internal mode letter ("C", "N") of the special password
    bool retry = false;            // a retry after a prompt: the special password gets "+" and the password
    bool http = false;             // the gateway's connect: adds HTTP=1
};

// Environment and statement helpers; 0 on success, -1 on failure.
int create_env(CliSession* s);
int create_stmt(CliSession* s);
void destroy_stmt(CliSession* s);
void ds_disconnect(CliSession* s);
void destroy_env(CliSession* s);

// Where the server INI is (as the server finds it).
std::string ServerIniPath();
// "Server"/"Port" of the dictionary's section, else the defaults of [Configuration Settings].
// 1 when both were found.
int get_server_port(const char* dictionary, std::string* server, std::string* port, const char* ini_path);

// Splits "user:password" at the first colon; without a colon the whole text is the user and
// the password is left as it was.
void extract_user_password(const std::string& text, std::string* user, std::string* password);
// The user's login name, or "none".
std::string LoginName();

// A connect-string value in braces; false (nothing built) when it holds "}" or a control character.
bool BraceValue(const std::string& v, std::string* out);
// The connect string of a login; false when a value cannot be braced. The password never
// reaches a log through it: callers wipe it after the connect.
bool BuildConnectString(const CliLogin& l, std::string* out);
// Overwrites a text before it is freed.
void WipeText(std::string& s);

// Connects the session's connection with the string; 0, or -1 with the error text and SQLSTATE.
// The string is wiped.
int ConnectWith(CliSession* s, std::string& cs, std::string* text, std::string* state);
// After a connect: the data source's read-only flag (information type 25).
void ReadReadOnly(CliSession* s);

// The statement's, else the connection's, else the environment's last error without its
// bracketed prefixes; 1 when one was retrieved.
int get_odbc_error(CliSession* s, std::string* text, std::string* state);
// Removes "[..]" groups from the start of a server message.
std::string StripPrefixes(const char* text);

// An escape command through information type 1001; 0 on success (reply filled), -1 on failure.
// A reply that did not fit says so in *cut.
constexpr int16_t kEscapeReply = 32767;
int SQLGetInfoEsc(CliSession* s, const std::string& cmd, std::string* reply, bool* cut = nullptr);

// The engine revision ("EngineInfo;", 29 characters kept) and the data-source list.
void get_engine_info(CliSession* s);
void get_dsd_info(CliSession* s, const char* cmd);
// Parses "[name;number;revision]..." into the session's list.
void ParseDsdInfo(CliSession* s, const std::string& reply);

// Display width of a column: SQL type, name length, precision, scale, export.
int get_col_len(int16_t type, int name_len, uint32_t precision, int16_t scale, bool exporting);
bool LeftJustified(int16_t type);
// A result value as text, read whole; false for NULL. -1 on a driver error.
int GetWholeText(Stmtbuf* st, uint16_t col, std::string* out, bool* is_null);

// Text helpers.
std::string trim(const std::string& s);
std::string trimr(const std::string& s);
std::string str_toupper(std::string s);

}  // namespace qncli
