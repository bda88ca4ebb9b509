// Lock manager benchmark (run by `make bench`, never by the test suite).
//
// Lock and unlock pairs of row locks: an owner takes X locks on a window of
// row names, as a transaction does, and releases them at its end; the floor
// is std::unordered_map insert and erase of the same {relation, name} keys
// in the same order.  Printed as ns per pair and as a ratio to the floor,
// at windows of 16 and 4096 locks held at once.
//
// Usage: dbe6lmgr_bench
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/dbe6lmgr.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr ss_uint4_t REL = 1234;

// ns per lock+unlock pair and per map insert+erase pair, window locks held
// at a time.
void bench_pairs(unsigned window, double* lmgr_ns, double* map_ns) {
    const unsigned total = 4000000;
    const unsigned rounds = total / window;
    std::mt19937 rng(7);
    std::vector<ss_uint4_t> names(window * 16);
    for (ss_uint4_t& n : names) n = rng();
    dbe_lmgr_t* lm = dbe_lmgr_init(1000, 2147483647L);
    dbe_lockowner_t* o = dbe_lmgr_initowner(nullptr);
    unsigned long sink = 0;
    double t0 = now();
    for (unsigned r = 0; r < rounds; r++) {
        const ss_uint4_t* w = &names[(r % 16) * window];
        for (unsigned i = 0; i < window; i++) {
            sink += static_cast<unsigned>(dbe_lmgr_lock(lm, o, REL, w[i], LOCK_X, 0, false));
        }
        dbe_lmgr_unlockall(lm, o);
    }
    double t1 = now();
    std::unordered_map<std::uint64_t, void*> map;
    for (unsigned r = 0; r < rounds; r++) {
        const ss_uint4_t* w = &names[(r % 16) * window];
        for (unsigned i = 0; i < window; i++) {
            sink += map.emplace((static_cast<std::uint64_t>(REL) << 32) | w[i], o).second ? 0 : 1;
        }
        for (unsigned i = 0; i < window; i++) {
            map.erase((static_cast<std::uint64_t>(REL) << 32) | w[i]);
        }
    }
    double t2 = now();
    if (sink == 1) {
        std::printf(" ");
    }
    dbe_lmgr_doneowner(o);
    dbe_lmgr_done(lm);
    *lmgr_ns = (t1 - t0) * 1e9 / (rounds * window);
    *map_ns = (t2 - t1) * 1e9 / (rounds * window);
}

}  // namespace

int main() {
    for (unsigned window : {16u, 4096u}) {
        double l, m;
        bench_pairs(window, &l, &m);
        std::printf("lock+unlock pair: %.1f ns, unordered_map insert+erase: %.1f ns at %u locks held (ratio %.2f)\n",
                    l, m, window, l / m);
    }
    return 0;
}
