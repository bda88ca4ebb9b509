// dt1dfl: exact decimal numbers in their 9-byte in-memory form (layout in
// dt1dfl.h). Every operation unpacks the value into a 64-bit mantissa and a
// scale, works there (128 bits for products) and packs the result back in
// minimal length; a mantissa that needs more than 7 bytes makes the result
// invalid.
#include "types/dt1dfl.h"

#include <cstdio>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssltoa.h"
#include "services/ssscan.h"

namespace {

constexpr ss_int8_t MANT_MAX = (static_cast<ss_int8_t>(1) << 55) - 1;
constexpr ss_int8_t MANT_MIN = -(static_cast<ss_int8_t>(1) << 55);
constexpr ss_uint8_t MAG_MAX = static_cast<ss_uint8_t>(MANT_MAX);  // parse and product limit

struct num {
    ss_int8_t m;
    int s;
};

bool fits(ss_int8_t m) { return m >= MANT_MIN && m <= MANT_MAX; }

dt_dfl_t make_invalid() {
    dt_dfl_t d;
    std::memset(&d, 0, sizeof(d));
    return d;
}

bool is_valid(const dt_dfl_t& d) { return d.dfl_data[0] >= 2 && d.dfl_data[0] <= 8; }

// Reads the mantissa of a valid value, sign-extended from its length.
num unpack(const dt_dfl_t& d) {
    ss_dassert(is_valid(d));
    int n = d.dfl_data[0] - 1;
    ss_uint8_t u = (d.dfl_data[2] & 0x80) ? ~static_cast<ss_uint8_t>(0) : 0;
    for (int i = 0; i < n; i++) {
        u = (u << 8) | d.dfl_data[2 + i];
    }
    return num{static_cast<ss_int8_t>(u), d.dfl_data[1]};
}

// Packs m x 10^-s in minimal length; invalid when it does not fit.
bool pack(dt_dfl_t* p, ss_int8_t m, int s) {
    if (!fits(m) || s < 0 || s > DT_DFL_MAXSCALE) {
        *p = make_invalid();
        return false;
    }
    int n = 1;
    while (n < DT_DFL_MAXMANT) {
        ss_int8_t lim = static_cast<ss_int8_t>(1) << (8 * n - 1);
        if (m >= -lim && m < lim) {
            break;
        }
        n++;
    }
    dt_dfl_t d;
    std::memset(&d, 0, sizeof(d));
    d.dfl_data[0] = static_cast<ss_byte_t>(n + 1);
    d.dfl_data[1] = static_cast<ss_byte_t>(s);
    ss_uint8_t u = static_cast<ss_uint8_t>(m);
    for (int i = n - 1; i >= 0; i--) {
        d.dfl_data[2 + i] = static_cast<ss_byte_t>(u);
        u >>= 8;
    }
    *p = d;
    return true;
}

// Division by 10 rounding the dropped digit half away from zero.
ss_int8_t rdiv10(ss_int8_t m) {
    ss_int8_t q = m / 10;
    ss_int8_t r = m % 10;
    if (r >= 5) {
        q++;
    } else if (r <= -5) {
        q--;
    }
    return q;
}

void normalize(num* n) {
    if (n->m == 0) {
        n->s = 0;
        return;
    }
    while (n->s > 0 && n->m % 10 == 0) {
        n->m /= 10;
        n->s--;
    }
}

ss_uint8_t mag(ss_int8_t m) {
    return m < 0 ? static_cast<ss_uint8_t>(0) - static_cast<ss_uint8_t>(m)
                 : static_cast<ss_uint8_t>(m);
}

// Writes the text of a valid value into out (at least DT_DFL_TEXTBUFSIZE
// bytes); returns its length.
int format_text(const dt_dfl_t& d, char* out) {
    num n = unpack(d);
    char digits[32];
    int nd = 0;
    ss_uint8_t u = mag(n.m);
    do {
        digits[nd++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    // digits holds the mantissa least significant first.
    int pos = 0;
    if (n.m < 0) {
        out[pos++] = '-';
    }
    if (nd > n.s) {
        for (int i = nd - 1; i >= n.s; i--) {
            out[pos++] = digits[i];
        }
    } else {
        out[pos++] = '0';
    }
    out[pos++] = '.';
    int fracstart = pos;
    for (int i = n.s - 1; i >= 0; i--) {
        out[pos++] = i < nd ? digits[i] : '0';
    }
    while (pos > fracstart && out[pos - 1] == '0') {
        pos--;
    }
    out[pos] = '\0';
    return pos;
}

void put_hashes(char* buf, size_t bufsize) {
    if (bufsize == 0) {
        return;
    }
    size_t n = bufsize - 1 < 3 ? bufsize - 1 : 3;
    std::memset(buf, '#', n);
    buf[n] = '\0';
}

// Reads the integer after an exponent marker (white space and a sign
// allowed); a number beyond 32 bits saturates, which overflows anyway.
bool scan_exponent(const char* p, long* p_e) {
    long e = 0;
    char* end = nullptr;
    if (SsStrToLongChecked(p, &e, &end) == SS_STRTOL_NODIGITS) {
        return false;
    }
    *p_e = e;
    return true;
}

int round_or_cut(dt_dfl_t* p_res, dt_dfl_t d, int digits, bool rounding) {
    if (!is_valid(d)) {
        *p_res = make_invalid();
        return 0;
    }
    num n = unpack(d);
    if (digits >= n.s) {
        *p_res = d;
        return 1;
    }
    // digits < s: s - digits digits go; a mantissa has at most 17 digits,
    // so dropping more than 18 always leaves zero.
    long drop = static_cast<long>(n.s) - digits;
    if (drop > 19) {
        return pack(p_res, 0, digits >= 0 ? digits : 0) ? 1 : 0;
    }
    ss_int8_t m = n.m;
    for (long i = 0; i < drop - 1; i++) {
        m /= 10;
    }
    m = rounding ? rdiv10(m) : m / 10;
    int scale = digits;
    if (digits < 0) {
        scale = 0;
        for (int i = 0; i < -digits && m != 0; i++) {
            if (m > MANT_MAX / 10 || m < MANT_MIN / 10) {
                *p_res = make_invalid();
                return 0;
            }
            m *= 10;
        }
    }
    return pack(p_res, m, scale) ? 1 : 0;
}

}  // namespace

dt_dfl_t dt_dfl_invalid() { return make_invalid(); }

int dt_dfl_getmantscale(dt_dfl_t d, ss_int8_t* p_mant, int* p_scale) {
    if (!is_valid(d)) {
        return 0;
    }
    num n = unpack(d);
    *p_mant = n.m;
    *p_scale = n.s;
    return 1;
}

int dt_dfl_setmantscale(dt_dfl_t* p_dfl, ss_int8_t mant, int scale) {
    return pack(p_dfl, mant, scale) ? 1 : 0;
}

void dt_dfl_normalize(dt_dfl_t* p_dfl) {
    if (!is_valid(*p_dfl)) {
        *p_dfl = make_invalid();
        return;
    }
    num n = unpack(*p_dfl);
    normalize(&n);
    pack(p_dfl, n.m, n.s);
}

// ------------------------------------------------------------- predicates

int dt_dfl_overflow(dt_dfl_t d) { return is_valid(d) ? 0 : 1; }

int dt_dfl_underflow(dt_dfl_t) { return 0; }

int dt_dfl_iszero(dt_dfl_t d) { return d.dfl_data[0] == 2 && d.dfl_data[2] == 0; }

int dt_dfl_isnegative(dt_dfl_t d) { return (d.dfl_data[2] & 0x80) ? 1 : 0; }

void dt_dfl_negate(dt_dfl_t* p_dfl) {
    if (!is_valid(*p_dfl)) {
        *p_dfl = make_invalid();
        return;
    }
    num n = unpack(*p_dfl);
    pack(p_dfl, -n.m, n.s);  // -MANT_MIN does not fit: invalid
}

// ------------------------------------------------------------- arithmetic

int dt_dfl_sum(dt_dfl_t* p_res, dt_dfl_t a, dt_dfl_t b) {
    if (!is_valid(a) || !is_valid(b)) {
        *p_res = make_invalid();
        return 0;
    }
    num x = unpack(a);
    num y = unpack(b);
    if (x.m == 0) {
        *p_res = b;
        return 1;
    }
    if (y.m == 0) {
        *p_res = a;
        return 1;
    }
    normalize(&x);
    normalize(&y);
    if (x.s > y.s) {
        num t = x;
        x = y;
        y = t;
    }
    // x has the smaller scale: raise it while it fits, then lower y.
    while (x.s < y.s) {
        if (x.m > MANT_MAX / 10 || x.m < MANT_MIN / 10) {
            break;
        }
        x.m *= 10;
        x.s++;
    }
    while (y.s > x.s) {
        y.m = rdiv10(y.m);
        y.s--;
    }
    ss_int8_t m = x.m + y.m;  // |m| < 2^56
    int s = x.s;
    while (!fits(m)) {
        if (s == 0) {
            *p_res = make_invalid();
            return 0;
        }
        m = rdiv10(m);
        s--;
    }
    return pack(p_res, m, s) ? 1 : 0;
}

int dt_dfl_diff(dt_dfl_t* p_res, dt_dfl_t a, dt_dfl_t b) {
    dt_dfl_negate(&b);
    return dt_dfl_sum(p_res, a, b);
}

int dt_dfl_prod(dt_dfl_t* p_res, dt_dfl_t a, dt_dfl_t b) {
    if (!is_valid(a) || !is_valid(b)) {
        *p_res = make_invalid();
        return 0;
    }
    num x = unpack(a);
    num y = unpack(b);
    bool neg = (x.m < 0) != (y.m < 0);
    unsigned __int128 p = static_cast<unsigned __int128>(mag(x.m)) * mag(y.m);
    int s = x.s + y.s;
    while (p > MAG_MAX) {
        if (s == 0) {
            *p_res = make_invalid();
            return 0;
        }
        p /= 10;
        s--;
    }
    while (s > DT_DFL_MAXSCALE) {
        p /= 10;
        s--;
    }
    ss_int8_t m = static_cast<ss_int8_t>(p);
    return pack(p_res, neg ? -m : m, p == 0 ? 0 : s) ? 1 : 0;
}

int dt_dfl_quot(dt_dfl_t* p_res, dt_dfl_t a, dt_dfl_t b) {
    if (!is_valid(a) || !is_valid(b)) {
        *p_res = make_invalid();
        return 0;
    }
    num x = unpack(a);
    num y = unpack(b);
    if (y.m == 0) {
        *p_res = make_invalid();
        return 0;
    }
    if (x.m == 0) {
        return pack(p_res, 0, 0) ? 1 : 0;
    }
    bool neg = (x.m < 0) != (y.m < 0);
    ss_uint8_t dividend = mag(x.m);
    ss_uint8_t divisor = mag(y.m);
    // Long division in base 10: one more quotient digit while q x 10 + 9
    // still fits the mantissa and the scale stays within 255. The quotient
    // is cut; an exact quotient stops early.
    ss_uint8_t q = dividend / divisor;
    ss_uint8_t r = dividend % divisor;
    int s = x.s - y.s;
    while (r != 0 && q <= (MAG_MAX - 9) / 10 && s < DT_DFL_MAXSCALE) {
        r *= 10;  // r < 2^55, so r x 10 < 2^59
        q = q * 10 + r / divisor;
        r %= divisor;
        s++;
    }
    while (s < 0) {
        if (q > MAG_MAX / 10) {
            *p_res = make_invalid();
            return 0;
        }
        q *= 10;
        s++;
    }
    ss_int8_t m = static_cast<ss_int8_t>(q);
    return pack(p_res, neg ? -m : m, q == 0 ? 0 : s) ? 1 : 0;
}

int dt_dfl_compare(dt_dfl_t a, dt_dfl_t b) {
    bool va = is_valid(a);
    bool vb = is_valid(b);
    if (!va || !vb) {
        if (!va && !vb) {
            return 0;
        }
        return va ? -1 : 1;
    }
    num x = unpack(a);
    num y = unpack(b);
    int sx = (x.m > 0) - (x.m < 0);
    int sy = (y.m > 0) - (y.m < 0);
    if (sx != sy) {
        return sx < sy ? -1 : 1;
    }
    if (sx == 0) {
        return 0;
    }
    // Same sign: bring the smaller scale up. Once a magnitude passes 2^55
    // it exceeds every mantissa, so the order is known.
    ss_uint8_t mx = mag(x.m);
    ss_uint8_t my = mag(y.m);
    const ss_uint8_t big = static_cast<ss_uint8_t>(1) << 55;
    int magcmp = 0;
    while (x.s < y.s && mx <= big) {
        mx *= 10;
        x.s++;
    }
    while (y.s < x.s && my <= big) {
        my *= 10;
        y.s++;
    }
    if (x.s < y.s) {
        magcmp = 1;  // mx grew past every mantissa before the scales met
    } else if (y.s < x.s) {
        magcmp = -1;
    } else {
        magcmp = mx < my ? -1 : (mx > my ? 1 : 0);
    }
    return sx > 0 ? magcmp : -magcmp;
}

int dt_dfl_round(dt_dfl_t* p_res, dt_dfl_t d, int digits) {
    return round_or_cut(p_res, d, digits, true);
}

int dt_dfl_truncate(dt_dfl_t* p_res, dt_dfl_t d, int digits) {
    return round_or_cut(p_res, d, digits, false);
}

// ------------------------------------------------------------ conversions

int dt_dfl_setlongexp(dt_dfl_t* p_dfl, long v, int e) {
    ss_int8_t m = v;
    int s = 0;
    if (e > 0) {
        for (int i = 0; i < e && m != 0; i++) {
            if (m > MANT_MAX / 10 || m < MANT_MIN / 10) {
                *p_dfl = make_invalid();
                return 0;
            }
            m *= 10;
        }
    } else {
        if (e < -DT_DFL_MAXSCALE) {
            *p_dfl = make_invalid();
            return 0;
        }
        s = -e;
    }
    if (!fits(m)) {
        *p_dfl = make_invalid();
        return 0;
    }
    num n{m, s};
    normalize(&n);
    return pack(p_dfl, n.m, n.s) ? 1 : 0;
}

int dt_dfl_setintexp(dt_dfl_t* p_dfl, int v, int e) { return dt_dfl_setlongexp(p_dfl, v, e); }

int dt_dfl_setlong(dt_dfl_t* p_dfl, long v) { return dt_dfl_setlongexp(p_dfl, v, 0); }

int dt_dfl_setint(dt_dfl_t* p_dfl, int v) { return dt_dfl_setlongexp(p_dfl, v, 0); }

int dt_dfl_getlong(dt_dfl_t d, long* p_v) {
    if (!is_valid(d)) {
        *p_v = 2147483647L;
        return 0;
    }
    num n = unpack(d);
    ss_int8_t m = n.m;
    bool frac = false;  // a nonzero fraction was dropped
    for (int i = 0; i < n.s && m != 0; i++) {
        frac = frac || m % 10 != 0;
        m /= 10;  // toward zero
    }
    // The range test is on the value itself: 2147483647.5 lies above it.
    if (m > 2147483647LL || (m == 2147483647LL && frac && n.m > 0)) {
        *p_v = 2147483647L;
        return 0;
    }
    if (m < -2147483648LL || (m == -2147483648LL && frac && n.m < 0)) {
        *p_v = -2147483648L;
        return 0;
    }
    *p_v = static_cast<long>(m);
    return 1;
}

int dt_dfl_getint(dt_dfl_t d, int* p_v) {
    long v = 0;
    int rc = dt_dfl_getlong(d, &v);
    *p_v = static_cast<int>(v);
    return rc;
}

int dt_dfl_setdouble(dt_dfl_t* p_dfl, double v) {
    char buf[64];
    if (!SsDoubleToStr(v, buf, sizeof(buf), 16)) {  // 15 significant digits
        return 0;
    }
    return dt_dfl_setasciiz(p_dfl, buf);
}

int dt_dfl_getdouble(dt_dfl_t d, double* p_v) {
    // The buffer holds every valid value's text, so no value fails for
    // the length of its text.
    char buf[DT_DFL_TEXTBUFSIZE];
    if (!is_valid(d)) {
        *p_v = 0.0;
        return 0;
    }
    format_text(d, buf);
    double v = 0.0;
    char* end = nullptr;
    if (!SsStrScanDouble(buf, &v, &end)) {
        *p_v = 0.0;
        return 0;
    }
    *p_v = v;
    return 1;
}

int dt_dfl_setasciiz_end(dt_dfl_t* p_dfl, const char* text, const char** p_end) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n') {
        p++;
    }
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        p++;
    }
    ss_int8_t m = 0;
    int s = 0;
    bool point = false;
    bool anydigit = false;
    bool full = false;  // a fraction digit was dropped: later ones are ignored
    for (;; p++) {
        char c = *p;
        if (c == '.' || c == ',') {
            if (point) {
                return 0;
            }
            point = true;
            continue;
        }
        if (c < '0' || c > '9') {
            break;
        }
        anydigit = true;
        if (full) {
            continue;
        }
        int dig = c - '0';
        // The first test settles every digit but the last few of a
        // mantissa near its limit.
        bool room = (m <= (MANT_MAX - 9) / 10 || m <= (MANT_MAX - dig) / 10) &&
                    (!point || s < DT_DFL_MAXSCALE);
        if (room) {
            m = m * 10 + dig;
            if (point) {
                s++;
            }
            continue;
        }
        if (!point) {
            // Integer part too long.
            pack(p_dfl, 0, 0);
            return 0;
        }
        full = true;
        if (dig >= 5) {
            if (m == MANT_MAX) {
                return 0;
            }
            m++;
        }
    }
    if (!anydigit) {
        return 0;
    }
    *p_end = p;
    if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
        long e = 0;
        if (scan_exponent(p + 1, &e)) {
            if (e < 0) {
                if (s - e > DT_DFL_MAXSCALE) {
                    return 0;
                }
                s = static_cast<int>(s - e);
            } else {
                long down = e < s ? e : s;
                s -= static_cast<int>(down);
                e -= down;
                for (long i = 0; i < e && m != 0; i++) {
                    if (m > MANT_MAX / 10) {
                        return 0;
                    }
                    m *= 10;
                }
            }
        }
    }
    if (neg) {
        m = -m;
    }
    pack(p_dfl, m, s);
    return 1;
}

