// sqlconnect.cpp - SQLDriverConnect, SQLConnectParams and the connect they share.
#include "engine/api/sqlconnect.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/conlogin.h"
#include "engine/api/entry.h"
#include "engine/api/rset.h"
#include "engine/datasource/ds.h"
#include "engine/exec/num.h"
#include "engine/datasource/ker.h"
#include "head/codes.h"
#include "head/trap.h"

namespace {

constexpr char kUserExprQuery[] = "select * from kpruserexpr where user = ? and tabname = ?";
constexpr size_t kDriverListMax = 100;   // characters of the driver list the connect logs

std::string lower(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Stores the identity, applies the modes and runs the kernel connect. 0, or the trap goes on
// to the entry after the failure is logged.
int connect(CON* con, const ConnectParams& p) {
    try {
        // A connected handle keeps its session: connecting it again is the application's error.
        if (CON_IsConnected(con)) CON_ODBCError(__FILE__, __LINE__, con, SQLSTATE_ALREADY_CONNECTED);
        if (CON_Security(con) == 0) KER_Link(con);
        CON_SetDSN(con, p.DSN);
        CON_SetUID(con, *p.UID ? p.UID : "none");
        CON_SetPWD(con, p.PWD);
        CON_SetGR_UID(con, lower(p.GR_UID).c_str());
        CON_SetGR_PWD(con, p.GR_PWD);
        // The modes of a special password hold for this connect only.
        CON_SetKPRCreate(con, 0);
        CON_SetNoExternalDS(con, 0);
        if (CON_IsQuennelConnect(con)) CON_SetQuennelConnect(con);
        {
            ScopedSet<int32_t> internal(con->InternalMode, 1);
            KER_Connect(con);
        }
    } catch (const ErrorTrap&) {
        LOGMSG(con, LOG_ERR, "Connect failed: DSN=%s;UID=%s;GR_UID=%s", p.DSN, p.UID, p.GR_UID);
        throw;
    }
    char drivers[kDriverListMax + 1] = "";
    DS_EnumSourcesEx(con, 36, drivers, sizeof drivers);
    LOGMSG(con, LOG_CON, "[Engine;;%s]%s", engine_revision(), drivers);
    LOGMSG(con, LOG_CON, "Connect: DSN=%s;UID=%s;GR_UID=%s", p.DSN, p.UID, p.GR_UID);
    return 0;
}

// The steps both entries share, in the connection's frame.
int16_t connect_entry(int32_t hdbc, const ConnectParams& p, char* out, int16_t out_size, int16_t* out_length,
                      uint16_t completion, const char* text) {
    // NUMERIC texts use the decimal separator of the locale the connecting process runs in.
    NUM_SetDecSepChar(GetDecimalSeparator());
    return api_entry(hdbc, CON_OK, [&](CON& con) -> int16_t {
        if (CON_Storage(&con) == nullptr) CON_SetSecurity(&con, 0);   // its first connect, or after a disconnect
        if (text != nullptr) {
            if (CON_ConStr(&con) == nullptr || *CON_ConStr(&con) == '\0') CON_SetConStr(&con, text);
            if (std::strstr(text, "DSDrivers") || std::strstr(text, "DSDRIVERS")) CON_SetConStr(&con, text);
        }
        if (completion > 3) {
            char message[80];
            std::snprintf(message, sizeof message, "SQLDriverConnect Option '%d' is invalid ", completion);
            CON_ODBCErrorWithMsg(__FILE__, __LINE__, &con, 1110, SQLSTATE_COMPLETION_TYPE, message);
        }
        connect(&con, p);
        CON_SetUserExprRset(&con, RSET_Create(&con, kUserExprQuery));
        if (out != nullptr && out_size > 0) {
            const std::string done = std::string("DSN=") + p.DSN + ";UID=" + p.UID + ";PWD=" + p.PWD + ";";
            const size_t n = std::min(done.size(), static_cast<size_t>(out_size - 1));
            std::memcpy(out, done.data(), n);
            out[n] = '\0';
            if (out_length) *out_length = static_cast<int16_t>(n);
        }
        return 0;
    });
}

// Clears a copy of the login fields.
void wipe(ConnectParams& p) {
    volatile char* b = reinterpret_cast<volatile char*>(&p);
    for (size_t i = 0; i < sizeof p; ++i) b[i] = 0;
}

}  // namespace

int16_t SQLDriverConnect(int32_t hdbc, void*, const char* in, int16_t in_length, char* out,
                         int16_t out_size, int16_t* out_length, uint16_t completion) {
    // An explicit length takes that many characters of the string.
    std::string text;
    if (in != nullptr) text = in_length == -3 ? std::string(in) : std::string(in, in_length > 0 ? static_cast<size_t>(in_length) : 0);
    ConnectParams p{};
    ParseDataParams(text.c_str(), &p);
    const int16_t rc = connect_entry(hdbc, p, out, out_size, out_length, completion, in ? text.c_str() : nullptr);
    wipe(p);
    return rc;
}

int16_t SQLConnectParams(int32_t hdbc, const ConnectParams* params) {
    if (params == nullptr) return kInvalidHandle;
    return connect_entry(hdbc, *params, nullptr, 0, nullptr, 1, nullptr);
}
