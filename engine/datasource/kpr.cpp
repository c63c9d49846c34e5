// kpr.cpp - the $$KPR driver: packed rows and index keys over the block store, the table and
// index directories of a store, and the dictionary's open, create and transactions.
#include "engine/datasource/kpr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "common/ini.h"
#include "common/inival.h"
#include "common/log.h"
#include "common/path.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/stmt.h"
#include "engine/api/colconv.h"
#include "engine/exec/conv.h"
#include "engine/api/tab.h"
#include "engine/datasource/ctemp.h"
#include "engine/datasource/tfs.h"
#include "engine/exec/num.h"
#include "head/bytes.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/catker.h"
#include "head/trap.h"
#include "head/codes.h"

namespace {

constexpr int32_t kStmtSelect = 270;
constexpr int kValueMax = 4096;   // scratch for one converted value

KPR_TABLE* kt_of(TAB* tab) { return static_cast<KPR_TABLE*>(TAB_Storage(tab)); }

[[noreturn]] void tab_fail(TAB* tab, const char* fmt, const char* name, int n = -1) {
    char text[600];
    if (n >= 0) std::snprintf(text, sizeof text, fmt, n, name);
    else std::snprintf(text, sizeof text, fmt, name);
    TAB_Error(tab, 0, __FILE__, __LINE__, text);
}

// The C type a column's value is stored in.
int32_t store_ctype(int32_t sql_type) {
    switch (sql_type) {
        case SQL_CHAR_CODE: case SQL_VARCHAR_CODE: return SQL_C_CHAR_CODE;
        case SQL_LONGVARBINARY_CODE: return SQL_C_LONGVARBINARY_CODE;
        case SQL_LONGVARCHAR_CODE: return SQL_C_LONGVARCHAR_CODE;
        default: return STK_NUMERIC;
    }
}
bool is_text(int32_t sql_type) { return sql_type == SQL_CHAR_CODE || sql_type == SQL_VARCHAR_CODE || sql_type == SQL_LONGVARCHAR_CODE; }

// The column's stored value into out (kValueMax bytes): its length, -1 for NULL.
int32_t value_of(COL* col, uint8_t* out) {
    if (COL_IsNull(col)) return -1;
    int32_t ctype = store_ctype(COL_SQLType(col));
    // A NUM is measured up to its zero byte, which the conversion need not write.
    if (ctype == STK_NUMERIC) std::memset(out, 0, NUM_MAX + 1);
    int32_t n = COL_ToC(col, ctype, out, ctype == STK_NUMERIC ? int32_t(NUM_MAX) : kValueMax);
    if (n < 0) return -1;
    if (ctype == STK_NUMERIC) n = int32_t(NUM_Length(out));
    return n;
}

// Items of a packed row: value of column index i (number - 1) or null.
struct Items {
    const uint8_t* value[1024];
    int32_t len[1024];
    int32_t max = -1;
    bool parse(const uint8_t* p, int32_t n) {
        for (int i = 0; i <= max; ++i) value[i] = nullptr;
        max = -1;
        for (int32_t o = 0; o < n;) {
            int32_t idx = p[o++];
            if (idx == 255) { if (o >= n) return false; idx = 255 + p[o++]; }
            if (o >= n) return false;
            int32_t l = p[o++];
            if (l & 0x80) { if (o >= n) return false; l = ((l & 0x7F) << 8) | p[o++]; }
            if (o + l > n || idx >= 1024) return false;
            for (int i = max + 1; i <= idx; ++i) value[i] = nullptr;
            if (idx > max) max = idx;
            value[idx] = p + o;
            len[idx] = l;
            o += l;
        }
        return true;
    }
    const uint8_t* get(int32_t idx, int32_t& n) const {
        if (idx < 0 || idx > max || value[idx] == nullptr) return nullptr;
        n = len[idx];
        return value[idx];
    }
};

// Appends one item; false when the packed row would pass kKprPackMax.
bool put_item(uint8_t* row, int32_t& at, int32_t number, const uint8_t* v, int32_t n) {
    int32_t need = (number - 1 < 255 ? 1 : 2) + (n < 128 ? 1 : 2) + n;
    if (at + need > kKprPackMax) return false;
    if (number - 1 < 255) row[at++] = uint8_t(number - 1);
    else { row[at++] = 255; row[at++] = uint8_t(number - 256); }
    if (n < 128) row[at++] = uint8_t(n);
    else { row[at++] = uint8_t(0x80 | (n >> 8)); row[at++] = uint8_t(n & 0xFF); }
    if (n > 0) std::memcpy(row + at, v, size_t(n));
    at += n;
    return true;
}

// One key part's bytes appended to key; false when the key would pass kSdsMaxKey.
bool put_part(uint8_t* key, int32_t& at, const uint8_t* v, int32_t n, bool descending, bool text) {
    if (at + (v ? n : 0) + 1 > kSdsMaxKey) return false;
    if (v != nullptr && n > 0) {
        if (!descending) {
            std::memcpy(key + at, v, size_t(n));
        } else if (text) {
            for (int32_t i = 0; i < n; ++i) key[at + i] = uint8_t(~v[i]);
        } else {
            uint8_t num[NUM_MAX + 1] = {};
            std::memcpy(num, v, size_t(n) < NUM_MAX ? size_t(n) : NUM_MAX - 1);
            if (NUM_Negate(num) != 0) return false;   // its negation has no NUM: no key can hold it
            int32_t m = int32_t(NUM_Length(num));
            if (at + m + 1 > kSdsMaxKey) return false;
            std::memcpy(key + at, num, size_t(m));
            n = m;
        }
        at += n;
    }
    key[at++] = 0;
    return true;
}

}  // namespace

namespace {

// One key part of each key compared: a NUMERIC part by value and then, in the file's order
// (by_bytes), by its bytes; any other part by its bytes.
int part_cmp(uint8_t kind, const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb, bool by_bytes) {
    if (kind == kKprPartNumeric && na > 0 && nb > 0) {
        uint8_t x[NUM_MAX + 1] = {}, y[NUM_MAX + 1] = {};
        std::memcpy(x, a, size_t(std::min<int32_t>(na, int32_t(NUM_MAX) - 1)));
        std::memcpy(y, b, size_t(std::min<int32_t>(nb, int32_t(NUM_MAX) - 1)));
        int c = NUM_Compare(x, y);
        if (c != 0 || !by_bytes) return c;
    }
    return SDS_KeyBytesCompare(a, na, b, nb);
}

// The end of the key part starting at i (its zero byte), or -1 when the key ends first.
int32_t part_end(const uint8_t* k, int32_t len, int32_t i) {
    while (i < len && k[i] != 0) ++i;
    return i < len ? i : -1;
}

}  // namespace

