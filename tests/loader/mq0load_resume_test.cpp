// Going on with an interrupted load, by the rule the README gives a user.
// A load with rejected records (bad numbers, NULL in a NOT NULL column,
// repeated keys, a whole batch of them, the last record) is killed
// (SIGKILL) before one write or sync of the file layer, for each write and
// sync of its run in turn up to its last commit (after it, in its merge
// and close, each eighth); after every fourth such kill the resumed run is
// killed too, at one of its own events; then the load runs to its end.
// Between the runs the test does what the rule tells a user: it counts the
// table's rows, reads the interrupted run's loader log, works out the skip
// and runs the same load again with -x skip:.  At the end every record of
// the data file after the control file's SKIP is in the table exactly once
// or rejected exactly once, never both; the table holds nothing else; the
// database passes the format checker.
//
// The rule, as the README words it (S: the skip the interrupted run was
// given, its -x skip:, else its control file's SKIP=, else 0):
//   1. Count the table's rows before a load and again after an
//      interruption: D is the second count less the first (the count
//      after an interruption is the next run's count before).
//   2. Before running the load again, read the interrupted run's loader
//      log (with -L, its lines after the last OPTIONS line): its "Insert
//      failed, row R" lines name the records the run rejected, R counting
//      the run's records from the first one after those it skipped.
//   3. Count the run's records in that order, passing over those the log
//      names, up to the D-th; round its number up to a whole number of
//      batches (a batch of 0 is the whole file): that is C (0 when D is 0).
//      The run's first C records are done: loaded, or rejected by the lines
//      with R at most C (record S + R of the data file).
//   4. Run the same load again with -x skip: S + C; when S + C reaches the
//      data file's last record, nothing is left to load.
//
// TAV_LONG_TESTS=1 kills the first run at every event, the merge and the
// close included, and the resumed run after every kill of the first, at
// each of a spread of its events.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "loader/mq0main.h"
#include "mq_loadchild.h"
#include "sa0sing_fixture.h"
#include "services/ssfile.h"
#include "tav_testutil.h"
#include "tools/tavchk.h"

#ifdef TAV_SANITIZE
extern "C" void __sanitizer_purge_allocator();
#endif

