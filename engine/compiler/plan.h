// plan.h - query plans: one PLAN per query block, built from the resolved parse tree between
// resolution and code generation. A plan holds the block's tables (rows, indexes, statistics),
// its WHERE as planner predicates (closed under column equalities, plansyll.cpp), the order the
// block wants delivered, and the cheapest join order the cost search finds, each level with its
// access method and index predicates (index choice: planidx.cpp).
//
// Everything lives in the statement's temporary pool. Predicate leaves are shared: the search
// builds new AND and OR nodes over old leaves and never copies a leaf, so trial work for one
// candidate index costs a few AND nodes, not a copy of the predicate.
//
// A statement for which no join order is acceptable fails with C1000 "SQL statement
// optimisation failed" through the connection's trap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct Ptree;
struct PTNODE;
struct PtList;
struct PtQuery;
struct STMT;
struct CAT_EXTSRC;
struct CAT_VIEW;

constexpr int kPlanMaxTables = 32;       // table masks are 32-bit words
constexpr int kPlanMaxOrder = 16;        // wanted-order items
constexpr int kPlanNoOrder = 255;        // first level's table number while no order is accepted
constexpr int kPlanMaxConjunctions = 1024;   // MultiplyOut keeps the predicate as written beyond

// Planner predicate kinds.
enum : int32_t { PP_AND = 1, PP_OR = 2, PP_EQ = 3, PP_RANGE = 4, PP_COLUMN = 5, PP_OTHER = 6, PP_VIEWMATCH = 7 };
// Range operators, read as left operand, operator, right operand.
enum : int32_t { PP_LT = 0x22, PP_GT = 0x23, PP_LE = 0x24, PP_GE = 0x25 };
// Access methods.
enum : int32_t { PLAN_UNQ = 0, PLAN_DUP = 1, PLAN_RNG = 2, PLAN_FLT = 3, PLAN_SEQ = 4 };

struct PlanPred {
    int32_t kind;
    uint32_t mask;
    PlanPred* left;              // AND, OR: sides; EQ, RANGE: operands; VIEWMATCH: the operand
    PlanPred* right;
    int32_t op;                  // RANGE
    int32_t set_mark, bound_mark, in_index;
    int32_t scope;               // 1 WHERE, HAVING, inner ON; 0 an outer join's ON
    int32_t tabno, colno, outer; // COLUMN
    PTNODE* node;                // COLUMN, OTHER
};

struct IndexPred {
    int32_t index;
    int32_t method;
    PlanPred* first;             // key-range predicates on the leading parts
    PlanPred* residual;
    int32_t eq_parts;
    int32_t range_kind;          // 0 equalities only, 1 a one-sided range, 2 two-sided
    double estimate;             // rows read (statistics modes), 0.0 none
    PlanPred* second;            // second range after a gap of key parts
    int32_t gap;
    IndexPred* next;
};

struct PlanIdxPart {
    int32_t column;
    int32_t descending;
    int32_t stat;                // distinct keys of the first k + 1 parts, 0 none
    int32_t equality_only;       // key order is not value order: equalities only bound it
};

struct PlanIndex {
    int32_t unique;
    int32_t nparts;
    PlanIdxPart* parts;
    int32_t noorder;             // never delivers an order, never used for access
    int32_t real;                // -1 a real index, else the real index an alternative lies over
    int32_t statparts;
};

struct PlanTable {
    double rows;
    double rpb;                  // rows per block
    int32_t nindex;
    PlanIndex* idx;
    uint32_t ojmask;
    int32_t ojrole;              // 0, 1 LEFT null-supplying, 2 FULL
    const char* name;
    int32_t forced;              // -1 none, -2 no index, else an index number
    CAT_EXTSRC* ext;
    CAT_VIEW* view;
    Ptree* view_tree;            // the view's parse context
    double view_cost;            // the view's planned cost, its row count here
};

struct PlanLevel {
    int32_t tabno;
    int32_t method;
    IndexPred* preds;
    PlanPred* residual;
};

struct PlanOrderItem { int32_t tabno, colno, descending; };

struct SyllMatrix;
struct PlanArena;

struct PLAN {
    STMT* stmt;
    Ptree* tree;
    int32_t n;
    PlanTable* tables;
    PlanPred* where;
    PlanLevel* cur;
    double best_cost;
    PlanLevel* best;
    int32_t norder;
    PlanOrderItem order[kPlanMaxOrder];
    int32_t ordered;
    SyllMatrix* syll;
    int32_t fixed;
    int32_t stats;
    int32_t count_only;
    // search state
    long steps;
    int32_t update;
    int32_t order_table;         // -1 none
    uint8_t* order_flags;        // per index of the order table
    int32_t restricted;          // the pass that follows the chosen order
    PlanLevel* follow;
    int32_t distinct;
    PlanArena* arena;            // the search's scratch memory while it runs
};

