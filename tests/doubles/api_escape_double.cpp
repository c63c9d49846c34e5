// Test double of the administrative escape commands: records "SQLEscape <command>" in
// api_doubles() and writes the steered reply over the buffer, cut to its size.
#include <algorithm>
#include <cstring>
#include <string>

#include "head/escape_iface.h"
#include "tests/doubles/api_doubles.h"

__attribute__((weak)) int16_t SQLEscape(int32_t, const char* in, char* out, int16_t size, int16_t* length) {
    api_doubles().calls.push_back("SQLEscape " + std::string(in));
    const std::string& reply = api_doubles().escape_reply;
    const size_t n = std::min(reply.size(), size > 0 ? static_cast<size_t>(size) : size_t{0});
    std::memcpy(out, reply.data(), n);
    if (n < static_cast<size_t>(std::max<int16_t>(size, 0))) out[n] = '\0';
    if (length != nullptr) *length = static_cast<int16_t>(n);
    return static_cast<int16_t>(api_doubles().escape_result);
}
