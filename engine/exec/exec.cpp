// exec.cpp - the statement executor (see exec.h).
#include "engine/exec/exec.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "engine/api/procerr.h"
#include "engine/api/con.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"
#include "engine/exec/conv.h"
#include "engine/exec/dml.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/qrun.h"
#include "head/ddl_iface.h"
#include "engine/api/stmt.h"
#include "engine/datasource/view.h"
#include "head/gr_iface.h"
#include "head/prolog_iface.h"

namespace {

CON* con_of(STMT* s) { return STMT_Connection(s); }
int32_t interrupt(STMT* s) { return CON_AsyncInterrupt(con_of(s), s); }
// Flag and value are written together, so a value saved for one resume point is never read under
// another: a point that needs no value stores 0.
void set_interrupt(STMT* s, int32_t flag, int32_t value = 0) {
    CON_SetAsyncInterrupt(con_of(s), s, flag);
    CON_SetAsyncIntValue(con_of(s), s, value);
}
// ExecSelect takes a nonzero flag after a call as the sign that the call was cut short. An old
// resume point therefore has to be cleared before the next piece of work starts, or finished work
// would look interrupted.
void clear_interrupt(STMT* s) {
    if (interrupt(s) != 0 || CON_AsyncIntValue(con_of(s), s) != 0) set_interrupt(s, 0, 0);
}

// The cursor code asks this of a branch's result table to decide between moving about in stored
// rows and running the branch again.
bool has_index(TAB* t) { return t != nullptr && TAB_NumInd(t) > 0; }

// Callers use the returned pointer without a test, so they rely on the 24000 failure leaving this
// function through STMT_ODBCError.
SEL* select_of(STMT* stmt) {
    if (STMT_Type(stmt) != STMT_SELECT || STMT_Detail(stmt) == nullptr) STMT_ODBCError(__FILE__, __LINE__, stmt, "24000");
    return static_cast<SEL*>(STMT_Detail(stmt));
}

// ---- password masking ----------------------------------------------------------------------

bool is_password(const char* name) {
    if (name == nullptr) return false;
    static const char kWord[] = "PASSWORD";
    size_t n = std::strlen(name);
    while (n > 0 && name[n - 1] == ' ') --n;
    // Trailing blanks are already taken off, so "Password  " matches, while "PASSWORD1" and "PASS"
    // are turned away by length before any letter is compared.
    if (n != sizeof kWord - 1) return false;
    for (size_t i = 0; i < n; ++i)
        if ((name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i]) != kWord[i]) return false;
    return true;
}

// Result positions of a branch query whose value is built from a column named PASSWORD (or
// whose own name is PASSWORD): an alias in the select list does not hide the column.
void password_positions(QRY* q, TAB* dst, std::vector<uint8_t>& mask) {
    TAB* res = q->result;
    int n = TAB_NumCol(dst);
    mask.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) mask[size_t(i)] = is_password(TAB_Column(dst, i)->name) ? 1 : 0;
    for (int i = 0; res != nullptr && i < TAB_NumCol(res) && i < n; ++i)
        if (is_password(TAB_Column(res, i)->name)) mask[size_t(i)] = 1;
    // Set once the expression being scanned has read a PASSWORD column, and kept until its store.
    // In a projection that joins PASSWORD with another column and stores to position 0, the flag
    // survives the second operand and position 0 is masked.
    bool seen = false;
    for (const uint8_t* pc = q->projection; pc != nullptr && *pc != OP_END;) {
        size_t len = OP_Length(pc);
        // Without a length the next instruction cannot be found, and adding 0 would repeat this
        // one for ever.
        if (len == 0) break;
        const uint8_t* p = pc + 1;
        if (*pc == OP_COLUMN) {
            TAB* t = QRY_Table(q, *p++);
            COL* c = t != nullptr ? TAB_ColumnByNumber(t, int(OP_GetColumn(p))) : nullptr;
            if (c != nullptr && is_password(c->name)) seen = true;
        } else if (*pc == OP_OUTER_COLUMN) {
            // An outer column carries one operand byte more than a plain one: first which outer
            // query, then which of its tables, then the column number.
            QRY* outer = QRY_OuterQuery(q, *p++);
            TAB* t = outer != nullptr ? QRY_Table(outer, *p++) : nullptr;
            COL* c = t != nullptr ? TAB_ColumnByNumber(t, int(OP_GetColumn(p))) : nullptr;
            if (c != nullptr && is_password(c->name)) seen = true;
        } else if (*pc == OP_STORE_RESULT) {
            // The store ends one expression. The flag is dropped here so that the next result
            // position is judged by its own operands.
            uint32_t c = OP_GetColumn(p);
            if (seen && c < uint32_t(n)) mask[c] = 1;
            seen = false;
        }
        pc += len;
    }
}

