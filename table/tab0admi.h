// tab0admi: the administrative commands of the authorization statements,
// called by the interpreter through its host table: each takes the cd and
// the caller's transaction first and an error handle last, does its row
// work through an internal connection on that transaction and answers 1,
// or 0 with the error.
#pragma once

#include "services/su0error.h"

struct rs_sysi_t;
struct tb_trans_t;

// ---- object privileges (tab0admg) ---------------------------------------------------------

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
