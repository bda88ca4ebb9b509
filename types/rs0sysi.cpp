// rs0sysi: the connection context, the authorization record with its user
// switches, and the error wrappers.  See rs0sysi.h.
#include "types/rs0sysi.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssmsglog.h"

namespace {

// Built-in values of the overridable settings for a context without SQL
// settings (the same as the [SQL] defaults).
constexpr long DEF_SORTARRAYSIZE = 2000;
constexpr long DEF_JOINPATHSPAN = 4;
constexpr long DEF_CONVERTORSTOUNIONSCOUNT = 10;
constexpr long DEF_OPTIMIZEROWS = 1;

// Reads through cd, so a function that calls it without a NULL test of its own must be given a
// real context.
inline void check(const rs_sysi_t* cd) {
    ss_dassert(cd->si_chk == RS_SYSI_CHK);
    (void)cd;
}

// Frees the old string before it copies the new one, so text must not point into the string
// already held in *field. A NULL text leaves the field NULL, which the readers take as "not set".
void replace_text(char** field, const char* text) {
    SsMemFree(*field);
    *field = text != nullptr ? SsMemStrdup(text) : nullptr;
}

// Closes the connection's own SQL-info log, through the settings when the
// context has them.
void close_infolog(rs_sysi_t* cd) {
    if (cd->si_sqlinfolog != nullptr) {
        if (cd->si_sqlcfg != nullptr) {
            rs_sqlcfg_releaseinfolog(cd->si_sqlcfg, cd->si_sqlinfolog);
        } else {
            rs_sqlcfg_closeinfolog(cd->si_sqlinfolog);
        }
        // NULL makes a second close do nothing and lets rs_sysi_writesqlinfo open a new log later.
        cd->si_sqlinfolog = nullptr;
    }
}

// The effective entry: the one switched to, else the login record.
inline rs_auth_t* effective(rs_auth_t* auth) {
    return auth->a_effective != nullptr ? auth->a_effective : auth;
}

}  // namespace

// --- context ----------------------------------------------------------------

rs_sysi_t* rs_sysi_init() {
    // The zeroed block leaves the pointers NULL, so only fields whose neutral value is not zero
    // really need a value below.
    rs_sysi_t* cd = static_cast<rs_sysi_t*>(SsMemCalloc(1, sizeof(rs_sysi_t)));
    // This first reference belongs to the caller, who gives it up with rs_sysi_done.
    cd->si_nlink = 1;
    cd->si_chk = RS_SYSI_CHK;
    cd->si_mutexword = 0;
    cd->si_userid = -1;
    // In this field and the four overrides below, -1 means "not set", since 0 is a value a
    // connection may choose.
    cd->si_sqlinfolevel = -1;
    cd->si_sortarraysize = -1;
    cd->si_joinpathspan = -1;
    cd->si_convertorstounionscount = -1;
    cd->si_optimizerows = -1;
    cd->si_suspendcount = 0;
    cd->si_spareword = 0;
    return cd;
}

void rs_sysi_link(rs_sysi_t* cd) {
    if (cd == nullptr) {
        return;
    }
    check(cd);
    rs_sysi_mutexenter(cd);
    cd->si_nlink++;
    rs_sysi_mutexexit(cd);
}

void rs_sysi_done(rs_sysi_t* cd) {
    if (cd == nullptr) {
        return;
    }
    ss_assert(cd->si_chk == RS_SYSI_CHK);
    ss_assert(cd->si_nlink > 0);
    rs_sysi_mutexenter(cd);
    // The new count is copied inside the bracket, so the decision to free rests on the value this
    // call produced and not on a later read of the field.
    int nlink = --cd->si_nlink;
    rs_sysi_mutexexit(cd);
    if (nlink > 0) {
        return;
    }
    SsMemFree(cd->si_dateformat);
    SsMemFree(cd->si_timeformat);
    SsMemFree(cd->si_timestampformat);
    if (cd->si_auth != nullptr) {
        rs_auth_free(cd, cd->si_auth);
    }
    // Needs si_sqlcfg, and rs_sysi_donenames after it checks si_chk, so both calls have to come
    // before the record is wiped.
    close_infolog(cd);
    rs_sysi_donenames(cd);
    SsMemFree(cd->si_sqlinfofname);
    std::memset(static_cast<void*>(cd), 0, sizeof(rs_sysi_t));
    // Any value other than RS_SYSI_CHK marks the record as dead, so that check and the assert in
    // rs_sysi_done do not accept it as a live context.
    cd->si_chk = 0xdeadbeefu;
    SsMemFree(cd);
}

