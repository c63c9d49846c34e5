// Round trips of the big-endian helpers at their extremes.
#include "head/bytes.h"

#include <gtest/gtest.h>

// Puts values into one shared buffer, reads each back, and checks single bytes to prove the high
// byte comes first.
TEST(BigEndian, WritesMostSignificantByteFirst) {
    uint8_t b[8];
    put_u32be(b, 0x01020304u);
    EXPECT_EQ(b[0], 1); EXPECT_EQ(b[3], 4);
    EXPECT_EQ(get_u32be(b), 0x01020304u);
    // In two's complement -2 is 0xFFFE, hence FF then FE.
    put_i16be(b, -2);
    EXPECT_EQ(b[0], 0xFF); EXPECT_EQ(b[1], 0xFE);
    EXPECT_EQ(get_i16be(b), -2);
    put_f64be(b, -1.5);
    EXPECT_EQ(get_f64be(b), -1.5);
    put_i64be(b, INT64_MIN);
    EXPECT_EQ(get_i64be(b), INT64_MIN);
}
