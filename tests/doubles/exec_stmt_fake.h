// exec_stmt_fake.h - the statement of the evaluator's unit tests: strong definitions of the
// statement services the value stack, operators and conversions call (posting, trapping,
// memory, connection). Included by exactly one file of each test program; it overrides the
// weak doubles of the same functions. The connection is a zeroed CON with the default
// settings, which a test changes field by field.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "head/engine_errors.h"
#include "head/trap.h"

struct ExecPost {
    std::string state;
    int32_t native;
    std::string text;
};

struct ExecFakeStmt {
    CON con{};
    std::vector<ExecPost> posts;
    std::vector<void*> blocks;
    ExecFakeStmt() { Defaults(); }
    ~ExecFakeStmt() { for (void* b : blocks) std::free(b); }
    void Defaults() {
        con = CON{};
        con.ConversionCheck = 1;
        con.LeadingZero = 1;
        con.DivZeroRtn = 9;
        con.MaxStackSize = 32;
        con.MaxStackData = 32;
    }
    STMT* stmt() { return reinterpret_cast<STMT*>(this); }
    std::string LastState() const { return posts.empty() ? "" : posts.back().state; }
    std::string LastText() const { return posts.empty() ? "" : posts.back().text; }
};

inline ExecFakeStmt* exec_fake(STMT* s) { return reinterpret_cast<ExecFakeStmt*>(s); }

void STMT_PostError(const char*, int, STMT* stmt, const char* state, int32_t native, const char* text) {
    exec_fake(stmt)->posts.push_back({state, native, text ? text : ""});
}
void STMT_ODBCError(const char*, int, STMT* stmt, const char* state) {
    exec_fake(stmt)->posts.push_back({state, 0, ""});
    throw ErrorTrap{stmt};
}
void STMT_ODBCErrorWithMessage(const char*, int, STMT* stmt, const char* state, const char* text) {
    exec_fake(stmt)->posts.push_back({state, 0, text ? text : ""});
    throw ErrorTrap{stmt};
}
void STMT_Error(const char*, int, STMT* stmt, int32_t native, const char* text) {
    exec_fake(stmt)->posts.push_back({"S1000", native, text ? text : ""});
    throw ErrorTrap{stmt};
}
void STMT_ErrorWithState(const char*, int, STMT* stmt, int32_t native, const char* state, const char* text) {
    exec_fake(stmt)->posts.push_back({state, native, text ? text : ""});
    throw ErrorTrap{stmt};
}
void STMT_ErrorTrap(STMT* stmt) { throw ErrorTrap{stmt}; }
CON* STMT_Connection(STMT* stmt) { return &exec_fake(stmt)->con; }
void* STMT_Alloc(STMT* stmt, size_t n) {
    void* p = std::calloc(1, n ? n : 1);
    exec_fake(stmt)->blocks.push_back(p);
    return p;
}
