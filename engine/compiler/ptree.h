// ptree.h - the parse tree and the parse context of one statement.
// The parser builds the tree through the PT_ constructors; the resolver decorates it (catalog
// entries, table numbers, masks), the planner and generator read it, the pass-through layer reads
// it back to rebuild SQL. Everything lives in the statement's temporary pool and is freed with it,
// never node by node. Node kinds are the symbol codes of symbols.h.
//
// Lists are chains of PtList cells with the newest item first; readers count positions from the
// oldest item (position 0 is the first item written in the text).
//
// Errors: PT_SyntaxError posts 37000 (native 0) on the statement and throws ErrorTrap. The
// parser's parenthesis backtracking is the exception PtBacktrack, thrown by sel_synerror to the
// innermost open level and caught there only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct STMT;
struct LEX;
struct CAT_TABLE;
struct CAT_COLUMN;
struct PLAN;

constexpr int PT_MAX_AMB = 100;          // backtracking levels
constexpr int PT_MAX_NESTING = 250;      // nested parentheses, subqueries and join terms
// Levels of an expression tree (a subquery counts with its own levels). The tree's readers walk
// it recursively, so a deeper one is refused as "Statement nested too deeply". AND/OR chains
// and IN lists, which are walked without recursion, add no level.
constexpr int PT_MAX_DEPTH = 1000;
constexpr int PT_MAX_SORT = 64;          // ORDER BY items
constexpr int PT_MAX_GROUP = 64;         // GROUP BY items (unless IgnoreMaximumGroupBy)

struct PtList {
    void* item;
    PtList* next;
};

// Every node begins with its kind; expression and predicate nodes carry the table mask (bit n:
// the node references table n of its query block; set by the resolver).
struct PTNODE {
    int32_t kind;
    uint32_t mask;
    int32_t depth;               // levels of the tree below and including this node (0: a leaf)
};

struct PtNumber : PTNODE {       // 257
    const char* text;            // as written
    int32_t opcode;              // OP_INT1..OP_INT4, OP_NUMERIC, OP_DOUBLE (engine/exec/opcodes.h)
    int32_t length;              // bytes of value
    const uint8_t* value;        // big-endian integer bytes, NUM bytes with their zero, or host double
};
struct PtString : PTNODE { const char* text; };          // 258 (also hints)
struct PtParam : PTNODE { int32_t number; };             // 259, 1-based
struct PtTabref;
struct PtColumn : PTNODE {       // 260
    const char* qualifier;
    const char* owner;
    const char* table;           // or the tree's default table
    const char* column;
    PtTabref* tabref;            // set by resolution
    CAT_COLUMN* catcol;          // set by resolution
    int32_t tabno;               // set by resolution
    int32_t colno;               // set by resolution
    int32_t outer;               // set by resolution: 0 own block, n blocks out
};
struct PtStar : PTNODE { const char* owner; const char* table; };   // 318
struct PtConstant : PTNODE { int32_t value; };           // 415
struct PtFunction { int32_t funcno; PtList* args; };     // body of a scalar-function escape
struct PtEscape : PTNODE {       // 400
    int32_t escape_kind;         // 401 date, 402 time, 403 timestamp, 406 scalar function
    void* body;                  // PtString for 401-403, PtFunction for 406
};
struct PtDyadic : PTNODE { PTNODE* left; PTNODE* right; };   // + - * / % 414; kind 0: $MAP pair
struct PtMonadic : PTNODE { PTNODE* operand; };               // 302
struct PtSetFn : PTNODE { int32_t distinct; PTNODE* operand; };  // 295-299, 367
struct PtItemRef : PTNODE { int32_t position; };              // 320
struct PtBool : PTNODE { int32_t required; PTNODE* left; PTNODE* right; };  // 282, 283
struct PtNot : PTNODE { int32_t required; PTNODE* operand; };  // 284 (never left in a tree)
struct PtPrimary : PTNODE {      // 314
    int32_t required;
    PTNODE* pred;
    uint32_t oj_tables;          // an outer join's ON: the joined tables it decides the match of
};
struct PtComp : PTNODE { int32_t op; PTNODE* left; PTNODE* right; };  // 311
struct PtQuery;
struct PtQuant : PTNODE {        // 312
    int32_t op;
    int32_t quantifier;          // 273 ALL, 300 ANY, 319 single row, 438 set by the planner
    PTNODE* left;
    PtQuery* subquery;
};
struct PtExists : PTNODE { int32_t negated; PtQuery* subquery; };        // 289
struct PtBetween : PTNODE { int32_t negated; PTNODE* value; PTNODE* low; PTNODE* high; };  // 290
struct PtInitem { PTNODE* expr; };
struct PtIn : PTNODE { int32_t negated; PTNODE* value; PtList* items; };  // 291, items PtInitem
struct PtLike : PTNODE {         // 292
    int32_t negated;
    PTNODE* value;
    PTNODE* pattern;
    PTNODE* escape;              // or NULL
    PtString* low;               // prefix bound, or NULL
    PtString* high;              // prefix followed by 0xFF, or NULL
};
struct PtIs : PTNODE { int32_t negated; PTNODE* value; };     // 293

