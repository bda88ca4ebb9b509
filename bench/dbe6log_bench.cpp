// Log benchmark (run by `make bench`, never by the test suite).
//
// 1. Unforced appends of tuple records of mixed sizes (most short, some of
//    a few blocks that go raw) against write() of the same number of bytes
//    in log blocks, each ended by one fsync.
// 2. Forced commits, one after the other, against write() plus fsync of one
//    log block per commit.  CommitMaxWait has no effect in one thread, so
//    this is the cost of one commit.
// 3. A reader scan of the log of 1 (every record and its v-tuple) against
//    read() of the same file in log blocks.
// Every figure is printed as a ratio against its floor measured in the same
// run, in a scratch directory that is removed afterwards.
//
// Usage: dbe6log_bench [scratch directory]   (default $TMPDIR or /tmp)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8cfg.h"
#include "engine/dbe8msg.h"
#include "services/ssfile.h"
#include "services/su0inifi.h"
#include "services/su0vfil.h"
#include "types/uti0vad.h"

namespace {

constexpr std::size_t BS = 2048;  // the default log block size
constexpr const char* LOGNAME = "tav00001.log";

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

// The engine's view of one log: configuration and counters.
struct logenv {
    su_inifile_t* ini = nullptr;
    dbe_cfg_t* cfg = nullptr;
    dbe_counter_t* ctr = nullptr;

    explicit logenv(const char* logging)
    {
        std::FILE* f = std::fopen("tavro.ini", "w");
        if (f == nullptr) {
            die("cannot write tavro.ini");
        }
        std::fprintf(f, "[Logging]\nBlockSize=%zu\n%s", BS, logging);
        std::fclose(f);
        int found = 0;
        ini = su_inifile_init("tavro.ini", &found);
        cfg = dbe_cfg_init(ini);
        ctr = dbe_counter_init();
        dbe_counter_setlogfnum(ctr, 1);
    }
    ~logenv()
    {
        dbe_counter_done(ctr);
        dbe_cfg_done(cfg);
        su_inifile_done(ini);
    }
    logenv(const logenv&) = delete;
    logenv& operator=(const logenv&) = delete;
};

// A v-tuple of one field of n bytes.
std::vector<ss_byte_t> make_vtpl(std::size_t n, std::mt19937& rng)
{
    std::vector<ss_byte_t> field(n + VA_LENGTHMAXLEN);
    std::vector<ss_byte_t> data(n);
    for (auto& b : data) {
        b = (ss_byte_t)rng();
    }
    va_setdata(va_of(field.data()), data.data(), (va_index_t)n);
    va_index_t flen = va_grosslen_b(field.data());
    std::vector<ss_byte_t> t(flen + VA_LENGTHMAXLEN);
    int h = va_setlen(va_of(t.data()), flen);
    std::copy(field.begin(), field.begin() + flen, t.begin() + h);
    t.resize((std::size_t)h + flen);
    return t;
}

// The floor: nbytes written with write() in blocks of BS to a new file,
// then one fsync (sync_each: a sync after every block).
double floor_write(std::size_t nbytes, bool sync_each)
{
    int fd = ::open("floor.dat", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        die("cannot create floor.dat");
    }
    std::vector<char> blk(BS, 'w');
    double t0 = now();
    for (std::size_t done = 0; done < nbytes; done += BS) {
        blk[0] = (char)done;
        if (::write(fd, blk.data(), BS) != (ssize_t)BS) {
            die("write failed");
        }
        if (sync_each && ::fsync(fd) != 0) {
            die("fsync failed");
        }
    }
    if (::fsync(fd) != 0) {
        die("fsync failed");
    }
    double t = now() - t0;
    ::close(fd);
    std::remove("floor.dat");
    return t;
}

// The floor of the scan: read() of the file in blocks of BS.
double floor_read(const char* name)
{
    int fd = ::open(name, O_RDONLY);
    if (fd < 0) {
        die("cannot open the log to read it");
    }
    std::vector<char> blk(BS);
    unsigned long sink = 0;
    double t0 = now();
    ssize_t n;
    while ((n = ::read(fd, blk.data(), BS)) > 0) {
        sink += (unsigned char)blk[0];
    }
    double t = now() - t0;
    ::close(fd);
    if (sink == 1) {
        std::printf(" ");
    }
    return t;
}

// 1: unforced appends of mixed sizes, ended by the closing flush.  Sizes:
// 70 % of 10 to 200 bytes, 25 % of 200 to 1500, and with_raw 5 % of 3000 to
// 20000 (written raw, each after a sync of the framed blocks before it).
double bench_appends(bool with_raw, std::size_t* nbytes, unsigned long* nrecs)
{
    std::mt19937 rng(16);
    const unsigned n = 60000;
    std::vector<std::vector<ss_byte_t>> tuples;
    tuples.reserve(512);
    for (unsigned i = 0; i < 512; i++) {
        unsigned r = rng() % 100;
        std::size_t len = r < 70                  ? 10 + rng() % 190
                          : r < 95 || !with_raw ? 200 + rng() % 1300
                                                : 3000 + rng() % 17000;
        tuples.push_back(make_vtpl(len, rng));
    }
    std::remove(LOGNAME);
    logenv env("");
    double t0 = now();
    dbe_log_t* log = dbe_log_init(env.cfg, env.ctr, true, 1);
    for (unsigned i = 0; i < n; i++) {
        const auto& t = tuples[i % tuples.size()];
        if (dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, i + 1, t.data(), 7) != 0) {
            die("append failed");
        }
    }
    dbe_log_done(log);
    double t = now() - t0;
    *nbytes = (std::size_t)SsFSize(LOGNAME);
    *nrecs = n;
    return t;
}

