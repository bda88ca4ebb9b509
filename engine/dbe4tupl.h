// dbe4tupl: tuple insert, update and delete.  A stored row exists only as
// key values: the clustering key's value carries the whole row, every other
// key carries its own parts.  An insert gives the row its system attributes,
// moves over-long character values to blob storage, builds one key v-tuple
// per key and hands each to the insert slot of the relation's index method
// table; a delete hands each key value of the stored row to the delete slot;
// an update is the delete of the old key values and the insert of the new
// row.  Around these calls it takes row locks in pessimistic relations,
// counts rows, records the write-set and check entries commit validates,
// writes the row log record and keeps blob ownership right.
//
// It also holds the row lookup by tuple reference (dbe_trefsea_t) that
// delete, update and the relation searches use, and the check every stored
// row passes before a value reader sees it (dbe_tuple_checkrow).
//
// Speed: the key v-tuples of a row are built in buffers kept across rows, so
// a warm insert into a relation without descending or blob parts allocates
// nothing of its own; each key v-tuple is built once.
#pragma once

#include "engine/dbe5inde.h"
#include "engine/dbe6bsea.h"
#include "services/ssc.h"
#include "types/uti0vtpb.h"

struct dbe_db_t;
struct dbe_user_t;
struct dbe_trx_t;
struct dbe_tref_t;
struct dbe_search_t;
struct rs_sysi_t;
struct rs_relh_t;
struct rs_key_t;
struct rs_tval_t;
struct su_err_t;

// System-attribute modes of dbe_tuple_insert.
enum {
    DBE_TUPLE_GENSYSATTRS = 0,   // tuple id and version are generated
    DBE_TUPLE_KEEPSYSATTRS = 1   // the row's own are kept
};

// What the tuple operations ask of a relation search whose current row
// they delete or update; the search module installs it (nullptr: none).
struct dbe_tuple_searchifc_t {
    // The search has stepped in the current transaction.
    bool (*ts_isactive)(dbe_search_t* search);
    // The clustering key value of the current row when the search is
    // positioned on a found row and holds it (its blob flag in
    // *p_hasblobs), else nullptr.
    const vtpl_t* (*ts_getclustvtpl)(dbe_search_t* search, bool* p_hasblobs);
};
void dbe_tuple_setsearchifc(const dbe_tuple_searchifc_t* ifc);

// ---- the table level's row operations ---------------------------------------------

// 0 or a DBE code with the error object filled.  A failed transaction
// returns its code; a database that refuses writes 10041.
[[nodiscard]] int dbe_rel_insert(dbe_trx_t* trx, rs_relh_t* relh, rs_tval_t* row, void* unused, su_err_t** p_errh);
// As insert; 1015 DBE_RC_WAITLOCK comes without an error object.
[[nodiscard]] int dbe_rel_delete(dbe_trx_t* trx, rs_relh_t* relh, dbe_tref_t* tref, void* unused,
                                 su_err_t** p_errh);
// changed: one flag per physical attribute; newtref may be nullptr.
[[nodiscard]] int dbe_rel_update(dbe_trx_t* trx, rs_relh_t* relh, dbe_tref_t* oldtref, const bool* changed,
                                 rs_tval_t* newrow, dbe_tref_t* newtref, void* unused, su_err_t** p_errh);

// ---- the tuple API -------------------------------------------------------------------

[[nodiscard]] int dbe_tuple_insert(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t trxid, rs_relh_t* relh,
                                   rs_tval_t* row, int sysattrmode);
// search: nullptr, or the relation search whose current row tref names.
[[nodiscard]] int dbe_tuple_delete(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t trxid, rs_relh_t* relh,
                                   dbe_tref_t* tref, dbe_search_t* search);
[[nodiscard]] int dbe_tuple_update(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t trxid, rs_relh_t* relh,
                                   dbe_tref_t* oldtref, const bool* changed, rs_tval_t* newrow,
                                   dbe_tref_t* newtref, dbe_search_t* search);
// Roll-forward of a logged insert (trx may be dbe_trx_notrx()).
[[nodiscard]] int dbe_tuple_recovinsert(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t cnum, ss_int4_t trxid,
                                        rs_relh_t* relh, const vtpl_t* row, bool hasblobs);
// Roll-forward of a logged delete: refvtpl is the record's reference
// v-tuple (copied).  10001 when the row is not found.
[[nodiscard]] int dbe_tuple_recovdelete(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t cnum, ss_int4_t trxid,
                                        rs_relh_t* relh, const vtpl_t* refvtpl);

// ---- stored rows ---------------------------------------------------------------------

// Checks a clustering key value read from a block against the relation's
// column types before any value reader trusts it: each field that holds an
// attribute fits that attribute's type, and nothing but the blob-attribute
// list follows the key's parts.  A row that does not fit ends the program
// with the database-inconsistency report.
void dbe_tuple_checkrow(rs_sysi_t* cd, rs_relh_t* relh, const vtpl_t* row, bool hasblobs);
// The same check of a value of any key of the relation.
void dbe_tuple_checkkeyvalue(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, const vtpl_t* kv, bool hasblobs);

// The trace print of a stored row (its clustering key value): one line per
// non-constant key part, all of them or, with refonly, up to the last
// reference part: "%s = NULL\n" for an empty field, "%s = %ld\n" for the
// integer class, "%.25s = '%.50s'\n" for character types, "%.25s = 0x%s\n"
// with at most 25 bytes in upper-case hexadecimal (and "...") for binary
// types, "%s = ?\n" for the rest and always for SYS_USERS' PASSW, whose
// stored password transform never reaches a trace file.  1.
int dbe_tuple_print(rs_sysi_t* cd, rs_relh_t* relh, const vtpl_t* row, bool refonly);

// Write units of a key v-tuple (the merge schedule counts them).
inline long dbe_tuple_writeunits(const vtpl_t* vtpl) {
    return static_cast<long>((vtpl_grosslen(vtpl) + 11) / 20 + 1);
}

// ---- row lookup by tuple reference -----------------------------------------------------

struct dbe_trefsea_t {
    void* ts_sea;                 // the open index search, or nullptr
    dbe_btrsea_valid_t ts_valid;
    dbe_indmethods_t* ts_methods;
    rs_sysi_t* ts_cd;
    dbe_user_t* ts_user;
    bool ts_longseq;
    dbe_mmitrx_t* ts_mt;
    long ts_keyid;
    dynvtpl_t ts_next;            // the range end of the last find
};

// valid: {1, read level, trx id, 0x7ffffffe, 0}; keyid: the clustering
// key's (the index system ignores it).
dbe_trefsea_t* dbe_trefsea_init(dbe_user_t* user, dbe_indmethods_t* m, long keyid, const dbe_btrsea_valid_t* valid,
                                dbe_mmitrx_t* mt);
// The newest visible key value beginning with the reference values of
// keyvtpl: 1000 with *p_srk (valid until the next find or done), 1002 when
// there is none, or an error.
[[nodiscard]] int dbe_trefsea_find(dbe_trefsea_t* ts, const vtpl_t* keyvtpl, ss_int4_t stmttrxid,
                                   dbe_srk_t** p_srk);
void dbe_trefsea_done(dbe_trefsea_t* ts);
void dbe_trefsea_setlongseq(dbe_trefsea_t* ts);
void dbe_trefsea_clearlongseq(dbe_trefsea_t* ts);
