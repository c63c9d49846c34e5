// Statement and execution requests over the wire: allocation, options, prepare texts,
// parameter blocks (values, NULL, data at execution, bad lengths), free options, cursor names,
// background execution, cancel, and a random mix of statement calls.
#include "server/svrprep.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/session_fixture.h"

namespace {

using Entries = std::vector<std::string>;

class Statement : public WireSession {};

TEST_F(Statement, AllocStmtAnswersOnTheConnectionWithTheNewHandle) {
    Open();
    const int32_t a = AllocStmt(), b = AllocStmt();
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_TRUE(MsgEOM(m()));
}

TEST_F(Statement, TextsReachTheEngineWithCarriageReturnsBlanked) {
    Open();
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "UPDATE T\r\nSET A = 1\r\n").rc, 0);
    ASSERT_EQ(ExecDirect(h, "DELETE\r\nFROM T").rc, 0);
    EXPECT_EQ(Journal(), "prepare UPDATE T \nSET A = 1 \n\nprepare DELETE \nFROM T\nexecute DELETE \nFROM T\n");
}

TEST_F(Statement, ParameterBlocksBindEveryValue) {
    ExecScript ins;
    ins.params = 3;
    exec_doubles().scripts["INSERT INTO T VALUES (?, ?, ?)"] = ins;
    Open();
    const int32_t h = AllocStmt();
    WireColInfo ci;
    ASSERT_EQ(Prepare(h, "INSERT INTO T VALUES (?, ?, ?)", &ci).rc, 0);
    EXPECT_EQ(ci.count, 0);
    EXPECT_EQ(ci.params, 3);
    const struct { const char* what; std::vector<WireParam> params; const char* executed; } cases[] = {
        {"values", {IntParam(1, 42), TextParam(2, "ann"), IntParam(3, -7)}, "[42, 'ann', -7]"},
        {"a NULL", {IntParam(1, 1), {2, 1, 1, -1, ""}, IntParam(3, 3)}, "[1, NULL, 3]"},
        // A block of a single 0 binds nothing: the values of the previous execution are gone.
        {"nothing", {}, ""},
    };
    std::string expect;
    for (const auto& k : cases) {
        EXPECT_EQ(Execute(h, k.params).rc, 0) << k.what;
        expect += std::string("execute INSERT INTO T VALUES (?, ?, ?)") + (*k.executed ? " " : "") + k.executed + "\n";
    }
    EXPECT_EQ(Journal(), "prepare INSERT INTO T VALUES (?, ?, ?)\n" + expect);
}

TEST_F(Statement, DataAtExecutionComesThroughParamDataAndPutData) {
    ExecScript ins;
    ins.params = 2;
    exec_doubles().scripts["INSERT INTO T VALUES (?, ?)"] = ins;
    Open();
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "INSERT INTO T VALUES (?, ?)").rc, 0);
    EXPECT_EQ(Execute(h, {IntParam(1, 5), {2, 1, 1, -2, ""}}).rc, 99);
    WireRequest(m(), 48, h);
    MsgSend(m());
    ASSERT_EQ(WireRead(m()).rc, 99);
    MsgGetLong(m());   // the token
    EXPECT_TRUE(MsgEOM(m()));
    for (const char* piece : {"long ", "text"}) {
        WireRequest(m(), 49, h);
        int32_t n = static_cast<int32_t>(std::strlen(piece));
        MsgPutCVarUnknown(m(), 1, piece, &n);
        MsgSend(m());
        EXPECT_EQ(WireRead(m()).rc, 0) << piece;
    }
    WireRequest(m(), 48, h);
    MsgSend(m());
    EXPECT_EQ(WireRead(m()).rc, 0);
    EXPECT_NE(Journal().find("execute INSERT INTO T VALUES (?, ?) [5, 'long text']"), std::string::npos) << Journal();
}

