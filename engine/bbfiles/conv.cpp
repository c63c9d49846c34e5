// conv.cpp - the conversion registry of a connection, the native conversions (CHAR, CHARZ,
// SHORT, LONG, DOUBLE, BIT) and the operations table of the column layer (see conv.h).
#include "engine/bbfiles/conv.h"

#include <clocale>
#include <cstring>

#include "common/util.h"
#include "engine/api/colconv.h"
#include "engine/api/con.h"
#include "engine/bbfiles/convgrp.h"
#include "engine/exec/num.h"

namespace {

// The five built-in groups; the table's address is also the key of a connection's registry.
const CONV_GROUP* const builtin[] = {&NativeConversions, &IntegerConversions, &FloatConversions,
                                     &NumCharConversions, &PackNumConversions};

CONV_REGISTRY* registry_of(CON* con) {
    return static_cast<CONV_REGISTRY*>(CON_QualifiedStorage(con, builtin));
}

// check_clib: the connection's registry, created with the built-in groups on first use.
CONV_REGISTRY* check_clib(CON* con) {
    if (CONV_REGISTRY* r = registry_of(con)) return r;
    auto* r = static_cast<CONV_REGISTRY*>(CON_Alloc(con, sizeof(CONV_REGISTRY)));
    for (const CONV_GROUP* g : builtin) r->groups[r->ngroups++] = g;
    CON_SetQualifiedStorage(con, builtin, r);
    return r;
}

// setup_conversions: the index, groups from the last to the first.
void setup_conversions(CON* con, CONV_REGISTRY* r) {
    int32_t total = 0;
    for (int i = 0; i < r->ngroups; ++i) total += r->groups[i]->count;
    if (total == 0) return;
    r->index = static_cast<const CONV_INST**>(CON_Alloc(con, sizeof(CONV_INST*) * static_cast<size_t>(total)));
    int32_t k = 0;
    for (int i = r->ngroups - 1; i >= 0; --i)
        for (int32_t j = 0; j < r->groups[i]->count; ++j) r->index[k++] = &r->groups[i]->entries[j];
    r->total = total;
}

// The conversion at an index of the connection's registry, or NULL.
const CONV_INST* inst(CON* con, int32_t index) {
    if (con == nullptr || index < 0) return nullptr;
    const CONV_REGISTRY* r = registry_of(con);
    if (r == nullptr || index >= r->total) return nullptr;
    return r->index[index];
}

// ---- native conversions ----------------------------------------------------------------------

int32_t char_type(int32_t n, int32_t, int32_t* prec) {
    if (n < 1) return -1;
    if (prec) *prec = n;
    return CONV_SQL_CHAR;
}
int char_to(const void* field, int32_t n, int32_t, void* value) {
    if (n < 1) return -1;
    const char* f = static_cast<const char*>(field);
    int32_t len = n;
    while (len > 0 && (f[len - 1] == ' ' || f[len - 1] == '\0')) --len;
    char* out = static_cast<char*>(value);
    std::memcpy(out, f, static_cast<size_t>(len));
    out[len] = '\0';
    return 0;
}
int text_from(const void* value, int32_t n, char pad, void* field) {
    if (n < 1) return -1;
    const char* v = static_cast<const char*>(value);
    const size_t len = strnlen(v, static_cast<size_t>(n));
    char* f = static_cast<char*>(field);
    std::memcpy(f, v, len);
    std::memset(f + len, pad, static_cast<size_t>(n) - len);
    return 0;
}
int char_from(const void* value, int32_t n, int32_t, void* field) { return text_from(value, n, ' ', field); }
int charz_from(const void* value, int32_t n, int32_t, void* field) { return text_from(value, n, '\0', field); }
int char_init(void* field, int32_t n, int32_t) {
    if (n < 1) return -1;
    std::memset(field, ' ', static_cast<size_t>(n));
    return 0;
}

// SHORT, LONG and DOUBLE need a field of at least their width.
int32_t short_type(int32_t n, int32_t, int32_t*) { return n >= 2 ? CONV_SQL_SMALLINT : -1; }
int short_to(const void* field, int32_t n, int32_t, void* value) {
    if (n < 2) return -1;
    int16_t s;
    std::memcpy(&s, field, sizeof s);
    const int32_t v = s;
    std::memcpy(value, &v, sizeof v);
    return 0;
}
int short_from(const void* value, int32_t n, int32_t, void* field) {
    if (n < 2) return -1;
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    const auto s = static_cast<int16_t>(static_cast<uint16_t>(v));
    std::memcpy(field, &s, sizeof s);
    return 0;
}
int32_t long_type(int32_t n, int32_t, int32_t*) { return n >= 4 ? CONV_SQL_INTEGER : -1; }
int long_to(const void* field, int32_t n, int32_t, void* value) {
    if (n < 4) return -1;
    std::memcpy(value, field, 4);
    return 0;
}
int long_from(const void* value, int32_t n, int32_t, void* field) {
    if (n < 4) return -1;
    std::memcpy(field, value, 4);
    return 0;
}
int32_t double_type(int32_t n, int32_t, int32_t*) { return n >= 8 ? CONV_SQL_DOUBLE : -1; }
int double_to(const void* field, int32_t n, int32_t, void* value) {
    if (n < 8) return -1;
    std::memcpy(value, field, 8);
    return 0;
}
int double_from(const void* value, int32_t n, int32_t, void* field) {
    if (n < 8) return -1;
    std::memcpy(field, value, 8);
    return 0;
}

// BIT: bit number decimals (0 least significant) of the field's first byte.
bool bit_ok(int32_t n, int32_t d) { return n >= 1 && d >= 0 && d <= 7; }
int32_t bit_type(int32_t n, int32_t d, int32_t*) { return bit_ok(n, d) ? CONV_SQL_INTEGER : -1; }
int bit_to(const void* field, int32_t n, int32_t d, void* value) {
    if (!bit_ok(n, d)) return -1;
    const int32_t v = (*static_cast<const uint8_t*>(field) >> d) & 1;
    std::memcpy(value, &v, sizeof v);
    return 0;
}
int bit_from(const void* value, int32_t n, int32_t d, void* field) {
    if (!bit_ok(n, d)) return -1;
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    auto* b = static_cast<uint8_t*>(field);
    if (v != 0) *b = static_cast<uint8_t>(*b | (1u << d));
    else *b = static_cast<uint8_t>(*b & ~(1u << d));
    return 0;
}
int bit_init(void* field, int32_t n, int32_t d) {
    if (!bit_ok(n, d)) return -1;
    auto* b = static_cast<uint8_t*>(field);
    *b = static_cast<uint8_t>(*b & ~(1u << d));
    return 0;
}

const CONV_INST kNative[] = {
    {"CHAR", char_type, char_to, char_from, char_init, 0},
    {"CHARZ", char_type, char_to, charz_from, nullptr, 0},
    {"SHORT", short_type, short_to, short_from, nullptr, 0},
    {"LONG", long_type, long_to, long_from, nullptr, 0},
    {"DOUBLE", double_type, double_to, double_from, nullptr, 0},
    {"BIT", bit_type, bit_to, bit_from, bit_init, 0},
    {"char", char_type, char_to, char_from, char_init, 0},
    {"charz", char_type, char_to, charz_from, nullptr, 0},
};

// ---- the column layer's operations -----------------------------------------------------------

int32_t ops_sql_type(CON* con, int32_t conversion, int32_t length, int32_t decimals, int32_t* precision) {
    return CONV_SQLType(con, conversion, length, decimals, precision);
}

const COL_CONV_OPS kColumnOps = {ops_sql_type, CONV_ToSQL, CONV_FromSQL, CONV_Init, CONV_FormatToSQL,
                                 CONV_FormatFromSQL};

}  // namespace

