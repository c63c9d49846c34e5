// runtime.h - the script runner's stand-in business-language runtime: the ".runtime", ".lock"
// and ".unlock" lines of a script (sqlrun.h) on lock tables under the lock manager's own ZMR
// keys, where an SQL session in this process or in a server finds them.
#pragma once
#include <string>
#include <vector>

// One line's words; "" done, else why not. The word "end" (at the end of a script) removes the
// runtime's lock tables.
std::string SqlRuntimeLine(const std::vector<std::string>& words);
