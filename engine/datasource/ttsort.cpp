// ttsort.cpp - in-place merge sort of packed row files through the page cache.
#include "engine/datasource/ttsort.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/tab.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"
#include "engine/datasource/tt.h"
#include "engine/exec/conv.h"
#include "head/codes.h"

namespace {

struct Geometry {
    int32_t rowlen;
    int32_t per_page;       // rows a page
    int32_t rows;
    int32_t pages;
};

Geometry geometry(CON* con, int32_t rows, int32_t rowlen) {
    Geometry g{rowlen, rowlen > 0 ? CON_CachePgSz(con) / rowlen : 0, rows, 0};
    g.pages = rows > 0 && g.per_page > 0 ? (rows - 1) / g.per_page + 1 : 0;
    return g;
}

// One run being read: rows [next, end) of a file, one page pinned at a time.
struct InCursor {
    CON* con;
    int32_t file;
    const Geometry* g;
    int32_t next;           // row number of the next row
    int32_t end;
    int32_t page = -1;      // page held pinned, -1 none
    const uint8_t* data = nullptr;
    int32_t first = 0;      // row number of the pinned page's first row

    bool empty() const { return next >= end; }
    // The next row, or NULL when its page cannot be had.
    const uint8_t* row() {
        if (page < 0 || next < first || next - first >= g->per_page) {
            int32_t p = next / g->per_page;
            release();
            data = TFSB_GetBufferNoRel(con, file, p);
            if (data == nullptr) return nullptr;
            page = p;
            first = p * g->per_page;
        }
        return data + size_t(next - first) * size_t(g->rowlen);
    }
    void release() {
        if (page >= 0) TFSB_Unlock(con, file, page);
        page = -1;
        data = nullptr;
    }
};

// Rows written from a first page on, each output page taken fresh.
struct OutCursor {
    CON* con;
    int32_t file;
    const Geometry* g;
    int32_t next;           // row number of the next row written
    int32_t page = -1;
    uint8_t* data = nullptr;
    int32_t first = 0;      // row number of the page's first row

    bool put(const uint8_t* row) {
        if (page < 0 || next - first >= g->per_page) {
            int32_t p = next / g->per_page;
            release();
            data = TFSB_NewBuffer(con, file, p);
            if (data == nullptr) return false;
            page = p;
            first = p * g->per_page;
        }
        std::memcpy(data + size_t(next - first) * size_t(g->rowlen), row, size_t(g->rowlen));
        ++next;
        return true;
    }
    void release() {
        if (page >= 0) TFSB_Unlock(con, file, page);
        page = -1;
        data = nullptr;
    }
};

// Merges the run at page f with the run after it (m pages each) into dst from page f.
bool merge_pair(CON* con, const Geometry& g, int32_t src, int32_t dst, int32_t f, int32_t m,
                const TFS_ROWORDER& order) {
    int32_t start = f * g.per_page;
    int64_t run = int64_t(m) * g.per_page;   // the last pass's m may exceed the file
    int32_t first_end = int32_t(std::min<int64_t>(start + run, g.rows));
    int32_t second_end = int32_t(std::min<int64_t>(first_end + run, g.rows));
    InCursor a{con, src, &g, start, first_end};
    InCursor b{con, src, &g, first_end, second_end};
    OutCursor out{con, dst, &g, start};
    bool ok = true;
    while (ok && !a.empty() && !b.empty()) {
        const uint8_t* ra = a.row();
        const uint8_t* rb = b.row();
        if (ra == nullptr || rb == nullptr) { ok = false; break; }
        // Of two equal rows the second run's goes first.
        if (order.compare(order.context, ra, rb) < 0) { ok = out.put(ra); ++a.next; }
        else { ok = out.put(rb); ++b.next; }
    }
    for (InCursor* c : {&a, &b})
        while (ok && !c->empty()) {
            const uint8_t* r = c->row();
            ok = r != nullptr && out.put(r);
            ++c->next;
        }
    a.release();
    b.release();
    out.release();
    return ok;
}

// Opens a scratch file of n pages; -1 when none is free or a page cannot be allocated.
int32_t open_scratch(CON* con, int32_t pages) {
    int32_t scratch = TFS_Open(con);
    if (scratch < 0) return -1;
    for (int32_t i = 0; i < pages; ++i)
        if (TFS_Allocate(con, scratch) < 0) {
            TFS_Close(con, scratch);
            return -1;
        }
    return scratch;
}

// ---- the table's row order ----------------------------------------------------------------

struct PartKey {
    int32_t offset;
    int32_t ctype;
    int32_t position;       // column position, for the null bitmap
    int32_t descending;
};

struct TableOrder {
    TAB* tab;
    int32_t null_map;       // offset of the row images' null bitmap, -1 when they have none
    int32_t nparts;
    PartKey parts[kIndMaxParts];
};

// One key part of two row images. The fixed-width integers every key of the executor's own
// work tables holds compare here; the other types go through the conversion module's order.
int compare_part(const PartKey& p, const uint8_t* a, const uint8_t* b) {
    switch (p.ctype) {
    case SQL_C_LONG_CODE: case SQL_C_SLONG_CODE: {
        int32_t x, y;
        std::memcpy(&x, a + p.offset, 4);
        std::memcpy(&y, b + p.offset, 4);
        return (x > y) - (x < y);
    }
    case SQL_C_SHORT_CODE: case SQL_C_SSHORT_CODE: {
        int16_t x, y;
        std::memcpy(&x, a + p.offset, 2);
        std::memcpy(&y, b + p.offset, 2);
        return (x > y) - (x < y);
    }
    default: return CompareCToC(p.ctype, a + p.offset, b + p.offset);
    }
}

int table_compare(void* context, const uint8_t* a, const uint8_t* b) {
    auto* o = static_cast<TableOrder*>(context);
    for (int32_t i = 0; i < o->nparts; ++i) {
        const PartKey& p = o->parts[i];
        int na = 0, nb = 0;
        if (o->null_map >= 0) {
            uint8_t bit = uint8_t(0x80u >> (p.position % 8));
            na = (a[o->null_map + p.position / 8] & bit) != 0;
            nb = (b[o->null_map + p.position / 8] & bit) != 0;
        }
        int c;
        if (na || nb) c = na - nb;   // NULL after every value
        else c = compare_part(p, a, b);
        if (c != 0) return p.descending ? -c : c;
    }
    return 0;
}

int column_position(TAB* tab, int32_t number) {
    for (int i = 0; i < TAB_NumCol(tab); ++i)
        if (COL_Number(TAB_Column(tab, i)) == number) return i;
    return -1;
}

}  // namespace

