// Tests of dt0date: validation, the 11-byte form and its byte order, parse
// and print with and without masks, seconds conversions, calendar
// functions and interval arithmetic, under UTC and under a zone with
// daylight saving.
#include "types/dt0date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <tuple>

#include "services/ssscan.h"

namespace dt0date_test {

namespace {

// Checks the 11-byte date value against tables of inputs and expected outputs, random field
// tuples, the C library's calendar and a second reader of masked texts. Values are built from
// their fields and compared as hex bytes or SQL text, so a failure shows readable strings. Tests
// that touch the local clock run once per time zone, with TZ changed around each test. Cases for
// storing, parsing and adding intervals also check that refused input leaves the output as it was.
// Random tests use fixed seeds, so a failure can be repeated.
dt_date_t mk(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, ss_uint4_t ns = 0) {
    dt_date_t v;
    // Filled with 0xEE first, so that a byte the call failed to write shows up in a comparison
    // instead of passing for a zero.
    std::memset(&v, 0xEE, sizeof(v));
    EXPECT_EQ(1, dt_date_setdata(&v, y, mo, d, h, mi, s, ns))
        << y << "-" << mo << "-" << d << " " << h << ":" << mi << ":" << s;
    return v;
}

// Two digits a byte give 22 characters. The expected images are split after 14 of them, where the
// seven bytes of year to second end and the four bytes of the fraction begin.
std::string hex(const dt_date_t& v) {
    std::string r;
    char b[4];
    for (int i = 0; i < DT_DATE_DATASIZE; i++) {
        std::snprintf(b, sizeof(b), "%02X", v.date_data[i]);
        r += b;
    }
    return r;
}

// By content, a time-only value prints as a time and any other as date and time; a fraction that
// is not zero adds nine digits.
std::string sql(const dt_date_t& v, int kind = DT_DATE_KIND_BYCONTENT) {
    char buf[DT_DATE_SQLBUFSIZE];
    EXPECT_EQ(1, dt_date_datetoasciiz_sql(&v, kind, buf));
    return buf;
}

// Sets TZ for one test and restores it afterwards.
class TzScope {
public:
    explicit TzScope(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) {
            // Copied, because the setenv below may overwrite the string that getenv returned.
            old_ = old;
        }
        setenv("TZ", tz, 1);
        // localtime_r need not look at TZ again by itself, so both the change and the restoring
        // call tzset.
        tzset();
    }
    ~TzScope() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Tells an unset TZ from an empty one, so that the destructor removes the variable instead of
    // setting it to nothing.
    bool had_ = false;
    std::string old_;
};

// A zone with daylight saving that needs no zone database: EET/EEST with
// the European change dates.
const char* const kDstZone = "EET-2EEST,M3.5.0/3,M10.5.0/4";

}  // namespace

// --------------------------------------------------------------- validation

