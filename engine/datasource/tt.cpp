// tt.cpp - the $$TEMP driver.
#include "engine/datasource/tt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "engine/api/procerr.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"
#include "engine/datasource/tio.h"
#include "engine/exec/conv.h"

namespace {

// Null until TT_Initialise has run; check_open, TT_Open and TT_Close each test for it.
TT_STATE* state(TAB* tab) { return static_cast<TT_STATE*>(TAB_Storage(tab)); }

[[noreturn]] void fail(TAB* tab, const char* what) { TAB_Error(tab, 0, __FILE__, __LINE__, what); }

CON* con_of(TAB* tab) { return TAB_Connection(tab); }

// The row's place in its page; the page is got (and pinned) through the cache.
uint8_t* row_at(TAB* tab, TT_STATE* s, int32_t row, bool dirty, const char* what) {
    // With 16 rows a page, row 37 is slot 5 of page 2, and current becomes 3.
    int32_t page = row / s->per_page;
    uint8_t* data = dirty ? TFSB_GetDirtyBuffer(con_of(tab), s->file, page) : TFSB_GetBuffer(con_of(tab), s->file, page);
    if (data == nullptr) fail(tab, what);
    s->current = page + 1;
    return data + size_t(row % s->per_page) * size_t(s->rowlen);
}

// TT_Delete marks a row by filling it with 0xFF. A one-column row stored through TT_SetNulls has
// 0x00 or 0x80 as its bitmap byte, so it cannot look deleted.
bool deleted(const uint8_t* row, int32_t len) {
    for (int32_t i = 0; i < len; ++i)
        if (row[i] != 0xFF) return false;
    return true;
}

void deliver(TAB* tab, const uint8_t* row, int32_t len) {
    std::memcpy(TAB_RowBuffer(tab), row, size_t(len));
    // The columns' null flags live outside the buffer, so they must be refreshed after the copy or
    // they would still describe the previous row.
    TT_GetNulls(tab);
}

// Delivers the first row still there from row r on, walking by step (1 or -1), and leaves the
// position after it; TIO_EOF, the position unchanged, when the walk leaves the table first.
int deliver_live(TAB* tab, TT_STATE* s, int32_t r, int32_t step, const char* what) {
    for (; r >= 0 && r < s->rows; r += step) {
        const uint8_t* row = row_at(tab, s, r, false, what);
        if (deleted(row, s->rowlen)) continue;
        deliver(tab, row, s->rowlen);
        // The position is one past the delivered row in both directions: current_row subtracts 1
        // to find that row again, TT_Previous subtracts 2 to find the one before it.
        s->position = r + 1;
        return TIO_OK;
    }
    return TIO_EOF;
}

const TFS_ROWORDER& key_order(TAB* tab, TT_STATE* s) {
    int32_t index = TAB_CurrIndno(tab);
    // The order is looked up again only when the current index changes; order_index is -1 after an
    // open, which forces the first lookup.
    if (s->order_index != index) {
        s->order = TFS_IndexOrder(tab, index);
        s->order_index = index;
    }
    return s->order;
}

void check_open(TAB* tab, TT_STATE* s, const char* what) {
    if (s == nullptr || s->file == 0) fail(tab, what);
}

// The row last delivered, which an update or delete changes; a trap when there is none.
int32_t current_row(TAB* tab, TT_STATE* s, const char* what) {
    check_open(tab, s, what);
    // After a rewind the position is 0 and this gives -1; after a scan ran off the end it is rows
    // + 1 and this gives rows. Both are outside the table and trap.
    int32_t r = s->position - 1;
    if (r < 0 || r >= s->rows) fail(tab, what);
    return r;
}

}  // namespace

// ---- null bitmap ---------------------------------------------------------------------------

int TT_HasNullMap(TAB* tab) {
    CON* con = con_of(tab);
    int32_t type = TAB_Type(tab);
    // The -1 test comes first so that a table without a type does not match should the connection
    // report -1 for one of these drivers.
    return type != -1 && (type == CON_TemporaryType(con) || type == CON_TransientType(con));
}

int32_t TT_NullMapOffset(TAB* tab) {
    // The bitmap takes one bit a column, rounded up to 8 bytes at the end of the row. Nine columns
    // need 2 bytes, so it begins 8 bytes before the row's end.
    int32_t bytes = (TAB_NumCol(tab) - 1) / 8 + 1;
    return TAB_RowLen(tab) - (bytes + 7) / 8 * 8;
}

