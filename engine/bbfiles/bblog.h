// bblog.h - private trace files of the business-language file layer.
// The file-call trace and the lock trace log are opened here: in the server log's directory,
// created new (O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600) so that no other user can plant a link
// or read what is traced. A file of that name left by an earlier process of our own user is
// removed once and created again; anything else keeps the trace closed, with a warning.
#pragma once
#include <string>

// The directory traces go to: the server log's directory (the override when one is set).
std::string BBLOG_Dir();
// Tests point traces at a scratch directory; an empty text goes back to the log's directory.
void BBLOG_SetDir(const std::string& dir);
// Opens name in BBLOG_Dir() as above; the descriptor, or -1 (warning logged).
int BBLOG_OpenPrivate(const char* name);
