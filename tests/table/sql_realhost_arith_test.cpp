// Arithmetic into the result an operator kept from the last row (host slot
// 119) against the plain path that makes a new result each row (slot 32
// alone, as a host without slot 119 runs), through the real host: every
// query gives the same rows, the same NULLs and the same error at the same
// row, over each operand class, mixed classes, nested operators, CASE,
// aggregates over expressions and conditions on expressions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01dmf.h"
#include "sql_realhost_fixture.h"

namespace sql_realhost_arith_test {

namespace {

// Calls of slot 32 with a result value asked for, and of slot 119.
long g_arith = 0;
long g_into = 0;
int (*g_aval_arith)(rs_sysi_t*, rs_atype_t**, rs_aval_t**, rs_atype_t*, rs_aval_t*, rs_atype_t*, rs_aval_t*,
                    int, su_err_t**) = nullptr;
int (*g_aval_arithinto)(rs_sysi_t*, rs_atype_t*, rs_aval_t*, rs_atype_t*, rs_aval_t*, rs_atype_t*, rs_aval_t*,
                        int, su_err_t**) = nullptr;

int counting_arith(rs_sysi_t* host, rs_atype_t** rt, rs_aval_t** rv, rs_atype_t* t1, rs_aval_t* v1, rs_atype_t* t2,
                   rs_aval_t* v2, int op, su_err_t** errh)
{
    if (rv != nullptr)
        g_arith++;
    return g_aval_arith(host, rt, rv, t1, v1, t2, v2, op, errh);
}

int counting_into(rs_sysi_t* host, rs_atype_t* rt, rs_aval_t* rv, rs_atype_t* t1, rs_aval_t* v1, rs_atype_t* t2,
                  rs_aval_t* v2, int op, su_err_t** errh)
{
    g_into++;
    return g_aval_arithinto(host, rt, rv, t1, v1, t2, v2, op, errh);
}

class sql_realhost_arith : public sql_realhost {
protected:
    sql_dmf_t kept{};
    sql_dmf_t plain{};

    void SetUp() override
    {
        sql_realhost::SetUp();
        if (HasFatalFailure())
            return;
        kept = *sys->dmf;
        ASSERT_NE(kept.aval_arithinto, nullptr);
        g_aval_arith = kept.aval_arith;
        g_aval_arithinto = kept.aval_arithinto;
        kept.aval_arith = counting_arith;
        kept.aval_arithinto = counting_into;
        plain = kept;
        plain.aval_arithinto = nullptr;
        sys->dmf = &kept;
    }

