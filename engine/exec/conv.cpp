// conv.cpp - the value-conversion matrix (see conv.h).
#include "engine/exec/conv.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <array>
#include <string>
#include <utility>

#include "common/log.h"
#include "engine/exec/num.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "head/trap.h"
#include "head/codes.h"

namespace {

// Converts a value between 11 classes through a table of 121 functions, one for each pair of
// source and target. CToC is the way in: it maps the C types to classes, widens float, one-byte
// and unsigned sources, and calls either the table or the separate path for unsigned and one-byte
// integer targets. Hard errors throw ErrorTrap; soft ones go through ConvertError, which throws or
// just logs as the connection is set, so the code after a soft error must still have a value to
// store. A result that does not fit its buffer gives -1 or, for texts, is cut. The comparisons
// share the date and time numbers with the conversions.
CON* con_of(STMT* stmt) { return stmt ? STMT_Connection(stmt) : nullptr; }

// Fixed-size results: copied whole or not at all.
template <typename T>
int put(void* dst, int32_t cap, const T& v) {
    // The size is tested before anything is written, so -1 leaves dst as it was.
    if (cap < static_cast<int32_t>(sizeof(T))) return -1;
    std::memcpy(dst, &v, sizeof(T));
    return static_cast<int>(sizeof(T));
}
// Copying the bytes means that src needs no alignment, as for a field somewhere inside a row
// buffer.
template <typename T>
T get(const void* src) {
    T v;
    std::memcpy(&v, src, sizeof(T));
    return v;
}

// Copies at most max characters of a text (and never more than cap - 1) and terminates it.
int copy_text(const char* s, size_t max, void* dst, int32_t cap) {
    // Without room for the terminator nothing can be stored. Otherwise a long text is cut without
    // an error: "abcdef" into 4 bytes gives "abc" and returns 3.
    if (cap <= 0) return -1;
    size_t n = strnlen(s, max);
    if (n > static_cast<size_t>(cap - 1)) n = static_cast<size_t>(cap - 1);
    // memmove allows the source and the destination to overlap.
    std::memmove(dst, s, n);
    static_cast<char*>(dst)[n] = '\0';
    return static_cast<int>(n);
}
int char_result(const char* s, void* dst, int32_t cap) { return copy_text(s, CONV_CHAR_MAX, dst, cap); }

// Puts the offending value into the debug log, since the CONV_Raise that follows its callers' use
// of it passes on a state but no text.
void log_failed(STMT* stmt, const char* text) {
    LOGMSG(con_of(stmt), LOG_DBG, "Failed from (%s)", text);
}

// The soft-error texts carry the value; they are formatted here and then go through the rule.
template <typename... A>
void soft(STMT* stmt, const char* state, int line, const char* fmt, const A&... a) {
    // The extra last element keeps the array from being empty when there are no arguments; the
    // count passed on leaves it out.
    const LogArg args[sizeof...(A) + 1] = {LogArg(a)..., LogArg(0)};
    std::string text = LOG_Format(fmt, args, sizeof...(A));
    // The digits of the state serve as the native error code too, so "22003" gives 22003. This
    // call may return, and the caller then goes on with its substitute value.
    ConvertError(stmt, static_cast<int32_t>(std::atoi(state)), line, state, text.c_str());
}

// Splits yyyymmdd by division: 20000229 gives 2000, then 200002 % 100 = 2, then 29. It checks
// nothing, so callers test the number with date_ok first.
DATE_STRUCT date_of_number(int32_t n) {
    DATE_STRUCT d;
    d.year = static_cast<int16_t>(n / 10000);
    d.month = static_cast<uint16_t>(n / 100 % 100);
    d.day = static_cast<uint16_t>(n % 100);
    return d;
}
TIME_STRUCT time_of_number(int32_t n) {
    TIME_STRUCT t;
    t.hour = static_cast<uint16_t>(n / 10000);
    t.minute = static_cast<uint16_t>(n / 100 % 100);
    t.second = static_cast<uint16_t>(n % 100);
    return t;
}
// The sign is tested first because a negative number has no sensible parts. Zero fails as well,
// since its month and day are 0.
bool date_ok(int32_t n) {
    return n >= 0 && date_is_valid(n / 10000, n / 100 % 100, n % 100);
}
// Takes the date in the local time zone of the process, for times that are turned into timestamps.
DATE_STRUCT today() {
    time_t now = std::time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    DATE_STRUCT d;
    d.year = static_cast<int16_t>(tmv.tm_year + 1900);
    d.month = static_cast<uint16_t>(tmv.tm_mon + 1);
    d.day = static_cast<uint16_t>(tmv.tm_mday);
    return d;
}

// A timestamp from a date number and a time number with hundredths.
int pair_to_tstamp(STMT* stmt, int32_t date, int32_t time, void* dst, int32_t cap) {
    // The last two digits are hundredths: 12345678 gives 123456 here, read as 12:34:56, and leaves
    // 78 for the fraction.
    int32_t hms = time / 100;
    TIME_STRUCT t = time_of_number(hms);
    // The test on time itself is needed because -50 / 100 is 0, which would pass as midnight.
    if (!date_ok(date) || time < 0 || !time_is_valid(t.hour, t.minute, t.second)) {
        char text[48];
        std::snprintf(text, sizeof text, "%d %d", date, time);
        log_failed(stmt, text);
        CONV_Raise(stmt, SQLSTATE_DATETIME_OVERFLOW, __LINE__);
    }
    DATE_STRUCT d = date_of_number(date);
    // The fraction counts nanoseconds, so 78 hundredths become 780000000.
    TIMESTAMP_STRUCT ts{d.year, d.month, d.day, t.hour, t.minute, t.second,
                        static_cast<uint32_t>(time % 100) * 10000000u};
    return put(dst, cap, ts);
}

// Decimal integer text: leading blanks and a sign; returns the value (clamped to 64 bits) and
// where the digits ended.
long long read_integer(const char* s, const char** end, bool* range) {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for this call's.
    errno = 0;
    char* e = nullptr;
    // An empty text gives 0 with end on its terminator, so callers that test *end accept it as 0.
    // A trailing blank, as in "12 ", leaves end on the blank and counts as an error.
    long long v = std::strtoll(s, &e, 10);
    *range = errno == ERANGE;
    *end = e;
    return v;
}

// The numeric text rule for NUMERIC to CHAR.
void numeric_text_rule(STMT* stmt, char* t) {
    char sep = NUM_DecSepChar();
    // The sign is stepped over so that the zeros behind it can be removed while it stays in place.
    char* s = t + (t[0] == '-' ? 1 : 0);
    bool has_sep = std::strchr(s, sep) != nullptr || std::strchr(s, '.') != nullptr;
    int leading_zero = CONV_Setting(stmt, CON_LeadingZero, 1);
    int zero_pad = CONV_Setting(stmt, CON_ZeroPadDecimal, 0);
    // Leading zeros stay just when the setting is on and there is a decimal part. With the setting
    // off "0.50" becomes ".50"; a whole number loses them either way.
    if (!(leading_zero && has_sep)) {
        size_t k = 0;
        while (s[k] == '0' || s[k] == ' ') ++k;
        // A text made of zeros alone is left whole, or "0" would turn into an empty text.
        if (k > 0 && s[k] != '\0') std::memmove(s, s + k, std::strlen(s + k) + 1);
    }
    // Needs the separator: without that test 100 would become 1. "12.50" turns into "12.5", and
    // "12.00" first into "12." and then, in the next step, into "12".
    if (has_sep && !zero_pad) {
        size_t n = std::strlen(s);
        while (n > 0 && s[n - 1] == '0') s[--n] = '\0';
        if (n > 0 && (s[n - 1] == sep || s[n - 1] == '.')) s[--n] = '\0';
        // With the leading zero gone, "0.00" was ".00" and has now lost everything, so a single 0
        // is put back.
        if (n == 0) { s[0] = '0'; s[1] = '\0'; }
    }
}

// The integer part of a NUM's text (for NUMERIC to DATE and TIME).
int32_t numeric_int(const uint8_t* num) {
    int32_t v = 0;
    NUM_ToLong(num, &v);
    return v;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses the 36-character GUID text (or the braced 38-character one) into its canonical
// upper-case form; false for anything else.
bool parse_guid(const char* s, char out[37]) {
    // The limit of 40 is enough to tell 36 and 38 from anything longer without reading a long text
    // to its end.
    size_t n = strnlen(s, 40);
    if (n == 38 && s[0] == '{' && s[37] == '}') { ++s; n = 36; }
    if (n != 36) return false;
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < 36; ++i) {
        // The hyphens must stand at these four places, which makes groups of 8, 4, 4, 4 and 12
        // digits. On a false return out may hold the first part of the text, so the caller must
        // replace it.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
            out[i] = '-';
            continue;
        }
        int h = hexval(s[i]);
        if (h < 0) return false;
        out[i] = hex[h];
    }
    out[36] = '\0';
    return true;
}

