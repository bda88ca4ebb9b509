// A join's inner table keeps the condition bound from the outer row, and
// the constraints it gave its cursor, from one outer row to the next,
// taking only the new values (sys->keepconds).  Each query here runs with
// the kept conditions and again on the plain path, which binds, compares,
// sends and turns the condition into constraints anew for every outer
// row; the answers must be the same.  The outer rows repeat and change
// their values, hold NULLs, and meet the inner columns across types
// (integer, decimal, double, CHAR against VARCHAR and the reverse,
// trailing blanks), on several columns, with two conjuncts that some
// values make equal, ordering operators, LIKE, a LEFT JOIN, three tables,
// outer references of a subquery, a view's parameter condition, and views
// (UNION ALL, GROUP BY, DISTINCT) as the inner input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sql_realhost_fixture.h"

namespace sql_realhost_keepcond_test {

namespace {

class sql_realhost_keepcond : public sql_realhost {
protected:
    void tables()
    {
        const char* const ddl[] = {
            "CREATE TABLE O (I INTEGER, N NUMERIC(8,2), DB DOUBLE PRECISION, C CHAR(4), V VARCHAR(6), "
            "K1 INTEGER, K2 INTEGER)",
            "CREATE TABLE P (PK INTEGER NOT NULL PRIMARY KEY, PN NUMERIC(6,1), PC VARCHAR(5), PCH CHAR(3), "
            "PA INTEGER, PB INTEGER, PD DOUBLE PRECISION)",
            "CREATE INDEX PAB ON P (PA, PB)",
            "CREATE TABLE Q (QK INTEGER NOT NULL PRIMARY KEY, QN VARCHAR(4))",
        };
        for (const char* t : ddl)
            ASSERT_EQ(exec(t), 0) << t << ": " << errtext();
        // Outer rows in runs: the same values twice or more in a row, then
        // other ones, NULLs between them.
        const char* const outer[] = {
            "1, 1.00, 1.0, 'a', 'a', 1, 1",
            "1, 1.00, 1.0, 'a', 'a', 1, 1",
            "2, 2.50, 2.5, 'b ', 'b ', 1, 2",
            "2, 2.00, 2.0, 'b', 'b', 2, 2",
            "NULL, NULL, NULL, NULL, NULL, NULL, 2",
            "NULL, NULL, NULL, NULL, NULL, 3, NULL",
            "3, 3.00, 3.0, 'ab', 'ab', 3, 3",
            "3, 3.00, 3.0, 'ab', 'ab ', 3, 4",
            "3, 3.10, 3.1, 'ab', 'ab', 4, 3",
            "7, 7.00, 7.0, 'zz', 'zz', 7, 7",
            "4, 4.00, 4.0, 'c', 'c', 2, 1",
            "4, 4.00, 4.0, 'c', 'c', 2, 1",
            "4, 4.00, 4.0, 'c', 'c', 2, 1",
            "5, 5.00, 5.0, 'a%', 'a%', 5, 5",
            "1, 1.00, 1.0, 'a', 'a_', 1, 2",
            "6, 6.00, 6.0, 'b', 'b%', 6, 6",
        };
        for (const char* r : outer)
            ASSERT_EQ(exec(std::string("INSERT INTO O VALUES (") + r + ")"), 0) << r << ": " << errtext();
        const char* const inner[] = {
            "1, 1.0, 'a', 'a', 1, 1, 1.0",    "2, 2.5, 'b ', 'b', 1, 2, 2.5",  "3, 3.0, 'ab', 'ab', 2, 2, 3.0",
            "4, 4.0, 'ab ', 'c', 3, 3, 4.0", "5, NULL, 'c', NULL, 2, 1, NULL", "6, 6.0, NULL, 'a%', 3, 4, 6.0",
            "7, 7.0, 'a%', 'zz', 4, 3, 7.0", "8, 3.1, 'b', 'b', 5, 5, 3.1",    "9, 2.0, 'ba', 'a', 6, 6, 2.0",
        };
        for (const char* r : inner)
            ASSERT_EQ(exec(std::string("INSERT INTO P VALUES (") + r + ")"), 0) << r << ": " << errtext();
        for (const char* r : {"1, 'q1'", "2, 'q2'", "3, 'q3'", "5, 'q5'"})
            ASSERT_EQ(exec(std::string("INSERT INTO Q VALUES (") + r + ")"), 0) << r << ": " << errtext();
        const char* const views[] = {
            "CREATE VIEW OP AS SELECT O.I, O.K1, P.PK, P.PA, P.PC FROM O, P WHERE O.I = P.PK",
            "CREATE VIEW PU AS SELECT PK, PC FROM P UNION ALL SELECT QK, QN FROM Q",
            "CREATE VIEW PG AS SELECT PA, COUNT(*) AS CNT FROM P GROUP BY PA",
            "CREATE VIEW PD AS SELECT DISTINCT PA, PB FROM P",
        };
        for (const char* v : views)
            ASSERT_EQ(exec(v), 0) << v << ": " << errtext();
    }

