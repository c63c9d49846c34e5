// INI files of any content: every lookup ends with a bounded, terminated value, and a value
// written can be read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/ini.h"
#include "fuzz/fuzz_util.h"

// Writes the input out as an INI file, looks up all sixteen pairs of four sections and four keys
// as text, number and boolean, then writes one key into that file and reads it back. The read-back
// is checked only when the write reports success.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzConnection fc;
    static const std::string path = fc.dir + "/fuzz.ini";
    if (size > 64000) return 0;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const char* sections[] = {"Configuration Settings", "ODBC Data Sources", "", "x"};
    const char* keys[] = {"LogLevel", "DSN", "a", ""};
    char out[64];
    for (const char* s : sections)
        for (const char* k : keys) {
            // The filler holds no zero byte, so a terminator found afterwards was put there by the
            // lookup.
            std::memset(out, 'z', sizeof out);
            int n = GetIniFileString(s, k, "dflt", out, sizeof out, path.c_str());
            FUZZ_CHECK(n >= 0 && n < int(sizeof out) && std::memchr(out, 0, sizeof out) != nullptr);
            GetIniIntClient(s, k, 7, path.c_str());
            GetIniBooleanClient(s, k, 0, path.c_str());
        }
    if (WriteIniFileString("Fuzz Section", "Key", "value 1", path.c_str()) == 1) {
        GetIniFileString("Fuzz Section", "Key", "", out, sizeof out, path.c_str());
        FUZZ_CHECK(std::strcmp(out, "value 1") == 0);
    }
    return 0;
}
