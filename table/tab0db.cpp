// tab0db: the open and close of the process's database object (see the
// tab0db section of tab0conn.h): the new-database road after the console
// dialogue, the existing road with its roll-forward, the catalog upgrade
// and checkpoint every open ends with, the row counts kept in SYS_CARDINAL
// and the checkpoint operations.
#include <cstring>

#include "engine/dbe0db.h"
#include "engine/dbe0user.h"
#include "engine/dbe6blob.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssltoa.h"
#include "services/ssmem.h"
#include "services/su0chcvt.h"
#include "services/su0con.h"
#include "services/su0error.h"
#include "services/su0inifi.h"
#include "services/su0rbtr.h"
#include "sql/int01mai.h"
#include "table/tab0conn.h"
#include "table/tab0rep.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "table/tab1msg.h"
#include "table/tab1priv.h"
#include "table/xs0mgr.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sqli.h"
#include "types/rs0sysi.h"
#include "types/rs1avfun.h"

namespace {

constexpr ss_uint4_t MUTEXWORD = 0xf000f000u;
// Room for 80 characters and the terminating zero.
constexpr std::size_t DIALOGBUF = 81;
// The least sort array size given to the sorter manager: a configured 50 becomes 100, while 5000
// stays.
constexpr long MINSORTARRAY = 100;

// Counts successful tb_db_open calls not yet matched by tb_db_close. A direct tb_db_init does not
// change it.
ss_int4_t db_usecount = 0;

// Commits a transaction handle to the end; a failed step is an internal
// error (the catalog's own work cannot be refused).
void commitall(rs_sysi_t* cd, tb_trans_t* trans) {
    // A commit may need several calls: each must return 1, and done stays 0 until the last step.
    // The error is started at null and freed on each turn.
    int done = 0;
    do {
        su_err_t* err = nullptr;
        int ok = tb_trans_commit(cd, trans, &done, &err);
        ss_rc_assert(ok == 1, err != nullptr ? err->code : 0);
        su_err_done(err);
    } while (done == 0);
}

// The roll-forward's relation lookup by name.
rs_relh_t* recovercb(rs_sysi_t* cd, const rs_entname_t* name, void** p_priv) {
    // Given to dbe_db_recover, which calls back with a name when it needs the relation. The
    // privilege entry found on the way is handed out only if a place for it was given.
    tb_priv_entry_t* entry = nullptr;
    rs_relh_t* relh = tb_dd_relbyname(cd, name, &entry, nullptr);
    if (p_priv != nullptr) {
        *p_priv = entry;
    }
    return relh;
}

// Context for the three walks over the relation buffer below. The count walks use tcon, the
// dictionary walk uses trans and auth; the members a walk does not use are null.
struct iterctx {
    tb_tlicon_t* tcon;
    rs_sysi_t* cd;
    tb_trans_t* trans;
    rs_auth_t* auth;
};

// Views carry no row count, and a buffered entry may have no handle; both are passed over.
void readcardfn(void* ctx, int isrel, void* handle, long /*id*/, rs_card_t* /*card*/) {
    if (isrel && handle != nullptr) {
        tb_dd_readcardinal(static_cast<iterctx*>(ctx)->tcon, static_cast<rs_relh_t*>(handle));
    }
}

// Only counts changed since the last save are written. Clearing the mark afterwards keeps the next
// checkpoint from writing the same row again.
void savecardfn(void* ctx, int isrel, void* /*handle*/, long id, rs_card_t* card) {
    auto* ic = static_cast<iterctx*>(ctx);
    if (isrel && card != nullptr && rs_card_ischanged(ic->cd, card)) {
        tb_dd_writecardinal(ic->tcon, id, card);
        rs_card_clearchanged(ic->cd, card);
    }
}

// Unlike the count walks this one takes views too, each kind with its own row writer. A failure
// here stops the program, since a new database cannot do without these rows.
void sysrowsfn(void* ctx, int isrel, void* handle, long /*id*/, rs_card_t* /*card*/) {
    if (handle == nullptr) {
        return;
    }
    auto* ic = static_cast<iterctx*>(ctx);
    su_err_t* err = nullptr;
    int rc = isrel ? tb_dd_addrelrows(ic->cd, ic->trans, static_cast<rs_relh_t*>(handle), ic->auth, &err)
                   : tb_dd_addviewrows(ic->cd, ic->trans, static_cast<rs_viewh_t*>(handle), ic->auth, &err);
    ss_rc_assert(rc == 0, rc);
    su_err_done(err);
}

// Wipes and frees a converted copy of a dialogue answer.
void freeanswer(char* text) {
    if (text != nullptr) {
        tb_user_wipe(text, std::strlen(text));
        SsMemFree(text);
    }
}

}  // namespace