int TT_ColNull(TAB* tab, int position, const uint8_t* row) {
    if (position < 0 || position >= TAB_NumCol(tab) || !TT_HasNullMap(tab)) return 0;
    // The result is the bit itself, not 1: column 2 gives 0x20. Callers that compare two results
    // must first reduce them with != 0, as TT_Read does.
    return row[TT_NullMapOffset(tab) + position / 8] & (0x80u >> (position % 8));
}

void TT_SetNulls(TAB* tab) {
    int32_t n = TAB_NumCol(tab);
    if (n <= 0) return;
    uint8_t* map = TAB_RowBuffer(tab) + TT_NullMapOffset(tab);
    // The bits are only ever set below, so those left from an earlier row have to be cleared
    // first.
    std::memset(map, 0, size_t((n - 1) / 8 + 1));
    for (int32_t i = 0; i < n; ++i)
        if (COL_IsNull(TAB_Column(tab, i))) map[i / 8] |= uint8_t(0x80u >> (i % 8));
}

void TT_GetNulls(TAB* tab) {
    int32_t n = TAB_NumCol(tab);
    if (n <= 0) return;
    const uint8_t* map = TAB_RowBuffer(tab) + TT_NullMapOffset(tab);
    for (int32_t i = 0; i < n; ++i) {
        COL* col = TAB_Column(tab, i);
        if (map[i / 8] & (0x80u >> (i % 8))) COL_SetNull(col); else COL_ResetNull(col);
    }
}

int32_t TT_NRows(TAB* tab) {
    CON* con = con_of(tab);
    int32_t type = TAB_Type(tab);
    if (type == CON_TemporaryType(con)) {
        TT_STATE* s = state(tab);
        // Deleted rows are counted, since they keep their place until duplicate elimination.
        return s != nullptr ? s->rows : 0;
    }
    return type == CON_TransientType(con) ? 0 : 1;
}

// ---- capability functions ------------------------------------------------------------------

int TT_Initialise(TAB* tab) {
    TAB_SetStorage(tab, TAB_Alloc(tab, sizeof(TT_STATE)));
    return TIO_OK;
}

int TT_Open(TAB* tab) {
    TT_STATE* s = state(tab);
    if (s == nullptr) fail(tab, "TT_Open");
    *s = TT_STATE{};
    // Zero is a valid index number, so the cleared state alone would make key_order hand out an
    // empty order for index 0.
    s->order_index = -1;
    CON* con = con_of(tab);
    int32_t pagesize = CON_CachePgSz(con);
    s->rowlen = TAB_RowLen(tab);
    // A row does not span pages. This limit also keeps per_page at 1 or more, which the divisions
    // by it rely on.
    if (s->rowlen > pagesize) {
        PROCERR(con, TAB_Stmt(tab), tab, 19, pagesize);
        return TIO_ERROR;
    }
    if (s->rowlen <= 0) fail(tab, "TT_Open");
    s->per_page = pagesize / s->rowlen;
    s->key = static_cast<uint8_t*>(TAB_Alloc(tab, size_t(s->rowlen)));
    s->file = TFS_Open(con);
    if (s->file < 0) {
        // The state goes back to closed before the trap; otherwise TT_Close would pass the
        // negative number to TFS_Close.
        s->file = 0;
        fail(tab, "TT_Open");
    }
    return TIO_OK;
}

int TT_Close(TAB* tab) {
    TT_STATE* s = state(tab);
    if (s == nullptr) return TIO_OK;
    // The cleared state has file 0, so closing twice, or after a failed open, does not close a
    // file again.
    if (s->file != 0) TFS_Close(con_of(tab), s->file);
    *s = TT_STATE{};
    s->order_index = -1;
    return TIO_OK;
}

int TT_Rewind(TAB* tab) {
    TT_STATE* s = state(tab);
    check_open(tab, s, "TT_Rewind");
    // Releases the page last used; current is 1-based, hence the subtraction.
    if (s->current > 0) TFSB_Unlock(con_of(tab), s->file, s->current - 1);
    s->position = 0;
    s->current = 0;
    return TIO_OK;
}

