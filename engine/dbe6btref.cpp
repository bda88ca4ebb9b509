// dbe6btre (key filter half): the tree's key filter, in memory only, a
// shortcut beside the plain look into the tree that the caller makes
// whenever the filter does not answer "absent" (h_plainfilter of the hooks
// record turns the caller's use of it off).  Contract in dbe6btre.h; what
// the tree's files share in dbe6btreint.h.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/dbe6btre.h"
#include "engine/dbe6btreint.h"
#include "services/ssmem.h"
#include "services/su0svfil.h"
#include "types/uti0vcmp.h"

namespace {

// A key id's bytes (its field's whole va) and what the caller saw of it.
struct filter_id_t {
    ss_byte_t fi_bytes[16];
    ss_uint4_t fi_len;
    bool fi_covered;
    ss_uint8_t fi_asks;  // asks while refused, since it was refused or due
};

// The table's size follows its entries: at least FILTER_KEYBITS bits for
// each, doubled (by entering the stored key values again) when they
// outgrow it.  Five bits of a 512-bit line at 12 to 24 bits per entry
// answer "may" for 0.1 to 0.5 % of the values not there (a blocked table
// with three bits, as this one had, for 0.2 to 1.1 %), each a seek into a
// leaf.  The table never takes more than a quarter of the cache or
// FILTER_CAPBYTES, whichever is more: 10 million entries fit the floor,
// so a load of that many rows keeps its answers at the default cache.
constexpr std::size_t FILTER_MINBYTES = 4 * 1024;
// The first table: a quarter of the cache, at most FILTER_FIRSTBYTES
// (700,000 entries), so that a load does not walk its key values again at
// every doubling while they are few: each walk reads their leaves through
// the cache.
constexpr std::size_t FILTER_FIRSTBYTES = 1024 * 1024;
constexpr std::size_t FILTER_CAPBYTES = 32 * 1024 * 1024;
constexpr int FILTER_KEYBITS = 12;    // the fewest bits per entry before it grows
constexpr int FILTER_BLOCKWORDS = 8;  // one 64-byte line: 512 bits
constexpr int FILTER_BITS = 5;        // bits set per entry, all in its line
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
    ss_uint8_t f_nkeys;   // entries set since the table was made or filled again
    ss_uint8_t f_room;    // entries it takes at FILTER_KEYBITS bits each
    bool f_atcap;         // as large as it may be: it grows no more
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

inline void filter_set(dbe_btree_filter_t* f, ss_uint8_t h) {
    (void)filter_bits(f, h, true);
    f->f_nkeys++;
}

// The filter that takes the tree's key values, or null.
inline dbe_btree_filter_t* filter_taking(const dbe_btree_t* t) {
    return t->b_filter != nullptr && t->b_filter->f_words != nullptr ? t->b_filter : nullptr;
}

std::size_t filter_bytesof(const dbe_btree_filter_t* f) { return (f->f_mask + 1) * FILTER_LINEBYTES; }

// The largest table the tree's filter may take.
std::size_t filter_capbytes(const dbe_btree_t* t) {
    const dbe_cache_t* c = t->b_go->go_cache;
    std::size_t cap = std::max(FILTER_CAPBYTES, std::size_t{c->cache_nslot} * c->cache_blocksize / 4);
    std::size_t bytes = FILTER_MINBYTES;
    while (bytes * 2 <= cap) {
        bytes *= 2;
    }
    return bytes;
}

// A cleared table of bytes (a power of two, at least a line) into f.
void filter_newtable(dbe_btree_filter_t* f, std::size_t bytes) {
    // Asks land all over the table: on huge pages its first touches and
    // its TLB entries are a handful, not one per 4 KB.
    f->f_words = static_cast<ss_uint8_t*>(::operator new(bytes, filter_align(bytes)));
    SsMemAdviseHuge(f->f_words, bytes);
    std::memset(f->f_words, 0, bytes);
    f->f_mask = bytes / FILTER_LINEBYTES - 1;
    f->f_nkeys = 0;
    f->f_room = bytes * 8 / FILTER_KEYBITS;
}

void filter_freetable(ss_uint8_t* words, std::size_t bytes) { ::operator delete(words, filter_align(bytes)); }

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

// Whether any covered key id x of f has lo <= x <= hi (va order; null: no
// bound), that is whether a subtree whose entries begin with those key ids
// may hold a key value of a covered key id.
bool filter_meets(dbe_btree_filter_t* f, const va_t* lo, const va_t* hi) {
    for (int i = 0; i < f->f_nids; i++) {
        const filter_id_t& e = f->f_ids[i];
        const va_t* x = va_of(const_cast<ss_byte_t*>(e.fi_bytes));
        if (e.fi_covered && (lo == nullptr || va_compare(lo, x) <= 0) && (hi == nullptr || va_compare(hi, x) >= 0)) {
            return true;
        }
    }
    return false;
}

// The walk that enters the stored key values of the covered key ids again.
struct refill_t {
    dbe_btree_t* r_t;
    dbe_btree_filter_t* r_f;
    dbe_bkey_t* r_keys[2];  // full key values, expanded in turn
};

// Enters the key values of covered key ids in the subtree at n (held;
// released here).  False when a node could not be read (under the
// index-check flag; otherwise a damaged block is the database file's
// report).
bool refill_node(refill_t* r, dbe_bnode_t* n) {
    dbe_gobj_t* go = r->r_t->b_go;
    const ss_byte_t* p = dbe_bnode_getkeydata(n);
    int level = n->n_level;
    std::vector<dbe_daddr_t> children;
    const va_t* lo = nullptr;  // the key id of the entry before: the child's lower bound
    for (ss_uint4_t i = 0; i < n->n_count; i++) {
        const dbe_bkey_t* stored = dbe_bkey_of(p);
        dbe_bkey_t* k = r->r_keys[i & 1];
        if (i == 0) {
            dbe_bkey_copy(k, stored);
        } else {
            dbe_bkey_expand(k, r->r_keys[(i - 1) & 1], stored);
        }
        p += dbe_bkey_getlength(stored);
        const vtpl_t* v = dbe_bkey_getvtpl(k);
        const va_t* a = vtpl_firstva(v);
        if (level == 0) {
            filter_id_t* e = a != nullptr ? filter_id(r->r_f, a) : nullptr;
            ss_uint8_t h;
            if (e != nullptr && e->fi_covered && filter_entryof(v, &h)) {
                filter_set(r->r_f, h);
            }
            continue;
        }
        // The child of the entry before lies between its key id and this one.
        if (i > 0 && filter_meets(r->r_f, i > 1 ? lo : nullptr, a)) {
            children.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(r->r_keys[(i - 1) & 1])));
        }
        lo = a;
    }
    if (level > 0 && n->n_count > 0 && filter_meets(r->r_f, n->n_count > 1 ? lo : nullptr, nullptr)) {
        children.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(r->r_keys[(n->n_count - 1) & 1])));
    }
    dbe_bnode_release(n, false);
    for (dbe_daddr_t c : children) {
        dbe_bnode_t* cn = dbe_btree_reachchild(go, c, level, DBE_CACHE_READONLY);
        if (cn == nullptr ||
            (cn->n_unplaced && !dbe_btree_placechild(go, r->r_t->b_rootaddr, nullptr, 0, cn))) {
            return false;
        }
        if (!refill_node(r, cn)) {
            return false;
        }
    }
    return true;
}

