// stmt.cpp - the statement object (see stmt.h).
#include "engine/api/stmt.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/mm.h"
#include "common/util.h"
#include "engine/api/rset.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/map.h"
#include "engine/api/qry.h"
#include "engine/api/tab.h"
#include "engine/compiler/code.h"
#include "engine/exec/num.h"
#include "engine/api/colconv.h"
#include "engine/datasource/tio.h"
#include "head/exec_iface.h"
#include "engine/api/prm.h"
#include "head/trap.h"
#include "head/view_iface.h"
#include "head/codes.h"
#include "engine/datasource/view.h"
#include "engine/exec/exec.h"

namespace {

// Process-wide state of the module: the counter behind automatic cursor names.
struct StmtModule {
    // Raised before use, so the first automatic name of the process is SQL_CUR00000001.
    uint32_t cursor_counter = 0;
};
// The static is built on the first call, so it does not depend on the order in which other files'
// globals are initialised.
StmtModule& module() {
    static StmtModule m;
    return m;
}

// These texts are printf formats that receive one int each, so a changed text must keep exactly
// one %d.
constexpr char kNotSupported[] = "SQLSetStmtOption Option '%d' is not supported ";
constexpr char kGetNotSupported[] = "SQLGetStmtOption Option '%d' is not supported ";
constexpr char kAsyncNotSupported[] = "SQLSetStmtOption - SQL_ASYNC_ENABLE not supported (%d)";
constexpr char kRowsetNotSupported[] = "SQLSetStmtOption - SQL_ROWSET_SIZE (%d) is not supported";

// The statement whose diagnostics and trap a view chain shares.
STMT* outermost(STMT* stmt) {
    while (stmt->parent != nullptr) stmt = stmt->parent;
    // A statement that belongs to no view is its own outermost statement.
    return stmt;
}

// The detail pointer has a different type for each statement type, so the type is checked before
// the cast; a statement that is not a query gives NULL.
SEL* select_detail(STMT* stmt) {
    return stmt->type == STMT_SELECT ? static_cast<SEL*>(stmt->detail) : nullptr;
}

// The first table of a query, NULL when it has none.
TAB* first_table(QRY* qry) { return QRY_NumTable(qry) > 0 ? QRY_Table(qry, 0) : nullptr; }

// A NULL query is accepted, so callers can pass an optional part of a statement, such as the
// source query of an insert, without a check.
void unlock_tables(QRY* qry) {
    for (int i = 0; qry != nullptr && i < QRY_NumTable(qry); ++i)
        if (TAB* t = QRY_Table(qry, i)) TAB_MaybeUnlock(t);
}

// Refusal of an option: under SetOptionWarn a warning and 0, else the SQLSTATE with the text.
int refuse_option(STMT* stmt, const char* state, const char* fmt, int value) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, value);
    if (CON_SetOptionWarn(stmt->con)) {
        LOGMSG(stmt->con, LOG_WRN, "%s", text);
        return 0;
    }
    // This raises the trap and does not come back, which is why no value is returned after it.
    STMT_ODBCErrorWithMessage(__FILE__, __LINE__, stmt, state, text);
}

// Option numbers are 16-bit unsigned on the call interface: a text shows 65535, not -1.
int option_number(int16_t option) { return static_cast<uint16_t>(option); }

// These two types get the separator, padding and zero handling when they are bound as text, in
// both directions.
bool is_decimal(int32_t sqltype) { return sqltype == SQL_NUMERIC_CODE || sqltype == SQL_DECIMAL_CODE; }

// Removes leading zeros and blanks of a decimal text (after a "-"), unless nothing would remain.
void strip_leading_zeros(char* text, int32_t* length) {
    // For example, -007.50 becomes -7.50 and 0.5 becomes .5, while 000 stays as it is because the
    // scan reaches the end of the text.
    char* start = text;
    if (char* minus = std::strchr(text, '-')) start = minus + 1;
    char* p = start;
    while (*p == '0' || *p == ' ') ++p;
    if (p == start || *p == '\0') return;
    // Source and target overlap, so this has to be memmove; the + 1 carries the terminator along.
    std::memmove(start, p, std::strlen(p) + 1);
    *length = static_cast<int32_t>(std::strlen(text));
}

// Takes the statement out of its connection's list; nothing the connection keeps points at it.
void unlink(STMT* stmt) {
    CON* con = stmt->con;
    // The walk holds the address of the link, so removing the first statement needs no special
    // case.
    for (STMT** p = &con->Stmts; *p != nullptr; p = &(*p)->next) {
        if (*p == stmt) {
            *p = stmt->next;
            break;
        }
    }
    // The connection's other references are cleared here too: the last active statement, and the
    // parent link of each statement nested in this one. Otherwise they would point at memory that
    // is about to be released.
    if (con->LastActiveStmt == stmt) con->LastActiveStmt = nullptr;
    for (STMT* s = con->Stmts; s != nullptr; s = s->next)
        if (s->parent == stmt) s->parent = nullptr;
    stmt->next = nullptr;
    stmt->tag = 0;   // no handle reaches it any more
}

// Copies the cursor name into the statement's buffer (made on first use), cut to 18 characters.
void store_cursor_name(STMT* stmt, const char* name, size_t n) {
    // The permanent pool is not touched by STMT_Purge, so the cursor name survives a new prepare.
    if (stmt->cursor_name == nullptr)
        stmt->cursor_name = static_cast<char*>(STMT_PermAlloc(stmt, kCursorNameSize));
    // The buffer holds kCursorNameMax characters and a terminator. A longer name is cut silently
    // here, while STMT_NameCursor refuses it beforehand.
    if (n > kCursorNameMax) n = kCursorNameMax;
    std::memcpy(stmt->cursor_name, name, n);
    stmt->cursor_name[n] = '\0';
}

