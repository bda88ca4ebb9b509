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
// (UNION ALL, GROUP BY, DISTINCT) as the inner input.  The kept path runs
// with the cursor given only its new values (host slot 120) and without
// (renewed and given its constraints again), and with the planner's point
// ranges of "=" constraints built directly and the general way; a join
// read row by row also meets the transaction's own uncommitted inserts
// and deletes on its inner table between outer rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sql_realhost_fixture.h"
#include "table/est1pla.h"

namespace sql_realhost_keepcond_test {

namespace {

// Calls of slot 120 and those the host took.
long g_renewvalues = 0;
long g_renewedvalues = 0;
int (*g_relcur_renewvalues)(rs_sysi_t*, tb_relcur_t*, tb_trans_t*, int, rs_atype_t**, rs_aval_t**) = nullptr;

int counting_renewvalues(rs_sysi_t* host, tb_relcur_t* cur, tb_trans_t* trans, int n, rs_atype_t** atypes,
                         rs_aval_t** avals)
{
    g_renewvalues++;
    int rc = g_relcur_renewvalues(host, cur, trans, n, atypes, avals);
    g_renewedvalues += rc != 0 ? 1 : 0;
    return rc;
}

class sql_realhost_keepcond : public sql_realhost {
protected:
    sql_dmf_t values{};    // slot 120 counted
    sql_dmf_t novalues{};  // slot 120 empty: the kept constraints given again

    void SetUp() override
    {
        sql_realhost::SetUp();
        if (HasFatalFailure())
            return;
        values = *sys->dmf;
        ASSERT_NE(values.relcur_renewvalues, nullptr);
        g_relcur_renewvalues = values.relcur_renewvalues;
        values.relcur_renewvalues = counting_renewvalues;
        novalues = values;
        novalues.relcur_renewvalues = nullptr;
        sys->dmf = &values;
    }
    void TearDown() override
    {
        est_plan_setpointranges(true);
        sql_realhost::TearDown();
    }

    // The modes each answer is held against the plain path in.
    struct mode {
        const char* name;
        int keepconds;
        bool slot120;
        bool pointranges;
    };
    static constexpr mode modes[] = {
        {"kept, new values only", 1, true, true},
        {"kept, constraints given again", 1, false, true},
        {"kept, general point ranges", 1, true, false},
    };
    void setmode(const mode& m)
    {
        sys->keepconds = m.keepconds;
        sys->dmf = m.slot120 ? &values : &novalues;
        est_plan_setpointranges(m.pointranges);
    }
    void plainmode()
    {
        sys->keepconds = 0;
        sys->dmf = &novalues;
        est_plan_setpointranges(false);
    }
    void defaultmode() { setmode(modes[0]); }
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
        plainmode();
        rows_t plain = sorted(sql);
        rows_t kept;
        for (const mode& m : modes) {
            setmode(m);
            kept = sorted(sql);
            EXPECT_EQ(kept, plain) << sql << " (" << m.name << ")";
        }
        defaultmode();
        for (const std::string& r : kept)
            EXPECT_NE(r.compare(0, 6, "error "), 0) << sql << ": " << r;
        return kept;
    }

