// dbe4tuplk: the index build and the index drop of dbe4tupl, step machines
// over a clustering-key scan (build) and a scan of one key (drop), with the
// sorter of the table level reached through its registered entry points.
// Contract in dbe4tupl.h.
#include <cstddef>
#include <cstring>

#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe4tuplint.h"
#include "engine/dbe5isea.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssthread.h"
#include "types/rs0atype.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"
#include "types/uti0vcmp.h"

// Sort states of a build.
enum { KB_COLLECT = 0, KB_FINISH = 1, KB_READ = 2 };

struct dbe_tuple_keybuild_t {
    rs_key_t* kb_key;
    rs_key_t* kb_clustkey;
    rs_sysi_t* kb_cd;
    dbe_user_t* kb_user;
    rs_relh_t* kb_relh;
    ss_int4_t kb_trxid;
    ss_int4_t kb_cnum;
    dbe_btrsea_valid_t kb_valid;    // the reading record
    dbe_indmethods_t* kb_methods;
    void* kb_sea;                   // every row of the relation
    dynvtpl_t kb_lo;
    dynvtpl_t kb_hi;
    bool kb_recov;
    bool kb_unique;
    rs_ttype_t* kb_ttype;           // a copy of the relation's row type
    bool kb_nocheck;
    long kb_keyid;
    void* kb_sort;                  // nullptr: inserts in clustering-key order
    rs_ttype_t* kb_sortttype;
    rs_tval_t* kb_sortrow;
    dynva_t kb_sortva0;
    dynva_t kb_sortva1;
    int kb_sortstate;
    // The unique check: its search (the index system's, kept across
    // checks; nullptr for the main-memory index) and one buffer for its
    // range, so that a check allocates nothing.
    bool kb_indsys;
    dbe_indsea_t* kb_usea;
    // The check of each stored row the scan reads, prepared once.
    dbe_tuple_keycheck_t* kb_rowcheck;
    // The key v-tuple as the sort row's first va (grown as needed).
    ss_byte_t* kb_kva;
    std::size_t kb_kvacap;
    ss_byte_t* kb_ubuf;
    std::size_t kb_ubufsize;
};

struct dbe_tuple_keydrop_t {
    ss_int4_t kd_trxid;
    ss_int4_t kd_cnum;
    dbe_btrsea_valid_t kd_valid;
    dbe_indmethods_t* kd_methods;
    void* kd_sea;                   // every key value of the key
    dynvtpl_t kd_lo;
    dynvtpl_t kd_hi;
    bool kd_clust;
    bool kd_recov;
    long kd_keyid;
    // The found key value's copy, kept across steps (no allocation per
    // value once it is large enough).
    ss_byte_t* kd_kv;
    std::size_t kd_kvcap;
};

