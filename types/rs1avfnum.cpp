// rs1avfnum: the numeric scalar functions.  Floating functions read their
// arguments as doubles (rs_avnu_getdouble), compute with the standard
// mathematical library and store the result through the DOUBLE setter, whose
// refusal (NaN, infinity, out of range) becomes 13073.  MOD works on 32-bit
// integers with the divisor tested before the division; ROUND and TRUNCATE
// work on decimals.
#include "types/rs1avfnum.h"

#include <cmath>
#include <cstring>

#include "services/ssdebug.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs1avnu.h"

namespace {

// Computes the numeric functions of one or two arguments, with results as DOUBLE, INTEGER (MOD,
// SIGN) or decimal (ROUND, TRUNCATE). A handler creates its result type, lets rs_avfun_start and
// the NULL test end the call early, then reads, computes and stores. The mathematical code mostly
// does no domain checks: bad input is allowed to become NaN or infinity, and avfnum_setdouble
// turns that into an error. rs_avfnum_power stands apart, taking plain doubles and reporting one
// kind of refusal itself.
enum avfnum_op_t {
    AVFNUM_ABS,
    AVFNUM_ACOS,
    AVFNUM_ASIN,
    AVFNUM_ATAN,
    AVFNUM_CEILING,
    AVFNUM_COS,
    AVFNUM_COT,
    AVFNUM_DEGREES,
    AVFNUM_EXP,
    AVFNUM_FLOOR,
    AVFNUM_LOG,
    AVFNUM_LOG10,
    AVFNUM_RADIANS,
    AVFNUM_SIN,
    AVFNUM_SQRT,
    AVFNUM_TAN,
};

// Ties a function name to the operation that avfnum_compute1 switches on.
struct avfnum_name_t {
    const char* name;
    avfnum_op_t op;
};

// Searched from the top with an exact, case-sensitive compare. A new function needs a row here, an
// enum value and a case in avfnum_compute1.
constexpr avfnum_name_t avfnum_names[] = {
    {"ABS", AVFNUM_ABS},         {"ACOS", AVFNUM_ACOS},       {"ASIN", AVFNUM_ASIN},
    {"ATAN", AVFNUM_ATAN},       {"CEILING", AVFNUM_CEILING}, {"COS", AVFNUM_COS},
    {"COT", AVFNUM_COT},         {"DEGREES", AVFNUM_DEGREES}, {"EXP", AVFNUM_EXP},
    {"FLOOR", AVFNUM_FLOOR},     {"LOG", AVFNUM_LOG},         {"LOG10", AVFNUM_LOG10},
    {"RADIANS", AVFNUM_RADIANS}, {"SIN", AVFNUM_SIN},         {"SQRT", AVFNUM_SQRT},
    {"TAN", AVFNUM_TAN},
};

// Arguments outside a function's domain are not refused here: the square root of -1 gives NaN and
// the logarithm of 0 minus infinity. A caller must check the result before using it.
double avfnum_compute1(avfnum_op_t op, double x) {
    switch (op) {
        case AVFNUM_ABS: return std::fabs(x);
        case AVFNUM_ACOS: return std::acos(x);
        case AVFNUM_ASIN: return std::asin(x);
        case AVFNUM_ATAN: return std::atan(x);
        case AVFNUM_CEILING: return std::ceil(x);
        case AVFNUM_COS: return std::cos(x);
        // At 0 the sine is 0 and the quotient infinite, which the caller's store then rejects.
        case AVFNUM_COT: return std::cos(x) / std::sin(x);
        case AVFNUM_DEGREES: return x * rs_avfun_radtodeg();
        case AVFNUM_EXP: return std::exp(x);
        case AVFNUM_FLOOR: return std::floor(x);
        case AVFNUM_LOG: return std::log(x);
        case AVFNUM_LOG10: return std::log10(x);
        // Divides by the same factor that DEGREES multiplies by, so the two undo each other up to
        // rounding.
        case AVFNUM_RADIANS: return x / rs_avfun_radtodeg();
        case AVFNUM_SIN: return std::sin(x);
        case AVFNUM_SQRT: return std::sqrt(x);
        case AVFNUM_TAN: return std::tan(x);
    }
    ss_rc_error(op);
}

// Stores a double result; a refused value is a math error.
int avfnum_setdouble(rs_sysi_t* cd, double d, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval,
                     su_err_t** p_errh) {
    // NaN and infinities are caught before the setter sees them; the setter's own refusal covers
    // finite values outside its range.
    if (std::isnan(d) || std::isinf(d) ||
        !rs_aval_setdouble(cd, *p_res_atype, *p_res_aval, d)) {
        return rs_avfun_failerr(cd, p_res_atype, p_res_aval, p_errh, E_MATHERR);
    }
    return 1;
}

}  // namespace

