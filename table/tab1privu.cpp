// tab1privu: users and roles, the rows of SYS_USERS and SYS_UROLE, and the
// stored password form with its comparison (see the users and roles
// section of tab1priv.h).  Every read and write goes through an internal
// cursor of the connection the caller gives.
#include "table/tab1priv.h"

#include <cstring>

#include "engine/dbe0db.h"
#include "engine/dbe1trdd.h"
#include "engine/dbe0trx.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssthread.h"
#include "services/su0des.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "types/rs0aval.h"
#include "types/rs0sysi.h"
#include "types/uti0dyn.h"
#include "types/uti0vad.h"

namespace {

constexpr const char* SYSSCHEMA = "_SYSTEM";
constexpr const char* T_USERS = "SYS_USERS";
constexpr const char* T_UROLE = "SYS_UROLE";
constexpr const char* T_RELAUTH = "SYS_RELAUTH";
constexpr const char* T_ATTAUTH = "SYS_ATTAUTH";
constexpr const char* TYPE_USER = "USER";
constexpr const char* TYPE_ROLE = "ROLE";

const char* const reserved_names[] = {"PUBLIC", "_SYSTEM", "SYS_ADMIN_ROLE", "SYS_CONSOLE_ROLE"};

struct builtin_role {
    const char* name;
    ss_int4_t bit;
};
constexpr builtin_role builtin_roles[] = {
    {"SYS_ADMIN_ROLE", TB_USER_ADMINBIT},
    {"SYS_CONSOLE_ROLE", TB_USER_CONSOLEBIT},
};

std::size_t roundup8(std::size_t n) { return (n + 7) / 8 * 8; }

// The bound columns of a SYS_USERS row.
struct userrow {
    ss_int4_t id = 0;
    ss_int4_t priv = 0;
    char* passw = nullptr;       // into the fetched row
    ss_int4_t passwlen = 0;
};

// An error the interface gave into *p_errh: with its text when it has one.
void errorof(bool hastext, const char* text, int code, su_err_t** p_errh) {
    if (hastext) {
        rs_error_createtext(p_errh, code, text);
    } else {
        rs_error_create(p_errh, code);
    }
}

// The cursor's error into *p_errh.
void cursorerror(tb_tlicur_t* cur, su_err_t** p_errh) {
    const char* text = nullptr;
    int code = 0;
    const bool hastext = tb_tlicur_geterror(cur, &text, &code);
    errorof(hastext, text, code, p_errh);
}

// The connection's error (a cursor that could not be made) into *p_errh.
void conerror(tb_tlicon_t* con, su_err_t** p_errh) {
    const char* text = nullptr;
    int code = 0;
    const bool hastext = tb_tlicon_geterror(con, &text, &code);
    errorof(hastext, text, code, p_errh);
}

// The outcome of a write whose interface answer was rc: 1 unless the
// interface refused it at once (a value that does not convert) or the
// transaction could not begin, which the latch cannot hold; 0 then with
// the cursor's error.
int written(tb_tlicon_t* con, tb_tlicur_t* cur, int rc, su_err_t** p_errh) {
    if (rc != TLI_RC_SUCC || !tb_trans_isbegun(tb_tlicon_cd(con), tb_tlicon_trans(con))) {
        cursorerror(cur, p_errh);
        return 0;
    }
    return 1;
}

// A SYS_USERS cursor on the row of the name (none: any), the type (none:
// any) and the id (-1: any), with ID and PRIV and, when withpw, PASSW bound
// to *row, positioned on the first such row; none when there is none.
tb_tlicur_t* openuser(tb_tlicon_t* con, const char* name, const char* type, long id, bool withpw, userrow* row) {
    tb_tlicur_t* cur = tb_tlicur_create(con, SYSSCHEMA, T_USERS);
    if (cur == nullptr) {
        return nullptr;
    }
    int rc = tb_tlicur_bindint(cur, "ID", &row->id);
    if (rc == 0) {
        rc = tb_tlicur_bindint(cur, "PRIV", &row->priv);
    }
    if (rc == 0 && withpw) {
        rc = tb_tlicur_binddata(cur, "PASSW", &row->passw, &row->passwlen);
    }
    if (rc == 0 && name != nullptr) {
        rc = tb_tlicur_constrstr(cur, "NAME", RS_RELOP_EQUAL, name);
    }
    if (rc == 0 && type != nullptr) {
        rc = tb_tlicur_constrstr(cur, "TYPE", RS_RELOP_EQUAL, type);
    }
    if (rc == 0 && id != -1) {
        rc = tb_tlicur_constrlong(cur, "ID", RS_RELOP_EQUAL, id);
    }
    if (rc == 0) {
        rc = tb_tlicur_open(cur);
    }
    if (rc == 0) {
        rc = tb_tlicur_next(cur);
    }
    if (rc != 0) {
        tb_tlicur_free(cur);
        return nullptr;
    }
    return cur;
}

// Inserts a SYS_USERS row: 1, or 0.
int insertuser(tb_tlicon_t* con, long id, const char* name, const char* type, ss_int4_t priv, const char* passw,
               ss_int4_t passwlen, su_err_t** p_errh) {
    tb_tlicur_t* cur = tb_tlicur_create(con, SYSSCHEMA, T_USERS);
    if (cur == nullptr) {
        conerror(con, p_errh);
        return 0;
    }
    ss_int4_t idv = static_cast<ss_int4_t>(id);
    char* namev = const_cast<char*>(name);
    char* typev = const_cast<char*>(type);
    char* pwv = const_cast<char*>(passw);
    ss_int4_t pwlen = passwlen;
    (void)tb_tlicur_bindint(cur, "ID", &idv);
    (void)tb_tlicur_bindstr(cur, "NAME", &namev);
    (void)tb_tlicur_bindstr(cur, "TYPE", &typev);
    (void)tb_tlicur_bindint(cur, "PRIV", &priv);
    (void)tb_tlicur_binddata(cur, "PASSW", &pwv, &pwlen);
    int ok = written(con, cur, tb_tlicur_insert(cur), p_errh);
    tb_tlicur_free(cur);
    return ok;
}

// Logs the creation of a user or role in the connection's transaction.
int logcreation(tb_tlicon_t* con, su_err_t** p_errh) {
    dbe_trx_t* trx = tb_trans_dbetrx(tb_tlicon_cd(con), tb_tlicon_trans(con));
    ss_assert(trx != nullptr);  // begun by the insert before
    int rc = dbe_trx_createuser(trx);
    if (rc != 0) {
        rs_error_create(p_errh, rc);
        return 0;
    }
    return 1;
}

// Deletes every row of the system table whose column col1 is v1 and, when
// col2 is given, col2 is v2: the number of rows deleted, or -1 when a
// delete failed (the error in *p_errh when given).
int deleterows(tb_tlicon_t* con, const char* table, const char* col1, long v1, const char* col2, long v2,
               su_err_t** p_errh) {
    tb_tlicur_t* cur = tb_tlicur_create(con, SYSSCHEMA, table);
    if (cur == nullptr) {
        conerror(con, p_errh);
        return -1;
    }
    ss_int4_t a = 0;
    ss_int4_t b = 0;
    int rc = tb_tlicur_bindint(cur, col1, &a);
    if (rc == 0) {
        rc = tb_tlicur_constrlong(cur, col1, RS_RELOP_EQUAL, v1);
    }
    if (rc == 0 && col2 != nullptr) {
        rc = tb_tlicur_bindint(cur, col2, &b);
        if (rc == 0) {
            rc = tb_tlicur_constrlong(cur, col2, RS_RELOP_EQUAL, v2);
        }
    }
    if (rc == 0) {
        rc = tb_tlicur_open(cur);
    }
    int n = 0;
    while (rc == 0 && (rc = tb_tlicur_next(cur)) == TLI_RC_SUCC) {
        if (!written(con, cur, tb_tlicur_delete(cur), p_errh)) {
            tb_tlicur_free(cur);
            return -1;
        }
        n++;
    }
    if (rc != TLI_RC_END) {
        cursorerror(cur, p_errh);
        n = -1;
    }
    tb_tlicur_free(cur);
    return n;
}

// The membership and privilege rows of a grantee go with it; the outcome
// of the deletes is the transaction's (a failed one is latched).
void deletegrantee(tb_tlicon_t* con, long id) {
    (void)deleterows(con, T_RELAUTH, "UR_ID", id, nullptr, 0, nullptr);
    (void)deleterows(con, T_ATTAUTH, "UR_ID", id, nullptr, 0, nullptr);
}

// Deletes the SYS_USERS row of a user or role by name: 1 with its id, or 0
// with the reserved-name error, or the code notfound when there is no row.
int deleteuser(tb_tlicon_t* con, const char* name, const char* type, int notfound, long* p_id, su_err_t** p_errh) {
    if (tb_user_isreserved(name)) {
        rs_error_create(p_errh, E_SYSNAME_S, name);
        return 0;
    }
    userrow row;
    tb_tlicur_t* cur = openuser(con, name, type, -1, false, &row);
    if (cur == nullptr) {
        rs_error_create(p_errh, notfound, name);
        return 0;
    }
    int ok = written(con, cur, tb_tlicur_delete(cur), p_errh);
    tb_tlicur_free(cur);
    *p_id = row.id;
    return ok;
}

// Sets (or, with clear, clears) the bit in the PRIV of the user of the id.
int setprivbit(tb_tlicon_t* con, long userid, const char* user, ss_int4_t bit, bool clear, su_err_t** p_errh) {
    userrow row;
    tb_tlicur_t* cur = openuser(con, nullptr, TYPE_USER, userid, false, &row);
    if (cur == nullptr) {
        rs_error_create(p_errh, E_NOTUSER_S, user);
        return 0;
    }
    row.priv = clear ? (row.priv & ~bit) : (row.priv | bit);
    int ok = written(con, cur, tb_tlicur_update(cur), p_errh);
    tb_tlicur_free(cur);
    return ok;
}

// The steps of a role grant or revoke before its SYS_UROLE row: the role,
// the user and, for a built-in role, its bit set (or, with revoke,
// cleared) in the user's PRIV.  True when the caller goes on with the row
// of the ids; false with the command's outcome in *p_rc.
bool rolemember(tb_tlicon_t* con, const char* role, const char* user, bool revoke, long* p_roleid, long* p_userid,
                int* p_rc, su_err_t** p_errh) {
    ss_int4_t bit = 0;
    *p_roleid = -1;
    *p_rc = 0;
    if (!tb_user_builtinrole(role, &bit) && !tb_role_idbyname(con, role, p_roleid)) {
        rs_error_create(p_errh, E_NOTROLE_S, role);
        return false;
    }
    if (!tb_user_idbyname(con, user, p_userid)) {
        rs_error_create(p_errh, E_NOTUSER_S, user);
        return false;
    }
    if (bit != 0) {
        *p_rc = setprivbit(con, *p_userid, user, bit, revoke, p_errh);
        return false;
    }
    return true;
}

}  // namespace

