// ker.cpp - the kernel connect and disconnect.
//
// Every failure of the connect posts its diagnostic on the connection and traps. A failure after
// the page cache, the scratch file or the dictionary were made first runs the kernel disconnect,
// since the server frees a failed connection without disconnecting it: no file or lock stays
// behind, and the diagnostic is kept for the client. The login is settled before anything is
// made, so a refused login leaves nothing to undo.
#include "engine/datasource/ker.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "common/ini.h"
#include "common/log.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/conlogin.h"
#include "engine/datasource/logtab.h"
#include "engine/api/conset.h"
#include "engine/api/rset.h"
#include "engine/api/stmt.h"
#include "engine/api/uf.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/catker.h"
#include "engine/compiler/catsys.h"
#include "head/gr_iface.h"
#include "head/codes.h"
#include "head/trap.h"

namespace {

const char* settings_refusal(int result) {
    switch (result) {
    case -1: return "Can not access initialization file";
    case -2: return "Datasource is not valid";
    case -3: return "Can not access startup directory";
    case -5: return "Startup directory not specified";
    default: return "Unknown initialization file error";
    }
}

[[noreturn]] void refuse_login(CON* con, const char* text) {
    CON_ODBCErrorWithMsg(__FILE__, __LINE__, con, 0, SQLSTATE_AUTHORIZATION, text);
}

// The INI the settings come from: the installation's when it can be read, else the start-up
// directory's.
std::string settings_ini(CON* con) {
    if (access(kInstallIni, R_OK) == 0) return kInstallIni;
    std::string ini = CON_StartupDir(con) ? CON_StartupDir(con) : ".";
    if (ini.empty() || ini.back() != '/') ini += '/';
    return ini + kIniName;
}

// ReadOnly as the server INI imposes it on the data source (the settings load lets a
// new-dictionary connect write whatever it says).
bool imposed_read_only(CON* con) {
    const std::string ini = settings_ini(con);
    int imposed = GetIniBoolean("Data Source Defaults", "ReadOnly", 0, ini.c_str());
    imposed = GetIniBoolean(CON_DSN(con) ? CON_DSN(con) : "", "ReadOnly", imposed, ini.c_str());
    return imposed == 1;
}

// A data source named by a path names the dictionary file (or where a new one is made): the
// client may name only one that the INI in use lists as active.
bool listed_if_a_path(CON* con) {
    const char* dsn = CON_DSN(con);
    if (dsn == nullptr || std::strchr(dsn, '/') == nullptr) return true;
    const std::string ini = settings_ini(con);
    char active[21] = "";
    GetIniString("Data Sources", dsn, "Not Active", active, sizeof active, ini.c_str());
    return qnstrnicmp(active, "Not Active", 20) != 0;
}

// Steps that make nothing: the settings and the login.
void admit(CON* con) {
    const int settings = CON_PreConfig(con);
    if (settings != 0) CON_Reject(con, settings_refusal(settings));
    if (!listed_if_a_path(con)) CON_Reject(con, settings_refusal(-2));
    // A special password's real password is what must not be empty.
    if (CON_Security(con) != 0 && *CON_ExtractPWD(con) == '\0') refuse_login(con, "Multiple-Tier Security");
    // CON_ValidateUser applies UnauthorizedAccess itself: what it still refuses stays refused.
    if (!UF_HasValidateUser(con) && CON_ValidateUser(con) != 0) refuse_login(con, "Multiple-Tier Security");
    // For a client of the network server, making a dictionary (mode C) and lifting read-only
    // (mode M) are an administrator's: anyone who can reach the port could otherwise do both.
    if (CON_Network(con) && (CON_QuennelMode(con, 'C') || CON_QuennelMode(con, 'M')) && !LOGTAB_IsAdministrator(con))
        refuse_login(con, "Special password modes are for administrators");
    // A new dictionary on a connection that was made read-only would be a write the server
    // never allowed; refuse it before any file is made.
    if (CON_KPRCreate(con) && (CON_ReadOnly(con) || imposed_read_only(con)))
        CON_ODBCErrorWithMsg(__FILE__, __LINE__, con, 0, SQLSTATE_GENERAL_ERROR, "Error - Attempt to update read only database");
}

// The tables of a new dictionary, each group under its creation mode.
void create_dictionary(CON* con) {
    ScopeExit done([&] { CON_SetCreateMode(con, 0); });
    CON_SetCreateMode(con, 3);
    CATKER_CreateKernelTables(con);
    CON_SetCreateMode(con, 2);
    CAT_CreateOtherTables1(con);
    CON_SetCreateMode(con, 1);
    CAT_CreateOtherTables2(con);
    DS_CreateDictionary(con);
    CON_SetCreateMode(con, 0);
    CON_SetKPRCreate(con, 0);
    CAT_CreateOtherTables3(con);
    CATKER_InsertBootStrap(con);
}

KER_StepHook& step_hook() {
    static KER_StepHook hook = nullptr;
    return hook;
}

void done(CON* con, const char* step) {
    if (KER_StepHook hook = step_hook()) hook(con, step);
}

int build(CON* con, std::string& created) {
    TFSB_Init(con);
    done(con, "page cache");
    TFS_Init(con);
    done(con, "scratch file");
    const bool creating = CON_KPRCreate(con) != 0;
    if (KPR_Connect(con) != 0) CON_ODBCError(__FILE__, __LINE__, con, SQLSTATE_UNABLE_TO_CONNECT);
    // From here on the new dictionary's file is this connect's own (it was made O_EXCL).
    if (creating && CON_DictPath(con) != nullptr) created = CON_DictPath(con);
    CON_SetConnected(con, 1);
    done(con, "dictionary");
    CAT_Initialise(con, 1);
    done(con, "catalog");
    if (!CON_NoExternalDS(con)) LinkExternalDataSources(con);
    done(con, "drivers");
    if (CON_KPRCreate(con)) {
        create_dictionary(con);
        // The catalog's look-ups were prepared before the system tables existed: prepared
        // again, the views and privileges of the new dictionary are found on this connection.
        CAT_Initialise(con, 1);
        done(con, "new dictionary");
    }
    UF_Connect(con);
    done(con, "user exits");
    UpgradeGrantRevokeTables(con);
    gr_Initialise(con);
    if (UF_ValidateUser(con) == 1 && gr_ValidateUser(con) == -1) {
        KER_DisconnectForRefusal(con);
        refuse_login(con, "GRANT and REVOKE Security");
    }
    done(con, "security");
    KER_TempTables(con);
    done(con, "look-up tables");
    // A driver that cannot serve the connection has posted why: the connect fails with it.
    if (DS_Configure(con) != 0) CON_ErrorTrap(con);
    done(con, "configure");
    return 0;
}

// Takes down what a failed connect made, keeping the connection's diagnostics. The modes of a
// special password held for that connect only: a later connect on the handle asks anew.
void take_down(CON* con) {
    CON_SetKPRCreate(con, 0);
    CON_SetNoExternalDS(con, 0);
    if (TFSB_Of(con) == nullptr && TFS_Of(con) == nullptr && !CON_IsConnected(con)) return;
    ERR* kept = con->Errors;
    try {
        KER_Disconnect(con);
    } catch (const ErrorTrap&) {
        // A failing step of the take-down must not hide the connect's own failure.
    }
    con->Errors = kept;
}

void run_lookup_statement(CON* con, const std::string& text) {
    if (CON_ExecuteSQLWithRet(con, text.c_str()) == 0) return;
    LOGMSG(con, LOG_ERR, "Look-up table statement failed: %s", text);
    CON_Error(__FILE__, __LINE__, con, 0, ("Cannot create the connection's look-up tables: " + text).c_str());
}

}  // namespace

