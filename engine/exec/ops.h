// ops.h - the operators of the value stack: arithmetic with its type coercion, rounding and
// division-by-zero rule, unary operators, comparisons with their NULL rules, the four-valued
// logic of the truth values, GREATEST/LEAST, BETWEEN, the quantified comparisons and EXISTS over
// subqueries with their key bounds, LIKE and its key bounds.
// The interpreter calls them for its opcodes; in every two-operand operation the left operand
// is the second item from the top and the right operand the top item.
#pragma once
#include <cstdint>

#include "engine/exec/stk.h"

// Operation codes of the arithmetic.
constexpr int STK_OP_ADD = 1;
constexpr int STK_OP_SUB = 2;
constexpr int STK_OP_MUL = 3;
constexpr int STK_OP_DIV = 4;
constexpr int STK_OP_MOD = 0x40;
constexpr int STK_OP_SUM = 0x52;        // NULL-ignoring add of the SUM aggregate step
// Unary codes.
constexpr int STK_OP_NOT = 7;
constexpr int STK_OP_NEG = 0x26;
// Logic codes.
constexpr int STK_OP_AND = 5;
constexpr int STK_OP_OR = 6;
// Relational codes.
constexpr int STK_REL_EQ = 0x20;
constexpr int STK_REL_NE = 0x21;
constexpr int STK_REL_LT = 0x22;
constexpr int STK_REL_GT = 0x23;
constexpr int STK_REL_LE = 0x24;
constexpr int STK_REL_GE = 0x25;
constexpr int STK_REL_IS = 0x55;        // NULL-aware equality
// GREATEST and LEAST.
constexpr int STK_GREATEST = 0x59;
constexpr int STK_LEAST = 0x5A;
// STK_LikeLo/Hi: the escape character is not known when the bounds are made.
constexpr int STK_LIKE_ESCAPE_UNKNOWN = -1;

extern const double qnexp10[57];        // 10^0 .. 10^56

void STK_Arithmetic(STK* stk, int code);          // pops left, right; pushes the result
void STK_Unary(STK* stk, int code);               // NOT or negation of the top value
void STK_Relop(STK* stk, int relop);              // pushes INTEGER STK_RelopVal
int  STK_RelopVal(STK* stk, int relop);           // pops left, right; 1 or 0
// Pops left and right after the comparison coercion; -1, 0 or 1, and the NULL mask (1 left
// NULL, 2 right NULL, 3 both).
int  STK_CmpVal(STK* stk, int* null_mask);
void STK_Compare(STK* stk);                       // pushes INTEGER STK_CmpVal
void STK_MinMax(STK* stk, int n, int code);       // the top n values -> the greatest or least
void STK_Between(STK* stk);                       // pops a, b, c, d; pushes (c <= d and a >= b)
void STK_LogOp(STK* stk, int code);               // AND or OR of two truth values

// LIKE: pops escape, pattern and value; pushes INTEGER 1 on a match, else 0.
void STK_Like(STK* stk);
// Replace a CHAR pattern on top by its lowest or highest key value. escape is the statement's
// escape character (backslash without an ESCAPE clause), or STK_LIKE_ESCAPE_UNKNOWN: then no
// prefix is used (the lowest and highest texts).
void STK_LikeLo(STK* stk, int escape = '\\');
void STK_LikeHi(STK* stk, int escape = '\\');

// Subqueries: the quantified comparison of the top value with subquery subq (relational code,
// quantifier 0x35 ALL, 0x36 ANY, 0x37 single row, 0x56 IN driven by the index; qry is the
// running query, in_index_seen the run's flag); EXISTS; the key bounds from a subquery's values.
void STK_EvalQuant(STK* stk, int relop, int quantifier, QRY* subq, QRY* qry, int* in_index_seen);
void STK_PushExists(STK* stk, QRY* subq);
void STK_SubqLo(STK* stk, QRY* subq, QRY* qry);
void STK_SubqHi(STK* stk, QRY* subq);

// The text matcher itself (value and pattern NUL-terminated): '%' any sequence, '_' one
// character, the escape character takes the next pattern character literally.
bool STK_LikeText(const char* value, const char* pattern, int escape);
// The binary rule: the pattern's hex byte groups must occur in the value's bytes.
bool STK_LikeBinary(const uint8_t* bytes, size_t count, const char* pattern);
