// Tests of binding expressions to one input of a join (int04exp): column
// equivalence through classes, the classification of an expression for a
// target input, and the bound copy in which other inputs' columns are
// their current values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01err.h"
#include "sql/int04exp.h"
#include "sql_resolved.h"
#include "sql_testhost.h"

namespace int04exp_bind_test {

namespace {

// Classes built from {input, column} lists; freed with the record.
struct classes_t {
    std::vector<std::vector<sql_colpair_t>> members;
    std::vector<std::vector<sql_colpair_t*>> arrays;
    std::vector<sql_colpair_t**> top;

    explicit classes_t(std::vector<std::vector<sql_colpair_t>> m) : members(std::move(m))
    {
        for (auto& cls : members) {
            arrays.emplace_back();
            for (auto& p : cls)
                arrays.back().push_back(&p);
            arrays.back().push_back(nullptr);
        }
        for (auto& a : arrays)
            top.push_back(a.data());
        top.push_back(nullptr);
    }
    sql_colpair_t*** get() { return top.data(); }
};

TEST(sql_bind, EquivalentColumnForTheTarget)
{
    classes_t classes({{{0, 0}, {1, 0}, {2, 1}}, {{0, 1}, {2, 0}}});
    const int none[] = {0, 0, 0}, first_third[] = {1, 0, 1}, first_two[] = {1, 1, 0};
    struct {
        long input, column, target;
        const int* available;
        bool withclasses;
        long input2, column2;
    } cases[] = {
        {0, 0, 1, none, false, 0, 0},         // no classes
        {1, 0, 1, none, true, 1, 0},          // already the target's
        {1, 1, 0, none, true, 1, 1},          // in no class
        {0, 0, 1, none, true, 1, 0},          // own input not available: the target's member
        {0, 0, 1, first_third, true, 2, 1},   // available: the last available member
        {0, 0, 1, first_two, true, 1, 0},     // the target itself is available and last
        {2, 0, 1, none, true, 2, 0},          // nothing available, no member of the target
        {0, 0, 1, nullptr, true, 2, 1},       // no flags: every input available
        {2, 1, 0, first_third, true, 2, 1},   // the column itself is the last available one
    };
    for (const auto& c : cases) {
        long in = c.input, col = c.column;
        sql_expr_equivcol(&in, &col, c.target, c.available, c.withclasses ? classes.get() : nullptr);
        EXPECT_EQ(in, c.input2) << c.input << "," << c.column << " for " << c.target;
        EXPECT_EQ(col, c.column2) << c.input << "," << c.column << " for " << c.target;
    }
}

class sql_bindq : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx();
    sql_testhost_table* outer = nullptr;
    std::vector<rs_tval_t*> rows;

