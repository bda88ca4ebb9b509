// ORDER BY and DISTINCT benchmark on the real table level (run by `make
// bench`, never by the test suite): a table T (ID, B, D) of 1,000,000 rows,
// B pseudo-random below 1,000,000 and D = B mod 1,000, read through
// sql_stmt_prepare and the cursor fetches as
//   SELECT ID, B FROM T ORDER BY B     (the ORDER unit on the sorter)
//   SELECT DISTINCT D FROM T           (the DIST unit on the sorter)
// each beside two floors measured in the same run: std::sort of the same
// values in memory (with std::unique for DISTINCT), and the table level's
// external sorter alone (host slots 95 to 102: create, put every row,
// finish, next) sorting the same rows on the same column.
//
// Usage: sql_sortbench [rows [scratch dir]]   (default 1000000)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "bench/sql_realhost.h"

namespace {

using clk = std::chrono::steady_clock;

long bval(long i)
{
    unsigned long x = static_cast<unsigned long>(i) * 6364136223846793005UL + 1442695040888963407UL;
    return static_cast<long>((x >> 33) % 1000000);
}

// The sorter alone over n rows of T's row type (one row value set again
// for each put, as a cursor hands rows on), sorted on column col; the rows
// read back, or -1.  distinct: rows equal to the one before are skipped
// as the DIST unit skips them.
long sorter_alone(sql_realhost& h, rs_ttype_t* tt, long n, int col, bool distinct)
{
    sql_ctx_t* cd = &h.ctx;
    int desc = 0;
    xs_sort_t* s = sql_dmf_sort_create(cd, tt, n, 1, 1, &col, &desc);
    if (s == nullptr)
        h.fail("no sorter");
    rs_tval_t* tv = rs_tval_create(h.cd, tt);
    for (long i = 0; i < n; i++) {
        long b = bval(i);
        long v[3] = {i, b, b % 1000};
        for (int c = 0; c < 3; c++) {
            ss_byte_t buf[VA_LONGBUFSIZE];
            rs_tval_setva(h.cd, tt, tv, c, va_setlong(va_of(buf), static_cast<ss_int4_t>(v[c])));
        }
        if (!sql_dmf_sort_put(cd, s, tv, nullptr))
            h.fail("sort put failed");
    }
    rs_tval_free(h.cd, tt, tv);
    int rc;
    while ((rc = sql_dmf_sort_finish(cd, s, nullptr)) == SQL_SORT_CONT) {
    }
    if (rc != SQL_SORT_READY)
        h.fail("sort finish failed");
    rs_atype_t* at = sql_dmf_ttype_coltype(cd, tt, col);
    rs_aval_t* last = nullptr;
    long got = 0;
    for (;;) {
        int flag = 1;
        rs_tval_t* row = sql_dmf_sort_next(cd, s, &flag);
        if (row == nullptr && flag == 0)
            continue;
        if (row == nullptr)
            break;
        rs_aval_t* v = sql_dmf_tval_aval(cd, tt, row, col);
        if (distinct && last != nullptr && sql_dmf_aval_cmp(cd, at, v, at, last, SQL_RELOP_EQUAL))
            continue;
        if (distinct) {
            if (last != nullptr)
                sql_dmf_aval_free(cd, at, last);
            last = sql_dmf_aval_copy(cd, at, v);
        }
        got++;
    }
    if (last != nullptr)
        sql_dmf_aval_free(cd, at, last);
    sql_dmf_sort_free(cd, s);
    return got;
}

void report(const char* what, long rows, double unit, double plain, double sorter)
{
    std::printf("%s: %ld rows through prepare and fetch in %.3f s: %.0f rows/second\n", what, rows, unit,
                rows / unit);
    std::printf("  std::sort of the same values: %.3f s; ratio %.2f\n", plain, unit / plain);
    std::printf("  external sorter alone (create, put, finish, next): %.3f s; ratio %.2f\n", sorter,
                unit / sorter);
}

int run(sql_realhost& h, long n)
{
    h.exec("CREATE TABLE T (ID INTEGER NOT NULL, B INTEGER, D INTEGER, PRIMARY KEY (ID))");
    h.exec("COMMIT WORK");
    auto t0 = clk::now();
    h.insert("T", 3, n, [](long i, long* v) {
        v[0] = i;
        v[1] = bval(i);
        v[2] = v[1] % 1000;
    });
    double load = sql_realhost_since(t0);
    std::printf("sort: %ld rows loaded in %.3f s\n", n, load);
    su_err_t* err = nullptr;
    tb_relh_t* th = tb_relh_create(h.cd, "T", nullptr, nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
    if (th == nullptr)
        h.fail("no table T");
    rs_ttype_t* tt = tb_relh_ttype(h.cd, th);

    // ---- ORDER BY
    std::vector<std::pair<long, long>> pairs;
    pairs.reserve(static_cast<std::size_t>(n));
    for (long i = 0; i < n; i++)
        pairs.emplace_back(bval(i), i);
    t0 = clk::now();
    std::sort(pairs.begin(), pairs.end());
    double plain = sql_realhost_since(t0);
    t0 = clk::now();
    long sorted = sorter_alone(h, tt, n, 1, false);
    double sorter = sql_realhost_since(t0);
    t0 = clk::now();
    long got = h.select("SELECT ID, B FROM T ORDER BY B");
    double unit = sql_realhost_since(t0);
    if (got != n || sorted != n) {
        std::fprintf(stderr, "sql_sortbench: ORDER BY results differ (%ld, %ld of %ld)\n", got, sorted, n);
        return 1;
    }
    report("ORDER BY B", n, unit, plain, sorter);

    // ---- DISTINCT
    std::vector<long> ds;
    ds.reserve(static_cast<std::size_t>(n));
    for (long i = 0; i < n; i++)
        ds.push_back(bval(i) % 1000);
    t0 = clk::now();
    std::sort(ds.begin(), ds.end());
    long nd = static_cast<long>(std::unique(ds.begin(), ds.end()) - ds.begin());
    plain = sql_realhost_since(t0);
    t0 = clk::now();
    long sd = sorter_alone(h, tt, n, 2, true);
    sorter = sql_realhost_since(t0);
    t0 = clk::now();
    got = h.select("SELECT DISTINCT D FROM T");
    unit = sql_realhost_since(t0);
    if (got != nd || sd != nd) {
        std::fprintf(stderr, "sql_sortbench: DISTINCT results differ (%ld, %ld, %ld)\n", got, sd, nd);
        return 1;
    }
    report("SELECT DISTINCT D (1,000 values)", n, unit, plain, sorter);
    tb_relh_free(h.cd, th);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    long n = argc > 1 ? std::atol(argv[1]) : 0;
    if (n <= 0)
        n = 1000000;
    return sql_realhost_run(argc > 2 ? argv[2] : nullptr, [n](sql_realhost& h) { return run(h, n); });
}
