// NUMERIC text and arithmetic: any text either is refused or gives a value whose text reads
// back to the same bytes and adds exactly; any bytes taken as stored values go through every
// operation without passing their buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/exec/num.h"
#include "fuzz/fuzz_util.h"

namespace {
// A stored value from raw bytes: cut at its zero byte or at the buffer's end.
void value_of(const uint8_t* p, size_t n, uint8_t* out) {
    std::memset(out, 0, NUM_MAX + 8);
    std::memcpy(out, p, n < NUM_MAX + 4 ? n : NUM_MAX + 4);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // As text.
    std::string text(reinterpret_cast<const char*>(data), size);
    uint8_t n[NUM_MAX], back[NUM_MAX];
    if (NUM_FromChar(text.c_str(), n) == 0) {
        char t[NUM_TEXT_MAX];
        NUM_ToChar(n, t, sizeof t);
        FUZZ_CHECK(NUM_FromChar(t, back) == 0);
        FUZZ_CHECK(std::strcmp(reinterpret_cast<char*>(n), reinterpret_cast<char*>(back)) == 0);
        int32_t l = 0;
        NUM_ToLong(n, &l);
        double d = 0;
        NUM_ToDouble(n, &d);
        uint8_t field[8];
        NUM_ToBin(n, 2, field, sizeof field);
        uint8_t c[NUM_MAX];
        std::memcpy(c, n, sizeof c);
        NUM_CheckPrecScale(c, 20, 4);
        // Exact arithmetic: (n + n) - n is n.
        uint8_t twice[NUM_MAX], again[NUM_MAX];
        if (NUM_Add(n, n, twice) == 0) {
            FUZZ_CHECK(NUM_Subtract(twice, n, again) == 0);
            FUZZ_CHECK(NUM_Compare(again, n) == 0);
        }
    }
    // As two stored values, split at the first zero byte.
    const uint8_t* mid = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t na = mid ? size_t(mid - data) : size;
    uint8_t a[NUM_MAX + 8], b[NUM_MAX + 8], sum[NUM_MAX + 8], diff[NUM_MAX + 8];
    value_of(data, na, a);
    value_of(mid ? mid + 1 : data, mid ? size - na - 1 : 0, b);
    NUM_Compare(a, b);
    char t[NUM_TEXT_MAX];
    NUM_ToChar(a, t, sizeof t);
    if (NUM_Add(a, b, sum) == 0) {
        NUM_ToChar(sum, t, sizeof t);
        NUM_Subtract(sum, b, diff);
    }
    uint8_t neg[NUM_MAX + 8];
    std::memcpy(neg, a, sizeof neg);
    if (NUM_Length(neg) < NUM_MAX - 2) NUM_Negate(neg);
    return 0;
}
