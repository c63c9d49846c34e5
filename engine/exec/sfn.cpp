// sfn.cpp - the scalar-function table and its handlers (see sfn.h).
#include "engine/exec/sfn.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/compiler/catres.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "engine/exec/date.h"
#include "engine/exec/ops.h"
#include "engine/exec/stk.h"
#include "head/trap.h"
#include "head/codes.h"

namespace {

// Text buffers of the handlers: a result or argument and its terminator, with room to spare.
constexpr size_t kBuf = 2 * SFN_TEXT_MAX + 8;

// The evaluation in progress: its function number names errors and warnings.
struct SfnState {
    // -1 means that no function is running.
    int current = -1;
};
// Shared by all evaluations. SFN_Evaluate sets it around each handler call, so the helpers below
// can name the function without being passed its number.
SfnState g_sfn;

const char* current_name() { return g_sfn.current >= 0 && g_sfn.current < SFN_COUNT ? odbc_func[g_sfn.current].name : "?"; }

// Does not return: handlers call it as a range check and rely on the code after it never running
// with bad values.
[[noreturn]] void data_error(STK* stk) {
    char text[96];
    std::snprintf(text, sizeof text, "Data Error in Scalar Function %s", current_name());
    STK_RaiseText(stk, SQLSTATE_GENERAL_ERROR, text);
}

// A warning: logged, and the result is NULL.
int warn_null(STK* stk, const char* fmt) {
    // fmt must contain exactly one %s, which receives the function's name.
    LOGMSG(STK_Connection(stk), LOG_WRN, fmt, current_name());
    STK_PushNull(stk);
    return 0;
}
constexpr const char* kRangeOne = "Parameter is out of range of -1 to 1 in Scalar Function %s";
constexpr const char* kDivZero = "Divide by zero error encountered in Scalar Function %s";
constexpr const char* kRange = "Parameter is out of range in Scalar Function %s";

// ---- argument readers

// Pops without trimming; the value as text of at most SFN_ARG_MAX characters. Returns its length.
size_t sfn_string(STK* stk, char* out) {
    // Trailing blanks are kept, so functions that ignore them, such as LENGTH, strip them
    // themselves.
    STK_ITEM it = STK_PopNoTrim(stk);
    if (it.type == SQL_C_LONGVARBINARY_CODE)
        STK_RaiseText(stk, SQLSTATE_GENERAL_ERROR, "Data Error: Longvarbinary columns not supported in Scalar String functions");
    size_t n;
    if (it.type == SQL_C_CHAR_CODE || it.type == SQL_C_LONGVARCHAR_CODE) {
        // The text ends at the first zero byte or at the item's length, whichever comes first,
        // since the item need not be terminated.
        n = strnlen(reinterpret_cast<const char*>(it.data), static_cast<size_t>(it.len));
        // A longer argument is cut without an error, which keeps it inside the callers' buffers.
        if (n > SFN_ARG_MAX) n = SFN_ARG_MAX;
        std::memcpy(out, it.data, n);
    } else if (it.type == STK_NULL || it.type == STK_YES) {
        // Both kinds of null item read as an empty text.
        n = 0;
    } else {
        // Numbers, dates and other types are converted to text here. The size passed includes the
        // terminator, and a negative result leaves an empty text.
        int k = CToC(stk->stmt, it.type, it.data, SQL_C_CHAR_CODE, out, SFN_ARG_MAX + 1);
        n = k < 0 ? 0 : static_cast<size_t>(k);
        if (n > SFN_ARG_MAX) n = SFN_ARG_MAX;
    }
    out[n] = '\0';
    return n;
}

// Pops an integer, converting other types. A null item gives 0.
int32_t sfn_long(STK* stk) {
    STK_ITEM it = STK_Pop(stk);
    int32_t v = 0;
    // Copied bytewise, because the item's data is not assumed to be aligned for an integer.
    if (it.type == SQL_C_LONG_CODE) std::memcpy(&v, it.data, sizeof v);
    else if (it.type != STK_NULL && it.type != STK_YES) CToC(stk->stmt, it.type, it.data, SQL_C_LONG_CODE, &v, sizeof v);
    return v;
}

double sfn_double(STK* stk) {
    const STK_ITEM* top = STK_Top(stk);
    // The top is inspected before it is popped, so a null item can be discarded and read as 0.0
    // instead of going through the number conversion.
    if (top != nullptr && (top->type == STK_NULL || top->type == STK_YES)) {
        STK_PopNoTrim(stk);
        return 0.0;
    }
    return STK_PopDouble(stk);
}

// Pops a LONGVARBINARY value (converting another type first); its bytes stay readable until the
// next push. Returns the length digits' address; *count gets the byte count the digits give,
// cut to what the item holds.
uint8_t* sfn_longvarbinary(STK* stk, size_t* count) {
    const STK_ITEM* top = STK_Top(stk);
    if (top == nullptr) STK_Raise(stk, SQLSTATE_MEMORY);
    if (top->type != SQL_C_LONGVARBINARY_CODE) STK_Convert(stk, SQL_C_LONGVARBINARY_CODE);
    STK_ITEM it = STK_PopNoTrim(stk);
    // After the conversion the item must have the right type and at least its length digits, or
    // the parsing below would read past it.
    if (it.type != SQL_C_LONGVARBINARY_CODE || it.len < LVB_DIGITS) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    size_t n = 0;
    // Reads the decimal prefix and stops at the first character that is not a digit: "0000012"
    // gives 12.
    for (int i = 0; i < LVB_DIGITS && it.data[i] >= '0' && it.data[i] <= '9'; ++i) n = n * 10 + size_t(it.data[i] - '0');
    size_t room = static_cast<size_t>(it.len) - LVB_DIGITS;
    *count = n < room ? n : room;
    // The pointer leads to the digits, so the data itself starts LVB_DIGITS bytes further on.
    return it.data;
}

void push_text(STK* stk, const char* text, size_t n) { STK_PushText(stk, SQL_C_CHAR_CODE, text, n); }
// Narrows to 32 bits without a check, so the caller must make sure that the value fits. It returns
// 0 so that a handler can end with this call.
int push_int(STK* stk, int64_t v) {
    STK_PushInt(stk, static_cast<int32_t>(v));
    return 0;
}
// Results of the math functions: zero (also -0.0) and NaN are pushed as 0.0.
int push_math(STK* stk, double d) {
    // The comparison is also true for -0.0, which is thereby replaced by a plain 0.0. Infinity is
    // passed on as it is.
    if (d == 0.0 || std::isnan(d)) d = 0.0;
    STK_PushDouble(stk, d);
    return 0;
}

// ---- string functions

int f_ascii(STK* stk, int) {
    char s[kBuf];
    size_t n = sfn_string(stk, s);
    // An empty text gives 0. The byte is taken as signed, so 0xE9 gives -23, not 233.
    return push_int(stk, n == 0 ? 0 : static_cast<signed char>(s[0]));
}

int f_char(STK* stk, int) {
    // Only the low byte counts: 321 gives 65, the letter A. A zero byte gives an empty text.
    char c = static_cast<char>(sfn_long(stk) & 0xFF);
    push_text(stk, &c, c == 0 ? 0 : 1);
    return 0;
}

int f_concat(STK* stk, int) {
    char a[kBuf], b[kBuf];
    // Arguments come off the stack in reverse order, last one first. The same holds for every
    // handler here with more than one argument.
    size_t nb = sfn_string(stk, b);
    size_t na = sfn_string(stk, a);
    // Checked before the copy, so a result that is too long is an error and is never cut.
    if (na + nb > SFN_TEXT_MAX) data_error(stk);
    std::memcpy(a + na, b, nb);
    push_text(stk, a, na + nb);
    return 0;
}

// The Soundex code of s into out (at most 4 characters); returns its length.
size_t soundex(const char* s, size_t n, char* out) {
    static const char kCodes[] = "01230120022455012623010202";   // A..Z
    if (n == 0) {
        out[0] = '\0';
        return 0;
    }
    auto value = [](unsigned char c) -> int {
        // The second test keeps the table index within A to Z even if the locale counts other
        // bytes as letters.
        if (!std::isalpha(c) || c > 127) return -1;
        return kCodes[std::toupper(c) - 'A'] - '0';
    };
    size_t k = 0;
    // The first character is kept in upper case, whatever it is.
    out[k++] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    // The first letter's own digit counts as the previous one, so a second letter with the same
    // digit right after it adds nothing.
    int prev = value(static_cast<unsigned char>(s[0]));
    for (size_t i = 1; i < n && k < 4; ++i) {
        int v = value(static_cast<unsigned char>(s[i]));
        // Letters with digit 0 and non-letters add nothing, nor does a repeat of the previous
        // digit. Jackson: c gives 2, k and s repeat it, n gives 5, and padding makes J250.
        if (v > 0 && v != prev) out[k++] = static_cast<char>('0' + v);
        // Set for skipped characters too, so a vowel between two letters of equal digit lets the
        // second one count.
        prev = v;
    }
    while (k < 4) out[k++] = '0';
    out[k] = '\0';
    return k;
}

int f_difference(STK* stk, int) {
    char a[kBuf], b[kBuf], ca[8], cb[8];
    size_t nb = sfn_string(stk, b);
    size_t na = sfn_string(stk, a);
    size_t la = soundex(a, na, ca), lb = soundex(b, nb, cb);
    // Equal codes mean no difference, and two empty texts are equal as well.
    if (la == lb && std::strcmp(ca, cb) == 0) return push_int(stk, 0);
    int fa = la ? static_cast<unsigned char>(ca[0]) : 0, fb = lb ? static_cast<unsigned char>(cb[0]) : 0;
    int da = la ? std::atoi(ca + 1) : 0, db = lb ? std::atoi(cb + 1) : 0;
    // The distance between the first letters weighs 1000 each, and the distance between the digit
    // parts is added. Robert (R163) and Jackson (J250) give 8 * 1000 + 87 = 8087. An empty text
    // counts as 0 in both parts.
    return push_int(stk, 1000 * std::abs(fa - fb) + std::abs(da - db));
}

int f_insert(STK* stk, int) {
    char s[kBuf], t[kBuf], out[kBuf];
    size_t nt = sfn_string(stk, t);
    // Held in 64 bits, so that start + len - 1 cannot overflow for large arguments.
    int64_t len = sfn_long(stk);
    int64_t start = sfn_long(stk);
    size_t ns = sfn_string(stk, s);
    // start + len - 1 may reach the last character: replacing the end of s works.
    if (start < 1 || len < 0 || start + len - 1 > static_cast<int64_t>(ns)) data_error(stk);
    // The range check ensures that head + len does not exceed ns, so tail cannot wrap.
    // INSERT('ABCDE', 2, 3, 'xy') has head 1 and tail 1 and gives AxyE. A start one past the end
    // with length 0 appends.
    size_t head = static_cast<size_t>(start - 1), tail = ns - head - static_cast<size_t>(len);
    if (head + nt + tail > SFN_TEXT_MAX) data_error(stk);
    std::memcpy(out, s, head);
    std::memcpy(out + head, t, nt);
    std::memcpy(out + head + nt, s + head + len, tail);
    push_text(stk, out, head + nt + tail);
    return 0;
}

int change_case(STK* stk, bool upper) {
    char s[kBuf];
    size_t n = sfn_string(stk, s);
    for (size_t i = 0; i < n; ++i) {
        // The conversion to unsigned matters: toupper and tolower are undefined for negative
        // character values.
        unsigned char c = static_cast<unsigned char>(s[i]);
        s[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
    }
    push_text(stk, s, n);
    return 0;
}
int f_lcase(STK* stk, int) { return change_case(stk, false); }
int f_ucase(STK* stk, int) { return change_case(stk, true); }

int f_left(STK* stk, int) {
    char s[kBuf];
    int32_t k = sfn_long(stk);
    size_t n = sfn_string(stk, s);
    if (k < 0) data_error(stk);
    // A count beyond the text returns the whole text.
    push_text(stk, s, static_cast<size_t>(k) < n ? static_cast<size_t>(k) : n);
    return 0;
}

int f_right(STK* stk, int) {
    char s[kBuf];
    int32_t k = sfn_long(stk);
    size_t n = sfn_string(stk, s);
    if (k < 0) data_error(stk);
    // m is limited to n, so the start s + n - m cannot fall before the text. Trailing blanks count
    // as characters here.
    size_t m = static_cast<size_t>(k) < n ? static_cast<size_t>(k) : n;
    push_text(stk, s + n - m, m);
    return 0;
}

int f_length(STK* stk, int) {
    char s[kBuf];
    size_t n = sfn_string(stk, s);
    while (n > 0 && s[n - 1] == ' ') --n;
    // Trailing blanks have been removed by now: 'AB  ' has length 2.
    return push_int(stk, static_cast<int64_t>(n));
}

// Position (1-based) of t in s at or after start; 0 when absent.
int64_t find_from(const char* s, size_t ns, const char* t, size_t nt, int64_t start) {
    // start may be one past the last character, where only an empty t can match.
    if (start < 1 || start > static_cast<int64_t>(ns) + 1) return 0;
    // The addition on the left avoids an unsigned ns - nt, which would wrap when t is longer than
    // s.
    for (size_t i = static_cast<size_t>(start - 1); i + nt <= ns; ++i)
        if (std::memcmp(s + i, t, nt) == 0) return static_cast<int64_t>(i) + 1;
    return 0;
}

int f_locate(STK* stk, int argc) {
    char s[kBuf], t[kBuf];
    // The start position is optional and lies on top of the stack, so it must be taken first when
    // present.
    int64_t start = argc >= 3 ? sfn_long(stk) : 1;
    size_t ns = sfn_string(stk, s);
    size_t nt = sfn_string(stk, t);
    // A start beyond the text gives 0 even for an empty t. Otherwise LOCATE('b', 'abcb', 3) skips
    // the first b and gives 4.
    if (start > static_cast<int64_t>(ns)) return push_int(stk, 0);
    return push_int(stk, find_from(s, ns, t, nt, start));
}

int f_position(STK* stk, int argc) {
    char s[kBuf], t[kBuf];
    // A third argument is removed without being used; left there, it would be popped as the text
    // to search.
    if (argc >= 3) STK_PopNoTrim(stk);
    size_t ns = sfn_string(stk, s);
    size_t nt = sfn_string(stk, t);
    // An empty t is found at 1 even when s is empty too.
    if (nt == 0) return push_int(stk, 1);
    return push_int(stk, find_from(s, ns, t, nt, 1));
}

int trim(STK* stk, bool lead, bool trail) {
    char s[kBuf];
    size_t n = sfn_string(stk, s);
    size_t b = 0;
    if (lead) while (b < n && s[b] == ' ') ++b;
    // Stops at b, so a text of blanks that was already skipped from the left ends as an empty text
    // and n does not pass b.
    if (trail) while (n > b && s[n - 1] == ' ') --n;
    push_text(stk, s + b, n - b);
    return 0;
}
int f_ltrim(STK* stk, int) { return trim(stk, true, false); }
int f_rtrim(STK* stk, int) { return trim(stk, false, true); }
int f_trim(STK* stk, int) { return trim(stk, true, true); }

int f_repeat(STK* stk, int) {
    char s[kBuf], out[kBuf];
    int64_t k = sfn_long(stk);
    size_t n = sfn_string(stk, s);
    // The product is formed in 64 bits, so a huge count is caught here instead of wrapping to a
    // small one.
    if (k < 0 || k * static_cast<int64_t>(n) > SFN_TEXT_MAX) data_error(stk);
    if (n == 0) k = 0;   // an empty text repeated any number of times: no loop over the count
    size_t m = 0;
    for (int64_t i = 0; i < k; ++i, m += n) std::memcpy(out + m, s, n);
    push_text(stk, out, m);
    return 0;
}

// Results beyond 256 characters are data errors, as for the other string functions.
int f_replace(STK* stk, int) {
    char s[kBuf], a[kBuf], b[kBuf], out[kBuf];
    size_t nb = sfn_string(stk, b);
    size_t na = sfn_string(stk, a);
    size_t ns = sfn_string(stk, s);
    // Without this case an empty search text would match everywhere and i would never advance.
    if (na == 0) {
        push_text(stk, s, ns);
        return 0;
    }
    size_t m = 0;
    for (size_t i = 0; i < ns;) {
        // The length is tested first, so memcmp does not look beyond the text. Matching runs from
        // left to right without overlap: REPLACE('aaa', 'aa', 'b') gives ba.
        if (i + na <= ns && std::memcmp(s + i, a, na) == 0) {
            // Tested before each copy rather than at the end, because the growing result could
            // leave the buffer on the way.
            if (m + nb > SFN_TEXT_MAX) data_error(stk);
            std::memcpy(out + m, b, nb);
            m += nb;
            i += na;
        } else {
            if (m + 1 > SFN_TEXT_MAX) data_error(stk);
            out[m++] = s[i++];
        }
    }
    push_text(stk, out, m);
    return 0;
}

int f_soundex(STK* stk, int) {
    char s[kBuf], code[8];
    size_t n = sfn_string(stk, s);
    // code is filled while the arguments are evaluated, so it is complete when push_text reads it.
    // An empty text gives an empty code.
    push_text(stk, code, soundex(s, n, code));
    return 0;
}

int f_space(STK* stk, int) {
    char out[kBuf];
    int32_t k = sfn_long(stk);
    // Bounds the count before memset uses it as a size.
    if (k < 0 || k > SFN_TEXT_MAX) data_error(stk);
    std::memset(out, ' ', static_cast<size_t>(k));
    push_text(stk, out, static_cast<size_t>(k));
    return 0;
}

int f_substring(STK* stk, int) {
    char s[kBuf];
    int64_t len = sfn_long(stk);
    int64_t start = sfn_long(stk);
    size_t n = sfn_string(stk, s);
    if (start < 1 || len < 0) data_error(stk);
    // A start past the end gives an empty text, not an error, unlike INSERT.
    if (start > static_cast<int64_t>(n)) {
        push_text(stk, s, 0);
        return 0;
    }
    size_t b = static_cast<size_t>(start - 1);
    // The length is cut to what remains: SUBSTRING('ABCDE', 4, 9) has b = 3 and m = 2 and gives
    // DE.
    size_t m = static_cast<size_t>(len) < n - b ? static_cast<size_t>(len) : n - b;
    push_text(stk, s + b, m);
    return 0;
}

int f_subblob(STK* stk, int) {
    int64_t len = sfn_long(stk);
    int64_t start = sfn_long(stk);
    size_t n = 0;
    // v points at bytes already popped from the stack, so nothing may be pushed before the result
    // is built.
    uint8_t* v = sfn_longvarbinary(stk, &n);
    if (start < 1 || len < 0) data_error(stk);
    size_t m = 0;
    // When start lies past the data, m stays 0 and the result is an empty value with a zero length
    // prefix.
    if (start <= static_cast<int64_t>(n)) {
        size_t b = static_cast<size_t>(start - 1);
        m = static_cast<size_t>(len) < n - b ? static_cast<size_t>(len) : n - b;
        // The wanted bytes move down to just behind the digits. Source and target can overlap,
        // hence memmove.
        std::memmove(v + LVB_DIGITS, v + LVB_DIGITS + b, m);
    }
    // The length prefix rewritten ("%07d").
    for (int i = LVB_DIGITS - 1; i >= 0; --i, m /= 10) v[i] = static_cast<uint8_t>('0' + m % 10);
    STK_PushLongVarBinary(stk, v);   // the popped bytes, rewritten in place
    return 0;
}

// ---- numeric functions

int f_abs(STK* stk, int) { return push_math(stk, std::fabs(sfn_double(stk))); }
// A plain NULL argument does not get this far, since SFN_Evaluate answers it. The same goes for
// the other numeric functions.
int f_atan(STK* stk, int) { return push_math(stk, std::atan(sfn_double(stk))); }
int f_ceil(STK* stk, int) { return push_math(stk, std::ceil(sfn_double(stk))); }
int f_cos(STK* stk, int) { return push_math(stk, std::cos(sfn_double(stk))); }
int f_exp(STK* stk, int) { return push_math(stk, std::exp(sfn_double(stk))); }
int f_floor(STK* stk, int) { return push_math(stk, std::floor(sfn_double(stk))); }
int f_sin(STK* stk, int) { return push_math(stk, std::sin(sfn_double(stk))); }
int f_tan(STK* stk, int) { return push_math(stk, std::tan(sfn_double(stk))); }

int f_acos(STK* stk, int) {
    double x = sfn_double(stk);
    // NaN fails both comparisons, so it goes on to acos and is pushed as 0.0.
    if (x < -1 || x > 1) return warn_null(stk, kRangeOne);
    return push_math(stk, std::acos(x));
}
int f_asin(STK* stk, int) {
    double x = sfn_double(stk);
    if (x < -1 || x > 1) return warn_null(stk, kRangeOne);
    return push_math(stk, std::asin(x));
}
int f_atan2(STK* stk, int) {
    // The second SQL argument is popped first, so ATAN2(1, 0) has y = 1 and x = 0 and gives half
    // of pi.
    double x = sfn_double(stk);
    double y = sfn_double(stk);
    if (x == 0 && y == 0) return warn_null(stk, kDivZero);
    return push_math(stk, std::atan2(y, x));
}
int f_cot(STK* stk, int) {
    double t = std::tan(sfn_double(stk));
    // Tests for an exact zero, as for an argument of 0; near multiples of pi the result is just
    // very large.
    if (t == 0) return warn_null(stk, kDivZero);
    return push_math(stk, 1.0 / t);
}
int f_degrees(STK* stk, int) { return push_math(stk, sfn_double(stk) * 180.0 / M_PI); }
int f_radians(STK* stk, int) { return push_math(stk, sfn_double(stk) * M_PI / 180.0); }
int f_log(STK* stk, int) {
    double x = sfn_double(stk);
    if (x <= 0) return warn_null(stk, kRange);
    return push_math(stk, std::log(x));
}
int f_log10(STK* stk, int) {
    double x = sfn_double(stk);
    if (x <= 0) {
        // A NULL without a logged warning, unlike LOG.
        STK_PushNull(stk);
        return 0;
    }
    return push_math(stk, std::log10(x));
}
int f_mod(STK* stk, int) {
    int32_t b = sfn_long(stk);
    int32_t a = sfn_long(stk);
    if (b == 0) return warn_null(stk, kDivZero);
    // Any integer modulo -1 is 0. Computing it would overflow for the smallest 32-bit integer,
    // which can stop the process.
    if (b == -1) return push_int(stk, 0);
    // The sign follows the first argument: MOD(-7, 3) gives -1.
    return push_int(stk, a % b);
}
int f_pi(STK* stk, int) {
    STK_PushDouble(stk, 3.141592653589793);
    return 0;
}
int f_power(STK* stk, int) {
    double y = sfn_double(stk);
    double x = sfn_double(stk);
    // Zero to a negative power and a negative base with a fractional exponent have no real result;
    // they give NULL without a warning.
    if ((x == 0 && y < 0) || (x < 0 && y != std::floor(y))) {
        STK_PushNull(stk);
        return 0;
    }
    return push_math(stk, std::pow(x, y));
}
// Scaled by the platform's RAND_MAX, so the result stays in [0, 1].
int f_rand(STK* stk, int argc) {
    // An argument seeds the generator, so RAND with the same seed repeats its number. The
    // generator belongs to the whole process, so later calls without a seed continue the sequence.
    if (argc >= 1) std::srand(static_cast<unsigned>(sfn_long(stk)));
    STK_PushDouble(stk, static_cast<double>(std::rand()) / static_cast<double>(RAND_MAX));
    return 0;
}
// a is added to the magnitude before rounding down: about a half rounds, 0 truncates. n is the
// number of decimals, and a negative n works to the left of the point.
int round_to(STK* stk, double a) {
    int32_t n = sfn_long(stk);
    double x = sfn_double(stk);
    double r;
    if (n == 0) {
        // Negative values are mirrored so that both signs act alike: ROUND(-2.5, 0) gives -3 and
        // TRUNCATE(-2.7, 0) gives -2.
        r = x >= 0 ? std::floor(x + a) : -std::floor(a - x);
    } else {
        double f = std::pow(10.0, n);
        double s = x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0);
        // ROUND(1234, -2) scales to 12.34, adds the half, rounds down to 12 and scales back to
        // 1200.
        r = s * std::floor(std::fabs(x) * f + a) / f;
        if (!std::isfinite(r)) r = n > 0 ? x : 0.0;   // scale beyond the double's range
    }
    return push_math(stk, r);
}
// Slightly more than a half, because a decimal half can fall just below it in binary: 1.005 * 100
// is a little under 100.5, yet ROUND(1.005, 2) must give 1.01.
int f_round(STK* stk, int) { return round_to(stk, 0.5000000001); }
int f_trunc(STK* stk, int) { return round_to(stk, 0.0); }
int f_sign(STK* stk, int) {
    double x = sfn_double(stk);
    return push_int(stk, x < 0 ? -1 : (x > 0 ? 1 : 0));
}
int f_sqrt(STK* stk, int) {
    double x = sfn_double(stk);
    if (x < 0) return warn_null(stk, kRange);
    return push_math(stk, std::sqrt(x));
}

// ---- time and date functions

const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// month must lie in 1 to 12, since it indexes the table directly.
int month_length(int year, int month) { return kMonthDays[month - 1] + (month == 2 ? FN_LEAPDAY(year) : 0); }
bool date_ok(int year, int month, int day) {
    // The order matters: month_length is reached only after the month has been checked.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= month_length(year, month);
}
// Packs the date as one number, so 5 March 2024 is passed as 20240305. Callers check the date
// first.
int32_t day_number(int year, int month, int day) { return SQLDateToJulian(year * 10000 + month * 100 + day); }

// Pops a date; false (and NULL pushed) for a null or impossible date.
bool pop_date(STK* stk, DATE_STRUCT* d) {
    STK_PopDateNull(stk, d);
    // Day 0 marks a null date. The NULL pushed here is already the function's result, so a caller
    // that gets false has only to return.
    if (d->day == 0 || !date_ok(d->year, d->month, d->day)) {
        STK_PushNull(stk);
        return false;
    }
    return true;
}

int day_of_year(const DATE_STRUCT& d) {
    // The leap day is added only from March on, because January and February lie before it.
    return MONTH_T[d.month - 1] + d.day + (d.month > 2 ? FN_LEAPDAY(d.year) : 0);
}

void local_now(TIMESTAMP_STRUCT* ts) {
    time_t now = std::time(nullptr);
    struct tm tm;
    // The variant with the caller's own buffer, so no static result is shared between threads.
    localtime_r(&now, &tm);
    *ts = TIMESTAMP_STRUCT{static_cast<int16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
                           static_cast<uint16_t>(tm.tm_mday),       static_cast<uint16_t>(tm.tm_hour),
                           static_cast<uint16_t>(tm.tm_min),        static_cast<uint16_t>(tm.tm_sec), 0};
}

int f_curdate(STK* stk, int) {
    TIMESTAMP_STRUCT ts;
    local_now(&ts);
    STK_PushDate(stk, DATE_STRUCT{ts.year, ts.month, ts.day});
    return 0;
}
int f_curtime(STK* stk, int) {
    TIMESTAMP_STRUCT ts;
    local_now(&ts);
    STK_PushTime(stk, TIME_STRUCT{ts.hour, ts.minute, ts.second});
    return 0;
}
int f_now(STK* stk, int) {
    TIMESTAMP_STRUCT ts;
    local_now(&ts);
    STK_PushTstamp(stk, ts);
    return 0;
}
int f_dayname(STK* stk, int) {
    DATE_STRUCT d;
    if (!pop_date(stk, &d)) return 0;
    // A remainder of 0 is Sunday, matching the order of kDays.
    STK_PushString(stk, kDays[day_number(d.year, d.month, d.day) % 7]);
    return 0;
}
int f_dayofweek(STK* stk, int) {
    DATE_STRUCT d;
    if (!pop_date(stk, &d)) return 0;
    // Shifts the remainder so that Sunday is 1 and Saturday 7.
    return push_int(stk, day_number(d.year, d.month, d.day) % 7 + 1);
}
int f_dayofmonth(STK* stk, int) {
    DATE_STRUCT d;
    if (!pop_date(stk, &d)) return 0;
    return push_int(stk, d.day);
}
int f_dayofyear(STK* stk, int) {
    DATE_STRUCT d;
    if (!pop_date(stk, &d)) return 0;
    return push_int(stk, day_of_year(d));
}
int f_month(STK* stk, int) {
    DATE_STRUCT d;
    if (!pop_date(stk, &d)) return 0;
    return push_int(stk, d.month);
}
int f_monthname(STK* stk, int) {
    DATE_STRUCT d;
    if (!pop_date(stk, &d)) return 0;
    STK_PushString(stk, kMonths[d.month - 1]);
    return 0;
}
int f_quarter(STK* stk, int) {
    DATE_STRUCT d;
    if (!pop_date(stk, &d)) return 0;
    // Integer division groups the months by three: May gives 4 / 3 + 1 = 2.
    return push_int(stk, (d.month - 1) / 3 + 1);
}
int f_year(STK* stk, int) {
    DATE_STRUCT d;
    if (!pop_date(stk, &d)) return 0;
    return push_int(stk, d.year);
}
int f_hour(STK* stk, int) {
    TIME_STRUCT t;
    // No null test is needed here or in the next two functions, because SFN_Evaluate has already
    // answered a NULL argument.
    STK_PopTime(stk, &t);
    return push_int(stk, t.hour);
}
int f_minute(STK* stk, int) {
    TIME_STRUCT t;
    STK_PopTime(stk, &t);
    return push_int(stk, t.minute);
}
int f_second(STK* stk, int) {
    TIME_STRUCT t;
    STK_PopTime(stk, &t);
    return push_int(stk, t.second);
}

// WEEK by the connection's WeekCalculation; a setting that names no known rule counts as ODBC.
int f_week(STK* stk, int) {
    DATE_STRUCT d;
    if (!pop_date(stk, &d)) return 0;
    CON* con = STK_Connection(stk);
    const char* rule = con ? CON_GetWeekCalc(con) : nullptr;
    // The weekday of 1 January, with Sunday as 0. Each rule below combines it with the day of the
    // year.
    int w = day_number(d.year, 1, 1) % 7;
    int day = day_of_year(d);
    int r;
    // Only the first letter of the setting is looked at, in either case. Without a connection or a
    // setting the rule is O.
    char c = rule ? static_cast<char>(std::toupper(static_cast<unsigned char>(rule[0]))) : 'O';
    if (c == 'U') {
        // With 1 January a Monday (w = 1), days 1 to 6 give 0 and day 7, a Sunday, gives 1.
        r = (w + day - 1) / 7;
    } else if (c == 'W') {
        r = (w + day + 5) / 7 - 1;
    } else if (c == 'V') {
        r = (w + day - 1) / 7;
        // For w below 4 the days before the first Sunday are week 1. Otherwise they are given 53:
        // with w = 5, days 1 and 2 both divide to 0.
        if (w < 4) r += 1;
        else if (r == 0) r = 53;
    } else {
        // Week 1 holds 1 January and each Sunday starts a new week. With w = 3, days 1 to 4 give 1
        // and day 5 gives 2.
        r = (w + day - 1) / 7 + 1;
    }
    return push_int(stk, r);
}

// Interval bits.
enum : int { TSI_FRAC = 1, TSI_SECOND = 2, TSI_MINUTE = 4, TSI_HOUR = 8, TSI_DAY = 16, TSI_WEEK = 32,
             TSI_MONTH = 64, TSI_QUARTER = 128, TSI_YEAR = 256 };

// Division rounded down instead of toward zero, so that a negative amount borrows from the next
// larger unit: -1 second is day -1 with 86399 seconds left.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int f_tstampadd(STK* stk, int) {
    TIMESTAMP_STRUCT ts;
    STK_PopTstamp(stk, &ts);
    int64_t n = sfn_long(stk);
    int interval = sfn_long(stk);
    // Day 0 marks a null timestamp. It is tested after all three arguments have been popped, so
    // the stack holds just the result.
    if (ts.day == 0) {
        STK_PushNull(stk);
        return 0;
    }
    if (!date_ok(ts.year, ts.month, ts.day)) STK_Raise(stk, SQLSTATE_DATETIME_OVERFLOW);
    // 64-bit fields, so that any 32-bit count can be added, even multiplied by 3600, before the
    // carries bring the values back into range.
    int64_t year = ts.year, month = ts.month, day = ts.day;
    int64_t secs = ts.hour * 3600 + ts.minute * 60 + ts.second;
    int64_t frac = ts.fraction;
    int64_t days = 0;   // days to add through day numbers
    switch (interval) {
    case TSI_FRAC: frac += n; break;
    case TSI_SECOND: secs += n; break;
    case TSI_MINUTE: secs += n * 60; break;
    case TSI_HOUR: secs += n * 3600; break;
    case TSI_DAY: days = n; break;
    case TSI_WEEK: days = n * 7; break;
    // A quarter is three months, so the count is tripled and handled as months.
    case TSI_QUARTER: n *= 3; [[fallthrough]];
    case TSI_MONTH: month += n; break;
    case TSI_YEAR: year += n; break;
    // An interval that matches no single bit leaves the timestamp as it was.
    default: break;
    }
    // Carries run from the smallest unit upward, because each can change the next. 23:59:50 plus
    // 20 seconds is 86410 seconds, which becomes one day and 10 seconds.
    secs += floor_div(frac, 1000000000);
    frac -= floor_div(frac, 1000000000) * 1000000000;
    days += floor_div(secs, 86400);
    secs -= floor_div(secs, 86400) * 86400;
    // Months are counted from 0 for the carry. January minus one month is month 0, which becomes
    // December of the year before; month 14 becomes February of the next.
    year += floor_div(month - 1, 12);
    month = month - 1 - floor_div(month - 1, 12) * 12 + 1;
    // Checked before the casts below, which would cut a year far out of range.
    if (year < 1 || year > 9999) STK_Raise(stk, SQLSTATE_DATETIME_OVERFLOW);
    int ml = month_length(static_cast<int>(year), static_cast<int>(month));
    // The day is limited to the new month's length: 31 January 2024 plus one month is 29 February.
    if (day > ml) day = ml;
    // Day steps come after the month step, starting from a valid date, and go through day numbers
    // so that month and year ends need no special handling.
    if (days != 0) {
        int64_t dn = day_number(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)) + days;
        // Keeps the result within the dates that can be converted back, up to the end of year
        // 9999, and makes the cast below fit.
        if (dn < 1 || dn > SQLDateToJulian(99991231)) STK_Raise(stk, SQLSTATE_DATETIME_OVERFLOW);
        int32_t ymd = SQLJulianToDate(static_cast<int32_t>(dn));
        // Splits the packed form again: 20240305 gives 2024, 3 and 5.
        year = ymd / 10000;
        month = ymd / 100 % 100;
        day = ymd % 100;
    }
    TIMESTAMP_STRUCT out{static_cast<int16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                         static_cast<uint16_t>(secs / 3600), static_cast<uint16_t>(secs / 60 % 60),
                         static_cast<uint16_t>(secs % 60), static_cast<uint32_t>(frac)};
    STK_PushTstamp(stk, out);
    return 0;
}

