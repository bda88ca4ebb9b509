// Tests of the value arithmetic (result types, the three kernels and their
// errors for every pair of classes) and the aggregate phases.
#include "types/rs1avar.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "table/tab1msg.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs1avfun.h"
#include "types/rs1avnu.h"
#include "va_testutil.h"

namespace rs1avar_test {

namespace {

// Fixture that owns everything a test creates. The helpers below put each type and value they make
// into the two lists, and arith adds its successful results, so a test may leave early through an
// ASSERT and TearDown still frees it all. Code that calls rs_atype_create or rs_aval_create
// directly must register the result itself, through types.push_back or track.
class rs1avar : public ::testing::Test {
protected:
    // Passed to nearly every rs_ call, so it must outlive all types and values.
    rs_sysi_t* cd = nullptr;
    std::vector<rs_atype_t*> types;
    // Each value is stored with its type because rs_aval_free needs both.
    std::vector<std::pair<rs_atype_t*, rs_aval_t*>> vals;

    // Runs before each test, as gtest builds a new fixture object per test. The two global calls
    // come before the context is created.
    void SetUp() override {
        tb_srv_registermsgs();
        rs_avfun_globalinit(0);
        cd = rs_sysi_init();
    }
    void TearDown() override {
        // Values go first, since freeing one still uses its type; then the types, and last the
        // context that both kinds of call take.
        for (auto& v : vals) rs_aval_free(cd, v.first, v.second);
        for (rs_atype_t* t : types) rs_atype_free(cd, t);
        rs_sysi_done(cd);
    }
    // Makes a new type object on each call, so two calls with the same name give two separate
    // types. pars holds the length or precision, as in "16,2". The check is an EXPECT because
    // gtest's ASSERT macros return without a value and cannot stand in a function that returns
    // one.
    rs_atype_t* type(const char* name, const char* pars = nullptr) {
        rs_atype_t* t = rs_atype_create(cd, name, pars, true, nullptr);
        EXPECT_NE(t, nullptr) << name;
        types.push_back(t);
        return t;
    }
    // Takes ownership for TearDown and hands the value back, so creation can be wrapped in one
    // expression.
    rs_aval_t* track(rs_atype_t* t, rs_aval_t* v) {
        vals.emplace_back(t, v);
        return v;
    }
    // Relies on a newly created value being NULL until something is assigned.
    rs_aval_t* null(rs_atype_t* t) { return track(t, rs_aval_create(cd, t)); }
    // A value of t from its text (the ordinary text assignment).
    rs_aval_t* val(rs_atype_t* t, const char* text) {
        // Tracked before the assignment, so the value is freed even when the text is refused.
        rs_aval_t* v = track(t, rs_aval_create(cd, t));
        EXPECT_EQ(rs_aval_setstrfmt(cd, t, v, text, nullptr), 1) << text;
        return v;
    }
    // Sets an integer through the long setter, whatever integer class t has; the EXPECT catches a
    // value the type will not take.
    rs_aval_t* lng(rs_atype_t* t, ss_int4_t x) {
        rs_aval_t* v = track(t, rs_aval_create(cd, t));
        EXPECT_EQ(rs_aval_setlong(cd, t, v, x), 1);
        return v;
    }
    rs_aval_t* dbl(rs_atype_t* t, double x) {
        rs_aval_t* v = track(t, rs_aval_create(cd, t));
        EXPECT_EQ(rs_aval_setdouble(cd, t, v, x), 1);
        return v;
    }
    // Runs the arithmetic; on success keeps the result for the checks.
    struct result {
        int ok = 0;
        int code = 0;
        rs_atype_t* atype = nullptr;
        rs_aval_t* aval = nullptr;
    };
    // Calls rs_avnu_arith and checks its output contract. On success there is no error, a result
    // type is set, and a value is set unless typeonly passed a null value address; the fixture
    // then owns both. On failure type and value stay null and an error object is set, whose code
    // is kept in r.code. As code stays 0 on success, a test that compares it with an error
    // constant also proves the failure.
    result arith(rs_atype_t* t1, rs_aval_t* v1, rs_atype_t* t2, rs_aval_t* v2, int op,
                 bool typeonly = false) {
        result r;
        su_err_t* err = nullptr;
        r.ok = rs_avnu_arith(cd, &r.atype, typeonly ? nullptr : &r.aval, t1, v1, t2, v2, op,
                             &err);
        if (r.ok) {
            EXPECT_EQ(err, nullptr);
            EXPECT_NE(r.atype, nullptr);
            types.push_back(r.atype);
            if (!typeonly) {
                EXPECT_NE(r.aval, nullptr);
                vals.emplace_back(r.atype, r.aval);
            } else {
                EXPECT_EQ(r.aval, nullptr);
            }
        } else {
            EXPECT_EQ(r.atype, nullptr);
            EXPECT_EQ(r.aval, nullptr);
            EXPECT_NE(err, nullptr);
            // The code has to be read out before su_err_done releases the error object.
            r.code = su_err_geterrcode(err);
            su_err_done(err);
        }
        return r;
    }
    // Gives NULL a printable form of its own, so that traces and comparisons never ask for the
    // text of a NULL value.
    std::string text(rs_atype_t* t, rs_aval_t* v) {
        if (rs_aval_isnull(cd, t, v)) return "(null)";
        char buf[100];
        rs_aval_totext(cd, t, v, buf, sizeof buf);
        return buf;
    }
    // Use only on a successful result that has a value: after a failure both pointers are null.
    std::string text(const result& r) { return text(r.atype, r.aval); }
};

// ---- integer kernel ---------------------------------------------------------

TEST_F(rs1avar, integer_kernel_results_and_errors) {
    rs_atype_t* i = type("INTEGER");
    // With err 0 the result must equal want; otherwise only the error code counts and want is a
    // filler. RS_AROP_UNMINUS has no use for b. Many rows sit on both sides of a 32-bit limit:
    // 65536 * -32768 is exactly INT_MIN, while the positive product is one past INT_MAX; 46340
    // squared is 2147395600, but 46341 squared is 2147488281 and overflows. Negative powers
    // truncate, so 2 ^ -1 gives 0, whereas 0 ^ -1 is a division by zero.
    struct {
        ss_int4_t a, b;
        int op;
        ss_int4_t want;
        int err;
    } cases[] = {
        {7, 2, RS_AROP_DIVIDE, 3, 0},
        {-7, 2, RS_AROP_DIVIDE, -3, 0},
        {7, -2, RS_AROP_DIVIDE, -3, 0},
        {7, 0, RS_AROP_DIVIDE, 0, E_DIVBYZERO},
        {INT_MIN, -1, RS_AROP_DIVIDE, 0, E_NUMERICOVERFLOW},
        {INT_MAX, 1, RS_AROP_PLUS, 0, E_NUMERICOVERFLOW},
        {INT_MAX - 1, 1, RS_AROP_PLUS, INT_MAX, 0},
        {INT_MIN, 1, RS_AROP_MINUS, 0, E_NUMERICOVERFLOW},
        {INT_MIN + 1, 1, RS_AROP_MINUS, INT_MIN, 0},
        {65536, 32768, RS_AROP_TIMES, 0, E_NUMERICOVERFLOW},
        {65536, -32768, RS_AROP_TIMES, INT_MIN, 0},
        {-46341, 46341, RS_AROP_TIMES, 0, E_NUMERICOVERFLOW},
        {INT_MIN, 0, RS_AROP_UNMINUS, 0, E_NUMERICOVERFLOW},
        {INT_MAX, 0, RS_AROP_UNMINUS, -INT_MAX, 0},
        {2, 10, RS_AROP_POWER, 1024, 0},
        {-2, 31, RS_AROP_POWER, INT_MIN, 0},
        {2, 31, RS_AROP_POWER, 0, E_NUMERICOVERFLOW},
        {3, 19, RS_AROP_POWER, 1162261467, 0},
        {3, 20, RS_AROP_POWER, 0, E_NUMERICOVERFLOW},
        {7, 0, RS_AROP_POWER, 1, 0},
        {0, 0, RS_AROP_POWER, 1, 0},
        {0, 5, RS_AROP_POWER, 0, 0},
        {1, INT_MAX, RS_AROP_POWER, 1, 0},
        {-1, INT_MAX, RS_AROP_POWER, -1, 0},
        {-1, -4, RS_AROP_POWER, 1, 0},
        {2, -1, RS_AROP_POWER, 0, 0},
        {0, -1, RS_AROP_POWER, 0, E_DIVBYZERO},
        {46340, 2, RS_AROP_POWER, 2147395600, 0},
        {46341, 2, RS_AROP_POWER, 0, E_NUMERICOVERFLOW},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output, since all rows share the same check lines.
        SCOPED_TRACE(::testing::Message() << c.a << " op" << c.op << " " << c.b);
        result r = arith(i, lng(i, c.a), i, lng(i, c.b), c.op);
        if (c.err == 0) {
            // ASSERT ends the test here on failure, because the lines after it read a type and
            // value that would be null.
            ASSERT_EQ(r.ok, 1);
            EXPECT_EQ(rs_atype_sqltype(cd, r.atype), RSSQLDT_INTEGER);
            EXPECT_EQ(rs_aval_long(cd, r.atype, r.aval), c.want);
        } else {
            EXPECT_EQ(r.ok, 0);
            EXPECT_EQ(r.code, c.err);
        }
    }
}

TEST_F(rs1avar, small_integer_classes_give_integer) {
    // 300 * 100 is 30000, which would still fit a SMALLINT, so the expected INTEGER shows that the
    // operand classes decide the result type and not the size of the answer. Each value is created
    // with one type object and passed with another of the same name.
    result r = arith(type("SMALLINT"), lng(type("SMALLINT"), 300), type("TINYINT"),
                     lng(type("TINYINT"), 100), RS_AROP_TIMES);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(rs_atype_sqltype(cd, r.atype), RSSQLDT_INTEGER);
    EXPECT_EQ(rs_aval_long(cd, r.atype, r.aval), 30000);
}

// ---- result types and class errors --------------------------------------------

TEST_F(rs1avar, result_type_for_every_pair_of_classes) {
    // Classes by row and column: INTEGER, REAL, DOUBLE, DECIMAL, DATE, VARCHAR.
    const char* names[] = {"INTEGER", "REAL", "DOUBLE PRECISION", "DECIMAL", "DATE", "VARCHAR"};
    // One valid text per class, in the order of names, for the pass that uses real values.
    const char* texts[] = {"3", "1.5", "2.25", "1.25", "2000-01-01", "x"};
    // Expected SQL type of a + b, or an error code (negative).
    const int I = RSSQLDT_INTEGER, D = RSSQLDT_DOUBLE, M = RSSQLDT_DECIMAL;
    // Errors are stored negated so that one matrix can hold both SQL types and error codes.
    const int C = -E_NOCHARARITH, T = -E_NODATEARITH, V = RSSQLDT_VARCHAR;
    // Rows are the left operand and columns the right; the matrix is symmetric, so operand order
    // never changes the outcome. DOUBLE wins over DECIMAL, and DECIMAL over INTEGER. A character
    // operand wins over a date when the error is chosen: DATE + VARCHAR gives the character error.
    // The only character pair that works is VARCHAR + VARCHAR.
    const int want[6][6] = {
        {I, D, D, M, T, C}, {D, D, D, D, T, C}, {D, D, D, D, T, C},
        {M, D, D, M, T, C}, {T, T, T, T, T, C}, {C, C, C, C, C, V},
    };
    for (int a = 0; a < 6; a++) {
        for (int b = 0; b < 6; b++) {
            SCOPED_TRACE(std::string(names[a]) + " + " + names[b]);
            rs_atype_t* t1 = type(names[a]);
            rs_atype_t* t2 = type(names[b]);
            // The first pass has null operand values and asks only for the type, the second
            // computes a value. Both must give the same type or error, so a class error has to be
            // found without looking at any value.
            for (bool typeonly : {true, false}) {
                result r = arith(t1, typeonly ? nullptr : val(t1, texts[a]), t2,
                                 typeonly ? nullptr : val(t2, texts[b]), RS_AROP_PLUS, typeonly);
                // Splits errors from types by size alone: it needs error codes above 1000 and no
                // SQL type code below -1000. A type code may still be a small negative number.
                if (want[a][b] < -1000) {
                    EXPECT_EQ(r.ok, 0);
                    EXPECT_EQ(r.code, -want[a][b]);
                } else {
                    ASSERT_EQ(r.ok, 1);
                    EXPECT_EQ(rs_atype_sqltype(cd, r.atype), want[a][b]);
                    // The operand was declared as plain DECIMAL, and the result is expected with
                    // precision 16 and scale 2 also when the other side is an INTEGER.
                    if (want[a][b] == M) {
                        EXPECT_EQ(rs_atype_length(cd, r.atype), 16u);
                        EXPECT_EQ(rs_atype_scale(cd, r.atype), 2);
                    }
                }
            }
        }
    }
}

TEST_F(rs1avar, mixed_class_values) {
    // An approximate and an integer operand meet in DOUBLE: 1.5 + 2 is 3.5.
    result r = arith(type("REAL"), val(type("REAL"), "1.5"), type("SMALLINT"),
                     lng(type("SMALLINT"), 2), RS_AROP_PLUS);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(rs_atype_sqltype(cd, r.atype), RSSQLDT_DOUBLE);
    EXPECT_DOUBLE_EQ(rs_aval_double(cd, r.atype, r.aval), 3.5);

    // 1.125 * 2 is 2.250, and the expected text carries no trailing zero.
    r = arith(type("DECIMAL", "10,3"), val(type("DECIMAL", "10,3"), "1.125"), type("INTEGER"),
              lng(type("INTEGER"), 2), RS_AROP_TIMES);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(rs_atype_sqltype(cd, r.atype), RSSQLDT_DECIMAL);
    EXPECT_EQ(text(r), "2.25");
}

TEST_F(rs1avar, character_operands) {
    rs_atype_t* v = type("VARCHAR");
    // For two character operands plus means concatenation.
    result r = arith(v, val(v, "a"), v, val(v, "b"), RS_AROP_PLUS);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(text(r), "ab");
    // The remaining operators must fail on the class, even though both operands are character
    // values.
    for (int op : {RS_AROP_MINUS, RS_AROP_TIMES, RS_AROP_DIVIDE, RS_AROP_POWER,
                   RS_AROP_UNMINUS}) {
        r = arith(v, val(v, "a"), v, val(v, "b"), op);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.code, E_NOCHARARITH);
    }
    rs_atype_t* i = type("INTEGER");
    // One character operand is enough for the error, on either side. The second case uses the text
    // "1" to show that a numeric string is not converted to a number.
    r = arith(v, val(v, "a"), i, lng(i, 1), RS_AROP_PLUS);
    EXPECT_EQ(r.code, E_NOCHARARITH);
    r = arith(i, lng(i, 1), v, val(v, "1"), RS_AROP_PLUS);
    EXPECT_EQ(r.code, E_NOCHARARITH);
}

TEST_F(rs1avar, date_operands) {
    rs_atype_t* d = type("DATE");
    rs_atype_t* i = type("INTEGER");
    result r = arith(d, val(d, "2000-01-01"), i, lng(i, 1), RS_AROP_PLUS);
    EXPECT_EQ(r.code, E_NODATEARITH);
    // A unary operator may come without a second operand: its type and value are both null here,
    // and the date error must still be reported.
    r = arith(d, val(d, "2000-01-01"), nullptr, nullptr, RS_AROP_UNMINUS);
    EXPECT_EQ(r.code, E_NODATEARITH);
}

// ---- NULLs ------------------------------------------------------------------------

TEST_F(rs1avar, null_operand_gives_null_in_every_kernel) {
    const char* names[] = {"INTEGER", "DOUBLE PRECISION", "DECIMAL"};
    const char* texts[] = {"3", "2.5", "1.25"};
    for (int a = 0; a < 3; a++) {
        rs_atype_t* t = type(names[a]);
        // Walks the operator codes as integers, so each code from RS_AROP_PLUS to RS_AROP_DIVIDE
        // has to be an operator that the three classes support.
        for (int op = RS_AROP_PLUS; op <= RS_AROP_DIVIDE; op++) {
            // NULL is tried on the right and then on the left; each time the call succeeds and
            // yields a NULL value, not an error.
            result r = arith(t, val(t, texts[a]), t, null(t), op);
            ASSERT_EQ(r.ok, 1) << names[a];
            EXPECT_TRUE(rs_aval_isnull(cd, r.atype, r.aval));
            r = arith(t, null(t), t, val(t, texts[a]), op);
            ASSERT_EQ(r.ok, 1);
            EXPECT_TRUE(rs_aval_isnull(cd, r.atype, r.aval));
        }
        // Even a zero divisor gives NULL when the dividend is NULL.
        result r = arith(t, null(t), t, val(t, "0"), RS_AROP_DIVIDE);
        EXPECT_EQ(r.ok, 1);
    }
    rs_atype_t* v = type("VARCHAR");
    // Concatenation follows the same rule: NULL + "b" is NULL, not "b".
    result r = arith(v, null(v), v, val(v, "b"), RS_AROP_PLUS);
    ASSERT_EQ(r.ok, 1);
    EXPECT_TRUE(rs_aval_isnull(cd, r.atype, r.aval));
}

// ---- double kernel -----------------------------------------------------------------

TEST_F(rs1avar, double_kernel) {
    rs_atype_t* d = type("DOUBLE PRECISION");
    // 8e307 is a legal operand, but 8e307 + 8e307 is 1.6e308: still a finite C++ double, yet past
    // the setter's range, so a test for infinity alone would miss it. At the small end 1e-300 /
    // 1e10 is 1e-310, below the normal double range, and counts as out of range instead of
    // becoming 0. A true zero stays legal, as in 0 * 8e307. The root of -8 has no real value and
    // reports the range error, while 0 ^ -1 reports division by zero.
    struct {
        double a, b;
        int op;
        double want;
        int err;
    } cases[] = {
        // The DOUBLE setter's range ends at 8.988465674311579e+307.
        {1e307, 100, RS_AROP_TIMES, 0, E_NUMERICOUTOFRANGE},
        {0, 8e307, RS_AROP_TIMES, 0, 0},
        {8e307, 0, RS_AROP_TIMES, 0, 0},
        {1, 0, RS_AROP_DIVIDE, 0, E_DIVBYZERO},
        {0, 3, RS_AROP_DIVIDE, 0, 0},
        {1, 4, RS_AROP_DIVIDE, 0.25, 0},
        {1e-300, 1e10, RS_AROP_DIVIDE, 0, E_NUMERICOUTOFRANGE},
        {2, 0.5, RS_AROP_POWER, 1.4142135623730951, 0},
        {-8, 0.5, RS_AROP_POWER, 0, E_NUMERICOUTOFRANGE},
        {0, -1, RS_AROP_POWER, 0, E_DIVBYZERO},
        {10, 400, RS_AROP_POWER, 0, E_NUMERICOUTOFRANGE},
        {8e307, 8e307, RS_AROP_PLUS, 0, E_NUMERICOUTOFRANGE},
        {2.5, 0, RS_AROP_UNMINUS, -2.5, 0},
        {1.5, 0.25, RS_AROP_MINUS, 1.25, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " op" << c.op << " " << c.b);
        result r = arith(d, dbl(d, c.a), d, dbl(d, c.b), c.op);
        if (c.err == 0) {
            ASSERT_EQ(r.ok, 1);
            // Allows for rounding in the last few binary digits, which matters for the square root
            // of 2.
            EXPECT_DOUBLE_EQ(rs_aval_double(cd, r.atype, r.aval), c.want);
        } else {
            EXPECT_EQ(r.ok, 0);
            EXPECT_EQ(r.code, c.err);
        }
    }
}

// ---- decimal kernel ----------------------------------------------------------------

TEST_F(rs1avar, decimal_kernel) {
    rs_atype_t* m = type("DECIMAL", "16,2");
    // Numbers are given as text so that they reach the kernel as exact decimals. A divisor of
    // "0.00" must count as zero just like "0". The operand 99999999999999 has the 14 whole digits
    // that DECIMAL(16,2) leaves room for, and its square needs about 28. For an error row want is
    // null and is not read.
    struct {
        const char *a, *b;
        int op;
        const char* want;
        int err;
    } cases[] = {
        {"1.25", "2.5", RS_AROP_PLUS, "3.75", 0},
        {"1.25", "2.5", RS_AROP_MINUS, "-1.25", 0},
        {"1.5", "3", RS_AROP_TIMES, "4.5", 0},
        {"1", "4", RS_AROP_DIVIDE, "0.25", 0},
        {"1", "0", RS_AROP_DIVIDE, nullptr, E_DIVBYZERO},
        {"1", "0.00", RS_AROP_DIVIDE, nullptr, E_DIVBYZERO},
        {"1.5", "2", RS_AROP_POWER, nullptr, E_NODFLPOWARITH},
        {"1.5", "0", RS_AROP_UNMINUS, "-1.5", 0},
        {"99999999999999", "99999999999999", RS_AROP_TIMES, nullptr, E_NUMERICOVERFLOW},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " op" << c.op << " " << c.b);
        result r = arith(m, val(m, c.a), m, val(m, c.b), c.op);
        if (c.err == 0) {
            ASSERT_EQ(r.ok, 1);
            EXPECT_EQ(text(r), c.want);
        } else {
            EXPECT_EQ(r.ok, 0);
            EXPECT_EQ(r.code, c.err);
        }
    }
    // DECIMAL ^ INTEGER is also a decimal power.
    rs_atype_t* i = type("INTEGER");
    // Even 2 ^ 2 with whole numbers is refused: the class decides, not the value.
    result r = arith(m, val(m, "2"), i, lng(i, 2), RS_AROP_POWER);
    EXPECT_EQ(r.code, E_NODFLPOWARITH);
}

