// svrlink.cpp - the server's link unit (svrlink.h).
#include "server/svrlink.h"

#include "engine/bbfiles/bbdrv.h"
#include "engine/datasource/ds.h"

extern "C" const char kSvrLinkUnit[] = "DIZUD";

void LinkDataSources(CON* con) { BB_Link(con); }
