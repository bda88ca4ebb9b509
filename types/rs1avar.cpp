// rs1avar: value arithmetic (three kernels and the operator dispatch) and
// the phases of the aggregates SUM, AVG, MIN, MAX and COUNT.
#include "types/rs1avar.h"

#include <cmath>
#include <cstring>

#include "services/ssdebug.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs1avfun.h"
#include "types/rs1avnu.h"

namespace {

int avar_class(rs_sysi_t* cd, const rs_atype_t* atype) { return rs_atype_datatype(cd, atype); }

// One NULL operand is enough to make an arithmetic result NULL. The kernels ask this before they
// read or check a value, so NULL / 0 gives NULL and not a division error.
bool avar_anynull(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                  rs_aval_t* aval2) {
    return rs_aval_isnull(cd, atype1, aval1) || rs_aval_isnull(cd, atype2, aval2);
}

// Stores a 64-bit result that must fit 32 bits.
int avar_storelong(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t* res_aval, ss_int8_t v,
                   su_err_t** p_errh) {
    // The kernels compute in 64 bits and leave the range test to this point. 2147483647 + 1
    // arrives as 2147483648 and is refused here instead of wrapping in the cast below.
    if (v < INT32_MIN || v > INT32_MAX) {
        rs_error_create(p_errh, E_NUMERICOVERFLOW);
        return 0;
    }
    // The setter may refuse a value that passed the range test. The caller sees the same overflow
    // error for both.
    if (!rs_aval_setlong(cd, res_atype, res_aval, static_cast<ss_int4_t>(v))) {
        rs_error_create(p_errh, E_NUMERICOVERFLOW);
        return 0;
    }
    return 1;
}

// base ^ exp for a non-negative exponent, exactly; false when a step leaves
// the 32-bit range (every intermediate fits 64 bits because both factors of
// a product fit 32).
bool avar_ipow(ss_int8_t base, ss_int8_t exp, ss_int8_t* p_res) {
    // Square and multiply over the bits of exp, lowest first. For 3 ^ 5 (binary 101), res becomes
    // 3, base goes to 9 and then 81, and the last bit gives 3 * 81 = 243. An exponent of 0 skips
    // the loop and gives 1, also for base 0.
    ss_int8_t res = 1;
    while (exp > 0) {
        if (exp & 1) {
            res *= base;
            if (res < INT32_MIN || res > INT32_MAX) {
                return false;
            }
        }
        exp >>= 1;
        // Squaring only while bits remain keeps an unused square from failing the call. In 65536 ^
        // 1 the square would leave the 32-bit range although the result fits.
        if (exp > 0) {
            base *= base;
            if (base > INT32_MAX) {
                return false;  // a bit of exp is left, so res * base follows
            }
        }
    }
    *p_res = res;
    return true;
}

// An integer-class value and a decimal whose scale byte is 0 (an integer
// literal, a whole number read from a row), added or subtracted: what the
// decimal kernel gives, in 64-bit integers.  The kernel's operands are
// then dt_dfl_setint(a) and b, both at scale 0 and normalized, so its sum
// is the mantissa a +- b packed at scale 0; a zero mantissa on one side
// makes the sum hand on the other side's decimal, which is that packing
// too, except for a = 0, where it is b's own bytes: that case, a NULL, a
// subtrahend whose negation leaves the mantissa, a result beyond it, any
// other scale or operator go the kernel's way (-1).  Otherwise 1, or 0
// with the kernel's error.
constexpr ss_int8_t AVAR_DFLMANTMIN = -(static_cast<ss_int8_t>(1) << 55);

// Tries the short way for rs_avnu_arithinto. Each -1 is returned before res_aval is written, so
// the caller can still run the decimal kernel on untouched operands, even when the result value is
// also an operand. Keep any new -1 exit ahead of the setter.
int avar_intdfl(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t* res_aval, rs_atype_t* atype1,
                rs_aval_t* aval1, rs_atype_t* atype2, rs_aval_t* aval2, int c1, int c2, int op,
                su_err_t** p_errh) {
    if (op != RS_AROP_PLUS && op != RS_AROP_MINUS) {
        return -1;
    }
    bool intfirst = c1 == RS_DT_INTEGER && c2 == RS_DT_DFLOAT;
    if (!intfirst && !(c1 == RS_DT_DFLOAT && c2 == RS_DT_INTEGER)) {
        return -1;
    }
    if (avar_anynull(cd, atype1, aval1, atype2, aval2)) {
        return -1;
    }
    // From here a is the integer and b the decimal, whatever side they stood on. Addition doesn't
    // care, but the subtraction below has to look at intfirst again.
    ss_int8_t a = intfirst ? rs_aval_long(cd, atype1, aval1) : rs_aval_long(cd, atype2, aval2);
    dt_dfl_t b = intfirst ? rs_aval_dfl(cd, atype2, aval2) : rs_aval_dfl(cd, atype1, aval1);
    ss_int8_t mb = 0;
    int sb = 0;
    if (a == 0 || !dt_dfl_getmantscale(b, &mb, &sb) || sb != 0) {
        return -1;
    }
    ss_int8_t m;
    if (op == RS_AROP_PLUS) {
        m = a + mb;
    } else if (intfirst) {
        // Subtracting means negating b's mantissa, and -2^55 has no positive counterpart, since
        // the largest mantissa is 2^55 - 1. The decimal kernel decides this case.
        if (mb == AVAR_DFLMANTMIN) {
            return -1;
        }
        m = a - mb;
    } else {
        // The decimal stood on the left. A column value of 100 minus the literal 7 has mb = 100
        // and a = 7, so m = 93.
        m = mb - a;
    }
    dt_dfl_t r;
    if (!dt_dfl_setmantscale(&r, m, 0)) {
        return -1;
    }
    if (!rs_aval_setdfl(cd, res_atype, res_aval, r)) {
        rs_error_create(p_errh, E_NUMERICOVERFLOW);
        return 0;
    }
    return 1;
}

}  // namespace

