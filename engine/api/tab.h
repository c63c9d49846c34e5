// tab.h - table, column and index objects and the row buffer.
// A TAB is a table as one compiled statement uses it (dictionary table, view, work table, result
// table, table of another data source): its driver, its column descriptors (COL), its index
// descriptors (IND), the row buffer holding one row in the engine's storage form, the current
// index and its positioning mode, and the hooks through which byte code and row filters act on
// the row. The statement compiler builds tables in the statement's main pool; the executor, the
// drivers and the call interface read and fill the row buffer through these functions and the
// public fields. Value conversion into and out of columns and row comparison are modules of
// their own.
//
// Row buffer layout (TAB_AllocBuffers): columns in column order, each field at the running
// offset, which some types first align; after the last column the length is rounded up to a
// multiple of 8. Tables of the temporary and transient work-table drivers then get a null bitmap
// of (column count - 1) / 8 + 1 bytes there, and are rounded to 8 again: column position i is
// NULL when bit 0x80 >> (i % 8) of bitmap byte i / 8 is set (high bit first). The work-table
// layer reads and writes it (TT_ColNull, TT_SetNulls); a work-table row image keeps the same order.
//
//   SQL type                         storage type (C type)        field length      align
//   1 CHAR, 12 VARCHAR               1 text, NUL-terminated       precision + 1     1
//   -8 WCHAR, -9 WVARCHAR            1 text, NUL-terminated       precision + 1     1
//   2 NUMERIC, 3 DECIMAL             100 NUM                      (prec+1)/2+3, >= 30   1
//   4 INTEGER, 5 SMALLINT            4 signed 32-bit              4                 4
//   -6 TINYINT, -7 BIT               4 signed 32-bit              4                 4
//   6 FLOAT, 7 REAL, 8 DOUBLE        8 double                     8                 8
//   9 DATE, 91 TYPE_DATE             9 DATE_STRUCT                6                 4
//   10 TIME, 92 TYPE_TIME            10 TIME_STRUCT               6                 4
//   11 TIMESTAMP, 93 TYPE_TIMESTAMP  11 TIMESTAMP_STRUCT          16                4
//   -1 LONGVARCHAR, -10 WLONGVARCHAR -1 long text                 precision + 1     1
//   -4 LONGVARBINARY                 -4 7 length digits + bytes   precision + 8     1
//   -2 BINARY, -3 VARBINARY          -4 7 length digits + bytes   precision + 8     1
//   -5 BIGINT                        1 text                       21                1
//   -11 GUID                         -11 its text                 37                1
//   any other type                   1 text, NUL-terminated       precision + 1     1
// A negative precision counts as 0. Binary and tiny types take the layouts the value
// conversions already accept, so every column can be read and written by them.
#pragma once
#include <cstddef>
#include <cstdint>

struct TAB;
struct COL;


struct CON;
struct STMT;
struct QRY;
struct CAT_EXTSRC;

constexpr int kIndMaxParts = 64;       // parts of one index
constexpr int32_t TIO_FILTERED = 3;    // table-I/O result: the row was rejected by the row filter

// IndexMode: how the driver positions by the current index.
enum IndexMode : int32_t {
    INDEX_AT_OR_AFTER = 1,
    INDEX_AFTER = 2,
    INDEX_FIRST = 3,
};

// TableLockBits.
constexpr int32_t TAB_LOCK_RECORDS = 1;   // record locks taken by INSERT, UPDATE, DELETE or row locking
constexpr int32_t TAB_LOCK_TABLE = 2;     // LOCK TABLE

