// colstore.cpp - typed column stores (see colstore.h).
#include "engine/exec/colstore.h"

#include <cstdint>
#include <cstring>

#include "engine/exec/conv.h"
#include "engine/api/tab.h"

namespace {

// The stores work in one order: test the SQL type, test the field's size, write the value, and
// clear the NULL flag last, so a -1 returned on the way leaves the row as it was. Texts and
// integers are written straight into the field. Dates and times go through CToC, which takes the
// statement found here through the column's table, or null when the column has no table.
STMT* stmt_of(COL* col) {
    TAB* tab = COL_Table(col);
    return tab ? TAB_Stmt(tab) : nullptr;
}

// Converts the integer to a date or time value and stores it when the field holds it.
template <typename T>
int put_converted(COL* col, int32_t n, int32_t ctype) {
    T value{};
    CToC(stmt_of(col), SQL_C_LONG_CODE, &n, ctype, &value, sizeof value);
    // The conversion has filled a local by now, so a field that is too short is still untouched.
    if (COL_DataLen(col) < static_cast<int32_t>(sizeof value)) return -1;
    std::memcpy(COL_Buffer(col), &value, sizeof value);
    COL_ResetNull(col);
    return 0;
}

}  // namespace

int COL_PutText(COL* col, const char* text) { return COL_PutChar(col, text); }

int COL_PutChar(COL* col, const char* text) {
    int32_t type = COL_SQLType(col);
    if (type != SQL_CHAR_CODE && type != SQL_VARCHAR_CODE) return -1;
    int32_t cap = COL_DataLen(col);
    size_t n = std::strlen(text);
    if (cap <= 0 || n >= static_cast<size_t>(cap)) return -1;   // the field holds the terminator too
    char* field = static_cast<char*>(COL_Buffer(col));
    // The text was measured before this clears the field, so it must not point into the field
    // itself.
    std::memset(field, 0, static_cast<size_t>(cap));
    std::memcpy(field, text, n + 1);
    while (n > 0 && field[n - 1] == ' ') field[--n] = '\0';
    COL_ResetNull(col);
    return 0;
}

int COL_PutLong(COL* col, int32_t n) {
    int32_t type = COL_SQLType(col);
    if (type != SQL_INTEGER_CODE && type != SQL_SMALLINT_CODE) return -1;
    int32_t cap = COL_DataLen(col);
    if (cap >= 4) {
        std::memcpy(COL_Buffer(col), &n, sizeof n);
    } else if (cap >= 2) {
        // A SMALLINT column with a four-byte field took the branch above, where 70000 is stored
        // without this test.
        if (n < INT16_MIN || n > INT16_MAX) return -1;
        int16_t s = static_cast<int16_t>(n);
        std::memcpy(COL_Buffer(col), &s, sizeof s);
    } else {
        return -1;
    }
    COL_ResetNull(col);
    return 0;
}

int COL_PutDate(COL* col, int32_t date) {
    if (COL_SQLType(col) != SQL_DATE_CODE) return -1;
    return put_converted<DATE_STRUCT>(col, date, SQL_C_DATE_CODE);
}

int COL_PutTime(COL* col, int32_t time) {
    if (COL_SQLType(col) != SQL_TIME_CODE) return -1;
    return put_converted<TIME_STRUCT>(col, time, SQL_C_TIME_CODE);
}
