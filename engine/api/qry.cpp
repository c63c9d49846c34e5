// qry.cpp - the query object (see qry.h).
#include "engine/api/qry.h"

#include <cstring>

#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/ht.h"
#include "engine/exec/interp.h"
#include "head/view_iface.h"
#include "head/codes.h"
#include "engine/datasource/view.h"

namespace {

// The key-code accessors: which of the eight slots each one reads. The names come from the
// executor's view of a forward scan (lower = where it starts, upper = where it stops) and mix
// set codes with bound tests, so the mapping is kept here in one place.
enum class KeyAccessor { Lower, Jump2, Lower2, Upper, Upper2 };
// Holds the compiled form of one query block: its tables, its join steps with their index actions,
// its subqueries, and the byte-code programs for filters, keys, projection and grouping. The
// setters fill a block that QRY_New has sized, and the executor and the plan printer then read it
// through the getters. QRY_SetPlan comes before the index and outer-join setters of the same step,
// because it replaces what they fill. Programs are copied into the statement's memory, whereas
// tables and subqueries are kept as the caller's pointers. Setters reach a step or action through
// step_at and action_at, which raise a statement error when the number is out of range.
struct KeyAccessorSlot {
    KeyAccessor accessor;
    int slot;
};
// Five of the eight slots have a named getter; the others are reached by number through
// QRY_PlanIndexCode.
constexpr KeyAccessorSlot kKeyAccessors[] = {
    {KeyAccessor::Lower, KEY_SET_LOW_1},     // low-key set code, first range
    {KeyAccessor::Jump2, KEY_SET_LOW_2},     // low-key set code, second range
    {KeyAccessor::Lower2, KEY_TEST_LOW_2},   // low-bound test, second range
    {KeyAccessor::Upper, KEY_TEST_HIGH_1},   // high-bound test, first range
    {KeyAccessor::Upper2, KEY_TEST_HIGH_2},  // high-bound test, second range
};
// key_code indexes with the result directly, so a new KeyAccessor value needs a row in the table
// above.
constexpr int slot_of(KeyAccessor a) {
    for (const KeyAccessorSlot& k : kKeyAccessors)
        if (k.accessor == a) return k.slot;
    return -1;
}

// Callers go on to use the index or pointer they have just tested, with no return of their own, so
// they depend on STMT_Error not coming back.
[[noreturn]] void fault(QRY* qry, const char* text) { STMT_Error(__FILE__, __LINE__, qry->stmt, 0, text); }

// step is a position in the join order, not a table slot; the slot is in steps[step].table. A
// block without tables has no steps, so even step 0 is refused.
QueryStep* step_at(QRY* qry, int step) {
    if (qry->steps == nullptr || step < 0 || step >= qry->ntables) fault(qry, "Plan step out of range");
    return &qry->steps[step];
}

IndexAction* action_at(QRY* qry, int step, int action) {
    QueryStep* s = step_at(qry, step);
    if (s->actions == nullptr || action < 0 || action >= s->naction) fault(qry, "Index action out of range");
    return &s->actions[action];
}

// Copy of a program in the main pool; NULL for length 0.
const uint8_t* copy_code(QRY* qry, const uint8_t* code, int32_t length) {
    if (code == nullptr || length <= 0) return nullptr;
    // The copy belongs to the statement, so callers may build code in a temporary buffer and no
    // setter has to release an earlier program.
    auto* p = static_cast<uint8_t*>(STMT_Alloc(qry->stmt, static_cast<size_t>(length)));
    std::memcpy(p, code, static_cast<size_t>(length));
    return p;
}

void set_code(QRY* qry, const uint8_t*& field, int32_t& len, const uint8_t* code, int32_t length) {
    field = copy_code(qry, code, length);
    len = field != nullptr ? length : 0;
}

const uint8_t* key_code(QRY* qry, int step, int action, KeyAccessor a) {
    return action_at(qry, step, action)->key_codes[slot_of(a)];
}

}  // namespace

// ---- building --------------------------------------------------------------------------------

