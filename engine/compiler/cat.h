// cat.h - the catalog: the compiler's view of the data dictionary.
// Name resolution asks CAT_ExternalTable (or CAT_Table) for every table a statement names and
// gets a CAT_TABLE: columns, indexes, alternative key orders, statistics, driver, access strings
// and, for a view, its text and nested statement; for a table of an external source, the source's
// record. One Catalog per connection holds the prepared dictionary look-ups (internal result
// sets on the same connection), the system-table sets (the "KERNEL" set answers the kernel tables
// from memory, engine/compiler/catker.h) and, with CacheTables on, ordinary tables are kept in the
// connection's table cache and handed to later statements as copies.
//
// Entries built for one statement live in its temporary pool; cached entries in the connection's
// pool. Copies share the cached entry's names, view record and external-source record.
#pragma once
#include <cstdint>

struct CON;
struct STMT;
struct RSET;
struct CAT_SYSSET;
struct CAT_EXTSRC;

constexpr int kCatMaxParts = 64;            // parts of an index or alternative index
constexpr int kCatAccessMax = 8;            // letters of an access string
constexpr int kCatNameMax = 255;            // characters of a table name
constexpr int kCatQualMax = 63;             // characters of a qualifier or owner
constexpr int kCatTypeMax = 15;             // characters of a table type
constexpr int kCatViewPiece = 64;           // characters of one stored view-text piece

// The dictionary look-ups prepared per connection, in slot order.
enum CatSlot : int {
    CAT_SQL_TABLE,          // table row by name
    CAT_SQL_COLUMNS,        // columns of a table
    CAT_SQL_INDEXES,        // indexes of a table
    CAT_SQL_SOURCE,         // data source of a table
    CAT_SQL_USER,           // GRANT/REVOKE user (prepared only)
    CAT_SQL_AUTH,           // privileges of a table
    CAT_SQL_ALTIND,         // alternative indexes
    CAT_SQL_STATS,          // statistics of one index
    CAT_SQL_VIEWTEXT,       // view text pieces
    CAT_SQL_VIEWLAST,       // last view piece
    CAT_SQL_QTABLE,         // qualified table row (new format only, from here on)
    CAT_SQL_QSTATS,         // qualified statistics
    CAT_SQL_EXTSRC,         // external source
    CAT_SQL_EXTTYPE,        // external type
    CAT_SQL_EXTFUNC,        // external functions
    CAT_SQL_ANYQUAL,        // table in any qualifier
    CAT_SQL_QOWNER,         // owner of a table in a qualifier
    CAT_SQL_SLOTS
};

struct Catalog {
    CON* con;
    CAT_SYSSET* sets;                        // system-table sets, in the order added
    RSET* slot[CAT_SQL_SLOTS];               // NULL: could not be prepared (or old format)
};

struct CAT_COLUMN {
    int32_t number;                          // colno from 1; 0 for ROWID
    const char* name;
    int32_t sqltype;
    int32_t length;                          // collength, or the type's default precision
    int32_t scale;
    int32_t used;                            // a statement refers to it
    int32_t hidden;                          // notnull is exactly 4
    int32_t equality_only;                   // notnull bit kCatEqualityOnly
    char access[kCatAccessMax + 1];          // the GRANT/REVOKE user's own column row
    char public_access[kCatAccessMax + 1];   // PUBLIC's column row
    int32_t selected;                        // copy of used once the select list is resolved
    int32_t updatable;                       // the table is not a view
    int32_t nullable;                        // bit 0 of notnull clear
};

// kprcolumns.notnull bit of a column whose stored key bytes do not sort as its values do (a
// driver's signed integers and some date forms, compared as unsigned bytes): an index part over
// it finds equal values only, and the planner never turns a range on it into key bounds.
constexpr int32_t kCatEqualityOnly = 8;

struct CAT_INDEX {
    int32_t unique;
    int32_t dummy;
    int32_t nparts;                          // 0: not to be used (a missing kernel partition)
    int32_t parts[kCatMaxParts];             // column numbers (0: ROWID)
    int32_t descending[kCatMaxParts];
    int32_t values[kCatMaxParts];            // statistics per key prefix, 0 when none
    const char* name;
    int32_t distinct;                        // written by name resolution
};

struct CAT_ALTINDEX {
    int32_t realidx;                         // the real index's position in the index array
    int32_t unique;
    int32_t nparts;
    int32_t parts[kCatMaxParts];
    int32_t values[kCatMaxParts];
    int32_t distinct;
};

struct ViewOuterValue;
struct QRY;
struct CAT_VIEW {
    STMT* stmt;                              // the nested statement
    void* tree;                              // parse tree of the text (the view driver's)
    char* text;
    int32_t check;                           // WITH CHECK OPTION (stored text began with "*")
    // Kept by the view driver (engine/datasource/view.h).
    char* name;                              // the view's name, set by ViewParse
    int32_t started;                         // started at least once since the open
    ViewOuterValue* outer;                   // outer values the nested statement read
    QRY* outer_query;                        // for a view inside a subquery: that subquery's query
    int32_t closed;                          // the nested statement was destroyed after an error
    int32_t pending;                         // an interrupted execution must be repeated
};

