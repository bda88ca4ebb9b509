// The connections of the table level over an open engine database: the
// system connection embedded in the database object with the system cd of
// the built-in user _SYSTEM, filled by the open's own code, and user
// connections beside it.  Free of the test framework, so that the
// benchmarks set up the same connections as the tests.
#pragma once

#include "engine/dbe0db.h"
#include "engine/dbe0user.h"
#include "engine/dbe6blob.h"
#include "services/su0inifi.h"
#include "services/su0prof.h"
#include "table/tab0conn.h"
#include "table/tab0tran.h"
#include "types/rs0rbuf.h"
#include "types/rs0sqli.h"
#include "types/rs0sysi.h"

namespace tab0conn_fx {

// Fills the system connection of *tdb (a fresh database object) over db
// as the open does (tb_db_fillsystem).  Returns the system cd.
inline rs_sysi_t* sysconnect(dbe_db_t* db, su_inifile_t* ini, tb_db_t* tdb) {
    tdb->tdb_db = db;
    tb_db_fillsystem(tdb, rs_sysi_init(), ini);
    return tdb->tdb_syscon.tc_cd;
}
// Frees what sysconnect made.
inline void sysdisconnect(tb_db_t* tdb, rs_sysi_t* syscd) {
    ss_assert(tdb->tdb_syscon.tc_cd == syscd);
    tb_db_freesystem(tdb);
}

// Fills *c (zeroed) as a user connection of name (user id id) over the
// database object *tdb: its own cd with authorization, profiling block,
// engine user, blob-reference set and transaction handle; its table
// connection is the system connection, as for every cd.
inline void userconnect(dbe_db_t* db, tb_db_t* tdb, tb_connect_t* c, const char* name, long id, bool admin) {
    c->tc_db = db;
    c->tc_prof = su_prof_init();
    c->tc_nlink = 1;
    c->tc_tdb = tdb;
    c->tc_cd = rs_sysi_init();
    c->tc_blobrefs = dbe_blobrefset_init();
    rs_sysi_setblobrefs(c->tc_cd, c->tc_blobrefs);
    rs_sysi_settbcon(c->tc_cd, &tdb->tdb_syscon);
    rs_sysi_setauth(c->tc_cd, rs_auth_create(c->tc_cd, name, id, admin ? 1 : 0));
    rs_sysi_setdb(c->tc_cd, db);
    rs_sysi_setmutexword(c->tc_cd, RS_SYSI_CHK);
    rs_sysi_setrbuf(c->tc_cd, dbe_db_getrbuf(db));
    rs_sysi_setprof(c->tc_cd, c->tc_prof);
    rs_sysi_setuser(c->tc_cd, dbe_user_init(db, c->tc_cd, name));
    rs_sysi_setsqlcfg(c->tc_cd, tdb->tdb_sqlcfg);
    c->tc_trans = tb_trans_create(c->tc_cd);
    rs_sysi_settrx(c->tc_cd, c->tc_trans);
}
// Frees what userconnect made.
inline void userdisconnect(tb_connect_t* c) {
    tb_trans_free(c->tc_cd, c->tc_trans);
    dbe_user_done(rs_sysi_user(c->tc_cd));
    rs_sysi_setprof(c->tc_cd, nullptr);
    su_prof_done(c->tc_prof);
    dbe_blobrefset_done(c->tc_blobrefs);
    rs_sysi_done(c->tc_cd);
}

// Commits the transaction handle of cd to the end: 1, or 0 with the error
// in *p_errh.
inline int commit(rs_sysi_t* cd, tb_trans_t* trans, su_err_t** p_errh) {
    int done = 0;
    int ok;
    do {
        ok = tb_trans_commit(cd, trans, &done, p_errh);
    } while (ok == 1 && done == 0);
    return ok;
}

}  // namespace tab0conn_fx
