// exec.h - the statement executor: runs a prepared statement by its type, moves a SELECT's
// cursor in every fetch orientation over its UNION branches (streamed from the branch queries
// or read back from the collected, sorted and de-duplicated result table), re-delivers and
// rewinds, closes the execution state, and runs COMMIT, ROLLBACK, the transaction-mode
// statements and DDL. Long steps return early under asynchronous execution with the
// connection's interrupt value naming the resume point; the next call continues there.
// Failures post on the statement and leave through its trap.
#pragma once
#include <cstdint>

#include "head/exec_iface.h"

struct STMT;
struct SEL;
struct TAB;
struct QRY;

// Resume points of a SELECT's execution (the connection's interrupt value).
constexpr int32_t SEL_RESUME_OPEN = 100;       // integer value: the branch whose open was cut
constexpr int32_t SEL_RESUME_COLLECT = 110;
constexpr int32_t SEL_RESUME_SORT = 120;
constexpr int32_t SEL_RESUME_DEDUP = 130;
constexpr int32_t SEL_RESUME_FINAL_SORT = 140;

// Fetch orientations (STMT_SetOrientation).
enum FetchOrientation : int32_t {
    FETCH_NEXT = 1,
    FETCH_FIRST = 2,
    FETCH_LAST = 3,
    FETCH_PRIOR = 4,
    FETCH_ABSOLUTE = 5,
    FETCH_RELATIVE = 6,
};
constexpr int FETCH_NO_ROW = 100;

// CloseStmt and ViewQuery are declared in head/exec_iface.h: CloseStmt ends the execution
// state by type (state 0) and answers the profiler entry's result; ViewQuery gives, for a query
// of a view's nested statement, the query of the statement using the view (the query recorded
// for a view inside a subquery, else the parent SELECT's current branch), the query itself
// outside a view, and 24000 when the parent statement is not a SELECT.
void Execute(STMT* stmt);
int  Fetch(STMT* stmt);        // 0 a row, 2 still executing, otherwise no row; 24000 when not a SELECT
int  FetchThis(STMT* stmt);    // the current row into the bound columns again; the column count
int  Rewind(STMT* stmt);       // 24000 when not a SELECT
int32_t QRY_EF_RowCount(STMT* stmt);   // the current row number from the start (see exec.cpp)
int  DoBoundColumns(TAB* tab); // every column into the application's bound buffer; the count

// One row position by position between tables of the same column count, values converted to
// the destination's types. With mask set, a destination column whose name is PASSWORD or whose
// value comes from a column of that name (masked[i] set by the caller) receives "*".
void table_copy(TAB* dst, TAB* src, const uint8_t* masked = nullptr);

// The SELECT's row source.
int  SEL_Next(SEL* sel);
int  SEL_Rewind(SEL* sel);
int  SEL_Wind(SEL* sel);
