// Tests of grouped queries on the test host: GROUP BY compilation (the
// rewriting, name matching and its errors), the aggregate protocol through
// the host's aggregates, and the GROUP unit (HAVING, more groups than the
// bounded tree holds in both directions, DISTINCT aggregates over the
// ORDER units below, the COUNT(*), MIN and MAX shortcuts, grouped views).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sql/int05gro.h"
#include "sql_query.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int05gro_unit_test {

namespace {

// Opens grouped SQL texts on a fresh test host and compares rows, errors, host calls, column names
// and cost estimates with values worked out by hand or by a small model. SetUp fills the shared
// tables, and tests that need other data add tables of their own. The call log belongs to the host
// and not to a query, so tests that count host calls clear it just before the query they measure.
// Queries live inside a test body or inside rows(), so they are gone before TearDown compares the
// allocated blocks with the starting count.
class sql_groupunit : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    // Members are initialised in declaration order, so this baseline already includes what the
    // context and its transaction allocated.
    long live0 = host.liveblocks;
    sql_testhost_table* t = host.add_table("T", "G INTEGER, X INTEGER, S VARCHAR(10)");
    sql_testhost_table* e = host.add_table("E", "G INTEGER, X INTEGER");
    sql_testhost_table* kn = host.add_table("KN", "K INTEGER NOT NULL, W INTEGER");

    void SetUp() override
    {
        // Each group covers a NULL case or a duplicate: group 1 has one value and a NULL, group 2
        // has 20 twice and 30, and group 3 has nothing but a NULL. Many expected rows depend on
        // this, such as SUM 70 and COUNT(DISTINCT X) 2 for group 2.
        const char* rows[][3] = {{"1", "10", "'a'"}, {"1", "NULL", "'b'"}, {"2", "20", "'c'"},
                                 {"2", "20", "'d'"}, {"2", "30", "'e'"}, {"3", "NULL", "'f'"}};
        for (auto& r : rows)
            host.add_row(t, {r[0], r[1], r[2]});
        // K is unique and NOT NULL, so a join of KN with itself repeats each value three times and
        // DISTINCT has to bring 9 rows back to 3.
        for (const char* v : {"1", "2", "3"})
            host.add_row(kn, {v, "NULL"});
    }