int KPR_KeyOrder(const void* ctx, const uint8_t* a, int32_t al, const uint8_t* b, int32_t bl, int probe) {
    const auto* shape = static_cast<const KPR_KEYSHAPE*>(ctx);
    int32_t ia = 0, ib = 0;
    for (int32_t j = 0; j < shape->nparts && j < kKprKeyParts && ia < al && ib < bl; ++j) {
        if (shape->kind[j] == kKprPartBinary) break;
        int32_t ea = part_end(a, al, ia), eb = part_end(b, bl, ib);
        if (ea < 0 || eb < 0) break;   // a part cut short: the bytes decide
        int c = part_cmp(shape->kind[j], a + ia, ea - ia, b + ib, eb - ib, !probe);
        if (c != 0) return c;
        ia = ea + 1;
        ib = eb + 1;
    }
    return SDS_KeyBytesCompare(a + ia, al - ia, b + ib, bl - ib);
}

namespace {

// The index-directory key of an index.
int32_t index_key(uint8_t* key, int32_t data_part, int32_t nparts, const uint8_t* parts) {
    put_u32be(key, uint32_t(data_part));
    key[4] = uint8_t(nparts);
    for (int32_t j = 0; j < nparts && j < kSdsMaxKey - 5; ++j) key[5 + j] = parts[j];
    return 5 + nparts;
}

// A short-lived cursor of a store, closed however the scope ends.
struct Cursor {
    SDS* s;
    int slot;
    Cursor(SDS* st, int32_t part) : s(st), slot(SDS_OpenPartition(st, part)) {}
    ~Cursor() { if (slot >= 0) SDS_ClosePartition(s, slot); }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
};

int32_t lookup(SDS* s, int32_t dir, const uint8_t* key, int32_t n) {
    Cursor c(s, dir);
    if (c.slot < 0) return -1;
    int32_t part = SDS_ReadIndex(s, c.slot, key, n);
    return part == 0 ? -1 : part;
}

// The table's part columns of index i as column numbers - 1 (for the index directory).
int32_t index_parts(TAB* tab, int i, uint8_t* parts) {
    IND* ind = TAB_Index(tab, i);
    int32_t n = IND_NumPart(ind);
    for (int32_t j = 0; j < n; ++j) parts[j] = uint8_t(IND_PartColno(ind, j) - 1);
    return n;
}

COL* col_by_number(KPR_TABLE* kt, int32_t number) {
    return number >= 0 && number <= kt->max_number ? kt->by_number[number] : nullptr;
}

// What the key parts of the table's stored index i hold.
KPR_KEYSHAPE key_shape(TAB* tab, KPR_TABLE* kt, int i) {
    KPR_KEYSHAPE k{};
    IND* ind = TAB_Index(tab, i);
    k.nparts = std::min<int32_t>(IND_NumPart(ind), kKprKeyParts);
    for (int32_t j = 0; j < k.nparts; ++j) {
        COL* col = col_by_number(kt, IND_PartColno(ind, j));
        int32_t ctype = col ? store_ctype(COL_SQLType(col)) : SQL_C_CHAR_CODE;
        k.kind[j] = ctype == STK_NUMERIC ? kKprPartNumeric
                                         : (ctype == SQL_C_LONGVARBINARY_CODE ? kKprPartBinary : kKprPartBytes);
    }
    return k;
}

// Key of stored index i from a packed row; -1 when it would be too long.
int32_t key_from_packed(TAB* tab, KPR_TABLE* kt, int i, const Items& items, uint8_t* key) {
    IND* ind = TAB_Index(tab, i);
    int32_t at = 0;
    for (int32_t j = 0; j < IND_NumPart(ind); ++j) {
        int32_t number = IND_PartColno(ind, j);
        COL* col = col_by_number(kt, number);
        int32_t n = 0;
        const uint8_t* v = items.get(number - 1, n);
        if (!put_part(key, at, v, n, IND_PartDesc(ind, j) != 0, col && is_text(COL_SQLType(col)))) return -1;
    }
    return at;
}

// Key of stored index i from the row buffer; -1 when too long.
int32_t key_from_row(TAB* tab, KPR_TABLE* kt, int i, uint8_t* key) {
    IND* ind = TAB_Index(tab, i);
    int32_t at = 0;
    std::vector<uint8_t> v(kValueMax);
    for (int32_t j = 0; j < IND_NumPart(ind); ++j) {
        COL* col = col_by_number(kt, IND_PartColno(ind, j));
        int32_t n = col ? value_of(col, v.data()) : -1;
        if (!put_part(key, at, n < 0 ? nullptr : v.data(), n, IND_PartDesc(ind, j) != 0,
                      col && is_text(COL_SQLType(col))))
            return -1;
    }
    return at;
}

// Packs every column but ROWID from the row buffer; -1 when it does not fit.
int32_t pack_all(TAB* tab, uint8_t* row) {
    std::vector<uint8_t> v(kValueMax);
    int32_t at = 0;
    for (int32_t i = 0; i < tab->ncols; ++i) {
        COL* col = &tab->cols[i];
        if (col->number <= 0 || col->sql_type == 0) continue;
        int32_t n = value_of(col, v.data());
        if (n < 0) continue;
        if (!put_item(row, at, col->number, v.data(), n)) return -1;
    }
    return at;
}

// Sets the columns from the packed row and ROWID from the row id.
void unpack(TAB* tab, KPR_TABLE* kt) {
    Items items;
    if (!items.parse(kt->row, kt->packed_len)) {
        LOGMSG(tab->con, LOG_ERR, "KPR is corrupt!  Recreate and rebuild required.");
        CON_ODBCError(__FILE__, __LINE__, tab->con, SQLSTATE_STORE_IO);
    }
    std::vector<uint8_t> v(kValueMax + 2);
    for (int32_t idx = 0; idx <= items.max; ++idx) {
        int32_t n = 0;
        const uint8_t* p = items.get(idx, n);
        COL* col = col_by_number(kt, idx + 1);
        if (p == nullptr || col == nullptr) continue;
        int32_t ctype = store_ctype(COL_SQLType(col));
        std::memcpy(v.data(), p, size_t(n));
        v[size_t(n)] = 0;
        v[size_t(n) + 1] = 0;
        COL_FromC(col, ctype, v.data(), n);
    }
    if (COL* rowid = col_by_number(kt, 0)) {
        int32_t id = kt->rowid;
        COL_FromC(rowid, SQL_C_LONG_CODE, &id, 4);
    }
}

// Reads the row of kt->rowid into the packed buffer and the columns; 1 when there is none.
int read_row(TAB* tab, KPR_TABLE* kt) {
    int32_t n = SDS_GetSourceRow(kt->store, kt->rowid, kt->row, kKprPackMax);
    if (n < 0) return 1;
    kt->packed_len = n;
    unpack(tab, kt);
    return 0;
}

// A read or write transaction of the dictionary around one call, ended however the call ends.
// A driver call on a temporary table takes none: its store is not the dictionary.
template <void (*Begin)(CON*), void (*End)(CON*)>
struct DictTrans {
    CON* con;
    bool on;
    explicit DictTrans(CON* c, bool take = true) : con(c), on(take) { if (on) Begin(con); }
    DictTrans(TAB* tab, KPR_TABLE* kt) : DictTrans(tab->con, !kt->temp) {}
    ~DictTrans() { if (on) End(con); }
    DictTrans(const DictTrans&) = delete;
    DictTrans& operator=(const DictTrans&) = delete;
};
using ReadTrans = DictTrans<KPR_BeginReadTrans, KPR_EndReadTrans>;
using WriteTrans = DictTrans<KPR_BeginWriteTrans, KPR_EndWriteTrans>;

// A trap in the middle of a change (the file full when a key block splits, a failed read) forgets
// what the change wrote so far before the write transaction's end commits, so a row is never
// stored without some of its keys nor left with some of its keys gone.
struct UndoOnTrap {
    SDS* s;
    int pending = std::uncaught_exceptions();
    explicit UndoOnTrap(SDS* st) : s(st) {}
    ~UndoOnTrap() { if (std::uncaught_exceptions() > pending) SDS_Rollback(s); }
    UndoOnTrap(const UndoOnTrap&) = delete;
    UndoOnTrap& operator=(const UndoOnTrap&) = delete;
};

// Reads the stored row rid into old (kKprPackMax + 8 bytes) and parses its items: the row as the
// file holds it, for a change to compare with or put back. Its length, -1 when the row is gone.
int32_t stored_row(KPR_TABLE* kt, int32_t rid, uint8_t* old, Items& items) {
    int32_t n = SDS_GetSourceRow(kt->store, rid, old, kKprPackMax);
    if (n >= 0) items.parse(old, n);
    return n;
}

// The row just written becomes the table's current row, and the change is committed.
int keep_written(KPR_TABLE* kt, const uint8_t* row, int32_t n) {
    std::memcpy(kt->row, row, size_t(n));
    kt->packed_len = n;
    SDS_Commit(kt->store);
    return 0;
}

int cursor_of(TAB* tab, KPR_TABLE* kt, int i) {
    int c = kt->index_cursors[i];
    if (c < 0) tab_fail(tab, "Open Index %d %s", TAB_Name(tab), i);
    return c;
}

int next_row(TAB* tab, KPR_TABLE* kt) {
    if (kt->curr_index == kKprNoRow) return 1;
    if (kt->curr_index == kKprRowScan) {
        kt->curr_index = kKprNoRow;
        return read_row(tab, kt);
    }
    int c = cursor_of(tab, kt, kt->curr_index);
    for (;;) {
        int32_t rid = SDS_NextKey(kt->store, c, nullptr, nullptr);
        if (rid == 0) return 1;
        kt->rowid = rid;
        if (read_row(tab, kt) == 0) return 0;
        return 1;
    }
}

int32_t rowid_column(KPR_TABLE* kt) {
    COL* col = col_by_number(kt, 0);
    if (col == nullptr || COL_IsNull(col)) return 0;
    int32_t id = 0;
    if (COL_ToC(col, SQL_C_LONG_CODE, &id, 4) < 0) return 0;
    return id;
}

// Removes the keys of a packed row from the stored indexes before index upto (every index when
// upto is -1), or only from those marked in only.
void delete_keys(TAB* tab, KPR_TABLE* kt, const Items& items, int32_t rid, const std::vector<bool>* only,
                 int upto = -1) {
    uint8_t key[kSdsMaxKey + 8];
    for (int i = 0; i < (upto < 0 ? kt->nindexes : upto); ++i) {
        if (only && !(*only)[size_t(i)]) continue;
        int32_t n = key_from_packed(tab, kt, i, items, key);
        if (n >= 0) SDS_DeleteKey(kt->store, cursor_of(tab, kt, i), key, n, rid);
    }
}

// Inserts the keys of a packed row into every stored index; on a duplicate, removes what it
// inserted and answers 1.
int insert_keys(TAB* tab, KPR_TABLE* kt, const Items& items, int32_t rid, const std::vector<bool>* only) {
    uint8_t key[kSdsMaxKey + 8];
    for (int i = 0; i < kt->nindexes; ++i) {
        if (only && !(*only)[size_t(i)]) continue;
        int32_t n = key_from_packed(tab, kt, i, items, key);
        if (n < 0) tab_fail(tab, "Insert %s", TAB_Name(tab));
        int rc = SDS_InsertKey(kt->store, cursor_of(tab, kt, i), key, n, rid, IND_Unique(TAB_Index(tab, i)));
        if (rc == 1) {
            delete_keys(tab, kt, items, rid, only, i);
            return 1;
        }
        if (rc != 0) tab_fail(tab, "Insert %s", TAB_Name(tab));
    }
    return 0;
}

// The duplicate search over encodings. Keys are in the file's order part by part (value, then
// bytes), so when a NUMERIC part other than the last holds equal values under several byte forms,
// the keys equal in value to a new one are not all side by side: they lie in one run per byte
// form of that part. GroupSeek orders a seek inside such runs: the first `exact` parts in the
// file's order; then, when `lower`, part `exact` by value with the sought key below everything
// after it, otherwise the sought key above everything sharing those parts.
struct GroupSeek {
    const KPR_KEYSHAPE* shape;
    int32_t exact;
    bool lower;
};

int group_order(const void* ctx, const uint8_t* a, int32_t al, const uint8_t* b, int32_t bl, int) {
    const auto* g = static_cast<const GroupSeek*>(ctx);
    int32_t ia = 0, ib = 0;
    for (int32_t j = 0; j <= g->exact && j < g->shape->nparts; ++j) {
        if (j == g->exact && !g->lower) break;
        int32_t ea = part_end(a, al, ia), eb = part_end(b, bl, ib);
        if (ea < 0 || eb < 0) return SDS_KeyBytesCompare(a + ia, al - ia, b + ib, bl - ib);
        int c = part_cmp(g->shape->kind[j], a + ia, ea - ia, b + ib, eb - ib, j < g->exact);
        if (c != 0) return c;
        ia = ea + 1;
        ib = eb + 1;
    }
    return g->lower ? 1 : -1;
}

struct DupSearch {
    SDS* s;
    int slot;
    const KPR_KEYSHAPE* shape;
    const uint8_t* key;       // the new row's key
    int32_t n;
    int32_t self;
    // Whether a key of another row equal in value to key stands among those whose first j parts
    // have the bytes of prefix (its key parts with their zero bytes).
    bool within(const std::vector<uint8_t>& prefix, int32_t j, int32_t key_at) {
        std::vector<uint8_t> sought(prefix);
        sought.insert(sought.end(), key + key_at, key + n);
        GroupSeek low{shape, j, true};
        SDS_SetKeyOrder(s, slot, group_order, &low);
        if (SDS_StartIndex(s, slot, sought.data(), int32_t(sought.size()), 0) != 0) return false;
        const int32_t key_end = part_end(key, n, key_at);
        uint8_t got[kSdsMaxKey + 8];
        for (;;) {
            int32_t len = 0;
            int32_t rid = SDS_NextKey(s, slot, got, &len);
            if (rid == 0) return false;
            // Still among the keys sharing the prefix and the value of part j?
            int32_t at = int32_t(prefix.size());
            int32_t end = part_end(got, len, at);
            if (end < 0 || key_end < 0 || (!prefix.empty() && std::memcmp(got, prefix.data(), prefix.size()) != 0) ||
                part_cmp(shape->kind[j], got + at, end - at, key + key_at, key_end - key_at, false) != 0)
                return false;
            if (j + 1 >= shape->nparts) {
                if (rid != self) return true;
                continue;
            }
            std::vector<uint8_t> longer(got, got + end + 1);
            if (within(longer, j + 1, key_end + 1)) return true;
            // On past every key sharing these parts' bytes.
            GroupSeek up{shape, j + 1, false};
            SDS_SetKeyOrder(s, slot, group_order, &up);
            if (SDS_StartIndex(s, slot, longer.data(), int32_t(longer.size()), 0) != 0) return false;
        }
    }
};

// Whether the shape has a NUMERIC part before its last one and no binary part: only then can
// keys of equal values stand apart.
bool needs_group_search(const KPR_KEYSHAPE* shape) {
    bool numeric_before_last = false;
    for (int32_t j = 0; j < shape->nparts; ++j) {
        if (shape->kind[j] == kKprPartBinary) return false;
        if (shape->kind[j] == kKprPartNumeric && j + 1 < shape->nparts) numeric_before_last = true;
    }
    return numeric_before_last;
}

// Whether a unique index already holds the key of the packed row for another row.
bool duplicate(TAB* tab, KPR_TABLE* kt, int i, const Items& items, int32_t self) {
    if (!IND_Unique(TAB_Index(tab, i))) return false;
    uint8_t key[kSdsMaxKey + 8], got[kSdsMaxKey + 8];
    int32_t n = key_from_packed(tab, kt, i, items, key);
    if (n < 0) tab_fail(tab, "Insert %s", TAB_Name(tab));
    // A cursor of its own: the table's cursor may be in the middle of a key scan.
    Cursor look(kt->store, kt->index_parts[i]);
    if (look.slot < 0) tab_fail(tab, "Open Index %d %s", TAB_Name(tab), i);
    int c = look.slot;
    // Equal values are a duplicate whatever bytes wrote them (100 with or without its trailing
    // zero digit).
    const KPR_KEYSHAPE* shape = &kt->key_shapes[i];
    if (needs_group_search(shape)) return DupSearch{kt->store, c, shape, key, n, self}.within({}, 0, 0);
    SDS_SetKeyOrder(kt->store, c, KPR_KeyOrder, shape);
    if (SDS_StartIndex(kt->store, c, key, n, 1) != 0) return false;
    for (;;) {
        int32_t len = 0;
        int32_t rid = SDS_NextKey(kt->store, c, got, &len);
        if (rid == 0 || KPR_KeyOrder(shape, got, len, key, n, 1) != 0) return false;
        if (rid != self) return true;
    }
}

// The connection's settings file, where the dictionary path of a new file is recorded.
std::string ini_path(CON* con) {
    const char* dir = CON_StartupDir(con);
    if (dir == nullptr || *dir == '\0') return "orvexsd.ini";
    return std::string(dir) + "/orvexsd.ini";
}

SDS* open_dictionary(CON* con) {
    const char* path = CON_DictPath(con);
    SDS* s = path ? SDS_Open(con, path) : nullptr;
    if (s != nullptr) return s;
    int err = errno;
    TFS_CloseAll(con);
    char text[1400];
    if (getTooManyDSDsError())
        std::snprintf(text, sizeof text,
                      "Cannot open KPR file %s. Note: The orvexsd.ini file has exceeded the maximum number of allowed KPR files.",
                      path ? path : "");
    else
        std::snprintf(text, sizeof text, "Cannot open KPR file %s", path ? path : "");
    CON_Error(__FILE__, __LINE__, con, err, text);
}

int conn_connect(CON* con, int32_t, void*) { return KPR_Connect(con); }

const DSD_CAPABILITY kCaps[] = {
    {DSD_INITIALISE, DSD_Fn(KPR_TableInitialise)}, {DSD_OPEN, DSD_Fn(KPR_OpenTable)},
    {DSD_CLOSE, DSD_Fn(KPR_CloseTable)},           {DSD_REWIND, DSD_Fn(KPR_Rewind)},
    {DSD_SEQUENTIAL, DSD_Fn(KPR_Sequential)},      {DSD_READ, DSD_Fn(KPR_Read)},
    {DSD_START, DSD_Fn(KPR_Start)},                {DSD_NEXT, DSD_Fn(KPR_Next)},
    {DSD_INSERT, DSD_Fn(KPR_Insert)},              {DSD_UPDATE, DSD_Fn(KPR_Update)},
    {DSD_DELETE, DSD_Fn(KPR_Delete)},              {DSD_CONNECT, DSD_Fn(conn_connect)},
    {DSD_ROWID, DSD_Fn(KPR_Rowid)},                {DSD_VIAROWID, DSD_Fn(KPR_ViaRowid)},
    {DSD_LOCKRECORD, DSD_Fn(KPR_LockRecord)},      {DSD_UNLOCKTABLE, DSD_Fn(KPR_UnlockTable)},
    {DSD_UNLOCKALL, DSD_Fn(KPR_UnlockAll)},
};
const DSD kKprDriver = {"$$KPR", int32_t(sizeof kCaps / sizeof kCaps[0]), kCaps, DSD_TYPE_INTERNAL,
                        "1.00.0000", nullptr, 0};

}  // namespace

