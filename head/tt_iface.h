// tt_iface.h - the work-table service the row comparison calls. The work-table module defines
// it; until it lands, tests link a weak double (tests/doubles/api_tt_double.cpp). Add-only.
#pragma once
#include <cstdint>

struct TAB;

// Non-zero when the column at position (from 0) is NULL in a work-table row image: its bit in
// the null bitmap behind the columns (layout in engine/api/tab.h) is set.
int TT_ColNull(TAB* tab, int position, const uint8_t* row);
