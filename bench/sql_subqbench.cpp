// Subquery and grouping benchmark (run by `make bench`, never by the test
// suite), SQL texts compiled and run through the executor on the test host:
// - a correlated EXISTS over 10,000 outer rows on a keyed 100,000-row
//   table, beside the same key lookups made by hand through relation
//   cursors, each stopping at its first row (the floor);
// - GROUP BY over 1,000,000 rows into 1,000 groups summing a column,
//   beside the same rows read through a relation cursor and summed in a
//   std::unordered_map (the hash floor), and collected, sorted with
//   std::sort and summed in one pass (the sort floor).
// Prints the times and the ratios.
//
// Usage: sql_subqbench [rows]   (rows of the grouping; default 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/sql_scanfloor.h"
#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int04exe.h"
#include "tests/sql/sql_query.h"
#include "tests/sql/sql_testhost.h"
#include "types/rs1avnu.h"

namespace {

using clk = std::chrono::steady_clock;

double since(clk::time_point t0)
{
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    return s > 0 ? s : 1e-9;
}

// Rows delivered for the SQL text and the sum of column sumcol of them,
// or -1 rows after an error.
long through_units(sql_testhost& host, sql_ctx_t& cd, const char* sql, int sumcol, long* sum)
{
    sql_testquery q(host, cd);
    if (!q.open(sql))
        return -1;
    long n = 0;
    *sum = 0;
    for (int type = SQL_MSG_FETCHFIRST; q.request(type) && q.answer == SQL_MSG_FETCHRES; type = SQL_MSG_FETCH) {
        n++;
        if (sumcol >= 0) {
            auto* row = static_cast<rs_tval_t*>(q.g->respayload);
            *sum += rs_avnu_getlong(host.cd, sql_dmf_ttype_coltype(&cd, q.rowtype(), sumcol),
                                    sql_dmf_tval_aval(&cd, q.rowtype(), row, sumcol));
        }
    }
    return q.error != 0 ? -1 : n;
}

// Calls fn on every row of a cursor that is set up to the end; stops when
// fn answers false.  The rows read.
template <class Fn>
long drain(sql_ctx_t* cd, tb_relcur_t* cur, Fn fn)
{
    long n = 0;
    sql_dmf_relcur_search(cd, cur);
    int state = SQL_FETCH_DONE;
    for (rs_tval_t* row; (row = sql_dmf_relcur_next(cd, cur, &state, nullptr)) != nullptr &&
                         state == SQL_FETCH_DONE;) {
        n++;
        if (!fn(row))
            break;
    }
    return n;
}

// The integer value of a column, read natively.
long colvalue(sql_ctx_t* cd, rs_ttype_t* tt, rs_tval_t* row, int col)
{
    return rs_avnu_getlong(cd->host, sql_dmf_ttype_coltype(cd, tt, col), sql_dmf_tval_aval(cd, tt, row, col));
}

void report(const char* what, double unit, const char* floorname, double floor)
{
    std::printf("%s: %.3f s through the units; %s %.3f s; ratio %.2f\n", what, unit, floorname, floor,
                unit / floor);
}

}  // namespace

