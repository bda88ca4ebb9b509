// tab1priv: privilege entries and the checks on them.  An entry holds one
// authorization's privileges on one object: the table privilege bits, the
// bits held with grant option, per-column masks and, for a view, the
// entries of the relations read through it.  No entry means that every
// check passes.
//
// The privilege cache and the reading of the privilege rows come later; so
// far every lookup answers no entry, which is the answer for the _SYSTEM
// authorization (it has no cache).
#pragma once

#include "services/ssc.h"
#include "services/su0error.h"
#include "services/su0rbtr.h"

struct rs_sysi_t;

// Privilege bits.
enum {
    TB_PRIV_SELECT = 1,
    TB_PRIV_INSERT = 2,
    TB_PRIV_DELETE = 4,
    TB_PRIV_UPDATE = 8,
    TB_PRIV_REFERENCES = 16,
    TB_PRIV_ALTER = 32,     // the owner's rights to alter, drop and index
    TB_PRIV_EXECUTE = 64
};

struct tb_priv_entry_t {
    long pe_id;                 // object id, the cache key
    ss_int4_t pe_priv;          // table privilege bits
    ss_int4_t pe_grant;         // bits held with grant option
    ss_uint4_t* pe_colmasks;    // none, or word 0 = n and words 1..n the masks of columns 0..n-1
    su_rbt_t* pe_viewtree;      // a view's entry: entries of the relations read through it
};

// The entry of an object for the cd's authorization into *p_entry (none
// so far).
void tb_priv_getentry(rs_sysi_t* cd, long id, bool sysrel, tb_priv_entry_t** p_entry);
// Joins the privileges on a relation read through a view into the view's
// entry: 1 (nothing to join while there are no entries).
int tb_priv_getviaview(rs_sysi_t* cd, long relid, bool sysrel, long viewid, const char* viewschema,
                       tb_priv_entry_t* viewentry, su_err_t** p_errh);

// Tests on an entry; each is true for no entry.
bool tb_priv_canalter(const tb_priv_entry_t* entry);
// Any table bit or any column masks.
bool tb_priv_any(const tb_priv_entry_t* entry);
// Every one of the bits.
bool tb_priv_has(const tb_priv_entry_t* entry, ss_int4_t bits);
// Column masks present.
bool tb_priv_hascols(const tb_priv_entry_t* entry);
// Column col has a mask with any of the bits.
bool tb_priv_hascol(const tb_priv_entry_t* entry, int col, ss_int4_t bits);

// The tables only administrators see: SYS_USERS, SYS_UROLE, SYS_RELAUTH,
// SYS_ATTAUTH (exact names).
bool tb_priv_isprotected(const char* name);

// ==== users and roles (tab1privu) ==========================================================
//
// Users and roles are SYS_USERS rows (TYPE "USER" or "ROLE"), memberships
// SYS_UROLE rows.  SYS_ADMIN_ROLE and SYS_CONSOLE_ROLE have no row: they
// are bits of a user's PRIV.  Every operation works on an internal
// connection the caller gives, in that connection's transaction; errors go
// to *p_errh.  A write the internal interface refuses is latched in the
// transaction (see tab0tli.h): these operations still answer 1 then, and a
// caller that must know tests the latch.
//
// The stored password form (PASSW) is the DES password transform of the
// password's n bytes, n rounded up to a multiple of 8 bytes long.  Stored
// databases rely on it, on the transform and on the build's constant.

struct tb_tlicon_t;
struct va_t;

// The built-in roles as PRIV bits.
enum {
    TB_USER_ADMINBIT = 1,      // SYS_ADMIN_ROLE
    TB_USER_CONSOLEBIT = 2     // SYS_CONSOLE_ROLE
};

