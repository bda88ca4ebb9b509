// dbe0tref: the tuple reference (dbe_tref_t), the name of one version of one
// row: the transaction id written in the version's clustering-key value, the
// clustering key's reference values that locate the row, and the read level
// at which the row was read.  Searches hand it out, update and delete find
// the row again by it, the write set keeps its read level, and the delete
// log record carries its v-tuple form {transaction id in the integer key
// form, key v-tuple}.
//
// Reference values of a clustering key: its first rs_key_nref fields, and
// the field after them when that key part is the tuple version.
//
// Invariant: while the reference v-tuple exists the key v-tuple points at
// its second field and is not owned separately.
#pragma once

#include <cstddef>

#include "services/ssc.h"
#include "types/uti0vtpb.h"

struct rs_sysi_t;
struct rs_key_t;
struct rs_relh_t;
struct rs_atype_t;
struct rs_aval_t;
struct rs_ttype_t;
struct rs_tval_t;
struct su_list_t;

struct dbe_tref_t {
    ss_uint4_t tr_trxid;   // transaction id of the row version
    vtpl_t* tr_key;        // reference values (owned unless tr_vtpl is set)
    vtpl_t* tr_vtpl;       // {trx id, key v-tuple}, built on demand, owned
    ss_uint4_t tr_readlevel;  // 0 when not known
};

// A heap v-tuple (dynvtpl_free) of the first n fields of t, a missing field
// read as the empty one; one allocation.
vtpl_t* dbe_tref_prefixvtpl(const vtpl_t* t, int n);
// The same built in the kept block *p of *p_cap bytes, which is reused, or
// grown (its contents lost) when too small; t must not lie inside it.
vtpl_t* dbe_tref_prefixvtplkept(const vtpl_t* t, int n, vtpl_t** p, std::size_t* p_cap);

// The seed of the CRC-32 that names a row lock.
constexpr ss_uint4_t DBE_TREF_LOCKNAMESEED = 0x7f33b697u;

dbe_tref_t* dbe_tref_init();
// Empties a caller-provided reference (no data is freed).
void dbe_tref_initbuf(dbe_tref_t* tref);
void dbe_tref_done(dbe_tref_t* tref);
// Frees the v-tuples only; the reference becomes empty but keeps its ids.
void dbe_tref_freedata(dbe_tref_t* tref);
// A new reference with the same ids and values, its key pointing into its
// own data.
dbe_tref_t* dbe_tref_copy(const dbe_tref_t* tref);

// A copy of tref naming the version that replaced the row it names: its
// last reference field (the tuple version) becomes version, its
// transaction id trxid; the read level stays.
dbe_tref_t* dbe_tref_copynewversion(const dbe_tref_t* tref, const va_t* version, ss_uint4_t trxid);

// The key must be the relation's clustering key (else an assertion); keyvtpl
// is one of its key values (key id first).  Read level 0.
void dbe_tref_initfromkey(rs_sysi_t* cd, dbe_tref_t* tref, rs_key_t* clustkey, const vtpl_t* keyvtpl,
                          ss_uint4_t trxid);
// As dbe_tref_initfromkey, with the reference values built in the kept
// block *p of *p_cap bytes (dbe_tref_prefixvtplkept): the reference borrows
// them, so it is emptied with dbe_tref_initbuf, never freed.
void dbe_tref_initfromkeykept(rs_sysi_t* cd, dbe_tref_t* tref, rs_key_t* clustkey, const vtpl_t* keyvtpl,
                              ss_uint4_t trxid, vtpl_t** p, std::size_t* p_cap);
// From a row value and a plan's recipe (rs_platref_t entries): each entry
// contributes its constant or the row's attribute at the entry's index.
void dbe_tref_initfromrow(rs_sysi_t* cd, dbe_tref_t* tref, rs_ttype_t* ttype, rs_tval_t* tval,
                          su_list_t* recipe, ss_uint4_t trxid);
// From a stored row: each reference part of the relation's clustering key
// contributes its constant, else the row's field at the part's attribute.
void dbe_tref_initfromtuple(rs_sysi_t* cd, dbe_tref_t* tref, rs_relh_t* relh, const vtpl_t* row);
// From the delete-record form; takes the v-tuple over (freed with the
// reference).  The caller has checked that it holds two fields, the first
// in the integer form.
void dbe_tref_initfromvtpl(dbe_tref_t* tref, vtpl_t* refvtpl);

// The reference v-tuple, built on first use.
vtpl_t* dbe_tref_getvtpl(dbe_tref_t* tref);
inline vtpl_t* dbe_tref_getkey(const dbe_tref_t* tref) { return tref->tr_key; }
inline ss_uint4_t dbe_tref_gettrxid(const dbe_tref_t* tref) { return tref->tr_trxid; }
inline ss_uint4_t dbe_tref_getreadlevel(const dbe_tref_t* tref) { return tref->tr_readlevel; }
inline void dbe_tref_setreadlevel(dbe_tref_t* tref, ss_uint4_t rl) { tref->tr_readlevel = rl; }

// The ROWID value: the whole bytes of a v-tuple of the clustering key's
// rs_key_nref reference values, set into aval as character data.  1 on
// success.
int dbe_tref_getrowidaval(rs_sysi_t* cd, const dbe_tref_t* tref, rs_atype_t* atype, rs_aval_t* aval,
                          rs_key_t* clustkey);
// The row's lock name: CRC-32 from DBE_TREF_LOCKNAMESEED over each reference
// part's whole va in order.
ss_uint4_t dbe_tref_getlockname(rs_sysi_t* cd, const dbe_tref_t* tref, rs_key_t* clustkey);
