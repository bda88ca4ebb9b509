// dbe6bsea: the B-tree search cursor with its key range, node cursor and
// search key holder, and the tests of found key values.  Contract in
// dbe6bsea.h.
#include "engine/dbe6bsea.h"

#include <utility>

#include "engine/dbe6finf.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssthread.h"
#include "services/su0slike.h"
#include "types/uti0vcmp.h"

namespace {

// Rule X of an active writer seen by a validating search.
bool rule_x(const dbe_bkey_t* k, int K, ss_int4_t writer, ss_int4_t own) {
    if (K != 0 && dbe_trxid_cmp(writer, own) != 0) {
        return !dbe_bkey_isdeletemark(k);
    }
    return true;
}

bool active_validating(const dbe_bkey_t* k, int K, ss_int4_t writer, ss_int4_t own) {
    ss_rc_assert(K >= 0 && K <= 3, K);
    if (K == 3) {
        return dbe_trxid_cmp(writer, own) == 0 || dbe_bkey_isdeletemark(k);
    }
    return rule_x(k, K, writer, own);
}

// A read level of -1 (a pessimistic search) reads the newest committed
// versions: it has no upper bound.
bool committed_visible(const dbe_btrsea_valid_t* v, ss_int4_t cn) {
    return dbe_trxid_cmp(v->v_lo, cn) <= 0 && (v->v_hi == -1 || dbe_trxid_cmp(cn, v->v_hi) <= 0);
}

}  // namespace

bool dbe_btrsea_validatekey(const dbe_bkey_t* k, const dbe_btrsea_valid_t* v, bool V, int K, bool O,
                            int* p_state, ss_int4_t* p_writer) {
    *p_writer = 0;
    if (v == nullptr || !dbe_bkey_hasword2(k)) {
        *p_state = DBE_TRXST_COMMIT;
        return true;
    }
    ss_int4_t t = dbe_bkey_getword2(k);
    int st;
    ss_int4_t cn;
    ss_int4_t writer = 0;
    if (dbe_bkey_iscommitted(k)) {
        st = DBE_TRXST_COMMIT;
        cn = dbe_bkey_getword1(k);
    } else {
        st = dbe_trxbuf_gettrxstate(v->v_trxbuf, t, &cn, &writer);
        *p_writer = writer;
    }
    *p_state = st;
    switch (st) {
        case DBE_TRXST_COMMIT:
            return committed_visible(v, cn);
        case DBE_TRXST_ABORT:
            return false;
        case DBE_TRXST_BEGIN:
        case DBE_TRXST_TOBEABORTED:
            if (V && O) {
                return active_validating(k, K, writer, v->v_own);
            }
            return dbe_trxid_cmp(writer, v->v_own) == 0 && dbe_trxid_cmp(t, v->v_maxstmt) <= 0;
        case DBE_TRXST_VALIDATE:
            if (!V) {
                return dbe_trxid_cmp(writer, v->v_own) == 0;
            }
            if (O) {
                return active_validating(k, K, writer, v->v_own);
            }
            return committed_visible(v, cn);
        default:
            ss_rc_error(st);
    }
}

namespace {

// One constraint over the key field f (the empty va for a missing field).
bool cons_pass(const va_t* f, const dbe_btrsea_cons_t& c) {
    bool fnull = va_netlen(f) == 0;
    switch (c.c_relop) {
        case 7:
            return fnull;
        case 8:
            return !fnull;
        case 103:
        case 105:
            return true;
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: {
            if (fnull || c.c_value == nullptr || va_netlen(c.c_value) == 0) {
                return false;
            }
            if (c.c_relop == 6) {
                if (va_isblob(f)) {
                    // Only the value's first bytes are here: the table
                    // level's cursor decides on the whole value.
                    return true;
                }
                // Character data without its terminating zero.
                va_index_t tl, pl;
                const ss_byte_t* td = va_getdata(f, &tl);
                const ss_byte_t* pd = va_getdata(c.c_value, &pl);
                return su_like_match(reinterpret_cast<const char*>(td), tl - 1,
                                     reinterpret_cast<const char*>(pd), pl - 1, c.c_escape) != 0;
            }
            int r = va_compare(f, c.c_value);
            switch (c.c_relop) {
                case 0: return r == 0;
                case 1: return r != 0;
                case 2: return r < 0;
                case 3: return r > 0;
                case 4: return r <= 0;
                default: return r >= 0;
            }
        }
        default:
            // 102 and 104 never reach a key constraint list: the
            // estimator makes them range ends.
            ss_rc_error(c.c_relop);
    }
}

// The result of one found key value given its constraint test (called
// only when visibility accepted or the lock check needs it).
template <typename Consfn>
int key_result(const dbe_bkey_t* k, const dbe_btrsea_valid_t* v, bool V, int K, bool O,
               Consfn consok, bool lockcheck, dbe_btrsea_curstmtfn_t* curstmt, void* curstmtctx,
               ss_int4_t* p_writer) {
    int st;
    bool vis = dbe_btrsea_validatekey(k, v, V, K, O, &st, p_writer);
    if (vis && consok()) {
        return DBE_RC_FOUND;
    }
    if (!lockcheck || vis) {
        return DBE_RC_NOTFOUND;
    }
    if (st != DBE_TRXST_BEGIN && st != DBE_TRXST_TOBEABORTED && st != DBE_TRXST_VALIDATE) {
        return DBE_RC_NOTFOUND;
    }
    if (!consok()) {
        return DBE_RC_NOTFOUND;
    }
    ss_int4_t stmt;
    if (curstmt == nullptr || curstmt(curstmtctx, &stmt) == 0) {
        return DBE_RC_LOCKTUPLE;
    }
    // A key value of the reader's own running statement is no conflict.
    ss_int4_t kstmt = dbe_bkey_hasword2(k) ? dbe_bkey_getword2(k) : 0;
    return dbe_trxid_cmp(stmt, kstmt) == 0 ? DBE_RC_NOTFOUND : DBE_RC_LOCKTUPLE;
}

}  // namespace

bool dbe_btrsea_constrok(const vtpl_t* vtpl, const std::vector<dbe_btrsea_cons_t>* cons) {
    if (cons == nullptr) {
        return true;
    }
    for (const dbe_btrsea_cons_t& c : *cons) {
        if (!cons_pass(vtpl_getva_at(vtpl, c.c_fieldno), c)) {
            return false;
        }
    }
    return true;
}

bool dbe_btrsea_constrok_index(const vtpl_index_t* idx, const std::vector<dbe_btrsea_cons_t>* cons) {
    if (cons == nullptr) {
        return true;
    }
    for (const dbe_btrsea_cons_t& c : *cons) {
        if (!cons_pass(vtpl_index_getva(idx, static_cast<ss_uint4_t>(c.c_fieldno)), c)) {
            return false;
        }
    }
    return true;
}

int dbe_btrsea_keyresult(const dbe_bkey_t* k, const dbe_btrsea_valid_t* v, bool V, int K, bool O,
                         const std::vector<dbe_btrsea_cons_t>* cons, bool lockcheck,
                         dbe_btrsea_curstmtfn_t* curstmt, void* curstmtctx) {
    ss_int4_t writer;
    return key_result(
        k, v, V, K, O, [&] { return dbe_btrsea_constrok(dbe_bkey_getvtpl(k), cons); }, lockcheck,
        curstmt, curstmtctx, &writer);
}

// ---- search key holder ---------------------------------------------------------------

namespace {

const ss_byte_t empty_vtpl[1] = {0};

// A record followed by n key buffers of the maximum key value size, in one
// block; the buffers hold the empty leaf key value of dbe_bkey_init.
void* alloc_withkeys(std::size_t recsize, ss_uint4_t keysize, int n, dbe_bkey_t** keys) {
    std::size_t head = (recsize + 7) & ~std::size_t(7);
    ss_byte_t* b = static_cast<ss_byte_t*>(SsMemAlloc(head + static_cast<std::size_t>(n) * keysize));
    for (int i = 0; i < n; i++) {
        keys[i] = dbe_bkey_of(b + head + static_cast<std::size_t>(i) * keysize);
        dbe_bkey_setleaf(keys[i], 0, 0, vtpl_of(empty_vtpl));
    }
    return b;
}

}  // namespace

dbe_srk_t* dbe_srk_init(const dbe_bkeyinfo_t* ki) {
    ss_uint4_t size = dbe_bkeyinfo_getmaxkeylen(ki);
    dbe_bkey_t* keys[2];
    dbe_srk_t* srk = static_cast<dbe_srk_t*>(alloc_withkeys(sizeof(dbe_srk_t), size, 2, keys));
    srk->srk_keysize = size;
    srk->srk_key = keys[0];
    srk->srk_alt = keys[1];
    srk->srk_index = nullptr;
    srk->srk_indexok = false;
    srk->srk_posflags = 1;
    srk->srk_trxnum = 0;
    srk->srk_expkey = nullptr;
    vtpl_expstate_init(&srk->srk_exp);
    return srk;
}

void dbe_srk_done(dbe_srk_t* srk) {
    if (srk->srk_index != nullptr) {
        vtpl_index_done(srk->srk_index);
    }
    vtpl_expstate_done(&srk->srk_exp);
    SsMemFree(srk);
}

