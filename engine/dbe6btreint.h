// dbe6btreint: what the B-tree object's own files share, and nothing else
// reaches: the plain road (dbe6btre.cpp) calls the last-leaf shortcuts
// (dbe6btrel.cpp) and the key filter (dbe6btref.cpp) through these.
#pragma once

#include <cstddef>

#include "engine/dbe6btre.h"

// A key value on the stack: larger than the largest key value of any block
// size.
constexpr std::size_t DBE_BTREE_KEYBUF = 11000;

// Bumped by every change of the tree's shape (a split, a freed node, a
// relocation, a new or collapsed root): a remembered leaf of another shape
// is not used.
inline void dbe_btree_shapechanged(dbe_btree_t* t) { t->b_shape++; }
// Every change of the tree's key values (or shape) gets a new number.
inline void dbe_btree_changed(dbe_btree_t* t) { t->b_lastchange = ++t->b_go->go_nchanges; }

// ---- last leaf (dbe6btrel.cpp) -----------------------------------------------

// The remembered leaf is known and the tree kept its shape since.
bool dbe_btree_lastvalid(const dbe_btree_t* t);
// ... and its range is known too.
bool dbe_btree_lastranged(const dbe_btree_t* t);
// The leaf for a change of k in the full order, reached for update: the
// remembered leaf when it covers k, a later leaf of its parent when that
// one covers k, else by a descent that becomes the remembered one.
dbe_bnode_t* dbe_btree_reachleaf(dbe_btree_t* t, const dbe_bkey_t* k);
// The front delete's leaf for a full-order delete of k, reached for
// update, or null when not taken.
dbe_bnode_t* dbe_btree_reachfront(dbe_btree_t* t, const dbe_bkey_t* k);
// After a split of the remembered leaf alone (its parent took separator sep
// without a split, path still held): the half that holds k becomes the
// remembered leaf with its range, when the parent shows the halves side by
// side.
void dbe_btree_afterleafsplit(dbe_btree_t* t, const dbe_btree_path_t* path, const dbe_bkey_t* k,
                              const dbe_bkey_t* sep);
// After a full-order delete from the leaf at addr: the next delete tries the
// front delete when front (the delete took that leaf's first key value).
void dbe_btree_notefront(dbe_btree_t* t, bool front, dbe_daddr_t addr);
// Whether the leaf of path (held, about to split) is the remembered one
// with its range known: its range may carry over to a half.
bool dbe_btree_lastsplits(const dbe_btree_t* t, const dbe_btree_path_t* path);
// Frees the remembered range's buffers (at the tree's end).
void dbe_btree_lastdone(dbe_btree_t* t);

// ---- tail (dbe6btrea.cpp) ----------------------------------------------------

// The insert of k into leaf (the one the insert reached) behind the tail,
// when the leaf is the tail's, unchanged since (before: the tree's change
// number before this insert) and k's v-tuple lies above the tail's: 0 with
// the tail moved to k, 1007, or 1003 when the insert is left to the search
// (k does not fit, or the tail does not take it; nothing changed).
[[nodiscard]] int dbe_btree_tailinsert(dbe_btree_t* t, dbe_bnode_t* leaf, const dbe_bkey_t* k, ss_uint8_t before);
// After an insert of k into leaf by the search: k is the tail when it went
// behind every other key value there (endoff: its stored form's offset,
// else DBE_BNODE_NOEND).
void dbe_btree_tailnote(dbe_btree_t* t, const dbe_bnode_t* leaf, const dbe_bkey_t* k, ss_uint4_t endoff);
// Frees the tail's buffers (at the tree's end).
void dbe_btree_taildone(dbe_btree_t* t);

// ---- key filter (dbe6btref.cpp) ----------------------------------------------

// Whether key value k, about to go into the tree, is to be entered into the
// filter, with its entry in *p_h; its line is fetched meanwhile.
bool dbe_btree_filterbegin(dbe_btree_t* t, const dbe_bkey_t* k, ss_uint8_t* p_h);
// Enters the entry h that dbe_btree_filterbegin gave.
void dbe_btree_filterset(dbe_btree_t* t, ss_uint8_t h);
// Frees the filter (at the tree's end).
void dbe_btree_filterdone(dbe_btree_t* t);
