// Tests of the numeric getters, the arithmetic result type and the value
// compares across types.
#include "types/rs1avnu.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "types/rs0atype.h"
#include "types/rs0sysi.h"
#include "va_testutil.h"

namespace rs1avnu_test {

namespace {

// A context, types by name, and values made from text through the stored
// forms (so the compares here do not lean on the conversions under test).
class rs1avnu : public ::testing::Test {
protected:
    // Every call of the fixture takes this context, so SetUp makes it before any type or value,
    // and TearDown gives it up last.
    rs_sysi_t* cd = nullptr;
    // Types made by type() belong to the fixture; a test must not free them itself.
    std::vector<rs_atype_t*> types;
    // Each value is kept with its type, because rs_aval_free needs both.
    std::vector<std::pair<rs_atype_t*, rs_aval_t*>> vals;

    void SetUp() override { cd = rs_sysi_init(); }
    // The order matters: values go first, as freeing one still uses its type, then the types, then
    // the context that both frees take.
    void TearDown() override {
        for (auto& v : vals) rs_aval_free(cd, v.first, v.second);
        for (rs_atype_t* t : types) rs_atype_free(cd, t);
        rs_sysi_done(cd);
    }
    rs_atype_t* type(const char* name, const char* pars = nullptr) {
        rs_atype_t* t = rs_atype_create(cd, name, pars, true, nullptr);
        EXPECT_NE(t, nullptr) << name;
        types.push_back(t);
        return t;
    }
    // Hands the value to the fixture for release and returns the same pointer, so the builders
    // below can create and register in one expression.
    rs_aval_t* track(rs_atype_t* t, rs_aval_t* v) {
        vals.emplace_back(t, v);
        return v;
    }
    // Without n the length comes from strlen. An explicit n lets a text hold a zero byte, as in
    // "a\0b" with 3. The buffer must take the header, the text and a closing zero, so with a
    // five-byte header n may be at most 294.
    rs_aval_t* chr(rs_atype_t* t, const char* s, size_t n = std::string::npos) {
        rs_aval_t* v = track(t, rs_aval_create(cd, t));
        ss_byte_t buf[300];
        if (n == std::string::npos) n = std::strlen(s);
        // The text is put into its stored form first and set as it is, closing zero included, so
        // no number conversion takes part.
        EXPECT_TRUE(rs_aval_setva(cd, t, v, va_setdataandnull(va_of(buf), s, (va_index_t)n)));
        return v;
    }
    rs_aval_t* lng(rs_atype_t* t, ss_int4_t x) {
        rs_aval_t* v = track(t, rs_aval_create(cd, t));
        EXPECT_EQ(rs_aval_setlong(cd, t, v, x), 1);
        return v;
    }
    // Serves both REAL and DOUBLE PRECISION. The setter must return 1, so a number the type
    // refuses fails here and not later in a compare.
    rs_aval_t* dbl(rs_atype_t* t, double x) {
        rs_aval_t* v = track(t, rs_aval_create(cd, t));
        EXPECT_EQ(rs_aval_setdouble(cd, t, v, x), 1);
        return v;
    }
    // The text is parsed straight into a decimal and never passes through a double, so "12.01"
    // carries no binary rounding into the compares.
    rs_aval_t* dec(rs_atype_t* t, const char* s) {
        rs_aval_t* v = track(t, rs_aval_create(cd, t));
        dt_dfl_t d;
        EXPECT_TRUE(dt_dfl_setasciiz(&d, s));
        EXPECT_EQ(rs_aval_setdfl(cd, t, v, d), 1);
        return v;
    }
    rs_aval_t* date(rs_atype_t* t, const char* s) {
        rs_aval_t* v = track(t, rs_aval_create(cd, t));
        dt_date_t d;
        EXPECT_TRUE(dt_date_setasciiz(&d, nullptr, s));
        EXPECT_EQ(rs_aval_setdate(cd, t, v, &d), 1);
        return v;
    }
    // A decimal that has no text form comes back as the word "invalid", so a failed conversion can
    // be checked with the same string compare as a good one.
    std::string dfltext(dt_dfl_t d) {
        char buf[DT_DFL_TEXTBUFSIZE];
        if (!dt_dfl_getasciiz(d, buf, sizeof(buf))) return "invalid";
        return buf;
    }
};

// Text is read as a leading number: blanks are skipped and reading stops at the first character
// that does not fit, so "  -12abc" gives -12 and "abc" or an empty text gives 0. Fractions are cut
// toward zero, so -2.75 gives -2. Text and decimals beyond the range stop at the nearest bound,
// just as doubles do.
TEST_F(rs1avnu, GetLong) {
    rs_atype_t* vc = type("VARCHAR");
    rs_atype_t* i = type("INTEGER");
    rs_atype_t* r = type("REAL");
    rs_atype_t* d = type("DOUBLE PRECISION");
    rs_atype_t* n = type("DECIMAL");
    struct {
        rs_aval_t* v;
        rs_atype_t* t;
        ss_int4_t want;
    } cases[] = {
        {chr(vc, "  -12abc"), vc, -12},
        {chr(vc, "+7"), vc, 7},
        {chr(vc, "abc"), vc, 0},
        {chr(vc, ""), vc, 0},
        {chr(vc, "99999999999999999999"), vc, INT32_MAX},
        {chr(vc, "-2147483648"), vc, INT32_MIN},
        {chr(vc, "-99999999999"), vc, INT32_MIN},
        {lng(i, -5), i, -5},
        {dbl(r, -2.75), r, -2},
        {dbl(d, 2.99), d, 2},
        // Out of the 32-bit range: the nearest bound, never an undefined cast.
        {dbl(d, 1e20), d, INT32_MAX},
        {dbl(d, -1e20), d, INT32_MIN},
        {dbl(r, 1e30), r, INT32_MAX},
        {dec(n, "-12.9"), n, -12},
        {dec(n, "1e12"), n, INT32_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rs_avnu_getlong(cd, c.t, c.v), c.want)
            << rs_atype_name(cd, c.t) << " " << (c.t == vc ? rs_aval_charptr(cd, c.t, c.v) : "");
    }
}

TEST_F(rs1avnu, GetDoubleFloatAndDecimal) {
    rs_atype_t* vc = type("VARCHAR");
    rs_atype_t* i = type("INTEGER");
    rs_atype_t* r = type("REAL");
    rs_atype_t* d = type("DOUBLE PRECISION");
    rs_atype_t* n = type("DECIMAL");
    // Blanks on both sides and an exponent are accepted in text.
    EXPECT_EQ(rs_avnu_getdouble(cd, vc, chr(vc, " 1.5e3 ")), 1500.0);
    EXPECT_EQ(rs_avnu_getdouble(cd, vc, chr(vc, "junk")), 0.0);
    // -40000 does not fit in 16 bits, so a getter that went through a short would return 25536
    // here.
    EXPECT_EQ(rs_avnu_getdouble(cd, i, lng(i, -40000)), -40000.0);
    EXPECT_EQ(rs_avnu_getdouble(cd, r, dbl(r, 0.5)), 0.5);
    EXPECT_EQ(rs_avnu_getdouble(cd, n, dec(n, "12.25")), 12.25);
    // 0.1 has no exact binary form, so the expected value is the double rounded to the nearest
    // float, which is not equal to the double 0.1.
    EXPECT_EQ(rs_avnu_getfloat(cd, d, dbl(d, 0.1)), 0.1f);
    // A double beyond the float range narrows to an infinity, which the
    // REAL setter refuses.
    float f = rs_avnu_getfloat(cd, d, dbl(d, -1e300));
    EXPECT_TRUE(std::isinf(f) && f < 0);

    // The text of a whole decimal ends in a point. The smallest integer is used because its
    // positive counterpart does not fit in 32 bits, so code that negates first would overflow.
    EXPECT_EQ(dfltext(rs_avnu_getdfl(cd, i, lng(i, INT32_MIN))), "-2147483648.");
    // The decimal is the short 0.1 and not the long binary expansion of the double.
    EXPECT_EQ(dfltext(rs_avnu_getdfl(cd, d, dbl(d, 0.1))), "0.1");
    EXPECT_EQ(dfltext(rs_avnu_getdfl(cd, r, dbl(r, 0.5))), "0.5");
    EXPECT_EQ(dfltext(rs_avnu_getdfl(cd, n, dec(n, "-3.125"))), "-3.125");
    EXPECT_EQ(dfltext(rs_avnu_getdfl(cd, vc, chr(vc, "42.5"))), "42.5");
    // 1e300 is too large for a decimal. The getter still returns a value, but one whose conversion
    // to text fails, so a caller has to check the result.
    EXPECT_EQ(dfltext(rs_avnu_getdfl(cd, d, dbl(d, 1e300))), "invalid");
}

// In these pairs two integer types give INTEGER, and a floating type on either side gives DOUBLE
// PRECISION, even against DECIMAL. The other pairs give DECIMAL, including the one with a
// character operand.
TEST_F(rs1avnu, ArithResultType) {
    struct {
        const char* a;
        const char* b;
        const char* want;
    } cases[] = {
        {"INTEGER", "SMALLINT", "INTEGER"},
        {"TINYINT", "INTEGER", "INTEGER"},
        {"REAL", "SMALLINT", "DOUBLE PRECISION"},
        {"DECIMAL", "FLOAT", "DOUBLE PRECISION"},
        {"DECIMAL", "INTEGER", "DECIMAL"},
        {"NUMERIC", "NUMERIC", "DECIMAL"},
        {"VARCHAR", "INTEGER", "DECIMAL"},
    };
    for (const auto& c : cases) {
        // The operand types belong to the fixture, but the result is a new type that the caller
        // owns. It is not tracked, so the loop has to free it.
        rs_atype_t* t = rs_avnu_arithtype(cd, type(c.a), type(c.b));
        EXPECT_STREQ(rs_atype_name(cd, t), c.want) << c.a << " " << c.b;
        // A DECIMAL result has length 16 and scale 2 whichever operands led to it.
        if (std::strcmp(c.want, "DECIMAL") == 0) {
            EXPECT_EQ(rs_atype_length(cd, t), 16u);
            EXPECT_EQ(rs_atype_scale(cd, t), 2);
        }
        EXPECT_TRUE(rs_atype_nullallowed(cd, t));
        rs_atype_free(cd, t);
    }
}

// The bytes compare as unsigned, so "\xe4" comes after "z". The length counts and not the first
// zero byte, so "a\0b" is greater than "a". Between two VARCHAR values "ab\x01" is less than "ab
// ", because 0x01 is below the blank 0x20.
TEST_F(rs1avnu, CompareWithinAClass) {
    rs_atype_t* ch = type("CHAR", "5");
    rs_atype_t* vc = type("VARCHAR");
    rs_atype_t* lv = type("LONG VARCHAR");
    rs_atype_t* vb = type("VARBINARY");
    rs_atype_t* i = type("INTEGER");
    rs_atype_t* sm = type("SMALLINT");
    rs_atype_t* dt = type("DATE");
    struct {
        rs_atype_t* t1;
        rs_aval_t* v1;
        rs_atype_t* t2;
        rs_aval_t* v2;
        int want;
    } cases[] = {
        // CHAR ignores trailing blanks, on both sides, against any
        // character type; the other types compare their bytes, so that
        // trailing blanks count and order as the stored keys do.
        {ch, chr(ch, "ab"), ch, chr(ch, "ab  "), 0},
        {ch, chr(ch, "ab"), vc, chr(vc, "ab  "), 0},
        {vc, chr(vc, "ab "), ch, chr(ch, "ab"), 0},
        {ch, chr(ch, "ab"), lv, chr(lv, "ab "), 0},
        {ch, chr(ch, "ab"), vc, chr(vc, "ab\x01"), -1},
        {vc, chr(vc, "ab  "), vc, chr(vc, "ab"), 1},
        {vc, chr(vc, "ab"), vc, chr(vc, "ab\x01"), -1},
        {vc, chr(vc, "ab\x01"), vc, chr(vc, "ab "), -1},
        {lv, chr(lv, "ab "), lv, chr(lv, "ab"), 1},
        {vc, chr(vc, "ab "), lv, chr(lv, "ab "), 0},
        {vc, chr(vc, "b"), vc, chr(vc, "ab   "), 1},
        {vc, chr(vc, "ab"), vc, chr(vc, "ab c"), -1},
        {vc, chr(vc, "ab"), vb, chr(vb, "ab "), -1},
        {vb, chr(vb, "ab"), vb, chr(vb, "ab "), -1},
        {vc, chr(vc, "a\0b", 3), vc, chr(vc, "a"), 1},
        {vc, chr(vc, "\xe4"), vc, chr(vc, "z"), 1},
        {i, lng(i, -3), sm, lng(sm, 2), -1},
        {i, lng(i, 300), sm, lng(sm, 300), 0},
        {dt, date(dt, "2001-01-02"), dt, date(dt, "2001-01-01"), 1},
    };
    for (size_t k = 0; k < std::size(cases); k++) {
        const auto& c = cases[k];
        // Starts as false, so the check after the call proves that the compare itself set it.
        bool succ = false;
        su_err_t* err = nullptr;
        int r = rs_avnu_cmp(cd, c.t1, c.v1, c.t2, c.v2, &succ, &err);
        // Only the sign of the result is relied on, so it is reduced to -1, 0 or 1 first; a result
        // of 7, for example, becomes 1 - 0 = 1.
        EXPECT_EQ((r > 0) - (r < 0), c.want) << k;
        EXPECT_TRUE(succ) << k;
        EXPECT_EQ(err, nullptr);
    }
}

// Neither side is cut down to the other's type. INTEGER 2 is less than REAL 2.5, which truncation
// would make equal, and INT32_MIN is greater than -2147483648.5 because the half is kept. Scale
// does not count either: 1.50 equals 1.5.
TEST_F(rs1avnu, CompareNumbersByValue) {
    rs_atype_t* i = type("INTEGER");
    rs_atype_t* r = type("REAL");
    rs_atype_t* d = type("DOUBLE PRECISION");
    rs_atype_t* n = type("DECIMAL");
    rs_atype_t* nm = type("NUMERIC", "10,3");
    struct {
        rs_atype_t* t1;
        rs_aval_t* v1;
        rs_atype_t* t2;
        rs_aval_t* v2;
        int want;
    } cases[] = {
        {i, lng(i, 2), r, dbl(r, 2.5), -1},
        {r, dbl(r, 2.5), i, lng(i, 2), 1},
        {i, lng(i, 3), d, dbl(d, 3.0), 0},
        {i, lng(i, -1), d, dbl(d, -0.5), -1},
        {i, lng(i, 12), n, dec(n, "12.00"), 0},
        {n, dec(n, "12.01"), i, lng(i, 12), 1},
        {i, lng(i, INT32_MIN), n, dec(n, "-2147483648.5"), 1},
        {n, dec(n, "0.1"), d, dbl(d, 0.2), -1},
        {d, dbl(d, 1e100), n, dec(n, "99999999999999"), 1},
        {r, dbl(r, 1.5), d, dbl(d, 1.5), 0},
        {n, dec(n, "1.50"), nm, dec(nm, "1.5"), 0},
        {n, dec(n, "-1.5"), nm, dec(nm, "1.5"), -1},
    };
    for (size_t k = 0; k < std::size(cases); k++) {
        const auto& c = cases[k];
        bool succ = false;
        int r = rs_avnu_cmp(cd, c.t1, c.v1, c.t2, c.v2, &succ, nullptr);
        EXPECT_EQ((r > 0) - (r < 0), c.want) << k;
        // Unlike the result above, this one is compared without reducing it to a sign, so
        // rs_avnu_cmpnumeric has to return exactly -1, 0 or 1.
        EXPECT_EQ(rs_avnu_cmpnumeric(cd, c.t1, c.v1, c.t2, c.v2), c.want) << k;
        EXPECT_TRUE(succ);
    }
    EXPECT_EQ(rs_avnu_cmpint(cd, i, lng(i, 5), i, lng(i, 7)), -1);
}

// The text is converted to the type of the other operand, on whichever side it stands, and the
// compare is then made in that type.
TEST_F(rs1avnu, CharacterAgainstOtherClassesIsConverted) {
    rs_atype_t* vc = type("VARCHAR");
    rs_atype_t* i = type("INTEGER");
    rs_atype_t* dt = type("DATE");
    bool succ = false;
    // The text 10 against the INTEGER 9: converted, greater (as text it
    // would be less).
    EXPECT_GT(rs_avnu_cmp(cd, vc, chr(vc, "10"), i, lng(i, 9), &succ, nullptr), 0);
    EXPECT_TRUE(succ);
    EXPECT_LT(rs_avnu_cmp(cd, i, lng(i, 9), vc, chr(vc, "10"), &succ, nullptr), 0);
    EXPECT_TRUE(succ);
    EXPECT_EQ(rs_avnu_cmp(cd, vc, chr(vc, "2001-01-01"), dt, date(dt, "2001-01-01"), &succ,
                          nullptr),
              0);
    EXPECT_TRUE(succ);
    // A text that does not convert: the assignment's error, no success.
    su_err_t* err = nullptr;
    // The result is ignored, since a failed conversion leaves no order to check; only the flag and
    // the error tell the caller what happened.
    rs_avnu_cmp(cd, vc, chr(vc, "abc"), i, lng(i, 1), &succ, &err);
    EXPECT_FALSE(succ);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(rs_error_code(cd, err), E_ILLASSIGN_SS);
    // The error is handed over to the caller, who has to free it.
    rs_error_free(cd, err);
}

TEST_F(rs1avnu, IncompatiblePairReports13108) {
    rs_atype_t* i = type("INTEGER");
    rs_atype_t* dt = type("DATE");
    // Starts as true, so that the false expected below must come from the call.
    bool succ = true;
    su_err_t* err = nullptr;
    // A failed compare still returns -1, the same as a real "less", so a caller has to look at
    // succ before trusting the sign.
    EXPECT_EQ(rs_avnu_cmp(cd, dt, date(dt, "2001-01-01"), i, lng(i, 1), &succ, &err), -1);
    EXPECT_FALSE(succ);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(rs_error_code(cd, err), E_CMPTYPECLASH_SS);
    rs_error_free(cd, err);
    // Without an error handle: not reported, compares as less.
    rs_aval_t* a = date(dt, "2001-01-01");
    rs_aval_t* b = lng(i, 1);
    // The -1 of the failed compare goes through the operator as usual: LT and NOTEQUAL come out
    // true and EQUAL false. The variant with a flag still clears succ when no error handle is
    // given.
    EXPECT_TRUE(rs_avnu_relopcmp(cd, dt, a, i, b, RS_RELOP_LT));
    EXPECT_FALSE(rs_avnu_relopcmp(cd, dt, a, i, b, RS_RELOP_EQUAL));
    EXPECT_TRUE(rs_avnu_relopcmp_err(cd, dt, a, i, b, RS_RELOP_NOTEQUAL, &succ, nullptr));
    EXPECT_FALSE(succ);
}

TEST_F(rs1avnu, RelopTruth) {
    rs_atype_t* i = type("INTEGER");
    rs_atype_t* d = type("DOUBLE PRECISION");
    rs_aval_t* one = lng(i, 1);
    rs_aval_t* two = dbl(d, 2.0);
    //                  EQ     NE     LT     GT     LE     GE
    bool lt[] = {false, true, true, false, true, false};
    bool eq[] = {true, false, false, false, true, true};
    // The operator value is the index into both tables, so their columns must stay in the numeric
    // order of the RS_RELOP constants. 0 to 5 are the valid values.
    for (int relop = 0; relop <= 5; relop++) {
        bool succ = false;
        EXPECT_EQ(rs_avnu_relopcmp(cd, i, one, d, two, relop), lt[relop]) << relop;
        EXPECT_EQ(rs_avnu_relopcmp_err(cd, i, one, i, one, relop, &succ, nullptr), eq[relop]);
        EXPECT_TRUE(succ);
    }
}

// Random numbers of every numeric class: the compare is antisymmetric and
// agrees with the exact order wherever the rule compares exactly (integer
// against integer, double and decimal; decimal against decimal; double
// against double).
TEST_F(rs1avnu, CompareAgreesWithExactOrderOnRandomValues) {
    rs_atype_t* i = type("INTEGER");
    rs_atype_t* d = type("DOUBLE PRECISION");
    rs_atype_t* n = type("DECIMAL");
    // Keeps the expected number next to the stored value, so the wanted order is worked out
    // without the code under test.
    struct num {
        rs_atype_t* t;
        rs_aval_t* v;
        long double exact;
    };
    std::vector<num> nums;
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    unsigned seed = 12345;
    // The unsigned multiplication wraps by definition. The low 8 bits are dropped because they
    // repeat after short cycles in such a generator; the next 16 give 0 to 65535.
    auto rnd = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFu;
    };
    for (int k = 0; k < 60; k++) {
        // Small magnitudes so that equal values across classes occur.
        ss_int4_t x = static_cast<ss_int4_t>(rnd() % 41) - 20;
        // Rounds 0, 20 and 40 use the smallest integer, rounds 10, 30 and 50 the largest.
        if (k % 10 == 0) x = k % 20 == 0 ? INT32_MIN : INT32_MAX;
        nums.push_back({i, lng(i, x), static_cast<long double>(x)});
        double y = (static_cast<int>(rnd() % 161) - 80) / 4.0;  // exact in binary
        nums.push_back({d, dbl(d, y), static_cast<long double>(y)});
        int m = static_cast<int>(rnd() % 4001) - 2000;
        int sc = static_cast<int>(rnd() % 3);
        // The decimal is written as digits with an exponent: m = -1234 and sc = 2 give "-1234e-2",
        // which is -12.34.
        std::string text = std::to_string(m) + "e-" + std::to_string(sc);
        long double ex = m;
        // Equal decimals end in equal quotients: 1230e-2 passes through exactly 123 before its
        // last division, just as 123e-1 starts from 123.
        for (int q = 0; q < sc; q++) ex /= 10;
        nums.push_back({n, dec(n, text.c_str()), ex});
    }
    for (const num& a : nums) {
        for (const num& b : nums) {
            bool succ = false;
            int c = rs_avnu_cmp(cd, a.t, a.v, b.t, b.v, &succ, nullptr);
            int r = rs_avnu_cmp(cd, b.t, b.v, a.t, a.v, &succ, nullptr);
            ASSERT_TRUE(succ);
            // Swapping the operands must turn the sign around. A value is also paired with itself,
            // where both signs have to be 0.
            ASSERT_EQ((c > 0) - (c < 0), -((r > 0) - (r < 0)));
            // Leaves out only DECIMAL against DOUBLE PRECISION, where just the swapped sign is
            // checked. Comparing type pointers is enough, as all the values share three type
            // objects.
            bool exact = a.t == i || b.t == i || a.t == b.t;
            if (exact) {
                int want = (a.exact > b.exact) - (a.exact < b.exact);
                ASSERT_EQ((c > 0) - (c < 0), want)
                    << rs_atype_name(cd, a.t) << " " << (double)a.exact << " vs "
                    << rs_atype_name(cd, b.t) << " " << (double)b.exact;
            }
        }
    }
}

TEST(rs1avnu_death, BadRelopAndDateGetterAreInternalErrors) {
    // Made by the parent, so that the child's leak check sees them held.
    vatest::scratch_dir dir;
    rs_atype_t* ti = rs_atype_createinteger(nullptr);
    rs_aval_t* vi = rs_aval_create(nullptr, ti);
    rs_aval_setlong(nullptr, ti, vi, 1);
    // 9 lies outside the operators 0 to 5. The error is expected to name rs0aval, although the
    // call goes in through rs_avnu_relopcmp.
    vatest::expect_internal_error(
        dir, [&] { rs_avnu_relopcmp(nullptr, ti, vi, ti, vi, 9); }, "rs0aval");
    rs_atype_t* td = rs_atype_createdate(nullptr);
    rs_aval_t* vd = rs_aval_create(nullptr, td);
    dt_date_t d;
    // Which date is stored does not matter: rs_avnu_getlong has to stop because of the type.
    dt_date_setcurdate(&d);
    rs_aval_setdate(nullptr, td, vd, &d);
    vatest::expect_internal_error(dir, [&] { rs_avnu_getlong(nullptr, td, vd); }, "rs1avnu");
    // No fixture cleans up here, so each value is freed by hand before its type.
    rs_aval_free(nullptr, td, vd);
    rs_atype_free(nullptr, td);
    rs_aval_free(nullptr, ti, vi);
    rs_atype_free(nullptr, ti);
}

}  // namespace

}  // namespace rs1avnu_test
