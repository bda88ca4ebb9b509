// dbe0trxa: the alone check, a shortcut of the commit's full check of a
// unique value beside the plain check in dbe0trx.cpp: seeks of the Tamsel
// and the storage tree (and the storage tree's key filter) that show the
// value alone, so that the full check's search is not made.  The hooks
// record's h_plainalone, h_plainownseek, h_plainfilter and h_plainseeklast
// turn its parts off.  Contract in dbe0trxint.h.
#include <cstring>

#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0trxint.h"
#include "engine/dbe5inde.h"
#include "engine/dbe6bkey.h"
#include "engine/dbe6bsea.h"
#include "engine/dbe6btre.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"
#include "types/uti0vtpb.h"

namespace {

// Whether the Tamsel tree holds, in the range of the entry's unique value,
// nothing but the version its statement's insert just placed: the tree has
// not changed since that insert, and the key values the insert found
// beside it in its leaf differ from it within the value's fields.  Key
// values that begin with the same fields lie together in key order, so none
// other is in the tree.  A common prefix (vtpl units: one per equal data
// byte, one per field boundary passed) that covers the data of the value's
// fields and the boundaries between them is the least two such key values
// share; a shorter one differs.
bool notedalone(dbe_trx_t* trx, const kcentry_t* kc, ss_uint4_t units) {
    if (kc->kc_insserial == 0) {
        return false;
    }
    ss_uint4_t shares[2];
    if (dbe_btree_notedshares(dbe_index_gettamsel(dbe_db_getindex(trx->trx_db)), shares) != kc->kc_insserial) {
        return false;
    }
    return shares[0] < units && shares[1] < units;
}

// Whether key v-tuple k, not below v, lies beyond the single-value range of
// v: above its next bound (dbe_trx_placeofkey 1) and not the bound itself,
// which the range's end key value {bound, any commit number} still holds.
bool beyondrange(const vtpl_t* k, const vtpl_t* v) {
    if (dbe_trx_placeofkey(k, v) <= 0) {
        return false;
    }
    // The bound is v's fields, the last one with a 0x00 byte appended.
    const ss_byte_t* pk = va_getdataptr(vtpl_va(k));
    const ss_byte_t* ek = pk + vtpl_netlen(k);
    const ss_byte_t* pv = va_getdataptr(vtpl_va(v));
    const ss_byte_t* ev = pv + vtpl_netlen(v);
    for (;;) {
        va_index_t lk = va_netlen_b(pk);
        va_index_t lv = va_netlen_b(pv);
        const ss_byte_t* dk = pk + va_lenlen_h(pk[0]);
        const ss_byte_t* dv = pv + va_lenlen_h(pv[0]);
        pk = dk + lk;
        pv = dv + lv;
        if (pv >= ev) {
            return !(lk == lv + 1 && std::memcmp(dk, dv, lv) == 0 && dk[lv] == 0 && pk >= ek);
        }
        if (lk != lv || std::memcmp(dk, dv, lv) != 0) {
            return true;
        }
    }
}

// The seek buffers of the alone check (made at its first use): the
// value's begin {v, delete mark, 0} and the two key values found.
dbe_bkey_t* const* seekkeys(dbe_trx_t* trx, const vtpl_t* v) {
    if (trx->trx_seekkeys[0] == nullptr) {
        dbe_bkeyinfo_t* ki = dbe_index_getbkeyinfo(dbe_db_getindex(trx->trx_db));
        for (dbe_bkey_t*& k : trx->trx_seekkeys) {
            k = dbe_bkey_init(ki);
        }
    }
    ss_assert(vtpl_grosslen(v) <= dbe_index_getmaxvtpllen(dbe_db_getindex(trx->trx_db)));
    dbe_bkey_setleaf(trx->trx_seekkeys[0], 0, 0, v);
    dbe_bkey_setdeletemark(trx->trx_seekkeys[0]);
    return trx->trx_seekkeys;
}

// What the alone check's seeks of the Tamsel tree (0) or the storage tree
// (1) remember of its last leaf, unless the hooks record says
// h_plainseeklast.
dbe_btrsea_seeklast_t* seeklast(dbe_trx_t* trx, int tree) {
    return trx->trx_db->db_go.go_hooks.h_plainseeklast ? nullptr : &trx->trx_seeklast[tree];
}

// Whether a seek of tree (through sl, or none) shows that it holds no key
// value in the single-value range of v.
bool rangeempty(dbe_trx_t* trx, dbe_btree_t* tree, dbe_btrsea_seeklast_t* sl, const vtpl_t* v) {
    dbe_bkey_t* const* keys = seekkeys(trx, v);
    bool last;
    int n = dbe_btrsea_seek(tree, sl, keys[0], 1, keys + 1, &last);
    return (n == 0 && last) || (n == 1 && beyondrange(dbe_bkey_getvtpl(keys[1]), v));
}

// Whether a seek of the Tamsel tree shows that its part of the entry's full
// check counts nothing against it: the range holds no key value, or one
// version and nothing more, which the window hides or the transaction
// itself wrote (as the check's search reads it).
bool ownalone(dbe_trx_t* trx, const kcentry_t* kc, const dbe_btrsea_valid_t* valid, bool early) {
    dbe_index_t* ind = dbe_db_getindex(trx->trx_db);
    const vtpl_t* v = kc->kc_value;
    dbe_bkey_t* const* keys = seekkeys(trx, v);
    bool last;
    int n = dbe_btrsea_seek(dbe_index_gettamsel(ind), seeklast(trx, 0), keys[0], 2, keys + 1, &last);
    if (n < 0) {
        return false;
    }
    if (n == 0) {
        return last;
    }
    const dbe_bkey_t* k = keys[1];
    if (beyondrange(dbe_bkey_getvtpl(k), v)) {
        return true;
    }
    if (dbe_bkey_isdeletemark(k)) {
        return false;
    }
    // The visibility and writer the check's search gives it.
    dbe_btrsea_valid_t w = *valid;
    w.v_trxbuf = dbe_index_gettrxbuf(ind);
    int state;
    ss_int4_t writer;
    if (dbe_btrsea_validatekey(k, &w, true, kc->kc_type, early, &state, &writer) && writer != trx->trx_id) {
        return false;
    }
    return n == 2 ? beyondrange(dbe_bkey_getvtpl(keys[2]), v) : last;
}

// Enters every key value of key id id (a one-field v-tuple) in the storage
// tree into the tree's filter, by one walk of its range: true when the walk
// reached the range's end.
bool enterkeyid(dbe_trx_t* trx, dbe_btree_t* storage, const vtpl_t* id) {
    dbe_bkey_t* const* keys = seekkeys(trx, id);
    dbe_btrsea_keycons_t kc{keys[0], nullptr, nullptr, trx->trx_cd};
    dbe_btrsea_t sea{};
    dbe_btrsea_init(&sea, storage, &kc, nullptr, false, false, 0, false);
    dbe_srk_t* srk = nullptr;
    int rc;
    while ((rc = dbe_btrsea_next(&sea, &srk)) == DBE_RC_FOUND || rc == DBE_RC_NOTFOUND) {
        if (rc == DBE_RC_NOTFOUND) {
            continue;
        }
        const vtpl_t* k = dbe_srk_getkeyvtpl(srk);
        if (beyondrange(k, id)) {
            rc = DBE_RC_END;
            break;
        }
        dbe_btree_filterenter(storage, k);
    }
    dbe_btrsea_done(&sea);
    return rc == DBE_RC_END;
}

// What the storage tree's key filter knows of value v's range: a key id
// not yet seen is looked up first, by a seek of its own range {key id}; a
// refused one due to be entered is entered.
dbe_btree_filteranswer_t storagefilter(dbe_trx_t* trx, dbe_btree_t* storage, const vtpl_t* v) {
    dbe_btree_filteranswer_t f = dbe_btree_filterask(storage, v);
    if (f != DBE_BTREE_FILTER_UNKNOWN && f != DBE_BTREE_FILTER_ENTER) {
        return f;
    }
    dynvtpl_t id = nullptr;
    dynvtpl_appva(&id, vtpl_firstva(v));
    bool clean;
    if (f == DBE_BTREE_FILTER_ENTER) {
        clean = enterkeyid(trx, storage, id);
        trx->trx_db->db_go.go_hooks.h_nfilterenters += clean ? 1 : 0;
    } else {
        clean = rangeempty(trx, storage, nullptr, id);
    }
    dbe_btree_filtercover(storage, id, clean);
    dynvtpl_free(&id);
    f = dbe_btree_filterask(storage, v);
    return f == DBE_BTREE_FILTER_ENTER ? DBE_BTREE_FILTER_NONE : f;
}

}  // namespace

