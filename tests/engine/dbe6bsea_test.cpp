// Tests of B-tree searches.  The found-key tests: the visibility table row
// by row, column constraints over NULL and non-NULL fields with LIKE and its
// escape, and the row-lock decision through a stand-in engine user.  The
// search cursor over trees at block size 1024 (deep from few keys) against
// a std::set: forward and backward scans and ranges, resets, the states at
// both ends, visibility, constraints and the lock check through the cursor,
// the skip rule, long-buffer mode with its purge, peek and leaf steps, and
// the read-ahead of long scans.
#include "engine/dbe6bsea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbe6btre_fixture.h"
#include "dbe8list_fixture.h"
#include "engine/dbe6finf.h"
#include "engine/dbe8msg.h"
#include "types/uti0vai.h"
#include "services/ssqmem.h"
#include "services/su0slike.h"
#include "types/va_testutil.h"

namespace dbe6bsea_test {

namespace {

struct vis_env {
    dbe_trxbuf_t* tb = dbe_trxbuf_init(31, 100);
    dbe_bkeyinfo_t ki;
    vis_env() {
        dbe_bkey_initbkeyinfo(&ki, 2726);
        // Writers: 200 (own, active), 300 (foreign, active), 400 (foreign,
        // validating, commit 50), 500 (committed at 40), 600 (aborted),
        // 700 (foreign, to be aborted: active).
        add(200, DBE_TRXST_BEGIN, 0, {201, 202});
        add(300, DBE_TRXST_BEGIN, 0, {301});
        add(400, DBE_TRXST_VALIDATE, 50, {401});
        add(500, DBE_TRXST_COMMIT, 40, {501});
        add(600, DBE_TRXST_ABORT, 0, {601});
        add(700, DBE_TRXST_TOBEABORTED, 0, {701});
    }
    ~vis_env() { dbe_trxbuf_done(tb); }
    void add(ss_int4_t id, int st, ss_int4_t cn, std::vector<ss_int4_t> stmts) {
        dbe_trxinfo_t* ti = dbe_trxinfo_init();
        ti->ti_trxid = id;
        ti->ti_state = st;
        ti->ti_committrxnum = cn;
        dbe_trxbuf_addinfo(tb, ti);
        for (ss_int4_t s : stmts) dbe_trxbuf_add(tb, s, ti);
        dbe_trxinfo_unlink(ti);
    }
    dbe_bkey_t* key(ss_int4_t stmt, bool del = false, bool committed = false, ss_int4_t cn = 0) {
        vatest::tuple t({"k"});
        dbe_bkey_t* k = dbe_bkey_initleaf(&ki, cn, stmt, t.get());
        if (del) dbe_bkey_setdeletemark(k);
        if (committed) dbe_bkey_setcommitted(k);
        return k;
    }
};

TEST(dbe6bsea, VisibilityTable) {
    vis_env env;
    // Reader 200 at read level 45, sees its statements up to 201.
    dbe_btrsea_valid_t v{10, 45, 200, 201, env.tb};
    struct row { const char* what; ss_int4_t stmt; bool del; bool V; int K; bool O; bool accept; int state; } rows[] = {
        {"committed inside [lo, hi]", 501, false, false, 0, false, true, 2},
        {"committed after the read level", 401, false, true, 0, false, false, 1},
        {"aborted", 601, false, false, 0, false, false, 3},
        {"never entered, at or below the limit: aborted", 90, false, false, 0, false, false, 3},
        {"own earlier statement", 201, false, false, 0, false, true, 0},
        {"own later statement", 202, false, false, 0, false, false, 0},
        {"foreign active", 301, false, false, 0, false, false, 0},
        {"foreign to be aborted reads as active", 701, false, false, 0, false, false, 5},
        {"never entered, above the limit: active foreign", 900, false, false, 0, false, false, 0},
        {"rule X, K 0: accept", 301, true, true, 0, true, true, 0},
        {"rule X, K 1, foreign delete mark: reject", 301, true, true, 1, true, false, 0},
        {"rule X, K 1, foreign insert: accept", 301, false, true, 1, true, true, 0},
        {"rule X, K 2, own delete mark: accept", 202, true, true, 2, true, true, 0},
        {"K 3: foreign insert rejected", 301, false, true, 3, true, false, 0},
        {"K 3: foreign delete mark accepted", 301, true, true, 3, true, true, 0},
        {"validating, V clear, foreign: reject", 401, false, false, 0, false, false, 1},
        {"validating, V and O: rule X", 401, false, true, 1, true, true, 1},
        {"validating, V set, O clear: as committed (50 > 45)", 401, false, true, 0, false, false, 1},
    };
    for (const row& r : rows) {
        dbe_bkey_t* k = env.key(r.stmt, r.del);
        int st;
        ss_int4_t w;
        EXPECT_EQ(dbe_btrsea_validatekey(k, &v, r.V, r.K, r.O, &st, &w), r.accept) << r.what;
        EXPECT_EQ(st, r.state) << r.what;
        dbe_bkey_done(k);
    }
    // A key value already stamped committed by the purge, and one without
    // words, need no lookup.
    dbe_bkey_t* c = env.key(12345, false, true, 30);
    int st;
    ss_int4_t w;
    EXPECT_TRUE(dbe_btrsea_validatekey(c, &v, false, 0, false, &st, &w));
    dbe_bkey_done(c);
    dbe_bkey_t* nw = dbe_bkey_initnotrxleaf(&env.ki, vatest::tuple({"k"}).get());
    EXPECT_TRUE(dbe_btrsea_validatekey(nw, &v, false, 0, false, &st, &w));
    EXPECT_EQ(st, 2);
    dbe_bkey_done(nw);
    // Without a record everything is visible.
    dbe_bkey_t* f = env.key(301);
    EXPECT_TRUE(dbe_btrsea_validatekey(f, nullptr, false, 0, false, &st, &w));
    dbe_bkey_done(f);
}

std::string cz(const std::string& s) { return s + std::string(1, '\0'); }

TEST(dbe6bsea, Constraints) {
    // Fields: a character value "abc%x" (with its zero), NULL, "b".
    vatest::tuple t({cz("abc%x"), "", cz("b")});
    struct row { int field; int relop; const char* value; bool vnull; int esc; bool ok; } rows[] = {
        {1, 7, nullptr, true, -1, true},    // IS NULL on NULL
        {0, 7, nullptr, true, -1, false},
        {1, 8, nullptr, true, -1, false},   // IS NOT NULL
        {0, 8, nullptr, true, -1, true},
        {9, 7, nullptr, true, -1, true},    // beyond the tuple: NULL
        {1, 0, "x", false, -1, false},      // a NULL field fails every compare
        {0, 0, nullptr, true, -1, false},   // so does a NULL value
        {0, 0, "abc%x", false, -1, true},
        {0, 1, "abc%x", false, -1, false},
        {0, 2, "b", false, -1, true},
        {0, 3, "b", false, -1, false},
        {0, 4, "abc%x", false, -1, true},
        {0, 5, "abd", false, -1, false},
        {0, 6, "ab%", false, -1, true},     // LIKE
        {0, 6, "abc\\%_", false, '\\', true},   // escaped percent matches itself
        {0, 6, "ab\\%%", false, '\\', false},
        {2, 6, "_", false, -1, true},
        {0, 103, "zzz", false, -1, true},
        {1, 105, "zzz", false, -1, true},
    };
    for (const row& r : rows) {
        dynva_t va = nullptr;
        if (r.vnull) {
            dynva_setdata(&va, "", 0);
        } else {
            std::string s = cz(r.value);
            dynva_setdata(&va, s.data(), static_cast<va_index_t>(s.size()));
        }
        std::vector<dbe_btrsea_cons_t> cons{{r.field, r.relop, va, r.esc < 0 ? SU_LIKE_NOESCAPE : r.esc}};
        EXPECT_EQ(dbe_btrsea_constrok(t.get(), &cons), r.ok) << r.field << " " << r.relop << " " << (r.value ? r.value : "NULL");
        dynva_free(&va);
    }
    EXPECT_TRUE(dbe_btrsea_constrok(t.get(), nullptr));
    std::vector<dbe_btrsea_cons_t> none;
    EXPECT_TRUE(dbe_btrsea_constrok(t.get(), &none));
}

TEST(dbe6bseaDeathTest, VectorLessRelopsAreInternalErrors) {
    // 102 and 104 become range ends before a search starts: in a
    // constraint list they are an internal error, as any unknown relop.
    vatest::tuple t({cz("abc")});
    dynva_t va = nullptr;
    dynva_setdata(&va, "b", 2);
    vatest::scratch_dir dir;
    for (int relop : {102, 104, 9, 106}) {
        std::vector<dbe_btrsea_cons_t> cons{{0, relop, va, SU_LIKE_NOESCAPE}};
        EXPECT_EXIT(
            {
                dir.enter();
                dup2(2, 1);
                (void)dbe_btrsea_constrok(t.get(), &cons);
            },
            ::testing::ExitedWithCode(3), "file dbe6bsea\\.cpp") << relop;
    }
    dynva_free(&va);
}

struct user_standin {
    bool hastrx;
    ss_int4_t stmt;
    static int cur(void* ctx, ss_int4_t* p) {
        user_standin* u = static_cast<user_standin*>(ctx);
        *p = u->stmt;
        return u->hastrx ? 1 : 0;
    }
};

TEST(dbe6bsea, LockCheck) {
    vis_env env;
    dbe_btrsea_valid_t v{10, 45, 200, 201, env.tb};
    vatest::tuple t({"k"});
    dynva_t kval = nullptr;
    dynva_setdata(&kval, "k", 1);
    std::vector<dbe_btrsea_cons_t> match{{0, 0, kval, SU_LIKE_NOESCAPE}};
    dynva_t other = nullptr;
    dynva_setdata(&other, "z", 1);
    std::vector<dbe_btrsea_cons_t> nomatch{{0, 0, other, SU_LIKE_NOESCAPE}};
    user_standin u{true, 202};
    struct row { const char* what; ss_int4_t stmt; const std::vector<dbe_btrsea_cons_t>* cons; bool lock; user_standin user; int rc; } rows[] = {
        {"visible and matching", 501, &match, true, {true, 202}, DBE_RC_FOUND},
        {"no lock check: foreign active skipped", 301, &match, false, {true, 202}, DBE_RC_NOTFOUND},
        {"foreign active, matching: lock", 301, &match, true, {true, 202}, DBE_RC_LOCKTUPLE},
        {"foreign validating, matching: lock", 401, &match, true, {true, 202}, DBE_RC_LOCKTUPLE},
        {"foreign active, not matching", 301, &nomatch, true, {true, 202}, DBE_RC_NOTFOUND},
        {"own running statement: no conflict", 202, &match, true, {true, 202}, DBE_RC_NOTFOUND},
        {"no current transaction: lock", 202, &match, true, {false, 0}, DBE_RC_LOCKTUPLE},
        {"aborted writer: skipped", 601, &match, true, {true, 202}, DBE_RC_NOTFOUND},
        {"committed too late: skipped", 501, &nomatch, true, {true, 202}, DBE_RC_NOTFOUND},
    };
    for (const row& r : rows) {
        dbe_bkey_t* k = env.key(r.stmt);
        user_standin us = r.user;
        EXPECT_EQ(dbe_btrsea_keyresult(k, &v, false, 0, false, r.cons, r.lock, user_standin::cur, &us), r.rc)
            << r.what;
        dbe_bkey_done(k);
    }
    (void)u;
    dynva_free(&kval);
    dynva_free(&other);
}

// ---- the search cursor ----------------------------------------------------------------

typedef std::vector<ss_byte_t> keybytes;

struct keyless {
    bool operator()(const keybytes& a, const keybytes& b) const {
        return dbe_bkey_compare(dbe_bkey_of(a.data()), dbe_bkey_of(b.data())) < 0;
    }
};
typedef std::set<keybytes, keyless> keyset;

const dbe_bkey_t* K(const keybytes& b) { return dbe_bkey_of(b.data()); }
keybytes bytes_of(const dbe_bkey_t* k) {
    return keybytes(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
}

class dbe6bsea_cursor : public dbe8list_file {
protected:
    void SetUp() override {
        dbe8list_file::SetUp();
        open(1024, 4, NIL, NIL, 1);
        std::memset(&go_, 0, sizeof go_);
        dbe_bkey_initbkeyinfo(&ki_, dbe_bnode_maxkeylen(1024));
        go_.go_blocksize = 1024;
        dbe_bnode_setcache(&go_, cache_);
        go_.go_freelist = fl_;
        go_.go_chlist = cl_;
        go_.go_cpnum = 1;
        go_.go_trxbuf = env_.tb;
        go_.go_bkeyinfo = &ki_;
        fi_.fi_cache = cache_;
        file_.f_indexfile = &fi_;
        iom_.iom_file = &file_;
        go_.go_iomgr = &iom_;
        t_ = dbe_btree_init(&go_, NIL);
    }
    void TearDown() override {
        if (t_ != nullptr) {
            EXPECT_TRUE(dbe_btree_check(t_, true));
            dbe_daddr_t root = dbe_btree_done(t_);
            if (checkfile_) {
                // The file left: closed cleanly with the tree in the header.
                dbe_daddr_t flfirst, nblocks, clfirst;
                saveclose(go_.go_cpnum, &flfirst, &nblocks, &clfirst);
                EXPECT_EQ(dbe6btre_closeheaders("t.db", 1024, go_.go_cpnum, flfirst, nblocks, clfirst, root, NIL), "");
            }
        }
        dbe8list_file::TearDown();
    }
    // Saves and closes the file (the tree already ended) and opens it again
    // through a fresh cache, with the shared block wired to it.
    void reopenfile() {
        dbe_daddr_t flfirst, nb, clfirst;
        saveclose(1, &flfirst, &nb, &clfirst);
        open(1024, nb, flfirst, clfirst, 1);
        dbe_bnode_setcache(&go_, cache_);
        go_.go_freelist = fl_;
        go_.go_chlist = cl_;
        fi_.fi_cache = cache_;
    }
    // A leaf key value {key id, s} of writer statement trx (0: no words).
    keybytes mkkey(const std::string& s, ss_int4_t trx = 0, bool del = false,
                   const std::string& third = std::string(1, '\x01')) {
        ss_byte_t idb[VA_LONGBUFSIZE];
        va_setlong(va_of(idb), 8000);
        std::string id(reinterpret_cast<char*>(idb + 1), va_netlen(va_of(idb)));
        vatest::tuple t({id, s, third});
        dbe_bkey_t* k = trx == 0 ? dbe_bkey_initnotrxleaf(&ki_, t.get())
                                 : dbe_bkey_initleaf(&ki_, 0, trx, t.get());
        if (del) dbe_bkey_setdeletemark(k);
        keybytes b = bytes_of(k);
        dbe_bkey_done(k);
        return b;
    }
    void insert(const keybytes& k) { ASSERT_EQ(dbe_btree_insert(t_, K(k), nullptr), 0); }
    // Random keys until the tree is height deep; the reference gets them.
    void fill(keyset* ref, int n, unsigned seed, int minheight) {
        std::mt19937 rng(seed);
        for (int i = 0; i < n || dbe_btree_getheight(t_) < minheight; i++) {
            std::string s(4 + rng() % 30, 'a');
            for (char& c : s) c = static_cast<char>('a' + rng() % 26);
            keybytes k = mkkey(s);
            if (ref->insert(k).second) insert(k);
        }
    }
    struct search {
        dbe_btrsea_t sea;
        dbe_btrsea_keycons_t kc;
        search(dbe_btree_t* t, const dbe_bkey_t* b, const dbe_bkey_t* e,
               const std::vector<dbe_btrsea_cons_t>* cons = nullptr,
               const dbe_btrsea_valid_t* v = nullptr, bool longbuf = false, bool V = false,
               int Kk = 0, bool O = false, void* cd = nullptr)
            : kc{b, e, cons, cd} {
            dbe_btrsea_init(&sea, t, &kc, v, longbuf, V, Kk, O);
        }
        ~search() { dbe_btrsea_done(&sea); }
    };
    // Every key value handed out with 1000 until 1002, in order; 1001 is
    // skipped, other answers are recorded in *p_other.
    static std::vector<keybytes> collect(dbe_btrsea_t* sea, bool forward, int* p_other = nullptr) {
        std::vector<keybytes> out;
        for (int guard = 0; guard < 1000000; guard++) {
            dbe_srk_t* srk;
            int rc = forward ? dbe_btrsea_next(sea, &srk) : dbe_btrsea_prev(sea, &srk);
            if (rc == DBE_RC_END) {
                EXPECT_EQ(srk, nullptr);
                break;
            }
            if (rc == DBE_RC_FOUND) {
                out.push_back(bytes_of(dbe_srk_getkey(srk)));
            } else if (rc != DBE_RC_NOTFOUND && p_other != nullptr) {
                *p_other = rc;
            }
        }
        return out;
    }
    static std::vector<keybytes> asvec(const keyset& s) { return std::vector<keybytes>(s.begin(), s.end()); }
    // The next n key values from the cursor (fewer at its end).
    static std::vector<keybytes> nextn(dbe_btrsea_t* sea, std::size_t n) {
        std::vector<keybytes> out;
        dbe_srk_t* srk;
        int rc;
        while (out.size() < n && (rc = dbe_btrsea_next(sea, &srk)) != DBE_RC_END) {
            EXPECT_EQ(rc, DBE_RC_FOUND);
            out.push_back(bytes_of(dbe_srk_getkey(srk)));
        }
        return out;
    }
    // The first n key values of a cursor made afresh over [k, end).
    std::vector<keybytes> freshn(const keybytes& k, std::size_t n) {
        search f(t_, K(k), nullptr);
        return nextn(&f.sea, n);
    }
    // A fresh walk of search s over the whole tree: the places, in key
    // order, of the first and the last key value of the tree's second leaf.
    void secondleaf(search* s, std::size_t* p_first, std::size_t* p_last) {
        s->kc.kc_beginkey = nullptr;
        s->kc.kc_endkey = nullptr;
        dbe_btrsea_reinit(&s->sea, t_, &s->kc, nullptr, false, false, 0, false);
        dbe_srk_t* srk;
        std::size_t first = 0;
        do {
            ASSERT_EQ(dbe_btrsea_next(&s->sea, &srk), DBE_RC_FOUND);
            first++;
        } while ((dbe_srk_getposflags(srk) & 1) == 0 || first == 1);
        first--;
        std::size_t last = first;
        while ((dbe_srk_getposflags(srk) & 2) == 0) {
            ASSERT_EQ(dbe_btrsea_next(&s->sea, &srk), DBE_RC_FOUND);
            last++;
        }
        *p_first = first;
        *p_last = last;
    }
    // The key value named "k" and n in seven digits, with 12 bytes of pad.
    keybytes numkey(long n) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "k%07ld", n);
        return mkkey(buf, 0, false, std::string(12, 'p'));
    }
    // numkey(2i) for i < n in random order, at least minkeys of them and
    // until the tree is three levels deep; the reference gets them.
    void fillnumbered(keyset* ref, long n, unsigned seed, std::size_t minkeys) {
        std::vector<long> order(static_cast<std::size_t>(n));
        for (long i = 0; i < n; i++) order[static_cast<std::size_t>(i)] = 2 * i;
        std::mt19937 mix(seed);
        std::shuffle(order.begin(), order.end(), mix);
        for (std::size_t i = 0; i < order.size() && (i < minkeys || dbe_btree_getheight(t_) < 3); i++) {
            keybytes k = numkey(order[i]);
            ref->insert(k);
            insert(k);
        }
        ASSERT_GE(dbe_btree_getheight(t_), 3);
    }
    // How a randomised restart test moves: from the last value a few
    // numbers on, some, many or back; a range of a value or two, or now and
    // then up to longlen; before one restart in writeevery up to maxwrites
    // inserts and deletes, with intoheld some of them beside the value.
    struct restartplan {
        unsigned seed;
        int rounds;
        long space;
        long few, some, many, back, longlen;
        unsigned writeevery, maxwrites;
        bool intoheld;
    };
    // A restart of s over [k, e] by the shortcut fn, or by a re-init over the
    // range where fn refuses; true when the shortcut was taken.
    typedef bool restartfn_t(dbe_btrsea_t*, const dbe_bkey_t*, const dbe_bkey_t*);
    bool restartby(search* s, restartfn_t* fn, const keybytes& k, const keybytes& e) {
        bool taken = fn(&s->sea, K(k), K(e));
        if (!taken) {
            s->kc.kc_beginkey = K(k);
            s->kc.kc_endkey = K(e);
            dbe_btrsea_reinit(&s->sea, t_, &s->kc, nullptr, false, false, 0, false);
        }
        return taken;
    }
    // Restarts of s over numbered ranges, each against a fresh cursor over
    // the same range; restart(k, e) restarts s and tells whether its
    // shortcut was taken.
    template <class R>
    void restartagainstfresh(keyset* ref, search* s, R restart, const restartplan& p, int* p_taken,
                             int* p_refused) {
        std::mt19937 rng(p.seed);
        long at = 0;
        for (int i = 0; i < p.rounds; i++) {
            switch (rng() % 5) {
                case 0: at += static_cast<long>(rng() % p.few); break;
                case 1: case 2: at += static_cast<long>(rng() % p.some); break;
                case 3: at += static_cast<long>(rng() % p.many); break;
                default: at -= static_cast<long>(rng() % p.back); break;
            }
            at = std::max(0L, at % p.space);
            long len = rng() % 4 == 0 ? static_cast<long>(rng() % p.longlen) : static_cast<long>(rng() % 3);
            keybytes k = numkey(at);
            keybytes e = numkey(at + len);
            if (rng() % p.writeevery == 0) {
                for (int w = static_cast<int>(rng() % p.maxwrites); w > 0; w--) {
                    long x = static_cast<long>(rng() % p.space);
                    if (p.intoheld && x >= at - 4 && x <= at + 4 && rng() % 2 == 0) {
                        x = at + 1;  // into the held leaf now and then
                    }
                    keybytes xk = numkey(x);
                    if (ref->count(xk) != 0 && rng() % 2 == 0) {
                        ASSERT_EQ(dbe_btree_delete(t_, K(xk)), 0);
                        ref->erase(xk);
                    } else if (ref->insert(xk).second) {
                        insert(xk);
                    }
                }
            }
            search f(t_, K(k), K(e));
            std::vector<keybytes> want = walk(&f.sea);
            (restart(k, e) ? *p_taken : *p_refused)++;
            ASSERT_EQ(walk(&s->sea), want) << "restart " << i << " at " << at << " len " << len;
        }
    }
    // Every key value the cursor hands out until its end (all found).
    static std::vector<keybytes> walk(dbe_btrsea_t* sea) {
        std::vector<keybytes> out;
        dbe_srk_t* srk;
        int rc;
        while ((rc = dbe_btrsea_next(sea, &srk)) != DBE_RC_END) {
            EXPECT_EQ(rc, DBE_RC_FOUND);
            out.push_back(bytes_of(dbe_srk_getkey(srk)));
        }
        return out;
    }