bool tb_user_isreserved(const char* name) {
    for (const char* r : reserved_names) {
        if (std::strcmp(r, name) == 0) {
            return true;
        }
    }
    return false;
}

int tb_user_checknamepw(const char* name, const char* password, su_err_t** p_errh) {
    if (tb_user_isreserved(name)) {
        rs_error_create(p_errh, E_SYSNAME_S, name);
        return 0;
    }
    if (!su_chk_password(password)) {
        rs_error_create(p_errh, E_ILLPASSWORD);
        return 0;
    }
    return 1;
}

bool tb_user_builtinrole(const char* name, ss_int4_t* p_bit) {
    for (const builtin_role& r : builtin_roles) {
        if (std::strcmp(r.name, name) == 0) {
            *p_bit = r.bit;
            return true;
        }
    }
    return false;
}

void tb_user_wipe(void* p, std::size_t n) {
    volatile ss_byte_t* v = static_cast<volatile ss_byte_t*>(p);
    for (std::size_t i = 0; i < n; i++) {
        v[i] = 0;
    }
}

void tb_user_pwform(const char* password, std::size_t n, va_t** p_form) {
    // Room for the terminating byte and at least one whole block: the
    // transform writes whole blocks back.
    const std::size_t worklen = roundup8(n + 1);
    auto* work = static_cast<ss_byte_t*>(SsMemCalloc(1, worklen));
    std::memcpy(work, password, n);
    su_des_pwcrypt(work, n);
    (void)dynva_setdata(p_form, work, static_cast<va_index_t>(roundup8(n)));
    tb_user_wipe(work, worklen);
    SsMemFree(work);
}

