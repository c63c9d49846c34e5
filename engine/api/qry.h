// qry.h - the query object QRY.
// One query block of a compiled statement: a SELECT branch, a subquery, or the query that finds
// the rows of an INSERT, UPDATE or DELETE. The statement compiler and the planner build it in
// the statement's main pool and fill it with the plan: one QueryStep per table in join order,
// each with the IndexActions through which the table is read and the byte code that sets and
// bounds keys and filters rows, and the block's projection, aggregate and HAVING code. The
// executor opens and steps it and keeps its cursor state in the fields marked "executor".
// Subqueries hang below their outer query; correlated subqueries share CorrSlots with it.
// Code copies live in the statement's main pool, so the records are freed with the statement.
#pragma once
#include <cstddef>
#include <cstdint>

#include "head/exec_iface.h"

struct QRY;

struct STMT;
struct TAB;
struct COL;
struct STK;

constexpr int kSwapFlagBytes = 1020;   // OuterSwap flag bytes, one per index of the base table

// The eight key-code slots of an IndexAction: slot = 4 x kind + 2 x end + range
// (kind 0 set code, 1 bound test; end 0 low, 1 high; range 0 first, 1 second).
enum IndexKeySlot : int {
    KEY_SET_LOW_1 = 0,
    KEY_SET_LOW_2 = 1,
    KEY_SET_HIGH_1 = 2,
    KEY_SET_HIGH_2 = 3,
    KEY_TEST_LOW_1 = 4,
    KEY_TEST_LOW_2 = 5,
    KEY_TEST_HIGH_1 = 6,
    KEY_TEST_HIGH_2 = 7,
};
constexpr int kKeySlots = 8;
constexpr int QRY_KeySlot(int kind, int end, int range) { return 4 * kind + 2 * end + range; }

struct IndexAction {
    int32_t index;              // index of the table used
    int32_t mode;               // the planner's access method, the driver's start mode; 0 at most one row
    int32_t done_next;          // executor: 1 after the first row step
    const uint8_t* key_codes[kKeySlots];   // IndexKeySlot order; NULL when absent
    int32_t key_lens[kKeySlots];
    const uint8_t* filter;      // run on every row read through the index, or NULL
    int32_t filter_len;
    const uint8_t* cfilter;     // index conditions on constants only, or NULL
    int32_t cfilter_len;
    int32_t distinct;           // leading key parts whose duplicates are skipped, 0 none
    int32_t high_parts[2];      // key parts the high-key set code of the first / second range fills
    int32_t mid_count;          // key parts of the second range
    int32_t mid_start;          // first key part of the second range
};

// Full-outer-join swap record of a step.
struct OuterSwap {
    TAB* swap;                  // replaces the step's table during the second pass
    TAB* base;
    int32_t used_column;        // number of the swap table's "__used" column
    uint8_t flags[kSwapFlagBytes];   // non-zero when index i of the base table exists in the swap table
};

struct QueryStep {
    int32_t table;              // index into the query's table array
    const uint8_t* filter;      // or NULL
    int32_t filter_len;
    int32_t naction;
    IndexAction* actions;       // NULL when naction is 0
    int32_t current;            // executor: the index action in use
    int32_t outer_join;         // 1: the table is the inner side of an outer join
    int32_t got_row;            // executor
    TAB* dedup;                 // hash work table removing duplicate keys at this level, or NULL
    const uint8_t* dedup_code;  // builds that key, or NULL
    int32_t dedup_len;
    OuterSwap* swap;            // full outer join, or NULL
    int32_t distinct_state;     // executor: 0 none, 1 prefix row found, 2 projected
    const uint8_t* cfilter;     // conditions on constants only, or NULL
    int32_t cfilter_len;
    int32_t row_passed;         // executor
    int32_t row_found;          // executor
};

// Correlation slot (shared between a subquery and its outer query).
struct CorrSlot {
    int32_t len;                // data length
    COL* col;                   // the outer column, NULL while the slot is free
    uint8_t* value;             // copy of its field at the last open
    int32_t set;
};

