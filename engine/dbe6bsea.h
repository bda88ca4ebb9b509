// dbe6bsea: B-tree searches.  The search key holder (dbe_srk_t) in which
// found key values are handed out, with the blob-attribute list of
// clustering key values; the key range (dbe_bkrs_t) still to be walked; the
// node cursor (dbe_bnodecur_t) over the compressed key values of one leaf
// with the child choosers of the descents; the search cursor
// (dbe_btrsea_t) walking one tree forwards or backwards, one leaf at a
// time, optionally in long-buffer mode (each leaf purged, then scanned in a
// private copy); the seek of the first key values at or after a key value
// by one descent, without a cursor; and the tests applied to each found
// key value: the
// transaction-visibility test against a validation record, the column
// constraint test, and the row-lock decision.
//
// Invariants a change must keep: key values are expanded one after the
// other against the holder's key (never decoded); a key value found by a
// node scan is expanded against the range's current key value, which
// shares its prefix because it lies between the key value and its
// predecessor; the range's next limit is the tightest one set along the
// path of the last descent.  Outside long-buffer mode the current leaf
// stays reached between calls; in long-buffer mode no tree node is held.
#pragma once

#include <vector>

#include "engine/dbe6btre.h"
#include "engine/dbe7trxb.h"
#include "types/uti0dyn.h"
#include "types/uti0vad.h"

// Validation record of a reader.
struct dbe_btrsea_valid_t {
    ss_int4_t v_lo;        // lowest commit number accepted
    ss_int4_t v_hi;        // highest commit number accepted (the read level; -1: no bound)
    ss_int4_t v_own;       // the reader's transaction id
    ss_int4_t v_maxstmt;   // highest statement id of the reader it may see
    dbe_trxbuf_t* v_trxbuf;
};

// Visibility of key value k: true to accept.  *p_state gets the writer's
// state (2 for key values without words or without a record) and *p_writer
// the writer's transaction id (0 when not asked).  V, K (0 to 3) and O are
// the search's validation flag, kind and option.
bool dbe_btrsea_validatekey(const dbe_bkey_t* k, const dbe_btrsea_valid_t* v, bool V, int K, bool O,
                            int* p_state, ss_int4_t* p_writer);

// A column constraint: the key field at fieldno against value by relop.
struct dbe_btrsea_cons_t {
    int c_fieldno;
    int c_relop;
    const va_t* c_value;
    int c_escape;  // LIKE escape byte, or SU_LIKE_NOESCAPE
};

// True when every constraint holds for the v-tuple (a field beyond it is
// NULL).  Relops 0-5 compare, 6 is LIKE, 7 IS NULL, 8 IS NOT NULL, 103 and
// 105 always pass; any other is an internal error.
bool dbe_btrsea_constrok(const vtpl_t* vtpl, const std::vector<dbe_btrsea_cons_t>* cons);

// The engine user's current statement: 0 when the user has no current
// transaction, else 1 with the statement's transaction id (filled by the
// engine user; tests use a stand-in).
// The search cursor calls the shared block's go_curstmt with the search
// limits' connection context.
typedef int dbe_btrsea_curstmtfn_t(void* ctx, ss_int4_t* p_stmttrxid);

// The result of one found key value: 1000 (hand it out), 1001 (skip it) or,
// with lock check, 1016 when an unfinished foreign writer holds a key value
// that matches the constraints.
int dbe_btrsea_keyresult(const dbe_bkey_t* k, const dbe_btrsea_valid_t* v, bool V, int K, bool O,
                         const std::vector<dbe_btrsea_cons_t>* cons, bool lockcheck,
                         dbe_btrsea_curstmtfn_t* curstmt, void* curstmtctx);

// The constraint test over a field index of the key v-tuple.
bool dbe_btrsea_constrok_index(const vtpl_index_t* idx, const std::vector<dbe_btrsea_cons_t>* cons);

// ---- search key holder ---------------------------------------------------------------

