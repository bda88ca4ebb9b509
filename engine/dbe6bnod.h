// dbe6bnod: B-tree nodes: the node block (type 11) and the node object
// (dbe_bnode_t) over its buffer, the check of a node read from the file,
// and the operations inside one node: search (with the search aid of
// dbe6bnoda.cpp), insert (with the split when a split record is given),
// delete, child lookup and the leaf purge.  Nodes, trees and searches reach
// the database's services through the shared object block (dbe_gobj_t,
// dbe8gobj.h).
//
// Node block layout (little-endian; the layout is defined here):
//   0   1   block type 11
//   1   4   checkpoint number of this block version
//   5   2   len: bytes of key data
//   7   2   count: number of key values
//   9   1   seqinscount (stored capped at 255)
//   10  1   level: 0 for a leaf
//   11  1   node info flags, written 0
//   12  len the key values back to back, each compressed against the one
//           before it (dbe6bkey); the first is stored whole
// Invariants: 12 + len <= block size; the key values ascend strictly in the
// full order; in an internal node the first entry stands for everything
// below the second.  A node is changed only in the checkpoint period that
// wrote it; otherwise it is first relocated (the change answers 1007).
//
// Blocks read from the file are checked once, when their node object is
// built (dbe_bnode_checkblock): nothing behind the check trusts a length,
// count, word count or prefix length that it has not seen fit.
#pragma once

#include <cstddef>
#include <cstdio>

#include "engine/dbe6bkey.h"
#include "engine/dbe7trxb.h"
#include "engine/dbe8cach.h"
#include "engine/dbe8gobj.h"

struct dbe_bnode_t;

constexpr int DBE_BNODE_HEADERLEN = 12;

// Largest key value a node of the block size holds three of.
inline ss_uint4_t dbe_bnode_maxkeylen(ss_uint4_t blocksize) {
    return (blocksize - DBE_BNODE_HEADERLEN) / 3;
}

// The search aid of a node object (dbe6bnod.cpp): some of its key values
// in full, kept in the object's own allocation.
struct dbe_bnode_sidx_t;

struct dbe_bnode_t {
    ss_uint4_t n_len;
    ss_uint4_t n_count;
    int n_level;
    int n_info;
    dbe_gobj_t* n_go;
    void* n_cacheslot;
    dbe_daddr_t n_addr;
    bool n_dirty;
    bool n_lastuse;         // release with low cache priority
    // Built from bytes read from the file and checked in themselves only:
    // the first descent that reaches it checks that its key values lie in
    // the range of the entries above it (dbe_btree_placechild).
    bool n_unplaced;
    // While n_unplaced: the last key value in full, built by the block
    // check from the walk it made anyway (null when not built); the place
    // check takes it instead of expanding the node again.
    dbe_bkey_t* n_lastfull;
    ss_uint4_t n_seqinscount;
    ss_uint4_t n_lastinspos;
    ss_uint4_t n_cpnum;
    ss_byte_t* n_p;          // block buffer
    ss_byte_t* n_keys;       // n_p + 12
    dbe_bnode_sidx_t* n_sidx;  // in the object's allocation, after it; never copied
};

// Split record: the separator a split hands up and its level.
struct dbe_bnode_splitrec_t {
    dbe_bkey_t* sr_key;
    int sr_level;
};

// ---- checking blocks from the file ------------------------------------------------

// 1 when the node block of blocksize bytes can be trusted: len at most
// blocksize - 12; count key values filling exactly len, each with a valid
// word count and leaf bit for the level, a stored v-tuple that fits, a
// prefix length that its predecessor holds (0 for the first) and a full
// form of at most maxkeylen bytes.  Never reads outside the block.  On
// failure a short reason goes to *p_why when given.
bool dbe_bnode_checkblock(const ss_byte_t* block, ss_uint4_t blocksize, ss_uint4_t maxkeylen,
                          const char** p_why);
// The same check; when it passes and the block holds key values, the last
// one's full form (what dbe_bnode_fullkeyat gives) goes to last, a buffer
// of at least DBE_BNODE_KEYROOM bytes.
constexpr std::size_t DBE_BNODE_KEYROOM = 11000;
bool dbe_bnode_checkblocklast(const ss_byte_t* block, ss_uint4_t blocksize, ss_uint4_t maxkeylen,
                              const char** p_why, dbe_bkey_t* last);