    // T with small and large values, both signs, zeros, the 32-bit edges
    // and NULLs in every column, so that a kept result meets each after
    // the others.
    void filltable()
    {
        ASSERT_EQ(exec("CREATE TABLE T (K INTEGER NOT NULL PRIMARY KEY, I INTEGER, S SMALLINT, D DOUBLE PRECISION, "
                       "N NUMERIC(10,2), V VARCHAR(10))"),
                  0)
            << errtext();
        const char* const is[] = {"0", "7", "-7", "119", "120", "-121", "65535", "2147483647", "-2147483648", "NULL"};
        const char* const ns[] = {"0", "1.25", "-3.5", "99999999.99", "0.01", "NULL", "7", "-0.5"};
        const char* const ds[] = {"0", "1.5", "-2.25e10", "1e300", "NULL", "3"};
        const char* const vs[] = {"'a'", "'bc'", "NULL", "''"};
        for (int k = 0; k < 120; k++) {
            std::string sql = "INSERT INTO T VALUES (" + std::to_string(k) + ", " + is[k % 10] + ", " +
                              std::to_string(k % 7 - 3) + ", " + ds[k % 6] + ", " + ns[k % 8] + ", " + vs[k % 4] + ")";
            ASSERT_EQ(exec(sql), 0) << sql << ": " << errtext();
        }
    }
};

TEST_F(sql_realhost_arith, results_computed_into_kept_values_are_the_plain_ones)
{
    filltable();
    if (HasFatalFailure())
        return;
    const char* const queries[] = {
        "SELECT K, I + 0, I - S, I / 3, -S, S * S, S ** 2 FROM T ORDER BY K",
        "SELECT K, I * 2, -I FROM T ORDER BY K",
        "SELECT K, D * I, D + S, -D, D / 2 FROM T ORDER BY K",
        "SELECT K, N + I, N - 1, N * S, -N, I + 0.5 FROM T ORDER BY K",
        "SELECT K, V + 'x', V + V FROM T ORDER BY K",
        "SELECT K, (I + 1) * (S - 1), ((N + 1) * 2) - I, I + S + N + D FROM T ORDER BY K",
        "SELECT K, CASE WHEN I + 1 > 5 THEN I * 3 ELSE S + 1 END, CASE S WHEN 0 THEN N + 1 END FROM T ORDER BY K",
        "SELECT COUNT(*) FROM T WHERE I + 0 = 7",
        "SELECT K FROM T WHERE (S + 1) * 2 > N + 0 ORDER BY K",
        "SELECT K FROM T WHERE I - 1 BETWEEN S + 0 AND S + 200 ORDER BY K",
        "SELECT SUM(I * 2), MAX(N - S), MIN(D + S), COUNT(S + 1) FROM T",
        "SELECT MAX(S + 1), COUNT(*), SUM(N + 1) FROM T GROUP BY S",
        "SELECT S, SUM(I / 2) FROM T GROUP BY S ORDER BY S",
        // Errors after rows: division by zero, 32-bit overflow, doubles
        // out of range, a power of a decimal, a date.
        "SELECT K, 100 / S FROM T ORDER BY K",
        "SELECT K, I * 4 FROM T ORDER BY K",
        "SELECT K, D * D FROM T ORDER BY K",
        "SELECT K, N ** 2 FROM T ORDER BY K",
        "SELECT K, N / (S + 3) FROM T ORDER BY K",
        "SELECT K, V + 1 FROM T ORDER BY K",
    };
    for (const char* q : queries) {
        SCOPED_TRACE(q);
        sys->dmf = &plain;
        g_arith = g_into = 0;
        rows_t want = query(q);
        long plaincalls = g_arith;
        EXPECT_EQ(g_into, 0);
        sys->dmf = &kept;
        g_arith = g_into = 0;
        rows_t got = query(q);
        EXPECT_EQ(got, want);
        // Each operator made at most one new result (and a new one more
        // after each row whose operands' classes ask for the plain path);
        // the rest went into the kept one.
        if (plaincalls > 50 && std::string(q).find("V + ") == std::string::npos) {
            EXPECT_LT(g_arith, plaincalls / 4) << "new results with kept ones: " << g_arith;
            EXPECT_GT(g_into, 0);
        }
    }
}

// An operator whose operands are leaves (a column and a constant, two
// columns) is evaluated without the tree walk; under a unary plus the same
// operator is reached through the walk.  Both give the same rows, NULLs and
// errors, over every operand class, with the kept results and without.
TEST_F(sql_realhost_arith, an_operator_over_leaves_gives_what_the_walk_gives)
{
    filltable();
    if (HasFatalFailure())
        return;
    const char* const exprs[] = {
        "I + 0", "I - S", "I * 2", "I / 3", "-I", "-S", "S ** 2", "I + 0.5", "N + I", "N - 1", "N * S", "-N",
        "D * I", "D + S", "-D", "D / 2", "V + 'x'", "V + V", "K + NULL", "100 / S", "I * 4", "D * D", "N ** 2",
        "V + 1", "I + 2147483647", "-2147483648 - I",
    };
    for (sql_dmf_t* dmf : {&kept, &plain}) {
        for (const char* e : exprs) {
            SCOPED_TRACE(e);
            sys->dmf = dmf;
            std::string x = e;
            rows_t direct = query("SELECT K, " + x + " FROM T ORDER BY K");
            rows_t walked = query("SELECT K, +(" + x + ") FROM T ORDER BY K");
            EXPECT_EQ(direct, walked);
            rows_t cdirect = query("SELECT K FROM T WHERE " + x + " > 0 ORDER BY K");
            rows_t cwalked = query("SELECT K FROM T WHERE +(" + x + ") > 0 ORDER BY K");
            EXPECT_EQ(cdirect, cwalked);
        }
    }
}

// Slot 121 answers a comparison of a plus or minus over leaves with a leaf
// without making the operator's result; held here against the plain path
// (the slot taken away: slot 119 into the kept result, then slot 33).
// Every query gives the same rows and the same error, over whole and
// fractional decimals, other classes, NULLs, both sides, every operator,
// the kernels' overflow edges, outer references of a subquery, a view,
// INSERT ... SELECT, UPDATE and DELETE.
long g_arithcmp = 0;
int (*g_aval_arithcmp)(rs_sysi_t*, rs_atype_t*, rs_aval_t*, rs_atype_t*, rs_aval_t*, int, rs_atype_t*,
                       rs_aval_t*) = nullptr;

int counting_arithcmp(rs_sysi_t* host, rs_atype_t* t1, rs_aval_t* v1, rs_atype_t* t2, rs_aval_t* v2, int op,
                      rs_atype_t* t3, rs_aval_t* v3)
{
    int c = g_aval_arithcmp(host, t1, v1, t2, v2, op, t3, v3);
    if (c != 2)
        g_arithcmp++;
    return c;
}

TEST_F(sql_realhost_arith, a_comparison_decided_in_one_call_gives_the_plain_answer)
{
    ASSERT_NE(kept.aval_arithcmp, nullptr);
    g_aval_arithcmp = kept.aval_arithcmp;
    kept.aval_arithcmp = counting_arithcmp;
    sql_dmf_t noquick = kept;
    noquick.aval_arithcmp = nullptr;
    filltable();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(exec("CREATE TABLE U (K INTEGER NOT NULL PRIMARY KEY, I INTEGER, N NUMERIC(10,2))"), 0) << errtext();
    for (int k = 0; k < 20; k++)
        ASSERT_EQ(exec("INSERT INTO U VALUES (" + std::to_string(k) + ", " + std::to_string(k % 9 - 2) + ", " +
                       (k % 5 == 0 ? "NULL" : std::to_string(k % 7) + ".00") + ")"),
                  0)
            << errtext();
    ASSERT_EQ(exec("CREATE VIEW VW (K, I, S) AS SELECT K, I, S FROM T WHERE I - 1 > S"), 0) << errtext();
    struct q_t {
        const char* sql;
        bool quick;  // most rows are decided in one call
    };
    const q_t queries[] = {
        {"SELECT COUNT(*) FROM T WHERE I + 0 = 7", true},
        {"SELECT K FROM T WHERE 7 = I + 0 ORDER BY K", true},
        // The operator on the right compares the other way round.
        {"SELECT K FROM T WHERE 7 < I + 0 ORDER BY K", true},
        {"SELECT K FROM T WHERE 100 >= I - S ORDER BY K", true},
        {"SELECT K FROM T WHERE NOT (S <= I - 7) ORDER BY K", true},
        {"SELECT K FROM T WHERE I <> S + 3 ORDER BY K", true},
        {"SELECT K FROM T WHERE I - S <> 4 ORDER BY K", true},
        {"SELECT K FROM T WHERE S + 1 < I ORDER BY K", true},
        {"SELECT K FROM T WHERE I - 7 > S ORDER BY K", true},
        {"SELECT K FROM T WHERE S + 7 <= I ORDER BY K", true},
        {"SELECT K FROM T WHERE S - I <= -7 ORDER BY K", false},
        {"SELECT K FROM T WHERE I + S >= 117 ORDER BY K", true},
        {"SELECT K FROM T WHERE NOT (I + 0 = 7) ORDER BY K", true},
        {"SELECT K FROM T WHERE I + 0 = 7 OR S - 1 = 0 ORDER BY K", true},
        {"SELECT K FROM T WHERE N + 0 = 7 ORDER BY K", false},
        {"SELECT K FROM T WHERE N - I < 0 ORDER BY K", false},
        {"SELECT K FROM T WHERE N + 1 = 8.00 ORDER BY K", false},
        {"SELECT K FROM T WHERE D + 0 = 3 ORDER BY K", false},
        {"SELECT K FROM T WHERE I + 0.5 > 7 ORDER BY K", false},
        {"SELECT K FROM T WHERE I * 1 = 7 ORDER BY K", false},
        {"SELECT K FROM T WHERE V + 'x' = 'ax' ORDER BY K", false},
        {"SELECT K FROM T WHERE I + NULL = 7 ORDER BY K", false},
        {"SELECT K FROM T WHERE I + 0 = NULL ORDER BY K", false},
        {"SELECT K FROM T WHERE (I, S) = (7 + 0, S + 0) ORDER BY K", false},
        {"SELECT K FROM U WHERE N + 0 = 3 ORDER BY K", true},
        {"SELECT K FROM U WHERE N - I > 2 ORDER BY K", true},
        {"SELECT K FROM U WHERE N - I > 2.5 ORDER BY K", false},
        {"SELECT K FROM U WHERE I + N < N + 0 ORDER BY K", false},
        // The kernels' edges: a 32-bit sum, the decimal mantissa.
        {"SELECT K FROM T WHERE I + I > 0 ORDER BY K", false},
        {"SELECT K FROM T WHERE I - 2147483647 < 0 ORDER BY K", false},
        {"SELECT K FROM T WHERE I + 36028797018963967 > 0 ORDER BY K", false},
        {"SELECT K FROM T WHERE I + 0 < 36028797018963967 ORDER BY K", true},
        {"SELECT K FROM T WHERE 0 - I = 2147483648 ORDER BY K", false},
        // A join's inner table takes the outer row's values into a kept
        // condition of the same shape, row after row.
        {"SELECT T.K, U.K FROM T, U WHERE U.I + 1 = T.I ORDER BY T.K, U.K", false},
        {"SELECT T.K, U.K FROM T, U WHERE T.I > U.K - 3 AND U.I = 2 ORDER BY T.K, U.K", false},
        // Outer references reach the subquery as parameters.
        {"SELECT K FROM T WHERE EXISTS (SELECT * FROM U WHERE U.I + T.S = T.I - 0) ORDER BY K", false},
        {"SELECT K, (SELECT COUNT(*) FROM U WHERE U.K - T.K = 3) FROM T ORDER BY K", false},
        {"SELECT K FROM VW WHERE K + 0 < 40 ORDER BY K", true},
        {"SELECT S, COUNT(*) FROM T GROUP BY S HAVING S + 1 > 0 ORDER BY S", false},
    };
    for (const q_t& q : queries) {
        SCOPED_TRACE(q.sql);
        sys->dmf = &noquick;
        g_arithcmp = 0;
        rows_t want = query(q.sql);
        EXPECT_EQ(g_arithcmp, 0);
        sys->dmf = &kept;
        rows_t got = query(q.sql);
        EXPECT_EQ(got, want);
        if (q.quick) {
            EXPECT_GT(g_arithcmp, 10);
        }
    }
    // Changes under such a condition: the same rows changed either way.
    const char* const changes[] = {
        "INSERT INTO W SELECT K, I, S FROM T WHERE I + 0 > S",
        "UPDATE W SET I = I + 1 WHERE I + 0 = 7",
        "UPDATE W SET S = 0 WHERE S - 1 < 0",
        "DELETE FROM W WHERE K - 100 >= 0",
        "DELETE FROM W WHERE 119 = I + 0",
    };
    rows_t after[2];
    for (int mode = 0; mode < 2; mode++) {
        sys->dmf = mode == 0 ? &noquick : &kept;
        ASSERT_EQ(exec("CREATE TABLE W (K INTEGER NOT NULL PRIMARY KEY, I INTEGER, S SMALLINT)"), 0) << errtext();
        for (const char* c : changes)
            EXPECT_EQ(exec(c), 0) << c << ": " << errtext();
        after[mode] = query("SELECT K, I, S FROM W ORDER BY K");
        ASSERT_EQ(exec("DROP TABLE W"), 0) << errtext();
    }
    EXPECT_GT(after[0].size(), 10u);
    EXPECT_EQ(after[1], after[0]);
    sys->dmf = &kept;
}

}  // namespace

}  // namespace sql_realhost_arith_test
