// Tests of the replication hooks: without a hook every offer answers 1018
// and transactions run unreplicated, writing no record of their own; a test
// hook sees an insert transaction as insert, prepare and commit (and a
// statement's commit or failure), and a refusal is latched and aborts the
// commit; the role switches obey the write gate (10041 on a read-only
// database, nothing written) and write their records otherwise.
#include <gtest/gtest.h>

#include <vector>

#include "dbe4tupl_fixture.h"
#include "engine/dbe0db.h"
#include "engine/dbe0rep.h"
#include "engine/dbe0trx.h"
#include "engine/dbe6log.h"
#include "engine/dbe8msg.h"

namespace dbe0rep_test {

namespace {

using dbe4tupl_fx::relation;

class dbe0rep : public dbe4tupl_fx::fixture {
protected:
    void TearDown() override {
        dbe_db_setrephook(db_, nullptr, nullptr);
        dbe4tupl_fx::fixture::TearDown();
    }
    // Log record types of the run so far, checkpoint and header records
    // left out.
    std::vector<int> logtypes() {
        std::vector<int> v;
        for (const logrec& r : logrecords()) {
            if (r.type != DBE_LOGREC_HEADER && r.type != DBE_LOGREC_CHECKPOINT_NEW) {
                v.push_back(r.type);
            }
        }
        return v;
    }
};

// A test hook: records the events and answers `answer` for `refused`
// (0: every event accepted).
struct testhook {
    std::vector<int> events;
    int refused = 0;
    int answer = 0;
    static int fn(void* data, int event, const dbe_rephookrec_t* rec) {
        testhook* h = static_cast<testhook*>(data);
        h->events.push_back(event);
        EXPECT_NE(rec->rr_trxid, 0u);
        if (event == DBE_REP_INSERT) {
            EXPECT_NE(rec->rr_relh, nullptr);
            EXPECT_NE(rec->rr_vtpl, nullptr);
        }
        return event == h->refused ? h->answer : 0;
    }
};

TEST_F(dbe0rep, WithoutAHookEveryOfferAnswersNorepAndTheCommitWritesNothingMore) {
    dbe_rephookrec_t rec{};
    EXPECT_EQ(dbe_db_callrephook(db_, DBE_REP_INSERT, &rec), DBE_RC_NOREP);
    EXPECT_EQ(dbe_db_callrephook(db_, DBE_REP_PREPARE, &rec), DBE_RC_NOREP);
    relation r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    std::size_t before = logtypes().size();
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "a"), 0);
    ASSERT_EQ(commitq(t), 0);
    std::vector<int> types = logtypes();
    std::vector<int> added(types.begin() + static_cast<long>(before), types.end());
    EXPECT_EQ(added, (std::vector<int>{DBE_LOGREC_INSTUPLENOBLOBS, DBE_LOGREC_COMMITTRX}));
}

