// dbe6btre (last leaf half): the shortcuts of a change in the full order
// beside the plain descent of dbe6btre.cpp: the remembered leaf and its
// range, the later leaf of its parent, the front delete and the front run
// of a merge's deletes.  Each is switched off by a test seam of its own
// (dbe_btree_setlastleaf, dbe_btree_setlaterleaf, dbe_btree_setfrontdelete)
// and held against the descent by the tests.  Contract in dbe6btre.h; what
// the tree's files share in dbe6btreint.h.
#include <utility>

#include "engine/dbe6btre.h"
#include "engine/dbe6btreint.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"

namespace {

// Locality credit: a change that went to the remembered leaf at once
// earns EARN_HIT, one that came back to it by a descent EARN_RETURN (the
// start of locality, but in a small tree also what random changes do now
// and then).  A range is taken during the descent that reaches its leaf
// (the separators around the leaf's entry in the node above it, expanded
// from that node's search aid: about as much as two descents of a
// two-level tree save when they go to the leaf at once) and is paid from
// credit only when enough changes came back to leaves for it to pay off;
// the credit is capped, so that changes turning random soon stop paying.
constexpr int EARN_HIT = 4;
constexpr int EARN_RETURN = 1;
constexpr int RANGE_COST = 8;
constexpr int CREDIT_MAX = 96;
// A step whose entry index the descent did not take.
constexpr ss_uint4_t NO_ENTRY = ~static_cast<ss_uint4_t>(0);
// Entries of the parent a change passes to reach a later leaf at once (a
// merge into a tree far larger than the merged run skips leaves now and
// then); further on, the change descends.
constexpr int LATER_MAXSTEPS = 4;

void earn(dbe_btree_lastleaf_t* l, int amount) {
    if (l->ll_credit < CREDIT_MAX) {
        l->ll_credit += amount;
    }
}

// count when there is none (child addresses are words, never compressed),
// and its place in *p_place when asked.
ss_uint4_t entry_of(const dbe_bnode_t* n, dbe_daddr_t child, const ss_byte_t** p_place = nullptr) {
    const ss_byte_t* p = dbe_bnode_getkeydata(n);
    for (ss_uint4_t j = 0; j < n->n_count; j++) {
        const dbe_bkey_t* e = dbe_bkey_of(p);
        if (static_cast<dbe_daddr_t>(dbe_bkey_getaddr(e)) == child) {
            if (p_place != nullptr) {
                *p_place = p;
            }
            return j;
        }
        p += dbe_bkey_getlength(e);
    }
    return n->n_count;
}

// The offset of a place in n's key data.
ss_uint4_t off_of(const dbe_bnode_t* n, const ss_byte_t* place) {
    return static_cast<ss_uint4_t>(place - dbe_bnode_getkeydata(n));
}

// The index of the entry of step s in n, the node at s, and its place in
// *p_place: the entry the descent took when its place still holds an
// entry that names s's child (the node is the one the step was taken in
// as long as the tree keeps its shape: nothing moves its entries then, so
// the place is read without a walk), else the entry that names the child,
// found by a walk; the count when n no longer names the child.  An entry
// of an internal node holds its header and the child's word, so a place
// that many bytes short of the key data's end can be read.
ss_uint4_t step_entry(dbe_btree_t* t, const dbe_bnode_t* n, const dbe_btree_step_t* s, const ss_byte_t** p_place) {
    if (s->s_entry < n->n_count && s->s_off + DBE_BKEY_HEADERLEN + 4u <= n->n_len) {
        const ss_byte_t* p = dbe_bnode_getkeydata(n) + s->s_off;
        if (static_cast<dbe_daddr_t>(dbe_bkey_getaddr(dbe_bkey_of(p))) == s->s_child) {
            *p_place = p;
            return s->s_entry;
        }
    }
    t->b_nentrywalks++;
    return entry_of(n, s->s_child, p_place);
}

void take_buffers(dbe_btree_t* t) {
    dbe_btree_lastleaf_t* l = &t->b_last;
    if (l->ll_lobuf == nullptr) {
        l->ll_lobuf = dbe_bkey_init(t->b_go->go_bkeyinfo);
        l->ll_hibuf = dbe_bkey_init(t->b_go->go_bkeyinfo);
    }
}

// Expands the range of the remembered leaf from the nodes of its descent,
// the deepest first (held: that one, still held by the descent; those
// above it are reached again): the entry of the leaf's subtree gives the
// lower bound when it is not the node's first one, the entry after it the
// upper bound.  Each node's range lies inside its parent's, so the deepest
// bound found is the tightest.  Leaves the range unknown when a node no
// longer names the child the descent took.
void remember_range(dbe_btree_t* t, const dbe_bnode_t* held) {
    dbe_btree_lastleaf_t* l = &t->b_last;
    dbe_gobj_t* go = t->b_go;
    take_buffers(t);
    l->ll_lo = nullptr;
    l->ll_hi = nullptr;
    l->ll_credit -= RANGE_COST;
    bool needlo = true;
    bool needhi = true;
    alignas(8) ss_byte_t kb[DBE_BTREE_KEYBUF];
    for (int i = l->ll_nsteps - 1; i >= 0 && (needlo || needhi); i--) {
        bool own = i < l->ll_nsteps - 1;
        const dbe_bnode_t* n = own ? bnode_get(go, l->ll_steps[i].s_node, DBE_CACHE_READONLY) : held;
        const ss_byte_t* place = nullptr;
        ss_uint4_t j = step_entry(t, n, &l->ll_steps[i], &place);
        bool lohere = needlo && j > 0 && j < n->n_count;
        bool hihere = needhi && j + 1 < n->n_count;
        if (lohere || hihere) {
            dbe_bkey_t* full = lohere ? l->ll_lobuf : dbe_bkey_of(kb);
            dbe_bnode_fullkeyat(n, j, full);
            if (hihere) {
                dbe_bkey_expand(l->ll_hibuf, full, dbe_bkey_of(place + dbe_bkey_getlength(dbe_bkey_of(place))));
                l->ll_hi = l->ll_hibuf;
                needhi = false;
            }
            if (lohere) {
                l->ll_lo = l->ll_lobuf;
                needlo = false;
            }
        }
        bool gone = j == n->n_count;
        if (own) {
            dbe_bnode_release(const_cast<dbe_bnode_t*>(n), false);
        }
        if (gone) {
            l->ll_lo = nullptr;
            l->ll_hi = nullptr;
            return;
        }
    }
    l->ll_ranged = true;
}

// The later leaf for a change of k at or above the remembered leaf's
// range, reached for update: a leaf at most LATER_MAXSTEPS entries after
// the remembered one in the same parent, whose range (the parent's entries
// around it) holds k; null when there is none (a leaf of another parent,
// or one further on), and the range is then left unknown.  The remembered
// leaf's upper bound is the parent's entry after it whenever the parent
// has one (the deepest bound is taken), so the entries that follow expand
// from it; the descent would take the same entry of the parent, and the
// nodes above the parent cover the same range as before.  Both buffers
// are used in turn: the lower bound stays in one while the next entry
// expands into the other.
dbe_bnode_t* reach_later(dbe_btree_t* t, const dbe_bkey_t* k) {
    dbe_btree_lastleaf_t* l = &t->b_last;
    if (l->ll_nsteps == 0 || l->ll_hi == nullptr) {
        return nullptr;
    }
    dbe_gobj_t* go = t->b_go;
    dbe_btree_step_t* s = &l->ll_steps[l->ll_nsteps - 1];
    dbe_bnode_t* p = bnode_get(go, s->s_node, DBE_CACHE_READWRITE);
    const ss_byte_t* q = nullptr;
    ss_uint4_t e = p->n_level == 1 ? step_entry(t, p, s, &q) + 1 : p->n_count;
    dbe_bnode_t* leaf = nullptr;
    if (e < p->n_count) {
        // lo: the full key value of entry e (at or below k); q: entry e stored.
        dbe_bkey_t* lo = l->ll_hibuf;
        dbe_bkey_t* next = l->ll_lobuf;
        q += dbe_bkey_getlength(dbe_bkey_of(q));
        l->ll_ranged = false;
        for (int i = 0; i < LATER_MAXSTEPS && e + 1 < p->n_count; i++) {
            const ss_byte_t* qn = q + dbe_bkey_getlength(dbe_bkey_of(q));
            dbe_bkey_expand(next, lo, dbe_bkey_of(qn));
            if (dbe_bkey_compare(k, next) < 0) {
                dbe_daddr_t child = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(dbe_bkey_of(q)));
                leaf = dbe_btree_reachchild(go, child, p->n_level, DBE_CACHE_READWRITE);
                l->ll_lobuf = lo;
                l->ll_hibuf = next;
                l->ll_lo = lo;
                l->ll_hi = next;
                l->ll_ranged = true;
                l->ll_addr = child;
                s->s_child = child;
                s->s_entry = e;
                s->s_off = off_of(p, q);
                break;
            }
            std::swap(lo, next);
            q = qn;
            e++;
        }
        if (leaf == nullptr) {
            // The buffers were written over: the range is gone.
            l->ll_lobuf = lo;
            l->ll_hibuf = next;
        }
    }
    dbe_bnode_release(p, false);
    if (leaf != nullptr && leaf->n_unplaced) {
        (void)dbe_btree_placechild(go, t->b_rootaddr, nullptr, 0, leaf);
    }
    return leaf;
}

}  // namespace

