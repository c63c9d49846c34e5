// rowcmp.cpp - row comparison and index key stepping (see rowcmp.h).
#include "engine/api/rowcmp.h"

#include <climits>
#include <cstring>

#include "engine/api/tab.h"
#include "engine/exec/conv.h"
#include "engine/exec/date.h"
#include "engine/datasource/tt.h"

namespace {

constexpr uint8_t kDescFill = 0xAC;     // fills a descending text key behind its stepped character
constexpr uint8_t kAscLast = 0xAD;      // a full-length ascending text ending in it does not step
// Read as year * 10000 + month * 100 + day; put_date splits it into 1900, 1 and 1.
constexpr int32_t kNullDateKey = 19000101;

IND* index_of(TAB* tab, int i) { return TAB_Index(tab, i); }

// TT_ColNull takes this zero-based position, so col must point into tab->cols.
int position_of(TAB* tab, COL* col) { return static_cast<int>(col - tab->cols); }

// Steps one part; true when the value changed (false: no step at this part).
bool step_text(COL* k, bool desc) {
    uint8_t* f = k->field;
    const int32_t F = k->length;
    if (F < 2) return false;
    // The scan stops before the last byte, which is kept for the terminator: a field of 6 bytes
    // gives L from 0 to 5.
    const int32_t L = static_cast<int32_t>(strnlen(reinterpret_cast<char*>(f), static_cast<size_t>(F - 1)));
    if (desc) {
        if (L == 0) return false;
        f[L - 1] = static_cast<uint8_t>(f[L - 1] - 1);
        for (int32_t p = L; p < F - 1; ++p) f[p] = kDescFill;
        f[F - 1] = 0;
        return true;
    }
    if (L == F - 1) {
        if (f[L - 1] == kAscLast) return false;
        // The largest byte cannot grow: drop it and step the character before, which gives the
        // smallest key after every key that starts with the text.
        int32_t p = L - 1;
        while (p >= 0 && f[p] == 0xFF) --p;
        if (p < 0) return false;
        f[p] = static_cast<uint8_t>(f[p] + 1);
        // Clears the dropped bytes and the terminator: "ABCD" followed by 0xFF becomes "ABCE" and
        // two zero bytes.
        std::memset(f + p + 1, 0, static_cast<size_t>(F - p - 1));
        return true;
    }
    for (int32_t p = L; p < F - 1; ++p) f[p] = ' ';
    // L is at most F - 2 here, so no text character is overwritten. '!' is the byte value just
    // above the blank, which puts "AB  !" right after the blank-padded "AB".
    f[F - 2] = '!';
    f[F - 1] = 0;
    return true;
}

// Both bounds are inclusive and tested before the step, so v cannot overflow. The value moves
// through memcpy because the field is raw bytes in the row buffer, with no promise of alignment
// for T.
template <typename T>
bool step_int(COL* k, bool desc, T lowest, T highest) {
    T v;
    std::memcpy(&v, k->field, sizeof v);
    if (desc) {
        if (v <= lowest) return false;
        --v;
    } else {
        // A max_value of 0 means no column maximum, and descending keys do not look at it. With a
        // maximum of 10, 9 steps to 10 and 10 carries.
        if (v >= highest || (k->max_value != 0 && v >= k->max_value)) return false;
        ++v;
    }
    std::memcpy(k->field, &v, sizeof v);
    return true;
}

void put_date(COL* k, int32_t number) {
    DATE_STRUCT d{static_cast<int16_t>(number / 10000), static_cast<uint16_t>(number / 100 % 100),
                  static_cast<uint16_t>(number % 100)};
    std::memcpy(k->field, &d, sizeof d);
}

bool step_date(COL* k, bool desc) {
    DATE_STRUCT d;
    std::memcpy(&d, k->field, sizeof d);
    // Counting in day numbers leaves month ends and leap years to the conversion: 2024-02-28 plus
    // one day gives 2024-02-29.
    const int32_t day = SQLDateToJulian(CONV_DateNumber(d)) + (desc ? -1 : 1);
    if (day < 1 || day > SQLDateToJulian(99991231)) return false;
    put_date(k, SQLJulianToDate(day));
    return true;
}

}  // namespace

