// Tests of the number scans: the floating-point syntax and range rule, the
// 32-bit decimal scan and its overflow-reporting variant.
#include "services/ssscan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
    for (auto& r : rows) {
        double v = -99.0;
        char* end = nullptr;
        EXPECT_EQ(SsStrScanDouble(r.text, &v, &end), r.rc) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
        EXPECT_EQ(end - r.text, r.endpos) << r.text;
    }
}

TEST(ssscan_double, no_digits_store_nothing) {
    for (const char* text : {".", "e5", "", "  ", "-", "+.", "inf", "nan", "-e3"}) {
        double v = -99.0;
        char* end = reinterpret_cast<char*>(1);
        EXPECT_EQ(SsStrScanDouble(text, &v, &end), 0) << text;
        EXPECT_EQ(v, -99.0) << text;
        EXPECT_EQ(end, reinterpret_cast<char*>(1)) << text;
    }
}

TEST(ssscan_double, negative_zero_is_stored_as_plus_zero) {
    for (const char* text : {"-0", "-0.000", "-0e5", "-1e-999"}) {
        double v = 1.0;
        char* end;
        EXPECT_EQ(SsStrScanDouble(text, &v, &end), 1) << text;
        EXPECT_EQ(v, 0.0) << text;
        EXPECT_FALSE(std::signbit(v)) << text;
    }
}

TEST(ssscan_double, long_mantissa) {
    std::string s = "1." + std::string(300, '0') + "1e2";
    double v;
    char* end;
    EXPECT_EQ(SsStrScanDouble(s.c_str(), &v, &end), 1);
    EXPECT_DOUBLE_EQ(v, 100.0);
    EXPECT_EQ(*end, '\0');
}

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
        EXPECT_EQ(SsStrScanLong(r.text, &w, nullptr), r.rc) << r.text;
        EXPECT_EQ(w, r.rc ? r.value : -99) << r.text;  // written only on success
    }
}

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
