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

// ==== tables, indexes and views (tab0admt) ==============================================
//
// The interpreter's DDL (host slots 82 to 89) and two table operations no
// statement reaches.  Each runs in the caller's transaction: the checks
// come first, so that a refused command writes no row; the rows then go
// to the dictionary (tab1dd) and the owner's privileges to tab1priv.
// After each write the transaction's latch is tested and a latched
// failure fails the command at once with its code.  An empty or missing
// schema is the current user's name for CREATE TABLE, DROP INDEX and
// CREATE VIEW; the others look the name up in any schema.

struct rs_atype_t;
struct rs_ttype_t;
struct rs_tval_t;
struct sql_keydef_t;
struct sql_forkeydef_t;

// CREATE TABLE of the user columns of ttype (SQL column numbers in the
// key records).  Refusals in this order: 13020 for any default, the
// schema check (13047, 13046), 13013 for a name in use, 13059 for a
// reserved column name, 13078 for a column named twice, 13097 and 13094
// for the primary key, 13098 and 13095 for a unique constraint, then the
// foreign keys: the referenced table's lookup, 13112 for a main-memory
// table with foreign keys, 13015, 13090, 13099 and 13091.  The row gets
// the hidden tuple id (only without a primary key) and tuple version; the
// owner gets every table privilege with grant option.
[[nodiscard]] int tb_admi_createtable(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                      rs_ttype_t* ttype, sql_keydef_t* primkey, int nunique, sql_keydef_t* unique,
                                      int nforkey, sql_forkeydef_t* forkeys, int* defflags, rs_tval_t* defrow,
                                      const char* checktext, su_err_t** p_errh);
// The dictionary's refusals (13011 also without ALTER, 13106 for a table a
// foreign key references); the privilege rows go with the table.
[[nodiscard]] int tb_admi_droptable(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                    su_err_t** p_errh);
// CREATE INDEX on the named columns (descflags may be null).  13011 without
// ALTER, 13057 for a key name the table has, 13051 for a pseudo column,
// 13059 for a '$' name outside the system context, 13015, 13096 for a
// column named twice, 13081 for a descending binary column.  The index
// schema is not used: the index takes the table's.
[[nodiscard]] int tb_admi_createindex(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                      const char* tabname, const char* tabschema, int unique, int ncols,
                                      char** cols, int* descflags, su_err_t** p_errh);
// 13059 for a '$' name outside the system context, else the dictionary's
// refusals (13014, 10002 for a clustering key).
[[nodiscard]] int tb_admi_dropindex(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                    su_err_t** p_errh);
// Schemas are not supported: 0 with 13023.
[[nodiscard]] int tb_admi_createschema(rs_sysi_t* cd, tb_trans_t* trans, const char* name, su_err_t** p_errh);
[[nodiscard]] int tb_admi_dropschema(rs_sysi_t* cd, tb_trans_t* trans, const char* name, su_err_t** p_errh);
// CREATE VIEW with its definition text and row type over the tables of
// the NULL-ended list (schemas parallel, may be null; suffixes not used).
// The owner gets SELECT and ALTER, or with updatable and SELECT, INSERT,
// DELETE and UPDATE on the first table those four and ALTER; grant option
// only when it is held on every table.  13029 for a name in use, 13051
// for a pseudo column, 13047 without SELECT on a table.
[[nodiscard]] int tb_admi_createview(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                     const char* deftext, rs_ttype_t* ttype, char** tabnames, char** tabschemas,
                                     char** tabsuffixes, int updatable, su_err_t** p_errh);
// The dictionary's refusals (13028 also without ALTER).
[[nodiscard]] int tb_admi_dropview(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                   su_err_t** p_errh);

// ALTER TABLE operations.
enum {
    TB_ADMI_ALTER_ADDCOLUMN = 0,      // colname, atype
    TB_ADMI_ALTER_DROPCOLUMN = 1,     // colname
    TB_ADMI_ALTER_MODIFYCOLUMN = 2,   // colname, atype
    TB_ADMI_ALTER_RENAMECOLUMN = 3,   // colname, newname
    TB_ADMI_ALTER_SETSCHEMA = 4       // newname: the new schema
};
// 13047 for a user who is neither administrator nor holds ALTER; then the
// dictionary's operation and its refusals.  Any other operation code is an
// internal error.
[[nodiscard]] int tb_admi_altertable(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, int op,
                                     const char* colname, const char* newname, rs_atype_t* atype,
                                     su_err_t** p_errh);
// A table mode (TB_DD_MODE_*) with ALTER TABLE's privilege check.
[[nodiscard]] int tb_admi_settablemode(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                       int mode, su_err_t** p_errh);
