// The wire reader over any byte stream from a peer: frames and messages are read, values taken
// from them, and every bad frame or value is a recorded failure, never a crash or a read past
// the buffers.
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

#include "common/msg.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    int buf = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    size_t sent = 0;
    while (sent < size) {
        ssize_t w = write(sv[0], data + sent, size - sent);
        if (w <= 0) break;
        sent += size_t(w);
    }
    close(sv[0]);
    MsgPtr msg{MsgAlloc(4000, 4000, sv[1], 1000)};
    if (msg) {
        for (int round = 0; round < 64; ++round) {
            bool done = MsgExchange(msg.get(), [&] {
                MsgRcvBegin(msg.get());   // no time-out: the end of the stream is a failure of its own
                char text[300];
                char* p = text;
                for (int i = 0; i < 32 && !MsgEOM(msg.get()); ++i) {
                    switch (i % 4) {
                        case 0: MsgGetStr(msg.get(), &p, sizeof text); break;
                        case 1: MsgGetLong(msg.get()); break;
                        case 2: MsgGetBuf(msg.get(), &p, sizeof text); break;
                        default: MsgGetShort(msg.get()); break;
                    }
                }
                MsgRcvEnd(msg.get());
            });
            if (!done && msg->socket < 0) break;
            if (!done) MsgReadReset(msg.get());
        }
        if (msg->socket >= 0) close(msg->socket);
        msg->socket = -1;
    } else {
        close(sv[1]);
    }
    return 0;
}
