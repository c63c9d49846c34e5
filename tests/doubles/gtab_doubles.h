// gtab_doubles.h - a stand-in GENERIC table description for the conversion library's date
// fields until the GENERIC driver lands: a test makes a GtabDouble, stores it as the table's
// driver storage (TAB_SetStorage) and gives each column's field its format and layout.
#pragma once
#include <vector>

struct CONV_FORMAT;

struct GfldDouble {
    const char* format = nullptr;
    CONV_FORMAT* layout = nullptr;
};

struct GtabDouble {
    std::vector<GfldDouble> fields;   // one per table column, in column order
};
