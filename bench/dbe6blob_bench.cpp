// Blob storage benchmark (run by `make bench`, never by the test suite).
//
// A 16 MB blob of known size is written through the blob writer without a
// log (every block goes to the file at its release) and read back through
// the reader with read-ahead from a cold cache, against write() and read()
// of the same bytes in blocks of the same size to a plain file (the
// floors).  Each figure is printed as a ratio against its floor measured in
// the same run, at block sizes 8192 and 2048.
//
// Usage: dbe6blob_bench [scratch directory]   (default $TMPDIR or /tmp)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dbe6blob.h"
#include "engine/dbe6finf.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8clst.h"
#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"
#include "services/su0svfil.h"
#include "services/su0vfil.h"

namespace {

constexpr std::size_t BLOBSIZE = 16u << 20;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

// The blob storage of one database file.
struct store {
    su_svf_t* svf;
    dbe_cache_t* cache;
    dbe_freelist_t* fl;
    dbe_chlist_t* cl;
    dbe_finfo_t fi;
    dbe_file_t file;
    dbe_iomgr_t iom;
    dbe_counter_t* ctr;

    store(const std::string& name, std::size_t bs, unsigned nslot)
    {
        svf = su_svf_init(bs, 0);
        if (su_svf_addfile(svf, name.c_str(), LONG_MAX, true) != 0 || su_svf_extendsize(svf, 4) != 0) {
            die("cannot open the database file");
        }
        cache = dbe_cache_init(svf, nslot, INT_MAX);
        fl = dbe_freelist_init(svf, cache, DBE_DADDR_NULL, static_cast<dbe_daddr_t>(su_svf_getsize(svf)),
                               2000, 4, 1);
        cl = dbe_chlist_init(svf, cache, fl, 1, DBE_DADDR_NULL);
        dbe_freelist_setchlist(fl, cl);
        fi = dbe_finfo_t{};
        fi.fi_cache = cache;
        fi.fi_freelist = fl;
        fi.fi_svf = svf;
        fi.fi_blocksize = static_cast<unsigned>(bs);
        fi.fi_chlist = cl;
        file = dbe_file_t{&fi, nullptr, nullptr};
        iom.iom_file = &file;
        ctr = dbe_counter_init();
        dbe_counter_setcpnum(ctr, 1);
    }
    ~store()
    {
        dbe_cache_flushall(cache);
        dbe_counter_done(ctr);
        dbe_chlist_done(cl);
        dbe_freelist_done(fl);
        dbe_cache_done(cache);
        su_svf_done(svf);
    }
};

void run(const std::string& dir, std::size_t bs)
{
    std::vector<char> data(BLOBSIZE);
    for (std::size_t i = 0; i < BLOBSIZE; i++) {
        data[i] = static_cast<char>(i * 131 + (i >> 9));
    }
    std::string dbname = dir + "/blob.db";
    std::string plain = dir + "/plain.dat";
    unlink(dbname.c_str());

    // The floor of writing: the same bytes in blocks of bs with write().
    int fd = open(plain.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) {
        die("cannot create the plain file");
    }
    double t0 = now();
    for (std::size_t off = 0; off < BLOBSIZE; off += bs) {
        std::size_t n = BLOBSIZE - off < bs ? BLOBSIZE - off : bs;
        if (write(fd, data.data() + off, n) != static_cast<ssize_t>(n)) {
            die("write failed");
        }
    }
    double t1 = now();
    close(fd);

    dbe_daddr_t first;
    double t2, t3;
    {
        store s(dbname, bs, 256);
        ss_uint4_t id;
        // The file is grown first, so that both sides write into a file
        // whose blocks exist.
        if (su_svf_extendsize(s.svf, static_cast<unsigned long>(BLOBSIZE / bs + 64)) != 0) {
            die("cannot grow the database file");
        }
        t2 = now();
        dbe_blob_t* b = dbe_blob_initwrite(&s.iom, &s.fi, s.ctr, static_cast<long>(BLOBSIZE), nullptr,
                                           false, 0, &id);
        std::size_t off = 0;
        while (off < BLOBSIZE) {
            char* area;
            std::size_t len;
            if (dbe_blob_reachwrite(b, &area, &len) != 0) {
                die("blob write failed");
            }
            std::size_t k = BLOBSIZE - off < len ? BLOBSIZE - off : len;
            std::memcpy(area, data.data() + off, k);
            dbe_blob_releasewrite(b, k);
            off += k;
        }
        dbe_blob_closewrite(b);
        first = dbe_blob_getfirstaddr(b);
        dbe_blob_free(b);
        t3 = now();
    }

    // The floor of reading: read() of the plain file in blocks of bs.
    std::vector<char> back(BLOBSIZE);
    fd = open(plain.c_str(), O_RDONLY);
    double t4 = now();
    for (std::size_t off = 0; off < BLOBSIZE; off += bs) {
        std::size_t n = BLOBSIZE - off < bs ? BLOBSIZE - off : bs;
        if (read(fd, back.data() + off, n) != static_cast<ssize_t>(n)) {
            die("read failed");
        }
    }
    double t5 = now();
    close(fd);

    double t6, t7;
    {
        store s(dbname, bs, 256);  // a cold cache
        t6 = now();
        dbe_blob_t* r = dbe_blob_initread(&s.iom, &s.fi, first, 8);
        std::size_t off = 0;
        std::size_t len;
        while (char* p = dbe_blob_reachread(r, &len)) {
            std::memcpy(back.data() + off, p, len);
            dbe_blob_releaseread(r, len);
            off += len;
        }
        dbe_blob_doneread(r);
        t7 = now();
        if (off != BLOBSIZE || std::memcmp(back.data(), data.data(), BLOBSIZE) != 0) {
            die("the blob read back differs");
        }
    }
    unlink(dbname.c_str());
    unlink(plain.c_str());
    double w = t3 - t2, wf = t1 - t0, r = t7 - t6, rf = t5 - t4;
    std::printf("blob %zu-byte blocks: write 16 MB %.3f s, write() %.3f s, ratio %.2f; "
                "read %.3f s, read() %.3f s, ratio %.2f\n",
                bs, w, wf, w / (wf > 0 ? wf : 1e-9), r, rf, r / (rf > 0 ? rf : 1e-9));
}

}  // namespace

int main(int argc, char** argv)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = argc > 1 ? argv[1] : (tmp != nullptr ? tmp : "/tmp");
    dbe_db_registermessages();
    if (su_vfh_globalinit(30) != 1) {
        die("no descriptor budget");
    }
    run(dir, 8192);
    run(dir, 2048);
    su_vfh_globaldone();
    return 0;
}
