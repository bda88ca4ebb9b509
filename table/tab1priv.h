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