// ---- kernels ------------------------------------------------------------------

int rs_avnu_arithlong(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t* res_aval,
                      rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                      rs_aval_t* aval2, int op, su_err_t** p_errh) {
    if (avar_anynull(cd, atype1, aval1, atype2, aval2)) {
        rs_aval_setnull(cd, res_atype, res_aval);
        return 1;
    }
    // The operands are copied to locals before anything is stored, so res_aval may be one of the
    // operands. Unary minus reads b as well, which is why its callers pass the same operand twice.
    ss_int8_t a = rs_avnu_getlong(cd, atype1, aval1);
    ss_int8_t b = rs_avnu_getlong(cd, atype2, aval2);
    ss_int8_t r = 0;
    switch (op) {
        case RS_AROP_PLUS:
            r = a + b;
            break;
        case RS_AROP_MINUS:
            r = a - b;
            break;
        case RS_AROP_TIMES:
            // Two 32-bit factors can't overflow 64 bits: the largest product, -2147483648 squared,
            // is 2^62. The range check in avar_storelong then judges the exact value.
            r = a * b;
            break;
        case RS_AROP_DIVIDE:
            if (b == 0) {
                rs_error_create(p_errh, E_DIVBYZERO);
                return 0;
            }
            // -2147483648 / -1 is 2147483648, caught by the range check.
            r = a / b;
            break;
        case RS_AROP_POWER:
            // Only non-negative exponents go to avar_ipow. A negative one means 1 / a^n, which is
            // a whole number only for a = 1 and a = -1. For a = 0 it is a division by zero.
            if (b >= 0) {
                if (!avar_ipow(a, b, &r)) {
                    rs_error_create(p_errh, E_NUMERICOVERFLOW);
                    return 0;
                }
            } else if (a == 0) {
                rs_error_create(p_errh, E_DIVBYZERO);
                return 0;
            } else if (a == 1) {
                r = 1;
            } else if (a == -1) {
                // The remainder of a negative odd b is -1 and not 1, so the test compares with 0.
                // (-1) ^ -3 gives -1 and (-1) ^ -2 gives 1.
                r = (b % 2 == 0) ? 1 : -1;
            } else {
                r = 0;  // |1 / a^n| < 1, cut toward zero
            }
            break;
        case RS_AROP_UNMINUS:
            r = -a;
            break;
        default:
            ss_rc_error(op);
    }
    return avar_storelong(cd, res_atype, res_aval, r, p_errh);
}

