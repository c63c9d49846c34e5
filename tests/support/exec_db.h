// exec_db.h - a fresh data source for the executor's tests: a private dictionary store reached
// through the real $$KPR driver, tables of INTEGER columns filled row by row through the
// table-I/O dispatch, work tables, query objects with their plan steps and byte code written
// the way the statement generator writes them, and SELECT statements run through Execute and
// Fetch. Rows read back as "1,NULL,3" texts.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/colconv.h"
#include "engine/datasource/dstest.h"
#include "engine/datasource/kpr.h"
#include "engine/exec/exec.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/qrun.h"

constexpr int32_t NUL = INT32_MIN;   // a NULL value in row tables

// ---- byte code -------------------------------------------------------------------------------
using Code = std::vector<uint8_t>;
inline Code operator+(Code a, const Code& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Code Operand(Code c, uint32_t n) {
    uint8_t b[2];
    size_t k = OP_PutColumn(b, n);
    c.insert(c.end(), b, b + k);
    return c;
}
inline Code Col(int slot, int number) { return Operand({OP_COLUMN, uint8_t(slot)}, uint32_t(number)); }
inline Code StoreCol(int slot, int number) { return Operand({OP_STORE_COLUMN, uint8_t(slot)}, uint32_t(number)); }
inline Code Res(int position) { return Operand({OP_RESULT_COLUMN}, uint32_t(position)); }
inline Code Store(int position) { return Operand({OP_STORE_RESULT}, uint32_t(position)); }
inline Code Agg(uint8_t op, int position) { return Operand({op}, uint32_t(position)); }
inline Code Lit(int32_t v) {
    Code c{OP_LONG};
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    c.insert(c.end(), b, b + 4);
    return c;
}
inline Code Op(uint8_t op) { return Code{op}; }
inline Code End(Code c) {
    c.push_back(OP_END);
    return c;
}
// Projection of (slot, column) pairs into result positions 0, 1, ...
inline Code Project(std::initializer_list<std::pair<int, int>> cols) {
    Code c;
    int pos = 0;
    for (auto [s, n] : cols) c = c + Col(s, n) + Store(pos++);
    return End(c);
}

// ---- the data source -------------------------------------------------------------------------
struct ExecDb : DsTestTables {
    ExecDb() : DsTestTables(2048, 64) {
        path = dir.Path("dict.kpr");
        SDS* s = KPR_CreateTemp(con, path.c_str());
        SDS_Close(s);
        CON_SetDictPath(con, path.c_str());
        CON_SetDSN(con, "dsn1");
        KPR_Connect(con);
        kpr = DS_Lookup(con, "$$KPR");
    }
    ~ExecDb() {
        if (STMT_State(stmt) != STMT_STATE_IDLE) {
            try {
                CloseStmt(stmt);
            } catch (const ErrorTrap&) {
            }
        }
        STMT_ClearView(stmt);   // the nested statements of views read here
        KPR_Disconnect(con);
    }

    // A dictionary table: hidden ROWID, INTEGER columns numbered 1..n, the indexes (column
    // numbers per index) and then the ROWID index; created and filled once per name.
    TAB* Kpr(const char* name, std::vector<const char*> cols, std::vector<std::vector<int>> inds = {},
             const std::vector<std::vector<int32_t>>& rows = {}, bool create = true, STMT* on = nullptr,
             bool unique_first = false) {
        if (on == nullptr) on = stmt;
        if (create) {
            EXPECT_EQ(KPR_CreateTable(con, name), 0);
            for (auto& ind : inds) {
                std::vector<uint8_t> parts;
                for (int c : ind) parts.push_back(uint8_t(c - 1));
                EXPECT_EQ(KPR_CreateIndex(con, name, int32_t(parts.size()), parts.data()), 0);
            }
        }
        TAB* tab = TAB_New(on, name, int(cols.size()) + 1, int(inds.size()) + 1);
        TAB_AddCol(tab, 0, 4, 10, 0, "ROWID", 1, 0);
        for (size_t i = 0; i < cols.size(); ++i) TAB_AddCol(tab, int32_t(i + 1), 4, 10, 0, cols[i], 1, 1);
        TAB_SetType(tab, kpr);
        for (size_t i = 0; i < inds.size(); ++i) {
            TAB_AddIndex(tab, int(i), i == 0 && unique_first ? 1 : 0, int(inds[i].size()), 0);
            for (size_t j = 0; j < inds[i].size(); ++j) TAB_SetIndPart(tab, int(i), int(j), inds[i][j], 0);
        }
        TAB_AddIndex(tab, int(inds.size()), 1, 1, 0);
        TAB_SetIndPart(tab, int(inds.size()), 0, 0, 0);
        TAB_AllocBuffers(tab);
        EXPECT_EQ(TIO_Initialise(tab), 0);
        EXPECT_EQ(TIO_Open(tab), 0);
        for (auto& row : rows) {
            TAB_Zero(tab);
            for (size_t i = 0; i < row.size(); ++i) Put(tab, int(i) + 1, row[i]);
            EXPECT_EQ(TIO_Insert(tab), 0);
        }
        return tab;
    }
    // A work table of INTEGER columns numbered from 1 (column names R1, R2 ... unless given),
    // initialised, not opened; indexes as column-number lists, the first unique when asked.
    TAB* Work(const char* driver, int ncols, std::vector<std::vector<int>> inds = {}, bool unique = false,
              std::vector<const char*> names = {}, STMT* on = nullptr) {
        if (on == nullptr) on = stmt;
        TAB* tab = TAB_New(on, "RESULT", ncols, int(inds.size()));
        for (int i = 0; i < ncols; ++i) {
            std::string n = "R" + std::to_string(i + 1);
            TAB_AddCol(tab, i + 1, 4, 10, 0, i < int(names.size()) ? names[size_t(i)] : n.c_str(), 1, 1);
        }
        TAB_SetType(tab, DS_Lookup(con, driver));
        for (size_t i = 0; i < inds.size(); ++i) {
            TAB_AddIndex(tab, int(i), i == 0 && unique ? 1 : 0, int(inds[i].size()), 0);
            for (size_t j = 0; j < inds[i].size(); ++j) TAB_SetIndPart(tab, int(i), int(j), inds[i][j], 0);
        }
        TAB_AllocBuffers(tab);
        EXPECT_EQ(TIO_Initialise(tab), 0);
        return tab;
    }
    static void Put(TAB* tab, int number, int32_t v) {
        COL* c = TAB_ColumnByNumber(tab, number);
        if (v == NUL) {
            std::memset(c->field, 0, size_t(c->length));
            c->null = 1;
            return;
        }
        std::memcpy(c->field, &v, 4);
        c->null = 0;
        c->changed = 1;
    }
    // The row buffer of a table as "1,NULL,3" over its positions from first.
    static std::string Row(TAB* tab, int first = 0) {
        std::string out;
        for (int i = first; i < TAB_NumCol(tab); ++i) {
            COL* c = TAB_Column(tab, i);
            int32_t v;
            std::memcpy(&v, c->field, 4);
            out += (i > first ? "," : "") + (c->null ? std::string("NULL") : std::to_string(v));
        }
        return out;
    }

    // A query over the tables (one plan step per table in that order, read sequentially).
    QRY* Query(std::vector<TAB*> tables, TAB* result, int nsubq = 0, STMT* on = nullptr) {
        if (on == nullptr) on = stmt;
        QRY* q = QRY_New(on, int(tables.size()), nsubq, 0);
        for (size_t i = 0; i < tables.size(); ++i) {
            QRY_SetTable(q, int(i), tables[i]);
            TAB_SetQuery(tables[i], q);
            QRY_SetPlan(q, int(i), int32_t(i), 0, 0);
        }
        if (result != nullptr) {
            QRY_SetResultTable(q, result);
            TAB_SetQuery(result, q);
        }
        return q;
    }
    static void SetCode(const Code& c, void (*set)(QRY*, const uint8_t*, int32_t), QRY* q) {
        set(q, c.data(), int32_t(c.size()));
    }
    // Step i reads through one index action.
    static void Action(QRY* q, int step, int32_t index, int32_t mode, const Code& set_low = {},
                       const Code& test_high = {}, int32_t distinct = 0) {
        q->steps[step].naction = 0;
        QRY_SetPlan(q, step, q->steps[step].table, 1, q->steps[step].outer_join);
        QRY_SetPlanIndex(q, step, 0, index, mode, distinct);
        if (!set_low.empty()) QRY_SetPlanIndexGeneric(q, step, 0, set_low.data(), int32_t(set_low.size()), 0, 0, 0);
        if (!test_high.empty()) QRY_SetPlanIndexGeneric(q, step, 0, test_high.data(), int32_t(test_high.size()), 1, 1, 0);
    }

    // A one-query SELECT on the statement with a result table of ncols columns.
    SEL* Select(std::vector<QRY*> branches, bool materialised, std::vector<std::vector<int>> inds = {},
                bool unique = false, STMT* on = nullptr) {
        if (on == nullptr) on = stmt;
        auto* sel = static_cast<SEL*>(STMT_Alloc(on, sizeof(SEL)));
        sel->stmt = on;
        sel->nunion = int32_t(branches.size());
        sel->queries = static_cast<QRY**>(STMT_Alloc(on, sizeof(QRY*) * branches.size()));
        for (size_t i = 0; i < branches.size(); ++i) sel->queries[i] = branches[i];
        sel->ncols = TAB_NumCol(branches[0]->result);
        sel->result = Work("$$TEMP", sel->ncols, inds, unique, {}, on);
        sel->materialised = materialised ? 1 : 0;
        STMT_SetDetail(on, STMT_SELECT, sel);
        return sel;
    }
    // Every row NEXT fetches from the current position on.
    std::vector<std::string> FetchAll(STMT* on = nullptr) {
        if (on == nullptr) on = stmt;
        std::vector<std::string> out;
        auto* sel = static_cast<SEL*>(STMT_Detail(on));
        for (;;) {
            QRY_SetOrientation(sel->queries[0], FETCH_NEXT, 0);
            int rc = Fetch(on);
            if (rc == 2) continue;
            if (rc != 0) break;
            out.push_back(Row(sel->result));
        }
        return out;
    }
    // Execute, resuming while the statement is still executing; the number of calls made.
    int Run(STMT* on = nullptr) {
        if (on == nullptr) on = stmt;
        int calls = 0;
        do {
            Execute(on);
            ++calls;
        } while (CON_AsyncInterrupt(con, on) != 0 && calls < 100000);
        return calls;
    }
    // Every row of a table read sequentially from its start, positions from first, sorted.
    static std::vector<std::string> Scan(TAB* tab, int first = 1) {
        std::vector<std::string> out;
        TIO_Rewind(tab);
        for (;;) {
            TAB_Zero(tab);
            if (TIO_Sequential(tab) != 0) break;
            out.push_back(Row(tab, first));
        }
        return Sorted(out);
    }
    static std::vector<std::string> Sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    std::string path;
    int32_t kpr = 0;
};
