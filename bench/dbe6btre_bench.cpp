// B-tree benchmark (run by `make bench`, never by the test suite): a tree
// whose blocks all stay in the cache, against std::set over the same key
// values with the same order (dbe_bkey_compare), as ratios measured in the
// same run:
//   1. 1,000,000 inserts in random order;
//   2. 1,000,000 inserts in ascending order (the sequential split window);
//   3. a search cursor scan of the whole tree against iterating the set;
//   4. bounded point searches (begin = end = a stored key value) in random
//      order against std::set::find: a cursor made and freed per search
//      (init, next, done) and one cursor re-initialised per search;
// and, after each load, the number of leaves and their average fill.
// The tree pays for the descent, the node search and the key compression
// of every insert and for the expansion of every key value of a scan; the
// set pays a heap allocation per insert and a pointer chase per step.
//
// Usage: dbe6btre_bench [scratch directory] [key count]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/dbe6bsea.h"
#include "engine/dbe8clst.h"
#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"
#include "services/ssqmem.h"
#include "services/su0svfil.h"
#include "services/su0vfil.h"
#include "types/uti0vai.h"

namespace {

constexpr unsigned BS = 8192;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct keyorder {
    bool operator()(const dbe_bkey_t* a, const dbe_bkey_t* b) const { return dbe_bkey_compare(a, b) < 0; }
};

// A database file with a cache of nslot blocks, its lists and a new tree.
struct treefile {
    su_svf_t* svf;
    dbe_cache_t* cache;
    dbe_freelist_t* fl;
    dbe_chlist_t* cl;
    dbe_gobj_t go{};
    dbe_btree_t* tree;
    treefile(const std::string& name, unsigned nslot, dbe_bkeyinfo_t* ki, dbe_trxbuf_t* tb) {
        std::remove(name.c_str());
        svf = su_svf_init(BS, 0);
        if (su_svf_addfile(svf, name.c_str(), 2147483647L, true) != 0 || su_svf_extendsize(svf, 4) != 0) {
            std::fprintf(stderr, "bench: cannot open %s\n", name.c_str());
            std::exit(1);
        }
        cache = dbe_cache_init(svf, nslot, 0);
        fl = dbe_freelist_init(svf, cache, DBE_DADDR_NULL, 4, 1000, 4, 1);
        cl = dbe_chlist_init(svf, cache, fl, 1, DBE_DADDR_NULL);
        dbe_freelist_setchlist(fl, cl);
        go.go_blocksize = BS;
        dbe_bnode_setcache(&go, cache);
        go.go_freelist = fl;
        go.go_chlist = cl;
        go.go_cpnum = 1;
        go.go_trxbuf = tb;
        go.go_bkeyinfo = ki;
        tree = dbe_btree_init(&go, DBE_DADDR_NULL);
    }
    ~treefile() {
        (void)dbe_btree_done(tree);
        dbe_chlist_done(cl);
        dbe_freelist_done(fl);
        dbe_cache_done(cache);
        su_svf_done(svf);
    }
};

// Fill of the leaves below node n (held; released here): leaf count and
// bytes in use (headers included).
void leaf_fill(dbe_gobj_t* go, dbe_bnode_t* n, size_t* p_leaves, double* p_used) {
    if (n->n_level == 0) {
        (*p_leaves)++;
        *p_used += DBE_BNODE_HEADERLEN + n->n_len;
        dbe_bnode_release(n, false);
        return;
    }
    std::vector<dbe_daddr_t> child;
    ss_byte_t* p = n->n_keys;
    for (ss_uint4_t i = 0; i < n->n_count; i++) {
        const dbe_bkey_t* k = dbe_bkey_of(p);
        child.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(k)));
        p += dbe_bkey_getlength(k);
    }
    dbe_bnode_release(n, false);
    for (dbe_daddr_t a : child) leaf_fill(go, dbe_bnode_gettrapped(go, a), p_leaves, p_used);
}

