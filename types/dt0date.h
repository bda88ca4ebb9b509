// dt0date: the value behind DATE, TIME and TIMESTAMP: an 11-byte form whose
// plain byte order is the chronological order; validation, parsing with and
// without a format mask, printing, seconds conversions, the current date and
// time, calendar functions and interval arithmetic (TIMESTAMPADD/TIMESTAMPDIFF).
//
// Layout of dt_date_t (the same 11 bytes are stored in a va):
//   bytes 0-1   year + 0x8000, 16-bit big-endian (year 0 is 80 00)
//   byte  2     month 1-12 (0 in a TIME value)
//   byte  3     day of month 1-31 (0 in a TIME value)
//   byte  4     hour 0-23
//   byte  5     minute 0-59
//   byte  6     second 0-59
//   bytes 7-10  nanoseconds 0..999999999, 32-bit big-endian
#pragma once

#include <cstddef>

#include "services/ssc.h"
#include "types/uti0vad.h"

constexpr int DT_DATE_DATASIZE = 11;

struct dt_date_t {
    ss_byte_t date_data[DT_DATE_DATASIZE];
};
static_assert(sizeof(dt_date_t) == DT_DATE_DATASIZE, "dt_date_t must be 11 bytes");

// The default mask. Parse and print given this very pointer (or no mask)
// use the maskless rules; a copy of the text is an ordinary mask.
extern const char* const dt_date_defaultmask;

// Interval units of TIMESTAMPADD and TIMESTAMPDIFF.
enum dt_date_unit_t {
    DT_DATE_UNIT_FRACTION = 0,  // nanoseconds
    DT_DATE_UNIT_SECOND = 1,
    DT_DATE_UNIT_MINUTE = 2,
    DT_DATE_UNIT_HOUR = 3,
    DT_DATE_UNIT_DAY = 4,
    DT_DATE_UNIT_WEEK = 5,
    DT_DATE_UNIT_MONTH = 6,
    DT_DATE_UNIT_QUARTER = 7,
    DT_DATE_UNIT_YEAR = 8,
};

// Kinds of a parsed text and of the SQL print layouts.
enum {
    DT_DATE_KIND_DATE = 0,
    DT_DATE_KIND_TIME = 1,
    DT_DATE_KIND_TIMESTAMP = 2,
    DT_DATE_KIND_BYCONTENT = 3,  // print layouts only
};

// A buffer of this size holds every maskless and SQL-layout text.
constexpr int DT_DATE_SQLBUFSIZE = 40;
// Bytes of the va form written by dt_date_getva: header byte 11 and the data.
constexpr int DT_DATE_VASIZE = DT_DATE_DATASIZE + 1;

// A new zeroed value from the memory services / frees it.
dt_date_t* dt_date_init();
void dt_date_done(dt_date_t* d);

// 1 and the value set when the date and the time are valid, else 0 and
// nothing written.
int dt_date_setdata(dt_date_t* d, int year, int month, int mday, int hour, int min, int sec,
                    ss_uint4_t nanos);

// (year, month, day) = (0, 0, 0), or year in -32767..32767 but not 0, month
// 1..12, day within the month (Gregorian leap years; negative years accept
// 29 February).
int dt_date_isvaliddate(int year, int month, int mday);
int dt_date_isvalidtime(int hour, int min, int sec, ss_uint4_t nanos);
// Year, month and day all 0 (bytes 80 00 00 00).
int dt_date_istime(const dt_date_t* d);

// Parses text with the mask (NULL or dt_date_defaultmask: the maskless
// forms YYYY-MM-DD, HH:NN:SS and YYYY-MM-DD HH:NN:SS, each with an
// optional fraction). Returns 1 and the kind (DT_DATE_KIND_DATE, _TIME or
// _TIMESTAMP; p_kind may be NULL), 0 on any failure with *d unchanged.
int dt_date_setasciiz_kind(dt_date_t* d, const char* mask, const char* text, int* p_kind);
int dt_date_setasciiz(dt_date_t* d, const char* mask, const char* text);

