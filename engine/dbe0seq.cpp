// dbe0seq: the sequence set and the sequence value operations.  Contract in
// dbe0seq.h.
#include "engine/dbe0seq.h"

#include "engine/dbe8msg.h"
#include "engine/dbe8seql.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0error.h"
#include "services/su0rbtr.h"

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

void dbe_seqset_load(dbe_seqset_t* ss, dbe_cache_t* cache, dbe_daddr_t first) {
    ss_assert(ss->ss_chk == DBE_SEQSET_CHK);
    dbe_seqlist_t* r = dbe_seqlist_initread(cache, first);
    ss_uint4_t id;
    ss_int8_t value;
    while (dbe_seqlist_next(r, &id, &value)) {
        ss_int4_t sid = static_cast<ss_int4_t>(id);
        ss_assert(dbe_seqset_find(ss, sid) == nullptr);
        newseq(ss, sid)->seq_value = dbe_seq_int8toctr8(value);
    }
    dbe_seqlist_doneread(r);
}
