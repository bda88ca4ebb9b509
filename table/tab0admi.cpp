// tab0admi: the user, role and SET commands (see the users and roles
// section of tab0admi.h).
#include "table/tab0admi.h"

#include <cstring>

#include "services/ssmem.h"
#include "services/ssthread.h"
#include "services/su0chcvt.h"
#include "table/tab0conn.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"
#include "types/rs0rbuf.h"
#include "types/rs0sysi.h"

namespace {

// Runs the account commands in one common shape. A command first refuses on its arguments or on
// the caller's authorization, read from cd, and only then opens an internal connection in the
// caller's transaction. It writes through that connection, tests the transaction's latch, and
// frees the connection whether or not the write succeeded. Users and roles share one set of names,
// which both create commands check before inserting. Nothing here commits or rolls back.
bool isadmin(rs_sysi_t* cd) {
    rs_auth_t* auth = rs_sysi_auth(cd);
    return auth != nullptr && rs_auth_isadmin(cd, auth) != 0;
}

// Without authorization the answer is an empty string rather than null, so callers can pass it
// straight to strcmp. The text is borrowed and must not be freed.
const char* currentuser(rs_sysi_t* cd) {
    rs_auth_t* auth = rs_sysi_auth(cd);
    return auth != nullptr ? rs_auth_username(cd, auth) : "";
}

// After a write: 1, or 0 with the latched code when the transaction holds
// a failed write.
int latchok(rs_sysi_t* cd, tb_trans_t* trans, su_err_t** p_errh) {
    // Callers come here only after the write itself answered success, so this error does not
    // replace one the write already put in p_errh.
    if (tb_trans_isfailed(cd, trans)) {
        rs_error_create(p_errh, tb_trans_errcode(cd, trans));
        return 0;
    }
    return 1;
}

// A name or password as the login converts it (SsMemFree).
char* asloginconverts(rs_sysi_t* cd, const char* text) {
    // A cd without a database falls back to collation 0.
    tb_db_t* tdb = tb_connect_tdbofcd(cd);
    return su_chcvt_upcasedup(text, tdb != nullptr ? tdb->tdb_collation : 0);
}

// 1 when a user or a role has the name; 0, and 13063 when one has.
int namefree(tb_tlicon_t* con, const char* name, su_err_t** p_errh) {
    // The id only receives the lookup's answer and is not used. The name is compared as passed, so
    // a caller that stores a converted name must pass the converted one.
    long id = -1;
    if (tb_user_idbyname(con, name, &id) || tb_role_idbyname(con, name, &id)) {
        rs_error_create(p_errh, E_NAMEEXISTS_S, name);
        return 0;
    }
    return 1;
}

// The tail of DROP USER and DROP ROLE: drop deletes the row and the
// grantee's privileges, which the cached ones no longer match.
int dropgrantee(rs_sysi_t* cd, tb_trans_t* trans, int (*drop)(tb_tlicon_t*, const char*, su_err_t**),
                const char* name, su_err_t** p_errh) {
    tb_tlicon_t* con = tb_tlicon_createtrans(cd, trans);
    int ok = drop(con, name, p_errh);
    if (ok) {
        ok = latchok(cd, trans, p_errh);
    }
    tb_tlicon_free(con);
    // Set only once both the drop and the latch test have succeeded.
    if (ok) {
        tb_trans_setprivchanged(cd, trans);
    }
    return ok;
}

}  // namespace

const char* tb_admi_username(rs_sysi_t* cd, tb_trans_t* /*trans*/) { return currentuser(cd); }

int tb_admi_createuser(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* password, int alter,
                       su_err_t** p_errh) {
    if (!su_chk_username(name)) {
        rs_error_create(p_errh, E_ILLUSERNAME_S, name);
        return 0;
    }
    if (!su_chk_password(password)) {
        rs_error_create(p_errh, E_ILLPASSWORD);
        return 0;
    }
    char* cname = asloginconverts(cd, name);
    // The user himself is the login's name, which is converted too.
    const bool allowed = isadmin(cd) || (alter && std::strcmp(cname, currentuser(cd)) == 0);
    // Someone who is no administrator passes only with alter set and a converted name equal to his
    // own. cname is the only allocation so far, so it alone is freed here.
    if (!allowed) {
        SsMemFree(cname);
        rs_error_create(p_errh, E_NOPRIV);
        return 0;
    }
    char* cpw = asloginconverts(cd, password);
    tb_tlicon_t* con = tb_tlicon_createtrans(cd, trans);
    int ok;
    if (alter) {
        ok = tb_user_setpassword(con, cname, cpw, p_errh);
    } else {
        long id = -1;
        // A taken name stops the && before the insert, leaving namefree's error in p_errh.
        ok = namefree(con, cname, p_errh) && tb_user_create(con, cname, cpw, 0, &id, p_errh);
    }
    if (ok) {
        ok = latchok(cd, trans, p_errh);
    }
    tb_tlicon_free(con);
    // Must come before the free, since both the length and the bytes are read from cpw.
    tb_user_wipe(cpw, std::strlen(cpw));
    SsMemFree(cpw);
    SsMemFree(cname);
    return ok;
}

