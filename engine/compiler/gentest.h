// gentest.h - fixtures of the code generator's tests (not part of the library): statements
// parsed and resolved over the catalog fixture, and programs checked and listed compactly.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/api/stmt.h"
#include "engine/compiler/catres.h"
#include "engine/compiler/cattest.h"
#include "engine/compiler/code.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/ptree.h"
#include "engine/exec/opcodes.h"
#include "tests/support/oplist.h"
#include "head/trap.h"

inline std::string Listing(CODE* code) {
    EXPECT_TRUE(WellFormed(CODE_Code(code), CODE_Len(code))) << Listing(CODE_Code(code), CODE_Len(code));
    return Listing(CODE_Code(code), CODE_Len(code));
}

// The fixture dictionary with a statement to compile on.
struct Compiled : Dictionary {
    Ptree* tree = nullptr;
    CODE* code = nullptr;   // the statement's buffer, made again after each parse purges it
    PtQuery* block(const std::string& sql) {
        tree = ParseSQL(stmt, sql.c_str(), -3);
        CAT_Resolve(tree);
        code = STMT_Code(stmt);
        auto* sel = static_cast<PtSelect*>(PT_RootNode(tree));
        return static_cast<PtQuery*>(sel->query);
    }
    std::string error() {
        std::string last = "no error";
        while (ERR* e = STMT_GetError(stmt)) {
            std::string text = ERR_ErrMsg(e);
            const size_t tag = text.rfind(']');   // the "[vendor][driver][server]" prefix
            last = std::string(ERR_State(e)) + ": " + (tag == std::string::npos ? text : text.substr(tag + 1));
        }
        return last;
    }
};
