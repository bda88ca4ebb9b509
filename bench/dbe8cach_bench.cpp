// Block cache benchmark (run by `make bench`, never by the test suite).
//
// 1. Reach and release of cached blocks (read mode, clean release) against
//    std::unordered_map finds of the same addresses, at 1K and 64K slots.
//    The cache's cost per reach should stay flat as the cache grows.
// 2. Eviction of dirty blocks and a full checkpoint flush against pwrite of
//    the same blocks in address order followed by one fsync (the floor).
// Every figure is printed as a ratio against its floor measured in the same
// run.
//
// Usage: dbe8cach_bench [scratch directory]   (default $TMPDIR or /tmp)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/dbe8cach.h"
#include "engine/dbe8msg.h"
#include "services/su0svfil.h"
#include "services/su0vfil.h"

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ns per reach-and-release of nslot cached blocks, and per map find.
void bench_reach(const std::string& dir, unsigned nslot, double* cache_ns, double* map_ns)
{
    std::string name = dir + "/reach.db";
    su_svf_t* svf = su_svf_init(1024, 0);
    if (su_svf_addfile(svf, name.c_str(), 2147483647L, true) != 0) {
        std::fprintf(stderr, "bench: cannot open %s\n", name.c_str());
        std::exit(1);
    }
    dbe_cache_t* cache = dbe_cache_init(svf, nslot, 0);
    std::unordered_map<dbe_daddr_t, char*> map;
    map.reserve(nslot);
    std::vector<dbe_daddr_t> addrs(nslot);
    for (unsigned i = 0; i < nslot; i++) {
        addrs[i] = i * 7 + 4;
        char* buf;
        dbe_cache_slot_t* s = dbe_cache_reach(cache, addrs[i], DBE_CACHE_WRITEONLY, &buf, 0);
        dbe_cache_release(cache, s, DBE_CACHE_CLEAN, 0);
        map[addrs[i]] = buf;
    }
    std::mt19937 rng(42);
    const unsigned nops = 4000000;
    std::vector<dbe_daddr_t> order(nops);
    for (unsigned i = 0; i < nops; i++) {
        order[i] = addrs[rng() % nslot];
    }
    unsigned long sink = 0;
    double t0 = now();
    for (dbe_daddr_t a : order) {
        char* buf;
        dbe_cache_slot_t* s = dbe_cache_reach(cache, a, DBE_CACHE_READONLY, &buf, 0);
        sink += (unsigned char)buf[0];
        dbe_cache_release(cache, s, DBE_CACHE_CLEAN, 0);
    }
    double t1 = now();
    for (dbe_daddr_t a : order) {
        auto it = map.find(a);
        sink += (unsigned char)it->second[0];
    }
    double t2 = now();
    if (sink == 1) {
        std::printf(" ");
    }
    *cache_ns = (t1 - t0) * 1e9 / nops;
    *map_ns = (t2 - t1) * 1e9 / nops;
    dbe_cache_done(cache);
    su_svf_done(svf);
    std::remove(name.c_str());
}

constexpr std::size_t BS = 8192;
constexpr unsigned NBLK = 4096;

// The floor: pwrite of NBLK blocks in address order and one fsync.
double floor_pwrite(const std::string& dir)
{
    std::string name = dir + "/floor.db";
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::exit(1);
    }
    std::vector<char> buf(BS, 'f');
    // The file is laid out first, as the cache's file is.
    for (unsigned i = 0; i < NBLK; i++) {
        if (::pwrite(fd, buf.data(), BS, (off_t)i * (off_t)BS) != (ssize_t)BS) {
            std::exit(1);
        }
    }
    ::fsync(fd);
    double t0 = now();
    for (unsigned i = 0; i < NBLK; i++) {
        buf[0] = (char)i;
        if (::pwrite(fd, buf.data(), BS, (off_t)i * (off_t)BS) != (ssize_t)BS) {
            std::exit(1);
        }
    }
    ::fsync(fd);
    double t = now() - t0;
    ::close(fd);
    std::remove(name.c_str());
    return t;
}

// Eviction of NBLK dirty blocks by NBLK new ones, and a full flush of NBLK
// dirty blocks.
void bench_write(const std::string& dir, double* evict_s, double* flush_s)
{
    std::string name = dir + "/write.db";
    su_svf_t* svf = su_svf_init(BS, 0);
    if (su_svf_addfile(svf, name.c_str(), 2147483647L, true) != 0) {
        std::exit(1);
    }
    std::vector<char> zero(BS, 0);
    for (unsigned i = 0; i < 2 * NBLK; i++) {
        (void)su_svf_write(svf, i, zero.data(), BS);
    }
    (void)su_svf_flush(svf);
    dbe_cache_t* cache = dbe_cache_init(svf, NBLK, 0);
    auto dirty_all = [&](dbe_daddr_t base) {
        for (unsigned i = 0; i < NBLK; i++) {
            char* buf;
            dbe_cache_slot_t* s = dbe_cache_reach(cache, base + i, DBE_CACHE_WRITEONLY, &buf, 0);
            buf[0] = (char)i;
            dbe_cache_release(cache, s, DBE_CACHE_DIRTY, 0);
        }
    };
    // Full flush.
    dirty_all(0);
    double t0 = now();
    dbe_cache_flushbegin(cache);
    while (dbe_cache_flushstep(cache, UINT_MAX)) {
    }
    *flush_s = now() - t0;
    // Dirty eviction: every slot dirty, then NBLK other blocks reached; the
    // evicted ones are written in batches, then synced once.
    dirty_all(0);
    t0 = now();
    dirty_all(NBLK);
    (void)su_svf_flush(svf);
    *evict_s = now() - t0;
    dbe_cache_done(cache);
    su_svf_done(svf);
    std::remove(name.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = argc > 1 ? argv[1] : (tmp != nullptr ? tmp : "/tmp");
    std::string tmpl = base + "/tav_cachebench.XXXXXX";
    std::vector<char> dirbuf(tmpl.begin(), tmpl.end());
    dirbuf.push_back('\0');
    if (mkdtemp(dirbuf.data()) == nullptr) {
        std::fprintf(stderr, "bench: cannot make a scratch directory under %s\n", base.c_str());
        return 1;
    }
    std::string dir = dirbuf.data();
    dbe_db_registermessages();
    // A refused budget falls back to 30 descriptors, all this run needs.
    (void)su_vfh_globalinit(30);

    double c1, m1, c64, m64;
    bench_reach(dir, 1024, &c1, &m1);
    bench_reach(dir, 65536, &c64, &m64);
    std::printf("cache reach+release: %.1f ns at 1K slots, %.1f ns at 64K slots (64K / 1K: %.2f)\n", c1, c64,
                c64 / c1);
    std::printf("unordered_map find:  %.1f ns at 1K, %.1f ns at 64K; cache / map ratio: %.2f at 1K, %.2f at 64K\n",
                m1, m64, c1 / m1, c64 / m64);

    double fl = floor_pwrite(dir);
    double ev, fs;
    bench_write(dir, &ev, &fs);
    std::printf("%u blocks of %zu bytes: pwrite in address order + one fsync %.3f s\n", NBLK, BS, fl);
    std::printf("full flush %.3f s (ratio %.2f); dirty eviction %.3f s (ratio %.2f)\n", fs, fs / fl, ev, ev / fl);

    su_vfh_globaldone();
    rmdir(dir.c_str());
    return 0;
}
