// sqlesc.h - the administrative escape commands.
// A client sends a short text command through the private information type 1001 of SQLGetInfo
// (the server reaches the same entry for type 1009 with "SetJDBCConnection"); the engine runs it
// on the connection and answers with a reply text written over the same buffer. The commands
// maintain the dictionary (regenerate catalog entries from a driver, create and delete whole
// dictionaries), list the drivers, report the engine revision, open and commit dictionary bulk
// transactions, show the last statement's plan, switch the planner trace, the profiler and the
// read-only flag, and run grant/revoke and transaction commands.
//
// Who may run what is decided here and by the server INI only: the commands that change the
// dictionary, the profiler setting or the server machine (UpdateDictionary, Unix, Append,
// StartBulkTrans, CommitBulkTrans, SetQueryProfiler, UpdateTabTypes) run only for an
// administrator (LOGTAB_IsAdministrator) on a writable connection; the shell command needs
// EnableShellEscape, Append an AppendDir, both off unless the server INI sets them.
#pragma once
#include <cstdint>

#include "head/escape_iface.h"

struct CON;

// Reply functions: each appends to the buffer `reply` of `capacity` bytes at *length, keeping
// one byte for the NUL; what does not fit sets *truncated. A null buffer only sets the flag.
void SQLEscAddText(const char* text, char* reply, int16_t capacity, int16_t* length, int32_t* truncated);
void SQLEscAddRet(char* reply, int16_t capacity, int16_t* length, int32_t* truncated);
void SQLEscAddTextWithRet(const char* text, char* reply, int16_t capacity, int16_t* length, int32_t* truncated);
void SQLEscPutc(char c, char* reply, int16_t capacity, int16_t* length, int32_t* truncated);
// Writes the NUL at *length (when there is room) and answers code, 1 instead of 0 when cut.
int16_t SQLEscRet(int16_t code, char* reply, int16_t capacity, int16_t* length, int32_t* truncated);
// Appends the text and answers -1.
int16_t SQLEscError(const char* text, char* reply, int16_t capacity, int16_t* length, int32_t* truncated);

// The reply of the engine's own escape calls (USER * UPDATE).
struct EscReply {
    char* text;
    int16_t capacity;
    int16_t length;
    int32_t truncated;
    void add(const char* s) { SQLEscAddText(s, text, capacity, &length, &truncated); }
    void ret() { SQLEscAddRet(text, capacity, &length, &truncated); }
    void putc(char c) { SQLEscPutc(c, text, capacity, &length, &truncated); }
};

// Turns the bracketed driver entries "[name;description;flags;version]" into
// "[display;flags;version]": the display name is the name, or with `display` set the
// description unless it begins with a blank (none). Entries cut short are left out.
void ParseDSName(const char* enumeration, EscReply& out, int display);
