// Test doubles of the table, column and query accessors the interpreter, the row-selection
// compiler and the column stores call; the objects are the stand-ins of interp_doubles.h.
#include <cstring>

#include "head/col_iface.h"
#include "head/engine_errors.h"
#include "head/qry_iface.h"
#include "head/tab_iface.h"
#include "head/trap.h"
#include "tests/doubles/interp_doubles.h"

// Weak references: a double must not drag the statement module into every test program; the
// tests that reach TAB_Error link a statement fake of their own.
void STMT_ErrorWithState(const char* file, int line, STMT* stmt, int32_t native, const char* state,
                         const char* text) __attribute__((weak));

namespace {
InterpColumn* c_of(COL* c) { return reinterpret_cast<InterpColumn*>(c); }
InterpTable* t_of(TAB* t) { return reinterpret_cast<InterpTable*>(t); }
InterpQuery* q_of(QRY* q) { return reinterpret_cast<InterpQuery*>(q); }
}  // namespace

InterpCalls& interp_calls() {
    static InterpCalls calls;
    return calls;
}

// The pointer refers to the column's own string, so it lasts only until the name changes or the
// column is destroyed.
__attribute__((weak)) const char* COL_Name(COL* c) { return c_of(c)->name.c_str(); }
__attribute__((weak)) int COL_Number(COL* c) { return c_of(c)->number; }
__attribute__((weak)) int32_t COL_SQLType(COL* c) { return c_of(c)->sqltype; }
__attribute__((weak)) TAB* COL_Table(COL* c) { return c_of(c)->table; }
__attribute__((weak)) int COL_IsConditional(COL* c) { return c_of(c)->conditional; }
// The mark depends on the table's state at the moment of the call, so TAB_SetState must come
// first. It is only ever set here; leaving state 1 does not clear it, and a column without a table
// is ignored.
__attribute__((weak)) void COL_SetConditional(COL* c) {
    InterpColumn* f = c_of(c);
    if (f->table && t_of(f->table)->state == 1) f->conditional = true;
}
__attribute__((weak)) int COL_NotAvailable(COL* c) { return c_of(c)->not_available; }
// Only the flag changes. The field bytes stay, so COL_ResetNull brings the previous value back
// into view.
__attribute__((weak)) void COL_SetNull(COL* c) { c_of(c)->v.null = true; }
__attribute__((weak)) void COL_ResetNull(COL* c) { c_of(c)->v.null = false; }

__attribute__((weak)) COL* TAB_ColumnByNumber(TAB* t, int number) {
    // As the table module does: the position number - 1 first, then a search.
    auto& cols = t_of(t)->cols;
    // The position is a guess that counts only if the number there matches. With columns numbered
    // 1 and 3, asking for 2 looks at the second column, sees 3, and falls through to the search,
    // which finds nothing.
    if (number >= 1 && number <= static_cast<int>(cols.size()) && cols[size_t(number - 1)]->number == number)
        return cols[size_t(number - 1)]->col();
    for (auto& c : cols)
        if (c->number == number) return c->col();
    return nullptr;
}
// Positions count from 0, unlike the column numbers above.
__attribute__((weak)) COL* TAB_Column(TAB* t, int position) {
    auto& cols = t_of(t)->cols;
    return position >= 0 && position < static_cast<int>(cols.size()) ? cols[size_t(position)]->col() : nullptr;
}
__attribute__((weak)) int TAB_NumCol(TAB* t) { return static_cast<int>(t_of(t)->cols.size()); }
__attribute__((weak)) QRY* TAB_Query(TAB* t) { return t_of(t)->qry; }
__attribute__((weak)) void TAB_SetState(TAB* t, int state) { t_of(t)->state = state; }
// The pointer is kept without copying the code, so the caller's bytes must outlive their use
// through TAB_SelectExpr.
__attribute__((weak)) void TAB_SetSelectExpr(TAB* t, const uint8_t* code) { t_of(t)->select_expr = code; }
__attribute__((weak)) const uint8_t* TAB_SelectExpr(TAB* t) { return t_of(t)->select_expr; }
__attribute__((weak)) void TAB_Transform(TAB* t, int mode) { t_of(t)->transforms.push_back(mode); }
__attribute__((weak)) void TAB_Error(TAB* t, int32_t native, const char* file, int line, const char* text) {
    // The weak declaration makes this address null when no definition is linked, hence the test
    // before the call. A linked definition that throws, as the statement fake's does, leaves with
    // its own trap carrying the statement.
    if (STMT_ErrorWithState) STMT_ErrorWithState(file, line, t_of(t)->stmt, native, "S1000", text);
    // Reached when nothing was called or the call returned, so TAB_Error never returns to its
    // caller.
    throw ErrorTrap{t};
}

