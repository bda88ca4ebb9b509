// Condition evaluation benchmark (run by `make bench`, never by the test
// suite): the search condition "A > 10 AND B < 500 AND S LIKE 'r%0'" is
// parsed, resolved and evaluated with sql_cond_eval on every row of a
// test-host table of 1,000,000 rows (B is NULL in every hundredth row), and
// a hand-written loop makes the same host calls on the same rows (column
// type and value, NULL tests, comparison and LIKE, stopping where the AND
// stops): the floor. Prints both rates and their ratio, so that later
// changes can see what the walk and the three-valued logic cost on top of
// the host's own work.
//
// Usage: sql_condbench [rows]   (default 1000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "tests/sql/sql_testhost.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The host calls of one comparison of a column with a constant, as the
// evaluator makes them; 2 for unknown.
int column_relop(sql_ctx_t* cd, rs_ttype_t* tt, rs_tval_t* row, int col, const sql_typedval_t* c, int relop)
{
    rs_atype_t* t = sql_dmf_ttype_coltype(cd, tt, col);
    rs_aval_t* v = sql_dmf_tval_aval(cd, tt, row, col);
    if (sql_dmf_aval_isnull(cd, t, v) || sql_dmf_aval_isnull(cd, c->type, c->value))
        return 2;
    if (relop < 0)
        return sql_dmf_aval_like(cd, t, v, c->type, c->value, nullptr, nullptr) ? 1 : 0;
    return sql_dmf_aval_cmp(cd, t, v, c->type, c->value, relop) ? 1 : 0;
}

int and3(int a, int b) { return a == 0 || b == 0 ? 0 : a == 2 || b == 2 ? 2 : 1; }

}  // namespace

int main(int argc, char** argv)
{
    long nrows = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (nrows <= 0)
        nrows = 1000000;
    sql_testhost host;
    sql_ctx_t cd = host.ctx();
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B INTEGER, S VARCHAR(20)");
    for (long i = 0; i < nrows; i++)
        host.add_row(t, {std::to_string(i), i % 100 == 0 ? "NULL" : std::to_string(i % 1000),
                         "'row" + std::to_string(i) + "'"});

    long nparams = 0;
    sql_typedval_t* params = nullptr;
    sql_parsetree_t* tree = sql_parse(&cd, "WHERE A > 10 AND B < 500 AND S LIKE 'r%0'", &nparams, &params);
    if (tree == nullptr) {
        std::fprintf(stderr, "sql_condbench: parse failed: %s\n", host.errtext().c_str());
        return 1;
    }
    sql_cond_t* cond = sql_cond_copy(&cd, &tree->u.where);
    sql_parsetree_free(&cd, tree);
    char tname[] = "T";
    sql_tabname_t tab{tname, nullptr, nullptr, nullptr};
    sql_tabname_t* tabnames[] = {&tab};
    rs_ttype_t* rowtypes[] = {nullptr, t->ttype};
    sql_expr_t** outer = nullptr;
    if (!sql_cond_resolve(&cd, cond, 1, tabnames, rowtypes, &outer) || outer != nullptr ||
        sql_cond_eval(&cd, cond, rowtypes, nullptr, nullptr, nullptr, nullptr, 0) != 1) {
        std::fprintf(stderr, "sql_condbench: resolution failed: %s\n", host.errtext().c_str());
        return 1;
    }
    // The constants of the three predicates: A > 10, B < 500, S LIKE 'r%0'.
    sql_cond_t* ab = cond->left;
    const sql_typedval_t* c10 = ab->left->rhs->expr->tv;
    const sql_typedval_t* c500 = ab->right->rhs->expr->tv;
    const sql_typedval_t* pat = cond->right->pattern->tv;

    // The floor, run once untimed first: the values cache their native
    // forms on first use, so both timed passes find them made.
    long floor_counts[4];
    auto by_hand = [&]() {
        for (long& c : floor_counts)
            c = 0;
        for (rs_tval_t* row : t->rows) {
            int v = column_relop(&cd, t->ttype, row, 0, c10, SQL_RELOP_GT);
            if (v != 0)
                v = and3(v, column_relop(&cd, t->ttype, row, 1, c500, SQL_RELOP_LT));
            if (v != 0)
                v = and3(v, column_relop(&cd, t->ttype, row, 2, pat, -1));
            floor_counts[v]++;
        }
    };
    by_hand();
    auto t0 = std::chrono::steady_clock::now();
    by_hand();
    double hand = seconds_since(t0);

    long counts[4] = {0, 0, 0, 0};
    rs_tval_t* rows[] = {nullptr, nullptr};
    t0 = std::chrono::steady_clock::now();
    for (rs_tval_t* row : t->rows) {
        rows[1] = row;
        counts[sql_cond_eval(&cd, cond, rowtypes, rows, nullptr, nullptr, nullptr, 0)]++;
    }
    double eval = seconds_since(t0);


    for (int i = 0; i < 4; i++)
        if (counts[i] != floor_counts[i]) {
            std::fprintf(stderr, "sql_condbench: results differ (%d: %ld against %ld)\n", i, counts[i],
                         floor_counts[i]);
            return 1;
        }
    sql_cond_free(&cd, cond);
    sql_free(&cd, params);

    double n = static_cast<double>(nrows);
    std::printf("sql condition: A > 10 AND B < 500 AND S LIKE 'r%%0' over %ld rows: %ld true, %ld false, %ld unknown\n",
                nrows, counts[1], counts[0], counts[2]);
    std::printf("  same host calls by hand (floor): %.0f rows/s\n", n / hand);
    std::printf("  sql_cond_eval:                   %.0f rows/s\n", n / eval);
    std::printf("  ratio eval/hand:                 %.2f\n", eval / hand);
    return 0;
}
