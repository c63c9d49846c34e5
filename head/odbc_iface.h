// odbc_iface.h - the ODBC escape clauses that the SQL grammar calls.
// The escape-clause module of the compiler defines them; until it lands, tests link weak doubles
// (tests/doubles). Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once

struct Ptree;
struct PTNODE;

PTNODE* ODBC_FunctionOrLiteral(Ptree* tree);     // an opener is current; the escape node
int     ODBC_Initiator(Ptree* tree);             // consumes an opener ('{' 397 or "--(*" 395); returns it
void    ODBC_Terminator(Ptree* tree, int opener); // consumes the matching closer, else a syntax error
