// ker.h - the kernel connect and disconnect: bringing a connection's engine side up and down.
// KER_Connect runs after the connect has stored the login identity and registered the built-in
// drivers: it loads the settings, checks the login, makes the page cache and the temporary file
// system, opens (or creates) the dictionary, prepares the catalog, links the program's drivers,
// creates a new dictionary's tables when asked, sets up user exits and GRANT/REVOKE security,
// makes the look-up tables and lets every driver configure itself. KER_Disconnect takes it all
// down so the connection can connect again. Declared for the call interface in head/ker_iface.h.
#pragma once
#include "head/ker_iface.h"
