// ds.h - the driver registry of a connection, its per-connection storage map, and the
// broadcasts of connection-wide actions to every driver.
// A driver (DSD) is a static descriptor naming its capability functions by capability code.
// Each connection keeps its own list of registered drivers, numbered 1, 2, 3 ... in
// registration order; that number is what the catalog stores as a table's type and what a TAB
// carries as its driver handle. The ten built-in drivers are registered first, by KER_Link at
// every connect, so their handles never change; the program's link unit adds its own after
// them. Table operations go through the table-I/O dispatch (tio.h), never to a driver directly.
// The connection's storage pointer is a MAP holding the driver list (handle 1) and the
// dictionary source record (handle 2); all of it comes from the connection's pool.
#pragma once
#include <cstddef>
#include <cstdint>

#include "head/codes.h"


struct CON;
struct STMT;
struct TAB;

// ---- handle map ------------------------------------------------------------------------------

using MAP_AllocFn = void* (*)(void* argument, size_t bytes);   // zero-filled memory

struct MAP_NODE {
    MAP_NODE* next;
    void* data;
    int32_t handle;
};

struct MAP {
    MAP_NODE* first;
    MAP_NODE* last;
    MAP_NODE* cursor;       // the MAP_First / MAP_Next walk
    void* argument;         // given to the allocator (the connection)
    MAP_AllocFn alloc;
    int32_t max_handle;     // largest handle added so far
    MAP_NODE* recent;       // the node found last: a table's driver is looked up on every row
    void* functions;        // the driver list's capability table by handle and code (ds.cpp)
};

MAP* MAP_New(MAP_AllocFn alloc, void* argument);
int32_t MAP_Add(MAP* map, void* data);                        // handle = largest + 1 (1 when empty)
int32_t MAP_AddHandle(MAP* map, void* data, int32_t handle);  // handle, or -1 when taken (nothing added)
void* MAP_Get(MAP* map, int32_t handle);                      // NULL when absent
int MAP_HandleIsValid(MAP* map, int32_t handle);              // 1 present, 0 not
MAP_NODE* MAP_First(MAP* map);                                // sets the cursor; NULL when empty
MAP_NODE* MAP_Next(MAP* map);                                 // advances the cursor; NULL at the end
MAP_NODE* MAP_NextFrom(MAP* map, MAP_NODE* node);             // cursor = node, then MAP_Next
void* MAP_Entry(MAP* map, MAP_NODE* node);
int32_t MAP_Handle(MAP* map, MAP_NODE* node);                 // -1 when the node is not in the map

// Handles of the connection's storage map.
constexpr int32_t kStorageDrivers = 1;      // the driver list (a MAP of DSD pointers)
constexpr int32_t kStorageKprSource = 2;    // the dictionary source record

// ---- drivers ---------------------------------------------------------------------------------

// Capability codes: DSD_CODE (head/codes.h).

// Type flags.
constexpr int32_t DSD_TYPE_INTERNAL = 1;    // built in
constexpr int32_t DSD_TYPE_GENERIC = 2;
constexpr int32_t DSD_TYPE_EXTERNAL = 0x20; // added by the link unit; its tables get per-user row filters

// A capability function is stored untyped and called through the type of its code:
//   table codes (1-23, 30-32)        int (TAB*)                    a table-I/O result
//   29 DSD_GETTABINFO                int (TAB*, void* out)
//   25, 26, 50, 56, 57, 59           int (CON*, int32_t argument, void* record)   0 = success
//   58 DSD_UPDATEDICTIONARY          int16_t (CON*, const char* argument, char* reply,
//                                             int32_t size, int16_t* length, int32_t* truncated)
//   61 DSD_TABEXPR                   int (STMT*, const char* table, char* text, int32_t size)
using DSD_FUNC = void (*)();
using DSD_TableFn = int (*)(TAB* tab);
using DSD_TabInfoFn = int (*)(TAB* tab, void* out);
using DSD_ConnFn = int (*)(CON* con, int32_t argument, void* record);
using DSD_UpdateDictFn = int16_t (*)(CON* con, const char* argument, char* reply, int32_t size,
                                     int16_t* length, int32_t* truncated);
