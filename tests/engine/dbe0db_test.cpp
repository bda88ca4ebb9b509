// Tests of the engine's database object over a new file set: the open
// state and the header of a new and a reopened database, the write gate
// (first change opens the log and marks the header open; a read-only
// database answers 10041), the fatal-error latch and its effect on the
// close, statistics, id counters and the cache share of a search.
#include "engine/dbe0db.h"

#include <gtest/gtest.h>

#include "dbe0db_fixture.h"
#include "engine/dbe0user.h"
#include "engine/dbe6lmgr.h"
#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe7trxb.h"
#include "engine/dbe8msg.h"

namespace dbe0db_test {

namespace {

using dbe0db = dbe0db_fx::fixture;

// The fixture has already created the database, so no change is made here before the checks.
// Creation itself counts as the first change, which is why the log and the open header on disk are
// expected at once; a reopened database has neither until markchanged.
TEST_F(dbe0db, NewDatabaseIsChangedWithItsLogAndAnOpenHeader)
{
    EXPECT_EQ(state_, DBE_DB_OPEN_NEW);
    EXPECT_EQ(dbe_db_getopenstate(db_), DBE_DB_OPEN_NEW);
    EXPECT_TRUE(dbe_db_ischanged(db_));
    EXPECT_NE(dbe_db_getlog(db_), nullptr);
    EXPECT_EQ(diskheaderstate(), DBE_HEADER_STATE_OPEN);
    EXPECT_EQ(dbe_db_getblocksize(db_), dbe0db_fx::BLOCKSIZE);
    EXPECT_EQ(dbe_db_getcachesize(db_), 262144);
    EXPECT_NE(dbe_db_getcache(db_), nullptr);
    EXPECT_NE(dbe_db_gettrxbuf(db_), nullptr);
    EXPECT_NE(dbe_db_getgtrs(db_), nullptr);
    EXPECT_NE(dbe_db_getlockmgr(db_), nullptr);
    EXPECT_NE(dbe_db_getmmi(db_), nullptr);
    // Pointer equality matters here and in the next check: index id 1 and the shared go_ structure
    // must lead to the same objects as the getters, not to equal copies.
    EXPECT_EQ(dbe_db_getindmethods(db_, 1)->im_index, dbe_db_getmmi(db_));
    EXPECT_EQ(dbe_db_getgobj(db_)->go_trxbuf, dbe_db_gettrxbuf(db_));
    EXPECT_EQ(dbe_db_getgobj(db_)->go_bkeyinfo->ki_maxkeylen, dbe_bnode_maxkeylen(dbe0db_fx::BLOCKSIZE));
    EXPECT_TRUE(dbe_db_isearlyvalidate(db_));
    EXPECT_FALSE(dbe_db_isreadonly(db_));
    // Marking an already changed database again is a plain success, and the error pointer may be
    // null.
    EXPECT_EQ(dbe_db_markchanged(db_, nullptr), 1);
    // A new database's ids start at 10000 and share the relation counter.
    long rel = dbe_db_newrelid(db_);
    EXPECT_GE(rel, 10000);
    // With a shared counter, a relation id of 10000 makes the next key id 10001.
    EXPECT_EQ(dbe_db_newkeyid(db_), rel + 1);
    EXPECT_GE(dbe_db_newattrid(db_), 10000);
    long u = dbe_db_newuserid(db_);
    EXPECT_EQ(dbe_db_newuserid(db_), u + 1);
    dbe_ctr8_t p1 = dbe_db_newtupleposition(db_);
    dbe_ctr8_t p2 = dbe_db_newtupleposition(db_);
    // The 8-byte counters are compared through dbe_ctr8_cmp, where a negative result means the
    // first is smaller. Only the order is required, not a step of one.
    EXPECT_LT(dbe_ctr8_cmp(&p1, &p2), 0);
    dbe_ctr8_t v1 = dbe_db_newtupleversion(db_);
    dbe_ctr8_t v2 = dbe_db_newtupleversion(db_);
    EXPECT_LT(dbe_ctr8_cmp(&v1, &v2), 0);
}

// The table level opens the log of a database dbe_db_init already gave a
// log writer: that call must leave the id counters where they are.
TEST_F(dbe0db, ASecondLogOpenOfANewDatabaseHandsOutNoIdAgain)
{
    ASSERT_EQ(state_, DBE_DB_OPEN_NEW);
    // Relations and keys share one counter.
    (void)dbe_db_newrelid(db_);
    long key = dbe_db_newkeyid(db_);
    long attr = dbe_db_newattrid(db_);
    dbe_log_t* log = dbe_db_getlog(db_);
    ASSERT_EQ(dbe_db_openlog(db_), 0);
    EXPECT_EQ(dbe_db_getlog(db_), log);
    // The key id was the last one drawn from the shared counter, so both new ids are held against
    // it: after relation 10000 and key 10001, the next relation id must be at least 10002. A gap
    // is accepted, a repeat is not.
    EXPECT_GT(dbe_db_newrelid(db_), key);
    EXPECT_GT(dbe_db_newkeyid(db_), key);
    EXPECT_GT(dbe_db_newattrid(db_), attr);
}

TEST_F(dbe0db, ReopenedDatabaseWaitsForItsFirstChange)
{
    long rel = dbe_db_newrelid(db_);
    reopen();
    EXPECT_EQ(state_, DBE_DB_OPEN_NORMAL);
    EXPECT_EQ(diskheaderstate(), DBE_HEADER_STATE_CLOSED);
    EXPECT_FALSE(dbe_db_ischanged(db_));
    EXPECT_EQ(dbe_db_getlog(db_), nullptr);
    // The counters came back from the header.
    EXPECT_EQ(dbe_db_newrelid(db_), rel + 1);

    su_err_t* err = nullptr;
    // This is the first change after the reopen: one call must open the log and put the open state
    // into the header on disk.
    EXPECT_EQ(dbe_db_markchanged(db_, &err), 1);
    EXPECT_EQ(err, nullptr);
    EXPECT_TRUE(dbe_db_ischanged(db_));
    EXPECT_NE(dbe_db_getlog(db_), nullptr);
    EXPECT_EQ(diskheaderstate(), DBE_HEADER_STATE_OPEN);
    dbe_log_t* log = dbe_db_getlog(db_);
    // The second call must find the work done and keep the same log object, hence the pointer
    // saved before it.
    EXPECT_EQ(dbe_db_markchanged(db_, &err), 1);
    EXPECT_EQ(dbe_db_getlog(db_), log);
    close();
    EXPECT_EQ(diskheaderstate(), DBE_HEADER_STATE_CLOSED);
}

TEST_F(dbe0db, ReadOnlyDatabaseRefusesEveryChange)
{
    // The reopen gives a starting point with no log and a closed header. In a new database both
    // would already be open, and the checks at the end could not show that the refusal left them
    // alone.
    reopen();
    dbe_db_setreadonly(db_, true);
    EXPECT_TRUE(dbe_db_isreadonly(db_));
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_db_markchanged(db_, &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_DBREADONLY);
    // The caller owns the error object returned by the refused call and has to release it.
    su_err_done(err);
    EXPECT_EQ(dbe_db_markchanged(db_, nullptr), 0);
    EXPECT_EQ(dbe_db_getlog(db_), nullptr);
    close();
    EXPECT_EQ(diskheaderstate(), DBE_HEADER_STATE_CLOSED);
}

TEST_F(dbe0db, FirstFatalErrorIsLatchedShownOnceAndSkipsTheClose)
{
    EXPECT_EQ(dbe_db_getfatalerror(db_), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The order of the two calls is the point: the first code stays latched and its number, 10012,
    // is printed, while the later one neither replaces it nor shows up as 10040.
    dbe_db_setfatalerror(db_, DBE_ERR_NODESPLITFAILED);
    dbe_db_setfatalerror(db_, DBE_ERR_LOGWRITEFAILURE);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("10012"), std::string::npos) << out;
    EXPECT_EQ(out.find("10040"), std::string::npos) << out;
    EXPECT_EQ(dbe_db_getfatalerror(db_), DBE_ERR_NODESPLITFAILED);
    // Nothing is written at the close: the header stays open for recovery.
    close();
    EXPECT_EQ(diskheaderstate(), DBE_HEADER_STATE_OPEN);
}

TEST_F(dbe0db, FatalErrorLatchedByAComponentIsTheDatabases)
{
    // The error is set through the shared object alone, yet the database must report it and skip
    // the closing header write just as if its own setter had been called.
    dbe_gobj_setfatalerror(dbe_db_getgobj(db_), DBE_ERR_NODESPLITFAILED);
    EXPECT_EQ(dbe_db_getfatalerror(db_), DBE_ERR_NODESPLITFAILED);
    close();
    EXPECT_EQ(diskheaderstate(), DBE_HEADER_STATE_OPEN);
}

TEST_F(dbe0db, StatisticsAdders)
{
    // Merge writes are measured from a baseline, while the index and log counters below are
    // expected to start at zero: 3 + 4 gives 7.
    long nmerge0 = dbe_db_getmergewrites(db_);
    dbe_db_addindexwrites(db_, 3);
    dbe_db_addindexwrites(db_, 4);
    dbe_db_addlogwrites(db_, 5);
    dbe_db_addmergewrites(db_, 6);
    // The pointer is fetched once and read again after the transactions below, so it must refer to
    // the live counters and not to a snapshot.
    const dbe_db_stat_t* st = dbe_db_getstat(db_);
    EXPECT_EQ(st->st_nidxwrites, 7);
    EXPECT_EQ(st->st_totidxwrites, 7);
    EXPECT_EQ(st->st_nlogwrites, 5);
    EXPECT_EQ(st->st_totlogwrites, 5);
    EXPECT_EQ(dbe_db_getmergewrites(db_), nmerge0 + 6);

    struct {
        int kind;
        bool readonly;
        long nstmts;
    } ends[] = {
        {DBE_DB_TRXEND_COMMIT, false, 3}, {DBE_DB_TRXEND_COMMIT, true, 9}, {DBE_DB_TRXEND_ABORT, false, 1},
        {DBE_DB_TRXEND_ROLLBACK, false, 2}, {DBE_DB_TRXEND_ROLLBACK, true, 4},
    };
    for (const auto& e : ends) {
        dbe_db_trxended(db_, e.kind, e.readonly, e.nstmts);
    }
    EXPECT_EQ(st->st_commitcnt, 2);
    EXPECT_EQ(st->st_abortcnt, 1);
    EXPECT_EQ(st->st_rollbcnt, 2);
    EXPECT_EQ(st->st_rdonlycnt, 2);
    // Statements of read-only transactions are left out: 3 + 1 + 2 gives 6, without the 9 and the
    // 4. Those two transactions still count as a commit and a rollback, besides the read-only
    // count.
    EXPECT_EQ(st->st_stmtcnt, 6);
    EXPECT_EQ(st->st_stmtsincequickmerge, 6);
}

TEST_F(dbe0db, CachePerSearchFollowsTheRunningAverage)
{
    // 262144 / 3.98, the average moving from 3.0 to 2.98.
    EXPECT_EQ(dbe_db_getcachepersearch(db_), 65865);
    dbe_user_t* user = dbe_user_init(db_, nullptr, "u");
    dbe_db_searchopened(db_);
    dbe_db_searchopened(db_);
    dbe_db_searchclosed(db_);
    // 2.98 + 2.0, then 0.01 * 2 + 0.99 * 4.98.
    double avg = 0.01 * 2 + 0.99 * 4.98;
    // The average is 4.9502 here, so 262144 / 5.9502 is cut down to 44056. The result depends on
    // the history of calls, so another search or query added above would change it.
    EXPECT_EQ(dbe_db_getcachepersearch(db_), static_cast<long>(262144.0 / (avg + 1.0)));
    // Closes the second search, so that none is left open when the user goes away.
    dbe_db_searchclosed(db_);
    dbe_user_done(user);
    dbe_db_ddopcount(db_, true);
    dbe_db_ddopcount(db_, true);
    dbe_db_ddopcount(db_, false);
    // True counts up and false counts down: two up and one down leave 1.
    EXPECT_EQ(dbe_db_getddopcount(db_), 1);
}

TEST_F(dbe0db, LogRecordsReadBack)
{
    dbe_log_t* log = dbe_db_getlog(db_);
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 77), 0);
    auto recs = logrecords();
    // Stops the test on an empty list, since front() and back() below need at least one record.
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.front().type, DBE_LOGREC_HEADER);
    // The record just put must be the last one, behind the header record that starts the log.
    EXPECT_EQ(recs.back().type, DBE_LOGREC_COMMITTRX);
    EXPECT_EQ(recs.back().trxid, 77u);
}

}  // namespace

}  // namespace dbe0db_test