QRY* QRY_New(STMT* stmt, int ntables, int nsubq, int extra) {
    // Tested before the casts to size_t below, where a negative count would turn into a huge
    // allocation.
    if (ntables < 0 || nsubq < 0 || extra < 0) STMT_Error(__FILE__, __LINE__, stmt, 0, "Invalid query counts");
    auto* qry = static_cast<QRY*>(STMT_Alloc(stmt, sizeof(QRY)));
    qry->stmt = stmt;
    qry->ntables = ntables;
    // Slots past ntables hold tables that are not join steps. With ntables 2 and extra 1 there are
    // table slots 0 to 2 but only steps 0 and 1.
    qry->extra = extra;
    if (ntables + extra > 0)
        qry->tables = static_cast<TAB**>(STMT_Alloc(stmt, sizeof(TAB*) * static_cast<size_t>(ntables + extra)));
    if (ntables > 0)
        qry->steps = static_cast<QueryStep*>(STMT_Alloc(stmt, sizeof(QueryStep) * static_cast<size_t>(ntables)));
    qry->nsubq = nsubq;
    if (nsubq > 0) qry->subq = static_cast<QRY**>(STMT_Alloc(stmt, sizeof(QRY*) * static_cast<size_t>(nsubq)));
    // 0 is a valid step number, so -1 has to stand for no active step.
    qry->full_outer = -1;
    if (CON_AsyncEnable(STMT_Connection(stmt)) == 2)
        qry->async = static_cast<QRY_AsyncRecord*>(STMT_Alloc(stmt, sizeof(QRY_AsyncRecord)));
    return qry;
}

void QRY_SetTable(QRY* qry, int i, TAB* tab) {
    if (i < 0 || i >= qry->ntables + qry->extra) fault(qry, "Table slot out of range");
    qry->tables[i] = tab;
    if (tab != nullptr) TAB_SetQuery(tab, qry);
}

void QRY_SetResultTable(QRY* qry, TAB* tab) { qry->result = tab; }
void QRY_SetNumSubq(QRY* qry, int n) {
    // The array was sized by QRY_New: the count may only shrink within it.
    if (n < 0 || n > qry->nsubq) fault(qry, "Subquery count out of range");
    // This lower count is the limit from now on: after going from 3 to 2, the check above refuses
    // 3 and QRY_SubQuery answers null for slot 2.
    qry->nsubq = n;
}

int QRY_SetSubq(QRY* qry, int i, QRY* subq) {
    if (i < 0 || i >= qry->nsubq || qry->subq == nullptr) fault(qry, "Subquery slot out of range");
    qry->subq[i] = subq;
    subq->outer = qry;
    int32_t view_driver = DS_Lookup(STMT_Connection(qry->stmt), "$$VIEW");
    // Only tables already in their slots are reached, so QRY_SetTable for the subquery comes
    // before this call. A view is handed the subquery's own block, whose outer link is set by now.
    for (int t = 0; t < subq->ntables; ++t) {
        TAB* tab = subq->tables[t];
        if (tab != nullptr && view_driver != -1 && tab->driver == view_driver && tab->view != nullptr)
            ViewSetOuterQuery(tab->view, subq);
    }
    return subq->ntables;
}

void QRY_SetCountOnly(QRY* qry, int32_t v) { qry->count_only = v; }
void QRY_SetRowCount(QRY* qry, int32_t n) { qry->row_count = n; }
void QRY_ZeroRowCount(QRY* qry) { qry->row_count = 0; }
void QRY_IncRowCount(QRY* qry) { ++qry->row_count; }
void QRY_SetState(QRY* qry, int32_t state) { qry->state = state; }
void QRY_SetNoMore(QRY* qry, int32_t v) { qry->no_more = v; }
void QRY_Bouncing(QRY* qry, int32_t v) { qry->bouncing = v; }
void QRY_FullOuterSetActive(QRY* qry, int32_t step) { qry->full_outer = step; }
void QRY_SetOrientation(QRY* qry, int32_t orientation, int32_t offset) {
    qry->orientation = orientation;
    qry->offset = offset;
}
void QRY_SetStack(QRY* qry, STK* stk) { qry->stack = stk; }

