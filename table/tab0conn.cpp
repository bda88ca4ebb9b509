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
#include "services/ssthread.h"
#include "services/su0chcvt.h"
#include "services/su0list.h"
#include "services/su0prof.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"
#include "types/uti0dyn.h"
#include "types/uti0vad.h"

namespace {

// Null while no database object is open. tb_db_init sets it as soon as the system connection is
// filled, so it is already set while the roll-forward and the upgrade run.
tb_db_t* current_db = nullptr;

// The code of an unknown user in an authorization switch; no message
// table of this program holds it.
constexpr int TB_ERR_USERNOTFOUND_S = 23018;

// A new user connection of the user name (id, flags) over tdb.
tb_connect_t* newconnection(tb_db_t* tdb, const char* name, long id, bool admin, bool console) {
    // The block starts zeroed. Whatever is made here and hung on con or its cd must have its
    // counterpart in tb_disconnect, which takes the connection apart.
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
    // The cd gets the embedded system connection, not con: code starting from this cd reaches tdb
    // through tb_connect_tdbofcd, but cannot find con that way.
    rs_sysi_settbcon(cd, &tdb->tdb_syscon);
    rs_auth_t* auth = rs_auth_create(cd, name, id, admin ? 1 : 0);
    rs_sysi_setauth(cd, auth);
    // rs_auth_create takes only the administrator flag, so the console right is added to the
    // authorization afterwards.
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

// Login and tb_connect_checkuser both convert here, so the two compare the same form with
// SYS_USERS. The caller's own clear password is not touched.
void tb_connect_scramblepw(tb_db_t* tdb, const char* name, const char* password, char** p_name,
                           va_t** p_pwform) {
    char* cname = su_chcvt_upcasedup(name, tdb->tdb_collation);
    char* cpw = su_chcvt_upcasedup(password, tdb->tdb_collation);
    // Measured once, before the wipe overwrites the text; the same length serves the conversion
    // and the wipe.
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
    // Only two nulls mean the system connection. One null is refused below, and an empty name is
    // not null, so it goes through the lookup like any other.
    if (name == nullptr && pwform == nullptr) {
        return &tdb->tdb_syscon;
    }
    if (name == nullptr || pwform == nullptr) {
        return nullptr;
    }
    // The user has no cd yet, so SYS_USERS is read on the system cd. This short connection is
    // committed and freed before the result is looked at, so each way out below leaves nothing
    // open.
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
    // A user with only PRIV bit 1 (value 2) passes TB_CONNECT_CONSOLE and fails TB_CONNECT_ADMIN;
    // one with bit 0 (value 1) passes both. TB_CONNECT_ANY asks for no right.
    if ((kind == TB_CONNECT_ADMIN && !admin) || (kind == TB_CONNECT_CONSOLE && !admin && !console)) {
        return nullptr;
    }
    return newconnection(tdb, name, id, admin, console);
}

tb_connect_t* tb_connect_password(tb_db_t* tdb, const char* server, const char* name, const char* password) {
    // The null cases are settled before the conversion, which measures and copies real texts.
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
    // The stored form is wiped before it is freed, whether or not the login succeeded.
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
    // The system connection is known by its address inside tb_db_t. It was not allocated on its
    // own, so it must never reach SsMemFree below; tb_db_freesystem ends it.
    if (con == &con->tc_tdb->tdb_syscon) {
        return;
    }
    ss_assert(con->tc_nlink > 0);
    // After one tb_connect_link the count is 2: the first call here makes it 1 and returns, the
    // second makes it 0 and frees.
    if (--con->tc_nlink > 0) {
        return;
    }
    // The order matters: the transaction and the engine user go while the cd still exists, since
    // the user is fetched from it. The profile is detached from the cd before the cd ends, then
    // freed through con, as is the blob-reference set.
    rs_sysi_t* cd = con->tc_cd;
    tb_trans_free(cd, con->tc_trans);
    dbe_user_done(rs_sysi_user(cd));
    rs_sysi_setprof(cd, nullptr);
    rs_sysi_done(cd);
    su_prof_done(con->tc_prof);
    dbe_blobrefset_done(con->tc_blobrefs);
    SsMemFree(con);
}

tb_connect_t* tb_connect_user(tb_db_t* tdb, const char* server, const char* name, const va_t* pwform) {
    return tb_connect_bykind(tdb, server, name, pwform, TB_CONNECT_ANY);
}

tb_connect_t* tb_connect_admin(tb_db_t* tdb, const char* server, const char* name, const va_t* pwform) {
    return tb_connect_bykind(tdb, server, name, pwform, TB_CONNECT_ADMIN);
}

tb_connect_t* tb_connect_console(tb_db_t* tdb, const char* server, const char* name, const va_t* pwform) {
    return tb_connect_bykind(tdb, server, name, pwform, TB_CONNECT_CONSOLE);
}

// On the system connection the count only grows, since tb_disconnect returns there before lowering
// it.
void tb_connect_link(tb_connect_t* con) {
    ss_assert(con != nullptr && con->tc_nlink > 0);
    con->tc_nlink++;
}

int tb_connect_checkuser(tb_connect_t* con, const char* name, const char* password, bool* p_admin,
                         bool* p_console) {
    bool admin = false;
    bool console = false;
    int found = 0;
    // The form checks run on the clear texts, before conversion. A text that fails them leaves
    // found at 0, and SYS_USERS is not read.
    if (name != nullptr && password != nullptr && su_chk_username(name) && su_chk_password(password)) {
        tb_db_t* tdb = con->tc_tdb;
        char* cname = nullptr;
        dynva_t pwform = nullptr;
        tb_connect_scramblepw(tdb, name, password, &cname, &pwform);
        tb_tlicon_t* tcon = tb_tlicon_createsys(tdb->tdb_syscon.tc_cd);
        found = tb_user_find(tcon, cname, pwform, nullptr, &admin, &console);
        (void)tb_tlicon_commit(tcon);
        tb_tlicon_free(tcon);
        tb_user_wipe(va_getdataptr(pwform), va_netlen(pwform));
        dynva_free(&pwform);
        SsMemFree(cname);
    }
    if (p_admin != nullptr) {
        *p_admin = found != 0 && admin;
    }
    if (p_console != nullptr) {
        *p_console = found != 0 && console;
    }
    return found != 0 ? 1 : 0;
}

// The built-in user is answered without reading any row. The comparison is exact, so "_system" is
// looked up like any other name.
int tb_connect_userexists(rs_sysi_t* cd, tb_trans_t* trans, const char* name) {
    if (std::strcmp(name, "_SYSTEM") == 0) {
        return 1;
    }
    // This connection works in the caller's transaction, so it is freed without a commit; ending
    // the transaction stays with the caller.
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    long id = 0;
    int found = tb_user_idbyname(tcon, name, &id);
    tb_tlicon_free(tcon);
    return found != 0 ? 1 : 0;
}

rs_sysi_t* tb_connect_cd(tb_connect_t* con) { return con->tc_cd; }

tb_trans_t* tb_connect_trans(tb_connect_t* con) { return con->tc_trans; }

dbe_db_t* tb_connect_db(tb_connect_t* con) { return con->tc_db; }

int tb_connect_nolog(tb_connect_t* con) { return con->tc_nolog; }

void tb_connect_setappinfo(tb_connect_t* con, const char* text) {
    if (con != nullptr) {
        dbe_user_setappinfo(rs_sysi_user(con->tc_cd), text);
    }
}

const char* tb_connect_appinfo(tb_connect_t* con) {
    if (con == nullptr) {
        return "";
    }
    const char* info = dbe_user_getappinfo(rs_sysi_user(con->tc_cd));
    return info != nullptr ? info : "";
}

void tb_connect_setsystem(tb_connect_t* con) { con->tc_sysmark = 1; }

// The hook is kept in the database object, so it serves every connection of that object, and a
// later call replaces it.
void tb_connect_setlisthook(tb_connect_t* con, tb_db_listhook_t hook) { con->tc_tdb->tdb_listhook = hook; }

// Only the item and its block are freed; li_data stays the hook's own concern.
void tb_connect_listitemfree(void* item) {
    auto* it = static_cast<tb_connect_listitem_t*>(item);
    SsMemFree(it->li_block);
    SsMemFree(it);
}

su_list_t* tb_connect_newlist() { return su_list_init(tb_connect_listitemfree); }

// Without a hook the list comes back empty, not null, so the caller has a list to free either way.
su_list_t* tb_connect_calllisthook(void* arg1, tb_connect_t* con, void* arg3) {
    su_list_t* list = tb_connect_newlist();
    tb_db_listhook_t hook = con->tc_tdb->tdb_listhook;
    if (hook != nullptr) {
        hook(arg1, list, arg3);
    }
    return list;
}

// A name the authorization already knows is switched to at once. Any other is read from SYS_USERS,
// added as a known entry and then switched to, so a later push of the same name needs no read.
int tb_user_pushcontext(rs_sysi_t* cd, tb_trans_t* trans, const char* name, su_err_t** p_errh) {
    rs_auth_t* auth = rs_sysi_auth(cd);
    if (rs_auth_switchto(cd, auth, name)) {
        return 1;
    }
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    long id = -1;
    bool admin = false;
    // No stored form is passed, because this is a change of effective user and not a login. The
    // name is used as given, without conversion.
    int found = tb_user_find(tcon, name, nullptr, &id, &admin, nullptr);
    tb_tlicon_free(tcon);
    if (!found) {
        rs_error_create(p_errh, TB_ERR_USERNOTFOUND_S, name);
        return 0;
    }
    // The entry gets its privilege cache before it becomes known, and must be known before the
    // second switch can find it.
    rs_auth_t* entry = rs_auth_create(cd, name, id, admin ? 1 : 0);
    tb_priv_initcache(cd, entry);
    rs_auth_addknown(cd, auth, entry);
    (void)rs_auth_switchto(cd, auth, name);
    return 1;
}

rs_auth_t* tb_user_popcontext(rs_sysi_t* cd) { return rs_auth_switchback(cd, rs_sysi_auth(cd)); }