void dbe_srk_setkey(dbe_srk_t* srk, const dbe_bkey_t* k) {
    ss_dassert(dbe_bkey_getprefixlen(k) == 0);
    ss_assert(dbe_bkey_getlength(k) <= srk->srk_keysize);
    if (k != srk->srk_key) {
        dbe_bkey_copy(srk->srk_key, k);
    }
    srk->srk_indexok = false;
    srk->srk_trxnum = 0;
    srk->srk_expkey = nullptr;
}

void dbe_srk_copy(dbe_srk_t* dest, const dbe_srk_t* src) {
    dbe_srk_setkey(dest, src->srk_key);
    dest->srk_posflags = src->srk_posflags;
    dest->srk_trxnum = src->srk_trxnum;
}

void dbe_srk_expandkey(dbe_srk_t* srk, const dbe_bkey_t* q) {
    if (srk->srk_expkey != srk->srk_key) {
        vtpl_expstate_reset(&srk->srk_exp, dbe_bkey_getvtpl(srk->srk_key));
    }
    // Built in the second buffer, which then becomes the key.
    dbe_bkey_expandnext(srk->srk_alt, srk->srk_keysize, srk->srk_key, q, &srk->srk_exp);
    std::swap(srk->srk_key, srk->srk_alt);
    srk->srk_expkey = srk->srk_key;
    srk->srk_indexok = false;
    srk->srk_trxnum = 0;
}

namespace {

// Key := q expanded against the full key value from (not the held one):
// the copy of from into the holder that dbe_srk_setkey and
// dbe_srk_expandkey would make is left out.
void srk_expandfrom(dbe_srk_t* srk, const dbe_bkey_t* from, const dbe_bkey_t* q) {
    ss_dassert(from != srk->srk_key && from != srk->srk_alt);
    vtpl_expstate_reset(&srk->srk_exp, dbe_bkey_getvtpl(from));
    dbe_bkey_expandnext(srk->srk_key, srk->srk_keysize, from, q, &srk->srk_exp);
    srk->srk_expkey = srk->srk_key;
    srk->srk_indexok = false;
    srk->srk_trxnum = 0;
}

}  // namespace

vtpl_index_t* dbe_srk_getvtplindex(dbe_srk_t* srk) {
    if (!srk->srk_indexok) {
        const vtpl_t* v = dbe_bkey_getvtpl(srk->srk_key);
        if (srk->srk_index == nullptr) {
            srk->srk_index = vtpl_index_init(v);
        } else {
            srk->srk_index = vtpl_index_reinit(srk->srk_index, v);
        }
        if (dbe_bkey_isblob(srk->srk_key) && vtpl_index_count(srk->srk_index) > 0) {
            vtpl_index_droplast(srk->srk_index);
        }
        srk->srk_indexok = true;
    }
    return srk->srk_index;
}

vtpl_index_t* dbe_srk_beginvtplindex(dbe_srk_t* srk, ss_uint4_t capacity) {
    if (srk->srk_indexok) {
        return nullptr;
    }
    srk->srk_index = vtpl_index_prepare(srk->srk_index, dbe_bkey_getvtpl(srk->srk_key), capacity);
    return srk->srk_index;
}

void dbe_srk_endvtplindex(dbe_srk_t* srk, bool ok) {
    if (ok && dbe_bkey_isblob(srk->srk_key) && vtpl_index_count(srk->srk_index) > 0) {
        vtpl_index_droplast(srk->srk_index);
    }
    srk->srk_indexok = ok;
}

ss_int4_t dbe_srk_getstmttrxid(const dbe_srk_t* srk) {
    return dbe_bkey_nwords(srk->srk_key) == 2 ? dbe_bkey_getword2(srk->srk_key) : 0;
}

void dbe_srk_startblobattrs(dynva_t* p_list, ss_uint4_t nfields) {
    ss_byte_t b[2];
    ss_le_store2(b, static_cast<ss_uint2_t>(nfields));
    dynva_setdata(p_list, b, 2);
}

void dbe_srk_appendblobattr(dynva_t* p_list, ss_uint4_t fieldno) {
    ss_byte_t b[2];
    ss_le_store2(b, static_cast<ss_uint2_t>(fieldno));
    dynva_appdata(p_list, b, 2);
}

int* dbe_srk_getblobflags(const vtpl_t* row, ss_uint4_t minsize, ss_uint4_t* p_size) {
    const va_t* list = nullptr;
    for (const va_t* f = vtpl_firstva(row); f != nullptr; f = vtpl_nextva(row, f)) {
        list = f;
    }
    va_index_t n = 0;
    const ss_byte_t* d = list != nullptr ? va_getdata(list, &n) : nullptr;
    ss_uint4_t nfields = n >= 2 ? ss_le_load2(d) : 0;
    ss_uint4_t size = nfields > minsize ? nfields : minsize;
    int* flags = static_cast<int*>(SsMemCalloc(size == 0 ? 1 : size, sizeof(int)));
    for (va_index_t i = 2; i + 1 < n; i += 2) {
        ss_uint4_t fi = ss_le_load2(d + i);
        if (fi < size) {
            flags[fi] = 1;
        }
    }
    *p_size = nfields;
    return flags;
}

// ---- key range -------------------------------------------------------------------------

namespace {

// k into a slot (a buffer of the range's key size).
void slot_copy(const dbe_bkrs_t* r, dbe_bkey_t* slot, const dbe_bkey_t* k) {
    ss_assert(dbe_bkey_getlength(k) <= r->kr_keysize);
    if (slot != k) {
        dbe_bkey_copy(slot, k);
    }
}

// Begin and end from the caller's key values or the defaults; current =
// begin; first step pending.
void bkrs_setlimits(dbe_bkrs_t* r, const dbe_bkey_t* begin, const dbe_bkey_t* end) {
    r->kr_flags = DBE_BKRS_FIRSTSTEP;
    if (begin != nullptr) {
        slot_copy(r, r->kr_begin, begin);
    } else {
        dbe_bkey_setleaf(r->kr_begin, 0, 0, vtpl_of(empty_vtpl));
        dbe_bkey_setrangebegin(r->kr_begin);
    }
    if (end != nullptr) {
        slot_copy(r, r->kr_end, end);
    } else {
        dbe_bkey_setleaf(r->kr_end, 0, 0, vtpl_of(empty_vtpl));
        dbe_bkey_setrangeend(r->kr_end);
    }
    dbe_bkey_copy(r->kr_cur, r->kr_begin);
}

}  // namespace

dbe_bkrs_t* dbe_bkrs_init(const dbe_bkeyinfo_t* ki, const dbe_bkey_t* begin, const dbe_bkey_t* end) {
    ss_uint4_t size = dbe_bkeyinfo_getmaxkeylen(ki);
    dbe_bkey_t* k[10];
    dbe_bkrs_t* r = static_cast<dbe_bkrs_t*>(alloc_withkeys(sizeof(dbe_bkrs_t), size, 10, k));
    r->kr_ki = ki;
    r->kr_keysize = size;
    r->kr_begin = k[0];
    r->kr_end = k[1];
    r->kr_cur = k[2];
    r->kr_prev = k[3];
    r->kr_next = k[4];
    r->kr_tmpa = k[5];
    r->kr_tmpb = k[6];
    r->kr_nodekey = k[7];
    r->kr_plo = k[8];
    r->kr_phi = k[9];
    bkrs_setlimits(r, begin, end);
    return r;
}

void dbe_bkrs_reinit(dbe_bkrs_t* r, const dbe_bkey_t* begin, const dbe_bkey_t* end) {
    bkrs_setlimits(r, begin, end);
}

void dbe_bkrs_done(dbe_bkrs_t* r) { SsMemFree(r); }

void dbe_bkrs_setcur(dbe_bkrs_t* r, const dbe_bkey_t* k) {
    slot_copy(r, r->kr_cur, k);
    r->kr_flags = DBE_BKRS_FIRSTSTEP | DBE_BKRS_RESETCUR;
}

void dbe_bkrs_resetcur(dbe_bkrs_t* r) {
    dbe_bkey_copy(r->kr_cur, (r->kr_flags & DBE_BKRS_PREVVALID) != 0 ? r->kr_prev : r->kr_begin);
}

int dbe_bkrs_stepnext(dbe_bkrs_t* r) {
    if ((r->kr_flags & DBE_BKRS_FIRSTSTEP) != 0) {
        r->kr_flags &= ~DBE_BKRS_FIRSTSTEP;
    } else if ((r->kr_flags & DBE_BKRS_NEXTVALID) != 0) {
        dbe_bkey_copy(r->kr_cur, r->kr_next);
        r->kr_flags &= ~(DBE_BKRS_NEXTVALID | DBE_BKRS_NEXTKNOWN | DBE_BKRS_PREVVALID);
    } else {
        return 0;
    }
    r->kr_flags |= DBE_BKRS_STARTED;
    return 1;
}

int dbe_bkrs_stepprev(dbe_bkrs_t* r) {
    if ((r->kr_flags & DBE_BKRS_FIRSTSTEP) != 0) {
        r->kr_flags &= ~DBE_BKRS_FIRSTSTEP;
        r->kr_flags |= DBE_BKRS_STARTED;
    } else if ((r->kr_flags & DBE_BKRS_PREVVALID) != 0) {
        dbe_bkey_copy(r->kr_cur, r->kr_prev);
        r->kr_flags &= ~(DBE_BKRS_NEXTVALID | DBE_BKRS_NEXTKNOWN | DBE_BKRS_PREVVALID);
    } else {
        return 0;
    }
    return 1;
}