// The interval argument of TIMESTAMPDIFF: an integer or an SQL_TSI_ name.
int pop_interval(STK* stk) {
    const STK_ITEM* top = STK_Top(stk);
    // Anything that is not a character item is read as the interval's number.
    if (top == nullptr || top->type != SQL_C_CHAR_CODE) return sfn_long(stk);
    char text[kBuf];
    sfn_string(stk, text);
    // Limits the name to 24 characters; a shorter text keeps its own earlier terminator.
    text[24] = '\0';
    static const struct { const char* name; int bit; } kNames[] = {
        {"SQL_TSI_SECOND", TSI_SECOND}, {"SQL_TSI_MINUTE", TSI_MINUTE}, {"SQL_TSI_HOUR", TSI_HOUR},
        {"SQL_TSI_DAY", TSI_DAY},       {"SQL_TSI_WEEK", TSI_WEEK},     {"SQL_TSI_MONTH", TSI_MONTH},
        {"SQL_TSI_QUARTER", TSI_QUARTER}, {"SQL_TSI_YEAR", TSI_YEAR}};
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
    // Only the first 18 characters are compared, so a name that lacks the last letter also
    // matches.
    if (std::strncmp(text, "SQL_TSI_FRAC_SECOND", 18) == 0) return TSI_FRAC;
    for (const auto& e : kNames)
        if (std::strcmp(text, e.name) == 0) return e.bit;
    // An unknown name gives 0, for which the difference is 0. Names are matched in upper case
    // only.
    return 0;
}

