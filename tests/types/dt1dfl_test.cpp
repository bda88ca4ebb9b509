// Tests of dt1dfl: the 9-byte decimal form, parse, print, arithmetic,
// ROUND / TRUNCATE, integer conversion and the NUMERIC(p, s) fit.
#include "types/dt1dfl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace dt1dfl_test {

namespace {

// Starts from the invalid value: most failed parses leave the target alone, so a refused text
// stays visible later as "###" instead of passing for a number. The check is an EXPECT because a
// googletest ASSERT cannot be used in a function that returns a value.
dt_dfl_t parse(const char* s) {
    dt_dfl_t d = dt_dfl_invalid();
    EXPECT_EQ(1, dt_dfl_setasciiz(&d, s)) << s;
    return d;
}

// Drops the print result on purpose, so an invalid value comes back as the text "###" and can be
// compared like any other. Trailing fraction zeros are gone in this form, which is why tests that
// care about the scale read dfl_data[1] separately.
std::string text(dt_dfl_t d) {
    char buf[DT_DFL_TEXTBUFSIZE];
    dt_dfl_getasciiz(d, buf, sizeof(buf));
    return buf;
}

std::string bytes(dt_dfl_t d) {
    std::string r;
    char b[4];
    // Byte 0 counts the bytes after it: one scale byte plus one to seven mantissa bytes, so 2 to
    // 8. For 1.50 it is 3, which makes n = 4 and the dump "03020096". With any other length byte
    // the rest has no meaning and only that byte is dumped.
    int n = d.dfl_data[0] >= 2 && d.dfl_data[0] <= 8 ? d.dfl_data[0] + 1 : 1;
    for (int i = 0; i < n; i++) {
        std::snprintf(b, sizeof(b), "%02X", d.dfl_data[i]);
        r += b;
    }
    return r;
}

}  // namespace

// ------------------------------------------------------------ the 9-byte form

