// stmt.h - the statement object STMT.
// One SQL statement of a connection through its whole life: its text, the compiled form the SQL
// compiler hangs on it (StmtDetail with its QRY and TAB objects), the execution state the
// executor keeps, the parameters and bound columns of the call interface, its options, its
// diagnostics and its trap. SQLAllocStmt, the internal result sets and the view driver create
// statements; SQLFreeStmt frees them.
//
// A statement is the root of its own memory: three pools emptied at different moments.
//   main       the record itself (it lives with the pool header), the SQL text, the compiled
//              statement, ERR records; purged when a new text is parsed, released last
//   temporary  parse tree, planner nodes, the CODE work buffer; purged with the main pool and
//              on its own (STMT_TmpPurge)
//   permanent  PRM objects, bound columns, the cursor name, data-at-execution buffers; never
//              purged
// A nested view statement points to the statement that reads the view: diagnostics raised on it
// are posted on the outermost statement of that chain, and its trap ends the outermost call.
// Traps are ErrorTrap exceptions (head/trap.h) caught by the call-interface entry.
//
// The record and the detail records are public: the executor and the compiler read and write
// their fields directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/time.h>

#include "engine/api/objutil.h"
#include "engine/api/con.h"

struct STMT;

struct CON;
struct MemPool;
struct ERR;
struct PRM;
struct QRY;
struct TAB;
struct COL;
struct RSET;
struct CODE;

// Statement types: the symbol code of the statement's first keyword; 0 while nothing is compiled.
enum StmtType : int32_t {
    STMT_NONE = 0,
    STMT_SELECT = 270,
    STMT_DELETE = 304,
    STMT_INSERT = 305,
    STMT_UPDATE = 308,
    STMT_CREATE = 321,
    STMT_TRANSMODE_ON = 332,    // the first transaction-mode statement
    STMT_DROP = 333,
    STMT_GRANT = 341,
    STMT_REVOKE = 345,
    STMT_ALTER = 381,
    STMT_CALL = 404,            // procedure call
    STMT_USER = 407,
    STMT_LOCK = 428,
    STMT_UNLOCK = 429,
    STMT_COMMIT = 434,
    STMT_ROLLBACK = 436,
    STMT_TRANSMODE_OFF = 437,   // the second transaction-mode statement
    STMT_EXCLUDE = 439,
};

// Statement states.
enum StmtState : int32_t {
    STMT_STATE_IDLE = 0,        // no open result
    STMT_STATE_EXECUTED = 1,    // cursor open or statement done
    STMT_STATE_DROPPING = 2,    // being dropped
};

constexpr int32_t kForUpdateMarker = 366;   // SEL::for_update of a SELECT ... FOR UPDATE
constexpr size_t kCursorNameMax = 18;       // characters of a cursor name
constexpr size_t kCursorNameSize = kCursorNameMax + 1;   // its buffer, NUL included

// Row hook of a SELECT: called with the result table after every fetched row, before the bound
// columns are filled (catalog functions that rewrite their rows set it).
using SEL_RowHook = void (*)(TAB* result);

// Detail of a SELECT.
struct SEL {
    STMT* stmt;
    int32_t nunion;             // UNION branches
    int32_t current;            // executor: the branch being read
    QRY** queries;              // one QRY per branch
    TAB* result;                // the rows the cursor delivers
    int32_t materialised;       // 1: the result is collected in a temporary table before the first fetch
    int32_t reading;            // 0 not reading, 1 reading the result table, 2 reading the query directly
    int32_t ncols;              // result columns
    int32_t for_update;         // kForUpdateMarker for FOR UPDATE, else 0
    SEL_RowHook row_hook;       // NULL unless a catalog function rewrites rows
    int32_t dedup;              // 1: UNION without ALL
    int32_t position;           // executor: current row, from the start (negative from the end)
    int32_t nrows;              // executor: rows when known, 0 unknown
};

// Detail of an UPDATE.
struct UpdateDetail {
    STMT* stmt;
    TAB* target;
    QRY* query;                 // finds the rows
    uint8_t* set_code;          // byte code of the SET list
    char* cursor;               // WHERE CURRENT OF name, or NULL
};

// Detail of an INSERT.
struct InsertDetail {
    STMT* stmt;
    QRY* target;                // its table 0 is the target table
    uint8_t* values_code;       // stores the values
    QRY* source;                // INSERT ... SELECT, or NULL
    TAB* ordered;               // temporary copy keyed by the listed ordering columns, or NULL
};