// Reads the 7 length digits of a LONGVARBINARY value.
size_t lvb_count(const char* s) {
    // Stops early at a character that is not a digit, so an empty text counts as 0 bytes;
    // "0000012" gives 12.
    size_t c = 0;
    for (int i = 0; i < LVB_DIGITS && s[i] >= '0' && s[i] <= '9'; ++i) c = c * 10 + size_t(s[i] - '0');
    return c;
}

double as_double_src(const void* src) { return get<double>(src); }
// Declared ahead because CompareCToC uses it before its body appears.
int64_t tstamp_time_wide(const TIMESTAMP_STRUCT& t);

// The cells, from class F to class T.
int cell(int F, int T, STMT* stmt, const void* src, void* dst, int32_t cap) {
    const char* s = static_cast<const char*>(src);
    char buf[NUM_TEXT_MAX];
    // The index is built as in Convertor, so each pair has its own number. A pair without a case
    // here is refused after the switch.
    switch (F * CONV_NCLASS + T) {
    // ---- from char
    case CONV_CHAR_CLASS * CONV_NCLASS + CONV_CHAR_CLASS: return char_result(s, dst, cap);
    case CONV_CHAR_CLASS * CONV_NCLASS + CONV_SHORT_CLASS: {
        const char* end;
        bool range;
        long long v = read_integer(s, &end, &range);
        // Text that is not an integer is a hard error for SMALLINT, while the INTEGER cell below
        // treats it as a soft one.
        if (*end != '\0') {
            log_failed(stmt, s);
            CONV_Raise(stmt, SQLSTATE_ASSIGNMENT_ERROR, __LINE__);
        }
        if (range || v < INT16_MIN || v > INT16_MAX)
            soft(stmt, SQLSTATE_OUT_OF_RANGE, __LINE__, "Arithmetic overflow error for data type smallint, value = %d.",
                 v);
        return put(dst, cap, static_cast<int16_t>(v));
    }
    case CONV_CHAR_CLASS * CONV_NCLASS + CONV_LONG_CLASS: {
        const char* end;
        bool range;
        long long v = read_integer(s, &end, &range);
        // When the soft error returns, the digits read so far are kept: "12abc" stores 12 and
        // "abc" stores 0.
        if (*end != '\0')
            soft(stmt, SQLSTATE_ASSIGNMENT_ERROR, __LINE__, "Error converting data type varchar to integer");
        if (range || v < INT32_MIN || v > INT32_MAX)
            soft(stmt, SQLSTATE_OUT_OF_RANGE, __LINE__, "Arithmetic overflow error for data type long, value = %s.", s);
        return put(dst, cap, static_cast<int32_t>(v));
    }
    case CONV_CHAR_CLASS * CONV_NCLASS + CONV_DOUBLE_CLASS: {
        char* end = nullptr;
        double d = std::strtod(s, &end);
        if (*end != '\0') soft(stmt, SQLSTATE_ASSIGNMENT_ERROR, __LINE__, "Error converting data type varchar to float");
        return put(dst, cap, d);
    }
    case CONV_CHAR_CLASS * CONV_NCLASS + CONV_NUMERIC_CLASS: {
        uint8_t num[NUM_MAX];
        int rc = NUM_FromChar(s, num);
        // Out of range has a return code of its own and is raised with its own state; other
        // failures count as text that is not a number.
        if (rc == -2) CONV_RaiseText(stmt, "22003", 22003, "Numeric value out of range", __LINE__);
        if (rc != 0) {
            log_failed(stmt, s);
            CONV_Raise(stmt, SQLSTATE_ASSIGNMENT_ERROR, __LINE__);
        }
        // A NUM is handled as a run of bytes ended by a zero, so the text copy can measure and
        // move it.
        return copy_text(reinterpret_cast<const char*>(num), CONV_CHAR_MAX, dst, cap);
    }
    case CONV_CHAR_CLASS * CONV_NCLASS + CONV_DATE_CLASS: {
        DATE_STRUCT d;
        // Dates are validated unless the connection allows invalid ones. That choice also decides
        // about empty text: refused when validating, else stored as 0000-00-00.
        int validate = !CONV_Setting(stmt, CON_AllowInvalidDates, 0);
        if (DATE_FromChar(s, &d, validate) != 0) {
            log_failed(stmt, s);
            CONV_Raise(stmt, SQLSTATE_DATETIME_OVERFLOW, __LINE__);
        }
        return put(dst, cap, d);
    }
    case CONV_CHAR_CLASS * CONV_NCLASS + CONV_TSTAMP_CLASS: {
        TIMESTAMP_STRUCT ts;
        if (TSTAMP_FromChar(s, &ts) != 0) {
            log_failed(stmt, s);
            CONV_Raise(stmt, SQLSTATE_DATETIME_OVERFLOW, __LINE__);
        }
        return put(dst, cap, ts);
    }
    case CONV_CHAR_CLASS * CONV_NCLASS + CONV_TIME_CLASS: {
        TIME_STRUCT t;
        if (TIME_FromChar(s, &t) != 0) {
            log_failed(stmt, s);
            CONV_Raise(stmt, SQLSTATE_DATETIME_OVERFLOW, __LINE__);
        }
        return put(dst, cap, t);
    }
    case CONV_CHAR_CLASS * CONV_NCLASS + CONV_GUID_CLASS: {
        char g[37];
        if (!parse_guid(s, g)) {
            soft(stmt, SQLSTATE_ASSIGNMENT_ERROR, __LINE__, "Error converting data type char to guid");
            // The failed parse may have left g half filled, so the zero GUID replaces it for the
            // case where the soft error returns.
            std::strcpy(g, "00000000-0000-0000-0000-000000000000");
        }
        return copy_text(g, 36, dst, cap);
    }
    // Pairs with LONGCHAR on either side are cut at the longer limit, not at CONV_CHAR_MAX as
    // plain texts are.
    case CONV_CHAR_CLASS * CONV_NCLASS + CONV_LONGCHAR_CLASS:
    case CONV_LONGCHAR_CLASS * CONV_NCLASS + CONV_CHAR_CLASS:
    case CONV_LONGCHAR_CLASS * CONV_NCLASS + CONV_LONGCHAR_CLASS:
        return copy_text(s, CONV_LONGCHAR_MAX, dst, cap);

    // ---- from short
    case CONV_SHORT_CLASS * CONV_NCLASS + CONV_CHAR_CLASS:
        std::snprintf(buf, sizeof buf, "%d", get<int16_t>(src));
        return char_result(buf, dst, cap);
    case CONV_SHORT_CLASS * CONV_NCLASS + CONV_SHORT_CLASS: return put(dst, cap, get<int16_t>(src));
    case CONV_SHORT_CLASS * CONV_NCLASS + CONV_LONG_CLASS:
        return put(dst, cap, static_cast<int32_t>(get<int16_t>(src)));
    case CONV_SHORT_CLASS * CONV_NCLASS + CONV_DOUBLE_CLASS:
        return put(dst, cap, static_cast<double>(get<int16_t>(src)));
    case CONV_SHORT_CLASS * CONV_NCLASS + CONV_NUMERIC_CLASS: {
        uint8_t num[NUM_MAX];
        NUM_FromLong(get<int16_t>(src), num);
        return copy_text(reinterpret_cast<const char*>(num), CONV_CHAR_MAX, dst, cap);
    }

    // ---- from long
    case CONV_LONG_CLASS * CONV_NCLASS + CONV_CHAR_CLASS:
        std::snprintf(buf, sizeof buf, "%d", get<int32_t>(src));
        return char_result(buf, dst, cap);
    case CONV_LONG_CLASS * CONV_NCLASS + CONV_SHORT_CLASS: {
        int32_t v = get<int32_t>(src);
        if (v < INT16_MIN || v > INT16_MAX)
            soft(stmt, SQLSTATE_OUT_OF_RANGE, __LINE__, "Arithmetic overflow error for data type smallint, value = %d. ", v);
        return put(dst, cap, static_cast<int16_t>(v));
    }
    case CONV_LONG_CLASS * CONV_NCLASS + CONV_LONG_CLASS: return put(dst, cap, get<int32_t>(src));
    case CONV_LONG_CLASS * CONV_NCLASS + CONV_DOUBLE_CLASS:
        return put(dst, cap, static_cast<double>(get<int32_t>(src)));
    case CONV_LONG_CLASS * CONV_NCLASS + CONV_NUMERIC_CLASS: {
        uint8_t num[NUM_MAX];
        NUM_FromLong(get<int32_t>(src), num);
        return copy_text(reinterpret_cast<const char*>(num), CONV_CHAR_MAX, dst, cap);
    }
    case CONV_LONG_CLASS * CONV_NCLASS + CONV_DATE_CLASS: {
        int32_t n = get<int32_t>(src);
        // An impossible date such as 20001301 is stored as 0000-00-00 without an error, which
        // COL_PutDate counts on. The NUMERIC cell raises an error for the same number.
        return put(dst, cap, date_ok(n) ? date_of_number(n) : DATE_STRUCT{0, 0, 0});
    }
    case CONV_LONG_CLASS * CONV_NCLASS + CONV_TSTAMP_CLASS:
        // A lone integer is a date number: midnight of that day.
        return pair_to_tstamp(stmt, get<int32_t>(src), 0, dst, cap);
    case CONV_LONG_CLASS * CONV_NCLASS + CONV_TIME_CLASS:
        return put(dst, cap, time_of_number(get<int32_t>(src)));

    // ---- from double
    case CONV_DOUBLE_CLASS * CONV_NCLASS + CONV_CHAR_CLASS:
        // A negative result means that no text was made, and %g then gives the value in a shorter
        // form.
        if (NUM_DoubleText(as_double_src(src), buf, sizeof buf) < 0)
            std::snprintf(buf, sizeof buf, "%g", as_double_src(src));
        return char_result(buf, dst, cap);
    case CONV_DOUBLE_CLASS * CONV_NCLASS + CONV_SHORT_CLASS: {
        double d = as_double_src(src);
        double t = std::trunc(d);
        // The fraction is cut before the test, so 32767.9 fits. Written as a negation, the test
        // also catches NaN, for which each comparison is false.
        if (!(t >= INT16_MIN && t <= INT16_MAX)) {
            soft(stmt, SQLSTATE_OUT_OF_RANGE, __LINE__, "Arithmetic overflow error for data type smallint, value = %f. ", d);
            // Converting a double outside the target's range is undefined in C++, so when the soft
            // error returns the value is brought to the nearest limit, or to 0 for NaN. The
            // INTEGER cell does the same.
            t = std::isnan(t) ? 0 : (t < 0 ? INT16_MIN : INT16_MAX);
        }
        return put(dst, cap, static_cast<int16_t>(t));
    }
    case CONV_DOUBLE_CLASS * CONV_NCLASS + CONV_LONG_CLASS: {
        double d = as_double_src(src);
        // Truncated first: 2147483647.9 is 2147483647, -2147483648.0 is beyond the range.
        if (!(std::trunc(d) >= -2147483647.0 && std::trunc(d) <= 2147483647.0)) {
            soft(stmt, SQLSTATE_OUT_OF_RANGE, __LINE__, "Arithmetic overflow error for data type integer, value = %f. ", d);
            return put(dst, cap, std::isnan(d) ? 0 : (d < 0 ? INT32_MIN : INT32_MAX));
        }
        return put(dst, cap, static_cast<int32_t>(std::trunc(d)));
    }
    case CONV_DOUBLE_CLASS * CONV_NCLASS + CONV_DOUBLE_CLASS: return put(dst, cap, as_double_src(src));
    case CONV_DOUBLE_CLASS * CONV_NCLASS + CONV_NUMERIC_CLASS: {
        uint8_t num[NUM_MAX];
        if (NUM_FromDouble(as_double_src(src), num) != 0) {
            soft(stmt, SQLSTATE_OUT_OF_RANGE, __LINE__, "Arithmetic overflow error for data type numeric, value = %f. ",
                 as_double_src(src));
            // A one-byte NUM takes the place of the failed result; the zero behind it is what the
            // copy below stops at.
            num[0] = 0x80;
            num[1] = 0;
        }
        return copy_text(reinterpret_cast<const char*>(num), CONV_CHAR_MAX, dst, cap);
    }

    // ---- from numeric
    case CONV_NUMERIC_CLASS * CONV_NCLASS + CONV_CHAR_CLASS:
        NUM_ToChar(static_cast<const uint8_t*>(src), buf, sizeof buf);
        // Runs on the finished text and can shorten it in place, so it must come before the length
        // is taken.
        numeric_text_rule(stmt, buf);
        return char_result(buf, dst, cap);
    case CONV_NUMERIC_CLASS * CONV_NCLASS + CONV_SHORT_CLASS: {
        int32_t v = 0;
        int rc = NUM_ToLong(static_cast<const uint8_t*>(src), &v);
        if (rc != 0 || v < INT16_MIN || v > INT16_MAX)
            soft(stmt, SQLSTATE_OUT_OF_RANGE, __LINE__, "Arithmetic overflow error for data type smallint, value = %d. ", v);
        return put(dst, cap, static_cast<int16_t>(v));
    }
    case CONV_NUMERIC_CLASS * CONV_NCLASS + CONV_LONG_CLASS: {
        int32_t v = 0;
        if (NUM_ToLong(static_cast<const uint8_t*>(src), &v) != 0) {
            // A number that did not fit cannot be shown through v, so the message prints the NUM's
            // own text.
            NUM_ToChar(static_cast<const uint8_t*>(src), buf, sizeof buf);
            soft(stmt, SQLSTATE_OUT_OF_RANGE, __LINE__, "Arithmetic overflow error for data type integer, value = %s. ", buf);
        }
        return put(dst, cap, v);
    }
    case CONV_NUMERIC_CLASS * CONV_NCLASS + CONV_DOUBLE_CLASS: {
        double d = 0;
        // Raised directly, so this overflow throws even where the conversion check is off.
        if (NUM_ToDouble(static_cast<const uint8_t*>(src), &d) != 0)
            CONV_RaiseText(stmt, SQLSTATE_OUT_OF_RANGE, 22003, "Arithmetic overflow error for data type float", __LINE__);
        return put(dst, cap, d);
    }
    case CONV_NUMERIC_CLASS * CONV_NCLASS + CONV_NUMERIC_CLASS: {
        uint8_t num[NUM_MAX + 2];
        size_t n = strnlen(s, CONV_CHAR_MAX);
        std::memcpy(num, s, n);
        num[n] = 0;   // the value keeps its bytes: a stored NUM is the one that was written
        return copy_text(reinterpret_cast<const char*>(num), CONV_CHAR_MAX, dst, cap);
    }
    case CONV_NUMERIC_CLASS * CONV_NCLASS + CONV_DATE_CLASS: {
        int32_t n = numeric_int(static_cast<const uint8_t*>(src));
        if (!date_ok(n)) CONV_Raise(stmt, SQLSTATE_DATETIME_OVERFLOW, __LINE__);
        return put(dst, cap, date_of_number(n));
    }
    case CONV_NUMERIC_CLASS * CONV_NCLASS + CONV_TSTAMP_CLASS: {
        // The number is read as yyyymmddhhmmsscc, 16 digits. The text starts at t + 1 to keep one
        // byte free in front for a missing zero.
        char t[NUM_TEXT_MAX + 1];
        int n = NUM_ToChar(static_cast<const uint8_t*>(src), t + 1, sizeof t - 1);
        const char* p = t + 1;
        // A year from 100 to 999 prints one digit short: 0999-12-31 makes 9991231 and 15 digits in
        // all. The zero in front restores the fixed positions.
        if (n == 15) { t[0] = '0'; p = t; n = 16; }
        bool digits = n == 16;
        // A sign or a decimal separator fails here too, so a negative or fractional number is
        // refused.
        for (int i = 0; digits && i < 16; ++i) digits = p[i] >= '0' && p[i] <= '9';
        if (!digits) CONV_Raise(stmt, SQLSTATE_RESTRICTED_TYPE, __LINE__);
        char d8[9], t8[9];
        // 2000022912345678 splits into 20000229 and 12345678, that is 12:34:56.78. Each half has 8
        // digits and fits 32 bits.
        std::memcpy(d8, p, 8);
        d8[8] = '\0';
        std::memcpy(t8, p + 8, 8);
        t8[8] = '\0';
        return pair_to_tstamp(stmt, std::atoi(d8), std::atoi(t8), dst, cap);
    }
    case CONV_NUMERIC_CLASS * CONV_NCLASS + CONV_TIME_CLASS:
        return put(dst, cap, time_of_number(numeric_int(static_cast<const uint8_t*>(src))));

    // ---- from date
    case CONV_DATE_CLASS * CONV_NCLASS + CONV_CHAR_CLASS: {
        DATE_STRUCT d = get<DATE_STRUCT>(src);
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
        return char_result(buf, dst, cap);
    }
    case CONV_DATE_CLASS * CONV_NCLASS + CONV_LONG_CLASS:
        return put(dst, cap, CONV_DateNumber(get<DATE_STRUCT>(src)));
    case CONV_DATE_CLASS * CONV_NCLASS + CONV_NUMERIC_CLASS: {
        uint8_t num[NUM_MAX];
        NUM_FromLong(CONV_DateNumber(get<DATE_STRUCT>(src)), num);
        return copy_text(reinterpret_cast<const char*>(num), CONV_CHAR_MAX, dst, cap);
    }
    case CONV_DATE_CLASS * CONV_NCLASS + CONV_DATE_CLASS: return put(dst, cap, get<DATE_STRUCT>(src));
    case CONV_DATE_CLASS * CONV_NCLASS + CONV_TSTAMP_CLASS: {
        DATE_STRUCT d = get<DATE_STRUCT>(src);
        return put(dst, cap, TIMESTAMP_STRUCT{d.year, d.month, d.day, 0, 0, 0, 0});
    }

    // ---- from timestamp
    case CONV_TSTAMP_CLASS * CONV_NCLASS + CONV_CHAR_CLASS: {
        TIMESTAMP_STRUCT t = get<TIMESTAMP_STRUCT>(src);
        // The fraction is left out of the text, so a trip through CHAR loses the hundredths.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
        return char_result(buf, dst, cap);
    }
    case CONV_TSTAMP_CLASS * CONV_NCLASS + CONV_LONG_CLASS: {
        TIMESTAMP_STRUCT t = get<TIMESTAMP_STRUCT>(src);
        // Gives the date alone, since the date and time digits together would not fit 32 bits.
        return put(dst, cap, CONV_DateNumber(DATE_STRUCT{t.year, t.month, t.day}));
    }
    case CONV_TSTAMP_CLASS * CONV_NCLASS + CONV_NUMERIC_CLASS: {
        TIMESTAMP_STRUCT t = get<TIMESTAMP_STRUCT>(src);
        // The padding keeps the time at 8 digits: 01:02:03.04 must give 01020304 for the NUMERIC
        // to TIMESTAMP cell to split it again. The number goes through text because it is too
        // large for NUM_FromLong's 32-bit callers here.
        std::snprintf(buf, sizeof buf, "%08d%08d", CONV_DateNumber(DATE_STRUCT{t.year, t.month, t.day}),
                      CONV_TstampTimeNumber(t));
        uint8_t num[NUM_MAX];
        if (NUM_FromChar(buf, num) != 0) CONV_Raise(stmt, SQLSTATE_DATETIME_OVERFLOW, __LINE__);
        return copy_text(reinterpret_cast<const char*>(num), CONV_CHAR_MAX, dst, cap);
    }
    case CONV_TSTAMP_CLASS * CONV_NCLASS + CONV_DATE_CLASS: {
        TIMESTAMP_STRUCT t = get<TIMESTAMP_STRUCT>(src);
        // A time of day would be lost, so this is posted on the statement before the date is
        // stored; a timestamp at exact midnight converts without it. The TIME cell below drops the
        // date without a message.
        if (t.hour || t.minute || t.second || t.fraction)
            if (stmt) STMT_PostError(__FILE__, __LINE__, stmt, SQLSTATE_TRUNCATED, 0, "Data truncated");
        return put(dst, cap, DATE_STRUCT{t.year, t.month, t.day});
    }
    case CONV_TSTAMP_CLASS * CONV_NCLASS + CONV_TSTAMP_CLASS: return put(dst, cap, get<TIMESTAMP_STRUCT>(src));
    case CONV_TSTAMP_CLASS * CONV_NCLASS + CONV_TIME_CLASS: {
        TIMESTAMP_STRUCT t = get<TIMESTAMP_STRUCT>(src);
        return put(dst, cap, TIME_STRUCT{t.hour, t.minute, t.second});
    }

    // ---- from time
    case CONV_TIME_CLASS * CONV_NCLASS + CONV_CHAR_CLASS: {
        TIME_STRUCT t = get<TIME_STRUCT>(src);
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
        return char_result(buf, dst, cap);
    }
    case CONV_TIME_CLASS * CONV_NCLASS + CONV_LONG_CLASS:
        return put(dst, cap, CONV_TimeNumber(get<TIME_STRUCT>(src)));
    case CONV_TIME_CLASS * CONV_NCLASS + CONV_NUMERIC_CLASS: {
        uint8_t num[NUM_MAX];
        NUM_FromLong(CONV_TimeNumber(get<TIME_STRUCT>(src)), num);
        return copy_text(reinterpret_cast<const char*>(num), CONV_CHAR_MAX, dst, cap);
    }
    case CONV_TIME_CLASS * CONV_NCLASS + CONV_TSTAMP_CLASS: {
        TIME_STRUCT t = get<TIME_STRUCT>(src);
        // A time has no date of its own and gets the current one, so the same input gives another
        // result on another day.
        DATE_STRUCT d = today();
        return put(dst, cap, TIMESTAMP_STRUCT{d.year, d.month, d.day, t.hour, t.minute, t.second, 0});
    }
    case CONV_TIME_CLASS * CONV_NCLASS + CONV_TIME_CLASS: return put(dst, cap, get<TIME_STRUCT>(src));

    // ---- from guid
    case CONV_GUID_CLASS * CONV_NCLASS + CONV_CHAR_CLASS:
    case CONV_GUID_CLASS * CONV_NCLASS + CONV_GUID_CLASS:
    case CONV_GUID_CLASS * CONV_NCLASS + CONV_LONGCHAR_CLASS:
        return copy_text(s, 36, dst, cap);

    // ---- from longvarbinary
    case CONV_LVB_CLASS * CONV_NCLASS + CONV_CHAR_CLASS: {
        // The count decides the length, not a terminator, so the data may contain zero bytes. The
        // length digits themselves are left out of the result.
        size_t c = lvb_count(s);
        if (c > CONV_LVB_MAX - 1) c = CONV_LVB_MAX - 1;
        if (cap <= 0) return -1;
        if (c > static_cast<size_t>(cap - 1)) c = static_cast<size_t>(cap - 1);
        std::memmove(dst, s + LVB_DIGITS, c);
        static_cast<char*>(dst)[c] = '\0';
        return static_cast<int>(c);
    }
    case CONV_LVB_CLASS * CONV_NCLASS + CONV_LVB_CLASS: {
        size_t c = lvb_count(s);
        // The count is limited so that the digits, the data and a terminator fit. With a cap of 12
        // and 10 data bytes, 12 - 7 - 1 leaves 4, and the result is 11 bytes long.
        if (c > CONV_LVB_MAX - LVB_DIGITS) c = CONV_LVB_MAX - LVB_DIGITS;
        if (cap < LVB_DIGITS + 1) return -1;
        if (c > static_cast<size_t>(cap - LVB_DIGITS - 1)) c = static_cast<size_t>(cap - LVB_DIGITS - 1);
        // The digits are written again because the count may have been cut. They are formatted
        // aside, since snprintf also writes a terminator, which would land on the first data byte.
        char digits[24];
        std::snprintf(digits, sizeof digits, "%07zu", c);
        char* d = static_cast<char*>(dst);
        // The data moves before the digits are written, so that digits going to an overlapping dst
        // cannot overwrite data still to be read.
        std::memmove(d + LVB_DIGITS, s + LVB_DIGITS, c);
        std::memcpy(d, digits, LVB_DIGITS);
        d[LVB_DIGITS + c] = '\0';
        return static_cast<int>(LVB_DIGITS + c);
    }
    default: break;
    }
    CONV_Raise(stmt, SQLSTATE_RESTRICTED_TYPE, __LINE__);
}