// Only stores the pointer: a record set earlier is not freed here, and rs_sysi_done frees just the
// one stored at that time.
void rs_sysi_setauth(rs_sysi_t* cd, rs_auth_t* auth) { check(cd); cd->si_auth = auth; }
rs_auth_t* rs_sysi_auth(rs_sysi_t* cd) { check(cd); return cd->si_auth; }
void rs_sysi_setrbuf(rs_sysi_t* cd, rs_rbuf_t* rbuf) { check(cd); cd->si_rbuf = rbuf; }
rs_rbuf_t* rs_sysi_rbuf(rs_sysi_t* cd) { check(cd); return cd->si_rbuf; }
void rs_sysi_setuser(rs_sysi_t* cd, dbe_user_t* user) { check(cd); cd->si_user = user; }
dbe_user_t* rs_sysi_user(rs_sysi_t* cd) { check(cd); return cd->si_user; }
void rs_sysi_settbcon(rs_sysi_t* cd, tb_connect_t* tbcon) { check(cd); cd->si_tbcon = tbcon; }
tb_connect_t* rs_sysi_tbcon(rs_sysi_t* cd) { check(cd); return cd->si_tbcon; }
void rs_sysi_settrx(rs_sysi_t* cd, tb_trans_t* trx) { check(cd); cd->si_trx = trx; }
tb_trans_t* rs_sysi_trx(rs_sysi_t* cd) { check(cd); return cd->si_trx; }
void rs_sysi_setprof(rs_sysi_t* cd, su_prof_t* prof) { check(cd); cd->si_prof = prof; }

su_prof_t* rs_sysi_prof(rs_sysi_t* cd) {
    return cd != nullptr ? cd->si_prof : nullptr;
}

void rs_sysi_setdb(rs_sysi_t* cd, dbe_db_t* db) { check(cd); cd->si_db = db; }
dbe_db_t* rs_sysi_db(rs_sysi_t* cd) { check(cd); return cd->si_db; }
// The settings are borrowed. rs_sysi_done does not free them, but it releases an open SQL-info log
// through them, so they must outlive that log.
void rs_sysi_setsqlcfg(rs_sysi_t* cd, rs_sqlcfg_t* sqlcfg) { check(cd); cd->si_sqlcfg = sqlcfg; }

rs_sqlcfg_t* rs_sysi_sqlcfg(rs_sysi_t* cd) {
    return cd != nullptr ? cd->si_sqlcfg : nullptr;
}

void rs_sysi_setmutexword(rs_sysi_t* cd, ss_uint4_t word) { check(cd); cd->si_mutexword = word; }
void rs_sysi_setuserid(rs_sysi_t* cd, long userid) { check(cd); cd->si_userid = userid; }

long rs_sysi_userid(rs_sysi_t* cd) {
    return cd != nullptr ? cd->si_userid : -1;
}

void rs_sysi_setxsmgr(rs_sysi_t* cd, xs_mgr_t* xsmgr) {
    if (cd != nullptr) {
        cd->si_xsmgr = xsmgr;
    }
}

xs_mgr_t* rs_sysi_xsmgr(rs_sysi_t* cd) {
    return cd != nullptr ? cd->si_xsmgr : nullptr;
}

void rs_sysi_setblobrefs(rs_sysi_t* cd, dbe_blobrefset_t* blobrefs) { check(cd); cd->si_blobrefs = blobrefs; }
dbe_blobrefset_t* rs_sysi_blobrefs(rs_sysi_t* cd) { check(cd); return cd->si_blobrefs; }

void rs_sysi_setdateformat(rs_sysi_t* cd, const char* mask) {
    if (cd != nullptr) {
        replace_text(&cd->si_dateformat, mask);
    }
}

void rs_sysi_settimeformat(rs_sysi_t* cd, const char* mask) {
    if (cd != nullptr) {
        replace_text(&cd->si_timeformat, mask);
    }
}

void rs_sysi_settimestampformat(rs_sysi_t* cd, const char* mask) {
    if (cd != nullptr) {
        replace_text(&cd->si_timestampformat, mask);
    }
}

