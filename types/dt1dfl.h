// dt1dfl: exact decimal numbers (NUMERIC / DECIMAL) in their 9-byte in-memory
// form: text parse and print, integer and double conversion, arithmetic,
// comparison, ROUND / TRUNCATE and the NUMERIC(p, s) fit check.
//
// Layout of dt_dfl_t (passed and returned by value):
//   byte 0      length L; 2..8 valid (1..7 mantissa bytes), anything else invalid
//               (the operations write 0 for an invalid result)
//   byte 1      scale s, 0..255 digits after the decimal point
//   bytes 2..L  mantissa m, big-endian two's complement, L - 1 bytes
// The value is m x 10^-s. Bytes after L carry no meaning.
#pragma once

#include "services/ssc.h"

constexpr int DT_DFL_DATASIZE = 9;     // bytes of dt_dfl_t
constexpr int DT_DFL_MAXMANT = 7;      // mantissa bytes at most
constexpr int DT_DFL_MAXSCALE = 255;

struct dt_dfl_t {
    ss_byte_t dfl_data[DT_DFL_DATASIZE];
};
static_assert(sizeof(dt_dfl_t) == DT_DFL_DATASIZE, "dt_dfl_t must be 9 bytes");

// Field access of the raw layout.
inline int dt_dfl_len(const dt_dfl_t& d) { return d.dfl_data[0]; }
inline int dt_dfl_scale(const dt_dfl_t& d) { return d.dfl_data[1]; }
inline const ss_byte_t* dt_dfl_mant(const dt_dfl_t& d) { return d.dfl_data + 2; }