// The bound is kept also when it is not below the end: a restart over
// another range (dbe_btrsea_restartrange) needs the leaf's own bound.
void dbe_bkrs_setnext(dbe_bkrs_t* r, const dbe_bkey_t* k) {
    slot_copy(r, r->kr_next, k);
    r->kr_flags |= DBE_BKRS_NEXTKNOWN;
    if (dbe_bkey_compare(k, r->kr_end) < 0) {
        r->kr_flags |= DBE_BKRS_NEXTVALID;
    } else {
        r->kr_flags &= ~DBE_BKRS_NEXTVALID;
    }
}

void dbe_bkrs_setnextexpand(dbe_bkrs_t* r, const dbe_bkey_t* q) {
    ss_assert(dbe_bkey_expandlen(r->kr_cur, q) <= r->kr_keysize);
    dbe_bkey_expand(r->kr_tmpa, r->kr_cur, q);
    dbe_bkrs_setnext(r, r->kr_tmpa);
}

void dbe_bkrs_setprev(dbe_bkrs_t* r, const dbe_bkey_t* k) {
    if (dbe_bkey_compare(r->kr_begin, k) < 0) {
        slot_copy(r, r->kr_prev, k);
        r->kr_flags |= DBE_BKRS_PREVVALID;
    } else {
        r->kr_flags &= ~DBE_BKRS_PREVVALID;
    }
}

bool dbe_bkrs_isbeforebegin(const dbe_bkrs_t* r, const dbe_bkey_t* k) {
    return (r->kr_flags & DBE_BKRS_PREVVALID) == 0 && dbe_bkey_compare(k, r->kr_begin) < 0;
}

bool dbe_bkrs_ispastend(const dbe_bkrs_t* r, const dbe_bkey_t* k) {
    return (r->kr_flags & DBE_BKRS_NEXTVALID) == 0 && dbe_bkey_compare(k, r->kr_end) > 0;
}

void dbe_bkrs_clearstarted(dbe_bkrs_t* r) {
    r->kr_flags &= ~DBE_BKRS_STARTED;
    if ((r->kr_flags & DBE_BKRS_RESETCUR) != 0) {
        r->kr_flags &= ~DBE_BKRS_RESETCUR;
        dbe_bkrs_resetcur(r);
    }
}

// ---- node cursor -----------------------------------------------------------------------

namespace {

inline dbe_bkey_t* stored_at(ss_byte_t* p) { return dbe_bkey_of(p); }
inline ss_byte_t* next_stored(ss_byte_t* p) { return p + dbe_bkey_getlength(stored_at(p)); }

// Index of the first stored key value of n not below key in the full order
// (count when none), its place, and the place of the one before it.
ss_uint4_t scan_notbelow(const dbe_bnode_t* n, const dbe_bkey_t* key, int* p_cmp, ss_byte_t** p_pos,
                         ss_byte_t** p_prevpos) {
    dbe_bkey_search_t s;
    return dbe_bnode_searchprev(n, &s, key, DBE_BKEY_CMP_ALL, p_cmp, p_pos, p_prevpos);
}

}  // namespace

void dbe_bnodecur_init(dbe_bnodecur_t* nc, dbe_bnode_t* n, dbe_bkrs_t* r) {
    nc->nc_pos = 0;
    nc->nc_p = nullptr;
    nc->nc_range = r;
    nc->nc_count = n != nullptr ? n->n_count : 0;
    nc->nc_cacheidx = -1;
    nc->nc_cachep = nullptr;
    nc->nc_cachekey = nullptr;
    nc->nc_node = n;
    nc->nc_started = false;
    nc->nc_prevheld = false;
    nc->nc_atbegin = false;
    nc->nc_seekbegin = false;
    nc->nc_belowbegin = false;
}

void dbe_bnodecur_done(dbe_bnodecur_t* nc) {
    nc->nc_cachekey = nullptr;
    nc->nc_cacheidx = -1;
}

int dbe_bnodecur_getposflags(const dbe_bnodecur_t* nc) {
    int f = nc->nc_pos == 0 ? 1 : 0;
    if (nc->nc_pos + 1 >= nc->nc_count) {
        f |= 2;
    }
    return f;
}

int dbe_bnodecur_seek(dbe_bnodecur_t* nc, dbe_srk_t* srk, int* p_cmp) {
    dbe_bnode_t* n = nc->nc_node;
    dbe_bkrs_t* r = nc->nc_range;
    int rc;
    if (n->n_count == 0) {
        nc->nc_pos = 0;
        nc->nc_p = n->n_keys;
        *p_cmp = -1;
        rc = DBE_RC_NOTFOUND;
    } else {
        int cmp;
        ss_byte_t* pos;
        ss_byte_t* prevpos;
        ss_uint4_t i = scan_notbelow(n, dbe_bkrs_getcur(r), &cmp, &pos, &prevpos);
        nc->nc_pos = i;
        nc->nc_p = pos;
        *p_cmp = cmp;
        if (i < n->n_count) {
            // The current key value lies between the found key value and
            // its predecessor, so it holds the found one's prefix.
            srk_expandfrom(srk, dbe_bkrs_getcur(r), stored_at(pos));
            // The found key value in full: a sample for the next seeks of
            // this node (a commit check sweeps a leaf in key order).
            dbe_bnode_deposit(n, i, pos, dbe_srk_getkey(srk));
            rc = DBE_RC_FOUND;
        } else {
            rc = DBE_RC_NOTFOUND;
        }
    }
    dbe_bkrs_clearstarted(r);
    return rc;
}

int dbe_bnodecur_next(dbe_bnodecur_t* nc, dbe_srk_t* srk) {
    if (nc->nc_node == nullptr) {
        return DBE_RC_NOTFOUND;
    }
    if (!nc->nc_started) {
        nc->nc_started = true;
        if (nc->nc_atbegin) {
            // The seek's answer is known: the current key value, which the
            // holder still holds, or none in the leaf.
            nc->nc_atbegin = false;
            dbe_bkrs_clearstarted(nc->nc_range);
            if (nc->nc_pos >= nc->nc_count) {
                return DBE_RC_NOTFOUND;
            }
        } else if (dbe_bkrs_isstarted(nc->nc_range)) {
            nc->nc_pos = 0;
            nc->nc_prevheld = false;
            int cmp;
            int rc = dbe_bnodecur_seek(nc, srk, &cmp);
            nc->nc_belowbegin = nc->nc_seekbegin;
            if (rc == DBE_RC_NOTFOUND) {
                return rc;
            }
            ss_rc_assert(rc == DBE_RC_FOUND, rc);
        } else {
            nc->nc_pos = 0;
            nc->nc_prevheld = false;
            nc->nc_p = nc->nc_node->n_keys;
            if (nc->nc_count == 0) {
                return DBE_RC_NOTFOUND;
            }
            dbe_srk_setkey(srk, stored_at(nc->nc_p));
        }
    } else {
        if (nc->nc_pos >= nc->nc_count) {
            return DBE_RC_NOTFOUND;
        }
        nc->nc_pos++;
        nc->nc_belowbegin = false;
        if (nc->nc_pos >= nc->nc_count) {
            nc->nc_prevheld = false;
            return DBE_RC_NOTFOUND;
        }
        nc->nc_p = next_stored(nc->nc_p);
        dbe_srk_expandkey(srk, stored_at(nc->nc_p));
        nc->nc_prevheld = true;
    }
    return dbe_bkrs_ispastend(nc->nc_range, dbe_srk_getkey(srk)) ? DBE_RC_END : DBE_RC_FOUND;
}

namespace {

// Puts the key value at index target into the holder: expanded from the
// node's first key value or from the cached point when that is not after
// the target; a walk from the first one caches the key value at the last
// multiple of 10 below the target.
void nodecur_expandto(dbe_bnodecur_t* nc, dbe_srk_t* srk, ss_uint4_t target) {
    ss_uint4_t i;
    ss_byte_t* p;
    bool fromfirst;
    if (nc->nc_cacheidx >= 0 && static_cast<ss_uint4_t>(nc->nc_cacheidx) <= target) {
        i = static_cast<ss_uint4_t>(nc->nc_cacheidx);
        p = nc->nc_cachep;
        dbe_srk_setkey(srk, nc->nc_cachekey);
        fromfirst = false;
    } else {
        i = 0;
        p = nc->nc_node->n_keys;
        dbe_srk_setkey(srk, stored_at(p));
        fromfirst = true;
    }
    ss_uint4_t c = (target / 10) * 10;
    for (;;) {
        if (fromfirst && i == c && c > 0 && c < target) {
            nc->nc_cachekey = nc->nc_range->kr_nodekey;
            slot_copy(nc->nc_range, nc->nc_cachekey, dbe_srk_getkey(srk));
            nc->nc_cachep = p;
            nc->nc_cacheidx = static_cast<long>(c);
        }
        if (i == target) {
            break;
        }
        p = next_stored(p);
        i++;
        dbe_srk_expandkey(srk, stored_at(p));
    }
    nc->nc_pos = target;
    nc->nc_p = p;
}

}  // namespace