TEST_F(dbe0rep, AHookSeesInsertPrepareCommitAndItsRefusalAbortsTheTransaction) {
    testhook h;
    dbe_db_setrephook(db_, testhook::fn, &h);
    relation r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "a"), 0);
    ASSERT_EQ(commitq(t), 0);
    EXPECT_EQ(h.events, (std::vector<int>{DBE_REP_INSERT, DBE_REP_PREPARE, DBE_REP_COMMIT}));

    // Statements: a committed one is asked prepare and told commit, a
    // rolled-back one told its failure.
    h.events.clear();
    t = dbe_trx_begin(user_[0]);
    dbe_trx_stmtbegin(t);
    ASSERT_EQ(ins(t, r, 10, "s"), 0);
    ASSERT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    dbe_trx_stmtbegin(t);
    ASSERT_EQ(ins(t, r, 11, "u"), 0);
    ASSERT_EQ(dbe_trx_stmtrollback(t), 0);
    ASSERT_EQ(commitq(t), 0);
    EXPECT_EQ(h.events, (std::vector<int>{DBE_REP_INSERT, DBE_REP_PREPARE, DBE_REP_STMTCOMMIT, DBE_REP_INSERT,
                                          DBE_REP_STMTABORT, DBE_REP_PREPARE, DBE_REP_COMMIT}));

    // A transaction that is never replicated is not offered.
    h.events.clear();
    t = dbe_trx_begin(user_[0]);
    (void)dbe_trx_setnorep(t);
    ASSERT_EQ(ins(t, r, 2, "b"), 0);
    ASSERT_EQ(commitq(t), 0);
    EXPECT_TRUE(h.events.empty());

    // A refused row is latched; the commit ends the transaction aborted.
    h.events.clear();
    h.refused = DBE_REP_INSERT;
    h.answer = DBE_ERR_REPABORTED;
    t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(ins(t, r, 3, "c"), DBE_ERR_REPABORTED);
    EXPECT_NE(commitq(t), 0);

    // A refused prepare fails the commit of an accepted transaction.
    h.events.clear();
    h.refused = DBE_REP_PREPARE;
    h.answer = DBE_ERR_REPNOTSLAVE;
    t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 4, "d"), 0);
    EXPECT_EQ(commitq(t), DBE_ERR_REPNOTSLAVE);
    EXPECT_EQ(h.events, (std::vector<int>{DBE_REP_INSERT, DBE_REP_PREPARE, DBE_REP_ABORT}));
}

// The commit's outcome is logged before the hook is told it: a hook that
// answers the commit (or abort) event with an error changes nothing, so
// the caller, the other transactions and the log (what a recovery would
// replay) agree.
TEST_F(dbe0rep, TheAnswerToTheCommitEventCannotUndoALoggedCommit) {
    testhook h;
    dbe_db_setrephook(db_, testhook::fn, &h);
    relation r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    h.refused = DBE_REP_COMMIT;
    h.answer = DBE_ERR_REPABORTED;
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "a"), 0);
    EXPECT_EQ(commitq(t), 0);
    std::vector<int> types = logtypes();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), DBE_LOGREC_COMMITTRX);
    h.refused = DBE_REP_ABORT;
    t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 2, "b"), 0);
    EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
    dbe_db_setrephook(db_, nullptr, nullptr);
    t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(scan(t, r), (std::vector<dbe4tupl_fx::seen>{{1, "a"}}));
    ASSERT_EQ(commitq(t), 0);
}

TEST_F(dbe0rep, RoleSwitchesObeyTheWriteGate) {
    dbe_rep_t* rep = dbe_rep_create(db_);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    std::size_t before = logtypes().size();
    dbe_db_setreadonly(db_, true);
    su_err_t* errh = nullptr;
    EXPECT_EQ(dbe_rep_setmaster(rep, t, &errh), DBE_ERR_DBREADONLY);
    ASSERT_NE(errh, nullptr);
    EXPECT_EQ(su_err_geterrcode(errh), DBE_ERR_DBREADONLY);
    su_err_done(errh);
    errh = nullptr;
    EXPECT_EQ(dbe_rep_setslave(rep, t, &errh), DBE_ERR_DBREADONLY);
    su_err_done(errh);
    EXPECT_EQ(logtypes().size(), before);
    dbe_db_setreadonly(db_, false);
    EXPECT_EQ(dbe_rep_setmaster(rep, t, nullptr), 0);
    EXPECT_EQ(dbe_rep_setslave(rep, t, nullptr), 0);
    std::vector<int> types = logtypes();
    std::vector<int> added(types.begin() + static_cast<long>(before), types.end());
    EXPECT_EQ(added, (std::vector<int>{DBE_LOGREC_SWITCHTOMASTER, DBE_LOGREC_SWITCHTOSLAVE}));
    ASSERT_EQ(commitq(t), 0);
    dbe_rep_free(rep);
}

}  // namespace

}  // namespace dbe0rep_test
