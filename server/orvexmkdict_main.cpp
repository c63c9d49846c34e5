// orvexmkdict_main.cpp - the administrator's program that makes a data source's new dictionary
// on the server machine itself: run in the server's data directory (its orvexsd.ini), it
// connects to the engine in-process with the new-dictionary password and disconnects.
//   orvexmkdict DSN
// DSN must be listed as active in [Data Sources]. Exit status 0 when the dictionary was made;
// 1 with the reason on standard error when it was not (an existing dictionary is never
// touched: the store only creates a new file); 2 for a wrong command line. The login is the
// user running the program; a data source with Security on refuses it, since no password is
// asked for. Over the wire the same mode is an administrator's only (AdminUsers): here
// whoever can write the data directory decides.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/ini.h"
#include "common/util.h"
#include "engine/api/odbcapi.h"
#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/gen.h"

namespace {

std::string LoginName() {
    if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr && pw->pw_name[0] != '\0')
        return pw->pw_name;
    return "none";
}

void PrintErrors(int32_t henv, int32_t hdbc) {
    char state[6] = "", text[1024] = "";
    int32_t native = 0;
    int16_t len = 0;
    for (int16_t rc = SQLError(henv, hdbc, 0, state, &native, text, sizeof text, &len); rc == 0 || rc == 1;
         rc = SQLError(henv, hdbc, 0, state, &native, text, sizeof text, &len))
        std::fprintf(stderr, "[%s] %s\n", state, text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: orvexmkdict DSN   (in the directory of the server's orvexsd.ini)\n");
        return 2;
    }
    const char* dsn = argv[1];
    // Only a data source the server offers: the engine would otherwise make a file named after
    // whatever was typed.
    char active[21] = "";
    GetIniString("Data Sources", dsn, "Not Active", active, sizeof active, "orvexsd.ini");
    if (qnstrnicmp(active, "Not Active", 20) == 0) {
        std::fprintf(stderr, "orvexmkdict: %s is no active data source of orvexsd.ini's [Data Sources]\n", dsn);
        return 1;
    }
    // The same set-up as the daemon's before its first connection: the dictionary's creation
    // configures every driver the server has.
    CONV_InstallColumnOps();
    GEN_Install();
    int32_t henv = 0, hdbc = 0;
    if (SQLAllocEnv(&henv) != 0 || SQLAllocConnect(henv, &hdbc) != 0) {
        std::fprintf(stderr, "orvexmkdict: no engine connection could be made\n");
        return 1;
    }
    const std::string user = LoginName();
    const int16_t rc = SQLConnect(hdbc, dsn, -3, user.c_str(), -3, "$$ZADUZOZOR C", -3);
    if (rc != 0 && rc != 1) {
        std::fprintf(stderr, "orvexmkdict: the dictionary of %s was not made:\n", dsn);
        PrintErrors(henv, hdbc);
        return 1;
    }
    SQLDisconnect(hdbc);
    std::printf("The dictionary of %s has been made.\n", dsn);
    return 0;
}
