// catres.h - name and type resolution: binds a parsed statement to the data dictionary.
// Every table reference gets its catalog entry, every column reference its catalog column, table
// number and outer level, every expression and predicate the mask of the tables it references,
// every select item its name, SQL type, precision and scale. * expands, driver table expressions
// are added, the statement's type is set and the names of CREATE and DROP are checked. Grouping,
// HAVING, ORDER BY, hints and DISTINCT indexes are finished by catgrp.h for every query block.
//
// A query block holds at most 32 tables (masks are 32-bit). Errors end the prepare through the
// tree (37000 with the token appended); the access message 259 through the catalogue.
// Walks over AND/OR chains and IN lists do not recurse per term.
#pragma once
#include <cstdint>
#include <vector>


struct Ptree;
struct PTNODE;
struct PtList;
struct PtQuery;
struct PtSitem;
struct PtTabref;
struct STMT;

constexpr int kResMaxTables = 32;

void CAT_Resolve(Ptree* tree);

// One query block; select_flag is set for the block of an UPDATE (its select list holds the
// columns being set and is resolved under the statement's own type).
void ResolveQuery(Ptree* tree, PtQuery* block, int select_flag, STMT* stmt);
// Resolves the expression in *slot (a column reference may be replaced there by a copy of a
// select item's expression) and sets its mask. Mode 1 for a select item, 0 elsewhere; 2 and 3
// inside a select item's plain and DISTINCT aggregates.
void ResolveExpr(Ptree* tree, PtQuery* block, PTNODE** slot, int mode);
// Binds one column reference; 1 when it was replaced by a select item's expression.
int  ResolveColref(Ptree* tree, PtQuery* block, PTNODE** slot);
void ResolveTabref(Ptree* tree, PtTabref* ref);
void ResolveSitem(Ptree* tree, PtSitem* item);
// A predicate tree (OR, AND, boolean primaries and base predicates): resolved, masks set.
void ResolvePredicate(Ptree* tree, PtQuery* block, PTNODE* pred);

// List helpers: the cells of a list from the oldest item (lists hold the newest first).
std::vector<PtList*> CATRES_Cells(PtList* list);
// The query blocks of a query expression from left to right (no recursion per UNION).
std::vector<PtQuery*> CATRES_Blocks(PTNODE* n);
// A block's visible select items (hidden ones not counted).
int CATRES_VisibleItems(PtQuery* block);
// Whether an expression holds an aggregate (COUNT, AVG, MAX, MIN, SUM, IDENT_CURRENT) through
// arithmetic, concatenation, unary minus and NOT; with_refs also counts select-item references
// and leaves IDENT_CURRENT out (the test of HAVING's move to WHERE).
bool CATRES_HasAggregate(const PTNODE* expr, bool with_refs);
bool CATRES_IsSetFunction(int kind);   // COUNT, AVG, MAX, MIN, SUM, IDENT_CURRENT

// Over one argument expression of a scalar-function call; the scalar-function table derives a
// call's result type and precision from them.
int32_t ExprSQLType(PTNODE* expr);       // the expression's SQL type
int32_t SEXP_Precision(PTNODE* expr);    // its precision as text
int32_t NEXP_Precision(PTNODE* expr);    // an integer literal from 0 to 253 its value, else 254
// The value of an ODBC constant (SQL_xxx) through *value: 1, or 0 for any other expression.
int     ConstValue(PTNODE* expr, int32_t* value);