TEST(dt1dfl_form, ByteImages) {
    // The mantissa is two's complement and as short as its sign allows. 150 is 0x96, whose top bit
    // is set, so 1.50 needs the leading 00; -129 needs FF7F because one byte ends at -128. Seven
    // bytes hold 56 bits, one of them the sign, hence the limit of 2^55 - 1.
    struct Case {
        const char* text;
        const char* image;  // length, scale, minimal big-endian mantissa
    } cases[] = {
        {"0", "020000"},
        {"1", "020001"},
        {"-1", "0200FF"},
        {"127", "02007F"},
        {"128", "03000080"},  // 0x80 alone would read as negative
        {"-128", "020080"},
        {"-129", "0300FF7F"},
        {"1.50", "03020096"},  // scale kept as written
        {"36028797018963967", "08007FFFFFFFFFFFFF"},   // 2^55 - 1 in 7 bytes
        {"-36028797018963967", "080080000000000001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.image, bytes(parse(c.text))) << c.text;
    }
    // One length byte, one scale byte and seven mantissa bytes, with no padding.
    EXPECT_EQ(9u, sizeof(dt_dfl_t));
}

TEST(dt1dfl_form, CanonicalZeroAndPredicates) {
    dt_dfl_t z;
    ASSERT_EQ(1, dt_dfl_setint(&z, 0));
    EXPECT_EQ("020000", bytes(z));
    EXPECT_TRUE(dt_dfl_iszero(z));
    EXPECT_FALSE(dt_dfl_isnegative(z));
    dt_dfl_t m = parse("-0.5");
    EXPECT_TRUE(dt_dfl_isnegative(m));
    EXPECT_FALSE(dt_dfl_iszero(m));
    EXPECT_EQ(0, dt_dfl_overflow(m));
    // The invalid value counts as an overflow and not as an underflow, so a caller can detect a
    // failed operation with dt_dfl_overflow alone.
    EXPECT_EQ(1, dt_dfl_overflow(dt_dfl_invalid()));
    EXPECT_EQ(0, dt_dfl_underflow(dt_dfl_invalid()));
    // A non-minimal input is read by its length and shortened by normalize.
    dt_dfl_t wide;
    std::memset(&wide, 0, sizeof(wide));
    // Length 5 means the scale byte plus four mantissa bytes at index 2 to 5, so index 5 is the
    // lowest one. Normalizing removes both the padding bytes and the two trailing decimal zeros:
    // mantissa 100 at scale 2 becomes mantissa 1 at scale 0.
    wide.dfl_data[0] = 5;
    wide.dfl_data[1] = 2;
    wide.dfl_data[5] = 100;  // 0x00000064 = 100, scale 2 = 1.00
    EXPECT_EQ("1.", text(wide));
    dt_dfl_normalize(&wide);
    EXPECT_EQ("020001", bytes(wide));
}

TEST(dt1dfl_form, NegateGrowsAndOverflows) {
    // -128 fits one byte but +128 does not, so negating has to lengthen the value from 2 to 3
    // counted bytes.
    dt_dfl_t d = parse("-128");
    dt_dfl_negate(&d);
    EXPECT_EQ("03000080", bytes(d));
    dt_dfl_t lo;
    // Two's complement reaches one further down than up: -2^55 is accepted and fills the whole
    // form, but its negation, 2^55, has no representation and becomes the invalid value. ss_int8_t
    // is an integer of eight bytes here, not eight bits, or the shift by 55 would make no sense.
    ASSERT_EQ(1, dt_dfl_setmantscale(&lo, -(static_cast<ss_int8_t>(1) << 55), 0));
    EXPECT_EQ(8, lo.dfl_data[0]);
    dt_dfl_negate(&lo);
    EXPECT_TRUE(dt_dfl_overflow(lo));
}

TEST(dt1dfl_form, MantScaleLimits) {
    dt_dfl_t d;
    // The scale is a single unsigned byte, so 255 is the last accepted value and both 256 and -1
    // are refused, however small the mantissa is.
    EXPECT_EQ(1, dt_dfl_setmantscale(&d, (static_cast<ss_int8_t>(1) << 55) - 1, 255));
    EXPECT_EQ(0, dt_dfl_setmantscale(&d, static_cast<ss_int8_t>(1) << 55, 0));
    EXPECT_TRUE(dt_dfl_overflow(d));
    EXPECT_EQ(0, dt_dfl_setmantscale(&d, 1, 256));
    EXPECT_EQ(0, dt_dfl_setmantscale(&d, 1, -1));
}

// ------------------------------------------------------------------- parse

TEST(dt1dfl_parse, Accepted) {
    // The text drops trailing fraction zeros, so the scale column is what shows how the number was
    // stored: "0.00" prints as zero but keeps scale 2. A positive exponent first uses up the scale
    // and only then multiplies the mantissa: 1.5e2 is 15 at scale 1, then 15 at scale 0, then 150.
    struct Case {
        const char* in;
        const char* out;
        int scale;
    } cases[] = {
        {"1.50", "1.5", 2},
        {"1e3", "1000.", 0},
        {"1,5", "1.5", 1},
        {"-0.5", "-0.5", 1},
        {" \t\n+12", "12.", 0},
        {".5", "0.5", 1},
        {"5.", "5.", 0},
        {"0", "0.", 0},
        {"0.00", "0.", 2},
        {"12abc", "12.", 0},        // what follows the number is not examined
        {"1.5e2", "150.", 0},       // scale lowered first
        {"1.25e1", "12.5", 1},
        {"15E-3", "0.015", 3},
        {"1.5D +2", "150.", 0},     // blanks before the exponent sign
        {"2e", "2.", 0},            // marker without an integer is ignored
        {"3exyz", "3.", 0},
        {"-1.25", "-1.25", 2},
        {"0e999", "0.", 0},
    };
    for (const Case& c : cases) {
        dt_dfl_t d = parse(c.in);
        EXPECT_EQ(c.out, text(d)) << c.in;
        EXPECT_EQ(c.scale, d.dfl_data[1]) << c.in;
    }
}

TEST(dt1dfl_parse, Failures) {
    // Failure keeps the old value...
    for (const char* in : {"", "-", ".", "abc", "1.2.3", "1e300", "1e-300", "+.e5"}) {
        // A fresh 7 for each input makes the untouched target distinguishable from a zeroed one.
        // The texts fail for different reasons: no digit at all, a second point, a value too
        // large, or an exponent of -300 that would need a scale above 255.
        dt_dfl_t d = parse("7");
        EXPECT_EQ(0, dt_dfl_setasciiz(&d, in)) << in;
        EXPECT_EQ("7.", text(d)) << in;
    }
    // ...except an integer part too long, which leaves zero.
    dt_dfl_t d = parse("7");
    // These two failures return 0 like the others but overwrite the target with zero, so a caller
    // must not count on the old value after a failed parse. 2^55 is the smallest positive integer
    // refused; one less is still accepted below.
    EXPECT_EQ(0, dt_dfl_setasciiz(&d, "12345678901234567890"));
    EXPECT_TRUE(dt_dfl_iszero(d));
    d = parse("7");
    EXPECT_EQ(0, dt_dfl_setasciiz(&d, "36028797018963968"));  // 2^55
    EXPECT_TRUE(dt_dfl_iszero(d));
    EXPECT_EQ("36028797018963967.", text(parse("36028797018963967")));
}

TEST(dt1dfl_parse, LongFractionRoundsOnFirstDroppedDigit) {
    // 17 fraction digits fit, the 18th (8) rounds up, the rest change nothing.
    dt_dfl_t d = parse("0.12345678901234567890");
    // 12345678901234567 is below 2^55 = 36028797018963968, but an 18th digit would go past it, so
    // that digit only decides the rounding.
    EXPECT_EQ("0.12345678901234568", text(d));
    EXPECT_EQ(17, d.dfl_data[1]);
    // The 18th digit 4 cuts; later 9s do not round.
    EXPECT_EQ("0.12345678901234567", text(parse("0.12345678901234567499")));
    // All nines: only 16 fit (17 nines exceed 2^55), the 17th rounds up.
    EXPECT_EQ("1.", text(parse("0.99999999999999999999")));
    // Sixteen nines rounded up give the mantissa 10^16, which still fits. The scale stays 16,
    // since parsing does not strip the zeros this produces.
    EXPECT_EQ(16, parse("0.99999999999999999999").dfl_data[1]);
    // A second point after the dropped digits is still a failure.
    dt_dfl_t x = parse("1");
    EXPECT_EQ(0, dt_dfl_setasciiz(&x, "0.123456789012345678901.5"));
    // Rounding up the largest mantissa overflows: failure.
    EXPECT_EQ(0, dt_dfl_setasciiz(&x, "3.60287970189639679"));
    // The first 17 digits are exactly 2^55 - 1 and the dropped 9 would push the mantissa to 2^55.
    // Unlike an integer part that is too long, this failure leaves the old value 1 in place.
    EXPECT_EQ("1.", text(x));
}

TEST(dt1dfl_parse, ManyZeroDigitsKeepScaleWithinLimit) {
    // The 1 is fraction digit 301, beyond the largest scale of 255. It is dropped and the parse
    // still succeeds, giving zero at scale 255.
    std::string s = "0." + std::string(300, '0') + "1";
    dt_dfl_t d = parse(s.c_str());
    EXPECT_EQ(255, d.dfl_data[1]);
    EXPECT_EQ("0.", text(d));
}

// ------------------------------------------------------------------- print

TEST(dt1dfl_print, BufferAndInvalid) {
    char buf[8];
    EXPECT_EQ(0, dt_dfl_getasciiz(dt_dfl_invalid(), buf, sizeof(buf)));
    EXPECT_STREQ("###", buf);
    dt_dfl_t d = parse("-1.25");  // "-1.25" + NUL = 6 bytes
    EXPECT_EQ(1, dt_dfl_getasciiz(d, buf, 6));
    EXPECT_STREQ("-1.25", buf);
    EXPECT_EQ(0, dt_dfl_getasciiz(d, buf, 5));
    EXPECT_STREQ("###", buf);
    // The failure marker is itself cut to the buffer: two bytes have room for one "#" and the
    // terminator. The buffer is therefore a terminated string after a failure too.
    EXPECT_EQ(0, dt_dfl_getasciiz(d, buf, 2));
    EXPECT_STREQ("#", buf);
    // Scale 255 text fits the documented buffer size.
    std::string s = "-0." + std::string(254, '0') + "1";
    // The text is "-0." followed by 255 fraction digits, 258 characters, so the constant has to be
    // at least 259 to leave room for the terminator.
    char big[DT_DFL_TEXTBUFSIZE];
    EXPECT_EQ(1, dt_dfl_getasciiz(parse(s.c_str()), big, sizeof(big)));
    EXPECT_EQ(s, big);
}

TEST(dt1dfl_print, Fixed) {
    char buf[32];
    // A digit count of zero or more forces exactly that many fraction digits, cutting or padding
    // with zeros, and 0 still leaves the point. A negative count gives the same text as the plain
    // print, so 1.50 comes out as "1.5".
    struct Case {
        const char* in;
        int n;
        const char* out;
    } cases[] = {
        {"1.256", 2, "1.25"},   // cut, not rounded
        {"1.5", 3, "1.500"},
        {"7", 0, "7."},
        {"-0.5", 1, "-0.5"},
        {"1.50", -1, "1.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(1, dt_dfl_getasciiz_fixed(parse(c.in), buf, sizeof(buf), c.n)) << c.in;
        EXPECT_STREQ(c.out, buf) << c.in;
    }
    EXPECT_EQ(0, dt_dfl_getasciiz_fixed(parse("1.5"), buf, 5, 3));  // "1.500" needs 6
    EXPECT_STREQ("###", buf);
    EXPECT_EQ(0, dt_dfl_getasciiz_fixed(dt_dfl_invalid(), buf, sizeof(buf), 2));
}

// -------------------------------------------------------------- arithmetic

TEST(dt1dfl_arith, Sum) {
    dt_dfl_t r;
    // Operands are brought to one scale before adding. For 10^16 + 0.5 that would need the
    // mantissa 10^17, above 2^55, so the finer operand is rounded to scale 0 instead. In the last
    // case the mantissas add up to 72057594037927934; dropping the final 4 leaves
    // 7205759403792793.
    struct Case {
        const char* a;
        const char* b;
        const char* out;
    } cases[] = {
        {"1.25", "2.5", "3.75"},
        {"1.25", "-2.5", "-1.25"},
        {"0.1", "0.2", "0.3"},
        {"36028797018963967", "-1", "36028797018963966."},
        // 1e16 + 0.5: 0.5 cannot be raised to... the other way: 1e16 cannot
        // take a fraction digit, so 0.5 is rounded away from zero into 1.
        {"10000000000000000", "0.5", "10000000000000001."},
        {"10000000000000000", "0.4", "10000000000000000."},
        // The sum needs 8 bytes: a fraction digit goes, rounding.
        {"3602879701896396.7", "3602879701896396.7", "7205759403792793."},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(1, dt_dfl_sum(&r, parse(c.a), parse(c.b))) << c.a << " + " << c.b;
        EXPECT_EQ(c.out, text(r)) << c.a << " + " << c.b;
    }
    // Zero operand: the other unchanged, scale included.
    ASSERT_EQ(1, dt_dfl_sum(&r, parse("0"), parse("1.50")));
    // Returning the other operand as it stands keeps its scale: 1.50 + 0.000 stays at scale 2 and
    // is not raised to 3.
    EXPECT_EQ(2, r.dfl_data[1]);
    ASSERT_EQ(1, dt_dfl_sum(&r, parse("1.50"), parse("0.000")));
    EXPECT_EQ(2, r.dfl_data[1]);
    // Invalid operand and overflow without a fraction digit.
    EXPECT_EQ(0, dt_dfl_sum(&r, dt_dfl_invalid(), parse("1")));
    EXPECT_TRUE(dt_dfl_overflow(r));
    // At scale 0 there is no fraction digit to give up, so 2^55 cannot be stored and the result is
    // invalid. The difference below takes away 2 because taking away 1 would reach -2^55, which
    // the form can still hold.
    EXPECT_EQ(0, dt_dfl_sum(&r, parse("36028797018963967"), parse("1")));
    EXPECT_TRUE(dt_dfl_overflow(r));
    EXPECT_EQ(0, dt_dfl_diff(&r, parse("-36028797018963967"), parse("2")));
    ASSERT_EQ(1, dt_dfl_diff(&r, parse("1"), parse("0.25")));
    EXPECT_EQ("0.75", text(r));
}

TEST(dt1dfl_arith, Product) {
    dt_dfl_t r;
    // Mantissas multiply and scales add: 15 times -225 is -3375 at scale 1 + 2 = 3.
    ASSERT_EQ(1, dt_dfl_prod(&r, parse("1.5"), parse("-2.25")));
    EXPECT_EQ("-3.375", text(r));
    EXPECT_EQ(3, r.dfl_data[1]);
    // Too many digits: cut from the right without rounding.
    ASSERT_EQ(1, dt_dfl_prod(&r, parse("3.0000000000000009"), parse("3")));
    // 30000000000000009 times 3 is 90000000000000027, above 2^55, so the last digit is cut and the
    // scale drops from 16 to 15. The next case tells cutting from rounding: 44444444444444476
    // becomes 4444444444444447, where rounding would end in 8.
    EXPECT_EQ("9.000000000000002", text(r));
    ASSERT_EQ(1, dt_dfl_prod(&r, parse("1.1111111111111119"), parse("4")));
    EXPECT_EQ("4.444444444444447", text(r));  // 4.4444444444444476 cut
    // Integer overflow: invalid.
    EXPECT_EQ(0, dt_dfl_prod(&r, parse("10000000000"), parse("10000000")));
    EXPECT_TRUE(dt_dfl_overflow(r));
    // Scale above 255 is cut to 255.
    std::string tiny = "0." + std::string(199, '0') + "1";  // 1e-200
    ASSERT_EQ(1, dt_dfl_prod(&r, parse(tiny.c_str()), parse(tiny.c_str())));
    // The exact result, 10^-400, lies below what scale 255 can express. It turns into zero and
    // counts as success, so a product can be zero although neither operand is.
    EXPECT_TRUE(dt_dfl_iszero(r));
    EXPECT_EQ(0, dt_dfl_prod(&r, dt_dfl_invalid(), parse("1")));
}

TEST(dt1dfl_arith, Quotient) {
    dt_dfl_t r;
    // The quotient gets as many digits as the mantissa can take: seventeen 3s stay below 2^55,
    // while seventeen 6s would not, so 2/3 stops at sixteen. The last digit is cut toward zero for
    // both signs.
    ASSERT_EQ(1, dt_dfl_quot(&r, parse("1"), parse("3")));
    EXPECT_EQ("0.33333333333333333", text(r));
    ASSERT_EQ(1, dt_dfl_quot(&r, parse("2"), parse("3")));
    EXPECT_EQ("0.6666666666666666", text(r));  // cut: ends in 6
    ASSERT_EQ(1, dt_dfl_quot(&r, parse("-2"), parse("3")));
    EXPECT_EQ("-0.6666666666666666", text(r));
    ASSERT_EQ(1, dt_dfl_quot(&r, parse("7.5"), parse("-2.5")));
    EXPECT_EQ("-3.", text(r));
    ASSERT_EQ(1, dt_dfl_quot(&r, parse("1"), parse("8")));
    EXPECT_EQ("0.125", text(r));
    // Divisor mantissa 1 with a larger scale: the negative scale is removed.
    ASSERT_EQ(1, dt_dfl_quot(&r, parse("5"), parse("0.001")));
    // Subtracting the scales gives 0 - 3 = -3, which the scale byte cannot hold, so the mantissa 5
    // is multiplied by 1000 and the scale set to 0.
    EXPECT_EQ("5000.", text(r));
    EXPECT_EQ(0, r.dfl_data[1]);
    ASSERT_EQ(1, dt_dfl_quot(&r, parse("0"), parse("3")));
    EXPECT_TRUE(dt_dfl_iszero(r));
    EXPECT_EQ(0, dt_dfl_quot(&r, parse("1"), parse("0")));
    EXPECT_TRUE(dt_dfl_overflow(r));
    EXPECT_EQ(0, dt_dfl_quot(&r, parse("1"), parse("0.00")));
    // The quotient would be 10^18. With no fraction digits to drop it becomes the invalid value,
    // just as a division by zero does.
    EXPECT_EQ(0, dt_dfl_quot(&r, parse("10000000000000000"), parse("0.01")));
    EXPECT_TRUE(dt_dfl_overflow(r));
    EXPECT_EQ(0, dt_dfl_quot(&r, dt_dfl_invalid(), parse("1")));
}

TEST(dt1dfl_arith, Compare) {
    // The list must stay strictly ascending, because the expected result is taken from the
    // positions alone. The double loop covers both argument orders of each pair and each value
    // against itself.
    const char* ordered[] = {"-36028797018963967", "-1.5", "-1.49999", "-0.0001", "0",
                             "0.0000000000000001", "1", "1.00001", "36028797018963967"};
    int n = static_cast<int>(sizeof(ordered) / sizeof(ordered[0]));
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            int want = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(want, dt_dfl_compare(parse(ordered[i]), parse(ordered[j])))
                << ordered[i] << " vs " << ordered[j];
        }
    }
    // Comparison goes by value, so two forms with different bytes and scales can be equal;
    // comparing dfl_data directly would not give this answer.
    EXPECT_EQ(0, dt_dfl_compare(parse("1.50"), parse("1.5")));
    // Scales far apart: no overflow in the alignment.
    std::string tiny = "0." + std::string(250, '0') + "1";
    EXPECT_EQ(1, dt_dfl_compare(parse("36028797018963967"), parse(tiny.c_str())));
    EXPECT_EQ(-1, dt_dfl_compare(parse(tiny.c_str()), parse("0.1")));
    // Invalid sorts above everything.
    EXPECT_EQ(1, dt_dfl_compare(dt_dfl_invalid(), parse("36028797018963967")));
    EXPECT_EQ(-1, dt_dfl_compare(parse("1"), dt_dfl_invalid()));
    // Two invalid values compare equal to each other and above the numbers, which keeps the order
    // usable for sorting.
    EXPECT_EQ(0, dt_dfl_compare(dt_dfl_invalid(), dt_dfl_invalid()));
}