int dt_dfl_setasciiz(dt_dfl_t* p_dfl, const char* text) {
    const char* end = nullptr;
    return dt_dfl_setasciiz_end(p_dfl, text, &end);
}

int dt_dfl_getasciiz(dt_dfl_t d, char* buf, size_t bufsize) {
    char tmp[DT_DFL_TEXTBUFSIZE];
    if (!is_valid(d)) {
        put_hashes(buf, bufsize);
        return 0;
    }
    int len = format_text(d, tmp);
    if (static_cast<size_t>(len) + 1 > bufsize) {
        put_hashes(buf, bufsize);
        return 0;
    }
    std::memcpy(buf, tmp, len + 1);
    return 1;
}

int dt_dfl_getasciiz_fixed(dt_dfl_t d, char* buf, size_t bufsize, int n) {
    if (n < 0) {
        return dt_dfl_getasciiz(d, buf, bufsize);
    }
    if (!is_valid(d)) {
        put_hashes(buf, bufsize);
        return 0;
    }
    char tmp[DT_DFL_TEXTBUFSIZE];
    int len = format_text(d, tmp);
    const char* pt = std::strchr(tmp, '.');
    ss_assert(pt != nullptr);
    size_t intlen = static_cast<size_t>(pt - tmp) + 1;  // through the point
    size_t fraclen = static_cast<size_t>(len) - intlen;
    size_t total = intlen + static_cast<size_t>(n);
    if (total + 1 > bufsize) {
        put_hashes(buf, bufsize);
        return 0;
    }
    std::memcpy(buf, tmp, intlen);
    for (size_t i = 0; i < static_cast<size_t>(n); i++) {
        buf[intlen + i] = i < fraclen ? tmp[intlen + i] : '0';
    }
    buf[total] = '\0';
    return 1;
}