// PUBLIC, _SYSTEM, SYS_ADMIN_ROLE, SYS_CONSOLE_ROLE (exact names).
bool tb_user_isreserved(const char* name);
// 1; 0 with 13059 for a reserved name or 13074 for a password that breaks
// the rule (3 to 80 letters, digits or '_').
[[nodiscard]] int tb_user_checknamepw(const char* name, const char* password, su_err_t** p_errh);
// True with the bit for SYS_ADMIN_ROLE and SYS_CONSOLE_ROLE.
bool tb_user_builtinrole(const char* name, ss_int4_t* p_bit);

// The stored form of the n bytes of password into *p_form (a dynva the
// caller frees; empty for n 0).  The work copy is wiped.
void tb_user_pwform(const char* password, std::size_t n, va_t** p_form);
// 1 when a given stored form (a bytes) matches the stored one (b bytes):
// equal length and bytes; a stored form of 3 bytes or more that is no
// multiple of 8 also matches a given form of as many 8-byte blocks whose
// first b bytes are its bytes.  Forms under 2 bytes never match.  The time
// taken does not depend on where the bytes differ.
int tb_user_pwmatch(const ss_byte_t* given, std::size_t a, const ss_byte_t* stored, std::size_t b);
// Zeros n bytes in a way the compiler keeps (password copies).
void tb_user_wipe(void* p, std::size_t n);

// Validates, takes a new id, inserts the row and logs the creation: 1 with
// the id, or 0.
[[nodiscard]] int tb_user_create(tb_tlicon_t* con, const char* name, const char* password, ss_int4_t priv,
                                 long* p_id, su_err_t** p_errh);
// 13059, 13074, 13060 (no such user), else the new stored form: 1.
[[nodiscard]] int tb_user_setpassword(tb_tlicon_t* con, const char* name, const char* password,
                                      su_err_t** p_errh);
// Deletes the user's row, privilege rows and memberships: 1; 13059, 13060.
[[nodiscard]] int tb_user_drop(tb_tlicon_t* con, const char* name, su_err_t** p_errh);
// 1 when a user (TYPE "USER") of the name exists and, when a stored form
// is given, it matches; the flags (either may be null) are cleared first
// and set from PRIV only on success; *p_id (may be null) is set whenever
// the row exists.
int tb_user_find(tb_tlicon_t* con, const char* name, const va_t* pwform, long* p_id, bool* p_admin,
                 bool* p_console);
// 1 and the id when a row of that NAME and TYPE exists, else 0.
int tb_user_findtyped(tb_tlicon_t* con, const char* type, const char* name, long* p_id);
int tb_user_idbyname(tb_tlicon_t* con, const char* name, long* p_id);
int tb_role_idbyname(tb_tlicon_t* con, const char* name, long* p_id);
// The id of the user or role of that name, -1 when none.
long tb_user_idbyanyname(tb_tlicon_t* con, const char* name);

// 13059 for a reserved name; else a new id and the row (PASSW empty): 1.
[[nodiscard]] int tb_role_create(tb_tlicon_t* con, const char* name, ss_int4_t priv, long* p_id,
                                 su_err_t** p_errh);
// Deletes the role's row, memberships and privilege rows: 1; 13059, 13061.
[[nodiscard]] int tb_role_drop(tb_tlicon_t* con, const char* name, su_err_t** p_errh);
// A built-in role sets or clears the user's PRIV bit (a revoke of an unset
// bit succeeds); another role inserts or deletes the membership (13066
// when a revoked one is missing).  13065 for a name that is no role, 13064
// for one that is no user.
[[nodiscard]] int tb_role_grant(tb_tlicon_t* con, const char* role, const char* user, su_err_t** p_errh);
[[nodiscard]] int tb_role_revoke(tb_tlicon_t* con, const char* role, const char* user, su_err_t** p_errh);
// Deletes the SYS_UROLE rows of a user (U_ID) or of a role (R_ID).
void tb_user_deleteroles(tb_tlicon_t* con, long userid);
void tb_role_deletemembers(tb_tlicon_t* con, long roleid);