int main(int argc, char** argv)
{
    long nrows = sql_bench_nrows(argc, argv);
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());

    // ---- correlated EXISTS
    const long nouter = 10000, ninner = 100000;
    sql_testhost_table* o = host.add_table("O", "K INTEGER, V INTEGER");
    sql_testhost_table* in = host.add_table("I", "K INTEGER, W INTEGER");
    // Every other outer key has partners (two each); the rest have none.
    for (long i = 0; i < nouter; i++)
        host.add_row(o, {std::to_string(i % 2 == 0 ? i * 5 : ninner + i), std::to_string(i)});
    for (long i = 0; i < ninner; i++)
        host.add_row(in, {std::to_string(i / 2), std::to_string(i)});
    in->keycol = 0;
    tb_relh_t* oh = sql_dmf_relh_create(&cd, "O", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    tb_relh_t* ih = sql_dmf_relh_create(&cd, "I", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    rs_atype_t* kt = sql_dmf_ttype_coltype(&cd, o->ttype, 0);
    auto exists_floor = [&](long* sum) {
        tb_relcur_t* oc = sql_dmf_relcur_create(&cd, cd.trans, oh, 0);
        long kept = 0;
        *sum = 0;
        if (sql_dmf_relcur_open(&cd, oc, nullptr))
            (void)drain(&cd, oc, [&](rs_tval_t* orow) {
                tb_relcur_t* ic = sql_dmf_relcur_create(&cd, cd.trans, ih, 0);
                sql_dmf_relcur_constr(&cd, ic, 0, SQL_RELOP_EQUAL, kt, sql_dmf_tval_aval(&cd, o->ttype, orow, 0),
                                      nullptr, nullptr);
                if (sql_dmf_relcur_open(&cd, ic, nullptr) && drain(&cd, ic, [](rs_tval_t*) { return false; }) > 0) {
                    kept++;
                    *sum += colvalue(&cd, o->ttype, orow, 1);
                }
                sql_dmf_relcur_free(&cd, ic);
                return true;
            });
        sql_dmf_relcur_free(&cd, oc);
        return kept;
    };
    long floor_sum = 0;
    (void)exists_floor(&floor_sum);  // untimed once: the key index is built
    auto t0 = clk::now();
    long floor_rows = exists_floor(&floor_sum);
    double floor = since(t0);
    host.calls.clear();
    long unit_sum = 0;
    t0 = clk::now();
    long unit_rows =
        through_units(host, cd, "SELECT V FROM O WHERE EXISTS (SELECT * FROM I WHERE I.K = O.K)", 0, &unit_sum);
    double unit = since(t0);
    sql_dmf_relh_free(&cd, oh);
    sql_dmf_relh_free(&cd, ih);
    if (unit_rows != floor_rows || unit_sum != floor_sum || unit_rows != nouter / 2)
        return std::fprintf(stderr, "sql_subqbench: EXISTS results differ (%ld, %ld)\n", unit_rows, floor_rows), 1;
    report("correlated EXISTS 10000 x 100000", unit, "key lookups by hand", floor);
    host.calls.clear();

    // ---- GROUP BY into 1,000 groups
    const long ngroups = 1000;
    sql_testhost_table* r = host.add_table("R", "G INTEGER, X INTEGER");
    for (long i = 0; i < nrows; i++)
        host.add_row(r, {std::to_string(i * 7919 % ngroups), std::to_string(i % 100)});
    tb_relh_t* rh = sql_dmf_relh_create(&cd, "R", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    auto hash_floor = [&](long* total) {
        std::unordered_map<long, long> sums;
        tb_relcur_t* c = sql_dmf_relcur_create(&cd, cd.trans, rh, 0);
        if (sql_dmf_relcur_open(&cd, c, nullptr))
            (void)drain(&cd, c, [&](rs_tval_t* row) {
                sums[colvalue(&cd, r->ttype, row, 0)] += colvalue(&cd, r->ttype, row, 1);
                return true;
            });
        sql_dmf_relcur_free(&cd, c);
        *total = 0;
        for (auto& [g, s] : sums)
            *total += s;
        return static_cast<long>(sums.size());
    };
    auto sort_floor = [&](long* total) {
        std::vector<std::pair<long, long>> rows;
        tb_relcur_t* c = sql_dmf_relcur_create(&cd, cd.trans, rh, 0);
        if (sql_dmf_relcur_open(&cd, c, nullptr))
            (void)drain(&cd, c, [&](rs_tval_t* row) {
                rows.emplace_back(colvalue(&cd, r->ttype, row, 0), colvalue(&cd, r->ttype, row, 1));
                return true;
            });
        sql_dmf_relcur_free(&cd, c);
        std::sort(rows.begin(), rows.end());
        long groups = 0;
        *total = 0;
        for (std::size_t i = 0; i < rows.size(); i++) {
            groups += i == 0 || rows[i].first != rows[i - 1].first;
            *total += rows[i].second;
        }
        return groups;
    };
    long hash_total = 0, sort_total = 0, unit_total = 0;
    (void)hash_floor(&hash_total);  // untimed once: values cache their native forms
    t0 = clk::now();
    long hash_groups = hash_floor(&hash_total);
    double hash = since(t0);
    t0 = clk::now();
    long sort_groups = sort_floor(&sort_total);
    double sorted = since(t0);
    host.calls.clear();
    t0 = clk::now();
    long unit_groups = through_units(host, cd, "SELECT G, SUM(X) FROM R GROUP BY G", 1, &unit_total);
    unit = since(t0);
    sql_dmf_relh_free(&cd, rh);
    if (unit_groups != hash_groups || unit_groups != sort_groups || unit_total != hash_total ||
        unit_total != sort_total)
        return std::fprintf(stderr, "sql_subqbench: GROUP BY results differ (%ld, %ld, %ld)\n", unit_groups,
                            hash_groups, sort_groups),
               1;
    std::printf("GROUP BY %ld rows into %ld groups:\n", nrows, unit_groups);
    report("  against the hash floor", unit, "unordered_map", hash);
    report("  against the sort floor", unit, "std::sort", sorted);
    return 0;
}
