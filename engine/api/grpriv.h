// grpriv.h - GRANT/REVOKE privileges and access checks: GRANT and REVOKE texts become rows of
// kprauth (access letters S, U, I, D in that order, "A" all, "X" none; column 0 the whole table;
// PUBLIC the empty user) and kpruserexpr (row restrictions), kept minimal: a row that only
// repeats what its user inherits goes. A right comes from the user's column row, the user's
// table row, PUBLIC's column row, PUBLIC's table row, in that order. The session table
// TMP_ACCESS (tabid, colno) lists what a user other than "dba" may see in the catalog calls.
// The GRANT, REVOKE and DROP TABLE services are declared in head/gr_iface.h.
#pragma once
#include <cstdint>
#include <string>

struct CON;

constexpr const char kTmpAccessTable[] = "TMP_ACCESS";
constexpr const char kTmpAccessIndex[] = "TMP_ACCESS_IX";

enum GrPrivilege { GR_PRIV_SELECT, GR_PRIV_INSERT, GR_PRIV_UPDATE, GR_PRIV_DELETE, GR_PRIV_ALL, GR_PRIV_EXPR };

// The access text after a GRANT (grant true) or REVOKE of the privilege on an old access text
// (empty: no row); ncols is the GRANT's column count (0: the whole table).
std::string get_access(int ncols, bool grant, GrPrivilege privilege, const std::string& old);

// 1 when the connection's grant/revoke user may select the table's column (0: the table);
// `def` when no row says.
int select_access(CON* con, int32_t tabid, int32_t column, int def);
int curr_access_mode(CON* con, int32_t tabid);
// Adds the selectable columns of the matching tables to TMP_ACCESS (catalog column calls).
void gr_UpdateTmpAccessTbl(CON* con, const char* qualifier, const char* owner, const char* pattern);
// Gives a new user access "X" on every user table.
void UserRevokeAll(CON* con, const char* user);

// After UpdateDictionary: the table ids of kprauth and kpruserexpr follow the regenerated
// dictionary (an empty name: all tables). Only for "dba" under active security; 0 or -1.
int RefreshGrantRevokeTables(CON* con, const char* table);
