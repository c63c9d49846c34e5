// stmt_iface.h - services of the statement object that modules built before it call.
// The statement module defines them; until it lands, tests link weak doubles (tests/doubles).
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once
#include <cstddef>
#include <cstdint>

struct STMT;
struct CON;

void* STMT_TmpAlloc(STMT* stmt, size_t n);       // zero-filled, the statement's temporary pool
STMT* STMT_Next(STMT* stmt);                     // next statement of the same connection's list
void* STMT_ViewLoopBack(STMT* stmt);             // view record of a nested view statement, else NULL
void  STMT_UnlockActiveLocks(STMT* stmt);        // releases the record locks the statement holds
int   STMT_IsCatalogResult(STMT* stmt);          // 1 while the statement produces a catalog-function result

// Used by the SQL parser.
void  STMT_Purge(STMT* stmt);                    // empties main and temporary pools, fresh error chain
void  STMT_ClearParam(STMT* stmt);               // parameter-marker count back to 0
int   STMT_GotParam(STMT* stmt);                 // counts one marker, creates its PRM; its number (1-based)
void  STMT_SetMaxRows(STMT* stmt, int32_t rows); // -1 for no limit
void  STMT_SetDetail(STMT* stmt, int32_t type, void* detail);  // type, effective type and detail
void  STMT_SetSqlStr(STMT* stmt, char* text);    // the statement's own copy of its text
void  STMT_SetSqlStrLen(STMT* stmt, int32_t length);
// SET directive: with a key, marks the statement special and hands key and value to the
// connection's settings (non-zero when the key is unknown); with no key clears the mark, 0.
int   STMT_SetSpecial(STMT* stmt, const char* key, const char* value);

// Used by the value stack.
int   STMT_Internal(STMT* stmt);                 // 1 on statements of internal result sets and catalog calls

// Used by the row-selection compiler.
struct CODE;
CODE* STMT_Code(STMT* stmt);                     // the byte-code work buffer, made on first use
