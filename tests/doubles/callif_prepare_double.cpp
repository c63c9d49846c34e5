// Test double of the prepare pipeline's whole-text entry: the statement is emptied as the
// parser empties it, its text is kept, and the test's hook builds the compiled form.
#include <cstring>

#include "engine/api/stmt.h"
#include "head/ddl_iface.h"
#include "head/prepare_iface.h"
#include "tests/doubles/callif_prepare_double.h"

PrepareDouble& prepare_double() {
    static PrepareDouble d;
    return d;
}

__attribute__((weak)) void Prepare(STMT* stmt, const char* text, int32_t length) {
    ++prepare_double().prepares;
    if (length == -3) length = static_cast<int32_t>(std::strlen(text));
    STMT_Purge(stmt);
    STMT_ClearParam(stmt);
    STMT_SetDetail(stmt, STMT_NONE, nullptr);
    STMT_SetSpecial(stmt, nullptr, nullptr);
    auto* copy = static_cast<char*>(STMT_Alloc(stmt, static_cast<size_t>(length) + 1));
    std::memcpy(copy, text, static_cast<size_t>(length));
    STMT_SetSqlStr(stmt, copy);
    STMT_SetSqlStrLen(stmt, length);
    if (!prepare_double().build) STMT_ErrorWithState(__FILE__, __LINE__, stmt, 37000, "37000", "syntax error");
    prepare_double().build(stmt, std::string(text, static_cast<size_t>(length)));
}

