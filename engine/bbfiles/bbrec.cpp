// bbrec.cpp - field conversion, record unpacking and packing, and keys of BB tables.
#include "engine/bbfiles/bbrec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/tab.h"
#include "engine/bbfiles/bbf.h"
#include "engine/bbfiles/bbtype.h"
#include "engine/bbfiles/jdconv.h"
#include "engine/exec/num.h"
#include "head/bytes.h"
#include "head/codes.h"

namespace {

// Converts field values between the bytes of a table's record and SQL column values, and builds
// record and key handling on top of that. BB_to_SQL and SQL_to_BB reduce the column's SQL type to
// a family and pick a reader or writer by family and field kind. BB_Unpack moves bbf->record and
// bbf->recno into the columns of bbf->table; BB_Pack and BB_PackKey go the other way, and
// BB_GetKey then gathers the key bytes from the packed record. A refused value leaves its field
// index in bbf->failed_field. BB_PackFailure must be asked before the next packing call, which
// resets that index.
enum Family { F_CHAR, F_NUM, F_INT, F_FLT, F_DATE, F_NONE };

// Any SQL type not listed gives F_NONE, which both conversion entry points answer with -1.
Family family(int sql_type) {
    switch (sql_type) {
        case SQL_CHAR_CODE: case SQL_VARCHAR_CODE: return F_CHAR;
        case SQL_NUMERIC_CODE: case SQL_DECIMAL_CODE: return F_NUM;
        case SQL_INTEGER_CODE: case SQL_SMALLINT_CODE: return F_INT;
        case SQL_FLOAT_CODE: case SQL_REAL_CODE: case SQL_DOUBLE_CODE: return F_FLT;
        case SQL_DATE_CODE: return F_DATE;
        default: return F_NONE;
    }
}

// The date kinds are stored as binary integers too, but they are kept out of this test because
// their digits need the date rules below.
bool is_integer_kind(int k) { return k == BBK_I || k == BBK_U || k == BBK_L || k == BBK_T; }
bool is_date_kind(int k) {
    switch (k) {
        case BBK_J: case BBK_G: case BBK_K: case BBK_E: case BBK_F: case BBK_D: case BBK_H: case BBK_M: case BBK_N:
            return true;
        default: return false;
    }
}

// Turns a count of decimals into a factor: 2 gives 100, and 0 gives 1, which leaves a value
// unscaled.
double pow10(int d) {
    double p = 1;
    for (int i = 0; i < d; ++i) p *= 10;
    return p;
}

// Both reads narrow the field to 32 bits, so a longer field whose value needs more comes out as
// another number. The writers rely on this: they read back what they stored and refuse a value
// that changed.
int32_t sval32(const uint8_t* p, int n) { return int32_t(BB_ReadIntegerData(p, n)); }
uint32_t uval32(const uint8_t* p, int n) { return uint32_t(BB_ReadUIntegerData(p, n)); }
// The field's number as the 32-bit reads take it (I signed, the others unsigned).
int32_t int_read(const uint8_t* p, int kind, int n) { return kind == BBK_I ? sval32(p, n) : int32_t(uval32(p, n)); }

// The exact value of a 6-byte number in units of its last decimal.
int64_t tripple_units(const uint8_t* p) { return int64_t(BB_ReadTrippleData(p, 0)); }

// A date as its parts. 20120315 splits into 2012, 3 and 15, and ymd_number joins them again; no
// calendar check is made on the way.
struct Ymd { int y = 0, m = 0, d = 0; };
int64_t ymd_number(const Ymd& t) { return t.y * 10000LL + t.m * 100 + t.d; }
Ymd ymd_of(int64_t v) { return {int(v / 10000), int(v / 100 % 100), int(v % 100)}; }

// The D rule: YYYYMMDD, or with a pivot YYMMDD / CYYMMDD.
int64_t d_rule_read(uint32_t raw, int pivot) {
    // Numbers with the sign bit set count as the zero date.
    int64_t v = int32_t(raw) < 0 ? 0 : int32_t(raw);
    // The pivot is compared with the digits above MMDD. With pivot 40, 850315 gives 85, above the
    // pivot, and becomes 19850315; 120315 gives 12 and becomes 20120315. A leading century digit
    // works through the same sum: 1120315 gives 112, so 19000000 is added and the result is
    // 20120315. Pivot 1 means 1900 is the base whatever the year, and a zero stays zero.
    if (pivot != 0 && v > 0) v += (pivot == 1 || pivot < v / 10000) ? 19000000 : 20000000;
    return v;
}

// The date a date kind holds, as yyyymmdd; zero is set when it is the zero date.
int64_t date_read(const uint8_t* p, int kind, int n, int dec, long jflags, bool* zero) {
    *zero = false;
    if (kind == BBK_J || kind == BBK_G || kind == BBK_K) {
        // G is the signed one of the three day-number kinds; J and K are read unsigned.
        long j = kind == BBK_G ? long(sval32(p, n)) : long(uval32(p, n));
        *zero = j == 0;
        // K keeps 0 as an empty date. J and G send 0 through the day-number conversion like any
        // other number, though zero is set for them as well.
        if (kind == BBK_K && j == 0) return 0;
        Ymd t;
        DATE_FromJulian(j, &t.y, &t.m, &t.d, BB_JULIAN_BASE, BB_JULIAN_OFFSET, jflags, BB_JULIAN_WINDOW);
        return ymd_number(t);
    }
    // raw stays unsigned for the H, M and N layouts, while v has negative numbers clamped to 0 for
    // the E and F digits and for the zero test.
    uint32_t raw = uval32(p, n);
    int64_t v = int32_t(raw) < 0 ? 0 : int32_t(raw);
    *zero = v < 1;
    switch (kind) {
        case BBK_E: case BBK_F: {
            Ymd t;
            int a, b;
            if (dec == 0 || v < 1) {
                // Four-digit year: 15032012 splits into 15, 3 and 2012. E takes the first pair as
                // the day, F takes it as the month.
                a = int(v / 1000000 % 100), b = int(v / 10000 % 100), t.y = int(v % 10000);
            } else {
                // Two-digit year, with dec as the pivot: for 150312 and pivot 40 the year 12 is
                // not above 40 and becomes 2012, while 85 would become 1985.
                a = int(v / 10000 % 100), b = int(v / 100 % 100);
                int yy = int(v % 100);
                t.y = yy + ((dec == 1 || dec < yy) ? 1900 : 2000);
            }
            if (kind == BBK_E) t.d = a, t.m = b; else t.m = a, t.d = b;
            return ymd_number(t);
        }
        case BBK_D: return d_rule_read(raw, dec);
        // The last three digits are years since 1900, with month and day in front: 315112 is month
        // 3, day 15, year 2012. M swaps the two, so the same date is 1503112 there.
        case BBK_H: return (raw % 1000 + 1900) * 10000LL + raw / 100000 % 100 * 100 + raw / 1000 % 100;
        case BBK_M: return (raw % 1000 + 1900) * 10000LL + raw / 1000 % 100 * 100 + raw / 100000 % 100;
        case BBK_N: return int64_t(raw) + 19000000;
        default: return 0;
    }
}

// A DATE column holds three 16-bit integers: year, month, day. They are copied bytewise, so out
// needs 6 bytes but no alignment.
void put_date(void* out, int64_t v) {
    Ymd t = ymd_of(v);
    int16_t w[3] = {int16_t(t.y), int16_t(t.m), int16_t(t.d)};
    std::memcpy(out, w, sizeof w);
}

// out must have room for the unpacked text and its terminator: n + 1 bytes for A and S, more for
// C, which holds more characters than bytes. Zero bytes inside an A or S field end the text early,
// because the trimming and later readers go by strlen. A C field that cannot be unpacked reads as
// empty text, not as a failure.
int read_char(const uint8_t* p, int kind, int n, char* out, const char* punct) {
    if (kind == BBK_A || kind == BBK_S) {
        std::memcpy(out, p, size_t(n));
        out[n] = '\0';
    } else if (kind == BBK_C) {
        int c = BB_uncram(out, p, n, punct);
        out[c < 0 ? 0 : c] = '\0';
    } else {
        return -1;
    }
    TrimTrailingSpace(out);
    return 0;
}

// The number a non-text kind reads as (integers unscaled; dates yyyymmdd; B 0 or 1).
int64_t plain_number(const uint8_t* p, int kind, int n, int dec, long recno, long jflags, bool* zero) {
    *zero = false;
    if (is_date_kind(kind)) return date_read(p, kind, n, dec, jflags, zero);
    switch (kind) {
        case BBK_R: return recno;
        // For a bit field dec is the bit number counted from the top of the byte: dec 2 tests
        // 0x20.
        case BBK_B: return (p[0] & (0x80 >> dec)) ? 1 : 0;
        default: return int_read(p, kind, n);
    }
}

// The binary kinds convert at their full length with dec decimals, so unlike the INTEGER read they
// are not narrowed to 32 bits. The bytes of 12345 with dec 2 give 123.45.
int read_num(const uint8_t* p, int kind, int n, int dec, long recno, long jflags, uint8_t* out) {
    if (kind == BBK_I) return NUM_FromBin(p, size_t(n), dec, out) < 0 ? -1 : 0;
    if (kind == BBK_U || kind == BBK_L || kind == BBK_T) return NUM_FromUBin(p, size_t(n), dec, out) < 0 ? -1 : 0;
    if (kind == BBK_3) {
        uint8_t b[8];
        // The 6-byte number goes through an exact 64-bit integer, so no decimal is lost to
        // floating point on the way to NUMERIC.
        put_i64be(b, tripple_units(p));
        return NUM_FromBin(b, 8, dec, out) < 0 ? -1 : 0;
    }
    bool zero;
    NUM_FromLong(int32_t(plain_number(p, kind, n, dec, recno, jflags, &zero)), out);
    return 0;
}

// Binary integers are scaled here by dec, while dates, bits and record numbers become their plain
// number. A date gives 20120315 as a double.
int read_double(const uint8_t* p, int kind, int n, int dec, long recno, long jflags, double* out) {
    bool zero;
    if (is_integer_kind(kind)) *out = int_read(p, kind, n) / pow10(dec);
    else if (kind == BBK_R) *out = double(static_cast<unsigned long>(recno));
    else if (kind == BBK_3) *out = BB_ReadTrippleData(p, dec);
    else *out = double(plain_number(p, kind, n, dec, recno, jflags, &zero));
    return 0;
}

// Returns 1 for a zero date, so that BB_Unpack can turn it into NULL, 0 for other dates and -1 for
// a kind that carries no date. The date parts are written to out in the zero case too.
int read_date(const uint8_t* p, int kind, int n, int dec, long jflags, void* out) {
    bool zero = false;
    int64_t v;
    if (kind == BBK_I || kind == BBK_U) {
        uint32_t raw = uval32(p, n);
        zero = int32_t(raw) < 1;
        // Here dec is the pivot of the date rule and not a scale, as it is when the same field is
        // read as a number.
        v = d_rule_read(raw, dec);
    } else if (kind == BBK_3) {
        v = int64_t(std::floor(BB_ReadTrippleData(p, dec)));
    } else if (is_date_kind(kind)) {
        v = date_read(p, kind, n, dec, jflags, &zero);
    } else {
        return -1;
    }
    put_date(out, v);
    return zero ? 1 : 0;
}

}  // namespace

