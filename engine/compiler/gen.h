// gen.h - byte code of expressions and predicates.
// Every expression and predicate of a resolved parse tree that the executor evaluates (select
// items, filters, HAVING, SET and inserted values, key values) becomes stack code for the
// interpreter (engine/exec/opcodes.h): operands first, then the operator. AND and OR are never
// short-circuited; truth values are four-valued.
//
// Context: the select list (a PtList of PtSitem) in which column references are looked up, as
// an aggregate query's step program and HAVING address the grouped query's result columns
// (OP_COLUMN 0 position); columns of enclosing blocks stay outer references. NULL when column
// references address the tables of their block.
//
// No code is lost silently: where a value or a truth value is needed and a node yields none (a
// node kind without code, a column missing from the lookup list, a quantified comparison whose
// left operand gives none), the statement fails with 37000 "Generating expression %d" (the node
// kind) and an ERR log line, since a missing operand would make the program compute wrong rows.
#pragma once
#include <cstdint>

#include "head/gen_iface.h"   // GEN_GenExpr(PTNODE*, CODE*, void* context)

struct PTNODE;
struct PtQuery;
struct CODE;

// Appends the predicate's code (a truth value on the stack).
void GEN_GenPred(PTNODE* pred, CODE* code, void* context);

// Fails the statement: 37000 "Generating expression %d" with the node kind, and an ERR log line.
[[noreturn]] void gen_no_code(CODE* code, int kind);

// Inside the generator; declared for its tests and for the planner's filter code.
// The subquery's slot: its position (oldest first) in its enclosing block's subquery list,
// -1 when it is not in the list.
int gen_subqref(const PtQuery* subquery);
// The relational opcode of a comparison operator symbol ('=', SYM_NE, '<', '>', SYM_LE, SYM_GE).
uint8_t comp_op(int32_t op);
// The arithmetic opcode of a dyadic node kind ('+', '-', '*', '/', '%', SYM_CONCAT); 0 none.
uint8_t dyop(int32_t kind);
// The quantifier byte of a quantified comparison's quantifier (SYM_ALL, SYM_ANY, SYM_SINGLEROW,
// SYM_INDEXED_IN).
uint8_t gen_qtype(int32_t quantifier);