// Another statement of the same connection carrying the name (the statement itself excluded).
STMT* other_with_name(STMT* stmt, const char* name) {
    for (STMT* s = stmt->con->Stmts; s != nullptr; s = s->next)
        if (s != stmt && s->cursor_name != nullptr && cbeq(s->cursor_name, name)) return s;
    return nullptr;
}

}  // namespace

// ---- creation, lookup, destruction -----------------------------------------------------------

STMT* STMT_New(CON* con) {
    // The record is built inside its own main pool, so releasing that pool releases the statement.
    // CON_ODBCError must not return on failure, because the next step builds the object in raw.
    void* raw = nullptr;
    MemPool* main = MM_Root(sizeof(STMT), &raw);
    if (main == nullptr) CON_ODBCError(__FILE__, __LINE__, con, SQLSTATE_MEMORY);
    STMT* stmt = new (raw) STMT{};
    stmt->errors = ErrorSlot(main, nullptr);
    // Each pool is requested only if the step before it succeeded, so the single test of perm
    // below covers the error slot and both pools.
    MemPool* temp = stmt->errors != nullptr ? MM_New(nullptr) : nullptr;
    MemPool* perm = temp != nullptr ? MM_New(nullptr) : nullptr;
    if (perm == nullptr) {
        MM_Release(temp);
        MM_Release(main);
        CON_ODBCError(__FILE__, __LINE__, con, SQLSTATE_MEMORY);
    }
    // The tag is set once everything has been allocated; from then on STMT_Deref recognises the
    // record.
    stmt->tag = STMT_TAG;
    stmt->main_pool = main;
    stmt->temp_pool = temp;
    stmt->perm_pool = perm;
    MM_SetOwner(main, stmt);
    MM_SetOwner(temp, stmt);
    MM_SetOwner(perm, stmt);
    stmt->con = con;
    // New statements go to the head of the connection's list, so searches meet the newest one
    // first.
    stmt->next = con->Stmts;
    con->Stmts = stmt;
    stmt->read_only = CON_ReadOnly(con);
    // The engine's own statements get -1, no limit, so a client's default maximum cannot cut their
    // results.
    stmt->max_rows = con->InternalMode ? -1 : CON_DefaultMaxRows(con);
    // The first-row prefetch is armed only when the connection is marked for it and asynchronous
    // execution is on. Later changes on the connection do not alter existing statements.
    stmt->async_phase = (CON_AsyncExecOnly(con) && CON_AsyncEnable(con) == 2) ? 1 : 0;
    return stmt;
}

// The parent link is what ties the nested statement to its owner: STMT_ClearView finds it that
// way, and errors raised on it climb the link to the outermost statement.
STMT* STMT_NewView(CON* con, STMT* parent, void* view) {
    STMT* stmt = STMT_New(con);
    stmt->parent = parent;
    stmt->view = view;
    return stmt;
}

STMT* STMT_Deref(int32_t handle) {
    void* obj = MAP_UnixHandle(handle);
    // The tag check rejects handles of other object kinds and statements already unlinked, whose
    // tag is 0.
    return OBJ_Tag(obj) == STMT_TAG ? static_cast<STMT*>(obj) : nullptr;
}

STMT* STMT_OK(int32_t handle) {
    STMT* stmt = STMT_Deref(handle);
    if (stmt == nullptr) return nullptr;
    // Statements that failed in an earlier call are released here, because that call has unwound
    // by now and no frame of it can still write into them.
    STMT_ReleaseFailed(stmt);
    InitErrors(stmt->errors);
    CON_SetLastActiveStmt(stmt->con, stmt);
    return stmt;
}

void STMT_ReleaseFailed(STMT* stmt) {
    while (STMT* f = stmt->failed) {
        // The entry is taken off the list before its memory goes, as its next field lies in its
        // own main pool. The main pool is released last for the same reason.
        stmt->failed = f->next;
        STMT_ReleaseFailed(f);
        MM_Release(f->temp_pool);
        MM_Release(f->perm_pool);
        MM_Release(f->main_pool);
    }
}

void STMT_Destroy(STMT* stmt) {
    if (stmt->cached_rset != nullptr) RSET_StatementGone(stmt);   // the cache must not keep a freed set
    STMT_ReleaseFailed(stmt);
    // The statement must leave the connection's list before its memory is released, or the next
    // walk of the list would read a freed record.
    unlink(stmt);
    stmt->cursor_name = nullptr;
    stmt->tag = 0;
    MM_Release(stmt->temp_pool);
    MM_Release(stmt->perm_pool);
    MM_Release(stmt->main_pool);   // the record goes with it
}

void STMT_Free(STMT* stmt, int16_t option) {
    switch (option) {
    case SQL_FREE_CLOSE:
        // A closed or dropped statement loses its direct action, so STMT_PerformDirectAction
        // answers -1 until a new one is set.
        stmt->direct_action = nullptr;
        if (stmt->state != STMT_STATE_IDLE) CloseStmt(stmt);
        break;
    case SQL_FREE_DROP:
        stmt->direct_action = nullptr;
        if (stmt->state != STMT_STATE_IDLE) {
            // The state is set before the close, so CloseStmt runs with the statement already
            // marked as being dropped.
            stmt->state = STMT_STATE_DROPPING;
            CloseStmt(stmt);
        }
        // Nested statements go first: they are found through their parent link, which unlink
        // clears when the parent is destroyed.
        STMT_ClearView(stmt);
        STMT_Destroy(stmt);
        break;
    case SQL_FREE_UNBIND:
        // Unbinding only clears the flag. The record stays in the permanent pool, and STMT_BindCol
        // uses it again for the same column.
        for (BoundColumn* b = stmt->bound; b != nullptr; b = b->next) b->bound = 0;
        break;
    case SQL_FREE_RESET_PARAMS:
        for (PRM* p = stmt->params; p != nullptr; p = PRM_Next(p)) PRM_ResetBound(p);
        break;
    default:
        break;
    }
}