int dbe_bnodecur_prev(dbe_bnodecur_t* nc, dbe_srk_t* srk) {
    if (nc->nc_node == nullptr) {
        return DBE_RC_NOTFOUND;
    }
    bool stepback = true;
    nc->nc_prevheld = false;
    nc->nc_belowbegin = false;
    if (!nc->nc_started) {
        nc->nc_started = true;
        // A backward walk seeks the begin itself.
        nc->nc_atbegin = false;
        if (dbe_bkrs_isstarted(nc->nc_range)) {
            int cmp;
            int rc = dbe_bnodecur_seek(nc, srk, &cmp);
            // An equal key value is the one asked for.
            stepback = !(rc == DBE_RC_FOUND && cmp == 0);
        } else {
            nc->nc_pos = nc->nc_count;
        }
    }
    if (stepback) {
        if (nc->nc_pos == 0) {
            return DBE_RC_NOTFOUND;
        }
        nodecur_expandto(nc, srk, nc->nc_pos - 1);
    }
    return dbe_bkrs_isbeforebegin(nc->nc_range, dbe_srk_getkey(srk)) ? DBE_RC_END : DBE_RC_FOUND;
}

// ---- child choosers ----------------------------------------------------------------------

namespace {

// Read-ahead of a long scan from a node above the leaves: 2R children from
// the chosen one when the scan just turned long or starts at the first
// entry, else R children R entries on at every R-th entry.
void read_ahead(dbe_bnode_t* n, ss_uint4_t chosen, ss_byte_t* chosenp, int longseq, int ra) {
    ss_uint4_t R = static_cast<ss_uint4_t>(ra);
    ss_uint4_t first;
    ss_uint4_t count;
    if (longseq == 1 || chosen == 0) {
        first = chosen;
        count = 2 * R;
    } else if (n->n_count - 1 - chosen >= R && chosen % R == 0) {
        first = chosen + R;
        count = R;
    } else {
        return;
    }
    if (first >= n->n_count) {
        return;
    }
    if (count > n->n_count - first) {
        count = n->n_count - first;
    }
    dbe_iomgr_t* iom = static_cast<dbe_iomgr_t*>(n->n_go->go_iomgr);
    if (iom == nullptr) {
        return;
    }
    dbe_daddr_t* addrs = static_cast<dbe_daddr_t*>(SsMemAlloc(count * sizeof(dbe_daddr_t)));
    ss_byte_t* p = chosenp;
    for (ss_uint4_t i = chosen; i < first; i++) {
        p = next_stored(p);
    }
    for (ss_uint4_t i = 0; i < count; i++) {
        addrs[i] = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(stored_at(p)));
        p = next_stored(p);
    }
    dbe_iomgr_prefetch(iom, 0, addrs, static_cast<int>(count));
    SsMemFree(addrs);
}

}  // namespace

dbe_daddr_t dbe_bnode_findchildra(dbe_bnode_t* n, dbe_bkrs_t* r, int longseq, int readahead) {
    ss_assert(n->n_level > 0 && n->n_count > 0);
    int cmp;
    ss_byte_t* pos;
    ss_byte_t* prevpos;
    ss_uint4_t i = scan_notbelow(n, dbe_bkrs_getcur(r), &cmp, &pos, &prevpos);
    ss_uint4_t chosen;
    ss_byte_t* chosenp;
    if (i == n->n_count) {
        chosen = i - 1;
        chosenp = prevpos;
    } else if (cmp == 0) {
        chosen = i;
        chosenp = pos;
        if (i + 1 < n->n_count) {
            dbe_bkrs_setnextexpand(r, stored_at(next_stored(pos)));
        }
    } else if (i == 0) {
        // The first entry covers everything below the second one, also a
        // current key value below its own key.
        chosen = 0;
        chosenp = pos;
        if (n->n_count > 1) {
            ss_assert(dbe_bkey_expandlen(stored_at(pos), stored_at(next_stored(pos))) <= r->kr_keysize);
            dbe_bkey_expand(r->kr_tmpa, stored_at(pos), stored_at(next_stored(pos)));
            dbe_bkrs_setnext(r, r->kr_tmpa);
        }
    } else {
        chosen = i - 1;
        chosenp = prevpos;
        dbe_bkrs_setnextexpand(r, stored_at(pos));
    }
    dbe_bkrs_setprev(r, dbe_bkrs_getcur(r));
    if (longseq != 0 && readahead != 0 && n->n_level == 1) {
        read_ahead(n, chosen, chosenp, longseq, readahead);
    }
    return static_cast<dbe_daddr_t>(dbe_bkey_getaddr(stored_at(chosenp)));
}

// A backward leaf step (the current key value is the lower limit of the
// leaf just left, not part of what is still to walk) takes the last entry
// below the current key value.  A positioned range (a reset: the node
// cursor seeks the current key value and hands it out when it is stored)
// takes the last entry not above it, so that a key value equal to an
// entry is looked for in that entry's child, where it is stored, and not
// in the child before it.
dbe_daddr_t dbe_bnode_findchildprev(dbe_bnode_t* n, dbe_bkrs_t* r) {
    ss_assert(n->n_level > 0 && n->n_count > 0);
    dbe_bkey_t* a = r->kr_tmpa;   // the chosen entry in full
    dbe_bkey_t* b = r->kr_tmpb;   // the entry after it
    bool inclusive = dbe_bkrs_isstarted(r);
    // Whether entry e lies past the chosen child: not below the current
    // key value, or above it for a positioned range.
    auto past = [&](const dbe_bkey_t* e) {
        int c = dbe_bkey_compare(e, dbe_bkrs_getcur(r));
        return inclusive ? c > 0 : c >= 0;
    };
    ss_byte_t* p = n->n_keys;
    slot_copy(r, a, stored_at(p));
    ss_byte_t* chosenp = p;
    bool notbelow = past(a);
    bool haveafter = notbelow;
    if (notbelow) {
        dbe_bkey_copy(b, a);
    }
    for (ss_uint4_t i = 1; !notbelow && i < n->n_count; i++) {
        p = next_stored(p);
        ss_assert(dbe_bkey_expandlen(a, stored_at(p)) <= r->kr_keysize);
        dbe_bkey_expand(b, a, stored_at(p));
        if (past(b)) {
            haveafter = true;
            break;
        }
        std::swap(a, b);
        chosenp = p;
    }
    dbe_bkrs_setprev(r, a);
    if (haveafter) {
        dbe_bkrs_setnext(r, b);
    }
    return static_cast<dbe_daddr_t>(dbe_bkey_getaddr(stored_at(chosenp)));
}

// ---- search cursor ---------------------------------------------------------------------

