// dataconv.cpp - value conversion of the client library.
#include "driver/dataconv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/valcodec.h"

namespace qncli {
namespace {

// Converts one value in place between C types. Read copies the value out of the buffer into a Val,
// DataConvert picks a branch by target type, a To helper turns the Val into an integer, double or
// timestamp, and Store or StoreText writes the result back over the buffer. Because the Val owns
// its data, the buffer can be overwritten while the result is built. Refused pairs return -1
// before anything is written, so the buffer then still holds the source value. The binding checks
// at the end work on type codes alone and touch no buffer.
enum class K { None, Int, Dbl, Date, Time, Stamp, Text, Bytes };

// A value read out of its source layout.
struct Val {
    // Tells which member below holds the value: i for Int, d for Dbl, ts for the three date and
    // time kinds, s for Text and Bytes. None means Read did not know the source type.
    K kind = K::None;
    int64_t i = 0;
    double d = 0;
    // A date fills only year, month and day, and a time only hour, minute and second. The rest
    // stays zero, which is why a date converted to a timestamp comes out as midnight.
    VC_Timestamp ts{};
    std::string s;
};

// Copies bytes instead of casting the pointer, so the buffer needs no alignment for T. If the
// buffer is shorter than T, the bytes not covered keep their zero value.
template <typename T>
T Load(const std::string& b) {
    T v{};
    std::memcpy(&v, b.data(), std::min(sizeof v, b.size()));
    return v;
}

// The bit code counts as an 8-bit integer here, so a caller that treats bits differently must test
// for SQL_C_BIT_CODE before calling this.
bool IsInt8(int16_t t) { return t == SQL_C_TINYINT_CODE || t == SQL_C_STINYINT_CODE || t == SQL_C_UTINYINT_CODE || t == SQL_C_BIT_CODE; }
bool IsInt16(int16_t t) { return t == SQL_C_SHORT_CODE || t == SQL_C_SSHORT_CODE || t == SQL_C_USHORT_CODE; }
bool IsInt32(int16_t t) { return t == SQL_C_LONG_CODE || t == SQL_C_SLONG_CODE || t == SQL_C_ULONG_CODE; }
bool IsInt64(int16_t t) { return t == CT_SBIGINT || t == CT_UBIGINT; }

// len matters only for text and binary, where a negative length is read as empty and a positive
// one must not exceed the buffer. Fixed types take their size from the type code.
Val Read(const std::string& b, int32_t len, int16_t t) {
    Val v;
    if (IsInt8(t)) { v.kind = K::Int; v.i = Load<int8_t>(b); }
    else if (IsInt16(t)) { v.kind = K::Int; v.i = Load<int16_t>(b); }
    else if (IsInt32(t)) { v.kind = K::Int; v.i = Load<int32_t>(b); }
    else if (IsInt64(t)) { v.kind = K::Int; v.i = Load<int64_t>(b); }
    else if (t == SQL_C_FLOAT_CODE) { v.kind = K::Dbl; v.d = Load<float>(b); }
    else if (t == SQL_C_DOUBLE_CODE) { v.kind = K::Dbl; v.d = Load<double>(b); }
    else if (t == SQL_C_DATE_CODE) {
        const VC_Date d = Load<VC_Date>(b);
        v.kind = K::Date; v.ts.year = d.year; v.ts.month = d.month; v.ts.day = d.day;
    } else if (t == SQL_C_TIME_CODE) {
        const VC_Time d = Load<VC_Time>(b);
        v.kind = K::Time; v.ts.hour = d.hour; v.ts.minute = d.minute; v.ts.second = d.second;
    } else if (t == SQL_C_TIMESTAMP_CODE) { v.kind = K::Stamp; v.ts = Load<VC_Timestamp>(b); }
    else if (t == SQL_C_CHAR_CODE) { v.kind = K::Text; v.s.assign(b.data(), static_cast<size_t>(std::max(len, 0))); }
    else if (t == SQL_C_BINARY_CODE) { v.kind = K::Bytes; v.s.assign(b.data(), static_cast<size_t>(std::max(len, 0))); }
    return v;
}

// Grows the buffer when it is too small but does not shrink it, so after a conversion the returned
// size, not b.size(), says how many bytes are the value.
template <typename T>
int32_t Store(std::string& b, T v) {
    if (b.size() < sizeof v) b.resize(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return static_cast<int32_t>(sizeof v);
}

// Leaves the text, its NUL and DC_SLACK spare bytes in the buffer. The returned length counts
// neither the NUL nor the slack: "100" returns 3 with 68 - 1 = 67 bytes... held in b.
int32_t StoreText(std::string& b, const std::string& text) {
    b.assign(text);
    b.push_back('\0');
    b.resize(b.size() + DC_SLACK);
    return static_cast<int32_t>(text.size());
}

// Writes the decimal value right-aligned into a field of width characters; a longer text
// keeps only its last width characters.
void LongToStrN(long value, char* field, int width) {
    char tmp[24];
    const int n = std::snprintf(tmp, sizeof tmp, "%ld", value);
    const int take = std::min(n, width);
    // Only the digits are copied, so whatever the field held to their left stays. With width 2 the
    // value 7 goes into the second position and a preset "00" becomes "07".
    std::memcpy(field + width - take, tmp + n - take, static_cast<size_t>(take));
}

// The template supplies the separators and the zero padding, and the helper calls overwrite digits
// at fixed offsets. A date is then the first 10 characters, a time the 8 characters from offset
// 11, and both together all 19.
std::string DateText(const VC_Timestamp& t, bool date, bool time) {
    char text[20] = "0000-00-00 00:00:00";
    LongToStrN(t.year, text, 4);
    LongToStrN(t.month, text + 5, 2);
    LongToStrN(t.day, text + 8, 2);
    LongToStrN(t.hour, text + 11, 2);
    LongToStrN(t.minute, text + 14, 2);
    LongToStrN(t.second, text + 17, 2);
    if (date && time) return std::string(text, 19);
    if (date) return std::string(text, 10);
    return std::string(text + 11, 8);
}

// Reads up to n characters of text as a number with StrToLong's rules.
long Field(const std::string& s, size_t at, size_t n) {
    // substr throws when the start lies past the end, so short text must be caught here. In
    // "1999-12" the day would start at offset 8 of 7 characters and is read as 0.
    if (at >= s.size()) return 0;
    return static_cast<long>(StrToLong(s.substr(at, n).c_str()));
}

// Text always succeeds: a text without leading digits gives 0, not a refusal. Dates, times and
// binary values have no integer form and return false with *out untouched.
bool ToInt(const Val& v, int64_t* out) {
    switch (v.kind) {
    case K::Int: *out = v.i; return true;
    case K::Dbl:
        // NaN and the infinities have no integer value. Finite values are clamped first because
        // casting a double outside the int64_t range is undefined, so 1e19 becomes
        // 9200000000000000000. Truncation goes toward zero: -2.5 gives -2.
        if (!std::isfinite(v.d)) return false;
        *out = static_cast<int64_t>(std::trunc(std::clamp(v.d, -9.2e18, 9.2e18)));
        return true;
    case K::Text: *out = StrToLong(v.s.c_str()); return true;
    default: return false;
    }
}

bool ToDouble(const Val& v, double* out) {
    switch (v.kind) {
    case K::Int: *out = static_cast<double>(v.i); return true;
    case K::Dbl: *out = v.d; return true;
    case K::Text: *out = StrToDouble(v.s.c_str()); return true;
    default: return false;
    }
}

// Date and time sources are copied whole, with zeros in the part they lack. It does not refuse
// date to time or time to date; DataConvert does that after the call.
bool ToStamp(const Val& v, VC_Timestamp* out, int16_t target) {
    switch (v.kind) {
    case K::Date: case K::Time: case K::Stamp: *out = v.ts; return true;
    case K::Text:
        *out = VC_Timestamp{};
        // Text is read by position: year at 0, month at 5, day at 8. The characters between them
        // are not checked, so "1999/12/31" reads like "1999-12-31".
        out->year = static_cast<int16_t>(Field(v.s, 0, 4));
        out->month = static_cast<uint16_t>(Field(v.s, 5, 2));
        out->day = static_cast<uint16_t>(Field(v.s, 8, 2));
        // A timestamp text keeps its time of day; a date text gives midnight.
        if (target == SQL_C_TIMESTAMP_CODE && v.s.size() >= 19 && v.s[13] == ':' && v.s[16] == ':') {
            out->hour = static_cast<uint16_t>(Field(v.s, 11, 2));
            out->minute = static_cast<uint16_t>(Field(v.s, 14, 2));
            out->second = static_cast<uint16_t>(Field(v.s, 17, 2));
        }
        return true;
    default: return false;
    }
}

const char kHex[] = "0123456789ABCDEF";

}  // namespace

// Prints the value in exponent form to get correctly rounded digits and a decimal exponent, then
// places the separator itself. For 1234.5 the digits are "12345" and the exponent is 3, so the
// first 3 + 1 digits form the integer part and "5" the fraction.
std::string DoubleToStr(double v, char dec_sep) {
    if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-Inf" : "Inf");
    const int digits = v < 0 ? 14 : 15;
    // One digit stands before the point, so a precision of digits - 1 yields exactly the wanted
    // number of significant digits.
    char e[48];
    std::snprintf(e, sizeof e, "%.*e", digits - 1, v);
    // e: [-]d.ddddde[+-]xx
    const char* p = e;
    std::string out;
    if (*p == '-') { out.push_back('-'); ++p; }
    std::string mant;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.') mant.push_back(*p);
    // p stands on the 'e' here, and atoi accepts the sign that follows it. Trailing zeros are then
    // stripped, but one digit is kept so that zero still has a mantissa.
    const int exp = std::atoi(p + 1);
    while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
    if (exp < -14 || exp > 17) {
        char g[48];
        // Outside the plain range the exponent form of %g is used, so 1e20 becomes "1e+20". Only
        // the decimal point needs replacing.
        std::snprintf(g, sizeof g, "%.*g", digits, v);
        std::string s = g;
        for (char& c : s)
            if (c == '.') c = dec_sep;
        return s;
    }
    if (exp >= 0) {
        // When the exponent asks for more digits than the mantissa has, zeros fill the gap: 15
        // digits with exponent 17 become 18 digits, as in "123456789012346000".
        std::string ip = mant.substr(0, std::min(mant.size(), static_cast<size_t>(exp) + 1));
        while (ip.size() < static_cast<size_t>(exp) + 1) ip.push_back('0');
        std::string fp = mant.size() > ip.size() ? mant.substr(ip.size()) : "";
        out += ip;
        if (!fp.empty()) { out.push_back(dec_sep); out += fp; }
    } else {
        out += '0';
        out.push_back(dec_sep);
        // The first significant digit stands at decimal place -exp, so -exp - 1 zeros come before
        // it. For 0.000001 the exponent is -6, giving five zeros and then "1".
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += mant;
    }
    // Negative zero passes the sign step above and would otherwise be shown as "-0".
    if (out == "-0") out = "0";
    return out;
}

// Parsing stops at the first character that is not a digit and reports no error, so "12abc" is 12
// and both "" and "abc" are 0.
int64_t StrToLong(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool neg = false;
    while (*p == '+' || *p == '-') {
        if (*p == '-') neg = !neg;
        ++p;
    }
    // Unsigned arithmetic makes a too long digit run wrap modulo 2^64, where a signed accumulator
    // would overflow with undefined behaviour.
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<uint64_t>(*p - '0');
    return neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

// At most 110 characters are looked at. from_chars accepts neither leading blanks nor a plus sign,
// so both are removed first.
double StrToDouble(const char* text) {
    std::string s(text, strnlen(text, 110));
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    s.erase(0, b);
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    const size_t comma = s.find(',');
    // A comma becomes the point only if the text has no point. "1,5" is read as 1.5, while
    // "1,234.5" keeps its comma and parsing stops there with 1.
    if (s.find('.') == std::string::npos && comma != std::string::npos) s[comma] = '.';
    double d = 0;
    // On failure from_chars leaves d alone, so unreadable text gives 0. Text after the number is
    // ignored.
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;
}

int32_t CTypeSize(int16_t t) {
    if (IsInt64(t)) return 8;
    return VC_FixedSize(t);
}

int32_t DataConvert(std::string& buf, int32_t len, int16_t target, int16_t source, char dec_sep) {
    const Val v = Read(buf, len, source);
    if (v.kind == K::None) return -1;
    if (target == SQL_C_CHAR_CODE) {
        switch (v.kind) {
        case K::Int: return StoreText(buf, std::to_string(v.i));
        case K::Dbl: return StoreText(buf, DoubleToStr(v.d, dec_sep));
        case K::Date: return StoreText(buf, DateText(v.ts, true, false));
        case K::Time: return StoreText(buf, DateText(v.ts, false, true));
        case K::Stamp: return StoreText(buf, DateText(v.ts, true, true));
        case K::Text: return StoreText(buf, v.s);
        case K::Bytes: {
            std::string hex;
            // The unsigned char matters: a signed byte such as 0xAB would give a negative index
            // into kHex. Here it yields 'A' and 'B'.
            for (unsigned char c : v.s) { hex.push_back(kHex[c >> 4]); hex.push_back(kHex[c & 15]); }
            return StoreText(buf, hex);
        }
        default: return -1;
        }
    }
    if (target == SQL_C_BINARY_CODE) {
        if (v.kind != K::Text && v.kind != K::Bytes) {
            // A fixed value is handed over as its own bytes.
            const int32_t n = CTypeSize(source);
            return n > 0 ? n : -1;
        }
        buf.assign(v.s);
        buf.resize(buf.size() + DC_SLACK);
        return static_cast<int32_t>(v.s.size());
    }
    int64_t i = 0;
    if (IsInt8(target) || IsInt16(target) || IsInt32(target) || IsInt64(target)) {
        if (!ToInt(v, &i)) return -1;
        // Must come before the IsInt8 test, which is also true for the bit code. A nonzero integer
        // becomes 1, whereas narrowing would turn 256 into 0.
        if (target == SQL_C_BIT_CODE) return Store(buf, static_cast<uint8_t>(i != 0));
        if (IsInt8(target)) return Store(buf, static_cast<int8_t>(i));
        // Narrowing keeps the low bits without a range check: 70000 becomes 70000 - 65536 = 4464.
        if (IsInt16(target)) return Store(buf, static_cast<int16_t>(i));
        if (IsInt32(target)) return Store(buf, static_cast<int32_t>(i));
        return Store(buf, i);
    }
    if (target == SQL_C_FLOAT_CODE || target == SQL_C_DOUBLE_CODE) {
        double d = 0;
        if (!ToDouble(v, &d)) return -1;
        return target == SQL_C_FLOAT_CODE ? Store(buf, static_cast<float>(d)) : Store(buf, d);
    }
    if (target == SQL_C_DATE_CODE || target == SQL_C_TIME_CODE || target == SQL_C_TIMESTAMP_CODE) {
        VC_Timestamp ts{};
        if (!ToStamp(v, &ts, target)) return -1;
        // ToStamp succeeds for these two pairs but the wanted half would be all zeros, so they are
        // refused here.
        if (v.kind == K::Time && target == SQL_C_DATE_CODE) return -1;
        if (v.kind == K::Date && target == SQL_C_TIME_CODE) return -1;
        if (v.kind == K::Text && target == SQL_C_TIME_CODE) ts.hour = ts.minute = ts.second = 0;
        if (target == SQL_C_DATE_CODE) return Store(buf, VC_Date{ts.year, ts.month, ts.day});
        if (target == SQL_C_TIME_CODE) return Store(buf, VC_Time{ts.hour, ts.minute, ts.second});
        if (v.kind == K::Time) ts.year = 0, ts.month = 0, ts.day = 0;
        return Store(buf, ts);
    }
    return -1;
}

bool IsValidSQLType(int16_t t) { return (t >= 1 && t <= 12) || (t >= -7 && t <= -1); }

// An explicit C type passes through unchecked, whatever the SQL type. A result of 0 means that the
// SQL type has no default.
int16_t GetDefaultCType(int16_t sql, int16_t c) {
    if (c != CT_DEFAULT) return c;
    switch (sql) {
    case 1: case 2: case 3: case 12: case -1: case -5: return SQL_C_CHAR_CODE;
    case 4: return SQL_C_LONG_CODE;
    case 5: return SQL_C_SHORT_CODE;
    case 6: case 8: return SQL_C_DOUBLE_CODE;
    case 7: return SQL_C_FLOAT_CODE;
    // The SQL code is returned as a C code, which relies on both numberings agreeing for these
    // three values.
    case 9: case 10: case 11: return sql;
    case -7: return SQL_C_BIT_CODE;
    case -6: return SQL_C_TINYINT_CODE;
    case -2: case -3: case -4: return SQL_C_BINARY_CODE;
    default: return 0;
    }
}

bool IsSQLConvertibleToC(int16_t sql, int16_t c) {
    // These targets are accepted before the SQL type is looked at, so even an invalid SQL type
    // such as 0 passes. IsValidSQLType has to be asked separately.
    if (c == SQL_C_CHAR_CODE || c == CT_DEFAULT || c == SQL_C_BINARY_CODE) return true;
    const bool numeric_c = c == SQL_C_LONG_CODE || c == SQL_C_SHORT_CODE || c == SQL_C_FLOAT_CODE || c == SQL_C_DOUBLE_CODE ||
                           c == SQL_C_TINYINT_CODE || c == SQL_C_BIT_CODE || (c <= -15 && c >= -18) || c == SQL_C_STINYINT_CODE ||
                           c == SQL_C_UTINYINT_CODE || IsInt64(c);
    const bool known_c = numeric_c || c == SQL_C_DATE_CODE || c == SQL_C_TIME_CODE || c == SQL_C_TIMESTAMP_CODE;
    // Character types accept the known C types, since text can be parsed into them. CT_WCHAR is
    // not among these and is refused.
    if (sql == 1 || sql == 12 || sql == -1) return known_c;
    if ((sql >= 2 && sql <= 8) || sql == -5 || sql == -6 || sql == -7) return numeric_c;
    if (sql == 9) return c == SQL_C_DATE_CODE || c == SQL_C_TIMESTAMP_CODE;
    if (sql == 10) return c == SQL_C_TIME_CODE || c == SQL_C_TIMESTAMP_CODE;
    if (sql == 11) return c == SQL_C_DATE_CODE || c == SQL_C_TIME_CODE || c == SQL_C_TIMESTAMP_CODE;
    return false;
}

}  // namespace qncli
