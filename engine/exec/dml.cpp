// dml.cpp - data changes and row locking (see dml.h).
#include "engine/exec/dml.h"

#include <cerrno>
#include <cstdio>
#include <strings.h>

#include <string_view>
#include <vector>

#include "common/log.h"
#include "engine/api/procerr.h"
#include "engine/api/colconv.h"
#include "engine/api/con.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/datasource/tio.h"
#include "engine/exec/exec.h"
#include "engine/exec/interp.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/qrun.h"
#include "engine/api/stmt.h"

namespace {

CON* con_of(STMT* s) { return STMT_Connection(s); }
int32_t interrupt(STMT* s) { return CON_AsyncInterrupt(con_of(s), s); }
int32_t interrupt_value(STMT* s) { return CON_AsyncIntValue(con_of(s), s); }
void set_interrupt(STMT* s, int32_t flag, int32_t value = 0) {
    CON_SetAsyncInterrupt(con_of(s), s, flag);
    CON_SetAsyncIntValue(con_of(s), s, value);
}
void clear_interrupt(STMT* s) {
    if (interrupt(s) != 0 || interrupt_value(s) != 0) set_interrupt(s, 0, 0);
}

void transform(TAB* tab) { TAB_Transform(tab, 1); }

// Record locks for the rows a transaction writes.
void lock_under_transaction(TAB* tab) {
    if (CON_TransactionActive(TAB_Connection(tab))) TAB_SetLocks(tab, TAB_LOCK_RECORDS);
}

void multi_source_check(STMT* st, TAB* tab) {
    CON* con = con_of(st);
    if (CON_TransactionActive(con) && !con->MXJMultiTransaction) CheckMultiTrans(con, tab);
}

// Which external source the open external transaction belongs to (kept with the connection).
struct ExtTransSource {
    CAT_EXTSRC* source;
};
const char kExtTransKey = 0;
ExtTransSource* ext_trans_source(CON* con) {
    auto* r = static_cast<ExtTransSource*>(CON_QualifiedStorage(con, &kExtTransKey));
    if (r == nullptr) {
        r = static_cast<ExtTransSource*>(CON_Alloc(con, sizeof(ExtTransSource)));
        CON_SetQualifiedStorage(con, &kExtTransKey, r);
    }
    return r;
}

[[noreturn]] void open_failed(STMT* st, TAB* tab) {
    char text[512];
    std::snprintf(text, sizeof text, "Unable to open file: %s", TAB_Name(tab) != nullptr ? TAB_Name(tab) : "");
    STMT_PostError(__FILE__, __LINE__, st, "01000", errno, text);
    STMT_ErrorTrap(st);
}

// The cursor table of a positioned change, standing on the row the cursor delivered. A
// collected (scrollable) cursor has read every row before the first fetch, so the table does
// not stand on the cursor's row: the change is refused rather than applied to another row.
TAB* cursor_table(STMT* st, TAB* target, const char* cursor) {
    QRY* cq = QRY_CurrentOfCursor(st, cursor, target);
    STMT* named = QRY_Stmt(cq);
    auto* sel = static_cast<SEL*>(STMT_Detail(named));
    if (sel->reading == 1 || cq->state == 2 || sel->position <= 0) STMT_ODBCError(__FILE__, __LINE__, st, "24000");
    return QRY_Table(cq, 0);
}

// The table a positioned change writes through: an external cursor table goes through the
// statement's own target table, which must open.
TAB* write_table(STMT* st, TAB* cursor_tab, TAB* target) {
    if (cursor_tab->external == nullptr) return cursor_tab;
    if (TIO_Open(target) != TIO_OK) open_failed(st, target);
    return target;
}

// True when the SET code stores into a key part of an index through which the query reads the
// target (its table 0): the changed row could come round again further on in the scan.
bool changes_scanned_key(UpdateDetail* d) {
    QRY* q = d->query;
    if (q == nullptr || q->steps == nullptr || d->set_code == nullptr) return false;
    for (int i = 0; i < q->ntables; ++i) {
        const QueryStep& s = q->steps[i];
        if (s.table != 0) continue;
        for (int a = 0; a < s.naction; ++a) {
            IND* ind = TAB_Index(q->tables[0], s.actions[a].index);
            if (ind == nullptr) continue;
            for (const uint8_t* pc = d->set_code; *pc != OP_END;) {
                size_t len = OP_Length(pc);
                if (len == 0) break;
                if (*pc == OP_STORE_COLUMN && pc[1] == 0) {
                    const uint8_t* p = pc + 2;
                    uint32_t c = OP_GetColumn(p);
                    for (int k = 0; k < ind->nparts; ++k)
                        if (uint32_t(ind->parts[k].column) == c) return true;
                }
                pc += len;
            }
        }
    }
    return false;
}

void update_row(UpdateDetail* d, TAB* target) {
    if (d->set_code != nullptr) Interpret(d->query, d->set_code);
    transform(target);
    lock_under_transaction(target);
    check_ret(target, TIO_Update(target));
}

// An UPDATE that changes the key it scans: the rows are found first, by their row ids, and
// each is then read back and updated once.
bool update_by_row_ids(UpdateDetail* d) {
    STMT* st = d->stmt;
    QRY* q = d->query;
    TAB* target = d->target;
    auto via = reinterpret_cast<DSD_TabInfoFn>(TIO_Func(target, DSD_VIAROWID));
    if (TIO_Func(target, DSD_ROWID) == nullptr || via == nullptr) return false;
    std::vector<int32_t> ids;
    for (;;) {
        int rc = QRY_Next(q);
        if (rc == 2) {
            // Found rows are kept nowhere across calls: the search goes on in this one.
            clear_interrupt(st);
            continue;
        }
        if (rc != 0) break;
        int32_t id = 0;
        TIO_GenPos(target, DSD_ROWID, &id);
        ids.push_back(id);
    }
    for (int32_t id : ids) {
        TAB_Zero(target);
        if (via(target, &id) != TIO_OK) continue;   // gone since it was found
        update_row(d, target);
    }
    QRY_Close(q);
    STMT_SetRowCount(st, int32_t(ids.size()));
    return true;
}

// One step of a searched UPDATE or DELETE's row loop: moves the query to its next row unless the
// write of the current row was cut (resume_write) and is to be done again. False when the
// statement returns: the move was cut (resume_next is set) or no row is left (the query is
// closed and the count of rows read is the row count).
bool next_row(STMT* st, QRY* q, int32_t resume_write, int32_t resume_next) {
    int32_t was = interrupt(st);
    clear_interrupt(st);
    if (was == resume_write) return true;
    int rc = QRY_Next(q);
    if (rc == 2) {
        set_interrupt(st, resume_next);
        return false;
    }
    if (rc != 0) {
        QRY_Close(q);
        STMT_SetRowCount(st, q->row_count);
        return false;
    }
    return true;
}

// The end of one row's write in a searched UPDATE or DELETE: a cut write is taken again from
// resume (false: the statement returns); any other outcome clears the interrupt and is checked
// (a write the driver or the row filter refused is no changed row).
bool write_done(STMT* st, TAB* target, int rc, int32_t resume) {
    if (rc == TIO_INTERRUPTED) {
        set_interrupt(st, resume);
        return false;
    }
    clear_interrupt(st);
    check_ret(target, rc);
    return true;
}

void ExecSearchedUpdate(UpdateDetail* d) {
    STMT* st = d->stmt;
    QRY* q = d->query;
    TAB* target = d->target;
    int32_t iv = interrupt(st);
    if (iv < UPD_RESUME_NEXT - 10) {
        clear_interrupt(st);
        QRY_Open(q);
        if (interrupt(st) != 0) {
            set_interrupt(st, DML_RESUME_OPEN);
            return;
        }
    }
    multi_source_check(st, target);
    if (iv < UPD_RESUME_NEXT && changes_scanned_key(d) && update_by_row_ids(d)) return;
    for (;;) {
        if (!next_row(st, q, UPD_RESUME_UPDATE, UPD_RESUME_NEXT)) return;
        if (d->set_code != nullptr) Interpret(q, d->set_code);
        transform(target);
        lock_under_transaction(target);
        if (!write_done(st, target, TIO_Update(target), UPD_RESUME_UPDATE)) return;
    }
}

void ExecPositionedUpdate(UpdateDetail* d) {
    STMT* st = d->stmt;
    TAB* ctab = cursor_table(st, d->target, d->cursor);
    TAB* through = write_table(st, ctab, d->target);
    multi_source_check(st, ctab);
    TAB_CopyRowBuf(d->target, ctab);
    if (d->set_code != nullptr) Interpret(d->query, d->set_code);
    transform(d->target);
    if (through != d->target) TAB_CopyRowBuf(ctab, d->target);
    lock_under_transaction(through);
    check_ret(through, TIO_Update(through));
    STMT_SetRowCount(st, 1);
}

void ExecSearchedDelete(DeleteDetail* d) {
    STMT* st = d->stmt;
    QRY* q = d->query;
    TAB* target = d->target;
    if (interrupt(st) < DEL_RESUME_NEXT) {
        clear_interrupt(st);
        QRY_Open(q);
        if (interrupt(st) != 0) {
            set_interrupt(st, DML_RESUME_OPEN);
            return;
        }
    }
    multi_source_check(st, target);
    for (;;) {
        if (!next_row(st, q, DEL_RESUME_DELETE, DEL_RESUME_NEXT)) return;
        lock_under_transaction(target);
        if (!write_done(st, target, TIO_Delete(target), DEL_RESUME_DELETE)) return;
    }
}

void ExecPositionedDelete(DeleteDetail* d) {
    STMT* st = d->stmt;
    TAB* ctab = cursor_table(st, d->target, d->cursor);
    TAB* through = write_table(st, ctab, d->target);
    if (through != ctab) TAB_CopyRowBuf(through, ctab);
    multi_source_check(st, ctab);
    lock_under_transaction(through);
    check_ret(through, TIO_Delete(through));
    STMT_SetRowCount(st, 1);
}

// ---- INSERT ----------------------------------------------------------------------------------

constexpr char kStagingName[] = "$$INSERT_STAGING";

bool same_table(TAB* a, TAB* b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr || a->driver != b->driver) return false;
    const char* x = TAB_FullName(a);
    const char* y = TAB_FullName(b);
    return x != nullptr && y != nullptr && strcasecmp(x, y) == 0;
}

