// Relation handle and relation cursor benchmark (run by `make bench`, never
// by the test suite).
//
// Two relations of the same five columns (INTEGER primary key, two
// VARCHARs, a DECIMAL and a VARBINARY, the insert road benchmark's row
// shape) with the pseudo columns ROWID and ROWVER, in one database opened
// as the table level opens it.  The same rows go into one relation through
// tb_relh_insertsa (every column given, normalisation 0, as the loader
// inserts) in a user connection's transaction, and into the other through
// dbe_rel_insert (the floor).  The two sides run in turn, 1,000 rows each
// and each first in every other run, so that the busy machine's changes of
// speed fall on both alike; each commits every 10,000 rows and the merge
// check runs between runs.  Only the insert calls are timed.
//
// Then the table-level relation's rows are read back by tb_relcur_next (a
// read cursor, the first call opening the search), against dbe_cursor_init
// and dbe_cursor_next over the same relation with the same projection (the
// floor), in rounds taken in turn; each side is reported by its best round.
// Two projections: every column, whose pseudo column values the table
// level makes per row, and the five stored columns alone.
//
// Printed: the ratios (table-level time / engine time), the times per
// row, and the allocations per row counted through the memory module's
// counter: of both insert roads, once over every row and once without the
// first commit's rows (while the engine's pools fill), and of every read.
// The table level's insert road adds no allocation of its own per row.
//
// Usage: tab0relh_bench [scratch directory] [rows] [rounds]   (default
// $TMPDIR or /tmp, 200000 rows, 3 read rounds)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "bench/bench_scratch.h"
#include "bench/bench_tabledb.h"
#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe4srch.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe6blob.h"
#include "engine/dbe8msg.h"
#include "services/ssqmem.h"
#include "services/su0error.h"
#include "services/su0inifi.h"
#include "services/su0list.h"
#include "services/su0prof.h"
#include "table/est1est.h"
#include "table/est1pla.h"
#include "table/tab0conn.h"
#include "table/tab0relc.h"
#include "table/tab0relh.h"
#include "table/tab0tran.h"
#include "table/tab1msg.h"
#include "tests/table/tab0conn_setup.h"
#include "types/dt1dfl.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0key.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sqli.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vai.h"

