// The statement parser over any text: a syntax error is a trap, never a crash, a hang or a
// tree too deep for its readers (the dump walks every node).
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/api/stmt.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/ptree.h"
#include "fuzz/fuzz_util.h"
#include "head/trap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzConnection fc;
    if (size > 20000) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    STMT* stmt = STMT_New(fc.con);
    if (stmt == nullptr) return 0;
    try {
        Ptree* tree = ParseSQL(stmt, text.c_str(), -3);
        if (tree != nullptr) PT_Dump(PT_RootNode(tree));
    } catch (const ErrorTrap&) {
    }
    while (STMT_GetError(stmt) != nullptr) {}
    STMT_Destroy(stmt);
    fc.drain();
    return 0;
}
