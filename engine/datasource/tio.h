// tio.h - table-I/O dispatch: every operation the executor and the engine do on a table.
// Each TIO_ operation looks up the function that the table's driver registered for its
// capability code (ds.h) and calls it with the TAB, wrapping the driver's answer with the
// table's row filter (TAB_EvaluateUserExpr) and assignment step (TAB_EvaluateAssign). A driver
// lacking the operation fails the statement with "Illegal table function: ...".
#pragma once
#include <cstdint>


#include "engine/api/tab.h"          // TIO_FILTERED
#include "engine/datasource/ds.h"

struct TAB;

// Table-I/O results.
constexpr int32_t TIO_OK = 0;            // row produced / operation done
constexpr int32_t TIO_EOF = 1;           // no (more) rows
constexpr int32_t TIO_NOTFOUND = 2;      // key not found, or group break ($$TRANSIENT)
// TIO_FILTERED = 3 (engine/api/tab.h): the row was rejected by the table's row filter
constexpr int32_t TIO_SKIP = 4;          // skip the row; TIO_Sequential reads again
constexpr int32_t TIO_INTERRUPTED = 6;   // interrupted by an asynchronous cancel
constexpr int32_t TIO_ERROR = -1;        // error, already posted

DSD_FUNC TIO_Func(TAB* tab, int32_t code);   // the driver's function for the code, or NULL
int TIO_Gen(TAB* tab, int32_t code);         // calls it; the missing-capability error when none

int TIO_Initialise(TAB* tab);
int TIO_Open(TAB* tab);                      // reopens when the substitution list changed
int TIO_Close(TAB* tab);                     // 0 for a null or unopened table
int TIO_Rewind(TAB* tab);
int TIO_Sequential(TAB* tab);                // reads past skipped rows; filter, then assign
int TIO_Start(TAB* tab, int32_t index, int32_t mode);
int TIO_Next(TAB* tab);
int TIO_Previous(TAB* tab);
int TIO_Read(TAB* tab, int32_t index);       // assign, no filter
int TIO_First(TAB* tab, int32_t index);
int TIO_Last(TAB* tab, int32_t index);
int TIO_Insert(TAB* tab);                    // the filter first: 3 and no driver call
int TIO_Update(TAB* tab);
int TIO_Delete(TAB* tab);
int TIO_Sort(TAB* tab);
int TIO_ElimDups(TAB* tab);
int TIO_Index(TAB* tab);
int TIO_LockRecord(TAB* tab);
int TIO_UnlockTable(TAB* tab);
int TIO_UnlockAll(TAB* tab);
int TIO_GenPos(TAB* tab, int32_t code, void* out);   // 0 when the driver lacks the code