void QRY_SetCorrelated(QRY* qry, int n) {
    if (n < 0) fault(qry, "Invalid correlation count");
    qry->ncorr = n;
    // QRY_AddCorrSet takes a slot with a null col as free, so the array has to arrive zeroed.
    qry->corr = n > 0 ? static_cast<CorrSlot*>(STMT_Alloc(qry->stmt, sizeof(CorrSlot) * static_cast<size_t>(n))) : nullptr;
    // The enclosing block shares the very same array, so a column registered through one is seen
    // through the other. That needs the outer link: unless QRY_SetSubq has run, only this block
    // gets the slots.
    if (qry->outer != nullptr) {
        qry->outer->ncorr = qry->ncorr;
        qry->outer->corr = qry->corr;
    }
}

void QRY_SetResultProjection(QRY* qry, const uint8_t* code, int32_t length) {
    set_code(qry, qry->projection, qry->projection_len, code, length);
}
// A non-null init program also marks the block as grouping: QRY_HasAggCode, QRY_OuterQuery and
// QRY_ScrollCheck look at this pointer for that.
void QRY_SetAggrInit(QRY* qry, const uint8_t* code, int32_t length) {
    set_code(qry, qry->aggr_init, qry->aggr_init_len, code, length);
}
void QRY_SetAggrTest(QRY* qry, const uint8_t* code, int32_t length) {
    set_code(qry, qry->group_test, qry->group_test_len, code, length);
}
void QRY_SetAggrHaving(QRY* qry, const uint8_t* code, int32_t length) {
    set_code(qry, qry->having, qry->having_len, code, length);
}

// Starts the step afresh in its actions and outer-join record, but leaves its filters and
// duplicate elimination as they were. The table number is stored as given; QRY_SetPlanOuter and
// QRY_SwapTables test it before they index with it.
void QRY_SetPlan(QRY* qry, int step, int32_t table, int naction, int32_t outer_join) {
    QueryStep* s = step_at(qry, step);
    if (naction < 0) fault(qry, "Invalid index action count");
    s->table = table;
    s->naction = naction;
    s->outer_join = outer_join;
    s->swap = nullptr;
    s->actions = naction > 0
                     ? static_cast<IndexAction*>(STMT_Alloc(qry->stmt, sizeof(IndexAction) * static_cast<size_t>(naction)))
                     : nullptr;
}

void QRY_SetPlanFilter(QRY* qry, int step, const uint8_t* code, int32_t length) {
    // A null program leaves an existing filter in place, while a non-null one with length 0 clears
    // it through set_code. The other three filter setters behave alike.
    if (code == nullptr) return;
    QueryStep* s = step_at(qry, step);
    set_code(qry, s->filter, s->filter_len, code, length);
}
void QRY_SetPlanCFilter(QRY* qry, int step, const uint8_t* code, int32_t length) {
    if (code == nullptr) return;
    QueryStep* s = step_at(qry, step);
    set_code(qry, s->cfilter, s->cfilter_len, code, length);
}
void QRY_SetPlanIndexFilter(QRY* qry, int step, int action, const uint8_t* code, int32_t length) {
    if (code == nullptr) return;
    IndexAction* a = action_at(qry, step, action);
    set_code(qry, a->filter, a->filter_len, code, length);
}
void QRY_SetPlanIndexCFilter(QRY* qry, int step, int action, const uint8_t* code, int32_t length) {
    if (code == nullptr) return;
    IndexAction* a = action_at(qry, step, action);
    set_code(qry, a->cfilter, a->cfilter_len, code, length);
}

void QRY_SetPlanIndexGeneric(QRY* qry, int step, int action, const uint8_t* code, int32_t length,
                             int end, int kind, int range) {
    if (length == 0 || code == nullptr) return;
    if ((end != 0 && end != 1) || (kind != 0 && kind != 1) || (range != 0 && range != 1))
        fault(qry, "Invalid index key code slot");
    IndexAction* a = action_at(qry, step, action);
    // kind 0 is a set code and 1 a test, end 0 is low and 1 high, range 0 is the first. So kind 1,
    // end 1, range 0 is the slot that QRY_PlanIndexUpper reads.
    int slot = QRY_KeySlot(kind, end, range);
    set_code(qry, a->key_codes[slot], a->key_lens[slot], code, length);
}

