// Privilege check benchmark (run by `make bench`, never by the test suite).
//
// A connection's privilege checks after the first on an object: the
// cached entry of tb_priv_getentry and the test of tb_priv_has on it, as
// the relation handle makes them, against su_rbt_search in a tree of as
// many elements keyed by the same ids (the floor: the search the cache
// cannot do without).  The cache is filled first (an administrator's
// entries, which need no database; a cached entry costs the same for
// every user); then 1,000,000 lookups of ids in a fixed pseudo-random
// order run on both sides in rounds taken in turn, each side reported by
// its best round.
//
// Printed: the ratio (checks / floor) and the time per lookup of each.
//
// Usage: tab1priv_bench [objects] [lookups] [rounds]   (default 1000,
// 1000000, 5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "services/su0rbtr.h"
#include "table/tab1priv.h"
#include "types/rs0sysi.h"

namespace {

double wall() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct element {
    long id;
};

int elemcmp(void* a, void* b) {
    long x = static_cast<element*>(a)->id;
    long y = static_cast<element*>(b)->id;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int keycmp(void* key, void* e) {
    long x = *static_cast<long*>(key);
    long y = static_cast<element*>(e)->id;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Object ids as the dictionary gives them: spread over a range.
long idof(long i) { return 10000 + i * 7; }

}  // namespace

int main(int argc, char** argv) {
    long nobj = argc > 1 ? std::atol(argv[1]) : 1000;
    long nlook = argc > 2 ? std::atol(argv[2]) : 1000000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (nobj <= 0 || nlook <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: tab1priv_bench [objects] [lookups] [rounds]\n");
        return 2;
    }

    rs_sysi_t* cd = rs_sysi_init();
    rs_auth_t* auth = rs_auth_create(cd, "BENCH", 1, 1);
    rs_sysi_setauth(cd, auth);
    tb_priv_initcache(cd, auth);
    su_rbt_t* floor = su_rbt_inittwocmp(elemcmp, keycmp, nullptr);
    std::vector<element> elems(static_cast<std::size_t>(nobj));
    for (long i = 0; i < nobj; i++) {
        tb_priv_entry_t* e = nullptr;
        tb_priv_getentry(cd, idof(i), false, &e);
        elems[static_cast<std::size_t>(i)].id = idof(i);
        (void)su_rbt_insert(floor, &elems[static_cast<std::size_t>(i)]);
    }

    std::vector<long> order(static_cast<std::size_t>(nlook));
    unsigned long x = 12345;
    for (long& id : order) {
        x = x * 6364136223846793005UL + 1442695040888963407UL;
        id = idof(static_cast<long>((x >> 33) % static_cast<unsigned long>(nobj)));
    }

    double best_check = 1e30;
    double best_floor = 1e30;
    long sink = 0;
    for (int r = 0; r < rounds; r++) {
        for (int side = 0; side < 2; side++) {
            bool checks = (side == 0) == (r % 2 == 0);
            double t0 = wall();
            if (checks) {
                for (long id : order) {
                    tb_priv_entry_t* e = nullptr;
                    tb_priv_getentry(cd, id, false, &e);
                    sink += tb_priv_has(e, TB_PRIV_INSERT) ? 1 : 0;
                }
            } else {
                for (long id : order) {
                    long key = id;
                    su_rbt_node_t* n = su_rbt_search(floor, &key);
                    sink += n != nullptr ? 1 : 0;
                }
            }
            double t = wall() - t0;
            double& best = checks ? best_check : best_floor;
            if (t < best) {
                best = t;
            }
        }
    }
    if (sink != 2L * rounds * nlook) {
        std::fprintf(stderr, "bench: a lookup missed\n");
        return 1;
    }
    std::printf("tab1priv_bench: %ld cached checks over %ld objects, best of %d rounds\n", nlook, nobj, rounds);
    std::printf("  tb_priv_getentry + tb_priv_has  %8.1f ns per check\n", best_check * 1e9 / nlook);
    std::printf("  su_rbt_search (floor)           %8.1f ns per search\n", best_floor * 1e9 / nlook);
    std::printf("  ratio checks / floor            %8.2f\n", best_check / best_floor);
    su_rbt_done(floor);
    rs_sysi_done(cd);
    return 0;
}