    vis_env env_;
    dbe_gobj_t go_;
    dbe_bkeyinfo_t ki_;
    dbe_finfo_t fi_{};
    dbe_file_t file_{};
    dbe_iomgr_t iom_{};
    dbe_btree_t* t_ = nullptr;
    bool checkfile_ = true;  // the file left is checked at tear-down
};

TEST_F(dbe6bsea_cursor, WholeTreeForwardAndBackwardWithoutTheSentinel) {
    keyset ref;
    fill(&ref, 2500, 5, 3);
    std::vector<keybytes> want = asvec(ref);
    {
        search s(t_, nullptr, nullptr);
        EXPECT_EQ(collect(&s.sea, true), want);
        EXPECT_EQ(s.sea.bs_state, 2);
        dbe_srk_t* srk;
        EXPECT_EQ(dbe_btrsea_next(&s.sea, &srk), DBE_RC_END);  // at once, again
        // From the end back to the beginning.
        std::vector<keybytes> back = collect(&s.sea, false);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, want);
        EXPECT_EQ(s.sea.bs_state, 0);
        EXPECT_EQ(dbe_btrsea_prev(&s.sea, &srk), DBE_RC_END);
        EXPECT_EQ(srk, nullptr);
    }
    {
        // prev right after the start answers 1002 and state 0.
        search s(t_, nullptr, nullptr);
        dbe_srk_t* srk;
        EXPECT_EQ(dbe_btrsea_prev(&s.sea, &srk), DBE_RC_END);
        EXPECT_EQ(s.sea.bs_state, 0);
    }
    {
        // A reset to the range end walks backwards over everything.
        search s(t_, nullptr, nullptr);
        dbe_bkey_t* e = dbe_bkey_init(&ki_);
        dbe_bkey_setrangeend(e);
        dbe_btrsea_reset(&s.sea, e);
        dbe_bkey_done(e);
        std::vector<keybytes> back = collect(&s.sea, false);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, want);
    }
}

