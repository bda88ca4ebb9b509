// tab1priv: privilege rows, the per-authorization cache of privilege
// entries and the checks on them.  An entry holds one authorization's
// privileges on one object: the table privilege bits, the bits held with
// grant option, per-column masks and, for a view, the entries of the
// relations read through it.  No entry means that every check passes; an
// authorization without a cache (_SYSTEM) gets no entry from any lookup.
//
// Table privileges are SYS_RELAUTH rows, column privileges SYS_ATTAUTH
// rows, grantee 0 is PUBLIC; a user's entry is the union of its own rows,
// PUBLIC's and those of the roles it is a member of (one level: the roles
// of a role do not count).
//
// Cached entries follow a process-wide generation: a revoke, a role
// revoke or drop and an object drop make every cached entry stale, at
// once and again when their transaction ends (tb_trans_setprivchanged),
// and the next lookup of a stale entry reads the rows again.  The entry it replaces stays alive with the cache, because
// handles opened before keep pointing at it (they keep the rights they
// were opened with).
#pragma once

#include "services/ssc.h"
#include "services/su0error.h"
#include "services/su0rbtr.h"

struct rs_sysi_t;
struct rs_auth_t;
struct rs_entname_t;
struct tb_trans_t;
struct tb_tlicon_t;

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

// ---- privilege rows, cache and checks ------------------------------------------------

// The privileges every user holds on a system relation, and PUBLIC's on
// the catalog: SELECT and REFERENCES.
constexpr ss_int4_t TB_PRIV_SYSREL = TB_PRIV_SELECT | TB_PRIV_REFERENCES;
// Owners of a new table, event or sequence; of a new procedure.
constexpr ss_int4_t TB_PRIV_CREATOR = 63;
constexpr ss_int4_t TB_PRIV_PROCCREATOR = 127;

// Row operations on an internal connection.  Lists of ids end with -1.
// Failed writes are latched into the connection's transaction (its commit
// then fails), so these report nothing themselves: 1.
//
// Grants bits on an object to a grantee: a row (object, grantee, grantor)
// with the same grant option and PRIV is left alone, else one is
// inserted.  A revoke clears the bits in every row of that grantor
// whatever its grant option, deleting a row left with none.
int tb_priv_grantrel(tb_tlicon_t* tcon, bool revoke, long grantorid, bool grantopt, long objid, ss_int4_t bits,
                     long granteeid);
// For each grantee; stops at the first failure (the transaction's latch).
int tb_priv_grantrellist(tb_tlicon_t* tcon, bool revoke, long grantorid, bool grantopt, long objid,
                         ss_int4_t bits, const long* granteeids, su_err_t** p_errh);
// Column privileges (no grant option); col -1 on a revoke: every column.
int tb_priv_grantatt(tb_tlicon_t* tcon, bool revoke, long grantorid, long objid, ss_int4_t bits, long granteeid,
                     int col);
// For each column of cols (ended by -1); with none, only a revoke, for
// every column.
int tb_priv_grantattcols(tb_tlicon_t* tcon, bool revoke, long grantorid, long objid, ss_int4_t bits,
                         long granteeid, const int* cols, su_err_t** p_errh);
// For each grantee.
int tb_priv_grantattlist(tb_tlicon_t* tcon, bool revoke, long grantorid, long objid, ss_int4_t bits,
                         const long* granteeids, const int* cols, su_err_t** p_errh);
// The object is dropped: every SYS_RELAUTH and SYS_ATTAUTH row of it goes,
// and cached entries turn stale.
int tb_priv_droprel(tb_tlicon_t* tcon, long objid);
int tb_priv_deleterelauth(tb_tlicon_t* tcon, long objid);
int tb_priv_deleteattauth(tb_tlicon_t* tcon, long objid);

// Reading, all by OR into the caller's masks.  *p_colmasks is the column
// mask array of tb_priv_entry_t (created on the first column row, grown
// as needed; SsMemFree frees it).
void tb_priv_readrelauth(tb_tlicon_t* tcon, long objid, long urid, ss_int4_t* p_priv, ss_int4_t* p_grant);
void tb_priv_readattauth(tb_tlicon_t* tcon, long objid, long urid, ss_uint4_t** p_colmasks);
// A user's rows, PUBLIC's and those of the user's roles.
void tb_priv_collect(tb_tlicon_t* tcon, long objid, long userid, ss_int4_t* p_priv, ss_int4_t* p_grant,
                     ss_uint4_t** p_colmasks);

// Gives auth an empty cache unless it has one (at connect).
void tb_priv_initcache(rs_sysi_t* cd, rs_auth_t* auth);
// The entry of an object for the cd's authorization into *p_entry (none
// without a cache), built on first use and after the cache turned stale:
// TB_PRIV_SYSREL on a system relation, -1 and -1 for an administrator,
// else the collected privileges.  The entry lives as long as the cache.
void tb_priv_getentry(rs_sysi_t* cd, long id, bool sysrel, tb_priv_entry_t** p_entry);
// Joins the privileges on a relation read through a view into the view's
// entry, the relation's privileges being those of the view's owner (the
// user named like the view's schema; none: PUBLIC's): 1 always.
int tb_priv_getviaview(rs_sysi_t* cd, long relid, bool sysrel, long viewid, const char* viewschema,
                       tb_priv_entry_t* viewentry, su_err_t** p_errh);
// view PRIV &= relation PRIV | ALTER.  The view's column masks go: view
// columns are not mapped to base columns, so through a view only the
// table bits decide.
void tb_priv_joinview(tb_priv_entry_t* viewentry, const tb_priv_entry_t* relentry);
// The creator's entry of a new object (bits, and the same grant mask with
// grant), so that the creator uses it in the creating transaction; it is
// kept over invalidations, whose fresh read could not see the creating
// transaction's rows.  Nothing without a cache.
void tb_priv_setcreator(rs_sysi_t* cd, long id, ss_int4_t bits, bool grant);
// True without an entry or when the grant mask shares a bit with bits.
bool tb_priv_hasgrant(rs_sysi_t* cd, long id, bool sysrel, ss_int4_t bits);
// Makes every cached entry of every authorization stale.  A revoke, a
// role revoke or drop and an object drop call tb_trans_setprivchanged,
// which calls this now and again when their transaction ends.
void tb_priv_invalidate();

// SELECT and REFERENCES to PUBLIC on the named _SYSTEM tables and views
// (null-ended lists; either may be null), granted by the cd's user
// through one system connection committed at the end; a missing name or
// a failed grant is an internal error.
void tb_priv_grantpublic(rs_sysi_t* cd, const char* const* tables, const char* const* views);
// The catalog's tables and views (a new database).
void tb_priv_grantpublicsys(rs_sysi_t* cd);
// The tables of a tree of names (char*, tree order) that an upgrade made;
// frees the tree.
void tb_priv_grantpubliclist(rs_sysi_t* cd, su_rbt_t* names);

// May the cd's user make an object of the entity's schema: 1 with
// *p_userid the owner's id (the user's own for its own schema or none; an
// administrator may name another user's schema, read on trans), else 0
// with 13046 for a schema that is no user, 13047 for a non-administrator.
int tb_priv_schemaok(rs_sysi_t* cd, tb_trans_t* trans, const rs_entname_t* name, long* p_userid,
                     su_err_t** p_errh);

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
