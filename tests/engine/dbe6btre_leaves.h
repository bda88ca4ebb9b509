// The leaves of a B-tree as the engine tests look at them: each leaf's
// address, the checkpoint period that wrote it and its first and last key
// values in full, left to right, read through the tree's cache.  Helpers
// live in an unnamed namespace: several test files include this header
// into one executable.
#pragma once

#include <vector>

#include "engine/dbe6bnod.h"

namespace {

struct dbe6btre_leafinfo {
    dbe_daddr_t addr;
    ss_uint4_t cpnum;
    std::vector<ss_byte_t> first;
    std::vector<ss_byte_t> last;
};

inline std::vector<ss_byte_t> dbe6btre_fullkeyat(dbe_gobj_t* go, const dbe_bnode_t* n, ss_uint4_t i) {
    dbe_bkey_t* k = dbe_bkey_init(go->go_bkeyinfo);
    dbe_bnode_fullkeyat(n, i, k);
    std::vector<ss_byte_t> out(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
    dbe_bkey_done(k);
    return out;
}

// The leaves below node a, appended to out.
inline void dbe6btre_leavesbelow(dbe_gobj_t* go, dbe_daddr_t a, std::vector<dbe6btre_leafinfo>* out) {
    dbe_bnode_t* n = bnode_get(go, a, DBE_CACHE_READONLY);
    ss_uint4_t count = dbe_bnode_getcount(n);
    if (dbe_bnode_isleaf(n)) {
        dbe6btre_leafinfo l{a, dbe_bnode_getcpnum(n), {}, {}};
        if (count > 0) {
            l.first = dbe6btre_fullkeyat(go, n, 0);
            l.last = dbe6btre_fullkeyat(go, n, count - 1);
        }
        out->push_back(l);
        dbe_bnode_release(n, false);
        return;
    }
    std::vector<dbe_daddr_t> kids;
    for (ss_uint4_t i = 0; i < count; i++) {
        kids.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(dbe_bnode_keyat(n, i))));
    }
    dbe_bnode_release(n, false);
    for (dbe_daddr_t k : kids) dbe6btre_leavesbelow(go, k, out);
}

}  // namespace
