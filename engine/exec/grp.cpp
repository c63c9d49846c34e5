// grp.cpp - grouping, projection, DISTINCT aggregates, result materialisation and subquery
// re-evaluation (see grp.h).
#include "engine/exec/grp.h"

#include <cstdio>
#include <cstring>

#include "engine/api/colconv.h"
#include "engine/api/con.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/datasource/tio.h"
#include "engine/datasource/tt.h"
#include "engine/exec/interp.h"
#include "engine/exec/qrun.h"
#include "engine/exec/stk.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "head/trap.h"

namespace {

bool holds(QRY* q, const uint8_t* code) { return code == nullptr || Interpret(q, code) != 0; }

void save(QRY* q, int32_t point) {
    if (q->async == nullptr) return;
    q->async->stage = point;
    q->async->index = 0;
}
int32_t resume_point(QRY* q) { return q->async != nullptr ? q->async->stage : 0; }

bool has_key_parts(TAB* t) { return TAB_NumInd(t) > 0 && TAB_Index(t, 0)->nparts > 0; }

// Reads a table from the start to its end; 2 marks a removed duplicate and is passed over.
template <typename F>
void each_row(TAB* t, F f) {
    for (;;) {
        int rc = TIO_Sequential(t);
        if (rc == TIO_NOTFOUND) continue;
        if (rc != TIO_OK) return;
        if (!f()) return;
    }
}

// Through the ordering table: the result rows in ORDER BY order, at most the row limit of them.
void order_and_limit(QRY* q) {
    TAB* res = q->result;
    TAB* ot = q->ordering;
    TIO_Open(ot);
    each_row(res, [&] {
        TAB_NullInsert(ot);
        TAB_CopyRowBufActive(ot, res);
        TIO_Insert(ot);
        return true;
    });
    TIO_Sort(ot);
    TIO_Rewind(ot);
    TIO_Close(res);
    TIO_Open(res);
    int32_t n = 0;
    if (q->row_limit <= 0 || n < q->row_limit)
        each_row(ot, [&] {
            TAB_NullInsert(res);
            TAB_CopyRowBufActive(res, ot);
            TIO_Insert(res);
            ++n;
            return q->row_limit <= 0 || n < q->row_limit;
        });
    if (q->row_limit > 0 && n >= q->row_limit) q->row_count = q->row_limit;
    TIO_Close(ot);
    // The rows now stand in ORDER BY order: sorting them again by the result's own index would
    // put them back in DISTINCT key order, so they are only rewound. A subquery's rows are not
    // delivered in order but looked up by their key, so its key index is made again over the
    // rows the limit kept.
    if (q->is_subquery && has_key_parts(res)) TIO_Index(res);
    TIO_Rewind(res);
}

// A DISTINCT result (its first index unique) holds every row once after the duplicate pass at
// the open; a row equal, byte for byte and NULL for NULL, to one stored lately is dropped
// before it reaches the work table, so the sort sees about as many rows as there are distinct
// ones. The rows stored lately sit in a direct-mapped cache of the statement's memory.
constexpr int32_t kRecentSlots = 4096;
constexpr int32_t kRecentMaxRow = 256;   // wider rows are not cached

int32_t recent_image_len(TAB* res) { return 1 + TAB_RowLen(res) + TAB_NumCol(res); }

bool caches_recent_rows(QRY* q, TAB* res) {
    return res != nullptr && q->hash_list == nullptr && TAB_NumInd(res) > 0 && IND_Unique(TAB_Index(res, 0)) &&
           TAB_Index(res, 0)->nparts > 0 && TAB_RowLen(res) <= kRecentMaxRow;
}

// True when the row in the result buffer was stored lately; otherwise it is remembered.
bool stored_lately(QRY* q, TAB* res) {
    int32_t len = recent_image_len(res);
    if (q->recent_rows == nullptr)
        q->recent_rows = static_cast<uint8_t*>(STMT_Alloc(q->stmt, size_t(kRecentSlots) * size_t(len)));
    uint8_t image[1 + kRecentMaxRow + 4096];
    int32_t ncols = TAB_NumCol(res);
    if (ncols > 4096) return false;
    image[0] = 1;   // the slot is in use
    std::memcpy(image + 1, TAB_RowBuffer(res), size_t(TAB_RowLen(res)));
    for (int i = 0; i < ncols; ++i) {
        COL* c = TAB_Column(res, i);
        image[1 + TAB_RowLen(res) + i] = c->null ? 1 : 0;
        // A NULL column's field bytes say nothing.
        if (c->null && c->field != nullptr) std::memset(image + 1 + c->offset, 0, size_t(c->length));
    }
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < len; ++i) h = (h ^ image[i]) * 16777619u;
    uint8_t* slot = q->recent_rows + size_t(h % kRecentSlots) * size_t(len);
    if (std::memcmp(slot, image, size_t(len)) == 0) return true;
    std::memcpy(slot, image, size_t(len));
    return false;
}

}  // namespace

