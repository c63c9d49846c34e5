// compiler_doubles.h - the statement seen by the parser's test doubles.
// Weak stand-ins of the statement services the parser calls. Programs that link the statement
// module get the real ones; the stand-ins keep the parser from pulling that module into test
// programs that reach the parser but run on a statement fake of their own (the evaluator's
// tests). Each statement address gets a record on first use that keeps its temporary
// allocations, its postings, its parameter count, row limit, type and SET directive; posting
// records the call and the trap throws ErrorTrap, as the real ones do.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct STMT;

struct CompilerDoublePost {
    std::string state;
    int32_t native;
    std::string text;
};

struct CompilerDoubleStmt {
    std::vector<std::unique_ptr<char[]>> blocks;   // every allocation, freed by purge
    std::vector<CompilerDoublePost> posts;
    int params = 0;
    int32_t max_rows = -2;                          // -2: never set
    int32_t type = 0;
    std::string sql;
    std::string special_key, special_value;         // last STMT_SetSpecial
    int special_result = 0;                         // what STMT_SetSpecial answers for a key
};