// Returns 0 for a zero base with a zero or negative whole exponent, so 0 to the power 0 is refused
// too. *p_result is then left unset and must not be read.
int rs_avfnum_power(double x, double y, double* p_result) {
    // The range test comes first so that the cast below is defined. A NaN exponent fails both
    // comparisons and falls through to std::pow.
    if (y >= -2147483648.0 && y <= 2147483647.0 && std::trunc(y) == y) {
        ss_int8_t n = static_cast<ss_int8_t>(y);
        if (x == 0.0 && n <= 0) {
            return 0;
        }
        long double r = 1.0L;
        long double p = x;
        // Squares p once per bit of the exponent and multiplies it into r where the bit is set.
        // For n = 5 (binary 101), r takes x, skips x squared, then takes x to the fourth, giving x
        // to the fifth. The 64-bit counter lets -2147483648 be negated. A negative exponent is
        // handled by one reciprocal at the end.
        for (ss_int8_t e = n < 0 ? -n : n; e != 0; e >>= 1) {
            if (e & 1) {
                r *= p;
            }
            p *= p;
        }
        *p_result = static_cast<double>(n < 0 ? 1.0L / r : r);
        return 1;
    }
    *p_result = std::pow(x, y);
    // Success here says nothing about the value: a negative base with a fractional exponent, such
    // as -8 to 0.5, yields NaN, so the caller has to test it.
    return 1;
}

RS_AVFUN_HANDLER(rs_avfnum_func1) {
    const avfnum_name_t* entry = nullptr;
    for (const avfnum_name_t& e : avfnum_names) {
        if (std::strcmp(e.name, name) == 0) {
            entry = &e;
            break;
        }
    }
    // Fails only when the function table sends a name that avfnum_names lacks.
    ss_assert(entry != nullptr);
    if (!rs_avfun_start(cd, rs_atype_createdouble(cd), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 1)) {
        return 1;
    }
    double x = rs_avnu_getdouble(cd, atypes[0], avals[0]);
    return avfnum_setdouble(cd, avfnum_compute1(entry->op, x), p_res_atype, p_res_aval, p_errh);
}

RS_AVFUN_HANDLER(rs_avfnum_func2) {
    bool ispower = std::strcmp(name, "POWER") == 0;
    ss_assert(ispower || std::strcmp(name, "ATAN2") == 0);
    if (!rs_avfun_start(cd, rs_atype_createdouble(cd), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 2)) {
        return 1;
    }
    double a = rs_avnu_getdouble(cd, atypes[0], avals[0]);
    double b = rs_avnu_getdouble(cd, atypes[1], avals[1]);
    double r;
    if (ispower) {
        // r is unset after a refusal, so this path must leave before the common store.
        if (!rs_avfnum_power(a, b, &r)) {
            return rs_avfun_failerr(cd, p_res_atype, p_res_aval, p_errh, E_MATHERR);
        }
    } else {
        // The first SQL argument is the y coordinate and the second the x coordinate, as in the
        // library call.
        r = std::atan2(a, b);
    }
    return avfnum_setdouble(cd, r, p_res_atype, p_res_aval, p_errh);
}

