// child.cpp - the network test responder echod (see child.h).
#include "tools/child.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "head/bytes.h"
#include "tools/packet.h"

namespace {

// Runs a one-client TCP responder that logs each step as it goes. The main routine logs its start,
// picks the port, sets up the listening socket and accepts one connection, then alternates between
// receiving a packet and dispatching its command until a handler returns 0 or a receive fails.
// Handlers reply on the same socket and report through the dated logger. Both loggers end in this
// function, which writes the file first and standard output second, so the two carry the same
// lines in the same order.
void log_to_file(const std::string& line) {
    // Appended and closed again for every line, so a crash loses nothing; never through a link
    // planted under the predictable name.
    int fd = ::open(ECHOD_LOG_FILE, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Without a log file the failure can only go to standard output. The exit is direct, so the
    // usual terminating line is not printed in this case.
    if (fd < 0) {
        std::printf("FATAL Error: Log file could not be opened\n");
        std::fflush(stdout);
        std::exit(ECHOD_EXIT_FAILURE);
    }
    const char* p = line.data();
    size_t left = line.size();
    // write may take only part of the line, so the loop advances by what was taken. An error other
    // than an interruption gives up on the file, but the line still reaches standard output.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= size_t(n);
    }
    ::close(fd);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// A dated log line with one number filled in.
void date_logf(const char* format, unsigned long value) {
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    DateLogFunction(text);
}

void fail_setup(const char* format) {
    char text[160];
    // errno is read before any logging call can change it, so callers must come here directly
    // after the call that failed. The format must hold exactly one %d.
    std::snprintf(text, sizeof text, format, errno);
    LogFunction(text);
    CleanupAndExit(ECHOD_EXIT_FAILURE);
}

// The absorption test: n raw bytes "w", one receive each; the verdict is replied 6 or 7.
void absorb(int sock, const uint8_t* data, uint32_t length) {
    bool ok = false;
    // The packet's data holds only the count, as four big-endian bytes. The characters themselves
    // follow the packet as raw bytes on the socket. A count of 0 reads nothing and passes.
    if (length >= 4) {
        uint32_t n = get_u32be(data);
        date_logf("Beginning single character absorption test of %lu characters", n);
        ok = true;
        for (uint32_t i = 0; i < n; ++i) {
            char c = 0;
            ssize_t got;
            do got = ::recv(sock, &c, 1, 0); while (got < 0 && errno == EINTR);
            // A closed connection (0), a receive error and a wrong byte all end the test at once
            // with the same FAIL verdict.
            if (got != 1 || c != 'w') {
                ok = false;
                break;
            }
        }
    }
    if (ok) {
        SendSimpleTCPPacket(sock, TCP_REPLY_ABSORB_OK);
        DateLogFunction("Single character absorption test OK!");
        return;
    }
    // A packet too short to hold the count cannot start a test: it fails like a bad character.
    DateLogFunction("Failed to receive single character");
    DateLogFunction(SendSimpleTCPPacket(sock, TCP_REPLY_ABSORB_FAIL) ? "Sent FAIL OK!"
                                                                      : "Error sending FAIL reply");
}

// The result tells the session loop whether to go on. Only a failed send ends the session; when no
// reply packet can be allocated, the client gets no answer but may send further packets.
int echo(int sock, const uint8_t* data, uint32_t length) {
    date_logf("Echoing packet of %lu bytes", length);
    TCPPacket* reply = CreateTCPPacket(TCP_REPLY_ECHO, data, length);
    if (!reply) {
        DateLogFunction("Memory allocation failure");
        return 1;
    }
    int sent = SendTCPPacket(sock, reply);
    DeleteTCPPacket(reply);
    if (!sent) {
        DateLogFunction("Failed sending reply packet");
        return 0;
    }
    DateLogFunction("Packet echoed OK!");
    return 1;
}

void single_char(int sock) {
    DateLogFunction("Sending single character reply");
    const char w = 'w';
    ssize_t n;
    // MSG_NOSIGNAL turns a write to a closed connection into an error that can be logged, where
    // SIGPIPE would by default end the process.
    do n = ::send(sock, &w, 1, MSG_NOSIGNAL); while (n < 0 && errno == EINTR);
    if (n == 1) DateLogFunction("Single character reply sent OK");
    else if (n < 0) LogSocketError(errno);
    else DateLogFunction("Socket has closed!");
}

}  // namespace

void LogFunction(const char* text) { log_to_file(std::string(text) + "\n"); }

void DateLogFunction(const char* text) {
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // asctime_r ends its text with a new line, which is cut off so that stamp and message share
    // one line. If the time cannot be converted, the line starts with the blank alone.
    if (localtime_r(&now, &tm) && asctime_r(&tm, stamp)) {
        size_t n = std::strlen(stamp);
        if (n && stamp[n - 1] == '\n') stamp[n - 1] = '\0';
    }
    log_to_file(std::string(stamp) + " " + text + "\n");
}

void CleanupAndExit(int status) {
    std::printf("Pingwell is terminating\n");
    std::fflush(stdout);
    std::exit(status);
}

uint16_t EchodPort(int argc, char** argv) {
    if (argc < 2) return ECHOD_DEFAULT_PORT;
    const char* a = argv[1];
    char* end = nullptr;
    errno = 0;
    // strtoul would accept leading blanks and a sign, and turn "-5" into a huge number, so the
    // first character must be a digit. In "12x" the parse stops at the x, and the end check below
    // refuses it.
    unsigned long v = (*a >= '0' && *a <= '9') ? std::strtoul(a, &end, 10) : 0;
    // A port that does not fit 16 bits would otherwise wrap round to some other port.
    if (v == 0 || v > 65535 || errno != 0 || (end && *end != '\0')) {
        LogFunction("Invalid port number -defaulting to 4001");
        return ECHOD_DEFAULT_PORT;
    }
    return static_cast<uint16_t>(v);
}

// Returns the session loop's go-on flag. The data still belongs to the caller, which frees it
// after this returns, so no handler may keep the pointer.
int ProcessCommand(int sock, const uint8_t* data, uint32_t length, uint16_t command) {
    switch (command) {
    case TCP_CMD_QUIT:
        DateLogFunction("Received QUIT message OK! - Pingwell Server will Quit");
        return 0;
    case TCP_CMD_ECHO:
        return echo(sock, data, length);
    case TCP_CMD_ABSORB:
        absorb(sock, data, length);
        return 1;
    case TCP_CMD_CHAR:
        single_char(sock);
        return 1;
    default:
        date_logf("Unknown PINGWELL command id:%lu", command);
        return 1;
    }
}

void ChildMain(int argc, char** argv) {
    // Logging comes before any socket work, so an unusable log file ends the program before it
    // takes the port.
    LogFunction("Pingwell Server v3.0 " __DATE__ " " __TIME__);
    uint16_t port = EchodPort(argc, argv);
    char text[96];
    // This text brings its own new line and LogFunction adds another, so a blank line follows it
    // in the log.
    std::snprintf(text, sizeof text, "Preparing to accept connections on port %u\n", unsigned(port));
    LogFunction(text);

    int lsock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lsock < 0) fail_setup("Windows Sockets error %d: Couldn't create socket.\n");
    int on = 1;
    ::setsockopt(lsock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);   // a quick restart can rebind
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);   // the path under test comes from another machine
    if (::bind(lsock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        fail_setup("Windows  Sockets error  %d: Couldn't bind socket.\n");
    LogFunction("About to listen");
    if (::listen(lsock, 1) < 0) fail_setup("Windows Sockets error %d: Couldn't set up listen on socket.\n");
    LogFunction("About to accept");
    int sock;
    do sock = ::accept4(lsock, nullptr, nullptr, SOCK_CLOEXEC); while (sock < 0 && errno == EINTR);
    if (sock < 0)
        fail_setup("Windows Sockets error %d: Couldn't accept incoming                  connection on socket.\n");
    ::close(lsock);   // one client per run

    // Hands the packet code the dated logger before the first packet is read.
    SetLogErrorFunction(DateLogFunction);
    DateLogFunction("ChildProcess accepted socket");
    for (;;) {
        uint8_t* data = nullptr;
        uint32_t length = 0;
        uint16_t command = 0;
        if (!ReceiveAllocTCPPacket(sock, &data, &length, &command)) {
            DateLogFunction("Receive packet failed");
            break;
        }
        int go_on = ProcessCommand(sock, data, length, command);
        std::free(data);
        if (!go_on) break;
    }
    DateLogFunction("ChildProcess closed socket");
    ::close(sock);
    // Goes to standard output only, just before the last log line. It is printed after a failed
    // receive too, and the exit status is 0 in both cases.
    std::printf("All OK!\n");
    DateLogFunction("Terminating.");
    CleanupAndExit(0);
}