namespace {

// dirschecked: the open has probed the sorter's folders already.
void fillsystem(tb_db_t* tdb, rs_sysi_t* cd, su_inifile_t* inifile, bool dirschecked) {
    // tdb_db must be set before this is called: the relation buffer, the engine user and the
    // sorter manager are all made from it.
    dbe_db_t* db = tdb->tdb_db;
    rs_sysi_setdb(cd, db);
    rs_sysi_setauth(cd, rs_auth_create(cd, "_SYSTEM", -1, 1));
    rs_sysi_setrbuf(cd, dbe_db_getrbuf(db));
    rs_sysi_setuser(cd, dbe_user_init(db, cd, "_SYSTEM"));
    tb_connect_t& sc = tdb->tdb_syscon;
    sc.tc_cd = cd;
    sc.tc_trans = nullptr;
    sc.tc_db = db;
    sc.tc_prof = nullptr;
    sc.tc_nlink = 1;
    sc.tc_nolog = 0;
    sc.tc_sysmark = 1;
    sc.tc_tdb = tdb;
    sc.tc_blobrefs = dbe_blobrefset_init();
    rs_sysi_setblobrefs(cd, sc.tc_blobrefs);
    tdb->tdb_sqlcfg = rs_sqlcfg_init(inifile);
    rs_sysi_setsqlcfg(cd, tdb->tdb_sqlcfg);
    long n = rs_sqlcfg_getsortarraysize(tdb->tdb_sqlcfg);
    if (n < MINSORTARRAY) {
        n = MINSORTARRAY;
    }
    // The last argument asks for a probe of the sorter's folders. tb_db_init has already run
    // xs_mgr_checkdirs and so passes dirschecked as true; tb_db_fillsystem has not, and lets the
    // manager probe.
    tdb->tdb_xsmgr = xs_mgr_init(db, inifile, static_cast<ss_uint4_t>(n), !dirschecked);
    rs_sysi_setxsmgr(cd, tdb->tdb_xsmgr);
    tdb->tdb_mutexword = MUTEXWORD;
    rs_sysi_setmutexword(cd, MUTEXWORD);
    // The cd keeps a pointer into *tdb, so tdb must stay at its address for as long as the cd
    // lives.
    rs_sysi_settbcon(cd, &sc);
}

}  // namespace

void tb_db_fillsystem(tb_db_t* tdb, rs_sysi_t* cd, su_inifile_t* inifile) {
    fillsystem(tdb, cd, inifile, false);
}

// The engine user is fetched from the cd, so it is ended before the cd is. The engine database
// must still be open here; tb_db_done closes it only afterwards.
void tb_db_freesystem(tb_db_t* tdb) {
    rs_sysi_t* cd = tdb->tdb_syscon.tc_cd;
    dbe_blobrefset_done(tdb->tdb_syscon.tc_blobrefs);
    rs_sysi_setblobrefs(cd, nullptr);
    dbe_user_done(rs_sysi_user(cd));
    rs_sqlcfg_done(tdb->tdb_sqlcfg);
    rs_sysi_done(cd);
    tdb->tdb_syscon.tc_cd = nullptr;
    if (tdb->tdb_xsmgr != nullptr) {
        xs_mgr_done(tdb->tdb_xsmgr);
        tdb->tdb_xsmgr = nullptr;
    }
}

