// Relation cursor renew benchmark (run by `make bench`, never by the test
// suite): the inner side of a key join, one renewed search per outer row.
//
// A relation of the insert benchmark's five columns (INTEGER primary key
// ID) holds 1,000 rows, inserted and committed through the table level and
// merged into the storage tree.  Each side then runs the same sequence of
// searches ID = v for v = 1, 2, ..., 1000, 1, 2, ... (an outer table read
// in key order over a key that cycles), projecting ID and NAME and
// fetching until the end of each search, in one transaction:
//   renew:  tb_relcur_renew, the projection, the constraint, the open, the
//           estimate answers, the search and the fetches: what a join's
//           TABLE unit asks of the table level per outer row through host
//           slot 117 today;
//   values: tb_relcur_renewvalues (the new value alone), the search and
//           the fetches;
//   floor:  the engine's part of it: dbe_cursor_restart of one engine
//           search over plans made beforehand (one per value), and
//           dbe_cursor_next until the end.
// The sides run in turn, 10,000 searches each, each first in every other
// turn, so that the busy machine's changes of speed fall on all alike.
//
// Printed: microseconds per search of each side, the ratios to the floor,
// and allocations per search.
//
// Usage: tab0relc_bench [scratch directory] [searches]   (default $TMPDIR or
// /tmp, 300000 searches)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "bench/bench_scratch.h"
#include "bench/bench_tabledb.h"
#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe4srch.h"
#include "engine/dbe8msg.h"
#include "services/ssqmem.h"
#include "services/su0error.h"
#include "services/su0list.h"
#include "table/est1est.h"
#include "table/est1pla.h"
#include "table/tab0relc.h"
#include "table/tab0relh.h"
#include "table/tab0tran.h"
#include "tests/table/tab0conn_setup.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0cons.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"

namespace {

constexpr long NROWS = 1000;
constexpr long TURN = 10000;   // searches of one side before the next one's turn
using bench_rows::NCOLS;

double wall() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

[[noreturn]] void dieerr(const char* what, su_err_t* err) {
    std::fprintf(stderr, "bench: %s%s%s\n", what, err != nullptr ? ": " : "", err != nullptr ? err->text : "");
    std::exit(1);
}

struct database : bench_tabledb {
    database() : bench_tabledb(false) {}
};

void tablecommit(rs_sysi_t* cd, tb_trans_t* trans) {
    su_err_t* err = nullptr;
    if (tab0conn_fx::commit(cd, trans, &err) != 1) {
        dieerr("the table-level commit failed", err);
    }
}

void merge(rs_sysi_t* cd, dbe_db_t* db) {
    dbe_db_mergestart(cd, db);
    while (dbe_db_mergeadvance(db, 1) != 0) {
    }
    dbe_db_mergestop(db);
    if (dbe_db_getfatalerror(db) != 0) {
        die("the merge failed");
    }
}

void fill(database& d, tb_relh_t* h) {
    rs_sysi_t* cd = d.user.tc_cd;
    rs_ttype_t* tt = tb_relh_ttype(cd, h);
    int given[NCOLS + 2] = {1, 1, 1, 1, 1, 0, 0};
    rs_tval_t* tv = rs_tval_create(cd, tt);
    for (long i = 1; i <= NROWS; i++) {
        if (!bench_rows::fillrow(cd, tt, tv, i)) {
            die("decimal value refused");
        }
        su_err_t* err = nullptr;
        if (tb_relh_insertsa(cd, d.user.tc_trans, h, tt, tv, given, false, &err) != 1) {
            dieerr("tb_relh_insertsa failed", err);
        }
    }
    rs_tval_free(cd, tt, tv);
    tablecommit(cd, d.user.tc_trans);
    merge(cd, d.db);
}

const int PROJECT[] = {0, 1, -1};  // SQL columns ID and NAME

struct side {
    double t = 0;
    std::size_t allocs = 0;
    long rows = 0;
};

// The value of search i.
long valueof(long i) { return i % NROWS + 1; }

// Fetches until the end: the rows.
long drain(rs_sysi_t* cd, tb_relcur_t* cur) {
    long rows = 0;
    for (;;) {
        int done = 0;
        su_err_t* err = nullptr;
        rs_tval_t* tv = tb_relcur_next(cd, cur, &done, &err);
        if (done == TB_RELCUR_AGAIN) {
            continue;
        }
        if (done == TB_RELCUR_ERROR) {
            dieerr("tb_relcur_next failed", err);
        }
        if (tv == nullptr) {
            return rows;
        }
        rows++;
    }
}

struct tableside {
    database& d;
    tb_relh_t* h;
    bool byvalues;
    tb_relcur_t* cur = nullptr;
    rs_atype_t* at = nullptr;
    rs_aval_t* av = nullptr;

