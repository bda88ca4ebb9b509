// bench_tabledb: a table-level database for the benchmarks, opened in the
// current (scratch) folder with the engine's own open and filled as the
// tests' fixture fills it: the system connection and one user connection
// BENCH (id 1).  A failure ends the benchmark with its message.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "bench/bench_scratch.h"
#include "engine/dbe0db.h"
#include "services/su0inifi.h"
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
    bench_tabledb(const bench_tabledb&) = delete;
    bench_tabledb& operator=(const bench_tabledb&) = delete;

private:
    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "bench: %s\n", what);
        std::exit(1);
    }
};