namespace {

// A new database: the dictionary rows, the catalog, the administrator,
// the upgrade's tables and PUBLIC's grants, committed; then the names.
// The hot-standby role and counters of the database's SYS_TMP_HOTSTANDBY.
void loadhsb(tb_db_t* tdb, rs_sysi_t* cd) {
    dbe_db_sethsbrole(tdb->tdb_db, tb_hsb_getmode(cd));
    tb_hsb_loadcounters(cd);
}

void createnew(tb_db_t* tdb, rs_sysi_t* cd, const char* name, const char* password) {
    rs_rbuf_t* rbuf = dbe_db_getrbuf(tdb->tdb_db);
    su_con_info("Creating a new database, please wait ...");
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    tb_trans_t* trans = tb_tlicon_trans(tcon);
    // The cd borrows tcon's transaction for the work below. It is set back to null before tcon is
    // freed, so the cd keeps no pointer to a transaction that is gone.
    rs_sysi_settrx(cd, trans);
    // This ends with a commit of its own: the catalog tables are in place before the
    // administrator's row is added to them.
    tb_db_createsystem(cd, trans, rbuf, rs_sysi_auth(cd), tdb->tdb_collation);
    long id = 0;
    su_err_t* err = nullptr;
    int ok = tb_user_create(tcon, name, password, TB_USER_ADMINBIT, &id, &err);
    ss_rc_assert(ok == 1, err != nullptr ? err->code : 0);
    su_err_done(err);
    su_rbt_t* created = nullptr;
    // Collation insertion is off because tb_db_createsystem was already given the collation; the
    // final 1 is therefore not used. The tree of created names goes either to the grant or to
    // su_rbt_done.
    if (tb_db_upgrade(cd, trans, rbuf, &created, 0, 1) && created != nullptr) {
        tb_priv_grantpubliclist(cd, created);
    } else if (created != nullptr) {
        su_rbt_done(created);
    }
    tb_priv_grantpublicsys(cd);
    int rc = tb_tlicon_commit(tcon);
    ss_rc_assert(rc == 0, tb_tlicon_errcode(tcon));
    rs_sysi_settrx(cd, nullptr);
    tb_tlicon_free(tcon);
    // Names are loaded after the commit, when the new catalog's rows are complete.
    tb_dd_loadnames(cd, rbuf);
    loadhsb(tdb, cd);
}

}  // namespace

// Code 0 is itself a valid collation, so the return value, and not the code, tells whether the
// setting is there.
int tb_db_inicollation(su_inifile_t* inifile, ss_int4_t* p_code) {
    *p_code = 0;
    char* value = nullptr;
    unsigned pos = 0;
    if (!su_inifile_scanvalue(inifile, "General", "CollationSeq", "", &pos, &value) || value == nullptr) {
        SsMemFree(value);
        return 0;
    }
    int code = su_collation_byname(value);
    // The value is still needed for the message, so it is freed only after the check.
    if (code < 0) {
        su_fatal_error("Definition\n[%s]\n%s=%s\nin file %s is not valid\n", "General", "CollationSeq", value,
                       su_inifile_filename(inifile));
    }
    SsMemFree(value);
    *p_code = code;
    return 1;
}