// Query structure. Kind 270 is both the select node and the query node.
struct PtSelect : PTNODE {       // 270: root of SELECT, query of CREATE VIEW
    PTNODE* query;               // a PtQuery or a PtUnion
    PtList* order;               // PtOitem
    int32_t for_mode;            // 0, 365 FOR READ ONLY, 366 FOR UPDATE
    PtList* for_columns;         // FOR UPDATE OF
};
struct PtUnion : PTNODE { int32_t all; PTNODE* left; PTNODE* right; };  // 274
struct PtTabexp;
struct PtSubq { void* slot; PtQuery* query; };   // subquery list record
struct PtQuery : PTNODE {        // 270: one query block
    int32_t distinct;
    PtList* select;              // PtSitem
    PtTabexp* tabexp;
    PtQuery* enclosing;          // NULL at top level
    int32_t nitems;              // set by resolution
    PtList* subqueries;          // PtSubq
    int32_t usage;               // 0, 277, 280, 312, 289
    PtList* hints;               // PtString
    int32_t ordered;             // from hints
    int32_t count_only;          // from hints
    int32_t outer_refs;          // column references reaching an enclosing block
    uint32_t corr_mask;          // tables of this block that inner blocks reference
    PtList* order;               // subqueries only
    int32_t top;                 // subqueries only
    PLAN* plan;                  // set by the planner
};
struct PtTabexp {
    PtList* from;                // PtTabref, newest first
    PTNODE* where;
    PtList* group;               // expressions
    PTNODE* having;
    int32_t ntables;             // set by resolution
    PtTabref** tables;           // set by resolution
};
struct PtTabref {
    const char* qualifier;
    const char* owner;
    const char* table;
    const char* correlation;
    CAT_TABLE* cat;              // set by resolution
    uint32_t pred_mask;          // tables that must precede this one
    int32_t outer_side;          // 0 inner, 1 optional side of LEFT, 2 of FULL
    int32_t tabno;
    int32_t forced_index;        // -1 none, -2 no index, else an index number
};
struct PtJoin {
    int32_t kind;                // 0 single table, ',' cross, 411 LEFT, 421 FULL, 422 INNER
    PtJoin* left;
    PtJoin* right;
    PtTabref* table;             // kind 0
    PTNODE* on;
};
struct PtSitem {
    PTNODE* expr;
    int32_t sqltype, precision, scale;
    const char* name;
    int32_t hidden;
    int32_t grouping;
    int32_t avg_count;           // position of the hidden COUNT(*) of an AVG item
};
struct PtOitem { PTNODE* expr; int32_t descending; int32_t position; };

