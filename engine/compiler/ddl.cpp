// ddl.cpp - DDL execution.
#include "engine/compiler/ddl.h"

#include <cctype>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/procerr.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/catddl.h"
#include "engine/datasource/ctemp.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/sds.h"
#include "head/ddl_iface.h"
#include "head/qss_iface.h"
#include "head/trap.h"

namespace {

constexpr int32_t kStorageDone = 3;    // creation mode: the dictionary store made the storage
constexpr int32_t kRowidMode = 1;      // creation mode whose tables get ROWID rows
constexpr int32_t kMaxKeyColumn = 256; // the store names a key part by column number - 1, one byte
constexpr int32_t kSqlChar = 1;        // the text types, whose descending key bytes are inverted
constexpr int32_t kSqlVarchar = 12;
constexpr int32_t kSqlLongVarchar = -1;

[[noreturn]] void fail(STMT* stmt, const char* state, const char* text) {
    STMT_ODBCErrorWithMessage(__FILE__, __LINE__, stmt, state, text);
}

bool given(const char* s) { return s != nullptr && *s != 0; }

// Catalog rows and storage of a dictionary-store object change in one write transaction of the
// store: a failure anywhere (a catalog statement, the storage, a trap) forgets all of it, so no
// catalog row is left without its storage nor storage without its rows. On a store that takes no
// transaction locks every write commits at once and the order of the steps is all there is.
class DictWrite {
public:
    explicit DictWrite(CON* con) : con_(con) {
        KPR_BeginWriteTrans(con_);
        open_ = true;
    }
    ~DictWrite() {
        if (!open_) return;
        // Only reached while a failure unwinds: nothing of the operation may reach the file.
        if (KPR_SOURCE* src = KPR_Source(con_); src->store != nullptr) SDS_Rollback(src->store);
        try {
            KPR_EndWriteTrans(con_);
        } catch (...) {
            // The operation's own failure is the one reported.
        }
    }
    void commit() {
        open_ = false;
        KPR_EndWriteTrans(con_);
    }
    DictWrite(const DictWrite&) = delete;
    DictWrite& operator=(const DictWrite&) = delete;

private:
    CON* con_;
    bool open_ = false;
};

// Cached catalog entries of the name go however the operation ends: they may describe what was
// there before, or what a failed operation wrote and forgot again.
class DropCache {
public:
    DropCache(CON* con, const char* name) : con_(con), name_(name != nullptr ? name : "") {}
    ~DropCache() { CAT_DropCached(con_, name_.c_str()); }
    DropCache(const DropCache&) = delete;
    DropCache& operator=(const DropCache&) = delete;

private:
    CON* con_;
    std::string name_;
};

// CREATE TEMP TABLE: the connection's temporary store only.
void create_temp_table(STMT* stmt, const CreateTableDesc* d) {
    std::vector<CAT_COLUMN> cols(static_cast<size_t>(d->ncols > 0 ? d->ncols : 0) + 1);
    for (int32_t i = 0; i < d->ncols; ++i) {
        CAT_COLUMN& c = cols[static_cast<size_t>(i)];
        c.number = i + 1;
        c.name = d->cols[i].name;
        c.sqltype = d->cols[i].sqltype;
        c.length = d->cols[i].precision;
        c.scale = d->cols[i].scale;
        c.hidden = d->cols[i].notnull == 4;
        c.nullable = (d->cols[i].notnull & 1) == 0;
        c.updatable = 1;
    }
    CAT_TABLE def{};
    def.name = d->name;
    def.ncols = d->ncols;
    def.cols = cols.data();
    TEMP_CreateTable(stmt, &def);
}

// The key columns' positions, as the store's key layout takes them.
std::vector<uint8_t> key_parts(const int32_t* positions, int32_t n) {
    std::vector<uint8_t> parts;
    for (int32_t i = 0; i < n; ++i) parts.push_back(static_cast<uint8_t>(positions[i]));
    return parts;
}

// An index of the table whose key columns are exactly these (the store keeps one key partition
// per column list, whatever the directions).
bool same_columns_indexed(CAT_TABLE* table, const CreateIndexDesc* d) {
    for (int i = 0; i < CAT_NumIndex(table); ++i) {
        CAT_INDEX* ind = CAT_Index(table, i);
        if (CAT_IndNumPart(ind) != d->nparts) continue;
        bool same = true;
        for (int32_t k = 0; k < d->nparts && same; ++k) same = CAT_IndPartColno(ind, k) == d->parts[k].position + 1;
        if (same) return true;
    }
    return false;
}

// The rows the table already holds enter its new index (an empty index over a filled table
// would hide them from every read through it); a unique index over equal keys is refused.
void fill_index(STMT* stmt, CAT_TABLE* table, const CreateIndexDesc* d, const std::vector<uint8_t>& parts) {
    CON* con = STMT_Connection(stmt);
    SDS* s = KPR_OpenSource(con);
    const int32_t data = s != nullptr ? KPR_FindTable(s, d->table) : -1;
    const int32_t key = data >= 0 ? KPR_FindIndex(s, data, d->nparts, parts.data()) : -1;
    if (key < 0) fail(stmt, "S0000", "S0000 (Unable to create KPR index)");
    std::vector<int32_t> descending, text;
    for (int32_t i = 0; i < d->nparts; ++i) {
        descending.push_back(d->parts[i].descending);
        int32_t type = 0;
        for (int n = 0; n < CAT_NumColumns(table); ++n) {
            CAT_COLUMN* col = CAT_ColumnByNumber(table, n);
            if (col != nullptr && CAT_ColumnNumber(col) == d->parts[i].position + 1) type = CAT_ColumnSQLType(col);
        }
        text.push_back(type == kSqlChar || type == kSqlVarchar || type == kSqlLongVarchar ? 1 : 0);
    }
    if (KPR_FillIndex(s, data, key, d->nparts, parts.data(), descending.data(), text.data(), d->unique ? 1 : 0) != 0)
        fail(stmt, "S0000", "S0000 (Unable to create KPR index)");
}

// An external source's object is made or dropped by its remote statement text, written while
// the statement was prepared: without one nothing would happen there while the catalog said it
// had, so the statement fails before anything is written.
void need_remote_text(STMT* stmt, const char* text) {
    if (!given(text)) fail(stmt, "S1000", "No remote statement for the external data source");
}

}  // namespace