// 2: forced commits, each written and synced before the next.
double bench_commits(unsigned n)
{
    std::remove("tav00002.log");
    logenv env("");
    dbe_counter_setlogfnum(env.ctr, 2);
    dbe_log_t* log = dbe_log_init(env.cfg, env.ctr, true, 1);
    double t0 = now();
    for (unsigned i = 0; i < n; i++) {
        if (dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, i + 1) != 0) {
            die("commit failed");
        }
    }
    double t = now() - t0;
    dbe_log_done(log);
    std::remove("tav00002.log");
    return t;
}

// 3: the reader over the log of 1, every record's v-tuple taken.
double bench_scan(unsigned long* nrecs)
{
    logenv env("");
    double t0 = now();
    dbe_logrd_t* rd = dbe_logrd_init(env.cfg, env.ctr, 0);
    int type;
    std::uint32_t trx;
    std::size_t len;
    unsigned long n = 0;
    unsigned long sink = 0;
    int rc;
    while ((rc = dbe_logrd_getnextrec(rd, &type, &trx, &len)) == 0) {
        if (type == DBE_LOGREC_INSTUPLENOBLOBS) {
            const void* v;
            std::uint32_t relid;
            if (dbe_logrd_getvtpl(rd, &v, &relid) != 0) {
                die("v-tuple read failed");
            }
            sink += *static_cast<const ss_byte_t*>(v);
            n++;
        }
    }
    dbe_logrd_done(rd);
    double t = now() - t0;
    if (rc != DBE_RC_END) {
        die("the scan did not reach the end of the log");
    }
    if (sink == 1) {
        std::printf(" ");
    }
    *nrecs = n;
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = argc > 1 ? argv[1] : (tmp != nullptr ? tmp : "/tmp");
    std::string tmpl = base + "/tav_logbench.XXXXXX";
    std::vector<char> dirbuf(tmpl.begin(), tmpl.end());
    dirbuf.push_back('\0');
    if (mkdtemp(dirbuf.data()) == nullptr || chdir(dirbuf.data()) != 0) {
        std::fprintf(stderr, "bench: cannot make a scratch directory under %s\n", base.c_str());
        return 1;
    }
    dbe_db_registermessages();
    // A refused budget falls back to 30 descriptors, all this run needs.
    (void)su_vfh_globalinit(30);

    std::size_t nbytes = 0;
    unsigned long nrecs = 0;
    for (bool with_raw : {false, true}) {
        double app = bench_appends(with_raw, &nbytes, &nrecs);
        double appfloor = floor_write(nbytes, false);
        std::printf("log appends: %lu unforced tuple records of mixed sizes (%s), %.1f MB in blocks of %zu: "
                    "%.3f s (%.0f records/second)\n",
                    nrecs, with_raw ? "5 % raw" : "none raw", nbytes / 1e6, BS, app, nrecs / app);
        std::printf("write() of the same bytes in blocks + one fsync %.3f s; appends / write ratio: %.2f\n",
                    appfloor, app / appfloor);
    }

    const unsigned ncommit = 2000;
    double com = bench_commits(ncommit);
    double comfloor = floor_write(ncommit * BS, true);
    std::printf("forced commits: %u in %.3f s (%.0f commits/second); write() + fsync of one block each %.3f s "
                "(%.0f/second); commit / floor ratio: %.2f\n",
                ncommit, com, ncommit / com, comfloor, ncommit / comfloor, com / comfloor);

    floor_read(LOGNAME);  // warm the page cache as the scan's floor finds it
    unsigned long nread = 0;
    double scan = bench_scan(&nread);
    double scanfloor = floor_read(LOGNAME);
    std::printf("reader scan: %lu records in %.3f s; read() of the file in blocks %.3f s; scan / read ratio: %.2f\n",
                nread, scan, scanfloor, scan / scanfloor);

    std::remove(LOGNAME);
    std::remove("tavro.ini");
    std::remove("taverror.out");
    su_vfh_globaldone();
    if (chdir("/") != 0 || rmdir(dirbuf.data()) != 0) {
        std::fprintf(stderr, "bench: %s is left behind\n", dirbuf.data());
    }
    return nread == nrecs ? 0 : 1;
}
