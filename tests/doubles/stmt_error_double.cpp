// Test double of the statement's raising function that other doubles call, so that linking
// them does not pull the statement module into every test program (where its real functions
// would replace the weak statement doubles those tests rely on). Like the real function it ends
// the call through the trap; it posts nothing. Programs that link the statement module get the
// real one.
#include "head/engine_errors.h"
#include "head/trap.h"

__attribute__((weak)) void STMT_ErrorWithState(const char*, int, STMT* stmt, int32_t, const char*, const char*) {
    throw ErrorTrap{stmt, -1};
}