void STMT_ClearView(STMT* stmt) {
    // The nested statements are the ones whose parent is this statement; each drop unlinks one.
    for (;;) {
        STMT* nested = nullptr;
        // The search restarts at the head after each drop, because dropping a nested statement can
        // remove further ones and would invalidate a saved position.
        for (STMT* s = stmt->con->Stmts; s != nullptr && nested == nullptr; s = s->next)
            if (s->parent == stmt) nested = s;
        if (nested == nullptr) return;
        // Option 1 is a drop, which calls STMT_ClearView in turn, so views nested in views are
        // removed from the inside out.
        STMT_Free(nested, 1);
    }
}

STMT* STMT_ViaCursorName(CON* con, const char* name) {
    for (STMT* s = con->Stmts; s != nullptr; s = s->next)
        if (s->cursor_name != nullptr && cbeq(s->cursor_name, name)) return s;
    return nullptr;
}

STMT* STMT_Next(STMT* stmt) { return stmt->next; }

// ---- memory ----------------------------------------------------------------------------------

void* STMT_Alloc(STMT* stmt, size_t n) { return MM_Allocate(stmt->main_pool, n); }
// The old block must come from STMT_Alloc, because the call works on the main pool.
void* STMT_Realloc(STMT* stmt, void* old, size_t oldlen, size_t newlen) {
    return MM_Reallocate(stmt->main_pool, old, oldlen, newlen);
}
// This memory lasts until STMT_TmpPurge or STMT_Purge, whichever comes first.
void* STMT_TmpAlloc(STMT* stmt, size_t n) { return MM_Allocate(stmt->temp_pool, n); }
// Neither purge empties this pool; what must outlast a prepare, such as bindings and the cursor
// name, belongs here.
void* STMT_PermAlloc(STMT* stmt, size_t n) { return MM_Allocate(stmt->perm_pool, n); }

void STMT_Purge(STMT* stmt) {
    if (stmt->cached_rset != nullptr) RSET_StatementGone(stmt);   // the set lives in the main pool
    STMT_ReleaseFailed(stmt);
    // The statement record itself lies in the main pool and is used right afterwards, so MM_Purge
    // has to keep that root block.
    MM_Purge(stmt->main_pool);
    MM_Purge(stmt->temp_pool);
    // The old error slot was allocated from the main pool, so a new one is made after the purge.
    stmt->errors = ErrorSlot(stmt->main_pool, nullptr);
    // What lived in the purged pools is gone: no pointer to it may survive.
    stmt->code = nullptr;
    // With the type back at 0, select_detail and the type switches no longer treat the cleared
    // detail as a query or a change.
    stmt->type = 0;
    stmt->effective_type = 0;
    stmt->detail = nullptr;
    stmt->sql = nullptr;
    stmt->sql_len = 0;
}

void STMT_TmpPurge(STMT* stmt) {
    MM_Purge(stmt->temp_pool);
    // The pointer is dropped with the pool, and STMT_Code makes a new code object when it is next
    // asked.
    stmt->code = nullptr;
}

// The code object is made on first use, so a statement that needs none does not pay for it.
CODE* STMT_Code(STMT* stmt) {
    if (stmt->code == nullptr) stmt->code = CODE_New(stmt);
    return stmt->code;
}

// ---- diagnostics and the trap ----------------------------------------------------------------

void STMT_PostError(const char* file, int line, STMT* stmt, const char* state, int32_t native,
                    const char* text) {
    // An error inside a view is recorded on the outermost statement, the one the failing nested
    // statements are unwound to.
    STMT* top = outermost(stmt);
    if (top->errors == nullptr) top->errors = ErrorSlot(top->main_pool, nullptr);
    // The record is allocated from the outermost statement's pool, so it outlives the nested
    // statement that raised it.
    PostError(file, line, top->main_pool, top->errors, state, native, text);
}

// Every raising function here ends in this one. It detaches the nested statements of the failing
// view chain, parks them on the outermost statement and throws with that statement, so code after
// a call is not reached.
void STMT_ErrorTrap(STMT* stmt) {
    CON* con = stmt->con;
    const char* gr = CON_GR_UID(con);
    // The setting is switched off before the throw, because the frames being left do not run their
    // remaining statements.
    if (gr != nullptr && std::strcmp(gr, "dba") != 0) CON_SetBecomeDBA(con, 0);
    STMT* top = outermost(stmt);
    // The failing nested statements leave the connection at once, but their memory is released
    // only after the call has unwound: scope guards of the frames being left may still write
    // into them. The nested statements below them go too: left in the list they would outlive
    // the statement reading their view (found first, while their parent links still say so).
    std::vector<STMT*> doomed;
    // The chain runs from the failing statement up to, but not including, the outermost one. If
    // top reads view A and A reads view B, a failure in B covers B and A.
    auto in_chain = [stmt, top](STMT* p) {
        for (STMT* c = stmt; c != nullptr && c != top; c = c->parent)
            if (c == p) return true;
        return false;
    };
    for (STMT* s = con->Stmts; s != nullptr; s = s->next) {
        // Chain members are skipped here, as the loop at the end handles them. A sibling view
        // whose ancestors are not in the chain stays alive.
        if (in_chain(s)) continue;
        for (STMT* p = s->parent; p != nullptr; p = p->parent)
            if (in_chain(p)) {
                doomed.push_back(s);
                break;
            }
    }
    // Unlinking changes the list and clears parent links, so it starts only after the collecting
    // loop has finished.
    for (STMT* s : doomed) {
        if (s->view != nullptr) ViewSetClosed(s->view);
        unlink(s);
        // The next field, cleared by unlink, now links the list that STMT_ReleaseFailed empties.
        s->next = top->failed;
        top->failed = s;
    }
    // The walk goes from the inside out. Unlinking a parent first would clear the child's parent
    // link and end the walk too early.
    while (stmt->parent != nullptr) {
        STMT* parent = stmt->parent;
        if (stmt->view != nullptr) ViewSetClosed(stmt->view);
        unlink(stmt);
        stmt->next = top->failed;
        top->failed = stmt;
        stmt = parent;
    }
    // By now stmt is the outermost statement, so the handler receives the one that holds the
    // diagnostics; -1 is the answer for a failed call.
    throw ErrorTrap{stmt, -1};
}

