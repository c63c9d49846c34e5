// ker.h - the kernel connect and disconnect: bringing a connection's engine side up and down.
// KER_Connect runs after the connect has stored the login identity and registered the built-in
// drivers: it loads the settings, checks the login, makes the page cache and the temporary file
// system, opens (or creates) the dictionary, prepares the catalog, links the program's drivers,
// creates a new dictionary's tables when asked, sets up user exits and GRANT/REVOKE security,
// makes the look-up tables and lets every driver configure itself. KER_Disconnect takes it all
// down so the connection can connect again.
#pragma once

struct CON;

// Kernel disconnect: catalog, GRANT/REVOKE state, user exits, dictionary store, temporary
// files and every driver's disconnect. Traps on the connection when a step fails.
void KER_Disconnect(CON* con);

// Kernel connect: settings, login check, temporary files, dictionary, catalog, drivers, user
// exits, GRANT/REVOKE security, the look-up tables, every driver's configure; the configure's
// result. A failure traps on the connection after what was already made has been taken down
// again (the diagnostic stays).
int KER_Connect(CON* con);
// The connection's look-up tables TMP_TAB_TYPE, TMP_ACCESS_TYPE, TMP_ODBCS and TMP_PID.
void KER_TempTables(CON* con);
// The kernel disconnect before a login refusal: every step runs and failures are only logged,
// so the refusal is the diagnostic the client reads.
void KER_DisconnectForRefusal(CON* con);

// Fault injection for tests of the connect's clean-up: when set, the hook is called with the
// name of each step of the kernel connect as soon as that step is done ("page cache", "scratch
// file", "dictionary", "catalog", "drivers", "new dictionary", "user exits", "security",
// "look-up tables", "configure"); a hook that traps fails the connect at that point, exactly
// as a failure of the step itself would. NULL (the default) turns it off.
using KER_StepHook = void (*)(CON* con, const char* step);
void KER_SetStepHook(KER_StepHook hook);
