// dstest.h - the fixtures of this directory's tests (not part of the library).
// DsTestConnection: a connection with a page cache of a chosen size and a temporary file system
// in a private scratch directory. DsTestTables adds the built-in drivers, a statement, and
// tables built on it the way the statement compiler builds them.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"
#include "engine/datasource/tio.h"
#include "engine/exec/rowsel.h"
#include "engine/exec/stk.h"
#include "head/trap.h"
#include "tests/support/child.h"

struct DsTestConnection {
    // pagesize in bytes (tests use small pages so a few rows fill one), buffers at least 16.
    explicit DsTestConnection(int32_t pagesize = 512, int32_t buffers = 16, bool start_tfs = true,
                              const char* directives = nullptr) {
        // Numbered messages are read from the working directory, which the scratch directory is.
        // The installation supplies message 19's text; the fixture gives it one.
        WriteFile(dir.Path("vuzedor.msg"), ReadFile(std::string(ORVEX_SOURCE_DIR) + "/common/vuzedor.msg") +
                                               "19 Work table row longer than the page size %d\n");
        env = ENV_New();
        con = CON_New(env);
        handle = MAP_HAlloc(con);   // the engine's own SQL allocates its statements by handle
        con->CachePgSz = pagesize;
        con->CacheNumPgs = buffers;
        CON_SetTempDir(con, dir.path().c_str());
        if (directives != nullptr) CON_SetUserMsg(con, directives);
        TFSB_Init(con);
        if (start_tfs) TFS_Init(con);
    }
    ~DsTestConnection() {
        if (TFS_Of(con) != nullptr) TFS_CloseAll(con);
        con->Connected = 0;
        MAP_HFree(handle);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    DsTestConnection(const DsTestConnection&) = delete;
    DsTestConnection& operator=(const DsTestConnection&) = delete;

    // The next pending diagnostic of the connection as "state:native:text" (text without the prefix).
    std::string NextError() { return Describe(CON_GetError(con)); }
    static std::string Describe(ERR* e) {
        if (e == nullptr) return "";
        std::string text = ERR_ErrMsg(e);
        if (text.rfind(kErrPrefix, 0) == 0) text.erase(0, sizeof kErrPrefix - 1);
        return std::string(ERR_State(e)) + ":" + std::to_string(ERR_ErrNo(e)) + ":" + text;
    }

    ScratchDir dir;
    ENV* env = nullptr;
    CON* con = nullptr;
    int32_t handle = -1;
};

// A column of a test table: name, SQL type, precision (4 INTEGER, 1 CHAR, 8 DOUBLE ...).
struct DsCol {
    const char* name;
    int32_t sql_type;
    int32_t precision;
};
// An index: unique flag and its parts {column number, descending}.
struct DsIndex {
    int unique;
    std::vector<std::pair<int32_t, int>> parts;
};

struct DsTestTables : DsTestConnection {
    explicit DsTestTables(int32_t pagesize = 512, int32_t buffers = 16) : DsTestConnection(pagesize, buffers) {
        KER_Link(con);
        LinkExternalDataSources(con);
        stmt = STMT_New(con);
    }
    ~DsTestTables() { STMT_Destroy(stmt); }

    // A table of the named driver, initialised; opened when open is set.
    TAB* Table(const char* driver, const std::vector<DsCol>& cols, const std::vector<DsIndex>& inds = {},
               bool open = true, const char* name = "T1") {
        TAB* tab = TAB_New(stmt, name, int(cols.size()), int(inds.size()));
        for (size_t i = 0; i < cols.size(); ++i)
            TAB_AddCol(tab, int32_t(i + 1), cols[i].sql_type, cols[i].precision, 0, cols[i].name, 1, 1);
        TAB_SetType(tab, DS_Lookup(con, driver));
        for (size_t i = 0; i < inds.size(); ++i) {
            TAB_AddIndex(tab, int(i), inds[i].unique, int(inds[i].parts.size()), 0);
            for (size_t j = 0; j < inds[i].parts.size(); ++j)
                TAB_SetIndPart(tab, int(i), int(j), inds[i].parts[j].first, inds[i].parts[j].second);
        }
        TAB_AllocBuffers(tab);
        if (TIO_Initialise(tab) != 0) return nullptr;
        if (open && TIO_Open(tab) != 0) return nullptr;
        return tab;
    }

    // Gives the table a query with a value stack and a row filter compiled from the text.
    void Filter(TAB* tab, const char* text) {
        QRY* qry = QRY_New(stmt, 1, 0, 0);
        QRY_SetTable(qry, 0, tab);
        QRY_SetStack(qry, STK_New(stmt));
        TAB_SetQuery(tab, qry);
        tab->user_expr = TAB_CompileSelectExpr(tab, text);
    }

    // Column values of the row buffer (position from 0).
    static void SetInt(TAB* tab, int pos, int32_t v) {
        COL* c = TAB_Column(tab, pos);
        std::memcpy(COL_Buffer(c), &v, 4);
        COL_ResetNull(c);
    }
    static void SetNull(TAB* tab, int pos) {
        COL* c = TAB_Column(tab, pos);
        std::memset(COL_Buffer(c), 0, size_t(COL_DataLen(c)));
        COL_SetNull(c);
    }
    static void SetText(TAB* tab, int pos, const char* text) {
        COL* c = TAB_Column(tab, pos);
        std::memset(COL_Buffer(c), 0, size_t(COL_DataLen(c)));
        std::strncpy(static_cast<char*>(COL_Buffer(c)), text, size_t(COL_DataLen(c) - 1));
        COL_ResetNull(c);
    }
    static int32_t Int(TAB* tab, int pos) {
        int32_t v;
        std::memcpy(&v, COL_Buffer(TAB_Column(tab, pos)), 4);
        return v;
    }
    // "NULL" or the decimal value of an integer column.
    static std::string IntText(TAB* tab, int pos) {
        return COL_IsNull(TAB_Column(tab, pos)) ? "NULL" : std::to_string(Int(tab, pos));
    }

    // Runs fn; true when it left through an error trap.
    static bool Traps(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const ErrorTrap&) {
            return true;
        }
        return false;
    }
    // The statement's pending diagnostics, "state:native:text" each, oldest first.
    std::vector<std::string> StmtErrors() {
        std::vector<std::string> out;
        while (ERR* e = STMT_GetError(stmt)) out.push_back(Describe(e));
        return out;
    }

    STMT* stmt = nullptr;
};
