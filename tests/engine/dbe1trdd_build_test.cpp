// Tests of the transaction data dictionary over the real key build and key
// drop: a checkpoint is refused while a commit builds an index, and a
// dropped table loses the values of every key.
#include <gtest/gtest.h>

#include "dbe4tupl_keybuild_fixture.h"
#include "engine/dbe1trdd.h"
#include "types/rs0rbuf.h"

namespace dbe1trdd_build_test {

namespace {

using dbe4tupl_kbfx::relation;

class dbe1trdd_build : public dbe4tupl_kbfx::fixture {
protected:
    void SetUp() override {
        dbe4tupl_kbfx::fixture::SetUp();
        db_->db_rbuf = rs_rbuf_init(nullptr);
    }
    void TearDown() override {
        rs_rbuf_done(nullptr, db_->db_rbuf);
        db_->db_rbuf = nullptr;
        dbe4tupl_kbfx::fixture::TearDown();
    }
};

TEST_F(dbe1trdd_build, CheckpointIsRefusedDuringABuild) {
    relation r(cd_[0], 30000, RS_RELMODE_OPTIMISTIC);
    fill(r, 300);
    rs_key_t* key = newkey(r, dbe4tupl_fx::C_NAME, true);
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_createindex(trx, r.relh, key), 0);
    ASSERT_EQ(dbe_trx_commit(trx, false, nullptr), DBE_RC_CONT);
    EXPECT_EQ(dbe_db_createcp(db_), DBE_ERR_DDOPACT);
    ASSERT_EQ(commitq(trx), 0);
    EXPECT_EQ(dbe_db_createcp(db_), 0);
    EXPECT_EQ(keyvalues(r.relid + 3), byname(300));
    rs_key_done(r.cd, key);
}

TEST_F(dbe1trdd_build, DropTableDeletesTheValuesOfEveryKey) {
    relation r(cd_[0], 30000, RS_RELMODE_OPTIMISTIC);
    fill(r, 80);
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_deleterel(trx, r.relh), 0);
    ASSERT_EQ(commitq(trx), 0);
    EXPECT_TRUE(rs_relh_isdropped(r.cd, r.relh));
    EXPECT_TRUE(rows(r).empty());
    EXPECT_TRUE(keyvalues(r.relid + 2).empty());
}

}  // namespace

}  // namespace dbe1trdd_build_test