bool dbe_btree_lastvalid(const dbe_btree_t* t) {
    const dbe_btree_lastleaf_t* l = &t->b_last;
    return l->ll_addr != DBE_DADDR_NULL && l->ll_shape == t->b_shape;
}

// The remembered leaf's range is known and the tree kept its shape.
bool dbe_btree_lastranged(const dbe_btree_t* t) {
    return t->b_last.ll_ranged && dbe_btree_lastvalid(t);
}

// The leaf for a change of k in the full order, reached for update: the
// remembered leaf when it covers k, a later leaf of its parent when that
// one covers k, else by a descent that becomes the remembered one, and
// takes its range when the credit pays for it.
dbe_bnode_t* dbe_btree_reachleaf(dbe_btree_t* t, const dbe_bkey_t* k) {
    dbe_btree_lastleaf_t* l = &t->b_last;
    dbe_gobj_t* go = t->b_go;
    l->ll_front = false;
    if (!t->b_nolastleaf && dbe_btree_lastranged(t)) {
        if (l->ll_hi != nullptr && dbe_bkey_compare(k, l->ll_hi) >= 0) {
            dbe_bnode_t* n = t->b_nolater ? nullptr : reach_later(t, k);
            if (n != nullptr) {
                t->b_nlastleaf++;
                t->b_nlater++;
                earn(l, EARN_HIT);
                return n;
            }
        } else if (l->ll_lo == nullptr || dbe_bkey_compare(k, l->ll_lo) >= 0) {
            dbe_bnode_t* n = bnode_get(go, l->ll_addr, DBE_CACHE_READWRITE);
            if (n->n_unplaced && n->n_level == 0 && n->n_addr != t->b_rootaddr) {
                (void)dbe_btree_placechild(go, t->b_rootaddr, nullptr, 0, n);
            }
            if (n->n_level == 0) {
                t->b_nlastleaf++;
                earn(l, EARN_HIT);
                return n;
            }
            // Not the leaf it was: in doubt, descend.
            dbe_bnode_release(n, false);
        }
    }
    dbe_daddr_t before = dbe_btree_lastvalid(t) ? l->ll_addr : DBE_DADDR_NULL;
    l->ll_addr = DBE_DADDR_NULL;
    l->ll_ranged = false;
    l->ll_nsteps = 0;
    // The credit pays for a range at the end of this descent: the entries
    // it passes are taken by index.
    bool want = !t->b_nolastleaf && l->ll_credit >= RANGE_COST;
    dbe_bnode_t* n = bnode_get(go, t->b_rootaddr, DBE_CACHE_READWRITE);
    while (n->n_level > 0) {
        dbe_btree_step_t s{n->n_addr, DBE_DADDR_NULL, NO_ENTRY, 0};
        if (want) {
            s.s_entry = dbe_bnode_findentry(n, k, 1);
            const dbe_bkey_t* e = dbe_bnode_keyat(n, s.s_entry);
            s.s_child = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(e));
            s.s_off = off_of(n, dbe_bkey_bytes(e));
        } else {
            s.s_child = dbe_bnode_findchild(n, k, 1);
        }
        ss_assert(l->ll_nsteps < DBE_BTREE_MAXPATH);
        l->ll_steps[l->ll_nsteps++] = s;
        dbe_bnode_t* c = dbe_btree_reachchild(go, s.s_child, n->n_level, DBE_CACHE_READWRITE);
        if (c->n_level == 0 && !t->b_nolastleaf) {
            l->ll_addr = c->n_addr;
            l->ll_shape = t->b_shape;
            if (before == c->n_addr) {
                earn(l, EARN_RETURN);
            }
            if (want) {
                remember_range(t, n);
            }
        }
        dbe_bnode_release(n, false);
        if (c->n_unplaced) {
            (void)dbe_btree_placechild(go, t->b_rootaddr, nullptr, 0, c);
        }
        n = c;
    }
    return n;
}

