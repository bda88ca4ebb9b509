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
// delete, update and the relation searches use, the check every stored
// row passes before a value reader sees it (dbe_tuple_checkrow), and the
// step machines that build a new key over a relation's stored rows and
// drop every key value of a key (dbe4tuplk.cpp).
//
// Speed: the key v-tuples of a row are built in buffers kept across rows, so
// a warm insert into a relation without descending or blob parts allocates
// nothing of its own; each key v-tuple is built once.
#pragma once

#include <vector>

#include "engine/dbe5inde.h"
#include "engine/dbe6bsea.h"
#include "services/ssc.h"
#include "types/uti0vtpb.h"

struct dbe_db_t;
struct dbe_user_t;
struct dbe_trx_t;

// The buffers a database's row operations keep across rows: the key
// v-tuples of a row, its field index and an inserted row's lock reference
// (a warm insert allocates none of them).  One record per database object,
// made and freed with it (dbe_db_gettuplebufs).
struct dbe_tuple_bufs_t;
dbe_tuple_bufs_t* dbe_tuple_initbufs();
void dbe_tuple_donebufs(dbe_tuple_bufs_t* b);
struct dbe_tref_t;
struct dbe_search_t;
struct rs_sysi_t;
struct rs_relh_t;
struct rs_key_t;
struct rs_tval_t;
struct rs_ttype_t;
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
// Whether the value passes that check, without the report.
bool dbe_tuple_keyvaluefits(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, const vtpl_t* kv, bool hasblobs);

// The same check with what it asks of the key and the row type looked up
// once: a search checks every row it reads, and the lookups of each part's
// kind, direction and type were most of the check's cost.  The answers are
// those of dbe_tuple_keyvaluefits for the key it was made for (held so by a
// test); the key and the relation must outlive it.
struct dbe_tuple_keycheck_t {
    rs_relh_t* kc_relh = nullptr;
    rs_key_t* kc_key = nullptr;
    std::vector<ss_byte_t> kc_parts;  // one check code per key part
};
void dbe_tuple_keycheck_init(dbe_tuple_keycheck_t* kc, rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key);
bool dbe_tuple_keycheck_fits(const dbe_tuple_keycheck_t* kc, const vtpl_t* kv, bool hasblobs);
// The check with the report of dbe_tuple_checkkeyvalue.
void dbe_tuple_keycheck_run(const dbe_tuple_keycheck_t* kc, rs_sysi_t* cd, const vtpl_t* kv, bool hasblobs);
// The same check noting, in the same walk, where each field of kv lies: on
// success idx (at least dbe_tuple_keycheck_slots slots, vtpl_index_prepare
// for kv) indexes every field of kv, as vtpl_index_reinit would; on failure
// it is left empty.  A reader that needs the fields' places then does not
// walk the row a second time.
ss_uint4_t dbe_tuple_keycheck_slots(const dbe_tuple_keycheck_t* kc);
bool dbe_tuple_keycheck_fitsindex(const dbe_tuple_keycheck_t* kc, const vtpl_t* kv, bool hasblobs,
                                  vtpl_index_t* idx);
void dbe_tuple_keycheck_runindex(const dbe_tuple_keycheck_t* kc, rs_sysi_t* cd, const vtpl_t* kv, bool hasblobs,
                                 vtpl_index_t* idx);

// The trace print of a stored row (its clustering key value): one line per
// non-constant key part, all of them or, with refonly, up to the last
// reference part: "%s = NULL\n" for an empty field, "%s = %ld\n" for the
// integer class, "%.25s = '%.50s'\n" for character types, "%.25s = 0x%s\n"
// with at most 25 bytes in upper-case hexadecimal (and "...") for binary
// types, "%s = ?\n" for the rest and always for SYS_USERS' PASSW, whose
// stored password transform never reaches a trace file.  1.
int dbe_tuple_print(rs_sysi_t* cd, rs_relh_t* relh, const vtpl_t* row, bool refonly);