void QRY_SetPlanOuter(QRY* qry, int step, TAB* swap, const uint8_t* flags) {
    QueryStep* s = step_at(qry, step);
    auto* o = static_cast<OuterSwap*>(STMT_Alloc(qry->stmt, sizeof(OuterSwap)));
    o->swap = swap;
    // Records the table that is in the slot now, so QRY_SetPlan for the step and QRY_SetTable for
    // its slot both have to come earlier. A table number outside the slots gives a null base.
    o->base = s->table >= 0 && s->table < qry->ntables + qry->extra ? qry->tables[s->table] : nullptr;
    // Copies the full fixed size however many flags are in use, so the caller's array has to be
    // that long.
    if (flags != nullptr) std::memcpy(o->flags, flags, kSwapFlagBytes);
    s->swap = o;
}

void QRY_SetPlanIndex(QRY* qry, int step, int action, int32_t index, int32_t mode, int32_t distinct) {
    IndexAction* a = action_at(qry, step, action);
    a->index = index;
    a->mode = mode;
    a->distinct = distinct;
}

void QRY_SetPlanIndexNUsed(QRY* qry, int step, int action, int32_t n, int range) {
    if (range != 0 && range != 1) fault(qry, "Invalid index range");
    action_at(qry, step, action)->high_parts[range] = n;
}

void QRY_SetPlanIndexSecondValues(QRY* qry, int step, int action, int32_t count, int32_t start) {
    IndexAction* a = action_at(qry, step, action);
    a->mid_count = count;
    a->mid_start = start;
}

void QRY_SetDupElim(QRY* qry, int step, TAB* hash, const uint8_t* code, int32_t length) {
    QueryStep* s = step_at(qry, step);
    // QRY_GotDup needs both the table and its code; if either is null the step drops no
    // duplicates.
    s->dedup = hash;
    set_code(qry, s->dedup_code, s->dedup_len, code, length);
}

void QRY_SetHashList(QRY* qry, QueryHashList* list) { qry->hash_list = list; }
void QRY_SetOrdering(QRY* qry, TAB* table, int32_t row_limit) {
    qry->ordering = table;
    qry->row_limit = row_limit;
}

// ---- reading ---------------------------------------------------------------------------------

STMT* QRY_Stmt(QRY* qry) { return qry != nullptr ? qry->stmt : nullptr; }
TAB* QRY_ResultTable(QRY* qry) { return qry != nullptr ? qry->result : nullptr; }
int QRY_NumTable(QRY* qry) { return qry != nullptr ? qry->ntables : 0; }
// Accepts the extra slots as well as the joined ones, and answers null for a bad slot instead of
// raising an error.
TAB* QRY_Table(QRY* qry, int slot) {
    return qry != nullptr && slot >= 0 && slot < qry->ntables + qry->extra ? qry->tables[slot] : nullptr;
}
int QRY_NumSubq(QRY* qry) { return qry != nullptr ? qry->nsubq : 0; }
QRY* QRY_SubQuery(QRY* qry, int slot) {
    return qry != nullptr && qry->subq != nullptr && slot >= 0 && slot < qry->nsubq ? qry->subq[slot] : nullptr;
}
int QRY_IsSubQuery(QRY* qry) { return qry != nullptr ? qry->is_subquery : 0; }
int32_t QRY_RowCount(QRY* qry) { return qry != nullptr ? qry->row_count : 0; }
STK* QRY_Stack(QRY* qry) { return qry != nullptr ? qry->stack : nullptr; }
const uint8_t* QRY_AggrInit(QRY* qry) { return qry != nullptr ? qry->aggr_init : nullptr; }
const uint8_t* QRY_AggrTest(QRY* qry) { return qry != nullptr ? qry->group_test : nullptr; }
const uint8_t* QRY_AggrHaving(QRY* qry) { return qry != nullptr ? qry->having : nullptr; }
QRY* QRY_Parent(QRY* qry) { return qry != nullptr ? qry->outer : nullptr; }
int QRY_HasAggCode(QRY* qry) { return qry != nullptr && qry->aggr_init != nullptr ? 1 : 0; }
int QRY_InIndex(QRY* qry) { return qry != nullptr ? qry->in_index : 0; }
void QRY_SetInIndex(QRY* qry, int state) { qry->in_index = state; }