// The getters hand out the stored string itself, which stays valid only until the mask is set
// again or the context is freed.
const char* rs_sysi_dateformat(rs_sysi_t* cd) { return cd != nullptr ? cd->si_dateformat : nullptr; }
const char* rs_sysi_timeformat(rs_sysi_t* cd) { return cd != nullptr ? cd->si_timeformat : nullptr; }
const char* rs_sysi_timestampformat(rs_sysi_t* cd) {
    return cd != nullptr ? cd->si_timestampformat : nullptr;
}

void rs_sysi_setcbuserdata(rs_sysi_t* cd, void* data) {
    if (cd != nullptr) {
        cd->si_cbuserdata = data;
    }
}

void rs_sysi_clearcbuserdata(rs_sysi_t* cd, void* data) {
    // The comparison protects a later registration: if X was stored and then replaced by Y, a late
    // clear for X leaves Y in place.
    if (cd != nullptr && cd->si_cbuserdata == data) {
        cd->si_cbuserdata = nullptr;
    }
}

void* rs_sysi_cbuserdata(rs_sysi_t* cd) {
    return cd != nullptr ? cd->si_cbuserdata : nullptr;
}

void rs_sysi_setcallbacka(rs_sysi_t* cd, rs_sysi_callbacka_t fn) {
    if (cd != nullptr) {
        cd->si_callbacka = fn;
    }
}

void rs_sysi_setcallbackb(rs_sysi_t* cd, rs_sysi_callbackb_t fn) {
    if (cd != nullptr) {
        cd->si_callbackb = fn;
    }
}

void rs_sysi_setcallbackc(rs_sysi_t* cd, rs_sysi_callbackc_t fn) {
    if (cd != nullptr) {
        cd->si_callbackc = fn;
    }
}

void rs_sysi_callcallbacka(rs_sysi_t* cd) {
    // Stored user data is required as well as the function, so clearing the data also silences
    // this callback and callback b without unregistering them.
    if (cd != nullptr && cd->si_cbuserdata != nullptr && cd->si_callbacka != nullptr) {
        cd->si_callbacka(cd->si_cbuserdata);
    }
}

int rs_sysi_callcallbackb(rs_sysi_t* cd) {
    if (cd != nullptr && cd->si_cbuserdata != nullptr && cd->si_callbackb != nullptr) {
        return cd->si_callbackb(cd->si_cbuserdata);
    }
    // Without a callback or user data the result is 0, the same as a callback that returns 0.
    return 0;
}

int rs_sysi_callcallbackc(rs_sysi_t* cd, int n) {
    // Unlike the other two, this callback gets the user id instead of the user data, so it still
    // runs after the data has been cleared.
    if (cd != nullptr && cd->si_callbackc != nullptr) {
        return cd->si_callbackc(cd->si_userid, n);
    }
    // With no callback the caller gets its own n back unchanged.
    return n;
}

// Level 0 overrides the settings with "off", closes the log and drops the used names; -1 returns
// to the settings' level and leaves log and names alone. A file name is stored only with a
// positive level, and is read when rs_sysi_writesqlinfo next opens a log.
void rs_sysi_setsqlinfo(rs_sysi_t* cd, int level, const char* fname) {
    if (cd == nullptr) {
        return;
    }
    check(cd);
    cd->si_sqlinfolevel = level;
    if (level == 0) {
        close_infolog(cd);
        rs_sysi_donenames(cd);
    } else if (level > 0 && fname != nullptr && fname[0] != '\0') {
        replace_text(&cd->si_sqlinfofname, fname);
    }
}

// Suspensions nest by counting: after true, true, false the count is 1 and output is still held
// back. Each true therefore needs exactly one matching false.
void rs_sysi_suspendinfo(rs_sysi_t* cd, bool flag) {
    if (cd == nullptr) {
        return;
    }
    if (flag) {
        cd->si_suspendcount++;
    } else {
        cd->si_suspendcount--;
    }
}

int rs_sysi_sqlinfolevel(rs_sysi_t* cd, bool sqlflag) {
    if (cd == nullptr) {
        return 0;
    }
    // An override wins for both values of sqlflag, even when it is lower: with 0 set here and 5 in
    // the settings the result is 0.
    if (cd->si_sqlinfolevel != -1) {
        return cd->si_sqlinfolevel;
    }
    if (cd->si_sqlcfg == nullptr) {
        return 0;
    }
    return rs_sqlcfg_getinfo(cd->si_sqlcfg, sqlflag);
}

