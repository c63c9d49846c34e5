// rset_iface.h - the internal result sets through which engine code runs SQL of its own.
// The result-set module (engine/api/rset.h) holds the whole interface; this header stays for the
// callers that include it.
// Add-only: callers elsewhere rely on every declaration as it stands:
//   RSET* RSET_Create(CON* con, const char* text);   // NULL on failure
//   int   RSET_Execute(RSET* set);                   // 0 on success
//   int   RSET_Destroy(RSET* set);                   // drops the set (or returns it to the cache)
//   void  RSET_ClearCache(CON* con);                 // takes every cached set out of the connection's statements
#pragma once
#include "engine/api/rset.h"
