// Tests of expression and condition trees (int04exp, int04con): texts that
// parse back to the same tree, copy and free keeping the allocator
// balanced, and equality.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01err.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "sql_parsedump.h"
#include "sql_testhost.h"

namespace int04exp_test {

namespace {

// Holds the round trip shared by the tests: a text is parsed, written, copied and parsed again,
// and the dumps of both trees are compared. Everything made on the way is freed, which the
// allocator test depends on.
class sql_exprtext : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx();

    // Has no destructor, and a copy shares the pointers, so each parse result must be freed once,
    // by release or piece by piece as roundcond does.
    struct parsed {
        sql_parsetree_t* tree = nullptr;
        sql_typedval_t* params = nullptr;
        long nparams = 0;
    };

    // A failed parse is recorded without ending the test and returns a null tree, so a caller that
    // goes on to use the tree checks it first.
    parsed parse(const std::string& text)
    {
        parsed p;
        p.tree = sql_parse(&cd, text.c_str(), &p.nparams, &p.params);
        EXPECT_NE(p.tree, nullptr) << text << ": " << host.errtext();
        return p;
    }
    // The parameter array is a block of its own and is not freed with the tree.
    void release(parsed& p)
    {
        sql_parsetree_free(&cd, p.tree);
        sql_free(&cd, p.params);
    }
    // The dumper borrows the parameter array of p and its function captures this fixture, so it
    // must be used before p is released.
    sql_dumper dumper(const parsed& p)
    {
        sql_dumper d;
        d.value = [this](const sql_typedval_t* tv) {
            char* s = sql_typedval_text(&cd, tv);
            std::string r = s;
            sql_free(&cd, s);
            return r;
        };
        d.params = p.params;
        d.nparams = p.nparams;
        return d;
    }
    // The host writes numbers with a trailing point ("1."); the
    // expected texts leave it out.
    static std::string norm(std::string s)
    {
        // Drops a point that has a digit before it and none after it: "1.+2" becomes "1+2", while
        // "1.5" and "T.A" stay. Starting at 1 keeps the look at the preceding character inside the
        // string.
        for (std::size_t i = 1; i < s.size(); i++)
            if (s[i] == '.' && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
                (i + 1 == s.size() || !std::isdigit(static_cast<unsigned char>(s[i + 1]))))
                s.erase(i, 1);
        return s;
    }
    std::string take(char* s)
    {
        std::string r = s;
        sql_free(&cd, s);
        return r;
    }

    // The text of the condition "WHERE c"; checks that it parses back to
    // the same tree and that a copy has the same text.
    std::string roundcond(const std::string& c)
    {
        parsed p = parse("WHERE " + c);
        if (p.tree == nullptr)
            return "<no parse>";
        // The dump is taken as a string now, since the tree is freed before the text is parsed
        // again.
        std::string dump = dumper(p).cond(&p.tree->u.where);
        std::string text = take(sql_cond_text(&cd, &p.tree->u.where, 0, nullptr, nullptr));
        sql_cond_t* copy = sql_cond_copy(&cd, &p.tree->u.where);
        // The copy outlives the tree; the markers' entries stay with the statement.
        sql_parsetree_free(&cd, p.tree);
        EXPECT_EQ(take(sql_cond_text(&cd, copy, 0, nullptr, nullptr)), text);
        sql_cond_free(&cd, copy);
        // Freed only after the copy, because the copy's markers still point into this array.
        sql_free(&cd, p.params);
        parsed q = parse("WHERE " + text);
        if (q.tree != nullptr) {
            // Dumps are compared and not the trees themselves, since sql_expr_equal reports a CASE
            // expression as unequal even to itself.
            EXPECT_EQ(dumper(q).cond(&q.tree->u.where), dump) << c << " -> " << text;
        }
        release(q);
        // Returned as the host writes it, with points after whole numbers; the callers apply norm
        // before they compare.
        return text;
    }

