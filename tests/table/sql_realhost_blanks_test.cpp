// Character values that differ only in trailing blanks, through the real
// host: every statement shape answers by one rule.  VARCHAR and LONG
// VARCHAR values compare their bytes, so 'a', 'a ' and 'a  ' are three
// values in that order (the order of their keys on disk); a CHAR value
// keeps no trailing blanks and equals any character value that differs
// from it only in trailing blanks.  Each shape runs over each type, with
// and without an index on the column, with and without a sorter folder,
// and every row must print the value it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "sql/int01dmf.h"
#include "sql_realhost_fixture.h"

namespace sql_realhost_blanks_test {

namespace {

// The setups: a sorter folder or none, an index on the column or none.
class blanks_base : public sql_realhost_sorts {
protected:
    // The rows of a query in the order given, or sorted.
    rows_t rows(const std::string& sql, bool ordered)
    {
        rows_t r = query(sql);
        if (!ordered)
            std::sort(r.begin(), r.end());
        return r;
    }
};

// ---- one column of each character type ------------------------------------

const char* const A0 = "'a'";
const char* const A1 = "'a '";
const char* const A2 = "'a  '";

struct shape {
    const char* sql;
    bool ordered;   // the query's order is part of the answer
    rows_t bytes;   // VARCHAR and LONG VARCHAR: trailing blanks count
    rows_t padded;  // CHAR: trailing blanks go
};

// Rows of group G = 1 hold 'a', 'a ' and 'a  ' (N = 1, 2, 3); group 2
// holds filler values 'z...' that keep the table large enough for the
// sorter and that the queries leave out.
const shape shapes[] = {
    {"SELECT V FROM S WHERE G = 1 ORDER BY V", true, {A0, A1, A2}, {A0, A0, A0}},
    {"SELECT V, N FROM S ORDER BY V, N", true,
     {"'a',1", "'a ',2", "'a  ',3"}, {"'a',1", "'a',2", "'a',3"}},
    {"SELECT V, N FROM S ORDER BY V DESC, N", true,
     {"'a  ',3", "'a ',2", "'a',1"}, {"'a',1", "'a',2", "'a',3"}},
    {"SELECT DISTINCT V FROM S", false, {A0, A1, A2}, {A0}},
    {"SELECT G, COUNT(DISTINCT V), COUNT(V) FROM S GROUP BY G", false, {"1,3,3"}, {"1,1,3"}},
    {"SELECT V, COUNT(*) FROM S GROUP BY V", false, {"'a',1", "'a ',1", "'a  ',1"}, {"'a',3"}},
    {"SELECT G, MIN(V), MAX(V) FROM S GROUP BY G", false, {"1,'a','a  '"}, {"1,'a','a'"}},
    // WHERE through the table cursor (and the key search with an index).
    {"SELECT V, N FROM S WHERE V = 'a'", false, {"'a',1"}, {"'a',1", "'a',2", "'a',3"}},
    {"SELECT V, N FROM S WHERE V = 'a  '", false, {"'a  ',3"}, {"'a',1", "'a',2", "'a',3"}},
    {"SELECT V, N FROM S WHERE V > 'a' AND G = 1", false, {"'a ',2", "'a  ',3"}, {}},
    {"SELECT V, N FROM S WHERE V < 'a '", false, {"'a',1"}, {}},
    {"SELECT V, N FROM S WHERE V IN ('a ', 'b')", false, {"'a ',2"}, {"'a',1", "'a',2", "'a',3"}},
    {"SELECT V, N FROM S WHERE V LIKE 'a %'", false, {"'a ',2", "'a  ',3"}, {}},
    // The same through the interpreter: an OR gives the cursor nothing.
    {"SELECT V, N FROM S WHERE V = 'a' OR N < 0", false, {"'a',1"}, {"'a',1", "'a',2", "'a',3"}},
    {"SELECT V, N FROM S WHERE V = 'a  ' OR N < 0", false, {"'a  ',3"}, {"'a',1", "'a',2", "'a',3"}},
    {"SELECT V, N FROM S WHERE (V > 'a' OR N < 0) AND G = 1", false, {"'a ',2", "'a  ',3"}, {}},
    // A CHAR(5) operand of || is blank-filled to its length, and the
    // result is a VARCHAR, whose blanks count.
    {"SELECT V, N FROM S WHERE V || '' = 'a'", false, {"'a',1"}, {}},
    {"SELECT V, N FROM S WHERE V || '' = 'a    '", false, {}, {"'a',1", "'a',2", "'a',3"}},
    // Set operations, subqueries and joins.
    {"SELECT V FROM S WHERE G = 1 UNION SELECT V FROM S WHERE G = 1", false, {A0, A1, A2}, {A0}},
    {"SELECT V, N FROM S WHERE V IN (SELECT V FROM S WHERE N = 2)", false,
     {"'a ',2"}, {"'a',1", "'a',2", "'a',3"}},
    {"SELECT V, N FROM S WHERE V = (SELECT V FROM S WHERE N = 3)", false,
     {"'a  ',3"}, {"'a',1", "'a',2", "'a',3"}},
    {"SELECT X.V, X.N, Y.N FROM S X, S Y WHERE X.V = Y.V AND X.G = 1", false,
     {"'a',1,1", "'a ',2,2", "'a  ',3,3"},
     {"'a',1,1", "'a',1,2", "'a',1,3", "'a',2,1", "'a',2,2", "'a',2,3", "'a',3,1", "'a',3,2", "'a',3,3"}},
};

// Only the rows of group 1 ('a' values or the group's own row) count.
rows_t group1(const rows_t& r)
{
    rows_t out;
    for (const std::string& s : r)
        if (s.rfind("'a", 0) == 0 || s.rfind("1,", 0) == 0)
            out.push_back(s);
    return out;
}

// (type, index on V, sorter folder)
using setup = std::tuple<const char*, bool, bool>;

class sql_realhost_blanks : public blanks_base, public ::testing::WithParamInterface<setup> {
protected:
    bool sorter() const override { return std::get<2>(GetParam()); }
};

TEST_P(sql_realhost_blanks, every_shape_follows_one_rule)
{
    auto [type, index, withsorter] = GetParam();
    bool padded = std::string(type) == "CHAR(5)";
    ASSERT_EQ(exec(std::string("CREATE TABLE S (G INTEGER, N INTEGER, V ") + type + ")"), 0) << errtext();
    if (index) {
        ASSERT_EQ(exec("CREATE INDEX SV ON S (V)"), 0) << errtext();
    }
    ASSERT_EQ(exec("INSERT INTO S VALUES (1, 1, 'a')"), 0) << errtext();
    ASSERT_EQ(exec("INSERT INTO S VALUES (1, 2, 'a ')"), 0) << errtext();
    ASSERT_EQ(exec("INSERT INTO S VALUES (1, 3, 'a  ')"), 0) << errtext();
    for (int i = 0; i < 120; i++) {
        ASSERT_EQ(exec("INSERT INTO S VALUES (2, " + std::to_string(10 + i) + ", 'z" + std::to_string(i) + "')"), 0)
            << errtext();
    }
    for (const shape& s : shapes) {
        rows_t want = padded ? s.padded : s.bytes;
        if (!s.ordered)
            std::sort(want.begin(), want.end());
        EXPECT_EQ(group1(rows(s.sql, s.ordered)), want) << s.sql;
    }
    // Without an index ORDER BY and DISTINCT sort: in the sorter when a
    // folder is set, else in memory.
    if (!index) {
        EXPECT_EQ(sorts > 0, withsorter);
    }
}

INSTANTIATE_TEST_SUITE_P(types, sql_realhost_blanks,
                         ::testing::Combine(::testing::Values("VARCHAR(10)", "CHAR(5)", "LONG VARCHAR"),
                                            ::testing::Bool(), ::testing::Bool()));

// ---- CHAR against VARCHAR -------------------------------------------------

// (index on B.V and A.C, sorter folder)
using mixsetup = std::tuple<bool, bool>;

class sql_realhost_blanksmix : public blanks_base, public ::testing::WithParamInterface<mixsetup> {
protected:
    bool sorter() const override { return std::get<1>(GetParam()); }
};

// A CHAR value meets a VARCHAR one without the trailing blanks of either:
// in the interpreter, through a parameter given to the table cursor of
// either column, and in the key search of either index.
TEST_P(sql_realhost_blanksmix, char_against_varchar_ignores_trailing_blanks)
{
    bool index = std::get<0>(GetParam());
    ASSERT_EQ(exec("CREATE TABLE A (C CHAR(5))"), 0) << errtext();
    ASSERT_EQ(exec("CREATE TABLE B (V VARCHAR(10))"), 0) << errtext();
    if (index) {
        ASSERT_EQ(exec("CREATE INDEX AC ON A (C)"), 0) << errtext();
        ASSERT_EQ(exec("CREATE INDEX BV ON B (V)"), 0) << errtext();
    }
    for (const char* t : {"INSERT INTO A VALUES ('a  ')", "INSERT INTO B VALUES ('a')", "INSERT INTO B VALUES ('a ')",
                          "INSERT INTO B VALUES ('b')"})
        ASSERT_EQ(exec(t), 0) << t << ": " << errtext();
    struct {
        const char* sql;
        rows_t rows;
    } cases[] = {
        {"SELECT A.C, B.V FROM A, B WHERE A.C = B.V", {"'a','a'", "'a','a '"}},
        {"SELECT A.C, B.V FROM B, A WHERE B.V = A.C", {"'a','a'", "'a','a '"}},
        {"SELECT V FROM B WHERE V = (SELECT C FROM A)", {"'a'", "'a '"}},
        {"SELECT V FROM B WHERE V IN (SELECT C FROM A)", {"'a'", "'a '"}},
        {"SELECT V FROM B WHERE V > (SELECT C FROM A)", {"'b'"}},
        {"SELECT V FROM B WHERE V <= (SELECT C FROM A)", {"'a'", "'a '"}},
        {"SELECT C FROM A WHERE C IN (SELECT V FROM B WHERE V <> 'a')", {"'a'"}},
        {"SELECT C FROM A WHERE C = (SELECT V FROM B WHERE V > 'a' AND V < 'b')", {"'a'"}},
        {"SELECT C FROM A WHERE C = 'a   '", {"'a'"}},
        {"SELECT C FROM A WHERE C = 'a   ' OR C IS NULL", {"'a'"}},
        {"SELECT C FROM A WHERE C < 'a\t'", {"'a'"}},
    };
    for (const auto& c : cases) {
        rows_t want = c.rows;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(rows(c.sql, false), want) << c.sql;
    }
}

INSTANTIATE_TEST_SUITE_P(indexes, sql_realhost_blanksmix, ::testing::Combine(::testing::Bool(), ::testing::Bool()));

}  // namespace

}  // namespace sql_realhost_blanks_test
