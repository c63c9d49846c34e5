// Test double of SQLTransact: records its call in api_doubles().
#include <string>

#include "engine/api/con.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "tests/doubles/api_doubles.h"

ApiDoubles& api_doubles() {
    static ApiDoubles d;
    return d;
}

__attribute__((weak)) int16_t SQLTransact(int32_t, int32_t, uint16_t type) {
    api_doubles().calls.push_back("SQLTransact " + std::to_string(type));
    return static_cast<int16_t>(api_doubles().sqltransact_result);
}
