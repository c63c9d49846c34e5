// unixserv.h - the server daemon orvexsd: arguments, detaching, the listening socket, the
// accept loop that forks one session process per client, and reaping ended sessions.
//
// Arguments, each compared by its first characters: "-s" validates orvexsd.ini and exits (255
// when it is invalid, else 0); "port=N" listens on port N (default 5819); "-t" and "-v" exit
// with 0; "-f" stays in the foreground (no detaching). Environment: MAX_ERROR, the number of
// failed accepts in a row that ends the daemon (default 1000, -1 no limit). The listening
// address is 127.0.0.1 unless ListenAddress of [Configuration Settings] names another IPv4
// address or "*" (every interface): the wire is plain text, so reaching the server from other
// hosts is the administrator's explicit choice.
#pragma once
#include <cstdint>
#include <string>

constexpr int kDefaultServerPort = 5819;

// "#" (the first one) replaced by the process id.
std::string subs_pid(const std::string& name, long pid);

// The listening address for a ListenAddress value (host byte order): 127.0.0.1 for an empty
// value, INADDR_ANY for "*"; false when the value is no IPv4 address.
bool ServerListenAddress(const std::string& value, uint32_t* address);

// The daemon's main; returns the exit status where it ends before the accept loop.
int ServerDaemonMain(int argc, char** argv);