bool query_reads(QRY* q, TAB* target) {
    if (q == nullptr) return false;
    for (int t = 0; t < q->ntables; ++t)
        if (same_table(q->tables[t], target)) return true;
    for (int s = 0; s < q->nsubq; ++s)
        if (query_reads(q->subq[s], target)) return true;
    return false;
}

// A work table with the layout of the SELECT's result, holding its rows until the first insert.
TAB* make_staging(STMT* st, TAB* like) {
    int n = TAB_NumCol(like);
    TAB* tab = TAB_New(st, kStagingName, n, 0);
    for (int i = 0; i < n; ++i) {
        COL* c = TAB_Column(like, i);
        TAB_AddCol(tab, i + 1, c->sql_type, c->precision, c->scale, c->name, 1, 1);
    }
    TAB_SetType(tab, CON_TemporaryType(con_of(st)));
    TAB_AllocBuffers(tab);
    if (TIO_Initialise(tab) != TIO_OK) open_failed(st, tab);
    return tab;
}

struct InsertRun {
    InsertDetail* d;
    STMT* st;
    QRY* tq;
    QRY* select;
    TAB* target;
    TAB* staging;

    bool limit_reached() const {
        int32_t max = STMT_MaxRows(st);
        return max > 0 && tq->row_count >= max;
    }
    // Inserts the target row prepared by fill; false when interrupted (resume: value).
    template <typename F>
    bool insert_target(F fill, int32_t value) {
        TAB_NullInsert(target);
        fill();
        transform(target);
        lock_under_transaction(target);
        int rc = TIO_Insert(target);
        if (rc == TIO_INTERRUPTED) {
            set_interrupt(st, INS_RESUME_INSERT, value);
            return false;
        }
        clear_interrupt(st);
        check_ret(target, rc);
        tq->row_count += 1;
        return true;
    }
    void values() {
        if (d->values_code != nullptr) Interpret(tq, d->values_code);
    }
};

}  // namespace