// Does not return: the error is posted first, while the parent links still lead to the outermost
// statement, then the trap is raised.
void STMT_ODBCError(const char* file, int line, STMT* stmt, const char* state) {
    STMT_PostError(file, line, stmt, state, 0, nullptr);
    STMT_ErrorTrap(stmt);
}

void STMT_ODBCErrorWithMessage(const char* file, int line, STMT* stmt, const char* state, const char* text) {
    STMT_PostError(file, line, stmt, state, 0, text);
    STMT_ErrorTrap(stmt);
}

// For errors that have a native number but no SQLSTATE of their own; the state is the general
// error.
void STMT_Error(const char* file, int line, STMT* stmt, int32_t native, const char* text) {
    STMT_PostError(file, line, stmt, SQLSTATE_GENERAL_ERROR, native, text);
    STMT_ErrorTrap(stmt);
}

void STMT_ErrorWithState(const char* file, int line, STMT* stmt, int32_t native, const char* state,
                         const char* text) {
    STMT_PostError(file, line, stmt, state, native, text);
    STMT_ErrorTrap(stmt);
}

ERR* STMT_GetError(STMT* stmt) { return GetError(stmt->errors); }

// ---- accessors -------------------------------------------------------------------------------

CON* STMT_Connection(STMT* stmt) { return stmt->con; }
// Type and detail must be set together, because the type decides which structure the detail
// pointer is cast to.
void STMT_SetDetail(STMT* stmt, int32_t type, void* detail) {
    stmt->type = type;
    stmt->effective_type = type;
    stmt->detail = detail;
}
int32_t STMT_Type(STMT* stmt) { return stmt->type; }
void* STMT_Detail(STMT* stmt) { return stmt->detail; }
int32_t STMT_Effective_Type(STMT* stmt) { return stmt->effective_type; }
// Only the effective type changes. The real type stays, and select_detail and the casts of the
// detail go by that one.
void STMT_EffectiveSelect(STMT* stmt) { stmt->effective_type = STMT_SELECT; }
void STMT_EffectiveRevert(STMT* stmt) { stmt->effective_type = stmt->type; }
void STMT_SetState(STMT* stmt, int32_t state) { stmt->state = state; }
int32_t STMT_State(STMT* stmt) { return stmt->state; }
void STMT_SetRowCount(STMT* stmt, int32_t n) { stmt->row_count = n; }
int32_t STMT_RowCount(STMT* stmt) { return stmt->row_count; }
void STMT_SetSqlStr(STMT* stmt, char* text) {
    // The pointer is kept, not copied, so the text must live as long as the statement uses it;
    // STMT_Purge sets it back to NULL. The time stamp records when the text was set.
    stmt->sql = text;
    gettimeofday(&stmt->parsed_at, nullptr);
}
char* STMT_SqlStr(STMT* stmt) { return stmt->sql; }
// The length is stored as given and not measured, so whoever replaces the text has to set it as
// well.
void STMT_SetSqlStrLen(STMT* stmt, int32_t length) { stmt->sql_len = length; }
int32_t STMT_SqlStrLen(STMT* stmt) { return stmt->sql_len; }
void STMT_SetMaxRows(STMT* stmt, int32_t rows) { stmt->max_rows = rows; }
int32_t STMT_MaxRows(STMT* stmt) { return stmt->max_rows; }
void STMT_SetReadOnly(STMT* stmt, int32_t v) { stmt->read_only = v; }
int32_t STMT_ReadOnly(STMT* stmt) { return stmt->read_only; }
void STMT_SetLeaveDates(STMT* stmt, int32_t v) { stmt->leave_dates = v; }
int32_t STMT_LeaveDates(STMT* stmt) { return stmt->leave_dates; }
void STMT_SetCancelled(STMT* stmt, int32_t v) { stmt->cancelled = v; }
int32_t STMT_Cancelled(STMT* stmt) { return stmt->cancelled; }
void STMT_SetAsyncFlag(STMT* stmt, int32_t v) { stmt->async_phase = v; }
int32_t STMT_AsyncFlag(STMT* stmt) { return stmt->async_phase; }
void STMT_SetAsyncReturn(STMT* stmt, int32_t v) { stmt->async_return = v; }
int32_t STMT_AsyncReturn(STMT* stmt) { return stmt->async_return; }
void STMT_SetExecOrFetch(STMT* stmt, int32_t v) { stmt->exec_or_fetch = v; }
int32_t STMT_GetExecOrFetch(STMT* stmt) { return stmt->exec_or_fetch; }
void STMT_SetUsrStorage(STMT* stmt, void* p) { stmt->usr_storage = p; }
void* STMT_UsrStorage(STMT* stmt) { return stmt->usr_storage; }
void STMT_SetInternal(STMT* stmt, int32_t v) { stmt->internal = v; }
// A NULL statement is accepted and counts as not internal.
int STMT_Internal(STMT* stmt) { return stmt != nullptr && stmt->internal ? 1 : 0; }
int STMT_IsCatalogResult(STMT* stmt) { return STMT_Internal(stmt); }
// The pointer is kept, so the name must outlive the statement's use of it.
void STMT_SetViewName(STMT* stmt, const char* name) { stmt->view_name = name; }
const char* STMT_ViewName(STMT* stmt) { return stmt->view_name; }
STMT* STMT_Parent(STMT* stmt) { return stmt->parent; }
void* STMT_ViewLoopBack(STMT* stmt) { return stmt->view; }
int32_t STMT_Special(STMT* stmt) { return stmt->special; }
const char* STMT_CursorName(STMT* stmt) { return stmt->cursor_name; }
int STMT_CursorExists(STMT* stmt) { return stmt->cursor_name != nullptr && stmt->cursor_name[0] != '\0'; }
void STMT_SetCursorType(STMT* stmt, int32_t type) { stmt->cursor_type = type; }
int32_t STMT_CursorType(STMT* stmt) { return stmt->cursor_type; }
// The interrupt flag is held by the connection for this statement, not in the statement record.
void STMT_SetAsyncInterrupt(STMT* stmt, int32_t flag) { CON_SetAsyncInterrupt(stmt->con, stmt, flag); }
int32_t STMT_AsyncInterrupt(STMT* stmt) { return CON_AsyncInterrupt(stmt->con, stmt); }