// The remainder takes the sign of the first argument, so MOD(-7, 3) is -1 and not 2.
RS_AVFUN_HANDLER(rs_avfnum_mod) {
    if (!rs_avfun_start(cd, rs_atype_createinteger(cd), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 2)) {
        return 1;
    }
    ss_int4_t a = rs_avnu_getlong(cd, atypes[0], avals[0]);
    ss_int4_t b = rs_avnu_getlong(cd, atypes[1], avals[1]);
    if (b == 0) {
        return rs_avfun_failerr(cd, p_res_atype, p_res_aval, p_errh, E_DIVBYZERO);
    }
    // -2147483648 % -1 would trap; its remainder is 0.
    ss_int4_t r = b == -1 ? 0 : a % b;
    int ok = rs_aval_setlong(cd, *p_res_atype, *p_res_aval, r);
    ss_assert(ok);
    return 1;
}

RS_AVFUN_HANDLER(rs_avfnum_sign) {
    if (!rs_avfun_start(cd, rs_atype_createinteger(cd), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 1)) {
        return 1;
    }
    // The sign comes from comparing with a temporary INTEGER zero, so the argument is not first
    // converted to a double or cut to an integer here.
    rs_atype_t* zt = rs_atype_createinteger(cd);
    rs_aval_t* zv = rs_aval_create(cd, zt);
    rs_aval_setlong(cd, zt, zv, 0);
    int c = rs_avnu_cmp(cd, atypes[0], avals[0], zt, zv, nullptr, nullptr);
    // The value goes first, because freeing it needs its type.
    rs_aval_free(cd, zt, zv);
    rs_atype_free(cd, zt);
    // Only the sign of the comparison is relied on, and it is mapped to exactly -1, 0 or 1.
    int ok = rs_aval_setlong(cd, *p_res_atype, *p_res_aval, c < 0 ? -1 : (c == 0 ? 0 : 1));
    ss_assert(ok);
    return 1;
}

// Takes no arguments, so there is no NULL test.
RS_AVFUN_HANDLER(rs_avfnum_pi) {
    if (!rs_avfun_start(cd, rs_atype_createdouble(cd), avals, p_res_atype, p_res_aval)) {
        return 1;
    }
    int ok = rs_aval_setdouble(cd, *p_res_atype, *p_res_aval, RS_AVFUN_PI);
    ss_assert(ok);
    return 1;
}

RS_AVFUN_HANDLER(rs_avfnum_round) {
    bool isround = std::strcmp(name, "ROUND") == 0;
    ss_assert(isround || std::strcmp(name, "TRUNCATE") == 0);
    if (!rs_avfun_start(cd, rs_atype_createdecimal(cd), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 2)) {
        return 1;
    }
    ss_int4_t digits = rs_avnu_getlong(cd, atypes[1], avals[1]);
    // Digit counts from -16 to 16 are accepted; anything beyond is reported as a bad second
    // parameter before the first is converted.
    if (digits < -16 || digits > 16) {
        return rs_avfun_failparam(cd, name, 2, p_res_atype, p_res_aval, p_errh);
    }
    // The argument is first assigned to the decimal result, so rounding works on the value as that
    // type holds it, and conversion errors surface here.
    if (!rs_aval_assign(cd, *p_res_atype, *p_res_aval, atypes[0], avals[0], p_errh)) {
        return rs_avfun_fail(cd, p_res_atype, p_res_aval);
    }
    dt_dfl_t d = rs_aval_dfl(cd, *p_res_atype, *p_res_aval);
    dt_dfl_t r;
    int ok = isround ? dt_dfl_round(&r, d, digits) : dt_dfl_truncate(&r, d, digits);
    // r is stored only if the rounding succeeded. Until then the result still holds the unrounded
    // argument, so a failure must not return it as success.
    if (!ok || !rs_aval_setdfl(cd, *p_res_atype, *p_res_aval, r)) {
        return rs_avfun_failerr(cd, p_res_atype, p_res_aval, p_errh, E_FUNCFAILED_S, name);
    }
    return 1;
}
