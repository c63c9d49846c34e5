// interp.h - the byte-code interpreter.
// Runs one program (opcodes.h) against a query object's current rows on that query's value
// stack. The executor calls it for every candidate row at every join level (filters, key bounds,
// projections, aggregate steps), the table layer for assignments and row-selection expressions.
// A run allocates nothing: the query's stack is reused, operands are decoded inline and each
// opcode is dispatched through one table lookup. The interpreter's own state (view stack, run
// number, IN-list end, selected subquery) lives in the call only.
//
// Errors are posted on the query's statement and end the call through its error trap.
#pragma once
#include <cstdint>

struct QRY;

constexpr int INTERP_VIEW_DEPTH = 15;   // nested OP_VIEW_ENTER levels a run can hold

// Runs the program: 1 true, 0 false (also for STK_NEVER, which sets the stack's never flag),
// -1 when the result is still STK_DONTKNOW after the re-run. Callers take non-zero as true.
int Interpret(QRY* qry, const uint8_t* code);
// Runs with the stack's upper-level flag set and the upper level given (-1: only the flag).
int UpperInterpret(QRY* qry, const uint8_t* code, int level);
// Runs with the stack's previous-level flag set (second pass of a full outer join).
int PrevLevInterpret(QRY* qry, const uint8_t* code);
// Reports an undefined opcode at address: S1000 on the query's statement.
[[noreturn]] void bad_code(QRY* qry, const uint8_t* address);
