// dbe0seq: the sequence set and the sequence value operations.  Contract in
// dbe0seq.h.
#include "engine/dbe0seq.h"

#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe6lmgr.h"
#include "engine/dbe8msg.h"
#include "engine/dbe8seql.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0error.h"
#include "services/su0rbtr.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"

namespace {

int cmp_seq(void* a, void* b) {
    // Signed difference of the ids, as the tree order.
    ss_int4_t x = static_cast<dbe_seq_t*>(a)->seq_id;
    ss_int4_t y = static_cast<dbe_seq_t*>(b)->seq_id;
    return x < y ? -1 : (x > y ? 1 : 0);
}

void free_seq(void* e) { SsMemFree(e); }

int fail(int code, su_err_t** p_errh) {
    su_err_init(p_errh, code);
    return code;
}

su_rbt_node_t* findnode(dbe_seqset_t* ss, ss_int4_t id) {
    dbe_seq_t key{};
    key.seq_id = id;
    return su_rbt_search(ss->ss_tree, &key);
}

dbe_seq_t* newseq(dbe_seqset_t* ss, ss_int4_t id) {
    dbe_seq_t* s = static_cast<dbe_seq_t*>(SsMemAlloc(sizeof(dbe_seq_t)));
    s->seq_id = id;
    dbe_ctr8_setzero(&s->seq_value);
    dbe_ctr8_setzero(&s->seq_saved);
    s->seq_changed = false;
    s->seq_ndrop = 0;
    su_rbt_insert(ss->ss_tree, s);
    return s;
}

}  // namespace

ss_int8_t dbe_seq_ctr8toint8(const dbe_ctr8_t* c) {
    ss_uint8_t v = (static_cast<ss_uint8_t>(dbe_ctr8_gethi(c)) << 32) | dbe_ctr8_getlo(c);
    return static_cast<ss_int8_t>(v);
}

dbe_ctr8_t dbe_seq_int8toctr8(ss_int8_t v) {
    ss_uint8_t u = static_cast<ss_uint8_t>(v);
    dbe_ctr8_t c;
    dbe_ctr8_set(&c, static_cast<ss_uint4_t>(u >> 32), static_cast<ss_uint4_t>(u));
    return c;
}

dbe_seqset_t* dbe_seqset_init() {
    dbe_seqset_t* ss = static_cast<dbe_seqset_t*>(SsMemAlloc(sizeof(dbe_seqset_t)));
    ss->ss_chk = DBE_SEQSET_CHK;
    ss->ss_tree = su_rbt_init(cmp_seq, free_seq);
    return ss;
}

void dbe_seqset_done(dbe_seqset_t* ss) {
    ss_assert(ss->ss_chk == DBE_SEQSET_CHK);
    su_rbt_done(ss->ss_tree);
    ss->ss_chk = 0;
    SsMemFree(ss);
}

dbe_seq_t* dbe_seqset_find(dbe_seqset_t* ss, ss_int4_t id) {
    ss_dassert(ss->ss_chk == DBE_SEQSET_CHK);
    su_rbt_node_t* n = findnode(ss, id);
    return n != nullptr ? static_cast<dbe_seq_t*>(su_rbtnode_getkey(n)) : nullptr;
}

int dbe_seqset_insert(dbe_seqset_t* ss, ss_int4_t id, su_err_t** p_errh) {
    if (dbe_seqset_find(ss, id) != nullptr) {
        return fail(DBE_ERR_SEQEXIST, p_errh);
    }
    newseq(ss, id);
    return DBE_RC_SUCC;
}

int dbe_seqset_delete(dbe_seqset_t* ss, ss_int4_t id, su_err_t** p_errh) {
    su_rbt_node_t* n = findnode(ss, id);
    if (n == nullptr) {
        return fail(DBE_ERR_SEQNOTEXIST, p_errh);
    }
    su_rbt_delete(ss->ss_tree, n);
    return DBE_RC_SUCC;
}

int dbe_seqset_markdrop(dbe_seqset_t* ss, ss_int4_t id, su_err_t** p_errh) {
    dbe_seq_t* s = dbe_seqset_find(ss, id);
    if (s == nullptr) {
        return fail(DBE_ERR_SEQNOTEXIST, p_errh);
    }
    s->seq_ndrop++;
    return DBE_RC_SUCC;
}

int dbe_seqset_unmarkdrop(dbe_seqset_t* ss, ss_int4_t id, su_err_t** p_errh) {
    dbe_seq_t* s = dbe_seqset_find(ss, id);
    if (s == nullptr) {
        return fail(DBE_ERR_SEQNOTEXIST, p_errh);
    }
    ss_assert(s->seq_ndrop > 0);
    s->seq_ndrop--;
    return DBE_RC_SUCC;
}

