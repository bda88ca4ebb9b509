// su0crc32: CRC-32 update without inversion over a compile-time table of the
// reflected IEEE 802.3 polynomial.
#include "services/su0crc32.h"

#include <array>

namespace {

// Builds the 256-entry remainder table at compile time and then folds the input through it one
// byte at a time, so a caller can chain several buffers through one crc variable.
constexpr std::array<ss_uint4_t, 256> make_table()
{
    std::array<ss_uint4_t, 256> t{};
    for (ss_uint4_t i = 0; i < 256; i++) {
        ss_uint4_t c = i;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        t[i] = c;
    }
    return t;
}

constexpr std::array<ss_uint4_t, 256> crc_table = make_table();

} // namespace

void su_crc32_update(const void* buffer, std::size_t length, ss_uint4_t* crc)
{
    const ss_byte_t* p = static_cast<const ss_byte_t*>(buffer);
    ss_uint4_t c = *crc;
    for (std::size_t i = 0; i < length; i++) {
        c = (c >> 8) ^ crc_table[(c ^ p[i]) & 0xFF];
    }
    *crc = c;
}

ss_uint4_t su_crc32_word(ss_uint4_t w)
{
    ss_byte_t b[4];
    // Storing the word in a fixed byte order makes the result the same on hosts of either
    // endianness.
    ss_le_store4(b, w);
    ss_uint4_t crc = 0;
    su_crc32_update(b, sizeof(b), &crc);
    return crc;
}