const DSD* KPR_Driver() { return &kKprDriver; }

KPR_SOURCE* KPR_Source(CON* con) {
    MAP* map = CON_Storage(con);
    if (map == nullptr) {
        DS_SetupMasterMap(con);
        map = CON_Storage(con);
    }
    auto* src = static_cast<KPR_SOURCE*>(MAP_Get(map, kStorageKprSource));
    if (src == nullptr) {
        src = static_cast<KPR_SOURCE*>(CON_Alloc(con, sizeof(KPR_SOURCE)));
        MAP_AddHandle(map, src, kStorageKprSource);
    }
    return src;
}

// ---- table-I/O --------------------------------------------------------------------------------

int KPR_TableInitialise(TAB* tab) {
    CON* con = tab->con;
    const char* name = TAB_Name(tab) ? TAB_Name(tab) : "";
    auto* kt = static_cast<KPR_TABLE*>(TAB_Alloc(tab, sizeof(KPR_TABLE)));
    kt->stmt = tab->stmt;
    kt->data_cursor = -1;
    kt->curr_index = kKprRowScan;
    kt->store = TEMP_IsTemp(con, name);
    kt->temp = kt->store != nullptr;
    // A temporary table's partition is named as it was created; the name here may differ in case.
    if (const CAT_TABLE* t = kt->temp ? TEMP_Table(con, name) : nullptr) name = t->name;
    if (kt->store == nullptr) kt->store = KPR_OpenSource(con);
    if (kt->store == nullptr) tab_fail(tab, "Initialise %s", name);
    kt->nindexes = tab->ninds - (kt->temp ? 0 : 1);
    if (kt->nindexes < 0) kt->nindexes = 0;
    kt->max_number = 0;
    for (int32_t i = 0; i < tab->ncols; ++i)
        if (tab->cols[i].sql_type != 0 && tab->cols[i].number > kt->max_number) kt->max_number = tab->cols[i].number;
    kt->by_number = static_cast<COL**>(TAB_Alloc(tab, sizeof(COL*) * size_t(kt->max_number + 1)));
    for (int32_t i = 0; i < tab->ncols; ++i)
        if (tab->cols[i].sql_type != 0 && tab->cols[i].number >= 0) kt->by_number[tab->cols[i].number] = &tab->cols[i];
    kt->index_parts = static_cast<int32_t*>(TAB_Alloc(tab, sizeof(int32_t) * size_t(kt->nindexes + 1)));
    kt->index_cursors = static_cast<int*>(TAB_Alloc(tab, sizeof(int) * size_t(kt->nindexes + 1)));
    kt->key_shapes = static_cast<KPR_KEYSHAPE*>(TAB_Alloc(tab, sizeof(KPR_KEYSHAPE) * size_t(kt->nindexes + 1)));
    for (int i = 0; i < kt->nindexes; ++i) kt->key_shapes[i] = key_shape(tab, kt, i);
    {
        ReadTrans rt(tab, kt);
        kt->data_part = KPR_FindTable(kt->store, name);
        if (kt->data_part < 0) tab_fail(tab, "Find %s", name);
        for (int i = 0; i < kt->nindexes; ++i) {
            uint8_t parts[kSdsMaxKey];
            int32_t n = index_parts(tab, i, parts);
            kt->index_parts[i] = KPR_FindIndex(kt->store, kt->data_part, n, parts);
            kt->index_cursors[i] = -1;
            if (kt->index_parts[i] < 0) tab_fail(tab, "Find index %d %s", name, i);
        }
    }
    TAB_SetStorage(tab, kt);
    LOGMSG(con, LOG_DBG, "KPR_TableInit: %s: %d %d %d %d", name, int(kt->data_part), int(kt->nindexes),
           int(kt->nindexes > 0 ? kt->index_parts[0] : 0), int(kt->temp));
    LOGMSG(con, LOG_DBG, "KPR_TableInit:%s", STMT_SqlStr(tab->stmt) ? STMT_SqlStr(tab->stmt) : "");
    return 0;
}

