// A creation of a new database cut short, on the road a user takes: the
// dialogue's answers on standard input, the real open (tb_tlicon_connect),
// the catalog and the administrator.  A child is killed at one file
// operation of its first run (every write and sync the file layer makes,
// the folder's sync included), or its disk fills up from one write on, or
// the power fails at one point of it (the database file as the synced writes
// and some of the later ones, the last torn, left it).  Whatever was cut,
// the next run finds either no database (and the dialogue makes one) or a
// whole one with its administrator, never an internal error; every file
// that opens passes the format checker, and no file of a creation is left
// under its creation name.
//
// A short fixed pass runs always; TAV_LONG_TESTS=1 runs every operation and
// every power-loss point.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/dbe_faulthooks.h"
#include "services/ssfile.h"
#include "tab0db_setup.h"
#include "table/tab1msg.h"
#include "tools/tavchk.h"

namespace tab0db_create_test {

namespace {

using namespace tab0dbopen_fx;

bool longpass() {
    const char* v = std::getenv("TAV_LONG_TESTS");
    return v != nullptr && std::string(v) == "1";
}

// ---- the child's file-operation hook ---------------------------------------------

struct hookstate {
    long ops = 0;        // writes and syncs tried
    long killat = 0;     // nonzero: the process is killed before this one
    long fullat = 0;     // nonzero: this write and every later one find the disk full
    long dirsync = 0;    // the operation number of the first sync of a folder
    int tracefd = -1;    // >= 0: every write and sync is recorded here
};
hookstate hs;

bool isdir(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// A recorded event: {sync, inode, offset, length} and the bytes.
struct traced {
    bool sync = false;
    bool dir = false;
    long long ino = 0;
    long long off = 0;
    std::string bytes;
};

long hook(ss_file_write_t* w) {
    hs.ops++;
    bool dir = w->kind == SS_FW_SYNC && isdir(w->fd);
    if (dir && hs.dirsync == 0) {
        hs.dirsync = hs.ops;
    }
    if (hs.killat != 0 && hs.ops >= hs.killat) {
        raise(SIGKILL);
    }
    if (hs.fullat != 0 && hs.ops >= hs.fullat && w->kind != SS_FW_SYNC) {
        errno = ENOSPC;
        return -1;
    }
    if (hs.tracefd >= 0) {
        struct stat st;
        long long hdr[5] = {w->kind == SS_FW_SYNC ? 1 : 0, dir ? 1 : 0,
                            fstat(w->fd, &st) == 0 ? static_cast<long long>(st.st_ino) : 0,
                            static_cast<long long>(w->off),
                            w->kind == SS_FW_SYNC ? 0 : static_cast<long long>(w->n)};
        (void)!write(hs.tracefd, hdr, sizeof hdr);
        if (hdr[4] > 0) {
            (void)!write(hs.tracefd, w->buf, w->n);
        }
    }
    return w->kind == SS_FW_SYNC ? 0 : static_cast<long>(w->n);
}

void installhook(const hookstate& s) {
    hs = s;
    ss_file_hooks_t hooks{};
    hooks.sleep_fn = dbe_faulthooks::hook_sleep;  // the retries' waits return at once
    SsFSetTestHooks(&hooks);
    SsFSetWriteHook(hook);
}

std::vector<traced> loadtrace(const std::string& name) {
    std::vector<traced> ev;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        return ev;
    }
    long long hdr[5];
    while (std::fread(hdr, sizeof hdr, 1, f) == 1) {
        traced t;
        t.sync = hdr[0] == 1;
        t.dir = hdr[1] == 1;
        t.ino = hdr[2];
        t.off = hdr[3];
        t.bytes.resize(static_cast<std::size_t>(hdr[4]));
        if (hdr[4] > 0 && std::fread(t.bytes.data(), 1, t.bytes.size(), f) != t.bytes.size()) {
            break;
        }
        ev.push_back(std::move(t));
    }
    std::fclose(f);
    return ev;
}

// ---- the fixture -------------------------------------------------------------------

class tab0dbcreate : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        tb_srv_registermsgs();
        writeini();
    }

    // The first run of a user: the dialogue's answers, the open that
    // creates the database, the administrator's connection.  With the hook
    // state given, every file operation goes through the hook.
    child firstrun(const hookstate& s) {
        return run(CREATEANSWERS, [&] {
            installhook(s);
            tb_tlicon_t* t = connectdba();
            std::printf("\nops %ld dirsync %ld\n", hs.ops, hs.dirsync);
            if (t == nullptr) {
                return 1;
            }
            tb_tlicon_disconnect(t);
            return 0;
        });
    }

    // The run after: the answers once more (read only when the dialogue
    // runs), the administrator's connection, the rows of SYS_USERS.
    child nextrun() {
        return run(CREATEANSWERS, [] {
            tb_tlicon_t* t = connectdba();
            if (t == nullptr) {
                return 1;
            }
            std::printf("\nusers %zu\n", rows("SYS_USERS", {{"ID"}, {"NAME"}, {}}).size());
            tb_tlicon_disconnect(t);
            return 0;
        });
    }

