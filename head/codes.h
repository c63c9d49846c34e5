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
constexpr int16_t SQL_WCHAR_CODE = -8;             // wide-character forms, kept as their narrow ones
constexpr int16_t SQL_WVARCHAR_CODE = -9;
constexpr int16_t SQL_WLONGVARCHAR_CODE = -10;
constexpr int16_t SQL_TYPE_DATE_CODE = 91;         // ODBC 3 date and time forms, kept as the ODBC 2 ones
constexpr int16_t SQL_TYPE_TIME_CODE = 92;
constexpr int16_t SQL_TYPE_TIMESTAMP_CODE = 93;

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
constexpr uint16_t OPT_GET_BOOKMARK = 13;
constexpr uint16_t OPT_ROW_NUMBER = 14;
constexpr uint16_t OPT_RECORD_NUMBER = 1100;       // the engine's own: record number of the row written last

// ---- free options of a statement ----
constexpr uint16_t SQL_FREE_CLOSE = 0;             // closes the cursor
constexpr uint16_t SQL_FREE_DROP = 1;              // closes and frees the statement
constexpr uint16_t SQL_FREE_UNBIND = 2;            // releases the bound columns
constexpr uint16_t SQL_FREE_RESET_PARAMS = 3;      // releases the bound parameters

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

// ---- option values ----
constexpr int32_t CURSOR_FORWARD_ONLY = 0;         // OPT_CURSOR_TYPE
constexpr int32_t CURSOR_KEYSET_DRIVEN = 1;
constexpr int32_t CURSOR_DYNAMIC = 2;
constexpr int32_t CURSOR_STATIC = 3;
constexpr int32_t CONCUR_READ_ONLY = 1;            // OPT_CONCURRENCY
constexpr int32_t CONCUR_LOCK = 2;
constexpr int32_t CONCUR_ROWVER = 3;
constexpr int32_t CONCUR_VALUES = 4;

// ---- capability codes of a data-source driver ----
enum DSD_CODE : int32_t {
    DSD_INITIALISE = 1,
    DSD_OPEN = 2,
    DSD_CLOSE = 3,
    DSD_REWIND = 4,
    DSD_SEQUENTIAL = 5,
    DSD_READ = 6,
    DSD_START = 7,
    DSD_NEXT = 8,
    DSD_INSERT = 9,
    DSD_UPDATE = 10,
    DSD_DELETE = 11,
    DSD_PREVIOUS = 13,
    DSD_FIRST = 14,
    DSD_LAST = 15,
    DSD_ROWID = 17,
    DSD_VIAROWID = 19,
    DSD_SORT = 20,
    DSD_INDEX = 21,
    DSD_ELIMDUPS = 22,
    DSD_PURGE = 23,
    DSD_TRANSACT = 25,
    DSD_TXNINFO = 26,
    DSD_GETTABINFO = 29,
    DSD_LOCKRECORD = 30,
    DSD_UNLOCKTABLE = 31,
    DSD_UNLOCKALL = 32,
    DSD_CONNECT = 50,
    DSD_CONFIGURE = 56,
    DSD_CREATEDICTIONARY = 57,
    DSD_UPDATEDICTIONARY = 58,
    DSD_DISCONNECT = 59,
    DSD_TABEXPR = 61,
    DSD_RDBMS = 100,
};

// ---- transaction actions of the drivers' DSD_TRANSACT ----
constexpr int DS_TXN_COMMIT = 2;
constexpr int DS_TXN_ROLLBACK = 3;
constexpr int DS_TXN_AUTOCOMMIT_OFF = 4;           // work from now on waits for a commit
constexpr int DS_TXN_AUTOCOMMIT_ON = 5;            // every statement commits its own work

