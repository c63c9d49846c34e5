// rowsel.h - row-selection expressions.
// A table can carry a condition that every row read from or written to it must satisfy, written
// in a small expression language (comparisons, BETWEEN, IN, LIKE, IS [NOT] NULL, AND/OR/NOT,
// arithmetic and concatenation over the table's columns, literals and user functions ~F(...)~,
// and $MAP(a, b) items, which only mark columns). The GENERIC and business-language drivers take
// such texts from their dictionaries and the compiler attaches them to the tables of a query.
// This module compiles a text into byte code for one table (reading tokens with the SQL lexer)
// and evaluates the program for the table's current row.
#pragma once
#include <cstdint>

struct TAB;

// Compiles text for the table, stores the program with the table (TAB_SetSelectExpr) and returns
// it; a program that is only OP_END means no condition. Every column named is marked
// conditional. A syntax error raises the table error "invalid select expr".
const uint8_t* TAB_CompileSelectExpr(TAB* tab, const char* text);
// 1 when the program is only OP_END; otherwise the interpreter's result for the current row,
// run with the table's transform mode on.
int TAB_EvalSelectExpr(TAB* tab, const uint8_t* code);
