// Result description, fetch blocks, prefetch and the result-level requests, spoken over the wire
// to a session process whose engine statements are scripted.
#include "server/svrstmt.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "server/session_fixture.h"

namespace {

using Entries = std::vector<std::string>;

class Result : public WireSession {};

TEST_F(Result, ThreeShortRowsAreInTheFirstBlockBeforeItIsAskedFor) {
    exec_doubles().scripts["SELECT ID, NAME FROM T"] = TwoColumns({{"1", "ann"}, {"2", std::nullopt}, {"3", "cy"}});
    Open();
    const int32_t h = AllocStmt();
    WireColInfo ci;
    const WireReply p = Prepare(h, "SELECT ID, NAME FROM T", &ci);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(ci.count, 2);
    EXPECT_EQ(ci.widest, 11);   // CHAR(10) is bound with room for its terminator
    EXPECT_EQ(ci.prefetch, 1);
    EXPECT_EQ(ci.types, (std::vector<std::pair<int16_t, int16_t>>{{4, 4}, {1, 1}}));
    EXPECT_EQ(ci.params, 0);
    EXPECT_EQ(Execute(h).rc, 0);
    // The block was filled before the session read the FETCH: it holds every row and the end.
    bool header = false;
    WireRequest(m(), 13, h);
    MsgSend(m());
    EXPECT_EQ(ReadBlock(&header, h), (Entries{"rc=0", "1", "ann", "rc=0", "2", "NULL", "rc=0", "3", "cy", "rc=100"}));
    EXPECT_TRUE(header);
    EXPECT_EQ(Journal(), "prepare SELECT ID, NAME FROM T\nexecute SELECT ID, NAME FROM T\n");
}

// How the rows of a result are spread over blocks.
TEST_F(Result, BlocksCarryTheRowsAsFarAsTheyFit) {
    const std::string wide(600, 'w'), huge(5000, 'h');
    struct Case {
        const char* what;
        ExecScript script;
        std::vector<Entries> blocks;   // one FETCH each
    };
    ExecScript empty = TwoColumns({});
    ExecScript split;
    split.columns = {{"C", 1, 600}, {"D", 4, 10}};
    split.rows = {{wide, "1"}, {wide, "2"}};
    ExecScript longer;
    longer.columns = {{"D", 4, 10}, {"C", 1, 5000}};
    longer.rows = {{"7", huge}, {"8", "x"}};
    ExecScript failing = TwoColumns({{"1", "a"}, {"2", "b"}});
    failing.fail_fetch_at = 1;
    ExecScript cut;
    cut.columns = {{"C", 1, 4}};
    cut.rows = {{"abcdefgh"}};
    const std::vector<Case> cases = {
        {"an empty result holds only the end", empty, {{"rc=100"}}},
        // 600 bytes do not fit behind the first row: the second block starts with the column.
        {"a row split at a column", split, {{"rc=0", wide, "1", "rc=0"}, {wide, "2", "rc=100"}}},
        // A value too long for any block travels whole over further frames and ends its block.
        {"a value longer than a block", longer, {{"rc=0", "7"}, {huge}, {"rc=0", "8", "x", "rc=100"}}},
        {"a failing fetch ends its block", failing, {{"rc=0", "1", "a", "rc=-1 00000 "}}},
        {"a value cut to its buffer", cut, {{"rc=0", "abcd", "rc=100"}}},
    };
    for (const Case& k : cases) exec_doubles().scripts[k.what] = k.script;
    Open();
    for (const Case& k : cases) {
        const int32_t h = AllocStmt();
        ASSERT_EQ(Prepare(h, k.what).rc, 0) << k.what;
        ASSERT_EQ(Execute(h).rc, 0) << k.what;
        for (const Entries& b : k.blocks) EXPECT_EQ(Fetch(h), b) << k.what;
    }
}

// A value that needs frames of its own leaves only when the client asks for its block: written
// ahead, its frames would come before the replies to the requests in between.
TEST_F(Result, ALongValueWaitsForItsFetch) {
    ExecScript memo;
    memo.columns = {{"MEMO", 12, 6000}};
    memo.rows = {{std::string(5000, 'm')}};
    exec_doubles().scripts["SELECT MEMO"] = memo;
    Open();
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "SELECT MEMO").rc, 0);
    ASSERT_EQ(Execute(h).rc, 0);
    for (int i = 0; i < 2; ++i) {
        WireRequest(m(), 20, h);
        MsgSend(m());
        const WireReply r = WireRead(m());
        EXPECT_EQ(r.id, 20);
        EXPECT_EQ(r.rc, 0);
    }
    const Entries all = FetchAll(h);
    EXPECT_EQ(all, (Entries{"rc=0", std::string(5000, 'm'), "rc=100"}));
}