// Lengths the peer announces are checked before anything is allocated: each bad block is a
// protocol error, and the session goes on.
TEST_F(Statement, BadParameterLengthsAreProtocolErrors) {
    ExecScript ins;
    ins.params = 1;
    exec_doubles().scripts["INSERT INTO T VALUES (?)"] = ins;
    Open();
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "INSERT INTO T VALUES (?)").rc, 0);
    const struct { const char* what; int32_t len; int sent; } cases[] = {
        {"above the largest value", 10000000, 10},
        {"beyond the message", 3000, 10},
        {"an unknown negative length", -7, 0},
    };
    for (const auto& k : cases) {
        WireRequest(m(), 12, h);
        MsgPutShort(m(), 1);
        MsgPutShort(m(), 1);
        MsgPutLong(m(), 10);
        MsgPutShort(m(), 0);
        MsgPutShort(m(), 1);
        MsgPutLen(m(), k.len);
        MsgPutLen(m(), k.len);
        MsgPutBytes(m(), std::string(static_cast<size_t>(k.sent), 'x').data(), k.sent);
        MsgSend(m());
        EXPECT_TRUE(WireRead(m()).zero_short) << k.what;
    }
    // PUTDATA is bounded the same way.
    WireRequest(m(), 49, h);
    MsgPutShort(m(), 1);
    MsgPutLen(m(), 20000000);
    MsgPutLen(m(), 20000000);
    MsgSend(m());
    EXPECT_TRUE(WireRead(m()).zero_short);
    EXPECT_EQ(Execute(h, {TextParam(1, "fine")}).rc, 0);
    EXPECT_NE(Journal().find("[" "'fine']"), std::string::npos);
}

TEST_F(Statement, FreeOptionsAndCursorNames) {
    exec_doubles().scripts["SELECT A"] = TwoColumns({{"1", "a"}, {"2", "b"}});
    Open();
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "SELECT A").rc, 0);
    ASSERT_EQ(Execute(h).rc, 0);
    // Unbinding stays in the server: its buffers keep serving the rows.
    EXPECT_EQ(Short(16, h, 2).rc, 0);
    EXPECT_EQ(Fetch(h), (Entries{"rc=0", "1", "a", "rc=0", "2", "b", "rc=100"}));
    EXPECT_EQ(Short(16, h, 0).rc, 0);
    EXPECT_EQ(Short(16, h, 3).rc, 0);
    EXPECT_EQ(Short(16, h, 7).rc, -1);   // the engine refuses an unknown option

    // A 40-character name is set as its first 31 characters.
    const std::string forty(40, 'c');
    WireRequest(m(), 21, h);
    MsgPutStr(m(), forty.c_str());
    MsgSend(m());
    EXPECT_EQ(WireRead(m()).rc, 0);
    WireRequest(m(), 17, h);
    MsgSend(m());
    ASSERT_EQ(WireRead(m()).rc, 0);
    char name[64] = {};
    char* p = name;
    MsgGetStr(m(), &p, sizeof name);
    EXPECT_EQ(std::string(name), forty.substr(0, 31));

    // Dropped: the handle is no statement of the session any more.
    EXPECT_EQ(Short(16, h, 1).rc, 0);
    WireRequest(m(), 13, h);
    MsgSend(m());
    EXPECT_TRUE(WireRead(m()).zero_short);
    const int32_t again = AllocStmt();
    EXPECT_EQ(Prepare(again, "SELECT A").rc, 0);
}

TEST_F(Statement, StatementOptions) {
    Open();
    const int32_t h = AllocStmt();
    WireRequest(m(), 46, h);
    MsgPutShort(m(), 0);   // query time-out
    MsgSend(m());
    EXPECT_EQ(WireRead(m()).rc, 0);
    char v[8] = {};
    int16_t kind = 0;
    MsgGetVariant(m(), &kind, v, sizeof v);
    EXPECT_EQ(kind, 3);
    // A text value has no 32-bit form for the engine.
    WireRequest(m(), 51, h);
    MsgPutShort(m(), 0);
    MsgPutVariant(m(), 5, "abc", 3);
    MsgSend(m());
    const WireReply r = WireRead(m());
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.state, "S1009");
}

TEST_F(Statement, AStillExecutingStatementFinishesInTheBackground) {
    ExecScript sc = TwoColumns({{"1", "a"}});
    sc.still_executing = 3;
    exec_doubles().scripts["SELECT LATE"] = sc;
    Open();
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "SELECT LATE").rc, 0);
    EXPECT_EQ(Execute(h).rc, 2);
    // The session resumes it between requests: a repeated EXECUTE reports its end without
    // executing again, and the rows follow.
    int16_t rc = 2;
    for (int i = 0; rc == 2 && i < 10; ++i) rc = Execute(h).rc;
    EXPECT_EQ(rc, 0);
    Entries rows;
    for (const std::string& e : FetchAll(h))
        if (e != "rc=2") rows.push_back(e);
    EXPECT_EQ(rows, (Entries{"rc=0", "1", "a", "rc=100"}));
    size_t executes = 0;
    for (size_t at = 0; (at = Journal().find("execute SELECT LATE", at)) != std::string::npos; ++at) ++executes;
    EXPECT_EQ(executes, 1u);
}

