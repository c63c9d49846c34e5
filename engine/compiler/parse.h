// parse.h - the SQL grammar: recursive descent with one symbol of lookahead.
// ParseSQL (called by the prepare pipeline and the dictionary bootstrap) dispatches on the first
// symbol; every rule is entered with its first symbol current and leaves with the first symbol
// after its phrase current, building nodes through the PT_ constructors (ptree.h). A query block
// is passed down as the enclosing query of the subqueries written inside it. Every error is a
// syntax error (37000) that ends the prepare through the statement's trap.
#pragma once
#include "engine/compiler/ptree.h"

struct STMT;

// Entry: purges the statement, copies (translates) the text into it and parses the first
// statement. length -3 means NUL-terminated. Returns the tree (its root is NULL for SET and USER).
Ptree* ParseSQL(STMT* stmt, const char* text, int length);

// SELECT grammar.
PtSelect* ParseSelect(Ptree* t);
PTNODE*   query_expression(Ptree* t);
PTNODE*   query_term(Ptree* t);
PtQuery*  query_specification(Ptree* t, PtQuery* enclosing);
PtList*   select_list(Ptree* t, PtQuery* q);
PtTabexp* table_expression(Ptree* t, PtQuery* q);
PtList*   PT_FromSpecification(Ptree* t, PtQuery* q, PTNODE** on, int first_table);
PTNODE*   search_condition(Ptree* t, PtQuery* q, int required);
PTNODE*   value_expression(Ptree* t);
PTNODE*   value_specification(Ptree* t);
PTNODE*   column_specification(Ptree* t, const char* first);
PtList*   column_list(Ptree* t);
PtList*   paren_col_list(Ptree* t);
PtList*   sort_specification(Ptree* t);
PtTabref* table_reference(Ptree* t);
PtQuery*  partial_subquery(Ptree* t, PtQuery* q);   // SELECT current (after '('): the query and its ')'

const char* get_user_name(Ptree* t);         // a name (string or letter-initial token); advances
const char* get_user_name_lcase(Ptree* t);   // the same, lower-cased
const char* get_token(Ptree* t);             // the token whatever the symbol; advances
int  CheckFor(Ptree* t, int symbol);         // must be current (',' also takes IN); advances
int  CheckNext(Ptree* t, int symbol);        // advances, then CheckFor
void Ignore(Ptree* t, int symbol);           // consumes symbol when current
[[noreturn]] void sel_synerror(Ptree* t, const char* message);  // curable by a parenthesis level

// DML, DDL and authorisation grammar.
PTNODE* ParseDML(Ptree* t);
PTNODE* ParseLock(Ptree* t);
void    ParseSet(Ptree* t);
PTNODE* ParseDDL(Ptree* t);
PTNODE* ParseAuth(Ptree* t, STMT* stmt);
PtColDef* parse_coldef(Ptree* t);
