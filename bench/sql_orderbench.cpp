// ORDER unit benchmark (run by `make bench`, never by the test suite):
// "SELECT A, B FROM T ORDER BY B" over a test-host table of 1,000,000 rows
// (B pseudo-random), through prepare and fetch with the host's sorter
// (slots 95 to 102), beside two floors: std::sort of the same B values in
// memory, and the host's sorter alone fed and read by hand (create, put
// every row, finish, next).  Prints the times and the ratios, so that
// later changes can see what the unit, the messages and the queue cost on
// top of the sort itself.
//
// Usage: sql_orderbench [rows]   (default 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "tests/sql/sql_query.h"
#include "tests/sql/sql_testhost.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    long nrows = argc > 1 ? std::atol(argv[1]) : 0;
    if (nrows <= 0)
        nrows = 1000000;
    sql_testhost host;
    host.external_sort = true;
    sql_ctx_t cd = host.ctx(host.trans());
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B INTEGER");
    std::vector<long> keys;
    unsigned long x = 46;
    for (long i = 0; i < nrows; i++) {
        x = x * 6364136223846793005UL + 1442695040888963407UL;
        long b = static_cast<long>((x >> 33) % 1000000);
        keys.push_back(b);
        host.add_row(t, {std::to_string(i), std::to_string(b)});
    }

    // Floor 1: the keys sorted in memory.
    std::vector<long> copy = keys;
    auto t0 = std::chrono::steady_clock::now();
    std::sort(copy.begin(), copy.end());
    double plain = seconds_since(t0);

    // Floor 2: the host's sorter alone.
    t0 = std::chrono::steady_clock::now();
    int col = 1;
    int desc = 0;
    xs_sort_t* s = sql_dmf_sort_create(&cd, t->ttype, nrows, 1, 1, &col, &desc);
    for (rs_tval_t* row : t->rows)
        (void)sql_dmf_sort_put(&cd, s, row, nullptr);
    while (sql_dmf_sort_finish(&cd, s, nullptr) == SQL_SORT_CONT) {
    }
    long sorted_rows = 0;
    int flag = 1;
    while (sql_dmf_sort_next(&cd, s, &flag) != nullptr)
        sorted_rows++;
    sql_dmf_sort_free(&cd, s);
    double sorter = seconds_since(t0);

    // The query through the interpreter.
    t0 = std::chrono::steady_clock::now();
    sql_testquery q(host, cd);
    if (!q.open("SELECT A, B FROM T ORDER BY B")) {
        std::fprintf(stderr, "sql_orderbench: prepare failed: error %d\n", q.error);
        return 1;
    }
    long unit_rows = 0;
    for (int type = SQL_MSG_FETCHFIRST;; type = SQL_MSG_FETCH) {
        if (!q.request(type)) {
            std::fprintf(stderr, "sql_orderbench: fetch failed: error %d\n", q.error);
            return 1;
        }
        if (q.answer != SQL_MSG_FETCHRES)
            break;
        unit_rows++;
    }
    double unit = seconds_since(t0);
    q.release();
    if (unit_rows != nrows || sorted_rows != nrows) {
        std::fprintf(stderr, "sql_orderbench: results differ (%ld and %ld rows of %ld)\n", unit_rows, sorted_rows,
                     nrows);
        return 1;
    }
    if (plain <= 0)
        plain = 1e-9;
    if (sorter <= 0)
        sorter = 1e-9;
    std::printf("order unit: %ld rows through ORDER BY (prepare and fetch) in %.3f s: %.0f rows/second\n", nrows,
                unit, nrows / unit);
    std::printf("std::sort of the keys: %.3f s; unit / std::sort ratio: %.2f\n", plain, unit / plain);
    std::printf("host sorter alone (create, put, finish, next): %.3f s; unit / sorter ratio: %.2f\n", sorter,
                unit / sorter);
    return 0;
}