// Whole units from a to b rounded toward zero: raw counts corrected by the smaller fields.
int64_t toward_zero(int64_t raw, int64_t rest_a, int64_t rest_b) {
    // From 15 March 2023 to 14 March 2024 the years differ by 1, but the end lies earlier in its
    // year, so no whole year has passed and the result is 0.
    if (raw > 0 && rest_b < rest_a) return raw - 1;
    // The same correction for a negative span, toward zero from below.
    if (raw < 0 && rest_b > rest_a) return raw + 1;
    return raw;
}

// Computed in 64 bits; a difference that does not fit the INTEGER result is 22003.
int f_tstampdiff(STK* stk, int) {
    TIMESTAMP_STRUCT b, a;
    STK_PopTstamp(stk, &b);
    STK_PopTstamp(stk, &a);
    int interval = pop_interval(stk);
    if (a.day == 0 || b.day == 0) {
        STK_PushNull(stk);
        return 0;
    }
    if (!date_ok(a.year, a.month, a.day) || !date_ok(b.year, b.month, b.day)) STK_Raise(stk, SQLSTATE_DATETIME_OVERFLOW);
    auto tod = [](const TIMESTAMP_STRUCT& t) { return int64_t(t.hour) * 3600 + t.minute * 60 + t.second; };
    // Packs month, day and time into one number that compares in calendar order. A time of day is
    // below 86400, so it never runs into the digits of the day.
    auto md = [&](const TIMESTAMP_STRUCT& t) { return (int64_t(t.month) * 100 + t.day) * 100000 + tod(t); };
    auto dd = [&](const TIMESTAMP_STRUCT& t) { return int64_t(t.day) * 100000 + tod(t); };
    // The span in whole seconds, negative when b is earlier. Fractions are left out, so only the
    // fraction interval takes them into account.
    int64_t secs = (int64_t(day_number(b.year, b.month, b.day)) - day_number(a.year, a.month, a.day)) * 86400 +
                   tod(b) - tod(a);
    int64_t r = 0;
    switch (interval) {
    case TSI_YEAR: r = toward_zero(int64_t(b.year) - a.year, md(a), md(b)); break;
    case TSI_QUARTER:
    case TSI_MONTH:
        r = toward_zero(int64_t(b.year) * 12 + b.month - (int64_t(a.year) * 12 + a.month), dd(a), dd(b));
        // Quarters are whole months divided by three, again toward zero: 5 months give 1.
        if (interval == TSI_QUARTER) r /= 3;
        break;
    case TSI_WEEK: r = secs / 86400 / 7; break;
    // Division of signed integers cuts toward zero, so 47 hours are one day in either direction.
    case TSI_DAY: r = secs / 86400; break;
    case TSI_HOUR: r = secs / 3600; break;
    case TSI_MINUTE: r = secs / 60; break;
    case TSI_SECOND: r = secs; break;
    case TSI_FRAC:   // years of billionths do not fit even 64 bits: out of range before multiplying
        // INTEGER holds about 2.1 seconds in billionths. A span over 3 whole seconds cannot fit
        // whatever the fractions are, so it gets a value that fails the check below.
        r = secs > 3 || secs < -3 ? int64_t(INT32_MAX) + 1
                                  : secs * 1000000000 + (int64_t(b.fraction) - int64_t(a.fraction));
        break;
    default: r = 0; break;
    }
    if (r > INT32_MAX || r < INT32_MIN) STK_Raise(stk, SQLSTATE_OUT_OF_RANGE);
    return push_int(stk, r);
}