int TT_Sequential(TAB* tab) {
    TT_STATE* s = state(tab);
    check_open(tab, s, "TT_Sequential");
    if (deliver_live(tab, s, s->position, 1, "TT_Sequential") == TIO_OK) return TIO_OK;
    // Past the end: a step backward delivers the last row.
    s->position = s->rows + 1;
    return TIO_EOF;
}

int TT_Previous(TAB* tab) {
    TT_STATE* s = state(tab);
    check_open(tab, s, "TT_Previous");
    // The row before the delivered one is position - 2. With 40 rows, after the end the position
    // is 41 and the walk begins at row 39, the last; after row 39 was delivered it is 40 and the
    // walk begins at row 38.
    if (deliver_live(tab, s, std::min(s->position, s->rows + 1) - 2, -1, "TT_Previous") == TIO_OK) return TIO_OK;
    // Before the first row: the next forward read starts at row 0.
    s->position = 0;
    return TIO_EOF;
}

// First and last deliver the first and last row still there: a deleted row is skipped here as
// in every other read. The position is left after the row delivered.
int TT_First(TAB* tab) {
    TT_STATE* s = state(tab);
    check_open(tab, s, "TT_First");
    // When no live row is left the position stays where it was, unlike in TT_Sequential, which
    // moves it past the end.
    return deliver_live(tab, s, 0, 1, "TT_First");
}

int TT_Last(TAB* tab) {
    TT_STATE* s = state(tab);
    check_open(tab, s, "TT_Last");
    return deliver_live(tab, s, s->rows - 1, -1, "TT_Last");
}

int TT_Insert(TAB* tab) {
    TT_STATE* s = state(tab);
    check_open(tab, s, "TT_Insert");
    CON* con = con_of(tab);
    // The bitmap is part of the row image, so it must be written before the image is copied to the
    // page.
    TT_SetNulls(tab);
    int32_t page = s->rows / s->per_page;
    uint8_t* data;
    if (s->rows % s->per_page == 0) {
        // The file may hold the page already: duplicate elimination keeps the file's pages when
        // it drops rows, and a page index follows the data pages.
        int32_t have = TFS_NumPages(con, s->file);
        // Pages are numbered without gaps, so an allocation that yields another number would break
        // the row-to-page arithmetic. With 32 rows of 16 a page, the next row needs page 2.
        if (page >= have && TFS_Allocate(con, s->file) != page) fail(tab, "TT_Insert");
        data = TFSB_NewBuffer(con, s->file, page);
        if (data != nullptr) s->pages = page + 1;
    } else {
        data = TFSB_GetDirtyBuffer(con, s->file, page);
    }
    if (data == nullptr) fail(tab, "TT_Insert");
    s->current = page + 1;
    std::memcpy(data + size_t(s->rows % s->per_page) * size_t(s->rowlen), TAB_RowBuffer(tab), size_t(s->rowlen));
    // The read position is left alone: an append neither disturbs a running scan nor becomes the
    // row that TT_Update changes.
    ++s->rows;
    return TIO_OK;
}

int TT_Update(TAB* tab) {
    TT_STATE* s = state(tab);
    int32_t r = current_row(tab, s, "TT_Update");
    TT_SetNulls(tab);
    std::memcpy(row_at(tab, s, r, true, "TT_Update"), TAB_RowBuffer(tab), size_t(s->rowlen));
    return TIO_OK;
}

int TT_Delete(TAB* tab) {
    TT_STATE* s = state(tab);
    int32_t r = current_row(tab, s, "TT_Delete");
    // The row count and position do not change, so a scan goes on with the following row and later
    // rows keep their numbers.
    std::memset(row_at(tab, s, r, true, "TT_Delete"), 0xFF, size_t(s->rowlen));
    return TIO_OK;
}

int TT_Sort(TAB* tab) {
    TT_STATE* s = state(tab);
    check_open(tab, s, "TT_Sort");
    // The page in hand is forgotten because its rows may differ after the sort and TT_Start would
    // take it as a starting point. The position is not reset; a reader rewinds first.
    s->current = 0;
    if (TFS_Sort(tab, s->file, s->rows, s->rowlen) != 0) fail(tab, "TT_Sort");
    return TIO_OK;
}

