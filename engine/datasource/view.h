// view.h - the view driver $$VIEW: a table that names a view reads the rows of its own nested
// statement, prepared from the view's stored SELECT text. The nested statement runs again only
// when an outer value it has read changed since its last run; otherwise it is rewound. Views
// are read-only: writes, row locks and opens for a change through the view fail. Every failure
// of the driver is posted on the statement reading the view and leaves through its trap.
#pragma once
#include <cstdint>

#include "engine/compiler/cat.h"   // CAT_VIEW, the view record the catalog makes
#include "head/view_iface.h"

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

// One per view table: the catalog's CAT_VIEW (stmt: the nested statement, whose parent reads
// the view; tree: the first prepare stage, NULL for a view that refers to itself; text, check,
// and the driver's own fields).
using VIEW = CAT_VIEW;

// The catalog's side: a view record for table tab of statement parent, with its nested
// statement, the view text as stored ("*" first marks CHECK OPTION) and ViewParse run.
VIEW* ViewNew(STMT* parent, TAB* tab, const char* name, const char* text);
// ViewParse (head/view_iface.h) stores the name on the view's nested statement (view->stmt; the
// statement given when the record has none); a parent reading a view of the same name
// (case-blind, trailing blanks ignored) means the view refers to itself: "RECURSION DETECTED %s"
// is logged and no tree is kept, so the table's initialisation fails. Otherwise the first
// prepare stage.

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

// Used by the executor: the query recorded by ViewSetOuterQuery, or NULL.
QRY* ViewOuterQuery(void* view);