// Works like the integer kernel, but any result the setter can't hold becomes an out-of-range
// error. Both operands are read before the result is stored. avar_sumavg relies on this when it
// passes the running sum as first operand and as result.
int rs_avnu_arithdouble(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t* res_aval,
                        rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                        rs_aval_t* aval2, int op, su_err_t** p_errh) {
    if (avar_anynull(cd, atype1, aval1, atype2, aval2)) {
        rs_aval_setnull(cd, res_atype, res_aval);
        return 1;
    }
    double a = rs_avnu_getdouble(cd, atype1, aval1);
    double b = rs_avnu_getdouble(cd, atype2, aval2);
    double r = 0.0;
    switch (op) {
        case RS_AROP_PLUS:
            r = a + b;
            break;
        case RS_AROP_MINUS:
            r = a - b;
            break;
        case RS_AROP_TIMES:
            // A zero factor gives plain 0.0. The bare product would carry a sign, as -5.0 * 0.0 is
            // -0.0. The division below treats a zero dividend the same way.
            r = (a == 0.0 || b == 0.0) ? 0.0 : a * b;
            break;
        case RS_AROP_DIVIDE:
            if (b == 0.0) {
                rs_error_create(p_errh, E_DIVBYZERO);
                return 0;
            }
            r = (a == 0.0) ? 0.0 : a / b;
            break;
        case RS_AROP_POWER:
            // Without this test pow would return infinity and the caller would get the range error
            // instead of division by zero. A negative base with a fractional exponent gives NaN
            // from pow and ends in the range error below.
            if (a == 0.0 && b < 0.0) {
                rs_error_create(p_errh, E_DIVBYZERO);
                return 0;
            }
            r = std::pow(a, b);
            break;
        case RS_AROP_UNMINUS:
            r = -a;
            break;
        default:
            ss_rc_error(op);
    }
    // The setter refuses NaN, infinities and magnitudes outside its range.
    if (!std::isfinite(r) || !rs_aval_setdouble(cd, res_atype, res_aval, r)) {
        rs_error_create(p_errh, E_NUMERICOUTOFRANGE);
        return 0;
    }
    return 1;
}

int rs_avnu_arithdfl(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t* res_aval,
                     rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                     rs_aval_t* aval2, int op, su_err_t** p_errh) {
    if (avar_anynull(cd, atype1, aval1, atype2, aval2)) {
        rs_aval_setnull(cd, res_atype, res_aval);
        return 1;
    }
    // This comes after the NULL test, so NULL to a power is still NULL. Only two real values raise
    // the error.
    if (op == RS_AROP_POWER) {
        rs_error_create(p_errh, E_NODFLPOWARITH);
        return 0;
    }
    dt_dfl_t a = rs_avnu_getdfl(cd, atype1, aval1);
    dt_dfl_t b = rs_avnu_getdfl(cd, atype2, aval2);
    dt_dfl_t r = dt_dfl_invalid();
    switch (op) {
        case RS_AROP_PLUS:
            dt_dfl_sum(&r, a, b);
            break;
        case RS_AROP_MINUS:
            dt_dfl_diff(&r, a, b);
            break;
        case RS_AROP_TIMES:
            dt_dfl_prod(&r, a, b);
            break;
        case RS_AROP_DIVIDE: {
            dt_dfl_t zero;
            dt_dfl_setint(&zero, 0);
            // Only a divisor that holds a number is compared with zero. An overflowed one passes
            // on and is reported as overflow after the switch.
            if (!dt_dfl_overflow(b) && dt_dfl_compare(b, zero) == 0) {
                rs_error_create(p_errh, E_DIVBYZERO);
                return 0;
            }
            dt_dfl_quot(&r, a, b);
            break;
        }
        case RS_AROP_UNMINUS:
            r = a;
            if (!dt_dfl_overflow(r)) {
                dt_dfl_negate(&r);
            }
            break;
        default:
            ss_rc_error(op);
    }
    // Overflow is checked once for all operators, operands included, so that an overflowed operand
    // can't be hidden by what the operation makes of it. Only after these tests is the value
    // stored.
    if (dt_dfl_overflow(a) || dt_dfl_overflow(b) || dt_dfl_overflow(r) ||
        !rs_aval_setdfl(cd, res_atype, res_aval, r)) {
        rs_error_create(p_errh, E_NUMERICOVERFLOW);
        return 0;
    }
    return 1;
}