int KPR_OpenTable(TAB* tab) {
    KPR_TABLE* kt = kt_of(tab);
    const char* name = TAB_Name(tab) ? TAB_Name(tab) : "";
    if (kt == nullptr) tab_fail(tab, "Initialise %s", name);
    if (cbeq(name, "KPRBOOTSTRAP") && STMT_Type(tab->stmt) != kStmtSelect && !STMT_Internal(tab->stmt))
        tab_fail(tab, "ILLEGAL ATTEMPT TO OPEN %s", name);
    if (kt->data_cursor < 0) {
        kt->data_cursor = SDS_OpenPartition(kt->store, kt->data_part);
        if (kt->data_cursor < 0) tab_fail(tab, "Open %s", name);
    }
    for (int i = 0; i < kt->nindexes; ++i) {
        if (kt->index_cursors[i] >= 0) continue;
        kt->index_cursors[i] = SDS_OpenPartition(kt->store, kt->index_parts[i]);
        if (kt->index_cursors[i] < 0) tab_fail(tab, "Open Index %d %s", name, i);
        SDS_SetKeyOrder(kt->store, kt->index_cursors[i], KPR_KeyOrder, &kt->key_shapes[i]);
    }
    // The reads of an open dictionary table (one transaction a row) may share one reader lock.
    if (!kt->temp && !kt->holding) {
        SDS_HoldReaderLock(kt->store, 1);
        kt->holding = 1;
    }
    TAB_SetOpen(tab, 1);
    LOGMSG(tab->con, LOG_DBG, "KPR_Opentable: %s: %d %d %d %d", name, int(kt->data_part), int(kt->data_cursor),
           int(kt->nindexes), int(kt->temp));
    LOGMSG(tab->con, LOG_DBG, "KPR_Opentable:%s", STMT_SqlStr(tab->stmt) ? STMT_SqlStr(tab->stmt) : "");
    return 0;
}

