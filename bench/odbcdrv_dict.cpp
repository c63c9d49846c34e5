// odbcdrv_dict.cpp - the one part of the driver comparison that runs the engine in-process: the
// data source's dictionary is made with the new-dictionary password before the server starts
// (a server refuses to make one for a client). Kept apart from the manager's headers, whose
// names and constants are the engine's too.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine/api/odbcapi.h"

bool BenchMakeDictionary(const std::string& dir, const std::string& dsn) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(2);
        int32_t henv = 0, hdbc = 0;
        if (SQLAllocEnv(&henv) != SQL_OK || SQLAllocConnect(henv, &hdbc) != SQL_OK) _exit(3);
        if (SQLConnect(hdbc, dsn.c_str(), -3, "bench", -3, "$$ZADUZOZOR C", -3) != SQL_OK) _exit(4);
        _exit(SQLDisconnect(hdbc) == SQL_OK ? 0 : 5);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
