// sql_realhost: the SQL interpreter on the real table level for the SQL
// benchmarks.  sql_realhost_run makes a scratch folder with a tavro.ini
// (its sorter's temporary files go there too), and runs the body in a
// child of its own session whose standard input answers the new-database
// dialogue, so the first connect creates the database with its catalog
// through the interpreter; the body gets one user connection with an SQL
// system on it.  Statements run through sql_sys_execdirect and the
// statement calls; rows go in through tb_relh_insertsa (insert) or the
// table level's internal cursor (insertpairs).  A failure ends the
// benchmark with its message.  Benchmarks that make their database
// otherwise use sql_realhost alone, through connect and disconnect.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_newdb.h"
#include "services/ssdebug.h"
#include "services/ssthread.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01mai.h"
#include "table/tab0relh.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vad.h"
#include "types/uti0vai.h"

struct sql_realhost {
    tb_tlicon_t* tcon = nullptr;
    rs_sysi_t* cd = nullptr;
    tb_trans_t* trans = nullptr;
    sql_sys_t* sys = nullptr;
    sql_ctx_t ctx{};

    // Connects as user with an SQL system on the connection; a failure
    // ends the run.
    void connect(const char* user, const char* password) {
        tcon = tb_tlicon_connect("", user, password);
        if (tcon == nullptr) {
            fail("cannot connect");
        }
        cd = tb_tlicon_cd(tcon);
        trans = tb_tlicon_trans(tcon);
        sys = tb_srv_createsql(cd);
        ctx = sql_ctx_t{cd, sys, trans, 0};
    }

    void disconnect() {
        tb_srv_freesql(cd, sys);
        tb_tlicon_disconnect(tcon);
        *this = sql_realhost{};
    }

    [[noreturn]] void fail(const std::string& what) {
        int code = 0;
        int rscode = 0;
        const char* text = "";
        const char* rstext = "";
        if (sys != nullptr) {
            sql_sys_geterror(cd, sys, &code, &text, &rscode, &rstext);
        }
        std::fprintf(stderr, "bench: %s (SQL error %d: %s; %d: %s)\n", what.c_str(), code, text, rscode, rstext);
        std::fflush(nullptr);
        _exit(1);
    }

    // Runs a statement without a result set; a failure ends the run.
    void exec(const char* text) {
        if (!sql_sys_execdirect(cd, sys, trans, text)) {
            fail(std::string("statement failed: ") + text);
        }
    }

