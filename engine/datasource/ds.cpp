// ds.cpp - handle map, driver registry and connection-wide broadcasts.
#include "engine/datasource/ds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/util.h"
#include "engine/api/con.h"

namespace {

// Numbers drivers per connection and finds their capability functions by handle and code. Two maps
// sit on the connection: a storage map, and under one of its handles the driver list, both taking
// memory through this adapter from CON_Alloc. Registration appends to the list. DS_Function
// answers from a table cached on the connection, and falls back to the list on a handle's first
// use, which also fills that table. The broadcasts walk the list in registration order and fetch
// each driver's hook through the same look-up. Walks made with MAP_First and MAP_Next share one
// cursor per map, so they cannot be nested.
void* con_alloc(void* argument, size_t bytes) { return CON_Alloc(static_cast<CON*>(argument), bytes); }

// Nodes are never removed, so the one found last stays valid.
MAP_NODE* find_node(MAP* map, int32_t handle) {
    if (map == nullptr) return nullptr;
    if (map->recent != nullptr && map->recent->handle == handle) return map->recent;
    for (MAP_NODE* n = map->first; n != nullptr; n = n->next)
        if (n->handle == handle) return map->recent = n;
    return nullptr;
}

// Relies on the allocator returning zeroed memory: next is not set here, and a stray value would
// break the end test of each walk.
MAP_NODE* append(MAP* map, void* data, int32_t handle) {
    auto* node = static_cast<MAP_NODE*>(map->alloc(map->argument, sizeof(MAP_NODE)));
    if (node == nullptr) return nullptr;
    node->data = data;
    node->handle = handle;
    if (map->last != nullptr) map->last->next = node; else map->first = node;
    map->last = node;
    // The maximum only rises. After handles 1 and 5 the next MAP_Add gives 6, and adding 3
    // explicitly afterwards leaves the maximum at 6.
    if (handle > map->max_handle) map->max_handle = handle;
    return node;
}

// Appends text to a NUL-terminated buffer; false (buffer unchanged) when it would not fit.
bool append_text(char* buffer, size_t size, size_t& used, const std::string& text) {
    // The extra 1 is the NUL. With size 8 and 3 bytes used, a text of 4 fits exactly (3 + 4 + 1 =
    // 8) and one of 5 is refused.
    if (used + text.size() + 1 > size) return false;
    std::memcpy(buffer + used, text.data(), text.size());
    used += text.size();
    buffer[used] = '\0';
    return true;
}

// Quotes a text for use inside an SQL statement, doubling each embedded quote: O'Neil becomes
// 'O''Neil'. NULL gives the empty literal ''.
std::string sql_literal(const char* text) {
    std::string out = "'";
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '\'') out += '\'';
        out += *p;
    }
    return out + "'";
}

// Capability functions of the drivers of a list, by handle and code, filled on a handle's first
// look-up: every table call goes through DS_Function, and a walk of the list and of the
// driver's capabilities on each of them costs more than many a driver's call itself. A list
// only grows and a handle keeps its driver, so a filled entry never goes stale.
constexpr int32_t kCachedHandles = 32;
// Both limits bound the table's indexes, not what may be registered: a handle or code beyond them
// is still found, by a scan on every call.
constexpr int32_t kCachedCodes = 64;
struct FunctionTable {
    // Kept apart from fn because a null function is itself a valid cached answer, meaning the
    // driver lacks that code.
    bool filled[kCachedHandles];
    DSD_FUNC fn[kCachedHandles][kCachedCodes];
};

const DSD* find_driver(MAP* drivers, int32_t handle) {
    MAP_NODE* n = find_node(drivers, handle);
    return n != nullptr ? static_cast<const DSD*>(n->data) : nullptr;
}

// Takes the first entry with the code, so a code listed twice resolves to the earlier one. The
// table fill has to give the same answer.
DSD_FUNC scan_capabilities(const DSD* dsd, int32_t code) {
    if (dsd == nullptr) return nullptr;
    for (int32_t i = 0; i < dsd->count; ++i)
        if (dsd->capabilities[i].code == code) return dsd->capabilities[i].fn;
    return nullptr;
}

}  // namespace

