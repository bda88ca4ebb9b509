// est1est tests: the combination rule, each operator's selectivity as a key
// bound and as a row filter, the LIKE rule, the per-key lines and the key
// choice in test mode, delay rounding and its cap, the empty-cardinality
// rule, ORDER BY items and the single-row and full-scan flags, settings out
// of range, and sampling over an engine database.
#include "table/est1est.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/dbe4tupl_fixture.h"
#include "est_testrel.h"
#include "table/est1pla.h"
#include "table/tab0tran.h"
#include "types/va_testutil.h"

namespace est1est_test {

namespace {

using est_fx::A;
using est_fx::B;
using est_fx::C;
using est_fx::D;
using est_fx::keydef;
using est_fx::rel;
using est_fx::val;

// Every test leaves the estimator's process-wide modes off.
class est1est : public ::testing::Test {
protected:
    // This runs after a failed assertion too, so a test that switched test mode on and stopped
    // early cannot leak it into the next one.
    void TearDown() override { est_modesoff(); }
};

// The third field marks the key unique and the fourth the clustering key. The number is one more
// than the count of leading columns that identify a row: UC has 2, and = on C alone is enough to
// make its estimate a single row. A part written as {B, false} is descending.
const keydef CK = {"CK", 1001, true, true, 2, {{A}, {B}, {C}, {D}}};
const keydef SB = {"SB", 1002, false, false, 3, {{B}, {A}}};
const keydef UC = {"UC", 1003, true, false, 2, {{C}, {A}}};

struct estimate_t {
    std::string lines;
    std::string key;
    // Both delays count units of 100 microseconds, so a start of 70 stands for 7 ms.
    ss_int4_t start, rowdelay, rows;
    int norderby, isscan, needsdata;
};

// One estimate in test mode over n rows: the console lines and the figures.
estimate_t estimate(rel& r, su_list_t* cons, std::vector<int> proj, std::vector<rs_ob_t*> ob, long n) {
    // Test mode makes the estimator assume n rows and print one line for each key it prices, which
    // is what the capture below collects.
    est_testmode_on(r.cd, n);
    // The column list handed to the estimator ends at -1. proj is a copy, so the caller's vector
    // keeps its length.
    proj.push_back(-1);
    su_list_t* obl = su_list_init(nullptr);
    for (rs_ob_t* o : ob) {
        su_list_insertlast(obl, o);
    }
    // The capture encloses the one call that prints, so the returned lines hold nothing but the
    // per-key costs.
    testing::internal::CaptureStdout();
    est_estimate_t* e = est_estimate(r.cd, r.relh, cons, proj.data(), obl, 0);
    estimate_t out;
    out.lines = testing::internal::GetCapturedStdout();
    out.key = rs_key_name(r.cd, est_key(r.cd, e));
    est_delays(r.cd, e, &out.start, &out.rowdelay);
    EXPECT_EQ(est_rows(r.cd, e, &out.rows), 1);
    out.norderby = est_getnorderby(r.cd, e);
    out.isscan = est_isscan(r.cd, e);
    out.needsdata = est_needsdata(r.cd, e);
    // The last estimate is compared by address, so this has to run while e is still alive, before
    // est_free.
    EXPECT_EQ(est_lastestimate(), e);
    est_free(r.cd, e);
    // The list was created without a function to delete its data, so the items are freed one by
    // one. The caller gives up its ORDER BY items by calling this helper and must not use them
    // afterwards.
    for (rs_ob_t* o : ob) {
        rs_ob_free(r.cd, o);
    }
    su_list_done(obl);
    return out;
}

TEST_F(est1est, factors_combine_by_the_damped_rule_with_a_floor) {
    rel r({CK});
    est_ctx_t* ctx = est_ctx_init(r.cd, r.relh, r.list({}));
    struct kase {
        std::vector<double> factors;
        double want;
    } cases[] = {
        {{}, 1.0},
        {{0.9, 0.9}, 0.81},
        {{0.05, 0.05}, 0.025},            // half the smaller beats the product
        {{0.5, 0.5, 0.5}, 0.125},
        {{0.2, 0.9}, 0.18},               // taken largest first
        {std::vector<double>(100, 0.01), 1e-20},
    };
    // Factors are taken largest first, and each step keeps the larger of the product and half the
    // smaller operand. Two of 0.9 give 0.81, since half of 0.9 is only 0.45; two of 0.05 give
    // 0.025, since the product is 0.0025. A hundred of 0.01 are halved 99 times, to about 1.6e-32,
    // and the floor lifts that to 1e-20.
    for (const kase& k : cases) {
        for (double f : k.factors) {
            est_sel_push(r.cd, ctx, f);
        }
        EXPECT_DOUBLE_EQ(est_sel_combine(r.cd, ctx), k.want) << k.factors.size() << " factors";
        // Combining also empties the pushed factors. The cases share one context, so a leftover
        // factor would change the result of the next case.
        EXPECT_EQ(ctx->ec_nsel, 0u);
    }
    est_ctx_done(r.cd, ctx);
}

TEST_F(est1est, each_operator_as_key_bound_and_as_row_filter) {
    // The basic LIKE selectivity, used when the pattern is unknown or has too little fixed text.
    // As 1/30 it is below the 0.05 of an equality.
    const double like = 1.0 / 30;
    struct kase {
        const char* what;
        int relop;
        int ano;
        val v;
        double bound, filter;
    } cases[] = {
        {"= 5", RS_RELOP_EQUAL, A, val::num(5), 0.05, 0.05},
        {"= ?", RS_RELOP_EQUAL, B, val::none(), 0.05, 0.05},
        {"<> 5", RS_RELOP_NOTEQUAL, A, val::num(5), 1.0, 0.9},
        {"< 5", RS_RELOP_LT, A, val::num(5), 0.2, 0.2},
        {"> 5", RS_RELOP_GT, A, val::num(5), 0.2, 0.2},
        {"<= 5", RS_RELOP_LE, A, val::num(5), 0.2, 0.2},
        {">= 5", RS_RELOP_GE, A, val::num(5), 0.2, 0.2},
        {"VECTOR(>) 5", RS_RELOP_GT_VECTOR, A, val::num(5), 0.2, 0.2},
        {"VECTOR(>=) 5", RS_RELOP_GE_VECTOR, A, val::num(5), 0.2, 0.2},
        {"LIKE ?", RS_RELOP_LIKE, C, val::none(), like, like},
        {"LIKE NULL", RS_RELOP_LIKE, C, val::null(), like, like},
        {"LIKE '%x'", RS_RELOP_LIKE, C, val::str("%x"), 1.0, like * 1.9},
        {"LIKE 'ab%'", RS_RELOP_LIKE, C, val::str("ab%"), 0.05, 0.05},
        {"IS NULL", RS_RELOP_ISNULL, A, val::null(), 1.0 / 3, 1.0 / 3},
        {"IS NOT NULL", RS_RELOP_ISNOTNULL, A, val::null(), 2.0 / 3, 2.0 / 3},
    };
    for (const kase& k : cases) {
        rel r({CK});
        rs_cons_t* c = r.cons(k.relop, k.ano, k.v);
        est_ctx_t* ctx = est_ctx_init(r.cd, r.relh, r.list({c}));
        // A bound says how much of the key range must be read, a filter how many rows pass. The
        // two differ where a condition cannot narrow a range: <> 5 reads everything (1.0) but
        // passes 0.9, and LIKE '%x' has no fixed prefix to start from, so it reads everything and
        // passes 1.9/30.
        EXPECT_DOUBLE_EQ(est_rangeconstrsel(r.cd, r.relh, ctx, c), k.bound) << k.what;
        EXPECT_DOUBLE_EQ(est_constrsel(r.cd, r.relh, ctx, c), k.filter) << k.what;
        est_ctx_done(r.cd, ctx);
    }
    // = without a value on a column that another = with a value fixes.
    rel r({CK});
    // The parameter must add no factor of its own. Counting both equalities at 0.05 would combine
    // to 0.025, although the second one says nothing new about how many rows have the fixed value.
    rs_cons_t* param = r.cons(RS_RELOP_EQUAL, A, val::none());
    rs_cons_t* fixed = r.cons(RS_RELOP_EQUAL, A, val::num(5));
    est_ctx_t* ctx = est_ctx_init(r.cd, r.relh, r.list({param, fixed}));
    EXPECT_DOUBLE_EQ(est_rangeconstrsel(r.cd, r.relh, ctx, param), 1.0);
    EXPECT_DOUBLE_EQ(est_constrsel(r.cd, r.relh, ctx, param), 1.0);
    est_ctx_done(r.cd, ctx);
}

TEST_F(est1est, an_operator_without_a_selectivity_is_an_internal_failure) {
    rel r({CK});
    vatest::scratch_dir dir;
    // The vector forms of > and >= are priced at 0.2 like the plain operators, but the vector
    // forms of < and <= have no selectivity, so asking for one has to end in an internal error
    // that names est1est.
    for (int relop : {int{RS_RELOP_LT_VECTOR}, int{RS_RELOP_LE_VECTOR}}) {
        rs_cons_t* c = r.cons(relop, A, val::num(5));
        est_ctx_t* ctx = est_ctx_init(r.cd, r.relh, r.list({c}));
        vatest::expect_internal_error(dir, [&] { (void)est_constrsel(r.cd, r.relh, ctx, c); }, "est1est");
        est_ctx_done(r.cd, ctx);
    }
}

// Two adjacent fixed characters at the start multiply 1/30 by 0.75, giving 0.025, which is raised
// to the equality selectivity 0.05; longer prefixes stay there. In "a_b" the fixed characters are
// not adjacent, so 1/30 stands. Each leading % multiplies by 1.9: five give about 24.8/30, or
// 0.83, while six would give about 47/30 and are capped at 1. A pattern that is empty or has
// nothing but wildcards passes every row.
TEST_F(est1est, like_rule_worked_values) {
    const double like = 1.0 / 30;
    struct kase {
        const char* pattern;
        double want;
    } cases[] = {
        {"a", like},
        {"a%", like},
        {"a_b", like},
        {"ab", 0.05},        // 1/30 x 0.75 falls to EqualSelectivity
        {"ab%", 0.05},
        {"abcdef", 0.05},
        {"%ab", like * 1.9},
        {"%", 1.0},
        {"_%", 1.0},
        {"", 1.0},
        {"%%%%%a", like * 1.9 * 1.9 * 1.9 * 1.9 * 1.9},
        {"%%%%%%a", 1.0},
    };
    for (const kase& k : cases) {
        rel r({CK});
        rs_cons_t* c = r.cons(RS_RELOP_LIKE, C, val::str(k.pattern));
        est_ctx_t* ctx = est_ctx_init(r.cd, r.relh, r.list({c}));
        // The value is read out of the constraint through its own type, so the estimator sees the
        // pattern just as a statement would supply it.
        EXPECT_DOUBLE_EQ(est_likesel(r.cd, r.relh, ctx, c, rs_aval_va(r.cd, c->cons_atype, c->cons_aval)), k.want)
            << "'" << k.pattern << "'";
        est_ctx_done(r.cd, ctx);
    }
    // Test mode skips the pattern.
    rel r({CK});
    est_testmode_on(r.cd, 10);
    rs_cons_t* c = r.cons(RS_RELOP_LIKE, C, val::str("abc"));
    est_ctx_t* ctx = est_ctx_init(r.cd, r.relh, r.list({c}));
    // Outside test mode a pattern starting with two fixed characters comes out at 0.05, as "ab"
    // and "abcdef" do above. Here "abc" keeps the plain 1/30, which shows that its text was not
    // looked at.
    EXPECT_DOUBLE_EQ(est_likesel(r.cd, r.relh, ctx, c, rs_aval_va(r.cd, c->cons_atype, c->cons_aval)), like);
    est_ctx_done(r.cd, ctx);
}

TEST_F(est1est, per_key_lines_and_the_key_choice) {
    // SB2 has SB's shape under another name and id.
    const keydef SB2 = {"SB2", 1004, false, false, 3, {{B}, {A}}};
    // The printed totals fit the delays. CK at 391 ms is a start of 7 ms plus 1000 rows at 0.384
    // ms, and 3.84 units round up to a row delay of 4. SB with data access is 8.4 ms plus 1000
    // rows at about 1.945 ms, rounded up to 20. UC is 13 ms plus one row at 0.6 ms.
    struct kase {
        const char* what;
        std::vector<keydef> keys;
        int eqcol;               // a constraint col = 'x' or = 5, or -1
        std::vector<int> proj;
        int obcol;               // ORDER BY this column ascending, or -1
        long n;
        // The lines show which keys were priced and in what order. When SB comes first and
        // delivers the ORDER BY column, CK can deliver none and is dropped without a line; when CK
        // comes first, both are priced.
        const char* lines;
        // Cost decides only between keys that are otherwise equal. UC wins at 13.60 ms against
        // 10.00 because = on C pins it to one row, and SB wins at 1953 ms against 391 because it
        // delivers the order. On equal cost the earlier key stays, so a later one must be strictly
        // cheaper.
        const char* key;
        ss_int4_t start, rowdelay, rows;
        // needsdata is 1 when the chosen key lacks a projected column: SB holds B and A, so
        // projecting D needs the data row, while projecting B alone does not. The clustering key
        // CK holds all four columns.
        int norderby, isscan, needsdata;
    } cases[] = {
        {"the clustering key alone", {CK}, -1, {A, D}, -1, 1000,
         "  Total time for key CK 391.00 milliseconds, norderby=0\n", "CK", 70, 4, 1000, 0, 1, 0},
        {"an exact tie keeps the earlier key", {CK, SB, SB2}, -1, {B}, -1, 1000,
         "  Total time for key CK 391.00 milliseconds, norderby=0\n"
         "  Total time for key SB 328.00 milliseconds, norderby=0\n"
         "  Total time for key SB2 328.00 milliseconds, norderby=0\n",
         "SB", 70, 4, 1000, 0, 1, 0},
        {"the tie the other way round", {CK, SB2, SB}, -1, {B}, -1, 1000,
         "  Total time for key CK 391.00 milliseconds, norderby=0\n"
         "  Total time for key SB2 328.00 milliseconds, norderby=0\n"
         "  Total time for key SB 328.00 milliseconds, norderby=0\n",
         "SB2", 70, 4, 1000, 0, 1, 0},
        {"a fixed unique key beats a cheaper scan", {CK, UC}, C, {A, D}, -1, 10,
         "  Total time for key CK 10.00 milliseconds, norderby=0\n"
         "  Total time for key UC 13.60 milliseconds, norderby=0\n",
         "UC", 130, 6, 1, 0, 0, 1},
        {"an ORDER BY item beats any cost", {CK, SB}, -1, {A, D}, B, 1000,
         "  Total time for key CK 391.00 milliseconds, norderby=0\n"
         "  Total time for key SB 1953.00 milliseconds, norderby=1\n",
         "SB", 84, 20, 1000, 1, 1, 1},
        {"a key that cannot win on ORDER BY is not priced", {SB, CK}, -1, {A, D}, B, 1000,
         "  Total time for key SB 1953.00 milliseconds, norderby=1\n", "SB", 84, 20, 1000, 1, 1, 1},
    };
    for (const kase& k : cases) {
        rel r(k.keys);
        std::vector<rs_cons_t*> cs;
        if (k.eqcol >= 0) {
            // The value must suit the column: C is compared with a string, the other columns with
            // a number.
            cs.push_back(r.cons(RS_RELOP_EQUAL, k.eqcol, k.eqcol == C ? val::str("x") : val::num(5)));
        }
        std::vector<rs_ob_t*> ob;
        if (k.obcol >= 0) {
            ob.push_back(rs_ob_create(r.cd, k.obcol, true));
        }
        estimate_t e = estimate(r, r.list(cs), k.proj, ob, k.n);
        EXPECT_EQ(e.lines, k.lines) << k.what;
        EXPECT_EQ(e.key, k.key) << k.what;
        EXPECT_EQ(e.start, k.start) << k.what;
        EXPECT_EQ(e.rowdelay, k.rowdelay) << k.what;
        EXPECT_EQ(e.rows, k.rows) << k.what;
        EXPECT_EQ(e.norderby, k.norderby) << k.what;
        EXPECT_EQ(e.isscan, k.isscan) << k.what;
        EXPECT_EQ(e.needsdata, k.needsdata) << k.what;
    }
}

TEST_F(est1est, above_information_level_4_the_per_key_lines_go_to_the_sql_info_output) {
    struct kase {
        int infolevel;
        bool written;
    } cases[] = {{4, false}, {5, true}, {8, true}};
    for (const kase& k : cases) {
        vatest::scratch_dir dir;
        const std::string name = dir.path + "/sqlinfo.out";
        {
            rel r({CK});
            // The output itself is opened at level 8 in every case, so what varies is the level
            // passed to est_estimate: 4 writes nothing, 5 and 8 do.
            rs_sysi_setsqlinfo(r.cd, 8, name.c_str());
            int proj[] = {A, -1};
            est_estimate_t* e = est_estimate(r.cd, r.relh, r.list({}), proj, r.list({}), k.infolevel);
            est_free(r.cd, e);
            // The output is switched off before the file is read back and before the relation goes
            // out of scope, so the connection no longer refers to it.
            rs_sysi_setsqlinfo(r.cd, 0, nullptr);
        }
        std::string text = tav_test::read_file(name);
        // Test mode is off here, so the cost is not a fixed figure. The text on either side of the
        // number is checked instead.
        EXPECT_EQ(text.find("  Total time for key CK ") != std::string::npos, k.written) << k.infolevel;
        EXPECT_EQ(text.find(" milliseconds, norderby=0\n") != std::string::npos, k.written) << k.infolevel;
        std::remove(name.c_str());
    }
}

TEST_F(est1est, delays_round_up_to_units_of_100_us_and_stop_at_one_hour) {
    // The start delay is 2000 + 0.2 x BlockAccessTime microseconds.
    struct kase {
        double bat;
        ss_int4_t start;
    } cases[] = {
        {25000.0, 70},
        {25005.0, 71},
        {17999989500.0, 35999999},
        {1.8e10, EST_MAXDELAY},
        {1e15, EST_MAXDELAY},
    };
    // With 25000 the start is 2000 + 5000 = 7000 microseconds, exactly 70 units; with 25005 it is
    // 7001, which rounds up to 71. With 17999989500 it is 3599999900, or 35999999 units, the last
    // value below the cap. With 1.8e10 it would be 36000020 units, past the 36000000 of one hour.
    for (const kase& k : cases) {
        rel r({CK});
        est_testmode_on(r.cd, 1);
        r.cfg->sc_blockaccesstime = k.bat;
        testing::internal::CaptureStdout();
        int proj[] = {A, -1};
        su_list_t* ob = r.list({});
        est_estimate_t* e = est_estimate(r.cd, r.relh, r.list({}), proj, ob, 0);
        (void)testing::internal::GetCapturedStdout();
        ss_int4_t start = 0, rowdelay = 0;
        est_delays(r.cd, e, &start, &rowdelay);
        EXPECT_EQ(start, k.start) << k.bat;
        // With 1e15 the start would be about 2e12 units, far beyond a 32-bit integer, so the cap
        // has to apply before the conversion. A negative delay here would show an overflow.
        EXPECT_GE(rowdelay, 0) << k.bat;
        est_free(r.cd, e);
    }
}

TEST_F(est1est, a_cardinality_of_0_rows_or_0_bytes_is_priced_as_1_row_of_100_bytes) {
    struct figures {
        ss_int4_t start, rowdelay, rows;
        bool operator==(const figures& o) const {
            return start == o.start && rowdelay == o.rowdelay && rows == o.rows;
        }
    };
    // Each call builds its own relation, so nothing an earlier estimate may have left on a handle
    // can make two results look alike. Test mode stays off, which lets the cardinality set here
    // take effect.
    auto estimateof = [](long ntuples, long nbytes) {
        rel r({CK});
        rs_relh_setcarddata(r.cd, r.relh, ntuples, nbytes);
        int proj[] = {A, -1};
        est_estimate_t* e = est_estimate(r.cd, r.relh, r.list({}), proj, r.list({}), 0);
        figures f{};
        est_delays(r.cd, e, &f.start, &f.rowdelay);
        (void)est_rows(r.cd, e, &f.rows);
        est_free(r.cd, e);
        return f;
    };
    // This is the reference that an empty cardinality must match in all three figures. If either
    // number is 0 the other is ignored too: 7 rows of 0 bytes are priced as one row, not seven. 3
    // rows of 300 bytes have the same row size but must differ.
    const figures one = estimateof(1, 100);
    EXPECT_EQ(one.rows, 1);
    struct kase {
        long ntuples, nbytes;
        bool asone;
    } cases[] = {{0, 0, true}, {7, 0, true}, {0, 700, true}, {3, 300, false}};
    for (const kase& k : cases) {
        EXPECT_EQ(estimateof(k.ntuples, k.nbytes) == one, k.asone) << k.ntuples << " rows, " << k.nbytes << " bytes";
    }
    // Test mode over 0 rows.
    rel r({CK});
    estimate_t e = estimate(r, r.list({}), {A}, {}, 0);
    EXPECT_EQ(e.rows, 1);
}

TEST_F(est1est, order_by_items_delivered_by_a_key) {
    const keydef AB = {"AB", 1005, false, false, 3, {{A}, {B}}};
    const keydef ABU = {"ABU", 1006, true, false, 3, {{A}, {B}}};
    const keydef ABD = {"ABD", 1007, false, false, 3, {{A}, {B, false}}};
    const keydef BD = {"BD", 1008, false, false, 2, {{B, false}}};
    struct kase {
        const char* what;
        const keydef* key;
        bool aeq5;
        std::vector<std::pair<int, bool>> ob;
        // The count is how many leading ORDER BY items the key delivers. A part fixed by = can be
        // skipped, so with a = 5 the key AB delivers b alone. Once the items cover every
        // identifying part of a unique key, whatever follows is delivered as well: a, b, d gives 3
        // on ABU. Asking for d alone gives 0, because a and b were not matched first.
        int want;
        // Both switches remove the NULLs that stop a nullable descending part from matching: one
        // by the condition, the other by the column's type. With either, BD delivers b descending
        // and the count goes from 0 to 1.
        bool bgt0 = false;      // a constraint b > 0 keeps NULLs out
        bool bnotnull = false;  // b is NOT NULL
    } cases[] = {
        {"a, b with a = 5", &AB, true, {{A, true}, {B, true}}, 2},
        {"b alone with a = 5", &AB, true, {{B, true}}, 1},
        {"b alone", &AB, false, {{B, true}}, 0},
        {"a descending", &AB, false, {{A, false}}, 0},
        {"a, d", &AB, false, {{A, true}, {D, true}}, 1},
        {"a, d on a unique key", &ABU, false, {{A, true}, {B, true}, {D, true}}, 3},
        {"d on a unique key", &ABU, false, {{D, true}}, 0},
        // NULL stays below every value in a descending part: read forward
        // it comes first, where a descending order puts it last.
        {"b descending on a nullable descending part", &BD, false, {{B, false}}, 0},
        {"a, b descending on a nullable descending part", &ABD, false, {{A, true}, {B, false}}, 1},
        {"b descending with a = 5", &ABD, true, {{B, false}}, 0},
        {"b descending, b > 0", &BD, false, {{B, false}}, 1, true},
        {"b descending, b NOT NULL", &BD, false, {{B, false}}, 1, false, true},
        {"a, b descending, b NOT NULL", &ABD, false, {{A, true}, {B, false}}, 2, false, true},
    };
    for (const kase& k : cases) {
        rel r({CK, *k.key});
        // This changes the relation's own column type, so it is done before the context is built
        // and the key examined.
        if (k.bnotnull) {
            rs_atype_setnullallowed(r.cd, r.coltype(B), false);
        }
        std::vector<rs_cons_t*> cs;
        if (k.aeq5) {
            cs.push_back(r.cons(RS_RELOP_EQUAL, A, val::num(5)));
        }
        if (k.bgt0) {
            cs.push_back(r.cons(RS_RELOP_GT, B, val::num(0)));
        }
        est_ctx_t* ctx = est_ctx_init(r.cd, r.relh, r.list(cs));
        su_list_t* ob = su_list_init(nullptr);
        for (auto& o : k.ob) {
            su_list_insertlast(ob, rs_ob_create(r.cd, o.first, o.second));
        }
        EXPECT_EQ(est_norderby(r.cd, r.key(k.key->name), ob, ctx), k.want) << k.what;
        // The items go first, because the list has no function to delete them and su_list_done
        // would leave them behind.
        su_list_do(ob, n) { rs_ob_free(r.cd, static_cast<rs_ob_t*>(su_listnode_getdata(n))); }
        su_list_done(ob);
        est_ctx_done(r.cd, ctx);
    }
}

TEST_F(est1est, single_row_and_full_scan_flags_of_a_key_range) {
    const keydef AB = {"AB", 1005, true, false, 3, {{A}, {B}}};
    struct kase {
        const char* what;
        std::vector<std::pair<int, int>> cons;  // {relop, column} with the value 5
        // IS NOT NULL has a bound selectivity of 2/3 and <> one of 1.0, yet both leave the range
        // flagged as a full scan. A range is a single row when = fixes both A and B of this unique
        // key; > on B is enough to lose that.
        int single, isscan;
    } cases[] = {
        {"every reference part fixed by =", {{RS_RELOP_EQUAL, A}, {RS_RELOP_EQUAL, B}}, 1, 0},
        {"one part bounded by >", {{RS_RELOP_EQUAL, A}, {RS_RELOP_GT, B}}, 0, 0},
        {"IS NOT NULL alone on the first part", {{RS_RELOP_ISNOTNULL, A}}, 0, 1},
        {"<> alone on the first part", {{RS_RELOP_NOTEQUAL, A}}, 0, 1},
        {"no constraints", {}, 0, 1},
    };
    for (const kase& k : cases) {
        rel r({CK, AB});
        std::vector<rs_cons_t*> cs;
        for (auto& c : k.cons) {
            cs.push_back(r.cons(c.first, c.second, c.first == RS_RELOP_ISNOTNULL ? val::null() : val::num(5)));
        }
        est_ctx_t* ctx = est_ctx_init(r.cd, r.relh, r.list(cs));
        // Both start at -1, a value that no case expects, so a flag the function failed to set
        // would show up as a mismatch.
        int single = -1, isscan = -1;
        (void)est_keyrangesel(r.cd, r.relh, r.key("AB"), ctx, &single, &isscan);
        EXPECT_EQ(single, k.single) << k.what;
        EXPECT_EQ(isscan, k.isscan) << k.what;
        est_ctx_done(r.cd, ctx);
    }
}

TEST_F(est1est, settings_out_of_range_still_give_an_estimate) {
    struct kase {
        const char* what;
        void (*set)(rs_sqlcfg_t*);
        // The two hit rate cases show the rate being held between 0 and 1. Their starts, 80 and
        // 330, lie 250 units apart, which is 25000 microseconds or one whole block access: a rate
        // of 1 charges none of it and a rate of 0 charges all of it.
        ss_int4_t start;          // -1: only not negative
    } cases[] = {
        {"HitRateForIndex=2", [](rs_sqlcfg_t* c) { c->sc_hitrateforindex = 2.0; }, 80},
        {"HitRateForIndex=-1", [](rs_sqlcfg_t* c) { c->sc_hitrateforindex = -1.0; }, 330},
        {"TimePerIndexEntry=-300", [](rs_sqlcfg_t* c) { c->sc_timeperindexentry = -300.0; }, 70},
        {"TimeForIndexSearch=-1000", [](rs_sqlcfg_t* c) { c->sc_timeforindexsearch = -1000.0; }, -1},
        {"BlockAccessTime=-25000", [](rs_sqlcfg_t* c) { c->sc_blockaccesstime = -25000.0; }, -1},
        {"MaxKeyEntrySize=0, DataSizePerIndex=0", [](rs_sqlcfg_t* c) {
             c->sc_maxkeyentrysize = 0.0;
             c->sc_datasizeperindex = 0.0;
         }, -1},
        {"HitRateForData=7, selectivities 0 and 9", [](rs_sqlcfg_t* c) {
             c->sc_hitratefordata = 7.0;
             c->sc_equalselectivity = 0.0;
             c->sc_compareselectivity = 9.0;
         }, -1},
    };
    for (const kase& k : cases) {
        rel r({CK, SB});
        est_testmode_on(r.cd, 1000);
        k.set(r.cfg);
        int proj[] = {A, D, -1};
        // The = on B fits the first part of SB, and the < on A fits both the first part of CK and
        // the second part of SB, so the odd settings go through the pricing of bounded ranges on
        // both keys.
        su_list_t* cons = r.list({r.cons(RS_RELOP_EQUAL, B, val::num(5)), r.cons(RS_RELOP_LT, A, val::num(9))});
        testing::internal::CaptureStdout();
        est_estimate_t* e = est_estimate(r.cd, r.relh, cons, proj, r.list({}), 0);
        (void)testing::internal::GetCapturedStdout();
        ss_int4_t start = 0, rowdelay = 0;
        est_delays(r.cd, e, &start, &rowdelay);
        // Where no exact start is given, the case still requires that negative or zero settings
        // cannot produce a negative delay.
        if (k.start >= 0) {
            EXPECT_EQ(start, k.start) << k.what;
        }
        EXPECT_GE(start, 0) << k.what;
        EXPECT_GE(rowdelay, 0) << k.what;
        est_free(r.cd, e);
    }
}

// Sampling over a database holding five rows of the engine fixture's
// relation (clustering key on ID): one leaf of so few key values gives one
// sample.
class est1est_samples : public dbe4tupl_fx::fixture {
protected:
    void TearDown() override {
        // This override replaces the fixture's own TearDown, so it has to call it as well, or the
        // database would not be taken down.
        est_modesoff();
        dbe4tupl_fx::fixture::TearDown();
    }
};

TEST_F(est1est_samples, no_samples_below_EstSampleLimit_and_the_sampled_flag_below_EstSampleMin) {
    dbe4tupl_fx::relation r(cd_[0], 21000, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    for (long id = 1; id <= 5; id++) {
        ASSERT_EQ(ins(t, r, id, "n"), 0);
    }
    // The rows are committed before any estimate, so the sampler finds them as stored data.
    ASSERT_EQ(commitq(t), 0);
    struct kase {
        const char* what;
        long ntuples;
        long samplemin;
        bool emptyrel;
        // The two flags are opposites once sampling has been tried. One sample against a minimum
        // of 2 sets sampled and keeps no samples; against a minimum of 1 or 0 the samples are kept
        // and the flag stays clear. Finding no sample at all counts as too few even when the
        // minimum is 0. At 499 rows nothing is tried, so both stay false.
        bool sampled, hassamples;
    } cases[] = {
        {"499 rows: below the limit", 499, 10, false, false, false},
        {"500 rows, one sample, EstSampleMin 2", 500, 2, false, true, false},
        {"500 rows, one sample, EstSampleMin 1", 500, 1, false, false, true},
        {"500 rows, one sample, EstSampleMin 0", 500, 0, false, false, true},
        {"no rows stored, EstSampleMin 0", 500, 0, true, true, false},
    };
    rs_sqlcfg_t* cfg = rs_sqlcfg_init(nullptr);
    rs_sysi_setsqlcfg(cd_[0], cfg);
    // Sampling reads the keys through the connection's database, so the handle is attached for the
    // loop and detached again below.
    rs_sysi_setdb(cd_[0], db_);
    for (const kase& k : cases) {
        // A handle of its own for each case, so no samples carry over; the
        // empty relation is one whose key id has no rows.
        dbe4tupl_fx::relation h(cd_[0], k.emptyrel ? 22000 : 21000, RS_RELMODE_OPTIMISTIC);
        // The row count is merely declared and need not match the five rows stored. That is how a
        // tiny relation can sit on either side of the 500-row limit.
        rs_relh_setcarddata(cd_[0], h.relh, k.ntuples, 100 * k.ntuples);
        cfg->sc_estsamplemin = k.samplemin;
        rs_atype_t* it = rs_atype_createinteger(cd_[0]);
        rs_aval_t* v = rs_aval_create(cd_[0], it);
        ASSERT_EQ(rs_aval_setlong(cd_[0], it, v, 3), 1);
        rs_cons_t* c = rs_cons_create(cd_[0], RS_RELOP_EQUAL, dbe4tupl_fx::C_ID, it, v, -1,
                                      rs_ttype_atype(cd_[0], h.ttype(), dbe4tupl_fx::C_ID), nullptr);
        su_list_t* cons = su_list_init(nullptr);
        su_list_insertlast(cons, c);
        su_list_t* ob = su_list_init(nullptr);
        int proj[] = {dbe4tupl_fx::C_ID, -1};
        est_estimate_t* e = est_estimate(cd_[0], h.relh, cons, proj, ob, 0);
        EXPECT_EQ(rs_relh_issampled(cd_[0], h.relh), k.sampled) << k.what;
        EXPECT_EQ(rs_relh_hassamples(cd_[0], h.relh, dbe4tupl_fx::C_ID), k.hassamples) << k.what;
        est_free(cd_[0], e);
        su_list_done(ob);
        su_list_done(cons);
        // The constraint was made from the value v and its type it, so it is freed before them,
        // and the value before its type.
        rs_cons_free(cd_[0], c);
        rs_aval_free(cd_[0], it, v);
        rs_atype_free(cd_[0], it);
    }
    rs_sysi_setdb(cd_[0], nullptr);
    // The configuration is detached from the connection before it is freed, so the connection is
    // not left with a dangling pointer.
    rs_sysi_setsqlcfg(cd_[0], nullptr);
    rs_sqlcfg_done(cfg);
}

// The relation size of an estimate counts the connection's own uncommitted
// rows once its transaction handle has begun, and only the stored ones
// before and after.
TEST_F(est1est_samples, a_begun_transaction_counts_its_own_rows_in_the_size) {
    rs_sqlcfg_t* cfg = rs_sqlcfg_init(nullptr);
    rs_sysi_setsqlcfg(cd_[0], cfg);
    rs_sysi_setuser(cd_[0], user_[0]);
    dbe4tupl_fx::relation r(cd_[0], 21000, RS_RELMODE_OPTIMISTIC);
    // The stored size is declared as 0, so any count above 1 in the estimates below must come from
    // the transaction.
    rs_relh_setcarddata(cd_[0], r.relh, 0, 0);
    tb_trans_t* tr = tb_trans_create(cd_[0]);
    // The handle is attached to the connection but not yet begun, which is the state the first
    // estimate checks.
    rs_sysi_settrx(cd_[0], tr);
    // Every call estimates the same relation without constraints, so a change in the answer comes
    // from the transaction's state alone.
    auto rows = [&] {
        su_list_t* cons = su_list_init(nullptr);
        su_list_t* ob = su_list_init(nullptr);
        int proj[] = {dbe4tupl_fx::C_ID, -1};
        est_estimate_t* e = est_estimate(cd_[0], r.relh, cons, proj, ob, 0);
        ss_int4_t n = -1;
        EXPECT_EQ(est_rows(cd_[0], e, &n), 1);
        est_free(cd_[0], e);
        su_list_done(ob);
        su_list_done(cons);
        return n;
    };
    EXPECT_EQ(rows(), 1) << "an empty relation is priced as one row";
    su_err_t* err = nullptr;
    ASSERT_EQ(tb_trans_beginifneeded(cd_[0], tr, &err), TB_TRANS_BEGUN);
    for (long id = 1; id <= 40; id++) {
        // The rows go in through the engine transaction behind the handle and are not committed,
        // so the estimate finds them as the connection's own changes: 0 stored + 40 own = 40.
        ASSERT_EQ(ins(tb_trans_dbetrx(cd_[0], tr), r, id, "n"), 0);
    }
    EXPECT_EQ(rows(), 40) << "the handle's own rows";
    int done = 0;
    // After the rollback the handle is still attached but no longer begun, so the estimate falls
    // back to the stored size of 0, priced as one row.
    ASSERT_EQ(tb_trans_rollback(cd_[0], tr, false, &done, &err), 1);
    EXPECT_EQ(rows(), 1) << "rolled back, the stored size again";
    // The handle is taken off the connection before it is freed, and the user and settings are
    // cleared the same way before the fixture's teardown.
    rs_sysi_settrx(cd_[0], nullptr);
    tb_trans_free(cd_[0], tr);
    rs_sysi_setuser(cd_[0], nullptr);
    rs_sysi_setsqlcfg(cd_[0], nullptr);
    rs_sqlcfg_done(cfg);
}

}  // namespace

}  // namespace est1est_test
