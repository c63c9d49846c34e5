// sqlconnect.h - the engine side of logging in: SQLDriverConnect and SQLConnectParams.
// The server stores the GRANT/REVOKE user and the client's directive string on a new connection
// and calls SQLConnect (odbcapi.h), which hands the login fields to SQLConnectParams
// (head/ker_iface.h); SQLDriverConnect takes them from a connect string. Both store the
// identity, apply a special password's modes (engine/api/conlogin.h), register the built-in
// drivers and run the kernel connect; SQLDisconnect undoes it. Failures post on the connection
// and answer -1; the log names the data source and the users, never a password.
#pragma once
#include <cstdint>

#include "head/ker_iface.h"


// Completion options 0-3 are accepted alike; the window handle is not used. The completed
// connect string "DSN=..;UID=..;PWD=..;" is cut to out_size - 1 characters.
int16_t SQLDriverConnect(int32_t hdbc, void* window, const char* in, int16_t in_length, char* out,
                         int16_t out_size, int16_t* out_length, uint16_t completion);
