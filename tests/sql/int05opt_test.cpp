// Tests of the OPT unit (int05opt) in graphs built on the test host: an
// OPT over two TABLE units whose tables hold different rows, so the rows
// delivered show which input was chosen, with the estimates pinned by
// the host; outer references reaching the unit; and compiled queries
// whose OPT alternatives answer the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sql/int02lex.h"
#include "sql/int05opt.h"
#include "sql_query.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int05opt_test {

namespace {

// The figures that pin() writes into a test table as its estimate. The line count comes back in
// the EST answer, so it also shows which input the answer was taken from.
struct pinned_est {
    ss_uint4_t lines, c0, c1;
};

// A test calls build(), pins the estimates, sends messages with run() or rows(), and calls
// release() before it builds again, since build() overwrites g. A DESCR must come before rows(),
// which reads the row type of the OPT unit.
class sql_optunit : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    long live0 = host.liveblocks;
    sql_testhost_table* t0 = host.add_table("T0", "X INTEGER");
    sql_testhost_table* t1 = host.add_table("T1", "X INTEGER");
    sql_graph_t* g = nullptr;
    sql_unit_t* opt = nullptr;

    void SetUp() override
    {
        // The two tables share no value and differ in length, so a single delivered row is enough
        // to tell the inputs apart.
        for (const char* v : {"1", "2"})
            host.add_row(t0, {v});
        for (const char* v : {"7", "8", "9"})
            host.add_row(t1, {v});
    }