int KER_Connect(CON* con) {
    std::string created;   // the dictionary file this connect made, once it is made
    try {
        admit(con);
        return build(con, created);
    } catch (const ErrorTrap&) {
        take_down(con);
        // A new dictionary whose connect failed goes again: left half-made, it would refuse the
        // next "C" connect (the file exists) and open as a dictionary missing tables.
        if (!created.empty() && unlink(created.c_str()) == 0)
            LOGMSG(con, LOG_WRN, "New dictionary %s removed: its connect did not complete", created);
        throw;
    }
}

void KER_TempTables(CON* con) {
    static const char* const kStatements[] = {
        "create temp table TMP_TAB_TYPE (tabtype char(1),typename char(12))",
        "insert into TMP_TAB_TYPE values ('T','TABLE')",
        "insert into TMP_TAB_TYPE values ('S','SYSTEM TABLE')",
        "insert into TMP_TAB_TYPE values ('V','VIEW')",
        "create temp table TMP_ACCESS_TYPE (access char(3),name char(6))",
        "insert into TMP_ACCESS_TYPE values ('%'||'D%','DELETE')",
        "insert into TMP_ACCESS_TYPE values ('%'||'I%','INSERT')",
        "insert into TMP_ACCESS_TYPE values ('%'||'S%','SELECT')",
        "insert into TMP_ACCESS_TYPE values ('%'||'U%','UPDATE')",
        "create temp table TMP_ODBCS (odbc_from int, odbc_to int)",
    };
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    for (const char* text : kStatements) run_lookup_statement(con, text);
    for (int n = 1; n <= 12; ++n)
        run_lookup_statement(con, "insert into TMP_ODBCS values (" + std::to_string(n) + "," + std::to_string(n) + ")");
    run_lookup_statement(con, "insert into TMP_ODBCS values (-4,-4)");
    run_lookup_statement(con, "insert into TMP_ODBCS values (-1,-1)");
    run_lookup_statement(con, "create temp table TMP_PID (pid int)");
    run_lookup_statement(con, "insert into TMP_PID values (" + std::to_string(static_cast<long long>(getpid())) + ")");
}

