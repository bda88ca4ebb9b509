// dbe6btre: the B-tree object.  Contract in dbe6btre.h.
#include "engine/dbe6btre.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0svfil.h"
#include "types/uti0vcmp.h"

namespace {

constexpr ss_uint4_t GATE_CHK = 0xf000f000u;
constexpr std::size_t KEYBUF = 11000;
const ss_byte_t sentinel_vtpl[] = {0x02, 0x01, 0x00};

// ---- the key filter ----------------------------------------------------------

// A key id's bytes (its field's whole va) and what the caller saw of it.
struct filter_id_t {
    ss_byte_t fi_bytes[16];
    ss_uint4_t fi_len;
    bool fi_covered;
    ss_uint8_t fi_asks;  // asks while refused, since it was refused or due
};

constexpr std::size_t FILTER_MINBYTES = 64 * 1024;
constexpr int FILTER_BLOCKWORDS = 8;  // one 64-byte line: 512 bits
constexpr int FILTER_BITS = 3;        // bits set per entry, all in its line
constexpr std::size_t FILTER_LINEBYTES = FILTER_BLOCKWORDS * sizeof(ss_uint8_t);

// The alignment of a table of bytes: a huge page when it holds one (so that
// the table is whole huge pages), else a line.
std::align_val_t filter_align(std::size_t bytes) {
    return std::align_val_t{bytes >= SS_MEM_HUGEPAGE ? SS_MEM_HUGEPAGE : FILTER_LINEBYTES};
}

}  // namespace

struct dbe_btree_filter_t {
    ss_uint8_t* f_words;  // (f_mask + 1) lines; null until the first covered key id
    ss_uint8_t f_mask;
    int f_nids;
    filter_id_t f_ids[DBE_BTREE_FILTERKEYIDS];
};

