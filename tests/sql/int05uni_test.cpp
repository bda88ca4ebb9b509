// Tests of the UNION unit (int05uni) and of the set operations the JOIN
// unit runs (EXCEPT, INTERSECT and their ALL forms): SQL texts on the test
// host in both directions and on both sort paths, row-type errors,
// counting, OPTN halving, changes reaching the input of the current row,
// and the estimate with its overflow decision.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int05uni.h"
#include "sql_query.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int05uni_test {

namespace {

// Runs set operations against a private test host for each test: the members build the host, a
// context and four tables, SetUp() fills T and U, and E and W stay empty unless a test adds rows.
// Most tests send SQL text through sql_testquery and compare the fetched rows with literal lists,
// order included, while a derived fixture posts messages to a hand-built graph and the estimate
// test calls its function directly. Queries and graphs have to be released before the base
// TearDown(), which compares the live block count with the one taken at the start.
class sql_unionunit : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    // Members initialise in declaration order, so this count is taken after the context exists and
    // before any test work. Moving it above cd would make the context's own blocks look like a
    // leak.
    long live0 = host.liveblocks;
    sql_testhost_table* t = host.add_table("T", "A INTEGER, S VARCHAR(10)");
    sql_testhost_table* u = host.add_table("U", "X INTEGER");
    sql_testhost_table* e = host.add_table("E", "X INTEGER");
    sql_testhost_table* w = host.add_table("W", "P INTEGER, Q INTEGER, R INTEGER, S INTEGER");

    void SetUp() override
    {
        // T holds 1 twice and U holds 3 twice, so each side has a duplicate the other lacks. That
        // makes the ALL forms differ from the plain ones whichever table comes first.
        for (const char* v : {"1", "1", "2", "3"})
            host.add_row(t, {v, "'s'"});
        for (const char* v : {"1", "3", "3"})
            host.add_row(u, {v});
    }

    void TearDown() override
    {
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    // Takes its argument by value, so the expected list in the case table stays in forward order
    // for the second sort pass.
    static std::vector<std::string> reversed(std::vector<std::string> v)
    {
        std::reverse(v.begin(), v.end());
        return v;
    }
};

TEST_F(sql_unionunit, SetOperationsOnMultisets)
{
    // ALL forms work on the number of copies. T EXCEPT ALL U: 1 occurs 2 - 1 = 1 time, 2 stays, 3
    // occurs 1 - 2, so not at all, giving 1, 2. INTERSECT ALL takes the smaller count, min(2,1)
    // for 1 and min(1,2) for 3. The first chain shows grouping from the left: (T EXCEPT U) is 2,
    // and the UNION then adds 1 and 3; grouped from the right it would yield 2 alone.
    struct {
        const char* sql;
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT A FROM T UNION SELECT X FROM U", {"1", "2", "3"}},
        {"SELECT A FROM T UNION ALL SELECT X FROM U", {"1", "1", "2", "3", "1", "3", "3"}},
        {"SELECT A FROM T EXCEPT SELECT X FROM U", {"2"}},
        {"SELECT A FROM T EXCEPT ALL SELECT X FROM U", {"1", "2"}},
        {"SELECT A FROM T INTERSECT SELECT X FROM U", {"1", "3"}},
        {"SELECT A FROM T INTERSECT ALL SELECT X FROM U", {"1", "3"}},
        {"SELECT X FROM U EXCEPT SELECT A FROM T", {}},
        {"SELECT X FROM U EXCEPT ALL SELECT A FROM T", {"3"}},
        {"SELECT X FROM U INTERSECT ALL SELECT A FROM T", {"1", "3"}},
        // An empty side.
        {"SELECT A FROM T EXCEPT SELECT X FROM E", {"1", "2", "3"}},
        {"SELECT A FROM T EXCEPT ALL SELECT X FROM E", {"1", "1", "2", "3"}},
        {"SELECT A FROM T INTERSECT SELECT X FROM E", {}},
        {"SELECT X FROM E EXCEPT SELECT A FROM T", {}},
        {"SELECT X FROM E UNION ALL SELECT X FROM U", {"1", "3", "3"}},
        {"SELECT X FROM U UNION ALL SELECT X FROM E", {"1", "3", "3"}},
        {"SELECT A FROM T UNION SELECT X FROM U ORDER BY 1 DESC", {"3", "2", "1"}},
        {"SELECT A FROM T UNION ALL SELECT X FROM U ORDER BY A", {"1", "1", "1", "2", "3", "3", "3"}},
        // Chains.
        {"SELECT A FROM T EXCEPT SELECT X FROM U UNION SELECT X FROM U", {"1", "2", "3"}},
        {"SELECT A FROM T INTERSECT SELECT X FROM U EXCEPT SELECT X FROM U WHERE X = 1", {"3"}},
    };
    for (bool external : {false, true}) {
        host.external_sort = external;
        for (const auto& c : cases) {
            sql_testquery q(host, cd);
            ASSERT_TRUE(q.open(c.sql)) << c.sql << ": " << q.errtext();
            EXPECT_EQ(q.fetchall(), c.rows) << c.sql << " external " << external;
            // Runs on the graph that has just been read to its end, without reopening it, so the
            // units must be able to turn round after EOT.
            EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE), reversed(c.rows))
                << c.sql << " external " << external << ": FETCHLAST then REVERSE";
        }
    }
}

