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
