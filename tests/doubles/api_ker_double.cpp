// Test doubles of SQLTransact and the GRANT/REVOKE access table: each records its call in api_doubles().
#include <string>

#include "engine/api/con.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "head/gr_iface.h"
#include "tests/doubles/api_doubles.h"

ApiDoubles& api_doubles() {
    static ApiDoubles d;
    return d;
}

__attribute__((weak)) int16_t SQLTransact(int32_t, int32_t, uint16_t type) {
    api_doubles().calls.push_back("SQLTransact " + std::to_string(type));
    return static_cast<int16_t>(api_doubles().sqltransact_result);
}

__attribute__((weak)) void gr_CreateTmpAccessTbl(CON*) {
    api_doubles().calls.push_back("gr_CreateTmpAccessTbl");
}

__attribute__((weak)) void gr_UpdateTmpAccessTbl(CON*, const char* qualifier, const char* owner, const char* table) {
    auto text = [](const char* s) { return s == nullptr ? std::string("NULL") : std::string(s); };
    api_doubles().calls.push_back("gr_UpdateTmpAccessTbl " + text(qualifier) + " " + text(owner) + " " + text(table));
}
