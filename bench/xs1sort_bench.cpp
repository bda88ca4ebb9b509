// External sorter benchmark: 1,000,000 rows (a 4-byte key and a 16-byte
// payload) through put, finish and next, at the default [Sorter] settings
// and at MaxMemPerSort 24576, against the floor of std::sort over the same
// records plus writing the same run bytes with write().  Prints the ratios.
// Usage: xs1sort_bench [scratch dir]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "services/ssmem.h"
#include "services/su0inifi.h"
#include "services/su0vfil.h"
#include "table/xs0mgr.h"
#include "table/xs1sort.h"
#include "types/rs0atype.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vad.h"

namespace {

// The page size behind the sorter's page source and also the size reserved for the floor's write
// buffer, so both sides work in units of 8192 bytes.
constexpr std::size_t PS = 8192;
constexpr int ROWS = 1000000;

// The allocated buffer is its own page handle: it is both stored through buf and returned, which
// is why page_data can hand its argument straight back and page_free can free it.
void* page_alloc(void*, void** buf) { return *buf = SsMemAlloc(PS); }
void page_free(void*, void* p) { SsMemFree(p); }
void* page_data(void* p) { return p; }

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times one sort from xs_sort_createsql to the last row fetched. The ini file, page source,
// manager and row type are built before the clock starts, and extra is appended below TmpDir_1 so
// that its settings land in the [Sorter] section. A failure exits the process, so a returned time
// belongs to a complete sort.
double run_sort(const std::string& dir, const std::string& extra, const std::vector<unsigned>& keys)
{
    std::string ininame = dir + "/tavro.ini";
    std::ofstream(ininame) << "[Sorter]\nTmpDir_1=" << dir << "/tmp\n" << extra;
    int found;
    su_inifile_t* ini = su_inifile_init(ininame.c_str(), &found);
    xs_pagesrc_t src{nullptr, page_alloc, page_free, page_data, (ss_uint4_t)PS, 64u << 20, 1, nullptr};
    rs_sysi_t* cd = rs_sysi_init();
    xs_mgr_t* mgr = xs_mgr_init(&src, ini, 100);
    rs_sysi_setxsmgr(cd, mgr);
    rs_ttype_t* tt = rs_ttype_create(cd);
    rs_atype_t at{};
    at.at_len = 100;
    at.at_sqltype = static_cast<ss_int1_t>(RSSQLDT_VARCHAR);
    at.at_attrtype = RS_ATTRKIND_USER;
    at.at_flags = RS_ATYPE_FLAG_NULLALLOWED;
    rs_ttype_sql_setatype(cd, tt, 0, &at);
    rs_ttype_sql_setatype(cd, tt, 1, &at);
    rs_tval_t* tv = rs_tval_create(cd, tt);
    const int cols[1] = {0};
    const int desc[1] = {0};
    double t0 = now();
    xs_sort_t* s = xs_sort_createsql(cd, tt, ROWS, true, 1, cols, desc);
    ss_byte_t buf[64];
    const char payload[16] = {'p', 'a', 'y', 'l', 'o', 'a', 'd', '0', '1', '2', '3', '4', '5', '6', '7', '8'};
    // The payload is the same in each row, so it is set once here and the loop replaces only
    // column 0.
    rs_tval_setva(cd, tt, tv, 1, va_setdata(va_of(buf), payload, 16));
    for (unsigned k : keys) {
        // The key is stored high byte first so that comparing bytes gives numeric order:
        // 0x01020304 becomes 01 02 03 04, and 255 (00 00 00 FF) sorts before 256 (00 00 01 00).
        ss_byte_t d[4] = {(ss_byte_t)(k >> 24), (ss_byte_t)(k >> 16), (ss_byte_t)(k >> 8), (ss_byte_t)k};
        rs_tval_setva(cd, tt, tv, 0, va_setdata(va_of(buf), d, 4));
        if (!xs_sort_put(cd, s, tv, nullptr)) {
            std::fprintf(stderr, "put failed\n");
            std::exit(1);
        }
    }
    int rc;
    // Finish works in steps: 0 asks for another call, and anything else leaves the loop. Only 1
    // counts as success, which is tested after the clock is read.
    while ((rc = xs_sort_finish(cd, s, nullptr)) == 0) {
    }
    int fin;
    long n = 0;
    // Fetching is part of the measured time. The rows are counted, but their order is not checked.
    while (xs_sort_next(cd, s, &fin) != nullptr) {
        n++;
    }
    double t = now() - t0;
    if (rc != 1 || n != ROWS) {
        std::fprintf(stderr, "sort failed\n");
        std::exit(1);
    }
    xs_sort_freesql(cd, s);
    rs_tval_free(cd, tt, tv);
    rs_ttype_free(cd, tt);
    xs_mgr_done(mgr);
    rs_sysi_done(cd);
    su_inifile_done(ini);
    return t;
}

// Sorts pointers to prebuilt records in memory and writes them out once. Nothing is merged or read
// back, so the ratios in main show what the sorter costs beyond that minimum. Building the records
// is timed too.
double run_floor(const std::string& dir, const std::vector<unsigned>& keys)
{
    double t0 = now();
    // Records as the sorter builds them: header, two fields, trailer.
    std::vector<ss_byte_t> recs((std::size_t)ROWS * 24);
    std::vector<ss_byte_t*> ptrs(ROWS);
    for (int i = 0; i < ROWS; i++) {
        ss_byte_t* r = &recs[(std::size_t)i * 24];
        unsigned k = keys[(std::size_t)i];
        // 22 is the length of the two fields with their length bytes, (1 + 4) + (1 + 16). The
        // header and trailer bytes, which both hold it, bring the record to 24.
        r[0] = 22;
        r[1] = 4;
        r[2] = (ss_byte_t)(k >> 24); r[3] = (ss_byte_t)(k >> 16); r[4] = (ss_byte_t)(k >> 8); r[5] = (ss_byte_t)k;
        r[6] = 16;
        std::memset(r + 7, 'p', 16);
        r[23] = 22;
        ptrs[(std::size_t)i] = r;
    }
    // Offset 2 skips the header and the key's length byte. Records with equal keys may end up in
    // either order.
    std::sort(ptrs.begin(), ptrs.end(), [](const ss_byte_t* a, const ss_byte_t* b) {
        return std::memcmp(a + 2, b + 2, 4) < 0;
    });
    std::string name = dir + "/floor.bin";
    int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    std::vector<ss_byte_t> out;
    out.reserve(PS);
    for (ss_byte_t* p : ptrs) {
        out.insert(out.end(), p, p + 24);
        // The buffer is flushed at the first multiple of 24 that reaches 8168, which is 341
        // records or 8184 bytes, so it never outgrows the reserved 8192.
        if (out.size() >= PS - 24) {
            if (::write(fd, out.data(), out.size()) < 0) {
                std::exit(1);
            }
            out.clear();
        }
    }
    // One million records fill 2932 buffers of 341, and the remaining 188 records (4512 bytes) are
    // written here.
    if (!out.empty() && ::write(fd, out.data(), out.size()) < 0) {
        std::exit(1);
    }
    ::close(fd);
    ::unlink(name.c_str());
    return now() - t0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    char tmpl[4096];
    std::snprintf(tmpl, sizeof(tmpl), "%s/xs_bench_XXXXXX", dir.c_str());
    if (mkdtemp(tmpl) == nullptr) {
        return 1;
    }
    // mkdtemp has replaced the X's in place, so tmpl now names the directory that was created.
    dir = tmpl;
    // run_sort names this subdirectory in TmpDir_1, so it is made before the first sort.
    mkdir((dir + "/tmp").c_str(), 0700);
    (void)su_vfh_globalinit(100);
    // The fixed seed gives the same keys in each run, and the floor and both sorts receive the
    // same vector.
    std::mt19937 rng(7);
    std::vector<unsigned> keys(ROWS);
    for (unsigned& k : keys) {
        k = rng();
    }
    double floor = run_floor(dir, keys);
    double dflt = run_sort(dir, "", keys);
    // 24576 bytes is three pages of 8192, against the default limit in the run before.
    double small = run_sort(dir, "MaxMemPerSort=24576\n", keys);
    std::printf("xs1sort: %d rows, floor (std::sort + write) %.3f s\n", ROWS, floor);
    std::printf("xs1sort: default settings %.3f s, ratio %.2f\n", dflt, dflt / floor);
    std::printf("xs1sort: MaxMemPerSort 24576 %.3f s, ratio %.2f\n", small, small / floor);
    su_vfh_globaldone();
    std::string cmd = "rm -rf '" + dir + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
