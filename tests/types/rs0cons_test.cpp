// Tests of search constraints (constant adaptation to the column's type,
// NULL constants, adaptation errors, flags), order-by items and search plans
// (ownership of key values, lists and arrays, references on relation and
// key).
#include "types/rs0cons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ssmem.h"
#include "table/tab1msg.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/uti0dyn.h"
#include "va_testutil.h"

namespace rs0cons_test {

namespace {

// A context with the table-level messages; types and values made by the
// helpers are freed with the fixture.
class rs0cons : public ::testing::Test {
protected:
    rs_sysi_t* cd = nullptr;
    std::vector<rs_atype_t*> types;
    // Each value is stored with its type, since both are needed to free it.
    std::vector<std::pair<rs_atype_t*, rs_aval_t*>> vals;

    void SetUp() override {
        // The error tests read message texts through rs_error_text, so the table-level messages
        // are registered before anything else.
        tb_srv_registermsgs();
        cd = rs_sysi_init();
    }
    void TearDown() override {
        // Values are freed first because rs_aval_free still uses their types. The constraints are
        // not tracked here: each test frees its own with rs_cons_free.
        for (auto& tv : vals) {
            rs_aval_free(cd, tv.first, tv.second);
        }
        for (rs_atype_t* t : types) {
            rs_atype_free(cd, t);
        }
        rs_sysi_done(cd);
    }
    // The types made here allow NULL, which the tests with NULL constants depend on.
    rs_atype_t* T(const char* name, const char* pars = nullptr) {
        rs_atype_t* t = rs_atype_create(cd, name, pars, true, nullptr);
        EXPECT_NE(t, nullptr) << name;
        types.push_back(t);
        return t;
    }
    // The new value is NULL until something is assigned, so a bare V(t) serves as the NULL
    // constant in the tests.
    rs_aval_t* V(rs_atype_t* t) {
        rs_aval_t* v = rs_aval_create(cd, t);
        vals.emplace_back(t, v);
        return v;
    }
    rs_aval_t* Vstr(rs_atype_t* t, const char* text) {
        rs_aval_t* v = V(t);
        EXPECT_EQ(rs_aval_setstr(cd, t, v, text), 1) << text;
        return v;
    }
    rs_aval_t* Vdouble(rs_atype_t* t, double d) {
        rs_aval_t* v = V(t);
        EXPECT_EQ(rs_aval_setdouble(cd, t, v, d), 1) << d;
        return v;
    }
    std::string text(rs_atype_t* t, rs_aval_t* v) {
        char buf[64];
        rs_aval_totext(cd, t, v, buf, sizeof(buf));
        return buf;
    }
};

// What a constraint became.
enum outcome_t { KEEP, ALWAYSFALSE, NOTNULL };

// One row of the table. The constant d is compared by relop, and newrelop and c are read only when
// the outcome is KEEP; the other rows leave them at 0.
struct intcase_t {
    double d;
    int relop;
    // KEEP means that the comparison can be expressed with a constant of the column's type.
    // ALWAYSFALSE means that no column value satisfies it, and NOTNULL that each value except NULL
    // does.
    outcome_t outcome;
    int newrelop;    // KEEP: the relop after adaptation
    long c;          // KEEP: the integer constant
};

// INTEGER column, DOUBLE constant: every relop, the integral and
// non-integral cases and the edges of the 32-bit range.
const intcase_t int_cases[] = {
    {2.5, RS_RELOP_EQUAL, ALWAYSFALSE, 0, 0},
    {2.5, RS_RELOP_NOTEQUAL, NOTNULL, 0, 0},
    {2.5, RS_RELOP_LT, KEEP, RS_RELOP_LT, 3},
    {2.5, RS_RELOP_GE, KEEP, RS_RELOP_GE, 3},
    {2.5, RS_RELOP_GT, KEEP, RS_RELOP_GT, 2},
    {2.5, RS_RELOP_LE, KEEP, RS_RELOP_LE, 2},
    {2.5, RS_RELOP_GT_VECTOR, KEEP, RS_RELOP_GT_VECTOR, 2},
    {2.5, RS_RELOP_GE_VECTOR, KEEP, RS_RELOP_GE_VECTOR, 3},
    {2.5, RS_RELOP_LT_VECTOR, KEEP, RS_RELOP_LT_VECTOR, 3},
    {2.5, RS_RELOP_LE_VECTOR, KEEP, RS_RELOP_LE_VECTOR, 2},
    {-2.5, RS_RELOP_LT, KEEP, RS_RELOP_LT, -2},
    {-2.5, RS_RELOP_GT, KEEP, RS_RELOP_GT, -3},
    {3.0, RS_RELOP_EQUAL, KEEP, RS_RELOP_EQUAL, 3},
    {3.0, RS_RELOP_NOTEQUAL, KEEP, RS_RELOP_NOTEQUAL, 3},
    {3.0, RS_RELOP_LT, KEEP, RS_RELOP_LT, 3},
    {1e10, RS_RELOP_EQUAL, ALWAYSFALSE, 0, 0},
    {1e10, RS_RELOP_NOTEQUAL, NOTNULL, 0, 0},
    {1e10, RS_RELOP_LT, NOTNULL, 0, 0},
    {1e10, RS_RELOP_LE, NOTNULL, 0, 0},
    {1e10, RS_RELOP_GT, ALWAYSFALSE, 0, 0},
    {1e10, RS_RELOP_GE, ALWAYSFALSE, 0, 0},
    {1e10, RS_RELOP_GT_VECTOR, ALWAYSFALSE, 0, 0},
    {1e10, RS_RELOP_GE_VECTOR, ALWAYSFALSE, 0, 0},
    {-1e10, RS_RELOP_EQUAL, ALWAYSFALSE, 0, 0},
    {-1e10, RS_RELOP_NOTEQUAL, NOTNULL, 0, 0},
    {-1e10, RS_RELOP_LT, ALWAYSFALSE, 0, 0},
    {-1e10, RS_RELOP_LE, ALWAYSFALSE, 0, 0},
    {-1e10, RS_RELOP_GT, NOTNULL, 0, 0},
    {-1e10, RS_RELOP_GE, NOTNULL, 0, 0},
    {-1e10, RS_RELOP_GT_VECTOR, NOTNULL, 0, 0},
    {-1e10, RS_RELOP_GE_VECTOR, NOTNULL, 0, 0},
    // Upper edge.
    {2147483646.5, RS_RELOP_GT, KEEP, RS_RELOP_EQUAL, 2147483647},
    {2147483646.5, RS_RELOP_GT_VECTOR, KEEP, RS_RELOP_EQUAL, 2147483647},
    {2147483646.0, RS_RELOP_GT, KEEP, RS_RELOP_EQUAL, 2147483647},
    {2147483647.0, RS_RELOP_GT, ALWAYSFALSE, 0, 0},
    {2147483647.0, RS_RELOP_GE, KEEP, RS_RELOP_EQUAL, 2147483647},
    {2147483646.5, RS_RELOP_GE, KEEP, RS_RELOP_EQUAL, 2147483647},
    {2147483646.5, RS_RELOP_GE_VECTOR, KEEP, RS_RELOP_EQUAL, 2147483647},
    {2147483645.5, RS_RELOP_GT, KEEP, RS_RELOP_GT, 2147483645},
    {2147483647.0, RS_RELOP_EQUAL, KEEP, RS_RELOP_EQUAL, 2147483647},
    {2147483647.0, RS_RELOP_LE, KEEP, RS_RELOP_LE, 2147483647},
    {2147483647.5, RS_RELOP_GE, ALWAYSFALSE, 0, 0},
    {2147483647.5, RS_RELOP_LT, NOTNULL, 0, 0},
    // Lower edge.
    {-2147483647.5, RS_RELOP_LT, KEEP, RS_RELOP_EQUAL, -2147483647L - 1},
    {-2147483647.0, RS_RELOP_LT, KEEP, RS_RELOP_EQUAL, -2147483647L - 1},
    {-2147483648.0, RS_RELOP_LT, ALWAYSFALSE, 0, 0},
    {-2147483648.0, RS_RELOP_LE, KEEP, RS_RELOP_EQUAL, -2147483647L - 1},
    {-2147483647.5, RS_RELOP_LE, KEEP, RS_RELOP_EQUAL, -2147483647L - 1},
    {-2147483648.0, RS_RELOP_EQUAL, KEEP, RS_RELOP_EQUAL, -2147483647L - 1},
    {-2147483648.0, RS_RELOP_GE, KEEP, RS_RELOP_GE, -2147483647L - 1},
    {-2147483646.5, RS_RELOP_LT, KEEP, RS_RELOP_LT, -2147483646},
    {-2147483648.5, RS_RELOP_GT, NOTNULL, 0, 0},
    {-2147483648.5, RS_RELOP_LE, ALWAYSFALSE, 0, 0},
};

// Checks a constraint against an outcome; for KEEP the constant is read as
// an integer of the column's type.
void expect_outcome(rs_sysi_t* cd, rs_cons_t* cons, rs_atype_t* col, int relop, outcome_t outcome,
                    int newrelop, long c, const std::string& what) {
    // Adds the row's description to any failure below, as all rows go through the same checks.
    SCOPED_TRACE(what);
    // A failed ASSERT leaves only this helper, so the calling loop goes on with its next row.
    ASSERT_NE(cons, nullptr);
    rs_atype_t* t = rs_cons_atype(cd, cons);
    rs_aval_t* v = rs_cons_aval(cd, cons);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(v, nullptr);
    switch (outcome) {
        case KEEP:
            EXPECT_FALSE(rs_cons_isalwaysfalse(cd, cons));
            EXPECT_EQ(rs_cons_relop(cd, cons), newrelop);
            // The adapted constant must have the column's SQL type and not the one it was given
            // with. Otherwise it could not be compared with the column's own values.
            EXPECT_EQ(rs_atype_sqltype(cd, t), rs_atype_sqltype(cd, col));
            // Checked before the number is read, because a NULL has no integer to compare.
            ASSERT_FALSE(rs_aval_isnull(cd, t, v));
            EXPECT_EQ(rs_aval_long(cd, t, v), c);
            break;
        case ALWAYSFALSE:
            EXPECT_TRUE(rs_cons_isalwaysfalse(cd, cons));
            // The relop stays as the caller gave it and the flag alone carries the verdict. The
            // constant is replaced by a NULL of type INTEGER with length 10, whatever the column's
            // type is.
            EXPECT_EQ(rs_cons_relop(cd, cons), relop);
            EXPECT_EQ(rs_atype_sqltype(cd, t), RSSQLDT_INTEGER);
            EXPECT_EQ(rs_atype_length(cd, t), 10u);
            EXPECT_TRUE(rs_aval_isnull(cd, t, v));
            break;
        case NOTNULL:
            EXPECT_FALSE(rs_cons_isalwaysfalse(cd, cons));
            // The comparison holds for all values the column can store, but a NULL in the column
            // must still be rejected. That is why it becomes IS NOT NULL and is not simply
            // dropped.
            EXPECT_EQ(rs_cons_relop(cd, cons), RS_RELOP_ISNOTNULL);
            EXPECT_EQ(rs_atype_sqltype(cd, t), RSSQLDT_INTEGER);
            EXPECT_TRUE(rs_aval_isnull(cd, t, v));
            break;
    }
}

// Appends the printed name of the relop, so it may be called only with a known one:
// rs_cons_relopname gives nullptr for others.
std::string describe(double d, int relop) {
    return std::string("col ") + rs_cons_relopname(relop) + " " + std::to_string(d);
}

// A fraction is rounded to the side that keeps the meaning. For an integer column "< 2.5" is "< 3"
// and ">= 2.5" is ">= 3", while "> 2.5" is "> 2" and "<= 2.5" is "<= 2". For negative constants
// the direction is the same: "< -2.5" becomes "< -2". At the edges a range with one integer left
// turns into an equality, so "> 2147483646.5" becomes "= 2147483647".
TEST_F(rs0cons, integer_column_double_constant_table) {
    rs_atype_t* col = T("INTEGER");
    rs_atype_t* dbl = T("DOUBLE PRECISION");
    for (const intcase_t& c : int_cases) {
        rs_aval_t* v = Vdouble(dbl, c.d);
        su_err_t* err = nullptr;
        rs_cons_t* cons = rs_cons_create(cd, c.relop, 3, dbl, v, -1, col, &err);
        // An always-false or not-null outcome is a normal result of adaptation and must not be
        // reported as an error.
        EXPECT_EQ(err, nullptr);
        // The column number 3 has to come through unchanged for all three outcomes.
        EXPECT_EQ(rs_cons_ano(cd, cons), 3);
        expect_outcome(cd, cons, col, c.relop, c.outcome, c.newrelop, c.c, describe(c.d, c.relop));
        rs_cons_free(cd, cons);
    }
}

// The rounding and range rules are the same when the constant is a DECIMAL or a REAL. The column
// is a SMALLINT here, so another integer type is covered as well.
TEST_F(rs0cons, integer_column_decimal_and_real_constants) {
    rs_atype_t* col = T("SMALLINT");
    rs_atype_t* dec = T("DECIMAL", "16,2");
    rs_atype_t* real = T("REAL");
    rs_aval_t* d25 = Vstr(dec, "2.5");
    rs_aval_t* r25 = V(real);
    // 2.5 has an exact binary form, so the REAL constant carries no rounding error into the test.
    ASSERT_EQ(rs_aval_setfloat(cd, real, r25, 2.5f), 1);
    // Far above the 32-bit integer range, so "<" holds for all non-NULL values and ">=" for none.
    rs_aval_t* dbig = Vstr(dec, "99999999999");

    struct {
        rs_atype_t* t;
        rs_aval_t* v;
        int relop;
        outcome_t outcome;
        int newrelop;
        long c;
    } cases[] = {
        {dec, d25, RS_RELOP_LT, KEEP, RS_RELOP_LT, 3},
        {dec, d25, RS_RELOP_GT, KEEP, RS_RELOP_GT, 2},
        {dec, d25, RS_RELOP_EQUAL, ALWAYSFALSE, 0, 0},
        {real, r25, RS_RELOP_LE, KEEP, RS_RELOP_LE, 2},
        {real, r25, RS_RELOP_NOTEQUAL, NOTNULL, 0, 0},
        {dec, dbig, RS_RELOP_LT, NOTNULL, 0, 0},
        {dec, dbig, RS_RELOP_GE, ALWAYSFALSE, 0, 0},
    };
    for (auto& c : cases) {
        rs_cons_t* cons = rs_cons_create(cd, c.relop, 0, c.t, c.v, -1, col, nullptr);
        expect_outcome(cd, cons, col, c.relop, c.outcome, c.newrelop, c.c,
                       rs_atype_name(cd, c.t) + std::string(" ") + rs_cons_relopname(c.relop));
        rs_cons_free(cd, cons);
    }
}

// REAL and DECIMAL columns: constants beyond the column's range decide the
// relop; inside it the constant is assigned to the column's type.
TEST_F(rs0cons, real_and_decimal_columns_out_of_range) {
    rs_atype_t* realcol = T("REAL");
    rs_atype_t* deccol = T("DECIMAL", "16,2");
    rs_atype_t* dbl = T("DOUBLE PRECISION");
    rs_atype_t* real = T("REAL");
    rs_aval_t* r1e20 = V(real);
    // 1e20 is an ordinary REAL value but has more digits than DECIMAL(16,2) can hold, so it is out
    // of range for the decimal column only.
    ASSERT_EQ(rs_aval_setfloat(cd, real, r1e20, 1e20f), 1);

    struct {
        rs_atype_t* col;
        rs_atype_t* t;
        rs_aval_t* v;
        int relop;
        outcome_t outcome;
    } cases[] = {
        {realcol, dbl, Vdouble(dbl, 1e39), RS_RELOP_EQUAL, ALWAYSFALSE},
        {realcol, dbl, Vdouble(dbl, 1e39), RS_RELOP_NOTEQUAL, NOTNULL},
        {realcol, dbl, Vdouble(dbl, 1e39), RS_RELOP_LT, NOTNULL},
        {realcol, dbl, Vdouble(dbl, 1e39), RS_RELOP_LE, NOTNULL},
        {realcol, dbl, Vdouble(dbl, 1e39), RS_RELOP_GT, ALWAYSFALSE},
        {realcol, dbl, Vdouble(dbl, 1e39), RS_RELOP_GE_VECTOR, ALWAYSFALSE},
        {realcol, dbl, Vdouble(dbl, -1e39), RS_RELOP_EQUAL, ALWAYSFALSE},
        {realcol, dbl, Vdouble(dbl, -1e39), RS_RELOP_NOTEQUAL, NOTNULL},
        {realcol, dbl, Vdouble(dbl, -1e39), RS_RELOP_LT, ALWAYSFALSE},
        {realcol, dbl, Vdouble(dbl, -1e39), RS_RELOP_LE, ALWAYSFALSE},
        {realcol, dbl, Vdouble(dbl, -1e39), RS_RELOP_GT, NOTNULL},
        {realcol, dbl, Vdouble(dbl, -1e39), RS_RELOP_GE, NOTNULL},
        {deccol, dbl, Vdouble(dbl, 1e17), RS_RELOP_GE, ALWAYSFALSE},
        {deccol, dbl, Vdouble(dbl, 1e17), RS_RELOP_EQUAL, ALWAYSFALSE},
        {deccol, dbl, Vdouble(dbl, 1e17), RS_RELOP_LT, NOTNULL},
        {deccol, dbl, Vdouble(dbl, -1e17), RS_RELOP_GT, NOTNULL},
        {deccol, dbl, Vdouble(dbl, -1e17), RS_RELOP_LE, ALWAYSFALSE},
        {deccol, real, r1e20, RS_RELOP_GE, ALWAYSFALSE},
        {deccol, real, r1e20, RS_RELOP_NOTEQUAL, NOTNULL},
    };
    for (auto& c : cases) {
        rs_cons_t* cons = rs_cons_create(cd, c.relop, 0, c.t, c.v, -1, c.col, nullptr);
        // The last two numbers are 0 because this table has no KEEP rows, so they are not read. A
        // constant above the range makes "<" and "<=" true for all non-NULL values and ">", ">="
        // and "=" false. One below the range swaps the two groups, except that "=" stays false.
        expect_outcome(cd, cons, c.col, c.relop, c.outcome, 0, 0,
                       std::string(rs_atype_name(cd, c.col)) + " " + rs_cons_relopname(c.relop) +
                           " " + text(c.t, c.v));
        rs_cons_free(cd, cons);
    }
}

TEST_F(rs0cons, real_and_decimal_columns_in_range_take_the_column_type) {
    rs_atype_t* realcol = T("REAL");
    rs_atype_t* deccol = T("DECIMAL", "16,2");
    rs_atype_t* dbl = T("DOUBLE PRECISION");
    rs_atype_t* dec = T("DECIMAL", "16,2");

    struct {
        rs_atype_t* col;
        rs_atype_t* t;
        rs_aval_t* v;
        const char* expect;
    } cases[] = {
        {realcol, dbl, Vdouble(dbl, 2.5), "2.5"},
        // The largest REAL is still inside the range.
        {realcol, dbl, Vdouble(dbl, 1.7014117331926443e+38), "1.70141e+38"},
        {realcol, dec, Vstr(dec, "1.25"), "1.25"},
        {deccol, dbl, Vdouble(dbl, 2.5), "2.5"},
        {deccol, dbl, Vdouble(dbl, -12345.25), "-12345.25"},
    };
    for (auto& c : cases) {
        su_err_t* err = nullptr;
        // The relop is "<" in each row, so a change of operator would show that an in-range
        // constant was wrongly treated as out of range.
        rs_cons_t* cons = rs_cons_create(cd, RS_RELOP_LT, 1, c.t, c.v, -1, c.col, &err);
        EXPECT_EQ(err, nullptr) << c.expect;
        EXPECT_EQ(rs_cons_relop(cd, cons), RS_RELOP_LT);
        EXPECT_FALSE(rs_cons_isalwaysfalse(cd, cons));
        rs_atype_t* t = rs_cons_atype(cd, cons);
        EXPECT_EQ(rs_atype_sqltype(cd, t), rs_atype_sqltype(cd, c.col));
        // Compared as text so that one check serves both column types. The printed form of a REAL
        // is short, as "1.70141e+38" shows, so it does not test the last digits.
        EXPECT_EQ(text(t, rs_cons_aval(cd, cons)), c.expect);
        rs_cons_free(cd, cons);
    }
}

TEST_F(rs0cons, failed_adaptation_errors) {
    rs_atype_t* datecol = T("DATE");
    rs_atype_t* intcol = T("INTEGER");
    rs_atype_t* vc = T("VARCHAR");
    rs_aval_t* xyz = Vstr(vc, "xyz");

    // The error object goes to the caller's out-parameter.
    su_err_t* err = nullptr;
    // A constraint is returned even though the constant cannot be converted. The caller therefore
    // has two objects to free, the error and the constraint.
    rs_cons_t* cons = rs_cons_create(cd, RS_RELOP_EQUAL, 0, vc, xyz, -1, datecol, &err);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(rs_error_code(cd, err), E_ILLDATECONST_S);
    // The code is kept in the constraint although the error object has gone to the caller.
    // cons_err stays null, so the object has one owner and is not freed twice.
    EXPECT_EQ(cons->cons_errcode, E_ILLDATECONST_S);
    EXPECT_EQ(cons->cons_err, nullptr);
    EXPECT_NE(std::string(rs_error_text(cd, err)).find("Illegal date/time/timestamp constant 'xyz'"),
              std::string::npos)
        << rs_error_text(cd, err);
    rs_error_free(cd, err);
    rs_cons_free(cd, cons);

    err = nullptr;
    cons = rs_cons_create(cd, RS_RELOP_LT, 0, vc, xyz, -1, intcol, &err);
    ASSERT_NE(err, nullptr);
    // The code depends on the column: the same text "xyz" gives the date error on a DATE column
    // and the general constraint error on an INTEGER one.
    EXPECT_EQ(rs_error_code(cd, err), E_ILLCONSTR);
    EXPECT_NE(std::string(rs_error_text(cd, err)).find("Illegal search constraint"),
              std::string::npos);
    rs_error_free(cd, err);
    rs_cons_free(cd, cons);

    // Without an out-parameter the constraint keeps the error and frees it.
    cons = rs_cons_create(cd, RS_RELOP_EQUAL, 0, vc, xyz, -1, datecol, nullptr);
    EXPECT_EQ(cons->cons_errcode, E_ILLDATECONST_S);
    // With nowhere to hand the error, the constraint owns it, and the later conversion or
    // rs_cons_free must release it.
    EXPECT_NE(cons->cons_err, nullptr);
    // Converting again frees the old error; a good constant clears the code.
    rs_aval_t* twelve = Vstr(vc, "12");
    // rs_cons_convert works on the existing constraint and returns the error code directly. It
    // also takes over the new relop and column number, which the checks below read back.
    EXPECT_EQ(rs_cons_convert(cd, cons, RS_RELOP_GE, 2, vc, xyz, intcol), E_ILLCONSTR);
    EXPECT_EQ(cons->cons_errcode, E_ILLCONSTR);
    // A return of 0 means success. The earlier failures must leave no trace, so both the code and
    // the error object are checked after it.
    EXPECT_EQ(rs_cons_convert(cd, cons, RS_RELOP_GE, 2, vc, twelve, intcol), 0);
    EXPECT_EQ(cons->cons_errcode, 0);
    EXPECT_EQ(cons->cons_err, nullptr);
    EXPECT_EQ(rs_cons_relop(cd, cons), RS_RELOP_GE);
    EXPECT_EQ(rs_cons_ano(cd, cons), 2);
    EXPECT_EQ(rs_aval_long(cd, rs_cons_atype(cd, cons), rs_cons_aval(cd, cons)), 12);
    rs_cons_free(cd, cons);

    // An always-false verdict belongs to the old constant only.
    rs_atype_t* dbl = T("DOUBLE PRECISION");
    cons = rs_cons_create(cd, RS_RELOP_EQUAL, 0, dbl, Vdouble(dbl, 2.5), -1, intcol, nullptr);
    EXPECT_TRUE(rs_cons_isalwaysfalse(cd, cons));
    // The first constant, 2.5, can never equal an integer, but 2.0 can. The flag has to be cleared
    // during the conversion, or the constraint would go on rejecting rows.
    EXPECT_EQ(rs_cons_convert(cd, cons, RS_RELOP_EQUAL, 0, dbl, Vdouble(dbl, 2.0), intcol), 0);
    EXPECT_FALSE(rs_cons_isalwaysfalse(cd, cons));
    EXPECT_EQ(rs_aval_long(cd, rs_cons_atype(cd, cons), rs_cons_aval(cd, cons)), 2);
    rs_cons_free(cd, cons);
}

TEST_F(rs0cons, null_constants_and_missing_values) {
    rs_atype_t* intcol = T("INTEGER");
    rs_atype_t* vc = T("VARCHAR", "20");
    rs_atype_t* dbl = T("DOUBLE PRECISION");
    rs_aval_t* nullv = V(vc);

    // Every comparison with a NULL constant is always false with INTEGER(10).
    for (int relop : std::vector<int>{RS_RELOP_EQUAL, RS_RELOP_NOTEQUAL, RS_RELOP_LT, RS_RELOP_GT, RS_RELOP_LE,
                      RS_RELOP_GE, RS_RELOP_LIKE, RS_RELOP_LT_VECTOR, RS_RELOP_GT_VECTOR,
                      RS_RELOP_LE_VECTOR, RS_RELOP_GE_VECTOR}) {
        rs_cons_t* cons = rs_cons_create(cd, relop, 0, vc, nullv, -1, intcol, nullptr);
        // The relop given is also the one expected back, since a NULL constant sets the flag and
        // leaves the operator alone. LIKE is in the list too.
        expect_outcome(cd, cons, intcol, relop, ALWAYSFALSE, 0, 0, rs_cons_relopname(relop));
        rs_cons_free(cd, cons);
    }

    // IS NULL keeps its relop and NULL value with the constant's type.
    rs_cons_t* cons = rs_cons_create(cd, RS_RELOP_ISNULL, 0, vc, nullv, -1, intcol, nullptr);
    EXPECT_FALSE(rs_cons_isalwaysfalse(cd, cons));
    EXPECT_EQ(rs_cons_relop(cd, cons), RS_RELOP_ISNULL);
    // The type remains VARCHAR although the column is INTEGER: IS NULL does not compare with the
    // constant, so there is nothing to adapt.
    EXPECT_EQ(rs_atype_sqltype(cd, rs_cons_atype(cd, cons)), RSSQLDT_VARCHAR);
    ASSERT_NE(rs_cons_aval(cd, cons), nullptr);
    EXPECT_TRUE(rs_aval_isnull(cd, rs_cons_atype(cd, cons), rs_cons_aval(cd, cons)));
    rs_cons_free(cd, cons);

    // IS NOT NULL without a value, with and without a constant type, gets a
    // NULL value.
    cons = rs_cons_create(cd, RS_RELOP_ISNOTNULL, 0, dbl, nullptr, -1, intcol, nullptr);
    // A missing value is filled in, so code that handles IS NULL and IS NOT NULL can read the
    // constant without testing for nullptr.
    ASSERT_NE(rs_cons_aval(cd, cons), nullptr);
    EXPECT_TRUE(rs_aval_isnull(cd, rs_cons_atype(cd, cons), rs_cons_aval(cd, cons)));
    EXPECT_EQ(rs_atype_sqltype(cd, rs_cons_atype(cd, cons)), RSSQLDT_DOUBLE);
    rs_cons_free(cd, cons);
    cons = rs_cons_create(cd, RS_RELOP_ISNULL, 4, nullptr, nullptr, -1, intcol, nullptr);
    ASSERT_NE(rs_cons_aval(cd, cons), nullptr);
    // With neither type nor value given, the constraint still ends up with a type. It is INTEGER
    // here, which is also the type of the column.
    EXPECT_EQ(rs_atype_sqltype(cd, rs_cons_atype(cd, cons)), RSSQLDT_INTEGER);
    rs_cons_free(cd, cons);

    // A parameter: the constant's type without a value, nothing adapted.
    cons = rs_cons_create(cd, RS_RELOP_LT, 0, dbl, nullptr, -1, intcol, nullptr);
    EXPECT_EQ(rs_atype_sqltype(cd, rs_cons_atype(cd, cons)), RSSQLDT_DOUBLE);
    // For a comparison the missing value stays nullptr, unlike for IS NOT NULL above. The type is
    // left as DOUBLE PRECISION because there is no number yet that could be rounded or checked
    // against the range.
    EXPECT_EQ(rs_cons_aval(cd, cons), nullptr);
    rs_cons_free(cd, cons);
}

TEST_F(rs0cons, copies_without_adaptation) {
    rs_atype_t* intcol = T("INTEGER");
    rs_atype_t* vccol = T("VARCHAR", "30");
    rs_atype_t* vc = T("VARCHAR", "10");
    rs_atype_t* dbl = T("DOUBLE PRECISION");
    rs_aval_t* pat = Vstr(vc, "a%");
    rs_aval_t* five = V(intcol);
    ASSERT_EQ(rs_aval_setlong(cd, intcol, five, 5), 1);

    // LIKE keeps its pattern, type and escape as given, even on another class.
    rs_cons_t* cons = rs_cons_create(cd, RS_RELOP_LIKE, 1, vc, pat, '\\', intcol, nullptr);
    // The length 10 shows that the pattern's own type was copied. The column is an INTEGER, so
    // converting "a%" to its type would have failed.
    EXPECT_EQ(rs_atype_length(cd, rs_cons_atype(cd, cons)), 10u);
    EXPECT_EQ(text(rs_cons_atype(cd, cons), rs_cons_aval(cd, cons)), "a%");
    EXPECT_EQ(rs_cons_escchar(cd, cons), '\\');
    // -1 stands for no escape character, the same value that the other constraints here are
    // created with.
    rs_cons_setescchar(cd, cons, -1);
    EXPECT_EQ(rs_cons_escchar(cd, cons), -1);
    rs_cons_free(cd, cons);

    // Same class: the constant's own type, a copy of its value.
    cons = rs_cons_create(cd, RS_RELOP_EQUAL, 1, vc, pat, -1, vccol, nullptr);
    // The two VARCHAR types differ only in length, so 10 instead of 30 shows which of them was
    // used.
    EXPECT_EQ(rs_atype_length(cd, rs_cons_atype(cd, cons)), 10u);
    // The constraint must hold a value of its own, because the caller's value is freed separately
    // by the fixture.
    EXPECT_NE(rs_cons_aval(cd, cons), pat);
    rs_cons_free(cd, cons);

    // Without a constant type: the column's type and the value copied.
    cons = rs_cons_create(cd, RS_RELOP_GT, 1, nullptr, five, -1, intcol, nullptr);
    EXPECT_EQ(rs_aval_long(cd, rs_cons_atype(cd, cons), rs_cons_aval(cd, cons)), 5);
    rs_cons_free(cd, cons);

    // An integer constant on a DOUBLE column has no special rule: assigned.
    cons = rs_cons_create(cd, RS_RELOP_GT, 1, intcol, five, -1, dbl, nullptr);
    // The constant goes from a narrower class to a wider one, so no rounding is involved and the
    // operator can stay as it is.
    EXPECT_EQ(rs_atype_sqltype(cd, rs_cons_atype(cd, cons)), RSSQLDT_DOUBLE);
    EXPECT_EQ(rs_aval_double(cd, rs_cons_atype(cd, cons), rs_cons_aval(cd, cons)), 5.0);
    rs_cons_free(cd, cons);
    // The source value is untouched by all of it.
    EXPECT_EQ(text(vc, pat), "a%");
}

// A constraint given a new constant in place against one made anew from
// the same arguments: the same fields where the value is taken as given,
// and a refusal (the constraint untouched) wherever rs_cons_create would
// adapt, mark or refuse the constant, or the shape differs.
TEST_F(rs0cons, revalue_in_place_matches_a_new_constraint) {
    rs_atype_t* intcol = T("INTEGER");
    rs_atype_t* vccol = T("VARCHAR", "30");
    rs_atype_t* vc = T("VARCHAR", "10");
    rs_atype_t* vc2 = T("VARCHAR", "12");
    rs_atype_t* dbl = T("DOUBLE PRECISION");
    rs_aval_t* five = V(intcol);
    rs_aval_t* seven = V(intcol);
    ASSERT_EQ(rs_aval_setlong(cd, intcol, five, 5), 1);
    ASSERT_EQ(rs_aval_setlong(cd, intcol, seven, 7), 1);
    rs_aval_t* intnull = V(intcol);
    rs_aval_t* abc = Vstr(vc, "abc");
    rs_aval_t* xy = Vstr(vc, "xy%");
    rs_aval_t* xy2 = Vstr(vc2, "xy");
    rs_aval_t* half = Vdouble(dbl, 2.5);
    // One full set of arguments, used both to create a constraint and to give an existing one a
    // new constant.
    struct args {
        int relop;
        int ano;
        rs_atype_t* atype;
        rs_aval_t* aval;
        int esc;
        rs_atype_t* col;
    };
    // The constraint is created from first and then offered again. The flag taken says whether the
    // offer must be accepted in place.
    struct cas {
        const char* what;
        args first;
        args again;
        bool taken;
    };
    // In the refused rows the constraint would need more than a new value. "after NULL" starts
    // from one that is marked always false, and "adapted before" starts from one whose 2.5 was
    // already turned into an INTEGER constant, so its type no longer matches the DOUBLE given.
    const cas cases[] = {
        {"an integer again", {RS_RELOP_EQUAL, 2, intcol, five, -1, intcol}, {RS_RELOP_EQUAL, 2, intcol, seven, -1, intcol},
         true},
        {"a range begin again", {RS_RELOP_GE, 2, intcol, five, -1, intcol}, {RS_RELOP_GE, 2, intcol, seven, -1, intcol},
         true},
        {"a string again", {RS_RELOP_EQUAL, 1, vc, abc, -1, vccol}, {RS_RELOP_EQUAL, 1, vc, xy, -1, vccol}, true},
        {"LIKE on another class", {RS_RELOP_LIKE, 2, vc, abc, '!', intcol}, {RS_RELOP_LIKE, 2, vc, xy, '!', intcol},
         true},
        {"the same value", {RS_RELOP_EQUAL, 2, intcol, five, -1, intcol}, {RS_RELOP_EQUAL, 2, intcol, five, -1, intcol},
         true},
        {"NULL: never true", {RS_RELOP_EQUAL, 2, intcol, five, -1, intcol},
         {RS_RELOP_EQUAL, 2, intcol, intnull, -1, intcol}, false},
        {"after NULL", {RS_RELOP_EQUAL, 2, intcol, intnull, -1, intcol}, {RS_RELOP_EQUAL, 2, intcol, five, -1, intcol},
         false},
        {"a constant to adapt", {RS_RELOP_EQUAL, 2, intcol, five, -1, intcol}, {RS_RELOP_EQUAL, 2, dbl, half, -1, intcol},
         false},
        {"adapted before", {RS_RELOP_LT, 2, dbl, half, -1, intcol}, {RS_RELOP_LT, 2, dbl, half, -1, intcol}, false},
        {"another operator", {RS_RELOP_EQUAL, 2, intcol, five, -1, intcol}, {RS_RELOP_GT, 2, intcol, seven, -1, intcol},
         false},
        {"another column", {RS_RELOP_EQUAL, 2, intcol, five, -1, intcol}, {RS_RELOP_EQUAL, 3, intcol, seven, -1, intcol},
         false},
        {"another escape", {RS_RELOP_LIKE, 1, vc, abc, '!', vccol}, {RS_RELOP_LIKE, 1, vc, xy, -1, vccol}, false},
        {"another constant type", {RS_RELOP_EQUAL, 1, vc, abc, -1, vccol}, {RS_RELOP_EQUAL, 1, vc2, xy2, -1, vccol},
         false},
        {"no constant type", {RS_RELOP_EQUAL, 2, nullptr, five, -1, intcol},
         {RS_RELOP_EQUAL, 2, nullptr, seven, -1, intcol}, false},
    };
    auto mk = [&](const args& a) { return rs_cons_create(cd, a.relop, a.ano, a.atype, a.aval, a.esc, a.col, nullptr); };
    // Puts the visible state of a constraint into one string, so that two constraints are compared
    // in one step. The flags and the error code are part of it, which the checks below rely on.
    auto fields = [&](rs_cons_t* c) {
        std::string f = std::to_string(rs_cons_relop(cd, c)) + "/" + std::to_string(rs_cons_ano(cd, c)) + "/" +
                        std::to_string(rs_cons_escchar(cd, c)) + "/" + std::to_string(c->cons_flags) + "/" +
                        std::to_string(c->cons_errcode);
        rs_atype_t* t = rs_cons_atype(cd, c);
        rs_aval_t* v = rs_cons_aval(cd, c);
        if (t != nullptr) {
            f += "/" + std::to_string(rs_atype_sqltype(cd, t)) + ":" + std::to_string(rs_atype_length(cd, t));
        }
        if (v != nullptr) {
            // NULL is written as a word of its own, so that it cannot be mistaken for an empty
            // string.
            f += rs_aval_isnull(cd, t, v) ? std::string("/NULL") : "/" + text(t, v);
        }
        return f;
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        rs_cons_t* c = mk(k.first);
        // Both flags are set on purpose. A fresh constraint has them clear, so an accepted revalue
        // must reset them to match it, while a refused one must leave them set.
        rs_cons_setsolved(cd, c, true);
        rs_cons_setestimated(cd, c, true);
        // Taken after the flags are set, so that a refusal which quietly cleared them would be
        // noticed.
        std::string before = fields(c);
        bool taken = rs_cons_revalue(cd, c, k.again.relop, k.again.ano, k.again.atype, k.again.aval, k.again.esc,
                                     k.again.col);
        EXPECT_EQ(taken, k.taken);
        if (taken) {
            rs_cons_t* fresh = mk(k.again);
            // The constraint built anew from the same arguments is the reference, so the test
            // follows rs_cons_create without repeating its rules here.
            EXPECT_EQ(fields(c), fields(fresh));
            EXPECT_NE(rs_cons_aval(cd, c), k.again.aval) << "a copy of the value";
            rs_cons_free(cd, fresh);
        } else {
            // After a refusal the caller may go on using the constraint or build another, so
            // nothing in it may have been half replaced.
            EXPECT_EQ(fields(c), before);
        }
        rs_cons_free(cd, c);
    }
    // The given values are untouched.
    EXPECT_EQ(text(intcol, seven), "7");
    EXPECT_EQ(text(vc, xy), "xy%");
}

TEST_F(rs0cons, flags_are_independent) {
    rs_atype_t* intcol = T("INTEGER");
    rs_aval_t* five = V(intcol);
    ASSERT_EQ(rs_aval_setlong(cd, intcol, five, 5), 1);
    rs_cons_t* cons = rs_cons_create(cd, RS_RELOP_LE, 0, intcol, five, -1, intcol, nullptr);
    // A new constraint starts with both flags clear, so the code that uses it has to set them
    // itself.
    EXPECT_FALSE(rs_cons_issolved(cd, cons));
    EXPECT_FALSE(rs_cons_isestimated(cd, cons));
    rs_cons_setsolved(cd, cons, true);
    rs_cons_setestimated(cd, cons, true);
    EXPECT_TRUE(rs_cons_issolved(cd, cons));
    EXPECT_TRUE(rs_cons_isestimated(cd, cons));
    EXPECT_FALSE(rs_cons_isalwaysfalse(cd, cons));
    // Clearing one flag must leave the others alone, as they share a single flags field.
    rs_cons_setsolved(cd, cons, false);
    EXPECT_FALSE(rs_cons_issolved(cd, cons));
    EXPECT_TRUE(rs_cons_isestimated(cd, cons));
    // Always false keeps an existing constant.
    rs_cons_setalwaysfalse(cd, cons);
    EXPECT_TRUE(rs_cons_isalwaysfalse(cd, cons));
    // The mark does not destroy the constant here. A NULL is put in only where the constraint was
    // made or adapted to be always false.
    EXPECT_EQ(rs_aval_long(cd, rs_cons_atype(cd, cons), rs_cons_aval(cd, cons)), 5);
    rs_cons_setestimated(cd, cons, false);
    EXPECT_TRUE(rs_cons_isalwaysfalse(cd, cons));
    // IS NOT NULL replaces it.
    rs_cons_setnotnull(cd, cons);
    EXPECT_EQ(rs_cons_relop(cd, cons), RS_RELOP_ISNOTNULL);
    // The 5 is gone and a NULL takes its place, as IS NOT NULL has no use for a constant.
    EXPECT_TRUE(rs_aval_isnull(cd, rs_cons_atype(cd, cons), rs_cons_aval(cd, cons)));
    rs_cons_free(cd, cons);
}

TEST(rs0cons_relop, printed_names) {
    struct {
        int relop;
        const char* name;
    } cases[] = {
        {RS_RELOP_EQUAL, "="},          {RS_RELOP_NOTEQUAL, "<>"},
        {RS_RELOP_LT, "<"},             {RS_RELOP_GT, ">"},
        {RS_RELOP_LE, "<="},            {RS_RELOP_GE, ">="},
        {RS_RELOP_LIKE, "LIKE"},        {RS_RELOP_ISNULL, "IS NULL"},
        {RS_RELOP_ISNOTNULL, "IS NOT NULL"}, {RS_RELOP_LT_VECTOR, "VECTOR(<)"},
        {RS_RELOP_GT_VECTOR, "VECTOR(>)"}, {RS_RELOP_LE_VECTOR, "VECTOR(<=)"},
        {RS_RELOP_GE_VECTOR, "VECTOR(>=)"},
    };
    for (auto& c : cases) {
        EXPECT_STREQ(rs_cons_relopname(c.relop), c.name);
    }
    // Numbers that are not relops give nullptr, so a caller must test the result before it prints
    // or appends it.
    EXPECT_EQ(rs_cons_relopname(9), nullptr);
    EXPECT_EQ(rs_cons_relopname(101), nullptr);
}

using rs0cons_death = rs0cons;

TEST_F(rs0cons_death, null_constant_with_unknown_relop_is_an_internal_error) {
    vatest::scratch_dir dir;
    rs_atype_t* intcol = T("INTEGER");
    // The constant has to be NULL to reach the check under test, which decides by relop what a
    // NULL constant means. The relop 9 is one that rs_cons_relopname does not know either.
    rs_aval_t* nullv = V(intcol);
    // The block runs in a child process. It enters the scratch directory and sends standard output
    // to standard error, because the pattern is matched against standard error only. The child
    // must exit with code 3 and name the source file of the constraint module.
    EXPECT_EXIT(
        {
            dir.enter();
            dup2(2, 1);
            rs_cons_create(cd, 9, 0, intcol, nullv, -1, intcol, nullptr);
        },
        ::testing::ExitedWithCode(3), "rs0cons\\.cpp");
}

TEST_F(rs0cons_death, adaptation_of_like_is_an_internal_error) {
    vatest::scratch_dir dir;
    rs_atype_t* intcol = T("INTEGER");
    rs_atype_t* dbl = T("DOUBLE PRECISION");
    rs_aval_t* v = Vdouble(dbl, 2.5);
    // Created with "<" first, as rs_cons_create would simply copy the constant of a LIKE and not
    // reach the adaptation.
    rs_cons_t* cons = rs_cons_create(cd, RS_RELOP_LT, 0, dbl, v, -1, intcol, nullptr);
    // rs_cons_convert goes on to adapt a DOUBLE constant to an INTEGER column, and LIKE has no
    // rounding or range rule there. The failure must be an internal error and not a wrong result.
    EXPECT_EXIT(
        {
            dir.enter();
            dup2(2, 1);
            rs_cons_convert(cd, cons, RS_RELOP_LIKE, 0, dbl, v, intcol);
        },
        ::testing::ExitedWithCode(3), "rs0cons\\.cpp");
    // The failed conversion took place in the child, so the parent's constraint is still the one
    // created above and has to be freed.
    rs_cons_free(cd, cons);
}

// ---- order-by items -----------------------------------------------------------

TEST(rs0cons_ob, fields) {
    // The calls get a null context throughout: an order-by item can be made, changed and freed
    // without one.
    rs_ob_t* ob = rs_ob_create(nullptr, 4, true);
    EXPECT_EQ(ob->ob_chk, RS_CHK_OB);
    EXPECT_EQ(rs_ob_ano(nullptr, ob), 4);
    EXPECT_TRUE(rs_ob_isasc(nullptr, ob));
    // A new item is unsolved, and whoever finds an order that satisfies it must set the flag.
    EXPECT_FALSE(rs_ob_issolved(nullptr, ob));
    rs_ob_setdesc(nullptr, ob);
    EXPECT_FALSE(rs_ob_isasc(nullptr, ob));
    rs_ob_setasc(nullptr, ob);
    EXPECT_TRUE(rs_ob_isasc(nullptr, ob));
    rs_ob_setsolved(nullptr, ob, true);
    EXPECT_TRUE(rs_ob_issolved(nullptr, ob));
    rs_ob_setsolved(nullptr, ob, false);
    EXPECT_FALSE(rs_ob_issolved(nullptr, ob));
    rs_ob_free(nullptr, ob);
    // The direction is also taken from the constructor, not only from the two setters tried above.
    rs_ob_t* desc = rs_ob_create(nullptr, 0, false);
    EXPECT_FALSE(rs_ob_isasc(nullptr, desc));
    rs_ob_free(nullptr, desc);
}

// ---- search plans -------------------------------------------------------------

// A relation with a clustering key and a secondary key, both held by the
// fixture; the plans under test add and drop their own references.
class rs0cons_pla : public ::testing::Test {
protected:
    rs_sysi_t* cd = nullptr;
    rs_ttype_t* ttype = nullptr;
    rs_relh_t* relh = nullptr;
    rs_key_t* clust = nullptr;
    rs_key_t* sec = nullptr;