void TAB_Blank_Beyond(TAB* tab, int i, int n) {
    IND* ind = index_of(tab, i);
    for (int c = 0; c < tab->ncols; ++c) {
        bool keep = false;
        // Without such an index nothing is kept and every column is blanked; an n beyond the
        // index's parts is cut to them.
        for (int j = 0; ind != nullptr && j < n && j < ind->nparts && !keep; ++j)
            keep = ind->parts[j].column == tab->cols[c].number;
        if (!keep) {
            // Only the flags change; the field bytes stay in the row buffer.
            tab->cols[c].null = 1;
            tab->cols[c].changed = 1;
        }
    }
}

int TAB_Increment_Values(TAB* tab, int i, int n) {
    IND* ind = index_of(tab, i);
    // Tested before any flag is touched, so a bad prefix leaves the row as it was. The -2 for a
    // type that cannot be stepped comes later, after the blanking.
    if (n < 1 || ind == nullptr || n > ind->nparts) return -2;
    const IND_PART& part = ind->parts[n - 1];
    COL* k = TAB_ColumnByNumber(tab, part.column);
    if (k == nullptr) return -2;
    const bool desc = part.descending != 0;
    TAB_Blank_Beyond(tab, i, n);
    for (int j = 0; j < n; ++j)
        if (COL* c = TAB_ColumnByNumber(tab, ind->parts[j].column)) c->changed = 1;

    bool stepped = false;
    if (k->null) {
        if (!desc) {
            if (k->ctype == SQL_C_DATE_CODE) {
                put_date(k, kNullDateKey);
                k->null = 0;
                return 0;
            }
            // A null saved_row is the sign that TAB_SameAgain has not yet run on this row layout.
            if (k->ctype == SQL_C_CHAR_CODE && tab->saved_row == nullptr && k->length > 0) {
                std::memset(k->field, 0x01, static_cast<size_t>(k->length - 1));
                k->field[k->length - 1] = 0;
                k->null = 0;
                return 0;
            }
            k->null = 0;
            k->changed = 1;
            return -1;
        }
    } else {
        switch (k->ctype) {
        case SQL_C_CHAR_CODE: case SQL_C_LONGVARCHAR_CODE: stepped = step_text(k, desc); break;
        case SQL_C_LONG_CODE: stepped = step_int<int32_t>(k, desc, -INT32_MAX, INT32_MAX); break;
        case SQL_C_SHORT_CODE: stepped = step_int<int16_t>(k, desc, -32767, 32767); break;
        case SQL_C_DATE_CODE: stepped = step_date(k, desc); break;
        default: return -2;
        }
        if (stepped) {
            k->changed = 1;
            return 0;
        }
    }
    // A part that did not step arrives here, and so does a NULL descending one; with no part
    // before it there is no next key.
    if (n == 1) return -1;
    // The shorter call blanks beyond n - 1, which turns this part NULL: 5 with a text that cannot
    // step becomes 6 with NULL.
    return TAB_Increment_Values(tab, i, n - 1);
}