// ---- handle map ------------------------------------------------------------------------------

MAP* MAP_New(MAP_AllocFn alloc, void* argument) {
    // Only the fields below are set. The list ends, the cursor and max_handle depend on the
    // allocator's zero fill, which is also why the first MAP_Add yields handle 1.
    auto* map = static_cast<MAP*>(alloc(argument, sizeof(MAP)));
    if (map == nullptr) return nullptr;
    map->alloc = alloc;
    map->argument = argument;
    map->recent = nullptr;
    map->functions = nullptr;
    return map;
}

int32_t MAP_Add(MAP* map, void* data) {
    MAP_NODE* node = append(map, data, map->max_handle + 1);
    return node != nullptr ? node->handle : -1;
}

int32_t MAP_AddHandle(MAP* map, void* data, int32_t handle) {
    // Refusing a taken handle keeps handles unique. A second node with the same handle could not
    // be reached by look-up, since the search stops at the first.
    if (find_node(map, handle) != nullptr) return -1;
    return append(map, data, handle) != nullptr ? handle : -1;
}

void* MAP_Get(MAP* map, int32_t handle) {
    MAP_NODE* n = find_node(map, handle);
    return n != nullptr ? n->data : nullptr;
}

int MAP_HandleIsValid(MAP* map, int32_t handle) { return find_node(map, handle) != nullptr; }

MAP_NODE* MAP_First(MAP* map) { return map->cursor = map->first; }

MAP_NODE* MAP_Next(MAP* map) {
    if (map->cursor != nullptr) map->cursor = map->cursor->next;
    return map->cursor;
}

// Overwrites the shared cursor with the caller's node before stepping, so the result does not
// depend on where other walks left it. A null node gives null.
MAP_NODE* MAP_NextFrom(MAP* map, MAP_NODE* node) {
    map->cursor = node;
    return MAP_Next(map);
}

void* MAP_Entry(MAP*, MAP_NODE* node) { return node != nullptr ? node->data : nullptr; }

// Compares addresses and reads a handle only from the map's own nodes, so a foreign pointer is
// never dereferenced.
int32_t MAP_Handle(MAP* map, MAP_NODE* node) {
    for (MAP_NODE* n = map->first; n != nullptr; n = n->next)
        if (n == node) return n->handle;
    return -1;
}

// ---- registry --------------------------------------------------------------------------------

void DS_SetupMasterMap(CON* con) {
    MAP* storage = MAP_New(con_alloc, con);
    MAP* drivers = MAP_New(con_alloc, con);
    MAP_AddHandle(storage, drivers, kStorageDrivers);
    CON_SetStorage(con, storage);
    con->DriverFunctions = nullptr;   // the new list's table is made on its first look-up
}

int32_t AddDataSource(CON* con, const DSD* dsd) {
    // The first registration creates the maps, so a connection needs no separate set-up call.
    if (CON_Storage(con) == nullptr) DS_SetupMasterMap(con);
    MAP* drivers = DS_GetConnectionMap(con);
    // The const_cast is there only because nodes hold void*; readers in this file cast back to
    // const DSD*. The pointer is stored, not a copy, so the descriptor must outlive the
    // connection's use of it.
    int32_t handle = drivers != nullptr && dsd != nullptr ? MAP_Add(drivers, const_cast<DSD*>(dsd)) : -1;
    if (handle < 0) CON_Error(__FILE__, __LINE__, con, -1, "Error adding data source.");
    return handle;
}

// The order of these calls decides the handles: TT_Link comes fourth, so $$TEMP gets 4. Moving or
// inserting a call would shift later handles away from the types the catalog has stored.
void KER_Link(CON* con) {
    KPR_Link(con);
    HT_Link(con);
    ST_Link(con);
    TT_Link(con);
    TR_Link(con);
    LogLink(con);
    GEN_Link(con);
    QSS_Link(con);
    ViewLink(con);
    PrologLink(con);
}

void LinkExternalDataSources(CON* con) { LinkDataSources(con); }

void UnlinkExternalDataSources() {}

MAP* DS_GetConnectionMap(CON* con) {
    MAP* storage = CON_Storage(con);
    return storage != nullptr ? static_cast<MAP*>(MAP_Get(storage, kStorageDrivers)) : nullptr;
}

