// stk_iface.h - the value stack's subquery operations, which the interpreter calls for the
// quantified comparisons, EXISTS and the subquery key bounds. The operators module defines them;
// until it does, tests link weak doubles (tests/doubles/interp_stk_double.cpp).
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once

struct STK;
struct QRY;

// Quantified comparison of the top value with subquery subq (relational opcode, quantifier byte
// 0x35 ALL, 0x36 ANY, 0x37 single row, 0x56 IN through the index); qry is the running query,
// in_index_seen the run's flag.
void STK_EvalQuant(STK* stk, int relop, int quantifier, QRY* subq, QRY* qry, int* in_index_seen);
void STK_PushExists(STK* stk, QRY* subq);           // runs it; pushes its EXISTS truth value
void STK_SubqLo(STK* stk, QRY* subq, QRY* qry);     // low key bound from the subquery's values
void STK_SubqHi(STK* stk, QRY* subq);               // high key bound