// ---- system and conversion functions

int f_database(STK* stk, int) {
    CON* con = STK_Connection(stk);
    const char* s = con ? CON_DSN(con) : nullptr;
    // Without a connection or a name the result is an empty text, not NULL.
    STK_PushString(stk, s ? s : "");
    return 0;
}
int f_user(STK* stk, int) {
    CON* con = STK_Connection(stk);
    const char* s = con ? CON_UID(con) : nullptr;
    STK_PushString(stk, s ? s : "");
    return 0;
}

int f_ifnull(STK* stk, int) {
    if (stk->count < 2) STK_Raise(stk, SQLSTATE_MEMORY);
    // The type of the first argument is noted while both are on the stack. If it is not null,
    // popping the second leaves the first in place as the result.
    int32_t t = stk->items[stk->count - 2].type;
    STK_ITEM b = STK_PopNoTrim(stk);
    if (t == STK_NULL || t == STK_YES) {
        STK_PopNoTrim(stk);
        STK_RePush(stk, b);   // b's bytes lie above a's: the copy moves them down
    }
    return 0;
}

// NULL when a equals b by the = rule of the comparisons, else a.
int f_nullif(STK* stk, int) {
    if (stk->count < 2) STK_Raise(stk, SQLSTATE_MEMORY);
    // Puts a copy of a on top, because the comparison uses up b and the copy. The a below them
    // remains as the result unless the two were equal.
    STK_RePush(stk, stk->items[stk->count - 2]);
    if (STK_RelopVal(stk, STK_REL_EQ)) {
        STK_PopNoTrim(stk);
        STK_PushNull(stk);
    }
    return 0;
}