TEST_F(Result, BigFetchBlocksHoldManyRows) {
    std::vector<std::vector<ExecValue>> rows;
    for (int i = 0; i < 400; ++i) rows.push_back({std::to_string(i), "name" + std::to_string(i)});
    exec_doubles().scripts["SELECT MANY"] = TwoColumns(rows);
    Open("BigFetch=1\n", "", 32767);
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "SELECT MANY").rc, 0);
    ASSERT_EQ(Execute(h).rc, 0);
    const Entries all = FetchAll(h);
    ASSERT_EQ(all.size(), 400u * 3 + 1);
    EXPECT_EQ(all[3 * 399 + 1], "399");
    EXPECT_EQ(all.back(), "rc=100");
}

TEST_F(Result, ADynamicCursorSendsRowsOnlyForExtendedFetches) {
    exec_doubles().scripts["SELECT D"] = TwoColumns({{"1", "a"}, {"2", "b"}, {"3", "c"}});
    Open();
    const int32_t h = AllocStmt();
    WireRequest(m(), 51, h);
    MsgPutShort(m(), 6);
    const int32_t dynamic = 2;
    MsgPutVariant(m(), 3, &dynamic, 4);
    MsgSend(m());
    ASSERT_EQ(WireRead(m()).rc, 0);
    ASSERT_EQ(Prepare(h, "SELECT D").rc, 0);
    ASSERT_EQ(Execute(h).rc, 0);
    EXPECT_EQ(Fetch(h), Entries{});
    const struct { uint16_t type; int32_t row; Entries block; } cases[] = {
        {5, 3, {"rc=0", "3", "c"}},    // absolute
        {2, 0, {"rc=0", "1", "a"}},    // first
        {1, 0, {"rc=0", "2", "b"}},    // next
        {5, 9, {"rc=100"}},
    };
    for (const auto& k : cases) {
        WireRequest(m(), 59, h);
        MsgPutShort(m(), static_cast<int16_t>(k.type));
        MsgPutLong(m(), k.row);
        MsgSend(m());
        EXPECT_EQ(ReadBlock(), k.block) << k.type << " " << k.row;
    }
}

TEST_F(Result, TwoExecutedStatementsAreBothFilledAhead) {
    exec_doubles().scripts["SELECT A"] = TwoColumns({{"1", "a"}});
    exec_doubles().scripts["SELECT B"] = TwoColumns({{"2", "b"}});
    Open();
    const int32_t a = AllocStmt(), b = AllocStmt();
    ASSERT_EQ(Prepare(a, "SELECT A").rc, 0);
    ASSERT_EQ(Prepare(b, "SELECT B").rc, 0);
    ASSERT_EQ(Execute(a).rc, 0);
    ASSERT_EQ(Execute(b).rc, 0);
    EXPECT_EQ(Fetch(b), (Entries{"rc=0", "2", "b", "rc=100"}));
    EXPECT_EQ(Fetch(a), (Entries{"rc=0", "1", "a", "rc=100"}));
}

// Replies held back in the session's send frame go out before a block of rows.
TEST_F(Result, RepliesBatchedBeforeAFetchArriveFirst) {
    exec_doubles().scripts["SELECT A"] = TwoColumns({{"1", "a"}});
    Open();
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "SELECT A").rc, 0);
    // EXECUTE and FETCH in one frame: the EXECUTE reply waits in the send frame.
    WireRequest(m(), 12, h);
    MsgPutShort(m(), 0);
    MsgSndEnd(m());
    WireRequest(m(), 13, h);
    MsgSend(m());
    const WireReply e = WireRead(m());
    EXPECT_EQ(e.id, 12);
    EXPECT_EQ(e.rc, 0);
    resume = 0;
    EXPECT_EQ(ReadBlock(), (Entries{"rc=0", "1", "a", "rc=100"}));
}

