// Roll-forward benchmark (run by `make bench`, never by the test suite).
//
// A child process creates a database, commits 1,000,000 rows of a two-column
// relation in transactions of 1,000 rows and is killed (SIGKILL) after the
// last commit, so that every row lives only in the log.  The parent then
// times, in the same run:
//   floor     read() of the same log files in log blocks, front to back;
//   reader    the log reader's walk over every record, taking each tuple
//             record's v-tuple, as the replay does (the reader's share of
//             the recovery; it repairs the crash tail as recovery would);
//   recovery  the recovering open: dbe_db_init (restore of the checkpoint)
//             and dbe_db_recover (scan and replay);
// and prints the recovery's time as a ratio to the floor and its rows per
// second.  The scratch directory is removed afterwards.
//
// Usage: dbe4rfwd_bench [rows] [scratch directory]   (default 1000000, $TMPDIR or /tmp)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8cfg.h"
#include "engine/dbe8msg.h"
#include "services/su0error.h"
#include "services/su0inifi.h"
#include "services/su0prof.h"
#include "services/su0vfil.h"
#include "types/rs0atype.h"
#include "types/rs0key.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"

namespace {

constexpr long RELID = 30000;
constexpr long BATCH = 1000;
constexpr std::size_t LOGBS = 2048;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

// The relation {ID INTEGER, NAME VARCHAR}, clustered on ID.
rs_relh_t* g_relh = nullptr;

rs_relh_t* makerel(rs_sysi_t* cd) {
    rs_ttype_t* tt = rs_ttype_create(cd);
    rs_atype_t* id = rs_atype_createinteger(cd);
    rs_atype_t* name = rs_atype_createvarchar(cd);
    rs_ttype_setatype(cd, tt, 0, id);
    rs_ttype_setaname(cd, tt, 0, "ID");
    rs_ttype_setatype(cd, tt, 1, name);
    rs_ttype_setaname(cd, tt, 1, "NAME");
    rs_atype_free(cd, id);
    rs_atype_free(cd, name);
    rs_entname_t* en = rs_entname_create("B", "R");
    rs_relh_t* relh = rs_relh_init(cd, en, RELID, tt);
    rs_entname_free(en);
    rs_ttype_free(cd, tt);
    rs_relh_setmode(cd, relh, RS_RELMODE_OPTIMISTIC);
    ss_byte_t b[VA_LONGBUFSIZE];
    rs_key_t* k = rs_key_init(cd, "K", RELID + 1, true, true, true, false, 2);
    rs_key_addpart(cd, k, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), RELID + 1));
    rs_key_addpart(cd, k, 1, RS_ATTRKIND_USER, true, 0, nullptr);
    rs_key_addpart(cd, k, 2, RS_ATTRKIND_USER, true, 1, nullptr);
    rs_relh_addkey(cd, relh, k);
    return relh;
}

rs_relh_t* lookup(rs_sysi_t* cd, const rs_entname_t* name, void**) {
    if (std::strcmp(rs_entname_name(name), "R") != 0) {
        return nullptr;
    }
    rs_relh_link(cd, g_relh);
    return g_relh;
}

su_inifile_t* g_ini = nullptr;

dbe_db_t* opendb(int* p_state) {
    int found = 0;
    g_ini = su_inifile_init("tavro.ini", &found);
    *p_state = DBE_DB_OPEN_NORMAL;
    dbe_db_t* db = dbe_db_init(g_ini, p_state);
    rs_entname_t* en = rs_entname_create("B", "R");
    (void)rs_rbuf_addrelname(nullptr, dbe_db_getrbuf(db), en, RELID);
    rs_entname_free(en);
    return db;
}

// The child's work: every row committed, then killed.
[[noreturn]] void load(long nrows) {
    int state = 0;
    dbe_db_t* db = opendb(&state);
    if (state != DBE_DB_OPEN_NEW) {
        die("the scratch database exists");
    }
    rs_sysi_t* cd = rs_sysi_init();
    rs_sysi_setprof(cd, su_prof_init());
    dbe_user_t* user = dbe_user_init(db, cd, "B");
    rs_ttype_t* tt = rs_relh_ttype(cd, g_relh);
    rs_tval_t* tv = rs_tval_create(cd, tt);
    dynva_t name = nullptr;
    char text[32];
    ss_byte_t b[VA_LONGBUFSIZE];
    for (long from = 0; from < nrows; from += BATCH) {
        dbe_trx_t* trx = dbe_trx_begin(user);
        for (long i = from; i < from + BATCH && i < nrows; i++) {
            int n = std::snprintf(text, sizeof text, "name%ld", i);
            rs_tval_setva(cd, tt, tv, 0, va_setlong(va_of(b), static_cast<ss_int4_t>(i)));
            rs_tval_setva(cd, tt, tv, 1, dynva_setdataandnull(&name, text, static_cast<va_index_t>(n)));
            su_err_t* err = nullptr;
            if (dbe_rel_insert(trx, g_relh, tv, nullptr, &err) != 0) {
                die("insert failed");
            }
        }
        int rc;
        while ((rc = dbe_trx_commit(trx, false, nullptr)) == DBE_RC_CONT) {
        }
        if (rc != 0) {
            die("commit failed");
        }
    }
    std::fflush(nullptr);
    kill(getpid(), SIGKILL);
    std::_Exit(1);
}

