// Local sorter benchmark: 1,000,000 rows (an INTEGER key and a 16-byte
// VARCHAR) through sa_lsort_add, sa_lsort_sort and sa_lsort_fetchnext, at
// the record interface's default sort buffer (61440 bytes, 7 files) and at
// a 16 MB buffer, against the floor of std::sort over the same stored rows
// plus write() of their bytes once.  Prints the times and the ratios.
// Usage: lsort_bench [scratch dir]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "loader/sor1merg.h"
#include "services/ssmem.h"
#include "services/su0list.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vad.h"
#include "types/uti0vcmp.h"
#include "types/uti0vtpb.h"

namespace {

constexpr int ROWS = 1000000;

// Reads the monotonic clock, so a change of the system time cannot disturb a measurement; only the
// difference between two calls has a meaning.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The context, row type and single row value that both sides share. set_row overwrites tv for each
// row, so whatever must outlive the next call has to be taken out of it first.
struct bench_t {
    rs_sysi_t*  cd;
    rs_ttype_t* tt;
    rs_tval_t*  tv;
};

void set_row(bench_t* b, int key, int i)
{
    ss_byte_t buf[32];
    char s[17];
    // Seven letters and nine zero-padded digits make 16 characters, which with the terminator fill
    // s exactly: row 42 gives payload000000042.
    std::snprintf(s, sizeof(s), "payload%09d", i);
    (void)rs_aval_setlong(b->cd, rs_ttype_sql_atype(b->cd, b->tt, 0), rs_tval_sql_aval(b->cd, b->tt, b->tv, 0), key);
    (void)rs_tval_sql_setva(b->cd, b->tt, b->tv, 1, va_setasciiz(va_of(buf), s));
}

// add + sort, and the fetches, in seconds.
void run_sort(bench_t* b, const std::vector<int>& keys, long bufsize, double* p_sort, double* p_fetch)
{
    su_list_t* order = su_list_init(nullptr);
    // The list is made without a free function, so the key is released by hand below, before the
    // list through which it is reached.
    su_list_insertlast(order, sa_ordkey_create(0, true, false));
    // The -1 ends the projection; 0 and 1 are the two columns.
    static const int proj[] = {0, 1, -1};
    // The clock starts before the sorter is created and also covers set_row for each row, whereas
    // run_floor fills its fields before starting its own clock.
    double t0 = now();
    sa_lsort_t* sort = sa_lsort_create(b->cd, b->tt, proj, order, bufsize, 7, nullptr);
    for (int i = 0; i < ROWS; i++) {
        set_row(b, keys[static_cast<std::size_t>(i)], i);
        if (!sa_lsort_add(sort, b->tv)) {
            std::fprintf(stderr, "lsort: add failed\n");
            std::exit(1);
        }
    }
    int empty;
    if (!sa_lsort_sort(sort, &empty) || empty) {
        std::fprintf(stderr, "lsort: sort failed\n");
        std::exit(1);
    }
    double t1 = now();
    long n = 0;
    rs_tval_t* row;
    // Any result other than 1 ends the loop, so an early stop shows up only in the row count
    // checked below. Each fetched row is freed here, and that cost is part of the fetch time.
    while (sa_lsort_fetchnext(sort, &row) == 1) {
        rs_tval_free(b->cd, b->tt, row);
        n++;
    }
    double t2 = now();
    sa_lsort_free(sort);
    sa_ordkey_free(static_cast<sa_ordkey_t*>(su_list_firstdata(order)));
    su_list_done(order);
    if (n != ROWS) {
        std::fprintf(stderr, "lsort: %ld rows read back\n", n);
        std::exit(1);
    }
    *p_sort = t1 - t0;
    *p_fetch = t2 - t1;
}

// The stored rows as the sorter keeps them, sorted by std::sort on their
// first field and written once with write().
double run_floor(bench_t* b, const std::vector<int>& keys, const std::string& dir)
{
    std::vector<std::vector<ss_byte_t>> fields(static_cast<std::size_t>(ROWS));
    for (int i = 0; i < ROWS; i++) {
        set_row(b, keys[static_cast<std::size_t>(i)], i);
        std::vector<ss_byte_t>& f = fields[static_cast<std::size_t>(i)];
        for (int c = 0; c < 2; c++) {
            // Both columns' stored bytes are laid end to end, so the key's va starts at offset 0
            // of the fields.
            const va_t* va = rs_tval_sql_va(b->cd, b->tt, b->tv, c);
            f.insert(f.end(), va_bytes(va), va_bytes(va) + va_grosslen(va));
        }
    }
    double t0 = now();
    std::size_t total = 0;
    for (const auto& f : fields) {
        total += f.size() + 1;
    }
    // Sized in full beforehand and never grown, because ptrs keeps addresses into this buffer.
    std::vector<ss_byte_t> recs(total);
    std::vector<const ss_byte_t*> ptrs(static_cast<std::size_t>(ROWS));
    ss_byte_t* p = recs.data();
    for (int i = 0; i < ROWS; i++) {
        const std::vector<ss_byte_t>& f = fields[static_cast<std::size_t>(i)];
        // One byte holds the length, so the two fields together must stay within 255 bytes; the
        // write loop relies on it to find a record's end.
        p[0] = static_cast<ss_byte_t>(f.size());
        std::memcpy(p + 1, f.data(), f.size());
        ptrs[static_cast<std::size_t>(i)] = p;
        p += f.size() + 1;
    }
    std::sort(ptrs.begin(), ptrs.end(), [](const ss_byte_t* x, const ss_byte_t* y) {
        // Skips the length byte to reach the key. Only pointers move, and rows with equal keys may
        // end up in any order.
        return va_compare(va_of(x + 1), va_of(y + 1)) < 0;
    });
    std::string name = dir + "/floor.bin";
    int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    std::vector<ss_byte_t> out;
    constexpr std::size_t BLOCK = 64 * 1024;
    out.reserve(BLOCK);
    for (const ss_byte_t* r : ptrs) {
        std::size_t n = static_cast<std::size_t>(r[0]) + 1;
        // Flushes before a record would overflow the block, so records are never split between
        // blocks: with 65530 bytes held, a 30-byte record would make 65560, above 65536, and the
        // block goes out first.
        if (out.size() + n > BLOCK) {
            if (::write(fd, out.data(), out.size()) < 0) {
                std::exit(1);
            }
            out.clear();
        }
        out.insert(out.end(), r, r + n);
    }
    if (!out.empty() && ::write(fd, out.data(), out.size()) < 0) {
        std::exit(1);
    }
    ::close(fd);
    // Taken before the unlink, so removing the file is not counted.
    double t = now() - t0;
    ::unlink(name.c_str());
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    char tmpl[4096];
    std::snprintf(tmpl, sizeof(tmpl), "%s/lsort_bench_XXXXXX", dir.c_str());
    // mkdtemp replaces the X characters in place, hence the writable array; dir then names the new
    // directory.
    if (mkdtemp(tmpl) == nullptr) {
        return 1;
    }
    dir = tmpl;
    // The run files go to the scratch directory.
    setenv("TMPDIR", dir.c_str(), 1);
    bench_t b;
    b.cd = rs_sysi_init();
    b.tt = rs_ttype_create(b.cd);
    rs_atype_t* it = rs_atype_createinteger(b.cd);
    rs_atype_t* vt = rs_atype_createvarchar(b.cd);
    rs_ttype_sql_setatype(b.cd, b.tt, 0, it);
    rs_ttype_sql_setatype(b.cd, b.tt, 1, vt);
    rs_ttype_sql_setaname(b.cd, b.tt, 0, "K");
    rs_ttype_sql_setaname(b.cd, b.tt, 1, "S");
    rs_atype_free(b.cd, it);
    rs_atype_free(b.cd, vt);
    b.tv = rs_tval_create(b.cd, b.tt);
    // The fixed seed gives the same keys on every run.
    std::mt19937 rng(7);
    std::vector<int> keys(static_cast<std::size_t>(ROWS));
    for (int& k : keys) {
        // Clearing the top bit keeps keys between 0 and 2147483647; 0xffffffff becomes 0x7fffffff.
        // Duplicates are possible.
        k = static_cast<int>(rng() & 0x7fffffff);
    }
    double floor = run_floor(&b, keys, dir);
    double s1, f1, s2, f2;
    run_sort(&b, keys, 61440, &s1, &f1);
    run_sort(&b, keys, 16L << 20, &s2, &f2);
    std::printf("lsort: %d rows, floor (std::sort + write) %.3f s\n", ROWS, floor);
    std::printf("lsort: buffer 61440, 7 files: add+sort %.3f s (ratio %.2f), fetch %.3f s, all %.3f s (ratio %.2f)\n",
                s1, s1 / floor, f1, s1 + f1, (s1 + f1) / floor);
    std::printf("lsort: buffer 16 MB, 7 files: add+sort %.3f s (ratio %.2f), fetch %.3f s, all %.3f s (ratio %.2f)\n",
                s2, s2 / floor, f2, s2 + f2, (s2 + f2) / floor);
    rs_tval_free(b.cd, b.tt, b.tv);
    rs_ttype_free(b.cd, b.tt);
    rs_sysi_done(b.cd);
    // rmdir succeeds only on an empty directory, so a file left behind makes the exit status 1.
    return ::rmdir(dir.c_str()) == 0 ? 0 : 1;
}