TEST_F(dbe6bsea_cursor, BlobValuesComeBackInTheBlobFormBothWays) {
    // Key values {key id, value, 1} where a value of more than 10 bytes is
    // a blob value; values share long prefixes, so most key values are
    // stored with a prefix that reaches into the blob value.  Every scan
    // hands them out byte for byte as inserted, blob form included.
    keyset ref;
    std::mt19937 rng(2123);
    ss_byte_t b[VA_LONGBUFSIZE];
    for (int i = 0; i < 3000 || dbe_btree_getheight(t_) < 3; i++) {
        std::string v(rng() % 5 == 0 ? 3 + rng() % 6 : 20 + rng() % 60, 'w');
        for (std::size_t j = v.size() * 2 / 3; j < v.size(); j++) v[j] = "vw"[rng() % 2];
        vatest::tuple t{vatest::fields_t{}};
        dynvtpl_appva(&t.t, va_setlong(va_of(b), 8000));
        dynva_t va = nullptr;
        if (v.size() > 10) {
            std::string blobref(13, static_cast<char>(i % 7));
            dynva_setblobdata(&va, v.data(), static_cast<va_index_t>(v.size()), blobref.data(), 13);
        } else {
            dynva_setdata(&va, v.data(), static_cast<va_index_t>(v.size()));
        }
        dynvtpl_appva(&t.t, va);
        dynva_free(&va);
        dynvtpl_appva(&t.t, va_setlong(va_of(b), 1));
        dbe_bkey_t* k = dbe_bkey_initnotrxleaf(&ki_, t.get());
        keybytes kb = bytes_of(k);
        dbe_bkey_done(k);
        if (ref.insert(kb).second) insert(kb);
    }
    std::vector<keybytes> want = asvec(ref);
    {
        search s(t_, nullptr, nullptr);
        EXPECT_EQ(collect(&s.sea, true), want);
        std::vector<keybytes> back = collect(&s.sea, false);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, want);
    }
    {
        // Long-buffer mode (forward only) copies each leaf away first.
        search s(t_, nullptr, nullptr, nullptr, nullptr, true);
        EXPECT_EQ(collect(&s.sea, true), want);
    }
    long blobs = 0;
    for (const keybytes& k : want) blobs += va_isblob(vtpl_getva_at(dbe_bkey_getvtpl(K(k)), 1));
    EXPECT_GT(blobs, 1000);
}

TEST_F(dbe6bsea_cursor, RangesForwardAndBackwardAgainstTheSet) {
    keyset ref;
    fill(&ref, 2000, 6, 3);
    std::vector<keybytes> all = asvec(ref);
    std::mt19937 rng(8);
    int passes = std::getenv("TAV_LONG_TESTS") ? 400 : 60;
    for (int p = 0; p < passes; p++) {
        // Ends are stored keys or keys between them, in either order.
        auto pick = [&]() -> keybytes {
            if (rng() % 2 == 0) return all[rng() % all.size()];
            std::string s(1 + rng() % 5, 'a');
            for (char& c : s) c = static_cast<char>('a' + rng() % 26);
            return mkkey(s);
        };
        keybytes b = pick();
        keybytes e = pick();
        if (rng() % 10 != 0 && keyless()(e, b)) std::swap(b, e);
        std::vector<keybytes> want;
        for (const keybytes& k : all) {
            if (!keyless()(k, b) && !keyless()(e, k)) want.push_back(k);
        }
        search s(t_, K(b), K(e));
        ASSERT_EQ(collect(&s.sea, true), want) << p;
        // Backwards from the end key value.
        dbe_btrsea_reset(&s.sea, K(e));
        std::vector<keybytes> back = collect(&s.sea, false);
        std::reverse(back.begin(), back.end());
        ASSERT_EQ(back, want) << p;
    }
}

TEST_F(dbe6bsea_cursor, ResetToSeparatorsContinuesBothWays) {
    keyset ref;
    fill(&ref, 2000, 7, 3);
    std::vector<keybytes> all = asvec(ref);
    // The separators of the root and of one node below it.
    std::vector<keybytes> seps;
    dbe_bnode_t* root = dbe_bnode_gettrapped(&go_, t_->b_rootaddr);
    dbe_bkey_t* k = dbe_bkey_init(&ki_);
    for (ss_uint4_t i = 1; i < root->n_count; i++) {
        dbe_bnode_fullkeyat(root, i, k);
        seps.push_back(bytes_of(k));
    }
    dbe_bnode_fullkeyat(root, root->n_count - 1, k);
    dbe_bnode_t* c = dbe_bnode_gettrapped(&go_, static_cast<dbe_daddr_t>(dbe_bkey_getaddr(k)));
    for (ss_uint4_t i = 1; i < c->n_count; i++) {
        dbe_bnode_fullkeyat(c, i, k);
        seps.push_back(bytes_of(k));
    }
    dbe_bnode_release(c, false);
    dbe_bnode_release(root, false);
    dbe_bkey_done(k);
    ASSERT_GE(seps.size(), 3u);
    for (const keybytes& sep : seps) {
        auto at = std::lower_bound(all.begin(), all.end(), sep, keyless());
        std::vector<keybytes> above(at, all.end());
        std::vector<keybytes> below(all.begin(), at);
        std::reverse(below.begin(), below.end());
        search s(t_, nullptr, nullptr);
        dbe_btrsea_reset(&s.sea, K(sep));
        EXPECT_EQ(collect(&s.sea, true), above);
        dbe_btrsea_reset(&s.sea, K(sep));
        EXPECT_EQ(collect(&s.sea, false), below);
    }
    // A reset to the held key value goes on after it in both directions.
    search s(t_, nullptr, nullptr);
    dbe_srk_t* srk;
    for (int i = 0; i < 100; i++) ASSERT_EQ(dbe_btrsea_next(&s.sea, &srk), DBE_RC_FOUND);
    EXPECT_EQ(bytes_of(dbe_srk_getkey(srk)), all[99]);
    dbe_btrsea_reset(&s.sea, nullptr);
    ASSERT_EQ(dbe_btrsea_next(&s.sea, &srk), DBE_RC_FOUND);
    EXPECT_EQ(bytes_of(dbe_srk_getkey(srk)), all[99]);
    ASSERT_EQ(dbe_btrsea_next(&s.sea, &srk), DBE_RC_FOUND);
    EXPECT_EQ(bytes_of(dbe_srk_getkey(srk)), all[100]);
    ASSERT_EQ(dbe_btrsea_prev(&s.sea, &srk), DBE_RC_FOUND);
    EXPECT_EQ(bytes_of(dbe_srk_getkey(srk)), all[99]);
}

// Many versions of each of a few v-tuples (key values that differ in their
// statement transaction id only): a separator between two versions of one
// v-tuple cannot be shortened, so many leaves begin with a key value equal
// to their separator.  A reset to any key value answers it first both ways,
// and after the leaf is let go the cursor goes on after it: never the same
// key value twice, none skipped.
TEST_F(dbe6bsea_cursor, ResetToAKeyValueEqualToItsSeparatorAnswersItOnce) {
    keyset ref;
    std::vector<int> order(40 * 60);
    for (std::size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(31));
    for (int i : order) {
        keybytes k = mkkey(std::string(20, 'p') + std::to_string(i / 60), 1 + i % 60);
        ref.insert(k);
        insert(k);
    }
    ASSERT_GE(dbe_btree_getheight(t_), 2);
    std::vector<keybytes> all = asvec(ref);
    int atseparator = 0;  // key values whose leaf's lower limit they are
    for (std::size_t i = 0; i < all.size(); i++) {
        for (bool forward : {true, false}) {
            search s(t_, nullptr, nullptr);
            dbe_btrsea_reset(&s.sea, K(all[i]));
            dbe_bkey_t* lower;
            dbe_bkey_t* cur;
            ASSERT_EQ(dbe_btrsea_getcurrangeprev(&s.sea, &lower, &cur), 1);
            atseparator += forward && dbe_bkey_compare(lower, K(all[i])) == 0;
            dbe_srk_t* srk;
            int rc = forward ? dbe_btrsea_next(&s.sea, &srk) : dbe_btrsea_prev(&s.sea, &srk);
            ASSERT_EQ(rc, DBE_RC_FOUND) << i << (forward ? " next" : " prev");
            ASSERT_EQ(bytes_of(dbe_srk_getkey(srk)), all[i]) << i << (forward ? " next" : " prev");
            dbe_btrsea_releasenode(&s.sea);
            rc = forward ? dbe_btrsea_next(&s.sea, &srk) : dbe_btrsea_prev(&s.sea, &srk);
            bool last = forward ? i + 1 == all.size() : i == 0;
            ASSERT_EQ(rc, last ? DBE_RC_END : DBE_RC_FOUND) << i << (forward ? " next" : " prev");
            if (!last) {
                ASSERT_EQ(bytes_of(dbe_srk_getkey(srk)), all[forward ? i + 1 : i - 1])
                    << i << (forward ? " next" : " prev") << " after the leaf was let go";
            }
        }
    }
    EXPECT_GT(atseparator, 5);
}

TEST_F(dbe6bsea_cursor, ReleasedLeafIsReachedAgain) {
    keyset ref;
    fill(&ref, 800, 9, 2);
    std::vector<keybytes> all = asvec(ref);
    search s(t_, nullptr, nullptr);
    std::vector<keybytes> got;
    dbe_srk_t* srk;
    int rc;
    while ((rc = dbe_btrsea_next(&s.sea, &srk)) != DBE_RC_END) {
        ASSERT_EQ(rc, DBE_RC_FOUND);
        got.push_back(bytes_of(dbe_srk_getkey(srk)));
        if (got.size() % 7 == 0) dbe_btrsea_releasenode(&s.sea);
    }
    EXPECT_EQ(got, all);
}

