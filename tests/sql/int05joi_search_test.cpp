// Tests of the JOIN unit's join-order search (int05joi): queries on the
// test host whose tables answer chosen estimates; the order the unit
// chose, its estimate, the estimates its tables were asked for, and the
// rows of joins too large for the exhaustive search.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "sql/int03gra.h"
#include "sql/int05joi.h"
#include "sql_query.h"
#include "sql_unitgraph.h"
#include "sql_testhost.h"

namespace int05joi_search_test {

namespace {

// "T<i>", built without the operator+ that g++ 12 misreads under -O2.
std::string tname(int i)
{
    std::string s = "T";
    s += std::to_string(i);
    return s;
}

class int05joi_search : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    long live0 = host.liveblocks;

    // The search of one JOIN unit: no OPT alternative above it.
    void SetUp() override { host.sys->optenabled = 0; }

    void TearDown() override
    {
        EXPECT_EQ(host.liveblocks, live0 + (host.sys->errtext != nullptr) + (host.sys->rserrtext != nullptr))
            << "interpreter memory left allocated";
    }

    // A table T<i>(X INTEGER, Y INTEGER) whose rows are X = 1 .. nrows;
    // with lines > 0 the host estimates that many lines.
    sql_testhost_table* table(const std::string& name, int nrows, ss_uint4_t lines = 0, ss_uint4_t c0 = 0,
                              ss_uint4_t c1 = 0, bool costs = false)
    {
        sql_testhost_table* t = host.add_table(name, "X INTEGER, Y INTEGER");
        for (int r = 1; r <= nrows; r++)
            host.add_row(t, {std::to_string(r), std::to_string(10 * r)});
        if (lines > 0) {
            t->estlines_kind = 1;
            t->estlines = lines;
        }
        if (costs) {
            t->has_estcost = true;
            t->c0 = c0;
            t->c1 = c1;
        }
        return t;
    }

    static sql_joinpart_t* join(sql_unit_t* u) { return &u->u.join; }

    static std::vector<int> order(sql_unit_t* u)
    {
        sql_joinpart_t* j = join(u);
        if (j->order == nullptr)
            return {};
        return std::vector<int>(j->order, j->order + j->ntables);
    }

    // "FROM T0, T1, ... WHERE T0.X = T1.X AND T1.X = T2.X ..." over n tables.
    static std::string chain(int n, const std::string& select = "T0.X")
    {
        std::string s = "SELECT " + select + " FROM ";
        for (int i = 0; i < n; i++)
            s += (i > 0 ? ", T" : "T") + std::to_string(i);
        for (int i = 1; i < n; i++)
            s += (i == 1 ? " WHERE T" : " AND T") + std::to_string(i - 1) + ".X = T" + std::to_string(i) + ".X";
        return s;
    }

    int count_messages(const std::string& name, std::size_t from = 0)
    {
        int n = 0;
        for (const std::string& l : sql_test_printedlines(host, from))
            if (l.find("MESSAGE = " + name) != std::string::npos)
                n++;
        return n;
    }

