// getinfo.cpp - SQLGetInfo and the private information types.
#include "engine/api/getinfo.h"

#include <algorithm>
#include <cstring>

#include "common/ini.h"
#include "common/log.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/entry.h"
#include "engine/api/odbcapi.h"
#include "engine/datasource/ds.h"
#include "engine/exec/sfn.h"
#include "head/codes.h"
#include "head/escape_iface.h"

namespace {

// Answers information requests on a connection by writing the value into the caller's buffer and
// its length through an optional pointer. The entry checks the handle, then one switch on the type
// picks a constant, a connection setting, a table lookup or an answer from the drivers. An Answer
// carries buffer, size and resulting length through the helpers, and the length is stored once
// after the switch. The escape request and unsupported types leave that path early and deal with
// the length themselves.
constexpr uint16_t kLastOdbcType = 114;

// Wraps the caller's buffer for one request. The fixed-width writers and letter do not consult
// size; text does. Each writer sets length to the bytes stored, not counting a terminating NUL.
struct Answer {
    void* buffer;
    int16_t size;
    int16_t length = 0;

    // Copying bytes with memcpy puts no alignment demand on the caller's buffer.
    void num16(int16_t v) { std::memcpy(buffer, &v, sizeof v); length = 2; }
    void num32(uint32_t v) { std::memcpy(buffer, &v, sizeof v); length = 4; }
    // One character and its NUL.
    void letter(char c) {
        char* b = static_cast<char*>(buffer);
        b[0] = c;
        b[1] = '\0';
        length = 1;
    }
    // The whole buffer zero-filled, then the text cut to size - 1 characters; a size of 0 (or
    // below, which no caller means as room) stores nothing.
    void text(const char* s) {
        length = 0;
        if (size <= 0) return;
        // A setting that is absent therefore reads as an empty string with length 0.
        if (s == nullptr) s = "";
        std::memset(buffer, 0, static_cast<size_t>(size));
        // The length reported is that of the cut text: "qualifier" with size 5 stores "qual" and
        // reports 4.
        const size_t n = std::min(std::strlen(s), static_cast<size_t>(size - 1));
        std::memcpy(buffer, s, n);
        length = static_cast<int16_t>(n);
    }
};

// Whether some driver of the connection has the transaction-information operation; without
// one the broadcast answers 0 and leaves the buffer as it was.
bool any_txninfo(CON* con) {
    MAP* drivers = DS_GetConnectionMap(con);
    if (drivers == nullptr) return false;
    for (MAP_NODE* n = MAP_First(drivers); n != nullptr; n = MAP_NextFrom(drivers, n))
        if (DS_Function(con, n->handle, DSD_TXNINFO) != nullptr) return true;
    return false;
}

// Isolation (26, 72), multiple active transactions (37), transaction capable (46): the drivers'
// answer under AutoTransProc, else the fixed one.
void transaction_answer(CON* con, uint16_t type, Answer& a) {
    // The order of the tests matters: the drivers are asked only when one of them has the
    // operation, since a broadcast nobody answers also returns 0 and would pass for a real answer
    // in an untouched buffer.
    const bool asked = CON_AutoTransProc(con) && any_txninfo(con) && DS_TxnInfo(con, type, a.buffer) == 0;
    if (!asked) {
        if (type == 37) a.letter('N');
        else if (type == 46) a.num16(0);
        else a.num32(1);
    }
    // DS_TxnInfo writes straight into the buffer without touching length, so the length is derived
    // from the type here for both paths: one character for 37, two bytes for 46, four for 26 and
    // 72.
    a.length = type == 37 ? 1 : type == 46 ? 2 : 4;
}

// 16 (database name).
const char* database_name(CON* con) {
    // Without the join engine the data source name stands in for the database; with it, the
    // current qualifier wins and the local one is the fallback.
    if (!CON_JoinEngine(con)) return CON_DSN(con);
    if (const char* q = CON_CurrentQualifier(con)) return q;
    return CON_LocalQualifier(con);
}

// 38 (outer joins): the setting copied within the buffer, length 1 as clients expect.
void outer_joins(CON* con, Answer& a) {
    const char* s = CON_SqlOuterJoin(con);
    if (s == nullptr || *s == '\0') s = "F";
    if (a.size > 0) {
        const size_t n = std::min(std::strlen(s), static_cast<size_t>(a.size - 1));
        std::memcpy(a.buffer, s, n);
        static_cast<char*>(a.buffer)[n] = '\0';
    }
    a.length = 1;
}

// 41 (qualifier name separator).
void qualifier_separator(CON* con, Answer& a) {
    if (const char* q = CON_Qualifier(con)) {
        const size_t full = std::strlen(q);
        const size_t room = a.size > 0 ? static_cast<size_t>(a.size) : 0;
        // Unlike text, this may fill the buffer completely: the NUL is added only if a byte is
        // left, and the length is that of the whole qualifier. With a five-character qualifier and
        // size 3, three characters are stored, unterminated, and 5 is reported.
        const size_t n = std::min(full, room);
        std::memcpy(a.buffer, q, n);
        if (n < room) static_cast<char*>(a.buffer)[n] = '\0';
        a.length = static_cast<int16_t>(full);
        return;
    }
    // With no qualifier configured, a dot is still reported when the join engine or the dummy
    // qualifier setting makes qualified names possible.
    a.text(CON_JoinEngine(con) || CON_DummyQualifier(con) ? "." : "");
}

// Unsupported types: logged under SetOptionWarn (0 returned), else posted and trapped.
int16_t unsupported(CON* con, uint16_t type, int16_t* length) {
    // Stored before anything can throw, because a trap skips the length store at the end of
    // get_info.
    if (length != nullptr) *length = 0;
    char text[120];
    // Splits the unlisted types into two messages and two SQLSTATEs: 5 is below 114 and counts as
    // not capable, while those from 114 up are out of range.
    const bool odbc = type < kLastOdbcType;
    qn_snprintf(text, sizeof text, odbc ? "Driver not capable for SQLGetInfo Option '%d' "
                                        : "SQLGetInfo Option '%d' is out of range ", type);
    if (CON_SetOptionWarn(con)) {
        LOGMSG(con, LOG_WRN, "%s", text);
        return SQL_OK;
    }
    // Both posting calls end in the trap, so the second is reached only for an out-of-range type
    // and no return value is needed after it.
    if (odbc) CON_ODBCErrorWithMsg(__FILE__, __LINE__, con, 0, SQLSTATE_NOT_CAPABLE, text);
    CON_ODBCErrorWithMsg(__FILE__, __LINE__, con, 1096, SQLSTATE_INFO_RANGE, text);
}

int16_t get_info(CON* con, int32_t hdbc, uint16_t type, void* buffer, int16_t size, int16_t* length) {
    // This precedes any look at the type, so a null buffer gives success and length 0 even for a
    // type that is not supported.
    if (buffer == nullptr) {
        if (length != nullptr) *length = 0;
        return SQL_OK;
    }
    // The buffer is both input and output here, and SQLEscape takes the handle rather than the
    // object, which is why hdbc is passed down beside con.
    if (type == INFO_ESCAPE) {
        char* b = static_cast<char*>(buffer);
        return SQLEscape(hdbc, b, b, size, length);
    }
    Answer a{buffer, size};
    switch (type) {
    case 0: case 1: a.num16(0); break;
    case 2: a.text(CON_DSN(con)); break;
    case 6: a.text("VIZIREV.DLL"); break;
    case 7: case 18: a.text("01.00.0000"); break;
    case 8: a.num32(1); break;
    case 9: case 12: case 15: case 22: case 75: case 85: case 88: case 93: a.num16(1); break;
    case 10: a.length = 0; break;
    case 11: case 21: case 36: case 73: case 90: case 111: a.letter('N'); break;
    case 13: a.text("SQL"); break;
    case 14: a.letter('\\'); break;
    case 16: a.text(database_name(con)); break;
    case 17: std::memcpy(buffer, "QNODBC", 7); a.length = 6; break;
    case 19: case 20: case 27: case 87: case 103: case 113: a.letter('Y'); break;
    case 23: case 24: case 74: a.num16(2); break;
    case 25: a.letter(CON_ReadOnly(con) ? 'Y' : 'N'); break;
    case 26: case 72: case 37: case 46: transaction_answer(con, type, a); break;
    case 28: a.num16(3); break;
    case 29: a.letter(' '); break;
    case 30: case 31: case 32: case 35: a.num16(32); break;
    case 33: case 34: case 84: case 97: case 99: case 100: case 101: case 102: a.num16(0); break;
    case 38: outer_joins(con, a); break;
    case 39: a.text("owner"); break;
    case 40: case 89: case 94: a.text(""); break;
    case 41: qualifier_separator(con, a); break;
    case 42: a.text("qualifier"); break;
    case 43: case 96: a.num32(3); break;
    case 44: a.num32(1); break;
    case 45: a.text("table"); break;
    case 47: a.text(CON_UID(con)); break;
    case 48: case 49: case 50: case 51: case 52: case 109: case 110:
        a.num32(SFN_SupportedFunctions(type));
        break;
    case 77: {
        // Read into a local array first, so that text can fit the value to the caller's size.
        char version[10];
        GetIniString("Configuration Settings", "ODBCVer", "01.00", version, sizeof version, "orvexsd.ini");
        a.text(version);
        break;
    }
    case 78: case 79: case 82: case 83: case 86: case 104: case 112: a.num32(0); break;
    case 80: a.num32(7); break;
    case 81: a.num32(2); break;
    case 91: case 95: a.num32(31); break;
    case 92: a.num32(CON_JoinEngine(con) ? 31 : 0); break;
    case 98: a.num16(60); break;
    case 105: a.num32(65000); break;
    case 106: a.num16(16); break;
    case 107: a.num16(15); break;
    case 108: a.num32(255); break;
    case 114: a.num16(CON_Qualifier(con) != nullptr ? 1 : 0); break;
    case INFO_ONE: static_cast<char*>(buffer)[0] = '1'; a.length = 1; break;
    case INFO_ENGINE_REVISION: a.text(engine_revno()); break;
    case INFO_DISABLED_API: a.text(CON_DisabledFuncs(con)); break;
    case INFO_ENABLED_API: a.text(CON_EnabledFuncs(con)); break;
    case INFO_65000: a.num16(2); break;
    case INFO_65002: case INFO_65003: a.num32(9); break;
    default:
        // The conversion types form one contiguous range, 53 to 71, tested here instead of being
        // listed as cases.
        if (type >= 53 && type <= 71) {
            a.num32(SFN_SupportedConversions(type));
            break;
        }
        return unsupported(con, type, length);
    }
    if (length != nullptr) *length = a.length;
    return SQL_OK;
}

}  // namespace

int16_t SQLGetInfo(int32_t hdbc, uint16_t type, void* buffer, int16_t size, int16_t* length) {
    return api_entry(hdbc, CON_OK, [&](CON& con) { return get_info(&con, hdbc, type, buffer, size, length); });
}