namespace {

inline ss_uint8_t filter_mix(ss_uint8_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// Hashes n bytes at p into h, eight at a time.
inline ss_uint8_t filter_bytes(ss_uint8_t h, const ss_byte_t* p, std::size_t n) {
    constexpr ss_uint8_t M = 0x9fb21c651e98df25ULL;
    h = (h ^ n) * M;
    for (; n >= 8; p += 8, n -= 8) {
        ss_uint8_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * M;
        h ^= h >> 29;
    }
    if (n > 0) {
        // The tail in fixed-size loads (no call, no read past the bytes).
        ss_uint8_t w = 0;
        unsigned shift = 0;
        if ((n & 4) != 0) {
            ss_uint4_t x;
            std::memcpy(&x, p, 4);
            w = x;
            p += 4;
            shift = 32;
        }
        if ((n & 2) != 0) {
            ss_uint2_t x;
            std::memcpy(&x, p, 2);
            w |= ss_uint8_t{x} << shift;
            p += 2;
            shift += 16;
        }
        if ((n & 1) != 0) {
            w |= ss_uint8_t{p[0]} << shift;
        }
        h = (h ^ w) * M;
        h ^= h >> 29;
    }
    return h;
}

// The entry of the key id field a and the field b (without its trailing
// 0x00 bytes; null: none).
ss_uint8_t filter_hash(const va_t* a, const va_t* b) {
    ss_uint8_t h = filter_bytes(0xcbf29ce484222325ULL, va_bytes(a), va_grosslen(a));
    va_index_t len = 0;
    const ss_byte_t* d = b != nullptr ? va_getdata(b, &len) : nullptr;
    while (len > 0 && d[len - 1] == 0) {
        len--;
    }
    return filter_mix(filter_bytes(h, d, len));
}

// The line and the bits of entry h.
inline ss_uint8_t* filter_line(const dbe_btree_filter_t* f, ss_uint8_t h) {
    return f->f_words + (h & f->f_mask) * FILTER_BLOCKWORDS;
}

inline ss_uint4_t filter_bit(ss_uint8_t g, int i) { return static_cast<ss_uint4_t>(g >> (9 * i)) & 511u; }

// The entry of the key value v of the tree (false: v has no field).
bool filter_entryof(const vtpl_t* v, ss_uint8_t* p_h) {
    const va_t* a = vtpl_firstva(v);
    if (a == nullptr) {
        return false;
    }
    *p_h = filter_hash(a, vtpl_nextva(v, a));
    return true;
}

// The fields an ask of value v hashes (its key id *p_a and the field after
// it), or null when v has no second field or its key id is longer than a
// record keeps.
const va_t* asked_fields(const vtpl_t* v, const va_t** p_a) {
    const va_t* a = vtpl_firstva(v);
    const va_t* b = a != nullptr ? vtpl_nextva(v, a) : nullptr;
    *p_a = a;
    return b != nullptr && va_grosslen(a) <= sizeof(filter_id_t::fi_bytes) ? b : nullptr;
}

// The bits of entry h in its line; set: they are set, else whether all are.
bool filter_bits(const dbe_btree_filter_t* f, ss_uint8_t h, bool set) {
    ss_uint8_t* line = filter_line(f, h);
    ss_uint8_t g = filter_mix(h ^ 0x9e3779b97f4a7c15ULL);
    bool all = true;
    for (int i = 0; i < FILTER_BITS; i++) {
        ss_uint4_t b = filter_bit(g, i);
        ss_uint8_t m = ss_uint8_t{1} << (b & 63);
        if (set) {
            line[b >> 6] |= m;
        } else if ((line[b >> 6] & m) == 0) {
            all = false;
            break;
        }
    }
    return all;
}

inline void filter_set(dbe_btree_filter_t* f, ss_uint8_t h) { (void)filter_bits(f, h, true); }

// The filter that takes the tree's key values, or null.
inline dbe_btree_filter_t* filter_taking(const dbe_btree_t* t) {
    return t->b_filter != nullptr && t->b_filter->f_words != nullptr ? t->b_filter : nullptr;
}

// The recorded key id of field a, or null.
filter_id_t* filter_id(dbe_btree_filter_t* f, const va_t* a) {
    va_index_t n = va_grosslen(a);
    for (int i = 0; i < f->f_nids; i++) {
        filter_id_t& e = f->f_ids[i];
        if (e.fi_len == n && std::memcmp(e.fi_bytes, va_bytes(a), n) == 0) {
            return &e;
        }
    }
    return nullptr;
}

dbe_bnode_t* reach(dbe_gobj_t* go, dbe_daddr_t addr, int mode) {
    if (mode == DBE_CACHE_READONLY) {
        return dbe_bnode_gettrapped(go, addr);
    }
    return bnode_get(go, addr, mode);
}

// The leaf for a change of k, reached for update (fast path).
dbe_bnode_t* descend(dbe_btree_t* t, const dbe_bkey_t* k, int cmpmode) {
    dbe_gobj_t* go = t->b_go;
    dbe_bnode_t* n = bnode_get(go, t->b_rootaddr, DBE_CACHE_READWRITE);
    while (n->n_level > 0) {
        dbe_daddr_t child = dbe_bnode_findchild(n, k, cmpmode);
        dbe_bnode_t* c = dbe_btree_reachchild(go, child, n->n_level, DBE_CACHE_READWRITE);
        dbe_bnode_release(n, false);
        if (c->n_unplaced) {
            (void)dbe_btree_placechild(go, t->b_rootaddr, nullptr, 0, c);
        }
        n = c;
    }
    return n;
}

// ---- last leaf -------------------------------------------------------------------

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

void shape_changed(dbe_btree_t* t) {
    t->b_shape++;
}

// Every change of the tree's key values (or shape) gets a new number.
void changed(dbe_btree_t* t) {
    t->b_lastchange = ++t->b_go->go_nchanges;
}

void earn(dbe_btree_lastleaf_t* l, int amount) {
    if (l->ll_credit < CREDIT_MAX) {
        l->ll_credit += amount;
    }
}

bool last_valid(const dbe_btree_t* t) {
    const dbe_btree_lastleaf_t* l = &t->b_last;
    return l->ll_addr != DBE_DADDR_NULL && l->ll_shape == t->b_shape;
}

// The remembered leaf's range is known and the tree kept its shape.
bool last_ranged(const dbe_btree_t* t) {
    return t->b_last.ll_ranged && last_valid(t);
}

// The entry of internal node n whose child is child: its index, or the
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
    alignas(8) ss_byte_t kb[KEYBUF];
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

// The leaf for a change of k in the full order, reached for update: the
// remembered leaf when it covers k, a later leaf of its parent when that
// one covers k, else by a descent that becomes the remembered one, and
// takes its range when the credit pays for it.
dbe_bnode_t* reach_leaf(dbe_btree_t* t, const dbe_bkey_t* k) {
    dbe_btree_lastleaf_t* l = &t->b_last;
    dbe_gobj_t* go = t->b_go;
    l->ll_front = false;
    if (!t->b_nolastleaf && last_ranged(t)) {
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
    dbe_daddr_t before = last_valid(t) ? l->ll_addr : DBE_DADDR_NULL;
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
dbe_bnode_t* reach_front(dbe_btree_t* t, const dbe_bkey_t* k) {
    dbe_btree_lastleaf_t* l = &t->b_last;
    if (!l->ll_front || t->b_nolastleaf || t->b_nofront || !last_valid(t)) {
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
void after_leafsplit(dbe_btree_t* t, const dbe_btree_path_t* path, const dbe_bkey_t* k,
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

// Insert up the path (dbe_btree_insertpath).  With sep given, a split of
// the leaf alone leaves its separator there and *p_leafonly true.
int insert_path(dbe_btree_t* t, dbe_btree_path_t* path, const dbe_bkey_t* k, dbe_bkey_t* sep,
                bool* p_leafonly) {
    alignas(8) ss_byte_t kb[KEYBUF];
    dbe_bkey_t* key = dbe_bkey_of(kb);
    dbe_bkey_copy(key, k);
    if (p_leafonly != nullptr) {
        *p_leafonly = false;
    }
    for (int i = path->p_len - 1; i >= 0; i--) {
        dbe_bnode_t* n = path->p_nodes[i];
        dbe_bnode_splitrec_t sr{nullptr, 0};
        int rc = dbe_bnode_insertkey(n, key, nullptr, &sr);
        if (rc != DBE_RC_NODESPLIT) {
            if (sep != nullptr && rc == DBE_RC_SUCC && i == path->p_len - 2) {
                *p_leafonly = true;
            }
            return rc;
        }
        // The node was split: a new separator above it.
        shape_changed(t);
        if (n->n_level == t->b_rootlevel) {
            rc = dbe_btree_newroot(t, n, sr.sr_key);
            dbe_bkey_done(sr.sr_key);
            return rc;
        }
        dbe_bkey_copy(key, sr.sr_key);
        if (sep != nullptr && i == path->p_len - 1) {
            dbe_bkey_copy(sep, sr.sr_key);
        }
        dbe_bkey_done(sr.sr_key);
    }
    ss_error;
}

int delete_mode(dbe_btree_t* t, const dbe_bkey_t* k, int cmpmode, bool deleteblobs) {
    changed(t);
    // The remembered leaf and its range are those of the full order.
    bool front = false;
    dbe_bnode_t* leaf = nullptr;
    if (cmpmode == 1) {
        leaf = reach_front(t, k);
        front = leaf != nullptr;
        if (leaf == nullptr) {
            leaf = reach_leaf(t, k);
            front = dbe_bnode_isfirstkey(leaf, k, 1);
        }
    } else {
        leaf = descend(t, k, cmpmode);
    }
    dbe_daddr_t addr = leaf->n_addr;
    int rc = dbe_bnode_deletekey(leaf, k, cmpmode, false, deleteblobs, front);
    dbe_bnode_release(leaf, false);
    if (rc != DBE_RC_NODEEMPTY && rc != DBE_RC_NODERELOCATE) {
        if (cmpmode == 1) {
            t->b_last.ll_front = rc == DBE_RC_SUCC && front && last_valid(t) && t->b_last.ll_addr == addr;
        }
        return rc;
    }
    dbe_btree_path_t path;
    dbe_btree_getpath(t, k, cmpmode, &path);
    bool collapse = false;
    if (rc == DBE_RC_NODERELOCATE) {
        rc = dbe_btree_relocatepath(t, &path);
        if (rc == DBE_RC_SUCC) {
            rc = dbe_btree_deletepath(t, &path, k, cmpmode, deleteblobs, &collapse);
        }
    } else {
        rc = dbe_btree_deletepath(t, &path, k, cmpmode, deleteblobs, &collapse);
    }
    dbe_btree_releasepath(t, &path);
    if (collapse) {
        dbe_btree_collapse(t);
    }
    return rc;
}

// A node that cannot stand where it was reached (why; at: the node above
// it on the route, or none): released, then the database-file report, or
// under the index-check flag a debug line and false.
bool misplaced(dbe_bnode_t* c, const char* why, dbe_daddr_t at) {
    dbe_gobj_t* go = c->n_go;
    dbe_daddr_t addr = c->n_addr;
    int level = c->n_level;
    dbe_bnode_release(c, false);
    char text[192];
    if (at != DBE_DADDR_NULL) {
        std::snprintf(text, sizeof text, "illegal index block contents (%s), addr %ld, level %d, parent addr %ld", why,
                      static_cast<long>(addr), level, static_cast<long>(at));
    } else {
        std::snprintf(text, sizeof text, "illegal index block contents (%s), addr %ld, level %d", why,
                      static_cast<long>(addr), level);
    }
    if (dbe_bnode_getindexcheck(go)) {
        text[0] = 'I';
        SsDbgPrintf("%s\n", text);
        return false;
    }
    dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
}

}  // namespace

dbe_bnode_t* dbe_btree_reachchild(dbe_gobj_t* go, dbe_daddr_t addr, int parentlevel, int mode) {
    dbe_bnode_t* c = reach(go, addr, mode);
    if (c == nullptr) {
        return nullptr;
    }
    if (c->n_level != parentlevel - 1) {
        int level = c->n_level;
        dbe_bnode_release(c, false);
        if (dbe_bnode_getindexcheck(go)) {
            SsDbgPrintf("Illegal index block level %d, addr %ld, parent level %d\n", level,
                        static_cast<long>(addr), parentlevel);
            return nullptr;
        }
        char text[160];
        std::snprintf(text, sizeof text, "illegal index block level %d, addr %ld, parent level %d",
                      level, static_cast<long>(addr), parentlevel);
        dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
    }
    return c;
}

bool dbe_btree_placechild(dbe_gobj_t* go, dbe_daddr_t root, dbe_bnode_t* const* held, int nheld, dbe_bnode_t* c) {
    if (c->n_addr == root) {
        c->n_unplaced = false;
        return true;
    }
    if (c->n_count == 0) {
        // A node an entry leads to holds key values (an emptied node
        // leaves its parent at once): one that holds none is a damaged
        // block (a zeroed header reads so), never an empty range.
        return misplaced(c, "empty node", DBE_DADDR_NULL);
    }
    dbe_bkey_t* first = dbe_bkey_init(go->go_bkeyinfo);
    dbe_bkey_t* last = dbe_bkey_init(go->go_bkeyinfo);
    dbe_bnode_fullkeyat(c, 0, first);
    dbe_bnode_fullkeyat(c, c->n_count - 1, last);
    // The route: each node above c sends both key values to the next one.
    dbe_daddr_t a = root;
    dbe_daddr_t at = root;  // where the route left c's range
    bool ok = true;
    for (int i = 0; ok; i++) {
        dbe_bnode_t* n = held != nullptr ? held[i] : dbe_bnode_gettrapped(go, a);
        if (n == nullptr) {
            ok = false;
            break;
        }
        at = n->n_addr;
        int level = n->n_level;
        dbe_daddr_t x = level > 0 ? dbe_bnode_findchild(n, first, 1) : DBE_DADDR_NULL;
        dbe_daddr_t y = level > 0 ? dbe_bnode_findchild(n, last, 1) : DBE_DADDR_NULL;
        if (held == nullptr) {
            dbe_bnode_release(n, false);
        }
        dbe_daddr_t next = held != nullptr ? (i + 1 < nheld ? held[i + 1]->n_addr : c->n_addr) : x;
        ok = level > c->n_level && x == next && y == next;
        if (level == c->n_level + 1) {
            ok = ok && x == c->n_addr;
            break;
        }
        if (held != nullptr && i + 1 >= nheld) {
            ok = false;
            break;
        }
        a = x;
    }
    dbe_bkey_done(first);
    dbe_bkey_done(last);
    if (ok) {
        c->n_unplaced = false;
        return true;
    }
    return misplaced(c, "key range", at);
}

// ---- creation --------------------------------------------------------------------

dbe_btree_t* dbe_btree_init(dbe_gobj_t* go, dbe_daddr_t rootaddr) {
    dbe_btree_t* t = static_cast<dbe_btree_t*>(SsMemAlloc(sizeof(dbe_btree_t)));
    t->b_go = go;
    t->b_gatechk = GATE_CHK;
    t->b_usegate = false;
    t->b_reserved = 0;
    t->b_shape = 0;
    t->b_lastchange = 0;
    t->b_notedchange = 0;
    t->b_notedshares[0] = DBE_BNODE_NOSHARE;
    t->b_notedshares[1] = DBE_BNODE_NOSHARE;
    std::memset(&t->b_last, 0, sizeof t->b_last);
    t->b_last.ll_addr = DBE_DADDR_NULL;
    t->b_nolastleaf = false;
    t->b_nofront = false;
    t->b_nolater = false;
    t->b_nfront = 0;
    t->b_nlater = 0;
    t->b_nentrywalks = 0;
    t->b_nlastleaf = 0;
    t->b_filter = nullptr;
    dbe_bnode_t* root;
    if (rootaddr == DBE_DADDR_NULL) {
        int rc;
        root = dbe_bnode_create(go, &rc);
        if (root == nullptr && rc >= SU_ERR_FILE_OPEN_FAILURE && rc <= SU_ERR_DUPLICATE_FILENAME) {
            // No block for the root (a full disk): the file's own message.
            dbe_db_printfileerror(SS_SRC_FILE, __LINE__, rc, nullptr);
        }
        ss_rc_assert(root != nullptr, rc);
        ss_assert(root->n_addr > 3);
        alignas(8) ss_byte_t kb[32];
        dbe_bkey_t* s = dbe_bkey_of(kb);
        dbe_bkey_setleaf(s, 0, 0, vtpl_of(sentinel_vtpl));
        dbe_bkey_setcommitted(s);
        rc = dbe_bnode_insertkey(root, s, nullptr, nullptr);
        ss_rc_assert(rc == DBE_RC_SUCC, rc);
    } else {
        root = dbe_bnode_gettrapped(go, rootaddr);
        ss_assert(root != nullptr);
        // The root covers every key value: its first one is the sentinel,
        // at every level.  Any other node written over the root (a leaf of
        // the same tree, a misdirected write) would otherwise hide the
        // rest of the tree without a word.  Checked once, at the open.
        const vtpl_t* v = root->n_count > 0 ? dbe_bkey_getvtpl(dbe_bnode_keyat(root, 0)) : nullptr;
        if (v == nullptr || vtpl_grosslen(v) != sizeof sentinel_vtpl ||
            std::memcmp(v, sentinel_vtpl, sizeof sentinel_vtpl) != 0) {
            (void)misplaced(root, "root", DBE_DADDR_NULL);
            root = nullptr;
        }
        ss_assert(root != nullptr);
    }
    t->b_rootaddr = root->n_addr;
    t->b_rootlevel = root->n_level;
    dbe_bnode_release(root, false);
    return t;
}

dbe_daddr_t dbe_btree_done(dbe_btree_t* t) {
    ss_assert(t->b_gatechk == GATE_CHK);
    dbe_daddr_t a = t->b_rootaddr;
    if (t->b_last.ll_lobuf != nullptr) {
        dbe_bkey_done(t->b_last.ll_lobuf);
        dbe_bkey_done(t->b_last.ll_hibuf);
    }
    if (t->b_filter != nullptr) {
        // Without a table (null words) the delete does nothing.
        dbe_btree_filter_t* f = t->b_filter;
        ::operator delete(f->f_words, filter_align((f->f_mask + 1) * FILTER_LINEBYTES));
        SsMemFree(f);
    }
    t->b_gatechk = SS_CHK_FREED;
    SsMemFree(t);
    return a;
}

void dbe_btree_setgate(dbe_btree_t* t, bool usegate) { t->b_usegate = usegate; }

dbe_btree_filteranswer_t dbe_btree_filterask(dbe_btree_t* t, const vtpl_t* v) {
    const va_t* a;
    const va_t* b = asked_fields(v, &a);
    if (b == nullptr) {
        return DBE_BTREE_FILTER_NONE;
    }
    dbe_btree_filter_t* f = t->b_filter;
    filter_id_t* e = f != nullptr ? filter_id(f, a) : nullptr;
    if (e == nullptr) {
        return f == nullptr || f->f_nids < DBE_BTREE_FILTERKEYIDS ? DBE_BTREE_FILTER_UNKNOWN : DBE_BTREE_FILTER_NONE;
    }
    if (!e->fi_covered) {
        const dbe_cache_t* c = t->b_go->go_cache;
        if (++e->fi_asks < su_svf_getsize(c->cache_file)) {
            return DBE_BTREE_FILTER_NONE;
        }
        e->fi_asks = 0;
        return DBE_BTREE_FILTER_ENTER;
    }
    return filter_bits(f, filter_hash(a, b), false) ? DBE_BTREE_FILTER_MAYBE : DBE_BTREE_FILTER_ABSENT;
}

void dbe_btree_filterprefetch(const dbe_btree_t* t, const vtpl_t* v) {
    const dbe_btree_filter_t* f = filter_taking(t);
    const va_t* a;
    const va_t* b = f != nullptr ? asked_fields(v, &a) : nullptr;
    if (b != nullptr) {
        __builtin_prefetch(filter_line(f, filter_hash(a, b)));
    }
}

namespace {

// The tree's filter record, made when there is none; with its table too
// when table.
dbe_btree_filter_t* filter_of(dbe_btree_t* t, bool table) {
    dbe_btree_filter_t* f = t->b_filter;
    if (f == nullptr) {
        f = static_cast<dbe_btree_filter_t*>(SsMemAlloc(sizeof *f));
        f->f_words = nullptr;
        f->f_mask = 0;
        f->f_nids = 0;
        t->b_filter = f;
    }
    if (table && f->f_words == nullptr) {
        const dbe_cache_t* c = t->b_go->go_cache;
        std::size_t room = std::max(FILTER_MINBYTES, std::size_t{c->cache_nslot} * c->cache_blocksize);
        std::size_t bytes = FILTER_MINBYTES;
        while (bytes * 2 <= room) {
            bytes *= 2;
        }
        std::size_t lines = bytes / FILTER_LINEBYTES;
        // Asks land all over the table: on huge pages its first touches
        // and its TLB entries are a handful, not one per 4 KB.
        f->f_words = static_cast<ss_uint8_t*>(::operator new(bytes, filter_align(bytes)));
        SsMemAdviseHuge(f->f_words, bytes);
        std::memset(f->f_words, 0, bytes);
        f->f_mask = lines - 1;
    }
    return f;
}

}  // namespace

void dbe_btree_filterenter(dbe_btree_t* t, const vtpl_t* k) {
    dbe_btree_filter_t* f = filter_of(t, true);
    ss_uint8_t h;
    if (filter_entryof(k, &h)) {
        filter_set(f, h);
    }
}

void dbe_btree_filtercover(dbe_btree_t* t, const vtpl_t* v, bool clean) {
    const va_t* a = vtpl_firstva(v);
    if (a == nullptr || va_grosslen(a) > sizeof(filter_id_t::fi_bytes)) {
        return;
    }
    dbe_btree_filter_t* f = filter_of(t, clean);
    filter_id_t* known = filter_id(f, a);
    if (known != nullptr) {
        known->fi_covered = known->fi_covered || clean;
        return;
    }
    if (f->f_nids >= DBE_BTREE_FILTERKEYIDS) {
        return;
    }
    filter_id_t& e = f->f_ids[f->f_nids++];
    e.fi_len = va_grosslen(a);
    std::memcpy(e.fi_bytes, va_bytes(a), e.fi_len);
    e.fi_covered = clean;
    e.fi_asks = 0;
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

// ---- paths -----------------------------------------------------------------------

void dbe_btree_getpath(dbe_btree_t* t, const dbe_bkey_t* k, int cmpmode, dbe_btree_path_t* path) {
    dbe_gobj_t* go = t->b_go;
    dbe_bnode_t* n = bnode_get(go, t->b_rootaddr, DBE_CACHE_READWRITE);
    path->p_len = 0;
    path->p_nodes[path->p_len++] = n;
    while (n->n_level > 0) {
        ss_assert(path->p_len < DBE_BTREE_MAXPATH);
        dbe_daddr_t child = dbe_bnode_findchild(n, k, cmpmode);
        n = dbe_btree_reachchild(go, child, n->n_level, DBE_CACHE_READWRITE);
        if (n->n_unplaced) {
            (void)dbe_btree_placechild(go, t->b_rootaddr, path->p_nodes, path->p_len, n);
        }
        path->p_nodes[path->p_len++] = n;
    }
}

void dbe_btree_releasepath(dbe_btree_t* t, dbe_btree_path_t* path) {
    for (int i = path->p_len - 1; i >= 0; i--) {
        dbe_bnode_t* n = path->p_nodes[i];
        if (i > 0 && n->n_count == 0) {
            shape_changed(t);
            dbe_bnode_free(n);
        } else {
            dbe_bnode_release(n, false);
        }
    }
    path->p_len = 0;
}

int dbe_btree_relocatepath(dbe_btree_t* t, dbe_btree_path_t* path) {
    dbe_gobj_t* go = t->b_go;
    ss_uint4_t cur = dbe_gobj_getcpnum(go);
    for (int i = path->p_len - 1; i >= 0; i--) {
        dbe_bnode_t* n = path->p_nodes[i];
        if (n->n_cpnum == cur) {
            break;
        }
        // The node and its entry in the parent get a new address.
        shape_changed(t);
        dbe_daddr_t newaddr;
        int rc;
        dbe_bnode_t* r = dbe_bnode_relocate(n, &newaddr, &rc);
        if (r == nullptr) {
            return rc;
        }
        path->p_nodes[i] = r;
        dbe_bnode_setcpnum(r, cur);
        if (i == 0) {
            t->b_rootaddr = newaddr;
        } else {
            dbe_bnode_setchildaddr(path->p_nodes[i - 1], dbe_bnode_keyat(r, 0), newaddr);
        }
    }
    return DBE_RC_SUCC;
}

int dbe_btree_newroot(dbe_btree_t* t, dbe_bnode_t* oldroot, const dbe_bkey_t* sep) {
    changed(t);
    dbe_gobj_t* go = t->b_go;
    int rc;
    dbe_bnode_t* r = dbe_bnode_create(go, &rc);
    if (r == nullptr) {
        return rc;
    }
    dbe_bnode_setlevelabove(r, oldroot);
    dbe_bkey_t* first = dbe_bkey_initindexkey(go->go_bkeyinfo, dbe_bnode_keyat(oldroot, 0));
    dbe_bkey_setaddr(first, static_cast<ss_int4_t>(oldroot->n_addr));
    rc = dbe_bnode_insertkey(r, first, nullptr, nullptr);
    dbe_bkey_done(first);
    if (rc == DBE_RC_SUCC) {
        rc = dbe_bnode_insertkey(r, sep, nullptr, nullptr);
    }
    if (rc == DBE_RC_SUCC) {
        t->b_rootaddr = r->n_addr;
        t->b_rootlevel = r->n_level;
    }
    shape_changed(t);
    dbe_bnode_release(r, false);
    return rc;
}

int dbe_btree_insertpath(dbe_btree_t* t, dbe_btree_path_t* path, const dbe_bkey_t* k) {
    changed(t);
    dbe_btree_filter_t* f = filter_taking(t);
    ss_uint8_t h;
    if (f != nullptr && filter_entryof(dbe_bkey_getvtpl(k), &h)) {
        filter_set(f, h);
    }
    return insert_path(t, path, k, nullptr, nullptr);
}

int dbe_btree_deletepath(dbe_btree_t* t, dbe_btree_path_t* path, const dbe_bkey_t* k, int cmpmode,
                         bool deleteblobs, bool* p_collapse) {
    changed(t);
    int i = path->p_len - 1;
    int rc = dbe_bnode_deletekey(path->p_nodes[i], k, cmpmode, true, deleteblobs);
    while (rc == DBE_RC_NODEEMPTY) {
        // An emptied node: its entry leaves the parent.
        shape_changed(t);
        i--;
        ss_assert(i >= 0);
        rc = dbe_bnode_deletekey(path->p_nodes[i], k, cmpmode, true, deleteblobs);
    }
    *p_collapse = t->b_rootlevel > 0 && path->p_nodes[0]->n_count == 1;
    return rc;
}

void dbe_btree_collapse(dbe_btree_t* t) {
    changed(t);
    dbe_gobj_t* go = t->b_go;
    dbe_bnode_t* r = bnode_get(go, t->b_rootaddr, DBE_CACHE_READWRITE);
    while (r->n_level > 0 && r->n_count == 1) {
        shape_changed(t);
        dbe_daddr_t child = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(dbe_bnode_keyat(r, 0)));
        int level = r->n_level;
        dbe_bnode_free(r);
        r = dbe_btree_reachchild(go, child, level, DBE_CACHE_READWRITE);
        t->b_rootaddr = child;
        t->b_rootlevel = level - 1;
    }
    dbe_bnode_release(r, false);
}

// ---- insert and delete -----------------------------------------------------------

namespace {

int insert_into(dbe_btree_t* t, const dbe_bkey_t* k, bool* p_lonedelmark, ss_uint4_t* p_shares) {
    changed(t);
    if (p_lonedelmark != nullptr) {
        *p_lonedelmark = false;
    }
    dbe_bnode_t* leaf = reach_leaf(t, k);
    int rc = dbe_bnode_insertkey(leaf, k, p_lonedelmark, nullptr, p_shares);
    dbe_bnode_release(leaf, false);
    if (p_shares != nullptr && rc == DBE_RC_SUCC && p_shares[0] != DBE_BNODE_NOSHARE &&
        p_shares[1] != DBE_BNODE_NOSHARE) {
        t->b_notedchange = t->b_lastchange;
        t->b_notedshares[0] = p_shares[0];
        t->b_notedshares[1] = p_shares[1];
    }
    if (rc != DBE_RC_NODESPLIT && rc != DBE_RC_NODERELOCATE) {
        return rc;
    }
    dbe_btree_path_t path;
    dbe_btree_getpath(t, k, 1, &path);
    if (rc == DBE_RC_NODERELOCATE) {
        rc = dbe_btree_relocatepath(t, &path);
        if (rc == DBE_RC_SUCC) {
            rc = dbe_btree_insertpath(t, &path, k);
        }
    } else if (path.p_len > 1 && last_ranged(t) &&
               t->b_last.ll_addr == path.p_nodes[path.p_len - 1]->n_addr) {
        // The remembered leaf splits: its range may carry over.
        alignas(8) ss_byte_t sb[KEYBUF];
        dbe_bkey_t* sep = dbe_bkey_of(sb);
        bool leafonly;
        rc = insert_path(t, &path, k, sep, &leafonly);
        if (leafonly) {
            after_leafsplit(t, &path, k, sep);
        }
    } else {
        rc = dbe_btree_insertpath(t, &path, k);
    }
    dbe_btree_releasepath(t, &path);
    return rc;
}

// insert_into with k entered into the tree's filter: its line is fetched
// while the insert runs.
int insert_shares(dbe_btree_t* t, const dbe_bkey_t* k, bool* p_lonedelmark, ss_uint4_t* p_shares) {
    dbe_btree_filter_t* f = filter_taking(t);
    ss_uint8_t h;
    if (f == nullptr || !filter_entryof(dbe_bkey_getvtpl(k), &h)) {
        return insert_into(t, k, p_lonedelmark, p_shares);
    }
    __builtin_prefetch(filter_line(f, h), 1);
    int rc = insert_into(t, k, p_lonedelmark, p_shares);
    filter_set(f, h);
    return rc;
}

}  // namespace

int dbe_btree_insert(dbe_btree_t* t, const dbe_bkey_t* k, bool* p_lonedelmark) {
    return insert_shares(t, k, p_lonedelmark, nullptr);
}

int dbe_btree_insertnoted(dbe_btree_t* t, const dbe_bkey_t* k) {
    ss_uint4_t shares[2];
    return insert_shares(t, k, nullptr, shares);
}

ss_uint8_t dbe_btree_notedshares(const dbe_btree_t* t, ss_uint4_t* p_shares) {
    if (t->b_notedchange == 0 || t->b_notedchange != t->b_lastchange) {
        return 0;
    }
    p_shares[0] = t->b_notedshares[0];
    p_shares[1] = t->b_notedshares[1];
    return t->b_notedchange;
}

int dbe_btree_delete(dbe_btree_t* t, const dbe_bkey_t* k) { return delete_mode(t, k, 1, false); }
int dbe_btree_deletefreeblobs(dbe_btree_t* t, const dbe_bkey_t* k) { return delete_mode(t, k, 1, true); }
int dbe_btree_deletevalue(dbe_btree_t* t, const dbe_bkey_t* k) { return delete_mode(t, k, 0, true); }

int dbe_btree_deletefrontrun(dbe_btree_t* t, const dbe_bkey_t* const* keys, int nkeys, int* p_done) {
    *p_done = 0;
    if (nkeys < 2) {
        return DBE_RC_SUCC;
    }
    // The leaf a front delete of the first key value would take; a leaf
    // that keys[0] does not begin is left to the deletes one by one.
    dbe_bnode_t* leaf = reach_front(t, keys[0]);
    if (leaf == nullptr) {
        leaf = reach_leaf(t, keys[0]);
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
        changed(t);
    }
    *p_done = static_cast<int>(done);
    // As after a front delete: the next key value is the leaf's first.
    t->b_last.ll_front = done > 0 && last_valid(t) && t->b_last.ll_addr == addr;
    return rc;
}

bool dbe_btree_exists(dbe_btree_t* t, const dbe_bkey_t* k) {
    dbe_gobj_t* go = t->b_go;
    dbe_bnode_t* n = dbe_bnode_gettrapped(go, t->b_rootaddr);
    if (n == nullptr) {
        return false;
    }
    while (n->n_level > 0) {
        dbe_daddr_t child = dbe_bnode_findchild(n, k, 1);
        dbe_bnode_t* c = dbe_btree_reachchild(go, child, n->n_level, DBE_CACHE_READONLY);
        dbe_bnode_release(n, false);
        if (c == nullptr || (c->n_unplaced && !dbe_btree_placechild(go, t->b_rootaddr, nullptr, 0, c))) {
            return false;
        }
        n = c;
    }
    bool found = dbe_bnode_keyexists(n, k);
    dbe_bnode_release(n, false);
    return found;
}

// ---- check -----------------------------------------------------------------------

namespace {

struct checker_t {
    dbe_gobj_t* go;
    std::FILE* fp;
    bool leftmost;
};

// Checks the subtree at n (held; released here) whose keys must be at or
// above lo (null: none) and below hi (null: none).
bool check_node(checker_t* c, dbe_bnode_t* n, const dbe_bkey_t* lo, const dbe_bkey_t* hi) {
    dbe_gobj_t* go = c->go;
    long addr = static_cast<long>(n->n_addr);
    int level = n->n_level;
    ss_uint4_t count = n->n_count;
    bool ok = true;
    if (count == 0) {
        SsFPrintf(c->fp, "Bad index block at address %ld, level %d\n", addr, level);
        ok = false;
    }
    std::size_t ks = go->go_bkeyinfo->ki_maxkeylen;
    dbe_bkey_t** keys = static_cast<dbe_bkey_t**>(SsMemCalloc(count + 1, sizeof(dbe_bkey_t*)));
    for (ss_uint4_t i = 0; ok && i < count; i++) {
        keys[i] = dbe_bkey_of(SsMemAlloc(ks));
        dbe_bnode_fullkeyat(n, i, keys[i]);
        // The first entry of an internal node stands for everything below.
        bool boundlo = lo != nullptr && (level == 0 || i > 0);
        if ((i > 0 && dbe_bkey_compare(keys[i - 1], keys[i]) >= 0) ||
            (boundlo && dbe_bkey_compare(keys[i], lo) < 0) ||
            (hi != nullptr && dbe_bkey_compare(keys[i], hi) >= 0)) {
            SsFPrintf(c->fp, "Bad key order in index block at address %ld, level %d, key %d\n", addr,
                      level, static_cast<int>(i));
            ok = false;
        }
    }
    if (ok && level == 0 && c->leftmost) {
        const vtpl_t* v = dbe_bkey_getvtpl(keys[0]);
        if (vtpl_grosslen(v) != 3 || std::memcmp(v, sentinel_vtpl, 3) != 0) {
            SsFPrintf(c->fp, "No sentinel in the leftmost leaf at address %ld\n", addr);
            ok = false;
        }
    }
    if (level == 0) {
        c->leftmost = false;
    }
    dbe_daddr_t* child = nullptr;
    if (ok && level > 0) {
        child = static_cast<dbe_daddr_t*>(SsMemAlloc(count * sizeof(dbe_daddr_t)));
        for (ss_uint4_t i = 0; i < count; i++) {
            child[i] = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(keys[i]));
        }
    }
    dbe_bnode_release(n, false);
    for (ss_uint4_t i = 0; ok && child != nullptr && i < count; i++) {
        dbe_bnode_t* cn = dbe_btree_reachchild(go, child[i], level, DBE_CACHE_READONLY);
        if (cn == nullptr) {
            SsFPrintf(c->fp, "Bad index block address %ld found in index leaf at addr %ld, level %d\n",
                      static_cast<long>(child[i]), addr, level);
            ok = false;
            break;
        }
        ok = check_node(c, cn, i == 0 ? lo : keys[i], i + 1 < count ? keys[i + 1] : hi);
    }
    SsMemFree(child);
    for (ss_uint4_t i = 0; i < count; i++) {
        if (keys[i] != nullptr) {
            SsMemFree(keys[i]);
        }
    }
    SsMemFree(keys);
    return ok;
}

}  // namespace

bool dbe_btree_check(dbe_btree_t* t, bool, std::FILE* fp) {
    bool was = dbe_bnode_getindexcheck(t->b_go);
    dbe_bnode_setindexcheck(t->b_go, true);
    checker_t c{t->b_go, fp, true};
    bool ok;
    dbe_bnode_t* root = dbe_bnode_gettrapped(t->b_go, t->b_rootaddr);
    if (root == nullptr || root->n_level != t->b_rootlevel) {
        SsFPrintf(fp, "Illegal index root block address %ld\n", static_cast<long>(t->b_rootaddr));
        if (root != nullptr) {
            dbe_bnode_release(root, false);
        }
        ok = false;
    } else {
        ok = check_node(&c, root, nullptr, nullptr);
    }
    dbe_bnode_setindexcheck(t->b_go, was);
    return ok;
}

// ---- print and key sampling ------------------------------------------------------

namespace {

// The full key values of a held node, expanded once in order (maximum-size
// buffers).
struct nodekeys_t {
    std::size_t n = 0;
    dbe_bkey_t** keys = nullptr;
    nodekeys_t(const dbe_bnode_t* node, const dbe_bkeyinfo_t* ki) {
        n = node->n_count;
        keys = static_cast<dbe_bkey_t**>(SsMemCalloc(n + 1, sizeof(dbe_bkey_t*)));
        // One walk over the stored key values: reaching each by its index
        // walks from the node's start (or its last search-aid sample) again.
        const ss_byte_t* p = dbe_bnode_getkeydata(node);
        for (std::size_t i = 0; i < n; i++) {
            keys[i] = dbe_bkey_init(ki);
            const dbe_bkey_t* stored = dbe_bkey_of(p);
            if (i == 0) {
                dbe_bkey_copy(keys[i], stored);
            } else {
                dbe_bkey_expand(keys[i], keys[i - 1], stored);
            }
            p += dbe_bkey_getlength(stored);
        }
    }
    ~nodekeys_t() {
        for (std::size_t i = 0; i < n; i++) {
            dbe_bkey_done(keys[i]);
        }
        SsMemFree(keys);
    }
    nodekeys_t(const nodekeys_t&) = delete;
    nodekeys_t& operator=(const nodekeys_t&) = delete;
};

struct printer_t {
    dbe_gobj_t* go;
    std::FILE* fp;
    bool keys;
};

// The key values of a node, indented six blanks per level, a "Key id" line
// whenever the key id changes.  SYS_USERS clustering key values show only
// their reference parts.  A protected call: false when it faulted.
bool print_keys(printer_t* p, const dbe_bnode_t* n) {
    return SsDbgCatch([&] {
               nodekeys_t nk(n, p->go->go_bkeyinfo);
               int ni = 6 * (n->n_level < 0 ? 0 : n->n_level > 64 ? 64 : n->n_level);
               long lastid = -2;
               for (std::size_t i = 0; i < nk.n; i++) {
                   long id = dbe_bkey_getkeyid(nk.keys[i]);
                   if (id != lastid) {
                       SsFPrintf(p->fp, "%*sKey id = %ld %s\n", ni, "", id,
                                 dbe_bkey_isclust(nk.keys[i]) ? "Clustering key" : "");
                       lastid = id;
                   }
                   SsFPrintf(p->fp, "%*s  %d:", ni, "", static_cast<int>(i));
                   dbe_bkey_fprintmasked(p->fp, nk.keys[i]);
               }
           }) != 0;
}

// Prints the subtree at n (held; released here).
bool print_node(printer_t* p, dbe_bnode_t* n) {
    long addr = static_cast<long>(n->n_addr);
    int level = n->n_level;
    int count = static_cast<int>(n->n_count);
    int len = static_cast<int>(n->n_len);
    long cpnum = static_cast<long>(n->n_cpnum);
    bool ok = true;
    if (level == 0) {
        SsFPrintf(p->fp, "L[cnt:%d,len:%d,addr:%ld,cpnum:%ld]\n", count, len, addr, cpnum);
        if (p->keys && !print_keys(p, n)) {
            SsFPrintf(p->fp, "Illegal index data block at address %ld, level %d\n", addr, level);
            ok = false;
        }
        dbe_bnode_release(n, false);
        return ok;
    }
    dbe_daddr_t* child = static_cast<dbe_daddr_t*>(SsMemAlloc((n->n_count + 1) * sizeof(dbe_daddr_t)));
    if (SsDbgCatch([&] {
            nodekeys_t nk(n, p->go->go_bkeyinfo);
            for (std::size_t i = 0; i < nk.n; i++) {
                child[i] = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(nk.keys[i]));
            }
        }) == 0) {
        SsFPrintf(p->fp, "Error in index block at address %ld, level %d\n", addr, level);
        SsMemFree(child);
        dbe_bnode_release(n, false);
        return false;
    }
    // The children of the first half, the node itself, the second half; the
    // node stays held for its own print in the middle.
    int half = count / 2;
    for (int i = 0; i < count; i++) {
        if (i == half) {
            SsFPrintf(p->fp, "I%d[cnt:%d,len:%d,addr:%ld,cpnum:%ld]\n", level, count, len, addr, cpnum);
            if (p->keys && !print_keys(p, n)) {
                SsFPrintf(p->fp, "Illegal index block at address %ld, level %d\n", addr, level);
                ok = false;
            }
        }
        dbe_bnode_t* cn = dbe_btree_reachchild(p->go, child[i], level, DBE_CACHE_READONLY);
        if (cn == nullptr) {
            SsFPrintf(p->fp, "Illegal index block address %ld in index leaf at addr %ld, level %d\n",
                      static_cast<long>(child[i]), addr, level);
            ok = false;
            if (!p->keys) {
                break;
            }
            continue;
        }
        if (!print_node(p, cn)) {
            ok = false;
            if (!p->keys) {
                break;
            }
        }
    }
    SsMemFree(child);
    dbe_bnode_release(n, false);
    return ok;
}

struct sampler_t {
    dbe_gobj_t* go;
    dbe_bkey_t* b;   // full key values of the range's ends
    dbe_bkey_t* e;
};

// n sample key values of the subtree at node (held; released here) into
// holders[0..n).  False when a child could not be read: sampling ends.
bool sample_node(sampler_t* s, dbe_bnode_t* node, dynvtpl_t* holders, long n) {
    if (n < 1) {
        dbe_bnode_release(node, false);
        return true;
    }
    nodekeys_t nk(node, s->go->go_bkeyinfo);
    const vtpl_t* bv = dbe_bkey_getvtpl(s->b);
    const vtpl_t* ev = dbe_bkey_getvtpl(s->e);
    if (node->n_level == 0) {
        std::size_t i = 0;
        while (i < nk.n && vtpl_compare(dbe_bkey_getvtpl(nk.keys[i]), bv) < 0) {
            i++;
        }
        if (i < nk.n && vtpl_compare(dbe_bkey_getvtpl(nk.keys[i]), ev) < 0) {
            long c = 0;
            if (n > 9) {
                for (std::size_t j = i; j < nk.n && vtpl_compare(dbe_bkey_getvtpl(nk.keys[j]), ev) < 0; j++) {
                    c++;
                }
            }
            if (c > 10 && c >= n) {
                long step = c / n > 10 ? c / n : 10;
                long taken = 0;
                // The leaf's last key value is never taken.
                for (std::size_t j = i; taken < n && j < i + static_cast<std::size_t>(c) && j + 1 < nk.n; j++) {
                    if (static_cast<long>(j) % step == 0) {
                        dynvtpl_setvtpl(&holders[taken++], dbe_bkey_getvtpl(nk.keys[j]));
                    }
                }
            } else {
                dynvtpl_setvtpl(&holders[0], dbe_bkey_getvtpl(nk.keys[i]));
            }
        }
        dbe_bnode_release(node, false);
        return true;
    }
    // The children whose ranges meet [B, E).
    std::size_t f = 0;
    while (f < nk.n && dbe_bkey_compare(nk.keys[f], s->b) < 0) {
        f++;
    }
    std::size_t first = 0;
    if (f == nk.n) {
        first = nk.n - 1;
    } else if (f > 0 && dbe_bkey_compare(s->b, nk.keys[f]) < 0) {
        first = f - 1;
    } else {
        first = f;
    }
    long addr = static_cast<long>(node->n_addr);
    int level = node->n_level;
    std::vector<dbe_daddr_t> children;
    children.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(nk.keys[first])));
    for (std::size_t i = first + 1; i < nk.n && dbe_bkey_compare(nk.keys[i], s->e) < 0; i++) {
        children.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(nk.keys[i])));
    }
    dbe_bnode_release(node, false);
    long c = static_cast<long>(children.size());
    auto sample_child = [&](long k, dynvtpl_t* h, long m) {
        dbe_daddr_t a = children[static_cast<std::size_t>(k)];
        dbe_bnode_t* cn = dbe_btree_reachchild(s->go, a, level, DBE_CACHE_READONLY);
        if (cn == nullptr) {
            SsDbgPrintf("Bad index block address %ld found in index leaf at addr %ld, level %d\n",
                        static_cast<long>(a), addr, level);
            return false;
        }
        return sample_node(s, cn, h, m);
    };
    if (c >= n) {
        for (long k = 0; k < n; k++) {
            if (!sample_child(k * c / n, &holders[k], 1)) {
                return false;
            }
        }
    } else {
        for (long k = 0; k < c; k++) {
            long at = k * n / c;
            if (at >= n) {
                break;
            }
            if (!sample_child(k, &holders[at], n / c)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool dbe_btree_print(std::FILE* fp, dbe_btree_t* t, bool keys) {
    bool was = dbe_bnode_getindexcheck(t->b_go);
    dbe_bnode_setindexcheck(t->b_go, true);
    printer_t p{t->b_go, fp, keys};
    bool ok;
    dbe_bnode_t* root = dbe_bnode_gettrapped(t->b_go, t->b_rootaddr);
    if (root == nullptr) {
        SsFPrintf(fp, "Illegal index root block address %ld\n", static_cast<long>(t->b_rootaddr));
        ok = false;
    } else {
        ok = print_node(&p, root);
    }
    dbe_bnode_setindexcheck(t->b_go, was);
    return ok;
}

void dbe_btree_samplekeys(dbe_btree_t* t, const vtpl_t* begin, const vtpl_t* end, dynvtpl_t* holders, int n) {
    if (n < 1) {
        return;
    }
    dbe_bkeyinfo_t* ki = t->b_go->go_bkeyinfo;
    ss_uint4_t maxlen = dbe_bkey_getmaxvtpllen(dbe_bkeyinfo_getmaxkeylen(ki));
    if (vtpl_grosslen(begin) > maxlen || vtpl_grosslen(end) > maxlen) {
        // A bound no key value can be: the range is not an index range.
        return;
    }
    sampler_t s{t->b_go, dbe_bkey_initleaf(ki, 0, 0, begin), dbe_bkey_initleaf(ki, 0, 0, end)};
    dbe_bnode_t* root = dbe_bnode_gettrapped(t->b_go, t->b_rootaddr);
    if (root != nullptr) {
        (void)sample_node(&s, root, holders, n);
    }
    dbe_bkey_done(s.b);
    dbe_bkey_done(s.e);
}
