// ds_iface.h - services of the data-source layer that the connection object calls.
// The driver registry, the dictionary store and the pass-through layer define them; until those
// modules land, tests link weak doubles (tests/doubles/con_ds_double.cpp).
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once
#include <cstdint>

struct CON;
struct CAT_EXTSRC;   // an external-source record of the pass-through driver

// Driver registry.
int32_t DS_Lookup(CON* con, const char* name);   // the driver's registration handle, -1 when none
// Runs every driver's transaction operation: 2 commit, 3 rollback, 4 autocommit off, 5 on.
// 0, or -1 as soon as one driver's operation fails.
int DS_Transact(CON* con, int action);

// Dictionary store transactions.
void KPR_BeginReadTrans(CON* con);
void KPR_EndReadTrans(CON* con);
void KPR_BeginWriteTrans(CON* con);
void KPR_EndWriteTrans(CON* con);

// Pass-through layer.
void QSS_Release(CAT_EXTSRC* first);             // disconnects every external source of the chain
const char* XDLL_managername(const char* name);  // sets the driver manager's library name; the name in use
void XDLL_dlllib(const char* directory);         // puts the directory in front of LD_LIBRARY_PATH
void XDLL_seterrfunc(void (*callback)(const char* text));   // reporter of driver-manager errors

// Services of the data-source layer that the statement, query and table objects call (tests
// link the weak doubles of tests/doubles/stmt_ds_double.cpp).
struct TAB;
const char* DS_Name(CON* con, int32_t driver);   // the registered driver's name, or NULL
int TIO_GenPos(TAB* tab, int32_t code, void* out);   // the driver's answer; 0 without the capability
int TIO_UnlockTable(TAB* tab);                   // releases the table's row locks; the driver's answer
void HT_Purge(TAB* hash);                        // empties a hash work table
int  HT_Insert(TAB* hash);                       // 1 when an equal row is there already, else inserts, 0