    tableside(database& db, tb_relh_t* rh, bool values) : d(db), h(rh), byvalues(values) {
        rs_sysi_t* cd = d.user.tc_cd;
        at = rs_atype_copy(cd, rs_ttype_sql_atype(cd, tb_relh_ttype(cd, h), 0));
        av = rs_aval_create(cd, at);
    }
    ~tableside() {
        rs_sysi_t* cd = d.user.tc_cd;
        if (cur != nullptr) {
            tb_relcur_free(cd, cur);
        }
        rs_aval_free(cd, at, av);
        rs_atype_free(cd, at);
    }
    long search(long v) {
        rs_sysi_t* cd = d.user.tc_cd;
        tb_trans_t* trans = d.user.tc_trans;
        if (rs_aval_setlong(cd, at, av, static_cast<long>(v)) != 1) {
            die("value refused");
        }
        if (!(byvalues && cur != nullptr && tb_relcur_renewvalues(cd, cur, trans, 1, &at, &av))) {
            cur = tb_relcur_renew(cd, cur, trans, h, TB_RELCUR_READ);
            tb_relcur_project(cd, cur, PROJECT);
            tb_relcur_constr(cd, cur, 0, RS_RELOP_EQUAL, at, av, nullptr, nullptr);
            su_err_t* err = nullptr;
            if (tb_relcur_open(cd, cur, &err) != 1) {
                dieerr("tb_relcur_open failed", err);
            }
            ss_int4_t a = 0;
            ss_int4_t b = 0;
            (void)tb_relcur_estcost(cd, cur, &a, &b);
            (void)tb_relcur_estlines(cd, cur, &a);
        }
        tb_relcur_search(cd, cur);
        return drain(cd, cur);
    }
};

struct floorside {
    database& d;
    rs_relh_t* relh;
    std::vector<rs_pla_t*> plans;
    std::vector<int> sellist{0, 1, -1};
    rs_tval_t* tv;
    dbe_search_t* s = nullptr;

