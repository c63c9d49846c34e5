// conv.h - the field-format conversion library of the business-language file access.
// Fixed-layout record files keep each field in one of many physical forms (blank-padded text,
// binary integers of 1-8 bytes in three byte orders, floats, digit strings with all kinds of
// sign conventions, packed decimal). Each form is a named conversion that turns the field's
// bytes into an SQL value and back; the bytes written are the files' format, so what is written
// here reads back the same in the programs that own the files. A connection keeps a registry of
// the conversions (five built-in groups, 43 names) and addresses them by index; the GENERIC
// driver and the column layer (COL_FromDS, COL_ToDS) call them. Date, time and timestamp fields
// are described by a format text (CCYYMMDD, MM/DD/YY, J19000101 ...) parsed once per field.
//
// The engine does not link upward: the column layer reaches this library through the
// operations table that CONV_InstallColumnOps installs once when the program starts.
//
// Results: SQLType -1 for a length or number of decimals the conversion cannot hold; ToSQL 0,
// -3 (the field stands for NULL) or -1 (the field cannot be read); FromSQL 0 or -1 (the value
// does not fit the field, which is left unchanged). An index outside the connection's registry
// answers -1.
#pragma once
#include <cstdint>

struct CON;
struct STMT;
struct COL;

// SQL types that SQLType announces and the form of the SQL value for each.
constexpr int32_t CONV_SQL_CHAR = 1;        // NUL-terminated text
constexpr int32_t CONV_SQL_NUMERIC = 2;     // NUL-terminated decimal text ("-", digits, separator)
constexpr int32_t CONV_SQL_INTEGER = 4;     // 32-bit integer, machine order
constexpr int32_t CONV_SQL_SMALLINT = 5;    // 32-bit integer, machine order
constexpr int32_t CONV_SQL_DOUBLE = 8;      // 8-byte IEEE double, machine order
constexpr int32_t CONV_SQL_VARCHAR = 12;    // a text too (only as a format's field kind)
constexpr int32_t CONV_SQL_DATE = 9;        // date number yyyymmdd
constexpr int32_t CONV_SQL_TIME = 10;       // time number hhmmss
constexpr int32_t CONV_SQL_TIMESTAMP = 11;  // two 32-bit integers: yyyymmdd, hhmmssff

constexpr int CONV_MAX_GROUPS = 64;         // groups a registry holds
constexpr int CONV_WORK = 32;               // work buffer of digit-string fields (31 characters)
constexpr int CONV_MAX_DIGITS = 31;         // digits a digit-string or packed field may hold
constexpr int CONV_FORMAT_MAX = 128;        // longest date field and date picture

// One conversion. The routines follow the conventions above; init may be absent (zero bytes).
struct CONV_INST {
    const char* name;                       // matched case-blind, trailing blanks ignored
    int32_t (*sql_type)(int32_t length, int32_t decimals, int32_t* precision);
    int (*to_sql)(const void* field, int32_t length, int32_t decimals, void* value);
    int (*from_sql)(const void* value, int32_t length, int32_t decimals, void* field);
    int (*init)(void* field, int32_t length, int32_t decimals);
    uint32_t flags;                         // what the caller hands as the field; 0: its bytes
};

// A group of conversions as one source module provides it.
struct CONV_GROUP {
    int32_t count;
    const CONV_INST* entries;
};

// A connection's registry (connection memory, in connection storage under the built-in table).
struct CONV_REGISTRY {
    int32_t ngroups;
    const CONV_GROUP* groups[CONV_MAX_GROUPS];
    int32_t total;                          // conversions indexed; 0 until the first look-up
    const CONV_INST** index;                // groups from last to first, entries in order
};

// A parsed date format: slot 0 day count (J, jh, jm, js), 1 CC, 2 YY, 3 MM or MON, 4 DDD or DD,
// 5 hh, 6 mmmm or mm, 7 sssss or ss, 8 ff.
struct CONV_SLOT {
    int16_t code;                           // component code of the token; 0: slot unused
    int16_t position;                       // offset in the field
    int16_t width;                          // characters (4 bytes for a day count)
    int32_t base;                           // day number of the base date (slot 0 only)
    int32_t value;                          // filled while converting
};
struct CONV_FORMAT {
    CONV_SLOT slot[9];
};

// ---- registry (connection first; indexes are valid within that connection only) ----
int32_t  CONV_Type(CON* con, const char* name);   // index of the name, -1 unknown
int32_t  CONV_SQLType(CON* con, int32_t index, int32_t length, int32_t decimals, int32_t* precision);
int      CONV_ToSQL(CON* con, int32_t index, const void* field, int32_t length, int32_t decimals, void* value);
int      CONV_FromSQL(CON* con, int32_t index, const void* value, int32_t length, int32_t decimals, void* field);
int      CONV_Init(CON* con, int32_t index, void* field, int32_t length, int32_t decimals);
int32_t  CONV_Flags(CON* con, int32_t index);     // the conversion's flags word, -1 bad index
// Appends a group (before the first look-up it shadows built-in names; after it, it is never
// indexed). -1 when the registry already holds 64 groups.
int      CONV_Add(CON* con, const CONV_GROUP* group);

// ---- date and time fields by format text ----
// Parses a format into a layout from the statement's memory: the SQL type (9, 10 or 11; 0 no
// token). An invalid base date after a day count, or components beyond 128 characters, post
// message 331 with the field name and end the statement's call.
int32_t CONV_ParseFormat(STMT* stmt, const char* field, const char* format, CONV_FORMAT** layout);
// The type of a format, checked as by CONV_ParseFormat (331 on the connection) without a layout.
int32_t CONV_FormatSQLType(CON* con, const char* field, const char* format);
// Field value (kind: the SQL type the field's conversion announced) <-> the column's date, time
// or timestamp in integer form, in place. FmtToSQL makes the column NULL for an empty value and
// answers -3; -1 when the value cannot be converted; 0 otherwise. The Format* forms take the
// format and layout of the column's GENERIC field record.
int CONV_FmtToSQL(COL* col, int32_t kind, int32_t length, void* value, const char* format, const CONV_FORMAT* layout);
int CONV_FmtFromSQL(COL* col, int32_t kind, int32_t length, void* value, const char* format, const CONV_FORMAT* layout);
int CONV_FormatToSQL(COL* col, int32_t kind, int32_t length, void* value);
int CONV_FormatFromSQL(COL* col, int32_t kind, int32_t length, void* value);

// Installs this library as the column layer's field conversions; the program calls it once at
// start, before its first connection.
void CONV_InstallColumnOps();