void ExecUpdate(UpdateDetail* d) {
    if (d->cursor != nullptr) ExecPositionedUpdate(d);
    else ExecSearchedUpdate(d);
}

void ExecDelete(DeleteDetail* d) {
    if (d->cursor != nullptr) ExecPositionedDelete(d);
    else ExecSearchedDelete(d);
}

void ExecInsert(InsertDetail* d) {
    STMT* st = d->stmt;
    InsertRun r{d, st, d->target, nullptr, nullptr, nullptr};
    QRY* tq = d->target;
    bool select_is_subquery = tq->nsubq > 0 && tq->subq[0] != nullptr;
    r.select = select_is_subquery ? tq->subq[0] : d->source;
    int32_t iv = interrupt(st);
    int32_t ivalue = interrupt_value(st);
    if (iv < INS_RESUME_OPEN_SELECT) {
        clear_interrupt(st);
        if (select_is_subquery) {
            // The target query opens without the SELECT, which is opened on its own below.
            r.select->is_subquery = 1;
            int32_t saved = tq->nsubq;
            tq->nsubq = 0;
            struct Restore {
                QRY* q;
                int32_t n;
                ~Restore() { q->nsubq = n; }
            } restore{tq, saved};
            QRY_Open(tq);
        } else {
            QRY_Open(tq);
        }
        if (interrupt(st) != 0) {
            set_interrupt(st, DML_RESUME_OPEN);
            return;
        }
    }
    r.target = QRY_Table(tq, 0);
    if (r.select != nullptr) {
        r.select->complete = 0;
        if (iv < INS_RESUME_REMOTE) {
            clear_interrupt(st);
            QRY_Open(r.select);
            if (interrupt(st) != 0) {
                set_interrupt(st, INS_RESUME_OPEN_SELECT);
                return;
            }
        }
        // A SELECT that reads the target table sees only the rows there before the first
        // insert: its rows are collected first.
        if (d->ordered == nullptr && !QRY_DontDo(r.select) && query_reads(r.select, r.target))
            d->ordered = make_staging(st, r.select->result);
    }
    r.staging = r.select != nullptr ? d->ordered : nullptr;
    if (r.staging != nullptr && TIO_Open(r.staging) != TIO_OK) open_failed(st, r.staging);
    multi_source_check(st, r.target);
    if (iv < INS_RESUME_INSERT) clear_interrupt(st);

    if (r.select == nullptr) {
        if (!r.insert_target([&] { r.values(); }, 0)) return;
    } else if (QRY_DontDo(r.select)) {
        int rc = TIO_Insert(r.target);
        if (rc == TIO_INTERRUPTED || interrupt(st) != 0) {
            set_interrupt(st, INS_RESUME_REMOTE);
            return;
        }
        check_ret(r.target, rc);
    } else {
        bool copying = iv == INS_RESUME_INSERT && ivalue == 1;
        bool pending = iv == INS_RESUME_INSERT && ivalue == 0;
        if (!copying) {
            for (;;) {
                if (!pending) {
                    int rc = QRY_Next(r.select);
                    if (rc == 2) {
                        set_interrupt(st, INS_RESUME_NEXT);
                        return;
                    }
                    if (rc != 0) break;
                    clear_interrupt(st);
                }
                pending = false;
                if (r.staging == nullptr) {
                    if (!r.insert_target([&] { r.values(); }, 0)) return;
                    if (r.limit_reached()) break;
                } else {
                    TAB_NullInsert(r.staging);
                    table_copy(r.staging, r.select->result);
                    lock_under_transaction(r.staging);
                    int rc = TIO_Insert(r.staging);
                    if (rc == TIO_INTERRUPTED) {
                        set_interrupt(st, INS_RESUME_INSERT, 0);
                        return;
                    }
                    check_ret(r.staging, rc);
                }
            }
        }
        if (r.staging != nullptr) {
            if (!copying) {
                if (TAB_NumInd(r.staging) > 0) TIO_Sort(r.staging);
                TIO_Rewind(r.staging);
            }
            bool again = copying;   // the interrupted row is still in the staging row buffer
            while (!r.limit_reached()) {
                if (!again) {
                    int rc = TIO_Sequential(r.staging);
                    if (rc == TIO_NOTFOUND) continue;
                    if (rc != TIO_OK) break;
                }
                again = false;
                // The collected SELECT row (the own staging table or the generator's ordered
                // copy, both shaped like the SELECT's result) goes through the values code as
                // it would have straight from the SELECT: a copy by position would put the
                // source columns into the wrong target columns.
                auto fill = [&] {
                    copy_from_temp(r.select->result, r.staging);
                    r.values();
                };
                if (!r.insert_target(fill, 1)) return;
            }
        }
    }
    QRY_Close(tq);
    QRY_Close(d->source);
    STMT_SetRowCount(st, tq->row_count);
}

