// ssscan: number scanning (SsStrScanDouble, SsStrToLong and variants).
#include "services/ssscan.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "services/ssmem.h"
#include "services/sstraph.h"

namespace {

inline bool scan_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
inline bool scan_digit(char c) { return c >= '0' && c <= '9'; }

// The shared integer scanner: skips white space and a sign, accumulates the
// digits modulo 2^32 and notes whether the exact value left the signed
// 32-bit range.
struct scan_long_t {
    long wrapped;    // the 32-bit accumulation
    long value;      // the same, saturated when the exact value overflowed
    const char* end;
    bool digits;
    bool overflow;
};

scan_long_t scan_long(const char* s) {
    while (scan_space(*s)) s++;
    bool neg = false;
    if (*s == '+' || *s == '-') {
        neg = *s == '-';
        s++;
    }
    std::uint32_t acc = 0;
    std::uint64_t exact = 0;  // saturates at 2^32, enough to see overflow
    bool digits = false;
    while (scan_digit(*s)) {
        unsigned d = static_cast<unsigned>(*s - '0');
        acc = acc * 10u + d;
        if (exact <= 0xFFFFFFFFu) exact = exact * 10u + d;
        digits = true;
        s++;
    }
    if (neg) acc = 0u - acc;
    scan_long_t r;
    r.wrapped = static_cast<std::int32_t>(acc);
    r.value = r.wrapped;
    r.end = s;
    r.digits = digits;
    r.overflow = neg ? exact > 0x80000000u : exact > 0x7FFFFFFFu;
    if (r.overflow) r.value = neg ? INT32_MIN : INT32_MAX;
    return r;
}

}  // namespace

int SsStrToLong(const char* text, long* value, char** end) {
    scan_long_t r = scan_long(text);
    *value = r.digits ? r.wrapped : 0;
    if (end != nullptr) *end = const_cast<char*>(r.end);
    return r.digits ? 1 : 0;
}

int SsStrScanLong(const char* text, long* value, char** end) {
    long v;
    int rc = SsStrToLong(text, &v, end);
    if (rc == 1) *value = v;
    return rc;
}

// The checked reader never wraps, so it reads the digits once without the
// 32-bit accumulation: every field of a loaded row that is a number or a
// date passes here.
int SsStrToLongChecked(const char* text, long* value, char** end) {
    const char* s = text;
    while (scan_space(*s)) s++;
    bool neg = *s == '-';
    if (*s == '+' || *s == '-') s++;
    const char* first = s;
    std::uint64_t exact = 0;  // saturates above 2^32, enough to see overflow
    for (; scan_digit(*s); s++) {
        if (exact <= 0xFFFFFFFFu) exact = exact * 10u + static_cast<unsigned>(*s - '0');
    }
    if (end != nullptr) *end = const_cast<char*>(s);
    if (s == first) {
        *value = 0;
        return SS_STRTOL_NODIGITS;
    }
    if (exact > (neg ? 0x80000000u : 0x7FFFFFFFu)) {
        *value = neg ? INT32_MIN : INT32_MAX;
        return SS_STRTOL_OVERFLOW;
    }
    *value = neg ? -static_cast<long>(exact) : static_cast<long>(exact);
    return SS_STRTOL_OK;
}

int SsStrScanDouble(const char* text, double* value, char** end) {
    const char* s = text;
    while (scan_space(*s)) s++;
    const char* num = s;  // sign and mantissa start here
    if (*s == '+' || *s == '-') s++;
    int ndigits = 0;
    while (scan_digit(*s)) s++, ndigits++;
    if (*s == '.') {
        s++;
        while (scan_digit(*s)) s++, ndigits++;
    }
    if (ndigits == 0) return 0;
    const char* mant_end = s;
    // Exponent: the marker, white space, a sign and at least one digit.
    const char* exp_digits = nullptr;
    const char* exp_end = nullptr;
    bool exp_neg = false;
    if (*s == 'e' || *s == 'E' || *s == 'd' || *s == 'D') {
        const char* e = s + 1;
        while (scan_space(*e)) e++;
        if (*e == '+' || *e == '-') exp_neg = *e++ == '-';
        if (scan_digit(*e)) {
            exp_digits = e;
            while (scan_digit(*e)) e++;
            exp_end = e;
        }
    }
    const char* stop = exp_end != nullptr ? exp_end : mant_end;

    // Compose the accepted characters in the form the C library reads:
    // mantissa as it stands, 'e', the exponent's sign and digits.
    std::size_t mlen = static_cast<std::size_t>(mant_end - num);
    std::size_t elen = exp_digits != nullptr ? static_cast<std::size_t>(exp_end - exp_digits) : 0;
    std::size_t need = mlen + elen + 3;
    char local[128];
    char* buf = need <= sizeof local ? local : static_cast<char*>(SsMemAlloc(need));
    char* w = buf;
    for (const char* c = num; c < mant_end; c++) *w++ = *c;
    if (exp_digits != nullptr) {
        *w++ = 'e';
        if (exp_neg) *w++ = '-';
        for (const char* c = exp_digits; c < exp_end; c++) *w++ = *c;
    }
    *w = '\0';
    // The conversion runs under a trap frame: a floating-point trap makes
    // the value 0, any other code goes on to the frame below.
    double v = 0.0;
    int slot;
    int code = SsTrapRun(&slot, [&] { v = std::strtod(buf, nullptr); });
    if (buf != local) SsMemFree(buf);
    if (code != 0 && (code < SS_TRAP_FPE || code > SS_TRAP_FPE_LAST)) SsTrapRaise(code, slot);
    SsTrapPop(slot);
    if (code != 0) v = 0.0;

    if (v == 0.0) v = 0.0;  // negative zero is stored as +0.0
    *value = v;
    if (end != nullptr) *end = const_cast<char*>(stop);
    double a = std::fabs(v);
    if (v == 0.0) return 1;
    return a >= 2.2250738585072014e-308 && a <= 8.988465674311579e307 ? 1 : 0;
}