void rs_sysi_writesqlinfo(rs_sysi_t* cd, int level, const char* text) {
    check(cd);
    // The log can be opened and written only through the settings, so without them the text is
    // dropped.
    if (cd->si_sqlcfg == nullptr) {
        return;
    }
    // The log is opened at the first write, so a connection that never traces opens none. If
    // opening gives NULL, the field stays NULL and the next write tries again.
    if (cd->si_sqlinfolog == nullptr) {
        cd->si_sqlinfolog = rs_sqlcfg_openinfolog(cd->si_sqlcfg, cd->si_sqlinfofname);
    }
    rs_sqlcfg_writeinfo(cd->si_sqlcfg, cd->si_sqlinfolog, level, text);
}

void rs_sysi_printsqlinfo(rs_sysi_t* cd, int level, const char* text) {
    // The suspend count is tested only here; a direct call of rs_sysi_writesqlinfo writes even
    // while output is suspended.
    if (cd == nullptr || cd->si_suspendcount > 0) {
        return;
    }
    rs_sysi_writesqlinfo(cd, level, text);
}

void rs_sysi_setsortarraysize(rs_sysi_t* cd, long n) {
    if (cd != nullptr) {
        cd->si_sortarraysize = n;
    }
}

void rs_sysi_setjoinpathspan(rs_sysi_t* cd, long n) {
    if (cd != nullptr) {
        cd->si_joinpathspan = n;
    }
}

void rs_sysi_setconvertorstounionscount(rs_sysi_t* cd, long n) {
    if (cd != nullptr) {
        cd->si_convertorstounionscount = n;
    }
}

void rs_sysi_setoptimizerows(rs_sysi_t* cd, long n) {
    if (cd != nullptr) {
        cd->si_optimizerows = n;
    }
}

// Looks in three places: the connection's override, the SQL settings, then the built-in value. An
// override of 500 gives 500; after it is set back to -1 the settings decide, and with no settings
// or a NULL context the result is 2000. The three getters below work the same way.
long rs_sysi_sortarraysize(rs_sysi_t* cd) {
    if (cd != nullptr && cd->si_sortarraysize != -1) {
        return cd->si_sortarraysize;
    }
    rs_sqlcfg_t* c = rs_sysi_sqlcfg(cd);
    return c != nullptr ? rs_sqlcfg_getsortarraysize(c) : DEF_SORTARRAYSIZE;
}

long rs_sysi_joinpathspan(rs_sysi_t* cd) {
    if (cd != nullptr && cd->si_joinpathspan != -1) {
        return cd->si_joinpathspan;
    }
    rs_sqlcfg_t* c = rs_sysi_sqlcfg(cd);
    return c != nullptr ? rs_sqlcfg_getjoinpathspan(c) : DEF_JOINPATHSPAN;
}

long rs_sysi_convertorstounionscount(rs_sysi_t* cd) {
    if (cd != nullptr && cd->si_convertorstounionscount != -1) {
        return cd->si_convertorstounionscount;
    }
    rs_sqlcfg_t* c = rs_sysi_sqlcfg(cd);
    return c != nullptr ? rs_sqlcfg_getconvertorstounionscount(c) : DEF_CONVERTORSTOUNIONSCOUNT;
}

long rs_sysi_optimizerows(rs_sysi_t* cd) {
    if (cd != nullptr && cd->si_optimizerows != -1) {
        return cd->si_optimizerows;
    }
    rs_sqlcfg_t* c = rs_sysi_sqlcfg(cd);
    return c != nullptr ? rs_sqlcfg_getoptimizerows(c) : DEF_OPTIMIZEROWS;
}