void ExecLock(LockDetail* d) {
    STMT* st = d->stmt;
    TAB* tab = d->table;
    CON* con = con_of(st);
    if (d->type == STMT_LOCK) TAB_SetLockMode(tab, d->mode);
    if (TIO_Initialise(tab) != TIO_OK) PROCERR(con, st, tab, 416, TAB_Name(tab), CON_GR_UID(con));
    if (TIO_Open(tab) != TIO_OK) open_failed(st, tab);
    if (d->type == STMT_UNLOCK) {
        TAB_SetNoLocks(tab);
        TIO_UnlockTable(tab);
    }
}

int QRY_LockRecord(QRY* q) {
    CON* con = STMT_Connection(q->stmt);
    if (!con->TrueSFU) {
        TAB* t0 = QRY_Table(q, 0);
        return t0 != nullptr && t0->external != nullptr ? TIO_LockRecord(t0) : 0;
    }
    for (int t = 0; t < q->ntables; ++t) {
        TAB* tab = q->tables[t];
        TAB_SetLocks(tab, TAB_LOCK_RECORDS);
        int rc = TIO_LockRecord(tab);
        if (rc == TIO_INTERRUPTED) return 2;
        if (rc == 0) continue;
        for (int u = 0; u < q->ntables; ++u) {
            if (con->LockAction == 1) TIO_UnlockAll(q->tables[u]);
            else if (con->LockAction == 2) TIO_UnlockTable(q->tables[u]);
        }
        // A refusal must not read as "still executing".
        return rc == 2 ? -1 : rc;
    }
    return 0;
}