int KPR_CloseTable(TAB* tab) {
    KPR_TABLE* kt = kt_of(tab);
    if (kt == nullptr) return 0;
    if (kt->data_cursor >= 0) SDS_ClosePartition(kt->store, kt->data_cursor);
    kt->data_cursor = -1;
    for (int i = 0; i < kt->nindexes; ++i) {
        if (kt->index_cursors[i] >= 0) SDS_ClosePartition(kt->store, kt->index_cursors[i]);
        kt->index_cursors[i] = -1;
    }
    if (kt->holding) {
        SDS_HoldReaderLock(kt->store, 0);
        kt->holding = 0;
    }
    TAB_SetOpen(tab, 0);
    return 0;
}

int KPR_Rewind(TAB* tab) {
    KPR_TABLE* kt = kt_of(tab);
    ReadTrans rt(tab, kt);
    if (SDS_RewindPartition(kt->store, kt->data_cursor) != 0) tab_fail(tab, "Open %s", TAB_Name(tab));
    kt->curr_index = kKprRowScan;
    return 0;
}

int KPR_Sequential(TAB* tab) {
    KPR_TABLE* kt = kt_of(tab);
    ReadTrans rt(tab, kt);
    for (;;) {
        int32_t rid = SDS_NextRow(kt->store, kt->data_cursor);
        if (rid == 0) return 1;
        kt->rowid = rid;
        if (read_row(tab, kt) == 0) return 0;
    }
}

