// tt_iface.h - the work-table service the row comparison calls, so the call-interface layer
// does not include the data-source layer's headers. The work-table module defines it
// (engine/datasource/tt.cpp, which declares it the same way in tt.h). Add-only.
#pragma once
#include <cstdint>

struct TAB;

// Non-zero when the column at position (from 0) is NULL in a work-table row image: its bit in
// the null bitmap behind the columns is set.
int TT_ColNull(TAB* tab, int position, const uint8_t* row);