// One key value per row of the visibility table, each with its own v-tuple
// among committed filler rows: the cursor hands out exactly the rows the
// table accepts.
TEST_F(dbe6bsea_cursor, VisibilityRowByRow) {
    dbe_btrsea_valid_t v{10, 45, 200, 201, env_.tb};
    struct row { const char* what; ss_int4_t stmt; bool del; bool V; int K; bool O; bool accept; } rows[] = {
        {"committed inside [lo, hi]", 501, false, false, 0, false, true},
        {"committed after the read level", 401, false, true, 0, false, false},
        {"aborted", 601, false, false, 0, false, false},
        {"own earlier statement", 201, false, false, 0, false, true},
        {"own later statement", 202, false, false, 0, false, false},
        {"foreign active", 301, false, false, 0, false, false},
        {"foreign to be aborted reads as active", 701, false, false, 0, false, false},
        {"rule X, K 0", 301, true, true, 0, true, true},
        {"rule X, K 1, foreign delete mark", 301, true, true, 1, true, false},
        {"rule X, K 1, foreign insert", 301, false, true, 1, true, true},
        {"K 3: foreign insert", 301, false, true, 3, true, false},
        {"K 3: foreign delete mark", 301, true, true, 3, true, true},
        {"validating, V clear, foreign", 401, false, false, 0, false, false},
        {"validating, V and O: rule X", 401, false, true, 1, true, true},
    };
    std::vector<keybytes> rowkeys;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "row%02d", static_cast<int>(i));
        rowkeys.push_back(mkkey(name, rows[i].stmt, rows[i].del));
        insert(rowkeys.back());
    }
    keyset filler;
    fill(&filler, 1500, 10, 3);
    size_t i = 0;
    for (const row& r : rows) {
        search s(t_, nullptr, nullptr, nullptr, &v, false, r.V, r.K, r.O);
        std::vector<keybytes> got = collect(&s.sea, true);
        // Every filler row, and the table's row exactly when accepted.
        size_t nfill = 0;
        for (const keybytes& g : got) nfill += filler.count(g);
        EXPECT_EQ(nfill, filler.size()) << r.what;
        EXPECT_EQ(std::count(got.begin(), got.end(), rowkeys[i]), r.accept ? 1 : 0) << r.what;
        i++;
    }
}

TEST_F(dbe6bsea_cursor, ConstraintsOverNullAndNotNullWithLike) {
    // Field 1 cycles through these values (character data with its zero;
    // "" is NULL); field 2 is NULL in every third row.
    const std::string vals[] = {"", cz("abc"), cz("a%c"), cz("abd"), cz("xyz")};
    int per[5] = {};
    int third_null = 0;
    std::vector<int> rowval;
    for (int i = 0; i < 1500; i++) {
        char pfx[16];
        std::snprintf(pfx, sizeof pfx, "%05d", i);
        int vi = i % 5;
        // The row number goes into field 1 only through the third field, so
        // that field 1 holds the value alone.
        keybytes k = mkkey(vals[vi], 0, false, i % 3 == 0 ? std::string() : cz(pfx));
        // Rows with equal fields 1 and 2 are distinct keys only by field 2.
        if (i % 3 == 0 && i >= 15) continue;
        insert(k);
        per[vi]++;
        if (i % 3 == 0) third_null++;
    }
    ASSERT_GE(dbe_btree_getheight(t_), 2);
    int total = per[0] + per[1] + per[2] + per[3] + per[4];
    auto va = [](const char* s, bool isnull) {
        dynva_t v = nullptr;
        if (isnull) {
            dynva_setdata(&v, "", 0);
        } else {
            std::string d = cz(s);
            dynva_setdata(&v, d.data(), static_cast<va_index_t>(d.size()));
        }
        return v;
    };
    struct row { const char* what; int field; int relop; const char* value; bool vnull; int esc; int expect; } rows[] = {
        {"IS NULL", 1, 7, nullptr, true, -1, per[0]},
        {"IS NOT NULL", 1, 8, nullptr, true, -1, total - per[0]},
        {"IS NULL on field 2", 2, 7, nullptr, true, -1, third_null},
        {"= abc", 1, 0, "abc", false, -1, per[1]},
        {"<> abc (NULL fails)", 1, 1, "abc", false, -1, per[2] + per[3] + per[4]},
        {"< abd", 1, 2, "abd", false, -1, per[1] + per[2]},
        {">= abd", 1, 5, "abd", false, -1, per[3] + per[4]},
        {"= NULL value fails", 1, 0, nullptr, true, -1, 0},
        {"LIKE a%", 1, 6, "a%", false, -1, per[1] + per[2] + per[3]},
        {"LIKE a\\%c escaped", 1, 6, "a\\%c", false, '\\', per[2]},
        {"LIKE a_c", 1, 6, "a_c", false, -1, per[1] + per[2]},
        {"beyond the tuple IS NULL", 7, 7, nullptr, true, -1, total},
        {"vector > passes", 1, 103, "zzz", false, -1, total},
    };
    for (const row& r : rows) {
        dynva_t v = va(r.value, r.vnull);
        std::vector<dbe_btrsea_cons_t> cons{{r.field, r.relop, v, r.esc < 0 ? SU_LIKE_NOESCAPE : r.esc}};
        search s(t_, nullptr, nullptr, &cons);
        EXPECT_EQ(static_cast<int>(collect(&s.sea, true).size()), r.expect) << r.what;
        dynva_free(&v);
    }
    // Two constraints together.
    dynva_t a = va("a%", false);
    dynva_t b = va("abd", false);
    std::vector<dbe_btrsea_cons_t> two{{1, 6, a, SU_LIKE_NOESCAPE}, {1, 1, b, SU_LIKE_NOESCAPE}};
    search s(t_, nullptr, nullptr, &two);
    EXPECT_EQ(static_cast<int>(collect(&s.sea, true).size()), per[1] + per[2]);
    dynva_free(&a);
    dynva_free(&b);
}

// A leaf of 20 key values of which 2 to 15 are rejected: each call skips at
// most five and answers 1001; a rejected last key value of a leaf answers
// 1001 at once.  In long-buffer mode the purge removes the rejected
// (aborted) ones and only accepted key values come out.
TEST_F(dbe6bsea_cursor, SkipsAtMostFivePerCallAndLongBufferPurges) {
    dbe_btrsea_valid_t v{10, 45, 200, 201, env_.tb};
    std::vector<keybytes> keys;
    for (int i = 0; i < 20; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "k%02d", i);
        bool rejected = (i >= 2 && i <= 15) || i == 19;
        keys.push_back(mkkey(name, rejected ? 601 : 501));
        insert(keys.back());
    }
    ASSERT_EQ(dbe_btree_getheight(t_), 1);
    {
        search s(t_, nullptr, nullptr, nullptr, &v);
        std::vector<int> rcs;
        std::vector<keybytes> found;
        dbe_srk_t* srk;
        int rc;
        while ((rc = dbe_btrsea_next(&s.sea, &srk)) != DBE_RC_END) {
            rcs.push_back(rc);
            if (rc == DBE_RC_FOUND) found.push_back(bytes_of(dbe_srk_getkey(srk)));
        }
        std::vector<int> want{1000, 1000, 1001, 1001, 1000, 1000, 1000, 1001};
        EXPECT_EQ(rcs, want);
        std::vector<keybytes> wantkeys{keys[0], keys[1], keys[16], keys[17], keys[18]};
        EXPECT_EQ(found, wantkeys);
    }
    {
        search s(t_, nullptr, nullptr, nullptr, &v, true);
        int other = 0;
        std::vector<keybytes> got = collect(&s.sea, true, &other);
        // The purge stamped them committed: the v-tuples are the same.
        std::vector<int> wanti{0, 1, 16, 17, 18};
        ASSERT_EQ(got.size(), wanti.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_TRUE(dbe_bkey_iscommitted(K(got[i])));
            EXPECT_EQ(dbe_bkey_comparevtpl(K(got[i]), K(keys[wanti[i]])), 0) << i;
        }
        EXPECT_EQ(other, 0);
        EXPECT_EQ(dbe_btrsea_getnpurgedkeys(&s.sea), 15);
        EXPECT_GT(dbe_btrsea_getnpurgedbytes(&s.sea), 15);
    }
    // The aborted key values are gone from the tree.
    search s(t_, nullptr, nullptr);
    EXPECT_EQ(collect(&s.sea, true).size(), 5u);
}

TEST_F(dbe6bsea_cursor, RejectedFirstKeyOfALeafAnswersAtOnce) {
    keyset ref;
    fill(&ref, 600, 11, 2);
    // The first key value of the second leaf, replaced by an aborted one.
    dbe_bnode_t* root = dbe_bnode_gettrapped(&go_, t_->b_rootaddr);
    ASSERT_EQ(root->n_level, 1);
    dbe_daddr_t second = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(dbe_bnode_keyat(root, 1)));
    dbe_bnode_release(root, false);
    dbe_bnode_t* leaf = dbe_bnode_gettrapped(&go_, second);
    dbe_bkey_t* k = dbe_bkey_init(&ki_);
    dbe_bnode_fullkeyat(leaf, 0, k);
    keybytes first = bytes_of(k);
    dbe_bnode_fullkeyat(leaf, 1, k);
    keybytes after = bytes_of(k);
    dbe_bkey_done(k);
    dbe_bnode_release(leaf, false);
    ASSERT_EQ(dbe_btree_delete(t_, K(first)), 0);
    ref.erase(first);
    keybytes aborted = first;
    // The same v-tuple written by the aborted transaction.
    {
        const dbe_bkey_t* f = K(first);
        dbe_bkey_t* a = dbe_bkey_initleaf(&ki_, 0, 601, dbe_bkey_getvtpl(f));
        aborted = bytes_of(a);
        dbe_bkey_done(a);
    }
    insert(aborted);
    dbe_btrsea_valid_t v{0, 45, 200, 201, env_.tb};
    search s(t_, nullptr, nullptr, nullptr, &v);
    dbe_srk_t* srk;
    int rc;
    bool seen = false;
    keybytes last;
    while ((rc = dbe_btrsea_next(&s.sea, &srk)) != DBE_RC_END) {
        if (rc == DBE_RC_NOTFOUND) {
            EXPECT_FALSE(seen);
            seen = true;
            EXPECT_EQ(bytes_of(dbe_srk_getkey(srk)), aborted);
            EXPECT_EQ(dbe_srk_getposflags(srk) & 1, 1);
            ASSERT_EQ(dbe_btrsea_next(&s.sea, &srk), DBE_RC_FOUND);
            EXPECT_EQ(bytes_of(dbe_srk_getkey(srk)), after);
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(dbe6bsea_cursor, LockCheckThroughTheEngineUserStandIn) {
    keyset ref;
    fill(&ref, 300, 12, 2);
    insert(mkkey("0-foreign", 301));
    insert(mkkey("0-own", 202));
    dbe_btrsea_valid_t v{0, 45, 200, 201, env_.tb};
    dynva_t zz = nullptr;
    std::string p = cz("0%");
    dynva_setdata(&zz, p.data(), static_cast<va_index_t>(p.size()));
    std::vector<dbe_btrsea_cons_t> match{{1, 6, zz, SU_LIKE_NOESCAPE}};
    dynva_t no = nullptr;
    std::string q = cz("nothing");
    dynva_setdata(&no, q.data(), static_cast<va_index_t>(q.size()));
    std::vector<dbe_btrsea_cons_t> nomatch{{1, 0, no, SU_LIKE_NOESCAPE}};
    // The key values answered with 1016 (1000 and 1001 are not asked for:
    // neither unfinished key value is visible).
    typedef std::vector<ss_int4_t> locked;
    struct row { const char* what; const std::vector<dbe_btrsea_cons_t>* cons; bool lock; bool standin; user_standin user; locked lk; } rows[] = {
        {"no lock check: both skipped", &match, false, true, {true, 202}, {}},
        {"foreign locks, own running statement does not", &match, true, true, {true, 202}, {301}},
        {"another statement of the reader: both lock", &match, true, true, {true, 203}, {301, 202}},
        {"no current transaction", &match, true, true, {false, 0}, {301, 202}},
        {"no engine user installed", &match, true, false, {false, 0}, {301, 202}},
        {"not matching: no lock", &nomatch, true, true, {true, 202}, {}},
    };
    for (const row& r : rows) {
        user_standin u = r.user;
        go_.go_curstmt = r.standin ? user_standin::cur : nullptr;
        search s(t_, nullptr, nullptr, r.cons, &v, false, false, 0, false, &u);
        if (r.lock) dbe_btrsea_setlockcheck(&s.sea);
        locked got;
        dbe_srk_t* srk;
        int rc;
        while ((rc = dbe_btrsea_next(&s.sea, &srk)) != DBE_RC_END) {
            ASSERT_NE(rc, DBE_RC_FOUND) << r.what;
            if (rc == DBE_RC_LOCKTUPLE) got.push_back(dbe_srk_getstmttrxid(srk));
        }
        EXPECT_EQ(got, r.lk) << r.what;
    }
    go_.go_curstmt = nullptr;
    dynva_free(&zz);
    dynva_free(&no);
}

TEST_F(dbe6bsea_cursor, LongBufferPeekAndLeafStepsAfterACheckpoint) {
    keyset ref;
    fill(&ref, 2000, 13, 3);
    std::vector<keybytes> all = asvec(ref);
    // A checkpoint: every node now belongs to the old period, so each
    // long-buffer descent relocates its path.  (A stand-in without the
    // checkpoint record that would own the saved change list chain: the
    // file is not one the checker can pass.)
    checkfile_ = false;
    ASSERT_EQ(dbe_chlist_flush(cl_), 0);
    dbe_daddr_t flfirst, nblocks, clfirst;
    ASSERT_EQ(dbe_freelist_save(fl_, 2, &flfirst, &nblocks), 0);
    ASSERT_EQ(dbe_chlist_save(cl_, 2, &clfirst), 0);
    go_.go_cpnum = 2;
    {
        search s(t_, nullptr, nullptr, nullptr, nullptr, true);
        std::vector<keybytes> got;
        dbe_srk_t* srk;
        dbe_srk_t* peek;
        for (;;) {
            int prc = dbe_btrsea_peeknext(&s.sea, &peek);
            keybytes pk = prc == DBE_RC_FOUND ? bytes_of(dbe_srk_getkey(peek)) : keybytes();
            // A second peek answers the same.
            ASSERT_EQ(dbe_btrsea_peeknext(&s.sea, &peek), prc);
            int rc = dbe_btrsea_next(&s.sea, &srk);
            ASSERT_EQ(rc, prc);
            if (rc == DBE_RC_END) break;
            ASSERT_EQ(rc, DBE_RC_FOUND);
            ASSERT_EQ(bytes_of(dbe_srk_getkey(srk)), pk);
            got.push_back(pk);
        }
        EXPECT_EQ(got, all);
    }
    ASSERT_TRUE(dbe_btree_check(t_, true));
    // Leaf steps: as many as the tree has leaves.
    int leaves = 0;
    {
        std::vector<dbe_daddr_t> level{t_->b_rootaddr};
        for (int l = t_->b_rootlevel; l > 0; l--) {
            std::vector<dbe_daddr_t> below;
            for (dbe_daddr_t a : level) {
                dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, a);
                for (ss_uint4_t i = 0; i < n->n_count; i++) {
                    below.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(dbe_bnode_keyat(n, i))));
                }
                dbe_bnode_release(n, false);
            }
            level = below;
        }
        leaves = static_cast<int>(level.size());
    }
    search s(t_, nullptr, nullptr, nullptr, nullptr, true);
    int steps = 1;
    while (dbe_btrsea_nextnode(&s.sea) == DBE_RC_FOUND) steps++;
    EXPECT_EQ(steps, leaves);
    EXPECT_EQ(dbe_btrsea_nextnode(&s.sea), DBE_RC_END);
}