int KPR_Read(TAB* tab) {
    KPR_TABLE* kt = kt_of(tab);
    ReadTrans rt(tab, kt);
    int32_t idx = TAB_CurrIndno(tab);
    if (idx < 0 || idx >= kt->nindexes) {
        kt->rowid = rowid_column(kt);
        kt->curr_index = kKprNoRow;
        return read_row(tab, kt);
    }
    uint8_t key[kSdsMaxKey + 8];
    int32_t n = key_from_row(tab, kt, idx, key);
    kt->curr_index = idx;
    int c = cursor_of(tab, kt, idx);
    if (n < 0 || SDS_StartIndex(kt->store, c, key, n, 1) != 0) return 1;
    return next_row(tab, kt);
}

int KPR_Start(TAB* tab) {
    KPR_TABLE* kt = kt_of(tab);
    ReadTrans rt(tab, kt);
    int32_t idx = TAB_CurrIndno(tab);
    if (idx < 0 || idx >= kt->nindexes) {
        kt->rowid = rowid_column(kt);
        kt->curr_index = kKprRowScan;
        return 0;
    }
    uint8_t key[kSdsMaxKey + 8];
    int32_t n = key_from_row(tab, kt, idx, key);
    if (n < 0) n = kSdsMaxKey;   // a longer key starts where its first kSdsMaxKey bytes do
    if (SDS_StartIndex(kt->store, cursor_of(tab, kt, idx), key, n, 0) != 0) tab_fail(tab, "Start %s", TAB_Name(tab));
    kt->curr_index = idx;
    return 0;
}

int KPR_Next(TAB* tab) {
    KPR_TABLE* kt = kt_of(tab);
    ReadTrans rt(tab, kt);
    return next_row(tab, kt);
}

int KPR_Insert(TAB* tab) {
    KPR_TABLE* kt = kt_of(tab);
    WriteTrans wt(tab, kt);
    uint8_t row[kKprPackMax + 8];
    int32_t n = pack_all(tab, row);
    if (n < 0) tab_fail(tab, "Insert %s", TAB_Name(tab));
    Items items;
    items.parse(row, n);
    // Every key is made and every unique index asked first, so a key that cannot be stored or a
    // duplicate changes nothing at all.
    uint8_t key[kSdsMaxKey + 8];
    for (int i = 0; i < kt->nindexes; ++i)
        if (key_from_packed(tab, kt, i, items, key) < 0) tab_fail(tab, "Insert %s", TAB_Name(tab));
    for (int i = 0; i < kt->nindexes; ++i)
        if (duplicate(tab, kt, i, items, 0)) return 1;
    UndoOnTrap undo(kt->store);
    int32_t rid = SDS_InsertSourceRow(kt->store, kt->data_part, row, n);
    if (rid < 0) tab_fail(tab, "Insert %s", TAB_Name(tab));
    if (insert_keys(tab, kt, items, rid, nullptr) != 0) {
        SDS_DeleteSourceRow(kt->store, rid);
        SDS_Commit(kt->store);
        return 1;
    }
    kt->rowid = rid;
    return keep_written(kt, row, n);
}

int KPR_Update(TAB* tab) {
    KPR_TABLE* kt = kt_of(tab);
    WriteTrans wt(tab, kt);
    int32_t rid = kt->rowid;
    uint8_t old[kKprPackMax + 8];
    Items olditems;
    int32_t oldn = stored_row(kt, rid, old, olditems);
    if (oldn < 0) return 1;
    // The unchanged columns keep their stored bytes; the changed ones are packed anew.
    uint8_t row[kKprPackMax + 8];
    int32_t n = 0;
    std::vector<uint8_t> v(kValueMax);
    for (int32_t number = 1; number <= std::max(kt->max_number, olditems.max + 1); ++number) {
        COL* col = col_by_number(kt, number);
        const uint8_t* p = nullptr;
        int32_t len = 0;
        if (col != nullptr && COL_HasChanged(col)) {
            len = value_of(col, v.data());
            if (len >= 0) p = v.data();
        } else {
            p = olditems.get(number - 1, len);
        }
        if (p != nullptr && !put_item(row, n, number, p, len)) tab_fail(tab, "Insert %s", TAB_Name(tab));
    }
    Items items;
    items.parse(row, n);
    std::vector<bool> changed(size_t(kt->nindexes), false);
    uint8_t ka[kSdsMaxKey + 8], kb[kSdsMaxKey + 8];
    for (int i = 0; i < kt->nindexes; ++i) {
        int32_t a = key_from_packed(tab, kt, i, olditems, ka);
        int32_t b = key_from_packed(tab, kt, i, items, kb);
        if (b < 0) tab_fail(tab, "Insert %s", TAB_Name(tab));
        changed[size_t(i)] = a != b || std::memcmp(ka, kb, size_t(a > 0 ? a : 0)) != 0;
        if (changed[size_t(i)] && duplicate(tab, kt, i, items, rid)) return 1;
    }
    UndoOnTrap undo(kt->store);
    delete_keys(tab, kt, olditems, rid, &changed);
    if (SDS_UpdateRow(kt->store, kt->data_cursor, rid, row, n) != 0) {
        SDS_Rollback(kt->store);
        tab_fail(tab, "Insert %s", TAB_Name(tab));
    }
    if (insert_keys(tab, kt, items, rid, &changed) != 0) {
        // Not reachable under the write lock after the look-ups above; put the old state back.
        SDS_UpdateSourceRow(kt->store, rid, old, oldn);
        insert_keys(tab, kt, olditems, rid, &changed);
        SDS_Commit(kt->store);
        return 1;
    }
    return keep_written(kt, row, n);
}

int KPR_Delete(TAB* tab) {
    KPR_TABLE* kt = kt_of(tab);
    WriteTrans wt(tab, kt);
    int32_t rid = kt->rowid;
    uint8_t old[kKprPackMax + 8];
    Items items;
    if (stored_row(kt, rid, old, items) < 0) return 1;
    UndoOnTrap undo(kt->store);
    delete_keys(tab, kt, items, rid, nullptr);
    SDS_DeleteRow(kt->store, kt->data_cursor, rid);
    if (kt->curr_index >= 0) SDS_BackTrack(kt->store, kt->index_cursors[kt->curr_index]);
    else if (kt->curr_index == kKprRowScan) SDS_BackTrack(kt->store, kt->data_cursor);
    SDS_Commit(kt->store);
    return 0;
}

