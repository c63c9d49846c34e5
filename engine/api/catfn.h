// catfn.h - the catalog functions of the call interface: SQLTables, SQLColumns, SQLStatistics,
// SQLSpecialColumns, SQLPrimaryKeys, SQLGetTypeInfo and the privilege functions. Each answers
// with an ordinary result set: it generates a query over the dictionary tables and the
// connection's look-up tables, prepares it on the caller's statement and executes it; the
// caller describes and fetches it like any other. A connection whose dictionary carries
// qualifiers (the cross-source join engine on) answers the first four through the
// qualifier-aware forms of engine/api/catext.h.
//
// Names come as (text, length) pairs: length -3 means NUL-terminated, a NULL text that the
// argument is not given. Caller text enters a generated query only as a quoted literal with
// its quotes doubled, so no argument can change what the query does. A name longer than its
// 99-character work area is refused with S1090 rather than cut to a different name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct CON;
struct STMT;
struct TAB;

int16_t SQLTables(int32_t hstmt, const char* qualifier, int16_t qualifier_len, const char* owner,
                  int16_t owner_len, const char* table, int16_t table_len, const char* types, int16_t types_len);
int16_t SQLColumns(int32_t hstmt, const char* qualifier, int16_t qualifier_len, const char* owner,
                   int16_t owner_len, const char* table, int16_t table_len, const char* column, int16_t column_len);
// unique and accuracy are not used.
int16_t SQLStatistics(int32_t hstmt, const char* qualifier, int16_t qualifier_len, const char* owner,
                      int16_t owner_len, const char* table, int16_t table_len, uint16_t unique, uint16_t accuracy);
// Column type 1 (best row identifier) lists the row-identifying columns; any other gives no
// rows. scope and nullable are not used.
int16_t SQLSpecialColumns(int32_t hstmt, uint16_t column_type, const char* qualifier, int16_t qualifier_len,
                          const char* owner, int16_t owner_len, const char* table, int16_t table_len,
                          uint16_t scope, uint16_t nullable);
int16_t SQLPrimaryKeys(int32_t hstmt, const char* qualifier, int16_t qualifier_len, const char* owner,
                       int16_t owner_len, const char* table, int16_t table_len);
int16_t SQLGetTypeInfo(int32_t hstmt, int16_t sql_type);   // 0: every type
// Not supported: always -1, no handle check, no diagnostic.
int16_t SQLTablePrivileges(int32_t hstmt, const char* qualifier, int16_t qualifier_len, const char* owner,
                           int16_t owner_len, const char* table, int16_t table_len);
int16_t SQLColumnPrivileges(int32_t hstmt, const char* qualifier, int16_t qualifier_len, const char* owner,
                            int16_t owner_len, const char* table, int16_t table_len, const char* column,
                            int16_t column_len);

// The internal mark a catalog call puts on the caller's statement (the internal result sets'
// own statements carry 1): the statement's next text of its own clears it, so a statement
// reused after a catalog call is the caller's again (its values logged, its texts padded and
// translated as the caller's are).
constexpr int32_t kCatalogInternal = 2;

// ---- shared with the qualifier-aware forms ----

// The text as a quoted SQL literal, every quote doubled.
std::string CATFN_Literal(const std::string& text);
// S1090 when a length is negative and not -3.
void CATFN_CheckLength(STMT* stmt, int16_t length);
// Prepares the query on the statement (its result returned when not 0), sets the row hook when
// asked, marks the statement internal and executes it.
int16_t CATFN_Run(int32_t hstmt, STMT* stmt, const std::string& query, bool column_hook);
// The row hook of the column lists: an INTEGER column shows precision 10 and length 4, a
// SMALLINT 5 and 2, whatever the dictionary holds.
void CATFN_ColumnRowHook(TAB* result);
// GRANT/REVOKE security is on and the user is not "dba".
bool CATFN_GrantRestricted(CON* con);