// Rows reach the application masked under GRANT/REVOKE security outside internal work; the
// rows a view's nested statement hands to the statement reading the view are not.
bool masking(STMT* stmt) {
    CON* con = con_of(stmt);
    return CON_GR_Security(con) && !con->InternalMode && STMT_Parent(stmt) == nullptr;
}

// ---- fetch moves -----------------------------------------------------------------------------

int fetch_move(SEL* sel);

// The first branch's query holds the cursor state of the whole SELECT, also for a UNION:
// orientation and offset are the move asked for, and end_marker is -1 before the first row, 1
// after the last and 0 otherwise. In the SELECT, position counts from 1 at the first row or from
// -1 at the last, and nrows at or below 0 means the number of rows is unknown.
QRY* first_query(SEL* sel) { return sel->queries[0]; }

// Steps NEXT (or PRIOR) count times; an interrupted step leaves RELATIVE with the steps still
// to do, the interrupted one included.
int steps(SEL* sel, int32_t count, bool prior) {
    QRY* q = first_query(sel);
    for (int32_t k = 0; k < count; ++k) {
        // Set again for every step, because a step can turn into a move to the first or last row
        // and change it.
        q->orientation = prior ? FETCH_PRIOR : FETCH_NEXT;
        int rc = fetch_move(sel);
        if (rc == 2) {
            q->orientation = FETCH_RELATIVE;
            // Five steps forward cut at k = 2 leave 5 - 2 = 3 to do. The same cut going backward
            // leaves -3.
            q->offset = prior ? -(count - k) : count - k;
            return 2;
        }
        if (rc != 0) return rc;
    }
    return 0;
}

// The current row once more.
int again(SEL* sel) {
    DoBoundColumns(sel->result);
    return 0;
}

// The end of a move to the first or the last row, given SEL_Next's rc. A cut move (2) leaves
// position and orientation for the next call to complete it; no row at all leaves the cursor
// before the first row.
int end_of_move(SEL* sel, QRY* q, int rc, int32_t position_if_cut, int32_t orientation_if_cut) {
    if (rc == 2) {
        sel->position = position_if_cut;
        q->orientation = orientation_if_cut;
        return 2;
    }
    if (rc != 0) {
        // This also forgets a row count from an earlier pass, so a later move to the last row
        // looks for it afresh.
        sel->position = 0;
        sel->nrows = 0;
        q->end_marker = -1;
        return FETCH_NO_ROW;
    }
    return 0;
}

int move_first(SEL* sel) {
    QRY* q = first_query(sel);
    sel->position = 1;
    SEL_Rewind(sel);
    // SEL_Rewind has just set the marker to -1. It must be 0 here, or the NEXT that completes a
    // cut move would be taken for a new move to the first row and start over.
    q->end_marker = 0;
    // A cut move: the next call completes the first row as a NEXT from before it.
    return end_of_move(sel, q, SEL_Next(sel), 0, FETCH_NEXT);
}