int KPR_Rowid(TAB* tab, void* out) {
    KPR_TABLE* kt = kt_of(tab);
    if (out != nullptr) *static_cast<int32_t*>(out) = kt->rowid;
    return 0;
}

int KPR_ViaRowid(TAB* tab, void* in) {
    KPR_TABLE* kt = kt_of(tab);
    ReadTrans rt(tab, kt);
    kt->rowid = in ? *static_cast<const int32_t*>(in) : 0;
    kt->curr_index = kKprNoRow;
    return read_row(tab, kt);
}

int KPR_LockRecord(TAB*) { return 0; }
int KPR_UnlockTable(TAB*) { return 0; }
int KPR_UnlockAll(TAB*) { return 0; }

// ---- directories of a store -------------------------------------------------------------------

int32_t KPR_FindTable(SDS* s, const char* name) {
    return lookup(s, kSdsTableDirectory, reinterpret_cast<const uint8_t*>(name), int32_t(std::strlen(name)));
}

int32_t KPR_AddTable(SDS* s, const char* name) {
    int32_t n = int32_t(std::strlen(name));
    if (n > kSdsMaxKey || KPR_FindTable(s, name) >= 0) return -1;
    int32_t part = SDS_NewPartition(s, kKprDataReserve);
    if (part < 0) return -1;
    Cursor c(s, kSdsTableDirectory);
    if (c.slot < 0 || SDS_InsertKey(s, c.slot, reinterpret_cast<const uint8_t*>(name), n, part, 1) != 0) {
        SDS_ErasePartition(s, part);
        return -1;
    }
    SDS_Commit(s);
    return part;
}

int32_t KPR_FindIndex(SDS* s, int32_t data_part, int32_t nparts, const uint8_t* parts) {
    uint8_t key[kSdsMaxKey + 8];
    if (nparts < 0 || nparts > kSdsMaxKey - 5) return -1;
    return lookup(s, kSdsIndexDirectory, key, index_key(key, data_part, nparts, parts));
}

int32_t KPR_AddIndex(SDS* s, const char* table, int32_t nparts, const uint8_t* parts) {
    int32_t data = KPR_FindTable(s, table);
    if (data < 0 || nparts < 0 || nparts > kSdsMaxKey - 5 || KPR_FindIndex(s, data, nparts, parts) >= 0) return -1;
    int32_t part = SDS_NewPartition(s, 0);
    if (part < 0) return -1;
    uint8_t key[kSdsMaxKey + 8];
    int32_t n = index_key(key, data, nparts, parts);
    Cursor c(s, kSdsIndexDirectory);
    if (c.slot < 0 || SDS_InsertKey(s, c.slot, key, n, part, 1) != 0) {
        SDS_ErasePartition(s, part);
        return -1;
    }
    SDS_Commit(s);
    return part;
}

int KPR_RemoveIndex(SDS* s, int32_t data_part, int32_t nparts, const uint8_t* parts) {
    uint8_t key[kSdsMaxKey + 8];
    if (nparts < 0 || nparts > kSdsMaxKey - 5) return -1;
    int32_t n = index_key(key, data_part, nparts, parts);
    int32_t part = lookup(s, kSdsIndexDirectory, key, n);
    if (part < 0) return -1;
    {
        Cursor c(s, kSdsIndexDirectory);
        SDS_DeleteKey(s, c.slot, key, n, part);
    }
    SDS_ErasePartition(s, part);
    return 0;
}

int KPR_RemoveTable(SDS* s, const char* name) {
    int32_t data = KPR_FindTable(s, name);
    if (data < 0) return -1;
    {
        Cursor c(s, kSdsTableDirectory);
        SDS_DeleteKey(s, c.slot, reinterpret_cast<const uint8_t*>(name), int32_t(std::strlen(name)), data);
    }
    SDS_ErasePartition(s, data);
    // Every index of the table: the index-directory keys that begin with its partition.
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> found;
    {
        Cursor c(s, kSdsIndexDirectory);
        uint8_t prefix[4], key[kSdsMaxKey];
        put_u32be(prefix, uint32_t(data));
        if (c.slot >= 0 && SDS_StartIndex(s, c.slot, prefix, 4, 0) == 0) {
            int32_t n = 0;
            for (int32_t part; (part = SDS_NextKey(s, c.slot, key, &n)) != 0;) {
                if (n < 4 || std::memcmp(key, prefix, 4) != 0) break;
                found.push_back({std::vector<uint8_t>(key, key + n), part});
            }
        }
        for (auto& [k, part] : found) SDS_DeleteKey(s, c.slot, k.data(), int32_t(k.size()), part);
    }
    for (auto& f : found) SDS_ErasePartition(s, f.second);
    SDS_Commit(s);
    return 0;
}

int KPR_FillIndex(SDS* s, int32_t data_part, int32_t key_part, int32_t nparts, const uint8_t* parts,
                  const int32_t* descending, const int32_t* text, int unique) {
    Cursor d(s, data_part), k(s, key_part);
    if (d.slot < 0 || k.slot < 0 || SDS_RewindPartition(s, d.slot) != 0) return -1;
    uint8_t row[kKprPackMax + 8], key[kSdsMaxKey + 8];
    Items items;
    for (int32_t rid; (rid = SDS_NextRow(s, d.slot)) != 0;) {
        int32_t n = SDS_GetSourceRow(s, rid, row, kKprPackMax);
        if (n < 0 || !items.parse(row, n)) continue;
        int32_t at = 0;
        for (int32_t j = 0; j < nparts; ++j) {
            int32_t len = 0;
            const uint8_t* v = items.get(parts[j], len);
            if (!put_part(key, at, v, len, descending && descending[j], text && text[j])) return -1;
        }
        int rc = SDS_InsertKey(s, k.slot, key, at, rid, unique);
        if (rc != 0) return rc == 1 ? 1 : -1;
    }
    SDS_Commit(s);
    return 0;
}

// ---- dictionary --------------------------------------------------------------------------------

SDS* KPR_CreateTemp(CON* con, const char* path) {
    SDS* s = SDS_Create(con, path, kSdsInitialCounter, O_EXCL | O_NOFOLLOW);
    if (s == nullptr) return nullptr;
    if (SDS_NewPartition(s, 0) != kSdsTableDirectory || SDS_NewPartition(s, 0) != kSdsIndexDirectory) {
        SDS_Rollback(s);
        SDS_Close(s);
        unlink(path);
        return nullptr;
    }
    SDS_Commit(s);
    return s;
}