// Returns the letter's place in the string, from 1 for A to 19 for N, so the order of the letters
// has to match the numbering of the BBK_ constants. Letters are case-sensitive; an unknown one, or
// a zero byte, gives 0.
int BB_KindOfLetter(char letter) {
    static const char kLetters[] = "ASCIULRJGKEDTB3FHMN";
    for (int i = 0; kLetters[i] != '\0'; ++i)
        if (kLetters[i] == letter) return i + 1;
    return 0;
}

// Cuts blanks only, in place. Tabs stay, and text of nothing but blanks becomes empty.
void TrimTrailingSpace(char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

// Returns 0, 1 for a zero date read into a DATE column, or -1 when kind and SQL type do not go
// together. Text kinds go only to character columns and the other kinds only to non-character
// ones. Of the remaining arguments, recno serves kind R alone and punct serves kind C.
int BB_to_SQL(const uint8_t* field, int kind, int length, int decimals, void* out, int sql_type, long recno,
              long julian_flags, const char* punct) {
    if (kind < BBK_A || kind > BBK_N) return -1;
    Family f = family(sql_type);
    if (f == F_CHAR) return read_char(field, kind, length, static_cast<char*>(out), punct);
    if (f == F_NONE || kind == BBK_A || kind == BBK_S || kind == BBK_C) return -1;
    bool zero;
    switch (f) {
        case F_NUM: return read_num(field, kind, length, decimals, recno, julian_flags, static_cast<uint8_t*>(out));
        case F_INT: {
            // An INTEGER takes a binary field's stored units without scaling, so 12345 with two
            // decimals reads as 12345. A 6-byte number is scaled first and rounded down, so the
            // same units give 123.
            int32_t v = kind == BBK_3 ? int32_t(std::floor(BB_ReadTrippleData(field, decimals)))
                                      : int32_t(plain_number(field, kind, length, decimals, recno, julian_flags, &zero));
            std::memcpy(out, &v, 4);
            return 0;
        }
        case F_FLT: return read_double(field, kind, length, decimals, recno, julian_flags, static_cast<double*>(out));
        default: return read_date(field, kind, length, decimals, julian_flags, out);
    }
}

// ---- writing

namespace {

// Text that is too long is cut without an error. A short text is padded with blanks for S and with
// zeros for A, and one that fills the field has no terminator there.
void write_char(const char* text, uint8_t* field, int kind, int n, const char* punct) {
    int len = int(std::strlen(text));
    if (kind == BBK_C) {
        // Three characters pack into two bytes: 4 bytes take 6 characters, and 3 bytes take 5.
        // Input beyond that is not handed to the packer.
        int chars = n + (n + 1) / 2;
        std::vector<uint8_t> packed(size_t(n) + 2, 0);
        BB_cram(packed.data(), text, len < chars ? len : chars, n, punct);
        std::memcpy(field, packed.data(), size_t(n));
        return;
    }
    int c = len < n ? len : n;
    std::memcpy(field, text, size_t(c));
    std::memset(field + c, kind == BBK_S ? ' ' : 0, size_t(n - c));
}

// The value as an integer (NUMERIC truncated, floating point rounded down, DATE yyyymmdd).
bool integer_value(const void* value, Family f, int64_t* out) {
    switch (f) {
        case F_NUM: {
            int32_t v;
            // Fails when the number does not fit 32 bits; write_bit depends on that to tell large
            // values from zero.
            if (NUM_ToLong(static_cast<const uint8_t*>(value), &v) < 0) return false;
            *out = v;
            return true;
        }
        case F_INT: {
            int32_t v;
            std::memcpy(&v, value, 4);
            *out = v;
            return true;
        }
        case F_FLT: {
            double d;
            std::memcpy(&d, value, 8);
            d = std::floor(d);
            // This test has to come before the cast, since converting a double outside the
            // integer's range is undefined in C++. It also turns away NaN and infinity.
            if (!std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0) return false;
            *out = int64_t(d);
            return true;
        }
        case F_DATE: {
            int16_t w[3];
            std::memcpy(w, value, sizeof w);
            *out = w[0] * 10000LL + w[1] * 100 + w[2];
            return true;
        }
        default: return false;
    }
}

// The stored number of a date kind for yyyymmdd v; false when there is none.
bool date_encode(int kind, int64_t v, int dec, long jflags, int64_t* out) {
    Ymd t = ymd_of(v);
    switch (kind) {
        case BBK_J: case BBK_G: case BBK_K: {
            if (kind == BBK_K && v == 0) return *out = 0, true;
            long j = 0;
            if (DATE_ToJulian(&j, t.y, t.m, t.d, BB_JULIAN_BASE, BB_JULIAN_OFFSET, jflags, BB_JULIAN_WINDOW) != 0)
                return false;
            return *out = j, true;
        }
        case BBK_E: case BBK_F: {
            int a = kind == BBK_E ? t.d : t.m, b = kind == BBK_E ? t.m : t.d;
            if (dec != 0 && v > 0) {
                // A year outside the pivot's century gives a yy that is not two digits: 2012 with
                // pivot 1 gives 112, which spills into the neighbouring digits. The read-back in
                // write_date then differs, and the value is refused.
                int yy = (dec == 1 || dec < t.y % 100) ? t.y - 1900 : t.y - 2000;
                *out = a * 10000LL + b * 100 + yy;
            } else {
                *out = a * 1000000LL + b * 10000LL + t.y;
            }
            return true;
        }
        case BBK_D: case BBK_I: case BBK_U:
            *out = (dec != 0 && v > 0) ? v - ((dec == 1 || dec < t.y) ? 19000000 : 20000000) : v;
            return true;
        case BBK_H: return *out = t.m * 100000LL + t.d * 1000 + (t.y - 1900), true;
        case BBK_M: return *out = t.d * 100000LL + t.m * 1000 + (t.y - 1900), true;
        case BBK_N: return *out = v - 19000000, true;
        default: return false;
    }
}

// Dates and date-ruled integers: written only when they read back as the same date.
int write_date(int64_t v, uint8_t* field, int kind, int n, int dec, long jflags) {
    int64_t s;
    if (!date_encode(kind, v, dec, jflags, &s)) return -1;
    // The bytes are built aside and copied when they have passed, so a refused date leaves the
    // field untouched. A 3-byte field shows the need: it has no room for 20120315, and its low
    // bytes alone would read as another date.
    std::vector<uint8_t> tmp(size_t(n), 0);
    BB_WriteIntegerData(s, tmp.data(), n);
    bool zero;
    int64_t back = (kind == BBK_I || kind == BBK_U) ? d_rule_read(uval32(tmp.data(), n), dec)
                                                   : date_read(tmp.data(), kind, n, dec, jflags, &zero);
    if (back != v) return -1;
    std::memcpy(field, tmp.data(), size_t(n));
    return 0;
}

// A copy of a NUM with the decimals beyond scale cut.
std::vector<uint8_t> cut_num(const uint8_t* num, int scale) {
    std::vector<uint8_t> c(NUM_MAX, 0);
    std::memcpy(c.data(), num, NUM_Length(num) + 1);
    NUM_CheckPrecScale(c.data(), NUM_MAX_TEXT_DIGITS, scale);
    return c;
}

// Binary integer kinds from NUMERIC: the field's own reading of the bytes must give the value.
int write_binary_num(const uint8_t* num, uint8_t* field, int kind, int n, int dec) {
    std::vector<uint8_t> tmp(size_t(n), 0);
    if (NUM_ToBin(num, dec, tmp.data(), size_t(n)) != 0) return -1;
    uint8_t back[NUM_MAX];
    int r = kind == BBK_I ? NUM_FromBin(tmp.data(), size_t(n), dec, back)
                          : NUM_FromUBin(tmp.data(), size_t(n), dec, back);
    if (r < 0 || NUM_Compare(back, cut_num(num, dec).data()) != 0) return -1;
    std::memcpy(field, tmp.data(), size_t(n));
    return 0;
}

// Binary integer kinds from a scaled integer units (INTEGER, FLOAT): read back as 32 bits.
int write_binary_units(int64_t units, uint8_t* field, int kind, int n) {
    // An unsigned field is refused a negative number before anything is written.
    if (kind != BBK_I && units < 0) return -1;
    std::vector<uint8_t> tmp(size_t(n), 0);
    BB_WriteIntegerData(units, tmp.data(), n);
    if (int_read(tmp.data(), kind, n) != units) return -1;
    std::memcpy(field, tmp.data(), size_t(n));
    return 0;
}

int write_integer_kind(const void* value, Family f, uint8_t* field, int kind, int n, int dec, long jflags) {
    switch (f) {
        case F_NUM: return write_binary_num(static_cast<const uint8_t*>(value), field, kind, n, dec);
        case F_INT: {
            int32_t v;
            std::memcpy(&v, value, 4);
            // An INTEGER goes in as stored units, without scaling, which mirrors how BB_to_SQL
            // reads it. NUMERIC and floating point values are scaled by dec.
            return write_binary_units(v, field, kind, n);
        }
        case F_FLT: {
            double d;
            std::memcpy(&d, value, 8);
            d = std::floor(d * pow10(dec));
            // Keeps the scaled value well inside 64 bits so that the cast below is defined.
            // Whether it fits the field is then decided by the read-back.
            if (!std::isfinite(d) || std::fabs(d) > 4.0e18) return -1;
            return write_binary_units(int64_t(d), field, kind, n);
        }
        case F_DATE: {
            if (kind != BBK_I && kind != BBK_U) return -1;
            int64_t v;
            integer_value(value, f, &v);
            return write_date(v, field, kind, n, dec, jflags);
        }
        default: return -1;
    }
}

// 6-byte numbers: NUMERIC exactly in units of the last decimal, the others through a double.
int write_tripple(const void* value, Family f, uint8_t* field, int dec) {
    uint8_t tmp[6] = {};
    if (f == F_NUM) {
        const uint8_t* num = static_cast<const uint8_t*>(value);
        uint8_t b[8], back[NUM_MAX];
        if (NUM_ToBin(num, dec, b, 8) != 0) return -1;
        if (NUM_FromBin(b, 8, dec, back) < 0 || NUM_Compare(back, cut_num(num, dec).data()) != 0) return -1;
        int64_t units = get_i64be(b);
        // The number passes through a double on its way in, so the exact units are read back to
        // catch lost digits or a value too large for 6 bytes.
        if (BB_WriteTrippleData(double(units), tmp, 0, 0) != 0 || tripple_units(tmp) != units) return -1;
    } else if (f == F_FLT) {
        double d;
        std::memcpy(&d, value, 8);
        if (BB_WriteTrippleData(d, tmp, dec, 0) != 0) return -1;
    } else {
        int64_t v;
        if (!integer_value(value, f, &v)) return -1;
        double units = double(v) * pow10(dec);
        // Up to 9.0e15 a double still holds each whole number exactly, so the comparison that
        // follows is meaningful.
        if (std::fabs(units) > 9.0e15 || BB_WriteTrippleData(units, tmp, 0, 0) != 0) return -1;
        if (double(tripple_units(tmp)) != units) return -1;
    }
    std::memcpy(field, tmp, 6);
    return 0;
}

// Sets *recno and touches no field bytes. A DATE, or a number beyond 32 bits, is refused.
int write_recno(const void* value, Family f, long* recno, int table_kind, int mode) {
    int64_t v;
    if (f == F_DATE || !integer_value(value, f, &v)) return -1;
    // Record 0 of a D file is a record like any other; elsewhere it is the control record.
    const int64_t first = table_kind == BB_KIND_D ? 0 : 1;
    // An INTEGER below the first valid record number, or one given while inserting into a file of
    // kind L, is passed over: *recno keeps its value and the call still succeeds.
    if (f == F_INT && (v < first || (mode == BB_MODE_INSERT && table_kind == BB_KIND_L))) return 0;
    *recno = long(v);
    return 0;
}

int write_bit(const void* value, Family f, uint8_t* field, int dec) {
    if (f == F_DATE) return -1;
    bool on;
    if (f == F_NUM) {
        on = !NUM_IsZero(static_cast<const uint8_t*>(value));
        int32_t v;
        // The truncated value decides when it fits, so 0.5 leaves the bit off. A number too large
        // for 32 bits keeps the earlier answer, which is on.
        if (NUM_ToLong(static_cast<const uint8_t*>(value), &v) == 0) on = v != 0;
    } else {
        int64_t v;
        // Of the families that get here, floating point alone can fail this conversion, so value
        // can be read as a double below.
        if (!integer_value(value, f, &v)) {
            double d;
            std::memcpy(&d, value, 8);
            on = !(d == 0);   // out of 32 bits (or not a number): not zero
        } else {
            on = v != 0;
        }
    }
    uint8_t bit = uint8_t(0x80 >> dec);
    // Reads the byte before changing it, so the caller has to supply the current one; the other
    // seven bits come out as they went in.
    field[0] = on ? uint8_t(field[0] | bit) : uint8_t(field[0] & ~bit);
    return 0;
}

}  // namespace

// Returns 0, or -1 when the value does not suit the field. For kind R the result goes to *recno
// instead of field. table_kind and mode matter to that kind alone.
int SQL_to_BB(const void* value, int sql_type, long* recno, uint8_t* field, int kind, int length, int decimals,
              long julian_flags, const char* punct, int table_kind, int mode) {
    Family f = family(sql_type);
    if (f == F_NONE || kind < BBK_A || kind > BBK_N) return -1;
    bool text_kind = kind == BBK_A || kind == BBK_S || kind == BBK_C;
    if (f == F_CHAR) {
        if (!text_kind) return -1;
        write_char(static_cast<const char*>(value), field, kind, length, punct);
        return 0;
    }
    if (text_kind) return -1;
    if (is_integer_kind(kind)) return write_integer_kind(value, f, field, kind, length, decimals, julian_flags);
    switch (kind) {
        case BBK_R: return write_recno(value, f, recno, table_kind, mode);
        case BBK_B: return write_bit(value, f, field, decimals);
        case BBK_3: return write_tripple(value, f, field, decimals);
        default: {
            int64_t v;
            if (!integer_value(value, f, &v)) return -1;
            // What is left are the date kinds. A number is accepted here as yyyymmdd, so INTEGER
            // 20120315 stores the same as that DATE.
            return write_date(v, field, kind, length, decimals, julian_flags);
        }
    }
}

// ---- records and keys of a table

namespace {

CON* log_con(BBF* bbf) { return bbf->conn != nullptr ? bbf->conn->con : nullptr; }

// Offsets count from 1, and 0 or less means the field has no bytes in the record. Such a field
// gets a shared dummy buffer, which keeps the pointer valid for kind R but holds nothing worth
// reading.
uint8_t* field_bytes(BBF* bbf, const BBF_FIELD& f) {
    static uint8_t none[8] = {};
    return f.offset > 0 ? bbf->record.data() + f.offset - 1 : none;
}

// Compares just the part of the null value that fits the field.
bool holds_null_value(BBF* bbf, const BBF_FIELD& f) {
    if (!(f.flags & 1) || f.offset <= 0 || f.null_length <= 0) return false;
    int n = f.null_length < f.length ? f.null_length : f.length;
    return std::memcmp(field_bytes(bbf, f), f.null_value.data(), size_t(n)) == 0;
}

// A null value shorter than the field is followed by zeros.
void put_null_value(BBF* bbf, const BBF_FIELD& f) {
    uint8_t* p = field_bytes(bbf, f);
    std::memset(p, 0, size_t(f.length));
    int n = f.null_length < f.length ? f.null_length : f.length;
    std::memcpy(p, f.null_value.data(), size_t(n));
}

// Mode 0 takes the active columns that are not in a condition, mode 1 the condition columns, and
// other modes both. Running mode 1 and then mode 0 covers each wanted column once.
bool wanted(COL* col, int mode) {
    bool active = COL_IsActive(col), cond = COL_IsConditional(col);
    switch (mode) {
        case 0: return active && !cond;
        case 1: return cond;
        default: return active || cond;
    }
}

// One field from the column: 0 or -1 (the field's bytes unchanged).
int pack_field(BBF* bbf, int i, COL* col, int mode, bool key_part) {
    const BBF_FIELD& f = bbf->fields[size_t(i)];
    bool is_r = f.kind == BBK_R;
    if (!COL_IsNull(col)) {
        if (is_r || f.offset <= 0)
            return SQL_to_BB(COL_Buffer(col), COL_SQLType(col), &bbf->recno, field_bytes(bbf, f), f.kind, f.length,
                             f.decimals, bbf->julian_flags, bbf->punct, bbf->kind, mode);
        // A bit field shares its byte with the other bit fields there: only its own bit changes.
        std::vector<uint8_t> tmp(size_t(f.length), 0);
        if (f.kind == BBK_B) std::memcpy(tmp.data(), field_bytes(bbf, f), tmp.size());
        if (SQL_to_BB(COL_Buffer(col), COL_SQLType(col), &bbf->recno, tmp.data(), f.kind, f.length, f.decimals,
                      bbf->julian_flags, bbf->punct, bbf->kind, mode) != 0)
            return -1;
        std::memcpy(field_bytes(bbf, f), tmp.data(), tmp.size());
        return 0;
    }
    if (is_r) {
        // A NULL record number keeps one that is already set; only 0 is replaced by the starting
        // number for this kind of file.
        if (bbf->recno == 0) bbf->recno = BBF_InitialRecno(bbf->kind);
        return 0;
    }
    // A field with a null value gets it, but in a key only when the statement set the column.
    // Otherwise the field is zeroed, except in a key built for an update, where an unset column
    // keeps the record's bytes so that the key still matches that record.
    if ((f.flags & 1) && (!key_part || COL_HasChanged(col))) put_null_value(bbf, f);
    else if (!key_part || mode != BB_MODE_UPDATE) std::memset(field_bytes(bbf, f), 0, size_t(f.length));
    return 0;
}

// Whether a value a binary integer field refused lies below every value the field holds.
bool below_range(COL* col, const BBF_FIELD& f) {
    if (!is_integer_kind(f.kind)) return false;
    const void* v = COL_Buffer(col);
    switch (family(COL_SQLType(col))) {
        case F_NUM: {
            const uint8_t* num = static_cast<const uint8_t*>(v);
            return !(num[0] & 0x80) && num[0] != 0;   // negative
        }
        case F_INT: {
            int32_t i;
            std::memcpy(&i, v, 4);
            return i < 0;
        }
        case F_FLT: {
            double d;
            std::memcpy(&d, v, 8);
            return d < 0;
        }
        default: return false;
    }
}

void note_failure(BBF* bbf, int i, const char* what) {
    bbf->failed_field = i;
    Logmsg(log_con(bbf), LOG_DBG, __FILE__, __LINE__, "%s", what);
    Logmsg(log_con(bbf), LOG_DBG, __FILE__, __LINE__, "%s: %s cannot hold the value of column %s", bbf->sql_name,
           bbf->fields[size_t(i)].name, COL_Name(TAB_Column(bbf->table, i)));
}

// A record read along a link chain shows the chain's head in its link field; what is written
// and keyed is the stored link, unless the statement set the column.
void restore_link(BBF* bbf) {
    // Out-of-range indexes mean there is no link to restore. The stored bytes are used only when
    // their length matches the field, so an empty copy changes nothing.
    if (bbf->link_field < 0 || bbf->link_field >= int(bbf->fields.size())) return;
    const BBF_FIELD& f = bbf->fields[size_t(bbf->link_field)];
    COL* col = TAB_Column(bbf->table, bbf->link_field);
    if (col != nullptr && COL_HasChanged(col)) return;
    if (f.offset > 0 && int(bbf->link_stored.size()) == f.length)
        std::memcpy(field_bytes(bbf, f), bbf->link_stored.data(), size_t(f.length));
}

}  // namespace

// Fills the columns chosen by mode from the current record. Returns -1 at the first field that
// cannot be converted, with the columns before it already changed.
int BB_Unpack(BBF* bbf, int mode) {
    TAB* tab = bbf->table;
    // Modes 1 and 2 start a new row. Mode 0 must not clear it, or the condition columns filled by
    // an earlier mode 1 would be lost.
    if (mode == 1 || mode == 2) std::memset(TAB_RowBuffer(tab), 0, size_t(TAB_RowLen(tab)));
    for (size_t i = 0; i < bbf->fields.size(); ++i) {
        COL* col = TAB_Column(tab, int(i));
        const BBF_FIELD& f = bbf->fields[i];
        // Fields without bytes in the record are skipped, except kind R, whose value comes from
        // bbf->recno.
        if (col == nullptr || !wanted(col, mode) || (f.offset <= 0 && f.kind != BBK_R)) continue;
        if (holds_null_value(bbf, f)) {
            COL_SetNull(col);
            continue;
        }
        COL_ResetNull(col);
        // These four kinds are handed out as DATE whatever type the column had. This must come
        // before the family is taken below, since that picks the conversion.
        if (f.kind == BBK_F || f.kind == BBK_H || f.kind == BBK_M || f.kind == BBK_N)
            col->sql_type = col->ctype = SQL_DATE_CODE;
        const Family fam = family(COL_SQLType(col));
        if (fam == F_INT && is_integer_kind(f.kind)) {
            // The common case of a scan, read in place: a binary integer into an integer column.
            const int32_t v = int_read(field_bytes(bbf, f), f.kind, f.length);
            std::memcpy(COL_Buffer(col), &v, 4);
            continue;
        }
        int r;
        if (fam == F_CHAR) {
            // Text goes through a buffer of the field's own size: the column holds at most its length.
            char small[512];
            std::vector<char> large;
            // Twice the length covers packed text, which grows by half, plus the terminator.
            // Fields up to 255 bytes need at most 512 and stay on the stack; 256 bytes need 514
            // and use the vector.
            size_t need = size_t(f.length) * 2 + 2;
            if (need > sizeof small) large.resize(need);
            char* text = need > sizeof small ? large.data() : small;
            r = BB_to_SQL(field_bytes(bbf, f), f.kind, f.length, f.decimals, text, COL_SQLType(col), bbf->recno,
                          bbf->julian_flags, bbf->punct);
            // One byte of the column is kept for the terminator. Longer text is cut without an
            // error, and a column with no room at all is left as it is.
            int room = COL_DataLen(col) - 1;
            if (r >= 0 && room >= 0) {
                size_t n = std::min(std::strlen(text), size_t(room));
                std::memcpy(COL_Buffer(col), text, n);
                static_cast<char*>(COL_Buffer(col))[n] = '\0';
            }
        } else {
            r = BB_to_SQL(field_bytes(bbf, f), f.kind, f.length, f.decimals, COL_Buffer(col), COL_SQLType(col),
                          bbf->recno, bbf->julian_flags, bbf->punct);
        }
        if (r < 0) {
            Logmsg(log_con(bbf), LOG_DBG, __FILE__, __LINE__, "BB UnPack Failed");
            return -1;
        }
        // A zero date becomes NULL when the connection asks for it; otherwise the column keeps the
        // date parts as converted.
        if (r == 1 && COL_SQLType(col) == SQL_DATE_CODE && bbf->conn != nullptr && bbf->conn->null_dates)
            COL_SetNull(col);
    }
    return 0;
}

// Writes the columns into bbf->record, leaving the bytes of unchanged fields as they are. On -1
// the fields before the failing one have already been packed.
int BB_Pack(BBF* bbf, int mode) {
    bbf->failed_field = -1;
    restore_link(bbf);
    for (size_t i = 0; i < bbf->fields.size(); ++i) {
        COL* col = TAB_Column(bbf->table, int(i));
        const BBF_FIELD& f = bbf->fields[i];
        bool is_r = f.kind == BBK_R;
        if (col == nullptr || !(COL_HasChanged(col) || bbf->kind == BB_KIND_I || is_r)) continue;
        if (f.offset <= 0 && !is_r) continue;
        if (pack_field(bbf, int(i), col, mode, false) != 0) {
            note_failure(bbf, int(i), "BB Pack Failed");
            return -1;
        }
    }
    return 0;
}

// Puts the key columns of index ix into their places in bbf->record. BB_GetKey collects the key
// from there, so it has to run after this call.
int BB_PackKey(BBF* bbf, int ix, int mode) {
    bbf->failed_field = -1;
    bbf->start_below = false;
    // When searching, the record's link field takes the value searched for, so the stored link is
    // not put back.
    if (mode != BB_MODE_KEY) restore_link(bbf);
    const BBF_INDEX& x = bbf->indexes[size_t(ix)];
    for (int j = 0; j < x.nparts; ++j) {
        int i = x.parts[j];
        const BBF_FIELD& f = bbf->fields[size_t(i)];
        COL* col = TAB_Column(bbf->table, i);
        bool recno_part = x.kind == BBI_KIND_RECNO && f.kind == BBK_R;
        if (col == nullptr || (f.offset <= 0 && !recno_part)) continue;
        if (pack_field(bbf, i, col, mode, true) != 0) {
            // A start below the range of an unsigned field starts at its lowest value; any
            // other value it cannot hold finds nothing.
            if (mode == BB_MODE_KEY && f.kind != BBK_I && f.offset > 0 && below_range(col, f)) {
                std::memset(field_bytes(bbf, f), 0, size_t(f.length));
                // Zeros alone could also mean a search for 0. The flag marks that the wanted
                // value, such as -5 on an unsigned field, lies below them.
                bbf->start_below = true;
                continue;
            }
            note_failure(bbf, i, "BB PackKey Failed");
            return -1;
        }
    }
    return 0;
}

// Joins the key parts in index order without gaps. key must have room for the lengths of all parts
// that have bytes in the record. The result is the index's number of parts, not a byte count, and
// includes parts skipped here.
int BB_GetKey(BBF* bbf, int ix, uint8_t* key) {
    const BBF_INDEX& x = bbf->indexes[size_t(ix)];
    int pos = 0;
    for (int j = 0; j < x.nparts; ++j) {
        const BBF_FIELD& f = bbf->fields[size_t(x.parts[j])];
        if (f.offset <= 0) continue;
        std::memcpy(key + pos, field_bytes(bbf, f), size_t(f.length));
        // Trailing zeros of an A field are replaced by the index's fill byte, working back from
        // the end. With a blank as fill, AB and two zeros become AB and two blanks; zeros before
        // the last character stay.
        if (f.kind == BBK_A && x.fill != 0)
            for (int k = f.length - 1; k >= 0 && key[pos + k] == 0; --k) key[pos + k] = x.fill;
        pos += f.length;
    }
    return x.nparts;
}

// Compares the saved key in x.key with the record, part by part, for condition columns. At the
// first difference it puts the saved bytes back into the record and returns the memcmp result:
// positive when the saved key sorts higher, negative when lower. 0 means that the compared parts
// are equal.
int BB_CheckKey(BBF* bbf, int ix) {
    BBF_INDEX& x = bbf->indexes[size_t(ix)];
    int pos = 0;
    for (int j = 0; j < x.nparts; ++j) {
        const BBF_FIELD& f = bbf->fields[size_t(x.parts[j])];
        if (f.offset <= 0) continue;
        COL* col = TAB_Column(bbf->table, x.parts[j]);
        if (col != nullptr && COL_IsConditional(col) && pos + f.length <= int(x.key.size())) {
            int d = std::memcmp(x.key.data() + pos, field_bytes(bbf, f), size_t(f.length));
            if (d != 0) {
                std::memcpy(field_bytes(bbf, f), x.key.data() + pos, size_t(f.length));
                return d;
            }
        }
        // Parts that were not compared still move the position, because x.key is laid out with all
        // of them.
        pos += f.length;
    }
    return 0;
}

// Returns the SQLSTATE for the last refused value, or nullptr when no field is marked as failed,
// in which case text is left alone. text may be null if only the code is wanted.
const char* BB_PackFailure(BBF* bbf, std::string* text) {
    if (bbf->failed_field < 0 || bbf->failed_field >= int(bbf->fields.size())) return nullptr;
    const BBF_FIELD& f = bbf->fields[size_t(bbf->failed_field)];
    COL* col = TAB_Column(bbf->table, bbf->failed_field);
    // Either side being a date makes this a date error, so a DATE refused by an integer field
    // reports 22008 and not 22003.
    bool date = is_date_kind(f.kind) || (col != nullptr && COL_SQLType(col) == SQL_DATE_CODE);
    if (text != nullptr)
        *text = std::string(date ? "Date value out of range for column " : "Numeric value out of range for column ") +
                (col != nullptr ? COL_Name(col) : f.name.c_str());
    return date ? "22008" : "22003";
}
