// locklog.cpp - the lock trace log (see locklog.h).
#include "engine/bbfiles/locklog.h"

#include <cstdio>
#include <unistd.h>

#include "engine/bbfiles/bblog.h"

namespace {

// Keeps one append-mode trace stream for the process: LogInit opens it, LogEnd closes it, and the
// writers return at once while it is null. LogLock leaves its line unfinished, so LogEndLock has
// to follow before another request or unlock is logged.
struct LockLogState {
    FILE* log = nullptr;
};
LockLogState g_locklog;

}  // namespace

int LogInit(const char* name) {
    LogEnd();
    int fd = BBLOG_OpenPrivate(name && *name ? name : "BBLock.log");
    if (fd < 0) return 1;
    g_locklog.log = fdopen(fd, "a");
    if (!g_locklog.log) {
        // A failed fdopen has not taken over fd, so it is closed here.
        close(fd);
        return 1;
    }
    return 0;
}

void LogEnd() {
    if (g_locklog.log) fclose(g_locklog.log);
    g_locklog.log = nullptr;
}

bool LogIsOpen() { return g_locklog.log != nullptr; }

void LogLock(int lock_id, const char* name, long start, int len) {
    if (!g_locklog.log) return;
    // The name is cut to ten characters: "CUSTOMERS-MAIN" is logged as "CUSTOMERS-".
    fprintf(g_locklog.log, "Locking id = %d, %.10s Start = %ld Len = %d ", lock_id, name ? name : "", start, len);
    fflush(g_locklog.log);
}

void LogEndLock(int code) {
    if (!g_locklog.log) return;
    if (code == 0) fprintf(g_locklog.log, " OK\n");
    else fprintf(g_locklog.log, " Failed. Error code = %d\n", code);
    fflush(g_locklog.log);
}

void LogUnlock(int lock_id) {
    if (!g_locklog.log) return;
    fprintf(g_locklog.log, "Unlock %d\n", lock_id);
    fflush(g_locklog.log);
}