int dt_dfl_setscale(dt_dfl_t* p_dfl, int precision, int scale) {
    dt_dfl_t r;
    if (!is_valid(*p_dfl) || scale < 0 || scale > DT_DFL_MAXSCALE ||
        !dt_dfl_round(&r, *p_dfl, scale)) {
        *p_dfl = make_invalid();
        return 0;
    }
    // The digits the value's text (format_text) shows, counted without
    // writing it: the integer part ("0" when it is zero, which counts as
    // no digits of it) and the fraction without its trailing zeros.
    num n = unpack(r);
    ss_uint8_t u = mag(n.m);
    long nd = 0;  // digits of the mantissa (none for 0)
    long tz = 0;  // its trailing zeros
    bool trailing = true;
    for (ss_uint8_t v = u; v != 0; v /= 10) {
        if (trailing && v % 10 == 0) {
            tz++;
        } else {
            trailing = false;
        }
        nd++;
    }
    long s = n.s;
    long intdigits = nd > s ? nd - s : 0;
    long fracdigits = u == 0 ? 0 : s - (tz < s ? tz : s);
    long chars = (intdigits > 0 ? intdigits : 1) + fracdigits;
    if (chars > precision || intdigits > static_cast<long>(precision) - scale) {
        *p_dfl = make_invalid();
        return 0;
    }
    *p_dfl = r;
    return 1;
}

void dt_dfl_print(dt_dfl_t d) {
    char buf[30];
    dt_dfl_getasciiz(d, buf, sizeof(buf));
    std::fputs(buf, stdout);
}
