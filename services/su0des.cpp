// su0des: DES (FIPS 46-3) over 64-bit integers, the chained-overlay mode and
// the password transform.  Bit 1 of a FIPS table is the most significant bit
// of the first byte; blocks are loaded big-endian so the tables apply as
// printed in the standard.
#include "services/su0des.h"

#include "services/su0chcvt.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "services/ssdebug.h"

#ifndef TAV_PWCONST
// The build always defines the constant; without it the code still compiles,
// and the first password transform stops with an internal error.
#define TAV_PWCONST ""
#endif

namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

constexpr int ip_table[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr int e_table[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,
    8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

constexpr int p_table[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

constexpr int pc1_table[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

constexpr int pc2_table[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

constexpr int rotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes as printed: row (outer bits) by column (inner four bits).
constexpr ss_byte_t s_boxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// Output bit j (from the most significant of n) is input bit table[j] of an
// inbits-wide value, numbered from 1 at the most significant end.
template <std::size_t N>
constexpr u64 su_des_perm(u64 in, const int (&table)[N], int inbits)
{
    u64 out = 0;
    for (std::size_t j = 0; j < N; j++) {
        out = (out << 1) | ((in >> (inbits - table[j])) & 1);
    }
    return out;
}

// The final permutation is the inverse of the initial one.
constexpr std::array<int, 64> su_des_initpermtable()
{
    std::array<int, 64> fp{};
    for (int j = 0; j < 64; j++) {
        fp[ip_table[j] - 1] = j + 1;
    }
    return fp;
}

constexpr std::array<int, 64> fp_array = su_des_initpermtable();

constexpr int fp_table[64] = {
#define F(i) fp_array[i], fp_array[i + 1], fp_array[i + 2], fp_array[i + 3]
    F(0),  F(4),  F(8),  F(12), F(16), F(20), F(24), F(28),
    F(32), F(36), F(40), F(44), F(48), F(52), F(56), F(60),
#undef F
};

// The row and column of a 6-bit S-box input: the outer bits pick the row.
constexpr int su_des_sboxindex(int b, int* col)
{
    *col = (b >> 1) & 0x0F;
    return ((b >> 4) & 0x02) | (b & 0x01);
}

// Combined S-box and P tables: sp[i][b] is P applied to S-box i's output
// for the 6-bit input b, placed at box i's four bits.
using sp_t = std::array<std::array<u32, 64>, 8>;

constexpr sp_t su_des_initsp()
{
    sp_t sp{};
    for (int i = 0; i < 8; i++) {
        for (int b = 0; b < 64; b++) {
            int col = 0;
            int row = su_des_sboxindex(b, &col);
            u64 s = static_cast<u64>(s_boxes[i][row][col]) << (28 - 4 * i);
            sp[i][b] = static_cast<u32>(su_des_perm(s, p_table, 32));
        }
    }
    return sp;
}

constexpr sp_t sp_table = su_des_initsp();

struct keysched_t {
    u64 subkey[16];  // 48 bits each
};

keysched_t des_schedule;

void su_des_keyschedule(keysched_t* ks, const ss_byte_t key[8])
{
    u64 k = (static_cast<u64>(ss_be_load4(key)) << 32) | ss_be_load4(key + 4);
    u64 cd = su_des_perm(k, pc1_table, 64);
    u32 c = static_cast<u32>(cd >> 28) & 0x0FFFFFFF;
    u32 d = static_cast<u32>(cd) & 0x0FFFFFFF;
    for (int r = 0; r < 16; r++) {
        for (int s = 0; s < rotations[r]; s++) {
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        ks->subkey[r] = su_des_perm((static_cast<u64>(c) << 28) | d, pc2_table, 56);
    }
}

inline u64 su_des_expand(u32 r)
{
    return su_des_perm(r, e_table, 32);
}

inline u32 su_des_f(u32 r, u64 subkey)
{
    u64 x = su_des_expand(r) ^ subkey;
    u32 out = 0;
    for (int i = 0; i < 8; i++) {
        out |= sp_table[i][(x >> (42 - 6 * i)) & 0x3F];
    }
    return out;
}

inline void su_des_round(u32* l, u32* r, u64 subkey)
{
    u32 next = *l ^ su_des_f(*r, subkey);
    *l = *r;
    *r = next;
}

void encrypt_block(const keysched_t* ks, const ss_byte_t in[8], ss_byte_t out[8])
{
    u64 b = (static_cast<u64>(ss_be_load4(in)) << 32) | ss_be_load4(in + 4);
    b = su_des_perm(b, ip_table, 64);
    u32 l = static_cast<u32>(b >> 32);
    u32 r = static_cast<u32>(b);
    for (int i = 0; i < 16; i++) {
        su_des_round(&l, &r, ks->subkey[i]);
    }
    // The halves leave the last round swapped: R16 L16.
    b = su_des_perm((static_cast<u64>(r) << 32) | l, fp_table, 64);
    ss_be_store4(out, static_cast<u32>(b >> 32));
    ss_be_store4(out + 4, static_cast<u32>(b));
}

void wipe(void* p, std::size_t n)
{
    volatile ss_byte_t* v = static_cast<volatile ss_byte_t*>(p);
    for (std::size_t i = 0; i < n; i++) {
        v[i] = 0;
    }
}


// The installation's constant, parsed from the build setting at first use.
const ss_byte_t* pwconst()
{
    static ss_byte_t value[8];
    static bool parsed = false;
    if (!parsed) {
        const char* text = TAV_PWCONST;
        // The build checks the setting; a wrong one is a build fault.
        ss_assert(std::strlen(text) == 16);
        ss_assert(su_hex_decode(value, text, 8));
        parsed = true;
    }
    return value;
}

void pwcrypt(void* buffer, std::size_t length, int partial)
{
    ss_byte_t keyblock[8];
    std::memcpy(keyblock, pwconst(), 8);
    std::memcpy(keyblock, buffer, length < 8 ? length : 8);
    su_des_encrypt_ecb(static_cast<ss_byte_t*>(buffer), length, keyblock, partial);
    wipe(keyblock, sizeof(keyblock));
    wipe(&des_schedule, sizeof(des_schedule));
}

} // namespace

void su_des_setkey(const ss_byte_t key[8])
{
    su_des_keyschedule(&des_schedule, key);
}

void su_des_encryptblock(const ss_byte_t in[8], ss_byte_t out[8])
{
    encrypt_block(&des_schedule, in, out);
}

void su_des_encrypt_ecb(ss_byte_t* buffer, std::size_t length, ss_byte_t keyblock[8], int partial)
{
    su_des_setkey(keyblock);
    std::size_t pos = 0;
    do {
        std::size_t piece = length - pos < 8 ? length - pos : 8;
        std::memcpy(keyblock, buffer + pos, piece);
        su_des_encryptblock(keyblock, keyblock);
        std::memcpy(buffer + pos, keyblock, partial ? piece : 8);
        pos += 8;
    } while (pos < length);
}

void su_des_encrypt_key(ss_byte_t* buffer, std::size_t length, const ss_byte_t key[8])
{
    ss_byte_t keyblock[8];
    std::memcpy(keyblock, key, 8);
    su_des_encrypt_ecb(buffer, length, keyblock, 0);
    wipe(keyblock, sizeof(keyblock));
}

void su_des_pwcrypt(void* buffer, std::size_t length)
{
    pwcrypt(buffer, length, 0);
}

void su_des_pwcrypt_keeplen(void* buffer, std::size_t length)
{
    pwcrypt(buffer, length, 1);
}