// The key v-tuple of key built from a row value (constant parts, the row's
// values, a descending part in its descending form) into *p_vtpl: 0, or
// 10038 for a value without a descending form.  Built in tb's key buffer.
[[nodiscard]] int dbe_tuple_rowkey(dbe_tuple_bufs_t* tb, rs_sysi_t* cd, rs_key_t* key, rs_ttype_t* ttype,
                                   rs_tval_t* row, dynvtpl_t* p_vtpl);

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
    ss_byte_t* ts_next;           // the range end of the last find (kept)
    std::size_t ts_nextcap;
    bool ts_reuse;                // the index system's search is re-initialised
};

// valid: {1, read level, trx id, 0x7ffffffe, 0}; keyid: the clustering
// key's (the index system ignores it).
dbe_trefsea_t* dbe_trefsea_init(dbe_user_t* user, dbe_indmethods_t* m, long keyid, const dbe_btrsea_valid_t* valid,
                                dbe_mmitrx_t* mt);
// The newest visible key value beginning with the reference values of
// keyvtpl: 1000 with *p_srk (valid until the next find or done), 1002 when
// there is none, or an error.  A find in the index system allocates
// nothing once its buffers are large enough.
[[nodiscard]] int dbe_trefsea_find(dbe_trefsea_t* ts, const vtpl_t* keyvtpl, ss_int4_t stmttrxid,
                                   dbe_srk_t** p_srk);
void dbe_trefsea_done(dbe_trefsea_t* ts);
void dbe_trefsea_setlongseq(dbe_trefsea_t* ts);
void dbe_trefsea_clearlongseq(dbe_trefsea_t* ts);

// ---- index build and index drop --------------------------------------------------------
//
// Both are step machines: the data-dictionary commit of a transaction calls
// a step at a time, roll-forward recovery runs them to the end at once
// (dbe_tuple_dropkeyvalues, dbe_tuple_rebuildindex).  A step answers 1009
// DBE_RC_CONT (call again), 1002 DBE_RC_END (done) or an error, which ends
// the machine: its caller frees it and ends the transaction aborted (the
// transaction's rollback undoes the key values already written).
//
// The build reads every row of the relation through the clustering key
// with the validation record {1, commit number - 1, trx id, 0x7ffffffe}
// and writes one key value of the new key per row: in clustering-key order
// for up to 1000 rows, and for more through the table level's sorter, so
// that the inserts arrive in key order.  Outside recovery a unique key is
// checked value by value (10005 DBE_ERR_UNIQUE), counting the values the
// build itself wrote; in recovery the key values are written as committed
// and nothing is checked.  The drop deletes every key value of the key it
// can see with {1, commit number, trx id, 0x7ffffffe}; any failure of its
// search or of a delete is returned.

// The sorter as the index build sees it: an entry-point table that the table
// level registers (the engine does not include the sorter).  Without one,
// or when the sorter declines a sort, the build inserts in clustering-key
// order.
//
// The build's sort rows have two VARBINARY columns: 0 the key v-tuple's
// bytes, 1 the insert flags (4 bytes).  The compare callback orders two
// rows by column 0: it gets each row's column-0 va and compares the
// v-tuples they hold (vtpl_compare); the sorter breaks ties by the other
// order columns.
typedef int dbe_tuple_sortcmp_t(const va_t* a, const va_t* b);
// The build's compare callback (the one it hands to sf_create): a sorter
// that knows it may compare the stored rows itself, to the same answer.
int dbe_tuple_sortkeycmp(const va_t* a, const va_t* b);

