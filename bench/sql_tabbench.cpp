// TABLE unit benchmark (run by `make bench`, never by the test suite): a
// test-host table of 1,000,000 rows is read through a graph whose root is a
// TABLE unit given the condition "A > 10 AND B < 500" by a COND message,
// one FETCH message and one FETCHRES answer per row, as the statement
// layer drives it; beside it the test host's own cursor loop with the same
// condition (the cursor given the same constraints, every fetched row
// tested with sql_cond_eval, as the unit tests it): the floor.  Prints both
// rates and their ratio, so that later changes can see what the messages,
// the queue and the unit's dispatch cost on top of the cursor's own work.
//
// Usage: sql_tabbench [rows]   (default 1000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/sql_scanfloor.h"
#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int03gra.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"
#include "tests/sql/sql_testhost.h"
#include "tests/sql/sql_unitgraph.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the queue empty; false at a failed step.
bool run(sql_ctx_t* cd, sql_graph_t* g)
{
    while (g->qhead != nullptr)
        if (!sql_graph_runmsg(cd, g))
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    long nrows = sql_bench_nrows(argc, argv);
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    sql_testhost_table* t = nullptr;
    sql_cond_t* cond = sql_bench_scancond(host, &cd, nrows, &t);
    if (cond == nullptr) {
        std::fprintf(stderr, "sql_tabbench: resolution failed: %s\n", host.errtext().c_str());
        return 1;
    }

    // The floor: the host's cursor with the condition's constraints, every
    // row tested against the whole condition.
    tb_relh_t* relh = sql_dmf_relh_create(&cd, "T", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    auto by_hand = [&]() { return sql_bench_scanfloor(&cd, relh, cond, t->ttype); };
    by_hand();  // once untimed: the values cache their native forms
    auto t0 = std::chrono::steady_clock::now();
    long floor_rows = by_hand();
    double hand = seconds_since(t0);

    // The TABLE unit as the root of a graph.
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
    sql_test_tableunit(&cd, g, "T");
    sql_msg_toroot(&cd, g, SQL_MSG_COND, cond);
    sql_msg_toroot(&cd, g, SQL_MSG_ESTREQ, nullptr);
    if (!run(&cd, g)) {
        std::fprintf(stderr, "sql_tabbench: the unit failed: %s\n", host.errtext().c_str());
        return 1;
    }
    long unit_rows = 0;
    t0 = std::chrono::steady_clock::now();
    for (int type = SQL_MSG_FETCHFIRST;; type = SQL_MSG_FETCH) {
        sql_msg_toroot(&cd, g, type, nullptr);
        if (!run(&cd, g)) {
            std::fprintf(stderr, "sql_tabbench: the unit failed: %s\n", host.errtext().c_str());
            return 1;
        }
        if (g->restype != SQL_MSG_FETCHRES)
            break;
        unit_rows++;
    }
    double unit = seconds_since(t0);
    if (unit_rows != floor_rows) {
        std::fprintf(stderr, "sql_tabbench: results differ (%ld rows against %ld)\n", unit_rows, floor_rows);
        return 1;
    }
    sql_graph_free(&cd, g);
    sql_dmf_relh_free(&cd, relh);
    sql_cond_free(&cd, cond);

    if (hand <= 0)
        hand = 1e-9;
    std::printf("table unit: %ld rows read, %ld kept, through a TABLE root in %.3f s: %.0f rows/second\n", nrows,
                unit_rows, unit, nrows / unit);
    std::printf("host cursor loop alone: %.3f s: %.0f rows/second; unit / cursor ratio: %.2f\n", hand,
                nrows / hand, unit / hand);
    return 0;
}
