// uti0vaf: the order-preserving float, double and decimal forms of a va
// (REAL, FLOAT / DOUBLE PRECISION, NUMERIC / DECIMAL values).
//
// Float form (4 data bytes) and double form (8 data bytes): the IEEE bit
// pattern written big-endian; a value >= 0 has its sign bit inverted, a value
// < 0 has every bit inverted.  Every zero (-0.0 included) is written as +0
// (80 00 .. 00), so it decodes to zero and sorts between the negative and the
// positive numbers.  A NaN has no form: the setters refuse it (result NULL,
// nothing written).
//
// Decimal form (1 to 10 data bytes) of a dt_dfl_t (types/dt1dfl.h):
//   zero                 the single byte 0x80
//   otherwise            magnitude written as 0.D1 D2 .. Dk x 100^E, base-100
//                        digits Di 0..99 with D1 and Dk not 0, E -128..127;
//     byte 1             x = 0xC0 + floor(E/2) for E >= 0, 0x40 + floor(E/2)
//                        for E < 0, then OR 0x80
//     bytes 2 .. k+1     D1 .. Dk; the top bit of D1 holds E's lowest bit
//   negative values      the whole data of the magnitude negated as one
//                        big-endian two's-complement number, then the top bit
//                        of the first byte cleared (first byte 0x00..0x7F)
// An odd decimal exponent makes Dk a multiple of 10 whose last zero is not
// part of the value.
#pragma once

#include "types/dt1dfl.h"
#include "types/uti0vad.h"

constexpr int VA_FLOATBUFSIZE = 5;
constexpr int VA_DOUBLEBUFSIZE = 9;
constexpr int VA_DFLBUFSIZE = 11;

// Float form of f into buf (5 bytes); NULL for a NaN (nothing written).
va_t* va_setfloat(va_t* buf, float f);
// Decodes a float-form va; a data length other than 4 is an assertion.
float va_getfloat(const va_t* va);
// Double form of d into buf (9 bytes); NULL for a NaN (nothing written).
va_t* va_setdouble(va_t* buf, double d);
// Decodes a double-form va; a data length other than 8 is an assertion.
double va_getdouble(const va_t* va);

// Decimal form of dfl into buf (at least 11 bytes); an invalid decimal gives
// the empty va.  Returns buf.
va_t* dt_dfl_getva(dt_dfl_t dfl, va_t* buf);
// Decodes a decimal-form va into *p_dfl (at most 10 data bytes are read);
// the result is normalised.  Returns 1; an empty va, or bytes that do not
// describe a decimal of at most 7 mantissa bytes, give an invalid decimal
// (length byte 0) and 0.
int dt_dfl_setva(dt_dfl_t* p_dfl, const va_t* va);

// Checked tests for stored bytes (the va itself already lies inside its
// buffer, see va_fits), so that the decoders above may trust them: 1 when
// the data has the length of the form and is exactly what the encoder
// writes for the value it decodes to (no NaN, no second form of a zero; a
// decimal of 1 to 10 bytes that decodes to a valid decimal whose form it
// is).
bool va_isfloatform(const va_t* va);
bool va_isdoubleform(const va_t* va);
bool dt_dfl_isvaform(const va_t* va);
// dt_dfl_isvaform by the round trip alone (decode, encode, compare), the
// plain path beside its quick acceptance of the common forms (for tests).
bool dt_dfl_isvaform_roundtrip(const va_t* va);
