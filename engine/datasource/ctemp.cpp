// ctemp.cpp - connection temporary tables: their definitions in memory, their rows in the
// connection's private "tt%d.tdb" block store.
#include "engine/datasource/ctemp.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/mm.h"
#include "common/path.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/sds.h"
#include "engine/api/stmt.h"
#include "head/codes.h"

namespace {

const char kStoreKey = 0;   // its address names the record in the connection's qualified storage

constexpr int32_t kNonTextKeyBytes = 24;   // most bytes a NUMERIC form of a non-text column takes

[[noreturn]] void fail(STMT* stmt, const char* text) { STMT_Error(__FILE__, __LINE__, stmt, 0, text); }

TEMP_TABLE* find(TEMP_STORE* ts, const char* name) {
    if (ts == nullptr || name == nullptr) return nullptr;
    for (TEMP_TABLE& t : ts->tables)
        if (t.pool != nullptr && cbeq(t.name, name)) return &t;
    return nullptr;
}

// A stale store of an earlier process with the same id is removed when it is our own plain
// file; anything else at the name makes the exclusive create fail.
SDS* create_at(CON* con, const char* dir, const char* name, char* path) {
    char p[kTempPathMax];
    std::snprintf(p, sizeof p, "%s", dir);
    if (Path_Append(p, kTempPathMax, name) != 0) return nullptr;
    struct stat st;
    if (lstat(p, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) unlink(p);
    SDS* s = KPR_CreateTemp(con, p);
    if (s != nullptr) std::snprintf(path, kTempPathMax, "%s", p);
    return s;
}

TEMP_STORE* make_store(STMT* stmt) {
    CON* con = STMT_Connection(stmt);
    auto* ts = static_cast<TEMP_STORE*>(CON_QualifiedStorage(con, &kStoreKey));
    if (ts != nullptr && ts->store != nullptr) return ts;
    if (ts == nullptr) {
        ts = static_cast<TEMP_STORE*>(CON_Alloc(con, sizeof(TEMP_STORE)));
        CON_SetQualifiedStorage(con, &kStoreKey, ts);
    }
    char name[64];
    std::snprintf(name, sizeof name, "tt%d.tdb", int(getpid()));
    const char* dir = CON_TempDir(con);
    if (dir != nullptr && *dir != '\0') ts->store = create_at(con, dir, name, ts->path);
    if (ts->store == nullptr) {
        char cwd[kTempPathMax];
        if (getcwd(cwd, sizeof cwd) != nullptr) ts->store = create_at(con, cwd, name, ts->path);
    }
    if (ts->store == nullptr) fail(stmt, "Could not create temporary DB");
    return ts;
}

void release(TEMP_TABLE* t) {
    if (t->pool != nullptr) MM_Release(t->pool);
    *t = TEMP_TABLE{};
}

// Bytes a key part of the column can take (its value and the zero byte).
int32_t part_bytes(const TEMP_COLUMN& c) {
    switch (c.sql_type) {
        case SQL_CHAR_CODE: case SQL_VARCHAR_CODE: return (c.precision > 0 ? c.precision : 0) + 1;
        case SQL_LONGVARCHAR_CODE: case SQL_LONGVARBINARY_CODE: return kSdsMaxKey + 1;   // long values: never a key
        default: return kNonTextKeyBytes + 1;
    }
}

}  // namespace

TEMP_STORE* TEMP_Store(CON* con) { return static_cast<TEMP_STORE*>(CON_QualifiedStorage(con, &kStoreKey)); }

int TEMP_CreateTable(STMT* stmt, const TEMP_TableDef* def) {
    CON* con = STMT_Connection(stmt);
    TEMP_STORE* ts = make_store(stmt);
    if (def == nullptr || def->name == nullptr || std::strlen(def->name) > size_t(kTempNameMax) || def->ncols < 0)
        fail(stmt, "Error creating table");
    TEMP_DropTable(con, def->name);
    TEMP_TABLE* slot = nullptr;
    for (TEMP_TABLE& t : ts->tables)
        if (t.pool == nullptr) { slot = &t; break; }
    if (slot == nullptr) fail(stmt, "Maximum number of TEMP tables exceeded");
    MemPool* pool = MM_New(con);
    slot->pool = pool;
    std::snprintf(slot->name, sizeof slot->name, "%s", def->name);
    slot->type = DS_Lookup(con, "$$KPR");
    slot->ncols = def->ncols;
    slot->cols = static_cast<TEMP_COLUMN*>(MM_Allocate(pool, sizeof(TEMP_COLUMN) * size_t(def->ncols > 0 ? def->ncols : 1)));
    for (int32_t i = 0; i < def->ncols; ++i) slot->cols[i] = def->cols[i];
    KPR_RemoveTable(ts->store, slot->name);
    if (KPR_AddTable(ts->store, slot->name) < 0) {
        release(slot);
        fail(stmt, "Error creating table");
    }
    return 0;
}

int TEMP_CreateIndex(STMT* stmt, const TEMP_IndexDef* def) {
    TEMP_STORE* ts = make_store(stmt);
    TEMP_TABLE* t = def != nullptr ? find(ts, def->table) : nullptr;
    if (t == nullptr) fail(stmt, "Table not found");
    if (t->nindexes >= kTempMaxIndexes) fail(stmt, "Maximum number of indices on TEMP table exceeded");
    if (def->nparts < 1 || def->nparts > kTempMaxParts) fail(stmt, "Error creating index");
    TEMP_INDEX ind{};
    ind.unique = def->unique;
    ind.nparts = def->nparts;
    uint8_t parts[kTempMaxParts];
    int32_t text[kTempMaxParts], key_bytes = 0;
    for (int32_t j = 0; j < def->nparts; ++j) {
        int32_t c = def->parts[j];
        if (c < 1 || c > t->ncols) fail(stmt, "Error creating index");
        ind.parts[j] = c;
        ind.descending[j] = def->descending ? def->descending[j] : 0;
        parts[j] = uint8_t(c - 1);
        const TEMP_COLUMN& col = t->cols[c - 1];
        text[j] = col.sql_type == SQL_CHAR_CODE || col.sql_type == SQL_VARCHAR_CODE || col.sql_type == SQL_LONGVARCHAR_CODE;
        key_bytes += part_bytes(col);
    }
    // A key longer than an entry can hold would never be written: refuse the index now.
    if (key_bytes > kSdsMaxKey) fail(stmt, "Error creating index");
    int32_t data = KPR_FindTable(ts->store, t->name);
    int32_t key = KPR_AddIndex(ts->store, t->name, def->nparts, parts);
    if (data < 0 || key < 0) fail(stmt, "Error creating index");
    // The rows already stored enter the new index.
    if (KPR_FillIndex(ts->store, data, key, def->nparts, parts, ind.descending, text, ind.unique) != 0) {
        KPR_RemoveIndex(ts->store, data, def->nparts, parts);
        fail(stmt, "Error creating index");
    }
    t->indexes[t->nindexes++] = ind;
    return 0;
}

int TEMP_DropTable(CON* con, const char* name) {
    TEMP_STORE* ts = TEMP_Store(con);
    TEMP_TABLE* t = find(ts, name);
    if (t == nullptr) return 0;
    if (ts->store != nullptr) KPR_RemoveTable(ts->store, t->name);
    release(t);
    return 1;
}

const TEMP_TABLE* TEMP_Table(CON* con, const char* name) { return find(TEMP_Store(con), name); }

SDS* TEMP_IsTemp(CON* con, const char* name) {
    TEMP_STORE* ts = TEMP_Store(con);
    return find(ts, name) != nullptr ? ts->store : nullptr;
}

void TEMP_Cleanup(CON* con) {
    TEMP_STORE* ts = TEMP_Store(con);
    if (ts == nullptr) return;
    for (TEMP_TABLE& t : ts->tables) release(&t);
    if (ts->store != nullptr) {
        SDS_Close(ts->store);
        unlink(ts->path);
    }
    ts->store = nullptr;
    ts->path[0] = '\0';
}