// From here to the executor section the getters use qry without a null test, unlike those above,
// so the caller has to hold a real block.
int QRY_NumTotTable(QRY* qry) { return qry->ntables + qry->extra; }
const uint8_t* QRY_ResultProjection(QRY* qry) { return qry->projection; }
int32_t QRY_State(QRY* qry) { return qry->state; }
int32_t QRY_CountOnly(QRY* qry) { return qry->count_only; }
int QRY_DontDo(QRY* qry) { return qry->dont_do; }
int32_t QRY_BouncingNow(QRY* qry) { return qry->bouncing; }
int QRY_FullOuterActive(QRY* qry) { return qry->full_outer; }
int QRY_Correlated(QRY* qry) { return qry->ncorr > 0 ? 1 : 0; }

// Answers -1 for a step outside the plan, where the getters below raise an error.
int QRY_PlanTabno(QRY* qry, int level) {
    if (qry->steps == nullptr || level < 0 || level >= qry->ntables) return -1;
    return qry->steps[level].table;
}
const uint8_t* QRY_PlanFilter(QRY* qry, int step) { return step_at(qry, step)->filter; }
const uint8_t* QRY_PlanCFilter(QRY* qry, int step) { return step_at(qry, step)->cfilter; }
int QRY_PlanNumAction(QRY* qry, int step) { return step_at(qry, step)->naction; }
int QRY_PlanNumDone(QRY* qry, int step) { return step_at(qry, step)->current; }
void QRY_PlanSetNumDone(QRY* qry, int step, int32_t action) { step_at(qry, step)->current = action; }
int QRY_GotRow(QRY* qry, int step) { return step_at(qry, step)->got_row; }
void QRY_SetGotRow(QRY* qry, int step, int32_t v) { step_at(qry, step)->got_row = v; }
int QRY_FullOuter(QRY* qry, int step) { return step_at(qry, step)->swap != nullptr ? 1 : 0; }

int32_t QRY_PlanIndno(QRY* qry, int step, int action) { return action_at(qry, step, action)->index; }
int32_t QRY_PlanMode(QRY* qry, int step, int action) { return action_at(qry, step, action)->mode; }
int32_t QRY_NDistinct(QRY* qry, int step, int action) { return action_at(qry, step, action)->distinct; }
int QRY_PlanDoneNext(QRY* qry, int step, int action) { return action_at(qry, step, action)->done_next; }
void QRY_PlanSetDoneNext(QRY* qry, int step, int action, int32_t v) { action_at(qry, step, action)->done_next = v; }
const uint8_t* QRY_PlanIndexLower(QRY* qry, int step, int action) { return key_code(qry, step, action, KeyAccessor::Lower); }
const uint8_t* QRY_PlanIndexJump2(QRY* qry, int step, int action) { return key_code(qry, step, action, KeyAccessor::Jump2); }
const uint8_t* QRY_PlanIndexLower2(QRY* qry, int step, int action) { return key_code(qry, step, action, KeyAccessor::Lower2); }
const uint8_t* QRY_PlanIndexUpper(QRY* qry, int step, int action) { return key_code(qry, step, action, KeyAccessor::Upper); }
const uint8_t* QRY_PlanIndexUpper2(QRY* qry, int step, int action) { return key_code(qry, step, action, KeyAccessor::Upper2); }
const uint8_t* QRY_PlanIndexCode(QRY* qry, int step, int action, int slot) {
    if (slot < 0 || slot >= kKeySlots) fault(qry, "Invalid index key code slot");
    return action_at(qry, step, action)->key_codes[slot];
}
const uint8_t* QRY_PlanIndexFilter(QRY* qry, int step, int action) { return action_at(qry, step, action)->filter; }
const uint8_t* QRY_PlanIndexCFilter(QRY* qry, int step, int action) { return action_at(qry, step, action)->cfilter; }
int32_t QRY_PlanIndexNUsed(QRY* qry, int step, int action, int range) {
    return range == 0 || range == 1 ? action_at(qry, step, action)->high_parts[range] : 0;
}
int32_t QRY_PlanIndexNMid(QRY* qry, int step, int action) { return action_at(qry, step, action)->mid_count; }
int32_t QRY_PlanIndexStartMid(QRY* qry, int step, int action) { return action_at(qry, step, action)->mid_start; }

