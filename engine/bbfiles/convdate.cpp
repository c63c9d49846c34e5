// convdate.cpp - date, time and timestamp fields described by a format text (see conv.h). The
// field's own conversion turns its bytes into a text or an integer; this file takes that value
// apart by the format and builds the SQL date, time or timestamp, and the reverse on writing.
// The format is a picture of the field: each token stands at its component's position, any
// other character is a literal.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/procerr.h"
#include "engine/api/conset.h"
#include "engine/api/tab.h"
#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/convgrp.h"
#include "engine/exec/date.h"
#include "engine/api/stmt.h"
#include "head/gtab_iface.h"

namespace {

constexpr int kMsgInvalidFormat = 331;   // "Invalid date format for field %s"
constexpr int32_t kTypeDate = 91;         // the ODBC 3 codes of a column's date, time, timestamp
constexpr int32_t kTypeTime = 92;
constexpr int32_t kTypeTimestamp = 93;

// One component a format can name: text is matched in the format, width is its bytes in the field,
// and slot is its place in CONV_FORMAT. Slot 0 holds a count from a base date; slots 1 to 8 hold
// century, year, month, day, hour, minute, second and hundredths.
struct Token {
    const char* text;
    int16_t code;
    int16_t width;
    int slot;
    int32_t type;
};

// Tried in this order at each position; the first match wins (case-sensitive).
const Token datetime[] = {
    {"CC", 1, 2, 1, CONV_SQL_DATE},        {"YY", 2, 2, 2, CONV_SQL_DATE},
    {"MM", 3, 2, 3, CONV_SQL_DATE},        {"MON", 4, 3, 3, CONV_SQL_DATE},
    {"DDD", 5, 3, 4, CONV_SQL_DATE},       {"DD", 6, 2, 4, CONV_SQL_DATE},
    {"J", 7, 4, 0, CONV_SQL_DATE},         {"hh", 8, 2, 5, CONV_SQL_TIME},
    {"mmmm", 9, 4, 6, CONV_SQL_TIME},      {"mm", 10, 2, 6, CONV_SQL_TIME},
    {"sssss", 11, 5, 7, CONV_SQL_TIME},    {"ss", 12, 2, 7, CONV_SQL_TIME},
    {"ff", 13, 2, 8, CONV_SQL_TIME},       {"jh", 14, 4, 0, CONV_SQL_TIMESTAMP},
    {"jm", 15, 4, 0, CONV_SQL_TIMESTAMP},  {"js", 16, 4, 0, CONV_SQL_TIMESTAMP},
};

// The values must stay equal to the code column of datetime: parse stores the table's number in
// the slot, and the conversions compare it with these names.
enum Code : int16_t { CC = 1, YY, MM, MON, DDD, DD, J, HH, MMMM, MI, SSSSS, SS, FF, JH, JM, JS };

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// February has 29 days here, so a caller must test for the leap year itself.
const int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool two_digits(const char* s, int* v) {
    if (s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
    *v = (s[0] - '0') * 10 + (s[1] - '0');
    return true;
}

// The base date after a day-count token: exactly eight characters CCYYMMDD.
bool base_date(const char* s, int32_t* day) {
    // The length test also makes a count token and its base date the end of the format, since
    // nothing may follow the eight digits.
    if (std::strlen(s) != 8) return false;
    int cc, yy, mm, dd;
    if (!two_digits(s, &cc) || !two_digits(s + 2, &yy) || !two_digits(s + 4, &mm) || !two_digits(s + 6, &dd))
        return false;
    if ((cc == 0 && yy == 0) || mm < 1 || mm > 12 || dd < 1 || dd > kMonthDays[mm - 1]) return false;
    // A year ending in 00 is a leap year only if its century divides by 4: 19000229 fails (19 % 4
    // = 3), 20000229 passes.
    if (mm == 2 && dd == 29 && (yy == 0 ? cc % 4 : yy % 4) != 0) return false;
    *day = SQLDateToJulian(cc * 1000000 + yy * 10000 + mm * 100 + dd);
    return true;
}

// Parses a format; *bad for an invalid base date or a component beyond the longest field.
int32_t parse(const char* format, CONV_FORMAT* out, bool* bad) {
    *bad = false;
    // The type stays 0 for a format without tokens, which is not an error.
    int32_t type = 0;
    for (const char* p = format; *p;) {
        const Token* t = nullptr;
        // Longer tokens stand before their own prefixes in the table, so "DDD" is not taken for
        // "DD" plus a literal, nor "mmmm" for two "mm".
        for (const Token& c : datetime)
            if (std::strncmp(p, c.text, std::strlen(c.text)) == 0) {
                t = &c;
                break;
            }
        if (t == nullptr) {
            ++p;
            continue;
        }
        CONV_SLOT& s = out->slot[t->slot];
        // A count token takes the whole field, so its position is 0 whatever literals stand before
        // it. Its width of 4 is that of the binary integer the conversions put into the work
        // buffer, not of digits.
        if (t->slot == 0) {
            int32_t base;
            if (!base_date(p + std::strlen(t->text), &base)) {
                *bad = true;
                return 0;
            }
            s = CONV_SLOT{t->code, 0, 4, base, 0};
            return t->type;
        }
        const auto pos = static_cast<int16_t>(p - format);
        // The work buffers of the conversions hold CONV_FORMAT_MAX characters, and this check
        // keeps later reads and writes of a component inside them.
        if (pos + t->width > CONV_FORMAT_MAX) {
            *bad = true;
            return 0;
        }
        // Tokens that share a slot, such as MM and MON, replace one another: the last one in the
        // format is read and written. In "CCYY-MM-DD" the positions become 0, 2, 5 and 8.
        s = CONV_SLOT{t->code, pos, t->width, 0, 0};
        // A date token together with a time token makes a timestamp, and the type then stays a
        // timestamp.
        type = type == 0 || type == t->type ? t->type : CONV_SQL_TIMESTAMP;
        p += std::strlen(t->text);
    }
    return type;
}

// The SQL type a parsed layout gives (for a call without a column).
int32_t layout_type(const CONV_FORMAT& f) {
    if (f.slot[0].code) return f.slot[0].code == J ? CONV_SQL_DATE : CONV_SQL_TIMESTAMP;
    bool date = false, time = false;
    for (int i = 1; i <= 4; ++i) date |= f.slot[i].code != 0;
    for (int i = 5; i <= 8; ++i) time |= f.slot[i].code != 0;
    return date && time ? CONV_SQL_TIMESTAMP : time ? CONV_SQL_TIME : CONV_SQL_DATE;
}

// The column's declared type wins over the layout, and both sets of codes are mapped to the
// CONV_SQL_ ones. A timestamp column with the format "CCYYMMDD" thus still gives a date and a
// time, the time being 0.
int32_t value_type(COL* col, const CONV_FORMAT& f) {
    if (col) {
        switch (col->sql_type) {
        case CONV_SQL_DATE: case kTypeDate: return CONV_SQL_DATE;
        case CONV_SQL_TIME: case kTypeTime: return CONV_SQL_TIME;
        case CONV_SQL_TIMESTAMP: case kTypeTimestamp: return CONV_SQL_TIMESTAMP;
        default: break;
        }
    }
    return layout_type(f);
}

// Kinds whose value is a NUL-terminated text; the conversions treat any other kind as a four-byte
// integer.
bool is_text(int32_t kind) { return kind == CONV_SQL_CHAR || kind == CONV_SQL_NUMERIC || kind == CONV_SQL_VARCHAR; }

CON* con_of(COL* col) { return col && col->tab ? col->tab->con : nullptr; }

// Century of two-digit years (process-wide, from the environment on first use).
void take_century(CON* con) {
    // The value -1 means not yet read. Without a connection or environment it stays so, and a
    // later call tries again.
    int& cc = conv_detail::current_century();
    if (cc == -1 && con && CON_Environment(con)) cc = ENV_GetCentury(CON_Environment(con));
}

bool valid_date(int32_t date) {
    const int y = date / 10000, m = date / 100 % 100, d = date % 100;
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    // The table admits 29 February in any year, so FN_LEAPDAY decides that one day.
    return d <= kMonthDays[m - 1] && (m != 2 || d < 29 || FN_LEAPDAY(y));
}

constexpr int32_t kLastDay = 3652059;   // 9999-12-31

// ---- reading -----------------------------------------------------------------------------------

// An empty value: an integer 0, or a text with no digit but "0".
bool empty_value(int32_t kind, const void* value) {
    // The value is copied out because the buffer need not be aligned for an integer.
    if (!is_text(kind)) {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        return v == 0;
    }
    for (const char* p = static_cast<const char*>(value); *p; ++p)
        if (*p >= '1' && *p <= '9') return false;
    return true;
}

// The width must stay below 8 so that buf keeps its closing NUL; the widest token has 5. Blanks
// and NULs read as 0, and reading stops at the first character that is no digit.
int32_t number_at(const char* s, int width) {
    char buf[8] = {};
    std::memcpy(buf, s, static_cast<size_t>(width));
    return std::atoi(buf);
}

// get_datetime_components: false for an unknown month name.
bool get_datetime_components(CON* con, const char* work, CONV_FORMAT& f) {
    for (int i = 0; i < 9; ++i) {
        CONV_SLOT& s = f.slot[i];
        if (!s.code) continue;
        const char* at = work + s.position;
        // The count lies in the work buffer as a binary integer, put there by CONV_FmtToSQL, so
        // its bytes are copied rather than parsed.
        if (i == 0) {
            std::memcpy(&s.value, at, 4);
        } else if (s.code == MON) {
            s.value = -1;
            for (int m = 0; m < 12; ++m)
                if (strncasecmp(at, kMonths[m], 3) == 0) s.value = m + 1;
            if (s.value == -1) {
                char name[4] = {at[0], at[1], at[2], '\0'};
                LOGMSG(con, LOG_ERR, "Invalid month: %s", name);
                return false;
            }
        } else if (s.code == YY && static_cast<unsigned char>(at[0]) > '9') {
            // A first year digit raised by 10 stands for 100 more years: ":5" becomes "05" and
            // then 105, which with century 19 gives 2005. The unsigned comparison above also
            // brings bytes over 127 here.
            const char shifted[2] = {static_cast<char>(at[0] - 10), at[1]};
            s.value = number_at(shifted, 2) + 100;
        } else {
            s.value = number_at(at, s.width);
        }
    }
    return true;
}

bool day_date(int64_t day, int32_t* date) {
    // The range is tested on 64 bits before narrowing, so a large count added to a base date
    // cannot wrap into a valid day.
    if (day < 1 || day > kLastDay) return false;
    *date = SQLJulianToDate(static_cast<int32_t>(day));
    return true;
}

// get_date: false when the components make no valid date.
bool get_date(CON* con, const CONV_FORMAT& f, int32_t* date) {
    if (f.slot[0].code == J) return day_date(int64_t{f.slot[0].base} + f.slot[0].value, date);
    const int32_t yy = f.slot[2].value;
    int32_t century;
    if (f.slot[1].code) {
        century = f.slot[1].value;
    } else {
        const int cc = conv_detail::current_century();
        // Without a century in the field, years below the rolling origin belong to the century
        // after base. For century 20, base is 19: with an origin of 50, year 49 gives 2049 and
        // year 50 gives 1950. Without a connection the origin is 0 and base applies.
        const int base = cc == 20 ? 19 : cc;
        century = yy < (con ? CON_GetRollingDateOrigin(con) : 0) ? base + 1 : base;
    }
    const int64_t year_part = int64_t{century} * 1000000 + int64_t{yy} * 10000;
    int64_t d;
    // The day of the year is counted from 1 January, which is year_part + 101: day 60 of 2024 is
    // 59 days after 20240101, so 20240229. The year is checked first because SQLDateToJulian gets
    // that date.
    if (f.slot[4].code == DDD) {
        if (year_part / 10000 < 1 || year_part / 10000 > 9999) return false;
        if (!day_date(int64_t{SQLDateToJulian(static_cast<int32_t>(year_part + 101))} + f.slot[4].value - 1, date))
            return false;
        return true;
    }
    d = year_part + f.slot[3].value * 100 + f.slot[4].value;
    // A format without a month or day token leaves 0 in that slot, and valid_date then refuses the
    // date.
    if (d < 0 || d > 99991231 || !valid_date(static_cast<int32_t>(d))) return false;
    *date = static_cast<int32_t>(d);
    return true;
}

// get_time: hhmmssff.
int32_t get_time(const CONV_FORMAT& f) {
    int32_t hh = f.slot[5].value, mi = f.slot[6].value, ss = f.slot[7].value, ff = f.slot[8].value;
    // Minutes or seconds since midnight replace the other time components. Minute 754 is 12:34;
    // second 45296 is 12:34:56. The larger units must be taken out before mi or ss is reduced.
    if (f.slot[6].code == MMMM) {
        hh = mi / 60, mi %= 60, ss = 0, ff = 0;
    } else if (f.slot[7].code == SSSSS) {
        hh = ss / 3600, mi = ss / 60 % 60, ss %= 60, ff = 0;
    }
    return hh * 1000000 + mi * 10000 + ss * 100 + ff;
}

bool get_timestamp(CON* con, const CONV_FORMAT& f, int32_t* date, int32_t* time) {
    const CONV_SLOT& s = f.slot[0];
    // The count is split into whole days after the base date and the time within the day: 1500
    // minutes are one day and 01:00. A negative count is refused. A J count falls through to
    // get_date and takes its time from the time slots.
    if (s.code == JH || s.code == JM || s.code == JS) {
        const int64_t c = s.value;
        int64_t days, hh, mi = 0, ss = 0;
        if (s.code == JH) days = c / 24, hh = c % 24;
        else if (s.code == JM) days = c / 1440, hh = c / 60 % 24, mi = c % 60;
        else days = c / 86400, hh = c / 3600 % 24, mi = c / 60 % 60, ss = c % 60;
        if (c < 0 || !day_date(s.base + days, date)) return false;
        *time = static_cast<int32_t>(hh * 1000000 + mi * 10000 + ss * 100);
        return true;
    }
    if (!get_date(con, f, date)) return false;
    *time = get_time(f);
    return true;
}

// ---- writing -----------------------------------------------------------------------------------

void put_date(int32_t date, CONV_FORMAT& f) {
    // The reverse of the J case in get_date: the days between the base date and this date,
    // negative for a date before the base.
    if (f.slot[0].code == J) {
        f.slot[0].value = SQLDateToJulian(date) - f.slot[0].base;
        return;
    }
    f.slot[1].value = date / 1000000;
    f.slot[2].value = date / 10000 % 100;
    // The reverse of the day-of-year case in get_date: 20240229 lies 59 days after 20240101 and
    // gives 60.
    if (f.slot[4].code == DDD) {
        f.slot[3].value = 0;
        f.slot[4].value = SQLDateToJulian(date) - SQLDateToJulian(date / 10000 * 10000 + 101) + 1;
    } else {
        f.slot[3].value = date / 100 % 100;
        f.slot[4].value = date % 100;
    }
}

void put_time(int32_t t, CONV_FORMAT& f) {   // t: hhmmssff
    int32_t hh = t / 1000000, mi = t / 10000 % 100, ss = t / 100 % 100;
    f.slot[8].value = t % 100;
    // The larger units are folded into the one the format holds, so 12:34 becomes minute 754. This
    // mirrors get_time, and the two must change together.
    if (f.slot[6].code == MMMM) {
        mi += 60 * hh, hh = 0;
    } else if (f.slot[7].code == SSSSS) {
        ss += 60 * mi + 3600 * hh, hh = 0, mi = 0;
    }
    f.slot[5].value = hh, f.slot[6].value = mi, f.slot[7].value = ss;
}

bool put_timestamp(int32_t date, int32_t time, CONV_FORMAT& f) {
    const CONV_SLOT& s = f.slot[0];
    if (s.code == JH || s.code == JM || s.code == JS) {
        // The sum needs 64 bits: a count of seconds leaves the 32-bit range about 68 years from
        // the base date. Such a timestamp is refused below rather than cut. Units finer than the
        // count are dropped.
        const int64_t days = int64_t{SQLDateToJulian(date)} - s.base;
        const int64_t hh = time / 1000000, mi = time / 10000 % 100, ss = time / 100 % 100;
        int64_t c;
        if (s.code == JH) c = days * 24 + hh;
        else if (s.code == JM) c = days * 1440 + hh * 60 + mi;
        else c = days * 86400 + hh * 3600 + mi * 60 + ss;
        if (c < INT32_MIN || c > INT32_MAX) return false;
        f.slot[0].value = static_cast<int32_t>(c);
        return true;
    }
    put_date(date, f);
    put_time(time, f);
    return true;
}

// put_datetime_components: false for a month number without a name.
bool put_datetime_components(const CONV_FORMAT& f, char* work) {
    for (int i = 0; i < 9; ++i) {
        const CONV_SLOT& s = f.slot[i];
        // Slots without a token are skipped, so put_date and put_time may fill components the
        // format does not have.
        if (!s.code) continue;
        char* at = work + s.position;
        if (i == 0) {
            std::memcpy(at, &s.value, 4);
        } else if (s.code == MON) {
            if (s.value < 1 || s.value > 12) return false;
            std::memcpy(at, kMonths[s.value - 1], 3);
        } else {
            // The number in decimal, zero-padded to the width (only its last width digits).
            int64_t v = s.value < 0 ? 0 : s.value;
            for (int k = s.width - 1; k >= 0; --k, v /= 10) at[k] = static_cast<char>('0' + v % 10);
        }
    }
    return true;
}

// The format and parsed layout kept with the column's storage field; column numbers start at 1,
// field indexes at 0. On null, *format is left alone, and the conversions answer a null layout
// with -1.
const CONV_FORMAT* field_layout(COL* col, const char** format) {
    if (col == nullptr || col->tab == nullptr) return nullptr;
    GFLD* fld = GTAB_Field(static_cast<GTAB*>(TAB_Storage(col->tab)), col->number - 1);
    if (fld == nullptr) return nullptr;
    *format = GFLD_DateFormat(fld);
    return GFLD_DateLayout(fld);
}

}  // namespace

namespace conv_detail {
int& current_century() {
    static int century = -1;
    return century;
}
}  // namespace conv_detail

// ---- parsing -----------------------------------------------------------------------------------

int32_t CONV_ParseFormat(STMT* stmt, const char* field, const char* format, CONV_FORMAT** layout) {
    CON* con = stmt ? STMT_Connection(stmt) : nullptr;
    take_century(con);
    CONV_FORMAT parsed{};
    bool bad;
    const int32_t type = parse(format ? format : "", &parsed, &bad);
    if (bad) {
        PROCERR(con, stmt, nullptr, kMsgInvalidFormat, field ? field : "");
        return -1;
    }
    // The layout lives in the statement's memory. Without a statement, or when the allocation
    // fails, *layout becomes null although the type is still returned; after a bad format it is
    // not touched.
    if (layout) {
        auto* f = static_cast<CONV_FORMAT*>(stmt ? STMT_Alloc(stmt, sizeof(CONV_FORMAT)) : nullptr);
        if (f) *f = parsed;
        *layout = f;
    }
    return type;
}

// The same parse and error message as CONV_ParseFormat, for a caller that needs the type but no
// layout.
int32_t CONV_FormatSQLType(CON* con, const char* field, const char* format) {
    take_century(con);
    CONV_FORMAT parsed{};
    bool bad;
    const int32_t type = parse(format ? format : "", &parsed, &bad);
    if (bad) {
        PROCERR(con, nullptr, nullptr, kMsgInvalidFormat, field ? field : "");
        return -1;
    }
    return type;
}

// ---- conversions -------------------------------------------------------------------------------

int CONV_FmtToSQL(COL* col, int32_t kind, int32_t length, void* value, const char* format,
                  const CONV_FORMAT* layout) {
    // The value is converted in place: 0 is success, -1 a refusal, -3 an empty value, for which
    // the column is set to null. The buffer needs room for 8 bytes when the result is a timestamp.
    if (layout == nullptr || format == nullptr || value == nullptr || length < 0 || length > CONV_FORMAT_MAX) return -1;
    CON* con = con_of(col);
    take_century(con);
    if (empty_value(kind, value)) {
        if (col) COL_SetNull(col);
        return -3;
    }
    // The components are stored in a copy, so the caller's layout keeps just the parsed format and
    // can serve the next row.
    CONV_FORMAT f = *layout;
    char work[CONV_FORMAT_MAX + 1] = {};
    const bool count = f.slot[0].code != 0;
    if (is_text(kind)) {
        const char* text = static_cast<const char*>(value);
        if (count) {
            const int32_t n = std::atoi(text);
            std::memcpy(work, &n, sizeof n);
        } else {
            std::memcpy(work, text, strnlen(text, static_cast<size_t>(length)));
        }
    } else {
        int32_t n;
        std::memcpy(&n, value, sizeof n);
        if (count) {
            std::memcpy(work, &n, sizeof n);
        } else {
            // A leading digit "1" of a seven-digit number travels as ":" (the digit raised by 10).
            const bool raised = n >= 1000000 && n <= 1999999;
            // Padding to the length of the format puts the digits under their tokens: 10203 with
            // "YYMMDD" becomes "010203". 1000101 loses its million, becomes "000101" and then
            // ":00101", whose year reads as 100, so 2000 with century 19.
            const int width = static_cast<int>(std::min<size_t>(std::strlen(format), CONV_FORMAT_MAX));
            std::snprintf(work, sizeof work, "%0*d", width, raised ? n - 1000000 : n);
            if (raised) work[0] = static_cast<char>(work[0] + 10);
        }
    }
    if (!get_datetime_components(con, work, f)) return -1;
    int32_t out[2] = {0, 0};
    switch (value_type(col, f)) {
    case CONV_SQL_DATE:
        if (!get_date(con, f, &out[0])) return -1;
        break;
    case CONV_SQL_TIME:
        // A time value is hhmmss, without the hundredths that get_time returns.
        out[0] = get_time(f) / 100;
        break;
    default:
        if (!get_timestamp(con, f, &out[0], &out[1])) return -1;
        break;
    }
    // The input is overwritten only here, after the steps that can fail. A timestamp is the date
    // followed by the time as hhmmssff.
    std::memcpy(value, out, value_type(col, f) == CONV_SQL_TIMESTAMP ? 8 : 4);
    return 0;
}

// Writes an SQL value back into the form the field's own conversion expects, also in place. For a
// text kind the buffer must hold length + 1 bytes.
int CONV_FmtFromSQL(COL* col, int32_t kind, int32_t length, void* value, const char* format,
                    const CONV_FORMAT* layout) {
    if (layout == nullptr || format == nullptr || value == nullptr || length < 0 || length > CONV_FORMAT_MAX) return -1;
    CONV_FORMAT f = *layout;
    int32_t in[2] = {0, 0};
    const int32_t type = value_type(col, f);
    std::memcpy(in, value, type == CONV_SQL_TIMESTAMP ? 8 : 4);
    // The date must be valid before it is taken apart; a zero date is refused, not written as an
    // empty field.
    if (type != CONV_SQL_TIME && !valid_date(in[0])) return -1;
    switch (type) {
    case CONV_SQL_DATE: put_date(in[0], f); break;
    case CONV_SQL_TIME: put_time(in[0] * 100, f); break;
    default:
        if (!put_timestamp(in[0], in[1], f)) return -1;
        break;
    }
    const bool count = f.slot[0].code != 0;
    char work[CONV_FORMAT_MAX + 1] = {};
    // The format itself is the first draft of the text, so its literals stay where they are and
    // the components overwrite the tokens: "CCYY-MM-DD" with 20240305 gives "2024-03-05".
    if (is_text(kind) && !count) std::memcpy(work, format, strnlen(format, CONV_FORMAT_MAX));
    if (!put_datetime_components(f, work)) return -1;
    char* out = static_cast<char*>(value);
    if (!is_text(kind)) {
        // Leading zeros are lost in an integer ("010203" gives 10203); the padding in
        // CONV_FmtToSQL restores them on reading.
        const int32_t n = count ? f.slot[0].value : std::atoi(work);
        std::memcpy(out, &n, sizeof n);
    } else if (count) {
        char digits[CONV_FORMAT_MAX + 16];
        // The buffer has 16 bytes beyond the longest field, enough for the sign, ten digits and
        // NUL of any count. The result is checked there before the value is overwritten.
        const int n = std::snprintf(digits, sizeof digits, "%0*d", static_cast<int>(length), f.slot[0].value);
        if (n > length) return -1;   // the count does not fit the field
        std::memcpy(out, digits, static_cast<size_t>(n) + 1);
    } else {
        std::memcpy(out, work, static_cast<size_t>(length));
        out[length] = '\0';
    }
    return 0;
}

// Takes the format and layout from the column's own field; without a column or field the layout
// stays null and the result is -1.
int CONV_FormatToSQL(COL* col, int32_t kind, int32_t length, void* value) {
    const char* format = nullptr;
    const CONV_FORMAT* layout = field_layout(col, &format);
    return CONV_FmtToSQL(col, kind, length, value, format, layout);
}

int CONV_FormatFromSQL(COL* col, int32_t kind, int32_t length, void* value) {
    const char* format = nullptr;
    const CONV_FORMAT* layout = field_layout(col, &format);
    return CONV_FmtFromSQL(col, kind, length, value, format, layout);
}
