// Tests of the number-to-text conversions and the bounded print wrappers.
#include "services/ssltoa.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace ssltoa_test {

// The return value is the text length without the terminator. Width 0 gives the natural length;
// any other width gives exactly that many characters, padded on the left or cut to the lowest
// digits. With fill '0' the sign goes before the padding ("-00042"), with a blank it stays next to
// the digits ("   -42"). The value is reduced to 32 bits first, so -42 taken as unsigned prints
// 4294967296 - 42 = 4294967254.
TEST(ssltoa, ltoa_cases) {
    struct {
        long value;
        int base, width;
        char fill;
        int is_signed;
        const char* text;
        int rc;
    } rows[] = {
        {-42, 10, 0, ' ', 1, "-42", 3},
        {-42, 10, 6, ' ', 1, "   -42", 6},
        {-42, 10, 6, '0', 1, "-00042", 6},
        {-42, 10, 2, '0', 1, "42", 2},       // digits fill the width: no sign
        {-42, 10, 3, ' ', 1, "-42", 3},
        {-42, 10, 3, '0', 1, "-42", 3},
        {123456, 10, 3, ' ', 1, "456", 3},  // only the lowest digits
        {-42, 10, 0, ' ', 0, "4294967254", 10},
        {255, 16, 0, ' ', 1, "FF", 2},
        {-1, 16, 0, ' ', 1, "FFFFFFFF", 8},  // signed only matters in base 10
        {0, 10, 0, ' ', 1, "0", 1},
        {0, 2, 4, '0', 0, "0000", 4},
        {5, 2, 0, ' ', 0, "101", 3},
        {35, 36, 0, ' ', 0, "Z", 1},
        {7, 8, 5, '*', 0, "****7", 5},
        {INT_MIN, 10, 0, ' ', 1, "-2147483648", 11},
        {-1, 2, 0, ' ', 0, "11111111111111111111111111111111", 32},
        {0x100000005L, 10, 0, ' ', 1, "5", 1},  // the low 32 bits
    };
    for (auto& r : rows) {
        char buf[64];
        // The filler makes a stray write visible: buf[rc] is the terminator, so buf[rc + 1] must
        // still hold '#'.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(SsLtoa(r.value, buf, r.base, r.width, r.fill, r.is_signed), r.rc) << r.text;
        EXPECT_STREQ(buf, r.text);
        EXPECT_EQ(buf[r.rc + 1], '#') << r.text;  // nothing written past the terminator
    }
}

// Bases 2 to 36 are the valid range, and the values tested include the nearest ones outside it, 1
// and 37. The 0 result means no characters, and the caller's old text survives.
TEST(ssltoa, bad_base_writes_nothing) {
    for (int base : {0, 1, 37, -10}) {
        char buf[8] = "keep";
        EXPECT_EQ(SsLtoa(5, buf, base, 0, ' ', 1), 0);
        EXPECT_STREQ(buf, "keep");
    }
}

TEST(ssltoa, signed_and_unsigned_forms) {
    char buf[SS_LTOA_BUFSIZE];
    // Both forms return the text, so the call can be used directly as a string argument.
    EXPECT_STREQ(SsLtoaSigned(-2000, buf, 10), "-2000");
    // 4294967296 - 2000 = 4294965296, the low 32 bits read as unsigned.
    EXPECT_STREQ(SsLtoaUnsigned(static_cast<unsigned long>(-2000), buf, 10), "4294965296");
    EXPECT_STREQ(SsLtoaSigned(-1, buf, 16), "FFFFFFFF");
}

TEST(ssltoa, double_to_str) {
    char buf[64];
    struct {
        // Both writers share this signature, which lets one table drive them, but n differs in
        // meaning. SsDoubleToStr gives up to n - 1 significant digits, so 3 turns 3.14159 into
        // "3.1"; SsDoubleToStrExp takes n as the digits after the point, so 2 gives "1.50E+03". In
        // the last row 0.25 is an exact tie, and the digit goes to the even 2.
        bool (*fn)(double, char*, std::size_t, int);
        double value;
        int n;
        const char* text;
    } rows[] = {
        {SsDoubleToStr, 3.14159, 3, "3.1"},
        {SsDoubleToStr, 0.1, 15, "0.1"},
        {SsDoubleToStr, 1e20, 7, "1e+20"},
        {SsDoubleToStr, 1.0 / 3, 7, "0.333333"},
        {SsDoubleToStrExp, 1500.0, 2, "1.50E+03"},
        {SsDoubleToStrExp, -0.25, 0, "-2E-01"},
    };
    for (auto& r : rows) {
        EXPECT_TRUE(r.fn(r.value, buf, sizeof buf, r.n)) << r.text;
        EXPECT_STREQ(buf, r.text);
    }
}

// The number of decimals is made exact by padding with zeros or by cutting, so 3.149 becomes
// "3.14". With 0 decimals the point itself stays, as in "7.". A text in exponent form ignores the
// decimals, which is why 1.5e20 is not padded.
TEST(ssltoa, double_to_str_dec) {
    struct {
        double value;
        int n, decimals;
        const char* text;
    } rows[] = {
        {2.5, 15, 2, "2.50"},
        {3.14159, 15, 2, "3.14"},
        {3.149, 15, 2, "3.14"},  // cut, not rounded
        {7.0, 15, 0, "7."},
        {7.25, 15, 0, "7."},
        {-12.0, 15, 3, "-12.000"},
        {1.5e20, 15, 2, "1.5e+20"},  // exponent form stays
        {0.0, 15, 1, "0.0"},
        {1e300, 50, 1, "1.000000000000000052504760255204420248704468581108e+300"},
    };
    for (auto& r : rows) {
        char buf[64];
        EXPECT_TRUE(SsDoubleToStrDec(r.value, buf, sizeof buf, r.n, r.decimals)) << r.text;
        EXPECT_STREQ(buf, r.text);
    }
}

