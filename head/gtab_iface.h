// gtab_iface.h - what the conversion library reads of a GENERIC table description: the field
// record of a column and the field's date format. The GENERIC driver (engine/bbfiles/gen.h)
// defines them. Add-only.
#pragma once
#include <cstdint>

struct GTAB;
struct GFLD;
struct CONV_FORMAT;

GFLD*        GTAB_Field(GTAB* gtab, int32_t n);   // field n (0-based, one per table column); NULL none
const char*  GFLD_DateFormat(GFLD* fld);           // the field's date format text; NULL none
CONV_FORMAT* GFLD_DateLayout(GFLD* fld);           // its parsed layout (CONV_ParseFormat); NULL none
