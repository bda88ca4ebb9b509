// Tests of DES, the chained-overlay mode and the password transform.  The
// transform is checked against a second DES written here from the standard's
// bit-by-bit description, independent of the module's cipher.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "services/su0des.h"

namespace su0des_test {

namespace {

// ---- Reference DES: arrays of bits, numbered 1..n as in the standard. ----

const int ref_ip[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                        62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                        57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                        61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Undoes ref_ip. For example, the first entry here is 40 and the 40th entry of ref_ip is 1, so bit
// 1 goes out to place 40 and comes back.
const int ref_fp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                        38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                        36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                        34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Widens a 32-bit half to 48 bits by using edge bits twice: the first group of six is 32,1,2,3,4,5
// and the second 4,5,6,7,8,9, so 4 and 5 feed two S-boxes. The list wraps round, with 32 before 1
// at the start and 1 after 32 at the end.
const int ref_e[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                       12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                       22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const int ref_p[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Has 56 entries for a 64-bit key: 8, 16, 24 and so on up to 64 do not occur, so the lowest bit of
// each key byte has no effect on the cipher. The first 28 entries fill c in ref_des, the other 28
// fill d.
const int ref_pc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                         10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                         63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                         14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Picks 48 of the 56 joined bits. The first 24 entries are at most 28 and so come from c, the last
// 24 are above 28 and come from d; the halves must be joined in that order.
const int ref_pc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                         23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                         41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                         44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, the length of each half, so after round 16 both halves are back where
// they started.
const int ref_shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// S-boxes, each as 64 entries in row-major order (row 0 columns 0..15, ...).
const int ref_s[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

using bits = std::vector<int>;

// The highest bit of each byte comes first, so that v[0] is bit 1 in the standard's numbering:
// 0x80 gives 1 followed by seven zeros. The tables work only with this order.
bits to_bits(const unsigned char* b, int nbytes)
{
    bits v;
    for (int i = 0; i < nbytes; i++) {
        for (int k = 7; k >= 0; k--) {
            v.push_back((b[i] >> k) & 1);
        }
    }
    return v;
}

// The result has n bits whatever the length of the input, so one routine serves for reordering,
// for widening (ref_e) and for dropping bits (ref_pc1, ref_pc2). Table entries count from 1, hence
// the minus 1, and no entry may exceed the number of input bits.
bits permute(const bits& in, const int* table, int n)
{
    bits out(n);
    for (int i = 0; i < n; i++) {
        out[i] = in[table[i] - 1];
    }
    return out;
}

// Encrypts one block. Key and input are turned into bit vectors before anything is stored in out,
// so out may be the same array as in; ref_pwcrypt and the overlay test rely on that.
void ref_des(const unsigned char key[8], const unsigned char in[8], unsigned char out[8])
{
    bits cd = permute(to_bits(key, 8), ref_pc1, 56);
    bits c(cd.begin(), cd.begin() + 28);
    bits d(cd.begin() + 28, cd.end());
    bits subkeys[16];
    for (int r = 0; r < 16; r++) {
        // Rotates both halves left one bit at a time. c and d are not reset between rounds, so the
        // shifts add up: round 3 works on halves turned by 1 + 1 + 2 = 4 places.
        for (int s = 0; s < ref_shifts[r]; s++) {
            c.push_back(c.front());
            c.erase(c.begin());
            d.push_back(d.front());
            d.erase(d.begin());
        }
        bits joined = c;
        joined.insert(joined.end(), d.begin(), d.end());
        subkeys[r] = permute(joined, ref_pc2, 48);
    }
    bits b = permute(to_bits(in, 8), ref_ip, 64);
    bits l(b.begin(), b.begin() + 32);
    bits r(b.begin() + 32, b.end());
    for (int round = 0; round < 16; round++) {
        bits e = permute(r, ref_e, 48);
        bits sout;
        for (int box = 0; box < 8; box++) {
            const int* x = &e[box * 6];
            int v[6];
            for (int k = 0; k < 6; k++) {
                v[k] = x[k] ^ subkeys[round][box * 6 + k];
            }
            // The two outer bits choose the row and the four inner bits the column. For 011011 the
            // row is binary 01 = 1 and the column 1101 = 13, so the first box gives entry 1 * 16 +
            // 13 = 29, which is 5.
            int row = v[0] * 2 + v[5];
            int col = v[1] * 8 + v[2] * 4 + v[3] * 2 + v[4];
            int s = ref_s[box][row * 16 + col];
            // Appends the four result bits highest first, in step with to_bits, so that ref_p can
            // number the 32 collected bits from 1.
            for (int k = 3; k >= 0; k--) {
                sout.push_back((s >> k) & 1);
            }
        }
        bits f = permute(sout, ref_p, 32);
        bits next(32);
        for (int k = 0; k < 32; k++) {
            next[k] = l[k] ^ f[k];
        }
        // The old right half must move to l before r is replaced; next was computed from the old
        // l, so the order of these two lines matters.
        l = r;
        r = next;
    }
    // The right half goes first here, because the loop swaps the halves in the last round too and
    // the standard's final permutation expects them unswapped.
    bits pre = r;
    pre.insert(pre.end(), l.begin(), l.end());
    bits o = permute(pre, ref_fp, 64);
    for (int i = 0; i < 8; i++) {
        int v = 0;
        // Folds eight bits back into a byte, highest first, the reverse of to_bits.
        for (int k = 0; k < 8; k++) {
            v = v * 2 + o[i * 8 + k];
        }
        out[i] = static_cast<unsigned char>(v);
    }
}

// Needs at least 2 * n characters in hex. Each pair is copied into its own string so that
// std::stoi stops after two digits; "85E8" gives 0x85 and 0xE8. A pair that begins with no hex
// digit makes std::stoi throw, which fails the test.
void from_hex(const char* hex, unsigned char* out, int n)
{
    for (int i = 0; i < n; i++) {
        out[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    }
}

// Each field is a string of 16 hex digits, which the tests turn into 8 bytes with from_hex.
struct vector_t {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published DES known-answer values (the worked example of the standard's
// tutorials, the validation tables of the variable-plaintext and
// variable-key tests, and the classic sample data set).
const vector_t vectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
};

// The installation constant of this build, as the build's cache holds it.
// The cache is found through TAV_TEST_BINARY_DIR, else next to the folder of
// this test executable (build/<dir>/tests/..).
bool read_pwconst(const std::string& cachefile, unsigned char out[8])
{
    std::ifstream cache(cachefile);
    std::string line;
    const std::string prefix = "TAV_PWCONST:STRING=";
    while (std::getline(cache, line)) {
        // The line must hold exactly 16 characters after the prefix. An entry that is empty or of
        // another length is passed over and the search goes on, so out is written only when true
        // is returned.
        if (line.compare(0, prefix.size(), prefix) == 0 && line.size() == prefix.size() + 16) {
            from_hex(line.c_str() + prefix.size(), out, 8);
            return true;
        }
    }
    return false;
}

// Tries the environment's folder first. If the variable is set but its cache has no usable entry,
// the search still goes on to the folder of the executable; false means that both places failed.
bool build_pwconst(unsigned char out[8])
{
    const char* dir = std::getenv("TAV_TEST_BINARY_DIR");
    if (dir != nullptr && read_pwconst(std::string(dir) + "/CMakeCache.txt", out)) {
        return true;
    }
    char exe[4096];
    // readlink adds no terminating zero, so the path is built from the returned length. Both an
    // error (-1) and an empty result end the search.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        return false;
    }
    std::string path(exe, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    // For an executable /b/tests/x this opens /b/tests/../CMakeCache.txt, that is
    // /b/CMakeCache.txt.
    return read_pwconst(path.substr(0, slash) + "/../CMakeCache.txt", out);
}

// The transform computed block by block with the reference cipher: the key
// is the password over the constant; each block is that key's encryption of
// the piece laid over the previous working block.
std::vector<unsigned char> ref_pwcrypt(const unsigned char konst[8], const std::string& pw)
{
    unsigned char key[8];
    std::memcpy(key, konst, 8);
    // Only the first 8 characters enter the key. A shorter password leaves the tail of the
    // constant in place: "ABC" replaces three bytes and five stay.
    std::memcpy(key, pw.data(), pw.size() < 8 ? pw.size() : 8);
    unsigned char work[8];
    std::memcpy(work, key, 8);
    std::vector<unsigned char> out;
    std::size_t pos = 0;
    // The test stands at the end so that an empty password still yields one block, the encryption
    // of the key under itself.
    do {
        std::size_t piece = pw.size() - pos < 8 ? pw.size() - pos : 8;
        // A short last piece covers only the front of work, and the rest keeps the previous cipher
        // output. With 9 characters the second block is one new character followed by bytes 2 to 8
        // of the first result.
        std::memcpy(work, pw.data() + pos, piece);
        ref_des(key, work, work);
        out.insert(out.end(), work, work + 8);
        pos += 8;
    } while (pos < pw.size());
    return out;
}

// Runs the module's transform in a buffer of the rounded-up size and returns that many bytes,
// after checking that nothing behind them was touched.
std::vector<unsigned char> module_pwcrypt(const std::string& pw)
{
    // Rounds up to whole blocks: 8 stays 8 and 9 becomes 16. A length of 0 would give 0, but one
    // block is written even then, so it is raised to 8.
    std::size_t room = (pw.size() + 7) / 8 * 8;
    if (room == 0) {
        room = 8;
    }
    // The gap between the end of the password and the room is filled with 0xEE as well, so a
    // transform that took those bytes as input would not match the reference.
    std::vector<unsigned char> buf(room + 8, 0xEE);  // 0xEE beyond the room
    std::memcpy(buf.data(), pw.data(), pw.size());
    su_des_pwcrypt(buf.data(), pw.size());
    for (std::size_t i = room; i < buf.size(); i++) {
        EXPECT_EQ(buf[i], 0xEE) << "written beyond the rounded-up length";
    }
    buf.resize(room);
    return buf;
}

} // namespace

// Checks the reference on its own against the published values, since the later tests take its
// output as the expected result.
TEST(su0des, ReferenceCipherMatchesPublishedVectors)
{
    for (const auto& v : vectors) {
        unsigned char key[8], in[8], want[8], got[8];
        from_hex(v.key, key, 8);
        from_hex(v.plain, in, 8);
        from_hex(v.cipher, want, 8);
        ref_des(key, in, got);
        EXPECT_EQ(0, std::memcmp(got, want, 8)) << v.key << " " << v.plain;
    }
}

TEST(su0des, EncryptBlockMatchesPublishedVectors)
{
    for (const auto& v : vectors) {
        unsigned char key[8], in[8], want[8], got[8];
        from_hex(v.key, key, 8);
        from_hex(v.plain, in, 8);
        from_hex(v.cipher, want, 8);
        // su_des_encryptblock takes no key argument; it works with the key set last, so this call
        // has to come first for each vector.
        su_des_setkey(key);
        su_des_encryptblock(in, got);
        EXPECT_EQ(0, std::memcmp(got, want, 8)) << v.key << " " << v.plain;
        // Overwrites the plain text, so it must come after the encryption into got.
        su_des_encryptblock(in, in);  // in place
        EXPECT_EQ(0, std::memcmp(in, want, 8));
    }
}

TEST(su0des, ParityBitsAreIgnored)
{
    unsigned char key[8], in[8], want[8], got[8];
    from_hex("133457799BBCDFF1", key, 8);
    from_hex("0123456789ABCDEF", in, 8);
    from_hex("85E813540F0AB405", want, 8);
    for (unsigned char& b : key) {
        // Flips the lowest bit of each key byte, which ref_pc1 leaves out, so the known cipher
        // text must still come out.
        b ^= 1;
    }
    su_des_setkey(key);
    su_des_encryptblock(in, got);
    EXPECT_EQ(0, std::memcmp(got, want, 8));
}

TEST(su0des, EncryptBlockAgreesWithReferenceOnManyInputs)
{
    // A fixed seed gives the same 200 cases in each run, so a reported case number can be
    // reproduced. The unsigned arithmetic wraps by definition, and the result is taken from bit 16
    // upwards because the low bits of such a generator repeat after short periods.
    unsigned int seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<unsigned char>(seed >> 16);
    };
    for (int n = 0; n < 200; n++) {
        unsigned char key[8], in[8], a[8], b[8];
        for (int i = 0; i < 8; i++) {
            key[i] = next();
            in[i] = next();
        }
        su_des_setkey(key);
        su_des_encryptblock(in, a);
        ref_des(key, in, b);
        ASSERT_EQ(0, std::memcmp(a, b, 8)) << "case " << n;
    }
}

TEST(su0des, ChainedOverlayWholeAndPartialPieces)
{
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const char* text = "ABCDEFGHIJK";  // 11 bytes: one whole piece and 3 bytes
    // Expected: work = key; piece 1 replaces all 8 bytes; piece 2 replaces
    // the first 3 bytes of the previous result.
    unsigned char w[8];
    std::memcpy(w, text, 8);
    ref_des(key, w, w);
    unsigned char first[8];
    std::memcpy(first, w, 8);
    // Bytes 3 to 7 of w keep the first cipher block; this is what chains the second piece to the
    // first.
    std::memcpy(w, text + 8, 3);
    ref_des(key, w, w);

    unsigned char whole[16] = {};
    std::memcpy(whole, text, 11);
    unsigned char kb[8];
    std::memcpy(kb, key, 8);
    // With 0 as the last argument the output fills whole blocks: 11 bytes of input write 16, so
    // the buffer must have that room. The key block is overwritten, hence the copy in kb.
    su_des_encrypt_ecb(whole, 11, kb, 0);
    EXPECT_EQ(0, std::memcmp(whole, first, 8));
    EXPECT_EQ(0, std::memcmp(whole + 8, w, 8));
    EXPECT_EQ(0, std::memcmp(kb, w, 8));  // the key block was the working block

    unsigned char part[16];
    std::memset(part, 0xEE, sizeof(part));
    std::memcpy(part, text, 11);
    // The previous call left its last cipher block in kb, so the key must be put back before each
    // use.
    std::memcpy(kb, key, 8);
    // With 1 as the last argument only the 11 input bytes are replaced. The second block is cut
    // after three bytes, and the 0xEE behind them must stay.
    su_des_encrypt_ecb(part, 11, kb, 1);
    EXPECT_EQ(0, std::memcmp(part, whole, 11));
    for (int i = 11; i < 16; i++) {
        EXPECT_EQ(part[i], 0xEE);
    }

    // A length of 0 still encrypts one (empty) piece: the key under itself.
    unsigned char empty[8] = {};
    std::memcpy(kb, key, 8);
    su_des_encrypt_ecb(empty, 0, kb, 0);
    unsigned char self[8];
    ref_des(key, key, self);
    EXPECT_EQ(0, std::memcmp(empty, self, 8));

    unsigned char sep[16] = {};
    std::memcpy(sep, text, 11);
    // Takes the constant key directly instead of a working copy and must give the same 16 bytes as
    // the chained call.
    su_des_encrypt_key(sep, 11, key);
    EXPECT_EQ(0, std::memcmp(sep, whole, 16));
}

TEST(su0des, PasswordTransformMatchesBlockByBlockReference)
{
    unsigned char konst[8];
    if (!build_pwconst(konst)) {
        FAIL() << "the build's CMakeCache.txt with TAV_PWCONST was not found";
    }
    // The lengths fall below, on and just above one block; 20 makes two whole blocks and a piece
    // of 4, and the empty string takes the path with one block and no input.
    const std::string passwords[] = {
        "ABC",                    // 3
        "PASSWORD",               // 8
        "PASSWORD9",              // 9
        "TWENTYCHARACTERSLONG",   // 20
        "",
    };
    for (const std::string& pw : passwords) {
        std::vector<unsigned char> want = ref_pwcrypt(konst, pw);
        std::vector<unsigned char> got = module_pwcrypt(pw);
        EXPECT_EQ(got, want) << "password of " << pw.size() << " characters";
    }
}

TEST(su0des, PasswordTransformLengthsAndSharing)
{
    EXPECT_EQ(module_pwcrypt("").size(), 8u);
    EXPECT_EQ(module_pwcrypt("12345678").size(), 8u);
    EXPECT_EQ(module_pwcrypt("123456789").size(), 16u);
    EXPECT_EQ(module_pwcrypt(std::string(80, 'X')).size(), 80u);

    // Both passwords begin with the 8 characters "SECRETPW". They therefore share the key and the
    // first block, and differ only from the second block on.
    std::vector<unsigned char> a = module_pwcrypt("SECRETPWONE");
    std::vector<unsigned char> b = module_pwcrypt("SECRETPWTWO");
    EXPECT_EQ(std::vector<unsigned char>(a.begin(), a.begin() + 8),
              std::vector<unsigned char>(b.begin(), b.begin() + 8));
    EXPECT_NE(std::vector<unsigned char>(a.begin() + 8, a.end()),
              std::vector<unsigned char>(b.begin() + 8, b.end()));
    EXPECT_EQ(module_pwcrypt("SECRETPWONE"), a);  // deterministic
    // Here the 8th character differs, which changes the key as well as the data of the only block.
    EXPECT_NE(module_pwcrypt("SECRETPW"), module_pwcrypt("SECRETPX"));
}

TEST(su0des, KeepLengthWritesOnlyThePassword)
{
    unsigned char buf[16];
    std::memset(buf, 0xEE, sizeof(buf));
    std::memcpy(buf, "PASSWORD9", 9);
    // Of the two blocks computed for 9 characters, the first is stored whole and the second gives
    // only its first byte, so the buffer need not be rounded up.
    su_des_pwcrypt_keeplen(buf, 9);
    std::vector<unsigned char> full = module_pwcrypt("PASSWORD9");
    EXPECT_EQ(0, std::memcmp(buf, full.data(), 9));
    for (int i = 9; i < 16; i++) {
        EXPECT_EQ(buf[i], 0xEE);
    }
}

}  // namespace su0des_test
