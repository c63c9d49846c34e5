// ker_iface.h - the kernel connect and disconnect that the call interface hands over to.
// The connect module defines them; until it lands, tests link weak doubles
// (tests/doubles/api_ker_double.cpp). Add-only: callers elsewhere rely on every declaration.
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

// Kernel disconnect: catalog, GRANT/REVOKE state, user exits, dictionary store, temporary
// files and every driver's disconnect. Traps on the connection when a step fails.
void KER_Disconnect(CON* con);

// Kernel connect: settings, login check, temporary files, dictionary, catalog, drivers, user
// exits, GRANT/REVOKE security, the look-up tables, every driver's configure; the configure's
// result. A failure traps on the connection after what was already made has been taken down
// again (the diagnostic stays).
int KER_Connect(CON* con);
// The connection's look-up tables TMP_TAB_TYPE, TMP_ACCESS_TYPE, TMP_ODBCS and TMP_PID.
void KER_TempTables(CON* con);
// The kernel disconnect before a login refusal: every step runs and failures are only logged,
// so the refusal is the diagnostic the client reads.
void KER_DisconnectForRefusal(CON* con);
