// api_testenv.h - the working directory of the call interface's test programs: a scratch
// directory holding the message catalogue and a server INI that logs every level, so that the
// numbered messages raised and the warning lines written can be read back. Include it in one
// test file of a program; it registers itself as a GoogleTest environment.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/objutil.h"
#include "engine/api/stmt.h"
#include "tests/support/child.h"

class ApiTestEnv : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = new ScratchDir();
        WriteFile(dir_->Path("vuzedor.msg"), ReadFile(std::string(ORVEX_SOURCE_DIR) + "/common/vuzedor.msg"));
        WriteFile(dir_->Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=4\n");
    }
    void TearDown() override { delete dir_; }
    // What the log holds now; LogSince(n) what was written after its first n bytes.
    static std::string Log() { return ReadFile("vuzedor.log"); }
    static std::string LogSince(size_t n) {
        std::string s = Log();
        return s.size() > n ? s.substr(n) : std::string();
    }
private:
    ScratchDir* dir_ = nullptr;
};

inline ::testing::Environment* const kApiTestEnv = ::testing::AddGlobalTestEnvironment(new ApiTestEnv);

// An environment, a connection and a statement with default settings, and the statement's
// pending diagnostics as "state native text" (text without the prefix), oldest first.
struct ApiObjects {
    ENV* env = nullptr;
    CON* con = nullptr;
    STMT* stmt = nullptr;
    ApiObjects() {
        env = ENV_New();
        con = CON_New(env);
        stmt = STMT_New(con);
    }
    ~ApiObjects() {
        STMT_Destroy(stmt);
        con->Connected = 0;
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    std::vector<std::string> Diagnostics() {
        std::vector<std::string> out;
        while (ERR* e = STMT_GetError(stmt))
            out.push_back(std::string(ERR_State(e)) + " " + std::to_string(ERR_ErrNo(e)) + " " +
                          (ERR_ErrMsg(e) + std::strlen(kErrPrefix)));
        return out;
    }
    std::string LastState() {
        auto d = Diagnostics();
        return d.empty() ? "" : d.back().substr(0, 5);
    }
};
