// ssltoa: integer and double to text, trimming of written numbers, and the
// bounded sprintf wrappers.
#include "services/ssltoa.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "services/ssmem.h"

namespace {
// Turns numbers into text in caller-owned buffers. Both variable-width integer functions go
// through SsLtoa, which does its own digit division, while doubles are formatted by the C library.
// Two double writers share dtoa_fit; SsDoubleToStrDec instead builds the full text aside and edits
// the fraction before copying. SsDoubleTrimZeros works on text that is already written, and
// SsSprintf forwards to SsVsprintf. Nothing is kept between calls, so no call order is needed.
constexpr char ltoa_digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
}

int SsLtoa(long value, char* buf, int base, int width, char fill, int is_signed) {
    if (base < 2 || base > 36) return 0;
    std::uint32_t u = static_cast<std::uint32_t>(value);
    bool neg = base == 10 && is_signed && static_cast<std::int32_t>(u) < 0;
    // Negating in unsigned arithmetic keeps the lowest value defined: -2147483648 becomes
    // 2147483648, which a signed 32-bit integer cannot hold.
    if (neg) u = 0u - u;
    char rev[32];
    int nd = 0;
    do {
        // Digits come out lowest first, so both layouts below read rev backwards. Base 2 needs at
        // most 32 of them, exactly the size of rev.
        rev[nd++] = ltoa_digits[u % static_cast<unsigned>(base)];
        u /= static_cast<unsigned>(base);
    } while (u != 0);

    if (width <= 0) {
        int k = 0;
        if (neg) buf[k++] = '-';
        while (nd > 0) buf[k++] = rev[--nd];
        buf[k] = '\0';
        return k;
    }
    int shown = nd < width ? nd : width;
    int pos = width - shown;
    for (int i = 0; i < pos; i++) buf[i] = fill;
    for (int i = 0; i < shown; i++) buf[pos + i] = rev[shown - 1 - i];
    // With value -42 and width 5, pos is 3: fill '0' gives "-0042", a blank fill gives "  -42".
    if (neg && pos > 0) buf[fill == '0' ? 0 : pos - 1] = '-';
    buf[width] = '\0';
    return width;
}

char* SsLtoaSigned(long value, char* buf, int base) {
    SsLtoa(value, buf, base, 0, ' ', 1);
    return buf;
}

char* SsLtoaUnsigned(unsigned long value, char* buf, int base) {
    SsLtoa(static_cast<long>(value), buf, base, 0, ' ', 0);
    return buf;
}

namespace {

// snprintf of one double into buf: true when the whole text fit, otherwise
// the empty text and false.
bool dtoa_fit(char* buf, std::size_t size, const char* fmt, int prec, double value) {
    if (size == 0) return false;
    int len = std::snprintf(buf, size, fmt, prec, value);
    if (len < 0 || static_cast<std::size_t>(len) >= size) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace

bool SsDoubleToStr(double value, char* buf, std::size_t size, int n) {
    return dtoa_fit(buf, size, "%.*g", n > 1 ? n - 1 : 0, value);
}

bool SsDoubleToStrExp(double value, char* buf, std::size_t size, int n) {
    return dtoa_fit(buf, size, "%.*E", n > 0 ? n : 0, value);
}

bool SsDoubleToStrDec(double value, char* buf, std::size_t size, int n, int decimals) {
    if (size == 0) return false;
    // The general text is made whole first (it may be longer than the
    // result: its fraction is cut below, and a cut exponent would change the
    // number).
    const int prec = n > 1 ? n - 1 : 0;
    // This pass only measures; the length decides whether local is enough or a heap block is
    // needed, which each later exit must free.
    int full = std::snprintf(nullptr, 0, "%.*g", prec, value);
    if (full < 0) {
        buf[0] = '\0';
        return false;
    }
    char local[128];
    std::size_t tsize = static_cast<std::size_t>(full) + 1;
    char* text = tsize <= sizeof local ? local : static_cast<char*>(SsMemAlloc(tsize));
    if (std::snprintf(text, tsize, "%.*g", prec, value) != full) {
        if (text != local) SsMemFree(text);
        buf[0] = '\0';
        return false;
    }

    std::size_t want;  // length of the finished text
    std::size_t keep;  // characters of text it starts with
    std::size_t len = static_cast<std::size_t>(full);
    const char* dot = std::strchr(text, '.');
    std::size_t ndec = static_cast<std::size_t>(decimals < 0 ? 0 : decimals);
    // The finite test is needed because "inf" has neither a point nor an 'e' and would otherwise
    // get a point and zeros.
    bool as_is = !std::isfinite(value) || std::strpbrk(text, "eE") != nullptr;
    if (as_is) {
        want = keep = len;
    } else if (dot == nullptr) {
        keep = len;
        want = len + 1 + ndec;
    } else {
        std::size_t ipart = static_cast<std::size_t>(dot - text);
        want = ipart + 1 + ndec;
        // For two decimals "3.14159" gives want 4 and keep 4, so "3.14"; for three, "2.5" gives
        // want 5 and keep 3, and two zeros follow.
        keep = want < len ? want : len;
    }
    bool ok = want < size;
    if (ok) {
        std::memcpy(buf, text, keep);
        if (!as_is) {
            if (dot == nullptr) buf[keep++] = '.';
            std::memset(buf + keep, '0', want - keep);
        }
        buf[want] = '\0';
    } else {
        buf[0] = '\0';
    }
    if (text != local) SsMemFree(text);
    return ok;
}

int SsDoubleTrimZeros(char* text, std::size_t size) {
    std::size_t len = std::strlen(text);
    if (len + 1 <= size) return 0;
    std::size_t excess = len + 1 - size;
    std::size_t epos = std::strcspn(text, "eE");
    const char* dot = static_cast<const char*>(std::memchr(text, '.', epos));
    if (dot == nullptr) return 2;
    std::size_t dpos = static_cast<std::size_t>(dot - text);
    // The first test keeps the unsigned subtraction from wrapping. The cut may start at the point
    // itself but not before it.
    if (excess > epos || epos - excess < dpos) return 2;
    int cut = 0;
    for (std::size_t i = epos - excess; i < epos; i++) {
        char c = text[i];
        if (c == '.') continue;
        if (c < '0' || c > '9') return 2;
        if (c != '0') cut = 1;
    }
    // The extra byte moves the terminator too. With size 6, "1.25e10" has excess 2 and becomes
    // "1.e10", returning 1.
    std::memmove(text + epos - excess, text + epos, len - epos + 1);
    return cut;
}

int SsVsprintf(char* buf, std::size_t size, const char* fmt, va_list args) {
    if (size == 0) return 0;
    int n = std::vsnprintf(buf, size, fmt, args);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    // vsnprintf reports the untruncated length, so a cut text is counted as size - 1.
    return static_cast<std::size_t>(n) < size ? n : static_cast<int>(size - 1);
}

int SsSprintf(char* buf, std::size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = SsVsprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}