// Fixes the pair at compile time, which gives every table entry the plain ConvFn signature. The
// division and the remainder undo F * CONV_NCLASS + T.
template <int I>
int cell_fn(STMT* stmt, const void* src, void* dst, int32_t cap) {
    return cell(I / CONV_NCLASS, I % CONV_NCLASS, stmt, src, dst, cap);
}
}  // namespace

namespace {
// Expands the index sequence into one function address for each pair, in index order, so the table
// cannot get out of step with the numbering in cell.
template <size_t... I>
constexpr std::array<ConvFn, sizeof...(I)> make_table(std::index_sequence<I...>) {
    return {{&cell_fn<static_cast<int>(I)>...}};
}
constexpr auto kTable = make_table(std::make_index_sequence<CONV_NCLASS * CONV_NCLASS>());
}  // namespace

// The macro lists one row of 11 entries, so a new class needs a longer row and one more row here
// as well as a new CONV_NCLASS.
const ConvFn Convertor[CONV_NCLASS * CONV_NCLASS] = {
#define C11(r) kTable[r * 11 + 0], kTable[r * 11 + 1], kTable[r * 11 + 2], kTable[r * 11 + 3], \
    kTable[r * 11 + 4], kTable[r * 11 + 5], kTable[r * 11 + 6], kTable[r * 11 + 7], kTable[r * 11 + 8], \
    kTable[r * 11 + 9], kTable[r * 11 + 10]
    C11(0), C11(1), C11(2), C11(3), C11(4), C11(5), C11(6), C11(7), C11(8), C11(9), C11(10)
#undef C11
};

