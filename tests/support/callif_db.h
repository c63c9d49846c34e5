// callif_db.h - a connection for the call-interface tests: table T (column X holding 1..n) and
// table U (column X with a unique index, empty) of a dictionary, one statement by handle, and
// the statements the tests name by a short word, compiled from SQL by the prepare pipeline;
// diagnostics read back as "STATE text".
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "tests/support/sql_db.h"

// Short words for statements: "SCROLL" (SELECT X FROM T with a static, scrollable cursor),
// "SFU" (the same FOR UPDATE), "SCROLLSFU" (FOR UPDATE with a static cursor), "SFU2" (FOR UPDATE over two tables), "SFUU" (FOR UPDATE over U),
// "SET" (a directive); any other text is itself.
struct CallDb : SqlDb {
    STMT* s = nullptr;
    explicit CallDb(int n = 7) {
        Table("T", {{"X", "INTEGER"}});
        Table("U", {{"X", "INTEGER"}}, {{true, {1}}});
        for (int v = 1; v <= n; ++v) Ok("insert into T values (" + std::to_string(v) + ")");
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        s = STMT_Deref(h);
    }
    std::string Text(const std::string& word) {
        if (word == "SCROLL") {
            STMT_SetCursorType(s, 3);
            return "SELECT X FROM T";
        }
        if (word == "SCROLLSFU") {
            STMT_SetCursorType(s, 3);
            return "SELECT X FROM T FOR UPDATE";
        }
        if (word == "SFU") return "SELECT X FROM T FOR UPDATE";
        if (word == "SFU2") return "SELECT T.X FROM T, T T2 FOR UPDATE";
        if (word == "SFUU") return "SELECT X FROM U FOR UPDATE";
        if (word == "SET") return "SET TrueSFU 0";
        return word;
    }
    int16_t Prep(const char* text) { return SQLPrepare(h, Text(text).c_str(), SQL_NUL_TERMINATED); }
    int16_t Direct(const char* text) { return SQLExecDirect(h, Text(text).c_str(), SQL_NUL_TERMINATED); }
    // The values SQLFetch delivers into a bound column until it stops, and its last answer.
    std::vector<int32_t> FetchAll(int16_t* last = nullptr) {
        int32_t v = 0, len = 0;
        EXPECT_EQ(SQLBindCol(h, 1, 4, &v, 4, &len), SQL_OK) << State();
        std::vector<int32_t> out;
        int16_t rc;
        while ((rc = SQLFetch(h)) == SQL_OK) out.push_back(v);
        if (last) *last = rc;
        return out;
    }
    // The rows of a query run on a statement of its own, sorted.
    std::vector<std::string> Scan(const std::string& sql) {
        int32_t other = 0;
        EXPECT_EQ(SQLAllocStmt(handle, &other), SQL_OK);
        std::swap(h, other);
        std::vector<std::string> rows = Rows(sql);
        std::swap(h, other);
        SQLFreeStmt(other, SQL_FREE_DROP);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};
