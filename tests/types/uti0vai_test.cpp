// Tests of the order-preserving integer form: byte images, round trips, the
// decoder over every first byte, and byte order equal to numeric order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>

#include "types/uti0vai.h"
#include "types/uti0vcmp.h"
#include "va_testutil.h"

namespace uti0vai_test {

using namespace vatest;

// Pins the bytes of the integer key form where its length changes, then checks that random values
// survive a round trip and that va_compare orders their keys as the integers are ordered. In
// between, the decoder is fed first bytes from 0 to 255 at several data lengths, including ones
// the encoder does not produce.
TEST(uti0vai, ByteImages) {
    // Values from -120 to 119 take one byte, 0x80 + v. Above that the first byte gives the length
    // and v - 120 follows big-endian: 376 leaves 256, hence F9 01 00. Below it, the low bytes of v
    // + 120 follow: -377 leaves -257, hence 06 FE FF.
    struct {
        ss_int4_t v;
        bytes_t data;
    } cases[] = {
        {0, {0x80}},
        {119, {0xF7}},
        {120, {0xF8, 0x00}},
        {375, {0xF8, 0xFF}},
        {376, {0xF9, 0x01, 0x00}},
        {65655, {0xF9, 0xFF, 0xFF}},
        {65656, {0xFA, 0x01, 0x00, 0x00}},
        {16777335, {0xFA, 0xFF, 0xFF, 0xFF}},
        {16777336, {0xFB, 0x01, 0x00, 0x00, 0x00}},
        {2147483647, {0xFB, 0x7F, 0xFF, 0xFF, 0x87}},
        {-120, {0x08}},
        {-121, {0x07, 0xFF}},
        {-376, {0x07, 0x00}},
        {-377, {0x06, 0xFE, 0xFF}},
        {-65656, {0x06, 0x00, 0x00}},
        {-65657, {0x05, 0xFE, 0xFF, 0xFF}},
        {-16777336, {0x05, 0x00, 0x00, 0x00}},
        {-16777337, {0x04, 0xFE, 0xFF, 0xFF, 0xFF}},
        {std::numeric_limits<ss_int4_t>::min(), {0x04, 0x80, 0x00, 0x00, 0x78}},
    };
    for (auto& c : cases) {
        ss_byte_t buf[VA_LONGBUFSIZE];
        va_t* va = va_setlong(va_of(buf), c.v);
        SCOPED_TRACE(c.v);
        EXPECT_EQ(va_lenlen(va), 1);
        EXPECT_EQ(va_data(va), c.data);
        EXPECT_EQ(va_getlong(va), c.v);
        EXPECT_EQ(va_getint(va_setint(va_of(buf), c.v)), c.v);
    }
}

TEST(uti0vai, DecoderTakesEveryFirstByte) {
    // First bytes never written (0x00..0x03, 0xFC..0xFF) read 5 to 8 bytes;
    // shorter data is read only as far as it goes.  No undefined behaviour
    // (the sanitizer build checks it).
    for (int first = 0; first < 256; first++) {
        for (int len = 1; len <= 9; len++) {
            ss_byte_t buf[16];
            buf[0] = static_cast<ss_byte_t>(len);
            buf[1] = static_cast<ss_byte_t>(first);
            for (int i = 2; i <= len; i++) buf[i] = static_cast<ss_byte_t>(0xA5 ^ i);
            (void)va_getlong(va_of(buf));
        }
    }
    // The forms that are written decode through the same path.
    const ss_byte_t top[] = {9, 0xFF, 0, 0, 0, 0, 0, 0, 0, 5};
    // FF announces eight bytes, here holding 5, and 5 + 120 is 125. With first byte 00 the eight
    // bytes below hold -2, and -2 - 120 is -122.
    EXPECT_EQ(va_getlong(va_of(top)), 125);
    const ss_byte_t low[] = {9, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(va_getlong(va_of(low)), -122);
}

TEST(uti0vai, SortsLikeTheValues) {
    std::mt19937 rng(7);
    // These sit on both sides of the length changes, where an error in the order is likeliest.
    std::vector<ss_int4_t> vals = {0, 1, -1, 119, 120, -120, -121, 375, 376, -376, -377,
                                   65655, 65656, -65656, -65657, 16777335, 16777336,
                                   -16777336, -16777337, std::numeric_limits<ss_int4_t>::max(),
                                   std::numeric_limits<ss_int4_t>::min()};
    std::uniform_int_distribution<ss_int4_t> all(std::numeric_limits<ss_int4_t>::min(),
                                                 std::numeric_limits<ss_int4_t>::max());
    std::uniform_int_distribution<int> bits(0, 31);
    for (int i = 0; i < 100000; i++) {
        ss_int4_t v = all(rng);
        // The shift keeps the sign, so a shift of 31 leaves 0 or -1; small results repeat, which
        // also exercises the equal case below.
        if (i % 2) v >>= bits(rng);  // many small magnitudes too
        vals.push_back(v);
    }
    std::sort(vals.begin(), vals.end());
    std::vector<bytes_t> enc;
    for (ss_int4_t v : vals) {
        ss_byte_t buf[VA_LONGBUFSIZE];
        enc.push_back(va_image(va_setlong(va_of(buf), v)));
        ASSERT_EQ(va_getlong(va_of(enc.back().data())), v);
    }
    for (std::size_t i = 1; i < vals.size(); i++) {
        // The values are sorted, so comparing neighbours is enough to show the order of the whole
        // list.
        int c = va_compare(va_of(enc[i - 1].data()), va_of(enc[i].data()));
        if (vals[i - 1] == vals[i]) {
            ASSERT_EQ(c, 0);
        } else {
            ASSERT_LT(c, 0) << vals[i - 1] << " " << vals[i];
        }
    }
}

}  // namespace uti0vai_test
