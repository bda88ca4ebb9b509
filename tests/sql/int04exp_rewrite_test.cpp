// Tests of the rewrites of resolved columns (int04exp, int04con): inputs
// shifted, an input replaced by the expressions that define it, inputs
// merged into one, select-list positions replaced by what stands there,
// and the columns of one input marked; each through the WHEN conditions of
// searched CASE expressions too, in expressions, lists and conditions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int03gra.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "sql/int05sub.h"
#include "sql_resolved.h"
#include "sql_testhost.h"

namespace int04exp_rewrite_test {

namespace {

// Each test gets its own host and tables T1, T2 and T3 with two, two and three columns. The column
// offsets expected after a merge and the positions a star stands for follow from these counts, so
// a column added here changes the expected texts below.
class sql_rewrite : public ::testing::Test {
protected:
    sql_testhost host;
    // Must stay declared after host: members are initialised in the order of their declaration,
    // and this one calls host.ctx().
    sql_ctx_t cd = host.ctx();

    void SetUp() override
    {
        // X is a column of both T1 and T2, so statements over both qualify it; Y, Z, U, V and W
        // each belong to one table and may stand bare.
        host.add_table("T1", "X INTEGER, Y INTEGER");
        host.add_table("T2", "X INTEGER, Z VARCHAR(10)");
        host.add_table("T3", "U INTEGER, V INTEGER, W INTEGER");
    }