// ---- operator dispatch ----------------------------------------------------------

int rs_avnu_arith(rs_sysi_t* cd, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval,
                  rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2, rs_aval_t* aval2,
                  int op, su_err_t** p_errh) {
    // Without p_res_aval this is a type-only call: the result type is worked out, no value is
    // computed and aval1 and aval2 may be NULL pointers. With it, the caller receives a new type
    // and a new value and has to free both.
    ss_assert(p_res_atype != nullptr && atype1 != nullptr);
    ss_assert(op >= RS_AROP_PLUS && op <= RS_AROP_UNMINUS);
    *p_res_atype = nullptr;
    if (p_res_aval != nullptr) {
        *p_res_aval = nullptr;
    }
    // Unary minus takes one operand. Repeating it as the second lets the class tests, the result
    // type and the kernels treat it like a binary operator.
    if (op == RS_AROP_UNMINUS) {
        atype2 = atype1;
        aval2 = aval1;
    }
    ss_assert(atype2 != nullptr);
    int c1 = avar_class(cd, atype1);
    int c2 = avar_class(cd, atype2);

    // Plus on two CHAR operands is concatenation and is handed to the CONCAT function. Any other
    // operator, or CHAR mixed with another class, is refused. This test precedes the DATE test, so
    // CHAR with DATE reports the character error.
    if (c1 == RS_DT_CHAR || c2 == RS_DT_CHAR) {
        if (c1 != RS_DT_CHAR || c2 != RS_DT_CHAR || op != RS_AROP_PLUS) {
            rs_error_create(p_errh, E_NOCHARARITH);
            return 0;
        }
        rs_atype_t* atypes[3] = {atype1, atype2, nullptr};
        rs_aval_t* avals[3] = {aval1, aval2, nullptr};
        rs_aval_t* res_aval = nullptr;
        int ok = rs_avfun_call(cd, "CONCAT", atypes, p_res_aval != nullptr ? avals : nullptr,
                               p_res_atype, &res_aval, p_errh);
        if (p_res_aval != nullptr) {
            *p_res_aval = res_aval;
        } else if (res_aval != nullptr) {
            // A type-only call has nowhere to return a value, so one that came back is released
            // here with the type that describes it.
            rs_aval_free(cd, *p_res_atype, res_aval);
        }
        return ok;
    }
    if (c1 == RS_DT_DATE || c2 == RS_DT_DATE) {
        rs_error_create(p_errh, E_NODATEARITH);
        return 0;
    }
    rs_atype_t* res_atype = rs_avnu_arithtype(cd, atype1, atype2);
    if (p_res_aval == nullptr) {
        *p_res_atype = res_atype;
        // No kernel runs for a type-only call, so errors that depend on values, such as division
        // by zero, can't appear yet.
        return 1;
    }
    ss_assert(aval1 != nullptr && aval2 != nullptr);
    rs_aval_t* res_aval = rs_aval_create(cd, res_atype);
    int ok;
    switch (avar_class(cd, res_atype)) {
        case RS_DT_INTEGER:
            ok = rs_avnu_arithlong(cd, res_atype, res_aval, atype1, aval1, atype2, aval2, op,
                                   p_errh);
            break;
        case RS_DT_DOUBLE:
            ok = rs_avnu_arithdouble(cd, res_atype, res_aval, atype1, aval1, atype2, aval2, op,
                                     p_errh);
            break;
        default:
            ok = rs_avnu_arithdfl(cd, res_atype, res_aval, atype1, aval1, atype2, aval2, op,
                                  p_errh);
            break;
    }
    if (!ok) {
        // The value goes first because freeing it needs its type. The caller's two result pointers
        // are still NULL from the start of the call, so nothing is left for it to free.
        rs_aval_free(cd, res_atype, res_aval);
        rs_atype_free(cd, res_atype);
        return 0;
    }
    *p_res_atype = res_atype;
    *p_res_aval = res_aval;
    return 1;
}