void QRY_ForgetRecentRows(QRY* q) {
    if (q->recent_rows != nullptr && q->result != nullptr)
        std::memset(q->recent_rows, 0, size_t(kRecentSlots) * size_t(recent_image_len(q->result)));
}

int Project(QRY* q) {
    if (q->projection != nullptr) Interpret(q, q->projection);
    q->row_count += 1;
    for (int i = 0; q->steps != nullptr && i < q->ntables; ++i)
        if (q->steps[i].distinct_state == 1) q->steps[i].distinct_state = 2;
    TAB* res = q->result;
    if (QueryHashList* h = q->hash_list) {
        for (int t = 0; t < h->ntables; ++t) {
            TAB* ht = h->tables[t];
            STK* stk = STK_Init(q);
            for (int k = 0; k < h->nkeys; ++k) {
                STK_PushColumn(stk, TAB_Column(res, h->keys[k]));
                STK_PopColumn(stk, TAB_Column(ht, k));
            }
            COL* arg = TAB_Column(res, h->values[t]);
            STK_PushColumn(stk, arg);
            STK_PopColumn(stk, TAB_Column(ht, h->nkeys));
            // A value the group has counted already does not reach the aggregate again.
            if (TIO_Insert(ht) != TIO_OK) COL_SetNull(arg);
        }
    }
    // The query of an UPDATE or DELETE finds rows and keeps none.
    if (res == nullptr) return 0;
    if (q->state != 2 && caches_recent_rows(q, res) && stored_lately(q, res)) return TIO_OK;
    return TIO_Insert(res);
}

int GRP_Next(QRY* q) {
    TAB* res = q->result;
    if (q->group_state == 0) {
        int rc = NORM_Next(q);
        if (rc == 2) return 2;
        if (rc != 0) {
            q->group_state = 3;
            TAB_NullInsert(res);
            for (int i = 0; q->steps != nullptr && i < q->ntables; ++i)
                if (q->steps[i].got_row != 1) TAB_Zero(q->tables[q->steps[i].table]);
            if (q->aggr_init != nullptr) Interpret(q, q->aggr_init);
            if (!q->empty_group_row) return -1;
            q->row_count += 1;
            return TIO_Insert(res);
        }
        q->group_state = 1;
    }
    for (;;) {
        switch (q->group_state) {
        case 1:
            TAB_Zero(res);
            if (q->aggr_init != nullptr) Interpret(q, q->aggr_init);
            q->group_state = 2;
            break;
        case 2:
            if (q->projection != nullptr) Interpret(q, q->projection);
            q->group_state = 4;
            break;
        case 4: {
            int rc = NORM_Next(q);
            if (rc == 2) return 2;
            if (rc == 0) {
                if (Interpret(q, q->group_test) != 0) {
                    q->group_state = 2;
                    break;
                }
                q->group_state = 1;
            } else {
                q->group_state = 3;
            }
            if (holds(q, q->having)) {
                q->row_count += 1;
                return TIO_Insert(res);
            }
            break;
        }
        default:
            return -1;
        }
    }
}

