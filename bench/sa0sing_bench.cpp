// Record-interface insert benchmark (run by `make bench`, never by the test
// suite).
//
// A database made by the record interface's first connect (the dialogue's
// answers preset) holds two tables of the same five columns (INTEGER
// primary key, two VARCHARs, a DECIMAL and a VARBINARY, the insert road
// benchmarks' row shape).  The same rows go into one table through
// sa_cur_insert as the loader inserts them: every column bound as a text
// (the binary one as a dynamic data buffer), autocommit off and a commit
// every 10,000 rows, so each row is a statement of the batch; and into the
// other through tb_relh_insertsa of rows already converted (every column
// given, normalisation 0) in a transaction committed as often (the floor).
// A third table takes the same converted rows through tb_relh_insertsa,
// each inside a statement of its transaction as the record interface's
// batch writes are (the floor of a batch row, statement included).  The
// sides run in turn, 1,000 rows each, the first side changing from run to
// run, so that the busy machine's changes of speed fall on all alike;
// only the insert calls are timed.
//
// Printed: the ratios (record interface / floor, and / floor with the
// statement), the times per row, and the allocations per row counted
// through the memory module's counter on each side over the rows after the
// first commit.  The record interface's own road (binds resolved at the
// open, one reused row value) adds no allocation of its own; what the
// statement costs is the engine's.
//
// Usage: sa0sing_bench [scratch directory] [rows]   (default $TMPDIR or
// /tmp, 200000 rows)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_scratch.h"
#include "loader/sa0sing.h"
#include "loader/sa0uti.h"
#include "services/ssqmem.h"
#include "services/su0con.h"
#include "sql/int01mai.h"
#include "table/tab0relh.h"
#include "table/tab0srv.h"
#include "table/tab0tran.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"

namespace {

constexpr long BATCH = 10000;  // rows per commit
constexpr long RUN = 1000;     // rows of one side before the other's turn
constexpr int NCOLS = 5;

double wall() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

rs_sysi_t* cdof(sa_con_t* con) {
    rs_sysi_t* cd = nullptr;
    dbe_db_t* db = nullptr;
    sa_con_getdbhandles(con, &cd, &db);
    return cd;
}

void sql(sa_con_t* con, sql_sys_t* sys, const char* text) {
    rs_sysi_t* cd = cdof(con);
    tb_trans_t* trans = tb_trans_create(cd);
    if (!sql_sys_execdirect(cd, sys, trans, text) || sa_trans_endloop(cd, trans, 1, nullptr) != SA_RC_SUCC) {
        die(text);
    }
    tb_trans_free(cd, trans);
}

// The texts of row i: ID, NAME, TXT, AMOUNT and the four bytes of BIN.
struct rowtext {
    std::string v[NCOLS];
};

rowtext maketext(long i) {
    rowtext r;
    r.v[0] = std::to_string(i);
    r.v[1] = "name" + std::to_string(i);
    r.v[2] = "text, " + std::to_string(i);
    char amount[32];
    std::snprintf(amount, sizeof amount, "%ld.%02ld", i % 100000, i % 100);
    r.v[3] = amount;
    r.v[4].resize(4);
    for (int k = 0; k < 4; k++) {
        r.v[4][static_cast<std::size_t>(k)] = static_cast<char>((static_cast<unsigned long>(i) >> (24 - 8 * k)) & 0xff);
    }
    return r;
}

enum { SIDE_RI = 0, SIDE_FLOOR = 1, SIDE_STMT = 2, NSIDES = 3 };

struct result {
    double t[NSIDES] = {};
    std::size_t a[NSIDES] = {};
};

}  // namespace

