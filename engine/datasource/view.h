// view.h - the view driver $$VIEW: a table that names a view reads the rows of its own nested
// statement, prepared from the view's stored SELECT text. The nested statement runs again only
// when an outer value it has read changed since its last run; otherwise it is rewound. Views
// are read-only: writes, row locks and opens for a change through the view fail. Every failure
// of the driver is posted on the statement reading the view and leaves through its trap.
#pragma once
#include <cstdint>

struct CON;
struct STMT;
struct TAB;
struct COL;
struct QRY;
struct Ptree;

// A copy of one outer column the nested statement read (newest first).
struct ViewOuterValue {
    int32_t len;
    COL* col;                   // the outer column; its field is the address compared
    uint8_t* copy;              // its bytes when last read
    int32_t null;               // and its NULL state
    ViewOuterValue* next;
};

// One per view table (the parent statement's memory).
struct VIEW {
    STMT* nested;               // runs the view's text; its parent reads the view
    Ptree* tree;                // the first prepare stage, NULL for a view that refers to itself
    char* name;
    char* text;
    int32_t check_option;       // the stored text began with "*" (removed)
    int32_t started;            // started at least once since the open
    ViewOuterValue* outer;      // in the nested statement's memory
    QRY* outer_query;           // for a view inside a subquery: that subquery's query
    int32_t closed;             // the nested statement was destroyed after an error
    int32_t pending;            // an interrupted execution must be repeated
};

// The catalog's side: a view record for table tab of statement parent, with its nested
// statement, the view text as stored ("*" first marks CHECK OPTION) and ViewParse run.
VIEW* ViewNew(STMT* parent, TAB* tab, const char* name, const char* text);
// Stores the name on the nested statement; a parent reading a view of the same name (case-blind,
// trailing blanks ignored) means the view refers to itself: "RECURSION DETECTED %s" is logged
// and no tree is kept, so the table's initialisation fails. Otherwise the first prepare stage.
void ViewParse(STMT* nested, const char* name, VIEW* view);

// Driver capabilities (table-I/O results).
int ViewInit(TAB* tab);
int ViewOpen(TAB* tab);
int ViewClose(TAB* tab);
int ViewStart(TAB* tab);     // Rewind and Start
int ViewNext(TAB* tab);      // Sequential and Next
int ViewInsert(TAB* tab);
int ViewUpdate(TAB* tab);
int ViewDelete(TAB* tab);
int ViewLockRecord(TAB* tab);
int ViewTransact(CON* con, int32_t action, void* record);

void ViewLink(CON* con);

// Used by the statement and query objects and the executor.
void ViewSetClosed(void* view);                 // the nested statement was destroyed after an error
void ViewSetOuterQuery(void* view, QRY* qry);   // the query of the statement containing the view
QRY* ViewOuterQuery(void* view);                // that query, or NULL
// Used by the interpreter: a query of a nested view statement read a column of an outer
// statement; the view keeps a copy of its value, so the view runs again only when it changes.
void PotentiallyAddViewColumn(QRY* qry, COL* col);
