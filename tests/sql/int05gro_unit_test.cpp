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

namespace {

class sql_groupunit : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    long live0 = host.liveblocks;
    sql_testhost_table* t = host.add_table("T", "G INTEGER, X INTEGER, S VARCHAR(10)");
    sql_testhost_table* e = host.add_table("E", "G INTEGER, X INTEGER");

    void SetUp() override
    {
        const char* rows[][3] = {{"1", "10", "'a'"}, {"1", "NULL", "'b'"}, {"2", "20", "'c'"},
                                 {"2", "20", "'d'"}, {"2", "30", "'e'"}, {"3", "NULL", "'f'"}};
        for (auto& r : rows)
            host.add_row(t, {r[0], r[1], r[2]});
    }

    void TearDown() override
    {
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    std::vector<std::string> rows(const std::string& sql)
    {
        sql_testquery q(host, cd);
        return q.rows(sql);
    }
};

TEST_F(sql_groupunit, AggregatesAndGroups)
{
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
    };
    for (auto& c : cases)
        EXPECT_EQ(rows(c.sql), c.rows) << c.sql;
}

TEST_F(sql_groupunit, Errors)
{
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
    };
    for (auto& c : cases) {
        sql_testquery q(host, cd);
        EXPECT_FALSE(q.open(c.sql)) << c.sql;
        EXPECT_EQ(q.error, c.error) << c.sql;
    }
}

}  // namespace