int tb_user_pwmatch(const ss_byte_t* given, std::size_t a, const ss_byte_t* stored, std::size_t b) {
    if (a < 2) {
        return 0;
    }
    std::size_t n;
    if (a == b) {
        n = a;
    } else if (b >= 3 && b % 8 != 0 && a % 8 == 0 && (a - 1) / 8 == (b - 1) / 8) {
        // A stored form cut inside its last block, as no writer of this
        // program leaves one: every stored byte must match.
        n = b;
    } else {
        return 0;
    }
    unsigned diff = 0;
    for (std::size_t i = 0; i < n; i++) {
        diff |= static_cast<unsigned>(given[i] ^ stored[i]);
    }
    return diff == 0 ? 1 : 0;
}

int tb_user_create(tb_tlicon_t* con, const char* name, const char* password, ss_int4_t priv, long* p_id,
                   su_err_t** p_errh) {
    if (!tb_user_checknamepw(name, password, p_errh)) {
        return 0;
    }
    const long id = dbe_db_newuserid(tb_tlicon_db(con));
    dynva_t form = nullptr;
    tb_user_pwform(password, std::strlen(password), &form);
    va_index_t formlen = 0;
    const ss_byte_t* data = va_getdata(form, &formlen);
    int ok = insertuser(con, id, name, TYPE_USER, priv, reinterpret_cast<const char*>(data),
                        static_cast<ss_int4_t>(formlen), p_errh);
    dynva_free(&form);
    if (!ok) {
        return 0;
    }
    *p_id = id;
    return logcreation(con, p_errh);
}

