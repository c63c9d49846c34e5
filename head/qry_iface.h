// qry_iface.h - the query-object accessors the value stack and the subquery operators call.
// The query module defines them.
#pragma once
#include <cstdint>

struct QRY;
struct STMT;
struct STK;

STMT* QRY_Stmt(QRY* qry);                  // the statement the query belongs to
STK*  QRY_Stack(QRY* qry);                 // the query's value stack, NULL before the first run
void  QRY_SetStack(QRY* qry, STK* stk);

// Used by the byte-code interpreter: the query's tables, result row, subqueries and plan.
struct TAB;
struct COL;
int     QRY_NumTable(QRY* qry);               // tables of the join levels
TAB*    QRY_Table(QRY* qry, int slot);        // NULL beyond the query's table slots
TAB*    QRY_ResultTable(QRY* qry);            // the output row, also the aggregate row
int     QRY_NumSubq(QRY* qry);
QRY*    QRY_SubQuery(QRY* qry, int slot);     // NULL beyond the query's subqueries
QRY*    QRY_Parent(QRY* qry);                 // the enclosing query, NULL at the top
QRY*    QRY_OuterQuery(QRY* qry, int levels); // climbs levels parents, skipping aggregate ones
int     QRY_HasAggCode(QRY* qry);             // 1 when the query carries aggregate code
int     QRY_DontDo(QRY* qry);                 // another database evaluates the subquery
int     QRY_Correlated(QRY* qry);             // the subquery has a correlation set
int     QRY_CorrUnSet(QRY* qry);              // an entry of the correlation set is still unset
void    QRY_AddCorrSet(QRY* qry, COL* col);   // records an outer column once
int     QRY_FullOuterActive(QRY* qry);        // plan level of a running full outer join, -1 none
int     QRY_PlanTabno(QRY* qry, int level);   // table slot read at a plan level, -1 beyond
int     QRY_InIndex(QRY* qry);                // in-index state 0, 1 or 2
void    QRY_SetInIndex(QRY* qry, int state);
int32_t QRY_RowCount(QRY* qry);               // rows of a run subquery

// Bringing a subquery up to date (QRY_Check, QRY_RunOnce) is the executor's: engine/exec/grp.h.
