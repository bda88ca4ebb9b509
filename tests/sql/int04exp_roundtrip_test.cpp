// Tests of the texts of expressions and conditions (int04exp, int04con) as
// SQL that is read again: each case is parsed, written, parsed back and the
// two trees compared with sql_expr_equal / sql_cond_equal; and copies and
// frees of every kind of node, which leave the allocator balanced and the
// statement's parameter values in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "sql_resolved.h"
#include "sql_testhost.h"

namespace int04exp_roundtrip_test {

namespace {

class sql_roundtrip : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx();

    struct parsed {
        sql_parsetree_t* tree = nullptr;
        sql_typedval_t* params = nullptr;
        long nparams = 0;
        sql_ctx_t* cd = nullptr;
        ~parsed()
        {
            sql_parsetree_free(cd, tree);
            sql_free(cd, params);
        }
    };
    void parse(parsed* p, const std::string& text)
    {
        p->cd = &cd;
        p->tree = sql_parse(&cd, text.c_str(), &p->nparams, &p->params);
    }
    std::string take(char* s)
    {
        std::string r = s;
        sql_free(&cd, s);
        return r;
    }
};

// The host writes numbers with a trailing point ("1."); expected texts
// leave it out.
std::string nopoint(std::string s)
{
    auto digit = [&s](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    for (std::size_t i = s.find('.'); i != std::string::npos; i = s.find('.', i + 1))
        if (i > 0 && digit(i - 1) && !digit(i + 1))
            s.erase(i--, 1);
    return s;
}

// 1 when the text holds "--" outside quoted names and strings (where the
// scanner would read the rest of the line as a comment).
bool has_comment(const std::string& s)
{
    char quote = 0;
    for (std::size_t i = 0; i < s.size(); i++) {
        if (quote != 0)
            quote = s[i] == quote ? 0 : quote;  // a doubled quote closes and opens again
        else if (s[i] == '\'' || s[i] == '"')
            quote = s[i];
        else if (s[i] == '-' && i + 1 < s.size() && s[i + 1] == '-')
            return true;
    }
    return false;
}

// Expressions as select items: operators nested with and without the
// parentheses their precedence needs, minus signs that must not become a
// comment, names that must be quoted to read back, quotes in strings,
// calls.
TEST_F(sql_roundtrip, ExpressionTextsParseBackEqual)
{
    const char* const cases[] = {
        "-(A+B)", "(A+B)*(C-D)", "A/(B*C)", "A**(B**C)", "(A**B)**C", "A-B-C", "A-(B-C)", "A+B*C", "(A+B)-(C+D)",
        "A/B/C", "A/(B/C)", "-A*B", "-(A*B)", "+A-+B",
        // minus signs side by side
        "A - -1", "- -A", "-(-A)", "A - (-B)", "1 - -A", "A - - -1", "-A - -B", "ABS(-1) - -ABS(-1)", "A*-1",
        "A - -(B - -C)", "MOD(A - -1, -2)",
        // names
        "\"lower\"", "\"Mixed\" + 1", "\"a\".\"b\"", "\"A-B\" - 1", "\"--\"", "\"A B\"", "\"1A\"", "\"A\"\"B\"",
        "\"\"\"\"", "\"SELECT\"", "\"select\"", "\"AND\" - \"OR\"", "S.\"t\".A", "\"s\".T.\"a b\"", "A$B", "A#B",
        "\"_A\"", "T[Q].X",
        // strings
        "'it''s'", "'a--b'", "'\"'", "''", "'--'", "'a' + 'b''c'",
        // calls
        "COUNT(*)", "COUNT(DISTINCT X)", "SUM(DISTINCT A - -1)", "ABS(A), B", "MAX(A + B * C)", "ROWNUM", "ROWNUM - -1",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        parsed p;
        parse(&p, std::string("SELECT ") + c + " FROM T");
        ASSERT_NE(p.tree, nullptr) << host.errtext();
        sql_item_t* items = p.tree->u.select.spec.select;
        std::string text = take(sql_itemlist_text(&cd, items, 0, nullptr, nullptr));
        EXPECT_FALSE(has_comment(text)) << text;
        parsed q;
        parse(&q, "SELECT " + text + " FROM T");
        ASSERT_NE(q.tree, nullptr) << text << ": " << host.errtext();
        EXPECT_TRUE(sql_itemlist_equal(&cd, items, q.tree->u.select.spec.select)) << text;
        // The reparsed tree writes the same text.
        EXPECT_EQ(take(sql_itemlist_text(&cd, q.tree->u.select.spec.select, 0, nullptr, nullptr)), text);
    }
}

// Conditions, with the four AND/OR shapes written as they must be.
TEST_F(sql_roundtrip, ConditionTextsParseBackEqual)
{
    struct {
        const char* in;
        const char* text;  // NULL: not checked
    } cases[] = {
        {"(A = 1 OR B = 2) AND C = 3", "(A = 1 OR B = 2) AND C = 3"},
        {"C = 3 AND (A = 1 OR B = 2)", "C = 3 AND (A = 1 OR B = 2)"},
        {"(A = 1 OR B = 2) AND (C = 3 OR D = 4)", "(A = 1 OR B = 2) AND (C = 3 OR D = 4)"},
        {"NOT (A = 1 AND B = 2)", "NOT (A = 1 AND B = 2)"},
        {"A = 1 OR B = 2 AND C = 3", "A = 1 OR B = 2 AND C = 3"},
        // a negated OR as the left operand: parenthesised as an OR, then "NOT ("
        {"NOT (A = 1 OR B = 2) AND NOT C = 3", "(NOT (A = 1 OR B = 2)) AND NOT C = 3"},
        {"NOT (NOT A = 1)", nullptr},
        {"A - -1 = - -B", nullptr},
        {"(A, B) <> (1, -1)", nullptr},
        {"(A, -B) >= (- -1, 2)", nullptr},
        {"\"a b\" LIKE 'x--%' ESCAPE '-'", nullptr},
        {"\"select\" NOT LIKE \"A\"\"B\"", nullptr},
        {"\"T t\".\"x\" IS NOT NULL", nullptr},
        {"A - -1 BETWEEN -1 AND - -2", nullptr},
        {"A + 1 IN (1, 2)", nullptr},
        {"S + 'x' IN ('a''b', '--')", nullptr},
        {"\"x\" = 'it''s' OR S.T.\"y\" <> '--'", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        parsed p;
        parse(&p, std::string("WHERE ") + c.in);
        ASSERT_NE(p.tree, nullptr) << host.errtext();
        std::string text = take(sql_cond_text(&cd, &p.tree->u.where, 0, nullptr, nullptr));
        if (c.text != nullptr) {
            EXPECT_EQ(nopoint(text), c.text);
        }
        EXPECT_FALSE(has_comment(text)) << text;
        parsed q;
        parse(&q, "WHERE " + text);
        ASSERT_NE(q.tree, nullptr) << text << ": " << host.errtext();
        EXPECT_TRUE(sql_cond_equal(&cd, &p.tree->u.where, &q.tree->u.where)) << text;
    }
}

// Resolved columns are written with the names of their row types, quoted
// where they must be, and the text reads back as the same names.
TEST_F(sql_roundtrip, ResolvedColumnTextsParseBackToTheNames)
{
    host.add_table("T1", "a-b INTEGER, X\"Y INTEGER, Z INTEGER");
    host.add_table("T2", "-- INTEGER");
    sql_resolved r(host, &cd, "SELECT \"a-b\" - -\"--\", \"X\"\"Y\", \"t\".Z FROM T1 \"t\", T2");
    ASSERT_TRUE(r.ok) << host.errtext();
    std::string text = take(sql_itemlist_text(&cd, r.select, r.ninputs() + 1, r.rowtypes.data(), r.tabnames.data()));
    EXPECT_EQ(text, "\"t\".\"a-b\"- -T2.\"--\",\"t\".\"X\"\"Y\",\"t\".Z");
    sql_resolved back(host, &cd, "SELECT " + text + " FROM T1 \"t\", T2");
    ASSERT_TRUE(back.ok) << host.errtext();
    EXPECT_TRUE(sql_itemlist_equal(&cd, r.select, back.select));
}

// Copy and free of every kind of expression and condition node: a copy, a
// copy of the copy, both freed, the parse tree freed: nothing is left.
TEST_F(sql_roundtrip, CopyAndFreeOfEveryKindLeaveTheAllocatorBalanced)
{
    const char* const selects[] = {
        // constants, operators, names, parameters, ROWNUM, NULL
        "SELECT 1, 'a', +A, -A, A + 1, A - 1, A * 1, A / 1, A ** 2, S.T.A, ?, ROWNUM, NULL FROM T",
        // calls, aggregates, CASE of both forms, subqueries, stars
        "SELECT ABS(A), COUNT(*), SUM(DISTINCT A), CASE A WHEN 1 THEN 'x' ELSE NULL END, "
        "CASE WHEN A = 1 OR B IS NULL THEN 1 END, (SELECT X FROM U), *, T.* FROM T",
        // every condition kind
        "SELECT A FROM T WHERE A = 1 AND A <> 2 AND A < 3 AND A > 4 AND A <= 5 AND A >= 6 AND NOT (A = 7 OR B = 8)",
        "SELECT A FROM T WHERE S LIKE 'a!%' ESCAPE '!' AND S NOT LIKE ? AND A BETWEEN 1 AND ? "
        "AND A + 1 IN (1, ?, 3) AND A IS NOT NULL AND (A, B) < (1, 2)",
        "SELECT A FROM T WHERE A = ANY (SELECT X FROM U) AND A > ALL (SELECT X FROM U) AND "
        "A = (SELECT X FROM U) AND NOT EXISTS (SELECT * FROM U) AND A IN (SELECT X FROM U)",
    };
    long before = host.liveblocks;
    for (const char* s : selects) {
        SCOPED_TRACE(s);
        parsed p;
        parse(&p, s);
        ASSERT_NE(p.tree, nullptr) << host.errtext();
        sql_queryspec_t* qs = &p.tree->u.select.spec;
        sql_item_t* l1 = sql_itemlist_copy(&cd, qs->select);
        sql_item_t* l2 = sql_itemlist_copy(&cd, l1);
        sql_cond_t* c1 = sql_cond_copy(&cd, qs->where);
        sql_cond_t* c2 = sql_cond_copy(&cd, c1);
        EXPECT_EQ(take(sql_itemlist_text(&cd, l2, 0, nullptr, nullptr)),
                  take(sql_itemlist_text(&cd, qs->select, 0, nullptr, nullptr)));
        EXPECT_EQ(take(sql_cond_text(&cd, c2, 0, nullptr, nullptr)),
                  take(sql_cond_text(&cd, qs->where, 0, nullptr, nullptr)));
        sql_itemlist_free(&cd, l1);
        sql_cond_free(&cd, c1);
        sql_itemlist_free(&cd, l2);
        sql_cond_free(&cd, c2);
    }
    // Equal rows, made only internally, and resolved columns.
    sql_cond_t* roweq = sql_cond_new(&cd, SQL_COND_ROWEQ, nullptr, nullptr);
    roweq->negated = 1;
    sql_cond_t* rc = sql_cond_copy(&cd, roweq);
    EXPECT_EQ(rc->kind, SQL_COND_ROWEQ);
    EXPECT_EQ(rc->negated, 1);
    sql_cond_free(&cd, rc);
    sql_cond_free(&cd, roweq);
    host.add_table("T", "A INTEGER, B INTEGER, S VARCHAR(10)");
    {
        sql_resolved r(host, &cd, "SELECT A + B, Q FROM T WHERE S LIKE 'a%' AND B IN (SELECT X FROM U)");
        ASSERT_TRUE(r.ok);
        sql_item_t* l = sql_itemlist_copy(&cd, r.select);
        sql_cond_t* c = sql_cond_copy(&cd, r.where);
        EXPECT_EQ(r.text(l), "(1;0)+(1;1),(0;0)");
        sql_itemlist_free(&cd, l);
        sql_cond_free(&cd, c);
    }
    EXPECT_EQ(host.liveblocks, before);
}

// Markers in conditions (an IN value, a LIKE pattern, a comparison) are
// shared by every copy: freeing copies leaves the statement's values.
TEST_F(sql_roundtrip, CopiedConditionMarkersKeepTheirValues)
{
    parsed p;
    parse(&p, "WHERE A + 1 IN (1, ?) AND S LIKE ? AND ? < A");
    ASSERT_NE(p.tree, nullptr);
    ASSERT_EQ(p.nparams, 3);
    std::vector<sql_typedval_t> lits;
    for (const char* v : {"7", "'x%'", "3"}) {
        parsed q;
        parse(&q, std::string("SELECT ") + v + " FROM T");
        sql_typedval_t* tv = sql_typedval_copy(&cd, q.tree->u.select.spec.select->expr->tv);
        lits.push_back(*tv);
        sql_free(&cd, tv);
    }
    for (long i = 0; i < 3; i++)
        p.params[i] = lits[static_cast<std::size_t>(i)];
    sql_cond_t* a = sql_cond_copy(&cd, &p.tree->u.where);
    sql_cond_t* b = sql_cond_copy(&cd, a);
    std::string expect = take(sql_cond_text(&cd, &p.tree->u.where, 0, nullptr, nullptr));
    sql_cond_free(&cd, a);
    EXPECT_EQ(take(sql_cond_text(&cd, b, 0, nullptr, nullptr)), expect);
    sql_cond_free(&cd, b);
    EXPECT_EQ(take(sql_cond_text(&cd, &p.tree->u.where, 0, nullptr, nullptr)), expect);
    EXPECT_EQ(expect.find("..."), std::string::npos) << expect;
    for (sql_typedval_t& l : lits) {
        sql_dmf_aval_free(&cd, l.type, l.value);
        sql_dmf_atype_free(&cd, l.type);
    }
}

}  // namespace

}  // namespace int04exp_roundtrip_test
