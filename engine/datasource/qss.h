// qss.h - the pass-through driver $$QSS: tables that live in another database, reached through the
// ODBC driver manager loaded at run time (xdll.h).
//
// The statement regeneration writes into each remote table's record (QssTable, the table's qss
// field) the SQL text to run on the remote source (a main statement and sometimes a second,
// row-by-row one), the parameters that feed them (QssParam), the result columns the main
// statement delivers (QssBoundCol) and a row-change strategy. This driver connects the source,
// prepares and binds the texts, executes them, fetches rows into the table's row buffer, applies
// updates, deletes and locks row by row, joins the remote connections to the engine's
// transactions, runs remote DDL and releases everything when the connection goes.
//
// Connecting is the server's to allow: of a source's connect string only DSN, UID and PWD are
// kept (any other key refuses the connect, 603 naming it), the DSN must be listed in the data
// source's server-only ExternalDSN setting, the manager never prompts, and a password never
// reaches the log. Lengths cross the manager's ABI as its own SQLLEN and are narrowed to the
// engine's 32 bits (22003 when they do not fit).
//
// Per source (CAT_EXTSRC, one per local qualifier and owner, chained from the connection newest
// first): the environment handle lives in the chain's first record's henv, each source's
// connection handle in its hdbc, and its QssSource (error text, autocommit state) in driver_data.
// Per table: the prepared state is the table's qss_stage (0 nothing, 1 connected and main text
// prepared, 2 opened) and a table read by another table's remote statement has combined set.
// Everything is allocated in the table's or the connection's memory.
#pragma once
#include <cstdint>
#include <string>

#include "engine/datasource/xdll.h"
#include "head/qss_iface.h"

struct CON;
struct STMT;
struct TAB;
struct COL;

// Row-change strategy bits (QssTable::strategy).
constexpr int32_t QSS_STRAT_ROW = 1;          // execute the row statement for the current row
constexpr int32_t QSS_STRAT_TXN_LOCKS = 2;    // row locks only inside a transaction
constexpr int32_t QSS_STRAT_SETPOS_LOCK = 4;  // lock the current row with SQLSetPos
constexpr int32_t QSS_STRAT_SETPOS = 8;       // update/delete the current row with SQLSetPos
constexpr int32_t QSS_STRAT_CURSOR_NAME = 16; // name the main cursor for WHERE CURRENT OF

// QssParam::statement.
constexpr int32_t QSS_STMT_UNUSED = 0;
constexpr int32_t QSS_STMT_MAIN = 1;
constexpr int32_t QSS_STMT_SECOND = 2;

// QSS_Transact actions.
constexpr int32_t QSS_TXN_COMMIT = 2;
constexpr int32_t QSS_TXN_ROLLBACK = 3;
constexpr int32_t QSS_TXN_BEGIN = 4;
constexpr int32_t QSS_TXN_END = 5;

constexpr int kQssNumText = 256;     // text form of a NUMERIC value (bound with length 254)
constexpr int kQssRowidText = 256;   // the remote row identifier (bound with length 254)
constexpr int kQssErrorText = 301;   // last remote diagnostic: SQLSTATE "-" message, 300 bytes

// One parameter of a remote statement (created by the regeneration, numbered 1 upwards in order
// of appearance in the texts).
struct QssParam {
    int32_t number;             // ODBC parameter number in its statement
    int32_t engine_param;       // the statement's own parameter (PRM_Find), 0 when a column
    int32_t result_table;       // the column is one of the query's result table (a subquery's value)
    int32_t outer_level;        // query levels out (QRY_OuterQuery)
    int32_t view_depth;         // view levels out
    int32_t subquery;           // 1 + subquery slot, 0 none
    int32_t table_slot;         // table of the query
    int32_t column_no;          // column number in that table
    XLEN indicator;             // length/indicator handed to the manager
    int32_t rowid;              // the value is the rowid buffer (of the rowid-source table, else this)
    int32_t statement;          // QSS_STMT_*
    QssParam* next;
    int32_t numeric;            // an engine NUMERIC, sent as text
    const void* num_value;      // the NUMERIC's storage (parameter buffer or column field)
    char text[kQssNumText];     // its text form
    COL* column;                // the bound column, when the value is a column
    XLEN saved_length;          // restored into the indicator before each execution
    // As bound (filled by the driver).
    int16_t ctype;
    int16_t sqltype;
    void* buffer;
    int32_t buflen;
    uint8_t* binary;            // SQL_C_BINARY copy of a binary value (the row form has a length prefix)
    int32_t bound;              // an engine parameter is bound as the fields above say (rebound on change)
    int16_t bound_ctype;        // what it was bound with
    int16_t bound_sqltype;
    void* bound_buffer;
    int32_t bound_buflen;
};