int tb_admi_dropuser(rs_sysi_t* cd, tb_trans_t* trans, const char* name, su_err_t** p_errh) {
    if (!isadmin(cd)) {
        rs_error_create(p_errh, E_NOPRIV);
        return 0;
    }
    // Ignores case because name is not converted here: "bob" is refused when the current user is
    // BOB.
    if (SsStricmp(name, currentuser(cd)) == 0) {
        rs_error_create(p_errh, E_ILLUSERNAME_S, name);
        return 0;
    }
    if (rs_rbuf_schemaexists(cd, rs_sysi_rbuf(cd), name)) {
        rs_error_create(p_errh, E_SCHEMAOBJECTS);
        return 0;
    }
    return dropgrantee(cd, trans, tb_user_drop, name, p_errh);
}

int tb_admi_createrole(rs_sysi_t* cd, tb_trans_t* trans, const char* name, su_err_t** p_errh) {
    // The right is tested before the name rule, the reverse of tb_admi_createuser, so a user
    // without it gets E_NOPRIV even for a malformed name.
    if (!isadmin(cd)) {
        rs_error_create(p_errh, E_NOPRIV);
        return 0;
    }
    if (!su_chk_username(name)) {
        rs_error_create(p_errh, E_ILLROLENAME_S, name);
        return 0;
    }
    tb_tlicon_t* con = tb_tlicon_createtrans(cd, trans);
    long id = -1;
    int ok = namefree(con, name, p_errh) && tb_role_create(con, name, 0, &id, p_errh);
    if (ok) {
        ok = latchok(cd, trans, p_errh);
    }
    tb_tlicon_free(con);
    return ok;
}

int tb_admi_droprole(rs_sysi_t* cd, tb_trans_t* trans, const char* name, su_err_t** p_errh) {
    if (!isadmin(cd)) {
        rs_error_create(p_errh, E_NOPRIV);
        return 0;
    }
    return dropgrantee(cd, trans, tb_role_drop, name, p_errh);
}

int tb_admi_grantrole(rs_sysi_t* cd, tb_trans_t* trans, char** roles, char** users, int adminoption, int revoke,
                      su_err_t** p_errh) {
    // Refused for a revoke too, and before the caller's rights are looked at.
    if (adminoption) {
        rs_error_create(p_errh, E_ADMINOPTNOSUP);
        return 0;
    }
    if (!isadmin(cd)) {
        rs_error_create(p_errh, E_NOPRIV);
        return 0;
    }
    const char* me = currentuser(cd);
    // The whole list is scanned before any write, so naming oneself last does not leave the
    // earlier users changed.
    for (char** u = users; *u != nullptr; u++) {
        if (std::strcmp(*u, me) == 0) {
            rs_error_create(p_errh, E_ILLUSERNAME_S, *u);
            return 0;
        }
    }
    tb_tlicon_t* con = tb_tlicon_createtrans(cd, trans);
    int ok = 1;
    bool revoked = false;
    // With roles R1, R2 and users A, B the order is R1-A, R1-B, R2-A, R2-B. If R1-B fails, R2 is
    // not tried and R1-A stays written. An empty list writes nothing and answers 1.
    for (char** r = roles; ok && *r != nullptr; r++) {
        for (char** u = users; ok && *u != nullptr; u++) {
            ok = revoke ? tb_role_revoke(con, *r, *u, p_errh) : tb_role_grant(con, *r, *u, p_errh);
            if (ok) {
                ok = latchok(cd, trans, p_errh);
            }
            // A revoke before a failure stays in the transaction.
            revoked = revoked || (revoke && ok);
        }
    }
    tb_tlicon_free(con);
    // Tested apart from ok, so a command that fails halfway still reports the revokes it made.
    if (revoked) {
        tb_trans_setprivchanged(cd, trans);
    }
    return ok;
}

int tb_admi_set(rs_sysi_t* /*cd*/, tb_trans_t* /*trans*/, const char* /*text*/, su_err_t** p_errh) {
    rs_error_create(p_errh, E_ILLSETOPER);
    return 0;
}
