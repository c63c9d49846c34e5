// expr_iface.h - the compiler's type and precision functions over one argument expression of a
// scalar-function call, which the scalar-function table applies to a call's argument list.
// The compiler's resolution module defines them (engine/compiler/catres.cpp). Add-only.
#pragma once
#include <cstdint>

struct PTNODE;

int32_t ExprSQLType(PTNODE* expr);       // the expression's SQL type
int32_t SEXP_Precision(PTNODE* expr);    // its precision as text
int32_t NEXP_Precision(PTNODE* expr);    // its numeric precision
// The value of an ODBC constant (SQL_xxx) through *value: 1, or 0 for any other expression.
int     ConstValue(PTNODE* expr, int32_t* value);