// Signed and unsigned types share a class, and FLOAT shares the one for doubles, though their
// bytes differ. CToC therefore widens such values before it calls a cell. The one-byte types have
// no class and give -1; CToC handles them apart.
int CToInternal(int32_t ctype) {
    switch (ctype) {
    case SQL_C_CHAR_CODE: return CONV_CHAR_CLASS;
    case SQL_C_SHORT_CODE: case SQL_C_SSHORT_CODE: case SQL_C_USHORT_CODE: return CONV_SHORT_CLASS;
    case SQL_C_LONG_CODE: case SQL_C_SLONG_CODE: case SQL_C_ULONG_CODE: return CONV_LONG_CLASS;
    case SQL_C_FLOAT_CODE: case SQL_C_DOUBLE_CODE: return CONV_DOUBLE_CLASS;
    case STK_NUMERIC: return CONV_NUMERIC_CLASS;
    case SQL_C_DATE_CODE: return CONV_DATE_CLASS;
    case SQL_C_TIMESTAMP_CODE: return CONV_TSTAMP_CLASS;
    case SQL_C_TIME_CODE: return CONV_TIME_CLASS;
    case SQL_C_GUID_CODE: return CONV_GUID_CLASS;
    case SQL_C_LONGVARCHAR_CODE: return CONV_LONGCHAR_CLASS;
    case SQL_C_LONGVARBINARY_CODE: return CONV_LVB_CLASS;
    default: return -1;
    }
}

