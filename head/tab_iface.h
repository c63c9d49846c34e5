// tab_iface.h - the accessors of the table object (TAB) that modules below the statement layer
// call: the log uses them to find where a table's error is posted and which data source it
// names. The table module defines them.
#pragma once

struct CON;
struct STMT;
struct TAB;

STMT*       TAB_Stmt(TAB* tab);          // the statement the table belongs to
CON*        TAB_Connection(TAB* tab);    // the connection, through the statement
const char* TAB_DSName(TAB* tab);        // the data-source name, or NULL

// Used by the interpreter, the row-selection compiler and the typed column stores.
#include <cstdint>
struct COL;
struct QRY;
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