const CONV_GROUP NativeConversions = {8, kNative};

// ---- registry --------------------------------------------------------------------------------

int32_t CONV_Type(CON* con, const char* name) {
    if (con == nullptr || name == nullptr) return -1;
    CONV_REGISTRY* r = check_clib(con);
    if (r->total == 0) setup_conversions(con, r);
    for (int32_t i = 0; i < r->total; ++i)
        if (cbeq(r->index[i]->name, name)) return i;
    return -1;
}

int32_t CONV_SQLType(CON* con, int32_t index, int32_t length, int32_t decimals, int32_t* precision) {
    const CONV_INST* c = inst(con, index);
    return c ? c->sql_type(length, decimals, precision) : -1;
}

int CONV_ToSQL(CON* con, int32_t index, const void* field, int32_t length, int32_t decimals, void* value) {
    const CONV_INST* c = inst(con, index);
    return c && field && value ? c->to_sql(field, length, decimals, value) : -1;
}

int CONV_FromSQL(CON* con, int32_t index, const void* value, int32_t length, int32_t decimals, void* field) {
    const CONV_INST* c = inst(con, index);
    return c && field && value ? c->from_sql(value, length, decimals, field) : -1;
}

int CONV_Init(CON* con, int32_t index, void* field, int32_t length, int32_t decimals) {
    const CONV_INST* c = inst(con, index);
    if (c == nullptr || field == nullptr || length < 0) return -1;
    if (c->init) return c->init(field, length, decimals);
    std::memset(field, 0, static_cast<size_t>(length));
    return 0;
}

int32_t CONV_Flags(CON* con, int32_t index) {
    const CONV_INST* c = inst(con, index);
    return c ? static_cast<int32_t>(c->flags) : -1;
}