    // An outer table K whose join values come in runs, with NULLs and
    // halves, over an inner table L large enough for the join to look each
    // outer row's values up in L's keys: its primary key LK (unique) and the
    // index LAB (LA, LB), not unique.
    void bigtables()
    {
        ASSERT_EQ(exec("CREATE TABLE K (I INTEGER, N NUMERIC(8,2), K1 INTEGER, K2 INTEGER, C CHAR(3))"), 0)
            << errtext();
        ASSERT_EQ(exec("CREATE TABLE L (LK INTEGER NOT NULL PRIMARY KEY, LA INTEGER, LB INTEGER, LN NUMERIC(6,1), "
                          "LC VARCHAR(3))"),
                  0)
            << errtext();
        ASSERT_EQ(exec("CREATE INDEX LAB ON L (LA, LB)"), 0) << errtext();
        for (int i = 0; i < 120; i++) {
            int v = (i / 3) % 50;
            std::string iv = i % 9 == 4 ? "NULL" : std::to_string(v);
            std::string nv = i % 7 == 2 ? std::to_string(v) + ".50" : i % 11 == 5 ? "NULL" : std::to_string(v) + ".00";
            std::string row = iv + ", " + nv + ", " + std::to_string(v % 13) + ", " +
                              (i % 10 == 3 ? std::string("NULL") : std::to_string(v % 5)) + ", '" +
                              std::string(1, static_cast<char>('a' + v % 4)) + "'";
            ASSERT_EQ(exec("INSERT INTO K VALUES (" + row + ")"), 0) << row << ": " << errtext();
        }
        ASSERT_EQ(exec("CREATE TABLE LS (LK INTEGER, LA INTEGER, LB INTEGER, LN NUMERIC(6,1), LC VARCHAR(3))"), 0)
            << errtext();
        for (int k = 0; k < 300; k += 1 + k % 3) {
            std::string row = std::to_string(k) + ", " + std::to_string(k % 13) + ", " +
                              (k % 17 == 0 ? std::string("NULL") : std::to_string(k % 5)) + ", " +
                              std::to_string(k % 40) + ".0, '" + std::string(1, static_cast<char>('a' + k % 4)) + "'";
            ASSERT_EQ(exec("INSERT INTO LS VALUES (" + row + ")"), 0) << row << ": " << errtext();
        }
        // Rows beyond the outer values make a look-up per outer row
        // cheaper than reading L whole.
        for (int j = 0; j < 8; j++) {
            std::string more = "INSERT INTO L SELECT LK + " + std::to_string(300 * j) + ", LA + " +
                               std::to_string(20 * j) + ", LB, LN, LC FROM LS";
            ASSERT_EQ(exec(more), 0) << more << ": " << errtext();
        }
    }