    void SetUp() override
    {
        outer = host.add_table("O", "Q INTEGER");
        host.add_row(outer, {"42"});
        host.add_row(host.add_table("T1", "X INTEGER, Y INTEGER"), {"5", "6"});
        host.add_row(host.add_table("T2", "X INTEGER, Z VARCHAR(10)"), {"7", "'z'"});
        host.add_row(host.add_table("T4", "V INTEGER, W INTEGER"), {"NULL", "9"});
        for (const char* t : {"O", "T1", "T2", "T4"})
            rows.push_back(host.table(t)->rows[0]);
    }
};

// Target T2 (input index 1) with T1 positioned; V = T1.Y and W = T2.X
// through the classes in the cases that use them.
TEST_F(sql_bindq, InputUseForTheTarget)
{
    classes_t classes({{{2, 0}, {0, 1}}, {{2, 1}, {1, 0}}});
    const int avail[] = {1, 0, 0};
    struct {
        const char* expr;
        bool withclasses;
        long limit;
        int use;
    } cases[] = {
        {"T1.Y + 1", false, -1, 2},
        {"Q * T1.X", false, -1, 2},
        {"T2.Z", false, -1, 1},
        {"T1.Y + ABS(T2.X)", false, -1, 1},
        {"SUM(T2.X)", false, -1, 1},
        {"T2.X + V", false, -1, 0},
        {"V", true, -1, 2},
        {"W + T1.Y", true, -1, 1},
        {"T2.Z", false, 1, 0},
        {"T2.X", false, 1, 1},
        {"ROWNUM + T1.Y", false, -1, 0},
        {"CASE WHEN T1.Y = 1 THEN 1 END", false, -1, 0},
        {"CASE T1.Y WHEN 1 THEN 2 END", false, -1, 0},
        {"(SELECT V FROM T4)", false, -1, 0},
    };
    for (const auto& c : cases) {
        sql_resolved q(host, &cd, std::string("SELECT ") + c.expr + " FROM T1, T2, T4", {}, outer->ttype);
        ASSERT_TRUE(q.ok) << c.expr << ": " << host.errtext();
        EXPECT_EQ(sql_expr_inputuse(&cd, q.select->expr, 1, avail, c.withclasses ? classes.get() : nullptr,
                                    c.limit),
                  c.use)
            << c.expr;
    }
}

TEST_F(sql_bindq, BoundCopiesHoldTheOtherInputsValues)
{
    classes_t classes({{{2, 0}, {0, 1}}, {{2, 1}, {1, 0}}});
    const int avail[] = {1, 0, 0};
    struct {
        const char* expr;
        bool withclasses;
        const char* bound;
    } cases[] = {
        {"T1.Y + T2.X", false, "6+(0;0)"},
        {"Q * T2.X - T1.X", false, "42*(0;0)-5"},
        {"ABS(T2.Z, V)", false, "ABS((0;1),NULL)"},
        {"V + W", true, "6+(0;0)"},
        {"CASE WHEN T1.Y = 1 THEN T2.Z ELSE 'a' END", false, "CASE WHEN (1;1) = 1 THEN (0;1) ELSE 'a' END"},
    };
    long before = host.liveblocks;
    for (const auto& c : cases) {
        sql_resolved q(host, &cd, std::string("SELECT ") + c.expr + " FROM T1, T2, T4", {}, outer->ttype);
        ASSERT_TRUE(q.parsed) << c.expr << ": " << host.errtext();
        ASSERT_TRUE(q.ok) << c.expr << ": " << host.errtext();
        sql_expr_t* b = sql_expr_bind(&cd, q.select->expr, 1, avail, q.rowtypes.data(), rows.data(),
                                      c.withclasses ? classes.get() : nullptr);
        EXPECT_EQ(q.text(b), c.bound) << c.expr;
        sql_expr_free(&cd, b);
    }
    EXPECT_EQ(host.liveblocks, before);
}

TEST_F(sql_bindq, BoundListsKeepNamesAndStars)
{
    const int avail[] = {1, 0, 0};
    long before = host.liveblocks;
    {
        sql_resolved q(host, &cd, "SELECT T1.Y AS A, T2.*, T2.Z FROM T1, T2, T4", {}, outer->ttype);
        ASSERT_TRUE(q.ok) << host.errtext();
        sql_item_t* b = sql_itemlist_bind(&cd, q.select, 1, avail, q.rowtypes.data(), rows.data(), nullptr);
        EXPECT_EQ(q.text(b), "6,T2.*,(0;1)");
        EXPECT_STREQ(static_cast<const char*>(b->name), "A");
        sql_itemlist_free(&cd, b);
        // Without rows the constants have a type and no value.
        b = sql_itemlist_bind(&cd, q.select, 1, avail, q.rowtypes.data(), nullptr, nullptr);
        EXPECT_EQ(q.text(b), "...,T2.*,(0;1)");
        EXPECT_NE(b->expr->tv->type, nullptr);
        sql_itemlist_free(&cd, b);
    }
    EXPECT_EQ(host.liveblocks, before);
}

}  // namespace

}  // namespace int04exp_bind_test
