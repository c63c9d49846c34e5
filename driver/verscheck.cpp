// verscheck.cpp - the server revision check made at every connect.
// The revision text is "major.minor.build"; its value is the digits before the second ".",
// without the first one ("5.10.0000" is 510). Servers below 300 speak an older protocol.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/client.h"

namespace qncli {

bool CheckVers(const char* revision) {
    std::string digits;
    int dots = 0;
    for (const char* p = revision; *p; ++p) {
        if (*p == '.') {
            if (++dots == 2) break;
            continue;
        }
        digits += *p;
    }
    int total = 0;
    for (const char* p = revision; *p; ++p) total += *p == '.';
    if (total < 2 || digits.empty() || digits.size() > 9) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return std::atol(digits.c_str()) >= kMinServerRev;
}

std::string OldServerMessage(const char* revision) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Server Software Revision too old! Client Rev %s Server Rev %.40s. "
                  "Please update the Server software. Contact your supplier",
                  kClientRevno, revision);
    return text;
}

}  // namespace qncli
