// Tests of the number scans: the floating-point syntax and range rule, the
// 32-bit decimal scan and its overflow-reporting variant.
#include "services/ssscan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace ssscan_test {

// Every row starts with v at -99.0 and end at null, so a result left unwritten shows up. Return
// code 0 covers a range failure as well as a missing number: "1e308" returns 0, yet its value is
// stored and end moves past all 5 characters.
TEST(ssscan_double, syntax_and_end) {
    struct {
        const char* text;
        int rc;
        double value;
        int endpos;  // offset of the end from text
    } rows[] = {
        {"  -1.5e3xyz", 1, -1500.0, 8},
        {"1.5D3", 1, 1500.0, 5},
        {"1.5d-1,", 1, 0.15, 6},
        {"1.5E+2", 1, 150.0, 6},
        {"1.5e", 1, 1.5, 3},     // marker without exponent stays unread
        {"1.5e+", 1, 1.5, 3},
        {"2e x", 1, 2.0, 1},
        {"2e 3", 1, 2000.0, 4},  // white space before the exponent belongs to it
        {".5", 1, 0.5, 2},
        {"5.", 1, 5.0, 2},
        {"+7", 1, 7.0, 2},
        {"\t12.25 ", 1, 12.25, 6},
        {"0x10", 1, 0.0, 1},     // no hexadecimal form
        {"0", 1, 0.0, 1},
        {"1e308", 0, 1e308, 5},  // stored, but above half the largest double
        {"8.988465674311579e307", 1, 8.988465674311579e307, 21},
        {"8.98846567431158e307", 0, 8.98846567431158e307, 20},
        {"2.2250738585072014e-308", 1, 2.2250738585072014e-308, 23},
        {"1e-310", 0, 1e-310, 6},  // subnormal
        {"1e999", 0, HUGE_VAL, 5},
        {"1e-999", 1, 0.0, 6},     // underflows to zero, which is in range
    };
    // For "  -1.5e3xyz" the scan skips two blanks, reads the six characters "-1.5e3" and stops at
    // x, so end is at offset 8.
    for (auto& r : rows) {
        double v = -99.0;
        char* end = nullptr;
        EXPECT_EQ(SsStrScanDouble(r.text, &v, &end), r.rc) << r.text;
        // The comparison is exact, with no tolerance, so the scan must give the same double as the
        // compiler does for the literal.
        EXPECT_EQ(v, r.value) << r.text;
        EXPECT_EQ(end - r.text, r.endpos) << r.text;
    }
}

// Without a mantissa digit the scan returns 0 and leaves both outputs alone. That differs from a
// range failure, which also returns 0 but stores the value and the end.
TEST(ssscan_double, no_digits_store_nothing) {
    for (const char* text : {".", "e5", "", "  ", "-", "+.", "inf", "nan", "-e3"}) {
        double v = -99.0;
        // Address 1 is a marker that is compared and not dereferenced. Neither null nor a pointer
        // into the text could be mistaken for it.
        char* end = reinterpret_cast<char*>(1);
        EXPECT_EQ(SsStrScanDouble(text, &v, &end), 0) << text;
        EXPECT_EQ(v, -99.0) << text;
        EXPECT_EQ(end, reinterpret_cast<char*>(1)) << text;
    }
}

// The sign is dropped for a written zero and also for "-1e-999", which becomes zero only by
// underflow and still returns 1.
TEST(ssscan_double, negative_zero_is_stored_as_plus_zero) {
    for (const char* text : {"-0", "-0.000", "-0e5", "-1e-999"}) {
        double v = 1.0;
        char* end;
        EXPECT_EQ(SsStrScanDouble(text, &v, &end), 1) << text;
        EXPECT_EQ(v, 0.0) << text;
        // The comparison with 0.0 above also holds for -0.0, so only the sign bit tells the two
        // apart.
        EXPECT_FALSE(std::signbit(v)) << text;
    }
}

TEST(ssscan_double, long_mantissa) {
    // The last mantissa digit stands 301 places after the point. With the exponent 2 it adds only
    // 1e-299 to 100, far below what a double can show there.
    std::string s = "1." + std::string(300, '0') + "1e2";
    double v;
    char* end;
    EXPECT_EQ(SsStrScanDouble(s.c_str(), &v, &end), 1);
    EXPECT_DOUBLE_EQ(v, 100.0);
    // The end must be at the terminator: the whole mantissa is consumed and the exponent after it
    // is still applied. A scan that gave up among the zeros would return 1.0 and stop early.
    EXPECT_EQ(*end, '\0');
}

// One table serves two functions that differ on failure. SsStrToLong stores 0 and sets end after
// the blanks and sign it has passed, so "  -x" ends at 3, while SsStrScanLong leaves its output
// alone. Values wrap modulo 2^32: 4294967297 gives 1, and so does -4294967295.
TEST(ssscan_long, cases) {
    struct {
        const char* text;
        int rc;
        long value;
        int endpos;
    } rows[] = {
        {" +42k", 1, 42, 4},
        {"-", 0, 0, 1},
        {"  -x", 0, 0, 3},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {"-17", 1, -17, 3},
        {"007", 1, 7, 3},
        {"2147483647", 1, 2147483647L, 10},
        {"-2147483648", 1, -2147483648L, 11},
        // 32-bit accumulation without an overflow check.
        {"2147483648", 1, -2147483648L, 10},
        {"4294967296", 1, 0, 10},
        {"4294967297", 1, 1, 10},
        {"-4294967295", 1, 1, 11},
    };
    for (auto& r : rows) {
        long v = -99;
        char* end = nullptr;
        EXPECT_EQ(SsStrToLong(r.text, &v, &end), r.rc) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
        EXPECT_EQ(end - r.text, r.endpos) << r.text;
        long w = -99;
        // The end pointer is optional here: null is passed in every row.
        EXPECT_EQ(SsStrScanLong(r.text, &w, nullptr), r.rc) << r.text;
        EXPECT_EQ(w, r.rc ? r.value : -99) << r.text;  // written only on success
    }
}

