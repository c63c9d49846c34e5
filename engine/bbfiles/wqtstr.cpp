// wqtstr.cpp - text helpers (see wqtstr.h).
#include "engine/bbfiles/wqtstr.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Changes case, compares, copies, prefixes and searches byte text for the file layer. Most
// routines work directly on the caller's memory and keep nothing. The exception is g_str: fbegin
// stores its result there and fbegin_last returns it, so the value is shared by the whole process
// and holds until the next fbegin call.
struct StrState {
    int fbegin_pos = 0;   // where the last fbegin found the file name
};
StrState g_str;

unsigned char fold(unsigned char c, bool upper) {
    // The inner call gets a value below 0x80, so it recurses just once. For upper case, 0xE1
    // becomes 0x61, folds to 0x41 and returns as 0xC1.
    if (c >= 0x80) return (unsigned char)(fold((unsigned char)(c - 128), upper) + 128);
    return (unsigned char)(upper ? std::toupper(c) : std::tolower(c));
}

int memcmp_blind(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i)
        if (std::toupper((unsigned char)a[i]) != std::toupper((unsigned char)b[i])) return 1;
    return 0;
}

}  // namespace

void uUPPER(char* text) {
    for (; text && *text; ++text) *text = char(std::toupper((unsigned char)*text));
}
void uLOWER(char* text) {
    for (; text && *text; ++text) *text = char(std::tolower((unsigned char)*text));
}
void uSTR_n_toupper(char* bytes, int n) {
    for (int i = 0; i < n; ++i) bytes[i] = char(fold((unsigned char)bytes[i], true));
}
void uSTR_n_tolower(char* bytes, int n) {
    for (int i = 0; i < n; ++i) bytes[i] = char(fold((unsigned char)bytes[i], false));
}

int cb_memcmp(const char* a, const char* b, int n) { return memcmp_blind(a, b, n); }
int cb_memcmp_f(const char* a, const char* b, int n) { return memcmp_blind(a, b, n); }

int cb_strcmp(const char* a, const char* b) {
    size_t la = std::strlen(a), lb = std::strlen(b);
    // Equal lengths are required first, so the comparison cannot read past the shorter text.
    if (la != lb) return 1;
    return memcmp_blind(a, b, int(la));
}

int QNstricmp(const char* a, const char* b) {
    if (!a || !b) return 0;
    for (; *a && *b; ++a, ++b) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        // Only bytes below 0x80 are folded; higher bytes must match exactly.
        if (x < 0x80) x = (unsigned char)std::toupper(x);
        if (y < 0x80) y = (unsigned char)std::toupper(y);
        if (x != y) return 0;
    }
    // The loop stops at the first end, so the texts are equal only if both ended there: "AB" and
    // "ABC" differ.
    return *a == *b;
}

int fbegin(const char* path) {
    int pos = 0;
    for (int i = 0; path && path[i]; ++i)
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':') pos = i + 1;
    g_str.fbegin_pos = pos;
    return pos;
}
int fbegin_last() { return g_str.fbegin_pos; }

int uPREFIX(char* text, size_t size, const char* prefix) {
    size_t lt = std::strlen(text), lp = prefix ? std::strlen(prefix) : 0;
    if (lt + lp + 1 > size) return -1;
    // The text moves first, with its NUL, because writing the prefix first would destroy its
    // start. memmove is needed as the two areas overlap.
    std::memmove(text + lp, text, lt + 1);
    if (lp) std::memcpy(text, prefix, lp);
    return 0;
}

void uMVC(const void* from, void* to, int n) {
    if (n > 0) std::memcpy(to, from, size_t(n));
}
void uCVM(const void* from, void* to, int n) {
    if (n > 0) std::memmove(to, from, size_t(n));
}

void QNstrreverse(char* text) {
    if (!text) return;
    // j is one past the right-hand character, so an empty text gives 1 < 0 and stops without an
    // unsigned underflow.
    for (size_t i = 0, j = std::strlen(text); i + 1 < j; ++i, --j) std::swap(text[i], text[j - 1]);
}

const char* QNstrrstr(const char* text, const char* part) {
    if (!text || !part) return nullptr;
    // Reverse both and search forward: the first match in the reversed text is the last one.
    std::string t(text), p(part);
    QNstrreverse(t.data());
    QNstrreverse(p.data());
    size_t at = t.find(p);
    if (at == std::string::npos) return nullptr;
    // Turns the reversed position back: "ab" in "abcab" is found at 0 of "bacba", giving 5 - 0 - 2
    // = 3. An empty part yields the end of the text.
    return text + (t.size() - at - p.size());
}

int uMemcmp(const void* a, const void* b, int n) {
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    for (int i = 0; i < n; ++i)
        if (x[i] != y[i]) return int(x[i]) - int(y[i]);
    return 0;
}