// Projection hash tables.
struct QueryHashList {
    int32_t ntables;
    int32_t nkeys;
    int32_t* keys;              // key column positions in the result table
    int32_t* values;            // per table: the result column position whose value it stores
    TAB** tables;
};

// Where an interrupted open resumes (asynchronous execution).
struct QRY_AsyncRecord {
    int32_t stage;
    int32_t index;
};

struct QRY {
    STMT* stmt;
    int32_t ntables;
    TAB** tables;               // ntables + extra slots
    TAB* result;
    QRY* outer;                 // NULL for a top-level block
    STK* stack;
    int32_t row_count;
    const uint8_t* projection;
    int32_t projection_len;
    QueryStep* steps;           // ntables steps in join order, NULL without tables
    int32_t state;              // executor: 0 not started, 1 joining, 2 reading the result table
    int32_t nsubq;
    QRY** subq;
    const uint8_t* aggr_init;   // NULL without grouping
    int32_t aggr_init_len;
    const uint8_t* having;
    int32_t having_len;
    const uint8_t* group_test;
    int32_t group_test_len;
    int32_t group_state;        // executor: 0-4
    int32_t complete;           // executor: the finished result is used again
    int32_t empty_group_row;    // grouping without rows still delivers one row
    int32_t is_subquery;        // set by the executor
    int32_t extra;              // table slots beyond ntables
    QueryHashList* hash_list;
    int32_t restart;            // executor
    int32_t full_outer;         // executor: step of the full outer join's second pass, -1 none
    int32_t ncorr;
    CorrSlot* corr;             // shared with the outer query
    int32_t count_only;
    int32_t no_more;
    int32_t orientation;        // executor: fetch orientation 1-6
    int32_t offset;             // of an absolute or relative fetch
    int32_t end_marker;         // executor: 1 after the last row, -1 before the first
    int32_t dont_do;            // another data source took the subquery over
    int32_t bouncing;
    int32_t has_full_outer;     // executor
    QRY_AsyncRecord* async;     // when the connection's async state is 2, else NULL
    int32_t last_result;        // executor
    int32_t lock_retry;         // executor
    int32_t row_limit;          // rows copied through the ordering table, 0 all
    TAB* ordering;              // or NULL
    int32_t in_index;           // set by the value stack's quantifier operations: 0, 1, 2
    void* distinct_hash;        // executor: DISTINCT-aggregate hash-table record
    int32_t begin_level;        // executor: 1 + the level an interrupted read stopped at, 0 none
    int32_t tick_taken;         // executor: returned on a tick; the next read polls no tick first
    uint8_t* recent_rows;       // executor: rows a DISTINCT result stored lately (grp.cpp), or NULL
};