int main(int argc, char** argv) {
    std::string dir = bench_scratchname(argc > 1 ? argv[1] : nullptr, "tav_sabench.XXXXXX");
    long n = argc > 2 ? std::atol(argv[2]) : 200000;
    if (n <= 0) {
        die("the row count must be positive");
    }
    if (!bench_enterscratch(dir)) {
        die("cannot make the scratch directory");
    }
    if (!bench_writeini()) {
        die("cannot write tavro.ini");
    }
    su_con_setdialoganswers("BENCH", "BENCHPW1");
    sa_con_t* con = sa_connect("", "BENCH", "BENCHPW1");
    su_con_setdialoganswers(nullptr, nullptr);
    if (con == nullptr) {
        die("cannot connect");
    }
    rs_sysi_t* cd = cdof(con);
    sql_sys_t* sys = tb_srv_createsql(cd);
    sql(con, sys, "CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), TXT VARCHAR(40), "
                  "AMOUNT DECIMAL(16,2), BIN VARBINARY(8))");
    sql(con, sys, "CREATE TABLE F (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), TXT VARCHAR(40), "
                  "AMOUNT DECIMAL(16,2), BIN VARBINARY(8))");
    sql(con, sys, "CREATE TABLE S (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), TXT VARCHAR(40), "
                  "AMOUNT DECIMAL(16,2), BIN VARBINARY(8))");
    tb_srv_freesql(cd, sys);

    std::vector<rowtext> texts(static_cast<std::size_t>(n));
    for (long i = 0; i < n; i++) {
        texts[static_cast<std::size_t>(i)] = maketext(i + 1);
    }

    // The record interface's cursor, bound as the loader binds.
    static const char* const names[NCOLS] = {"ID", "NAME", "TXT", "AMOUNT", "BIN"};
    sa_cur_t* cur = sa_cur_create(con, "R");
    if (cur == nullptr) {
        die("no cursor");
    }
    char* vars[NCOLS - 1] = {};
    int nullflags[NCOLS] = {};
    sa_dynva_t* bin = sa_dynva_new();
    for (int c = 0; c < NCOLS; c++) {
        int rc = c < NCOLS - 1 ? sa_cur_colbind_str(cur, names[c], &vars[c]) : sa_cur_colbind_dyndata(cur, names[c], bin);
        if (rc != SA_RC_SUCC || sa_cur_colsetnullflag(cur, names[c], &nullflags[c]) != SA_RC_SUCC) {
            die("binding failed");
        }
    }
    if (sa_cur_open(cur) != SA_RC_SUCC) {
        die("open failed");
    }

    // The floor: rows already converted, one per row, inserted by the
    // relation handle in a transaction of its own.
    su_err_t* err = nullptr;
    tb_relh_t* relh = tb_relh_create(cd, "F", nullptr, nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
    tb_relh_t* srelh = tb_relh_create(cd, "S", nullptr, nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
    if (relh == nullptr || srelh == nullptr) {
        die("no relation handle");
    }
    rs_ttype_t* tt = tb_relh_ttype(cd, relh);
    std::vector<int> given(static_cast<std::size_t>(rs_ttype_sql_nattrs(cd, tt)), 0);
    std::vector<rs_tval_t*> rows(static_cast<std::size_t>(n));
    for (long i = 0; i < n; i++) {
        rs_tval_t* tv = rs_tval_create(cd, tt);
        for (int c = 0; c < NCOLS; c++) {
            int ano = rs_ttype_sql_anobyname(cd, tt, names[c]);
            given[static_cast<std::size_t>(ano)] = 1;
            const std::string& v = texts[static_cast<std::size_t>(i)].v[c];
            if (!rs_aval_setchar(cd, rs_ttype_sql_atype(cd, tt, ano), rs_tval_sql_aval(cd, tt, tv, ano), v.data(),
                                 v.size())) {
                die("a floor value does not convert");
            }
        }
        rows[static_cast<std::size_t>(i)] = tv;
    }
    tb_trans_t* trans = tb_trans_create(cd);
    tb_trans_t* strans = tb_trans_create(cd);

    result res;
    double warm = 0;
    for (long done = 0; done < n;) {
        long m = std::min(BATCH, n - done);
        if (sa_con_autocommitoff(con) != SA_RC_SUCC) {
            die("autocommit off failed");
        }
        for (long j = 0; j < m; j += RUN) {
            long k0 = done + j;
            long k1 = done + std::min(m, j + RUN);
            for (int turn = 0; turn < NSIDES; turn++) {
                int side = static_cast<int>((turn + k0 / RUN) % NSIDES);
                std::size_t a0 = SsQmemAllocCount();
                double t0 = wall();
                if (side == SIDE_FLOOR) {
                    for (long k = k0; k < k1; k++) {
                        if (tb_relh_insertsa(cd, trans, relh, tt, rows[static_cast<std::size_t>(k)], given.data(),
                                             false, &err) != 1) {
                            die("tb_relh_insertsa failed");
                        }
                    }
                } else if (side == SIDE_STMT) {
                    for (long k = k0; k < k1; k++) {
                        if (tb_trans_beginifneeded(cd, strans, &err) == TB_TRANS_REFUSED) {
                            die("begin refused");
                        }
                        tb_trans_stmtbegin(cd, strans);
                        int fine = 0;
                        if (tb_relh_insertsa(cd, strans, srelh, tt, rows[static_cast<std::size_t>(k)], given.data(),
                                             false, &err) == 1) {
                            int sdone = 0;
                            do {
                                fine = tb_trans_stmtcommit(cd, strans, &sdone, &err);
                            } while (fine == 1 && sdone == 0);
                        }
                        if (fine != 1) {
                            die("the statement insert failed");
                        }
                    }
                } else {
                    for (long k = k0; k < k1; k++) {
                        rowtext& r = texts[static_cast<std::size_t>(k)];
                        for (int c = 0; c < NCOLS - 1; c++) {
                            vars[c] = r.v[c].data();
                        }
                        sa_dynva_alias(bin, r.v[4].data(), 4);
                        if (sa_cur_insert(cur) != SA_RC_SUCC) {
                            die("sa_cur_insert failed");
                        }
                    }
                }
                res.t[side] += wall() - t0;
                if (done > 0) {
                    res.a[side] += SsQmemAllocCount() - a0;
                }
            }
        }
        if (sa_commit(con) != SA_RC_SUCC || sa_trans_endloop(cd, trans, 1, nullptr) != SA_RC_SUCC ||
            sa_trans_endloop(cd, strans, 1, nullptr) != SA_RC_SUCC) {
            die("a commit failed");
        }
        if (done > 0) {
            warm += static_cast<double>(m);
        }
        done += m;
    }
    double nn = static_cast<double>(n);
    const double* t = res.t;
    std::printf("record interface insert: %ld rows of five columns, sa_cur_insert %.3f s (%.2f us per row) against "
                "tb_relh_insertsa %.3f s (%.2f us per row); ratio %.2f\n",
                n, t[SIDE_RI], t[SIDE_RI] / nn * 1e6, t[SIDE_FLOOR], t[SIDE_FLOOR] / nn * 1e6,
                t[SIDE_FLOOR] > 0 ? t[SIDE_RI] / t[SIDE_FLOOR] : 0.0);
    std::printf("  against tb_relh_insertsa in a statement each %.3f s (%.2f us per row); ratio %.2f\n", t[SIDE_STMT],
                t[SIDE_STMT] / nn * 1e6, t[SIDE_STMT] > 0 ? t[SIDE_RI] / t[SIDE_STMT] : 0.0);
    if (warm > 0) {
        std::printf("  allocations per row after the first commit: sa_cur_insert %.3f, tb_relh_insertsa %.3f, "
                    "in a statement %.3f\n",
                    static_cast<double>(res.a[SIDE_RI]) / warm, static_cast<double>(res.a[SIDE_FLOOR]) / warm,
                    static_cast<double>(res.a[SIDE_STMT]) / warm);
    }
    for (rs_tval_t* tv : rows) {
        rs_tval_free(cd, tt, tv);
    }
    tb_relh_free(cd, relh);
    tb_relh_free(cd, srelh);
    tb_trans_free(cd, trans);
    tb_trans_free(cd, strans);
    sa_cur_free(cur);
    sa_dynva_free(bin);
    sa_disconnect(con);
    if (!bench_leavescratch(dir)) {
        std::fprintf(stderr, "bench: files left in %s\n", dir.c_str());
    }
    return 0;
}