int move_last(SEL* sel) {
    QRY* q = first_query(sel);
    q->end_marker = 0;
    int rc;
    // With the number of rows unknown, the last row is numbered from the end, as -1.
    if (sel->nrows <= 0) {
        sel->position = -1;
        rc = SEL_Wind(sel);
    } else if (sel->materialised && sel->position == sel->nrows) {
        rc = SEL_Wind(sel);
        sel->position = sel->nrows;
    } else if (sel->position != sel->nrows) {
        // The number of the last row is known and the cursor is elsewhere, so move_absolute can
        // choose the shorter way there.
        q->orientation = FETCH_ABSOLUTE;
        q->offset = sel->nrows;
        return fetch_move(sel);
    } else {
        // When the branches have been read to their end, current equals nunion. A smaller value
        // means the cursor has not yet run past its last row.
        if (sel->current < sel->nunion) return 0;   // the current row is the last one
        sel->reading = sel->materialised ? 1 : 2;
        sel->current = sel->nunion - 1;
        QRY* last = sel->queries[sel->current];
        if (!has_index(last->result)) {
            last->state = 0;
            last->no_more = 0;
            last->begin_level = 0;
        }
        q->orientation = FETCH_PRIOR;
        // Going backward, a step with several actions begins at its last one, so with three
        // actions it starts at index 2.
        for (int i = 0; last->steps != nullptr && i < last->ntables; ++i)
            if (last->steps[i].naction > 0) last->steps[i].current = last->steps[i].naction - 1;
        rc = SEL_Next(sel);
    }
    // A cut move: the next call completes it as a PRIOR onto the row sought.
    return end_of_move(sel, q, rc, sel->position + 1, FETCH_PRIOR);
}

int move_relative(SEL* sel, int32_t n) {
    if (n == 0) return again(sel);
    return n > 0 ? steps(sel, n, false) : steps(sel, -n, true);
}

int move_absolute(SEL* sel, int32_t n) {
    QRY* q = first_query(sel);
    int32_t p = sel->position;
    if (n == 0) {
        // Before the first row: a PRIOR from here has no row to give, a NEXT gives the first.
        sel->position = 0;
        // SEL_Rewind leaves the cursor on no row, so the caller is told there is none although the
        // move itself succeeded.
        SEL_Rewind(sel);
        q->end_marker = -1;
        return FETCH_NO_ROW;
    }
    if (n == p) return again(sel);
    if (n > 0) {
        if (p > 0 && n > p) return move_relative(sel, n - p);
        // Going back is chosen when the target is nearer to here than to the start: from 10 to 8
        // takes two steps. If the cursor has run past row 10, position is still 10 and the first
        // PRIOR only returns to that row, so three steps are needed: 10, 9, 8.
        if (p > 0 && n < p && 2 * n > p) return move_relative(sel, n - p - (q->end_marker == 1 ? 1 : 0));
        sel->position = 0;
        // Reached when no step from the current row was chosen. From 10 to 3, 2 * 3 is not above
        // 10, so the cursor starts again at row 1 and takes two steps.
        int rc = move_first(sel);
        if (rc == 2) {
            // The cut left position at 0 with the first row unread, so the remaining distance is n
            // steps and not n - 1.
            q->orientation = FETCH_RELATIVE;
            q->offset = n;
            return 2;
        }
        if (rc != 0) return rc;
        return steps(sel, n - 1, false);
    }
    // Negative targets count from the end. Clearing nrows makes move_last wind to the last row,
    // where a known count would send it back here through an ABSOLUTE move.
    sel->nrows = 0;
    if (p < 0 && n < p) return move_relative(sel, n - p);
    // The mirror of the positive case: from -10 to -8, -16 is below -10, so two steps forward are
    // taken. From -10 to -3 the test fails and the move goes by way of the last row.
    if (p < 0 && n > p && 2 * n < p) return move_relative(sel, n - p);
    sel->position = -1;
    q->end_marker = 0;
    int rc = move_last(sel);
    if (rc == 2) {
        // The cut left position at 0, just past the last row, so reaching -3 takes three steps
        // back. The uncut way below takes two, since it already stands on -1.
        q->orientation = FETCH_RELATIVE;
        q->offset = n;
        return 2;
    }
    if (rc != 0) return rc;
    return steps(sel, -n - 1, true);
}

int move_step(SEL* sel, bool prior) {
    QRY* q = first_query(sel);
    if (!prior && q->end_marker == 1) return FETCH_NO_ROW;
    if (prior && q->end_marker == -1) return FETCH_NO_ROW;
    // After the end, position still names the last row, so the step back lands on that row and not
    // on the one before it.
    if (prior && q->end_marker == 1) {
        q->orientation = FETCH_LAST;
        return move_last(sel);
    }
    if (q->orientation == FETCH_NEXT && q->end_marker == -1) {
        q->orientation = FETCH_FIRST;
        return move_first(sel);
    }
    int rc = SEL_Next(sel);
    if (rc == 2) return 2;
    if (rc == 0) {
        // This holds for both ways of counting: a NEXT takes 4 to 5 and also -3 to -2.
        sel->position += prior ? -1 : 1;
        return 0;
    }
    if (!prior) {
        q->end_marker = 1;
        // Running off the end of rows counted from the first makes the count known. For rows
        // counted from the end, the value stored is -1, which move_last takes as unknown.
        sel->nrows = sel->position;
    } else {
        q->end_marker = -1;
        // Stepping off the front from position -3 means that there were three rows.
        if (sel->position < 0) sel->nrows = -sel->position;
        sel->position = 0;
    }
    return FETCH_NO_ROW;
}

