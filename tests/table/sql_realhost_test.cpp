// Tests of the SQL interpreter on the real host: statements run through
// tb_srv_createsql's host table over a real database made in a scratch
// folder (the creation dialogue answered in a child of its own session,
// the tests then open it as DBA).  Each statement runs as a command line
// runs it: a transaction of its own, COMMIT WORK after success and
// ROLLBACK WORK after a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "services/ssdebug_scratch.h"
#include "engine/dbe0db.h"
#include "services/su0prof.h"
#include "sql/int01dmf.h"
#include "sql/int01mai.h"
#include "sql/int03gra.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"
#include "types/rs0sysi.h"
#include "sql_realhost_fixture.h"

namespace sql_realhost_test {

namespace {

TEST_F(sql_realhost, create_insert_select_in_separate_transactions)
{
    fill();
    EXPECT_EQ(exec("INSERT INTO T1 (B, A) VALUES ('b', 7)"), 0) << errtext();
    EXPECT_EQ(query("SELECT A, B FROM T1 WHERE A > 4"), (rows_t{"5,'r5'", "7,'b'"}));
    // The units past the plain scan run on the real host too.
    EXPECT_EQ(query("SELECT A FROM T1 WHERE A < 4 ORDER BY A DESC"), (rows_t{"3", "2", "1"}));
    EXPECT_EQ(query("SELECT COUNT(*), MAX(A) FROM T1"), (rows_t{"6,7"}));
    EXPECT_EQ(query("SELECT A FROM T1 WHERE A = 1 UNION SELECT A FROM T1 WHERE A = 2"), (rows_t{"1", "2"}));
    EXPECT_EQ(exec("UPDATE T1 SET B = 'u' WHERE A >= 5"), 0) << errtext();
    EXPECT_EQ(exec("DELETE FROM T1 WHERE A = 7"), 0) << errtext();
    EXPECT_EQ(query("SELECT DISTINCT B FROM T1 WHERE A >= 4"), (rows_t{"'r4'", "'u'"}));
    // Through views: columns in another order, a view of a view with a
    // check option, a computed column that cannot take a value.
    EXPECT_EQ(exec("CREATE VIEW V1 (X, Y) AS SELECT B, A FROM T1"), 0) << errtext();
    EXPECT_EQ(exec("CREATE VIEW V2 AS SELECT X, Y FROM V1 WHERE Y > 10 WITH CHECK OPTION"), 0) << errtext();
    EXPECT_EQ(exec("INSERT INTO V1 VALUES ('v', 8)"), 0) << errtext();
    EXPECT_EQ(exec("INSERT INTO V1 (Y) VALUES (9)"), 0) << errtext();
    EXPECT_EQ(exec("INSERT INTO V2 VALUES ('w', 11)"), 0) << errtext();
    EXPECT_NE(exec("INSERT INTO V2 VALUES ('w', 1)"), 0) << "the check option";
    EXPECT_EQ(query("SELECT A, B FROM T1 WHERE A > 7"), (rows_t{"8,'v'", "9,NULL", "11,'w'"}));
    EXPECT_EQ(exec("CREATE VIEW V3 (Z) AS SELECT A + 1 FROM T1"), 0) << errtext();
    EXPECT_NE(exec("INSERT INTO V3 VALUES (5)"), 0);
}

TEST_F(sql_realhost, create_then_insert_in_one_transaction)
{
    // The table the transaction made is seen by its own next statements.
    EXPECT_EQ(run("CREATE TABLE T3 (A INTEGER, B VARCHAR(5))"), 0) << errtext();
    EXPECT_EQ(run("INSERT INTO T3 VALUES (1, 'x')"), 0) << errtext();
    EXPECT_EQ(run("INSERT INTO T3 VALUES (2, 'x')"), 0) << errtext();
    EXPECT_EQ(run("UPDATE T3 SET B = 'y' WHERE A = 2"), 0) << errtext();
    EXPECT_EQ(run("DELETE FROM T3 WHERE A = 2"), 0) << errtext();
    EXPECT_EQ(run("INSERT INTO T3 VALUES (2, 'y')"), 0) << errtext();
    EXPECT_EQ(run("CREATE UNIQUE INDEX T3A ON T3 (A)"), 0) << errtext();
    EXPECT_EQ(query("SELECT A, B FROM T3"), (rows_t{"1,'x'", "2,'y'"}));
    EXPECT_EQ(query("SELECT A, B FROM T3"), (rows_t{"1,'x'", "2,'y'"})) << "committed";

    // Keys, views and grants over tables of the same transaction.  A
    // table a change of the dictionary touched takes rows only after the
    // commit (13031 before), an SQL error like any other.
    ASSERT_EQ(exec("CREATE USER U2 IDENTIFIED BY SECRET22"), 0) << errtext();
    const char* const texts[] = {
        "CREATE TABLE P (A INTEGER NOT NULL, PRIMARY KEY (A))",
        "CREATE TABLE C (B INTEGER, FOREIGN KEY (B) REFERENCES P (A))",
        "CREATE VIEW V AS SELECT A FROM P",
        "GRANT SELECT ON V TO U2",
        "CREATE INDEX CB ON C (B)",
    };
    for (const char* t : texts)
        EXPECT_EQ(run(t), 0) << t << ": " << errtext();
    EXPECT_EQ(run("INSERT INTO P VALUES (1)"), 7);
    EXPECT_EQ(sys->rserrcode, 13031) << errtext();
    EXPECT_EQ(query("SELECT A FROM V"), rows_t{}) << "the refused row is not there after the commit";
    EXPECT_EQ(exec("INSERT INTO P VALUES (1)"), 0) << errtext();
    EXPECT_EQ(exec("INSERT INTO C VALUES (3)"), 39) << "the foreign key";
    other u("U2", "SECRET22");
    EXPECT_EQ(u.first("SELECT A FROM DBA.V"), "1");
    EXPECT_EQ(u.first("SELECT B FROM DBA.C"), "error 2");
}

TEST_F(sql_realhost, insert_select_failing_at_its_third_row_leaves_the_table)
{
    fill();
    ASSERT_EQ(exec("CREATE TABLE T2 (X INTEGER)"), 0) << errtext();
    ASSERT_EQ(exec("INSERT INTO T2 VALUES (100)"), 0) << errtext();
    // A = 3 divides by zero.
    sql_stmt_t* s = sql_stmt_prepare(cd, sys, trans, "INSERT INTO T2 SELECT 6 / (A - 3) FROM T1");
    ASSERT_NE(s, nullptr) << errtext();
    EXPECT_FALSE(sql_stmt_execute(cd, sys, s));
    EXPECT_EQ(errcode(), 15) << errtext();
    EXPECT_EQ(sql_stmt_rowcount(s), 2);
    sql_stmt_free(cd, sys, s);
    EXPECT_EQ(run("ROLLBACK WORK"), 0) << errtext();
    EXPECT_EQ(query("SELECT X FROM T2"), rows_t{"100"});
    // A unique key refusing the third row: the same.
    ASSERT_EQ(exec("CREATE UNIQUE INDEX T2X ON T2 (X)"), 0) << errtext();
    // The key is checked at the commit.
    EXPECT_EQ(exec("INSERT INTO T2 SELECT A * 50 FROM T1"), 39);
    EXPECT_EQ(sys->rserrcode, 10005) << errtext();
    EXPECT_EQ(query("SELECT X FROM T2"), rows_t{"100"});
    EXPECT_EQ(exec("INSERT INTO T2 SELECT A FROM T1 WHERE A < 3"), 0) << errtext();
    EXPECT_EQ(query("SELECT X FROM T2"), (rows_t{"100", "1", "2"}));
    // New parameter values reach the source's search.
    EXPECT_EQ(exec("DELETE FROM T2"), 0) << errtext();
    EXPECT_EQ(exec("DROP INDEX T2X"), 0) << errtext();
    s = sql_stmt_prepare(cd, sys, trans, "INSERT INTO T2 SELECT A FROM T1 WHERE A > ?");
    ASSERT_NE(s, nullptr) << errtext();
    const sql_dmf_t* d = sys->dmf;
    rs_atype_t* at = d->atype_create(cd, "INTEGER", nullptr, 1, nullptr);
    for (const char* v : {"4", "2"}) {
        rs_aval_t* av = d->aval_fromtext(cd, at, v, nullptr);
        EXPECT_TRUE(sql_stmt_setparam(cd, sys, s, 0, at, av)) << errtext();
        d->aval_free(cd, at, av);
        EXPECT_TRUE(sql_stmt_execute(cd, sys, s)) << errtext();
        EXPECT_EQ(sql_stmt_rowcount(s), v[0] == '4' ? 1 : 3) << v;
    }
    d->atype_free(cd, at);
    sql_stmt_free(cd, sys, s);
    EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
    EXPECT_EQ(query("SELECT COUNT(*) FROM T2"), rows_t{"4"});
}

TEST_F(sql_realhost, after_a_rows_arithmetic_error_the_next_statement_runs)
{
    fill();
    EXPECT_EQ(query("SELECT 6 / (A - 3) FROM T1"), (rows_t{"-3.", "-6.", "error 15"}));
    EXPECT_EQ(exec("UPDATE T1 SET A = A / (A - 2)"), 15);
    EXPECT_EQ(query("SELECT A FROM T1 WHERE A <= 2"), (rows_t{"1", "2"})) << "the failed UPDATE took nothing";
    EXPECT_EQ(exec("INSERT INTO T1 VALUES (1 / 0, 'z')"), 6);
    EXPECT_EQ(exec("DELETE FROM T1 WHERE A = 1"), 0) << errtext();
    EXPECT_EQ(query("SELECT COUNT(*) FROM T1"), rows_t{"4"});
}

// Every refusal is an SQL error with its code, never the end of the
// process; the refused statements changed nothing.
TEST_F(sql_realhost, refusals_are_sql_errors)
{
    fill();
    const struct {
        const char* sql;
        int error;
        bool hostcode;  // the host gave its own code too
    } cases[] = {
        {"SELEC A FROM T1", 1, false},
        {"SELECT NOPE FROM T1", 13, false},
        {"SELECT A FROM NOPE", 2, true},
        {"CREATE TABLE T1 (A INTEGER)", 3, true},
        {"DROP TABLE NOPE", 5, true},
        {"INSERT INTO T1 VALUES (1)", 24, false},
        {"INSERT INTO T1 (A, A) VALUES (1, 2)", 25, false},
        {"INSERT INTO T1 (B) VALUES ('x')", 7, true},
        {"CREATE TABLE T9 (A INTEGER CHECK (A > ?))", 54, false},
        {"CREATE TABLE T9 (A INTEGER CHECK (B > 1))", 13, false},
        {"CREATE TABLE T9 (A INTEGER CHECK (COUNT(*) > 1))", 20, false},
        {"CREATE TABLE T9 (A INTEGER, PRIMARY KEY (A), PRIMARY KEY (A))", 28, false},
        {"CREATE VIEW V9 (X) AS SELECT A, B FROM T1", 33, false},
        {"GRANT SELECT ON T1 TO \"PUBLIC\"", 29, false},
        {"GRANT R1 TO \"PUBLIC\"", 71, false},
        {"CREATE TABLE TC (A INTEGER CHECK (A > 0))", 0, false},
        {"INSERT INTO TC VALUES (0)", 21, false},
        {"INSERT INTO TC VALUES (1)", 0, false},
        // The UPDATE CHECK is resolved whatever the first SET item.
        {"UPDATE T1 SET B = NULL CHECK (A < 3)", 19, false},
        {"UPDATE T1 SET B = NULL CHECK (A < 9) WHERE A = 5", 0, false},
        {"REVOKE SELECT ON T1 FROM \"PUBLIC\"", 30, false},
        {"SET X", 81, false},
        {"UPDATE T1 SET A = NULL", 6, false},
        {"UPDATE T1 SET B = 'x' WHERE CURRENT OF NOPE", 52, false},
        {"SELECT A FROM T1 ORDER BY NOPE", 13, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(exec(c.sql), c.error) << errtext();
        if (c.hostcode) {
            EXPECT_NE(sys->rserrcode, 0) << errtext();
        }
    }
    // A subquery runs on the real host.
    EXPECT_EQ(query("SELECT COUNT(*) FROM T1 WHERE A IN (SELECT A FROM T1 WHERE A < 3)"), rows_t{"2"});
    // A prepared SELECT is fetched, not executed; an unset marker is 55.
    sql_stmt_t* s = sql_stmt_prepare(cd, sys, trans, "SELECT ? || B FROM T1");
    ASSERT_NE(s, nullptr) << errtext();
    EXPECT_FALSE(sql_stmt_execute(cd, sys, s));
    EXPECT_EQ(errcode(), 53);
    EXPECT_EQ(sql_cursor_fetchnext(cd, sys, s), nullptr);
    EXPECT_EQ(errcode(), 55);
    sql_stmt_free(cd, sys, s);
    EXPECT_EQ(exec("INSERT INTO T1 VALUES (?, 'p')"), 55);
    EXPECT_EQ(run("ROLLBACK WORK"), 0);
    EXPECT_EQ(query("SELECT COUNT(*) FROM T1"), rows_t{"5"});
    EXPECT_EQ(query("SELECT COUNT(*) FROM T1 WHERE B IS NULL"), rows_t{"1"});
    EXPECT_EQ(query("SELECT COUNT(*) FROM T9"), rows_t{"error 2"});
}

// GRANT and REVOKE through SQL grant and take away what they name.  A
// connection's rights on an object are read at its first look, so the
// grantee looks only after the grant; a revoke reaches it at once.
TEST_F(sql_realhost, grant_and_revoke_through_sql)
{
    fill();
    ASSERT_EQ(exec("CREATE TABLE T2 (X INTEGER)"), 0) << errtext();
    ASSERT_EQ(exec("CREATE USER U2 IDENTIFIED BY SECRET22"), 0) << errtext();
    other u("U2", "SECRET22");
    ASSERT_NE(u.tcon, nullptr);
    EXPECT_EQ(u.first("SELECT X FROM DBA.T2"), "error 2") << "no right";
    ASSERT_EQ(exec("GRANT SELECT ON T1 TO U2"), 0) << errtext();
    EXPECT_EQ(query("SELECT PRIV, GRANT_OPT FROM _SYSTEM.SYS_RELAUTH WHERE UR_ID = 2"), rows_t{"1,'NO'"})
        << "SELECT alone";
    EXPECT_EQ(u.first("SELECT A FROM DBA.T1"), "1") << u.sys->errtext;
    EXPECT_NE(u.exec("INSERT INTO DBA.T1 VALUES (9, 'u')"), 0) << "SELECT only";
    EXPECT_NE(u.exec("DELETE FROM DBA.T1 WHERE A = 1"), 0);
    ASSERT_EQ(exec("GRANT INSERT, UPDATE (B) ON T1 TO U2"), 0) << errtext();
    ASSERT_EQ(exec("REVOKE SELECT ON T1 FROM U2"), 0) << errtext();
    EXPECT_EQ(u.exec("INSERT INTO DBA.T1 VALUES (9, 'u')"), 0) << u.sys->errtext;
    EXPECT_EQ(u.first("SELECT A FROM DBA.T1"), "error 57") << "taken away";
    ASSERT_EQ(exec("GRANT ALL ON T2 TO PUBLIC"), 0) << errtext();
    EXPECT_EQ(query("SELECT COUNT(*) FROM _SYSTEM.SYS_RELAUTH WHERE UR_ID = 0 AND PRIV = 31"), rows_t{"1"})
        << "ALL is what the grantor may grant";
    other v("U2", "SECRET22");
    EXPECT_EQ(v.exec("INSERT INTO DBA.T2 VALUES (4)"), 0) << "PUBLIC reaches every user";
    EXPECT_EQ(v.first("SELECT X FROM DBA.T2"), "4");
    EXPECT_EQ(query("SELECT COUNT(*) FROM T1"), rows_t{"6"});
}

// GRANT and REVOKE on a view by its users: one with no right on it gets
// the answer a missing name gets (13011), so it cannot learn that the
// view is there; one with a right but no grant option 13048; the grant
// option lets the user grant and revoke.
TEST_F(sql_realhost, grant_and_revoke_on_a_view_by_its_users)
{
    fill();
    ASSERT_EQ(exec("CREATE VIEW V2 AS SELECT A FROM T1"), 0) << errtext();
    for (const char* u : {"U2", "U3", "U4"})
        ASSERT_EQ(exec(std::string("CREATE USER ") + u + " IDENTIFIED BY SECRET" + u), 0) << errtext();
    ASSERT_EQ(exec("GRANT SELECT ON V2 TO U3"), 0) << errtext();
    ASSERT_EQ(exec("GRANT SELECT ON V2 TO U4 WITH GRANT OPTION"), 0) << errtext();
    const rows_t publics = query("SELECT COUNT(*) FROM _SYSTEM.SYS_RELAUTH WHERE UR_ID = 0");
    struct gcase {
        const char* user;
        const char* sql;
        int rserr;  // 0: the statement succeeds
    } cases[] = {
        {"U2", "GRANT SELECT ON DBA.V2 TO PUBLIC", 13011},
        {"U2", "REVOKE SELECT ON DBA.V2 FROM PUBLIC", 13011},
        {"U2", "GRANT SELECT ON DBA.T1 TO PUBLIC", 13011},
        {"U2", "GRANT SELECT ON DBA.NOSUCH TO PUBLIC", 13011},
        {"U3", "GRANT SELECT ON DBA.V2 TO U2", 13048},
        {"U3", "REVOKE SELECT ON DBA.V2 FROM U2", 13048},
        {"U4", "GRANT SELECT ON DBA.V2 TO U2", 0},
        {"U4", "REVOKE SELECT ON DBA.V2 FROM U3", 0},
    };
    for (const gcase& c : cases) {
        SCOPED_TRACE(std::string(c.user) + ": " + c.sql);
        other u(c.user, (std::string("SECRET") + c.user).c_str());
        ASSERT_NE(u.tcon, nullptr);
        int rc = u.exec(c.sql);
        if (c.rserr == 0) {
            EXPECT_EQ(rc, 0) << u.sys->errtext;
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(u.sys->rserrcode, c.rserr) << u.sys->errtext;
        }
    }
    other u2("U2", "SECRETU2");
    EXPECT_EQ(u2.first("SELECT A FROM DBA.V2"), "1") << "granted by U4";
    EXPECT_EQ(query("SELECT COUNT(*) FROM _SYSTEM.SYS_RELAUTH WHERE UR_ID = 0"), publics) << "nothing to PUBLIC";
}

}  // namespace

namespace {

// The SQL info output by the connection's info level (mapped 0, 0, 1, 2,
// 3, 3, 3, 4, 4, 4 for the interpreter): the unit tree from 1, the
// message counts of the open and the fetches from 2, the message trace
// at 4.
TEST_F(sql_realhost, info_output_by_level)
{
    fill();
    struct lcase {
        int level;
        bool tree, counts, trace;
    } cases[] = {
        {1, false, false, false}, {2, true, false, false}, {3, true, true, false}, {7, true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        std::string file = "info" + std::to_string(c.level) + ".txt";
        rs_sysi_setsqlinfo(cd, c.level, file.c_str());
        EXPECT_EQ(query("SELECT A FROM T1 WHERE A = 2"), rows_t{"2"});
        EXPECT_EQ(exec("INSERT INTO T1 VALUES (9, 'i')"), 0) << errtext();
        EXPECT_EQ(exec("DELETE FROM T1 WHERE A = 9"), 0) << errtext();
        rs_sysi_setsqlinfo(cd, 0, nullptr);
        std::ifstream in(file);
        std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(out.find("UNIT = JOIN") != std::string::npos, c.tree) << out;
        EXPECT_EQ(out.find("TABLE(") != std::string::npos, c.tree) << out;
        EXPECT_EQ(out.find("Opening the cursor required") != std::string::npos, c.counts) << out;
        EXPECT_EQ(out.find("Fetch required") != std::string::npos, c.counts) << out;
        EXPECT_EQ(out.find("FETCHRES") != std::string::npos, c.trace) << out;
    }
}

}  // namespace

namespace {

// A named cursor over the real table: positioned UPDATE and DELETE, the
// cursor calls, and the four fetch directions.
TEST_F(sql_realhost, cursor_and_positioned_writes)
{
    fill();
    sql_stmt_t* c = sql_stmt_prepare(cd, sys, trans, "SELECT A FROM T1 WHERE A < 5");
    ASSERT_NE(c, nullptr) << errtext();
    ASSERT_TRUE(sql_cursor_setname(cd, sys, c, "C1"));
    rs_ttype_t* rt = sql_stmt_resulttype(cd, sys, c);
    EXPECT_EQ(sql_cursor_fetchprev(cd, sys, c), nullptr) << "REVERSE before any fetch";
    EXPECT_EQ(text(rt, sql_cursor_fetchlast(cd, sys, c)), "4");
    EXPECT_EQ(text(rt, sql_cursor_fetchprev(cd, sys, c)), "3");
    EXPECT_EQ(text(rt, sql_cursor_fetchfirst(cd, sys, c)), "1");
    // B is not in the select list.
    EXPECT_EQ(run("UPDATE T1 SET B = 'p' || B WHERE CURRENT OF C1"), 0) << errtext();
    // A second change of the same row starts from the row the first left.
    EXPECT_EQ(run("UPDATE T1 SET B = B || 'q' CHECK (A < 2) WHERE CURRENT OF C1"), 0) << errtext();
    rs_tval_t* r = sql_cursor_fetchnext(cd, sys, c);
    EXPECT_EQ(text(rt, r), "2");
    EXPECT_EQ(run("UPDATE T1 SET A = 20 CHECK (A < 10) WHERE CURRENT OF C1"), 19);
    EXPECT_EQ(run("DELETE FROM T1 WHERE CURRENT OF C1"), 0) << errtext();
    EXPECT_EQ(run("DELETE FROM T1 WHERE CURRENT OF C1"), 53) << "no longer on a row";
    r = sql_cursor_fetchnext(cd, sys, c);
    ASSERT_NE(r, nullptr);
    rs_tval_t* nr = sys->dmf->tval_copy(cd, rt, r);
    rs_atype_t* at = sys->dmf->ttype_coltype(cd, rt, 0);
    rs_aval_t* av = sys->dmf->aval_fromtext(cd, at, "30", nullptr);
    sys->dmf->tval_setaval(cd, rt, nr, 0, av);
    sys->dmf->aval_free(cd, at, av);
    EXPECT_TRUE(sql_cursor_updaterow(cd, sys, c, nr, nullptr, nullptr)) << errtext();
    sys->dmf->tval_free(cd, rt, nr);
    EXPECT_EQ(text(rt, r), "30");
    EXPECT_EQ(text(rt, sql_cursor_fetchnext(cd, sys, c)), "4");
    EXPECT_TRUE(sql_cursor_deleterow(cd, sys, c)) << errtext();
    EXPECT_EQ(sql_cursor_fetchnext(cd, sys, c), nullptr);
    sql_stmt_free(cd, sys, c);
    EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
    EXPECT_EQ(query("SELECT A, B FROM T1 ORDER BY A"), (rows_t{"1,'pr1q'", "5,'r5'", "30,'r3'"}));
}

}  // namespace

namespace {

// A foreign key made by SQL holds: a child needs its parent, a parent
// with children stays.
TEST_F(sql_realhost, foreign_key_through_sql)
{
    ASSERT_EQ(exec("CREATE TABLE P (A INTEGER NOT NULL, N VARCHAR(5), PRIMARY KEY (A))"), 0) << errtext();
    ASSERT_EQ(exec("CREATE TABLE C (ID INTEGER, B INTEGER, FOREIGN KEY (B) REFERENCES P (A))"), 0) << errtext();
    EXPECT_EQ(exec("INSERT INTO P VALUES (1, 'one')"), 0) << errtext();
    EXPECT_EQ(exec("INSERT INTO P VALUES (2, 'two')"), 0) << errtext();
    EXPECT_EQ(exec("INSERT INTO C VALUES (10, 1)"), 0) << errtext();
    EXPECT_EQ(exec("INSERT INTO C VALUES (11, NULL)"), 0) << "NULL needs no parent: " << errtext();
    EXPECT_EQ(exec("INSERT INTO C VALUES (12, 3)"), 39);
    EXPECT_EQ(sys->rserrcode, 10029) << errtext();
    EXPECT_EQ(exec("UPDATE C SET B = 4 WHERE ID = 10"), 39);
    EXPECT_EQ(exec("UPDATE C SET B = 2 WHERE ID = 10"), 0) << errtext();
    EXPECT_EQ(exec("DELETE FROM P WHERE A = 2"), 39) << "a child refers to it";
    EXPECT_EQ(exec("DELETE FROM P WHERE A = 1"), 0) << errtext();
    EXPECT_EQ(query("SELECT ID, B FROM C"), (rows_t{"10,2", "11,NULL"}));
    EXPECT_EQ(query("SELECT A FROM P"), rows_t{"2"});
}

}  // namespace

namespace {

// Joins over tables with pseudo columns (ROWID and ROWVER follow the
// columns in every table's row type, so a count of columns that takes
// them in lands past them): T (A, B), U (X, Y, Z) with a key on X,
// E (ID, DEPT) and D (DID, DNAME, LVL), and views that join them with *
// and T.* or compute a column under a star.
class sql_realhost_join : public sql_realhost {
protected:
    void tables()
    {
        const char* const texts[] = {
            "CREATE TABLE T (A INTEGER, B INTEGER)",
            "CREATE TABLE U (X INTEGER, Y VARCHAR(5), Z INTEGER)",
            "CREATE INDEX UX ON U (X)",
            "CREATE TABLE E (ID INTEGER, DEPT INTEGER)",
            "CREATE TABLE D (DID INTEGER, DNAME VARCHAR(5), LVL INTEGER)",
            "INSERT INTO T VALUES (1, 10)",
            "INSERT INTO T VALUES (2, 20)",
            "INSERT INTO T VALUES (3, 30)",
            "INSERT INTO T VALUES (4, 40)",
            "INSERT INTO U VALUES (1, 'a', 1)",
            "INSERT INTO U VALUES (1, 'b', 2)",
            "INSERT INTO U VALUES (2, 'c', NULL)",
            "INSERT INTO U VALUES (10, 'd', 1)",
            "INSERT INTO U VALUES (4, 'e', 1)",
            "INSERT INTO E VALUES (1, 10)",
            "INSERT INTO E VALUES (2, 20)",
            "INSERT INTO E VALUES (3, 10)",
            "INSERT INTO E VALUES (4, NULL)",
            "INSERT INTO D VALUES (10, 'x', 1)",
            "INSERT INTO D VALUES (20, 'y', 2)",
            "INSERT INTO D VALUES (30, 'z', 3)",
            "CREATE VIEW ED AS SELECT * FROM E, D WHERE E.DEPT = D.DID",
            "CREATE VIEW DE AS SELECT D.*, E.ID FROM E, D WHERE E.DEPT = D.DID",
            "CREATE VIEW TU AS SELECT * FROM T LEFT JOIN U ON T.A = U.X",
            "CREATE VIEW TP AS SELECT A + 1 AS AP, T.* FROM T",
        };
        for (const char* t : texts)
            ASSERT_EQ(exec(t), 0) << t << ": " << errtext();
    }

