// catker_iface.h - the kernel table definitions of the catalog that the data-source layer calls
// while it opens or creates a dictionary. The catalog's kernel module defines them; until it
// lands, tests link weak doubles (tests/doubles/sds_catker_double.cpp). Add-only.
#pragma once
#include <cstdint>

struct CON;
struct CAT_TABLE;

// Rebuilds one kernel table definition from a statement stored in the KPRBOOTSTRAP table.
void CATKER_AmendBootInfo(CON* con, const char* statement);
// Chooses the kernel table definitions (new-format ones while a new-format dictionary is made).
void CATKER_SetKernelDefaults(CON* con);
int32_t CATKER_NumKernelTables(CON* con);
CAT_TABLE* CATKER_KernelTableN(CON* con, int32_t n);   // from 0

// The kernel tables of a new dictionary and the bootstrap rows that describe them.
void CATKER_CreateKernelTables(CON* con);
void CATKER_InsertBootStrap(CON* con);
