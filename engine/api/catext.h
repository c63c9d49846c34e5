// catext.h - the qualifier-aware catalog functions: on a connection whose dictionary carries
// qualifiers (the cross-source join engine on) SQLTables, SQLColumns, SQLStatistics and
// SQLSpecialColumns answer through these, after their own entry frame and length checks
// (engine/api/catfn.h). They show qualifier and owner as the connection's settings say: with
// a qualifier separator both joined as one owner text, tables without a qualifier under the
// local-qualifier name. The statistics and special-column query templates are built once per
// connection and kept in its memory.
//
// Arguments are copied into 255-character work areas (longer is S1090), upper-cased; a copy
// beginning with a quote loses it and its last character. Caller text enters a query only as
// quoted literals with their quotes doubled, the table types too (one literal a type).
#pragma once
#include <cstdint>

struct STMT;

int16_t SQLExtTables(int32_t hstmt, STMT* stmt, const char* qualifier, int16_t qualifier_len, const char* owner,
                     int16_t owner_len, const char* table, int16_t table_len, const char* types, int16_t types_len);
int16_t SQLExtColumns(int32_t hstmt, STMT* stmt, const char* qualifier, int16_t qualifier_len, const char* owner,
                      int16_t owner_len, const char* table, int16_t table_len, const char* column, int16_t column_len);
int16_t SQLExtStatistics(int32_t hstmt, STMT* stmt, const char* qualifier, int16_t qualifier_len, const char* owner,
                         int16_t owner_len, const char* table, int16_t table_len);
int16_t SQLExtSpecialColumns(int32_t hstmt, STMT* stmt, uint16_t column_type, const char* qualifier,
                             int16_t qualifier_len, const char* owner, int16_t owner_len, const char* table,
                             int16_t table_len);