namespace {
// Integer destinations outside the signed SMALLINT and INTEGER cells: the unsigned ones and the
// one-byte ones. The value is taken at full width and checked against the destination's own
// range here, so 40000 fits an unsigned SMALLINT and -1 fits no unsigned type. Pairs the matrix
// refuses for the signed class stay refused (07006 from that class's cell).
struct IntDest {
    // A double holds each 32-bit integer exactly, and also max + 1, which marks an overflow below.
    double min, max;
    int size;            // bytes written: 1, 2 or 4
    const char* name;    // data type named by the overflow text
};
// False means an ordinary target that the table serves, and d is then left unset.
bool int_dest(int32_t to, IntDest* d) {
    switch (to) {
    case SQL_C_USHORT_CODE: *d = {0, 65535.0, 2, "smallint"}; return true;
    case SQL_C_ULONG_CODE: *d = {0, 4294967295.0, 4, "integer"}; return true;
    case SQL_C_TINYINT_CODE: case SQL_C_STINYINT_CODE: *d = {-128.0, 127.0, 1, "tinyint"}; return true;
    case SQL_C_UTINYINT_CODE: *d = {0, 255.0, 1, "tinyint"}; return true;
    case SQL_C_BIT_CODE: *d = {0, 1.0, 1, "bit"}; return true;
    default: return false;
    }
}

// Brings the source to a whole number in v, tests it against the range of d and then narrows it to
// d.size bytes. Sources without an integer conversion are handed to the table, whose cell raises
// the error.
int to_int_dest(STMT* stmt, int fc, const void* src, const IntDest& d, void* dst, int32_t cap) {
    const bool wide = d.size == 4;   // converts like INTEGER, else like SMALLINT
    const int tc = wide ? CONV_LONG_CLASS : CONV_SHORT_CLASS;
    double v = 0;
    switch (fc) {
    case CONV_CHAR_CLASS: {
        const char* s = static_cast<const char*>(src);
        const char* end;
        bool range;
        long long n = read_integer(s, &end, &range);
        if (*end != '\0') {
            // Keeps the difference between the signed cells: bad text is a hard error for the
            // narrow types and a soft one for the four-byte type.
            if (!wide) {
                log_failed(stmt, s);
                CONV_Raise(stmt, SQLSTATE_ASSIGNMENT_ERROR, __LINE__);
            }
            soft(stmt, SQLSTATE_ASSIGNMENT_ERROR, __LINE__, "Error converting data type varchar to integer");
        }
        // A number beyond 64 bits was clamped by strtoll, so its sign still tells the side, and
        // one step past the limit makes the range test below report it.
        v = range ? (n < 0 ? d.min - 1 : d.max + 1) : static_cast<double>(n);
        break;
    }
    // Cut before the range test, so 255.9 fits an unsigned byte and -0.5 counts as zero.
    case CONV_DOUBLE_CLASS: v = std::trunc(get<double>(src)); break;
    case CONV_NUMERIC_CLASS:
        if (NUM_ToDouble(static_cast<const uint8_t*>(src), &v) != 0) v = d.max + 1;
        v = std::trunc(v);
        break;
    case CONV_SHORT_CLASS: case CONV_LONG_CLASS:
    case CONV_DATE_CLASS: case CONV_TSTAMP_CLASS: case CONV_TIME_CLASS:
        // Dates and times have a number only as a four-byte integer; for a narrow target they fall
        // through to the SMALLINT cell, which has no such pair. The comparison relies on the SHORT
        // and LONG classes being numbered below DATE.
        if (wide || fc < CONV_DATE_CLASS) {
            int32_t n = 0;
            // The INTEGER cell gives the value at full width, so the range test sees 40000 for a
            // USHORT target rather than a SMALLINT overflow.
            Convertor[fc * CONV_NCLASS + CONV_LONG_CLASS](stmt, src, &n, sizeof n);
            v = n;
            break;
        }
        [[fallthrough]];
    default:
        return Convertor[fc * CONV_NCLASS + tc](stmt, src, dst, cap);   // refused: 07006
    }
    // The negated form sends NaN into the error branch too.
    if (!(v >= d.min && v <= d.max)) {
        char text[96];
        std::snprintf(text, sizeof text, "Arithmetic overflow error for data type %s, value = %.0f. ", d.name,
                      std::isnan(v) ? 0.0 : v);
        // The text is complete already and is passed as an argument, so it is not read as a
        // format.
        soft(stmt, SQLSTATE_OUT_OF_RANGE, __LINE__, "%s", text);
        // When the soft error returns, the nearest limit is stored, or the minimum for NaN. After
        // this the casts below are within range.
        v = std::isnan(v) || v < d.min ? d.min : d.max;
    }
    if (d.size == 4) return put(dst, cap, static_cast<uint32_t>(v));
    if (d.size == 2) return put(dst, cap, static_cast<uint16_t>(v));
    // Of the one-byte types just the signed one has a negative minimum, so the sign of min picks
    // the cast.
    if (d.min < 0) return put(dst, cap, static_cast<int8_t>(v));
    return put(dst, cap, static_cast<uint8_t>(v));
}
}  // namespace