using DSD_TabExprFn = int (*)(STMT* stmt, const char* table, char* text, int32_t size);

template <typename F>
inline DSD_FUNC DSD_Fn(F f) { return reinterpret_cast<DSD_FUNC>(f); }

struct DSD_CAPABILITY {
    int32_t code;           // a DSD_CODE
    DSD_FUNC fn;
};

// One static, read-only descriptor per driver; the registry keeps only a pointer to it.
struct DSD {
    const char* name;                       // the key of DS_Lookup
    int32_t count;                          // capabilities
    const DSD_CAPABILITY* capabilities;     // codes in any order; a missing code is unsupported
    int32_t type;                           // DSD_TYPE_ flags
    const char* version;                    // "1.00.0000" unless the driver says otherwise
    const char* description;                // NULL in every driver of this system
    int32_t reserved;
};

// ---- registry --------------------------------------------------------------------------------

void    DS_SetupMasterMap(CON* con);                 // the storage map and the empty driver list
int32_t AddDataSource(CON* con, const DSD* dsd);     // the new handle; C1000 and the trap on failure
void    KER_Link(CON* con);                          // the ten built-in drivers, handles 1-10
void    LinkExternalDataSources(CON* con);           // the program's link unit (LinkDataSources)
void    UnlinkExternalDataSources();                 // nothing to undo
void    LinkDataSources(CON* con);                   // defined by each program's link unit
MAP*    DS_GetConnectionMap(CON* con);               // the driver list, NULL before any registration
const DSD* DS_Driver(CON* con, int32_t handle);      // the descriptor, NULL for an unknown handle

int32_t DS_Lookup(CON* con, const char* name);       // first driver of that name (trailing blanks ignored), -1
int32_t DS_Type(CON* con, const char* name);         // type flags, -1 when none
const char* DS_Name(CON* con, int32_t driver);       // NULL for an unknown handle
DSD_FUNC DS_Function(CON* con, int32_t handle, int32_t code);   // NULL: unknown handle or code
int DS_EnumerateSources(CON* con, char* buffer, size_t size);   // names not beginning "$$"; 0 or -2
int DS_EnumSourcesEx(CON* con, int32_t mask, char* buffer, size_t size);   // "[name;desc;type;version]"; 0 or -2

// Broadcasts in handle order; 0 when every driver that offers the code answered 0, else -1 at
// the first failure (later drivers are not called). A driver may itself walk the driver list.
int DS_DoIt(CON* con, int32_t code, int32_t argument, void* record);
int DS_Configure(CON* con);                          // code 56
int DS_CreateDictionary(CON* con);                   // code 57 inside a dictionary bulk transaction
int DS_Transact(CON* con, int action);               // code 25 with a DS_TXN_ action (head/codes.h)
int DS_TxnInfo(CON* con, int32_t option, void* record);   // code 26
int DS_Disconnect(CON* con);                         // code 59

// Records in kprsources that the table belongs to the driver; the insert's result.
int AddToDataSource(CON* con, const char* source, const char* table);

// Link functions of the built-in drivers (KER_Link calls them in this order).
void KPR_Link(CON* con);
void HT_Link(CON* con);
void ST_Link(CON* con);
void TT_Link(CON* con);
void TR_Link(CON* con);
void LogLink(CON* con);
void GEN_Link(CON* con);
// The GENERIC driver belongs to the business-language layer above the engine, which installs its
// descriptor once when the program starts; until then GEN_Link registers one without
// capabilities at the same place, so every handle stays what the catalog has stored.
void DS_SetGenericDriver(const DSD* dsd);
void QSS_Link(CON* con);
void ViewLink(CON* con);
void PrologLink(CON* con);
