// Tests of the TABLE unit (int05tab) as the root of a hand-built graph on
// test-host tables: estimates with and without host numbers, resets,
// step-wise host answers, fetch in four directions, the row test, counts,
// INSERT, UPDATE (with the table's CHECK, also over increments) and DELETE,
// and the host's failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int02lex.h"
#include "sql/int03gra.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"
#include "sql/int05tab.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int05tab_test {

namespace {

int refuse_move(rs_sysi_t*, tb_relcur_t*) { return 0; }

class sql_tableunit : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    long live0 = sql_test_liveblocks(host);
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B INTEGER");
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
    sql_unit_t* u = nullptr;
    std::vector<sql_cond_t*> conds;  // COND payloads stay the sender's

    void SetUp() override { u = sql_test_tableunit(&cd, g, "T"); }

    void TearDown() override
    {
        free_answer();
        sql_graph_free(&cd, g);
        for (sql_cond_t* c : conds)
            sql_cond_free(&cd, c);
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    void rows(const std::vector<std::vector<std::string>>& rs)
    {
        for (const auto& r : rs)
            host.add_row(t, r);
    }

    // The answer slot's payload, when it is one the statement owns.
    void free_answer()
    {
        if (g->restype == SQL_MSG_DESCRRES)
            sql_descrres_free(&cd, static_cast<sql_descrres_t*>(g->respayload));
        else if (g->restype == SQL_MSG_COUNT)
            sql_free(&cd, g->respayload);
        g->restype = 0;
        g->respayload = nullptr;
    }

    // Posts a request to the root and runs the queue empty; the steps'
    // result.  The answers are kept in answers.
    std::vector<int> answers;
    int request(int type, void* payload = nullptr)
    {
        free_answer();
        answers.clear();
        sql_msg_toroot(&cd, g, type, payload);
        return sql_test_run(&cd, g, &answers);
    }

    void cond(const std::string& text)
    {
        conds.push_back(sql_test_cond0(host, &cd, text, "T"));
        ASSERT_NE(conds.back(), nullptr) << text;
        ASSERT_EQ(request(SQL_MSG_COND, conds.back()), 1);
    }

    void optn(long n)
    {
        sql_msgctx_t stmt{&cd, g, nullptr};
        sql_msg_sendoptn(&stmt, 0, n);
        ASSERT_EQ(sql_test_run(&cd, g), 1);
    }

    // The first column of the answer row as text, "EOT" at the end, "" for
    // another answer.
    std::string fetch(int type = SQL_MSG_FETCH)
    {
        if (request(type) != 1)
            return "failed";
        if (g->restype == SQL_MSG_EOT)
            return "EOT";
        if (g->restype != SQL_MSG_FETCHRES)
            return "";
        auto* row = static_cast<rs_tval_t*>(g->respayload);
        char* s = sql_dmf_aval_totext(&cd, sql_dmf_ttype_coltype(&cd, t->ttype, 0),
                                      sql_dmf_tval_aval(&cd, t->ttype, row, 0));
        std::string r = s;
        sql_free(&cd, s);
        return r;
    }

    std::vector<std::string> fetchall()
    {
        std::vector<std::string> got;
        for (std::string v = fetch(SQL_MSG_FETCHFIRST); v != "EOT" && v != "failed" && got.size() < 20;
             v = fetch())
            got.push_back(v);
        return got;
    }

    // A DML payload in T's row type from literals; set and increment flags.
    sql_dml_t* dml(const std::vector<std::string>& literals, std::vector<int> set, std::vector<int> incr = {})
    {
        auto* d = static_cast<sql_dml_t*>(sql_alloc(&cd, sizeof(sql_dml_t)));
        d->tablerow = 0;
        d->rowtype = t->ttype;
        d->row = sql_dmf_tval_create(&cd, t->ttype);
        for (int i = 0; i < static_cast<int>(literals.size()); i++) {
            rs_atype_t* at = sql_dmf_ttype_coltype(&cd, t->ttype, i);
            rs_aval_t* av = sql_dmf_aval_fromtext(&cd, at, literals[i].c_str(), nullptr);
            sql_dmf_tval_setaval(&cd, t->ttype, d->row, i, av);
            sql_dmf_aval_free(&cd, at, av);
        }
        d->setflags = sql_intarr_alloc(&cd, 2);
        d->incrflags = incr.empty() ? nullptr : sql_intarr_alloc(&cd, 2);
        for (int i = 0; i < 2; i++) {
            d->setflags[i] = set[static_cast<std::size_t>(i)];
            if (d->incrflags != nullptr)
                d->incrflags[i] = incr[static_cast<std::size_t>(i)];
        }
        d->n = 0;
        d->cols = d->ops = nullptr;
        d->types = nullptr;
        d->values = nullptr;
        return d;
    }

    void check(const std::string& text)
    {
        u->u.tab.check = sql_test_cond1(host, &cd, text, "T");
        ASSERT_NE(u->u.tab.check, nullptr) << text;
    }
};

TEST_F(sql_tableunit, EstimatesWithoutAndWithHostNumbers)
{
    struct {
        const char* cond;
        int lineskind;
        ss_uint4_t lines;
        bool costs;
        sql_est_t est;
    } cases[] = {
        {nullptr, SQL_ESTLINES_NONE, 0, false, {100, 0, 500, 100, 0, 0}},
        {"A = 1", SQL_ESTLINES_NONE, 0, false, {20, 0, 500, 500, 0, 0}},
        {"A = 1 AND B = 2", SQL_ESTLINES_NONE, 0, false, {4, 0, 500, 2500, 0, 0}},
        {"A < 1", SQL_ESTLINES_NONE, 0, false, {50, 0, 500, 200, 0, 0}},
        {"A = 1", SQL_ESTLINES_NONE, 0, true, {20, 0, 7, 15, 0, 0}},
        {"A = 1", SQL_ESTLINES_EXACT, 42, true, {42, 1, 7, 3, 0, 0}},
        {"A < 1", 1, 42, false, {42, 0, 500, 100, 0, 0}},
    };
    for (const auto& c : cases) {
        t->estlines_kind = c.lineskind;
        t->estlines = c.lines;
        t->has_estcost = c.costs;
        t->c0 = 7;
        t->c1 = 3;
        if (c.cond != nullptr)
            cond(c.cond);
        ASSERT_EQ(request(SQL_MSG_ESTREQ), 1);
        ASSERT_EQ(g->restype, SQL_MSG_EST);
        auto* e = static_cast<sql_est_t*>(g->respayload);
        EXPECT_EQ(e, &u->est);
        std::string what = c.cond != nullptr ? c.cond : "no condition";
        EXPECT_EQ(e->lines, c.est.lines) << what;
        EXPECT_EQ(e->exact, c.est.exact) << what;
        EXPECT_EQ(e->c0, c.est.c0) << what;
        EXPECT_EQ(e->c1, c.est.c1) << what;
        EXPECT_EQ(e->ordered, 0u) << what;
        // A second ESTREQ answers from the estimate made.
        int opens = host.count_calls(61);
        ASSERT_EQ(request(SQL_MSG_ESTREQ), 1);
        EXPECT_EQ(host.count_calls(61), opens);
        ASSERT_EQ(request(SQL_MSG_RESET), 1);
    }
}

TEST_F(sql_tableunit, OrderAndProjectionGoToTheCursor)
{
    rows({{"2", "20"}, {"1", "10"}});
    t->norderby = 1;
    t->orderkind = 4;
    sql_orderitem_t** order = sql_ptrarr_new1(&cd, sql_orderitem_new(&cd, nullptr, 0, 0));
    ASSERT_EQ(request(SQL_MSG_ORDER, order), 1);  // freed with the message; the unit keeps a copy
    int* flags = sql_intarr_alloc(&cd, 2);
    flags[0] = 0;
    flags[1] = 1;
    ASSERT_EQ(request(SQL_MSG_PROJECT, flags), 1);  // taken by the unit
    EXPECT_EQ(u->u.tab.project, flags);
    ASSERT_EQ(request(SQL_MSG_ESTREQ), 1);
    EXPECT_EQ(host.last_call(56), "0 1");
    EXPECT_EQ(host.last_call(57), "[1]");
    EXPECT_EQ(u->est.ordered, 1u);
    EXPECT_EQ(u->est.orderkind, 4u);
    EXPECT_EQ(fetchall(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(sql_tableunit, OptnResetsOnlyWhenItChanges)
{
    rows({{"1", "1"}, {"2", "2"}, {"3", "3"}});
    int creates = host.count_calls(51);
    EXPECT_EQ(fetch(), "1");
    EXPECT_EQ(fetch(), "2");
    optn(1);
    EXPECT_EQ(host.count_calls(51), creates);
    EXPECT_EQ(fetch(), "3");
    optn(5);
    EXPECT_EQ(host.count_calls(51), creates + 1);
    EXPECT_EQ(u->u.tab.curstate, 0);
    EXPECT_EQ(u->currow, nullptr);
    EXPECT_EQ(fetch(), "1");  // a new search from the beginning
    EXPECT_EQ(host.last_call(58), "5");
    optn(5);
    EXPECT_EQ(host.count_calls(51), creates + 1);
    // Before any use a changed OPTN keeps the fresh cursor.
    ASSERT_EQ(request(SQL_MSG_RESET), 1);
    optn(7);
    EXPECT_EQ(host.count_calls(51), creates + 2);
}

TEST_F(sql_tableunit, NotFinishedAnswersArePostedToSelfOncePerStep)
{
    rows({{"1", "1"}});
    t->next_conts = 3;
    t->count_conts = 2;
    cd.infolevel = 4;
    long before = g->nmsgs;
    EXPECT_EQ(fetch(), "1");
    EXPECT_EQ(g->nmsgs - before, 5);  // FETCH, three self-posts, FETCHRES
    EXPECT_EQ(host.count_calls(64), 4);
    int self = 0;
    for (const std::string& line : sql_test_printedlines(host))
        self += line == "1.UNIT = TABLE(T) (root) MESSAGE = FETCH (self)";
    EXPECT_EQ(self, 3);
    ASSERT_EQ(request(SQL_MSG_COUNTREQ), 1);
    ASSERT_EQ(g->restype, SQL_MSG_COUNT);
    EXPECT_EQ(*static_cast<int*>(g->respayload), 1);
    EXPECT_EQ(host.count_calls(66), 3);
}

TEST_F(sql_tableunit, EveryRowIsTestedAgainstTheWholeCondition)
{
    // "A + 0 = 1" gives the cursor no constraint: the unit skips the
    // unknown and the false rows itself, one row per step.
    rows({{"NULL", "1"}, {"2", "2"}, {"1", "3"}, {"NULL", "4"}});
    cond("A + 0 = 1");
    ASSERT_EQ(request(SQL_MSG_ESTREQ), 1);
    EXPECT_EQ(fetchall(), (std::vector<std::string>{"1"}));
    EXPECT_EQ(host.count_calls(68), 1);  // FETCHFIRST went on as FETCH
    cond("A + 0 = 1 OR B = 4");
    EXPECT_EQ(fetchall(), (std::vector<std::string>{"1", "NULL"}));
}

TEST_F(sql_tableunit, FetchInFourDirections)
{
    rows({{"1", "1"}, {"2", "2"}, {"3", "3"}});
    EXPECT_EQ(fetch(SQL_MSG_FETCHLAST), "3");
    EXPECT_EQ(host.count_calls(69), 1);
    EXPECT_EQ(fetch(SQL_MSG_REVERSE), "2");
    EXPECT_EQ(u->direction, 1);
    EXPECT_EQ(fetch(SQL_MSG_FETCHFIRST), "1");
    EXPECT_EQ(u->direction, 0);
    EXPECT_EQ(fetch(), "2");
    EXPECT_EQ(fetch(), "3");
    EXPECT_EQ(fetch(), "EOT");
    EXPECT_EQ(u->posstate, SQL_POS_END);
    // The cursor stands after the last row: FETCHLAST does not move it.
    EXPECT_EQ(fetch(SQL_MSG_FETCHLAST), "3");
    EXPECT_EQ(host.count_calls(69), 1);
    EXPECT_EQ(fetch(SQL_MSG_REVERSE), "2");
    EXPECT_EQ(fetch(SQL_MSG_REVERSE), "1");
    EXPECT_EQ(fetch(SQL_MSG_REVERSE), "EOT");
    EXPECT_EQ(u->posstate, SQL_POS_NONE);
}

TEST_F(sql_tableunit, RefusedMovesFailTheStepWithError9)
{
    // The host's 0 from "go to the beginning" or "go to the end" is a
    // failure, not "call again": error 9, the step fails, nothing queued.
    rows({{"1", "1"}});
    host.dmf.relcur_begin = refuse_move;
    host.dmf.relcur_end = refuse_move;
    ASSERT_EQ(request(SQL_MSG_ESTREQ), 1);
    EXPECT_EQ(request(SQL_MSG_FETCHFIRST), 0);
    EXPECT_EQ(host.errcode(), 9);
    EXPECT_EQ(g->qhead, nullptr);
    EXPECT_EQ(request(SQL_MSG_FETCHLAST), 0);
    EXPECT_EQ(host.errcode(), 9);
    EXPECT_EQ(g->qhead, nullptr);
    // A fresh cursor needs no move for FETCHFIRST.
    ASSERT_EQ(request(SQL_MSG_RESET), 1);
    EXPECT_EQ(fetch(SQL_MSG_FETCHFIRST), "1");
}

TEST_F(sql_tableunit, HostFailuresWhileReading)
{
    rows({{"1", "1"}, {"2", "2"}});
    t->fetch_fails_at = 1;
    EXPECT_EQ(fetch(), "1");
    EXPECT_EQ(request(SQL_MSG_FETCH), 0);
    EXPECT_EQ(host.errcode(), 9);
    EXPECT_EQ(host.rserrcode(), 13101);
    t->open_fails = true;
    ASSERT_EQ(request(SQL_MSG_RESET), 1);
    EXPECT_EQ(request(SQL_MSG_ESTREQ), 0);
    EXPECT_EQ(host.errcode(), 57);
    EXPECT_EQ(request(SQL_MSG_COUNTREQ), 0);
    // EXPLPREP answers EXPLOK whatever the prepare did.
    ASSERT_EQ(request(SQL_MSG_EXPLPREP), 1);
    EXPECT_EQ(g->restype, SQL_MSG_EXPLOK);
}

TEST_F(sql_tableunit, DescribeAnswersAtOnce)
{
    ASSERT_EQ(request(SQL_MSG_DESCR), 1);
    ASSERT_EQ(g->restype, SQL_MSG_DESCRRES);
    EXPECT_EQ(static_cast<sql_descrres_t*>(g->respayload)->rowtype, u->rowtype);
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(sql_tableunit, InsertWithTheTablesCheck)
{
    check("A > 0");
    t->insert_conts = 1;
    struct {
        const char* a;
        bool fails;
        int answer;
        int error;
    } cases[] = {
        {"5", false, SQL_MSG_INSERTACK, 0},
        {"-1", false, SQL_MSG_INSERTFAIL, 21},  // CHECK false: not inserted
        {"NULL", false, SQL_MSG_INSERTACK, 0},  // CHECK unknown passes
        {"6", true, SQL_MSG_INSERTFAIL, 7},
    };
    std::size_t nrows = 0;
    for (const auto& c : cases) {
        t->insert_fails = c.fails;
        int inserts = host.count_calls(73);
        ASSERT_EQ(request(SQL_MSG_INSERT, dml({c.a, "1"}, {1, 1})), 1) << c.a;
        EXPECT_EQ(g->restype, c.answer) << c.a;
        if (c.error != 0) {
            EXPECT_EQ(host.errcode(), c.error) << c.a;
        }
        EXPECT_EQ(host.count_calls(73) - inserts, c.error == 21 ? 0 : 2) << c.a;  // one "not finished"
        nrows += c.answer == SQL_MSG_INSERTACK;
        EXPECT_EQ(t->rows.size(), nrows) << c.a;
    }
    EXPECT_EQ(host.row_texts(t), (std::vector<std::string>{"5,1", "NULL,1"}));
}

TEST_F(sql_tableunit, UpdateAndDeleteTheRowDeliveredLast)
{
    rows({{"1", "1"}, {"2", "2"}});
    check("A < 10");
    EXPECT_EQ(fetch(), "1");
    struct {
        const char* a;
        bool hostcheck;
        bool fails;
        int answer;
        int error;
        int slot70;
    } cases[] = {
        {"3", false, false, SQL_MSG_UPDATEACK, 0, 1},
        {"30", false, false, SQL_MSG_UPDATEFAIL, 22, 0},  // the table's CHECK: slot 70 not called
        {"4", true, false, SQL_MSG_UPDATEFAIL, 22, 1},    // the host's checks refused it
        {"4", false, true, SQL_MSG_UPDATEFAIL, 16, 1},
    };
    for (const auto& c : cases) {
        t->update_checkfails = c.hostcheck;
        t->update_fails = c.fails;
        int calls = host.count_calls(70);
        ASSERT_EQ(request(SQL_MSG_UPDATE, dml({c.a, "1"}, {1, 0})), 1) << c.a;
        EXPECT_EQ(g->restype, c.answer) << c.a;
        if (c.error != 0) {
            EXPECT_EQ(host.errcode(), c.error) << c.a;
        }
        EXPECT_EQ(host.count_calls(70) - calls, c.slot70) << c.a;
    }
    t->update_checkfails = false;
    t->update_fails = false;
    t->update_conts = 2;
    ASSERT_EQ(request(SQL_MSG_UPDATE, dml({"5", "1"}, {1, 0})), 1);
    EXPECT_EQ(g->restype, SQL_MSG_UPDATEACK);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(host.row_texts(t), (std::vector<std::string>{"5,1", "2,2"}));

    t->delete_conts = 1;
    ASSERT_EQ(request(SQL_MSG_DELETE), 1);
    EXPECT_EQ(g->restype, SQL_MSG_DELETEACK);
    EXPECT_EQ(host.count_calls(71), 2);
    EXPECT_EQ(fetch(), "2");
    t->delete_fails = true;
    ASSERT_EQ(request(SQL_MSG_DELETE), 1);
    EXPECT_EQ(g->restype, SQL_MSG_DELETEFAIL);
    EXPECT_EQ(host.errcode(), 8);
    EXPECT_EQ(host.row_texts(t), (std::vector<std::string>{"2,2"}));
}

TEST_F(sql_tableunit, CheckOverIncrementsTestsTheRowAsStored)
{
    // A = 5 now; CHECK (A < 10).  SET A += 3 stores 8 and passes; SET A += 7
    // would store 12: error 22 and nothing changes.  A NULL current value
    // makes the sum NULL: unknown passes.
    rows({{"5", "1"}, {"NULL", "2"}});
    check("A < 10");
    EXPECT_EQ(fetch(), "5");
    int calls = host.count_calls(70);
    ASSERT_EQ(request(SQL_MSG_UPDATE, dml({"7", "1"}, {1, 0}, {1, 0})), 1);
    EXPECT_EQ(g->restype, SQL_MSG_UPDATEFAIL);
    EXPECT_EQ(host.errcode(), 22);
    EXPECT_EQ(host.count_calls(70), calls);
    EXPECT_EQ(host.row_texts(t)[0], "5,1");
    ASSERT_EQ(request(SQL_MSG_UPDATE, dml({"3", "1"}, {1, 0}, {1, 0})), 1);
    EXPECT_EQ(g->restype, SQL_MSG_UPDATEACK);
    EXPECT_EQ(host.count_calls(70), calls + 1);
    EXPECT_EQ(host.last_call(70).substr(0, 12), "[1,0] [1,0] ");
    EXPECT_EQ(fetch(), "NULL");
    ASSERT_EQ(request(SQL_MSG_UPDATE, dml({"100", "1"}, {1, 0}, {1, 0})), 1);
    EXPECT_EQ(g->restype, SQL_MSG_UPDATEACK);
    // Without increments the payload row itself is tested.
    ASSERT_EQ(request(SQL_MSG_UPDATE, dml({"100", "1"}, {1, 0}, {0, 0})), 1);
    EXPECT_EQ(g->restype, SQL_MSG_UPDATEFAIL);
}

TEST_F(sql_tableunit, OtherMessagesAreInternalErrors)
{
    host.throw_internalerror = false;
    ASSERT_EQ(request(SQL_MSG_EOT), 1);
    ASSERT_EQ(host.internalerrors.size(), 1u);
    EXPECT_EQ(host.internalerrors[0].first, "int05tab");
    sql_dml_t* d = dml({"1", "1"}, {1, 1});
    d->tablerow = 1;
    ASSERT_EQ(request(SQL_MSG_INSERT, d), 1);
    EXPECT_EQ(host.internalerrors.size(), 2u);
    EXPECT_EQ(host.count_calls(73), 0);
}

}  // namespace

}  // namespace int05tab_test