// Read-ahead of a long scan with R = 4 over a two-level tree read through a
// fresh cache: nothing before the sixth leaf step, then 2R leaves once and R
// leaves R entries on at every R-th child.
TEST_F(dbe6bsea_cursor, ReadAheadOfALongScan) {
    // Ascending keys until the root above the leaves has 30 entries.
    for (int n = 0;; n++) {
        char name[16];
        std::snprintf(name, sizeof name, "r%06d", n);
        insert(mkkey(name));
        ASSERT_LE(dbe_btree_getheight(t_), 2);
        if (n % 50 == 0 && dbe_btree_getheight(t_) == 2) {
            dbe_bnode_t* r = dbe_bnode_gettrapped(&go_, t_->b_rootaddr);
            ss_uint4_t c = r->n_count;
            dbe_bnode_release(r, false);
            if (c >= 30) break;
        }
    }
    dbe_daddr_t root = dbe_btree_done(t_);
    t_ = nullptr;
    reopenfile();
    t_ = dbe_btree_init(&go_, root);
    dbe_bnode_t* r = dbe_bnode_gettrapped(&go_, root);
    ASSERT_EQ(r->n_level, 1);
    ss_uint4_t count = r->n_count;
    dbe_bnode_release(r, false);
    ASSERT_GE(count, 20u);
    ASSERT_LT(count, 60u);  // every leaf stays in the 64-slot cache
    // The model: leaf j is reached at leaf step j; the scan turns long at
    // step 6 and reads ahead from the descent of step 7 on.
    const ss_uint4_t R = 4;
    std::set<ss_uint4_t> fetched;
    std::vector<long> expect(count, 0);
    for (ss_uint4_t j = 7; j < count; j++) {
        ss_uint4_t first = 0, num = 0;
        if (j == 7) {
            first = j;
            num = 2 * R;
        } else if (count - 1 - j >= R && j % R == 0) {
            first = j + R;
            num = R;
        }
        for (ss_uint4_t x = first; num != 0 && x < first + num && x < count; x++) fetched.insert(x);
        expect[j] = static_cast<long>(fetched.size());
    }
    search s(t_, nullptr, nullptr);
    dbe_btrsea_setreadahead(&s.sea, static_cast<int>(R));
    long base = cache_->cache_nprefetch;
    dbe_srk_t* srk;
    int rc;
    int lastleaf = -1;
    while ((rc = dbe_btrsea_next(&s.sea, &srk)) == DBE_RC_FOUND) {
        int leaf = s.sea.bs_nleafsteps;
        if (leaf != lastleaf) {
            ASSERT_EQ(cache_->cache_nprefetch - base, expect[static_cast<size_t>(leaf)]) << "leaf " << leaf;
            lastleaf = leaf;
        }
        if (leaf == 5) { EXPECT_EQ(s.sea.bs_longseq, 0); }
        if (leaf == 6) { EXPECT_EQ(s.sea.bs_longseq, 1); }
        if (leaf >= 7) { EXPECT_EQ(s.sea.bs_longseq, 2); }
    }
    EXPECT_EQ(rc, DBE_RC_END);
    EXPECT_EQ(lastleaf, static_cast<int>(count) - 1);
}

// Under the index-check flag a damaged leaf is reported by the reach and
// the walk goes on at the next one, in both modes: never an assertion or an
// overrun.
TEST_F(dbe6bsea_cursor, DamagedLeafUnderIndexCheckIsPassedOver) {
    keyset ref;
    fill(&ref, 700, 14, 2);
    ASSERT_EQ(dbe_btree_getheight(t_), 2);
    dbe_bnode_t* root = dbe_bnode_gettrapped(&go_, t_->b_rootaddr);
    ASSERT_GE(root->n_count, 3u);
    dbe_daddr_t victim = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(dbe_bnode_keyat(root, 1)));
    dbe_bnode_release(root, false);
    // The key values of the victim leaf.
    std::set<keybytes, keyless> lost;
    dbe_bnode_t* leaf = dbe_bnode_gettrapped(&go_, victim);
    dbe_bkey_t* k = dbe_bkey_init(&ki_);
    for (ss_uint4_t i = 0; i < leaf->n_count; i++) {
        dbe_bnode_fullkeyat(leaf, i, k);
        lost.insert(bytes_of(k));
    }
    dbe_bkey_done(k);
    dbe_bnode_release(leaf, false);
    std::vector<keybytes> want;
    for (const keybytes& r : ref) {
        if (lost.count(r) == 0) want.push_back(r);
    }
    dbe_daddr_t rootaddr = dbe_btree_done(t_);
    t_ = nullptr;
    reopenfile();
    std::vector<ss_byte_t> good = block(victim);
    std::vector<ss_byte_t> bad = good;
    bad[0] = 10;
    putblock(victim, bad);
    t_ = dbe_btree_init(&go_, rootaddr);
    dbe_bnode_setindexcheck(&go_, true);
    for (bool longbuf : {false, true}) {
        search s(t_, nullptr, nullptr, nullptr, nullptr, longbuf);
        EXPECT_EQ(collect(&s.sea, true), want) << longbuf;
    }
    // A seek that reaches the damaged leaf has no answer.
    dbe_bkey_t* found[2] = {dbe_bkey_init(&ki_), dbe_bkey_init(&ki_)};
    bool last = false;
    EXPECT_EQ(dbe_btrsea_seek(t_, nullptr, K(*lost.begin()), 2, found, &last), -1);
    EXPECT_EQ(dbe_btrsea_seek(t_, nullptr, K(*ref.begin()), 2, found, &last), 2);
    for (dbe_bkey_t* k : found) dbe_bkey_done(k);
    dbe_bnode_setindexcheck(&go_, false);
    // The block back as it was, through a fresh cache.
    (void)dbe_btree_done(t_);
    t_ = nullptr;
    reopenfile();
    putblock(victim, good);
    t_ = dbe_btree_init(&go_, rootaddr);
}

TEST_F(dbe6bsea_cursor, HolderAndBlobAttributeList) {
    dbe_srk_t* a = dbe_srk_init(&ki_);
    keybytes k = mkkey("holder", 202);
    dbe_srk_setkey(a, K(k));
    dbe_srk_settrxnum(a, 200);
    dbe_srk_setposflags(a, 3);
    EXPECT_EQ(dbe_srk_getstmttrxid(a), 202);
    EXPECT_EQ(vtpl_index_count(dbe_srk_getvtplindex(a)), 3u);
    dbe_srk_t* b = dbe_srk_init(&ki_);
    dbe_srk_copy(b, a);
    EXPECT_EQ(dbe_srk_gettrxnum(b), 200);
    EXPECT_EQ(dbe_srk_getposflags(b), 3);
    EXPECT_EQ(dbe_bkey_compare(dbe_srk_getkey(b), K(k)), 0);
    EXPECT_EQ(dbe_srk_getstmttrxid(b), 202);
    keybytes nw = mkkey("holder");
    dbe_srk_setkey(b, K(nw));
    EXPECT_EQ(dbe_srk_getstmttrxid(b), 0);
    EXPECT_EQ(dbe_srk_gettrxnum(b), 0);
    // A row with blob attributes in fields 1 and 3 of 5: the list is the
    // last field and not part of the field index.
    dynva_t list = nullptr;
    dbe_srk_startblobattrs(&list, 5);
    dbe_srk_appendblobattr(&list, 1);
    dbe_srk_appendblobattr(&list, 3);
    va_index_t ln;
    const ss_byte_t* ld = va_getdata(list, &ln);
    vatest::tuple row({"a", "b", "c", "d", "e", std::string(reinterpret_cast<const char*>(ld), ln)});
    dbe_bkey_t* bk = dbe_bkey_initleaf(&ki_, 0, 202, row.get());
    dbe_bkey_setclust(bk);
    dbe_bkey_setblob(bk);
    dbe_srk_setkey(b, bk);
    EXPECT_TRUE(dbe_srk_hasblobs(b));
    EXPECT_EQ(vtpl_index_count(dbe_srk_getvtplindex(b)), 5u);
    ss_uint4_t size;
    int* flags = dbe_srk_getblobflags(row.get(), 8, &size);
    EXPECT_EQ(size, 5u);
    std::vector<int> f(flags, flags + 8);
    EXPECT_EQ(f, (std::vector<int>{0, 1, 0, 1, 0, 0, 0, 0}));
    SsMemFree(flags);
    dbe_bkey_done(bk);
    dynva_free(&list);
    dbe_srk_done(a);
    dbe_srk_done(b);
}

}  // namespace