int STMT_SetSpecial(STMT* stmt, const char* key, const char* value) {
    // A NULL key clears only the statement's own flag; nothing on the connection is changed.
    if (key == nullptr) {
        stmt->special = 0;
        return 0;
    }
    stmt->special = 1;
    return CON_SetSpecial(stmt->con, key, value);
}

// ---- parameters ------------------------------------------------------------------------------

void STMT_ClearParam(STMT* stmt) { stmt->param_count = 0; }

int STMT_GotParam(STMT* stmt) {
    // Numbers follow the order of the calls: the first after STMT_ClearParam gives 1. A parameter
    // that already has the number, say from an earlier binding, is kept instead of being replaced.
    int32_t n = ++stmt->param_count;
    if (PRM_Find(stmt, n) == nullptr) PRM_New(stmt, n);
    return n;
}

int32_t STMT_NumParams(STMT* stmt) { return stmt->param_count; }
PRM* STMT_NewParam(STMT* stmt, int32_t number) { return PRM_New(stmt, number); }
// The position is stored in the statement, so two walks over its parameters cannot be nested.
PRM* STMT_FirstParam(STMT* stmt) { return stmt->param_cursor = stmt->params; }
PRM* STMT_NextParam(STMT* stmt) {
    // At the end the position becomes NULL and stays so; further calls keep answering NULL.
    if (stmt->param_cursor != nullptr) stmt->param_cursor = PRM_Next(stmt->param_cursor);
    return stmt->param_cursor;
}
PRM* STMT_CurrParam(STMT* stmt) { return stmt->param_cursor; }

// ---- the compiled statement ------------------------------------------------------------------

QRY* STMT_Query(STMT* stmt) {
    // A statement that is not a compiled query raises an error here instead of answering NULL, so
    // callers can use the result without a check.
    SEL* sel = select_detail(stmt);
    if (sel == nullptr || sel->nunion < 1 || sel->queries == nullptr)
        STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_GENERAL_ERROR);
    if (sel->nunion > 1 && stmt->cursor_type == CURSOR_FORWARD_ONLY) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_GENERAL_ERROR);
    return sel->queries[0];
}

int32_t STMT_NUnion(STMT* stmt) {
    SEL* sel = select_detail(stmt);
    return sel != nullptr ? sel->nunion : 0;
}

int32_t STMT_NumFiles(STMT* stmt) {
    SEL* sel = select_detail(stmt);
    // -1 means there is no single query to count for, which a caller can tell apart from a query
    // with 0 tables.
    if (sel == nullptr || sel->nunion != 1 || sel->queries == nullptr) return -1;
    return QRY_NumTable(sel->queries[0]);
}

COL* STMT_ResultColumn(STMT* stmt, int16_t n) {
    SEL* sel = select_detail(stmt);
    // Two refusals are kept apart: no query on the statement is a cursor state error, while a
    // number outside 1 to the column count is a column number error.
    if (sel == nullptr) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_CURSOR_STATE);
    if (n <= 0 || sel->result == nullptr || n > TAB_NumCol(sel->result))
        STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_COLUMN_NUMBER);
    // Result columns count from 1 on the call interface and from 0 in the table.
    return TAB_Column(sel->result, n - 1);
}

int32_t STMT_NumResultCols(STMT* stmt) {
    SEL* sel = select_detail(stmt);
    return sel != nullptr ? sel->ncols : 0;
}

int STMT_IsSelectForUpdate(STMT* stmt) {
    SEL* sel = select_detail(stmt);
    // The field holds a marker value, so it is compared with that marker rather than tested for
    // nonzero.
    return sel != nullptr && sel->for_update == kForUpdateMarker ? 1 : 0;
}

int32_t STMT_ScrollMode(STMT* stmt) {
    switch (stmt->cursor_type) {
    case CURSOR_DYNAMIC: return 1;
    case CURSOR_STATIC: return 2;
    default: return 0;
    }
}

int STMT_AllColumnsUpdatable(STMT* stmt) {
    SEL* sel = select_detail(stmt);
    if (sel == nullptr || sel->result == nullptr) return 0;
    // Updating needs either FOR UPDATE or a scrollable cursor; a plain forward-only query answers
    // 0 without looking at its columns.
    if (sel->for_update != kForUpdateMarker && STMT_ScrollMode(stmt) == 0) return 0;
    for (int i = 0; i < TAB_NumCol(sel->result); ++i)
        if (!COL_Updateable(TAB_Column(sel->result, i))) return 0;
    return 1;
}

void STMT_SetOrientation(STMT* stmt, int32_t orientation, int32_t offset) {
    // The orientation goes to the query, not the statement; STMT_Query raises an error when there
    // is none.
    QRY_SetOrientation(STMT_Query(stmt), orientation, offset);
}

void STMT_UnlockQueryTables(QRY* qry) {
    if (qry == nullptr) return;
    unlock_tables(qry);
    // Subqueries can hold locked tables of their own, at any depth, so the function calls itself
    // for each.
    for (int i = 0; i < QRY_NumSubq(qry); ++i) STMT_UnlockQueryTables(QRY_SubQuery(qry, i));
}