TEST(dt1dfl_arith, CompareMatchesDifferenceSignRandom) {
    std::mt19937_64 rng(1234);
    for (int i = 0; i < 3000; i++) {
        dt_dfl_t a, b, d;
        // Mantissas run from -1000000 to 1000000 and scales from 0 to 7. Raising one operand to
        // the other's scale gives at most 10^13, far below 2^55, so the difference is exact and
        // its sign is a sound reference for the comparison.
        ss_int8_t ma = static_cast<ss_int8_t>(rng() % 2000001) - 1000000;
        ss_int8_t mb = static_cast<ss_int8_t>(rng() % 2000001) - 1000000;
        ASSERT_EQ(1, dt_dfl_setmantscale(&a, ma, static_cast<int>(rng() % 8)));
        ASSERT_EQ(1, dt_dfl_setmantscale(&b, mb, static_cast<int>(rng() % 8)));
        ASSERT_EQ(1, dt_dfl_diff(&d, a, b));
        int sign = dt_dfl_iszero(d) ? 0 : (dt_dfl_isnegative(d) ? -1 : 1);
        ASSERT_EQ(sign, dt_dfl_compare(a, b)) << text(a) << " " << text(b);
    }
}

TEST(dt1dfl_arith, RoundAndTruncate) {
    // Halves round away from zero for both signs, and a negative digit count works left of the
    // point. 1.449 at one digit must give 1.4: the decision looks at the first dropped digit, 4,
    // and is not made in steps through 1.45.
    struct Case {
        const char* in;
        int digits;
        const char* rounded;
        const char* cut;
    } cases[] = {
        {"2.5", 0, "3.", "2."},
        {"-2.5", 0, "-3.", "-2."},
        {"-2.7", 0, "-3.", "-2."},
        {"1234", -2, "1200.", "1200."},
        {"1250", -2, "1300.", "1200."},
        {"-1250", -2, "-1300.", "-1200."},
        {"1.45", 1, "1.5", "1.4"},
        {"1.449", 1, "1.4", "1.4"},
        {"1.5", 3, "1.5", "1.5"},
        {"987.654", -5, "0.", "0."},
        {"0.5", 0, "1.", "0."},
    };
    for (const Case& c : cases) {
        dt_dfl_t r;
        ASSERT_EQ(1, dt_dfl_round(&r, parse(c.in), c.digits)) << c.in;
        EXPECT_EQ(c.rounded, text(r)) << "ROUND " << c.in << ", " << c.digits;
        ASSERT_EQ(1, dt_dfl_truncate(&r, parse(c.in), c.digits)) << c.in;
        EXPECT_EQ(c.cut, text(r)) << "TRUNCATE " << c.in << ", " << c.digits;
    }
    dt_dfl_t r;
    ASSERT_EQ(1, dt_dfl_round(&r, parse("1234"), -2));
    // A negative digit count leaves no negative scale behind: 1234 is reduced to 12 and multiplied
    // back to 1200 at scale 0.
    EXPECT_EQ(0, r.dfl_data[1]);
    // Rounding up past the largest mantissa when multiplying back.
    EXPECT_EQ(0, dt_dfl_round(&r, parse("36028797018963967"), -1));
    // 36028797018963967 rounds to 3602879701896397 tens; multiplying back gives 36028797018963970,
    // three more than the largest mantissa.
    EXPECT_TRUE(dt_dfl_overflow(r));
    EXPECT_EQ(0, dt_dfl_round(&r, dt_dfl_invalid(), 2));
    EXPECT_EQ(0, dt_dfl_truncate(&r, dt_dfl_invalid(), 2));
}

