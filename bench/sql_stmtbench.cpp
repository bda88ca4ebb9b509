// SQL statements on the real host (run by `make bench`, never by the test
// suite).  A new database is made in a scratch folder (the creation
// dialogue answered in a child without a terminal) and opened as DBA; the
// interpreter runs over tb_srv_createsql's host table.
//
// Scan: a table of 1,000,000 rows (ID INTEGER primary key, NAME VARCHAR,
// AMOUNT INTEGER, AMOUNT = ID % 100) is read by a prepared "SELECT ID,
// NAME FROM T WHERE AMOUNT = 7" fetched to the end, against a relation
// cursor (tb_relcur_*) with the same constraint and projection (the
// floor); 10,000 rows match.  Rounds are taken in turn, each side first
// in every other round, and each is reported by its best round.
//
// Insert: 100,000 executions of a prepared "INSERT INTO TS VALUES (?, ?,
// ?)", each after setting its three parameters, against tb_relh_insertsa
// of the same values into a table of the same shape (the floor), both
// committing every 10,000 rows (commits not timed), in runs of 1,000 rows
// taken in turn.
//
// Printed: the ratios (SQL time / floor time) and the times per row.
//
// Usage: sql_stmtbench [scratch directory] [scan rows] [insert rows]
// [rounds]   (default $TMPDIR or /tmp, 1000000, 100000, 3)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_newdb.h"
#include "bench/sql_realhost.h"
#include "services/su0error.h"
#include "sql/int01mai.h"
#include "table/tab0relc.h"
#include "table/tab0relh.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vai.h"

namespace {

constexpr long BATCH = 10000;  // rows per commit
constexpr long RUN = 1000;     // insert rows of one side before the other's turn

[[noreturn]] void die(const char* what, const char* more = nullptr) {
    std::fprintf(stderr, "bench: %s%s%s\n", what, more != nullptr ? ": " : "", more != nullptr ? more : "");
    std::exit(1);
}

// Makes the database in a child that answers the creation dialogue.
void createdatabase() {
    int rc = bench_inchild("DBA", "BENCHPW1", [](int) {
        tb_tlicon_t* t = tb_tlicon_connect("", "DBA", "BENCHPW1");
        if (t == nullptr) {
            return 1;
        }
        tb_tlicon_disconnect(t);
        return 0;
    });
    if (rc != 0) {
        die("cannot create the database");
    }
}

struct session : sql_realhost {
    session() { connect("DBA", "BENCHPW1"); }
    ~session() { disconnect(); }
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    void commit() { exec("COMMIT WORK"); }
};

// Values of one row: i, "name<i>", i % 100.
struct rowvalues {
    rs_atype_t* inttype;
    rs_atype_t* chartype;
    rs_aval_t* id;
    rs_aval_t* name;
    rs_aval_t* amount;

    explicit rowvalues(rs_sysi_t* cd)
        : inttype(rs_atype_createinteger(cd)), chartype(rs_atype_createvarchar(cd)),
          id(rs_aval_create(cd, inttype)), name(rs_aval_create(cd, chartype)), amount(rs_aval_create(cd, inttype)) {}
    void set(rs_sysi_t* cd, long i) {
        (void)rs_aval_setlong(cd, inttype, id, static_cast<ss_int4_t>(i));
        (void)rs_aval_setlong(cd, inttype, amount, static_cast<ss_int4_t>(i % 100));
        char s[40];
        int n = std::snprintf(s, sizeof s, "name%ld", i);
        ss_byte_t buf[64];
        (void)rs_aval_setva(cd, chartype, name, va_setdata(va_of(buf), s, static_cast<va_index_t>(n + 1)));
    }
    void free(rs_sysi_t* cd) {
        rs_aval_free(cd, inttype, id);
        rs_aval_free(cd, chartype, name);
        rs_aval_free(cd, inttype, amount);
        rs_atype_free(cd, inttype);
        rs_atype_free(cd, chartype);
    }
};

// The table-level insert of one table: its handle, row and given flags.
struct relinsert {
    tb_relh_t* h = nullptr;
    rs_ttype_t* tt = nullptr;
    rs_tval_t* row = nullptr;
    int given[5] = {1, 1, 1, 0, 0};  // ROWID and ROWVER not given