namespace mq0load_resume_test {

namespace {

bool longpass() {
    const char* v = std::getenv("TAV_LONG_TESTS");
    return v != nullptr && std::string(v) == "1";
}

// ---- the child's kill --------------------------------------------------------------

long g_events = 0;  // writes and syncs of the file layer tried so far
long g_killat = 0;  // nonzero: the process is killed before this one

long killhook(ss_file_write_t* w) {
    if (++g_events == g_killat) {
        raise(SIGKILL);
    }
    return w->kind == SS_FW_SYNC ? 0 : static_cast<long>(w->n);
}

// ---- the data ----------------------------------------------------------------------

// The control file skips the first two records (a heading and a record
// the user leaves out); record k (1-based) holds ID k * 10 and NAME rk,
// except where the table below makes it one to reject.
constexpr long CTL_SKIP = 2;

enum fate_t { OK, BADNUM, NULLID, DUPKEY };

struct special_t {
    long   k;      // record of the data file
    fate_t fate;
    long   dupof;  // DUPKEY: the ID it repeats
};

// Run-relative records r = k - 2 in batches of 4: r 2 and 6 rejected alone,
// r 9 to 12 a whole batch of rejections, r 15 a key of its own batch
// again, r 18 a key of a row the table had before the load, r 26 the last
// record (the last, short batch).
const special_t SPECIALS[] = {
    {4, BADNUM, 0},  {8, NULLID, 0},  {11, BADNUM, 0}, {12, NULLID, 0}, {13, BADNUM, 0},
    {14, BADNUM, 0}, {17, DUPKEY, 150}, {20, DUPKEY, 6}, {28, BADNUM, 0},
};

// The rows the table has before the load: IDs 5, 6 and 7.
const long PRE_IDS[] = {5, 6, 7};

fate_t fate_of(long k, long* p_dupof) {
    for (const special_t& s : SPECIALS) {
        if (s.k == k) {
            *p_dupof = s.dupof;
            return s.fate;
        }
    }
    return OK;
}

// The first n records.
std::string datafile(long n) {
    std::string out = "ID,NAME\n";
    for (long k = 2; k <= n; k++) {
        long dupof = 0;
        fate_t f = fate_of(k, &dupof);
        std::string id = f == BADNUM ? "x" + std::to_string(k)
                         : f == NULLID ? ""
                         : f == DUPKEY ? std::to_string(dupof)
                                       : std::to_string(k * 10);
        out += id + ",r" + std::to_string(k) + "\n";
    }
    return out;
}

// The row a record makes ("ID|NAME", as the fixture reads rows back), or ""
// for a record the load must reject.  With a primary key a repeated key
// is rejected; without one it is loaded.
std::string expected_row(long k, bool primarykey) {
    long dupof = 0;
    fate_t f = fate_of(k, &dupof);
    if (f == BADNUM || f == NULLID || (f == DUPKEY && primarykey)) {
        return "";
    }
    return std::to_string(f == DUPKEY ? dupof : k * 10) + "|r" + std::to_string(k);
}

// ---- the cases ---------------------------------------------------------------------

struct loadcase {
    const char* what;
    bool        primarykey;
    long        batch;     // COMMITBATCH of the control file
    long        nrecords;  // records of the data file
    bool        append;    // the loader log is appended to (-L), not written over
};

// A commit per record makes the most commits: its file is cut short after
// the second repeated key.
const loadcase CASES[] = {
    {"no key, batches of 4", false, 4, 28, false},
    {"primary key, batches of 4, the log appended to", true, 4, 28, true},
    {"primary key, a commit per record", true, 1, 20, false},
    {"no key, one commit at the end", false, 0, 28, false},
};

// The "Insert failed, row R" lines of the last run in a loader log (after
// its last OPTIONS line), R in order.
std::vector<long> failed_rows(const std::string& log) {
    std::vector<long> out;
    const std::string tag = "Insert failed, row ";
    std::size_t from = log.rfind("OPTIONS(");
    for (std::size_t p = log.find(tag, from == std::string::npos ? 0 : from); p != std::string::npos;
         p = log.find(tag, p + 1)) {
        out.push_back(std::atol(log.c_str() + p + tag.size()));
    }
    return out;
}

// Steps 2 and 3 of the rule: C from D, the log's rejected records and the
// batch.  *p_rejected gets the data-file records the run rejected for
// good (S + R for the lines with R at most C).
long done_records(long d, const std::vector<long>& failed, long batch, long skip, long nrecords,
                  std::vector<long>* p_rejected) {
    long r = 0;
    long found = 0;
    std::size_t next = 0;
    while (found < d) {
        r++;
        if (next < failed.size() && failed[next] == r) {
            next++;  // named in the log: passed over
        } else {
            found++;
        }
    }
    long c = r;
    if (r > 0) {
        if (batch == 0) {
            c = nrecords - skip;  // one batch: the whole file
        } else {
            c = (r + batch - 1) / batch * batch;
        }
    }
    for (long row : failed) {
        if (row <= c) {
            p_rejected->push_back(skip + row);
        }
    }
    return c;
}

// One run of the loader and what the rule reads after it.
struct run_t {
    int         status = -1;  // wait status
    std::string console;
    std::string log;
};

class resume : public sa_fx::db {
protected:
    // A kill ends a process, not the machine: what a process wrote stays
    // whether it was synced or not, so the database is kept in memory,
    // where the hundreds of runs' syncs cost nothing.
    std::string scratchparent() override { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : ""; }

    // The table (and its rows from before the load), the control and data
    // files; the database is saved so that each kill starts from it.
    void setup_case(const loadcase& c) {
        reconnect();
        (void)sql("DROP TABLE T");
        ASSERT_EQ(sql(c.primarykey ? "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR)"
                                   : "CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR)"),
                  "");
        for (long id : PRE_IDS) {
            ASSERT_EQ(sql("INSERT INTO T VALUES (" + std::to_string(id) + ", 'before')"), "");
        }
        close_db();
        std::ofstream("load.ctl") << "OPTIONS (SKIP=" << CTL_SKIP << ", COMMITBATCH=" << c.batch
                                  << ")\nLOAD INFILE 'load.dat' INTO TABLE T FIELDS TERMINATED BY ',' (ID, NAME)\n";
        std::ofstream("load.dat") << datafile(c.nrecords);
        save_files();
    }