TEST_F(sql_unionunit, RowTypeErrors)
{
    // Column counts that differ (2 against 1, 3 against 4) and INTEGER paired with VARCHAR, in
    // either order, all expect error 38.
    struct {
        const char* sql;
        int error;
        int warning;  // 0 none
    } cases[] = {
        {"SELECT A, S FROM T UNION SELECT X FROM U", 38, 0},
        {"SELECT A, S, A FROM T UNION ALL SELECT * FROM W", 38, 0},
        // The types pair up; a value that does not convert fails the fetch.
        {"SELECT X FROM U UNION SELECT S FROM T", 38, 0},
        {"SELECT A, S FROM T EXCEPT SELECT X FROM U", 38, 0},
        {"SELECT S FROM T INTERSECT SELECT X FROM U", 38, 0},
        {"SELECT S FROM T EXCEPT ALL SELECT X FROM U", 38, 0},
        {"SELECT A FROM T UNION SELECT X FROM U ORDER BY T.A", 46, 27},
    };
    for (const auto& c : cases) {
        // Warnings collect on the host, which outlives each query; without the clear, the count of
        // exactly one below would include those of earlier cases.
        host.warnings.clear();
        sql_testquery q(host, cd);
        // rows() returns a single "error N" entry whether opening or the first fetch fails.
        // Comparing the whole vector also rules out a row delivered ahead of the error.
        EXPECT_EQ(q.rows(c.sql), std::vector<std::string>{"error " + std::to_string(c.error)}) << c.sql;
        if (c.error == 38) {
            EXPECT_EQ(host.errtext(), "set operation between different row types") << c.sql;
        }
        if (c.warning != 0) {
            ASSERT_EQ(host.warnings.size(), 1u) << c.sql;
            EXPECT_EQ(host.warnings[0].first, c.warning);
        }
    }
}

TEST_F(sql_unionunit, EmptyFirstInputBothDirections)
{
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT X FROM E UNION ALL SELECT X FROM U"));
    EXPECT_EQ(q.fetchall(), (std::vector<std::string>{"1", "3", "3"}));
    // Backwards from the end of input 1, past its first row into input 0.
    host.add_row(e, {"7"});
    // Opening again releases the previous graph and compiles a new one, so q can be reused after
    // the table has changed.
    ASSERT_TRUE(q.open("SELECT X FROM E UNION ALL SELECT X FROM U"));
    EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE), (std::vector<std::string>{"3", "3", "1", "7"}));
    // The backward fetchall() stopped on an answer other than a row, so the position is before the
    // first row and one FETCH must deliver 7 again.
    ASSERT_TRUE(q.request(SQL_MSG_FETCH));
    EXPECT_EQ(q.answer, SQL_MSG_FETCHRES) << "forward again from the first row";
    EXPECT_EQ(q.rowtext(), "7");
}

