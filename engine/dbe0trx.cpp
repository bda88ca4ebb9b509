// dbe0trx: the engine transaction, its locks, sequence hooks, commit and
// rollback.  Contract in dbe0trx.h.
#include "engine/dbe0trx.h"
#include "engine/dbe0trxint.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/dbe0db.h"
#include "engine/dbe0seq.h"
#include "engine/dbe0tref.h"
#include "engine/dbe0user.h"
#include "engine/dbe1trdd.h"
#include "engine/dbe4srch.h"
#include "engine/dbe5inde.h"
#include "engine/dbe5isea.h"
#include "engine/dbe6lmgr.h"
#include "engine/dbe6log.h"
#include "engine/dbe6mmi.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe7trxb.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0error.h"
#include "services/su0list.h"
#include "services/su0prof.h"
#include "services/su0rbtr.h"
#include "types/rs0cons.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/uti0vai.h"
#include "types/uti0vcmp.h"
#include "types/uti0vtpb.h"

namespace {

constexpr ss_uint4_t TRX_CHK = 0x54525831u;
constexpr ss_uint4_t TRX_FREED = 0xdeadbeefu;

// Check states of validation and statement commit.
enum {
    CHK_START = 0,
    CHK_READSET = 1,
    CHK_WRITESET = 2,
    CHK_KEYCHECKS = 3,
    CHK_DONE = 4
};


int cmp_delta(void* a, void* b) {
    long x = static_cast<delta_t*>(a)->d_relid;
    long y = static_cast<delta_t*>(b)->d_relid;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int cmp_seq(void* a, void* b) {
    ss_int4_t x = static_cast<dbe_seq_t*>(a)->seq_id;
    ss_int4_t y = static_cast<dbe_seq_t*>(b)->seq_id;
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

namespace {

// A write-set entry: the clustering-key reference value of a row deleted
// or updated by a statement, with the read level it was read at.
struct wsentry_t {
    ss_int4_t ws_stmtid;
    vtpl_t* ws_key;  // a kept block of ws_keycap bytes; the low end when widened
    vtpl_t* ws_hi;   // ws_hibuf: the high end of a widened range, else nullptr
    ss_int4_t ws_readlevel;
    rs_sysi_t* ws_cd;
    rs_key_t* ws_clustkey;  // one reference
    std::size_t ws_keycap;
    vtpl_t* ws_hibuf;       // a kept block of ws_hicap bytes
    std::size_t ws_hicap;
    su_list_node_t ws_node;  // its node in the write set
    wsentry_t* ws_nextfree;  // in the pool
};

// A read-set entry: the range one search covered.
struct rsentry_t {
    ss_int4_t rs_stmtid;
    rs_sysi_t* rs_cd;
    rs_pla_t* rs_plan;  // one reference
    vtpl_t* rs_reached;  // owned
};

void rsentry_free(void* e) {
    rsentry_t* r = static_cast<rsentry_t*>(e);
    dynvtpl_free(&r->rs_reached);
    rs_pla_done(r->rs_cd, r->rs_plan);
    SsMemFree(r);
}


// A kept block *p of *p_cap bytes with room for n bytes: reused as it is,
// or grown (its contents lost) when too small.
vtpl_t* keptroom(vtpl_t** p, std::size_t* p_cap, std::size_t n) {
    if (n > *p_cap) {
        // At least twice the old room, so that a block reused for values
        // that slowly grow (ascending keys) moves seldom.
        std::size_t cap = std::max({n, 2 * *p_cap, std::size_t{64}});
        SsMemFree(*p);
        *p = vtpl_of(SsMemAlloc(cap));
        *p_cap = cap;
    }
    return *p;
}

}  // namespace

// v copied into the kept block *p of *p_cap bytes.
vtpl_t* dbe_trx_keepvtpl(vtpl_t** p, std::size_t* p_cap, const vtpl_t* v) {
    return vtpl_setvtpl(keptroom(p, p_cap, vtpl_grosslen(v)), v);
}

namespace {

// Room for the next bound of v: both headers may grow from 1 to 5 bytes.
std::size_t nextroom(const vtpl_t* v) { return vtpl_grosslen(v) + 2 * VA_LENGTHMAXLEN + 1; }

// The next bound of v (its fields with one 0x00 byte appended to the last
// one) built in t, its last field made in va; neither may overlap v.
vtpl_t* buildnext(void* t, void* va, const vtpl_t* v) {
    ss_assert(vtpl_netlen(v) > 0);
    const va_t* last = vtpl_firstva(v);
    for (const va_t* n = vtpl_nextva(v, last); n != nullptr; n = vtpl_nextva(v, n)) {
        last = n;
    }
    if (va_bytes(last)[0] < VA_LONGVALEN) {
        // A last field with a 1-byte header (every short value's own form)
        // gets the header of its new length either way: built in one pass.
        // A 5-byte or blob header keeps the 5-byte form field by field.
        return vtpl_setnext(vtpl_of(t), v);
    }
    vtpl_t* out = vtpl_setempty(vtpl_of(t));
    const va_t* f = vtpl_firstva(v);
    for (const va_t* n = vtpl_nextva(v, f); n != nullptr; f = n, n = vtpl_nextva(v, f)) {
        vtpl_appva(out, f);
    }
    static const ss_byte_t zero = 0;
    return vtpl_appva(out, va_appdata(va_setva(va_of(va), f), &zero, 1));
}

// The next bound of v in the kept block *p of *p_cap bytes (the bound and
// its last field share it).
vtpl_t* keepnext(vtpl_t** p, std::size_t* p_cap, const vtpl_t* v) {
    std::size_t half = nextroom(v);
    vtpl_t* b = keptroom(p, p_cap, 2 * half);
    return buildnext(b, vtpl_bytes(b) + half, v);
}

// ---- the entry pool -----------------------------------------------------------------
// Key-check and write-set entries of ended statements and transactions wait
// in the database's pool with their value blocks, so that the entries of
// later rows and transactions reuse them instead of allocating.  Their list
// nodes are their own (su_list_linkafter, su_list_detach).

constexpr long TRXPOOL_MAX = 4096;  // entries of each kind kept at most

}  // namespace

struct dbe_trxpool_t {
    kcentry_t* tp_kc;
    wsentry_t* tp_ws;
    long tp_nkc;
    long tp_nws;
};

namespace {

dbe_trxpool_t* trxpool(dbe_db_t* db) {
    if (db->db_trxpool == nullptr) {
        db->db_trxpool = static_cast<dbe_trxpool_t*>(SsMemCalloc(1, sizeof(dbe_trxpool_t)));
    }
    return db->db_trxpool;
}

void kcentry_free(kcentry_t* k) {
    SsMemFree(k->kc_value);
    SsMemFree(k->kc_hibuf);
    SsMemFree(k);
}

void wsentry_free(wsentry_t* w) {
    SsMemFree(w->ws_key);
    SsMemFree(w->ws_hibuf);
    SsMemFree(w);
}

// A key-check entry from the pool (or new), with one reference to key.
kcentry_t* kcentry_get(dbe_db_t* db, rs_sysi_t* cd, rs_key_t* key) {
    dbe_trxpool_t* pool = trxpool(db);
    kcentry_t* k = pool->tp_kc;
    if (k != nullptr) {
        pool->tp_kc = k->kc_nextfree;
        pool->tp_nkc--;
    } else {
        k = static_cast<kcentry_t*>(SsMemCalloc(1, sizeof(kcentry_t)));
    }
    k->kc_hi = nullptr;
    k->kc_pass = 0;
    k->kc_absorbed = false;
    k->kc_insserial = 0;
    k->kc_cd = cd;
    rs_key_link(cd, key);
    k->kc_key = key;
    k->kc_node.ln_data = k;
    return k;
}

void kcentry_put(dbe_db_t* db, kcentry_t* k) {
    rs_key_done(k->kc_cd, k->kc_key);
    dbe_trxpool_t* pool = trxpool(db);
    if (pool->tp_nkc >= TRXPOOL_MAX) {
        kcentry_free(k);
        return;
    }
    k->kc_nextfree = pool->tp_kc;
    pool->tp_kc = k;
    pool->tp_nkc++;
}

wsentry_t* wsentry_get(dbe_db_t* db, rs_sysi_t* cd, rs_key_t* clustkey) {
    dbe_trxpool_t* pool = trxpool(db);
    wsentry_t* w = pool->tp_ws;
    if (w != nullptr) {
        pool->tp_ws = w->ws_nextfree;
        pool->tp_nws--;
    } else {
        w = static_cast<wsentry_t*>(SsMemCalloc(1, sizeof(wsentry_t)));
    }
    w->ws_hi = nullptr;
    w->ws_cd = cd;
    rs_key_link(cd, clustkey);
    w->ws_clustkey = clustkey;
    w->ws_node.ln_data = w;
    return w;
}

void wsentry_put(dbe_db_t* db, wsentry_t* w) {
    rs_key_done(w->ws_cd, w->ws_clustkey);
    dbe_trxpool_t* pool = trxpool(db);
    if (pool->tp_nws >= TRXPOOL_MAX) {
        wsentry_free(w);
        return;
    }
    w->ws_nextfree = pool->tp_ws;
    pool->tp_ws = w;
    pool->tp_nws++;
}

// Appends a key-check entry / puts a write-set entry first.
void kcentry_link(su_list_t* list, kcentry_t* k) { su_list_linkafter(list, list->list_sentinel.ln_prev, &k->kc_node); }
void wsentry_link(su_list_t* list, wsentry_t* w) { su_list_linkfirst(list, &w->ws_node); }

// Unlinks node from the key-check list and returns its entry to the pool.
void kcentry_drop(dbe_db_t* db, su_list_t* list, su_list_node_t* node) {
    kcentry_put(db, static_cast<kcentry_t*>(su_list_detach(list, node)));
}
void wsentry_drop(dbe_db_t* db, su_list_t* list, su_list_node_t* node) {
    wsentry_put(db, static_cast<wsentry_t*>(su_list_detach(list, node)));
}

}  // namespace


namespace {

// Counts rows and bytes of the relation into the open statement's share
// (stmt) or straight into the transaction's.
void adddelta(dbe_trx_t* trx, bool stmt, rs_relh_t* relh, long relid, long rows, long bytes) {
    delta_t* d = trx->trx_lastdelta;
    if (d == nullptr || d->d_relid != relid) {
        delta_t key{relid, nullptr, 0, 0, 0, 0, false, false};
        su_rbt_node_t* n = su_rbt_search(trx->trx_deltas, &key);
        if (n != nullptr) {
            d = static_cast<delta_t*>(su_rbtnode_getkey(n));
        } else {
            d = static_cast<delta_t*>(SsMemAlloc(sizeof(delta_t)));
            *d = delta_t{relid, relh, 0, 0, 0, 0, false, stmt};
            rs_relh_link(trx->trx_cd, relh);
            su_rbt_insert(trx->trx_deltas, d);
        }
        trx->trx_lastdelta = d;
    }
    if (!stmt) {
        d->d_rows += rows;
        d->d_bytes += bytes;
        d->d_stmtonly = false;
        return;
    }
    if (!d->d_instmt) {
        d->d_instmt = true;
        trx->trx_stmtdeltas.push_back(d);
    }
    d->d_stmtrows += rows;
    d->d_stmtbytes += bytes;
}

// Ends the open statement's shares: merged into the transaction's (ok), or
// dropped, with the entries only the statement made.
void endstmtcarddeltas(dbe_trx_t* trx, bool ok) {
    for (delta_t* d : trx->trx_stmtdeltas) {
        d->d_instmt = false;
        if (ok) {
            d->d_rows += d->d_stmtrows;
            d->d_bytes += d->d_stmtbytes;
            d->d_stmtonly = false;
        } else if (d->d_stmtonly) {
            su_rbt_node_t* n = su_rbt_search(trx->trx_deltas, d);
            ss_dassert(n != nullptr);
            (void)su_rbt_delete(trx->trx_deltas, n);
            rs_relh_done(trx->trx_cd, d->d_relh);
            SsMemFree(d);
            trx->trx_lastdelta = nullptr;
            continue;
        }
        d->d_stmtrows = 0;
        d->d_stmtbytes = 0;
    }
    trx->trx_stmtdeltas.clear();
}

// Empties the transaction's deltas into the handles (apply) or away; every
// entry's handle reference is released.
void endcarddeltas(dbe_trx_t* trx, bool apply) {
    // A statement still open has its share dropped with its entries.
    trx->trx_stmtdeltas.clear();
    trx->trx_lastdelta = nullptr;
    for (su_rbt_node_t* n = su_rbt_min(trx->trx_deltas, nullptr); n != nullptr;
         n = su_rbt_min(trx->trx_deltas, nullptr)) {
        delta_t* d = static_cast<delta_t*>(su_rbt_delete(trx->trx_deltas, n));
        if (apply) {
            rs_relh_updatecard(trx->trx_cd, d->d_relh, d->d_rows, d->d_bytes);
        }
        rs_relh_done(trx->trx_cd, d->d_relh);
        SsMemFree(d);
    }
}

void prof_start(dbe_trx_t* trx) { su_prof_start(trx->trx_prof, SU_PROF_DBETRX); }
void prof_stop(dbe_trx_t* trx) { su_prof_stop(trx->trx_prof, SU_PROF_DBETRX); }

void setwindow(dbe_trx_t* trx, ss_int4_t maxcommit) {
    trx->trx_window.w_mincommit = 1;
    trx->trx_window.w_maxcommit = maxcommit;
    trx->trx_window.w_owntrxid = trx->trx_id;
    trx->trx_window.w_maxstmtid = DBE_TRX_MAXSTMTID;
    trx->trx_window.w_trxbuf = nullptr;
}

// Offers an event to the database's replication hook (none is installed
// in this program: every offer answers DBE_RC_NOREP).  Acceptance marks the
// transaction replicated; another answer than 0 or 1018 is latched and
// returned.
int offer_rep(dbe_trx_t* trx, int event, dbe_rephookrec_t* rec) {
    if (trx->trx_norep) {
        return 0;
    }
    rec->rr_trxid = static_cast<ss_uint4_t>(trx->trx_id);
    rec->rr_stmttrxid = static_cast<ss_uint4_t>(trx->trx_stmttrxid);
    int rc = dbe_db_callrephook(trx->trx_db, event, rec);
    if (rc == 0) {
        trx->trx_replicated = true;
        return 0;
    }
    if (rc == DBE_RC_NOREP) {
        return 0;
    }
    (void)dbe_trx_seterrcode(trx, rc);
    return rc;
}

// The end events of a replicated transaction: prepare (110) before the
// end, whose refusal fails the commit, and commit (102) or abort (103).
int tellrep(dbe_trx_t* trx, int event) {
    dbe_rephookrec_t rec{};
    rec.rr_trxid = static_cast<ss_uint4_t>(trx->trx_id);
    rec.rr_stmttrxid = static_cast<ss_uint4_t>(trx->trx_stmttrxid);
    int rc = dbe_db_callrephook(trx->trx_db, event, &rec);
    return rc == DBE_RC_NOREP ? 0 : rc;
}

// COMMITTRX or ABORTTRX under the transaction id.
int putend(dbe_trx_t* trx, int type) {
    return dbe_log_puttrxend(trx->trx_log, type, static_cast<std::uint32_t>(trx->trx_id));
}

// ABORTSTMT under the statement id.
int putabortstmt(dbe_trx_t* trx) {
    return dbe_log_putstmt(trx->trx_log, DBE_LOGREC_ABORTSTMT, static_cast<std::uint32_t>(trx->trx_id),
                           static_cast<std::uint32_t>(trx->trx_stmttrxid));
}

// ---- dense sequences at the end ------------------------------------------------------

int commitseqs(dbe_trx_t* trx) {
    for (su_rbt_node_t* n = su_rbt_min(trx->trx_seqs, nullptr); n != nullptr; n = su_rbt_succ(trx->trx_seqs, n)) {
        const dbe_seq_t* s = static_cast<dbe_seq_t*>(su_rbtnode_getkey(n));
        int rc = dbe_trx_logseqvalue(trx, s->seq_id, true, static_cast<ss_uint8_t>(dbe_seq_ctr8toint8(&s->seq_value)));
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

void endseqs(dbe_trx_t* trx, bool committed) {
    for (su_rbt_node_t* n = su_rbt_min(trx->trx_seqs, nullptr); n != nullptr; n = su_rbt_min(trx->trx_seqs, nullptr)) {
        dbe_seq_t* s = static_cast<dbe_seq_t*>(su_rbt_delete(trx->trx_seqs, n));
        s->seq_changed = false;
        if (!committed) {
            s->seq_value = s->seq_saved;
        }
    }
}

// ---- the end step -----------------------------------------------------------------------

int trx_end(dbe_trx_t* trx, int rc, bool writeend, bool enterbuf, bool rollback, su_err_t** p_errh) {
    if (trx->trx_ended) {
        return 0;
    }
    if (rc == 0 && trx->trx_replicated) {
        rc = tellrep(trx, DBE_REP_PREPARE);
    }
    if (rc == 0) {
        rc = commitseqs(trx);
    }
    trx->trx_nlogwrites++;
    if (writeend && trx->trx_log != nullptr) {
        int r = putend(trx, rc == 0 ? DBE_LOGREC_COMMITTRX : DBE_LOGREC_ABORTTRX);
        if (r != 0 && rc == 0) {
            rc = r;
        }
    }
    if (trx->trx_replicated) {
        // The outcome is decided (and logged): the hook is told it and its
        // answer cannot change it.  A refusal belongs to the prepare.
        (void)tellrep(trx, rc == 0 ? DBE_REP_COMMIT : DBE_REP_ABORT);
    }
    if (trx->trx_trdd != nullptr) {
        long n = dbe_trdd_getwritecount(trx->trx_trdd);
        trx->trx_nindexwrites += n;
        trx->trx_nmergewrites += n;
    }
    endseqs(trx, rc == 0);
    dbe_gtrs_trxend(trx->trx_gtrs, trx->trx_info, rc == 0, trx->trx_nmergewrites);
    if (enterbuf && !trx->trx_infoentered) {
        dbe_trxbuf_addinfo(trx->trx_trxbuf, trx->trx_info);
        trx->trx_infoentered = true;
        trx->trx_nstmts++;
    }
    trx->trx_errcode = rc;
    endcarddeltas(trx, rc == 0);

    dbe_db_addindexwrites(trx->trx_db, trx->trx_nindexwrites);
    if (trx->trx_info->ti_state == DBE_TRXST_COMMIT) {
        dbe_db_addlogwrites(trx->trx_db, trx->trx_nlogwrites);
    }
    int kind = rollback ? DBE_DB_TRXEND_ROLLBACK : (rc == 0 ? DBE_DB_TRXEND_COMMIT : DBE_DB_TRXEND_ABORT);
    dbe_db_trxended(trx->trx_db, kind, trx->trx_mode <= DBE_TRX_READONLY, trx->trx_nstmts);

    if (rc != 0) {
        su_err_init(p_errh, rc);
    }
    dbe_lmgr_unlockall(trx->trx_lmgr, trx->trx_lockowner);
    if (trx->trx_mmitrx != nullptr) {
        if (rc == 0) {
            dbe_mmi_trxcommit(trx->trx_mmitrx);
        } else {
            dbe_mmi_trxrollback(trx->trx_mmitrx);
        }
        trx->trx_mmitrx = nullptr;
    }
    trx->trx_ended = true;
    return rc;
}

// ---- validation --------------------------------------------------------------------------

// ---- checks of the validation sets -----------------------------------------------------

// The range of one value V: from V up to the smallest key above every key
// that begins with V.
// The end is built in the transaction's buffer (the searches copy their
// range), so that a check allocates nothing for it.
struct valuerange_t {
    dbe_indrange_t vr_range;
    valuerange_t(dbe_trx_t* trx, const vtpl_t* v) {
        vr_range.ir_begin = v;
        vr_range.ir_end = setnext(trx, v);
    }
    valuerange_t(const valuerange_t&) = delete;
    valuerange_t& operator=(const valuerange_t&) = delete;

private:
    // v's fields with one 0x00 byte appended to the last one.
    static const vtpl_t* setnext(dbe_trx_t* trx, const vtpl_t* v) {
        ss_assert(vtpl_netlen(v) > 0);
        // Both headers may grow from 1 to 5 bytes.
        std::size_t need = nextroom(v);
        if (need > trx->trx_endcap) {
            std::size_t room = dbe_index_getmaxvtpllen(dbe_db_getindex(trx->trx_db)) + 2 * VA_LENGTHMAXLEN + 1;
            std::size_t cap = std::max(need, room);
            SsMemFree(trx->trx_endbuf);
            SsMemFree(trx->trx_endva);
            trx->trx_endbuf = SsMemAlloc(cap);
            trx->trx_endva = SsMemAlloc(cap);
            trx->trx_endcap = cap;
        }
        return buildnext(trx->trx_endbuf, trx->trx_endva, v);
    }
};

// The next answer of a Tamsel-only search or of a method-table search
// other than 1001 (nothing yet: the search goes on).
int tamselnext(dbe_indsea_tamsel_t* ts, dbe_srk_t** p_srk) {
    int rc;
    do {
        rc = dbe_indsea_tamselnext(ts, p_srk);
    } while (rc == DBE_RC_NOTFOUND);
    return rc;
}

}  // namespace

int dbe_trx_methodnext(dbe_indmethods_t* m, void* sea, dbe_srk_t** p_srk) {
    int rc;
    do {
        rc = m->im_next(sea, nullptr, nullptr, 0, p_srk);
    } while (rc == DBE_RC_NOTFOUND);
    return rc;
}

namespace {

// A search loop's answer once it stopped: the end of the range is 0.
int endanswer(int rc) { return rc == DBE_RC_END ? 0 : rc; }

}  // namespace

int dbe_trx_uniqueconflict(rs_sysi_t* cd, rs_key_t* key) {
    return rs_key_isprimary(cd, key) ? DBE_ERR_PRIMUNIQUE : DBE_ERR_UNIQUE;
}

namespace {

// The transaction's Tamsel-only check search over range, for the window
// {lo, hi, own trx id}: made at the first check, then reused.
dbe_indsea_tamsel_t* checksearch(dbe_trx_t* trx, rs_sysi_t* cd, ss_int4_t hi, ss_int4_t lo,
                                 const dbe_indrange_t* range) {
    dbe_index_t* ind = dbe_db_getindex(trx->trx_db);
    if (trx->trx_chkts == nullptr) {
        trx->trx_chkts = dbe_indsea_tamselinit(cd, ind, trx->trx_id, hi, lo, range, nullptr, false);
    } else {
        dbe_indsea_tamselreinit(trx->trx_chkts, cd, ind, trx->trx_id, hi, lo, range, nullptr, false);
    }
    return trx->trx_chkts;
}

// The lost-update check: key values of the row written by transactions that
// committed above the read level and at most at hi, and the own ones.  Any
// other writer's value is a conflict.  Of the own values, each own delete
// mark deletes one version: the one the transaction read, or one it wrote
// itself (a row deleted, inserted again and deleted again has two marks);
// a key value with more own marks than own versions + 1 was deleted twice
// and is one.  A key value's marks come before its versions in key order,
// so it is judged when the next key value begins or the range ends.
int writecheck(dbe_trx_t* trx, rs_sysi_t* cd, const vtpl_t* key, ss_int4_t readlevel, ss_int4_t hi) {
    valuerange_t r(trx, key);
    dbe_indsea_tamsel_t* ts = checksearch(trx, cd, hi, readlevel + 1, &r.vr_range);
    bool inrow = false;  // trx_lastkey holds the key value counted below
    long nmarks = 0;
    long nversions = 0;
    int rc;
    dbe_srk_t* srk = nullptr;
    while ((rc = tamselnext(ts, &srk)) == DBE_RC_FOUND) {
        if (dbe_srk_gettrxnum(srk) != trx->trx_id) {
            rc = DBE_ERR_LOSTUPDATE;
            break;
        }
        const vtpl_t* v = dbe_srk_getkeyvtpl(srk);
        if (!inrow || !vtpl_equal(trx->trx_lastkey, v)) {
            if (nmarks > nversions + 1) {
                rc = DBE_ERR_LOSTUPDATE;
                break;
            }
            dbe_trx_keepvtpl(&trx->trx_lastkey, &trx->trx_lastkeycap, v);
            inrow = true;
            nmarks = 0;
            nversions = 0;
        }
        if (dbe_srk_isdeletemark(srk)) {
            nmarks++;
        } else {
            nversions++;
        }
    }
    if (rc == DBE_RC_END && nmarks > nversions + 1) {
        rc = DBE_ERR_LOSTUPDATE;
    }
    return endanswer(rc);
}

// The quick check of a unique value over the Tamsel tree: 1 when it found
// another transaction's value or two live own versions (an own delete mark
// and the own version with the same key value cancel each other), 0 when
// not, or another search answer.
int quickcheck(dbe_trx_t* trx, kcentry_t* kc) {
    valuerange_t r(trx, kc->kc_value);
    dbe_indsea_tamsel_t* ts = checksearch(trx, kc->kc_cd, trx->trx_info->ti_committrxnum,
                                          trx->trx_info->ti_maxtrxnum + 1, &r.vr_range);
    int live = 0;
    bool pendingmark = false;  // an own mark waits for its version
    bool lastlive = false;     // the last own value was a version no mark cancelled yet
    int rc;
    dbe_srk_t* srk = nullptr;
    while ((rc = tamselnext(ts, &srk)) == DBE_RC_FOUND) {
        if (dbe_srk_gettrxnum(srk) != trx->trx_id) {
            rc = 1;
            break;
        }
        const vtpl_t* v = dbe_srk_getkeyvtpl(srk);
        bool same = trx->trx_lastkey != nullptr && vtpl_equal(trx->trx_lastkey, v);
        if (dbe_srk_isdeletemark(srk)) {
            if (lastlive && same) {
                live--;  // the version just counted is cancelled
                lastlive = false;
                pendingmark = false;
            } else {
                pendingmark = true;
            }
        } else if (pendingmark && same) {
            pendingmark = false;  // the mark cancels this version
            lastlive = false;
        } else {
            live++;
            lastlive = true;
            pendingmark = false;
        }
        dbe_trx_keepvtpl(&trx->trx_lastkey, &trx->trx_lastkeycap, v);
        if (live >= 2) {
            rc = 1;
            break;
        }
    }
    return endanswer(rc);
}

}  // namespace

// The search key id of an entry: the main-memory index's key id, the
// constant key id part that begins the value when there is one.
long dbe_trx_searchkeyid(kcentry_t* kc) {
    rs_sysi_t* cd = kc->kc_cd;
    if (kc->kc_type == DBE_CHK_UNIQUE) {
        return rs_key_id(cd, kc->kc_key);
    }
    if (rs_key_nparts(cd, kc->kc_key) > 0 && rs_key_partkind(cd, kc->kc_key, 0) == RS_ATTRKIND_KEYID) {
        return va_getlong(rs_key_partconstva(cd, kc->kc_key, 0));
    }
    return -1;
}

namespace {

// The full check's search of the transaction let go (its leaves released)
// when it was kept open.
void chkidle(dbe_trx_t* trx) {
    if (trx->trx_chkopen) {
        dbe_indsea_idle(trx->trx_chksea);
        trx->trx_chkopen = false;
    }
}

// The next key-check entry after the current one gets a single-value full
// check of the index system: the current check's search may stay open.
bool nextissingle(dbe_trx_t* trx) {
    su_list_node_t* n = su_list_next(trx->trx_keychecks, trx->trx_keycheckpos);
    if (n == nullptr) {
        return false;
    }
    const kcentry_t* k = static_cast<const kcentry_t*>(su_listnode_getdata(n));
    return (k->kc_flags & (KC_FULLCHECK | KC_MAINMEMORY)) == KC_FULLCHECK && k->kc_hi == nullptr;
}

bool samevalid(const dbe_btrsea_valid_t& a, const dbe_btrsea_valid_t& b) {
    return a.v_lo == b.v_lo && a.v_hi == b.v_hi && a.v_own == b.v_own && a.v_maxstmt == b.v_maxstmt;
}

}  // namespace

// The full key check of one entry through the index method table, with the
// window given: 0, a conflict code, or another search answer.  keep: the
// index system's search stays open for the next check when it found no
// conflict (chkidle lets it go); a check with the same settings over an
// open search starts it again over its own value (dbe_indsea_restartrange),
// in the leaves it holds where they hold the value.
int dbe_trx_keycheck(dbe_trx_t* trx, kcentry_t* kc, const dbe_trxwin_t* w, bool keep) {
    int type = kc->kc_type;
    ss_rc_assert(type == DBE_CHK_UNIQUE || type == DBE_CHK_NOCHILD || type == DBE_CHK_PARENT, type);
    dbe_indmethods_t* m = dbe_db_getindmethods(trx->trx_db, (kc->kc_flags & KC_MAINMEMORY) ? 1 : 0);
    dbe_btrsea_valid_t valid{w->w_mincommit, w->w_maxcommit, w->w_owntrxid, w->w_maxstmtid, nullptr};
    bool early = (kc->kc_flags & KC_EARLY) != 0;
    // The index system's search is the transaction's, reused from check
    // to check; the main-memory index's is made for each.
    bool mm = (kc->kc_flags & KC_MAINMEMORY) != 0 || m->im_index != dbe_db_getindex(trx->trx_db);
    if (!mm && dbe_trx_alonecheck(trx, kc, &valid, early)) {
        chkidle(trx);
        return 0;
    }
    valuerange_t r(trx, kc->kc_value);
    void* sea;
    if (mm) {
        chkidle(trx);
        sea = m->im_searchinit(kc->kc_cd, m->im_index, dbe_trx_searchkeyid(kc), &valid, &r.vr_range, nullptr, 0);
        m->im_setvalidation(sea, type, early);
    } else if (trx->trx_chkopen && trx->trx_chkcd == kc->kc_cd && trx->trx_chktype == type &&
               trx->trx_chkearly == early && samevalid(trx->trx_chkvalid, valid)) {
        sea = trx->trx_chksea;
        dbe_indsea_restartrange(trx->trx_chksea, r.vr_range.ir_begin, r.vr_range.ir_end);
    } else {
        trx->trx_chkopen = false;
        if (trx->trx_chksea == nullptr) {
            trx->trx_chksea = dbe_indsea_init(kc->kc_cd, static_cast<dbe_index_t*>(m->im_index),
                                              dbe_trx_searchkeyid(kc), &valid, &r.vr_range, nullptr, 0);
        } else {
            dbe_indsea_reinit(trx->trx_chksea, kc->kc_cd, static_cast<dbe_index_t*>(m->im_index),
                              dbe_trx_searchkeyid(kc), &valid, &r.vr_range, nullptr, 0);
        }
        sea = trx->trx_chksea;
        m->im_setvalidation(sea, type, early);
    }
    int nfound = 0;
    int rc;
    dbe_srk_t* srk = nullptr;
    while ((rc = dbe_trx_methodnext(m, sea, &srk)) == DBE_RC_FOUND) {
        if (type == DBE_CHK_PARENT) {
            break;
        }
        if (type == DBE_CHK_NOCHILD) {
            rc = DBE_ERR_CHILDEXIST;
            break;
        }
        nfound++;
        if (dbe_srk_gettrxnum(srk) != trx->trx_id || nfound >= 2) {
            rc = dbe_trx_uniqueconflict(kc->kc_cd, kc->kc_key);
            break;
        }
    }
    if (mm) {
        m->im_searchdone(sea);
    } else if (keep && rc == DBE_RC_END) {
        trx->trx_chkopen = true;
        trx->trx_chkcd = kc->kc_cd;
        trx->trx_chkvalid = valid;
        trx->trx_chktype = type;
        trx->trx_chkearly = early;
    } else {
        dbe_indsea_idle(trx->trx_chksea);
        trx->trx_chkopen = false;
    }
    if (type == DBE_CHK_PARENT) {
        return rc == DBE_RC_FOUND ? 0 : (rc == DBE_RC_END ? DBE_ERR_PARENTNOTEXIST : rc);
    }
    return endanswer(rc);
}

namespace {

// One key value of a widened entry's range [lo, hi): a search of the
// Tamsel tree for every commit number, opened at the first step and kept
// open across steps.  1000 with *p_srk, 1009 when the step found nothing
// yet, or the search's end or error.
int rangestepnext(dbe_trx_t* trx, rs_sysi_t* cd, const vtpl_t* lo, const vtpl_t* hi, dbe_srk_t** p_srk) {
    if (trx->trx_valsea == nullptr) {
        dbe_indrange_t r{lo, hi};
        trx->trx_valsea = dbe_indsea_tamselinit(cd, dbe_db_getindex(trx->trx_db), trx->trx_id, DBE_TRX_ANYCOMMIT, 1,
                                                &r, nullptr, false);
    }
    int rc = dbe_indsea_tamselnext(trx->trx_valsea, p_srk);
    return rc == DBE_RC_NOTFOUND ? DBE_RC_CONT : rc;
}

// The answer of one widened step given the step's result (a found value
// that passed or needed no check counts as 1009): the search closes and
// *p_done is set at the end of the range (0) or on a conflict.
int rangestepend(dbe_trx_t* trx, int rc, bool* p_done) {
    if (rc == 0 || rc == DBE_RC_FOUND) {
        rc = DBE_RC_CONT;
    }
    *p_done = rc != DBE_RC_CONT;
    if (*p_done) {
        dbe_indsea_tamseldone(trx->trx_valsea);
        trx->trx_valsea = nullptr;
    }
    return endanswer(rc);
}

// One step of a widened write-set entry: the Tamsel tree over its range
// for every commit number, one found key value per step; each delete mark
// of the entry's statement gets the lost-update check of its row up to hi.
// 1009 while the range goes on (*p_done false), 0 at its end, or a conflict.
int widenedwritestep(dbe_trx_t* trx, wsentry_t* ws, ss_int4_t hi, bool* p_done) {
    dbe_srk_t* srk = nullptr;
    int rc = rangestepnext(trx, ws->ws_cd, ws->ws_key, ws->ws_hi, &srk);
    if (rc == DBE_RC_FOUND && dbe_srk_isdeletemark(srk) && dbe_srk_getstmttrxid(srk) == ws->ws_stmtid) {
        dbe_tref_t tref;
        dbe_tref_initbuf(&tref);
        dbe_tref_initfromkey(ws->ws_cd, &tref, ws->ws_clustkey, dbe_srk_getkeyvtpl(srk), 0);
        rc = writecheck(trx, ws->ws_cd, dbe_tref_getkey(&tref), ws->ws_readlevel, hi);
        dbe_tref_freedata(&tref);
    }
    return rangestepend(trx, rc, p_done);
}

// The lost-update check of the current entry up to hi, one step; the
// position moves on when the entry is done.
int writesetstep(dbe_trx_t* trx, ss_int4_t hi) {
    wsentry_t* ws = static_cast<wsentry_t*>(su_listnode_getdata(trx->trx_checkpos));
    int rc;
    bool done = true;
    if (ws->ws_hi != nullptr) {
        rc = widenedwritestep(trx, ws, hi, &done);
    } else {
        rc = writecheck(trx, ws->ws_cd, ws->ws_key, ws->ws_readlevel, hi);
    }
    if (done) {
        trx->trx_checkpos = su_list_next(trx->trx_writeset, trx->trx_checkpos);
    }
    return rc != 0 ? rc : DBE_RC_CONT;
}

// One commit step over the read set: key values of the entry's range
// written by transactions that committed after the read level and before
// this one are a conflict (10007).  The key-range check search reads the
// Tamsel tree, where every such value is; a main-memory relation's range
// is searched through its own index.
int readcheckstep(dbe_trx_t* trx) {
    rsentry_t* re = static_cast<rsentry_t*>(su_listnode_getdata(trx->trx_checkpos));
    trx->trx_checkpos = su_list_next(trx->trx_readset, trx->trx_checkpos);
    rs_sysi_t* cd = re->rs_cd;
    bool incl = false;
    dbe_indrange_t r{rs_pla_rangebegin(cd, re->rs_plan, &incl), re->rs_reached};
    ss_int4_t lo = trx->trx_info->ti_maxtrxnum + 1;
    ss_int4_t hi = trx->trx_info->ti_committrxnum - 1;
    int rc;
    if (rs_relh_mode(cd, rs_pla_relh(cd, re->rs_plan)) != RS_RELMODE_MAINMEMORY) {
        dbe_chksea_t* cs = dbe_chksea_init(trx->trx_user, trx, re->rs_plan, &r, hi, lo, false);
        ss_int4_t writer = 0;
        // Own values do not count.
        while ((rc = dbe_chksea_next(cs, &writer)) == DBE_RC_NOTFOUND || (rc == DBE_RC_FOUND && writer == trx->trx_id)) {
        }
        dbe_chksea_done(cs);
    } else {
        dbe_btrsea_valid_t valid{lo, hi, trx->trx_id, DBE_TRX_MAXSTMTID, nullptr};
        dbe_indmethods_t* m = dbe_db_getindmethods(trx->trx_db, 1);
        void* sea = m->im_searchinit(cd, m->im_index, rs_pla_keyid(cd, re->rs_plan), &valid, &r, nullptr, 0);
        dbe_srk_t* srk = nullptr;
        while ((rc = dbe_trx_methodnext(m, sea, &srk)) == DBE_RC_FOUND && dbe_srk_gettrxnum(srk) == trx->trx_id) {
        }
        m->im_searchdone(sea);
    }
    if (rc == DBE_RC_END) {
        return DBE_RC_CONT;
    }
    return rc == DBE_RC_FOUND ? DBE_ERR_NOTSERIALIZABLE : rc;
}

// One commit step over the write set, up to the commit number.
int writecheckstep(dbe_trx_t* trx) { return writesetstep(trx, trx->trx_info->ti_committrxnum); }

}  // namespace

// Where key value k lies against the single-value range [v, next of v):
// -1 before it, 0 inside, 1 at its end or after it.  The next bound appends
// one 0x00 byte to v's last field, so k lies inside exactly when it is not
// below v and its first fields are v's fields: one pass over v's fields
// decides it, and the bound is never built.
int dbe_trx_placeofkey(const vtpl_t* k, const vtpl_t* v) {
    const ss_byte_t* pk = va_getdataptr(vtpl_va(k));
    const ss_byte_t* ek = pk + vtpl_netlen(k);
    const ss_byte_t* pv = va_getdataptr(vtpl_va(v));
    const ss_byte_t* ev = pv + vtpl_netlen(v);
    ss_assert(pv < ev);
    while (pv < ev) {
        if (pk >= ek) {
            return -1;  // k is v's leading fields, fewer of them
        }
        va_index_t lk = va_netlen_b(pk);
        va_index_t lv = va_netlen_b(pv);
        const ss_byte_t* dk = pk + va_lenlen_h(pk[0]);
        const ss_byte_t* dv = pv + va_lenlen_h(pv[0]);
        int c = std::memcmp(dk, dv, std::min(lk, lv));
        if (c != 0) {
            return c < 0 ? -1 : 1;
        }
        if (lk != lv) {
            // A longer field with v's field as its start is at or above
            // the next bound's field.
            return lk < lv ? -1 : 1;
        }
        pk = dk + lk;
        pv = dv + lv;
    }
    return 0;
}

// The walk's next result into w: one step of the walk (rangestepnext).
void dbe_trx_walkread(dbe_trx_t* trx, kcentry_t* kc, walkkey_t* w) {
    dbe_srk_t* srk = nullptr;
    w->wk_rc = rangestepnext(trx, kc->kc_cd, kc->kc_value, kc->kc_hi, &srk);
    if (w->wk_rc == DBE_RC_FOUND) {
        dbe_trx_keepvtpl(&w->wk_key, &w->wk_cap, dbe_srk_getkeyvtpl(srk));
        w->wk_mark = dbe_srk_isdeletemark(srk);
        w->wk_stmt = dbe_srk_getstmttrxid(srk);
        w->wk_moves = dbe_btrsea_getnmoves(&trx->trx_valsea->ts_sea);
    }
}

namespace {

// rangestepend for a widened unique entry: its full-check search is let go
// when the entry is done.
int rangekeystepend(dbe_trx_t* trx, int rc, bool* p_done) {
    rc = rangestepend(trx, rc, p_done);
    if (*p_done && trx->trx_rngopen) {
        dbe_indsea_idle(trx->trx_rngsea);
        trx->trx_rngopen = false;
    }
    if (*p_done && trx->trx_probe != nullptr) {
        dbe_indsea_probeidle(trx->trx_probe);
    }
    return rc;
}


// The walk's next result into trx_wcur (the one read ahead when there is
// one), the last one moving to trx_wprev.
void walkstep(dbe_trx_t* trx, kcentry_t* kc) {
    std::swap(trx->trx_wprev, trx->trx_wcur);
    if (trx->trx_aheadheld) {
        std::swap(trx->trx_wcur, trx->trx_wahead);
        trx->trx_aheadheld = false;
    } else {
        dbe_trx_walkread(trx, kc, &trx->trx_wcur);
    }
}


// One step of a widened unique entry: the Tamsel tree over its range for
// every commit number, one found key value per step; each live value of
// the entry's statement gets the full key check as a single value.  The
// values left to the entry by the run before it (absorbrun) are checked
// among them in key order, one per step; one equal to a walk value is
// checked by that value's check.  1009 while the range goes on (*p_done
// false), 0 at its end, or a conflict.
int rangekeycheckstep(dbe_trx_t* trx, kcentry_t* kc, bool* p_done) {
    ss_rc_assert(kc->kc_type == DBE_CHK_UNIQUE, kc->kc_type);
    if (trx->trx_valsea == nullptr) {
        trx->trx_walkheld = false;
        trx->trx_walkend = false;
        trx->trx_absorbpos = 0;
        trx->trx_aheadheld = false;
        trx->trx_wcur.wk_rc = DBE_RC_CONT;
        trx->trx_plainshort = trx->trx_db->db_go.go_hooks.h_plainshort;
    }
    const std::vector<vtpl_t*>& ab = trx->trx_absorb;
    bool more = trx->trx_absorbfor == kc && trx->trx_absorbpass == trx->trx_chkpass && trx->trx_absorbpos < ab.size();
    bool fresh = false;  // the walk's value was read in this step
    if (!trx->trx_walkheld && !trx->trx_walkend) {
        walkstep(trx, kc);
        const walkkey_t& w = trx->trx_wcur;
        int rc = w.wk_rc;
        if (rc == DBE_RC_FOUND && !w.wk_mark && w.wk_stmt == kc->kc_stmtid) {
            trx->trx_walkv = dbe_tref_prefixvtplkept(w.wk_key, rs_key_lastrefpart(kc->kc_cd, kc->kc_key) + 1,
                                                     &trx->trx_valbuf, &trx->trx_valcap);
            trx->trx_walkheld = true;
            fresh = true;
        } else if (rc == DBE_RC_END && more) {
            trx->trx_walkend = true;
        } else {
            return rangekeystepend(trx, rc, p_done);
        }
    }
    vtpl_t* v = nullptr;
    if (more) {
        int c = trx->trx_walkheld ? vtpl_compare(ab[trx->trx_absorbpos], trx->trx_walkv) : -1;
        if (c < 0) {
            v = ab[trx->trx_absorbpos++];
        }
        while (c == 0 && ++trx->trx_absorbpos < ab.size()) {
            c = vtpl_compare(ab[trx->trx_absorbpos], trx->trx_walkv);
        }
    }
    bool walkvalue = false;
    if (v == nullptr && trx->trx_walkheld) {
        trx->trx_walkheld = false;
        v = trx->trx_walkv;
        walkvalue = true;
    }
    int rc = DBE_RC_END;
    if (v != nullptr) {
        rc = walkvalue && fresh && dbe_trx_shortcheck(trx, kc, v) ? 0 : dbe_trx_rangevaluecheck(trx, kc, v);
    }
    return rangekeystepend(trx, rc, p_done);
}

// The full check of the current key-check entry (a widened one step by
// step); the position moves on when the entry is done.  A single value
// left to the widened entry after its run is passed over.
int fullcheckstep(dbe_trx_t* trx, kcentry_t* kc) {
    if (kc->kc_hi == nullptr) {
        if (kc->kc_pass != trx->trx_chkpass && dbe_trx_runsingle(kc)) {
            dbe_trx_absorbrun(trx, trx->trx_keycheckpos);
        }
        if (kc->kc_pass == trx->trx_chkpass && kc->kc_absorbed) {
            trx->trx_keycheckpos = su_list_next(trx->trx_keychecks, trx->trx_keycheckpos);
            return DBE_RC_CONT;
        }
    }
    int rc;
    bool done = true;
    if (kc->kc_hi != nullptr) {
        chkidle(trx);
        rc = rangekeycheckstep(trx, kc, &done);
    } else {
        rc = dbe_trx_keycheck(trx, kc, &trx->trx_window, nextissingle(trx));
    }
    if (done) {
        trx->trx_keycheckpos = su_list_next(trx->trx_keychecks, trx->trx_keycheckpos);
    }
    return rc != 0 ? rc : DBE_RC_CONT;
}

// One commit step over the key checks: an entry checked when it was added
// gets the quick check, a full check only when that found something.
int keycheckstep(dbe_trx_t* trx) {
    kcentry_t* kc = static_cast<kcentry_t*>(su_listnode_getdata(trx->trx_keycheckpos));
    if (!(kc->kc_flags & KC_FULLCHECK) && trx->trx_valsea == nullptr) {
        ss_rc_assert(kc->kc_type == DBE_CHK_UNIQUE, kc->kc_type);
        int q = quickcheck(trx, kc);
        if (q == 0) {
            trx->trx_keycheckpos = su_list_next(trx->trx_keychecks, trx->trx_keycheckpos);
            return DBE_RC_CONT;
        }
        if (q != 1) {
            return q;
        }
    }
    return fullcheckstep(trx, kc);
}

// Drops the write-set and key-check entries of the open statement (the
// newest at the head of the write set and at the tail of the key checks).
void dropstmtentries(dbe_trx_t* trx) {
    trx->trx_widen.clear();
    su_list_node_t* n;
    while ((n = su_list_first(trx->trx_writeset)) != nullptr &&
           static_cast<wsentry_t*>(su_listnode_getdata(n))->ws_stmtid == trx->trx_stmttrxid) {
        wsentry_drop(trx->trx_db, trx->trx_writeset, n);
    }
    while ((n = su_list_last(trx->trx_keychecks)) != nullptr &&
           static_cast<kcentry_t*>(su_listnode_getdata(n))->kc_stmtid == trx->trx_stmttrxid) {
        kcentry_drop(trx->trx_db, trx->trx_keychecks, n);
    }
}

// Drops the read-set entries of the open statement (the newest, at the head).
void dropstmtreads(dbe_trx_t* trx) {
    su_list_node_t* n;
    while ((n = su_list_first(trx->trx_readset)) != nullptr &&
           static_cast<rsentry_t*>(su_listnode_getdata(n))->rs_stmtid == trx->trx_stmttrxid) {
        su_list_remove(trx->trx_readset, n);
    }
}

void startvalidate(dbe_trx_t* trx) {
    ss_int4_t cn = static_cast<ss_int4_t>(dbe_counter_newcommittrxnum(trx->trx_ctr));
    ss_rc_assert(cn != 0 && cn != -1, cn);
    dbe_trxinfo_t* ti = trx->trx_info;
    ti->ti_committrxnum = cn;
    ti->ti_state = DBE_TRXST_VALIDATE;
    dbe_gtrs_addvalidate(trx->trx_gtrs, ti);
    if (!trx->trx_infoentered) {
        dbe_trxbuf_addinfo(trx->trx_trxbuf, ti);
        trx->trx_infoentered = true;
    }
    trx->trx_nstmts++;
    switch (trx->trx_mode) {
        case DBE_TRX_CHECKWRITES:
            trx->trx_checkstate = CHK_WRITESET;
            trx->trx_checkpos = su_list_first(trx->trx_writeset);
            break;
        case DBE_TRX_CHECKREADS:
            dbe_user_addreadsets(trx->trx_user, trx);
            trx->trx_checkstate = CHK_READSET;
            // No transaction can have committed in between: nothing to read.
            trx->trx_checkpos = static_cast<ss_uint4_t>(ti->ti_maxtrxnum) + 1 > static_cast<ss_uint4_t>(cn) - 1
                                    ? nullptr
                                    : su_list_first(trx->trx_readset);
            break;
        case DBE_TRX_NOCHECK:
            trx->trx_checkstate = CHK_DONE;
            break;
        default:
            ss_rc_error(trx->trx_mode);
    }
}

// One validation step by check state.  The entries of the sets are checked
// by their own steps; a set at its end moves on.
int checkstep(dbe_trx_t* trx) {
    switch (trx->trx_checkstate) {
        case CHK_WRITESET:
            if (trx->trx_checkpos != nullptr) {
                return writecheckstep(trx);
            }
            [[fallthrough]];
        case CHK_READSET:
            if (trx->trx_checkstate == CHK_READSET && trx->trx_checkpos != nullptr) {
                return readcheckstep(trx);
            }
            trx->trx_checkstate = CHK_KEYCHECKS;
            setwindow(trx, trx->trx_info->ti_committrxnum);
            trx->trx_keycheckpos = su_list_first(trx->trx_keychecks);
            trx->trx_chkpass++;
            return DBE_RC_CONT;
        case CHK_KEYCHECKS:
            if (trx->trx_keycheckpos != nullptr) {
                return keycheckstep(trx);
            }
            trx->trx_checkstate = CHK_DONE;
            return 0;
        case CHK_DONE:
            return 0;
        default:
            ss_rc_error(trx->trx_checkstate);
            return 0;
    }
}

int validatestep(dbe_trx_t* trx) {
    int rc;
    bool haslog = trx->trx_log != nullptr;
    switch (trx->trx_info->ti_state) {
        case DBE_TRXST_BEGIN:
            if (trx->trx_errcode != 0) {
                rc = trx->trx_errcode;
                trx->trx_writeend = haslog;
                trx->trx_enterbuf = true;
            } else if (trx->trx_mode <= DBE_TRX_READONLY) {
                rc = 0;
                trx->trx_writeend = false;
                trx->trx_enterbuf = false;
            } else if (dbe_db_isreadonly(trx->trx_db)) {
                (void)dbe_trx_seterrcode(trx, DBE_ERR_TRXREADONLY);
                rc = DBE_ERR_TRXREADONLY;
                trx->trx_writeend = haslog;
                trx->trx_enterbuf = true;
            } else {
                startvalidate(trx);
                rc = DBE_RC_CONT;
            }
            break;
        case DBE_TRXST_VALIDATE:
            rc = checkstep(trx);
            if (rc != DBE_RC_CONT) {
                trx->trx_writeend = haslog;
                trx->trx_enterbuf = false;
            }
            break;
        default:
            ss_rc_error(trx->trx_info->ti_state);
            rc = 0;
    }
    if (rc != DBE_RC_CONT) {
        trx->trx_errcode = rc;
    }
    return rc;
}

int commitstep(dbe_trx_t* trx, su_err_t** p_errh) {
    int rc;
    switch (trx->trx_commitphase) {
        case 0:
            rc = validatestep(trx);
            if (rc == 0 && trx->trx_trdd != nullptr) {
                // The data-dictionary work follows validation.
                trx->trx_commitphase = 1;
                rc = DBE_RC_CONT;
            }
            break;
        case 1:
            rc = dbe_trdd_commitstep(trx->trx_trdd, &trx->trx_ddcommitstate);
            break;
        default:
            ss_rc_error(trx->trx_commitphase);
            rc = 0;
    }
    if (rc != DBE_RC_CONT) {
        rc = trx_end(trx, rc, trx->trx_writeend, trx->trx_enterbuf, false, p_errh);
    }
    return rc;
}

int waitcommitorder(dbe_trx_t* trx) {
    if (static_cast<ss_uint4_t>(dbe_counter_getmaxtrxnum(trx->trx_ctr)) >=
        static_cast<ss_uint4_t>(trx->trx_info->ti_committrxnum)) {
        dbe_trx_done(trx);
        return 0;
    }
    trx->trx_waitorder = true;
    return DBE_RC_CONT;
}

// ---- statement commit ------------------------------------------------------------------------

int stmtstep(dbe_trx_t* trx) {
    switch (trx->trx_checkstate) {
        case CHK_START:
            if (!trx->trx_stmtentered && trx->trx_mode > DBE_TRX_READONLY) {
                dbe_trxbuf_add(trx->trx_trxbuf, trx->trx_stmttrxid, trx->trx_info);
                trx->trx_stmtentered = true;
            }
            trx->trx_nstmts++;
            if (!trx->trx_earlyvalidate) {
                return 0;
            }
            trx->trx_checkpos = su_list_first(trx->trx_writeset);
            if (trx->trx_checkpos != nullptr && dbe_db_isreadonly(trx->trx_db)) {
                return DBE_ERR_TRXREADONLY;
            }
            trx->trx_checkstate = CHK_WRITESET;
            return DBE_RC_CONT;
        case CHK_WRITESET: {
            // This statement's entries lie at the head of the write set.
            wsentry_t* ws = trx->trx_checkpos != nullptr
                                ? static_cast<wsentry_t*>(su_listnode_getdata(trx->trx_checkpos))
                                : nullptr;
            if (ws != nullptr && ws->ws_stmtid == trx->trx_stmttrxid) {
                // No commit number yet: any one counts above the read level.
                return writesetstep(trx, DBE_TRX_ANYCOMMIT);
            }
            trx->trx_checkstate = CHK_KEYCHECKS;
            setwindow(trx, DBE_TRX_ANYCOMMIT);
            trx->trx_keycheckpos = su_list_first(trx->trx_keychecks);
            trx->trx_chkpass++;
            return DBE_RC_CONT;
        }
        case CHK_KEYCHECKS: {
            if (trx->trx_keycheckpos == nullptr) {
                trx->trx_checkstate = CHK_DONE;
                return 0;
            }
            kcentry_t* kc = static_cast<kcentry_t*>(su_listnode_getdata(trx->trx_keycheckpos));
            if (kc->kc_stmtid != trx->trx_stmttrxid) {
                trx->trx_keycheckpos = su_list_next(trx->trx_keychecks, trx->trx_keycheckpos);
                return DBE_RC_CONT;
            }
            return fullcheckstep(trx, kc);
        }
        default:
            ss_rc_error(trx->trx_checkstate);
            return 0;
    }
}

void stmtclose(dbe_trx_t* trx) {
    trx->trx_widen.clear();
    trx->trx_stmterrcode = 0;
    trx->trx_stmttrxid = trx->trx_id;
    trx->trx_checkstate = CHK_START;
}

// Runs the statement commit steps to their result and finishes the
// statement with it.
int stmtcommit_run(dbe_trx_t* trx, su_err_t** p_errh) {
    int rc;
    do {
        rc = stmtstep(trx);
    } while (rc == DBE_RC_CONT);
    if (rc == 0 && trx->trx_replicated) {
        rc = tellrep(trx, DBE_REP_PREPARE);
        if (rc != 0) {
            (void)dbe_trx_seterrcode(trx, rc);
        }
    }
    bool logfailed = false;
    if (rc == 0 && trx->trx_mode > DBE_TRX_READONLY && trx->trx_log != nullptr) {
        int r = dbe_log_putstmt(trx->trx_log, DBE_LOGREC_COMMITSTMT, static_cast<std::uint32_t>(trx->trx_id),
                                static_cast<std::uint32_t>(trx->trx_stmttrxid));
        if (r != 0) {
            (void)dbe_trx_seterrcode(trx, r);
            rc = r;
            logfailed = true;
        }
    }
    if (rc == 0 && trx->trx_trdd != nullptr && trx->trx_earlyvalidate) {
        dbe_trdd_stmtcommit(trx->trx_trdd);
    }
    if (rc != 0) {
        if (!logfailed && trx->trx_log != nullptr) {
            (void)putabortstmt(trx);
        }
        if (trx->trx_trdd != nullptr && trx->trx_earlyvalidate) {
            dbe_trdd_stmtrollback(trx->trx_trdd, trx->trx_stmttrxid);
        }
        if (trx->trx_stmtentered) {
            dbe_trxbuf_setabortedstmt(trx->trx_trxbuf, trx->trx_stmttrxid);
        }
        if (trx->trx_mmitrx != nullptr) {
            dbe_mmi_stmtrollback(trx->trx_mmitrx, trx->trx_stmttrxid);
        }
        su_err_init(p_errh, rc);
    }
    if (trx->trx_earlyvalidate) {
        dropstmtentries(trx);
        if (rc != 0) {
            dropstmtreads(trx);
        }
    }
    endstmtcarddeltas(trx, rc == 0);
    if (trx->trx_replicated) {
        (void)tellrep(trx, rc == 0 ? DBE_REP_STMTCOMMIT : DBE_REP_STMTABORT);
    }
    stmtclose(trx);
    return rc;
}

}  // namespace

// ---- creation ------------------------------------------------------------------------------

namespace {

// Makes way for a new transaction id (see dbe_trx_begin): 0, or the code
// that refuses the begin.
int makeidroom(dbe_user_t* user, dbe_db_t* db) {
    dbe_counter_t* ctr = dbe_db_getcounter(db);
    ss_uint4_t left = dbe_counter_trxidsleft(ctr);
    if (left >= DBE_TRX_IDRESERVE) {
        return 0;
    }
    long nactive = 0;
    long nvalidate = 0;
    dbe_gtrs_getlengths(dbe_db_getgtrs(db), &nactive, &nvalidate);
    int rc = DBE_ERR_LOCKED;
    if (nactive == 0 && nvalidate == 0) {
        dbe_trxbuf_t* tb = dbe_db_gettrxbuf(db);
        rc = dbe_db_mergetoend(dbe_user_getcd(user), db);
        if (rc == 0 && dbe_trxbuf_getcount(tb) != 0) {
            rc = DBE_ERR_FAILED;
        }
        if (rc == 0) {
            dbe_trxbuf_restartlimit(tb);
            dbe_counter_restarttrxid(ctr);
            // A failed checkpoint has latched the database's fatal error,
            // which the new transaction starts with.
            (void)dbe_db_createcp(db);
            return 0;
        }
    }
    return left > 0 ? 0 : rc;
}

}  // namespace

dbe_trx_t* dbe_trx_begin(dbe_user_t* user, su_err_t** p_errh) { return dbe_trx_init(user, nullptr, p_errh); }

dbe_trx_t* dbe_trx_beginwithinfo(dbe_user_t* user, dbe_trxinfo_t* info) {
    dbe_trx_t* trx = dbe_trx_init(user, info);
    ss_assert(trx != nullptr);
    return trx;
}

dbe_trx_t* dbe_trx_init(dbe_user_t* user, dbe_trxinfo_t* info, su_err_t** p_errh) {
    dbe_db_t* db = dbe_user_getdb(user);
    if (info == nullptr) {
        int rc = makeidroom(user, db);
        if (rc != 0) {
            su_err_init(p_errh, rc);
            return nullptr;
        }
    }
    dbe_trx_t* trx = new dbe_trx_t{};
    trx->trx_chk = TRX_CHK;
    trx->trx_mode = dbe_db_isreadonly(db) ? DBE_TRX_READONLY : DBE_TRX_UNDECIDED;
    trx->trx_commitphase = 0;
    trx->trx_chosenmode = DBE_TRX_CHECKWRITES;
    trx->trx_db = db;
    trx->trx_user = user;
    trx->trx_cd = dbe_user_getcd(user);
    trx->trx_prof = rs_sysi_prof(trx->trx_cd);
    trx->trx_gtrs = dbe_db_getgtrs(db);
    trx->trx_ctr = dbe_db_getcounter(db);
    trx->trx_log = nullptr;
    trx->trx_trxbuf = dbe_db_gettrxbuf(db);
    trx->trx_lmgr = dbe_db_getlockmgr(db);
    trx->trx_esclimits = *dbe_db_getescalatelimits(db);
    dbe_db_getlockwaittimeouts(db, &trx->trx_locktimeout, &trx->trx_optlocktimeout);
    trx->trx_earlyvalidate = dbe_db_isearlyvalidate(db);
    trx->trx_errcode = dbe_db_getfatalerror(db);
    trx->trx_keychecks = su_list_init(nullptr);
    trx->trx_readset = su_list_init(rsentry_free);
    trx->trx_writeset = su_list_init(nullptr);
    trx->trx_deltas = su_rbt_init(cmp_delta, nullptr);
    trx->trx_seqs = su_rbt_init(cmp_seq, nullptr);
    trx->trx_lockowner = dbe_lmgr_initowner(trx->trx_cd);
    if (info == nullptr) {
        info = dbe_trxinfo_init();
        trx->trx_id = static_cast<ss_int4_t>(dbe_counter_newtrxid(trx->trx_ctr));
    } else {
        dbe_trxinfo_link(info);
        trx->trx_infoentered = true;
        trx->trx_id = info->ti_trxid;
    }
    trx->trx_info = info;
    info->ti_state = DBE_TRXST_BEGIN;
    info->ti_trxid = trx->trx_id;
    info->ti_maxtrxnum = static_cast<ss_int4_t>(dbe_counter_getmaxtrxnum(trx->trx_ctr));
    dbe_gtrs_addactive(trx->trx_gtrs, info);
    trx->trx_stmtreadlevel = info->ti_maxtrxnum;
    trx->trx_stmttrxid = trx->trx_id;
    dbe_user_settrx(user, trx);
    dbe_user_newtrx(user, trx, info->ti_maxtrxnum, trx->trx_id);
    return trx;
}

void dbe_trx_done(dbe_trx_t* trx) {
    ss_assert(trx->trx_chk == TRX_CHK);
    if (trx->trx_mmitrx != nullptr) {
        dbe_mmi_trxdone(trx->trx_mmitrx);
    }
    su_list_node_t* n;
    while ((n = su_list_first(trx->trx_keychecks)) != nullptr) {
        kcentry_drop(trx->trx_db, trx->trx_keychecks, n);
    }
    while ((n = su_list_first(trx->trx_writeset)) != nullptr) {
        wsentry_drop(trx->trx_db, trx->trx_writeset, n);
    }
    su_list_done(trx->trx_keychecks);
    su_list_done(trx->trx_readset);
    su_list_done(trx->trx_writeset);
    dynvtpl_free(&trx->trx_lastkey);
    SsMemFree(trx->trx_valbuf);
    SsMemFree(trx->trx_endbuf);
    SsMemFree(trx->trx_endva);
    if (trx->trx_chkts != nullptr) {
        dbe_indsea_tamseldone(trx->trx_chkts);
    }
    if (trx->trx_chksea != nullptr) {
        dbe_indsea_done(trx->trx_chksea);
    }
    if (trx->trx_valsea != nullptr) {
        dbe_indsea_tamseldone(trx->trx_valsea);
    }
    if (trx->trx_rngsea != nullptr) {
        dbe_indsea_done(trx->trx_rngsea);
    }
    dynvtpl_free(&trx->trx_rngpendkey);
    if (trx->trx_probe != nullptr) {
        dbe_indsea_probedone(trx->trx_probe);
    }
    for (dbe_bkey_t* k : trx->trx_seekkeys) {
        if (k != nullptr) {
            dbe_bkey_done(k);
        }
    }
    for (dbe_btrsea_seeklast_t& sl : trx->trx_seeklast) {
        dbe_btrsea_seeklastdone(&sl);
    }
    for (walkkey_t* w : {&trx->trx_wprev, &trx->trx_wcur, &trx->trx_wahead}) {
        dynvtpl_free(&w->wk_key);
    }
    if (trx->trx_ddcommitstate != 0) {
        dbe_db_ddopcount(trx->trx_db, false);
        trx->trx_ddcommitstate = 0;
    }
    if (trx->trx_trdd != nullptr) {
        int rc = dbe_trdd_done(trx->trx_trdd, trx->trx_info->ti_state == DBE_TRXST_COMMIT);
        ss_rc_assert(rc == 0, rc);
        trx->trx_trdd = nullptr;
    }
    if (dbe_user_gettrx(trx->trx_user) == trx) {
        dbe_user_settrx(trx->trx_user, nullptr);
    }
    dbe_user_endtrx(trx->trx_user, trx->trx_id);
    dbe_trxinfo_unlink(trx->trx_info);
    dbe_lmgr_doneowner(trx->trx_lockowner);
    endseqs(trx, trx->trx_errcode == 0);
    su_rbt_done(trx->trx_seqs);
    endstmtcarddeltas(trx, false);
    endcarddeltas(trx, false);
    su_rbt_done(trx->trx_deltas);
    trx->trx_chk = TRX_FREED;
    delete trx;
}

// ---- modes and options -----------------------------------------------------------------------

int dbe_trx_setcheckwrites(dbe_trx_t* trx) {
    if (dbe_db_isreadonly(trx->trx_db) || trx->trx_mode == DBE_TRX_CHECKREADS) {
        return 0;
    }
    trx->trx_chosenmode = DBE_TRX_CHECKWRITES;
    trx->trx_stmtreadlevelmode = false;
    return 1;
}

int dbe_trx_setcheckreads(dbe_trx_t* trx) {
    if (dbe_db_isreadonly(trx->trx_db) || !trx->trx_earlyvalidate) {
        return 0;
    }
    trx->trx_chosenmode = DBE_TRX_CHECKREADS;
    trx->trx_stmtreadlevelmode = false;
    return 1;
}

int dbe_trx_setcheckwritesperstmt(dbe_trx_t* trx) {
    if (!dbe_trx_setcheckwrites(trx)) {
        return 0;
    }
    trx->trx_stmtreadlevelmode = true;
    return 1;
}

int dbe_trx_setreadonly(dbe_trx_t* trx) {
    if (trx->trx_mode > DBE_TRX_READONLY) {
        return 0;
    }
    trx->trx_mode = DBE_TRX_READONLY;
    return 1;
}

int dbe_trx_setnocheck(dbe_trx_t* trx) {
    trx->trx_mode = DBE_TRX_NOCHECK;
    return 1;
}

int dbe_trx_setnokeycheck(dbe_trx_t* trx) {
    trx->trx_nokeycheck = true;
    return 1;
}

int dbe_trx_setnolog(dbe_trx_t* trx) {
    trx->trx_log = nullptr;
    trx->trx_nolog = true;
    return 1;
}

int dbe_trx_setlocktimeout(dbe_trx_t* trx, long t) {
    if (t == -1) {
        long opt;
        dbe_db_getlockwaittimeouts(trx->trx_db, &t, &opt);
    }
    trx->trx_locktimeout = t;
    return 1;
}

int dbe_trx_setnorep(dbe_trx_t* trx) {
    trx->trx_norep = true;
    return 1;
}

// ---- errors ------------------------------------------------------------------------------------

int dbe_trx_geterrcode(dbe_trx_t* trx) { return trx->trx_errcode; }
bool dbe_trx_isfailed(dbe_trx_t* trx) { return trx->trx_errcode != 0; }

int dbe_trx_failcode(dbe_trx_t* trx, su_err_t** p_errh) {
    if (trx->trx_errcode != 0) {
        su_err_init(p_errh, trx->trx_errcode);
    }
    return trx->trx_errcode;
}

int dbe_trx_changebegin(dbe_trx_t* trx, su_err_t** p_errh) {
    int rc = dbe_trx_failcode(trx, p_errh);
    if (rc == 0 && !dbe_db_markchanged(trx->trx_db, p_errh)) {
        rc = DBE_ERR_DBREADONLY;
    }
    return rc;
}

int dbe_trx_seterrcode(dbe_trx_t* trx, int code) {
    if (code == DBE_ERR_HSBSLAVE || code == DBE_ERR_REPABORTED) {
        (void)dbe_trx_setfatalerror(trx, code);
        return trx->trx_errcode == code ? 1 : 0;
    }
    if (trx->trx_errcode != 0) {
        return 0;
    }
    trx->trx_errcode = code;
    return 1;
}

int dbe_trx_setfatalerror(dbe_trx_t* trx, int code) {
    if (trx->trx_errcode != 0) {
        return code;
    }
    trx->trx_errcode = code;
    (void)dbe_trx_abort(trx);
    trx->trx_failed = true;
    return code;
}

int dbe_trx_settimeout(dbe_trx_t* trx) { return dbe_trx_setfatalerror(trx, DBE_ERR_TRXTIMEOUT); }
int dbe_trx_setdeadlock(dbe_trx_t* trx) { return dbe_trx_setfatalerror(trx, DBE_ERR_DEADLOCK); }
int dbe_trx_getstmterrcode(dbe_trx_t* trx) { return trx->trx_stmterrcode; }
void dbe_trx_setstmterrcode(dbe_trx_t* trx, int code) { trx->trx_stmterrcode = code; }

int dbe_trx_markwrite(dbe_trx_t* trx) {
    if (trx->trx_mode == DBE_TRX_UNDECIDED) {
        if (!dbe_db_markchanged(trx->trx_db, nullptr)) {
            if (trx->trx_errcode == 0) {
                trx->trx_errcode = DBE_ERR_DBREADONLY;
            }
            return DBE_ERR_DBREADONLY;
        }
        trx->trx_mode = trx->trx_chosenmode;
    }
    if (trx->trx_mode != DBE_TRX_READONLY) {
        if (trx->trx_log == nullptr && !trx->trx_nolog) {
            trx->trx_log = dbe_db_getlog(trx->trx_db);
        }
        return 0;
    }
    int code = dbe_db_isreadonly(trx->trx_db) ? DBE_ERR_DBREADONLY : DBE_ERR_TRXREADONLY;
    if (trx->trx_errcode == 0) {
        trx->trx_errcode = code;
    }
    return code;
}

// ---- statements and read levels -------------------------------------------------------------------

void dbe_trx_stmtbegin(dbe_trx_t* trx) { dbe_trx_stmtbeginext(trx, false); }
void dbe_trx_stmtbeginmapped(dbe_trx_t* trx) { dbe_trx_stmtbeginext(trx, true); }

void dbe_trx_stmtbeginext(dbe_trx_t* trx, bool map) {
    if (trx->trx_failed || dbe_trx_isstmtactive(trx)) {
        return;
    }
    if (dbe_counter_trxidsleft(trx->trx_ctr) == 0) {
        (void)dbe_trx_setfatalerror(trx, DBE_ERR_LOCKED);
        return;
    }
    trx->trx_stmttrxid = static_cast<ss_int4_t>(dbe_counter_newtrxid(trx->trx_ctr));
    trx->trx_checkstate = CHK_START;
    if (map) {
        dbe_trxbuf_add(trx->trx_trxbuf, trx->trx_stmttrxid, trx->trx_info);
    }
    trx->trx_stmtentered = map;
    trx->trx_stmterrcode = 0;
    trx->trx_errbeforestmt = trx->trx_errcode != 0;
    if (trx->trx_trdd != nullptr) {
        dbe_trdd_setstmt(trx->trx_trdd, trx->trx_stmttrxid);
    }
}

void dbe_trx_setstmttrxid(dbe_trx_t* trx, ss_int4_t id) {
    trx->trx_stmttrxid = id;
    trx->trx_checkstate = CHK_START;
    trx->trx_stmtentered = true;
    trx->trx_errbeforestmt = trx->trx_errcode != 0;
    if (trx->trx_trdd != nullptr) {
        dbe_trdd_setstmt(trx->trx_trdd, id);
    }
}

bool dbe_trx_isstmtactive(dbe_trx_t* trx) { return trx->trx_stmttrxid != trx->trx_id; }

ss_int4_t dbe_trx_getreadlevel(dbe_trx_t* trx) {
    return trx->trx_borrowedreadlevel != 0 ? trx->trx_borrowedreadlevel : trx->trx_info->ti_maxtrxnum;
}

ss_int4_t dbe_trx_getsearchreadlevel(dbe_trx_t* trx) {
    return trx->trx_stmtreadlevelmode ? trx->trx_stmtreadlevel : dbe_trx_getreadlevel(trx);
}

void dbe_trx_newstmtreadlevel(dbe_trx_t* trx) {
    if (trx->trx_stmtreadlevelmode) {
        trx->trx_stmtreadlevel = static_cast<ss_int4_t>(dbe_counter_getmaxtrxnum(trx->trx_ctr));
    }
}

void dbe_trx_usereadlevel(dbe_trx_t* trx, dbe_trx_t* other) {
    ss_int4_t orl = dbe_trx_getreadlevel(other);
    if (static_cast<ss_uint4_t>(orl) < static_cast<ss_uint4_t>(trx->trx_info->ti_maxtrxnum)) {
        trx->trx_info->ti_maxtrxnum = orl;
    }
    trx->trx_borrowedreadlevel = orl;
}

// ---- cardinality deltas ----------------------------------------------------------------------------

void dbe_trx_insrowcard(dbe_trx_t* trx, rs_relh_t* relh, long bytes) {
    adddelta(trx, dbe_trx_isstmtactive(trx), relh, rs_relh_relid(trx->trx_cd, relh), 1, bytes);
}

void dbe_trx_delrowcard(dbe_trx_t* trx, rs_relh_t* relh, long bytes) {
    adddelta(trx, dbe_trx_isstmtactive(trx), relh, rs_relh_relid(trx->trx_cd, relh), -1, -bytes);
}

void dbe_trx_getrelcardinal(dbe_trx_t* trx, rs_relh_t* relh, long* p_rows, long* p_bytes) {
    rs_relh_carddata(trx->trx_cd, relh, p_rows, p_bytes);
    delta_t key{rs_relh_relid(trx->trx_cd, relh), nullptr, 0, 0, 0, 0, false, false};
    su_rbt_node_t* n = su_rbt_search(trx->trx_deltas, &key);
    if (n != nullptr) {
        const delta_t* d = static_cast<delta_t*>(su_rbtnode_getkey(n));
        *p_rows += d->d_rows;
        *p_bytes += d->d_bytes;
    }
}

// ---- accessors -------------------------------------------------------------------------------------

ss_int4_t dbe_trx_gettrxid(dbe_trx_t* trx) { return trx->trx_id; }
ss_int4_t dbe_trx_getstmttrxid(dbe_trx_t* trx) { return trx->trx_stmttrxid; }
ss_int4_t dbe_trx_getcommitnum(dbe_trx_t* trx) { return trx->trx_info->ti_committrxnum; }
dbe_trxinfo_t* dbe_trx_getinfo(dbe_trx_t* trx) { return trx->trx_info; }
dbe_user_t* dbe_trx_getuser(dbe_trx_t* trx) { return trx->trx_user; }
dbe_db_t* dbe_trx_getdb(dbe_trx_t* trx) { return trx->trx_db; }
rs_sysi_t* dbe_trx_getcd(dbe_trx_t* trx) { return trx->trx_cd; }
long dbe_trx_getlocktimeout(dbe_trx_t* trx) { return trx->trx_locktimeout; }
bool dbe_trx_isreadonly(dbe_trx_t* trx) { return trx->trx_mode == DBE_TRX_READONLY; }
bool dbe_trx_isstmtreadlevel(dbe_trx_t* trx) { return trx->trx_stmtreadlevelmode; }
int dbe_trx_getmode(dbe_trx_t* trx) { return trx->trx_mode; }

dbe_mmitrx_t* dbe_trx_getmmitrx(dbe_trx_t* trx) {
    if (trx->trx_mmitrx == nullptr) {
        trx->trx_mmitrx = dbe_mmi_trxinit(dbe_db_getmmi(trx->trx_db), trx->trx_cd);
    }
    return trx->trx_mmitrx;
}

// ---- locks -------------------------------------------------------------------------------------------

int dbe_trx_needslock(dbe_trx_t* trx, rs_relh_t* relh, int mode, long* p_timeout, bool* p_bounce) {
    *p_bounce = true;
    if (trx == dbe_trx_notrx() || trx->trx_mode == DBE_TRX_NOCHECK || trx->trx_mode == DBE_TRX_READONLY) {
        return 0;
    }
    rs_sysi_t* cd = trx->trx_cd;
    if (rs_relh_issysrel(cd, relh)) {
        return 0;
    }
    switch (rs_relh_mode(cd, relh)) {
        case RS_RELMODE_PESSIMISTIC:
            *p_timeout = trx->trx_locktimeout;
            *p_bounce = false;
            return 1;
        case RS_RELMODE_OPTIMISTIC:
            if (trx->trx_earlyvalidate && mode > LOCK_S) {
                *p_timeout = trx->trx_optlocktimeout;
                *p_bounce = true;
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}

int dbe_trx_locktuple(dbe_trx_t* trx, rs_relh_t* relh, dbe_tref_t* tref, int mode, long timeout, bool bounce) {
    if (trx->trx_mode == DBE_TRX_READONLY) {
        return LOCK_OK;
    }
    rs_sysi_t* cd = trx->trx_cd;
    ss_uint4_t name = dbe_tref_getlockname(cd, tref, rs_relh_clusterkey(cd, relh));
    bool testonly = trx->trx_esclimits.esc_allowlockbounce && bounce;
    return dbe_lmgr_lock(trx->trx_lmgr, trx->trx_lockowner, static_cast<ss_uint4_t>(rs_relh_relid(cd, relh)), name,
                         mode, timeout, testonly);
}

int dbe_trx_lock(dbe_trx_t* trx, ss_uint4_t relid, ss_uint4_t name, int mode, long timeout) {
    if (trx->trx_mode == DBE_TRX_READONLY) {
        return LOCK_OK;
    }
    return dbe_lmgr_lock(trx->trx_lmgr, trx->trx_lockowner, relid, name, mode, timeout, false);
}

// ---- sequences -----------------------------------------------------------------------------------------

int dbe_trx_addseq(dbe_trx_t* trx, dbe_seq_t* seq) {
    int rc = dbe_trx_markwrite(trx);
    if (rc != 0) {
        return rc;
    }
    if (su_rbt_search(trx->trx_seqs, seq) == nullptr) {
        su_rbt_insert(trx->trx_seqs, seq);
    }
    return 0;
}

namespace {

// What every logged change does first: the first-change mark, then the count
// of its log record.  0 with *p_logged (false: the transaction writes no
// log), or the mark's error.
int startlogrec(dbe_trx_t* trx, bool* p_logged) {
    int rc = dbe_trx_markwrite(trx);
    if (rc != 0) {
        return rc;
    }
    trx->trx_nlogwrites++;
    *p_logged = trx->trx_log != nullptr;
    return 0;
}

// The sequence change offered to the replication hook once logged.
int offer_seq(dbe_trx_t* trx, int event, ss_int4_t seqid, ss_uint8_t value) {
    dbe_rephookrec_t rec{};
    rec.rr_seqid = seqid;
    rec.rr_seqvalue = value;
    return offer_rep(trx, event, &rec);
}

}  // namespace

// ---- data dictionary -------------------------------------------------------------------------

dbe_log_t* dbe_trx_getlog(dbe_trx_t* trx) { return trx->trx_log; }
dbe_trdd_t* dbe_trx_gettrdd(dbe_trx_t* trx) { return trx->trx_trdd; }
void dbe_trx_settrdd(dbe_trx_t* trx, dbe_trdd_t* trdd) { trx->trx_trdd = trdd; }
void dbe_trx_addlogwrite(dbe_trx_t* trx) { trx->trx_nlogwrites++; }

int dbe_trx_logseqinc(dbe_trx_t* trx, ss_int4_t seqid) {
    bool logged = false;
    int rc = startlogrec(trx, &logged);
    if (rc == 0 && logged) {
        rc = dbe_log_putincctr(trx->trx_log, DBE_LOGREC_INCCTR, static_cast<std::uint32_t>(seqid));
    }
    return rc != 0 ? rc : offer_seq(trx, DBE_REP_INCSEQ, seqid, 0);
}

int dbe_trx_logseqvalue(dbe_trx_t* trx, ss_int4_t seqid, bool dense, ss_uint8_t value) {
    bool logged = false;
    int rc = startlogrec(trx, &logged);
    if (rc == 0 && logged) {
        if (dense) {
            rc = dbe_log_putsetseq(trx->trx_log, DBE_LOGREC_SETSEQ, static_cast<std::uint32_t>(trx->trx_id),
                                   static_cast<std::uint32_t>(seqid), value);
        } else {
            rc = dbe_log_putsetctr(trx->trx_log, DBE_LOGREC_SETCTR, static_cast<std::uint32_t>(seqid), value);
        }
    }
    return rc != 0 ? rc : offer_seq(trx, dense ? DBE_REP_SETSEQ : DBE_REP_INCSEQ, seqid, value);
}

// ---- validation sets -------------------------------------------------------------------------

int dbe_trx_addwrite(dbe_trx_t* trx, bool insert, rs_key_t* key, dbe_tref_t* tref, long mergeunits, bool lonedelmark,
                     int tablemode) {
    trx->trx_nindexwrites++;
    trx->trx_nmergewrites += mergeunits;
    if (trx->trx_errcode != 0) {
        return trx->trx_errcode;
    }
    int rc = dbe_trx_markwrite(trx);
    if (rc != 0) {
        return rc;
    }
    if (tablemode != RS_RELMODE_OPTIMISTIC) {
        return 0;
    }
    int mode = trx->trx_mode;
    if (mode == DBE_TRX_CHECKREADS && trx->trx_earlyvalidate) {
        mode = DBE_TRX_CHECKWRITES;
    }
    ss_rc_assert(mode >= DBE_TRX_CHECKWRITES && mode <= DBE_TRX_NOCHECK, mode);
    rs_sysi_t* cd = trx->trx_cd;
    if (mode != DBE_TRX_CHECKWRITES || insert || !rs_key_isclustering(cd, key) ||
        (trx->trx_earlyvalidate && lonedelmark)) {
        return 0;
    }
    const vtpl_t* value = dbe_tref_getkey(tref);
    ss_int4_t readlevel = static_cast<ss_int4_t>(dbe_tref_getreadlevel(tref));
    if (static_cast<long>(su_list_length(trx->trx_writeset)) > trx->trx_esclimits.esc_checklimit) {
        wsentry_t* head = static_cast<wsentry_t*>(su_list_firstdata(trx->trx_writeset));
        if (head->ws_stmtid == trx->trx_stmttrxid && head->ws_readlevel == readlevel &&
            rs_key_id(cd, head->ws_clustkey) == rs_key_id(cd, key)) {
            // Widen the newest entry to cover the value too.
            if (head->ws_hi == nullptr) {
                head->ws_hi = keepnext(&head->ws_hibuf, &head->ws_hicap, head->ws_key);
            }
            // The low end is below the high end: a value at or above the
            // high end (the next value of an ascending run) is compared once.
            if (vtpl_compare(value, head->ws_hi) >= 0) {
                head->ws_hi = keepnext(&head->ws_hibuf, &head->ws_hicap, value);
            } else if (vtpl_compare(value, head->ws_key) < 0) {
                head->ws_key = dbe_trx_keepvtpl(&head->ws_key, &head->ws_keycap, value);
            }
            return 0;
        }
    }
    wsentry_t* ws = wsentry_get(trx->trx_db, cd, key);
    ws->ws_stmtid = trx->trx_stmttrxid;
    ws->ws_key = dbe_trx_keepvtpl(&ws->ws_key, &ws->ws_keycap, value);
    ws->ws_readlevel = readlevel;
    wsentry_link(trx->trx_writeset, ws);
    return 0;
}

namespace {

// The unique entry of the open statement for key that widening may grow:
// the one remembered for the key, else found by a walk back over the
// statement's entries at the tail (once per key and statement).
kcentry_t* widenable(dbe_trx_t* trx, rs_key_t* key) {
    rs_sysi_t* cd = trx->trx_cd;
    long keyid = rs_key_id(cd, key);
    for (kcentry_t* w : trx->trx_widen) {
        if (w->kc_stmtid == trx->trx_stmttrxid && rs_key_id(cd, w->kc_key) == keyid) {
            return w;
        }
    }
    for (su_list_node_t* n = su_list_last(trx->trx_keychecks); n != nullptr; n = su_list_prev(trx->trx_keychecks, n)) {
        kcentry_t* k = static_cast<kcentry_t*>(su_listnode_getdata(n));
        if (k->kc_stmtid != trx->trx_stmttrxid) {
            break;
        }
        if (k->kc_type == DBE_CHK_UNIQUE && !(k->kc_flags & KC_MAINMEMORY) && rs_key_id(cd, k->kc_key) == keyid) {
            trx->trx_widen.push_back(k);
            return k;
        }
    }
    return nullptr;
}

// Widens w to cover value (the key's first fields of a row's key value).
// The high end is compared first, as in dbe_trx_addwrite; a value inside
// the range changes nothing.
void widen(kcentry_t* w, const vtpl_t* value) {
    if (w->kc_hi == nullptr) {
        w->kc_hi = keepnext(&w->kc_hibuf, &w->kc_hicap, w->kc_value);
    }
    if (vtpl_compare(value, w->kc_hi) >= 0) {
        w->kc_hi = keepnext(&w->kc_hibuf, &w->kc_hicap, value);
    } else if (vtpl_compare(value, w->kc_value) < 0) {
        w->kc_value = dbe_trx_keepvtpl(&w->kc_value, &w->kc_valuecap, value);
    }
}

// widen for the first nfields fields of keyvtpl read where they lie, the
// high end's next bound built from them in one pass (an ascending run moves
// it every row): false, nothing changed, when the fields are not all there,
// the range has no high end yet or the bound needs a longer header (widen
// does it then).
bool widenrun(kcentry_t* w, const vtpl_t* keyvtpl, int nfields) {
    vtpl_run_t r;
    if (w->kc_hi == nullptr || !vtpl_run_init(&r, keyvtpl, nfields)) {
        return false;
    }
    if (vtpl_run_compare(&r, w->kc_hi) >= 0) {
        if (r.r_net + 2u > w->kc_hicap) {
            return false;
        }
        return vtpl_run_setnext(w->kc_hibuf, &r) != nullptr;
    }
    if (vtpl_run_compare(&r, w->kc_value) < 0) {
        w->kc_value = vtpl_run_set(keptroom(&w->kc_value, &w->kc_valuecap, vtpl_run_grosslen(&r)), &r);
    }
    return true;
}

}  // namespace

int dbe_trx_adduniquecheck(rs_sysi_t* cd, dbe_trx_t* trx, rs_key_t* key, const vtpl_t* keyvtpl, const bool* changed,
                           int tablemode, ss_uint8_t insserial) {
    if (trx->trx_errcode != 0 || trx->trx_mode == DBE_TRX_NOCHECK || trx->trx_nokeycheck) {
        return 0;
    }
    int nfields = rs_key_lastrefpart(cd, key) + 1;
    if (changed != nullptr) {
        bool any = false;
        for (int i = 0; i < nfields && !any; i++) {
            int ano = rs_key_partano(cd, key, i);
            any = ano >= 0 && changed[ano];
        }
        if (!any) {
            return 0;
        }
    }
    if (static_cast<long>(su_list_length(trx->trx_keychecks)) > trx->trx_esclimits.esc_checklimit &&
        tablemode != RS_RELMODE_MAINMEMORY) {
        kcentry_t* w = widenable(trx, key);
        if (w != nullptr) {
            if (!widenrun(w, keyvtpl, nfields)) {
                widen(w, dbe_tref_prefixvtplkept(keyvtpl, nfields, &trx->trx_valbuf, &trx->trx_valcap));
            }
            // A range is checked in full at commit.
            w->kc_flags |= KC_WIDENED | KC_FULLCHECK;
            return 0;
        }
    }
    const vtpl_t* value = dbe_tref_prefixvtplkept(keyvtpl, nfields, &trx->trx_valbuf, &trx->trx_valcap);
    kcentry_t* kc = kcentry_get(trx->trx_db, cd, key);
    kc->kc_type = DBE_CHK_UNIQUE;
    kc->kc_stmtid = trx->trx_stmttrxid;
    kc->kc_value = dbe_trx_keepvtpl(&kc->kc_value, &kc->kc_valuecap, value);
    kc->kc_insserial = changed == nullptr ? insserial : 0;
    if (trx->trx_earlyvalidate || tablemode != RS_RELMODE_OPTIMISTIC) {
        kc->kc_flags = KC_EARLY | KC_FULLCHECK | (tablemode == RS_RELMODE_MAINMEMORY ? KC_MAINMEMORY : 0) |
                       (tablemode == RS_RELMODE_PESSIMISTIC ? KC_LOCKED : 0);
    } else {
        // Checked at once at the read level; again at commit only when that
        // found a conflict (the quick check covers the rest).
        dbe_trxwin_t w{1, trx->trx_info->ti_maxtrxnum, trx->trx_id, DBE_TRX_MAXSTMTID, nullptr};
        kc->kc_flags = 0;
        kc->kc_flags = dbe_trx_keycheck(trx, kc, &w) != 0 ? KC_FULLCHECK : 0;
    }
    kcentry_link(trx->trx_keychecks, kc);
    if ((kc->kc_flags & (KC_EARLY | KC_MAINMEMORY)) == KC_EARLY && !trx->trx_db->db_go.go_hooks.h_plainfilter) {
        // The statement's commit checks it soon: the filter's line is
        // fetched meanwhile.
        dbe_btree_filterprefetch(dbe_index_getstorage(dbe_db_getindex(trx->trx_db)), kc->kc_value);
    }
    return 0;
}

int dbe_trx_addrefcheck(rs_sysi_t* cd, dbe_trx_t* trx, rs_key_t* clustkey, rs_key_t* refkey,
                        const vtpl_index_t* row, const bool* changed, int tablemode) {
    if (trx->trx_errcode != 0 || trx->trx_mode == DBE_TRX_NOCHECK || trx->trx_nokeycheck) {
        return 0;
    }
    int nparts = rs_key_nparts(cd, refkey);
    int type = rs_key_reftype(cd, refkey) == 1 ? DBE_CHK_PARENT : DBE_CHK_NOCHILD;
    // Part i of the value: the key's constant or the row's column.  The
    // stored row is the clustering key's value, whose fields are its parts:
    // a column is found at its part there, not at its column number.
    auto partva = [&](int i) -> const va_t* {
        const va_t* c = rs_key_partconstva(cd, refkey, i);
        if (c != nullptr) {
            return c;
        }
        int ano = rs_key_partano(cd, refkey, i);
        int field = clustkey != nullptr ? rs_key_searchkpno(cd, clustkey, ano) : ano;
        ss_rc_assert(field >= 0, ano);
        return vtpl_index_getva(row, static_cast<ss_uint4_t>(field));
    };
    bool anychanged = changed == nullptr;
    std::size_t need = VA_LENGTHMAXLEN;
    for (int i = 0; i < nparts; i++) {
        const va_t* c = partva(i);
        if (rs_key_partconstva(cd, refkey, i) == nullptr) {
            anychanged = anychanged || changed[rs_key_partano(cd, refkey, i)];
            if (type == DBE_CHK_PARENT && va_isnull(c)) {
                return 0;  // a NULL column needs no parent
            }
        }
        need += va_grosslen(c);
    }
    if (!anychanged) {
        return 0;
    }
    kcentry_t* kc = kcentry_get(trx->trx_db, cd, refkey);
    vtpl_t* value = vtpl_setempty(keptroom(&kc->kc_value, &kc->kc_valuecap, need));
    for (int i = 0; i < nparts; i++) {
        vtpl_appva(value, partva(i));
    }
    kc->kc_type = type;
    kc->kc_stmtid = trx->trx_stmttrxid;
    kc->kc_value = value;
    kc->kc_flags = KC_FULLCHECK;
    if (trx->trx_earlyvalidate || tablemode != RS_RELMODE_OPTIMISTIC) {
        kc->kc_flags |= KC_EARLY;
    }
    if (tablemode == RS_RELMODE_MAINMEMORY) {
        kc->kc_flags |= KC_MAINMEMORY;
    }
    kcentry_link(trx->trx_keychecks, kc);
    return 0;
}

void dbe_trxpool_done(dbe_trxpool_t* pool) {
    if (pool == nullptr) {
        return;
    }
    while (kcentry_t* k = pool->tp_kc) {
        pool->tp_kc = k->kc_nextfree;
        kcentry_free(k);
    }
    while (wsentry_t* w = pool->tp_ws) {
        pool->tp_ws = w->ws_nextfree;
        wsentry_free(w);
    }
    SsMemFree(pool);
}

namespace {

// 1 when the plan's range begins before the other's (no begin is first).
bool beginsbefore(rs_sysi_t* cd, rs_pla_t* a, rs_pla_t* b) {
    bool incl;
    vtpl_t* x = rs_pla_rangebegin(cd, a, &incl);
    vtpl_t* y = rs_pla_rangebegin(cd, b, &incl);
    return x == nullptr ? y != nullptr : (y != nullptr && vtpl_compare(x, y) < 0);
}

// The open statement's read-set entries (at the head) grouped by key id:
// each group of at least ReadEscalateLimit entries becomes one entry from
// the smallest range begin of the group to the largest key reached.
void escalatereads(dbe_trx_t* trx) {
    rs_sysi_t* cd = trx->trx_cd;
    std::vector<std::pair<long, long>> groups;  // key id, entries
    for (su_list_node_t* n = su_list_first(trx->trx_readset); n != nullptr; n = su_list_next(trx->trx_readset, n)) {
        rsentry_t* re = static_cast<rsentry_t*>(su_listnode_getdata(n));
        if (re->rs_stmtid != trx->trx_stmttrxid) {
            break;
        }
        long keyid = rs_pla_keyid(cd, re->rs_plan);
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == keyid; });
        if (g == groups.end()) {
            groups.emplace_back(keyid, 1);
        } else {
            g->second++;
        }
    }
    for (const auto& [keyid, count] : groups) {
        if (count < trx->trx_esclimits.esc_readlimit) {
            continue;
        }
        rsentry_t* keep = nullptr;
        for (su_list_node_t* n = su_list_first(trx->trx_readset); n != nullptr; n = su_list_next(trx->trx_readset, n)) {
            rsentry_t* re = static_cast<rsentry_t*>(su_listnode_getdata(n));
            if (re->rs_stmtid != trx->trx_stmttrxid) {
                break;
            }
            if (rs_pla_keyid(cd, re->rs_plan) != keyid) {
                continue;
            }
            if (keep == nullptr || beginsbefore(cd, re->rs_plan, keep->rs_plan)) {
                keep = re;
            }
        }
        vtpl_t* maxreached = nullptr;
        su_list_node_t* n = su_list_first(trx->trx_readset);
        while (n != nullptr) {
            su_list_node_t* next = su_list_next(trx->trx_readset, n);
            rsentry_t* re = static_cast<rsentry_t*>(su_listnode_getdata(n));
            if (re->rs_stmtid != trx->trx_stmttrxid) {
                break;
            }
            if (rs_pla_keyid(cd, re->rs_plan) == keyid) {
                if (maxreached == nullptr || vtpl_compare(re->rs_reached, maxreached) > 0) {
                    dynvtpl_setvtpl(&maxreached, re->rs_reached);
                }
                if (re != keep) {
                    su_list_remove(trx->trx_readset, n);
                }
            }
            n = next;
        }
        dynvtpl_free(&keep->rs_reached);
        keep->rs_reached = maxreached;
    }
}

}  // namespace

bool dbe_trx_keepsreadset(const dbe_trx_t* trx) {
    bool checkreads = trx->trx_mode == DBE_TRX_CHECKREADS ||
                      (trx->trx_mode == DBE_TRX_UNDECIDED && trx->trx_chosenmode == DBE_TRX_CHECKREADS);
    return checkreads && trx->trx_errcode == 0;
}

void dbe_trx_addreadset(dbe_trx_t* trx, rs_pla_t* plan, const vtpl_t* reached) {
    if (!dbe_trx_keepsreadset(trx)) {
        return;
    }
    rsentry_t* re = static_cast<rsentry_t*>(SsMemAlloc(sizeof(rsentry_t)));
    re->rs_stmtid = trx->trx_stmttrxid;
    re->rs_cd = trx->trx_cd;
    rs_pla_link(trx->trx_cd, plan);
    re->rs_plan = plan;
    re->rs_reached = nullptr;
    dynvtpl_setvtpl(&re->rs_reached, reached);
    su_list_insertfirst(trx->trx_readset, re);
    if (su_list_length(trx->trx_readset) % DBE_TRX_READSETCHUNK == 0) {
        escalatereads(trx);
    }
}

long dbe_trx_nreadset(dbe_trx_t* trx) { return static_cast<long>(su_list_length(trx->trx_readset)); }

int dbe_trx_checklostupdate(dbe_trx_t* trx, dbe_tref_t* tref, rs_key_t* /*clustkey*/) {
    int rc = writecheck(trx, trx->trx_cd, dbe_tref_getkey(tref), static_cast<ss_int4_t>(dbe_tref_getreadlevel(tref)),
                        DBE_TRX_ANYCOMMIT);
    return rc == DBE_ERR_LOSTUPDATE ? rc : 0;
}

long dbe_trx_nwriteset(dbe_trx_t* trx) { return static_cast<long>(su_list_length(trx->trx_writeset)); }
long dbe_trx_nkeychecks(dbe_trx_t* trx) { return static_cast<long>(su_list_length(trx->trx_keychecks)); }

// ---- commit and rollback ----------------------------------------------------------------------------------

int dbe_trx_commit(dbe_trx_t* trx, bool waitorder, su_err_t** p_errh) {
    ss_assert(trx->trx_chk == TRX_CHK);
    if (trx->trx_waitorder) {
        return waitcommitorder(trx);
    }
    if (trx->trx_failed) {
        int rc = trx->trx_errcode;
        (void)dbe_trx_rollback(trx, nullptr);
        su_err_init(p_errh, rc);
        return rc;
    }
    prof_start(trx);
    for (int pass = 0; pass < DBE_TRX_MAXSTEPS; pass++) {
        int rc;
        if (dbe_trx_isstmtactive(trx)) {
            rc = stmtcommit_run(trx, p_errh);
            if (rc == 0) {
                continue;  // the statement is closed; the transaction's steps follow
            }
            // The statement's error object is made; the transaction ends with it.
            rc = trx_end(trx, rc, trx->trx_log != nullptr, true, false, nullptr);
        } else {
            rc = commitstep(trx, p_errh);
        }
        if (rc != DBE_RC_CONT) {
            prof_stop(trx);
            if (rc == 0 && waitorder) {
                return waitcommitorder(trx);
            }
            dbe_trx_done(trx);
            return rc;
        }
    }
    prof_stop(trx);
    return DBE_RC_CONT;
}

int dbe_trx_abort(dbe_trx_t* trx) {
    prof_start(trx);
    if (dbe_trx_isstmtactive(trx)) {
        (void)dbe_trx_stmtrollback(trx);
    }
    bool changing = trx->trx_mode > DBE_TRX_READONLY;
    (void)trx_end(trx, trx->trx_errcode, trx->trx_log != nullptr && changing, changing, true, nullptr);
    prof_stop(trx);
    return 0;
}

int dbe_trx_rollback(dbe_trx_t* trx, su_err_t** /*p_errh*/) {
    if (trx->trx_errcode == 0) {
        trx->trx_errcode = DBE_ERR_FAILED;
    }
    if (!trx->trx_failed) {
        (void)dbe_trx_abort(trx);
    }
    dbe_trx_done(trx);
    return 0;
}

int dbe_trx_stmtcommit(dbe_trx_t* trx, su_err_t** p_errh) {
    if (trx->trx_errcode != 0) {
        int rc = trx->trx_errcode;
        // A code latched within the statement fails the statement only and
        // goes with it; one latched before (outside any statement) is the
        // transaction's, and its commit must still fail with it.
        bool ofstmt = dbe_trx_isstmtactive(trx) && !trx->trx_errbeforestmt;
        (void)dbe_trx_stmtrollback(trx);
        if (!trx->trx_failed && ofstmt) {
            trx->trx_errcode = 0;
        }
        su_err_init(p_errh, rc);
        return rc;
    }
    if (!dbe_trx_isstmtactive(trx)) {
        // No statement open: its id would be the transaction's own.
        return 0;
    }
    prof_start(trx);
    int rc = stmtcommit_run(trx, p_errh);
    prof_stop(trx);
    return rc;
}

int dbe_trx_stmtrollback(dbe_trx_t* trx) {
    // No statement open: nothing to roll back (the statement id would be
    // the transaction's own).
    if (trx->trx_failed || !dbe_trx_isstmtactive(trx)) {
        return 0;
    }
    prof_start(trx);
    if (trx->trx_mode != DBE_TRX_UNDECIDED && !trx->trx_stmtentered) {
        dbe_trxbuf_add(trx->trx_trxbuf, trx->trx_stmttrxid, trx->trx_info);
        trx->trx_stmtentered = true;
    }
    if (trx->trx_stmtentered) {
        dbe_trxbuf_setabortedstmt(trx->trx_trxbuf, trx->trx_stmttrxid);
    }
    trx->trx_nstmts++;
    if (trx->trx_mmitrx != nullptr) {
        dbe_mmi_stmtrollback(trx->trx_mmitrx, trx->trx_stmttrxid);
    }
    if (trx->trx_log != nullptr && trx->trx_mode != DBE_TRX_UNDECIDED) {
        (void)putabortstmt(trx);
    }
    dropstmtentries(trx);
    dropstmtreads(trx);
    if (trx->trx_trdd != nullptr) {
        dbe_trdd_stmtrollback(trx->trx_trdd, trx->trx_stmttrxid);
    }
    endstmtcarddeltas(trx, false);
    if (trx->trx_replicated) {
        (void)tellrep(trx, DBE_REP_STMTABORT);
    }
    stmtclose(trx);
    prof_stop(trx);
    return 0;
}

void dbe_trx_freenoend(dbe_trx_t* trx) {
    dbe_gtrs_removeactive(trx->trx_gtrs, trx->trx_info);
    if (!trx->trx_infoentered) {
        dbe_trxbuf_addinfo(trx->trx_trxbuf, trx->trx_info);
        trx->trx_infoentered = true;
    }
    dbe_lmgr_unlockall(trx->trx_lmgr, trx->trx_lockowner);
    trx->trx_ended = true;
    dbe_trx_done(trx);
}

int dbe_trx_logtuple(dbe_trx_t* trx, bool insert, rs_key_t* /*clustkey*/, dbe_tref_t* tref, const void* rowvtpl,
                     rs_relh_t* relh, bool hasblobs) {
    if (trx->trx_errcode != 0) {
        return trx->trx_errcode;
    }
    bool logged = false;
    int rc = startlogrec(trx, &logged);
    if (rc != 0) {
        return rc;
    }
    const void* vtpl = insert ? rowvtpl : dbe_tref_getvtpl(tref);
    if (logged) {
        int type = insert ? (hasblobs ? DBE_LOGREC_INSTUPLEWITHBLOBS : DBE_LOGREC_INSTUPLENOBLOBS)
                          : DBE_LOGREC_DELTUPLE;
        rc = dbe_log_puttuple(trx->trx_log, type, static_cast<std::uint32_t>(trx->trx_stmttrxid), vtpl,
                              static_cast<std::uint32_t>(rs_relh_relid(trx->trx_cd, relh)));
        if (rc != 0) {
            (void)dbe_trx_seterrcode(trx, rc);
            return rc;
        }
    }
    dbe_rephookrec_t rec{};
    rec.rr_relh = relh;
    rec.rr_vtpl = vtpl;
    return offer_rep(trx, insert ? DBE_REP_INSERT : DBE_REP_DELETE, &rec);
}

// ---- giving up a lock wait -------------------------------------------------------------------------

void dbe_trx_cancellockwait(dbe_trx_t* trx) {
    if (trx == dbe_trx_notrx()) {
        return;
    }
    dbe_lmgr_cancelwait(trx->trx_lmgr, trx->trx_lockowner);
}