void STMT_UnlockActiveLocks(STMT* stmt) {
    // A statement that was purged or not compiled has no detail and so no tables to look through.
    if (stmt->detail == nullptr) return;
    switch (stmt->type) {
    case STMT_SELECT: {
        auto* sel = static_cast<SEL*>(stmt->detail);
        // Each member of a union has its own tables, so all of them are visited.
        for (int i = 0; sel->queries != nullptr && i < sel->nunion; ++i) STMT_UnlockQueryTables(sel->queries[i]);
        break;
    }
    case STMT_DELETE:
        unlock_tables(static_cast<DeleteDetail*>(stmt->detail)->query);
        break;
    case STMT_INSERT: {
        auto* ins = static_cast<InsertDetail*>(stmt->detail);
        unlock_tables(ins->target);
        unlock_tables(ins->source);
        break;
    }
    case STMT_UPDATE: {
        auto* upd = static_cast<UpdateDetail*>(stmt->detail);
        // The target table of an update is held apart from its query and is unlocked on its own.
        if (upd->target != nullptr) TAB_MaybeUnlock(upd->target);
        unlock_tables(upd->query);
        break;
    }
    case STMT_LOCK:
    case STMT_UNLOCK:
        if (TAB* t = static_cast<LockDetail*>(stmt->detail)->table) TAB_MaybeUnlock(t);
        break;
    default:
        break;
    }
}

// ---- options ---------------------------------------------------------------------------------

void STMT_GetOption(STMT* stmt, int16_t option, int32_t* out) {
    if (out == nullptr) return;
    switch (option) {
    case OPT_MAX_ROWS: *out = stmt->max_rows; break;
    // The statement stores only a read-only flag, so the answer is one of two values whatever was
    // requested.
    case OPT_CONCURRENCY: *out = stmt->read_only ? CONCUR_READ_ONLY : CONCUR_LOCK; break;
    case OPT_ROWSET_SIZE: *out = 1; break;
    case OPT_SIMULATE_CURSOR:
    case OPT_RETRIEVE_DATA:
    case OPT_GET_BOOKMARK: {
        char text[96];
        std::snprintf(text, sizeof text, kGetNotSupported, option_number(option));
        // Raises the trap, so this case needs no break.
        STMT_ODBCErrorWithMessage(__FILE__, __LINE__, stmt, SQLSTATE_NOT_CAPABLE, text);
    }
    case OPT_RECORD_NUMBER: *out = STMT_OPTGetRecno(stmt); break;
    default: *out = 0; break;   // cursor type, bookmarks, row number and every other option
    }
}

// Answers 0 when the option is accepted, or refused with only a warning, and 1 for an unknown
// cursor type; other refusals raise an error.
int STMT_SetOption(STMT* stmt, int16_t option, int32_t value) {
    CON* con = stmt->con;
    switch (option) {
    // These two are accepted but not stored; reading them back through STMT_GetOption gives 0.
    case OPT_QUERY_TIMEOUT:
    case OPT_MAX_LENGTH:
        return 0;
    case OPT_MAX_ROWS:
        STMT_SetMaxRows(stmt, value);
        return 0;
    case OPT_ASYNC_ENABLE:
        // A connection value of 0 means asynchronous execution is not available. Otherwise the
        // option is stored one higher, 0 as 1 and 1 as 2, and it applies to the whole connection,
        // not just to this statement.
        if (CON_AsyncEnable(con) == 0) return refuse_option(stmt, SQLSTATE_OPTION_CHANGED, kAsyncNotSupported, value);
        if (value == 0) CON_SetAsyncEnable(con, 1);
        else if (value == 1) CON_SetAsyncEnable(con, 2);
        else {
            char text[96];
            std::snprintf(text, sizeof text, kAsyncNotSupported, value);
            STMT_ODBCErrorWithMessage(__FILE__, __LINE__, stmt, SQLSTATE_OPTION_CHANGED, text);
        }
        return 0;
    case OPT_CURSOR_TYPE:
        // An unknown cursor type is refused without a diagnostic and leaves the current type in
        // place.
        if (value != CURSOR_FORWARD_ONLY && value != CURSOR_DYNAMIC && value != CURSOR_STATIC) return 1;
        stmt->cursor_type = value;
        return 0;
    case OPT_CONCURRENCY:
        stmt->read_only = value == CONCUR_READ_ONLY ? 1 : 0;
        if (value == CONCUR_ROWVER || value == CONCUR_VALUES) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_OPTION_CHANGED);
        return 0;
    case OPT_ROWSET_SIZE:
        // Only single-row rowsets are accepted, which matches the constant 1 that STMT_GetOption
        // reports.
        if (value == 1) return 0;
        return refuse_option(stmt, SQLSTATE_OPTION_CHANGED, kRowsetNotSupported, value);
    default:
        return refuse_option(stmt, SQLSTATE_NOT_CAPABLE, kNotSupported, option_number(option));
    }
}

int32_t STMT_OPTGetRecno(STMT* stmt) {
    if (stmt->detail == nullptr) return 0;
    // The record number is taken from the first table of a delete or update, or from the target of
    // an insert. Queries and other statements answer 0.
    TAB* tab = nullptr;
    switch (stmt->type) {
    case STMT_DELETE: tab = first_table(static_cast<DeleteDetail*>(stmt->detail)->query); break;
    case STMT_UPDATE: tab = first_table(static_cast<UpdateDetail*>(stmt->detail)->query); break;
    case STMT_INSERT: tab = first_table(static_cast<InsertDetail*>(stmt->detail)->target); break;
    default: return 0;
    }
    if (tab == nullptr) return 0;
    // Set to 0 beforehand, so the answer is defined even if the call does not fill it in.
    int32_t recno = 0;
    TIO_GenPos(tab, DSD_GETTABINFO, &recno);
    return recno;
}

// ---- cursor names ----------------------------------------------------------------------------