namespace {

void release_leaf(dbe_btrsea_t* sea) {
    if (!sea->bs_longbuf && sea->bs_leaf != nullptr) {
        dbe_bnode_release(sea->bs_leaf, sea->bs_longseq != 0);
    }
    sea->bs_leaf = nullptr;
}

// The root, reached for update above the leaves and read when it is the
// leaf; null only under the index-check flag.
dbe_bnode_t* reach_root(dbe_btrsea_t* sea) {
    dbe_btree_t* t = sea->bs_tree;
    if (dbe_btree_getrootlevel(t) == 0) {
        return dbe_bnode_gettrapped(sea->bs_go, dbe_btree_getrootaddr(t));
    }
    return bnode_get(sea->bs_go, dbe_btree_getrootaddr(t), DBE_CACHE_READWRITE);
}

// A forward descent for the range's current key value may start at the
// remembered level-1 node (fromcur: the key value is known not to be below
// kr_plo; only the upper limit is compared).
bool parent_holds(const dbe_btrsea_t* sea, const dbe_bkey_t* k, bool fromcur) {
    if (sea->bs_paddr == DBE_DADDR_NULL || sea->bs_longbuf || dbe_btree_getshape(sea->bs_tree) != sea->bs_pshape ||
        dbe_btree_getrootlevel(sea->bs_tree) < 2) {
        return false;
    }
    const dbe_bkrs_t* r = sea->bs_range;
    return (fromcur || dbe_bkey_compare(k, r->kr_plo) >= 0) &&
           (!sea->bs_phiknown || dbe_bkey_compare(k, r->kr_phi) < 0);
}

// The remembered level-1 node reached for the descent, the range's limits
// as the levels above would have set them; null when the node is not one
// of level 1 (then the descent starts at the root).
dbe_bnode_t* reach_parent(dbe_btrsea_t* sea) {
    dbe_bnode_t* n = bnode_get(sea->bs_go, sea->bs_paddr, DBE_CACHE_READWRITE);
    if (n != nullptr && n->n_level != 1) {
        dbe_bnode_release(n, false);
        n = nullptr;
    }
    if (n == nullptr) {
        sea->bs_paddr = DBE_DADDR_NULL;
        return nullptr;
    }
    dbe_bkrs_t* r = sea->bs_range;
    if (sea->bs_phiknown) {
        dbe_bkrs_setnext(r, r->kr_phi);
    } else {
        r->kr_flags &= ~(DBE_BKRS_NEXTVALID | DBE_BKRS_NEXTKNOWN);
    }
    return n;
}

// Forward (backward false) or backward descent to the leaf of the range's
// current key value, which becomes the current leaf.  A forward descent
// starts at the remembered level-1 node when that holds the key value
// (fromparent: the caller found it does), else at the root, and then
// remembers the level-1 node it passed.
void descend(dbe_btrsea_t* sea, bool backward, bool fromparent = false) {
    release_leaf(sea);
    dbe_gobj_t* go = sea->bs_go;
    dbe_bkrs_t* r = sea->bs_range;
    if (!backward && !fromparent && sea->bs_pfwd) {
        // A leaf step: the current key value is the limit of a leaf reached
        // forwards for a key value not below kr_plo.
        fromparent = parent_holds(sea, dbe_bkrs_getcur(r), true);
    }
    dbe_bnode_t* n = fromparent ? reach_parent(sea) : nullptr;
    fromparent = n != nullptr;
    if (n == nullptr) {
        n = reach_root(sea);
    }
    // The leaf is reached for a key value not below kr_plo: from the
    // remembered node, or by a descent that remembers a new one.
    bool abovelo = fromparent;
    while (n != nullptr && n->n_level > 0) {
        if (!backward && !fromparent && n->n_level == 1) {
            sea->bs_paddr = n->n_addr;
            sea->bs_pshape = dbe_btree_getshape(sea->bs_tree);
            slot_copy(r, r->kr_plo, dbe_bkrs_getcur(r));
            sea->bs_phiknown = (r->kr_flags & DBE_BKRS_NEXTKNOWN) != 0;
            if (sea->bs_phiknown) {
                dbe_bkey_copy(r->kr_phi, r->kr_next);
            }
            abovelo = true;
        }
        dbe_daddr_t child = backward
                                ? dbe_bnode_findchildprev(n, sea->bs_range)
                                : dbe_bnode_findchildra(n, sea->bs_range, sea->bs_longseq,
                                                        sea->bs_readahead);
        int level = n->n_level;
        dbe_bnode_t* c = dbe_btree_reachchild(go, child, level,
                                              level == 1 ? DBE_CACHE_READONLY : DBE_CACHE_READWRITE);
        dbe_bnode_release(n, false);
        if (c != nullptr && c->n_unplaced &&
            !dbe_btree_placechild(go, dbe_btree_getrootaddr(sea->bs_tree), nullptr, 0, c)) {
            c = nullptr;
        }
        n = c;
    }
    if (!backward && sea->bs_longseq == 1) {
        sea->bs_longseq = 2;
    }
    sea->bs_pfwd = !backward && abovelo;
    sea->bs_leaf = n;
}

// Long-buffer descent: the path reached for update, the leaf purged (the
// path relocated first when it belongs to an older checkpoint; a lone
// aborted key value deleted through the path) and copied into the private
// buffer.  0 or the error of the relocation.
int descend_longbuf(dbe_btrsea_t* sea) {
    dbe_gobj_t* go = sea->bs_go;
    dbe_btree_t* t = sea->bs_tree;
    dbe_btree_path_t path;
    path.p_len = 0;
    dbe_bnode_t* n = bnode_get(go, dbe_btree_getrootaddr(t), DBE_CACHE_READWRITE);
    if (n == nullptr) {
        sea->bs_leaf = nullptr;
        return DBE_RC_SUCC;
    }
    path.p_nodes[path.p_len++] = n;
    while (n->n_level > 0) {
        ss_assert(path.p_len < DBE_BTREE_MAXPATH);
        dbe_daddr_t child = dbe_bnode_findchildra(n, sea->bs_range, sea->bs_longseq, sea->bs_readahead);
        n = dbe_btree_reachchild(go, child, n->n_level, DBE_CACHE_READWRITE);
        if (n != nullptr && n->n_unplaced &&
            !dbe_btree_placechild(go, dbe_btree_getrootaddr(t), path.p_nodes, path.p_len, n)) {
            n = nullptr;
        }
        if (n == nullptr) {
            // A damaged child under the index-check flag (reported by the
            // reach): the walk goes on at the range's next limit.
            dbe_btree_releasepath(t, &path);
            sea->bs_leaf = nullptr;
            return DBE_RC_SUCC;
        }
        path.p_nodes[path.p_len++] = n;
    }
    if (sea->bs_longseq == 1) {
        sea->bs_longseq = 2;
    }
    int rc;
    for (;;) {
        long nkeys;
        long nbytes;
        rc = dbe_bnode_purgeleaf(path.p_nodes[path.p_len - 1], &nkeys, &nbytes);
        sea->bs_npurgedkeys += nkeys;
        sea->bs_npurgedbytes += nbytes;
        if (rc != DBE_RC_NODERELOCATE) {
            break;
        }
        rc = dbe_btree_relocatepath(t, &path);
        if (rc != DBE_RC_SUCC) {
            break;
        }
    }
    bool collapse = false;
    if (rc == DBE_RC_NODEEMPTY) {
        dbe_bnode_t* leaf = path.p_nodes[path.p_len - 1];
        dbe_bkey_t* k = dbe_bkey_init(go->go_bkeyinfo);
        dbe_bnode_fullkeyat(leaf, 0, k);
        rc = dbe_btree_deletepath(t, &path, k, 1, true, &collapse);
        ss_rc_assert(rc == DBE_RC_SUCC, rc);
        dbe_bkey_done(k);
    }
    if (rc == DBE_RC_SUCC) {
        dbe_bnode_copy(sea->bs_buf, path.p_nodes[path.p_len - 1]);
        sea->bs_leaf = sea->bs_buf;
    } else {
        sea->bs_leaf = nullptr;
    }
    dbe_btree_releasepath(t, &path);
    if (collapse) {
        dbe_btree_collapse(t);
    }
    return rc;
}

// The descent of a forward step: long-buffer or forward.
int descend_next(dbe_btrsea_t* sea) {
    if (sea->bs_longbuf) {
        return descend_longbuf(sea);
    }
    descend(sea, false);
    return DBE_RC_SUCC;
}

void restart_nodecur(dbe_btrsea_t* sea) {
    sea->bs_nmoves++;
    dbe_bnodecur_init(&sea->bs_nc, sea->bs_leaf, sea->bs_range);
    sea->bs_atend = false;
}

void count_leafstep(dbe_btrsea_t* sea) {
    sea->bs_state = 1;
    sea->bs_nleafsteps++;
    if (sea->bs_longseq == 0 && sea->bs_nleafsteps > 5) {
        sea->bs_longseq = 1;
    }
}

int check_key(dbe_btrsea_t* sea, dbe_srk_t* srk) {
    const std::vector<dbe_btrsea_cons_t>* cons = sea->bs_kc->kc_conslist;
    ss_int4_t writer = 0;
    int rc = key_result(
        dbe_srk_getkey(srk), sea->bs_valid, sea->bs_V, sea->bs_K, sea->bs_O,
        [&] { return cons == nullptr || cons->empty() ||
                     dbe_btrsea_constrok_index(dbe_srk_getvtplindex(srk), cons); },
        sea->bs_lockcheck, sea->bs_go->go_curstmt, sea->bs_kc->kc_cd, &writer);
    dbe_srk_settrxnum(srk, writer);
    return rc;
}

// After dbe_btrsea_releasenode: the leaf is reached again by a reset to the
// held key value, which the next step must not hand out a second time.
void reach_again(dbe_btrsea_t* sea, bool forward) {
    sea->bs_released = false;
    dbe_bkey_t* held = nullptr;
    dbe_bkey_copyalloc(&held, dbe_srk_getkey(sea->bs_srk));
    dbe_btrsea_reset(sea, held);
    dbe_srk_t* srk = sea->bs_srk;
    int rc = forward ? dbe_bnodecur_next(&sea->bs_nc, srk) : dbe_bnodecur_prev(&sea->bs_nc, srk);
    if (rc != DBE_RC_FOUND || dbe_bkey_compare(dbe_srk_getkey(srk), held) != 0) {
        // The held key value is gone: start the walk over from it.
        dbe_btrsea_reset(sea, held);
    }
    dbe_bkey_done(held);
}

// Next (forward) or prev: the walk of dbe_btrsea_next and dbe_btrsea_prev.
int step(dbe_btrsea_t* sea, dbe_srk_t** p_srk, bool forward) {
    dbe_srk_t* srk = sea->bs_srk;
    for (int i = 0;; i++) {
        int rc = forward ? dbe_bnodecur_next(&sea->bs_nc, srk) : dbe_bnodecur_prev(&sea->bs_nc, srk);
        switch (rc) {
            case DBE_RC_FOUND: {
                sea->bs_nmoves++;
                sea->bs_state = 1;
                sea->bs_posflags = dbe_bnodecur_getposflags(&sea->bs_nc);
                dbe_srk_setposflags(srk, sea->bs_posflags);
                rc = check_key(sea, srk);
                if (rc == DBE_RC_NOTFOUND &&
                    ((forward && sea->bs_longbuf) || (sea->bs_posflags == 0 && i < 5))) {
                    continue;
                }
                *p_srk = srk;
                return rc;
            }
            case DBE_RC_NOTFOUND:
                dbe_bnodecur_done(&sea->bs_nc);
                if (forward) {
                    if (!dbe_bkrs_stepnext(sea->bs_range)) {
                        break;
                    }
                    int drc = descend_next(sea);
                    if (drc != DBE_RC_SUCC) {
                        *p_srk = nullptr;
                        sea->bs_state = 2;
                        return drc;
                    }
                } else {
                    if (!dbe_bkrs_stepprev(sea->bs_range)) {
                        break;
                    }
                    descend(sea, true);
                    dbe_bkrs_resetcur(sea->bs_range);
                }
                restart_nodecur(sea);
                count_leafstep(sea);
                continue;
            case DBE_RC_END:
                sea->bs_atend = true;
                break;
            default:
                ss_rc_error(rc);
        }
        break;
    }
    *p_srk = nullptr;
    sea->bs_state = forward ? 2 : 0;
    return DBE_RC_END;
}

}  // namespace