namespace {

// Process-wide: the table level registers its external sorter once at
// start-up (xs_sort_registerdbe), and the one sorter serves every database.
dbe_tuple_sortifc_t g_sortifc = {};
bool g_hassortifc = false;


// The range of every key value of key keyid: [{keyid}, its next-key bound).
void keyrange(long keyid, dynvtpl_t* p_lo, dynvtpl_t* p_hi) {
    ss_byte_t b[VA_LONGBUFSIZE];
    dynvtpl_appva(p_lo, va_setlong(va_of(b), static_cast<ss_int4_t>(keyid)));
    dynvtpl_setnext(p_hi, *p_lo);
}

// Next on a search while it answers 1001; the tree positions are let go
// after a found key value, so that the caller may write into the trees.
int nextfound(dbe_indmethods_t* m, void* sea, ss_int4_t trxid, dbe_srk_t** p_srk) {
    int rc;
    do {
        rc = m->im_next(sea, &trxid, nullptr, 0, p_srk);
    } while (rc == DBE_RC_NOTFOUND);
    return rc;
}

// The range of the unique check of kvtpl: [its first n fields, their
// next-key bound), built in the build's buffer.
dbe_indrange_t uniquerange(dbe_tuple_keybuild_t* kb, const vtpl_t* kvtpl, int n) {
    std::size_t part = vtpl_grosslen(kvtpl) + 16;
    if (3 * part > kb->kb_ubufsize) {
        SsMemFree(kb->kb_ubuf);
        kb->kb_ubufsize = 3 * part;
        kb->kb_ubuf = static_cast<ss_byte_t*>(SsMemAlloc(kb->kb_ubufsize));
    }
    vtpl_t* lo = vtpl_setempty(vtpl_of(kb->kb_ubuf));
    vtpl_t* hi = vtpl_setempty(vtpl_of(kb->kb_ubuf + part));
    va_t* last = va_of(kb->kb_ubuf + 2 * part);
    const va_t* f = vtpl_firstva(kvtpl);
    for (int i = 0; i < n && f != nullptr; i++, f = vtpl_nextva(kvtpl, f)) {
        vtpl_appva(lo, f);
        if (i < n - 1) {
            vtpl_appva(hi, f);
        } else {
            va_index_t len = 0;
            const ss_byte_t* d = va_getdata(f, &len);
            static const ss_byte_t zero = 0;
            va_appdata(va_setdata(last, d, len), &zero, 1);
            vtpl_appva(hi, last);
        }
    }
    return dbe_indrange_t{lo, hi};
}

// The unique check of one new key value: 0, 10005, or the search's error.
int uniquecheck(dbe_tuple_keybuild_t* kb, const vtpl_t* kvtpl) {
    rs_sysi_t* cd = kb->kb_cd;
    dbe_indmethods_t* m = kb->kb_methods;
    dbe_indrange_t range = uniquerange(kb, kvtpl, rs_key_lastrefpart(cd, kb->kb_key) + 1);
    // Every committed or running version counts, the build's own too.
    dbe_btrsea_valid_t valid = {1, DBE_TRX_ANYCOMMIT, kb->kb_trxid, DBE_TRX_MAXSTMTID, nullptr};
    void* sea;
    if (!kb->kb_indsys) {
        sea = m->im_searchinit(cd, m->im_index, kb->kb_keyid, &valid, &range, nullptr, 0);
    } else {
        dbe_index_t* ind = static_cast<dbe_index_t*>(m->im_index);
        if (kb->kb_usea == nullptr) {
            kb->kb_usea = dbe_indsea_init(cd, ind, kb->kb_keyid, &valid, &range, nullptr, 0);
        } else {
            dbe_indsea_reinit(kb->kb_usea, cd, ind, kb->kb_keyid, &valid, &range, nullptr, 0);
        }
        sea = kb->kb_usea;
    }
    m->im_setvalidation(sea, 1, true);
    dbe_srk_t* srk = nullptr;
    int rc = nextfound(m, sea, kb->kb_trxid, &srk);
    if (kb->kb_indsys) {
        dbe_indsea_idle(kb->kb_usea);
    } else {
        m->im_searchdone(sea);
    }
    if (rc == DBE_RC_FOUND) {
        return DBE_ERR_UNIQUE;
    }
    return rc == DBE_RC_END ? 0 : rc;
}

// The unique check (outside recovery), then the insert of one key value.
int putkey(dbe_tuple_keybuild_t* kb, const vtpl_t* kvtpl, int flags) {
    if (kb->kb_unique && !kb->kb_recov) {
        int rc = uniquecheck(kb, kvtpl);
        if (rc != 0) {
            return rc;
        }
    }
    dbe_indmethods_t* m = kb->kb_methods;
    int rc = m->im_insert(m->im_index, kb->kb_keyid, kvtpl, kb->kb_cnum, kb->kb_trxid, nullptr, nullptr, flags);
    return rc != 0 ? rc : DBE_RC_CONT;
}

// Makes the build's sort when the relation has more rows than the direct
// build takes and a sorter is registered and accepts.
void makesort(dbe_tuple_keybuild_t* kb) {
    rs_sysi_t* cd = kb->kb_cd;
    long nrows = rs_relh_ntuples(cd, kb->kb_relh);
    if (nrows <= DBE_TUPLE_SORTLIMIT || !g_hassortifc) {
        return;
    }
    rs_ttype_t* tt = rs_ttype_create(cd);
    rs_atype_t* at = rs_atype_createvarbinary(cd);
    rs_ttype_setatype(cd, tt, 0, at);
    rs_ttype_setatype(cd, tt, 1, at);
    rs_ttype_setaname(cd, tt, 0, "K");
    rs_ttype_setaname(cd, tt, 1, "F");
    rs_atype_free(cd, at);
    static const int cols[2] = {0, 1};
    static const int desc[2] = {0, 0};
    void* sort = g_sortifc.sf_create(cd, tt, static_cast<ss_uint4_t>(nrows), true, 2, cols, desc, dbe_tuple_sortkeycmp);
    if (sort == nullptr) {
        rs_ttype_free(cd, tt);
        return;
    }
    kb->kb_sort = sort;
    kb->kb_sortttype = tt;
    kb->kb_sortrow = rs_tval_create(cd, tt);
    kb->kb_sortstate = KB_COLLECT;
}

// No further sorted row: the end, or a failure when the sort failed (a read
// that failed is no end: the key would lack values).
int sortend(dbe_tuple_keybuild_t* kb) {
    return g_sortifc.sf_failed(kb->kb_sort) ? static_cast<int>(DBE_ERR_FAILED) : static_cast<int>(DBE_RC_END);
}

// A step in the finishing or reading state of the sort.
int sortedstep(dbe_tuple_keybuild_t* kb) {
    rs_sysi_t* cd = kb->kb_cd;
    su_err_t* err = nullptr;
    switch (kb->kb_sortstate) {
        case KB_FINISH: {
            int r = g_sortifc.sf_finish(cd, kb->kb_sort, &err);
            su_err_done(err);
            if (r == 0) {
                return DBE_RC_CONT;
            }
            if (r == 1) {
                kb->kb_sortstate = KB_READ;
                return DBE_RC_CONT;
            }
            return DBE_ERR_FAILED;
        }
        case KB_READ: {
            va_index_t len = 0;
            const ss_byte_t* kv = nullptr;
            va_index_t flen = 0;
            const ss_byte_t* fl = nullptr;
            if (g_sortifc.sf_nextrec != nullptr) {
                // The stored row read in place: no row value is rebuilt.
                std::size_t n = 0;
                const ss_byte_t* rec = g_sortifc.sf_nextrec(cd, kb->kb_sort, &n);
                if (rec == nullptr) {
                    return sortend(kb);
                }
                va_index_t gross = 0;
                if (!vtpl_fits(rec, n, &gross) || gross != n || vtpl_vacount(vtpl_of(rec)) != 2) {
                    return DBE_ERR_FAILED;
                }
                const va_t* f0 = vtpl_firstva(vtpl_of(rec));
                kv = va_getdata(f0, &len);
                fl = va_getdata(vtpl_nextva(vtpl_of(rec), f0), &flen);
            } else {
                int ready = 0;
                rs_tval_t* row = g_sortifc.sf_next(cd, kb->kb_sort, &ready);
                if (row == nullptr) {
                    return sortend(kb);
                }
                kv = va_getdata(rs_tval_va(cd, kb->kb_sortttype, row, 0), &len);
                fl = va_getdata(rs_tval_va(cd, kb->kb_sortttype, row, 1), &flen);
            }
            // The rows come back from the sorter's files: a row that is not
            // what the build put fails the sort, never a read past it.
            va_index_t gross = 0;
            if (flen != 4 || !vtpl_fits(kv, len, &gross) || gross != len) {
                return DBE_ERR_FAILED;
            }
            return putkey(kb, vtpl_of(kv), static_cast<int>(ss_le_load4(fl)));
        }
        default:
            ss_rc_error(kb->kb_sortstate);
            return DBE_ERR_FAILED;
    }
}

}  // namespace

