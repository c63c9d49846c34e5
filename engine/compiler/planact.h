// planact.h - index actions and filter code of a planned query block.
// Once the join order is chosen, each level (a query step of the QRY) learns how to read its
// table: each index predicate of the level becomes an index action with its index, access mode,
// jump count, up to eight key programs (low/high side, set/bound, first/second range) and two
// filters; the level's residual predicate becomes the step's filter (scope 0: ON conditions of
// outer joins) and constant filter (scope 1: WHERE, HAVING, inner-join conditions).
//
// Every program is built in the statement's CODE buffer, one at a time, and copied into the
// query by the plan-step setters (QRY_SetPlan*). The set, bound and in-index marks live in the
// shared planner predicates; every program walk clears them first. Turning = ANY (subquery) into
// an index-driven IN changes the parse node for good, so later code for it uses the new form.
//
// An operand kind without code fails the statement with 37000 "Generating expression %d" and an
// ERR log line: a key value or filter operand that is silently dropped reads wrong rows.
#pragma once
#include <cstdint>

struct PLAN;
struct QRY;
struct CODE;
struct IndexPred;
struct PlanPred;

// Fills every index action of the query step at depth (in index-predicate order).
// distinct_unresolved: the block's DISTINCT is not resolved by index jumps (jump count 0).
void PLAN_SetIndexMode(PLAN* plan, int depth, QRY* qry, int distinct_unresolved);

// The program of the level's residual predicate: type 1 the scope-0 predicates, type 2 the
// scope-1 ones. Starts from an empty buffer, ends with OP_END when anything was emitted.
void PLAN_GenFilter(PLAN* plan, int depth, CODE* code, int type);

// One set program (the start key of one side) over pred, from key part first_part; starts from
// an empty buffer and ends with OP_END when not empty. Returns the number of key parts stored.
int Plan_GenIndexSet(PLAN* plan, int level, IndexPred* ip, CODE* code, PlanPred* pred, int side, int first_part);
// One bound program (the test that a row is still inside the range on that side).
void Plan_GenIndexBound(PLAN* plan, int level, IndexPred* ip, CODE* code, PlanPred* pred, int side, int first_part);
// The index action's filter of one type: the residual then the first key-range predicate,
// joined by OP_AND when both gave code. Starts from an empty buffer; OP_END when not empty.
void Plan_GenIndexFilter(IndexPred* ip, CODE* code, int type);

// Planner predicates and operands as byte code (appended, no OP_END).
void plan_gen_pred(PlanPred* pred, CODE* code, int type);
void plan_gen_expr(PlanPred* operand, CODE* code);

// The key programs of an alternative index over the first-range predicate: pass 0 the low set
// program, pass 1 the high bound program. Starts from an empty buffer, ends with OP_END when not
// empty. Key lengths are those of the step's table in qry; the real key columns become active.
void amend_pred(PLAN* plan, int level, IndexPred* ip, QRY* qry, CODE* code, int pass);