// An existing database is opened, rolled forward if needed, checkpointed and upgraded. A missing
// one is created from the dialogue's answers, closed, and opened by a second call of this method.
// Whatever can be refused without the engine is checked before it makes or opens a file.
tb_db_t* tb_db_init(su_inifile_t* inifile, int allowcreate, int forcerecovery, int existfails, char** p_adminname,
                    char** p_adminpassword) {
    if (p_adminname != nullptr) {
        *p_adminname = nullptr;
    }
    if (p_adminpassword != nullptr) {
        *p_adminpassword = nullptr;
    }
    tb_srv_registermsgs();
    bool exists = dbe_db_exists(inifile);
    rs_sysi_t* cd = rs_sysi_init();
    if (exists && existfails) {
        rs_sysi_done(cd);
        return nullptr;
    }
    // The configured collation decides how the administrator's answers are
    // converted, so it is read (and a bad value is fatal) before them.
    ss_int4_t collation = 0;
    // Whether the setting was given is remembered apart from its code, since only a given setting
    // can conflict with the collation stored in the database.
    bool collationset = tb_db_inicollation(inifile, &collation) != 0;
    // So are the sorter's folders, before the engine opens or makes the
    // database: a folder the sorter cannot use ends the open having
    // written nothing.
    xs_mgr_checkdirs(inifile);
    char* name = nullptr;
    char* password = nullptr;
    if (!exists) {
        if (!allowcreate) {
            rs_sysi_done(cd);
            return nullptr;
        }
        char namebuf[DIALOGBUF] = {};
        char pwbuf[DIALOGBUF] = {};
        int answered = su_con_newdbdialog(namebuf, sizeof namebuf, pwbuf, sizeof pwbuf);
        // The last bytes are set to zero whatever the dialogue wrote, so both buffers can be read
        // as texts.
        namebuf[DIALOGBUF - 1] = '\0';
        pwbuf[DIALOGBUF - 1] = '\0';
        if (answered) {
            // Checked as it will be stored, before any file exists: a
            // refusal leaves nothing behind.
            name = su_chcvt_upcasedup(namebuf, collation);
            password = su_chcvt_upcasedup(pwbuf, collation);
        }
        // The whole buffer is wiped, also when the dialogue was refused, and only after the
        // converted copy has been taken.
        tb_user_wipe(pwbuf, sizeof pwbuf);
        if (!answered) {
            rs_sysi_done(cd);
            return nullptr;
        }
        su_err_t* err = nullptr;
        if (!tb_user_checknamepw(name, password, &err)) {
            su_con_error(err->text);
            su_err_done(err);
            freeanswer(name);
            freeanswer(password);
            rs_sysi_done(cd);
            return nullptr;
        }
    }

    auto* tdb = static_cast<tb_db_t*>(SsMemCalloc(1, sizeof(tb_db_t)));
    tdb->tdb_listhook = nullptr;
    // For an existing database this is only the request. dbe_db_init gets its address, and the
    // branches below go by the value found there after the call.
    int state = forcerecovery ? DBE_DB_OPEN_RECOVERY : DBE_DB_OPEN_NORMAL;
    if (!exists) {
        tdb->tdb_db = dbe_db_initnew(inifile);
        state = DBE_DB_OPEN_NEW;
    } else {
        tdb->tdb_db = dbe_db_init(inifile, &state);
    }
    ss_assert(tdb->tdb_db != nullptr);
    fillsystem(tdb, cd, inifile, true);
    // Provisional for an existing database: the collation stored there replaces it below.
    tdb->tdb_collation = collation;
    tb_db_setcurrent(tdb);
    rs_rbuf_t* rbuf = dbe_db_getrbuf(tdb->tdb_db);

    bool nameschanged = false;
    int hascollationrow = 1;
    if (state == DBE_DB_OPEN_NEW) {
        // The whole new database, catalog and administrator included, is
        // built under the files' creation names and closed cleanly; only
        // that close gives the files their names.  Then it opens as any
        // existing database does.
        createnew(tdb, cd, name, password);
        freeanswer(name);
        freeanswer(password);
        // This also frees the cd and clears the current object, so the second open starts afresh.
        // With allowcreate 0 that call cannot turn to creation again, and with existfails 0 it
        // accepts the files just made.
        tb_db_done(tdb);
        return tb_db_init(inifile, 0, forcerecovery, 0, nullptr, nullptr);
    } else {
        // Before anything is written: a damaged schema would hide a system
        // table from the upgrade below, which would make it again.
        tb_dd_checkschemas(cd);
        tb_db_readcardinals(cd, rbuf);
        tb_dd_loadnames(cd, rbuf);
        // When no collation row is reported, the value settled here is the one the upgrade below
        // writes into the new row.
        ss_int4_t dbcollation = 1;
        hascollationrow = tb_dd_getcollation(cd, &dbcollation);
        // With "ISO 8859-1" configured (code 0) and 1 in the database, the open ends here. With
        // nothing configured, collation is also 0, but collationset is false and the database's 1
        // is taken.
        if (collationset && dbcollation != collation) {
            su_fatal_error("Parameter setting\n[%s]\n%s=%s\nin file %s conflicts\nwith the setting in database: %s\n",
                           "General", "CollationSeq", su_collation_name(collation), su_inifile_filename(inifile),
                           su_collation_name(dbcollation));
        }
        tdb->tdb_collation = dbcollation;
        loadhsb(tdb, cd);
        if (state == DBE_DB_OPEN_RECOVERY) {
            su_con_warning("Starting roll-forward recovery, please wait ...");
            unsigned long count = 0;
            int rc = dbe_db_recover(tdb->tdb_db, rs_sysi_user(cd), recovercb, &count);
            // Reaching the end of the log and finding a corrupt tail both count as a finished
            // roll-forward; the tail only earns a warning. Any other code is fatal.
            if (rc != DBE_RC_SUCC && rc != DBE_RC_END && rc != DBE_RC_LOGFILE_TAIL_CORRUPT) {
                // Before the log opens and before any checkpoint: the files
                // stay as they were.
                su_fatal_code(rc);
            }
            if (rc == DBE_RC_LOGFILE_TAIL_CORRUPT) {
                su_con_warning("The tail of log was corrupt, the corrupt part was ignored.");
            }
            if (count != 0) {
                char buf[80];
                SsSprintf(buf, sizeof buf, "Recovery of %lu transactions succesfully completed",
                          count);
                su_con_warning(buf);
            } else {
                su_con_warning("Recovery succesfully completed");
            }
            // The names were loaded before the roll-forward, which may have replayed changes to
            // the catalog, so they are loaded again at the end.
            nameschanged = true;
        }
    }

    // Waits until tdb_collation holds the database's own collation, which may differ from the
    // configured one.
    rs_avfun_globalinit(tdb->tdb_collation);
    // The log is opened only after any roll-forward is over, and the checkpoint follows at once,
    // before the upgrade changes anything.
    int rc = dbe_db_openlog(tdb->tdb_db);
    ss_rc_assert(rc == 0, rc);
    rc = tb_db_checkpoint(&tdb->tdb_syscon);
    ss_rc_assert(rc == 0, rc);

    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    rs_sysi_settrx(cd, tb_tlicon_trans(tcon));
    su_rbt_t* created = nullptr;
    bool upgraded =
        tb_db_upgrade(cd, tb_tlicon_trans(tcon), rbuf, &created, hascollationrow == 0, tdb->tdb_collation) != 0;
    // Tested apart from upgraded: whenever there is a tree of new tables, PUBLIC gets its grants
    // on them.
    if (created != nullptr) {
        tb_priv_grantpubliclist(cd, created);
    }
    if (upgraded) {
        nameschanged = true;
    }
    // tb_db_upgrade has committed its own work; this commit ends what was done on the connection
    // after it, the grants included.
    rc = tb_tlicon_commit(tcon);
    ss_rc_assert(rc == 0, tb_tlicon_errcode(tcon));
    rs_sysi_settrx(cd, nullptr);
    tb_tlicon_free(tcon);
    if (upgraded) {
        // What the upgrade changed is on disk before user work begins, so
        // no roll-forward ever replays user work over an older catalog.
        rc = tb_db_checkpoint(&tdb->tdb_syscon);
        ss_rc_assert(rc == 0, rc);
    }
    // The buffered names are dropped before loading, so none from before the roll-forward or
    // upgrade remains. A clean open without an upgrade skips this, as its names are still right.
    if (nameschanged) {
        rs_rbuf_releaseallnames(cd, rbuf);
        tb_dd_loadnames(cd, rbuf);
    }
    return tdb;
}

