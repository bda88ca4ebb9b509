// Tests of the float, double and decimal key forms: byte images, zero and
// NaN, round trips, decoding of foreign bytes, and byte order equal to value
// order for random values of each class.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "types/uti0dyn.h"
#include "types/uti0vaf.h"
#include "types/uti0vcmp.h"
#include "va_testutil.h"

namespace uti0vaf_test {

using namespace vatest;

// Checks that float, double and decimal keys compare as bytes in the order of their values, and
// that they decode to the values that went in. The float half pins fixed images, then sorts random
// values, encodes them and compares neighbours with va_compare. The decimal half builds inputs
// with mkdfl or vaf_parse, encodes them through dflva and reads them back through decode, while
// mant and dfl_cmp work out expected results with arithmetic of their own. The random tests use
// fixed seeds, so a failure repeats.
TEST(uti0vaf, FloatAndDoubleImages) {
    ss_byte_t buf[VA_DOUBLEBUFSIZE];
    // A positive value gets its sign bit flipped: the IEEE pattern 3F 80 00 00 becomes BF 80 00
    // 00. The leading 4 is the length byte.
    EXPECT_EQ(va_image(va_setfloat(va_of(buf), 1.0f)), (bytes_t{4, 0xBF, 0x80, 0x00, 0x00}));
    // A negative value has all its bits inverted: BF 80 00 00 becomes 40 7F FF FF. Larger
    // magnitudes then give smaller bytes, and the clear top bit puts them below the positives.
    EXPECT_EQ(va_image(va_setfloat(va_of(buf), -1.0f)), (bytes_t{4, 0x40, 0x7F, 0xFF, 0xFF}));
    EXPECT_EQ(va_image(va_setdouble(va_of(buf), 1.0)),
              (bytes_t{8, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(va_image(va_setdouble(va_of(buf), -1.0)),
              (bytes_t{8, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(va_getdouble(va_setdouble(va_of(buf), -2.5)), -2.5);
    EXPECT_EQ(va_getfloat(va_setfloat(va_of(buf), 3.25f)), 3.25f);
}

TEST(uti0vaf, EveryZeroIsStoredAsPositiveZero) {
    ss_byte_t a[VA_FLOATBUFSIZE], b[VA_FLOATBUFSIZE];
    va_setfloat(va_of(a), -0.0f);
    va_setfloat(va_of(b), 0.0f);
    // Inverting the pattern 80 00 00 00 of -0.0f would give 7F FF FF FF, a key below that of 0.0f,
    // although the two are equal as numbers.
    EXPECT_EQ(va_image(va_of(a)), (bytes_t{4, 0x80, 0, 0, 0}));
    EXPECT_EQ(va_image(va_of(a)), va_image(va_of(b)));
    float f = va_getfloat(va_of(a));
    EXPECT_EQ(f, 0.0f);
    // The comparison above cannot tell the zeros apart, as -0.0f == 0.0f.
    EXPECT_FALSE(std::signbit(f));

    ss_byte_t d[VA_DOUBLEBUFSIZE];
    va_setdouble(va_of(d), -0.0);
    EXPECT_EQ(va_image(va_of(d)), (bytes_t{8, 0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(std::signbit(va_getdouble(va_of(d))));
}

TEST(uti0vaf, NanIsRefusedBySetters) {
    ss_byte_t buf[VA_DOUBLEBUFSIZE] = {0x55};
    EXPECT_EQ(va_setfloat(va_of(buf), std::numeric_limits<float>::quiet_NaN()), nullptr);
    EXPECT_EQ(va_setfloat(va_of(buf), -std::numeric_limits<float>::signaling_NaN()), nullptr);
    EXPECT_EQ(va_setdouble(va_of(buf), std::nan("1")), nullptr);
    EXPECT_EQ(buf[0], 0x55);  // nothing written
    dynva_t dva = nullptr;
    dynva_setdouble(&dva, 2.0);
    // The variable already holds 2.0 here, so a refused set must leave it alone rather than clear
    // it.
    EXPECT_EQ(dynva_setdouble(&dva, -std::nan("")), nullptr);
    EXPECT_EQ(va_getdouble(dva), 2.0);  // the old value stays
    EXPECT_EQ(dynva_setfloat(&dva, std::nanf("")), nullptr);
    dynva_setfloat(&dva, -4.0f);
    EXPECT_EQ(va_getfloat(dva), -4.0f);
    dynva_free(&dva);
}

namespace {

// U is the unsigned integer of the same size as F, which std::bit_cast requires.
template <typename F, typename U>
void check_float_order(std::mt19937_64& rng, int count) {
    std::vector<F> vals = {F(0), -F(0), F(1), F(-1), std::numeric_limits<F>::infinity(),
                           -std::numeric_limits<F>::infinity(), std::numeric_limits<F>::max(),
                           std::numeric_limits<F>::lowest(), std::numeric_limits<F>::min(),
                           -std::numeric_limits<F>::min(), std::numeric_limits<F>::denorm_min(),
                           -std::numeric_limits<F>::denorm_min()};
    std::uniform_int_distribution<U> bits;
    while (static_cast<int>(vals.size()) < count) {
        // Drawing bit patterns instead of values spreads the samples over the whole exponent
        // range.
        F f = std::bit_cast<F>(bits(rng));
        // A NaN would also break the strict weak ordering that std::sort relies on.
        if (f != f) continue;  // NaN has no form
        vals.push_back(f);
        // Some values go in with both signs; this extra push can take the size one past count.
        if (vals.size() % 5 == 0) vals.push_back(-f);
    }
    std::sort(vals.begin(), vals.end());
    std::vector<bytes_t> enc;
    for (F f : vals) {
        ss_byte_t buf[VA_DOUBLEBUFSIZE];
        va_t* va = sizeof(F) == 4 ? va_setfloat(va_of(buf), static_cast<float>(f))
                                  : va_setdouble(va_of(buf), static_cast<double>(f));
        ASSERT_NE(va, nullptr);
        enc.push_back(va_image(va));
        F back = sizeof(F) == 4 ? static_cast<F>(va_getfloat(va)) : static_cast<F>(va_getdouble(va));
        ASSERT_EQ(back, f);
    }
    for (std::size_t i = 1; i < vals.size(); i++) {
        int c = va_compare(va_of(enc[i - 1].data()), va_of(enc[i].data()));
        // Repeated values and the pair 0 and -0 arrive here.
        if (vals[i - 1] == vals[i]) {
            ASSERT_EQ(c, 0) << vals[i - 1];
        } else {
            ASSERT_LT(c, 0) << vals[i - 1] << " " << vals[i];
        }
    }
}

}  // namespace

TEST(uti0vaf, FloatsSortLikeTheValues) {
    std::mt19937_64 rng(11);
    check_float_order<float, ss_uint4_t>(rng, 50000);
}

TEST(uti0vaf, DoublesSortLikeTheValues) {
    std::mt19937_64 rng(12);
    check_float_order<double, ss_uint8_t>(rng, 50000);
}

// ---- decimal form -----------------------------------------------------------

namespace {

// A decimal of mantissa m and scale s in the 9-byte layout (minimal length).
dt_dfl_t mkdfl(ss_int8_t m, int s) {
    dt_dfl_t d;
    std::memset(&d, 0, sizeof(d));
    ss_byte_t b[7];
    // The mantissa is stored big-endian in two's complement. Only its low seven bytes are kept, so
    // m must lie between -2^55 and 2^55 - 1.
    ss_uint8_t u = static_cast<ss_uint8_t>(m);
    for (int i = 6; i >= 0; i--) {
        b[i] = static_cast<ss_byte_t>(u);
        u >>= 8;
    }
    // f counts leading bytes that merely repeat the sign. 1500 is 00 00 00 00 00 05 DC and gives f
    // = 5; 128 keeps one 00 before its 80, since 80 alone would read as -128. The last byte stays
    // even for 0 and -1.
    int f = 0;
    while (f < 6 && ((b[f] == 0 && !(b[f + 1] & 0x80)) || (b[f] == 0xFF && (b[f + 1] & 0x80)))) f++;
    // The length counts the scale byte too, so the two mantissa bytes of 1500 give 3.
    d.dfl_data[0] = static_cast<ss_byte_t>(7 - f + 1);
    d.dfl_data[1] = static_cast<ss_byte_t>(s);
    std::memcpy(d.dfl_data + 2, b + f, 7 - f);
    return d;
}

// Starting from all ones when the first byte has its top bit set extends the sign, so the single
// byte F9 reads as -7.
ss_int8_t mant(const dt_dfl_t& d) {
    int nb = dt_dfl_len(d) - 1;
    ss_uint8_t v = (dt_dfl_mant(d)[0] & 0x80) ? ~0ull : 0;
    for (int i = 0; i < nb; i++) v = (v << 8) | dt_dfl_mant(d)[i];
    return static_cast<ss_int8_t>(v);
}

// Exact order of two decimals: sign, then the position of the leading digit,
// then the digits.
int dfl_cmp(const dt_dfl_t& a, const dt_dfl_t& b) {
    ss_int8_t ma = mant(a), mb = mant(b);
    int sa = (ma > 0) - (ma < 0), sb = (mb > 0) - (mb < 0);
    if (sa != sb) return sa < sb ? -1 : 1;
    // Zeros must leave here: digits would give them a lead that depends on the scale, and 0 would
    // differ from 0.00.
    if (sa == 0) return 0;
    auto digits = [](ss_int8_t m, int s, long* lead) {
        // Unsigned negation gives the magnitude without signed overflow. The lead, the count of
        // digits before the decimal point, is taken before trailing zeros go: 1500 at scale 3
        // gives lead 1 and "15", the same as 15 at scale 1, while 0.001 gives lead -2.
        std::string d = std::to_string(m < 0 ? 0ull - static_cast<ss_uint8_t>(m) : static_cast<ss_uint8_t>(m));
        *lead = static_cast<long>(d.size()) - s;
        while (!d.empty() && d.back() == '0') d.pop_back();
        return d;
    };
    long la, lb;
    std::string da = digits(ma, dt_dfl_scale(a), &la), db = digits(mb, dt_dfl_scale(b), &lb);
    // With equal leads the strings line up at their first digit, so string order is numeric order.
    int mag = la != lb ? (la < lb ? -1 : 1) : (da < db ? -1 : da > db ? 1 : 0);
    return sa > 0 ? mag : -mag;
}

// Also checks that dt_dfl_setva returns 1 exactly when the decimal it leaves has a nonzero length.
dt_dfl_t decode(const va_t* va) {
    dt_dfl_t d;
    int ok = dt_dfl_setva(&d, va);
    EXPECT_EQ(ok, dt_dfl_len(d) != 0 ? 1 : 0);
    return d;
}

dt_dfl_t vaf_parse(const char* text) {
    dt_dfl_t d;
    EXPECT_EQ(dt_dfl_setasciiz(&d, text), 1) << text;
    return d;
}

bytes_t dflva(const dt_dfl_t& d) {
    ss_byte_t buf[VA_DFLBUFSIZE];
    va_t* va = dt_dfl_getva(d, va_of(buf));
    EXPECT_LE(va_grosslen(va), static_cast<va_index_t>(VA_DFLBUFSIZE));
    return va_image(va);
}

}  // namespace

TEST(uti0vaf_dfl, ByteImages) {
    struct {
        ss_int8_t m;
        int s;
        bytes_t data;
    } cases[] = {
        {0, 0, {0x80}},       {0, 5, {0x80}},       {1, 0, {0xC0, 0x81}},
        {5, 1, {0xC0, 0x32}}, {1, 3, {0xBF, 0x8A}}, {-1, 0, {0x3F, 0x7F}},
        {-5, 1, {0x3F, 0xCE}}, {10, 1, {0xC0, 0x81}}, {100, 2, {0xC0, 0x81}},
        {100, 0, {0xC1, 0x01}}, {12345, 2, {0xC1, 0x01, 0x17, 0x2D}},
        {12345, 3, {0xC0, 0x8C, 0x22, 0x32}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "e-" + std::to_string(c.s));
        bytes_t want = c.data;
        want.insert(want.begin(), static_cast<ss_byte_t>(c.data.size()));
        EXPECT_EQ(dflva(mkdfl(c.m, c.s)), want);
    }
}

TEST(uti0vaf_dfl, ExamplesSortInValueOrder) {
    // -1, -0.5, 0, 0.001, 0.5, 1
    dt_dfl_t v[] = {mkdfl(-1, 0), mkdfl(-5, 1), mkdfl(0, 0), mkdfl(1, 3), mkdfl(5, 1), mkdfl(1, 0)};
    for (int i = 1; i < 6; i++) {
        bytes_t a = dflva(v[i - 1]), b = dflva(v[i]);
        EXPECT_LT(va_compare(va_of(a.data()), va_of(b.data())), 0) << i;
    }
}

TEST(uti0vaf_dfl, ParsedValues) {
    struct {
        const char* text;
        bytes_t data;
    } cases[] = {{"0", {0x80}},     {"1", {0xC0, 0x81}},    {"0.5", {0xC0, 0x32}},
                 {"0.001", {0xBF, 0x8A}}, {"-1", {0x3F, 0x7F}}, {"-0.5", {0x3F, 0xCE}},
                 {"1.0", {0xC0, 0x81}},  {"1.00", {0xC0, 0x81}}, {"0.000", {0x80}}};
    for (auto& c : cases) {
        bytes_t want = c.data;
        want.insert(want.begin(), static_cast<ss_byte_t>(c.data.size()));
        EXPECT_EQ(dflva(vaf_parse(c.text)), want) << c.text;
    }
    // 16 nines with one digit after the point come back as the same value.
    dt_dfl_t d = vaf_parse("999999999999999.9");
    bytes_t v = dflva(d);
    dt_dfl_t back = decode(va_of(v.data()));
    EXPECT_EQ(dt_dfl_compare(back, d), 0);
    char text[40];
    ASSERT_NE(dt_dfl_getasciiz(back, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "999999999999999.9");
}

TEST(uti0vaf_dfl, InvalidAndEmpty) {
    dt_dfl_t bad;
    std::memset(&bad, 0, sizeof(bad));
    EXPECT_EQ(dflva(bad), (bytes_t{0}));
    // One scale byte and seven mantissa bytes make 8 the largest valid length.
    bad.dfl_data[0] = 9;
    EXPECT_EQ(dflva(bad), (bytes_t{0}));
    EXPECT_EQ(dt_dfl_len(decode(va_null)), 0);
}

TEST(uti0vaf_dfl, FullWidthMantissasReadBackUnchanged) {
    // 16 nines with one fraction digit; the largest and smallest mantissas;
    // the odd exponent leaves a last base-100 digit that is a multiple of 10.
    struct {
        ss_int8_t m;
        int s;
    } cases[] = {{9999999999999999LL, 1}, {(1LL << 55) - 1, 1}, {-((1LL << 55) - 1), 1},
                 {-(1LL << 55), 0},       {-(1LL << 55), 3},    {(1LL << 55) - 1, 0},
                 {1, 255},                {-7, 254},            {123456789, 255}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "e-" + std::to_string(c.s));
        dt_dfl_t d = mkdfl(c.m, c.s);
        bytes_t v = dflva(d);
        dt_dfl_t back = decode(va_of(v.data()));
        ASSERT_NE(dt_dfl_len(back), 0);
        // None of these mantissas ends in 0, so normalising cannot alter them and an exact
        // comparison of mantissa and scale is fair.
        EXPECT_EQ(mant(back), c.m);
        EXPECT_EQ(dt_dfl_scale(back), c.s);
    }
    bytes_t v = dflva(mkdfl((1LL << 55) - 1, 1));
    // 36028797018963967 at scale 1 gets a 0 appended to reach an even scale; its 18 digits make
    // nine base-100 digits after the exponent byte, the last being 70. Decoding has to drop that 0
    // again, since 360287970189639670 does not fit seven mantissa bytes.
    EXPECT_EQ(v.size(), 11u);  // 10 data bytes
    EXPECT_EQ(v.back() % 10, 0);
}

TEST(uti0vaf_dfl, DecodeNormalises) {
    bytes_t v = dflva(mkdfl(1500, 3));  // 1.500
    dt_dfl_t d = decode(va_of(v.data()));
    // The stored digits are 1 and 50; 150 at scale 2 still has a trailing zero, so 15 at scale 1
    // is what remains.
    EXPECT_EQ(mant(d), 15);
    EXPECT_EQ(dt_dfl_scale(d), 1);
    EXPECT_EQ(dt_dfl_len(d), 2);
    bytes_t z = dflva(mkdfl(0, 7));
    dt_dfl_t zd = decode(va_of(z.data()));
    EXPECT_EQ(dt_dfl_len(zd), 2);
    EXPECT_EQ(dt_dfl_scale(zd), 0);
    EXPECT_EQ(mant(zd), 0);
}

TEST(uti0vaf_dfl, ForeignBytesDecodeSafely) {
    // Any byte string of up to 12 data bytes decodes without undefined
    // behaviour to a valid or an invalid decimal.
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; i++) {
        int n = 1 + static_cast<int>(rng() % 12);
        ss_byte_t buf[16];
        buf[0] = static_cast<ss_byte_t>(n);
        for (int k = 1; k <= n; k++) buf[k] = static_cast<ss_byte_t>(rng());
        dt_dfl_t d = decode(va_of(buf));
        int len = dt_dfl_len(d);
        ASSERT_TRUE(len == 0 || (len >= 2 && len <= 8));
    }
    // A huge exponent does not fit 7 mantissa bytes.
    const ss_byte_t big[] = {2, 0xFF, 0x01};
    // C1 01 is 100 and each step of the first byte is worth two powers of 100, so FF 01 stands for
    // 10^250.
    EXPECT_EQ(dt_dfl_len(decode(va_of(big))), 0);
}

TEST(uti0vaf_dfl, RandomValuesSortAndRoundTrip) {
    std::mt19937_64 rng(5);
    std::vector<dt_dfl_t> vals;
    for (int i = 0; i < 30000; i++) {
        // Drawing the bit width first makes short mantissas as common as long ones; width 0 gives
        // m = 0.
        int bits = static_cast<int>(rng() % 56);
        ss_int8_t m = static_cast<ss_int8_t>(rng() & ((1ull << bits) - 1));
        if (rng() & 1) m = -m;
        int s = static_cast<int>(rng() % 4 == 0 ? rng() % 256 : rng() % 20);
        vals.push_back(mkdfl(m, s));
    }
    // Sorting by dfl_cmp keeps the expected order independent of dt_dfl_compare, which is itself
    // checked below.
    std::sort(vals.begin(), vals.end(),
              [](const dt_dfl_t& a, const dt_dfl_t& b) { return dfl_cmp(a, b) < 0; });
    std::vector<bytes_t> enc;
    for (const dt_dfl_t& d : vals) {
        enc.push_back(dflva(d));
        dt_dfl_t back = decode(va_of(enc.back().data()));
        ASSERT_NE(dt_dfl_len(back), 0);
        ASSERT_EQ(dfl_cmp(back, d), 0);
        // normal form: no trailing fraction zero
        if (dt_dfl_scale(back) > 0) {
            ASSERT_NE(mant(back) % 10, 0);
        }
    }
    for (std::size_t i = 1; i < vals.size(); i++) {
        int c = va_compare(va_of(enc[i - 1].data()), va_of(enc[i].data()));
        ASSERT_EQ(sign(dt_dfl_compare(vals[i - 1], vals[i])), sign(dfl_cmp(vals[i - 1], vals[i])));
        if (dfl_cmp(vals[i - 1], vals[i]) == 0) {
            ASSERT_EQ(c, 0);
        } else {
            ASSERT_LT(c, 0) << i;
        }
    }
}

// The form check accepts the common decimals without the round trip: it
// must answer as the round trip does, for every form the encoder writes
// (mantissas of every width, scales up to the limit), for those forms with
// one byte changed, cut short or grown by a byte, and for foreign bytes.
TEST(uti0vaf_dfl, FormCheckAnswersAsTheRoundTrip) {
    std::mt19937_64 rng(71);
    int accepted = 0;
    // A failed ASSERT in here leaves only the lambda, so the loops carry on.
    auto same = [&](const ss_byte_t* buf) {
        bool quick = dt_dfl_isvaform(va_of(buf));
        ASSERT_EQ(quick, dt_dfl_isvaform_roundtrip(va_of(buf)))
            << "length " << int(buf[0]) << " first bytes " << int(buf[1]) << " " << int(buf[2]);
        accepted += quick ? 1 : 0;
    };
    for (int i = 0; i < 60000; i++) {
        int bits = static_cast<int>(rng() % 56);
        ss_int8_t m = static_cast<ss_int8_t>(rng() & ((1ull << bits) - 1));
        if (rng() & 1) m = -m;
        int s = static_cast<int>(rng() % 4 == 0 ? rng() % 256 : rng() % 20);
        bytes_t enc = dflva(mkdfl(m, s));
        ASSERT_TRUE(dt_dfl_isvaform(va_of(enc.data())));
        same(enc.data());
        int n = enc[0];
        ss_byte_t buf[16] = {};
        std::memcpy(buf, enc.data(), static_cast<std::size_t>(n) + 1);
        buf[1 + rng() % n] ^= static_cast<ss_byte_t>(1u << (rng() % 8));  // one bit changed
        same(buf);
        // This change lands on top of the flipped bit, as buf is not restored in between.
        buf[1 + rng() % n] = static_cast<ss_byte_t>(rng());  // one byte changed
        same(buf);
        std::memcpy(buf, enc.data(), static_cast<std::size_t>(n) + 1);
        // A cut can leave another valid form: C1 01 17 2D (123.45) becomes C1 01 17 (123).
        // One-byte forms are left out, as no data would remain.
        if (n > 1) {
            buf[0] = static_cast<ss_byte_t>(n - 1);  // cut short
            same(buf);
        }
        buf[0] = static_cast<ss_byte_t>(n + 1);  // grown by a byte
        buf[n + 1] = static_cast<ss_byte_t>(rng() % 4 == 0 ? 0 : rng());
        same(buf);
    }
    for (int i = 0; i < 60000; i++) {
        int n = 1 + static_cast<int>(rng() % 11);
        ss_byte_t buf[16];
        buf[0] = static_cast<ss_byte_t>(n);
        for (int k = 1; k <= n; k++) {
            // Bytes below 100 half of the time, so that digits look real.
            buf[k] = static_cast<ss_byte_t>(rng() % 2 == 0 ? rng() % 100 : rng());
        }
        same(buf);
    }
    // The untouched encoder forms account for 60000, so passing takes at least one altered or
    // random form that both checks accept.
    EXPECT_GT(accepted, 60000);
}

}  // namespace uti0vaf_test
