// dbe6btre (tail half): the insert behind the tail beside the plain insert
// of dbe6btre.cpp.  Ascending inserts (a sorted index build, a merge of a
// run) put each key value behind the one before it in the same leaf; the
// plain insert finds that place by a search of the leaf.  The tail is the
// key value the tree's last change put behind every other one of its leaf:
// while nothing changed since (the tree's change number, the leaf's count,
// length and last stored bytes are those the insert left), a key value of
// that leaf whose v-tuple lies above the tail's goes behind it without the
// search, stored against the tail as the search would store it.  The leaf
// is still the one the plain road reaches (dbe_btree_reachleaf), and a key
// value that does not fit is left to the plain insert, which splits.
// Switched off by dbe_btree_settail and held against the plain insert by
// the tests.  Contract in dbe6btre.h; what the tree's files share in
// dbe6btreint.h.
#include <cstring>

#include "engine/dbe6btre.h"
#include "engine/dbe6btreint.h"
#include "engine/dbe8msg.h"
#include "types/uti0vcmp.h"

namespace {

void forget(dbe_btree_t* t) { t->b_tail.ta_addr = DBE_DADDR_NULL; }

// The tail is k, stored at endoff of leaf.
void take(dbe_btree_t* t, const dbe_bnode_t* leaf, const dbe_bkey_t* k, ss_uint4_t endoff) {
    dbe_btree_tail_t* ta = &t->b_tail;
    if (ta->ta_full == nullptr) {
        ta->ta_full = dbe_bkey_init(t->b_go->go_bkeyinfo);
        ta->ta_stored = dbe_bkey_init(t->b_go->go_bkeyinfo);
    }
    dbe_bkey_copy(ta->ta_full, k);
    ta->ta_slen = leaf->n_len - endoff;
    std::memcpy(dbe_bkey_bytes(ta->ta_stored), leaf->n_keys + endoff, ta->ta_slen);
    ta->ta_addr = leaf->n_addr;
    ta->ta_change = t->b_lastchange;
    ta->ta_count = leaf->n_count;
    ta->ta_len = leaf->n_len;
}

// The leaf is the tail's as the tail's insert left it, and k goes behind
// the tail: its v-tuple is above the tail's, so k is above every key value
// of the leaf in the full order too.
bool takes(const dbe_btree_t* t, const dbe_bnode_t* leaf, const dbe_bkey_t* k, ss_uint8_t before) {
    const dbe_btree_tail_t* ta = &t->b_tail;
    return !t->b_notail && ta->ta_addr != DBE_DADDR_NULL && ta->ta_change == before && leaf->n_addr == ta->ta_addr &&
           leaf->n_level == 0 && leaf->n_count == ta->ta_count && leaf->n_len == ta->ta_len &&
           ta->ta_slen <= leaf->n_len &&
           std::memcmp(leaf->n_keys + leaf->n_len - ta->ta_slen, dbe_bkey_bytes(ta->ta_stored), ta->ta_slen) == 0 &&
           vtpl_compare(dbe_bkey_getvtpl(k), dbe_bkey_getvtpl(ta->ta_full)) > 0;
}

}  // namespace

int dbe_btree_tailinsert(dbe_btree_t* t, dbe_bnode_t* leaf, const dbe_bkey_t* k, ss_uint8_t before) {
    if (!takes(t, leaf, k, before)) {
        forget(t);
        return DBE_RC_NODESPLIT;
    }
    ss_uint4_t endoff;
    int rc = dbe_bnode_appendkey(leaf, k, t->b_tail.ta_full, &endoff);
    if (rc != DBE_RC_SUCC) {
        forget(t);
        return rc;
    }
    t->b_ntail++;
    take(t, leaf, k, endoff);
    return DBE_RC_SUCC;
}

void dbe_btree_tailnote(dbe_btree_t* t, const dbe_bnode_t* leaf, const dbe_bkey_t* k, ss_uint4_t endoff) {
    if (t->b_notail || endoff == DBE_BNODE_NOEND || leaf->n_level != 0) {
        forget(t);
        return;
    }
    take(t, leaf, k, endoff);
}

void dbe_btree_taildone(dbe_btree_t* t) {
    if (t->b_tail.ta_full != nullptr) {
        dbe_bkey_done(t->b_tail.ta_full);
        dbe_bkey_done(t->b_tail.ta_stored);
    }
}

void dbe_btree_settail(dbe_btree_t* t, bool on) {
    t->b_notail = !on;
    forget(t);
}