// The holder and its two key buffers are one block.
struct dbe_srk_t {
    dbe_bkey_t* srk_key;        // full key value (buffer of the maximum key size)
    dbe_bkey_t* srk_alt;        // second buffer: expansions are built here, then swapped
    ss_uint4_t srk_keysize;     // bytes of each buffer
    vtpl_index_t* srk_index;    // field index of the key v-tuple, built on first use
    bool srk_indexok;           // srk_index matches srk_key
    int srk_posflags;           // 1 first key value of its leaf, 2 last
    ss_int4_t srk_trxnum;       // writer's transaction id (0 until validated)
    // What the expansion of the next key value needs of srk_key (its
    // fields as far as read), valid while srk_expkey is srk_key: a key
    // value set by any other means than an expansion starts it again.
    const dbe_bkey_t* srk_expkey;
    vtpl_expstate_t srk_exp;
};

dbe_srk_t* dbe_srk_init(const dbe_bkeyinfo_t* ki);
void dbe_srk_done(dbe_srk_t* srk);
// Key, position flags and transaction id copied; dest's field index dropped.
void dbe_srk_copy(dbe_srk_t* dest, const dbe_srk_t* src);
void dbe_srk_setkey(dbe_srk_t* srk, const dbe_bkey_t* k);
// Key := the compressed key value q expanded against the held key.  A walk
// in node order costs a bounded amount per key value (the held key's
// fields are not walked again from the first).
void dbe_srk_expandkey(dbe_srk_t* srk, const dbe_bkey_t* q);
inline dbe_bkey_t* dbe_srk_getkey(dbe_srk_t* srk) { return srk->srk_key; }
inline vtpl_t* dbe_srk_getkeyvtpl(dbe_srk_t* srk) { return dbe_bkey_getvtpl(srk->srk_key); }
// Field index of the key v-tuple without the blob-attribute list.
vtpl_index_t* dbe_srk_getvtplindex(dbe_srk_t* srk);
// The same index filled by the caller's walk over the whole key v-tuple
// (vtpl_index_prepare): dbe_srk_beginvtplindex hands it out with at least
// capacity slots, or NULL when it is already built for the current key;
// dbe_srk_endvtplindex(srk, ok) takes it once the walk stored every field
// (ok) or drops it (not ok).
vtpl_index_t* dbe_srk_beginvtplindex(dbe_srk_t* srk, ss_uint4_t capacity);
void dbe_srk_endvtplindex(dbe_srk_t* srk, bool ok);
inline void dbe_srk_setposflags(dbe_srk_t* srk, int f) { srk->srk_posflags = f; }
inline int dbe_srk_getposflags(const dbe_srk_t* srk) { return srk->srk_posflags; }
inline void dbe_srk_settrxnum(dbe_srk_t* srk, ss_int4_t t) { srk->srk_trxnum = t; }
inline ss_int4_t dbe_srk_gettrxnum(const dbe_srk_t* srk) { return srk->srk_trxnum; }
ss_int4_t dbe_srk_getstmttrxid(const dbe_srk_t* srk);
inline bool dbe_srk_hasblobs(const dbe_srk_t* srk) { return dbe_bkey_isblob(srk->srk_key); }
inline bool dbe_srk_isdeletemark(const dbe_srk_t* srk) { return dbe_bkey_isdeletemark(srk->srk_key); }

// Blob-attribute list (the last field of a clustering key value with blob
// attributes): 16-bit little-endian numbers, the row's field count and then
// the index of every field holding a blob attribute value.
void dbe_srk_startblobattrs(dynva_t* p_list, ss_uint4_t nfields);
void dbe_srk_appendblobattr(dynva_t* p_list, ss_uint4_t fieldno);
// max(minsize, field count) flags, 1 at every listed field; *p_size gets the
// count.  The caller frees the array (SsMemFree).
int* dbe_srk_getblobflags(const vtpl_t* row, ss_uint4_t minsize, ss_uint4_t* p_size);

// ---- key range -------------------------------------------------------------------------

enum {
    DBE_BKRS_FIRSTSTEP = 0x01,
    DBE_BKRS_STARTED = 0x02,
    DBE_BKRS_NEXTVALID = 0x04,
    DBE_BKRS_PREVVALID = 0x08,
    DBE_BKRS_RESETCUR = 0x20,
    // kr_next holds the upper bound the last descent found for its leaf,
    // also when that is not below the range's end (then NEXTVALID is off).
    DBE_BKRS_NEXTKNOWN = 0x40,
};