// Computes into a type and value the caller already has, so a loop over rows allocates no result
// here. 1 is success, 0 an error in p_errh, and 2 means the case isn't handled here: res_aval is
// then untouched and no error is set. rs_avnu_arith covers CHAR and DATE operands.
int rs_avnu_arithinto(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t* res_aval, rs_atype_t* atype1,
                      rs_aval_t* aval1, rs_atype_t* atype2, rs_aval_t* aval2, int op, su_err_t** p_errh) {
    ss_assert(res_atype != nullptr && res_aval != nullptr && atype1 != nullptr && aval1 != nullptr);
    ss_assert(op >= RS_AROP_PLUS && op <= RS_AROP_UNMINUS);
    if (op == RS_AROP_UNMINUS) {
        atype2 = atype1;
        aval2 = aval1;
    }
    ss_assert(atype2 != nullptr && aval2 != nullptr);
    int c1 = avar_class(cd, atype1);
    int c2 = avar_class(cd, atype2);
    if (c1 == RS_DT_CHAR || c2 == RS_DT_CHAR || c1 == RS_DT_DATE || c2 == RS_DT_DATE) {
        return 2;
    }
    // The class rs_avnu_arithtype gives, without making the type.
    int rc = c1 == RS_DT_FLOAT || c1 == RS_DT_DOUBLE || c2 == RS_DT_FLOAT || c2 == RS_DT_DOUBLE ? RS_DT_DOUBLE
             : c1 == RS_DT_INTEGER && c2 == RS_DT_INTEGER                                     ? RS_DT_INTEGER
                                                                                              : RS_DT_DFLOAT;
    // Each kernel stores with the setter of its own class, so the caller's type must already be of
    // the class this pair of operands gives. INTEGER plus DFLOAT needs a DFLOAT result, for
    // example.
    if (avar_class(cd, res_atype) != rc) {
        return 2;
    }
    switch (rc) {
        case RS_DT_INTEGER:
            return rs_avnu_arithlong(cd, res_atype, res_aval, atype1, aval1, atype2, aval2, op, p_errh);
        case RS_DT_DOUBLE:
            return rs_avnu_arithdouble(cd, res_atype, res_aval, atype1, aval1, atype2, aval2, op, p_errh);
        default: {
            // A column plus an integer literal, row after row.
            int ok = avar_intdfl(cd, res_atype, res_aval, atype1, aval1, atype2, aval2, c1, c2, op, p_errh);
            if (ok >= 0) {
                return ok;
            }
            return rs_avnu_arithdfl(cd, res_atype, res_aval, atype1, aval1, atype2, aval2, op, p_errh);
        }
    }
}

namespace {

// A whole number an operand holds exactly: an integer-class value, or a
// decimal whose digits after the point are all zero.
bool avar_whole(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, int c, ss_int8_t* p_v) {
    if (c == RS_DT_INTEGER) {
        *p_v = rs_aval_long(cd, atype, aval);
        return true;
    }
    ss_int8_t m = 0;
    int s = 0;
    if (c != RS_DT_DFLOAT || !dt_dfl_getmantscale(rs_aval_dfl(cd, atype, aval), &m, &s)) {
        return false;
    }
    // Each step strips one decimal digit. 12.00 is mantissa 1200 at scale 2 and becomes 12. 12.50
    // becomes 125 after one step, and then the 5 refuses it.
    for (; s > 0; s--) {
        if (m % 10 != 0) {
            return false;
        }
        m /= 10;
    }
    *p_v = m;
    return true;
}

}  // namespace

// Compares aval1 op aval2 with aval3 without building a result value: 3 + 4 against 7 gives 0,
// against 9 gives -1. The answer 2 means it can't be told here, because of a NULL, a fraction,
// another class or operator, or a sum out of range. No error is set for it.
int rs_avnu_arithcmp(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                     rs_aval_t* aval2, int op, rs_atype_t* atype3, rs_aval_t* aval3) {
    if (op != RS_AROP_PLUS && op != RS_AROP_MINUS) {
        return 2;
    }
    int c1 = avar_class(cd, atype1);
    int c2 = avar_class(cd, atype2);
    int c3 = avar_class(cd, atype3);
    ss_int8_t a = 0;
    ss_int8_t b = 0;
    ss_int8_t v = 0;
    // The NULL tests must stay in front, because avar_whole reads the values without asking for
    // NULL.
    if (avar_anynull(cd, atype1, aval1, atype2, aval2) || rs_aval_isnull(cd, atype3, aval3) ||
        !avar_whole(cd, atype1, aval1, c1, &a) || !avar_whole(cd, atype2, aval2, c2, &b) ||
        !avar_whole(cd, atype3, aval3, c3, &v)) {
        return 2;
    }
    // Each operand is below 2^55 in magnitude: the 64-bit sum is exact.
    ss_int8_t r = op == RS_AROP_PLUS ? a + b : a - b;
    // The limit follows the operands and not aval3. 2147483647 + 1 on two integers is out of
    // range, while the same sum with one decimal operand is compared.
    if (c1 == RS_DT_INTEGER && c2 == RS_DT_INTEGER) {
        if (r < INT32_MIN || r > INT32_MAX) {
            return 2;  // the integer kernel's overflow error
        }
    } else if (r < AVAR_DFLMANTMIN || r > -(AVAR_DFLMANTMIN + 1)) {
        return 2;  // the decimal kernel's overflow error
    }
    return r < v ? -1 : r > v ? 1 : 0;
}

