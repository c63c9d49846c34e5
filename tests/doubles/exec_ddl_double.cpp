// Test double of a service the statement executor calls whose module is not built yet: the
// profiler entry. Each call is recorded as "NAME(argument)" so tests can see which service ran.
#include "head/prolog_iface.h"
#include "tests/doubles/api_exec_doubles.h"
#include "tests/doubles/exec_ddl_doubles.h"

std::vector<std::string>& exec_ddl_calls() {
    static std::vector<std::string> calls;
    return calls;
}

namespace {
void record(const char* what, const char* arg) { exec_ddl_calls().push_back(std::string(what) + "(" + (arg ? arg : "") + ")"); }
}  // namespace

// Every cursor close ends with the profiler entry: the prepare/execute doubles hear of it here.
__attribute__((weak)) int PrologMsg(STMT* stmt) {
    record("PrologMsg", nullptr);
    ExecDoublesCursorClosed(stmt);
    return 0;
}