// The sort rows' order: the key v-tuples held by column 0.
int dbe_tuple_sortkeycmp(const va_t* a, const va_t* b) {
    va_index_t la = 0;
    va_index_t lb = 0;
    return vtpl_compare(vtpl_of(va_getdata(a, &la)), vtpl_of(va_getdata(b, &lb)));
}

void dbe_tuple_setsortifc(const dbe_tuple_sortifc_t* ifc) {
    g_hassortifc = ifc != nullptr;
    g_sortifc = ifc != nullptr ? *ifc : dbe_tuple_sortifc_t{};
}

bool dbe_tuple_hassortifc() { return g_hassortifc; }

// ---- build -------------------------------------------------------------------------------

dbe_tuple_keybuild_t* dbe_tuple_keybuildinit(dbe_user_t* user, rs_relh_t* relh, rs_key_t* key, ss_int4_t trxid,
                                             ss_int4_t cnum, bool recov) {
    rs_sysi_t* cd = dbe_user_getcd(user);
    dbe_tuple_keybuild_t* kb = static_cast<dbe_tuple_keybuild_t*>(SsMemCalloc(1, sizeof(dbe_tuple_keybuild_t)));
    kb->kb_key = key;
    kb->kb_clustkey = rs_relh_clusterkey(cd, relh);
    kb->kb_cd = cd;
    kb->kb_user = user;
    kb->kb_relh = relh;
    kb->kb_trxid = trxid;
    kb->kb_cnum = cnum;
    kb->kb_valid = {1, cnum - 1, trxid, DBE_TRX_MAXSTMTID, nullptr};
    kb->kb_methods = dbe_tuple_methods(user, rs_relh_mode(cd, relh));
    kb->kb_recov = recov;
    kb->kb_unique = rs_key_isunique(cd, key);
    kb->kb_ttype = rs_ttype_copy(cd, rs_relh_ttype(cd, relh));
    kb->kb_nocheck = rs_relh_isnocheck(cd, relh);
    kb->kb_keyid = rs_key_id(cd, key);
    kb->kb_indsys = kb->kb_methods->im_index == dbe_db_getindex(dbe_user_getdb(user));
    kb->kb_rowcheck = new dbe_tuple_keycheck_t;
    dbe_tuple_keycheck_init(kb->kb_rowcheck, cd, relh, kb->kb_clustkey);
    // The scan reads the clustering key's tree: the main-memory index keeps
    // one tree per key id.
    long clustid = rs_key_id(cd, kb->kb_clustkey);
    keyrange(clustid, &kb->kb_lo, &kb->kb_hi);
    dbe_indrange_t range = {kb->kb_lo, kb->kb_hi};
    dbe_indmethods_t* m = kb->kb_methods;
    kb->kb_sea = m->im_searchinit(cd, m->im_index, clustid, &kb->kb_valid, &range, nullptr, 0);
    makesort(kb);
    return kb;
}