TEST_F(Statement, CancelDropsTheBufferedRows) {
    exec_doubles().scripts["SELECT A"] = TwoColumns({{"1", "a"}, {"2", "b"}});
    Open();
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "SELECT A").rc, 0);
    ASSERT_EQ(Execute(h).rc, 0);
    WireRequest(m(), 5, h);
    MsgSend(m());
    EXPECT_EQ(WireRead(m()).rc, 0);
    // The next FETCH gets the engine's answer for the closed cursor, not the rows.
    EXPECT_EQ(Fetch(h), (Entries{"rc=-1 00000 "}));
    // An unknown statement: -2, and the session goes on.
    WireRequest(m(), 5, h + 999);
    MsgSend(m());
    EXPECT_EQ(WireRead(m()).rc, -2);
    ASSERT_EQ(Execute(h).rc, 0);
    EXPECT_EQ(Fetch(h), (Entries{"rc=0", "1", "a", "rc=0", "2", "b", "rc=100"}));
}

// Random sequences of statement requests on one connection: every reply and every block
// arrives, in order, and the session never ends on a bookkeeping mismatch.
TEST_F(Statement, RandomMixesOfStatementCallsKeepTheSessionWhole) {
    std::vector<std::vector<ExecValue>> rows;
    for (int i = 0; i < 120; ++i) rows.push_back({std::to_string(i), "v" + std::to_string(i)});
    exec_doubles().scripts["SELECT R"] = TwoColumns(rows);
    ExecScript late = TwoColumns({{"1", "x"}});
    late.still_executing = 2;
    exec_doubles().scripts["SELECT L"] = late;
    Open();
    unsigned seed = 21;
    std::vector<int32_t> stmts = {AllocStmt(), AllocStmt(), AllocStmt()};
    std::vector<int> next_row(3, -1);   // -1: no result being read
    for (int step = 0; step < 400; ++step) {
        const size_t i = rand_r(&seed) % stmts.size();
        const int32_t h = stmts[i];
        switch (rand_r(&seed) % 7) {
        case 0: {
            const bool is_late = rand_r(&seed) % 4 == 0;
            ASSERT_EQ(Prepare(h, is_late ? "SELECT L" : "SELECT R").rc, 0);
            next_row[i] = -1;
            int16_t rc = Execute(h).rc;
            for (int k = 0; rc == 2 && k < 10; ++k) rc = Execute(h).rc;
            ASSERT_EQ(rc, 0) << step;
            next_row[i] = is_late ? -1 : 0;
            break;
        }
        case 1: case 2: case 3:
            if (next_row[i] >= 0) {
                const Entries b = Fetch(h);
                ASSERT_FALSE(b.empty()) << step;
                for (const std::string& e : b) {
                    if (e == "rc=100") { next_row[i] = -2; continue; }
                    if (e == "rc=0" || e.rfind("v", 0) == 0) continue;
                    ASSERT_EQ(e, std::to_string(next_row[i])) << step;
                    ++next_row[i];
                }
            }
            break;
        case 4:
            {
                const WireReply f = Short(16, h, 0);
                EXPECT_EQ(f.rc, 0) << step << " " << f.state << " " << f.text;
            }
            next_row[i] = -1;
            break;
        case 5:
            WireRequest(m(), 5, h);
            MsgSend(m());
            EXPECT_EQ(WireRead(m()).rc, 0) << step;
            next_row[i] = -1;
            break;
        default:
            WireRequest(m(), 20, h);
            MsgSend(m());
            EXPECT_TRUE(WireRead(m()).arrived) << step;
            break;
        }
        // A finished result answers further fetches with its end.
        if (next_row[i] == -2) next_row[i] = -1;
    }
    WireRequest(m(), 9, hdbc);
    MsgSend(m());
    EXPECT_EQ(WireRead(m()).rc, 0);
    EXPECT_EQ(WaitExit(pid), 0);
    pid = -1;
}

}  // namespace
