// session_fixture.h - a connected session for the statement, result and information tests: the
// "sales" data source, SvrMain forked on a loopback pair after the test has scripted the
// call-interface doubles, and a wire client that speaks the statement requests and reads the
// replies, result descriptions and fetch blocks back as small texts. The doubles' journal file
// shows what the session process handed the engine.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/inival.h"
#include "common/valcodec.h"
#include "server/sales_fixture.h"
#include "server/svrmain.h"
#include "tests/doubles/api_exec_doubles.h"
#include "tests/support/child.h"
#include "tests/support/netpair.h"
#include "tests/support/wireclient.h"

// The result description of a PREPARE, EXECDIRECT or catalog reply.
struct WireColInfo {
    int count = 0, widest = -1, prefetch = -1, params = -1;
    std::vector<std::pair<int16_t, int16_t>> types;   // C type, SQL type
};

// One parameter of a parameter block.
struct WireParam {
    int16_t number, sqltype;
    int16_t ctype;
    int32_t len;             // -1 NULL, -2 data at execution, else the value's length
    std::string value;       // text, or the 4 bytes of an integer in machine order
};

inline WireParam IntParam(int16_t n, int32_t v) {
    std::string b(4, '\0');
    std::memcpy(b.data(), &v, 4);
    return {n, 4, SQL_C_LONG_CODE, 4, b};
}
inline WireParam TextParam(int16_t n, const std::string& v) {
    return {n, 1, SQL_C_CHAR_CODE, static_cast<int32_t>(v.size()), v};
}

class WireSession : public ::testing::Test {
protected:
    void SetUp() override {
        exec_doubles() = ExecDoubles{};
        exec_doubles().journal = dir.Path("journal");
    }
    void TearDown() override {
        if (pid > 0 && c && c->socket >= 0) {
            WireRequest(c.get(), 9, hdbc);
            MsgExchange(c.get(), [&] { MsgSend(c.get()); });
            WireRead(c.get());
            WaitExit(pid);
        }
        exec_doubles() = ExecDoubles{};
    }

    // Makes the data source (extra [Configuration Settings] lines, extra lines of [sales]),
    // forks the session and connects; the client's receive frames are rcv_size bytes.
    // constr: the connection string (CONNECT's last field), none when empty.
    void Open(const std::string& settings = "", const std::string& source = "", size_t rcv_size = 4000,
              const std::string& constr = "") {
        ASSERT_TRUE(MakeSalesSource(dir, settings));
        if (!source.empty()) WriteFile(dir.Path("orvexsd.ini"), ReadFile(dir.Path("orvexsd.ini")) + source);
        np = std::make_unique<NetPair>();
        const int server = np->server, client = np->client, listener = np->listener;
        pid = ForkPeer([=] {
            close(client);
            close(listener);
            char path[INI_PATH_SIZE] = {};
            IniStamp stamp;
            if (checkIniFile(path, &stamp) == -1) setIniFileError(1);
            SvrMain(server);
        });
        np->CloseServer();
        c = WireClient(np->client, rcv_size);
        WireHello(c.get());
        std::vector<std::string> fields = {"sales", "ann", "pw", "", "", "", "", "tests"};
        if (!constr.empty()) fields.push_back(constr);
        WireConnect(c.get(), fields);
        const WireReply r = WireRead(c.get());
        ASSERT_TRUE(r.arrived);
        ASSERT_EQ(r.rc, 0) << r.state << " " << r.text;
        hdbc = r.handle;
        journal_from = ReadFile(dir.Path("journal")).size();   // the connect's own statements are not the test's
    }

    Msg* m() { return c.get(); }

    int32_t AllocStmt() {
        WireRequest(m(), 3, hdbc);
        MsgSend(m());
        const WireReply r = WireRead(m());
        EXPECT_EQ(r.id, 3);
        EXPECT_EQ(r.handle, hdbc);
        EXPECT_EQ(r.rc, 0);
        return MsgGetLong(m());
    }

    WireColInfo ReadColInfo() {
        WireColInfo ci;
        ci.count = MsgGetShort(m());
        if (ci.count) {
            ci.widest = static_cast<uint16_t>(MsgGetShort(m()));
            ci.prefetch = MsgGetShort(m());
            for (int i = 0; i < ci.count; ++i) {
                const int16_t ct = MsgGetShort(m());
                ci.types.push_back({ct, MsgGetShort(m())});
            }
        }
        ci.params = MsgGetShort(m());
        cols = ci;
        return ci;
    }

    // Sends the request built so far and reads a reply that carries a result description on
    // success (PREPARE, EXECDIRECT, the catalog requests).
    WireReply SendForColInfo(WireColInfo* ci) {
        MsgSend(m());
        WireReply r = WireRead(m());
        if (r.rc == 0 || r.rc == 1) {
            const WireColInfo got = ReadColInfo();
            if (ci) *ci = got;
        }
        resume = 0;
        return r;
    }

    WireReply Prepare(int32_t h, const std::string& text, WireColInfo* ci = nullptr) {
        WireRequest(m(), 19, h);
        MsgPutStr(m(), text.c_str());
        return SendForColInfo(ci);
    }