    void SetUp() override {
        cd = rs_sysi_init();
        ttype = rs_ttype_create(cd);
        rs_entname_t* name = rs_entname_create("S", "T");
        relh = rs_relh_init(cd, name, 10042, ttype);
        // The name can be freed at once, since the relation header is used through the rest of the
        // test without it.
        rs_entname_free(name);
        // The two keys have the ids 7 and 8, which the tests read back through rs_pla_keyid.
        clust = rs_key_init(cd, "$CLUST", 7, true, true, false, false, 1);
        sec = rs_key_init(cd, "K2", 8, false, false, false, false, 1);
    }
    void TearDown() override {
        // The fixture drops its own references here. A plan that kept one would leave the key or
        // the relation alive after the test.
        rs_key_done(cd, sec);
        rs_key_done(cd, clust);
        rs_relh_done(cd, relh);
        rs_ttype_free(cd, ttype);
        rs_sysi_done(cd);
    }
    // Builds a key value and takes it out of the temporary tuple. Setting t.t to null keeps the
    // tuple's destructor from freeing it, so the caller owns the result and passes it on to the
    // plan.
    static vtpl_t* keyvalue(const vatest::fields_t& fs) {
        vatest::tuple t(fs);
        vtpl_t* v = t.t;
        t.t = nullptr;
        return v;
    }
};

// Counts the calls of the list callback below. It is shared by the whole program, so a test has to
// reset it before use.
int deleted = 0;
void count_delete(void* e) {
    deleted++;
    // The callback receives nothing but the entry, so the context is passed as null. It frees the
    // entry for real, which means that the plan must not free it again.
    rs_pla_consfree(nullptr, static_cast<rs_placons_t*>(e));
}

TEST_F(rs0cons_pla, plan_owns_its_pieces_and_holds_references) {
    // The counts are saved because creating the relation and the keys has already taken
    // references. The checks below look only at the difference.
    ss_uint4_t keylinks = clust->k_nlink;
    ss_uint4_t relhlinks = relh->rh_nlink;

    dynva_t c5 = nullptr;
    dynva_setlong(&c5, 5);
    // A list without a delete callback does not free its entries, so the plan has to do that when
    // it goes away. The test with count_delete covers the other case.
    su_list_t* keycons = su_list_init(nullptr);
    su_list_insertlast(keycons, rs_pla_conscreate(cd, 1, RS_RELOP_GT, c5, -1));
    su_list_insertlast(keycons, rs_pla_conscreate(cd, 2, RS_RELOP_LIKE, c5, '\\'));
    su_list_t* rowcons = su_list_init(nullptr);
    // The entry for IS NULL carries va_null as its constant.
    su_list_insertlast(rowcons, rs_pla_conscreate(cd, 3, RS_RELOP_ISNULL, va_null, -1));
    su_list_t* tref = su_list_init(nullptr);
    su_list_insertlast(tref, rs_pla_trefcreate(cd, -1, c5));
    su_list_insertlast(tref, rs_pla_trefcreate(cd, 2, nullptr));
    dynva_free(&c5);  // the entries hold their own copies
    // The array comes from SsMemAlloc because the plan takes it over and frees it. Memory from new
    // or the stack could not be passed here.
    int* sel = static_cast<int*>(SsMemAlloc(3 * sizeof(int)));
    sel[0] = 2;
    sel[1] = RS_PLA_SELECT_PLACEHOLDER;
    // The select list has no separate length, so this end mark must be the last element.
    sel[2] = RS_PLA_SELECT_END;
    vtpl_t* begin = keyvalue({"\x03", "a"});
    vtpl_t* end = keyvalue({"\x03", "b"});

    rs_pla_t* pla = rs_pla_init(cd, relh, clust, true, begin, true, end, false, keycons, rowcons,
                                tref, sel, true, 1, 2, 1);
    // The plan takes exactly one reference on the key and one on the relation, on top of those the
    // fixture holds.
    EXPECT_EQ(clust->k_nlink, keylinks + 1);
    EXPECT_EQ(relh->rh_nlink, relhlinks + 1);

    EXPECT_EQ(rs_pla_relh(cd, pla), relh);
    EXPECT_EQ(rs_pla_relid(cd, pla), 10042);
    EXPECT_EQ(rs_pla_key(cd, pla), clust);
    EXPECT_EQ(rs_pla_keyid(cd, pla), 7);
    EXPECT_TRUE(rs_pla_isclustering(cd, pla));
    EXPECT_TRUE(rs_pla_isnonempty(cd, pla));
    bool incl = false;
    // The same pointers must come back here and in the list checks below: the plan takes over the
    // objects and makes no copies. After rs_pla_init the test may not free them.
    EXPECT_EQ(rs_pla_rangebegin(cd, pla, &incl), begin);
    EXPECT_TRUE(incl);
    EXPECT_EQ(rs_pla_rangeend(cd, pla, &incl), end);
    // The variable was true from the call before, so false shows that it was really written.
    EXPECT_FALSE(incl);
    EXPECT_EQ(rs_pla_keyconslist(cd, pla), keycons);
    EXPECT_EQ(rs_pla_rowconslist(cd, pla), rowcons);
    EXPECT_EQ(rs_pla_treflist(cd, pla), tref);
    bool fetch = false;
    EXPECT_EQ(rs_pla_select(cd, pla, &fetch), sel);
    EXPECT_TRUE(fetch);
    int ncov = 0, nkey = 0, nrow = 0;
    // The three numbers come back in the order they were given to rs_pla_init. They are 1, 2 and
    // 1, so a swap of the middle one with a neighbour would be noticed.
    rs_pla_counts(cd, pla, &ncov, &nkey, &nrow);
    EXPECT_EQ(ncov, 1);
    EXPECT_EQ(nkey, 2);
    EXPECT_EQ(nrow, 1);

    rs_placons_t* pc = static_cast<rs_placons_t*>(su_list_firstdata(keycons));
    EXPECT_EQ(rs_pla_conskpno(cd, pc), 1);
    EXPECT_EQ(rs_pla_consrelop(cd, pc), RS_RELOP_GT);
    EXPECT_EQ(rs_pla_consescchar(cd, pc), -1);
    dynva_t expect5 = nullptr;
    dynva_setlong(&expect5, 5);
    // The bytes are compared and not the pointers, because the entry has a copy of its own and c5
    // has been freed by now.
    EXPECT_EQ(vatest::va_image(rs_pla_consva(cd, pc)), vatest::va_image(expect5));
    rs_platref_t* t0 = static_cast<rs_platref_t*>(su_list_firstdata(tref));
    // An entry that was created with a value is a constant, and its key part number is -1. The
    // next entry is the opposite case: key part 2 and no value.
    EXPECT_TRUE(rs_pla_trefisconst(cd, t0));
    EXPECT_EQ(rs_pla_trefkpno(cd, t0), -1);
    EXPECT_EQ(vatest::va_image(rs_pla_trefva(cd, t0)), vatest::va_image(expect5));
    rs_platref_t* t1 =
        static_cast<rs_platref_t*>(su_listnode_getdata(su_list_last(tref)));
    EXPECT_FALSE(rs_pla_trefisconst(cd, t1));
    EXPECT_EQ(rs_pla_trefva(cd, t1), nullptr);
    EXPECT_EQ(rs_pla_trefkpno(cd, t1), 2);
    dynva_free(&expect5);

    // A second holder keeps the plan and its references alive.
    rs_pla_link(cd, pla);
    // This gives up one of two holds, so neither the key's count nor the lists may change yet.
    rs_pla_done(cd, pla);
    EXPECT_EQ(clust->k_nlink, keylinks + 1);
    EXPECT_TRUE(rs_pla_isnonempty(cd, pla));
    EXPECT_EQ(rs_pla_keyconslist(cd, pla), keycons);
    // The last one drops the references and frees everything it owns (the
    // sanitizer build reports anything left).
    rs_pla_done(cd, pla);
    // The fixture's own references must be all that is left, so the counts are back at the saved
    // numbers.
    EXPECT_EQ(clust->k_nlink, keylinks);
    EXPECT_EQ(relh->rh_nlink, relhlinks);
}

TEST_F(rs0cons_pla, empty_plan_frees_only_its_references) {
    ss_uint4_t keylinks = sec->k_nlink;
    ss_uint4_t relhlinks = relh->rh_nlink;
    // No range, no lists and no select array are given. Each of them is optional, and the plan
    // must cope with null when it is read and when it is freed.
    rs_pla_t* pla = rs_pla_init(cd, relh, sec, false, nullptr, false, nullptr, false, nullptr,
                                nullptr, nullptr, nullptr, false, 0, 0, 0);
    EXPECT_FALSE(rs_pla_isnonempty(cd, pla));
    EXPECT_FALSE(rs_pla_isclustering(cd, pla));
    EXPECT_EQ(rs_pla_keyid(cd, pla), 8);
    // Starts as true so that the false below must come from the call. A range that has no begin
    // value is reported as not inclusive.
    bool incl = true;
    EXPECT_EQ(rs_pla_rangebegin(cd, pla, &incl), nullptr);
    EXPECT_FALSE(incl);
    // The fetch flag is an optional output, and null is accepted for it.
    EXPECT_EQ(rs_pla_select(cd, pla, nullptr), nullptr);
    EXPECT_EQ(sec->k_nlink, keylinks + 1);
    rs_pla_done(cd, pla);
    // The plan took a reference even though it is empty, so the last rs_pla_done has to give it
    // back in this case too.
    EXPECT_EQ(sec->k_nlink, keylinks);
    EXPECT_EQ(relh->rh_nlink, relhlinks);
}

TEST_F(rs0cons_pla, list_with_delete_callback_frees_entries_once) {
    // Reset here so that the result does not depend on which tests ran before.
    deleted = 0;
    su_list_t* keycons = su_list_init(count_delete);
    // One entry has no constant at all and the other has va_null. Freeing has to work for both.
    su_list_insertlast(keycons, rs_pla_conscreate(cd, 0, RS_RELOP_EQUAL, nullptr, -1));
    su_list_insertlast(keycons, rs_pla_conscreate(cd, 1, RS_RELOP_EQUAL, va_null, -1));
    rs_pla_t* pla = rs_pla_init(cd, relh, sec, true, keyvalue({"\x01"}), true, nullptr, false,
                                keycons, nullptr, nullptr, nullptr, false, 0, 2, 0);
    // Only the begin of the range was given, so the end is null, and the inclusive flag may be
    // left out.
    EXPECT_EQ(rs_pla_rangeend(cd, pla, nullptr), nullptr);
    rs_pla_done(cd, pla);
    // Exactly one call for each of the two entries. If the plan freed them itself and the list did
    // so again, the same memory would be released twice.
    EXPECT_EQ(deleted, 2);
}

}  // namespace

}  // namespace rs0cons_test
