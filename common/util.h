// util.h - string helpers and the engine revision.
// Small routines shared by the engine, the server and the tools. Most follow two conventions of
// the system's data: names compare without regard to case, and fixed-width text fields carry
// trailing blanks (0x20 only; a tab is an ordinary character) that do not count. Also the ODBC
// output-string rule (CopyString, AppendString) and the decimal-text helpers used when numeric
// values are returned as text. No state.
#pragma once
#include <cstddef>
#include <cstdint>

// Length argument meaning "NUL-terminated" (the ODBC SQL_NTS value).
constexpr int32_t UTIL_NTS = -3;

// Comparison (all answer -1, 0 or 1 unless stated).
int cbeq(const char* a, const char* b);                  // 1 when equal ignoring case and trailing blanks; 0 otherwise or for NULL
int qnstrnicmp(const char* a, const char* b, int n);     // case-blind over at most n characters; NULL first
int qnstrcmp(const char* a, const char* b);              // byte-wise, unsigned
// Byte-wise (unsigned) with trailing blanks not counting. NOT an ordering: "ab" against "ab c"
// answers 1 in both orders. Use it for equality tests only, never as a sort or search comparator.
int UTIL_Strcmp(const char* a, const char* b);
int UTIL_Strncmp(const char* a, const char* b, size_t n); // the same over at most n characters; equality only
int case_strcmp(const char* a, const char* b);           // upper case, trailing blanks not counting

// Lengths and copies.
size_t UTIL_Strlen(const char* text);                    // length without trailing blanks
char*  UTIL_Strcpy(char* dest, const char* src);         // copies without trailing blanks; returns dest
char*  UTIL_Strncpy(char* dest, const char* src, size_t n);  // at most n characters (dest holds n + 1); returns dest
// ODBC output string: copies min(length, size - 1) characters and a NUL when dest is given and
// size is positive. A NULL source has length -1; UTIL_NTS means strlen. Returns the full source
// length (-1 for NULL), so the caller can see truncation.
int32_t CopyString(char* dest, int32_t size, const char* src, int32_t length);
// Appends behind dest's text under the same rule, size being dest's whole capacity. Returns the
// length the combined text needs, or the (negative) source length for a NULL source.
int32_t AppendString(char* dest, int32_t size, const char* src, int32_t length);
int    qntrim(char* text);                               // drops one trailing newline, then blanks and tabs; new length

// Decimal texts.
// Cuts the digits behind the point down to n; returns how many were cut, or (digits behind the
// point) - n when none were (zero or negative); 0 when there is no point.
int truncateTrailingNums(char* text, int n);
// Pads the fraction with zeros to `digits` places, appending a point first when there is none and
// size - *length > 1. Returns the new length after padding, 0 when nothing was missing, or
// size - *length when the zeros do not fit (nothing more is then appended).
int ZeroPadDecimal(char* text, int digits, int* length, int size);

// Engine revision.
const char* engine_revision();                           // the ident text "Engine revision: 5.10.0000"
const char* engine_revno();                              // the text after ": ", "5.10.0000"
