// dbe6btre: the B-tree object (dbe_btree_t): a root address and level over
// the nodes of dbe6bnod.  Creating a tree with its sentinel leaf, inserting
// and deleting key values with splits, relocation of the path of nodes that
// belong to the last checkpoint, freeing of emptied nodes, root growth and
// collapse, the exists lookup, and the whole-tree check.
//
// Invariants: every node on a path has a level one below its parent (a
// descent checks it and reports a block that breaks it as a damaged one);
// the leftmost leaf begins with the sentinel key value written at creation,
// so no node of the leftmost path empties and the root never does; the
// first entry of an internal node covers everything below its second.
// Half-empty nodes are not merged: a node is freed only when it empties.
// The common insert and delete hold one leaf after a descent; only a split,
// an emptied leaf or a relocation builds the whole path.
// The plain road is dbe6btre.cpp; the last leaf, the later leaf and the
// front delete (below) are in dbe6btrel.cpp, the key filter in dbe6btref.cpp.
//
// Last leaf: an insert or a full-order delete whose key value lies in the
// key range of the leaf the previous such change of the same tree ended in
// goes to that leaf at once, without the descent, when nothing changed the
// tree's shape since.  The range is the pair of separators around the
// leaf's entries on its path (the deepest entry above it with a lower one
// beside it, and the deepest with a higher one), expanded by the descent
// itself from the node above the leaf while it holds it (from the nodes
// higher up only where that node has no entry beside the leaf's); the
// descent would pick the same child at every level for any key value
// between them.  Every change that can move a
// separator or a node (a split, a freed node, a relocation, a new or
// collapsed root) goes through the path operations below, and each bumps
// the tree's shape count, which the remembered leaf must match; a split of
// the remembered leaf alone hands the half that took the key value its
// range at once (the separator between the halves bounds both).  A range
// is expanded only where changes show locality (changes that came back to
// the remembered leaf earn credit for it), so random changes pay next to
// nothing for it.  The leaf is reached through the cache as by
// the descent.
//
// Later leaf: a change whose key value lies at or above the remembered
// range goes to a leaf a few entries further in the same parent at once
// when the parent's entries around that leaf hold the key value (as a
// merge's inserts go on to the next leaves); the parent is reached, not
// the nodes above it, and that leaf becomes the remembered one with the
// parent's two entries as its range.  A split of the remembered leaf alone
// keeps the path of the half it hands the range to.  Each step of the path
// keeps the place of its entry in the node, which the tree's unchanged
// shape keeps where it was: the parent's entries are read from there on,
// not walked to from the node's first one.
//
// Front delete: a full-order delete that follows a delete of the
// remembered leaf's first key value (as a merge takes a leaf's key values
// in order) first tries that leaf without the range: when its first key
// value is the key value to delete (one compare), that leaf is the one the
// descent would reach, for the key value lies in it.  Otherwise the delete
// goes on as any other.  There is one tree object per tree: changes made through
// another object over the same root would not be seen.
#pragma once

#include <cstddef>
#include <cstdio>

#include "engine/dbe6bnod.h"
#include "types/uti0vtpb.h"

constexpr int DBE_BTREE_MAXPATH = 64;

// One internal node of the last descent, the child it went to and the
// index of that child's entry with its place in the node's key data (when
// the descent took them).
struct dbe_btree_step_t {
    dbe_daddr_t s_node;
    dbe_daddr_t s_child;
    ss_uint4_t s_entry;
    ss_uint4_t s_off;
};

// The leaf of the last change in the full order (in memory only).
struct dbe_btree_lastleaf_t {
    dbe_daddr_t ll_addr;            // DBE_DADDR_NULL: none
    ss_uint8_t ll_shape;            // the tree's shape count when it was reached
    int ll_nsteps;                  // internal nodes of its descent, root first
    dbe_btree_step_t ll_steps[DBE_BTREE_MAXPATH];
    bool ll_ranged;                 // ll_lo and ll_hi hold its range
    const dbe_bkey_t* ll_lo;        // lowest key value of the range; null: none
    const dbe_bkey_t* ll_hi;        // key value above the range; null: none
    dbe_bkey_t* ll_lobuf;           // maximum-size buffers, taken with the first range
    dbe_bkey_t* ll_hibuf;
    int ll_credit;                  // locality seen, against which ranges are expanded
    bool ll_front;                  // the last change deleted the leaf's first key value
};