void STMT_SetCursorName(STMT* stmt, const char* name) {
    // A name given here is not checked against other statements; STMT_NameCursor does that check
    // for names chosen by the application.
    if (name != nullptr) {
        store_cursor_name(stmt, name, std::strlen(name));
        return;
    }
    // A statement that already has a name keeps it, so asking again does not use up a number.
    if (stmt->cursor_name != nullptr && stmt->cursor_name[0] != '\0') return;
    // A per-process counter; a name some statement of the connection already carries (one the
    // application chose) is passed over, so automatic names never collide.
    char text[kCursorNameSize];
    do {
        // The prefix and eight hexadecimal digits make 15 characters, which stay within the limit
        // of 18.
        std::snprintf(text, sizeof text, "SQL_CUR%08x", static_cast<unsigned>(++module().cursor_counter));
    } while (other_with_name(stmt, text) != nullptr);
    store_cursor_name(stmt, text, std::strlen(text));
}

void STMT_NameCursor(STMT* stmt, const char* name, int32_t length) {
    if (name == nullptr) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_INVALID_ARGUMENT);
    if (length < 0 && length != UTIL_NTS) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_INVALID_LENGTH);
    // A counted name need not be terminated, so it is copied and terminated below before it is
    // compared.
    size_t n = length == UTIL_NTS ? std::strlen(name) : static_cast<size_t>(length);
    // A name that is too long is refused rather than cut, because two long names could become
    // equal after cutting.
    if (n == 0 || n > kCursorNameMax) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_CURSOR_NAME);
    char text[kCursorNameSize];
    std::memcpy(text, name, n);
    text[n] = '\0';
    // The statement itself is left out of the search, so setting its current name again is
    // allowed.
    if (other_with_name(stmt, text) != nullptr) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_DUPLICATE_CURSOR);
    store_cursor_name(stmt, text, n);
}

// ---- bound columns ---------------------------------------------------------------------------

BoundColumn* STMT_BoundColumn(STMT* stmt, int32_t column) {
    // Records that are currently unbound are found too, which lets STMT_BindCol use them again;
    // callers that need a live binding must test the bound flag.
    for (BoundColumn* b = stmt->bound; b != nullptr; b = b->next)
        if (b->column == column) return b;
    return nullptr;
}

void STMT_BindCol(STMT* stmt, int32_t column, int32_t ctype, void* buffer, int32_t size, int32_t* length) {
    BoundColumn* b = STMT_BoundColumn(stmt, column);
    if (b == nullptr) {
        // Bindings come from the permanent pool, so they survive a new prepare and apply to the
        // next result as well.
        b = static_cast<BoundColumn*>(STMT_PermAlloc(stmt, sizeof(BoundColumn)));
        b->next = stmt->bound;
        stmt->bound = b;
    }
    b->column = column;
    b->ctype = ctype;
    b->buffer = buffer;
    b->size = size;
    b->length = length;
    b->bound = 1;
}

namespace {
// Declared ahead because both functions below use it before its definition.
void fill_bound(STMT* stmt, BoundColumn* b, COL* col);
}  // namespace

void STMT_DoBoundCol(STMT* stmt, int32_t column, COL* col) {
    // While the prefetch is only armed, no row is copied to the application's buffers; a later
    // phase lets the copy through.
    if (stmt->async_phase == 1) return;
    BoundColumn* b = nullptr;
    for (BoundColumn* p = stmt->bound; p != nullptr && b == nullptr; p = p->next)
        if (p->bound && p->column == column) b = p;
    if (b != nullptr) fill_bound(stmt, b, col);
}

// One walk of the bindings for a whole row: a row of many bound columns would otherwise walk
// the list once per column.
void STMT_DoBoundColumns(STMT* stmt, TAB* tab) {
    if (stmt->async_phase == 1) return;
    const int32_t n = TAB_NumCol(tab);
    // Column numbers outside the result, such as a binding left from a wider query, are skipped
    // without an error.
    for (BoundColumn* p = stmt->bound; p != nullptr; p = p->next)
        if (p->bound && p->column >= 1 && p->column <= n) fill_bound(stmt, p, TAB_Column(tab, p->column - 1));
}

namespace {

void fill_bound(STMT* stmt, BoundColumn* b, COL* col) {
    CON* con = stmt->con;
    // A length of -1 stands for NULL; the text adjustments below leave such a value alone.
    int32_t len = COL_ToC(col, b->ctype, b->buffer, b->size);
    char* text = static_cast<char*>(b->buffer);

    if (b->ctype == SQL_C_CHAR_CODE && len != -1 && CON_MSAccessFixForChar(con)) {
        // With the Access setting an empty text becomes a single blank, provided the buffer has
        // room for the blank and its terminator. The TABLE_OWNER column is left empty.
        if (len == 0 && !cbeq(COL_Name(col), "TABLE_OWNER") && b->size > 1) {
            text[0] = ' ';
            text[1] = '\0';
            len = 1;
        }
        // The translation works in place, with the same buffer as source and target, and updates
        // the length.
        CON_TranslateDSToDriver(stmt, static_cast<int16_t>(COL_SQLType(col)), text, len, text, b->size, &len);
    }

    if (is_decimal(COL_SQLType(col)) && (b->ctype == SQL_C_CHAR_CODE || b->ctype == SQL_C_DEFAULT_CODE) && len != -1 && b->size > 0) {
        // The terminator goes to the end of the value or the last byte of the buffer, whichever
        // comes first: size 5 and length 8 give index 4, size 10 and length 3 give index 3. The
        // string functions below depend on it.
        text[b->size - 1 < len ? b->size - 1 : len] = '\0';
        char sep = NUM_DecSepChar();
        // The field text uses the process's separator, while the application is given a point.
        if (sep != '.')
            if (char* p = std::strchr(text, sep)) *p = '.';
        if (CON_ZeroPadDecimal(con)) {
            int32_t n = static_cast<int32_t>(std::strlen(text));
            ZeroPadDecimal(text, COL_Scale(col), &n, b->size);
            len = static_cast<int32_t>(std::strlen(text));
        }
        // Stripping comes after the padding, so zeros that the padding put in front are removed as
        // well when the connection does not want them.
        if (!CON_LeadingZero(con)) strip_leading_zeros(text, &len);
        if (len > 0 && COL_Scale(col) > 0) {
            truncateTrailingNums(text, COL_Scale(col));
            len = static_cast<int32_t>(std::strlen(text));
        }
    }
    // The length is stored last, after the steps that may change the text; an application that
    // gave no length pointer gets only the value.
    if (b->length != nullptr) *b->length = len;
}

}  // namespace