// ---- aggregates -------------------------------------------------------------------

namespace {

enum avar_aggr_t { AGGR_NONE, AGGR_SUM, AGGR_AVG, AGGR_MAX, AGGR_MIN, AGGR_COUNT };

avar_aggr_t avar_aggrkind(const char* name) {
    static const struct {
        const char* n;
        avar_aggr_t k;
    } names[] = {{"SUM", AGGR_SUM}, {"AVG", AGGR_AVG},     {"MAX", AGGR_MAX},
                 {"MIN", AGGR_MIN}, {"COUNT", AGGR_COUNT}};
    // Called for every row of a group: the first letter picks the one name
    // to compare.
    for (const auto& e : names) {
        // The match is exact and case-sensitive: "sum" or an empty name ends as AGGR_NONE. MAX and
        // MIN share their first letter, so a name starting with M can be compared with both.
        if (e.n[0] == name[0] && std::strcmp(name, e.n) == 0) {
            return e.k;
        }
    }
    return AGGR_NONE;
}

// The result value of the group: created NULL when the caller has none yet,
// else made NULL.
void avar_resetresult(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t** p_res_aval) {
    if (*p_res_aval == nullptr) {
        *p_res_aval = rs_aval_create(cd, res_atype);
    } else {
        // A value left from the previous group is reused, so the caller keeps one value for all
        // groups and frees it once.
        rs_aval_setnull(cd, res_atype, *p_res_aval);
    }
}

// The result value holds the running sum as a double and p_count the number of non-NULL rows. NULL
// in the result means no value was seen yet. Rows 4, NULL, 8 leave the sum 12 and the count 2, so
// SUM ends with 12 and AVG with 6.
int avar_sumavg(rs_sysi_t* cd, const char* name, avar_aggr_t kind, int phase, rs_atype_t* atype,
                rs_aval_t* aval, ss_int4_t* p_count, rs_atype_t** p_res_atype,
                rs_aval_t** p_res_aval, su_err_t** p_errh) {
    switch (phase) {
        case RS_AGGR_TYPE:
            if (atype == nullptr) {
                rs_error_create(p_errh, E_ILLAGGRPRM_S, name);
                return 0;
            }
            if (avar_class(cd, atype) == RS_DT_CHAR) {
                rs_error_create(p_errh, E_NOSUMAVGCHAR);
                return 0;
            }
            if (avar_class(cd, atype) == RS_DT_DATE) {
                rs_error_create(p_errh, E_NOSUMAVGDATE);
                return 0;
            }
            *p_res_atype = rs_atype_createdouble(cd);
            // A group without any non-NULL value has a NULL sum, so the result type must accept
            // NULL whatever the column type says.
            rs_atype_setnullallowed(cd, *p_res_atype, true);
            return 1;
        case RS_AGGR_START:
            avar_resetresult(cd, *p_res_atype, p_res_aval);
            *p_count = 0;
            return 1;
        case RS_AGGR_ROW: {
            ss_assert(atype != nullptr && aval != nullptr && *p_res_aval != nullptr);
            if (rs_aval_isnull(cd, atype, aval)) {
                return 1;
            }
            rs_atype_t* res_atype = *p_res_atype;
            rs_aval_t* res_aval = *p_res_aval;
            // The first value is stored and not added, because the kernel would answer NULL for
            // NULL plus a value and the sum would never start.
            if (rs_aval_isnull(cd, res_atype, res_aval)) {
                double d = rs_avnu_getdouble(cd, atype, aval);
                if (!std::isfinite(d) || !rs_aval_setdouble(cd, res_atype, res_aval, d)) {
                    rs_error_create(p_errh, E_NUMERICOUTOFRANGE);
                    return 0;
                }
            } else if (!rs_avnu_arithdouble(cd, res_atype, res_aval, res_atype, res_aval, atype,
                                            aval, RS_AROP_PLUS, p_errh)) {
                return 0;
            }
            (*p_count)++;
            return 1;
        }
        case RS_AGGR_END: {
            rs_atype_t* res_atype = *p_res_atype;
            rs_aval_t* res_aval = *p_res_aval;
            // An empty or all-NULL group keeps its NULL result and never reaches the division.
            if (res_aval == nullptr || rs_aval_isnull(cd, res_atype, res_aval)) {
                return 1;
            }
            if (*p_count == 0) {
                rs_aval_setnull(cd, res_atype, res_aval);
                return 1;
            }
            if (kind == AGGR_SUM) {
                return 1;
            }
            // The count is wrapped as a DOUBLE value so that it can be the divisor in
            // rs_avnu_arith. These two temporaries are freed on success and on failure alike.
            rs_atype_t* ctype = rs_atype_createdouble(cd);
            rs_aval_t* cval = rs_aval_create(cd, ctype);
            rs_aval_setdouble(cd, ctype, cval, static_cast<double>(*p_count));
            rs_atype_t* qtype = nullptr;
            rs_aval_t* qval = nullptr;
            int ok = rs_avnu_arith(cd, &qtype, &qval, res_atype, res_aval, ctype, cval,
                                   RS_AROP_DIVIDE, p_errh);
            if (ok) {
                // The quotient comes back as a new value with its own type. It is assigned into
                // the caller's result value and then freed, also when the assignment fails. After
                // a failed division there is no quotient to free.
                ok = rs_aval_assign(cd, res_atype, res_aval, qtype, qval, p_errh);
                rs_aval_free(cd, qtype, qval);
                rs_atype_free(cd, qtype);
            }
            rs_aval_free(cd, ctype, cval);
            rs_atype_free(cd, ctype);
            return ok;
        }
        default:
            ss_rc_error(phase);
    }
    return 0;
}

// The result value itself is the best value so far, with NULL standing for none. p_count is only
// set to 0 at the start and plays no part in the answer.
int avar_minmax(rs_sysi_t* cd, const char* name, avar_aggr_t kind, int phase, rs_atype_t* atype,
                rs_aval_t* aval, ss_int4_t* p_count, rs_atype_t** p_res_atype,
                rs_aval_t** p_res_aval, su_err_t** p_errh) {
    switch (phase) {
        case RS_AGGR_TYPE:
            if (atype == nullptr) {
                rs_error_create(p_errh, E_ILLAGGRPRM_S, name);
                return 0;
            }
            *p_res_atype = rs_atype_copy(cd, atype);
            // The type is a copy of the column's type, but it must accept NULL even for a NOT NULL
            // column, since every group starts as NULL.
            rs_atype_setnullallowed(cd, *p_res_atype, true);
            return 1;
        case RS_AGGR_START:
            avar_resetresult(cd, *p_res_atype, p_res_aval);
            *p_count = 0;
            return 1;
        case RS_AGGR_ROW: {
            ss_assert(atype != nullptr && aval != nullptr && *p_res_aval != nullptr);
            if (rs_aval_isnull(cd, atype, aval)) {
                return 1;
            }
            rs_atype_t* res_atype = *p_res_atype;
            rs_aval_t* res_aval = *p_res_aval;
            bool take = rs_aval_isnull(cd, res_atype, res_aval);
            if (!take) {
                // A false answer from the comparison can mean "not better" or "failed". succ tells
                // them apart, and a failure ends the phase with the error in p_errh.
                bool succ = true;
                // The comparison is strict, so an equal value doesn't replace the one held. MIN
                // over 5, 3, 3 assigns 5, then the first 3, and leaves it there.
                int relop = (kind == AGGR_MIN) ? RS_RELOP_LT : RS_RELOP_GT;
                take = rs_avnu_relopcmp_err(cd, atype, aval, res_atype, res_aval, relop, &succ,
                                            p_errh);
                if (!succ) {
                    return 0;
                }
            }
            if (take && !rs_aval_assign(cd, res_atype, res_aval, atype, aval, p_errh)) {
                return 0;
            }
            return 1;
        }
        case RS_AGGR_END:
            return 1;
        default:
            ss_rc_error(phase);
    }
    return 0;
}

// Counts in p_count while rows arrive and writes the result value only at the end, so the result
// isn't current between rows.
int avar_count(rs_sysi_t* cd, int phase, rs_atype_t* atype, rs_aval_t* aval, ss_int4_t* p_count,
               rs_atype_t** p_res_atype, rs_aval_t** p_res_aval) {
    switch (phase) {
        case RS_AGGR_TYPE:
            *p_res_atype = rs_atype_createinteger(cd);
            return 1;
        case RS_AGGR_START:
            avar_resetresult(cd, *p_res_atype, p_res_aval);
            // A count is never NULL: the value made NULL by the reset is set to 0 at once, and a
            // group without rows also ends as 0.
            rs_aval_setlong(cd, *p_res_atype, *p_res_aval, 0);
            *p_count = 0;
            return 1;
        case RS_AGGR_ROW:
            // With an argument, rows where it is NULL are skipped. Without one, as in COUNT(*),
            // each row counts.
            if (atype != nullptr && aval != nullptr && rs_aval_isnull(cd, atype, aval)) {
                return 1;
            }
            // The count saturates rather than wrap.
            if (*p_count < INT32_MAX) {
                (*p_count)++;
            }
            return 1;
        case RS_AGGR_END:
            rs_aval_setlong(cd, *p_res_atype, *p_res_aval, *p_count);
            return 1;
        default:
            ss_rc_error(phase);
    }
    return 0;
}

}  // namespace