// Carries out the move asked for in the first query's orientation and offset. Returns 0 on a row,
// FETCH_NO_ROW at either end, or 2 when cut, in which case orientation and offset describe what is
// left, so that the same call made again continues the move.
int fetch_move(SEL* sel) {
    QRY* q = first_query(sel);
    switch (q->orientation) {
    case FETCH_FIRST: return move_first(sel);
    case FETCH_LAST: return move_last(sel);
    case FETCH_PRIOR: return move_step(sel, true);
    case FETCH_ABSOLUTE: return move_absolute(sel, q->offset);
    case FETCH_RELATIVE: return move_relative(sel, q->offset);
    default: return move_step(sel, false);
    }
}

// Puts a branch query back before its first row (or, backward, after its last).
void restart_branch(QRY* q, bool backward) {
    q->orientation = backward ? FETCH_PRIOR : q->orientation;
    if (has_index(q->result) && q->state == 2) {
        if (backward) {
            // TIO_Last lands on the last row itself. The extra TIO_Next goes past it, so that the
            // first backward read gives the last row instead of skipping it.
            if (TIO_Last(q->result, 0) == TIO_OK) TIO_Next(q->result);
        } else {
            TIO_Rewind(q->result);
        }
        return;
    }
    // With no stored rows to go back to, the branch's run state is reset and its next read runs
    // the query from the start.
    q->state = 0;
    q->no_more = 0;
    q->begin_level = 0;
    q->full_outer = -1;
    q->end_marker = 0;
    // A grouped query starts its groups afresh from the first joined row.
    q->group_state = 0;
}

// The branch's row into the SELECT's result table.
void deliver(SEL* sel, QRY* q) {
    if (masking(sel->stmt)) {
        // The mask is worked out for the branch being read, since each branch of a UNION can build
        // the same result position from different columns.
        std::vector<uint8_t> mask;
        password_positions(q, sel->result, mask);
        table_copy(sel->result, q->result, mask.data());
    } else {
        table_copy(sel->result, q->result);
    }
    TIO_Insert(sel->result);
    for (int i = 0; q->steps != nullptr && i < q->ntables; ++i) q->steps[i].row_found = 1;
}

// ---- the statement types ---------------------------------------------------------------------

void ExecSelect(SEL* sel) {
    STMT* st = sel->stmt;
    // Read once and kept for the whole call. The tests below rely on the resume points growing in
    // the order of the phases: a saved point skips the phases before it, enters its own again and
    // lets all later ones run.
    int32_t iv = interrupt(st);
    if (iv < SEL_RESUME_COLLECT) {
        // The saved value is the branch whose opening was cut, so the branches before it, already
        // open, are not opened again.
        int from = iv == SEL_RESUME_OPEN ? CON_AsyncIntValue(con_of(st), st) : 0;
        for (int b = from; b < sel->nunion; ++b) {
            if (interrupt(st) == SEL_RESUME_OPEN) clear_interrupt(st);
            QRY_Open(sel->queries[b]);
            if (interrupt(st) != 0) {
                set_interrupt(st, SEL_RESUME_OPEN, b);
                return;
            }
        }
        TIO_Open(sel->result);
        sel->current = 0;
        sel->reading = 0;
        sel->position = 0;
        sel->nrows = 0;
    }
    if (!sel->materialised) {
        // A streamed SELECT reads nothing at execution; its rows are produced one at a time by the
        // fetches.
        sel->reading = 2;
        return;
    }
    if (iv < SEL_RESUME_SORT) {
        clear_interrupt(st);
        for (;;) {
            // Each call adds one row to the result table. With reading still 0, SEL_Next leaves
            // the application's bound columns alone. After a cut, the current branch is kept in
            // the SELECT, so collecting goes on where it stopped.
            int rc = SEL_Next(sel);
            if (rc == 2) {
                set_interrupt(st, SEL_RESUME_COLLECT);
                return;
            }
            if (rc != 0) break;
        }
    }
    if (iv < SEL_RESUME_DEDUP) {
        clear_interrupt(st);
        TIO_Sort(sel->result);
        if (interrupt(st) != 0) {
            set_interrupt(st, SEL_RESUME_SORT);
            return;
        }
        TIO_Rewind(sel->result);
    }
    // Removing duplicates runs on the sorted result and is followed by another sort. Each of these
    // steps has its own resume point, so a cut in one does not repeat the ones before it.
    if (sel->dedup) {
        if (iv < SEL_RESUME_FINAL_SORT) {
            clear_interrupt(st);
            TIO_ElimDups(sel->result);
            if (interrupt(st) != 0) {
                set_interrupt(st, SEL_RESUME_DEDUP);
                return;
            }
        }
        clear_interrupt(st);
        TIO_Sort(sel->result);
        if (interrupt(st) != 0) {
            set_interrupt(st, SEL_RESUME_FINAL_SORT);
            return;
        }
        TIO_Rewind(sel->result);
    }
    clear_interrupt(st);
    // Collecting leaves current at nunion. It goes back to 0, and reading 1 makes the fetches take
    // their rows from the result table.
    sel->current = 0;
    sel->reading = 1;
}