    static void PutParams(Msg* msg, const std::vector<WireParam>& params) {
        for (const WireParam& p : params) {
            MsgPutShort(msg, p.number);
            MsgPutShort(msg, p.sqltype);
            MsgPutLong(msg, 10);
            MsgPutShort(msg, 0);
            int32_t len = p.len;
            if (len == -1) {
                MsgPutCVarUnknown(msg, p.ctype, nullptr, &len);
            } else if (len == -2) {
                MsgPutShort(msg, p.ctype);
                MsgPutLen(msg, -2);
                MsgPutLen(msg, -2);
                MsgPutLong(msg, p.number);
            } else {
                MsgPutCVarUnknown(msg, p.ctype, p.value.data(), &len);
            }
        }
        MsgPutShort(msg, 0);
    }

    WireReply Execute(int32_t h, const std::vector<WireParam>& params = {}) {
        WireRequest(m(), 12, h);
        PutParams(m(), params);
        MsgSend(m());
        resume = 0;
        return WireRead(m());
    }

    WireReply ExecDirect(int32_t h, const std::string& text, const std::vector<WireParam>& params = {},
                         WireColInfo* ci = nullptr) {
        WireRequest(m(), 11, h);
        PutParams(m(), params);
        MsgPutStr(m(), text.c_str());
        return SendForColInfo(ci);
    }

    // A request with one u16 field and its reply header.
    WireReply Short(uint16_t id, int32_t h, int16_t v) {
        WireRequest(m(), id, h);
        MsgPutShort(m(), v);
        MsgSend(m());
        return WireRead(m());
    }

    // Reads one fetch block into entries: "rc=N" (with " STATE text" after -1 and 1) at a row
    // start, then one "VALUE" per column ("NULL", a number, or the text). The column position
    // carries over to the next block, which may start inside a row.
    std::vector<std::string> ReadBlock(bool* header_ok = nullptr, int32_t expect_handle = 0) {
        std::vector<std::string> out;
        const bool ok = MsgExchange(m(), [&] {
            MsgRcvBegin(m(), 10);
            if (m()->no_message) return;
            const int16_t id = MsgGetShort(m());
            const int32_t handle = MsgGetLong(m());
            const int16_t rc = MsgGetShort(m());
            if (header_ok) *header_ok = id == 13 && rc == 0 && (expect_handle == 0 || handle == expect_handle);
            while (!MsgEOM(m())) {
                if (resume == 0) {
                    const int16_t code = MsgGetShort(m());
                    std::string e = "rc=" + std::to_string(code);
                    if (code == -1 || code == 1) {
                        MsgGetLong(m());
                        char state[6] = {}, text[600] = {};
                        char* p = state;
                        MsgGetBuf(m(), &p, 5);
                        p = text;
                        MsgGetStr(m(), &p, sizeof text);
                        e += std::string(" ") + state + " " + (p ? p : "");
                    }
                    out.push_back(e);
                    if (code == 0 || code == 1) resume = cols.count > 0 ? 1 : 0;
                    continue;
                }
                const int16_t ct = cols.types[static_cast<size_t>(resume - 1)].first;
                std::vector<char> buf(1 << 20);
                int32_t len = 0;
                MsgGetCVar(m(), ct, buf.data(), static_cast<int32_t>(buf.size()), &len);
                if (len < 0) {
                    out.push_back("NULL");
                } else if (ct == SQL_C_LONG_CODE) {
                    int32_t v;
                    std::memcpy(&v, buf.data(), 4);
                    out.push_back(std::to_string(v));
                } else if (ct == SQL_C_DOUBLE_CODE) {
                    double d;
                    std::memcpy(&d, buf.data(), 8);
                    out.push_back(std::to_string(d));
                } else {
                    out.push_back(std::string(buf.data(), static_cast<size_t>(len)));
                }
                resume = resume == cols.count ? 0 : resume + 1;
            }
        });
        if (!ok) out.push_back("wire failure: " + std::string(m()->err_text));
        return out;
    }

    // FETCH and its block.
    std::vector<std::string> Fetch(int32_t h) {
        WireRequest(m(), 13, h);
        MsgSend(m());
        return ReadBlock();
    }

    // Every entry up to the block that carries a code other than 0, 1 and 2 (bounded).
    std::vector<std::string> FetchAll(int32_t h) {
        std::vector<std::string> all;
        for (int i = 0; i < 200; ++i) {
            const std::vector<std::string> b = Fetch(h);
            all.insert(all.end(), b.begin(), b.end());
            if (b.empty()) break;
            const std::string& last = b.back();
            if (last.rfind("rc=", 0) == 0 && last != "rc=0" && last != "rc=1" && last != "rc=2" && resume == 0) break;
        }
        return all;
    }

    // What the session handed the engine since the connect.
    std::string Journal() { return ReadFile(dir.Path("journal")).substr(journal_from); }

    // An INTEGER and a CHAR(10) column, values scripted as text.
    static ExecScript TwoColumns(std::vector<std::vector<ExecValue>> rows) {
        ExecScript sc;
        sc.columns = {{"ID", 4, 10}, {"NAME", 1, 10}};
        sc.rows = std::move(rows);
        return sc;
    }

    ScratchDir dir;
    std::unique_ptr<NetPair> np;
    MsgPtr c;
    pid_t pid = -1;
    int32_t hdbc = 0;
    WireColInfo cols;   // the last description read
    int resume = 0;     // next column of the current row (1-based); 0 at a row start
    size_t journal_from = 0;
};
