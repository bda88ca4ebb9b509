// Crash test of the database object's open: a child inserts batches of
// rows into a table, committing each, and is killed at a random moment;
// the next open rolls the log forward and every batch whose commit
// returned is there, no half batch is, and the file passes the format
// checker.  A short fixed-seed pass runs always; TAV_LONG_TESTS=1 runs a
// longer one.
#include <signal.h>

#include <cstdlib>
#include <random>

#include "tab0db_setup.h"
#include "table/tab1msg.h"
#include "tools/tavchk.h"

namespace tab0db_crash_test {

namespace {

using namespace tab0dbopen_fx;

constexpr int BATCH = 100;

class tab0dbcrash : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        tb_srv_registermsgs();
        writeini();
        child c = run(CREATEANSWERS, [] {
            tb_tlicon_t* t = connectdba();
            int ok = t != nullptr && maketable(t, "T");
            tb_tlicon_disconnect(t);
            return ok ? 0 : 1;
        });
        ASSERT_EQ(c.status, 0) << c.out;
    }
    std::string checkfile() {
        tavchk::options opt;
        opt.files.push_back(dirfile("t.db"));
        tavchk::result res;
        return tavchk::check(opt, &res) == 0 ? std::string() : tavchk::errors_text(res);
    }
    // The rows of T after an open (and a close): -1 when the open failed.
    long countrows() {
        child c = run("", [] {
            tb_tlicon_t* t = connectdba();
            if (t == nullptr) {
                return 1;
            }
            std::printf("rows %zu\n", rows("T", {{"A"}, {}, {}}, "DBA").size());
            tb_tlicon_disconnect(t);
            return 0;
        });
        EXPECT_EQ(c.status, 0) << c.out;
        std::size_t p = c.out.find("rows ");
        return c.status == 0 && p != std::string::npos ? std::atol(c.out.c_str() + p + 5) : -1;
    }
};

TEST_F(tab0dbcrash, EveryCommittedBatchSurvivesAKill) {
    const bool longpass = std::getenv("TAV_LONG_TESTS") != nullptr && std::string(std::getenv("TAV_LONG_TESTS")) == "1";
    const int rounds = longpass ? 25 : 3;
    std::mt19937 rng(4711);
    std::uniform_int_distribution<int> delay(20, longpass ? 600 : 200);
    const std::string donefile = dirfile("done.txt");
    long have = 0;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        // The record is this round's only: a file left by an earlier round
        // names an end below the rows counted since, and a kill before this
        // child's first record would be measured against it.
        unlink(donefile.c_str());
        // The delay runs from the end of the child's open, so that the kill
        // falls among the batches however long the open takes (a sanitizer
        // build's is most of the delays).
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            int fo = open(dirfile("kill.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fo, 1);
            dup2(fo, 2);
            setsid();
            tb_tlicon_t* t = connectdba();
            if (t == nullptr) {
                _exit(1);
            }
            (void)!write(ready[1], "r", 1);
            close(ready[1]);
            // After each commit the batch's end goes to a file of its own
            // (renamed into place whole), which a kill does not take back.
            for (long next = have + 1;; next += BATCH) {
                if (!insertrows(t, "T", static_cast<int>(next), BATCH)) {
                    _exit(2);
                }
                std::string tmp = donefile + ".new";
                int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                std::string s = std::to_string(next + BATCH - 1);
                (void)!write(fd, s.data(), s.size());
                close(fd);
                (void)!rename(tmp.c_str(), donefile.c_str());
            }
        }
        close(ready[1]);
        char r = 0;
        (void)!read(ready[0], &r, 1);  // nothing when the open failed
        close(ready[0]);
        // On a loaded machine every earlier kill may have come before the
        // first commit; the last round then waits for one, so that a kill
        // among the batches is always tried.
        if (round == rounds - 1 && have == 0) {
            for (int w = 0; w < 12000 && !exists("done.txt"); w++) {
                usleep(10000);
            }
        }
        usleep(static_cast<useconds_t>(delay(rng)) * 1000);
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFSIGNALED(st)) << readfile("kill.out");
        long done = exists("done.txt") ? std::atol(readfile("done.txt").c_str()) : have;
        // Before any open: the file the kill left needs recovery (once a
        // batch was committed in it) and holds no damage.
        tavchk::options opt;
        opt.files.push_back(dirfile("t.db"));
        tavchk::result res;
        EXPECT_EQ(tavchk::check(opt, &res), 0) << tavchk::errors_text(res);
        EXPECT_TRUE(res.needs_recovery || !exists("done.txt"));
        long n = countrows();
        ASSERT_GE(n, 0);
        // Whole batches only: every one whose commit returned, and at most
        // the one whose commit was under way.
        EXPECT_EQ(n % BATCH, 0) << n;
        EXPECT_GE(n, done);
        EXPECT_LE(n, done + BATCH);
        EXPECT_EQ(checkfile(), "");
        have = n;
    }
    // The kills fell among the batches, not all before the first.
    EXPECT_GT(have, 0);
}

}  // namespace

}  // namespace tab0db_crash_test
