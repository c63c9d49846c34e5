// api_iface.h - call-interface functions of the prepare/execute/fetch module that the
// allocation and option functions call. That module defines them; until it lands, tests link
// weak doubles (tests/doubles/api_ker_double.cpp). Add-only.
#pragma once
#include <cstdint>

// Commits (type 0) or rolls back (type 1) the connection's work; the environment is not used.
int16_t SQLTransact(int32_t henv, int32_t hdbc, uint16_t type);
