// DISTINCT aggregate benchmark on the real table level (run by `make
// bench`, never by the test suite).
//
// A database is made in a scratch directory (a child process in a session
// of its own answers the creation dialogue) with the table B (G INTEGER,
// H INTEGER) of 20,000 rows (G in 100 values, H in 2,000), inserted
// through the table level's internal cursors.  Then the query with k
// DISTINCT aggregates, k = 1 to 4,
//   SELECT COUNT(DISTINCT G), COUNT(DISTINCT H), SUM(DISTINCT G),
//          SUM(DISTINCT H) FROM B
// (its first k items), each by its best round, once with the [Sorter]
// folder set and once without: each aggregate has a duplicate-removing
// unit of its own below the GROUP unit, so k of them should cost about k
// times one.  The answers of the k = 4 query are checked against the ones
// the aggregates give alone.
//
// Printed: for each configuration the time of each k and its ratio to
// k = 1 in the same run.
//
// Usage: sql_distinctbench [scratch directory] [rows] [rounds]
// (default $TMPDIR or /tmp, 20000 rows, 3 rounds)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_newdb.h"
#include "bench/sql_realhost.h"
#include "services/ssdebug.h"
#include "services/ssthread.h"
#include "sql/int01dmf.h"
#include "sql/int01mai.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"

namespace {

const char USER[] = "BENCH";
const char PASSWORD[] = "BENCHPW1";
const char* const ITEMS[] = {"COUNT(DISTINCT G)", "COUNT(DISTINCT H)", "SUM(DISTINCT G)", "SUM(DISTINCT H)"};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "sql_distinctbench: %s\n", what.c_str());
    std::exit(1);
}

// The child's work: the database, its table and rows; the exit status.
int makedatabase(long nrows) {
    sql_realhost h;
    h.connect(USER, PASSWORD);
    h.exec("CREATE TABLE B (G INTEGER, H INTEGER)");
    h.exec("COMMIT WORK");
    int rc = h.insertpairs("B", "G", "H", nrows, [](long i, ss_int4_t* g, ss_int4_t* hv) {
        unsigned long x = static_cast<unsigned long>(i) * 6364136223846793005UL + 1442695040888963407UL;
        *g = static_cast<ss_int4_t>((x >> 33) % 100);
        *hv = static_cast<ss_int4_t>((x >> 17) % 2000);
    });
    if (rc != 0) {
        return rc;
    }
    h.disconnect();
    return 0;
}

// The single row of a query as its values' texts joined by "|".
std::string onerow(sql_realhost& h, const std::string& sql) {
    const sql_dmf_t* d = tb_srv_dmf();
    sql_stmt_t* stmt = sql_stmt_prepare(h.cd, h.sys, h.trans, sql.c_str());
    if (stmt == nullptr) {
        h.fail("prepare of " + sql);
    }
    rs_ttype_t* rt = sql_stmt_resulttype(h.cd, h.sys, stmt);
    std::string out;
    rs_tval_t* row = sql_cursor_fetchnext(h.cd, h.sys, stmt);
    if (row == nullptr) {
        h.fail("no row from " + sql);
    }
    for (int c = 0; c < d->ttype_ncols(h.cd, rt); c++) {
        char* t = d->aval_totext(h.cd, d->ttype_coltype(h.cd, rt, c), d->tval_aval(h.cd, rt, row, c));
        if (c > 0) {
            out += '|';
        }
        out += t;
        d->mem_free(h.cd, t);
    }
    if (sql_cursor_fetchnext(h.cd, h.sys, stmt) != nullptr || sql_stmt_failed(stmt)) {
        h.fail("a second row or a failure from " + sql);
    }
    sql_stmt_free(h.cd, h.sys, stmt);
    h.exec("COMMIT WORK");
    return out;
}

std::string query(int k) {
    std::string sql = "SELECT ";
    for (int i = 0; i < k; i++) {
        if (i > 0) {
            sql += ", ";
        }
        sql += ITEMS[i];
    }
    return sql + " FROM B";
}

// Writes tavro.ini, with the sorter's folder or without.
void writeini(bool sorter) {
    if (!bench_writeini()) {
        die("cannot write tavro.ini");
    }
    if (sorter) {
        std::FILE* ini = std::fopen("tavro.ini", "a");
        if (ini == nullptr) {
            die("cannot write tavro.ini");
        }
        std::fputs("[Sorter]\nTmpDir_1 = .\n", ini);
        std::fclose(ini);
    }
}

// One configuration, in a child so that the database opens with its
// tavro.ini: the best time of each k and its ratio to k = 1 on out.
int measure(int out, bool sorter, int rounds) {
    double best[5] = {0, 1e30, 1e30, 1e30, 1e30};
    sql_realhost h;
    h.connect(USER, PASSWORD);
    std::string alone;
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            alone += '|';
        }
        alone += onerow(h, std::string("SELECT ") + ITEMS[i] + " FROM B");
    }
    for (int r = 0; r < rounds; r++) {
        for (int k = 1; k <= 4; k++) {
            double t0 = bench_now();
            std::string got = onerow(h, query(k));
            best[k] = std::min(best[k], bench_now() - t0);
            if (k == 4 && got != alone) {
                dprintf(out, "sql_distinctbench: the four aggregates answer %s, alone %s\n", got.c_str(),
                        alone.c_str());
                return 8;
            }
        }
    }
    h.disconnect();
    dprintf(out, "  %s:\n", sorter ? "sorter folder set" : "no sorter folder");
    for (int k = 1; k <= 4; k++) {
        dprintf(out, "    %d DISTINCT aggregate%s %9.4f s  ratio to one %6.2f\n", k, k > 1 ? "s" : " ", best[k],
                best[k] / best[1]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SsStartHook();
    SsDbgInit();
    const char* base = argc > 1 ? argv[1] : nullptr;
    long nrows = argc > 2 ? std::atol(argv[2]) : 20000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (nrows < 1 || rounds < 1) {
        die("rows and rounds must be positive");
    }
    std::string dir = bench_scratchname(base, "tav_distb.XXXXXX");
    if (!bench_enterscratch(dir)) {
        die("cannot make the scratch directory");
    }
    writeini(true);
    int rc = bench_inchild(USER, PASSWORD, [&](int) { return makedatabase(nrows); });
    if (rc != 0) {
        die("the database was not made (status " + std::to_string(rc) + ")");
    }
    std::printf("sql_distinctbench: %ld rows, best of %d rounds\n", nrows, rounds);
    std::fflush(stdout);
    for (bool sorter : {true, false}) {
        writeini(sorter);
        rc = bench_inchild(USER, PASSWORD, [&](int out) { return measure(out, sorter, rounds); });
        if (rc != 0) {
            die("the measurement failed (status " + std::to_string(rc) + ")");
        }
    }
    if (!bench_leavescratch(dir)) {
        die("files were left in " + dir);
    }
    return 0;
}
