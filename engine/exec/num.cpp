// num.cpp - NUMERIC numbers (see num.h for the format).
#include "engine/exec/num.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"

namespace {

struct NumState {
    char dec_sep = '.';   // decimal separator of NUM texts (DecSepChar)
};
NumState g_num;

constexpr int kMaxDigits = 251;   // base-100 digits that fit 254 bytes in either sign
constexpr int kMaxExp = 63;       // e + 64 must stay inside bits 0-6 and above 0
constexpr int kSlow = -2;         // a fast path declines: the general one decides

// The largest exponent of a value of the sign: a negative value's byte 0 is the complement of
// the positive one's, and e = 63 would complement to 0x00, which reads as zero.
constexpr int max_exp(bool neg) { return neg ? kMaxExp - 1 : kMaxExp; }

// A value taken apart: sign, exponent and base-100 digits (0-99), normalised.
struct Unpacked {
    bool neg = false;
    int e = 0;
    int n = 0;            // 0: the value is zero
    uint8_t d[NUM_MAX];
};

void normalise(Unpacked& u) {
    int lead = 0;
    while (lead < u.n && u.d[lead] == 0) ++lead;
    if (lead == u.n) { u.n = 0; u.neg = false; u.e = 0; return; }
    if (lead > 0) {
        std::memmove(u.d, u.d + lead, static_cast<size_t>(u.n - lead));
        u.n -= lead;
        u.e -= lead;
    }
    while (u.n > 0 && u.d[u.n - 1] == 0) --u.n;
}

// Reads any NUM, normalised or not; digit bytes outside their range are clamped. False when
// the value has more digits than the format holds (the digits read are cut there).
bool unpack(const uint8_t* num, Unpacked& u) {
    u.n = 0;
    u.neg = false;
    u.e = 0;
    uint8_t b0 = num[0];
    if (b0 == 0) return true;
    bool fits = true;
    if (b0 & 0x80) {
        u.e = (b0 & 0x7F) - 64;
        size_t i = 1;
        for (; num[i] != 0 && u.n < kMaxDigits; ++i)
            u.d[u.n++] = static_cast<uint8_t>(num[i] > 100 ? 99 : num[i] - 1);
        fits = num[i] == 0;
    } else {
        u.neg = true;
        u.e = (static_cast<uint8_t>(~b0) & 0x7F) - 64;
        size_t i = 1;
        for (; num[i] != 102 && num[i] != 0 && u.n < kMaxDigits; ++i)
            u.d[u.n++] = static_cast<uint8_t>(num[i] < 2 ? 99 : (num[i] > 101 ? 0 : 101 - num[i]));
        fits = num[i] == 102 || num[i] == 0;
    }
    normalise(u);
    return fits;
}

// The digits as stored, zero digits kept (a value of zero digits only is zero): the text form
// writes what the value holds.
void unpack_as_stored(const uint8_t* num, Unpacked& u) {
    unpack(num, u);
    if (u.n == 0) return;
    const bool neg = !(num[0] & 0x80);
    const uint8_t end = neg ? 102 : 0;
    u.e = ((neg ? static_cast<uint8_t>(~num[0]) : num[0]) & 0x7F) - 64;
    u.n = 0;
    for (size_t i = 1; num[i] != end && num[i] != 0 && u.n < kMaxDigits; ++i) {
        int b = num[i];
        u.d[u.n++] = static_cast<uint8_t>(neg ? (b < 2 ? 99 : (b > 101 ? 0 : 101 - b)) : (b > 100 ? 99 : b - 1));
    }
}

// Writes a normalised value; digits beyond the format's room are cut (toward zero).
// Returns -1 when the exponent does not fit.
int pack(Unpacked& u, uint8_t* out) {
    if (u.n > kMaxDigits) {
        u.n = kMaxDigits;
        normalise(u);
    }
    if (u.n == 0) {
        out[0] = 0x80;
        out[1] = 0;
        return 0;
    }
    if (u.e > max_exp(u.neg) || u.e < -kMaxExp) return -1;
    uint8_t b0 = static_cast<uint8_t>(0x80 | (u.e + 64));
    if (!u.neg) {
        out[0] = b0;
        for (int i = 0; i < u.n; ++i) out[1 + i] = static_cast<uint8_t>(u.d[i] + 1);
        out[1 + u.n] = 0;
    } else {
        out[0] = static_cast<uint8_t>(~b0);
        for (int i = 0; i < u.n; ++i) out[1 + i] = static_cast<uint8_t>(101 - u.d[i]);
        out[1 + u.n] = 102;
        out[2 + u.n] = 0;
    }
    return 0;
}

void set_zero(uint8_t* num) { num[0] = 0x80; num[1] = 0; }

// Builds a value from decimal digit strings (the integer part and the fraction, '0'-'9' only),
// padded to whole base-100 digits. As written keeps every digit, zeros included (the text and
// integer conversions); otherwise leading and trailing zero digits are dropped (binary fields).
int from_decimal(bool neg, const char* ip, int ni, const char* fp, int nf, uint8_t* num, bool as_written) {
    Unpacked u;
    u.neg = neg;
    int padi = ni + (ni & 1);
    int padf = nf + (nf & 1);
    if ((padi + padf) / 2 > kMaxDigits) return -1;
    u.e = padi / 2;
    u.n = 0;
    auto digit_at = [&](int k) -> int {   // k-th decimal digit of the padded string
        if (k < padi) {
            int i = k - (padi - ni);
            return i < 0 ? 0 : ip[i] - '0';
        }
        int j = k - padi;
        return j < nf ? fp[j] - '0' : 0;
    };
    bool all_zero = true;
    for (int k = 0; k < padi + padf; k += 2) {
        u.d[u.n] = static_cast<uint8_t>(digit_at(k) * 10 + digit_at(k + 1));
        all_zero = all_zero && u.d[u.n] == 0;
        ++u.n;
    }
    if (!as_written || all_zero) normalise(u);
    return pack(u, num);
}

// Bounded text writer.
struct Out {
    char* p;
    size_t cap;
    size_t n = 0;
    void put(char c) { if (n + 1 < cap) p[n++] = c; }
    void zeros(int k) { for (int i = 0; i < k; ++i) put('0'); }
    int done() { if (cap > 0) p[n < cap ? n : cap - 1] = '\0'; return static_cast<int>(n); }
};

// The digits and decimal exponent of a double rounded to 15 significant digits: digits holds
// the significant digits without trailing zeros, the value is 0.d1d2... * 10^(x + 1).
int double_digits(double d, char* digits, int& x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(d));
    int n = 0;
    for (const char* p = buf; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits[n++] = *p;
    while (n > 1 && digits[n - 1] == '0') --n;
    digits[n] = '\0';
    const char* e = std::strchr(buf, 'e');
    x = e ? std::atoi(e + 1) : 0;
    return n;
}

// Plain decimal text of a double (15 significant digits), all digits written out.
int plain_double_text(double d, char* text, size_t cap) {
    Out o{text, cap};
    if (d == 0) { o.put('0'); return o.done(); }
    char dig[32];
    int x = 0;
    int n = double_digits(d, dig, x);
    if (d < 0) o.put('-');
    if (x >= 0) {
        for (int i = 0; i <= x; ++i) o.put(i < n ? dig[i] : '0');
        if (n > x + 1) {
            o.put('.');
            for (int i = x + 1; i < n; ++i) o.put(dig[i]);
        }
    } else {
        o.put('0');
        o.put('.');
        o.zeros(-x - 1);
        for (int i = 0; i < n; ++i) o.put(dig[i]);
    }
    return o.done();
}

// Compares magnitudes of two normalised values.
int cmp_magnitude(const Unpacked& a, const Unpacked& b) {
    if (a.n == 0 || b.n == 0) return (a.n != 0) - (b.n != 0);
    if (a.e != b.e) return a.e < b.e ? -1 : 1;
    int n = a.n < b.n ? a.n : b.n;
    for (int i = 0; i < n; ++i)
        if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
    return (a.n > n) - (b.n > n);
}

int add_signed(const Unpacked& a, const Unpacked& b, bool negate_b, uint8_t* out) {
    bool bneg = b.n != 0 && (b.neg != negate_b);
    if (a.n == 0 || b.n == 0) {
        Unpacked r = a.n == 0 ? b : a;
        if (a.n == 0) r.neg = bneg;
        return pack(r, out);
    }
    int top = a.e > b.e ? a.e : b.e;
    int low_a = a.e - a.n, low_b = b.e - b.n;
    int low = low_a < low_b ? low_a : low_b;
    int width = top - low;
    if (width > 2 * static_cast<int>(NUM_MAX)) return -1;
    uint8_t ra[2 * NUM_MAX + 2] = {}, rb[2 * NUM_MAX + 2] = {};
    // Slot 0 takes a carry; slot k + 1 holds the digit of weight 100^(top - 1 - k).
    std::memcpy(ra + 1 + (top - a.e), a.d, static_cast<size_t>(a.n));
    std::memcpy(rb + 1 + (top - b.e), b.d, static_cast<size_t>(b.n));
    // rd[k] holds the result digit of slot k (slot 0 the carry): up to width + 1 digits, more
    // than one value holds, so they are cut to the format's room only after the sum.
    uint8_t rd[2 * NUM_MAX + 2];
    bool neg;
    if (a.neg == bneg) {
        int carry = 0;
        for (int k = width; k >= 0; --k) {
            int s = ra[k] + rb[k] + carry;
            carry = s >= 100;
            rd[k] = static_cast<uint8_t>(carry ? s - 100 : s);
        }
        neg = a.neg;
    } else {
        int c = cmp_magnitude(a, b);
        if (c == 0) { set_zero(out); return 0; }
        const uint8_t* big = c > 0 ? ra : rb;
        const uint8_t* small = c > 0 ? rb : ra;
        int borrow = 0;
        for (int k = width; k >= 0; --k) {
            int s = big[k] - small[k] - borrow;
            borrow = s < 0;
            rd[k] = static_cast<uint8_t>(borrow ? s + 100 : s);
        }
        neg = c > 0 ? a.neg : bneg;
    }
    int first = 0;
    while (first <= width && rd[first] == 0) ++first;
    if (first > width) { set_zero(out); return 0; }
    Unpacked r;
    r.neg = neg;
    r.e = top + 1 - first;
    r.n = width + 1 - first;
    if (r.n > kMaxDigits) r.n = kMaxDigits;   // keep the most significant digits
    std::memcpy(r.d, rd + first, static_cast<size_t>(r.n));
    normalise(r);
    return pack(r, out);
}

// ---- the fast path of addition: normalised non-zero operands read in place

struct View {
    bool neg;
    int e;
    int n;
    const uint8_t* d;   // the digit bytes
};

// False for what the fast path does not take: zero, a leading zero digit, odd bytes.
inline bool view_of(const uint8_t* num, View& v) {
    uint8_t b0 = num[0];
    if (b0 == 0 || b0 == 0x80) return false;
    v.d = num + 1;
    int n = 0;
    if (b0 & 0x80) {
        v.neg = false;
        v.e = (b0 & 0x7F) - 64;
        while (v.d[n] != 0) {
            if (v.d[n] > 100 || n == kMaxDigits) return false;
            ++n;
        }
        if (n == 0 || v.d[0] == 1) return false;
    } else {
        v.neg = true;
        v.e = (static_cast<uint8_t>(~b0) & 0x7F) - 64;
        while (v.d[n] != 102) {
            if (v.d[n] < 2 || v.d[n] > 101 || n == kMaxDigits) return false;
            ++n;
        }
        if (n == 0 || v.d[0] == 101) return false;
    }
    v.n = n;
    return true;
}

// Writes the digit values (0-99) of v to out.
inline void decode_into(const View& v, uint8_t* out) {
    if (v.neg)
        for (int i = 0; i < v.n; ++i) out[i] = static_cast<uint8_t>(101 - v.d[i]);
    else
        for (int i = 0; i < v.n; ++i) out[i] = static_cast<uint8_t>(v.d[i] - 1);
}

// One operand of the small-number path: at most 9 digits read in place into an integer.
inline int64_t p100_small(int k) {
    static const int64_t p[10] = {1, 100, 10000, 1000000, 100000000, 10000000000LL, 1000000000000LL,
                                  100000000000000LL, 10000000000000000LL, 1000000000000000000LL};
    return p[k];
}

struct Small {
    bool neg;
    int e;
    int low;        // e minus the digit count: the weight 100^low of the last digit
    int64_t value;  // the digits as an integer
};

inline bool small_of(const uint8_t* num, Small& s) {
    uint8_t b0 = num[0];
    if (b0 == 0 || b0 == 0x80) return false;
    // One loop for both signs: a negative digit byte is 101 - d, its end marker 102.
    const bool neg = !(b0 & 0x80);
    const int flip = neg ? 100 : 0;
    const uint8_t end = neg ? 102 : 0;
    const uint8_t* d = num + 1;
    s.neg = neg;
    s.e = ((neg ? static_cast<uint8_t>(~b0) : b0) & 0x7F) - 64;
    int64_t v = 0;
    int n = 0;
    for (uint8_t b; (b = d[n]) != end; ++n) {
        int t = b - 1;                        // 0-99 for a positive digit byte, 1-100 negative
        int dig = neg ? flip - t : t;
        if (n == 9 || static_cast<unsigned>(dig) > 99) return false;
        v = v * 100 + dig;
    }
    if (n == 0 || v < p100_small(n - 1)) return false;   // no digit, or a leading zero digit
    s.low = s.e - n;
    s.value = v;
    return true;
}

// Operands spanning at most 9 base-100 digits: exact in 64-bit integers. kSlow otherwise.
inline int add_small(const uint8_t* a, const uint8_t* b, bool negate_b, uint8_t* out) {
    Small x, y;
    if (!small_of(a, x) || !small_of(b, y)) return kSlow;
    int top = x.e > y.e ? x.e : y.e;
    int low = x.low < y.low ? x.low : y.low;
    if (top - low > 9) return kSlow;
    int64_t vx = x.value * p100_small(x.low - low), vy = y.value * p100_small(y.low - low);
    int64_t sum = (x.neg ? -vx : vx) + ((y.neg != negate_b) ? -vy : vy);
    if (sum == 0) {
        out[0] = 0x80;
        out[1] = 0;
        return 0;
    }
    bool neg = sum < 0;
    uint64_t m = static_cast<uint64_t>(neg ? -sum : sum);
    while (m % 100 == 0) {
        m /= 100;
        ++low;
    }
    uint8_t rev[10];
    int n = 0;
    // Four decimal digits a step (half the chain of dependent divisions), then the rest.
    for (; m >= 10000; m /= 10000) {
        uint32_t r = static_cast<uint32_t>(m % 10000);
        rev[n++] = static_cast<uint8_t>(r % 100);
        rev[n++] = static_cast<uint8_t>(r / 100);
    }
    uint32_t r = static_cast<uint32_t>(m);
    rev[n++] = static_cast<uint8_t>(r % 100);
    if (r >= 100) rev[n++] = static_cast<uint8_t>(r / 100);
    int e = low + n;
    if (e > max_exp(neg) || e < -kMaxExp) return -1;
    uint8_t b0 = static_cast<uint8_t>(0x80 | (e + 64));
    const int flip = neg ? 100 : 0;
    out[0] = neg ? static_cast<uint8_t>(~b0) : b0;
    for (int i = 0; i < n; ++i) {
        int dig = rev[n - 1 - i];
        out[1 + i] = static_cast<uint8_t>((neg ? flip - dig : dig) + 1);
    }
    out[1 + n] = neg ? 102 : 0;
    out[2 + n] = 0;
    return 0;
}

int fast_add(const uint8_t* a, const uint8_t* b, bool negate_b, uint8_t* out) {
    View va, vb;
    if (!view_of(a, va) || !view_of(b, vb)) return kSlow;
    bool bneg = vb.neg != negate_b;
    int top = va.e > vb.e ? va.e : vb.e;
    int low_a = va.e - va.n, low_b = vb.e - vb.n;
    int low = low_a < low_b ? low_a : low_b;
    int width = top - low;
    if (width > 300) return kSlow;
    // xa, xb: the digits aligned, slot k of weight 100^(top - 1 - k); r[0] takes a carry and
    // r[k + 1] the result digit of slot k.
    uint8_t xa[304], xb[304], r[305];
    int oa = top - va.e, ob = top - vb.e;
    std::memset(xa, 0, static_cast<size_t>(width));
    std::memset(xb, 0, static_cast<size_t>(width));
    decode_into(va, xa + oa);
    decode_into(vb, xb + ob);
    bool neg;
    if (va.neg == bneg) {
        int carry = 0;
        for (int k = width - 1; k >= 0; --k) {
            int sum = xa[k] + xb[k] + carry;
            carry = sum >= 100;
            r[k + 1] = static_cast<uint8_t>(carry ? sum - 100 : sum);
        }
        r[0] = static_cast<uint8_t>(carry);
        neg = va.neg;
    } else {
        // The larger magnitude: compare the aligned digits (equal ones give zero either way).
        int k = 0;
        while (k < width && xa[k] == xb[k]) ++k;
        bool a_big = k == width || xa[k] > xb[k];
        const uint8_t* big = a_big ? xa : xb;
        const uint8_t* small = a_big ? xb : xa;
        int borrow = 0;
        for (int j = width - 1; j >= 0; --j) {
            int d = big[j] - small[j] - borrow;
            borrow = d < 0;
            r[j + 1] = static_cast<uint8_t>(borrow ? d + 100 : d);
        }
        r[0] = 0;
        neg = a_big ? va.neg : bneg;
    }
    int first = 0, last = width;   // r[first..last] holds the digits
    while (first <= last && r[first] == 0) ++first;
    if (first > last) {
        out[0] = 0x80;
        out[1] = 0;
        return 0;
    }
    while (r[last] == 0) --last;
    int e = top + 1 - first;
    if (e > max_exp(neg) || e < -kMaxExp) return -1;
    int n = last - first + 1;
    const uint8_t* src = r + first;
    if (n > kMaxDigits) {   // keep the most significant digits
        n = kMaxDigits;
        while (src[n - 1] == 0) --n;
    }
    uint8_t b0 = static_cast<uint8_t>(0x80 | (e + 64));
    if (!neg) {
        out[0] = b0;
        for (int i = 0; i < n; ++i) out[1 + i] = static_cast<uint8_t>(src[i] + 1);
        out[1 + n] = 0;
    } else {
        out[0] = static_cast<uint8_t>(~b0);
        for (int i = 0; i < n; ++i) out[1 + i] = static_cast<uint8_t>(101 - src[i]);
        out[1 + n] = 102;
        out[2 + n] = 0;
    }
    return 0;
}

}  // namespace

