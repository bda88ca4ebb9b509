// uti0vaf: float, double and decimal forms of a va; layouts in uti0vaf.h.
#include "types/uti0vaf.h"

#include <bit>
#include <cstring>

#include "services/ssdebug.h"

va_t* va_setfloat(va_t* buf, float f) {
    if (f != f) {
        return nullptr;  // NaN has no place in the order
    }
    if (f == 0.0f) {
        f = 0.0f;  // -0.0 is stored as +0
    }
    ss_uint4_t bits = std::bit_cast<ss_uint4_t>(f);
    bits = f > 0.0f || bits == 0 ? bits ^ 0x80000000u : ~bits;
    ss_byte_t* p = va_bytes(buf);
    p[0] = 4;
    ss_be_store4(p + 1, bits);
    return buf;
}

float va_getfloat(const va_t* va) {
    va_index_t n;
    const ss_byte_t* d = va_getdata(va, &n);
    ss_assert(n == 4);
    ss_uint4_t bits = ss_be_load4(d);
    bits = (bits & 0x80000000u) ? bits ^ 0x80000000u : ~bits;
    return std::bit_cast<float>(bits);
}

va_t* va_setdouble(va_t* buf, double dv) {
    if (dv != dv) {
        return nullptr;
    }
    if (dv == 0.0) {
        dv = 0.0;
    }
    ss_uint8_t bits = std::bit_cast<ss_uint8_t>(dv);
    bits = dv > 0.0 || bits == 0 ? bits ^ 0x8000000000000000ull : ~bits;
    ss_byte_t* p = va_bytes(buf);
    p[0] = 8;
    ss_be_store4(p + 1, static_cast<ss_uint4_t>(bits >> 32));
    ss_be_store4(p + 5, static_cast<ss_uint4_t>(bits));
    return buf;
}

double va_getdouble(const va_t* va) {
    va_index_t n;
    const ss_byte_t* d = va_getdata(va, &n);
    ss_assert(n == 8);
    ss_uint8_t bits = (static_cast<ss_uint8_t>(ss_be_load4(d)) << 32) | ss_be_load4(d + 4);
    bits = (bits & 0x8000000000000000ull) ? bits ^ 0x8000000000000000ull : ~bits;
    return std::bit_cast<double>(bits);
}

// ---- decimal form ---------------------------------------------------------

namespace {

constexpr ss_uint8_t DFL_MAXMAG = (1ull << 55) - 1;  // largest positive mantissa
constexpr int DFL_MAXDIGITS = 9;                      // base-100 digits at most

// Two's-complement negation of n big-endian bytes in place.
void negate_bytes(ss_byte_t* p, int n) {
    unsigned carry = 1;
    for (int i = n - 1; i >= 0; i--) {
        unsigned v = static_cast<ss_byte_t>(~p[i]) + carry;
        p[i] = static_cast<ss_byte_t>(v);
        carry = v >> 8;
    }
}

}  // namespace

va_t* dt_dfl_getva(dt_dfl_t dfl, va_t* buf) {
    ss_int8_t m;
    int scale;
    if (!dt_dfl_getmantscale(dfl, &m, &scale)) {
        return va_setdata(buf, nullptr, 0);  // invalid: the empty va
    }
    // The form is built in place behind its 1-byte header.
    static_assert(1 + DFL_MAXDIGITS + 1 <= VA_MAXSHORTLEN && 1 + 1 + DFL_MAXDIGITS <= VA_DFLBUFSIZE);
    ss_byte_t* data = va_bytes(buf) + 1;
    if (m == 0) {
        data[0] = 0x80;
        va_bytes(buf)[0] = 1;
        return buf;
    }
    bool neg = m < 0;
    ss_uint8_t mag = neg ? 0ull - static_cast<ss_uint8_t>(m) : static_cast<ss_uint8_t>(m);
    int b = -scale;
    ss_byte_t rev[DFL_MAXDIGITS + 1];  // base-100 digits, least significant first
    int k = 0;
    bool any = false;
    if (b & 1) {
        unsigned dg = static_cast<unsigned>(mag % 10);
        mag /= 10;
        if (dg != 0) {
            rev[k++] = static_cast<ss_byte_t>(dg * 10);
            any = true;
        }
        b++;
    }
    while (mag != 0) {
        unsigned dg = static_cast<unsigned>(mag % 100);
        mag /= 100;
        b += 2;
        if (dg != 0 || any) {
            ss_assert(k < DFL_MAXDIGITS);
            rev[k++] = static_cast<ss_byte_t>(dg);
            any = true;
        }
    }
    int e = b / 2;
    ss_assert(e >= -128 && e <= 127 && k >= 1);
    int half = e >= 0 ? e / 2 : -((1 - e) / 2);  // floor(e / 2)
    data[0] = static_cast<ss_byte_t>((e >= 0 ? 0xC0 + half : 0x40 + half) | 0x80);
    for (int i = 0; i < k; i++) {
        data[1 + i] = rev[k - 1 - i];
    }
    if (e & 1) {
        data[1] |= 0x80;
    }
    if (neg) {
        negate_bytes(data, k + 1);
        data[0] &= 0x7F;
    }
    va_bytes(buf)[0] = static_cast<ss_byte_t>(k + 1);
    return buf;
}

namespace {

int set_zero(dt_dfl_t* p_dfl) { return dt_dfl_setmantscale(p_dfl, 0, 0); }

int set_invalid(dt_dfl_t* p_dfl) {
    *p_dfl = dt_dfl_invalid();
    return 0;
}

}  // namespace

