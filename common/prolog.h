// prolog.h - the statement profiler log orvexpro.log.
// For every statement a client runs while profiling is on, the engine writes one entry when the
// statement's cursor is closed: who ran it from where, when its text was parsed, how long it ran
// and its SQL text. Profiling is allowed by ProfilerTrace of the server INI and switched on and
// off by ProfilerON of the orvexsd.ini in the connection's start-up directory. This module owns
// the file and those switches; the engine's connection-aware side (engine/api/conprolog.h) hands
// it a statement's facts. The log is read back as the table kprprolog.
//
// An entry is three lines: "PRO: addr DD/Mon/YY hh:mm:ss user pid TotalTime: 00h:00m:03s.250ms",
// then "--- " and the SQL text on one line (line breaks written as blanks, so no line of the
// text can pass for a new entry), with its passwords masked (common/mask.h). Each entry is
// written with one write() on an O_APPEND descriptor; the roll-over to ".prev" runs under a lock
// as the server log's does. The file is created 0600: it holds every client's statements.
#pragma once
#include <cstdint>
#include <string>
#include <sys/time.h>

// What the engine knows of a statement whose cursor is being closed.
struct PrologStatement {
    const char* sql;            // the text as prepared; NULL counts as empty
    int internal;               // 1: the engine's own SQL, never profiled
    struct timeval parsed;      // when the text was parsed
    const char* startup_dir;    // the connection's start-up directory (its orvexsd.ini holds ProfilerON)
};

// The text whose statements are never profiled: reading the profiler table itself.
constexpr const char kPrologSelfQuery[] = "select  *  from  kprprolog";

// Writes the statement's entry when profiling applies. 1 written, 0 not.
int PROLOG_Msg(const PrologStatement& st);

// The profiler log's path (LogFileDir + "/orvexpro.log"), settling the settings first.
const char* PROLOG_File();
int64_t PROLOG_MaxSize();       // roll-over size: MaxLogSize, read as the server log reads it

// The escape functions' toggle and queries (by start-up directory).
// Toggle: 0 when ProfilerTrace is off or a new log cannot be made, else 1 (ProfilerON 1 becomes
// "0"; 0 moves the log to "_backup", starts an empty one and becomes "1").
int PROLOG_Toggle(const char* startup_dir);
int PROLOG_Query(const char* startup_dir);    // -1 ProfilerTrace off, else ProfilerON
int PROLOG_IsOn(const char* startup_dir);     // 0 while the trace switch is off, else ProfilerON

// The client's IPv4 address (network byte order) that entries show. A server process serves
// one client, so the server sets it once after the accept; 0.0.0.0 until then.
void PROLOG_SetClientAddr(uint32_t addr);

// One entry's text (the golden form tests compare).
std::string PROLOG_FormatEntry(const char* addr, const struct timeval& parsed,
                               const struct timeval& closed, const char* user, long pid,
                               const char* sql);

// end - start, borrowing a second when the microseconds would go negative.
void timediff(struct timeval* result, const struct timeval* start, const struct timeval* end);
