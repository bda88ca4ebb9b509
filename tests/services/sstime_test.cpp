// Tests of sstime: calendar conversions and their year limits, clocks and
// time stamps.
#include "services/sstime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sstime_test {

namespace {

// Matches text against a shape: '9' a digit, '?' a digit or blank, 'a' an
// ASCII letter, any other character itself.
bool time_shape_match(const std::string& text, const std::string& shape) {
    // Equal lengths are required first, since the loop indexes both strings with the same i.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); i++) {
        char t = text[i], s = shape[i];
        bool digit = t >= '0' && t <= '9';
        bool letter = (t >= 'a' && t <= 'z') || (t >= 'A' && t <= 'Z');
        // The shape characters 9, ? and a are tested before the literal comparison, so a shape
        // cannot ask for those characters themselves. "?9" accepts both " 7" and "17".
        bool ok = s == '9' ? digit : s == '?' ? (digit || t == ' ') : s == 'a' ? letter : t == s;
        if (!ok) return false;
    }
    return true;
}

// Takes the year and month as people write them and stores them as the structure counts them: 29
// February 2000 becomes tm_year 100, tm_mon 1, tm_mday 29. Members not set here stay zero.
SsTmT fields(int year, int mon, int mday, int hour = 0, int min = 0, int sec = 0) {
    SsTmT tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    return tm;
}

// The accepted range is that of an unsigned 32-bit count, from 0 to 4294967295, and dates outside
// it give -1. The result is a long, so the last valid second stays distinct from -1.
TEST(sstime, from_fields_and_limits) {
    struct {
        SsTmT tm;
        long secs;
    } cases[] = {
        {fields(1970, 1, 1), 0},
        {fields(1970, 1, 1, 0, 0, 1), 1},
        {fields(2000, 2, 29), 951782400},
        {fields(2000, 3, 1), 951868800},
        {fields(1900 + 138, 1, 19, 3, 14, 8), 2147483648L},  // one past the signed range
        {fields(2106, 2, 7, 6, 28, 15), 4294967295L},
        {fields(1969, 12, 31, 23, 59, 59), -1},
        {fields(2107, 1, 1), -1},
        {fields(1800, 6, 1), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SsTimeFromFields(&c.tm), c.secs) << c.tm.tm_year + 1900 << "-" << c.tm.tm_mon + 1;
    }
}

// The rows sit on both sides of the leap day: 951782400 is the start of 29 February 2000, and one
// second less must give 23:59:59 on the 28th.
TEST(sstime, to_fields) {
    struct {
        ss_uint4_t secs;
        SsTmT tm;
    } cases[] = {
        {0, fields(1970, 1, 1)},
        {951782400, fields(2000, 2, 29)},
        {951782399, fields(2000, 2, 28, 23, 59, 59)},
        {951868800, fields(2000, 3, 1)},
        {978307199, fields(2000, 12, 31, 23, 59, 59)},
        {1235865600, fields(2009, 3, 1)},  // no 29 February in 2009
        {4294967295u, fields(2106, 2, 7, 6, 28, 15)},
    };
    for (const auto& c : cases) {
        SsTmT got{};
        SsTimeToFields(&got, c.secs);
        EXPECT_EQ(got.tm_year, c.tm.tm_year) << c.secs;
        EXPECT_EQ(got.tm_mon, c.tm.tm_mon) << c.secs;
        EXPECT_EQ(got.tm_mday, c.tm.tm_mday) << c.secs;
        EXPECT_EQ(got.tm_hour, c.tm.tm_hour) << c.secs;
        EXPECT_EQ(got.tm_min, c.tm.tm_min) << c.secs;
        EXPECT_EQ(got.tm_sec, c.tm.tm_sec) << c.secs;
        // Converting back must return the starting count, so the two directions are checked
        // against each other as well as against the table.
        EXPECT_EQ(SsTimeFromFields(&got), static_cast<long>(c.secs));
    }
}

TEST(sstime, round_trip_over_the_range) {
    // The step is 37 days and 3599 seconds, or 3200399 seconds, so the date and the time of day
    // both shift each round. The last value tested is 4291735059; the next, 4294935458, ends the
    // loop while still below 2^32. A different step or limit must also avoid wrapping, or the loop
    // might not end.
    for (ss_uint4_t s = 0; s < 4294000000u; s += 86400u * 37u + 3599u) {
        SsTmT tm{};
        SsTimeToFields(&tm, s);
        ASSERT_EQ(SsTimeFromFields(&tm), static_cast<long>(s)) << s;
    }
}

TEST(sstime, clocks_and_texts) {
    SsTimeT out = 0;
    SsTimeT now = SsTime(&out);
    EXPECT_EQ(out, now);
    ss_uint4_t ms = SsMsClock();
    // The millisecond clock moves in whole seconds, and its seconds part stays below 2^20, which
    // keeps the product within 32 bits.
    EXPECT_EQ(ms % 1000u, 0u);
    EXPECT_LT(ms, (1u << 20) * 1000u);
    EXPECT_GE(SsTimeDouble(), static_cast<double>(now));
    const char* c = SsCtime(now);
    EXPECT_TRUE(time_shape_match(c, "aaa aaa ?9 99:99:99 9999\n")) << c;
    char stamp[32];
    SsTimeStamp(stamp, sizeof(stamp), now);
    EXPECT_TRUE(time_shape_match(stamp, "99.99 99:99:99")) << stamp;
    // Six bytes hold five characters and the terminator, so the 14-character stamp must be cut to
    // its first five and still be terminated.
    char small[6];
    SsTimeStamp(small, sizeof(small), now);
    EXPECT_EQ(std::strlen(small), 5u);
    EXPECT_EQ(std::strncmp(small, stamp, 5), 0);
    SsTmT lt{};
    SsLocaltime(now, &lt);
    // Local fields turned back into a time must give the same second.
    EXPECT_EQ(SsMktime(&lt), now);
}

}  // namespace

}  // namespace sstime_test
