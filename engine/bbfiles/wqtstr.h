// wqtstr.h - text helpers of the business-language file layer: case changes, case-blind
// comparison, copies, and the file-name position of a path. Used for BB lock names (fbegin)
// and by the keyed-file manager (uMVC, uCVM, uMemcmp).
#pragma once
#include <cstddef>

void uUPPER(char* text);                     // in place, zero-terminated
void uLOWER(char* text);
// n bytes; a byte of 0x80 or more is changed as its value less 128, then 128 is added back.
void uSTR_n_toupper(char* bytes, int n);
void uSTR_n_tolower(char* bytes, int n);
int  cb_memcmp(const char* a, const char* b, int n);     // case-blind: 0 equal, 1 different
int  cb_memcmp_f(const char* a, const char* b, int n);
int  cb_strcmp(const char* a, const char* b);            // 0 equal, 1 different or other length
int  QNstricmp(const char* a, const char* b);            // 1 equal, 0 different or a null text
// Index of the file name after the last '\', '/' or ':' (0 when none); fbegin_last gives it again.
int  fbegin(const char* path);
int  fbegin_last();                                      // the index the last fbegin found
// Puts prefix in front of text in place; 0, or -1 (text unchanged) when the result and its NUL
// do not fit in size bytes.
int  uPREFIX(char* text, size_t size, const char* prefix);
void uMVC(const void* from, void* to, int n);            // copy, areas apart
void uCVM(const void* from, void* to, int n);            // copy, areas may overlap
void QNstrreverse(char* text);
const char* QNstrrstr(const char* text, const char* part);   // last occurrence, or null
int  uMemcmp(const void* a, const void* b, int n);       // 0, or difference of the first unequal bytes
