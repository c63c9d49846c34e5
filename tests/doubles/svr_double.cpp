// Test double of the session's signal handler: the first call logs and ends the process with
// status 1 as the session would; later calls return. Tests reach it in forked children.
#include <csignal>
#include <unistd.h>

#include "common/log.h"
#include "head/svr_iface.h"

__attribute__((weak)) void SigFunc(int sig) {
    static bool ran = false;
    std::signal(sig, SIG_IGN);
    if (ran) return;
    ran = true;
    LOGMSG(nullptr, LOG_ERR, "Terminated by a signal %d", sig);
    _exit(1);
}