// A cursor kept by its caller and re-initialised for every search walks,
// resets and steps back without allocating once warm: the key range, the
// holder and the node cursor's cached key value reuse their buffers.  The
// answers are those of a fresh cursor.  (The tree is small enough to stay
// in the fixture's cache: a block read allocates in the file layer.)
TEST_F(dbe6bsea_cursor, ReinitialisedCursorAllocatesNothingOnceWarm) {
    keyset ref;
    fill(&ref, 600, 11, 2);
    std::vector<keybytes> all = asvec(ref);
    std::vector<keybytes> probes;
    for (std::size_t i = 0; i < all.size(); i += 7) probes.push_back(all[i]);
    probes.push_back(mkkey("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"));  // absent, above all
    probes.push_back(mkkey("a"));                                       // absent, below all
    search s(t_, nullptr, nullptr);
    // One bounded point search per probe, then a reset to the probe with
    // a step back, and a walk over the whole tree both ways.
    auto pass = [&](long* p_found, long* p_walked) {
        for (const keybytes& p : probes) {
            s.kc.kc_beginkey = K(p);
            s.kc.kc_endkey = K(p);
            dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
            dbe_srk_t* srk;
            int rc;
            while ((rc = dbe_btrsea_next(&s.sea, &srk)) == DBE_RC_NOTFOUND) {
            }
            if (rc == DBE_RC_FOUND) {
                EXPECT_EQ(dbe_bkey_compare(dbe_srk_getkey(srk), K(p)), 0);
                (*p_found)++;
                EXPECT_EQ(dbe_btrsea_next(&s.sea, &srk), DBE_RC_END);
            } else {
                EXPECT_EQ(rc, DBE_RC_END);
            }
            dbe_btrsea_reset(&s.sea, K(p));
            rc = dbe_btrsea_prev(&s.sea, &srk);
            (void)rc;
        }
        s.kc.kc_beginkey = nullptr;
        s.kc.kc_endkey = nullptr;
        dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
        dbe_srk_t* srk;
        int rc;
        while ((rc = dbe_btrsea_next(&s.sea, &srk)) != DBE_RC_END) {
            (*p_walked)++;
        }
        while ((rc = dbe_btrsea_prev(&s.sea, &srk)) != DBE_RC_END) {
            (*p_walked)++;
        }
    };
    long found = 0;
    long walked = 0;
    pass(&found, &walked);
    EXPECT_EQ(found, static_cast<long>(probes.size()) - 2);
    EXPECT_EQ(walked, 2 * static_cast<long>(all.size()));
    std::size_t before = SsQmemAllocCount();
    found = 0;
    walked = 0;
    pass(&found, &walked);
    EXPECT_EQ(SsQmemAllocCount() - before, 0u);
    EXPECT_EQ(found, static_cast<long>(probes.size()) - 2);
    EXPECT_EQ(walked, 2 * static_cast<long>(all.size()));
    // Backward steps inside a leaf expand from the cached key value.
    s.kc.kc_beginkey = nullptr;
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
    EXPECT_EQ(collect(&s.sea, true), all);
    std::vector<keybytes> back = collect(&s.sea, false);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, all);
    // Into long-buffer mode with a pending peek, and back out of it.
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, true, false, 0, false);
    dbe_srk_t* srk;
    ASSERT_EQ(dbe_btrsea_peeknext(&s.sea, &srk), DBE_RC_FOUND);
    EXPECT_EQ(bytes_of(dbe_srk_getkey(srk)), all[0]);
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, true, false, 0, false);
    EXPECT_EQ(collect(&s.sea, true), all);
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
    EXPECT_EQ(s.sea.bs_buf, nullptr);
    EXPECT_EQ(collect(&s.sea, true), all);
}

// The steps of a walk allocate nothing: a fresh cursor costs the same
// allocations whether it hands out one key value or the whole tree.
TEST_F(dbe6bsea_cursor, WalkStepsAllocateNothing) {
    keyset ref;
    fill(&ref, 600, 12, 2);
    auto cost = [&](bool whole) {
        std::size_t before = SsQmemAllocCount();
        {
            search s(t_, nullptr, nullptr);
            dbe_srk_t* srk;
            int rc;
            while ((rc = dbe_btrsea_next(&s.sea, &srk)) != DBE_RC_END && whole) {
            }
            if (whole) {
                while (dbe_btrsea_prev(&s.sea, &srk) != DBE_RC_END) {
                }
            }
        }
        return SsQmemAllocCount() - before;
    };
    (void)cost(true);  // the leaves into the cache
    std::size_t one = cost(false);
    EXPECT_GT(one, 0u);
    EXPECT_EQ(cost(true), one);
}

// A restart at a key value inside the held leaf, without a descent, hands
// out what a cursor re-initialised from there hands out.  It is taken only
// while the leaf is current and holds the key value: never below the
// leaf's lower bound, at or past its next limit, after the leaf was
// released, in long-buffer mode, or after a writer changed the leaf (the
// cursor would then read its old version and miss the new key value).
TEST_F(dbe6bsea_cursor, RestartInLeafOnlyWhileTheHeldLeafHoldsTheKey) {
    // Key values "k" + 2i, inserted in random order until three levels
    // deep; a name with a suffix lies just after its own.
    keyset ref;
    fillnumbered(&ref, 6000, 13, 1500);
    std::vector<keybytes> all = asvec(ref);
    // A key value just after stored key value k: its name with the suffix.
    auto after = [&](const keybytes& k, const char* suffix) {
        const va_t* f = vtpl_getva_at(dbe_bkey_getvtpl(K(k)), 1);
        va_index_t len = 0;
        const ss_byte_t* d = va_getdata(f, &len);
        std::string sname(reinterpret_cast<const char*>(d), len);
        return mkkey(sname + suffix, 0, false, std::string(12, 'p'));
    };
    search s(t_, nullptr, nullptr);
    // The next n key values from the cursor, and from a cursor made afresh
    // over [k, end).
    auto next = [](dbe_btrsea_t* sea, std::size_t n) { return nextn(sea, n); };
    auto fresh = [this](const keybytes& k, std::size_t n) { return freshn(k, n); };
    // restart at k: the shortcut's answer, and the cursor then at k either
    // way (re-initialised where the shortcut was refused).
    auto restart = [&](const keybytes& k) {
        bool taken = dbe_btrsea_restartinleaf(&s.sea, K(k));
        if (!taken) {
            s.kc.kc_beginkey = K(k);
            dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
        }
        return taken;
    };
    // A randomised walk: restarts a few key values ahead (mostly in the
    // leaf), far ahead, at the held key value, and behind, each followed
    // by a few steps, against a fresh cursor.  Now and then the restart is
    // beside the last key value handed out: at it or between it and the one
    // before (the first step hands it out without seeking), at the one
    // before or just after it (it must not).
    std::mt19937 rng(131);
    std::size_t pos = 0;
    int taken = 0;
    int refused = 0;
    int withoutseek = 0;
    std::vector<keybytes> got;
    for (int i = 0; i < 400; i++) {
        std::size_t to;
        switch (rng() % 4) {
            case 0: to = pos + rng() % 4; break;
            case 1: to = pos + rng() % 40; break;
            case 2: to = pos + rng() % 400; break;
            default: to = pos >= 30 ? pos - rng() % 30 : 0; break;
        }
        to = std::min(to, all.size() - 1);
        // Now and then a key value between two stored ones (absent).
        keybytes k = rng() % 3 == 0 ? after(all[to], "a") : all[to];
        if (got.size() >= 2 && rng() % 3 == 0) {
            const keybytes& held = got.back();
            const keybytes& before = got[got.size() - 2];
            switch (rng() % 4) {
                case 0: k = held; break;
                case 1: k = after(before, "a"); break;
                case 2: k = before; break;
                default: k = after(held, "a"); break;
            }
        }
        if (rng() % 3 == 0) {
            // Writes elsewhere and now and then into the held leaf: splits
            // of leaves and internal nodes around it.
            for (int w = static_cast<int>(rng() % 25); w > 0; w--) {
                keybytes x = after(all[rng() % all.size()], "r");
                if (ref.insert(x).second) {
                    insert(x);
                }
            }
        }
        std::size_t n = 1 + rng() % 12;
        std::vector<keybytes> want = fresh(k, n);
        (restart(k) ? taken : refused)++;
        withoutseek += s.sea.bs_nc.nc_atbegin ? 1 : 0;
        got = next(&s.sea, n);
        ASSERT_EQ(got, want) << "step " << i;
        pos = to + got.size();
        if (pos >= all.size()) {
            pos = 0;
        }
    }
    EXPECT_GT(taken, 100);
    EXPECT_GT(refused, 20);
    EXPECT_GT(withoutseek, 20);
    all = asvec(ref);
    // The edges of the held leaf: its first key value from the one
    // before it is refused, a key value after its last one is refused.
    s.kc.kc_beginkey = nullptr;
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
    dbe_srk_t* srk;
    std::size_t first = 0;
    do {
        ASSERT_EQ(dbe_btrsea_next(&s.sea, &srk), DBE_RC_FOUND);
        first++;
    } while ((dbe_srk_getposflags(srk) & 1) == 0 || first == 1);
    first--;  // all[first] is the first key value of the second leaf
    std::size_t last = first;
    while ((dbe_srk_getposflags(srk) & 2) == 0) {
        ASSERT_EQ(dbe_btrsea_next(&s.sea, &srk), DBE_RC_FOUND);
        last++;
    }
    ASSERT_GT(last, first + 5);
    EXPECT_FALSE(dbe_btrsea_restartinleaf(&s.sea, K(all[first - 1])));
    EXPECT_FALSE(dbe_btrsea_restartinleaf(&s.sea, K(all[last + 1])));
    EXPECT_TRUE(dbe_btrsea_restartinleaf(&s.sea, K(all[last])));
    EXPECT_EQ(next(&s.sea, 2), (std::vector<keybytes>{all[last], all[last + 1]}));
    // Beside the key value the cursor stands on: at it, or just after the
    // one before it, the first step hands it out without seeking; at the
    // one before or just after it the step seeks, as it does when the one
    // before is not known (the cursor reached its key value by a backward
    // step, or by the seek of a begin above the new one).
    using keys = std::vector<keybytes>;
    auto unsought = [&](const keybytes& k) {
        EXPECT_TRUE(dbe_btrsea_restartinleaf(&s.sea, K(k)));
        return s.sea.bs_nc.nc_atbegin;
    };
    (void)restart(all[first]);
    EXPECT_EQ(next(&s.sea, 3), (keys{all[first], all[first + 1], all[first + 2]}));
    EXPECT_FALSE(unsought(all[first + 1]));
    EXPECT_EQ(next(&s.sea, 2), (keys{all[first + 1], all[first + 2]}));
    EXPECT_TRUE(unsought(all[first + 2]));
    EXPECT_EQ(next(&s.sea, 2), (keys{all[first + 2], all[first + 3]}));
    EXPECT_TRUE(unsought(after(all[first + 2], "a")));
    EXPECT_TRUE(unsought(after(all[first + 2], "a")));  // twice
    EXPECT_EQ(next(&s.sea, 1), (keys{all[first + 3]}));
    EXPECT_FALSE(unsought(after(all[first + 3], "a")));
    EXPECT_EQ(next(&s.sea, 1), (keys{all[first + 4]}));
    // Reached by the seek of a begin, every key value before the cursor's
    // lies below that begin: a begin not below it (a lower one is outside
    // what the leaf is known to hold) up to the key value needs no seek.
    EXPECT_TRUE(unsought(after(all[first + 3], "a")));
    EXPECT_TRUE(unsought(all[first + 4]));
    EXPECT_EQ(next(&s.sea, 2), (keys{all[first + 4], all[first + 5]}));
    ASSERT_EQ(dbe_btrsea_prev(&s.sea, &srk), DBE_RC_FOUND);
    EXPECT_EQ(bytes_of(dbe_srk_getkey(srk)), all[first + 4]);
    EXPECT_FALSE(unsought(all[first + 4]));
    EXPECT_EQ(next(&s.sea, 2), (keys{all[first + 4], all[first + 5]}));
    // A restart that could step on without seeking, then a backward step:
    // it seeks the begin and answers the key value equal to it.
    EXPECT_TRUE(unsought(all[first + 5]));
    ASSERT_EQ(dbe_btrsea_prev(&s.sea, &srk), DBE_RC_FOUND);
    EXPECT_EQ(bytes_of(dbe_srk_getkey(srk)), all[first + 5]);
    // A released leaf is no longer trusted.
    (void)restart(all[first]);
    EXPECT_EQ(next(&s.sea, 1), (std::vector<keybytes>{all[first]}));
    dbe_btrsea_releasenode(&s.sea);
    EXPECT_FALSE(dbe_btrsea_restartinleaf(&s.sea, K(all[first + 1])));
    // A write into another leaf leaves the held one current; one into the
    // held leaf (a key value after the restart point) makes it stale.
    s.kc.kc_beginkey = K(all[first]);
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
    EXPECT_EQ(next(&s.sea, 1), (std::vector<keybytes>{all[first]}));
    keybytes far = mkkey("z", 0, false, std::string(12, 'p'));
    insert(far);
    ref.insert(far);
    EXPECT_TRUE(dbe_btrsea_restartinleaf(&s.sea, K(all[first + 1])));
    EXPECT_EQ(next(&s.sea, 1), (std::vector<keybytes>{all[first + 1]}));
    keybytes added = after(all[first + 1], "0");
    insert(added);
    ref.insert(added);
    EXPECT_FALSE(dbe_btrsea_restartinleaf(&s.sea, K(all[first + 1])));
    ASSERT_FALSE(restart(all[first + 1]));
    EXPECT_EQ(next(&s.sea, 3), (std::vector<keybytes>{all[first + 1], added, all[first + 2]}));
    // Long-buffer mode never takes it.
    s.kc.kc_beginkey = nullptr;
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, true, false, 0, false);
    EXPECT_EQ(next(&s.sea, 1), (std::vector<keybytes>{all[0]}));
    EXPECT_FALSE(dbe_btrsea_restartinleaf(&s.sea, K(all[1])));
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
    EXPECT_EQ(collect(&s.sea, true), asvec(ref));
}

