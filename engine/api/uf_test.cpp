// User exits with a test exit table linked into this program only: lookup by code, the absent
// paths, the notification forms and their message 501, login and table admission, user
// functions on the value stack and the "~name~" substitution in 512 bytes.
#include "engine/api/uf.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/tab.h"
#include "engine/exec/stk.h"
#include "head/trap.h"
#include "tests/doubles/api_exec_doubles.h"
#include "tests/doubles/con_doubles.h"
#include "tests/doubles/api_testenv.h"

namespace {

// What the test exits saw and what they answer.
struct ExitState {
    // One entry for each call of a recording exit, in call order, with the argument it saw, so a
    // test can compare a whole sequence at once. record_exit, eval_exit and subst_exit add nothing
    // here.
    std::vector<std::string> calls;
    int result = 0;                       // answer of every exit
    std::vector<std::string> args;        // the last user function's arguments, in block order
    std::string result_text;              // what the user-function exit writes
};
// The exits get no pointer to the fixture, so they share this one object with the tests. It
// outlives a test; SetUp replaces its contents with a fresh state.
ExitState& exits() {
    static ExitState s;
    return s;
}

int con_exit(CON*) { exits().calls.push_back("con"); return exits().result; }
int stmt_exit(STMT*) { exits().calls.push_back("stmt"); return exits().result; }
int tab_exit(TAB* t) { exits().calls.push_back(std::string("tab ") + TAB_Name(t)); return exits().result; }
int open_exit(TAB*, int32_t mode) { exits().calls.push_back("open " + std::to_string(mode)); return exits().result; }
// The name is recorded before it is overwritten, so calls shows what came in. The new name takes 9
// bytes with its terminator; the tests pass 16-byte buffers.
int file_exit(TAB*, char* value) {
    exits().calls.push_back(std::string("file ") + value);
    std::strcpy(value, "/renamed");
    return exits().result;
}
int record_exit(TAB*, void*) { return 42; }
int valid_exit(CON*, STMT*, const char* name) {
    exits().calls.push_back(std::string("valid ") + name);
    return exits().result;
}
// args ends up holding the function name followed by the argc arguments: MYFN with a, 2 and c
// gives four entries. The copy adds no terminator, so a result text at least as long as the
// block's field fills it to the last byte.
int eval_exit(TAB*, UsrFncBlock* b) {
    exits().args.assign(b->argv, b->argv + b->argc);
    exits().args.insert(exits().args.begin(), b->name);
    std::memcpy(b->result, exits().result_text.data(), std::min(exits().result_text.size(), sizeof b->result));
    return exits().result;
}
// Turns ord into ORD_T in place. The buffer is cleared first and at most kUsrFncSubstSize - 1
// bytes are copied back, so the last byte stays zero and the name ends even when it is cut.
int subst_exit(STMT*, char* name) {
    std::string n = name;
    for (char& ch : n) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    n += "_T";
    std::memset(name, 0, kUsrFncSubstSize);
    std::memcpy(name, n.data(), std::min(n.size(), static_cast<size_t>(kUsrFncSubstSize - 1)));
    return exits().result;
}

// Gives exits of different signatures the one pointer type the table stores. Such a pointer may be
// called only after it is cast back to the exit's real type.
template <typename F>
void (*any(F f))() { return reinterpret_cast<void (*)()>(f); }

// The casts hide the signatures from the compiler, so a code paired with an exit of another
// signature would still compile and then be called through the wrong type. The entry with code 0
// ends the table.
const UsrFnc kFullTable[] = {
    {USR_CREATE_DICTIONARY, any(con_exit)}, {USR_CONNECT, any(con_exit)},
    {USR_DISCONNECT, any(con_exit)}, {USR_VALIDATE_USER, any(con_exit)},
    {USR_CREATE_STATEMENT, any(stmt_exit)}, {USR_FREE_STATEMENT, any(stmt_exit)},
    {USR_INIT_TABLE, any(tab_exit)}, {USR_OPEN_TABLE, any(open_exit)},
    {USR_CLOSE_TABLE, any(tab_exit)}, {USR_READ_TABLE, any(tab_exit)},
    {USR_SPECIFY_INDEX, any(tab_exit)}, {USR_VALID_TABLE, any(valid_exit)},
    {USR_FNC_SUBSTITUTE, any(subst_exit)}, {USR_EVAL_FUNCTION, any(eval_exit)},
    {USR_WRITE_TABLE, any(tab_exit)}, {USR_EVAL_RECORD, any(record_exit)},
    {USR_SUBSTITUTE_FILENAME, any(file_exit)}, {CLUSR_CONNECT, any(con_exit)},
    {0, nullptr},
};
// The end mark comes first, so the connect exit behind it must not be found: a lookup that ran
// past the mark would let con_exit leave an entry in calls.
const UsrFnc kEmptyFirst[] = {{0, nullptr}, {USR_CONNECT, any(con_exit)}, {0, nullptr}};

// Handed out by this program's LinkUsrFncs, which stands outside the unnamed namespace because it
// needs external linkage. Null until the first Link, and kept from one test to the next.
const UsrFnc* g_table = nullptr;

}  // namespace

