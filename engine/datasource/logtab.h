// logtab.h - the log tables: the drivers KPRLOG and KPRPROLOG.
// They let SQL read the server log (vuzedor.log, as the table kprlog, one row per entry) and the
// statement profiler log (orvexpro.log, as kprprolog, one row per profiled statement). Both are
// read-only and parse their file line by line on every scan; nothing is stored. They are
// registered at the fixed driver handles 6 and 10 and offer configure, create-dictionary,
// initialise, open, close, rewind and sequential read. The logs show every client's statements
// and the server's troubles, so only an administrator may open them (LOGTAB_IsAdministrator).
#pragma once
#include <cstdint>

struct CON;
struct TAB;
struct DSD;

const DSD* LOGTAB_LogDriver();       // KPRLOG
const DSD* LOGTAB_PrologDriver();    // KPRPROLOG

// "dba" under GRANT/REVOKE security, or a login the connect checked (a Security other than
// None, no UnauthorizedAccess) named in AdminUsers of the server INI (names separated by commas
// or blanks; no default, so nobody).
int LOGTAB_IsAdministrator(CON* con);
// 1 for a checked host login (security on, no unauthorised access) named in AdminUsers.
int LOGTAB_IsHostAdministrator(CON* con);

// The capability functions (also reachable through the descriptors).
int LogConfigure(CON* con, int32_t argument, void* record);
int LogCreateDictionary(CON* con, int32_t argument, void* record);
int LogInitialise(TAB* tab);
int LogOpen(TAB* tab);
int LogClose(TAB* tab);
int LogRewind(TAB* tab);
int LogSequential(TAB* tab);

int PrologConfigure(CON* con, int32_t argument, void* record);
int PrologCreateDictionary(CON* con, int32_t argument, void* record);
int PrologInitialise(TAB* tab);
int PrologOpen(TAB* tab);
int PrologClose(TAB* tab);
int PrologRewind(TAB* tab);
int PrologSequential(TAB* tab);
