// view_iface.h - the view driver's record and services as the catalog, the statement, query
// and interpreter code touch them. The view driver (engine/datasource/view.h) defines them.
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once

struct QRY;

struct STMT;
struct CAT_VIEW;

// Used by the catalog: parses a view's text for its nested statement (the view record's tree).
void ViewParse(STMT* stmt, const char* name, CAT_VIEW* view);

// Used by the statement and query objects.
void ViewSetClosed(void* view);                 // the nested statement was destroyed after an error
void ViewSetOuterQuery(void* view, QRY* qry);   // the query of the statement containing the view

// view_iface.h (interpreter part) - used by the interpreter: a query of a nested view statement
// read a column of an outer statement; the view keeps a copy of its value, so the view runs again
// only when it changes.
#pragma once
struct QRY;
struct COL;
void PotentiallyAddViewColumn(QRY* qry, COL* col);