int tb_user_setpassword(tb_tlicon_t* con, const char* name, const char* password, su_err_t** p_errh) {
    if (!tb_user_checknamepw(name, password, p_errh)) {
        return 0;
    }
    userrow row;
    tb_tlicur_t* cur = openuser(con, name, TYPE_USER, -1, true, &row);
    if (cur == nullptr) {
        rs_error_create(p_errh, E_USERNOTFOUND_S, name);
        return 0;
    }
    dynva_t form = nullptr;
    tb_user_pwform(password, std::strlen(password), &form);
    va_index_t formlen = 0;
    row.passw = reinterpret_cast<char*>(va_getdata(form, &formlen));
    row.passwlen = static_cast<ss_int4_t>(formlen);
    int ok = written(con, cur, tb_tlicur_update(cur), p_errh);
    tb_tlicur_free(cur);
    dynva_free(&form);
    return ok;
}

int tb_user_drop(tb_tlicon_t* con, const char* name, su_err_t** p_errh) {
    long id = -1;
    if (!deleteuser(con, name, TYPE_USER, E_USERNOTFOUND_S, &id, p_errh)) {
        return 0;
    }
    deletegrantee(con, id);
    tb_user_deleteroles(con, id);
    return 1;
}

int tb_user_find(tb_tlicon_t* con, const char* name, const va_t* pwform, long* p_id, bool* p_admin,
                 bool* p_console) {
    if (p_admin != nullptr) {
        *p_admin = false;
    }
    if (p_console != nullptr) {
        *p_console = false;
    }
    userrow row;
    tb_tlicur_t* cur = openuser(con, name, TYPE_USER, -1, pwform != nullptr, &row);
    if (cur == nullptr) {
        return 0;
    }
    if (p_id != nullptr) {
        *p_id = row.id;
    }
    int found = 1;
    if (pwform != nullptr) {
        va_index_t a = 0;
        const ss_byte_t* given = va_getdata(pwform, &a);
        found = row.passw == nullptr
                    ? 0
                    : tb_user_pwmatch(given, a, reinterpret_cast<const ss_byte_t*>(row.passw),
                                      static_cast<std::size_t>(row.passwlen));
    }
    if (found) {
        if (p_admin != nullptr) {
            *p_admin = (row.priv & TB_USER_ADMINBIT) != 0;
        }
        if (p_console != nullptr) {
            *p_console = (row.priv & TB_USER_CONSOLEBIT) != 0;
        }
    }
    tb_tlicur_free(cur);
    return found;
}

