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

#include "services/ssc.h"

constexpr int DT_DATE_DATASIZE = 11;

struct dt_date_t {
    ss_byte_t date_data[DT_DATE_DATASIZE];
};
static_assert(sizeof(dt_date_t) == DT_DATE_DATASIZE, "dt_date_t must be 11 bytes");