// ---- executor support ------------------------------------------------------------------------

QRY* QRY_OuterQuery(QRY* qry, int levels) {
    // Suppose S lies in a grouping block G, which lies in an ungrouped T. With levels 1 from S,
    // the first pass moves to G and counts nothing, the second moves to T and brings levels to 0,
    // so T is the answer. Grouping in the starting block itself is not tested, and null comes back
    // when the chain ends early.
    while (qry != nullptr && levels > 0) {
        qry = qry->outer;
        if (qry != nullptr && qry->aggr_init != nullptr) continue;   // a grouping level is not counted
        --levels;
    }
    return qry;
}

// Finds the nearest outer-join step at or before step and answers its number plus 1, which leaves
// 0 free for none. With outer_join 0, 1, 0 and step 2 the loop stops at i = 1 and gives 2. A step
// past the end is taken as the last.
int QRY_OuterJoin(QRY* qry, int step) {
    if (step < 0 || qry->steps == nullptr) return 0;
    if (step >= qry->ntables) step = qry->ntables - 1;
    for (int i = step; i >= 0; --i)
        if (qry->steps[i].outer_join) return i + 1;
    return 0;
}

int QRY_AnyOuterJoin(QRY*) { return 1; }

void QRY_LevStart(QRY* qry, int step) {
    QueryStep* s = step_at(qry, step);
    // Emptying the set here limits duplicate elimination to one start of the step: a row seen in
    // an earlier round may appear again.
    if (s->dedup != nullptr) HT_Purge(s->dedup);
}

int QRY_GotDup(QRY* qry, int step) {
    QueryStep* s = step_at(qry, step);
    if (s->dedup_code == nullptr || s->dedup == nullptr) return 0;
    // HT_Insert receives only the table and no values, so the program has to run first to prepare
    // the row. The insert's own result is the answer.
    Interpret(qry, s->dedup_code);
    return HT_Insert(s->dedup);
}

int QRY_FullOuterTRIndex(QRY* qry, int step, int n) {
    OuterSwap* o = step_at(qry, step)->swap;
    if (o == nullptr) return 0;
    // Keeps the loop within flags; a zero or negative n counts nothing. Flags 1, 0, 1 give 2 with
    // n = 3 and 1 with n = 2.
    if (n > kSwapFlagBytes) n = kSwapFlagBytes;
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (o->flags[i] != 0) ++count;
    return count;
}

// used_column is found by QRY_SwapTables, so that has to have run for the step before this column
// means anything.
COL* QRY_FullOuterCol(QRY* qry, int step) {
    OuterSwap* o = step_at(qry, step)->swap;
    return o != nullptr ? TAB_ColumnByNumber(o->swap, o->used_column) : nullptr;
}

void QRY_InitSwapTables(QRY* qry, int step, TAB** base, TAB** swap) {
    OuterSwap* o = step_at(qry, step)->swap;
    // Without an outer-join record both outputs keep what they held, so the caller has to give
    // them a value beforehand.
    if (o == nullptr) return;
    *base = o->base;
    *swap = o->swap;
}

void QRY_SwapTables(QRY* qry, int step, TAB** base, TAB** swap) {
    QueryStep* s = step_at(qry, step);
    OuterSwap* o = s->swap;
    if (o == nullptr) return;
    *base = o->base;
    *swap = o->swap;
    // From here QRY_Table yields the swap table for this slot. The base was recorded by
    // QRY_SetPlanOuter and is not read back from the slot, so a second call still reports the
    // original one.
    if (s->table >= 0 && s->table < qry->ntables + qry->extra) qry->tables[s->table] = o->swap;
    // Remembers the __used column for QRY_FullOuterCol. The loop index is a position in the column
    // list, whereas the later lookup takes the column's own number, so that is what is stored.
    // Without such a column used_column keeps its old value.
    for (int i = 0; o->swap != nullptr && i < TAB_NumCol(o->swap); ++i) {
        COL* c = TAB_Column(o->swap, i);
        if (c->name != nullptr && std::strcmp(c->name, "__used") == 0) {
            o->used_column = c->number;
            break;
        }
    }
}

