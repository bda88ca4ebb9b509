// dbe0trxr: the commit's runs, a shortcut of the key checks of a widened
// unique entry and of the single values before it, beside the plain checks
// in dbe0trx.cpp: one search over the widened entry's range steps from
// value to value instead of descending both trees for each
// (dbe_trx_rangevaluecheck), and a run of single-value entries of the same
// key and statement just before the widened entry is checked among the
// entry's own values (dbe_trx_absorbrun; the hooks record's h_plainruns
// turns it off).  Contract in dbe0trxint.h.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0trxint.h"
#include "engine/dbe5inde.h"
#include "engine/dbe5isea.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/su0list.h"
#include "types/rs0key.h"
#include "types/uti0vai.h"
#include "types/uti0vcmp.h"
#include "types/uti0vtpb.h"

namespace {

// The search starts again at the value to check (one descent, as a single
// check would make) once it has stepped over this many key values before
// it: a few steps along a leaf cost less than a descent, many do not.
constexpr int RNG_MAXSKIP = 4;

// Entries whose checks have the same settings and the same conflict code.
bool samerun(const kcentry_t* a, const kcentry_t* b) {
    return a->kc_key == b->kc_key && a->kc_cd == b->kc_cd && a->kc_stmtid == b->kc_stmtid &&
           ((a->kc_flags ^ b->kc_flags) & KC_EARLY) == 0;
}

kcentry_t* kcentry_at(su_list_node_t* n) { return static_cast<kcentry_t*>(su_listnode_getdata(n)); }

}  // namespace