// The tail: the leaf whose last key value the tree's last change was, an
// insert behind every other key value there (in memory only).  Its last
// key value in full and as stored, and the leaf's count and length then.
struct dbe_btree_tail_t {
    dbe_daddr_t ta_addr;            // DBE_DADDR_NULL: none
    ss_uint8_t ta_change;           // the tree's change number after that insert
    ss_uint4_t ta_count;
    ss_uint4_t ta_len;
    ss_uint4_t ta_slen;             // length of the stored form
    dbe_bkey_t* ta_full;            // maximum-size buffers, taken with the first tail
    dbe_bkey_t* ta_stored;
};

struct dbe_btree_filter_t;

struct dbe_btree_t {
    dbe_gobj_t* b_go;
    dbe_daddr_t b_rootaddr;
    int b_rootlevel;
    ss_uint4_t b_gatechk;
    bool b_usegate;
    int b_reserved;
    // In memory only.
    ss_uint8_t b_shape;             // bumped by every change of the tree's shape
    dbe_btree_lastleaf_t b_last;
    bool b_nolastleaf;              // test seam: every change descends
    bool b_nofront;                 // test seam: no front delete
    bool b_nolater;                 // test seam: no later leaf
    long b_nfront;                  // deletes that took the front delete
    long b_nlater;                  // changes that went to a later leaf at once
    long b_nentrywalks;             // remembered entries found again by a walk of their node
    long b_nlastleaf;               // changes that went to the last leaf at once
    ss_uint8_t b_lastchange;        // number (go_nchanges) of the tree's last change
    // The last change when it was an insert that noted the common prefix
    // lengths of its key value with the ones beside it in its leaf
    // (dbe_btree_insertnoted); 0: none.
    ss_uint8_t b_notedchange;
    ss_uint4_t b_notedshares[2];
    dbe_btree_filter_t* b_filter;   // the key filter (below), null until its first key id
    dbe_btree_tail_t b_tail;
    bool b_notail;                  // test seam: no insert behind the tail
    long b_ntail;                   // inserts that went behind the tail without a search
    long b_nfiltergrows;            // growths of the key filter's table
};

// A tree over the root at rootaddr, or a new one (sentinel leaf) for
// DBE_DADDR_NULL.
dbe_btree_t* dbe_btree_init(dbe_gobj_t* go, dbe_daddr_t rootaddr);
// Frees the tree object; the root address is handed back for the header.
dbe_daddr_t dbe_btree_done(dbe_btree_t* t);
void dbe_btree_setgate(dbe_btree_t* t, bool usegate);
inline dbe_daddr_t dbe_btree_getrootaddr(const dbe_btree_t* t) { return t->b_rootaddr; }
inline int dbe_btree_getrootlevel(const dbe_btree_t* t) { return t->b_rootlevel; }
inline int dbe_btree_getheight(const dbe_btree_t* t) { return t->b_rootlevel + 1; }
inline dbe_gobj_t* dbe_btree_getgobj(const dbe_btree_t* t) { return t->b_go; }
inline dbe_cache_t* dbe_btree_getcache(const dbe_btree_t* t) { return t->b_go->go_cache; }

// 0, 10005 (an equal key value is there), 10012 or an allocation error.
[[nodiscard]] int dbe_btree_insert(dbe_btree_t* t, const dbe_bkey_t* k, bool* p_lonedelmark);
// dbe_btree_insert that also notes, when k went into a leaf without a
// split and has a key value before and after it there, the common prefix
// lengths (vtpl units) of k with those two.  Read by dbe_btree_notedshares.
[[nodiscard]] int dbe_btree_insertnoted(dbe_btree_t* t, const dbe_bkey_t* k);
// The number of the tree's last change when that was an insert that noted
// its shares (into p_shares, before and after), else 0.  The number stays
// the same exactly as long as nothing in the tree changes.
ss_uint8_t dbe_btree_notedshares(const dbe_btree_t* t, ss_uint4_t* p_shares);
// The number of the tree's last change (0: none since it was opened).
inline ss_uint8_t dbe_btree_lastchange(const dbe_btree_t* t) { return t->b_lastchange; }
// Full order, blobs kept / full order, blobs of a clustering key value
// deleted / v-tuple only, blobs deleted.  0, 10002 (not there) or an error.
[[nodiscard]] int dbe_btree_delete(dbe_btree_t* t, const dbe_bkey_t* k);
[[nodiscard]] int dbe_btree_deletefreeblobs(dbe_btree_t* t, const dbe_bkey_t* k);
[[nodiscard]] int dbe_btree_deletevalue(dbe_btree_t* t, const dbe_bkey_t* k);
// Full-order deletes of the ascending key values keys[0 .. *p_done) in one
// pass (blobs kept): when keys[0] begins its leaf (the one a front delete
// takes, or the descent's), as many of them as follow it there in turn,
// never the leaf's last key value, leave the leaf at once
// (dbe_bnode_removefrontrun): one removal, one key value stored whole, no
// path operation.  *p_done 0: nothing changed (a leaf of an older
// checkpoint, keys[0] not its first); the caller deletes the rest one by
// one.  0.
[[nodiscard]] int dbe_btree_deletefrontrun(dbe_btree_t* t, const dbe_bkey_t* const* keys, int nkeys, int* p_done);
bool dbe_btree_exists(dbe_btree_t* t, const dbe_bkey_t* k);

