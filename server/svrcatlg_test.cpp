// Information requests over the wire: GETVER, GETINFO's single types, the all-types reply of
// 1005 and 1009, escape commands through 1001, the direct-record requests and TRANSACT.
#include "server/svrcatlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/session_fixture.h"

namespace {

class Info : public WireSession {};

std::string GetStr(Msg* m) {
    char buf[600] = {};
    char* p = buf;
    MsgGetStr(m, &p, sizeof buf);
    return p ? p : "(null)";
}

TEST_F(Info, GetVerAnswersTheRevisionAlone) {
    Open();
    WireRequest(m(), 24, 0);
    MsgSend(m());
    MsgExchange(m(), [&] {
        MsgRcvBegin(m(), 10);
        EXPECT_EQ(MsgGetShort(m()), 24);
        EXPECT_EQ(GetStr(m()), "5.10.0000");
        EXPECT_TRUE(MsgEOM(m()));
    });
}

TEST_F(Info, SingleTypesCarryTheirCTypeAndLength) {
    Open();
    const struct { uint16_t type; int16_t rc; int16_t ctype; int32_t len; std::string text; std::string state; } cases[] = {
        {1002, 0, 1, 1, "1", ""},
        {1003, 0, 1, 9, "5.10.0000", ""},
        {0, 0, 5, 2, "", ""},          // a 16-bit type
        {8, 0, 4, 4, "", ""},          // a 32-bit type
        {3, -1, 0, 0, "", "S1C00"},    // never answered by the engine
        {999, -1, 0, 0, "", "S1096"},
    };
    for (const auto& k : cases) {
        const WireReply r = Short(45, hdbc, static_cast<int16_t>(k.type));
        ASSERT_TRUE(r.arrived) << k.type;
        EXPECT_EQ(r.id, 45);
        EXPECT_EQ(r.handle, hdbc);
        EXPECT_EQ(r.rc, k.rc) << k.type;
        EXPECT_EQ(r.state, k.state) << k.type;
        if (k.rc != 0) continue;
        int16_t ctype = 0;
        int32_t len = 0;
        MsgGetCVarInfo(m(), &ctype, &len);
        EXPECT_EQ(ctype, k.ctype) << k.type;
        EXPECT_EQ(len, k.len) << k.type;
        char v[300] = {};
        int32_t got = 0;
        MsgGetCVar(m(), ctype, v, sizeof v, &got);
        if (!k.text.empty()) {
            EXPECT_EQ(std::string(v, static_cast<size_t>(got)), k.text) << k.type;
        }
        EXPECT_TRUE(MsgEOM(m())) << k.type;
    }
}

// Every standard type in one reply: the four the engine never answers are left out, so the
// others keep their order and each reads in its own C type.
TEST_F(Info, AllTypesComeInOneReply) {
    Open();
    for (uint16_t all : {1005, 1009}) {
        const WireReply r = Short(45, hdbc, static_cast<int16_t>(all));
        ASSERT_EQ(r.rc, 0) << all;
        int values = 0;
        for (uint16_t type = 0; type <= 114; ++type) {
            if (type == 3 || type == 4 || type == 5 || type == 76) continue;
            char v[300] = {};
            int32_t got = 0;
            ASSERT_FALSE(MsgEOM(m())) << all << " " << type;
            MsgGetCVar(m(), GetInfoCType(type), v, sizeof v, &got);
            if (type == 0) {
                EXPECT_EQ(got, 2);
            }
            ++values;
        }
        EXPECT_EQ(values, 111);
        EXPECT_TRUE(MsgEOM(m())) << all;
    }
}

// Escape commands run under the engine's rules: the answer comes as a binary value, an
// administrative command is refused to a user the server INI does not name an administrator.
TEST_F(Info, EscapeCommandsAnswerInABinaryValue) {
    Open();
    const struct { const char* command; int16_t size; int16_t rc; const char* reply; const char* state; } cases[] = {
        {"EngineInfo", 2000, 0, "5.10.0000", ""},
        {"UpdateDictionary;KPR", 2000, -1, "", "S1000"},
        // A buffer of no bytes has room for neither the command nor its answer.
        {"EngineInfo", 0, -1, "", "S1090"},
    };
    for (const auto& k : cases) {
        WireRequest(m(), 45, hdbc);
        MsgPutShort(m(), 1001);
        MsgPutShort(m(), k.size);
        MsgPutStr(m(), k.command);
        MsgSend(m());
        const WireReply r = WireRead(m());
        EXPECT_EQ(r.rc, k.rc) << k.command << " " << r.state << " " << r.text;
        EXPECT_EQ(r.state, k.state) << k.command;
        if (r.rc != 0) {
            if (std::string(k.state) == "S1000") {
                EXPECT_NE(r.text.find("Administrative command UpdateDictionary refused"), std::string::npos) << r.text;
            }
            continue;
        }
        int16_t ctype = 0;
        int32_t len = 0;
        MsgGetCVarInfo(m(), &ctype, &len);
        EXPECT_EQ(ctype, -2);
        char v[2100] = {};
        int32_t got = 0;
        MsgGetCVar(m(), ctype, v, sizeof v, &got);
        EXPECT_NE(std::string(v, static_cast<size_t>(got > 0 ? got : 0)).find(k.reply), std::string::npos) << k.command;
    }
}

// The engine's catalog functions are not there yet: each catalog request is answered as one the
// driver cannot serve, and the session goes on.
TEST_F(Info, DirectRecordsAndTransactions) {
    Open();
    const int32_t h = AllocStmt();
    WireRequest(m(), 74, h);
    MsgSend(m());
    EXPECT_EQ(WireRead(m()).rc, -1);
    EXPECT_EQ(MsgGetShort(m()), -1);
    EXPECT_EQ(MsgGetLong(m()), 0);
    EXPECT_TRUE(MsgEOM(m()));

    WireRequest(m(), 73, h);
    MsgPutShort(m(), 2);
    MsgPutLong(m(), 3);
    MsgPutBytes(m(), "abc", 3);
    MsgPutLong(m(), 1);
    MsgPutBytes(m(), "d", 1);
    MsgSend(m());
    EXPECT_EQ(WireRead(m()).rc, -1);
    // A key longer than its message is refused before anything is allocated.
    WireRequest(m(), 73, h);
    MsgPutShort(m(), 1);
    MsgPutLong(m(), 5000000);
    MsgSend(m());
    EXPECT_TRUE(WireRead(m()).zero_short);

    for (int16_t type : {0, 1}) {
        const WireReply t = Short(23, hdbc, type);
        EXPECT_EQ(t.id, 23);
        EXPECT_EQ(t.handle, hdbc);
        EXPECT_EQ(t.rc, 0);
    }
}

}  // namespace
