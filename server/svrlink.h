// svrlink.h - the server's link unit: its LinkDataSources (engine/datasource/ds.h) registers the
// drivers built into the daemon after the engine's ten built-in ones; here the BB driver
// "DIZUD", which so gets handle 11 on every connection that does not ask for no external data
// sources. Other programs that carry the engine (the gateway, the tools, the tests) take no
// unit of the server: the daemon's link names kSvrLinkUnit, so only it takes this file's object
// from the server library (and the test programs that stand in for the daemon: the in-process
// script runner and the unit's own test).
#pragma once

extern "C" const char kSvrLinkUnit[];   // the drivers the unit registers, by name