char NUM_DecSepChar() { return g_num.dec_sep; }
void NUM_SetDecSepChar(char c) { g_num.dec_sep = (c == ',' || c == '.') ? c : '.'; }

char GetDecimalSeparator() {
    const struct lconv* lc = std::localeconv();
    if (lc != nullptr && lc->decimal_point != nullptr &&
        (lc->decimal_point[0] == ',' || lc->decimal_point[0] == '.'))
        return lc->decimal_point[0];
    return '.';
}

size_t NUM_Length(const uint8_t* num) { return std::strlen(reinterpret_cast<const char*>(num)); }

bool NUM_IsZero(const uint8_t* num) {
    Unpacked u;
    unpack(num, u);
    return u.n == 0;
}

void NUM_Normalise(uint8_t* num) {
    Unpacked u;
    unpack(num, u);
    if (pack(u, num) != 0) set_zero(num);   // cannot happen for a value read from the format
}

int NUM_FromChar(const char* text, uint8_t* num) {
    const char* p = text;
    while (*p == ' ') ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    const char* ip = p;
    int ni = 0, nf = 0;
    const char* fp = nullptr;
    for (; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (fp) ++nf; else ++ni;
            if (ni + nf > 4 * NUM_MAX_TEXT_DIGITS) return -1;
        } else if ((*p == '.' || *p == g_num.dec_sep) && fp == nullptr) {
            fp = p + 1;
        } else {
            return -1;
        }
    }
    int lead = 0;
    while (lead < ni && ip[lead] == '0') ++lead;
    // An integer part of zeros only is dropped at the separator; other zeros count as digits.
    if (fp != nullptr && lead == ni) ni = 0, lead = 0;
    // Trailing fraction zeros that pass the digit limit carry nothing: the text form of a
    // value pads its fraction to whole base-100 digits, and that text must read back.
    while (ni + nf > NUM_MAX_TEXT_DIGITS && nf > 0 && fp[nf - 1] == '0') --nf;
    if (ni + nf > NUM_MAX_TEXT_DIGITS) return -1;
    // Leading zeros stay as zero digits, unless the exponent then leaves the format.
    const int room = 2 * max_exp(neg);
    while (ni > room && lead > 0) ++ip, --ni, --lead;
    if (ni > room) return -2;
    return from_decimal(neg, ip, ni, fp ? fp : "", nf, num, true);
}