    // The rows of a query in sorted order: the join order decides theirs.
    rows_t sorted(const std::string& sql)
    {
        rows_t r = query(sql);
        std::sort(r.begin(), r.end());
        return r;
    }
};

struct joincase {
    const char* sql;
    rows_t rows;  // sorted
};

// A condition that a JOIN gets from its parent (the JOIN above a LEFT
// JOIN pair, the query over a view) names the columns the unit delivers:
// a star's columns without pseudo columns, of the tables its qualifier
// names.
TEST_F(sql_realhost_join, parent_conditions_reach_the_columns_they_name)
{
    tables();
    const joincase cases[] = {
        // The right table of a LEFT JOIN (the pair is a JOIN of its own).
        {"SELECT T.A, U.Y FROM T LEFT JOIN U ON T.A = U.X WHERE U.Y = 'a'", {"1,'a'"}},
        {"SELECT T.A, U.Y FROM T LEFT JOIN U ON T.A = U.X WHERE U.X = 1", {"1,'a'", "1,'b'"}},
        {"SELECT T.A, U.Y FROM T LEFT JOIN U ON T.A = U.X WHERE U.Y IS NULL", {"3,NULL"}},
        {"SELECT T.A, U.Y FROM T LEFT JOIN U ON T.A = U.X WHERE U.Z + 1 = 2", {"1,'a'", "4,'e'"}},
        {"SELECT T.A FROM T LEFT JOIN U ON T.A = U.X WHERE U.Z IS NULL AND T.B > 10", {"2", "3"}},
        {"SELECT * FROM T LEFT JOIN U ON T.A = U.X WHERE U.Y = 'c' OR T.A = 3",
         {"2,20,2,'c',NULL", "3,30,NULL,NULL,NULL"}},
        {"SELECT E.ID, U.Y FROM E, T LEFT JOIN U ON T.A = U.X WHERE E.ID = T.A AND U.Y IS NULL", {"3,NULL"}},
        // The pair's pseudo columns are the right table's own.
        {"SELECT T.A FROM T LEFT JOIN U ON T.A = U.X WHERE U.ROWID IS NULL", {"3"}},
        {"SELECT T.A FROM T LEFT JOIN U ON T.A = U.X WHERE U.ROWVER IS NOT NULL", {"1", "1", "2", "4"}},
        // Views with * and T.*, filtered on a later table's columns.
        {"SELECT ID, DNAME FROM ED WHERE DNAME = 'x'", {"1,'x'", "3,'x'"}},
        {"SELECT ID FROM ED WHERE LVL = 2", {"2"}},
        {"SELECT ID FROM ED WHERE DID + 0 = 10 AND ID > 1", {"3"}},
        {"SELECT * FROM ED WHERE LVL = 2", {"2,20,20,'y',2"}},
        {"SELECT ID FROM DE WHERE DNAME = 'y'", {"2"}},
        {"SELECT DID, ID FROM DE WHERE ID = 3", {"10,3"}},
        {"SELECT * FROM DE WHERE ID = 3", {"10,'x',1,3"}},
        {"SELECT A, Y FROM TU WHERE Y IS NULL", {"3,NULL"}},
        {"SELECT A, Y FROM TU WHERE Z = 1", {"1,'a'", "4,'e'"}},
        {"SELECT ED.ID, TU.Y FROM ED, TU WHERE ED.ID = TU.A AND TU.Y IS NULL", {"3,NULL"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorted(c.sql), c.rows) << c.sql;
}

// Star items over a LEFT JOIN pair and over a view that computes a column
// deliver the columns they name.
// An inner table renewed once per outer row takes only the new values
// into the condition it keeps when nothing else changed.  Each query here
// is held against the same query with "+ 0" on the outer column, whose
// bound operator makes the inner table copy the condition in full: keys
// present and absent, NULL outer values, two conditions of which one is
// bound, an OR, a LEFT JOIN and correlated subqueries.
TEST_F(sql_realhost_join, values_only_renewal_answers_as_the_full_copy)
{
    tables();
    const struct {
        const char* fast;
        const char* plain;
        rows_t rows;  // sorted
    } cases[] = {
        {"SELECT E.ID, D.DNAME FROM E, D WHERE E.DEPT = D.DID",
         "SELECT E.ID, D.DNAME FROM E, D WHERE E.DEPT + 0 = D.DID", {"1,'x'", "2,'y'", "3,'x'"}},
        {"SELECT D.DNAME, COUNT(*) FROM E, D WHERE E.DEPT = D.DID GROUP BY D.DNAME",
         "SELECT D.DNAME, COUNT(*) FROM E, D WHERE E.DEPT + 0 = D.DID GROUP BY D.DNAME", {"'x',2", "'y',1"}},
        {"SELECT E.ID FROM E, D WHERE E.DEPT = D.DID AND D.LVL = 1",
         "SELECT E.ID FROM E, D WHERE E.DEPT + 0 = D.DID AND D.LVL = 1", {"1", "3"}},
        {"SELECT E.ID, D.DID FROM E, D WHERE D.DID > E.DEPT AND D.LVL < E.ID",
         "SELECT E.ID, D.DID FROM E, D WHERE D.DID > E.DEPT + 0 AND D.LVL < E.ID + 0", {"3,20"}},
        {"SELECT E.ID, D.DID FROM E, D WHERE E.DEPT = D.DID OR E.ID = D.LVL",
         "SELECT E.ID, D.DID FROM E, D WHERE E.DEPT + 0 = D.DID OR E.ID + 0 = D.LVL",
         {"1,10", "2,20", "3,10", "3,30"}},
        {"SELECT T.A, U.Y FROM T, U WHERE T.A = U.X", "SELECT T.A, U.Y FROM T, U WHERE T.A + 0 = U.X",
         {"1,'a'", "1,'b'", "2,'c'", "4,'e'"}},
        {"SELECT T.A, U.Y FROM T, U WHERE T.B = U.X", "SELECT T.A, U.Y FROM T, U WHERE T.B + 0 = U.X", {"1,'d'"}},
        {"SELECT U.Y, E.ID FROM U, E WHERE U.Z = E.ID", "SELECT U.Y, E.ID FROM U, E WHERE U.Z + 0 = E.ID",
         {"'a',1", "'b',2", "'d',1", "'e',1"}},
        {"SELECT T.A, U.Y FROM T LEFT JOIN U ON T.A = U.X",
         "SELECT T.A, U.Y FROM T LEFT JOIN U ON T.A + 0 = U.X", {"1,'a'", "1,'b'", "2,'c'", "3,NULL", "4,'e'"}},
        {"SELECT E.ID, D.DNAME FROM E LEFT JOIN D ON E.DEPT = D.DID",
         "SELECT E.ID, D.DNAME FROM E LEFT JOIN D ON E.DEPT + 0 = D.DID", {"1,'x'", "2,'y'", "3,'x'", "4,NULL"}},
        {"SELECT T.A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.X = T.A)",
         "SELECT T.A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.X = T.A + 0)", {"1", "2", "4"}},
        {"SELECT E.ID, (SELECT COUNT(*) FROM D WHERE D.DID = E.DEPT) FROM E",
         "SELECT E.ID, (SELECT COUNT(*) FROM D WHERE D.DID = E.DEPT + 0) FROM E", {"1,1", "2,1", "3,1", "4,0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorted(c.fast), c.rows) << c.fast;
        EXPECT_EQ(sorted(c.plain), c.rows) << c.plain;
    }
}

TEST_F(sql_realhost_join, star_items_over_pairs_and_computed_columns)
{
    tables();
    const joincase cases[] = {
        {"SELECT T.* FROM T LEFT JOIN U ON T.B = U.X", {"1,10", "2,20", "3,30", "4,40"}},
        {"SELECT U.* FROM T LEFT OUTER JOIN U ON T.A = U.X", {"1,'a',1", "1,'b',2", "2,'c',NULL", "4,'e',1", "NULL,NULL,NULL"}},
        {"SELECT U.*, T.A FROM T LEFT JOIN U ON T.A = U.X WHERE U.Y = 'c'", {"2,'c',NULL,2"}},
        {"SELECT T.*, U.Y FROM T LEFT JOIN U ON T.B = U.X WHERE U.Y IS NOT NULL", {"1,10,'d'"}},
        {"SELECT * FROM TP", {"2.,1,10", "3.,2,20", "4.,3,30", "5.,4,40"}},
        {"SELECT TP.* FROM TP WHERE AP > 3", {"4.,3,30", "5.,4,40"}},
        {"SELECT * FROM TP, U WHERE TP.AP = U.X", {"2.,1,10,2,'c',NULL", "4.,3,30,4,'e',1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorted(c.sql), c.rows) << c.sql;
    // T's pseudo columns through the pair are T's.
    EXPECT_EQ(sorted("SELECT T.ROWID, T.A FROM T LEFT JOIN U ON T.B = U.X"), sorted("SELECT ROWID, A FROM T"));
    EXPECT_EQ(sorted("SELECT T.ROWVER, U.Y FROM T LEFT JOIN U ON T.A = U.X WHERE T.A = 3"),
              sorted("SELECT ROWVER, NULL FROM T WHERE A = 3"));
}

// The trace names the columns the parameter condition tests.
TEST_F(sql_realhost_join, parameter_condition_in_the_trace)
{
    tables();
    rs_sysi_setsqlinfo(cd, 3, "pcond.txt");
    EXPECT_EQ(query("SELECT T.A, U.Y FROM T LEFT JOIN U ON T.A = U.X WHERE U.Y = 'a'"), rows_t{"1,'a'"});
    rs_sysi_setsqlinfo(cd, 0, nullptr);
    std::ifstream in("pcond.txt");
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(out.find("Parameter condition: Y = 'a'\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("ROWVER"), std::string::npos) << out;
}

}  // namespace

namespace {

// A randomised pass over joins with LEFT JOIN, star items, views and
// pseudo columns: each generated query is compared with the same join
// read without its WHERE and filtered here.  A short pass with a fixed
// seed runs by default; TAV_LONG_TESTS runs a long one.
class sql_realhost_joinrand : public sql_realhost {
protected:
    using cells_t = std::vector<std::string>;

    struct column {
        const char* name;
        bool text;
    };
    struct source {
        const char* name;
        std::vector<column> cols;
        bool base;  // a table: it has ROWID
    };
    // One test of a WHERE: on column a (and b for an equality of two
    // columns), in the reference row's extra cells.
    struct atom {
        std::string sql;
        int a = -1, b = -1;
        enum { EQ, LT, GT, NE, ISNULL, NOTNULL, PLUS1EQ, LIKEPREFIX, COLEQ } op = EQ;
        long k = 0;
        std::string s;
    };

    std::mt19937 rng{20261217};
    std::vector<source> sources;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    std::string intval() { return pick(6) == 0 ? "NULL" : std::to_string(pick(5)); }
    std::string textval()
    {
        static const char* const v[] = {"NULL", "'a'", "'b'", "'ab'", "'ba'"};
        return v[pick(5)];
    }

    void schema()
    {
        ASSERT_EQ(exec("CREATE TABLE R1 (A INTEGER, B INTEGER, C VARCHAR(3))"), 0) << errtext();
        ASSERT_EQ(exec("CREATE TABLE R2 (X INTEGER, Y INTEGER, S VARCHAR(3))"), 0) << errtext();
        ASSERT_EQ(exec("CREATE INDEX R2X ON R2 (X)"), 0) << errtext();
        ASSERT_EQ(exec("CREATE TABLE R3 (P INTEGER, Q INTEGER)"), 0) << errtext();
        for (int i = 0; i < 8; i++)
            ASSERT_EQ(exec("INSERT INTO R1 VALUES (" + intval() + ", " + intval() + ", " + textval() + ")"), 0)
                << errtext();
        for (int i = 0; i < 8; i++)
            ASSERT_EQ(exec("INSERT INTO R2 VALUES (" + intval() + ", " + intval() + ", " + textval() + ")"), 0)
                << errtext();
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(exec("INSERT INTO R3 VALUES (" + intval() + ", " + intval() + ")"), 0) << errtext();
        const char* const views[] = {
            "CREATE VIEW V12 AS SELECT * FROM R1, R2 WHERE R1.A = R2.X",
            "CREATE VIEW V21 AS SELECT R2.*, R1.B FROM R1, R2 WHERE R1.B = R2.Y",
            "CREATE VIEW VL AS SELECT * FROM R1 LEFT JOIN R2 ON R1.A = R2.X",
            "CREATE VIEW VC AS SELECT A + 1 AS AP, R1.* FROM R1",
            "CREATE VIEW VR AS SELECT R3.*, V21.S FROM R3, V21 WHERE R3.P = V21.X",
            "CREATE VIEW VLQ AS SELECT R2.*, R1.A FROM R1 LEFT JOIN R2 ON R1.B = R2.Y",
            "CREATE VIEW VN (N1, N2, N3) AS SELECT R2.* FROM R3, R2 WHERE R3.Q = R2.X",
            "CREATE VIEW VU AS SELECT * FROM R1 UNION ALL SELECT R2.* FROM R2 WHERE X > 1",
            "CREATE VIEW VD AS SELECT DISTINCT R1.* FROM R1, R3 WHERE R1.A = R3.P",
        };
        for (const char* v : views)
            ASSERT_EQ(exec(v), 0) << v << ": " << errtext();
        const column a{"A", false}, b{"B", false}, c{"C", true}, x{"X", false}, y{"Y", false}, s{"S", true},
            p{"P", false}, q{"Q", false}, ap{"AP", false}, n1{"N1", false}, n2{"N2", false}, n3{"N3", true};
        sources = {
            {"R1", {a, b, c}, true},           {"R2", {x, y, s}, true},
            {"R3", {p, q}, true},              {"V12", {a, b, c, x, y, s}, false},
            {"V21", {x, y, s, b}, false},      {"VL", {a, b, c, x, y, s}, false},
            {"VC", {ap, a, b, c}, false},      {"VR", {p, q, s}, false},
            {"VLQ", {x, y, s, a}, false},      {"VN", {n1, n2, n3}, false},
            {"VU", {a, b, c}, false},          {"VD", {a, b, c}, false},
        };
    }

    // The rows of a query as cells (SQL literals); one cell "error N"
    // when it failed.
    std::vector<cells_t> cells(const std::string& sql)
    {
        std::vector<cells_t> out;
        sql_stmt_t* st = sql_stmt_prepare(cd, sys, trans, sql.c_str());
        if (st == nullptr) {
            out.push_back({"error " + std::to_string(sys->errcode)});
            EXPECT_EQ(run("ROLLBACK WORK"), 0);
            return out;
        }
        rs_ttype_t* tt = sql_stmt_resulttype(cd, sys, st);
        const sql_dmf_t* d = sys->dmf;
        int n = d->ttype_ncols(cd, tt);
        for (rs_tval_t* r = sql_cursor_fetchnext(cd, sys, st); r != nullptr; r = sql_cursor_fetchnext(cd, sys, st)) {
            cells_t row;
            for (int col = 0; col < n; col++) {
                rs_atype_t* at = d->ttype_coltype(cd, tt, col);
                char* v = d->aval_totext(cd, at, d->tval_aval(cd, tt, r, col));
                row.emplace_back(v != nullptr ? v : "?");
                d->mem_free(cd, v);
            }
            out.push_back(std::move(row));
        }
        bool failed = sql_stmt_failed(st) != 0;
        if (failed)
            out.push_back({"error " + std::to_string(sys->errcode)});
        sql_stmt_free(cd, sys, st);
        EXPECT_EQ(run(failed ? "ROLLBACK WORK" : "COMMIT WORK"), 0) << errtext();
        return out;
    }

    static bool isnull(const std::string& v) { return v == "NULL"; }
    static long num(const std::string& v) { return std::strtol(v.c_str(), nullptr, 10); }
    static std::string unquote(const std::string& v)
    {
        return v.size() >= 2 && v.front() == '\'' ? v.substr(1, v.size() - 2) : v;
    }

    // 0 false, 1 true, 2 unknown.
    static int eval(const atom& t, const cells_t& extra)
    {
        const std::string& v = extra[t.a];
        switch (t.op) {
        case atom::ISNULL: return isnull(v) ? 1 : 0;
        case atom::NOTNULL: return isnull(v) ? 0 : 1;
        default: break;
        }
        if (isnull(v))
            return 2;
        switch (t.op) {
        case atom::EQ: return t.s.empty() ? num(v) == t.k : unquote(v) == t.s;
        case atom::LT: return num(v) < t.k;
        case atom::GT: return num(v) > t.k;
        case atom::NE: return num(v) != t.k;
        case atom::PLUS1EQ: return num(v) + 1 == t.k;
        case atom::LIKEPREFIX: return unquote(v).compare(0, t.s.size(), t.s) == 0;
        case atom::COLEQ: return isnull(extra[t.b]) ? 2 : num(v) == num(extra[t.b]);
        default: return 2;
        }
    }

    // One generated query and its check; false (with the statement, the
    // expected and the given rows reported) when they differ.
    bool one_query()
    {
        // FROM: one source, two side by side, a LEFT JOIN pair, or a pair
        // beside a source.
        int shape = pick(4);
        int nsrc = shape == 0 ? 1 : shape == 3 ? 3 : 2;
        std::vector<int> used;
        while (static_cast<int>(used.size()) < nsrc) {
            int s = pick(static_cast<int>(sources.size()));
            if (std::find(used.begin(), used.end(), s) == used.end())
                used.push_back(s);
        }
        // Now and then a source goes by an alias, which every reference
        // then uses.
        std::vector<std::string> refname(sources.size());
        std::vector<std::string> item(sources.size());
        for (std::size_t i = 0; i < used.size(); i++) {
            int u = used[i];
            bool alias = pick(4) == 0;
            refname[u] = alias ? "Q" + std::to_string(i) : sources[u].name;
            item[u] = alias ? std::string(sources[u].name) + " " + refname[u] : sources[u].name;
        }
        auto qual = [&](int src, int col) { return refname[src] + "." + sources[src].cols[col].name; };
        auto intcol = [&](int src) {
            for (;;) {
                int c = pick(static_cast<int>(sources[src].cols.size()));
                if (!sources[src].cols[c].text)
                    return c;
            }
        };
        std::string from;
        int right = -1;  // the source on the right of a LEFT JOIN
        if (shape == 0) {
            from = item[used[0]];
        } else if (shape == 1) {
            from = item[used[0]] + ", " + item[used[1]];
        } else {
            int l = used[nsrc - 2], r = used[nsrc - 1];
            right = r;
            std::string pair =
                item[l] + " LEFT JOIN " + item[r] + " ON " + qual(l, intcol(l)) + " = " + qual(r, intcol(r));
            from = shape == 2 ? pair : pick(2) == 0 ? item[used[0]] + ", " + pair : pair + ", " + item[used[0]];
        }

        // The select list: *, a qualified star, or columns (a pseudo
        // column among them now and then).
        std::string sel;
        int kind = pick(4);
        if (kind == 0) {
            sel = "*";
        } else if (kind == 1) {
            int s = used[pick(nsrc)];
            sel = refname[s] + ".*";
            if (pick(2) == 0) {
                int t = used[pick(nsrc)];
                sel += ", " + qual(t, pick(static_cast<int>(sources[t].cols.size())));
            }
        } else {
            int n = 1 + pick(3);
            for (int i = 0; i < n; i++) {
                int s = used[pick(nsrc)];
                sel += (i > 0 ? ", " : "") + qual(s, pick(static_cast<int>(sources[s].cols.size())));
            }
            int s = used[pick(nsrc)];
            if (sources[s].base && pick(3) == 0)
                sel += ", " + refname[s] + (pick(2) == 0 ? ".ROWID" : ".ROWVER");
            if (pick(4) == 0)
                sel += ", " + qual(s, intcol(s)) + " + 1";
        }

        // WHERE: one to three tests, ANDed or ORed.
        std::vector<std::string> extra;  // the columns the tests read
        auto slot = [&](const std::string& c) {
            auto it = std::find(extra.begin(), extra.end(), c);
            if (it != extra.end())
                return static_cast<int>(it - extra.begin());
            extra.push_back(c);
            return static_cast<int>(extra.size()) - 1;
        };
        auto make_atom = [&]() {
            atom t;
            int s = used[pick(nsrc)];
            if (nsrc > 1 && pick(4) == 0) {
                int s2 = used[pick(nsrc)];
                if (s2 != s) {
                    std::string c1 = qual(s, intcol(s)), c2 = qual(s2, intcol(s2));
                    t.op = atom::COLEQ;
                    t.a = slot(c1);
                    t.b = slot(c2);
                    t.sql = c1 + " = " + c2;
                    return t;
                }
            }
            if (s == right && sources[s].base && pick(4) == 0) {
                // The right table's pseudo column: NULL in the partner row.
                std::string c = refname[s] + (pick(2) == 0 ? ".ROWID" : ".ROWVER");
                t.op = pick(2) == 0 ? atom::ISNULL : atom::NOTNULL;
                t.a = slot(c);
                t.sql = c + (t.op == atom::ISNULL ? " IS NULL" : " IS NOT NULL");
                return t;
            }
            int col = pick(static_cast<int>(sources[s].cols.size()));
            std::string c = qual(s, col);
            t.a = slot(c);
            if (sources[s].cols[col].text) {
                static const char* const lits[] = {"a", "b", "ab"};
                t.s = lits[pick(3)];
                switch (pick(4)) {
                case 0: t.op = atom::ISNULL; t.sql = c + " IS NULL"; break;
                case 1: t.op = atom::NOTNULL; t.sql = c + " IS NOT NULL"; break;
                case 2: t.op = atom::LIKEPREFIX; t.sql = c + " LIKE '" + t.s + "%'"; break;
                default: t.op = atom::EQ; t.sql = c + " = '" + t.s + "'"; break;
                }
                return t;
            }
            t.k = pick(5);
            std::string k = std::to_string(t.k);
            switch (pick(7)) {
            case 0: t.op = atom::ISNULL; t.sql = c + " IS NULL"; break;
            case 1: t.op = atom::NOTNULL; t.sql = c + " IS NOT NULL"; break;
            case 2: t.op = atom::LT; t.sql = c + " < " + k; break;
            case 3: t.op = atom::GT; t.sql = c + " > " + k; break;
            case 4: t.op = atom::NE; t.sql = c + " <> " + k; break;
            case 5: t.op = atom::PLUS1EQ; t.sql = c + " + 1 = " + k; break;
            default: t.op = atom::EQ; t.sql = c + " = " + k; break;
            }
            return t;
        };
        std::vector<atom> atoms{make_atom()};
        int more = pick(4);
        for (int i = 0; i < (more == 3 ? 2 : more == 2 ? 1 : 0); i++)
            atoms.push_back(make_atom());
        bool orred = atoms.size() > 1 && pick(3) == 0;
        std::string where = atoms[0].sql;
        for (std::size_t i = 1; i < atoms.size(); i++)
            where += (orred ? " OR " : " AND ") + atoms[i].sql;

        bool count = pick(6) == 0;
        std::string sql = "SELECT " + (count ? std::string("COUNT(*)") : sel) + " FROM " + from + " WHERE " + where;
        if (!count && pick(4) == 0) {
            // The rows are compared as sets; an ORDER unit above the join
            // must not change which.
            int s = used[pick(nsrc)];
            sql += " ORDER BY " + qual(s, pick(static_cast<int>(sources[s].cols.size()))) + (pick(2) ? " DESC" : "");
        }
        std::string ref = "SELECT " + sel;
        for (const std::string& e : extra)
            ref += ", " + e;
        ref += " FROM " + from;

        std::vector<cells_t> all = cells(ref);
        std::vector<cells_t> want;
        bool referr = !all.empty() && all.back().size() == 1 && all.back()[0].rfind("error ", 0) == 0;
        if (!referr) {
            for (cells_t& r : all) {
                cells_t e(r.end() - static_cast<long>(extra.size()), r.end());
                int v = eval(atoms[0], e);
                for (std::size_t i = 1; i < atoms.size(); i++) {
                    int w = eval(atoms[i], e);
                    v = orred ? (v == 1 || w == 1 ? 1 : v == 0 && w == 0 ? 0 : 2)
                              : (v == 0 || w == 0 ? 0 : v == 1 && w == 1 ? 1 : 2);
                }
                if (v != 1)
                    continue;
                r.resize(r.size() - extra.size());
                want.push_back(std::move(r));
            }
            if (count)
                want = {cells_t{std::to_string(want.size())}};
        }
        std::vector<cells_t> got = cells(sql);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        if (!referr && got == want)
            return true;
        auto show = [](const std::vector<cells_t>& rows) {
            std::string t;
            for (const cells_t& r : rows) {
                t += "  ";
                for (std::size_t i = 0; i < r.size(); i++)
                    t += (i > 0 ? "|" : "") + r[i];
                t += "\n";
            }
            return t;
        };
        ADD_FAILURE() << sql << "\nreference: " << ref << "\nexpected:\n"
                      << (referr ? "  (the reference failed: " + all.back()[0] + ")\n" : show(want)) << "got:\n"
                      << show(got);
        return false;
    }
};

TEST_F(sql_realhost_joinrand, generated_joins_match_their_unfiltered_reading)
{
    schema();
    const int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 3000 : 60;
    int failures = 0;
    for (int i = 0; i < rounds && failures < 10; i++)
        if (!one_query())
            failures++;
}

}  // namespace

namespace {

// Over an OR of key values the plan reads a UNION of key searches: the
// positioned change reaches the JOIN of the branch that stands on the row.
TEST_F(sql_realhost, positioned_change_through_a_union_of_key_searches)
{
    ASSERT_EQ(exec("CREATE TABLE TK (A INTEGER NOT NULL, B VARCHAR(5), PRIMARY KEY (A))"), 0) << errtext();
    sql_stmt_t* ins = sql_stmt_prepare(cd, sys, trans, "INSERT INTO TK VALUES (?, 'k')");
    ASSERT_NE(ins, nullptr) << errtext();
    const sql_dmf_t* d = sys->dmf;
    rs_atype_t* at = d->atype_create(cd, "INTEGER", nullptr, 1, nullptr);
    for (int i = 1; i <= 300; i++) {
        rs_aval_t* av = d->aval_fromtext(cd, at, std::to_string(i).c_str(), nullptr);
        ASSERT_TRUE(sql_stmt_setparam(cd, sys, ins, 0, at, av)) << errtext();
        d->aval_free(cd, at, av);
        ASSERT_TRUE(sql_stmt_execute(cd, sys, ins)) << errtext();
    }
    d->atype_free(cd, at);
    sql_stmt_free(cd, sys, ins);
    ASSERT_EQ(run("COMMIT WORK"), 0) << errtext();
    sql_stmt_t* c = sql_stmt_prepare(cd, sys, trans, "SELECT A FROM TK WHERE A = 10 OR A = 250");
    ASSERT_NE(c, nullptr) << errtext();
    ASSERT_TRUE(sql_cursor_setname(cd, sys, c, "CK"));
    rs_ttype_t* rt = sql_stmt_resulttype(cd, sys, c);
    EXPECT_EQ(text(rt, sql_cursor_fetchnext(cd, sys, c)), "10");
    ASSERT_EQ(c->graph->root->type, SQL_UNIT_OPT);
    EXPECT_EQ(c->graph->root->u.opt.chosen, 1) << "the UNION of key searches";
    EXPECT_EQ(run("UPDATE TK SET B = 'x' WHERE CURRENT OF CK"), 0) << errtext();
    EXPECT_EQ(text(rt, sql_cursor_fetchnext(cd, sys, c)), "250");
    EXPECT_EQ(run("DELETE FROM TK WHERE CURRENT OF CK"), 0) << errtext();
    sql_stmt_free(cd, sys, c);
    EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
    EXPECT_EQ(query("SELECT A, B FROM TK WHERE A = 10 OR A = 250 OR A = 11"), (rows_t{"10,'x'", "11,'k'"}));
}

}  // namespace

namespace {

// Positioned changes of one row in a row: each update starts from the row
// the one before left, through a cursor whose select list leaves the
// changed column out, on a table with and without a primary key; a
// delete after the updates removes the row.
TEST_F(sql_realhost, repeated_positioned_changes_of_one_row)
{
    ASSERT_EQ(exec("CREATE TABLE TP (A INTEGER NOT NULL, B INTEGER, C VARCHAR(8), PRIMARY KEY (A))"), 0)
        << errtext();
    ASSERT_EQ(exec("CREATE TABLE TN (A INTEGER NOT NULL, B INTEGER, C VARCHAR(8))"), 0) << errtext();
    for (const char* t : {"TP", "TN"}) {
        SCOPED_TRACE(t);
        for (int i = 1; i <= 3; i++)
            ASSERT_EQ(exec(std::string("INSERT INTO ") + t + " VALUES (" + std::to_string(i) + ", 0, 'c')"), 0)
                << errtext();
        sql_stmt_t* c = sql_stmt_prepare(cd, sys, trans, (std::string("SELECT A FROM ") + t + " WHERE A >= 2").c_str());
        ASSERT_NE(c, nullptr) << errtext();
        ASSERT_TRUE(sql_cursor_setname(cd, sys, c, "CR"));
        rs_ttype_t* rt = sql_stmt_resulttype(cd, sys, c);
        EXPECT_EQ(text(rt, sql_cursor_fetchnext(cd, sys, c)), "2");
        std::string upd = std::string("UPDATE ") + t + " SET B = B + 1, C = C || 'x' WHERE CURRENT OF CR";
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(run(upd), 0) << k << ": " << errtext();
        EXPECT_EQ(run(std::string("UPDATE ") + t + " SET B = B * 10 CHECK (B > 20) WHERE CURRENT OF CR"), 0)
            << errtext();
        EXPECT_EQ(text(rt, sql_cursor_fetchnext(cd, sys, c)), "3");
        EXPECT_EQ(run(upd), 0) << errtext();
        EXPECT_EQ(run(std::string("DELETE FROM ") + t + " WHERE CURRENT OF CR"), 0) << errtext();
        EXPECT_EQ(run(upd), 53) << "no longer on a row";
        EXPECT_EQ(sql_cursor_fetchnext(cd, sys, c), nullptr);
        sql_stmt_free(cd, sys, c);
        EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
        EXPECT_EQ(query(std::string("SELECT A, B, C FROM ") + t + " ORDER BY A"), (rows_t{"1,0,'c'", "2,30,'cxxx'"}));
    }
}

}  // namespace

namespace {

// A positioned UPDATE whose SET expressions read a column the cursor did
// not fetch, through views the cursor's JOIN does not merge (a check
// option keeps a view's JOIN apart): the column is read from the table
// cursor below however many JOINs stand above it, at the view's column
// position (the views list the table's columns in another order).
TEST_F(sql_realhost, positioned_update_reads_unfetched_columns_through_views)
{
    ASSERT_EQ(exec("CREATE TABLE TV (A INTEGER NOT NULL, B INTEGER, C INTEGER, PRIMARY KEY (A))"), 0) << errtext();
    const char* const setup[] = {
        "CREATE VIEW VC (X, Y, Z) AS SELECT C, B, A FROM TV WHERE A > 0 WITH CHECK OPTION",
        "CREATE VIEW VV AS SELECT Z, Y FROM VC WHERE Z < 100",
        "CREATE VIEW VVC AS SELECT Y, Z FROM VV WHERE Y >= 0 WITH CHECK OPTION",
        "INSERT INTO TV VALUES (1, 10, 100)",
        "INSERT INTO TV VALUES (2, 20, 200)",
    };
    for (const char* t : setup)
        ASSERT_EQ(exec(t), 0) << t << ": " << errtext();
    struct ucase {
        const char* cursor;  // fetches the row of A = 2 first
        const char* update;
        const char* after;   // TV's row of A = 2
    } cases[] = {
        {"SELECT Z FROM VC WHERE Z = 2", "UPDATE VC SET Y = Y + X WHERE CURRENT OF CV", "2,220,200"},
        {"SELECT Z FROM VV WHERE Z = 2", "UPDATE VV SET Y = Y + 1 WHERE CURRENT OF CV", "2,21,200"},
        {"SELECT Z FROM VVC WHERE Z = 2", "UPDATE VVC SET Y = Y * 2 WHERE CURRENT OF CV", "2,40,200"},
        {"SELECT Z FROM VVC WHERE Z = 2", "UPDATE VVC SET Y = Z + Y WHERE CURRENT OF CV", "2,22,200"},
    };
    for (const ucase& c : cases) {
        SCOPED_TRACE(c.cursor);
        ASSERT_EQ(exec("UPDATE TV SET B = 20 WHERE A = 2"), 0) << errtext();
        sql_stmt_t* cur = sql_stmt_prepare(cd, sys, trans, c.cursor);
        ASSERT_NE(cur, nullptr) << errtext();
        ASSERT_TRUE(sql_cursor_setname(cd, sys, cur, "CV"));
        EXPECT_NE(sql_cursor_fetchnext(cd, sys, cur), nullptr) << errtext();
        EXPECT_EQ(run(c.update), 0) << errtext();
        sql_stmt_free(cd, sys, cur);
        EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
        EXPECT_EQ(query("SELECT A, B, C FROM TV WHERE A = 2"), rows_t{c.after});
    }
    EXPECT_EQ(query("SELECT A, B, C FROM TV WHERE A = 1"), rows_t{"1,10,100"});
}

}  // namespace

namespace {

std::string* prof_out = nullptr;
void prof_capture(const char* text) { *prof_out += text; }

// The calls of a counter in the connection's profiling report, -1 when
// its line is missing or it is still running.
long prof_calls(rs_sysi_t* cd, const char* name)
{
    std::string text;
    prof_out = &text;
    su_prof_print(rs_sysi_prof(cd), prof_capture);
    prof_out = nullptr;
    if (text.find("Warning!") != std::string::npos)
        return -1;
    std::size_t at = text.find(std::string(name) + " ");
    if (at == std::string::npos)
        return -1;
    std::size_t secs = text.find("secs", at);
    return std::stol(text.substr(secs + 4));
}

// Each dictionary operation of a DDL statement runs under the
// connection's "dbe data dictionary" counter, stopped when it ends; a
// query leaves the counter alone.
TEST_F(sql_realhost, ddl_runs_under_the_data_dictionary_counter)
{
    ASSERT_NE(rs_sysi_prof(cd), nullptr);
    const char* statements[] = {
        "CREATE TABLE TD (A INTEGER, B VARCHAR(5))",
        "CREATE INDEX TD_B ON TD (B)",
        "CREATE VIEW VD AS SELECT A FROM TD",
        "DROP VIEW VD",
        "DROP INDEX TD_B",
        "DROP TABLE TD",
    };
    long before = prof_calls(cd, "dbe data dictionary");
    ASSERT_GE(before, 0);
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(exec(sql), 0) << errtext();
        long now = prof_calls(cd, "dbe data dictionary");
        EXPECT_GT(now, before);
        before = now;
    }
    fill();
    before = prof_calls(cd, "dbe data dictionary");
    EXPECT_EQ(query("SELECT COUNT(*) FROM T1"), rows_t{"5"});
    EXPECT_EQ(prof_calls(cd, "dbe data dictionary"), before);
}

}  // namespace


namespace {

// D holds 0 to 9; H (ID primary key, V with an index, P for width) gets
// 2,000 rows with ID = V = 0 to 1999 from D's fourfold product, committed
// and merged into the storage tree: many leaves in both trees' reach.
class sql_realhost_moves : public sql_realhost {
protected:
    dbe_db_t* db = nullptr;
    int merges = 0;

    void SetUp() override
    {
        sql_realhost::SetUp();
        db = rs_sysi_db(cd);
        ASSERT_NO_FATAL_FAILURE(make_dh(1));
        ASSERT_EQ(dbe_db_mergetoend(cd, db), 0);
    }

    // One change as the command line runs it, with a forced merge started
    // whenever none runs and advanced a step after every few steps of the
    // statement; the rows it changed, or -1 with the error code in *code.
    long change_amid_merges(const std::string& sql, int* code)
    {
        *code = 0;
        beginstmt();
        sql_stmt_t* s = sql_stmt_prepare(cd, sys, trans, sql.c_str());
        if (s == nullptr) {
            *code = sys->errcode;
            EXPECT_EQ(run("ROLLBACK WORK"), 0) << errtext();
            return -1;
        }
        bool ok = sql_stmt_executestart(cd, sys, s) != 0;
        int done = 0;
        for (long step = 0; ok && !done; step++) {
            ok = sql_stmt_executestep(cd, sys, s, &done) != 0;
            if (step % 16 == 0) {
                if (dbe_db_forcemerge(cd, db))
                    merges++;
                (void)dbe_db_mergeadvance(db, 1);
            }
        }
        long n = sql_stmt_rowcount(s);
        if (!ok)
            *code = sys->errcode;
        sql_stmt_free(cd, sys, s);
        EXPECT_EQ(dbe_db_getfatalerror(db), 0);
        if (!ok) {
            EXPECT_EQ(run("ROLLBACK WORK"), 0) << errtext();
            return -1;
        }
        int c = run("COMMIT WORK");
        if (c != 0) {
            *code = c;
            EXPECT_EQ(run("ROLLBACK WORK"), 0) << errtext();
            return -1;
        }
        return n;
    }
};

// Every row an UPDATE selects changes once, whatever way its key moves and
// whichever key the search reads, while merges move the committed key
// values between the trees under the search; each table is read back in
// full through both keys.  A DELETE through the moved values takes each
// row once as well, and a unique key judges the statement's end state.
TEST_F(sql_realhost_moves, each_selected_row_changes_once)
{
    struct step {
        const char* sql;
        long rows;  // the rows changed when code is 0
        int code;   // else the statement's error, the table unchanged
    };
    // The rows after a step: row i of the 2,000 (0 to 1999) holds
    // ID = a * i + b and V = c * i + d.
    struct linear {
        long a, b, c, d;
    };
    const struct {
        step s;
        linear after;
    } steps[] = {
        {{"UPDATE H SET ID = ID * 2 + 5000", 2000, 0}, {2, 5000, 1, 0}},
        {{"UPDATE H SET ID = V", 2000, 0}, {1, 0, 1, 0}},
        {{"UPDATE H SET ID = ID + 2000", 2000, 0}, {1, 2000, 1, 0}},
        {{"UPDATE H SET ID = ID + 1", 2000, 0}, {1, 2001, 1, 0}},
        {{"UPDATE H SET ID = ID + 1000000 WHERE ID >= 2001", 2000, 0}, {1, 1002001, 1, 0}},
        {{"UPDATE H SET ID = ID - 3000000", 2000, 0}, {1, -1997999, 1, 0}},
        {{"UPDATE H SET ID = 1999 - V", 2000, 0}, {-1, 1999, 1, 0}},
        {{"UPDATE H SET ID = 1999 - ID", 2000, 0}, {1, 0, 1, 0}},
        {{"UPDATE H SET ID = ID + 1 WHERE ID < 1999", 0, 39}, {1, 0, 1, 0}},
        {{"UPDATE H SET V = V + 1000000 WHERE V >= 0", 2000, 0}, {1, 0, 1, 1000000}},
        {{"UPDATE H SET V = V - 3000000 WHERE V >= 1000000", 2000, 0}, {1, 0, 1, -2000000}},
        {{"UPDATE H SET V = V + 2000001 WHERE V < 0", 2000, 0}, {1, 0, 1, 1}},
        {{"UPDATE H SET V = V + 1 WHERE V >= 1", 2000, 0}, {1, 0, 1, 2}},
        {{"UPDATE H SET V = V * 2 WHERE V > 0", 2000, 0}, {1, 0, 2, 4}},
    };
    for (const auto& t : steps) {
        SCOPED_TRACE(t.s.sql);
        int code = 0;
        long n = change_amid_merges(t.s.sql, &code);
        if (t.s.code != 0) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(code, t.s.code) << errtext();
        } else {
            ASSERT_EQ(n, t.s.rows) << errtext();
        }
        ASSERT_EQ(dbe_db_mergetoend(cd, db), 0);
        const linear& l = t.after;
        rows_t want;
        std::vector<std::pair<long, long>> byid;
        for (long i = 0; i < 2000; i++) {
            want.push_back(std::to_string(l.a * i + l.b) + "," + std::to_string(l.c * i + l.d));
            byid.emplace_back(l.a * i + l.b, l.c * i + l.d);
        }
        std::sort(byid.begin(), byid.end());
        rows_t wantbyid;
        for (const auto& p : byid)
            wantbyid.push_back(std::to_string(p.first) + "," + std::to_string(p.second) +
                               ",'a wide row, padded for many more leaves'");
        ASSERT_EQ(query("SELECT ID, V, P FROM H ORDER BY ID"), wantbyid) << "through the primary key";
        ASSERT_EQ(query("SELECT ID, V FROM H WHERE V >= -2000000 ORDER BY V"), want) << "through the index";
    }
    EXPECT_GT(merges, 3);
    int code = 0;
    EXPECT_EQ(change_amid_merges("DELETE FROM H WHERE V >= 2004", &code), 1000) << errtext();
    EXPECT_EQ(query("SELECT COUNT(*), MIN(V), MAX(V) FROM H"), rows_t{"1000,4,2002"});
}

// A cursor meets each row once when every row it is on is moved forward
// by a positioned UPDATE run as a statement of its own, and a row it
// meets after a positioned DELETE is the next one: the searches it opened
// do not see the statements that came after.
TEST_F(sql_realhost_moves, positioned_changes_meet_each_row_once)
{
    sql_stmt_t* c = sql_stmt_prepare(cd, sys, trans, "SELECT ID FROM H WHERE ID >= 0");
    ASSERT_NE(c, nullptr) << errtext();
    ASSERT_TRUE(sql_cursor_setname(cd, sys, c, "CM"));
    rs_ttype_t* rt = sql_stmt_resulttype(cd, sys, c);
    long seen = 0;
    for (rs_tval_t* r = sql_cursor_fetchnext(cd, sys, c); r != nullptr; r = sql_cursor_fetchnext(cd, sys, c)) {
        EXPECT_EQ(text(rt, r), std::to_string(seen));
        if (text(rt, r) != std::to_string(seen))
            break;
        const char* what = seen % 10 == 9 ? "DELETE FROM H WHERE CURRENT OF CM"
                                          : "UPDATE H SET ID = ID + 1000000 WHERE CURRENT OF CM";
        EXPECT_EQ(runstmt(what), 0) << errtext();
        if (seen % 64 == 0) {
            (void)dbe_db_forcemerge(cd, db);
            (void)dbe_db_mergeadvance(db, 1);
        }
        seen++;
    }
    EXPECT_FALSE(sql_stmt_failed(c)) << errtext();
    sql_stmt_free(cd, sys, c);
    EXPECT_EQ(seen, 2000);
    EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
    ASSERT_EQ(dbe_db_mergetoend(cd, db), 0);
    EXPECT_EQ(query("SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V), MAX(ID - V) FROM H"),
              rows_t{"1800,1000000,1001998,1000000,1000000"});
}

}  // namespace

}  // namespace sql_realhost_test