// Into a kept result (rs_avnu_arithinto, which adds and subtracts an
// integer and a whole decimal in 64-bit integers) against a new result of
// rs_avnu_arith (the decimal kernel): over integers and decimals at their
// edges (zero, both signs, the 32-bit bounds, the decimal mantissa's
// bounds, other scales, NULL), both operand orders and every operator,
// the same answer, the same error and the same stored bytes and decimal.
TEST_F(rs1avar, arithmetic_into_a_kept_result_is_the_plain_one) {
    rs_atype_t* it = type("INTEGER");
    rs_atype_t* st = type("SMALLINT");
    rs_atype_t* dt = type("DECIMAL", "16,2");
    // Each integer operand keeps its own type, because SMALLINT and INTEGER operands are mixed in
    // one list.
    std::vector<std::pair<rs_atype_t*, rs_aval_t*>> ints;
    for (ss_int4_t x : {0, 1, -1, 7, -7, 99, 100, 119, 120, -121, 65535, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1}) {
        ints.emplace_back(it, lng(it, x));
    }
    ints.emplace_back(st, lng(st, -32768));
    ints.emplace_back(st, lng(st, 3));
    ints.emplace_back(it, null(it));
    std::vector<rs_aval_t*> decs;
    for (const char* x : {"0", "7", "-7", "1", "-1", "100", "0.5", "-2.25", "7.00", "0.00", "99999999999999"}) {
        decs.push_back(val(dt, x));
    }
    decs.push_back(null(dt));
    // Decimals from their mantissa and scale: the mantissa's bounds, the
    // 32-bit bounds and sums that reach past them.
    const ss_int8_t mmax = (static_cast<ss_int8_t>(1) << 55) - 1;
    // With mmax = 2^55 - 1 the rows aim at both sides of the limit: mmax - INT_MAX plus INT_MAX
    // lands exactly on mmax, while mmax plus 1 is one past it. The rows {70, 1} and {-5, 1} stand
    // for 7.0 and -0.5.
    const struct {
        ss_int8_t m;
        int s;
    } ms[] = {{0, 0},        {7, 0},           {mmax, 0},        {-mmax - 1, 0},   {mmax - 1, 0},
              {-mmax, 0},    {mmax - INT_MAX, 0}, {-mmax + INT_MAX, 0}, {2147483648LL, 0}, {-2147483649LL, 0},
              {70, 1},       {-5, 1},          {0, 2},           {mmax, 3}};
    for (const auto& x : ms) {
        // Built from the mantissa directly, not from text; both calls must return 1, so even the
        // extreme mantissas have to be storable as operands.
        dt_dfl_t d{};
        ASSERT_EQ(dt_dfl_setmantscale(&d, x.m, x.s), 1) << x.m;
        rs_aval_t* v = track(dt, rs_aval_create(cd, dt));
        ASSERT_EQ(rs_aval_setdfl(cd, dt, v, d), 1) << x.m;
        decs.push_back(v);
    }
    rs_atype_t* keeptype = type("DECIMAL", "16,2");
    // One target serves all combinations, so whatever the previous round left in it must not show
    // in the next answer.
    rs_aval_t* keep = null(keeptype);
    // Counts the finished comparisons that add or subtract an INTEGER and a decimal, whichever
    // path computed them.
    long fast = 0;
    for (int op : {RS_AROP_PLUS, RS_AROP_MINUS, RS_AROP_TIMES, RS_AROP_DIVIDE, RS_AROP_POWER}) {
        for (auto& [t, i] : ints) {
            for (rs_aval_t* d : decs) {
                // Both orders are needed because minus, divide and power are not symmetric.
                for (bool intfirst : {true, false}) {
                    SCOPED_TRACE(::testing::Message() << "op " << op << " " << text(t, i) << (intfirst ? " first " : " second ")
                                                      << text(dt, d));
                    rs_atype_t* t1 = intfirst ? t : dt;
                    rs_aval_t* v1 = intfirst ? i : d;
                    rs_atype_t* t2 = intfirst ? dt : t;
                    rs_aval_t* v2 = intfirst ? d : i;
                    // The reference answer: a new type and value each time, computed from the same
                    // operands.
                    result want = arith(t1, v1, t2, v2, op);
                    su_err_t* err = nullptr;
                    int ok = rs_avnu_arithinto(cd, keeptype, keep, t1, v1, t2, v2, op, &err);
                    ASSERT_EQ(ok, want.ok);
                    if (!ok) {
                        ASSERT_NE(err, nullptr);
                        EXPECT_EQ(su_err_geterrcode(err), want.code);
                        su_err_done(err);
                        // After an error the target is set to NULL, so the next round starts from
                        // a known state and does not depend on what a failed call leaves behind.
                        rs_aval_setnull(cd, keeptype, keep);
                        continue;
                    }
                    EXPECT_EQ(err, nullptr);
                    // Both must agree on NULL before anything is read; for two NULLs there are no
                    // bytes left to compare.
                    ASSERT_EQ(rs_aval_isnull(cd, keeptype, keep), rs_aval_isnull(cd, want.atype, want.aval));
                    if (rs_aval_isnull(cd, keeptype, keep)) {
                        continue;
                    }
                    va_t* gv = rs_aval_va(cd, keeptype, keep);
                    va_t* wv = rs_aval_va(cd, want.atype, want.aval);
                    // Equal lengths are asserted first, so that memcmp stays inside both values.
                    ASSERT_EQ(va_grosslen(gv), va_grosslen(wv));
                    EXPECT_EQ(std::memcmp(gv, wv, va_grosslen(gv)), 0) << text(keeptype, keep) << " against " << text(want);
                    // Compared byte by byte rather than as numbers, so equal amounts with a
                    // different inner form would fail as well.
                    dt_dfl_t gd = rs_aval_dfl(cd, keeptype, keep);
                    dt_dfl_t wd = rs_aval_dfl(cd, want.atype, want.aval);
                    EXPECT_EQ(std::memcmp(&gd, &wd, sizeof gd), 0);
                    // Comparing type pointers leaves out the SMALLINT operands; errors and NULL
                    // results have already gone to the next round.
                    fast += (op == RS_AROP_PLUS || op == RS_AROP_MINUS) && t == it;
                }
            }
        }
    }
    // Guards against a loop that skips nearly everything: 15 integers, 25 decimals, 2 orders and 2
    // operators allow at most 1500 comparisons.
    EXPECT_GT(fast, 300);
}

