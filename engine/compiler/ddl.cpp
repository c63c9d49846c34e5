// ddl.cpp - DDL execution.
#include "engine/compiler/ddl.h"

#include "engine/api/stmt.h"
#include "engine/datasource/ctemp.h"
#include "head/ddl_iface.h"

int ok_for_read_only(STMT* stmt) {
    if (STMT_Type(stmt) != STMT_CREATE) return 0;
    const auto* detail = static_cast<const CreateDetail*>(STMT_Detail(stmt));
    if (detail == nullptr || detail->desc == nullptr) return 0;
    if (detail->kind == DDL_TABLE) return static_cast<const CreateTableDesc*>(detail->desc)->temporary != 0;
    if (detail->kind == DDL_INDEX) {
        const char* table = static_cast<const CreateIndexDesc*>(detail->desc)->table;
        return table != nullptr && TEMP_IsTemp(STMT_Connection(stmt), table) != nullptr;
    }
    return 0;
}
