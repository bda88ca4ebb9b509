// dbe4tupl: tuple insert, update and delete over the index method tables,
// the row lookup by tuple reference, and the type check of stored rows.
#include "engine/dbe4tupl.h"
#include "engine/dbe4tuplint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/dbe0bstr.h"
#include "engine/dbe0db.h"
#include "engine/dbe0tref.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe5isea.h"
#include "engine/dbe6blob.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0error.h"
#include "services/su0prof.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0avdsc.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"

namespace {

// Process-wide: the calls up into the relation searches are code, the same
// for every database (each takes its search); the database object registers
// them, a test its stand-in.
dbe_tuple_searchifc_t g_searchifc = {nullptr, nullptr};

// A key v-tuple buffer kept across rows: it grows, it is never shrunk.  A
// key value is built in it with its fields after room for the longest
// header; the header is written last, right before the fields.
struct keybuf {
    ss_byte_t* kb_buf = nullptr;
    std::size_t kb_cap = 0;
    std::size_t kb_off = 0;                // where the next field goes
    std::vector<rs_aval_t*> kb_desc;       // descending copies to free
    std::vector<rs_atype_t*> kb_desctypes;
    dynva_t kb_bloblist = nullptr;
};

}  // namespace

// Two buffers: the clustering key value of a row and one other key value.
// The engine is single-threaded and no tuple operation runs inside another.
struct dbe_tuple_bufs_t {
    keybuf tb_clust;
    keybuf tb_key;
    vtpl_index_t* tb_rowindex = nullptr;
    // The reference values of an inserted row's lock, kept across rows.
    vtpl_t* tb_lockref = nullptr;
    std::size_t tb_lockrefcap = 0;
};

dbe_tuple_bufs_t* dbe_tuple_initbufs() { return new dbe_tuple_bufs_t(); }

void dbe_tuple_donebufs(dbe_tuple_bufs_t* b) {
    if (b == nullptr) {
        return;
    }
    for (keybuf* kb : {&b->tb_clust, &b->tb_key}) {
        SsMemFree(kb->kb_buf);
        dynva_free(&kb->kb_bloblist);
    }
    if (b->tb_rowindex != nullptr) {
        vtpl_index_done(b->tb_rowindex);
    }
    SsMemFree(b->tb_lockref);
    delete b;
}

