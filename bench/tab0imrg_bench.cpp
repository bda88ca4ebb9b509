// tab0imrg_bench: what tavsql's index merges cost and what they save, on
// the road a user takes.  A new database with S (ID INTEGER, V
// VARCHAR(200)) gets 100,000 single-row INSERTs of 150-character values
// from one `tavsql -f` file (each statement its own transaction), then one
// `DELETE FROM S` from another, then a `SELECT COUNT(*) FROM S` of the
// empty table.  Each step is timed as the whole tavsql process (with the
// reading of what it printed), and the database file's size is taken
// after it.  The floor is the same work by
// tavsql_nomerge (tavsql linked over bench/tab0imrg_off.cpp: tavsql as it
// was before it merged), run in turn with the real one in each round, so a
// change of the machine's speed reaches both; the lines give the medians
// and the ratio merging / not merging of each figure.
//
// Usage: tab0imrg_bench <tavsql> <tavsql_nomerge> [scratch base] [rows] [rounds]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <string>
#include <vector>

#include "bench/bench_newdb.h"
#include "bench/bench_scratch.h"
#include "tests/tav_testutil.h"

namespace {

bool spill(const char* name, const std::string& text) {
    std::FILE* f = std::fopen(name, "w");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

double filemb(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

void removedb() {
    std::remove("bench.db");
    for (int i = 1; i <= 99; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "bench%04d.log", i);
        std::remove(name);
    }
}

// One variant's figures in one round.
struct figures {
    double insert_s = 0, insert_mb = 0, delete_s = 0, delete_mb = 0, count_s = 0;
};

// The steps on a new database; false (with a line) when one failed.
bool steps(const std::string& tavsql, long rows, figures* f) {
    removedb();
    tav_test::run_result r =
        tav_test::run_program({tavsql, "-e", "CREATE TABLE S (ID INTEGER, V VARCHAR(200))", "DBA", "SECRET1"},
                              "answers.txt");
    if (r.status != 0) {
        std::printf("tab0imrg_bench: the database could not be made: %s\n", r.err.c_str());
        return false;
    }
    double t0 = bench_now();
    r = tav_test::run_program({tavsql, "-f", "insert.sql", "DBA", "SECRET1"}, "/dev/null");
    f->insert_s = bench_now() - t0;
    f->insert_mb = filemb("bench.db");
    if (r.status != 0 || r.out.size() != static_cast<std::size_t>(rows) * 5) {
        std::printf("tab0imrg_bench: the inserts failed (status %d)\n", r.status);
        return false;
    }
    t0 = bench_now();
    r = tav_test::run_program({tavsql, "-f", "delete.sql", "DBA", "SECRET1"}, "/dev/null");
    f->delete_s = bench_now() - t0;
    f->delete_mb = filemb("bench.db");
    if (r.status != 0 || r.out != "OK " + std::to_string(rows) + "\n") {
        std::printf("tab0imrg_bench: the delete failed (status %d)\n", r.status);
        return false;
    }
    t0 = bench_now();
    r = tav_test::run_program({tavsql, "-f", "count.sql", "DBA", "SECRET1"}, "/dev/null");
    f->count_s = bench_now() - t0;
    if (r.status != 0 || r.out != "COUNT(*)\n0\nROWS 1\n") {
        std::printf("tab0imrg_bench: the count failed (status %d)\n", r.status);
        return false;
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tab0imrg_bench <tavsql> <tavsql_nomerge> [scratch base] [rows] [rounds]\n");
        return 2;
    }
    // Absolute: the runs start in the scratch folder.
    char* onpath = realpath(argv[1], nullptr);
    char* offpath = realpath(argv[2], nullptr);
    if (onpath == nullptr || offpath == nullptr) {
        std::fprintf(stderr, "tab0imrg_bench: no program %s\n", onpath == nullptr ? argv[1] : argv[2]);
        return 2;
    }
    const std::string on = onpath;
    const std::string off = offpath;
    std::free(onpath);
    std::free(offpath);
    const char* base = argc > 3 ? argv[3] : nullptr;
    const long rows = argc > 4 ? std::atol(argv[4]) : 100000;
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 3;
    std::string dir = bench_scratchname(base, "tab0imrg_bench.XXXXXX");
    if (rows < 1 || rounds < 1 || !bench_enterscratch(dir) || !bench_writeini() ||
        !spill("answers.txt", "y\nDBA\nSECRET1\nSECRET1\n")) {
        std::fprintf(stderr, "tab0imrg_bench: no scratch folder\n");
        return 1;
    }
    const std::string v(150, 'v');
    std::string text;
    text.reserve(static_cast<std::size_t>(rows) * 200);
    for (long i = 1; i <= rows; i++) {
        text += "INSERT INTO S VALUES (" + std::to_string(i) + ", '" + v + "');\n";
    }
    bool ok = spill("insert.sql", text) && spill("delete.sql", "DELETE FROM S;\n") &&
              spill("count.sql", "SELECT COUNT(*) FROM S;\n");
    std::vector<figures> fon, foff;
    for (int r = 0; ok && r < rounds; r++) {
        figures a, b;
        // The order changes each round, so neither always runs first.
        if (r % 2 == 0) {
            ok = steps(off, rows, &b) && steps(on, rows, &a);
        } else {
            ok = steps(on, rows, &a) && steps(off, rows, &b);
        }
        fon.push_back(a);
        foff.push_back(b);
    }
    removedb();
    for (const char* n : {"insert.sql", "delete.sql", "count.sql", "answers.txt", "out", "err"}) {
        std::remove(n);
    }
    bench_leavescratch(dir);
    if (!ok) {
        return 1;
    }
    auto col = [](const std::vector<figures>& fs, double figures::*m) {
        std::vector<double> v;
        for (const figures& f : fs) v.push_back(f.*m);
        return median(v);
    };
    struct line {
        const char* what;
        double figures::*m;
        const char* unit;
    };
    const line lines[] = {
        {"inserts, time", &figures::insert_s, "s"},    {"inserts, file", &figures::insert_mb, "MB"},
        {"delete, time", &figures::delete_s, "s"},     {"delete, file", &figures::delete_mb, "MB"},
        {"count of the empty table, time", &figures::count_s, "s"},
    };
    std::printf("tavsql merges: %ld single-row INSERTs, a DELETE of them and a COUNT(*), medians of %d rounds\n", rows,
                rounds);
    for (const line& l : lines) {
        double a = col(fon, l.m);
        double b = col(foff, l.m);
        std::printf("  %-32s merging %9.3f %s, not merging %9.3f %s, ratio %.2f\n", l.what, a, l.unit, b, l.unit,
                    b > 0 ? a / b : 0);
    }
    return 0;
}
