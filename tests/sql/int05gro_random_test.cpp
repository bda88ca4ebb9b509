// A randomised differential test of grouped queries: random tables (with
// NULL values, more groups than the bounded tree holds, or few) are
// grouped by the GROUP unit and by a brute-force model, in both fetch
// directions.  A short fixed-seed pass runs always, a longer one with
// TAV_LONG_TESTS=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sql_query.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int05gro_random_test {

namespace {

// Runs one grouped query per round over a random table and compares its rows, fetched forwards and
// then backwards, with groups worked out in plain C++. As each row goes into the host table, the
// same values update the model entry for its key, so table and model have to be fed together. A
// std::map keeps the entries in key order, which is the order expected from the query. Each round
// builds its own host and ends by comparing the allocated blocks with the count taken at its
// start.
struct model_group {
    long count = 0;
    long countx = 0;
    long sum = 0;
    long min = 0;
    long max = 0;
    std::set<long> distinct;
};

std::string opt(bool has, long v)
{
    return has ? std::to_string(v) : "NULL";
}

TEST(sql_grouprandom, GroupsMatchABruteForceModel)
{
    // The variable's presence decides, not its value: TAV_LONG_TESTS=0 also selects 300 rounds.
    const int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 300 : 12;
    std::mt19937 rng(4711);
    for (int round = 0; round < rounds; round++) {
        sql_testhost host;
        sql_ctx_t cd = host.ctx(host.trans());
        long live0 = host.liveblocks;
        host.sortarraysize = 100;
        sql_testhost_table* r = host.add_table("R", "G INTEGER, X INTEGER");
        // Even rounds use at most 10 keys, well below the sortarraysize of 100; odd rounds use up
        // to 260 and can exceed it. nrows may be 0, which leaves the model and the expected rows
        // empty.
        int ngroups = 1 + static_cast<int>(rng() % (round % 2 == 0 ? 10 : 260));
        int nrows = static_cast<int>(rng() % 600);
        std::map<long, model_group> model;
        for (int i = 0; i < nrows; i++) {
            long g = static_cast<long>(rng() % ngroups);
            bool hasx = rng() % 5 != 0;
            long x = static_cast<long>(rng() % 50);
            host.add_row(r, {std::to_string(g), hasx ? std::to_string(x) : "NULL"});
            model_group& m = model[g];
            m.count++;
            if (hasx) {
                // countx still counts the earlier non-NULL values here, so the first x replaces
                // the initial 0. Incremented sooner, it would leave min at 0 for good.
                m.min = m.countx == 0 || x < m.min ? x : m.min;
                m.max = m.countx == 0 || x > m.max ? x : m.max;
                m.countx++;
                m.sum += x;
                m.distinct.insert(x);
            }
        }
        long minrows = static_cast<long>(rng() % 4);
        std::vector<std::string> expected;
        for (auto& [g, m] : model)
            if (m.count > minrows)
                expected.push_back(std::to_string(g) + "," + std::to_string(m.count) + "," +
                                   std::to_string(m.countx) + "," + opt(m.countx > 0, m.sum) + "," +
                                   opt(m.countx > 0, m.min) + "," + opt(m.countx > 0, m.max) + "," +
                                   std::to_string(m.distinct.size()));
        std::string sql = "SELECT G, COUNT(*), COUNT(X), SUM(X), MIN(X), MAX(X), COUNT(DISTINCT X) FROM R "
                          "GROUP BY G HAVING COUNT(*) > " +
                          std::to_string(minrows);
        {
            // The inner block destroys q before the live blocks are counted.
            sql_testquery q(host, cd);
            ASSERT_TRUE(q.open(sql)) << q.errtext();
            EXPECT_EQ(q.fetchall(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH, 100000), expected) << "round " << round;
            std::vector<std::string> backward(expected.rbegin(), expected.rend());
            EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE, 100000), backward) << "round " << round;
        }
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "round " << round;
    }
}

}  // namespace

}  // namespace int05gro_random_test