int KPR_CreateDictionary(CON* con) {
    // The DSN names the INI section that will point at the new file: refused before anything is
    // made when that section is not a data source's own.
    std::string why;
    if (CON_CheckNewDictionary(con, why) != 0) {
        LOGMSG(con, LOG_ERR, "%s", why);
        CON_Error(__FILE__, __LINE__, con, 0, why.c_str());
    }
    CON_SetNewDictPath(con);
    const char* path = CON_DictPath(con);
    // A new dictionary never replaces a file under its name: an existing one refuses the create.
    SDS* s = path ? SDS_Create(con, path, kSdsInitialCounter, O_EXCL | O_NOFOLLOW) : nullptr;
    if (s == nullptr) CON_Error(__FILE__, __LINE__, con, errno, "cannot create");
    const char* dsn = CON_DSN(con) ? CON_DSN(con) : "";
    WriteIniString(Path_Filename(dsn), "Dictionary", path, ini_path(con).c_str());
    if (SDS_NewPartition(s, 0) != kSdsTableDirectory || SDS_NewPartition(s, 0) != kSdsIndexDirectory) {
        SDS_Rollback(s);
        SDS_Close(s);
        CON_Error(__FILE__, __LINE__, con, -3, "sds error");
    }
    int32_t count = CATKER_NumKernelTables(con);
    for (int32_t t = 0; t < count; ++t) {
        CAT_TABLE* table = CATKER_KernelTableN(con, t);
        const char* name = CAT_TableName(table);
        if (name == nullptr || KPR_AddTable(s, name) < 0) continue;
        for (int32_t i = 0; i < CAT_NumIndex(table); ++i) {
            CAT_INDEX* ind = CAT_Index(table, i);
            int32_t n = CAT_IndNumPart(ind);
            if (n == 1 && CAT_IndPartColno(ind, 0) == 0) continue;   // the ROWID: not stored
            uint8_t parts[kSdsMaxKey];
            for (int32_t j = 0; j < n && j < kSdsMaxKey; ++j) parts[j] = uint8_t(CAT_IndPartColno(ind, j) - 1);
            KPR_AddIndex(s, name, n, parts);
        }
    }
    SDS_Commit(s);
    SDS_Close(s);
    return 0;
}

int KPR_Connect(CON* con) {
    if (CON_KPRCreate(con)) {
        CATKER_SetKernelDefaults(con);
        CAT_Initialise(con, 0);
        KPR_CreateDictionary(con);
    }
    SDS* s = open_dictionary(con);
    KPR_SOURCE* src = KPR_Source(con);
    src->store = s;
    src->counter = 0;
    std::snprintf(src->dsn, sizeof src->dsn, "%s", CON_DSN(con) ? CON_DSN(con) : "");
    int32_t boot;
    {
        ReadTrans rt(con);
        boot = KPR_FindTable(s, "KPRBOOTSTRAP");
        if (boot < 0) boot = KPR_FindTable(s, "kprbootstrap");
        if (boot >= 0) SDS_GetKPRBootStrap(s, boot);
    }
    if (boot < 0) CATKER_SetKernelDefaults(con);
    CAT_Initialise(con, 0);
    return 0;
}

int KPR_Disconnect(CON* con) {
    KPR_SOURCE* src = KPR_Source(con);
    if (src->store != nullptr) SDS_Close(src->store);
    src->store = nullptr;
    src->dsn[0] = '\0';
    src->counter = 0;
    TEMP_Cleanup(con);
    return 0;
}

SDS* KPR_OpenSource(CON* con) {
    KPR_SOURCE* src = KPR_Source(con);
    const char* dsn = CON_DSN(con) ? CON_DSN(con) : "";
    if (src->store != nullptr && (*dsn == '\0' || std::strcmp(dsn, src->dsn) == 0)) return src->store;
    if (src->store == nullptr && CON_DictPath(con) == nullptr) return nullptr;
    KPR_Connect(con);   // the store of the other DSN stays open
    return src->store;
}

int KPR_CreateTable(CON* con, const char* name) {
    SDS* s = KPR_OpenSource(con);
    if (s == nullptr) return -1;
    WriteTrans w(con);
    return KPR_AddTable(s, name) < 0 ? -1 : 0;
}

int KPR_CreateIndex(CON* con, const char* table, int32_t nparts, const uint8_t* parts) {
    SDS* s = KPR_OpenSource(con);
    if (s == nullptr) return -1;
    WriteTrans w(con);
    return KPR_AddIndex(s, table, nparts, parts) < 0 ? -1 : 0;
}

int KPR_DropTable(CON* con, const char* name) {
    SDS* s = KPR_OpenSource(con);
    if (s == nullptr) return -1;
    WriteTrans w(con);
    KPR_RemoveTable(s, name);
    return 0;
}

int KPR_DropIndex(CON* con, const char* table, int32_t nparts, const uint8_t* parts) {
    SDS* s = KPR_OpenSource(con);
    if (s == nullptr) return -1;
    WriteTrans w(con);
    int32_t data = KPR_FindTable(s, table);
    if (data < 0) return -1;
    KPR_RemoveIndex(s, data, nparts, parts);
    return 0;
}

int KPR_VerifyIndex(CON* con, const char* table, int32_t nparts, const uint8_t* parts) {
    SDS* s = KPR_OpenSource(con);
    if (s == nullptr) return 0;
    ReadTrans rt(con);
    int32_t data = KPR_FindTable(s, table);
    return data >= 0 && KPR_FindIndex(s, data, nparts, parts) >= 0 ? 1 : 0;
}

// ---- dictionary transactions ------------------------------------------------------------------

void KPR_BeginReadTrans(CON* con) {
    KPR_SOURCE* src = KPR_Source(con);
    if (src->store != nullptr) src->counter = SDS_BeginReadTrans(src->store, src->counter);
}
void KPR_EndReadTrans(CON* con) {
    KPR_SOURCE* src = KPR_Source(con);
    if (src->store != nullptr) SDS_EndReadTrans(src->store);
}
SDS* KPR_BeginReadHold(CON* con) {
    MAP* map = CON_Storage(con);   // looked at, not made: a connection without a dictionary has none
    auto* src = map != nullptr ? static_cast<KPR_SOURCE*>(MAP_Get(map, kStorageKprSource)) : nullptr;
    SDS* s = src != nullptr ? src->store : nullptr;
    SDS_HoldReaderLock(s, 1);
    return s;
}
void KPR_EndReadHold(SDS* held) { SDS_HoldReaderLock(held, 0); }
void KPR_BeginWriteTrans(CON* con) {
    KPR_SOURCE* src = KPR_Source(con);
    if (src->store != nullptr) src->counter = SDS_BeginWriteTrans(src->store, src->counter);
}
void KPR_EndWriteTrans(CON* con) {
    KPR_SOURCE* src = KPR_Source(con);
    if (src->store != nullptr) SDS_EndWriteTrans(src->store);
}