TEST(dt0date_valid, Dates) {
    // Years run from -32767 to 32767. Year 0 is valid only with month and day 0, the date part of
    // a time-only value; 0-01-01 is refused. The century rule that refuses 29 February in 1900 and
    // 2100 is not applied to -100.
    struct Case {
        int y, m, d, ok;
    } cases[] = {
        {2000, 2, 29, 1}, {1900, 2, 29, 0}, {2004, 2, 29, 1}, {2001, 2, 29, 0},
        {2100, 2, 29, 0}, {2400, 2, 29, 1}, {2000, 2, 30, 0}, {2000, 4, 31, 0},
        {2000, 12, 31, 1}, {2000, 13, 1, 0}, {2000, 0, 1, 0}, {2000, 1, 0, 0},
        {0, 0, 0, 1},      {0, 1, 1, 0},      {-1, 2, 29, 1},   {-100, 2, 29, 1},
        {-1, 2, 30, 0},    {-32767, 1, 1, 1}, {-32768, 1, 1, 0}, {32767, 12, 31, 1},
        {32768, 1, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ok, dt_date_isvaliddate(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
    }
    // Each later line puts one field just past its end: 60 seconds is refused, so there is no leap
    // second, and the fraction counts nanoseconds below 1000000000.
    EXPECT_EQ(1, dt_date_isvalidtime(23, 59, 59, 999999999));
    EXPECT_EQ(0, dt_date_isvalidtime(24, 0, 0, 0));
    EXPECT_EQ(0, dt_date_isvalidtime(0, 60, 0, 0));
    EXPECT_EQ(0, dt_date_isvalidtime(0, 0, 60, 0));
    EXPECT_EQ(0, dt_date_isvalidtime(0, 0, 0, 1000000000));
}

// The second call has a good date and a bad hour. If the date were stored before the time is
// checked, the bytes would change from 1999-01-02 to 2000-01-01 and the last line would fail.
TEST(dt0date_valid, SetdataWritesNothingOnFailure) {
    dt_date_t v = mk(1999, 1, 2, 3, 4, 5, 6);
    std::string before = hex(v);
    EXPECT_EQ(0, dt_date_setdata(&v, 1900, 2, 29, 0, 0, 0, 0));
    EXPECT_EQ(0, dt_date_setdata(&v, 2000, 1, 1, 24, 0, 0, 0));
    EXPECT_EQ(before, hex(v));
}

// ------------------------------------------------------------ 11-byte form

TEST(dt0date_form, ByteImages) {
    // The year is stored high byte first with 32768 added: 2000 gives 34768, which is 87D0. The
    // fraction is a four-byte number in the same byte order, 500000000 being 1DCD6500.
    EXPECT_EQ("87D00102030405" "1DCD6500", hex(mk(2000, 1, 2, 3, 4, 5, 500000000)));
    EXPECT_EQ("800000000C1E00" "00000000", hex(mk(0, 0, 0, 12, 30, 0)));
    // Year -1 gives 32767, or 7FFF, just below the 8000 of year 0, so negative years sort first in
    // unsigned bytes.
    EXPECT_EQ("7FFF0101000000" "00000000", hex(mk(-1, 1, 1)));
    EXPECT_EQ("FFFF0C1F173B3B" "3B9AC9FF", hex(mk(32767, 12, 31, 23, 59, 59, 999999999)));
    dt_date_t t = mk(0, 0, 0, 1, 2, 3);
    EXPECT_TRUE(dt_date_istime(&t));
    dt_date_t d = mk(2000, 1, 1);
    EXPECT_FALSE(dt_date_istime(&d));
    // No padding may appear in the struct: two year bytes, five single bytes and four fraction
    // bytes make up all of it.
    EXPECT_EQ(11u, sizeof(dt_date_t));
}

// Three orders must agree for each random pair: the tuple of fields, dt_date_cmp and a plain
// memcmp of the bytes. The last holds because every field is stored high byte first and the year
// is shifted to be unsigned.
TEST(dt0date_form, ByteOrderIsValueOrder) {
    std::mt19937 rng(20261215);
    // Both ends of the range are included, which the index computations in the tests below rely on
    // too.
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 20000; i++) {
        int fa[7], fb[7];
        for (int* f : {fa, fb}) {
            // Years near each other half of the time, so that the lower
            // fields decide too.
            f[0] = rnd(0, 1) ? rnd(-32767, 32767) : rnd(1999, 2001);
            // Year 0 with a month is no valid date and mk would fail on it, so it is moved to 1.
            if (f[0] == 0) {
                f[0] = 1;
            }
            f[1] = rnd(1, 12);
            // Finds the month's length by asking for day 31, then 30, then 29: February 2000 gives
            // 29, February 2001 falls through to 28.
            int len = dt_date_isvaliddate(f[0], f[1], 31) ? 31
                      : dt_date_isvaliddate(f[0], f[1], 30) ? 30
                      : dt_date_isvaliddate(f[0], f[1], 29) ? 29
                                                            : 28;
            f[2] = rnd(1, len);
            f[3] = rnd(0, 23);
            f[4] = rnd(0, 59);
            f[5] = rnd(0, 59);
            // Half of the fractions lie between 0 and 3, so that equal and neighbouring ones turn
            // up as well as widely spread ones.
            f[6] = rnd(0, 1) ? rnd(0, 999999999) : rnd(0, 3);
        }
        dt_date_t a = mk(fa[0], fa[1], fa[2], fa[3], fa[4], fa[5], static_cast<ss_uint4_t>(fa[6]));
        dt_date_t b = mk(fb[0], fb[1], fb[2], fb[3], fb[4], fb[5], static_cast<ss_uint4_t>(fb[6]));
        auto ta = std::make_tuple(fa[0], fa[1], fa[2], fa[3], fa[4], fa[5], fa[6]);
        auto tb = std::make_tuple(fb[0], fb[1], fb[2], fb[3], fb[4], fb[5], fb[6]);
        int want = ta < tb ? -1 : (tb < ta ? 1 : 0);
        int c = dt_date_cmp(&a, &b);
        int got = c < 0 ? -1 : (c > 0 ? 1 : 0);
        ASSERT_EQ(want, got) << hex(a) << " vs " << hex(b);
        int mc = std::memcmp(a.date_data, b.date_data, DT_DATE_DATASIZE);
        // Only the sign of memcmp has a meaning, so it is reduced to -1, 0 or 1 first.
        ASSERT_EQ(want, mc < 0 ? -1 : (mc > 0 ? 1 : 0));
        // The fields read back.
        ASSERT_EQ(fa[0], dt_date_year(&a));
        ASSERT_EQ(fa[1], dt_date_month(&a));
        ASSERT_EQ(fa[2], dt_date_mday(&a));
        ASSERT_EQ(fa[3], dt_date_hour(&a));
        ASSERT_EQ(fa[4], dt_date_min(&a));
        ASSERT_EQ(fa[5], dt_date_sec(&a));
        ASSERT_EQ(static_cast<ss_uint4_t>(fa[6]), dt_date_fraction(&a));
    }
}

TEST(dt0date_form, VaRoundTripAndParts) {
    dt_date_t v = mk(2000, 1, 2, 3, 4, 5, 6);
    // The four spare bytes catch a write past the end: the length 11 stands in va[0], the data in
    // va[1] to va[11], and va[12] must still be 0xAA.
    ss_byte_t va[DT_DATE_VASIZE + 4];
    std::memset(va, 0xAA, sizeof(va));
    va_t* out = dt_date_getva(&v, va_of(va));
    EXPECT_EQ(static_cast<void*>(va), static_cast<void*>(out));
    EXPECT_EQ(11u, va_netlen(out));
    EXPECT_EQ(11, va[0]);
    EXPECT_EQ(0, std::memcmp(va + 1, v.date_data, 11));
    EXPECT_EQ(0xAA, va[12]);
    dt_date_t w;
    dt_date_setva(&w, out);
    EXPECT_EQ(0, dt_date_cmp(&v, &w));
    // A reader takes the 5-byte header as well.
    ss_byte_t longva[5 + 11] = {254, 11, 0, 0, 0};
    // The leading 254 announces a four-byte length, lowest byte first, so the data starts at
    // offset 5.
    std::memcpy(longva + 5, v.date_data, 11);
    dt_date_t x;
    dt_date_setva(&x, va_of(longva));
    EXPECT_EQ(0, dt_date_cmp(&v, &x));

    dt_date_t p = v;
    // Clearing the time zeroes its bytes. Clearing the date below leaves 8000 in the year bytes,
    // the image of year 0, and that is why dt_date_istime then holds.
    dt_date_datepart(&p);
    EXPECT_EQ("87D00102000000" "00000000", hex(p));
    p = v;
    dt_date_timepart(&p);
    EXPECT_EQ("80000000030405" "00000006", hex(p));
    EXPECT_TRUE(dt_date_istime(&p));

    dt_date_t* h = dt_date_init();
    ASSERT_NE(nullptr, h);
    // A fresh value has zeros in all eleven bytes. This is not midnight as a time-only value,
    // which would start with 80.
    EXPECT_EQ("00000000000000" "00000000", hex(*h));
    dt_date_done(h);
}

// ------------------------------------------------------------------- parse

TEST(dt0date_parse, Maskless) {
    // Kind 0 is a date, 1 a time and 2 both. Text after a complete timestamp is ignored, but a
    // date followed by a broken time is refused as a whole: 2000-01-01 12 does not fall back to
    // the date. Fraction digits after the ninth are dropped without rounding, so .9999999999 never
    // carries into the seconds.
    struct Case {
        const char* text;
        int kind;          // -1: failure
        const char* out;   // SQL layout by content
    } cases[] = {
        {"2000-02-29", 0, "2000-02-29 00:00:00"},
        {"1900-02-29", -1, nullptr},
        {"2000-02-30", -1, nullptr},
        {"0-01-01", -1, nullptr},
        {"12:30:00", 1, "12:30:00"},
        {"2000-01-02 03:04:05.5", 2, "2000-01-02 03:04:05.500000000"},
        {"2000-01-02 03:04:05.1234567891", 2, "2000-01-02 03:04:05.123456789"},  // cut
        {"2000-01-02 03:04:05.9999999999", 2, "2000-01-02 03:04:05.999999999"},
        {"2000-01-02 03:04:05.", 2, "2000-01-02 03:04:05"},
        {"  1999-12-31   23:59:59 trailing", 2, "1999-12-31 23:59:59"},
        {"7-1-2", 0, "0007-01-02 00:00:00"},
        {"-44-03-15", 0, "-044-03-15 00:00:00"},
        {"10:20:30.25", 1, "10:20:30.250000000"},
        {"24:00:00", -1, nullptr},
        {"2000-01-01 12:60:00", -1, nullptr},
        {"2000-01-01 12", -1, nullptr},
        {"2000-01-01 x", -1, nullptr},
        {"2000/01/01", -1, nullptr},
        {"12:30", -1, nullptr},
        {"", -1, nullptr},
        {"abc", -1, nullptr},
    };
    for (const Case& c : cases) {
        dt_date_t v = mk(1111, 1, 1);
        std::string before = hex(v);
        int kind = -7;
        int rc = dt_date_setasciiz_kind(&v, nullptr, c.text, &kind);
        if (c.kind < 0) {
            EXPECT_EQ(0, rc) << c.text;
            EXPECT_EQ(before, hex(v)) << c.text;
        } else {
            ASSERT_EQ(1, rc) << c.text;
            EXPECT_EQ(c.kind, kind) << c.text;
            EXPECT_EQ(c.out, sql(v)) << c.text;
        }
    }
    dt_date_t v;
    ASSERT_EQ(1, dt_date_setasciiz(&v, nullptr, "2000-01-02 03:04:05.5"));
    EXPECT_EQ("87D00102030405" "1DCD6500", hex(v));
    // The kind pointer may be null when only the value is wanted.
    ASSERT_EQ(1, dt_date_setasciiz_kind(&v, nullptr, "12:30:00", nullptr));
    EXPECT_TRUE(dt_date_istime(&v));
}

TEST(dt0date_parse, Masked) {
    // An element takes as many characters as it has letters, and YYYY alone may take more. 12345
    // is a whole year in YYYY/MM/DD because a slash follows it in text and mask alike. YY on 105
    // takes 10 and then has no element left for the 5, so the text is refused. Minutes are NN, as
    // MM is the month. 31.02.2000 has the right shape and fails only as a date.
    struct Case {
        const char* mask;
        const char* text;
        int kind;
        const char* out;
    } cases[] = {
        {"DD.MM.YYYY", "05.12.2000", 0, "2000-12-05 00:00:00"},
        {"D.M.YYYY", "5.12.2000", -1, nullptr},   // M takes exactly one character
        {"D.MM.YYYY", "5.12.2000", 0, "2000-12-05 00:00:00"},
        {"YYYY/MM/DD", "12345/01/02", 0, "12345-01-02 00:00:00"},
        {"YYYY/MM/DD", "-44/03/15", 0, "-044-03-15 00:00:00"},
        {"YYYY/MM/DD", "40000/01/02", -1, nullptr},
        {"YYYYMMDD", "20001205", 0, "2000-12-05 00:00:00"},  // YYYY falls back to 4 characters
        {"DD.MM.YY", "05.12.99", 0, "1999-12-05 00:00:00"},  // YY is year - 1900
        {"YY", "105", -1, nullptr},
        {"YYMMDD", "991205", 0, "1999-12-05 00:00:00"},
        {"HH:NN:SS.FFF", "10:20:30.123", 1, "10:20:30.123000000"},
        {"HH:NN:SS.FFFFFFFFF", "10:20:30.000000007", 1, "10:20:30.000000007"},
        {"H:N:S.F", "1:2:3.4", 1, "01:02:03.400000000"},
        {"HH:NN", "10:30", 1, "10:30:00"},
        {"YYYY-MM-DD HH:NN:SS", "2000-01-02 03:04:05", 2, "2000-01-02 03:04:05"},
        {"YYYY-MM-DD HH:NN:SS", "2000-01-02", 0, "2000-01-02 00:00:00"},  // input ends early
        {"DD.MM.YYYY", " 05 . 12.2000  ", 0, "2000-12-05 00:00:00"},      // blanks skipped
        {"DD.MM.YYYY", "05.12.2000x", -1, nullptr},
        {"DD.MM.YYYY", "5x.12.2000", -1, nullptr},
        {"DD.MM.YYYY", "31.02.2000", -1, nullptr},
        {"YYYY YYYY", "2000 2001", -1, nullptr},  // an element used twice
        {"YYYY YY", "2000 01", -1, nullptr},     // separate kinds, both year: month 0
        {"MM M", "01 2", -1, nullptr},
        {"DD.MM.YYYY", "", -1, nullptr},
        {"DD.MM.YYYY", "   ", -1, nullptr},
        {"HH", "25", -1, nullptr},
        {"X HH", "X 10", 1, "10:00:00"},
    };
    for (const Case& c : cases) {
        dt_date_t v = mk(1111, 1, 1);
        std::string before = hex(v);
        int kind = -7;
        int rc = dt_date_setasciiz_kind(&v, c.mask, c.text, &kind);
        if (c.kind < 0) {
            EXPECT_EQ(0, rc) << c.mask << " / " << c.text;
            EXPECT_EQ(before, hex(v)) << c.mask << " / " << c.text;
        } else {
            ASSERT_EQ(1, rc) << c.mask << " / " << c.text;
            EXPECT_EQ(c.kind, kind) << c.mask << " / " << c.text;
            EXPECT_EQ(c.out, sql(v)) << c.mask << " / " << c.text;
        }
    }
}

TEST(dt0date_parse, DefaultMaskByIdentity) {
    // The shared pointer means the maskless rules: a time text parses.
    dt_date_t v;
    int kind = -1;
    ASSERT_EQ(1, dt_date_setasciiz_kind(&v, dt_date_defaultmask, "12:30:00", &kind));
    EXPECT_EQ(1, kind);
    ASSERT_EQ(1, dt_date_setasciiz_kind(&v, dt_date_defaultmask, "2000-01-02 03:04:05.5", &kind));
    EXPECT_EQ(500000000u, dt_date_fraction(&v));
    // A copy of the same text is an ordinary mask.
    std::string copy = dt_date_defaultmask;
    EXPECT_EQ("YYYY-MM-DD HH:NN:SS", copy);
    // Refused at the year: 12 is followed by a colon where the mask has a hyphen, and the four
    // characters 12:3 are no number.
    EXPECT_EQ(0, dt_date_setasciiz_kind(&v, copy.c_str(), "12:30:00", &kind));
    ASSERT_EQ(1, dt_date_setasciiz_kind(&v, copy.c_str(), "2000-01-02 03:04:05", &kind));
    EXPECT_EQ(2, kind);
}

// ------------------------------------------------------------------- print

TEST(dt0date_print, Masked) {
    // A single letter prints without a leading zero, and YYYY prints at least four digits but more
    // if the year has them. YY is the year less 1900 and is not cut to two digits, so 2005 prints
    // as 105. Fractions are cut, not rounded: .987654321 under one F gives 9. Elements are upper
    // case, so the m in Time is copied as it stands.
    struct Case {
        dt_date_t v;
        const char* mask;
        const char* out;
    } cases[] = {
        {mk(2005, 6, 7), "YY", "105"},
        {mk(1999, 6, 7), "DD.MM.YY", "07.06.99"},
        {mk(2000, 12, 5), "DD.MM.YYYY", "05.12.2000"},
        {mk(2000, 12, 5), "D.M.YYYY", "5.12.2000"},
        {mk(12345, 1, 2), "YYYY/MM/DD", "12345/01/02"},
        {mk(7, 1, 2), "YYYY", "0007"},
        {mk(2000, 1, 1, 3, 4, 5, 123456789), "HH:NN:SS.FFF", "03:04:05.123"},  // cut
        {mk(2000, 1, 1, 3, 4, 5, 987654321), "H:N:S.F", "3:4:5.9"},
        {mk(2000, 1, 1, 3, 4, 5, 7), "FFFFFFFFF", "000000007"},
        {mk(2000, 1, 1, 13, 4, 5), "Time HH.NN 'x'", "Time 13.04 'x'"},
        {mk(0, 0, 0, 12, 30, 0), "HH:NN", "12:30"},
    };
    for (const Case& c : cases) {
        char buf[64];
        ASSERT_EQ(1, dt_date_datetoasciiz(&c.v, c.mask, buf, sizeof(buf))) << c.mask;
        EXPECT_STREQ(c.out, buf) << c.mask;
    }
}

// Without a mask the value's content picks the layout and the fraction is left out, so the 5
// nanoseconds do not show. The copied text of the default mask is a mask like any other and prints
// the missing date as zeros.
TEST(dt0date_print, MasklessAndDefaultPointer) {
    char buf[64];
    dt_date_t t = mk(0, 0, 0, 12, 30, 5, 5);
    dt_date_t d = mk(2000, 1, 2, 3, 4, 5, 6);
    ASSERT_EQ(1, dt_date_datetoasciiz(&t, nullptr, buf, sizeof(buf)));
    EXPECT_STREQ("12:30:05", buf);
    ASSERT_EQ(1, dt_date_datetoasciiz(&d, nullptr, buf, sizeof(buf)));
    EXPECT_STREQ("2000-01-02 03:04:05", buf);
    ASSERT_EQ(1, dt_date_datetoasciiz(&t, dt_date_defaultmask, buf, sizeof(buf)));
    EXPECT_STREQ("12:30:05", buf);
    std::string copy = dt_date_defaultmask;
    ASSERT_EQ(1, dt_date_datetoasciiz(&t, copy.c_str(), buf, sizeof(buf)));
    EXPECT_STREQ("0000-00-00 12:30:05", buf);
}

TEST(dt0date_print, BufferBound) {
    dt_date_t d = mk(2000, 1, 2, 3, 4, 5);
    char buf[400];
    // Exactly fitting, one byte short, with and without a mask.
    EXPECT_EQ(1, dt_date_datetoasciiz(&d, nullptr, buf, 20));
    EXPECT_STREQ("2000-01-02 03:04:05", buf);
    std::memset(buf, 'Z', sizeof(buf));
    // The text has 19 characters and needs a 20th byte for its terminator. On failure the buffer
    // holds an empty string, not a cut-off date.
    EXPECT_EQ(0, dt_date_datetoasciiz(&d, nullptr, buf, 19));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(1, dt_date_datetoasciiz(&d, "DD.MM.YYYY", buf, 11));
    EXPECT_STREQ("02.01.2000", buf);
    std::memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(0, dt_date_datetoasciiz(&d, "DD.MM.YYYY", buf, 10));
    EXPECT_STREQ("", buf);
    // The call was given bytes 0 to 9, so index 10 is the first one it must not touch.
    EXPECT_EQ('Z', buf[10]);
    // A long mask from a control file into a 50-byte buffer.
    std::string mask(300, '-');
    mask += "YYYY";
    std::memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(0, dt_date_datetoasciiz(&d, mask.c_str(), buf, 50));
    EXPECT_STREQ("", buf);
    EXPECT_EQ('Z', buf[50]);
    EXPECT_EQ(1, dt_date_datetoasciiz(&d, mask.c_str(), buf, sizeof(buf)));
    EXPECT_EQ(std::string(300, '-') + "2000", buf);
    // With size 0 there is no room even for the terminator, and the call fails.
    EXPECT_EQ(0, dt_date_datetoasciiz(&d, "YYYY", buf, 0));
}

// Kinds 0, 1 and 2 force date, time and both, and 3 goes by content. A fraction of zero is left
// out; any other prints all nine digits.
TEST(dt0date_print, SqlLayouts) {
    char buf[DT_DATE_SQLBUFSIZE];
    dt_date_t d = mk(2000, 1, 2, 3, 4, 5);
    dt_date_t f = mk(2000, 1, 2, 3, 4, 5, 7);
    dt_date_t t = mk(0, 0, 0, 3, 4, 5);
    EXPECT_EQ("2000-01-02", sql(d, 0));
    EXPECT_EQ("03:04:05", sql(d, 1));
    EXPECT_EQ("03:04:05.000000007", sql(f, 1));
    EXPECT_EQ("2000-01-02 03:04:05", sql(d, 2));
    EXPECT_EQ("2000-01-02 03:04:05.000000007", sql(f, 2));
    EXPECT_EQ("2000-01-02 03:04:05", sql(d, 3));
    EXPECT_EQ("03:04:05", sql(t, 3));
    dt_date_t big = mk(-32767, 12, 31, 23, 59, 59, 999999999);
    // The longest text there can be, with a sign, five year digits and a fraction: 31 characters
    // and the terminator must fit in DT_DATE_SQLBUFSIZE.
    EXPECT_EQ("-32767-12-31 23:59:59.999999999", sql(big, 2));
    // Kinds outside 0 to 3 are refused.
    EXPECT_EQ(0, dt_date_datetoasciiz_sql(&d, 4, buf));
    EXPECT_EQ(0, dt_date_datetoasciiz_sql(&d, -1, buf));
}

// ----------------------------------------------------------------- calendar

TEST(dt0date_calendar, WeekDayOfWeekDayOfYear) {
    // Weeks follow ISO 8601: they start on Monday and belong to the year that holds their
    // Thursday. Friday 2010-01-01 is thus still in week 53, and Monday 2008-12-29 is already in
    // week 1. Weekdays count from 0 for Sunday, days of the year from 1.
    struct Case {
        int y, m, d, week, dow, doy;
    } cases[] = {
        {2010, 1, 1, 53, 5, 1},   {2008, 12, 29, 1, 1, 364}, {2009, 12, 31, 53, 4, 365},
        {1999, 1, 1, 53, 5, 1},   {2000, 1, 1, 52, 6, 1},    {2000, 12, 31, 52, 0, 366},
        {2019, 1, 1, 1, 2, 1},    {2018, 12, 31, 1, 1, 365}, {2020, 12, 31, 53, 4, 366},
        {2021, 1, 3, 53, 0, 3},   {2021, 1, 4, 1, 1, 4},
    };
    for (const Case& c : cases) {
        dt_date_t v = mk(c.y, c.m, c.d);
        EXPECT_EQ(c.week, dt_date_week(&v)) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(c.dow, dt_date_dayofweek(&v)) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(c.doy, dt_date_dayofyear(&v)) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST(dt0date_calendar, AgreesWithPlatformCalendar) {
    // Every 3rd day from 1970 to 2105: weekday and ISO week against the C
    // library's UTC calendar.
    for (ss_uint4_t day = 0; day < 49000; day += 3) {
        // The last day tried, 48999, gives 4233513600 seconds, which still fits below 4294967296.
        ss_uint4_t sec = day * 86400u;
        dt_date_t v;
        ASSERT_EQ(1, dt_date_setsec1970(&v, sec));
        std::time_t t = static_cast<std::time_t>(sec);
        std::tm tm;
        ASSERT_NE(nullptr, gmtime_r(&t, &tm));
        // struct tm counts years from 1900, and months and days of the year from 0, hence the
        // additions; its weekday needs none.
        ASSERT_EQ(tm.tm_year + 1900, dt_date_year(&v));
        ASSERT_EQ(tm.tm_mon + 1, dt_date_month(&v));
        ASSERT_EQ(tm.tm_mday, dt_date_mday(&v));
        ASSERT_EQ(tm.tm_wday, dt_date_dayofweek(&v)) << sql(v);
        ASSERT_EQ(tm.tm_yday + 1, dt_date_dayofyear(&v)) << sql(v);
        char iso[8];
        std::strftime(iso, sizeof(iso), "%V", &tm);
        ASSERT_EQ(std::atoi(iso), dt_date_week(&v)) << sql(v);
        // Starts at 1 so that day 0, whose answer is 0, cannot pass without being written.
        ss_uint4_t back = 1;
        ASSERT_EQ(1, dt_date_getsec1970(&v, &back));
        ASSERT_EQ(sec, back);
    }
}

// ----------------------------------------------- zone-dependent behaviour

class dt0date_zone : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override { tz_ = new TzScope(GetParam()); }
    // googletest calls this even after a failed ASSERT in the body, so the old TZ is back before
    // the next test.
    void TearDown() override { delete tz_; }
    TzScope* tz_ = nullptr;
};

// The same numbers must come out in both zones, since the fields are taken as UTC. 951782400 is
// 11016 days of 86400 seconds: 10957 up to the year 2000 and 59 more up to 29 February.
TEST_P(dt0date_zone, Sec1970IsZoneFree) {
    dt_date_t v;
    ASSERT_EQ(1, dt_date_setsec1970(&v, 951782400u));
    EXPECT_EQ("2000-02-29 00:00:00", sql(v));
    ss_uint4_t s = 0;
    ASSERT_EQ(1, dt_date_getsec1970(&v, &s));
    EXPECT_EQ(951782400u, s);
    ASSERT_EQ(1, dt_date_setsec1970(&v, 0));
    EXPECT_EQ("1970-01-01 00:00:00", sql(v));
    // The largest 32-bit count. One second later, and one second before 1970, have no such count
    // and are refused below.
    ASSERT_EQ(1, dt_date_setsec1970(&v, 4294967295u));
    EXPECT_EQ("2106-02-07 06:28:15", sql(v));
    ASSERT_EQ(1, dt_date_getsec1970(&v, &s));
    EXPECT_EQ(4294967295u, s);
    dt_date_t late = mk(2106, 2, 7, 6, 28, 16);
    EXPECT_EQ(0, dt_date_getsec1970(&late, &s));
    dt_date_t early = mk(1969, 12, 31, 23, 59, 59);
    EXPECT_EQ(0, dt_date_getsec1970(&early, &s));
    // The all-zero value is not refused although it is no date of 1970: it converts to 0 seconds.
    // The 7 put in s shows that the result is written.
    dt_date_t zero;
    std::memset(&zero, 0, sizeof(zero));
    s = 7;
    ASSERT_EQ(1, dt_date_getsec1970(&zero, &s));
    EXPECT_EQ(0u, s);
}

TEST_P(dt0date_zone, TimetConversions) {
    dt_date_t v = mk(2000, 1, 1);
    // Here a return of 0 does not mean an untouched output: time 0 turns the value into all zeros,
    // and dt_date_gettimet then reads that back as 0 with success.
    EXPECT_EQ(0, dt_date_settimet(&v, 0));
    EXPECT_EQ("00000000000000" "00000000", hex(v));
    long t = 5;
    ASSERT_EQ(1, dt_date_gettimet(&v, &t));
    EXPECT_EQ(0, t);
    // An instant round-trips through its local fields when the date has
    // the daylight-saving state of now: compare with the platform's view.
    std::time_t now = std::time(nullptr);
    ASSERT_EQ(1, dt_date_settimet(&v, static_cast<long>(now)));
    std::tm tm;
    localtime_r(&now, &tm);
    EXPECT_EQ(tm.tm_hour, dt_date_hour(&v));
    EXPECT_EQ(tm.tm_mday, dt_date_mday(&v));
    ASSERT_EQ(1, dt_date_gettimet(&v, &t));
    EXPECT_EQ(static_cast<long>(now), t);
    // A fixed instant has a known local text only in this zone, which also has no daylight-saving
    // state that could differ from that of now.
    if (std::string(GetParam()) == "UTC0") {
        ASSERT_EQ(1, dt_date_settimet(&v, 951782400L));
        EXPECT_EQ("2000-02-29 00:00:00", sql(v));
        ASSERT_EQ(1, dt_date_gettimet(&v, &t));
        EXPECT_EQ(951782400L, t);
    }
}

TEST_P(dt0date_zone, CurrentDateAndTime) {
    dt_date_t now, date, time;
    ASSERT_EQ(1, dt_date_setnow(&now));
    ASSERT_EQ(1, dt_date_setcurdate(&date));
    ASSERT_EQ(1, dt_date_setcurtime(&time));
    EXPECT_TRUE(dt_date_istime(&time));
    EXPECT_FALSE(dt_date_istime(&date));
    // None of the three fields can be negative, so the sum is 0 only when each of them is.
    EXPECT_EQ(0, dt_date_hour(&date) + dt_date_min(&date) + dt_date_sec(&date));
    dt_date_t t = mk(0, 0, 0, 10, 30, 0);
    ASSERT_EQ(1, dt_date_addcurdate(&t));
    // Only the year is compared, so a midnight passing between the two calls matters at the turn
    // of the year alone.
    EXPECT_EQ(dt_date_year(&date), dt_date_year(&t));
    EXPECT_EQ(10, dt_date_hour(&t));
    std::string before = hex(t);
    EXPECT_EQ(0, dt_date_addcurdate(&t));  // has a date part now
    EXPECT_EQ(before, hex(t));
}

TEST_P(dt0date_zone, TimestampAdd) {
    // Adding months, quarters or years keeps the day if the new month has it and otherwise takes
    // the month's last day: 31 January plus one month is 29 February in 2000 and 28 February in
    // 2001. Results outside the valid years are refused, including year 0, which 24000 months back
    // from 2000 would reach.
    struct Case {
        // 0 nanoseconds, 1 seconds, 2 minutes, 3 hours, 4 days, 5 weeks, 6 months, 7 quarters, 8
        // years; 9 and -1 are refused.
        int unit;
        // Counts near the ends of long must not overflow on the way. -9000000000000000000
        // nanoseconds are 9000000000 seconds, or 104166 days and 16 hours, and lead from 2000 back
        // to 1714-10-20 08:00. The same count in minutes leaves the valid years and fails.
        long count;
        dt_date_t in;
        const char* out;  // nullptr: failure
    } cases[] = {
        {6, 1, mk(2000, 1, 31), "2000-02-29 00:00:00"},
        {6, 1, mk(2001, 1, 31), "2001-02-28 00:00:00"},
        {4, -365, mk(2000, 2, 29), "1999-03-01 00:00:00"},
        {8, 1, mk(2000, 2, 29), "2001-02-28 00:00:00"},
        {8, 4, mk(2000, 2, 29), "2004-02-29 00:00:00"},
        {4, -1, mk(1, 1, 1), nullptr},
        {4, 1, mk(32767, 12, 31), nullptr},
        {8, 32767, mk(2000, 1, 1), nullptr},
        {6, -24000, mk(2000, 1, 1), nullptr},
        {9, 1, mk(2000, 1, 1), nullptr},
        {-1, 1, mk(2000, 1, 1), nullptr},
        {0, 1, mk(1999, 12, 31, 23, 59, 59, 999999999), "2000-01-01 00:00:00"},
        {0, -1, mk(2000, 1, 1), "1999-12-31 23:59:59.999999999"},
        {1, -1, mk(2000, 3, 1), "2000-02-29 23:59:59"},
        {1, 86400L * 366, mk(2000, 1, 1, 12), "2001-01-01 12:00:00"},
        {2, 90, mk(2000, 1, 1, 23, 0), "2000-01-02 00:30:00"},
        {3, -25, mk(2000, 1, 1, 0, 30), "1999-12-30 23:30:00"},
        {3, 48, mk(2020, 3, 28, 12), "2020-03-30 12:00:00"},  // across a DST change
        {5, 2, mk(2000, 2, 20), "2000-03-05 00:00:00"},
        {7, 1, mk(2000, 11, 30), "2001-02-28 00:00:00"},
        {7, -4, mk(2000, 5, 31, 1, 2, 3, 4), "1999-05-31 01:02:03.000000004"},
        {6, -1, mk(2000, 3, 31), "2000-02-29 00:00:00"},
        {1, 9000000000000000000L, mk(2000, 1, 1), nullptr},
        {2, -9000000000000000000L, mk(2000, 1, 1), nullptr},
        {0, -9000000000000000000L, mk(2000, 1, 1), "1714-10-20 08:00:00"},
    };
    for (const Case& c : cases) {
        dt_date_t r = mk(1111, 1, 1);
        int rc = dt_date_timestampadd(c.unit, c.count, &c.in, &r);
        if (c.out == nullptr) {
            EXPECT_EQ(0, rc) << c.unit << " " << c.count << " " << sql(c.in);
            EXPECT_EQ("1111-01-01 00:00:00", sql(r));
        } else {
            ASSERT_EQ(1, rc) << c.unit << " " << c.count << " " << sql(c.in);
            EXPECT_EQ(c.out, sql(r)) << c.unit << " " << c.count << " " << sql(c.in);
        }
    }
    // A time-only value first gets today's date.
    dt_date_t t = mk(0, 0, 0, 10, 0, 0);
    dt_date_t r, today;
    // 10:00 plus an hour stays within the day, so the date in the result is the one filled in from
    // the clock.
    ASSERT_EQ(1, dt_date_timestampadd(3, 1, &t, &r));
    ASSERT_EQ(1, dt_date_setcurdate(&today));
    EXPECT_EQ(11, dt_date_hour(&r));
    EXPECT_EQ(dt_date_year(&today), dt_date_year(&r));
}

TEST_P(dt0date_zone, TimestampDiff) {
    // The units are those of the add test. A unit that has begun counts as a whole one, away from
    // zero: 1.3 seconds give 2, or -2 the other way round, and 15 days give 3 weeks. A month is
    // complete on the same day of the next one, so 15 January to 15 February is 1 and to 20
    // February is 2.
    struct Case {
        int unit;
        dt_date_t a, b;
        // Nanoseconds must fit a signed 32-bit number: 2147483647 passes and one more fails, while
        // -2147483648 still passes. A whole day in nanoseconds is therefore refused.
        long want;  // a failure is marked by fail
        bool fail;
    } cases[] = {
        {6, mk(2000, 1, 15), mk(2000, 2, 20), 2, false},
        {6, mk(2000, 1, 15), mk(2000, 2, 15), 1, false},
        {6, mk(2000, 2, 20), mk(2000, 1, 15), -2, false},
        {1, mk(2000, 1, 1, 10, 0, 0, 200000000), mk(2000, 1, 1, 10, 0, 1, 500000000), 2, false},
        {1, mk(2000, 1, 1, 10, 0, 1, 500000000), mk(2000, 1, 1, 10, 0, 0, 200000000), -2, false},
        {1, mk(2000, 1, 1, 10, 0, 0, 500000000), mk(2000, 1, 1, 10, 0, 1, 200000000), 1, false},
        {0, mk(2000, 1, 1, 10, 0, 0, 200000000), mk(2000, 1, 1, 10, 0, 1, 500000000), 1300000000,
         false},
        {0, mk(2000, 1, 1, 10, 0, 1, 500000000), mk(2000, 1, 1, 10, 0, 0, 200000000), -1300000000,
         false},
        {0, mk(2000, 1, 1, 10, 0, 0), mk(2000, 1, 1, 10, 0, 2, 147483647), 2147483647, false},
        {0, mk(2000, 1, 1, 10, 0, 0), mk(2000, 1, 1, 10, 0, 2, 147483648), 0, true},
        {0, mk(2000, 1, 1, 10, 0, 2, 147483648), mk(2000, 1, 1, 10, 0, 0), -2147483648L, false},
        {0, mk(2000, 1, 1), mk(2000, 1, 2), 0, true},
        {2, mk(2000, 1, 1, 10, 0, 0), mk(2000, 1, 1, 10, 1, 1), 2, false},
        {3, mk(2000, 1, 1, 10, 0, 0), mk(2000, 1, 1, 12, 0, 0), 2, false},
        {4, mk(2000, 1, 1), mk(2000, 3, 1), 60, false},
        {4, mk(2000, 1, 1), mk(2000, 1, 2, 0, 0, 1), 2, false},
        {5, mk(2000, 1, 1), mk(2000, 1, 15), 2, false},
        {5, mk(2000, 1, 1), mk(2000, 1, 16), 3, false},
        {7, mk(2000, 1, 15), mk(2000, 4, 15), 1, false},
        {7, mk(2000, 1, 15), mk(2000, 4, 16), 2, false},
        {8, mk(2000, 2, 29), mk(2001, 2, 28), 1, false},
        {8, mk(2000, 2, 29), mk(2001, 3, 1), 2, false},
        {8, mk(2000, 1, 1), mk(2000, 1, 1), 0, false},
        // Calendar distance across daylight-saving changes, whatever the zone.
        {3, mk(2020, 3, 28, 12), mk(2020, 3, 30, 12), 48, false},
        {3, mk(2020, 10, 24, 12), mk(2020, 10, 26, 12), 48, false},
        {1, mk(2020, 3, 29, 2, 30), mk(2020, 3, 29, 3, 30), 3600, false},
        {4, mk(2020, 1, 1), mk(2020, 7, 1), 182, false},
        {9, mk(2000, 1, 1), mk(2000, 1, 2), 0, true},
    };
    // In kDstZone the clock jumps from 3:00 to 4:00 on 2020-03-29, so 03:30 does not occur there;
    // the distance from 02:30 is still 3600 seconds, because the fields are compared and not local
    // instants.
    for (const Case& c : cases) {
        long r = 12345;
        int rc = dt_date_timestampdiff(c.unit, &c.a, &c.b, &r);
        if (c.fail) {
            EXPECT_EQ(0, rc) << c.unit << " " << sql(c.a) << " .. " << sql(c.b);
        } else {
            ASSERT_EQ(1, rc) << c.unit << " " << sql(c.a) << " .. " << sql(c.b);
            EXPECT_EQ(c.want, r) << c.unit << " " << sql(c.a) << " .. " << sql(c.b);
        }
    }
}

// The units drawn are 1 to 5, which is seconds to weeks. The longest step, 100000 weeks, is about
// 1916 years, so starts from 1950 to 2049 stay clear of year 0 and of year 32767. The added amount
// is a whole number of units, so the rounding up of begun units changes nothing and the count must
// come back exactly.
TEST_P(dt0date_zone, AddThenDiffRoundTrip) {
    std::mt19937 rng(77);
    for (int i = 0; i < 2000; i++) {
        int unit = static_cast<int>(rng() % 5) + 1;  // seconds .. days
        long count = static_cast<long>(rng() % 200000) - 100000;
        dt_date_t a = mk(1950 + static_cast<int>(rng() % 100), 1 + static_cast<int>(rng() % 12),
                         1 + static_cast<int>(rng() % 28), static_cast<int>(rng() % 24),
                         static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
        dt_date_t b;
        ASSERT_EQ(1, dt_date_timestampadd(unit, count, &a, &b));
        long back = 0;
        ASSERT_EQ(1, dt_date_timestampdiff(unit, &a, &b, &back));
        ASSERT_EQ(count, back) << unit << " " << sql(a) << " -> " << sql(b);
    }
}

// Runs each dt0date_zone test in both zones; the second is two hours ahead of UTC in winter and
// three in summer. TimetConversions compares the parameter with the text UTC0, so the two places
// must change together.
INSTANTIATE_TEST_SUITE_P(Zones, dt0date_zone, testing::Values("UTC0", kDstZone));

// ----------------------------------------------- print / parse round trips

TEST(dt0date_roundtrip, PrintThenParseGivesTheSameBytes) {
    std::mt19937 rng(5);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* mask = "DD.MM.YYYY HH:NN:SS.FFFFFFFFF";
    for (int i = 0; i < 5000; i++) {
        int y = rnd(1, 9999);
        int m = rnd(1, 12);
        // Day 28 exists in every month, so each drawn date is valid.
        int d = rnd(1, 28);
        dt_date_t v = mk(y, m, d, rnd(0, 23), rnd(0, 59), rnd(0, 59),
                         static_cast<ss_uint4_t>(rnd(0, 999999999)));
        char buf[64];
        dt_date_t back;
        int kind = -1;
        // SQL layout with the fraction, parsed without a mask.
        ASSERT_EQ(1, dt_date_datetoasciiz_sql(&v, 2, buf));
        ASSERT_EQ(1, dt_date_setasciiz_kind(&back, nullptr, buf, &kind)) << buf;
        ASSERT_EQ(2, kind);
        ASSERT_EQ(hex(v), hex(back)) << buf;
        // A mask with every element, both ways.
        ASSERT_EQ(1, dt_date_datetoasciiz(&v, mask, buf, sizeof(buf)));
        ASSERT_EQ(1, dt_date_setasciiz_kind(&back, mask, buf, &kind)) << buf;
        ASSERT_EQ(2, kind);
        ASSERT_EQ(hex(v), hex(back)) << buf;
        // YY is year - 1900 both ways, for the years it can print in two digits.
        dt_date_t yv = mk(1900 + rnd(10, 99), m, d);
        ASSERT_EQ(1, dt_date_datetoasciiz(&yv, "YY-MM-DD", buf, sizeof(buf)));
        ASSERT_EQ(1, dt_date_setasciiz(&back, "YY-MM-DD", buf)) << buf;
        ASSERT_EQ(hex(yv), hex(back)) << buf;
    }
    dt_date_t v;
    ASSERT_EQ(1, dt_date_setasciiz(&v, "YY-MM-DD", "05-06-07"));
    EXPECT_EQ(1905, dt_date_year(&v));  // not 2005
}

// ----------------------------------------------- masked parse against a reference

// A plain reader of the masked rules, written for clarity: the element at
// the mask position by comparing element texts longest first, and each
// fixed-width number copied out and read by the integer scanner.
namespace ref {

struct elem {
    const char* text;
    int kind;  // 0 year4, 1 year2, 2 month, 3 day, 4 hour, 5 min, 6 sec, 7 fraction
};
// The order matters: parse takes the first entry that the mask starts with, so a longer form must
// stand before the shorter ones of its letter. With YY ahead of YYYY, a four-letter year would be
// read as two elements of the same kind and refused.
constexpr elem elems[] = {
    {"YYYY", 0},     {"YY", 1},       {"MM", 2},      {"M", 2},      {"DD", 3},
    {"D", 3},        {"HH", 4},       {"H", 4},       {"NN", 5},     {"N", 5},
    {"SS", 6},       {"S", 6},        {"FFFFFFFFF", 7}, {"FFFFFFFF", 7}, {"FFFFFFF", 7},
    {"FFFFFF", 7},   {"FFFFF", 7},    {"FFFF", 7},    {"FFF", 7},    {"FF", 7},
    {"F", 7},
};

// The range from tab to carriage return also holds line feed, vertical tab and form feed. Unlike
// isspace, the answer does not depend on the locale.
bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// 1 parsed, 0 refused; the bytes and the kind of a parsed text.
int parse(const char* mask, const char* in, dt_date_t* d, int* p_kind) {
    long f[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // year, -, month, day, hour, min, sec, nanos
    // Indexed by kind, so M after MM counts as a repeat, while YYYY and YY have a mark each
    // although both write f[0].
    bool used[8] = {};
    bool date = false;
    bool time = false;
    const char* m = mask;
    // The loop follows the text, not the mask. When the text ends first, the rest of the mask is
    // ignored, and 2000-01-02 under a full timestamp mask is simply a date.
    while (*in != '\0') {
        // Equal characters are passed over before anything else is tried, even if the mask
        // character belongs to an element. The text YYYY under the mask YYYY is used up this way
        // without a number, and is refused after the loop.
        if (*m != '\0' && *in == *m) {
            in++;
            m++;
            continue;
        }
        // A blank is skipped in the text alone; the mask stays where it is.
        if (space(*in)) {
            in++;
            continue;
        }
        const elem* e = nullptr;
        for (const elem& c : elems) {
            if (std::strncmp(m, c.text, std::strlen(c.text)) == 0) {
                e = &c;
                break;
            }
        }
        // A mask that is used up ends here too: no element matches its terminator, so left-over
        // text is refused.
        if (e == nullptr || used[e->kind]) {
            return 0;
        }
        used[e->kind] = true;
        int w = static_cast<int>(std::strlen(e->text));
        long v = 0;
        char* end = nullptr;
        // The year may have a sign or more than four digits, provided the character after the
        // number equals the mask character after the element. 12345/01/02 under YYYY/MM/DD stops
        // at the slash and is taken whole. 20001205 under YYYYMMDD runs to the end of the text
        // where the mask has an M, so it goes on to the four-character read below.
        if (e->kind == 0 && SsStrToLongChecked(in, &v, &end) == SS_STRTOL_OK && *end == m[w]) {
            // A year out of range ends the parse; its first four characters are not tried instead.
            if (v < -32768 || v > 32767) {
                return 0;
            }
            f[0] = v;
            date = true;
            in = end;
            m += w;
            continue;
        }
        // Too little text left for the element, such as a lone 5 under DD. strnlen stops at the
        // terminator, so nothing beyond it is read.
        if (static_cast<int>(strnlen(in, static_cast<size_t>(w))) < w) {
            return 0;
        }
        // Cut out first because the scanner would otherwise run on into the next element: of
        // 991205 under YYMMDD, only 99 is the year.
        std::string digits(in, static_cast<size_t>(w));
        if (SsStrToLongChecked(digits.c_str(), &v, &end) != SS_STRTOL_OK || *end != '\0') {
            return 0;
        }
        switch (e->kind) {
            case 0: f[0] = v; date = true; break;
            case 1: f[0] = v + 1900; date = true; break;
            case 2: case 3: f[e->kind] = v; date = true; break;
            case 7: {
                // Brings the digits to nanoseconds: FFF has width 3, so 123 is multiplied by ten
                // six times and becomes 123000000.
                long scale = 1;
                for (int i = w; i < 9; i++) scale *= 10;
                f[7] = v * scale;
                time = true;
                break;
            }
            default: f[e->kind] = v; time = true; break;
        }
        in += w;
        m += w;
    }
    if (!date && !time) {
        return 0;
    }
    // A rough check only: month 0, day 0 and 31 February pass here and are left to
    // dt_date_setdata.
    if (date && (f[0] < -32768 || f[0] > 32767 || f[2] < 0 || f[2] > 12 || f[3] < 0 || f[3] > 31)) {
        return 0;
    }
    if (time && (f[4] < 0 || f[4] > 23 || f[5] < 0 || f[5] > 59 || f[6] < 0 || f[6] > 59 ||
                 f[7] < 0 || f[7] > 999999999L)) {
        return 0;
    }
    // A part the text did not name is stored as zeros, so a time alone gets year, month and day 0,
    // which marks it as time-only.
    auto part = [](bool on, long v) { return on ? static_cast<int>(v) : 0; };
    if (!dt_date_setdata(d, part(date, f[0]), part(date, f[2]), part(date, f[3]), part(time, f[4]),
                         part(time, f[5]), part(time, f[6]),
                         static_cast<ss_uint4_t>(part(time, f[7])))) {
        return 0;
    }
    *p_kind = date && time ? DT_DATE_KIND_TIMESTAMP : (time ? DT_DATE_KIND_TIME : DT_DATE_KIND_DATE);
    return 1;
}

}  // namespace ref

// Both readers get the same random mask and text and must agree on return code, bytes and kind,
// for refused texts as well. The reference stores its fields through dt_date_setdata, so what is
// compared here is the reading of text, not the byte form.
TEST(dt0date_parse, MaskedAgreesWithReferenceReader) {
    // Any value of the variable, even an empty one, selects the long run.
    const bool longrun = std::getenv("TAV_LONG_TESTS") != nullptr;
    const int rounds = longrun ? 2000000 : 100000;
    std::mt19937 rng(17);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Some of these are hard or impossible to satisfy: YYY leaves a Y that is no element, ten F
    // make a second fraction after the first nine, YYYY repeats, and under the empty mask no text
    // parses.
    const char* masks[] = {
        "YYYY-MM-DD", "DD.MM.YYYY", "YYYYMMDD", "YY-M-D", "D.M.YY", "HH:NN:SS.FFF",
        "H:N:S.F", "YYYY-MM-DD HH:NN:SS.FFFFFFFFF", "MM/DD/YYYY HH:NN", "X HH", "YYY-MM",
        "FFFFFFFFFF", "YYYY YYYY", "SS", "",
    };
    const char mask_alphabet[] = "YYYYMMDDHHNNSSFFF-.: /X";
    // Digits stand here four times over, so that random texts consist mostly of numbers.
    const char text_alphabet[] = "0123456789012345678901234567890123456789-.:/ \t+-XYMD";
    int parsed = 0;
    for (int r = 0; r < rounds; r++) {
        std::string mask;
        if (rnd(0, 3) == 0) {
            for (int i = rnd(0, 12); i > 0; i--) {
                // sizeof counts the terminator and rnd includes its upper end, so the last usable
                // index is the size less 2.
                mask += mask_alphabet[rnd(0, static_cast<int>(sizeof(mask_alphabet)) - 2)];
            }
        } else {
            mask = masks[rnd(0, static_cast<int>(std::size(masks)) - 1)];
        }
        std::string text;
        if (rnd(0, 3) != 0) {
            // The mask filled in with numbers of about the right range, then
            // a few changes: a near miss of a well-formed text.
            for (size_t i = 0; i < mask.size();) {
                char c = mask[i];
                size_t run = 1;
                while (i + run < mask.size() && mask[i + run] == c) {
                    run++;
                }
                int w = static_cast<int>(run);
                int v = -1;
                // The ranges reach slightly past the valid ones, with month 0 and 13, day 0 and
                // 32, hour 24 and minute 60, so that refusals at the limits are compared too.
                switch (c) {
                    case 'Y': v = w == 2 ? rnd(0, 99) : rnd(-50, 9999); break;
                    case 'M': v = rnd(0, 13); break;
                    case 'D': v = rnd(0, 32); break;
                    case 'H': v = rnd(0, 25); break;
                    case 'N': case 'S': v = rnd(0, 61); break;
                    case 'F': v = rnd(0, 999999999); break;
                    default: break;
                }
                // A v still at -1 marks a literal, which is copied; only a year can be negative in
                // earnest.
                if (v < 0 && c != 'Y') {
                    text.append(run, c);
                } else {
                    char buf[32];
                    // One number in six is padded a digit short, so 5 under DD becomes 5 instead
                    // of 05 and the element takes in the character after it.
                    std::snprintf(buf, sizeof(buf), "%0*d", rnd(0, 5) == 0 ? w - 1 : w, v);
                    // A fraction is drawn with up to nine digits whatever its width and then cut
                    // to the element: 123456789 under FFF leaves 123.
                    text += c == 'F' ? std::string(buf).substr(0, run) : std::string(buf);
                }
                i += run;
            }
            // The counter starts at -1, 0 or 1, so about one text in three has a single character
            // replaced; an empty text has none to replace.
            for (int i = rnd(0, 2) - 1; i > 0 && !text.empty(); i--) {
                text[static_cast<size_t>(rnd(0, static_cast<int>(text.size()) - 1))] =
                    text_alphabet[rnd(0, static_cast<int>(sizeof(text_alphabet)) - 2)];
            }
            if (rnd(0, 4) == 0) {
                text = std::string(static_cast<size_t>(rnd(1, 3)), ' ') + text;
            }
            if (rnd(0, 4) == 0) {
                text += rnd(0, 1) ? "  " : "\t";
            }
        } else {
            for (int i = rnd(0, 24); i > 0; i--) {
                text += text_alphabet[rnd(0, static_cast<int>(sizeof(text_alphabet)) - 2)];
            }
        }
        dt_date_t want;
        // Both outputs start with the same bytes and the same kind, so the comparisons below also
        // show that a refused text changes neither.
        std::memset(&want, 0x5A, sizeof(want));
        int want_kind = -1;
        int want_rc = ref::parse(mask.c_str(), text.c_str(), &want, &want_kind);
        dt_date_t got;
        std::memset(&got, 0x5A, sizeof(got));
        int got_kind = -1;
        int got_rc = dt_date_setasciiz_kind(&got, mask.c_str(), text.c_str(), &got_kind);
        ASSERT_EQ(want_rc, got_rc) << "mask '" << mask << "' text '" << text << "'";
        ASSERT_EQ(hex(want), hex(got)) << "mask '" << mask << "' text '" << text << "'";
        ASSERT_EQ(want_kind, got_kind) << "mask '" << mask << "' text '" << text << "'";
        // The return code is 1 for a parsed text and 0 for a refused one, so the sum counts the
        // parsed ones.
        parsed += got_rc;
    }
    // The texts must reach the parse, not only its refusals.
    EXPECT_GT(parsed, rounds / 10);
}

}  // namespace dt0date_test