// Every key slot is a buffer of the maximum key value size, all made with
// the range in one block by dbe_bkrs_init: the steps of a walk, the
// descents and a re-init copy key values into the slots and never allocate.
// The two scratch buffers hold the expansions a descent needs for a moment
// (a next limit before it is compared with the end, the entries of a
// backward child choice); the node cursor over the range keeps its cached
// key value in kr_nodekey.
struct dbe_bkrs_t {
    int kr_flags;
    dbe_bkey_t* kr_begin;
    dbe_bkey_t* kr_end;
    dbe_bkey_t* kr_cur;
    dbe_bkey_t* kr_prev;   // lower end of the part below the current leaf
    dbe_bkey_t* kr_next;   // first key value beyond the current leaf (NEXTVALID or NEXTKNOWN)
    const dbe_bkeyinfo_t* kr_ki;
    ss_uint4_t kr_keysize; // bytes of every slot (the maximum key value size)
    dbe_bkey_t* kr_tmpa;   // scratch
    dbe_bkey_t* kr_tmpb;   // scratch
    dbe_bkey_t* kr_nodekey; // the node cursor's cached key value
    // The part [kr_plo, kr_phi) of the subtree of the level-1 node of the
    // search cursor's last forward descent that the descent knew of: the
    // key value it went for, and the limit the levels above set (none
    // when they set none).  Kept by the cursor (dbe_btrsea_t bs_p*).
    dbe_bkey_t* kr_plo;
    dbe_bkey_t* kr_phi;
};

// Null begin or end: a leaf key value with the range-begin or range-end
// v-tuple.
dbe_bkrs_t* dbe_bkrs_init(const dbe_bkeyinfo_t* ki, const dbe_bkey_t* begin, const dbe_bkey_t* end);
// dbe_bkrs_init again on a range of the same key info, in its own buffers.
void dbe_bkrs_reinit(dbe_bkrs_t* r, const dbe_bkey_t* begin, const dbe_bkey_t* end);
void dbe_bkrs_done(dbe_bkrs_t* r);
void dbe_bkrs_setcur(dbe_bkrs_t* r, const dbe_bkey_t* k);
void dbe_bkrs_resetcur(dbe_bkrs_t* r);
// 1 when the range moved on (or made its first step), 0 when used up.
int dbe_bkrs_stepnext(dbe_bkrs_t* r);
int dbe_bkrs_stepprev(dbe_bkrs_t* r);
void dbe_bkrs_setnextexpand(dbe_bkrs_t* r, const dbe_bkey_t* q);
void dbe_bkrs_setnext(dbe_bkrs_t* r, const dbe_bkey_t* k);
void dbe_bkrs_setprev(dbe_bkrs_t* r, const dbe_bkey_t* k);
inline void dbe_bkrs_clearnext(dbe_bkrs_t* r) { r->kr_flags &= ~(DBE_BKRS_NEXTVALID | DBE_BKRS_NEXTKNOWN); }
bool dbe_bkrs_isbeforebegin(const dbe_bkrs_t* r, const dbe_bkey_t* k);
bool dbe_bkrs_ispastend(const dbe_bkrs_t* r, const dbe_bkey_t* k);
inline bool dbe_bkrs_isstarted(const dbe_bkrs_t* r) { return (r->kr_flags & DBE_BKRS_STARTED) != 0; }
void dbe_bkrs_clearstarted(dbe_bkrs_t* r);
inline dbe_bkey_t* dbe_bkrs_getcur(const dbe_bkrs_t* r) { return r->kr_cur; }
inline dbe_bkey_t* dbe_bkrs_getend(const dbe_bkrs_t* r) {
    return (r->kr_flags & DBE_BKRS_NEXTVALID) != 0 ? r->kr_next : r->kr_end;
}

// ---- node cursor -----------------------------------------------------------------------

