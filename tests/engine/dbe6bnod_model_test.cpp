// Randomised model test of node objects in a real block cache: a handful
// of leaves and internal nodes of one database file, each reached from
// the cache for every operation and released after it, so that the hot
// ones keep their node object (and what its search aid has gathered)
// across many operations while the cold ones are evicted and read back
// with a fresh object (now and then enough other blocks are reached that
// every node loses its object at once).  Searches in both compare modes,
// searches with the predecessor's place, exists lookups and child lookups
// alternate with
// inserts (splits of full nodes included: both halves go on), deletes in
// both compare modes (also the leaf's first key value taken without a
// search), removals by index, leaf purges, child repointing, checkpoints
// (the next change relocates the node, object and all) and readers that
// hold an old version of a node while a writer changes it; the searches
// include node cursor seeks into leaves, whose found key values, like the
// inserted ones, may stay in the node's aid as samples before it is built
// (one run never builds an aid, so that searches lean on those alone).
// Every answer is checked against the node's contents kept in the model (a
// sorted list of full key values), and after every change the node's key
// values are read back in full and its block passes the read check.  A search aid whose
// samples do not follow a change answers a wrong index, place, compare
// result or compare state (which an insert stores as the key's prefix
// compression), or lets a change land at the wrong place.
//
// TAV_LONG_TESTS=1 runs many more steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dbe6btre_filefx.h"
#include "engine/dbe6bnod.h"
#include "engine/dbe6bsea.h"
#include "engine/dbe7trxb.h"
#include "types/uti0vai.h"
#include "types/va_testutil.h"

