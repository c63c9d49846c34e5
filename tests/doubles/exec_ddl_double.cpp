// Test doubles of the services the statement executor calls whose modules are not built yet:
// the GRANT/REVOKE commands and the profiler entry. Each call is recorded as
// "NAME(argument)" so tests can see which service ran with what.
#include "head/gr_iface.h"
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

__attribute__((weak)) void process_grant_revoke(CON*, const char* text) { record("process_grant_revoke", text); }
__attribute__((weak)) void process_user_admin(CON*, const char* text) { record("process_user_admin", text); }
__attribute__((weak)) void process_exclude(CON*, const char* text) { record("process_exclude", text); }
__attribute__((weak)) void gr_DropTable(CON*, const char*, const char*, const char* name) { record("gr_DropTable", name); }
// Every cursor close ends with the profiler entry: the prepare/execute doubles hear of it here.
__attribute__((weak)) int PrologMsg(STMT* stmt) {
    record("PrologMsg", nullptr);
    ExecDoublesCursorClosed(stmt);
    return 0;
}