// Compares bytes, so names that differ only in case are separate entries.
int rs_sysi_namecmp(void* a, void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

void rs_sysi_namefree(void* name) {
    SsMemFree(name);
}

void rs_sysi_initnames(rs_sysi_t* cd) {
    check(cd);
    // A repeated call keeps the set and the names already collected in it.
    if (cd->si_names == nullptr) {
        cd->si_names = su_rbt_init(rs_sysi_namecmp, rs_sysi_namefree);
    }
}

void rs_sysi_donenames(rs_sysi_t* cd) {
    check(cd);
    if (cd->si_names != nullptr) {
        su_rbt_done(cd->si_names);
        // NULL switches collecting off, as rs_sysi_addusedname then returns at once, and lets
        // rs_sysi_initnames start an empty set.
        cd->si_names = nullptr;
    }
}

su_rbt_t* rs_sysi_names(rs_sysi_t* cd) {
    return cd != nullptr ? cd->si_names : nullptr;
}

void rs_sysi_addusedname(rs_sysi_t* cd, const char* name) {
    // Names are collected only between rs_sysi_initnames and rs_sysi_donenames, and not while SQL
    // info is suspended.
    if (cd == nullptr || cd->si_names == nullptr || cd->si_suspendcount > 0) {
        return;
    }
    if (su_rbt_search(cd->si_names, const_cast<char*>(name)) != nullptr) {
        return;
    }
    // The tree frees its keys with rs_sysi_namefree, so it must get a copy of its own and not the
    // caller's string.
    su_rbt_insert(cd->si_names, SsMemStrdup(name));
}

long rs_sysi_spareword(rs_sysi_t* cd) {
    return cd != nullptr ? cd->si_spareword : 0;
}

void rs_sysi_setspareword(rs_sysi_t* cd, long word) {
    if (cd != nullptr) {
        cd->si_spareword = word;
    }
}

// --- authorization ------------------------------------------------------------

int rs_auth_entrycmp(void* a, void* b) {
    return std::strcmp(static_cast<rs_auth_t*>(a)->a_username, static_cast<rs_auth_t*>(b)->a_username);
}

// Lets the tree be searched by a bare name. It must order names exactly as rs_auth_entrycmp does,
// or entries inserted with that one would not be found.
int rs_auth_namecmp(void* name, void* entry) {
    return std::strcmp(static_cast<const char*>(name), static_cast<rs_auth_t*>(entry)->a_username);
}

void rs_auth_entrydelete(void* entry) {
    rs_auth_free(nullptr, static_cast<rs_auth_t*>(entry));
}

rs_auth_t* rs_auth_create(rs_sysi_t*, const char* username, long userid, int isadmin) {
    ss_assert(username != nullptr);
    rs_auth_t* auth = static_cast<rs_auth_t*>(SsMemCalloc(1, sizeof(rs_auth_t)));
    auth->a_username = SsMemStrdup(username);
    auth->a_userid = userid;
    auth->a_schema = nullptr;
    auth->a_isadmin = isadmin;
    auth->a_isprivileged = 0;
    auth->a_privcache = nullptr;
    auth->a_effective = nullptr;
    // No delete function is given, because the entries on the stack belong to a_knownusers.
    auth->a_switchstack = su_list_init(nullptr);
    auth->a_knownusers = su_rbt_inittwocmp(rs_auth_entrycmp, rs_auth_namecmp, rs_auth_entrydelete);
    return auth;
}

void rs_auth_free(rs_sysi_t*, rs_auth_t* auth) {
    if (auth == nullptr) {
        return;
    }
    // The stack only refers to known entries; it goes first.
    su_list_done(auth->a_switchstack);
    // Frees each known entry through rs_auth_entrydelete, which comes back to rs_auth_free for
    // that entry's own stack, trees and strings.
    su_rbt_done(auth->a_knownusers);
    if (auth->a_privcache != nullptr) {
        su_rbt_done(auth->a_privcache);
    }
    SsMemFree(auth->a_schema);
    SsMemFree(auth->a_username);
    SsMemFree(auth);
}

void rs_auth_setprivcache(rs_sysi_t*, rs_auth_t* auth, su_rbt_t* privcache) {
    // Attaching the tree that is already attached must not destroy it, hence the second test.
    if (auth->a_privcache != nullptr && auth->a_privcache != privcache) {
        su_rbt_done(auth->a_privcache);
    }
    // Stored in the record passed in, while rs_auth_privcache reads from the effective entry.
    // During a switch, the cache of the entry switched to has to be set on that entry.
    auth->a_privcache = privcache;
}

su_rbt_t* rs_auth_privcache(rs_sysi_t*, rs_auth_t* auth) {
    return effective(auth)->a_privcache;
}

// Returns the login name even during a switch, whereas rs_auth_userid on the next line follows the
// switch, so the two can then describe different users.
const char* rs_auth_username(rs_sysi_t*, rs_auth_t* auth) { return auth->a_username; }
long rs_auth_userid(rs_sysi_t*, rs_auth_t* auth) { return effective(auth)->a_userid; }
long rs_auth_loginuserid(rs_sysi_t*, rs_auth_t* auth) { return auth->a_userid; }

void rs_auth_setschema(rs_sysi_t*, rs_auth_t* auth, const char* schema) {
    replace_text(&auth->a_schema, schema);
}

const char* rs_auth_schema(rs_sysi_t*, rs_auth_t* auth) {
    // The schema does not follow a switch either: both it and its fallback, the user name, come
    // from the login record.
    return auth->a_schema != nullptr ? auth->a_schema : auth->a_username;
}

int rs_auth_isadmin(rs_sysi_t*, rs_auth_t* auth) { return effective(auth)->a_isadmin; }

int rs_auth_isprivileged(rs_sysi_t*, rs_auth_t* auth) {
    rs_auth_t* e = effective(auth);
    // Admin rights imply privileged. The result is always 1 or 0, while rs_auth_isadmin returns
    // the stored value as it is.
    return (e->a_isadmin || e->a_isprivileged) ? 1 : 0;
}

// Marks the record passed in and not the entry switched to; nothing here clears the flag again
// except a new record.
void rs_auth_setprivflag(rs_sysi_t*, rs_auth_t* auth) { auth->a_isprivileged = 1; }

void rs_auth_addknown(rs_sysi_t*, rs_auth_t* auth, rs_auth_t* entry) {
    // A second entry of the same name is refused and freed by the tree.
    su_rbt_insert(auth->a_knownusers, entry);
}

int rs_auth_switchto(rs_sysi_t*, rs_auth_t* auth, const char* username) {
    su_rbt_node_t* node = su_rbt_search(auth->a_knownusers, const_cast<char*>(username));
    // Only entries added with rs_auth_addknown can be switched to. For any other name the stack
    // and the effective user stay as they were.
    if (node == nullptr) {
        return 0;
    }
    rs_auth_t* entry = static_cast<rs_auth_t*>(su_rbtnode_getkey(node));
    su_list_insertfirst(auth->a_switchstack, entry);
    auth->a_effective = entry;
    return 1;
}

rs_auth_t* rs_auth_switchback(rs_sysi_t*, rs_auth_t* auth) {
    if (su_list_length(auth->a_switchstack) > 0) {
        su_list_removefirst(auth->a_switchstack);
    }
    // The effective user is always the top of the stack. After switches to A and then B, the first
    // call returns A, and the second returns NULL, meaning the login user is back. On an empty
    // stack the call changes nothing.
    auth->a_effective = su_list_length(auth->a_switchstack) > 0
                            ? static_cast<rs_auth_t*>(su_list_firstdata(auth->a_switchstack))
                            : nullptr;
    return auth->a_effective;
}

int rs_auth_isswitched(rs_sysi_t*, rs_auth_t* auth) {
    return auth->a_effective != nullptr ? 1 : 0;
}

// --- error wrappers -------------------------------------------------------------

void rs_error_create(su_err_t** p_errh, int code, ...) {
    if (p_errh == nullptr) {
        return;
    }
    va_list args;
    va_start(args, code);
    su_err_vinit(p_errh, code, args);
    va_end(args);
}

// For callers that are variadic themselves: args must already be started, and ending it remains
// the caller's task.
void rs_error_vcreate(su_err_t** p_errh, int code, va_list args) {
    if (p_errh != nullptr) {
        su_err_vinit(p_errh, code, args);
    }
}

void rs_error_createtext(su_err_t** p_errh, int code, const char* text) {
    if (p_errh != nullptr) {
        su_err_inittext(p_errh, code, text);
    }
}

void rs_error_free(rs_sysi_t*, su_err_t* errh) {
    su_err_done(errh);
}

void rs_error_info(rs_sysi_t*, su_err_t* errh, int* p_code, char** p_text) {
    su_err_getcodetext(errh, p_code, p_text);
}

const char* rs_error_text(rs_sysi_t*, su_err_t* errh) {
    return su_err_geterrstr(errh);
}

int rs_error_code(rs_sysi_t*, su_err_t* errh) {
    return su_err_geterrcode(errh);
}

void rs_error_copy(su_err_t** p_errh, su_err_t* errh) {
    // Both pointers are passed on as they come, without the NULL test on p_errh that the creating
    // wrappers make.
    su_err_copy(p_errh, errh);
}
