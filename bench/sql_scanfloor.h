// The filtered-scan set-up shared by the interpreter benchmarks: the table
// T (A, B) of the test host with its rows, and the floor they measure
// against, the host's cursor given the constraints of the condition with
// every row tested against the whole condition.
#pragma once

#include <cstdlib>
#include <string>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int04con.h"
#include "tests/sql/sql_testhost.h"
#include "tests/sql/sql_unitgraph.h"

// The row count of the command line (the first argument), 1,000,000 by
// default.
inline long sql_bench_nrows(int argc, char** argv)
{
    long nrows = argc > 1 ? std::atol(argv[1]) : 0;
    return nrows > 0 ? nrows : 1000000;
}

// The table T of nrows rows (A counts up, B is i * 7 % 1000 and NULL in
// every fiftieth row) in *t, and the scan's condition "A > 10 AND B < 500"
// with its columns on the table's own row (input 0), as a JOIN unit hands
// it to a TABLE unit; nullptr when it does not resolve.
inline sql_cond_t* sql_bench_scancond(sql_testhost& host, sql_ctx_t* cd, long nrows, sql_testhost_table** t)
{
    *t = host.add_table("T", "A INTEGER, B INTEGER");
    for (long i = 0; i < nrows; i++)
        host.add_row(*t, {std::to_string(i), i % 50 == 0 ? "NULL" : std::to_string(i * 7 % 1000)});
    return sql_test_cond0(host, cd, "A > 10 AND B < 500", "T");
}

// The rows of relh (of row type ttype) for which cond holds, read by the
// host's cursor with the condition's constraints; -1 when the cursor
// cannot be set up.
inline long sql_bench_scanfloor(sql_ctx_t* cd, tb_relh_t* relh, sql_cond_t* cond, rs_ttype_t* ttype)
{
    rs_ttype_t* rowtypes[] = {ttype};
    tb_relcur_t* cur = sql_dmf_relcur_create(cd, cd->trans, relh, 0);
    long kept = -1;
    if (sql_cond_toconstr(cd, cond, cur) != 0 && sql_dmf_relcur_open(cd, cur, nullptr)) {
        kept = 0;
        sql_dmf_relcur_search(cd, cur);
        int state = SQL_FETCH_DONE;
        for (rs_tval_t* row; (row = sql_dmf_relcur_next(cd, cur, &state, nullptr)) != nullptr &&
                             state == SQL_FETCH_DONE;) {
            rs_tval_t* rows[] = {row};
            kept += sql_cond_eval(cd, cond, rowtypes, rows, nullptr, nullptr, nullptr, 0) == 1 ? 1 : 0;
        }
    }
    sql_dmf_relcur_free(cd, cur);
    return kept;
}