__attribute__((weak)) int QRY_NumTable(QRY* q) { return static_cast<int>(q_of(q)->tables.size()); }
__attribute__((weak)) TAB* QRY_Table(QRY* q, int slot) {
    auto& t = q_of(q)->tables;
    return slot >= 0 && slot < static_cast<int>(t.size()) ? t[size_t(slot)]->tab() : nullptr;
}
// The null test comes first because calling tab() through a null pointer would be undefined.
__attribute__((weak)) TAB* QRY_ResultTable(QRY* q) { return q_of(q)->result ? q_of(q)->result->tab() : nullptr; }
__attribute__((weak)) int QRY_NumSubq(QRY* q) { return static_cast<int>(q_of(q)->subqueries.size()); }
__attribute__((weak)) QRY* QRY_SubQuery(QRY* q, int slot) {
    auto& s = q_of(q)->subqueries;
    return slot >= 0 && slot < static_cast<int>(s.size()) ? s[size_t(slot)]->qry() : nullptr;
}
__attribute__((weak)) QRY* QRY_Parent(QRY* q) { return q_of(q)->parent ? q_of(q)->parent->qry() : nullptr; }
__attribute__((weak)) QRY* QRY_OuterQuery(QRY* q, int levels) {
    InterpQuery* cur = q_of(q);
    // Aggregate queries are stepped through without using up a level. With levels 1, an aggregate
    // parent and a plain grandparent, the first step leaves levels at 1 and the second returns the
    // grandparent. Zero levels gives the query itself; running out of parents gives null.
    while (cur && levels > 0) {
        cur = cur->parent;
        if (cur && !cur->agg) --levels;
    }
    return cur ? cur->qry() : nullptr;
}
__attribute__((weak)) int QRY_HasAggCode(QRY* q) { return q_of(q)->agg; }
__attribute__((weak)) int QRY_DontDo(QRY* q) { return q_of(q)->dont_do; }
__attribute__((weak)) int QRY_Correlated(QRY* q) { return q_of(q)->correlated; }
__attribute__((weak)) int QRY_CorrUnSet(QRY* q) { return q_of(q)->corr_unset; }
// Columns are appended in call order, and repeats are kept.
__attribute__((weak)) void QRY_AddCorrSet(QRY* q, COL* c) { q_of(q)->corr_added.push_back(c); }
__attribute__((weak)) int QRY_FullOuterActive(QRY* q) { return q_of(q)->full_outer; }
// A level outside the plan gives -1, which cannot be mistaken for slot 0. With plan {1, 0}, level
// 0 gives 1 and level 2 gives -1.
__attribute__((weak)) int QRY_PlanTabno(QRY* q, int level) {
    auto& p = q_of(q)->plan;
    return level >= 0 && level < static_cast<int>(p.size()) ? p[size_t(level)] : -1;
}
__attribute__((weak)) int QRY_InIndex(QRY* q) { return q_of(q)->in_index; }
__attribute__((weak)) void QRY_SetInIndex(QRY* q, int state) { q_of(q)->in_index = state; }
__attribute__((weak)) int32_t QRY_RowCount(QRY* q) { return q_of(q)->rows; }