    void TearDown() override
    {
        // The graph's blocks count as live, so it has to go before the comparison. This also
        // covers a test that stopped early at a failed ASSERT.
        release();
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    // Works at any time, also after the graph has answered an estimate; a choice already made does
    // not change until the unit asks its inputs again.
    static void pin(sql_testhost_table* t, pinned_est e)
    {
        t->estlines_kind = 1;
        t->estlines = e.lines;
        t->has_estcost = true;
        t->c0 = e.c0;
        t->c1 = e.c1;
    }

    // T0 becomes input 0 and T1 input 1, the numbers that u.opt.chosen refers to.
    void build(int kind)
    {
        g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
        opt = sql_unit_create(&cd, g, SQL_UNIT_OPT, nullptr, 0, 2);
        opt->u.opt.kind = kind;
        g->root = opt;
        sql_test_tableunit(&cd, g, "T0", opt, 0);
        sql_test_tableunit(&cd, g, "T1", opt, 1);
    }

    // Just these two kinds of answer are freed here; for others, such as a fetched row or an
    // estimate, the pointer is simply dropped. Resetting the type makes a second call harmless.
    void drop_answer()
    {
        if (g->restype == SQL_MSG_DESCRRES)
            sql_descrres_free(&cd, static_cast<sql_descrres_t*>(g->respayload));
        else if (g->restype == SQL_MSG_COUNT)
            sql_free(&cd, g->respayload);
        g->restype = 0;
        g->respayload = nullptr;
    }

    // Can be called repeatedly, as g is cleared at the end. The answer goes first because its
    // pointer is stored in the graph. Until the next build() opt still points into the freed
    // graph.
    void release()
    {
        if (g == nullptr)
            return;
        drop_answer();
        sql_graph_free(&cd, g);
        g = nullptr;
    }

    // The previous answer is dropped before the new message is sent, so anything needed from its
    // payload must be read before the next call. The result is 1 when the graph ran through and 0
    // after an error.
    int run(int type, void* payload = nullptr)
    {
        drop_answer();
        sql_msg_toroot(&cd, g, type, payload);
        return sql_test_run(&cd, g);
    }

    std::vector<std::string> rows(int first, int next)
    {
        std::vector<std::string> out;
        // The first message positions, and each later one steps on. The loop ends at the first
        // answer that is not a row, and also on an error, which then shows as a list that is too
        // short.
        for (int type = first; run(type) && g->restype == SQL_MSG_FETCHRES; type = next) {
            auto* row = static_cast<rs_tval_t*>(g->respayload);
            rs_atype_t* at = sql_dmf_ttype_coltype(&cd, opt->rowtype, 0);
            char* t = host.dmf.aval_totext(host.cd, at, sql_dmf_tval_aval(&cd, opt->rowtype, row, 0));
            out.emplace_back(t != nullptr ? t : "?");
            sql_free(&cd, t);
        }
        return out;
    }

    std::vector<std::string> selecting(std::size_t from)
    {
        std::vector<std::string> out;
        for (const std::string& l : sql_test_printedlines(host, from))
            if (l.find("Selecting") != std::string::npos)
                out.push_back(l);
        return out;
    }
};

const std::vector<std::string> ROWS0 = {"1", "2"};
const std::vector<std::string> ROWS1 = {"7", "8", "9"};

TEST_F(sql_optunit, TheBetterEstimateIsChosenAndOnlyItIsRead)
{
    // The third estimate has low costs but an overflowed line count. It must lose even against the
    // dear one, so the overflow has to outweigh the costs.
    const pinned_est cheap{10, 1, 1}, dear{100, 10, 10}, over{SQL_EST_OVERFLOW, 1, 1};
    struct {
        int kind;
        pinned_est e0, e1;
        bool order;  // the parent sends an ORDER list first
        int chosen;
        const char* line;
    } cases[] = {
        {SQL_OPT_ORS, dear, cheap, false, 1, "1.Selecting UNIONs instead of ORs"},
        {SQL_OPT_ORS, cheap, dear, false, 0, "1.Selecting ORs instead of UNIONs"},
        {SQL_OPT_MERGE, cheap, cheap, false, 0, "1.Selecting not to merge join"},
        {SQL_OPT_MERGE, dear, cheap, true, 0, "1.Selecting not to merge join"},
        {SQL_OPT_MERGE, over, dear, false, 1, "1.Selecting merge join"},
    };
    cd.infolevel = 1;
    host.infolevel = 1;
    for (const auto& c : cases) {
        std::string what = std::to_string(c.kind) + "/" + std::to_string(c.e0.lines) + "/" + std::to_string(c.order);
        build(c.kind);
        pin(t0, c.e0);
        pin(t1, c.e1);
        ASSERT_EQ(run(SQL_MSG_DESCR), 1) << what;
        ASSERT_EQ(g->restype, SQL_MSG_DESCRRES);
        if (c.order) {
            ASSERT_EQ(run(SQL_MSG_ORDER, sql_ptrarr_new1(&cd, sql_orderitem_new(&cd, nullptr, 0, 0))), 1);
        }
        // Remembers where the output stands, so that selecting() sees just the lines printed while
        // the choice is made.
        std::size_t from = host.printlines.size();
        ASSERT_EQ(run(SQL_MSG_ESTREQ), 1) << what;
        ASSERT_EQ(g->restype, SQL_MSG_EST) << what;
        // The estimate is read here, before rows() sends further messages and drops this answer.
        const sql_est_t* est = static_cast<sql_est_t*>(g->respayload);
        EXPECT_EQ(est->lines, c.chosen == 0 ? c.e0.lines : c.e1.lines) << what;
        EXPECT_EQ(opt->u.opt.chosen, c.chosen) << what;
        EXPECT_EQ(selecting(from), std::vector<std::string>{c.line}) << what;
        const std::vector<std::string>& want = c.chosen == 0 ? ROWS0 : ROWS1;
        EXPECT_EQ(rows(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH), want) << what;
        std::vector<std::string> back(want.rbegin(), want.rend());
        EXPECT_EQ(rows(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE), back) << what;
        release();
    }
}

TEST_F(sql_optunit, ACondAfterTheChoiceAsksBothInputsAgain)
{
    build(SQL_OPT_ORS);
    pin(t0, {100, 10, 10});
    pin(t1, {10, 1, 1});
    ASSERT_EQ(run(SQL_MSG_DESCR), 1);
    ASSERT_EQ(run(SQL_MSG_ESTREQ), 1);
    // At first T1 is the cheaper input. This also shows that rows were already being read from it
    // before the choice is reopened.
    EXPECT_EQ(rows(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH), ROWS1);
    // Input 0 has become the cheaper one: the choice is made again.
    pin(t0, {1, 1, 1});
    // True for all rows of both tables, so the condition does not change what is delivered; a
    // different result comes from the new choice alone.
    sql_cond_t* cond = sql_test_cond0(host, &cd, "X > 0", "T0");
    ASSERT_NE(cond, nullptr);
    ASSERT_EQ(run(SQL_MSG_COND, cond), 1);
    EXPECT_EQ(opt->estready, 0);
    ASSERT_EQ(run(SQL_MSG_ESTREQ), 1);
    ASSERT_EQ(g->restype, SQL_MSG_EST);
    EXPECT_EQ(static_cast<sql_est_t*>(g->respayload)->lines, 1u);
    EXPECT_EQ(rows(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH), ROWS0);
    // Without a change the next ESTREQ is answered at once.
    cd.infolevel = 4;
    // At this level the messages sent to units are printed, which lets the test count the ESTREQs
    // that reach a TABLE unit.
    host.infolevel = 4;
    std::size_t from = host.printlines.size();
    ASSERT_EQ(run(SQL_MSG_ESTREQ), 1);
    int asked = 0;
    for (const std::string& l : sql_test_printedlines(host, from))
        if (l.find("TABLE") != std::string::npos && l.find("ESTREQ") != std::string::npos)
            asked++;
    EXPECT_EQ(asked, 0);
    cd.infolevel = 0;
    host.infolevel = 0;
    release();
    // The condition stays with the test and is freed after the graph it was sent to is gone.
    sql_cond_free(&cd, cond);
}

TEST_F(sql_optunit, OuterReferencesReachingTheUnitAreErrors)
{
    long np = 0;
    sql_typedval_t* params = nullptr;
    sql_parsetree_t* tree = sql_parse(&cd, "SELECT X, X + 1 FROM T0", &np, &params);
    ASSERT_NE(tree, nullptr);
    sql_free(&cd, params);
    struct {
        sql_expr_t* expr;
        // A plain column that nobody can resolve is reported by name as 13; a larger expression
        // such as X + 1 gives 49.
        int code;
        const char* text;
    } cases[] = {
        {tree->u.select.spec.select->expr, 13, "illegal column name 'X'"},
        {tree->u.select.spec.select->next->expr, 49, "illegal expression 'X+1.'"},
    };
    for (const auto& c : cases) {
        build(SQL_OPT_MERGE);
        // The request is posted straight to the OPT unit, as if an input had sent it up. The
        // expression is copied because the parse tree keeps its own and is freed separately at the
        // end.
        sql_msg_post(&cd, g, 1, opt, SQL_MSG_PARREQ, sql_ptrarr_new1(&cd, sql_expr_copy(&cd, c.expr)));
        EXPECT_EQ(sql_test_run(&cd, g), 0);
        EXPECT_EQ(host.errcode(), c.code);
        EXPECT_NE(host.errtext().find(c.text), std::string::npos) << host.errtext();
        // The error must leave no message waiting in the queue.
        EXPECT_EQ(g->qhead, nullptr);
        release();
    }
    sql_parsetree_free(&cd, tree);
    // A compiled join with a name of no table: the PARREQ of both
    // alternatives stops at the OPT unit.
    sql_testhost_table* u = host.add_table("U", "Y INTEGER");
    (void)u;
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.compile("SELECT X FROM T0, U WHERE X = Y AND Y = NOSUCH"));
    ASSERT_EQ(q.g->root->type, SQL_UNIT_OPT);
    EXPECT_FALSE(q.prepare());
    EXPECT_EQ(q.error, 13);
}

}  // namespace

}  // namespace int05opt_test
