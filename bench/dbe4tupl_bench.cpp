// Insert road benchmark (run by `make bench`, never by the test suite).
//
// Rows of five columns (INTEGER primary key, two VARCHARs, a DECIMAL and a
// VARBINARY, the loader benchmark's row shape) go into a new database
// through dbe_rel_insert and dbe_trx_commit, in commits of 10,000 rows,
// with the loader's merge check every 100 rows and a final merge, then the
// database is closed (its checkpoint included).  The rows of each run of
// 100 are made just before it, outside the timed road.  Two runs: ascending keys
// and the same keys shuffled (fixed seed).
//
// The floor, measured in the same run: the bytes the database file and the
// log gained, written in order by write() into one file with one fsync per
// commit.  Printed per run: rows per second, the ratio to the floor, the
// insert call's CPU time and the log bytes per row, and the counters of
// the "must be fast" points: fsyncs during inserts and per commit (through
// the file layer's hooks), log writes per commit (through its observer),
// merge moves per key and the storage tree's leaf fill (by the format
// checker), the database file reads per row (cache misses), the share of
// the commit's unique checks decided without the full search, and the
// road's user and system CPU time and its wait in fsync.  Where the sqlite3
// shell is installed, its .import of the same rows into a table with the
// same primary key is timed too, in one transaction and in WAL mode with
// synchronous FULL committing every 10,000 rows (the engine's durability),
// each import's rows counted, and both ratios printed.
//
// The machine's speed moves between runs, so each order runs in rounds of
// the load and the import in turn, and each side is reported by its best
// round (every round's times are printed too).
//
// Usage: dbe4tupl_bench [scratch directory] [rows] [ascending|shuffled|both]
// [rounds] [plain] (default $TMPDIR or /tmp, 1000000 rows, both orders, 3
// rounds, every shortcut on).  plain names the shortcuts to turn off, by
// the database's hooks record, separated by commas: runs (single values
// left to a widened entry's walk), short (values decided without their
// full check), gap (storage probes answered from the last one's gap), aid
// (nodes' search aids built).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe5imrg.h"
#include "engine/dbe6blob.h"
#include "engine/dbe8msg.h"
#include "services/ssfile.h"
#include "services/ssqmem.h"
#include "services/su0error.h"
#include "services/su0inifi.h"
#include "tavchk.h"
#include "types/dt1dfl.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vai.h"

namespace {

constexpr long BATCH = 10000;       // rows per commit
constexpr long MERGECHECK = 100;    // rows between merge checks

double wall()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// User and system CPU time of this process so far.
void rusage_now(double* user, double* sys)
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    *user = seconds(u.ru_utime);
    *sys = seconds(u.ru_stime);
}

double cpu()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

