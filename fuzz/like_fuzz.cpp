// LIKE matching over any value, pattern and escape character: it ends (in time linear in
// practice), and a pattern without wildcards or escapes matches exactly its own text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/exec/ops.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4000) return 0;
    int escape = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t cut = rest.find('\0');
    std::string value = rest.substr(0, cut);
    std::string pattern = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    pattern = pattern.substr(0, pattern.find('\0'));
    bool match = STK_LikeText(value.c_str(), pattern.c_str(), escape == 0 ? '\\' : escape);
    const char esc = char(escape == 0 ? '\\' : escape);
    if (pattern.find_first_of(std::string("%_") + esc) == std::string::npos) FUZZ_CHECK(match == (value == pattern));
    if (pattern == "%") FUZZ_CHECK(match);
    return 0;
}