int dt_dfl_setva(dt_dfl_t* p_dfl, const va_t* va) {
    va_index_t n;
    const ss_byte_t* d = va_getdata(va, &n);
    if (n == 0) {
        return set_invalid(p_dfl);
    }
    if (n == 1) {
        return set_zero(p_dfl);
    }
    if (n > 1 + DFL_MAXDIGITS) {
        n = 1 + DFL_MAXDIGITS;
    }
    ss_byte_t t[1 + DFL_MAXDIGITS];
    std::memcpy(t, d, n);
    bool neg = !(t[0] & 0x80);
    if (neg) {
        negate_bytes(t, static_cast<int>(n));
    }
    int half = (t[0] & 0x7F) - 64;
    int e = 2 * half + (t[1] >> 7);
    t[1] &= 0x7F;
    int k = static_cast<int>(n) - 1;
    // Up to 9 digits of at most 255 (for foreign bytes) stay below 2^64.
    ss_uint8_t mag = 0;
    for (int i = 1; i <= k; i++) {
        mag = mag * 100 + t[i];
    }
    int e10 = 2 * e - 2 * k;  // value = mag x 10^e10
    while (mag != 0 && mag % 10 == 0) {
        mag /= 10;
        e10++;
    }
    if (mag == 0) {
        return set_zero(p_dfl);
    }
    int scale = 0;
    if (e10 >= 0) {
        for (; e10 > 0; e10--) {
            if (mag > DFL_MAXMAG / 10 + 1) {
                return set_invalid(p_dfl);
            }
            mag *= 10;
        }
    } else {
        scale = -e10;
        while (scale > DT_DFL_MAXSCALE) {  // fraction digits beyond 255 are cut
            mag /= 10;
            scale--;
        }
        while (scale > 0 && mag % 10 == 0) {
            mag /= 10;
            scale--;
        }
        if (mag == 0) {
            return set_zero(p_dfl);
        }
    }
    if (mag > (neg ? DFL_MAXMAG + 1 : DFL_MAXMAG)) {
        return set_invalid(p_dfl);
    }
    ss_int8_t m = neg ? static_cast<ss_int8_t>(0ull - mag) : static_cast<ss_int8_t>(mag);
    if (!dt_dfl_setmantscale(p_dfl, m, scale)) {
        return set_invalid(p_dfl);
    }
    return 1;
}

// ---- checked tests for stored bytes ------------------------------------------

namespace {

// 1 when the data of va equals the data of the va in buf.
bool same_data(const va_t* va, const ss_byte_t* buf) {
    va_index_t n;
    const ss_byte_t* d = va_getdata(va, &n);
    va_index_t m;
    const ss_byte_t* e = va_getdata(va_of(buf), &m);
    return n == m && std::memcmp(d, e, n) == 0;
}

}  // namespace

bool va_isfloatform(const va_t* va) {
    if (va_netlen(va) != 4) {
        return false;
    }
    ss_byte_t buf[VA_FLOATBUFSIZE];
    return va_setfloat(va_of(buf), va_getfloat(va)) != nullptr && same_data(va, buf);
}

bool va_isdoubleform(const va_t* va) {
    if (va_netlen(va) != 8) {
        return false;
    }
    ss_byte_t buf[VA_DOUBLEBUFSIZE];
    return va_setdouble(va_of(buf), va_getdouble(va)) != nullptr && same_data(va, buf);
}

namespace {

// The form the encoder writes for the value the data decodes to, told
// without the round trip for the common decimals: at most eight base-100
// digits, each below 100, the first and the last not 0, and an exponent
// that keeps the value below 10^16 (inside the mantissa) and the scale far
// below its limit.  The base-100 form of a value with no leading and no
// trailing 0 digit is the only one, so such data is the encoder's.  false
// leaves the answer to the round trip.
bool dfl_plainform(const ss_byte_t* d, va_index_t n) {
    if (n == 1) {
        return d[0] == 0x80;
    }
    if (n < 2 || n > 9) {
        return false;
    }
    ss_byte_t t[9];
    std::memcpy(t, d, n);
    if (!(t[0] & 0x80)) {
        negate_bytes(t, static_cast<int>(n));
        if (!(t[0] & 0x80)) {
            return false;
        }
    }
    int half = (t[0] & 0x7F) - 64;
    int e = 2 * half + (t[1] >> 7);
    t[1] &= 0x7F;
    va_index_t k = n - 1;
    if (e > 8 || e < -100 || t[1] == 0 || t[k] == 0) {
        return false;
    }
    for (va_index_t i = 1; i <= k; i++) {
        if (t[i] > 99) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool dt_dfl_isvaform(const va_t* va) {
    va_index_t n;
    const ss_byte_t* d = va_getdata(va, &n);
    return dfl_plainform(d, n) || dt_dfl_isvaform_roundtrip(va);
}

bool dt_dfl_isvaform_roundtrip(const va_t* va) {
    va_index_t n = va_netlen(va);
    if (n < 1 || n > 1 + DFL_MAXDIGITS) {
        return false;
    }
    dt_dfl_t dfl;
    if (!dt_dfl_setva(&dfl, va)) {
        return false;
    }
    ss_byte_t buf[VA_DFLBUFSIZE];
    return same_data(va, va_bytes(dt_dfl_getva(dfl, va_of(buf))));
}