long filesize(const char* name)
{
    struct stat st;
    return ::stat(name, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// ---- counters through the file layer's hooks and observer -----------------------
// Reads and writes are counted by the observer, which sees every transfer
// however it moves: a hook on pread or pwrite would take the transfers
// through the file's mapping away.

enum { F_OTHER = 0, F_DB = 1, F_LOG = 2 };

struct iocount {
    long fsyncs[3];
    long writes[3];
    long bytes[3];
    long reads[3];
};
iocount g_io;
int g_kind[4096];  // what each descriptor is

int hook_open(const char* path, int oflag, mode_t mode)
{
    int fd = ::open(path, oflag, mode);
    if (fd >= 0 && fd < 4096) {
        const char* base = std::strrchr(path, '/');
        base = base != nullptr ? base + 1 : path;
        g_kind[fd] = std::strncmp(base, "bench.db", 8) == 0 ? F_DB
                     : std::strncmp(base, "bench", 5) == 0 && std::strstr(base, ".log") != nullptr ? F_LOG
                                                                                                   : F_OTHER;
    }
    return fd;
}

int kindof(int fd) { return fd >= 0 && fd < 4096 ? g_kind[fd] : F_OTHER; }

void observe_io(int fd, bool write, std::size_t n)
{
    if (write) {
        g_io.writes[kindof(fd)]++;
        g_io.bytes[kindof(fd)] += static_cast<long>(n);
    } else {
        g_io.reads[kindof(fd)]++;
    }
}

double g_fsyncwait;  // wall time inside fsync

int hook_fsync(int fd)
{
    g_io.fsyncs[kindof(fd)]++;
    double t0 = wall();
    int r = ::fsync(fd);
    g_fsyncwait += wall() - t0;
    return r;
}

// ---- the database and the relation ---------------------------------------------

void writeini()
{
    std::FILE* f = std::fopen("tavro.ini", "w");
    if (f == nullptr) {
        die("cannot write tavro.ini");
    }
    std::fputs("[IndexFile]\nFileSpec_1 = bench.db 2147483647\n"
               "[Logging]\nFileNameTemplate = bench####.log\n",
               f);
    std::fclose(f);
}

struct relation {
    rs_sysi_t* cd;
    rs_relh_t* relh;
    rs_ttype_t* tt;
    relation(rs_sysi_t* c, long relid, long keyid) : cd(c)
    {
        rs_ttype_t* made = bench_rows::maketype(cd);
        rs_entname_t* en = rs_entname_create("BENCH", "BENCH");
        relh = rs_relh_init(cd, en, relid, made);
        rs_entname_free(en);
        rs_ttype_free(cd, made);
        tt = rs_relh_ttype(cd, relh);
        bench_rows::addkey(cd, relh, "BENCH_PK", keyid);
    }
    ~relation() { rs_relh_done(cd, relh); }
    relation(const relation&) = delete;
    relation& operator=(const relation&) = delete;
};

// Row i as the loader benchmark makes it (bench/bench_rows.h).
void fillrow(relation& r, rs_tval_t* tv, long i)
{
    if (!bench_rows::fillrow(r.cd, r.tt, tv, i)) {
        die("decimal value refused");
    }
}

// ---- one run ---------------------------------------------------------------------

struct result {
    double t_total;     // wall time of inserts, commits, merges and the close
    double u_total;     // user CPU time of the same
    double s_total;     // system CPU time of the same
    double t_insert;    // CPU time in dbe_rel_insert
    double t_commit;    // wall time in dbe_trx_commit
    double t_merge;     // wall time in merges
    long gained;        // bytes the database and log gained
    long logbytes;      // bytes the log gained
    long ncommits;
    long insert_fsyncs;     // fsyncs while rows were inserted
    long commit_fsyncs;     // fsyncs inside dbe_trx_commit
    long commit_logwrites;  // log block writes inside dbe_trx_commit
    long commit_dbwrites;   // database writes inside dbe_trx_commit
    long merges;
    long dbreads;           // database file reads (cache misses) of inserts, commits and merges
    long dbwrites;          // database file writes of the same
    long dbwritebytes;      // and their bytes
    long moved;             // key values the merges moved into the storage tree
    long shortvalues;       // commit-checked values decided without the full key check
    double insert_allocs;   // allocations per dbe_rel_insert
    unsigned long leaves;
    double leaffill;        // storage-tree leaf bytes used / leaf data room
    double fsyncwait;       // wall time inside fsync
};

// Adds the wall, user and system time between start and stop to a run's
// totals.
struct stopwatch {
    double w0 = 0;
    double u0 = 0;
    double s0 = 0;
    void start()
    {
        w0 = wall();
        rusage_now(&u0, &s0);
    }
    void stop(result* r) const
    {
        double u;
        double s;
        rusage_now(&u, &s);
        r->t_total += wall() - w0;
        r->u_total += u - u0;
        r->s_total += s - s0;
    }
};

// One merge as the loader runs it; its moved keys are added to *p_moved.
void mergerun(rs_sysi_t* cd, dbe_db_t* db, long* p_moved)
{
    dbe_db_mergestart(cd, db);
    while (dbe_db_mergeadvance(db, 1) != 0) {
    }
    if (db->db_merge != nullptr) {
        *p_moved += static_cast<dbe_indmerge_t*>(db->db_merge)->im_nmovedkeys;
    }
    dbe_db_mergestop(db);
    if (dbe_db_getfatalerror(db) != 0) {
        die("the merge failed");
    }
}

// The shortcuts turned off for the runs (the switches of dbe_hooks_t).
dbe_hooks_t g_plain;

result runload(const std::vector<long>& ids)
{
    result res{};
    writeini();
    int found = 0;
    su_inifile_t* ini = su_inifile_init("tavro.ini", &found);
    int state = 0;
    dbe_db_t* db = dbe_db_init(ini, &state);
    if (dbe_db_openlog(db) != 0) {
        die("cannot open the log");
    }
    dbe_hooks_t* hooks = &db->db_go.go_hooks;
    hooks->h_plainruns = g_plain.h_plainruns;
    hooks->h_plainshort = g_plain.h_plainshort;
    hooks->h_plaingap = g_plain.h_plaingap;
    hooks->h_noaidbuild = g_plain.h_noaidbuild;
    rs_sysi_t* cd = rs_sysi_init();
    dbe_user_t* user = dbe_user_init(db, cd, "BENCH");
    long keyid = dbe_db_newkeyid(db);
    {
        relation rel(cd, dbe_db_newrelid(db), keyid);
        // The rows of one batch, made before the batch is timed.
        std::vector<rs_tval_t*> rows(static_cast<std::size_t>(BATCH));
        for (rs_tval_t*& tv : rows) {
            tv = rs_tval_create(cd, rel.tt);
        }
        long db0 = filesize("bench.db");
        long log0 = filesize("bench0001.log");
        std::memset(&g_io, 0, sizeof g_io);
        g_fsyncwait = 0;
        long n = static_cast<long>(ids.size());
        std::size_t allocs = 0;
        long short0 = hooks->h_nshortvalues;
        for (long done = 0; done < n;) {
            long m = std::min(BATCH, n - done);
            stopwatch sw;
            sw.start();
            dbe_trx_t* trx = dbe_trx_begin(user);
            // Runs of 100 rows, each after the merge check; the rows of a
            // run are made just before it, outside the timed road, as a
            // loader converts each row just before its insert; the insert
            // calls of a run are timed together.
            for (long j = 0; j < m;) {
                long run = std::min(MERGECHECK - (done + j) % MERGECHECK, m - j);
                sw.stop(&res);
                for (long k = j; k < j + run; k++) {
                    fillrow(rel, rows[static_cast<std::size_t>(k)], ids[static_cast<std::size_t>(done + k)]);
                }
                sw.start();
                if ((done + j) % MERGECHECK == 0 && dbe_db_getmergerounds(db) > 0) {
                    double t0 = wall();
                    mergerun(cd, db, &res.moved);
                    res.merges++;
                    res.t_merge += wall() - t0;
                }
                long f0 = g_io.fsyncs[F_DB] + g_io.fsyncs[F_LOG];
                std::size_t a0 = SsQmemAllocCount();
                double c0 = cpu();
                for (long k = j; k < j + run; k++) {
                    su_err_t* err = nullptr;
                    int rc = dbe_rel_insert(trx, rel.relh, rows[static_cast<std::size_t>(k)], nullptr, &err);
                    if (rc != 0) {
                        std::fprintf(stderr, "bench: insert of row %ld failed (%d)\n", done + k, rc);
                        std::exit(1);
                    }
                }
                res.t_insert += cpu() - c0;
                allocs += SsQmemAllocCount() - a0;
                res.insert_fsyncs += g_io.fsyncs[F_DB] + g_io.fsyncs[F_LOG] - f0;
                j += run;
            }
            iocount before = g_io;
            double t0 = wall();
            int rc;
            su_err_t* err = nullptr;
            while ((rc = dbe_trx_commit(trx, false, &err)) == DBE_RC_CONT) {
            }
            res.t_commit += wall() - t0;
            if (rc != 0) {
                std::fprintf(stderr, "bench: commit failed (%d)\n", rc);
                std::exit(1);
            }
            res.commit_fsyncs += g_io.fsyncs[F_DB] + g_io.fsyncs[F_LOG] - before.fsyncs[F_DB] - before.fsyncs[F_LOG];
            res.commit_logwrites += g_io.writes[F_LOG] - before.writes[F_LOG];
            res.commit_dbwrites += g_io.writes[F_DB] - before.writes[F_DB];
            res.ncommits++;
            done += m;
            sw.stop(&res);
        }
        stopwatch sw;
        sw.start();
        double t0 = wall();
        mergerun(cd, db, &res.moved);
        res.merges++;
        res.t_merge += wall() - t0;
        sw.stop(&res);
        res.dbreads = g_io.reads[F_DB];
        res.dbwrites = g_io.writes[F_DB];
        res.dbwritebytes = g_io.bytes[F_DB];
        res.insert_allocs = static_cast<double>(allocs) / static_cast<double>(n);
        res.shortvalues = hooks->h_nshortvalues - short0;
        for (rs_tval_t* tv : rows) {
            rs_tval_free(cd, rel.tt, tv);
        }
        if (dbe_blobrefset_t* set = rs_sysi_blobrefs(cd); set != nullptr) {
            dbe_blobrefset_done(set);
            rs_sysi_setblobrefs(cd, nullptr);
        }
        sw.start();
        dbe_user_done(user);
        dbe_db_done(db);
        sw.stop(&res);
        res.fsyncwait = g_fsyncwait;
        res.logbytes = filesize("bench0001.log") - log0;
        res.gained = filesize("bench.db") - db0 + res.logbytes;
    }
    rs_sysi_done(cd);
    su_inifile_done(ini);

    tavchk::options opt;
    opt.files.push_back("bench.db");
    tavchk::result chk;
    if (tavchk::check(opt, &chk) != 0) {
        std::fprintf(stderr, "bench: the checker found faults:\n%s", tavchk::errors_text(chk).c_str());
        std::exit(1);
    }
    auto it = chk.leaf_fill.find("storage tree");
    if (it != chk.leaf_fill.end() && it->second.room > 0) {
        res.leaves = it->second.leaves;
        res.leaffill = static_cast<double>(it->second.used) / static_cast<double>(it->second.room);
    }
    return res;
}

// The floor: nbytes written in order with write() in pieces of 64 KB into
// one file, one fsync after each of ncommits equal shares.
double floor_write(long nbytes, long ncommits)
{
    int fd = ::open("floor.dat", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        die("cannot create floor.dat");
    }
    std::vector<char> buf(65536, 'f');
    long share = (nbytes + ncommits - 1) / ncommits;
    double t0 = wall();
    long left = nbytes;
    for (long c = 0; c < ncommits && left > 0; c++) {
        long part = std::min(share, left);
        left -= part;
        while (part > 0) {
            std::size_t k = static_cast<std::size_t>(std::min<long>(part, static_cast<long>(buf.size())));
            buf[0] = static_cast<char>(part);
            if (::write(fd, buf.data(), k) != static_cast<ssize_t>(k)) {
                die("write failed");
            }
            part -= static_cast<long>(k);
        }
        if (::fsync(fd) != 0) {
            die("fsync failed");
        }
    }
    double t = wall() - t0;
    ::close(fd);
    std::remove("floor.dat");
    return t;
}

bool have_sqlite()
{
    return std::system("command -v sqlite3 > /dev/null 2>&1") == 0;
}

constexpr const char* SQLITE_TABLE =
    "CREATE TABLE bench(id INTEGER PRIMARY KEY, name VARCHAR, txt VARCHAR, amount DECIMAL, bin BLOB);\n";

// The rows as the sqlite3 shell imports them, in rows.csv, and the script
// of the import in one transaction, in import.sql; the same rows in pieces
// of BATCH (piece.N), and the script of their import in WAL mode with
// synchronous FULL, a transaction per piece, in wal.sql: one sync per
// commit, the durability of the engine's commits.
long write_import(const std::vector<long>& ids)
{
    auto open = [](const std::string& name) {
        std::FILE* f = std::fopen(name.c_str(), "w");
        if (f == nullptr) {
            die(("cannot write " + name).c_str());
        }
        return f;
    };
    std::FILE* f = open("rows.csv");
    std::FILE* piece = nullptr;
    long npieces = 0;
    for (std::size_t k = 0; k < ids.size(); k++) {
        if (k % BATCH == 0) {
            if (piece != nullptr) {
                std::fclose(piece);
            }
            piece = open("piece." + std::to_string(npieces++));
        }
        long i = ids[k];
        for (std::FILE* to : {f, piece}) {
            std::fprintf(to, "%ld,name%ld,\"text, %ld\",%ld.%02ld,%08lX\n", i, i, i, i % 100000, i % 100,
                         static_cast<unsigned long>(i));
        }
    }
    if (piece != nullptr) {
        std::fclose(piece);
    }
    std::fclose(f);
    f = open("import.sql");
    std::fprintf(f, "%sBEGIN;\n.mode csv\n.import rows.csv bench\nCOMMIT;\n", SQLITE_TABLE);
    std::fclose(f);
    f = open("wal.sql");
    std::fprintf(f, "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n%s.mode csv\n", SQLITE_TABLE);
    for (long k = 0; k < npieces; k++) {
        std::fprintf(f, ".import piece.%ld bench\n", k);
    }
    std::fclose(f);
    return npieces;
}

void remove_import(long npieces)
{
    std::remove("rows.csv");
    std::remove("import.sql");
    std::remove("wal.sql");
    for (long k = 0; k < npieces; k++) {
        std::remove(("piece." + std::to_string(k)).c_str());
    }
}

// The sqlite3 shell's run of an import script (import.sql or wal.sql) into
// a table with the same primary key: its wall time, or -1 when the import
// fails or leaves another number of rows than n.
double sqlite_import(const char* script, long n)
{
    std::remove("bench.sqlite");
    std::remove("bench.sqlite-wal");
    std::remove("bench.sqlite-shm");
    double t0 = wall();
    int rc = std::system(("sqlite3 bench.sqlite < " + std::string(script) + " > sqlite.out 2>&1").c_str());
    double t = wall() - t0;
    if (rc == 0) {
        std::FILE* p = popen("sqlite3 bench.sqlite 'SELECT count(*) FROM bench' 2> /dev/null", "r");
        long got = -1;
        if (p == nullptr || std::fscanf(p, "%ld", &got) != 1) {
            got = -1;
        }
        if (p != nullptr) {
            pclose(p);
        }
        rc = got == n ? 0 : 1;
    }
    std::remove("bench.sqlite");
    std::remove("bench.sqlite-wal");
    std::remove("bench.sqlite-shm");
    if (rc != 0) {
        std::fprintf(stderr, "bench: the sqlite3 import (%s) failed\n", script);
        return -1;
    }
    return t;
}

void removefiles()
{
    std::remove("bench.db");
    for (int i = 1; i < 100; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "bench%04d.log", i);
        std::remove(name);
    }
    std::remove("tavro.ini");
    std::remove("sqlite.out");
}

void report(const char* order, long n, int rounds, const result& r, double floor, double sqlite, double wal)
{
    double nn = static_cast<double>(n);
    std::printf("insert road, %s: %ld rows in %.3f s: %.0f rows/second; floor (%.1f MB written, %ld fsyncs) "
                "%.3f s; ratio %.1f\n",
                order, n, r.t_total, nn / r.t_total, static_cast<double>(r.gained) / 1e6, r.ncommits, floor,
                r.t_total / floor);
    std::printf("  per row: insert CPU %.2f us, %.2f allocations, %.1f log bytes, %.3f database writes "
                "(%.0f bytes written); unique checks decided without the full search %.1f %%; commits %.3f s, "
                "merges (%ld) %.3f s\n",
                r.t_insert / nn * 1e6, r.insert_allocs, static_cast<double>(r.logbytes) / nn,
                static_cast<double>(r.dbwrites) / nn, static_cast<double>(r.dbwritebytes) / nn,
                100.0 * static_cast<double>(r.shortvalues) / nn, r.t_commit, r.merges, r.t_merge);
    std::printf("  per commit: %.2f fsyncs during its inserts, %.2f in the commit, %.2f log writes and %.2f "
                "database writes in the commit; merge moves per key %.3f; database reads per row %.2f; "
                "storage leaves %lu, filled %.0f %%\n",
                static_cast<double>(r.insert_fsyncs) / static_cast<double>(r.ncommits),
                static_cast<double>(r.commit_fsyncs) / static_cast<double>(r.ncommits),
                static_cast<double>(r.commit_logwrites) / static_cast<double>(r.ncommits),
                static_cast<double>(r.commit_dbwrites) / static_cast<double>(r.ncommits),
                static_cast<double>(r.moved) / nn, static_cast<double>(r.dbreads) / nn, r.leaves,
                r.leaffill * 100);
    if (sqlite > 0) {
        std::printf("  sqlite3 .import of the same rows, one transaction: %.3f s; engine / sqlite3 ratio %.2f "
                    "(best of %d rounds each)\n",
                    sqlite, r.t_total / sqlite, rounds);
    }
    if (wal > 0) {
        std::printf("  sqlite3 .import in WAL mode, synchronous FULL, a commit every %ld rows: %.3f s; "
                    "engine / sqlite3 ratio %.2f (best of %d rounds each)\n",
                    BATCH, wal, r.t_total / wal, rounds);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(argc > 1 ? argv[1] : (tmp != nullptr ? tmp : "/tmp")) + "/tav_insbench.XXXXXX";
    long n = argc > 2 ? std::atol(argv[2]) : 1000000;
    if (n <= 0) {
        die("the row count must be positive");
    }
    if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
        die("cannot make the scratch directory");
    }
    ss_file_hooks_t hooks = {hook_open, nullptr, nullptr, nullptr, nullptr, hook_fsync};
    SsFSetTestHooks(&hooks);
    SsFSetObserveHook(observe_io);

    std::vector<long> ids(static_cast<std::size_t>(n));
    for (long i = 0; i < n; i++) {
        ids[static_cast<std::size_t>(i)] = i + 1;
    }
    const char* only = argc > 3 && std::strcmp(argv[3], "both") != 0 ? argv[3] : nullptr;
    if (only != nullptr && std::strcmp(only, "ascending") != 0 && std::strcmp(only, "shuffled") != 0) {
        die("the order must be ascending, shuffled or both");
    }
    int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    if (rounds <= 0) {
        die("the number of rounds must be positive");
    }
    if (argc > 5) {
        struct shortcut {
            const char* name;
            bool dbe_hooks_t::*plain;
        };
        static const shortcut known[] = {{"runs", &dbe_hooks_t::h_plainruns},
                                         {"short", &dbe_hooks_t::h_plainshort},
                                         {"gap", &dbe_hooks_t::h_plaingap},
                                         {"aid", &dbe_hooks_t::h_noaidbuild}};
        std::string list = argv[5];
        for (std::size_t at = 0; at <= list.size();) {
            std::size_t comma = std::min(list.find(',', at), list.size());
            std::string name = list.substr(at, comma - at);
            bool found = false;
            for (const shortcut& k : known) {
                if (name == k.name) {
                    g_plain.*k.plain = true;
                    found = true;
                }
            }
            if (!found && !name.empty()) {
                die("plain names runs, short, gap or aid, separated by commas");
            }
            at = comma + 1;
        }
        std::printf("shortcuts off (plain path): %s\n", argv[5]);
    }
    for (int pass = 0; pass < 2; pass++) {
        if (only != nullptr && std::strcmp(only, pass == 0 ? "ascending" : "shuffled") != 0) {
            continue;
        }
        if (pass == 1) {
            std::mt19937 rng(19);
            std::shuffle(ids.begin(), ids.end(), rng);
        }
        // Rounds of the load and the import in turn: the machine's speed
        // moves between runs, so each side is reported by its best round.
        bool sq = have_sqlite();
        long npieces = sq ? write_import(ids) : 0;
        result best{};
        double bestsq = -1;
        double bestwal = -1;
        for (int round = 1; round <= rounds; round++) {
            result r = runload(ids);
            rusage c0;
            getrusage(RUSAGE_CHILDREN, &c0);
            double t = sq ? sqlite_import("import.sql", n) : -1;
            rusage c1;
            getrusage(RUSAGE_CHILDREN, &c1);
            double tw = sq ? sqlite_import("wal.sql", n) : -1;
            std::printf("  round %d: engine road %.3f s (user %.2f s, system %.2f s, waiting in fsync %.2f s)", round,
                        r.t_total, r.u_total, r.s_total, r.fsyncwait);
            if (t > 0) {
                std::printf("; sqlite3 %.3f s (user %.2f s, system %.2f s); ratio %.2f", t,
                            seconds(c1.ru_utime) - seconds(c0.ru_utime), seconds(c1.ru_stime) - seconds(c0.ru_stime),
                            r.t_total / t);
            }
            if (tw > 0) {
                std::printf("; sqlite3 WAL %.3f s; ratio %.2f", tw, r.t_total / tw);
            }
            std::printf("\n");
            std::fflush(stdout);
            if (round == 1 || r.t_total < best.t_total) {
                best = r;
            }
            if (t > 0 && (bestsq < 0 || t < bestsq)) {
                bestsq = t;
            }
            if (tw > 0 && (bestwal < 0 || tw < bestwal)) {
                bestwal = tw;
            }
            removefiles();
        }
        remove_import(npieces);
        double floor = floor_write(best.gained, best.ncommits);
        report(pass == 0 ? "ascending" : "shuffled", n, rounds, best, floor, bestsq, bestwal);
    }
    SsFSetTestHooks(nullptr);
    if (chdir("/") != 0 || rmdir(dir.c_str()) != 0) {
        die("cannot remove the scratch directory");
    }
    return 0;
}