// UNION ALL over two TABLE units, built by hand.
class sql_unionunit_graph : public sql_unionunit {
protected:
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
    sql_unit_t* un = nullptr;
    sql_unit_t* in[2] = {nullptr, nullptr};

    void SetUp() override
    {
        sql_unionunit::SetUp();
        // The union is made the root so that messages from run() reach it; each test then attaches
        // its own inputs at positions 0 and 1.
        un = sql_unit_createunion(&cd, g, nullptr, 0);
        g->root = un;
    }
    // The order matters: the description is reached through the graph, so it goes first, then the
    // graph, and only then the base class counts the live blocks.
    void TearDown() override
    {
        sql_descrres_free(&cd, g->restype == SQL_MSG_DESCRRES ? static_cast<sql_descrres_t*>(g->respayload)
                                                              : nullptr);
        sql_graph_free(&cd, g);
        sql_unionunit::TearDown();
    }
    // Sends one request to the root and drives the graph, returning the result of sql_test_run().
    // It frees just a leftover DESCRRES payload from the previous call; a caller that receives
    // another owned payload, such as a COUNT, has to free it.
    int run(int type, void* payload = nullptr)
    {
        if (g->restype == SQL_MSG_DESCRRES)
            sql_descrres_free(&cd, static_cast<sql_descrres_t*>(g->respayload));
        // Clearing both fields keeps an old answer from passing for the new one, and keeps the
        // freed description from being freed a second time.
        g->restype = 0;
        g->respayload = nullptr;
        sql_msg_toroot(&cd, g, type, payload);
        return sql_test_run(&cd, g);
    }
};

TEST_F(sql_unionunit_graph, OptnCountAndDelete)
{
    host.add_row(e, {"5"});
    in[0] = sql_test_tableunit(&cd, g, "U", un, 0);
    in[1] = sql_test_tableunit(&cd, g, "E", un, 1);
    ASSERT_EQ(run(SQL_MSG_DESCR), 1);
    ASSERT_EQ(g->restype, SQL_MSG_DESCRRES);
    // Each input gets half the number, rounded up: 5 gives 3 and 1 stays 1, while 0 stays 0.
    struct {
        int optn, each;
    } halves[] = {{5, 3}, {4, 2}, {1, 1}, {0, 0}};
    for (const auto& h : halves) {
        // The request carries a heap integer that the test does not free, so the leak check in
        // TearDown() also requires the units to dispose of it.
        auto* n = static_cast<int*>(sql_alloc(&cd, sizeof(int)));
        *n = h.optn;
        ASSERT_EQ(run(SQL_MSG_OPTN, n), 1);
        EXPECT_EQ(in[0]->u.tab.optn, h.each) << h.optn;
        EXPECT_EQ(in[1]->u.tab.optn, h.each) << h.optn;
    }
    // Input 0 counts; input 1 answers COUNT itself.
    ASSERT_EQ(run(SQL_MSG_COUNTREQ), 1);
    ASSERT_EQ(g->restype, SQL_MSG_COUNT);
    // 3 rows of U plus 1 row of E.
    EXPECT_EQ(*static_cast<int*>(g->respayload), 4);
    sql_free(&cd, g->respayload);
    g->respayload = nullptr;

    // A DELETE after a row of input 1 reaches input 1.
    ASSERT_EQ(run(SQL_MSG_ESTREQ), 1);
    // Input 1 is read last, so FETCHLAST stops on E's single row, 5, and the DELETE that follows
    // must go to E. U keeping its 3 rows shows that input 0 was left alone.
    ASSERT_EQ(run(SQL_MSG_FETCHLAST), 1);
    ASSERT_EQ(g->restype, SQL_MSG_FETCHRES);
    ASSERT_EQ(run(SQL_MSG_DELETE), 1);
    EXPECT_EQ(g->restype, SQL_MSG_DELETEACK);
    EXPECT_EQ(host.row_texts(e), std::vector<std::string>{});
    EXPECT_EQ(host.row_texts(u).size(), 3u);
}