// A text that does not fit its buffer is never cut into another number: the
// writer leaves the empty text, answers false and stays inside the buffer.
TEST(ssltoa, texts_that_do_not_fit_fail) {
    struct {
        int kind;  // 0 SsDoubleToStr, 1 SsDoubleToStrExp, 2 SsDoubleToStrDec
        double value;
        // The size counts the terminator: "123456.78" has nine characters, so it fits in 10 bytes
        // and fails in 9.
        std::size_t size;
        int n, decimals;
        const char* text;  // nullptr: does not fit
    } rows[] = {
        {2, 123456.789, 6, 15, 2, nullptr},  // would have been "12345"
        {2, 123456.789, 10, 15, 2, "123456.78"},
        {2, 123456.789, 9, 15, 2, nullptr},
        {2, 123456.0, 7, 49, 2, nullptr},    // no room for the point
        {2, 123456.0, 8, 49, 0, "123456."},
        {2, 1.0, 6, 49, 20, nullptr},
        {2, 1.0, 23, 49, 20, "1.00000000000000000000"},
        // Only the finished text must fit: the general text of 49 digits
        // is longer than the buffer.
        {2, 1.0 / 3, 6, 50, 1, "0.3"},
        // An exponent form that does not fit is not cut into a plain number.
        {2, 1e60, 6, 50, 1, nullptr},
        {0, -1.2345678901234e-300, 6, 49, 0, nullptr},
        {0, 12345.0, 6, 15, 0, "12345"},
        {0, 123456.0, 6, 15, 0, nullptr},
        {1, 1.0, 5, 30, 0, nullptr},
        {1, 1.0, 9, 2, 0, "1.00E+00"},
        {1, 1.0, 8, 2, 0, nullptr},
    };
    for (auto& r : rows) {
        // Larger than the biggest size in the table, 23, so buf[r.size] is a real byte of the
        // array that shows whether the writer went past its limit.
        char buf[40];
        std::memset(buf, '#', sizeof buf);
        bool ok = r.kind == 0   ? SsDoubleToStr(r.value, buf, r.size, r.n)
                  : r.kind == 1 ? SsDoubleToStrExp(r.value, buf, r.size, r.n)
                                : SsDoubleToStrDec(r.value, buf, r.size, r.n, r.decimals);
        SCOPED_TRACE(std::to_string(r.value) + " in " + std::to_string(r.size));
        EXPECT_EQ(ok, r.text != nullptr);
        EXPECT_STREQ(buf, r.text != nullptr ? r.text : "");
        EXPECT_EQ(buf[r.size], '#');
    }
    // With size 0 there is no room even for the empty text, so the call fails and leaves the byte
    // alone.
    char one = '#';
    EXPECT_FALSE(SsDoubleToStrDec(1.0, &one, 0, 15, 1));
    EXPECT_EQ(one, '#');
}

// The size includes the terminator. Result 0 means the text fits with no loss of value, 1 that
// non-zero decimals were dropped, and 2 that it cannot fit without touching the integer part or
// exponent, in which case it is left unchanged. An exponent is kept and moved up:
// "0.123456789E-05" at size 12 keeps eleven characters, "0.12345E-05".
TEST(ssltoa, trim_zeros) {
    struct {
        const char* in;
        std::size_t size;
        int rc;
        const char* out;
    } rows[] = {
        {"12.50", 4, 1, "12."},
        {"12.00", 3, 0, "12"},
        {"12.00", 2, 2, "12.00"},
        {"1.5e+10", 6, 1, "1e+10"},
        {"12.50", 6, 0, "12.50"},  // fits
        {"12.50", 5, 0, "12.5"},
        {"1.250", 4, 1, "1.2"},
        {"1250", 3, 2, "1250"},    // no point
        {"15e+10", 5, 2, "15e+10"},
        {"1.5e+10", 5, 2, "1.5e+10"},  // would enter the integer part
        {"-0.1000", 4, 1, "-0."},
        {"0.123456789E-05", 12, 1, "0.12345E-05"},
    };
    for (auto& r : rows) {
        char buf[32];
        // The trimming works in place, so the literal is copied to a writable buffer first.
        std::strcpy(buf, r.in);
        EXPECT_EQ(SsDoubleTrimZeros(buf, r.size), r.rc) << r.in << " " << r.size;
        EXPECT_STREQ(buf, r.out) << r.in << " " << r.size;
    }
}

TEST(ssltoa, sprintf_is_bounded) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // The full text "abc-1234" has eight characters. The result is 5, the number stored, where
    // snprintf would report the 8 it wanted to write.
    EXPECT_EQ(SsSprintf(buf, 6, "%s-%d", "abc", 1234), 5);
    EXPECT_STREQ(buf, "abc-1");
    EXPECT_EQ(buf[6], '#');
    EXPECT_EQ(SsSprintf(buf, sizeof buf, "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
    // One byte holds just the terminator, so the text is empty and the count is 0.
    EXPECT_EQ(SsSprintf(buf, 1, "%d", 42), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(SsSprintf(buf, 0, "%d", 42), 0);
    // A text far longer than the destination is cut to 511 characters plus the terminator, and the
    // count matches strlen.
    std::string big(2000, 'x');
    char line[512];
    EXPECT_EQ(SsSprintf(line, sizeof line, "%s", big.c_str()), 511);
    EXPECT_EQ(std::strlen(line), 511u);
}

}  // namespace ssltoa_test