// The front delete's leaf for a full-order delete of k, reached for
// update: the remembered leaf when the last change deleted its first key
// value and its first key value now is k; null when not taken.
dbe_bnode_t* dbe_btree_reachfront(dbe_btree_t* t, const dbe_bkey_t* k) {
    dbe_btree_lastleaf_t* l = &t->b_last;
    if (!l->ll_front || t->b_nolastleaf || t->b_nofront || !dbe_btree_lastvalid(t)) {
        return nullptr;
    }
    l->ll_front = false;
    dbe_bnode_t* n = bnode_get(t->b_go, l->ll_addr, DBE_CACHE_READWRITE);
    if (!dbe_bnode_isfirstkey(n, k, 1)) {
        dbe_bnode_release(n, false);
        return nullptr;
    }
    t->b_nlastleaf++;
    t->b_nfront++;
    earn(l, EARN_HIT);
    return n;
}

// After a split of the remembered leaf alone (its parent took the
// separator sep without a split): the range of the half that holds k
// follows from the leaf's range, the separator standing between the
// halves.  Only when the parent shows the two halves side by side.
void dbe_btree_afterleafsplit(dbe_btree_t* t, const dbe_btree_path_t* path, const dbe_bkey_t* k,
                              const dbe_bkey_t* sep) {
    dbe_btree_lastleaf_t* l = &t->b_last;
    const dbe_bnode_t* parent = path->p_nodes[path->p_len - 2];
    dbe_daddr_t lower = path->p_nodes[path->p_len - 1]->n_addr;
    dbe_daddr_t upper = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(sep));
    const ss_byte_t* lp = nullptr;
    ss_uint4_t j = entry_of(parent, lower, &lp);
    if (j + 1 >= parent->n_count) {
        return;
    }
    const ss_byte_t* up = lp + dbe_bkey_getlength(dbe_bkey_of(lp));
    if (static_cast<dbe_daddr_t>(dbe_bkey_getaddr(dbe_bkey_of(up))) != upper) {
        return;
    }
    if (dbe_bkey_compare(k, sep) >= 0) {
        dbe_bkey_copy(l->ll_lobuf, sep);
        l->ll_lo = l->ll_lobuf;
        l->ll_addr = upper;
    } else {
        dbe_bkey_copy(l->ll_hibuf, sep);
        l->ll_hi = l->ll_hibuf;
        l->ll_addr = lower;
    }
    // The path above the parent kept its nodes: the steps of the half.
    l->ll_nsteps = path->p_len - 1;
    for (int i = 0; i < l->ll_nsteps; i++) {
        l->ll_steps[i] = dbe_btree_step_t{path->p_nodes[i]->n_addr, path->p_nodes[i + 1]->n_addr, NO_ENTRY, 0};
    }
    bool hi = l->ll_addr == upper;
    l->ll_steps[l->ll_nsteps - 1].s_child = l->ll_addr;
    l->ll_steps[l->ll_nsteps - 1].s_entry = hi ? j + 1 : j;
    l->ll_steps[l->ll_nsteps - 1].s_off = off_of(parent, hi ? up : lp);
    l->ll_shape = t->b_shape;
    l->ll_ranged = true;
}