// ---- node objects over a block buffer ------------------------------------------------

// A node object over the block in buf (slot: its cache slot or null),
// fields from the block header.  The block must have passed
// dbe_bnode_checkblock or have been written by this module.  lastfull
// (null: none) is copied into the object as n_lastfull.
dbe_bnode_t* dbe_bnode_initobj(void* slot, ss_byte_t* buf, dbe_daddr_t addr, dbe_gobj_t* go,
                               const dbe_bkey_t* lastfull = nullptr);
// A new, empty node object over buf (type byte and current checkpoint
// number written; dirty).
dbe_bnode_t* dbe_bnode_initnew(void* slot, ss_byte_t* buf, dbe_daddr_t addr, dbe_gobj_t* go);
// Stores the header fields into the block when dirty; clears dirty.
void dbe_bnode_writeheader(dbe_bnode_t* n);
void dbe_bnode_freeobj(dbe_bnode_t* n);
// Forgets n_lastfull (the place check is done, or the node changes).
void dbe_bnode_droplastfull(dbe_bnode_t* n);

inline dbe_daddr_t dbe_bnode_getaddr(const dbe_bnode_t* n) { return n->n_addr; }
inline ss_uint4_t dbe_bnode_getcount(const dbe_bnode_t* n) { return n->n_count; }
inline int dbe_bnode_getlevel(const dbe_bnode_t* n) { return n->n_level; }
inline ss_uint4_t dbe_bnode_getcpnum(const dbe_bnode_t* n) { return n->n_cpnum; }
inline ss_uint4_t dbe_bnode_getlen(const dbe_bnode_t* n) { return n->n_len; }
inline ss_byte_t* dbe_bnode_getkeydata(const dbe_bnode_t* n) { return n->n_keys; }
inline bool dbe_bnode_isleaf(const dbe_bnode_t* n) { return n->n_level == 0; }
void dbe_bnode_setcpnum(dbe_bnode_t* n, ss_uint4_t cpnum);
void dbe_bnode_setlevelabove(dbe_bnode_t* n, const dbe_bnode_t* below);
inline ss_uint4_t dbe_bnode_getusedbytes(const ss_byte_t* block) {
    return ss_le_load2(block + 5) + static_cast<ss_uint4_t>(DBE_BNODE_HEADERLEN);
}
// Stored key value at index i (walks the node).
dbe_bkey_t* dbe_bnode_keyat(const dbe_bnode_t* n, ss_uint4_t i);
// Full key value at index i into dest (maximum-size buffer).
void dbe_bnode_fullkeyat(const dbe_bnode_t* n, ss_uint4_t i, dbe_bkey_t* dest);
void dbe_bnode_copy(dbe_bnode_t* dest, const dbe_bnode_t* src);

// ---- operations inside one node -------------------------------------------------------

// Insert of the full key value k.  0, 10005 (an equal key value is there),
// 1007 (older checkpoint), 1003 (does not fit: without a split record
// nothing changed; with one the node was split, k stored in its half and
// the separator is in the record), 10012 (split failed, latched).  The
// lone-delete-mark flag is set when asked (see dbe6btre).
// p_shares, when given, gets the common prefix lengths (vtpl units) of k
// with the key values before and after it in the node, each
// DBE_BNODE_NOSHARE when there is none in the node or it is not known.
constexpr ss_uint4_t DBE_BNODE_NOSHARE = 0xffffffffu;
// p_endoff, when given, gets the offset of k's stored form in the key data
// when k went behind every other key value of the node without a split,
// else DBE_BNODE_NOEND.
constexpr ss_uint4_t DBE_BNODE_NOEND = 0xffffffffu;
[[nodiscard]] int dbe_bnode_insertkey(dbe_bnode_t* n, const dbe_bkey_t* k, bool* p_lonedelmark,
                                      dbe_bnode_splitrec_t* sr, ss_uint4_t* p_shares = nullptr,
                                      ss_uint4_t* p_endoff = nullptr);
// The insert of k behind the node's last key value, whose full form is
// last, without the search: what dbe_bnode_insertkey does with a key value
// that goes there (the caller knows that k is above last and that the node
// is the leaf k belongs to).  0 with the offset of k's stored form in
// *p_endoff, 1007, or 1003 when k does not fit (nothing changed: the
// insert with a split record follows).
[[nodiscard]] int dbe_bnode_appendkey(dbe_bnode_t* n, const dbe_bkey_t* k, const dbe_bkey_t* last,
                                      ss_uint4_t* p_endoff);