TEST_F(sql_unionunit, CountOverAnInputThatCannotCount)
{
    for (int i = 0; i < 4; i++)
        host.add_row(e, {std::to_string(i)});
    for (int i = 0; i < 3; i++)
        host.add_row(e, {"9"});
    sql_testquery q(host, cd);
    // Input 0 has a condition (NOCOUNT: counted by reading), input 1 none
    // (COUNT 7 from its table).
    ASSERT_TRUE(q.open("SELECT A FROM T WHERE A > 1 UNION ALL SELECT X FROM E"));
    ASSERT_TRUE(q.request(SQL_MSG_COUNTREQ));
    ASSERT_EQ(q.answer, SQL_MSG_COUNT);
    EXPECT_EQ(*static_cast<int*>(q.g->respayload), 2 + 7);
    // drop_answer() frees DESCRRES and PARREQ payloads but not a COUNT, so the integer is freed
    // here and the pointer cleared before q is destroyed.
    sql_free(&cd, q.g->respayload);
    q.g->respayload = nullptr;
}

TEST(sql_unionestimate, SumsAndOverflow)
{
    const ss_uint4_t M = SQL_EST_OVERFLOW;
    // In the first case c0 is the first input's 5, and c1 spreads the rest over all rows: (40 + 7
    // + 60) / 40 = 2. When input 0 is empty, both start costs fall due before the first row, so c0
    // is 5 + 7 = 12. A total of 2^32 or more, as in 0x80000000 + 0x80000000 or 0x10000 * 0x10000,
    // turns all three results into M.
    struct {
        sql_est_t a, b;
        ss_uint4_t lines, c0, c1;
    } cases[] = {
        // lines, exact, c0, c1, ordered, kind
        {{10, 1, 5, 4, 0, 0}, {30, 1, 7, 2, 0, 0}, 40, 5, (10 * 4 + 7 + 30 * 2) / 40},
        {{0, 1, 5, 4, 0, 0}, {30, 1, 7, 2, 0, 0}, 30, 12, 2},
        {{0, 1, 5, 4, 0, 0}, {0, 1, 7, 2, 0, 0}, 0, 12, 2},
        {{M, 0, 5, 4, 0, 0}, {1, 1, 7, 2, 0, 0}, M, M, M},
        {{1, 1, 5, 4, 0, 0}, {M, 0, 7, 2, 0, 0}, M, M, M},
        {{0x80000000u, 0, 5, 1, 0, 0}, {0x80000000u, 0, 7, 1, 0, 0}, M, M, M},  // the sum leaves 32 bits
        {{0x10000, 0, 5, 0x10000, 0, 0}, {1, 0, 7, 1, 0, 0}, M, M, M},          // a product does
        {{1, 0, 0xFFFFFFF0u, 1, 0, 0}, {0, 0, 0xFFFFFFF0u, 1, 0, 0}, 1, 0xFFFFFFF0u, 0xFFFFFFF1u},
        {{0, 0, 0xFFFFFFF0u, 1, 0, 0}, {1, 0, 0x20, 1, 0, 0}, M, M, M},  // c0 sum
    };
    for (const auto& c : cases) {
        sql_est_t r = sql_union_estimate(&c.a, &c.b);
        EXPECT_EQ(r.lines, c.lines) << c.a.lines << "+" << c.b.lines;
        EXPECT_EQ(r.c0, c.c0) << c.a.lines << "+" << c.b.lines;
        EXPECT_EQ(r.c1, c.c1) << c.a.lines << "+" << c.b.lines;
        EXPECT_EQ(r.ordered, 0u);
        // The sum is exact only if both inputs are and the row count did not overflow.
        EXPECT_EQ(r.exact, c.a.exact && c.b.exact && r.lines != M ? 1u : 0u);
    }
}

}  // namespace

}  // namespace int05uni_test
