// dict_session.h - SQL in-process on a dictionary "demo" that a first connect made in a scratch
// directory: a second connection (or the creating one) with one statement, SQL texts run through
// the call interface, results read back as "a,b" texts with trailing blanks removed and NULL for
// a null, diagnostics as "STATE text". Every user runs in a fresh process (the INI is read once
// per process): IN_FRESH_PROCESS() first.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/conlogin.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/objutil.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/ker.h"
#include "head/trap.h"
#include "tests/support/child.h"

struct DictConnection {
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    int32_t hdbc = MAP_HAlloc(con);
    bool connected = false;
    const char* dsn = "demo";
    bool Connect(const char* pwd) {
        KER_Link(con);
        CON_SetDSN(con, dsn);
        CON_SetUID(con, "bob");
        CON_SetPWD(con, pwd);
        if (CON_IsQuennelConnect(con)) CON_SetQuennelConnect(con);
        try {
            ScopedSet<int32_t> internal(con->InternalMode, 1);
            connected = KER_Connect(con) == 0;
        } catch (const ErrorTrap&) {
            connected = false;
        }
        return connected;
    }
    std::string Errors() {
        std::string out;
        while (ERR* e = CON_GetError(con)) out += std::string(ERR_State(e)) + " " + ERR_ErrMsg(e) + " | ";
        return out;
    }
};

struct DictSession {
    ScratchDir dir;
    DictConnection maker;
    DictConnection c;
    CON* con = nullptr;
    int32_t hdbc = -1;
    int32_t h = -1;
    bool connected = false;
    std::string failure;

    // new_format: the dictionary's tables carry qualifiers (the cross-source join engine is on).
    // settings: more lines of the INI's [Configuration Settings].
    explicit DictSession(bool new_format = false, bool reconnect = true, const std::string& settings = "") {
        // Numbered messages are read from the working directory, which the scratch directory is.
        WriteFile(dir.Path("vuzedor.msg"), ReadFile(std::string(ORVEX_SOURCE_DIR) + "/common/vuzedor.msg"));
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=4\n" + settings + "[Data Sources]\ndemo=Active\n[demo]\nTempDir=" +
                                               dir.path() + "\nNewDictionaryDir=" + dir.path() + "\nDictionary=" + dir.path() +
                                               "/demo.kpr\nSecurity=None\n" + (new_format ? "CreateMXJKPR=1\n" : ""));
        if (!maker.Connect("$$ZADUZOZOR C")) {
            failure = "creating connect: " + maker.Errors() + ReadFile(dir.Path("vuzedor.log"));
            return;
        }
        DictConnection* use = &maker;
        if (reconnect) {
            KER_Disconnect(maker.con);
            if (!c.Connect("x")) {
                failure = "connect: " + c.Errors() + ReadFile(dir.Path("vuzedor.log"));
                return;
            }
            use = &c;
        }
        con = use->con;
        hdbc = use->hdbc;
        connected = true;
        SQLAllocStmt(hdbc, &h);
    }
    ~DictSession() {
        if (h >= 0) SQLFreeStmt(h, SQL_FREE_DROP);
        if (connected) KER_Disconnect(con);
    }
    std::string Errors() {
        std::string out;
        char state[6] = {};
        char text[512] = {};
        int32_t native = 0;
        int16_t len = 0;
        while (SQLError(-1, -1, h, state, &native, text, sizeof text, &len) == SQL_OK) {
            std::string t = text;
            if (t.rfind(kErrPrefix, 0) == 0) t.erase(0, sizeof kErrPrefix - 1);
            out += std::string(out.empty() ? "" : " | ") + state + (t.empty() ? "" : " " + t);
        }
        return out;
    }
    // "OK", or the diagnostics.
    std::string Run(const std::string& sql) {
        const int16_t rc = SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED);
        std::string out = rc == SQL_OK || rc == SQL_OK_WITH_INFO ? "OK" : Errors();
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        return out;
    }
    // The open result's rows as "a,b" texts, then the cursor closed.
    std::vector<std::string> Fetch() {
        int16_t ncols = 0;
        SQLNumResultCols(h, &ncols);
        std::vector<std::string> rows;
        while (SQLFetch(h) == SQL_OK) {
            std::string row;
            for (int16_t c = 1; c <= ncols; ++c) {
                char buf[300] = {};
                int32_t len = 0;
                SQLGetData(h, static_cast<uint16_t>(c), 1, buf, sizeof buf, &len);
                std::string v = len == -1 ? "NULL" : std::string(buf);
                while (!v.empty() && v.back() == ' ') v.pop_back();
                row += (c > 1 ? "," : "") + v;
            }
            rows.push_back(row);
        }
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        return rows;
    }
    // The open result's columns as "NAME:type" texts.
    std::vector<std::string> Columns() {
        int16_t ncols = 0;
        SQLNumResultCols(h, &ncols);
        std::vector<std::string> out;
        for (int16_t c = 1; c <= ncols; ++c) {
            char name[130] = {};
            int16_t nl = 0, type = 0, scale = 0, nullable = 0;
            uint32_t prec = 0;
            SQLDescribeCol(h, static_cast<uint16_t>(c), name, sizeof name, &nl, &type, &prec, &scale, &nullable);
            out.push_back(std::string(name) + ":" + std::to_string(type));
        }
        return out;
    }
    std::vector<std::string> Rows(const std::string& sql) {
        if (SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED) != SQL_OK) return {Errors()};
        return Fetch();
    }
};

inline std::string JoinRows(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : "; ") + x;
    return s;
}