// The opposite of fill_bound: the values in the application's buffers are put into the fields of
// the query's first table, ready for an update or insert of the current row.
void UnDoBoundColumns(STMT* stmt) {
    SEL* sel = select_detail(stmt);
    if (sel == nullptr || sel->result == nullptr) return;
    TAB* base = first_table(STMT_Query(stmt));
    CON* con = stmt->con;
    for (int i = 0; i < TAB_NumCol(sel->result); ++i) {
        COL* rc = TAB_Column(sel->result, i);
        BoundColumn* b = nullptr;
        for (BoundColumn* p = stmt->bound; p != nullptr && b == nullptr; p = p->next)
            if (p->bound && p->column == i + 1) b = p;
        // A result column without a live binding leaves the table's field as it is.
        if (b == nullptr) continue;
        COL* tc = nullptr;
        // Columns are matched by name, so a result column whose name is not in the base table,
        // such as an expression, ends in the error below if it is bound.
        for (int j = 0; base != nullptr && j < TAB_NumCol(base) && tc == nullptr; ++j)
            if (cbeq(COL_Name(TAB_Column(base, j)), COL_Name(rc))) tc = TAB_Column(base, j);
        if (tc == nullptr) {
            LOGMSG(con, LOG_ERR, "Column %s not found in original table %s", COL_Name(rc),
                   base != nullptr ? TAB_Name(base) : "");
            STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_GENERAL_ERROR);
        }
        int32_t flen = COL_DataLen(tc);
        const auto* bytes = static_cast<const uint8_t*>(COL_Buffer(tc));
        // The old bytes are kept so that the comparison at the end of the loop can tell whether
        // the field really changed.
        std::vector<uint8_t> saved(bytes, bytes + (flen > 0 ? flen : 0));
        // Without a length pointer the value is taken as a terminated text; a length of -1 makes
        // it NULL.
        int32_t vlen = b->length != nullptr ? *b->length : UTIL_NTS;
        const void* value = vlen == -1 ? nullptr : b->buffer;
        // A bound text is read only within its buffer: a terminated text (length -3 or 0) or
        // a counted one ends at the buffer's last byte at the latest.
        const bool text = b->ctype == SQL_C_CHAR_CODE || b->ctype == SQL_C_LONGVARCHAR_CODE;
        // With a buffer of 10 bytes, a length of -3 or 25 becomes 10 and a length of 6 stays 6.
        if (value != nullptr && text && b->size > 0 && (vlen <= 0 || vlen > b->size)) vlen = b->size;
        // A decimal text goes into the NUM field through the text conversion, which reads the
        // process's separator: the application's "." is changed on a copy, never in the field.
        std::string copy;
        // The copy is declared outside the block because value may point into it until COL_FromC
        // has run.
        char sep = NUM_DecSepChar();
        if (value != nullptr && b->ctype == SQL_C_CHAR_CODE && is_decimal(COL_SQLType(tc)) && sep != '.') {
            const char* t = static_cast<const char*>(b->buffer);
            copy.assign(t, vlen > 0 ? strnlen(t, static_cast<size_t>(vlen)) : std::strlen(t));
            size_t dot = copy.find('.');
            if (dot != std::string::npos) copy[dot] = sep;
            value = copy.c_str();
            vlen = static_cast<int32_t>(copy.size());
        }
        COL_FromC(tc, b->ctype, value, vlen);
        char* field = static_cast<char*>(COL_Buffer(tc));
        // Only a text field can be translated in place.
        bool text_field = COL_CType(tc) == 1 || COL_CType(tc) == -1;
        if (b->ctype == SQL_C_CHAR_CODE && !COL_IsNull(tc) && text_field)
            CON_TranslateDriverToDS(con, COL_SQLType(tc), field, UTIL_NTS, field, flen, nullptr);
        // A field that ends up with the same bytes is marked as not changed, even though the
        // conversion has just written to it.
        if (flen > 0 && std::memcmp(saved.data(), field, static_cast<size_t>(flen)) == 0) COL_SetHasNotChanged(tc);
    }
}

// ---- direct-record interface -----------------------------------------------------------------

void STMT_SetDirectAction(TAB* tab, STMT_DirectFn fn, void* context) {
    // The action belongs to the statement that owns the table, so setting it through another table
    // of the same statement replaces the earlier one. The context is handed back unchanged on each
    // call and must live as long as the action is set.
    STMT* stmt = TAB_Stmt(tab);
    stmt->direct_action = fn;
    stmt->direct_context = context;
}

int STMT_PerformDirectAction(STMT* stmt, int32_t action, void* key, void* data, int32_t length) {
    // Only the low 32 bits of each pointer are logged, which is enough to compare entries but not
    // to recover an address.
    auto low = [](uintptr_t v) { return static_cast<unsigned>(v); };
    LOGMSG(stmt->con, LOG_DBG, "PerformDirectAction %d (%x/%x/%d)(%x)(%x)", action,
           low(reinterpret_cast<uintptr_t>(key)), low(reinterpret_cast<uintptr_t>(data)), length,
           low(reinterpret_cast<uintptr_t>(stmt->direct_action)), low(reinterpret_cast<uintptr_t>(stmt->direct_context)));
    // -1 also covers a statement that has been closed, because STMT_Free clears the action.
    if (stmt->direct_action == nullptr) return -1;
    int r = stmt->direct_action(stmt->direct_context, action, key, data, length);
    // A successful action counts as one affected row; a failed one leaves the previous row count
    // standing.
    if (r == 0) stmt->row_count = 1;
    return r;
}
