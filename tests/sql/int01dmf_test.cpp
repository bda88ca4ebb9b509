// Tests of the host-function wrappers over the test host: values, types and
// rows forwarded to the value model, tables and cursors with scripted
// answers, views, DDL and transaction stubs, sorting, settings, and the four
// wrappers that do more than forward.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql_testhost.h"

namespace int01dmf_test {

namespace {

// Tests call the sql_dmf wrappers with a context whose function table belongs to the test host,
// then check both the wrapper's answer and what the host recorded for the slot number behind it.
// Fields of a test table or of the host script the answers in advance: how often a call says "not
// finished", which call fails, what an estimate is. The helpers go through the wrappers
// themselves, so they exercise the same slots. A value made by the value helper belongs to the
// test and is freed with its type, which must therefore still be alive then. Errors that a wrapper
// returns are handed on to sql_error, and the recorded codes are read back from there.
struct sql_dmf : ::testing::Test {
    sql_testhost h;
    sql_ctx_t ctx = h.ctx(h.trans());

    // A value of the column type from a literal, through the slots.
    rs_aval_t* value(rs_atype_t* at, const char* lit) {
        // The literal first gets a type of its own, and the assignment then converts it to the
        // column type. That leaves two separate pairs: the literal's value and type are freed
        // here, value before type, while v goes to the caller.
        rs_atype_t* lt = sql_dmf_atype_ofliteral(&ctx, lit, nullptr);
        rs_aval_t* lv = sql_dmf_aval_fromtext(&ctx, lt, lit, nullptr);
        rs_aval_t* v = sql_dmf_aval_create(&ctx, at);
        // EXPECT and not ASSERT, because GoogleTest's fatal checks return without a value and so
        // only compile in functions returning void.
        EXPECT_EQ(sql_dmf_aval_assign(&ctx, at, v, lt, lv, nullptr), 1);
        sql_dmf_aval_free(&ctx, lt, lv);
        sql_dmf_atype_free(&ctx, lt);
        return v;
    }
    std::string text(rs_atype_t* at, rs_aval_t* av) {
        char* t = sql_dmf_aval_totext(&ctx, at, av);
        // The text is in interpreter memory, so it is copied into a std::string before it is
        // freed.
        std::string s = t;
        sql_free(&ctx, t);
        return s;
    }
    std::string coltext(rs_ttype_t* tt, rs_tval_t* row, int col) {
        // The column type and the value are borrowed from the row type and the row, so neither is
        // freed here.
        return text(sql_dmf_ttype_coltype(&ctx, tt, col), sql_dmf_tval_aval(&ctx, tt, row, col));
    }
    // Every row of a cursor's answers, as the first column's text.
    std::vector<std::string> drain(tb_relcur_t* cur, rs_ttype_t* tt, int* p_conts) {
        std::vector<std::string> out;
        for (;;) {
            int state = -1;
            rs_tval_t* row = sql_dmf_relcur_next(&ctx, cur, &state, nullptr);
            // A "not finished" answer carries no row and is not the end; the same call is simply
            // made again. Only a finished answer without a row ends the loop, so the state has to
            // be looked at before the row.
            if (state == SQL_FETCH_CONT) {
                (*p_conts)++;
                continue;
            }
            EXPECT_EQ(state, SQL_FETCH_DONE);
            if (row == nullptr) {
                return out;
            }
            out.push_back(coltext(tt, row, 0));
        }
    }
};

TEST_F(sql_dmf, slots_the_interpreter_never_calls_are_empty) {
    EXPECT_EQ(h.dmf.atype_sqltype, nullptr);
    EXPECT_EQ(h.dmf.atype_name, nullptr);
    EXPECT_EQ(h.dmf.atype_len, nullptr);
    EXPECT_EQ(h.dmf.atype_scale, nullptr);
    EXPECT_EQ(h.dmf.atype_setpseudo, nullptr);
    EXPECT_EQ(h.dmf.atype_paramtext, nullptr);
    EXPECT_EQ(h.dmf.relcur_ttype, nullptr);
    EXPECT_EQ(h.dmf.joinpathspan, nullptr);
    // The table is exactly 122 function pointers. Adding or dropping an entry stops the build
    // here, which protects the slot numbers used by last_call, fail_slot and conts throughout
    // these tests.
    static_assert(sizeof(sql_dmf_t) == 122 * sizeof(void (*)()));
}

TEST_F(sql_dmf, types_values_and_rows_forward_to_the_value_model) {
    su_err_t* err = nullptr;
    EXPECT_EQ(sql_dmf_atype_create(&ctx, "NOSUCHTYPE", nullptr, 1, &err), nullptr);
    ASSERT_NE(err, nullptr);
    // sql_error takes the host's error over, which is why the test does not free err. The host's
    // own code stays readable beside the interpreter's: 13032 comes back as rscode.
    sql_error(&ctx, err, 4, "X");
    int rscode = 0;
    sql_sys_geterror(h.cd, h.sys, nullptr, nullptr, &rscode, nullptr);
    EXPECT_EQ(rscode, 13032);

    rs_atype_t* it = sql_dmf_atype_create(&ctx, "INTEGER", nullptr, 1, nullptr);
    rs_atype_t* vt = sql_dmf_atype_create(&ctx, "VARCHAR", "10", 0, nullptr);
    ASSERT_NE(it, nullptr);
    ASSERT_NE(vt, nullptr);
    EXPECT_EQ(sql_dmf_atype_nullallowed(&ctx, it), 1);
    EXPECT_EQ(sql_dmf_atype_nullallowed(&ctx, vt), 0);
    // The copy is independent: refusing NULL on it2 leaves it unchanged, as the two checks after
    // it show.
    rs_atype_t* it2 = sql_dmf_atype_copy(&ctx, it);
    sql_dmf_atype_setnullallowed(&ctx, it2, 0);
    EXPECT_EQ(sql_dmf_atype_nullallowed(&ctx, it2), 0);
    EXPECT_EQ(sql_dmf_atype_nullallowed(&ctx, it), 1);
    EXPECT_EQ(sql_dmf_atype_ispseudo(&ctx, it), 0);
    EXPECT_EQ(sql_dmf_atype_ischar(&ctx, vt), 1);
    EXPECT_EQ(sql_dmf_atype_ischar(&ctx, it), 0);
    EXPECT_EQ(sql_dmf_atype_assigncompatible(&ctx, it, it2), 1);

    rs_aval_t* five = value(it, "5");
    rs_aval_t* seven = value(it, "7");
    EXPECT_EQ(text(it, five), "5");
    // The answer says whether the relation holds and is not a three-way order: 5 < 7 gives 1 and 5
    // >= 7 gives 0.
    EXPECT_EQ(sql_dmf_aval_cmp(&ctx, it, five, it, seven, SQL_RELOP_LT), 1);
    EXPECT_EQ(sql_dmf_aval_cmp(&ctx, it, five, it, seven, SQL_RELOP_GE), 0);
    rs_atype_t* st = nullptr;
    rs_aval_t* sv = nullptr;
    // The result's type is made by the call too, since it need not be that of an operand. Both
    // start as NULL and both belong to the caller afterwards. The operator code 0 adds: 5 and 7
    // give 12.
    ASSERT_EQ(sql_dmf_aval_arith(&ctx, &st, &sv, it, five, it, seven, 0, nullptr), 1);
    EXPECT_EQ(text(st, sv), "12");
    sql_dmf_aval_free(&ctx, st, sv);
    sql_dmf_atype_free(&ctx, st);

    // The literal stands for the three characters a'b. The text form is a literal again, so the
    // inner quote comes back doubled.
    rs_aval_t* ab = value(vt, "'a''b'");
    EXPECT_EQ(text(vt, ab), "'a''b'");  // quotes doubled
    rs_aval_t* pat = value(vt, "'a%'");
    EXPECT_EQ(sql_dmf_aval_like(&ctx, vt, ab, vt, pat, nullptr, nullptr), 1);
    EXPECT_EQ(sql_dmf_aval_like(&ctx, it, five, vt, pat, nullptr, nullptr), 0);  // not character class
    rs_aval_t* c = sql_dmf_aval_copy(&ctx, it, five);
    EXPECT_EQ(sql_dmf_aval_isnull(&ctx, it, c), 0);
    // The copy turns NULL while five keeps its value; five is counted below and c serves there as
    // the NULL argument.
    sql_dmf_aval_setnull(&ctx, it, c);
    EXPECT_EQ(sql_dmf_aval_isnull(&ctx, it, c), 1);
    EXPECT_EQ(text(it, c), "NULL");

    int flag = 0;
    EXPECT_EQ(sql_dmf_func_kind(&ctx, "COUNT", &flag), SQL_FUNC_AGGREGATE);
    EXPECT_EQ(sql_dmf_func_kind(&ctx, "NOSUCHFUNCTION", &flag), SQL_FUNC_NONE);

    // COUNT over two values through the four aggregate modes.
    rs_atype_t* argt[] = {it, nullptr};
    rs_aval_t* argv[] = {five, nullptr};
    // The state lives with the caller and goes into each call, so one group's count needs one
    // variable. START has to come before the first ACCUMULATE and FINISH yields the value: five
    // raises the count to 1, the NULL leaves it there, and the text is "1".
    ss_int4_t state = 0;
    rs_atype_t* at = nullptr;
    rs_aval_t* av = nullptr;
    ASSERT_EQ(sql_dmf_aggr_call(&ctx, "COUNT", SQL_AGGR_DESCRIBE, argt, nullptr, &state, &at, &av, nullptr),
              1);
    ASSERT_EQ(sql_dmf_aggr_call(&ctx, "COUNT", SQL_AGGR_START, argt, nullptr, &state, &at, &av, nullptr), 1);
    ASSERT_EQ(sql_dmf_aggr_call(&ctx, "COUNT", SQL_AGGR_ACCUMULATE, argt, argv, &state, &at, &av, nullptr),
              1);
    argv[0] = c;  // NULL: skipped
    ASSERT_EQ(sql_dmf_aggr_call(&ctx, "COUNT", SQL_AGGR_ACCUMULATE, argt, argv, &state, &at, &av, nullptr),
              1);
    ASSERT_EQ(sql_dmf_aggr_call(&ctx, "COUNT", SQL_AGGR_FINISH, argt, nullptr, &state, &at, &av, nullptr), 1);
    EXPECT_EQ(text(at, av), "1");
    sql_dmf_aval_free(&ctx, at, av);
    sql_dmf_atype_free(&ctx, at);

    // Rows.
    rs_ttype_t* tt = sql_dmf_ttype_create(&ctx);
    sql_dmf_ttype_setcoltype(&ctx, tt, 0, it);
    sql_dmf_ttype_setcolname(&ctx, tt, 0, "A");
    sql_dmf_ttype_setcoltype(&ctx, tt, 1, vt);
    sql_dmf_ttype_setcolname(&ctx, tt, 1, "B");
    EXPECT_EQ(sql_dmf_ttype_ncols(&ctx, tt), 2);
    EXPECT_STREQ(sql_dmf_ttype_colname(&ctx, tt, 1), "B");
    // A column number outside the row type gives an empty name and not NULL, so the result can be
    // compared without a check. A name that is not found gives -1.
    EXPECT_STREQ(sql_dmf_ttype_colname(&ctx, tt, 5), "");
    EXPECT_EQ(sql_dmf_ttype_findcol(&ctx, tt, "B"), 1);
    EXPECT_EQ(sql_dmf_ttype_findcol(&ctx, tt, "C"), -1);
    EXPECT_EQ(sql_dmf_atype_ischar(&ctx, sql_dmf_ttype_coltype(&ctx, tt, 1)), 1);
    // The link is a further handle on the row type and needs its own sql_dmf_ttype_free.
    rs_ttype_t* tt2 = sql_dmf_ttype_link(&ctx, tt);
    rs_tval_t* r1 = sql_dmf_tval_create(&ctx, tt);
    // A new row starts with NULL in its columns.
    EXPECT_EQ(coltext(tt, r1, 0), "NULL");
    // The row keeps a copy of the value: five stays in use here and is freed separately at the
    // end.
    sql_dmf_tval_setaval(&ctx, tt, r1, 0, five);
    sql_dmf_tval_setaval(&ctx, tt, r1, 1, ab);
    rs_tval_t* r2 = sql_dmf_tval_copy(&ctx, tt2, r1);
    EXPECT_EQ(coltext(tt2, r2, 1), "'a''b'");
    const int cols[] = {0};
    // In this call a 1 means ascending. sql_dmf_sort_create below takes the opposite flag, where 1
    // means descending.
    const int asc[] = {1};
    EXPECT_EQ(sql_dmf_tval_cmp(&ctx, tt, tt2, r1, r2, 1, cols, asc), 0);
    sql_dmf_tval_setaval(&ctx, tt, r2, 0, seven);
    EXPECT_LT(sql_dmf_tval_cmp(&ctx, tt, tt2, r1, r2, 1, cols, asc), 0);
    const int map[] = {0, -1};  // column 0 from r2's column 0, column 1 kept
    sql_dmf_tval_copycols(&ctx, tt2, tt, r2, r1, 2, map);
    EXPECT_EQ(coltext(tt, r1, 0), "7");
    EXPECT_EQ(coltext(tt, r1, 1), "'a''b'");

    // Rows go before the row types they are freed with, and values before their column type,
    // because each free call is given the type as an argument.
    sql_dmf_tval_free(&ctx, tt, r1);
    sql_dmf_tval_free(&ctx, tt2, r2);
    sql_dmf_ttype_free(&ctx, tt2);
    sql_dmf_ttype_free(&ctx, tt);
    for (rs_aval_t* v : {five, seven, c}) {
        sql_dmf_aval_free(&ctx, it, v);
    }
    sql_dmf_aval_free(&ctx, vt, ab);
    sql_dmf_aval_free(&ctx, vt, pat);
    sql_dmf_atype_free(&ctx, it);
    sql_dmf_atype_free(&ctx, it2);
    sql_dmf_atype_free(&ctx, vt);
}

TEST_F(sql_dmf, totext_copies_into_interpreter_memory_and_frees_the_hosts_text) {
    rs_atype_t* it = sql_dmf_atype_create(&ctx, "INTEGER", nullptr, 1, nullptr);
    rs_aval_t* v = value(it, "42");
    // The counters are read once the type and the value exist, so the differences below belong to
    // sql_dmf_aval_totext alone.
    long live = h.liveblocks;
    long frees = h.nfree;
    char* t = sql_dmf_aval_totext(&ctx, it, v);
    EXPECT_STREQ(t, "42");
    EXPECT_EQ(h.liveblocks, live + 1);  // only the interpreter's copy
    EXPECT_EQ(h.nfree, frees + 1);      // the host's text went back through slot 105
    sql_free(&ctx, t);
    EXPECT_EQ(h.liveblocks, live);
    sql_dmf_aval_free(&ctx, it, v);
    sql_dmf_atype_free(&ctx, it);
}

TEST_F(sql_dmf, settings_and_their_internal_errors) {
    h.sortarraysize = 150;
    EXPECT_EQ(sql_dmf_sortarraysize(&ctx, ctx.trans, nullptr), 150);
    // 2 is the smallest size accepted. 1 raises an internal error, and the single recorded error
    // shows that 150 and 2 passed without one.
    h.sortarraysize = 2;
    EXPECT_EQ(sql_dmf_sortarraysize(&ctx, ctx.trans, nullptr), 2);
    h.sortarraysize = 1;
    EXPECT_THROW((void)sql_dmf_sortarraysize(&ctx, ctx.trans, nullptr), sql_testhost_internalerror);
    ASSERT_EQ(h.internalerrors.size(), 1u);
    EXPECT_EQ(h.internalerrors[0].first, "int01dmf.c");

    // The host leaves this slot empty, so the test puts in a function that hands the default back.
    // The wrapper then checks the answer: 4 passes and 0 is an internal error.
    h.dmf.joinpathspan = +[](rs_sysi_t*, void*, int defval) { return defval; };
    EXPECT_EQ(sql_dmf_joinpathspan(&ctx, nullptr, 4), 4);
    EXPECT_THROW((void)sql_dmf_joinpathspan(&ctx, nullptr, 0), sql_testhost_internalerror);
    EXPECT_EQ(h.internalerrors.back().first, "int01dmf.c");

    // As a rule the host throws on an internal error. With that switched off the call returns,
    // which lets the test see the result 0 and that file name and number arrive unchanged.
    h.throw_internalerror = false;
    EXPECT_EQ(sql_dmf_internalerror(&ctx, "int05joi.c", 77), 0);
    EXPECT_EQ(h.internalerrors.back(), (std::pair<std::string, int>("int05joi.c", 77)));

    // Three different numbers, so that wrappers calling each other's slots would be noticed. The 0
    // is a real answer and must not be replaced by a default.
    h.estorderkind = 3;
    h.orstounions = 0;
    h.infolevel = 2;
    EXPECT_EQ(sql_dmf_estorderkind(&ctx, ctx.trans), 3);
    EXPECT_EQ(sql_dmf_orstounionscount(&ctx, ctx.trans), 0);
    EXPECT_EQ(sql_dmf_infolevel(&ctx, ctx.trans), 2);
    sql_dmf_printline(&ctx, ctx.trans, 1, "line\n");
    sql_dmf_warning(&ctx, ctx.trans, 6, "text");
    ASSERT_EQ(h.printlines.size(), 1u);
    EXPECT_EQ(h.printlines[0], (std::pair<int, std::string>(1, "line\n")));
    ASSERT_EQ(h.warnings.size(), 1u);
    EXPECT_EQ(h.warnings[0], (std::pair<int, std::string>(6, "text")));
    EXPECT_STREQ(sql_dmf_username(&ctx, ctx.trans), "TESTUSER");
}

TEST_F(sql_dmf, tables_cursors_constraints_order_and_estimates) {
    sql_testhost_table* t = h.add_table("T", "A INTEGER, B VARCHAR(10) NOT NULL");
    // The later checks depend on these rows and their order: the 1 occurs twice, and a NULL row
    // follows the loop.
    for (const char* a : {"3", "1", "4", "1", "5"}) {
        h.add_row(t, {a, "'x'"});
    }
    h.add_row(t, {"NULL", "'y'"});

    su_err_t* err = nullptr;
    EXPECT_EQ(sql_dmf_relh_create(&ctx, "NOTABLE", nullptr, nullptr, 0, nullptr, nullptr, &err), nullptr);
    // Two codes are kept: 2 is the interpreter's with the table name as its argument, while 13011
    // and its text come from the host and are read back below.
    sql_error(&ctx, err, 2, "NOTABLE");
    int rscode = 0;
    const char* rstext = nullptr;
    sql_sys_geterror(h.cd, h.sys, nullptr, nullptr, &rscode, &rstext);
    EXPECT_EQ(rscode, 13011);
    EXPECT_STREQ(rstext, "Table NOTABLE does not exist");

    tb_relh_t* rh = sql_dmf_relh_create(&ctx, "T", nullptr, "S1", 2, "V", "VS", nullptr);
    ASSERT_NE(rh, nullptr);
    EXPECT_EQ(h.last_call(45), "T NULL S1 2 V VS");
    // The row type belongs to the table handle. It is used until the end of the test but not
    // freed, and rh must outlive it.
    rs_ttype_t* tt = sql_dmf_relh_ttype(&ctx, rh);
    EXPECT_EQ(sql_dmf_ttype_ncols(&ctx, tt), 2);
    EXPECT_EQ(sql_dmf_relh_mode(&ctx, rh), 0);
    EXPECT_EQ(sql_dmf_relh_checktext(&ctx, rh), nullptr);
    // The table changes while rh is open and the next call already sees it, so the text is asked
    // for anew each time.
    t->has_check = true;
    t->check = "A > 0";
    EXPECT_STREQ(sql_dmf_relh_checktext(&ctx, rh), "A > 0");

    // No estimates, then an exact one.
    tb_relcur_t* cur = sql_dmf_relcur_create(&ctx, ctx.trans, rh, 0);
    // Preset to 9, a number that none of the scripted answers has, so the 6, 10 and 2 below must
    // have been written by the calls.
    ss_uint4_t lines = 9;
    ss_uint4_t c0 = 9;
    ss_uint4_t c1 = 9;
    EXPECT_EQ(sql_dmf_relcur_estlines(&ctx, cur, &lines), SQL_ESTLINES_NONE);
    EXPECT_EQ(sql_dmf_relcur_estcost(&ctx, cur, &c0, &c1), 0);
    t->estlines_kind = SQL_ESTLINES_EXACT;
    t->estlines = 6;
    t->has_estcost = true;
    t->c0 = 10;
    t->c1 = 2;
    EXPECT_EQ(sql_dmf_relcur_estlines(&ctx, cur, &lines), SQL_ESTLINES_EXACT);
    EXPECT_EQ(lines, 6u);
    EXPECT_EQ(sql_dmf_relcur_estcost(&ctx, cur, &c0, &c1), 1);
    EXPECT_EQ(c0, 10u);
    EXPECT_EQ(c1, 2u);

    // A > 1 in descending order, the access path delivering the order; two
    // "not finished" answers before every row.
    rs_atype_t* it = sql_dmf_atype_create(&ctx, "INTEGER", nullptr, 1, nullptr);
    rs_aval_t* one = value(it, "1");
    sql_dmf_relcur_constr(&ctx, cur, 0, SQL_RELOP_GT, it, one, nullptr, nullptr);
    EXPECT_EQ(h.last_call(54), "0 3 1");
    sql_dmf_relcur_orderby(&ctx, cur, 0, 0);
    // Column lists of this kind end in -1, which the record [0,1] does not show.
    const int proj[] = {0, 1, -1};
    sql_dmf_relcur_project(&ctx, cur, proj);
    EXPECT_EQ(h.last_call(57), "[0,1]");
    sql_dmf_relcur_setoptn(&ctx, cur, 5);
    EXPECT_EQ(sql_dmf_relcur_vectorconstr(&ctx, cur, 1, proj, 0, nullptr, nullptr), 0);
    // The host now claims to deliver one ordering column, and orderkind is passed back as kind.
    // Without this the same cursor calls give rows in insertion order, as the next part shows.
    t->norderby = 1;
    t->orderkind = 2;
    t->next_conts = 2;
    ASSERT_EQ(sql_dmf_relcur_open(&ctx, cur, nullptr), 1);
    int kind = -1;
    EXPECT_EQ(sql_dmf_relcur_orderbyok(&ctx, cur, &kind), 1);
    EXPECT_EQ(kind, 2);
    sql_dmf_relcur_search(&ctx, cur);
    int conts = 0;
    // Of 3, 1, 4, 1, 5 and NULL the two ones fail A > 1, and the comparison with NULL is not true
    // either. The remaining three come in descending order.
    EXPECT_EQ(drain(cur, tt, &conts), (std::vector<std::string>{"5", "4", "3"}));
    // Three rows and the end make four answers, each after two "not finished" ones, so 8.
    EXPECT_EQ(conts, 2 * 4);  // also before the end

    // Backwards from the end, and counting with a "not finished" answer.
    t->next_conts = 0;
    // This places the cursor behind the last row, so the next step backwards yields 3, the last
    // one in descending order.
    EXPECT_EQ(sql_dmf_relcur_end(&ctx, cur), 1);
    int state = -1;
    rs_tval_t* row = sql_dmf_relcur_prev(&ctx, cur, &state, nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(coltext(tt, row, 0), "3");
    EXPECT_EQ(text(it, sql_dmf_relcur_aval(&ctx, cur, 0)), "3");
    // The first count call stops with done at 0, and its result means nothing yet. The call has to
    // be repeated until done is 1, and then gives 3.
    t->count_conts = 1;
    int done = -1;
    (void)sql_dmf_relcur_count(&ctx, cur, &done);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(sql_dmf_relcur_count(&ctx, cur, &done), 3);
    EXPECT_EQ(done, 1);
    EXPECT_STREQ(sql_dmf_relcur_plantext(&ctx, cur), "FULL SCAN");
    sql_dmf_relcur_free(&ctx, cur);

    // Without a delivered order the rows come in insertion order; IS NULL.
    t->norderby = 0;
    cur = sql_dmf_relcur_create(&ctx, ctx.trans, rh, 0);
    sql_dmf_relcur_orderby(&ctx, cur, 0, 1);
    // 0 tells the caller that the rows will not arrive in the wanted order, even though an order
    // was asked for.
    EXPECT_EQ(sql_dmf_relcur_orderbyok(&ctx, cur, &kind), 0);
    conts = 0;
    EXPECT_EQ(drain(cur, tt, &conts), (std::vector<std::string>{"3", "1", "4", "1", "5", "NULL"}));
    sql_dmf_relcur_free(&ctx, cur);
    cur = sql_dmf_relcur_create(&ctx, ctx.trans, rh, 0);
    // IS NULL compares with nothing, so type and value are both NULL.
    sql_dmf_relcur_constr(&ctx, cur, 0, SQL_RELOP_ISNULL, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(drain(cur, tt, &conts), (std::vector<std::string>{"NULL"}));
    sql_dmf_relcur_free(&ctx, cur);

    // A failing fetch and a refused open.
    t->fetch_fails_at = 1;
    cur = sql_dmf_relcur_create(&ctx, ctx.trans, rh, 0);
    // The failing fetch is counted from 0: the first one still succeeds and the second fails.
    row = sql_dmf_relcur_next(&ctx, cur, &state, nullptr);
    EXPECT_EQ(state, SQL_FETCH_DONE);
    err = nullptr;
    row = sql_dmf_relcur_next(&ctx, cur, &state, &err);
    EXPECT_EQ(row, nullptr);
    // A missing row alone could also mean the end. Only the state tells an error from it.
    EXPECT_EQ(state, SQL_FETCH_ERROR);
    ASSERT_NE(err, nullptr);
    sql_error(&ctx, err, 9);
    t->open_fails = true;
    // The earlier error now belongs to sql_error, so the pointer is cleared before it can receive
    // another.
    err = nullptr;
    EXPECT_EQ(sql_dmf_relcur_open(&ctx, cur, &err), 0);
    sql_error(&ctx, err, 57);
    sql_dmf_relcur_free(&ctx, cur);

    sql_dmf_aval_free(&ctx, it, one);
    sql_dmf_atype_free(&ctx, it);
    sql_dmf_relh_free(&ctx, rh);
}

TEST_F(sql_dmf, insert_update_and_delete_with_call_again_answers) {
    sql_testhost_table* t = h.add_table("T", "A INTEGER, B VARCHAR(10)");
    h.add_row(t, {"1", "'a'"});
    tb_relh_t* rh = sql_dmf_relh_create(&ctx, "T", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    rs_ttype_t* tt = sql_dmf_relh_ttype(&ctx, rh);
    rs_atype_t* it = sql_dmf_ttype_coltype(&ctx, tt, 0);

    rs_tval_t* row = sql_dmf_tval_create(&ctx, tt);
    rs_aval_t* two = value(it, "2");
    sql_dmf_tval_setaval(&ctx, tt, row, 0, two);
    // One flag per column says whether a value was given. A is, B is not, and the stored row reads
    // 2,NULL.
    int given[] = {1, 0};
    t->insert_conts = 2;
    // After a "not finished" answer the caller repeats the call with the same arguments. Two such
    // answers are scripted, so the third call is the one that stores the row.
    EXPECT_EQ(sql_dmf_relh_insert(&ctx, ctx.trans, rh, tt, row, given, nullptr), SQL_CHANGE_CONT);
    EXPECT_EQ(sql_dmf_relh_insert(&ctx, ctx.trans, rh, tt, row, given, nullptr), SQL_CHANGE_CONT);
    EXPECT_EQ(sql_dmf_relh_insert(&ctx, ctx.trans, rh, tt, row, given, nullptr), SQL_CHANGE_DONE);
    EXPECT_EQ(h.last_call(73), "T [1,0]");
    t->insert_fails = true;
    t->insert_conts = 0;
    su_err_t* err = nullptr;
    EXPECT_EQ(sql_dmf_relh_insert(&ctx, ctx.trans, rh, tt, row, given, &err), SQL_CHANGE_ERROR);
    sql_error(&ctx, err, 7);
    // Four calls have added one row: neither the two unfinished calls nor the failed one left
    // anything behind.
    EXPECT_EQ(h.row_texts(t), (std::vector<std::string>{"1,'a'", "2,NULL"}));

    // UPDATE of the first row's A, with a "not finished" answer, a CHECK
    // refusal and a failure.
    tb_relcur_t* cur = sql_dmf_relcur_create(&ctx, ctx.trans, rh, 1);
    int state = 0;
    // Update and delete work on the row fetched last, so a fetch must come first.
    ASSERT_NE(sql_dmf_relcur_next(&ctx, cur, &state, nullptr), nullptr);
    rs_aval_t* nine = value(it, "9");
    sql_dmf_tval_setaval(&ctx, tt, row, 0, nine);
    // Only A is marked as set. B of the new row is NULL, yet the table keeps 'a', so unmarked
    // columns are not taken from it.
    int setflags[] = {1, 0};
    int incr[] = {0, 0};
    t->update_conts = 1;
    EXPECT_EQ(
        sql_dmf_relcur_update(&ctx, cur, row, setflags, incr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
        SQL_CHANGE_CONT);
    EXPECT_EQ(
        sql_dmf_relcur_update(&ctx, cur, row, setflags, incr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
        SQL_CHANGE_DONE);
    EXPECT_EQ(h.row_texts(t), (std::vector<std::string>{"9,'a'", "2,NULL"}));
    // A CHECK refusal has an answer of its own, apart from a general failure, but it delivers an
    // error in the same way and that error has to be passed on too.
    t->update_conts = 0;
    t->update_checkfails = true;
    EXPECT_EQ(
        sql_dmf_relcur_update(&ctx, cur, row, setflags, incr, 0, nullptr, nullptr, nullptr, nullptr, &err),
        SQL_CHANGE_CHECKFAIL);
    sql_error(&ctx, err, 22);
    t->update_checkfails = false;
    t->update_fails = true;
    EXPECT_EQ(
        sql_dmf_relcur_update(&ctx, cur, row, setflags, incr, 0, nullptr, nullptr, nullptr, nullptr, &err),
        SQL_CHANGE_ERROR);
    sql_error(&ctx, err, 16);

    // DELETE of the second row.
    ASSERT_NE(sql_dmf_relcur_next(&ctx, cur, &state, nullptr), nullptr);
    t->delete_conts = 1;
    // The fetch above moved on to the row 2,NULL. The first call answers "not finished" and the
    // second removes it.
    EXPECT_EQ(sql_dmf_relcur_delete(&ctx, cur, nullptr), SQL_CHANGE_CONT);
    EXPECT_EQ(sql_dmf_relcur_delete(&ctx, cur, nullptr), SQL_CHANGE_DONE);
    EXPECT_EQ(h.row_texts(t), (std::vector<std::string>{"9,'a'"}));
    EXPECT_EQ(sql_dmf_relcur_next(&ctx, cur, &state, nullptr), nullptr);
    // Puts the cursor back before the first row, so the table can be read again without a new
    // cursor.
    EXPECT_EQ(sql_dmf_relcur_begin(&ctx, cur), 1);
    rs_tval_t* first = sql_dmf_relcur_next(&ctx, cur, &state, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(coltext(tt, first, 0), "9");
    EXPECT_EQ(sql_dmf_relcur_next(&ctx, cur, &state, nullptr), nullptr);  // the deleted row is skipped

    sql_dmf_relcur_free(&ctx, cur);
    sql_dmf_aval_free(&ctx, it, two);
    sql_dmf_aval_free(&ctx, it, nine);
    sql_dmf_tval_free(&ctx, tt, row);
    sql_dmf_relh_free(&ctx, rh);
    EXPECT_EQ(h.count_calls(51), 1);
    EXPECT_EQ(h.count_calls(52), 1);
}

TEST_F(sql_dmf, views_from_texts) {
    h.add_view("V", "CREATE VIEW V AS SELECT A FROM T");
    su_err_t* err = nullptr;
    // An unknown view gives NULL and an error, whereas a found one gives a handle that the caller
    // frees.
    EXPECT_EQ(sql_dmf_view_find(&ctx, "W", nullptr, &err), nullptr);
    sql_error(&ctx, err, 12, "W");
    int rscode = 0;
    sql_sys_geterror(h.cd, h.sys, nullptr, nullptr, &rscode, nullptr);
    EXPECT_EQ(rscode, 13028);
    rs_viewh_t* vh = sql_dmf_view_find(&ctx, "V", nullptr, nullptr);
    ASSERT_NE(vh, nullptr);
    EXPECT_STREQ(sql_dmf_view_text(&ctx, vh), "CREATE VIEW V AS SELECT A FROM T");
    sql_dmf_view_free(&ctx, vh);
    EXPECT_EQ(h.count_calls(75), 1);
}

TEST_F(sql_dmf, ddl_stubs_record_and_answer_as_told) {
    rs_ttype_t* tt = sql_dmf_ttype_create(&ctx);
    rs_atype_t* it = sql_dmf_atype_create(&ctx, "INTEGER", nullptr, 0, nullptr);
    sql_dmf_ttype_setcoltype(&ctx, tt, 0, it);
    sql_dmf_ttype_setcolname(&ctx, tt, 0, "A");
    // Column numbers count from 0 within the row type tt. The same array serves the primary key
    // and the foreign key.
    int pkcols[] = {0};
    sql_keydef_t pk = {1, pkcols};
    // The definition structures take char pointers that are not const, and C++ does not convert
    // string literals to those, hence the local arrays.
    char reft[] = "R";
    char refc[] = "X";
    char* refcols[] = {refc};
    sql_forkeydef_t fk = {1, pkcols, reft, nullptr, refcols};
    ASSERT_EQ(sql_dmf_table_create(&ctx, ctx.trans, "N", nullptr, tt, &pk, 0, nullptr, 1, &fk, nullptr,
                                   nullptr, "A > 0", nullptr),
              1);
    // The record shows how each argument arrived. The column is NOT NULL because its type was made
    // with 0 for NULL allowed, and the foreign key reads as column 0 pointing to column X of R,
    // with no schema.
    EXPECT_EQ(h.last_call(82),
              "N NULL (A INTEGER(10) NOT NULL) pk=[0] unique= fk=[0]->NULL.R[X] defaults=NULL defrow=NULL "
              "check=A > 0");
    // Creating a table also enters it in the host, so it can be looked up, filled and dropped
    // below.
    sql_testhost_table* n = h.table("N");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->checktext(), "A > 0");
    h.add_row(n, {"1"});

    // The slot now answers with this error on each call until clear_failure is called for the same
    // number.
    h.fail_slot(83, 13047, "Table is in use");
    su_err_t* err = nullptr;
    EXPECT_EQ(sql_dmf_table_drop(&ctx, ctx.trans, "N", nullptr, &err), 0);
    // As with sql_error, both messages are kept: the interpreter's code 5 with the table name
    // filled in, and the host's code and text untouched.
    sql_error_name(&ctx, err, 5, "N", nullptr, nullptr);
    int code = 0;
    int rscode = 0;
    const char* textp = nullptr;
    const char* rstext = nullptr;
    sql_sys_geterror(h.cd, h.sys, &code, &textp, &rscode, &rstext);
    EXPECT_EQ(code, 5);
    EXPECT_STREQ(textp, "table 'N' can not be dropped");
    EXPECT_EQ(rscode, 13047);
    EXPECT_STREQ(rstext, "Table is in use");
    h.clear_failure(83);
    EXPECT_EQ(sql_dmf_table_drop(&ctx, ctx.trans, "N", nullptr, nullptr), 1);
    EXPECT_EQ(h.table("N"), nullptr);

    char g1[] = "U1";
    char pub[] = "PUBLIC";
    // Name lists end in NULL. PUBLIC is passed on like any other name.
    char* grantees[] = {g1, pub, nullptr};
    EXPECT_EQ(sql_dmf_grant(&ctx, ctx.trans, "T", "S", grantees, SQL_PRIV_SELECT | SQL_PRIV_UPDATE, 0,
                            nullptr, 0, nullptr, 1, 0, nullptr),
              1);
    // The two privilege bits are joined with OR and arrive as the one number 18. The empty
    // brackets are the two column lists that were passed as count 0 and NULL.
    EXPECT_EQ(h.last_call(81), "T S [U1,PUBLIC] 18 [] [] 1 0");
    char* cols[] = {refc};
    int desc[] = {1};
    EXPECT_EQ(sql_dmf_index_create(&ctx, ctx.trans, "I", nullptr, "T", nullptr, 1, 1, cols, desc, nullptr),
              1);
    EXPECT_EQ(h.last_call(84), "I NULL T NULL 1 [X] [1]");
    EXPECT_EQ(sql_dmf_index_drop(&ctx, ctx.trans, "I", "S", nullptr), 1);
    EXPECT_EQ(sql_dmf_schema_create(&ctx, ctx.trans, "S", nullptr), 1);
    EXPECT_EQ(sql_dmf_schema_drop(&ctx, ctx.trans, "S", nullptr), 1);
    char* tabs[] = {reft, nullptr};
    // This is not an empty list. It runs parallel to tabs, and its single NULL is the entry for
    // table R, so it is recorded as [NULL]. The length comes from tabs.
    char* nulls[] = {nullptr};
    EXPECT_EQ(sql_dmf_view_create(&ctx, ctx.trans, "V", nullptr, "CREATE VIEW V AS SELECT A FROM R", tt, tabs,
                                  nulls, nulls, 1, nullptr),
              1);
    EXPECT_EQ(h.last_call(88), "V NULL (A) [R] [NULL] [NULL] 1 CREATE VIEW V AS SELECT A FROM R");
    EXPECT_TRUE(h.has_view("V"));
    EXPECT_EQ(sql_dmf_view_drop(&ctx, ctx.trans, "V", nullptr, nullptr), 1);
    EXPECT_FALSE(h.has_view("V"));
    EXPECT_EQ(sql_dmf_user_create(&ctx, ctx.trans, "U", "PW", 1, nullptr), 1);
    EXPECT_EQ(h.last_call(90), "U PW 1");
    EXPECT_EQ(sql_dmf_user_drop(&ctx, ctx.trans, "U", nullptr), 1);
    EXPECT_EQ(sql_dmf_role_create(&ctx, ctx.trans, "R", nullptr), 1);
    EXPECT_EQ(sql_dmf_role_drop(&ctx, ctx.trans, "R", nullptr), 1);
    char* roles[] = {reft, nullptr};
    char* users[] = {g1, nullptr};
    EXPECT_EQ(sql_dmf_role_grant(&ctx, ctx.trans, roles, users, 0, 1, nullptr), 1);
    EXPECT_EQ(h.last_call(94), "[R] [U1] 0 1");
    h.fail_slot(116, 13110, "SET not supported");
    EXPECT_EQ(sql_dmf_set(&ctx, ctx.trans, "SCHEMA S", &err), 0);
    sql_error(&ctx, err, 81);
    // A slot that is told to fail still records its call, so the arguments can be checked after a
    // failure as well.
    EXPECT_EQ(h.last_call(116), "SCHEMA S");
    EXPECT_EQ(sql_dmf_relh_createjoin(&ctx, nullptr, nullptr, nullptr, nullptr, 0, &err), nullptr);
    sql_error(&ctx, err, 2, "J");

    sql_dmf_atype_free(&ctx, it);
    sql_dmf_ttype_free(&ctx, tt);
}

TEST_F(sql_dmf, transactions_answer_not_finished_as_scripted) {
    // Commit reports two things. The return value 1 says that nothing failed, and done says
    // whether it has finished: two calls leave it at 0 and the third sets it to 1. A caller must
    // loop on done and not on the return value.
    h.conts[78] = 2;
    int done = -1;
    EXPECT_EQ(sql_dmf_trans_commit(&ctx, ctx.trans, &done, nullptr), 1);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(sql_dmf_trans_commit(&ctx, ctx.trans, &done, nullptr), 1);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(sql_dmf_trans_commit(&ctx, ctx.trans, &done, nullptr), 1);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(h.count_calls(78), 3);

    h.fail_slot(80, 13070, "Rollback failed");
    su_err_t* err = nullptr;
    EXPECT_EQ(sql_dmf_trans_rollback(&ctx, ctx.trans, nullptr, &done, &err), 0);
    // A failed rollback still reports done, so a caller looping until done comes to a stop and
    // then sees the 0 and the error.
    EXPECT_EQ(done, 1);
    sql_error(&ctx, err, 40);
    EXPECT_EQ(h.last_call(80), "NULL");
    EXPECT_EQ(sql_dmf_trans_savepoint(&ctx, ctx.trans, "SP", nullptr), 1);
    EXPECT_EQ(h.last_call(79), "SP");
}

TEST_F(sql_dmf, sorting_in_memory_or_none) {
    sql_testhost_table* t = h.add_table("T", "A INTEGER, B VARCHAR(5)");
    rs_ttype_t* tt = t->ttype;
    const int cols[] = {0};
    const int desc[] = {1};
    // NULL comes without an error here: it only says that there is no external sorter, and the
    // caller has to sort by other means.
    EXPECT_EQ(sql_dmf_sort_create(&ctx, tt, 10, 1, 1, cols, desc), nullptr);  // no external sorter
    EXPECT_EQ(h.last_call(95), "10 1 [0] [1]");

    h.external_sort = true;
    xs_sort_t* s = sql_dmf_sort_create(&ctx, tt, 3, 0, 1, cols, desc);
    ASSERT_NE(s, nullptr);
    for (const char* a : {"2", "3", "1"}) {
        h.add_row(t, {a, "'z'"});
        ASSERT_EQ(sql_dmf_sort_put(&ctx, s, t->rows.back(), nullptr), 1);
    }
    h.conts[97] = 1;
    // Rows can be read only once finish has answered ready. One "not finished" answer is scripted,
    // so it takes two calls.
    EXPECT_EQ(sql_dmf_sort_finish(&ctx, s, nullptr), SQL_SORT_CONT);
    EXPECT_EQ(sql_dmf_sort_finish(&ctx, s, nullptr), SQL_SORT_READY);
    std::vector<std::string> got;
    int flag = 0;
    // NULL ends the reading, and the flag at 1 confirms a regular end.
    while (rs_tval_t* r = sql_dmf_sort_next(&ctx, s, &flag)) {
        got.push_back(coltext(tt, r, 0));
    }
    EXPECT_EQ(flag, 1);
    // The flag 1 in desc sorts downwards, so 2, 3, 1 comes out as 3, 2, 1.
    EXPECT_EQ(got, (std::vector<std::string>{"3", "2", "1"}));
    // Begin stands before the first row, so there is nothing to step back to. End stands behind
    // the last, and stepping back from there gives 1.
    EXPECT_EQ(sql_dmf_sort_begin(&ctx, s), 1);
    EXPECT_EQ(sql_dmf_sort_prev(&ctx, s, &flag), nullptr);
    EXPECT_EQ(sql_dmf_sort_end(&ctx, s), 1);
    rs_tval_t* last = sql_dmf_sort_prev(&ctx, s, &flag);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(coltext(tt, last, 0), "1");
    sql_dmf_sort_free(&ctx, s);

    s = sql_dmf_sort_create(&ctx, tt, 3, 0, 1, cols, desc);
    h.fail_slot(96, 24001, "Sort failed");
    su_err_t* err = nullptr;
    EXPECT_EQ(sql_dmf_sort_put(&ctx, s, t->rows.back(), &err), 0);
    sql_error(&ctx, err, 80);
    // No unfinished answers are left over, so the scripted failure is what the first call returns.
    h.conts[97] = 0;
    h.fail_slot(97, 24002, "Sort failed");
    EXPECT_EQ(sql_dmf_sort_finish(&ctx, s, &err), SQL_SORT_FAILED);
    sql_error(&ctx, err, 80);
    // A sort that has failed still belongs to the caller and has to be freed.
    sql_dmf_sort_free(&ctx, s);
}

TEST_F(sql_dmf, tables_with_pseudo_columns) {
    sql_testhost_table* t = h.add_table("P", "A INTEGER", "S", true);
    rs_ttype_t* tt = t->ttype;
    // One declared column and two pseudo columns. The latter come after the declared ones, so the
    // numbering of the real columns is not disturbed.
    ASSERT_EQ(sql_dmf_ttype_ncols(&ctx, tt), 3);
    EXPECT_STREQ(sql_dmf_ttype_colname(&ctx, tt, 1), "ROWID");
    EXPECT_STREQ(sql_dmf_ttype_colname(&ctx, tt, 2), "ROWVER");
    EXPECT_EQ(sql_dmf_atype_ispseudo(&ctx, sql_dmf_ttype_coltype(&ctx, tt, 0)), 0);
    EXPECT_EQ(sql_dmf_atype_ispseudo(&ctx, sql_dmf_ttype_coltype(&ctx, tt, 1)), 1);
    // A schema that is given has to match. Without one the table is found by its name alone.
    EXPECT_EQ(h.table("P", "OTHER"), nullptr);
    EXPECT_EQ(h.table("P", "S"), t);
    EXPECT_EQ(h.table("P"), t);
}

TEST_F(sql_dmf, fetched_rows_are_the_cursors_copies) {
    sql_testhost_table* t = h.add_table("T", "A INTEGER");
    h.add_row(t, {"1"});
    h.add_row(t, {"2"});
    tb_relh_t* rh = sql_dmf_relh_create(&ctx, "T", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    tb_relcur_t* cur = sql_dmf_relcur_create(&ctx, ctx.trans, rh, 0);
    int state = 0;
    rs_tval_t* r = sql_dmf_relcur_next(&ctx, cur, &state, nullptr);
    ASSERT_NE(r, nullptr);
    // The row handed out is not the one stored in the table. That is why the delete below can
    // remove the stored row while r can still be read.
    EXPECT_NE(r, t->rows[0]);
    ASSERT_EQ(sql_dmf_relcur_delete(&ctx, cur, nullptr), SQL_CHANGE_DONE);
    EXPECT_EQ(coltext(t->ttype, r, 0), "1");  // still readable until the next fetch
    r = sql_dmf_relcur_next(&ctx, cur, &state, nullptr);
    ASSERT_NE(r, nullptr);
    // Deleting the row under the cursor must not make it skip one: the next fetch gives 2, the row
    // right after it.
    EXPECT_EQ(coltext(t->ttype, r, 0), "2");
    sql_dmf_relcur_free(&ctx, cur);
    sql_dmf_relh_free(&ctx, rh);

    // This error is built directly, without a wrapper, to check the host's short readers: errcode
    // and errtext give the interpreter's side, rserrcode and rserrtext the host's.
    sql_error(&ctx, sql_testhost::make_error(13011, "Table X does not exist"), 2, "X");
    EXPECT_EQ(h.errcode(), 2);
    EXPECT_EQ(h.errtext(), "table 'X' can not be opened");
    EXPECT_EQ(h.rserrcode(), 13011);
    EXPECT_EQ(h.rserrtext(), "Table X does not exist");
}

TEST_F(sql_dmf, a_host_left_with_open_handles_frees_them) {
    sql_testhost_table* t = h.add_table("T", "A INTEGER");
    h.add_row(t, {"1"});
    // Neither the handle, the cursor nor the sort made below is freed, on purpose: the subject of
    // this test is what happens when the fixture's host is destroyed.
    tb_relh_t* rh = sql_dmf_relh_create(&ctx, "T", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    tb_relcur_t* cur = sql_dmf_relcur_create(&ctx, ctx.trans, rh, 0);
    rs_atype_t* it = sql_dmf_atype_create(&ctx, "INTEGER", nullptr, 1, nullptr);
    rs_aval_t* one = value(it, "1");
    sql_dmf_relcur_constr(&ctx, cur, 0, SQL_RELOP_EQUAL, it, one, nullptr, nullptr);
    // Value and type are freed while the cursor still holds its constraint, so the constraint must
    // not depend on them.
    sql_dmf_aval_free(&ctx, it, one);
    sql_dmf_atype_free(&ctx, it);
    h.external_sort = true;
    const int cols[] = {0};
    (void)sql_dmf_sort_create(&ctx, t->ttype, 1, 1, 1, cols, nullptr);
    // The host's destructor releases the cursor, the handle and the sort
    // (checked by the sanitizer build).
}

}  // namespace

}  // namespace int01dmf_test