    void TearDown() override
    {
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    std::vector<std::string> rows(const std::string& sql)
    {
        // A query that fails comes back as a single row such as "error 33", so a comparison of
        // rows also shows errors.
        sql_testquery q(host, cd);
        return q.rows(sql);
    }
};

TEST_F(sql_groupunit, AggregatesAndGroups)
{
    // Join cases multiply the counts: A.G = B.G pairs the three rows of group 2 with each other,
    // giving 9, and KN with T gives 3 * 6 = 18 rows while SUM(DISTINCT A.K) stays 1 + 2 + 3 = 6.
    // Without GROUP BY an empty table still gives one row, with COUNT 0 and the other aggregates
    // NULL; with GROUP BY it gives none.
    struct {
        const char* sql;
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT COUNT(*) FROM E", {"0"}},
        {"SELECT COUNT(*) FROM E GROUP BY G", {}},
        {"SELECT SUM(X), AVG(X), MIN(X), MAX(X), COUNT(X) FROM E", {"NULL,NULL,NULL,NULL,0"}},
        {"SELECT COUNT(*), COUNT(X), MIN(X), MAX(X) FROM T", {"6,4,10,30"}},
        {"SELECT G, COUNT(*), COUNT(X), SUM(X) FROM T GROUP BY G",
         {"1,2,1,10", "2,3,3,70", "3,1,0,NULL"}},
        {"SELECT G, COUNT(*) FROM T GROUP BY G HAVING COUNT(*) > 1", {"1,2", "2,3"}},
        {"SELECT G AS K, SUM(X) FROM T GROUP BY K", {"1,10", "2,70", "3,NULL"}},
        {"SELECT T.G FROM T GROUP BY G", {"1", "2", "3"}},
        {"SELECT G, MAX(X) - MIN(X) FROM T GROUP BY T.G", {"1,0", "2,10", "3,NULL"}},
        {"SELECT G, COUNT(DISTINCT X) FROM T GROUP BY G", {"1,1", "2,2", "3,0"}},
        {"SELECT G FROM T WHERE X > 15 GROUP BY G", {"2"}},
        {"SELECT * FROM E GROUP BY G, X", {}},
        {"SELECT * FROM T WHERE S = 'a' GROUP BY S, X, G", {"1,10,'a'"}},
        {"SELECT G, COUNT(*) FROM T GROUP BY G ORDER BY 2 DESC, 1", {"2,3", "1,2", "3,1"}},
        {"SELECT DISTINCT COUNT(*) FROM T GROUP BY G", {"1", "2", "3"}},
        {"SELECT A.G, COUNT(*) FROM T A, T B WHERE A.G = B.G GROUP BY A.G", {"1,4", "2,9", "3,1"}},
        {"SELECT G, COUNT(*) FROM T WHERE X = 10 OR X = 30 GROUP BY G", {"1,1", "2,1"}},
        {"SELECT G, SUM(DISTINCT X) FROM T GROUP BY G HAVING COUNT(DISTINCT X) > 1", {"2,50"}},
        // DISTINCT over a join, on a NOT NULL column: each value once.
        {"SELECT COUNT(DISTINCT A.K) FROM KN A, KN B", {"3"}},
        {"SELECT SUM(DISTINCT A.K), COUNT(*) FROM KN A, T", {"6,18"}},
        {"SELECT B.K, COUNT(DISTINCT A.K) FROM KN A, KN B GROUP BY B.K", {"1,3", "2,3", "3,3"}},
        // The same column under the table's name and an alias: two keys.
        {"SELECT T.G, T2.G FROM T, T T2 WHERE T.X = 10 GROUP BY T.G, T2.G", {"1,1", "1,2", "1,3"}},
        {"SELECT T2.G, T.G FROM T, T T2 WHERE T.X = 10 GROUP BY T2.G, T.G", {"1,1", "2,1", "3,1"}},
    };
    for (auto& c : cases)
        EXPECT_EQ(rows(c.sql), c.rows) << c.sql;
}

TEST_F(sql_groupunit, Errors)
{
    // The refusals are expected from open itself, before any fetch. Error 58 covers a plain column
    // beside an aggregate as well as HAVING without GROUP BY.
    struct {
        const char* sql;
        int error;
    } cases[] = {
        {"SELECT SUM(MAX(X)) FROM T", 36},
        {"SELECT G, COUNT(*) FROM T", 58},
        {"SELECT X, COUNT(*) FROM T GROUP BY G", 58},
        {"SELECT G FROM T HAVING G > 0", 58},
        {"SELECT * FROM T GROUP BY G", 74},
        {"SELECT SUM(S) FROM T", 14},
        {"SELECT SUM() FROM T", 37},
        // The same refusals inside a GROUP BY query.
        {"SELECT G, SUM(MAX(X)) FROM T GROUP BY G", 36},
        {"SELECT G, COUNT(*) FROM T GROUP BY G HAVING MAX(SUM(X)) > 0", 36},
        {"SELECT G, SUM() FROM T GROUP BY G", 37},
        {"SELECT G, SUM(S) FROM T GROUP BY G", 14},
    };
    for (auto& c : cases) {
        sql_testquery q(host, cd);
        EXPECT_FALSE(q.open(c.sql)) << c.sql;
        EXPECT_EQ(q.error, c.error) << c.sql;
        // rfind with position 0 can match at the start alone, so this checks the beginning of the
        // text and leaves the rest open. The check for error 58 accepts its phrase anywhere, since
        // the text also names the item.
        if (c.error == 14) {
            EXPECT_EQ(host.errtext().rfind("call to function SUM failed", 0), 0u) << host.errtext();
        }
        if (c.error == 58) {
            EXPECT_NE(host.errtext().find("is not a GROUP BY item"), std::string::npos) << host.errtext();
        }
    }
}

}  // namespace