    // Fills the table with n rows of integer columns: fill(i, values)
    // gives row i's values, one per column in order.  Commits every
    // 10,000 rows.
    void insert(const char* table, int ncols, long n, const std::function<void(long, long*)>& fill) {
        su_err_t* err = nullptr;
        tb_relh_t* h = tb_relh_create(cd, table, nullptr, nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        if (h == nullptr) {
            fail(std::string("no table ") + table);
        }
        rs_ttype_t* tt = tb_relh_ttype(cd, h);
        int nattrs = static_cast<int>(rs_ttype_sql_nattrs(cd, tt));
        std::vector<int> given(static_cast<std::size_t>(nattrs), 0);
        for (int c = 0; c < ncols; c++) {
            given[static_cast<std::size_t>(c)] = 1;
        }
        rs_tval_t* tv = rs_tval_create(cd, tt);
        std::vector<long> v(static_cast<std::size_t>(ncols));
        for (long i = 0; i < n; i++) {
            fill(i, v.data());
            for (int c = 0; c < ncols; c++) {
                ss_byte_t buf[VA_LONGBUFSIZE];
                rs_tval_setva(cd, tt, tv, c, va_setlong(va_of(buf), static_cast<ss_int4_t>(v[static_cast<std::size_t>(c)])));
            }
            if (tb_relh_insertsa(cd, trans, h, tt, tv, given.data(), false, &err) != 1) {
                fail(std::string("insert into ") + table + " failed");
            }
            if ((i + 1) % 10000 == 0 || i + 1 == n) {
                exec("COMMIT WORK");
            }
        }
        rs_tval_free(cd, tt, tv);
        tb_relh_free(cd, h);
    }

    // Fills the table's integer columns cola and colb with n rows through
    // the table level's internal cursor: fill(i, &a, &b) gives row i's
    // values.  Commits every 10,000 rows and after the last.  0, or the
    // exit status of the step that failed: 4 the cursor, 5 a binding, 6 an
    // insert, 7 a commit.
    int insertpairs(const char* table, const char* cola, const char* colb, long n,
                    const std::function<void(long, ss_int4_t*, ss_int4_t*)>& fill) {
        tb_tlicur_t* cur = tb_tlicur_create(tcon, nullptr, table);
        if (cur == nullptr) {
            return 4;
        }
        ss_int4_t a = 0;
        ss_int4_t b = 0;
        if (tb_tlicur_bindint(cur, cola, &a) != 0 || tb_tlicur_bindint(cur, colb, &b) != 0) {
            return 5;
        }
        for (long i = 0; i < n; i++) {
            fill(i, &a, &b);
            if (tb_tlicur_insert(cur) != 0) {
                return 6;
            }
            if ((i % 10000 == 9999 || i == n - 1) && tb_tlicon_commit(tcon) != 0) {
                return 7;
            }
        }
        tb_tlicur_free(cur);
        return 0;
    }

    // Prepares and reads a SELECT to its end; the rows read.  each, when
    // given, sees every row.
    long select(const char* text, const std::function<void(sql_stmt_t*, rs_tval_t*)>& each = nullptr) {
        sql_stmt_t* stmt = sql_stmt_prepare(cd, sys, trans, text);
        if (stmt == nullptr) {
            fail(std::string("prepare failed: ") + text);
        }
        long n = 0;
        for (rs_tval_t* row; (row = sql_cursor_fetchnext(cd, sys, stmt)) != nullptr; n++) {
            if (each) {
                each(stmt, row);
            }
        }
        if (sql_stmt_failed(stmt)) {
            fail(std::string("fetch failed: ") + text);
        }
        sql_stmt_free(cd, sys, stmt);
        return n;
    }
};

inline double sql_realhost_since(std::chrono::steady_clock::time_point t0) {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return s > 0 ? s : 1e-9;
}

// Runs body on a new database in a scratch folder under base (or $TMPDIR,
// or /tmp); the process's exit status.
inline int sql_realhost_run(const char* base, const std::function<int(sql_realhost&)>& body) {
    std::string dir = bench_scratchname(base, "tav_sqlbench.XXXXXX");
    if (!bench_enterscratch(dir)) {
        std::fprintf(stderr, "bench: cannot make a scratch folder\n");
        return 1;
    }
    std::FILE* f = std::fopen("tavro.ini", "w");
    if (f == nullptr) {
        std::fprintf(stderr, "bench: cannot write tavro.ini\n");
        return 1;
    }
    std::fprintf(f,
                 "[IndexFile]\nFileSpec_1 = bench.db 2147483647\nCacheSize = 67108864\n"
                 "[Logging]\nFileNameTemplate = bench####.log\n[Sorter]\nTmpDir_1 = %s\n",
                 dir.c_str());
    std::fclose(f);
    int rc = bench_inchild("DBA", "SECRET1", [&body](int out) {
        SsStartHook();
        SsDbgInit();
        sql_realhost h;
        h.connect("DBA", "SECRET1");
        std::fflush(stdout);
        dup2(out, 1);
        int brc = body(h);
        h.disconnect();
        return brc;
    });
    // The sorter's files are gone with their sorts; the database's go here.
    if (!bench_leavescratch(dir)) {
        std::fprintf(stderr, "bench: files left in %s\n", dir.c_str());
    }
    return rc < 0 ? 1 : rc;
}