void CreateTable(STMT* stmt, void* desc) {
    auto* d = static_cast<CreateTableDesc*>(desc);
    CON* con = STMT_Connection(stmt);
    DropCache cache(con, d->name);
    if (d->temporary) {
        create_temp_table(stmt, d);
        return;
    }
    const int32_t mode = CON_IsCreating(con);
    if (mode < kStorageDone && CAT_IsFullTable(stmt, d->qualifier, d->owner, d->name))
        fail(stmt, "S0001", "S0001 (Table already exists)");
    if (d->extsrc != nullptr && !d->definition_only) {
        need_remote_text(stmt, d->remote_text);
        // The external source's statement cannot be undone: the catalog rows are kept first.
        {
            DictWrite trans(con);
            CreateTableSQL(stmt, d);
            trans.commit();
        }
        QSS_ExecuteDirect(stmt, d->extsrc, d->remote_text);
        return;
    }
    DictWrite trans(con);
    CreateTableSQL(stmt, d);
    if (!d->definition_only && mode != kStorageDone) {
        if (KPR_CreateTable(con, d->name) != 0) fail(stmt, "S0000", "S0000 (Unable to create KPR table)");
        if (mode == kRowidMode) AddRowidInfo(stmt, d->name);
    }
    trans.commit();
}

void CreateIndex(STMT* stmt, void* desc) {
    auto* d = static_cast<CreateIndexDesc*>(desc);
    CON* con = STMT_Connection(stmt);
    DropCache cache(con, d->table);
    CAT_TABLE* table = CAT_ExternalTable(stmt, d->qualifier, d->owner, d->table);
    if (!CAT_IsEntry(table)) {
        if (reinterpret_cast<uintptr_t>(table) == 2) fail(stmt, "S0002", "S0002 (External Data Source Not Found)");
        fail(stmt, "S0002", "S0002 (Base Table Not Found)");
    }
    if (CAT_IsFullIndex(stmt, d->qualifier, d->owner, d->name)) fail(stmt, "S0011", "S0011 (Index Already Exists)");
    // The check ran statements of its own, whose look-ups may have taken over a shared entry
    // (a system table's): the entry is asked for again on this statement.
    table = CAT_ExternalTable(stmt, d->qualifier, d->owner, d->table);
    if (!CAT_IsEntry(table)) fail(stmt, "S0002", "S0002 (Base Table Not Found)");
    const int nocheck = CON_KPRCreate(con) == 1 ? 1 : 0;
    for (int32_t i = 0; i < d->nparts; ++i) {
        CAT_COLUMN* col = CAT_Column(table, d->parts[i].name, nocheck);
        if (col == nullptr) fail(stmt, "S0022", "S0022 (Column not found)");
        d->parts[i].position = CAT_ColumnNumber(col) - 1;
        d->parts[i].hidden = CAT_ColumnHidden(col) ? 1 : 0;
    }
    if (TEMP_IsTemp(con, d->table) != nullptr) {
        std::vector<int32_t> columns, descending;
        for (int32_t i = 0; i < d->nparts; ++i) {
            columns.push_back(d->parts[i].position + 1);
            descending.push_back(d->parts[i].descending);
        }
        TEMP_IndexDef def{d->table, d->unique, d->nparts, columns.data(), descending.data()};
        TEMP_CreateIndex(stmt, &def);
        return;
    }
    const int32_t mode = CON_IsCreating(con);
    if (d->extsrc == nullptr && mode != kStorageDone) {
        // The store keys an index by its column list, one byte per column: a second index over
        // the same columns would share (and, dropped, take along) the first one's keys. (While
        // the dictionary store makes its own tables, their built-in entries already list them.)
        if (same_columns_indexed(table, d)) fail(stmt, "S0011", "S0011 (Index Already Exists)");
        for (int32_t i = 0; i < d->nparts; ++i)
            if (d->parts[i].position + 1 > kMaxKeyColumn) fail(stmt, "S0000", "S0000 (Unable to create KPR index)");
    }
    if (d->extsrc != nullptr && !d->definition_only) {
        need_remote_text(stmt, d->remote_text);
        {
            DictWrite trans(con);
            CreateIndexSQL(stmt, d);
            trans.commit();
        }
        QSS_ExecuteDirect(stmt, d->extsrc, d->remote_text);
        return;
    }
    DictWrite trans(con);
    CreateIndexSQL(stmt, d);
    if (!d->definition_only && mode != kStorageDone) {
        std::vector<int32_t> positions;
        for (int32_t i = 0; i < d->nparts; ++i) positions.push_back(d->parts[i].position);
        const std::vector<uint8_t> parts = key_parts(positions.data(), d->nparts);
        if (KPR_CreateIndex(con, d->table, d->nparts, parts.data()) != 0)
            fail(stmt, "S0000", "S0000 (Unable to create KPR index)");
        fill_index(stmt, table, d, parts);
    }
    trans.commit();
}