int f_convert(STK* stk, int) {
    // The type code is the second argument and is removed first, which leaves the value on top for
    // the conversion.
    int32_t type = sfn_long(stk);
    int32_t to;
    switch (type) {
    // These SQL types convert to the value type of the same code.
    case SQL_INTEGER_CODE: case SQL_SMALLINT_CODE: case SQL_DATE_CODE: case SQL_TIME_CODE:
    case SQL_TIMESTAMP_CODE: case SQL_GUID_CODE: case SQL_BIT_CODE: case SQL_TINYINT_CODE:
    case SQL_LONGVARCHAR_CODE: to = type; break;
    case SQL_FLOAT_CODE: case SQL_REAL_CODE: case SQL_DOUBLE_CODE: to = SQL_C_DOUBLE_CODE; break;
    case SQL_LONGVARBINARY_CODE: case SQL_VARBINARY_CODE: case SQL_BINARY_CODE: to = SQL_C_BINARY_CODE; break;
    // SQL types not listed above are converted to text.
    default: to = SQL_C_CHAR_CODE; break;
    }
    STK_Convert(stk, to);
    return 0;
}

}  // namespace

// The index in this table is the function number, and SFN_SQLType tests for 63 (NULLIF) and 65
// (CONVERT) directly, so new entries go at the end. A bit has a meaning only together with its
// category: 0x1 is CONCAT under 50 and ABS under 49.
const SFN_ENTRY odbc_func[SFN_COUNT] = {
    {"ASCII", 1, 50, 0x2000, 4, f_ascii, 0},
    {"CHAR", 1, 50, 0x4000, 1, f_char, 0},
    {"CONCAT", 2, 50, 0x1, 1, f_concat, 0},
    {"DIFFERENCE", 2, 50, 0x8000, 4, f_difference, 0},
    {"INSERT", 4, 50, 0x2, 1, f_insert, 0},
    {"LCASE", 1, 50, 0x40, 1, f_lcase, 0},
    {"LEFT", 2, 50, 0x4, 1, f_left, 0},
    {"LENGTH", 1, 50, 0x10, 4, f_length, 0},
    {"LOCATE", 302, 50, 0x10020, 4, f_locate, 0},
    {"POSITION", 302, 50, 0x800000, 4, f_position, 0},
    {"LTRIM", 1, 50, 0x8, 1, f_ltrim, 0},
    {"REPEAT", 2, 50, 0x80, 1, f_repeat, 0},
    {"REPLACE", 3, 50, 0x100, 1, f_replace, 0},
    {"RIGHT", 2, 50, 0x200, 1, f_right, 0},
    {"RTRIM", 1, 50, 0x400, 1, f_rtrim, 0},
    {"SOUNDEX", 1, 50, 0x20000, 1, f_soundex, 0},
    {"SPACE", 1, 50, 0x40000, 1, f_space, 0},
    {"SUBSTRING", 3, 50, 0x800, 1, f_substring, 0},
    {"SUBBLOB", 3, 50, 0x8000, -4, f_subblob, 0},
    {"UCASE", 1, 50, 0x1000, 1, f_ucase, 0},
    {"ABS", 1, 49, 0x1, 8, f_abs, 0},
    {"ACOS", 1, 49, 0x2, 8, f_acos, 0},
    {"ASIN", 1, 49, 0x4, 8, f_asin, 0},
    {"ATAN", 1, 49, 0x8, 8, f_atan, 0},
    {"ATAN2", 2, 49, 0x10, 8, f_atan2, 0},
    {"CEILING", 1, 49, 0x20, 8, f_ceil, 0},
    {"COS", 1, 49, 0x40, 8, f_cos, 0},
    {"COT", 1, 49, 0x80, 8, f_cot, 0},
    {"DEGREES", 1, 49, 0x40000, 8, f_degrees, 0},
    {"EXP", 1, 49, 0x100, 8, f_exp, 0},
    {"FLOOR", 1, 49, 0x200, 8, f_floor, 0},
    {"LOG", 1, 49, 0x400, 8, f_log, 0},
    {"LOG10", 1, 49, 0x80000, 8, f_log10, 0},
    {"MOD", 2, 49, 0x800, 4, f_mod, 0},
    {"PI", 0, 49, 0x10000, 8, f_pi, 2},
    {"POWER", 2, 49, 0x100000, 8, f_power, 0},
    {"RADIANS", 1, 49, 0x200000, 8, f_radians, 0},
    {"RAND", 100, 49, 0x20000, 8, f_rand, 0},
    {"ROUND", 2, 49, 0x400000, 8, f_round, 0},
    {"SIGN", 1, 49, 0x1000, 4, f_sign, 0},
    {"SIN", 1, 49, 0x2000, 8, f_sin, 0},
    {"SQRT", 1, 49, 0x4000, 8, f_sqrt, 0},
    {"TAN", 1, 49, 0x8000, 8, f_tan, 0},
    {"TRUNCATE", 2, 49, 0x800000, 8, f_trunc, 0},
    {"CURDATE", 0, 52, 0x2, 9, f_curdate, 0},
    {"CURTIME", 0, 52, 0x200, 10, f_curtime, 0},
    {"DAYNAME", 1, 52, 0x8000, 1, f_dayname, 0},
    {"DAYOFMONTH", 1, 52, 0x4, 4, f_dayofmonth, 0},
    {"DAYOFWEEK", 1, 52, 0x8, 4, f_dayofweek, 0},
    {"DAYOFYEAR", 1, 52, 0x10, 4, f_dayofyear, 0},
    {"HOUR", 1, 52, 0x400, 4, f_hour, 0},
    {"MINUTE", 1, 52, 0x800, 4, f_minute, 0},
    {"MONTH", 1, 52, 0x20, 4, f_month, 0},
    {"MONTHNAME", 1, 52, 0x10000, 1, f_monthname, 0},
    {"NOW", 0, 52, 0x1, 11, f_now, 0},
    {"QUARTER", 1, 52, 0x40, 4, f_quarter, 0},
    {"SECOND", 1, 52, 0x1000, 4, f_second, 0},
    {"TIMESTAMPADD", 3, 52, 0x2000, 11, f_tstampadd, 0},
    {"TIMESTAMPDIFF", 3, 52, 0x4000, 4, f_tstampdiff, 0},
    {"WEEK", 1, 52, 0x80, 4, f_week, 0},
    {"YEAR", 1, 52, 0x100, 4, f_year, 0},
    {"DATABASE", 0, 51, 0x2, 1, f_database, 3},
    {"IFNULL", 2, 51, 0x4, 1, f_ifnull, 0},
    {"NULLIF", 2, 51, 0x8, 1, f_nullif, 0},
    {"USER", 0, 51, 0x1, 1, f_user, 1},
    {"CONVERT", 2, 48, 0x1, 1, f_convert, 0},
    {"TRIM", 1, 50, 0x1000001, 1, f_trim, 0},
};