// ---- SQLSTATEs the system posts ----
inline constexpr char SQLSTATE_SUCCESS[] = "00000";            // success (no diagnostic)
inline constexpr char SQLSTATE_WARNING[] = "01000";            // general warning
inline constexpr char SQLSTATE_TRUNCATED[] = "01004";          // data truncated
inline constexpr char SQLSTATE_ROW_ERROR[] = "01S01";          // error in a row
inline constexpr char SQLSTATE_OPTION_CHANGED[] = "01S02";     // option value changed
inline constexpr char SQLSTATE_RESTRICTED_TYPE[] = "07006";    // restricted data type attribute violation
inline constexpr char SQLSTATE_UNABLE_TO_CONNECT[] = "08001";  // the data source could not be reached
inline constexpr char SQLSTATE_ALREADY_CONNECTED[] = "08002";  // connection already in use
inline constexpr char SQLSTATE_NOT_CONNECTED[] = "08003";      // connection not open
inline constexpr char SQLSTATE_CONNECT_REJECTED[] = "08004";   // the server rejected the connection
inline constexpr char SQLSTATE_RIGHT_TRUNCATION[] = "22001";   // string data right truncation
inline constexpr char SQLSTATE_OUT_OF_RANGE[] = "22003";       // numeric value out of range
inline constexpr char SQLSTATE_ASSIGNMENT_ERROR[] = "22005";   // error in assignment
inline constexpr char SQLSTATE_DATETIME_OVERFLOW[] = "22008";  // datetime field overflow
inline constexpr char SQLSTATE_DIVISION_BY_ZERO[] = "22012";   // division by zero
inline constexpr char SQLSTATE_INTEGRITY[] = "23000";          // integrity constraint violation
inline constexpr char SQLSTATE_CURSOR_STATE[] = "24000";       // invalid cursor state
inline constexpr char SQLSTATE_AUTHORIZATION[] = "28000";      // the login is refused
inline constexpr char SQLSTATE_CURSOR_NAME[] = "34000";        // invalid cursor name
inline constexpr char SQLSTATE_SYNTAX[] = "37000";             // syntax error or access violation
inline constexpr char SQLSTATE_DUPLICATE_CURSOR[] = "3C000";   // duplicate cursor name
inline constexpr char SQLSTATE_CONNECTION_ERROR[] = "C1000";   // general error on a connection
inline constexpr char SQLSTATE_TEMP_FILE_ERROR[] = "S0000";    // failure of the temporary file system
inline constexpr char SQLSTATE_NOT_FOUND_TABLE[] = "S0002";     // base table not found
inline constexpr char SQLSTATE_GENERAL_ERROR[] = "S1000";      // general error
inline constexpr char SQLSTATE_MEMORY[] = "S1001";             // memory allocation failure
inline constexpr char SQLSTATE_COLUMN_NUMBER[] = "S1002";      // invalid column number
inline constexpr char SQLSTATE_INVALID_ARGUMENT[] = "S1009";   // invalid argument value
inline constexpr char SQLSTATE_SEQUENCE[] = "S1010";           // function sequence error
inline constexpr char SQLSTATE_INVALID_LENGTH[] = "S1090";     // invalid string or buffer length
inline constexpr char SQLSTATE_OPTION_RANGE[] = "S1092";       // option type out of range
inline constexpr char SQLSTATE_INFO_RANGE[] = "S1096";         // information type out of range
inline constexpr char SQLSTATE_COMPLETION_TYPE[] = "S1110";   // invalid driver completion
inline constexpr char SQLSTATE_NOT_CAPABLE[] = "S1C00";        // driver not capable
inline constexpr char SQLSTATE_INTERNAL_SQL[] = "S9999";       // an internal statement failed
inline constexpr char SQLSTATE_SYSTABLE_DEFINITION[] = "83000";  // a system table's definition is refused
inline constexpr char SQLSTATE_SYSTABLE_BUILD[] = "83001";     // a system table's entry could not be built
inline constexpr char SQLSTATE_STORE_IO[] = "99999";           // the dictionary store could not read or write