struct dbe_tuple_sortifc_t {
    // cd, row type (kept by the caller until the free), estimated row count,
    // exact flag, number of order columns, order columns, descending flags,
    // compare -> a sort, or nullptr: the caller does without.
    void* (*sf_create)(rs_sysi_t* cd, rs_ttype_t* ttype, ss_uint4_t nrows, bool exact, int n, const int* cols,
                       const int* desc, dbe_tuple_sortcmp_t* cmp);
    // Stores a copy of the row: nonzero taken, 0 the sort failed.
    int (*sf_put)(rs_sysi_t* cd, void* sort, rs_tval_t* row, su_err_t** p_errh);
    // One finishing step: 0 call again, 1 sorted rows ready, 2 failed.
    int (*sf_finish)(rs_sysi_t* cd, void* sort, su_err_t** p_errh);
    // The next row in order (the sort's, valid to the next call), or nullptr
    // at the end or after a failure.
    rs_tval_t* (*sf_next)(rs_sysi_t* cd, void* sort, int* p_ready);
    // True when the sort has failed (tells a failed read from the end).
    bool (*sf_failed)(void* sort);
    // Frees the sort with its memory and files.
    void (*sf_free)(rs_sysi_t* cd, void* sort);
    // sf_next without the row value, or nullptr when the sorter has none:
    // the next row as stored, a v-tuple of its two columns (*p_len bytes,
    // from the sorter's files: checked before use), valid to the next call;
    // nullptr as sf_next.
    const ss_byte_t* (*sf_nextrec)(rs_sysi_t* cd, void* sort, std::size_t* p_len);
    // sf_put of the row whose columns are vas[0] and vas[1], without a row
    // value, or nullptr when the sorter has none.
    int (*sf_putvas)(rs_sysi_t* cd, void* sort, const va_t* const* vas, su_err_t** p_errh);
};
// Registers the sorter's entry points (copied); nullptr: none.
void dbe_tuple_setsortifc(const dbe_tuple_sortifc_t* ifc);
// Whether a sorter is registered.
bool dbe_tuple_hassortifc();

// Relations with more rows than this are built through the sorter.
inline constexpr long DBE_TUPLE_SORTLIMIT = 1000;

struct dbe_tuple_keybuild_t;
struct dbe_tuple_keydrop_t;

// A build of key (of relh; the caller keeps both to the done) over the rows
// committed before cnum, the key values written under trxid and cnum;
// recov: recovery (committed key values, no unique check).
dbe_tuple_keybuild_t* dbe_tuple_keybuildinit(dbe_user_t* user, rs_relh_t* relh, rs_key_t* key, ss_int4_t trxid,
                                             ss_int4_t cnum, bool recov);
// The build of a transaction's new key: its trx id and commit number.
dbe_tuple_keybuild_t* dbe_tuple_createindexinit(dbe_trx_t* trx, rs_relh_t* relh, rs_key_t* key);
// 1009, 1002, or an error (10005 unique, 10002 a failed sort, 10038 a
// value without a descending form, or the index's).
[[nodiscard]] int dbe_tuple_keybuildstep(dbe_tuple_keybuild_t* kb);
// Whether the build goes through the sorter.
bool dbe_tuple_keybuildsorted(const dbe_tuple_keybuild_t* kb);
// Frees the build with its sort, search and buffers (at any state).
void dbe_tuple_keybuilddone(dbe_tuple_keybuild_t* kb);

// A drop of every key value of key (of relh) visible at cnum to trxid; the
// deletes are written under trxid and cnum (recov: as committed).
dbe_tuple_keydrop_t* dbe_tuple_keydropinit(dbe_user_t* user, rs_relh_t* relh, rs_key_t* key, ss_int4_t trxid,
                                           ss_int4_t cnum, bool recov);
dbe_tuple_keydrop_t* dbe_tuple_dropindexinit(dbe_trx_t* trx, rs_relh_t* relh, rs_key_t* key);
// 1009, 1002, or the error of the search or of a delete.
[[nodiscard]] int dbe_tuple_keydropstep(dbe_tuple_keydrop_t* kd);
void dbe_tuple_keydropdone(dbe_tuple_keydrop_t* kd);

// Recovery: the drop of the key keyid of relh run to the end: 0, 10001
// DBE_ERR_NOTFOUND for a key the relation does not have, or the error.
[[nodiscard]] int dbe_tuple_dropkeyvalues(dbe_user_t* user, ss_int4_t trxid, ss_int4_t cnum, rs_relh_t* relh,
                                          long keyid);
// Recovery: dbe_tuple_dropkeyvalues for every key of relh: 0 or the first
// error.
[[nodiscard]] int dbe_tuple_dropallkeys(dbe_user_t* user, ss_int4_t trxid, ss_int4_t cnum, rs_relh_t* relh);
// Recovery: the drop, then the build of the key keyid: 0, 10001, or the
// error.
[[nodiscard]] int dbe_tuple_rebuildindex(dbe_user_t* user, ss_int4_t trxid, ss_int4_t cnum, rs_relh_t* relh,
                                         long keyid);