// Statement nodes.
struct PtUpdItem { const char* column; PTNODE* value; int32_t colno; };  // value may be a PtQuery
struct PtUpdate : PTNODE {       // 308
    PtList* set;                 // PtUpdItem
    PtQuery* query;
    const char* cursor;          // WHERE CURRENT OF, or NULL
    PtTabref* target;
};
struct PtInsert : PTNODE {       // 305
    PtTabref* target;
    PtList* columns;             // PtColumn, or NULL
    PtList* values;              // expressions, or NULL
    PtQuery* select;             // INSERT ... SELECT, or NULL
    int32_t ncols;               // set by resolution
    int32_t* colnos;             // set by resolution
    PtQuery* query;
    PtList* order;
};
struct PtDelete : PTNODE { PtQuery* query; const char* cursor; PtTabref* target; };  // 304
struct PtColDef { const char* name; int32_t sqltype, precision, scale, attribute; };
struct PtCreTab : PTNODE {       // 321 / 261
    int32_t subkind;
    int32_t definition;
    const char* name;
    PtList* coldefs;             // PtColDef
    const char* qualifier;
    const char* owner;
    int32_t temp;
    void* extsrc;                // set by resolution
};
struct PtIndPart { const char* name; int32_t descending; };
struct PtCreInd : PTNODE {       // 321 / 330
    int32_t subkind;
    int32_t definition;
    int32_t unique;
    PtTabref* index;
    PtTabref* base;
    PtList* parts;               // PtIndPart
    int32_t dummy;
    void* extsrc;
};
struct PtCreView : PTNODE {      // 321 / 336
    int32_t subkind;
    const char* name;
    PtList* columns;
    PtSelect* select;
    const char* text;            // the query as written
    int32_t check;               // WITH CHECK OPTION
};
struct PtDrop : PTNODE {         // 333
    int32_t subkind;             // 261, 330, 336
    const char* name;
    const char* qualifier;
    const char* owner;
    int32_t definition;
    void* extsrc;
};
struct PtAlter : PTNODE { const char* name; PtColDef* coldef; };    // 381
struct PtLock : PTNODE { int32_t mode; PtTabref* table; };          // 428 429 434 436 332 437
struct PtGrant : PTNODE { int32_t flags; PtTabref* table; PtList* columns; PtList* grantees; };  // 341
struct PtExclude : PTNODE { PtList* names; };                     // 439
struct PtRevoke : PTNODE { int32_t flags; PtTabref* table; PtList* grantees; };                   // 345

// Privilege and grantee flags of GRANT and REVOKE.
enum : int32_t { PRIV_SELECT = 1, PRIV_UPDATE = 2, PRIV_INSERT = 4, PRIV_DELETE = 8, PRIV_ALL = 15,
                 PRIV_PUBLIC = 16, PRIV_GRANT_OPTION = 32 };

struct Ptree;

// The parser's backtracking: thrown to the innermost open level.
struct PtBacktrack {
    Ptree* tree;
    int level;
};

// Parse context and lexer access.
Ptree* PT_New(STMT* stmt);
void   PT_LexInit(Ptree* tree, const char* text, int length);
int    PT_Nxtsym(Ptree* tree);            // refuses string and number literals cut by the lexer
int    PT_symb(Ptree* tree);
const char* PT_Token(Ptree* tree);
int    PT_LexSave(Ptree* tree);
int    PT_LexRestore(Ptree* tree);
int    PT_LexUnSave(Ptree* tree);
int    PT_LexPosition(Ptree* tree);
void   PT_LexGet(Ptree* tree, char* dest, int position, int count);
int    PT_IsItUpdate(Ptree* tree);
LEX*   PT_Lex(Ptree* tree);
const char* PT_Qualifier(Ptree* tree);
int    PT_IsItQualifier(Ptree* tree);
STMT*  PT_Stmt(Ptree* tree);
PTNODE* PT_RootNode(Ptree* tree);
void   PT_SetRoot(Ptree* tree, PTNODE* node);
void*  PT_Alloc(Ptree* tree, size_t size);
const char* PT_Name(Ptree* tree, const char* text);
void   PT_SetDefaultTable(Ptree* tree, const char* name);
int    IsSubqryDistinct(Ptree* tree);
const char* PT_ErrorText(Ptree* tree);    // text of the last syntax error
int    PT_ParamCount(Ptree* tree);        // markers read; put back when a phrase is re-read
void   PT_SetParamCount(Ptree* tree, int count);