// The full key check of value v of a widened unique entry, with the same
// answer as the single-value check over [v, next of v): the values come in
// ascending order from the entry's range walk, so one search over the whole
// range, open while the walk goes on, steps along the leaves from value to
// value instead of descending both trees from the root for each.  It
// counts, as the single-value check does, the visible key values that begin
// with v.  A value whose single-value range reaches outside the entry's
// range gets the single-value check itself.
int dbe_trx_rangevaluecheck(dbe_trx_t* trx, kcentry_t* kc, vtpl_t* v) {
    dbe_indmethods_t* m = dbe_db_getindmethods(trx->trx_db, 0);
    // The next bound of v lies above the entry's end exactly when the end
    // is below v or begins with v's fields (dbe_trx_placeofkey 0 or -1).
    bool above = trx->trx_rngopen && trx->trx_rngabove;
    if ((kc->kc_flags & KC_MAINMEMORY) != 0 || m->im_index != dbe_db_getindex(trx->trx_db) ||
        (!above && vtpl_compare(v, kc->kc_value) < 0) || dbe_trx_placeofkey(kc->kc_hi, v) <= 0) {
        kcentry_t one = *kc;
        one.kc_hi = nullptr;
        one.kc_value = v;
        one.kc_insserial = 0;
        return dbe_trx_keycheck(trx, &one, &trx->trx_window);
    }
    if (!trx->trx_rngopen) {
        const dbe_trxwin_t* w = &trx->trx_window;
        trx->trx_rngvalid = dbe_btrsea_valid_t{w->w_mincommit, w->w_maxcommit, w->w_owntrxid, w->w_maxstmtid, nullptr};
        dbe_indrange_t whole{kc->kc_value, kc->kc_hi};
        dbe_index_t* ind = static_cast<dbe_index_t*>(m->im_index);
        long keyid = dbe_trx_searchkeyid(kc);
        if (trx->trx_rngsea == nullptr) {
            trx->trx_rngsea = dbe_indsea_init(kc->kc_cd, ind, keyid, &trx->trx_rngvalid, &whole, nullptr, 0);
        } else {
            dbe_indsea_reinit(trx->trx_rngsea, kc->kc_cd, ind, keyid, &trx->trx_rngvalid, &whole, nullptr, 0);
        }
        m->im_setvalidation(trx->trx_rngsea, kc->kc_type, (kc->kc_flags & KC_EARLY) != 0);
        trx->trx_rngopen = true;
        trx->trx_rngend = false;
        trx->trx_rngpend = false;
        trx->trx_rngfar = false;
    }
    trx->trx_rngabove = true;
    // The search again from lo to the range's end (within the leaves it
    // holds when lo lies there).
    auto restart = [&](const vtpl_t* lo) { dbe_indsea_restartat(trx->trx_rngsea, lo); };
    int nfound = 0;
    auto take = [&](ss_int4_t writer) {
        nfound++;
        return writer != trx->trx_id || nfound >= 2 ? dbe_trx_uniqueconflict(kc->kc_cd, kc->kc_key) : 0;
    };
    if (trx->trx_rngpend) {
        int c = dbe_trx_placeofkey(trx->trx_rngpendkey, v);
        if (c > 0) {
            return 0;
        }
        trx->trx_rngpend = false;
        if (c == 0) {
            int rc = take(trx->trx_rngpendtrx);
            if (rc != 0) {
                return rc;
            }
        }
        if (c < 0 && trx->trx_rngfar && !trx->trx_rngend) {
            // Key values lie between, and the last value was far: start
            // at this one at once.
            restart(v);
        } else {
            trx->trx_rngfar = false;
        }
    }
    int skipped = 0;
    while (!trx->trx_rngend) {
        dbe_srk_t* srk = nullptr;
        int rc = dbe_trx_methodnext(m, trx->trx_rngsea, &srk);
        if (rc == DBE_RC_END) {
            trx->trx_rngend = true;
            break;
        }
        if (rc != DBE_RC_FOUND) {
            return rc;
        }
        const vtpl_t* k = dbe_srk_getkeyvtpl(srk);
        int c = dbe_trx_placeofkey(k, v);
        if (c < 0) {
            if (++skipped >= RNG_MAXSKIP) {
                restart(v);
                trx->trx_rngfar = true;
                skipped = 0;
            }
            continue;
        }
        if (c > 0) {
            dbe_trx_keepvtpl(&trx->trx_rngpendkey, &trx->trx_rngpendcap, k);
            trx->trx_rngpendtrx = dbe_srk_gettrxnum(srk);
            trx->trx_rngpend = true;
            break;
        }
        rc = take(dbe_srk_gettrxnum(srk));
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

// A single-value full check of a unique value in the index system.
bool dbe_trx_runsingle(const kcentry_t* e) {
    return e->kc_type == DBE_CHK_UNIQUE && (e->kc_flags & (KC_FULLCHECK | KC_MAINMEMORY)) == KC_FULLCHECK &&
           e->kc_hi == nullptr;
}

// The run of single-value entries that begins at node n, marked as looked
// at in this pass.  When the entry after the run is a widened entry w with
// the same settings, the run's values inside w's range are left to w: its
// range walk checks them in key order among its own values, with the
// answer of their single-value checks (rangevaluecheck), instead of one
// descent of both trees for each.  Any conflict of the run and of w has
// the one code of their key, so the answer of the pass stays the same
// when a value's conflict is found at w instead of at its own entry.  A
// value outside w's range keeps its own check.
void dbe_trx_absorbrun(dbe_trx_t* trx, su_list_node_t* n) {
    kcentry_t* head = kcentry_at(n);
    su_list_node_t* m = n;
    std::size_t len = 0;
    for (; m != nullptr; m = su_list_next(trx->trx_keychecks, m)) {
        kcentry_t* e = kcentry_at(m);
        if (!dbe_trx_runsingle(e) || !samerun(e, head)) {
            break;
        }
        e->kc_pass = trx->trx_chkpass;
        e->kc_absorbed = false;
        len++;
    }
    if (m == nullptr) {
        return;
    }
    const kcentry_t* w = kcentry_at(m);
    dbe_hooks_t* hooks = &trx->trx_db->db_go.go_hooks;
    if (hooks->h_plainruns || w->kc_type != DBE_CHK_UNIQUE ||
        (w->kc_flags & (KC_FULLCHECK | KC_MAINMEMORY)) != KC_FULLCHECK || w->kc_hi == nullptr || !samerun(w, head)) {
        return;
    }
    trx->trx_absorb.clear();
    trx->trx_absorb.reserve(len);
    for (su_list_node_t* k = n; k != m; k = su_list_next(trx->trx_keychecks, k)) {
        kcentry_t* e = kcentry_at(k);
        if (vtpl_compare(e->kc_value, w->kc_value) >= 0 && dbe_trx_placeofkey(w->kc_hi, e->kc_value) > 0) {
            e->kc_absorbed = true;
            trx->trx_absorb.push_back(e->kc_value);
        }
    }
    hooks->h_nrunvalues += static_cast<long>(trx->trx_absorb.size());
    std::sort(trx->trx_absorb.begin(), trx->trx_absorb.end(),
              [](const vtpl_t* a, const vtpl_t* b) { return vtpl_compare(a, b) < 0; });
    trx->trx_absorbfor = w;
    trx->trx_absorbpass = trx->trx_chkpass;
}