// One result column of the main statement.
struct QssBoundCol {
    int32_t number;             // result column number, 1 upwards in list order
    XLEN indicator;             // filled by the fetch (-1 NULL)
    COL* column;                // receives the value
    QssBoundCol* next;
    int32_t numeric;            // NUMERIC column fetched as text
    char text[kQssNumText];     // its text form
    // As bound (filled by the driver).
    int16_t ctype;
    void* buffer;
    int32_t buflen;
    uint8_t* binary;            // SQL_C_BINARY landing area of a binary column
};

// The pass-through record of one remote table (TAB::qss).
struct QssTable {
    QssParam* params;           // both statements' parameters
    QssBoundCol* bound;         // result columns of the main statement
    char* main_text;            // the main remote statement, NULL none
    char* second_text;          // the row-by-row update, delete or lock, NULL none
    XHSTMT main_stmt;
    XHSTMT second_stmt;
    int32_t extended_fetch;     // fetch with SQLExtendedFetch on a dynamic cursor
    int32_t last_fetch;         // return code of the last fetch (100 ends the scan)
    uint16_t row_status;        // SQLExtendedFetch's row status
    int32_t strategy;           // QSS_STRAT_* bits
    TAB* positioned_via;        // table whose main statement's current row is changed (bit 8)
    TAB* rowid_source;          // table whose rowid buffer feeds the rowid parameter
    char rowid[kQssRowidText];  // the remote row identifier, bound when rowid_column > 0
    int32_t rowid_column;       // its result column number, 0 none
    XLEN rowid_indicator;
    int32_t open;               // set by open, cleared by close
    int32_t executed;           // the main statement has run since open
    void* regen;                // the regeneration's own working fields (texts being built)
    uint32_t cursor_no;         // names the cursor "C%09X" (strategy 16); unique in the process
    int64_t fetched;            // rows the main statement delivered since it was last executed
};

// The driver's record of one external source (CAT_EXTSRC::driver_data), made on first use.
struct QssSource {
    char error_text[kQssErrorText];   // last remote diagnostic, or "NO-ERROR"
    int32_t autocommit;               // 1 on, 0 off, -1 not yet set
    char sqlstate[6];                 // SQLSTATE of that diagnostic ("S1000" when none was had)
    void* live;                       // statement handles not yet dropped (dropped at release)
};

// Lock-retry wait between fetch attempts, in milliseconds (tests shorten it).
extern int32_t g_qss_lock_wait_ms;
// Called before each such wait (tests cancel the statement from it); NULL by default.
extern void (*g_qss_lock_wait_hook)(TAB* tab);

// ---- records ---------------------------------------------------------------------------------

QssTable* QSS_Table(TAB* tab);          // the table's record, made on first use (table memory)
QssSource* QSS_Source(CON* con, CAT_EXTSRC* source);   // made on first use (connection memory)
QssParam* QSS_AddParam(TAB* tab);       // appended, numbered 1 + the list's length, fields cleared
QssBoundCol* QSS_AddBoundCol(TAB* tab, COL* column);   // appended, numbered 1 + the list's length

// ---- driver ----------------------------------------------------------------------------------

// QSS_Link is declared with the other built-in drivers (ds.h).

int QSS_TableInitialise(TAB* tab);
int QSS_OpenTable(TAB* tab);
int QSS_CloseTable(TAB* tab);
int QSS_Start(TAB* tab);
int QSS_Next(TAB* tab);
int QSS_Insert(TAB* tab);
int QSS_Update(TAB* tab);
int QSS_Delete(TAB* tab);
int QSS_LockRecord(TAB* tab);
int QSS_UnlockTable(TAB* tab);          // 0
int QSS_UnlockAll(TAB* tab);            // 0
int QSS_TransactFn(CON* con, int32_t action, void* record);   // the DSD_TRANSACT capability

// Connects the table's source when needed and prepares the main text; 0 or -1 (a failure has
// been posted; the statement's trap is taken).
int QSS_Almost_Open(TAB* tab);
// Commit 2, rollback 3, begin 4, end 5 over every connected source; 0, or -1 when a remote
// commit, rollback or autocommit switch failed (its diagnostic posted, naming the source).
int QSS_Transact(CON* con, int32_t action);

// The connect text the driver sends for a source's two connect-string parts: only DSN, UID and
// PWD are kept (each at most once), ";PROD=9;" added for type ORVEX. The allow-list (ExternalDSN:
// names separated by commas, semicolons or blanks) must name the DSN, case-insensitively. Returns
// 0, or 603 with *bad_key saying what was refused (naming the key, never a value).
int QSS_ConnectText(const char* connstr, const char* connstr2, const char* type, const char* allowed_dsns,
                    std::string* text, std::string* bad_key);
