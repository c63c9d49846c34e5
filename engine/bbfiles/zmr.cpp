// zmr.cpp - the map-server client.
#include "engine/bbfiles/zmr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>
#include <vector>

#include "engine/api/tab.h"
#include "head/bytes.h"

namespace {

// A message buffer of n text bytes.
std::vector<uint8_t> buffer(size_t n) { return std::vector<uint8_t>(sizeof(long) + n + 8, 0); }

// Copies the text behind a leading long, where System V queues expect the message type. The size
// given to msgsnd leaves that long out.
bool send(int q, const uint8_t* text, size_t n) {
    std::vector<uint8_t> b = buffer(n);
    long type = 1;
    std::memcpy(b.data(), &type, sizeof type);
    std::memcpy(b.data() + sizeof(long), text, n);
    // A signal can interrupt the call before the message is queued, so EINTR repeats it; other
    // errors end the send.
    while (msgsnd(q, b.data(), n, 0) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Receives a message of the type within ms milliseconds: its text length, or -1.
long receive(int q, long type, std::vector<uint8_t>* text, size_t cap, int ms) {
    std::vector<uint8_t> b = buffer(cap);
    // Polls without blocking and sleeps 10 ms between tries, so a limit of 5000 allows about 500
    // sleeps. Time spent outside the sleeps is not counted.
    for (int waited = 0;; waited += 10) {
        // MSG_NOERROR cuts an overlong message to cap bytes; without it the call would fail and
        // the message would stay in the queue.
        ssize_t n = msgrcv(q, b.data(), cap, type, IPC_NOWAIT | MSG_NOERROR);
        if (n >= 0) {
            text->assign(b.begin() + sizeof(long), b.begin() + sizeof(long) + n);
            return long(n);
        }
        if (errno != ENOMSG && errno != EINTR) return -1;
        if (waited >= ms) return -1;
        usleep(10000);
    }
}

bool field_beyond_record(BBF* bbf, char op) {
    for (size_t i = 0; i < bbf->fields.size(); ++i) {
        const BBF_FIELD& f = bbf->fields[i];
        // Offsets count from 1 and the start alone decides: with a record of 4 bytes, offset 4 is
        // inside and 5 is beyond. Offsets of 0 or less are skipped.
        if (f.offset <= 0 || f.offset - 1 < bbf->reclen) continue;
        COL* col = bbf->table != nullptr ? TAB_Column(bbf->table, int(i)) : nullptr;
        if (col == nullptr) continue;
        // After a read it matters whether the column is wanted; before a write, whether its value
        // changed.
        if (op == 'I' ? (COL_IsActive(col) || COL_IsConditional(col)) : COL_HasChanged(col)) return true;
    }
    return false;
}

[[noreturn]] void fail(BBF* bbf, const char* text) {
    TAB_Error(bbf->table, errno, __FILE__, __LINE__, text);
}

}  // namespace

void ZMR_Register(BB_CONN* conn, const char* path) {
    conn->map_queue = -1;
    FILE* f = std::fopen(path, "rbe");
    if (f == nullptr) return;
    int32_t words[2] = {};
    size_t n = std::fread(words, sizeof words[0], 2, f);
    std::fclose(f);
    // From here on each early return leaves 0, meaning configured but unreachable. The queue id is
    // stored last, after a full reply has arrived.
    conn->map_queue = 0;
    if (n != 2 || words[0] != ZMR_MAGIC) return;
    int q = msgget(key_t(words[1]), 0);
    if (q < 0) return;
    const uint8_t reg[2] = {0x00, 0x01};
    if (!send(q, reg, sizeof reg)) return;
    std::vector<uint8_t> reply;
    // No client id is known yet, so the reply type is built from the key's low 16 bits. The test
    // for less than 4 covers both a timeout and a short reply.
    if (receive(q, 0x10000L + (words[1] & 0xFFFF), &reply, 4, ZMR_REGISTER_WAIT_MS) < 4) return;
    conn->map_client = int8_t(reply[3]);
    conn->map_key = words[1] & 0xFFFF;
    conn->map_queue = q;
}

void ZMR_Release(BB_CONN* conn) {
    if (conn->map_queue <= 0) return;
    const uint8_t rel[4] = {0x00, 0x02, 0x00, uint8_t(conn->map_client)};
    send(conn->map_queue, rel, sizeof rel);
    conn->map_queue = -1;
}

int ZMR_Map(BBF* bbf, char op) {
    BB_CONN* c = bbf->conn;
    if (c == nullptr || c->map_queue < 0) return -1;
    // Checked before the unreachable state, so a missing server fails only statements that need
    // the mapping.
    if (!field_beyond_record(bbf, op)) return 0;
    if (c->map_queue == 0) fail(bbf, "no ZMR map server accessible");
    // 'I' sends the plain record and gets the extended one back; otherwise it is the reverse. With
    // lengths 4 and 8, 'I' sends 33 + 4 bytes and needs a reply of at least 41.
    const size_t data = size_t(op == 'I' ? bbf->reclen : bbf->extlen);
    const size_t copy = size_t(op == 'I' ? bbf->extlen : bbf->reclen);
    // The record must hold the larger form, since it is both the source of the request and the
    // target of the reply.
    if (bbf->record.size() < (data > copy ? data : copy)) bbf->record.resize(data > copy ? data : copy, 0);
    std::vector<uint8_t> msg(ZMR_HEADER + data, 0);
    put_u16be(msg.data(), uint16_t(c->map_client));
    msg[2] = uint8_t(op);
    std::memcpy(msg.data() + 3, bbf->sql_name.data(), bbf->sql_name.size() < 30 ? bbf->sql_name.size() : 30);
    std::memcpy(msg.data() + ZMR_HEADER, bbf->record.data(), data);
    if (!send(c->map_queue, msg.data(), msg.size())) fail(bbf, "msgsnd failure");
    std::vector<uint8_t> reply;
    // Gives each client its own type: client 3 waits on 3 * 65536 plus the key's low 16 bits.
    long type = long(c->map_client) * 65536 + c->map_key;
    long n = receive(c->map_queue, type, &reply, size_t(bbf->extlen) + ZMR_HEADER, ZMR_REPLY_WAIT_MS);
    // A reply that does not hold the whole copy, or answers for another table, is not ours.
    if (n < long(ZMR_HEADER + copy) || std::memcmp(reply.data() + 3, msg.data() + 3, 30) != 0)
        fail(bbf, "msgrcv faulure");
    // Reached only after the length and name checks, so a refused reply does not overwrite record
    // bytes.
    std::memcpy(bbf->record.data(), reply.data() + ZMR_HEADER, copy);
    return 0;
}