// A restart further on in the held leaf finds what a cursor made afresh
// finds.  Randomised as a storage probe uses it (ascending begins, one or a
// few steps after each), over key values that share their name and differ
// in writer and delete mark, and begins between them, with each answer
// against a cursor made afresh; then at the key value the cursor stands
// on, after a backward step, and twice in a row.
TEST_F(dbe6bsea_cursor, RestartFurtherOnInTheLeafAnswersAsAFreshCursor) {
    keyset ref;
    std::mt19937 rng(977);
    auto name = [](long n) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "k%06ld", n);
        return std::string(buf);
    };
    // Names 3i, each with up to three versions of other writers and marks.
    for (long i = 0; i < 3000 || dbe_btree_getheight(t_) < 3; i++) {
        for (int v = static_cast<int>(rng() % 4); v >= 0; v--) {
            keybytes k = mkkey(name(3 * i), static_cast<ss_int4_t>(1 + rng() % 9), rng() % 2 == 0);
            if (ref.insert(k).second) {
                insert(k);
            }
        }
    }
    ASSERT_GE(dbe_btree_getheight(t_), 3);
    long top = 3 * static_cast<long>(ref.size());
    auto next = [](dbe_btrsea_t* sea, std::size_t n) { return nextn(sea, n); };
    auto fresh = [this](const keybytes& k, std::size_t n) { return freshn(k, n); };
    search s(t_, nullptr, nullptr);
    long at = 0;
    int taken = 0;
    for (int round = 0; round < 3; round++) {
        at = 0;
        s.kc.kc_beginkey = nullptr;
        dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
        (void)next(&s.sea, 1);
        while (at < top) {
            // A begin a few names on (now and then the same name again):
            // present or absent, any writer, with or without the mark.
            at += static_cast<long>(rng() % (round == 0 ? 4 : round == 1 ? 12 : 40));
            keybytes k = mkkey(name(at + static_cast<long>(rng() % 3 == 0)), static_cast<ss_int4_t>(rng() % 11),
                               rng() % 2 == 0);
            std::size_t n = 1 + (rng() % 4 == 0 ? rng() % 5 : 0);
            std::vector<keybytes> want = fresh(k, n);
            if (dbe_btrsea_restartinleaf(&s.sea, K(k))) {
                taken++;
            } else {
                s.kc.kc_beginkey = K(k);
                dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
            }
            ASSERT_EQ(next(&s.sea, n), want) << "round " << round << " at " << at;
        }
    }
    EXPECT_GT(taken, 1000);
    // The edges, in the second leaf: all[first..last].
    std::vector<keybytes> all = asvec(ref);
    std::size_t first = 0;
    std::size_t last = 0;
    secondleaf(&s, &first, &last);
    if (HasFatalFailure()) return;
    ASSERT_GT(last, first + 8);
    using keys = std::vector<keybytes>;
    auto restartin = [&](const keybytes& k) { EXPECT_TRUE(dbe_btrsea_restartinleaf(&s.sea, K(k))); };
    s.kc.kc_beginkey = K(all[first]);
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
    EXPECT_EQ(next(&s.sea, 1), keys{all[first]});
    // At the key value the cursor stands on.
    restartin(all[first]);
    EXPECT_EQ(next(&s.sea, 2), (keys{all[first], all[first + 1]}));
    restartin(all[first + 3]);
    restartin(all[first + 3]);
    EXPECT_EQ(next(&s.sea, 1), keys{all[first + 3]});
    // After a backward step.
    EXPECT_EQ(next(&s.sea, 2), (keys{all[first + 4], all[first + 5]}));
    dbe_srk_t* srk;
    ASSERT_EQ(dbe_btrsea_prev(&s.sea, &srk), DBE_RC_FOUND);
    EXPECT_EQ(bytes_of(dbe_srk_getkey(srk)), all[first + 4]);
    restartin(all[first + 6]);
    EXPECT_EQ(next(&s.sea, 1), keys{all[first + 6]});
    // Twice in a row, the second ahead of the first's begin.
    restartin(all[first + 7]);
    restartin(all[last]);
    EXPECT_EQ(next(&s.sea, 2), (keys{all[last], all[last + 1]}));
}

// Restarts in the held leaf near the ends of leaves take the leaf only
// where its bounds hold the begin: ascending begins as a storage probe
// makes them (the leaf's last key value, just after it, the next leaf's
// first one), through both restarts, each answer against a cursor made
// afresh; with inserts between them.  The edges: a begin past every key
// value of the held leaf is refused; in the last leaf, with no bound above
// it, the range's end decides.
TEST_F(dbe6bsea_cursor, RestartNearTheEndsOfLeavesAnswersAsAFreshCursor) {
    keyset ref;
    fillnumbered(&ref, 6000, 23, 1500);
    search s(t_, nullptr, nullptr);
    // The leaves' last key values, from a walk over the whole tree.
    std::vector<keybytes> all = asvec(ref);
    std::vector<std::size_t> lasts;
    {
        search w(t_, nullptr, nullptr);
        dbe_srk_t* srk;
        for (std::size_t i = 0; dbe_btrsea_next(&w.sea, &srk) == DBE_RC_FOUND; i++) {
            if ((dbe_srk_getposflags(srk) & 2) != 0) lasts.push_back(i);
        }
    }
    ASSERT_GT(lasts.size(), 20u);
    auto numof = [&](const keybytes& k) {
        const va_t* f = vtpl_getva_at(dbe_bkey_getvtpl(K(k)), 1);
        va_index_t len = 0;
        const ss_byte_t* d = va_getdata(f, &len);
        return std::stol(std::string(reinterpret_cast<const char*>(d) + 1, len - 1));
    };
    std::mt19937 rng(4409);
    int taken = 0;
    int refused = 0;
    for (int round = 0; round < 2; round++) {
        s.kc.kc_beginkey = nullptr;
        s.kc.kc_endkey = nullptr;
        dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
        (void)nextn(&s.sea, 1);
        keybytes end;
        long at = 0;
        for (std::size_t li = 0; li < lasts.size(); li++) {
            long edge = numof(all[lasts[li]]);
            // A few begins up to the leaf's end: before it, at its last key
            // value, the number after it (absent), the next stored one.
            for (long b : {edge - 2 * static_cast<long>(rng() % 6), edge, edge + 1, edge + 2}) {
                if (b < at) continue;
                at = b;
                keybytes k = numkey(b);
                std::size_t n = 1 + rng() % 3;
                // A new range's end, or the end in force kept (a restart in
                // the leaf keeps it, none at first: the whole tree).
                bool range = rng() % 2 == 0;
                if (range) {
                    end = numkey(b + static_cast<long>(rng() % 8));
                }
                const dbe_bkey_t* e = end.empty() ? nullptr : K(end);
                std::vector<keybytes> want;
                {
                    search f(t_, K(k), e);
                    want = nextn(&f.sea, n);
                }
                bool ok = range ? dbe_btrsea_restartrange(&s.sea, K(k), e) : dbe_btrsea_restartinleaf(&s.sea, K(k));
                (ok ? taken : refused)++;
                if (!ok) {
                    s.kc.kc_beginkey = K(k);
                    s.kc.kc_endkey = e;
                    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
                }
                ASSERT_EQ(nextn(&s.sea, n), want) << "round " << round << " leaf " << li << " begin " << b;
            }
        }
        // Between the rounds writes move the leaves' ends (the rounds'
        // edges are those of the first): splits and leaves that grew.
        for (int w = 0; w < 400; w++) {
            keybytes x = numkey(static_cast<long>(rng() % 12000) | 1);
            if (ref.insert(x).second) insert(x);
        }
        all = asvec(ref);
    }
    EXPECT_GT(taken, 100);
    EXPECT_GT(refused, 20);
    // The edges, in the second leaf all[first..last] and in the last leaf.
    std::size_t first = 0;
    std::size_t last = 0;
    secondleaf(&s, &first, &last);
    if (HasFatalFailure()) return;
    ASSERT_GT(last, first + 4);
    using keys = std::vector<keybytes>;
    auto restartin = [&](const keybytes& k, bool want) { EXPECT_EQ(dbe_btrsea_restartinleaf(&s.sea, K(k)), want); };
    s.kc.kc_beginkey = K(all[first]);
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
    EXPECT_EQ(nextn(&s.sea, 1), keys{all[first]});
    restartin(all[last], true);
    EXPECT_EQ(nextn(&s.sea, 2), (keys{all[last], all[last + 1]}));
    // The walk went on into the third leaf: its first key value is held
    // there; the second leaf's last one lies below its bounds.
    restartin(all[last], false);
    s.kc.kc_beginkey = K(all[last - 1]);
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
    EXPECT_EQ(nextn(&s.sea, 1), keys{all[last - 1]});
    // Past every key value of the held leaf: the compare with the bound
    // refuses.
    restartin(all[last + 1], false);
    // The last leaf: no bound above it, the end decides by its compare.
    s.kc.kc_beginkey = K(all[all.size() - 3]);
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
    EXPECT_EQ(nextn(&s.sea, 1), keys{all[all.size() - 3]});
    restartin(all.back(), true);
    EXPECT_EQ(nextn(&s.sea, 2), keys{all.back()});
}

