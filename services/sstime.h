// sstime: the clocks and calendar conversions: seconds since 1970, the
// ctime text, the whole-second millisecond counter used by stop-watches,
// broken-down local time, time stamps for log lines, and the time-zone free
// Gregorian conversions of the date layer (years 1970 to 2106).
#pragma once

#include <cstddef>

#include "services/ssc.h"

// Seconds since 1 January 1970 (64 bits in memory).
typedef long SsTimeT;

// Broken-down time, in this order; the last three fields are set only by
// the local-time forms.
struct SsTmT {
    ss_int4_t tm_sec;   // 0-59
    ss_int4_t tm_min;   // 0-59
    ss_int4_t tm_hour;  // 0-23
    ss_int4_t tm_mday;  // 1-31
    ss_int4_t tm_mon;   // 0-11
    ss_int4_t tm_year;  // years since 1900
    ss_int4_t tm_wday;
    ss_int4_t tm_yday;
    ss_int4_t tm_isdst;
};

// Current seconds since 1970, also stored in *out when out is given.
SsTimeT SsTime(SsTimeT* out);
// The ctime text of t ("Wed Jun 30 21:49:08 1993\n"); a static buffer.
const char* SsCtime(SsTimeT t);
// Current time in seconds, as a double.
double SsTimeDouble();
// (current seconds modulo 2^20) * 1000: a millisecond counter that advances
// in whole seconds and wraps about every 12 days.
ss_uint4_t SsMsClock();
// Broken-down local time of t.
void SsLocaltime(SsTimeT t, SsTmT* out);
// Seconds of a local time given by the first six fields of tm.
SsTimeT SsMktime(const SsTmT* tm);
// "dd.mm hh:mm:ss" of the local time t into buf (cut to size - 1).
void SsTimeStamp(char* buf, std::size_t size, SsTimeT t);
// Seconds since 1970 of the first six fields taken as a Gregorian UTC date;
// -1 for a year outside 1970 to 2106 (a date in 2106 past the 32-bit range
// gives its count modulo 2^32).
long SsTimeFromFields(const SsTmT* tm);
// The first six fields of an unsigned 32-bit second count.
void SsTimeToFields(SsTmT* out, ss_uint4_t seconds);
void SsTimeNoop();
// Fills words with n 32-bit values that no other call, in this process or
// another, gives again: the clock in nanoseconds, the process id, a count of
// the calls and the system's random bytes (when they can be read).
void SsUniqueWords(ss_uint4_t* words, std::size_t n);