TEST_F(Result, DescriptionRequestsAnswerTheEnginesValues) {
    ExecScript sc = TwoColumns({});
    sc.params = 1;
    exec_doubles().scripts["SELECT ID, NAME FROM T WHERE ID = ?"] = sc;
    Open();
    const int32_t h = AllocStmt();
    WireColInfo ci;
    ASSERT_EQ(Prepare(h, "SELECT ID, NAME FROM T WHERE ID = ?", &ci).rc, 0);
    EXPECT_EQ(ci.params, 1);

    const WireReply d = Short(8, h, 2);
    ASSERT_EQ(d.rc, 0);
    char name[300] = {};
    char* p = name;
    MsgGetStr(m(), &p, sizeof name);
    EXPECT_STREQ(name, "NAME");
    EXPECT_EQ(MsgGetShort(m()), 4);    // name length
    EXPECT_EQ(MsgGetShort(m()), 1);    // CHAR
    EXPECT_EQ(MsgGetLong(m()), 10);
    EXPECT_EQ(MsgGetShort(m()), 0);
    EXPECT_EQ(MsgGetShort(m()), 1);
    EXPECT_TRUE(MsgEOM(m()));

    // COLATTRIBUTES: texts for the name attributes, 32-bit numbers for every other one.
    const struct { uint16_t column, attribute; int kind; std::string text; int32_t number; } attrs[] = {
        {1, 0, 3, "", 2}, {1, 1, 5, "ID", 0}, {2, 14, 5, "CHAR", 0}, {2, 3, 3, "", 10}, {1, 1001, 3, "", 0},
    };
    for (const auto& k : attrs) {
        WireRequest(m(), 6, h);
        MsgPutShort(m(), static_cast<int16_t>(k.column));
        MsgPutShort(m(), static_cast<int16_t>(k.attribute));
        MsgSend(m());
        ASSERT_EQ(WireRead(m()).rc, 0) << k.attribute;
        char v[300] = {};
        int16_t kind = 0;
        MsgGetVariant(m(), &kind, v, 299);
        EXPECT_EQ(kind, k.kind) << k.attribute;
        if (kind == 5) {
            EXPECT_EQ(std::string(v), k.text) << k.attribute;
        } else {
            int32_t n;
            std::memcpy(&n, v, 4);
            EXPECT_EQ(n, k.number) << k.attribute;
        }
    }

    const WireReply dp = Short(58, h, 1);
    ASSERT_EQ(dp.rc, 0);
    EXPECT_EQ(MsgGetShort(m()), 1);
    EXPECT_EQ(MsgGetLong(m()), 254);
    EXPECT_EQ(MsgGetShort(m()), 0);
    EXPECT_EQ(MsgGetShort(m()), 1);

    // A column the statement does not have: the engine's failure with its error record.
    EXPECT_EQ(Short(8, h, 9).rc, -1);
    EXPECT_TRUE(MsgEOM(m()));

    WireRequest(m(), 20, h);
    MsgSend(m());
    ASSERT_EQ(WireRead(m()).rc, 0);
    EXPECT_EQ(MsgGetLong(m()), 0);
}

// A FETCH that no block can answer gets the protocol-error answer instead of silence.
TEST_F(Result, AFetchWithoutAResultSetIsRefused) {
    Open();
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "UPDATE NOTHING").rc, 0);
    for (int32_t target : {h, h + 1000}) {
        WireRequest(m(), 13, target);
        MsgSend(m());
        EXPECT_TRUE(WireRead(m()).zero_short) << target;
        WireRequest(m(), 59, target);
        MsgPutShort(m(), 1);
        MsgPutLong(m(), 0);
        MsgSend(m());
        EXPECT_TRUE(WireRead(m()).zero_short) << target;
    }
    WireRequest(m(), 20, h);
    MsgSend(m());
    EXPECT_EQ(WireRead(m()).rc, 0);
}

TEST_F(Result, PositionedChangesReachTheServersBoundBuffers) {
    exec_doubles().scripts["SELECT ID, NAME FROM T FOR UPDATE"] = TwoColumns({{"1", "ann"}});
    Open();
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "SELECT ID, NAME FROM T FOR UPDATE").rc, 0);
    ASSERT_EQ(Execute(h).rc, 0);
    ASSERT_EQ(Fetch(h), (Entries{"rc=0", "1", "ann", "rc=100"}));
    // Update with a value per column, in one message.
    WireRequest(m(), 68, h);
    MsgPutShort(m(), 1);
    MsgPutShort(m(), 2);
    MsgPutShort(m(), 0);
    const int32_t id = 42, four = 4, null = -1;
    MsgPutCVar(m(), 4, &id, &four);
    MsgPutCVar(m(), 1, nullptr, &null);
    MsgSend(m());
    EXPECT_EQ(WireRead(m()).rc, 0);
    // The values continued in a second message: the first is acknowledged with the id alone.
    WireRequest(m(), 68, h);
    MsgPutShort(m(), 1);
    MsgPutShort(m(), 4);
    MsgPutShort(m(), 0);
    MsgPutCVar(m(), 4, &id, &four);
    MsgSend(m());
    MsgExchange(m(), [&] {
        MsgRcvBegin(m(), 10);
        EXPECT_EQ(MsgGetShort(m()), 68);
        EXPECT_TRUE(MsgEOM(m()));
    });
    MsgSndBegin(m());
    const int32_t three = 3;
    MsgPutCVar(m(), 1, "bob", &three);
    MsgSend(m());
    EXPECT_EQ(WireRead(m()).rc, 0);
    EXPECT_NE(Journal().find("setpos 1 2 0: 42, NULL\nsetpos 1 4 0: 42, bob\n"), std::string::npos) << Journal();
}

