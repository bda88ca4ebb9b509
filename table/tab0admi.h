// tab0admi: the administrative commands of authorization, as the
// interpreter's host slots call them: GRANT and REVOKE of privileges, of
// roles, CREATE, ALTER and DROP USER, CREATE and DROP ROLE, SET, and the
// current user's name.  Each checks the caller's rights, then hands the
// row work to the user, role and privilege operations (tab1priv) through
// an internal connection in the caller's transaction.  Every command takes
// the cd and the transaction first and the error handle last, and answers
// 1, or 0 with an error object; a refused command changes no row, and one
// that fails after a write leaves its changes to the caller's rollback.
#pragma once

#include "services/ssc.h"
#include "services/su0error.h"

struct rs_sysi_t;
struct tb_trans_t;

// ==== users and roles ===================================================================
//
// A write the internal interface refuses is only latched in the
// transaction: after each write these commands test the latch and fail at
// once with its code.

// The current user's name (trans is not used).
const char* tb_admi_username(rs_sysi_t* cd, tb_trans_t* trans);
// CREATE USER (alter 0) and ALTER USER (alter 1).  13046 for a name that
// breaks the name rule, 13074 for a password that breaks its rule; both
// are then converted as the login converts them, so that the user can log
// in with the texts given.  ALTER USER is allowed to administrators and to
// the user himself, CREATE USER to administrators (13047).  CREATE USER of
// a name a user or role has gives 13063.
[[nodiscard]] int tb_admi_createuser(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* password,
                                     int alter, su_err_t** p_errh);
// Administrators only (13047); not oneself in any letter case (13046), not
// a user whose schema still holds objects (13109).
[[nodiscard]] int tb_admi_dropuser(rs_sysi_t* cd, tb_trans_t* trans, const char* name, su_err_t** p_errh);
// Administrators only (13047); 13075 for a name that breaks the name rule,
// 13063 for a name a user or role has.
[[nodiscard]] int tb_admi_createrole(rs_sysi_t* cd, tb_trans_t* trans, const char* name, su_err_t** p_errh);
// Administrators only (13047).
[[nodiscard]] int tb_admi_droprole(rs_sysi_t* cd, tb_trans_t* trans, const char* name, su_err_t** p_errh);
// GRANT or REVOKE of each role of the NULL-ended list to or from each user
// of the other, in order; the first failure stops.  WITH ADMIN OPTION
// gives 13062; administrators only (13047); a user list naming the current
// user gives 13046.
[[nodiscard]] int tb_admi_grantrole(rs_sysi_t* cd, tb_trans_t* trans, char** roles, char** users, int adminoption,
                                    int revoke, su_err_t** p_errh);
// Every SET statement is refused: 0 with 13107.
[[nodiscard]] int tb_admi_set(rs_sysi_t* cd, tb_trans_t* trans, const char* text, su_err_t** p_errh);

// ==== object privileges (tab0admg) ======================================================

// Privilege flags of a GRANT or REVOKE statement.
enum {
    TB_ADMI_PRIV_ALL = 1,          // what the grantor may grant of SELECT, REFERENCES, INSERT, DELETE, UPDATE
    TB_ADMI_PRIV_SELECT = 2,
    TB_ADMI_PRIV_INSERT = 4,
    TB_ADMI_PRIV_DELETE = 8,
    TB_ADMI_PRIV_UPDATE = 16,      // with an optional column list
    TB_ADMI_PRIV_REFERENCES = 32,  // with an optional column list
    TB_ADMI_PRIV_EXECUTE = 64
};

// GRANT or REVOKE (revoke 1) of privileges on the object (schema may be
// null) to the grantees (names ended by NULL; "PUBLIC" is everyone), each
// flag granted only when the current user holds it with grant option.
// UPDATE and REFERENCES take the named columns (count 0: the whole
// table; a revoke of the whole table also revokes the column rights).
// Refusals: 13048 without grant option, 13049 for a column right with
// grant option, 13015 for an unknown column, 13046 for a grantee that is
// no user or role or is the grantor, 13102 for EXECUTE on anything but a
// procedure, the table lookup's error for an unknown object.  A failed
// write fails the command at once.
int tb_admi_grant(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, char** grantees,
                  int privs, int nupdcols, char** updcols, int nrefcols, char** refcols, int grantoption, int revoke,
                  su_err_t** p_errh);
// REVOKE of privileges: tb_admi_grant with revoke 1 (no grant option).
int tb_admi_revoke(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, char** grantees,
                   int privs, int nupdcols, char** updcols, int nrefcols, char** refcols, su_err_t** p_errh);