// Delete of k, compare mode 0 (v-tuple only) or 1 (full order).  0, 1006
// (the node held k alone; removed only with removelast), 1007, 10002 (a
// leaf without k; nothing changed).
// With first, the caller found k to be the first key value of the leaf
// n (dbe_bnode_isfirstkey) and no search is made.
[[nodiscard]] int dbe_bnode_deletekey(dbe_bnode_t* n, const dbe_bkey_t* k, int cmpmode,
                                      bool removelast, bool deleteblobs, bool first = false);
// Removes, in one pass, the run keys[0 .. *p_done) of full key values
// from the front of leaf n: as many of them as are, in the full order, the
// leaf's first key values in turn, never its last one.  The bytes left are
// those the front deletes of the same key values one by one leave (the
// key value after the run stored whole); the search aid is dropped.  0
// (*p_done may be 0: nothing changed) or 1007 (older checkpoint, nothing
// changed).
[[nodiscard]] int dbe_bnode_removefrontrun(dbe_bnode_t* n, const dbe_bkey_t* const* keys, ss_uint4_t nkeys,
                                           ss_uint4_t* p_done);
// True when k is the first key value of leaf n: its v-tuple byte for byte
// and, in compare mode 1, the same delete mark and transaction words.  A
// delete of k then removes that first key value, as a search would find
// it.  One compare, for deletes that take a leaf's key values in order;
// false says nothing more (a key value equal to k in the order need not be
// stored byte for byte alike).
bool dbe_bnode_isfirstkey(const dbe_bnode_t* n, const dbe_bkey_t* k, int cmpmode);
// Removes the stored key value at index i whose full form is full (null in
// an internal node, or when deleteblobs is false: it only decides the
// blobs' delete); prevfull is the full key before it when the caller has
// it, else null.  1 when the node became empty, else 0.
int dbe_bnode_removeat(dbe_bnode_t* n, ss_uint4_t i, const dbe_bkey_t* full,
                       const dbe_bkey_t* prevfull, bool deleteblobs);
// Index of the entry of an internal node that covers k (the last one not
// above it, entry 0 for anything below the second).
ss_uint4_t dbe_bnode_findentry(const dbe_bnode_t* n, const dbe_bkey_t* k, int cmpmode);
// The child address of the entry that covers k, and in *p_index (when
// given) that entry's index.
dbe_daddr_t dbe_bnode_findchild(const dbe_bnode_t* n, const dbe_bkey_t* k, int cmpmode,
                                ss_uint4_t* p_index = nullptr);
bool dbe_bnode_keyexists(const dbe_bnode_t* n, const dbe_bkey_t* k);
void dbe_bnode_setchildaddr(dbe_bnode_t* n, const dbe_bkey_t* k, dbe_daddr_t addr);
// Leaf purge: committed writers' key values get the committed bit and their
// commit number, aborted ones are removed.  0, 1007, or 1006 when the only
// key value is aborted (counted, not removed).
[[nodiscard]] int dbe_bnode_purgeleaf(dbe_bnode_t* n, long* p_nremoved, long* p_nbytes);

// Search inside a node: the first stored key value k does not exceed (its
// index; count when k is above all), with the last compare result in
// *p_cmp (1 when above all); the state is left for dbe_bkey_compresscmp.
ss_uint4_t dbe_bnode_search(const dbe_bnode_t* n, dbe_bkey_search_t* s, const dbe_bkey_t* k,
                            int statemode, int* p_cmp, ss_byte_t** p_pos);
// The same, with the place of the key value before the one found (null
// when it is the first) in *p_prev.
ss_uint4_t dbe_bnode_searchprev(const dbe_bnode_t* n, dbe_bkey_search_t* s, const dbe_bkey_t* k,
                                int statemode, int* p_cmp, ss_byte_t** p_pos, ss_byte_t** p_prev);

// The key value at index i and place pos of n, which the caller holds in
// full (full: that key value expanded), may be kept in n's search aid as a
// sample for later searches.  No allocation; at most a copy of its v-tuple.
void dbe_bnode_deposit(const dbe_bnode_t* n, ss_uint4_t i, const ss_byte_t* pos, const dbe_bkey_t* full);