bool dbe_btree_lastsplits(const dbe_btree_t* t, const dbe_btree_path_t* path) {
    return path->p_len > 1 && dbe_btree_lastranged(t) && t->b_last.ll_addr == path->p_nodes[path->p_len - 1]->n_addr;
}

void dbe_btree_notefront(dbe_btree_t* t, bool front, dbe_daddr_t addr) {
    t->b_last.ll_front = front && dbe_btree_lastvalid(t) && t->b_last.ll_addr == addr;
}

void dbe_btree_lastdone(dbe_btree_t* t) {
    if (t->b_last.ll_lobuf != nullptr) {
        dbe_bkey_done(t->b_last.ll_lobuf);
        dbe_bkey_done(t->b_last.ll_hibuf);
    }
}

int dbe_btree_deletefrontrun(dbe_btree_t* t, const dbe_bkey_t* const* keys, int nkeys, int* p_done) {
    *p_done = 0;
    if (nkeys < 2) {
        return DBE_RC_SUCC;
    }
    // The leaf a front delete of the first key value would take; a leaf
    // that keys[0] does not begin is left to the deletes one by one.
    dbe_bnode_t* leaf = dbe_btree_reachfront(t, keys[0]);
    if (leaf == nullptr) {
        leaf = dbe_btree_reachleaf(t, keys[0]);
        if (!dbe_bnode_isfirstkey(leaf, keys[0], 1)) {
            dbe_bnode_release(leaf, false);
            return DBE_RC_SUCC;
        }
    }
    dbe_daddr_t addr = leaf->n_addr;
    ss_uint4_t done = 0;
    int rc = dbe_bnode_removefrontrun(leaf, keys, static_cast<ss_uint4_t>(nkeys), &done);
    dbe_bnode_release(leaf, false);
    if (rc == DBE_RC_NODERELOCATE) {
        // The first delete one by one relocates the path.
        return DBE_RC_SUCC;
    }
    if (done > 0) {
        dbe_btree_changed(t);
    }
    *p_done = static_cast<int>(done);
    // As after a front delete: the next key value is the leaf's first.
    dbe_btree_notefront(t, done > 0, addr);
    return rc;
}

void dbe_btree_setfrontdelete(dbe_btree_t* t, bool on) {
    t->b_nofront = !on;
    t->b_last.ll_front = false;
}

void dbe_btree_setlaterleaf(dbe_btree_t* t, bool on) { t->b_nolater = !on; }

void dbe_btree_setlastleaf(dbe_btree_t* t, bool on) {
    t->b_nolastleaf = !on;
    t->b_last.ll_addr = DBE_DADDR_NULL;
    t->b_last.ll_ranged = false;
    t->b_last.ll_credit = 0;
}