    // A resolved column of input 0 (a select-list position).
    sql_expr_t* pos(long p) { return sql_expr_newcolumn(&cd, 0, p); }
    // Links the operands in without copying them, so the caller frees only the node returned. The
    // liveblocks check in PositionsBecomeTheSelectItems rests on this.
    sql_expr_t* binop(int kind, sql_expr_t* l, sql_expr_t* r)
    {
        sql_expr_t* e = sql_expr_new(&cd, kind);
        e->left = l;
        e->right = r;
        return e;
    }
    // Keeps the order of the expressions by handing on the address of the tail pointer, which each
    // append moves to the end of the list. An empty vector gives a null list.
    sql_item_t* items(std::vector<sql_expr_t*> exprs)
    {
        sql_item_t* first = nullptr;
        sql_item_t** tail = &first;
        for (sql_expr_t* e : exprs)
            sql_itemlist_append(&cd, e, nullptr, nullptr, &tail);
        return first;
    }
};

// In the texts written from it a column reads (input;column), inputs counted from 1 and columns
// from 0: T2.Z is (2;1) and W is (3;2). Y + 1 stands before IN because a plain column there is
// read as a chain of OR comparisons, and the list itself would go untested.
const char* const SELECT3 =
    "SELECT T1.X + T2.Z * U, CASE WHEN T2.X = W OR Y + 1 IN (1, 2) THEN V END FROM T1, T2, T3 "
    "WHERE T1.X = T2.X AND (W LIKE Z OR T2.X IS NULL) AND (Y, V) < (1, 2)";

TEST_F(sql_rewrite, ShiftMovesTheInputsOfTheRange)
{
    struct {
        // Inputs from up to but not including limit are moved, or all from there on when limit is
        // not above from. dinput is added to the input number and dcolumn to the column: in the
        // first case T2.Z goes from (2;1) to (5;11) while T3's columns stay. With -1 and 2, W goes
        // from (3;2) to (2;4).
        long from, limit, dinput, dcolumn;
        const char* select;
        const char* where;
    } cases[] = {
        // inputs 2 up to (not including) 3
        {2, 3, 3, 10, "(1;0)+(5;11)*(3;0),CASE WHEN (5;10) = (3;2) OR (1;1)+1 IN (1,2) THEN (3;1) END",
         "(1;0) = (5;10) AND ((3;2) LIKE (5;11) OR (5;10) IS NULL) AND ((1;1),(3;1)) < (1,2)"},
        // from not below limit: every input from 2 up
        {2, 0, 1, 0, "(1;0)+(3;1)*(4;0),CASE WHEN (3;0) = (4;2) OR (1;1)+1 IN (1,2) THEN (4;1) END",
         "(1;0) = (3;0) AND ((4;2) LIKE (3;1) OR (3;0) IS NULL) AND ((1;1),(4;1)) < (1,2)"},
        {2, 2, -1, 2, "(1;0)+(1;3)*(2;2),CASE WHEN (1;2) = (2;4) OR (1;1)+1 IN (1,2) THEN (2;3) END",
         "(1;0) = (1;2) AND ((2;4) LIKE (1;3) OR (1;2) IS NULL) AND ((1;1),(2;3)) < (1,2)"},
        // an empty range
        {4, 9, 1, 1, "(1;0)+(2;1)*(3;0),CASE WHEN (2;0) = (3;2) OR (1;1)+1 IN (1,2) THEN (3;1) END",
         "(1;0) = (2;0) AND ((3;2) LIKE (2;1) OR (2;0) IS NULL) AND ((1;1),(3;1)) < (1,2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        // Resolved anew for each case, because the shift changes the trees in place and the next
        // case must start from the original numbers.
        sql_resolved q(host, &cd, SELECT3);
        ASSERT_TRUE(q.ok) << host.errtext();
        sql_itemlist_shiftinputs(&cd, q.select, c.from, c.limit, c.dinput, c.dcolumn);
        sql_cond_shiftinputs(&cd, q.where, c.from, c.limit, c.dinput, c.dcolumn);
        EXPECT_EQ(q.text(q.select), c.select);
        EXPECT_EQ(q.text(q.where), c.where);
    }
    sql_resolved q(host, &cd, "SELECT Y FROM T1, T2 WHERE CASE WHEN T2.X IS NULL THEN Y END = 1");
    ASSERT_TRUE(q.ok);
    // The form for a single expression: Y is (1;1), lies in the range 1 to 2 and becomes (2;1).
    // The WHERE tree is separate and keeps its numbers until the call below.
    sql_expr_shiftinputs(&cd, q.select->expr, 1, 2, 1, 0);
    EXPECT_EQ(q.text(q.select), "(2;1)");
    // Limit 0 is below from, so both inputs move by two: T2.X from (2;0) to (4;0) and Y from (1;1)
    // to (3;1).
    sql_cond_shiftinputs(&cd, q.where, 1, 0, 2, 0);
    EXPECT_EQ(q.text(q.where), "CASE WHEN (4;0) IS NULL THEN (3;1) END = 1");
}

TEST_F(sql_rewrite, SubstitutionPutsInTheDefiningExpressions)
{
    // Counted before anything is resolved. The inner block ends the life of all statements, so
    // that their destructors have run when the count is compared again.
    long live = host.liveblocks;
    {
        // The defining list of input 2 (a view's select list over T3).
        sql_resolved defs(host, &cd, "SELECT U * 2, CASE WHEN V = 1 THEN W END FROM T3");
        ASSERT_TRUE(defs.ok);
        sql_resolved q(host, &cd,
                       "SELECT T2.X + 1, Y FROM T1, T2 WHERE T2.Z = 'a' AND CASE WHEN T2.X > 0 THEN 1 END = 1");
        ASSERT_TRUE(q.ok);
        // Column c of input 2 is replaced by item c of the definitions: T2.X is column 0 and
        // becomes U * 2, written (1;0)*2. That (1;0) is U of the definitions' own input 1, whereas
        // the (1;1) beside it is still Y of T1. The list is copied from, not used up, as it serves
        // the next call too.
        sql_itemlist_substinput(&cd, q.select, 2, defs.select);
        sql_cond_substinput(&cd, q.where, 2, defs.select);
        EXPECT_EQ(q.text(q.select), "(1;0)*2+1,(1;1)");
        EXPECT_EQ(q.text(q.where), "CASE WHEN (1;1) = 1 THEN (1;2) END = 'a' AND CASE WHEN (1;0)*2 > 0 THEN 1 END = 1");
        // The copies put in are not walked again: input 1 of the
        // definitions stays input 1 even when it is the input replaced.
        sql_resolved self(host, &cd, "SELECT X, Y FROM T1");
        sql_resolved swap(host, &cd, "SELECT Y, X + Y FROM T1");
        // X becomes (1;1) by the first item. Were that copy walked again, it would match input 1
        // once more and grow into (1;0)+(1;1).
        sql_itemlist_substinput(&cd, self.select, 1, swap.select);
        EXPECT_EQ(self.text(self.select), "(1;1),(1;0)+(1;1)");
        // A bare column at the root is overwritten in place.
        sql_expr_t* e = sql_expr_newcolumn(&cd, 1, 1);
        // The call gets the pointer by value, so e has to remain the root of the new tree; the
        // free below then releases the whole sum.
        sql_expr_substinput(&cd, e, 1, swap.select);
        EXPECT_EQ(swap.text(e), "(1;0)+(1;1)");
        sql_expr_free(&cd, e);
    }
    EXPECT_EQ(host.liveblocks, live);
}

TEST_F(sql_rewrite, SubstitutionBeyondTheDefinitionsIsAnInternalError)
{
    sql_resolved defs(host, &cd, "SELECT U FROM T3");
    sql_resolved q(host, &cd, "SELECT Z FROM T1, T2");
    // Z is column 1 of input 2, but the definitions have just one item, for column 0.
    EXPECT_THROW(sql_itemlist_substinput(&cd, q.select, 2, defs.select), sql_testhost_internalerror);
    // An item without an expression is a star. Column 0 finds this item, yet there is nothing in
    // it to put in place of T2.X.
    sql_item_t* star = sql_item_new(&cd, nullptr, nullptr, nullptr);
    sql_resolved q2(host, &cd, "SELECT T2.X FROM T1, T2");
    EXPECT_THROW(sql_itemlist_substinput(&cd, q2.select, 2, star), sql_testhost_internalerror);
    sql_itemlist_free(&cd, star);
}

TEST_F(sql_rewrite, MergedInputsBecomeOneRow)
{
    sql_resolved q(host, &cd, SELECT3);
    ASSERT_TRUE(q.ok);
    // Inputs 0, 1 and 2 (indexes from 0) merged into the first: T2's
    // columns follow T1's two, T3's follow T2's two.
    const int map[] = {0, 1, 2};
    // Each column goes to input map[0] + 1, and its number grows by the column counts of the
    // inputs merged before its own. W is (3;2) and becomes column 2 + 2 + 2 = 6 of input 1; T2.Z
    // is (2;1) and becomes 2 + 1 = 3.
    sql_itemlist_mergeinputs(&cd, q.select, 3, map, q.rowtypes.data());
    sql_cond_mergeinputs(&cd, q.where, 3, map, q.rowtypes.data());
    EXPECT_EQ(q.text(q.select), "(1;0)+(1;3)*(1;4),CASE WHEN (1;2) = (1;6) OR (1;1)+1 IN (1,2) THEN (1;5) END");
    EXPECT_EQ(q.text(q.where), "(1;0) = (1;2) AND ((1;6) LIKE (1;3) OR (1;2) IS NULL) AND ((1;1),(1;5)) < (1,2)");

    // Only T3 into T2: T3's columns follow T2's (rowtypes[1] is T2's).
    sql_resolved q2(host, &cd, "SELECT T1.X, T2.X, W FROM T1, T2, T3");
    const int map2[] = {1, 2};
    // Lined up with map2 and not with the statement: entry k + 1 is the row type of input map2[k],
    // and entry 0 stands for no input.
    rs_ttype_t* rts[] = {nullptr, q2.rowtypes[2], q2.rowtypes[3]};
    // Only the third item is rewritten: W, (3;2), moves behind T2's two columns to (2;4). T1 is
    // not in the map, so its column would stay as it is in any case.
    sql_expr_mergeinputs(&cd, q2.select->next->next->expr, 2, map2, rts);
    EXPECT_EQ(q2.text(q2.select), "(1;0),(2;0),(2;4)");
    // The list form over all of it: the merged column is input map[0] + 1
    // now and stays.
    sql_itemlist_mergeinputs(&cd, q2.select, 2, map2, rts);
    EXPECT_EQ(q2.text(q2.select), "(1;0),(2;0),(2;4)");
}

TEST_F(sql_rewrite, PositionsBecomeTheSelectItems)
{
    long live = host.liveblocks;
    {
        sql_resolved q(host, &cd, "SELECT Y + 1, *, COUNT(*) FROM T1, T2");
        ASSERT_TRUE(q.ok);
        // Positions: 0 Y + 1, 1 to 2 T1's columns, 3 to 4 T2's, 5 COUNT(*).
        const char* const expected[] = {"(1;1)+1", "(1;0)", "(1;1)", "(2;0)", "(2;1)", "COUNT(*)"};
        for (long p = 0; p < 6; p++) {
            // Two separate position nodes, as each is replaced on its own and both are freed with
            // the product.
            sql_expr_t* e = binop(SQL_EXPR_MUL, pos(p), pos(p));
            // The 2 is the number of inputs the star covers; with their row types a position can
            // be counted through it. Position 3 passes one item and T1's two columns and lands on
            // T2's first, (2;0).
            sql_expr_replacepos(&cd, e, q.select, 2, q.rowtypes.data());
            std::string x = expected[p];
            // Y + 1 is the one replacement that binds weaker than the product, so only position 0
            // is written with parentheses.
            EXPECT_EQ(q.text(e), p == 0 ? "(" + x + ")*(" + x + ")" : x + "*" + x) << p;
            sql_expr_free(&cd, e);
        }
        // In a condition, through a searched CASE.
        sql_expr_t* cs = sql_expr_new(&cd, SQL_EXPR_SEARCHCASE);
        sql_item_t** tail = &cs->parts;
        // The part holds the THEN value, position 4, together with its WHEN condition on positions
        // 0 and 3, so the rewrite has to reach both. The sides of the comparison are item lists,
        // here of one item each.
        sql_itemlist_append(&cd, pos(4), nullptr,
                            sql_cond_new(&cd, SQL_COND_EQ, items({pos(0)}), items({pos(3)})), &tail);
        sql_cond_t* c = sql_cond_new(&cd, SQL_COND_ISNULL, cs, nullptr);
        sql_cond_replacepos(&cd, c, q.select, 2, q.rowtypes.data());
        EXPECT_EQ(q.text(c), "CASE WHEN (1;1)+1 = (2;0) THEN (2;1) END IS NULL");
        sql_cond_free(&cd, c);
    }
    EXPECT_EQ(host.liveblocks, live);
}

TEST_F(sql_rewrite, PositionsOutsideTheListOrWrongNodesAreInternalErrors)
{
    sql_resolved q(host, &cd, "SELECT Y, * FROM T1");
    ASSERT_TRUE(q.ok);
    struct {
        const char* what;
        // With Y and the two columns of T1 the valid positions are 0 to 2, so 3 is the first one
        // outside. A position must also be a column of input 0, which rules out (1;0).
        sql_expr_t* e;
    } cases[] = {
        {"beyond the list", pos(3)},
        {"another input", sql_expr_newcolumn(&cd, 1, 0)},
        {"ROWNUM", sql_expr_new(&cd, SQL_EXPR_ROWNUM)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(sql_expr_replacepos(&cd, c.e, q.select, 1, q.rowtypes.data()), sql_testhost_internalerror);
        // The failed rewrite leaves the node with the test, which still has to free it.
        sql_expr_free(&cd, c.e);
    }
    // Condition kinds that cannot be rewritten so.
    sql_cond_t* between = sql_cond_new(&cd, SQL_COND_BETWEEN, pos(0), pos(1));
    // The upper bound has a field of its own, beside the two operands sql_cond_new takes. All
    // three positions are valid here, so the error can come only from the kind of condition.
    between->high = pos(2);
    EXPECT_THROW(sql_cond_replacepos(&cd, between, q.select, 1, q.rowtypes.data()), sql_testhost_internalerror);
    sql_cond_free(&cd, between);
    sql_cond_t* roweq = sql_cond_new(&cd, SQL_COND_ROWEQ, nullptr, nullptr);
    EXPECT_THROW(sql_cond_replacepos(&cd, roweq, q.select, 1, q.rowtypes.data()), sql_testhost_internalerror);
    EXPECT_THROW(sql_cond_substinput(&cd, roweq, 1, q.select), sql_testhost_internalerror);
    // Neither a map nor row types are given: the kind has to be rejected before either is read.
    EXPECT_THROW(sql_cond_mergeinputs(&cd, roweq, 1, nullptr, nullptr), sql_testhost_internalerror);
    sql_cond_free(&cd, roweq);
}

TEST_F(sql_rewrite, MarkedColumnsAreThoseOfTheInput)
{
    sql_resolved q(host, &cd, SELECT3);
    ASSERT_TRUE(q.ok);
    struct {
        long input;
        bool select, where;
        // One flag for each column, three in every case because T3 is the widest; for T1 and T2
        // the last one stays 0. Input 3 in the WHERE gives {0, 1, 1}, as W and V are read there
        // and U is not.
        std::vector<int> flags;
    } cases[] = {
        {3, true, false, {1, 1, 1}},
        {3, false, true, {0, 1, 1}},
        {2, true, false, {1, 1, 0}},
        {1, false, true, {1, 1, 0}},
        {1, true, false, {1, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Cleared for each case, so that marks of an earlier one cannot make up for a missing one.
        std::vector<int> flags(3, 0);
        for (sql_item_t* i = c.select ? q.select : nullptr; i != nullptr; i = i->next)
            sql_expr_markcols(&cd, i->expr, flags.data(), c.input);
        if (c.where)
            sql_cond_markcols(&cd, q.where, flags.data(), c.input);
        EXPECT_EQ(flags, c.flags);
    }
    // A column still given by name has no input number to compare with, so marking it must fail
    // rather than skip it.
    sql_expr_t* name = sql_expr_newcolname(&cd, nullptr);
    int flag = 0;
    EXPECT_THROW(sql_expr_markcols(&cd, name, &flag, 1), sql_testhost_internalerror);
    sql_expr_free(&cd, name);
}

// The flags as a vector; NULL (every column) as an empty one.
std::vector<int> take_flags(sql_ctx_t* cd, int* flags, long n)
{
    // The array belongs to whoever called sql_needcols and is freed here after copying. The
    // callers below pass n as 2 or 3, so an empty vector can only mean NULL.
    std::vector<int> v;
    if (flags != nullptr)
        v.assign(flags, flags + n);
    sql_free(cd, flags);
    return v;
}

TEST_F(sql_rewrite, NeededColumnsAreThoseReadOrAll)
{
    long live = host.liveblocks;
    {
        sql_resolved q(host, &cd,
                       "SELECT U + T1.X, CASE WHEN W > 0 THEN 1 END, T2.X FROM T1, T2, T3 "
                       "WHERE T1.X = T2.X");
        ASSERT_TRUE(q.ok);
        // Resolved against the same three tables in the same order, so that V is (3;1) here as it
        // would be in the query itself.
        sql_resolved having(host, &cd, "WHERE V IS NULL", {"T1", "T2", "T3"});
        ASSERT_TRUE(having.ok);
        // A stand-in subquery record: one resolved outer reference reads
        // column 1 of input 1 (slot 1).
        sql_outerref_t ref{3, 0, 1, 1, nullptr};
        sql_outerref_t* refs[] = {&ref, nullptr};
        sql_subqinfo_t subq{};
        subq.outer = refs;
        // One entry for each select item, nonzero when the item is used; a null pointer in place
        // of the array counts them all.
        const int first[] = {1, 0, 0}, last[] = {0, 0, 1}, none[] = {0, 0, 0};
        struct {
            const char* what;
            const int* used;
            sql_cond_t* cond;
            sql_subqinfo_t* subq;
            long input;
            // When every column turns out to be needed, the result is NULL and not an array of
            // ones. For input 3 the items read U and W and the second condition V, so all together
            // give NULL. For input 1 the join condition gives {1, 0}, and the subquery's column 1
            // completes it.
            std::vector<int> flags;  // empty: NULL, all columns
        } cases[] = {
            {"every item, input 3", nullptr, nullptr, nullptr, 3, {1, 0, 1}},
            {"the first item", first, nullptr, nullptr, 3, {1, 0, 0}},
            {"no item", none, nullptr, nullptr, 3, {0, 0, 0}},
            {"and the second condition", first, having.where, nullptr, 3, {1, 1, 0}},
            {"all of input 3", nullptr, having.where, nullptr, 3, {}},
            {"input 1 through the first condition", none, nullptr, nullptr, 1, {1, 0}},
            {"and the subqueries", none, nullptr, &subq, 1, {}},
            {"input 2", last, nullptr, nullptr, 2, {1, 0}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            long n = c.input == 3 ? 3 : 2;
            EXPECT_EQ(take_flags(&cd, sql_needcols(&cd, q.select, c.used, q.where, c.cond, c.subq, c.input, n), n),
                      c.flags);
        }
        // A star item needs everything.
        sql_resolved star(host, &cd, "SELECT Y, * FROM T1, T2");
        ASSERT_TRUE(star.ok);
        const int second[] = {0, 1};
        EXPECT_EQ(take_flags(&cd, sql_needcols(&cd, star.select, second, nullptr, nullptr, nullptr, 2, 2), 2),
                  std::vector<int>{});
        // Only Y is used, so the unused star adds nothing and column 1 alone is marked.
        EXPECT_EQ(take_flags(&cd, sql_needcols(&cd, star.select, first, nullptr, nullptr, nullptr, 1, 2), 2),
                  (std::vector<int>{0, 1}));
    }
    EXPECT_EQ(host.liveblocks, live);
    // Outer references must be resolved by now.
    sql_expr_t* unresolved = sql_expr_newcolumn(&cd, 1, 0);
    // The same reference as above, but with its expression still set, which is what tells it from
    // a resolved one.
    sql_outerref_t ref{3, 0, 1, 1, unresolved};
    sql_outerref_t* refs[] = {&ref, nullptr};
    sql_subqinfo_t subq{};
    subq.outer = refs;
    int flags[2] = {0, 0};
    EXPECT_THROW(sql_subq_markneeded(&cd, &subq, flags, 1), sql_testhost_internalerror);
    sql_expr_free(&cd, unresolved);
}

}  // namespace

}  // namespace int04exp_rewrite_test
