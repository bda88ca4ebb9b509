// GROUP unit benchmark on the real table level (run by `make bench`, never
// by the test suite).
//
// A database is made in a scratch directory (a child process in a session
// of its own answers the creation dialogue) with the table T (G INTEGER,
// X INTEGER) of 1,000,000 rows in 1,000 groups (G pseudo-random, X small),
// inserted through the table level's internal cursors.  Then, in one
// process, in turn and each reported by its best round:
// - the query "SELECT G, SUM(X) FROM T GROUP BY G" through the
//   interpreter: prepare and fetch of every group (sql_stmt_prepare,
//   sql_cursor_fetchnext);
// - the hash floor: the same rows read through a relation cursor (the
//   interpreter's host slots 51 to 64 on the same table) and summed in a
//   std::unordered_map;
// - the sort floor: the same rows read the same way, sorted with
//   std::sort, then summed in one pass;
// - the read alone, to show what the floors spend outside the cursor.
// The three results are checked against each other.
//
// Printed: the times and the ratios query / hash floor, query / sort floor.
//
// Usage: sql_groupbench [scratch directory] [rows] [groups] [rounds]
// (default $TMPDIR or /tmp, 1000000 rows, 1000 groups, 3 rounds)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/bench_newdb.h"
#include "bench/sql_realhost.h"
#include "services/ssdebug.h"
#include "services/ssthread.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01mai.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"
#include "types/rs0aval.h"

namespace {

const char USER[] = "BENCH";
const char PASSWORD[] = "BENCHPW1";
const char QUERY[] = "SELECT G, SUM(X) FROM T GROUP BY G";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "sql_groupbench: %s\n", what.c_str());
    std::exit(1);
}

// Group and value of row i.
std::pair<ss_int4_t, ss_int4_t> rowvalues(long i, long ngroups) {
    unsigned long x = static_cast<unsigned long>(i) * 6364136223846793005UL + 1442695040888963407UL;
    return {static_cast<ss_int4_t>((x >> 33) % static_cast<unsigned long>(ngroups)),
            static_cast<ss_int4_t>(i % 97)};
}

// The child's work: the database, its table and rows; the exit status.
int makedatabase(long nrows, long ngroups) {
    sql_realhost h;
    h.connect(USER, PASSWORD);
    h.exec("CREATE TABLE T (G INTEGER, X INTEGER)");
    h.exec("COMMIT WORK");
    int rc = h.insertpairs("T", "G", "X", nrows, [ngroups](long i, ss_int4_t* g, ss_int4_t* x) {
        std::tie(*g, *x) = rowvalues(i, ngroups);
    });
    if (rc != 0) {
        return rc;
    }
    h.disconnect();
    return 0;
}

// Runs makedatabase in a child that answers the creation dialogue.
void makeinchild(long nrows, long ngroups) {
    int rc = bench_inchild(USER, PASSWORD, [&](int) { return makedatabase(nrows, ngroups); });
    if (rc != 0) {
        die("the database was not made (status " + std::to_string(rc) + ")");
    }
}

using sums_t = std::vector<long>;  // the sum of X per group

class bench {
public:
    explicit bench(long ngroups) : ngroups_(ngroups) {
        h_.connect(USER, PASSWORD);
        dmf_ = tb_srv_dmf();
    }
    ~bench() { h_.disconnect(); }
    bench(const bench&) = delete;
    bench& operator=(const bench&) = delete;

    // The query through the interpreter: prepare, then fetch every group.
    sums_t query() {
        sums_t sums(static_cast<std::size_t>(ngroups_), -1);
        sql_stmt_t* stmt = sql_stmt_prepare(h_.cd, h_.sys, h_.trans, QUERY);
        if (stmt == nullptr) {
            failed("prepare");
        }
        rs_ttype_t* rt = sql_stmt_resulttype(h_.cd, h_.sys, stmt);
        for (;;) {
            rs_tval_t* row = sql_cursor_fetchnext(h_.cd, h_.sys, stmt);
            if (row == nullptr) {
                if (sql_stmt_failed(stmt)) {
                    failed("fetch");
                }
                break;
            }
            long g = value(rt, row, 0);
            if (g < 0 || g >= ngroups_) {
                die("a group outside the range");
            }
            sums[static_cast<std::size_t>(g)] = value(rt, row, 1);
        }
        sql_stmt_free(h_.cd, h_.sys, stmt);
        endtrans();
        return sums;
    }

