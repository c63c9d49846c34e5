// ddl_iface.h - the DDL records the statement generator builds and the catalog services that
// carry them out, as the statement executor calls them. The generator and the catalog define
// them; until they land, tests link weak doubles (tests/doubles/exec_ddl_double.cpp).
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
struct AlterDetail;

// The leading fields of the DROP descriptors, as the executor reads them.
struct DropTableDesc {
    char* name;
    char* qualifier;
    char* owner;
};
struct DropIndexDesc {
    char* name;
};
struct CreateIndexDesc {
    char* name;                 // the index
    char* qualifier;            // written with the index name, or NULL
    char* owner;                // likewise
    char* table;
};

void CreateTable(STMT* stmt, void* desc);
void CreateIndex(STMT* stmt, void* desc);
void CreateView(STMT* stmt, void* desc);
void DropTable(STMT* stmt, void* desc);
void DropIndex(STMT* stmt, void* desc);
void DropView(STMT* stmt, void* desc);
void AlterTable(AlterDetail* detail);