    // Opens the database; the recovery's notes on the console (after
    // every kill) go to recover.out.
    void reconnect() {
        if (con != nullptr) {
            return;
        }
        std::fflush(stdout);
        int saved = dup(1);
        int fo = open("recover.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fo, 1);
        close(fo);
        con = sa_connect("", sa_fx::ADMIN, sa_fx::ADMINPW);
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        ASSERT_NE(con, nullptr) << tav_test::read_file("recover.out");
        sys_ = tb_srv_createsql(cdof(con));
    }

    void close_db() {
        if (con != nullptr) {
            tb_srv_freesql(cdof(con), sys_);
            sys_ = nullptr;
            sa_disconnect(con);
            con = nullptr;
        }
    }

    // The database's files: t.db and its log files.
    static bool dbfile(const std::string& name) {
        return name == "t.db" ||
               (name.size() == 9 && name[0] == 't' && name.compare(5, 4, ".log") == 0 &&
                std::all_of(name.begin() + 1, name.begin() + 5, [](char ch) { return ch >= '0' && ch <= '9'; }));
    }

    void save_files() {
        saved_.clear();
        for (const auto& e : std::filesystem::directory_iterator(".")) {
            std::string n = e.path().filename().string();
            if (dbfile(n)) {
                saved_[n] = tav_test::read_file(n);
            }
        }
    }

    void restore_files() {
        for (const auto& e : std::filesystem::directory_iterator(".")) {
            std::string n = e.path().filename().string();
            if (dbfile(n) || n == "load.log") {
                std::filesystem::remove(n);
            }
        }
        for (const auto& [n, bytes] : saved_) {
            std::ofstream(n, std::ios::binary) << bytes;
        }
    }

    // Runs the load in a child, its console into run.out; killat nonzero:
    // killed before the file layer's killat-th write or sync.  *p_events:
    // the writes and syncs of a run that was not killed.
    run_t runload(const loadcase& c, long skip, long killat, long* p_events = nullptr) {
#ifdef TAV_SANITIZE
        // The memory this process freed waits in the sanitizer's quarantine
        // (hundreds of megabytes over the runs), whose page tables each
        // fork would copy.
        __sanitizer_purge_allocator();
#endif
        std::vector<std::string> words = {"tavload"};
        if (skip >= 0) {
            words.push_back("-x");
            words.push_back("skip:" + std::to_string(skip));
        }
        if (c.append) {
            words.insert(words.end(), {"-L", "load.log"});
        }
        words.insert(words.end(), {sa_fx::ADMIN, sa_fx::ADMINPW, "load.ctl"});
        run_t r;
        (void)mq_test::load_in_child(
            words, killhook,
            [killat] {
                g_events = 0;
                g_killat = killat;
            },
            [](int) {
                std::FILE* f = std::fopen("events.out", "w");
                if (f != nullptr) {
                    std::fprintf(f, "%ld\n", g_events);
                    std::fclose(f);
                }
            },
            &r.status);
        r.console = tav_test::read_file("run.out");
        r.log = tav_test::read_file("load.log");
        if (p_events != nullptr) {
            *p_events = std::atol(tav_test::read_file("events.out").c_str());
        }
        return r;
    }

    // The committed rows of T, opened as a user's next program opens it
    // (recovering what a kill left).
    std::vector<std::string> table_rows() {
        reconnect();
        std::vector<std::string> got = rows("T");
        close_db();
        return got;
    }

    // Runs the load, killed in its first runs at the events of kills, each
    // time going on by the rule, until a run ends or the rule finds nothing
    // left: the table then, and the records rejected for good.
    struct outcome {
        std::string              error;  // why the rule could not be followed
        std::string              trail;  // the runs' consoles and the rule's figures
        std::vector<std::string> rows;
        std::vector<long>        rejected;     // data-file records, in order
        long                     first_added;  // D after the first run
    };
    outcome load_to_the_end(const loadcase& c, std::vector<long> kills) {
        outcome o;
        o.first_added = 0;
        kills.push_back(0);  // the last run goes to its end
        long count_before = static_cast<long>(std::size(PRE_IDS));
        long skip = CTL_SKIP;   // the skip the next run is given
        bool skip_given = false;  // the first run takes the control file's SKIP
        bool counted = false;     // o.rows is the table since the last run
        for (std::size_t runno = 0; runno < kills.size(); runno++) {
            run_t r = runload(c, skip_given ? skip : -1, kills[runno]);
            counted = false;
            o.trail += "run with skip " + std::to_string(skip) + ", kill at " + std::to_string(kills[runno]) +
                       ":\n" + r.console + "\n";
            if (!(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL)) {
                if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0 ||
                    r.console.find("Load completed") == std::string::npos) {
                    o.error = "the run did not end with its summary";
                    return o;
                }
                // A run that ended: every line of its log stands.
                for (long row : failed_rows(r.log)) o.rejected.push_back(skip + row);
                break;
            }
            if (kills[runno] == 0) {
                o.error = "a run without a kill was killed";
                return o;
            }
            // The rule, step by step.
            o.rows = table_rows();
            counted = true;
            long count_after = static_cast<long>(o.rows.size());
            long d = count_after - count_before;
            if (d < 0) {
                o.error = "the table lost rows";
                return o;
            }
            if (runno == 0) {
                o.first_added = d;
            }
            long done = done_records(d, failed_rows(r.log), c.batch, skip, c.nrecords, &o.rejected);
            o.trail += "D " + std::to_string(d) + ", C " + std::to_string(done) + "\n";
            count_before = count_after;
            skip += done;
            skip_given = true;
            if (skip >= c.nrecords) {
                break;  // nothing left to load
            }
        }
        if (!counted) {
            o.rows = table_rows();
        }
        std::sort(o.rejected.begin(), o.rejected.end());
        return o;
    }

