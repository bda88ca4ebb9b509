// UPDATE that moves keys forward, on the real host (run by `make bench`,
// never by the test suite): tables of 1,000 and 10,000 rows (ID INTEGER
// primary key, V INTEGER with an index, V = ID) get "UPDATE H SET ID = ID
// + 1000000" through the primary key and "UPDATE H SET V = V + 1000000
// WHERE V >= 0" through the index on V, each run as a statement of its
// own transaction the way tavsql runs it, and moved home again untimed.
// Every update must report all rows changed, and the rows read back must
// each have moved once; otherwise the run fails.
//
// Printed, per road: the time per row at both sizes and the ratio of the
// 10,000-row time to the 1,000-row time, measured in the same run.  A
// cost that grows with the rows alone gives about 10; an update that met
// the rows it moved again would give far more (or not end).
//
// Usage: sql_updatebench [scratch directory] [rounds]   (default $TMPDIR
// or /tmp, 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/sql_realhost.h"
#include "services/su0error.h"
#include "sql/int01mai.h"
#include "table/tab0tran.h"

namespace {

using clk = std::chrono::steady_clock;

// f with %s replaced by text.
std::string fmt(const char* f, const std::string& table) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, table.c_str());
    return buf;
}

std::string tablename(long rows) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "H%ld", rows);
    return buf;
}

// Runs one change as a statement of its own transaction and commits it;
// the rows it changed.
long change(sql_realhost& h, const std::string& text) {
    su_err_t* err = nullptr;
    if (tb_trans_beginifneeded(h.cd, h.trans, &err) == TB_TRANS_REFUSED) {
        h.fail("no transaction");
    }
    tb_trans_stmtbegin(h.cd, h.trans);
    sql_stmt_t* s = sql_stmt_prepare(h.cd, h.sys, h.trans, text.c_str());
    if (s == nullptr || !sql_stmt_execute(h.cd, h.sys, s)) {
        h.fail(fmt("statement failed: %s", text));
    }
    long n = sql_stmt_rowcount(s);
    sql_stmt_free(h.cd, h.sys, s);
    h.exec("COMMIT WORK");
    return n;
}

// The one-row, one-column answer of a query as a number.
long number(sql_realhost& h, const std::string& text) {
    long v = -1;
    h.select(text.c_str(), [&h, &v](sql_stmt_t* s, rs_tval_t* row) {
        rs_ttype_t* tt = sql_stmt_resulttype(h.cd, h.sys, s);
        char* t = h.sys->dmf->aval_totext(h.cd, h.sys->dmf->ttype_coltype(h.cd, tt, 0),
                                          h.sys->dmf->tval_aval(h.cd, tt, row, 0));
        v = std::atol(t);
        h.sys->dmf->mem_free(h.cd, t);
    });
    return v;
}

struct road {
    const char* name;
    const char* forward;  // %s: the table
    const char* home;
    const char* moved;    // counts the rows that moved once
};

const road roads[] = {
    {"primary key", "UPDATE %s SET ID = ID + 1000000", "UPDATE %s SET ID = ID - 1000000",
     "SELECT COUNT(*) FROM %s WHERE ID - V = 1000000"},
    {"index on V", "UPDATE %s SET V = V + 1000000 WHERE V >= 0", "UPDATE %s SET V = V - 1000000 WHERE V >= 0",
     "SELECT COUNT(*) FROM %s WHERE V - ID = 1000000"},
};

// The best time of a road's forward update over the rounds, checked.
double timed(sql_realhost& h, const road& r, const std::string& table, long rows) {
    std::string fwd = fmt(r.forward, table);
    auto t0 = clk::now();
    long n = change(h, fwd);
    double s = sql_realhost_since(t0);
    if (n != rows || number(h, fmt(r.moved, table)) != rows) {
        h.fail(fmt("rows not moved once each: %s", fwd));
    }
    if (change(h, fmt(r.home, table)) != rows) {
        h.fail(fmt("rows not moved home: %s", table));
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const char* base = argc > 1 ? argv[1] : nullptr;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (rounds < 1) {
        rounds = 1;
    }
    return sql_realhost_run(base, [rounds](sql_realhost& h) {
        const long sizes[2] = {1000, 10000};
        for (long rows : sizes) {
            std::string t = tablename(rows);
            h.exec(fmt("CREATE TABLE %s (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)", t).c_str());
            char index[64];
            std::snprintf(index, sizeof index, "CREATE INDEX %sV ON %s (V)", t.c_str(), t.c_str());
            h.exec(index);
            h.exec("COMMIT WORK");
            h.insert(t.c_str(), 2, rows, [](long i, long* v) { v[0] = v[1] = i; });
        }
        std::printf("UPDATE moving keys forward by 1,000,000: 1,000 against 10,000 rows (best of %d):\n", rounds);
        for (const road& r : roads) {
            double best[2] = {1e30, 1e30};
            for (int k = 0; k < rounds; k++) {
                // Each size first in every other round.
                for (int j = 0; j < 2; j++) {
                    int i = (k + j) % 2;
                    best[i] = std::min(best[i], timed(h, r, tablename(sizes[i]), sizes[i]));
                }
            }
            std::printf("  %-12s %7.2f us/row at 1,000, %7.2f us/row at 10,000; ratio %.2f (rows 10x)\n", r.name,
                        best[0] * 1e6 / static_cast<double>(sizes[0]), best[1] * 1e6 / static_cast<double>(sizes[1]),
                        best[1] / best[0]);
        }
        std::fflush(stdout);
        return 0;
    });
}
