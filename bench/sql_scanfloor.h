// The filtered-scan set-up shared by the interpreter benchmarks: the table
// T (A, B) of the test host with its rows, and the floor they measure
// against, the host's cursor given the constraints of the condition with
// every row tested against the whole condition.
#pragma once

#include <string>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int04con.h"
#include "tests/sql/sql_testhost.h"

// The table T of nrows rows: A counts up, B is i * 7 % 1000 and NULL in
// every fiftieth row.
inline sql_testhost_table* sql_bench_scantable(sql_testhost& host, long nrows)
{
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B INTEGER");
    for (long i = 0; i < nrows; i++)
        host.add_row(t, {std::to_string(i), i % 50 == 0 ? "NULL" : std::to_string(i * 7 % 1000)});
    return t;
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