// Detail of a DELETE.
struct DeleteDetail {
    STMT* stmt;
    TAB* target;
    QRY* query;                 // finds the rows
    char* cursor;               // WHERE CURRENT OF name, or NULL
};

// Detail of LOCK, UNLOCK, COMMIT, ROLLBACK and the transaction-mode statements.
struct LockDetail {
    STMT* stmt;
    int32_t type;               // StmtType
    TAB* table;                 // the named table, or NULL
    int32_t mode;               // lock mode (LOCK only)
};

// One column binding of the call interface (permanent pool).
struct BoundColumn {
    BoundColumn* next;
    int32_t column;             // 1-based
    int32_t ctype;
    void* buffer;
    int32_t size;               // buffer length
    int32_t* length;            // length/indicator, may be NULL
    int32_t bound;              // 0 after SQLFreeStmt unbind; the record stays
};

// Direct-record action: (context, action, key, data, length).
using STMT_DirectFn = int (*)(void* context, int32_t action, void* key, void* data, int32_t length);

struct STMT {
    OBJ_TAG tag;                // STMT_TAG
    STMT* next;                 // next statement of the connection (newest first)
    MemPool* main_pool;         // holds this record
    MemPool* temp_pool;
    CON* con;
    ERR* errors;                // first record of the diagnostic chain (main pool)
    int32_t param_count;        // markers counted while the text was parsed
    PRM* params;                // first PRM, newest first
    PRM* param_cursor;          // current PRM of the data-at-execution iteration
    BoundColumn* bound;         // newest first
    int32_t type;               // StmtType, 0 until compiled
    void* detail;               // StmtDetail, NULL until compiled
    char* cursor_name;          // kCursorNameSize bytes of the permanent pool, NULL until set
    RSET* cached_rset;          // the result set the connection's cache keeps here, else NULL
    int32_t state;              // StmtState
    int32_t row_count;          // affected rows of the last change or direct action
    int32_t read_only;          // concurrency: 1 read-only
    CODE* code;                 // work buffer (temporary pool), NULL after a purge
    MemPool* perm_pool;
    char* sql;                  // own copy of the text (main pool)
    int32_t sql_len;
    struct timeval parsed_at;   // when the text was set for parsing (the profiler times from it)
    void* usr_storage;          // kept for the user-exit layer, never read here
    int32_t internal;           // 1: driven by the engine itself (parameters are not logged)
    int32_t rows_fetched;       // since the last execute
    int32_t max_rows;           // -1 no limit
    int32_t cursor_type;        // 0 forward only, 2 dynamic, 3 static
    int32_t effective_type;     // SELECT while a subquery is resolved, else type
    int32_t leave_dates;        // 1 while assign expressions run with a base calculation date
    STMT* parent;               // the statement reading this view statement's view, else NULL
    void* view;                 // view record of a nested view statement, else NULL
    const char* view_name;      // name of that view (set by the view driver), else NULL
    int32_t cancelled;          // 0 none, 1 requested, 2 reported
    int32_t async_phase;        // 0-4 (see the call interface's asynchronous execution)
    int32_t async_return;       // code of the first-row prefetch of an asynchronous execute
    int32_t exec_or_fetch;      // 0 none, 1 execute under way, 2 fetch under way
    int32_t special;            // 1: the text was a SET directive
    STMT_DirectFn direct_action;   // NULL when none is installed
    void* direct_context;       // its first argument
    // Nested view statements the trap took out of the connection's list (linked through next).
    // Their memory lives until the trapped call has unwound; they are released when this
    // statement is entered again (STMT_OK), purged or destroyed.
    STMT* failed;
};

// Creation, lookup, destruction. STMT_New raises S1001 on the connection when it cannot be had.
STMT* STMT_New(CON* con);
STMT* STMT_NewView(CON* con, STMT* parent, void* view);
STMT* STMT_Deref(int32_t handle);              // NULL unless the handle maps to a statement
STMT* STMT_OK(int32_t handle);                 // STMT_Deref; clears its diagnostics, becomes last active
void  STMT_ReleaseFailed(STMT* stmt);          // releases the nested statements a trap took out
void  STMT_Destroy(STMT* stmt);                // unlinks and releases the three pools (main last)
// SQLFreeStmt options: 0 close, 1 drop (closes, drops nested view statements, destroys),
// 2 unbind (records stay), 3 reset parameters. Other values do nothing.
void  STMT_Free(STMT* stmt, int16_t option);
void  STMT_ClearView(STMT* stmt);              // drops every nested view statement of this one
STMT* STMT_ViaCursorName(CON* con, const char* name);   // cbeq match, else NULL

