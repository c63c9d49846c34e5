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