// What a node object's search aid holds (for tests): 0 none, 1 built, 2
// refused, 3 partial (deposits only); the number of samples in *p_n.
int dbe_bnode_aidstate(const dbe_bnode_t* n, ss_uint4_t* p_n);

// ---- nodes in the cache ---------------------------------------------------------------

// Index checks and prints set this flag of the database's shared block
// (go_indexcheck): reads then run as protected calls and a block that is
// not a sound node answers null instead of ending the program.
void dbe_bnode_setindexcheck(dbe_gobj_t* go, bool on);
bool dbe_bnode_getindexcheck(const dbe_gobj_t* go);

// Gives the shared block the cache of the index file and installs on that
// cache the used length of node blocks (the known-contents digest and the
// partial reads and writes cover a node block's used bytes only).  Whoever
// builds a shared block over a cache calls this, the database object where
// it builds its cache.
void dbe_bnode_setcache(dbe_gobj_t* go, dbe_cache_t* cache);

// A new empty node in a block from the free list (near nearaddr when given:
// DBE_DADDR_NULL for none); null with the allocation error in *p_rc.
dbe_bnode_t* dbe_bnode_createnear(dbe_gobj_t* go, dbe_daddr_t nearaddr, int* p_rc);
dbe_bnode_t* dbe_bnode_create(dbe_gobj_t* go, int* p_rc);
// Reaches the node at addr in the cache reach mode.  A block that is not a
// sound node ends the program with the database-file report (null under the
// index-check flag).
dbe_bnode_t* bnode_get(dbe_gobj_t* go, dbe_daddr_t addr, int mode);
// Read access; under the index-check flag a protected call (null on any
// failure caught).
dbe_bnode_t* dbe_bnode_gettrapped(dbe_gobj_t* go, dbe_daddr_t addr);
dbe_bnode_t* dbe_bnode_getforupdate(dbe_gobj_t* go, dbe_daddr_t addr);
void dbe_bnode_release(dbe_bnode_t* n, bool lastuse);
void dbe_bnode_writeback(dbe_bnode_t* n, int releasemode);
// Gives an emptied node away: to the change list when it belongs to an
// older checkpoint, else to the free list.
void dbe_bnode_free(dbe_bnode_t* n);
// Copies a node of an older checkpoint to a new block; null with the error
// (latched) in *p_rc.
dbe_bnode_t* dbe_bnode_relocate(dbe_bnode_t* n, dbe_daddr_t* p_newaddr, int* p_rc);
// A private node buffer (anonymous cache slot) and its return.
dbe_bnode_t* dbe_bnode_initbuf(dbe_gobj_t* go);
void dbe_bnode_donebuf(dbe_bnode_t* n);

// Splits n (called by the insert): see dbe6bnod.cpp's split section.
dbe_bnode_t* dbe_bnode_split(dbe_bnode_t* n, dbe_bnode_splitrec_t* sr, const dbe_bkey_t* k,
                             bool* p_klower, bool* p_seq, int* p_rc);

// Test seam: the splits of go's nodes take their new node from create and
// hand it back through dispose (release, or free after a failed split).
// Null restores the cache and free-list forms above.
typedef dbe_bnode_t* dbe_bnode_createfn_t(dbe_gobj_t* go, dbe_daddr_t nearaddr, int* p_rc);
typedef void dbe_bnode_disposefn_t(dbe_bnode_t* n, bool release);
void dbe_bnode_setallocator(dbe_gobj_t* go, dbe_bnode_createfn_t* create, dbe_bnode_disposefn_t* dispose);

// "len: %d, count: %d, level: %d, seqinscount: %d\n" and the key values of
// a checked node block.
void dbe_bnode_printblock(std::FILE* fp, const ss_byte_t* block, dbe_gobj_t* go);
// The block reset's dummy node: type 11 and, at offset 12, one wordless
// leaf key value whose v-tuple holds the integer 9999 and the current time;
// the header fields stay as the caller zeroed them (an empty node).
void dbe_bnode_initdummyblock(ss_byte_t* block, ss_uint4_t blocksize);
// Key printer: every key value expanded and printed, indented six blanks
// per level, after its place in the block (withpos) or a running number;
// with keyidlines a "Key id" line whenever the key id changes.
void dbe_bnode_printkeys(std::FILE* fp, const dbe_bnode_t* n, bool withpos, bool keyidlines);