struct COL {
    TAB* tab;
    int32_t number;             // as the dictionary or the compiler gives it; 0 is the hidden ROWID
    int32_t sql_type;           // 0 while the descriptor is unused
    int32_t ctype;              // storage type in the row buffer
    int32_t precision;          // length for character and binary types
    int32_t scale;
    char* name;
    uint8_t* field;             // the field in the row buffer
    int32_t offset;
    int32_t length;             // field length
    int32_t null;
    int32_t changed;            // stored since the row was cleared
    uint8_t* assign_code;       // compiled assign expression, or NULL
    int32_t conditional;        // referenced by the row condition or the current index
    int32_t in_index;           // part of one of the table's indexes
    int32_t active;             // the statement needs the value
    int32_t assign_len;
    int32_t assign_kind;        // 1 transform expression ("$..."), 0 plain assign expression
    int32_t max_value;          // upper limit for key stepping of integer columns, 0 none
    int32_t updatable;          // a positioned update may change it
    int32_t nullable;
    int32_t not_available;      // pass-through: the remote statement does not deliver it
};

struct IND_PART {
    int32_t column;             // column number
    int32_t descending;
};

struct IND {
    TAB* tab;
    int32_t number;             // its position
    int32_t unique;
    int32_t dummy;              // the catalog index's dummy mark
    int32_t nparts;             // at most kIndMaxParts
    IND_PART parts[kIndMaxParts];
};

struct TAB {
    CON* con;
    STMT* stmt;
    int32_t driver;             // DS_Lookup handle
    char* ds_name;              // copy of the driver's name, or NULL
    int32_t ncols;
    COL* cols;
    int32_t ninds;
    IND* inds;                  // NULL when ninds is 0
    int32_t row_len;
    uint8_t* row;               // the row buffer
    void* storage;              // the driver's private record
    void* usr_storage;          // for the user-exit layer
    char* name;
    int32_t curr_index;
    int32_t index_mode;         // IndexMode
    int32_t open_state;         // set by the drivers
    QRY* query;                 // the query the table belongs to
    const uint8_t* select_expr; // row-selection byte code, or NULL
    int32_t has_assign;         // 1 once a column has an assign expression
    int32_t compile_state;      // 1 while the select expression compiles
    void* rec_buf;              // a driver's record buffer
    int32_t rec_buf_len;
    const uint8_t* user_expr;   // per-user row-restriction byte code, or NULL
    uint8_t* saved_row;         // previous row of the group-break test, NULL until used
    int32_t lock_flags;         // TableLockBits
    int32_t lock_mode;          // LOCK TABLE mode, 0 none
    char* full_name;            // qualifier.owner.name of an externalised table, built on first use
    CAT_EXTSRC* external;       // external-source record (qualifier and owner names first), or NULL
    int32_t remote_handled;     // folded into a query sent to another database: not opened or read
    void* view;                 // view record of a view table, or NULL
    int32_t qss_stage;          // pass-through: 0 closed, 1 prepared, 2 open
    int32_t sub_changed_no;     // the connection's schema change number when built
    // Pass-through layer.
    void* qss;                  // its per-table record, NULL until it makes one
    char* remote_text;          // remote statement text
    char* actioned_using;       // shown by the plan printer after "Actioned Using: "
    int32_t joined;             // joined into an earlier table's remote statement
    int32_t combined;           // the remote statement of a driving table fills its columns
};

// The leading fields of an external-source record, as the table reads them.
struct TAB_ExtNames {
    const char* qualifier;
    const char* owner;
};

// Row layout of one SQL type (the table above).
struct TAB_Layout {
    int32_t ctype;
    int32_t length;
    int32_t align;
};
TAB_Layout TAB_LayoutOf(int32_t sql_type, int32_t precision);

// Building (statement compiler). Faults raise S1000 on the table's statement.
TAB* TAB_New(STMT* stmt, const char* name, int ncols, int ninds);
void TAB_AddCol(TAB* tab, int32_t number, int32_t sql_type, int32_t precision, int32_t scale,
                const char* name, int active, int nullable);   // S1000 when every descriptor is used
