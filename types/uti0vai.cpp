// uti0vai: integer form of a va; layout in uti0vai.h.
#include "types/uti0vai.h"

#include <cstring>

#include "services/ssdebug.h"

// Converts 32-bit integers to and from bytes whose unsigned order is numeric order. The first byte
// either holds a small value itself or gives the sign and the count of big-endian bytes after it.
// The form check decodes and re-encodes stored data, so a change to the encoder or the decoder
// must be matched in the other.
va_t* va_setlong(va_t* buf, ss_int4_t v) {
    ss_byte_t* p = va_bytes(buf);
    if (v >= -120 && v <= 119) {
        p[0] = 1;
        p[1] = static_cast<ss_byte_t>(v + 128);
        return buf;
    }
    int nb;
    ss_uint4_t w;
    if (v > 0) {
        // v >= 120; w = v - 120 is 0 .. 2147483527
        w = static_cast<ss_uint4_t>(v) - 120u;
        nb = w <= 0xFFu ? 1 : w <= 0xFFFFu ? 2 : w <= 0xFFFFFFu ? 3 : 4;
        p[1] = static_cast<ss_byte_t>(0xF7 + nb);
    } else {
        // v <= -121; w = v + 120 is -2147483528 .. -1 (as 32-bit pattern)
        ss_int4_t sw = v + 120;
        w = static_cast<ss_uint4_t>(sw);
        // -256 still fits one byte because the first byte carries the sign: 00 decodes over the
        // ones fill to 0xFFFFFF00. For v = -300, sw is -180 and the data is 07 4C.
        nb = sw >= -256 ? 1 : sw >= -65536 ? 2 : sw >= -16777216 ? 3 : 4;
        p[1] = static_cast<ss_byte_t>(0x08 - nb);
    }
    p[0] = static_cast<ss_byte_t>(nb + 1);
    for (int i = 0; i < nb; i++) {
        p[2 + i] = static_cast<ss_byte_t>(w >> (8 * (nb - 1 - i)));
    }
    return buf;
}

ss_int4_t va_getlong_data(const ss_byte_t* data, va_index_t n) {
    ss_dassert(n >= 1);
    ss_byte_t first = data[0];
    va_index_t avail = n - 1;
    ss_uint4_t v;
    if (first <= 0x07) {
        // 07 announces one byte and 04 four; for 00 to 03 the count exceeds four, and the earliest
        // bytes read are shifted out.
        va_index_t k = 8u - first;
        if (k > avail) {
            k = avail;
        }
        v = 0xFFFFFFFFu;  // sign extension
        for (va_index_t i = 0; i < k; i++) {
            v = (v << 8) | data[1 + i];
        }
        v -= 120u;
    } else if (first >= 0xF8) {
        va_index_t k = static_cast<va_index_t>(first) - 247u;
        if (k > avail) {
            k = avail;
        }
        v = 0;
        for (va_index_t i = 0; i < k; i++) {
            v = (v << 8) | data[1 + i];
        }
        // Unsigned, so foreign data wraps instead of overflowing a signed value; F8 B4 gives 180 +
        // 120 = 300.
        v += 120u;
    } else {
        return static_cast<ss_int4_t>(first) - 128;
    }
    // Two's-complement reinterpretation (well defined since C++20).
    return static_cast<ss_int4_t>(v);
}

ss_int4_t va_getlong(const va_t* va) {
    va_index_t n;
    const ss_byte_t* d = va_getdata(va, &n);
    ss_assert(n > 0);
    return va_getlong_data(d, n);
}

bool va_islongform(const va_t* va) {
    va_index_t n;
    const ss_byte_t* d = va_getdata(va, &n);
    // Empty data has to be refused before the decoder, which asserts at least one byte.
    if (n < 1 || n > VA_LONGBUFSIZE - 1) {
        return false;
    }
    ss_byte_t buf[VA_LONGBUFSIZE];
    va_setlong(va_of(buf), va_getlong_data(d, n));
    // The header byte is the data length: F9 00 05 decodes to 125, which encodes as F8 05, so 2
    // differs from 3.
    return buf[0] == n && std::memcmp(buf + 1, d, n) == 0;
}
