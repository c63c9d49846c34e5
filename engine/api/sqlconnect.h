// sqlconnect.h - the engine side of logging in: SQLDriverConnect and SQLConnectParams.
// The server stores the GRANT/REVOKE user and the client's directive string on a new connection
// and calls SQLConnect (odbcapi.h), which hands the login fields to SQLConnectParams;
// SQLDriverConnect takes them from a connect string. Both store the
// identity, apply a special password's modes (engine/api/conlogin.h), register the built-in
// drivers and run the kernel connect; SQLDisconnect undoes it. Failures post on the connection
// and answer -1; the log names the data source and the users, never a password.
#pragma once
#include <cstdint>

struct CON;

// The login fields of a connect, each at most kConnectFieldSize - 1 characters.
constexpr int kConnectFieldSize = 300;
struct ConnectParams {
    char DSN[kConnectFieldSize];
    char UID[kConnectFieldSize];
    char PWD[kConnectFieldSize];
    char GR_UID[kConnectFieldSize];
    char GR_PWD[kConnectFieldSize];
};

// SQLDriverConnect's steps with the login fields already separated (SQLConnect never joins
// them into a connect string that a ";" in a user name or password could extend):
// 0, -1 (the connection holds the diagnostic) or -2 for an invalid handle.
int16_t SQLConnectParams(int32_t hdbc, const ConnectParams* params);

// Completion options 0-3 are accepted alike; the window handle is not used. The completed
// connect string "DSN=..;UID=..;PWD=..;" is cut to out_size - 1 characters.
int16_t SQLDriverConnect(int32_t hdbc, void* window, const char* in, int16_t in_length, char* out,
                         int16_t out_size, int16_t* out_length, uint16_t completion);
