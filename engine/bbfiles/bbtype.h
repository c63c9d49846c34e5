// bbtype.h - packed text ("CRAM") and the big-endian numbers of business-language records.
// The runtime stores text three characters to two bytes (w = c1*1600 + c2*40 + c3, big-endian;
// codes 0-3 the file's four punctuation characters, 4-13 digits, 14-39 capital letters) and
// numbers as big-endian integers of any length or as 6-byte numbers (16-bit high part h, 32-bit
// low part l, value h*100000000 + l). Used by the BB driver's records and keys and by the
// keyed-file manager. The punctuation set in use is process-wide and set by BB_cram/BB_uncram.
#pragma once
#include <cstddef>
#include <cstdint>

// Punctuation sets of BB_getCRM.
constexpr int BB_CRM_DGBB = 0;   // " ,-."
constexpr int BB_CRM_SDOS = 1;   // " /,."

const char* BB_getCRM(int set);   // the four punctuation characters; unknown sets give DGBB

// Whole-field codecs: set the punctuation in use (four characters), then pack or unpack.
int BB_cram(uint8_t* out, const char* text, int text_len, int out_len, const char* punct);
int BB_uncram(char* out, const uint8_t* packed, int n, const char* punct);

// Packed length 2 bytes per full or partial group of 3 characters, at most out_len; the bytes.
int uDOcrm(uint8_t* out, int out_len, const char* text, int text_len);
// Characters 3 per 2 bytes plus 1 for an odd last byte, at most out_len; the characters.
int uDOucm(char* out, int out_len, const uint8_t* packed, int n);
// Word codec: `chars` characters of text (code 0 past them) into `bytes` bytes; an odd last
// byte holds the high byte of its word.
void uCRAM(const char* text, uint8_t* out, int chars, int bytes);
// `bytes` packed bytes into `chars` characters; a missing low byte is taken as 0xC0.
void uUNCRAM(const uint8_t* packed, char* out, int bytes, int chars);
int  uCRMch(char c);     // code of a character in the punctuation set in use (others: 0)
char uUCMch(int code);   // character of a code 0-39 (others: the first punctuation character)

// Big-endian integers of 1 to 8 bytes (n outside that range reads 0 and writes nothing).
int64_t  BB_ReadIntegerData(const uint8_t* p, int n);    // sign-extended from the first byte
uint64_t BB_ReadUIntegerData(const uint8_t* p, int n);
void     BB_WriteIntegerData(int64_t value, uint8_t* p, int n);   // the low n bytes

// 6-byte numbers with d decimals.
double BB_ReadTrippleData(const uint8_t* p, int d);
// 0, or -1 (nothing written) when the high part does not fit its 16 bits or the value is not a
// number. round moves the scaled value 0.5 away from zero before it is cut.
int    BB_WriteTrippleData(double value, uint8_t* p, int d, int round);