int NUM_ToChar(const uint8_t* num, char* text, size_t cap) {
    Out o{text, cap};
    Unpacked u;
    unpack_as_stored(num, u);
    if (u.n == 0) { o.put('0'); return o.done(); }
    if (u.neg) o.put('-');
    const char sep = g_num.dec_sep;
    if (u.e < 0) {
        if (-2 * u.e > 252) {
            LOGMSG(nullptr, LOG_ERR, "Exponent out of range");
            return Out{text, cap}.done();
        }
        o.put('0');
        o.put(sep);
        o.zeros(-2 * u.e);
    }
    for (int i = 0; i < u.n; ++i) {
        if (i == u.e) {
            if (u.e == 0) o.put('0');
            o.put(sep);
        }
        int d = u.d[i];
        if (!(i == 0 && d < 10 && u.e > 0)) o.put(static_cast<char>('0' + d / 10));
        o.put(static_cast<char>('0' + d % 10));
    }
    if (u.n < u.e) o.zeros(2 * (u.e - u.n));
    return o.done();
}

void NUM_FromLong(int32_t n, uint8_t* num) {
    if (n == 0) { set_zero(num); return; }
    int64_t v = n;
    Unpacked u;
    u.neg = v < 0;
    uint64_t m = static_cast<uint64_t>(u.neg ? -v : v);
    uint8_t rev[8];
    int k = 0;
    while (m > 0) { rev[k++] = static_cast<uint8_t>(m % 100); m /= 100; }
    u.e = k;
    u.n = k;
    for (int i = 0; i < k; ++i) u.d[i] = rev[k - 1 - i];
    pack(u, num);   // trailing zero digits stay: 100 is 0xC2 0x02 0x01 0x00
}

