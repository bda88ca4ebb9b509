// dbe6bnodint: what the two files of the node module share, the plain path
// (dbe6bnod.cpp) and the search aid beside it (dbe6bnoda.cpp): the key
// buffers and the expanding walk over a node's key values, and the aid's
// entry points that the node's search and changes call.  Nothing outside
// the node module includes this.
#pragma once

#include <cstddef>

#include "engine/dbe6bkey.h"
#include "engine/dbe6bnod.h"
#include "types/uti0vtpb.h"

namespace dbe_bnode_int {

// Room for any key value of any block size (32768-byte blocks at most).
constexpr std::size_t KEYBUF = 11000;

struct keybuf_t {
    alignas(8) ss_byte_t b[KEYBUF];
    dbe_bkey_t* k() { return dbe_bkey_of(b); }
};

inline dbe_bkey_t* key_at(ss_byte_t* p) { return dbe_bkey_of(p); }

inline bool cp_is_current(const dbe_bnode_t* n) {
    return n->n_cpnum == dbe_gobj_getcpnum(n->n_go);
}

inline ss_byte_t* pos_of(const dbe_bnode_t* n, ss_uint4_t i) {
    ss_byte_t* p = n->n_keys;
    for (ss_uint4_t j = 0; j < i; j++) {
        p += dbe_bkey_getlength(key_at(p));
    }
    return p;
}

// Walks a node expanding its key values in order into two alternating
// buffers.
struct expander_t {
    keybuf_t buf[2];
    int cur = -1;
    ss_byte_t* p;
    ss_uint4_t i = 0;
    // What the next expansion needs of buf[cur] (its fields as far as a
    // prefix reached), valid while carried is set: whoever puts another
    // key value into buf[cur] clears it.
    vtpl_expstate_t es;
    bool carried = false;
    explicit expander_t(const dbe_bnode_t* n) : p(n->n_keys) { vtpl_expstate_init(&es); }
    // Over the key data of a block that is being checked: keys up to the
    // one asked for have passed the check.
    explicit expander_t(const ss_byte_t* keys) : p(const_cast<ss_byte_t*>(keys)) { vtpl_expstate_init(&es); }
    ~expander_t() { vtpl_expstate_done(&es); }
    expander_t(const expander_t&) = delete;
    expander_t& operator=(const expander_t&) = delete;
    // Expands the key value at p into the current buffer.
    dbe_bkey_t* expand_here() {
        dbe_bkey_t* stored = key_at(p);
        int next = cur < 0 ? 0 : 1 - cur;
        if (cur < 0) {
            dbe_bkey_copy(buf[next].k(), stored);
            carried = false;
        } else {
            if (!carried) {
                vtpl_expstate_reset(&es, dbe_bkey_getvtpl(buf[cur].k()));
            }
            dbe_bkey_expandnext(buf[next].k(), KEYBUF, buf[cur].k(), stored, &es);
            carried = true;
        }
        cur = next;
        return buf[cur].k();
    }
    dbe_bkey_t* full() { return buf[cur].k(); }
    dbe_bkey_t* prevfull() { return i == 0 ? nullptr : buf[1 - cur].k(); }
    void step() {
        p += dbe_bkey_getlength(key_at(p));
        i++;
    }
    // Key value j in full, walked on from the current one (a fresh walk
    // starts at the first); j is not before the current one.
    dbe_bkey_t* upto(ss_uint4_t j) {
        if (cur < 0) {
            expand_here();
        }
        while (i < j) {
            step();
            expand_here();
        }
        return full();
    }
};

// ---- the search aid (dbe6bnoda.cpp) -------------------------------------------------

// A walk past this many key values from where the aid let it start
// counts towards a build of a partial leaf aid.
constexpr ss_uint4_t SIDX_LONGWALK = 32;

// The aid's key room for nodes of go's block size (0: no aid) and the bytes
// an aid of that room takes behind its node object.
std::size_t sidx_keyroom(const dbe_gobj_t* go);
std::size_t sidx_size(std::size_t keyroom);
// A new node object's aid in its allocation (room from sidx_keyroom), empty.
void sidx_initroom(const dbe_bnode_t* n, std::size_t room);
// Drops the aid's samples: any change of a node's bytes that the calls
// below do not follow must.
void sidx_drop(const dbe_bnode_t* n);
// The aid of a node about to be searched, built when due: true when the
// search may start from it.
bool sidx_ready(const dbe_bnode_t* n);
// A search of n walked far from where its aid let it start.
void sidx_longwalk(const dbe_bnode_t* n);
// The samples after the key value k was put at index i and place off with
// stored length klen, its successor (old index i) now stored in nslen
// bytes instead of slen.
void sidx_oninsert(const dbe_bnode_t* n, ss_uint4_t i, ss_uint4_t off, ss_uint4_t klen, ss_uint4_t slen,
                   ss_uint4_t nslen, const vtpl_t* k);
// sidx_oninsert for the key value k put behind every other one (the count
// already one up) without a search of the node.
void sidx_onappend(const dbe_bnode_t* n, ss_uint4_t off, ss_uint4_t klen, const vtpl_t* k);
// The samples after the key value at index i and place off (stored in xlen
// bytes) was removed, its successor now stored in nslen bytes instead of
// slen (no successor: both 0).
void sidx_onremove(const dbe_bnode_t* n, ss_uint4_t i, ss_uint4_t off, ss_uint4_t xlen, ss_uint4_t slen,
                   ss_uint4_t nslen);
// Keeps the samples of the first at key values (a split's lower half).
void sidx_truncate(const dbe_bnode_t* n, ss_uint4_t at);
// Key value i of n in full in ex (a fresh walk), its predecessor's in
// ex->prevfull(): walked from the last sample before i.
dbe_bkey_t* expand_to(const dbe_bnode_t* n, expander_t* ex, ss_uint4_t i);
// The upper half of a split of n at index at goes to nn (its first key
// value f stored whole, flen bytes, then n's key values from byte restoff):
// nn gets n's samples of that half.
void sidx_split(const dbe_bnode_t* n, const dbe_bnode_t* nn, ss_uint4_t at, ss_uint4_t restoff, ss_uint4_t flen,
                const vtpl_t* f);
// The place of the key value at index i, walked from the last sample at
// or before it.
ss_byte_t* place_of(const dbe_bnode_t* n, ss_uint4_t i);
// The scan's start from the samples: the index, place and predecessor's
// place of the first key value to walk, with s in the state the walk
// would have there (SIDX_WALKFROM); SIDX_WALKALL when the walk starts at
// the first key value.  A search that the first sample stops (the node's
// first key value, not below the search key) ends there at once
// (SIDX_ATFIRST) with that compare's result in *p_first: a compare that is
// not positive leaves the state as it was, so the walk would answer the
// same.
enum { SIDX_WALKALL, SIDX_WALKFROM, SIDX_ATFIRST };
int sidx_start(const dbe_bnode_t* n, dbe_bkey_search_t* s, ss_uint4_t* p_i, ss_byte_t** p_p,
               ss_byte_t** p_prev, int* p_first);

}  // namespace dbe_bnode_int