namespace {

TEST_F(sql_groupunit, TwoDistinctAggregatesCountLikeABruteForce)
{
    sql_testhost_table* w = host.add_table("W", "G INTEGER, X INTEGER, Y INTEGER");
    std::map<int, std::set<int>> xs, ys;
    unsigned seed = 7;
    for (int i = 0; i < 200; i++) {
        // Unsigned arithmetic wraps by definition, so the sequence and the table are the same on
        // every platform with a 32-bit unsigned.
        seed = seed * 1103515245u + 12345u;
        int g = static_cast<int>((seed >> 16) % 4);
        int x = static_cast<int>((seed >> 8) % 9);
        int y = static_cast<int>((seed >> 20) % 13);
        host.add_row(w, {std::to_string(g), std::to_string(x), std::to_string(y)});
        xs[g].insert(x);
        ys[g].insert(y);
    }
    std::vector<std::string> expected;
    // Both maps receive a value for every row, so they hold the same keys, and the ordered map
    // gives the groups in the order the query should.
    for (auto& [g, s] : xs)
        expected.push_back(std::to_string(g) + "," + std::to_string(s.size()) + "," + std::to_string(ys[g].size()));
    // Drops earlier warnings so that entry 0 comes from this query. The warning does not stop the
    // query: the rows must still be right.
    host.warnings.clear();
    EXPECT_EQ(rows("SELECT G, COUNT(DISTINCT X), COUNT(DISTINCT Y) FROM W GROUP BY G"), expected);
    ASSERT_FALSE(host.warnings.empty());
    EXPECT_EQ(host.warnings[0].first, 11);
    EXPECT_EQ(host.warnings[0].second, "ANSI X3.135-1989 compatibility: multiple DISTINCTs not allowed");
}

TEST_F(sql_groupunit, MoreGroupsThanTheTreeHoldsComeOnceInBothDirections)
{
    host.sortarraysize = 100;
    sql_testhost_table* m = host.add_table("M", "G INTEGER, X INTEGER");
    std::vector<std::string> forward;
    for (int i = 0; i < 250; i++) {
        // 97 and 250 have no common factor, so i * 97 modulo 250 meets each key exactly once: 0,
        // 97, 194, 41 and so on. The second row added for each key makes every count 2.
        int g = (i * 97) % 250;  // every group once, out of order
        host.add_row(m, {std::to_string(g), std::to_string(i)});
        host.add_row(m, {std::to_string(g), "1"});
    }
    for (int g = 0; g < 250; g++)
        forward.push_back(std::to_string(g) + ",2");
    // One open query serves both directions, so the backward read starts from whatever state the
    // complete forward read left.
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT G, COUNT(*) FROM M GROUP BY G"));
    EXPECT_EQ(q.fetchall(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH), forward);
    std::vector<std::string> backward(forward.rbegin(), forward.rend());
    EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE), backward);
}

TEST_F(sql_groupunit, CountStarAsksTheInputToCount)
{
    struct {
        const char* sql;
        std::string row;
        int countcalls;  // host slot 66
    } cases[] = {
        {"SELECT COUNT(*) FROM T", "6", 1},
        {"SELECT COUNT(*) FROM T WHERE X > 15", "3", 0},  // the JOIN cannot count: grouped
    };
    // The call count is read before the second query opens, because that one would add to the same
    // log. The second query then checks that the single row is delivered from the end, and once
    // more from the start.
    for (auto& c : cases) {
        host.calls.clear();
        EXPECT_EQ(rows(c.sql), std::vector<std::string>{c.row}) << c.sql;
        EXPECT_EQ(host.count_calls(66), c.countcalls) << c.sql;
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open(c.sql));
        EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE), std::vector<std::string>{c.row}) << c.sql;
        EXPECT_EQ(q.fetchall(), std::vector<std::string>{c.row}) << c.sql << ": again";
    }
}

