// locklog.h - the lock trace log: one line for every lock request and release while it is on.
// Switched on by the server INI's LockLog; the file carries the caller's name ("BBLock.log")
// and is a private trace file (see bblog.h). Every write is flushed at once; nothing is written
// while the log is closed.
#pragma once

int  LogInit(const char* name);   // 0, or 1 when it cannot be opened
void LogEnd();
bool LogIsOpen();
void LogLock(int lock_id, const char* name, long start, int len);   // request, no line end
void LogEndLock(int code);        // " OK\n" for 0, else " Failed. Error code = %d\n"
void LogUnlock(int lock_id);      // "Unlock %d\n"