int SFN_FuncNo(const char* name) {
    if (name == nullptr) return -1;
    size_t n = std::strlen(name);
    while (n > 0 && name[n - 1] == ' ') --n;
    for (int i = 0; i < SFN_COUNT; ++i) {
        const SFN_ENTRY& e = odbc_func[i];
        // Length and text must both match, so LOG does not find LOG10. Entries without a handler
        // count as unknown.
        if (e.handler && std::strlen(e.name) == n && strncasecmp(e.name, name, n) == 0) return i;
    }
    return -1;
}

const char* SFN_FuncName(int n) { return n >= 0 && n < SFN_COUNT ? odbc_func[n].name : nullptr; }

const char* SFN_FuncNameWithSpecial(int n, int32_t* special) {
    if (n < 0 || n >= SFN_COUNT) return nullptr;
    // special may be null when the caller needs only the name.
    if (special) *special = odbc_func[n].special;
    return odbc_func[n].name;
}

// Returns the table's value as it stands, so LOCATE gives 302 and RAND 100; a number outside the
// table gives -1.
int32_t SFN_NumArgs(int n) { return n >= 0 && n < SFN_COUNT ? odbc_func[n].nargs : -1; }

namespace {
PTNODE* arg(PtList* args, int i) {
    return static_cast<PTNODE*>(PT_ListAt(args, i));
}
int32_t text_prec(PtList* args, int i) {
    PTNODE* a = arg(args, i);
    // A missing argument counts as length 0.
    return a ? SEXP_Precision(a) : 0;
}
// The result length a count argument gives (REPEAT, SPACE): an integer literal's value, else the
// longest text.
int32_t count_prec(PtList* args, int i) {
    PTNODE* a = arg(args, i);
    return a ? NEXP_Precision(a) : 0;
}
}  // namespace

