// cat_iface.h - catalog services that modules built before the catalog call.
// The catalog module defines them; until it lands, tests link weak doubles (tests/doubles).
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once

struct CAT_TABLE;

// Number of the first index named name (case-blind), else the index number written in decimal
// when it is one of the table's, else -1.
int CAT_GetIndByName(CAT_TABLE* table, const char* name);
