// catgrp.h - the finishing of a query block after its names are bound: aggregate queries become
// grouped, GROUP BY and ORDER BY bind to select-list positions (hidden items appended where
// needed), the aggregate-free parts of HAVING move to WHERE and its aggregates turn into
// references to select items, the optimiser hints are read, and the indexes that can deliver
// DISTINCT rows by jumping from key to key are marked.
// Positions count from the oldest select item; a hidden item goes after all items present.
#pragma once
#include <cstdint>

struct Ptree;
struct PTNODE;
struct PtList;
struct PtQuery;
struct PtSelect;
struct PtTabref;
struct CAT_TABLE;

void PossibleNullGroup(Ptree* tree, PtQuery* block);
void ResolveGroup(Ptree* tree, PtQuery* block, PtList* group);
void CheckGroupBy(Ptree* tree, PtQuery* block);
void CheckHaving(Ptree* tree, PtQuery* block);
void ResolveHints(PtQuery* block);
void ResolveDistinctness(PtQuery* block, PtTabref** tables, int count);
void MarkUsedAsSelectUsed(PtTabref** tables, int count);

void ResolveOrder(Ptree* tree, PtSelect* select, PTNODE* query);
void ResolveOrderList(Ptree* tree, PtList* order, PtQuery* block);
void ResolveUCol(Ptree* tree, PtSelect* select, PTNODE* query);

int  add_hidden_sitem(Ptree* tree, PtQuery* block, PTNODE* expr);   // its position
int  slist_colno(Ptree* tree, PtList* select, PTNODE* expr);        // a position, or -1
bool are_same_expressions(const PTNODE* a, const PTNODE* b);
bool SameExpr(const PTNODE* a, const PTNODE* b);
void CAT_DistinctIndices(CAT_TABLE* table);
