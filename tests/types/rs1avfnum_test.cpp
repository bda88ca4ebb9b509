// Tests of the numeric scalar functions: the double functions and their
// math errors, POWER's exact integral exponents, MOD's integer rules, SIGN,
// PI, ROUND and TRUNCATE on decimals.
#include "types/rs1avfnum.h"

#include <cmath>

#include "avfun_testutil.h"

namespace rs1avfnum_test {

namespace {

using avfuntest::arg_t;
using avfuntest::res_t;

class rs1avfnum : public avfuntest::fixture {};

// Arguments come in as integers, decimals and doubles, but the result must be a DOUBLE each time,
// even for ABS of an integer. A negative base is legal with a whole exponent, as in -2 to the
// power 3 giving -8; the fractional exponent case is in math_errors.
TEST_F(rs1avfnum, double_values) {
    struct {
        const char* fn;
        std::vector<arg_t> args;
        double want;
    } cases[] = {
        {"POWER", {in(2), in(10)}, 1024.0},
        {"POWER", {in(2), in(-2)}, 0.25},
        {"POWER", {in(0), in(2)}, 0.0},
        {"POWER", {dbl("1.1"), in(3)}, 1.331},
        {"POWER", {in(-2), in(3)}, -8.0},
        {"POWER", {in(4), dbl("0.5")}, 2.0},
        {"ABS", {in(-3)}, 3.0},
        {"ABS", {dec("-2.5")}, 2.5},
        {"CEILING", {dbl("1.2")}, 2.0},
        {"CEILING", {dbl("-1.2")}, -1.0},
        {"FLOOR", {dbl("-1.2")}, -2.0},
        {"SQRT", {in(9)}, 3.0},
        {"EXP", {in(0)}, 1.0},
        {"LOG", {in(1)}, 0.0},
        {"LOG10", {in(1000)}, 3.0},
        {"ATAN2", {in(1), in(1)}, RS_AVFUN_PI / 4},
        {"RADIANS", {in(180)}, RS_AVFUN_PI},
        {"COS", {in(0)}, 1.0},
        {"ACOS", {in(1)}, 0.0},
        {"SIN", {in(0)}, 0.0},
        {"COT", {dbl("0.7853981633974483")}, 1.0},
    };
    for (auto& c : cases) {
        res_t r = call(c.fn, c.args);
        // The tolerance absorbs rounding in cases such as 1.1 cubed, where neither 1.1 nor 1.331
        // has an exact binary form.
        EXPECT_NEAR(dval(r), c.want, 1e-12) << c.fn;
        EXPECT_EQ(rs_atype_sqltype(cd, r.t), RSSQLDT_DOUBLE);
    }
    // Exact, not merely near.
    EXPECT_EQ(dval(call("POWER", {in(3), in(20)})), 3486784401.0);
    // A quarter is a power of two, so a double holds it exactly and the comparison needs no
    // tolerance.
    EXPECT_EQ(dval(call("POWER", {in(2), in(-2)})), 0.25);
    // DEGREES(PI()) is 180 within double precision.
    res_t pi = call("PI", {});
    EXPECT_EQ(dval(pi), 3.141592653589793);
    // The result's own type and value go in as the argument, so no digits are lost by passing
    // through text.
    EXPECT_NEAR(dval(call("DEGREES", {{pi.t, pi.v}})), 180.0, 1e-12);
}

// Two kinds of failure share one code. Some arguments lie outside the function's domain, such as a
// negative SQRT, ACOS of 2 or zero to the power 0; others overflow a double, whose limit is near
// 1.8e308, such as 10 to the power 400 or EXP of 1000. Neither may come back as a NaN or infinity.
TEST_F(rs1avfnum, math_errors) {
    struct {
        const char* fn;
        std::vector<arg_t> args;
    } cases[] = {
        {"POWER", {in(-8), dbl("0.5")}},
        {"POWER", {in(0), in(0)}},
        {"POWER", {in(0), in(-1)}},
        {"POWER", {in(10), in(400)}},
        {"SQRT", {in(-1)}},
        {"LOG", {in(0)}},
        {"LOG10", {in(-1)}},
        {"COT", {in(0)}},
        {"ACOS", {in(2)}},
        {"EXP", {in(1000)}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(call(c.fn, c.args).code, E_MATHERR) << c.fn;
    }
}

// The remainder takes the sign of the first argument: 7 and -3 give 1, -7 and 3 give -1. Decimals
// lose their fraction first, so 7.9 is treated as 7. For the smallest INTEGER and -1 the quotient
// 2147483648 would not fit, yet the remainder is well defined as 0.
TEST_F(rs1avfnum, mod) {
    struct {
        arg_t a, b;
        long want;
    } cases[] = {
        {in(7), in(-3), 1},
        {in(-7), in(3), -1},
        {dec("7.9"), in(2), 1},
        {in(-2147483647 - 1), in(-1), 0},
        {in(-2147483647 - 1), in(3), -2},
        {in(6), in(3), 0},
    };
    for (auto& c : cases) {
        res_t r = call("MOD", {c.a, c.b});
        EXPECT_EQ(lng(r), c.want);
        EXPECT_EQ(rs_atype_sqltype(cd, r.t), RSSQLDT_INTEGER);
    }
    EXPECT_EQ(call("MOD", {in(7), in(0)}).code, E_DIVBYZERO);
    // 0.5 becomes 0 once its fraction is dropped, so the zero test has to come after the
    // conversion.
    EXPECT_EQ(call("MOD", {in(7), dec("0.5")}).code, E_DIVBYZERO);
}

// Unlike MOD, the sign is taken before any loss of digits: -0.5 cut to an integer would give 0,
// and so would 1e-300 squeezed into a decimal.
TEST_F(rs1avfnum, sign) {
    EXPECT_EQ(lng(call("SIGN", {dec("-0.5")})), -1);
    EXPECT_EQ(lng(call("SIGN", {in(0)})), 0);
    EXPECT_EQ(lng(call("SIGN", {dbl("1e-300")})), 1);
    EXPECT_EQ(lng(call("SIGN", {in(-7)})), -1);
}

// ROUND takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3, while TRUNCATE moves
// towards zero, so -2.78 gives -2.7. A negative count works to the left of the point: 17 with -1
// rounds to 20, and 19 truncates to 10.
TEST_F(rs1avfnum, round_and_truncate) {
    struct {
        const char* fn;
        arg_t x;
        long n;
        const char* want;
    } cases[] = {
        {"ROUND", dec("2.5"), 0, "3"},
        {"ROUND", dec("-2.5"), 0, "-3"},
        {"ROUND", dec("1234.5678"), -2, "1200"},
        {"ROUND", dec("1234.5678"), 3, "1234.568"},
        {"ROUND", in(17), -1, "20"},
        {"ROUND", dbl("2.25"), 1, "2.3"},
        {"TRUNCATE", dec("-2.78"), 1, "-2.7"},
        {"TRUNCATE", dec("1234.5678"), -2, "1200"},
        {"TRUNCATE", in(19), -1, "10"},
    };
    for (auto& c : cases) {
        res_t r = call(c.fn, {c.x, in(c.n)});
        ASSERT_EQ(r.rc, 1) << c.fn;
        EXPECT_EQ(rs_atype_sqltype(cd, r.t), RSSQLDT_DECIMAL);
        dt_dfl_t want;
        ASSERT_TRUE(dt_dfl_setasciiz(&want, c.want));
        // Compared as decimal values, so the number of trailing zeros in the text form does not
        // matter.
        EXPECT_EQ(dt_dfl_compare(rs_aval_dfl(cd, r.t, r.v), want), 0) << c.fn << " " << c.want << " got " << text(r);
    }
    // Seventeen digits in either direction is refused; the TRUNCATE call further down shows that
    // 16 is still accepted.
    for (long n : {17L, -17L}) {
        res_t r = call("ROUND", {dec("1.5"), in(n)});
        EXPECT_EQ(r.code, E_FUNPARAMILLVALUE_SD);
        EXPECT_NE(lasttext.find("parameter #2"), std::string::npos) << lasttext;
    }
    EXPECT_EQ(call("TRUNCATE", {dec("1.5"), in(16)}).rc, 1);
    // A double that does not fit a decimal fails with the assignment's error.
    EXPECT_EQ(call("ROUND", {dbl("1e300"), in(0)}).code, E_ILLASSIGN_SS);
}

}  // namespace

}  // namespace rs1avfnum_test
