// Tests of condition analysis for planning (int04con): UPDATE check lists,
// the condition one input of a join can apply, condition equality, column
// equalities and their classes, the OR-to-UNION rewrites and the ROWNUM
// conjunct, on conditions parsed with sql_parse (and resolved against
// test-host tables where the operation works on resolved trees).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "sql_resolved.h"
#include "sql_testhost.h"

namespace int04con_analysis_test {

namespace {

// Checks condition analysis mostly through tables of cases: a condition is written as SQL text,
// turned into a tree, passed to one sql_cond call, and the result is compared as a number or
// printed back to text. Trees come in two forms. sql_resolved yields columns as (input;column),
// both counted from 0, and keeps the tree itself; parsed() yields unresolved names and leaves the
// tree to the test, which frees it or puts it in owned. Arrays of rows and row types have an extra
// slot 0, so input i is found at i + 1, while the available flags are indexed by i directly.
// TearDown frees the owned trees before it compares the live blocks.
class sql_condana : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx();
    long live0 = host.liveblocks;
    // The expected texts below name columns by position: A 0, B 1, C 2, X 3, Y 4, S 5. A new
    // column in front of these would change them all.
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B INTEGER, C INTEGER, X INTEGER, Y INTEGER, S VARCHAR(10)");
    sql_testhost_table* t1 = host.add_table("T1", "X INTEGER, Y INTEGER");
    sql_testhost_table* t2 = host.add_table("T2", "X INTEGER, Z INTEGER");
    sql_testhost_table* t3 = host.add_table("T3", "Z INTEGER, W INTEGER");
    std::vector<sql_cond_t*> owned;  // freed at tear-down

    void TearDown() override
    {
        for (sql_cond_t* c : owned)
            sql_cond_free(&cd, c);
        // The trees have to be gone before the count below, or they would be reported as leaks.
        owned.clear();
        // The system keeps the texts of its last error and of the host's.
        long kept = (host.errcode() != 0 ? 1 : 0) + (host.rserrtext().empty() ? 0 : 1);
        EXPECT_EQ(host.liveblocks, live0 + kept) << "interpreter memory left allocated";
    }

