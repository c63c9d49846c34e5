// bbrec.h - business-language records, keys and field conversion for the BB driver.
// A record is a fixed-length byte string laid out by the table's BBF_FIELD descriptors (bb.h);
// the row buffer holds each column in its SQL type's form (text, NUM, 32-bit integer, double,
// or a DATE of three 16-bit integers year, month, day). BB_to_SQL reads one field into one
// column, SQL_to_BB writes one; the unpack, pack and key routines run them over a table.
// A value is written only when the field reads it back unchanged into the same column type
// (decimals beyond the field's scale are cut): a value the field cannot hold is refused, never
// cut to its low-order bytes or moved to another century.
#pragma once
#include <cstdint>
#include <string>

#include "engine/bbfiles/bb.h"

// Field kinds (the letter of bb_field's type).
enum BBKind : int {
    BBK_A = 1, BBK_S = 2, BBK_C = 3, BBK_I = 4, BBK_U = 5, BBK_L = 6, BBK_R = 7, BBK_J = 8,
    BBK_G = 9, BBK_K = 10, BBK_E = 11, BBK_D = 12, BBK_T = 13, BBK_B = 14, BBK_3 = 15,
    BBK_F = 16, BBK_H = 17, BBK_M = 18, BBK_N = 19,
};
int BB_KindOfLetter(char letter);   // 0 for a letter that names no kind

// SQL_to_BB modes.
constexpr int BB_MODE_KEY = 0;      // a key for a start
constexpr int BB_MODE_INSERT = 1;
constexpr int BB_MODE_UPDATE = 2;

// Day numbers of the runtime: base year 1900, day offset 718431, window 68.
constexpr int BB_JULIAN_BASE = 1900;
constexpr long BB_JULIAN_OFFSET = 718431;
constexpr int BB_JULIAN_WINDOW = 68;

// Reads a field: 0 converted, 1 a zero date (DATE column), -1 the kind cannot be read as type.
int BB_to_SQL(const uint8_t* field, int kind, int length, int decimals, void* out, int sql_type, long recno,
              long julian_flags, const char* punct);
// Writes a field (cleared by the caller): 0, or -1 with the field untouched when the type cannot
// go into the kind or the field cannot hold the value. recno is set from an R field's value.
int SQL_to_BB(const void* value, int sql_type, long* recno, uint8_t* field, int kind, int length, int decimals,
              long julian_flags, const char* punct, int table_kind, int mode);

// Unpack modes: 0 active columns the record-type expression does not use, 1 its (condition)
// columns, 2 all active and condition columns; 1 and 2 clear the row buffer first.
int BB_Unpack(BBF* bbf, int mode);
// Changed columns (all for kind I, always the R field) into the record buffer: 0, or the failure.
// Mode 1 insert, 2 update.
int BB_Pack(BBF* bbf, int mode);
// The same for the key parts of index ix only (mode 0 start, 1 insert, 2 update). A start
// value below an unsigned field's range becomes the field's lowest value (start_below set).
int BB_PackKey(BBF* bbf, int ix, int mode);
// The SQL state of the last pack's refusal: "22008" for a date (a date kind or a DATE column),
// "22003" for a number, null when nothing was refused; text gets the message naming the column.
const char* BB_PackFailure(BBF* bbf, std::string* text);
// The key of index ix from the record buffer into key; the number of key parts.
int BB_GetKey(BBF* bbf, int ix, uint8_t* key);
// 0 when the key buffer of index ix agrees with the record in every condition column; else the
// first difference (the key's bytes are then copied into the record field).
int BB_CheckKey(BBF* bbf, int ix);

void TrimTrailingSpace(char* text);