TFS_ROWORDER TFS_TableOrder(TAB* tab) { return TFS_IndexOrder(tab, 0); }

TFS_ROWORDER TFS_IndexOrder(TAB* tab, int32_t index) {
    auto* o = static_cast<TableOrder*>(TAB_Alloc(tab, sizeof(TableOrder)));
    o->tab = tab;
    o->null_map = TT_HasNullMap(tab) ? TT_NullMapOffset(tab) : -1;
    if (IND* ind = TAB_Index(tab, index)) {
        for (int j = 0; j < IND_NumPart(ind) && o->nparts < kIndMaxParts; ++j) {
            int pos = column_position(tab, IND_PartColno(ind, j));
            if (pos < 0) continue;
            COL* col = TAB_Column(tab, pos);
            o->parts[o->nparts++] = PartKey{COL_Offset(col), COL_CType(col), pos, IND_PartDesc(ind, j)};
        }
    }
    return TFS_ROWORDER{table_compare, o};
}

int TFS_SortRows(CON* con, int32_t file, int32_t rows, int32_t rowlen, const TFS_ROWORDER& order) {
    Geometry g = geometry(con, rows, rowlen);
    if (g.pages == 0) return rows > 0 ? -1 : 0;
    // Each page is sorted through an array of its row addresses, then the rows are laid out
    // again in that order: moving addresses, not row images, while sorting.
    std::vector<const uint8_t*> at(size_t(g.per_page));
    std::vector<uint8_t> laid(size_t(g.per_page) * size_t(rowlen));
    for (int32_t p = 0; p < g.pages; ++p) {
        uint8_t* page = TFSB_GetDirtyBuffer(con, file, p);
        if (page == nullptr) return -1;
        int32_t n = std::min(g.per_page, rows - p * g.per_page);
        for (int32_t i = 0; i < n; ++i) at[size_t(i)] = page + size_t(i) * size_t(rowlen);
        std::sort(at.begin(), at.begin() + n, [&order](const uint8_t* a, const uint8_t* b) {
            return order.compare(order.context, a, b) < 0;
        });
        for (int32_t i = 0; i < n; ++i)
            std::memcpy(&laid[size_t(i) * size_t(rowlen)], at[size_t(i)], size_t(rowlen));
        std::memcpy(page, laid.data(), size_t(n) * size_t(rowlen));
        TFSB_Unlock(con, file, p);
    }
    if (g.pages == 1) return 0;

    int32_t scratch = open_scratch(con, g.pages);
    if (scratch < 0) return -1;
    int32_t src = file, dst = scratch, m = 1, runs = g.pages;
    bool forward = true, ok = true;
    while (ok && runs > 1) {
        int32_t pairs = (runs - 1) / 2 + 1;
        for (int32_t k = 0; ok && k < pairs; ++k) {
            int32_t p = forward ? k : pairs - 1 - k;
            ok = merge_pair(con, g, src, dst, 2 * m * p, m, order);
        }
        m *= 2;
        forward = !forward;
        std::swap(src, dst);
        runs = pairs;
    }
    if (ok && src == scratch) TFS_Swap(con, file, scratch);   // the last pass wrote the scratch file
    TFS_Close(con, scratch);
    return ok ? 0 : -1;
}

