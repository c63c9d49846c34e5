// gen_iface.h - the expression generator of the query compiler, which the escape clauses call to
// emit a scalar function's arguments. engine/compiler/gen.cpp defines it; gen.h adds the
// predicate generator beside it. Add-only.
#pragma once

struct PTNODE;
struct CODE;

// Appends the code that pushes the value of a resolved expression; context is the generator's
// (the select list in which column references are looked up, or NULL; see gen.h).
void GEN_GenExpr(PTNODE* expr, CODE* code, void* context);