namespace {

// Every step runs even when an earlier one trapped: a disconnect that stopped halfway would leave
// the dictionary open and the scratch file behind. With report, the first trap is raised again at
// the end with its diagnostic kept; without, failures are only logged.
void disconnect(CON* con, bool report) {
    bool failed = false;
    ErrorTrap first{};
    auto step = [&](auto&& work) {
        try {
            work();
        } catch (const ErrorTrap& t) {
            if (!failed) first = t;
            failed = true;
        }
    };
    const char* start = CON_StartupDir(con);
    if (start != nullptr && *start != '\0' && chdir(start) != 0)
        LOGMSG(con, LOG_WRN, "Cannot return to the startup directory %s", start);
    step([&] {
        if (RSET* exprs = CON_UserExprRset(con)) {
            CON_SetUserExprRset(con, nullptr);
            RSET_Destroy(exprs);
        }
    });
    step([&] { CAT_Free(con); });
    step([&] { gr_Release(con); });
    step([&] { UF_Disconnect(con); });
    step([&] { KPR_Disconnect(con); });
    step([&] { TFS_CloseAll(con); });
    step([&] {
        for (STMT* s = con->Stmts; s != nullptr; s = s->next) STMT_Free(s, 0);
    });
    step([&] { DS_Disconnect(con); });
    CON_SetConnected(con, 0);
    UnlinkExternalDataSources();
    step([&] {
        while (con->Stmts != nullptr) STMT_Free(con->Stmts, 1);
    });
    ERR* kept = con->Errors;
    CON_Purge(con);
    con->GR_UID = nullptr;
    CON_SetKPRCreate(con, 0);
    CON_SetNoExternalDS(con, 0);
    if (failed && report) {
        con->Errors = kept;
        throw first;
    }
    if (failed) LOGMSG(con, LOG_WRN, "Disconnect before a refused login did not complete every step");
}

}  // namespace

void KER_Disconnect(CON* con) { disconnect(con, true); }
void KER_SetStepHook(KER_StepHook hook) { step_hook() = hook; }
void KER_DisconnectForRefusal(CON* con) { disconnect(con, false); }
