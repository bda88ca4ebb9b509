// Tests of name resolution (int04exp, int04con): column names against the
// inputs of a query, aliases, outer references, aggregates over outer
// names, the BETWEEN rewrite, ambiguity; select lists and conditions parsed
// with sql_parse and resolved against test-host tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sql/int01all.h"
#include "sql/int01err.h"
#include "sql/int04con.h"
#include "sql/int02lex.h"
#include "sql/int04exp.h"
#include "sql_resolved.h"
#include "sql_testhost.h"

namespace int04exp_resolve_test {

namespace {

class sql_resolve : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx();

    void SetUp() override
    {
        host.add_table("T1", "X INTEGER, Y INTEGER");
        host.add_table("T2", "X INTEGER, Z VARCHAR(10)");
        host.add_table("T3", "W INTEGER", "S");
    }
};

// Each case: a query, the resolved select list and WHERE condition with
// columns as (input;column), and the outer-reference list; or an error.
TEST_F(sql_resolve, NamesResolveToInputsOrBecomeOuterReferences)
{
    struct {
        const char* sql;
        const char* select;
        const char* where;
        const char* outer;
    } cases[] = {
        {"SELECT Y, Z, T1.X, T2.X FROM T1, T2", "(1;1),(2;1),(1;0),(2;0)", "", ""},
        {"SELECT A1.X, A2.X, Y FROM T1 A1, T2 A2", "(1;0),(2;0),(1;1)", "", ""},
        // With an alias, the table's own name no longer names the input.
        {"SELECT T1.X, Y FROM T1 A1", "(0;0),(1;1)", "", "T1.X"},
        {"SELECT Y FROM T1, T2 A2 WHERE T2.X = A2.X", "(1;1)", "(0;0) = (2;0)", "T2.X"},
        {"SELECT Q, Y + Q, R FROM T1", "(0;0),(1;1)+(0;1),(0;2)", "", "Q|Q|R"},
        {"SELECT S.T3.W, T3.W, W FROM S.T3", "(1;0),(0;0),(1;0)", "", "T3.W"},
        {"SELECT X FROM T1 WHERE \"x\" = 1", "(1;0)", "(0;0) = 1", "\"x\""},
        // Aggregates: over local columns they stay; over a name of no input
        // they are moved whole to the outer list.
        {"SELECT SUM(Y), COUNT(*) FROM T1", "SUM((1;1)),COUNT(*)", "", ""},
        {"SELECT SUM(Q) FROM T1", "(0;0)", "", "SUM(Q)"},
        {"SELECT Y + SUM(Q + Y), SUM(Y), Q FROM T1", "(1;1)+(0;0),SUM((1;1)),(0;1)", "", "SUM(Q+(1;1))|Q"},
        {"SELECT MAX(CASE WHEN Q = 1 THEN Y END) FROM T1", "(0;0)", "", "MAX(CASE WHEN Q = 1 THEN (1;1) END)"},
        {"SELECT CASE WHEN Q = 1 THEN Y END FROM T1", "CASE WHEN (0;0) = 1 THEN (1;1) END", "", "Q"},
        // Conditions: every expression, BETWEEN rewritten, subquery
        // predicates' left operands.
        {"SELECT Y FROM T1 WHERE X BETWEEN 1 AND Y", "(1;1)", "(1;0) >= 1 AND (1;0) <= (1;1)", ""},
        {"SELECT Y FROM T1 WHERE NOT X BETWEEN Q AND 2 OR Y IS NULL",
         "(1;1)", "NOT ((1;0) >= (0;0) AND (1;0) <= 2) OR (1;1) IS NULL", "Q"},
        {"SELECT Y FROM T1 WHERE CASE WHEN X BETWEEN 1 AND 2 THEN Y END = 1",
         "(1;1)", "CASE WHEN (1;0) >= 1 AND (1;0) <= 2 THEN (1;1) END = 1", ""},
        {"SELECT Y FROM T1 WHERE Y + 1 IN (1, 2) AND X LIKE Q AND (Y, X) < (1, 2)",
         "(1;1)", "(1;1)+1 IN (1,2) AND (1;0) LIKE (0;0) AND ((1;1),(1;0)) < (1,2)", "Q"},
        {"SELECT Y FROM T1 WHERE Y = ANY (SELECT Z FROM T2) AND EXISTS (SELECT * FROM T2)",
         "(1;1)", "(1;1) = ANY (...) AND EXISTS (...)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        sql_resolved q(host, &cd, c.sql);
        ASSERT_TRUE(q.ok) << host.errtext();
        EXPECT_EQ(q.text(q.select), c.select);
        EXPECT_EQ(q.text(q.where), c.where);
        EXPECT_EQ(q.outertext(), c.outer);
    }
}

TEST_F(sql_resolve, AmbiguousNamesFailWithError50)
{
    struct {
        const char* sql;
        const char* error;
    } cases[] = {
        {"SELECT X FROM T1, T2", "ambiguous column name 'X'"},
        {"SELECT Y, SUM(X + 1) FROM T1, T2", "ambiguous column name 'X'"},
        {"SELECT T1.X FROM T1, T1", "ambiguous column name 'T1.X'"},
        {"SELECT Y FROM T1, T2 WHERE Y = 1 AND (Z = 'a' OR X BETWEEN 1 AND 2)", "ambiguous column name 'X'"},
        {"SELECT CASE WHEN X = 1 THEN 1 END FROM T1, T2", "ambiguous column name 'X'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        sql_resolved q(host, &cd, c.sql);
        ASSERT_TRUE(q.parsed);
        EXPECT_FALSE(q.ok);
        EXPECT_EQ(host.errcode(), 50);
        EXPECT_EQ(host.errtext(), c.error);
    }
}

// The host says that a row type holds a name twice (-2): error 50 too.
int findcol_dup(rs_sysi_t*, rs_ttype_t*, const char* name)
{
    return std::strcmp(name, "DUP") == 0 ? -2 : -1;
}

TEST_F(sql_resolve, NameTwiceInOneRowTypeIsAmbiguous)
{
    host.dmf.ttype_findcol = findcol_dup;
    sql_resolved q(host, &cd, "SELECT OTHER, DUP FROM T1");
    EXPECT_FALSE(q.ok);
    EXPECT_EQ(host.errcode(), 50);
    EXPECT_EQ(host.errtext(), "ambiguous column name 'DUP'");
    // The failure stops the walk: the first name was resolved, nothing after.
    EXPECT_EQ(q.outertext(), "OTHER");
}

// Without table names a qualified name names no input; the outer list
// grows over several calls.
TEST_F(sql_resolve, QualifiedNamesNeedTableNames)
{
    long nparams = 0;
    sql_typedval_t* params = nullptr;
    sql_parsetree_t* tree = sql_parse(&cd, "WHERE T1.X = X AND Q = 1", &nparams, &params);
    ASSERT_NE(tree, nullptr);
    sql_cond_t* c = sql_cond_copy(&cd, &tree->u.where);
    sql_parsetree_free(&cd, tree);
    sql_resolved shown(host, &cd, "WHERE 1 = 1");  // only for its texts
    rs_ttype_t* rowtypes[] = {nullptr, host.table("T1")->ttype};
    sql_expr_t** outer = nullptr;
    ASSERT_TRUE(sql_cond_resolve(&cd, c, 1, nullptr, rowtypes, &outer));
    EXPECT_EQ(shown.text(c), "(0;0) = (1;0) AND (0;1) = 1");
    sql_cond_free(&cd, c);
    sql_expr_t* e = sql_expr_newcolname(&cd, static_cast<sql_colref_t*>(sql_alloc(&cd, sizeof(sql_colref_t))));
    e->colref->name = sql_strdup(&cd, "R");
    e->colref->table = nullptr;
    ASSERT_TRUE(sql_expr_resolve(&cd, e, 1, nullptr, rowtypes, &outer));
    EXPECT_EQ(shown.text(e), "(0;2)");
    shown.outer = outer;  // freed with it
    EXPECT_EQ(shown.outertext(), "T1.X|Q|R");
    sql_expr_free(&cd, e);
}

TEST_F(sql_resolve, ResolvedTreesFreeBalanced)
{
    sql_error(&cd, nullptr, 50, "A");  // the system's error text stays
    long before = host.liveblocks;
    {
        sql_resolved q(host, &cd,
                       "SELECT Y + SUM(Q + Y), CASE WHEN X BETWEEN 1 AND Q THEN 1 END FROM T1 "
                       "WHERE X BETWEEN 1 AND 2 AND NOT Q BETWEEN Y AND 3");
        EXPECT_TRUE(q.ok);
    }
    {
        sql_resolved q(host, &cd, "SELECT Y FROM T1, T2 WHERE Y BETWEEN X AND 2");
        EXPECT_FALSE(q.ok);
    }
    EXPECT_EQ(host.liveblocks, before);
}

}  // namespace

}  // namespace int04exp_resolve_test
