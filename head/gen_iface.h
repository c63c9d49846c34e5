// gen_iface.h - the expression generator of the query compiler, which the escape clauses call to
// emit a scalar function's arguments. The code-generation module defines it; until it lands,
// tests link a weak double (tests/doubles/compiler_gen_double.cpp). Add-only.
#pragma once

struct PTNODE;
struct CODE;

// Appends the code that pushes the value of a resolved expression; context is the generator's.
void GEN_GenExpr(PTNODE* expr, CODE* code, void* context);