// -------------------------------------------------------------- conversions

TEST(dt1dfl_conv, Integers) {
    // The range is tested on the full value and the fraction is cut afterwards, so 2147483647.9 is
    // refused although its integer part would fit. A refusal still writes the nearer limit into
    // the output. The long version is held to the same 32-bit range as the int version.
    struct Case {
        const char* in;
        int rc;
        long out;
    } cases[] = {
        {"-2147483648", 1, -2147483648L},
        {"-2147483648.5", 0, -2147483648L},
        {"2147483647.9", 0, 2147483647L},  // above the range before the cut
        {"2147483647.0", 1, 2147483647L},
        {"2147483648", 0, 2147483647L},
        {"-7.9", 1, -7},
        {"0.999", 1, 0},
    };
    for (const Case& c : cases) {
        long v = 0;
        int iv = 0;
        EXPECT_EQ(c.rc, dt_dfl_getlong(parse(c.in), &v)) << c.in;
        EXPECT_EQ(c.out, v) << c.in;
        EXPECT_EQ(c.rc, dt_dfl_getint(parse(c.in), &iv)) << c.in;
        EXPECT_EQ(static_cast<int>(c.out), iv) << c.in;
    }
    long v = 0;
    EXPECT_EQ(0, dt_dfl_getlong(dt_dfl_invalid(), &v));
    // An invalid value yields the upper limit, in line with its place above the numbers in a
    // comparison.
    EXPECT_EQ(2147483647L, v);

    dt_dfl_t d;
    // Written as a subtraction because 2147483648 is not an int literal, so negating it would not
    // give an int expression.
    ASSERT_EQ(1, dt_dfl_setint(&d, -2147483647 - 1));
    EXPECT_EQ("-2147483648.", text(d));
    // The value is 1500 times 10^-3. Trailing zeros are removed on the way in, so it is stored as
    // 15 at scale 1 and not as 1500 at scale 3.
    ASSERT_EQ(1, dt_dfl_setintexp(&d, 1500, -3));
    EXPECT_EQ("1.5", text(d));
    EXPECT_EQ(1, d.dfl_data[1]);  // normalised
    ASSERT_EQ(1, dt_dfl_setintexp(&d, 15, 3));
    EXPECT_EQ("15000.", text(d));
    EXPECT_EQ(0, dt_dfl_setlongexp(&d, 1, 20));
    EXPECT_TRUE(dt_dfl_overflow(d));
    // An exponent of -256 would need a scale one above the limit of the byte, so it is refused
    // although the mantissa is only 1.
    EXPECT_EQ(0, dt_dfl_setlongexp(&d, 1, -256));
    EXPECT_EQ(0, dt_dfl_setlong(&d, 1L << 60));
}

