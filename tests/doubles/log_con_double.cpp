// Test doubles of the connection services the log calls: posting records the call and throws
// ErrorTrap as the real raising function does; the INI lookup answers the ShowWholeFile value
// a test set.
#include "head/engine_errors.h"
#include "head/trap.h"
#include "tests/doubles/log_doubles.h"

__attribute__((weak)) void CON_Error(const char*, int, CON* con, int32_t native, const char* text) {
    LogDoubles().posts.push_back({'C', con, native, text ? text : ""});
    throw ErrorTrap{con};
}

__attribute__((weak)) int CON_GetIniString(CON*, const char*, char* out, size_t size) {
    const std::string& v = LogDoubles().show_whole_file;
    if (size == 0) return 0;
    const size_t n = v.size() < size - 1 ? v.size() : size - 1;
    v.copy(out, n);
    out[n] = '\0';
    return static_cast<int>(n);
}
