// Saved search aids: a node object the cache lets go leaves its samples in
// the cache's store, and a node object over the same bytes read back takes
// them over.  A randomised run of one B-tree in a cache of few slots
// (inserts, deletes with splits and emptied leaves, lookups, seeks that
// leave samples, checkpoints that relocate, evictions all the time) is made
// twice from one seed, with the store and with it switched off: every
// answer, and the image of every node an operation reached, must be the
// same.  Then the edges: an aid that fits, one that keeps every second
// sample and one that does not fit; bytes changed on the file behind the
// cache (another node's image, one key byte, a damaged block) and a block
// freed and given to another node, whose reads must not take the old aid.
//
// TAV_LONG_TESTS=1 runs many more steps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbe6btre_filefx.h"
#include "engine/dbe6bnod.h"
#include "engine/dbe6btre.h"
#include "types/uti0vai.h"
#include "types/va_testutil.h"

namespace {

typedef std::vector<ss_byte_t> kbytes;

const dbe_bkey_t* KB(const kbytes& b) { return dbe_bkey_of(b.data()); }

struct fullkey_t {
    alignas(8) ss_byte_t b[11000];
    dbe_bkey_t* k() { return dbe_bkey_of(b); }
};

class dbe6bnod_saved : public dbe6btre_treefile {
protected:
    void TearDown() override {
        dbe_bnode_setaidstore(true);
        dbe_bnode_setindexcheck(false);
        dbe6btre_treefile::TearDown();
    }

