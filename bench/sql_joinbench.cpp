// JOIN unit benchmark (run by `make bench`, never by the test suite), SQL
// texts compiled and run through the executor on the test host:
// - a scan of 1,000,000 rows with the filter "A > 10 AND B < 500" through a
//   JOIN over a TABLE, one FETCH request and one row per answer, beside
//   the test host's cursor loop with the same constraints and every row
//   tested against the condition (the floor);
// - a join of 10,000 outer rows with 1,000 inner rows on an equality, the
//   inner table read once per outer row with "K = value" as its cursor
//   constraint, beside a hand-written nested loop making the same cursor
//   calls (the floor).
// Prints both rates of each and their ratio.
//
// Usage: sql_joinbench [rows]   (default 1000000; the join is fixed)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "bench/sql_scanfloor.h"
#include "tests/sql/sql_query.h"
#include "tests/sql/sql_testhost.h"
#include "tests/sql/sql_unitgraph.h"

namespace {

using clk = std::chrono::steady_clock;

double since(clk::time_point t0)
{
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    return s > 0 ? s : 1e-9;
}

// Rows delivered for the SQL text, or -1 after an error.
long through_units(sql_testhost& host, sql_ctx_t& cd, const char* sql)
{
    sql_testquery q(host, cd);
    if (!q.open(sql))
        return -1;
    long n = 0;
    for (int type = SQL_MSG_FETCHFIRST; q.request(type) && q.answer == SQL_MSG_FETCHRES; type = SQL_MSG_FETCH)
        n++;
    return q.error != 0 ? -1 : n;
}

// Reads a cursor that is set up to the end; rows for which keep says yes.
template <class Keep>
long drain(sql_ctx_t* cd, tb_relcur_t* cur, Keep keep)
{
    long kept = 0;
    sql_dmf_relcur_search(cd, cur);
    int state = SQL_FETCH_DONE;
    for (rs_tval_t* row; (row = sql_dmf_relcur_next(cd, cur, &state, nullptr)) != nullptr &&
                         state == SQL_FETCH_DONE;)
        kept += keep(row) ? 1 : 0;
    return kept;
}

void report(const char* what, long rows, double unit, double floor)
{
    std::printf("%s: %ld rows through JOIN and TABLE in %.3f s (%.0f rows/second); floor %.3f s; ratio %.2f\n",
                what, rows, unit, rows / unit, floor, unit / floor);
}

}  // namespace

int main(int argc, char** argv)
{
    long nrows = sql_bench_nrows(argc, argv);
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());

    // ---- the filtered scan
    sql_testhost_table* t = nullptr;
    sql_cond_t* cond = sql_bench_scancond(host, &cd, nrows, &t);
    if (cond == nullptr)
        return std::fprintf(stderr, "sql_joinbench: resolution failed\n"), 1;
    tb_relh_t* th = sql_dmf_relh_create(&cd, "T", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    auto scan_floor = [&]() { return sql_bench_scanfloor(&cd, th, cond, t->ttype); };
    (void)scan_floor();  // untimed once: values cache their native forms
    auto t0 = clk::now();
    long floor_rows = scan_floor();
    double floor = since(t0);
    host.calls.clear();
    t0 = clk::now();
    long unit_rows = through_units(host, cd, "SELECT A, B FROM T WHERE A > 10 AND B < 500");
    double unit = since(t0);
    sql_cond_free(&cd, cond);
    sql_dmf_relh_free(&cd, th);
    if (unit_rows != floor_rows)
        return std::fprintf(stderr, "sql_joinbench: scan results differ (%ld, %ld)\n", unit_rows, floor_rows), 1;
    report("filtered scan", nrows, unit, floor);
    host.calls.clear();

    // ---- the equality join
    const long nouter = 10000, ninner = 1000;
    sql_testhost_table* o = host.add_table("O", "K INTEGER, V INTEGER");
    sql_testhost_table* in = host.add_table("I", "K INTEGER, W INTEGER");
    for (long i = 0; i < nouter; i++)
        host.add_row(o, {std::to_string(i % ninner), std::to_string(i)});
    for (long i = 0; i < ninner; i++)
        host.add_row(in, {std::to_string(i), std::to_string(i * 3)});
    // I is keyed on K: both loops find its rows for one K through the
    // host's index, and its estimate for "K =" is 1 line, so the search
    // reads O first like the loop by hand.
    in->keycol = 0;
    tb_relh_t* oh = sql_dmf_relh_create(&cd, "O", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    tb_relh_t* ih = sql_dmf_relh_create(&cd, "I", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    rs_atype_t* kt = sql_dmf_ttype_coltype(&cd, o->ttype, 0);
    auto join_floor = [&]() {
        tb_relcur_t* oc = sql_dmf_relcur_create(&cd, cd.trans, oh, 0);
        long pairs = 0;
        if (sql_dmf_relcur_open(&cd, oc, nullptr))
            (void)drain(&cd, oc, [&](rs_tval_t* orow) {
                tb_relcur_t* ic = sql_dmf_relcur_create(&cd, cd.trans, ih, 0);
                sql_dmf_relcur_constr(&cd, ic, 0, SQL_RELOP_EQUAL, kt, sql_dmf_tval_aval(&cd, o->ttype, orow, 0),
                                      nullptr, nullptr);
                if (sql_dmf_relcur_open(&cd, ic, nullptr))
                    pairs += drain(&cd, ic, [](rs_tval_t*) { return true; });
                sql_dmf_relcur_free(&cd, ic);
                return true;
            });
        sql_dmf_relcur_free(&cd, oc);
        return pairs;
    };
    t0 = clk::now();
    long floor_pairs = join_floor();
    floor = since(t0);
    host.calls.clear();
    t0 = clk::now();
    long unit_pairs = through_units(host, cd, "SELECT V, W FROM O, I WHERE O.K = I.K");
    unit = since(t0);
    sql_dmf_relh_free(&cd, oh);
    sql_dmf_relh_free(&cd, ih);
    if (unit_pairs != floor_pairs || unit_pairs != nouter)
        return std::fprintf(stderr, "sql_joinbench: join results differ (%ld, %ld)\n", unit_pairs, floor_pairs), 1;
    report("equality join 10000 x 1000", unit_pairs, unit, floor);
    return 0;
}