int LockRecord(STMT* stmt) {
    if (STMT_Type(stmt) != STMT_SELECT || STMT_Detail(stmt) == nullptr) STMT_ODBCError(__FILE__, __LINE__, stmt, "24000");
    auto* sel = static_cast<SEL*>(STMT_Detail(stmt));
    int b = sel->current < sel->nunion ? sel->current : sel->nunion - 1;
    QRY* q = sel->queries[b < 0 ? 0 : b];
    // A collected cursor's tables stand on the last row collected, not on the cursor's row.
    if (sel->reading == 1 || q->state == 2 || sel->position <= 0) STMT_ODBCError(__FILE__, __LINE__, stmt, "24000");
    return QRY_LockRecord(q);
}

void CheckMultiTrans(CON* con, TAB* table) {
    CAT_EXTSRC* source = table->external;
    if (source == nullptr && !CON_ExtTrans(con)) {
        CON_SetInternalTrans(con);
        return;
    }
    ExtTransSource* open = ext_trans_source(con);
    if (source != nullptr && !CON_IntTrans(con) && (!CON_ExtTrans(con) || open->source == source)) {
        open->source = source;
        CON_SetExternalTrans(con, 1);
        return;
    }
    STMT_ODBCErrorWithMessage(__FILE__, __LINE__, table->stmt, "01000", "Unable to begin multiple-source transactions");
}

void check_ret(TAB* table, int result) {
    if (result == TIO_OK) return;
    STMT* st = table->stmt;
    CON* con = TAB_Connection(table);
    if (result == TIO_FILTERED) PROCERR(con, st, table, 264, TAB_Name(table), CON_GR_UID(con));
    int native = errno;
    if (result == TIO_EOF) {
        STMT_PostError(__FILE__, __LINE__, st, "23000", native, "Unique index integrity violation");
        STMT_ErrorTrap(st);
    }
    STMT_Error(__FILE__, __LINE__, st, native, "Insert/Update error");
}

void copy_from_temp(TAB* dst, TAB* src) { table_copy(dst, src); }