const DSD* DS_Driver(CON* con, int32_t handle) {
    MAP* drivers = DS_GetConnectionMap(con);
    return drivers != nullptr ? static_cast<const DSD*>(MAP_Get(drivers, handle)) : nullptr;
}

// Moves the driver list's shared cursor. Code that calls this during its own walk must resume with
// MAP_NextFrom, as DS_DoIt does.
int32_t DS_Lookup(CON* con, const char* name) {
    MAP* drivers = DS_GetConnectionMap(con);
    if (drivers == nullptr || name == nullptr) return -1;
    for (MAP_NODE* n = MAP_First(drivers); n != nullptr; n = MAP_Next(drivers)) {
        auto* dsd = static_cast<const DSD*>(MAP_Entry(drivers, n));
        if (UTIL_Strcmp(dsd->name, name) == 0) return n->handle;
    }
    return -1;
}

int32_t DS_Type(CON* con, const char* name) {
    int32_t handle = DS_Lookup(con, name);
    const DSD* dsd = handle < 0 ? nullptr : DS_Driver(con, handle);
    return dsd != nullptr ? dsd->type : -1;
}

const char* DS_Name(CON* con, int32_t handle) {
    const DSD* dsd = DS_Driver(con, handle);
    return dsd != nullptr ? dsd->name : nullptr;
}

namespace {

// The look-up through the list: a handle's first use, or one outside the table.
[[gnu::noinline]] DSD_FUNC function_from_list(CON* con, int32_t handle, int32_t code) {
    MAP* drivers = DS_GetConnectionMap(con);
    if (drivers == nullptr) return nullptr;
    // Outside the table's bounds the list is scanned directly and nothing is cached.
    if (handle < 0 || handle >= kCachedHandles || code < 0 || code >= kCachedCodes)
        return scan_capabilities(find_driver(drivers, handle), code);
    if (drivers->functions == nullptr) {
        auto* t = static_cast<FunctionTable*>(drivers->alloc(drivers->argument, sizeof(FunctionTable)));
        // Without memory for the table the scan still gives the right answer, and the next call
        // tries the allocation again.
        if (t == nullptr) return scan_capabilities(find_driver(drivers, handle), code);
        std::memset(t, 0, sizeof *t);
        drivers->functions = t;
    }
    auto* t = static_cast<FunctionTable*>(drivers->functions);
    // Publishes the table on the connection so that DS_Function can skip the list.
    // DS_SetupMasterMap clears this pointer because the table belongs to one particular list.
    con->DriverFunctions = t;
    if (!t->filled[handle]) {
        const DSD* dsd = find_driver(drivers, handle);
        // An unknown handle stays unfilled: a driver registered under it later is found then.
        if (dsd == nullptr) return nullptr;
        // Runs backwards so that the earliest entry is written last. If entries 0 and 3 share a
        // code, 3 is stored first and 0 replaces it, matching scan_capabilities.
        for (int32_t i = dsd->count - 1; i >= 0; --i) {
            int32_t c = dsd->capabilities[i].code;
            if (c >= 0 && c < kCachedCodes) t->fn[handle][c] = dsd->capabilities[i].fn;   // the first of a code wins
        }
        t->filled[handle] = true;
    }
    return t->fn[handle][code];
}

}  // namespace

DSD_FUNC DS_Function(CON* con, int32_t handle, int32_t code) {
    // Every row of a scan asks: a filled handle is answered from the table without the list.
    if (handle >= 0 && handle < kCachedHandles && code >= 0 && code < kCachedCodes && con->DriverFunctions != nullptr) {
        auto* t = static_cast<const FunctionTable*>(con->DriverFunctions);
        // A null from a filled row is final: the driver does not offer the code, and the list is
        // not asked again.
        if (t->filled[handle]) return t->fn[handle][code];
    }
    return function_from_list(con, handle, code);
}

