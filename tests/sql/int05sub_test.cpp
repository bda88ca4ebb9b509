// Subqueries run on the test host: predicate subqueries (IN, ANY, ALL,
// EXISTS) and scalar ones, correlated or not, in WHERE, in the select
// list, in HAVING, in a grouped select list and in searched CASE; outer
// references passed through UNION, GROUP and nested blocks; the join
// rewrite of one uncorrelated IN or scalar subquery under nested loops and
// under a merge join.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sql/int01mai.h"
#include "sql_query.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int05sub_test {

namespace {

using rows_t = std::vector<std::string>;

rows_t sub_sorted(rows_t r)
{
    std::sort(r.begin(), r.end());
    return r;
}

class sql_subquery : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    long live0 = host.liveblocks;
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B INTEGER");
    sql_testhost_table* u = host.add_table("U", "X INTEGER, Y INTEGER");
    sql_testhost_table* e = host.add_table("E", "X INTEGER, Y INTEGER");
    sql_testhost_table* n = host.add_table("N", "X INTEGER");

    void SetUp() override
    {
        for (auto r : std::vector<rows_t>{{"1", "10"}, {"2", "20"}, {"3", "NULL"}, {"NULL", "40"}})
            host.add_row(t, r);
        for (auto r : std::vector<rows_t>{{"1", "100"}, {"2", "200"}, {"2", "201"}, {"9", "NULL"}})
            host.add_row(u, r);
        for (const char* v : {"1", "NULL", "0"})
            host.add_row(n, {v});
    }

