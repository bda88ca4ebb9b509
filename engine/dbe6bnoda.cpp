// dbe6bnoda: the search aid of a node object: some of its key values in
// full (samples), kept in the object's own allocation, that a node search
// halves over before it walks on from the last sample below its key.  The
// plain path it shortens (the walk from the first key value, and every
// change of a node's bytes) is dbe6bnod.cpp; with no aid the searches walk.
// Contract in dbe6bnod.h and dbe6bnodint.h.
#include <algorithm>
#include <cstring>

#include "engine/dbe6bnod.h"
#include "engine/dbe6bnodint.h"
#include "services/ssdebug.h"
#include "types/uti0vai.h"
#include "types/uti0vtpb.h"

namespace dbe_bnode_int {

// ---- sample index ------------------------------------------------------------------
//
// A node search walks the key values in order, because each is stored
// against the one before it.  A node object that is searched again and
// again keeps a search aid beside it: every few key values (a sample) in
// full, with the key value's index and place in the node.  A search first
// compares its key with the samples by halving, then walks on from the
// last sample below it, in the compare state that walk would have had
// there: the state after a key value depends only on that key value (how
// much of the search key it shares), so a full compare against the sample
// gives the same state as the walk up to it.  The tie-break of equal
// v-tuples reads only the stored key value's header, which lies in the
// node.
//
// The samples follow every change this module makes to the node: an insert
// moves the samples behind it and may make the new key value a sample, a
// removal moves them back and drops a sample that was removed, a split
// keeps the lower half's samples; other changes drop the aid, which is
// built again after a few searches.  Sample bytes live in the
// node object's allocation (the cache frees a node object as one block),
// at most a quarter of the block size; a node whose samples do not fit
// there is walked as before.
//
// Before the aid is built (a leaf freshly read is searched only a few
// times), the key values that inserts and cursor seeks hold in full anyway
// are left as samples (deposits): a partial aid, sorted by index like a
// built one but sparse.  It is used and kept through the same changes as
// a built one; a search walks from the last deposit below its key.

struct sidx_sample_t {
    ss_uint2_t idx;   // index of the key value in the node
    ss_uint2_t off;   // its place: offset from n_keys
    ss_uint2_t koff;  // its full v-tuple: offset in the key bytes
    ss_uint2_t klen;  // gross length of that v-tuple
};

constexpr ss_uint8_t SIDX_NOLEAD = ~static_cast<ss_uint8_t>(0);  // no order prefix has all 64 bits set

// The order prefix of a v-tuple: its first seven units of the order, nine
// bits each, the first one highest.  A data byte b counts b + 2, a field's
// end 1 (below every byte: a shorter field is smaller), the tuple's end 0
// (a tuple equal to the leading fields of a longer one is smaller); field
// headers (their length forms and blob marks) are not part of the order.
// So when the order prefixes of two v-tuples differ, they are in the same
// order as the v-tuples; equal ones decide nothing.
ss_uint8_t sidx_lead(const vtpl_t* v) {
    const ss_byte_t* t = vtpl_bytes(v);
    const ss_byte_t* p = t + 1;
    va_index_t netlen = t[0];
    if (netlen >= VA_LONGVALEN) {
        p = t + 5;
        netlen = ss_le_load4(t + 1);
    }
    const ss_byte_t* e = p + netlen;
    ss_uint8_t x = 0;
    va_index_t left = 7;  // units still to take
    while (p < e) {
        const ss_byte_t* d = p + 1;
        va_index_t len = p[0];
        if (len >= VA_LONGVALEN) {
            d = p + 5;
            len = ss_le_load4(p + 1);
        }
        va_index_t m = len < left ? len : left;
        for (const ss_byte_t* q = d; q < d + m; q++) {
            x = x << 9 | (*q + 2u);
        }
        left -= m;
        if (left == 0) {
            return x;
        }
        x = x << 9 | 1u;
        if (--left == 0) {
            return x;
        }
        p = d + len;
    }
    return x << (9 * left);
}

// The compare state in which a compare from the start leaves a search key
// v that passes a key value whose order prefix first differs from v's at
// unit u (a unit below the prefix's seven): v's first u units are equal to
// that key value's, so the state's position is u, at v's unit u (a data
// byte, or the end of an empty field that follows one the key value ended
// with), the bytes left being those of that unit's field from there on.
void sidx_stateat(vtpl_cmpstate_t* cs, const vtpl_t* v, ss_uint4_t u) {
    const ss_byte_t* p = va_getdataptr(vtpl_va(v));
    ss_uint4_t left = u;
    for (;;) {
        const ss_byte_t* d = p + va_lenlen_h(p[0]);
        va_index_t len = va_netlen_b(p);
        if (left <= len) {
            cs->cs_pos = u;
            cs->cs_left = len - left;
            cs->cs_p = d + left;
            return;
        }
        left -= len + 1;
        p = d + len;
    }
}

// The first unit at which two differing order prefixes differ.
inline ss_uint4_t sidx_leaddiff(ss_uint8_t a, ss_uint8_t b) {
    // The top bit of a prefix is never set: unit 0 lies in bits 62..54.
    return static_cast<ss_uint4_t>(__builtin_clzll(a ^ b) - 1) / 9u;
}

}  // namespace dbe_bnode_int

