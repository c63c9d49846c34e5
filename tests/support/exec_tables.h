// exec_tables.h - real tables, columns and queries for the evaluator's unit tests, built on the
// statement of exec_real_stmt.h as the statement compiler builds them: TAB_New, one TAB_AddCol
// per column, TAB_AllocBuffers and TAB_Zero (every column NULL), a query holding the tables in
// slots. Values are written into and read back from the real row buffer.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/qry.h"
#include "engine/api/tab.h"
#include "engine/api/uf.h"

// One column as the compiler describes it.
struct ExecColumnDef {
    const char* name;
    int32_t number;
    int32_t sql_type;
    int32_t precision;
    int32_t scale = 0;
};

// A table of the statement with the columns in position order, its row buffer laid out and
// every column NULL.
inline TAB* ExecNewTable(STMT* stmt, const char* name, std::initializer_list<ExecColumnDef> cols) {
    TAB* tab = TAB_New(stmt, name, static_cast<int>(cols.size()), 0);
    for (const ExecColumnDef& c : cols) TAB_AddCol(tab, c.number, c.sql_type, c.precision, c.scale, c.name, 1, 1);
    TAB_AllocBuffers(tab);
    TAB_Zero(tab);
    return tab;
}

// The field bytes of a column (its whole length).
inline std::string ExecField(COL* c) { return std::string(reinterpret_cast<const char*>(c->field), static_cast<size_t>(c->length)); }

inline void ExecSetInt(COL* c, int32_t v) {
    std::memcpy(c->field, &v, sizeof v);
    c->null = 0;
}
inline void ExecSetDouble(COL* c, double v) {
    std::memcpy(c->field, &v, sizeof v);
    c->null = 0;
}
inline void ExecSetText(COL* c, const char* s) {
    std::memset(c->field, 0, static_cast<size_t>(c->length));
    std::memcpy(c->field, s, std::min(std::strlen(s), static_cast<size_t>(c->length > 0 ? c->length - 1 : 0)));
    c->null = 0;
}
inline int32_t ExecGetInt(COL* c) {
    int32_t v;
    std::memcpy(&v, c->field, sizeof v);
    return v;
}
inline double ExecGetDouble(COL* c) {
    double v;
    std::memcpy(&v, c->field, sizeof v);
    return v;
}
inline std::string ExecGetText(COL* c) { return reinterpret_cast<const char*>(c->field); }

// A user-function exit installed in the connection's environment for the length of a scope, as
// an installation links one: each call is recorded as "NAME(arg,arg)" and answers result.

class ExecUserFunction {
public:
    explicit ExecUserFunction(CON* con, std::string result = "3") : env_(con->Env) {
        state() = State{{}, std::move(result)};
        saved_ = env_->userexits;
        env_->userexits = kTable;
        if (UF_GetUsrFnc(env_, USR_EVAL_FUNCTION) == nullptr) throw std::logic_error("user-function exit not installed");
    }
    ~ExecUserFunction() { env_->userexits = saved_; }
    ExecUserFunction(const ExecUserFunction&) = delete;
    ExecUserFunction& operator=(const ExecUserFunction&) = delete;
    static const std::vector<std::string>& Calls() { return state().calls; }
    static void Clear() { state().calls.clear(); }

private:
    struct State {
        std::vector<std::string> calls;
        std::string result;
    };
    static State& state() {
        static State s;
        return s;
    }
    static int Eval(TAB*, UsrFncBlock* b) {
        std::string call = std::string(b->name) + "(";
        for (int i = 0; i < b->argc; ++i) call += (i ? "," : "") + std::string(b->argv[i]);
        state().calls.push_back(call + ")");
        std::snprintf(b->result, sizeof b->result, "%s", state().result.c_str());
        return 0;
    }
    static inline const UsrFnc kTable[] = {{USR_EVAL_FUNCTION, reinterpret_cast<void (*)()>(&Eval)}, {0, nullptr}};
    ENV* env_;
    const UsrFnc* saved_;
};