// The key filter (in memory only): for the key ids it covers, whether the
// tree may hold a key value whose first two fields are those of a value v
// (a key id and at least one field more).  A key id is covered from the
// moment its caller, having seen that the tree holds no key value of it
// (a key value whose first field is the key id), or having entered every
// one of them (dbe_btree_filterenter), says so (dbe_btree_filtercover);
// from then on every key value of a covered key id that goes into the
// tree (dbe_btree_insert, dbe_btree_insertnoted, dbe_btree_insertpath) is
// entered into the filter first, so an answer "absent" is never wrong.
// "May hold" can be wrong (a shared hash, a key value deleted since): the
// caller then looks in the tree.  The filter is a bit table sized to its
// entries: taken small at the first cover or enter, it counts the entries
// made since; when they outgrow it (fewer than 12 bits each) the next ask
// of a covered key id first makes a table twice as large (or larger, until
// they fit) and enters the stored key values of the covered key ids into
// it again, by a walk of their part of the tree.  The table never takes
// more than a quarter of the cache's size or 32 MB, whichever is more; a
// table that can grow no more answers "may" more often, never "absent"
// wrongly.  A second field is entered without its trailing 0x00 bytes, so
// that a value's range bound (its last field with a 0x00 appended) shares
// the value's entry.  It records at most DBE_BTREE_FILTERKEYIDS key ids.  A key
// id the caller found key values of is refused; once it has been asked for
// as many times as the tree's file has blocks (more than the key id's
// leaves), the answer says that entering them all now costs less than the
// searches so far.
constexpr int DBE_BTREE_FILTERKEYIDS = 8;
enum dbe_btree_filteranswer_t {
    DBE_BTREE_FILTER_ABSENT = 0,   // no key value of v's range is in the tree
    DBE_BTREE_FILTER_MAYBE = 1,    // one may be: look
    DBE_BTREE_FILTER_UNKNOWN = 2,  // v's key id is neither covered nor refused, and there is room
    DBE_BTREE_FILTER_NONE = 3,     // no answer for v: look
    DBE_BTREE_FILTER_ENTER = 4     // v's key id is refused and due to be entered: look
};
// What the filter knows of v; an ask for a refused key id is counted.
dbe_btree_filteranswer_t dbe_btree_filterask(dbe_btree_t* t, const vtpl_t* v);
// Fetches the filter's line of v's entry towards the processor, for a
// dbe_btree_filterask of v soon after.
void dbe_btree_filterprefetch(const dbe_btree_t* t, const vtpl_t* v);
// Enters key value k, found in the tree, into the filter (its table taken
// first when there is none).
void dbe_btree_filterenter(dbe_btree_t* t, const vtpl_t* k);
// Records what the caller saw of v's key id (v's first field) just now,
// with no change of the tree since: clean, no key value of it in the tree
// or every one of them entered (covered), or not (refused).  A covered key
// id stays covered; a refused one becomes covered when clean; one beyond
// the room is left out.
void dbe_btree_filtercover(dbe_btree_t* t, const vtpl_t* v, bool clean);
// The bytes of the filter's table (0: none yet).
std::size_t dbe_btree_filterbytes(const dbe_btree_t* t);
// The times the filter's table grew.
inline long dbe_btree_getnfiltergrows(const dbe_btree_t* t) { return t->b_nfiltergrows; }

// Whole-tree check (index-check flag set, reads protected): node blocks
// sound, levels one below their parents, key values ascending, every key of
// a child between its entry and the next one, the leftmost leaf beginning
// with the sentinel.  Failures are printed to fp (null: the console).
bool dbe_btree_check(dbe_btree_t* t, bool keycheck, std::FILE* fp = nullptr);
// Whole-tree print to fp (null: the console), index-check flag set: every
// node in key order, "I<level>[cnt,len,addr,cpnum]" for an internal node
// between the children of its two halves, "L[...]" for a leaf, with keys
// the key values (SYS_USERS clustering key values only up to their
// reference parts) under "Key id" lines.  True when every node could be
// read and printed.
bool dbe_btree_print(std::FILE* fp, dbe_btree_t* t, bool keys);
// Up to n sample key v-tuples of the range [begin, end) into holders
// (each set with dynvtpl_setvtpl; holders not reached keep what they
// hold): spread over the children of the root that the range meets, and in
// a leaf every max(c / n, 10)-th of the c key values in range when there
// are more than 10 and at least n of them, else the first in range.
void dbe_btree_samplekeys(dbe_btree_t* t, const vtpl_t* begin, const vtpl_t* end, dynvtpl_t* holders, int n);

