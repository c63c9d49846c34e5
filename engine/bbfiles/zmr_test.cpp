// The map-server client against a stand-in server speaking the messages of the queue.
#include "engine/bbfiles/zmr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/bbfiles/bbrec.h"
#include "head/bytes.h"
#include "head/codes.h"
#include "head/trap.h"
#include "tests/support/child.h"

namespace {

// Plays the map server in a forked child and checks what ZMR_Register, ZMR_Map and ZMR_Release
// send and accept. The Mapped fixture owns a private queue, a two-column table and a map file
// naming the queue's key. Both sides use the one queue and are kept apart by message type:
// requests are type 1, replies use types derived from the key and client id. Tests that need
// answers start Server before registering, because it expects one registration and then one map
// request.
struct Queue {
    key_t key = key_t(0x5A000000 + (getpid() & 0xFFFFF));
    // IPC_EXCL refuses a queue that already exists, leaving -1 here, which SetUp checks. The key
    // must be declared first, since members are initialised in that order.
    int id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    ~Queue() { msgctl(id, IPC_RMID, nullptr); }
    long Pending() {
        msqid_ds ds {};
        msgctl(id, IPC_STAT, &ds);
        return long(ds.msg_qnum);
    }
};

void Send(int q, long type, const std::vector<uint8_t>& text) {
    std::vector<uint8_t> b(sizeof(long) + text.size());
    std::memcpy(b.data(), &type, sizeof type);
    std::memcpy(b.data() + sizeof(long), text.data(), text.size());
    msgsnd(q, b.data(), text.size(), 0);
}
std::vector<uint8_t> Receive(int q, long type) {
    std::vector<uint8_t> b(sizeof(long) + 4096);
    // Blocks until a message of the type arrives, so the server child simply waits for the client.
    ssize_t n = msgrcv(q, b.data(), 4096, type, 0);
    return n < 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(b.begin() + sizeof(long), b.begin() + sizeof(long) + n);
}

// A server answering one registration with client id 3, then one map request by the reply
// reply(request) (empty: no answer).
pid_t Server(const Queue& q, std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> reply) {
    pid_t p = fork();
    if (p != 0) return p;
    std::vector<uint8_t> reg = Receive(q.id, 1);
    Send(q.id, 0x10000L + (q.key & 0xFFFF), {0, 0, 0, 3});
    std::vector<uint8_t> req = Receive(q.id, 1);
    std::vector<uint8_t> r = reply(req);
    // The type repeats the client's own sum for id 3. An empty reply sends nothing.
    if (!r.empty()) Send(q.id, 3L * 65536 + (q.key & 0xFFFF), r);
    // _exit skips destructors, so the child does not remove the queue the parent is still using.
    // Its status tells whether the registration bytes were right.
    _exit(reg == std::vector<uint8_t>{0, 1} ? 0 : 1);
}

// A table with NAME A 1-4 in the record and NOTE A 5-8 beyond it.
struct Mapped : ::testing::Test {
    ScratchDir dir;
    Queue q;
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    STMT* stmt = STMT_New(con);
    TAB* tab = nullptr;
    BB_CONN conn;
    BBF bbf;
    void SetUp() override {
        ASSERT_GE(q.id, 0);
        tab = TAB_New(stmt, "T1", 2, 0);
        TAB_AddCol(tab, 1, SQL_CHAR_CODE, 4, 0, "NAME", 1, 1);
        TAB_AddCol(tab, 2, SQL_CHAR_CODE, 4, 0, "NOTE", 1, 1);
        TAB_AllocBuffers(tab);
        bbf.table = tab;
        bbf.conn = &conn;
        bbf.sql_name = "CUSTOMERS";
        bbf.reclen = 4;
        bbf.extlen = 8;
        bbf.record = {'N', 'A', 'M', 'E', 0, 0, 0, 0};
        // With a record length of 4, offset 1 lies inside the record and offset 5 starts just
        // beyond it, so only NOTE calls for the server.
        for (short off : {1, 5}) {
            BBF_FIELD f;
            f.kind = BBK_A, f.offset = off, f.length = 4;
            bbf.fields.push_back(f);
        }
        uint8_t file[8];
        int32_t words[2] = {ZMR_MAGIC, int32_t(q.key)};
        std::memcpy(file, words, 8);
        ASSERT_TRUE(WriteFile(dir.Path("ZMRMAP"), std::string(reinterpret_cast<char*>(file), 8)));
    }
    void TearDown() override {
        // Destroyed in reverse order of creation: statement, connection, environment.
        STMT_Destroy(stmt);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    bool Traps(char op) {
        try {
            // A return value of -1 or 0 counts as no trap; only the thrown table error does.
            ZMR_Map(&bbf, op);
        } catch (const ErrorTrap&) {
            return true;
        }
        return false;
    }
};

TEST_F(Mapped, ARecordGoesThroughTheServerAndComesBackExtended) {
    std::vector<uint8_t> seen;
    pid_t p = Server(q, [](const std::vector<uint8_t>& req) {
        // Returns the request's 33 header bytes unchanged, since the client compares the table
        // name in them.
        std::vector<uint8_t> r(req.begin(), req.begin() + ZMR_HEADER);
        const char ext[] = "NAMEnote";
        r.insert(r.end(), ext, ext + 8);
        return r;
    });
    ZMR_Register(&conn, dir.Path("ZMRMAP").c_str());
    ASSERT_GT(conn.map_queue, 0);
    EXPECT_EQ(conn.map_client, 3);
    EXPECT_EQ(ZMR_Map(&bbf, 'I'), 0);
    EXPECT_EQ(std::string(bbf.record.begin(), bbf.record.end()), "NAMEnote");
    int status = 0;
    waitpid(p, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ZMR_Release(&conn);
    // The server has already exited, so the test itself takes the release message from the queue.
    std::vector<uint8_t> rel = Receive(q.id, 1);
    EXPECT_EQ(rel, (std::vector<uint8_t>{0, 2, 0, 3}));
}

TEST_F(Mapped, NoFieldBeyondTheRecordInUseSendsNothing) {
    conn.map_queue = q.id;   // configured and reachable
    // Column indexes start at 0, so 1 is NOTE, the field beyond the record. Activity governs 'I'
    // and the changed flag governs 'O', so each is switched off before its call.
    COL_SetNotActive(TAB_Column(tab, 1));
    EXPECT_EQ(ZMR_Map(&bbf, 'I'), 0);
    TAB_Column(tab, 1)->changed = 0;
    EXPECT_EQ(ZMR_Map(&bbf, 'O'), 0);
    EXPECT_EQ(q.Pending(), 0);
    conn.map_queue = -1;   // none configured
    COL_SetActive(TAB_Column(tab, 1));
    // NOTE is wanted again, yet the result is -1: the missing configuration is tested before the
    // fields.
    EXPECT_EQ(ZMR_Map(&bbf, 'I'), -1);
}

TEST_F(Mapped, AQueueWithoutAServerCountsAsUnreachableWithinTheBound) {
    auto t0 = std::chrono::steady_clock::now();
    ZMR_Register(&conn, dir.Path("ZMRMAP").c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(conn.map_queue, 0);
    // The registration wait is 5 seconds; 7 leaves room for scheduling delays.
    EXPECT_LT(s, 7.0);
    EXPECT_TRUE(Traps('I'));   // "no ZMR map server accessible"
    ZMR_Register(&conn, dir.Path("none").c_str());
    EXPECT_EQ(conn.map_queue, -1);
    // Eight bytes fill both words, so the file is refused for its first word and not for its
    // length.
    ASSERT_TRUE(WriteFile(dir.Path("bad"), "12345678"));
    ZMR_Register(&conn, dir.Path("bad").c_str());
    EXPECT_EQ(conn.map_queue, 0);
}

TEST_F(Mapped, AShortReplyOrOneForAnotherTableIsRefused) {
    struct Case { const char* name; std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> reply; };
    const Case cases[] = {
        {"short", [](const std::vector<uint8_t>& req) { return std::vector<uint8_t>(req.begin(), req.begin() + 20); }},
        {"without the whole copy",
         [](const std::vector<uint8_t>& req) {
             std::vector<uint8_t> r(req.begin(), req.begin() + ZMR_HEADER);
             // 33 + 5 = 38 bytes, three fewer than the 41 that an extended record of 8 needs.
             r.insert(r.end(), 5, 'x');
             return r;
         }},
        {"another table",
         [](const std::vector<uint8_t>& req) {
             std::vector<uint8_t> r(req.begin(), req.begin() + ZMR_HEADER);
             // Byte 3 is the first of the table name. The reply has its full 41 bytes, so the name
             // alone causes the refusal.
             r[3] = 'X';
             r.insert(r.end(), 8, 'x');
             return r;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t p = Server(q, c.reply);
        ZMR_Register(&conn, dir.Path("ZMRMAP").c_str());
        ASSERT_GT(conn.map_queue, 0);
        bbf.record = {'N', 'A', 'M', 'E', 0, 0, 0, 0};
        EXPECT_TRUE(Traps('I'));
        // A refused reply must leave the record as it was, including the zero bytes; the explicit
        // length 8 keeps them in the comparison.
        EXPECT_EQ(std::string(bbf.record.begin(), bbf.record.end()), std::string("NAME\0\0\0\0", 8));
        waitpid(p, nullptr, 0);
        // Takes out the errors of this case so that they do not pile up on the statement shared by
        // the next.
        while (STMT_GetError(stmt) != nullptr) {}
    }
}

}  // namespace