TEST_F(Result, AStatementPastTheTimeOutAnswersItsNextFetchWithS1T00) {
    std::vector<std::vector<ExecValue>> rows;
    for (int i = 0; i < 300; ++i) rows.push_back({std::to_string(i), "x"});
    exec_doubles().scripts["SELECT SLOW"] = TwoColumns(rows);
    Open("", "TimeoutSeconds=2\n");
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "SELECT SLOW").rc, 0);
    ASSERT_EQ(Execute(h).rc, 0);
    sleep(4);
    const Entries first = Fetch(h);   // filled before the time-out
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], "rc=0");
    Entries next = Fetch(h);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back(), "rc=-1 S1T00 (S1T00) Operation Timed Out");
    EXPECT_NE(Journal().find("cancel"), std::string::npos);
}

// A client that goes away in the middle of a result leaves no session behind.
TEST_F(Result, AClientGoneMidFetchEndsItsSession) {
    std::vector<std::vector<ExecValue>> rows;
    for (int i = 0; i < 2000; ++i) rows.push_back({std::to_string(i), "row"});
    exec_doubles().scripts["SELECT ALL"] = TwoColumns(rows);
    Open();
    const int32_t h = AllocStmt();
    ASSERT_EQ(Prepare(h, "SELECT ALL").rc, 0);
    ASSERT_EQ(Execute(h).rc, 0);
    ASSERT_FALSE(Fetch(h).empty());
    WireRequest(m(), 13, h);
    MsgSend(m());
    close(c->socket);
    c->socket = -1;
    EXPECT_EQ(WaitExit(pid), 1);
    pid = -1;
}

// Every request id with truncated and random bodies on a statement with an open result: each
// gets a reply, a block or the protocol-error answer, and the session stays.
TEST_F(Result, MalformedStatementRequestsNeverEndTheSession) {
    exec_doubles().scripts["SELECT A"] = TwoColumns({{"1", "a"}, {"2", "b"}});
    Open();
    const int32_t h = AllocStmt();
    unsigned seed = 105;
    for (int id = 0; id <= 80; ++id) {
        if (id == 9) continue;
        for (int b = 0; b < 6; ++b) {
            ASSERT_EQ(Prepare(h, "SELECT A").rc, 0) << id;
            ASSERT_EQ(Execute(h).rc, 0) << id;
            std::string body;
            const int n = b == 0 ? 0 : b == 1 ? 1 : static_cast<int>(rand_r(&seed) % 300);
            for (int i = 0; i < n; ++i) body.push_back(static_cast<char>(rand_r(&seed)));
            WireRequest(m(), static_cast<uint16_t>(id), h);
            MsgPutBytes(m(), body.data(), static_cast<long>(body.size()));
            MsgSend(m());
            bool answered = false;
            MsgExchange(m(), [&] {
                MsgRcvBegin(m(), 10);
                answered = !m()->no_message;
            });
            ASSERT_TRUE(answered) << "id " << id << " body " << b;
            MsgRcvEnd(m());
            // A request that closed the statement leaves nothing to fetch; start it again.
            if (Short(16, h, 0).rc != 0) ADD_FAILURE() << "id " << id;
        }
    }
    WireRequest(m(), 20, h);
    MsgSend(m());
    EXPECT_TRUE(WireRead(m()).arrived);
}

TEST(ResultBuffers, BoundBuffersFollowTheColumnsSqlType) {
    const struct { int16_t sqltype; uint32_t precision; int16_t ctype; int32_t size; } cases[] = {
        {2, 10, 1, 14}, {3, 15, 1, 19}, {4, 10, 4, 4}, {5, 5, 5, 2}, {6, 15, 8, 8}, {7, 7, 8, 8},
        {8, 15, 8, 8}, {9, 10, 9, 6}, {10, 8, 10, 6}, {11, 23, 11, 16}, {-5, 19, 1, 21}, {-11, 36, 1, 37},
        {1, 10, 1, 11}, {12, 40, 1, 41}, {-2, 8, -2, 9}, {-3, 8, -2, 9}, {-4, 100, -2, 101}, {-7, 1, 1, 2},
        // A long column's buffer stops at 1 MiB + 1: longer values go out cut, with 01004.
        {-1, 2147483647u, 1, 1024 * 1024 + 1},
    };
    for (const auto& k : cases) {
        int16_t ctype = 0;
        int32_t size = 0;
        GetBufInfo(k.sqltype, k.precision, &ctype, &size);
        EXPECT_EQ(ctype, k.ctype) << k.sqltype;
        EXPECT_EQ(size, k.size) << k.sqltype;
    }
}

}  // namespace
