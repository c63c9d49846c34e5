// dstest.h - the connection fixture of this directory's tests (not part of the library).
// A connection with a page cache of a chosen size and a temporary file system in a private
// scratch directory, torn down with everything it made.
#pragma once
#include <cstdint>
#include <string>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"
#include "tests/support/child.h"

struct DsTestConnection {
    // pagesize in bytes (tests use small pages so a few rows fill one), buffers at least 16.
    explicit DsTestConnection(int32_t pagesize = 512, int32_t buffers = 16, bool start_tfs = true,
                              const char* directives = nullptr) {
        env = ENV_New();
        con = CON_New(env);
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
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    DsTestConnection(const DsTestConnection&) = delete;
    DsTestConnection& operator=(const DsTestConnection&) = delete;

    // The pending diagnostics of the connection as "state:native:text" (text after the prefix).
    std::string NextError() {
        ERR* e = CON_GetError(con);
        if (e == nullptr) return "";
        std::string text = ERR_ErrMsg(e);
        if (text.rfind(kErrPrefix, 0) == 0) text.erase(0, sizeof kErrPrefix - 1);
        return std::string(ERR_State(e)) + ":" + std::to_string(ERR_ErrNo(e)) + ":" + text;
    }

    ScratchDir dir;
    ENV* env = nullptr;
    CON* con = nullptr;
};