int dbe_seqset_setvalue(dbe_seqset_t* ss, ss_int4_t id, const dbe_ctr8_t* value, su_err_t** p_errh) {
    dbe_seq_t* s = dbe_seqset_find(ss, id);
    if (s == nullptr) {
        return fail(DBE_ERR_SEQNOTEXIST, p_errh);
    }
    s->seq_value = *value;
    return DBE_RC_SUCC;
}

int dbe_seqset_incvalue(dbe_seqset_t* ss, ss_int4_t id, su_err_t** p_errh) {
    dbe_seq_t* s = dbe_seqset_find(ss, id);
    if (s == nullptr) {
        return fail(DBE_ERR_SEQNOTEXIST, p_errh);
    }
    dbe_ctr8_inc(&s->seq_value);
    return DBE_RC_SUCC;
}

dbe_daddr_t dbe_seqset_save(dbe_seqset_t* ss, dbe_cache_t* cache, dbe_freelist_t* fl, ss_uint4_t cpnum) {
    ss_assert(ss->ss_chk == DBE_SEQSET_CHK);
    dbe_seqlist_t* w = dbe_seqlist_initwrite(cache, fl, cpnum);
    for (su_rbt_node_t* n = su_rbt_min(ss->ss_tree, nullptr); n != nullptr; n = su_rbt_succ(ss->ss_tree, n)) {
        const dbe_seq_t* s = static_cast<dbe_seq_t*>(su_rbtnode_getkey(n));
        const dbe_ctr8_t* v = s->seq_changed ? &s->seq_saved : &s->seq_value;
        int rc = dbe_seqlist_add(w, static_cast<ss_uint4_t>(s->seq_id), dbe_seq_ctr8toint8(v));
        ss_rc_assert(rc == DBE_RC_SUCC, rc);
    }
    dbe_daddr_t first = DBE_DADDR_NULL;
    int rc = dbe_seqlist_closewrite(w, &first);
    ss_rc_assert(rc == DBE_RC_SUCC, rc);
    dbe_seqlist_donewrite(w);
    return first;
}

void dbe_seqset_load(dbe_seqset_t* ss, dbe_cache_t* cache, dbe_daddr_t first, ss_uint4_t period) {
    ss_assert(ss->ss_chk == DBE_SEQSET_CHK);
    dbe_seqlist_t* r = dbe_seqlist_initread(cache, first, period);
    ss_uint4_t id;
    ss_int8_t value;
    while (dbe_seqlist_next(r, &id, &value)) {
        ss_int4_t sid = static_cast<ss_int4_t>(id);
        ss_assert(dbe_seqset_find(ss, sid) == nullptr);
        newseq(ss, sid)->seq_value = dbe_seq_int8toctr8(value);
    }
    dbe_seqlist_doneread(r);
}

// ---- value operations ------------------------------------------------------------

namespace {

// The current value into the attribute.
int putvalue(rs_sysi_t* cd, const dbe_seq_t* s, rs_atype_t* atype, rs_aval_t* aval, su_err_t** p_errh) {
    switch (rs_atype_datatype(cd, atype)) {
        case RS_DT_INTEGER:
            if (rs_aval_setlong(cd, atype, aval, static_cast<ss_int4_t>(dbe_ctr8_getlo(&s->seq_value)))) {
                return DBE_RC_SUCC;
            }
            break;
        case RS_DT_CHAR: {
            int sqltype = rs_atype_sqltype(cd, atype);
            if (sqltype != RSSQLDT_BINARY && sqltype != RSSQLDT_VARBINARY && sqltype != RSSQLDT_LONGVARBINARY) {
                break;
            }
            ss_byte_t buf[VA_LENGTHMAXLEN + sizeof(s->seq_value.c8_bytes) + 1];
            va_t* va = va_setdataandnull(va_of(buf), s->seq_value.c8_bytes, sizeof(s->seq_value.c8_bytes));
            if (rs_aval_setva(cd, atype, aval, va)) {
                return DBE_RC_SUCC;
            }
            break;
        }
        default:
            break;
    }
    return fail(DBE_ERR_SEQILLDATATYPE, p_errh);
}

}  // namespace

