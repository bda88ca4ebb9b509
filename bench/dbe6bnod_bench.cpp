// B-tree node search benchmark (run by `make bench`, never by the test
// suite): the single-pass search of full leaves of prefix-compressed key
// values, against std::lower_bound over the same full key values in a
// sorted vector (the floor), as a ratio measured in the same run.  The
// node search reads each stored key value at most once and most of them
// only by their prefix length; the floor compares whole keys but halves
// the range at each step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/dbe6bnod.h"
#include "services/ssmem.h"
#include "types/uti0vai.h"
#include "types/uti0vtpb.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

dbe_bkey_t* makekey(const dbe_bkeyinfo_t* ki, int keyid, const std::string& s, int trx) {
    ss_byte_t buf[512];
    vtpl_t* t = vtpl_setempty(vtpl_of(buf));
    ss_byte_t idva[VA_LONGBUFSIZE];
    va_setlong(va_of(idva), keyid);
    vtpl_appva(t, va_of(idva));
    ss_byte_t sva[300];
    va_setdata(va_of(sva), s.data(), static_cast<va_index_t>(s.size()));
    vtpl_appva(t, va_of(sva));
    return dbe_bkey_initleaf(ki, 0, trx, t);
}

}  // namespace

int main() {
    const ss_uint4_t bs = 8192;
    dbe_bkeyinfo_t ki;
    dbe_bkey_initbkeyinfo(&ki, dbe_bnode_maxkeylen(bs));
    dbe_gobj_t go;
    std::memset(&go, 0, sizeof go);
    go.go_blocksize = bs;
    go.go_cpnum = 1;
    go.go_bkeyinfo = &ki;
    std::mt19937 rng(42);
    // Keys like a secondary index: key id, then a text column whose values
    // share long prefixes, then the transaction id.
    std::vector<dbe_bkey_t*> keys;
    for (int i = 0; i < 20000; i++) {
        char b[64];
        std::snprintf(b, sizeof b, "customer-%05u-%04u", static_cast<unsigned>(rng() % 3000),
                      static_cast<unsigned>(rng() % 10000));
        keys.push_back(makekey(&ki, 8000, b, static_cast<int>(rng() % 100)));
    }
    auto less = [](const dbe_bkey_t* a, const dbe_bkey_t* b) { return dbe_bkey_compare(a, b) < 0; };
    std::sort(keys.begin(), keys.end(), less);
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [](const dbe_bkey_t* a, const dbe_bkey_t* b) { return dbe_bkey_compare(a, b) == 0; }),
               keys.end());
    // Full leaves filled in order; each remembers its slice of the keys.
    std::vector<std::vector<ss_byte_t>> blocks;
    std::vector<dbe_bnode_t*> nodes;
    std::vector<std::vector<const dbe_bkey_t*>> slices;
    size_t k = 0;
    while (k < keys.size()) {
        blocks.emplace_back(bs);
        dbe_bnode_t* n = dbe_bnode_initnew(nullptr, blocks.back().data(), 10, &go);
        std::vector<const dbe_bkey_t*> slice;
        while (k < keys.size() && dbe_bnode_insertkey(n, keys[k], nullptr, nullptr) == 0) {
            slice.push_back(keys[k]);
            k++;
        }
        nodes.push_back(n);
        slices.push_back(slice);
    }
    // Lookups: random present keys, each searched in its own leaf.
    std::vector<std::pair<size_t, const dbe_bkey_t*>> probes;
    for (int i = 0; i < 200000; i++) {
        size_t leaf = rng() % nodes.size();
        probes.push_back({leaf, slices[leaf][rng() % slices[leaf].size()]});
    }
    size_t found = 0;
    double t0 = now();
    for (auto& p : probes) {
        dbe_bkey_search_t s;
        int cmp;
        ss_uint4_t i = dbe_bnode_search(nodes[p.first], &s, p.second, DBE_BKEY_CMP_ALL, &cmp, nullptr);
        found += (cmp == 0) + (i & 0);
    }
    double t1 = now();
    size_t found2 = 0;
    for (auto& p : probes) {
        const std::vector<const dbe_bkey_t*>& v = slices[p.first];
        auto it = std::lower_bound(v.begin(), v.end(), p.second, less);
        found2 += (it != v.end() && dbe_bkey_compare(*it, p.second) == 0);
    }
    double t2 = now();
    size_t perleaf = keys.size() / nodes.size();
    double ns = (t1 - t0) / probes.size() * 1e9;
    double nsf = (t2 - t1) / probes.size() * 1e9;
    std::printf("node search: %zu leaves of %u bytes, about %zu compressed keys each\n", nodes.size(), bs, perleaf);
    std::printf("node search %.1f ns, lower_bound over full keys %.1f ns; ratio %.2f (found %zu / %zu)\n", ns,
                nsf, ns / nsf, found, found2);
    for (dbe_bnode_t* n : nodes) dbe_bnode_freeobj(n);
    for (dbe_bkey_t* key : keys) dbe_bkey_done(key);
    return found == found2 ? 0 : 1;
}
