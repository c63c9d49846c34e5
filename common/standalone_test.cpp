// The common runtime stands alone: the client library, the interactive client and the
// responder link it without the engine. This program links only the common library and the
// test support; in one process it runs a typed-value round trip over loopback, an INI lookup and
// a log entry. CTest also runs scripts/symcheck over the program, which fails when it holds any
// symbol of the engine's library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/ini.h"
#include "common/log.h"
#include "common/msg.h"
#include "common/valcodec.h"
#include "tests/support/child.h"
#include "tests/support/netpair.h"

namespace {

TEST(CommonAlone, TypedRoundTripIniLookupAndLogEntry) {
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=1\n[Orders]\nTable=sales\n");
    const ChildResult r = RunInChild([&] {
        char table[32] = "";
        GetIniFileString("Orders", "Table", "", table, sizeof table, "orvexsd.ini");
        LOGMSG(nullptr, LOG_WRN, "lookup gave %s", table);

        NetPair net;
        MsgPtr cli(MsgAlloc(4000, 4000, net.client, 0));
        MsgPtr srv(MsgAlloc(4000, 4000, net.server, 0));
        const int32_t number = -123456789, number_len = 4, text_len = -3;
        const double real = 2.5;
        const int32_t real_len = 8;
        const bool sent = MsgExchange(cli.get(), [&] {
            MsgSndBegin(cli.get());
            MsgPutCVar(cli.get(), SQL_C_LONG_CODE, &number, &number_len);
            MsgPutCVar(cli.get(), SQL_C_DOUBLE_CODE, &real, &real_len);
            MsgPutCVar(cli.get(), SQL_C_CHAR_CODE, table, &text_len);
            MsgSend(cli.get());
        });
        int32_t got_number = 0, len = 0;
        double got_real = 0;
        char got_text[32] = "";
        const bool read = MsgExchange(srv.get(), [&] {
            MsgRcvBegin(srv.get());
            MsgGetCVar(srv.get(), SQL_C_LONG_CODE, &got_number, sizeof got_number, &len);
            MsgGetCVar(srv.get(), SQL_C_DOUBLE_CODE, &got_real, sizeof got_real, &len);
            MsgGetCVar(srv.get(), SQL_C_CHAR_CODE, got_text, sizeof got_text, &len);
        });
        std::printf("%d %d %d %g %s\n", sent, read, got_number, got_real, got_text);
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(r.out, "1 1 -123456789 2.5 sales\n");
    EXPECT_NE(ReadFile(dir.Path("vuzedor.log")).find("lookup gave sales."), std::string::npos);
}

}  // namespace