    // Every row of T through a relation cursor, handed to f(g, x).
    template <class F>
    void scan(F f) {
        su_err_t* err = nullptr;
        tb_relh_t* relh = dmf_->relh_create(h_.cd, "T", nullptr, nullptr, 0, nullptr, nullptr, &err);
        if (relh == nullptr) {
            die("no table T");
        }
        tb_relcur_t* cur = dmf_->relcur_create(h_.cd, h_.trans, relh, 0);
        const int cols[] = {0, 1, -1};
        dmf_->relcur_project(h_.cd, cur, cols);
        if (!dmf_->relcur_open(h_.cd, cur, &err)) {
            die("the relation cursor does not open");
        }
        dmf_->relcur_search(h_.cd, cur);
        rs_ttype_t* tt = dmf_->relcur_ttype(h_.cd, cur);
        rs_atype_t* gt = dmf_->ttype_coltype(h_.cd, tt, 0);
        rs_atype_t* xt = dmf_->ttype_coltype(h_.cd, tt, 1);
        for (;;) {
            int state = SQL_FETCH_DONE;
            rs_tval_t* row = dmf_->relcur_next(h_.cd, cur, &state, &err);
            if (state == SQL_FETCH_CONT) {
                continue;
            }
            if (state == SQL_FETCH_ERROR) {
                die("the relation cursor failed");
            }
            if (row == nullptr) {
                break;
            }
            f(rs_aval_long(h_.cd, gt, dmf_->tval_aval(h_.cd, tt, row, 0)),
              rs_aval_long(h_.cd, xt, dmf_->tval_aval(h_.cd, tt, row, 1)));
        }
        dmf_->relcur_free(h_.cd, cur);
        dmf_->relh_free(h_.cd, relh);
        endtrans();
    }

private:
    long value(rs_ttype_t* rt, rs_tval_t* row, int col) {
        char* text = dmf_->aval_totext(h_.cd, dmf_->ttype_coltype(h_.cd, rt, col), dmf_->tval_aval(h_.cd, rt, row, col));
        long v = std::atol(text);
        dmf_->mem_free(h_.cd, text);
        return v;
    }

    void endtrans() { h_.exec("COMMIT WORK"); }

    [[noreturn]] void failed(const char* what) { h_.fail(std::string(what) + " failed"); }

    long ngroups_;
    sql_realhost h_;
    const sql_dmf_t* dmf_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    SsStartHook();
    SsDbgInit();
    const char* base = argc > 1 ? argv[1] : nullptr;
    long nrows = argc > 2 ? std::atol(argv[2]) : 1000000;
    long ngroups = argc > 3 ? std::atol(argv[3]) : 1000;
    int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    if (nrows < 1 || ngroups < 1 || ngroups > nrows || rounds < 1) {
        die("rows, groups and rounds must be positive, groups at most rows");
    }
    std::string dir = bench_scratchname(base, "tav_groupb.XXXXXX");
    if (!bench_enterscratch(dir) || !bench_writeini()) {
        die("cannot make the scratch directory");
    }
    double t0 = bench_now();
    makeinchild(nrows, ngroups);
    double load = bench_now() - t0;

    double bestquery = 1e30;
    double besthash = 1e30;
    double bestsort = 1e30;
    double bestread = 1e30;
    {
        bench b(ngroups);
        std::vector<std::pair<ss_int4_t, ss_int4_t>> rows;
        rows.reserve(static_cast<std::size_t>(nrows));
        for (int r = 0; r < rounds; r++) {
            t0 = bench_now();
            sums_t q = b.query();
            bestquery = std::min(bestquery, bench_now() - t0);

            t0 = bench_now();
            std::unordered_map<ss_int4_t, long> hash;
            b.scan([&](ss_int4_t g, ss_int4_t x) { hash[g] += x; });
            besthash = std::min(besthash, bench_now() - t0);

            t0 = bench_now();
            rows.clear();
            b.scan([&](ss_int4_t g, ss_int4_t x) { rows.emplace_back(g, x); });
            std::sort(rows.begin(), rows.end(),
                      [](const auto& a, const auto& c) { return a.first < c.first; });
            sums_t s(static_cast<std::size_t>(ngroups), -1);
            for (std::size_t i = 0; i < rows.size();) {
                ss_int4_t g = rows[i].first;
                long sum = 0;
                for (; i < rows.size() && rows[i].first == g; i++) {
                    sum += rows[i].second;
                }
                s[static_cast<std::size_t>(g)] = sum;
            }
            bestsort = std::min(bestsort, bench_now() - t0);

            t0 = bench_now();
            long seen = 0;
            b.scan([&](ss_int4_t, ss_int4_t) { seen++; });
            bestread = std::min(bestread, bench_now() - t0);

            if (static_cast<long>(rows.size()) != nrows || seen != nrows) {
                die("the relation cursor read " + std::to_string(seen) + " rows of " + std::to_string(nrows));
            }
            for (long g = 0; g < ngroups; g++) {
                auto it = hash.find(static_cast<ss_int4_t>(g));
                long h = it == hash.end() ? -1 : it->second;
                if (q[static_cast<std::size_t>(g)] != h || s[static_cast<std::size_t>(g)] != h) {
                    die("group " + std::to_string(g) + ": the query, the hash and the sort differ");
                }
            }
        }
    }
    if (!bench_leavescratch(dir)) {
        std::fprintf(stderr, "sql_groupbench: files were left in %s\n", dir.c_str());
    }
    std::printf("group by: %ld rows into %ld groups (\"%s\"), prepare and fetch in %.3f s: %.0f rows/second"
                " (load %.1f s, not timed)\n",
                nrows, ngroups, QUERY, bestquery, nrows / bestquery, load);
    std::printf("relation cursor read alone: %.3f s\n", bestread);
    std::printf("hash floor (read + std::unordered_map): %.3f s; query / hash ratio: %.2f\n", besthash,
                bestquery / besthash);
    std::printf("sort floor (read + std::sort + one pass): %.3f s; query / sort ratio: %.2f\n", bestsort,
                bestquery / bestsort);
    return 0;
}
