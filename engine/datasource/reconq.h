// reconq.h - remote query regeneration.
// With the cross-source join mode on, a prepared statement that reads tables of other databases
// is rewritten, after its query objects, plan and byte code are built, into SQL texts those
// databases run themselves. The engine still executes the statement as planned; each remote
// table is read through the pass-through driver (qss.h), which runs the text built here. Tables
// of one source that the plan reads one after another are merged into one remote statement
// (inner joins, and left outer joins the dialect allows); their predicates become its WHERE
// text, subqueries whose tables all live there its subquery texts. What the remote side cannot
// do stays with the engine, which still tests every predicate itself, so a remote text may let
// more rows through but never fewer.
//
// reconstitute and QSS_Initialise are the entry points of the prepare pipeline
// (head/qss_iface.h); the change and DDL texts are built by recondml.h.
#pragma once
#include <cstdint>
#include <string>

#include "engine/datasource/recon.h"

struct PtQuery;
struct CAT_EXTSRC;

// Regenerates one query block numbered n (and its subqueries) into the texts of its remote
// tables; 0 or a ReconFailure. no_alias writes columns without alias (single-table changes).
int recon_query(ReconEnv& env, QRY* q, int32_t n, PtQuery* node, bool for_update, bool no_alias);

// Some table of the query or of a subquery, at any depth, lives in another database.
bool external_anywhere(QRY* q);

// Remote table names: the FROM item form with the source's quotes, and the plain form of
// changes and DDL. RECON_BAD_NAME (logged) for a name that cannot go into remote text.
int recon_from_name(const CAT_EXTSRC* src, const char* name, std::string* out);
int recon_plain_name(const CAT_EXTSRC* src, const char* name, std::string* out);

// Writes the parameter markers of a table's texts in the source's syntax and numbers its
// parameters in order of appearance, each text from 1; records no text uses are dropped.
void clean_up_params(ReconTab& t, const CAT_EXTSRC* src);

// Writes every regenerated table's texts, parameters, result columns and strategy into its
// pass-through record.
void recon_publish(ReconEnv& env);