// Memory (zero-filled; exhaustion posts S1001 on the statement and traps). STMT_Alloc and
// STMT_TmpAlloc are below.
void* STMT_Realloc(STMT* stmt, void* old, size_t oldlen, size_t newlen);   // main pool; the old area stays
void* STMT_PermAlloc(STMT* stmt, size_t n);
// STMT_Purge (below) also forgets what lived in the purged pools: the type, the detail,
// the SQL text and the CODE buffer.
void  STMT_TmpPurge(STMT* stmt);               // temporary pool only; forgets the CODE buffer
CODE* STMT_Code(STMT* stmt);                   // made on first use

// Diagnostics (the raising functions are below).
ERR*  STMT_GetError(STMT* stmt);               // next pending record, marked read; NULL when none

// Accessors.
int32_t STMT_Type(STMT* stmt);
void*   STMT_Detail(STMT* stmt);
int32_t STMT_Effective_Type(STMT* stmt);
void    STMT_EffectiveSelect(STMT* stmt);      // effective type SELECT
void    STMT_EffectiveRevert(STMT* stmt);      // effective type back to the type
void    STMT_SetState(STMT* stmt, int32_t state);        int32_t STMT_State(STMT* stmt);
void    STMT_SetRowCount(STMT* stmt, int32_t n);         int32_t STMT_RowCount(STMT* stmt);
char*   STMT_SqlStr(STMT* stmt);
int32_t STMT_SqlStrLen(STMT* stmt);
int32_t STMT_MaxRows(STMT* stmt);
void    STMT_SetReadOnly(STMT* stmt, int32_t v);         int32_t STMT_ReadOnly(STMT* stmt);
void    STMT_SetLeaveDates(STMT* stmt, int32_t v);       int32_t STMT_LeaveDates(STMT* stmt);
void    STMT_SetCancelled(STMT* stmt, int32_t v);        int32_t STMT_Cancelled(STMT* stmt);
void    STMT_SetAsyncFlag(STMT* stmt, int32_t v);        int32_t STMT_AsyncFlag(STMT* stmt);
void    STMT_SetAsyncReturn(STMT* stmt, int32_t v);      int32_t STMT_AsyncReturn(STMT* stmt);
void    STMT_SetExecOrFetch(STMT* stmt, int32_t v);      int32_t STMT_GetExecOrFetch(STMT* stmt);
void    STMT_SetUsrStorage(STMT* stmt, void* p);         void* STMT_UsrStorage(STMT* stmt);
void    STMT_SetInternal(STMT* stmt, int32_t v);
void    STMT_SetViewName(STMT* stmt, const char* name);  const char* STMT_ViewName(STMT* stmt);
STMT*   STMT_Parent(STMT* stmt);
int32_t STMT_Special(STMT* stmt);
const char* STMT_CursorName(STMT* stmt);       // NULL until a name is set
int     STMT_CursorExists(STMT* stmt);         // 1 when a non-empty name is set
void    STMT_SetCursorType(STMT* stmt, int32_t type);    int32_t STMT_CursorType(STMT* stmt);
void    STMT_SetAsyncInterrupt(STMT* stmt, int32_t flag);   // the connection's asynchronous record
int32_t STMT_AsyncInterrupt(STMT* stmt);

// Parameters (PRM objects belong to the parameter module).
int32_t STMT_NumParams(STMT* stmt);
PRM*    STMT_NewParam(STMT* stmt, int32_t number);
PRM*    STMT_FirstParam(STMT* stmt);           // resets the parameter cursor to the first PRM
PRM*    STMT_NextParam(STMT* stmt);            // moves the cursor on; NULL at the end
PRM*    STMT_CurrParam(STMT* stmt);

// The compiled statement.
QRY*    STMT_Query(STMT* stmt);                // first branch; S1000 when not a SELECT or a forward-only UNION
int32_t STMT_NUnion(STMT* stmt);               // branches of a SELECT, else 0
int32_t STMT_NumFiles(STMT* stmt);             // tables of a one-branch SELECT, else -1
COL*    STMT_ResultColumn(STMT* stmt, int16_t n);   // 1-based; 24000 not a SELECT, S1002 out of range
int32_t STMT_NumResultCols(STMT* stmt);
int     STMT_IsSelectForUpdate(STMT* stmt);
int     STMT_AllColumnsUpdatable(STMT* stmt);
int32_t STMT_ScrollMode(STMT* stmt);           // cursor type 2 -> 1, 3 -> 2, else 0
void    STMT_SetOrientation(STMT* stmt, int32_t orientation, int32_t offset);
void    STMT_UnlockQueryTables(QRY* qry);      // every table of the query and its subqueries