    relinsert(session& s, const char* table) {
        su_err_t* err = nullptr;
        h = tb_relh_create(s.cd, table, "DBA", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        if (h == nullptr) {
            die("cannot open the table", err != nullptr ? err->text : nullptr);
        }
        tt = tb_relh_ttype(s.cd, h);
        if (rs_ttype_sql_nattrs(s.cd, tt) != 5) {
            die("unexpected SQL columns");
        }
        row = rs_tval_create(s.cd, tt);
    }
    void insert(session& s, rowvalues& v) {
        rs_tval_setaval(s.cd, tt, row, rs_ttype_sqltophys(s.cd, tt, 0), v.id);
        rs_tval_setaval(s.cd, tt, row, rs_ttype_sqltophys(s.cd, tt, 1), v.name);
        rs_tval_setaval(s.cd, tt, row, rs_ttype_sqltophys(s.cd, tt, 2), v.amount);
        su_err_t* err = nullptr;
        if (tb_relh_insertsa(s.cd, s.trans, h, tt, row, given, false, &err) != 1) {
            die("tb_relh_insertsa failed", err != nullptr ? err->text : nullptr);
        }
    }
    void free(session& s) {
        rs_tval_free(s.cd, tt, row);
        tb_relh_free(s.cd, h);
    }
};

// ---- scan ---------------------------------------------------------------------------

double sqlscan(session& s, long* p_rows) {
    double t0 = bench_now();
    sql_stmt_t* st = sql_stmt_prepare(s.cd, s.sys, s.trans, "SELECT ID, NAME FROM T WHERE AMOUNT = 7");
    if (st == nullptr) {
        die("prepare failed", s.sys->errtext);
    }
    long n = 0;
    while (sql_cursor_fetchnext(s.cd, s.sys, st) != nullptr) {
        n++;
    }
    if (sql_stmt_failed(st)) {
        die("fetch failed", s.sys->errtext);
    }
    sql_stmt_free(s.cd, s.sys, st);
    double t = bench_now() - t0;
    s.commit();
    *p_rows = n;
    return t;
}

double relscan(session& s, long* p_rows) {
    double t0 = bench_now();
    su_err_t* err = nullptr;
    tb_relh_t* h = tb_relh_create(s.cd, "T", "DBA", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
    if (h == nullptr) {
        die("cannot open T", err != nullptr ? err->text : nullptr);
    }
    rs_atype_t* at = rs_atype_createinteger(s.cd);
    rs_aval_t* av = rs_aval_create(s.cd, at);
    (void)rs_aval_setlong(s.cd, at, av, 7);
    tb_relcur_t* cur = tb_relcur_create(s.cd, s.trans, h, TB_RELCUR_READ);
    static const int project[] = {0, 1, 2, -1};
    tb_relcur_project(s.cd, cur, project);
    tb_relcur_constr(s.cd, cur, 2, RS_RELOP_EQUAL, at, av, nullptr, nullptr);
    if (tb_relcur_open(s.cd, cur, &err) != 1) {
        die("tb_relcur_open failed", err != nullptr ? err->text : nullptr);
    }
    long n = 0;
    for (;;) {
        int done = 0;
        rs_tval_t* tv = tb_relcur_next(s.cd, cur, &done, &err);
        if (done == TB_RELCUR_AGAIN) {
            continue;
        }
        if (done == TB_RELCUR_ERROR) {
            die("tb_relcur_next failed", err != nullptr ? err->text : nullptr);
        }
        if (tv == nullptr) {
            break;
        }
        n++;
    }
    tb_relcur_free(s.cd, cur);
    tb_relh_free(s.cd, h);
    double t = bench_now() - t0;
    rs_aval_free(s.cd, at, av);
    rs_atype_free(s.cd, at);
    s.commit();
    *p_rows = n;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const char* base = argc > 1 ? argv[1] : nullptr;
    long scanrows = argc > 2 ? std::atol(argv[2]) : 1000000;
    long insrows = argc > 3 ? std::atol(argv[3]) : 100000;
    int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    std::string dir = bench_scratchname(base, "tav_sqlstmt.XXXXXX");
    if (!bench_enterscratch(dir) || !bench_writeini()) {
        die("cannot make the scratch folder");
    }
    createdatabase();
    {
        session s;
        s.exec("CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(20), AMOUNT INTEGER, PRIMARY KEY (ID))");
        s.exec("CREATE TABLE TS (ID INTEGER NOT NULL, NAME VARCHAR(20), AMOUNT INTEGER, PRIMARY KEY (ID))");
        s.exec("CREATE TABLE TR (ID INTEGER NOT NULL, NAME VARCHAR(20), AMOUNT INTEGER, PRIMARY KEY (ID))");
        s.commit();
        rowvalues v(s.cd);

        // The scan's table, filled through the table level.
        relinsert fill(s, "T");
        for (long i = 1; i <= scanrows; i++) {
            v.set(s.cd, i);
            fill.insert(s, v);
            if (i % BATCH == 0) {
                s.commit();
            }
        }
        s.commit();
        fill.free(s);
        double best_sql = 1e30;
        double best_rel = 1e30;
        long nsql = 0;
        long nrel = 0;
        for (int r = 0; r < rounds; r++) {
            if (r % 2 == 0) {
                best_sql = std::min(best_sql, sqlscan(s, &nsql));
                best_rel = std::min(best_rel, relscan(s, &nrel));
            } else {
                best_rel = std::min(best_rel, relscan(s, &nrel));
                best_sql = std::min(best_sql, sqlscan(s, &nsql));
            }
        }
        if (nsql != nrel) {
            die("the two scans found different rows");
        }
        std::printf("sql scan: %ld rows, %ld matching: prepare and fetch %.1f ms, relation cursor %.1f ms;"
                    " ratio %.2f\n",
                    scanrows, nsql, best_sql * 1e3, best_rel * 1e3, best_sql / best_rel);

        // Inserts: the prepared statement against the table level.
        sql_stmt_t* ins = sql_stmt_prepare(s.cd, s.sys, s.trans, "INSERT INTO TS VALUES (?, ?, ?)");
        if (ins == nullptr) {
            die("prepare of the INSERT failed", s.sys->errtext);
        }
        relinsert rel(s, "TR");
        double t_sql = 0;
        double t_rel = 0;
        for (long done = 0; done < insrows;) {
            long n = std::min(RUN, insrows - done);
            for (int side = 0; side < 2; side++) {
                bool sqlside = (side == 0) == ((done / RUN) % 2 == 0);
                double t0 = bench_now();
                for (long i = done + 1; i <= done + n; i++) {
                    v.set(s.cd, i);
                    if (sqlside) {
                        if (!sql_stmt_setparam(s.cd, s.sys, ins, 0, v.inttype, v.id) ||
                            !sql_stmt_setparam(s.cd, s.sys, ins, 1, v.chartype, v.name) ||
                            !sql_stmt_setparam(s.cd, s.sys, ins, 2, v.inttype, v.amount) ||
                            !sql_stmt_execute(s.cd, s.sys, ins)) {
                            die("the INSERT failed", s.sys->errtext);
                        }
                    } else {
                        rel.insert(s, v);
                    }
                }
                (sqlside ? t_sql : t_rel) += bench_now() - t0;
            }
            done += n;
            if (done % BATCH == 0 || done == insrows) {
                s.commit();
            }
        }
        sql_stmt_free(s.cd, s.sys, ins);
        rel.free(s);
        s.commit();
        v.free(s.cd);
        std::printf("sql insert: %ld prepared executions with three parameters %.2f us/row, tb_relh_insertsa"
                    " %.2f us/row; ratio %.2f\n",
                    insrows, t_sql / static_cast<double>(insrows) * 1e6, t_rel / static_cast<double>(insrows) * 1e6,
                    t_sql / t_rel);
    }
    if (!bench_leavescratch(dir)) {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)std::system(cmd.c_str());
    }
    return 0;
}