// The entry's full check answered without it (true: the answer is 0), for
// a unique value of the index system when the storage tree holds no key
// value in the value's range and the Tamsel tree nothing but the own
// version (notedalone, or a seek: ownalone): the full check would find one
// own version or none, with the window hiding it.  Blob fields (a mark
// that counts no unit) are left to the full check.  Anything else, or any
// doubt, leaves the answer to the full check (false).
bool dbe_trx_alonecheck(dbe_trx_t* trx, const kcentry_t* kc, const dbe_btrsea_valid_t* valid, bool early) {
    dbe_hooks_t* hooks = &trx->trx_db->db_go.go_hooks;
    if (kc->kc_hi != nullptr || kc->kc_type != DBE_CHK_UNIQUE || (kc->kc_flags & KC_MAINMEMORY) != 0 ||
        hooks->h_plainalone) {
        return false;
    }
    ss_uint4_t units = 0;
    int nfields = 0;
    for (const va_t* f = vtpl_firstva(kc->kc_value); f != nullptr; f = vtpl_nextva(kc->kc_value, f)) {
        if (va_isblob(f)) {
            return false;
        }
        units += va_netlen(f);
        nfields++;
    }
    if (nfields == 0) {
        return false;
    }
    units += static_cast<ss_uint4_t>(nfields - 1);
    dbe_btree_t* storage = dbe_index_getstorage(dbe_db_getindex(trx->trx_db));
    bool noted = notedalone(trx, kc, units);
    if (!noted && (hooks->h_plainownseek || !ownalone(trx, kc, valid, early))) {
        return false;
    }
    if (!hooks->h_plainfilter && storagefilter(trx, storage, kc->kc_value) == DBE_BTREE_FILTER_ABSENT) {
        hooks->h_nfiltered++;
    } else if (!rangeempty(trx, storage, seeklast(trx, 1), kc->kc_value)) {
        return false;
    }
    hooks->h_nalonechecks++;
    if (!noted) {
        hooks->h_nownseeks++;
    }
    return true;
}