    std::string check_file() {
        tavchk::options opt;
        opt.files.push_back("t.db");
        tavchk::result res;
        return tavchk::check(opt, &res) == 0 ? std::string() : tavchk::errors_text(res);
    }

    std::map<std::string, std::string> saved_;
};

TEST_F(resume, a_load_killed_at_any_write_or_sync_goes_on_by_the_rule_with_every_record_once) {
    close_db();
    for (const loadcase& c : CASES) {
        SCOPED_TRACE(c.what);
        setup_case(c);

        // The run without a kill: the rows and rejections the model gives,
        // and the number of writes and syncs to kill at.
        long events = 0;
        run_t whole = runload(c, -1, 0, &events);
        ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << whole.console;
        ASSERT_GT(events, 0);
        std::multiset<std::string> want;
        for (long id : PRE_IDS) {
            want.insert(std::to_string(id) + "|before");
        }
        std::vector<long> want_rejected;
        for (long k = CTL_SKIP + 1; k <= c.nrecords; k++) {
            std::string row = expected_row(k, c.primarykey);
            if (row.empty()) {
                want_rejected.push_back(k);
            } else {
                want.insert(row);
            }
        }
        {
            std::vector<std::string> got = table_rows();
            ASSERT_EQ(std::multiset<std::string>(got.begin(), got.end()), want) << whole.console;
            std::vector<long> rej = failed_rows(whole.log);
            for (long& r : rej) r += CTL_SKIP;
            ASSERT_EQ(rej, want_rejected) << whole.log;
        }

        // Kill points: every event of the first run up to its last commit;
        // after it (a merge and the close, alike in every case) each eighth
        // one, in the long pass every one.  After every fourth kill the
        // resumed run is killed too, at an event picked from the first
        // run's (in the long pass after every kill, at each of a spread of
        // events).
        long ncommitted = 0;     // first-run kills after which the table held rows of the run
        bool all_done = false;   // a first-run kill came after the last row was committed
        for (long k = 1; k <= events; k++) {
            if (all_done && !longpass() && k % 8 != 0 && k != events) {
                continue;
            }
            std::vector<std::vector<long>> plans;
            if (longpass()) {
                for (long j = 1; j <= events; j += 3) plans.push_back({k, j});
            } else {
                // From the first event on (a run killed before it opens its
                // loader log leaves the last run's there), 5 apart.
                plans.push_back(k % 4 == 1 ? std::vector<long>{k, 1 + (k / 4 * 5) % events} : std::vector<long>{k});
            }
            for (const std::vector<long>& kills : plans) {
                SCOPED_TRACE("kills at events " + std::to_string(kills[0]) +
                             (kills.size() > 1 ? " and " + std::to_string(kills[1]) : std::string()));
                restore_files();
                outcome o = load_to_the_end(c, kills);
                ASSERT_TRUE(o.error.empty()) << o.error << "\n" << o.trail;
                ncommitted += o.first_added > 0;
                all_done = all_done || o.first_added + static_cast<long>(std::size(PRE_IDS)) ==
                                           static_cast<long>(want.size());
                EXPECT_EQ(std::multiset<std::string>(o.rows.begin(), o.rows.end()), want) << o.trail;
                EXPECT_EQ(o.rejected, want_rejected) << o.trail;
                EXPECT_EQ(check_file(), "") << o.trail;
                if (HasFailure()) {
                    return;
                }
            }
        }
        // The kills fell among the commits, not all before the first.
        EXPECT_GT(ncommitted, 0);
    }
}

}  // namespace

}  // namespace mq0load_resume_test
