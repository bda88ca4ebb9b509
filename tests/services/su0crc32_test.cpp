// Tests of the CRC-32 update without inversion.
#include <gtest/gtest.h>

#include <cstring>

#include "services/su0crc32.h"

namespace su0crc32_test {

TEST(su0crc32, KnownValues)
{
    ss_uint4_t crc = 0;
    su_crc32_update("abc", 3, &crc);
    EXPECT_EQ(crc, 0xCA6598D0u);
    EXPECT_EQ(su_crc32_word(1), 0xB8BC6765u);
    EXPECT_EQ(su_crc32_word(0), 0u);  // zero bytes from zero stay zero
}

TEST(su0crc32, ChainsAcrossCallsAndKeepsStartValue)
{
    const char* text = "The quick brown fox jumps over the lazy dog";
    std::size_t n = std::strlen(text);
    ss_uint4_t whole = 0x12345678u;
    su_crc32_update(text, n, &whole);
    ss_uint4_t split = 0x12345678u;
    su_crc32_update(text, 10, &split);
    su_crc32_update(text + 10, n - 10, &split);
    EXPECT_EQ(whole, split);
    // With the usual inversion before and after, the result is the common
    // file checksum of the same bytes.
    ss_uint4_t inv = 0xFFFFFFFFu;
    su_crc32_update(text, n, &inv);
    EXPECT_EQ(inv ^ 0xFFFFFFFFu, 0x414FA339u);
    ss_uint4_t none = 7;
    su_crc32_update(text, 0, &none);
    EXPECT_EQ(none, 7u);
}

TEST(su0crc32, WordIsLeastSignificantByteFirst)
{
    ss_byte_t b[4] = {0x78, 0x56, 0x34, 0x12};
    ss_uint4_t crc = 0;
    su_crc32_update(b, 4, &crc);
    EXPECT_EQ(su_crc32_word(0x12345678u), crc);
}

}  // namespace su0crc32_test