int DS_EnumerateSources(CON* con, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return -2;
    buffer[0] = '\0';
    MAP* drivers = DS_GetConnectionMap(con);
    size_t used = 0;
    bool first = true;
    // Follows next directly instead of using the cursor, so a walk in progress elsewhere is left
    // alone. Without a driver list the result is an empty string and 0.
    for (MAP_NODE* n = drivers != nullptr ? drivers->first : nullptr; n != nullptr; n = n->next) {
        auto* dsd = static_cast<const DSD*>(n->data);
        // Skipped before the separator is chosen. With the built-in drivers the first five are
        // hidden, and the list still starts with KPRLOG, not a semicolon.
        if (std::strncmp(dsd->name, "$$", 2) == 0) continue;
        if (!append_text(buffer, size, used, (first ? "" : ";") + std::string(dsd->name))) return -2;
        first = false;
    }
    return 0;
}

int DS_EnumSourcesEx(CON* con, int32_t mask, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return -2;
    buffer[0] = '\0';
    MAP* drivers = DS_GetConnectionMap(con);
    size_t used = 0;
    for (MAP_NODE* n = drivers != nullptr ? drivers->first : nullptr; n != nullptr; n = n->next) {
        auto* dsd = static_cast<const DSD*>(n->data);
        // One shared bit is enough: mask 36 (32 + 4) selects a driver of type 32, while mask 0
        // selects none.
        if ((dsd->type & mask) == 0) continue;
        // A missing or empty description becomes one blank, so the field is never empty, as in
        // [DIZUD; ;32;5.10.0000].
        const char* desc = dsd->description != nullptr && *dsd->description != '\0' ? dsd->description : " ";
        std::string entry = "[" + std::string(dsd->name) + ";" + desc + ";" + std::to_string(dsd->type) +
                            ";" + (dsd->version != nullptr ? dsd->version : "") + "]";
        if (!append_text(buffer, size, used, entry)) return -2;
    }
    return 0;
}

// ---- broadcasts ------------------------------------------------------------------------------

int DS_DoIt(CON* con, int32_t code, int32_t argument, void* record) {
    MAP* drivers = DS_GetConnectionMap(con);
    if (drivers == nullptr) return 0;
    // The walk keeps its own node and resumes from it, so a hook that walks the list itself
    // (DS_Lookup) does not disturb it.
    for (MAP_NODE* n = MAP_First(drivers); n != nullptr; n = MAP_NextFrom(drivers, n)) {
        // The cast fits only codes whose functions take (CON*, int32_t, void*). Broadcasting a
        // table code would call a function through the wrong type.
        auto fn = reinterpret_cast<DSD_ConnFn>(DS_Function(con, n->handle, code));
        // A driver without the code is passed over and does not count as a failure. On a failure,
        // drivers already called are not called again to undo their work.
        if (fn != nullptr && fn(con, argument, record) != 0) return -1;
    }
    return 0;
}

int DS_Configure(CON* con) { return DS_DoIt(con, DSD_CONFIGURE, 0, nullptr); }

int DS_CreateDictionary(CON* con) {
    CON_StartBulkTrans(con);
    int rc;
    try {
        rc = DS_DoIt(con, DSD_CREATEDICTIONARY, 0, nullptr);
    } catch (...) {
        // The bulk transaction is closed on this path too before the exception travels on. A plain
        // -1 from a driver also ends in the commit below.
        CON_CommitBulkTrans(con);
        throw;
    }
    CON_CommitBulkTrans(con);
    return rc;
}

int DS_Transact(CON* con, int action) { return DS_DoIt(con, DSD_TRANSACT, action, nullptr); }

int DS_TxnInfo(CON* con, int32_t option, void* record) { return DS_DoIt(con, DSD_TXNINFO, option, record); }

int DS_Disconnect(CON* con) { return DS_DoIt(con, DSD_DISCONNECT, 0, nullptr); }

int AddToDataSource(CON* con, const char* source, const char* table) {
    std::string src = sql_literal(source), tab = sql_literal(table);
    // Deleting the pair first means that repeating the call leaves one row for it, not duplicates.
    CON_ExecuteSQL(con, ("DELETE FROM kprsources WHERE source = " + src + " AND tabname = " + tab).c_str());
    CON_ExecuteSQL(con, ("INSERT INTO kprsources (source, tabname) VALUES (" + src + ", " + tab + ")").c_str());
    return 0;   // a failed statement has left through the connection's trap
}
