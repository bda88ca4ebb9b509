// The real-host fixture of the SQL interpreter's tests: statements run
// through tb_srv_createsql's host table over a real database made in a
// scratch folder (the creation dialogue answered in a child of its own
// session, the tests then open it as DBA).  Each statement runs as a
// command line runs it: a transaction of its own (an INSERT, UPDATE or
// DELETE also as a statement of it), COMMIT WORK after success and
// ROLLBACK WORK after a failure.
#ifndef TESTS_TABLE_SQL_REALHOST_FIXTURE_H
#define TESTS_TABLE_SQL_REALHOST_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "services/ssdebug_scratch.h"
#include "sql/int01dmf.h"
#include "sql/int01mai.h"
#include "sql/int03gra.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "types/rs0sysi.h"

using rows_t = std::vector<std::string>;

class sql_realhost : public ssdebug_scratch {
protected:
    tb_tlicon_t* tcon = nullptr;
    rs_sysi_t* cd = nullptr;
    tb_trans_t* trans = nullptr;
    sql_sys_t* sys = nullptr;

    // The database's block size and cache size in tavro.ini.
    virtual int blocksize() const { return 2048; }
    virtual long cachesize() const { return 262144; }
    // More sections of tavro.ini ([Sorter], [SQL]), or none.
    virtual std::string extraini() const { return ""; }

    void SetUp() override
    {
        ssdebug_scratch::SetUp();
        std::ofstream("tavro.ini") << "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = " << blocksize()
                                   << "\nCacheSize = " << cachesize() << "\n[Logging]\nFileNameTemplate = t####.log\n"
                                   << extraini();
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
    // Begins a statement of the open transaction (beginning that first),
    // as the command line does before a change.
    void beginstmt()
    {
        su_err_t* err = nullptr;
        int begun = tb_trans_beginifneeded(cd, trans, &err);
        su_err_done(err);
        ASSERT_NE(begun, TB_TRANS_REFUSED);
        tb_trans_stmtbegin(cd, trans);
    }
    static bool ischange(const std::string& sql)
    {
        for (const char* w : {"INSERT ", "UPDATE ", "DELETE "})
            if (sql.compare(0, 7, w) == 0)
                return true;
        return false;
    }
    // One statement as a statement of the open transaction, committed
    // alone (rolled back alone after a failure): 0, or its error code.
    int runstmt(const std::string& sql)
    {
        beginstmt();
        int rc = run(sql);
        int done = 0;
        su_err_t* err = nullptr;
        while (!done) {
            int ok = rc == 0 ? tb_trans_stmtcommit(cd, trans, &done, &err)
                             : tb_trans_stmtrollback(cd, trans, &done, &err);
            if (!ok && rc == 0)
                rc = -1;
        }
        su_err_done(err);
        return rc;
    }
    // One statement in a transaction of its own: 0, or its error code
    // (the transaction rolled back).
    // D holds 0 to 9; H (ID primary key, V with an index, P for width) gets
    // 2,000 rows, V = 0 to 1999 and ID = idfactor * V, from D's fourfold
    // product: many leaves once merged.
    void make_dh(int idfactor)
    {
        ASSERT_EQ(exec("CREATE TABLE D (N INTEGER NOT NULL PRIMARY KEY)"), 0) << errtext();
        for (int i = 0; i < 10; i++)
            ASSERT_EQ(exec("INSERT INTO D VALUES (" + std::to_string(i) + ")"), 0) << errtext();
        ASSERT_EQ(exec("CREATE TABLE H (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, P VARCHAR(40))"), 0)
            << errtext();
        ASSERT_EQ(exec("CREATE INDEX HV ON H (V)"), 0) << errtext();
        const std::string v = "(A.N * 1000 + B.N * 100 + C.N * 10 + E.N)";
        ASSERT_EQ(exec("INSERT INTO H SELECT " + std::to_string(idfactor) + " * " + v + ", " + v +
                       ", 'a wide row, padded for many more leaves' FROM D A, D B, D C, D E WHERE A.N < 2"),
                  0)
            << errtext();
    }

    int exec(const std::string& sql)
    {
        if (ischange(sql))
            beginstmt();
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

    // sql prepared in the connection's transaction; NULL when it fails,
    // with "error N" added to out and the transaction rolled back.
    template <class Rows>
    sql_stmt_t* prepare_into(const std::string& sql, Rows& out)
    {
        sql_stmt_t* s = sql_stmt_prepare(cd, sys, trans, sql.c_str());
        if (s == nullptr) {
            out.push_back("error " + std::to_string(sys->errcode));
            EXPECT_EQ(run("ROLLBACK WORK"), 0);
        }
        return s;
    }

    // The rows of a query as "v1,v2" (SQL literals), then "error N" when a
    // fetch failed; in a transaction of its own.
    rows_t query(const std::string& sql)
    {
        rows_t out;
        sql_stmt_t* s = prepare_into(sql, out);
        if (s == nullptr)
            return out;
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

// The real host over the least SortArraySize, so that small tables reach
// the external sort, with a sorter folder in tavro.ini when sorter() says
// so, and with the sorts the host's external sorter makes (slot 95
// answering a sort) counted in sorts.  The statements use the host table
// counted, where a test may wrap more slots.
class sql_realhost_sorts : public sql_realhost {
protected:
    static inline int sorts = 0;
    sql_dmf_t counted{};

    virtual bool sorter() const = 0;
    std::string extraini() const override
    {
        return sorter() ? "[Sorter]\nTmpDir_1 = .\n[SQL]\nSortArraySize = 100\n" : "[SQL]\nSortArraySize = 100\n";
    }
    void SetUp() override
    {
        sql_realhost::SetUp();
        if (HasFatalFailure())
            return;
        counted = *sys->dmf;
        sort_create = counted.sort_create;
        counted.sort_create = counting_sort_create;
        sys->dmf = &counted;
        sorts = 0;
    }

private:
    static inline xs_sort_t* (*sort_create)(rs_sysi_t*, rs_ttype_t*, long, int, int, const int*, const int*) = nullptr;

    static xs_sort_t* counting_sort_create(rs_sysi_t* host, rs_ttype_t* ttype, long estrows, int exact, int ncols,
                                           const int* cols, const int* descflags)
    {
        xs_sort_t* s = sort_create(host, ttype, estrows, exact, ncols, cols, descflags);
        if (s != nullptr)
            sorts++;
        return s;
    }
};

#endif