namespace {

constexpr long BATCH = 10000;   // rows per commit
constexpr long RUN = 1000;      // rows of one side before the other's turn
using bench_rows::NCOLS;

double wall()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

[[noreturn]] void dieerr(const char* what, su_err_t* err)
{
    std::fprintf(stderr, "bench: %s%s%s\n", what, err != nullptr ? ": " : "", err != nullptr ? err->text : "");
    std::exit(1);
}

// ---- the database as the table level opens it ------------------------------------

struct database : bench_tabledb {
    database() : bench_tabledb(false) {}
};

std::vector<rs_tval_t*> makerows(rs_sysi_t* cd, rs_ttype_t* tt, long n)
{
    std::vector<rs_tval_t*> rows(static_cast<std::size_t>(n));
    for (long i = 0; i < n; i++) {
        rows[static_cast<std::size_t>(i)] = rs_tval_create(cd, tt);
        if (!bench_rows::fillrow(cd, tt, rows[static_cast<std::size_t>(i)], i + 1)) {
            die("decimal value refused");
        }
    }
    return rows;
}

void freerows(rs_sysi_t* cd, rs_ttype_t* tt, std::vector<rs_tval_t*>& rows)
{
    for (rs_tval_t* tv : rows) {
        rs_tval_free(cd, tt, tv);
    }
    rows.clear();
}

int enginecommit(dbe_trx_t* trx)
{
    su_err_t* err = nullptr;
    int rc;
    while ((rc = dbe_trx_commit(trx, false, &err)) == DBE_RC_CONT) {
    }
    su_err_done(err);
    return rc;
}

void tablecommit(rs_sysi_t* cd, tb_trans_t* trans)
{
    su_err_t* err = nullptr;
    if (tab0conn_fx::commit(cd, trans, &err) != 1) {
        dieerr("the table-level commit failed", err);
    }
}

void mergecheck(rs_sysi_t* cd, dbe_db_t* db)
{
    if (dbe_db_getmergerounds(db) == 0) {
        return;
    }
    dbe_db_mergestart(cd, db);
    while (dbe_db_mergeadvance(db, 1) != 0) {
    }
    dbe_db_mergestop(db);
    if (dbe_db_getfatalerror(db) != 0) {
        die("the merge failed");
    }
}

// ---- inserts ---------------------------------------------------------------------

struct inserts {
    double t_table = 0;        // wall time in tb_relh_insertsa
    double t_engine = 0;       // wall time in dbe_rel_insert
    std::size_t a_table = 0;   // allocations in tb_relh_insertsa
    std::size_t a_engine = 0;  // allocations in dbe_rel_insert
    std::size_t a_tablewarm = 0;   // the same after the first commit
    std::size_t a_enginewarm = 0;
};

inserts runinserts(database& d, tb_relh_t* h, rs_relh_t* erel, long n)
{
    inserts res;
    rs_sysi_t* cd = d.user.tc_cd;
    tb_trans_t* trans = d.user.tc_trans;
    rs_ttype_t* tt = tb_relh_ttype(cd, h);
    rs_ttype_t* ett = rs_relh_ttype(d.syscd, erel);
    std::vector<rs_tval_t*> trows = makerows(cd, tt, n);
    std::vector<rs_tval_t*> erows = makerows(d.syscd, ett, n);
    int given[NCOLS + 2] = {1, 1, 1, 1, 1, 0, 0};  // ROWID and ROWVER not given
    if (rs_ttype_sql_nattrs(cd, tt) != NCOLS + 2) {
        die("unexpected SQL columns");
    }
    dbe_user_t* euser = rs_sysi_user(d.syscd);
    for (long done = 0; done < n;) {
        long m = std::min(BATCH, n - done);
        dbe_trx_t* trx = dbe_trx_begin(euser);
        for (long j = 0; j < m; j += RUN) {
            long k0 = done + j;
            long k1 = done + std::min(m, j + RUN);
            // The sides take the first turn in alternate runs.
            for (int turn = 0; turn < 2; turn++) {
                bool engine = turn == (k0 / RUN) % 2;
                mergecheck(d.syscd, d.db);
                std::size_t a0 = SsQmemAllocCount();
                double t0 = wall();
                if (engine) {
                    for (long k = k0; k < k1; k++) {
                        su_err_t* err = nullptr;
                        if (dbe_rel_insert(trx, erel, erows[static_cast<std::size_t>(k)], nullptr, &err) !=
                            DBE_RC_SUCC) {
                            dieerr("dbe_rel_insert failed", err);
                        }
                    }
                } else {
                    for (long k = k0; k < k1; k++) {
                        su_err_t* err = nullptr;
                        if (tb_relh_insertsa(cd, trans, h, tt, trows[static_cast<std::size_t>(k)], given, false,
                                             &err) != 1) {
                            dieerr("tb_relh_insertsa failed", err);
                        }
                    }
                }
                double t = wall() - t0;
                std::size_t a = SsQmemAllocCount() - a0;
                std::size_t warm = done > 0 ? a : 0;
                (engine ? res.t_engine : res.t_table) += t;
                (engine ? res.a_engine : res.a_table) += a;
                (engine ? res.a_enginewarm : res.a_tablewarm) += warm;
            }
        }
        if (enginecommit(trx) != 0) {
            die("the engine commit failed");
        }
        tablecommit(cd, trans);
        done += m;
    }
    freerows(cd, tt, trows);
    freerows(d.syscd, ett, erows);
    return res;
}

// ---- reads -----------------------------------------------------------------------

// tb_relcur_next over every row of h, projecting the SQL columns project
// (ended by -1; none: every column): the wall time, *p_rows the rows.
double tableread(database& d, tb_relh_t* h, const int* project, long* p_rows, std::size_t* p_allocs,
                 std::vector<int>* p_sellist)
{
    rs_sysi_t* cd = d.user.tc_cd;
    std::size_t a0 = SsQmemAllocCount();
    double t0 = wall();
    tb_relcur_t* cur = tb_relcur_create(cd, d.user.tc_trans, h, TB_RELCUR_READ);
    if (project != nullptr) {
        tb_relcur_project(cd, cur, project);
    }
    su_err_t* err = nullptr;
    if (tb_relcur_open(cd, cur, &err) != 1) {
        dieerr("tb_relcur_open failed", err);
    }
    long rows = 0;
    for (;;) {
        int done = 0;
        rs_tval_t* tv = tb_relcur_next(cd, cur, &done, &err);
        if (done == TB_RELCUR_AGAIN) {
            continue;
        }
        if (done == TB_RELCUR_ERROR) {
            dieerr("tb_relcur_next failed", err);
        }
        if (tv == nullptr) {
            break;
        }
        rows++;
    }
    double t = wall() - t0;
    *p_allocs = SsQmemAllocCount() - a0;
    if (p_sellist != nullptr) {
        p_sellist->clear();
        for (const int* s = cur->rc_sellist; *s != -1; s++) {
            p_sellist->push_back(*s);
        }
        p_sellist->push_back(-1);
    }
    tb_relcur_free(cd, cur);
    tablecommit(cd, d.user.tc_trans);
    *p_rows = rows;
    return t;
}

// The floor: dbe_cursor_init and dbe_cursor_next over every row of relh
// with projection sellist, planned without constraints.
double engineread(database& d, rs_relh_t* relh, const int* sellist, long* p_rows, std::size_t* p_allocs)
{
    rs_sysi_t* cd = d.syscd;
    rs_ttype_t* tt = rs_relh_ttype(cd, relh);
    su_list_t* conslist = su_list_init(nullptr);
    su_list_t* orderby = su_list_init(nullptr);
    rs_tval_t* tv = rs_tval_create(cd, tt);
    dbe_trx_t* trx = dbe_trx_begin(rs_sysi_user(cd));
    std::size_t a0 = SsQmemAllocCount();
    double t0 = wall();
    est_estimate_t* est = est_estimate(cd, relh, conslist, sellist, orderby, 0);
    rs_pla_t* plan = est_plan(cd, relh, est_key(cd, est), conslist, sellist);
    dbe_search_t* s = dbe_cursor_init(trx, tt, const_cast<int*>(sellist), plan, nullptr, 0, nullptr);
    rs_pla_done(cd, plan);
    long rows = 0;
    for (;;) {
        su_err_t* err = nullptr;
        int rc = dbe_cursor_next(s, trx, tv, nullptr, &err);
        if (rc == DBE_RC_FOUND) {
            rows++;
        } else if (rc == DBE_RC_END) {
            break;
        } else if (rc != DBE_RC_NOTFOUND && rc != DBE_RC_WAITLOCK) {
            dieerr("dbe_cursor_next failed", err);
        }
        su_err_done(err);
    }
    dbe_cursor_done(s, trx);
    double t = wall() - t0;
    *p_allocs = SsQmemAllocCount() - a0;
    est_free(cd, est);
    if (enginecommit(trx) != 0) {
        die("the engine commit failed");
    }
    rs_tval_free(cd, tt, tv);
    su_list_done(orderby);
    su_list_done(conslist);
    *p_rows = rows;
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dir = bench_scratchname(argc > 1 ? argv[1] : nullptr, "tav_relhbench.XXXXXX");
    long n = argc > 2 ? std::atol(argv[2]) : 200000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (n <= 0 || rounds <= 0) {
        die("the row count and the rounds must be positive");
    }
    if (!bench_enterscratch(dir)) {
        die("cannot make the scratch directory");
    }
    {
        database d;
        rs_relh_t* trel = d.addrelation("T");
        rs_relh_t* erel = d.addrelation("E");
        su_err_t* err = nullptr;
        tb_relh_t* h = tb_relh_create(d.user.tc_cd, "T", "BENCH", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        if (h == nullptr) {
            dieerr("tb_relh_create failed", err);
        }

        inserts ins = runinserts(d, h, erel, n);
        double nn = static_cast<double>(n);
        double warm = static_cast<double>(std::max(n - BATCH, 1L));
        std::printf("relation handle insert: %ld rows of five columns, tb_relh_insertsa %.3f s (%.2f us per row) "
                    "against dbe_rel_insert %.3f s (%.2f us per row); ratio %.2f\n",
                    n, ins.t_table, ins.t_table / nn * 1e6, ins.t_engine, ins.t_engine / nn * 1e6,
                    ins.t_engine > 0 ? ins.t_table / ins.t_engine : 0.0);
        // The table level's own: the difference over the warm rows, per row
        // and per later commit.  It is no per-row work of the handle: the
        // engine's block splits (its only allocations on this road) differ
        // a little between the two relations, and the table level begins
        // its transaction inside the first insert, the engine side outside
        // the count.
        long own = static_cast<long>(ins.a_tablewarm) - static_cast<long>(ins.a_enginewarm);
        long warmcommits = std::max((n - 1) / BATCH, 1L);
        std::printf("  allocations per row: tb_relh_insertsa %.3f (%.3f after the first commit), dbe_rel_insert "
                    "%.3f (%.3f); the table level's own %.3f per row (%ld in all, %.1f per later commit)\n",
                    static_cast<double>(ins.a_table) / nn, static_cast<double>(ins.a_tablewarm) / warm,
                    static_cast<double>(ins.a_engine) / nn, static_cast<double>(ins.a_enginewarm) / warm,
                    static_cast<double>(own) / warm, own,
                    static_cast<double>(own) / static_cast<double>(warmcommits));

        // Reads in turn, of every column (the pseudo columns ROWID and
        // ROWVER filled per row) and of the five stored columns alone; the
        // first table-level read of each gives the projection its floor
        // uses.
        static const int five[NCOLS + 1] = {0, 1, 2, 3, 4, -1};
        const int* projections[2] = {nullptr, five};
        const char* names[2] = {"every column", "the five columns"};
        for (int p = 0; p < 2; p++) {
            std::vector<int> sellist;
            double best_t = 0;
            double best_e = 0;
            for (int round = 1; round <= rounds; round++) {
                long trows = 0;
                long erows = 0;
                std::size_t ta = 0;
                std::size_t ea = 0;
                double tt = tableread(d, h, projections[p], &trows, &ta, round == 1 ? &sellist : nullptr);
                double te = engineread(d, trel, sellist.data(), &erows, &ea);
                if (trows != n || erows != n) {
                    std::fprintf(stderr, "bench: read %ld and %ld rows of %ld\n", trows, erows, n);
                    return 1;
                }
                std::printf("  read round %d, %s: tb_relcur_next %.3f s (%.3f allocations per row), "
                            "dbe_cursor_next %.3f s (%.3f)\n",
                            round, names[p], tt, static_cast<double>(ta) / nn, te, static_cast<double>(ea) / nn);
                best_t = round == 1 ? tt : std::min(best_t, tt);
                best_e = round == 1 ? te : std::min(best_e, te);
            }
            std::printf("relation cursor read, %s: %ld rows, tb_relcur_next %.3f s (%.2f us per row) against "
                        "dbe_cursor_next %.3f s (%.2f us per row); ratio %.2f (best of %d rounds each)\n",
                        names[p], n, best_t, best_t / nn * 1e6, best_e, best_e / nn * 1e6,
                        best_e > 0 ? best_t / best_e : 0.0, rounds);
        }
        tb_relh_free(d.user.tc_cd, h);
    }
    if (!bench_leavescratch(dir)) {
        die("cannot remove the scratch directory (files left in it)");
    }
    return 0;
}