int32_t TFS_ElimDupsRows(CON* con, int32_t file, int32_t rows, int32_t rowlen, const TFS_ROWORDER& order) {
    if (rows <= 0) return 0;
    if (TFS_SortRows(con, file, rows, rowlen, order) != 0) return -1;
    Geometry g = geometry(con, rows, rowlen);
    int32_t scratch = open_scratch(con, g.pages);
    if (scratch < 0) return -1;
    InCursor in{con, file, &g, 0, rows};
    OutCursor out{con, scratch, &g, 0};
    std::vector<uint8_t> previous(static_cast<size_t>(rowlen));
    bool ok = true;
    // A deleted row (every byte 0xFF) reads as an all-NULL key: it is dropped here, so it can
    // never stand for a live row that compares equal to it.
    auto is_deleted = [rowlen](const uint8_t* r) {
        for (int32_t i = 0; i < rowlen; ++i)
            if (r[i] != 0xFF) return false;
        return true;
    };
    bool first = true;
    for (; ok && !in.empty(); ++in.next) {
        const uint8_t* r = in.row();
        if (r == nullptr) { ok = false; break; }
        if (is_deleted(r)) continue;
        if (first || order.compare(order.context, previous.data(), r) != 0) ok = out.put(r);
        std::memcpy(previous.data(), r, size_t(rowlen));
        first = false;
    }
    in.release();
    out.release();
    if (ok) TFS_Swap(con, file, scratch);
    TFS_Close(con, scratch);
    return ok ? out.next : -1;
}

int32_t TFS_IndexRows(CON* con, int32_t file, int32_t rows, int32_t rowlen, const TFS_ROWORDER& order,
                      int32_t key_offset, int32_t key_length) {
    if (rows <= 0) return 0;
    if (key_length <= 0 || key_offset < 0 || key_offset + key_length > rowlen) return -1;
    if (TFS_SortRows(con, file, rows, rowlen, order) != 0) return -1;
    Geometry g = geometry(con, rows, rowlen);
    int32_t pagesize = CON_CachePgSz(con);
    int32_t per_index = pagesize / key_length;
    // The last key of every data page, gathered before the index pages are written.
    std::vector<uint8_t> keys(size_t(g.pages) * size_t(key_length));
    for (int32_t i = 0; i < g.pages; ++i) {
        const uint8_t* page = TFSB_GetBuffer(con, file, i);
        if (page == nullptr) return -1;
        int32_t last = std::min(g.per_page, rows - i * g.per_page) - 1;
        std::memcpy(&keys[size_t(i) * size_t(key_length)], page + size_t(last) * size_t(rowlen) + size_t(key_offset),
                    size_t(key_length));
        TFSB_Unlock(con, file, i);
    }
    int32_t first_index = -1, index_page = -1;
    uint8_t* out = nullptr;
    for (int32_t i = 0; i < g.pages; ++i) {
        if (i % per_index == 0) {
            if (out != nullptr) TFSB_Unlock(con, file, index_page);
            index_page = TFS_Allocate(con, file);
            if (index_page < 0) return -1;
            if (first_index < 0) first_index = index_page;
            out = TFSB_NewBuffer(con, file, index_page);
            if (out == nullptr) return -1;
        }
        std::memcpy(out + size_t(i % per_index) * size_t(key_length), &keys[size_t(i) * size_t(key_length)],
                    size_t(key_length));
    }
    if (out != nullptr) TFSB_Unlock(con, file, index_page);
    return first_index;
}

int TFS_Sort(TAB* tab, int32_t file, int32_t rows, int32_t rowlen) {
    return TFS_SortRows(TAB_Connection(tab), file, rows, rowlen, TFS_TableOrder(tab));
}

int32_t TFS_ElimDups(TAB* tab, int32_t file, int32_t rows, int32_t rowlen) {
    return TFS_ElimDupsRows(TAB_Connection(tab), file, rows, rowlen, TFS_TableOrder(tab));
}

int32_t TFS_Index(TAB* tab, int32_t file, int32_t rows, int32_t rowlen) {
    IND* ind = TAB_Index(tab, 0);
    COL* key = nullptr;
    if (ind != nullptr && IND_NumPart(ind) > 0) key = TAB_ColumnByNumber(tab, IND_PartColno(ind, 0));
    if (key == nullptr) return rows > 0 ? -1 : 0;
    return TFS_IndexRows(TAB_Connection(tab), file, rows, rowlen, TFS_TableOrder(tab), COL_Offset(key),
                         COL_DataLen(key));
}