namespace {

// The fields of a fresh walk; the range, holders and buffers already exist.
void btrsea_start(dbe_btrsea_t* sea, dbe_btree_t* tree, const dbe_btrsea_keycons_t* kc,
                  const dbe_btrsea_valid_t* valid, bool V, int K, bool O) {
    sea->bs_tree = tree;
    sea->bs_paddr = DBE_DADDR_NULL;
    sea->bs_phiknown = false;
    sea->bs_pfwd = false;
    sea->bs_state = 1;
    sea->bs_leaf = nullptr;
    sea->bs_peekrc = 0;
    sea->bs_peeked = false;
    sea->bs_valid = valid;
    sea->bs_kc = kc;
    sea->bs_V = V;
    sea->bs_K = K;
    sea->bs_O = V ? O : false;
    sea->bs_lockcheck = false;
    sea->bs_longseq = 0;
    sea->bs_npurgedkeys = 0;
    sea->bs_npurgedbytes = 0;
    sea->bs_nleafsteps = 0;
    sea->bs_readahead = 0;
    sea->bs_posflags = 2;
    sea->bs_descentrc = DBE_RC_SUCC;
    sea->bs_atend = false;
    sea->bs_released = false;
    dbe_srk_setposflags(sea->bs_srk, 1);
    dbe_srk_setkey(sea->bs_srk, dbe_bkrs_getcur(sea->bs_range));
    int rc = dbe_bkrs_stepnext(sea->bs_range);
    ss_assert(rc == 1);
    sea->bs_descentrc = descend_next(sea);
    restart_nodecur(sea);
}

// The long-buffer parts (private leaf buffer, peek holder) made or dropped
// to match longbuf.
void btrsea_setlongbuf(dbe_btrsea_t* sea, bool longbuf) {
    dbe_gobj_t* go = sea->bs_go;
    if (longbuf && sea->bs_buf == nullptr) {
        sea->bs_buf = dbe_bnode_initbuf(go);
        sea->bs_peeksrk = dbe_srk_init(go->go_bkeyinfo);
    } else if (!longbuf && sea->bs_buf != nullptr) {
        dbe_bnode_donebuf(sea->bs_buf);
        dbe_srk_done(sea->bs_peeksrk);
        sea->bs_buf = nullptr;
        sea->bs_peeksrk = nullptr;
    }
    sea->bs_longbuf = longbuf;
}

}  // namespace

void dbe_btrsea_init(dbe_btrsea_t* sea, dbe_btree_t* tree, const dbe_btrsea_keycons_t* kc,
                     const dbe_btrsea_valid_t* valid, bool longbuf, bool V, int K, bool O) {
    dbe_gobj_t* go = dbe_btree_getgobj(tree);
    sea->bs_go = go;
    sea->bs_range = dbe_bkrs_init(go->go_bkeyinfo, kc->kc_beginkey, kc->kc_endkey);
    sea->bs_buf = nullptr;
    sea->bs_peeksrk = nullptr;
    sea->bs_srk = dbe_srk_init(go->go_bkeyinfo);
    sea->bs_nmoves = 0;
    btrsea_setlongbuf(sea, longbuf);
    btrsea_start(sea, tree, kc, valid, V, K, O);
}

void dbe_btrsea_reinit(dbe_btrsea_t* sea, dbe_btree_t* tree, const dbe_btrsea_keycons_t* kc,
                       const dbe_btrsea_valid_t* valid, bool longbuf, bool V, int K, bool O) {
    dbe_gobj_t* go = dbe_btree_getgobj(tree);
    if (dbe_bkeyinfo_getmaxkeylen(go->go_bkeyinfo) != sea->bs_range->kr_keysize || go != sea->bs_go) {
        // Another database: its own buffers (and its own node buffers).
        dbe_btrsea_done(sea);
        dbe_btrsea_init(sea, tree, kc, valid, longbuf, V, K, O);
        return;
    }
    dbe_bnodecur_done(&sea->bs_nc);
    release_leaf(sea);
    btrsea_setlongbuf(sea, longbuf);
    dbe_bkrs_reinit(sea->bs_range, kc->kc_beginkey, kc->kc_endkey);
    btrsea_start(sea, tree, kc, valid, V, K, O);
}

void dbe_btrsea_initformerge(dbe_btrsea_t* sea, dbe_btree_t* tree, const dbe_btrsea_keycons_t* kc,
                             const dbe_btrsea_valid_t* valid, bool longbuf) {
    dbe_btrsea_init(sea, tree, kc, valid, longbuf, false, 0, false);
}

void dbe_btrsea_done(dbe_btrsea_t* sea) {
    dbe_bnodecur_done(&sea->bs_nc);
    release_leaf(sea);
    if (sea->bs_buf != nullptr) {
        dbe_bnode_donebuf(sea->bs_buf);
    }
    dbe_bkrs_done(sea->bs_range);
    dbe_srk_done(sea->bs_srk);
    if (sea->bs_peeksrk != nullptr) {
        dbe_srk_done(sea->bs_peeksrk);
    }
}

int dbe_btrsea_next(dbe_btrsea_t* sea, dbe_srk_t** p_srk) {
    if (sea->bs_peeked) {
        sea->bs_peeked = false;
        std::swap(sea->bs_srk, sea->bs_peeksrk);
        *p_srk = sea->bs_peekrc == DBE_RC_END ? nullptr : sea->bs_srk;
        return sea->bs_peekrc;
    }
    if (sea->bs_state == 2) {
        *p_srk = nullptr;
        return DBE_RC_END;
    }
    if (sea->bs_longbuf && sea->bs_descentrc != DBE_RC_SUCC) {
        int rc = sea->bs_descentrc;
        sea->bs_descentrc = DBE_RC_SUCC;
        sea->bs_state = 2;
        *p_srk = nullptr;
        return rc;
    }
    if (sea->bs_released) {
        reach_again(sea, true);
    }
    return step(sea, p_srk, true);
}

int dbe_btrsea_prev(dbe_btrsea_t* sea, dbe_srk_t** p_srk) {
    ss_assert(!sea->bs_longbuf);
    if (sea->bs_state == 0) {
        *p_srk = nullptr;
        return DBE_RC_END;
    }
    if (sea->bs_released) {
        reach_again(sea, false);
    }
    return step(sea, p_srk, false);
}

int dbe_btrsea_peeknext(dbe_btrsea_t* sea, dbe_srk_t** p_srk) {
    ss_assert(sea->bs_peeksrk != nullptr);
    if (!sea->bs_peeked) {
        dbe_srk_copy(sea->bs_peeksrk, sea->bs_srk);
        std::swap(sea->bs_srk, sea->bs_peeksrk);
        dbe_srk_t* got;
        sea->bs_peekrc = dbe_btrsea_next(sea, &got);
        std::swap(sea->bs_srk, sea->bs_peeksrk);
        sea->bs_peeked = true;
    }
    *p_srk = sea->bs_peekrc == DBE_RC_END ? nullptr : sea->bs_peeksrk;
    return sea->bs_peekrc;
}

int dbe_btrsea_nextnode(dbe_btrsea_t* sea) {
    if (sea->bs_descentrc != DBE_RC_SUCC) {
        int rc = sea->bs_descentrc;
        sea->bs_descentrc = DBE_RC_SUCC;
        sea->bs_state = 2;
        return rc;
    }
    if (sea->bs_state == 2) {
        return DBE_RC_END;
    }
    if (!sea->bs_atend) {
        dbe_bnodecur_done(&sea->bs_nc);
        if (dbe_bkrs_stepnext(sea->bs_range)) {
            int rc = descend_next(sea);
            if (rc != DBE_RC_SUCC) {
                sea->bs_state = 2;
                return rc;
            }
            restart_nodecur(sea);
            sea->bs_state = 1;
            return DBE_RC_FOUND;
        }
    }
    sea->bs_state = 2;
    return DBE_RC_END;
}

void dbe_btrsea_reset(dbe_btrsea_t* sea, const dbe_bkey_t* k) {
    sea->bs_peeked = false;
    sea->bs_released = false;
    dbe_bnodecur_done(&sea->bs_nc);
    sea->bs_state = 1;
    sea->bs_posflags = 2;
    dbe_bkrs_setcur(sea->bs_range, k != nullptr ? k : dbe_srk_getkey(sea->bs_srk));
    int rc = dbe_bkrs_stepnext(sea->bs_range);
    ss_assert(rc == 1);
    if (sea->bs_longbuf) {
        sea->bs_descentrc = descend_longbuf(sea);
    } else {
        descend(sea, true);
    }
    restart_nodecur(sea);
}

