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
#include "engine/compiler/cat.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/sds.h"
#include "engine/api/stmt.h"
#include "engine/datasource/tfs.h"
#include "head/codes.h"

namespace {

// Keeps a connection's temporary tables: definitions in a fixed array of slots, each with its own
// memory pool, and rows in one private block store that the tables share. Both create calls go
// through make_store, which opens the store on first need; the lookups only read what is there.
// find is the one way from a name to its slot, so creating, dropping and resolving match names
// alike. An index enters the definition only after the store has built and filled it. TEMP_Cleanup
// ends it all, and a later create starts a fresh store.
const char kStoreKey = 0;   // its address names the record in the connection's qualified storage

constexpr int32_t kNonTextKeyBytes = 24;   // most bytes a NUMERIC form of a non-text column takes

// Does not return, so callers must give back name slots, table slots and half-made indexes before
// calling it.
[[noreturn]] void fail(STMT* stmt, const char* text) { STMT_Error(__FILE__, __LINE__, stmt, 0, text); }

TEMP_SLOT* find(TEMP_STORE* ts, const char* name) {
    if (ts == nullptr || name == nullptr) return nullptr;
    // The pool is tested first because a free slot has no table to read a name from.
    for (TEMP_SLOT& t : ts->tables)
        if (t.pool != nullptr && cbeq(t.table->name, name)) return &t;
    return nullptr;
}

// A stale store of an earlier process with the same id is removed when it is our own plain
// file; anything else at the name makes the exclusive create fail.
SDS* create_at(CON* con, const char* dir, const char* name, char* path) {
    char p[kTempPathMax];
    std::snprintf(p, sizeof p, "%s", dir);
    if (Path_Append(p, kTempPathMax, name) != 0) return nullptr;
    struct stat st;
    // lstat looks at the name itself, so a symbolic link does not count as a regular file and is
    // left in place.
    if (lstat(p, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) unlink(p);
    SDS* s = KPR_CreateTemp(con, p);
    // The path is written only on success, so a failed first directory leaves the record's path as
    // it was.
    if (s != nullptr) std::snprintf(path, kTempPathMax, "%s", p);
    return s;
}

TEMP_STORE* make_store(STMT* stmt) {
    CON* con = STMT_Connection(stmt);
    auto* ts = static_cast<TEMP_STORE*>(CON_QualifiedStorage(con, &kStoreKey));
    // A record without an open store, left by a failed create or by TEMP_Cleanup, falls through
    // and is used again.
    if (ts != nullptr && ts->store != nullptr) return ts;
    if (ts == nullptr) {
        ts = static_cast<TEMP_STORE*>(CON_Alloc(con, sizeof(TEMP_STORE)));
        ts->name_slot = -1;
        CON_SetQualifiedStorage(con, &kStoreKey, ts);
    }
    ts->name_slot = TFS_TakeNameSlot(kTfsTempStoreNames);
    const std::string file = TFS_PrivateName("tt", ".tdb", ts->name_slot);
    const char* name = file.c_str();
    const char* dir = CON_TempDir(con);
    if (dir != nullptr && *dir != '\0') ts->store = create_at(con, dir, name, ts->path);
    // The working directory is tried when TempDir is unset or empty, and also when creating the
    // store there failed.
    if (ts->store == nullptr) {
        char cwd[kTempPathMax];
        if (getcwd(cwd, sizeof cwd) != nullptr) ts->store = create_at(con, cwd, name, ts->path);
    }
    if (ts->store == nullptr) {
        TFS_FreeNameSlot(kTfsTempStoreNames, ts->name_slot);
        ts->name_slot = -1;
        fail(stmt, "Could not create temporary DB");
    }
    struct stat st;
    // Taken from the open descriptor rather than the path, so the identity is that of the file
    // really opened, whatever the name points to later.
    if (fstat(ts->store->fd, &st) == 0) {
        ts->dev = st.st_dev;
        ts->ino = st.st_ino;
    }
    return ts;
}

// The table, its columns, index array and copied names all come from the pool, so one release
// frees them. Clearing the slot makes its pool null, which marks it free.
void release(TEMP_SLOT* t) {
    if (t->pool != nullptr) MM_Release(t->pool);
    *t = TEMP_SLOT{};
}

// Null text becomes an empty string. Only the n text bytes are copied; the closing zero byte has
// to come from MM_Allocate's memory.
char* pool_copy(MemPool* pool, const char* text) {
    const size_t n = std::strlen(text != nullptr ? text : "");
    auto* p = static_cast<char*>(MM_Allocate(pool, n + 1));
    if (n > 0) std::memcpy(p, text, n);
    return p;
}

// Bytes a key part of the column can take (its value and the zero byte).
int32_t part_bytes(const CAT_COLUMN& c) {
    switch (c.sqltype) {
        case SQL_CHAR_CODE: case SQL_VARCHAR_CODE: return (c.length > 0 ? c.length : 0) + 1;
        case SQL_LONGVARCHAR_CODE: case SQL_LONGVARBINARY_CODE: return kSdsMaxKey + 1;   // long values: never a key
        default: return kNonTextKeyBytes + 1;
    }
}

}  // namespace

TEMP_STORE* TEMP_Store(CON* con) { return static_cast<TEMP_STORE*>(CON_QualifiedStorage(con, &kStoreKey)); }

int TEMP_CreateTable(STMT* stmt, const CAT_TABLE* def) {
    CON* con = STMT_Connection(stmt);
    TEMP_STORE* ts = make_store(stmt);
    if (def == nullptr || def->name == nullptr || std::strlen(def->name) > size_t(kTempNameMax) || def->ncols < 0)
        fail(stmt, "Error creating table");
    // Dropping before the slot search lets a table be replaced even when all slots are taken. def
    // must not point into the table being replaced, since its pool is released here, before the
    // copy.
    TEMP_DropTable(con, def->name);
    TEMP_SLOT* slot = nullptr;
    for (TEMP_SLOT& t : ts->tables)
        if (t.pool == nullptr) { slot = &t; break; }
    if (slot == nullptr) fail(stmt, "Maximum number of TEMP tables exceeded");
    MemPool* pool = MM_New(con);
    slot->pool = pool;
    auto* t = static_cast<CAT_TABLE*>(MM_Allocate(pool, sizeof(CAT_TABLE)));
    slot->table = t;
    t->name = pool_copy(pool, def->name);
    t->driver = DS_Lookup(con, "$$KPR");
    std::snprintf(t->type, sizeof t->type, "T");
    t->ncols = def->ncols;
    t->cols = static_cast<CAT_COLUMN*>(MM_Allocate(pool, sizeof(CAT_COLUMN) * size_t(def->ncols + 1)));
    for (int32_t i = 0; i < def->ncols; ++i) {
        CAT_COLUMN& c = t->cols[i];
        // The struct copy brings the caller's name pointer along; the next statement replaces it
        // with a copy in the table's own pool.
        c = def->cols[i];
        c.name = pool_copy(pool, def->cols[i].name);
        c.updatable = 1;
        c.nullable = 1;
    }
    // Room for the full number of indexes is taken at once, so TEMP_CreateIndex can append without
    // moving the array.
    t->indexes = static_cast<CAT_INDEX*>(MM_Allocate(pool, sizeof(CAT_INDEX) * size_t(kTempMaxIndexes)));
    // TEMP_DropTable reaches the store only for names it finds in a slot; this clears the name in
    // the store regardless.
    KPR_RemoveTable(ts->store, t->name);
    if (KPR_AddTable(ts->store, t->name) < 0) {
        // Without this release, find would go on reporting a table that the store does not hold.
        release(slot);
        fail(stmt, "Error creating table");
    }
    return 0;
}

int TEMP_CreateIndex(STMT* stmt, const TEMP_IndexDef* def) {
    TEMP_STORE* ts = make_store(stmt);
    TEMP_SLOT* slot = def != nullptr ? find(ts, def->table) : nullptr;
    if (slot == nullptr) fail(stmt, "Table not found");
    CAT_TABLE* t = slot->table;
    if (t->nindexes >= kTempMaxIndexes) fail(stmt, "Maximum number of indices on TEMP table exceeded");
    if (def->nparts < 1 || def->nparts > kCatMaxParts) fail(stmt, "Error creating index");
    CAT_INDEX ind{};
    ind.unique = def->unique;
    ind.nparts = def->nparts;
    ind.name = "";
    uint8_t parts[kCatMaxParts];
    int32_t text[kCatMaxParts], key_bytes = 0;
    for (int32_t j = 0; j < def->nparts; ++j) {
        int32_t c = def->parts[j];
        if (c < 1 || c > t->ncols) fail(stmt, "Error creating index");
        ind.parts[j] = c;
        ind.descending[j] = def->descending ? def->descending[j] : 0;
        // Column numbers count from 1 in the definition but from 0 in the store: parts {2, 1} are
        // passed on as {1, 0}.
        parts[j] = uint8_t(c - 1);
        const CAT_COLUMN& col = t->cols[c - 1];
        text[j] = col.sqltype == SQL_CHAR_CODE || col.sqltype == SQL_VARCHAR_CODE || col.sqltype == SQL_LONGVARCHAR_CODE;
        // A CHAR(20) part counts 21 bytes and an integer part 25, so an index over both needs 46.
        // A long column alone already exceeds the limit.
        key_bytes += part_bytes(col);
    }
    // A key longer than an entry can hold would never be written: refuse the index now.
    if (key_bytes > kSdsMaxKey) fail(stmt, "Error creating index");
    int32_t data = KPR_FindTable(ts->store, t->name);
    int32_t key = KPR_AddIndex(ts->store, t->name, def->nparts, parts);
    if (data < 0 || key < 0) fail(stmt, "Error creating index");
    // The rows already stored enter the new index.
    if (KPR_FillIndex(ts->store, data, key, def->nparts, parts, ind.descending, text, ind.unique) != 0) {
        // Takes back the index added above, so a failed fill leaves neither the store nor the
        // definition with a partial index.
        KPR_RemoveIndex(ts->store, data, def->nparts, parts);
        fail(stmt, "Error creating index");
    }
    // Recorded last: every earlier failure leaves the definition's index list unchanged.
    t->indexes[t->nindexes] = ind;
    t->nentries = ++t->nindexes;
    return 0;
}

int TEMP_DropTable(CON* con, const char* name) {
    TEMP_STORE* ts = TEMP_Store(con);
    TEMP_SLOT* t = find(ts, name);
    if (t == nullptr) return 0;
    // Must come before release, because the name passed here lives in the slot's pool.
    if (ts->store != nullptr) KPR_RemoveTable(ts->store, t->table->name);
    release(t);
    return 1;
}

// The returned entry belongs to the slot's pool and is valid only until the table is dropped or
// replaced, or the connection is cleaned up.
CAT_TABLE* TEMP_Table(CON* con, const char* name) {
    TEMP_SLOT* t = find(TEMP_Store(con), name);
    return t != nullptr ? t->table : nullptr;
}

SDS* TEMP_IsTemp(CON* con, const char* name) {
    TEMP_STORE* ts = TEMP_Store(con);
    // With no record yet, find returns null, so ts is not dereferenced.
    return find(ts, name) != nullptr ? ts->store : nullptr;
}

void TEMP_Cleanup(CON* con) {
    TEMP_STORE* ts = TEMP_Store(con);
    if (ts == nullptr) return;
    // The tables are not removed from the store one by one, since the whole file goes.
    for (TEMP_SLOT& t : ts->tables) release(&t);
    if (ts->store != nullptr) {
        SDS_Close(ts->store);
        // Removed by name only while the name still holds the file this connection made.
        struct stat st;
        if (lstat(ts->path, &st) == 0 && st.st_dev == ts->dev && st.st_ino == ts->ino) unlink(ts->path);
        // Given back only after the file is dealt with, so that another connection cannot take the
        // name while it is still in use here.
        TFS_FreeNameSlot(kTfsTempStoreNames, ts->name_slot);
        ts->name_slot = -1;
    }
    // The record itself stays on the connection. The null store makes a second cleanup harmless
    // and tells make_store to open a new one.
    ts->store = nullptr;
    ts->path[0] = '\0';
}