// One call per phase: the type phase creates the result type, the start phase opens a group, the
// row phase takes one row and the end phase finishes the value. The start phase of every group
// needs the type from the first. p_count and the result value carry the state between calls, so
// each running aggregate needs its own pair.
int rs_avnu_aggr(rs_sysi_t* cd, const char* name, int phase, rs_atype_t** atypes,
                 rs_aval_t** avals, ss_int4_t* p_count, rs_atype_t** p_res_atype,
                 rs_aval_t** p_res_aval, su_err_t** p_errh) {
    ss_assert(name != nullptr && p_count != nullptr && p_res_atype != nullptr &&
              p_res_aval != nullptr);
    if (phase < RS_AGGR_TYPE || phase > RS_AGGR_END) {
        ss_rc_error(phase);
    }
    avar_aggr_t kind = avar_aggrkind(name);
    if (phase <= RS_AGGR_START) {
        // An argument list must hold exactly one type followed by NULL, so atypes needs room for
        // two entries. A NULL list means no argument: COUNT accepts that, while the type phase of
        // the others refuses it.
        if (atypes != nullptr && (atypes[0] == nullptr || atypes[1] != nullptr)) {
            rs_error_create(p_errh, E_ILLAGGRPRM_S, name);
            return 0;
        }
        if (kind == AGGR_NONE) {
            rs_error_create(p_errh, E_AGGRNODEF_S, name);
            return 0;
        }
    }
    // An unknown name was already reported as an error in the first two phases. Meeting one in a
    // later phase means the caller went on after that error or changed the name.
    ss_assert(kind != AGGR_NONE);
    rs_atype_t* atype = atypes != nullptr ? atypes[0] : nullptr;
    // Only the row phase looks at avals. In the other phases the array may hold anything.
    rs_aval_t* aval = (phase == RS_AGGR_ROW && atype != nullptr && avals != nullptr) ? avals[0]
                                                                                    : nullptr;
    switch (kind) {
        case AGGR_SUM:
        case AGGR_AVG:
            return avar_sumavg(cd, name, kind, phase, atype, aval, p_count, p_res_atype,
                               p_res_aval, p_errh);
        case AGGR_MIN:
        case AGGR_MAX:
            return avar_minmax(cd, name, kind, phase, atype, aval, p_count, p_res_atype,
                               p_res_aval, p_errh);
        default:
            return avar_count(cd, phase, atype, aval, p_count, p_res_atype, p_res_aval);
    }
}