int dbe_seq_valueop(dbe_seqset_t* ss, dbe_trx_t* trx, int op, ss_int4_t id, bool dense, rs_atype_t* atype,
                    rs_aval_t* aval, const ss_byte_t* rawvalue, su_err_t** p_errh) {
    ss_assert(ss->ss_chk == DBE_SEQSET_CHK);
    ss_rc_assert(op >= DBE_SEQ_CURRENT && op <= DBE_SEQ_SET, op);
    int rc = dbe_trx_geterrcode(trx);
    if (rc != 0) {
        return fail(rc, p_errh);
    }
    if (op != DBE_SEQ_CURRENT && !dbe_db_markchanged(dbe_trx_getdb(trx), p_errh)) {
        return DBE_ERR_DBREADONLY;
    }
    if (dense && rawvalue == nullptr) {
        rc = dbe_trx_lock(trx, 1, static_cast<ss_uint4_t>(id), LOCK_X, dbe_trx_getlocktimeout(trx));
        if (rc == LOCK_WAIT) {
            return DBE_RC_CONT;
        }
        if (rc != LOCK_OK) {
            return fail(DBE_ERR_DEADLOCK, p_errh);
        }
    }
    dbe_seq_t* s = dbe_seqset_find(ss, id);
    if (s == nullptr) {
        return fail(DBE_ERR_SEQNOTEXIST, p_errh);
    }
    if (s->seq_ndrop > 0) {
        return fail(DBE_ERR_SEQDDOP, p_errh);
    }
    rs_sysi_t* cd = dbe_trx_getcd(trx);
    if (op != DBE_SEQ_CURRENT) {
        dbe_ctr8_t old = s->seq_value;
        if (op == DBE_SEQ_NEXT) {
            dbe_ctr8_inc(&s->seq_value);
        } else if (rawvalue != nullptr) {
            for (std::size_t i = 0; i < sizeof(s->seq_value.c8_bytes); i++) {
                s->seq_value.c8_bytes[i] = rawvalue[i];
            }
        } else {
            if (atype == nullptr || rs_atype_datatype(cd, atype) != RS_DT_INTEGER) {
                return fail(DBE_ERR_SEQILLDATATYPE, p_errh);
            }
            // High word 0 also for a negative integer: its 32 bits are the low word.
            ss_int4_t v = rs_aval_isnull(cd, atype, aval) ? 0 : rs_aval_long(cd, atype, aval);
            dbe_ctr8_set(&s->seq_value, 0, static_cast<ss_uint4_t>(v));
        }
        if (dense) {
            rc = dbe_trx_addseq(trx, s);
            if (rc == 0 && !s->seq_changed) {
                s->seq_changed = true;
                s->seq_saved = old;
            }
        } else if (op == DBE_SEQ_NEXT) {
            rc = dbe_trx_logseqinc(trx, id);
        } else {
            rc = dbe_trx_logseqvalue(trx, id, false, static_cast<ss_uint8_t>(dbe_seq_ctr8toint8(&s->seq_value)));
        }
        if (rc != 0) {
            if (!dense) {
                s->seq_value = old;
            }
            return fail(rc, p_errh);
        }
    }
    if (atype == nullptr || op == DBE_SEQ_SET) {
        return DBE_RC_SUCC;
    }
    return putvalue(cd, s, atype, aval, p_errh);
}

int dbe_seq_current(dbe_seqset_t* ss, dbe_trx_t* trx, ss_int4_t id, bool dense, rs_atype_t* atype, rs_aval_t* aval,
                    su_err_t** p_errh) {
    return dbe_seq_valueop(ss, trx, DBE_SEQ_CURRENT, id, dense, atype, aval, nullptr, p_errh);
}

int dbe_seq_next(dbe_seqset_t* ss, dbe_trx_t* trx, ss_int4_t id, bool dense, rs_atype_t* atype, rs_aval_t* aval,
                 su_err_t** p_errh) {
    return dbe_seq_valueop(ss, trx, DBE_SEQ_NEXT, id, dense, atype, aval, nullptr, p_errh);
}

int dbe_seq_set(dbe_seqset_t* ss, dbe_trx_t* trx, ss_int4_t id, bool dense, rs_atype_t* atype, rs_aval_t* aval,
                su_err_t** p_errh) {
    return dbe_seq_valueop(ss, trx, DBE_SEQ_SET, id, dense, atype, aval, nullptr, p_errh);
}

int dbe_seq_setfromdata(dbe_seqset_t* ss, dbe_trx_t* trx, ss_int4_t id, bool dense, const ss_byte_t value[8],
                        su_err_t** p_errh) {
    return dbe_seq_valueop(ss, trx, DBE_SEQ_SET, id, dense, nullptr, nullptr, value, p_errh);
}
