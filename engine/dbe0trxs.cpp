// dbe0trxs: the walk's shortcut, beside the plain check in dbe0trx.cpp:
// the full check of a widened unique entry's own live key value answered
// from the Tamsel walk's neighbours of the value and one probe of the
// storage tree (dbe_trx_shortcheck), so that the value's check is not
// made.  The hooks record's h_plainshort turns it off.  Contract in
// dbe0trxint.h.
#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0trxint.h"
#include "engine/dbe5inde.h"
#include "engine/dbe5isea.h"
#include "engine/dbe6bsea.h"
#include "engine/dbe8msg.h"

// A shortcut of the full check of v, the walk's own live key value just
// read (trx_wcur), as rangevaluecheck would make it: true when it proves
// that the check's answer is 0, false when it cannot (the check then runs).
// The check counts the visible key values that begin with v, and the walk's
// key value is one of them or hidden; so the answer is 0 when no other key
// value of either tree begins with v, whatever its writer or mark.  In the
// Tamsel tree the walk's key values before and after it (the one after read
// ahead, handed on at the next step) do not begin with v and were read just
// before and after it in one leaf that no writer reached since (the walk
// sees every key value, but hides those its window does not accept: a
// hidden one, a leaf edge or a new position between them makes the move
// count grow by more than one).  In the storage tree the first key value at
// or above v does not begin with v.  Main-memory, pessimistic and other
// method tables keep the check.
bool dbe_trx_shortcheck(dbe_trx_t* trx, kcentry_t* kc, const vtpl_t* v) {
    dbe_indmethods_t* m = dbe_db_getindmethods(trx->trx_db, 0);
    const walkkey_t& p = trx->trx_wprev;
    const walkkey_t& c = trx->trx_wcur;
    if (trx->trx_plainshort || (kc->kc_flags & (KC_MAINMEMORY | KC_LOCKED)) != 0 ||
        m->im_index != dbe_db_getindex(trx->trx_db) || p.wk_rc != DBE_RC_FOUND || c.wk_moves - p.wk_moves != 1 ||
        dbe_trx_placeofkey(p.wk_key, v) >= 0) {
        return false;
    }
    walkkey_t* a = &trx->trx_wahead;
    dbe_trx_walkread(trx, kc, a);
    trx->trx_aheadheld = true;
    if (a->wk_rc != DBE_RC_FOUND || a->wk_moves - c.wk_moves != 1 || dbe_trx_placeofkey(a->wk_key, v) <= 0 ||
        !dbe_btrsea_iscurrent(&trx->trx_valsea->ts_sea)) {
        return false;
    }
    if (trx->trx_probe == nullptr) {
        trx->trx_probe = dbe_indsea_probeinit();
    }
    const vtpl_t* first = nullptr;
    int rc = dbe_indsea_probefirst(trx->trx_probe, kc->kc_cd, dbe_db_getindex(trx->trx_db), v, &first);
    if (rc == DBE_RC_END || (rc == DBE_RC_FOUND && dbe_trx_placeofkey(first, v) > 0)) {
        trx->trx_db->db_go.go_hooks.h_nshortvalues++;
        return true;
    }
    return false;
}