// This program's exit table: the one the test selects.
const UsrFnc* LinkUsrFncs() { return g_table; }

namespace {

class UserExits : public ::testing::Test {
protected:
    ApiObjects o;
    TAB* tab = nullptr;
    void SetUp() override {
        exits() = ExitState{};
        Link(kFullTable);
        tab = TAB_New(o.stmt, "T", 1, 0);
    }
    // g_table has to be set first, since LinkUsrFncs returns whatever it holds at that moment. A
    // test may call this again to change tables on the live environment.
    void Link(const UsrFnc* table) {
        g_table = table;
        ENV_LinkUsrFncs(o.env);
    }
    // Calls CON_GetError until it gives null and formats each error as state, number and message,
    // such as C1000 501 and the text. The fixed prefix is skipped by its length, so each message
    // has to start with it.
    std::vector<std::string> con_diags() {
        std::vector<std::string> out;
        while (ERR* e = CON_GetError(o.con))
            out.push_back(std::string(ERR_State(e)) + " " + std::to_string(ERR_ErrNo(e)) + " " +
                          (ERR_ErrMsg(e) + std::strlen(kErrPrefix)));
        return out;
    }
    // The name goes on the stack below its arguments, and the count passed leaves the name out: x
    // and y make three entries and a count of 2. The call must replace them with a single result,
    // which is popped here.
    std::string EvalFunction(const std::vector<std::string>& args) {
        STK* stk = STK_New(o.stmt);
        STK_PushString(stk, "MYFN");
        for (const std::string& a : args) STK_PushString(stk, a.c_str());
        UF_EvalFunction(tab, stk, static_cast<int>(args.size()));
        EXPECT_EQ(stk->count, 1);
        return STK_PopChar(stk);
    }
};

TEST_F(UserExits, NamesAndLookupByCode) {
    EXPECT_STREQ(UF_Name(1), "USR_CREATE_DICTIONARY");
    EXPECT_STREQ(UF_Name(14), "USR_EVAL_FUNCTION");
    EXPECT_STREQ(UF_Name(18), "CLUSR_CONNECT");
    EXPECT_STREQ(UF_Name(0), "?");
    EXPECT_EQ(UF_GetUsrFnc(o.env, USR_OPEN_TABLE), any(open_exit));
    EXPECT_EQ(UF_GetUsrFnc(o.env, 0), nullptr);
    EXPECT_EQ(UF_GetUsrFnc(o.env, 19), nullptr);
    EXPECT_EQ(UF_GetUsrFnc(nullptr, USR_CONNECT), nullptr);
}

TEST_F(UserExits, AbsentExitsTakeTheirDefaultPaths) {
    for (const UsrFnc* table : {static_cast<const UsrFnc*>(nullptr), kEmptyFirst}) {
        Link(table);
        EXPECT_EQ(UF_GetUsrFnc(o.env, USR_CONNECT), nullptr);
        // 1 marks the missing exit; an exit that admits the table or the login gives 0 in the
        // tests below.
        EXPECT_EQ(UF_ValidTable(o.con, o.stmt, "T"), 1);
        EXPECT_EQ(UF_ValidateUser(o.con), 1);
        EXPECT_EQ(UF_HasValidateUser(o.con), 0);
        EXPECT_EQ(UF_SpecifyIndex(tab), -1);
        EXPECT_EQ(UF_EvalRecord(tab, nullptr), 1);
        EXPECT_EQ(UF_ReadTable(tab), 0);
        EXPECT_EQ(UF_WriteTable(tab), 0);
        UF_Connect(o.con);
        UF_FreeStmt(o.stmt);
        UF_CloseTable(tab);
        UF_OpenTable(tab, 2);
        char name[16] = "/data/x";
        UF_SubstituteFileName(tab, name);
        EXPECT_STREQ(name, "/data/x");
        char text[32] = "select ~a~";
        UF_FncSubstitute(o.stmt, text, sizeof text);
        EXPECT_STREQ(text, "select ~a~");
        EXPECT_EQ(EvalFunction({"x", "y"}), "");
        EXPECT_TRUE(exits().calls.empty());
    }
}

TEST_F(UserExits, NotificationFormsCallTheExitAndRaise501OnFailure) {
    UF_Connect(o.con);
    UF_CreateDictionary(o.con);
    UF_Disconnect(o.con);
    CLUF_Connect(o.con);
    UF_CreateStmt(o.stmt);
    UF_FreeStmt(o.stmt);
    UF_InitTable(tab);
    UF_CloseTable(tab);
    UF_OpenTable(tab, 3);
    char name[16] = "/data/x";
    UF_SubstituteFileName(tab, name);
    EXPECT_STREQ(name, "/renamed");
    EXPECT_EQ(exits().calls, (std::vector<std::string>{"con", "con", "con", "con", "stmt", "stmt", "tab T",
                                                        "tab T", "open 3", "file /data/x"}));

    // Up to here the exits answered 0, which counts as success; 3 is a failure and has to show up
    // in the message text.
    exits().result = 3;
    EXPECT_THROW(UF_Connect(o.con), ErrorTrap);
    auto d = con_diags();
    // A connection exit posts on the connection with state C1000; the cases below post on the
    // statement with S1000.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].substr(0, 10), "C1000 501 ");
    EXPECT_NE(d[0].find("User exit USR_CONNECT failed with 3."), std::string::npos) << d[0];

    struct Case {
        const char* name;
        void (*call)(STMT*, TAB*);
        const char* text;
    };
    const Case cases[] = {
        {"statement", [](STMT* s, TAB*) { UF_FreeStmt(s); }, "User exit USR_FREE_STATEMENT failed with 3."},
        {"table", [](STMT*, TAB* t) { UF_CloseTable(t); }, "User exit USR_CLOSE_TABLE failed with 3."},
        {"open", [](STMT*, TAB* t) { UF_OpenTable(t, 1); }, "User exit USR_OPEN_TABLE failed with 3."},
        {"file name", [](STMT*, TAB* t) { char v[16] = "f"; UF_SubstituteFileName(t, v); },
         "User exit USR_SUBSTITUTE_FILENAME failed with 3."},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(c.call(o.stmt, tab), ErrorTrap) << c.name;
        auto sd = o.Diagnostics();
        ASSERT_EQ(sd.size(), 1u) << c.name;
        EXPECT_EQ(sd[0].substr(0, 10), "S1000 501 ") << c.name;
        EXPECT_NE(sd[0].find(c.text), std::string::npos) << sd[0];
    }
}

TEST_F(UserExits, AnsweringExitsGiveTheirResult) {
    exits().result = 9;
    EXPECT_EQ(UF_ReadTable(tab), 9);
    EXPECT_EQ(UF_WriteTable(tab), 9);
    EXPECT_EQ(UF_SpecifyIndex(tab), 9);
    EXPECT_EQ(UF_EvalRecord(tab, nullptr), 42);
}

TEST_F(UserExits, LoginByExit) {
    EXPECT_EQ(UF_HasValidateUser(o.con), 1);
    // An admitted login builds the table of the tables its grant/revoke user may see.
    exec_doubles() = ExecDoubles{};
    // Cleared so that at(0) below is the first statement the login itself sends.
    con_doubles().sql.clear();
    exec_doubles().scripts["select tabname, tabid from kprtables where tabtype = ?"] =
        ExecScript{0, -1, {{"tabname", 1, 30}, {"tabid", 5, 5}}, 1, {}};
    const int32_t handle = MAP_HAlloc(o.con);   // the engine's own SQL runs on the connection's handle
    EXPECT_EQ(UF_ValidateUser(o.con), 0);
    MAP_HFree(handle);
    EXPECT_EQ(con_doubles().sql.at(0), "create temp table TMP_ACCESS (tabid smallint, colno smallint)");
    exec_doubles() = ExecDoubles{};
    // A refusing exit takes the session down first; the disconnect exit failing too (every exit
    // answers 1 now) does not hide the refusal.
    CON* refused = CON_New(o.env);
    // Marked connected by hand, so that the check for 0 after the refusal proves the session was
    // taken down.
    refused->Connected = 1;
    exits().result = 1;
    EXPECT_THROW(UF_ValidateUser(refused), ErrorTrap);
    EXPECT_EQ(CON_IsConnected(refused), 0);
    std::vector<std::string> diags;
    while (ERR* e = CON_GetError(refused))
        diags.push_back(std::string(ERR_State(e)) + " " + std::to_string(ERR_ErrNo(e)) + " " + (ERR_ErrMsg(e) + std::strlen(kErrPrefix)));
    // One entry: the failed disconnect exit has added no 501 of its own.
    EXPECT_EQ(diags, (std::vector<std::string>{"28000 0 Multiple-Tier Security"}));
    CON_Destroy(refused);
}

TEST_F(UserExits, TableAdmissionNamesTheRefusedPrivilege) {
    // sel lives on this function's stack while the statement belongs to the fixture, so detail and
    // type are reset at the end; otherwise the statement would keep a pointer to a dead object
    // during teardown.
    SEL sel{};
    sel.stmt = o.stmt;
    o.stmt->type = STMT_SELECT;
    o.stmt->detail = &sel;
    struct Case {
        int answer;
        int for_update;
        const char* message;   // "" admitted
    };
    // 270 is the answer whose message depends on the statement: SELECT privilege normally, UPDATE
    // when the select is for update. 17 matches none of the privilege codes here and gets the
    // general text.
    const Case cases[] = {
        {0, 0, ""},
        {270, 0, "No SELECT privilege on table ORDERS."},
        {270, 1, "No UPDATE privilege on table ORDERS."},
        {304, 0, "No DELETE privilege on table ORDERS."},
        {305, 0, "No INSERT privilege on table ORDERS."},
        {308, 0, "No UPDATE privilege on table ORDERS."},
        {17, 0, "Access to table ORDERS refused by the user exit."},
    };
    for (const Case& c : cases) {
        exits().result = c.answer;
        sel.for_update = c.for_update ? kForUpdateMarker : 0;
        if (*c.message == '\0') {
            EXPECT_EQ(UF_ValidTable(o.con, o.stmt, "ORDERS"), 0) << c.answer;
            continue;
        }
        EXPECT_THROW(UF_ValidTable(o.con, o.stmt, "ORDERS"), ErrorTrap) << c.answer;
        auto d = o.Diagnostics();
        ASSERT_EQ(d.size(), 1u) << c.answer;
        EXPECT_NE(d[0].find(c.message), std::string::npos) << d[0];
        EXPECT_EQ(d[0].substr(0, 9), *c.message == 'N' ? "S1000 259" : "S1000 502") << d[0];
    }
    // Without a statement the answer comes back as it is.
    for (int answer : {0, 1, 305}) {
        exits().result = answer;
        EXPECT_EQ(UF_ValidTable(o.con, nullptr, "ORDERS"), answer);
    }
    o.stmt->detail = nullptr;
    o.stmt->type = 0;
}

TEST_F(UserExits, UserFunctionsGetTheirArgumentsInTheOrderWritten) {
    exits().result_text = "a|2|c";
    EXPECT_EQ(EvalFunction({"a", "2", "c"}), "a|2|c");
    EXPECT_EQ(exits().args, (std::vector<std::string>{"MYFN", "a", "2", "c"}));

    // A result that fills the block is cut to 103 characters.
    exits().result_text = std::string(200, 'r');
    EXPECT_EQ(EvalFunction({}), std::string(103, 'r'));

    // Twenty arguments fit; twenty-one are refused after they are popped.
    exits().result_text = "ok";
    std::vector<std::string> twenty(20, "x");
    EXPECT_EQ(EvalFunction(twenty), "ok");
    EXPECT_EQ(exits().args.size(), 21u);
    STK* stk = STK_New(o.stmt);
    STK_PushString(stk, "MYFN");
    for (int k = 0; k < 21; ++k) STK_PushString(stk, "y");
    EXPECT_THROW(UF_EvalFunction(tab, stk, 21), ErrorTrap);
    // The stack held 22 entries; a count of 0 shows that the name was popped as well and no result
    // was pushed before the trap.
    EXPECT_EQ(stk->count, 0);
    EXPECT_EQ(o.LastState(), "S1000");

    exits().result = 4;
    EXPECT_THROW(EvalFunction({"a"}), ErrorTrap);
    auto d = o.Diagnostics();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NE(d[0].find("User exit USR_EVAL_FUNCTION failed with 4."), std::string::npos) << d[0];
}

TEST_F(UserExits, SubstitutionRewritesEachTildeName) {
    struct Case {
        const char* name;
        std::string text;
        size_t capacity;
        std::string result;
    };
    const std::string long_name(600, 'n');
    const std::string many(300, 'x');
    // An empty name becomes just _T, so a~~b gives a_Tb. In the 511-character case 300 x are
    // already out, which leaves room for 211 of the 302 characters of the rewritten name. AB_Tcd
    // in a buffer of 5 keeps 4 characters and the terminator.
    const Case cases[] = {
        {"two names", "select ~ord~ from ~cust~", 64, "select ORD_T from CUST_T"},
        {"unclosed name at the end", "a ~b", 64, "a B_T"},
        {"empty name", "a~~b", 64, "a_Tb"},
        {"a name beyond 511 characters stops it", "x ~" + long_name + "~", 700, "x ~" + long_name + "~"},
        {"output stops at 511 characters", many + "~" + many + "~", 700, many + std::string(211, 'X')},
        {"output cut to the caller's buffer", "~ab~cd", 5, "AB_T"},
    };
    for (const Case& c : cases) {
        // The text must fit whole even where the capacity passed on is smaller: ~ab~cd needs 7
        // bytes while the call is told 5.
        std::vector<char> buf(std::max(c.capacity, c.text.size() + 1), '\0');
        std::memcpy(buf.data(), c.text.c_str(), c.text.size() + 1);
        UF_FncSubstitute(o.stmt, buf.data(), c.capacity);
        EXPECT_EQ(std::string(buf.data()), c.result) << c.name;
    }
    char empty[4] = "";
    UF_FncSubstitute(o.stmt, empty, sizeof empty);
    EXPECT_STREQ(empty, "");
    exits().result = 2;
    char text[16] = "~a~";
    EXPECT_THROW(UF_FncSubstitute(o.stmt, text, sizeof text), ErrorTrap);
    EXPECT_NE(o.Diagnostics().at(0).find("USR_FNC_SUBSTITUTE failed with 2"), std::string::npos);
}

}  // namespace