// COMMIT and ROLLBACK end the transaction as the call interface's transaction call does; the
// transaction-mode statements begin (ON) and end (OFF) transaction mode.
void ExecCommit(STMT* stmt) {
    CON* con = con_of(stmt);
    // A driver that could not do its part (a remote source refused the commit) has posted why;
    // the statement fails rather than report the transaction done.
    auto failed = [&] { STMT_ErrorWithState(__FILE__, __LINE__, stmt, 0, "S1000", "Transaction could not be completed"); };
    switch (STMT_Type(stmt)) {
    case STMT_TRANSMODE_ON:
        if (DS_Transact(con, 4) != 0) failed();
        return;
    case STMT_TRANSMODE_OFF:
        if (DS_Transact(con, 5) != 0) failed();
        return;
    default: break;
    }
    // Without an active transaction no driver is called and the result is 0. The locks below are
    // released all the same, because row locks can be held outside a transaction.
    const int rc = CON_TransactionActive(con) ? DS_Transact(con, STMT_Type(stmt) == STMT_COMMIT ? 2 : 3) : 0;
    CON_UnlockActiveLocks(con);
    CON_CloseFinal(con);
    CON_ResetTrans(con);
    // Reported last: the locks, the pending closes and the transaction state are dealt with even
    // when a driver refused its part.
    if (rc != 0) failed();
}

bool dba_user(CON* con) {
    const char* u = CON_GR_UID(con);
    // An exact comparison, in lower case, unlike same_user. A connection without a user name is
    // not the dba.
    return u != nullptr && std::strcmp(u, "dba") == 0;
}

// The temporary DBA right for the catalog work of CREATE and DROP; dropped on every way out.
struct TemporaryDba {
    CON* con;
    explicit TemporaryDba(CON* c) : con(c) { CON_SetBecomeDBA(con, 1); }
    ~TemporaryDba() {
        // The right is taken back only from other users under security; for the dba, or with
        // security off, the flag stays set.
        if (CON_GR_Security(con) && !dba_user(con)) CON_SetBecomeDBA(con, 0);
    }
};