void CreateView(STMT* stmt, void* desc) {
    auto* d = static_cast<CreateViewDesc*>(desc);
    CON* con = STMT_Connection(stmt);
    DropCache cache(con, d->name);
    DictWrite trans(con);
    CreateViewSQL(stmt, d);
    trans.commit();
}

void AlterTable(AlterDetail* detail) {
    STMT* stmt = detail->stmt;
    CON* con = STMT_Connection(stmt);
    DropCache cache(con, detail->table);
    // The catalog look-ups and rows are the engine's own work, done with the temporary DBA right
    // as CREATE and DROP do theirs; the right goes back to what it was however the statement ends.
    const char* user = CON_GR_UID(con);
    const bool checked = CON_GR_Security(con) && (user == nullptr || std::strcmp(user, "dba") != 0);
    ScopedSet<int32_t> dba(con->BecomeDBA, 1);
    // Another user's table may be altered only by the dba, whatever temporary right the
    // connection held. (A table that cannot be found fails in the catalog step below.)
    if (checked) {
        char owner[kTabidOwnerSize] = {};
        int32_t tabid = 0;
        if (get_tabid_c(con, nullptr, owner, sizeof owner, detail->table, "T%", &tabid) == 0 &&
            (user == nullptr || !cbeq(owner, user)))
            PROCERR(con, stmt, nullptr, 259, "ALTER", detail->table);
    }
    DictWrite trans(con);
    AlterTableSQL(detail);
    trans.commit();
}

void DropTable(STMT* stmt, void* desc) {
    auto* d = static_cast<DropTableDesc*>(desc);
    CON* con = STMT_Connection(stmt);
    DropCache cache(con, d->name);
    if (!given(d->qualifier) && TEMP_DropTable(con, d->name)) return;
    if (given(d->qualifier)) {
        if (!d->definition_only) need_remote_text(stmt, d->remote_text);
        {
            DictWrite trans(con);
            DropTableSQL(stmt, d);
            trans.commit();
        }
        if (!d->definition_only) QSS_ExecuteDirect(stmt, d->extsrc, d->remote_text);
        return;
    }
    DictWrite trans(con);
    DropTableSQL(stmt, d);
    if (!d->definition_only && KPR_DropTable(con, d->name) != 0)
        fail(stmt, "S0000", "S0000 (Unable to drop KPR table)");
    trans.commit();
}

void DropIndex(STMT* stmt, void* desc) {
    auto* d = static_cast<DropIndexDesc*>(desc);
    CON* con = STMT_Connection(stmt);
    DictWrite trans(con);
    DropIndexSQL(stmt, d);
    DropCache cache(con, d->table);
    // A view's index and one made with DEFINITION have catalog rows only.
    const std::vector<uint8_t> parts = key_parts(d->positions, d->nparts);
    if (KPR_VerifyIndex(con, d->table, d->nparts, parts.data()) == 1 &&
        KPR_DropIndex(con, d->table, d->nparts, parts.data()) != 0)
        fail(stmt, "S0000", "S0000 (Unable to drop KPR index)");
    trans.commit();
}

void DropView(STMT* stmt, void* desc) {
    auto* d = static_cast<DropViewDesc*>(desc);
    CON* con = STMT_Connection(stmt);
    DropCache cache(con, d->name);
    DictWrite trans(con);
    DropViewSQL(stmt, d->name);
    trans.commit();
}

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
