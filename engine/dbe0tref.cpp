// dbe0tref: tuple references.  Contract in dbe0tref.h.
#include "engine/dbe0tref.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0crc32.h"
#include "services/su0list.h"
#include "types/rs0aval.h"
#include "types/rs0cons.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0tval.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"

namespace {

// Number of fields the reference takes from a clustering key value: the
// reference parts, plus the tuple version when it follows them.
int nreffields(rs_sysi_t* cd, rs_key_t* key) {
    int n = rs_key_nref(cd, key);
    // The bound test comes first, so a key whose parts are all reference parts is not asked for a
    // part past its end. With 2 reference parts of 4, part 2 is looked at, and a tuple version
    // there makes the count 3.
    if (n < rs_key_nparts(cd, key) && rs_key_partkind(cd, key, n) == RS_ATTRKIND_TUPLEVERSION) {
        n++;
    }
    return n;
}

// The fields of a reference under construction: a fixed array for the
// usual few, the heap beyond it.
class fields_t {
public:
    // The slots start unset, so each of the n must be assigned before build reads them. Up to 32
    // pointers stay in the object; 33 go to the heap.
    explicit fields_t(int n)
        : f_n(n), f_p(n <= kmax ? f_small : static_cast<const va_t**>(SsMemAlloc(sizeof(va_t*) * n))) {}
    ~fields_t() {
        if (f_p != f_small) {
            SsMemFree(f_p);
        }
    }
    // A copied f_p would point into the other object's f_small, or have its heap block freed
    // twice.
    fields_t(const fields_t&) = delete;
    fields_t& operator=(const fields_t&) = delete;
    const va_t*& operator[](int i) { return f_p[i]; }
    // A heap v-tuple of the fields, made in one allocation.
    vtpl_t* build() const {
        // Sums whole fields, headers included: gross lengths 3 and 5 give a net length of 8. The
        // bytes are copied, so the sources need to live only until build returns.
        va_index_t net = 0;
        for (int i = 0; i < f_n; i++) {
            net += va_grosslen(f_p[i]);
        }
        vtpl_t* t = vtpl_of(SsMemAlloc(va_grosslen_for(net)));
        ss_byte_t* p = vtpl_bytes(t) + va_setlen(vtpl_va(t), net);
        for (int i = 0; i < f_n; i++) {
            va_index_t g = va_grosslen(f_p[i]);
            std::memcpy(p, f_p[i], g);
            p += g;
        }
        return t;
    }

private:
    static constexpr int kmax = 32;
    int f_n;
    const va_t* f_small[kmax];
    const va_t** f_p;
};

void setkey(dbe_tref_t* tref, vtpl_t* key) {
    // The new key is already built when the old data is freed here, so its fields may come from
    // the reference's own old key.
    dbe_tref_freedata(tref);
    tref->tr_key = key;
}

}  // namespace

vtpl_t* dbe_tref_prefixvtpl(const vtpl_t* key, int n) {
    fields_t f(n);
    const va_t* va = vtpl_firstva(key);
    for (int i = 0; i < n; i++) {
        // Once the walk runs out, va stays nullptr: a key of 2 fields with n = 4 gives both fields
        // and then two va_null.
        f[i] = va != nullptr ? va : va_null;
        if (va != nullptr) {
            va = vtpl_nextva(key, va);
        }
    }
    return f.build();
}

vtpl_t* dbe_tref_prefixvtplkept(const vtpl_t* t, int n, vtpl_t** p, std::size_t* p_cap) {
    // The fields present are one run of t's bytes: one copy under the
    // header of the whole length (the one appending them field by field
    // ends with), then one empty field for each missing one.
    const ss_byte_t* start = vtpl_bytes(t) + va_lenlen(vtpl_va(t));
    const ss_byte_t* end = start + vtpl_netlen(t);
    const ss_byte_t* q = start;
    int present = 0;
    while (present < n && q < end) {
        q += va_grosslen_b(q);
        present++;
    }
    va_index_t run = static_cast<va_index_t>(q - start);
    // A missing field takes one byte, a zero length with no data. With n = 3 and two fields
    // present in 9 bytes, net is 10.
    va_index_t net = run + static_cast<va_index_t>(n - present);
    // Counts the longest header whatever net needs, so the block is large enough before the
    // header's real length is known.
    std::size_t need = VA_LENGTHMAXLEN + static_cast<std::size_t>(net);
    if (need > *p_cap) {
        SsMemFree(*p);
        *p = vtpl_of(SsMemAlloc(need));
        *p_cap = need;
    }
    vtpl_t* out = *p;
    ss_byte_t* o = vtpl_bytes(out) + va_setlen(vtpl_va(out), net);
    std::memcpy(o, start, run);
    std::memset(o + run, 0, static_cast<std::size_t>(n - present));
    return out;
}