// NONE: no samples; PARTIAL: deposits only (at least one); BUILT: every
// x_stride-th key value at the build, and what the changes since left.
enum : ss_uint4_t { SIDX_NONE = 0, SIDX_BUILT = 1, SIDX_REFUSED = 2, SIDX_PARTIAL = 3 };

// Aligned for the 8-byte order prefixes that follow its samples.
struct alignas(8) dbe_bnode_sidx_t {
    ss_uint4_t x_state;
    ss_uint4_t x_nsearch;  // searches since the aid was dropped
    ss_uint4_t x_n;        // samples
    ss_uint4_t x_stride;   // key values between samples when built; of a partial
                           // aid the least distance of a deposit to its neighbours
    ss_uint4_t x_kused;
    ss_uint4_t x_kroom;
    int x_hint;            // the last search ended before the first sample (-1), after the last (1), else 0
    ss_uint4_t x_at;       // the array place of the first sample not below the last search's key
};

namespace dbe_bnode_int {

constexpr ss_uint4_t SIDX_MAXSAMPLES = 64;
constexpr ss_uint4_t SIDX_MINKEYS = 24;    // smaller nodes are walked
// Searches of a node before its aid is built (the build costs about as
// much as eight walks of a leaf): an internal node is searched
// on every descent, a leaf read for one search or two (a random insert's
// check and merge) would pay for an aid it never uses.
constexpr ss_uint4_t SIDX_BUILDAFTER_INTERNAL = 2;
constexpr ss_uint4_t SIDX_BUILDAFTER_LEAF = 8;
constexpr ss_uint4_t SIDX_MINSTRIDE = 8;
// A deposit lies at least this many key values from the samples beside it
// (a walk that short costs less than keeping the sample); the distance
// doubles whenever the samples of a partial aid are thinned.
constexpr ss_uint4_t SIDX_DEPOSITGAP = 4;
// The largest sample room (a quarter of the largest block).
constexpr ss_uint4_t SIDX_MAXROOM = 32768 / 4;

inline bool sidx_has(const dbe_bnode_sidx_t* x) {
    return x != nullptr && (x->x_state == SIDX_BUILT || x->x_state == SIDX_PARTIAL);
}

inline sidx_sample_t* sidx_samples(dbe_bnode_sidx_t* x) { return reinterpret_cast<sidx_sample_t*>(x + 1); }
// The order prefixes of the samples' v-tuples, beside the samples (each at
// its sample's array place, SIDX_NOLEAD until a probe needs it): the
// samples stay small for the moves and shifts of the node's changes.
inline ss_uint8_t* sidx_leads(dbe_bnode_sidx_t* x) {
    return reinterpret_cast<ss_uint8_t*>(sidx_samples(x) + SIDX_MAXSAMPLES);
}
inline ss_byte_t* sidx_keys(dbe_bnode_sidx_t* x) { return reinterpret_cast<ss_byte_t*>(sidx_leads(x) + SIDX_MAXSAMPLES); }

std::size_t sidx_keyroom(const dbe_gobj_t* go) { return go != nullptr ? go->go_blocksize / 4 : 0; }

std::size_t sidx_size(std::size_t keyroom) {
    return sizeof(dbe_bnode_sidx_t) + SIDX_MAXSAMPLES * (sizeof(sidx_sample_t) + sizeof(ss_uint8_t)) + keyroom;
}

void sidx_initroom(const dbe_bnode_t* n, std::size_t room) {
    n->n_sidx->x_kroom = static_cast<ss_uint4_t>(room);
    sidx_drop(n);
}

void sidx_drop(const dbe_bnode_t* n) {
    // The last key value the read check built no longer holds.
    dbe_bnode_droplastfull(const_cast<dbe_bnode_t*>(n));
    dbe_bnode_sidx_t* x = n->n_sidx;
    if (x == nullptr) {
        return;
    }
    x->x_state = SIDX_NONE;
    x->x_nsearch = 0;
    x->x_n = 0;
    x->x_kused = 0;
    x->x_hint = 0;
}

// The last sample at or before index i (its array place), or -1.
int sidx_atorbefore(const dbe_bnode_sidx_t* x, ss_uint4_t i) {
    const sidx_sample_t* smp = sidx_samples(const_cast<dbe_bnode_sidx_t*>(x));
    ss_uint4_t lo = 0;
    ss_uint4_t hi = x->x_n;  // smp[lo..hi) holds the first sample above i
    while (lo < hi) {
        ss_uint4_t mid = lo + (hi - lo) / 2;
        if (smp[mid].idx <= i) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return static_cast<int>(lo) - 1;
}

// Moves n samples by didx key values and dbytes bytes (the byte move may
// wrap: offsets stay below the block size).
void sidx_shift(sidx_sample_t* s, ss_uint4_t n, int didx, ss_uint4_t dbytes) {
    for (ss_uint4_t m = 0; m < n; m++) {
        s[m].idx = static_cast<ss_uint2_t>(s[m].idx + didx);
        s[m].off = static_cast<ss_uint2_t>(s[m].off + dbytes);
    }
}

// Appends a sample at array place j (the samples from j on move up);
// false when there is no room.
bool sidx_put(dbe_bnode_sidx_t* x, ss_uint4_t j, ss_uint4_t idx, ss_uint4_t off, const vtpl_t* v) {
    ss_uint4_t len = vtpl_grosslen(v);
    if (x->x_n >= SIDX_MAXSAMPLES || x->x_kused + len > x->x_kroom) {
        return false;
    }
    sidx_sample_t* s = sidx_samples(x);
    ss_uint8_t* leads = sidx_leads(x);
    if (j < x->x_n) {  // appends, the common put, move nothing
        std::memmove(s + j + 1, s + j, (x->x_n - j) * sizeof(sidx_sample_t));
        std::memmove(leads + j + 1, leads + j, (x->x_n - j) * sizeof(ss_uint8_t));
    }
    s[j] = {static_cast<ss_uint2_t>(idx), static_cast<ss_uint2_t>(off), static_cast<ss_uint2_t>(x->x_kused),
            static_cast<ss_uint2_t>(len)};
    leads[j] = SIDX_NOLEAD;
    std::memcpy(sidx_keys(x) + x->x_kused, v, len);
    x->x_kused += len;
    x->x_n++;
    return true;
}

void sidx_build(const dbe_bnode_t* n) {
    dbe_bnode_sidx_t* x = n->n_sidx;
    sidx_drop(n);
    ss_uint4_t count = n->n_count;
    ss_uint4_t stride = (count + SIDX_MAXSAMPLES * 3 / 4 - 1) / (SIDX_MAXSAMPLES * 3 / 4);
    if (stride < SIDX_MINSTRIDE) {
        stride = SIDX_MINSTRIDE;
    }
    x->x_stride = stride;
    expander_t ex(n);
    for (; ex.i < count; ex.step()) {
        dbe_bkey_t* full = ex.expand_here();
        if (ex.i % stride == 0 &&
            !sidx_put(x, x->x_n, ex.i, static_cast<ss_uint4_t>(ex.p - n->n_keys), dbe_bkey_getvtpl(full))) {
            sidx_drop(n);
            x->x_state = SIDX_REFUSED;
            return;
        }
    }
    x->x_state = SIDX_BUILT;
}

// The aid of a node about to be searched: built when the node has been
// searched often enough since its last unfollowed change (a small node
// is walked; the samples it kept from a split or deposits are used).  A
// partial aid holds at least one sample.
bool sidx_ready(const dbe_bnode_t* n) {
    dbe_bnode_sidx_t* x = n->n_sidx;
    if (x == nullptr || x->x_state == SIDX_REFUSED) {
        return false;
    }
    if (x->x_state == SIDX_BUILT) {
        return x->x_n > 0;
    }
    // A leaf with deposits is built only after its searches walked far
    // from them often (counted by the scan): its seeks and inserts go on
    // leaving samples where its searches land, for less than a build costs
    // (a leaf's build is about fourteen walks of it, and a shuffled load's
    // sweeps read most leaves afresh, search each a few times and would
    // build it again on its next read).  An internal node takes no
    // deposits of seeks and is searched on every descent.
    if (x->x_state == SIDX_PARTIAL && n->n_level == 0) {
        if (x->x_nsearch < SIDX_BUILDAFTER_LEAF || n->n_go->go_hooks.h_noaidbuild) {
            return true;
        }
    } else if (n->n_count < SIDX_MINKEYS || n->n_go->go_hooks.h_noaidbuild ||
               ++x->x_nsearch < (n->n_level > 0 ? SIDX_BUILDAFTER_INTERNAL : SIDX_BUILDAFTER_LEAF)) {
        return x->x_n > 0;  // the deposits so far
    }
    sidx_build(n);
    return x->x_state == SIDX_BUILT && x->x_n > 0;
}

// Room for a sample of len key bytes in a partial aid.  When the samples
// or their bytes are full, every second sample goes (the last one stays:
// appends lean on it), the key bytes left are packed, and deposits keep
// twice the distance from then on.  Bounded by the room's size.
inline bool sidx_hasroom(const dbe_bnode_sidx_t* x, ss_uint4_t len) {
    return x->x_n < SIDX_MAXSAMPLES && x->x_kused + len <= x->x_kroom;
}

[[gnu::noinline]] bool sidx_thin(dbe_bnode_sidx_t* x, ss_uint4_t len) {
    if (x->x_n < 2) {
        return false;
    }
    ss_assert(x->x_kroom <= SIDX_MAXROOM);
    alignas(8) ss_byte_t packed[SIDX_MAXROOM];
    sidx_sample_t* s = sidx_samples(x);
    const ss_byte_t* keys = sidx_keys(x);
    ss_uint4_t w = 0;
    ss_uint4_t used = 0;
    for (ss_uint4_t m = 0; m < x->x_n; m++) {
        if (m % 2 == 0 || m + 1 == x->x_n) {
            std::memcpy(packed + used, keys + s[m].koff, s[m].klen);
            s[w] = s[m];
            sidx_leads(x)[w] = sidx_leads(x)[m];
            s[w].koff = static_cast<ss_uint2_t>(used);
            used += s[m].klen;
            w++;
        }
    }
    std::memcpy(sidx_keys(x), packed, used);
    x->x_n = w;
    x->x_kused = used;
    x->x_stride *= 2;
    return sidx_hasroom(x, len);
}

inline bool sidx_makeroom(dbe_bnode_sidx_t* x, ss_uint4_t len) {
    return sidx_hasroom(x, len) || sidx_thin(x, len);
}

// The node's aid takes deposits: it is not built (nor refused) and the node
// holds enough key values.
inline bool sidx_takesdeposits(const dbe_bnode_t* n) {
    const dbe_bnode_sidx_t* x = n->n_sidx;
    return x != nullptr && (x->x_state == SIDX_NONE || x->x_state == SIDX_PARTIAL) && n->n_count >= SIDX_MINKEYS;
}

// Leaves the key value v, which the caller holds in full at index i and
// place off, as a sample of an aid that is not built, unless a sample
// lies nearer than the deposit distance; j is the array place of the
// first sample behind i (no sample lies at i).  No allocation: one copy of
// v (and now and then a thinning of the samples).
void sidx_depositat(const dbe_bnode_t* n, ss_uint4_t i, ss_uint4_t off, const vtpl_t* v, ss_uint4_t j) {
    dbe_bnode_sidx_t* x = n->n_sidx;
    if (!sidx_takesdeposits(n)) {
        return;
    }
    if (x->x_state == SIDX_NONE) {
        x->x_stride = SIDX_DEPOSITGAP;
    }
    const sidx_sample_t* s = sidx_samples(x);
    if ((j > 0 && i - s[j - 1].idx < x->x_stride) || (j < x->x_n && s[j].idx - i < x->x_stride)) {
        return;
    }
    ss_uint4_t len = vtpl_grosslen(v);
    if (!sidx_hasroom(x, len)) {
        if (!sidx_thin(x, len)) {
            return;
        }
        j = static_cast<ss_uint4_t>(sidx_atorbefore(x, i) + 1);
    }
    (void)sidx_put(x, j, i, off, v);
    x->x_state = SIDX_PARTIAL;
}

// The same for a key value whose neighbours among the samples are not known.
void sidx_deposit(const dbe_bnode_t* n, ss_uint4_t i, ss_uint4_t off, const vtpl_t* v) {
    dbe_bnode_sidx_t* x = n->n_sidx;
    if (!sidx_takesdeposits(n)) {
        return;
    }
    int b = sidx_atorbefore(x, i);
    if (b >= 0 && sidx_samples(x)[b].idx == i) {
        return;  // i is a sample
    }
    sidx_depositat(n, i, off, v, static_cast<ss_uint4_t>(b + 1));
}

// A search of n walked far from where its aid let it start.
void sidx_longwalk(const dbe_bnode_t* n) {
    dbe_bnode_sidx_t* x = n->n_sidx;
    if (x != nullptr && x->x_state == SIDX_PARTIAL && n->n_level == 0) {
        x->x_nsearch++;
    }
}

// The samples after the key value k was put at index i and place off with
// stored length klen, its successor (old index i) now stored in nslen
// bytes instead of slen; the search that found i was the node's last one.
// The new key value becomes a sample when the samples around it lie too
// far apart.
void sidx_onappend(const dbe_bnode_t* n, ss_uint4_t off, ss_uint4_t klen, const vtpl_t* k) {
    dbe_bnode_sidx_t* x = n->n_sidx;
    if (sidx_has(x)) {
        // Where a search for k would have left the aid: behind its last
        // sample.
        x->x_at = x->x_n;
        x->x_hint = 1;
    }
    sidx_oninsert(n, n->n_count - 1, off, klen, 0, 0, k);
}

void sidx_oninsert(const dbe_bnode_t* n, ss_uint4_t i, ss_uint4_t off, ss_uint4_t klen, ss_uint4_t slen,
                   ss_uint4_t nslen, const vtpl_t* k) {
    // The last key value the read check built no longer holds.
    dbe_bnode_droplastfull(const_cast<dbe_bnode_t*>(n));
    dbe_bnode_sidx_t* x = n->n_sidx;
    if (!sidx_has(x)) {
        if (x != nullptr) {
            sidx_depositat(n, i, off, k, 0);  // no samples (a refused aid stays refused while the object lives)
        }
        return;
    }
    sidx_sample_t* s = sidx_samples(x);
    // The first sample at or after i, as the search left it: the walk to i
    // started behind the sample before it and stopped at the latest at the
    // sample the search key is not above.  The samples from it on move.
    ss_uint4_t j = x->x_at;
    ss_dassert(j == static_cast<ss_uint4_t>(i == 0 ? 0 : sidx_atorbefore(x, i - 1) + 1));
    ss_uint4_t m = j;
    if (m < x->x_n && s[m].idx == i) {
        s[m].off = static_cast<ss_uint2_t>(s[m].off + klen);
        s[m].idx++;
        m++;
    }
    sidx_shift(s + m, x->x_n - m, 1, klen + nslen - slen);
    if (j == x->x_n && i + 1 == n->n_count && j > 0) {
        // An append: the new last key value becomes the last sample, so that
        // the next append is placed by one compare with it.  The sample of
        // the key value before it is dropped again while the sample before
        // that one lies near enough (its key bytes, the last ones stored, are
        // given back).  Appends leave a partial aid as sparse as a built one:
        // removals move fewer samples.
        const sidx_sample_t& t = s[j - 1];
        ss_uint4_t spacing = x->x_state == SIDX_PARTIAL && x->x_stride < SIDX_MINSTRIDE ? SIDX_MINSTRIDE
                                                                                        : x->x_stride;
        if (t.idx + 1u == i && j >= 2 && i - s[j - 2].idx <= spacing &&
            t.koff + t.klen == x->x_kused) {
            x->x_kused -= t.klen;
            x->x_n--;
            j--;
        }
        if (x->x_state == SIDX_PARTIAL) {
            if (sidx_makeroom(x, vtpl_grosslen(k))) {
                (void)sidx_put(x, x->x_n, i, off, k);
            }
        } else if (!sidx_put(x, j, i, off, k) && i - s[j - 1].idx > 4 * x->x_stride) {
            sidx_drop(n);
        }
        return;
    }
    if (x->x_state == SIDX_PARTIAL) {
        sidx_depositat(n, i, off, k, j);  // behind i the samples have moved on
        return;
    }
    // The key values between the samples around the new one (the count is
    // already one up).
    ss_uint4_t before = j == 0 ? 0 : s[j - 1].idx + 1u;
    ss_uint4_t after = j == x->x_n ? n->n_count : s[j].idx;
    ss_uint4_t gap = after - before;
    // Behind the last sample a sequential insert lands again and again:
    // samples lie closer there.
    ss_uint4_t limit = j == x->x_n ? x->x_stride / 2 : 2 * x->x_stride;
    if (gap > limit || j == 0) {
        if (!sidx_put(x, j, i, off, k) && gap > 4 * x->x_stride) {
            sidx_drop(n);
        }
    }
}

// The samples after the key value at index i and place off (stored in xlen
// bytes) was removed, its successor now stored in nslen bytes instead of
// slen (no successor: both 0).
void sidx_onremove(const dbe_bnode_t* n, ss_uint4_t i, ss_uint4_t off, ss_uint4_t xlen, ss_uint4_t slen,
                   ss_uint4_t nslen) {
    // The last key value the read check built no longer holds.
    dbe_bnode_droplastfull(const_cast<dbe_bnode_t*>(n));
    dbe_bnode_sidx_t* x = n->n_sidx;
    if (!sidx_has(x)) {
        return;  // a refused aid stays refused while the object lives
    }
    sidx_sample_t* s = sidx_samples(x);
    ss_uint4_t m = static_cast<ss_uint4_t>(i == 0 ? 0 : sidx_atorbefore(x, i - 1) + 1);
    ss_uint4_t at = m;  // the samples around the removed key value: at - 1 and at
    if (m < x->x_n && s[m].idx == i) {
        // Its bytes stay unused until the aid is built again.
        std::memmove(s + m, s + m + 1, (x->x_n - m - 1) * sizeof(sidx_sample_t));
        ss_uint8_t* leads = sidx_leads(x);
        std::memmove(leads + m, leads + m + 1, (x->x_n - m - 1) * sizeof(ss_uint8_t));
        x->x_n--;
    }
    if (m < x->x_n && s[m].idx == i + 1) {
        s[m].off = static_cast<ss_uint2_t>(off);
        s[m].idx--;
        m++;
    }
    sidx_shift(s + m, x->x_n - m, -1, nslen - xlen - slen);
    // Samples far apart make the walks long: the aid is built again.  Only
    // the gap where the key value was can have grown; the count is already
    // one down.  The gaps of a partial aid are what the deposits left.
    ss_uint4_t before = at == 0 ? 0 : s[at - 1].idx;
    ss_uint4_t after = at < x->x_n ? s[at].idx : n->n_count;
    if (x->x_n == 0 || (x->x_state == SIDX_BUILT && after - before > 4 * x->x_stride)) {
        sidx_drop(n);
    }
}

// Keeps the samples of the first at key values (a split's lower half).
void sidx_truncate(const dbe_bnode_t* n, ss_uint4_t at) {
    // The last key value the read check built no longer holds.
    dbe_bnode_droplastfull(const_cast<dbe_bnode_t*>(n));
    dbe_bnode_sidx_t* x = n->n_sidx;
    if (!sidx_has(x)) {
        return;
    }
    sidx_sample_t* s = sidx_samples(x);
    ss_uint4_t w = 0;
    while (w < x->x_n && s[w].idx < at) {
        w++;
    }
    x->x_n = w;
    if (w == 0) {
        sidx_drop(n);
    }
}

// Sets ex at the last sample at or before index i, with that key value in
// full as its current one (the stored header, the sample's v-tuple): what
// a walk from the first key value would have there.  False when there is
// no such sample (ex is left as it was).
bool sidx_seekexpander(const dbe_bnode_t* n, expander_t* ex, ss_uint4_t i) {
    dbe_bnode_sidx_t* x = n->n_sidx;
    if (!sidx_has(x)) {
        return false;
    }
    int m = sidx_atorbefore(x, i);
    if (m < 0) {
        return false;
    }
    const sidx_sample_t& t = sidx_samples(x)[m];
    const dbe_bkey_t* stored = key_at(n->n_keys + t.off);
    std::memcpy(ex->buf[0].b, stored, dbe_bkey_gethdrlen(stored));
    dbe_bkey_setvtpl(ex->buf[0].k(), vtpl_of(sidx_keys(x) + t.koff));
    ex->cur = 0;
    ex->carried = false;
    ex->p = n->n_keys + t.off;
    ex->i = t.idx;
    return true;
}

// Key value i of n in full in ex (a fresh walk), its predecessor's in
// ex->prevfull(): walked from the last sample before i.
dbe_bkey_t* expand_to(const dbe_bnode_t* n, expander_t* ex, ss_uint4_t i) {
    if (i > 0) {
        (void)sidx_seekexpander(n, ex, i - 1);
    }
    return ex->upto(i);
}

// The upper half of a split of n at index at goes to nn: its first key
// value f (stored whole), then n's key values behind at from byte restoff
// on.  nn gets n's samples of that half, moved, and f as its first.
void sidx_split(const dbe_bnode_t* n, const dbe_bnode_t* nn, ss_uint4_t at, ss_uint4_t restoff, ss_uint4_t flen,
                const vtpl_t* f) {
    // The last key value the read check built no longer holds.
    dbe_bnode_droplastfull(const_cast<dbe_bnode_t*>(n));
    dbe_bnode_sidx_t* x = n->n_sidx;
    dbe_bnode_sidx_t* y = nn->n_sidx;
    sidx_drop(nn);
    if (!sidx_has(x) || y == nullptr) {
        return;
    }
    y->x_stride = x->x_stride;
    bool ok = sidx_put(y, 0, 0, 0, f);
    const sidx_sample_t* smp = sidx_samples(x);
    for (ss_uint4_t m = 0; m < x->x_n && ok; m++) {
        if (smp[m].idx > at) {
            ok = sidx_put(y, y->x_n, smp[m].idx - at, flen + smp[m].off - restoff,
                          vtpl_of(sidx_keys(x) + smp[m].koff));
        }
    }
    if (ok) {
        y->x_state = x->x_state;
    } else {
        sidx_drop(nn);
    }
}

// The place of the key value at index i, walked from the last sample at
// or before it.
ss_byte_t* place_of(const dbe_bnode_t* n, ss_uint4_t i) {
    dbe_bnode_sidx_t* x = n->n_sidx;
    int m = sidx_has(x) ? sidx_atorbefore(x, i) : -1;
    if (m < 0) {
        return pos_of(n, i);
    }
    const sidx_sample_t& t = sidx_samples(x)[m];
    ss_byte_t* p = n->n_keys + t.off;
    for (ss_uint4_t j = t.idx; j < i; j++) {
        p += dbe_bkey_getlength(key_at(p));
    }
    return p;
}

// The scan's start from the samples (dbe6bnodint.h).

int sidx_start(const dbe_bnode_t* n, dbe_bkey_search_t* s, ss_uint4_t* p_i, ss_byte_t** p_p,
               ss_byte_t** p_prev, int* p_first) {
    dbe_bnode_sidx_t* x = n->n_sidx;
    sidx_sample_t* smp = sidx_samples(x);
    ss_byte_t* keys = sidx_keys(x);
    // smp[lo] is below the search key, smp[hi] is not (lo = -1, hi = x_n:
    // none known yet).
    int lo = -1;
    int hi = static_cast<int>(x->x_n);
    // A compare moves only the state's position, bytes left and next byte:
    // each probe starts from the state the search began in, and those three
    // are kept of the state after the last sample passed.
    vtpl_cmpstate_t* cs = &s->bs_cs;
    const ss_uint4_t pos0 = cs->cs_pos;
    const va_index_t left0 = cs->cs_left;
    const ss_byte_t* const p0 = cs->cs_p;
    ss_uint4_t ppos = pos0;
    va_index_t pleft = left0;
    const ss_byte_t* pp = p0;
    // Searches of a node tend to stay at one of its ends (ascending inserts
    // behind the last sample, the merge's deletes in front of the first):
    // when the last search ended there, that sample is tried first.
    int first = x->x_hint;
    if (first == 0 && n->n_seqinscount > 1) {
        first = 1;
    }
    // After the first probe (which compares in full when a hint chose it:
    // it mostly ends the search), a probe whose order prefix differs from
    // the search key's is decided by it; only the others compare in full.
    // The order prefixes are made when first needed.  The compare state of
    // the sample the search walks from, and the exact result against the
    // first sample when the search ends there, come from a full compare
    // made at the end when the probes did not make it.
    auto probe = [&](int mid) {
        cs->cs_pos = pos0;
        cs->cs_left = left0;
        cs->cs_p = p0;
        const sidx_sample_t& m = smp[mid];
        return vtpl_cmpstate_comparekey(cs, 0, vtpl_of(keys + m.koff), key_at(n->n_keys + m.off));
    };
    ss_uint8_t klead = SIDX_NOLEAD;
    int full = -1;        // the sample of the last positive full compare
    bool firstfull = false;  // *p_first is a full compare's result
    while (hi - lo > 1) {
        bool whole = first != 0;
        int mid = first > 0 ? hi - 1 : first < 0 ? 0 : lo + (hi - lo) / 2;
        first = 0;
        int c = 0;
        if (!whole) {
            if (klead == SIDX_NOLEAD) {
                klead = sidx_lead(dbe_bkey_getvtpl(s->bs_key));
            }
            ss_uint8_t& mlead = sidx_leads(x)[mid];
            if (mlead == SIDX_NOLEAD) {
                mlead = sidx_lead(vtpl_of(keys + smp[mid].koff));
            }
            whole = klead == mlead;
            c = klead > mlead ? 1 : -1;
        }
        if (whole) {
            c = probe(mid);
            if (c > 0) {
                full = mid;
                ppos = cs->cs_pos;
                pleft = cs->cs_left;
                pp = cs->cs_p;
            }
        }
        if (c > 0) {
            lo = mid;
        } else {
            hi = mid;
            if (mid == 0) {
                *p_first = c;
                firstfull = whole;
            }
        }
    }
    x->x_hint = lo < 0 ? -1 : lo == static_cast<int>(x->x_n) - 1 ? 1 : 0;
    x->x_at = static_cast<ss_uint4_t>(lo + 1);
    if (lo >= 0 && full != lo) {
        // lo was passed on its order prefix, which differs from the search
        // key's: the state after it follows from the first unit they differ
        // in, as a compare from the search's start state (position 0) would
        // leave it.
        ss_dassert(pos0 == 0 && klead != SIDX_NOLEAD && sidx_leads(x)[lo] != SIDX_NOLEAD);
        sidx_stateat(cs, dbe_bkey_getvtpl(s->bs_key), sidx_leaddiff(klead, sidx_leads(x)[lo]));
        ppos = cs->cs_pos;
        pleft = cs->cs_left;
        pp = cs->cs_p;
    }
    if (lo < 0 && smp[0].idx == 0 && !firstfull) {
        *p_first = probe(0);
    }
    cs->cs_pos = ppos;
    cs->cs_left = pleft;
    cs->cs_p = pp;
    if (lo < 0) {
        return smp[0].idx == 0 ? SIDX_ATFIRST : SIDX_WALKALL;
    }
    const sidx_sample_t& m = smp[lo];
    ss_byte_t* p = n->n_keys + m.off;
    *p_i = m.idx + 1u;
    *p_prev = p;
    *p_p = p + dbe_bkey_getlength(key_at(p));
    return SIDX_WALKFROM;
}

}  // namespace dbe_bnode_int

using namespace dbe_bnode_int;

int dbe_bnode_aidstate(const dbe_bnode_t* n, ss_uint4_t* p_n) {
    const dbe_bnode_sidx_t* x = n->n_sidx;
    *p_n = x != nullptr ? x->x_n : 0;
    return x != nullptr ? static_cast<int>(x->x_state) : static_cast<int>(SIDX_NONE);
}

void dbe_bnode_deposit(const dbe_bnode_t* n, ss_uint4_t i, const ss_byte_t* pos, const dbe_bkey_t* full) {
    ss_dassert(i < n->n_count && pos == place_of(n, i));
    sidx_deposit(n, i, static_cast<ss_uint4_t>(pos - n->n_keys), dbe_bkey_getvtpl(full));
}
