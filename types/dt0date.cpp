// dt0date: DATE, TIME and TIMESTAMP values in their 11-byte form (layout in
// dt0date.h). The bytes are compared as they stand, so every writer keeps
// the big-endian order of the layout.
//
// Local time comes from the process time services (sstime); interval
// arithmetic moves dates by plain proleptic Gregorian day counting without
// any time zone.
#include "types/dt0date.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssscan.h"
#include "services/sstime.h"

namespace {

// ------------------------------------------------------------ local time

struct fields {
    // Month runs from 1 and the year is the full one, unlike the library's own time fields, which
    // local_fields and to_tm shift in opposite directions.
    int year, month, mday, hour, min, sec;
};

// The local date and time of t.
void local_fields(long t, fields* f) {
    SsTmT tm;
    SsLocaltime(static_cast<SsTimeT>(t), &tm);
    // The library counts years from 1900 and months from 0, so 124 and 0 become 2024 and January
    // as 1.
    f->year = tm.tm_year + 1900;
    f->month = tm.tm_mon + 1;
    f->mday = tm.tm_mday;
    f->hour = tm.tm_hour;
    f->min = tm.tm_min;
    f->sec = tm.tm_sec;
}

// Nothing is range-checked here, and the members not assigned below stay zero from the memset.
SsTmT to_tm(int year, int month, int mday, int hour, int min, int sec) {
    SsTmT tm;
    std::memset(&tm, 0, sizeof(tm));
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    return tm;
}

// -------------------------------------------------------------- calendar

constexpr int days_in_month[2][13] = {
    {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};
// Row 1 is for leap years, and column 0 is padding so that months index from 1. For March 1 of a
// leap year day_of_year takes 60 + 1 = 61.
constexpr int days_before_month[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};
// Day of week counted from Sunday = 0 to the ISO count Monday = 1 .. Sunday = 7.
constexpr int iso_weekday[7] = {7, 1, 2, 3, 4, 5, 6};

// dt_date_timestampadd holds both its input and its result to these years, which is narrower than
// what dt_date_isvaliddate accepts, since negative years are left out.
constexpr int MIN_ADD_YEAR = 1;
constexpr int MAX_YEAR = 32767;

// A century year is leap only when 400 divides it: 1900 is not, 2000 is.
bool is_leap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month is an unchecked table index, so callers must have tested it for 1..12 first.
int month_len(long y, int m) { return days_in_month[is_leap(y) ? 1 : 0][m]; }

// Days from 1970-01-01 of a proleptic Gregorian date.
long days_from_civil(long y, int m, int d) {
    // The year is taken to start in March, which puts the leap day last; January and February
    // therefore belong to the year before. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306
    // and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is first moved down by 399 to get the
    // floor; that keeps yoe within 0..399.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    // The term (153 * n + 2) / 5 gives the days before the n-th month after March: 0 for March, 31
    // for April, 61 for May.
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, with the same March-based years and 400-year eras of 146097
// days.
void civil_from_days(long z, long* py, int* pm, int* pd) {
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    // The divisions take out the leap days so that 365 divides evenly into years. On the last day
    // of an era, 146096, this is (146096 - 100 + 4 - 1) / 365 = 399, so the extra day does not
    // spill into a year 400.
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp 0..9 stands for March to December, while 10 and 11 are January and February, for which
    // the year is raised by one below.
    int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *py = y + (m <= 2);
    *pm = m;
    *pd = d;
}

// ---------------------------------------------------------- byte access

int get_year(const dt_date_t* d) { return static_cast<int>(ss_be_load2(d->date_data)) - 0x8000; }
// The fraction is the last four bytes, in nanoseconds.
ss_uint4_t get_nanos(const dt_date_t* d) { return ss_be_load4(d->date_data + 7); }

// Writes the bytes without any check, so callers validate first. The year is biased by 0x8000,
// which makes negative years sort below positive ones when bytes are compared unsigned: 2024 is
// stored as 87 E8 and year 0 as 80 00.
void put_all(dt_date_t* d, int year, int month, int mday, int hour, int min, int sec,
             ss_uint4_t nanos) {
    ss_be_store2(d->date_data, static_cast<ss_uint2_t>(year + 0x8000));
    d->date_data[2] = static_cast<ss_byte_t>(month);
    d->date_data[3] = static_cast<ss_byte_t>(mday);
    d->date_data[4] = static_cast<ss_byte_t>(hour);
    d->date_data[5] = static_cast<ss_byte_t>(min);
    d->date_data[6] = static_cast<ss_byte_t>(sec);
    ss_be_store4(d->date_data + 7, nanos);
}

// Eleven zero bytes are what dt_date_settimet stores for time 0. This is not the same as a year of
// 0, whose first byte is 80.
bool all_zero(const dt_date_t* d) {
    for (int i = 0; i < DT_DATE_DATASIZE; i++) {
        if (d->date_data[i] != 0) {
            return false;
        }
    }
    return true;
}

// Bytes of a damaged stored value may hold any month; such a month counts
// as January rather than reading past the table.
int day_of_year(int y, int m, int d) {
    if (m < 1 || m > 12) {
        m = 1;
    }
    return days_before_month[is_leap(y) ? 1 : 0][m] + d;
}

// Returns 0 for Sunday to 6 for Saturday. For 2024-01-01 leaps is 505 - 20 + 5 = 490, the sum is 1
// + 2024 + 490 + 6 = 2521, and the remainder 1 means Monday.
int weekday(int y, int m, int d) {
    long yy = y;
    long leaps = (yy - 1) / 4 - (yy - 1) / 100 + (yy - 1) / 400;
    long w = (day_of_year(y, m, d) + yy + leaps + 6) % 7;
    // For negative years the remainder can be negative, and it is brought back into 0..6.
    return static_cast<int>(w < 0 ? w + 7 : w);
}

int iso_week(int y, int m, int d) {
    int doy = day_of_year(y, m, d);
    int j = iso_weekday[weekday(y, 1, 1)];
    // (8 - j) % 7 is the number of days before the year's first Monday, so c counts days from that
    // Monday and is negative for the days ahead of it.
    int c = (doy - 1) - ((8 - j) % 7);
    if (c < 0) {
        // Days before the first Monday share their week with December 31 of the year before. The
        // recursion goes one level only, because c is far above zero for a December 31.
        return iso_week(y - 1, 12, 31);
    }
    int w = c / 7 + 1;
    // When January 1 is a Tuesday, Wednesday or Thursday, the days before the first Monday already
    // form week 1, so that Monday opens week 2. In 2025 January 1 is a Wednesday, and January 6
    // gets c = 0, w = 1 and then 2.
    if (j >= 2 && j <= 4) {
        w++;
    }
    // If December 31 falls on Monday to Wednesday, its week is week 1 of the next year. 2024-12-30
    // has c = 364 and w = 53, and as December 31 is a Tuesday the result is 1. Days of the week
    // before have w below 53 and keep their number.
    if (m == 12 && w >= 53) {
        int dec31 = iso_weekday[weekday(y, 12, 31)];
        if (dec31 >= 1 && dec31 <= 3) {
            w = 1;
        }
    }
    return w;
}

// ------------------------------------------------------------ scanning

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads an integer: white space, an optional sign, at least one digit;
// *p_end is after the digits. A number beyond 32 bits is refused instead of
// wrapping into some other value. Returns false without touching *p_v.
bool scan_long(const char* p, long* p_v, const char** p_end) {
    long v = 0;
    char* end = nullptr;
    if (SsStrToLongChecked(p, &v, &end) != SS_STRTOL_OK) {
        return false;
    }
    *p_v = v;
    *p_end = end;
    return true;
}

// Mask elements, in the order in which they are tried.
enum elem_kind { K_YEAR4, K_YEAR2, K_MONTH, K_DAY, K_HOUR, K_MIN, K_SEC, K_FRAC, K_COUNT };

// The width is both the number of mask letters an element uses up and the number of characters
// read or the least number printed for it.
struct mask_elem {
    const char* text;
    int width;
    elem_kind kind;
};

// find_elem holds the index of each letter's first row, so adding or moving a row means changing
// the numbers there too.
constexpr mask_elem mask_elems[] = {
    {"YYYY", 4, K_YEAR4},       {"YY", 2, K_YEAR2},       {"MM", 2, K_MONTH},
    {"M", 1, K_MONTH},          {"DD", 2, K_DAY},         {"D", 1, K_DAY},
    {"HH", 2, K_HOUR},          {"H", 1, K_HOUR},         {"NN", 2, K_MIN},
    {"N", 1, K_MIN},            {"SS", 2, K_SEC},         {"S", 1, K_SEC},
    {"FFFFFFFFF", 9, K_FRAC},   {"FFFFFFFF", 8, K_FRAC},  {"FFFFFFF", 7, K_FRAC},
    {"FFFFFF", 6, K_FRAC},      {"FFFFF", 5, K_FRAC},     {"FFFF", 4, K_FRAC},
    {"FFF", 3, K_FRAC},         {"FF", 2, K_FRAC},        {"F", 1, K_FRAC},
};

// The element at the start of mask, or none.  Every element's text is one
// letter repeated, and a letter's elements stand in the table longest
// first: the length of the letter's run picks the element.
const mask_elem* find_elem(const char* mask) {
    // Index in mask_elems of the letter's longest element.
    int first;
    switch (*mask) {
        case 'Y': first = 0; break;
        case 'M': first = 2; break;
        case 'D': first = 4; break;
        case 'H': first = 6; break;
        case 'N': first = 8; break;
        case 'S': first = 10; break;
        case 'F': first = 12; break;
        default: return nullptr;
    }
    // Nine is the longest element, the full fraction. The mask's terminating NUL differs from the
    // letter, so the count stops there as well.
    int run = 1;
    while (run < 9 && mask[run] == *mask) {
        run++;
    }
    for (const mask_elem* e = &mask_elems[first];
         e < std::end(mask_elems) && e->text[0] == *mask; e++) {
        // The longest element that fits the run wins. "YYY" has a run of 3 and yields "YY"; the
        // "Y" left over matches no row, because the year has no one-letter element, and counts as
        // a literal character.
        if (e->width <= run) {
            return e;
        }
    }
    return nullptr;
}

// Exactly w characters (w at most 9) that form a whole number as the
// integer scanner reads one: white space, a sign, then digits only, at
// least one.  A NUL among them fails like any other character that is no
// digit.  Read in place: nothing is copied.
bool scan_fixed(const char* in, size_t w, long* p_v) {
    // The loops stop at the first character that does not fit, a NUL included, so a text shorter
    // than w is not read beyond its end. The limit of 9 characters keeps v within 32 bits.
    size_t i = 0;
    while (i < w && is_space(in[i])) {
        i++;
    }
    bool neg = false;
    if (i < w && (in[i] == '+' || in[i] == '-')) {
        neg = in[i] == '-';
        i++;
    }
    // Blanks alone, or a sign with nothing after it, are not a number.
    if (i == w) {
        return false;
    }
    long v = 0;
    for (; i < w; i++) {
        if (in[i] < '0' || in[i] > '9') {
            return false;
        }
        v = v * 10 + (in[i] - '0');
    }
    *p_v = neg ? -v : v;
    return true;
}

// Scales a fraction of n digits to nanoseconds through index 9 - n, and back again when printing.
constexpr long pow10_tab[10] = {1,      10,      100,      1000,      10000,
                                100000, 1000000, 10000000, 100000000, 1000000000};

// Holds the numbers as scanned, not yet checked. The two flags record whether any date or any time
// element was met; finish_parse checks and stores only the flagged parts.
struct parsed {
    long year, month, mday, hour, min, sec, nanos;
    bool date, time;
};

// Checks the flags' parts and writes the bytes.
bool finish_parse(dt_date_t* d, const parsed& p, int* p_kind) {
    if (p.date) {
        // The ranges are tested on the long values before they are narrowed to int. A mask that
        // read only a year leaves month and day at 0, so 2024 alone is refused here.
        if (p.year < -32768 || p.year > 32767 || p.month < 0 || p.month > 12 || p.mday < 0 ||
            p.mday > 31 ||
            !dt_date_isvaliddate(static_cast<int>(p.year), static_cast<int>(p.month),
                                 static_cast<int>(p.mday))) {
            return false;
        }
    }
    if (p.time) {
        // Negative values can get this far because the scanners accept a sign.
        if (p.hour < 0 || p.min < 0 || p.sec < 0 || p.nanos < 0 || p.hour > 23 || p.min > 59 ||
            p.sec > 59 || p.nanos > 999999999L) {
            return false;
        }
    }
    // A part that was not given is written as zeros. A time alone thus gets year, month and day 0,
    // which is the mark dt_date_istime looks for. d is written only after all checks have passed.
    put_all(d, p.date ? static_cast<int>(p.year) : 0, p.date ? static_cast<int>(p.month) : 0,
            p.date ? static_cast<int>(p.mday) : 0, p.time ? static_cast<int>(p.hour) : 0,
            p.time ? static_cast<int>(p.min) : 0, p.time ? static_cast<int>(p.sec) : 0,
            p.time ? static_cast<ss_uint4_t>(p.nanos) : 0);
    if (p_kind != nullptr) {
        *p_kind = p.date && p.time ? DT_DATE_KIND_TIMESTAMP
                                   : (p.time ? DT_DATE_KIND_TIME : DT_DATE_KIND_DATE);
    }
    return true;
}

// Sets the flag of the part the element belongs to along with the value, since finish_parse goes
// by the flags.
void store_field(parsed* p, elem_kind k, int width, long v) {
    switch (k) {
        case K_YEAR4: p->year = v; p->date = true; break;
        // A two-character year is always counted from 1900: "99" is 1999 and "24" is 1924.
        case K_YEAR2: p->year = v + 1900; p->date = true; break;
        case K_MONTH: p->month = v; p->date = true; break;
        case K_DAY: p->mday = v; p->date = true; break;
        case K_HOUR: p->hour = v; p->time = true; break;
        case K_MIN: p->min = v; p->time = true; break;
        case K_SEC: p->sec = v; p->time = true; break;
        case K_FRAC:
            ss_assert(width >= 1 && width <= 9);
            // The digits read are the leading ones of the fraction: "FFF" with 125 gives 125 *
            // 1000000 = 125000000 nanoseconds.
            p->nanos = v * pow10_tab[9 - width];
            p->time = true;
            break;
        default: ss_error;
    }
}

// The input drives the loop, so it may end before the mask does: "2024-05-06" under "YYYY-MM-DD
// HH:NN" sets only the date flag and gives a DATE. Input left over after the mask fails, except
// for blanks.
bool parse_masked(dt_date_t* d, const char* mask, const char* in, int* p_kind) {
    parsed p{};
    bool used[K_COUNT] = {};
    const char* m = mask;
    while (*in != '\0') {
        // Equal characters are passed over before the mask is looked at as an element; this is how
        // separators are consumed.
        if (*m != '\0' && *in == *m) {
            in++;
            m++;
            continue;
        }
        // A blank in the input that the mask does not have is skipped without moving the mask.
        if (is_space(*in)) {
            in++;
            continue;
        }
        const mask_elem* e = find_elem(m);
        // Either the mask has a literal here that the input lacks, or the kind was already read.
        // "MM" and "M" share one kind, so a mask can take a month only once.
        if (e == nullptr || used[e->kind]) {
            return false;
        }
        used[e->kind] = true;
        if (e->kind == K_YEAR4) {
            long v = 0;
            const char* end = nullptr;
            // A four-letter year may have more or fewer than four digits, provided the number ends
            // where the mask goes on. In "20240506" under "YYYYMMDD" the scan runs to the end,
            // where the mask wants "M", so the year falls back to exactly four characters, 2024.
            if (scan_long(in, &v, &end) && *end == m[e->width]) {
                if (v < -32768 || v > 32767) {
                    return false;
                }
                store_field(&p, K_YEAR4, 4, v);
                in = end;
                m += e->width;
                continue;
            }
        }
        // Exactly width characters forming a whole number.
        size_t w = static_cast<size_t>(e->width);
        long v = 0;
        if (!scan_fixed(in, w, &v)) {
            return false;
        }
        store_field(&p, e->kind, e->width, v);
        in += w;
        m += e->width;
    }
    if (!p.date && !p.time) {
        return false;  // nothing but blanks and literal characters
    }
    return finish_parse(d, p, p_kind);
}

// Accepts a date, a time, or a date and a time, with an optional fraction. The character after the
// first number decides: ':' makes it an hour, '-' a year. Numbers need no leading zeros.
bool parse_maskless(dt_date_t* d, const char* in, int* p_kind) {
    parsed p{};
    const char* s = in;
    long n = 0;
    if (!scan_long(s, &n, &s)) {
        return false;
    }
    bool has_time = false;  // an hour was read and s is at the ':' after it
    if (*s == ':') {
        has_time = true;
        p.hour = n;
    } else {
        if (*s != '-') {
            return false;
        }
        p.year = n;
        // Each scan starts just after the separator the previous one stopped at; s serves as input
        // and as end pointer, and the || order keeps the steps in sequence.
        if (!scan_long(s + 1, &p.month, &s) || *s != '-' || !scan_long(s + 1, &p.mday, &s)) {
            return false;
        }
        p.date = true;
        // Blanks are skipped by hand so that a date followed only by blanks is still a date and
        // not one with an unreadable hour.
        while (*s == ' ' || *s == '\t') {
            s++;
        }
        if (*s != '\0') {
            if (!scan_long(s, &p.hour, &s) || *s != ':') {
                return false;
            }
            has_time = true;
        }
    }
    if (has_time) {
        // Minutes and seconds are both required: "10:30" fails for want of a second ':'.
        if (!scan_long(s + 1, &p.min, &s) || *s != ':' || !scan_long(s + 1, &p.sec, &s)) {
            return false;
        }
        p.time = true;
        if (*s == '.') {
            s++;
            long frac = 0;
            int nd = 0;
            // Digits are counted because leading zeros matter, and those after the ninth are
            // dropped without rounding. ".5" gives frac 5 and nd 1, so 5 * 100000000 nanoseconds;
            // a point with no digits gives 0.
            for (; *s >= '0' && *s <= '9'; s++) {
                if (nd < 9) {
                    frac = frac * 10 + (*s - '0');
                    nd++;
                }
            }
            p.nanos = frac * pow10_tab[9 - nd];
        }
    }
    return finish_parse(d, p, p_kind);
}

// Appends formatted text; false once the buffer is full.
struct outbuf {
    // len leaves out the terminating NUL, for which the writers always keep one byte of size free.
    // Once ok is false it stays so, and later writes do nothing.
    char* buf;
    size_t size;
    size_t len;
    bool ok;
};

// The width is a minimum, padded with zeros: 5 prints as "05" at width 2 and "5" at width 1, and a
// longer number prints in full.
void out_num(outbuf* o, int width, long v) {
    ss_assert(width >= 1 && width <= 9);
    char fmt[8];
    char tmp[32];
    if (width == 1) {
        std::snprintf(fmt, sizeof(fmt), "%%ld");
    } else {
        // The doubled percent sign leaves a format behind: width 2 builds "%02ld".
        std::snprintf(fmt, sizeof(fmt), "%%0%dld", width);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(tmp, sizeof(tmp), fmt, v);
#pragma GCC diagnostic pop
    // The extra 1 is the byte reserved for the NUL. A number that does not fit is left out whole
    // rather than cut.
    if (!o->ok || o->len + static_cast<size_t>(n) + 1 > o->size) {
        o->ok = false;
        return;
    }
    std::memcpy(o->buf + o->len, tmp, static_cast<size_t>(n));
    o->len += static_cast<size_t>(n);
}

void out_char(outbuf* o, char c) {
    if (!o->ok || o->len + 2 > o->size) {
        o->ok = false;
        return;
    }
    o->buf[o->len++] = c;
}

// Prints a value as the given kind whatever it holds. The fraction appears only when it is not
// zero, and then with all nine digits, so 5 milliseconds give ".005000000". The kind must already
// be one of the three.
int print_fixed(const dt_date_t* d, int kind, char* buf, size_t size) {
    int y = get_year(d);
    int mo = d->date_data[2], da = d->date_data[3];
    int h = d->date_data[4], mi = d->date_data[5], se = d->date_data[6];
    unsigned long fr = get_nanos(d);
    int n = 0;
    switch (kind) {
        case DT_DATE_KIND_DATE:
            n = std::snprintf(buf, size, "%04d%c%02d%c%02d", y, '-', mo, '-', da);
            break;
        case DT_DATE_KIND_TIME:
            if (fr == 0) {
                n = std::snprintf(buf, size, "%02d%c%02d%c%02d", h, ':', mi, ':', se);
            } else {
                n = std::snprintf(buf, size, "%02d%c%02d%c%02d%c%09lu", h, ':', mi, ':', se, '.',
                                  fr);
            }
            break;
        case DT_DATE_KIND_TIMESTAMP:
            if (fr == 0) {
                n = std::snprintf(buf, size, "%04d%c%02d%c%02d%c%02d%c%02d%c%02d", y, '-', mo, '-',
                                  da, ' ', h, ':', mi, ':', se);
            } else {
                n = std::snprintf(buf, size, "%04d%c%02d%c%02d%c%02d%c%02d%c%02d%c%09lu", y, '-',
                                  mo, '-', da, ' ', h, ':', mi, ':', se, '.', fr);
            }
            break;
        default: ss_error;
    }
    return n;
}

// Time-of-day in nanoseconds of a value.
__int128 tod_nanos(const dt_date_t* d) {
    return ((static_cast<__int128>(d->date_data[4]) * 60 + d->date_data[5]) * 60 +
            d->date_data[6]) *
               1000000000 +
           get_nanos(d);
}

// One day fits in 64 bits, but dt_date_timestampadd adds counts multiplied by up to 3600 *
// 1000000000, which needs the 128-bit type.
constexpr __int128 NANOS_PER_DAY = static_cast<__int128>(86400) * 1000000000;

// Rounds down also for negative numbers, where the language rounds toward zero: -1 over 12 gives
// -1, not 0. The remainder taken from it is then never negative for a positive b.
__int128 floor_div(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        q--;
    }
    return q;
}

// Rounds up, so a started unit counts as a whole one: 61 over 60 gives 2.
long ceil_div(long a, long b) {
    long q = a / b;
    if (a % b != 0 && ((a < 0) == (b < 0))) {
        q++;
    }
    return q;
}

}  // namespace

// The default mask is recognized by its address, not its text. A caller's own string with the same
// letters goes through the mask-driven code instead.
static const char dt_date_defaultmask_text[] = "YYYY-MM-DD HH:NN:SS";
const char* const dt_date_defaultmask = dt_date_defaultmask_text;

// ------------------------------------------------------ life and fields

dt_date_t* dt_date_init() {
    return static_cast<dt_date_t*>(SsMemCalloc(1, sizeof(dt_date_t)));
}

void dt_date_done(dt_date_t* d) { SsMemFree(d); }

int dt_date_isvaliddate(int year, int month, int mday) {
    // Three zeros are valid and stand for "no date", as in a value that holds only a time.
    // Otherwise year 0 is refused.
    if (year == 0 && month == 0 && mday == 0) {
        return 1;
    }
    if (year == 0 || year < -32767 || year > 32767 || month < 1 || month > 12 || mday < 1) {
        return 0;
    }
    if (mday <= 28) {
        return 1;  // every month has 28 days; no leap-year sums needed
    }
    // Negative years use the leap-year row throughout, so February 29 is accepted in each of them.
    int len = year < 0 ? days_in_month[1][month] : month_len(year, month);
    return mday <= len ? 1 : 0;
}

int dt_date_isvalidtime(int hour, int min, int sec, ss_uint4_t nanos) {
    return hour >= 0 && hour <= 23 && min >= 0 && min <= 59 && sec >= 0 && sec <= 59 &&
                   nanos < 1000000000u
               ? 1
               : 0;
}

int dt_date_istime(const dt_date_t* d) {
    // These four bytes are the stored form of year, month and day 0. The all-zero value starts
    // with 00 and is therefore not a time.
    return d->date_data[0] == 0x80 && d->date_data[1] == 0 && d->date_data[2] == 0 &&
                   d->date_data[3] == 0
               ? 1
               : 0;
}

int dt_date_setdata(dt_date_t* d, int year, int month, int mday, int hour, int min, int sec,
                    ss_uint4_t nanos) {
    // On failure d keeps its old value.
    if (!dt_date_isvaliddate(year, month, mday) || !dt_date_isvalidtime(hour, min, sec, nanos)) {
        return 0;
    }
    put_all(d, year, month, mday, hour, min, sec, nanos);
    return 1;
}

int dt_date_year(const dt_date_t* d) { return get_year(d); }
int dt_date_month(const dt_date_t* d) { return d->date_data[2]; }
int dt_date_mday(const dt_date_t* d) { return d->date_data[3]; }
int dt_date_hour(const dt_date_t* d) { return d->date_data[4]; }
int dt_date_min(const dt_date_t* d) { return d->date_data[5]; }
int dt_date_sec(const dt_date_t* d) { return d->date_data[6]; }
ss_uint4_t dt_date_fraction(const dt_date_t* d) { return get_nanos(d); }

int dt_date_cmp(const dt_date_t* a, const dt_date_t* b) {
    for (int i = 0; i < DT_DATE_DATASIZE; i++) {
        if (a->date_data[i] != b->date_data[i]) {
            // Only the sign has a meaning; the size is the difference of the first unequal bytes.
            // Byte order equals time order because of the biased year and the big-endian fields.
            return static_cast<int>(a->date_data[i]) - static_cast<int>(b->date_data[i]);
        }
    }
    return 0;
}

// Clears bytes 4 to 10, the time of day and the fraction.
void dt_date_datepart(dt_date_t* d) { std::memset(d->date_data + 4, 0, 7); }

void dt_date_timepart(dt_date_t* d) {
    // The year bytes become 80 00, the biased 0, and not plain zeros, so that dt_date_istime holds
    // afterwards.
    d->date_data[0] = 0x80;
    d->date_data[1] = 0;
    d->date_data[2] = 0;
    d->date_data[3] = 0;
}

void dt_date_setva(dt_date_t* d, const va_t* va) {
    // Copies 11 bytes without looking at the field's length; dt_date_isvaform is the test for
    // fields of unknown content.
    std::memcpy(d->date_data, va_getdataptr(va), DT_DATE_DATASIZE);
}

bool dt_date_isvaform(const va_t* va) {
    // The length has to be tested before dt_date_setva copies its fixed number of bytes. The
    // all-zero value also fails below, as its year reads as -32768.
    if (va_netlen(va) != DT_DATE_DATASIZE) {
        return false;
    }
    dt_date_t d;
    dt_date_setva(&d, va);
    return dt_date_isvaliddate(dt_date_year(&d), dt_date_month(&d), dt_date_mday(&d)) != 0 &&
           dt_date_isvalidtime(dt_date_hour(&d), dt_date_min(&d), dt_date_sec(&d),
                               dt_date_fraction(&d)) != 0;
}

va_t* dt_date_getva(const dt_date_t* d, va_t* buf) {
    // buf needs room for 12 bytes: the length byte and the 11 data bytes.
    ss_byte_t* p = va_bytes(buf);
    p[0] = DT_DATE_DATASIZE;
    std::memcpy(p + 1, d->date_data, DT_DATE_DATASIZE);
    return buf;
}

// ------------------------------------------------------------ parse

int dt_date_setasciiz_kind(dt_date_t* d, const char* mask, const char* text, int* p_kind) {
    // Parsing goes into a temporary so that d is unchanged when the text is refused.
    dt_date_t tmp;
    int kind = 0;
    bool ok = (mask == nullptr || mask == dt_date_defaultmask) ? parse_maskless(&tmp, text, &kind)
                                                               : parse_masked(&tmp, mask, text, &kind);
    if (!ok) {
        return 0;
    }
    *d = tmp;
    if (p_kind != nullptr) {
        *p_kind = kind;
    }
    return 1;
}

int dt_date_setasciiz(dt_date_t* d, const char* mask, const char* text) {
    return dt_date_setasciiz_kind(d, mask, text, nullptr);
}

// ------------------------------------------------------------ print

int dt_date_datetoasciiz(const dt_date_t* d, const char* mask, char* buf, size_t bufsize) {
    if (mask == nullptr || mask == dt_date_defaultmask) {
        char tmp[DT_DATE_SQLBUFSIZE];
        int n = 0;
        // The default form shows no fraction, and a value without a date prints its time only.
        if (dt_date_istime(d)) {
            n = std::snprintf(tmp, sizeof(tmp), "%02d%c%02d%c%02d", d->date_data[4], ':',
                              d->date_data[5], ':', d->date_data[6]);
        } else {
            n = std::snprintf(tmp, sizeof(tmp), "%04d%c%02d%c%02d%c%02d%c%02d%c%02d", get_year(d),
                              '-', d->date_data[2], '-', d->date_data[3], ' ', d->date_data[4],
                              ':', d->date_data[5], ':', d->date_data[6]);
        }
        // On too small a buffer the result is an empty string and 0, never a cut text; a buffer of
        // size 0 is not touched.
        if (static_cast<size_t>(n) + 1 > bufsize) {
            if (bufsize > 0) {
                buf[0] = '\0';
            }
            return 0;
        }
        std::memcpy(buf, tmp, static_cast<size_t>(n) + 1);
        return 1;
    }
    // A buffer of size 0 starts out as failed, so the NUL written at the end always has a place.
    outbuf o{buf, bufsize, 0, bufsize > 0};
    const char* m = mask;
    while (*m != '\0' && o.ok) {
        const mask_elem* e = find_elem(m);
        // Characters that begin no element are copied as they are. Unlike in parsing, an element
        // may occur more than once.
        if (e == nullptr) {
            out_char(&o, *m);
            m++;
            continue;
        }
        long v = 0;
        switch (e->kind) {
            case K_YEAR4: v = get_year(d); break;
            case K_YEAR2: v = get_year(d) - 1900L; break;
            case K_MONTH: v = d->date_data[2]; break;
            case K_DAY: v = d->date_data[3]; break;
            case K_HOUR: v = d->date_data[4]; break;
            case K_MIN: v = d->date_data[5]; break;
            case K_SEC: v = d->date_data[6]; break;
            // Keeps the leading digits and cuts the rest: 125000000 under "FF" is 125000000 /
            // 10000000 = 12.
            case K_FRAC: v = static_cast<long>(get_nanos(d)) / pow10_tab[9 - e->width]; break;
            default: ss_error;
        }
        out_num(&o, e->width, v);
        m += e->width;
    }
    if (!o.ok) {
        if (bufsize > 0) {
            buf[0] = '\0';
        }
        return 0;
    }
    buf[o.len] = '\0';
    return 1;
}

int dt_date_datetoasciiz_sql(const dt_date_t* d, int kind, char* buf) {
    if (kind == DT_DATE_KIND_BYCONTENT) {
        kind = dt_date_istime(d) ? DT_DATE_KIND_TIME : DT_DATE_KIND_TIMESTAMP;
    }
    if (kind != DT_DATE_KIND_DATE && kind != DT_DATE_KIND_TIME && kind != DT_DATE_KIND_TIMESTAMP) {
        return 0;
    }
    // buf must hold DT_DATE_SQLBUFSIZE bytes, since no size is passed in.
    print_fixed(d, kind, buf, DT_DATE_SQLBUFSIZE);
    return 1;
}

// ------------------------------------------------------ seconds and now

int dt_date_settimet(dt_date_t* d, long t) {
    // Time 0 is stored as eleven zero bytes and reported as 0 although d was written;
    // dt_date_gettimet turns these bytes back into 0.
    if (t == 0) {
        std::memset(d->date_data, 0, DT_DATE_DATASIZE);
        return 0;
    }
    fields f;
    local_fields(t, &f);
    return dt_date_setdata(d, f.year, f.month, f.mday, f.hour, f.min, f.sec, 0);
}

int dt_date_setnow(dt_date_t* d) { return dt_date_settimet(d, static_cast<long>(SsTime(nullptr))); }

int dt_date_setcurdate(dt_date_t* d) {
    if (!dt_date_setnow(d)) {
        return 0;
    }
    dt_date_datepart(d);
    return 1;
}

int dt_date_setcurtime(dt_date_t* d) {
    if (!dt_date_setnow(d)) {
        return 0;
    }
    dt_date_timepart(d);
    return 1;
}

int dt_date_addcurdate(dt_date_t* d) {
    if (!dt_date_istime(d)) {
        return 0;
    }
    dt_date_t today;
    if (!dt_date_setcurdate(&today)) {
        return 0;
    }
    // Only the four date bytes are taken, so the time and the fraction of d stay.
    std::memcpy(d->date_data, today.date_data, 4);
    return 1;
}

int dt_date_gettimet(const dt_date_t* d, long* p_t) {
    if (all_zero(d)) {
        *p_t = 0;
        return 1;
    }
    // The fields are read as local time, the reverse of dt_date_settimet, and the fraction is
    // dropped.
    SsTmT tm = to_tm(get_year(d), d->date_data[2], d->date_data[3], d->date_data[4],
                     d->date_data[5], d->date_data[6]);
    *p_t = static_cast<long>(SsMktime(&tm));
    return 1;
}

int dt_date_getsec1970(const dt_date_t* d, ss_uint4_t* p_sec) {
    if (all_zero(d)) {
        *p_sec = 0;
        return 1;
    }
    // The calendar conversion covers 1970..2106 but wraps past the 32-bit
    // count early in 2106; such a value fails rather than wrap.
    static const ss_byte_t last[DT_DATE_DATASIZE] = {0x88, 0x3A, 2, 7, 6, 28, 15, 0xFF, 0xFF, 0xFF, 0xFF};
    // 88 3A is the year 2106, and the limit is the second 4294967295, the largest 32-bit count.
    // Its fraction bytes are all FF so that any fraction within that last second still passes.
    if (std::memcmp(d->date_data, last, DT_DATE_DATASIZE) > 0) {
        return 0;
    }
    SsTmT tm = to_tm(get_year(d), d->date_data[2], d->date_data[3], d->date_data[4],
                     d->date_data[5], d->date_data[6]);
    long s = SsTimeFromFields(&tm);
    if (s < 0) {
        return 0;
    }
    *p_sec = static_cast<ss_uint4_t>(s);
    return 1;
}

int dt_date_setsec1970(dt_date_t* d, ss_uint4_t sec) {
    SsTmT tm;
    // Uses the calendar conversion that matches dt_date_getsec1970, not the local time of
    // dt_date_settimet.
    SsTimeToFields(&tm, sec);
    return dt_date_setdata(d, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                           tm.tm_min, tm.tm_sec, 0);
}

// ------------------------------------------------------------ calendar

int dt_date_dayofweek(const dt_date_t* d) {
    // A month or day of 0 counts as 1, so a value without a date is treated as January 1 of year
    // 0.
    return weekday(get_year(d), d->date_data[2] == 0 ? 1 : d->date_data[2],
                   d->date_data[3] == 0 ? 1 : d->date_data[3]);
}

int dt_date_week(const dt_date_t* d) {
    return iso_week(get_year(d), d->date_data[2] == 0 ? 1 : d->date_data[2],
                    d->date_data[3] == 0 ? 1 : d->date_data[3]);
}

int dt_date_dayofyear(const dt_date_t* d) {
    return day_of_year(get_year(d), d->date_data[2] == 0 ? 1 : d->date_data[2],
                       d->date_data[3] == 0 ? 1 : d->date_data[3]);
}

// ------------------------------------------------- interval arithmetic

int dt_date_timestampadd(int unit, long count, const dt_date_t* value, dt_date_t* result) {
    // The range test relies on the unit constants being consecutive from the fraction to the year.
    if (unit < DT_DATE_UNIT_FRACTION || unit > DT_DATE_UNIT_YEAR) {
        return 0;
    }
    dt_date_t v = *value;
    // A time alone is placed on today's date, in a copy; the caller's value stays as it is.
    if (dt_date_istime(&v) && !dt_date_addcurdate(&v)) {
        return 0;
    }
    long y = get_year(&v);
    int m = v.date_data[2];
    int da = v.date_data[3];
    if (y < MIN_ADD_YEAR || y > MAX_YEAR || m < 1 || m > 12 || da < 1) {
        return 0;
    }
    __int128 tod = tod_nanos(&v);
    __int128 days = 0;
    switch (unit) {
        case DT_DATE_UNIT_FRACTION: tod += count; break;
        case DT_DATE_UNIT_SECOND: tod += static_cast<__int128>(count) * 1000000000; break;
        case DT_DATE_UNIT_MINUTE: tod += static_cast<__int128>(count) * 60 * 1000000000; break;
        case DT_DATE_UNIT_HOUR: tod += static_cast<__int128>(count) * 3600 * 1000000000; break;
        case DT_DATE_UNIT_DAY: days = count; break;
        case DT_DATE_UNIT_WEEK: days = static_cast<__int128>(count) * 7; break;
        // Months, quarters and years are handled further down, as they have no fixed length in
        // days.
        default: break;
    }
    // Splits the sum into whole days and a time within 0..24 hours. 00:00:10 less 20 seconds
    // leaves -10 seconds: the floor is -1 day, and taking that day off leaves 86390 seconds,
    // 23:59:50. The day count must be taken before tod is reduced.
    days += floor_div(tod, NANOS_PER_DAY);
    tod -= floor_div(tod, NANOS_PER_DAY) * NANOS_PER_DAY;
    if (days != 0) {
        // Any shift beyond the span of years 1..32767 fails before the
        // day count could overflow.
        if (days > 20000000 || days < -20000000) {
            return 0;
        }
        long dn = days_from_civil(y, m, da) + static_cast<long>(days);
        civil_from_days(dn, &y, &m, &da);
    }
    if (unit == DT_DATE_UNIT_MONTH || unit == DT_DATE_UNIT_QUARTER || unit == DT_DATE_UNIT_YEAR) {
        // Months are counted in one running number. 2024-01-31 plus one month is 24288 + 1 =
        // 24289, which gives year 2024 and month 2.
        __int128 idx = static_cast<__int128>(y) * 12 + (m - 1);
        if (unit == DT_DATE_UNIT_MONTH) {
            idx += count;
        } else if (unit == DT_DATE_UNIT_QUARTER) {
            idx += static_cast<__int128>(count) * 3;
        } else {
            idx += static_cast<__int128>(count) * 12;
        }
        __int128 ny = floor_div(idx, 12);
        // Tested in 128 bits, before the narrowing to long could lose digits.
        if (ny < MIN_ADD_YEAR || ny > MAX_YEAR) {
            return 0;
        }
        y = static_cast<long>(ny);
        m = static_cast<int>(idx - ny * 12) + 1;
        int len = month_len(y, m);
        // A day the new month lacks becomes its last day, so January 31 plus a month is February
        // 29 in 2024.
        if (da > len) {
            da = len;
        }
    }
    // Catches shifts by days or time that stayed under the limit above but left the permitted
    // years.
    if (y < MIN_ADD_YEAR || y > MAX_YEAR) {
        return 0;
    }
    long t = static_cast<long>(tod);
    long ns = t % 1000000000L;
    long secs = t / 1000000000L;
    dt_date_t r;
    if (!dt_date_setdata(&r, static_cast<int>(y), m, da, static_cast<int>(secs / 3600),
                         static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60),
                         static_cast<ss_uint4_t>(ns))) {
        return 0;
    }
    *result = r;
    return 1;
}

int dt_date_timestampdiff(int unit, const dt_date_t* first, const dt_date_t* second,
                          long* p_result) {
    if (unit < DT_DATE_UNIT_FRACTION || unit > DT_DATE_UNIT_YEAR) {
        return 0;
    }
    int c = dt_date_cmp(first, second);
    if (c == 0) {
        *p_result = 0;
        return 1;
    }
    // The difference is worked out from the earlier to the later value and the sign is put on
    // last, so rounding goes away from zero in both directions.
    const dt_date_t* e = first;
    const dt_date_t* l = second;
    bool neg = false;
    if (c > 0) {
        e = second;
        l = first;
        neg = true;
    }
    long r = 0;
    switch (unit) {
        case DT_DATE_UNIT_FRACTION:
        case DT_DATE_UNIT_SECOND:
        case DT_DATE_UNIT_MINUTE:
        case DT_DATE_UNIT_HOUR:
        case DT_DATE_UNIT_DAY:
        case DT_DATE_UNIT_WEEK: {
            long te = 0, tl = 0;
            dt_date_gettimet(e, &te);
            dt_date_gettimet(l, &tl);
            long s = tl - te;
            if (unit == DT_DATE_UNIT_FRACTION) {
                __int128 ns = static_cast<__int128>(s) * 1000000000 +
                              (static_cast<long>(get_nanos(l)) - static_cast<long>(get_nanos(e)));
                if (neg) {
                    ns = -ns;
                }
                // The result must fit a signed 32-bit number, so differences of more than about
                // 2.1 seconds fail in this unit.
                if (ns > 2147483647 || ns < -static_cast<__int128>(2147483648LL)) {
                    return 0;
                }
                *p_result = static_cast<long>(ns);
                return 1;
            }
            // Rounds up to whole seconds: from .2 to .5 within one second s goes from 0 to 1. If
            // the later fraction is the smaller one, s is already the rounded-up count.
            if (get_nanos(e) < get_nanos(l)) {
                s++;
            }
            switch (unit) {
                case DT_DATE_UNIT_SECOND: r = s; break;
                case DT_DATE_UNIT_MINUTE: r = ceil_div(s, 60); break;
                case DT_DATE_UNIT_HOUR: r = ceil_div(s, 3600); break;
                case DT_DATE_UNIT_DAY: r = ceil_div(s, 86400); break;
                // Rounds up to days first and then to weeks, so 8 days count as 2 weeks.
                default: r = ceil_div(ceil_div(s, 86400), 7); break;
            }
            break;
        }
        case DT_DATE_UNIT_MONTH:
        case DT_DATE_UNIT_QUARTER: {
            long months = 12L * (get_year(l) - get_year(e)) +
                          (static_cast<long>(l->date_data[2]) - e->date_data[2]);
            // Compares day, time and fraction, the 8 bytes after the month. January 15 to February
            // 16 is 1 month by the fields and 2 after this step, while January 31 to February 1
            // stays 1.
            if (std::memcmp(e->date_data + 3, l->date_data + 3, 8) < 0) {
                months++;
            }
            r = unit == DT_DATE_UNIT_MONTH ? months : ceil_div(months, 3);
            break;
        }
        default: {  // year
            r = get_year(l) - get_year(e);
            // Compares the 9 bytes after the year in the same way: 2023-05-01 to 2024-06-01 gives
            // 1 + 1 = 2 years.
            if (std::memcmp(e->date_data + 2, l->date_data + 2, 9) < 0) {
                r++;
            }
            break;
        }
    }
    *p_result = neg ? -r : r;
    return 1;
}