    long sizeof_(const char* name) {
        struct stat st;
        return stat(dirfile(name).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    bool hasdb() { return sizeof_("t.db") > 0; }

    std::string checkfile() {
        tavchk::options opt;
        opt.files.push_back(dirfile("t.db"));
        tavchk::result res;
        return tavchk::check(opt, &res) == 0 ? std::string() : tavchk::errors_text(res);
    }

    void removeall() {
        for (const char* n : {"t.db", "t.db.creating", "t0001.log", "t0002.log", "t0003.log"}) {
            unlink(dirfile(n).c_str());
        }
    }

    // What a cut-short first run leaves: no database, or a whole one.  The
    // next run makes it or opens it, the administrator connects, the file
    // passes the checker, no creation file is left.  wasthere: a database
    // under its name before the next run.
    void expectusable(const std::string& what) {
        SCOPED_TRACE(what);
        bool wasthere = hasdb();
        child n = nextrun();
        EXPECT_EQ(n.status, 0) << n.out;
        EXPECT_EQ(n.out.find("Assertion"), std::string::npos) << n.out;
        EXPECT_EQ(n.out.find("Fatal"), std::string::npos) << n.out;
        EXPECT_NE(n.out.find("users 1\n"), std::string::npos) << n.out;
        // The dialogue runs exactly when there was no database.
        EXPECT_EQ(n.out.find("Creating a new database") != std::string::npos, !wasthere) << n.out;
        EXPECT_EQ(checkfile(), "");
        EXPECT_EQ(sizeof_("t.db.creating"), -1);
    }

    // The first run's operations without a fault: their number and the
    // number of the folder's sync that puts the database in place.
    void countops(long* p_ops, long* p_dirsync) {
        child c = firstrun({});
        ASSERT_EQ(c.status, 0) << c.out;
        std::size_t p = c.out.find("\nops ");
        ASSERT_NE(p, std::string::npos) << c.out;
        ASSERT_EQ(std::sscanf(c.out.c_str() + p, "\nops %ld dirsync %ld", p_ops, p_dirsync), 2);
        ASSERT_LE(*p_dirsync, *p_ops);
        EXPECT_GT(*p_dirsync, 0) << "no folder was synced";
        if (*p_dirsync == 0) {
            *p_dirsync = *p_ops + 1;
        }
        removeall();
    }

    // The operations a pass cuts at: all of them in the long pass; else the
    // first few, some spread over the run and those around the rename.
    std::vector<long> stages(long nops, long dirsync) {
        std::vector<long> v;
        for (long k = 1; k <= nops; k++) {
            bool pick = longpass() || k <= 3 || (k >= dirsync - 2 && k <= dirsync + 1) || k % 16 == 0;
            if (pick) {
                v.push_back(k);
            }
        }
        return v;
    }
};

// A zero-byte file under the database's name (left by a creation killed at
// its first write, or made by hand) is no database: the dialogue runs and
// makes one in its place.
TEST_F(tab0dbcreate, AnEmptyFileIsAMissingDatabase) {
    { std::ofstream(dirfile("t.db")); }
    ASSERT_EQ(sizeof_("t.db"), 0);
    child c = nextrun();
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("Database does not exist. Do you want to create a new database (y/n)? "),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("users 1\n"), std::string::npos) << c.out;
    EXPECT_GT(sizeof_("t.db"), 0);
    EXPECT_EQ(checkfile(), "");
    expectusable("reopened");
}

// A creation whose files a dead creation left under their creation names
// starts afresh; one that another process is running is refused with the
// lock message and its file is not touched.
TEST_F(tab0dbcreate, ALeftCreationFileIsReplacedALiveOneRefused) {
    {
        std::ofstream f(dirfile("t.db.creating"), std::ios::binary);
        f << std::string(8192, 'x');
    }
    expectusable("left file");

    removeall();
    int fd = open(dirfile("t.db.creating").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "live", 4), 4);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
    // The lock is this process's; the child is another process.
    child c = nextrun();
    close(fd);
    EXPECT_NE(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("Error opening database file (probably server is already running)"), std::string::npos)
        << c.out;
    EXPECT_EQ(sizeof_("t.db.creating"), 4);
    EXPECT_EQ(sizeof_("t.db"), -1);
}

// An old log file where the new database's first log file goes is refused
// before any file of the database is made.
TEST_F(tab0dbcreate, AnOldLogFileIsRefusedBeforeAnythingIsMade) {
    {
        std::ofstream f(dirfile("t0001.log"), std::ios::binary);
        f << std::string(4096, '\0');
    }
    child c = nextrun();
    EXPECT_NE(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("Old logfile: t0001.log exists, but database is new"), std::string::npos) << c.out;
    EXPECT_EQ(sizeof_("t.db"), -1);
    EXPECT_EQ(sizeof_("t.db.creating"), -1);
}