// Nesting guard of the recursive rules: past PT_MAX_NESTING the statement is a syntax error.
class PtNesting {
public:
    explicit PtNesting(Ptree* tree);
    ~PtNesting();
    PtNesting(const PtNesting&) = delete;
    PtNesting& operator=(const PtNesting&) = delete;
private:
    Ptree* tree_;
};

// Backtracking levels. PT_Ambsetjmp opens a level and returns it (ambiguity error 106 at 100);
// PT_Amblongjmp closes the innermost and returns it (107 below 0).
int    PT_Ambsetjmp(Ptree* tree);
int    PT_Amblongjmp(Ptree* tree);
int    PT_Ambbufno(Ptree* tree);
[[noreturn]] void PT_AmbiguityError(Ptree* tree, int code);

// Errors (none returns).
[[noreturn]] void PT_SyntaxError(Ptree* tree, const char* message);
[[noreturn]] void PT_Error(Ptree* tree, int code, const char* text1, const char* text2);
[[noreturn]] void PT_ErrorLong(Ptree* tree, int code, const char* qualifier, const char* owner,
                               const char* table, const char* column);
std::string PT_GenErrorMsg(int code, const char* const texts[6]);

// Column mapping ($MAP).
void   PT_AddMap(Ptree* tree, PtDyadic* pair);
int    PT_MappingOn(Ptree* tree);
void   PT_SetMapping(Ptree* tree, int flag);
const char* PT_MapColName(Ptree* tree, const char* table, const char* column);

// Hints.
PtList* PT_Hint(PtQuery* query);
void   PT_SetOrdered(PtQuery* query);
void   PT_SetCountOnly(PtQuery* query);
void   PT_SetTabOrder(PtQuery* query, const char* table, const char* index);

// Join helpers.
PTNODE* Join_On(Ptree* tree, PtJoin* join);
PtList* Join_List(Ptree* tree, PtJoin* join);
void    Join_Sequence(PtJoin* join, uint32_t mask);
void    Join_SetLeft(PtJoin* join, int side);
void    Join_MarkOn(PtJoin* join);   // stamps each outer join's ON conditions with its joined tables

int PT_AllUnique(PtList* coldefs);                   // 0 after a WRN entry when two names are equal
int references_differ(PtTabref* base, PtTabref* index);

// Constructors.
PtSelect* PT_Select(Ptree* t, PTNODE* query, PtList* order, int32_t for_mode, PtList* for_columns);
PtUnion*  PT_Union(Ptree* t, int32_t all, PTNODE* left, PTNODE* right);
PtList*   PT_List(Ptree* t, PtList* list, void* item);
PtOitem*  PT_Oitem(Ptree* t, PTNODE* expr, int32_t descending);
PtQuery*  PT_QryNew(Ptree* t);
PtQuery*  PT_QuerySet(Ptree* t, PtQuery* q, int32_t distinct, PtList* select, PtTabexp* tabexp,
                      PtQuery* enclosing, PtList* hints, const char* top, PtList* order);