// On overflow the value is held at the nearest 32-bit limit, but the remaining digits are still
// consumed, so the 23-digit row ends at the M. Overflow is judged by value and not by length: 22
// characters with leading zeros still read as 42. The 4294967296 row matters because its low 32
// bits are 0, which looks like a valid result.
TEST(ssscan_long, checked_variant_reports_overflow) {
    struct {
        const char* text;
        int rc;
        long value;
        int endpos;
    } rows[] = {
        {" 12,", SS_STRTOL_OK, 12, 3},
        {"-", SS_STRTOL_NODIGITS, 0, 1},
        {"2147483647", SS_STRTOL_OK, 2147483647L, 10},
        {"-2147483648", SS_STRTOL_OK, -2147483648L, 11},
        {"2147483648", SS_STRTOL_OVERFLOW, 2147483647L, 10},
        {"-2147483649", SS_STRTOL_OVERFLOW, -2147483648L, 11},
        {"4294967296", SS_STRTOL_OVERFLOW, 2147483647L, 10},
        {"99999999999999999999999M", SS_STRTOL_OVERFLOW, 2147483647L, 23},
        {"0000000000000000000042", SS_STRTOL_OK, 42, 22},
    };
    for (auto& r : rows) {
        long v = -99;
        char* end = nullptr;
        EXPECT_EQ(SsStrToLongChecked(r.text, &v, &end), r.rc) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
        EXPECT_EQ(end - r.text, r.endpos) << r.text;
    }
}

// Both integer scans against a digit-by-digit reading with unbounded
// precision, on random texts: runs of digits around the 9- and 10-digit
// lengths, leading zeros, blanks and signs.
TEST(ssscan_long, agrees_with_exact_reading) {
    // The environment variable raises the number of rounds from 100000 to 2000000. The seed below
    // is fixed, so the texts do not change from run to run.
    const int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 2000000 : 100000;
    std::mt19937 rng(23);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int r = 0; r < rounds; r++) {
        std::string t(static_cast<size_t>(rnd(0, 2)), " \t\n"[rnd(0, 2)]);
        if (rnd(0, 2) == 0) t += "+-"[rnd(0, 1)];
        t.append(static_cast<size_t>(rnd(0, 1) ? rnd(0, 12) : 0), '0');
        // One text in four gets 0 to 25 digits. The others get 8 to 11, because the 32-bit limits
        // have 10 digits.
        int ndigits = rnd(0, 3) == 0 ? rnd(0, 25) : rnd(8, 11);
        for (int i = 0; i < ndigits; i++) t += static_cast<char>('0' + rnd(0, 9));
        // The added character may be a 9, which lengthens the number by a digit. The expected end
        // therefore comes from reading the text again below and not from ndigits.
        if (rnd(0, 1)) t += " x,9-"[rnd(0, 4)];

        size_t p = 0;
        while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n')) p++;
        bool neg = p < t.size() && t[p] == '-';
        if (p < t.size() && (t[p] == '+' || t[p] == '-')) p++;
        size_t digits_at = p;
        unsigned __int128 exact = 0;
        bool big = false;
        for (; p < t.size() && t[p] >= '0' && t[p] <= '9'; p++) {
            exact = exact * 10 + static_cast<unsigned>(t[p] - '0');
            // Reducing modulo 2^64 keeps the low 32 bits right, since 2^32 divides 2^64, and it
            // leaves room in 128 bits for the next digit. The flag remembers that the true value
            // was larger.
            if (exact > (static_cast<unsigned __int128>(1) << 64)) {
                big = true;
                exact %= (static_cast<unsigned __int128>(1) << 64);
            }
        }
        bool any = p > digits_at;
        std::uint32_t low = static_cast<std::uint32_t>(exact);
        // The negation is done on the unsigned value, where wrapping is defined: for -4294967295,
        // 0 - 4294967295 gives 1.
        long wrapped = static_cast<std::int32_t>(neg ? 0u - low : low);
        // The negative side reaches one further: 2147483648 overflows without a minus sign and
        // fits with one.
        bool over = big || (neg ? exact > 0x80000000u : exact > 0x7FFFFFFFu);

        long v = -99;
        char* end = nullptr;
        ASSERT_EQ(SsStrToLong(t.c_str(), &v, &end), any ? 1 : 0) << t;
        ASSERT_EQ(v, any ? wrapped : 0) << t;
        ASSERT_EQ(static_cast<size_t>(end - t.c_str()), p) << t;
        // The first scan has already written v, so it is reset to keep an old result from passing
        // as the checked scan's own.
        v = -99;
        int rc = SsStrToLongChecked(t.c_str(), &v, &end);
        ASSERT_EQ(rc, !any ? SS_STRTOL_NODIGITS : over ? SS_STRTOL_OVERFLOW : SS_STRTOL_OK) << t;
        // The order of the cases matters: no digits gives 0, overflow gives the limit on the side
        // of the sign, and only then does the wrapped value equal the exact one.
        ASSERT_EQ(v, !any ? 0 : over ? (neg ? INT32_MIN : INT32_MAX) : wrapped) << t;
        ASSERT_EQ(static_cast<size_t>(end - t.c_str()), p) << t;
    }
}

}  // namespace ssscan_test