TEST_F(sql_groupunit, MinAndMaxReadOneRowOfAnOrderedInput)
{
    sql_testhost_table* k = host.add_table("K", "X INTEGER");
    // The rows go in unsorted; the table is then declared ordered on its one column. With NULLs
    // first the order is NULL, NULL, 2, 5, 9, so MAX needs one fetch from the high end and MIN
    // needs three from the low end.
    for (const char* v : {"NULL", "5", "9", "NULL", "2"})
        host.add_row(k, {v});
    k->norderby = 1;
    k->orderkind = 1;
    sql_testhost_table* ke = host.add_table("KE", "X INTEGER");
    ke->norderby = 1;
    ke->orderkind = 1;
    struct {
        const char* sql;
        std::string row;
        int fetches;  // host slots 64 and 65
    } cases[] = {
        {"SELECT MAX(X) FROM K", "9", 1},
        {"SELECT MIN(X) FROM K", "2", 3},     // the two NULLs first, skipped
        {"SELECT MAX(X) FROM KE", "NULL", 1}, // the end at once
        {"SELECT MAX(X) FROM T", "30", 7},    // no order from the input: every row read
    };
    for (auto& c : cases) {
        host.calls.clear();
        EXPECT_EQ(rows(c.sql), std::vector<std::string>{c.row}) << c.sql;
        // Both fetch slots are added up, so the count holds whichever direction is used. A fetch
        // that reports the end counts too: the six rows of T take 7.
        EXPECT_EQ(host.count_calls(64) + host.count_calls(65), c.fetches) << c.sql;
    }
}

TEST_F(sql_groupunit, GroupedViews)
{
    host.add_view("GV", "CREATE VIEW GV (K, N) AS SELECT G, COUNT(*) FROM T GROUP BY G");
    // BADGV names one column for two select items. The mismatch shows up when the view is queried,
    // as error 33 below.
    host.add_view("BADGV", "CREATE VIEW BADGV (K) AS SELECT G, COUNT(*) FROM T GROUP BY G");
    EXPECT_EQ(rows("SELECT K, N FROM GV WHERE N > 1"), (std::vector<std::string>{"1,2", "2,3"}));
    // A condition on the GROUP BY column alone reaches the table's cursor;
    // one with an aggregate stays above the groups.
    struct {
        // The condition is pushed down whole or not at all: in K = 2 AND N > 5 the first half
        // could go down alone, yet no constraint is expected. Group 2 has N = 3, so that case
        // gives no row.
        const char* sql;
        std::vector<std::string> rows;
        bool constrained;  // host slot 54 was called
    } cases[] = {
        {"SELECT K, N FROM GV WHERE K = 2", {"2,3"}, true},
        {"SELECT K, N FROM GV WHERE K = 2 AND N > 5", {}, false},
        {"SELECT K, N FROM GV WHERE K > 1 OR N = 2", {"1,2", "2,3", "3,1"}, false},
    };
    for (auto& c : cases) {
        host.calls.clear();
        EXPECT_EQ(rows(c.sql), c.rows) << c.sql;
        EXPECT_EQ(host.count_calls(54) > 0, c.constrained) << c.sql;
    }
    EXPECT_EQ(rows("SELECT K FROM BADGV"), std::vector<std::string>{"error 33"});
}

}  // namespace

namespace {

TEST_F(sql_groupunit, OutputColumnsAreNamedByAliasOrText)
{
    // An unnamed expression takes its text in a normalised form, without spaces and with the
    // constant 1 written as "1.". SELECT * keeps the table's column order, G then X, although
    // GROUP BY lists X first.
    struct {
        const char* sql;
        const char* names;
    } cases[] = {
        {"SELECT G, COUNT(*), SUM(X) AS S FROM T GROUP BY G", "G,COUNT(*),S"},
        {"SELECT G AS K, MAX(X) + 1 FROM T GROUP BY K", "K,MAX(X)+1."},
        {"SELECT * FROM E GROUP BY X, G", "G,X"},
    };
    for (auto& c : cases) {
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open(c.sql)) << c.sql << ": " << q.errtext();
        EXPECT_EQ(q.colnames(), c.names) << c.sql;
    }
}

}  // namespace