// Planner constants of the process, refreshed from each connection when in range.
struct PlanConstants {
    double percent[5];
    double range_factor;
    double two_range_factor;
    int32_t default_rows;
    int32_t max_plans;
};
PlanConstants& PLAN_Constants();

// Entry points: the cost (PLAN_BestCost form) of the statement's query blocks.
int GeneratePlan(Ptree* tree);
int GenerateViewPlan(Ptree* tree, PlanPred* pushed, int view_tabno);

// Planner records: from the search's scratch memory while it runs, else the statement's pool.
void* PLAN_Alloc(PLAN* p, size_t n);

// Record makers.
PLAN* PLAN_New(Ptree* tree, int ntables, int fixed, int count_only);
void PLAN_Table(PLAN* p, int t, int nindex, uint32_t ojmask, int ojrole, const char* name, int forced);
void PLAN_TableStats(PLAN* p, int t, double rows, int rowsize, CAT_EXTSRC* ext, CAT_VIEW* view);
void PLAN_Index(PLAN* p, int t, int i, int unique, int nparts, int noorder, int real, int statparts);
void PLAN_IdxPart(PLAN* p, int t, int i, int k, int column, int descending, int stat);
void PLAN_Order(PLAN* p, int count);
void PLAN_OrderItem(PLAN* p, int item, int t, int column, int descending);
PlanPred* PLAN_Col(PLAN* p, int t, int column, PTNODE* node, int outer);
PlanPred* PLAN_Other(PLAN* p, uint32_t mask, PTNODE* node, int scope);
PlanPred* PLAN_Eq(PLAN* p, PlanPred* left, PlanPred* right, int scope);
PlanPred* PLAN_Range(PLAN* p, int op, PlanPred* left, PlanPred* right, int scope);
PlanPred* PLAN_And(PLAN* p, PlanPred* left, PlanPred* right);   // either may be NULL
PlanPred* PLAN_Or(PLAN* p, PlanPred* left, PlanPred* right);
void PLAN_SetWhere(PLAN* p, PlanPred* where);

// Readers.
PLAN* PLAN_OfQuery(PtQuery* q);
Ptree* PLAN_Ptree(PLAN* p);
STMT* PLAN_Stmt(PLAN* p);
int PLAN_Ordered(PLAN* p);
void PLAN_SetOrdered(PLAN* p, int ordered);
int PLAN_CountOnly(PLAN* p);
int PLAN_Tabno(PLAN* p, int depth);
int PLAN_Method(PLAN* p, int depth);
int PLAN_NumIndAction(PLAN* p, int depth);
int PLAN_IndexNo(PLAN* p, int depth, int n);
int PLAN_IsLeft(PLAN* p, int depth);
int PLAN_ColInIndex(PLAN* p, int t, int column);
int PLAN_BestCost(PLAN* p);
const char* PLAN_MethodName(int method);

// Optimiser.
void PLAN_Optimise(PLAN* p, int update, PlanPred* pushed, int view_tabno, PtList* select);
void PLAN_SetThoughts(int on);
std::string PLAN_GetThoughts();
PlanPred* PLAN_PruneViewPred(PLAN* p, PlanPred* pushed, int view_tabno, PtList* view_select);
PlanPred* PrunePredicate(PLAN* p, PlanPred** pred, uint32_t mask);
PlanPred* MultiplyOut(PLAN* p, PlanPred* pred);
int CheckOuterJoinOrder(PLAN* p, const PlanLevel* order);

// Index choice for one table (planidx.cpp).
IndexPred* ExtractIndexPreds(PLAN* p, int t, PlanPred** pred, const uint8_t* order_flags, int view, int top);
IndexPred* IndexPredList(PLAN* p, int t, PlanPred* pred, const uint8_t* order_flags, int view, int top);
IndexPred* BestIndex(PLAN* p, int t, PlanPred* pred, const uint8_t* order_flags);
double RangeFactor(PLAN* p, int t, const IndexPred* list);
int IndexMethod(const IndexPred* list);
IndexPred* contract_ixpred(PLAN* p, IndexPred* list);

// Predicate inference (plansyll.cpp).
void PLAN_Syllogies(PLAN* p);
bool PLAN_SyllEquiv(PLAN* p, int t1, int c1, int t2, int c2);