// Building (statement compiler and planner). Step and action numbers out of range raise S1000.
QRY* QRY_New(STMT* stmt, int ntables, int nsubq, int extra);
void QRY_SetTable(QRY* qry, int i, TAB* tab);
void QRY_SetResultTable(QRY* qry, TAB* tab);
void QRY_SetNumSubq(QRY* qry, int n);
int  QRY_SetSubq(QRY* qry, int i, QRY* subq);          // the subquery's table count
void QRY_SetCountOnly(QRY* qry, int32_t v);
void QRY_SetRowCount(QRY* qry, int32_t n);
void QRY_ZeroRowCount(QRY* qry);
void QRY_IncRowCount(QRY* qry);
void QRY_SetState(QRY* qry, int32_t state);
void QRY_SetNoMore(QRY* qry, int32_t v);
void QRY_Bouncing(QRY* qry, int32_t v);
void QRY_FullOuterSetActive(QRY* qry, int32_t step);
void QRY_SetOrientation(QRY* qry, int32_t orientation, int32_t offset);
void QRY_SetCorrelated(QRY* qry, int n);               // n slots, shared with the outer query
void QRY_SetResultProjection(QRY* qry, const uint8_t* code, int32_t length);   // length 0: NULL
void QRY_SetAggrInit(QRY* qry, const uint8_t* code, int32_t length);
void QRY_SetAggrTest(QRY* qry, const uint8_t* code, int32_t length);
void QRY_SetAggrHaving(QRY* qry, const uint8_t* code, int32_t length);
void QRY_SetPlan(QRY* qry, int step, int32_t table, int naction, int32_t outer_join);
void QRY_SetPlanFilter(QRY* qry, int step, const uint8_t* code, int32_t length);    // NULL code: nothing
void QRY_SetPlanCFilter(QRY* qry, int step, const uint8_t* code, int32_t length);
void QRY_SetPlanIndexFilter(QRY* qry, int step, int action, const uint8_t* code, int32_t length);
void QRY_SetPlanIndexCFilter(QRY* qry, int step, int action, const uint8_t* code, int32_t length);
// Key code into slot QRY_KeySlot(kind, end, range); length 0 does nothing.
void QRY_SetPlanIndexGeneric(QRY* qry, int step, int action, const uint8_t* code, int32_t length,
                             int end, int kind, int range);
void QRY_SetPlanOuter(QRY* qry, int step, TAB* swap, const uint8_t* flags);   // kSwapFlagBytes flags
void QRY_SetPlanIndex(QRY* qry, int step, int action, int32_t index, int32_t mode, int32_t distinct);
void QRY_SetPlanIndexNUsed(QRY* qry, int step, int action, int32_t n, int range);
void QRY_SetPlanIndexSecondValues(QRY* qry, int step, int action, int32_t count, int32_t start);
void QRY_SetDupElim(QRY* qry, int step, TAB* hash, const uint8_t* code, int32_t length);
void QRY_SetHashList(QRY* qry, QueryHashList* list);
void QRY_SetOrdering(QRY* qry, TAB* table, int32_t row_limit);

// Reading. NULL-safe (0 or NULL for a NULL query): QRY_Stmt, QRY_ResultTable, QRY_NumTable,
// QRY_Table, QRY_NumSubq, QRY_SubQuery, QRY_IsSubQuery, QRY_RowCount, QRY_Stack, QRY_AggrInit,
// QRY_AggrTest, QRY_AggrHaving.
int  QRY_IsSubQuery(QRY* qry);
const uint8_t* QRY_AggrInit(QRY* qry);
const uint8_t* QRY_AggrTest(QRY* qry);
const uint8_t* QRY_AggrHaving(QRY* qry);
int  QRY_NumTotTable(QRY* qry);
const uint8_t* QRY_ResultProjection(QRY* qry);
int32_t QRY_State(QRY* qry);
int32_t QRY_CountOnly(QRY* qry);
int32_t QRY_BouncingNow(QRY* qry);
// Per step.
const uint8_t* QRY_PlanFilter(QRY* qry, int step);
const uint8_t* QRY_PlanCFilter(QRY* qry, int step);
int  QRY_PlanNumAction(QRY* qry, int step);
int  QRY_PlanNumDone(QRY* qry, int step);              // the current action
void QRY_PlanSetNumDone(QRY* qry, int step, int32_t action);
int  QRY_GotRow(QRY* qry, int step);
void QRY_SetGotRow(QRY* qry, int step, int32_t v);
int  QRY_FullOuter(QRY* qry, int step);                // 1 when the step has an outer swap
// Per action. The key-code accessors and their slots are one table in qry.cpp.
int32_t QRY_PlanIndno(QRY* qry, int step, int action);
int32_t QRY_PlanMode(QRY* qry, int step, int action);
int32_t QRY_NDistinct(QRY* qry, int step, int action);
int  QRY_PlanDoneNext(QRY* qry, int step, int action);
void QRY_PlanSetDoneNext(QRY* qry, int step, int action, int32_t v);
const uint8_t* QRY_PlanIndexLower(QRY* qry, int step, int action);   // low-key set code, first range
const uint8_t* QRY_PlanIndexJump2(QRY* qry, int step, int action);   // low-key set code, second range
const uint8_t* QRY_PlanIndexLower2(QRY* qry, int step, int action);  // low-bound test, second range
const uint8_t* QRY_PlanIndexUpper(QRY* qry, int step, int action);   // high-bound test, first range
const uint8_t* QRY_PlanIndexUpper2(QRY* qry, int step, int action);  // high-bound test, second range
const uint8_t* QRY_PlanIndexCode(QRY* qry, int step, int action, int slot);   // any slot
const uint8_t* QRY_PlanIndexFilter(QRY* qry, int step, int action);
const uint8_t* QRY_PlanIndexCFilter(QRY* qry, int step, int action);
int32_t QRY_PlanIndexNUsed(QRY* qry, int step, int action, int range);
int32_t QRY_PlanIndexNMid(QRY* qry, int step, int action);
int32_t QRY_PlanIndexStartMid(QRY* qry, int step, int action);