TEST(dt1dfl_conv, Doubles) {
    dt_dfl_t d;
    ASSERT_EQ(1, dt_dfl_setdouble(&d, 0.1));
    EXPECT_EQ("0.1", text(d));
    ASSERT_EQ(1, dt_dfl_setdouble(&d, -1234.5));
    EXPECT_EQ("-1234.5", text(d));
    ASSERT_EQ(1, dt_dfl_setdouble(&d, 1e-20));  // exponent form
    EXPECT_EQ("0.00000000000000000001", text(d));
    ASSERT_EQ(1, dt_dfl_setdouble(&d, 1.0 / 3.0));  // 15 significant digits
    EXPECT_EQ("0.333333333333333", text(d));
    dt_dfl_t keep = parse("9");
    EXPECT_EQ(0, dt_dfl_setdouble(&keep, 1e300));
    double x = 0;
    ASSERT_EQ(1, dt_dfl_getdouble(parse("-2.5"), &x));
    EXPECT_EQ(-2.5, x);
    std::string tiny = "0." + std::string(99, '0') + "1";  // text longer than 40
    ASSERT_EQ(1, dt_dfl_getdouble(parse(tiny.c_str()), &x));
    EXPECT_DOUBLE_EQ(1e-100, x);
    EXPECT_EQ(0, dt_dfl_getdouble(dt_dfl_invalid(), &x));
    // x still held about 1e-100 from the call before, so this shows that a failed conversion
    // writes zero and does not leave the output alone.
    EXPECT_EQ(0.0, x);
}

