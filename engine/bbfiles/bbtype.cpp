// bbtype.cpp - packed text and business-language numbers (see bbtype.h).
#include "engine/bbfiles/bbtype.h"

#include <cmath>
#include <cstring>

#include "head/bytes.h"

namespace {

const char kDGBB[5] = " ,-.";
const char kSDOS[5] = " /,.";

// The punctuation set the word codec uses.
struct CrmState {
    // The DGBB set is in use until a caller passes another one.
    char punct[4] = {' ', ',', '-', '.'};
};
CrmState g_crm;

void set_punct(const char* punct) {
    // A null pointer keeps the set in use; otherwise exactly four bytes are read, with no
    // terminator needed.
    if (punct) std::memcpy(g_crm.punct, punct, 4);
}

// Packed bytes needed to produce this many characters: 3 take 2, 4 take 3 and 5 take 4, since a
// lone character is read from a high byte.
int bytes_for_chars(int chars) { return chars / 3 * 2 + (chars % 3 == 0 ? 0 : chars % 3 == 1 ? 1 : 2); }

}  // namespace

const char* BB_getCRM(int set) { return set == BB_CRM_SDOS ? kSDOS : kDGBB; }

int uCRMch(char c) {
    for (int i = 0; i < 4; ++i)
        if (g_crm.punct[i] == c) return i;
    if (c >= '0' && c <= '9') return 4 + (c - '0');
    if (c >= 'A' && c <= 'Z') return 14 + (c - 'A');
    // An unknown character shares code 0 with the first punctuation character, so it unpacks as
    // that one.
    return 0;
}

char uUCMch(int code) {
    if (code >= 0 && code < 4) return g_crm.punct[code];
    if (code >= 4 && code < 14) return char('0' + code - 4);
    if (code >= 14 && code < 40) return char('A' + code - 14);
    return g_crm.punct[0];
}

void uCRAM(const char* text, uint8_t* out, int chars, int bytes) {
    int ci = 0;
    for (int bo = 0; bo < bytes; bo += 2) {
        int c[3];
        // The index advances past the end too, so a short last group is filled with code 0. The
        // largest word, 39*1600 + 39*40 + 39 = 63999, fits 16 bits.
        for (int& x : c) x = ci < chars ? uCRMch(text[ci]) : 0, ++ci;
        unsigned w = unsigned(c[0] * 1600 + c[1] * 40 + c[2]);
        out[bo] = uint8_t(w >> 8);
        if (bo + 1 < bytes) out[bo + 1] = uint8_t(w);
    }
}

void uUNCRAM(const uint8_t* packed, char* out, int bytes, int chars) {
    int co = 0;
    for (int bi = 0; bi < bytes && co < chars; bi += 2) {
        // 0xC0 is the highest low byte that a multiple of 1600 can have, so a first character
        // followed by codes 0 survives losing it: code 3 is 0x12C0, and 0x1200 would decode as 2.
        unsigned w = (unsigned(packed[bi]) << 8) | (bi + 1 < bytes ? packed[bi + 1] : 0xC0u);
        // Words from 64000 up are no packed text; the remainder by 40 still keeps the first code
        // in range.
        const int codes[3] = {int(w / 1600 % 40), int(w / 40 % 40), int(w % 40)};
        for (int k = 0; k < 3 && co < chars; ++k) out[co++] = uUCMch(codes[k]);
    }
}

int uDOcrm(uint8_t* out, int out_len, const char* text, int text_len) {
    if (text_len < 0) text_len = 0;
    int bytes = (text_len + 2) / 3 * 2;
    if (bytes > out_len) bytes = out_len < 0 ? 0 : out_len;
    // Three characters count per whole word and two for an odd last byte, so 5 bytes take 8. A
    // ninth is packed as code 0 and cannot carry into that high byte.
    int fill = bytes / 2 * 3 + (bytes % 2 ? 2 : 0);
    uCRAM(text, out, text_len < fill ? text_len : fill, bytes);
    return bytes;
}

int uDOucm(char* out, int out_len, const uint8_t* packed, int n) {
    if (n < 0) n = 0;
    // An odd last byte gives back one character, although packing put two into it: 5 bytes give 7.
    int chars = n / 2 * 3 + n % 2;
    if (chars > out_len) chars = out_len < 0 ? 0 : out_len;
    int need = bytes_for_chars(chars);
    uUNCRAM(packed, out, need < n ? need : n, chars);
    return chars;
}

int BB_cram(uint8_t* out, const char* text, int text_len, int out_len, const char* punct) {
    set_punct(punct);
    return uDOcrm(out, out_len, text, text_len);
}

int BB_uncram(char* out, const uint8_t* packed, int n, const char* punct) {
    set_punct(punct);
    // The limit is never below what uDOucm produces (8 against 7 for 5 bytes), so nothing is cut.
    // No terminator is written.
    return uDOucm(out, n + n % 2 + n / 2, packed, n);
}

uint64_t BB_ReadUIntegerData(const uint8_t* p, int n) {
    if (n < 1 || n > 8) return 0;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

int64_t BB_ReadIntegerData(const uint8_t* p, int n) {
    if (n < 1 || n > 8) return 0;
    uint64_t v = BB_ReadUIntegerData(p, n);
    // The n < 8 test also keeps the shift below 64 bits, where it would be undefined.
    if (n < 8 && (p[0] & 0x80)) v |= ~uint64_t(0) << (8 * n);
    return int64_t(v);
}

void BB_WriteIntegerData(int64_t value, uint8_t* p, int n) {
    if (n < 1 || n > 8) return;
    for (int i = 0; i < n; ++i) p[n - 1 - i] = uint8_t(uint64_t(value) >> (8 * i));
}

double BB_ReadTrippleData(const uint8_t* p, int d) {
    int64_t h = get_i16be(p);
    int64_t l = get_i32be(p + 2);
    // Parts of opposite sign are read as a negative number: h = -1 with l = 5 gives -100000005.
    if (l > 0 && h < 0) l = -l;
    if (l < 0 && h > 0) h = -h;
    double v = double(h * 100000000 + l);
    for (int i = 0; i < d; ++i) v /= 10;
    return v;
}

int BB_WriteTrippleData(double value, uint8_t* p, int d, int round) {
    double v = value;
    for (int i = 0; i < d; ++i) v *= 10;
    if (round) v += v < 0 ? -0.5 : 0.5;
    // Cut toward zero in integers: a double quotient can round up across the 16-bit limit.
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e18) return -1;
    // The check above keeps the value inside 64 bits, so this conversion is defined.
    int64_t iv = int64_t(v);
    // Division and remainder both cut toward zero, so the parts share the value's sign: -123456789
    // gives h = -1 and l = -23456789.
    int64_t h = iv / 100000000;
    int64_t l = iv % 100000000;
    // Tested before either store, so a failure leaves all six bytes untouched.
    if (h < -32768 || h > 32767) return -1;
    put_i16be(p, int16_t(h));
    put_i32be(p + 2, int32_t(l));
    return 0;
}