    void TearDown() override
    {
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    rows_t rows(const std::string& sql)
    {
        sql_testquery q(host, cd);
        return q.rows(sql);
    }

    // Searches started on a table's cursor (each open of it).
    int searches(const std::string& table) const
    {
        int k = 0;
        for (const auto& c : host.calls)
            k += c.slot == 63 && c.text == table;
        return k;
    }
};

TEST_F(sql_subquery, PredicatesAndValues)
{
    struct {
        const char* sql;
        rows_t rows;
    } cases[] = {
        // Over an empty subquery ALL is true, also for a NULL left side;
        // ANY and EXISTS are false.
        {"SELECT A FROM T WHERE A > ALL (SELECT X FROM E)", {"1", "2", "3", "NULL"}},
        {"SELECT A FROM T WHERE A = ANY (SELECT X FROM E)", {}},
        {"SELECT A FROM T WHERE A IN (SELECT X FROM E)", {}},
        {"SELECT A FROM T WHERE EXISTS (SELECT X FROM E)", {}},
        {"SELECT A FROM T WHERE NOT EXISTS (SELECT X FROM E)", {"1", "2", "3", "NULL"}},
        // Over 1, NULL, 0: 2 > ALL is unknown (so is its negation); 1 > ALL
        // is false, its negation true.
        {"SELECT A FROM T WHERE 2 > ALL (SELECT X FROM N)", {}},
        {"SELECT A FROM T WHERE NOT (2 > ALL (SELECT X FROM N))", {}},
        {"SELECT A FROM T WHERE 1 > ALL (SELECT X FROM N)", {}},
        {"SELECT A FROM T WHERE NOT (1 > ALL (SELECT X FROM N))", {"1", "2", "3", "NULL"}},
        {"SELECT A FROM T WHERE 2 > ANY (SELECT X FROM N)", {"1", "2", "3", "NULL"}},
        // NOT IN over a set holding NULL holds for no row; IN finds 1.
        {"SELECT A FROM T WHERE A NOT IN (SELECT X FROM N)", {}},
        {"SELECT A FROM T WHERE A IN (SELECT X FROM N)", {"1"}},
        {"SELECT A FROM T WHERE A NOT IN (SELECT X FROM U WHERE X IS NOT NULL)", {"3"}},
        // Scalar subqueries: no row is NULL.
        {"SELECT A, (SELECT Y FROM U WHERE X = 99) FROM T", {"1,NULL", "2,NULL", "3,NULL", "NULL,NULL"}},
        {"SELECT A FROM T WHERE B < (SELECT Y FROM U WHERE X = 1)", {"1", "2", "NULL"}},
        {"SELECT A, (SELECT MAX(X) FROM U) FROM T", {"1,9", "2,9", "3,9", "NULL,9"}},
        {"SELECT A FROM T WHERE EXISTS (SELECT X, Y FROM U)", {"1", "2", "3", "NULL"}},
        // Correlated.
        {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.X = T.A)", {"1", "2"}},
        {"SELECT A FROM T WHERE NOT EXISTS (SELECT * FROM U WHERE X = A)", {"3", "NULL"}},
        {"SELECT A, (SELECT Y FROM U WHERE U.X = T.A AND Y < 201) FROM T", {"1,100", "2,200", "3,NULL", "NULL,NULL"}},
        {"SELECT A, (SELECT COUNT(*) FROM U WHERE U.X = T.A) FROM T", {"1,1", "2,2", "3,0", "NULL,0"}},
        {"SELECT A FROM T WHERE B * 10 < ALL (SELECT Y FROM U WHERE U.X = T.A)", {"3", "NULL"}},
        // Below a DIST unit.
        {"SELECT A FROM T WHERE EXISTS (SELECT DISTINCT Y FROM U WHERE X = A)", {"1", "2"}},
        {"SELECT A, (SELECT DISTINCT X FROM U WHERE X = T.A) FROM T", {"1,1", "2,2", "3,NULL", "NULL,NULL"}},
        // Through an OR split (a UNION) and through a set operation.
        {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.X = T.A OR U.Y = T.B * 10)", {"1", "2"}},
        {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.X = T.A + 7 OR U.Y = T.B * 10)", {"1", "2"}},
        {"SELECT A FROM T WHERE A IN (SELECT X FROM U UNION SELECT X FROM N)", {"1", "2"}},
        {"SELECT A FROM T WHERE EXISTS (SELECT X FROM U WHERE X = T.A EXCEPT SELECT X FROM N WHERE N.X = T.A)",
         {"2"}},
        {"SELECT A FROM T WHERE EXISTS (SELECT X FROM U WHERE X = T.A INTERSECT SELECT X FROM N)", {"1"}},
        // Beside a LEFT JOIN, which becomes a unit of its own.
        {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U LEFT JOIN N ON N.X = U.X WHERE U.Y = T.B * 10)",
         {"1", "2"}},
        {"SELECT A, X FROM T LEFT JOIN U ON X = A WHERE X IS NULL OR EXISTS (SELECT * FROM N WHERE N.X = U.X)",
         {"1,1", "3,NULL", "NULL,NULL"}},
        // A reference to the outermost query from two levels down.
        {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.X = T.A AND EXISTS "
         "(SELECT * FROM N WHERE N.X = T.A))",
         {"1"}},
        // HAVING, a grouped select list, a correlated HAVING.
        {"SELECT B, COUNT(*) FROM T GROUP BY B HAVING COUNT(*) > (SELECT COUNT(*) FROM E)",
         {"NULL,1", "10,1", "20,1", "40,1"}},
        {"SELECT X, COUNT(*) FROM U GROUP BY X HAVING COUNT(*) > (SELECT COUNT(*) FROM T WHERE A = 1)", {"2,2"}},
        {"SELECT X, (SELECT MAX(A) FROM T) FROM U GROUP BY X", {"1,3", "2,3", "9,3"}},
        {"SELECT X FROM U GROUP BY X HAVING EXISTS (SELECT * FROM T WHERE T.A = U.X)", {"1", "2"}},
        {"SELECT X, (SELECT B FROM T WHERE A = X) FROM U GROUP BY X", {"1,10", "2,20", "9,NULL"}},
        {"SELECT A FROM T WHERE EXISTS (SELECT X FROM U WHERE X = A GROUP BY X HAVING COUNT(*) > 1)", {"2"}},
        // A grouped subquery reading the enclosing row in HAVING and in its
        // select list (qualified names of no table of its own).
        {"SELECT A FROM T WHERE A IN (SELECT MAX(X) FROM U GROUP BY Y HAVING MAX(X) = T.A)", {"1", "2"}},
        {"SELECT A, (SELECT COUNT(*) + T.B FROM U WHERE X = T.A) FROM T", {"1,11", "2,22", "3,NULL", "NULL,40"}},
        {"SELECT A, (SELECT COUNT(*) + B FROM U WHERE X = A) FROM T", {"1,11", "2,22", "3,NULL", "NULL,40"}},
        {"SELECT A FROM T WHERE A IN (SELECT MAX(X) FROM U GROUP BY Y HAVING MAX(X) = A)", {"1", "2"}},
        {"SELECT A, B FROM T, U WHERE A = X AND EXISTS (SELECT * FROM N WHERE N.X = T.A)", {"1,10"}},
        // Searched CASE: a predicate and a scalar subquery in WHEN.
        {"SELECT A, CASE WHEN EXISTS (SELECT * FROM U WHERE U.X = T.A) THEN 1 ELSE 0 END FROM T",
         {"1,1.", "2,1.", "3,0.", "NULL,0."}},
        {"SELECT A FROM T WHERE CASE WHEN B = (SELECT Y - 190 FROM U WHERE Y = 200) THEN 1 ELSE 0 END = 1", {"1"}},
        {"SELECT A FROM T WHERE CASE WHEN B * 10 = (SELECT Y FROM U WHERE X = 1) THEN 1 ELSE 0 END = 1", {"1"}},
        {"SELECT A FROM T WHERE A + 2 * (SELECT X FROM U WHERE Y = 100) > 3", {"2", "3"}},
        {"SELECT A * (1 + (SELECT X FROM U WHERE Y = 200)) FROM T", {"3.", "6.", "9.", "NULL"}},
        {"SELECT A FROM T WHERE NOT EXISTS (SELECT X FROM U WHERE X = B) OR A = 1", {"1", "2", "3", "NULL"}},
        {"SELECT A FROM T WHERE NOT EXISTS (SELECT X FROM U WHERE X = A) OR A = 1", {"1", "3", "NULL"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sub_sorted(rows(c.sql)), sub_sorted(c.rows)) << c.sql;
}

TEST_F(sql_subquery, Errors)
{
    struct {
        const char* sql;
        rows_t rows;
    } cases[] = {
        {"SELECT A FROM T WHERE B IN (SELECT X, Y FROM U)", {"error 63"}},
        {"SELECT A, (SELECT X, Y FROM U) FROM T", {"error 63"}},
        // A second row: the fetch fails.
        {"SELECT A, (SELECT Y FROM U) FROM T", {"error 48"}},
        {"SELECT A, (SELECT Y FROM U WHERE U.X = T.A) FROM T", {"1,100", "error 48"}},
        {"SELECT A FROM T WHERE A IN (SELECT X FROM NOSUCH)", {"error 2"}},
        // A name no query has.
        {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.X = Q.A)", {"error 13"}},
        {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE X = NOSUCH)", {"error 13"}},
        // The pair's own JOIN unit, which tests ON, takes no subquery.
        {"SELECT A FROM T LEFT JOIN U ON X = A AND EXISTS (SELECT * FROM N)", {"error 35"}},
        // In a subquery's grouped block a name of its own tables must be a
        // GROUP BY item; other names are the enclosing query's.
        {"SELECT A FROM T WHERE EXISTS (SELECT Y FROM U GROUP BY X)", {"error 58"}},
        {"SELECT A FROM T WHERE 1 < (SELECT COUNT(*) + Y FROM U)", {"error 58"}},
        {"SELECT A FROM T WHERE EXISTS (SELECT X FROM U GROUP BY X HAVING NOSUCH > 1)", {"error 13"}},
        // An aggregate of an ungrouped enclosing block asked for as a
        // parameter; one over a table of no query.
        {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE X = MAX(A))", {"error 77"}},
        {"SELECT B FROM T GROUP BY B HAVING EXISTS (SELECT * FROM U WHERE X = MAX(Q.A))", {"error 49"}},
        // The subquery's own aggregate in its WHERE.
        {"SELECT X, (SELECT COUNT(*) FROM T WHERE T.A < U.X + COUNT(*)) FROM U GROUP BY X", {"error 77"}},
        // A column of the grouped block that is no GROUP BY item.
        {"SELECT B FROM T GROUP BY B HAVING EXISTS (SELECT * FROM U WHERE U.X = T.A)", {"error 58"}},
        {"SELECT B FROM T GROUP BY B HAVING EXISTS (SELECT * FROM U WHERE U.X = A)", {"error 58"}},
        // An aggregate of the subquery's argument would not be grouped.
        {"SELECT SUM((SELECT MAX(X) FROM U)) FROM T", {"error 77"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rows(c.sql), c.rows) << c.sql;
    EXPECT_EQ(rows("SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.X = Q.A)"), rows_t{"error 13"});
    EXPECT_EQ(host.errtext(), "illegal column name 'Q.A'");
}

// Aggregates of a grouped block that its subqueries read: each becomes a
// column of the group row, computed with the block's own aggregates and
// passed down per group.
TEST_F(sql_subquery, AggregatesOfTheGroupedBlockAsParameters)
{
    struct {
        const char* sql;
        rows_t rows;
    } cases[] = {
        {"SELECT B FROM T GROUP BY B HAVING EXISTS (SELECT * FROM U WHERE U.X = MAX(T.A))", {"10", "20"}},
        {"SELECT B FROM T GROUP BY B HAVING EXISTS (SELECT * FROM U WHERE X = MAX(A))", {"10", "20"}},
        {"SELECT B FROM T GROUP BY B HAVING NOT EXISTS (SELECT * FROM U WHERE X = MAX(A))", {"NULL", "40"}},
        // The same aggregate in the select list too.
        {"SELECT B, MAX(A) FROM T GROUP BY B HAVING EXISTS (SELECT * FROM U WHERE X = MAX(A))", {"10,1", "20,2"}},
        // In a grouped select list, scalar and in a searched CASE.
        {"SELECT X, (SELECT MAX(A) FROM T WHERE T.A < SUM(U.X)) FROM U GROUP BY X", {"1,NULL", "2,3", "9,3"}},
        {"SELECT X, (SELECT COUNT(*) FROM T WHERE T.A <= COUNT(U.Y) + U.X - 1) FROM U GROUP BY X",
         {"1,1", "2,3", "9,3"}},
        {"SELECT X, CASE WHEN EXISTS (SELECT * FROM T WHERE T.A = MAX(U.X)) THEN 1 ELSE 0 END FROM U GROUP BY X",
         {"1,1.", "2,1.", "9,0."}},
        // Without GROUP BY; over no rows the aggregate is NULL.
        {"SELECT COUNT(*) FROM U HAVING EXISTS (SELECT * FROM T WHERE T.A = MAX(U.X) - 6)", {"4"}},
        {"SELECT COUNT(*) FROM E HAVING NOT EXISTS (SELECT * FROM T WHERE T.A = MAX(E.X))", {"0"}},
        // DISTINCT gets its own duplicate removal: 3 values, 4 rows.
        {"SELECT COUNT(*) FROM U HAVING EXISTS (SELECT * FROM T WHERE T.A = COUNT(DISTINCT U.X))", {"4"}},
        {"SELECT COUNT(*) FROM U HAVING EXISTS (SELECT * FROM T WHERE T.A = COUNT(U.X))", {}},
        // Two levels down, and a grouped block that is itself a subquery
        // (its aggregate and the outermost row read together).
        {"SELECT B FROM T GROUP BY B HAVING EXISTS (SELECT * FROM U WHERE EXISTS "
         "(SELECT * FROM N WHERE N.X = MAX(T.A) AND U.X = N.X))",
         {"10"}},
        {"SELECT A FROM T WHERE A IN (SELECT X FROM U GROUP BY X HAVING EXISTS "
         "(SELECT * FROM N WHERE N.X = COUNT(U.Y) - 1))",
         {"1", "2"}},
        {"SELECT A FROM T WHERE EXISTS (SELECT X FROM U GROUP BY X HAVING EXISTS "
         "(SELECT * FROM N WHERE N.X = MAX(U.Y) - 100 * T.A))",
         {"1", "2"}},
        // Blocks of several JOIN units (an OR split, a merge alternative)
        // and a star item after the widened group input list.
        {"SELECT B FROM T WHERE A = 1 OR B = 20 GROUP BY B HAVING EXISTS (SELECT * FROM U WHERE U.X = MAX(T.A))",
         {"10", "20"}},
        {"SELECT T.B FROM T, N WHERE T.A = N.X GROUP BY T.B HAVING EXISTS (SELECT * FROM U WHERE U.X = MAX(N.X))",
         {"10"}},
        {"SELECT X, * FROM U GROUP BY X, Y HAVING EXISTS (SELECT * FROM T WHERE A = MIN(U.X))",
         {"1,1,100", "2,2,200", "2,2,201"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sub_sorted(rows(c.sql)), sub_sorted(c.rows)) << c.sql;
    // More groups than the tree holds: passes, both ways.
    host.sortarraysize = 2;
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT X, (SELECT COUNT(*) FROM T WHERE T.A < SUM(U.X)) FROM U GROUP BY X")) << q.errtext();
    EXPECT_EQ(q.fetchall(), (rows_t{"1,0", "2,3", "9,3"}));
    EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE), (rows_t{"9,3", "2,3", "1,0"}));
}

// A view with a column list is flattened into the grouped block's JOIN,
// whose tables then name their columns otherwise: a name of the view that
// is no GROUP BY item is still the block's (error 58), never the outer
// query's column of the same name.
TEST_F(sql_subquery, ViewColumnsInAGroupedSubquery)
{
    host.add_view("V", "CREATE VIEW V (C, D) AS SELECT A, B FROM T");
    sql_testhost_table* w = host.add_table("W", "C INTEGER");
    for (const char* v : {"1", "5"})
        host.add_row(w, {v});
    struct {
        const char* sql;
        rows_t rows;
    } cases[] = {
        {"SELECT C FROM W WHERE EXISTS (SELECT D FROM V GROUP BY D HAVING C > 1)", {"error 58"}},
        {"SELECT C FROM W WHERE EXISTS (SELECT D FROM V GROUP BY D HAVING V.C > 1)", {"error 58"}},
        {"SELECT C FROM W WHERE EXISTS (SELECT D, C FROM V GROUP BY D)", {"error 58"}},
        {"SELECT C FROM W WHERE EXISTS (SELECT D FROM V GROUP BY D HAVING EXISTS (SELECT * FROM U WHERE U.X = C))",
         {"error 58"}},
        // The outer query's names and the block's aggregates.
        {"SELECT C FROM W WHERE EXISTS (SELECT D FROM V GROUP BY D HAVING MAX(C) = W.C)", {"1"}},
        {"SELECT C FROM W WHERE EXISTS (SELECT D FROM V GROUP BY D HAVING D = W.C * 10)", {"1"}},
        {"SELECT C FROM W WHERE EXISTS (SELECT D FROM V GROUP BY D HAVING EXISTS "
         "(SELECT * FROM U WHERE U.X = MAX(C) + W.C - 1))",
         {"1"}},
        {"SELECT D FROM V GROUP BY D HAVING EXISTS (SELECT * FROM U WHERE U.X = MAX(V.C))", {"10", "20"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sub_sorted(rows(c.sql)), sub_sorted(c.rows)) << c.sql;
}

// ESTREQ reaches the subquery inputs before the owner estimates (their
// own join orders are chosen then), and the owner's estimate is that of
// the rows it reads: a subquery adds no cost to the paths.
TEST_F(sql_subquery, SubqueriesEstimateFirstAndAddNoCost)
{
    struct {
        const char* with;
        const char* without;
    } cases[] = {
        {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.X = T.A)", "SELECT A FROM T"},
        {"SELECT A, (SELECT MAX(Y) FROM U WHERE X = A) FROM T WHERE B > 1", "SELECT A FROM T WHERE B > 1"},
        {"SELECT X FROM U GROUP BY X HAVING EXISTS (SELECT * FROM T WHERE T.A = U.X)",
         "SELECT X FROM U GROUP BY X"},
        {"SELECT X, (SELECT COUNT(*) FROM T WHERE T.A < MAX(U.Y)) FROM U GROUP BY X",
         "SELECT X, MAX(U.Y) FROM U GROUP BY X"},
    };
    for (const auto& c : cases) {
        sql_testquery q0(host, cd);
        ASSERT_TRUE(q0.open(c.without)) << c.without << q0.errtext();
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open(c.with)) << c.with << q.errtext();
        sql_unit_t* root = q.g->root;
        int first = root->type == SQL_UNIT_JOIN ? root->u.join.ntables : 1;
        ASSERT_GT(root->ninputs, first) << c.with;
        for (int i = first; i < root->ninputs; i++)
            EXPECT_EQ(root->inputs[i]->estready, 1) << c.with << ": subquery input " << i;
        const sql_est_t& e = root->est;
        const sql_est_t& e0 = q0.g->root->est;
        EXPECT_EQ(e.lines, e0.lines) << c.with;
        EXPECT_EQ(e.c0, e0.c0) << c.with;
        EXPECT_EQ(e.c1, e0.c1) << c.with;
    }
}

// OPTN goes from a GROUP unit to each subquery input: one row for an
// EXISTS subquery, all rows for the others (and the block).
TEST_F(sql_subquery, GroupSendsOptnToItsSubqueries)
{
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT X FROM U GROUP BY X HAVING EXISTS (SELECT * FROM T WHERE T.A = U.X) AND "
                       "(SELECT MAX(B) FROM T WHERE T.A = U.X) > 0"))
        << q.errtext();
    sql_unit_t* g = q.g->root;
    ASSERT_EQ(g->type, SQL_UNIT_GROUP);
    ASSERT_EQ(g->ninputs, 3);
    sql_unit_t* ex = g->inputs[1];
    sql_unit_t* sc = g->inputs[2];
    while (sc->type != SQL_UNIT_JOIN)
        sc = sc->inputs[0];
    ASSERT_EQ(ex->type, SQL_UNIT_JOIN);
    ex->u.join.optn = 5;
    sc->u.join.optn = 5;
    int* n = sql_intarr_alloc(&cd, 1);
    *n = 1;
    ASSERT_TRUE(q.request(SQL_MSG_OPTN, n));
    EXPECT_EQ(ex->u.join.optn, 1);
    EXPECT_EQ(sc->u.join.optn, 0);
    EXPECT_EQ(q.fetchall(), (rows_t{"1", "2"}));
}

TEST_F(sql_subquery, CorrelatedSubqueryGetsTypesOnceAndValuesPerRow)
{
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.X = T.A)")) << q.errtext();
    EXPECT_EQ(q.fetchall(), (rows_t{"1", "2"}));
    // The subquery's JOIN holds the parameter row type from one PARTYPE;
    // each outer row sent one PAR and restarted it.
    sql_unit_t* sub = q.g->root->inputs[1];
    ASSERT_EQ(sub->type, SQL_UNIT_JOIN);
    ASSERT_NE(sub->u.join.rowtypes[0], nullptr);
    EXPECT_EQ(sql_dmf_ttype_ncols(&cd, sub->u.join.rowtypes[0]), 1);
    EXPECT_EQ(searches("U"), 4) << "one search of U per outer row";
}

TEST_F(sql_subquery, MessagesOfACorrelatedSubquery)
{
    // At info level 4 every message is traced: PARTYPE goes down once at
    // the description, PAR once per outer row.
    sql_ctx_t tcd = host.ctx(host.trans(), 4);
    sql_testquery q(host, tcd);
    ASSERT_TRUE(q.open("SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.X = T.A)")) << q.errtext();
    auto count = [&](const char* what) {
        int k = 0;
        for (const auto& l : sql_test_printedlines(host))
            k += l.find(what) != std::string::npos;
        return k;
    };
    EXPECT_EQ(count("MESSAGE = PARTYPE"), 1);
    EXPECT_EQ(count("MESSAGE = PARREQ"), 1);
    EXPECT_EQ(count("MESSAGE = PAR("), 0);
    EXPECT_EQ(q.fetchall(), (rows_t{"1", "2"}));
    EXPECT_EQ(count("MESSAGE = PARTYPE"), 1);
    EXPECT_EQ(count("MESSAGE = PAR("), 4);
}

TEST_F(sql_subquery, UncorrelatedScalarIsReadOncePerOpen)
{
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT A FROM T WHERE B < (SELECT Y FROM U WHERE X = 1)")) << q.errtext();
    EXPECT_EQ(q.fetchall(), (rows_t{"1", "2", "NULL"}));
    EXPECT_EQ(searches("U"), 1);
    EXPECT_EQ(q.fetchall(), (rows_t{"1", "2", "NULL"}));
    EXPECT_EQ(searches("U"), 1) << "the value is kept while the query stays open";
    ASSERT_TRUE(q.request(SQL_MSG_RESET));
    EXPECT_EQ(q.fetchall(), (rows_t{"1", "2", "NULL"}));
    EXPECT_EQ(searches("U"), 2) << "a new open reads it again";
    // A correlated one is read per outer row.
    ASSERT_TRUE(q.open("SELECT A FROM T WHERE B < (SELECT Y FROM U WHERE X = A AND Y < 201)")) << q.errtext();
    EXPECT_EQ(q.fetchall(), (rows_t{"1", "2"}));
    EXPECT_EQ(searches("U"), 6);
}

TEST_F(sql_subquery, BackwardsAndAfterReset)
{
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT A, (SELECT COUNT(*) FROM U WHERE U.X = T.A) FROM T WHERE EXISTS "
                       "(SELECT * FROM N WHERE N.X < T.A)"))
        << q.errtext();
    EXPECT_EQ(q.fetchall(), (rows_t{"1,1", "2,2", "3,0"}));
    EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE), (rows_t{"3,0", "2,2", "1,1"}));
    ASSERT_TRUE(q.request(SQL_MSG_RESET));
    EXPECT_EQ(q.fetchall(), (rows_t{"1,1", "2,2", "3,0"}));
}

