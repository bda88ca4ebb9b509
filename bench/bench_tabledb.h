// bench_tabledb: a table-level database for the benchmarks, opened in the
// current (scratch) folder with the engine's own open and filled as the
// tests' fixture fills it: the system connection and one user connection
// BENCH (id 1).  A failure ends the benchmark with its message.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "bench/bench_rows.h"
#include "bench/bench_scratch.h"
#include "engine/dbe0db.h"
#include "services/su0inifi.h"
#include "types/rs0rbuf.h"
#include "table/tab0conn.h"
#include "table/tab1msg.h"
#include "tests/table/tab0conn_setup.h"

struct bench_tabledb {
    su_inifile_t* ini = nullptr;
    dbe_db_t* db = nullptr;
    tb_db_t tdb{};
    rs_sysi_t* syscd = nullptr;
    // The user connection whose transaction the table level runs in.
    tb_connect_t user{};

    explicit bench_tabledb(bool admin) {
        if (!bench_writeini()) {
            fail("cannot write tavro.ini");
        }
        int found = 0;
        ini = su_inifile_init("tavro.ini", &found);
        int state = 0;
        db = dbe_db_init(ini, &state);
        if (db == nullptr || dbe_db_openlog(db) != 0) {
            fail("cannot open the database");
        }
        tb_srv_registermsgs();
        syscd = tab0conn_fx::sysconnect(db, ini, &tdb);
        tab0conn_fx::userconnect(db, &tdb, &user, "BENCH", 1, admin);
    }
    ~bench_tabledb() {
        tab0conn_fx::userdisconnect(&user);
        tab0conn_fx::sysdisconnect(&tdb, syscd);
        dbe_db_done(db);
        su_inifile_done(ini);
    }
    // A relation BENCH.<name> of bench_rows' five columns and the pseudo
    // columns, its primary clustering key on ID holding every column, put
    // into the relation buffer (which keeps it until the database closes).
    rs_relh_t* addrelation(const char* name) {
        rs_ttype_t* tt = bench_rows::maketype(syscd);
        rs_entname_t en;
        rs_entname_initbuf(&en, "BENCH", name);
        rs_relh_t* relh = rs_relh_init(syscd, &en, dbe_db_newrelid(db), tt);
        rs_ttype_free(syscd, tt);
        bench_rows::addkey(syscd, relh, "PK", dbe_db_newkeyid(db));
        rs_ttype_addpseudoatts(syscd, rs_relh_ttype(syscd, relh));
        if (rs_rbuf_addrelh(syscd, dbe_db_getrbuf(db), relh) != 1) {
            fail("cannot add the relation to the relation buffer");
        }
        return relh;
    }

    bench_tabledb(const bench_tabledb&) = delete;
    bench_tabledb& operator=(const bench_tabledb&) = delete;

private:
    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "bench: %s\n", what);
        std::exit(1);
    }
};