// The one-call compare of a sum or difference with a third value, for
// decimals read fresh from their stored bytes and again from the value's
// cache: whenever it decides, the plain arithmetic and compare agree.
TEST_F(rs1avar, arithmetic_compare_decides_as_the_plain_path_does) {
    rs_atype_t* it = type("INTEGER");
    rs_atype_t* dt = type("DECIMAL", "16,2");
    // Every entry serves as first, second and third value, so 17 entries give 4913 triples per
    // operator and round.
    std::vector<std::pair<rs_atype_t*, rs_aval_t*>> ops;
    for (ss_int4_t x : {0, 7, -7, 1, INT_MAX, INT_MIN}) {
        ops.emplace_back(it, lng(it, x));
    }
    ops.emplace_back(it, null(it));
    for (const char* x : {"0", "7", "-7", "7.00", "0.5", "-2.25", "70.0", "99999999999999", "-0.01"}) {
        // A copy from the stored bytes has no cached decimal yet.
        rs_aval_t* v = val(dt, x);
        // The text setter may leave a decoded decimal in v, so only the stored bytes are carried
        // over to a second value. The flag check after it proves that this value starts without a
        // cache; otherwise the first round would not cover reading from the bytes.
        rs_aval_t* fresh = track(dt, rs_aval_create(cd, dt));
        ASSERT_EQ(rs_aval_setva(cd, dt, fresh, rs_aval_va(cd, dt, v)), 1) << x;
        ASSERT_EQ(fresh->ra_flags & RS_AVAL_CACHED, 0u) << x;
        ops.emplace_back(dt, fresh);
    }
    ops.emplace_back(dt, null(dt));
    long decided = 0;
    // The same value objects are used in both rounds, so whatever the first round cached in them
    // is there for the second.
    for (int round = 0; round < 2; round++) {
        for (int op : {RS_AROP_PLUS, RS_AROP_MINUS}) {
            for (auto& [t1, v1] : ops) {
                for (auto& [t2, v2] : ops) {
                    for (auto& [t3, v3] : ops) {
                        // Returns -1, 0 or 1 when it decides, and 2 when it leaves the case to the
                        // plain path.
                        int c = rs_avnu_arithcmp(cd, t1, v1, t2, v2, op, t3, v3);
                        if (c == 2) {
                            continue;
                        }
                        SCOPED_TRACE(::testing::Message() << "round " << round << " op " << op << " "
                                                          << text(t1, v1) << ", " << text(t2, v2) << " against "
                                                          << text(t3, v3));
                        ASSERT_TRUE(c >= -1 && c <= 1) << c;
                        result r = arith(t1, v1, t2, v2, op);
                        // A decision is allowed only where the plain arithmetic succeeds with a
                        // value that is not NULL. INT_MAX + 1 as two INTEGERs, or a sum with a
                        // NULL operand, must therefore come back as 2.
                        ASSERT_EQ(r.ok, 1);
                        ASSERT_FALSE(rs_aval_isnull(cd, r.atype, r.aval));
                        bool succ = true;
                        int w = rs_avnu_cmp(cd, r.atype, r.aval, t3, v3, &succ, nullptr);
                        ASSERT_TRUE(succ);
                        // Only the sign of rs_avnu_cmp is used, so the sizes of its results do not
                        // matter.
                        EXPECT_EQ(c, w < 0 ? -1 : w > 0 ? 1 : 0);
                        decided++;
                    }
                }
            }
        }
    }
    // Without this the test would pass even if the function answered 2 for everything.
    EXPECT_GT(decided, 1000);
}

