// Tests of the expression search (int04exp sql_expr_find, sql_itemlist_find):
// kinds anywhere in a tree, also inside the WHEN conditions of a searched
// CASE, and constants or markers without a value.
#include <gtest/gtest.h>

#include <string>

#include "sql/int04exp.h"
#include "sql_resolved.h"
#include "sql_testhost.h"

namespace int04exp_find_test {

namespace {

TEST(sql_find, KindsAndValuelessLeaves)
{
    sql_testhost host;
    sql_ctx_t cd = host.ctx();
    host.add_table("T", "A INTEGER, B INTEGER");
    struct {
        const char* expr;
        int mode;
        int kind;
        int found;
    } cases[] = {
        {"A + 1", 0, SQL_EXPR_COLUMN, 1},
        {"1 + 2 * 3", 0, SQL_EXPR_COLUMN, 0},
        {"ABS(-(1 + B))", 0, SQL_EXPR_COLUMN, 1},
        {"CASE WHEN A = 1 THEN 1 ELSE 2 END", 0, SQL_EXPR_COLUMN, 1},
        {"CASE WHEN 1 = 1 AND (2 = 2 OR 3 IN (4, 5)) THEN 1 END", 0, SQL_EXPR_ROWNUM, 0},
        {"CASE WHEN 1 = 1 AND (2 = 2 OR ROWNUM + 1 IN (3, 4)) THEN 1 END", 0, SQL_EXPR_ROWNUM, 1},
        {"CASE A WHEN 1 THEN SUM(B) END", 0, SQL_EXPR_AGGR, 1},
        {"A + 1", 1, 0, 0},
        {"A + ?", 1, 0, 1},
        {"CASE WHEN A = ? THEN 1 END", 1, 0, 1},
    };
    for (const auto& c : cases) {
        sql_resolved q(host, &cd, std::string("SELECT ") + c.expr + " FROM T");
        ASSERT_TRUE(q.ok) << c.expr << ": " << host.errtext();
        EXPECT_EQ(sql_expr_find(&cd, q.select->expr, c.mode, c.kind), c.found) << c.expr;
    }
    sql_resolved q(host, &cd, "SELECT A, 1, B + ROWNUM FROM T");
    EXPECT_EQ(sql_itemlist_find(&cd, q.select, SQL_EXPR_ROWNUM), 1);
    EXPECT_EQ(sql_itemlist_find(&cd, q.select, SQL_EXPR_AGGR), 0);
}

}  // namespace

}  // namespace int04exp_find_test