struct dbe_bnodecur_t {
    ss_uint4_t nc_pos;          // index of the current key value
    ss_byte_t* nc_p;            // the current stored key value
    dbe_bkrs_t* nc_range;
    ss_uint4_t nc_count;
    long nc_cacheidx;           // -1: no cached expansion point
    ss_byte_t* nc_cachep;
    dbe_bkey_t* nc_cachekey;    // full key value at nc_cacheidx (the range's kr_nodekey)
    dbe_bnode_t* nc_node;
    bool nc_started;
    // The holder's second buffer holds the stored key value just before
    // the current one (set by a step from it, which builds the expansion
    // there and swaps): a restart can tell that nothing lies between.
    bool nc_prevheld;
    // Set by a restart in the held leaf that found its new begin between
    // that key value and the current one: the first step hands out the
    // current key value as the seek of the begin would, without seeking.
    bool nc_atbegin;
    // Set by a restart in the held leaf on the node cursor it starts: the
    // range's current key value is its begin, so the first step's seek
    // looks for the begin.
    bool nc_seekbegin;
    // Every stored key value before the current one lies below the range's
    // begin: the current one is that seek's answer, not stepped from since.
    bool nc_belowbegin;
};

void dbe_bnodecur_init(dbe_bnodecur_t* nc, dbe_bnode_t* n, dbe_bkrs_t* r);
// Drops the cached expansion point (its key value lives in the range).
void dbe_bnodecur_done(dbe_bnodecur_t* nc);
inline void dbe_bnodecur_setend(dbe_bnodecur_t* nc) { nc->nc_pos = nc->nc_count; }
int dbe_bnodecur_getposflags(const dbe_bnodecur_t* nc);
// 1000 with the first key value not below the range's current key value in
// the holder and the last compare result in *p_cmp, or 1001.
int dbe_bnodecur_seek(dbe_bnodecur_t* nc, dbe_srk_t* srk, int* p_cmp);
// 1000, 1001 (node used up) or 1002 (past the range end).
int dbe_bnodecur_next(dbe_bnodecur_t* nc, dbe_srk_t* srk);
// 1000, 1001 (node used up) or 1002 (before the range begin).
int dbe_bnodecur_prev(dbe_bnodecur_t* nc, dbe_srk_t* srk);

// Child choosers of the descents (internal node n): forward, with the
// read-ahead of a long scan, and backward.  Both narrow the range.
dbe_daddr_t dbe_bnode_findchildra(dbe_bnode_t* n, dbe_bkrs_t* r, int longseq, int readahead);
dbe_daddr_t dbe_bnode_findchildprev(dbe_bnode_t* n, dbe_bkrs_t* r);

// ---- search cursor ---------------------------------------------------------------------

// Search limits (owned by the caller): begin and end key values (null: the
// whole tree), the column constraints (null: none), the connection context
// handed to the shared block's go_curstmt by the lock check.
struct dbe_btrsea_keycons_t {
    const dbe_bkey_t* kc_beginkey;
    const dbe_bkey_t* kc_endkey;
    const std::vector<dbe_btrsea_cons_t>* kc_conslist;
    void* kc_cd;
};

struct dbe_btrsea_t {
    dbe_btree_t* bs_tree;
    dbe_gobj_t* bs_go;
    int bs_state;               // 0 not started (or before the begin), 1 positioned, 2 at the end
    dbe_bkrs_t* bs_range;
    dbe_bnodecur_t bs_nc;
    dbe_bnode_t* bs_leaf;       // reached leaf, or bs_buf in long-buffer mode
    dbe_bnode_t* bs_buf;        // private leaf buffer (long-buffer mode)
    dbe_srk_t* bs_srk;
    dbe_srk_t* bs_peeksrk;      // long-buffer mode
    int bs_peekrc;
    bool bs_peeked;
    const dbe_btrsea_valid_t* bs_valid;
    const dbe_btrsea_keycons_t* bs_kc;
    bool bs_longbuf;
    bool bs_V;
    int bs_K;
    bool bs_O;
    bool bs_lockcheck;
    int bs_longseq;             // 0 off, 1 just switched on, 2 on
    long bs_npurgedkeys;
    long bs_npurgedbytes;
    int bs_nleafsteps;
    int bs_readahead;
    int bs_posflags;
    int bs_descentrc;           // result of the first long-buffer descent
    bool bs_atend;              // the node cursor answered 1002
    bool bs_released;           // the leaf was released by dbe_btrsea_releasenode
    // The level-1 node of the last forward descent since the cursor was
    // (re-)initialised (DBE_DADDR_NULL: none), the tree's shape count then,
    // whether kr_phi bounds its known part, and whether the current leaf
    // was reached forwards for a key value not below kr_plo.  While the
    // tree keeps its shape the node keeps its entries, so a later descent
    // for a key value in [kr_plo, kr_phi) starts there.
    dbe_daddr_t bs_paddr;
    ss_uint8_t bs_pshape;
    bool bs_phiknown;
    bool bs_pfwd;
    // Bumped by every stored key value a step reads (handed out or passed
    // over) and by every new position (a descent, a start again, a leaf let
    // go): two answers of a walk were neighbours in one leaf, with nothing
    // read between them, when it grew by exactly one from the first to the
    // second (dbe_btrsea_getnmoves).
    long bs_nmoves;
};

