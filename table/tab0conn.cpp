// tab0conn: user connections and the login (see tab0conn.h).  A login
// converts the name and password as they were converted when the user was
// made, reads the user's SYS_USERS row through an internal connection of
// the system cd and compares the stored forms; the connection then gets a
// cd of its own with the user's authorization and id.
#include "table/tab0conn.h"

#include <cstring>

#include "engine/dbe0db.h"
#include "engine/dbe0user.h"
#include "engine/dbe6blob.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0chcvt.h"
#include "services/su0prof.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"
#include "types/uti0dyn.h"
#include "types/uti0vad.h"

namespace {

tb_db_t* current_db = nullptr;

// A new user connection of the user name (id, flags) over tdb.
tb_connect_t* newconnection(tb_db_t* tdb, const char* name, long id, bool admin, bool console) {
    auto* con = static_cast<tb_connect_t*>(SsMemCalloc(1, sizeof(tb_connect_t)));
    dbe_db_t* db = tdb->tdb_db;
    con->tc_db = db;
    con->tc_prof = su_prof_init();
    con->tc_nlink = 1;
    con->tc_nolog = 0;
    con->tc_sysmark = 0;
    rs_sysi_t* cd = rs_sysi_init();
    con->tc_cd = cd;
    con->tc_blobrefs = dbe_blobrefset_init();
    rs_sysi_setblobrefs(cd, con->tc_blobrefs);
    rs_sysi_settbcon(cd, &tdb->tdb_syscon);
    rs_auth_t* auth = rs_auth_create(cd, name, id, admin ? 1 : 0);
    rs_sysi_setauth(cd, auth);
    if (console) {
        rs_auth_setprivflag(cd, auth);
    }
    // The user id marks the cd as a user's: names reserved for the system
    // are refused to it, while the system cd keeps -1.
    rs_sysi_setuserid(cd, id);
    rs_sysi_setdb(cd, db);
    rs_sysi_setxsmgr(cd, tdb->tdb_xsmgr);
    rs_sysi_setmutexword(cd, tdb->tdb_mutexword);
    rs_sysi_setrbuf(cd, dbe_db_getrbuf(db));
    rs_sysi_setprof(cd, con->tc_prof);
    rs_sysi_setuser(cd, dbe_user_init(db, cd, name));
    rs_sysi_setsqlcfg(cd, tdb->tdb_sqlcfg);
    tb_priv_initcache(cd, auth);
    con->tc_trans = tb_trans_create(cd);
    rs_sysi_settrx(cd, con->tc_trans);
    con->tc_tdb = tdb;
    return con;
}

}  // namespace

tb_db_t* tb_db_current() { return current_db; }

void tb_db_setcurrent(tb_db_t* tdb) { current_db = tdb; }

void tb_connect_scramblepw(tb_db_t* tdb, const char* name, const char* password, char** p_name,
                           va_t** p_pwform) {
    char* cname = su_chcvt_upcasedup(name, tdb->tdb_collation);
    char* cpw = su_chcvt_upcasedup(password, tdb->tdb_collation);
    const std::size_t n = std::strlen(cpw);
    *p_pwform = nullptr;
    tb_user_pwform(cpw, n, p_pwform);
    tb_user_wipe(cpw, n);
    SsMemFree(cpw);
    *p_name = cname;
}

tb_connect_t* tb_connect_bykind(tb_db_t* tdb, const char* /*server*/, const char* name, const va_t* pwform,
                                int kind) {
    ss_assert(tdb != nullptr);
    if (kind != TB_CONNECT_ANY && kind != TB_CONNECT_ADMIN && kind != TB_CONNECT_CONSOLE) {
        ss_rc_error(kind);
    }
    if (name == nullptr && pwform == nullptr) {
        return &tdb->tdb_syscon;
    }
    if (name == nullptr || pwform == nullptr) {
        return nullptr;
    }
    tb_tlicon_t* tcon = tb_tlicon_createsys(tdb->tdb_syscon.tc_cd);
    long id = -1;
    bool admin = false;
    bool console = false;
    const int found = tb_user_find(tcon, name, pwform, &id, &admin, &console);
    (void)tb_tlicon_commit(tcon);
    tb_tlicon_free(tcon);
    if (!found) {
        return nullptr;
    }
    if ((kind == TB_CONNECT_ADMIN && !admin) || (kind == TB_CONNECT_CONSOLE && !admin && !console)) {
        return nullptr;
    }
    return newconnection(tdb, name, id, admin, console);
}

tb_connect_t* tb_connect_password(tb_db_t* tdb, const char* server, const char* name, const char* password) {
    if (name == nullptr && password == nullptr) {
        return tb_connect_bykind(tdb, server, nullptr, nullptr, TB_CONNECT_ANY);
    }
    if (name == nullptr || password == nullptr) {
        return nullptr;
    }
    char* cname = nullptr;
    dynva_t pwform = nullptr;
    tb_connect_scramblepw(tdb, name, password, &cname, &pwform);
    tb_connect_t* con = tb_connect_bykind(tdb, server, cname, pwform, TB_CONNECT_ANY);
    tb_user_wipe(va_getdataptr(pwform), va_netlen(pwform));
    dynva_free(&pwform);
    SsMemFree(cname);
    return con;
}

tb_connect_t* tb_connect_global(const char* server, const char* name, const char* password) {
    ss_assert(current_db != nullptr);
    return tb_connect_password(current_db, server, name, password);
}

void tb_disconnect(tb_connect_t* con) {
    ss_assert(con != nullptr && con->tc_tdb != nullptr);
    if (con == &con->tc_tdb->tdb_syscon) {
        return;
    }
    ss_assert(con->tc_nlink > 0);
    if (--con->tc_nlink > 0) {
        return;
    }
    rs_sysi_t* cd = con->tc_cd;
    tb_trans_free(cd, con->tc_trans);
    dbe_user_done(rs_sysi_user(cd));
    rs_sysi_setprof(cd, nullptr);
    rs_sysi_done(cd);
    su_prof_done(con->tc_prof);
    dbe_blobrefset_done(con->tc_blobrefs);
    SsMemFree(con);
}