    // The rows of a join read one by one in one transaction, with
    // changes[i] run in that transaction (uncommitted) after row i; the
    // transaction is rolled back at the end.
    rows_t interleaved(const std::string& sql, const std::vector<std::string>& changes)
    {
        rows_t out;
        sql_stmt_t* s = prepare_into(sql, out);
        if (s == nullptr)
            return out;
        rs_ttype_t* tt = sql_stmt_resulttype(cd, sys, s);
        std::size_t i = 0;
        for (rs_tval_t* r = sql_cursor_fetchnext(cd, sys, s); r != nullptr; r = sql_cursor_fetchnext(cd, sys, s)) {
            out.push_back(text(tt, r));
            if (i < changes.size() && !changes[i].empty()) {
                beginstmt();
                EXPECT_EQ(run(changes[i]), 0) << changes[i] << ": " << errtext();
                int done = 0;
                su_err_t* err = nullptr;
                for (int ok = 1; ok && !done;) {
                    ok = tb_trans_stmtcommit(cd, trans, &done, &err);
                    EXPECT_NE(ok, 0) << changes[i];
                }
                su_err_done(err);
            }
            i++;
        }
        if (sql_stmt_failed(s) != 0)
            out.push_back("error " + std::to_string(sys->errcode));
        sql_stmt_free(cd, sys, s);
        EXPECT_EQ(run("ROLLBACK WORK"), 0) << errtext();
        return out;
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

// The key join takes its inner cursor's new values through slot 120 once
// per outer row after the first; where the host cannot (a NULL value, a
// character constant) the cursor is renewed the plain way, and every
// answer is the plain path's: a unique key, decimals against integers
// both ways, a partly bound non-unique key, both its parts, a range.
TEST_F(sql_realhost_keepcond, the_cursor_takes_new_values_where_the_host_can)
{
    bigtables();
    // Inner joins of these sizes merge; an outer join and correlated
    // subqueries look L up once per outer row.
    struct cas {
        const char* sql;
        bool lookups;
    };
    const cas cases[] = {
        {"SELECT L.LK, COUNT(*) FROM K, L WHERE K.I = L.LK GROUP BY L.LK", false},
        {"SELECT K.N, L.LK FROM K, L WHERE K.N = L.LK", false},
        {"SELECT K.K1, K.K2, L.LK FROM K, L WHERE K.K1 = L.LA AND K.K2 = L.LB", false},
        {"SELECT K.I, L.LC FROM K LEFT JOIN L ON K.I = L.LK", true},
        // The host renews the plain way for a decimal into an integer key.
        {"SELECT K.N, L.LC FROM K LEFT JOIN L ON K.N = L.LK", false},
        {"SELECT K.I, L.LK FROM K LEFT JOIN L ON L.LK = K.I AND L.LN = K.N", true},
        {"SELECT K.K1, L.LK FROM K LEFT JOIN L ON L.LA = K.K1", true},
        {"SELECT K.K1, K.K2, L.LK FROM K LEFT JOIN L ON L.LA = K.K1 AND L.LB > K.K2", true},
        {"SELECT K.I FROM K WHERE EXISTS (SELECT * FROM L WHERE L.LK = K.I)", true},
        {"SELECT K.K1, (SELECT COUNT(*) FROM L WHERE L.LA = K.K1 AND L.LB = K.K2) FROM K", true},
        {"SELECT K.N FROM K WHERE K.N IN (SELECT L.LN FROM L WHERE L.LK = K.I)", true},
        {"SELECT K.N, (SELECT MAX(L.LA) FROM L WHERE L.LN = K.N) FROM K", true},
    };
    for (const cas& k : cases) {
        g_renewvalues = 0;
        g_renewedvalues = 0;
        both(k.sql);
        if (k.lookups) {
            EXPECT_GT(g_renewedvalues, 40) << k.sql << ": slot 120 called " << g_renewvalues << " times";
        }
    }
    // Character constants never take values in place: no slot 120.
    g_renewvalues = 0;
    both("SELECT K.C, L.LK FROM K LEFT JOIN L ON K.C = L.LC AND L.LK = K.I");
    EXPECT_EQ(g_renewvalues, 0);
}

// The transaction's own uncommitted inserts and deletes on the inner
// table between two outer rows, under each kept mode and the plain path.
TEST_F(sql_realhost_keepcond, inner_changes_between_outer_rows_answer_as_the_plain_path)
{
    bigtables();
    const std::vector<std::string> changes[] = {
        {"INSERT INTO L VALUES (5, 1, 1, 1.0, 'x')", "DELETE FROM L WHERE LK = 3", "",
         "INSERT INTO L VALUES (2, 2, 2, 9.0, 'y')", "DELETE FROM L WHERE LK = 4", "",
         "INSERT INTO L VALUES (8, 5, 0, 3.0, 'z')", "DELETE FROM L WHERE LA = 3",
         "INSERT INTO L VALUES (302, 4, 4, 4.0, 'w')", "DELETE FROM L WHERE LK BETWEEN 6 AND 9"},
        {"DELETE FROM L WHERE LK = 0", "INSERT INTO L VALUES (0, 0, 0, 1.5, 'v')", "DELETE FROM L WHERE LK BETWEEN 4 AND 40",
         "INSERT INTO L VALUES (4, 3, 3, 4.0, 'u')", "INSERT INTO L VALUES (7, 7, 2, 7.0, 'u')"},
    };
    const char* const queries[] = {
        "SELECT K.I, L.LK, L.LC FROM K LEFT JOIN L ON K.I = L.LK",
        "SELECT K.K1, L.LK, L.LB FROM K LEFT JOIN L ON L.LA = K.K1",
        "SELECT K.K1, K.K2, L.LK FROM K LEFT JOIN L ON K.K1 = L.LA AND K.K2 = L.LB",
        "SELECT K.I, (SELECT COUNT(*) FROM L WHERE L.LK = K.I) FROM K",
        "SELECT K.I, L.LK FROM K, L WHERE K.I = L.LK",
    };
    for (const char* q : queries) {
        for (const std::vector<std::string>& ch : changes) {
            plainmode();
            rows_t plain = interleaved(q, ch);
            for (const mode& m : modes) {
                setmode(m);
                g_renewedvalues = 0;
                EXPECT_EQ(interleaved(q, ch), plain) << q << " (" << m.name << ")";
                // The inner join merges.
                if (m.slot120 && std::string(q).find(" K, L ") == std::string::npos) {
                    EXPECT_GT(g_renewedvalues, 0) << q << " (" << m.name << ")";
                }
            }
            defaultmode();
            for (const std::string& r : plain)
                EXPECT_NE(r.compare(0, 6, "error "), 0) << q << ": " << r;
        }
    }
}

}  // namespace

}  // namespace sql_realhost_keepcond_test
