// sql_db.h - SQL end to end in-process: a new dictionary store reached through the dictionary
// driver, tables declared by the rows the catalog reads (kprtables, kprcolumns, kprindices) over
// partitions of the store, filled and queried by SQL texts through the call interface (prepare,
// execute, fetch). Rows read back as "1,NULL,abc" texts.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "engine/datasource/dstest.h"
#include "engine/datasource/kpr.h"

struct SqlColumn {
    const char* name;
    const char* type;      // as in CREATE TABLE: "INTEGER", "CHAR(10)", "DOUBLE" ...
    bool not_null = false;
};
struct SqlIndex {
    bool unique;
    std::vector<int> parts;   // column numbers from 1, negative for descending
};

struct SqlDb : DsTestTables {
    int32_t h = 0;
    int next_tabid = 100;

    SqlDb() : DsTestTables(2048, 64) {
        CON_SetStartupDir(con, dir.path().c_str());
        CON_SetNewDictDir(con, dir.path().c_str());
        CON_SetDSN(con, "sqldsn");
        CON_SetKPRCreate(con, 1);
        con->CreateMXJKPR = 1;
        EXPECT_EQ(KPR_Connect(con), 0);
        CON_SetKPRCreate(con, 0);
        CON_SetConnected(con, 1);
        CAT_Initialise(con, 1);
        EXPECT_EQ(SQLAllocStmt(handle, &h), SQL_OK);
        // The test doubles define the call-interface entries weakly: naming an entry of each of
        // the prepare/execute and description modules links them whole, so no double of theirs
        // answers for the engine's own SQL in this program.
        volatile auto keep_exec = &SQLExecDirect;
        volatile auto keep_desc = &SQLGetData;
        (void)keep_exec;
        (void)keep_desc;
    }
    ~SqlDb() {
        SQLFreeStmt(h, SQL_FREE_DROP);
        CAT_Free(con);
        KPR_Disconnect(con);
    }

    // A table of the dictionary: its partition, its indexes and the catalog's rows for them.
    // Without store, the catalog describes a table whose partition does not exist.
    void Table(const char* name, const std::vector<SqlColumn>& cols, const std::vector<SqlIndex>& inds = {},
               bool store = true) {
        const int tabid = next_tabid++;
        if (store) {
            EXPECT_EQ(KPR_CreateTable(con, name), 0);
        }
        Ok("insert into kprtables values (NULL, 'BOB', '" + std::string(name) + "', " + std::to_string(tabid) +
           ", 'T', " + std::to_string(cols.size()) + ", " + std::to_string(inds.size()) + ", 10)");
        for (size_t i = 0; i < cols.size(); ++i) {
            std::string type = cols[i].type;
            int code = 4, length = 10, scale = 0;
            const size_t paren = type.find('(');
            const std::string base = type.substr(0, paren);
            if (paren != std::string::npos) length = std::atoi(type.c_str() + paren + 1);
            if (const size_t comma = type.find(','); comma != std::string::npos) scale = std::atoi(type.c_str() + comma + 1);
            if (base == "CHAR") code = 1;
            else if (base == "VARCHAR") code = 12;
            else if (base == "SMALLINT") code = 5, length = 5;
            else if (base == "DOUBLE") code = 8, length = 15;
            else if (base == "NUMERIC") code = 2;
            else if (base == "DATE") code = 9;
            Ok("insert into kprcolumns values ('" + std::string(cols[i].name) + "', " + std::to_string(tabid) + ", " +
               std::to_string(i + 1) + ", " + std::to_string(code) + ", " + std::to_string(length) + ", " +
               std::to_string(scale) + ", " + (cols[i].not_null ? "1" : "0") + ")");
        }
        for (size_t i = 0; i < inds.size(); ++i) {
            std::vector<uint8_t> parts;
            std::string names, values;
            for (size_t k = 0; k < inds[i].parts.size(); ++k) {
                const int p = inds[i].parts[k];
                parts.push_back(uint8_t((p < 0 ? -p : p) - 1));
                names += ", part" + std::to_string(k + 1);
                values += ", " + std::to_string(p);
            }
            if (store) {
                EXPECT_EQ(KPR_CreateIndex(con, name, int32_t(parts.size()), parts.data()), 0);
            }
            const std::string idx = std::string(name) + "_" + char('A' + i);
            Ok("insert into kprindices (qualifier, idxname, owner, tabid, idxtype, ndistinct, npart" + names +
               ") values (NULL, '" + idx + "', 'BOB', " + std::to_string(tabid) + ", '" +
               (inds[i].unique ? "U" : "D") + "', 0, " + std::to_string(parts.size()) + values + ")");
        }
    }

    // Runs a statement; the call interface's answer of the prepare, or of the execute.
    int16_t Exec(const std::string& sql) {
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        return SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED);
    }
    void Ok(const std::string& sql) {
        const int16_t rc = Exec(sql);
        EXPECT_TRUE(rc == SQL_OK || rc == SQL_OK_WITH_INFO) << sql << ": " << State();
    }
    // Every row of a query as "a,b,c" (NULL for a null value); a failure as "! STATE text", after
    // the rows fetched before it.
    std::vector<std::string> Rows(const std::string& sql) {
        const int16_t rc = Exec(sql);
        if (rc != SQL_OK && rc != SQL_OK_WITH_INFO) return {"! " + State()};
        int16_t ncols = 0;
        SQLNumResultCols(h, &ncols);
        std::vector<std::string> out;
        int16_t f;
        while ((f = SQLFetch(h)) == SQL_OK || f == SQL_OK_WITH_INFO) out.push_back(Current(ncols));
        if (f != SQL_NODATA) out.push_back("! " + State());   // a fetch that failed
        return out;
    }
    std::string Current(int16_t ncols) {
        std::string row;
        for (int16_t c = 1; c <= ncols; ++c) {
            char buf[256] = "";
            int32_t len = 0;
            SQLGetData(h, uint16_t(c), 1, buf, sizeof buf, &len);
            std::string v = len == -1 ? "NULL" : std::string(buf);
            while (!v.empty() && v.back() == ' ') v.pop_back();
            row += (c > 1 ? "," : "") + v;
        }
        return row;
    }
    std::string State() {
        char state[6] = "", msg[400] = "";
        int32_t native = 0;
        int16_t len = 0;
        if (SQLError(0, 0, h, state, &native, msg, sizeof msg, &len) != SQL_OK) return "none";
        std::string m = msg;
        const size_t at = m.rfind(']');
        if (at != std::string::npos) m = m.substr(at + 1);
        while (!m.empty() && m[0] == ' ') m.erase(0, 1);
        if (m == std::string("Error State ") + state) m.clear();   // the text of a bare state
        return std::string(state) + (m.empty() ? "" : " " + m);
    }
    STMT* Stmt() { return STMT_Deref(h); }
};
