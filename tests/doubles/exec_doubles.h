// exec_doubles.h - stand-ins the value-stack tests use for columns, parameters and queries
// (their modules answer through the weak doubles of exec_obj_double.cpp), and the statement
// whose postings the tests read back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CON;
struct STK;
struct STMT;

// A column: COL_* answer from these fields; COL_FromC records what was stored.
struct ExecFakeColumn {
    int32_t ctype = 1;
    int32_t len = 0;
    bool null = false;
    std::string buffer;            // the field bytes (len of them)
    int32_t stored_type = 0;       // last COL_FromC
    std::string stored;
    bool stored_null = false;
};

// A bound parameter.
struct ExecFakeParam {
    int32_t ctype = 1;
    bool null = false;
    std::string data;              // PRM_DataLen gives its size
};

// A query: the statement and the stack QRY_SetStack recorded.
struct ExecFakeQuery {
    STMT* stmt = nullptr;
    STK* stk = nullptr;
};

// Statements that STMT_Internal reports as internal.
std::vector<STMT*>& exec_internal_stmts();
