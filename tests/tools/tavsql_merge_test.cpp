// tavsql's index merges, through the real program.  Rounds of deletes and
// inserts of the same rows, each round a tavsql process of its own, keep
// the database file and its Tamsel tree bounded, as a database used only
// through tavsql must stay; and a tavsql killed in the middle of the merge
// that follows a large UPDATE loses no row: the next open rolls the log
// forward over what the merge had not finished.  The format checker runs
// on every file the runs leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/ssdebug_scratch.h"
#include "tav_testutil.h"
#include "tools/tavchk.h"

namespace tavsql_merge_test {

namespace {

using result = tav_test::run_result;

const char* const FILES = "[IndexFile]\nFileSpec_1 = t.db 2147483647\n[Logging]\nFileNameTemplate = t####.log\n";
const char* const ANSWERS = "y\nDBA\nSECRET1\nSECRET1\n";
const char* const LOGS[] = {"t0001.log", "t0002.log", "t0003.log", "t0004.log", "t0005.log", "t0006.log"};

void spill(const std::string& name, const std::string& data) {
    std::FILE* fp = std::fopen(name.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fp), data.size());
    std::fclose(fp);
}

result sqlfile(const std::string& name, const std::string& input = "") {
    spill("in", input);
    return tav_test::run_program({TAVSQL_BIN, "-f", name, "DBA", "SECRET1"});
}

result sql(const std::string& text, const std::string& input = "") {
    spill("sql.txt", text);
    return sqlfile("sql.txt", input);
}

long filesize(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// What the format checker finds in t.db: its errors ("" none), the nodes of
// the Tamsel tree (-1 when it does not say) and whether it needs recovery.
struct checked {
    std::string errors;
    long tamsel = -1;
    bool recovery = false;
};
checked check() {
    tavchk::options opt;
    opt.files.push_back("t.db");
    tavchk::result res;
    tavchk::check(opt, &res);
    checked c;
    c.errors = tavchk::errors_text(res);
    c.recovery = res.needs_recovery;
    for (const std::string& n : res.notes) {
        if (n.compare(0, 13, "Tamsel tree: ") == 0) {
            c.tamsel = std::atol(n.c_str() + 13);
        }
    }
    return c;
}

std::string value(int width) { return std::string(static_cast<std::size_t>(width), 'v'); }

// ---------------------------------------------------------------------------
// Rounds of deletes and inserts.

struct rounds_case {
    const char* what;
    const char* ini;   // more of tavro.ini
    int rows;          // inserted in each round
    int rounds;
    long maxtamsel;    // Tamsel nodes after the last round, at most
};

class tavsql_merge : public ssdebug_scratch {};

TEST_F(tavsql_merge, RoundsOfInsertsAndDeletesKeepTheFileAndTheTamselTreeBounded) {
    const rounds_case cases[] = {
        // Every round's changes are more than a full round of the schedule;
        // the inserts after the round's last full merge stay in the Tamsel
        // tree (the close's merge is a quick one), as after a load.
        {"a full merge due in every round", "[General]\nMergeInterval = 1000\n", 60, 16, 4},
        // Full rounds come every few sessions; in between the Tamsel tree
        // holds up to a MergeInterval's worth of key values (about 200 kB,
        // some 25 leaves of 8 kB).
        {"the default schedule", "", 150, 12, 30},
    };
    for (const rounds_case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(tav_test::remove_tree("t.db"), 0);
        for (const char* l : LOGS) {
            unlink(l);
        }
        spill("tavro.ini", std::string(FILES) + c.ini);
        result r = sql("CREATE TABLE S (ID INTEGER, V VARCHAR(200));\n", ANSWERS);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::string round = "DELETE FROM S;\n";
        long sum = 0;
        for (int i = 1; i <= c.rows; i++) {
            round += "INSERT INTO S VALUES (" + std::to_string(i) + ", '" + value(150) + "');\n";
            sum += i;
        }
        spill("round.sql", round);
        long early = 0;
        for (int n = 1; n <= c.rounds; n++) {
            SCOPED_TRACE(n);
            r = sqlfile("round.sql");
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            ASSERT_EQ(r.err, "");
            if (n <= 3) {
                early = std::max(early, filesize("t.db"));
            }
        }
        // Without merges the file grows by each round's rows and their
        // delete marks (about 150 kB a round of 600 rows), the Tamsel tree
        // by as many nodes.
        long last = filesize("t.db");
        EXPECT_LE(last, early + early / 4) << "after the first rounds " << early;
        checked k = check();
        EXPECT_EQ(k.errors, "");
        EXPECT_FALSE(k.recovery);
        EXPECT_GE(k.tamsel, 1);
        EXPECT_LE(k.tamsel, c.maxtamsel);
        r = sql("SELECT COUNT(*), SUM(ID) FROM S;\n");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "COUNT(*)|SUM(ID)\n" + std::to_string(c.rows) + "|" + std::to_string(sum) + "\nROWS 1\n");
    }
}

// The merge before the close runs only after changes: a session that only
// reads leaves the files as they were, the unmerged rows of the last
// session's inserts included (a merge would mark the database changed and
// the close would write a checkpoint).
TEST_F(tavsql_merge, ASessionThatOnlyReadsWritesNothing) {
    spill("tavro.ini", FILES);
    std::string make = "CREATE TABLE S (ID INTEGER, V VARCHAR(200));\n";
    for (int i = 1; i <= 50; i++) {
        make += "INSERT INTO S VALUES (" + std::to_string(i) + ", '" + value(150) + "');\n";
    }
    result r = sql(make, ANSWERS);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = sql("DELETE FROM S WHERE ID > 40;\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(r.out, "OK 10\n");
    std::vector<std::pair<std::string, std::string>> before;
    for (const char* n : {"t.db", "t0001.log", "t0002.log", "t0003.log"}) {
        before.push_back({n, tav_test::read_file(n)});
    }
    r = sql("SELECT COUNT(*) FROM S;\nSELECT ID FROM S WHERE ID = 7;\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "COUNT(*)\n40\nROWS 1\nID\n7\nROWS 1\n");
    for (const auto& f : before) {
        EXPECT_TRUE(tav_test::read_file(f.first) == f.second) << f.first;
    }
    EXPECT_EQ(check().errors, "");
}

// ---------------------------------------------------------------------------
// A kill in the middle of a merge.

constexpr int KILLROWS = 5000;

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The state letter of process pid (R running, S sleeping, D in a disk
// wait...), 0 when it cannot be read.
char procstate(pid_t pid) {
    std::string s = tav_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t p = s.rfind(')');
    return p != std::string::npos && p + 2 < s.size() ? s[p + 2] : 0;
}

struct files {
    std::vector<std::pair<std::string, std::string>> all;
};
files take() {
    files f;
    for (const char* n : LOGS) {
        if (tav_test::file_exists(n)) f.all.push_back({n, tav_test::read_file(n)});
    }
    f.all.push_back({"t.db", tav_test::read_file("t.db")});
    return f;
}
void put(const files& f) {
    for (const char* n : LOGS) {
        unlink(n);
    }
    for (const auto& e : f.all) {
        spill(e.first, e.second);
    }
}

// A tavsql that reads the UPDATE from a pipe: once it has answered, its
// commit and then the merge that the update made due run, and then it
// waits for more input.
class session {
public:
    session()
        : child_([] {
              execl(TAVSQL_BIN, TAVSQL_BIN, "DBA", "SECRET1", static_cast<char*>(nullptr));
              _exit(127);
          }) {}
    // Sends the update; the processor time the program had used when its
    // answer came, 0 when it did not come.
    double update() {
        if (!child_.started() || clock_getcpuclockid(child_.pid(), &clock_) != 0 ||
            !child_.send("UPDATE S SET V = 'updated';\n")) {
            return 0;
        }
        std::string got = child_.receive(1);
        EXPECT_EQ(got, "OK " + std::to_string(KILLROWS) + "\n");
        return got == "OK " + std::to_string(KILLROWS) + "\n" ? cpu() : 0;
    }
    // The processor time the program has used (seconds).
    double cpu() const {
        struct timespec ts;
        if (clock_gettime(clock_, &ts) != 0) return 0;
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    pid_t pid() const { return child_.pid(); }
    tav_test::piped_child& child() { return child_; }

private:
    tav_test::piped_child child_;
    clockid_t clock_ = CLOCK_MONOTONIC;
};

TEST_F(tavsql_merge, AKillInTheMiddleOfAMergeLosesNoRow) {
    spill("tavro.ini", FILES);
    std::string make = "CREATE TABLE S (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(60));\n"
                       "CREATE INDEX S_V ON S (V);\nCREATE TABLE D (ID INTEGER);\n";
    for (int i = 0; i < 10; i++) {
        make += "INSERT INTO D VALUES (" + std::to_string(i) + ");\n";
    }
    make += "INSERT INTO S SELECT A.ID * 1000 + B.ID * 100 + C.ID * 10 + E.ID + 1, 'value' "
            "FROM D A, D B, D C, D E WHERE A.ID < 5;\n";
    result r = sql(make, ANSWERS);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("OK " + std::to_string(KILLROWS) + "\n"), std::string::npos) << r.out;
    const files before = take();

    // The processor time the commit and the merge take on this machine
    // (and build): from the answer until the program waits for input
    // again.  Processor time, not the clock's: a slow sync of the commit
    // adds none, and the merge is nearly all of it.
    double span;
    {
        session s;
        double c0 = s.update();
        ASSERT_GT(c0, 0);
        double idle = 0;
        for (int i = 0; i < 600000; i++) {
            char st = procstate(s.pid());
            if (st == 'S') {
                if (idle == 0) idle = now();
                if (now() - idle > 0.05) break;
            } else {
                idle = 0;
            }
            usleep(200);
        }
        ASSERT_GT(idle, 0);
        span = s.cpu() - c0;
        s.child().close_input();
        int ws = s.child().finish();
        ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    }
    ASSERT_GT(span, 0) << "no work after the update's answer: no merge ran";
    EXPECT_EQ(check().errors, "");

    // Killed when it has used half that time, or a smaller part should the
    // merge take less this time; a kill that comes once the program waits
    // for input again is no kill in the merge, and the next part is tried.
    bool landed = false;
    for (double part : {0.5, 0.25, 0.1}) {
        SCOPED_TRACE(part);
        put(before);
        session s;
        double c0 = s.update();
        ASSERT_GT(c0, 0);
        const double until = now() + 60;
        char st = 0;
        while (now() < until) {
            st = procstate(s.pid());
            if (s.cpu() >= c0 + span * part || st == 'S') break;
            usleep(50);
        }
        int ws = s.child().finish(SIGKILL);
        ASSERT_TRUE(WIFSIGNALED(ws));
        if (st != 'S') {
            landed = true;
            break;
        }
    }
    ASSERT_TRUE(landed) << "the merge always ended before the kill (" << span << " s)";

    checked k = check();
    EXPECT_EQ(k.errors, "");
    EXPECT_TRUE(k.recovery);
    std::string want = "ID|V\n";
    for (int i = 1; i <= KILLROWS; i++) {
        want += std::to_string(i) + "|'updated'\n";
    }
    want += "ROWS " + std::to_string(KILLROWS) + "\nCOUNT(*)\n" + std::to_string(KILLROWS) + "\nROWS 1\n";
    r = sql("SELECT ID, V FROM S ORDER BY ID;\nSELECT COUNT(*) FROM S WHERE V = 'updated';\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("roll-forward recovery"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out == want) << r.out.substr(0, 300);
    k = check();
    EXPECT_EQ(k.errors, "");
    EXPECT_FALSE(k.recovery);
    // The rows the roll-forward put back merge as any others: the next
    // large change makes a full round due, which moves them all.
    r = sql("UPDATE S SET V = 'again';\nSELECT COUNT(*) FROM S WHERE V = 'again';\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK " + std::to_string(KILLROWS) + "\nCOUNT(*)\n" + std::to_string(KILLROWS) + "\nROWS 1\n");
    k = check();
    EXPECT_EQ(k.errors, "");
    EXPECT_EQ(k.tamsel, 1);
}

}  // namespace

}  // namespace tavsql_merge_test
