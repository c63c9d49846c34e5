// ddl_iface.h - the DDL records the statement generator builds and the catalog services that
// carry them out, as the statement executor calls them. The statement-detail generator
// (engine/compiler/gendet.*) fills the records, the DDL execution (engine/compiler/ddl.*) runs them.
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once
#include <cstdint>

struct STMT;
struct CAT_EXTSRC;

// Object kinds of CREATE and DROP (symbol codes).
constexpr int32_t DDL_TABLE = 261;
constexpr int32_t DDL_INDEX = 330;
constexpr int32_t DDL_VIEW = 336;

// CREATE (statement type 321) and DROP (333): the object kind and its descriptor.
struct CreateDetail {
    STMT* stmt;
    int32_t kind;
    void* desc;   // CreateTableDesc, CreateIndexDesc or CreateViewDesc
};
struct DropDetail {
    STMT* stmt;
    int32_t kind;
    void* desc;   // DropTableDesc, DropIndexDesc or DropViewDesc
};
// ALTER TABLE name ADD column (statement type 381).
struct AlterDetail {
    STMT* stmt;
    char* table;
    char* column;
    int32_t sqltype;
    int32_t precision;
    int32_t scale;
    int32_t notnull;            // 0 nullable, 1 NOT NULL, 4 HIDDEN
};

// The leading fields of the DROP descriptors, as the executor reads them.
struct DropTableDesc {
    char* name;
    char* qualifier;
    char* owner;
    char* remote_text;          // the DROP text for an external source, else empty
    int32_t definition_only;    // catalog rows only
    CAT_EXTSRC* extsrc;         // the external source a qualifier names, or NULL
};
// DROP VIEW.
struct DropViewDesc {
    char* name;
};
struct DropIndexDesc {
    char* name;
    // Filled while the catalog rows are removed: the index's table and its parts' positions.
    char table[33];
    int32_t nparts;
    int32_t positions[64];      // column number - 1 of each part
};
// A part of CREATE INDEX; the DDL execution fills the column position and the hidden flag.
struct IndPartDef {
    char* name;                 // the column
    int32_t descending;
    int32_t position;           // column number - 1
    int32_t hidden;
};
struct CreateIndexDesc {
    char* name;                 // the index
    char* qualifier;            // written with the index name, or NULL
    char* owner;                // likewise
    char* table;
    int32_t unique;
    int32_t definition_only;    // catalog rows only
    int32_t nparts;
    IndPartDef* parts;
    int32_t dummy;              // CREATE DUMMY INDEX
    char* remote_text;
    CAT_EXTSRC* extsrc;
};

// A column definition of CREATE TABLE (and of a view's table).
struct ColDef {
    char* name;                 // as written
    int32_t sqltype;
    int32_t precision;
    int32_t scale;
    int32_t notnull;            // 0 nullable, 1 NOT NULL, 4 HIDDEN
};
// CREATE [TEMP] TABLE [DEFINITION], and the table part of a view.
struct CreateTableDesc {
    char* qualifier;            // NULL or empty: none
    char* owner;
    char* name;
    int32_t ncols;
    ColDef* cols;
    int32_t definition_only;    // catalog rows only
    int32_t temporary;
    const char* type;           // "T", "S" while a dictionary is being created, "V" for a view
    char* remote_text;          // the CREATE text for an external source, else empty
    CAT_EXTSRC* extsrc;         // the external source a qualifier names, or NULL
};

// CREATE VIEW: the view's table record (type "V", no qualifier), its index or NULL, and the
// text with "*" in front when the view was created WITH CHECK OPTION.
struct CreateViewDesc {
    char* name;
    char* text;
    CreateTableDesc* table;
    CreateIndexDesc* index;
};

void CreateTable(STMT* stmt, void* desc);
void CreateIndex(STMT* stmt, void* desc);
void CreateView(STMT* stmt, void* desc);
void DropTable(STMT* stmt, void* desc);
void DropIndex(STMT* stmt, void* desc);
void DropView(STMT* stmt, void* desc);
void AlterTable(AlterDetail* detail);

// 1 when a compiled CREATE only creates a temporary table or an index on one, which a
// read-only connection may do; 0 otherwise.
int ok_for_read_only(STMT* stmt);
