// Test double of the field-format conversion library. Conversion numbers choose the behaviour:
// 1 text (the field's bytes as a text), 2 integer (a decimal text field <-> a 32-bit integer),
// 3 the field holds NULL, 4 a failing conversion (result 7). Date formats are "dd/mm/yyyy".
// CONV_SQLType answers DATE; CONV_Init fills the field with 'I' and answers 5.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "head/conv_iface.h"
#include "tests/doubles/api_doubles.h"

__attribute__((weak)) int32_t CONV_SQLType(CON*, int32_t conversion, int32_t length, int32_t decimals, int32_t) {
    api_doubles().calls.push_back("CONV_SQLType " + std::to_string(conversion) + " " + std::to_string(length) +
                                  " " + std::to_string(decimals));
    return 9;
}

__attribute__((weak)) int CONV_ToSQL(CON*, int32_t conversion, const void* field, int32_t length, int32_t,
                                     void* target) {
    const std::string text(static_cast<const char*>(field), strnlen(static_cast<const char*>(field), static_cast<size_t>(length)));
    switch (conversion) {
    case 1:
        std::memcpy(target, text.c_str(), text.size() + 1);
        return 0;
    case 2: {
        int32_t v = std::atoi(text.c_str());
        std::memcpy(target, &v, sizeof v);
        return 0;
    }
    case 3: return -3;
    default: return 7;
    }
}

__attribute__((weak)) int CONV_FromSQL(CON*, int32_t conversion, const void* source, int32_t length, int32_t,
                                       void* field) {
    char* f = static_cast<char*>(field);
    std::memset(f, ' ', static_cast<size_t>(length));
    std::string text;
    if (conversion == 2) {
        int32_t v;
        std::memcpy(&v, source, sizeof v);
        text = std::to_string(v);
    } else {
        text = static_cast<const char*>(source);
    }
    std::memcpy(f, text.data(), std::min(text.size(), static_cast<size_t>(length)));
    return conversion == 4 ? 7 : 0;
}

__attribute__((weak)) int CONV_Init(CON*, int32_t, void* field, int32_t length, int32_t) {
    std::memset(field, 'I', static_cast<size_t>(length));
    return 5;
}

__attribute__((weak)) int CONV_FormatToSQL(COL*, int32_t, int32_t, void* area) {
    int d = 0, m = 0, y = 0;
    std::sscanf(static_cast<const char*>(area), "%d/%d/%d", &d, &m, &y);
    int32_t v = y * 10000 + m * 100 + d;
    std::memcpy(area, &v, sizeof v);
    return 0;
}

__attribute__((weak)) int CONV_FormatFromSQL(COL*, int32_t, int32_t, void* area) {
    int32_t v;
    std::memcpy(&v, area, sizeof v);
    std::snprintf(static_cast<char*>(area), 256, "%02d/%02d/%04d", v % 100, v / 100 % 100, v / 10000);
    return 0;
}
