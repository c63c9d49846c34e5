// catddl.h - the dictionary rows behind DDL: the table numbers new tables get and the look-up of
// a table's number by name and type. Every statement runs as SQL on the dictionary through the
// connection's internal result sets with every name bound as a parameter; no SQL text is built
// from a name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CON;
struct STMT;
struct CreateTableDesc;
struct CreateIndexDesc;
struct DropTableDesc;
struct AlterDetail;
struct CreateViewDesc;
struct DropIndexDesc;

constexpr int32_t kMaxTabid = 32767;       // table numbers are stored as smallint
constexpr size_t kTabidOwnerSize = 31;     // an owner buffer for get_tabid: 30 characters and a NUL

// The number for a new table: 1 above the highest tabid of kprtables and of the privilege and
// row-restriction tables (kprauth, kpruserexpr, when the dictionary has them), whose rows for a
// table dropped without GRANT/REVOKE security still name its number and must not pass to a new
// table. 1 for an empty dictionary. Fails the statement with S1000: "cannot create RSET" (native
// the system error number) or "RSET error" when kprtables cannot be read, and "table number
// limit reached" when the next number would pass kMaxTabid. Callers run it inside the write
// transaction that inserts the new row, so two processes never take one number.
int32_t new_tabid(STMT* stmt);

// The tabid of the table (qualifier, owner, name) whose tabtype matches the LIKE pattern `type`.
// With the join engine off the name and type alone select it; with it on, no qualifier (NULL or
// empty) selects rows without a qualifier, else qualifier, owner (the owner buffer's content,
// empty when none is given) and name. 0 with *result set and, when an owner buffer is given,
// the row's owner (without trailing blanks, cut to owner_size - 1 characters) copied into it;
// -1 when the table is missing or the look-up fails.
int get_tabid_c(CON* con, const char* qualifier, char* owner, size_t owner_size, const char* name,
                const char* type, int32_t* result);

// get_tabid_c on the statement's connection with a 30-character owner buffer holding `owner` or
// the empty text; a missing table fails the statement with S0002.
int32_t get_tabid(STMT* stmt, const char* qualifier, const char* owner, const char* name, const char* type);

// CREATE TABLE's rows: the kprtables row (no qualifier: the owner is the GRANT/REVOKE user under
// GRANT/REVOKE security, else the login user, whatever owner the statement wrote; else the
// record's qualifier and owner), one kprcolumns row per column definition from colno 1, and in
// creation modes 0 and 1 the table's statistics row. Returns the new tabid. A failing statement
// fails the DDL statement with S1000 ("cannot create RSET" or "RSET error").
int32_t CreateTableSQL(STMT* stmt, const CreateTableDesc* desc);

// The table's statistics row: (name, type 0, cardinality 1000, pages 100).
void UpdateTableStatistics(STMT* stmt, const CreateTableDesc* desc);

// The ROWID rows of a system table made while a dictionary is created: its column row (colno 0),
// its special-column row and its "#ROWID" statistics row. A missing table fails with S0002.
void AddRowidInfo(STMT* stmt, const char* table);

// A view text cut into the pieces kprviews stores: 64 characters each, the last one shorter,
// except that no piece ends in two or more blanks (a stored value loses its trailing blanks and
// reading restores only one): such a piece ends after the first blank of the run and the next
// one begins with the rest, so the text reads back exactly.
std::vector<std::string> view_text_pieces(const std::string& text);

// Inserts the view text's pieces as (tabid, seqno from 0, piece).
void insert_view_text(STMT* stmt, int32_t tabid, const char* text);

// CREATE INDEX's rows: the kprindices row (the owner is the login user unless the index name was
// qualified; parts are column numbers, negative when descending), the table's index count up by
// one and, in creation modes 0 and 1, the special-column and statistics rows. Fills each part's
// column position and hidden flag and replaces its name by the stored spelling. Without a
// qualifier, the new format looks the table up among rows without one only. A missing table or
// column fails the statement with S1000 (no text).
void CreateIndexSQL(STMT* stmt, CreateIndexDesc* desc);

// The special-column rows of a unique index when the table has none yet: one per part that is
// not hidden, so the first unique index of a table names them.
void UpdateSpecialCols(STMT* stmt, const CreateIndexDesc* desc);

// One odbc_statistics row per part that is not hidden; non_primary 1 when the table had an
// index before this one.
void UpdateIndexStatistics(STMT* stmt, const CreateIndexDesc* desc, int32_t nindices_before);

// DROP TABLE's rows: the table must be of type "T" (else S0002); its kprtables, kprcolumns,
// kprindices rows by number, its kprsources row and its ODBC rows by name.
void DropTableSQL(STMT* stmt, const DropTableDesc* desc);

// DROP VIEW's rows: the view (type "V", else S0002) with its table, column, index, text and
// ODBC rows.
void DropViewSQL(STMT* stmt, const char* view);

// DROP INDEX's rows. The index row (in the new format, one without a qualifier) gives the
// record its table name, part count and part positions; that one row is deleted, the table's
// index count goes down, the index's statistics rows go and, for a unique index, the table's
// special columns are rewritten from the remaining unique index of smallest name (none: no
// rows). A missing index or table fails with S0002.
void DropIndexSQL(STMT* stmt, DropIndexDesc* desc);

// ALTER TABLE ADD's row: one column row numbered after the last, and the table's column count.
// A missing table (in the new format, among rows without a qualifier) or an existing column of
// that name fails with S1000 (no text); nothing else changes.
void AlterTableSQL(AlterDetail* detail);

// CREATE VIEW's rows: the view's table and column rows (and statistics row in creation modes 0
// and 1), its index rows when it has an index, and its text pieces. Returns the view's tabid.
int32_t CreateViewSQL(STMT* stmt, CreateViewDesc* desc);
