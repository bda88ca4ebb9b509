// Tests of the database object's checkpoint in steps and its schedule
// helpers: begin, steps of at most 20 blocks and end giving what a whole
// checkpoint gives; a snapshot's mark in the log; the trace lines of a
// checkpoint; a forced merge, its restart as a forced one after a
// checkpoint, and its stop; the full rounds; checkpoint suppression and the
// due test.
#include "engine/dbe0db.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "dbe5inde_fixture.h"
#include "engine/dbe5imrg.h"
#include "engine/dbe6cpm.h"
#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"

namespace dbe0db_cp_test {

namespace {

class dbe0db_cp : public dbe5inde_fx::fixture {
protected:
    void SetUp() override
    {
        dbe5inde_fx::fixture::SetUp();
        // Writer 100 (statement 101) committed with commit number 5.
        addtrx(100, DBE_TRXST_COMMIT, 5, {101});
        ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
        dbe_counter_setmergetrxnum(dbe_db_getcounter(db_), 10);
        dbe_counter_setmaxtrxnum(dbe_db_getcounter(db_), 10);
    }
    void TearDown() override
    {
        SsDbgSetOptions("/LEV:0/NOL/DIS/NOT/FIL:");
        dbe5inde_fx::fixture::TearDown();
    }
    // Enough committed key values to dirty many more than 20 blocks.
    void fill(long n)
    {
        for (long i = 1; i <= n; i++) {
            ASSERT_EQ(ins(i, 101, 0, 100), 0) << i;
        }
    }
    int count(int type)
    {
        int n = 0;
        for (const logrec& r : logrecords()) {
            n += r.type == type ? 1 : 0;
        }
        return n;
    }
    static std::string readfile(const char* name)
    {
        std::ifstream in(name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    dbe_indmerge_t* merge() { return static_cast<dbe_indmerge_t*>(db_->db_merge); }
};

TEST_F(dbe0db_cp, CheckpointInStepsBoundsTheWorkPerCallAndEndsLikeAWholeOne)
{
    fill(600);
    ss_uint4_t n = db_->db_go.go_cpnum;
    int marks = count(DBE_LOGREC_CHECKPOINT_NEW);
    ASSERT_EQ(dbe_db_createcp_begin(db_), 0);
    EXPECT_TRUE(db_->db_cpactive);
    EXPECT_EQ(db_->db_go.go_cpnum, n + 1);
    EXPECT_EQ(count(DBE_LOGREC_CHECKPOINT_NEW), marks + 1);
    int steps = 0;
    int rc;
    while ((rc = dbe_db_createcp_step(db_)) == DBE_RC_CONT) {
        steps++;
    }
    EXPECT_EQ(rc, DBE_RC_END);
    EXPECT_GE(steps, 2);
    EXPECT_EQ(dbe_db_createcp_end(db_), 0);
    EXPECT_FALSE(db_->db_cpactive);
    // The headers name the new checkpoint: a close that writes nothing (a
    // latched fatal error) leaves a database that restores it.
    ss_uint4_t hdrcp = dbe_header_getcpnum(dbe_file_getfinfo(db_->db_file, 0)->fi_header);
    EXPECT_GT(hdrcp, n);
    dbe_db_setfatalerror(db_, DBE_ERR_FAILED);
    reopen();
    attach();
    EXPECT_EQ(state_, DBE_DB_OPEN_RECOVERY);
    EXPECT_EQ(db_->db_go.go_cpnum, hdrcp);
    EXPECT_EQ(dbe_index_checktrees(ind_, nullptr), 1);
}

TEST_F(dbe0db_cp, UnchangedDatabaseTakesNoCheckpointInSteps)
{
    reopen();
    attach();
    ASSERT_FALSE(dbe_db_ischanged(db_));
    ss_uint4_t n = db_->db_go.go_cpnum;
    EXPECT_EQ(dbe_db_createcp_begin(db_), 0);
    EXPECT_EQ(dbe_db_createcp_step(db_), DBE_RC_END);
    EXPECT_EQ(dbe_db_createcp_end(db_), 0);
    EXPECT_EQ(db_->db_go.go_cpnum, n);
    EXPECT_FALSE(dbe_db_ischanged(db_));
    EXPECT_EQ(dbe_db_getlog(db_), nullptr);
}

TEST_F(dbe0db_cp, SnapshotPutsItsOwnMarkInTheLog)
{
    fill(50);
    int cps = count(DBE_LOGREC_CHECKPOINT_NEW);
    ASSERT_EQ(db_createcp_start(db_, DBE_BLOCK_SSRECORD), 0);
    while (dbe_db_createcp_step(db_) == DBE_RC_CONT) {
    }
    EXPECT_EQ(dbe_db_createcp_end(db_), 0);
    EXPECT_EQ(count(DBE_LOGREC_SNAPSHOT_NEW), 1);
    EXPECT_EQ(count(DBE_LOGREC_CHECKPOINT_NEW), cps);
}

TEST_F(dbe0db_cp, CheckpointTraceLinesFollowTheLevelAndTheFileFilter)
{
    struct {
        const char* options;
        bool shown;
    } rows[] = {
        {"/LEV:2/LOG:cp1.trc/NOD", true},
        {"/LEV:1/LOG:cp2.trc/NOD", false},
        {"/LEV:2/LOG:cp3.trc/NOD/FIL:dbe6", false},
        {"/LEV:2/LOG:cp4.trc/NOD/FIL:dbe0db", true},
    };
    int i = 0;
    for (const auto& r : rows) {
        SsDbgSetOptions(r.options);
        ASSERT_EQ(dbe_db_createcp(db_), 0);
        SsDbgSetOptions("/LEV:0/NOL/DIS/NOT/FIL:");
        std::string name = "cp" + std::to_string(++i) + ".trc";
        std::string log = readfile(name.c_str());
        EXPECT_EQ(log.find("db_createcp_start\n") != std::string::npos, r.shown) << r.options << log;
        EXPECT_EQ(log.find("dbe_db_createcp_end\n") != std::string::npos, r.shown) << r.options << log;
        if (r.shown) {
            EXPECT_LT(log.find("db_createcp_start\n"), log.find("dbe_db_createcp_end\n"));
        }
    }
}

TEST_F(dbe0db_cp, ForcedMergeIsFullRestartsForcedAfterACheckpointAndStopsAlone)
{
    fill(300);
    // Nothing waits by the counters: only the force makes the merge full.
    db_->db_go.go_nmergewrites = 0;
    EXPECT_EQ(dbe_db_fullmergerounds(db_), 0);
    ASSERT_EQ(dbe_db_forcemerge(nullptr, db_), 1);
    ASSERT_NE(merge(), nullptr);
    EXPECT_FALSE(dbe_indmerge_isquick(merge()));
    EXPECT_FALSE(db_->db_forcemerge);
    // A second force while one runs is refused.
    EXPECT_EQ(dbe_db_forcemerge(nullptr, db_), 0);
    for (int k = 0; k < 20; k++) {
        ASSERT_EQ(dbe_db_mergeadvance(db_, 1), 1);
    }
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    ASSERT_NE(merge(), nullptr);
    EXPECT_FALSE(dbe_indmerge_isquick(merge()));
    dbe_db_stopforcedmerge(db_);
    EXPECT_EQ(merge(), nullptr);
    // A merge the schedule started is not stopped as a forced one.
    dbe_db_mergestart(nullptr, db_);
    ASSERT_NE(merge(), nullptr);
    dbe_db_stopforcedmerge(db_);
    EXPECT_NE(merge(), nullptr);
    dbe_db_mergestop(db_);
    // A forced merge runs to its end: every key value moved.
    ASSERT_EQ(dbe_db_forcemerge(nullptr, db_), 1);
    while (dbe_db_mergeadvance(db_, 100) != 0) {
    }
    dbe_db_mergestop(db_);
    EXPECT_EQ(dbe_db_getfatalerror(db_), 0);
    EXPECT_EQ(scan(reader(10), true).size(), 300u);
    EXPECT_EQ(dbe_index_checktrees(ind_, nullptr), 1);
}

TEST_F(dbe0db_cp, FullRoundsLeaveTheQuickRoundOut)
{
    db_->db_mergeinterval = 1000;
    db_->db_stat.st_quickmergeinterval = 100;
    db_->db_go.go_nmergewrites = 2500;
    db_->db_stat.st_stmtsincequickmerge = 101;
    EXPECT_EQ(dbe_db_getmergerounds(db_), 3);
    EXPECT_EQ(dbe_db_fullmergerounds(db_), 2);
    db_->db_cpsuppress = 1;
    EXPECT_EQ(dbe_db_fullmergerounds(db_), 0);
    db_->db_cpsuppress = 0;
    db_->db_changed = false;
    EXPECT_EQ(dbe_db_fullmergerounds(db_), 0);
    db_->db_changed = true;
}

TEST_F(dbe0db_cp, SuppressionNestsAndTheDueTestReadsTheInterval)
{
    db_->db_mergeinterval = 1000;
    db_->db_go.go_nmergewrites = 5000;
    long interval = db_->db_cpinterval;
    ASSERT_LT(interval, INT_MAX);
    db_->db_stat.st_nlogwrites = interval + 1;
    EXPECT_TRUE(dbe_db_iscpdue(db_));
    dbe_db_suppresscp(db_);
    dbe_db_suppresscp(db_);
    EXPECT_EQ(db_->db_cpinterval, INT_MAX);
    EXPECT_FALSE(dbe_db_iscpdue(db_));
    EXPECT_EQ(dbe_db_getmergerounds(db_), 0);
    dbe_db_allowcp(db_);
    EXPECT_EQ(db_->db_cpinterval, INT_MAX);
    EXPECT_EQ(dbe_db_getmergerounds(db_), 0);
    dbe_db_allowcp(db_);
    EXPECT_EQ(db_->db_cpinterval, interval);
    EXPECT_TRUE(dbe_db_iscpdue(db_));
    EXPECT_EQ(dbe_db_getmergerounds(db_), 5);
    db_->db_stat.st_nlogwrites = interval;
    EXPECT_FALSE(dbe_db_iscpdue(db_));
    // The lazy flush with an open log returns quietly.
    dbe_db_flushlazylog(db_);
}

TEST_F(dbe0db_cp, CheckpointStartRefusesWhileABackupOrDictionaryWorkRunsAndAfterAFatalError)
{
    ss_uint4_t n = db_->db_go.go_cpnum;
    int backup = 0;
    db_->db_backup = &backup;
    EXPECT_EQ(dbe_db_createcp(db_), DBE_ERR_BACKUPACT);
    EXPECT_EQ(dbe_db_createcp_begin(db_), DBE_ERR_BACKUPACT);
    db_->db_backup = nullptr;
    dbe_db_ddopcount(db_, true);
    EXPECT_EQ(dbe_db_createcp_begin(db_), DBE_ERR_DDOPACT);
    dbe_db_ddopcount(db_, false);
    EXPECT_FALSE(db_->db_cpactive);
    EXPECT_EQ(db_->db_go.go_cpnum, n);
    ASSERT_EQ(dbe_db_createcp_begin(db_), 0);
    while (dbe_db_createcp_step(db_) == DBE_RC_CONT) {
    }
    ASSERT_EQ(dbe_db_createcp_end(db_), 0);
    EXPECT_EQ(db_->db_go.go_cpnum, n + 1);
    // The latched fatal error is the answer, and nothing starts.
    dbe_db_setfatalerror(db_, DBE_ERR_FAILED);
    EXPECT_EQ(dbe_db_createcp_begin(db_), DBE_ERR_FAILED);
    EXPECT_EQ(dbe_db_createcp(db_), DBE_ERR_FAILED);
    EXPECT_FALSE(db_->db_cpactive);
    EXPECT_EQ(db_->db_go.go_cpnum, n + 1);
}

}  // namespace

}  // namespace dbe0db_cp_test
