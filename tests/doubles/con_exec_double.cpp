// Test double of the executor's year helper: the local year minus 2000.
#include <ctime>

#include "head/exec_iface.h"

__attribute__((weak)) int Current_Year() {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    return t.tm_year - 100;
}