// ----------------------------------------------------------- NUMERIC(p, s)

TEST(dt1dfl_scale, NumericFit) {
    // The value is rounded to s digits first and then has to pass two limits: at most p digits in
    // its printed text, and at most p - s before the point. A lone 0 before the point counts for
    // the first limit but not the second, so 0.55 needs precision 3. 999.995 rounds to 1000, whose
    // four integer digits exceed 5 - 2 = 3.
    struct Case {
        const char* in;
        int p, s;
        const char* out;  // nullptr: refused
    } cases[] = {
        {"123.456", 5, 2, "123.46"},
        {"12345.6", 5, 2, nullptr},
        {"99999", 5, 2, nullptr},   // integer part beyond p - s
        {"9999.5", 5, 2, nullptr},
        {"999.99", 5, 2, "999.99"},
        {"999.995", 5, 2, nullptr},  // rounds to 1000.00
        {"-999.99", 5, 2, "-999.99"},
        {"0.55", 2, 2, nullptr},    // text 055 has three characters
        {"0.55", 3, 2, "0.55"},
        {"0.5", 1, 1, nullptr},
        {"12", 2, 0, "12."},
        {"123", 2, 0, nullptr},
        {"1.50", 3, 2, "1.5"},
        {"0", 1, 0, "0."},
        // scale > precision and precision 0 accept nothing.
        {"0", 2, 3, nullptr},
        {"0.01", 2, 3, nullptr},
        {"0", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The fit works in place: on success d holds the rounded value, on refusal it becomes
        // invalid and the original number is lost. A caller that still needs it must keep a copy.
        dt_dfl_t d = parse(c.in);
        int rc = dt_dfl_setscale(&d, c.p, c.s);
        if (c.out == nullptr) {
            EXPECT_EQ(0, rc) << c.in << " NUMERIC(" << c.p << "," << c.s << ")";
            EXPECT_TRUE(dt_dfl_overflow(d)) << c.in;
        } else {
            EXPECT_EQ(1, rc) << c.in << " NUMERIC(" << c.p << "," << c.s << ")";
            EXPECT_EQ(c.out, text(d)) << c.in;
        }
    }
    dt_dfl_t inv = dt_dfl_invalid();
    EXPECT_EQ(0, dt_dfl_setscale(&inv, 10, 2));
}

// The fit counts the digits of the rounded value's text: held against a
// count taken from that text itself, over random mantissas (with runs of
// trailing zeros), scales and NUMERIC(p, s).
TEST(dt1dfl_scale, FitAgreesWithTheTextOfTheRoundedValue) {
    std::mt19937_64 rng(4711);
    for (int i = 0; i < 20000; i++) {
        int digits = static_cast<int>(rng() % 17);
        ss_int8_t m = 0;
        // Up to 16 random digits keep the mantissa below 10^16, and the zeros are appended only
        // while it is under 10^14. It therefore stays below 2^55 and setmantscale cannot refuse
        // it. No digits at all gives zero, which is a wanted case.
        for (int k = 0; k < digits; k++) {
            m = m * 10 + static_cast<ss_int8_t>(rng() % 10);
        }
        int zeros = static_cast<int>(rng() % 4);
        for (int k = 0; k < zeros && m < 100000000000000LL; k++) {
            m *= 10;
        }
        if (rng() % 2 == 0) {
            m = -m;
        }
        int mscale = static_cast<int>(rng() % 12);
        // Precision runs from 0 to 19 and scale from 0 to 13 independently, so the draws also
        // include precision 0 and scales larger than the precision.
        int prec = static_cast<int>(rng() % 20);
        int scale = static_cast<int>(rng() % 14);
        dt_dfl_t d = dt_dfl_invalid();
        ASSERT_EQ(1, dt_dfl_setmantscale(&d, m, mscale));
        dt_dfl_t r = dt_dfl_invalid();
        int want = 0;
        if (dt_dfl_round(&r, d, scale)) {
            // Trace for -0.55 and NUMERIC(3,2): the sign is dropped, "0.55" has four characters
            // and so three without the point, and the single 0 before the point counts as no
            // integer digit. 3 <= 3 and 0 <= 1, so the fit is expected to succeed.
            std::string t = text(r);
            std::string u = t[0] == '-' ? t.substr(1) : t;
            long intdigits = static_cast<long>(u.find('.'));
            long chars = static_cast<long>(u.size()) - 1;
            if (intdigits == 1 && u[0] == '0') {
                intdigits = 0;
            }
            want = chars <= prec && intdigits <= prec - scale ? 1 : 0;
        }
        dt_dfl_t got = d;
        ASSERT_EQ(want, dt_dfl_setscale(&got, prec, scale))
            << m << "e-" << mscale << " NUMERIC(" << prec << "," << scale << ")";
        if (want == 1) {
            EXPECT_EQ(text(r), text(got));
        }
    }
}

TEST(dt1dfl_print, DiagnosticPrint) {
    // The print adds no line end or separator, so the two outputs run together in the captured
    // text.
    testing::internal::CaptureStdout();
    dt_dfl_print(parse("-1.25"));
    dt_dfl_print(dt_dfl_invalid());
    EXPECT_EQ("-1.25###", testing::internal::GetCapturedStdout());
}

// ----------------------------------------------------- random properties

namespace {

using i128 = __int128;

// The result fits for n up to 38, as 10^38 is still below 2^127. A negative n skips the loop and
// yields 1, so callers have to pass a difference that is not negative.
i128 pow10i(int n) {
    i128 r = 1;
    for (int i = 0; i < n; i++) {
        r *= 10;
    }
    return r;
}

// Stands for m times 10^-s. The wide mantissa lets the reference calculation keep digits that the
// 9-byte form would have to drop.
struct exact {
    i128 m;
    int s;
};

exact get_exact(dt_dfl_t d) {
    ss_int8_t m = 0;
    int s = 0;
    EXPECT_EQ(1, dt_dfl_getmantscale(d, &m, &s));
    return exact{m, s};
}

// Sign of x - y for exact values with scales of at most 18 each.
int cmp_exact(exact x, exact y) {
    // Both sides are scaled up to the larger scale and never divided down, so nothing is lost: 1.5
    // against 1.50 becomes 150 against 150.
    int s = x.s > y.s ? x.s : y.s;
    i128 a = x.m * pow10i(s - x.s);
    i128 b = y.m * pow10i(s - y.s);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The number of digits is drawn first and the mantissa second, so short numbers turn up far more
// often than in a flat draw. maxdigits may be at most 16: 10^16 is below 2^55, while 17 digits
// could be refused by setmantscale. maxscale itself can be drawn.
dt_dfl_t random_dfl(std::mt19937_64& rng, int maxdigits, int maxscale) {
    int digits = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxdigits));
    ss_int8_t lim = 1;
    for (int i = 0; i < digits; i++) {
        lim *= 10;
    }
    ss_int8_t m = static_cast<ss_int8_t>(rng() % static_cast<ss_uint8_t>(lim));
    if (rng() % 2) {
        m = -m;
    }
    dt_dfl_t d;
    EXPECT_EQ(1, dt_dfl_setmantscale(&d, m, static_cast<int>(rng() % (maxscale + 1))));
    return d;
}

}  // namespace

