// Tests of the condition walks of int04con that the compiler and the units
// use to take a condition apart: subquery numbering, the node that holds an
// expression, top-level conjuncts, constant false conjuncts and typed
// values made from a row's column; on "WHERE ..." texts parsed and resolved
// against test-host tables.
#include <gtest/gtest.h>

#include <string>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "sql_resolved.h"
#include "sql_testhost.h"

namespace int04con_walks_test {

namespace {

class int04con_walks : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx();
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B INTEGER, C INTEGER, S VARCHAR(10)");
    sql_testhost_table* t1 = host.add_table("T1", "X INTEGER, Y INTEGER");
    long before = host.liveblocks;

    // Blocks the walks left behind once every resolved record is gone; the
    // system keeps the texts of its last error and of the host's.
    long leftover()
    {
        long kept = (host.errcode() != 0 ? 1 : 0) + (host.rserrtext().empty() ? 0 : 1);
        return host.liveblocks - before - kept;
    }
};

// A node of a condition by its path from the root: 'l' and 'r' step to the
// left and right child of an OR or AND.
sql_cond_t* at(sql_cond_t* c, const std::string& path)
{
    for (char step : path)
        c = step == 'l' ? c->left : c->right;
    return c;
}

// ------------------------------------------------------------ constant conjuncts

TEST_F(int04con_walks, FalseConstantConjuncts)
{
    struct {
        const char* cond;
        int marked;  // the root gets the unknown-is-true flag
        int want;
    } cases[] = {
        {"1 = 2", 0, 1},
        {"1 = 1", 0, 0},
        {"A = 1 AND 1 = 2", 0, 1},
        {"A = 1 AND (B = 2 AND 2 > 3)", 0, 1},
        {"1 <> 1 AND A IS NULL", 0, 1},
        {"'a' = 'b'", 0, 1},
        {"NOT 1 = 1", 0, 1},                // the negated conjunct is false
        {"(1, 2) < (1, 1)", 0, 1},          // rows compare lexicographically
        {"(1, 2) < (1, 3)", 0, 0},
        {"A = 1 OR 1 = 2", 0, 0},           // not a conjunct
        {"NOT (A = 1 AND 1 = 2)", 0, 0},    // a negated AND is not entered
        {"A = 1 AND 1 = 2", 1, 1},          // a marked AND is entered
        {"1 + 1 = 3", 0, 0},                // an operator is not a constant
        {"? = 1", 0, 0},
        {"1 IN (2, 3)", 0, 0},              // not a comparison
        {"A = 1", 0, 0},
    };
    for (const auto& c : cases) {
        sql_resolved r(host, &cd, std::string("WHERE ") + c.cond, {"T"});
        ASSERT_TRUE(r.ok) << c.cond << ": " << host.errtext();
        r.where->unknowntrue = c.marked;
        EXPECT_EQ(sql_cond_hasfalseconst(&cd, r.where), c.want) << c.cond;
    }
    EXPECT_EQ(sql_cond_hasfalseconst(&cd, nullptr), 0);
    EXPECT_EQ(leftover(), 0);
}

// Host value comparisons (slot 33) counted through the host's own.
decltype(sql_dmf_t::aval_cmp) real_cmp = nullptr;
int ncmp = 0;
int counting_cmp(rs_sysi_t* h, rs_atype_t* t1, rs_aval_t* v1, rs_atype_t* t2, rs_aval_t* v2, int relop)
{
    ncmp++;
    return real_cmp(h, t1, v1, t2, v2, relop);
}

TEST_F(int04con_walks, FalseConstantStopsAtTheFirstFalseConjunct)
{
    sql_resolved r(host, &cd, "WHERE 1 = 2 AND 3 = 3", {"T"});
    ASSERT_TRUE(r.ok);
    real_cmp = host.dmf.aval_cmp;
    host.dmf.aval_cmp = counting_cmp;
    ncmp = 0;
    EXPECT_EQ(sql_cond_hasfalseconst(&cd, r.where), 1);
    host.dmf.aval_cmp = real_cmp;
    EXPECT_EQ(ncmp, 1);  // 1 = 2 only: the conjunct after it is not compared
}

// ------------------------------------------------------------ top conjuncts

TEST_F(int04con_walks, TopConjuncts)
{
    struct {
        const char* cond;
        const char* path;
        int marked;  // the root gets the unknown-is-true flag
        int want;
    } cases[] = {
        {"A = 1", "", 0, 1},
        {"A = 1 AND B = 2", "", 0, 1},
        {"A = 1 AND B = 2", "l", 0, 1},
        {"A = 1 AND B = 2", "r", 0, 1},
        {"A = 1 AND (B = 2 AND C = 3)", "rr", 0, 1},
        {"A = 1 AND B = 2", "l", 1, 0},                // below a marked AND
        {"A = 1 AND B = 2", "", 1, 0},
        {"A = 1 OR B = 2", "", 0, 0},                  // an OR never matches
        {"A = 1 OR B = 2", "l", 0, 0},
        {"A = 1 AND (B = 2 OR C = 3)", "r", 0, 0},
        {"A = 1 AND (B = 2 OR C = 3)", "rl", 0, 0},
        {"NOT (A = 1 AND B = 2)", "", 0, 0},
        {"NOT (A = 1 AND B = 2)", "l", 0, 0},
        {"NOT A = 1 AND B = 2", "l", 0, 0},            // a negated predicate
        {"NOT A = 1 AND B = 2", "r", 0, 1},
    };
    for (const auto& c : cases) {
        sql_resolved r(host, &cd, std::string("WHERE ") + c.cond, {"T"});
        ASSERT_TRUE(r.ok) << c.cond;
        r.where->unknowntrue = c.marked;
        EXPECT_EQ(sql_cond_istopconjunct(&cd, r.where, at(r.where, c.path)), c.want)
            << c.cond << " at '" << c.path << "'";
    }
    // A node of another tree, even an equal one, is not a conjunct.
    sql_resolved a(host, &cd, "WHERE A = 1 AND B = 2", {"T"});
    sql_resolved b(host, &cd, "WHERE A = 1 AND B = 2", {"T"});
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(sql_cond_istopconjunct(&cd, a.where, b.where->left), 0);
    EXPECT_EQ(sql_cond_istopconjunct(&cd, nullptr, b.where), 0);
}

// ------------------------------------------------------------ the node holding an expression

TEST_F(int04con_walks, NodeHoldingAnExpression)
{
    sql_resolved r(host, &cd,
                   "WHERE A = 1 AND (B + 2 > C OR S LIKE 'x%' OR A + 0 IN (1, 2) OR "
                   "CASE WHEN B = 7 THEN 1 ELSE 0 END = 1)",
                   {"T"});
    ASSERT_TRUE(r.ok) << host.errtext();
    sql_cond_t* eq = at(r.where, "l");
    sql_cond_t* gt = at(r.where, "rlll");
    sql_cond_t* like = at(r.where, "rllr");
    sql_cond_t* in = at(r.where, "rlr");
    sql_cond_t* cs = at(r.where, "rr");
    ASSERT_EQ(eq->kind, SQL_COND_EQ);
    ASSERT_EQ(gt->kind, SQL_COND_GT);
    ASSERT_EQ(like->kind, SQL_COND_LIKE);
    ASSERT_EQ(in->kind, SQL_COND_INLIST);
    ASSERT_EQ(cs->kind, SQL_COND_EQ);
    sql_expr_t* when = cs->lhs->expr->parts->cond->lhs->expr;  // B of B = 7
    struct {
        sql_expr_t* expr;
        sql_cond_t* holder;
    } cases[] = {
        {eq->rhs->expr, eq},
        {gt->lhs->expr, gt},
        {gt->lhs->expr->right, gt},  // inside the operand
        {gt->rhs->expr, gt},
        {like->pattern, like},
        {in->expr, in},
        {cs->lhs->expr, cs},
        {when, cs},                  // through a searched CASE's condition
    };
    for (const auto& c : cases)
        EXPECT_EQ(sql_cond_findexpr(&cd, r.where, c.expr), c.holder) << r.text(c.expr);
    // An equal expression elsewhere is not held.
    sql_resolved other(host, &cd, "WHERE A = 1", {"T"});
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(sql_cond_findexpr(&cd, r.where, other.where->rhs->expr), nullptr);
    EXPECT_EQ(sql_cond_findexpr(&cd, nullptr, eq->rhs->expr), nullptr);
}

// ------------------------------------------------------------ subqueries

TEST_F(int04con_walks, SubqueryPredicatesAndScalarSubqueriesAreNumbered)
{
    sql_resolved r(host, &cd,
                   "WHERE A IN (SELECT X FROM T1) AND (EXISTS (SELECT * FROM T1) OR "
                   "B + (SELECT MAX(X) FROM T1) > (SELECT MIN(Y) FROM T1)) AND "
                   "C > ALL (SELECT X FROM T1 WHERE X > (SELECT 1 FROM T1))",
                   {"T"});
    ASSERT_TRUE(r.ok) << host.errtext();
    long counter = 3;
    sql_cond_t** preds = sql_cond_subqpreds(&cd, r.where, &counter);
    ASSERT_EQ(sql_ptrarr_len(preds), 3u);
    EXPECT_EQ(counter, 6);
    EXPECT_EQ(preds[0], at(r.where, "ll"));  // walk order
    EXPECT_EQ(preds[1], at(r.where, "lrl"));
    EXPECT_EQ(preds[2], at(r.where, "r"));
    for (long i = 0; i < 3; i++) {
        EXPECT_EQ(preds[i]->kind, SQL_COND_SUBQ);
        EXPECT_EQ(preds[i]->subqno, 3 + i);
    }
    sql_free(&cd, preds);

    // Scalar subqueries of the expressions, from the same counter; the one
    // inside the ALL subquery's own WHERE is that query's.
    sql_expr_t** subqs = sql_cond_subqexprs(&cd, r.where, &counter);
    ASSERT_EQ(sql_ptrarr_len(subqs), 2u);
    EXPECT_EQ(counter, 8);
    sql_cond_t* gt = at(r.where, "lrr");
    EXPECT_EQ(subqs[0], gt->lhs->expr->right);
    EXPECT_EQ(subqs[1], gt->rhs->expr);
    EXPECT_EQ(subqs[0]->subqno, 6);
    EXPECT_EQ(subqs[1]->subqno, 7);
    sql_free(&cd, subqs);

    sql_resolved none(host, &cd, "WHERE A = 1 OR B IS NULL", {"T"});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(sql_cond_subqpreds(&cd, none.where, &counter), nullptr);
    EXPECT_EQ(sql_cond_subqexprs(&cd, none.where, &counter), nullptr);
    EXPECT_EQ(counter, 8);
    EXPECT_EQ(sql_cond_subqpreds(&cd, nullptr, &counter), nullptr);
}

// ------------------------------------------------------------ typed values of a column

TEST_F(int04con_walks, TypedValueFromARowsColumn)
{
    host.add_row(t, {"7", "NULL", "9", "'ab'"});
    before = host.liveblocks;
    struct {
        int col;
        bool row;
        const char* text;
    } cases[] = {
        {0, true, "7"},
        {3, true, "'ab'"},
        {1, true, "NULL"},
        {0, false, "..."},  // no row: the type alone
    };
    for (const auto& c : cases) {
        sql_typedval_t* tv = sql_typedval_fromcol(&cd, t->ttype, c.col, c.row ? t->rows[0] : nullptr);
        ASSERT_NE(tv->type, nullptr);
        EXPECT_EQ(tv->value != nullptr, c.row);
        char* s = sql_typedval_text(&cd, tv);
        std::string got = s;
        sql_free(&cd, s);
        if (got.size() > 1 && got.back() == '.' && got[got.size() - 2] >= '0' && got[got.size() - 2] <= '9')
            got.pop_back();  // the host writes a number with a trailing point
        EXPECT_EQ(got, c.text) << c.col;
        // Copies, not the row's own objects.
        EXPECT_NE(tv->type, sql_dmf_ttype_coltype(&cd, t->ttype, c.col));
        sql_typedval_free(&cd, tv);
    }
    EXPECT_EQ(leftover(), 0);
}

}  // namespace

}  // namespace int04con_walks_test