// ---- aggregates --------------------------------------------------------------------

class rs1avar_aggr : public rs1avar {
protected:
    // What one aggregate carries from phase to phase. The call helper passes the addresses of all
    // three members, and rs_avnu_aggr fills them in.
    struct state {
        rs_atype_t* atype = nullptr;
        rs_aval_t* aval = nullptr;
        // Starts at a number that no count can have, so the check for 0 after RS_AGGR_START proves
        // that the phase wrote it.
        ss_int4_t count = -5;
    };
    // Holds pointers so that a state returned by run stays valid when later runs make the vector
    // grow.
    std::vector<state*> states;
    // Frees the states before the base class does its part, because the base ends by releasing cd.
    // Either member may still be null if a phase failed early.
    void TearDown() override {
        for (state* s : states) {
            if (s->aval != nullptr) rs_aval_free(cd, s->atype, s->aval);
            if (s->atype != nullptr) rs_atype_free(cd, s->atype);
            delete s;
        }
        rs1avar::TearDown();
    }
    // Runs one phase with at most one argument, passed as lists that end in a null pointer. A null
    // argtype passes no lists at all, which is how COUNT without a column is asked for. The error
    // code goes to p_code, or 0 if there was no error.
    int call(const char* name, int phase, rs_atype_t* argtype, rs_aval_t* argval, state* s,
             int* p_code = nullptr) {
        rs_atype_t* atypes[2] = {argtype, nullptr};
        rs_aval_t* avals[2] = {argval, nullptr};
        su_err_t* err = nullptr;
        int ok = rs_avnu_aggr(cd, name, phase, argtype != nullptr ? atypes : nullptr,
                              argtype != nullptr ? avals : nullptr, &s->count, &s->atype,
                              &s->aval, &err);
        if (p_code != nullptr) *p_code = err != nullptr ? su_err_geterrcode(err) : 0;
        su_err_done(err);
        return ok;
    }
    // Runs every phase over the rows; the state keeps the result.
    state* run(const char* name, rs_atype_t* argtype, const std::vector<rs_aval_t*>& rows) {
        // The order is fixed: TYPE settles the result type, START begins a group, ROW runs once
        // per value, END finishes. For COUNT without a column the rows are null pointers and only
        // their number matters.
        state* s = new state;
        states.push_back(s);
        EXPECT_EQ(call(name, RS_AGGR_TYPE, argtype, nullptr, s), 1);
        EXPECT_EQ(call(name, RS_AGGR_START, argtype, nullptr, s), 1);
        EXPECT_EQ(s->count, 0);
        for (rs_aval_t* v : rows) {
            EXPECT_EQ(call(name, RS_AGGR_ROW, argtype, v, s), 1);
        }
        EXPECT_EQ(call(name, RS_AGGR_END, argtype, nullptr, s), 1);
        return s;
    }
};