TEST(dt1dfl_random, PrintParseRoundTrip) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 5000; i++) {
        ss_int8_t m = static_cast<ss_int8_t>(rng() % (static_cast<ss_uint8_t>(1) << 55));
        if (rng() % 2) {
            m = -m;
        }
        dt_dfl_t d;
        ASSERT_EQ(1, dt_dfl_setmantscale(&d, m, static_cast<int>(rng() % 40)));
        char buf[DT_DFL_TEXTBUFSIZE];
        ASSERT_EQ(1, dt_dfl_getasciiz(d, buf, sizeof(buf)));
        dt_dfl_t back = dt_dfl_invalid();
        ASSERT_EQ(1, dt_dfl_setasciiz(&back, buf)) << buf;
        // Equality of value comes first because the bytes may differ: 150 at scale 2 prints as
        // "1.5" and is read back as 15 at scale 1. Only after both copies are normalized must the
        // bytes agree, and only the length byte and the bytes it counts are compared.
        ASSERT_EQ(0, dt_dfl_compare(d, back)) << buf;
        dt_dfl_t a = d, b = back;
        dt_dfl_normalize(&a);
        dt_dfl_normalize(&b);
        ASSERT_EQ(0, std::memcmp(a.dfl_data, b.dfl_data, static_cast<size_t>(a.dfl_data[0]) + 1))
            << buf;
    }
}