void QRY_Materialise(QRY* q) {
    TAB* res = q->result;
    if (res == nullptr) return;
    bool indexed = TAB_NumInd(res) > 0;
    if (!(q->complete || indexed || q->count_only)) return;
    if (indexed && q->ncorr == 0) q->complete = 1;
    CON* con = STMT_Connection(q->stmt);
    int32_t point = resume_point(q);
    if (point == QRY_RESUME_COLLECT) save(q, 0);
    if (point != QRY_RESUME_ORDER) {
        for (;;) {
            int rc = QRY_Next(q);
            if (rc == 2) {
                save(q, QRY_RESUME_COLLECT);
                return;
            }
            if (rc != 0) break;
        }
    }
    save(q, 0);
    if (has_key_parts(res)) {
        if (IND_Unique(TAB_Index(res, 0))) {
            if (!(q->is_subquery && !CON_SubqryDistinct(con))) TIO_ElimDups(res);
            if (CON_AsyncInterrupt(con, q->stmt) != 0) {
                save(q, QRY_RESUME_ORDER);
                return;
            }
            TIO_Index(res);
            if (q->count_only) {
                TIO_Rewind(res);
                int32_t n = 0;
                each_row(res, [&] { return ++n, true; });
                q->row_count = n;
            }
        } else {
            TIO_Sort(res);
            if (CON_AsyncInterrupt(con, q->stmt) != 0) {
                save(q, QRY_RESUME_ORDER);
                return;
            }
        }
    }
    TIO_Rewind(res);
    if (q->ordering != nullptr) order_and_limit(q);
    q->state = 2;
    if (q->count_only) {
        char text[32];
        std::snprintf(text, sizeof text, "%d", q->row_count);
        STMT_ODBCErrorWithMessage(__FILE__, __LINE__, q->stmt, "01000", text);
    }
}

// A correlation slot is current when its saved copy holds the outer column's value and NULL
// state (a NULL field reads as zero bytes, so the bytes alone would take NULL for 0).
namespace {
constexpr int32_t kSlotSetValue = 1;
constexpr int32_t kSlotSetNull = 2;
bool slot_current(const CorrSlot& s) {
    if (s.set == 0) return false;
    if ((s.set == kSlotSetNull) != (s.col->null != 0)) return false;
    return s.len <= 0 || std::memcmp(s.value, s.col->field, static_cast<size_t>(s.len)) == 0;
}
}  // namespace

void QRY_Check(QRY* q) {
    if (q == nullptr || q->complete || QRY_DontDo(q)) return;
    bool again = false;
    if (q->state == 0) {
        for (int i = 0; i < q->ncorr; ++i) q->corr[i].set = 0;
        again = true;
    } else {
        for (int i = 0; i < q->ncorr && !again; ++i)
            if (q->corr[i].col != nullptr && !slot_current(q->corr[i])) again = true;
    }
    if (!again) return;
    {
        QRY_Bouncing(q, 1);
        struct Unbounce {
            QRY* q;
            ~Unbounce() { QRY_Bouncing(q, 0); }
        } unbounce{q};
        QRY_Close(q);
        QRY_Open(q);
    }
    TAB* res = q->result;
    TAB_Zero(res);
    if (TAB_NumInd(res) == 0) {
        while (QRY_Next(q) == 0) {
        }
    } else {
        // The open collected, ordered and de-duplicated the rows; the first one is read so
        // the result row holds it.
        TIO_Rewind(res);
        TIO_Sequential(res);
        CON* con = STMT_Connection(q->stmt);
        if (TAB_Type(res) == CON_TemporaryType(con)) q->row_count = TT_NRows(res);
        TIO_Rewind(res);
    }
    // A query left with no more rows reads as evaluated; state 0 would mean never opened.
    if (q->state == 0) q->state = 1;
    for (int i = 0; i < q->ncorr; ++i) {
        CorrSlot& s = q->corr[i];
        if (s.col == nullptr) break;
        if (s.len > 0) COL_GetData(s.col, s.value);
        s.set = s.col->null ? kSlotSetNull : kSlotSetValue;
    }
}

int QRY_RunOnce(QRY* q) { return q != nullptr && q->ncorr == 0 ? 1 : 0; }
