// valcodec.h - typed values on the wire: CVar, CVarInfo and Variant.
// Column, parameter and option values cross the wire in these forms, built on the primitives of
// msg.h. The server writes CVars for the rows it pushes and for information values and reads them
// for parameters, data-at-execution chunks and positioned updates; the client library does the
// reverse. Failures leave through the Msg's recovery point with code -1 and keep the connection.
//
// CVar: a Len, then (Len >= 0) the value in its type's wire form, or (Len -2) a 4-byte token.
// CVarInfo: a short type code and a Len, in front of a CVar. Variant: a type byte, then the value.
// Values in application memory (the source of a put, the destination of a get) are in the
// machine's own layout: integers, floats and the date/time records below.
#pragma once
#include <cstdint>

#include "common/msg.h"
#include "head/codes.h"

// Data-at-execution lengths: -2, and -100 - n for a value of n bytes.
constexpr int32_t VC_LEN_DATA_AT_EXEC_OFFSET = -100;
// Long binary values carry a capacity that must fit the 7-digit prefix.
constexpr int32_t VC_LONGBINARY_MAX = 9999999;
constexpr int32_t VC_LONGBINARY_PREFIX = 7;

// Application records of the date and time types (16-bit fields, then the 32-bit fraction).
struct VC_Date {
    int16_t year;
    uint16_t month;
    uint16_t day;
};
struct VC_Time {
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
};
struct VC_Timestamp {
    int16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction;
};

// Bytes of a fixed-size type's value in application memory; 0 for CHAR, BINARY and unknown types.
int32_t VC_FixedSize(int16_t type);
// True for -2 and the -100-and-below markers.
bool VC_IsDataAtExec(int32_t len);

// CVar. The length: data-at-execution markers from *len go out as they are (-2 with the data
// argument's value as the token); otherwise NULL data is -1, no len pointer is -3, and -3 is the
// strlen of the text at data (the type's size for the fixed-size types).
void MsgPutCVar(Msg* msg, int16_t type, const void* data, const int32_t* len);
// Reads a CVar into dst (capacity bytes; NULL skips the value). Fixed-size values and the token
// need capacity >= their size; CHAR and BINARY are cut to the capacity like MsgGetStr/MsgGetBuf;
// long binary needs capacity + 7 bytes and capacity 0 .. 9,999,999. Reports the length: the
// type's size, the text or byte count, -2 for a token, or the negative Len.
void MsgGetCVar(Msg* msg, int16_t type, void* dst, int32_t capacity, int32_t* len);
// CVarInfo and CVar. Fixed-size types have their non-negative length and -3 replaced by their
// size; -1 and the data-at-execution markers go out unchanged (NULL data makes the CVar -1).
void MsgPutCVarUnknown(Msg* msg, int16_t type, const void* data, const int32_t* len);
void MsgGetCVarInfo(Msg* msg, int16_t* type, int32_t* len);

// Variant: type 1 byte, 2 short, 3 long, 4 Buf of n bytes, 5 Str.
void MsgPutVariant(Msg* msg, int type, const void* data, int32_t n);
// Reads into dst of capacity bytes (the fixed types need room for their size).
void MsgGetVariant(Msg* msg, int16_t* type, void* dst, int32_t capacity);
