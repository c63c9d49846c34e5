// exec_real_stmt.h - the statement of the evaluator's unit tests that run on real objects: an
// environment, a connection and one statement of it (ENV_New, CON_New, STMT_New), released at
// the end of the scope. The connection starts from the settings the evaluator's tests assume
// (conversion check and leading zero on, division-by-zero rule 9, stack limits of 32); a test
// changes its fields directly. What the evaluator posted is read back from the statement's
// diagnostic chain, first posted first.
#pragma once
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/objutil.h"
#include "engine/api/stmt.h"

// One diagnostic as the statement's chain holds it (the text without the message prefix).
struct ExecPosted {
    std::string state;
    int32_t native;
    std::string text;
};

class ExecStmt {
public:
    ExecStmt() : env_(must_env()), con(*CON_New(env_)), stmt_(STMT_New(&con)) { Defaults(); }
    ~ExecStmt() {
        STMT_Destroy(stmt_);
        CON_Destroy(&con);
        ENV_Destroy(env_);
    }
    ExecStmt(const ExecStmt&) = delete;
    ExecStmt& operator=(const ExecStmt&) = delete;

    void Defaults() {
        con.ConversionCheck = 1;
        con.LeadingZero = 1;
        con.DivZeroRtn = 9;
        con.MaxStackSize = 32;
        con.MaxStackData = 32;
    }
    STMT* stmt() { return stmt_; }

    // Everything posted since the last ClearPosts.
    const std::vector<ExecPosted>& Posts() {
        while (ERR* e = STMT_GetError(stmt_)) {
            std::string text = ERR_ErrMsg(e);
            if (text.rfind(kErrPrefix, 0) == 0) text.erase(0, sizeof kErrPrefix - 1);
            posts_.push_back({ERR_State(e), ERR_ErrNo(e), text});
        }
        return posts_;
    }
    void ClearPosts() {
        Posts();
        posts_.clear();
    }
    std::string LastState() { return Posts().empty() ? "" : posts_.back().state; }
    std::string LastText() { return Posts().empty() ? "" : posts_.back().text; }

private:
    static ENV* must_env() {
        ENV* env = ENV_New();
        if (env == nullptr) throw std::bad_alloc();
        return env;
    }
    ENV* env_;

public:
    CON& con;   // the statement's connection

private:
    STMT* stmt_;
    std::vector<ExecPosted> posts_;
};