    rows_t sorted(const std::string& sql)
    {
        rows_t r = query(sql);
        std::sort(r.begin(), r.end());
        return r;
    }
    // The answer with kept conditions, held against the plain path's.
    rows_t both(const std::string& sql)
    {
        sys->keepconds = 1;
        rows_t kept = sorted(sql);
        sys->keepconds = 0;
        rows_t plain = sorted(sql);
        sys->keepconds = 1;
        EXPECT_EQ(kept, plain) << sql;
        for (const std::string& r : kept)
            EXPECT_NE(r.compare(0, 6, "error "), 0) << sql << ": " << r;
        return kept;
    }
};

TEST_F(sql_realhost_keepcond, kept_conditions_answer_as_the_plain_path)
{
    tables();
    const char* const queries[] = {
        "SELECT O.I, P.PK FROM O, P WHERE O.I = P.PK",
        "SELECT O.N, P.PK FROM O, P WHERE O.N = P.PK",
        "SELECT O.I, P.PN FROM O, P WHERE O.I = P.PN",
        "SELECT O.N, P.PN FROM O, P WHERE P.PN = O.N",
        "SELECT O.DB, P.PK FROM O, P WHERE O.DB = P.PD",
        "SELECT O.C, P.PC FROM O, P WHERE O.C = P.PC",
        "SELECT O.V, P.PCH FROM O, P WHERE O.V = P.PCH",
        "SELECT O.V, P.PC FROM O, P WHERE O.V = P.PC",
        "SELECT O.C, P.PCH FROM O, P WHERE P.PCH = O.C",
        "SELECT O.K1, O.K2, P.PK FROM O, P WHERE O.K1 = P.PA AND O.K2 = P.PB",
        "SELECT O.K1, O.K2, P.PK FROM O, P WHERE P.PA = O.K1 AND P.PA = O.K2",
        "SELECT O.K1, O.K2, P.PK FROM O, P WHERE P.PK = O.K1 AND P.PK = O.K2 AND P.PA = O.K1",
        "SELECT O.I, O.K1, P.PK FROM O, P WHERE P.PK > O.I AND P.PK <= O.K1 + 2",
        "SELECT O.I, P.PK FROM O, P WHERE P.PK = O.I + 1",
        "SELECT O.I, P.PK FROM O, P WHERE NOT P.PK < O.K2 AND P.PA = O.K1",
        "SELECT O.V, P.PC FROM O, P WHERE P.PC LIKE O.V",
        "SELECT O.I, P.PK FROM O, P WHERE O.I = P.PK OR P.PA = O.K2",
        "SELECT O.I, P.PK FROM O, P WHERE O.I = P.PK AND P.PC IS NOT NULL AND O.C = P.PCH",
        "SELECT O.I, P.PC FROM O LEFT JOIN P ON O.I = P.PK",
        "SELECT O.K2, P.PC FROM O LEFT JOIN P ON O.K2 = P.PA AND P.PB = O.K1",
        "SELECT O.I, P.PK, Q.QN FROM O, P, Q WHERE O.I = P.PK AND P.PA = Q.QK",
        "SELECT O.I, P.PK, Q.QN FROM O, P, Q WHERE O.K1 = P.PA AND Q.QK = O.K2 AND P.PB = Q.QK",
        "SELECT O.I FROM O WHERE EXISTS (SELECT * FROM P, Q WHERE P.PK = O.I AND Q.QK = P.PA)",
        "SELECT O.I, (SELECT COUNT(*) FROM P, Q WHERE P.PA = O.K1 AND Q.QK = P.PB) FROM O",
        "SELECT I, PC FROM OP WHERE PA = 2",
        "SELECT O.I, PU.PC FROM O, PU WHERE PU.PK = O.I",
        "SELECT O.K1, PG.CNT FROM O, PG WHERE PG.PA = O.K1",
        "SELECT O.K1, PD.PB FROM O, PD WHERE PD.PA = O.K1 AND PD.PB = O.K2",
        "SELECT I, PC FROM OP WHERE K1 = PA",
        "SELECT P.PC, COUNT(*) FROM O, P WHERE O.I = P.PK GROUP BY P.PC",
        "SELECT DISTINCT O.K1, P.PK FROM O, P WHERE O.K1 = P.PA",
    };
    for (const char* q : queries)
        both(q);
    // The key join at its simplest, worked out by hand: 1 twice, 2 twice,
    // 3 three times, 4 three times, 5, 6, 7 and 1 once more.
    EXPECT_EQ(both("SELECT P.PK, COUNT(*) FROM O, P WHERE O.I = P.PK GROUP BY P.PK"),
              (rows_t{"1,3", "2,2", "3,3", "4,3", "5,1", "6,1", "7,1"}));
    // Two conjuncts that the equal values of K1 and K2 make one.
    EXPECT_EQ(both("SELECT O.K1, P.PK FROM O, P WHERE P.PA = O.K1 AND P.PA = O.K2"),
              (rows_t{"1,1", "1,1", "1,2", "1,2", "2,3", "2,5", "3,4", "3,6", "5,8", "6,9"}));
}

// Generated joins over random rows whose join columns repeat in runs,
// each with the kept conditions and on the plain path.  A short pass with
// a fixed seed runs by default; TAV_LONG_TESTS runs a long one.
TEST_F(sql_realhost_keepcond, generated_joins_answer_as_the_plain_path)
{
    std::mt19937 rng(20261218);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    ASSERT_EQ(exec("CREATE TABLE A (X INTEGER, Y NUMERIC(5,1), S VARCHAR(3), T CHAR(3))"), 0) << errtext();
    ASSERT_EQ(exec("CREATE TABLE B (X INTEGER NOT NULL PRIMARY KEY, Y INTEGER, S CHAR(2), T VARCHAR(3))"), 0)
        << errtext();
    ASSERT_EQ(exec("CREATE INDEX BYS ON B (Y, S)"), 0) << errtext();
    const char* const texts[] = {"NULL", "'a'", "'a '", "'b'", "'ab'"};
    auto num = [&]() { return pick(7) == 0 ? std::string("NULL") : std::to_string(pick(6)); };
    int run = 0;
    std::string row;
    for (int i = 0; i < 40; i++) {
        if (run-- <= 0) {
            row = num() + ", " + (pick(3) == 0 ? num() + ".5" : num()) + ", " + texts[pick(5)] + ", " + texts[pick(5)];
            run = pick(4);
        }
        ASSERT_EQ(exec("INSERT INTO A VALUES (" + row + ")"), 0) << row << ": " << errtext();
    }
    for (int x = 0; x < 8; x++) {
        std::string r = std::to_string(x) + ", " + num() + ", " + texts[pick(5)] + ", " + texts[pick(5)];
        ASSERT_EQ(exec("INSERT INTO B VALUES (" + r + ")"), 0) << r << ": " << errtext();
    }
    const char* const cols[] = {"X", "Y", "S", "T"};
    const char* const ops[] = {" = ", " = ", " = ", " < ", " >= ", " <> "};
    const int passes = std::getenv("TAV_LONG_TESTS") != nullptr ? 400 : 40;
    for (int i = 0; i < passes; i++) {
        std::string where;
        int n = 1 + pick(3);
        for (int k = 0; k < n; k++) {
            int a = pick(4);
            int b = a < 2 ? pick(2) : 2 + pick(2);  // numbers with numbers, texts with texts
            if (!where.empty())
                where += pick(4) == 0 ? " OR " : " AND ";
            where += pick(2) ? std::string("B.") + cols[b] + ops[pick(6)] + "A." + cols[a]
                             : std::string("A.") + cols[a] + ops[pick(6)] + "B." + cols[b];
        }
        both("SELECT A.X, A.S, B.X, B.T FROM A, B WHERE " + where);
        both("SELECT A.X, B.X FROM A LEFT JOIN B ON " + where);
    }
}

}  // namespace

}  // namespace sql_realhost_keepcond_test