int32_t SFN_SQLType(int n, PtList* args) {
    if (n < 0 || n >= SFN_COUNT) return 0;
    // The result type depends on the call, not on the table. A constant node is read directly and
    // other constant expressions through ConstValue; if neither works the type is 1, as in the
    // table.
    if (n == 65) {   // CONVERT: the type constant written as the second argument
        PTNODE* a = arg(args, 1);
        int32_t v = 0;
        if (a && a->kind == SYM_CONSTANT) return static_cast<PtConstant*>(a)->value;
        if (a && ConstValue(a, &v)) return v;
        return 1;
    }
    // IFNULL and NULLIF take the type of their first argument; the table's type serves only when
    // there is none.
    if (n == SFN_IFNULL || n == 63) {
        PTNODE* a = arg(args, 0);
        return a ? ExprSQLType(a) : odbc_func[n].sqltype;
    }
    return odbc_func[n].sqltype;
}

int32_t SFN_Precision(int n, PtList* args) {
    if (n < 0 || n >= SFN_COUNT) return 0;
    const SFN_ENTRY& e = odbc_func[n];
    switch (e.category) {
    case 48: return text_prec(args, 0);
    case 49: return 0;
    case 51:
        // USER and DATABASE have no argument to measure, so they report a fixed length. IFNULL and
        // NULLIF use the first argument's.
        if (e.special == 1 || e.special == 3) return 32;
        return text_prec(args, 0);
    case 52:
        switch (e.bit) {
        case 0x1: case 0x2000: return 19;            // NOW, TIMESTAMPADD
        case 0x2: case 0x8000: case 0x10000: return 10;   // CURDATE, DAYNAME, MONTHNAME
        // DAYOFMONTH, MONTH, WEEK, HOUR, MINUTE and SECOND: numbers of at most two digits.
        case 0x4: case 0x20: case 0x80: case 0x400: case 0x800: case 0x1000: return 2;
        case 0x8: case 0x40: return 1;               // DAYOFWEEK, QUARTER
        case 0x10: return 3;                         // DAYOFYEAR
        case 0x100: return 4;                        // YEAR
        case 0x200: return 8;                        // CURTIME
        case 0x4000: return 15;                      // TIMESTAMPDIFF
        default: return 0;
        }
    case 50:
        switch (e.bit) {
        case 0x1: return text_prec(args, 0) + text_prec(args, 1);   // CONCAT
        case 0x2: return text_prec(args, 0) + text_prec(args, 3);   // INSERT
        case 0x4: case 0x8: case 0x40: case 0x200: case 0x400: case 0x800: case 0x1000:
        case 0x1000001: case 0x8000:
            return text_prec(args, 0);
        case 0x80: {                                 // REPEAT
            // Multiplied in 64 bits, so that a large literal count cannot overflow before the
            // limit of 254 is applied.
            int64_t p = int64_t(count_prec(args, 1)) * text_prec(args, 0);
            return p <= 254 ? static_cast<int32_t>(p) : 254;
        }
        case 0x100: return 254;                      // REPLACE
        case 0x2000: case 0x20000: return 4;         // ASCII, SOUNDEX
        case 0x4000: return 1;                       // CHAR
        case 0x40000: return count_prec(args, 0);    // SPACE
        // LENGTH, LOCATE and POSITION end here, with integer results.
        default: return 0;
        }
    default: return 0;
    }
}