// A line with the leaves and their average fill in per cent of the block
// size.
std::string fill_line(const char* what, treefile& f) {
    size_t leaves = 0;
    double used = 0;
    leaf_fill(&f.go, dbe_bnode_gettrapped(&f.go, dbe_btree_getrootaddr(f.tree)), &leaves, &used);
    char line[160];
    std::snprintf(line, sizeof line, "%s %zu leaves, height %d, average leaf fill %.1f %%\n", what,
                  leaves, dbe_btree_getheight(f.tree), 100.0 * used / (static_cast<double>(leaves) * BS));
    return line;
}

// Seconds for inserting keys in the given order into a tree and into a set.
void bench_insert(const std::string& dir, const char* what, std::string* fill,
                  const std::vector<dbe_bkey_t*>& order, dbe_bkeyinfo_t* ki, dbe_trxbuf_t* tb, double* t_tree,
                  double* t_set, double* t_scan, double* t_iter, double* t_point = nullptr) {
    treefile f(dir + "/tree.db", 16384, ki, tb);
    double t0 = seconds();
    for (const dbe_bkey_t* k : order) {
        if (dbe_btree_insert(f.tree, k, nullptr) != 0) {
            std::fprintf(stderr, "bench: insert failed\n");
            std::exit(1);
        }
    }
    double t1 = seconds();
    std::set<const dbe_bkey_t*, keyorder> set;
    for (const dbe_bkey_t* k : order) set.insert(k);
    double t2 = seconds();
    *fill = fill_line(what, f);
    *t_tree = t1 - t0;
    *t_set = t2 - t1;
    if (t_scan == nullptr) {
        return;
    }
    // The scan: every key value handed out, its length read.
    unsigned long sum = 0;
    size_t n = 0;
    double t3 = seconds();
    dbe_btrsea_keycons_t kc{nullptr, nullptr, nullptr, nullptr};
    dbe_btrsea_t sea;
    dbe_btrsea_init(&sea, f.tree, &kc, nullptr, false, false, 0, false);
    dbe_srk_t* srk;
    while (dbe_btrsea_next(&sea, &srk) == DBE_RC_FOUND) {
        sum += dbe_bkey_getlength(dbe_srk_getkey(srk));
        n++;
    }
    dbe_btrsea_done(&sea);
    double t4 = seconds();
    unsigned long sum2 = 0;
    for (const dbe_bkey_t* k : set) sum2 += dbe_bkey_getlength(k);
    double t5 = seconds();
    if (n != set.size() || sum != sum2) {
        std::fprintf(stderr, "bench: the scan found %zu key values, the set holds %zu\n", n, set.size());
        std::exit(1);
    }
    *t_scan = t4 - t3;
    *t_iter = t5 - t4;
    if (t_point == nullptr) {
        return;
    }
    // Point searches over a sample in random order; t_point gets the
    // fresh-cursor, the re-initialised-cursor and the set's seconds, the
    // number of searches and the allocations per search of both cursors.
    std::vector<const dbe_bkey_t*> probes(order.begin(), order.end());
    std::shuffle(probes.begin(), probes.end(), std::mt19937(7));
    probes.resize(std::min<size_t>(probes.size(), 200000));
    double allocs[2];
    auto point = [&](bool keep) {
        size_t found = 0;
        size_t a0 = SsQmemAllocCount();
        double s0 = seconds();
        dbe_btrsea_keycons_t pk{nullptr, nullptr, nullptr, nullptr};
        dbe_btrsea_t ps;
        for (size_t i = 0; i < probes.size(); i++) {
            pk.kc_beginkey = probes[i];
            pk.kc_endkey = probes[i];
            if (keep && i > 0) {
                dbe_btrsea_reinit(&ps, f.tree, &pk, nullptr, false, false, 0, false);
            } else {
                dbe_btrsea_init(&ps, f.tree, &pk, nullptr, false, false, 0, false);
            }
            dbe_srk_t* psrk;
            int rc;
            while ((rc = dbe_btrsea_next(&ps, &psrk)) == DBE_RC_NOTFOUND) {
            }
            found += rc == DBE_RC_FOUND;
            if (!keep || i + 1 == probes.size()) {
                dbe_btrsea_done(&ps);
            }
        }
        if (found != probes.size()) {
            std::fprintf(stderr, "bench: %zu of %zu point searches found their key\n", found, probes.size());
            std::exit(1);
        }
        double t = seconds() - s0;
        allocs[keep ? 1 : 0] = static_cast<double>(SsQmemAllocCount() - a0) / static_cast<double>(probes.size());
        return t;
    };
    t_point[0] = point(false);
    t_point[1] = point(true);
    t_point[4] = allocs[0];
    t_point[5] = allocs[1];
    size_t hits = 0;
    double s0 = seconds();
    for (const dbe_bkey_t* k : probes) hits += set.find(k) != set.end();
    t_point[2] = seconds() - s0;
    t_point[3] = static_cast<double>(probes.size());
    if (hits != probes.size()) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(argc > 1 ? argv[1] : (tmp != nullptr ? tmp : "/tmp")) + "/tav_treebench.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        std::fprintf(stderr, "bench: cannot make a scratch directory\n");
        return 1;
    }
    size_t nkeys = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
    dbe_db_registermessages();
    (void)su_vfh_globalinit(30);
    dbe_bkeyinfo_t ki;
    dbe_bkey_initbkeyinfo(&ki, dbe_bnode_maxkeylen(BS));
    dbe_trxbuf_t* tb = dbe_trxbuf_init(101, 0);
    // Key values of a secondary index: key id, a text column, the row
    // number, and the writer's statement.
    std::vector<dbe_bkey_t*> keys;
    std::mt19937 rng(42);
    for (size_t i = 0; i < nkeys; i++) {
        ss_byte_t buf[256];
        vtpl_t* t = vtpl_setempty(vtpl_of(buf));
        ss_byte_t va[VA_LONGBUFSIZE];
        va_setlong(va_of(va), 8000);
        vtpl_appva(t, va_of(va));
        char s[48];
        int n = std::snprintf(s, sizeof s, "name-%06u", static_cast<unsigned>(rng() % 200000));
        ss_byte_t sva[64];
        va_setdata(va_of(sva), s, static_cast<va_index_t>(n + 1));
        vtpl_appva(t, va_of(sva));
        va_setlong(va_of(va), static_cast<ss_int4_t>(i));
        vtpl_appva(t, va_of(va));
        keys.push_back(dbe_bkey_initleaf(&ki, 0, static_cast<ss_int4_t>(1000 + i % 50), t));
    }
    std::vector<dbe_bkey_t*> asc = keys;
    std::sort(asc.begin(), asc.end(), keyorder());
    double rt, rs, at, as, sc, it, pt[6];
    std::string rfill, afill;
    bench_insert(dir, "after random inserts:   ", &rfill, keys, &ki, tb, &rt, &rs, nullptr, nullptr);
    bench_insert(dir, "after ascending inserts:", &afill, asc, &ki, tb, &at, &as, &sc, &it, pt);
    std::printf("B-tree, %zu key values, %u-byte blocks, all cached:\n", nkeys, BS);
    std::printf("random inserts:    tree %.3f s, std::set %.3f s; ratio %.2f\n", rt, rs, rt / rs);
    std::printf("ascending inserts: tree %.3f s, std::set %.3f s; ratio %.2f\n", at, as, at / as);
    std::printf("cursor scan:       tree %.3f s, set iteration %.3f s; ratio %.2f\n", sc, it, sc / it);
    std::printf("%.0f point searches: init/next/done %.3f s, re-initialised cursor %.3f s, std::set::find %.3f s;"
                " ratios %.2f and %.2f\n",
                pt[3], pt[0], pt[1], pt[2], pt[0] / pt[2], pt[1] / pt[2]);
    std::printf("allocations per point search: init/next/done %.2f, re-initialised cursor %.2f\n", pt[4], pt[5]);
    std::printf("%s%s", rfill.c_str(), afill.c_str());
    for (dbe_bkey_t* k : keys) dbe_bkey_done(k);
    dbe_trxbuf_done(tb);
    su_vfh_globaldone();
    std::remove((dir + "/tree.db").c_str());
    rmdir(dir.c_str());
    return 0;
}