TEST(dt1dfl_random, ArithmeticAgainstExactValues) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 5000; i++) {
        // Eight digits and scale 6 are chosen to keep results exact: aligned sums stay below 2 x
        // 10^14 and products below 10^16, both under 2^55. Wider operands would bring in rounding
        // and break the equality checks below.
        dt_dfl_t a = random_dfl(rng, 8, 6);
        dt_dfl_t b = random_dfl(rng, 8, 6);
        exact x = get_exact(a), y = get_exact(b);
        dt_dfl_t r;
        // Small operands: sum, difference and product are exact.
        ASSERT_EQ(1, dt_dfl_sum(&r, a, b));
        exact e{x.m * pow10i(6 - x.s) + y.m * pow10i(6 - y.s), 6};
        ASSERT_EQ(0, cmp_exact(get_exact(r), e)) << text(a) << " + " << text(b);
        ASSERT_EQ(1, dt_dfl_diff(&r, a, b));
        e = exact{x.m * pow10i(6 - x.s) - y.m * pow10i(6 - y.s), 6};
        ASSERT_EQ(0, cmp_exact(get_exact(r), e)) << text(a) << " - " << text(b);
        ASSERT_EQ(1, dt_dfl_prod(&r, a, b));
        ASSERT_EQ(0, cmp_exact(get_exact(r), exact{x.m * y.m, x.s + y.s}))
            << text(a) << " * " << text(b);
        if (y.m == 0) {
            continue;
        }
        // Quotient: cut toward zero, so |q| <= |a / b| < |q| + 10^-s.
        ASSERT_EQ(1, dt_dfl_quot(&r, a, b)) << text(a) << " / " << text(b);
        exact q = get_exact(r);
        // Keeps the powers of ten below in range: with a divisor scale of at most 6 the common
        // scale is at most 36, and pow10i can go to 38.
        ASSERT_LE(q.s, 30);
        // Compare q x b with a at a common scale (all below 10^38).
        i128 qa = q.m < 0 ? -q.m : q.m;
        i128 ya = y.m < 0 ? -y.m : y.m;
        i128 xa = x.m < 0 ? -x.m : x.m;
        int s = q.s + y.s > x.s ? q.s + y.s : x.s;
        i128 lhs = qa * ya * pow10i(s - q.s - y.s);
        // Checks that one more unit in the last place would be too much. For 2 / 3, qa is
        // 6666666666666666: times 3 it gives 19999999999999998, not above 2 x 10^16, while the
        // next value gives 20000000000000001, which is.
        i128 lhs_next = (qa + 1) * ya * pow10i(s - q.s - y.s);
        i128 rhs = xa * pow10i(s - x.s);
        ASSERT_LE(lhs, rhs) << text(a) << " / " << text(b) << " = " << text(r);
        ASSERT_GT(lhs_next, rhs) << text(a) << " / " << text(b) << " = " << text(r);
        if (q.m != 0) {
            ASSERT_EQ((x.m < 0) != (y.m < 0), q.m < 0) << text(a) << " / " << text(b);
        }
        // At least 15 significant digits unless the quotient is exact.
        if (lhs != rhs) {
            ASSERT_GE(qa, static_cast<i128>(100000000000000LL)) << text(a) << " / " << text(b);
        }
    }
}

TEST(dt1dfl_random, RoundAndTruncateAgainstExactValues) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 5000; i++) {
        dt_dfl_t a = random_dfl(rng, 12, 8);
        int digits = static_cast<int>(rng() % 12) - 4;
        exact x = get_exact(a);
        dt_dfl_t r, t;
        ASSERT_EQ(1, dt_dfl_round(&r, a, digits));
        ASSERT_EQ(1, dt_dfl_truncate(&t, a, digits));
        // Nothing has to be dropped here, so both results must equal the input. Leaving early also
        // guarantees a positive exponent for the unit computed below.
        if (digits >= x.s) {
            ASSERT_EQ(0, dt_dfl_compare(r, a));
            ASSERT_EQ(0, dt_dfl_compare(t, a));
            continue;
        }
        // Exact reference at scale x.s: the unit kept is 10^(x.s - digits).
        i128 unit = pow10i(x.s - digits);
        i128 mag = x.m < 0 ? -x.m : x.m;
        // Works on the magnitude and puts the sign back afterwards, so the cut goes toward zero
        // and halves go away from it. For 1.45 at one digit: unit 10, 145 is cut to 140, the
        // remainder 5 doubled reaches 10, so the rounded value is 150.
        i128 cut = mag / unit * unit;
        i128 rnd = (mag % unit) * 2 >= unit ? cut + unit : cut;
        if (x.m < 0) {
            cut = -cut;
            rnd = -rnd;
        }
        ASSERT_EQ(0, cmp_exact(get_exact(t), exact{cut, x.s})) << text(a) << " " << digits;
        ASSERT_EQ(0, cmp_exact(get_exact(r), exact{rnd, x.s})) << text(a) << " " << digits;
        ASSERT_LE(get_exact(r).s, digits < 0 ? 0 : digits);
    }
}

}  // namespace dt1dfl_test
