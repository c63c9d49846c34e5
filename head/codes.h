// codes.h - the codes shared by the wire, the engine and the client library: SQL type codes, C
// type codes of application buffers, connection and statement option numbers, the data-source
// drivers' capability codes and the SQLSTATEs the system posts. Each is defined here once and
// used by name everywhere.
#pragma once
#include <cstdint>

// ---- SQL type codes (ODBC 2) ----
constexpr int16_t SQL_CHAR_CODE = 1;
constexpr int16_t SQL_NUMERIC_CODE = 2;
constexpr int16_t SQL_DECIMAL_CODE = 3;
constexpr int16_t SQL_INTEGER_CODE = 4;
constexpr int16_t SQL_SMALLINT_CODE = 5;
constexpr int16_t SQL_FLOAT_CODE = 6;
constexpr int16_t SQL_REAL_CODE = 7;
constexpr int16_t SQL_DOUBLE_CODE = 8;
constexpr int16_t SQL_DATE_CODE = 9;
constexpr int16_t SQL_TIME_CODE = 10;
constexpr int16_t SQL_TIMESTAMP_CODE = 11;
constexpr int16_t SQL_VARCHAR_CODE = 12;
constexpr int16_t SQL_LONGVARCHAR_CODE = -1;
constexpr int16_t SQL_BINARY_CODE = -2;
constexpr int16_t SQL_VARBINARY_CODE = -3;
constexpr int16_t SQL_LONGVARBINARY_CODE = -4;
constexpr int16_t SQL_BIGINT_CODE = -5;
constexpr int16_t SQL_TINYINT_CODE = -6;
constexpr int16_t SQL_BIT_CODE = -7;
constexpr int16_t SQL_GUID_CODE = -11;

// ---- C type codes of application buffers ----
constexpr int16_t SQL_C_CHAR_CODE = 1;             // text, NUL-terminated in application buffers
constexpr int16_t SQL_C_LONG_CODE = 4;             // 32-bit signed
constexpr int16_t SQL_C_SHORT_CODE = 5;            // 16-bit signed
constexpr int16_t SQL_C_FLOAT_CODE = 7;            // 4-byte float (a double on the wire)
constexpr int16_t SQL_C_DOUBLE_CODE = 8;           // 8-byte IEEE double
constexpr int16_t SQL_C_DATE_CODE = 9;             // year, month, day (3 shorts)
constexpr int16_t SQL_C_TIME_CODE = 10;            // hour, minute, second (3 shorts)
constexpr int16_t SQL_C_TIMESTAMP_CODE = 11;       // 6 shorts and a 32-bit fraction
constexpr int16_t SQL_C_LONGVARCHAR_CODE = -1;     // long text, NUL-terminated (the SQL code taken as a C type)
constexpr int16_t SQL_C_BINARY_CODE = -2;          // bytes
constexpr int16_t SQL_C_LONGVARBINARY_CODE = -4;   // 7 decimal length digits, then the bytes
constexpr int16_t SQL_C_TINYINT_CODE = -6;         // one signed byte
constexpr int16_t SQL_C_BIT_CODE = -7;             // one byte, 0 or 1
constexpr int16_t SQL_C_GUID_CODE = -11;           // the 36-character text form
constexpr int16_t SQL_C_SSHORT_CODE = -15;         // signed 16-bit
constexpr int16_t SQL_C_SLONG_CODE = -16;          // signed 32-bit
constexpr int16_t SQL_C_USHORT_CODE = -17;         // unsigned 16-bit
constexpr int16_t SQL_C_ULONG_CODE = -18;          // unsigned 32-bit
constexpr int16_t SQL_C_STINYINT_CODE = -26;       // one signed byte
constexpr int16_t SQL_C_UTINYINT_CODE = -28;       // one unsigned byte
constexpr int16_t SQL_C_DEFAULT_CODE = 99;         // the C type the SQL type defaults to

// ---- statement options ----
constexpr uint16_t OPT_QUERY_TIMEOUT = 0;
constexpr uint16_t OPT_MAX_ROWS = 1;
constexpr uint16_t OPT_NOSCAN = 2;
constexpr uint16_t OPT_MAX_LENGTH = 3;
constexpr uint16_t OPT_ASYNC_ENABLE = 4;
constexpr uint16_t OPT_BIND_TYPE = 5;
constexpr uint16_t OPT_CURSOR_TYPE = 6;
constexpr uint16_t OPT_CONCURRENCY = 7;
constexpr uint16_t OPT_KEYSET_SIZE = 8;
constexpr uint16_t OPT_ROWSET_SIZE = 9;
constexpr uint16_t OPT_SIMULATE_CURSOR = 10;
constexpr uint16_t OPT_RETRIEVE_DATA = 11;
constexpr uint16_t OPT_USE_BOOKMARKS = 12;

// ---- connection options ----
constexpr uint16_t OPT_ACCESS_MODE = 101;
constexpr uint16_t OPT_AUTOCOMMIT = 102;
constexpr uint16_t OPT_LOGIN_TIMEOUT = 103;
constexpr uint16_t OPT_TRACE = 104;
constexpr uint16_t OPT_TRACEFILE = 105;
constexpr uint16_t OPT_TRANSLATE_DLL = 106;
constexpr uint16_t OPT_TRANSLATE_OPTION = 107;
constexpr uint16_t OPT_TXN_ISOLATION = 108;
constexpr uint16_t OPT_CURRENT_QUALIFIER = 109;
constexpr uint16_t OPT_ODBC_CURSORS = 110;
constexpr uint16_t OPT_QUIET_MODE = 111;
constexpr uint16_t OPT_PACKET_SIZE = 112;