void dbe_btrsea_init(dbe_btrsea_t* sea, dbe_btree_t* tree, const dbe_btrsea_keycons_t* kc,
                     const dbe_btrsea_valid_t* valid, bool longbuf, bool V, int K, bool O);
void dbe_btrsea_initformerge(dbe_btrsea_t* sea, dbe_btree_t* tree, const dbe_btrsea_keycons_t* kc,
                             const dbe_btrsea_valid_t* valid, bool longbuf);
// dbe_btrsea_init again on a cursor that was initialised and not yet done
// (it may be in any state): the held leaf is released and the key range,
// the holders and the buffers are kept, so that a caller keeping one cursor
// for many short searches allocates nothing per search.  A tree of another
// key value size gets new buffers.
void dbe_btrsea_reinit(dbe_btrsea_t* sea, dbe_btree_t* tree, const dbe_btrsea_keycons_t* kc,
                       const dbe_btrsea_valid_t* valid, bool longbuf, bool V, int K, bool O);
void dbe_btrsea_done(dbe_btrsea_t* sea);
// 1000 DBE_RC_FOUND, 1001 DBE_RC_NOTFOUND (call again), 1002 DBE_RC_END,
// 1016 DBE_RC_LOCKTUPLE, or an error of a long-buffer descent.  The holder
// stays the caller's until the next call on the cursor.
[[nodiscard]] int dbe_btrsea_next(dbe_btrsea_t* sea, dbe_srk_t** p_srk);
[[nodiscard]] int dbe_btrsea_prev(dbe_btrsea_t* sea, dbe_srk_t** p_srk);
[[nodiscard]] int dbe_btrsea_peeknext(dbe_btrsea_t* sea, dbe_srk_t** p_srk);
// 1000 (moved to the next leaf), 1002, or a long-buffer descent error.
[[nodiscard]] int dbe_btrsea_nextnode(dbe_btrsea_t* sea);
// Repositions at k (null: the held key value).
void dbe_btrsea_reset(dbe_btrsea_t* sea, const dbe_bkey_t* k);
// The walk again from k as the range's begin, the end, window and settings
// kept, without a descent: done (true) only when the cursor holds a leaf
// that no writer reached since it did and k lies within the bounds the
// descent to that leaf set, so that the leaf holds every key value of the
// tree from k up to its next limit; the cursor is then as a re-init over
// [k, end) leaves it.  False: nothing changed (the caller re-initialises).
// When the key value the cursor stands on is the leaf's first one not
// below k (it is not below k, the one before it is), the first step hands
// it out without seeking k: what the seek would find.
[[nodiscard]] bool dbe_btrsea_restartinleaf(dbe_btrsea_t* sea, const dbe_bkey_t* k);
// The same over the new range [k, end), window and settings kept: taken
// when the held leaf is current and k lies within the bounds of the leaf
// itself (its upper bound as the descent found it, also when that lay
// beyond the old end), so that a caller making many short searches over
// nearby ranges goes on in the leaf it holds.  The cursor is then as a
// re-init over [k, end) leaves it; false: nothing changed.
[[nodiscard]] bool dbe_btrsea_restartrange(dbe_btrsea_t* sea, const dbe_bkey_t* k, const dbe_bkey_t* end);
// The walk again from k over [k, end) (end null: the end kept), window
// and settings kept, with a descent that starts at the level-1 node of
// the cursor's last forward descent instead of the root: taken (true) when
// the tree kept its shape since that descent and k lies in the part of the
// node's subtree the descent knew of; the cursor is then as a re-init over
// [k, end) leaves it.  False: nothing changed.
[[nodiscard]] bool dbe_btrsea_restartfromparent(dbe_btrsea_t* sea, const dbe_bkey_t* k, const dbe_bkey_t* end);
void dbe_btrsea_releasenode(dbe_btrsea_t* sea);
// The cursor's move count (bs_nmoves).
inline long dbe_btrsea_getnmoves(const dbe_btrsea_t* sea) { return sea->bs_nmoves; }
// True when the cursor holds a leaf that is still the tree's current
// version of its block: no writer reached it since the cursor's descent,
// so every key value the cursor read in it since then is still there, with
// nothing new between them.
[[nodiscard]] bool dbe_btrsea_iscurrent(const dbe_btrsea_t* sea);
int dbe_btrsea_getcurrangenext(dbe_btrsea_t* sea, dbe_bkey_t** p_begin, dbe_bkey_t** p_end);
// A count's step over the rest of the current leaf: the number of key
// values after the one the cursor stands on that plain steps would hand
// out one by one, read in a run while each is one by its header words
// alone (no delete mark; no transaction word, or a committed one the
// window accepts), with no key constraints and no lock check, in a leaf
// held since the descent whose upper bound lies below the range's end.
// The cursor then stands on the last of them, as the plain steps would
// have left it; 0 when none qualifies (nothing changed).
[[nodiscard]] long dbe_btrsea_countleaf(dbe_btrsea_t* sea);
int dbe_btrsea_getcurrangeprev(dbe_btrsea_t* sea, dbe_bkey_t** p_begin, dbe_bkey_t** p_end);
inline void dbe_btrsea_setlockcheck(dbe_btrsea_t* sea) { sea->bs_lockcheck = true; }
void dbe_btrsea_setlongseq(dbe_btrsea_t* sea);
void dbe_btrsea_clearlongseq(dbe_btrsea_t* sea);
inline void dbe_btrsea_setreadahead(dbe_btrsea_t* sea, int r) { sea->bs_readahead = r; }
inline long dbe_btrsea_getnpurgedkeys(const dbe_btrsea_t* sea) { return sea->bs_npurgedkeys; }
inline long dbe_btrsea_getnpurgedbytes(const dbe_btrsea_t* sea) { return sea->bs_npurgedbytes; }
// ---- seek ----------------------------------------------------------------------------