uint32_t SFN_SupportedFunctions(int info_type) {
    // 511 is the sum of the nine interval bits from TSI_FRAC to TSI_YEAR, so both questions are
    // answered with all intervals.
    if (info_type == 109 || info_type == 110) return 511;
    uint32_t mask = 0;
    // The category numbers serve as the information types asked for, so the answer is built from
    // the table and a new entry appears in it by itself.
    for (const SFN_ENTRY& e : odbc_func)
        if (e.category == info_type) mask |= e.bit;
    return mask;
}

uint32_t SFN_SupportedConversions(int) { return 0; }

int SFN_Evaluate(STK* stk, int n, int argc) {
    if (n < 0 || n >= SFN_COUNT || odbc_func[n].handler == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "Unknown scalar function number %d", n);
        STK_RaiseText(stk, SQLSTATE_GENERAL_ERROR, text);
    }
    // Stops a call that claims more arguments than the stack holds, before anything is popped.
    if (argc < 0 || argc > stk->count) STK_Raise(stk, SQLSTATE_MEMORY);
    // A NULL argument makes the result NULL without calling the handler. IFNULL is left out
    // because it has to see the NULL to replace it.
    if (n != SFN_IFNULL) {
        for (int i = 0; i < argc; ++i) {
            if (stk->items[stk->count - 1 - i].type == STK_NULL) {
                // All arguments are removed, not just the null one, so the stack ends with one
                // result as after a normal call.
                for (int k = 0; k < argc; ++k) STK_PopNoTrim(stk);
                STK_PushNull(stk);
                return 0;
            }
        }
    }
    // Names the running function for messages and puts the previous number back on leaving, also
    // when the handler raises an error.
    ScopedSet<int> current(g_sfn.current, n);
    return odbc_func[n].handler(stk, argc);
}

int Current_Year() {
    time_t now = std::time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // tm_year counts from 1900, so this gives the years since 2000: 24 in 2024.
    return tm.tm_year - 100;
}
