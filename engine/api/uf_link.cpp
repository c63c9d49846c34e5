// uf_link.cpp - the delivered server's user-exit table: none. An installation that adds exits
// links its own definition of LinkUsrFncs instead of this file's (head/uf_iface.h).
#include "head/uf_iface.h"

const UsrFnc* LinkUsrFncs() { return nullptr; }
