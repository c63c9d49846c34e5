// Test doubles of the statement-list services the connection walks. They keep the statement
// module out of test programs that link the connection but whose statements are fakes of their
// own (the evaluator's tests): such a program has no statement list, so the walks find nothing.
// The connection's walks over real statements are tested where the statement module is linked.
#include "head/stmt_iface.h"

__attribute__((weak)) STMT* STMT_Next(STMT*) { return nullptr; }
__attribute__((weak)) void* STMT_ViewLoopBack(STMT*) { return nullptr; }
__attribute__((weak)) void STMT_UnlockActiveLocks(STMT*) {}
__attribute__((weak)) int STMT_IsCatalogResult(STMT*) { return 0; }