int TT_Index(TAB* tab) {
    TT_STATE* s = state(tab);
    check_open(tab, s, "TT_Index");
    if (TAB_NumInd(tab) <= 0) return TIO_OK;
    s->current = 0;
    int32_t first = TFS_Index(tab, s->file, s->rows, s->rowlen);
    if (first < 0) fail(tab, "TT_Index");
    s->index_page = first;
    // From here on TT_Read takes the keyed path and looks for an exact match.
    TAB_SetIndexMode(tab, 1);
    return TIO_OK;
}

int TT_ElimDups(TAB* tab) {
    TT_STATE* s = state(tab);
    check_open(tab, s, "TT_ElimDups");
    s->current = 0;
    int32_t left = TFS_ElimDups(tab, s->file, s->rows, s->rowlen);
    if (left < 0) fail(tab, "TT_ElimDups");
    s->rows = left;
    // With 16 rows a page, 3 rows left give 1 page and 17 give 2. Zero needs its own case, as (0 -
    // 1) / 16 + 1 would be 1.
    s->pages = left == 0 ? 0 : (left - 1) / s->per_page + 1;
    // The old row number no longer names the same row, so an update or delete needs a fresh read
    // first.
    s->position = 0;
    return TIO_OK;
}

// Places the position on the first row wanted for the key in the row buffer, but delivers nothing;
// the Next that follows does. The rows must already be in key order, because both searches halve.
int TT_Start(TAB* tab) {
    TT_STATE* s = state(tab);
    check_open(tab, s, "tt_new_start");
    if (TAB_Index(tab, TAB_CurrIndno(tab)) == nullptr) fail(tab, "tt_new_start");
    if (s->rows == 0 || s->pages == 0) return TIO_EOF;
    const TFS_ROWORDER& order = key_order(tab, s);
    int32_t mode = TAB_IndexMode(tab);
    bool unique = IND_Unique(TAB_Index(tab, TAB_CurrIndno(tab))) != 0;
    TT_SetNulls(tab);
    uint8_t* key = s->key;
    std::memcpy(key, TAB_RowBuffer(tab), size_t(s->rowlen));
    // Positive when the key sorts after the row.
    auto cmp = [&](const uint8_t* row) { return order.compare(order.context, key, row); };
    // Mode 2 on a unique index means strictly after the key: in 1, 3, 5 key 3 lands on 5. Without
    // uniqueness it stops at the first equal row, so duplicates are not missed.
    auto step_over = [&](int c) { return c > 0 || (c == 0 && mode == 2 && unique); };

    int32_t page = 0;
    // The search can begin at the page in hand if that page's first row is below the key. An equal
    // first row does not qualify, since equal rows may begin on an earlier page.
    if (s->current >= 1 && s->current <= s->pages &&
        cmp(row_at(tab, s, (s->current - 1) * s->per_page, false, "tt_new_start")) > 0)
        page = s->current - 1;
    // A page whose last row equals the key is passed over only where the row search would
    // step over that row too (mode 2 on a unique index); in any other mode the equal row is the
    // one to find, also when it ends a page.
    // The rows are in key order, so the pages to pass over come first: the page sought is the
    // first whose last row is not passed over, found by halving.
    auto passed = [&](int32_t p) {
        // The last page may be partly filled: with 40 rows, page 2 ends at row 39, not 47.
        int32_t last = std::min((p + 1) * s->per_page, s->rows) - 1;
        return step_over(cmp(row_at(tab, s, last, false, "tt_new_start")));
    };
    // The upper end is the last page itself, so a key after every row still ends on a real page.
    // For key 17 in 1 to 40, page 1 ends in 32 and stays, page 0 ends in 16 and is passed, leaving
    // page 1.
    for (int32_t hi = s->pages - 1; page < hi;) {
        int32_t mid = page + (hi - page) / 2;
        if (passed(mid)) page = mid + 1;
        else hi = mid;
    }
    int32_t r = page * s->per_page;
    int32_t end = std::min((page + 1) * s->per_page, s->rows);
    // Within the page likewise: the first row not passed over.
    for (int32_t hi = end; r < hi;) {
        int32_t mid = r + (hi - r) / 2;
        if (step_over(cmp(row_at(tab, s, mid, false, "tt_new_start")))) r = mid + 1;
        else hi = mid;
    }
    // When every row of the page was passed there is no row to compare, and r may lie beyond the
    // table.
    int c = r < end ? cmp(row_at(tab, s, r, false, "tt_new_start")) : 1;
    s->position = r;
    std::memcpy(TAB_RowBuffer(tab), key, size_t(s->rowlen));
    if (r >= end) return TIO_EOF;
    // Mode 1 wants an equal row; the other modes accept the next greater one.
    if (mode == 1 && c != 0) return TIO_EOF;
    return TIO_OK;
}