// The counts and the hot-standby counters are saved first, while the system cd and the engine
// still work. The system connection goes next, because its engine user needs the open database,
// and the engine last.
void tb_db_done(tb_db_t* tdb) {
    rs_sysi_t* cd = tdb->tdb_syscon.tc_cd;
    tb_db_savecardinals(cd, dbe_db_getrbuf(tdb->tdb_db));
    tb_hsb_savecounters(cd);
    tb_db_freesystem(tdb);
    dbe_db_done(tdb->tdb_db);
    rs_avfun_globaldone();
    if (tb_db_current() == tdb) {
        tb_db_setcurrent(nullptr);
    }
    SsMemFree(tdb);
}

// The count rises only after a successful open, so a failed one leaves it at 0 and the next call
// tries again.
int tb_db_open(su_inifile_t* inifile) {
    if (db_usecount == 0) {
        tb_db_t* tdb = tb_db_init(inifile, 1, 0, 0, nullptr, nullptr);
        if (tdb == nullptr) {
            return 0;
        }
        tb_db_setcurrent(tdb);
    }
    db_usecount++;
    return 1;
}

// After two opens the count is 2: the first close makes it 1 and leaves the database open, the
// second makes it 0 and closes it.
void tb_db_close() {
    ss_assert(db_usecount > 0);
    if (--db_usecount == 0) {
        tb_db_t* tdb = tb_db_current();
        tb_db_done(tdb);
        tb_db_setcurrent(nullptr);
    }
}

// Only relations already in the buffer get their counts here. The connection is private to this
// read and ends with it.
void tb_db_readcardinals(rs_sysi_t* cd, rs_rbuf_t* rbuf) {
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    iterctx ic{tcon, cd, nullptr, nullptr};
    rs_rbuf_iterbuffered(cd, rbuf, &ic, readcardfn);
    (void)tb_tlicon_commit(tcon);
    tb_tlicon_free(tcon);
}

