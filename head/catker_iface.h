// catker_iface.h - the kernel table definitions of the catalog that the data-source layer calls
// while it opens a dictionary. The catalog's kernel module defines them; until it lands, tests
// link weak doubles (tests/doubles/sds_catker_double.cpp). Add-only.
#pragma once

struct CON;

// Rebuilds one kernel table definition from a statement stored in the KPRBOOTSTRAP table.
void CATKER_AmendBootInfo(CON* con, const char* statement);
