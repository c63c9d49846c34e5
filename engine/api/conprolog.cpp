// conprolog.cpp - the connection-aware side of the statement profiler log.
#include "engine/api/conprolog.h"

#include "common/prolog.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"

// Gathers the statement's fields and its connection's start-up directory for the PROLOG_
// functions, which decide and write; a null statement gives 0.
int PrologMsg(STMT* stmt) {
    if (!stmt) return 0;
    PrologStatement st {};
    st.sql = stmt->sql;
    st.internal = stmt->internal;
    st.parsed = stmt->parsed_at;
    st.startup_dir = stmt->con ? CON_StartupDir(stmt->con) : nullptr;
    return PROLOG_Msg(st);
}

// Like the two queries below, accepts a null connection and then passes a null directory.
int SetProfilerLog(CON* con) { return PROLOG_Toggle(con ? CON_StartupDir(con) : nullptr); }
int GetProfilerLog(CON* con) { return PROLOG_Query(con ? CON_StartupDir(con) : nullptr); }
int IsProfilerON(CON* con) { return PROLOG_IsOn(con ? CON_StartupDir(con) : nullptr); }
