// uti0vai: the order-preserving integer form of a va (INTEGER, SMALLINT and
// TINYINT values, key ids): encoder and decoder.
//
// Layout (signed 32-bit value v, 1 to 5 data bytes, always a 1-byte header):
//   -120 .. 119             one byte v + 128 (0x08 .. 0xF7)
//   w = v - 120 >= 0        0xF8 + (bytes - 1), then w in 1..4 big-endian bytes
//                           (w up to 255: 1 byte, 65535: 2, 16777215: 3, else 4)
//   w = v + 120 < 0         0x07 - (bytes - 1), then the low 1..4 bytes of w
//                           (two's complement, big-endian; w down to -256: 1
//                           byte, -65536: 2, -16777216: 3, else 4)
// so plain byte order (va_compare) is numeric order.  First bytes 0x00..0x03
// and 0xFC..0xFF are never written; the decoder still accepts them.
#pragma once

#include "types/uti0vad.h"

constexpr int VA_LONGBUFSIZE = 6;  // room for any integer-form va
constexpr int VA_INTBUFSIZE = VA_LONGBUFSIZE;

// Writes the integer form of v into buf (at least 6 bytes); returns buf.
va_t* va_setlong(va_t* buf, ss_int4_t v);
inline va_t* va_setint(va_t* buf, ss_int4_t v) { return va_setlong(buf, v); }
// Decodes an integer-form va; an empty va is an assertion.  Any first byte is
// accepted; following bytes missing from the data are not read.
ss_int4_t va_getlong(const va_t* va);
inline ss_int4_t va_getint(const va_t* va) { return va_getlong(va); }
// Decodes n data bytes of the integer form (n >= 1); never reads past them.
ss_int4_t va_getlong_data(const ss_byte_t* data, va_index_t n);
// Checked test for stored bytes (the va itself already lies inside its
// buffer, see va_fits): 1 when the data is exactly the form the encoder
// writes for the value it decodes to (1 to 5 bytes, no foreign first byte,
// no longer form than needed), so every reader and compare may trust it.
bool va_islongform(const va_t* va);