namespace {

// Room for n bytes in kb, the bytes built so far kept (called when short).
[[gnu::noinline]] void grow(keybuf* kb, std::size_t n) {
    std::size_t cap = kb->kb_cap == 0 ? 256 : kb->kb_cap;
    while (cap < n) {
        cap *= 2;
    }
    ss_byte_t* b = static_cast<ss_byte_t*>(SsMemAlloc(cap));
    if (kb->kb_off > 0) {
        std::memcpy(b, kb->kb_buf, kb->kb_off);
    }
    SsMemFree(kb->kb_buf);
    kb->kb_buf = b;
    kb->kb_cap = cap;
}

inline void reserve(keybuf* kb, std::size_t n) {
    if (n > kb->kb_cap) {
        grow(kb, n);
    }
}

// Starts a key value in kb.
void startkey(keybuf* kb) {
    kb->kb_off = 0;
    reserve(kb, VA_LENGTHMAXLEN);
    kb->kb_off = VA_LENGTHMAXLEN;
}

// Appends va (header and data) as the next field of kb's key value.
inline void appendfield(keybuf* kb, const va_t* va) {
    va_index_t g = va_grosslen(va);
    reserve(kb, kb->kb_off + g);
    std::memcpy(kb->kb_buf + kb->kb_off, va, g);
    kb->kb_off += g;
}

void freedesc(rs_sysi_t* cd, keybuf* kb) {
    for (std::size_t i = 0; i < kb->kb_desc.size(); i++) {
        rs_aval_free(cd, kb->kb_desctypes[i], kb->kb_desc[i]);
    }
    kb->kb_desc.clear();
    kb->kb_desctypes.clear();
}

// Ends kb's key value (the blob-attribute list appended when hasblobs):
// the v-tuple.  Its header is written once for the whole length, the one
// appending the fields one by one ends with (it only ever grows from 1 to
// 5 bytes).
vtpl_t* assemble(keybuf* kb, bool hasblobs) {
    if (hasblobs) {
        appendfield(kb, kb->kb_bloblist);
    }
    std::size_t net = kb->kb_off - VA_LENGTHMAXLEN;
    ss_assert(net <= VA_MAXDYNLEN);
    ss_byte_t* t = kb->kb_buf + VA_LENGTHMAXLEN - va_lenlen_for(static_cast<va_index_t>(net));
    (void)va_setlen(va_of(t), static_cast<va_index_t>(net));
    return vtpl_of(t);
}

void addblobpart(keybuf* kb, bool* p_hasblobs, int nparts, int kpno) {
    if (!*p_hasblobs) {
        dbe_srk_startblobattrs(&kb->kb_bloblist, static_cast<ss_uint4_t>(nparts));
        *p_hasblobs = true;
    }
    dbe_srk_appendblobattr(&kb->kb_bloblist, static_cast<ss_uint4_t>(kpno));
}

// Starts a key value in kb and appends key's part vas (*p_hasblobs cleared
// first): a constant part's own va, every other part's from partva(i,
// nparts), which may note a blob part and answers nullptr to stop; false
// when it stopped.
template <typename PartVa>
bool collectparts(rs_sysi_t* cd, rs_key_t* key, keybuf* kb, bool* p_hasblobs, PartVa partva) {
    int nparts = rs_key_nparts(cd, key);
    startkey(kb);
    *p_hasblobs = false;
    for (int i = 0; i < nparts; i++) {
        // A constant part's va, else none (one look-up for both).
        const va_t* va = rs_key_partconstva(cd, key, i);
        if (va == nullptr) {
            va = partva(i, nparts);
            if (va == nullptr) {
                return false;
            }
        }
        appendfield(kb, va);
    }
    return true;
}

// Key v-tuple of key from a row value: 0 with *p_vtpl (in kb) and
// *p_hasblobs, or 10038 for a value with no descending form.
int buildkey(rs_sysi_t* cd, rs_key_t* key, rs_ttype_t* ttype, rs_tval_t* row, keybuf* kb, vtpl_t** p_vtpl,
             bool* p_hasblobs) {
    bool ok = collectparts(cd, key, kb, p_hasblobs, [&](int i, int nparts) -> const va_t* {
        int ano = rs_key_partano(cd, key, i);
        rs_atype_t* atype = rs_ttype_atype(cd, ttype, ano);
        rs_aval_t* aval = rs_tval_aval(cd, ttype, row, ano);
        if (!rs_key_partasc(cd, key, i) && !rs_aval_isnull(cd, atype, aval)) {
            rs_aval_t* d = rs_aval_copy(cd, atype, aval);
            kb->kb_desc.push_back(d);
            kb->kb_desctypes.push_back(atype);
            if (!rs_aval_todesc(cd, atype, d)) {
                return nullptr;
            }
            aval = d;
        }
        const va_t* va = rs_aval_va(cd, atype, aval);
        if (va_isblob(va)) {
            addblobpart(kb, p_hasblobs, nparts, i);
        }
        return va;
    });
    if (!ok) {
        freedesc(cd, kb);
        return DBE_ERR_ILLDESCVAL;
    }
    *p_vtpl = assemble(kb, *p_hasblobs);
    freedesc(cd, kb);
    return 0;
}

// Key v-tuple of key from a stored clustering key value: 0 with *p_vtpl (in
// kb) and *p_hasblobs, or 10038.  blobflags: the stored row's per-part blob
// flags (nullptr: none).  A field whose clustering part and key part differ
// in direction is turned into the key part's form, so that the value equals
// the one an insert of the row builds.
int buildkeyfromstored(rs_sysi_t* cd, rs_key_t* key, rs_key_t* clustkey, rs_ttype_t* ttype, const vtpl_index_t* row,
                       const int* blobflags, keybuf* kb, vtpl_t** p_vtpl, bool* p_hasblobs) {
    bool ok = collectparts(cd, key, kb, p_hasblobs, [&](int i, int nparts) -> const va_t* {
        int ano = rs_key_partano(cd, key, i);
        int kpno = rs_key_searchkpno(cd, clustkey, ano);
        ss_assert(kpno >= 0);
        if (blobflags != nullptr && blobflags[kpno]) {
            addblobpart(kb, p_hasblobs, nparts, i);
        }
        const va_t* va = vtpl_index_getva(row, static_cast<ss_uint4_t>(kpno));
        bool casc = rs_key_partasc(cd, clustkey, kpno);
        bool kasc = rs_key_partasc(cd, key, i);
        if (casc == kasc || va_netlen(va) == 0 || va_isblob(va)) {
            return va;
        }
        rs_atype_t* atype = rs_ttype_atype(cd, ttype, ano);
        rs_aval_t* d = rs_aval_create(cd, atype);
        kb->kb_desc.push_back(d);
        kb->kb_desctypes.push_back(atype);
        (void)rs_aval_setva(cd, atype, d, va);
        if (!casc ? !rs_aval_fromdesc(cd, atype, d) : !rs_aval_todesc(cd, atype, d)) {
            return nullptr;
        }
        return rs_aval_va(cd, atype, d);
    });
    if (!ok) {
        freedesc(cd, kb);
        return DBE_ERR_ILLDESCVAL;
    }
    *p_vtpl = assemble(kb, *p_hasblobs);
    freedesc(cd, kb);
    return 0;
}

bool isnocheck(rs_sysi_t* cd, rs_relh_t* relh) { return rs_relh_isnocheck(cd, relh); }

dbe_indmethods_t* methods(dbe_user_t* user, int tablemode) {
    ss_rc_assert(tablemode == RS_RELMODE_OPTIMISTIC || tablemode == RS_RELMODE_PESSIMISTIC ||
                     tablemode == RS_RELMODE_MAINMEMORY,
                 tablemode);
    return dbe_user_getindmethods(user, tablemode == RS_RELMODE_MAINMEMORY ? 1 : 0);
}

dbe_blobrefset_t* blobrefs(rs_sysi_t* cd) {
    dbe_blobrefset_t* set = rs_sysi_blobrefs(cd);
    if (set == nullptr) {
        set = dbe_blobrefset_init();
        rs_sysi_setblobrefs(cd, set);
    }
    return set;
}

void countrow(rs_sysi_t* cd, dbe_trx_t* trx, rs_relh_t* relh, bool insert, long bytes) {
    bool torelh = isnocheck(cd, relh) || trx == dbe_trx_notrx();
    if (insert) {
        torelh ? rs_relh_insrow(cd, relh, bytes) : dbe_trx_insrowcard(trx, relh, bytes);
    } else {
        torelh ? rs_relh_delrow(cd, relh, bytes) : dbe_trx_delrowcard(trx, relh, bytes);
    }
}

// Every foreign key of the relation with the reference type: the check
// entries of a written row.
int addrefchecks(dbe_tuple_bufs_t* tb, rs_sysi_t* cd, dbe_trx_t* trx, rs_relh_t* relh, rs_key_t* clustkey,
                 const vtpl_t* row, int reftype, const bool* changed, int tablemode) {
    su_pa_t* refkeys = rs_relh_refkeys(cd, relh);
    rs_key_t* rk;
    bool indexed = false;
    su_pa_do_get(refkeys, i, rk) {
        if (rs_key_reftype(cd, rk) != reftype) {
            continue;
        }
        if (!indexed) {
            tb->tb_rowindex =
                tb->tb_rowindex == nullptr ? vtpl_index_init(row) : vtpl_index_reinit(tb->tb_rowindex, row);
            indexed = true;
        }
        int rc = dbe_trx_addrefcheck(cd, trx, clustkey, rk, tb->tb_rowindex, changed, tablemode);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

// Row length and blob moves: 0, 10043, or a blob write error.  On 0,
// *p_anyblob: some attribute of the row is a blob value now (moved here or
// before); without one the row has nothing for copyblobs to look at.
int moveblobs(rs_sysi_t* cd, dbe_db_t* db, ss_int4_t trxid, rs_relh_t* relh, rs_key_t* clustkey, rs_tval_t* row,
              bool* p_anyblob) {
    rs_ttype_t* ttype = rs_relh_ttype(cd, relh);
    int nattrs = rs_ttype_nattrs(cd, ttype);
    int nref = rs_key_nref(cd, clustkey);
    ss_uint4_t l1 = dbe_index_getmaxvtpllen(dbe_db_getindex(db));
    ss_uint4_t limit = l1;
    for (int pass = 0; pass < 2; pass++) {
        long est = 16;
        bool moved = false;
        bool anyblob = false;
        for (int ano = 0; ano < nattrs; ano++) {
            rs_atype_t* atype = rs_ttype_atype(cd, ttype, ano);
            rs_aval_t* aval = rs_tval_aval(cd, ttype, row, ano);
            if (rs_aval_isnull(cd, atype, aval)) {
                est += 1;
                continue;
            }
            const va_t* va = rs_aval_va(cd, atype, aval);
            ss_uint4_t g = va_grosslen(va);
            if (va_isblob(va)) {
                anyblob = true;
            }
            if (g <= limit || va_isblob(va) || rs_atype_datatype(cd, atype) != RS_DT_CHAR) {
                est += g;
                continue;
            }
            int kpno = rs_key_searchkpno(cd, clustkey, ano);
            if (kpno >= 0 && kpno < nref) {
                return DBE_ERR_PRIMKEYBLOB;
            }
            dbe_blobmgr_t* mgr = dbe_bstr_blobmgr(db);
            ss_assert(mgr != nullptr);
            int rc = dbe_blobva_writeaval(cd, mgr, atype, aval, dbe_bkey_getmaxinlineattr(),
                                          static_cast<ss_uint4_t>(trxid));
            if (rc != 0) {
                return rc;
            }
            dbe_blobrefset_add(blobrefs(cd), cd, atype, aval);
            est += va_grosslen(rs_aval_va(cd, atype, aval)) + 2;
            moved = true;
            anyblob = anyblob || rs_aval_isblob(cd, atype, aval);
        }
        if (moved) {
            est += 7;
        }
        // Attributes beyond the type's (a row made for another type) are
        // left to copyblobs.
        *p_anyblob = anyblob || row->tv_nattrs != static_cast<ss_uint4_t>(nattrs);
        if (pass == 0 && est <= static_cast<long>(l1)) {
            break;
        }
        limit = dbe_bkey_getmaxinlineattr();
    }
    return 0;
}

// Blob copies of the clustering key: a blob value another row owns (not in
// the connection's set), or one equal to an earlier attribute's, gets a new
// blob of its own.
int copyblobs(rs_sysi_t* cd, dbe_db_t* db, ss_int4_t trxid, rs_ttype_t* ttype, rs_tval_t* row) {
    int pos = -1;
    dbe_blobrefset_t* set = blobrefs(cd);
    while (rs_tval_nextblobattr(cd, ttype, row, &pos)) {
        rs_atype_t* atype = rs_ttype_atype(cd, ttype, pos);
        rs_aval_t* aval = rs_tval_aval(cd, ttype, row, pos);
        bool copy = !dbe_blobrefset_contains(set, cd, atype, aval);
        if (!copy) {
            int prev = -1;
            while (rs_tval_nextblobattr(cd, ttype, row, &prev) && prev < pos) {
                if (vtpl_equal(vtpl_of(rs_aval_va(cd, atype, aval)),
                               vtpl_of(rs_tval_va(cd, ttype, row, prev)))) {
                    copy = true;
                    break;
                }
            }
        }
        if (copy) {
            rs_aval_unborrow(cd, atype, aval);
            int rc = dbe_blobva_copy(dbe_bstr_blobmgr(db), rs_aval_va(cd, atype, aval), static_cast<ss_uint4_t>(trxid));
            if (rc != 0) {
                return rc;
            }
            dbe_blobrefset_add(set, cd, atype, aval);
        }
    }
    return 0;
}

// After a failed insert every blob the row still has in the connection's
// set is deleted; after a good one the row owns them: the set forgets them.
void releaseblobs(rs_sysi_t* cd, dbe_db_t* db, rs_ttype_t* ttype, rs_tval_t* row, bool failed) {
    dbe_blobrefset_t* set = rs_sysi_blobrefs(cd);
    if (set == nullptr) {
        return;
    }
    int pos = -1;
    while (rs_tval_nextblobattr(cd, ttype, row, &pos)) {
        rs_atype_t* atype = rs_ttype_atype(cd, ttype, pos);
        rs_aval_t* aval = rs_tval_aval(cd, ttype, row, pos);
        if (!dbe_blobrefset_contains(set, cd, atype, aval)) {
            continue;
        }
        if (failed && dbe_blobva_delete(dbe_bstr_blobmgr(db), rs_aval_va(cd, atype, aval)) != 0) {
            continue;
        }
        (void)dbe_blobrefset_remove(set, cd, atype, aval);
    }
}

// The row insert: 0 or the first error.
int rowinsert(dbe_user_t* user, dbe_trx_t* trx, rs_relh_t* relh, rs_tval_t* row, dbe_tref_t* p_tref,
              const bool* changed) {
    ss_assert(trx != dbe_trx_notrx());
    rs_sysi_t* cd = dbe_user_getcd(user);
    dbe_db_t* db = dbe_user_getdb(user);
    dbe_tuple_bufs_t* tb = dbe_db_gettuplebufs(db);
    int mode = rs_relh_mode(cd, relh);
    dbe_indmethods_t* m = methods(user, mode);
    ss_int4_t stmttrxid = dbe_trx_getstmttrxid(trx);
    rs_key_t* clustkey = rs_relh_clusterkey(cd, relh);
    rs_ttype_t* ttype = rs_relh_ttype(cd, relh);
    bool nocheck = isnocheck(cd, relh);
    // A main-memory row: one row id for all its key values, under the
    // transaction's main-memory record.
    bool mm = mode == RS_RELMODE_MAINMEMORY;
    dbe_mmi_rowidholder_t rowid{};
    dbe_mmitrx_t* mt = mm ? dbe_trx_getmmitrx(trx) : nullptr;

    bool anyblob = true;
    int rc = moveblobs(cd, db, stmttrxid, relh, clustkey, row, &anyblob);
    if (rc != 0) {
        releaseblobs(cd, db, ttype, row, true);
        return rc;
    }
    if (anyblob) {
        rc = copyblobs(cd, db, stmttrxid, ttype, row);
    }
    vtpl_t* cvtpl = nullptr;
    bool chasblobs = false;
    if (rc == 0) {
        rc = buildkey(cd, clustkey, ttype, row, &tb->tb_clust, &cvtpl, &chasblobs);
    }
    dbe_tref_t tmptref;
    dbe_tref_initbuf(&tmptref);
    dbe_tref_t* tref = nullptr;
    long timeout = 0;
    bool bounce = false;
    // An insert into an optimistic relation takes no row lock: a row another
    // transaction holds for its delete or update does not make the insert a
    // deadlock; the unique check at commit decides.
    if (rc == 0 && mode != RS_RELMODE_OPTIMISTIC && dbe_trx_needslock(trx, relh, 6, &timeout, &bounce)) {
        ss_uint4_t trxid = static_cast<ss_uint4_t>(dbe_trx_gettrxid(trx));
        if (p_tref != nullptr) {
            tref = p_tref;
            dbe_tref_initfromkey(cd, tref, clustkey, cvtpl, trxid);
        } else {
            // The row's own reference for the lock: built in a kept block.
            tref = &tmptref;
            dbe_tref_initfromkeykept(cd, tref, clustkey, cvtpl, trxid, &tb->tb_lockref, &tb->tb_lockrefcap);
        }
        int lrc = dbe_trx_locktuple(trx, relh, tref, 6, timeout, bounce);
        ss_rc_assert(lrc >= 0 && lrc <= 3, lrc);
        if (lrc != 0) {
            (void)dbe_trx_setdeadlock(trx);
            rc = DBE_ERR_DEADLOCK;
        }
    }
    su_pa_t* keys = rs_relh_keys(cd, relh);
    rs_key_t* key;
    if (rc == 0) {
        su_pa_do_get(keys, i, key) {
            bool isclust = key == clustkey;
            vtpl_t* kvtpl = cvtpl;
            bool hasblobs = chasblobs;
            int flags = DBE_INDEX_CLUST;
            if (!isclust) {
                flags = 0;
                rc = buildkey(cd, key, ttype, row, &tb->tb_key, &kvtpl, &hasblobs);
                if (rc != 0) {
                    break;
                }
            }
            if (hasblobs) {
                flags |= DBE_INDEX_BLOB;
            }
            if (nocheck) {
                flags |= DBE_INDEX_STORAGE;
            }
            rc = m->im_insert(m->im_index, rs_key_id(cd, key), kvtpl, 0, stmttrxid, mt, mm ? &rowid : nullptr, flags);
            if (rc != 0) {
                break;
            }
            // The Tamsel tree's change that inserted kvtpl, when it noted
            // the key values beside it (its unique check may use them).
            ss_uint8_t insserial = 0;
            if (!mm && !nocheck && m->im_index == dbe_db_getindex(db)) {
                ss_uint4_t shares[2];
                insserial = dbe_btree_notedshares(dbe_index_gettamsel(dbe_db_getindex(db)), shares);
            }
            if (isclust) {
                countrow(cd, trx, relh, true, static_cast<long>(vtpl_grosslen(cvtpl)));
                if (p_tref != nullptr && tref == nullptr) {
                    dbe_tref_initfromkey(cd, p_tref, clustkey, cvtpl, static_cast<ss_uint4_t>(dbe_trx_gettrxid(trx)));
                    tref = p_tref;
                }
                if (chasblobs) {
                    releaseblobs(cd, db, ttype, row, false);
                }
            }
            if (!nocheck) {
                rc = dbe_trx_addwrite(trx, true, key, tref, dbe_tuple_writeunits(kvtpl), false, mode);
                if (rc == 0 && rs_key_isunique(cd, key)) {
                    rc = dbe_trx_adduniquecheck(cd, trx, key, kvtpl, changed, mode, insserial);
                }
                if (rc != 0) {
                    break;
                }
            }
        }
    }
    if (rc == 0 && !nocheck) {
        rc = addrefchecks(tb, cd, trx, relh, clustkey, cvtpl, 1, changed, mode);
    }
    if (rc == 0) {
        rc = dbe_trx_logtuple(trx, true, clustkey, tref, cvtpl, relh, chasblobs);
    }
    dbe_tref_initbuf(&tmptref);  // it only borrowed the kept lock reference
    if (rc != 0 || chasblobs) {
        releaseblobs(cd, db, ttype, row, rc != 0);
    }
    return rc;
}

// The key-value walk of a stored row (see the header of dbe_tuple_delete):
// insert or delete every key value of the row whose clustering key value is
// cvtpl.
int keywalk(bool insert, dbe_user_t* user, dbe_trx_t* trx, ss_int4_t cnumword, ss_int4_t stmttrxid, rs_relh_t* relh,
            const vtpl_t* cvtpl, dbe_tref_t* tref, bool hasblobs, const bool* changed) {
    rs_sysi_t* cd = dbe_user_getcd(user);
    dbe_tuple_bufs_t* tb = dbe_db_gettuplebufs(dbe_user_getdb(user));
    int mode = rs_relh_mode(cd, relh);
    dbe_indmethods_t* m = methods(user, mode);
    rs_key_t* clustkey = rs_relh_clusterkey(cd, relh);
    bool nocheck = isnocheck(cd, relh);
    bool notrx = trx == dbe_trx_notrx();
    bool mm = mode == RS_RELMODE_MAINMEMORY;
    dbe_mmi_rowidholder_t rowid{};
    dbe_mmitrx_t* mt = mm && !notrx ? dbe_trx_getmmitrx(trx) : nullptr;
    int* blobflags = nullptr;
    if (hasblobs) {
        ss_uint4_t n = 0;
        blobflags = dbe_srk_getblobflags(cvtpl, static_cast<ss_uint4_t>(rs_key_nparts(cd, clustkey)), &n);
    }
    bool indexed = false;
    int rc = 0;
    su_pa_t* keys = rs_relh_keys(cd, relh);
    rs_key_t* key;
    su_pa_do_get(keys, i, key) {
        const vtpl_t* kvtpl = cvtpl;
        bool khasblobs = hasblobs;
        int flags = DBE_INDEX_CLUST;
        if (key == clustkey) {
            countrow(cd, trx, relh, insert, static_cast<long>(vtpl_grosslen(cvtpl)));
        } else {
            if (!indexed) {
                tb->tb_rowindex =
                    tb->tb_rowindex == nullptr ? vtpl_index_init(cvtpl) : vtpl_index_reinit(tb->tb_rowindex, cvtpl);
                indexed = true;
            }
            flags = 0;
            vtpl_t* built = nullptr;
            rc = buildkeyfromstored(cd, key, clustkey, rs_relh_ttype(cd, relh), tb->tb_rowindex, blobflags, &tb->tb_key,
                                    &built, &khasblobs);
            if (rc != 0) {
                break;
            }
            kvtpl = built;
        }
        if (notrx && cnumword != 0) {
            flags |= DBE_INDEX_COMMITTED;
        }
        if (khasblobs) {
            flags |= DBE_INDEX_BLOB;
        }
        if (nocheck) {
            flags |= DBE_INDEX_STORAGE;
        }
        bool lone = false;
        if (insert) {
            rc = m->im_insert(m->im_index, rs_key_id(cd, key), kvtpl, cnumword, stmttrxid, mt, mm ? &rowid : nullptr,
                              flags);
        } else {
            rc = m->im_delete(m->im_index, rs_key_id(cd, key), kvtpl, cnumword, stmttrxid, mt, flags, &lone);
        }
        if (rc == 0 && !notrx && !nocheck) {
            rc = dbe_trx_addwrite(trx, insert, key, tref, dbe_tuple_writeunits(kvtpl), lone, mode);
        }
        if (rc != 0) {
            break;
        }
    }
    SsMemFree(blobflags);
    if (rc == 0 && !notrx && !nocheck) {
        rc = addrefchecks(tb, cd, trx, relh, clustkey, cvtpl, insert ? 1 : 2, changed, mode);
    }
    if (rc == 0 && !notrx) {
        rc = dbe_trx_logtuple(trx, insert, clustkey, tref, cvtpl, relh, hasblobs);
    }
    return rc;
}

// Row-lock check of a delete or update: 0, 1015, 10006 or 10031.
int lockrow(dbe_trx_t* trx, rs_relh_t* relh, dbe_tref_t* tref) {
    long timeout = 0;
    bool bounce = false;
    if (!dbe_trx_needslock(trx, relh, 6, &timeout, &bounce)) {
        return 0;
    }
    int lrc = dbe_trx_locktuple(trx, relh, tref, 6, timeout, bounce);
    ss_rc_assert(lrc >= 0 && lrc <= 3, lrc);
    if (lrc == 3) {
        return DBE_RC_WAITLOCK;
    }
    if (lrc != 0) {
        if (bounce) {
            return DBE_ERR_LOSTUPDATE;
        }
        (void)dbe_trx_setdeadlock(trx);
        return DBE_ERR_DEADLOCK;
    }
    return 0;
}

// The stored row tref names: from the search when it holds it, else a
// lookup.  0 with *p_cvtpl (in *p_ts's holder or the search's) and
// *p_hasblobs; 10001 when not found; another error.
int findrow(dbe_user_t* user, dbe_trx_t* trx, rs_relh_t* relh, dbe_tref_t* tref, dbe_search_t* search,
            dbe_trefsea_t** p_ts, const vtpl_t** p_cvtpl, bool* p_hasblobs) {
    *p_ts = nullptr;
    if (search != nullptr && g_searchifc.ts_getclustvtpl != nullptr) {
        *p_cvtpl = g_searchifc.ts_getclustvtpl(search, p_hasblobs);
        if (*p_cvtpl != nullptr) {
            return 0;
        }
    }
    rs_sysi_t* cd = dbe_user_getcd(user);
    int mode = rs_relh_mode(cd, relh);
    bool notrx = trx == dbe_trx_notrx();
    ss_uint4_t rl = dbe_tref_getreadlevel(tref);
    // Work outside any transaction (roll-forward) sees every committed row.
    dbe_btrsea_valid_t valid = {1, notrx ? DBE_TRX_ANYCOMMIT : static_cast<ss_int4_t>(rl),
                                notrx ? 0 : dbe_trx_gettrxid(trx), DBE_TRX_MAXSTMTID, nullptr};
    rs_key_t* clustkey = rs_relh_clusterkey(cd, relh);
    *p_ts = dbe_trefsea_init(user, methods(user, mode), rs_key_id(cd, clustkey), &valid, nullptr);
    dbe_srk_t* srk = nullptr;
    // Only a running statement's rows are hidden (main-memory index).
    ss_int4_t stmt = notrx || !dbe_trx_isstmtactive(trx) ? 0 : dbe_trx_getstmttrxid(trx);
    int rc = dbe_trefsea_find(*p_ts, dbe_tref_getkey(tref), stmt, &srk);
    if (rc == DBE_RC_END) {
        return DBE_ERR_NOTFOUND;
    }
    if (rc != DBE_RC_FOUND) {
        return rc;
    }
    *p_cvtpl = dbe_srk_getkeyvtpl(srk);
    *p_hasblobs = dbe_srk_hasblobs(srk);
    dbe_tuple_checkrow(cd, relh, *p_cvtpl, *p_hasblobs);
    return 0;
}

// A search given but not stepped in the current transaction.
bool inactive(dbe_search_t* search) {
    return search != nullptr && g_searchifc.ts_isactive != nullptr && !g_searchifc.ts_isactive(search);
}

// The row-lock check, then the stored row (findrow).
int lockandfind(dbe_user_t* user, dbe_trx_t* trx, rs_relh_t* relh, dbe_tref_t* tref, dbe_search_t* search,
                dbe_trefsea_t** p_ts, const vtpl_t** p_cvtpl, bool* p_hasblobs) {
    *p_ts = nullptr;
    int rc = lockrow(trx, relh, tref);
    return rc != 0 ? rc : findrow(user, trx, relh, tref, search, p_ts, p_cvtpl, p_hasblobs);
}

void donets(dbe_trefsea_t* ts) {
    if (ts != nullptr) {
        dbe_trefsea_done(ts);
    }
}

su_prof_t* prof(dbe_trx_t* trx) { return rs_sysi_prof(dbe_trx_getcd(trx)); }

// A row operation of the table level: the checks of dbe_trx_changebegin
// and the profiling counter around op; 1015 comes without an error object.
template <typename F>
int relchange(dbe_trx_t* trx, su_err_t** p_errh, F op) {
    int rc = dbe_trx_changebegin(trx, p_errh);
    if (rc != 0) {
        return rc;
    }
    su_prof_start(prof(trx), SU_PROF_DBEMODIFY);
    rc = op();
    su_prof_stop(prof(trx), SU_PROF_DBEMODIFY);
    if (rc != 0 && rc != DBE_RC_WAITLOCK) {
        su_err_init(p_errh, rc);
    }
    return rc;
}

}  // namespace

dbe_indmethods_t* dbe_tuple_methods(dbe_user_t* user, int tablemode) { return methods(user, tablemode); }

int dbe_tuple_storedkeyvtpl(dbe_tuple_bufs_t* tb, rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key,
                            const vtpl_t* cvtpl, bool hasblobs, const vtpl_t** p_vtpl, bool* p_hasblobs) {
    rs_key_t* clustkey = rs_relh_clusterkey(cd, relh);
    int* blobflags = nullptr;
    if (hasblobs) {
        ss_uint4_t n = 0;
        blobflags = dbe_srk_getblobflags(cvtpl, static_cast<ss_uint4_t>(rs_key_nparts(cd, clustkey)), &n);
    }
    tb->tb_rowindex = tb->tb_rowindex == nullptr ? vtpl_index_init(cvtpl) : vtpl_index_reinit(tb->tb_rowindex, cvtpl);
    vtpl_t* built = nullptr;
    int rc = buildkeyfromstored(cd, key, clustkey, rs_relh_ttype(cd, relh), tb->tb_rowindex, blobflags, &tb->tb_key,
                                &built,
                                p_hasblobs);
    SsMemFree(blobflags);
    *p_vtpl = built;
    return rc;
}

void dbe_tuple_setsearchifc(const dbe_tuple_searchifc_t* ifc) {
    g_searchifc = ifc != nullptr ? *ifc : dbe_tuple_searchifc_t{nullptr, nullptr};
}

// ---- stored rows -----------------------------------------------------------------------

void dbe_tuple_checkrow(rs_sysi_t* cd, rs_relh_t* relh, const vtpl_t* row, bool hasblobs) {
    dbe_tuple_checkkeyvalue(cd, relh, rs_relh_clusterkey(cd, relh), row, hasblobs);
}

bool dbe_tuple_keyvaluefits(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* clustkey, const vtpl_t* row, bool hasblobs) {
    rs_ttype_t* ttype = rs_relh_ttype(cd, relh);
    int nparts = rs_key_nparts(cd, clustkey);
    int i = 0;
    bool ok = true;
    for (const va_t* f = vtpl_firstva(row); f != nullptr && ok; f = vtpl_nextva(row, f), i++) {
        if (i >= nparts) {
            // Only the blob-attribute list may follow the parts.
            ok = hasblobs && i == nparts && !va_isblob(f) && va_netlen(f) >= 2;
            continue;
        }
        if (rs_key_partisconst(cd, clustkey, i)) {
            continue;
        }
        rs_atype_t* atype = rs_ttype_atype(cd, ttype, rs_key_partano(cd, clustkey, i));
        int kind = rs_key_partkind(cd, clustkey, i);
        if (kind == RS_ATTRKIND_TUPLEID || kind == RS_ATTRKIND_TUPLEVERSION) {
            // The counter form: a length byte of at most 8, then that many
            // bytes (no terminating zero as in character data).
            va_index_t n = va_netlen(f);
            ok = !va_isblob(f) && (n == 0 || (n <= 9 && va_getdataptr(f)[0] == n - 1));
        } else if (rs_key_partasc(cd, clustkey, i)) {
            ok = rs_aval_vafits(cd, atype, f);
        } else {
            // A descending field is the inverted image of the value: only its
            // bounds can be checked here.
            ok = !va_isblob(f);
        }
    }
    return ok;
}

namespace {

void reportrow(rs_sysi_t* cd, rs_relh_t* relh) {
    char text[80];
    std::snprintf(text, sizeof(text), "row of relation %ld does not fit its column types", rs_relh_relid(cd, relh));
    dbe_db_printfileerror(__FILE__, __LINE__, 0, text);
}

// The check codes of dbe_tuple_keycheck_t: the ascending codes are the
// data type classes of the part's type.
enum : ss_byte_t {
    KC_CONST = 0x40,
    KC_COUNTER,
    KC_DESC
};

// va_islongform without its round trip through the encoder: the form of
// -120 .. 119 is one data byte other than the markers; a longer one is a
// marker of nb value bytes (0xF7 + nb above, 0x08 - nb below) and exactly
// those bytes, the first of which is not a sign-extension byte (the value
// needs them all), and four bytes still land inside 32 bits.
bool longform(const ss_byte_t* d, va_index_t n) {
    ss_byte_t first = d[0];
    if (n == 1) {
        return first >= 0x08 && first <= 0xF7;
    }
    if (n > 5) {
        return false;
    }
    va_index_t nb = n - 1;
    if (first == 0xF7 + nb) {
        if (nb == 4) {
            ss_uint4_t w = (ss_uint4_t{d[1]} << 24) | (ss_uint4_t{d[2]} << 16) | (ss_uint4_t{d[3]} << 8) | d[4];
            return d[1] != 0 && w <= 0x7FFFFFFFu - 120u;
        }
        return nb == 1 || d[1] != 0;
    }
    if (first == 0x08 - nb) {
        if (nb == 4) {
            ss_uint4_t w = (ss_uint4_t{d[1]} << 24) | (ss_uint4_t{d[2]} << 16) | (ss_uint4_t{d[3]} << 8) | d[4];
            return d[1] != 0xFF && w >= 0x80000000u + 120u;
        }
        return nb == 1 || d[1] != 0xFF;
    }
    return false;
}

}  // namespace

void dbe_tuple_checkkeyvalue(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* clustkey, const vtpl_t* row, bool hasblobs) {
    if (!dbe_tuple_keyvaluefits(cd, relh, clustkey, row, hasblobs)) {
        reportrow(cd, relh);
    }
}

void dbe_tuple_keycheck_init(dbe_tuple_keycheck_t* kc, rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key) {
    rs_ttype_t* ttype = rs_relh_ttype(cd, relh);
    int nparts = rs_key_nparts(cd, key);
    kc->kc_relh = relh;
    kc->kc_key = key;
    kc->kc_parts.assign(static_cast<std::size_t>(nparts), KC_CONST);
    for (int i = 0; i < nparts; i++) {
        int kind = rs_key_partkind(cd, key, i);
        ss_byte_t& code = kc->kc_parts[static_cast<std::size_t>(i)];
        if (rs_key_partisconst(cd, key, i)) {
            code = KC_CONST;
        } else if (kind == RS_ATTRKIND_TUPLEID || kind == RS_ATTRKIND_TUPLEVERSION) {
            code = KC_COUNTER;
        } else if (!rs_key_partasc(cd, key, i)) {
            code = KC_DESC;
        } else {
            int dt = rs_atype_datatype(cd, rs_ttype_atype(cd, ttype, rs_key_partano(cd, key, i)));
            ss_rc_assert(dt >= 0 && dt < KC_CONST, dt);
            code = static_cast<ss_byte_t>(dt);
        }
    }
}

namespace {

// The check's walk; with slots, every field's place is noted there as well
// (at most the parts and the blob-attribute list: a longer row fails).
template <bool Note>
bool keycheck_walk(const dbe_tuple_keycheck_t* kc, const vtpl_t* row, bool hasblobs, const va_t** slots,
                   ss_uint4_t* p_count) {
    const std::size_t nparts = kc->kc_parts.size();
    const ss_byte_t* codes = kc->kc_parts.data();
    std::size_t i = 0;
    for (const va_t* f = vtpl_firstva(row); f != nullptr; f = vtpl_nextva(row, f), i++) {
        if (i >= nparts) {
            if (!(hasblobs && i == nparts && !va_isblob(f) && va_netlen(f) >= 2)) {
                return false;
            }
            if constexpr (Note) {
                slots[i] = f;
            }
            continue;
        }
        if constexpr (Note) {
            slots[i] = f;
        }
        va_index_t n = va_netlen(f);
        bool ok;
        switch (codes[i]) {
            case KC_CONST:
                ok = true;
                break;
            case KC_COUNTER:
                ok = !va_isblob(f) && (n == 0 || (n <= 9 && va_getdataptr(f)[0] == n - 1));
                break;
            case KC_DESC:
                ok = !va_isblob(f);
                break;
            case RS_DT_INTEGER:
                ok = !va_isblob(f) && (n == 0 || longform(va_getdataptr(f), n));
                break;
            case RS_DT_CHAR:
                // rs_aval_vafits_class's character test without the call.
                if (va_isblob(f)) {
                    ok = n >= RS_AVAL_BLOBREFLEN;
                } else {
                    ok = n == 0 || va_getdataptr(f)[n - 1] == '\0';
                }
                break;
            default:
                ok = n == 0 ? !va_isblob(f) : rs_aval_vafits_class(codes[i], f);
                break;
        }
        if (!ok) {
            return false;
        }
    }
    if constexpr (Note) {
        *p_count = static_cast<ss_uint4_t>(i);
    }
    return true;
}

}  // namespace

bool dbe_tuple_keycheck_fits(const dbe_tuple_keycheck_t* kc, const vtpl_t* row, bool hasblobs) {
    return keycheck_walk<false>(kc, row, hasblobs, nullptr, nullptr);
}

ss_uint4_t dbe_tuple_keycheck_slots(const dbe_tuple_keycheck_t* kc) {
    return static_cast<ss_uint4_t>(kc->kc_parts.size() + 1);
}

bool dbe_tuple_keycheck_fitsindex(const dbe_tuple_keycheck_t* kc, const vtpl_t* row, bool hasblobs,
                                  vtpl_index_t* idx) {
    ss_uint4_t n = 0;
    bool ok = keycheck_walk<true>(kc, row, hasblobs, vtpl_index_slots(idx), &n);
    vtpl_index_setcount(idx, ok ? n : 0);
    return ok;
}

void dbe_tuple_keycheck_runindex(const dbe_tuple_keycheck_t* kc, rs_sysi_t* cd, const vtpl_t* row, bool hasblobs,
                                 vtpl_index_t* idx) {
    if (!dbe_tuple_keycheck_fitsindex(kc, row, hasblobs, idx)) {
        reportrow(cd, kc->kc_relh);
    }
}

void dbe_tuple_keycheck_run(const dbe_tuple_keycheck_t* kc, rs_sysi_t* cd, const vtpl_t* row, bool hasblobs) {
    if (!dbe_tuple_keycheck_fits(kc, row, hasblobs)) {
        reportrow(cd, kc->kc_relh);
    }
}

namespace {

// SYS_USERS and its column holding the password transform.
constexpr long TUPLE_USERSRELID = 300;
constexpr const char* TUPLE_PASSWNAME = "PASSW";
constexpr std::size_t TUPLE_HEXBYTES = 25;

bool is_masked(rs_sysi_t* cd, rs_relh_t* relh, const char* aname) {
    return rs_relh_relid(cd, relh) == TUPLE_USERSRELID && std::strcmp(aname, TUPLE_PASSWNAME) == 0;
}

void print_field(rs_sysi_t* cd, rs_relh_t* relh, rs_atype_t* atype, const char* name, const va_t* f) {
    int sqltype = rs_atype_sqltype(cd, atype);
    bool binary = sqltype == RSSQLDT_BINARY || sqltype == RSSQLDT_VARBINARY || sqltype == RSSQLDT_LONGVARBINARY;
    if (is_masked(cd, relh, name) || va_isblob(f)) {
        SsDbgPrintf("%s = ?\n", name);
    } else if (va_netlen(f) == 0) {
        SsDbgPrintf("%s = NULL\n", name);
    } else if (rs_atype_datatype(cd, atype) == RS_DT_INTEGER) {
        SsDbgPrintf("%s = %ld\n", name, static_cast<long>(va_getlong(f)));
    } else if (rs_atype_datatype(cd, atype) == RS_DT_CHAR && !binary) {
        // Stored character data ends with its NUL; at most 50 bytes are
        // shown, and never more than the field holds.
        char text[51];
        std::size_t n = va_netlen(f) - 1 < sizeof text - 1 ? va_netlen(f) - 1 : sizeof text - 1;
        std::memcpy(text, va_getdataptr(f), n);
        text[n] = '\0';
        SsDbgPrintf("%.25s = '%.50s'\n", name, text);
    } else if (binary) {
        // Binary data is stored with a trailing NUL byte too.
        std::size_t n = va_netlen(f) - 1;
        std::size_t shown = n < TUPLE_HEXBYTES ? n : TUPLE_HEXBYTES;
        char hex[2 * TUPLE_HEXBYTES + 4];
        for (std::size_t i = 0; i < shown; i++) {
            std::snprintf(hex + 2 * i, 3, "%02X", va_getdataptr(f)[i]);
        }
        std::strcpy(hex + 2 * shown, n > shown ? "..." : "");
        SsDbgPrintf("%.25s = 0x%s\n", name, hex);
    } else {
        SsDbgPrintf("%s = ?\n", name);
    }
}

}  // namespace

int dbe_tuple_print(rs_sysi_t* cd, rs_relh_t* relh, const vtpl_t* row, bool refonly) {
    rs_ttype_t* ttype = rs_relh_ttype(cd, relh);
    rs_key_t* clustkey = rs_relh_clusterkey(cd, relh);
    int nparts = refonly ? rs_key_lastrefpart(cd, clustkey) + 1 : rs_key_nparts(cd, clustkey);
    int i = 0;
    for (const va_t* f = vtpl_firstva(row); f != nullptr && i < nparts; f = vtpl_nextva(row, f), i++) {
        if (rs_key_partisconst(cd, clustkey, i)) {
            continue;
        }
        int ano = rs_key_partano(cd, clustkey, i);
        print_field(cd, relh, rs_ttype_atype(cd, ttype, ano), rs_ttype_aname(cd, ttype, ano), f);
    }
    return 1;
}

// ---- the tuple API -------------------------------------------------------------------

int dbe_tuple_insert(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t /*trxid*/, rs_relh_t* relh, rs_tval_t* row,
                     int sysattrmode) {
    rs_sysi_t* cd = dbe_user_getcd(user);
    dbe_db_t* db = dbe_user_getdb(user);
    rs_ttype_t* ttype = rs_relh_ttype(cd, relh);
    if (sysattrmode != DBE_TUPLE_KEEPSYSATTRS) {
        int nattrs = rs_ttype_nattrs(cd, ttype);
        for (int ano = 0; ano < nattrs; ano++) {
            int kind = rs_atype_attrkind(cd, rs_ttype_atype(cd, ttype, ano));
            if (kind == RS_ATTRKIND_TUPLEID || kind == RS_ATTRKIND_TUPLEVERSION) {
                ss_byte_t buf[16];
                if (kind == RS_ATTRKIND_TUPLEVERSION && !rs_key_isprimary(cd, rs_relh_clusterkey(cd, relh))) {
                    rs_tval_setva(cd, ttype, row, ano, va_null);
                    continue;
                }
                dbe_ctr8_t c = kind == RS_ATTRKIND_TUPLEID ? dbe_db_newtupleposition(db) : dbe_db_newtupleversion(db);
                rs_tval_setva(cd, ttype, row, ano, dbe_ctr8_tova(&c, va_of(buf)));
            }
        }
    }
    bool pess = rs_relh_mode(cd, relh) == RS_RELMODE_PESSIMISTIC;
    if (pess) {
        rs_relh_changebegin(cd, relh);
    }
    int rc = rowinsert(user, trx, relh, row, nullptr, nullptr);
    if (pess) {
        rs_relh_changeend(cd, relh);
    }
    return rc;
}

int dbe_tuple_delete(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t /*trxid*/, rs_relh_t* relh, dbe_tref_t* tref,
                     dbe_search_t* search) {
    if (inactive(search)) {
        return DBE_ERR_NOACTSEARCH;
    }
    dbe_trefsea_t* ts = nullptr;
    const vtpl_t* cvtpl = nullptr;
    bool hasblobs = false;
    int rc = lockandfind(user, trx, relh, tref, search, &ts, &cvtpl, &hasblobs);
    if (rc == 0) {
        rs_sysi_t* cd = dbe_user_getcd(user);
        bool pess = rs_relh_mode(cd, relh) == RS_RELMODE_PESSIMISTIC;
        if (pess) {
            rs_relh_changebegin(cd, relh);
        }
        rc = keywalk(false, user, trx, 0, dbe_trx_getstmttrxid(trx), relh, cvtpl, tref, hasblobs, nullptr);
        if (pess) {
            rs_relh_changeend(cd, relh);
        }
    }
    donets(ts);
    return rc;
}

int dbe_tuple_update(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t /*trxid*/, rs_relh_t* relh, dbe_tref_t* oldtref,
                     const bool* changed, rs_tval_t* newrow, dbe_tref_t* newtref, dbe_search_t* search) {
    if (inactive(search)) {
        return DBE_ERR_NOACTSEARCH;
    }
    rs_sysi_t* cd = dbe_user_getcd(user);
    rs_ttype_t* ttype = rs_relh_ttype(cd, relh);
    int nattrs = rs_ttype_nattrs(cd, ttype);
    // One flag per attribute: every attribute is a clustering-key part, and
    // the key's constant parts have no flag of their own to test.
    bool any = false;
    for (int i = 0; i < nattrs && !any; i++) {
        any = changed[i];
    }
    if (!any) {
        return 0;
    }
    dbe_trefsea_t* ts = nullptr;
    const vtpl_t* cvtpl = nullptr;
    bool hasblobs = false;
    int rc = lockandfind(user, trx, relh, oldtref, search, &ts, &cvtpl, &hasblobs);
    if (rc != 0) {
        donets(ts);
        return rc;
    }
    rs_key_t* clustkey = rs_relh_clusterkey(cd, relh);
    int nparts = rs_key_nparts(cd, clustkey);
    dbe_db_t* db = dbe_user_getdb(user);
    int i = 0;
    for (const va_t* f = vtpl_firstva(cvtpl); f != nullptr && i < nparts; f = vtpl_nextva(cvtpl, f), i++) {
        int kind = rs_key_partkind(cd, clustkey, i);
        if (kind >= RS_ATTRKIND_KEYCONSTRELID && kind <= RS_ATTRKIND_KEYID) {
            continue;
        }
        int ano = rs_key_partano(cd, clustkey, i);
        switch (kind) {
            case RS_ATTRKIND_USER:
                if (changed[ano]) {
                    break;
                }
                [[fallthrough]];
            case RS_ATTRKIND_TUPLEID:
                ss_assert(kind == RS_ATTRKIND_USER || !changed[ano]);
                rs_tval_setva(cd, ttype, newrow, ano, f);
                if (!rs_key_partasc(cd, clustkey, i)) {
                    rs_atype_t* atype = rs_ttype_atype(cd, ttype, ano);
                    rs_aval_t* aval = rs_tval_aval(cd, ttype, newrow, ano);
                    (void)rs_aval_fromdesc(cd, atype, aval);
                }
                break;
            case RS_ATTRKIND_TUPLEVERSION: {
                ss_assert(!changed[ano]);
                ss_byte_t buf[16];
                dbe_ctr8_t c = dbe_db_newtupleversion(db);
                rs_tval_setva(cd, ttype, newrow, ano, dbe_ctr8_tova(&c, va_of(buf)));
                break;
            }
            default:
                ss_rc_error(kind);
        }
    }
    bool pess = rs_relh_mode(cd, relh) == RS_RELMODE_PESSIMISTIC;
    if (pess) {
        rs_relh_changebegin(cd, relh);
    }
    rc = keywalk(false, user, trx, 0, dbe_trx_getstmttrxid(trx), relh, cvtpl, oldtref, hasblobs, changed);
    donets(ts);
    if (rc == 0) {
        rc = rowinsert(user, trx, relh, newrow, newtref, changed);
    }
    if (pess) {
        rs_relh_changeend(cd, relh);
    }
    return rc;
}

int dbe_tuple_recovinsert(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t cnum, ss_int4_t trxid, rs_relh_t* relh,
                          const vtpl_t* row, bool hasblobs) {
    dbe_tref_t tref;
    dbe_tref_initbuf(&tref);
    rs_sysi_t* cd = dbe_user_getcd(user);
    dbe_tref_initfromkey(cd, &tref, rs_relh_clusterkey(cd, relh), row, static_cast<ss_uint4_t>(trxid));
    int rc = keywalk(true, user, trx, cnum, trxid, relh, row, &tref, hasblobs, nullptr);
    dbe_tref_freedata(&tref);
    return rc;
}

int dbe_tuple_recovdelete(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t cnum, ss_int4_t trxid, rs_relh_t* relh,
                          const vtpl_t* refvtpl) {
    dbe_tref_t* tref = dbe_tref_init();
    vtpl_t* copy = nullptr;
    dynvtpl_setvtpl(&copy, refvtpl);
    dbe_tref_initfromvtpl(tref, copy);
    dbe_trefsea_t* ts = nullptr;
    const vtpl_t* cvtpl = nullptr;
    bool hasblobs = false;
    int rc = findrow(user, trx, relh, tref, nullptr, &ts, &cvtpl, &hasblobs);
    if (rc == 0) {
        rc = keywalk(false, user, trx, cnum, trxid, relh, cvtpl, tref, hasblobs, nullptr);
    }
    donets(ts);
    dbe_tref_done(tref);
    return rc;
}

int dbe_tuple_rowkey(dbe_tuple_bufs_t* tb, rs_sysi_t* cd, rs_key_t* key, rs_ttype_t* ttype, rs_tval_t* row,
                     dynvtpl_t* p_vtpl) {
    vtpl_t* kv = nullptr;
    bool hasblobs = false;
    int rc = buildkey(cd, key, ttype, row, &tb->tb_key, &kv, &hasblobs);
    if (rc == 0) {
        dynvtpl_setvtpl(p_vtpl, kv);
    }
    return rc;
}

// ---- the table level's row operations ---------------------------------------------

int dbe_rel_insert(dbe_trx_t* trx, rs_relh_t* relh, rs_tval_t* row, void*, su_err_t** p_errh) {
    // An insert never answers 1015: a refused row lock is 10031.
    return relchange(trx, p_errh, [&] {
        return dbe_tuple_insert(dbe_trx_getuser(trx), trx, dbe_trx_gettrxid(trx), relh, row, DBE_TUPLE_GENSYSATTRS);
    });
}

int dbe_rel_delete(dbe_trx_t* trx, rs_relh_t* relh, dbe_tref_t* tref, void*, su_err_t** p_errh) {
    return relchange(trx, p_errh, [&] {
        return dbe_tuple_delete(dbe_trx_getuser(trx), trx, dbe_trx_gettrxid(trx), relh, tref, nullptr);
    });
}

int dbe_rel_update(dbe_trx_t* trx, rs_relh_t* relh, dbe_tref_t* oldtref, const bool* changed, rs_tval_t* newrow,
                   dbe_tref_t* newtref, void*, su_err_t** p_errh) {
    return relchange(trx, p_errh, [&] {
        return dbe_tuple_update(dbe_trx_getuser(trx), trx, dbe_trx_gettrxid(trx), relh, oldtref, changed, newrow,
                                newtref, nullptr);
    });
}

// ---- row lookup by tuple reference -----------------------------------------------------

dbe_trefsea_t* dbe_trefsea_init(dbe_user_t* user, dbe_indmethods_t* m, long keyid, const dbe_btrsea_valid_t* valid,
                                dbe_mmitrx_t* mt) {
    dbe_trefsea_t* ts = static_cast<dbe_trefsea_t*>(SsMemCalloc(1, sizeof(dbe_trefsea_t)));
    ts->ts_valid = *valid;
    ts->ts_methods = m;
    ts->ts_user = user;
    ts->ts_cd = dbe_user_getcd(user);
    ts->ts_mt = mt;
    ts->ts_keyid = keyid;
    ts->ts_reuse = m->im_index == dbe_db_getindex(dbe_user_getdb(user));
    return ts;
}

int dbe_trefsea_find(dbe_trefsea_t* ts, const vtpl_t* keyvtpl, ss_int4_t stmttrxid, dbe_srk_t** p_srk) {
    dbe_indmethods_t* m = ts->ts_methods;
    std::size_t room = vtpl_nextroom(keyvtpl);
    if (room > ts->ts_nextcap) {
        SsMemFree(ts->ts_next);
        ts->ts_nextcap = std::max<std::size_t>(room, 2 * ts->ts_nextcap);
        ts->ts_next = static_cast<ss_byte_t*>(SsMemAlloc(ts->ts_nextcap));
    }
    // Every key value beginning with the reference values is in range.
    dbe_indrange_t range = {keyvtpl, vtpl_setnext(vtpl_of(ts->ts_next), keyvtpl)};
    if (ts->ts_sea != nullptr && ts->ts_reuse) {
        dbe_indsea_reinit(static_cast<dbe_indsea_t*>(ts->ts_sea), ts->ts_cd, static_cast<dbe_index_t*>(m->im_index),
                          ts->ts_keyid, &ts->ts_valid, &range, nullptr, 0);
    } else {
        if (ts->ts_sea != nullptr) {
            m->im_searchdone(ts->ts_sea);
        }
        ts->ts_sea = m->im_searchinit(ts->ts_cd, m->im_index, ts->ts_keyid, &ts->ts_valid, &range, nullptr, 0);
    }
    m->im_noreadahead(ts->ts_sea);
    if (ts->ts_longseq) {
        m->im_setlongseq(ts->ts_sea);
    }
    int rc;
    do {
        rc = m->im_next(ts->ts_sea, &stmttrxid, ts->ts_mt, 0, p_srk);
    } while (rc == DBE_RC_NOTFOUND);
    m->im_release(ts->ts_sea);
    return rc;
}

void dbe_trefsea_done(dbe_trefsea_t* ts) {
    if (ts->ts_sea != nullptr) {
        ts->ts_methods->im_searchdone(ts->ts_sea);
    }
    SsMemFree(ts->ts_next);
    SsMemFree(ts);
}

void dbe_trefsea_setlongseq(dbe_trefsea_t* ts) { ts->ts_longseq = true; }
void dbe_trefsea_clearlongseq(dbe_trefsea_t* ts) { ts->ts_longseq = false; }