    // The same round trip for a whole select list, so the text given may hold several items, as
    // "ABS(A), B" does.
    std::string roundexpr(const std::string& e)
    {
        parsed p = parse("SELECT " + e + " FROM T");
        if (p.tree == nullptr)
            return "<no parse>";
        sql_item_t* items = p.tree->u.select.spec.select;
        std::string dump = dumper(p).selectlist(items);
        std::string text = take(sql_itemlist_text(&cd, items, 0, nullptr, nullptr));
        sql_item_t* copy = sql_itemlist_copy(&cd, items);
        sql_parsetree_free(&cd, p.tree);
        EXPECT_EQ(take(sql_itemlist_text(&cd, copy, 0, nullptr, nullptr)), text);
        sql_itemlist_free(&cd, copy);
        sql_free(&cd, p.params);
        parsed q = parse("SELECT " + text + " FROM T");
        if (q.tree != nullptr) {
            EXPECT_EQ(dumper(q).selectlist(q.tree->u.select.spec.select), dump) << e << " -> " << text;
        }
        release(q);
        return text;
    }
};

TEST_F(sql_exprtext, ExpressionsReadBackAsTheSameTree)
{
    // A null text leaves only the round trip checked. The blank in "A- -1" is needed: without it
    // the two minus signs would start a comment when the text is read again.
    struct {
        const char* in;
        const char* text;
    } cases[] = {
        {"-(A+B)", "-(A+B)"},
        {"(A+B)*(C-D)", "(A+B)*(C-D)"},
        {"A/(B*C)", "A/(B*C)"},
        {"A**(B**C)", "A**(B**C)"},
        {"A-B-C", "A-B-C"},
        {"A-(B-C)", "A-(B-C)"},
        {"A+B*C", "A+B*C"},
        {"A - -1", "A- -1"},
        {"- -A", "- -A"},
        {"A - (-B)", "A- -B"},
        {"COUNT(*)", "COUNT(*)"},
        {"COUNT(DISTINCT X)", "COUNT(DISTINCT X)"},
        {"ABS(A), B", "ABS(A),B"},
        {"\"lower\" + 1", "\"lower\"+1"},
        {"\"A\"\"B\"", "\"A\"\"B\""},
        {"\"SELECT\"", "\"SELECT\""},
        {"\"A B\".\"c\"", "\"A B\".\"c\""},
        {"S.T.A", "S.T.A"},
        {"'it''s'", "'it''s'"},
        {"CASE A WHEN 1 THEN 'x' WHEN 2 THEN NULL ELSE 'z' END", nullptr},
        {"CASE A WHEN 1 THEN 'x' END", nullptr},
        {"CASE WHEN A = 1 THEN 'x' WHEN A > 2 OR B < 1 THEN 'y' ELSE NULL END", nullptr},
        {"ROWNUM", "ROWNUM"},
        {"T.*, *", "T.*,*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string t = roundexpr(c.in);
        if (c.text != nullptr) {
            EXPECT_EQ(norm(t), c.text) << c.in;
        }
    }
}

TEST_F(sql_exprtext, ConditionsReadBackAsTheSameTree)
{
    // Some forms are read into others and are written that way: X IN (1, 2) becomes two
    // comparisons joined by OR, while X + 1 keeps its list, and a NOT inside LIKE or IS NULL moves
    // to the front.
    struct {
        const char* in;
        const char* text;
    } cases[] = {
        {"(A = 1 OR B = 2) AND C = 3", "(A = 1 OR B = 2) AND C = 3"},
        {"C = 3 AND (A = 1 OR B = 2)", "C = 3 AND (A = 1 OR B = 2)"},
        {"(A = 1 OR B = 2) AND (C = 3 OR D = 4)", "(A = 1 OR B = 2) AND (C = 3 OR D = 4)"},
        {"NOT (A = 1 AND B = 2)", "NOT (A = 1 AND B = 2)"},
        {"NOT A = 1", "NOT A = 1"},
        {"A = 1 OR B = 2 OR C = 3", "A = 1 OR B = 2 OR C = 3"},
        {"(A, B) < (1, 2)", "(A,B) < (1,2)"},
        {"A <> -1", "A <> -1"},
        {"A - -1 >= 0", "A- -1 >= 0"},
        {"X LIKE 'a!%' ESCAPE '!'", "X LIKE 'a!%' ESCAPE '!'"},
        {"X NOT LIKE 'a%'", "NOT X LIKE 'a%'"},
        {"X IS NULL", "X IS NULL"},
        {"X IS NOT NULL", "NOT X IS NULL"},
        {"X BETWEEN 1 AND 2", "X BETWEEN 1 AND 2"},
        {"X + 1 IN (1, 2)", "X+1 IN (1,2)"},
        {"X IN (1, 2)", "X = 1 OR X = 2"},
        {"\"a\" = 'x''y'", "\"a\" = 'x''y'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(norm(roundcond(c.in)), c.text) << c.in;
}

// Texts written as given, which do not parse back to the same tree: a
// marker without value, and NOT before a value list.
TEST_F(sql_exprtext, TextsOfMarkersAndNegatedLists)
{
    // Written as "..." are markers whose parameter has no value yet. A negated list stays a list
    // even for a plain column, unlike the IN of the test above.
    struct {
        const char* in;
        const char* text;
    } cases[] = {
        {"X NOT LIKE ?", "NOT X LIKE ..."},
        {"X + 1 IN (1, ?)", "X+1 IN (1,...)"},
        {"X NOT IN (1, 2)", "NOT X IN (1,2)"},
    };
    for (const auto& c : cases) {
        parsed p = parse(std::string("WHERE ") + c.in);
        EXPECT_EQ(norm(take(sql_cond_text(&cd, &p.tree->u.where, 0, nullptr, nullptr))), c.text);
        release(p);
    }
}

TEST_F(sql_exprtext, CopyAndFreeLeaveTheAllocatorBalanced)
{
    // Taken after the fixture is set up, so that only blocks left over by the round trips can
    // change the count.
    long before = host.liveblocks;
    const char* conds[] = {
                "CASE WHEN A = 1 THEN 2 ELSE 3 END = 2 AND X LIKE 'a' ESCAPE '!'",
        "X + 1 IN (1, 2, 3) OR Y IS NULL OR Z BETWEEN 1 AND 4",
    };
    for (const char* c : conds)
        roundcond(c);
    EXPECT_EQ(host.liveblocks, before);
}

TEST_F(sql_exprtext, CopiedMarkerKeepsItsValue)
{
    parsed p = parse("SELECT ? + 1 FROM T");
    ASSERT_EQ(p.nparams, 1);
    sql_typedval_t lit{};
    {
        parsed q = parse("SELECT 7 FROM T");
        sql_typedval_t* tv = sql_typedval_copy(&cd, q.tree->u.select.spec.select->expr->tv);
        // Takes over the type and value the copy points to; after that only the outer block is
        // freed, and the tree of q can go without touching them.
        lit = *tv;
        sql_free(&cd, tv);
        release(q);
    }
    // The entry now shares its type and value with lit. They are freed once, through lit, at the
    // end of the test.
    p.params[0] = lit;
    sql_expr_t* a = sql_expr_copy(&cd, p.tree->u.select.spec.select->expr);
    sql_expr_t* b = sql_expr_copy(&cd, a);
    // A copied marker points at the statement's own entry and does not duplicate it. This is why
    // the value must survive the freeing of both copies, which the text read afterwards shows.
    EXPECT_EQ(a->left->tv, &p.params[0]);
    EXPECT_EQ(norm(take(sql_expr_text(&cd, b, 0, nullptr, nullptr))), "7+1");
    sql_expr_free(&cd, a);
    sql_expr_free(&cd, b);
    EXPECT_EQ(norm(take(sql_typedval_text(&cd, &p.params[0]))), "7");
    // release frees the array but not what its entries refer to. The value goes first because
    // freeing it needs the type.
    sql_dmf_aval_free(&cd, lit.type, lit.value);
    sql_dmf_atype_free(&cd, lit.type);
    release(p);
}

TEST_F(sql_exprtext, Equality)
{
    struct {
        const char* a;
        const char* b;
        // CASE expressions never count as equal here, and neither do two markers, although a
        // marker is equal to itself.
        int eq;
    } cases[] = {
        {"A+1", "A+1", 1},
        {"A+1", "A+2", 0},
        {"A+1", "1+A", 0},
        {"ABS(X)", "ABS(DISTINCT X)", 0},
        {"MOD(X, Y)", "MOD(X, Z)", 0},
        {"T.A", "T.A", 1},
        {"T.A", "A", 0},
        {"CASE WHEN A = 1 THEN 2 END", "CASE WHEN A = 1 THEN 2 END", 0},
        {"?", "?", 0},
        {"-(A*B)", "-(A*B)", 1},
    };
    for (const auto& c : cases) {
        // Both expressions are parsed as items of one statement, so two markers get different
        // parameters of the same array.
        parsed p = parse(std::string("SELECT ") + c.a + ", " + c.b + " FROM T");
        sql_item_t* i = p.tree->u.select.spec.select;
        EXPECT_EQ(sql_expr_equal(&cd, i->expr, i->next->expr), c.eq) << c.a << " / " << c.b;
        // Compares a tree with itself. The first letter C picks out the CASE entry, the only one
        // expected to differ from itself, so another entry starting with C would need a different
        // test.
        EXPECT_EQ(sql_expr_equal(&cd, i->expr, i->expr), c.a[0] == 'C' ? 0 : 1) << c.a;
        release(p);
    }
}

}  // namespace

namespace {

TEST_F(sql_exprtext, ResolvedColumnsGetPrefixesOnlyWithSeveralInputs)
{
    // One row type serves every input, so the texts differ only by prefix. Its second name holds a
    // blank and a small letter and has to be quoted.
    rs_ttype_t* tt = sql_dmf_ttype_create(&cd);
    rs_atype_t* at = sql_dmf_atype_create(&cd, "INTEGER", "", 1, nullptr);
    sql_dmf_ttype_setcoltype(&cd, tt, 0, at);
    sql_dmf_ttype_setcolname(&cd, tt, 0, "A");
    sql_dmf_ttype_setcoltype(&cd, tt, 1, at);
    sql_dmf_ttype_setcolname(&cd, tt, 1, "b c");
    rs_ttype_t* rowtypes[] = {tt, tt, tt};
    // Writable arrays, since the table names hold plain char pointers. They live on the stack, so
    // nothing of t1 and t2 is freed.
    char name1[] = "T1", alias1[] = "X", name2[] = "T2", schema2[] = "S";
    sql_tabname_t t1{name1, nullptr, nullptr, alias1};
    sql_tabname_t t2{name2, schema2, nullptr, nullptr};
    sql_tabname_t* tabnames[] = {&t1, &t2};
    struct {
        // ninputs counts input 0 as well: 2 means a single table and no prefix, 3 means two
        // tables. The prefix is the alias if there is one, otherwise schema and table. Input 0
        // gets none, and input 5 lies beyond the inputs, so its numbers are written instead.
        long input, column, ninputs;
        const char* text;
    } cases[] = {
        {1, 0, 2, "A"},         {1, 1, 2, "\"b c\""}, {1, 0, 3, "X.A"},
        {2, 1, 3, "S.T2.\"b c\""}, {0, 0, 3, "A"},      {5, 1, 3, "(5;1)"},
    };
    for (const auto& c : cases) {
        sql_expr_t* e = sql_expr_new(&cd, SQL_EXPR_COLUMN);
        e->input = c.input;
        e->column = c.column;
        EXPECT_EQ(take(sql_expr_text(&cd, e, c.ninputs, rowtypes, tabnames)), c.text);
        sql_expr_free(&cd, e);
    }
    // Used for both columns but freed here once, apart from the row type.
    sql_dmf_atype_free(&cd, at);
    sql_dmf_ttype_free(&cd, tt);
}

TEST_F(sql_exprtext, ErrorsNameTheColumnOrTheExpression)
{
    parsed p = parse("SELECT S.T[Q].X, Y, A + 1 FROM T");
    ASSERT_NE(p.tree, nullptr);
    sql_item_t* items = p.tree->u.select.spec.select;
    std::vector<std::string> texts;
    for (sql_item_t* it = items; it != nullptr; it = it->next) {
        // A plain column is reported by its name, with schema and qualifier as written, and
        // anything else by the text of the whole expression. The message is read at once, before
        // the next call replaces it.
        sql_error_expr(&cd, it->expr);
        texts.push_back(norm(host.errtext()));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"illegal column name 'S.T[Q].X'", "illegal column name 'Y'",
                                               "illegal expression 'A+1'"}));
    // Takes the name alone, without an expression around it, and must give the same message as for
    // the second item.
    sql_error_colname(&cd, 13, items->next->expr->colref);
    EXPECT_EQ(host.errtext(), "illegal column name 'Y'");
    release(p);
}

}  // namespace

}  // namespace int04exp_test
