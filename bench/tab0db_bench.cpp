// Database open and close benchmark (run by `make bench`, never by the
// test suite).
//
// A database of 1,000 user tables (four columns, an INTEGER primary key)
// is made through the table level: a child process in a session of its
// own answers the creation dialogue on standard input, connects, creates
// the tables with tb_admi_createtable (committed in groups of 100) and
// disconnects.  Each round then opens and closes it through a user's
// connection (tb_tlicon_connect, which reads tavro.ini and opens the
// database, and tb_tlicon_disconnect, which closes it), against the
// engine's own open and close of the same files (the floor: the
// configuration read, dbe_db_init, dbe_db_openlog and dbe_db_done, as the
// engine's tests open an existing database).  The two sides run in turn,
// each first in every other round, and each is reported by its best round.
//
// Printed: both times and the ratio (table level / engine).
//
// Usage: tab0db_bench [scratch directory] [tables] [rounds]   (default
// $TMPDIR or /tmp, 1000 tables, 5 rounds)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_newdb.h"
#include "engine/dbe0db.h"
#include "services/su0error.h"
#include "services/su0inifi.h"
#include "sql/int01dmf.h"
#include "table/tab0admi.h"
#include "table/tab0tli.h"
#include "types/rs0atype.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"

namespace {

const char USER[] = "BENCH";
const char PASSWORD[] = "BENCHPW1";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// Creates table name (ID INTEGER primary key, CODE VARCHAR(20), QTY
// INTEGER, NOTE VARCHAR(80)) in the connection's transaction.
bool createtable(tb_tlicon_t* tcon, const std::string& name) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    rs_ttype_t* tt = rs_ttype_create(cd);
    const struct {
        const char* name;
        const char* type;
        const char* pars;
        bool null;
    } cols[] = {
        {"ID", "INTEGER", nullptr, false},
        {"CODE", "VARCHAR", "20", true},
        {"QTY", "INTEGER", nullptr, true},
        {"NOTE", "VARCHAR", "80", true},
    };
    int i = 0;
    for (const auto& c : cols) {
        rs_atype_t* at = rs_atype_create(cd, c.type, c.pars, c.null, nullptr);
        rs_ttype_sql_setatype(cd, tt, i, at);
        rs_ttype_sql_setaname(cd, tt, i, c.name);
        rs_atype_free(cd, at);
        i++;
    }
    int col = 0;
    sql_keydef_t pk{1, &col};
    su_err_t* err = nullptr;
    int ok = tb_admi_createtable(cd, tb_tlicon_trans(tcon), name.c_str(), nullptr, tt, &pk, 0, nullptr, 0, nullptr,
                                 nullptr, nullptr, nullptr, &err);
    if (!ok) {
        std::fprintf(stderr, "bench: cannot create %s: %s\n", name.c_str(),
                     err != nullptr ? su_err_geterrstr(err) : "(no error)");
        su_err_done(err);
    }
    rs_ttype_free(cd, tt);
    return ok != 0;
}

// The child's work: the database and its tables; the exit status.
int makedatabase(int ntables) {
    tb_tlicon_t* tcon = tb_tlicon_connect("", USER, PASSWORD);
    if (tcon == nullptr) {
        return 2;
    }
    for (int i = 0; i < ntables; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "T%04d", i);
        (void)tb_tlicon_begin(tcon);
        if (!createtable(tcon, name)) {
            return 3;
        }
        if ((i % 100 == 99 || i == ntables - 1) && tb_tlicon_commit(tcon) != 0) {
            return 4;
        }
    }
    tb_tlicon_disconnect(tcon);
    return 0;
}

// Runs makedatabase in a child that answers the creation dialogue.
void makeinchild(int ntables) {
    int rc = bench_inchild(USER, PASSWORD, [&](int) { return makedatabase(ntables); });
    if (rc != 0) {
        die("the database was not made (status " + std::to_string(rc) + ")");
    }
}

// Checks that the last table is there, outside the timed rounds.
void checklast(int ntables) {
    tb_tlicon_t* tcon = tb_tlicon_connect("", USER, PASSWORD);
    if (tcon == nullptr) {
        die("the table level's open failed");
    }
    char name[16];
    std::snprintf(name, sizeof(name), "T%04d", ntables - 1);
    tb_tlicur_t* cur = tb_tlicur_create(tcon, nullptr, name);
    if (cur == nullptr) {
        die(std::string("no table ") + name);
    }
    tb_tlicur_free(cur);
    tb_tlicon_disconnect(tcon);
}

double tableopen() {
    double t0 = bench_now();
    tb_tlicon_t* tcon = tb_tlicon_connect("", USER, PASSWORD);
    if (tcon == nullptr) {
        die("the table level's open failed");
    }
    tb_tlicon_disconnect(tcon);
    return bench_now() - t0;
}

double engineopen() {
    double t0 = bench_now();
    int found = 0;
    su_inifile_t* ini = su_inifile_init("tavro.ini", &found);
    int state = DBE_DB_OPEN_NORMAL;
    dbe_db_t* db = dbe_db_init(ini, &state);
    if (db == nullptr || dbe_db_openlog(db) != 0) {
        die("the engine's open failed");
    }
    dbe_db_done(db);
    su_inifile_done(ini);
    return bench_now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* base = argc > 1 ? argv[1] : nullptr;
    int ntables = argc > 2 ? std::atoi(argv[2]) : 1000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (ntables < 1 || rounds < 1) {
        die("tables and rounds must be positive");
    }
    std::string dir = bench_scratchname(base, "tav_tab0db.XXXXXX");
    if (!bench_enterscratch(dir) || !bench_writeini()) {
        die("cannot make the scratch directory");
    }
    makeinchild(ntables);
    checklast(ntables);
    double besttable = 1e30;
    double bestengine = 1e30;
    for (int r = 0; r < rounds; r++) {
        if (r % 2 == 0) {
            besttable = std::min(besttable, tableopen());
            bestengine = std::min(bestengine, engineopen());
        } else {
            bestengine = std::min(bestengine, engineopen());
            besttable = std::min(besttable, tableopen());
        }
    }
    if (!bench_leavescratch(dir)) {
        std::fprintf(stderr, "bench: files left in %s\n", dir.c_str());
    }
    std::printf("database open and close, %d user tables: table level %.2f ms, engine %.2f ms; ratio %.1f\n",
                ntables, besttable * 1e3, bestengine * 1e3, besttable / (bestengine > 0 ? bestengine : 1e-9));
    return 0;
}