// Grows the table when its entries have outgrown it: a new one twice as
// large, or larger until it has room for them all (a key id whose stored
// key values the caller entered at once), filled by a walk of the stored
// key values of the covered key ids (entries of key values deleted since
// leave with the old table).  When the walk cannot read the tree, the old
// table stays.
void filter_grow(dbe_btree_t* t, dbe_btree_filter_t* f) {
    std::size_t cap = filter_capbytes(t);
    std::size_t bytes = filter_bytesof(f);
    do {
        bytes *= 2;
    } while (bytes < cap && bytes * 8 / FILTER_KEYBITS < f->f_nkeys);
    bytes = std::min(bytes, cap);
    if (bytes <= filter_bytesof(f)) {
        f->f_atcap = true;
        return;
    }
    dbe_btree_filter_t old = *f;
    filter_newtable(f, bytes);
    refill_t r{t, f, {dbe_bkey_init(t->b_go->go_bkeyinfo), dbe_bkey_init(t->b_go->go_bkeyinfo)}};
    dbe_bnode_t* root = dbe_bnode_gettrapped(t->b_go, t->b_rootaddr);
    bool ok = root != nullptr && refill_node(&r, root);
    dbe_bkey_done(r.r_keys[0]);
    dbe_bkey_done(r.r_keys[1]);
    if (!ok) {
        filter_freetable(f->f_words, bytes);
        f->f_words = old.f_words;
        f->f_mask = old.f_mask;
        f->f_nkeys = old.f_nkeys;
        f->f_room = old.f_room;
        f->f_atcap = true;
        return;
    }
    filter_freetable(old.f_words, filter_bytesof(&old));
    f->f_atcap = bytes >= cap;
    t->b_nfiltergrows++;
}

}  // namespace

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
    if (f->f_nkeys > f->f_room && !f->f_atcap) {
        filter_grow(t, f);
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
        f->f_nkeys = 0;
        f->f_room = 0;
        f->f_atcap = false;
        f->f_nids = 0;
        t->b_filter = f;
    }
    if (table && f->f_words == nullptr) {
        // A small table: it grows with its entries.
        const dbe_cache_t* c = t->b_go->go_cache;
        std::size_t room = std::min(FILTER_FIRSTBYTES, std::size_t{c->cache_nslot} * c->cache_blocksize / 4);
        std::size_t bytes = FILTER_MINBYTES;
        while (bytes * 2 <= room) {
            bytes *= 2;
        }
        filter_newtable(f, bytes);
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

std::size_t dbe_btree_filterbytes(const dbe_btree_t* t) {
    const dbe_btree_filter_t* f = filter_taking(t);
    return f != nullptr ? filter_bytesof(f) : 0;
}

bool dbe_btree_filterbegin(dbe_btree_t* t, const dbe_bkey_t* k, ss_uint8_t* p_h) {
    dbe_btree_filter_t* f = filter_taking(t);
    if (f == nullptr) {
        return false;
    }
    // Only the entries of covered key ids count: the table is sized to
    // them, and a growth enters them alone again.
    const vtpl_t* v = dbe_bkey_getvtpl(k);
    const va_t* a = vtpl_firstva(v);
    const filter_id_t* e = a != nullptr ? filter_id(f, a) : nullptr;
    if (e == nullptr || !e->fi_covered || !filter_entryof(v, p_h)) {
        return false;
    }
    __builtin_prefetch(filter_line(f, *p_h), 1);
    return true;
}

void dbe_btree_filterset(dbe_btree_t* t, ss_uint8_t h) { filter_set(t->b_filter, h); }

void dbe_btree_filterdone(dbe_btree_t* t) {
    dbe_btree_filter_t* f = t->b_filter;
    if (f != nullptr) {
        // Without a table (null words) the delete does nothing.
        filter_freetable(f->f_words, filter_bytesof(f));
        SsMemFree(f);
    }
}