// The IN subquery becomes a table of the join; each outer row comes once
// though the subquery repeats 2, under nested loops and under a merge.
TEST_F(sql_subquery, InRewrittenIntoAJoinGivesEachRowOnce)
{
    for (int merge : {0, 1}) {
        host.sys->optenabled = merge;
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open("SELECT A, B FROM T WHERE A IN (SELECT X FROM U)")) << q.errtext();
        sql_unit_t* root = q.g->root;
        ASSERT_EQ(root->type, SQL_UNIT_JOIN);
        EXPECT_EQ(root->u.join.ntables, 2) << "the subquery is a table";
        EXPECT_EQ(root->u.join.subq.n, 0);
        EXPECT_EQ(root->u.join.merge2 != nullptr, merge == 1);
        EXPECT_EQ(sub_sorted(q.fetchall()), (rows_t{"1,10", "2,20"})) << merge;
        EXPECT_EQ(sub_sorted(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE)), (rows_t{"1,10", "2,20"})) << merge;
    }
    // The trace shows the rewrite and the duplicate removal.
    for (int merge : {0, 1}) {
        host.sys->optenabled = merge;
        sql_ctx_t tcd = host.ctx(host.trans(), 2);
        std::size_t from = host.printlines.size();
        sql_testquery q(host, tcd);
        ASSERT_TRUE(q.open("SELECT A, B FROM T WHERE A IN (SELECT X FROM U)")) << q.errtext();
        std::string trace;
        for (const auto& l : sql_test_printedlines(host, from))
            trace += l + "\n";
        EXPECT_NE(trace.find("Subquery joined"), std::string::npos) << trace;
        EXPECT_NE(trace.find(merge ? "Merge join results in a new graph" : "Adding DIST"), std::string::npos)
            << trace;
        EXPECT_EQ(trace.find(merge ? "Adding DIST" : "Merge join"), std::string::npos) << trace;
    }
    // The scalar form: at most one row, read first.
    for (int merge : {0, 1}) {
        host.sys->optenabled = merge;
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open("SELECT A FROM T WHERE A = (SELECT X FROM U WHERE Y = 200)")) << q.errtext();
        EXPECT_EQ(q.g->root->u.join.ntables, 2);
        EXPECT_EQ(q.fetchall(), (rows_t{"2"}));
        // The second row of the scalar input fails the fetch after the
        // rows its first row joined.
        ASSERT_TRUE(q.open("SELECT A FROM T WHERE A = (SELECT X FROM U WHERE X = 2)")) << q.errtext();
        EXPECT_EQ(q.fetchall(), (rows_t{"2", "error 48"}));
        ASSERT_TRUE(q.open("SELECT A FROM T WHERE A = (SELECT X FROM E)")) << q.errtext();
        EXPECT_EQ(q.fetchall(), (rows_t{}));
    }
    // Not rewritten: negated, correlated, or beside another subquery.
    for (const char* sql : {"SELECT A FROM T WHERE A NOT IN (SELECT X FROM U)",
                            "SELECT A FROM T WHERE A IN (SELECT X FROM U WHERE Y > B)",
                            "SELECT A FROM T WHERE A IN (SELECT X FROM U) AND EXISTS (SELECT X FROM N)"}) {
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open(sql)) << sql << q.errtext();
        EXPECT_EQ(q.g->root->u.join.ntables, 1) << sql;
    }
}

