// tab0conn: the process's table-level database object (tb_db_t) and a
// user's table-level connection (tb_connect_t).  The database object
// embeds the system connection of the built-in user _SYSTEM; every cd of
// the process points at that connection (rs_sysi_tbcon), which is how the
// relation handle reaches the object's hooks and how internal cursor
// connections made from any cd run on it.
//
// The open, close and connect that fill these records are not built yet;
// the tests fill them as the open does.
#pragma once

#include "services/ssc.h"
#include "types/rs0sysi.h"

struct rs_sqlcfg_t;
struct tb_trans_t;
struct dbe_db_t;
struct dbe_blobrefset_t;
struct su_prof_t;
struct xs_mgr_t;
struct tb_db_t;

// A user's connection; the system connection lives inside tb_db_t.
struct tb_connect_t {
    rs_sysi_t* tc_cd;
    tb_trans_t* tc_trans;           // none for the system connection
    dbe_db_t* tc_db;
    su_prof_t* tc_prof;             // none for the system connection
    int tc_nlink;                   // 1 at creation
    int tc_nolog;                   // 1: internal connections made from it run no-logging transactions
    int tc_sysmark;                 // 1 for the system connection
    tb_db_t* tc_tdb;                // back pointer
    dbe_blobrefset_t* tc_blobrefs;
};

// Test seams of the table level, in the database object so that tests
// reach them through any cd and nothing global sits on the row's road.
struct tb_db_hooks_t {
    // Engine inserts still to be answered "wait for a lock" (1015) by the
    // relation handle instead of being run: the landed engine never makes
    // an insert wait, so the handle's call-again path is reached only so.
    int h_insertwaits;
};

typedef void (*tb_db_listhook_t)(void* arg1, void* list, void* arg3);

struct tb_db_t {
    dbe_db_t* tdb_db;
    tb_connect_t tdb_syscon;        // the embedded system connection
    rs_sqlcfg_t* tdb_sqlcfg;
    ss_uint4_t tdb_mutexword;       // 0xf000f000, also in every cd
    xs_mgr_t* tdb_xsmgr;            // none without a sort directory
    tb_db_listhook_t tdb_listhook;  // none at open
    ss_int4_t tdb_collation;        // 0 "ISO 8859-1", 1 "Fin"
    tb_db_hooks_t tdb_hooks;
};

// The database object of a cd's connection, none when the cd has none.
inline tb_db_t* tb_connect_tdbofcd(rs_sysi_t* cd) {
    tb_connect_t* con = rs_sysi_tbcon(cd);
    return con != nullptr ? con->tc_tdb : nullptr;
}