void tb_db_savecardinals(rs_sysi_t* cd, rs_rbuf_t* rbuf) {
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    iterctx ic{tcon, cd, nullptr, nullptr};
    rs_rbuf_iterbuffered(cd, rbuf, &ic, savecardfn);
    // Taking the list hands it over, so it is freed here. The deletions come after the writes
    // above, so a row just written for a dropped relation is removed too.
    dbe_relidlist_t* dropped = dbe_db_takedroppedrelids(rs_sysi_db(cd));
    if (dropped != nullptr) {
        for (long i = 0; i < dropped->rl_n; i++) {
            tb_dd_deletecardinal(tcon, dropped->rl_ids[i]);
        }
        dbe_relidlist_done(dropped);
    }
    (void)tb_tlicon_commit(tcon);
    tb_tlicon_free(tcon);
}

// The counts and counters are saved as ordinary rows before the checkpoint is made, so that it
// covers them.
int tb_db_checkpoint(tb_connect_t* con) {
    tb_db_savecardinals(con->tc_cd, dbe_db_getrbuf(con->tc_db));
    tb_hsb_savecounters(con->tc_cd);
    return dbe_db_createcp(con->tc_db);
}

// The stepwise form of tb_db_checkpoint: begin, then steps, then end. Rows are saved only here;
// counts that change during the steps wait for the next save.
int tb_db_cpbegin(tb_connect_t* con) {
    tb_db_savecardinals(con->tc_cd, dbe_db_getrbuf(con->tc_db));
    tb_hsb_savecounters(con->tc_cd);
    return dbe_db_createcp_begin(con->tc_db);
}

int tb_db_cpstep(tb_connect_t* con) { return dbe_db_createcp_step(con->tc_db); }

int tb_db_cpend(tb_connect_t* con) { return dbe_db_createcp_end(con->tc_db); }

void tb_db_createsystem(rs_sysi_t* cd, tb_trans_t* trans, rs_rbuf_t* rbuf, rs_auth_t* auth, ss_int4_t collation) {
    // The transaction may already have been begun by the caller; both answers are fine, and any
    // other is an internal error.
    int begun = tb_trans_beginifneeded(cd, trans, nullptr);
    ss_rc_assert(begun == TB_TRANS_BEGUN || begun == TB_TRANS_WASBEGUN, begun);
    iterctx ic{nullptr, cd, trans, auth};
    rs_rbuf_iterbuffered(cd, rbuf, &ic, sysrowsfn);
    sql_sys_t* sys = tb_srv_createsql(cd);
    int ok = tb_dd_createcatalog(cd, trans, sys, collation);
    ss_assert(ok == 1);
    commitall(cd, trans);
    tb_srv_freesql(cd, sys);
}

// The table upgrade and the collation row share one transaction, committed before the unique keys
// are treated. That last step is not given trans, and it can still turn the result to 1.
int tb_db_upgrade(rs_sysi_t* cd, tb_trans_t* trans, rs_rbuf_t* rbuf, su_rbt_t** p_created, int insertcollation,
                  ss_int4_t collation) {
    int begun = tb_trans_beginifneeded(cd, trans, nullptr);
    ss_rc_assert(begun == TB_TRANS_BEGUN || begun == TB_TRANS_WASBEGUN, begun);
    sql_sys_t* sys = tb_srv_createsql(cd);
    int result = tb_dd_upgradetables(cd, trans, sys, rbuf, p_created);
    if (insertcollation) {
        int ok = tb_dd_insertcollation(cd, trans, sys, collation);
        ss_assert(ok == 1);
    }
    commitall(cd, trans);
    if (tb_dd_upgradeuniquekeys(cd, sys)) {
        result = 1;
    }
    tb_srv_freesql(cd, sys);
    return result;
}

ss_int4_t tb_db_collation(tb_connect_t* con) { return con->tc_tdb->tdb_collation; }

ss_int4_t tb_db_getcollation(tb_db_t* tdb) { return tdb->tdb_collation; }

// output must be an open std::FILE*; the cast cannot check it.
void tb_db_printstats(tb_db_t* tdb, void* output) {
    dbe_db_printinfo(static_cast<std::FILE*>(output), tdb->tdb_db);
}