    floorside(database& db, rs_relh_t* r) : d(db), relh(r) {
        rs_sysi_t* cd = d.user.tc_cd;
        rs_ttype_t* tt = rs_relh_ttype(cd, relh);
        tv = rs_tval_create(cd, tt);
        rs_atype_t* at = rs_atype_copy(cd, rs_ttype_atype(cd, tt, 0));
        rs_aval_t* av = rs_aval_create(cd, at);
        su_list_t* orderby = su_list_init(nullptr);
        for (long v = 1; v <= NROWS; v++) {
            (void)rs_aval_setlong(cd, at, av, v);
            su_list_t* cons = su_list_init(nullptr);
            su_list_insertlast(cons, rs_cons_create(cd, RS_RELOP_EQUAL, 0, at, av, -1, at, nullptr));
            est_estimate_t* est = est_estimate(cd, relh, cons, sellist.data(), orderby, 0);
            plans.push_back(est_plan(cd, relh, est_key(cd, est), cons, sellist.data()));
            est_free(cd, est);
            rs_cons_free(cd, static_cast<rs_cons_t*>(su_list_removefirst(cons)));
            su_list_done(cons);
        }
        su_list_done(orderby);
        rs_aval_free(cd, at, av);
        rs_atype_free(cd, at);
    }
    ~floorside() {
        rs_sysi_t* cd = d.user.tc_cd;
        if (s != nullptr) {
            dbe_cursor_done(s, tb_trans_dbetrx(cd, d.user.tc_trans));
        }
        for (rs_pla_t* p : plans) {
            rs_pla_done(cd, p);
        }
        rs_tval_free(cd, rs_relh_ttype(cd, relh), tv);
    }
    long search(long v) {
        rs_sysi_t* cd = d.user.tc_cd;
        rs_ttype_t* tt = rs_relh_ttype(cd, relh);
        dbe_trx_t* trx = tb_trans_dbetrx(cd, d.user.tc_trans);
        rs_pla_t* plan = plans[static_cast<std::size_t>(v - 1)];
        if (s == nullptr || !dbe_cursor_restart(s, trx, tt, sellist.data(), plan, 0)) {
            if (s != nullptr) {
                dbe_cursor_done(s, trx);
            }
            s = dbe_cursor_init(trx, tt, sellist.data(), plan, nullptr, 0, nullptr);
        }
        long rows = 0;
        for (;;) {
            su_err_t* err = nullptr;
            int rc = dbe_cursor_next(s, trx, tv, nullptr, &err);
            if (rc == DBE_RC_FOUND) {
                rows++;
            } else if (rc == DBE_RC_END) {
                return rows;
            } else if (rc != DBE_RC_NOTFOUND) {
                dieerr("dbe_cursor_next failed", err);
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string dir = bench_scratchname(argc > 1 ? argv[1] : nullptr, "tav_relcbench.XXXXXX");
    long n = argc > 2 ? std::atol(argv[2]) : 300000;
    if (n <= 0) {
        die("the search count must be positive");
    }
    if (!bench_enterscratch(dir)) {
        die("cannot make the scratch directory");
    }
    {
        database d;
        rs_relh_t* relh = d.addrelation("D");
        su_err_t* err = nullptr;
        tb_relh_t* h = tb_relh_create(d.user.tc_cd, "D", "BENCH", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        if (h == nullptr) {
            dieerr("tb_relh_create failed", err);
        }
        fill(d, h);
        side res[3];
        {
            rs_sysi_t* cd = d.user.tc_cd;
            // The engine transaction the floor runs in is the table
            // level's, begun by a first search.
            tableside renew(d, h, false);
            (void)renew.search(1);
            if (tb_trans_dbetrx(cd, d.user.tc_trans) == nullptr) {
                die("no transaction");
            }
            tableside values(d, h, true);
            floorside floor(d, relh);
            for (long done = 0; done < n; done += TURN) {
                long m = std::min(TURN, n - done);
                for (int turn = 0; turn < 3; turn++) {
                    int which = static_cast<int>((turn + done / TURN) % 3);
                    std::size_t a0 = SsQmemAllocCount();
                    double t0 = wall();
                    long rows = 0;
                    for (long i = done; i < done + m; i++) {
                        long v = valueof(i);
                        rows += which == 0 ? renew.search(v) : which == 1 ? values.search(v) : floor.search(v);
                    }
                    res[which].t += wall() - t0;
                    res[which].allocs += SsQmemAllocCount() - a0;
                    res[which].rows += rows;
                }
            }
        }
        tablecommit(d.user.tc_cd, d.user.tc_trans);
        for (const side& s : res) {
            if (s.rows != n) {
                std::fprintf(stderr, "bench: %ld rows found in %ld searches\n", s.rows, n);
                return 1;
            }
        }
        double nn = static_cast<double>(n);
        const char* names[3] = {"renew, constraint and open", "new values only", "engine restart (floor)"};
        std::printf("relation cursor renew: %ld searches of one row each over %ld rows\n", n, NROWS);
        for (int i = 0; i < 3; i++) {
            std::printf("  %-28s %.3f s, %.3f us per search, ratio to the floor %.2f, %.2f allocations per search\n",
                        names[i], res[i].t, res[i].t / nn * 1e6, res[2].t > 0 ? res[i].t / res[2].t : 0.0,
                        static_cast<double>(res[i].allocs) / nn);
        }
        tb_relh_free(d.user.tc_cd, h);
    }
    if (!bench_leavescratch(dir)) {
        die("cannot remove the scratch directory (files left in it)");
    }
    return 0;
}