int CToC(STMT* stmt, int32_t from, const void* src, int32_t to, void* dst, int32_t cap) {
    static const char empty[1] = {0};
    // NULL is converted as an empty text: an integer target gets 0 and a CHAR target an empty
    // string, while a TIMESTAMP target raises an error because 19 characters are required.
    if (from == STK_NULL) {
        from = SQL_C_CHAR_CODE;
        src = empty;
    }
    IntDest idest;
    const bool one_byte_src = from == SQL_C_TINYINT_CODE || from == SQL_C_STINYINT_CODE || from == SQL_C_UTINYINT_CODE || from == SQL_C_BIT_CODE;
    int fc = one_byte_src ? CONV_LONG_CLASS : CToInternal(from);
    // For the special integer targets this class merely gets past the next test; to_int_dest picks
    // its own.
    int tc = int_dest(to, &idest) ? CONV_LONG_CLASS : CToInternal(to);
    // This throws, so the table index below cannot be negative.
    if (fc < 0 || tc < 0) CONV_Raise(stmt, SQLSTATE_NOT_CAPABLE, __LINE__);
    // FLOAT values are 4-byte floats: widened before the cell, narrowed after it. Unsigned
    // sources are widened too, so 40000 or 3000000000 is not read as a negative number.
    double wide;
    // src may point at wide or widened until the conversion returns, so both are declared outside
    // the branches that fill them.
    int32_t widened;
    if (from == SQL_C_FLOAT_CODE) {
        wide = static_cast<double>(get<float>(src));
        src = &wide;
    } else if (one_byte_src) {
        widened = from == SQL_C_TINYINT_CODE || from == SQL_C_STINYINT_CODE ? get<int8_t>(src) : get<uint8_t>(src);
        src = &widened;
    } else if (from == SQL_C_USHORT_CODE) {
        widened = get<uint16_t>(src);
        src = &widened;
        // The SHORT cells would read two signed bytes, so the class has to change together with
        // src.
        fc = CONV_LONG_CLASS;
    } else if (from == SQL_C_ULONG_CODE) {
        uint32_t u = get<uint32_t>(src);
        // Values up to 2147483647 keep the INTEGER cells. Larger ones, such as 3000000000, travel
        // as a double, which holds them exactly but has no conversion to a date or time, so those
        // pairs are refused.
        if (u <= static_cast<uint32_t>(INT32_MAX)) {
            widened = static_cast<int32_t>(u);
            src = &widened;
            fc = CONV_LONG_CLASS;
        } else {
            wide = u;
            src = &wide;
            fc = CONV_DOUBLE_CLASS;
        }
    }
    if (int_dest(to, &idest)) return to_int_dest(stmt, fc, src, idest, dst, cap);
    if (to == SQL_C_FLOAT_CODE) {
        // The DOUBLE cells write 8 bytes, so they get a local of that size, and the caller's cap
        // is tested against the 4 bytes of the float.
        double out = 0;
        int n = Convertor[fc * CONV_NCLASS + tc](stmt, src, &out, sizeof out);
        if (n < 0) return n;
        return put(dst, cap, static_cast<float>(out));
    }
    return Convertor[fc * CONV_NCLASS + tc](stmt, src, dst, cap);
}

