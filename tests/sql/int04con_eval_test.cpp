// Tests of evaluation and type checking (int04exp sql_expr_eval, int04con
// sql_cond_eval): "WHERE ..." and select-list texts parsed with sql_parse,
// their column names resolved against the test host's table T, evaluated
// on its rows in three-valued logic (0 false, 1 true, 2 unknown, 3 error).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/ssmem.h"
#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "sql_resolved.h"
#include "sql_testhost.h"
#include "types/rs0atype.h"

namespace int04con_eval_test {

namespace {

// Drives sql_cond_eval and sql_expr_eval with SQL texts, and compares truth values, error codes,
// result types and literal texts with fixed expectations. A text goes through parse, which
// resolves it against table T and keeps it in texts, and its condition or select item is then
// evaluated with T as input 1. Passing a row evaluates; passing no rows only checks types, and
// that pass may also give parameter markers a type. Error state lives in the shared host and stays
// until cleared, so tests that read the code or count live blocks first call sql_error with a null
// text and code 0. Tests that build nodes by hand, parse directly or split a condition free the
// pieces themselves.
class sql_condeval : public ::testing::Test {
protected:
    // Members are built in declaration order, so host must come first: cd is taken from it and T
    // is created in it. Destruction runs the other way, so the parsed texts go while host still
    // exists.
    sql_testhost host;
    sql_ctx_t cd = host.ctx();
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B INTEGER, C INTEGER, S VARCHAR(20)");

    // "WHERE ..." or "SELECT ... FROM T" parsed and resolved against T.
    std::vector<std::unique_ptr<sql_resolved>> texts;

    // The reference returned stays valid when later calls grow texts, because the vector holds
    // pointers and the sql_resolved objects do not move. A text that fails to parse is reported
    // but still returned, so callers that may meet one check where or select for null.
    sql_resolved& parse(const std::string& text)
    {
        texts.push_back(std::make_unique<sql_resolved>(host, &cd, text, std::vector<std::string>{"T"}));
        sql_resolved& p = *texts.back();
        EXPECT_TRUE(p.ok) << text << ": " << host.errtext();
        return p;
    }

    // Sets parameter i to the literal ("NULL" for NULL) as an INTEGER.
    void setparam(sql_resolved& p, long i, const char* literal)
    {
        sql_typedval_t& tv = p.params[i];
        // A marker that already has a type keeps it; INTEGER is only the fallback for one that is
        // still untyped.
        if (tv.type == nullptr)
            tv.type = sql_dmf_atype_create(&cd, "INTEGER", "", 1, nullptr);
        // The old value is freed with the type it was made with, before it is replaced, so setting
        // a parameter twice leaks nothing.
        if (tv.value != nullptr)
            sql_dmf_aval_free(&cd, tv.type, tv.value);
        tv.value = sql_dmf_aval_fromtext(&cd, tv.type, literal, nullptr);
    }

    // Appends a row to T and returns it. The literals are SQL texts in the order A, B, C, S, so
    // strings carry their own quotes, as in "'abc'". The row stays in the table, so callers do not
    // free it.
    rs_tval_t* row(const std::vector<std::string>& literals)
    {
        host.add_row(t, literals);
        return t->rows.back();
    }

    // Without a row, r is null and the call checks types only, where 1 means the types fit and 3
    // means an error, whatever the condition's truth would be.
    int eval(sql_cond_t* c, rs_tval_t* r, int* subqstates = nullptr)
    {
        // Slot 0 is left null because columns of T resolve to input 1.
        rs_ttype_t* rowtypes[] = {nullptr, t->ttype};
        rs_tval_t* rows[] = {nullptr, r};
        // Type checking is asked for by a null array; an array holding a null row would not be the
        // same request.
        return sql_cond_eval(&cd, c, rowtypes, r == nullptr ? nullptr : rows, subqstates, nullptr, nullptr, 0);
    }

