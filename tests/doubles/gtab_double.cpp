// Test double of the GENERIC table description's field accessors: the table's driver storage
// is a GtabDouble (tests/doubles/gtab_doubles.h).
#include <cstddef>

#include "head/gtab_iface.h"
#include "tests/doubles/gtab_doubles.h"

__attribute__((weak)) GFLD* GTAB_Field(GTAB* gtab, int32_t n) {
    auto* g = reinterpret_cast<GtabDouble*>(gtab);
    if (g == nullptr || n < 0 || static_cast<size_t>(n) >= g->fields.size()) return nullptr;
    return reinterpret_cast<GFLD*>(&g->fields[static_cast<size_t>(n)]);
}

__attribute__((weak)) const char* GFLD_DateFormat(GFLD* fld) {
    return fld ? reinterpret_cast<GfldDouble*>(fld)->format : nullptr;
}

__attribute__((weak)) CONV_FORMAT* GFLD_DateLayout(GFLD* fld) {
    return fld ? reinterpret_cast<GfldDouble*>(fld)->layout : nullptr;
}