// A restart over a new range [k, end) in the held leaf hands out what a
// cursor made afresh over [k, end) hands out.  It needs the leaf's own
// upper bound, also when the old range ended before it: a cursor over a
// short range inside one leaf restarts at the leaf's last key value with a
// far end and walks on into the next leaf, and refuses a key value at or
// past that bound.  Randomised against fresh cursors: short ranges (ends
// before the leaf's bound), long ones, restarts behind, with inserts and
// deletes (splits, emptied leaves taken out) between the restarts.
TEST_F(dbe6bsea_cursor, RestartOverANewRangeAnswersAsAFreshCursor) {
    keyset ref;
    fillnumbered(&ref, 6000, 17, 1500);
    auto mk = [&](long n) { return numkey(n); };
    auto next = [](dbe_btrsea_t* sea) { return walk(sea); };
    search s(t_, K(mk(0)), K(mk(1)));
    (void)next(&s.sea);
    auto restart = [&](const keybytes& k, const keybytes& e) { return restartby(&s, dbe_btrsea_restartrange, k, e); };
    int taken = 0;
    int refused = 0;
    restartagainstfresh(&ref, &s, restart, restartplan{171, 600, 12000, 6, 60, 800, 40, 300, 4, 30, true},
                        &taken, &refused);
    if (HasFatalFailure()) return;
    EXPECT_GT(taken, 200);
    EXPECT_GT(refused, 50);
    // A short range inside the second leaf: the leaf's bound is known
    // though it lies beyond the range's end.
    std::vector<keybytes> all = asvec(ref);
    std::size_t first = 0;
    std::size_t last = 0;
    secondleaf(&s, &first, &last);
    if (HasFatalFailure()) return;
    ASSERT_GT(last, first + 2);
    keybytes far = mkkey("zz", 0, false, std::string(12, 'p'));
    EXPECT_TRUE(restart(all[first], all[first + 1]));  // the held leaf
    EXPECT_EQ(next(&s.sea), (std::vector<keybytes>{all[first], all[first + 1]}));
    EXPECT_FALSE(dbe_btrsea_restartrange(&s.sea, K(all[first - 1]), K(far)));
    EXPECT_FALSE(dbe_btrsea_restartrange(&s.sea, K(all[last + 1]), K(far)));
    ASSERT_TRUE(dbe_btrsea_restartrange(&s.sea, K(all[last]), K(far)));
    std::vector<keybytes> rest(all.begin() + static_cast<long>(last), all.end());
    EXPECT_EQ(next(&s.sea), rest);
    // Held in the last leaf: no bound above it, any later key value is in it.
    EXPECT_TRUE(dbe_btrsea_restartrange(&s.sea, K(all.back()), K(far)));
    EXPECT_EQ(next(&s.sea), (std::vector<keybytes>{all.back()}));
    EXPECT_TRUE(dbe_btrsea_restartrange(&s.sea, K(far), K(far)));
    EXPECT_EQ(next(&s.sea), (std::vector<keybytes>{}));
    // That seek found every key value of the leaf below its begin: the same
    // begin and a later one find so again without a seek.
    EXPECT_TRUE(dbe_btrsea_restartrange(&s.sea, K(far), K(far)));
    EXPECT_TRUE(s.sea.bs_nc.nc_atbegin);
    EXPECT_EQ(next(&s.sea), (std::vector<keybytes>{}));
    keybytes farther = mkkey("zzz", 0, false, std::string(12, 'p'));
    EXPECT_TRUE(dbe_btrsea_restartrange(&s.sea, K(farther), K(farther)));
    EXPECT_TRUE(s.sea.bs_nc.nc_atbegin);
    EXPECT_EQ(next(&s.sea), (std::vector<keybytes>{}));
    // A released leaf or a write into the held one: refused.
    ASSERT_FALSE(restart(all[first], all[first + 1]));
    (void)next(&s.sea);
    dbe_btrsea_releasenode(&s.sea);
    EXPECT_FALSE(dbe_btrsea_restartrange(&s.sea, K(all[first + 1]), K(far)));
    ASSERT_FALSE(restart(all[first], all[first + 1]));
    (void)next(&s.sea);
    ASSERT_EQ(dbe_btree_delete(t_, K(all[first + 1])), 0);
    EXPECT_FALSE(dbe_btrsea_restartrange(&s.sea, K(all[first]), K(far)));
}

// A restart whose descent starts at the level-1 node of the last forward
// descent (dbe_btrsea_restartfromparent) hands out what a fresh cursor over
// the new range hands out, also when the walk then steps on from leaf to
// leaf (those descents start there too while they stay in its part of the
// tree).  It is refused below the part of the node's subtree that descent
// knew of, at or past the limit the levels above set, after the tree
// changed its shape (a split, a leaf taken out).  Randomised against fresh cursors with inserts
// and deletes between the restarts.
TEST_F(dbe6bsea_cursor, RestartFromTheParentAnswersAsAFreshCursor) {
    keyset ref;
    fillnumbered(&ref, 8000, 19, 2000);
    auto mk = [&](long n) { return numkey(n); };
    auto next = [](dbe_btrsea_t* sea) { return walk(sea); };
    search s(t_, K(mk(0)), K(mk(1)));
    (void)next(&s.sea);
    auto restart = [&](const keybytes& k, const keybytes& e) { return restartby(&s, dbe_btrsea_restartfromparent, k, e); };
    int taken = 0;
    int refused = 0;
    restartagainstfresh(&ref, &s, restart, restartplan{191, 800, 16000, 10, 200, 3000, 100, 600, 6, 20, false},
                        &taken, &refused);
    if (HasFatalFailure()) return;
    EXPECT_GT(taken, 200);
    EXPECT_GT(refused, 40);
    // The edges: a fresh cursor over a short range, then restarts below its
    // begin (refused), far ahead (past the first level-1 node: refused), in
    // the next leaves under the same node (taken), and after a split.
    std::vector<keybytes> all = asvec(ref);
    keybytes far = mkkey("zz", 0, false, std::string(12, 'p'));
    s.kc.kc_beginkey = K(all[10]);
    s.kc.kc_endkey = K(all[11]);
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
    EXPECT_EQ(next(&s.sea), (std::vector<keybytes>{all[10], all[11]}));
    EXPECT_FALSE(dbe_btrsea_restartfromparent(&s.sea, K(all[9]), K(far)));
    EXPECT_FALSE(dbe_btrsea_restartfromparent(&s.sea, K(all[all.size() - 2]), K(far)));
    ASSERT_TRUE(dbe_btrsea_restartfromparent(&s.sea, K(all[60]), K(all[70])));
    EXPECT_EQ(next(&s.sea), std::vector<keybytes>(all.begin() + 60, all.begin() + 71));
    ASSERT_TRUE(dbe_btrsea_restartfromparent(&s.sea, K(all[12]), K(far)));
    EXPECT_EQ(next(&s.sea), std::vector<keybytes>(all.begin() + 12, all.end()));
    s.kc.kc_beginkey = K(all[10]);
    s.kc.kc_endkey = K(all[11]);
    dbe_btrsea_reinit(&s.sea, t_, &s.kc, nullptr, false, false, 0, false);
    (void)next(&s.sea);
    // Inserts until a leaf splits: the tree changed its shape.
    long added = 0;
    ss_uint8_t shape = dbe_btree_getshape(t_);
    while (dbe_btree_getshape(t_) == shape) {
        keybytes x = mkkey("k0000001x" + std::to_string(added++), 0, false, std::string(12, 'p'));
        ASSERT_TRUE(ref.insert(x).second);
        insert(x);
    }
    EXPECT_FALSE(dbe_btrsea_restartfromparent(&s.sea, K(all[12]), K(far)));
}

// A seek of a key value finds the first key values a fresh cursor from it
// hands out: fewer than asked only at the end of the tree's last leaf
// (where the cursor ends too) or of another leaf (where the cursor goes
// on).  Seeks at random over a tree three levels deep, then ascending ones
// with inserts at the end of the tree (its last leaf splits), each taken
// once remembering the last leaf and once descending every time, then
// again after the file is opened anew (the leaves not yet placed).
TEST_F(dbe6bsea_cursor, SeekFindsWhatAFreshCursorHandsOutFirst) {
    keyset ref;
    fillnumbered(&ref, 6000, 17, 1500);
    const long top = 2 * 6000;
    dbe_bkey_t* keys[2] = {dbe_bkey_init(&ki_), dbe_bkey_init(&ki_)};
    // The key value sought: "k" and x in seven digits, delete-marked now
    // and then (it comes before the stored one of its name).
    auto sought = [&](long x, bool del) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "k%07ld", x);
        return mkkey(buf, 0, del, std::string(12, 'p'));
    };
    int fewer = 0;
    int lasts = 0;
    auto check = [&](const keybytes& k, int n, dbe_btrsea_seeklast_t* sl) {
        bool last = false;
        int found = dbe_btrsea_seek(t_, sl, K(k), n, keys, &last);
        ASSERT_GE(found, 0);
        std::vector<keybytes> want = freshn(k, static_cast<std::size_t>(n) + 1);
        ASSERT_LE(static_cast<std::size_t>(found), want.size());
        std::vector<keybytes> got;
        for (int i = 0; i < found; i++) got.push_back(bytes_of(keys[i]));
        EXPECT_EQ(got, std::vector<keybytes>(want.begin(), want.begin() + found));
        if (found < n) {
            EXPECT_EQ(last, want.size() == got.size());
            fewer++;
        }
        lasts += last ? 1 : 0;
    };
    std::mt19937 rng(29);
    for (int i = 0; i < 600; i++) {
        long x = static_cast<long>(rng() % (top + 6)) - 3;
        check(sought(x, rng() % 2 == 0), 1 + static_cast<int>(rng() % 2), nullptr);
    }
    EXPECT_GT(fewer, 5);
    EXPECT_GT(lasts, 0);
    // Ascending: key values appended, each sought with and without the
    // remembered leaf, and now and then a lower one sought.
    dbe_btrsea_seeklast_t sl{};
    const long hits = go_.go_hooks.h_nseeklast;
    long x = top;
    ss_uint8_t shape = dbe_btree_getshape(t_);
    int splits = 0;
    for (int i = 0; i < 1500; i++) {
        x += 1 + static_cast<long>(rng() % 3);
        if (rng() % 3 != 0) {
            keybytes k = sought(x, false);
            ASSERT_TRUE(ref.insert(k).second);
            insert(k);
        }
        long at = rng() % 16 == 0 ? static_cast<long>(rng() % static_cast<unsigned long>(x)) : x - 2;
        keybytes k = sought(at, rng() % 2 == 0);
        int n = 1 + static_cast<int>(rng() % 2);
        check(k, n, &sl);
        check(k, n, nullptr);
        if (dbe_btree_getshape(t_) != shape) {
            shape = dbe_btree_getshape(t_);
            splits++;
        }
    }
    EXPECT_GT(splits, 3);
    EXPECT_GT(go_.go_hooks.h_nseeklast - hits, 700);
    // The file opened anew: the remembered leaf is read back unplaced, and
    // the seeks descend (and place it) until the next one remembers it.
    dbe_daddr_t root = dbe_btree_done(t_);
    t_ = nullptr;
    reopenfile();
    t_ = dbe_btree_init(&go_, root);
    for (int i = 0; i < 200; i++) {
        long at = i % 4 == 0 ? static_cast<long>(rng() % static_cast<unsigned long>(x)) : x - 40 + i / 5;
        check(sought(at, i % 2 == 0), 2, &sl);
    }
    dbe_btrsea_seeklastdone(&sl);
    for (dbe_bkey_t* k : keys) dbe_bkey_done(k);
}

}  // namespace dbe6bsea_test