std::vector<std::string> logfiles() {
    std::vector<std::string> v;
    DIR* d = opendir(".");
    while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0) {
            v.push_back(n);
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return v;
}

// read() of every log file in log blocks: the bytes read.
long long readlogs() {
    std::vector<char> buf(LOGBS);
    long long total = 0;
    for (const std::string& n : logfiles()) {
        int fd = open(n.c_str(), O_RDONLY);
        if (fd < 0) {
            die("cannot open a log file");
        }
        ssize_t k;
        while ((k = read(fd, buf.data(), buf.size())) > 0) {
            total += k;
        }
        close(fd);
    }
    return total;
}

// The log reader over every record: the number of records.
long readrecords() {
    int found = 0;
    su_inifile_t* ini = su_inifile_init("tavro.ini", &found);
    dbe_cfg_t* cfg = dbe_cfg_init(ini);
    dbe_counter_t* ctr = dbe_counter_init();
    if (!su_vfh_globalinit(30)) {
        die("no file handles");
    }
    dbe_logrd_t* rd = dbe_logrd_init(cfg, ctr, 0);
    long n = 0;
    int type = 0;
    std::uint32_t trx = 0;
    std::size_t len = 0;
    int rc;
    while ((rc = dbe_logrd_getnextrec(rd, &type, &trx, &len)) == 0) {
        n++;
        if (type == DBE_LOGREC_INSTUPLENOBLOBS || type == DBE_LOGREC_INSTUPLEWITHBLOBS) {
            const void* v = nullptr;
            std::uint32_t relid = 0;
            if (dbe_logrd_getvtpl(rd, &v, &relid) != 0) {
                die("a tuple record does not read");
            }
        }
    }
    if (rc != DBE_RC_END) {
        die("the log does not read to its end");
    }
    dbe_logrd_done(rd);
    su_vfh_globaldone();
    dbe_counter_done(ctr);
    dbe_cfg_done(cfg);
    su_inifile_done(ini);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    long nrows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const char* tmp = argc > 2 ? argv[2] : (std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp");
    std::string dir = std::string(tmp) + "/tav_rfwdbench.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
        die("no scratch directory");
    }
    std::FILE* ini = std::fopen("tavro.ini", "w");
    std::fputs("[IndexFile]\nFileSpec_1 = r.db 2147483647\nBlockSize = 8192\nCacheSize = 67108864\n"
               "[Logging]\nFileNameTemplate = r####.log\n",
               ini);
    std::fclose(ini);
    dbe_db_registermessages();
    rs_sysi_t* relcd = rs_sysi_init();
    g_relh = makerel(relcd);

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        load(nrows);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status)) {
        die("the loading child did not end killed");
    }

    double t0 = now();
    long long bytes = readlogs();
    double floor = now() - t0;

    t0 = now();
    long nrec = readrecords();
    double reader = now() - t0;

    t0 = now();
    int state = 0;
    dbe_db_t* db = opendb(&state);
    if (state != DBE_DB_OPEN_RECOVERY) {
        die("the database does not need recovery");
    }
    rs_sysi_t* cd = rs_sysi_init();
    dbe_user_t* user = dbe_user_init(db, cd, "B");
    unsigned long ntrx = 0;
    int rc = dbe_db_recover(db, user, lookup, &ntrx);
    double recovery = now() - t0;
    if (rc != 0) {
        die("recovery failed");
    }
    if (dbe_db_openlog(db) != 0) {
        die("the log does not open");
    }
    dbe_user_done(user);
    rs_sysi_done(cd);
    dbe_db_done(db);
    su_inifile_done(g_ini);
    rs_relh_done(relcd, g_relh);
    rs_sysi_done(relcd);

    std::printf("roll-forward of %ld rows in %lu transactions (%.1f MB of log)\n", nrows, ntrx,
                static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::printf("  floor (read() of the log files)  %8.3f s\n", floor);
    std::printf("  log reader, %ld records      %8.3f s  ratio %.1f\n", nrec, reader,
                floor > 0 ? reader / floor : 0.0);
    std::printf("  recovering open                  %8.3f s  ratio %.1f  %.0f rows/s\n", recovery,
                floor > 0 ? recovery / floor : 0.0, recovery > 0 ? static_cast<double>(nrows) / recovery : 0.0);
    std::string cmd = "rm -rf '" + dir + "'";
    if (chdir("/") != 0 || std::system(cmd.c_str()) != 0) {
        die("the scratch directory was not removed");
    }
    return 0;
}
