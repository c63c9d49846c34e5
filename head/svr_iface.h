// svr_iface.h - the network server's services that the common runtime calls.
// The frame layer (common/msg.cpp) hands a failed timed wait for the next request to the
// session's signal handler. The server's session module defines it; programs and tests built
// without the server link the test double.
#pragma once

// The session's handler of SIGTERM and SIGPIPE. Sets the signal to be ignored from then on; the
// first time it runs in the process it logs the ERR entry "Terminated by a signal %d" and ends
// the session process (status 1). When it has run before it returns at once.
void SigFunc(int sig);
