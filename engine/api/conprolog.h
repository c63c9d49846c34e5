// conprolog.h - the connection-aware side of the statement profiler log.
// The executor's cursor close calls PrologMsg; the escape commands call the toggle and the
// queries. They hand the profiler module (common/prolog.h) what only the engine knows: the
// statement's text, whether it is the engine's own, when it was parsed, and the connection's
// start-up directory, whose orvexsd.ini holds ProfilerON.
#pragma once

struct CON;
struct STMT;

int PrologMsg(STMT* stmt);         // writes the statement's entry when profiling applies; 1 written
int SetProfilerLog(CON* con);      // toggles ProfilerON; 1 toggled, 0 not possible
int GetProfilerLog(CON* con);      // -1 ProfilerTrace off, else ProfilerON
int IsProfilerON(CON* con);        // 0 while the trace switch is off, else ProfilerON