namespace {

// The held leaf is the tree's current version of its block: no writer has
// reached the block since this cursor did (a writer's arrival, a free or a
// drop of the address makes a reader's slot stale), so the tree has not
// changed the leaf under the bounds its descent set.
bool leaf_current(const dbe_btrsea_t* sea) {
    const dbe_bnode_t* n = sea->bs_leaf;
    if (n == nullptr || sea->bs_longbuf || sea->bs_released) {
        return false;
    }
    const dbe_cache_slot_t* s = static_cast<const dbe_cache_slot_t*>(n->n_cacheslot);
    return s != nullptr && !s->slot_stale;
}

}  // namespace

namespace {

// dbe_btrsea_restartinleaf (end null: the end kept) and
// dbe_btrsea_restartrange.
bool restart_inleaf(dbe_btrsea_t* sea, const dbe_bkey_t* k, const dbe_bkey_t* end) {
    if (!leaf_current(sea)) {
        return false;
    }
    // The leaf holds every key value of the tree in [lower, upper): lower
    // is not below the leaf's own lower bound (the key value its descent
    // went for, a separator above it, or the range begin when that is
    // higher) and upper is the first key value beyond it as the descent
    // found it (none above the last leaf: no level set one).  A leaf that
    // is not written keeps its key values, and the bounds of a leaf only
    // move through a change of the leaf itself or widen when a neighbour
    // is taken out.
    dbe_bkrs_t* r = sea->bs_range;
    const dbe_bkey_t* lower = (r->kr_flags & DBE_BKRS_PREVVALID) != 0 ? r->kr_prev : r->kr_begin;
    if (dbe_bkey_compare(k, lower) < 0) {
        return false;
    }
    // Without a lower part (as every restart leaves it) lower is the old
    // begin: the old begin is not above k, no compare needed below.
    const bool beginbelow = lower == r->kr_begin;
    // The node cursor's current key value is the first one of the leaf not
    // below k when it is not below k and the one before it is below k:
    // the first step hands it out again instead of seeking k (a walk that
    // starts again at the key value it is about to give, as a check of the
    // next value does, reads nothing twice).
    dbe_bnodecur_t* nc = &sea->bs_nc;
    dbe_srk_t* srk = sea->bs_srk;
    // The same holds when the current key value is the answer of a seek of
    // the old begin and k is not below that begin: every key value before
    // it is below the old begin (a search restarted over and over past the
    // last key value of its own in the leaf, as a Tamsel tree that holds
    // other keys' values there is, finds its place again without a seek).
    // A seek of the old begin that found every key value of the leaf below
    // it answers so for k too: the first step finds the leaf used up.
    bool same = (nc->nc_started || nc->nc_atbegin) && nc->nc_node == sea->bs_leaf;
    bool atbegin = false;
    bool pastleaf = false;
    if (same && nc->nc_pos < nc->nc_count && (nc->nc_prevheld || nc->nc_belowbegin) &&
        dbe_bkey_compare(dbe_srk_getkey(srk), k) >= 0) {
        atbegin = (nc->nc_prevheld && dbe_bkey_compare(srk->srk_alt, k) < 0) ||
                  (nc->nc_belowbegin && (beginbelow || dbe_bkey_compare(r->kr_begin, k) <= 0));
    } else if (same && nc->nc_pos >= nc->nc_count && nc->nc_belowbegin) {
        pastleaf = beginbelow || dbe_bkey_compare(r->kr_begin, k) <= 0;
    }
    int keep;
    if (end == nullptr) {
        // The old end stays: the next limit below it, or the end itself.
        if (dbe_bkey_compare(k, dbe_bkrs_getend(r)) >= 0) {
            return false;
        }
        keep = r->kr_flags & (DBE_BKRS_NEXTVALID | DBE_BKRS_NEXTKNOWN);
    } else {
        bool known = (r->kr_flags & DBE_BKRS_NEXTKNOWN) != 0;
        if (known && dbe_bkey_compare(k, r->kr_next) >= 0) {
            return false;
        }
        slot_copy(r, r->kr_end, end);
        keep = known ? DBE_BKRS_NEXTKNOWN : 0;
        if (known && dbe_bkey_compare(r->kr_next, r->kr_end) < 0) {
            keep |= DBE_BKRS_NEXTVALID;
        }
    }
    // As a re-init on [k, end) leaves it after its descent: k is the begin
    // and the current key value, no lower part before it; the leaf's next
    // limit stays, and the first step seeks k in the leaf.
    slot_copy(r, r->kr_begin, k);
    dbe_bkey_copy(r->kr_cur, r->kr_begin);
    r->kr_flags = keep | DBE_BKRS_STARTED;
    sea->bs_nmoves++;
    dbe_bnodecur_done(nc);
    sea->bs_state = 1;
    sea->bs_peeked = false;
    sea->bs_nleafsteps = 0;
    sea->bs_posflags = 2;
    sea->bs_descentrc = DBE_RC_SUCC;
    dbe_srk_setposflags(srk, 1);
    if (atbegin || pastleaf) {
        // Position and holder stay; the key value before it stays in the
        // holder's second buffer.  Past the leaf's last key value the
        // holder takes the begin, as before a seek.
        nc->nc_started = false;
        nc->nc_atbegin = true;
        sea->bs_atend = false;
        if (pastleaf) {
            dbe_srk_setkey(srk, r->kr_cur);
        }
    } else {
        dbe_srk_setkey(srk, r->kr_cur);
        restart_nodecur(sea);
        nc->nc_seekbegin = true;
    }
    return true;
}

}  // namespace

bool dbe_btrsea_restartinleaf(dbe_btrsea_t* sea, const dbe_bkey_t* k) { return restart_inleaf(sea, k, nullptr); }

bool dbe_btrsea_iscurrent(const dbe_btrsea_t* sea) { return leaf_current(sea); }

bool dbe_btrsea_restartrange(dbe_btrsea_t* sea, const dbe_bkey_t* k, const dbe_bkey_t* end) {
    ss_assert(end != nullptr);
    return restart_inleaf(sea, k, end);
}

bool dbe_btrsea_restartfromparent(dbe_btrsea_t* sea, const dbe_bkey_t* k, const dbe_bkey_t* end) {
    if (!parent_holds(sea, k, false)) {
        return false;
    }
    // As btrsea_start over [k, end), the cursor's settings kept, but the
    // descent starts at the remembered node.
    dbe_bkrs_t* r = sea->bs_range;
    dbe_bnodecur_done(&sea->bs_nc);
    release_leaf(sea);
    bkrs_setlimits(r, k, end != nullptr ? end : r->kr_end);
    sea->bs_state = 1;
    sea->bs_peeked = false;
    sea->bs_longseq = 0;
    sea->bs_nleafsteps = 0;
    sea->bs_posflags = 2;
    sea->bs_descentrc = DBE_RC_SUCC;
    sea->bs_atend = false;
    sea->bs_released = false;
    dbe_srk_setposflags(sea->bs_srk, 1);
    dbe_srk_setkey(sea->bs_srk, dbe_bkrs_getcur(r));
    int rc = dbe_bkrs_stepnext(r);
    ss_assert(rc == 1);
    descend(sea, false, true);
    restart_nodecur(sea);
    return true;
}

void dbe_btrsea_releasenode(dbe_btrsea_t* sea) {
    if (!sea->bs_longbuf && sea->bs_leaf != nullptr) {
        sea->bs_nmoves++;
        release_leaf(sea);
        dbe_bnodecur_done(&sea->bs_nc);
        dbe_bnodecur_init(&sea->bs_nc, nullptr, sea->bs_range);
        sea->bs_released = sea->bs_state == 1;
    }
}

int dbe_btrsea_getcurrangenext(dbe_btrsea_t* sea, dbe_bkey_t** p_begin, dbe_bkey_t** p_end) {
    if (sea->bs_state == 2) {
        return 0;
    }
    *p_begin = dbe_bkrs_getcur(sea->bs_range);
    *p_end = dbe_bkrs_getend(sea->bs_range);
    return 1;
}

int dbe_btrsea_getcurrangeprev(dbe_btrsea_t* sea, dbe_bkey_t** p_begin, dbe_bkey_t** p_end) {
    if (sea->bs_state == 0) {
        return 0;
    }
    dbe_bkrs_t* r = sea->bs_range;
    *p_begin = (r->kr_flags & DBE_BKRS_PREVVALID) != 0 ? r->kr_prev : r->kr_begin;
    *p_end = dbe_bkrs_getcur(r);
    return 1;
}

void dbe_btrsea_setlongseq(dbe_btrsea_t* sea) {
    if (sea->bs_longseq == 0) {
        sea->bs_longseq = 1;
    }
}

void dbe_btrsea_clearlongseq(dbe_btrsea_t* sea) {
    sea->bs_longseq = 0;
    sea->bs_nleafsteps = 0;
}

// ---- seek ------------------------------------------------------------------------------

