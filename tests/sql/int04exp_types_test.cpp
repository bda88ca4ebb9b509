// Tests of type checking on resolved trees (int04exp sql_expr_eval and
// int04con sql_cond_eval without rows): select lists and "WHERE ..." texts
// parsed with sql_parse and resolved against several test-host tables and
// an outer row, so markers take their types from columns of any input,
// from outer references and from subqueries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "sql_resolved.h"
#include "sql_testhost.h"
#include "types/rs0atype.h"

namespace int04exp_types_test {

namespace {

class sql_typecheck : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx();
    rs_ttype_t* outer = nullptr;
    rs_ttype_t* subq = nullptr;

    void SetUp() override
    {
        outer = host.add_table("O", "Q INTEGER, R VARCHAR(8)")->ttype;
        subq = host.add_table("SQ", "V VARCHAR(3)")->ttype;
        host.add_table("T1", "X INTEGER, Y VARCHAR(10)");
        host.add_table("T2", "X DECIMAL(16,2), Z CHAR(5)");
    }

    std::string typetext(rs_atype_t* t)
    {
        if (t == nullptr)
            return "none";
        std::string s = rs_atype_name(host.cd, t);
        if (sql_dmf_atype_ischar(&cd, t)) {
            s += '(';
            s += std::to_string(rs_atype_length(host.cd, t));
            s += ')';
        }
        return s;
    }
    std::string outcome(bool ok, sql_resolved& q, const std::string& result)
    {
        std::string s = result;
        if (!ok) {
            s = "error ";
            s += std::to_string(host.errcode());
            return s;
        }
        for (long i = 0; i < q.nparams; i++) {
            s += " ?";
            s += typetext(q.params[i].type);
        }
        return s;
    }

    // The result type of the first select item and the markers' types.
    std::string expr(const std::string& e)
    {
        sql_resolved q(host, &cd, "SELECT " + e + " FROM T1, T2 A", {}, outer);
        if (!q.ok)
            return "not resolved: " + host.errtext();
        rs_atype_t* type = nullptr;
        rs_ttype_t* subqtypes[] = {subq};
        bool ok = sql_expr_eval(&cd, q.select->expr, q.rowtypes.data(), nullptr, &type, nullptr, nullptr,
                                subqtypes, nullptr, 0) != 0;
        std::string r = outcome(ok, q, typetext(type));
        if (type != nullptr)
            sql_dmf_atype_free(&cd, type);
        return r;
    }

    // The type-checking result of the condition and the markers' types.
    std::string cond(const std::string& c)
    {
        sql_resolved q(host, &cd, "WHERE " + c, {"T1", "T2 A"}, outer);
        if (!q.ok)
            return "not resolved: " + host.errtext();
        rs_ttype_t* subqtypes[] = {subq};
        int r = sql_cond_eval(&cd, q.where, q.rowtypes.data(), nullptr, nullptr, subqtypes, nullptr, 0);
        return outcome(r != 3, q, std::to_string(r));
    }
};

TEST_F(sql_typecheck, ExpressionsOverSeveralInputs)
{
    struct {
        const char* expr;
        const char* result;
    } cases[] = {
        {"? + 1", "DECIMAL ?DECIMAL"},
        {"Q + ?", "INTEGER ?INTEGER"},          // an outer reference types the marker
        {"? || R", "VARCHAR(8) ?VARCHAR(8)"},
        {"A.Z + ?", "CHAR(5) ?CHAR(5)"},
        {"T1.X * A.X", "DECIMAL"},
        {"(SELECT V FROM SQ) + ?", "VARCHAR(3) ?VARCHAR(3)"},
        {"+? * T1.X", "INTEGER ?INTEGER"},
        {"? + ?", "error 54"},
        {"-?", "error 54"},
        {"1 + -?", "error 54"},
        {"CASE T1.X WHEN 1 THEN NULL ELSE 'a' END", "error 89"},
        {"CASE WHEN T1.X = 1 THEN NULL ELSE A.Z END", "CHAR(5)"},
        {"CASE T1.X WHEN 'a' THEN 1 END", "error 87"},
        {"CASE T1.X WHEN 1 THEN 1 ELSE Y END", "DECIMAL"},  // ELSE is not compared
        {"CASE WHEN T1.X = 1 THEN 1 ELSE Y END", "error 87"},
        {"CASE WHEN T1.X = 'a' THEN 1 END", "error 59"},
        {"T1.X + CASE Y WHEN 'a' THEN A.X END", "DECIMAL"},
        {"CASE WHEN ? = Y THEN ? END + 1", "error 89"},
        {"ABS(Y)", "error 14"},
        {"Y * 2", "error 15"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expr(c.expr), c.result) << c.expr;
}

TEST_F(sql_typecheck, ConditionsOverSeveralInputs)
{
    struct {
        const char* cond;
        const char* result;
    } cases[] = {
        {"? IN (1, 2)", "1 ?DECIMAL"},
        {"Q IN (?, 2)", "1 ?INTEGER"},
        {"A.Z NOT IN (?, 'b')", "1 ?CHAR(5)"},
        {"A.Z LIKE ?", "1 ?CHAR(254)"},
        {"? LIKE 'a%'", "error 54"},
        {"T1.X LIKE 'a%'", "error 82"},
        {"Y LIKE A.X", "error 82"},
        {"? IS NULL", "error 54"},
        {"T1.X = 'a'", "error 59"},
        {"? = ANY (SELECT V FROM SQ)", "1 ?VARCHAR(3)"},
        {"T1.X = ANY (SELECT V FROM SQ)", "error 59"},
        {"(T1.X, ?) < (1, A.Z)", "1 ?CHAR(5)"},
        {"Y = 'a' OR ? BETWEEN 1 AND T1.X", "1 ?DECIMAL"},
        {"Q = 1 OR T1.Y = 1", "error 59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cond(c.cond), c.result) << c.cond;
}

// A name that stays unresolved is reported when it is evaluated: the
// outer-reference list of a query evaluated where nothing resolves it.
TEST_F(sql_typecheck, UnresolvedNamesAreErrorsOfEvaluation)
{
    sql_resolved q(host, &cd, "SELECT Q3, T1.X FROM T1", {}, outer);
    ASSERT_TRUE(q.ok);
    ASSERT_EQ(q.outertext(), "Q3");
    rs_atype_t* type = nullptr;
    EXPECT_EQ(sql_expr_eval(&cd, q.outer[0], q.rowtypes.data(), nullptr, &type, nullptr, nullptr, nullptr,
                            nullptr, 0),
              0);
    EXPECT_EQ(host.errcode(), 13);
    EXPECT_EQ(host.errtext(), "illegal column name 'Q3'");
}

}  // namespace

}  // namespace int04exp_types_test