TEST_F(rs1avar_aggr, sum_and_avg_are_double_and_skip_nulls) {
    rs_atype_t* i = type("INTEGER");
    // The NULL is skipped in the sum and in the divisor: (1 + 2) / 2 is 1.5, where counting three
    // rows would give 1.
    state* s = run("AVG", i, {lng(i, 1), lng(i, 2), null(i)});
    EXPECT_EQ(rs_atype_sqltype(cd, s->atype), RSSQLDT_DOUBLE);
    EXPECT_TRUE(rs_atype_nullallowed(cd, s->atype));
    EXPECT_EQ(s->count, 2);
    EXPECT_DOUBLE_EQ(rs_aval_double(cd, s->atype, s->aval), 1.5);

    s = run("SUM", i, {lng(i, 1), null(i), lng(i, 2), lng(i, 4)});
    EXPECT_EQ(rs_atype_sqltype(cd, s->atype), RSSQLDT_DOUBLE);
    EXPECT_DOUBLE_EQ(rs_aval_double(cd, s->atype, s->aval), 7.0);

    rs_atype_t* m = type("DECIMAL", "10,2");
    // A DECIMAL argument is summed as a double too; 3.75 has an exact binary form.
    s = run("SUM", m, {val(m, "1.25"), val(m, "2.50")});
    EXPECT_DOUBLE_EQ(rs_aval_double(cd, s->atype, s->aval), 3.75);
}

