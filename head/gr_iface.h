// gr_iface.h - GRANT/REVOKE security services that the user-exit layer calls.
// The GRANT/REVOKE module defines them; until it lands, tests link weak doubles
// (tests/doubles/api_ker_double.cpp). Add-only: callers elsewhere rely on every declaration.
#pragma once

struct CON;

// Builds the connection's temporary access table after a user exit admitted the login.
void gr_CreateTmpAccessTbl(CON* con);

// Connect and disconnect of GRANT/REVOKE security.
void UpgradeGrantRevokeTables(CON* con);   // brings the privilege tables of an older dictionary up to date
void gr_Initialise(CON* con);
int  gr_ValidateUser(CON* con);            // the GRANT/REVOKE login: -1 refused, else admitted
void gr_Release(CON* con);

// Used by the statement executor: the GRANT, REVOKE, USER and EXCLUDE statements run their
// text; DROP TABLE removes the table's privilege rows first.
void process_grant_revoke(CON* con, const char* text);
void process_user_admin(CON* con, const char* text);
void process_exclude(CON* con, const char* text);
void gr_DropTable(CON* con, const char* qualifier, const char* owner, const char* name);
