// sstime: clocks and calendar conversions (see sstime.h).
#include "services/sstime.h"

#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

// Reads the system clock and converts between second counts and calendar fields. Two families
// exist side by side: the local-time forms go through the C library and its time zone, while
// SsTimeFromFields and SsTimeToFields use their own Gregorian arithmetic and know no zone. The
// helpers between them count whole days from 1970, and the reverse conversion searches those
// counts. A last function mixes clock, process and random data into identifying words.
SsTimeT SsTime(SsTimeT* out) {
    SsTimeT t = static_cast<SsTimeT>(std::time(nullptr));
    if (out != nullptr) *out = t;
    return t;
}

const char* SsCtime(SsTimeT t) {
    static char buf[64];
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm;
    // When the library cannot convert or format t, the caller still gets text: the plain number
    // with a newline. Each call overwrites the same buffer.
    if (localtime_r(&tt, &tm) == nullptr || asctime_r(&tm, buf) == nullptr) {
        std::snprintf(buf, sizeof(buf), "%ld\n", static_cast<long>(t));
    }
    return buf;
}

double SsTimeDouble() {
    return static_cast<double>(SsTime(nullptr));
}

ss_uint4_t SsMsClock() {
    // Keeping 20 bits makes the product fit: at most 1048575 * 1000 = 1048575000, well inside 32
    // bits. Differences taken across the wrap need care by the caller.
    ss_uint4_t s = static_cast<ss_uint4_t>(SsTime(nullptr)) & ((1u << 20) - 1);
    return s * 1000u;
}

void SsLocaltime(SsTimeT t, SsTmT* out) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    out->tm_sec = tm.tm_sec;
    out->tm_min = tm.tm_min;
    out->tm_hour = tm.tm_hour;
    out->tm_mday = tm.tm_mday;
    out->tm_mon = tm.tm_mon;
    out->tm_year = tm.tm_year;
    out->tm_wday = tm.tm_wday;
    out->tm_yday = tm.tm_yday;
    out->tm_isdst = tm.tm_isdst;
}

SsTimeT SsMktime(const SsTmT* in) {
    // The fields beyond the first six come from the current local time.
    std::time_t now = std::time(nullptr);
    // Of the borrowed fields only tm_isdst influences mktime, which ignores tm_wday and tm_yday on
    // input. The given date is thus read with the daylight-saving state in force now.
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_sec = in->tm_sec;
    tm.tm_min = in->tm_min;
    tm.tm_hour = in->tm_hour;
    tm.tm_mday = in->tm_mday;
    tm.tm_mon = in->tm_mon;
    tm.tm_year = in->tm_year;
    return static_cast<SsTimeT>(std::mktime(&tm));
}

void SsTimeStamp(char* buf, std::size_t size, SsTimeT t) {
    if (size == 0) return;
    SsTmT tm;
    SsLocaltime(t, &tm);
    char tmp[81];
    std::snprintf(tmp, sizeof(tmp), "%02d.%02d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::snprintf(buf, size, "%s", tmp);
}

namespace {

constexpr int first_year = 1970;
constexpr int last_year = 2106;

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int month_days(int year, int mon) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // mon must be 0-11, as it indexes the table unchecked; February (1) gains a day in leap years.
    return days[mon] + (mon == 1 && is_leap(year) ? 1 : 0);
}

// Days from 1 January 1970 to 1 January of year.
long days_before_year(int year) {
    long y = year - 1;
    // count gives the days in years 1 to yy. For 1972, count(1971) - count(1969) is 2 * 365 = 730,
    // as no leap day falls in 1970 or 1971.
    auto count = [](long yy) { return yy * 365 + yy / 4 - yy / 100 + yy / 400; };
    return count(y) - count(first_year - 1);
}

// Days from 1 January of year to the first day of month mon (0-11).
long days_before_month(int year, int mon) {
    long d = 0;
    for (int m = 0; m < mon; m++) d += month_days(year, m);
    return d;
}

}  // namespace

long SsTimeFromFields(const SsTmT* tm) {
    int year = tm->tm_year + 1900;
    if (year < first_year || year > last_year) return -1;
    int mon = tm->tm_mon;
    long days = days_before_year(year);
    if (mon >= 0 && mon < 12) {
        days += days_before_month(year, mon);
    } else {
        days += 30L * mon;  // out-of-range month: no table entry; keep arithmetic defined
    }
    days += tm->tm_mday - 1;
    long secs = days * 86400L + tm->tm_hour * 3600L + tm->tm_min * 60L + tm->tm_sec;
    // The narrowing to unsigned 32 bits leaves no negative result, so -1 can come only from the
    // year check.
    return static_cast<long>(static_cast<ss_uint4_t>(secs));
}

void SsTimeToFields(SsTmT* out, ss_uint4_t seconds) {
    long days = static_cast<long>(seconds / 86400u);
    long rest = static_cast<long>(seconds % 86400u);
    // Binary search for the last year whose first day is not after days.
    int lo = first_year, hi = last_year;
    while (lo < hi) {
        // Rounding up is needed for progress: with lo = 1970 and hi = 1971, rounding down would
        // give mid = lo and the loop would never end.
        int mid = (lo + hi + 1) / 2;
        if (days_before_year(mid) <= days) lo = mid; else hi = mid - 1;
    }
    int year = lo;
    days -= days_before_year(year);
    // Binary search over the months of that year.
    int mlo = 0, mhi = 11;
    while (mlo < mhi) {
        int mid = (mlo + mhi + 1) / 2;
        if (days_before_month(year, mid) <= days) mlo = mid; else mhi = mid - 1;
    }
    // Day 59 of 1972 shows the search: March starts at day 60, February at 31, so mlo is 1 and the
    // 28 days left become the 29th.
    days -= days_before_month(year, mlo);
    out->tm_sec = static_cast<ss_int4_t>(rest % 60);
    out->tm_min = static_cast<ss_int4_t>((rest / 60) % 60);
    out->tm_hour = static_cast<ss_int4_t>(rest / 3600);
    out->tm_mday = static_cast<ss_int4_t>(days + 1);
    out->tm_mon = mlo;
    out->tm_year = year - 1900;
}

void SsTimeNoop() {}

void SsUniqueWords(ss_uint4_t* words, std::size_t n) {
    static ss_uint4_t calls = 0;
    calls++;
    struct timespec ts {};
    (void)clock_gettime(CLOCK_REALTIME, &ts);
    // These four values repeat through words. With n below 4 the later ones are left out, so a
    // single word carries only the nanoseconds.
    const ss_uint4_t mine[4] = {static_cast<ss_uint4_t>(ts.tv_nsec), static_cast<ss_uint4_t>(ts.tv_sec),
                                static_cast<ss_uint4_t>(getpid()), calls};
    for (std::size_t i = 0; i < n; i++) {
        words[i] = mine[i % 4];
    }
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ss_uint4_t r[16];
        std::size_t k = n < 16 ? n : 16;
        // Only a full read is used; a short or failed one leaves the clock, process and call
        // values as they are. Words after the sixteenth never receive random bits.
        if (read(fd, r, k * sizeof r[0]) == static_cast<long>(k * sizeof r[0])) {
            for (std::size_t i = 0; i < k; i++) {
                words[i] ^= r[i];
            }
        }
        close(fd);
    }
}
