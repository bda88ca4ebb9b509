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

#include <cstddef>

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

// Size of a text buffer that holds the text of every valid value (sign,
// 17 integer digits or "0", point, up to 255 fraction digits, NUL).
constexpr int DT_DFL_TEXTBUFSIZE = 260;

// ------------------------------------------------------------- arithmetic
// Operands are taken by value; each returns 1 with a valid result, or 0 with
// an invalid value (length 0) in *p_res.

// a + b. A zero operand gives the other one unchanged; otherwise both are
// normalised and brought to the larger scale (digits dropped from the
// operand with more fraction digits, rounding half away from zero, when the
// other would not fit); a sum that needs more than 7 bytes drops fraction
// digits with the same rounding, and is invalid when none is left.
int dt_dfl_sum(dt_dfl_t* p_res, dt_dfl_t a, dt_dfl_t b);
// a - b: b negated, then added.
int dt_dfl_diff(dt_dfl_t* p_res, dt_dfl_t a, dt_dfl_t b);
// a x b with scale s1 + s2; digits that do not fit are cut from the right.
int dt_dfl_prod(dt_dfl_t* p_res, dt_dfl_t a, dt_dfl_t b);
// a / b, digits produced (cut, not rounded) while the mantissa has room;
// a zero divisor gives an invalid value.
int dt_dfl_quot(dt_dfl_t* p_res, dt_dfl_t a, dt_dfl_t b);

// -1, 0, 1 for a < b, a = b, a > b, exact. An invalid operand sorts above
// every valid one and equal to another invalid one.
int dt_dfl_compare(dt_dfl_t a, dt_dfl_t b);

int dt_dfl_overflow(dt_dfl_t d);    // 1 when d is invalid
int dt_dfl_underflow(dt_dfl_t d);   // always 0
int dt_dfl_iszero(dt_dfl_t d);      // length 2 and a zero mantissa byte
int dt_dfl_isnegative(dt_dfl_t d);  // top bit of the first mantissa byte

// Negates in place; a value whose negation needs an 8th mantissa byte (or
// an invalid one) becomes invalid.
void dt_dfl_negate(dt_dfl_t* p_dfl);

// ------------------------------------------------------------ conversions

// The value of an integer, normalised. Returns 1 (0 and invalid when a
// long needs more than 7 bytes).
int dt_dfl_setint(dt_dfl_t* p_dfl, int v);
int dt_dfl_setlong(dt_dfl_t* p_dfl, long v);
// v x 10^e: e > 0 multiplies by 10 e times (overflow: invalid and 0),
// e <= 0 gives scale -e (beyond 255: invalid and 0); then normalised.
int dt_dfl_setintexp(dt_dfl_t* p_dfl, int v, int e);
int dt_dfl_setlongexp(dt_dfl_t* p_dfl, long v, int e);

// The value as a 32-bit integer, fraction dropped toward zero. Above
// 2147483647: 2147483647 and 0; below -2147483648: -2147483648 and 0; an
// invalid value: 2147483647 and 0; otherwise 1.
int dt_dfl_getint(dt_dfl_t d, int* p_v);
int dt_dfl_getlong(dt_dfl_t d, long* p_v);

// The double printed with 15 significant digits ("%.15g"), then parsed as
// by dt_dfl_setasciiz (same result and failure rules).
int dt_dfl_setdouble(dt_dfl_t* p_dfl, double v);
// The text of the value scanned as a double; 0.0 and 0 for an invalid value.
int dt_dfl_getdouble(dt_dfl_t d, double* p_v);

// Parses a decimal: blanks (space, tab, newline), an optional sign, digits
// with at most one point ('.' or ','), an optional exponent ('e', 'E', 'd'
// or 'D' and an integer). The scale is kept as written. The number ends at
// the first other character; what follows is not examined. Fraction digits
// that do not fit are dropped, the first of them rounding half away from
// zero. Returns 1 on success. On failure *p_dfl keeps its old value, except
// that an integer part that does not fit leaves it zero.
int dt_dfl_setasciiz(dt_dfl_t* p_dfl, const char* text);
// As dt_dfl_setasciiz; on success *p_end is where the digits and points of
// the number end: at its exponent marker when it has one.
int dt_dfl_setasciiz_end(dt_dfl_t* p_dfl, const char* text, const char** p_end);

// Writes the text ('-', integer digits or "0", always '.', fraction digits
// without trailing zeros) into buf of bufsize bytes. "###" (cut to the
// buffer) and 0 when the value is invalid or the text and its NUL do not fit.
int dt_dfl_getasciiz(dt_dfl_t d, char* buf, size_t bufsize);
// As dt_dfl_getasciiz with exactly n fraction digits (cut or padded with
// '0'); n < 0 gives the text as dt_dfl_getasciiz prints it.
int dt_dfl_getasciiz_fixed(dt_dfl_t d, char* buf, size_t bufsize, int n);

// The value kept to `digits` digits after the point (negative: to tens,
// hundreds, ...): ROUND rounds half away from zero, TRUNCATE cuts toward
// zero. With digits >= scale the value is unchanged. Returns 1 with a valid
// result, 0 with an invalid one.
int dt_dfl_round(dt_dfl_t* p_res, dt_dfl_t d, int digits);
int dt_dfl_truncate(dt_dfl_t* p_res, dt_dfl_t d, int digits);

// Fits *p_dfl to NUMERIC(precision, scale): rounds to `scale` digits after
// the point and accepts it when its printed text without sign and point has
// at most `precision` characters (a leading 0 before the point counts) and
// its integer part has at most precision - scale digits (a zero integer part
// has none). Accepted: 1 and the rounded value; else 0 and *p_dfl invalid.
// So scale > precision and precision <= 0 accept no value at all.
int dt_dfl_setscale(dt_dfl_t* p_dfl, int precision, int scale);

// Writes the text of the value (as printed into 30 bytes) to standard output.
void dt_dfl_print(dt_dfl_t d);

// ------------------------------------------- raw mantissa and scale access
// For the stored-form codec and the value layer: the value as a signed
// mantissa and a scale, without any normalisation.

// Returns 0 for an invalid value, else 1 with *p_mant and *p_scale set.
int dt_dfl_getmantscale(dt_dfl_t d, ss_int8_t* p_mant, int* p_scale);
// Sets m x 10^-scale in minimal length; 0 and invalid when the mantissa
// needs more than 7 bytes or the scale lies outside 0..255.
int dt_dfl_setmantscale(dt_dfl_t* p_dfl, ss_int8_t mant, int scale);
// Removes trailing fraction zeros (lowering the scale) and shortens the
// mantissa; an invalid value stays invalid. Zero becomes the canonical zero.
void dt_dfl_normalize(dt_dfl_t* p_dfl);
// An invalid value (length 0).
dt_dfl_t dt_dfl_invalid();
