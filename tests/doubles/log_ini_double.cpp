// Test double of the INI service lookups the log reads its settings with: the file is read as
// text on every call ([section] and key=value lines, names compared without regard to case).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <strings.h>

#include "common/ini.h"

namespace {

// Searches the first section with a matching name and no other. The value is assigned just before
// true is returned, so on a miss the caller's string stays as it was.
bool lookup(const char* section, const char* key, const char* path, std::string& value) {
    std::ifstream in(path ? path : "orvexsd.ini");
    if (!in) return false;
    std::string line;
    bool inside = false;
    const size_t sl = std::strlen(section), kl = std::strlen(key);
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            if (inside) return false;
            // The size test comes first so that the bracket's index exists: for section demo, sl
            // is 4 and the line needs at least 6 characters, with the closing bracket at index 5.
            inside = line.size() > sl + 1 && strncasecmp(line.c_str() + 1, section, sl) == 0 && line[sl + 1] == ']';
            continue;
        }
        // The key must start in the first column with = right behind it, so an indented key or a
        // blank before = is a miss.
        if (inside && line.size() > kl && strncasecmp(line.c_str(), key, kl) == 0 && line[kl] == '=') {
            value = line.substr(kl + 1);
            while (!value.empty() && std::strchr(" \t\r\n", value.back())) value.pop_back();
            return true;
        }
    }
    return false;
}

}  // namespace

__attribute__((weak)) int GetIniString(const char* section, const char* key, const char* def,
                                       char* dest, int size, const char* path) {
    std::string v;
    if (!lookup(section, key, path, v)) v = def ? def : "";
    // Sizes below 2 leave here, because size - 2 would turn into a huge count once cast to size_t.
    if (size < 2) { if (size == 1) dest[0] = '\0'; return 0; }
    const size_t n = v.size() < static_cast<size_t>(size - 2) ? v.size() : static_cast<size_t>(size - 2);
    v.copy(dest, n);
    dest[n] = '\0';
    return static_cast<int>(n);
}

// The default travels as text through the string lookup. A key that is present but not numeric
// gives atoi's 0, not def.
__attribute__((weak)) int GetIniInt(const char* section, const char* key, int def, const char* path) {
    char d[30], buf[30];
    std::snprintf(d, sizeof d, "%d", def);
    GetIniString(section, key, d, buf, sizeof buf, path);
    return std::atoi(buf);
}
