// Merge join benchmark on the real table level (run by `make bench`, never
// by the test suite): two tables of 200,000 rows each, T1 (K, ID, V) and
// T2 (K, ID, W) with the primary key (K, ID) and every key on two rows of
// each, joined by "SELECT V, W FROM T1, T2 WHERE T1.K = T2.K" through
// sql_stmt_prepare and the cursor fetches with the merge join chosen,
// beside a hand-written merge of the same rows read in key order through
// two relation cursors (host slots 51 to 64, the floor); the nested-loop
// plan of the same query (the OPT alternatives off, T2 searched on K for
// each row of T1) is a second line against the same floor.
//
// Usage: sql_mergebench [rows [scratch dir]]   (default 200000 per table)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/sql_realhost.h"
#include "sql/int03gra.h"

namespace {

using clk = std::chrono::steady_clock;

// The JOIN unit that runs the statement's rows (through the OPT unit's
// choice), or NULL.
sql_unit_t* running_join(sql_stmt_t* stmt)
{
    sql_unit_t* u = stmt->graph != nullptr ? stmt->graph->root : nullptr;
    while (u != nullptr && u->type != SQL_UNIT_JOIN)
        u = u->ninputs == 0 ? nullptr : u->inputs[u->type == SQL_UNIT_OPT ? u->u.opt.chosen : 0];
    return u;
}

// The next row of a cursor, repeating "call again"; NULL at the end.
rs_tval_t* next_row(sql_ctx_t* cd, tb_relcur_t* cur)
{
    int state = SQL_FETCH_CONT;
    rs_tval_t* row = nullptr;
    do
        row = sql_dmf_relcur_next(cd, cur, &state, nullptr);
    while (row == nullptr && state == SQL_FETCH_CONT);
    return state == SQL_FETCH_DONE ? row : nullptr;
}

// A cursor over the whole table in K order.
tb_relcur_t* keyorder(sql_realhost& h, tb_relh_t* rh)
{
    tb_relcur_t* cur = sql_dmf_relcur_create(&h.ctx, h.trans, rh, 0);
    sql_dmf_relcur_orderby(&h.ctx, cur, 0, 1);
    if (!sql_dmf_relcur_open(&h.ctx, cur, nullptr))
        h.fail("cursor open failed");
    sql_dmf_relcur_search(&h.ctx, cur);
    return cur;
}

// The floor: T1 and T2 read in K order and merged by hand; for every T1
// row the T2 rows of its key are its partners (their W values kept while
// the key lasts).  The pairs found.
long hand_merge(sql_realhost& h)
{
    sql_ctx_t* cd = &h.ctx;
    tb_relh_t* h1 = sql_dmf_relh_create(cd, "T1", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    tb_relh_t* h2 = sql_dmf_relh_create(cd, "T2", nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    tb_relcur_t* c1 = keyorder(h, h1);
    tb_relcur_t* c2 = keyorder(h, h2);
    rs_ttype_t* t1 = sql_dmf_relcur_ttype(cd, c1);
    rs_ttype_t* t2 = sql_dmf_relcur_ttype(cd, c2);
    rs_atype_t* kt = sql_dmf_ttype_coltype(cd, t1, 0);
    rs_atype_t* wt = sql_dmf_ttype_coltype(cd, t2, 2);
    std::vector<rs_aval_t*> group;  // W of the T2 rows of key gk
    rs_aval_t* gk = nullptr;
    long pairs = 0;
    long sum = 0;
    rs_tval_t* r2 = next_row(cd, c2);
    for (rs_tval_t* r1; (r1 = next_row(cd, c1)) != nullptr;) {
        rs_aval_t* k1 = sql_dmf_tval_aval(cd, t1, r1, 0);
        if (gk == nullptr || !sql_dmf_aval_cmp(cd, kt, k1, kt, gk, SQL_RELOP_EQUAL)) {
            for (rs_aval_t* w : group)
                sql_dmf_aval_free(cd, wt, w);
            group.clear();
            if (gk != nullptr)
                sql_dmf_aval_free(cd, kt, gk);
            gk = sql_dmf_aval_copy(cd, kt, k1);
            // T2 on to the key.
            while (r2 != nullptr && sql_dmf_aval_cmp(cd, kt, sql_dmf_tval_aval(cd, t2, r2, 0), kt, gk, SQL_RELOP_LT))
                r2 = next_row(cd, c2);
            while (r2 != nullptr && sql_dmf_aval_cmp(cd, kt, sql_dmf_tval_aval(cd, t2, r2, 0), kt, gk, SQL_RELOP_EQUAL)) {
                group.push_back(sql_dmf_aval_copy(cd, wt, sql_dmf_tval_aval(cd, t2, r2, 2)));
                r2 = next_row(cd, c2);
            }
        }
        pairs += static_cast<long>(group.size());
        sum += static_cast<long>(group.size()) * (sql_dmf_tval_aval(cd, t1, r1, 2) != nullptr ? 1 : 0);
    }
    for (rs_aval_t* w : group)
        sql_dmf_aval_free(cd, wt, w);
    if (gk != nullptr)
        sql_dmf_aval_free(cd, kt, gk);
    sql_dmf_relcur_free(cd, c1);
    sql_dmf_relcur_free(cd, c2);
    sql_dmf_relh_free(cd, h1);
    sql_dmf_relh_free(cd, h2);
    return sum == pairs ? pairs : -1;
}

int run(sql_realhost& h, long n)
{
    h.exec("CREATE TABLE T1 (K INTEGER NOT NULL, ID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (K, ID))");
    h.exec("CREATE TABLE T2 (K INTEGER NOT NULL, ID INTEGER NOT NULL, W INTEGER, PRIMARY KEY (K, ID))");
    h.exec("COMMIT WORK");
    auto t0 = clk::now();
    h.insert("T1", 3, n, [](long i, long* v) { v[0] = i / 2; v[1] = i; v[2] = i; });
    h.insert("T2", 3, n, [](long i, long* v) { v[0] = i / 2; v[1] = i; v[2] = 3 * i; });
    double load = sql_realhost_since(t0);
    const long want = 2 * n;  // four pairs for each of n / 2 keys

    (void)hand_merge(h);  // untimed once: the tables' blocks are cached
    t0 = clk::now();
    long floor_pairs = hand_merge(h);
    double floor = sql_realhost_since(t0);

    const char* sql = "SELECT V, W FROM T1, T2 WHERE T1.K = T2.K";
    bool merged = false;
    t0 = clk::now();
    long merge_pairs = h.select(sql, [&](sql_stmt_t* stmt, rs_tval_t*) {
        if (!merged) {
            sql_unit_t* j = running_join(stmt);
            merged = j != nullptr && j->u.join.merge2 != nullptr;
        }
    });
    double merge = sql_realhost_since(t0);

    h.sys->optenabled = 0;
    bool loopmerged = false;
    t0 = clk::now();
    long loop_pairs = h.select(sql, [&](sql_stmt_t* stmt, rs_tval_t*) {
        sql_unit_t* j = running_join(stmt);
        loopmerged = loopmerged || (j != nullptr && j->u.join.merge2 != nullptr);
    });
    double loop = sql_realhost_since(t0);
    h.sys->optenabled = 1;

    if (floor_pairs != want || merge_pairs != want || loop_pairs != want) {
        std::fprintf(stderr, "sql_mergebench: results differ (floor %ld, merge %ld, loop %ld, want %ld)\n",
                     floor_pairs, merge_pairs, loop_pairs, want);
        return 1;
    }
    std::printf("merge join: 2 x %ld rows loaded in %.3f s; %ld pairs\n", n, load, want);
    std::printf("hand merge over two relation cursors (floor): %.3f s\n", floor);
    std::printf("merge join through prepare and fetch (%s): %.3f s: %.0f rows/second; ratio %.2f\n",
                merged ? "the merge chosen" : "THE MERGE NOT CHOSEN", merge, want / merge, merge / floor);
    std::printf("nested loop through prepare and fetch%s: %.3f s: %.0f rows/second; ratio %.2f\n",
                loopmerged ? " (MERGED)" : "", loop, want / loop, loop / floor);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    long n = argc > 1 ? std::atol(argv[1]) : 0;
    if (n <= 0)
        n = 200000;
    n -= n % 2;
    return sql_realhost_run(argc > 2 ? argv[2] : nullptr, [n](sql_realhost& h) { return run(h, n); });
}