TEST_F(rs1avar_aggr, no_rows_and_only_nulls_give_null) {
    rs_atype_t* i = type("INTEGER");
    for (const char* name : {"SUM", "AVG", "MIN", "MAX"}) {
        // With an empty list END follows START directly. The second run feeds only NULLs, which
        // must leave the count at 0 and the result NULL as well.
        state* s = run(name, i, {});
        EXPECT_TRUE(rs_aval_isnull(cd, s->atype, s->aval)) << name;
        s = run(name, i, {null(i), null(i)});
        EXPECT_TRUE(rs_aval_isnull(cd, s->atype, s->aval)) << name;
        EXPECT_EQ(s->count, 0);
    }
}

TEST_F(rs1avar_aggr, sum_overflow_reports_range) {
    rs_atype_t* d = type("DOUBLE PRECISION");
    // Driven phase by phase, because run expects each row to succeed.
    state* s = new state;
    states.push_back(s);
    ASSERT_EQ(call("SUM", RS_AGGR_TYPE, d, nullptr, s), 1);
    ASSERT_EQ(call("SUM", RS_AGGR_START, d, nullptr, s), 1);
    ASSERT_EQ(call("SUM", RS_AGGR_ROW, d, dbl(d, 8e307), s), 1);
    int code = 0;
    // 8e307 is a legal value, but adding it again gives 1.6e308, beyond the DOUBLE range. The
    // failed row must leave the earlier sum of 8e307 untouched.
    EXPECT_EQ(call("SUM", RS_AGGR_ROW, d, dbl(d, 8e307), s, &code), 0);
    EXPECT_EQ(code, E_NUMERICOUTOFRANGE);
    EXPECT_DOUBLE_EQ(rs_aval_double(cd, s->atype, s->aval), 8e307);
}

