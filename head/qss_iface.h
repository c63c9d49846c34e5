// qss_iface.h - services of the pass-through layer that the connection object calls: releasing
// the external sources of a connection and the driver-manager loader. The pass-through modules
// define them; until they land, tests link weak doubles (tests/doubles/con_ds_double.cpp,
// qss_prepare_double.cpp).
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once

struct CAT_EXTSRC;   // an external-source record of the pass-through driver
struct STMT;

void QSS_Release(CAT_EXTSRC* first);             // disconnects every external source of the chain
const char* XDLL_managername(const char* name);  // sets the driver manager's library name; the name in use
void XDLL_dlllib(const char* directory);         // puts the directory in front of LD_LIBRARY_PATH
void XDLL_seterrfunc(void (*callback)(const char* text));   // reporter of driver-manager errors

// Runs an SQL text on the external source of the record (connecting on first use); a failure
// fails the statement (messages 602 allocation, 603 connection, 604 execution). DDL on external
// tables sends its remote text here; the result is not used.
int QSS_ExecuteDirect(STMT* stmt, CAT_EXTSRC* source, const char* text);

// Used by the prepare pipeline when the connection's cross-source join mode is on.
struct Ptree;
int  reconstitute(STMT* stmt, Ptree* tree);   // the remote form of a generated statement; 0 or an error number
void QSS_Initialise(STMT* stmt);              // prepares the statement's remote parts
