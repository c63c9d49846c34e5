// unixserv.cpp - the server daemon: start-up, accept loop, session processes, reaping.
#include "server/unixserv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/ini.h"
#include "common/inival.h"
#include "common/log.h"
#include "common/prolog.h"
#include "common/qnnet.h"
#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/gen.h"
#include "server/svrmain.h"

namespace {

constexpr char kIni[] = "orvexsd.ini";
constexpr int kAcceptPollMs = 1000;   // the accept wakes this often to look at noted signals

volatile sig_atomic_t g_child = 0;     // SIGCHLD noted
volatile sig_atomic_t g_term = 0;      // SIGTERM noted

void sig_child(int) { g_child = 1; }
void Terminated(int sig) {
    if (!g_term) g_term = sig;
}

void SetSignal(int sig, void (*handler)(int)) {
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sa.sa_handler = sig == SIGCHLD ? sig_child : handler;
    sigaction(sig, &sa, nullptr);
}

// Collects every ended child without blocking and logs it.
void ReapChildren() {
    g_child = 0;
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) break;
        LOGMSG(nullptr, LOG_CON, "Child process %d ended, exit status = %d", static_cast<long>(pid), status);
    }
}

void MyLogFunction(const char* text) { LOGMSG(nullptr, LOG_ERR, "%s", text); }

[[noreturn]] void DaemonAbort(const char* text) {
    LOGMSG(nullptr, LOG_ERR, "%s", text);
    std::fflush(nullptr);
    _exit(1);
}

// Records the outcome of a validation: -1 marks the INI file in error, 0 clears the mark, 1
// (unchanged) keeps it.
void RecordValidation(int result) {
    if (result == -1) setIniFileError(1);
    else if (result == 0) setIniFileError(0);
}

void daemon_start(bool detach) {
    SetSignal(SIGTERM, Terminated);
    if (detach && getppid() != 1) {
        pid_t pid = fork();
        if (pid < 0) DaemonAbort("daemon_start: fork first child");
        if (pid > 0) _exit(0);
        if (setpgid(0, 0) != 0) DaemonAbort("daemon_start: change process group");
        signal(SIGHUP, SIG_IGN);
        pid = fork();
        if (pid < 0) DaemonAbort("daemon_start: fork second child");
        if (pid > 0) _exit(0);
    }
    for (int fd = 3; fd < 20; ++fd) close(fd);
    errno = 0;
    SetSignal(SIGCHLD, sig_child);
}

}  // namespace

std::string subs_pid(const std::string& name, long pid) {
    const size_t at = name.find('#');
    if (at == std::string::npos) return name;
    return name.substr(0, at) + std::to_string(pid) + name.substr(at + 1);
}

bool ServerListenAddress(const std::string& value, uint32_t* address) {
    if (value.empty()) {
        *address = INADDR_LOOPBACK;
        return true;
    }
    if (value == "*") {
        *address = INADDR_ANY;
        return true;
    }
    in_addr a{};
    if (inet_pton(AF_INET, value.c_str(), &a) != 1) return false;
    *address = ntohl(a.s_addr);
    return true;
}

int ServerDaemonMain(int argc, char** argv) {
    int limit = 1000;
    if (const char* e = std::getenv("MAX_ERROR")) limit = std::atoi(e);
    int port = kDefaultServerPort;
    bool detach = true;
    char path[INI_PATH_SIZE] = {};
    IniStamp stamp;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "-s", 2) == 0) return checkIniFile(path, &stamp) == -1 ? 255 : 0;
        if (std::strncmp(a, "port=", 5) == 0) port = std::atoi(a + 5);
        else if (std::strncmp(a, "-t", 2) == 0 || std::strncmp(a, "-v", 2) == 0) return 0;
        else if (std::strncmp(a, "-f", 2) == 0) detach = false;
    }
    daemon_start(detach);
    // The field conversions and the GENERIC driver live above the engine, which reaches them
    // only through what is installed here, before the first connection.
    CONV_InstallColumnOps();
    GEN_Install();

    char monin[64] = {}, monout[64] = {};
    GetIniString("Debug", "NetMonInput", "", monin, sizeof monin, kIni);
    GetIniString("Debug", "NetMonOutput", "", monout, sizeof monout, kIni);
    RecordValidation(checkIniFile(path, &stamp));

    char listen_at[64] = {};
    GetIniString("Configuration Settings", "ListenAddress", "", listen_at, sizeof listen_at, kIni);
    uint32_t address = 0;
    if (!ServerListenAddress(listen_at, &address)) {
        std::fprintf(stderr, "\nCannot start server with port number %d.\n", port);
        LOGMSG(nullptr, LOG_ERR, "ListenAddress %s is no IPv4 address", listen_at);
        std::fflush(nullptr);
        _exit(1);
    }
    // A queue of only a few connections overflows when many clients connect at once (the
    // kernel then falls back to SYN cookies and a client may find its connection gone): the
    // queue is as long as the system allows.
    const int lsock = QNNetServerInit2(port, SOMAXCONN, address);
    if (lsock < 0) {
        const int e = errno;
        std::fprintf(stderr, "\nCannot start server with port number %d.\n", port);
        char text[64];
        std::snprintf(text, sizeof text, "NetServerInit failed. Unix errno %d", e);
        DaemonAbort(text);
    }
    std::printf("\nServer started successfully.");
    std::fflush(stdout);
    LOGMSG(nullptr, LOG_CON, "orvexsd started on port %d", port);

    close(0);
    close(1);
    close(2);
    open("/dev/null", O_RDONLY);
    open("/dev/null", O_WRONLY);
    open("/dev/null", O_WRONLY);
    QNNetLogErrFunc(MyLogFunction);

    int failures = 0;
    for (;;) {
        if (g_child) ReapChildren();
        if (g_term) {
            LOGMSG(nullptr, LOG_ERR, "Parent server terminated by a signal %d", static_cast<int>(g_term));
            std::fflush(nullptr);
            _exit(0);
        }
        int interrupted = 0;
        const int client = QNNetAcceptConnTOut2(lsock, 0, kAcceptPollMs, &interrupted);
        if (client == -2) continue;   // no client within the poll, or a signal: look at the flags
        if (client < 0) {
            if (limit != -1 && ++failures > limit) DaemonAbort("main:NetAcceptConnect");
            continue;
        }
        failures = 0;
        RecordValidation(checkIniFile(path, &stamp));
        const pid_t pid = fork();
        if (pid < 0) DaemonAbort("main:fork");
        if (pid > 0) {
            QNGentleNetDisconnect(client);
            continue;
        }
        close(lsock);
        signal(SIGCHLD, SIG_DFL);
        PROLOG_SetClientAddr(QNNetClientIP(client));   // the session's profiler entries name its client
        QNInitNetMonitor(subs_pid(monin, getpid()).c_str(), subs_pid(monout, getpid()).c_str());
        SvrMain(client);
    }
}