TEST_F(rs1avar_aggr, group_restart_reuses_the_result) {
    rs_atype_t* i = type("INTEGER");
    state* s = run("SUM", i, {lng(i, 5)});
    // A second START on a finished state begins a new group. It must clear the value to NULL and
    // the count to 0 in place, so the pointer stays the same and no second value is allocated.
    rs_aval_t* first = s->aval;
    ASSERT_EQ(call("SUM", RS_AGGR_START, i, nullptr, s), 1);
    EXPECT_EQ(s->aval, first);
    EXPECT_TRUE(rs_aval_isnull(cd, s->atype, s->aval));
    EXPECT_EQ(s->count, 0);
}

TEST_F(rs1avar_aggr, min_max_keep_the_argument_type) {
    rs_atype_t* v = type("VARCHAR", "20");
    // The largest value is neither first nor last and a NULL lies between, so neither keeping the
    // first row nor keeping the last one would pass. The declared length of 20 must carry over to
    // the result.
    state* s = run("MAX", v, {val(v, "a"), val(v, "c"), null(v), val(v, "b")});
    EXPECT_EQ(rs_atype_sqltype(cd, s->atype), RSSQLDT_VARCHAR);
    EXPECT_EQ(rs_atype_length(cd, s->atype), 20u);
    EXPECT_STREQ(rs_aval_charptr(cd, s->atype, s->aval), "c");
    s = run("MIN", v, {val(v, "b"), val(v, "a"), val(v, "c")});
    EXPECT_STREQ(rs_aval_charptr(cd, s->atype, s->aval), "a");

    // CHAR values equal but for trailing blanks: the first one stays.
    rs_atype_t* c = type("CHAR", "5");
    rs_aval_t* ab = track(c, rs_aval_create(cd, c));
    ss_byte_t buf[16];
    // Set from raw bytes with an explicit length, so that the two values differ in stored length,
    // 2 against 4, while comparing equal as CHAR.
    ASSERT_TRUE(rs_aval_setva(cd, c, ab, va_setdataandnull(va_of(buf), "ab", 2)));
    rs_aval_t* abb = track(c, rs_aval_create(cd, c));
    ASSERT_TRUE(rs_aval_setva(cd, c, abb, va_setdataandnull(va_of(buf), "ab  ", 4)));
    s = run("MAX", c, {ab, abb});
    va_index_t len = 0;
    rs_aval_chardata(cd, s->atype, s->aval, &len);
    // A length of 2 shows that an equal value does not replace the one already held.
    EXPECT_EQ(len, 2u);

    rs_atype_t* i = type("SMALLINT");
    // A type that does not allow NULL. The result type must allow it all the same, because a group
    // without rows gives NULL.
    rs_atype_t* nn = rs_atype_create(cd, "SMALLINT", nullptr, false, nullptr);
    types.push_back(nn);
    s = run("MIN", nn, {lng(i, 7), lng(i, -3), lng(i, 5)});
    EXPECT_EQ(rs_atype_sqltype(cd, s->atype), RSSQLDT_SMALLINT);
    EXPECT_TRUE(rs_atype_nullallowed(cd, s->atype));
    EXPECT_EQ(rs_aval_long(cd, s->atype, s->aval), -3);

    rs_atype_t* d = type("DATE");
    s = run("MAX", d, {val(d, "1999-12-31"), val(d, "2001-01-01"), val(d, "2000-06-15")});
    EXPECT_EQ(text(s->atype, s->aval), "2001-01-01");
}