// Test seam: with off, every insert and delete descends from the root (the
// last leaf is neither used nor remembered).
void dbe_btree_setlastleaf(dbe_btree_t* t, bool on);
// Test seam: with off, a delete never takes the front delete (below).
void dbe_btree_setfrontdelete(dbe_btree_t* t, bool on);
// Test seam: with off, a change above the remembered range never goes to a
// later leaf of its parent (below) but descends.
void dbe_btree_setlaterleaf(dbe_btree_t* t, bool on);
// Test seam: with off, an insert into the remembered leaf behind the key
// value the last insert put at its end searches the leaf (the tail, below).
void dbe_btree_settail(dbe_btree_t* t, bool on);
// Inserts that went behind the tail without a search of the leaf.
inline long dbe_btree_getntail(const dbe_btree_t* t) { return t->b_ntail; }
// Changes that went to the remembered leaf without a descent.
inline long dbe_btree_getnlastleaf(const dbe_btree_t* t) { return t->b_nlastleaf; }
// Deletes that went to the remembered leaf by the front delete (counted
// among those too).
inline long dbe_btree_getnfront(const dbe_btree_t* t) { return t->b_nfront; }
// Changes that went to a later leaf of the remembered leaf's parent (counted
// among those too).
inline long dbe_btree_getnlater(const dbe_btree_t* t) { return t->b_nlater; }
// Entries of the remembered leaf's path that had to be found again by a
// walk of their node (the place kept with the entry did not name it).
inline long dbe_btree_getnentrywalks(const dbe_btree_t* t) { return t->b_nentrywalks; }
// The shape count: bumped by every split, freed node, relocation and root
// change of the tree.
inline ss_uint8_t dbe_btree_getshape(const dbe_btree_t* t) { return t->b_shape; }

// The path of nodes from the root to the leaf of one key value, all held
// for update.
struct dbe_btree_path_t {
    dbe_bnode_t* p_nodes[DBE_BTREE_MAXPATH];  // root first
    int p_len;
};

void dbe_btree_getpath(dbe_btree_t* t, const dbe_bkey_t* k, int cmpmode, dbe_btree_path_t* path);
void dbe_btree_releasepath(dbe_btree_t* t, dbe_btree_path_t* path);
[[nodiscard]] int dbe_btree_relocatepath(dbe_btree_t* t, dbe_btree_path_t* path);
[[nodiscard]] int dbe_btree_insertpath(dbe_btree_t* t, dbe_btree_path_t* path, const dbe_bkey_t* k);
// *p_collapse: the root was left with one entry above the leaves.
[[nodiscard]] int dbe_btree_deletepath(dbe_btree_t* t, dbe_btree_path_t* path, const dbe_bkey_t* k,
                                       int cmpmode, bool deleteblobs, bool* p_collapse);
[[nodiscard]] int dbe_btree_newroot(dbe_btree_t* t, dbe_bnode_t* oldroot, const dbe_bkey_t* sep);
void dbe_btree_collapse(dbe_btree_t* t);

// Reaches the child at addr of a node of level parentlevel in mode: a
// child whose level is not parentlevel - 1 is reported as a damaged block
// (null under the index-check flag).
dbe_bnode_t* dbe_btree_reachchild(dbe_gobj_t* go, dbe_daddr_t addr, int parentlevel, int mode);
// The place of node c (held by the caller, n_unplaced set: read from the
// file and checked in itself only) in the tree of root: its first and last
// key values must both lead to it from every node above it, that is lie in
// the range the entries on its route give it.  The route is held[0 ..
// nheld) (root first, c's parent last, held by the caller) or, with nheld
// 0, read again from root (the caller holds none of its nodes).  True and
// n_unplaced cleared when c is in place; otherwise c is released and
// reported as a damaged block (false under the index-check flag).  A
// descent calls it only for a child with n_unplaced set: the check costs a
// flag test on every other step.
bool dbe_btree_placechild(dbe_gobj_t* go, dbe_daddr_t root, dbe_bnode_t* const* held, int nheld, dbe_bnode_t* c);
