// callif_db.h - a connection for the call-interface tests: table T of the dictionary store
// (column X holding 1..n), one statement by handle, and the prepare double compiling a few
// texts by hand the way the statement generator would; diagnostics read back as "STATE text".
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "tests/doubles/callif_prepare_double.h"
#include "tests/support/exec_db.h"

// A connection with table T (column X holding 1..n) and one statement by handle. The prepare
// double compiles "SELECT X FROM T" (streamed), "SCROLL" (the same, materialised and
// scrollable), "SFU" (the same FOR UPDATE), "SFU2" (FOR UPDATE over two tables), "SFUU" (FOR UPDATE over
// table U, which a test creates with a unique index on X), "SET" (a directive),
// "COMMIT" and texts starting "BROKEN" (fail with 37000).
struct CallDb : ExecDb {
    int32_t h = 0;
    STMT* s = nullptr;
    explicit CallDb(int n = 7) {
        std::vector<std::vector<int32_t>> rows;
        for (int v = 1; v <= n; ++v) rows.push_back({v});
        Kpr("T", {"X"}, {}, rows);
        prepare_double() = PrepareDouble{};
        prepare_double().build = [this](STMT* on, const std::string& text) { Build(on, text); };
        EXPECT_EQ(SQLAllocStmt(handle, &h), SQL_OK);
        s = STMT_Deref(h);
    }
    ~CallDb() {
        SQLFreeStmt(h, SQL_FREE_DROP);
        prepare_double() = PrepareDouble{};
    }
    void Build(STMT* on, const std::string& text) {
        if (text == "SET") {
            on->special = 1;
            return;
        }
        if (text == "COMMIT") {
            STMT_SetDetail(on, STMT_COMMIT, STMT_Alloc(on, 8));
            return;
        }
        if (text.rfind("BROKEN", 0) == 0) STMT_ErrorWithState(__FILE__, __LINE__, on, 37000, "37000", "syntax error");
        std::vector<TAB*> tables{text == "SFUU" ? Kpr("U", {"X"}, {{1}}, {}, false, on, true)
                                                : Kpr("T", {"X"}, {}, {}, false, on)};
        if (text == "SFU2") tables.push_back(Kpr("T", {"X"}, {}, {}, false, on));
        QRY* q = Query(tables, Work("$$TEMP", 1, {}, false, {"X"}, on), 0, on);
        SetCode(Project({{0, 1}}), QRY_SetResultProjection, q);
        const bool scroll = text == "SCROLL";
        SEL* sel = Select({q}, scroll, {}, false, on);
        if (scroll) STMT_SetCursorType(on, 3);
        if (text == "SFU" || text == "SFU2" || text == "SFUU") {
            sel->for_update = kForUpdateMarker;
            COL* x = TAB_Column(sel->result, 0);   // the cursor's column is the table's X
            x->updatable = 1;
            x->name = static_cast<char*>(STMT_Alloc(on, 2));
            x->name[0] = 'X';
        }
    }
    int16_t Prep(const char* text) { return SQLPrepare(h, text, SQL_NUL_TERMINATED); }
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
    std::string State() {
        char state[6] = "", msg[300] = "";
        int32_t native = 0;
        int16_t len = 0;
        if (SQLError(0, 0, h, state, &native, msg, sizeof msg, &len) != SQL_OK) return "none";
        std::string m = msg;
        const size_t at = m.rfind(']');   // after the product's prefix
        if (at != std::string::npos) m = m.substr(at + 1);
        while (!m.empty() && m[0] == ' ') m.erase(0, 1);
        if (m == std::string("Error State ") + state) m.clear();   // the text of a bare state
        return std::string(state) + (m.empty() ? "" : " " + m);
    }
};
