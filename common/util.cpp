// util.cpp - string helpers and the engine revision.
#include "common/util.h"

#include <cctype>
#include <cstring>

namespace {

constexpr const char kEngineRevision[] = "Engine revision: 5.10.0000";

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The inner cast is needed here and in low: a char such as 0xE9 can be negative, and toupper and
// tolower are undefined for negative values other than EOF.
unsigned char up(char c) { return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c))); }
unsigned char low(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

// True when text[0..) up to its end (or up to `limit` characters) holds blanks only.
bool only_blanks(const char* text, size_t limit) {
    // The limit is tested before the character, so nothing at or beyond it is read.
    for (size_t i = 0; i < limit && text[i]; ++i)
        if (text[i] != ' ') return false;
    return true;
}

// The shared body of UTIL_Strcmp and UTIL_Strncmp: at most n characters.
int blank_cmp(const char* a, const char* b, size_t n) {
    size_t i = 0;
    while (i < n && a[i] && a[i] == b[i]) ++i;
    // Has to come before a[i] and b[i] are read, because index n lies outside the limit.
    if (i == n) return 0;
    const bool a_end = a[i] == '\0';
    const bool b_end = b[i] == '\0';
    if (a_end && b_end) return 0;
    // Exactly one text has ended, and the rest of the other decides. For "ab" against "ab  x" with
    // n = 4, the two characters left are blanks and the answer is 0; with n = 5 the x is reached
    // and the answer is 1.
    if (a_end || b_end) {
        const char* rest = a_end ? b + i : a + i;
        const size_t left = n - i;
        if (rest[0] == ' ') return only_blanks(rest, left) ? 0 : 1;
    }
    // If one text has ended and the other goes on with a non-blank, the NUL takes part as 0: "ab"
    // against "abc" gives -1.
    return sign(static_cast<int>(static_cast<unsigned char>(a[i])) -
                static_cast<int>(static_cast<unsigned char>(b[i])));
}

}  // namespace

int cbeq(const char* a, const char* b) {
    if (!a || !b) return 0;
    const size_t la = UTIL_Strlen(a), lb = UTIL_Strlen(b);
    if (la != lb) return 0;
    // The trimmed lengths are equal here, so la bounds both texts.
    for (size_t i = 0; i < la; ++i)
        if (up(a[i]) != up(b[i])) return 0;
    return 1;
}

