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

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/ssdebug_scratch.h"
#include "services/su0prof.h"
#include "sql/int01dmf.h"
#include "sql/int01mai.h"
#include "sql/int03gra.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"
#include "types/rs0sysi.h"

namespace {

using rows_t = std::vector<std::string>;

class sql_realhost : public ssdebug_scratch {
protected:
    tb_tlicon_t* tcon = nullptr;
    rs_sysi_t* cd = nullptr;
    tb_trans_t* trans = nullptr;
    sql_sys_t* sys = nullptr;

    void SetUp() override
    {
        ssdebug_scratch::SetUp();
        std::ofstream("tavro.ini") << "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = 2048\n"
                                      "CacheSize = 262144\n[Logging]\nFileNameTemplate = t####.log\n";
        ASSERT_EQ(create(), 0) << "the new database";
        tcon = tb_tlicon_connect("", "DBA", "SECRET1");
        ASSERT_NE(tcon, nullptr);
        cd = tb_tlicon_cd(tcon);
        trans = tb_tlicon_trans(tcon);
        sys = tb_srv_createsql(cd);
        ASSERT_NE(sys, nullptr);
    }
    void TearDown() override
    {
        if (sys != nullptr) {
            EXPECT_EQ(sys->stmts, nullptr) << "a statement left behind";
            tb_srv_freesql(cd, sys);
        }
        if (tcon != nullptr)
            tb_tlicon_disconnect(tcon);
        ssdebug_scratch::TearDown();
    }

    // Makes the database in a child without a terminal that answers the
    // dialogue on standard input; its exit status.
    static int create()
    {
        std::ofstream("answers") << "y\nDBA\nSECRET1\nSECRET1\n";
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            int fi = open("answers", O_RDONLY);
            int fo = open("create.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fi, 0);
            dup2(fo, 1);
            dup2(fo, 2);
            tb_tlicon_t* t = tb_tlicon_connect("", "DBA", "SECRET1");
            if (t == nullptr)
                _exit(1);
            tb_tlicon_disconnect(t);
            std::fflush(nullptr);
            _exit(0);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    }

    int errcode() const { return sys->errcode; }
    std::string errtext() const
    {
        return std::to_string(sys->errcode) + " " + (sys->errtext != nullptr ? sys->errtext : "") + " [" +
               std::to_string(sys->rserrcode) + " " + (sys->rserrtext != nullptr ? sys->rserrtext : "") + "]";
    }

    // One statement inside the open transaction: 0, or its error code.
    int run(const std::string& sql)
    {
        return sql_sys_execdirect(cd, sys, trans, sql.c_str()) ? 0 : sys->errcode;
    }
    // One statement in a transaction of its own: 0, or its error code
    // (the transaction rolled back).
    int exec(const std::string& sql)
    {
        int rc = run(sql);
        if (rc != 0) {
            int saved = sys->errcode;
            EXPECT_EQ(run("ROLLBACK WORK"), 0) << errtext();
            return saved;
        }
        int c = run("COMMIT WORK");
        if (c != 0) {
            EXPECT_EQ(run("ROLLBACK WORK"), 0) << errtext();
            sys->errcode = c;
        }
        return c;
    }

    // The rows of a query as "v1,v2" (SQL literals), then "error N" when a
    // fetch failed; in a transaction of its own.
    rows_t query(const std::string& sql)
    {
        rows_t out;
        sql_stmt_t* s = sql_stmt_prepare(cd, sys, trans, sql.c_str());
        if (s == nullptr) {
            out.push_back("error " + std::to_string(sys->errcode));
            EXPECT_EQ(run("ROLLBACK WORK"), 0);
            return out;
        }
        rs_ttype_t* tt = sql_stmt_resulttype(cd, sys, s);
        const sql_dmf_t* d = sys->dmf;
        for (rs_tval_t* r = sql_cursor_fetchnext(cd, sys, s); r != nullptr; r = sql_cursor_fetchnext(cd, sys, s))
            out.push_back(text(tt, r));
        bool failed = sql_stmt_failed(s) != 0;
        if (failed)
            out.push_back("error " + std::to_string(sys->errcode));
        (void)d;
        sql_stmt_free(cd, sys, s);
        EXPECT_EQ(run(failed ? "ROLLBACK WORK" : "COMMIT WORK"), 0) << errtext();
        return out;
    }

    // T1 (A, B) with rows 1 to 5, committed.
    void fill()
    {
        ASSERT_EQ(exec("CREATE TABLE T1 (A INTEGER NOT NULL, B VARCHAR(10))"), 0) << errtext();
        for (int i = 1; i <= 5; i++)
            ASSERT_EQ(exec("INSERT INTO T1 VALUES (" + std::to_string(i) + ", 'r" + std::to_string(i) + "')"), 0)
                << errtext();
    }

    // A second user connection with an SQL system of its own.
    struct other {
        tb_tlicon_t* tcon = nullptr;
        rs_sysi_t* cd = nullptr;
        sql_sys_t* sys = nullptr;
        other(const char* user, const char* password)
        {
            tcon = tb_tlicon_connect("", user, password);
            if (tcon != nullptr) {
                cd = tb_tlicon_cd(tcon);
                sys = tb_srv_createsql(cd);
            }
        }
        ~other()
        {
            if (sys != nullptr)
                tb_srv_freesql(cd, sys);
            if (tcon != nullptr)
                tb_tlicon_disconnect(tcon);
        }
        // A statement in a transaction of its own; 0 or its error code.
        int exec(const std::string& sql)
        {
            tb_trans_t* tr = tb_tlicon_trans(tcon);
            int ok = sql_sys_execdirect(cd, sys, tr, sql.c_str());
            int code = ok ? 0 : sys->errcode;
            (void)sql_sys_execdirect(cd, sys, tr, ok ? "COMMIT WORK" : "ROLLBACK WORK");
            return code;
        }
        // The first row's first column of a query, or "error N".
        std::string first(const std::string& sql)
        {
            tb_trans_t* tr = tb_tlicon_trans(tcon);
            sql_stmt_t* s = sql_stmt_prepare(cd, sys, tr, sql.c_str());
            if (s == nullptr) {
                std::string e = "error " + std::to_string(sys->errcode);
                (void)sql_sys_execdirect(cd, sys, tr, "ROLLBACK WORK");
                return e;
            }
            rs_tval_t* r = sql_cursor_fetchnext(cd, sys, s);
            std::string v = "EOT";
            if (r != nullptr) {
                rs_ttype_t* tt = sql_stmt_resulttype(cd, sys, s);
                rs_atype_t* at = sys->dmf->ttype_coltype(cd, tt, 0);
                char* t = sys->dmf->aval_totext(cd, at, sys->dmf->tval_aval(cd, tt, r, 0));
                v = t;
                sys->dmf->mem_free(cd, t);
            } else if (sql_stmt_failed(s)) {
                v = "error " + std::to_string(sys->errcode);
            }
            sql_stmt_free(cd, sys, s);
            (void)sql_sys_execdirect(cd, sys, tr, "ROLLBACK WORK");
            return v;
        }
    };

    std::string text(rs_ttype_t* tt, rs_tval_t* r)
    {
        const sql_dmf_t* d = sys->dmf;
        std::string line;
        int n = d->ttype_ncols(cd, tt);
        for (int c = 0; c < n; c++) {
            rs_atype_t* at = d->ttype_coltype(cd, tt, c);
            char* v = d->aval_totext(cd, at, d->tval_aval(cd, tt, r, c));
            if (c > 0)
                line += ",";
            line += v != nullptr ? v : "?";
            d->mem_free(cd, v);
        }
        return line;
    }
};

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
