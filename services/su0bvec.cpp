// su0bvec: first and last bit searches over byte arrays; whole bytes holding
// no bit of the wanted state are skipped a byte at a time.
#include "services/su0bvec.h"

namespace {
inline int bit_at(const unsigned char* bits, long i) { return (bits[i >> 3] >> (i & 7)) & 1; }
}  // namespace

long su_bitv_findfirst(const unsigned char* bits, long nbits, int value) {
    const int want = value != 0;
    const unsigned char skip = want ? 0x00 : 0xff;
    long i = 0;
    while (i + 8 <= nbits && bits[i >> 3] == skip) i += 8;
    for (; i < nbits; i++) {
        if (bit_at(bits, i) == want) return i;
    }
    return -1;
}

long su_bitv_findlast(const unsigned char* bits, long nbits, int value) {
    const int want = value != 0;
    const unsigned char skip = want ? 0x00 : 0xff;
    long i = nbits - 1;
    // Bits of a last partial byte, one by one.
    for (; i >= 0 && ((i + 1) & 7) != 0; i--) {
        if (bit_at(bits, i) == want) return i;
    }
    // i now ends a whole byte.
    while (i >= 7 && bits[i >> 3] == skip) i -= 8;
    for (; i >= 0; i--) {
        if (bit_at(bits, i) == want) return i;
    }
    return -1;
}
