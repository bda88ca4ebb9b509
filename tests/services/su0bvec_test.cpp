// Tests of the first and last bit searches.
#include <gtest/gtest.h>

#include <vector>

#include "services/su0bvec.h"

namespace su0bvec_test {

namespace {

long slow_first(const std::vector<unsigned char>& b, long nbits, int value) {
    for (long i = 0; i < nbits; i++) {
        // Bit i lies in byte i / 8, counted from the low-order bit. In the bytes 0x00 0x10 the set
        // bit is number 8 + 4 = 12. Any nonzero value is reduced to 1 before the comparison.
        if (((b[i / 8] >> (i % 8)) & 1) == (value != 0)) return i;
    }
    return -1;
}
long slow_last(const std::vector<unsigned char>& b, long nbits, int value) {
    // Starting at nbits - 1 keeps bits beyond the length out of the search, and a length of 0
    // skips the loop and gives -1.
    for (long i = nbits - 1; i >= 0; i--) {
        if (((b[i / 8] >> (i % 8)) & 1) == (value != 0)) return i;
    }
    return -1;
}

TEST(su0bvec, Table) {
    struct Case {
        std::vector<unsigned char> bytes;
        long nbits;
        int value;
        long first;
        long last;
    };
    const Case cases[] = {
        {{0x00, 0x10}, 16, 1, 12, 12},
        {{0x00, 0x10}, 16, 0, 0, 15},
        {{0x00, 0x10}, 12, 1, -1, -1},  // the set bit lies beyond nbits
        {{0xff, 0xff}, 16, 0, -1, -1},
        {{0x00, 0x00}, 16, 1, -1, -1},
        {{0xff, 0x0f}, 12, 0, -1, -1},  // clear bits only from 12 on
        {{0xff, 0x0f}, 13, 0, 12, 12},
        {{0x01, 0x00, 0x80}, 24, 1, 0, 23},
        {{0x01, 0x00, 0x80}, 23, 1, 0, 0},
        {{0x01, 0x00, 0x80}, 24, 7, 0, 23},  // any nonzero value means 1
        {{0xfe}, 8, 0, 0, 0},
        {{0x00}, 0, 0, -1, -1},
        {{0x00, 0x00, 0x04}, 19, 1, 18, 18},
        {{0x00, 0x00, 0x04}, 18, 1, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(su_bitv_findfirst(c.bytes.data(), c.nbits, c.value), c.first)
            << "first nbits " << c.nbits << " value " << c.value;
        EXPECT_EQ(su_bitv_findlast(c.bytes.data(), c.nbits, c.value), c.last)
            << "last nbits " << c.nbits << " value " << c.value;
    }
}

TEST(su0bvec, EveryLengthAndPattern) {
    std::vector<unsigned char> b(5);
    // A fixed seed makes each run produce the same patterns, so a failure can be repeated.
    unsigned seed = 1;
    for (int round = 0; round < 400; round++) {
        for (auto& x : b) {
            seed = seed * 1103515245u + 12345u;
            // A quarter of the values of r give a clear byte, a quarter a full one, and the rest a
            // byte with a single set bit. Clear and full bytes next to each other force the
            // searches across byte borders.
            unsigned r = (seed >> 16) % 4;
            x = r == 0 ? 0x00 : r == 1 ? 0xff : static_cast<unsigned char>(1u << ((seed >> 8) % 8));
        }
        // Five bytes hold 40 bits. Trying each length up to that includes the empty vector and
        // lengths that end inside a byte.
        for (long nbits = 0; nbits <= 40; nbits++) {
            for (int value = 0; value <= 1; value++) {
                ASSERT_EQ(su_bitv_findfirst(b.data(), nbits, value), slow_first(b, nbits, value));
                ASSERT_EQ(su_bitv_findlast(b.data(), nbits, value), slow_last(b, nbits, value));
            }
        }
    }
}

}  // namespace

}  // namespace su0bvec_test