dbe_tuple_keybuild_t* dbe_tuple_createindexinit(dbe_trx_t* trx, rs_relh_t* relh, rs_key_t* key) {
    return dbe_tuple_keybuildinit(dbe_trx_getuser(trx), relh, key, dbe_trx_gettrxid(trx), dbe_trx_getcommitnum(trx),
                                  false);
}

int dbe_tuple_keybuildstep(dbe_tuple_keybuild_t* kb) {
    if (kb->kb_sort != nullptr && kb->kb_sortstate != KB_COLLECT) {
        return sortedstep(kb);
    }
    rs_sysi_t* cd = kb->kb_cd;
    dbe_indmethods_t* m = kb->kb_methods;
    dbe_srk_t* srk = nullptr;
    int rc = nextfound(m, kb->kb_sea, kb->kb_trxid, &srk);
    if (rc == DBE_RC_END) {
        if (kb->kb_sort != nullptr) {
            kb->kb_sortstate = KB_FINISH;
            return DBE_RC_CONT;
        }
        return DBE_RC_END;
    }
    if (rc != DBE_RC_FOUND) {
        return rc;
    }
    const vtpl_t* cvtpl = dbe_srk_getkeyvtpl(srk);
    bool hasblobs = dbe_srk_hasblobs(srk);
    dbe_tuple_keycheck_run(kb->kb_rowcheck, cd, cvtpl, hasblobs);
    const vtpl_t* kvtpl = nullptr;
    bool khasblobs = false;
    rc = dbe_tuple_storedkeyvtpl(dbe_db_gettuplebufs(dbe_user_getdb(kb->kb_user)), cd, kb->kb_relh, kb->kb_key,
                                 cvtpl, hasblobs, &kvtpl, &khasblobs);
    // The scan's tree positions go before any tree is written.  A sorted
    // build writes no tree while it collects: its scan keeps its place, so
    // that the next row is the next step in the leaf, not a descent from
    // the root.
    if (kb->kb_sort == nullptr) {
        m->im_release(kb->kb_sea);
    }
    if (rc != 0) {
        return rc;
    }
    int flags = (kb->kb_recov ? DBE_INDEX_COMMITTED : 0) | (khasblobs ? DBE_INDEX_BLOB : 0) |
                (kb->kb_nocheck ? DBE_INDEX_STORAGE : 0);
    if (kb->kb_sort == nullptr) {
        return putkey(kb, kvtpl, flags);
    }
    ss_byte_t fb[4];
    ss_le_store4(fb, static_cast<ss_uint4_t>(flags));
    su_err_t* err = nullptr;
    if (g_sortifc.sf_putvas != nullptr) {
        // The two columns' vas built in place for the sorter, which copies
        // them into its record: no row value between.
        va_index_t g = vtpl_grosslen(kvtpl);
        std::size_t need = static_cast<std::size_t>(g) + VA_LENGTHMAXLEN;
        if (need > kb->kb_kvacap) {
            SsMemFree(kb->kb_kva);
            kb->kb_kvacap = need > 2 * kb->kb_kvacap ? need : 2 * kb->kb_kvacap;
            kb->kb_kva = static_cast<ss_byte_t*>(SsMemAlloc(kb->kb_kvacap));
        }
        ss_byte_t fva[VA_LENGTHMAXLEN + 4];
        const va_t* vas[2] = {va_setdata(va_of(kb->kb_kva), kvtpl, g), va_setdata(va_of(fva), fb, 4)};
        int put = g_sortifc.sf_putvas(cd, kb->kb_sort, vas, &err);
        su_err_done(err);
        return put != 0 ? static_cast<int>(DBE_RC_CONT) : static_cast<int>(DBE_ERR_FAILED);
    }
    dynva_setdata(&kb->kb_sortva0, kvtpl, vtpl_grosslen(kvtpl));
    dynva_setdata(&kb->kb_sortva1, fb, 4);
    (void)rs_tval_setva(cd, kb->kb_sortttype, kb->kb_sortrow, 0, kb->kb_sortva0);
    (void)rs_tval_setva(cd, kb->kb_sortttype, kb->kb_sortrow, 1, kb->kb_sortva1);
    int put = g_sortifc.sf_put(cd, kb->kb_sort, kb->kb_sortrow, &err);
    su_err_done(err);
    return put != 0 ? static_cast<int>(DBE_RC_CONT) : static_cast<int>(DBE_ERR_FAILED);
}

