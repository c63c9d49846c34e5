// rset_iface.h - the internal result sets through which engine code runs SQL of its own.
// The result-set module (engine/api/rset.h) holds the whole interface; this header stays for the
// callers that include it. Add-only: callers elsewhere rely on every declaration there as it
// stands (create, execute, destroy, the cache, open/next/close, parameters, values).
#pragma once
#include "engine/api/rset.h"