// Killed at a file operation of its first run: no database or a whole one.
TEST_F(tab0dbcreate, AKillAtAnyFileOperationLeavesNoneOrAWholeDatabase) {
    long nops = 0;
    long dirsync = 0;
    ASSERT_NO_FATAL_FAILURE(countops(&nops, &dirsync));
    int whole = 0;
    int none = 0;
    for (long k : stages(nops, dirsync)) {
        SCOPED_TRACE("killed at operation " + std::to_string(k) + " of " + std::to_string(nops));
        hookstate s;
        s.killat = k;
        child c = firstrun(s);
        ASSERT_EQ(c.signal, SIGKILL) << c.out;
        // Until the folder's sync the database may be under either name;
        // from the sync on it is under its own.
        if (k > dirsync) {
            EXPECT_TRUE(hasdb());
        }
        (hasdb() ? whole : none)++;
        expectusable("after the kill");
        removeall();
    }
    EXPECT_GT(whole, 0);
    EXPECT_GT(none, 0);
}

// The disk fills up from one write of the first run on: the run fails
// without an internal error, and once there is room again the next run
// finds no database or a whole one.
TEST_F(tab0dbcreate, AFullDiskLeavesNoneOrAWholeDatabase) {
    long nops = 0;
    long dirsync = 0;
    ASSERT_NO_FATAL_FAILURE(countops(&nops, &dirsync));
    for (long k : stages(nops, dirsync)) {
        SCOPED_TRACE("disk full from operation " + std::to_string(k) + " of " + std::to_string(nops));
        hookstate s;
        s.fullat = k;
        child c = firstrun(s);
        EXPECT_EQ(c.signal, 0) << c.out;
        EXPECT_EQ(c.out.find("Assertion"), std::string::npos) << c.out;
        if (c.status != 0) {
            EXPECT_NE(c.out.find("No space left on device"), std::string::npos) << c.out;
        }
        expectusable("after the full disk");
        removeall();
    }
}

// The power fails during the first run: the database file holds the writes
// synced before, and of those after a seeded choice, the last one torn at
// a sector.  Before the folder's sync the file is under its creation name
// (or, once renamed, already under its own: it was whole and synced then);
// after it, under its own name.
TEST_F(tab0dbcreate, APowerLossLeavesNoneOrAWholeDatabase) {
    std::string tracename = dirfile("trace.bin");
    child c = run(CREATEANSWERS, [&] {
        hookstate t;
        t.tracefd = open(tracename.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        installhook(t);
        tb_tlicon_t* con = connectdba();
        if (con == nullptr) {
            return 1;
        }
        tb_tlicon_disconnect(con);
        return 0;
    });
    ASSERT_EQ(c.status, 0) << c.out;
    std::vector<traced> ev = loadtrace(tracename);
    unlink(tracename.c_str());
    struct stat st;
    ASSERT_EQ(stat(dirfile("t.db").c_str(), &st), 0);
    const long long dbino = static_cast<long long>(st.st_ino);
    std::size_t dirsync = ev.size();
    std::vector<dbe_faulthooks::io_event> db;  // the database file's events, in order
    std::vector<std::size_t> dbat;             // their index in ev
    for (std::size_t i = 0; i < ev.size(); i++) {
        if (ev[i].dir && dirsync == ev.size()) {
            dirsync = i;
        }
        if (ev[i].ino == dbino && !ev[i].dir) {
            db.push_back({ev[i].sync, 0, static_cast<off_t>(ev[i].off), ev[i].bytes});
            dbat.push_back(i);
        }
    }
    EXPECT_LT(dirsync, ev.size()) << "no folder was synced";
    ASSERT_GT(db.size(), 10u);
    removeall();

    // The last database event before the folder's sync: the rename came
    // after it, with every byte synced.  (Without a sync of the folder the
    // file had its name from the start.)
    std::size_t lastbefore = 0;
    while (dirsync < ev.size() && lastbefore < db.size() && dbat[lastbefore] < dirsync) {
        lastbefore++;
    }
    if (dirsync < ev.size()) {
        ASSERT_GT(lastbefore, 0u);
        EXPECT_TRUE(db[lastbefore - 1].sync);
    }

    std::mt19937 rng(5813);
    const std::size_t step = longpass() ? 1 : db.size() / 6;
    std::vector<std::size_t> ends;
    for (std::size_t end = 1; end <= db.size(); end += step) {
        ends.push_back(end);
    }
    if (lastbefore > 0) {
        ends.push_back(lastbefore);
    }
    ends.push_back(db.size());
    for (std::size_t end : ends) {
        SCOPED_TRACE("power loss before database event " + std::to_string(end) + " of " +
                     std::to_string(db.size()));
        std::string img = dbe_faulthooks::power_loss_image(
            std::string(), db, end, [&](std::size_t) { return rng() % 2 == 0; },
            [&](std::size_t n) { return n <= 512 ? n : 512 * (1 + rng() % (n / 512)); });
        // From the rename on the file may be under either name.
        std::vector<const char*> names;
        if (end <= lastbefore && lastbefore > 0) {
            names.push_back("t.db.creating");
        }
        if (end >= lastbefore) {
            names.push_back("t.db");
        }
        for (const char* name : names) {
            {
                std::ofstream f(dirfile(name), std::ios::binary);
                f << img;
            }
            expectusable(std::string("under the name ") + name);
            removeall();
        }
    }
}

}  // namespace

}  // namespace tab0db_create_test
