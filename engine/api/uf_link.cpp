// uf_link.cpp - the delivered server's user-exit table: none. An installation that adds exits
// links its own definition of LinkUsrFncs instead of this file's (engine/api/uf.h).
#include "engine/api/uf.h"

const UsrFnc* LinkUsrFncs() { return nullptr; }