namespace {

vtpl_t* prefixvtpl(const vtpl_t* key, int n) { return dbe_tref_prefixvtpl(key, n); }

}  // namespace

dbe_tref_t* dbe_tref_init() {
    dbe_tref_t* tref = static_cast<dbe_tref_t*>(SsMemAlloc(sizeof(dbe_tref_t)));
    dbe_tref_initbuf(tref);
    return tref;
}

void dbe_tref_initbuf(dbe_tref_t* tref) {
    // Old pointers are overwritten unread, which suits raw memory; a reference that still owns
    // v-tuples would lose them.
    tref->tr_trxid = 0;
    tref->tr_key = nullptr;
    tref->tr_vtpl = nullptr;
    tref->tr_readlevel = 0;
}

void dbe_tref_done(dbe_tref_t* tref) {
    dbe_tref_freedata(tref);
    SsMemFree(tref);
}

void dbe_tref_freedata(dbe_tref_t* tref) {
    // With tr_vtpl set, tr_key points inside that block, so only the outer v-tuple may be freed.
    if (tref->tr_vtpl != nullptr) {
        dynvtpl_free(&tref->tr_vtpl);
    } else {
        dynvtpl_free(&tref->tr_key);
    }
    tref->tr_key = nullptr;
}

dbe_tref_t* dbe_tref_copy(const dbe_tref_t* tref) {
    dbe_tref_t* c = dbe_tref_init();
    c->tr_trxid = tref->tr_trxid;
    c->tr_readlevel = tref->tr_readlevel;
    if (tref->tr_vtpl != nullptr) {
        dynvtpl_setvtpl(&c->tr_vtpl, tref->tr_vtpl);
        // Points into the copy's own block; the source's tr_key would dangle once the source is
        // freed.
        c->tr_key = vtpl_of(static_cast<void*>(vtpl_getva_at_w(c->tr_vtpl, 1)));
    } else if (tref->tr_key != nullptr) {
        dynvtpl_setvtpl(&c->tr_key, tref->tr_key);
    }
    return c;
}

dbe_tref_t* dbe_tref_copynewversion(const dbe_tref_t* tref, const va_t* version, ss_uint4_t trxid) {
    const vtpl_t* key = dbe_tref_getkey(tref);
    int n = vtpl_vacount(key);
    // An empty key would make n - 1 a negative index below.
    ss_assert(n > 0);
    fields_t f(n);
    for (int i = 0; i < n - 1; i++) {
        f[i] = vtpl_getva_at(key, i);
    }
    // The last field is replaced without a look at its kind, so the key must end in the version:
    // {a, b, v1} becomes {a, b, v2}.
    f[n - 1] = version;
    dbe_tref_t* c = dbe_tref_init();
    setkey(c, f.build());
    c->tr_trxid = trxid;
    c->tr_readlevel = tref->tr_readlevel;
    return c;
}

void dbe_tref_initfromkey(rs_sysi_t* cd, dbe_tref_t* tref, rs_key_t* clustkey, const vtpl_t* keyvtpl,
                          ss_uint4_t trxid) {
    ss_assert(rs_key_isclustering(cd, clustkey));
    // tref must have been initialized before, because setkey frees whatever its pointers hold.
    setkey(tref, prefixvtpl(keyvtpl, nreffields(cd, clustkey)));
    tref->tr_trxid = trxid;
    tref->tr_readlevel = 0;
}

void dbe_tref_initfromkeykept(rs_sysi_t* cd, dbe_tref_t* tref, rs_key_t* clustkey, const vtpl_t* keyvtpl,
                              ss_uint4_t trxid, vtpl_t** p, std::size_t* p_cap) {
    ss_assert(rs_key_isclustering(cd, clustkey));
    // Overwrites tr_key without freeing it, so an owned key must be released before. The block
    // stays the caller's: dbe_tref_getvtpl would free it through tr_key, and the next build in the
    // same block replaces this reference's values.
    tref->tr_key = dbe_tref_prefixvtplkept(keyvtpl, nreffields(cd, clustkey), p, p_cap);
    tref->tr_vtpl = nullptr;
    tref->tr_trxid = trxid;
    tref->tr_readlevel = 0;
}

