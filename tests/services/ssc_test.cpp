// Tests of the little-endian and big-endian load and store helpers.
#include <gtest/gtest.h>

#include "services/ssc.h"

namespace ssc_test {

// Single bytes are checked besides the round trip, because a store and load sharing the same wrong
// order would still agree with each other.
TEST(ssc, LittleEndianRoundTrip) {
    ss_byte_t b[8];
    ss_le_store4(b, 0x11223344u);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(ss_le_load4(b), 0x11223344u);
    ss_le_store8(b, 0x0102030405060708ull);
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(ss_le_load8(b), 0x0102030405060708ull);
    ss_le_store2(b, 0xABCD);
    EXPECT_EQ(ss_le_load2(b), 0xABCD);
}

TEST(ssc, BigEndianRoundTrip) {
    ss_byte_t b[4];
    ss_be_store4(b, 0x11223344u);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(ss_be_load4(b), 0x11223344u);
    // The top bit is set, so a load that sign-extended its result would not equal 0x8001.
    ss_be_store2(b, 0x8001);
    EXPECT_EQ(b[0], 0x80);
    EXPECT_EQ(ss_be_load2(b), 0x8001);
}

}  // namespace ssc_test
