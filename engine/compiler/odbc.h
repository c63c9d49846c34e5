// odbc.h - ODBC escape clauses inside expressions: date, time and timestamp literals and scalar
// functions, written between braces or between the long markers "--(*" and "*)--" (with an
// optional vendor clause). The grammar calls the parser entry points with an opener current; the
// outer-join escape of FROM uses the opener and closer alone. Resolution binds a scalar function's
// arguments; generation emits the literal opcodes or the arguments and OP_CALL_SFN.
// Every error is a syntax error (37000) of the tree.
#pragma once
#include <cstdint>

struct Ptree;
struct PTNODE;
struct PtQuery;
struct PtEscape;
struct CODE;

PTNODE* ODBC_FunctionOrLiteral(Ptree* tree);      // an opener is current; the escape node
int     ODBC_Initiator(Ptree* tree);              // consumes an opener ('{' 397 or "--(*" 395); returns it
void    ODBC_Terminator(Ptree* tree, int opener); // consumes the matching closer, else a syntax error

// The template check of a date (401), time (402) or timestamp (403) literal: 1 when it fits.
int ODBC_LiteralFits(int escape_kind, const char* text);

// Resolves a scalar function's arguments in the block (mode 0); the node's mask is their union.
void Resolve_ODBCExtExpr(Ptree* tree, PtQuery* block, PtEscape* node);

// Appends the escape's code: OP_DATE/OP_TIME/OP_TIMESTAMP with the literal and a NUL, or each
// argument from the oldest (through the expression generator), OP_CALL_SFN, number, count.
void GenODBCExtExpr(PtEscape* node, CODE* code, void* context);