int NUM_ToLong(const uint8_t* num, int32_t* out) {
    Unpacked u;
    unpack(num, u);
    *out = 0;
    if (u.n == 0 || u.e <= 0) return 0;
    uint64_t acc = 0;
    bool big = false;
    for (int i = 0; i < u.e; ++i) {
        acc = acc * 100 + (i < u.n ? u.d[i] : 0);   // wraps modulo 2^64: the low bits stay right
        if (i >= 6) big = true;
    }
    const uint64_t limit = u.neg ? 2147483648ULL : 2147483647ULL;
    uint32_t low = static_cast<uint32_t>(acc);
    *out = static_cast<int32_t>(u.neg ? 0u - low : low);
    return (big || acc > limit) ? -1 : 0;
}

int NUM_DoubleText(double d, char* text, size_t cap) {
    if (!std::isfinite(d)) return -1;
    if (d == 0) {
        Out o{text, cap};
        o.put('0');
        return o.done();
    }
    char dig[32];
    int x = 0;
    double_digits(d, dig, x);
    if (x >= -14 && x <= 17) return plain_double_text(d, text, cap);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    for (char* p = buf; *p; ++p)
        if (*p == ',') *p = '.';
    Out o{text, cap};
    for (const char* p = buf; *p; ++p) o.put(*p);
    return o.done();
}

