// Tests of the JOIN unit (int05joi): SQL texts run through the compiler and
// the executor on the test host; the description (row types, star lists,
// errors, LEFT JOIN and view rewrites) and the delivered rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sql/int05joi.h"
#include "sql_query.h"
#include "sql_testhost.h"

namespace {

class sql_joinunit : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    long live0 = host.liveblocks;
    sql_testhost_table* a = host.add_table("A", "K INTEGER, X INTEGER", "", true);
    sql_testhost_table* b = host.add_table("B", "K INTEGER, Y INTEGER");
    sql_testhost_table* c = host.add_table("C", "K INTEGER, Z INTEGER");

    void SetUp() override
    {
        for (auto r : {std::vector<std::string>{"1", "10"}, {"2", "20"}, {"3", "30"}})
            host.add_row(a, r);
        for (auto r : {std::vector<std::string>{"1", "100"}, {"1", "101"}, {"3", "300"}})
            host.add_row(b, r);
        for (auto r : {std::vector<std::string>{"1", "7"}, {"3", "9"}})
            host.add_row(c, r);
    }

    void TearDown() override
    {
        EXPECT_EQ(host.liveblocks, live0 + (host.sys->errtext != nullptr) + (host.sys->rserrtext != nullptr))
            << "interpreter memory left allocated";
    }

    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(sql_joinunit, DescribesStarsColumnsAndErrors)
{
    struct {
        const char* sql;
        const char* cols;  // or "error N"
        std::vector<int> star1, star2;
    } cases[] = {
        {"SELECT * FROM A, B", "K,X,K,Y", {0}, {4}},
        {"SELECT A.*, B.Y FROM A, B", "K,X,Y", {0}, {2}},
        {"SELECT B.Y, * FROM A, B", "Y,K,X,K,Y", {1}, {5}},
        {"SELECT X + 1 AS P, Y FROM A, B", "P,Y", {}, {}},
        {"SELECT T.* FROM A", "error 75", {}, {}},
        {"SELECT A.* FROM A, A", "error 76", {}, {}},
        {"SELECT K FROM A WHERE COUNT(*) > 1", "error 77", {}, {}},
        {"SELECT ? FROM A", "error 54", {}, {}},
    };
    for (const auto& t : cases) {
        sql_testquery q(host, cd);
        if (!q.open(t.sql)) {
            EXPECT_EQ(q.errtext(), t.cols) << t.sql;
            continue;
        }
        EXPECT_EQ(q.colnames(), t.cols) << t.sql;
        EXPECT_EQ(q.star1, t.star1) << t.sql;
        EXPECT_EQ(q.star2, t.star2) << t.sql;
    }
}

TEST_F(sql_joinunit, ViewColumnListOfWrongLengthIsError33)
{
    host.add_view("V", "CREATE VIEW V (P, Q, R) AS SELECT K, X FROM A");
    sql_testquery q(host, cd);
    EXPECT_FALSE(q.open("SELECT * FROM V"));
    EXPECT_EQ(q.error, 33);
}

TEST_F(sql_joinunit, NestedLoopOverTwoTables)
{
    sql_testquery q(host, cd);
    EXPECT_EQ(sorted(q.rows("SELECT A.K, X, Y FROM A, B WHERE A.K = B.K")),
              (std::vector<std::string>{"1,10,100", "1,10,101", "3,30,300"}));
}

}  // namespace
