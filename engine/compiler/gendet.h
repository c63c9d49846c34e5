// gendet.h - the compiled form of every statement other than SELECT: the details of UPDATE,
// INSERT, DELETE, LOCK and the transaction statements (with the byte code of SET lists and
// inserted values), and the descriptors of CREATE, DROP and ALTER, whose names are copied out of
// the parse tree and upper-cased. Each detail lives in the statement's main pool and is hung on
// the statement with STMT_SetDetail under the statement's kind.
//
// Errors leave through GenStmtError: SQLSTATE 37000, native 0, the given text; the statement is
// not prepared.
#pragma once
#include <cstdint>

#include "head/ddl_iface.h"

struct Ptree;
struct PTNODE;
struct PtList;
struct PtUpdate;
struct PtCreView;
struct STMT;

// The index a view gets when its rows have a key: the layout of CREATE INDEX, named "%s_IX"
// after the view, on the view, unique 85, definition only, parts in ascending order.
using ViewIndexDesc = CreateIndexDesc;

// Statement generators: parse context and the statement's root node (its kind selects the
// generator; GEN_Stmt dispatches). Each sets the statement's detail.
void GenUpdate(Ptree* tree, PTNODE* node);   // 308
void GenInsert(Ptree* tree, PTNODE* node);   // 305
void GenDelete(Ptree* tree, PTNODE* node);   // 304
void GenLock(Ptree* tree, PTNODE* node);     // 428 LOCK, 429 UNLOCK, 434 COMMIT, 436 ROLLBACK, 332 ON, 437 OFF
void GenCreate(Ptree* tree, PTNODE* node);   // 321
void GenDrop(Ptree* tree, PTNODE* node);     // 333
void GenAlter(Ptree* tree, PTNODE* node);    // 381

// Posts 37000 (native 0) with the text on the statement and leaves through its trap.
[[noreturn]] void GenStmtError(STMT* stmt, const char* text);

// The SET program of an UPDATE: for each SET item in the order written its value (a scalar
// subquery: OP_SCALAR_SUBQUERY and its slot in the update query's subquery list; else the
// expression's code), then OP_STORE_COLUMN 0 and the column number; OP_END. In main memory.
uint8_t* gen_uset(Ptree* tree, PtUpdate* node);

// The insert program: for i from 0 to ncols - 1, the i-th value's code (no value list: column
// i of subquery 0's current row, OP_SUBQUERY_COLUMN 0 i), then OP_STORE_COLUMN 0 and the
// target column (colnos[i], or i + 1 without a list); OP_END. In main memory.
uint8_t* gen_ins_code(Ptree* tree, int32_t ncols, const int32_t* colnos, PtList* values);

// The table record of a view (type "V", owner the connection's user upper-cased, definition
// only): one column per result column, named from the column list or the first UNION member,
// typed from the first member and widened over the others. Fails (GenStmtError) on members of
// different widths, a column list of another length and a repeated column name.
CreateTableDesc* gen_creview(Ptree* tree, PtCreView* node);

// The view's index when its rows have a key, else NULL. `table` is gen_creview's record.
ViewIndexDesc* gen_viewind(Ptree* tree, PtCreView* node, const CreateTableDesc* table);
