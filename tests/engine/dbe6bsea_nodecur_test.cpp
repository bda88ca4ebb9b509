// Tests of the node cursor's key values on real nodes: leaves filled with
// random key values of many shapes (integers, strings with long shared
// prefixes, blob rows with their attribute list, equal v-tuples told apart
// by delete marks and versions, empty fields, fields and keys at the
// 1-byte/5-byte header edges), walked forwards, backwards, from a sought
// position and with the direction changing at random; every key value the
// holder gets is the node's full key value at the cursor's index
// (dbe_bnode_fullkeyat), byte for byte, and the answers at the range ends
// are the full order's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/dbe6bnod.h"
#include "engine/dbe6bsea.h"
#include "engine/dbe8msg.h"
#include "types/uti0dyn.h"
#include "types/va_testutil.h"

namespace dbe6bsea_nodecur_test {

namespace {

typedef std::vector<ss_byte_t> kbytes;

kbytes bytes_of(const dbe_bkey_t* k) {
    return kbytes(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
}

const dbe_bkey_t* K(const kbytes& b) { return dbe_bkey_of(b.data()); }

// A leaf over a plain block buffer.
struct leaf_env {
    static constexpr ss_uint4_t BS = 8192;
    dbe_bkeyinfo_t ki;
    dbe_gobj_t go;
    std::vector<ss_byte_t> block;
    dbe_bnode_t* n = nullptr;
    leaf_env() : block(BS, 0xEE) {
        dbe_bkey_initbkeyinfo(&ki, dbe_bnode_maxkeylen(BS));
        std::memset(&go, 0, sizeof go);
        go.go_blocksize = BS;
        go.go_cpnum = 5;
        go.go_bkeyinfo = &ki;
        go.go_trxbuf = dbe_trxbuf_init(101, 1000);
        n = dbe_bnode_initnew(nullptr, block.data(), 10, &go);
    }
    ~leaf_env() {
        dbe_bnode_freeobj(n);
        dbe_trxbuf_done(go.go_trxbuf);
    }
    leaf_env(const leaf_env&) = delete;
    leaf_env& operator=(const leaf_env&) = delete;
    kbytes fullkey(ss_uint4_t i) {
        kbytes b(dbe_bkeyinfo_getmaxkeylen(&ki));
        dbe_bnode_fullkeyat(n, i, dbe_bkey_of(b.data()));
        b.resize(dbe_bkey_getlength(K(b)));
        return b;
    }
};

// The v-tuple shapes of one leaf.
// S_BLOBEND: keys ending in a blob value, without an attribute list (a
// key value equal to its predecessor then ends in a joined blob field).
enum { S_INT, S_PREFIX, S_BLOBROW, S_BLOBEND, S_EDGES, S_EMPTY, S_SHAPES };

std::string pick(std::mt19937& rng, std::size_t len, const char* alpha, std::size_t na) {
    std::string s(len, alpha[0]);
    for (char& c : s) c = alpha[rng() % na];
    return s;
}

// A field's data and whether it has the blob form.
struct fieldspec {
    std::string d;
    bool blob = false;
    bool longform = false;  // the 5-byte header on data that would fit one byte
};

std::vector<fieldspec> random_fields(std::mt19937& rng, int shape, const std::vector<fieldspec>& near) {
    std::vector<fieldspec> f;
    if (!near.empty() && rng() % 4 == 0) {
        // The same v-tuple: another version, or a delete mark.
        return near;
    }
    if (!near.empty() && rng() % 3 != 0) {
        // Close to the previous key: shares a long prefix with it.
        f = near;
        std::size_t at = rng() % f.size();
        if (f[at].d.empty() || rng() % 2) {
            f[at].d += pick(rng, 1 + rng() % 2, "xyz", 3);
        } else {
            f[at].d[rng() % f[at].d.size()] ^= 1;
        }
        f.resize(std::max<std::size_t>(at + 1, shape == S_BLOBROW ? 3 : shape == S_BLOBEND ? 2 : 1));
        if (rng() % 3 == 0) f.push_back(fieldspec{pick(rng, rng() % 4, "ab", 2)});
        return f;
    }
    switch (shape) {
        case S_INT: {
            // An integer key and four columns, as a row of the loader.
            ss_uint4_t v = static_cast<ss_uint4_t>(rng() % 5000);
            std::string k;
            for (int s = 24; s >= 0; s -= 8) k.push_back(static_cast<char>((v >> s) & 0xff));
            f.push_back(fieldspec{k});
            for (int i = 0; i < 4; i++) f.push_back(fieldspec{pick(rng, rng() % 12, "abc", 3)});
            break;
        }
        case S_PREFIX:
            f.push_back(fieldspec{std::string(200 + rng() % 100, 'p') + pick(rng, rng() % 3, "pq", 2)});
            f.push_back(fieldspec{pick(rng, rng() % 5, "ab", 2)});
            break;
        case S_BLOBROW:
        case S_BLOBEND: {
            f.push_back(fieldspec{pick(rng, 1 + rng() % 3, "ab", 2)});
            for (int i = 0; i < (shape == S_BLOBROW ? 2 : 1); i++) {
                fieldspec b{pick(rng, rng() % 2 ? 20 : 250 + rng() % 10, "bc", 2) + std::string(13, '\x07')};
                b.blob = true;
                b.longform = rng() % 5 == 0 && b.d.size() > VA_MAXSHORTLEN;
                f.push_back(b);
            }
            break;
        }
        case S_EDGES: {
            static const std::size_t lens[] = {0, 1, 249, 250, 251, 252, 253, 254, 255};
            int nf = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < nf; i++) {
                fieldspec s{pick(rng, lens[rng() % 9], "ef", 2)};
                s.longform = rng() % 4 == 0;
                f.push_back(s);
            }
            break;
        }
        default: {
            int nf = 1 + static_cast<int>(rng() % 6);
            for (int i = 0; i < nf; i++) f.push_back(fieldspec{rng() % 2 ? "" : pick(rng, 1, "m", 1)});
            break;
        }
    }
    return f;
}

// The v-tuple of a key id and the fields; a blob row gets its attribute
// list as the last field (the indexes of its blob-form fields).
vatest::tuple make_vtpl(const std::vector<fieldspec>& fs, bool blobrow) {
    vatest::tuple t{vatest::fields_t{std::string("\x10\x20")}};
    dynva_t list = nullptr;
    if (blobrow) dbe_srk_startblobattrs(&list, static_cast<ss_uint4_t>(fs.size() + 1));
    for (std::size_t i = 0; i < fs.size(); i++) {
        const fieldspec& f = fs[i];
        ss_uint4_t fieldno = static_cast<ss_uint4_t>(i + 1);
        dynva_t va = nullptr;
        if (f.blob && f.longform) {
            // A blob value stored in the plain 5-byte form (as older nodes
            // hold them): the expansion gives it the blob form back.
            std::vector<ss_byte_t> b(f.d.size() + VA_LENGTHMAXLEN);
            b[0] = VA_LONGVALEN;
            ss_le_store4(b.data() + 1, static_cast<ss_uint4_t>(f.d.size()));
            std::memcpy(b.data() + VA_LENGTHMAXLEN, f.d.data(), f.d.size());
            dynva_setva(&va, va_of(b.data()));
            if (blobrow) dbe_srk_appendblobattr(&list, fieldno);
        } else if (f.blob) {
            dynva_setblobdata(&va, f.d.data(), static_cast<va_index_t>(f.d.size() - 13),
                              f.d.data() + f.d.size() - 13, 13);
            if (blobrow) dbe_srk_appendblobattr(&list, fieldno);
        } else if (f.longform) {
            std::vector<ss_byte_t> b(f.d.size() + VA_LENGTHMAXLEN);
            b[0] = VA_LONGVALEN;
            ss_le_store4(b.data() + 1, static_cast<ss_uint4_t>(f.d.size()));
            std::memcpy(b.data() + VA_LENGTHMAXLEN, f.d.data(), f.d.size());
            dynva_setva(&va, va_of(b.data()));
        } else {
            dynva_setdata(&va, f.d.data(), static_cast<va_index_t>(f.d.size()));
        }
        dynvtpl_appva(&t.t, va);
        dynva_free(&va);
    }
    if (blobrow) {
        dynvtpl_appva(&t.t, list);
        dynva_free(&list);
    }
    return t;
}

// Fills the leaf with random key values of one shape and key form until
// it is full or count were tried.
void fill(std::mt19937& rng, leaf_env* env, int shape, int form, int count) {
    std::vector<fieldspec> prev;
    for (int i = 0; i < count; i++) {
        std::vector<fieldspec> fs = random_fields(rng, shape, prev);
        vatest::tuple t = make_vtpl(fs, shape == S_BLOBROW);
        if (vtpl_grosslen(t.get()) > dbe_bkey_getmaxvtpllen(dbe_bkeyinfo_getmaxkeylen(&env->ki))) continue;
        dbe_bkey_t* k;
        if (form == 0) {
            k = dbe_bkey_initnotrxleaf(&env->ki, t.get());
        } else {
            // Versions of one v-tuple: commit numbers and writers.
            k = dbe_bkey_initleaf(&env->ki, static_cast<ss_int4_t>(rng() % 50),
                                  static_cast<ss_int4_t>(1 + rng() % 5), t.get());
            if (rng() % 2) dbe_bkey_setcommitted(k);
        }
        if (rng() % 4 == 0) dbe_bkey_setdeletemark(k);
        if (shape == S_BLOBROW) {
            dbe_bkey_setclust(k);
            dbe_bkey_setblob(k);
        }
        int rc = dbe_bnode_insertkey(env->n, k, nullptr, nullptr);
        dbe_bkey_done(k);
        if (rc == 1003) break;
        ASSERT_TRUE(rc == 0 || rc == 10005) << rc;
        if (rng() % 3 != 0) prev = fs;  // now and then the same v-tuple again
    }
}

// A walk's holder and range over the leaf.
struct walk {
    dbe_bkrs_t* r;
    dbe_srk_t* srk;
    dbe_bnodecur_t nc;
    walk(leaf_env* env, const dbe_bkey_t* begin, const dbe_bkey_t* end) {
        r = dbe_bkrs_init(&env->ki, begin, end);
        srk = dbe_srk_init(&env->ki);
        dbe_bnodecur_init(&nc, env->n, r);
    }
    ~walk() {
        dbe_bnodecur_done(&nc);
        dbe_srk_done(srk);
        dbe_bkrs_done(r);
    }
    walk(const walk&) = delete;
    walk& operator=(const walk&) = delete;
    kbytes held() { return bytes_of(dbe_srk_getkey(srk)); }
};

void check_leaf(std::mt19937& rng, leaf_env* env) {
    ss_uint4_t count = dbe_bnode_getcount(env->n);
    std::vector<kbytes> full;
    for (ss_uint4_t i = 0; i < count; i++) full.push_back(env->fullkey(i));
    // Forwards over the whole leaf.
    {
        walk w(env, nullptr, nullptr);
        for (ss_uint4_t i = 0; i < count; i++) {
            ASSERT_EQ(dbe_bnodecur_next(&w.nc, w.srk), DBE_RC_FOUND) << i;
            ASSERT_EQ(w.held(), full[i]) << "forward " << i;
        }
        EXPECT_EQ(dbe_bnodecur_next(&w.nc, w.srk), DBE_RC_NOTFOUND);
    }
    // Backwards over the whole leaf.
    {
        walk w(env, nullptr, nullptr);
        for (ss_uint4_t i = count; i-- > 0;) {
            ASSERT_EQ(dbe_bnodecur_prev(&w.nc, w.srk), DBE_RC_FOUND) << i;
            ASSERT_EQ(w.held(), full[i]) << "backward " << i;
        }
        EXPECT_EQ(dbe_bnodecur_prev(&w.nc, w.srk), DBE_RC_NOTFOUND);
    }
    // From sought positions between a begin and an end, forwards, then
    // steps in random directions.
    for (int s = 0; s < 8; s++) {
        kbytes b = full[rng() % count];
        kbytes e = full[rng() % count];
        if (dbe_bkey_compare(K(e), K(b)) < 0) std::swap(b, e);
        walk w(env, K(b), K(e));
        ASSERT_EQ(dbe_bkrs_stepnext(w.r), 1);
        std::size_t i = 0;
        while (i < count && dbe_bkey_compare(K(full[i]), K(b)) < 0) i++;
        ASSERT_LT(i, count);
        ASSERT_EQ(dbe_bnodecur_next(&w.nc, w.srk), DBE_RC_FOUND);
        ASSERT_EQ(w.held(), full[i]) << "sought " << i;
        for (int step = 0; step < 60; step++) {
            bool fwd = rng() % 3 != 0;
            int rc = fwd ? dbe_bnodecur_next(&w.nc, w.srk) : dbe_bnodecur_prev(&w.nc, w.srk);
            if (fwd ? i + 1 >= count : i == 0) {
                ASSERT_EQ(rc, DBE_RC_NOTFOUND) << step;
                break;
            }
            i = fwd ? i + 1 : i - 1;
            ASSERT_EQ(w.nc.nc_pos, i);
            ASSERT_EQ(w.held(), full[i]) << "step " << step << " to " << i;
            int c = dbe_bkey_compare(K(full[i]), fwd ? K(e) : K(b));
            ASSERT_EQ(rc, (fwd ? c > 0 : c < 0) ? DBE_RC_END : DBE_RC_FOUND) << step;
        }
    }
}

// Seeks leave the key values they find as samples of the leaf's aid (no
// aid is built here, so it stays partial): every seek, in ascending sweeps
// and at random, finds what a walk of a plain copy of the leaf (no aid)
// finds, and hands out that key value in full; afterwards every key value
// expanded from the samples is the plain copy's.  Probes are the leaf's
// own key values and those of another leaf of the same shape (between).
void check_seeks(std::mt19937& rng, leaf_env* env, const leaf_env& other) {
    dbe_bnode_writeheader(env->n);
    std::vector<ss_byte_t> copy(env->block);
    dbe_bnode_t* plain = dbe_bnode_initobj(nullptr, copy.data(), 11, &env->go);
    plain->n_sidx = nullptr;
    ss_uint4_t count = dbe_bnode_getcount(env->n);
    std::vector<kbytes> probes;
    for (ss_uint4_t i = 0; i < count; i++) {
        kbytes b(dbe_bkeyinfo_getmaxkeylen(&env->ki));
        dbe_bnode_fullkeyat(plain, i, dbe_bkey_of(b.data()));
        b.resize(dbe_bkey_getlength(K(b)));
        probes.push_back(b);
    }
    const std::vector<kbytes> full = probes;
    for (ss_uint4_t i = 0; i < dbe_bnode_getcount(other.n); i++) {
        probes.push_back(const_cast<leaf_env&>(other).fullkey(i));
    }
    for (int sweep = 0; sweep < 6; sweep++) {
        std::vector<kbytes> order;
        for (int j = 0; j < 12; j++) order.push_back(probes[rng() % probes.size()]);
        if (sweep % 2 == 0) {
            std::sort(order.begin(), order.end(),
                      [](const kbytes& a, const kbytes& b) { return dbe_bkey_compare(K(a), K(b)) < 0; });
        }
        for (const kbytes& p : order) {
            dbe_bkey_search_t s;
            int wantcmp;
            ss_byte_t* pos;
            ss_byte_t* prev;
            ss_uint4_t want = dbe_bnode_searchprev(plain, &s, K(p), DBE_BKEY_CMP_ALL, &wantcmp, &pos, &prev);
            walk w(env, K(p), nullptr);
            ASSERT_EQ(dbe_bkrs_stepnext(w.r), 1);
            int cmp = 9;
            int rc = dbe_bnodecur_seek(&w.nc, w.srk, &cmp);
            ASSERT_EQ(w.nc.nc_pos, want);
            ASSERT_EQ(w.nc.nc_p - env->n->n_keys, pos - plain->n_keys);
            ASSERT_EQ((cmp > 0) - (cmp < 0), (wantcmp > 0) - (wantcmp < 0));
            if (want == count) {
                ASSERT_EQ(rc, DBE_RC_NOTFOUND);
                continue;
            }
            ASSERT_EQ(rc, DBE_RC_FOUND);
            ASSERT_EQ(w.held(), full[want]) << "seek to " << want;
        }
    }
    ss_uint4_t nsamples = 0;
    EXPECT_EQ(dbe_bnode_aidstate(env->n, &nsamples), count >= 24 ? 3 : 0);
    for (ss_uint4_t i = 0; i < count; i++) ASSERT_EQ(env->fullkey(i), full[i]) << i;
    dbe_bnode_freeobj(plain);
}

}  // namespace

TEST(dbe6bsea_nodecur, SeeksLeaveSamplesThatAgreeWithAPlainWalk) {
    int rounds = std::getenv("TAV_LONG_TESTS") ? 600 : 60;
    std::mt19937 rng(7007);
    for (int r = 0; r < rounds; r++) {
        leaf_env env;
        leaf_env other;
        env.go.go_hooks.h_noaidbuild = true;
        other.go.go_hooks.h_noaidbuild = true;
        int shape = r % S_SHAPES;
        int form = (r / S_SHAPES) % 2;
        ASSERT_NO_FATAL_FAILURE(fill(rng, &env, shape, form, 40 + static_cast<int>(rng() % 400)));
        ASSERT_NO_FATAL_FAILURE(fill(rng, &other, shape, form, 60));
        // The samples the inserts left go: the seeks' deposits alone.
        std::vector<ss_byte_t> scratch(leaf_env::BS);
        dbe_bnode_t* tmp = dbe_bnode_initnew(nullptr, scratch.data(), 12, &env.go);
        dbe_bnode_copy(tmp, env.n);
        dbe_bnode_copy(env.n, tmp);
        dbe_bnode_freeobj(tmp);
        ASSERT_NO_FATAL_FAILURE(check_seeks(rng, &env, other)) << "round " << r << " shape " << shape;
    }
}

TEST(dbe6bsea_nodecur, WalksHandOutTheNodesFullKeyValues) {
    int rounds = std::getenv("TAV_LONG_TESTS") ? 1500 : 150;
    std::mt19937 rng(77);
    for (int r = 0; r < rounds; r++) {
        leaf_env env;
        int shape = r % S_SHAPES;
        int form = (r / S_SHAPES) % 2;
        ASSERT_NO_FATAL_FAILURE(fill(rng, &env, shape, form, 40 + static_cast<int>(rng() % 400)));
        ASSERT_GT(dbe_bnode_getcount(env.n), 1u);
        ASSERT_NO_FATAL_FAILURE(check_leaf(rng, &env)) << "round " << r << " shape " << shape;
    }
}

}  // namespace dbe6bsea_nodecur_test