namespace dbe6bnod_model_test {

namespace {

typedef std::vector<ss_byte_t> kbytes;

const dbe_bkey_t* K(const kbytes& b) { return dbe_bkey_of(b.data()); }

kbytes owned(const dbe_bkey_t* k) {
    return kbytes(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
}

std::string text_of(const dbe_bkey_t* k) {
    char buf[400];
    dbe_bkey_tostr(buf, sizeof buf, k);
    return buf;
}

// Compare of a probe with a stored key value in a search's mode.
int cmp_in(int mode, const dbe_bkey_t* a, const dbe_bkey_t* b) {
    return mode == DBE_BKEY_CMP_ALL ? dbe_bkey_compare(a, b) : dbe_bkey_comparevtpl(a, b);
}

// Writers whose key values a leaf purge meets: committed (commit number
// 77), aborted, still active.
constexpr ss_int4_t TRX_COMMITTED = 1100;
constexpr ss_int4_t TRX_ABORTED = 1101;
constexpr ss_int4_t TRX_ACTIVE = 1102;
constexpr ss_int4_t TRX_COMMITNUM = 77;

class dbe6bnod_model : public dbe6btre_treefile {
protected:
    // A node of the model: its address, level and key values in full, in
    // the order the node must hold them.
    struct mnode {
        dbe_daddr_t addr;
        int level;
        std::vector<kbytes> keys;
    };

    void SetUp() override {
        dbe6btre_treefile::SetUp();
        long_ = std::getenv("TAV_LONG_TESTS") != nullptr;
    }

    void start(unsigned bs, unsigned nslot) {
        configure(bs, nslot);
        opendb();
        go_.go_hooks.h_noaidbuild = noaidbuild_;
        for (ss_int4_t id : {TRX_COMMITTED, TRX_ABORTED, TRX_ACTIVE}) {
            dbe_trxinfo_t* ti = dbe_trxinfo_init();
            ti->ti_trxid = id;
            ti->ti_state = id == TRX_COMMITTED ? DBE_TRXST_COMMIT : id == TRX_ABORTED ? DBE_TRXST_ABORT
                                                                                      : DBE_TRXST_BEGIN;
            ti->ti_committrxnum = id == TRX_COMMITTED ? TRX_COMMITNUM : 0;
            dbe_trxbuf_addinfo(tb_, ti);
            dbe_trxinfo_unlink(ti);
        }
    }

    // ---- key values ----------------------------------------------------------------

    // A v-tuple {key id, text, small number?}: texts from a few shared
    // prefixes (some long, so that a node's samples may not fit its aid) and
    // short tails over a small alphabet.
    vatest::tuple vtuple(std::mt19937& rng) {
        static const std::string prefixes[] = {"", "k", std::string(10, 'q'), std::string(24, 'q') + "r",
                                               std::string(70, 'w')};
        std::string s = prefixes[rng() % (rng() % 8 == 0 ? 5 : 4)];
        std::size_t tail = rng() % 7;
        for (std::size_t i = 0; i < tail; i++) s += "abcd"[rng() % 4];
        ss_byte_t b[VA_LONGBUFSIZE];
        vatest::tuple t{vatest::fields_t{}};
        dynvtpl_appva(&t.t, va_setlong(va_of(b), 7000 + static_cast<long>(rng() % 2)));
        dynva_t va = nullptr;
        dynva_setdata(&va, s.data(), static_cast<va_index_t>(s.size()));
        dynvtpl_appva(&t.t, va);
        dynva_free(&va);
        if (rng() % 3 == 0) dynvtpl_appva(&t.t, va_setlong(va_of(b), static_cast<long>(rng() % 5)));
        return t;
    }
    // A leaf key value of v: without words, or written by one of the three
    // writers (or an unknown one), delete-marked or not.
    kbytes leafkey(std::mt19937& rng, const vtpl_t* v) {
        static const ss_int4_t writers[] = {TRX_COMMITTED, TRX_ABORTED, TRX_ACTIVE, TRX_ACTIVE + 7};
        dbe_bkey_t* k = rng() % 4 == 0 ? dbe_bkey_initnotrxleaf(&ki_, v)
                                        : dbe_bkey_initleaf(&ki_, 0, writers[rng() % 4], v);
        if (rng() % 5 == 0) dbe_bkey_setdeletemark(k);
        kbytes out = owned(k);
        dbe_bkey_done(k);
        return out;
    }
    // An internal node's entry for v: a child address and, for some, a
    // transaction number (entries of one v-tuple in the full order).
    kbytes entrykey(std::mt19937& rng, const vtpl_t* v) {
        ss_int4_t trxnum = rng() % 3 == 0 ? static_cast<ss_int4_t>(1 + rng() % 3) : 0;
        dbe_bkey_t* k = dbe_bkey_initindex(&ki_, trxnum, static_cast<ss_int4_t>(5000 + rng() % 1000), v);
        kbytes out = owned(k);
        dbe_bkey_done(k);
        return out;
    }
    kbytes freshkey(std::mt19937& rng, int level) {
        vatest::tuple t = vtuple(rng);
        return level == 0 ? leafkey(rng, t.get()) : entrykey(rng, t.get());
    }
    // The next key value of an ascending run (above every other one) or of
    // a descending run (below every other one).
    kbytes runkey(int level, bool descending) {
        char text[16];
        std::snprintf(text, sizeof text, "r%07d", descending ? 5000000 - ++ndown_ : ++nup_);
        ss_byte_t b[VA_LONGBUFSIZE];
        vatest::tuple t{vatest::fields_t{}};
        dynvtpl_appva(&t.t, va_setlong(va_of(b), descending ? 6999 : 7002));
        dynva_t va = nullptr;
        dynva_setdata(&va, text, 8);
        dynvtpl_appva(&t.t, va);
        dynva_free(&va);
        return level == 0 ? leafkey(rng_, t.get()) : entrykey(rng_, t.get());
    }
    // A probe for a node: one of its key values, another version of one
    // (same v-tuple, other words or mark), its first or last, or a fresh one.
    kbytes probe(std::mt19937& rng, const mnode& m) {
        if (m.keys.empty() || rng() % 4 == 0) return freshkey(rng, m.level);
        const kbytes& k = m.keys[rng() % 6 == 0 ? (rng() % 2 == 0 ? 0 : m.keys.size() - 1) : rng() % m.keys.size()];
        if (rng() % 3 != 0) return k;
        return m.level == 0 ? leafkey(rng, dbe_bkey_getvtpl(K(k))) : entrykey(rng, dbe_bkey_getvtpl(K(k)));
    }

    // ---- checks ----------------------------------------------------------------------

    // The place of stored key value i, walked from the node's first.
    static ss_byte_t* walked(const dbe_bnode_t* n, ss_uint4_t i) {
        ss_byte_t* p = dbe_bnode_getkeydata(n);
        for (ss_uint4_t j = 0; j < i; j++) p += dbe_bkey_getlength(dbe_bkey_of(p));
        return p;
    }

    // Every search of n for p answers what the model does.
    void expect_lookups(const dbe_bnode_t* n, const mnode& m, const kbytes& pk, const char* what) {
        const dbe_bkey_t* p = K(pk);
        const std::vector<kbytes>& ks = m.keys;
        ASSERT_EQ(dbe_bnode_getcount(n), ks.size()) << what;
        if (ks.empty()) return;
        for (int mode : {DBE_BKEY_CMP_ALL, DBE_BKEY_CMP_VTPL}) {
            SCOPED_TRACE(std::string(what) + " mode " + std::to_string(mode) + " probe " + text_of(p));
            // The first key value the probe does not exceed.
            auto it = std::partition_point(ks.begin(), ks.end(),
                                           [&](const kbytes& k) { return cmp_in(mode, p, K(k)) > 0; });
            ss_uint4_t want = static_cast<ss_uint4_t>(it - ks.begin());
            int wantcmp = want == ks.size() ? 1 : vatest::sign(cmp_in(mode, p, K(*it)));
            dbe_bkey_search_t s;
            int cmp = 7;
            ss_byte_t* pos = nullptr;
            ss_byte_t* prev = reinterpret_cast<ss_byte_t*>(&cmp);
            ss_uint4_t got = dbe_bnode_searchprev(n, &s, p, mode, &cmp, &pos, &prev);
            ASSERT_EQ(got, want);
            ASSERT_EQ(vatest::sign(cmp), wantcmp);
            ASSERT_EQ(pos, walked(n, got));
            ASSERT_EQ(prev, got == 0 ? nullptr : walked(n, got - 1));
            if (mode == DBE_BKEY_CMP_ALL && got > 0 && wantcmp != 0) {
                // The state left behind compresses the probe as an insert
                // there stores it: against the key value before it.
                alignas(8) ss_byte_t a[4096];
                alignas(8) ss_byte_t b[4096];
                dbe_bkey_compresscmp(&s, dbe_bkey_of(a));
                dbe_bkey_compressagainst(dbe_bkey_of(b), K(ks[got - 1]), p);
                ASSERT_EQ(owned(dbe_bkey_of(a)), owned(dbe_bkey_of(b)));
            }
            dbe_bkey_search_t s2;
            int cmp2 = 7;
            ss_byte_t* pos2 = nullptr;
            ASSERT_EQ(dbe_bnode_search(n, &s2, p, mode, &cmp2, &pos2), want);
            ASSERT_EQ(vatest::sign(cmp2), wantcmp);
            ASSERT_EQ(pos2, pos);
            if (mode == DBE_BKEY_CMP_ALL) {
                ASSERT_EQ(dbe_bnode_keyexists(n, p), want < ks.size() && wantcmp == 0);
            }
            if (m.level > 0) {
                // The entry that covers the probe: the last one not above it.
                ss_uint4_t e = want < ks.size() && wantcmp == 0 ? want : want == 0 ? 0 : want - 1;
                int cmpmode = mode == DBE_BKEY_CMP_ALL ? 1 : 0;
                ASSERT_EQ(dbe_bnode_findentry(n, p, cmpmode), e);
                ASSERT_EQ(dbe_bnode_findchild(n, p, cmpmode), static_cast<dbe_daddr_t>(dbe_bkey_getaddr(K(ks[e]))));
            }
        }
    }
    // A node cursor's seek in leaf n for p (a commit check's or a search
    // cursor's step into a leaf): the first key value not below p, in full
    // in the holder, at its index.
    void expect_seek(dbe_bnode_t* n, const mnode& m, const kbytes& pk, const char* what) {
        const std::vector<kbytes>& ks = m.keys;
        SCOPED_TRACE(std::string(what) + " seek " + text_of(K(pk)));
        auto it = std::partition_point(ks.begin(), ks.end(),
                                       [&](const kbytes& k) { return dbe_bkey_compare(K(pk), K(k)) > 0; });
        ss_uint4_t want = static_cast<ss_uint4_t>(it - ks.begin());
        dbe_bkrs_t* r = dbe_bkrs_init(&ki_, nullptr, nullptr);
        dbe_srk_t* srk = dbe_srk_init(&ki_);
        dbe_bnodecur_t nc;
        dbe_bnodecur_init(&nc, n, r);
        dbe_bkrs_setcur(r, K(pk));
        int cmp = 7;
        int rc = dbe_bnodecur_seek(&nc, srk, &cmp);
        EXPECT_EQ(rc, want < ks.size() ? DBE_RC_FOUND : DBE_RC_NOTFOUND);
        EXPECT_EQ(nc.nc_pos, want);
        if (rc == DBE_RC_FOUND && want < ks.size()) {
            EXPECT_EQ(vatest::sign(cmp), vatest::sign(dbe_bkey_compare(K(pk), K(ks[want]))));
            EXPECT_EQ(owned(dbe_srk_getkey(srk)), ks[want]) << text_of(dbe_srk_getkey(srk));
        }
        dbe_bnodecur_done(&nc);
        dbe_srk_done(srk);
        dbe_bkrs_done(r);
    }
    // What the aid of n holds before a search: partial ones are counted.
    void note_aid(const dbe_bnode_t* n) {
        ss_uint4_t ns = 0;
        if (dbe_bnode_aidstate(n, &ns) == 3 && ns > 1) npartial_++;
    }
    // Several searches of n: probes of the model's kinds, and its first
    // and last key values.
    void search_round(const dbe_bnode_t* n, const mnode& m, std::mt19937& rng, int nprobe, const char* what) {
        for (int j = 0; j < nprobe; j++) {
            note_aid(n);
            kbytes p = probe(rng, m);
            if (m.level == 0 && !m.keys.empty() && rng() % 3 == 0) {
                expect_seek(const_cast<dbe_bnode_t*>(n), m, p, what);
            } else {
                expect_lookups(n, m, p, what);
            }
            if (HasFatalFailure()) return;
        }
    }
    // The node holds the model's key values byte for byte (headers, words
    // and delete marks included) and its block passes the read check.
    void expect_contents(dbe_bnode_t* n, const mnode& m, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(dbe_bnode_getlevel(n), m.level);
        ASSERT_EQ(dbe_bnode_getcount(n), m.keys.size());
        alignas(8) ss_byte_t f[4096];
        for (ss_uint4_t i = 0; i < m.keys.size(); i++) {
            dbe_bnode_fullkeyat(n, i, dbe_bkey_of(f));
            ASSERT_EQ(owned(dbe_bkey_of(f)), m.keys[i]) << "key " << i << ": " << text_of(dbe_bkey_of(f))
                                                        << " want " << text_of(K(m.keys[i]));
        }
        if (m.keys.empty()) return;
        // The header fields into the block for the check; the node stays
        // dirty for its release.
        bool dirty = n->n_dirty;
        dbe_bnode_writeheader(n);
        n->n_dirty = dirty;
        const char* why = "";
        ASSERT_TRUE(dbe_bnode_checkblock(n->n_p, block_, ki_.ki_maxkeylen, &why)) << why;
    }

    // ---- the nodes in the cache -------------------------------------------------------

    dbe_bnode_t* reader(const mnode& m) { return bnode_get(&go_, m.addr, DBE_CACHE_READONLY); }
    // The node reached for a change; a node of an older checkpoint is
    // first relocated (its object moves with the slot).
    dbe_bnode_t* writer(mnode& m) {
        dbe_bnode_t* n = dbe_bnode_getforupdate(&go_, m.addr);
        if (dbe_bnode_getcpnum(n) != go_.go_cpnum) {
            int rc = -1;
            dbe_daddr_t na = DBE_DADDR_NULL;
            n = dbe_bnode_relocate(n, &na, &rc);
            EXPECT_EQ(rc, 0);
            dbe_bnode_setcpnum(n, go_.go_cpnum);
            m.addr = na;
            nrelocated_++;
        }
        return n;
    }

    mnode newnode(int level) {
        int rc = -1;
        dbe_bnode_t* n = dbe_bnode_create(&go_, &rc);
        EXPECT_EQ(rc, 0);
        n->n_level = level;
        mnode m{dbe_bnode_getaddr(n), level, {}};
        dbe_bnode_release(n, false);
        return m;
    }

    // ---- changes (on a node reached by writer) ------------------------------------------

    // Insert of k with a split record: the model of a split node is read
    // back from its two halves, whose union must be the old keys and k.
    void insert(dbe_bnode_t* n, mnode& m, const kbytes& k) {
        auto it = std::lower_bound(m.keys.begin(), m.keys.end(), k,
                                   [](const kbytes& a, const kbytes& b) { return dbe_bkey_compare(K(a), K(b)) < 0; });
        bool present = it != m.keys.end() && dbe_bkey_compare(K(*it), K(k)) == 0;
        dbe_bnode_splitrec_t sr{nullptr, 0};
        int rc = dbe_bnode_insertkey(n, K(k), nullptr, &sr);
        if (present) {
            ASSERT_EQ(rc, DBE_ERR_UNIQUE) << text_of(K(k));
            return;
        }
        m.keys.insert(it, k);
        if (rc == 0) return;
        ASSERT_EQ(rc, DBE_RC_NODESPLIT) << text_of(K(k));
        nsplits_++;
        // The upper half went to a new node (released); n keeps the lower.
        mnode up{static_cast<dbe_daddr_t>(dbe_bkey_getaddr(sr.sr_key)), m.level, {}};
        ss_uint4_t nlow = dbe_bnode_getcount(n);
        ASSERT_GT(nlow, 0u);
        ASSERT_LT(nlow, m.keys.size());
        up.keys.assign(m.keys.begin() + nlow, m.keys.end());
        m.keys.resize(nlow);
        // The separator lies above the lower half and not above the upper.
        EXPECT_GT(dbe_bkey_comparevtpl(sr.sr_key, K(m.keys.back())), 0);
        EXPECT_LE(dbe_bkey_comparevtpl(sr.sr_key, K(up.keys.front())), 0);
        dbe_bkey_done(sr.sr_key);
        dbe_bnode_t* u = reader(up);
        expect_contents(u, up, "upper half");
        dbe_bnode_release(u, false);
        nodes_.push_back(std::move(up));
    }
    // Delete of k (a key value of the node or not) in compare mode cm;
    // the leaf's first key value is also taken the short way.
    void erase(dbe_bnode_t* n, mnode& m, const kbytes& k, int cm, bool removelast) {
        std::vector<kbytes>& ks = m.keys;
        int mode = dbe_bkey_cmpmode(cm);
        auto it = std::partition_point(ks.begin(), ks.end(),
                                       [&](const kbytes& x) { return cmp_in(mode, K(k), K(x)) > 0; });
        ss_uint4_t i = static_cast<ss_uint4_t>(it - ks.begin());
        bool there = i < ks.size() && cmp_in(mode, K(k), K(ks[i])) == 0;
        bool first = false;
        if (m.level == 0 && dbe_bnode_isfirstkey(n, K(k), cm)) {
            // True only for the first key value itself (in the mode).
            ASSERT_TRUE(there && i == 0) << text_of(K(k));
            first = rng_() % 2 == 0;
        }
        int rc = dbe_bnode_deletekey(n, K(k), cm, removelast, false, first);
        if (m.level == 0) {
            if (!there) {
                ASSERT_EQ(rc, DBE_ERR_FAILED) << text_of(K(k));
                return;
            }
            if (ks.size() == 1) {
                ASSERT_EQ(rc, DBE_RC_NODEEMPTY);
                if (removelast) ks.clear();
                return;
            }
            ASSERT_EQ(rc, 0) << text_of(K(k));
            ks.erase(ks.begin() + i);
            return;
        }
        // An internal node loses the entry that covers k; the first entry
        // stays the lower bound and takes the second one's child.
        if (ks.size() == 1) {
            ASSERT_EQ(rc, DBE_RC_NODEEMPTY);
            if (removelast) ks.clear();
            return;
        }
        ASSERT_EQ(rc, 0);
        ss_uint4_t e = there ? i : i == 0 ? 0 : i - 1;
        if (e == 0) {
            dbe_bkey_setaddr(dbe_bkey_of(ks[0].data()), dbe_bkey_getaddr(K(ks[1])));
            e = 1;
        }
        ks.erase(ks.begin() + e);
    }
    // Removal of key value i by index, with or without the full forms the
    // caller may hand in.
    void removeat(dbe_bnode_t* n, mnode& m, ss_uint4_t i) {
        const dbe_bkey_t* full = m.level == 0 && rng_() % 2 == 0 ? K(m.keys[i]) : nullptr;
        const dbe_bkey_t* prevfull = i > 0 && rng_() % 2 == 0 ? K(m.keys[i - 1]) : nullptr;
        int r = dbe_bnode_removeat(n, i, full, prevfull, false);
        ASSERT_EQ(r, m.keys.size() == 1 ? 1 : 0);
        m.keys.erase(m.keys.begin() + i);
    }
    // The leaf purge: the committed writer's key values get the committed
    // bit and its commit number, the aborted writer's go (a lone one is
    // only counted).
    void purge(dbe_bnode_t* n, mnode& m) {
        std::vector<kbytes> want;
        long nremoved = 0;
        for (const kbytes& k : m.keys) {
            if (!dbe_bkey_hasword2(K(k)) || dbe_bkey_iscommitted(K(k))) {
                want.push_back(k);
            } else if (dbe_bkey_getword2(K(k)) == TRX_ABORTED) {
                nremoved++;
            } else {
                want.push_back(k);
                if (dbe_bkey_getword2(K(k)) == TRX_COMMITTED) {
                    dbe_bkey_t* c = dbe_bkey_of(want.back().data());
                    dbe_bkey_setcommitted(c);
                    dbe_bkey_setword1(c, TRX_COMMITNUM);
                }
            }
        }
        long nr = -1;
        long nb = -1;
        int rc = dbe_bnode_purgeleaf(n, &nr, &nb);
        if (want.empty() && !m.keys.empty()) {
            ASSERT_EQ(rc, DBE_RC_NODEEMPTY);
            ASSERT_EQ(nr, 1);
            return;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(nr, nremoved);
        m.keys = std::move(want);
    }
    // A new child for the entry that covers k.
    void repoint(dbe_bnode_t* n, mnode& m, const kbytes& k) {
        auto it = std::partition_point(m.keys.begin(), m.keys.end(),
                                       [&](const kbytes& x) { return dbe_bkey_compare(K(k), K(x)) >= 0; });
        ss_uint4_t e = it == m.keys.begin() ? 0 : static_cast<ss_uint4_t>(it - m.keys.begin()) - 1;
        ss_int4_t a = static_cast<ss_int4_t>(9000 + rng_() % 1000);
        dbe_bnode_setchildaddr(n, K(k), static_cast<dbe_daddr_t>(a));
        dbe_bkey_setaddr(dbe_bkey_of(m.keys[e].data()), a);
    }

    // ---- the walk ----------------------------------------------------------------------

    // One node of the model: the hot ones (the first two) most often.
    std::size_t pick() {
        return rng_() % 2 == 0 ? rng_() % std::min<std::size_t>(2, nodes_.size()) : rng_() % nodes_.size();
    }

    void change(std::size_t at, int step) {
        mnode& m = nodes_[at];
        std::string what = "step " + std::to_string(step) + " node " + std::to_string(at) + " level " +
                           std::to_string(m.level);
        dbe_bnode_t* n = writer(m);
        if (HasFatalFailure()) return;
        unsigned op = rng_() % 20;
        std::size_t size = m.keys.size();
        if (op < 9 || size < 2) {
            // Inserts, some in runs at one end (ascending and descending
            // loads: the sequential insert count grows).
            int run = op < 3 ? 1 + static_cast<int>(rng_() % 40) : 1;
            for (int r = 0; r < run && !HasFatalFailure(); r++) {
                std::size_t before = nodes_.size();
                insert(n, m, op < 3 ? runkey(m.level, op == 0) : freshkey(rng_, m.level));
                if (nodes_.size() != before) break;
            }
        } else if (op < 13) {
            kbytes k = rng_() % 5 == 0 ? freshkey(rng_, m.level) : probe(rng_, m);
            erase(n, m, k, rng_() % 3 == 0 ? 0 : 1, rng_() % 2 == 0);
        } else if (op < 16) {
            // Removals by index: a run from the front (a merge's deletes),
            // or one anywhere.
            int run = rng_() % 2 == 0 ? 1 + static_cast<int>(rng_() % 12) : 1;
            bool front = run > 1 || rng_() % 4 == 0;
            for (int r = 0; r < run && m.keys.size() > 1 && !HasFatalFailure(); r++) {
                removeat(n, m, front ? 0 : static_cast<ss_uint4_t>(rng_() % m.keys.size()));
            }
        } else if (op < 18) {
            if (m.level == 0) {
                purge(n, m);
            } else {
                repoint(n, m, probe(rng_, m));
            }
        } else {
            // A search through the writer's own reach between two changes.
            search_round(n, nodes_[at], rng_, 4, what.c_str());
            if (!HasFatalFailure() && !nodes_[at].keys.empty()) {
                removeat(n, nodes_[at], static_cast<ss_uint4_t>(rng_() % nodes_[at].keys.size()));
            }
        }
        if (!HasFatalFailure()) {
            mnode& mm = nodes_[at];
            expect_contents(n, mm, what.c_str());
            if (!HasFatalFailure()) search_round(n, mm, rng_, 3, what.c_str());
        }
        dbe_bnode_release(n, false);
    }

    // A reader holds node at while a writer changes it: the reader goes on
    // seeing the old version, the next reach the new one.
    void held_reader(std::size_t at, int step) {
        std::string what = "step " + std::to_string(step) + " held reader of node " + std::to_string(at);
        mnode old = nodes_[at];
        dbe_bnode_t* r = reader(old);
        search_round(r, old, rng_, 10, what.c_str());
        if (!HasFatalFailure()) change(at, step);
        if (!HasFatalFailure()) search_round(r, old, rng_, 6, what.c_str());
        if (!HasFatalFailure()) expect_contents(r, old, what.c_str());
        dbe_bnode_release(r, false);
    }

    void run(unsigned bs, unsigned nslot, std::size_t maxnodes, unsigned seed, int nsteps) {
        rng_.seed(seed);
        start(bs, nslot);
        ASSERT_FALSE(HasFatalFailure());
        nodes_.reserve(maxnodes + 2);  // references to nodes stay valid across a split
        for (int level : {0, 0, 0, 1, 1}) nodes_.push_back(newnode(level));
        evict_ = nslot < 2 * maxnodes;
        for (unsigned j = 0; evict_ && j < nslot + 4; j++) fillers_.push_back(newnode(0).addr);
        for (int step = 0; step < nsteps; step++) {
            std::size_t at = pick();
            unsigned op = rng_() % 40;
            if (op < 22) {
                // Searches of the node as it is: enough of them to build and
                // lean on a search aid.
                std::string what = "step " + std::to_string(step) + " search node " + std::to_string(at);
                dbe_bnode_t* n = reader(nodes_[at]);
                search_round(n, nodes_[at], rng_, 1 + static_cast<int>(rng_() % 12), what.c_str());
                dbe_bnode_release(n, false);
            } else if (op < 36) {
                change(at, step);
            } else if (op < 38) {
                held_reader(at, step);
            } else if (op < 39) {
                checkpoint();
            } else if (evict_ && rng_() % 2 == 0) {
                // Enough other blocks reached to push every node out of the
                // cache: the next reach of each builds a fresh object.
                for (dbe_daddr_t a : fillers_) {
                    dbe_bnode_t* n = bnode_get(&go_, a, DBE_CACHE_READONLY);
                    dbe_bnode_release(n, false);
                }
                nevictions_++;
            } else {
                // Every node reached once, coldest first: the hot ones may
                // lose their object to the others.
                for (std::size_t j = nodes_.size(); j-- > 0 && !HasFatalFailure();) {
                    dbe_bnode_t* n = reader(nodes_[j]);
                    expect_contents(n, nodes_[j], "sweep");
                    dbe_bnode_release(n, false);
                }
            }
            if (HasFatalFailure()) {
                ADD_FAILURE() << "seed " << seed << " block size " << bs << " step " << step;
                return;
            }
            // Too many nodes: one that is not hot is given away.
            if (nodes_.size() > maxnodes) {
                std::size_t j = 2 + rng_() % (nodes_.size() - 2);
                dbe_bnode_t* n = writer(nodes_[j]);
                dbe_bnode_free(n);
                nodes_.erase(nodes_.begin() + static_cast<long>(j));
            }
        }
        // What the run must have gone through to mean anything.
        EXPECT_GT(nsplits_, 5);
        EXPECT_GT(nrelocated_, 10);
        if (evict_) {
            EXPECT_GT(nevictions_, 10);
        }
        EXPECT_GT(npartial_, nsteps / 20);
        for (mnode& m : nodes_) {
            dbe_bnode_t* n = reader(m);
            expect_contents(n, m, "end");
            dbe_bnode_release(n, false);
        }
    }

    std::mt19937 rng_;
    std::vector<mnode> nodes_;
    bool long_ = false;
    bool noaidbuild_ = false;  // the nodes build no search aid
    std::vector<dbe_daddr_t> fillers_;
    bool evict_ = false;
    int nevictions_ = 0;
    int nsplits_ = 0;
    long npartial_ = 0;  // searches that met an aid of deposits only
    int nup_ = 0;
    int ndown_ = 0;
    int nrelocated_ = 0;
};

TEST_F(dbe6bnod_model, NodeObjectsInASmallCacheAgainstTheModel) {
    run(4096, 24, 36, 611, long_ ? 60000 : 6000);
}

TEST_F(dbe6bnod_model, NodeObjectsInLargerBlocks) {
    run(8192, 22, 34, 612, long_ ? 60000 : 8000);
}

TEST_F(dbe6bnod_model, NodeObjectsWhoseAidsAreNeverBuilt) {
    // Searches lean on what inserts and seeks left as samples alone:
    // those samples must follow every change as a built aid's do.
    noaidbuild_ = true;
    run(4096, 24, 36, 614, long_ ? 60000 : 6000);
}

TEST_F(dbe6bnod_model, NodeObjectsThatStayInTheCache) {
    // Every node keeps its object: only the changes move its samples.
    run(4096, 64, 14, 613, long_ ? 60000 : 6000);
}

}  // namespace

}  // namespace dbe6bnod_model_test