    static bool is_permutation(std::vector<int> v)
    {
        std::vector<int> id(v.size());
        std::iota(id.begin(), id.end(), 0);
        std::sort(v.begin(), v.end());
        return v == id;
    }
};

// sql_testquery's helpers read the answers; the OPTN of the statement goes
// to the root as an owned integer.
int* optn_payload(sql_ctx_t* cd, int n)
{
    int* p = static_cast<int*>(sql_alloc(cd, sizeof(int)));
    *p = n;
    return p;
}

TEST_F(int05joi_search, OneTableTakesTheParentsRowsWanted)
{
    table("T0", 3);
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.compile("SELECT X FROM T0 WHERE Y > 5"));
    ASSERT_TRUE(q.request(SQL_MSG_DESCR));
    ASSERT_TRUE(q.request(SQL_MSG_OPTN, optn_payload(&cd, 7)));
    ASSERT_TRUE(q.request(SQL_MSG_ESTREQ));
    EXPECT_EQ(q.answer, SQL_MSG_EST);
    sql_unit_t* u = q.g->root;
    ASSERT_EQ(u->type, SQL_UNIT_JOIN);
    EXPECT_EQ(order(u), (std::vector<int>{0}));
    EXPECT_EQ(join(u)->k, 1);
    EXPECT_EQ(u->inputs[0]->u.tab.optn, 7);
    // No host estimate: 100 lines over the divisor 2 of "<", c1 100 * 2.
    EXPECT_EQ(u->est.lines, 50u);
    EXPECT_EQ(u->est.c0 + u->est.c1 * u->est.lines, 500u + 50u * 200u);
    EXPECT_EQ(q.fetchall(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(int05joi_search, EqualEstimatesPutTheLaterTableLast)
{
    // Both orders cost the same: the higher-numbered table ends the path,
    // whichever way round the FROM list names them.
    table("T0", 2);
    table("T1", 2);
    for (const char* sql : {"SELECT T0.X FROM T0, T1 WHERE T0.X = T1.X", "SELECT T0.X FROM T1, T0 WHERE T0.X = T1.X",
                            "SELECT T0.X FROM T0, T1"}) {
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open(sql)) << sql;
        EXPECT_EQ(order(q.g->root), (std::vector<int>{0, 1})) << sql;
        EXPECT_EQ(q.fetchall().size(), std::string(sql).find("WHERE") != std::string::npos ? 2u : 4u) << sql;
    }
}

TEST_F(int05joi_search, CheaperOrderWinsAndLeftJoinKeepsItsLeftSideFirst)
{
    table("T0", 3, 1000);
    table("T1", 2, 1);
    struct {
        const char* sql;
        bool inner;  // the order of the LEFT JOIN unit below the root
        std::vector<int> order;
    } cases[] = {
        {"SELECT T0.X FROM T0, T1 WHERE T0.X = T1.X", false, {1, 0}},
        {"SELECT T0.X FROM T0 LEFT JOIN T1 ON T0.X = T1.X", true, {0, 1}},
        {"SELECT T0.X FROM T1 LEFT JOIN T0 ON T0.X = T1.X", true, {0, 1}},
    };
    for (const auto& t : cases) {
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open(t.sql)) << t.sql;
        sql_unit_t* u = q.g->root;
        if (t.inner) {
            ASSERT_EQ(u->inputs[0]->type, SQL_UNIT_JOIN) << t.sql;
            u = u->inputs[0];
            EXPECT_EQ(join(u)->joinkind, 1) << t.sql;
        }
        EXPECT_EQ(order(u), t.order) << t.sql;
    }
}

TEST_F(int05joi_search, AKeyedInnerTableIsReadAfterTheOuterOne)
{
    // The host estimates 1 line for an "=" on I's key: the search reads
    // O first, and I's rows come through the key for each row of O.
    table("O", 30, 30, 0, 1, true);
    sql_testhost_table* in = table("I", 10, 10, 0, 1, true);
    in->keycol = 0;
    sql_testquery q(host, cd);
    std::vector<std::string> rows = q.rows("SELECT O.X, I.Y FROM I, O WHERE O.Y = I.X");
    EXPECT_EQ(order(q.g->root), (std::vector<int>{1, 0}));
    // O.Y is 10 * O.X: only O's row 1 (Y 10) finds I's row 10.
    EXPECT_EQ(rows, (std::vector<std::string>{"1,100"}));
}

TEST_F(int05joi_search, EstimatesAreAskedOncePerPushedCondition)
{
    // One class of equal columns: each table gets no condition as the
    // first table and "X = value" whichever tables are bound, so the search
    // over all subsets asks each of them twice.
    for (int i = 0; i < 3; i++)
        table(tname(i), 2, 10 + i);
    sql_ctx_t c4 = host.ctx(host.trans(), 4);
    sql_testquery q(host, c4);
    ASSERT_TRUE(q.open("SELECT T0.X FROM T0, T1, T2 WHERE T0.X = T1.X AND T0.X = T2.X"));
    for (int i = 0; i < 3; i++) {
        int n = 0;
        for (const std::string& l : sql_test_printedlines(host))
            if (l.find("TABLE(" + tname(i) + ")") != std::string::npos &&
                l.find("MESSAGE = ESTREQ") != std::string::npos)
                n++;
        EXPECT_EQ(n, 2) << "T" << i;
    }
    EXPECT_EQ(q.fetchall(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(int05joi_search, ManySubsetsOverSeveralActivationsGiveTheOrderOfOne)
{
    // Seven tables of different sizes in a chain: 127 subsets, so the
    // default limit of 99 steps yields once with CONTINUE.
    const ss_uint4_t lines[] = {40, 7, 300, 2, 90, 15, 600};
    for (int i = 0; i < 7; i++)
        table(tname(i), 2, lines[i]);
    std::string sql = chain(7);
    std::vector<int> orders[2];
    sql_est_t ests[2];
    int continues[2];
    for (int run = 0; run < 2; run++) {
        sql_ctx_t c4 = host.ctx(host.trans(), 4);
        sql_testquery q(host, c4);
        ASSERT_TRUE(q.compile(sql));
        ASSERT_TRUE(q.request(SQL_MSG_DESCR));
        if (run == 1)
            join(q.g->root)->steplimit = 1000;
        std::size_t from = host.printlines.size();
        ASSERT_TRUE(q.request(SQL_MSG_ESTREQ));
        EXPECT_EQ(q.answer, SQL_MSG_EST);
        continues[run] = count_messages("CONTINUE", from);
        orders[run] = order(q.g->root);
        ests[run] = q.g->root->est;
        EXPECT_EQ(q.fetchall(), (std::vector<std::string>{"1", "2"}));
    }
    EXPECT_EQ(continues[0], 1);
    EXPECT_EQ(continues[1], 0);
    EXPECT_TRUE(is_permutation(orders[0]));
    EXPECT_EQ(orders[0], orders[1]);
    EXPECT_EQ(ests[0].lines, ests[1].lines);
    EXPECT_EQ(ests[0].c0, ests[1].c0);
    EXPECT_EQ(ests[0].c1, ests[1].c1);
    // The smallest table comes first.
    EXPECT_EQ(orders[0][0], 3);
}

TEST_F(int05joi_search, AnOverflowingPathLoses)
{
    // No costs anywhere, so every path costs 0 and the later candidate
    // would win the tie.  T0 (no host estimate) has 100 lines unbound and
    // 20 when bound by T1's X; T1 answers `big` lines either way.  Path
    // T1, T0: big * 20; path T0, T1: 100 * big, which leaves 32 bits for
    // both values of big: it wraps to 0 for 2^26 * ... and to a larger
    // count than before for 50,000,000.
    struct {
        ss_uint4_t big;
        std::vector<int> order;
    } cases[] = {
        {50000000, {1, 0}},   // 5e9 wraps to 705032704, more than 100
        {1u << 30, {0, 1}},   // 100 * 2^30 and 20 * 2^30 both overflow: the later candidate wins
        {1000, {0, 1}},       // no overflow: the tie goes to the later candidate
    };
    for (const auto& t : cases) {
        sql_testhost h2;
        h2.sys->optenabled = 0;
        sql_ctx_t c2 = h2.ctx(h2.trans(), 2);
        sql_testhost_table* t0 = h2.add_table("T0", "X INTEGER");
        t0->has_estcost = true;
        sql_testhost_table* t1 = h2.add_table("T1", "X INTEGER");
        t1->has_estcost = true;
        t1->estlines_kind = 1;
        t1->estlines = t.big;
        sql_testquery q(h2, c2);
        ASSERT_TRUE(q.open("SELECT T0.X FROM T0, T1 WHERE T0.X = T1.X")) << t.big;
        EXPECT_EQ(order(q.g->root), t.order) << t.big;
        std::string printed = sql_test_printed(h2);
        bool overflow = std::uint64_t{t.big} * 20 > 0xFFFFFFFFu;
        EXPECT_EQ(printed.find("Estimate: OVERFLOW") != std::string::npos, overflow) << printed;
        std::string path = "Join path: ";
        path += std::to_string(t.order[0]);
        path += ",";
        path += std::to_string(t.order[1]);
        EXPECT_NE(printed.find(path), std::string::npos) << printed;
    }
}

TEST_F(int05joi_search, ThirteenThirtyTwoAndMoreTablesRunInAGreedyOrder)
{
    // Above twelve tables each step appends the table that is cheapest
    // after the prefix: the one-line table comes first.  Tables numbered
    // 32 and more have no mask bit: nothing is pushed to them from the
    // tables before, and the unit's own check still joins them.
    for (int n : {13, 32, 34}) {
        sql_testhost h2;
        h2.sys->optenabled = 0;
        sql_ctx_t c2 = h2.ctx(h2.trans());
        long live = h2.liveblocks;
        for (int i = 0; i < n; i++) {
            sql_testhost_table* t = h2.add_table(tname(i), "X INTEGER, Y INTEGER");
            for (int r = 1; r <= 2; r++)
                h2.add_row(t, {std::to_string(r), std::to_string(r)});
            t->estlines_kind = 1;
            t->estlines = i == 5 ? 1 : 50 + i;
        }
        {
            sql_testquery q(h2, c2);
            std::vector<std::string> rows = q.rows(chain(n, "T0.X, " + tname(n - 1) + ".Y"));
            EXPECT_EQ(rows, (std::vector<std::string>{"1,1", "2,2"})) << n;
            std::vector<int> o = order(q.g->root);
            EXPECT_TRUE(is_permutation(o)) << n;
            ASSERT_FALSE(o.empty());
            EXPECT_EQ(o[0], 5) << n;
            // The search keeps one estimate per prefix length, not 2^n.
            EXPECT_EQ(join(q.g->root)->bestlast, nullptr);
        }
        EXPECT_EQ(h2.liveblocks, live + (h2.sys->errtext != nullptr) + (h2.sys->rserrtext != nullptr)) << n;
    }
}

}  // namespace

}  // namespace int05joi_search_test