int qnstrnicmp(const char* a, const char* b, int n) {
    // Equal pointers are settled before the NULL tests, so two NULLs compare as equal.
    if (n <= 0 || a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    for (int i = 0; i < n; ++i) {
        // Folded characters decide whether there is a difference, but its sign comes from the
        // unfolded bytes taken as signed. "Zeta" against "alpha" gives -1, because 'Z' is 90 and
        // 'a' is 97.
        if (low(a[i]) != low(b[i]))
            return sign(static_cast<int>(static_cast<signed char>(a[i])) -
                        static_cast<int>(static_cast<signed char>(b[i])));
        if (a[i] == '\0') return 0;
    }
    return 0;
}

int qnstrcmp(const char* a, const char* b) {
    return sign(std::strcmp(a, b));   // strcmp compares as unsigned char
}

int UTIL_Strcmp(const char* a, const char* b) {
    return blank_cmp(a, b, static_cast<size_t>(-1));
}

int UTIL_Strncmp(const char* a, const char* b, size_t n) {
    return blank_cmp(a, b, n);
}

int case_strcmp(const char* a, const char* b) {
    const size_t la = UTIL_Strlen(a), lb = UTIL_Strlen(b);
    // The longer length bounds the scan, so "ab" against "ABC" gets as far as index 2, where NUL
    // against 'C' gives -1.
    const size_t n = la > lb ? la : lb;
    for (size_t i = 0; i < n; ++i) {
        // Past its length a text compares with its own trailing blank or NUL, which always
        // differs from a character within the other text's length or matches its blank:
        // the scan never runs past a NUL.
        const unsigned char ca = i < la ? up(a[i]) : static_cast<unsigned char>(a[i]);
        const unsigned char cb = i < lb ? up(b[i]) : static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

size_t UTIL_Strlen(const char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

char* UTIL_Strcpy(char* dest, const char* src) {
    const size_t n = UTIL_Strlen(src);
    // memmove allows dest and src to overlap, so a text can be trimmed in place. dest needs n + 1
    // bytes.
    std::memmove(dest, src, n);
    dest[n] = '\0';
    return dest;
}

char* UTIL_Strncpy(char* dest, const char* src, size_t n) {
    size_t len = UTIL_Strlen(src);
    // The limit applies after trimming, so a cut inside the text can leave a blank at the end: "ab
    // cd" with n = 3 becomes "ab ".
    if (len > n) len = n;
    std::memmove(dest, src, len);
    dest[len] = '\0';
    return dest;
}

int32_t CopyString(char* dest, int32_t size, const char* src, int32_t length) {
    // NULL is handled first, so strlen is not reached with a NULL source.
    if (!src) length = -1;
    else if (length == UTIL_NTS) length = static_cast<int32_t>(std::strlen(src));
    if (size < 0) size = 0;
    if (dest && size > 0) {
        int32_t n = length < 0 ? 0 : length;
        // One byte is kept for the NUL: size 4 and "0123456789" give "012", while the return value
        // is still 10.
        if (n > size - 1) n = size - 1;
        if (n > 0) std::memmove(dest, src, static_cast<size_t>(n));
        dest[n] = '\0';
    }
    return length;
}

int32_t AppendString(char* dest, int32_t size, const char* src, int32_t length) {
    // The scan stops at size, so a dest without a terminator counts as full and is not read beyond
    // its capacity.
    const int32_t cur = dest ? static_cast<int32_t>(strnlen(dest, size > 0 ? static_cast<size_t>(size) : 0)) : 0;
    const int32_t left = size - cur;
    int32_t srclen;
    // Without room CopyString still runs, with no destination, just to work out the source length
    // for the return value.
    if (left > 0)
        srclen = CopyString(dest + cur, left, src, length);
    else
        srclen = CopyString(nullptr, 0, src, length);
    if (srclen < 0) return srclen;
    // "abc" in 8 bytes plus "defgh" returns 3 + 5 = 8 although only four characters fit; a result
    // of size or more tells the caller that the text was cut.
    return cur + srclen;
}

int qntrim(char* text) {
    if (!text) return 0;
    size_t n = std::strlen(text);
    // The newline is looked for only once and only at the very end, so "abc\n\n" keeps its first
    // newline, which also stops the loop below.
    if (n > 0 && text[n - 1] == '\n') --n;
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    text[n] = '\0';
    return static_cast<int>(n);
}

int truncateTrailingNums(char* text, int n) {
    char* point = std::strchr(text, '.');
    if (!point) return 0;
    const int behind = static_cast<int>(std::strlen(point + 1));
    if (behind > n) {
        // The point itself stays, so "1.5" with n = 0 becomes "1.". A negative n cuts as 0 does.
        point[1 + (n < 0 ? 0 : n)] = '\0';
        return behind - (n < 0 ? 0 : n);
    }
    // Zero or negative here: "1.2" with n = 4 gives 1 - 4 = -3, three digits short.
    return behind - n;
}

int ZeroPadDecimal(char* text, int digits, int* length, int size) {
    if (digits <= 0) return 0;
    const char* point = static_cast<const char*>(std::memchr(text, '.', static_cast<size_t>(*length)));
    int behind = 0;
    if (point) {
        behind = *length - static_cast<int>(point - text) - 1;
    } else if (size - *length > 1) {
        // Appended only when a byte for the NUL remains. *length counts the point even if the
        // zeros then turn out not to fit.
        text[(*length)++] = '.';
        text[*length] = '\0';
    }
    const int missing = digits - behind;
    if (missing <= 0) return 0;
    // The zeros need one more byte for the NUL, hence >=. "12" with digits 3 and size 6 becomes
    // "12.", then 3 missing zeros meet 6 - 3 = 3 bytes, and the 3 returned is the room left, not
    // the length.
    if (missing >= size - *length) return size - *length;
    for (int i = 0; i < missing; ++i) text[(*length)++] = '0';
    text[*length] = '\0';
    return *length;
}

const char* engine_revision() { return kEngineRevision; }

const char* engine_revno() {
    // The result points into the constant text, two characters past the start of ": ", so it stays
    // valid and must not be freed.
    const char* p = std::strstr(kEngineRevision, ": ");
    return p ? p + 2 : kEngineRevision;
}