int TT_Read(TAB* tab) {
    TT_STATE* s = state(tab);
    check_open(tab, s, "TT_Read");
    if (TAB_NumInd(tab) > 0 && TAB_IndexMode(tab) == 1) {
        int rc = TT_Start(tab);
        // A failed start still leaves a position, on the next greater row if there is one, so
        // reading on would deliver a row with the wrong key.
        return rc == TIO_OK ? TT_Sequential(tab) : rc;
    }
    if (TAB_NumInd(tab) > 0 && TAB_IndexMode(tab) == 2) {
        int rc = TT_Start(tab);
        // Both calls run, and as TIO_OK is 0 the result is TIO_OK only if both succeed. Key 4 in
        // 1, 3, 3, 5 delivers 5.
        return rc | TT_Sequential(tab);
    }
    if (s->rows == 0) return TIO_EOF;
    TT_SetNulls(tab);
    // The scan below overwrites the row buffer, so the row looked for is kept aside.
    std::vector<uint8_t> wanted(TAB_RowBuffer(tab), TAB_RowBuffer(tab) + s->rowlen);
    COL* first = TAB_Column(tab, 0);
    int32_t offset = first != nullptr ? COL_Offset(first) : 0;
    int32_t ctype = first != nullptr ? COL_CType(first) : 1;
    int wanted_null = TT_ColNull(tab, 0, wanted.data()) != 0;
    // The scan begins at row 0 whatever was read before, so repeating a read finds the same first
    // match.
    TT_Rewind(tab);
    while (TT_Sequential(tab) == TIO_OK) {
        const uint8_t* row = TAB_RowBuffer(tab);
        int null = TT_ColNull(tab, 0, row) != 0;
        if (null != wanted_null) continue;
        // Two NULLs match without a look at the value bytes, which mean nothing in a NULL column.
        if (null || CompareCToC(ctype, row + offset, wanted.data() + offset) == 0) return TIO_OK;
    }
    std::memcpy(TAB_RowBuffer(tab), wanted.data(), size_t(s->rowlen));
    TT_GetNulls(tab);
    return TIO_EOF;
}

// ---- registration --------------------------------------------------------------------------

namespace {
// Next and Sequential share one function, which is how a Next picks up the position that TT_Start
// left.
const DSD_CAPABILITY kTempCapabilities[] = {
    {DSD_INITIALISE, DSD_Fn(TT_Initialise)}, {DSD_OPEN, DSD_Fn(TT_Open)},
    {DSD_CLOSE, DSD_Fn(TT_Close)},           {DSD_REWIND, DSD_Fn(TT_Rewind)},
    {DSD_SEQUENTIAL, DSD_Fn(TT_Sequential)}, {DSD_READ, DSD_Fn(TT_Read)},
    {DSD_START, DSD_Fn(TT_Start)},           {DSD_NEXT, DSD_Fn(TT_Sequential)},
    {DSD_PREVIOUS, DSD_Fn(TT_Previous)},     {DSD_INSERT, DSD_Fn(TT_Insert)},
    {DSD_UPDATE, DSD_Fn(TT_Update)},         {DSD_DELETE, DSD_Fn(TT_Delete)},
    {DSD_FIRST, DSD_Fn(TT_First)},           {DSD_LAST, DSD_Fn(TT_Last)},
    {DSD_SORT, DSD_Fn(TT_Sort)},             {DSD_INDEX, DSD_Fn(TT_Index)},
    {DSD_ELIMDUPS, DSD_Fn(TT_ElimDups)},
};
const DSD kTemp = {"$$TEMP", int32_t(sizeof kTempCapabilities / sizeof kTempCapabilities[0]),
                   kTempCapabilities, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};
}  // namespace

void TT_Link(CON* con) { AddDataSource(con, &kTemp); }