// Prints the value with the mask (NULL or dt_date_defaultmask: maskless)
// into buf of bufsize bytes. Returns 1, or 0 with buf holding an empty
// string (when bufsize > 0) when the text and its NUL do not fit.
int dt_date_datetoasciiz(const dt_date_t* d, const char* mask, char* buf, size_t bufsize);
// SQL layout of the kind (DT_DATE_KIND_*) into buf of at least
// DT_DATE_SQLBUFSIZE bytes; 0 for another kind.
int dt_date_datetoasciiz_sql(const dt_date_t* d, int kind, char* buf);

// Copies the first 11 data bytes of a va into the value (no length check:
// stored bytes are checked by the va validators before they get here).
void dt_date_setva(dt_date_t* d, const va_t* va);
// Writes the value as an 11-byte va into buf (DT_DATE_VASIZE bytes); returns buf.
va_t* dt_date_getva(const dt_date_t* d, va_t* buf);
// Checked test for stored bytes (the va itself already lies inside its
// buffer, see va_fits): 1 when the data is 11 bytes holding a valid date
// part (or none) and a valid time, so that every reader may trust them.
bool dt_date_isvaform(const va_t* va);

// The local date and time of the instant t, fraction 0. t == 0 zeroes the
// 11 bytes and returns 0; otherwise 1.
int dt_date_settimet(dt_date_t* d, long t);
// Now; today with the time part zero; now with the date part zero.
int dt_date_setnow(dt_date_t* d);
int dt_date_setcurdate(dt_date_t* d);
int dt_date_setcurtime(dt_date_t* d);
// A time-only value gets today's date; 0 and no change for a value with a
// date part.
int dt_date_addcurdate(dt_date_t* d);
// Clears the time bytes / sets year 0, month 0, day 0.
void dt_date_datepart(dt_date_t* d);
void dt_date_timepart(dt_date_t* d);

// Seconds of the value read as local time, every value taken in the
// daylight-saving state of the current moment (so differences are calendar
// differences). An all-zero value gives 0. Returns 1.
int dt_date_gettimet(const dt_date_t* d, long* p_t);
// Seconds since 1970-01-01 00:00:00 by plain calendar arithmetic (no time
// zone). The getter fails outside 1970..2106 and above 4294967295; an
// all-zero value gives 0. The setter sets fraction 0.
int dt_date_getsec1970(const dt_date_t* d, ss_uint4_t* p_sec);
int dt_date_setsec1970(dt_date_t* d, ss_uint4_t sec);

// Difference of the first differing bytes, 0 when equal.
int dt_date_cmp(const dt_date_t* a, const dt_date_t* b);

int dt_date_year(const dt_date_t* d);
int dt_date_month(const dt_date_t* d);
int dt_date_mday(const dt_date_t* d);
int dt_date_hour(const dt_date_t* d);
int dt_date_min(const dt_date_t* d);
int dt_date_sec(const dt_date_t* d);
ss_uint4_t dt_date_fraction(const dt_date_t* d);

int dt_date_dayofweek(const dt_date_t* d);  // 0 Sunday .. 6 Saturday
int dt_date_week(const dt_date_t* d);       // ISO 8601 week 1..53
int dt_date_dayofyear(const dt_date_t* d);  // 1..366

// value + count units into *result (a time-only value first gets today's
// date); 0 and *result unchanged for a bad unit or a year leaving 1..32767.
int dt_date_timestampadd(int unit, long count, const dt_date_t* value, dt_date_t* result);
// second - first in whole units, a partial unit counting as one; unit 0
// fails when the nanoseconds do not fit a signed 32-bit integer.
int dt_date_timestampdiff(int unit, const dt_date_t* first, const dt_date_t* second,
                          long* p_result);