// What a caller's seek of one tree that descended to the tree's last leaf
// remembers for the next one: the tree, its root and shape count then, the
// leaf, and the key value it went for.  Zeroed: nothing.  A struct copy
// shares sl_lo.
struct dbe_btrsea_seeklast_t {
    dbe_btree_t* sl_tree;
    dbe_daddr_t sl_root;
    ss_uint8_t sl_shape;
    dbe_daddr_t sl_leaf;
    dbe_bkey_t* sl_lo;      // a buffer of the maximum key value size, made at the first use
};
// Frees what sl holds and zeroes it.
void dbe_btrsea_seeklastdone(dbe_btrsea_seeklast_t* sl);

// The first key values of tree t at or after k in the full order, found by
// one descent from the root and one search of the leaf it reaches: no
// cursor, key range, holder or visibility test, and no node is held when
// it returns (so it never meets a merge's repositioning).  Up to n (1 or
// 2) of them, in full, into keys[0] and keys[1] (buffers of the maximum
// key value size): the first not below k, then the one after it, as far
// as that leaf holds them.  The number found, or -1 when a node on the way
// could not be read (under the index-check flag).  *p_last (set when not
// -1): the leaf is the tree's last one, so nothing follows those found;
// otherwise a later leaf may hold more.  With sl (else null): when the
// seek before of the same sl descended to the tree's last leaf, a seek for
// a key value not below that one's goes to that leaf without a descent
// while the tree keeps its shape (ascending values stay in the last leaf);
// the tree's shared block counts those seeks (h_nseeklast).
[[nodiscard]] int dbe_btrsea_seek(dbe_btree_t* t, dbe_btrsea_seeklast_t* sl, const dbe_bkey_t* k, int n,
                                  dbe_bkey_t* const* keys, bool* p_last);
void dbe_btrsea_errorprint(dbe_btrsea_t* sea);
void dbe_btrsea_errorprintnohdr(dbe_btrsea_t* sea);