int NUM_FromDouble(double d, uint8_t* num) {
    if (!std::isfinite(d)) return -1;
    char text[512];
    plain_double_text(d, text, sizeof text);
    if (NUM_FromChar(text, num) == 0) return 0;
    if (std::fabs(d) < 1) { set_zero(num); return 0; }   // below the smallest NUMERIC
    return -1;
}

int NUM_ToDouble(const uint8_t* num, double* out) {
    char text[NUM_TEXT_MAX];
    int len = NUM_ToChar(num, text, sizeof text);
    char* dot = std::strchr(text, g_num.dec_sep);
    if (dot) *dot = '.';
    int limit = text[0] == '-' ? 16 : 15;
    if (len > limit && !(dot != nullptr && dot - text < 16)) return -1;
    *out = std::strtod(text, nullptr);
    return 0;
}

int NUM_FromUBin(const uint8_t* bytes, size_t length, int scale, uint8_t* num) {
    if (length > 8) return -1;
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) v = (v << 8) | bytes[i];
    char digits[32];
    int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(v));
    if (v == 0) { set_zero(num); return 0; }
    if (scale <= 0) {
        char full[64];
        std::memcpy(full, digits, static_cast<size_t>(n));
        int z = -scale > 30 ? 30 : -scale;
        std::memset(full + n, '0', static_cast<size_t>(z));
        return from_decimal(false, full, n + z, "", 0, num, false);
    }
    if (scale >= n) {
        char frac[128];
        int z = scale - n;
        if (z > 100) { set_zero(num); return 0; }
        std::memset(frac, '0', static_cast<size_t>(z));
        std::memcpy(frac + z, digits, static_cast<size_t>(n));
        return from_decimal(false, "", 0, frac, z + n, num, false);
    }
    return from_decimal(false, digits, n - scale, digits + (n - scale), scale, num, false);
}