void dbe_tref_initfromrow(rs_sysi_t* cd, dbe_tref_t* tref, rs_ttype_t* ttype, rs_tval_t* tval,
                          su_list_t* recipe, ss_uint4_t trxid) {
    fields_t f(static_cast<int>(su_list_length(recipe)));
    int i = 0;
    for (su_list_node_t* nd = su_list_first(recipe); nd != nullptr; nd = su_list_next(recipe, nd)) {
        const rs_platref_t* e = static_cast<const rs_platref_t*>(su_listnode_getdata(nd));
        // The recipe's order becomes the field order of the key, so it must match the order of the
        // clustering key's reference parts.
        f[i++] = rs_pla_trefisconst(cd, e) ? rs_pla_trefva(cd, e)
                                           : rs_tval_va(cd, ttype, tval, rs_pla_trefkpno(cd, e));
    }
    setkey(tref, f.build());
    tref->tr_trxid = trxid;
    tref->tr_readlevel = 0;
}

void dbe_tref_initfromtuple(rs_sysi_t* cd, dbe_tref_t* tref, rs_relh_t* relh, const vtpl_t* row) {
    rs_key_t* key = rs_relh_clusterkey(cd, relh);
    ss_assert(key != nullptr);
    int n = rs_key_nref(cd, key);
    fields_t f(n);
    for (int i = 0; i < n; i++) {
        const va_t* c = rs_key_partconstva(cd, key, i);
        f[i] = c != nullptr ? c : vtpl_getva_at(row, rs_key_partano(cd, key, i));
    }
    // Sets the key only: the transaction id and read level keep their earlier values, and no
    // version field following the reference parts is added, unlike in dbe_tref_initfromkey.
    setkey(tref, f.build());
}

void dbe_tref_initfromvtpl(dbe_tref_t* tref, vtpl_t* refvtpl) {
    // The old data goes first, so refvtpl must not be the v-tuple this reference already holds.
    dbe_tref_freedata(tref);
    tref->tr_trxid = static_cast<ss_uint4_t>(va_getlong(vtpl_getva_at(refvtpl, 0)));
    tref->tr_vtpl = refvtpl;
    tref->tr_key = vtpl_of(static_cast<void*>(vtpl_getva_at_w(refvtpl, 1)));
}

vtpl_t* dbe_tref_getvtpl(dbe_tref_t* tref) {
    if (tref->tr_vtpl == nullptr) {
        ss_assert(tref->tr_key != nullptr);
        ss_byte_t idbuf[VA_LONGBUFSIZE];
        // The id passes through a signed integer and dbe_tref_initfromvtpl casts it back, so an id
        // above the signed range survives: 0xFFFFFFFE is stored as -2 and read as 0xFFFFFFFE.
        const va_t* id = va_setlong(va_of(idbuf), static_cast<ss_int4_t>(tref->tr_trxid));
        fields_t f(2);
        f[0] = id;
        f[1] = vtpl_va(tref->tr_key);
        tref->tr_vtpl = f.build();
        // The key can go only now that build has copied it. Pointers taken earlier with
        // dbe_tref_getkey are invalid from here on; tr_key moves to the copy in field 1.
        dynvtpl_free(&tref->tr_key);
        tref->tr_key = vtpl_of(static_cast<void*>(vtpl_getva_at_w(tref->tr_vtpl, 1)));
    }
    return tref->tr_vtpl;
}

int dbe_tref_getrowidaval(rs_sysi_t* cd, const dbe_tref_t* tref, rs_atype_t* atype, rs_aval_t* aval,
                          rs_key_t* clustkey) {
    // Cuts the key to its reference parts, so a version field after them does not enter the ROWID.
    vtpl_t* ref = prefixvtpl(tref->tr_key, rs_key_nref(cd, clustkey));
    va_t* va = nullptr;
    dynva_setdataandnull(&va, ref, vtpl_grosslen(ref));
    int rc = rs_aval_setva(cd, atype, aval, va);
    dynva_free(&va);
    dynvtpl_free(&ref);
    return rc;
}

ss_uint4_t dbe_tref_getlockname(rs_sysi_t* cd, const dbe_tref_t* tref, rs_key_t* clustkey) {
    ss_uint4_t crc = DBE_TREF_LOCKNAMESEED;
    int n = rs_key_nref(cd, clustkey);
    const va_t* va = vtpl_firstva(tref->tr_key);
    // Stops before a version field that follows the reference parts, so versions of one row that
    // differ only there share a lock name. Different rows may also meet on the same 32-bit value
    // and then contend for one lock.
    for (int i = 0; i < n; i++) {
        const va_t* f = va != nullptr ? va : va_null;
        // The running crc is carried from field to field, so their order counts. A missing field
        // is hashed as va_null, the same value dbe_tref_prefixvtpl puts in its place.
        su_crc32_update(f, va_grosslen(f), &crc);
        if (va != nullptr) {
            va = vtpl_nextva(tref->tr_key, va);
        }
    }
    return crc;
}