    kbytes leafkey(const std::string& text) {
        ss_byte_t b[VA_LONGBUFSIZE];
        vatest::tuple t{vatest::fields_t{}};
        dynvtpl_appva(&t.t, va_setlong(va_of(b), 8000));
        dynva_t va = nullptr;
        dynva_setdata(&va, text.data(), static_cast<va_index_t>(text.size()));
        dynvtpl_appva(&t.t, va);
        dynva_free(&va);
        dbe_bkey_t* k = dbe_bkey_initnotrxleaf(&ki_, t.get());
        kbytes out(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
        dbe_bkey_done(k);
        return out;
    }
    static std::string numbered(const std::string& prefix, unsigned v) {
        char b[16];
        std::snprintf(b, sizeof b, "%06u", v);
        return prefix + b;
    }
    // The same with a tail of its own after the number (keys that share
    // little, for a tree of many leaves).
    static std::string tailed(const std::string& prefix, unsigned v) {
        std::string s = numbered(prefix, v);
        unsigned h = v * 2654435761u;
        for (int j = 0; j < 16; j++, h = h * 1103515245u + 12345u) s += static_cast<char>('a' + (h >> 16) % 26);
        return s;
    }

    // ---- the differential run ----------------------------------------------------------

    // One leaf seek as a cursor makes it: the descent, the search with the
    // predecessor's place, and the key value found left as a sample.  The
    // answer and the leaf's image (its digest) go to the log.
    void seek(const kbytes& k, std::string* log) {
        dbe_daddr_t addr = dbe_btree_getrootaddr(t_);
        dbe_bnode_t* n = bnode_get(&go_, addr, DBE_CACHE_READONLY);
        while (dbe_bnode_getlevel(n) > 0) {
            addr = dbe_bnode_findchild(n, KB(k), 1);
            dbe_bnode_release(n, false);
            n = bnode_get(&go_, addr, DBE_CACHE_READONLY);
        }
        dbe_bkey_search_t s;
        int cmp = 0;
        ss_byte_t* pos = nullptr;
        ss_byte_t* prev = nullptr;
        ss_uint4_t i = dbe_bnode_searchprev(n, &s, KB(k), DBE_BKEY_CMP_ALL, &cmp, &pos, &prev);
        ss_byte_t* keys = dbe_bnode_getkeydata(n);
        char line[160];
        std::snprintf(line, sizeof line, "seek leaf %lu i %u cmp %d pos %ld prev %ld image %llx\n",
                      static_cast<unsigned long>(addr), i, cmp < 0 ? -1 : cmp > 0 ? 1 : 0,
                      static_cast<long>(pos - keys), prev == nullptr ? -1L : static_cast<long>(prev - keys),
                      static_cast<unsigned long long>(dbe_cache_digest(keys - DBE_BNODE_HEADERLEN, block_)));
        *log += line;
        if (i < dbe_bnode_getcount(n)) {
            dbe_bnode_fullkeyat(n, i, full_.k());
            dbe_bnode_deposit(n, i, pos, full_.k());
        }
        dbe_bnode_release(n, false);
    }

    // The run's log: every answer and the image of every leaf seeked.
    std::string run(unsigned seed, bool store, int nsteps, long* p_nrestore) {
        configure(2048, 21);
        opendb();
        dbe_bnode_setaidstore(store);
        std::mt19937 rng(seed);
        std::set<unsigned> present;
        std::string log;
        static const std::string prefixes[] = {"", "m", std::string(30, 'p')};
        for (int step = 0; step < nsteps; step++) {
            // Half the keys from a narrow hot range: its leaves stay cached
            // long enough to build aids, and are evicted now and then.
            unsigned v = rng() % 2 == 0 ? 500000 + rng() % 300 : rng() % 5000 * 97;
            const std::string& prefix = prefixes[v % 3];
            kbytes k = leafkey(tailed(prefix, v));
            unsigned op = rng() % 10;
            char line[80];
            if (op < 5) {
                int rc = dbe_btree_insert(t_, KB(k), nullptr);
                std::snprintf(line, sizeof line, "%d insert %u: %d\n", step, v, rc);
                present.insert(v);
            } else if (op < 7) {
                int rc = dbe_btree_delete(t_, KB(k));
                std::snprintf(line, sizeof line, "%d delete %u: %d\n", step, v, rc);
                present.erase(v);
            } else if (op < 8) {
                std::snprintf(line, sizeof line, "%d exists %u: %d\n", step, v,
                              dbe_btree_exists(t_, KB(k)) ? 1 : 0);
            } else {
                std::snprintf(line, sizeof line, "%d seek %u\n", step, v);
                log += line;
                seek(k, &log);
                line[0] = 0;
            }
            log += line;
            if (step % 400 == 399) {
                checkpoint();
            }
        }
        EXPECT_TRUE(dbe_btree_check(t_, true));
        // Every leaf in key order, each seeked: the final images.
        for (unsigned v : present) {
            seek(leafkey(tailed(prefixes[v % 3], v)), &log);
        }
        long nsave = 0;
        dbe_bnode_aidstorestats(go_.go_cache, &nsave, p_nrestore);
        closedb();
        dbe_cfg_done(cfg_);
        cfg_ = nullptr;
        su_inifile_done(ini_);
        ini_ = nullptr;
        EXPECT_EQ(std::remove("t.db"), 0);
        return log;
    }

    // ---- single nodes ------------------------------------------------------------------

    // A leaf of count key values prefix + 2 * j (j = 0 ..), released.
    dbe_daddr_t makeleaf(const std::string& prefix, unsigned count) {
        int rc = 0;
        dbe_bnode_t* n = dbe_bnode_create(&go_, &rc);
        EXPECT_EQ(rc, 0);
        for (unsigned j = 0; j < count; j++) {
            EXPECT_EQ(dbe_bnode_insertkey(n, KB(leafkey(numbered(prefix, 2 * j))), nullptr, nullptr), 0);
        }
        dbe_daddr_t a = dbe_bnode_getaddr(n);
        dbe_bnode_release(n, false);
        return a;
    }
    // Every search of leaf a answers as its key values prefix + 2 * j say:
    // each one found, each gap between two stopping at the upper one.
    void expect_searches(dbe_bnode_t* n, const std::string& prefix, unsigned count, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(dbe_bnode_getcount(n), count);
        ss_byte_t* p = dbe_bnode_getkeydata(n);
        for (unsigned j = 0; j < count; j++) {
            for (unsigned odd = 0; odd < 2; odd++) {
                dbe_bkey_search_t s;
                int cmp = 7;
                ss_byte_t* pos = nullptr;
                ss_uint4_t want = odd == 0 ? j : j + 1;
                ss_uint4_t i = dbe_bnode_search(n, &s, KB(leafkey(numbered(prefix, 2 * j + odd))),
                                                DBE_BKEY_CMP_ALL, &cmp, &pos);
                ASSERT_EQ(i, want) << "probe " << 2 * j + odd;
                ASSERT_EQ(cmp, odd == 0 ? 0 : want == count ? 1 : -1) << "probe " << 2 * j + odd;
                ss_byte_t* walked = p;
                for (ss_uint4_t m = 0; m < i; m++) walked += dbe_bkey_getlength(dbe_bkey_of(walked));
                ASSERT_EQ(pos, walked) << "probe " << 2 * j + odd;
            }
        }
    }
    // Searches leaf a often (its aid: the samples its inserts left, or
    // built); the number of its samples, its state in *p_state.
    ss_uint4_t buildaid(dbe_daddr_t a, const std::string& prefix, unsigned count, int* p_state = nullptr) {
        dbe_bnode_t* n = bnode_get(&go_, a, DBE_CACHE_READONLY);
        for (int r = 0; r < 3; r++) expect_searches(n, prefix, count, "building");
        ss_uint4_t ns = 0;
        int st = dbe_bnode_aidstate(n, &ns);
        EXPECT_TRUE(st == 1 || st == 3) << st;
        if (p_state != nullptr) *p_state = st;
        dbe_bnode_release(n, false);
        return ns;
    }
    // Reaches enough other blocks that every other node leaves the cache.
    void evictall() {
        if (fillers_.empty()) {
            for (int j = 0; j < 28; j++) fillers_.push_back(makeleaf("f", 3));
        }
        for (dbe_daddr_t f : fillers_) dbe_bnode_release(bnode_get(&go_, f, DBE_CACHE_READONLY), false);
    }
    long nrestore() {
        long ns = 0;
        long nr = 0;
        dbe_bnode_aidstorestats(go_.go_cache, &ns, &nr);
        return nr;
    }
    // The aid of a freshly read node a: its state, samples in *p_n.
    int aidofread(dbe_daddr_t a, ss_uint4_t* p_n) {
        dbe_bnode_t* n = bnode_get(&go_, a, DBE_CACHE_READONLY);
        int st = dbe_bnode_aidstate(n, p_n);
        dbe_bnode_release(n, false);
        return st;
    }
    std::vector<ss_byte_t> fileblock(dbe_daddr_t a) {
        std::vector<ss_byte_t> b(block_);
        std::size_t nread = 0;
        EXPECT_EQ(su_svf_read(fi()->fi_svf, a, b.data(), block_, &nread), 0);
        return b;
    }
    void putfileblock(dbe_daddr_t a, const std::vector<ss_byte_t>& b) {
        ASSERT_EQ(su_svf_write(fi()->fi_svf, a, b.data(), block_), 0);
    }

    fullkey_t full_;
    std::vector<dbe_daddr_t> fillers_;
};

TEST_F(dbe6bnod_saved, RestoredAidsAnswerAsARunWithoutThem) {
    const int nsteps = std::getenv("TAV_LONG_TESTS") != nullptr ? 40000 : 6000;
    for (unsigned seed : {11u, 12u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        long restored = 0;
        long plainrestored = 0;
        std::string with = run(seed, true, nsteps, &restored);
        std::string plain = run(seed, false, nsteps, &plainrestored);
        EXPECT_GT(restored, 50) << "the run must read nodes back with their saved aids";
        EXPECT_EQ(plainrestored, 0);
        ASSERT_EQ(with.size(), plain.size());
        std::size_t at = 0;
        while (at < with.size() && with[at] == plain[at]) at++;
        ASSERT_EQ(at, with.size()) << "first difference near: " << with.substr(at > 200 ? at - 200 : 0, 400)
                                   << "\nplain: " << plain.substr(at > 200 ? at - 200 : 0, 400);
    }
}

TEST_F(dbe6bnod_saved, AidsThatFitThinnedAndTooLarge) {
    configure(8192, 24);
    opendb();
    struct leafcase {
        std::string prefix;
        unsigned count;
        bool whole;   // every sample saved
        bool none;    // nothing saved
    };
    const leafcase cases[] = {
        {"s", 100, true, false},
        {std::string(100, 'q'), 100, false, false},
        {std::string(360, 'w'), 40, false, true},
    };
    for (const leafcase& c : cases) {
        SCOPED_TRACE("prefix of " + std::to_string(c.prefix.size()));
        dbe_daddr_t a = makeleaf(c.prefix, c.count);
        int builtstate = 0;
        ss_uint4_t built = buildaid(a, c.prefix, c.count, &builtstate);
        ASSERT_GT(built, 2u);
        evictall();
        long before = nrestore();
        ss_uint4_t ns = 0;
        int st = aidofread(a, &ns);
        if (c.none) {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(nrestore(), before);
        } else {
            EXPECT_EQ(st, builtstate);
            EXPECT_EQ(nrestore(), before + 1);
            if (c.whole) {
                EXPECT_EQ(ns, built);
            } else {
                EXPECT_GT(ns, 1u);
                EXPECT_LT(ns, built);
            }
        }
        dbe_bnode_t* n = bnode_get(&go_, a, DBE_CACHE_READONLY);
        expect_searches(n, c.prefix, c.count, "read back");
        dbe_bnode_release(n, false);
    }
}

TEST_F(dbe6bnod_saved, BytesChangedBehindTheCacheTakeNoSavedAid) {
    configure(8192, 24);
    opendb();
    const std::string pa = "a";
    const std::string pb = "bb";
    dbe_daddr_t a = makeleaf(pa, 100);
    dbe_daddr_t b = makeleaf(pb, 90);
    ASSERT_GT(buildaid(a, pa, 100), 2u);
    evictall();
    std::vector<ss_byte_t> image = fileblock(a);
    ss_uint4_t ns = 0;

    // Another sound node's image at a's address.
    putfileblock(a, fileblock(b));
    long before = nrestore();
    EXPECT_EQ(aidofread(a, &ns), 0);
    EXPECT_EQ(nrestore(), before);
    dbe_bnode_t* n = bnode_get(&go_, a, DBE_CACHE_READONLY);
    expect_searches(n, pb, 90, "another node's image");
    dbe_bnode_release(n, false);

    // The saved aid went with the mismatch: a's own bytes back take none.
    evictall();
    putfileblock(a, image);
    EXPECT_EQ(aidofread(a, &ns), 0);
    EXPECT_EQ(nrestore(), before);

    // One byte of one key value changed, the node still sound (its aid
    // saved again first).
    ASSERT_GT(buildaid(a, pa, 100), 2u);
    evictall();
    std::vector<ss_byte_t> changed = fileblock(a);
    ASSERT_EQ(changed, image);
    // The first key value is stored whole: its text's last digit.
    std::size_t first = DBE_BNODE_HEADERLEN;
    std::size_t len = dbe_bkey_getlength(dbe_bkey_of(image.data() + first));
    evictall();
    ASSERT_EQ(changed[first + len - 1], '0');
    changed[first + len - 1] = '1';  // "a000000" becomes "a000001", still below "a000002"
    putfileblock(a, changed);
    before = nrestore();
    EXPECT_EQ(aidofread(a, &ns), 0);
    EXPECT_EQ(nrestore(), before);
    n = bnode_get(&go_, a, DBE_CACHE_READONLY);
    dbe_bkey_search_t s;
    int cmp = 7;
    EXPECT_EQ(dbe_bnode_search(n, &s, KB(leafkey("a000001")), DBE_BKEY_CMP_ALL, &cmp, nullptr), 0u);
    EXPECT_EQ(cmp, 0);
    EXPECT_EQ(dbe_bnode_search(n, &s, KB(leafkey("a000100")), DBE_BKEY_CMP_ALL, &cmp, nullptr), 50u);
    EXPECT_EQ(cmp, 0);
    dbe_bnode_release(n, false);

    // A damaged block is refused as before, saved aid or not.
    evictall();
    putfileblock(a, image);
    ASSERT_GT(buildaid(a, pa, 100), 2u);
    evictall();
    std::vector<ss_byte_t> damaged = image;
    damaged[5] = 0xff;
    damaged[6] = 0xff;  // key data longer than the block
    putfileblock(a, damaged);
    dbe_bnode_setindexcheck(true);
    EXPECT_EQ(dbe_bnode_gettrapped(&go_, a), nullptr);
    dbe_bnode_setindexcheck(false);
}

TEST_F(dbe6bnod_saved, FreedBlockGivenToAnotherNode) {
    configure(8192, 24);
    opendb();
    const std::string pa = "a";
    dbe_daddr_t a = makeleaf(pa, 100);
    ASSERT_GT(buildaid(a, pa, 100), 2u);
    evictall();
    // Read back with its aid, then freed.
    long before = nrestore();
    dbe_bnode_t* n = dbe_bnode_getforupdate(&go_, a);
    EXPECT_EQ(nrestore(), before + 1);
    dbe_bnode_free(n);
    // The next node near a gets a's block: other key values, searched often
    // enough for an aid of its own, evicted and read back.
    int rc = 0;
    dbe_bnode_t* m = dbe_bnode_createnear(&go_, a, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(dbe_bnode_getaddr(m), a);
    const std::string pc = "c";
    for (unsigned j = 0; j < 60; j++) {
        ASSERT_EQ(dbe_bnode_insertkey(m, KB(leafkey(numbered(pc, 2 * j))), nullptr, nullptr), 0);
    }
    dbe_bnode_release(m, false);
    evictall();
    n = bnode_get(&go_, a, DBE_CACHE_READONLY);
    expect_searches(n, pc, 60, "the new node, read back");
    dbe_bnode_release(n, false);
    ASSERT_GT(buildaid(a, pc, 60), 2u);
    evictall();
    before = nrestore();
    n = bnode_get(&go_, a, DBE_CACHE_READONLY);
    EXPECT_EQ(nrestore(), before + 1);
    expect_searches(n, pc, 60, "the new node with its own saved aid");
    dbe_bnode_release(n, false);
}

}  // namespace