void TAB_MakeUpdatable(TAB* tab, int32_t number);              // S1000 for an unknown column
void TAB_SetType(TAB* tab, int32_t driver);                    // a table named KPRLOG gets that driver
void TAB_SetDSName(TAB* tab, int32_t driver);
void TAB_AddIndex(TAB* tab, int i, int unique, int nparts, int dummy);   // S1000 beyond 64 parts
void TAB_SetIndPart(TAB* tab, int i, int j, int32_t column, int descending);
void TAB_AllocBuffers(TAB* tab);
void TAB_SetName(TAB* tab, const char* name);
void TAB_Externalise(TAB* tab, CAT_EXTSRC* record);
void TAB_SetView(TAB* tab, void* view);
void TAB_SetQuery(TAB* tab, QRY* qry);
void TAB_SetSelectExpr(TAB* tab, const uint8_t* code, int32_t length);   // copies; length 0 stores NULL
void TAB_SetUserExpr(TAB* tab, const uint8_t* code, int32_t length);     // copies; length 0 stores NULL
void COL_SetAssignExpr(COL* col, const uint8_t* code, int32_t length, int kind);
void TAB_SetStorage(TAB* tab, void* storage);
void TAB_SetOpen(TAB* tab, int32_t state);
void TAB_SetIndno(TAB* tab, int32_t index);   // current index; its part columns become conditional

// Memory from the statement's main pool.
void* TAB_Alloc(TAB* tab, size_t n);
void* TAB_Realloc(TAB* tab, void* old, size_t oldlen, size_t newlen);

// Accessors.
int32_t TAB_Type(TAB* tab);
void*   TAB_Storage(TAB* tab);
void*   TAB_UsrStorage(TAB* tab);              void TAB_SetUsrStorage(TAB* tab, void* p);
int32_t TAB_OpenState(TAB* tab);
const char* TAB_Name(TAB* tab);
int32_t TAB_RowLen(TAB* tab);
uint8_t* TAB_RowBuffer(TAB* tab);
const uint8_t* TAB_UserExpr(TAB* tab);
void*   TAB_RecBuf(TAB* tab);                  void TAB_SetRecBuf(TAB* tab, void* p);
int32_t TAB_RecBufLen(TAB* tab);               void TAB_SetRecBufLen(TAB* tab, int32_t n);
int32_t TAB_NumInd(TAB* tab);
IND*    TAB_Index(TAB* tab, int i);            // NULL when there is none
int32_t TAB_CurrIndno(TAB* tab);
int32_t TAB_IndexMode(TAB* tab);               void TAB_SetIndexMode(TAB* tab, int32_t mode);
int32_t TAB_HasLocks(TAB* tab);
int32_t TAB_LockMode(TAB* tab);
int32_t TAB_SubChangedNo(TAB* tab);            void TAB_SetSubChangedNo(TAB* tab, int32_t n);
void*   TAB_View(TAB* tab);
const char* TAB_FullName(TAB* tab);            // "qualifier.owner.name" of an externalised table, else the name
const char* Find_TAB_Name(STMT* stmt, COL* col);   // the one table of a one-branch SELECT with that column name, else ""
void    TAB_SetActiveCondCols(TAB* tab);       // conditional columns become active

TAB*    IND_Table(IND* ind);
int32_t IND_Unique(IND* ind);
int32_t IND_NumPart(IND* ind);
int32_t IND_PartColno(IND* ind, int j);
int32_t IND_PartDesc(IND* ind, int j);

int32_t COL_Precision(COL* col);
int32_t COL_Scale(COL* col);
int32_t COL_Offset(COL* col);
int32_t COL_Buflen(COL* col);
int     COL_HasChanged(COL* col);
void    COL_SetHasNotChanged(COL* col);
int     COL_IsActive(COL* col);
void    COL_SetActive(COL* col);
void    COL_SetNotActive(COL* col);
int     COL_InIndex(COL* col);
int     COL_Nullable(COL* col);
int     COL_Updateable(COL* col);
const uint8_t* COL_AssignExpr(COL* col);
void    COL_SetMaxValue(COL* col, int32_t v);
int32_t COL_GetData(COL* col, void* dest);    // copies the field; its length

// Row operations.
void TAB_Zero(TAB* tab);          // every column NULL, unchanged, field zero-filled
void TAB_NullInsert(TAB* tab);    // every column NULL and changed, field zero-filled