int NUM_FromBin(const uint8_t* bytes, size_t length, int scale, uint8_t* num) {
    if (length > 8) return -1;
    if (length == 0 || !(bytes[0] & 0x80)) return NUM_FromUBin(bytes, length, scale, num);
    uint8_t mag[8];
    int carry = 1;
    for (size_t i = length; i-- > 0;) {
        int b = static_cast<uint8_t>(~bytes[i]) + carry;
        mag[i] = static_cast<uint8_t>(b);
        carry = b >> 8;
    }
    int rc = NUM_FromUBin(mag, length, scale, num);
    if (rc == 0) NUM_Negate(num);
    return rc;
}

int NUM_ToBin(const uint8_t* num, int scale, uint8_t* field, size_t length) {
    std::memset(field, 0, length);
    Unpacked u;
    unpack(num, u);
    if (u.n == 0 || length == 0) return 0;
    // Decimal digits of the magnitude times 10^scale, truncated: digit k of the value has
    // decimal weight 10^(2e - 1 - k).
    int total = 2 * u.n;
    int keep = 2 * u.e + scale;   // number of decimal digits before the (shifted) point
    for (int k = 0; k < keep; ++k) {
        int dig = 0;
        if (k < total) dig = (k & 1) ? u.d[k / 2] % 10 : u.d[k / 2] / 10;
        int carry = dig;
        for (size_t i = length; i-- > 0;) {
            int b = field[i] * 10 + carry;
            field[i] = static_cast<uint8_t>(b);
            carry = b >> 8;
        }
    }
    if (u.neg) {
        int carry = 1;
        for (size_t i = length; i-- > 0;) {
            int b = static_cast<uint8_t>(~field[i]) + carry;
            field[i] = static_cast<uint8_t>(b);
            carry = b >> 8;
        }
    }
    return 0;
}

