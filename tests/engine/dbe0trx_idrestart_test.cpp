// dbe0trx tests of the transaction-id restart over a real database object,
// with the id counter set just below its restart: rows committed one
// transaction each across the restart, with an older transaction holding
// the restart back for a while, all stay visible, also after a merge and a
// reopen, and the file passes the format checker; a begin that finds no id
// left while another transaction is open is refused with 10014 instead of
// taking a wrapped id, as is a statement of the open one, and the next
// begin with nothing open restarts the counter (key values of the new cycle
// then survive a merge while their writer is open); a read-only
// database at the limit refuses with 10041.
#include <gtest/gtest.h>

#include <vector>

#include "dbe4tupl_fixture.h"
#include "engine/dbe0trx.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe7trxb.h"

namespace dbe0trx_idrestart_test {

namespace {

using dbe4tupl_fx::relation;
using dbe4tupl_fx::seen;

class dbe0trx_idrestart : public dbe4tupl_fx::fixture {
protected:
    // The counter with n ids left before its restart.
    void idsleft(ss_uint4_t n) {
        db_->db_ctr->ctr_trxid = DBE_CTR_TRXIDLIMIT - 1 - n;
        ASSERT_EQ(dbe_counter_trxidsleft(db_->db_ctr), n);
    }
    // The error code of a refused begin (0 when it was not refused: the
    // transaction is rolled back).
    int refusedbegin(dbe_user_t* user) {
        su_err_t* err = nullptr;
        dbe_trx_t* t = dbe_trx_begin(user, &err);
        if (t != nullptr) {
            EXPECT_EQ(err, nullptr);
            EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
            return 0;
        }
        int code = su_err_geterrcode(err);
        su_err_done(err);
        return code;
    }
};

std::vector<seen> expected(long n) {
    std::vector<seen> want;
    for (long i = 1; i <= n; i++) {
        want.push_back({i, "r"});
    }
    return want;
}

TEST_F(dbe0trx_idrestart, rows_committed_across_the_restart_stay_visible) {
    relation r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    relation r1(cd_[1], 20000, RS_RELMODE_OPTIMISTIC);
    idsleft(DBE_TRX_IDRESERVE + 10);
    // Rows 1 to 60, one transaction each; an older transaction (user 1)
    // inserts row 1000 and stays open from row 8 to row 30, which holds the
    // restart back until it has ended.
    dbe_trx_t* older = nullptr;
    std::vector<ss_int4_t> ids;
    for (long i = 1; i <= 60; i++) {
        if (i == 8) {
            older = dbe_trx_begin(user_[1]);
            ASSERT_NE(older, nullptr);
            ASSERT_EQ(ins(older, r1, 1000, "r"), 0);
        }
        if (i == 31) {
            ASSERT_EQ(commitq(older), 0);
        }
        ss_uint4_t cpnum = dbe_counter_getcpnum(db_->db_ctr);
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_NE(t, nullptr);
        ids.push_back(dbe_trx_gettrxid(t));
        if (i == 31) {
            // The restart left no key value and no buffer entry of the
            // old cycle, and took a checkpoint.
            EXPECT_EQ(dbe_counter_getcpnum(db_->db_ctr), cpnum + 1);
            EXPECT_EQ(dbe_trxbuf_getcount(dbe_db_gettrxbuf(db_)), 0u);
            EXPECT_EQ(dbe_db_getmergewrites(db_), 0);
            EXPECT_EQ(db_->db_stat.st_nidxwrites, 0);
        }
        ASSERT_EQ(ins(t, r, i, "r"), 0);
        ASSERT_EQ(commitq(t), 0);
    }
    // Ids grow up to row 30, into the reserve but never past the limit;
    // row 31's transaction is the first of the new cycle.
    for (std::size_t k = 1; k < 30; k++) {
        EXPECT_GT(ids[k], ids[k - 1]) << k;
    }
    EXPECT_LT(static_cast<ss_uint4_t>(ids[29]), DBE_CTR_TRXIDLIMIT);
    EXPECT_GT(static_cast<ss_uint4_t>(ids[29]), DBE_CTR_TRXIDLIMIT - DBE_TRX_IDRESERVE);
    EXPECT_EQ(ids[30], 1);
    for (std::size_t k = 31; k < ids.size(); k++) {
        EXPECT_GT(ids[k], ids[k - 1]) << k;
    }

    std::vector<seen> want = expected(60);
    want.push_back({1000, "r"});
    EXPECT_EQ(rows(r), want);
    ASSERT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
    EXPECT_EQ(dbe_trxbuf_getcount(dbe_db_gettrxbuf(db_)), 0u);
    EXPECT_EQ(rows(r), want);
    reopenchecked();
    EXPECT_LT(dbe_db_getcurtrxid(db_), 1000u);
    relation r2(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    EXPECT_EQ(rows(r2), want);
}

TEST_F(dbe0trx_idrestart, no_id_left_while_another_transaction_is_open_refuses) {
    relation r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* a = dbe_trx_begin(user_[0]);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(ins(a, r, 1, "a"), 0);

    // In the reserve another open transaction only defers the restart:
    // the begin takes the next id.
    idsleft(5);
    dbe_trx_t* b = dbe_trx_begin(user_[1]);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<ss_uint4_t>(dbe_trx_gettrxid(b)), DBE_CTR_TRXIDLIMIT - 5);
    EXPECT_EQ(dbe_trx_rollback(b, nullptr), 0);

    // At the limit the begin is refused and hands out no id.
    idsleft(0);
    EXPECT_EQ(refusedbegin(user_[1]), DBE_ERR_LOCKED);
    EXPECT_EQ(dbe_counter_trxidsleft(db_->db_ctr), 0u);
    // A statement of the open transaction has no id either: the transaction
    // fails and its commit reports it.
    dbe_trx_stmtbegin(a);
    EXPECT_FALSE(dbe_trx_isstmtactive(a));
    EXPECT_EQ(dbe_trx_geterrcode(a), DBE_ERR_LOCKED);
    EXPECT_EQ(commitq(a), DBE_ERR_LOCKED);

    // With nothing open the next begin restarts the counter.
    dbe_trx_t* c = dbe_trx_begin(user_[1]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(dbe_trx_gettrxid(c), 1);
    EXPECT_EQ(scan(c, r), std::vector<seen>{});
    ASSERT_EQ(ins(c, r, 2, "c"), 0);
    // Its key values must read as active, not as aborted ones of the old
    // cycle, to a merge that runs while it is open.
    ASSERT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
    ASSERT_EQ(commitq(c), 0);
    EXPECT_EQ(rows(r), (std::vector<seen>{{2, "c"}}));
}

TEST_F(dbe0trx_idrestart, a_read_only_database_at_the_limit_refuses_with_10041) {
    idsleft(0);
    dbe_db_setreadonly(db_, true);
    EXPECT_EQ(refusedbegin(user_[0]), DBE_ERR_DBREADONLY);
    EXPECT_EQ(dbe_counter_trxidsleft(db_->db_ctr), 0u);
    // In the reserve the begin still takes an id.
    idsleft(2);
    EXPECT_EQ(refusedbegin(user_[0]), 0);
    dbe_db_setreadonly(db_, false);
}

}  // namespace

}  // namespace dbe0trx_idrestart_test
