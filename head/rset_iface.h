// rset_iface.h - the internal result sets through which engine code runs SQL of its own.
// The result-set module defines them; until it lands, tests link weak doubles
// (tests/doubles/con_rset_double.cpp).
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once

struct CON;
struct RSET;

RSET* RSET_Create(CON* con, const char* text);   // prepared on a statement of the connection; NULL on failure
int   RSET_Execute(RSET* set);                   // 0 on success
int   RSET_Destroy(RSET* set);                   // drops the set (or returns it to the cache)
void  RSET_ClearCache(CON* con);                 // takes every cached set out of the connection's statements