bool dbe_tuple_keybuildsorted(const dbe_tuple_keybuild_t* kb) { return kb->kb_sort != nullptr; }

void dbe_tuple_keybuilddone(dbe_tuple_keybuild_t* kb) {
    rs_sysi_t* cd = kb->kb_cd;
    if (kb->kb_sort != nullptr) {
        g_sortifc.sf_free(cd, kb->kb_sort);
        rs_tval_free(cd, kb->kb_sortttype, kb->kb_sortrow);
        rs_ttype_free(cd, kb->kb_sortttype);
    }
    kb->kb_methods->im_searchdone(kb->kb_sea);
    rs_ttype_free(cd, kb->kb_ttype);
    dynvtpl_free(&kb->kb_lo);
    dynvtpl_free(&kb->kb_hi);
    if (kb->kb_usea != nullptr) {
        dbe_indsea_done(kb->kb_usea);
    }
    SsMemFree(kb->kb_ubuf);
    delete kb->kb_rowcheck;
    SsMemFree(kb->kb_kva);
    dynva_free(&kb->kb_sortva0);
    dynva_free(&kb->kb_sortva1);
    SsMemFree(kb);
}

// ---- drop --------------------------------------------------------------------------------

dbe_tuple_keydrop_t* dbe_tuple_keydropinit(dbe_user_t* user, rs_relh_t* relh, rs_key_t* key, ss_int4_t trxid,
                                           ss_int4_t cnum, bool recov) {
    rs_sysi_t* cd = dbe_user_getcd(user);
    dbe_tuple_keydrop_t* kd = static_cast<dbe_tuple_keydrop_t*>(SsMemCalloc(1, sizeof(dbe_tuple_keydrop_t)));
    kd->kd_trxid = trxid;
    kd->kd_cnum = cnum;
    kd->kd_valid = {1, cnum, trxid, DBE_TRX_MAXSTMTID, nullptr};
    kd->kd_methods = dbe_tuple_methods(user, rs_relh_mode(cd, relh));
    kd->kd_clust = rs_key_isclustering(cd, key);
    kd->kd_recov = recov;
    kd->kd_keyid = rs_key_id(cd, key);
    keyrange(kd->kd_keyid, &kd->kd_lo, &kd->kd_hi);
    dbe_indrange_t range = {kd->kd_lo, kd->kd_hi};
    dbe_indmethods_t* m = kd->kd_methods;
    kd->kd_sea = m->im_searchinit(cd, m->im_index, kd->kd_keyid, &kd->kd_valid, &range, nullptr, 0);
    return kd;
}

dbe_tuple_keydrop_t* dbe_tuple_dropindexinit(dbe_trx_t* trx, rs_relh_t* relh, rs_key_t* key) {
    return dbe_tuple_keydropinit(dbe_trx_getuser(trx), relh, key, dbe_trx_gettrxid(trx), dbe_trx_getcommitnum(trx),
                                 false);
}