int NUM_Negate(uint8_t* num) {
    if (num[0] == 0 || NUM_IsZero(num)) return 0;
    if (num[0] == 0xFF) return -1;   // e = 63: the negative byte 0 would be the zero pattern
    if (NUM_Length(num) > static_cast<size_t>(kMaxDigits) + 1) return -1;   // longer than the format
    if (num[0] & 0x80) {
        num[0] = static_cast<uint8_t>(~num[0]);
        size_t i = 1;
        for (; num[i] != 0; ++i) num[i] = static_cast<uint8_t>(102 - num[i]);
        num[i] = 102;
        num[i + 1] = 0;
    } else {
        num[0] = static_cast<uint8_t>(~num[0]);
        size_t i = 1;
        for (; num[i] != 102 && num[i] != 0; ++i) num[i] = static_cast<uint8_t>(102 - num[i]);
        num[i] = 0;
    }
    return 0;
}

int NUM_CompareSlow(const uint8_t* a, const uint8_t* b) {
    uint8_t na[NUM_MAX + 1], nb[NUM_MAX + 1];
    Unpacked u;
    unpack(a, u);
    if (pack(u, na) != 0) set_zero(na);
    unpack(b, u);
    if (pack(u, nb) != 0) set_zero(nb);
    return NUM_Compare(na, nb);
}