TEST_F(sql_subquery, InsideAViewAndThroughAStatementGraph)
{
    host.add_view("SUBV", "CREATE VIEW SUBV AS SELECT A FROM T WHERE B IN (SELECT Y FROM U WHERE X < 3)");
    EXPECT_EQ(rows("SELECT * FROM SUBV"), rows_t{});
    host.add_row(u, {"0", "20"});
    EXPECT_EQ(rows("SELECT * FROM SUBV"), rows_t{"2"});
    EXPECT_EQ(sub_sorted(rows("SELECT A FROM T UNION SELECT X FROM U WHERE Y IN (SELECT B FROM T)")),
              sub_sorted(rows_t{"0", "1", "2", "3", "NULL"}));
    // EXPLAIN walks the subquery's units too.
    EXPECT_EQ(rows("EXPLAIN PLAN FOR SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE X = A)").size(), 6u);
}

TEST_F(sql_subquery, SearchedUpdateAndDeleteWithSubqueries)
{
    auto exec = [&](const std::string& sql) {
        return sql_sys_execdirect(host.cd, host.sys, cd.trans, sql.c_str()) ? 0 : host.errcode();
    };
    struct {
        const char* sql;
        rows_t t;  // T afterwards
    } cases[] = {
        {"UPDATE T SET B = 0 WHERE A IN (SELECT X FROM U)", {"1,0", "2,0", "3,NULL", "NULL,40"}},
        // A NULL B is above ALL of no rows too.
        {"UPDATE T SET B = 7 WHERE B > ALL (SELECT X FROM E) AND NOT EXISTS (SELECT * FROM U WHERE X = A)",
         {"1,0", "2,0", "3,7", "NULL,7"}},
        {"DELETE FROM T WHERE EXISTS (SELECT X FROM N WHERE N.X = T.A)", {"2,0", "3,7", "NULL,7"}},
        {"DELETE FROM T WHERE B = (SELECT COUNT(*) FROM E)", {"3,7", "NULL,7"}},
        {"DELETE FROM T WHERE A NOT IN (SELECT X FROM U WHERE X IS NOT NULL)", {"NULL,7"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exec(c.sql), 0) << c.sql << ": " << host.errtext();
        EXPECT_EQ(host.row_texts(t), c.t) << c.sql;
    }
    EXPECT_EQ(exec("INSERT INTO E SELECT X, Y FROM U WHERE X IN (SELECT X FROM N)"), 0) << host.errtext();
    EXPECT_EQ(exec("INSERT INTO E SELECT X, Y FROM U WHERE EXISTS (SELECT * FROM N WHERE N.X = U.X - 1)"), 0)
        << host.errtext();
    EXPECT_EQ(host.row_texts(e), (rows_t{"1,100", "1,100", "2,200", "2,201"}));
    // A scalar subquery as the only item of an IN subquery of a DELETE.
    EXPECT_EQ(exec("DELETE FROM E WHERE Y IN (SELECT (SELECT MAX(Y) FROM U) Z FROM N)"), 0) << host.errtext();
    EXPECT_EQ(host.row_texts(e), (rows_t{"1,100", "1,100", "2,200"}));
    EXPECT_EQ(exec("INSERT INTO E SELECT X, Y FROM U WHERE Y > (SELECT MAX(Y) FROM E)"), 60);
    EXPECT_EQ(exec("CREATE VIEW W AS SELECT X FROM U WHERE X IN (SELECT A FROM T WHERE B = 7)"), 0);
    EXPECT_EQ(rows("SELECT * FROM W"), rows_t{});
}

}  // namespace

}  // namespace int05sub_test
