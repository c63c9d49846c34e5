// gr.h - GRANT/REVOKE security: users, the login, password hashing and the USER and EXCLUDE
// commands. Security is a second login kept in the dictionary (kpruser, kprauth, kpruserexpr,
// kprcompany) and is active for a data source once the user "dba" exists; a connection then
// names a grant/revoke user and password, is checked at connect and limited to its grants
// (grpriv.h). The connect-side services are declared in head/gr_iface.h.
#pragma once
#include <string>

#include "head/gr_iface.h"

struct CON;

// The "GrantRevoke" escape: USER, GRANT or REVOKE text. Message 262 on a read-only connection,
// message 2 for any other first word.
void gr_GrantRevokeSecurity(CON* con, const char* text);
// The grant/revoke user of the connection; empty when security is off.
std::string gr_CurrentUser(CON* con);