int CONV_Add(CON* con, const CONV_GROUP* group) {
    if (con == nullptr || group == nullptr) return -1;
    CONV_REGISTRY* r = check_clib(con);
    if (r->ngroups >= CONV_MAX_GROUPS) return -1;
    r->groups[r->ngroups++] = group;
    return 0;
}

void CONV_InstallColumnOps() { COL_SetConvOps(&kColumnOps); }

// ---- shared text procedures ------------------------------------------------------------------

namespace conv_detail {

char sep() {
    static const char c = GetDecimalSeparator();
    return c;
}

int scaled_digits(const Decimal& d, int decimals, char* out, int cap) {
    const char* ip = d.int_digits;
    int il = d.int_len;
    while (il > 0 && *ip == '0') ++ip, --il;
    if (decimals < 0) decimals = 0;
    int n = 0;
    if (il + decimals > cap) {
        // Only leading zeros of the fraction could still make it fit.
        if (il > 0) return -1;
    }
    for (int i = 0; i < il; ++i) out[n++] = ip[i];
    for (int i = 0; i < decimals; ++i) {
        const char c = i < d.frac_len ? d.frac_digits[i] : '0';
        if (n == 0 && c == '0') continue;
        if (n >= cap) return -1;
        out[n++] = c;
    }
    out[n] = '\0';
    return n;
}

int implied_to_sql(const char* digits, int nchars, int count, int decimals, bool negative, void* value) {
    if (decimals < 0) decimals = 0;
    // The characters, padded with leading zeros to at least decimals + 1 when there are decimals;
    // the separator goes before the last decimals of them.
    const int pad = decimals > 0 && nchars < decimals + 1 ? decimals + 1 - nchars : 0;
    const int total = nchars + pad;
    const int intpart = total - decimals;
    auto at = [&](int i) { return i < pad ? '0' : digits[i - pad]; };
    // Leading zeros go, but one stays directly before the separator (all zeros and no decimals
    // give the empty text).
    int i = 0;
    const int keep = decimals > 0 ? intpart - 1 : total;
    while (i < keep && at(i) == '0') ++i;
    if (implied_is_text(count, decimals)) {
        char* out = static_cast<char*>(value);
        if (negative && i < total) *out++ = '-';   // a zero field that carries a sign is no "-"
        const char s = sep();
        for (; i < total; ++i) {
            if (i == intpart && decimals > 0) *out++ = s;
            *out++ = at(i);
        }
        *out = '\0';
        return 0;
    }
    // A 32-bit integer, read up to the first character that is no digit; a first character from
    // ":" up stands for a leading digit with one more "1" in front (1,000,000 more).
    int64_t v = 0;
    if (!negative && i < total && static_cast<unsigned char>(at(i)) >= ':') {
        const int first = static_cast<unsigned char>(at(i)) - 10 - '0';
        v = first >= 0 && first <= 9 ? first : 0;
        for (++i; i < total && at(i) >= '0' && at(i) <= '9'; ++i) v = v * 10 + (at(i) - '0');
        v += 1000000;
    } else {
        for (; i < total && at(i) >= '0' && at(i) <= '9'; ++i) v = v * 10 + (at(i) - '0');
    }
    const auto out = static_cast<int32_t>(negative ? -v : v);
    std::memcpy(value, &out, sizeof out);
    return 0;
}

int implied_from_sql(const void* value, int count, int decimals, char* out, bool* negative) {
    std::memset(out, '0', static_cast<size_t>(count));
    out[count] = '\0';
    bool nonzero = false;
    if (implied_is_text(count, decimals)) {
        // One pass over the text: the fraction cut or padded to exactly decimals digits goes into
        // the last decimals places, the integer digits before it; a significant digit that
        // finds no place means the value does not fit.
        Decimal d;
        if (!split_decimal(static_cast<const char*>(value), &d)) return -1;
        while (d.int_len > 0 && *d.int_digits == '0') ++d.int_digits, --d.int_len;
        for (int j = 0; j < decimals && j < d.frac_len; ++j) {
            const char c = d.frac_digits[j];
            if (c == '0') continue;
            const int at = count - decimals + j;
            if (at < 0) return -1;
            out[at] = c;
            nonzero = true;
        }
        const int start = count - decimals - d.int_len;
        if (d.int_len > 0 && start < 0) return -1;
        if (d.int_len > 0) {
            std::memcpy(out + start, d.int_digits, static_cast<size_t>(d.int_len));
            nonzero = true;
        }
        *negative = d.negative && nonzero;
        return 0;
    }
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    uint64_t m = v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
    *negative = v < 0;
    for (int at = count - 1; m != 0; --at, m /= 10) {
        if (at < 0) return -1;
        out[at] = static_cast<char>('0' + m % 10);
    }
    return 0;
}

}  // namespace conv_detail