void QRY_AddCorrSet(QRY* qry, COL* col) {
    // Slots fill from the front, so the first one with a null col ends the search. With two slots,
    // adding A, B and A again fills slots 0 and 1 and then returns at slot 0. When other columns
    // hold all the slots, the array stays unchanged.
    for (int i = 0; i < qry->ncorr; ++i) {
        CorrSlot& s = qry->corr[i];
        if (s.col == col) return;
        if (s.col == nullptr) {
            s.len = COL_DataLen(col);
            s.col = col;
            s.value = s.len > 0 ? static_cast<uint8_t*>(STMT_Alloc(qry->stmt, static_cast<size_t>(s.len))) : nullptr;
            s.set = 1;
            return;
        }
    }
}

// Since slots fill in order, an empty last one shows that fewer columns than planned have been
// registered. Without correlation slots the answer is 0.
int QRY_CorrUnSet(QRY* qry) { return qry->ncorr > 0 && qry->corr[qry->ncorr - 1].col == nullptr ? 1 : 0; }

int QRY_ScrollCheck(QRY* qry) {
    // The order decides: grouping gives 1 even in a SELECT FOR UPDATE, while an ungrouped one gets
    // its 0 before the steps are examined.
    if (qry->aggr_init != nullptr) return 1;
    if (STMT_IsSelectForUpdate(qry->stmt)) return 0;
    for (int i = 0; qry->steps != nullptr && i < qry->ntables; ++i) {
        const QueryStep& s = qry->steps[i];
        if (s.naction > 1 || s.outer_join) return 1;
        // Looking at the first action is enough, as a step with more than one has already
        // returned.
        if (s.naction > 0 && s.actions != nullptr && s.actions[0].distinct > 0) return 1;
    }
    return 0;
}

QRY* QRY_CurrentOfCursor(STMT* stmt, const char* cursor, TAB* tab) {
    STMT* named = STMT_ViaCursorName(STMT_Connection(stmt), cursor);
    // Each refusal raises the same cursor-state error. The code after it uses what was just
    // tested, so it relies on STMT_ODBCError not returning.
    auto refuse = [stmt] { STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_CURSOR_STATE); };
    // The statement type is tested before the detail is read as a SEL, since an INSERT keeps an
    // InsertDetail there.
    if (named == nullptr || STMT_State(named) == STMT_STATE_IDLE || STMT_Type(named) != STMT_SELECT) refuse();
    auto* sel = static_cast<SEL*>(STMT_Detail(named));
    if (sel == nullptr || sel->queries == nullptr || sel->nunion < 1) refuse();
    if (sel->for_update != kForUpdateMarker && STMT_CursorType(named) != 2) refuse();
    if (sel->reading == 0) refuse();
    // Only the first branch and its table slot 0 are compared with tab. The names have to agree
    // exactly, case included, and a null name on either side is refused.
    QRY* qry = sel->queries[0];
    TAB* first = QRY_Table(qry, 0);
    const char* a = first != nullptr ? TAB_Name(first) : nullptr;
    const char* b = tab != nullptr ? TAB_Name(tab) : nullptr;
    if (a == nullptr || b == nullptr || std::strcmp(a, b) != 0) refuse();
    return qry;
}

TAB* QRY_InsertTable(STMT* stmt) {
    // The type test guards the cast below, because the detail is an InsertDetail only for an
    // INSERT; other statements answer null.
    if (STMT_Type(stmt) != STMT_INSERT || STMT_Detail(stmt) == nullptr) return nullptr;
    return QRY_Table(static_cast<InsertDetail*>(STMT_Detail(stmt))->target, 0);
}
