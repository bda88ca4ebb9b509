// Tests of the transaction data dictionary over the real key build and key
// drop: a checkpoint is refused while a commit builds an index, and a
// dropped table loses the values of every key.
#include <cstdio>

#include <gtest/gtest.h>

#include "dbe4tupl_fixture.h"
#include "engine/dbe1trdd.h"
#include "types/rs0rbuf.h"

namespace {

using namespace dbe4tupl_fx;

class dbe1trdd_build : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        db_->db_rbuf = rs_rbuf_init(nullptr);
    }
    void TearDown() override {
        rs_rbuf_done(nullptr, db_->db_rbuf);
        db_->db_rbuf = nullptr;
        fixture::TearDown();
    }
    // Rows 1..n named "n<i % names>".
    void load(relation& r, long n, long names) {
        dbe_trx_t* trx = dbe_trx_begin(user_[0]);
        for (long i = 1; i <= n; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "n%ld", i % names);
            ASSERT_EQ(ins(trx, r, i, name), 0);
        }
        ASSERT_EQ(commitq(trx), 0);
    }
    // A key "N" of id relid + 3 on NAME, then ID as its reference part.
    static rs_key_t* namekey(relation& r, bool unique) {
        ss_byte_t b[VA_LONGBUFSIZE];
        rs_key_t* key = rs_key_init(r.cd, "N", r.relid + 3, unique, false, false, false, 2);
        rs_key_addpart(r.cd, key, 0, RS_ATTRKIND_KEYID, true, -1,
                       va_setlong(va_of(b), static_cast<ss_int4_t>(r.relid + 3)));
        rs_key_addpart(r.cd, key, 1, RS_ATTRKIND_USER, true, C_NAME, nullptr);
        rs_key_addpart(r.cd, key, 2, RS_ATTRKIND_USER, true, C_ID, nullptr);
        return key;
    }
    // Key values of key keyid a new transaction sees.
    long count(long keyid) {
        dbe_trx_t* trx = dbe_trx_begin(user_[1]);
        std::vector<dynvtpl_t> keys = scankey(trx, keyid);
        long n = static_cast<long>(keys.size());
        freeall(keys);
        EXPECT_EQ(dbe_trx_rollback(trx, nullptr), 0);
        return n;
    }
};

TEST_F(dbe1trdd_build, CheckpointIsRefusedDuringABuild) {
    relation r(cd_[0], 30000, RS_RELMODE_OPTIMISTIC);
    load(r, 300, 300);
    rs_key_t* key = namekey(r, true);
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_createindex(trx, r.relh, key), 0);
    ASSERT_EQ(dbe_trx_commit(trx, false, nullptr), DBE_RC_CONT);
    EXPECT_EQ(dbe_db_createcp(db_), DBE_ERR_DDOPACT);
    ASSERT_EQ(commitq(trx), 0);
    EXPECT_EQ(dbe_db_createcp(db_), 0);
    EXPECT_EQ(count(r.relid + 3), 300);
    rs_key_done(r.cd, key);
}

TEST_F(dbe1trdd_build, DropTableDeletesTheValuesOfEveryKey) {
    relation r(cd_[0], 30000, RS_RELMODE_OPTIMISTIC);
    load(r, 80, 5);
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_deleterel(trx, r.relh), 0);
    ASSERT_EQ(commitq(trx), 0);
    EXPECT_TRUE(rs_relh_isdropped(r.cd, r.relh));
    EXPECT_EQ(count(r.relid + 1), 0);
    EXPECT_EQ(count(r.relid + 2), 0);
}

}  // namespace
