// gr_iface.h - GRANT/REVOKE security services that the user-exit layer calls.
// The GRANT/REVOKE module defines them; until it lands, tests link weak doubles
// (tests/doubles/api_ker_double.cpp). Add-only: callers elsewhere rely on every declaration.
#pragma once

struct CON;

// Builds the connection's temporary access table after a user exit admitted the login.
void gr_CreateTmpAccessTbl(CON* con);