namespace {

// The leaf a seek of k in t reaches, held for reading, and in *p_last
// whether it is the tree's last one; null when a node could not be read.
// When the seek before (of the same sl) descended to the tree's last leaf,
// a seek for a key value not below the one that seek went for reaches that
// leaf at once while the tree keeps its shape (its separators and nodes
// stay where they are) and the leaf is still placed: the last leaf holds
// every key value from its lowest separator on.  Any other seek descends
// from the root as the cursor's descent does.
dbe_bnode_t* seek_leaf(dbe_btree_t* t, dbe_btrsea_seeklast_t* sl, const dbe_bkey_t* k, bool* p_last) {
    dbe_gobj_t* go = dbe_btree_getgobj(t);
    dbe_daddr_t root = dbe_btree_getrootaddr(t);
    bool remember = sl != nullptr && dbe_btree_getrootlevel(t) > 0;
    if (remember && sl->sl_tree == t && sl->sl_root == root && sl->sl_shape == dbe_btree_getshape(t) &&
        dbe_bkey_compare(k, sl->sl_lo) >= 0) {
        dbe_bnode_t* n = dbe_bnode_gettrapped(go, sl->sl_leaf);
        if (n != nullptr && n->n_level == 0 && !n->n_unplaced) {
            go->go_hooks.h_nseeklast++;
            *p_last = true;
            return n;
        }
        if (n != nullptr) {
            dbe_bnode_release(n, false);
        }
    }
    dbe_bnode_t* n = dbe_btree_getrootlevel(t) == 0 ? dbe_bnode_gettrapped(go, root)
                                                    : bnode_get(go, root, DBE_CACHE_READWRITE);
    // Only a leaf reached through the last entry of every node above it
    // has no key value beyond it.
    bool last = true;
    while (n != nullptr && n->n_level > 0) {
        // The entry that covers k, as the forward descent chooses it.
        ss_uint4_t chosen;
        dbe_daddr_t child = dbe_bnode_findchild(n, k, 1, &chosen);
        if (chosen + 1 < n->n_count) {
            last = false;
        }
        int level = n->n_level;
        dbe_bnode_t* c =
            dbe_btree_reachchild(go, child, level, level == 1 ? DBE_CACHE_READONLY : DBE_CACHE_READWRITE);
        dbe_bnode_release(n, false);
        if (c != nullptr && c->n_unplaced && !dbe_btree_placechild(go, root, nullptr, 0, c)) {
            c = nullptr;
        }
        n = c;
    }
    if (remember && !last) {
        // Remembered only for the seek right after: values that do not
        // ascend pay no compare for it.
        sl->sl_tree = nullptr;
    }
    if (n != nullptr && remember && last) {
        if (sl->sl_lo == nullptr) {
            sl->sl_lo = dbe_bkey_init(go->go_bkeyinfo);
        }
        dbe_bkey_copy(sl->sl_lo, k);
        sl->sl_tree = t;
        sl->sl_root = root;
        sl->sl_shape = dbe_btree_getshape(t);
        sl->sl_leaf = n->n_addr;
    }
    *p_last = last;
    return n;
}

}  // namespace

void dbe_btrsea_seeklastdone(dbe_btrsea_seeklast_t* sl) {
    if (sl->sl_lo != nullptr) {
        dbe_bkey_done(sl->sl_lo);
    }
    *sl = dbe_btrsea_seeklast_t{};
}

int dbe_btrsea_seek(dbe_btree_t* t, dbe_btrsea_seeklast_t* sl, const dbe_bkey_t* k, int n, dbe_bkey_t* const* keys,
                    bool* p_last) {
    ss_assert(n == 1 || n == 2);
    bool last;
    dbe_bnode_t* leaf = seek_leaf(t, sl, k, &last);
    if (leaf == nullptr) {
        return -1;
    }
    ss_uint4_t room = dbe_bkeyinfo_getmaxkeylen(dbe_btree_getgobj(t)->go_bkeyinfo);
    int found = 0;
    if (leaf->n_count > 0) {
        dbe_bkey_search_t s;
        int cmp;
        ss_byte_t* pos;
        ss_byte_t* prevpos;
        ss_uint4_t i = dbe_bnode_searchprev(leaf, &s, k, DBE_BKEY_CMP_ALL, &cmp, &pos, &prevpos);
        if (i < leaf->n_count) {
            // k lies between the found key value and the one before it, so
            // it holds the prefix the found one shares with that one.
            ss_assert(dbe_bkey_expandlen(k, stored_at(pos)) <= room);
            dbe_bkey_expand(keys[0], k, stored_at(pos));
            found = 1;
            if (n == 2 && i + 1 < leaf->n_count) {
                ss_byte_t* next = next_stored(pos);
                ss_assert(dbe_bkey_expandlen(keys[0], stored_at(next)) <= room);
                dbe_bkey_expand(keys[1], keys[0], stored_at(next));
                found = 2;
            }
        }
    }
    dbe_bnode_release(leaf, false);
    *p_last = last;
    return found;
}

namespace {

void errorprint(dbe_btrsea_t* sea, bool header) {
    if (sea == nullptr) {
        SsDbgPrintf("dbe_btrsea_errorprint:NULL search pointer\n");
        return;
    }
    bool* running = &sea->bs_go->go_inerrorprint;
    if (*running) {
        return;
    }
    *running = true;
    if (header) {
        char opts[64];
        std::snprintf(opts, sizeof opts, "/LOG/UNL/NOD/TID:%u", static_cast<unsigned>(SsThrGetId()));
        (void)SsDbgSetOptions(opts);
    }
    SsDbgPrintf("dbe_btrsea_errorprint:\n");
    auto key = [](const char* title, const dbe_bkey_t* k) {
        SsDbgPrintf("%s", title);
        if (k != nullptr) {
            dbe_bkey_dprintmasked(0, k);
        }
    };
    key("kc beginkey:\n", sea->bs_kc->kc_beginkey);
    key("kc endkey:\n", sea->bs_kc->kc_endkey);
    key("bkrs beginkey:\n", dbe_bkrs_getcur(sea->bs_range));
    key("bkrs endkey:\n", dbe_bkrs_getend(sea->bs_range));
    key("search key:\n", dbe_srk_getkey(sea->bs_srk));
    SsDbgPrintf("Current search node:\n");
    if (sea->bs_leaf != nullptr) {
        dbe_bnode_t* n = sea->bs_leaf;
        dbe_bkey_t* k = dbe_bkey_init(sea->bs_go->go_bkeyinfo);
        SsDbgPrintf("addr %ld, level %d, count %d\n", static_cast<long>(n->n_addr), n->n_level,
                    static_cast<int>(n->n_count));
        for (ss_uint4_t i = 0; i < n->n_count; i++) {
            dbe_bnode_fullkeyat(n, i, k);
            dbe_bkey_dprintmasked(0, k);
        }
        dbe_bkey_done(k);
    }
    *running = false;
}

}  // namespace

void dbe_btrsea_errorprint(dbe_btrsea_t* sea) { errorprint(sea, true); }
void dbe_btrsea_errorprintnohdr(dbe_btrsea_t* sea) { errorprint(sea, false); }

// ---- leaf count ----------------------------------------------------------------------------

namespace {

// A stored key value a plain step would hand out by its header words
// alone: no delete mark, and no transaction word or a committed one whose
// commit number the window accepts (the test dbe_btrsea_validatekey makes
// of such a key value, which never asks the transaction buffer).
bool countable_byheader(const dbe_bkey_t* q, const dbe_btrsea_valid_t* v) {
    if (dbe_bkey_isdeletemark(q)) {
        return false;
    }
    if (v == nullptr || !dbe_bkey_hasword2(q)) {
        return true;
    }
    return dbe_bkey_iscommitted(q) && committed_visible(v, dbe_bkey_getword1(q));
}

}  // namespace

long dbe_btrsea_countleaf(dbe_btrsea_t* sea) {
    dbe_bnodecur_t* nc = &sea->bs_nc;
    const std::vector<dbe_btrsea_cons_t>* cons = sea->bs_kc->kc_conslist;
    if (sea->bs_state != 1 || sea->bs_peeked || sea->bs_atend || sea->bs_lockcheck ||
        (cons != nullptr && !cons->empty()) || !leaf_current(sea) || nc->nc_node != sea->bs_leaf ||
        !nc->nc_started || nc->nc_atbegin || nc->nc_p == nullptr || nc->nc_pos + 1 >= nc->nc_count ||
        (sea->bs_range->kr_flags & DBE_BKRS_NEXTVALID) == 0) {
        // Not standing on a key value with more of the leaf after it, or
        // the leaf may reach past the range's end (its upper bound is not
        // below the end): the plain steps decide.
        return 0;
    }
    dbe_srk_t* srk = sea->bs_srk;
    const dbe_btrsea_valid_t* v = sea->bs_valid;
    long n = 0;
    ss_uint4_t pos = nc->nc_pos;
    ss_byte_t* p = nc->nc_p;
    while (pos + 1 < nc->nc_count) {
        ss_byte_t* q = next_stored(p);
        if (!countable_byheader(stored_at(q), v)) {
            break;
        }
        dbe_srk_expandkey(srk, stored_at(q));
        p = q;
        pos++;
        n++;
    }
    if (n > 0) {
        nc->nc_pos = pos;
        nc->nc_p = p;
        nc->nc_prevheld = true;
        sea->bs_nmoves += n;
        sea->bs_posflags = dbe_bnodecur_getposflags(nc);
        dbe_srk_setposflags(srk, sea->bs_posflags);
    }
    return n;
}
