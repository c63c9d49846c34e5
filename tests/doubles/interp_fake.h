// interp_fake.h - the world of the interpreter's unit tests: one statement (exec_stmt_fake.h),
// a query with a first table, a second table and a result table of stand-in columns
// (interp_doubles.h), and a strong column store that really stores (the value stack's double
// only records). Included by exactly one file of each test program.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "engine/exec/conv.h"
#include "engine/exec/stk.h"
#include "head/col_iface.h"
#include "head/tab_iface.h"
#include "tests/doubles/exec_stmt_fake.h"
#include "tests/doubles/interp_doubles.h"
#include "tests/doubles/log_doubles.h"

// The column store: NULL for the NULL type or no data, else the value converted to the
// column's C type into its field.
void COL_FromC(COL* c, int32_t ctype, const void* data, int32_t length) {
    auto* f = reinterpret_cast<InterpColumn*>(c);
    f->v.stored_type = ctype;
    if (ctype == STK_NULL || data == nullptr) {
        f->v.null = true;
        return;
    }
    std::string tmp(static_cast<const char*>(data), static_cast<size_t>(length > 0 ? length : 0));
    tmp.push_back('\0');
    tmp.resize(tmp.size() + 16, '\0');
    TAB* t = f->table;
    STMT* stmt = t ? reinterpret_cast<InterpTable*>(t)->stmt : nullptr;
    std::fill(f->v.buffer.begin(), f->v.buffer.end(), '\0');
    CToC(stmt, ctype, tmp.data(), f->v.ctype, f->v.buffer.data(), f->v.len);
    f->v.null = false;
}

struct InterpWorld {
    ExecFakeStmt st;
    InterpTable t0, t1, res;
    InterpQuery q;
    InterpWorld() {
        for (InterpTable* t : {&t0, &t1, &res}) {
            t->stmt = st.stmt();
            t->qry = q.qry();
            LogDoubles().tables[t->tab()] = LogDoubleTable{st.stmt(), &st.con, ""};
        }
        LogDoubleSetStmtConnection(st.stmt(), &st.con);
        q.base.stmt = st.stmt();
        q.tables = {&t0, &t1};
        q.result = &res;
        interp_calls() = InterpCalls{};
    }
    ~InterpWorld() {
        for (InterpTable* t : {&t0, &t1, &res}) LogDoubles().tables.erase(t->tab());
    }
    // A query sharing the statement (subqueries, parents, views).
    void Attach(InterpQuery& other) { other.base.stmt = st.stmt(); }
};

inline void SetInt(InterpColumn& c, int32_t v) {
    c.v.null = false;
    std::memcpy(c.v.buffer.data(), &v, sizeof v);
}
inline void SetDouble(InterpColumn& c, double v) {
    c.v.null = false;
    std::memcpy(c.v.buffer.data(), &v, sizeof v);
}
inline void SetText(InterpColumn& c, const char* s) {
    c.v.null = false;
    std::fill(c.v.buffer.begin(), c.v.buffer.end(), '\0');
    std::memcpy(c.v.buffer.data(), s, std::strlen(s));
}
inline void SetNull(InterpColumn& c) { c.v.null = true; }
inline int32_t GetInt(InterpColumn& c) {
    int32_t v;
    std::memcpy(&v, c.v.buffer.data(), sizeof v);
    return v;
}
inline double GetDouble(InterpColumn& c) {
    double v;
    std::memcpy(&v, c.v.buffer.data(), sizeof v);
    return v;
}