// Expressions (run on the table's query).
void TAB_EvaluateAssign(TAB* tab);
int  TAB_EvaluateUserExpr(TAB* tab);   // TIO_FILTERED when the user row filter rejects the row, else 0

// Locks.
void TAB_SetLocks(TAB* tab, int32_t bits);
void TAB_SetNoLocks(TAB* tab);               // clears the table-lock bit
void TAB_SetLockMode(TAB* tab, int32_t mode);   // a mode other than 0 sets the flags to exactly 2
int  TAB_MaybeUnlock(TAB* tab);              // releases row locks when due; the driver's answer, else 0

// Errors: log "TAB_Error(): %ld, <%s>" at ERR, then fail the statement (TAB_Error below).
[[noreturn]] void TAB_ErrorWithState(TAB* tab, int32_t native, const char* file, int line,
                                     const char* state, const char* text);

// Column description (SQLColAttributes, SQLDescribeCol).
const char* COL_TypeName(COL* col);
int32_t COL_DisplaySize(COL* col);
int32_t COL_Length(COL* col);
int COL_Unsigned(COL* col);          // 0
int COL_CaseSensitive(COL* col);     // 0
int COL_AutoIncrement(COL* col);     // 0
int COL_Money(COL* col);             // 0
int COL_IsGrouped(COL* col);         // 0
int COL_Searchable(COL* col);        // 3

// ---- accessors other modules call ----

STMT*       TAB_Stmt(TAB* tab);          // the statement the table belongs to
CON*        TAB_Connection(TAB* tab);    // the connection, through the statement
const char* TAB_DSName(TAB* tab);        // the data-source name, or NULL

// Used by the interpreter, the row-selection compiler and the typed column stores.
COL* TAB_ColumnByNumber(TAB* tab, int number);  // by column number (0: ROWID), NULL when none
COL* TAB_Column(TAB* tab, int position);        // by position from 0, NULL beyond
int  TAB_NumCol(TAB* tab);
QRY* TAB_Query(TAB* tab);                       // the query whose tables include it
void TAB_SetState(TAB* tab, int state);         // 1 while a row-selection expression compiles
void TAB_SetSelectExpr(TAB* tab, const uint8_t* code);   // the compiled row-selection program
const uint8_t* TAB_SelectExpr(TAB* tab);
void TAB_Transform(TAB* tab, int mode);         // transform mode around a row-selection run
// Logs "TAB_Error(): %ld, <%s>", posts S1000 with the text on the table's statement and traps.
[[noreturn]] void TAB_Error(TAB* tab, int32_t native, const char* file, int line, const char* text);

// ---- column accessors other modules call ----

int32_t COL_CType(COL* col);      // the column's C type (its storage type in the row buffer)
int32_t COL_DataLen(COL* col);    // the field length in the row buffer
void*   COL_Buffer(COL* col);     // the field's address in the row buffer
int     COL_IsNull(COL* col);     // 1 when the column holds NULL

// Used by the interpreter, the row-selection compiler and the typed column stores.
const char* COL_Name(COL* col);
int     COL_Number(COL* col);            // column number from 1 (0: ROWID)
int32_t COL_SQLType(COL* col);
TAB*    COL_Table(COL* col);
int     COL_IsConditional(COL* col);     // the table's row-selection expression uses it
void    COL_SetConditional(COL* col);    // marks it while its table is in state 1
int     COL_NotAvailable(COL* col);      // its data source does not deliver it (pass-through)
void    COL_SetNull(COL* col);
void    COL_ResetNull(COL* col);

// ---- index accessors the subquery operations call ----
int32_t TAB_NumInd(TAB* tab);                      // the table's number of indexes
int32_t TAB_IndexMode(TAB* tab);                   // how the driver positions by the current index
void    TAB_SetIndexMode(TAB* tab, int32_t mode);  // 1 at or after the key, 2 strictly after, 3 first