// Executor support.
int  QRY_OuterJoin(QRY* qry, int step);        // 1 + highest outer-join step at or before step, else 0
int  QRY_AnyOuterJoin(QRY* qry);               // always 1
void QRY_LevStart(QRY* qry, int step);         // empties the step's dedup table
int  QRY_GotDup(QRY* qry, int step);           // 1 when the step's key was there already
int  QRY_FullOuterTRIndex(QRY* qry, int step, int n);
COL* QRY_FullOuterCol(QRY* qry, int step);
void QRY_InitSwapTables(QRY* qry, int step, TAB** base, TAB** swap);
void QRY_SwapTables(QRY* qry, int step, TAB** base, TAB** swap);
int  QRY_ScrollCheck(QRY* qry);                // 1 when a scrollable result must be collected first
QRY* QRY_CurrentOfCursor(STMT* stmt, const char* cursor, TAB* tab);   // 24000 on stmt when refused
TAB* QRY_InsertTable(STMT* stmt);

// ---- accessors the evaluator and the subquery operators call ----

STMT* QRY_Stmt(QRY* qry);                  // the statement the query belongs to
STK*  QRY_Stack(QRY* qry);                 // the query's value stack, NULL before the first run
void  QRY_SetStack(QRY* qry, STK* stk);

// Used by the byte-code interpreter: the query's tables, result row, subqueries and plan.
int     QRY_NumTable(QRY* qry);               // tables of the join levels
TAB*    QRY_Table(QRY* qry, int slot);        // NULL beyond the query's table slots
TAB*    QRY_ResultTable(QRY* qry);            // the output row, also the aggregate row
int     QRY_NumSubq(QRY* qry);
QRY*    QRY_SubQuery(QRY* qry, int slot);     // NULL beyond the query's subqueries
QRY*    QRY_Parent(QRY* qry);                 // the enclosing query, NULL at the top
QRY*    QRY_OuterQuery(QRY* qry, int levels); // climbs levels parents, skipping aggregate ones
int     QRY_HasAggCode(QRY* qry);             // 1 when the query carries aggregate code
int     QRY_DontDo(QRY* qry);                 // another database evaluates the subquery
int     QRY_Correlated(QRY* qry);             // the subquery has a correlation set
int     QRY_CorrUnSet(QRY* qry);              // an entry of the correlation set is still unset
void    QRY_AddCorrSet(QRY* qry, COL* col);   // records an outer column once
int     QRY_FullOuterActive(QRY* qry);        // plan level of a running full outer join, -1 none
int     QRY_PlanTabno(QRY* qry, int level);   // table slot read at a plan level, -1 beyond
int     QRY_InIndex(QRY* qry);                // in-index state 0, 1 or 2
void    QRY_SetInIndex(QRY* qry, int state);
int32_t QRY_RowCount(QRY* qry);               // rows of a run subquery