    // A condition as parsed, names unresolved (as the graph compiler
    // rewrites it).
    sql_cond_t* parsed(const std::string& c)
    {
        long nparams = 0;
        sql_typedval_t* params = nullptr;
        sql_parsetree_t* tree = sql_parse(&cd, ("WHERE " + c).c_str(), &nparams, &params);
        EXPECT_NE(tree, nullptr) << c << ": " << host.errtext();
        if (tree == nullptr)
            return nullptr;
        // The condition is a part of the parse tree, not a block of its own, so it is copied
        // before the tree is freed. The caller owns the copy.
        sql_cond_t* copy = sql_cond_copy(&cd, &tree->u.where);
        sql_parsetree_free(&cd, tree);
        sql_free(&cd, params);
        return copy;
    }
    // Texts in which resolved columns read "(input;column)".
    std::string text(sql_cond_t* c)
    {
        // The dummy condition is there just to get a sql_resolved, whose text function then prints
        // c.
        sql_resolved fmt(host, &cd, "WHERE 1 = 1");
        return fmt.text(c);
    }
};

// ------------------------------------------------------------ constraints

TEST_F(sql_condana, ConstraintsAndSelectivityDivisor)
{
    // The operator numbers can be read off the cases: 0 =, 1 <>, 2 <, 3 >, 4 <=, 5 >=, 6 LIKE, 7
    // IS NULL, 8 IS NOT NULL. The divisor k multiplies 5 for =, LIKE and IS NULL, 2 for a range
    // and 1 for the rest: A = 1 AND B < 5 gives 5 * 2 = 10. Three equalities would give 125 and
    // seven ranges 128, and both stop at 100. For a vector < the first column gets <=, since (1,
    // 1) < (1, 2) has A equal to 1.
    struct {
        const char* cond;
        const char* constraints;  // slot 54 calls "column operator value;"
        int k;
    } cases[] = {
        {"A = 1 AND B < 5", "0 0 1;1 2 5;", 10},
        {"NOT (A = 1 AND B < 5)", "", 1},
        {"1 = A", "0 0 1;", 5},
        {"NOT A < 3", "0 5 3;", 2},
        {"5 <= B", "1 5 5;", 2},
        {"NOT A = 1", "0 1 1;", 1},
        {"(A, B) < (1, 2)", "0 4 1;", 2},     // the host refuses the vector
        {"(1, 2) < (A, B)", "0 5 1;", 2},
        {"(A, B) <= (1, 2)", "0 4 1;", 2},
        {"(A, B) <> (1, 2)", "", 1},
        {"(A, B) = (1, 2)", "0 0 1;1 0 2;", 25},  // parsed as an AND
        {"S LIKE 'a%'", "5 6 'a%';", 5},
        {"NOT S LIKE 'a%'", "", 1},
        {"A IS NULL", "0 7 -;", 5},
        {"A IS NOT NULL", "0 8 -;", 1},
        {"A + 1 = 2", "", 1},
        {"A = B", "", 1},
        {"A = 1 OR B = 2", "", 1},
        {"A + 0 IN (1, 2)", "", 1},
        {"A = -1", "0 0 -1;", 5},
        {"A = 2 * 3", "0 0 6;", 5},
        {"A = ?", "0 0 -;", 5},                   // a marker without value: typed only
        {"A = 1 AND B = 2 AND C = 3", "0 0 1;1 0 2;2 0 3;", 100},  // k stops at 100
        {"A > 1 AND A > 2 AND A > 3 AND A > 4 AND A > 5 AND A > 6 AND A > 7", "0 3 1;0 3 2;0 3 3;0 3 4;0 3 5;0 3 6;0 3 7;", 100},
    };
    tb_relh_t* relh = sql_dmf_relh_create(&cd, "T", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(relh, nullptr);
    for (const auto& c : cases) {
        sql_resolved r(host, &cd, std::string("WHERE ") + c.cond, {"T"});
        ASSERT_TRUE(r.ok) << c.cond;
        tb_relcur_t* cur = sql_dmf_relcur_create(&cd, nullptr, relh, 0);
        // Cleared after the cursor is made, so that the calls read below come from
        // sql_cond_toconstr.
        host.calls.clear();
        EXPECT_EQ(sql_cond_toconstr(&cd, r.where, cur), c.k) << c.cond;
        std::string got;
        for (const sql_testhost_call& call : host.calls) {
            if (call.slot != 54)
                continue;
            // Number texts may end in a point; it is cut so that "1." reads as the 1 in the table.
            std::string s = call.text;
            if (s.size() > 1 && s.back() == '.')
                s.pop_back();
            got += s + ";";
        }
        EXPECT_EQ(got, c.constraints) << c.cond;
        sql_dmf_relcur_free(&cd, cur);
    }
    sql_dmf_relh_free(&cd, relh);
}

TEST_F(sql_condana, ConstraintsSkipPredicatesWhereUnknownCountsAsTrue)
{
    tb_relh_t* relh = sql_dmf_relh_create(&cd, "T", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    sql_resolved r(host, &cd, "WHERE A = 1 AND (B = 2 AND C IS NULL)", {"T"});
    ASSERT_TRUE(r.ok);
    tb_relcur_t* cur = sql_dmf_relcur_create(&cd, nullptr, relh, 0);
    // A marked predicate lets a row through when A is NULL, but a constraint A = 1 on the cursor
    // would drop that row. It is therefore left out and adds nothing to the divisor, which stays
    // 1.
    r.where->left->unknowntrue = 1;
    // A marked AND accepts rows where its parts are unknown: nothing below
    // it may become a constraint.
    r.where->right->unknowntrue = 1;
    EXPECT_EQ(sql_cond_toconstr(&cd, r.where, cur), 1);
    EXPECT_EQ(host.count_calls(54), 0);
    sql_dmf_relcur_free(&cd, cur);
    sql_dmf_relh_free(&cd, relh);
}

TEST_F(sql_condana, AFailingConstraintValueFailsWithItsError)
{
    tb_relh_t* relh = sql_dmf_relh_create(&cd, "T", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    sql_resolved r(host, &cd, "WHERE B = 2 AND A = 1 / 0", {"T"});
    ASSERT_TRUE(r.ok);
    tb_relcur_t* cur = sql_dmf_relcur_create(&cd, nullptr, relh, 0);
    // 0 can only mean failure here, as the divisors in the table above start at 1. The first
    // conjunct has a good value, yet the division by zero in the second fails the whole call.
    EXPECT_EQ(sql_cond_toconstr(&cd, r.where, cur), 0);
    EXPECT_EQ(host.errcode(), 15);
    sql_dmf_relcur_free(&cd, cur);
    sql_dmf_relh_free(&cd, relh);
}

// ------------------------------------------------------------ check lists

TEST_F(sql_condana, CheckListsOfSimplePredicates)
{
    // Accepted conditions become one check for each comparison, from left to right through nested
    // ANDs, with the column on the left: 10 > X is stored as X < 10, "3 2 10". A NOT is refused
    // even where turning the operator would do, as in NOT X < 10.
    struct {
        const char* cond;
        const char* checks;  // "column op value;..." or "56"
    } cases[] = {
        {"X < 10 AND Y = 2", "3 2 10;4 0 2;"},
        {"10 > X AND (A <> 1 AND B >= 3)", "3 2 10;0 1 1;1 5 3;"},
        {"S LIKE 'a%'", "5 6 'a%';"},
        {"X < 10 OR Y = 2", "56"},
        {"NOT (X < 10 AND Y = 2)", "56"},
        {"NOT X < 10", "56"},
        {"X < Y", "56"},
        {"X + 1 < 10", "56"},
        {"X IN (1, 2)", "56"},  // an OR of comparisons
        {"S LIKE 'a%' ESCAPE '!'", "56"},
        {"X IS NULL", "56"},
        {"X < 10 AND Y BETWEEN 1 AND 2", "3 2 10;4 5 1;4 4 2;"},  // resolved into two checks
    };
    for (const auto& c : cases) {
        sql_resolved r(host, &cd, std::string("WHERE ") + c.cond, {"T"});
        ASSERT_TRUE(r.ok) << c.cond;
        // No list has -1 entries, so the 0 expected after a refusal shows that the call set the
        // count itself.
        int n = -1;
        int* cols = nullptr;
        int* ops = nullptr;
        rs_atype_t** types = nullptr;
        rs_aval_t** values = nullptr;
        int ok = sql_cond_tocheckvalues(&cd, r.where, &n, &cols, &ops, &types, &values);
        std::string got;
        if (!ok) {
            got = std::to_string(host.errcode());
            EXPECT_EQ(host.errtext(), "only ANDs and simple conditions allowed in UPDATE CHECK");
            EXPECT_EQ(n, 0);
            EXPECT_EQ(cols, nullptr);
        }
        for (int i = 0; ok && i < n; i++) {
            char* v = sql_dmf_aval_totext(&cd, types[i], values[i]);
            std::string vs = v;
            sql_free(&cd, v);
            if (!vs.empty() && vs.back() == '.')
                vs.pop_back();
            got += std::to_string(cols[i]) + " " + std::to_string(ops[i]) + " " + vs + ";";
        }
        EXPECT_EQ(got, c.checks) << c.cond;
        // After a refusal there is nothing to free: the count is 0 and the column array is null.
        if (ok)
            sql_cond_freecheckvalues(&cd, n, cols, ops, types, values);
    }
}

// ------------------------------------------------------------ conditions for one input

TEST_F(sql_condana, ForInputBindsEachApplicableConjunctOnce)
{
    host.add_row(t1, {"7", "8"});
    // The bound text numbers T2 as input 0, because the result is applied to that table alone. In
    // the first case T1.X becomes the value 7, and the conjuncts come out in reverse order: (0;1)
    // = 5, then 7 = (0;0). A repeated conjunct is dropped, also when its sides are swapped, and
    // one that needs a table without a current row is left out.
    struct {
        const char* cond;
        const char* bound;  // for T2 with T1 positioned on (7, 8)
    } cases[] = {
        {"T1.X = T2.X AND T2.Z = 5", "(0;1) = 5 AND 7 = (0;0)"},
        {"T2.Z = 5 AND T2.Z = 5", "(0;1) = 5"},
        {"T2.Z = 5 AND 5 = T2.Z", "(0;1) = 5"},
        {"T2.X = T2.X AND T2.Z > T1.Y", "(0;1) > 8"},
        {"T1.Y = 3 AND T2.Z < 1", "(0;1) < 1"},      // T1 alone is not T2's
        {"(T2.Z = 1 OR T2.Z = 2) AND T2.X = 4", "(0;0) = 4 AND ((0;1) = 1 OR (0;1) = 2)"},
        {"(T2.Z = 1 OR T3.W = 2) AND T2.X = 4", "(0;0) = 4"},  // T3 is not positioned
        {"T2.X = T2.X", ""},
    };
    for (const auto& c : cases) {
        sql_resolved r(host, &cd, std::string("WHERE ") + c.cond, {"T1", "T2", "T3"});
        ASSERT_TRUE(r.ok) << c.cond;
        const int available[] = {1, 0, 0};
        rs_tval_t* rows[] = {nullptr, t1->rows[0], nullptr, nullptr};
        // The 1 asks for the condition of T2, the second input. When no conjunct is left the
        // result is a null pointer, not an empty condition, hence the test in the next line.
        sql_cond_t* f = sql_cond_forinput(&cd, r.where, 1, available, r.rowtypes.data(), rows, nullptr, -1);
        EXPECT_EQ(f == nullptr ? "" : text(f), c.bound) << c.cond;
        sql_cond_free(&cd, f);
    }
}

TEST_F(sql_condana, ForInputThroughAMarkedAndMarksTheConjuncts)
{
    host.add_row(t1, {"7", "8"});
    sql_resolved r(host, &cd, "WHERE T2.Z = 5 AND T1.X = T2.X", {"T1", "T2"});
    ASSERT_TRUE(r.ok);
    // The mark is on the AND, but the result is put together from its conjuncts. Each has to take
    // the mark over, or rows for which the AND is unknown would be lost. It prints as UtoT.
    r.where->unknowntrue = 1;
    const int available[] = {1, 0};
    rs_tval_t* rows[] = {nullptr, t1->rows[0], nullptr};
    sql_cond_t* f = sql_cond_forinput(&cd, r.where, 1, available, r.rowtypes.data(), rows, nullptr, -1);
    EXPECT_EQ(text(f), "UtoT 7 = (0;0) AND UtoT (0;1) = 5");
    sql_cond_free(&cd, f);
}

TEST_F(sql_condana, ForInputMapsColumnsThroughClasses)
{
    // T1.X = T2.X makes the two columns one class: T2's condition on T1.X
    // becomes one on its own X when T1 is not positioned.
    sql_resolved r(host, &cd, "WHERE T1.X = T2.X AND T1.X > 3", {"T1", "T2"});
    ASSERT_TRUE(r.ok);
    // With 0 as the last argument the call returns a list of equalities, with 1 it returns the
    // condition itself or null; that is why the result needs a cast.
    auto* eqs = static_cast<sql_colequal_t**>(sql_cond_colequalities(&cd, r.where, nullptr, nullptr, 0));
    sql_colpair_t*** classes = sql_cond_eqclasses(&cd, eqs);
    // The classes hold their own pairs, so the equalities can go before the classes are used.
    sql_ptrarr_freeall(&cd, eqs);
    const int available[] = {0, 0};
    rs_tval_t* rows[] = {nullptr, nullptr, nullptr};
    sql_cond_t* f = sql_cond_forinput(&cd, r.where, 1, available, r.rowtypes.data(), rows, classes, -1);
    EXPECT_EQ(text(f), "(0;0) > 3") << "the equality itself reads c = c and is dropped";
    sql_cond_free(&cd, f);
    sql_ptrarr_freeall2(&cd, classes);
}

TEST_F(sql_condana, EqualRowsBindToTheOtherRowsValues)
{
    host.add_row(t2, {"5", "NULL"});
    // This condition has no operands: it says that the rows of two inputs are equal, column by
    // column.
    sql_cond_t* c = sql_cond_new(&cd, SQL_COND_ROWEQ, nullptr, nullptr);
    owned.push_back(c);
    rs_ttype_t* rowtypes[] = {nullptr, t1->ttype, t2->ttype};
    rs_tval_t* rows[] = {nullptr, nullptr, t2->rows[0]};
    const int both[] = {1, 1};
    const int none[] = {0, 0};
    // For input 0 the condition is of use only if the other input has a current row to compare
    // with.
    EXPECT_EQ(sql_cond_usesinput(&cd, c, 0, both, nullptr, -1), 1);
    EXPECT_EQ(sql_cond_usesinput(&cd, c, 0, none, nullptr, -1), 0);
    // Columns are paired by position, so T1.X and T1.Y take the values 5 and NULL of T2's X and Z.
    // The NULL turns into IS NULL, because a comparison with = NULL is never true.
    sql_cond_t* b = sql_cond_bind(&cd, c, 0, both, rowtypes, rows, nullptr);
    EXPECT_EQ(text(b), "(0;0) = 5 AND (0;1) IS NULL");
    sql_cond_free(&cd, b);
}

TEST_F(sql_condana, TakingTheNextRowsValuesMatchesANewBinding)
{
    // The values-only path against the plain one: T2's condition bound to
    // T1's first row takes the values of the second row's binding, and
    // must then read as that binding does; where the two bindings differ
    // in more than their values it refuses.
    struct {
        const char* cond;
        std::vector<std::string> first, second;  // T1's two rows
        int takes;
    } cases[] = {
        {"T1.X = T2.X", {"7", "8"}, {"9", "8"}, 1},
        {"T1.X = T2.X", {"7", "8"}, {"7", "8"}, 1},
        {"T1.X = T2.X", {"7", "8"}, {"-2147483648", "8"}, 1},
        {"T1.X = T2.X", {"7", "8"}, {"NULL", "8"}, 1},
        {"T1.X = T2.X", {"NULL", "8"}, {"7", "8"}, 1},
        {"T1.X = T2.X AND T2.Z = 5", {"7", "8"}, {"9", "1"}, 1},
        {"T1.X = T2.X AND T2.Z > T1.Y", {"7", "8"}, {"9", "1"}, 1},
        {"T2.X = T1.X OR T2.Z < T1.Y", {"7", "8"}, {"9", "NULL"}, 1},
        {"T1.X IS NULL AND T2.Z = 1", {"7", "8"}, {"NULL", "8"}, 1},
        {"T2.X IN (3, 4) AND T2.Z = T1.X", {"7", "8"}, {"9", "8"}, 1},  // comparisons once resolved
        {"T2.X = T1.X + 1", {"7", "8"}, {"9", "8"}, 0},        // an operator stays bound in full
        {"T2.X BETWEEN T1.X AND 9", {"7", "8"}, {"9", "8"}, 1},
    };
    for (const auto& c : cases) {
        sql_resolved r(host, &cd, std::string("WHERE ") + c.cond, {"T1", "T2"});
        ASSERT_TRUE(r.ok) << c.cond;
        // T1 keeps the rows of earlier cases, so each case finds its own two from this index on.
        std::size_t at = t1->rows.size();
        host.add_row(t1, c.first);
        host.add_row(t1, c.second);
        const int available[] = {1, 0};
        rs_tval_t* rows1[] = {nullptr, t1->rows[at], nullptr};
        rs_tval_t* rows2[] = {nullptr, t1->rows[at + 1], nullptr};
        sql_cond_t* kept = sql_cond_forinput(&cd, r.where, 1, available, r.rowtypes.data(), rows1, nullptr, -1);
        sql_cond_t* next = sql_cond_forinput(&cd, r.where, 1, available, r.rowtypes.data(), rows2, nullptr, -1);
        ASSERT_NE(kept, nullptr) << c.cond;
        ASSERT_NE(next, nullptr) << c.cond;
        // Printed before the values are taken, so that it can also show that next was not changed.
        std::string want = text(next);
        EXPECT_EQ(sql_cond_takevalues(&cd, kept, next), c.takes) << c.cond;
        // After a refusal kept is not looked at: nothing is promised here about its values.
        if (c.takes) {
            EXPECT_EQ(text(kept), want) << c.cond;
            EXPECT_EQ(sql_cond_equal(&cd, kept, next), 1) << c.cond;
            EXPECT_EQ(text(next), want) << c.cond << ": the source is left as it was";
        }
        sql_cond_free(&cd, kept);
        sql_cond_free(&cd, next);
    }
}

TEST_F(sql_condana, AKeptConditionsValuesAreTakenAsANewBindingReadsWithItsTypesCheckedOnce)
{
    // A receiver holding a copy of a join's kept condition takes each
    // outer row's values; after its first take it skips the type checks
    // for that kept condition only, and every take must still read as a
    // fresh binding of the row does.
    sql_resolved r(host, &cd, "WHERE T1.X = T2.X AND T2.Z > T1.Y", {"T1", "T2"});
    ASSERT_TRUE(r.ok);
    // The rows cover a NULL in either column, a value after a NULL, both ends of the 32-bit range
    // and a return to the first row, so that no value is left over from the row before.
    const std::vector<std::vector<std::string>> outer = {{"7", "8"}, {"9", "1"}, {"NULL", "3"}, {"9", "NULL"},
                                                         {"-2147483648", "2147483647"}, {"7", "8"}};
    std::size_t at = t1->rows.size();
    for (const auto& row : outer)
        host.add_row(t1, row);
    const int available[] = {1, 0};
    // The vector has to outlive the call that gets its data pointer, so the callers below store it
    // in a variable first.
    auto rowsof = [&](std::size_t i) { return std::vector<rs_tval_t*>{nullptr, t1->rows[at + i], nullptr}; };
    std::vector<rs_tval_t*> rows0 = rowsof(0);
    sql_condkeep_t* keep =
        sql_cond_forinputkeep(&cd, r.where, 1, available, r.rowtypes.data(), rows0.data(), nullptr, -1);
    ASSERT_NE(keep, nullptr);
    sql_condkeep_t* other =
        sql_cond_forinputkeep(&cd, r.where, 1, available, r.rowtypes.data(), rows0.data(), nullptr, -1);
    ASSERT_NE(other, nullptr);
    // 0 stands for "no kept condition". Were two kept conditions to share a number, a receiver
    // checked against one would skip the type checks for the other.
    EXPECT_NE(keep->cond->keepid, 0);
    EXPECT_NE(other->cond->keepid, keep->cond->keepid) << "a kept condition's number is given out once";
    sql_cond_t* dst = sql_cond_copy(&cd, keep->cond);
    EXPECT_EQ(dst->keepid, 0) << "a copy is no kept condition";
    // Remembers the number of the kept condition that dst was last checked against; 0 makes the
    // next take check everything.
    long taken = 0;
    for (std::size_t i = 1; i < outer.size(); i++) {
        std::vector<rs_tval_t*> rows = rowsof(i);
        // This gives keep->cond the values of row i. dst follows only with the take below, and
        // plain, bound afresh to the same row, says what both should read.
        EXPECT_GE(sql_condkeep_assign(&cd, keep, r.rowtypes.data(), rows.data()), 0);
        sql_cond_t* plain = sql_cond_forinput(&cd, r.where, 1, available, r.rowtypes.data(), rows.data(), nullptr, -1);
        EXPECT_EQ(sql_cond_takevalueskept(&cd, dst, keep->cond, &taken), 1) << i;
        EXPECT_EQ(taken, keep->cond->keepid) << i;
        EXPECT_EQ(text(dst), text(plain)) << i;
        EXPECT_EQ(sql_cond_equal(&cd, dst, plain), 1) << i;
        sql_cond_free(&cd, plain);
    }
    // Another kept condition (or none) is checked in full: a source of
    // another shape is refused and the receiver holds no number after it.
    sql_resolved ra(host, &cd, "WHERE A = 1", {"T"});
    ASSERT_TRUE(ra.ok);
    EXPECT_EQ(sql_cond_takevalueskept(&cd, dst, ra.where, &taken), 0);
    EXPECT_EQ(taken, 0);
    sql_cond_t* dst2 = sql_cond_copy(&cd, other->cond);
    // Starts from the number of a different kept condition, so the call may not skip its checks;
    // it has to check dst2 in full and then store the number of other.
    taken = keep->cond->keepid;
    EXPECT_EQ(sql_cond_takevalueskept(&cd, dst2, other->cond, &taken), 1);
    EXPECT_EQ(taken, other->cond->keepid);
    sql_cond_t* plain = sql_cond_copy(&cd, other->cond);
    EXPECT_EQ(sql_cond_takevalueskept(&cd, dst2, plain, &taken), 1);
    EXPECT_EQ(taken, 0) << "a source that is no kept condition leaves no number";
    sql_cond_free(&cd, plain);
    sql_cond_free(&cd, dst2);
    sql_cond_free(&cd, dst);
    sql_condkeep_free(&cd, other, 1);
    sql_condkeep_free(&cd, keep, 1);
}

TEST_F(sql_condana, TakingValuesRefusesAnotherShape)
{
    // Taking values goes node by node in place, so it is stricter than sql_cond_equal: A = 1 AND B
    // = 2 against the same conjuncts swapped is refused here but counts as equal in the next test.
    struct {
        const char* a;
        const char* b;
    } cases[] = {
        {"A = 1", "A = 1 AND B = 2"},
        {"A = 1", "B = 1"},
        {"A = 1", "A < 1"},
        {"A = 1", "NOT A = 1"},
        {"A = 1 AND B = 2", "B = 2 AND A = 1"},
        {"A = 1", "A = 'x'"},
        {"S = 'x'", "S = 'y'"},  // character constants are copied in full
        {"A IS NULL", "B IS NULL"},
    };
    for (const auto& c : cases) {
        sql_resolved ra(host, &cd, std::string("WHERE ") + c.a, {"T"});
        sql_resolved rb(host, &cd, std::string("WHERE ") + c.b, {"T"});
        ASSERT_TRUE(ra.ok && rb.ok) << c.a << " / " << c.b;
        EXPECT_EQ(sql_cond_takevalues(&cd, ra.where, rb.where), 0) << c.a << " / " << c.b;
        // Both directions are tried, since a check of the receiver alone could miss a difference
        // in the source, such as an added conjunct.
        EXPECT_EQ(sql_cond_takevalues(&cd, rb.where, ra.where), 0) << c.b << " / " << c.a;
    }
}

// ------------------------------------------------------------ equality

TEST_F(sql_condana, ConditionEquality)
{
    // A 0 means "not seen to be equal", not "different". Swapped sides are matched for = but not
    // for A < 1 and 1 > A, and swapped parts are matched under AND but not under OR.
    struct {
        const char* a;
        const char* b;
        int equal;
    } cases[] = {
        {"A = 1", "A = 1", 1},
        {"A = 1", "1 = A", 1},
        {"A < 1", "1 > A", 0},
        {"A = 1 AND B = 2", "B = 2 AND A = 1", 1},
        {"A = 1 OR B = 2", "B = 2 OR A = 1", 0},
        {"A IS NULL", "NOT A IS NULL", 0},
        {"A + 0 IN (1, 2)", "A + 0 IN (1, 2)", 1},
        {"A + 0 IN (1, 2)", "A + 0 IN (1, 3)", 0},
        {"A + 0 IN (1, 2)", "A + 0 IN (1, 2, 3)", 0},
        {"S LIKE 'a!%' ESCAPE '!'", "S LIKE 'a!%' ESCAPE '!'", 1},
        {"S LIKE 'a!%' ESCAPE '!'", "S LIKE 'a!%'", 0},
        {"A BETWEEN 1 AND 2", "A BETWEEN 1 AND 2", 1},
        {"(A, B) < (1, 2)", "(A, B) < (1, 2)", 1},
        {"(A, B) < (1, 2)", "(A, B) < (1, 3)", 0},
    };
    for (const auto& c : cases) {
        sql_cond_t* a = parsed(c.a);
        sql_cond_t* b = parsed(c.b);
        owned.push_back(a);
        owned.push_back(b);
        EXPECT_EQ(sql_cond_equal(&cd, a, b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(sql_cond_equal(&cd, b, a), c.equal) << c.b << " / " << c.a;
    }
    EXPECT_EQ(sql_cond_equal(&cd, nullptr, nullptr), 1);
    // owned[0] is the A = 1 of the first case, still alive because the trees are freed at
    // tear-down.
    EXPECT_EQ(sql_cond_equal(&cd, owned[0], nullptr), 0);
}

// ------------------------------------------------------------ column equalities

TEST_F(sql_condana, ThreeEqualColumnsMakeOneClass)
{
    sql_resolved r(host, &cd, "WHERE T1.X = T2.Z AND T2.Z = T3.W AND T1.Y = 4", {"T1", "T2", "T3"});
    ASSERT_TRUE(r.ok);
    auto* eqs = static_cast<sql_colequal_t**>(sql_cond_colequalities(&cd, r.where, nullptr, nullptr, 0));
    // T1.Y = 4 compares with a constant and gives no equality, so two are left of the three
    // conjuncts.
    ASSERT_EQ(sql_ptrarr_len(eqs), 2u);
    sql_colpair_t*** classes = sql_cond_eqclasses(&cd, eqs);
    sql_ptrarr_freeall(&cd, eqs);
    ASSERT_EQ(sql_ptrarr_len(classes), 1u);
    std::string members;
    for (sql_colpair_t** m = classes[0]; *m != nullptr; m++)
        members.append("(").append(std::to_string((*m)->input)).append(",").append(std::to_string((*m)->column)).append(")");
    // T2.Z, which is (1,1), is in both equalities and links them. It is listed once.
    EXPECT_EQ(members, "(0,0)(1,1)(2,1)");
    sql_ptrarr_freeall2(&cd, classes);
}

TEST_F(sql_condana, ClassesMergeWhenAnEqualityJoinsThem)
{
    // Each record is input, column, input, column. e1 and e2 start the classes {0, 1} and {2, 3},
    // e3 merges them into one of four, and e4 finds both its columns there already and must not
    // add them again.
    sql_colequal_t e1{0, 0, 1, 0};
    sql_colequal_t e2{2, 0, 3, 0};
    sql_colequal_t e3{1, 0, 2, 0};  // joins the two classes
    sql_colequal_t e4{3, 0, 0, 0};  // already in one class
    sql_colequal_t* eqs[] = {&e1, &e2, &e3, &e4, nullptr};
    sql_colpair_t*** classes = sql_cond_eqclasses(&cd, eqs);
    ASSERT_EQ(sql_ptrarr_len(classes), 1u);
    EXPECT_EQ(sql_ptrarr_len(classes[0]), 4u);
    sql_ptrarr_freeall2(&cd, classes);
    EXPECT_EQ(sql_cond_eqclasses(&cd, nullptr), nullptr);
}

TEST_F(sql_condana, UsableEqualitiesInTestMode)
{
    sql_resolved r(host, &cd, "WHERE T1.X = T2.Z AND T1.Y = 1", {"T1", "T2"});
    sql_resolved same(host, &cd, "WHERE T1.X = T1.Y", {"T1", "T2"});
    sql_resolved negated(host, &cd, "WHERE NOT T1.X = T2.Z", {"T1", "T2"});
    ASSERT_TRUE(r.ok && same.ok && negated.ok);
    // In test mode the answer is the condition passed in, or null. It needs an = between columns
    // of two different inputs: T1.X = T1.Y stays within one, and a negated = does not count.
    EXPECT_EQ(sql_cond_colequalities(&cd, r.where, nullptr, nullptr, 1), r.where);
    EXPECT_EQ(sql_cond_colequalities(&cd, same.where, nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(sql_cond_colequalities(&cd, negated.where, nullptr, nullptr, 1), nullptr);
    // The flags limit the inputs that may take part; without T2 the equality has one side missing.
    const int onlyfirst[] = {1, 0};
    EXPECT_EQ(sql_cond_colequalities(&cd, r.where, onlyfirst, nullptr, 1), nullptr);
    // Before resolution an "=" between two names counts.
    sql_cond_t* names = parsed("A = B AND C = 1");
    owned.push_back(names);
    EXPECT_EQ(sql_cond_colequalities(&cd, names, nullptr, nullptr, 1), names);
    // A marked "=" lets rows with a NULL side through: no equality.
    r.where->left->unknowntrue = 1;
    EXPECT_EQ(sql_cond_colequalities(&cd, r.where, nullptr, nullptr, 1), nullptr);
}

// ------------------------------------------------------------ OR-to-UNION

TEST_F(sql_condana, OrSplitsIntoDisjointHalves)
{
    // Each half must exclude what the rest still selects, or a row would come out twice. A = 1 OR
    // B = 2 therefore gives A = 1 AND NOT B = 2, then B = 2. The NOT is marked UtoT, because for A
    // = 1 and B NULL it is unknown, and the row would otherwise be in neither half. A = 1 and A =
    // 2 exclude each other already and get no addition.
    struct {
        const char* cond;
        const char* halves;  // joined by " | "
    } cases[] = {
        {"A = 1 OR A = 2", "A = 1 | A = 2"},
        {"A = 1 OR B = 2", "A = 1 AND UtoT NOT B = 2 | B = 2"},
        {"A = 1 OR B = 2 OR C = 3", "A = 1 AND (UtoT NOT (B = 2 OR C = 3)) | B = 2 AND UtoT NOT C = 3 | C = 3"},
        // A = 1 excludes A = 2 but not B = 3, which the rest also holds.
        {"A = 1 OR A = 2 OR B = 3", "A = 1 AND (UtoT NOT (A = 2 OR B = 3)) | A = 2 AND UtoT NOT B = 3 | B = 3"},
        // The innermost OR on the left-first way down is split first.
        {"A = 1 OR (A = 2 OR A = 3)", "A = 2 AND (UtoT NOT (A = 1 OR A = 3)) | A = 1 | A = 3"},
        {"A = 1 AND B = 2 OR A = 3", "A = 1 AND B = 2 | A = 3"},
        {"A = 1 AND B = 2", "A = 1 AND B = 2"},
        {"NOT (A = 1 OR B = 2)", "NOT (A = 1 OR B = 2)"},
    };
    for (const auto& c : cases) {
        sql_cond_t* rest = parsed(c.cond);
        std::string got;
        // Each call takes one half off and leaves the remainder in rest, until rest has no OR that
        // can be split and the call returns null. The caller owns both, and the last remainder is
        // the final half.
        while (sql_cond_t* half = sql_cond_splitor(&cd, &rest)) {
            got += text(half) + " | ";
            sql_cond_free(&cd, half);
        }
        got += text(rest);
        sql_cond_free(&cd, rest);
        EXPECT_EQ(got, c.halves) << c.cond;
    }
}

TEST_F(sql_condana, SplitHalvesSelectEachQualifyingRowOnce)
{
    // Every combination of a match, another value and NULL in A, B and C.
    for (const char* a : {"1", "2", "NULL"})
        for (const char* b : {"2", "0", "NULL"})
            for (const char* c : {"3", "0", "NULL"})
                host.add_row(t, {a, b, c, "0", "0", "NULL"});
    for (const char* cond : {"A = 1 OR B = 2 OR C = 3", "A = 1 OR A = 2 OR B = 2", "A = 1 OR (B = 2 OR C = 3)",
                             "(A = 1 OR B = 2) AND (C = 3 OR C = 0)"}) {
        SCOPED_TRACE(cond);
        sql_resolved whole(host, &cd, std::string("WHERE ") + cond, {"T"});
        ASSERT_TRUE(whole.ok);
        // Split as the compiler does: negations pushed, AND distributed,
        // halves split off until the rest is no plain OR; each half is
        // resolved on its own.
        sql_cond_t* rest = parsed(cond);
        sql_cond_pushnot(&cd, rest);
        (void)sql_cond_distribute(&cd, rest, 100);
        std::vector<sql_cond_t*> halves;
        while (sql_cond_t* half = sql_cond_splitor(&cd, &rest))
            halves.push_back(half);
        halves.push_back(rest);
        // Guards the test itself: with a single unsplit half the comparison below would prove
        // nothing.
        EXPECT_GE(halves.size(), 3u);
        sql_expr_t** outer = nullptr;
        for (sql_cond_t* h : halves) {
            // Handed over before the ASSERT, so that the tree is still freed when resolving fails
            // and the test stops.
            owned.push_back(h);
            ASSERT_EQ(sql_cond_resolve(&cd, h, whole.ninputs(), whole.tabnames.data(), whole.rowtypes.data(), &outer),
                      1);
        }
        // All names are columns of T, so none may be taken for a reference to an outer query.
        EXPECT_EQ(outer, nullptr);
        int qualifying = 0;
        std::vector<std::string> texts = host.row_texts(t);
        for (std::size_t i = 0; i < t->rows.size(); i++) {
            rs_tval_t* rows[] = {nullptr, t->rows[i]};
            int w = sql_cond_eval(&cd, whole.where, whole.rowtypes.data(), rows, nullptr, nullptr, nullptr, 0);
            int n = 0;
            for (sql_cond_t* h : halves)
                n += sql_cond_eval(&cd, h, whole.rowtypes.data(), rows, nullptr, nullptr, nullptr, 0) == 1;
            EXPECT_EQ(n, w == 1 ? 1 : 0) << texts[i];
            qualifying += w == 1;
        }
        // Without a selected row the checks above would pass for halves that select nothing.
        EXPECT_GT(qualifying, 0);
    }
}

TEST_F(sql_condana, NegationPushAndDistribution)
{
    // Pushing a NOT down swaps AND and OR, and two NOTs cancel: NOT (A = 1 OR NOT B = 2) becomes
    // NOT A = 1 AND B = 2. Distribution keeps the parts in their written order. With a budget of 1
    // the condition is left whole and counts as not splittable.
    struct {
        const char* cond;
        long budget;
        const char* result;
        int splittable;
    } cases[] = {
        {"NOT (A = 1 AND B = 2)", 10, "NOT A = 1 OR NOT B = 2", 1},
        {"NOT (A = 1 OR NOT B = 2)", 10, "NOT A = 1 AND B = 2", 0},
        {"(A = 1 OR A = 2) AND B = 3", 10, "A = 1 AND B = 3 OR A = 2 AND B = 3", 1},
        {"B = 3 AND (A = 1 OR A = 2)", 10, "B = 3 AND A = 1 OR B = 3 AND A = 2", 1},
        {"(A = 1 OR A = 2) AND B = 3", 1, "(A = 1 OR A = 2) AND B = 3", 0},
        {"(A = 1 OR A = 2) AND (B = 1 OR B = 2)", 100,
         "A = 1 AND B = 1 OR A = 1 AND B = 2 OR A = 2 AND B = 1 OR A = 2 AND B = 2", 1},
    };
    for (const auto& c : cases) {
        sql_cond_t* cond = parsed(c.cond);
        owned.push_back(cond);
        sql_cond_pushnot(&cd, cond);
        // Asked before the distribution, which changes the tree in place: the answer has to
        // foretell what the same budget will allow.
        EXPECT_EQ(sql_cond_splittable(&cd, cond, c.budget), c.splittable) << c.cond;
        (void)sql_cond_distribute(&cd, cond, c.budget);
        EXPECT_EQ(text(cond), c.result) << c.cond;
    }
    sql_cond_t* sized = parsed("A = 1 OR B = 2 AND C = 3");
    owned.push_back(sized);
    // The 5 matches three comparisons plus the AND and the OR.
    EXPECT_EQ(sql_cond_orsize(&cd, sized), 5);
}

TEST_F(sql_condana, ExclusiveDisjuncts)
{
    // Two disjuncts exclude each other when a conjunct of each sets the same column equal to a
    // different constant, as A = 1 and A = 4 do in the second case, wherever they stand in their
    // ANDs. Anything else gives 0, also NOT A = 2 and an OR, and B = 2 does not exclude A = 1.
    struct {
        const char* d1;
        const char* d2;
        int exclusive;
    } cases[] = {
        {"A = 1", "A = 2", 1},
        {"A = 1 AND B = 2", "C = 3 AND A = 4", 1},
        {"A = 1", "A = 1", 0},
        {"A = 1", "B = 2", 0},
        {"A = 1", "NOT A = 2", 0},
        {"A = 1", "A = 2 OR B = 3", 0},
        {"T.A = 1", "A = 2", 0},  // not known to be the same column
        {"T.A = 1", "T.A = 2", 1},
    };
    for (const auto& c : cases) {
        sql_cond_t* d1 = parsed(c.d1);
        sql_cond_t* d2 = parsed(c.d2);
        owned.push_back(d1);
        owned.push_back(d2);
        EXPECT_EQ(sql_cond_exclusive(&cd, d1, d2), c.exclusive) << c.d1 << " / " << c.d2;
    }
}

// ------------------------------------------------------------ ROWNUM

TEST_F(sql_condana, RownumConjunct)
{
    // The first number tells an error from a result: having no ROWNUM conjunct is fine and gives 1
    // with a null node. The search goes down through ANDs but not into an OR or a NOT. A ROWNUM
    // comparison it does meet must be ROWNUM < constant, and there may be one at most.
    struct {
        const char* cond;
        int ok;
        const char* node;
    } cases[] = {
        {"ROWNUM < 10 AND A = 1", 1, "ROWNUM < 10"},
        {"A = 1 AND (B = 2 AND ROWNUM < 3)", 1, "ROWNUM < 3"},
        {"A = 1", 1, ""},
        {"ROWNUM < 10 OR A = 1", 1, ""},  // passed over
        {"NOT ROWNUM < 10", 1, ""},
        {"ROWNUM <= 10", 0, ""},
        {"ROWNUM < 10 AND ROWNUM < 5", 0, ""},
        {"ROWNUM < A", 0, ""},
        {"A = ROWNUM", 0, ""},
        {"ROWNUM + 1 < 10", 0, ""},
    };
    for (const auto& c : cases) {
        sql_cond_t* cond = parsed(c.cond);
        owned.push_back(cond);
        // Reset for each case, because a null node is itself an expected result. It stays null
        // after an error too: in ROWNUM < 10 AND ROWNUM < 5 the first one may not be handed out. A
        // node that is found belongs to cond and is not freed here.
        sql_cond_t* node = nullptr;
        EXPECT_EQ(sql_cond_findrownum(&cd, cond, &node), c.ok) << c.cond;
        if (!c.ok) {
            EXPECT_EQ(host.errcode(), 86) << c.cond;
            EXPECT_EQ(host.errtext(), "illegal ROWNUM constraint (only ROWNUM < n allowed)");
        }
        EXPECT_EQ(node == nullptr ? "" : text(node), c.node) << c.cond;
    }
}

}  // namespace

}  // namespace int04con_analysis_test
