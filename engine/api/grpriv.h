// grpriv.h - GRANT/REVOKE privileges and access checks: GRANT and REVOKE texts become rows of
// kprauth (access letters S, U, I, D, "A" all, "X" none; column 0 the whole table; PUBLIC the
// empty user) and kpruserexpr (row restrictions), kept minimal against what a user inherits:
// the user's column row, the user's table row, PUBLIC's column row, PUBLIC's table row.
#pragma once

struct CON;

// After UpdateDictionary: the table ids of kprauth and kpruserexpr follow the regenerated
// dictionary (an empty name: all tables). Only for "dba" under active security; 0 or -1.
int RefreshGrantRevokeTables(CON* con, const char* table);