    // "WHERE text" on a row of T (A, B, C, S); -1 when it does not parse.
    int where(const std::string& text, const std::vector<std::string>& literals)
    {
        // The -1 lies outside the four results 0 to 3, so a text without a condition cannot pass
        // for an expected value.
        sql_resolved& p = parse("WHERE " + text);
        return p.where == nullptr ? -1 : eval(p.where, row(literals));
    }
};

// One line of a table test. The row needs all four literals, since a failing case prints row[0] to
// row[3].
struct cond_case {
    const char* text;
    std::vector<std::string> row;  // A, B, C, S
    int expected;
};

class sql_condevalcases : public sql_condeval {
protected:
    // Each case parses its text anew and adds its own row, so no marker type or flag carries over
    // from one case to the next.
    void check(const std::vector<cond_case>& cases)
    {
        for (const cond_case& c : cases)
            EXPECT_EQ(where(c.text, c.row), c.expected)
                << c.text << " on (" << c.row[0] << ", " << c.row[1] << ", " << c.row[2] << ", " << c.row[3] << ")";
    }
};

// True, false and unknown operands: B = 1, B = 2 and A = 1 with A NULL, B 1.
TEST_F(sql_condevalcases, AndOrNotOverTrueFalseUnknown)
{
    // On the row below these atoms are true, false and unknown in that order. The tables and_, or_
    // and not_ are indexed by atom, not by truth value: and_[0][2] is true AND unknown, which is
    // 2, while or_[0][2] is true OR unknown, which is 1.
    const char* atoms[] = {"B = 1", "B = 2", "A = 1"};
    const int and_[3][3] = {{1, 0, 2}, {0, 0, 0}, {2, 0, 2}};
    const int or_[3][3] = {{1, 1, 1}, {1, 0, 2}, {1, 2, 2}};
    const int not_[3] = {0, 1, 2};   // by atom
    // Indexed by the result of and_ or or_, so the negated forms need no tables of their own. For
    // B = 1 AND B = 2, and_[0][1] is 0 and notv[0] is 1.
    const int notv[3] = {1, 0, 2};   // by truth value
    std::vector<std::string> r = {"NULL", "1", "NULL", "NULL"};
    for (int x = 0; x < 3; x++) {
        EXPECT_EQ(where(std::string("NOT ") + atoms[x], r), not_[x]) << atoms[x];
        for (int y = 0; y < 3; y++) {
            std::string a = atoms[x], b = atoms[y];
            EXPECT_EQ(where(a + " AND " + b, r), and_[x][y]) << a << " AND " << b;
            EXPECT_EQ(where(a + " OR " + b, r), or_[x][y]) << a << " OR " << b;
            EXPECT_EQ(where("NOT (" + a + " AND " + b + ")", r), notv[and_[x][y]]) << a << " AND " << b;
            EXPECT_EQ(where("NOT (" + a + " OR " + b + ")", r), notv[or_[x][y]]) << a << " OR " << b;
        }
    }
    // Deeper trees walk on the small stack beyond its inline area.
    EXPECT_EQ(where("B = 1 AND (B = 2 OR (A = 1 OR (B = 1 AND (B = 3 OR (B = 4 OR (B = 5 OR B = 1))))))", r), 1);
    // Only the innermost atom differs from the line above. With A = 1 there, B = 5 OR unknown is
    // unknown, and no level outside it decides the result: each false OR and each true AND passes
    // the 2 up to the root.
    EXPECT_EQ(where("B = 1 AND (B = 2 OR (A = 1 OR (B = 1 AND (B = 3 OR (B = 4 OR (B = 5 OR A = 1))))))", r), 2);
}

TEST_F(sql_condevalcases, NullInComparisons)
{
    // A and C are NULL and B is 1. Even A = A is unknown, since a comparison with NULL has no
    // truth value, while IS NULL gives 0 or 1 and never 2. B + A IS NULL is true because NULL
    // carries through the addition.
    std::vector<std::string> n = {"NULL", "1", "NULL", "NULL"};
    check({
        {"A = 1", n, 2},
        {"A <> 1", n, 2},
        {"A < 1", n, 2},
        {"1 >= A", n, 2},
        {"NOT A = 1", n, 2},
        {"A = A", n, 2},
        {"A + 1 = 2", n, 2},
        {"A IS NULL", n, 1},
        {"A IS NOT NULL", n, 0},
        {"NOT A IS NULL", n, 0},
        {"B IS NULL", n, 0},
        {"B IS NOT NULL", n, 1},
        {"B + A IS NULL", n, 1},
        {"B = 1", n, 1},
        {"B <> 1", n, 0},
        {"B >= 1", n, 1},
    });
}

TEST_F(sql_condevalcases, InLists)
{
    // Adding 0 keeps the left side from being a bare column, so A + 0 IN (1, 2) takes the list
    // path and A IN (3, 1) the rewritten one. Both must give the same three-valued results.
    check({
        // A list over a column becomes ORs of "=" at parse time; the rest
        // stays a list.
        {"A + 0 IN (1, 2)", {"NULL", "1", "NULL", "NULL"}, 2},
        {"A + 0 NOT IN (1, 2)", {"NULL", "1", "NULL", "NULL"}, 2},
        {"3 IN (1, 2)", {"NULL", "1", "NULL", "NULL"}, 0},
        {"3 NOT IN (1, 2)", {"NULL", "1", "NULL", "NULL"}, 1},
        {"2 IN (1, 2)", {"NULL", "1", "NULL", "NULL"}, 1},
        {"B NOT IN (1, 2)", {"NULL", "1", "NULL", "NULL"}, 0},
        {"B NOT IN (3, 4)", {"NULL", "1", "NULL", "NULL"}, 1},
        {"B IN (3, 1)", {"NULL", "1", "NULL", "NULL"}, 1},
        {"A IN (3, 1)", {"NULL", "1", "NULL", "NULL"}, 2},
        {"NOT A IN (3, 1)", {"NULL", "1", "NULL", "NULL"}, 2},
        {"A NOT IN (3, 1)", {"NULL", "1", "NULL", "NULL"}, 2},
        {"B + 1 IN (2)", {"NULL", "1", "NULL", "NULL"}, 1},
    });
}

// A NULL list value (a parameter set to NULL) makes a list without a match
// unknown, as the same predicate spelt with NOT in front is.
TEST_F(sql_condeval, NullInListGivesUnknownWithoutAMatch)
{
    // With B = 1 and the marker NULL, NOT IN (3, ?) compares 1 = 3, false, and 1 = NULL, unknown,
    // so IN is unknown and its negation too. NOT IN (1, ?) finds a match, which settles it as 0
    // whatever the marker holds.
    struct {
        const char* text;
        const char* param;
        int expected;
    } cases[] = {
        {"B NOT IN (3, ?)", "NULL", 2}, {"NOT B IN (3, ?)", "NULL", 2}, {"B + 0 IN (3, ?)", "NULL", 2},
        {"B NOT IN (1, ?)", "NULL", 0}, {"B IN (1, ?)", "NULL", 1},      {"B NOT IN (3, ?)", "4", 1},
        {"B NOT IN (3, ?)", "1", 0},    {"B + 0 IN (?, 1)", "NULL", 1},
    };
    rs_tval_t* r = row({"NULL", "1", "NULL", "NULL"});
    for (const auto& c : cases) {
        sql_resolved& p = parse(std::string("WHERE ") + c.text);
        // A fatal check, because setparam indexes params[0] and the loop would otherwise go past
        // the end.
        ASSERT_EQ(p.nparams, 1);
        setparam(p, 0, c.param);
        EXPECT_EQ(eval(p.where, r), c.expected) << c.text << " with ? = " << c.param;
    }
}

TEST_F(sql_condevalcases, RowComparisonsAreLexicographic)
{
    // B is fixed at 0, so (A, B, C) < (3, 0, 30) ties on its second column and is decided by C.
    auto r = [](const char* a, const char* c) { return std::vector<std::string>{a, "0", c, "NULL"}; };
    // The first column that differs decides, and a NULL matters only when it is reached. (2, NULL)
    // < (3, 30) is true on A alone, (3, NULL) ties on A and is unknown, and (NULL, 0) is unknown
    // at once. Equality may use any column: (NULL, 31) <> (3, 30) is true because 31 differs from
    // 30, although A is unknown.
    check({
        {"(A, C) < (3, 30)", r("2", "NULL"), 1},
        {"(A, C) < (3, 30)", r("2", "99"), 1},
        {"(A, C) < (3, 30)", r("3", "29"), 1},
        {"(A, C) < (3, 30)", r("3", "30"), 0},
        {"(A, C) < (3, 30)", r("3", "NULL"), 2},
        {"(A, C) < (3, 30)", r("4", "0"), 0},
        {"(A, C) < (3, 30)", r("NULL", "0"), 2},
        {"(A, C) <= (3, 30)", r("3", "30"), 1},
        {"(A, C) <= (3, 30)", r("3", "31"), 0},
        {"(A, C) > (3, 30)", r("4", "NULL"), 1},
        {"(A, C) > (3, 30)", r("3", "31"), 1},
        {"(A, C) >= (3, 30)", r("3", "30"), 1},
        {"(A, C) >= (3, 30)", r("2", "99"), 0},
        {"NOT (A, C) < (3, 30)", r("2", "NULL"), 0},
        {"(A, B, C) < (3, 0, 30)", r("3", "29"), 1},
        {"(A, C) = (3, 30)", r("3", "30"), 1},
        {"(A, C) = (3, 30)", r("3", "NULL"), 2},
        {"(A, C) = (3, 30)", r("2", "NULL"), 0},
        {"(A, C) <> (3, 30)", r("3", "NULL"), 2},
        {"(A, C) <> (3, 30)", r("2", "NULL"), 1},
        {"(A, C) <> (3, 30)", r("NULL", "31"), 1},
        {"(A, C) <> (3, 30)", r("3", "30"), 0},
        {"NOT (A, C) <> (3, 30)", r("3", "NULL"), 2},
        {"NOT (A, C) <> (3, 30)", r("3", "30"), 1},
    });
}

TEST_F(sql_condevalcases, LikeWithEscape)
{
    auto s = [](const char* v) { return std::vector<std::string>{"NULL", "0", "NULL", v}; };
    // In 'a!%%' the first percent sign is escaped and stands for itself, while the second still
    // matches any rest. So 'a%bc' matches and 'abc' does not, for want of a percent sign after the
    // a.
    check({
        {"S LIKE 'a%'", s("'abc'"), 1},
        {"S LIKE 'a_c'", s("'abc'"), 1},
        {"S LIKE 'b%'", s("'abc'"), 0},
        {"S NOT LIKE 'a%'", s("'abc'"), 0},
        {"NOT S LIKE 'b%'", s("'abc'"), 1},
        {"S LIKE 'a%'", s("NULL"), 2},
        {"S NOT LIKE 'a%'", s("NULL"), 2},
        {"S LIKE 'a!%%' ESCAPE '!'", s("'a%bc'"), 1},
        {"S LIKE 'a!%%' ESCAPE '!'", s("'abc'"), 0},
        {"S LIKE 'a!_c' ESCAPE '!'", s("'a_c'"), 1},
        {"S LIKE 'a!_c' ESCAPE '!'", s("'abc'"), 0},
        {"S LIKE 'a%'", s("'abc'"), 1},
    });
}

// Resolution turns x BETWEEN lo AND hi into x >= lo AND x <= hi, with the
// negation on the AND.
TEST_F(sql_condevalcases, BetweenRewritten)
{
    // B = 1, C = 3 and S NULL serve as bounds. For A = 4, A BETWEEN S AND C is unknown AND false,
    // which is 0, so NOT BETWEEN is 1. For A = 2 the upper test is true and the result stays
    // unknown.
    auto r = [](const char* a) { return std::vector<std::string>{a, "1", "3", "NULL"}; };
    check({
        {"A BETWEEN 1 AND 3", r("2"), 1},
        {"A BETWEEN 1 AND 3", r("1"), 1},
        {"A BETWEEN 1 AND 3", r("3"), 1},
        {"A BETWEEN 1 AND 3", r("4"), 0},
        {"A BETWEEN 3 AND 1", r("2"), 0},
        {"A NOT BETWEEN 1 AND 3", r("4"), 1},
        {"A NOT BETWEEN 1 AND 3", r("2"), 0},
        {"NOT A BETWEEN 1 AND 3", r("0"), 1},
        {"A BETWEEN 1 AND 3", r("NULL"), 2},
        {"A NOT BETWEEN 1 AND 3", r("NULL"), 2},
        {"A BETWEEN B AND C", r("2"), 1},
        {"A BETWEEN S AND C", r("4"), 0},
        {"A BETWEEN S AND C", r("2"), 2},
        {"A NOT BETWEEN S AND C", r("4"), 1},
    });
}

// The left operand decides an OR that is true and an AND that is false:
// the right one is never evaluated, so its error is not raised.
TEST_F(sql_condevalcases, ShortCircuitAndArithmeticErrors)
{
    std::vector<std::string> r = {"NULL", "1", "NULL", "NULL"};
    check({
        {"1 = 1 OR 1 / 0 = 1", r, 1},
        {"1 = 2 AND 1 / 0 = 1", r, 0},
        {"NOT (1 = 1 OR 1 / 0 = 1)", r, 0},
        {"NOT (1 = 2 AND 1 / 0 = 1)", r, 1},
    });
    // The skipped divisions must leave no trace: a result of 1 or 0 with an error still set in the
    // host would fail here.
    EXPECT_EQ(host.errcode(), 0);
    // Here the division is reached. A false left side does not decide an OR, and an unknown one, A
    // = 1 with A NULL, does not decide an AND. In 1 / 0 = 1 OR 1 = 1 the left side fails first,
    // and the true right side does not make up for it.
    struct {
        const char* text;
    } failing[] = {{"1 / 0 = 1"}, {"1 = 2 OR 1 / 0 = 1"}, {"1 / 0 = 1 OR 1 = 1"}, {"A = 1 AND B / 0 = 1"},
                   {"NOT 1 / 0 = 1"}, {"B / 0 IS NULL"}, {"1 IN (1) AND (B, 1 / 0) < (1, 1)"}};
    for (const auto& c : failing) {
        // Clears the error of the previous case, so that code 15 can only come from this one.
        sql_error(&cd, nullptr, 0);
        EXPECT_EQ(where(c.text, r), 3) << c.text;
        EXPECT_EQ(host.errcode(), 15) << c.text;
        EXPECT_EQ(host.errtext(), "arithmetics error") << c.text;
    }
}

TEST_F(sql_condeval, EmptyConditionIsTrue)
{
    // A null condition counts as true both on a row and in type checking, so a statement without a
    // WHERE needs no special case.
    EXPECT_EQ(eval(nullptr, row({"1", "1", "1", "'x'"})), 1);
    EXPECT_EQ(eval(nullptr, nullptr), 1);
}

// Negation applies first and then the unknown-is-true flag, for
// predicates, AND and OR nodes and subquery predicates alike.
TEST_F(sql_condeval, UnknownIsTrueAfterNegation)
{
    // With A NULL, NOT A = 1 is unknown, stays unknown when negated, and the flag then makes it 1.
    // Were the flag applied first, unknown would become true and the negation would give 0. A
    // definite result such as NOT B = 1 is not touched by the flag.
    rs_tval_t* r = row({"NULL", "1", "NULL", "NULL"});
    struct {
        const char* text;
        int plain, flagged;
    } cases[] = {
        {"NOT A = 1", 2, 1},
        {"A = 1", 2, 1},
        {"NOT B = 1", 0, 0},
        {"NOT (A = 1 AND B = 1)", 2, 1},
        {"NOT (A = 1 OR B = 2)", 2, 1},
        {"A = 1 OR B = 2", 2, 1},
        {"NOT (B = 1 AND B = 1)", 0, 0},
        {"NOT (A = 1 OR B = 1)", 0, 0},
    };
    for (const auto& c : cases) {
        sql_resolved& p = parse(std::string("WHERE ") + c.text);
        EXPECT_EQ(eval(p.where, r), c.plain) << c.text;
        // The flag is set on the root of the same tree, so the two evaluations differ in nothing
        // else.
        p.where->unknowntrue = 1;
        EXPECT_EQ(eval(p.where, r), c.flagged) << "UtoT " << c.text;
    }
    // The flag on an inner node: A = 1 OR B = 2 is unknown and counts as
    // true inside the AND.
    sql_resolved& p = parse("WHERE B = 1 AND NOT (A = 1 OR B = 2)");
    EXPECT_EQ(eval(p.where, r), 2);
    // The right child is the negated OR node. Its unknown becomes true there, and B = 1 AND true
    // gives 1 where the unflagged tree gave 2.
    p.where->right->unknowntrue = 1;
    EXPECT_EQ(eval(p.where, r), 1);
}

// Why negation comes before the flag: an OR split into halves for a UNION
// makes each half disjoint from the rest by AND UtoT NOT (rest). On every
// row, NULLs in B or C included, exactly the rows for which the whole
// condition is true are true in exactly one half.
TEST_F(sql_condeval, OrSplitHalvesSelectEachRowOnce)
{
    for (const char* text : {"A = 1 OR B = 2 OR C = 3", "A = 1 OR (B = 2 OR C = 3)", "A = 1 OR A = 2 OR B = 2"}) {
        // The text is parsed twice because splitting takes its tree apart, while the whole
        // condition is still needed for comparison.
        sql_resolved& whole = parse(std::string("WHERE ") + text);
        sql_resolved& split = parse(std::string("WHERE ") + text);
        std::vector<sql_cond_t*> halves;
        sql_cond_t* rest = split.where;
        // Each call takes one half off and leaves the remainder in rest, until rest is no longer
        // an OR and null comes back. Three terms thus give two halves, and the final rest makes
        // the third piece.
        while (sql_cond_t* half = sql_cond_splitor(&cd, &rest))
            halves.push_back(half);
        halves.push_back(rest);
        // The pieces now belong to halves and are freed at the end of the loop, so the text must
        // not keep a pointer to the old tree.
        split.where = nullptr;
        ASSERT_EQ(halves.size(), 3u) << text;
        const char* vals[] = {"1", "2", "3", "0", "NULL"};
        for (const char* a : vals)
            for (const char* b : vals)
                for (const char* c : vals) {
                    rs_tval_t* r = row({a, b, c, "NULL"});
                    int n = 0;
                    // Counts the pieces that are exactly true; unknown does not select a row. For
                    // A 1, B NULL, C 0, a half of the form A = 1 AND UtoT NOT (B = 2 OR C = 3) has
                    // an unknown rest, and the flag keeps the row. Without it the half would be
                    // unknown and the row lost, though the whole condition is true.
                    for (sql_cond_t* h : halves)
                        n += eval(h, r) == 1;
                    // A count of 2 would mean a row that a UNION of the halves finds twice, and 0
                    // on a true row one that it misses. Five values in three columns give 125 rows
                    // for each text.
                    EXPECT_EQ(n, eval(whole.where, r) == 1 ? 1 : 0) << text << " on " << a << ", " << b << ", " << c;
                }
        for (sql_cond_t* h : halves)
            sql_cond_free(&cd, h);
    }
}

TEST_F(sql_condeval, SubqueryPredicatesReadTheirStates)
{
    rs_tval_t* r = row({"1", "1", "NULL", "NULL"});
    // No subquery is run here: evaluation takes each predicate's result from the states array, at
    // the index in subqno. The two checks below pin that numbering, since the cases fill the array
    // by position.
    sql_resolved& p = parse("WHERE B IN (SELECT X FROM U) OR NOT EXISTS (SELECT * FROM V)");
    ASSERT_NE(p.where, nullptr);
    ASSERT_EQ(p.where->left->subqno, 0);
    ASSERT_EQ(p.where->right->subqno, 1);
    // For in = 0 and exists = 2, NOT EXISTS is unknown and so is the OR; with the flag on the
    // right node it becomes true and the result is 1. For in = 2 and exists = 1 the right side is
    // definitely false, so the flag changes nothing and the unknown from IN remains.
    struct {
        int in, exists, plain, flagged;
    } cases[] = {
        {0, 0, 1, 1}, {0, 1, 0, 0}, {1, 1, 1, 1}, {2, 1, 2, 2}, {0, 2, 2, 1}, {2, 2, 2, 1},
    };
    for (const auto& c : cases) {
        int states[] = {c.in, c.exists};
        p.where->right->unknowntrue = 0;
        EXPECT_EQ(eval(p.where, r, states), c.plain) << c.in << " " << c.exists;
        p.where->right->unknowntrue = 1;
        EXPECT_EQ(eval(p.where, r, states), c.flagged) << c.in << " " << c.exists;
    }
}

// Equal rows (set operations): inputs 1 and 2 equal on every column, two
// NULLs counting as equal; type checking gives 0 and raises nothing.
TEST_F(sql_condeval, EqualRows)
{
    // The node is made by hand and belongs to no parsed text, so the test frees it at the end.
    sql_cond_t* c = sql_cond_new(&cd, SQL_COND_ROWEQ, nullptr, nullptr);
    rs_ttype_t* rowtypes[] = {nullptr, t->ttype, t->ttype};
    struct {
        std::vector<std::string> a, b;
        int equal;
    } cases[] = {
        {{"1", "2", "NULL", "'x'"}, {"1", "2", "NULL", "'x'"}, 1},
        {{"1", "2", "NULL", "'x'"}, {"1", "2", "3", "'x'"}, 0},
        {{"1", "2", "3", "'x'"}, {"1", "2", "3", "'y'"}, 0},
        {{"NULL", "NULL", "NULL", "NULL"}, {"NULL", "NULL", "NULL", "NULL"}, 1},
    };
    for (const auto& k : cases) {
        rs_tval_t* rows[] = {nullptr, row(k.a), row(k.b)};
        // The node is reused for each case, so the negation is set both ways every time. Row
        // equality has no unknown result, which is why the negated value is simply 1 - equal.
        c->negated = 0;
        EXPECT_EQ(sql_cond_eval(&cd, c, rowtypes, rows, nullptr, nullptr, nullptr, 0), k.equal);
        c->negated = 1;
        EXPECT_EQ(sql_cond_eval(&cd, c, rowtypes, rows, nullptr, nullptr, nullptr, 0), 1 - k.equal);
    }
    // Unlike the parsed conditions, whose successful type check gives 1, this node gives 0, and
    // does so even with negated still set from the loop.
    EXPECT_EQ(sql_cond_eval(&cd, c, rowtypes, nullptr, nullptr, nullptr, nullptr, 0), 0);
    sql_cond_free(&cd, c);
}

TEST_F(sql_condeval, EvaluationLeavesTheAllocatorBalanced)
{
    const char* conds[] = {
        "A + 1 = 2 AND (S LIKE 'a%' OR B * 2 > 3) AND C - A IN (1, 2, 3)",
        "CASE WHEN A = 1 THEN 'x' ELSE S END = 'x' OR ROWNUM < 3",
        "UCASE(S) = 'ABC' AND (A, C) < (B, 4) AND NOT A IS NULL",
        "1 / (A - 1) = 0",
    };
    // The rows are added before the count is taken because they stay in the table afterwards.
    // Between them they lead 1 / (A - 1) = 0 down three paths: A = 1 divides by zero, A NULL gives
    // unknown, and A = 2 gives a plain value.
    std::vector<rs_tval_t*> rows = {row({"1", "2", "3", "'abc'"}), row({"NULL", "2", "NULL", "NULL"}),
                                    row({"2", "2", "5", "'b'"})};
    sql_error(&cd, nullptr, 0);
    long before = host.liveblocks;
    for (const char* c : conds) {
        sql_resolved& p = parse(std::string("WHERE ") + c);
        for (rs_tval_t* r : rows) {
            sql_error(&cd, nullptr, 0);
            (void)eval(p.where, r);
            (void)eval(p.where, nullptr);
        }
    }
    // Parsed trees and a pending error may hold blocks of their own, so both are dropped before
    // the count is compared with the one taken before the loop.
    texts.clear();
    sql_error(&cd, nullptr, 0);
    EXPECT_EQ(host.liveblocks, before);
}

// ---------------------------------------------------------------- expressions

class sql_expreval : public sql_condeval {
protected:
    // Takes over a string from the SQL allocator: the text is copied first, then the original is
    // freed.
    std::string take(char* s)
    {
        std::string r = s;
        sql_free(&cd, s);
        return r;
    }
    // The value of the first select item on row r as a literal text,
    // "<NULL>" for the NULL literal, or "error <code>".
    std::string value(const std::string& item, rs_tval_t* r, long rownum = 0)
    {
        // The text stays in texts after the call, so a caller can reach the same parsed item again
        // through texts.back().
        sql_resolved& p = parse("SELECT " + item + " FROM T");
        if (p.select == nullptr)
            return "<no parse>";
        rs_ttype_t* rowtypes[] = {nullptr, t->ttype};
        rs_tval_t* rows[] = {nullptr, r};
        rs_atype_t* type = nullptr;
        rs_aval_t* val = nullptr;
        if (!sql_expr_eval(&cd, p.select->expr, rowtypes, rows, &type, &val, nullptr, nullptr, nullptr, rownum))
            return "error " + std::to_string(host.errcode());
        // The text "<NULL>" means success without any value object. A value that is NULL prints as
        // "NULL", as C + 1 does when C is NULL.
        std::string text = val == nullptr ? "<NULL>" : take(sql_dmf_aval_totext(&cd, type, val));
        // The value goes before the type, because freeing it needs the type. Both were handed to
        // the caller by the evaluation.
        if (val != nullptr)
            sql_dmf_aval_free(&cd, type, val);
        if (type != nullptr)
            sql_dmf_atype_free(&cd, type);
        return text;
    }
    // Type checking of the first select item: its type's name, "<none>", or
    // "error <code>".
    std::string typecheck(sql_resolved& p)
    {
        // Null in place of the rows selects type checking, and no value is asked for.
        rs_ttype_t* rowtypes[] = {nullptr, t->ttype};
        rs_atype_t* type = nullptr;
        if (!sql_expr_eval(&cd, p.select->expr, rowtypes, nullptr, &type, nullptr, nullptr, nullptr, nullptr, 0))
            return "error " + std::to_string(host.errcode());
        if (type == nullptr)
            return "<none>";
        // The name is copied into a string before the type it was read from is freed.
        std::string name = rs_atype_name(host.cd, type);
        sql_dmf_atype_free(&cd, type);
        return name;
    }
    // Gives the name with its parameters, such as "DECIMAL(16,2)". The type still belongs to the
    // parameter and is not freed here; only the parameter text is.
    std::string typename_of(const sql_typedval_t& tv)
    {
        if (tv.type == nullptr)
            return "<none>";
        char* pars = rs_atype_paramtext(host.cd, tv.type);
        std::string r = std::string(rs_atype_name(host.cd, tv.type)) + "(" + pars + ")";
        SsMemFree(pars);
        return r;
    }
};

TEST_F(sql_expreval, ValuesOnARow)
{
    rs_tval_t* r = row({"2", "1", "NULL", "'abc'"});
    // Number literals are DECIMAL and print with a trailing point, so A + 1 is "3." while A - B,
    // INTEGER throughout, is "1". A NULL never matches a WHEN: CASE C falls through to ELSE, or to
    // NULL without one. A NULL first result is error 89 in a CASE with an operand, but is accepted
    // in the form with conditions.
    struct {
        const char* item;
        const char* value;
    } cases[] = {
        {"A + 1", "3."},
        {"-A", "-2"},
        {"+A", "2"},
        {"A * B - 5", "-3."},
        {"A ** A", "4"},
        {"A - B", "1"},
        {"C + 1", "NULL"},
        {"S", "'abc'"},
        {"UCASE(S)", "'ABC'"},
        {"S + 'd'", "'abcd'"},
        {"CASE B WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'other' END", "'one'"},
        {"CASE A WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'other' END", "'two'"},
        {"CASE B WHEN 5 THEN 'five' END", "NULL"},
        {"CASE C WHEN 1 THEN 'one' ELSE 'other' END", "'other'"},
        {"CASE C WHEN 1 THEN 'one' END", "NULL"},
        {"CASE B WHEN 1 THEN NULL ELSE 'x' END", "error 89"},
        {"CASE WHEN B = 1 THEN NULL ELSE 'x' END", "NULL"},
        {"CASE WHEN B = 2 THEN 'y' ELSE 'x' END", "'x'"},
        {"CASE WHEN C = 1 THEN 'y' WHEN A = 2 THEN 'z' END", "'z'"},
        {"CASE WHEN C = 1 THEN 'y' END", "NULL"},
        {"1 + CASE B WHEN 1 THEN 2 END", "3."},
        // Every part of a CASE is evaluated, also the unchosen ones.
        {"CASE WHEN B = 1 THEN 10 ELSE 1 / 0 END", "error 15"},
        {"CASE B WHEN 1 THEN 10 ELSE B / 0 END", "error 15"},
        {"A / 0", "error 15"},
        {"ABS(S)", "error 14"},
        {"NULL", "NULL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value(c.item, r), c.value) << c.item;
    // The row number comes from the last argument, not from the row, and has a DECIMAL type as the
    // trailing point shows.
    EXPECT_EQ(value("ROWNUM", r, 7), "7.");
    EXPECT_EQ(value("ROWNUM + 1", r, 41), "42.");
    // The errors say what failed.
    EXPECT_EQ(value("SUBSTRING(S)", r), "error 14");
    EXPECT_EQ(host.errtext(), "call to function SUBSTRING failed");
}

// Parameter markers take the type of their neighbour; markers with no
// neighbour to type them are error 54.
TEST_F(sql_expreval, TypeCheckingTypesTheMarkers)
{
    // A marker takes the whole type of its neighbour, parameters included: next to S it becomes
    // VARCHAR(20). Unary plus lets the type through, so +? * A works, whereas a minus in front
    // leaves the marker untyped even in 1 + -?. A lone marker is no error but yields no type.
    struct {
        const char* item;
        const char* result;
        const char* marker;  // type of the first marker afterwards
    } cases[] = {
        {"? + 1", "DECIMAL", "DECIMAL(16,2)"},
        {"? - A", "INTEGER", "INTEGER(10)"},
        {"S + ?", "VARCHAR", "VARCHAR(20)"},
        {"+? * A", "INTEGER", "INTEGER(10)"},
        {"? + ?", "error 54", "<none>"},
        {"-?", "error 54", "<none>"},
        {"1 + -?", "error 54", "<none>"},
        {"?", "<none>", "<none>"},
        {"A + 1", "DECIMAL", ""},
        {"A + B", "INTEGER", ""},
        {"CASE B WHEN 1 THEN NULL ELSE 'a' END", "error 89", ""},
        {"CASE WHEN B = 1 THEN NULL ELSE 'a' END", "VARCHAR", ""},
        {"CASE WHEN C = 1 THEN 1 ELSE NULL END", "DECIMAL", ""},
        {"CASE B WHEN 1 THEN 1 WHEN 2 THEN 'x' END", "error 87", ""},
        {"CASE WHEN B = 1 THEN 1 WHEN B = 2 THEN 'x' END", "error 87", ""},
        {"CASE WHEN B = 'x' THEN 1 END", "error 59", ""},
        {"CASE WHEN B = ? THEN A END", "INTEGER", "INTEGER(10)"},
        {"ABS(S)", "error 14", ""},
        {"UCASE(S)", "VARCHAR", ""},
    };
    for (const auto& c : cases) {
        sql_resolved& p = parse(std::string("SELECT ") + c.item + " FROM T");
        EXPECT_EQ(typecheck(p), c.result) << c.item;
        if (p.nparams > 0) {
            // Type checking writes the type it found into the parameter itself, so the marker is
            // read only after typecheck. Items without a marker skip this, and their empty third
            // field is never compared.
            EXPECT_EQ(typename_of(p.params[0]), c.marker) << c.item;
        }
    }
}

TEST_F(sql_expreval, TypeCheckingConditions)
{
    // Both sides of an OR are checked, so 1 = 1 OR B = 'x' fails here although evaluation would
    // stop at the left side. The marker in B IN (1, ?) gets INTEGER(10) from the column, while in
    // B + 0 IN (?, 2) the left side is DECIMAL and so is the marker.
    struct {
        const char* cond;
        int result;
        int error;
        const char* marker;
    } cases[] = {
        {"? LIKE 'a%'", 3, 54, "<none>"},
        {"S LIKE ?", 1, 0, "CHAR(254)"},
        {"B LIKE 'a%'", 3, 82, ""},
        {"S LIKE 1", 3, 82, ""},
        {"? IN (1, 2)", 1, 0, "DECIMAL(16,2)"},
        {"? IN (?, 2)", 3, 54, "<none>"},
        {"B + 0 IN (?, 2)", 1, 0, "DECIMAL(16,2)"},
        {"B IN (1, ?)", 1, 0, "INTEGER(10)"},
        {"? IS NULL", 3, 54, "<none>"},
        {"? = ?", 3, 54, "<none>"},
        {"? < A", 1, 0, "INTEGER(10)"},
        {"B = 'x'", 3, 59, ""},
        {"(A, S) < (1, 2)", 3, 59, ""},
        {"1 = 1 OR B = 'x'", 3, 59, ""},
        {"B = 'x' OR 1 = 1", 3, 59, ""},
        {"S LIKE 'a' AND A + 1 < 3 AND NOT C IS NULL", 1, 0, ""},
    };
    for (const auto& c : cases) {
        sql_error(&cd, nullptr, 0);
        sql_resolved& p = parse(std::string("WHERE ") + c.cond);
        EXPECT_EQ(eval(p.where, nullptr), c.result) << c.cond;
        EXPECT_EQ(host.errcode(), c.error) << c.cond;
        if (p.nparams > 0) {
            EXPECT_EQ(typename_of(p.params[0]), c.marker) << c.cond;
        }
    }
}

// A name that resolution has not turned into a column fails evaluation and
// type checking alike: error 13 for the bare name, 49 for a larger tree.
TEST_F(sql_expreval, UnresolvedNamesFail)
{
    rs_tval_t* r = row({"2", "1", "NULL", "'abc'"});
    // The code depends on where the name stands. In X + 1 the whole sum is reported with 49, while
    // in the CASE the name is an operand of a comparison and is reported by itself with 13.
    struct {
        const char* item;
        int code;
        const char* text;
    } cases[] = {
        {"X", 13, "illegal column name 'X'"},
        {"T.X", 13, "illegal column name 'T.X'"},
        {"X + 1", 49, "illegal expression 'X+1.'"},
        {"CASE WHEN X = 1 THEN 1 END", 13, "illegal column name 'X'"},
    };
    rs_ttype_t* rowtypes[] = {nullptr, t->ttype};
    rs_tval_t* rows[] = {nullptr, r};
    for (const auto& c : cases) {
        // The first pass has null rows and checks types, the second evaluates on the row; code and
        // text must agree in both.
        for (rs_tval_t** mode : {static_cast<rs_tval_t**>(nullptr), rows}) {
            long n = 0;
            sql_typedval_t* params = nullptr;
            // Parses directly instead of through parse, so that no resolution takes place and the
            // names stay as written.
            sql_parsetree_t* tree = sql_parse(&cd, (std::string("SELECT ") + c.item + " FROM T").c_str(), &n, &params);
            ASSERT_NE(tree, nullptr) << c.item;
            rs_atype_t* type = nullptr;
            rs_aval_t* val = nullptr;
            EXPECT_EQ(sql_expr_eval(&cd, tree->u.select.spec.select->expr, rowtypes, mode, &type, &val, nullptr,
                                    nullptr, nullptr, 0),
                      0)
                << c.item;
            EXPECT_EQ(host.errcode(), c.code) << c.item;
            EXPECT_EQ(host.errtext(), c.text) << c.item;
            // A failed call must leave the type unset, which is why nothing but the tree and the
            // parameter array is freed below.
            EXPECT_EQ(type, nullptr);
            sql_parsetree_free(&cd, tree);
            sql_free(&cd, params);
        }
    }
}

// A scalar subquery reads column 0 of its current row (NULL while it has
// none); an aggregate reads its column of the group row (input 1).
TEST_F(sql_expreval, SubqueryAndAggregateColumns)
{
    // The values 7, 8 and 9 tell the columns apart: the subquery's column 0 gives 7, and aggrno 2
    // counts from 0 and gives 9 from column C.
    rs_tval_t* r = row({"7", "8", "9", "'abc'"});
    rs_ttype_t* rowtypes[] = {nullptr, t->ttype};
    rs_tval_t* rows[] = {nullptr, r};
    rs_ttype_t* subqtypes[] = {t->ttype};
    rs_tval_t* subqrows[] = {r};
    sql_expr_t* sub = sql_expr_new(&cd, SQL_EXPR_SUBQUERY);
    sql_expr_t* aggr = sql_expr_new(&cd, SQL_EXPR_AGGR);
    aggr->aggrno = 2;
    // Passing null for rs checks types only: the type comes back, the value stays null and the
    // text is "<no value>". The type is set on every success here, so it is freed without a test.
    auto text = [&](sql_expr_t* e, rs_tval_t** rs) {
        rs_atype_t* type = nullptr;
        rs_aval_t* val = nullptr;
        if (!sql_expr_eval(&cd, e, rowtypes, rs, &type, &val, nullptr, subqtypes, subqrows, 0))
            return std::string("error");
        std::string v = val == nullptr ? std::string("<no value>") : take(sql_dmf_aval_totext(&cd, type, val));
        if (val != nullptr)
            sql_dmf_aval_free(&cd, type, val);
        sql_dmf_atype_free(&cd, type);
        return v;
    };
    EXPECT_EQ(text(sub, rows), "7");
    EXPECT_EQ(text(aggr, rows), "9");
    EXPECT_EQ(text(sub, nullptr), "<no value>");
    // A subquery without a current row still succeeds, with a typed NULL rather than a missing
    // value.
    subqrows[0] = nullptr;
    EXPECT_EQ(text(sub, rows), "NULL");
    sql_expr_free(&cd, sub);
    sql_expr_free(&cd, aggr);
    // Type checking a subquery predicate: the left side must suit the
    // subquery's column 0; a marker takes its type.
    struct {
        const char* cond;
        int result;
        const char* marker;
    } cases[] = {
        {"? IN (SELECT A FROM T)", 1, "INTEGER(10)"},
        {"B + 1 > ANY (SELECT A FROM T)", 1, ""},
        {"'x' IN (SELECT A FROM T)", 3, ""},
        {"EXISTS (SELECT A FROM T)", 1, ""},
    };
    for (const auto& c : cases) {
        sql_error(&cd, nullptr, 0);
        sql_resolved& p = parse(std::string("WHERE ") + c.cond);
        // T's row type stands for the subquery's result, so column 0 is A, an INTEGER. The marker
        // takes that type, 'x' does not suit it and gives error 59, and EXISTS has no left side to
        // compare.
        EXPECT_EQ(sql_cond_eval(&cd, p.where, rowtypes, nullptr, nullptr, subqtypes, nullptr, 0), c.result) << c.cond;
        EXPECT_EQ(host.errcode(), c.result == 3 ? 59 : 0) << c.cond;
        if (p.nparams > 0) {
            EXPECT_EQ(typename_of(p.params[0]), c.marker) << c.cond;
        }
    }
}

TEST_F(sql_expreval, ValuesLeaveTheAllocatorBalanced)
{
    rs_tval_t* r = row({"2", "1", "NULL", "'abc'"});
    // The last item fails with error 15 although its first branch is the chosen one, so the count
    // also covers what a failing CASE must release.
    const char* items[] = {"A + 1", "S", "CASE B WHEN 1 THEN 'one' ELSE S END", "CASE WHEN C = 1 THEN 'y' END",
                           "UCASE(S) + 'x'", "ROWNUM", "CASE WHEN B = 1 THEN 10 ELSE 1 / 0 END"};
    sql_error(&cd, nullptr, 0);
    long before = host.liveblocks;
    for (const char* i : items) {
        (void)value(i, r, 3);
        (void)typecheck(*texts.back());
    }
    texts.clear();
    sql_error(&cd, nullptr, 0);
    EXPECT_EQ(host.liveblocks, before);
}

}  // namespace

}  // namespace int04con_eval_test
