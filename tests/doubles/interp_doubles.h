// interp_doubles.h - stand-ins the interpreter, scalar-function, row-selection and column-store
// tests use for tables, columns and queries until the table, query and executor modules land.
// The weak doubles of interp_*_double.cpp answer from these records. A column and a query begin
// with the value-stack stand-ins (exec_doubles.h), so the value stack's doubles read them too.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/doubles/exec_doubles.h"

struct COL;
struct TAB;
struct QRY;
struct PRM;

struct InterpColumn {
    ExecFakeColumn v;               // first: type, length, field bytes, NULL flag
    std::string name;
    int number = 0;                 // column number (TAB_ColumnByNumber)
    int32_t sqltype = 1;
    bool conditional = false;       // COL_SetConditional marks it while the table is in state 1
    bool not_available = false;     // pass-through: not delivered by the remote statement
    TAB* table = nullptr;
    COL* col() { return reinterpret_cast<COL*>(this); }
};

struct InterpTable {
    std::vector<std::unique_ptr<InterpColumn>> cols;   // in position order
    STMT* stmt = nullptr;
    QRY* qry = nullptr;
    int state = 0;
    const uint8_t* select_expr = nullptr;
    std::vector<int> transforms;    // TAB_Transform modes in call order
    TAB* tab() { return reinterpret_cast<TAB*>(this); }
    // A column of C type ctype with a field of len bytes; NULL until a value is set.
    InterpColumn& Add(const std::string& name, int number, int32_t ctype, int32_t len, int32_t sqltype = 0) {
        auto c = std::make_unique<InterpColumn>();
        c->v.ctype = ctype;
        c->v.len = len;
        c->v.buffer.assign(static_cast<size_t>(len), '\0');
        c->v.null = true;
        c->name = name;
        c->number = number;
        c->sqltype = sqltype ? sqltype : ctype;
        c->table = tab();
        cols.push_back(std::move(c));
        return *cols.back();
    }
};

struct InterpQuery {
    ExecFakeQuery base;                     // first: statement and value stack
    std::vector<InterpTable*> tables;
    InterpTable* result = nullptr;
    std::vector<InterpQuery*> subqueries;
    InterpQuery* parent = nullptr;
    InterpQuery* view_outer = nullptr;      // what ViewQuery answers
    bool agg = false;
    bool dont_do = false;
    bool correlated = false;
    bool corr_unset = false;
    std::vector<COL*> corr_added;
    int full_outer = -1;
    std::vector<int> plan;                  // table slot per plan level
    int in_index = 0;
    int checks = 0;                         // QRY_Check calls
    int32_t rows = 0;                       // QRY_RowCount
    int quant_result = 0;                   // what the STK_EvalQuant double pushes
    QRY* qry() { return reinterpret_cast<QRY*>(this); }
};

// Calls the doubles record, and values they hand out.
struct InterpCalls {
    std::vector<std::pair<QRY*, COL*>> view_columns;   // PotentiallyAddViewColumn
    std::vector<int> quant_ops;                        // relop * 256 + quantifier per STK_EvalQuant
    std::vector<std::string> user_calls;               // "F(A,2)" per UF_EvalFunction
    std::string user_result = "3";                     // what a user function returns
    std::map<STMT*, std::map<int, PRM*>> params;       // PRM_Find
};
InterpCalls& interp_calls();