PtSitem*  PT_Sitem(Ptree* t, PTNODE* expr, const char* name);
PtTabexp* PT_Tabexp(Ptree* t, PtList* from, PTNODE* where, PtList* group, PTNODE* having);
PtTabref* PT_Tabref(Ptree* t, const char* qualifier, const char* owner, const char* table, const char* correlation);
PtJoin*   PT_Join(Ptree* t, int32_t kind, PtJoin* left, PtJoin* right, PTNODE* on);
PtJoin*   PT_JoinTable(Ptree* t, PtTabref* table);  // a join node of kind 0
PTNODE*   PT_Predicate(Ptree* t, int32_t kind, PTNODE* left, PTNODE* right, int32_t required);
PtComp*   PT_Comp(Ptree* t, PTNODE* left, int32_t op, PTNODE* right);
PtQuant*  PT_Quant(Ptree* t, PTNODE* left, int32_t op, int32_t quantifier, PtQuery* subquery);
PtExists* PT_Exists(Ptree* t, PtQuery* subquery);
PtBetween* PT_Between(Ptree* t, int32_t negated, PTNODE* value, PTNODE* low, PTNODE* high);
PtIn*     PT_In(Ptree* t, int32_t negated, PTNODE* value, PtList* items);
PtInitem* PT_Initem(Ptree* t, PTNODE* expr);
PTNODE*   PT_Like(Ptree* t, int32_t negated, PTNODE* value, PTNODE* pattern, PTNODE* escape);
PtIs*     PT_Is(Ptree* t, int32_t negated, PTNODE* value);
PtDyadic* PT_Dyadic(Ptree* t, int32_t op, PTNODE* left, PTNODE* right);
PtMonadic* PT_Monadic(Ptree* t, int32_t kind, PTNODE* operand);
PtParam*  PT_Param(Ptree* t);
PtString* PT_String(Ptree* t, const char* text);
PtNumber* PT_Number(Ptree* t, const char* text);
PtConstant* PT_Constant(Ptree* t, int32_t value);
PTNODE*   PT_Null(Ptree* t);
PtSetFn*  PT_Set(Ptree* t, int32_t kind, int32_t distinct, PTNODE* operand);
PtStar*   PT_Star(Ptree* t, const char* owner, const char* table);
PtColumn* PT_Column(Ptree* t, const char* qualifier, const char* owner, const char* table, const char* column);
PtQuery*  UpdateQuery(Ptree* t, PtQuery* q, PtTabref* target, PtList* from, PTNODE* where, PtList* select);
PtUpdItem* PT_UpdateItem(Ptree* t, const char* column, PTNODE* value);
PtUpdate* PT_Update(Ptree* t, PtTabref* target, PtList* set, PtQuery* q, PtList* from, PTNODE* where, const char* cursor);
PtInsert* PT_Insert(Ptree* t, PtTabref* target, PtList* columns, PtList* values, PtQuery* select, PtList* order);
PtDelete* PT_Delete(Ptree* t, PtTabref* target, PtQuery* q, PTNODE* where, const char* cursor);
PtCreTab* PT_CreTab(Ptree* t, int32_t definition, PtTabref* table, PtList* coldefs, int32_t temp);
PtColDef* PT_ColDef(Ptree* t, const char* name, int32_t sqltype, int32_t precision, int32_t scale, int32_t attribute);
PtCreInd* PT_CreInd(Ptree* t, int32_t definition, int32_t unique, PtTabref* index, PtTabref* base, PtList* parts, int32_t dummy);
PtIndPart* PT_IndPart(Ptree* t, const char* name, int32_t descending);
PtCreView* PT_CreView(Ptree* t, const char* name, PtList* columns, PtSelect* select, const char* text, int32_t check);
PtDrop*   PT_Drop(Ptree* t, int32_t subkind, const char* name, const char* qualifier, const char* owner, int32_t definition);
PtAlter*  PT_Alter(Ptree* t, const char* name, PtColDef* coldef);
PtGrant*  PT_Grant(Ptree* t, int32_t flags, PtTabref* table, PtList* columns, PtList* grantees);
PtRevoke* PT_Revoke(Ptree* t, int32_t flags, PtTabref* table, PtList* grantees);
PtLock*   PT_Lock(Ptree* t, int32_t kind, int32_t mode, PtTabref* table);
PtEscape* PT_ODBCExt(Ptree* t, int32_t escape_kind, void* body);
PtFunction* PT_Function(Ptree* t, int32_t funcno, PtList* args);

// List helpers: items from the oldest; count.
int     PT_ListCount(const PtList* list);
void*   PT_ListAt(const PtList* list, int position);

// A compact one-line form of a statement tree, for logs and tests.
std::string PT_Dump(const PTNODE* root);