TEST_F(rs1avar_aggr, count_star_and_count_column) {
    rs_atype_t* i = type("INTEGER");
    // Without an argument each row counts, even though its value pointer is null.
    state* s = run("COUNT", nullptr, {nullptr, nullptr, nullptr});
    EXPECT_EQ(rs_atype_sqltype(cd, s->atype), RSSQLDT_INTEGER);
    EXPECT_EQ(rs_aval_long(cd, s->atype, s->aval), 3);
    // With a column only the values that are not NULL count, so 1 and NULL give 1.
    s = run("COUNT", i, {lng(i, 1), null(i)});
    EXPECT_EQ(rs_aval_long(cd, s->atype, s->aval), 1);
    s = run("COUNT", i, {});
    // Unlike SUM or MIN, COUNT over no rows is 0 and not NULL.
    EXPECT_FALSE(rs_aval_isnull(cd, s->atype, s->aval));
    EXPECT_EQ(rs_aval_long(cd, s->atype, s->aval), 0);
}

TEST_F(rs1avar_aggr, argument_and_name_errors) {
    rs_atype_t* i = type("INTEGER");
    rs_atype_t* c = type("CHAR", "3");
    rs_atype_t* d = type("TIMESTAMP");
    // All of these must fail in the TYPE phase, before any row is seen. DATE and TIMESTAMP share
    // one error. Names must match exactly: "sum" in lower case and "COUNTS", which merely begins
    // with a known name, are both unknown.
    struct {
        const char* name;
        rs_atype_t* arg;
        int code;
    } cases[] = {
        {"SUM", c, E_NOSUMAVGCHAR}, {"AVG", type("VARCHAR"), E_NOSUMAVGCHAR},
        {"SUM", d, E_NOSUMAVGDATE}, {"AVG", type("DATE"), E_NOSUMAVGDATE},
        {"SUM", nullptr, E_ILLAGGRPRM_S}, {"AVG", nullptr, E_ILLAGGRPRM_S},
        {"MIN", nullptr, E_ILLAGGRPRM_S}, {"MAX", nullptr, E_ILLAGGRPRM_S},
        {"MEDIAN", i, E_AGGRNODEF_S},    {"sum", i, E_AGGRNODEF_S},
        {"COUNTS", nullptr, E_AGGRNODEF_S},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Not added to states: the failed call must leave atype null, so there is nothing to free.
        state s;
        int code = 0;
        EXPECT_EQ(call(k.name, RS_AGGR_TYPE, k.arg, nullptr, &s, &code), 0);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(s.atype, nullptr);
    }
    // A list without a first type, or with a second one.
    state s;
    su_err_t* err = nullptr;
    // A list that is present but empty is an error, even for COUNT; only a null list pointer means
    // no argument.
    rs_atype_t* none[1] = {nullptr};
    EXPECT_EQ(rs_avnu_aggr(cd, "COUNT", RS_AGGR_TYPE, none, nullptr, &s.count, &s.atype,
                           &s.aval, &err),
              0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), E_ILLAGGRPRM_S);
    // The message has to name the aggregate, not just carry the code.
    EXPECT_NE(std::strstr(su_err_geterrstr(err), "COUNT"), nullptr);
    su_err_done(err);
    err = nullptr;
    // Two types before the end marker are one too many. This call uses the START phase, so the
    // argument check may not be limited to TYPE.
    rs_atype_t* two[3] = {i, i, nullptr};
    EXPECT_EQ(rs_avnu_aggr(cd, "MAX", RS_AGGR_START, two, nullptr, &s.count, &s.atype, &s.aval,
                           &err),
              0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), E_ILLAGGRPRM_S);
    su_err_done(err);
}

TEST_F(rs1avar_aggr, phase_out_of_range_is_internal_error) {
    rs_atype_t* i = type("INTEGER");
    state s;
    vatest::scratch_dir dir;
    // Phase 4 must stay outside the valid phases for this test to hold. The call is handed over as
    // a lambda so that the helper runs it and can observe the internal error.
    vatest::expect_internal_error(dir, [&] { call("SUM", 4, i, nullptr, &s); }, "rs1avar");
}

}  // namespace

}  // namespace rs1avar_test