int TAB_SameAgain(TAB* tab, int i, int n) {
    IND* ind = index_of(tab, i);
    if (ind == nullptr || n < 1) return 0;
    // The clamp keeps the loops within nulls, which relies on an index having at most kIndMaxParts
    // parts.
    if (n > ind->nparts) n = ind->nparts;
    uint8_t* flags_now = nullptr;
    uint8_t nulls[kIndMaxParts];
    for (int j = 0; j < n; ++j) {
        COL* c = TAB_ColumnByNumber(tab, ind->parts[j].column);
        nulls[j] = c != nullptr && c->null ? 1 : 0;
    }
    auto save = [&] {
        std::memcpy(tab->saved_row, tab->row, static_cast<size_t>(tab->row_len));
        // The NULL flags live in the columns, not in the row bytes, so they are kept behind the
        // saved row, one byte per part.
        std::memcpy(tab->saved_row + tab->row_len, nulls, static_cast<size_t>(n));
    };
    if (tab->saved_row == nullptr) {
        // Room for the flags of the longest prefix any later call may ask for.
        tab->saved_row = static_cast<uint8_t*>(TAB_Alloc(tab, static_cast<size_t>(tab->row_len) + kIndMaxParts));
        save();
        return 0;
    }
    flags_now = tab->saved_row + tab->row_len;
    for (int j = 0; j < n; ++j) {
        COL* c = TAB_ColumnByNumber(tab, ind->parts[j].column);
        if (c == nullptr) break;
        const bool desc = ind->parts[j].descending != 0;
        const bool was_null = flags_now[j] != 0;
        if (nulls[j] && was_null) {
            if (j == n - 1) return 2;
            continue;
        }
        if (nulls[j] || was_null) break;
        const int r = CompareCToC(c->ctype, c->field, tab->saved_row + c->offset);
        if ((r < 0 && desc) || (r > 0 && !desc)) break;
        // Returning here skips save, so the next row is still compared with the last key that was
        // saved.
        if (r != 0) return 1;
        if (j == n - 1) return 2;
    }
    save();
    return 0;
}

int TAB_RowCompare(TAB* tab, const uint8_t* a, const uint8_t* b) {
    IND* ind = index_of(tab, 0);
    if (ind == nullptr) return 0;
    for (int j = 0; j < ind->nparts; ++j) {
        COL* c = TAB_ColumnByNumber(tab, ind->parts[j].column);
        if (c == nullptr) continue;
        const int pos = position_of(tab, c);
        const bool na = TT_ColNull(tab, pos, a) != 0;
        const bool nb = TT_ColNull(tab, pos, b) != 0;
        int r;
        if (na && nb) r = 0;
        else if (na) r = 1;
        else if (nb) r = -1;
        else r = CompareCToC(c->ctype, a + c->offset, b + c->offset);
        // The negation moves NULLs as well: a NULL in row a alone gives 1, which becomes -1 and
        // puts that row first.
        if (ind->parts[j].descending) r = -r;
        if (r != 0) return r;
    }
    return 0;
}

int TAB_RowCompareFirst(TAB* tab, const uint8_t* a, const uint8_t* b) {
    if (tab->ncols < 1) return 0;
    COL* c = &tab->cols[0];
    const bool na = TT_ColNull(tab, 0, a) != 0;
    const bool nb = TT_ColNull(tab, 0, b) != 0;
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return CompareCToC(c->ctype, a + c->offset, b + c->offset);
}

// The sum ignores the order of the bytes, so different rows can share a value and a match still
// needs TAB_HashEqual.
uint32_t TAB_HashValue(TAB* tab) {
    uint32_t sum = 0;
    for (int32_t p = 0; p < tab->row_len; ++p) sum += tab->row[p];
    return sum;
}

int TAB_HashEqual(TAB* tab, const uint8_t* stored) {
    // Raw bytes are compared, so whatever the fields of NULL columns still hold counts too; stored
    // must have at least row_len bytes.
    return std::memcmp(tab->row, stored, static_cast<size_t>(tab->row_len)) == 0 ? 1 : 0;
}

int TAB_IndexCompare(TAB* tab, const uint8_t* row) {
    IND* ind = index_of(tab, tab->curr_index);
    if (ind == nullptr) return 0;
    for (int j = 0; j < ind->nparts; ++j) {
        COL* c = TAB_ColumnByNumber(tab, ind->parts[j].column);
        if (c == nullptr) continue;
        const int r = CompareCToC(c->ctype, c->field, row + c->offset);
        if (r != 0) return r;
    }
    return 0;
}