int dbe_tuple_keydropstep(dbe_tuple_keydrop_t* kd) {
    dbe_indmethods_t* m = kd->kd_methods;
    dbe_srk_t* srk = nullptr;
    int rc = nextfound(m, kd->kd_sea, kd->kd_trxid, &srk);
    if (rc != DBE_RC_FOUND) {
        // Every failure is returned: a drop that stopped early must not
        // pass for a finished one.
        return rc;
    }
    int flags = (kd->kd_clust ? DBE_INDEX_CLUST : 0) | (kd->kd_recov ? DBE_INDEX_COMMITTED : 0) |
                (dbe_srk_hasblobs(srk) ? DBE_INDEX_BLOB : 0);
    // The found value is copied: the delete writes into the tree the search
    // stands in.
    const vtpl_t* found = dbe_srk_getkeyvtpl(srk);
    std::size_t g = vtpl_grosslen(found);
    if (g > kd->kd_kvcap) {
        SsMemFree(kd->kd_kv);
        kd->kd_kvcap = g > 2 * kd->kd_kvcap ? g : 2 * kd->kd_kvcap;
        kd->kd_kv = static_cast<ss_byte_t*>(SsMemAlloc(kd->kd_kvcap));
    }
    std::memcpy(kd->kd_kv, found, g);
    m->im_release(kd->kd_sea);
    bool lone = false;
    rc = m->im_delete(m->im_index, kd->kd_keyid, vtpl_of(kd->kd_kv), kd->kd_cnum, kd->kd_trxid, nullptr, flags,
                      &lone);
    return rc != 0 ? rc : DBE_RC_CONT;
}

void dbe_tuple_keydropdone(dbe_tuple_keydrop_t* kd) {
    kd->kd_methods->im_searchdone(kd->kd_sea);
    dynvtpl_free(&kd->kd_lo);
    dynvtpl_free(&kd->kd_hi);
    SsMemFree(kd->kd_kv);
    SsMemFree(kd);
}

// ---- recovery drivers --------------------------------------------------------------------

namespace {

// Runs a step machine to the end with the progress hook before the 1st,
// 101st, 201st ... step: 0 at its end, else its answer.
template <typename Step>
int runsteps(Step step) {
    int rc;
    long n = 0;
    do {
        if (n % 100 == 0) {
            SsProgressHook();
        }
        n++;
        rc = step();
    } while (rc == DBE_RC_CONT);
    return rc == DBE_RC_END ? 0 : rc;
}

int dropkey(dbe_user_t* user, ss_int4_t trxid, ss_int4_t cnum, rs_relh_t* relh, rs_key_t* key) {
    dbe_tuple_keydrop_t* kd = dbe_tuple_keydropinit(user, relh, key, trxid, cnum, true);
    int rc = runsteps([&] { return dbe_tuple_keydropstep(kd); });
    dbe_tuple_keydropdone(kd);
    return rc;
}

}  // namespace

int dbe_tuple_dropkeyvalues(dbe_user_t* user, ss_int4_t trxid, ss_int4_t cnum, rs_relh_t* relh, long keyid) {
    rs_key_t* key = rs_relh_keybyid(dbe_user_getcd(user), relh, keyid);
    if (key == nullptr) {
        return DBE_ERR_NOTFOUND;
    }
    return dropkey(user, trxid, cnum, relh, key);
}

int dbe_tuple_dropallkeys(dbe_user_t* user, ss_int4_t trxid, ss_int4_t cnum, rs_relh_t* relh) {
    su_pa_t* keys = rs_relh_keys(dbe_user_getcd(user), relh);
    rs_key_t* key;
    su_pa_do_get(keys, i, key) {
        int rc = dropkey(user, trxid, cnum, relh, key);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

int dbe_tuple_rebuildindex(dbe_user_t* user, ss_int4_t trxid, ss_int4_t cnum, rs_relh_t* relh, long keyid) {
    rs_key_t* key = rs_relh_keybyid(dbe_user_getcd(user), relh, keyid);
    if (key == nullptr) {
        return DBE_ERR_NOTFOUND;
    }
    int rc = dropkey(user, trxid, cnum, relh, key);
    if (rc != 0) {
        return rc;
    }
    dbe_tuple_keybuild_t* kb = dbe_tuple_keybuildinit(user, relh, key, trxid, cnum, true);
    rc = runsteps([&] { return dbe_tuple_keybuildstep(kb); });
    dbe_tuple_keybuilddone(kb);
    return rc;
}