int tb_user_findtyped(tb_tlicon_t* con, const char* type, const char* name, long* p_id) {
    userrow row;
    tb_tlicur_t* cur = openuser(con, name, type, -1, false, &row);
    if (cur == nullptr) {
        return 0;
    }
    *p_id = row.id;
    tb_tlicur_free(cur);
    return 1;
}

int tb_user_idbyname(tb_tlicon_t* con, const char* name, long* p_id) {
    return tb_user_findtyped(con, TYPE_USER, name, p_id);
}

int tb_role_idbyname(tb_tlicon_t* con, const char* name, long* p_id) {
    return tb_user_findtyped(con, TYPE_ROLE, name, p_id);
}

long tb_user_idbyanyname(tb_tlicon_t* con, const char* name) {
    long id = -1;
    return tb_user_findtyped(con, nullptr, name, &id) ? id : -1;
}

int tb_role_create(tb_tlicon_t* con, const char* name, ss_int4_t priv, long* p_id, su_err_t** p_errh) {
    if (tb_user_isreserved(name)) {
        rs_error_create(p_errh, E_SYSNAME_S, name);
        return 0;
    }
    const long id = dbe_db_newuserid(tb_tlicon_db(con));
    if (!insertuser(con, id, name, TYPE_ROLE, priv, "", 0, p_errh)) {
        return 0;
    }
    *p_id = id;
    return logcreation(con, p_errh);
}

int tb_role_drop(tb_tlicon_t* con, const char* name, su_err_t** p_errh) {
    long id = -1;
    if (!deleteuser(con, name, TYPE_ROLE, E_ROLENOTFOUND_S, &id, p_errh)) {
        return 0;
    }
    tb_role_deletemembers(con, id);
    deletegrantee(con, id);
    return 1;
}

int tb_role_grant(tb_tlicon_t* con, const char* role, const char* user, su_err_t** p_errh) {
    long roleid;
    long userid;
    int rc;
    if (!rolemember(con, role, user, false, &roleid, &userid, &rc, p_errh)) {
        return rc;
    }
    tb_tlicur_t* cur = tb_tlicur_create(con, SYSSCHEMA, T_UROLE);
    if (cur == nullptr) {
        conerror(con, p_errh);
        return 0;
    }
    ss_int4_t u = static_cast<ss_int4_t>(userid);
    ss_int4_t r = static_cast<ss_int4_t>(roleid);
    (void)tb_tlicur_bindint(cur, "U_ID", &u);
    (void)tb_tlicur_bindint(cur, "R_ID", &r);
    // A membership held already is refused by the table's unique key.
    int ok = written(con, cur, tb_tlicur_insert(cur), p_errh);
    tb_tlicur_free(cur);
    return ok;
}

int tb_role_revoke(tb_tlicon_t* con, const char* role, const char* user, su_err_t** p_errh) {
    long roleid;
    long userid;
    int rc;
    if (!rolemember(con, role, user, true, &roleid, &userid, &rc, p_errh)) {
        return rc;
    }
    int n = deleterows(con, T_UROLE, "U_ID", userid, "R_ID", roleid, p_errh);
    if (n < 0) {
        return 0;
    }
    if (n == 0) {
        rs_error_create(p_errh, E_USERNOTFOUNDINROLE_SS, user, role);
        return 0;
    }
    return 1;
}

void tb_user_deleteroles(tb_tlicon_t* con, long userid) {
    (void)deleterows(con, T_UROLE, "U_ID", userid, nullptr, 0, nullptr);
}

void tb_role_deletemembers(tb_tlicon_t* con, long roleid) {
    (void)deleterows(con, T_UROLE, "R_ID", roleid, nullptr, 0, nullptr);
}