namespace {

TEST_F(sql_groupunit, EstimateReadsTheWholeInputOncePerPass)
{
    host.sortarraysize = 100;
    // The 5000 estimated lines replace the table's real six. The first case expects a tenth of
    // them as groups, 500, and with 100 groups per pass 500 / 100 + 1 = 6 passes; without keys
    // there is one group and one pass.
    t->estlines_kind = 1;
    t->estlines = 5000;
    t->has_estcost = true;
    t->c0 = 7;
    t->c1 = 3;
    struct {
        const char* sql;
        ss_uint4_t lines;
        ss_uint4_t passes;
    } cases[] = {
        {"SELECT G, COUNT(*) FROM T GROUP BY G", 500, 500 / 100 + 1},
        {"SELECT COUNT(X) FROM T", 1, 1},
    };
    for (auto& c : cases) {
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open(c.sql)) << c.sql;
        // The expected cost is built from the estimate of the unit directly below, not from the 7
        // and 3 set on the table, so whatever that unit adds is taken into account.
        const sql_est_t& in = q.g->root->inputs[0]->est;
        const sql_est_t& est = q.g->root->est;
        EXPECT_EQ(est.lines, c.lines) << c.sql;
        // The whole cost of reading the input, times the passes, belongs in c0, which leaves c1 at
        // 0.
        EXPECT_EQ(est.c0, (in.c0 + in.c1 * in.lines) * c.passes) << c.sql;
        EXPECT_EQ(est.c1, 0u) << c.sql;
        EXPECT_EQ(est.exact, 0u) << c.sql;
        EXPECT_EQ(est.ordered, 0u) << c.sql;
    }
}

}  // namespace

namespace {

// The ORDER unit below a DISTINCT aggregate holds SortArraySize distinct
// input rows per pass; when other aggregates widen the input row, the rows
// of one value can fall on both sides of a pass's cut, and the value must
// still count once.
TEST_F(sql_groupunit, DistinctAggregateBesideOthersOverPasses)
{
    host.sortarraysize = 100;
    sql_testhost_table* m = host.add_table("M", "G INTEGER, X INTEGER, Y INTEGER");
    std::map<int, std::set<int>> xs;
    std::map<int, long> ys;
    std::set<int> all;
    for (int i = 0; i < 600; i++) {
        // X takes 40 values, which fit into one pass of 100. Pairs of X and Y repeat only after
        // 440 rows, so the 600 rows hold 440 different pairs and need several passes, with the
        // rows of one X spread among them.
        int g = i % 3, x = (i * 7) % 40, y = i % 11;
        host.add_row(m, {std::to_string(g), std::to_string(x), std::to_string(y)});
        xs[g].insert(x);
        ys[g] += y;
        all.insert(x);
    }
    long ysum = 0;
    std::vector<std::string> grouped;
    for (auto& [g, s] : xs) {
        grouped.push_back(std::to_string(g) + "," + std::to_string(s.size()) + "," + std::to_string(ys[g]));
        ysum += ys[g];
    }
    // The same distinct count is asked for alone, beside other aggregates and per group. Every
    // group meets all 40 values of X, because G and X together repeat only after 120 rows.
    EXPECT_EQ(rows("SELECT COUNT(DISTINCT X) FROM M"), std::vector<std::string>{std::to_string(all.size())});
    EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT X), SUM(Y) FROM M"),
              std::vector<std::string>{"600," + std::to_string(all.size()) + "," + std::to_string(ysum)});
    EXPECT_EQ(rows("SELECT G, COUNT(DISTINCT X), SUM(Y) FROM M GROUP BY G"), grouped);

    // More groups than the tree holds, read forwards and backwards: each
    // pass of the GROUP unit reads the sort below it forwards.
    sql_testhost_table* m2 = host.add_table("M2", "G INTEGER, X INTEGER, Y INTEGER");
    std::vector<std::string> forward;
    for (int g = 0; g < 150; g++) {
        // 7 and 150 have no common factor, so each key gets exactly four rows, out of order. X is
        // 0, 1, 0, 1 and Y is 0, 1, 2, 3, which gives 2 distinct values and the sum 6.
        for (int j = 0; j < 4; j++)
            host.add_row(m2, {std::to_string((g * 7) % 150), std::to_string(j % 2), std::to_string(j)});
        forward.push_back(std::to_string(g) + ",2,6");
    }
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT G, COUNT(DISTINCT X), SUM(Y) FROM M2 GROUP BY G"));
    EXPECT_EQ(q.fetchall(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH), forward);
    EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE),
              std::vector<std::string>(forward.rbegin(), forward.rend()));
}

}  // namespace

}  // namespace int05gro_unit_test