// Options (SQLGetStmtOption, SQLSetStmtOption). Option 1100 gives the current record number.
void    STMT_GetOption(STMT* stmt, int16_t option, int32_t* out);
int     STMT_SetOption(STMT* stmt, int16_t option, int32_t value);   // 0, or 1 when the value was refused
int32_t STMT_OPTGetRecno(STMT* stmt);

// Cursor names. STMT_SetCursorName stores a given name (at most 18 characters are kept); with
// NULL, a statement whose name is still empty gets an automatic "SQL_CUR%08x" name that no other
// statement of the connection carries. STMT_NameCursor is the checked form SQLSetCursorName
// uses: NULL name S1009; a negative length other than -3 S1090; length 0 or above 18 34000;
// a name another statement of the connection has 3C000 (the statement's own name does not
// count). Length -3 means NUL-terminated.
void    STMT_SetCursorName(STMT* stmt, const char* name);
void    STMT_NameCursor(STMT* stmt, const char* name, int32_t length);

// Bound columns.
void    STMT_BindCol(STMT* stmt, int32_t column, int32_t ctype, void* buffer, int32_t size, int32_t* length);
BoundColumn* STMT_BoundColumn(STMT* stmt, int32_t column);   // the record of that column, bound or not; NULL
void    STMT_DoBoundCol(STMT* stmt, int32_t column, COL* col);   // fills the binding after a fetch
void    STMT_DoBoundColumns(STMT* stmt, TAB* tab);   // fills every bound column of the row from tab's columns
void    UnDoBoundColumns(STMT* stmt);          // bound values back into the query's first table

// Direct-record interface (nothing installs an action; performing answers -1 then).
void    STMT_SetDirectAction(TAB* tab, STMT_DirectFn fn, void* context);
int     STMT_PerformDirectAction(STMT* stmt, int32_t action, void* key, void* data, int32_t length);

// ---- posting diagnostics ----
// Raising functions post on the outermost view statement and then throw ErrorTrap.
// Statement (posting goes to the outermost view statement).
void  STMT_PostError(const char* file, int line, STMT* stmt, const char* state, int32_t native, const char* text);
[[noreturn]] void STMT_ODBCError(const char* file, int line, STMT* stmt, const char* state);
[[noreturn]] void STMT_ODBCErrorWithMessage(const char* file, int line, STMT* stmt, const char* state, const char* text);
[[noreturn]] void STMT_Error(const char* file, int line, STMT* stmt, int32_t native, const char* text);  // S1000
[[noreturn]] void STMT_ErrorWithState(const char* file, int line, STMT* stmt, int32_t native, const char* state, const char* text);
[[noreturn]] void STMT_ErrorTrap(STMT* stmt);
CON*  STMT_Connection(STMT* stmt);                                           // the statement's connection
void* STMT_Alloc(STMT* stmt, size_t n);                                      // zero-filled, main pool

// ---- services other modules call ----

void* STMT_TmpAlloc(STMT* stmt, size_t n);       // zero-filled, the statement's temporary pool
STMT* STMT_Next(STMT* stmt);                     // next statement of the same connection's list
void* STMT_ViewLoopBack(STMT* stmt);             // view record of a nested view statement, else NULL
void  STMT_UnlockActiveLocks(STMT* stmt);        // releases the record locks the statement holds
int   STMT_IsCatalogResult(STMT* stmt);          // 1 while the statement produces a catalog-function result

// Used by the SQL parser.
void  STMT_Purge(STMT* stmt);                    // empties main and temporary pools, fresh error chain
void  STMT_ClearParam(STMT* stmt);               // parameter-marker count back to 0
int   STMT_GotParam(STMT* stmt);                 // counts one marker, creates its PRM; its number (1-based)
void  STMT_SetMaxRows(STMT* stmt, int32_t rows); // -1 for no limit
void  STMT_SetDetail(STMT* stmt, int32_t type, void* detail);  // type, effective type and detail
void  STMT_SetSqlStr(STMT* stmt, char* text);    // the statement's own copy of its text
void  STMT_SetSqlStrLen(STMT* stmt, int32_t length);
// SET directive: with a key, marks the statement special and hands key and value to the
// connection's settings (non-zero when the key is unknown); with no key clears the mark, 0.
int   STMT_SetSpecial(STMT* stmt, const char* key, const char* value);

// Used by the value stack.
int   STMT_Internal(STMT* stmt);                 // 1 on statements of internal result sets and catalog calls

// Used by the row-selection compiler.
CODE* STMT_Code(STMT* stmt);                     // the byte-code work buffer, made on first use
