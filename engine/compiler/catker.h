// catker.h - the kernel catalog: the layouts of the kernel dictionary tables, the system-table
// sets built from CREATE texts, and the bootstrap rows.
// The dictionary cannot be read before the layout of its own tables is known, so the kernel
// tables (kprtables, kprcolumns, kprindices, kprsources and, in the new format, kprbootstrap) are
// described in memory from their CREATE texts: the "KERNEL" set of the Catalog, which the catalog
// consults before any dictionary read. A new-format dictionary stores those texts in kprbootstrap
// and a connection rebuilds its definitions from there (CATKER_AmendBootInfo, called by the
// dictionary store), so a dictionary keeps describing itself whatever this build's texts are.
// The definitions in use hang on the connection (CON_KTabDef); sets live in connection memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CON;
struct CAT_TABLE;
struct Catalog;

// A table definition: its CREATE TABLE text and the further texts run after it.
struct CAT_TABDEF {
    const char* create;
    int32_t nextra;
    const char* const* extra;
};

// A named set of system-table entries.
struct CAT_SYSSET {
    char* name;                              // upper case
    int32_t ntables;
    CAT_TABLE** tables;
    CAT_SYSSET* next;
};

constexpr int kCatBootRowMax = 78;           // characters of one kprbootstrap row
constexpr int kCatOldKernelTables = 4;
constexpr int kCatNewKernelTables = 5;

// The built-in definitions (old format 4, new format 5).
const CAT_TABDEF* CATKER_OldDefinitions();
const CAT_TABDEF* CATKER_NewDefinitions();

// Kernel definitions of a connection.
void CATKER_SetKernelDefaults(CON* con);     // new format while creating with CreateMXJKPR on
void CATKER_MakeKernelCatalog(CON* con);     // the "KERNEL" set from the connection's definitions
int32_t CATKER_NumKernelTables(CON* con);
CAT_TABLE* CATKER_KernelTableN(CON* con, int32_t n);   // entry n (from 0) of the "KERNEL" set
void CATKER_CreateKernelTables(CON* con);    // their catalog rows, through DDL
void CATKER_InsertBootStrap(CON* con);       // the bootstrap rows (CreateMXJKPR only)
// Adds one statement read back from kprbootstrap to the connection's definitions; a text not
// beginning with "create", or an index text before any "create table", is "Bootstrap Error".
void CATKER_AmendBootInfo(CON* con, const char* statement);

// Cuts one statement into kprbootstrap rows: at most 78 characters, tabs as blanks, the last row
// ending in ";", no row ending in a blank (a stored value may lose its trailing blanks).
std::vector<std::string> CATKER_BootRows(const char* text);

// System-table sets.
int CAT_AddSysTables(CON* con, const CAT_TABDEF* defs, int32_t count, const char* name);   // 0
int32_t CAT_CreateSysTables(CON* con, const CAT_TABDEF* defs, int32_t count);            // count
CAT_TABLE** CAT_GetSysTables(CON* con, const char* name);
// The first entry of any set named name; its index partitions are checked once (dictionary not
// being created): an index without its partition is disabled for this connection.
CAT_TABLE* is_system_table(CON* con, CAT_SYSSET* first, const char* name);
