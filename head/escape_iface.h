// escape_iface.h - the administrative escape commands as SQLGetInfo's information type 1001
// reaches them. The escape-command module defines SQLEscape and decides who may run which
// command; until it lands, tests link a weak double (tests/doubles/api_escape_double.cpp).
// Add-only.
#pragma once
#include <cstdint>

// Runs the command text in `in` (NUL-terminated) for the connection and writes its reply to
// `out` (size bytes; it may be the same buffer as `in`), the reply's length, at most size, to
// *length when given. Answers the command's result: 0, 1, -1 (diagnostics on the connection).
int16_t SQLEscape(int32_t hdbc, const char* in, char* out, int16_t size, int16_t* length);