namespace {
// Every operand the small-number path declines.
[[gnu::noinline]] int add_general(const uint8_t* a, const uint8_t* b, bool negate_b, uint8_t* out) {
    int rc = fast_add(a, b, negate_b, out);
    if (rc != kSlow) return rc;
    Unpacked ua, ub;
    if (!unpack(a, ua) || !unpack(b, ub)) return -1;   // longer than the format allows
    return add_signed(ua, ub, negate_b, out);
}
}  // namespace

int NUM_Add(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    int rc = add_small(a, b, false, out);
    return rc != kSlow ? rc : add_general(a, b, false, out);
}

int NUM_Subtract(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    int rc = add_small(a, b, true, out);
    return rc != kSlow ? rc : add_general(a, b, true, out);
}

int NUM_CheckPrecScale(uint8_t* num, int precision, int scale) {
    char t[NUM_TEXT_MAX];
    NUM_ToChar(num, t, sizeof t);
    bool neg = t[0] == '-';
    char* s = t + (neg ? 1 : 0);
    char* sep = std::strchr(s, g_num.dec_sep);
    if (sep != nullptr) {
        if (scale <= 0) {
            *sep = '\0';
        } else {
            size_t nf = std::strlen(sep + 1);
            if (nf > static_cast<size_t>(scale)) sep[1 + scale] = '\0';
            size_t len = std::strlen(sep);
            while (len > 1 && sep[len - 1] == '0') sep[--len] = '\0';
            if (len == 1) *sep = '\0';
        }
    }
    // Significant integer digits: a lone leading zero (0.5) is not one.
    const char* ip = s;
    while (*ip == '0') ++ip;
    int ni = 0;
    while (ip[ni] >= '0' && ip[ni] <= '9') ++ni;
    if (ni > precision - (scale > 0 ? scale : 0)) return -1;
    int allowed = precision + (scale != 0) + (precision == scale) + (neg ? 1 : 0);
    if (static_cast<int>(std::strlen(t)) > allowed) return -1;
    uint8_t cut[NUM_MAX];
    if (NUM_FromChar(t, cut) != 0) return -1;
    std::memcpy(num, cut, NUM_Length(cut) + 1);
    return 0;
}