namespace {
template <typename T>
int cmp3(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

int cmp_double(double a, double b, bool tolerant) {
    if (tolerant) {
        double diff = a - b;
        // The tolerance is absolute. Equality is then not transitive: 0 equals 6e-11 and that
        // equals 1.2e-10, but 0 does not equal 1.2e-10, so a sort needs tolerant off. A NaN
        // difference, from NaN or two equal infinities, passes all three tests and reaches the
        // strict order.
        if (std::fabs(diff) < 1e-10) return 0;
        if (diff < 0) return -1;
        if (diff > 0) return 1;
    }
    // Strict total order; NaN sorts after every number.
    bool na = std::isnan(a), nb = std::isnan(b);
    // Two NaNs count as equal, which keeps the order total.
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return cmp3(a, b);
}
}  // namespace

// Both values must have the C type given. The tolerance affects FLOAT and DOUBLE alone; the other
// types compare exactly, timestamps to the hundredth of a second.
int CompareCToC(int32_t ctype, const void* a, const void* b, bool tolerant) {
    switch (ctype) {
    case SQL_C_CHAR_CODE: case SQL_C_LONGVARCHAR_CODE: case SQL_C_GUID_CODE: {
        // Compares bytes, so case and trailing blanks count; the sign is reduced to -1, 0 or 1 as
        // for the other types.
        int c = std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case SQL_C_SHORT_CODE: case SQL_C_SSHORT_CODE: return cmp3(get<int16_t>(a), get<int16_t>(b));
    case SQL_C_USHORT_CODE: return cmp3(get<uint16_t>(a), get<uint16_t>(b));
    case SQL_C_LONG_CODE: case SQL_C_SLONG_CODE: return cmp3(get<int32_t>(a), get<int32_t>(b));
    case SQL_C_ULONG_CODE: return cmp3(get<uint32_t>(a), get<uint32_t>(b));
    case SQL_C_TINYINT_CODE: case SQL_C_STINYINT_CODE: return cmp3(get<int8_t>(a), get<int8_t>(b));
    case SQL_C_UTINYINT_CODE: case SQL_C_BIT_CODE: return cmp3(get<uint8_t>(a), get<uint8_t>(b));
    case SQL_C_DOUBLE_CODE: return cmp_double(get<double>(a), get<double>(b), tolerant);
    case SQL_C_FLOAT_CODE: return cmp_double(get<float>(a), get<float>(b), tolerant);
    case SQL_C_DATE_CODE: return cmp3(CONV_DateNumber(get<DATE_STRUCT>(a)), CONV_DateNumber(get<DATE_STRUCT>(b)));
    case SQL_C_TIME_CODE: return cmp3(CONV_TimeNumber(get<TIME_STRUCT>(a)), CONV_TimeNumber(get<TIME_STRUCT>(b)));
    case SQL_C_TIMESTAMP_CODE: {
        TIMESTAMP_STRUCT x = get<TIMESTAMP_STRUCT>(a), y = get<TIMESTAMP_STRUCT>(b);
        int c = cmp3(CONV_DateNumber(DATE_STRUCT{x.year, x.month, x.day}),
                     CONV_DateNumber(DATE_STRUCT{y.year, y.month, y.day}));
        // The time decides just when the dates are equal.
        return c != 0 ? c : cmp3(tstamp_time_wide(x), tstamp_time_wide(y));
    }
    case STK_NUMERIC:
        return NUM_Compare(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
    case SQL_C_LONGVARBINARY_CODE: {
        const char* x = static_cast<const char*>(a);
        const char* y = static_cast<const char*>(b);
        size_t nx = lvb_count(x), ny = lvb_count(y);
        // The shared length is compared first, and on a tie the shorter value sorts first: "ab"
        // comes before "abc".
        int c = std::memcmp(x + LVB_DIGITS, y + LVB_DIGITS, nx < ny ? nx : ny);
        if (c != 0) return c < 0 ? -1 : 1;
        return cmp3(nx, ny);
    }
    default: return 0;   // NULL and the truth values compare equal
    }
}

int date_is_valid(int year, int month, int day) {
    static const int len[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it is used as an index, so the order of these conditions matters.
    // February has 29 days in the table, and the next line takes the last one away in years that 4
    // does not divide.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > len[month - 1]) return 0;
    if (month == 2 && day == 29 && year % 4 != 0) return 0;
    return 1;
}

int time_is_valid(int hour, int minute, int second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

namespace {
// The number in characters [from, from + n) of s, -1 when one is not a digit.
int field(const char* s, int from, int n) {
    int v = 0;
    for (int i = from; i < from + n; ++i) {
        // The terminator is no digit either, so a text that ends early gives -1 instead of being
        // read past its end.
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}
}  // namespace

int DATE_FromChar(const char* text, DATE_STRUCT* date, int validate) {
    size_t n = std::strlen(text);
    if (n == 0) {
        *date = DATE_STRUCT{0, 0, 0};
        // date has been zeroed by now even when -1 is returned; the other failures leave it as it
        // was.
        return validate ? -1 : 0;
    }
    // Takes the date out of a timestamp literal such as {ts '2000-02-29 12:00:00'}: the ten
    // characters from the first digit on are parsed as a plain date. That text has length 10, so
    // the recursion goes one level deep.
    if (n > 10 && std::strstr(text, "ts") != nullptr) {
        const char* p = text;
        while (*p && (*p < '0' || *p > '9')) ++p;
        if (strnlen(p, 10) < 10) return -1;
        char ten[11];
        std::memcpy(ten, p, 10);
        ten[10] = '\0';
        return DATE_FromChar(ten, date, validate);
    }
    if (n != 10) return -1;
    // The characters between the fields are not looked at, so 2000/02/29 reads the same as
    // 2000-02-29.
    int y = field(text, 0, 4), m = field(text, 5, 2), d = field(text, 8, 2);
    if (y < 0 || m < 0 || d < 0) return -1;
    // Without validation a date such as 2000-02-31 passes, but a character that is no digit was
    // refused above in either case.
    if (validate && !date_is_valid(y, m, d)) return -1;
    *date = DATE_STRUCT{static_cast<int16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d)};
    return 0;
}

int TIME_FromChar(const char* text, TIME_STRUCT* time) {
    // Text after the eighth character is ignored.
    if (strnlen(text, 8) < 8) return -1;
    int h = field(text, 0, 2), m = field(text, 3, 2), s = field(text, 6, 2);
    if (h < 0 || m < 0 || s < 0) return -1;
    *time = TIME_STRUCT{static_cast<uint16_t>(h), static_cast<uint16_t>(m), static_cast<uint16_t>(s)};
    return 0;
}

int TSTAMP_FromChar(const char* text, TIMESTAMP_STRUCT* ts) {
    // Characters after the nineteenth are ignored and the fraction is set to 0, so "2000-02-29
    // 12:34:56.78" loses its .78. Unlike DATE_FromChar, this one validates the date every time.
    if (strnlen(text, 19) < 19) return -1;
    int y = field(text, 0, 4), mo = field(text, 5, 2), d = field(text, 8, 2);
    int h = field(text, 11, 2), mi = field(text, 14, 2), s = field(text, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return -1;
    if (!date_is_valid(y, mo, d) || !time_is_valid(h, mi, s)) return -1;
    *ts = TIMESTAMP_STRUCT{static_cast<int16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d),
                           static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s), 0};
    return 0;
}

// The inverse of date_of_number. The larger unit has the higher digits, so comparing two numbers
// compares the dates.
int32_t CONV_DateNumber(const DATE_STRUCT& d) { return d.year * 10000 + d.month * 100 + d.day; }
int32_t CONV_TimeNumber(const TIME_STRUCT& t) { return t.hour * 10000 + t.minute * 100 + t.second; }
namespace {
// In 64 bits: a timestamp from a client may hold any 16-bit hour, and 65535 hours overflow 32.
int64_t tstamp_time_wide(const TIMESTAMP_STRUCT& t) {
    // 23:59:58 with a fraction of 120000000 gives 23595812. The division drops anything below a
    // hundredth, so timestamps that differ by less can compare equal.
    return int64_t(t.hour) * 1000000 + int64_t(t.minute) * 10000 + int64_t(t.second) * 100 + t.fraction / 10000000u;
}
}  // namespace
// A valid time gives at most 23595999, which fits 32 bits.
int32_t CONV_TstampTimeNumber(const TIMESTAMP_STRUCT& t) { return static_cast<int32_t>(tstamp_time_wide(t)); }

int CONV_Setting(STMT* stmt, int (*getter)(CON*), int deflt) {
    CON* con = con_of(stmt);
    // Without a statement or a connection the default applies, so conversions also work with a
    // null stmt.
    return con ? getter(con) : deflt;
}

void CONV_Raise(STMT* stmt, const char* state, int line) {
    // The error is recorded before the throw. A null stmt records nothing but still throws, so no
    // caller continues after this call.
    if (stmt) STMT_ODBCError(__FILE__, line, stmt, state);
    throw ErrorTrap{nullptr};
}

void CONV_RaiseText(STMT* stmt, const char* state, int32_t native, const char* text, int line) {
    if (stmt) STMT_ErrorWithState(__FILE__, line, stmt, native, state, text);
    throw ErrorTrap{nullptr};
}

void ConvertError(STMT* stmt, int32_t native, int line, const char* state, const char* text) {
    // A setting of 1, which is also the default without a connection, makes a soft error throw.
    // With another value the text is logged as a warning and the caller stores what it has.
    if (CONV_Setting(stmt, CON_ConversionCheck, 1) == 1) CONV_RaiseText(stmt, state, native, text, line);
    LOGMSG(con_of(stmt), LOG_WRN, "%s", text);
}