// Letter case and trailing blanks do not count, so "Smith  " and "SMITH" are the same user.
bool same_user(const char* a, const char* b) {
    size_t la = std::strlen(a), lb = std::strlen(b);
    while (la > 0 && a[la - 1] == ' ') --la;
    while (lb > 0 && b[lb - 1] == ' ') --lb;
    if (la != lb) return false;
    for (size_t i = 0; i < la; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

void ExecCreate(STMT* stmt, CreateDetail* d) {
    CON* con = con_of(stmt);
    // An index on another user's table needs the dba: checked before the temporary right.
    if (d->kind == DDL_INDEX && CON_GR_Security(con) && !dba_user(con)) {
        auto* x = static_cast<CreateIndexDesc*>(d->desc);
        // An index statement that names no owner is judged by the connection's default owner.
        const char* owner = x->owner != nullptr ? x->owner : CON_DefaultOwner(con);
        const char* user = CON_GR_UID(con);
        if (owner != nullptr && *owner != 0 && (user == nullptr || !same_user(owner, user)))
            PROCERR(con, stmt, nullptr, 261, "CREATE", x->name);
    }
    TemporaryDba dba(con);
    switch (d->kind) {
    case DDL_TABLE: CreateTable(stmt, d->desc); break;
    case DDL_INDEX: CreateIndex(stmt, d->desc); break;
    case DDL_VIEW: CreateView(stmt, d->desc); break;
    default: STMT_ODBCError(__FILE__, __LINE__, stmt, "99999");
    }
}

void ExecDrop(STMT* stmt, DropDetail* d) {
    CON* con = con_of(stmt);
    bool checked = CON_GR_Security(con) && !dba_user(con);
    // The rights are checked before the temporary DBA right is raised.
    switch (d->kind) {
    case DDL_TABLE: {
        auto* t = static_cast<DropTableDesc*>(d->desc);
        if (checked && !CON_UpdatingDict(con)) PROCERR(con, stmt, nullptr, 259, "DROP", t->name);
        // Declared inside the case, so the right lasts exactly until the end of the block and is
        // dropped too if DropTable fails.
        TemporaryDba dba(con);
        if (CON_GR_Security(con)) gr_DropTable(con, t->qualifier, t->owner, t->name);
        DropTable(stmt, t);
        break;
    }
    case DDL_INDEX: {
        auto* x = static_cast<DropIndexDesc*>(d->desc);
        // Under security only the dba may drop an index. CREATE is wider, as it also lets the
        // table's owner through.
        if (checked) PROCERR(con, stmt, nullptr, 261, "DROP", x->name);
        TemporaryDba dba(con);
        DropIndex(stmt, x);
        break;
    }
    case DDL_VIEW: {
        auto* v = static_cast<DropViewDesc*>(d->desc);
        if (checked && !CON_UpdatingDict(con)) PROCERR(con, stmt, nullptr, 259, "DROP", v->name);
        TemporaryDba dba(con);
        DropView(stmt, d->desc);
        break;
    }
    default: STMT_ODBCError(__FILE__, __LINE__, stmt, "99999");
    }
}

}  // namespace

// ---- entry points ----------------------------------------------------------------------------

void Execute(STMT* stmt) {
    int32_t before = STMT_State(stmt);
    // Set before the statement runs, so it also holds while an interrupted statement waits for its
    // next call. Only an unknown type gets its former state back.
    STMT_SetState(stmt, STMT_STATE_EXECUTED);
    void* d = STMT_Detail(stmt);
    CON* con = con_of(stmt);
    switch (STMT_Type(stmt)) {
    case STMT_SELECT:
        STMT_SetCursorName(stmt, nullptr);
        ExecSelect(static_cast<SEL*>(d));
        return;
    case STMT_DELETE: ExecDelete(static_cast<DeleteDetail*>(d)); return;
    case STMT_INSERT: ExecInsert(static_cast<InsertDetail*>(d)); return;
    case STMT_UPDATE: ExecUpdate(static_cast<UpdateDetail*>(d)); return;
    case STMT_CREATE: ExecCreate(stmt, static_cast<CreateDetail*>(d)); return;
    case STMT_DROP: ExecDrop(stmt, static_cast<DropDetail*>(d)); return;
    case STMT_ALTER: AlterTable(static_cast<AlterDetail*>(d)); return;
    case STMT_TRANSMODE_ON:
    case STMT_COMMIT:
    case STMT_ROLLBACK:
    case STMT_TRANSMODE_OFF: ExecCommit(stmt); return;
    case STMT_GRANT:
    case STMT_REVOKE: process_grant_revoke(con, STMT_SqlStr(stmt)); return;
    case STMT_USER: process_user_admin(con, STMT_SqlStr(stmt)); return;
    case STMT_EXCLUDE: process_exclude(con, STMT_SqlStr(stmt)); return;
    case STMT_LOCK:
    case STMT_UNLOCK: ExecLock(static_cast<LockDetail*>(d)); return;
    default:
        STMT_SetState(stmt, before);
        STMT_ODBCError(__FILE__, __LINE__, stmt, "99999");
    }
}

int Fetch(STMT* stmt) {
    SEL* sel = select_of(stmt);
    int rc = fetch_move(sel);
    // The read has already filled the bound columns. They are filled again after the hook so that
    // the application gets the row as the hook left it.
    if (rc == 0 && sel->row_hook != nullptr) {
        sel->row_hook(sel->result);
        DoBoundColumns(sel->result);
    }
    return rc;
}

int FetchThis(STMT* stmt) { return DoBoundColumns(select_of(stmt)->result); }

int Rewind(STMT* stmt) { return SEL_Rewind(select_of(stmt)); }

int32_t QRY_EF_RowCount(STMT* stmt) {
    SEL* sel = select_of(stmt);
    // Counted from the first row, position already is the row number. Counted from the end, the
    // rows have to be walked to learn their total.
    if (sel->position >= 0) return sel->position;
    QRY* q = first_query(sel);
    int32_t from_end = sel->position;
    q->orientation = FETCH_FIRST;
    if (fetch_move(sel) != 0) return 0;
    int rc;
    do {
        q->orientation = FETCH_NEXT;
        rc = fetch_move(sel);
    } while (rc == 0);
    if (rc != FETCH_NO_ROW) return 0;
    q->orientation = FETCH_RELATIVE;
    // After the walk, position is the total and the cursor is past the end. With ten rows and
    // from_end = -3, the steps back land on 10, 9 and 8, so the cursor is on its old row again and
    // the answer is 8. A walk that is cut gives 0.
    q->offset = from_end;
    return fetch_move(sel) == 0 ? sel->position : 0;
}

int CloseStmt(STMT* stmt) {
    void* d = STMT_Detail(stmt);
    if (d != nullptr) switch (STMT_Type(stmt)) {
        case STMT_SELECT: {
            auto* sel = static_cast<SEL*>(d);
            for (int b = 0; b < sel->nunion; ++b) QRY_Close(sel->queries[b]);
            TIO_Close(sel->result);
            break;
        }
        case STMT_DELETE: QRY_Close(static_cast<DeleteDetail*>(d)->query); break;
        case STMT_INSERT: {
            auto* ins = static_cast<InsertDetail*>(d);
            QRY_Close(ins->target);
            QRY_Close(ins->source);
            TIO_Close(ins->ordered);
            break;
        }
        case STMT_UPDATE: {
            auto* up = static_cast<UpdateDetail*>(d);
            // The query of an UPDATE ... WHERE CURRENT OF is not closed here; only a searched
            // UPDATE closes its own.
            if (up->cursor == nullptr) QRY_Close(up->query);
            break;
        }
        case STMT_LOCK:
        case STMT_UNLOCK: TIO_Close(static_cast<LockDetail*>(d)->table); break;
        default: break;
        }
    STMT_SetState(stmt, STMT_STATE_IDLE);
    return PrologMsg(stmt);
}

QRY* ViewQuery(QRY* qry) {
    STMT* nested = QRY_Stmt(qry);
    if (void* view = STMT_ViewLoopBack(nested))
        if (QRY* outer = ViewOuterQuery(view)) return outer;
    STMT* parent = STMT_Parent(nested);
    if (parent == nullptr) return qry;
    if (STMT_Type(parent) != STMT_SELECT || STMT_Detail(parent) == nullptr) STMT_ODBCError(__FILE__, __LINE__, parent, "24000");
    auto* sel = static_cast<SEL*>(STMT_Detail(parent));
    // After the last branch is read out, current equals nunion, which is no branch. The last one
    // is used then, and the first if the index would be negative.
    int b = sel->current < sel->nunion ? sel->current : sel->nunion - 1;
    return sel->queries[b < 0 ? 0 : b];
}

int DoBoundColumns(TAB* tab) {
    STMT_DoBoundColumns(tab->stmt, tab);
    return TAB_NumCol(tab);
}

void table_copy(TAB* dst, TAB* src, const uint8_t* masked) {
    // Clearing first settles the columns that the loop skips: those null in the source, and those
    // beyond the shorter of the two tables.
    TAB_Zero(dst);
    int n = TAB_NumCol(dst) < TAB_NumCol(src) ? TAB_NumCol(dst) : TAB_NumCol(src);
    for (int i = 0; i < n; ++i) {
        COL* s = TAB_Column(src, i);
        COL* d = TAB_Column(dst, i);
        if (s->null) continue;
        // Null was tested before the mask, so a masked column shows "*" for a value and stays null
        // for a null.
        if (masked != nullptr && masked[i]) {
            CToC(dst->stmt, 1, "*", d->ctype, d->field, d->length);
        } else if (s->ctype == d->ctype && s->length == d->length) {
            std::memcpy(d->field, s->field, static_cast<size_t>(d->length));
        } else {
            CToC(dst->stmt, s->ctype, s->field, d->ctype, d->field, d->length);
        }
        d->null = 0;
        d->changed = 1;
    }
}

// ---- the SELECT's row source -----------------------------------------------------------------

int SEL_Next(SEL* sel) {
    QRY* q0 = first_query(sel);
    bool prior = q0->orientation == FETCH_PRIOR;
    if (sel->reading == 1) {
        int rc;
        // TIO_NOTFOUND is not the end of the table here, so reading goes on in the same direction
        // until a row, the end or an interruption.
        do rc = prior ? TIO_Previous(sel->result) : TIO_Sequential(sel->result);
        while (rc == TIO_NOTFOUND);
        if (rc == TIO_OK) {
            DoBoundColumns(sel->result);
            return 0;
        }
        return rc == TIO_INTERRUPTED ? 2 : -1;
    }
    while (sel->current >= 0 && sel->current < sel->nunion) {
        QRY* q = sel->queries[sel->current];
        // The direction is set on the first query only, so the branch being read has to be given
        // it before each read.
        if (q != q0) q->orientation = q0->orientation;
        int rc = QRY_Next(q);
        if (rc == 0) {
            deliver(sel, q);
            if (sel->reading == 2) DoBoundColumns(sel->result);
            return 0;
        }
        if (rc == 2) return 2;
        if (prior) {
            // Backward over the branches: the one before is read from its end.
            if (sel->current == 0) return -1;
            --sel->current;
            restart_branch(sel->queries[sel->current], true);
            continue;
        }
        ++sel->current;
        // A branch read earlier in a streamed SELECT still holds its old run state and has to be
        // put back to its start. One with state 0 starts by itself.
        if (sel->current < sel->nunion && sel->queries[sel->current]->state != 0 && sel->reading == 2)
            restart_branch(sel->queries[sel->current], false);
    }
    if (!has_index(q0->result)) sel->reading = 0;
    return -1;
}

int SEL_Rewind(SEL* sel) {
    QRY* q0 = first_query(sel);
    q0->end_marker = -1;
    sel->current = 0;
    if (sel->materialised) {
        sel->reading = 1;
        TIO_Rewind(sel->result);
        return 0;
    }
    int32_t orientation = q0->orientation;
    // Only the first branch is put back. The later ones are restarted by SEL_Next as it reaches
    // them.
    restart_branch(q0, false);
    q0->end_marker = -1;
    // A leftover PRIOR would make the read that follows go backward from before the first row, so
    // it becomes a NEXT.
    q0->orientation = orientation == FETCH_PRIOR ? FETCH_NEXT : orientation;
    sel->reading = 2;
    return 0;
}

int SEL_Wind(SEL* sel) {
    QRY* q0 = first_query(sel);
    if (sel->materialised) {
        sel->reading = 1;
        // Unlike SEL_Rewind, which stops before the first row, this lands on the last row and
        // fills the bound columns. An empty result gives -1.
        int rc = TIO_Last(sel->result, 0);
        if (rc != TIO_OK) return -1;
        DoBoundColumns(sel->result);
        return 0;
    }
    sel->current = sel->nunion - 1;
    QRY* last = sel->queries[sel->current];
    sel->reading = 2;
    if (has_index(last->result) && last->state == 2) {
        if (TIO_Last(last->result, 0) != TIO_OK) return -1;
        deliver(sel, last);
        DoBoundColumns(sel->result);
        q0->orientation = FETCH_PRIOR;
        return 0;
    }
    // The last branch is put after its end and read backward. If it has no rows, SEL_Next goes on
    // to the branch before it, so the last row of the whole UNION is found.
    restart_branch(last, true);
    // Set on the first query and before the read, because SEL_Next takes its direction from there.
    q0->orientation = FETCH_PRIOR;
    return SEL_Next(sel);
}
