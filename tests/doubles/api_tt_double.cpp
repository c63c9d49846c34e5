// Test double of the work tables' null-bitmap reader: the bitmap follows the columns, rounded
// to 8 bytes, as the row layout lays it out (engine/api/tab.h); the first column of each byte
// is its high bit, as the work tables write it.
#include "engine/api/tab.h"
#include "head/tt_iface.h"

__attribute__((weak)) int TT_ColNull(TAB* tab, int position, const uint8_t* row) {
    int32_t end = 0;
    for (int i = 0; i < tab->ncols; ++i) end = tab->cols[i].offset + tab->cols[i].length;
    end = (end + 7) / 8 * 8;
    return (row[end + position / 8] & (0x80u >> (position % 8))) != 0;
}