struct CAT_TABLE {
    STMT* stmt;                              // the statement that looked it up
    const char* name;
    int32_t ncols;                           // ROWID included
    int32_t nindexes;                        // ROWID index included; entries in use
    int32_t nentries;                        // index entries in the array, disabled ones included
    CAT_COLUMN* cols;                        // room for one more
    CAT_INDEX* indexes;                      // room for one more
    int32_t tabid;                           // the dictionary's table number
    int32_t driver;                          // DS_Lookup handle
    int32_t rowid;                           // has the ROWID pseudo-column
    int32_t nrows;                           // estimated rows
    int32_t rowsize;                         // estimated row size
    int32_t verified;                        // system table: index partitions checked
    char access[kCatAccessMax + 1];          // the GRANT/REVOKE user's own table row ("A": no rows)
    char public_access[kCatAccessMax + 1];   // PUBLIC's table row
    char type[kCatTypeMax + 1];              // "T", "V", "S" ...
    int32_t nalts;
    CAT_ALTINDEX* alts;
    int32_t distinct;                        // written by name resolution
    CAT_EXTSRC* external;                    // tables reached through $$QSS
    CAT_VIEW* view;
};

// Life of the catalog root: made with the "KERNEL" set when the connection has none; prepare 1
// also prepares the look-ups (and tells the dictionary formats apart).
void CAT_Initialise(CON* con, int prepare);
void CAT_Free(CON* con);                     // destroys every prepared look-up

// Look-ups: an entry, or 0 (not found or a dictionary error), 1 (ambiguous), 2 (no external
// source). Qualifier and owner may be NULL.
CAT_TABLE* CAT_ExternalTable(STMT* stmt, const char* qualifier, const char* owner, const char* name);
CAT_TABLE* CAT_Table(STMT* stmt, const char* owner, const char* name);
void*      CAT_Proc(STMT* stmt, const char* owner, const char* name);   // always NULL
inline bool CAT_IsEntry(const CAT_TABLE* t) { return reinterpret_cast<uintptr_t>(t) > 2; }
int CAT_IsFullTable(STMT* stmt, const char* qualifier, const char* owner, const char* name);
int CAT_IsFullIndex(STMT* stmt, const char* qualifier, const char* owner, const char* index);

// Drops every cached entry of a table name (any qualifier and owner): DDL and dictionary updates.
void CAT_DropCached(CON* con, const char* name);

// Columns (first whose name is cbeq; marks it used and, under GRANT/REVOKE, checks its rights).
CAT_COLUMN* CAT_Column(CAT_TABLE* table, const char* name, int nocheck);

// Table accessors.
const char* CAT_TableName(CAT_TABLE* t);
int32_t CAT_NumIndex(CAT_TABLE* t);          // entries in use
CAT_INDEX* CAT_Index(CAT_TABLE* t, int n);   // the n-th entry in use (from 0), NULL past the end
// Number of the first index named name (case-blind), else the index number written in decimal
// when it is one of the table's, else -1.
int CAT_GetIndByName(CAT_TABLE* t, const char* name);
int32_t CAT_TableType(CAT_TABLE* t);         // the driver handle
int32_t CAT_NumRows(CAT_TABLE* t);
int32_t CAT_EstimatedRowSize(CAT_TABLE* t);
int32_t CAT_NumColumns(CAT_TABLE* t);
int32_t CAT_NumActiveCols(CAT_TABLE* t);
int32_t CAT_NumRealColumns(CAT_TABLE* t);    // columns other than ROWID
int32_t CAT_NumAlts(CAT_TABLE* t);
CAT_ALTINDEX* CAT_AltIndex(CAT_TABLE* t, int n);
int32_t* CAT_TabDistinct(CAT_TABLE* t);
CAT_EXTSRC* CAT_External(CAT_TABLE* t);
CAT_VIEW* CAT_View(CAT_TABLE* t);
CAT_COLUMN* CAT_ColumnByNumber(CAT_TABLE* t, int n);   // entry n from 0, NULL outside
int32_t CAT_ColEqualityOnly(CAT_TABLE* t, int colno);  // the column numbered colno (1-based)
int32_t CAT_Selected(CAT_TABLE* t, int n);

// Column accessors.
int32_t CAT_ColumnNumber(CAT_COLUMN* c);
const char* CAT_ColumnName(CAT_COLUMN* c);
int32_t CAT_ColumnSQLType(CAT_COLUMN* c);
int32_t CAT_ColumnPrecision(CAT_COLUMN* c);
int32_t CAT_ColumnScale(CAT_COLUMN* c);
int32_t CAT_ColumnHidden(CAT_COLUMN* c);
int32_t CAT_ColumnNotUsed(CAT_COLUMN* c);
void    CAT_SetColumnUsed(CAT_COLUMN* c);
int32_t CAT_ColumnUpdatable(CAT_COLUMN* c);
int32_t CAT_ColumnNullable(CAT_COLUMN* c);

// Index accessors (CAT_Index counts only entries in use).
int32_t CAT_IndUnique(CAT_INDEX* i);
int32_t CAT_IndDummy(CAT_INDEX* i);
int32_t CAT_IndNumPart(CAT_INDEX* i);
int32_t CAT_IndPartColno(CAT_INDEX* i, int k);   // column number from 1 (0: ROWID)
int32_t CAT_IndPartDesc(CAT_INDEX* i, int k);
int32_t CAT_IndPartValues(CAT_INDEX* i, int k);
int32_t* CAT_NDistinct(CAT_INDEX* i);

// Alternative-index accessors.
int32_t CAT_AltUnique(CAT_ALTINDEX* a);
int32_t CAT_AltNumPart(CAT_ALTINDEX* a);
int32_t CAT_AltOrig(CAT_ALTINDEX* a);
int32_t CAT_AltPartColNo(CAT_ALTINDEX* a, int k);
int32_t CAT_AltPartValues(CAT_ALTINDEX* a, int k);
int32_t* CAT_ANDistinct(CAT_ALTINDEX* a);

// Statistics value of each alternative-index part, derived from its real index's values by
// cumulative key length (the lengths are the key columns' lengths).
void CAT_AltStatistics(CAT_TABLE* t);
