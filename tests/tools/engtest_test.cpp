// Tests of the engine through its script driver engtest: each test pipes
// scripts through the program in a scratch folder and compares what it
// prints, and looks at the files it leaves.  Open and close (states, the
// files the configuration names, a clean open and close that changes no
// byte, a crash), committed rows over restarts, long values, several open
// transactions, pessimistic rows, the index merge under an older reader,
// rows inserted and deleted, delete marks, a checkpoint during a merge, and
// a damaged leaf under a scan, and damaged copies of a small database
// (leaves written over by other leaves, a prefix shorter than the one the
// keys share) refused as an inconsistent file that the checker finds
// damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "services/ssdebug_scratch.h"
#include "tav_testutil.h"
#include "tools/tavchk.h"

namespace engtest_test {

namespace {

const char* const INI =
    "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = 2048\nCacheSize = 262144\n"
    "[Logging]\nFileNameTemplate = t####.log\n";

struct result {
    std::string out;
    std::string err;
    int status;   // exit status, or 128 + signal
};

class engtest_script : public ssdebug_scratch {
protected:
    void SetUp() override {
        ssdebug_scratch::SetUp();
        writeini("");
    }
    // Files of the database, in the scratch folder the test runs in.
    static std::string path(const std::string& name) { return name; }
    void spill(const std::string& name, const std::string& data) const {
        std::FILE* fp = std::fopen(path(name).c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fp), data.size());
        std::fclose(fp);
    }
    void writeini(const std::string& general) const {
        spill("tavro.ini", std::string(INI) + (general.empty() ? "" : "[General]\n" + general));
    }
    // One run of the driver over the script (started directly: a shell
    // between would be one more program start per run).
    result run(const std::string& script) const {
        spill("script", script);
        tav_test::run_result rr = tav_test::run_program({ENGTEST_BIN}, "script");
        return result{rr.out, rr.err, rr.status};
    }
    // A run that must end normally; its output.
    std::string ok(const std::string& script) const {
        result r = run(script);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.out;
    }
    std::string file(const std::string& name) const { return tav_test::read_file(path(name)); }
    long filesize(const std::string& name) const {
        struct stat st;
        return stat(path(name).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    std::string checker() const {
        tavchk::options opt;
        opt.files.push_back(path("t.db"));
        tavchk::result res;
        tavchk::check(opt, &res);
        return tavchk::errors_text(res);
    }
};

// n lines "ins [trx ]table id name" in shuffled order, names n<id>.
std::string inserts(const std::string& prefix, long n, unsigned seed) {
    std::vector<long> ids;
    for (long i = 1; i <= n; i++) {
        ids.push_back(i);
    }
    std::mt19937 rng(seed);
    std::shuffle(ids.begin(), ids.end(), rng);
    std::string s;
    for (long id : ids) {
        s += prefix + " " + std::to_string(id) + " n" + std::to_string(id) + "\n";
    }
    return s;
}

std::string repeat(const std::string& line, long n) {
    std::string s;
    for (long i = 0; i < n; i++) {
        s += line;
    }
    return s;
}

TEST_F(engtest_script, open_and_close_states_files_and_no_byte_changed) {
    EXPECT_EQ(ok("open\nclose\n"), "state 0\nclose\n");
    // The files the configuration names, and nothing else.
    EXPECT_TRUE(tav_test::file_exists(path("t.db")));
    EXPECT_TRUE(tav_test::file_exists(path("t0001.log")));
    EXPECT_FALSE(tav_test::file_exists(path("tavro.db")));
    EXPECT_EQ(checker(), "");
    std::string db = file("t.db");
    std::string log = file("t0001.log");
    // End of input closes too; a clean open and close writes nothing, also
    // with a read-only transaction's scan.
    EXPECT_EQ(ok("open\nscan T1\n"), "state 1\nscan 0 0\n");
    EXPECT_TRUE(file("t.db") == db);
    EXPECT_TRUE(file("t0001.log") == log);
}

TEST_F(engtest_script, crash_leaves_recovery_state_and_read_only_refuses_it) {
    EXPECT_EQ(ok("open\nbegin\nins T1 1 a\ncommit\ncrash\nclose\n"), "state 0\nbegin 1\nins 0\ncommit 0\n");
    writeini("ReadOnly = yes\n");
    result r = run("open\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("Database is read-only"), std::string::npos) << r.out;
    writeini("");
    // The open in state 2 rolls the committed row forward.
    EXPECT_EQ(ok("open\ncount T1\nclose\n"), "state 2\nrecover 0 1\ncount 1\nclose\n");
    EXPECT_EQ(ok("open\n"), "state 1\n");
    EXPECT_EQ(checker(), "");
}

TEST_F(engtest_script, recovery_keeps_committed_work_and_drops_the_rest) {
    EXPECT_EQ(ok("open\nbegin\nins T1 1 a\nins T1 2 b\ncommit\ncheckpoint\n"
                 "begin\nins T1 3 c\nstmt\nins T1 4 d\nstmtrollback\nstmt\nins T2 5 e\ndel T1 1\n"
                 "stmtcommit\ncommit\n"
                 "begin 2\nins 2 T1 6 f\nins 2 TB 7 @5000\n"
                 "begin 3\nins 3 TB 8 @7000\ncommit 3\ncrash\n"),
              "state 0\nbegin 1\nins 0\nins 0\ncommit 0\ncheckpoint 0\n"
              "begin 1\nins 0\nstmt 0\nins 0\nstmtrollback 0\nstmt 0\nins 0\ndel 0\n"
              "stmtcommit 0\ncommit 0\n"
              "begin 2\nins 0\nins 0\nbegin 3\nins 0\ncommit 0\n");
    // The uncommitted transaction's rows are absent and its keys free; the
    // statement rolled back inside a committed transaction is absent.
    EXPECT_EQ(ok("open\nscan T1\nscan T2\nscan TB\nbegin\nins T1 6 again\nins T1 4 again\n"
                 "ins T1 2 dup\ncommit\nclose\n"),
              "state 2\nrecover 0 2\n2 b\n3 c\nscan 0 2\n5 e\nscan 0 1\n8 @7000\nscan 0 1\n"
              "begin 1\nins 0\nins 0\nins 0\ncommit 10033\nclose\n");
    EXPECT_EQ(checker(), "");
    EXPECT_EQ(ok("open\ncount T1\nclose\n"), "state 1\ncount 2\nclose\n");
}

TEST_F(engtest_script, recovery_of_only_rolled_back_work_replays_nothing_and_raises_the_counters) {
    EXPECT_EQ(ok("open\nbegin\nins T2 1 a\ncommit\ncheckpoint\nbegin\nins T2 2 b\nins T2 3 c\n"
                 "rollback\nbegin 2\nins 2 T2 4 d\ncrash\n"),
              "state 0\nbegin 1\nins 0\ncommit 0\ncheckpoint 0\nbegin 1\nins 0\nins 0\n"
              "rollback 0\nbegin 2\nins 0\n");
    // New rows after recovery take tuple ids of their own: rows with the
    // same ID stay apart from the one recovered.
    EXPECT_EQ(ok("open\nbegin\nins T2 1 x\nins T2 1 y\ncommit\nscan T2\nclose\n"),
              "state 2\nrecover 0 0\nbegin 1\nins 0\nins 0\ncommit 0\n1 a\n1 x\n1 y\nscan 0 3\n"
              "close\n");
    EXPECT_EQ(checker(), "");
}

TEST_F(engtest_script, a_new_database_killed_after_its_first_commit_recovers_the_row) {
    EXPECT_EQ(ok("open\nbegin\nins T1 1 a\ncommit\ncrash\n"), "state 0\nbegin 1\nins 0\ncommit 0\n");
    EXPECT_EQ(ok("open\nscan T1\nclose\n"), "state 2\nrecover 0 1\n1 a\nscan 0 1\nclose\n");
    EXPECT_EQ(checker(), "");
}

TEST_F(engtest_script, a_log_of_another_database_ends_with_its_message) {
    EXPECT_EQ(ok("open\nbegin\nins T1 1 a\ncommit\ncrash\n"), "state 0\nbegin 1\nins 0\ncommit 0\n");
    std::string db = file("t.db");
    // Another database's log: the same database made again, its log's
    // header stamp changed (two databases made within a second share one).
    ASSERT_EQ(std::remove("t.db"), 0);
    ASSERT_EQ(std::remove("t0001.log"), 0);
    EXPECT_EQ(ok("open\nbegin\nins T1 2 b\ncommit\ncrash\n"), "state 0\nbegin 1\nins 0\ncommit 0\n");
    std::string log = file("t0001.log");
    for (int i = 15; i < 19; i++) {
        log[i] ^= 0x5a;
    }
    spill("t.db", db);
    spill("t0001.log", log);
    result r = run("open\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("Wrong log file, maybe the log file is from another database"), std::string::npos)
        << r.out;
}

TEST_F(engtest_script, thousand_committed_rows_counted_and_scanned_in_order_after_a_restart) {
    EXPECT_EQ(ok("open\nbegin\n" + inserts("ins T1", 1000, 19) + "commit\nclose\n"),
              "state 0\nbegin 1\n" + repeat("ins 0\n", 1000) + "commit 0\nclose\n");
    std::string want = "state 1\ncount 1000\n";
    for (long id = 1; id <= 1000; id++) {
        want += std::to_string(id) + " n" + std::to_string(id) + "\n";
    }
    want += "scan 0 1000\nclose\n";
    EXPECT_EQ(ok("open\ncount T1\nscan T1\nclose\n"), want);
    // Merged into the storage tree: the same after one more restart.
    EXPECT_EQ(ok("open\nmerge full\nclose\n"), "state 1\nmerge due 0 steps 2000 rc 0\nclose\n");
    EXPECT_EQ(ok("open\ncount T1\nscan T1\nclose\n"), want);
    EXPECT_EQ(checker(), "");
}

TEST_F(engtest_script, tuple_id_clustered_rows_keep_duplicates_apart) {
    EXPECT_EQ(ok("open\nbegin\nins T2 5 a\nins T2 5 b\nins T2 3 c\ncommit\nbegin\nupd T2 5 x\ndel T2 3\n"
                 "commit\nclose\nopen\nscan T2\n"),
              "state 0\nbegin 1\nins 0\nins 0\nins 0\ncommit 0\nbegin 1\nupd 0\ndel 0\ncommit 0\nclose\n"
              "state 1\n5 x\n5 b\nscan 0 2\n");
}

TEST_F(engtest_script, long_varchar_of_300000_characters_intact_over_restarts_and_a_merge) {
    EXPECT_EQ(ok("open\nbegin\nins TB 1 @300000\nins TB 2 short\ncommit\nclose\n"),
              "state 0\nbegin 1\nins 0\nins 0\ncommit 0\nclose\n");
    std::string want = "1 @300000\n2 short\nscan 0 2\n";
    EXPECT_EQ(ok("open\nscan TB\nmerge full\nclose\n"), "state 1\n" + want + "merge due 0 steps 2 rc 0\nclose\n");
    EXPECT_EQ(ok("open\nscan TB\n"), "state 1\n" + want);
}

TEST_F(engtest_script, long_values_replaced_rolled_back_and_merged_stay_intact) {
    // The versions of a row share their blob values' inline data in the
    // Tamsel leaf, where the key values are stored against each other.
    EXPECT_EQ(ok("open\nbegin\nins TB 1 @5000\nins TB 2 @5000\ncommit\nbegin\nupd TB 1 @6000\nscan TB\nrollback\n"
                 "scan TB\nbegin\nupd TB 1 @7000\ndel TB 2\ncommit\nmerge full\nscan TB\nclose\nopen\nscan TB\n"),
              "state 0\nbegin 1\nins 0\nins 0\ncommit 0\nbegin 1\nupd 0\n1 @6000\n2 @5000\nscan 0 2\nrollback 0\n"
              "1 @5000\n2 @5000\nscan 0 2\nbegin 1\nupd 0\ndel 0\ncommit 0\nmerge due 0 steps 3 rc 0\n1 @7000\nscan 0 1\n"
              "close\nstate 1\n1 @7000\nscan 0 1\n");
    EXPECT_EQ(checker(), "");
}

TEST_F(engtest_script, interleaved_transactions_see_their_own_rows_and_the_committed_ones) {
    EXPECT_EQ(ok("open\nbegin 1\nbegin 2\nins 1 T1 1 a\nins 2 T1 2 b\ncount 1 T1\ncount 2 T1\ncommit 1\n"
                 "count 2 T1\nbegin 3\nscan 3 T1\nins 3 T1 2 c\nstmt 2\nins 2 T1 3 d\nstmtrollback 2\n"
                 "commit 2\ncommit 3\n"),
              "state 0\nbegin 1\nbegin 2\nins 0\nins 0\ncount 1\ncount 1\ncommit 0\n"
              // Transaction 2 began before 1 committed: it still sees only its own row.
              "count 1\nbegin 3\n1 a\nscan 0 1\nins 0\nstmt 0\nins 0\nstmtrollback 0\n"
              // Early validation (the default) counts 3's running insert of key
              // 2 against 2's commit; 3 then commits.
              "commit 10033\ncommit 0\n");
}

TEST_F(engtest_script, pessimistic_rows_held_by_another_transaction) {
    EXPECT_EQ(ok("open\nbegin\nins TP 1 p\nins TP 2 q\ncommit\nbegin 2\nupd 2 TP 1 r\nbegin 3\nscan 3 TP\n"
                 "commit 3\ncommit 2\nscan TP\n"),
              "state 0\nbegin 1\nins 0\nins 0\ncommit 0\nbegin 2\nupd 0\nbegin 3\n"
              // Without a wait callback: refused as a deadlock, the commit too.
              "scan 10031 0\ncommit 10031\ncommit 0\n1 r\n2 q\nscan 0 2\n");
}

TEST_F(engtest_script, a_full_merge_under_an_older_transaction_leaves_later_commits_unseen) {
    EXPECT_EQ(ok("open\nbegin 2\ncount 2 T1\nbegin\nins T1 1 a\nins T1 2 b\ncommit\nmerge full\n"
                 "count 2 T1\ncount T1\nstats\ncommit 2\nmerge full\nstats\ncount T1\nclose\n"),
              "state 0\nbegin 2\ncount 0\nbegin 1\nins 0\nins 0\ncommit 0\nmerge due 0 steps 0 rc 0\n"
              "count 0\ncount 2\n"
              // The older reader holds the merge level: the rows stay in the
              // Tamsel tree until it ends.
              "stats commit 2 abort 0 rollback 0 rdonly 1 nidxwr 0 nmrgwr 0 trxbuf 0 due 0 tamsel 4 storage 0\n"
              "commit 0\nmerge due 0 steps 4 rc 0\n"
              "stats commit 3 abort 0 rollback 0 rdonly 2 nidxwr 0 nmrgwr 0 trxbuf 0 due 0 tamsel 0 storage 4\n"
              "count 2\nclose\n");
}

TEST_F(engtest_script, inserted_and_deleted_rows_leave_no_key_and_no_blob) {
    const std::string cycle = "begin\nins TB 5 @300000\nins T1 5 x\ncommit\nbegin\ndel TB 5\ndel T1 5\ncommit\n"
                              "merge full\nstats\n";
    const std::string want = "begin 1\nins 0\nins 0\ncommit 0\nbegin 1\ndel 0\ndel 0\ncommit 0\n";
    std::string out = ok("open\n" + cycle + "close\n");
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_NE(out.find("tamsel 0 storage 0\n"), std::string::npos) << out;
    long size = filesize("t.db");
    // The blob's blocks come back: more cycles do not grow the file.
    out = ok("open\n" + repeat(cycle, 5) + "close\n");
    EXPECT_NE(out.find("tamsel 0 storage 0\nclose\n"), std::string::npos) << out;
    EXPECT_EQ(filesize("t.db"), size);
    EXPECT_EQ(checker(), "");
}

TEST_F(engtest_script, a_delete_mark_removes_the_stored_row) {
    std::string out = ok("open\nbegin\nins T1 1 a\nins T1 2 b\ncommit\nmerge full\nstats\nbegin\ndel T1 1\ncommit\n"
                         "stats\nmerge full\nstats\nscan T1\n");
    EXPECT_NE(out.find("tamsel 0 storage 4\nbegin"), std::string::npos) << out;
    EXPECT_NE(out.find("tamsel 2 storage 4\nmerge"), std::string::npos) << out;
    EXPECT_NE(out.find("tamsel 0 storage 2\n2 b\nscan 0 1\n"), std::string::npos) << out;
}

TEST_F(engtest_script, a_checkpoint_during_a_merge_restarts_it) {
    // Full rounds due by the schedule, so that the merge the checkpoint
    // starts again is a full one too.
    writeini("MergeInterval = 100\n");
    std::string out = ok("open\nbegin\n" + inserts("ins T1", 300, 3) +
                         "commit\nmerge 5\ncheckpoint\nstats\nmerge\nstats\nclose\nopen\ncount T1\n");
    EXPECT_NE(out.find("steps 5 rc 0\ncheckpoint 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tamsel 0 storage 600\nclose\nstate 1\ncount 300\n"), std::string::npos) << out;
    EXPECT_EQ(checker(), "");
}

TEST_F(engtest_script, a_full_merge_asked_for_while_a_quick_one_runs_leaves_the_next_one_quick) {
    // Only a quick merge is due; the full one asked for while it runs is
    // refused, and the merge after them is quick again.
    std::string out = ok("open\nbegin\n" + inserts("ins T1", 300, 3) +
                         "commit\nmerge 1\nmerge full\nmerge\nstats\nclose\n");
    EXPECT_NE(out.find("tamsel 600 storage 0\nclose\n"), std::string::npos) << out;
    EXPECT_EQ(checker(), "");
}

TEST_F(engtest_script, a_checkpoint_during_a_forced_full_merge_restarts_it_full) {
    // Only a quick merge is due by the schedule.
    std::string out = ok("open\nbegin\n" + inserts("ins T1", 300, 3) +
                         "commit\nmerge full 5\ncheckpoint\nmerge\nstats\nclose\n");
    EXPECT_NE(out.find("steps 5 rc 0\ncheckpoint 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tamsel 0 storage 600\nclose\n"), std::string::npos) << out;
    EXPECT_EQ(checker(), "");
}

TEST_F(engtest_script, a_damaged_leaf_under_a_scan_is_an_inconsistent_file) {
    ok("open\nbegin\n" + inserts("ins T1", 1000, 5) + "commit\nmerge full\nclose\n");
    // Damage the leaves holding row 500's values: the bytes after its name.
    std::string img = file("t.db");
    int damaged = 0;
    for (std::size_t at = img.find("n500"); at != std::string::npos; at = img.find("n500", at + 1)) {
        for (std::size_t i = at; i < at + 40 && i < img.size(); i++) {
            img[i] = static_cast<char>(0xff);
        }
        damaged++;
    }
    ASSERT_GT(damaged, 0);
    spill("t.db", img);
    result r = run("open\ncount T1\n");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("Database file inconsistent, restore the database from backup."), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

// ---- damaged copies ----------------------------------------------------------------
//
// The bytes of a database file of 2048-byte blocks: header record words
// (1 the Tamsel tree's root, 2 the storage tree's) and node blocks (12-byte
// header: count at 7, level at 10; key values: info byte whose low bits
// count the words, 2-byte prefix length, the words, the first of an
// internal entry its child, then the v-tuple).

constexpr std::size_t DBS = 2048;

unsigned le2(const std::string& img, std::size_t at) {
    return static_cast<unsigned char>(img[at]) | static_cast<unsigned>(static_cast<unsigned char>(img[at + 1])) << 8;
}
unsigned long le4(const std::string& img, std::size_t at) {
    return le2(img, at) | static_cast<unsigned long>(le2(img, at + 2)) << 16;
}
unsigned long rootof(const std::string& img, int word) { return le4(img, 14 + 4 * static_cast<std::size_t>(word)); }
// Gross length of the va at offset at.
std::size_t vagross(const std::string& img, std::size_t at) {
    unsigned char h = static_cast<unsigned char>(img[at]);
    return h < 254 ? 1 + h : 5 + le4(img, at + 1);
}
// Offset of key value i of the node at block a, and the offset after it.
std::size_t keyat(const std::string& img, unsigned long a, unsigned i, std::size_t* p_end = nullptr) {
    std::size_t p = a * DBS + 12;
    for (unsigned j = 0;; j++) {
        std::size_t v = p + 3 + 4 * (static_cast<unsigned char>(img[p]) & 3u);
        std::size_t e = v + vagross(img, v);
        if (j == i) {
            if (p_end != nullptr) *p_end = e;
            return p;
        }
        p = e;
    }
}
// The leaves of the tree at root, in key order.
void leavesof(const std::string& img, unsigned long a, std::vector<unsigned long>* out) {
    std::size_t b = a * DBS;
    if (img[b + 10] == 0) {
        out->push_back(a);
        return;
    }
    for (unsigned i = 0; i < le2(img, b + 7); i++) {
        leavesof(img, le4(img, keyat(img, a, i) + 3), out);
    }
}
void putblock(std::string* img, unsigned long to, unsigned long from) {
    std::string b = img->substr(from * DBS, DBS);
    img->replace(to * DBS, DBS, b);
}

// Key value 1 of leaf a stored one unit shorter: the byte it shares last
// with key value 0 (stored whole) moved into its remainder's first field.
// The full key values stay as they were.  False when the leaf does not
// allow it (the byte is a field boundary, or a header would grow).
bool shortenprefix(std::string* img, unsigned long a) {
    std::size_t b = a * DBS;
    if (le2(*img, b + 7) < 2) return false;
    std::size_t k0 = keyat(*img, a, 0);
    std::size_t k1end;
    std::size_t k1 = keyat(*img, a, 1, &k1end);
    unsigned n = le2(*img, k1 + 1);
    if (n == 0) return false;
    // Unit n - 1 of key value 0: a data byte of the field whose units
    // reach n.
    std::size_t v0 = k0 + 3 + 4 * (static_cast<unsigned char>((*img)[k0]) & 3u);
    if (static_cast<unsigned char>((*img)[v0]) >= 254) return false;
    std::size_t f = v0 + 1;
    std::size_t fend = f + static_cast<unsigned char>((*img)[v0]);
    unsigned left = n - 1;
    char shared = 0;
    for (;;) {
        if (f >= fend || static_cast<unsigned char>((*img)[f]) >= 254) return false;
        unsigned len = static_cast<unsigned char>((*img)[f]);
        if (left < len) {
            shared = (*img)[f + 1 + left];
            break;
        }
        if (left == len) return false;  // a field boundary
        left -= len + 1;
        f += 1 + len;
    }
    std::size_t v1 = k1 + 3 + 4 * (static_cast<unsigned char>((*img)[k1]) & 3u);
    unsigned char t = static_cast<unsigned char>((*img)[v1]);
    unsigned char h = static_cast<unsigned char>((*img)[v1 + 1]);
    if (t >= 253 || t == 0 || h >= 253) return false;
    std::string key = img->substr(k1, v1 - k1);
    key[1] = static_cast<char>((n - 1) & 0xff);
    key[2] = static_cast<char>((n - 1) >> 8);
    key += static_cast<char>(t + 1);
    key += static_cast<char>(h + 1);
    key += shared;
    key += img->substr(v1 + 2, k1end - (v1 + 2));
    unsigned len = le2(*img, b + 5);
    if (12 + len + 1 > DBS) return false;
    std::string node = img->substr(b + 12, len);
    node.replace(k1 - (b + 12), k1end - k1, key);
    node.resize(DBS - 12, '\0');
    img->replace(b + 12, DBS - 12, node);
    (*img)[b + 5] = static_cast<char>((len + 1) & 0xff);
    (*img)[b + 6] = static_cast<char>((len + 1) >> 8);
    return true;
}

// Each damaged copy of a database with 1000 rows merged into the storage
// tree and 10 more in the Tamsel tree: a count ends with the inconsistent
// file's report naming the block (not an assertion, not a count that
// misses rows), and the checker finds the copy damaged.
TEST_F(engtest_script, damaged_copies_are_inconsistent_files) {
    ok("open\nbegin\n" + inserts("ins T1", 1000, 5) + "commit\nmerge full\nclose\n");
    ok("open\nbegin\nins T1 1001 a\nins T1 1002 b\ncommit\nclose\n");
    const std::string good = file("t.db");
    ASSERT_EQ(checker(), "");
    std::vector<unsigned long> leaves;
    leavesof(good, rootof(good, 2), &leaves);
    ASSERT_GE(leaves.size(), 8u);
    unsigned long tamsel = rootof(good, 1);
    ASSERT_EQ(good[tamsel * DBS + 10], 0) << "the Tamsel tree is one leaf";
    unsigned long mid = leaves[leaves.size() / 2];
    unsigned long shortened = 0;
    struct row {
        const char* what;
        std::function<void(std::string*)> damage;
        std::string expect;  // the start of the report's error info
    } rows[] = {
        {"a leaf written over by a leaf further on (a misdirected write)",
         [&](std::string* img) { putblock(img, mid, leaves[leaves.size() / 2 + 3]); },
         "illegal index block contents (key range), addr " + std::to_string(mid) + ","},
        {"the first leaf written over by a later one",
         [&](std::string* img) { putblock(img, leaves[0], leaves[4]); },
         "illegal index block contents (key range), addr " + std::to_string(leaves[0]) + ","},
        {"the Tamsel tree's leaf written over by a storage leaf: rows in both trees",
         [&](std::string* img) { putblock(img, tamsel, mid); },
         "illegal index block contents (root), addr " + std::to_string(tamsel) + ","},
        {"a key value stored with a prefix shorter than the one it shares",
         [&](std::string* img) {
             for (unsigned long a : leaves) {
                 if (shortenprefix(img, a)) {
                     shortened = a;
                     return;
                 }
             }
             FAIL() << "no leaf to shorten a prefix in";
         },
         "illegal index block contents (prefix length), addr "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string img = good;
        r.damage(&img);
        ASSERT_NE(img, good);
        spill("t.db", img);
        result res = run("open\ncount T1\n");
        EXPECT_EQ(res.status, 3) << res.out << res.err;
        EXPECT_NE(res.out.find("Database file inconsistent, restore the database from backup. (Error info: " +
                               r.expect),
                  std::string::npos)
            << res.out;
        EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
        EXPECT_NE(checker(), "");
    }
    EXPECT_NE(shortened, 0u);
    spill("t.db", good);
    EXPECT_EQ(ok("open\ncount T1\nclose\n"), "state 1\ncount 1002\nclose\n");
    EXPECT_EQ(checker(), "");
}

// Damaged copies of a database a crash left (1000 rows merged and a
// checkpoint, then 100 of them deleted and 20 more inserted, committed):
// the recovery refuses each, naming what it could not replay, and leaves
// the database file and the log as they were.
TEST_F(engtest_script, damaged_copies_needing_recovery_are_refused_untouched) {
    std::string more;
    for (int id = 1001; id <= 1020; id++) more += "ins T1 " + std::to_string(id) + " m\n";
    std::string dels;
    for (int id = 301; id <= 400; id++) dels += "del T1 " + std::to_string(id) + "\n";
    ok("open\nbegin\n" + inserts("ins T1", 1000, 9) + "commit\nmerge full\ncheckpoint\nbegin\n" + dels +
       "commit\nbegin\n" + more + "commit\ncrash\n");
    const std::string crashed = file("t.db");
    ASSERT_GT(filesize("t0001.log"), 0);
    // The restored checkpoint's record: the newest checkpoint record block.
    unsigned long cpnum = le4(crashed, 1);
    std::size_t cprec = 0;
    for (std::size_t b = 4 * DBS; b + DBS <= crashed.size(); b += DBS) {
        if (crashed[b] == 6 && le4(crashed, b + 1) == cpnum - 1) cprec = b;
    }
    ASSERT_NE(cprec, 0u);
    ASSERT_EQ(le4(crashed, cprec + 13 + 4 * 21), 1u) << "the checkpoint's log file is t0001.log";
    std::vector<unsigned long> leaves;
    leavesof(crashed, rootof(crashed, 2), &leaves);
    ASSERT_GE(leaves.size(), 8u);
    // The leaf holding the deleted rows' keys, and one before it.
    unsigned long dleaf = 0;
    for (unsigned long a : leaves) {
        if (crashed.substr(a * DBS, DBS).find("n350") != std::string::npos) dleaf = a;
    }
    ASSERT_NE(dleaf, 0u);
    struct row {
        const char* what;
        std::function<void(std::string*)> damage;
        std::string expect;
    } rows[] = {
        {"one byte of the checkpoint record's log file number",
         [&](std::string* img) { (*img)[cprec + 13 + 4 * 21 + 2] = 1; },
         "Database file inconsistent, restore the database from backup. (Error info: checkpoint record of "
         "checkpoint " + std::to_string(cpnum - 1) + ": log file number 65537 above the header's 1"},
        {"the leaf of the deleted rows written over by another leaf",
         [&](std::string* img) { putblock(img, dleaf, dleaf == leaves[0] ? leaves[1] : leaves[0]); },
         "Database file inconsistent, restore the database from backup. (Error info: illegal index block "
         "contents (key range), addr " + std::to_string(dleaf) + ","},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string img = crashed;
        r.damage(&img);
        ASSERT_NE(img, crashed);
        spill("t.db", img);
        result res = run("open\ncount T1\n");
        EXPECT_EQ(res.status, 3) << res.out << res.err;
        EXPECT_NE(res.out.find(r.expect), std::string::npos) << res.out << res.err;
        EXPECT_EQ(res.out.find("count"), std::string::npos) << res.out;
        EXPECT_EQ(res.err.find("Assertion"), std::string::npos) << res.err;
        EXPECT_TRUE(file("t.db") == img) << "the refused recovery changed the file";
    }
    // The log lost nothing either (a scan that found its mark may have
    // cut the unwritten tail of its last block).
    spill("t.db", crashed);
    EXPECT_EQ(ok("open\ncount T1\nclose\n"), "state 2\nrecover 0 2\ncount 920\nclose\n");
    EXPECT_EQ(checker(), "");
}

// The checkpoint record's log file number moved down to files the
// checkpoints' log deletion removed, while the header's file is there: the
// recovery would read no log at all and replay nothing.
TEST_F(engtest_script, a_checkpoint_record_naming_a_deleted_log_is_refused_untouched) {
    spill("tavro.ini", std::string(INI) + "MinSplitSize = 8192\n[General]\nCheckpointDeleteLog = yes\n");
    std::string script = "open\n";
    for (int r = 0; r < 4; r++) {
        script += "begin\n";
        for (int id = r * 200 + 1; id <= r * 200 + 200; id++) script += "ins T1 " + std::to_string(id) + " n\n";
        script += "commit\ncheckpoint\n";
    }
    ok(script + "begin\n" + repeat("ins T1 2001 m\n", 1) + "commit\ncrash\n");
    const std::string crashed = file("t.db");
    ASSERT_EQ(filesize("t0001.log"), -1) << "the first log file was deleted";
    ASSERT_GT(filesize("t0002.log"), 0);
    unsigned long cpnum = le4(crashed, 1);
    std::size_t cprec = 0;
    for (std::size_t b = 4 * DBS; b + DBS <= crashed.size(); b += DBS) {
        if (crashed[b] == 6 && le4(crashed, b + 1) == cpnum - 1) cprec = b;
    }
    ASSERT_NE(cprec, 0u);
    ASSERT_EQ(le4(crashed, cprec + 13 + 4 * 21), 2u);
    std::string img = crashed;
    img[cprec + 13 + 4 * 21] = 0;
    spill("t.db", img);
    result res = run("open\ncount T1\n");
    EXPECT_EQ(res.status, 3) << res.out << res.err;
    EXPECT_NE(res.out.find("Database file inconsistent, restore the database from backup. (Error info: checkpoint "
                           "record of checkpoint " +
                           std::to_string(cpnum - 1) + ": log file number 0 names no log file"),
              std::string::npos)
        << res.out << res.err;
    EXPECT_TRUE(file("t.db") == img) << "the refused recovery changed the file";
    spill("t.db", crashed);
    EXPECT_EQ(ok("open\ncount T1\nclose\n"), "state 2\nrecover 0 1\ncount 801\nclose\n");
    EXPECT_EQ(checker(), "");
}

// A database a crash left is no damaged file: the checker says it needs
// recovery and finds no error; damage in what recovery starts from (a
// leaf of the last checkpoint written over) is still found.
TEST_F(engtest_script, crashed_database_needs_recovery_and_is_not_damaged) {
    std::string more;
    for (int id = 1001; id <= 1020; id++) more += "ins T1 " + std::to_string(id) + " m\n";
    ok("open\nbegin\n" + inserts("ins T1", 1000, 7) + "commit\nmerge full\ncheckpoint\nbegin\n" + more +
       "commit\ncrash\n");
    tavchk::options opt;
    opt.files.push_back(path("t.db"));
    tavchk::result res;
    tavchk::check(opt, &res);
    EXPECT_EQ(tavchk::errors_text(res), "");
    EXPECT_TRUE(res.needs_recovery);
    const std::string crashed = file("t.db");
    std::vector<unsigned long> leaves;
    leavesof(crashed, rootof(crashed, 2), &leaves);
    ASSERT_GE(leaves.size(), 8u);
    std::string img = crashed;
    putblock(&img, leaves[leaves.size() / 2], leaves[leaves.size() / 2 + 3]);
    spill("t.db", img);
    EXPECT_NE(checker(), "");
    spill("t.db", crashed);
    EXPECT_EQ(ok("open\ncount T1\nclose\n"), "state 2\nrecover 0 1\ncount 1020\nclose\n");
    EXPECT_EQ(checker(), "");
}

}  // namespace

}  // namespace engtest_test
