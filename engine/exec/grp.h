// grp.h - grouping, projection and result tables: how a joined row becomes a result row, how a
// grouped query accumulates groups and aggregates, how DISTINCT aggregates drop repeated values,
// how a result is collected, de-duplicated, sorted and limited when its query opens, the
// COUNTONLY hint, and how a subquery's result is brought up to date only when the outer values
// it uses have changed.
#pragma once
#include <cstdint>

// QRY_Check (head/exec_iface.h) brings a subquery's result table up to date for the
// interpreter: it runs again only when it never ran or an outer value it uses changed (its
// value or its NULL state). QRY_RunOnce: 1 when it has no outer values.
#include "head/exec_iface.h"

struct QRY;

// Runs the projection into the result table and stores the row: the insert's result.
int  Project(QRY* qry);
// 0 a group row was produced, 2 still executing, -1 no more groups.
int  GRP_Next(QRY* qry);
// The tail of QRY_Open: collects, de-duplicates, sorts and limits the rows of a query whose
// result is materialised (resume points 130 and 140). A count-only query fails here with
// 01000 and its row count as the text.
void QRY_Materialise(QRY* qry);
// Empties the cache of rows a DISTINCT result stored lately (its result table starts empty).
void QRY_ForgetRecentRows(QRY* qry);
