// clients_dict.h - the clients' benchmark data directory: a server INI naming data sources
// "demo" and "open", their dictionaries made in-process (in child processes: the INI is read
// once per process) with the statements and grant/revoke commands given, then the INI the
// server runs with.
#pragma once
#include <string>
#include <vector>

// Writes dir's INI and makes the dictionary; "USER ..." and "GRANT ..." texts run as the host's
// administrator, the others as SQL. False with the reason in *why.
bool MakeClientsDictionary(const std::string& dir, int server_port, const std::vector<std::string>& statements,
                           const std::vector<std::string>& open_statements, std::string* why);
