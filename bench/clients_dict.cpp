// clients_dict.cpp - the clients' benchmark data directory (clients_dict.h).
#include "bench/clients_dict.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "engine/api/con.h"
#include "engine/api/conlogin.h"
#include "engine/api/objutil.h"
#include "engine/api/env.h"
#include "engine/api/gr.h"
#include "engine/api/map.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqlexec.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/ker.h"
#include "head/trap.h"

namespace {

// Builds the two dictionaries in one forked child per data source. The parent writes the creating
// form of the INI first; the child moves into the directory, connects as root, runs its statements
// and hands the failed step back as its exit code. The parent waits for "demo" before starting
// "open", stops at the first failure, and rewrites the INI without the creation settings only when
// both have succeeded.
std::string Ini(const std::string& dir, int port, bool creating) {
    std::string ini = "[Configuration Settings]\nLogLevel=1\n" + std::string(creating ? "AdminUsers=root\n" : "") +
                      "DefaultServer=127.0.0.1\nDefaultPort=" + std::to_string(port) + "\n[Data Sources]\ndemo=Active\nopen=Active\n";
    for (const char* dsn : {"open", "demo"})
        ini += std::string("[") + dsn + "]\nTempDir=" + dir + "\nDictionary=" + dir + "/" + dsn + ".kpr\nSecurity=None\n" +
               (creating ? "NewDictionaryDir=" + dir + "\n" : "");
    return ini;
}

// In the child: 0, or the step that failed.
int Make(const char* dsn, const std::vector<std::string>& statements) {
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    const int32_t hdbc = MAP_HAlloc(con);
    KER_Link(con);
    CON_SetDSN(con, dsn);
    CON_SetUID(con, "root");
    CON_SetPWD(con, "$$ZADUZOZOR C");
    if (CON_IsQuennelConnect(con)) CON_SetQuennelConnect(con);
    try {
        // The internal mode covers the connect alone. A refused connect may return nonzero or
        // throw ErrorTrap, and both end as step 2.
        ScopedSet<int32_t> internal(con->InternalMode, 1);
        if (KER_Connect(con) != 0) return 2;
    } catch (const ErrorTrap&) {
        return 2;
    }
    int32_t h = -1;
    SQLAllocStmt(hdbc, &h);
    for (const std::string& s : statements) {
        // rfind with position 0 is a prefix test, case-sensitive and including the blank: "GRANT
        // x" matches, "grant x" goes to SQLExecDirect.
        if (s.rfind("USER ", 0) == 0 || s.rfind("GRANT ", 0) == 0) {
            con->Security = 1;   // as the host's administrator, who makes the first grant/revoke user
            try {
                gr_GrantRevokeSecurity(con, s.c_str());
            } catch (const ErrorTrap&) {
                std::fprintf(stderr, "%s failed\n", s.c_str());
                return 3;
            }
        } else if (SQLExecDirect(h, s.c_str(), SQL_NUL_TERMINATED) != SQL_OK) {
            std::fprintf(stderr, "%s failed\n", s.c_str());
            return 4;
        }
        // Closed after each text so that the one handle can serve the next.
        SQLFreeStmt(h, SQL_FREE_CLOSE);
    }
    SQLFreeStmt(h, SQL_FREE_DROP);
    KER_Disconnect(con);
    return 0;
}

}  // namespace

bool MakeClientsDictionary(const std::string& dir, int server_port, const std::vector<std::string>& statements,
                           const std::vector<std::string>& open_statements, std::string* why) {
    std::ifstream msg(std::string(ORVEX_SOURCE_DIR) + "/common/vuzedor.msg", std::ios::binary);
    std::ofstream(dir + "/vuzedor.msg", std::ios::binary) << msg.rdbuf();
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the fork.
    std::ofstream(dir + "/orvexsd.ini") << Ini(dir, server_port, true);
    for (const char* dsn : {"demo", "open"}) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(1);
            const int rc = Make(dsn, std::string(dsn) == "demo" ? statements : open_statements);
            std::fflush(stderr);
            // _exit skips the exit handlers and stdio buffers inherited from the parent, hence the
            // explicit flush above.
            _exit(rc);
        }
        int status = 0;
        // A child ended by a signal is reported as status -1, a failed SQL statement as 4.
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            *why = std::string("the dictionary of ") + dsn + " could not be made (status " +
                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
            return false;
        }
    }
    std::ofstream(dir + "/orvexsd.ini", std::ios::trunc) << Ini(dir, server_port, false);
    return true;
}
