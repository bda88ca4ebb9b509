// Tests of the database object's peripheral interface: the size
// operations (the log size read at most once a minute, 0 without a log)
// and the monitoring record, the id record (seven little-endian words,
// raising never lowering), the hot-standby and replication counters, the
// user registry, key sampling from the storage tree with the Tamsel tree as
// fallback, and the tree print and check (SYS_USERS values masked; sound
// trees ok, the checker mark).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbe5inde_fixture.h"
#include "engine/dbe0db.h"
#include "engine/dbe0user.h"
#include "engine/dbe5imrg.h"
#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8flst.h"
#include "tav_testutil.h"
#include "types/rs0sysi.h"
#include "types/uti0vcmp.h"

namespace dbe0db_periph_test {

namespace {

using dbe5inde_fx::keyvtpl;

long fake_now = 0;
long fakeclock() { return fake_now; }

class dbe0db_periph : public dbe5inde_fx::fixture {
protected:
    void TearDown() override {
        dbe_db_settimefn(db_, nullptr);
        dbe5inde_fx::fixture::TearDown();
    }
    // The value field of a sampled key v-tuple.
    static long sampled(const vtpl_t* v) { return va_getlong(vtpl_getva_at(v, 1)); }
    // n holders sampled over [lo, hi).
    std::vector<dynvtpl_t> sample(long lo, long hi, int n) {
        std::vector<dynvtpl_t> h(static_cast<std::size_t>(n) + 1, nullptr);
        dynvtpl_t b = keyvtpl(lo);
        dynvtpl_t e = keyvtpl(hi);
        dbe_db_samplekeys(db_, b, e, h.data(), n);
        dynvtpl_free(&b);
        dynvtpl_free(&e);
        return h;
    }
    static void freeall(std::vector<dynvtpl_t>* h) {
        for (dynvtpl_t& t : *h) {
            dynvtpl_free(&t);
        }
    }
};

TEST_F(dbe0db_periph, SizesComeFromTheFileSetTheFreeListAndALogReadOncePerMinute) {
    dbe_finfo_t* fi = dbe_file_getfinfo(dbe_db_getfile(db_), 0);
    for (long i = 0; i < 3000; i++) {
        ASSERT_EQ(insstorage(i), 0);
    }
    EXPECT_EQ(dbe_db_getdbsize(db_), static_cast<long>(su_svf_getsize(fi->fi_svf)) * 2);
    EXPECT_GT(dbe_db_getdbsize(db_), 100);
    EXPECT_EQ(dbe_db_getfreespace(db_), static_cast<long>(dbe_freelist_count(fi->fi_freelist)) * 2);
    EXPECT_LE(dbe_db_getfreespace(db_), dbe_db_getdbsize(db_));

    dbe_db_settimefn(db_, fakeclock);
    fake_now = 1000;
    dbe_log_t* log = dbe_db_getlog(db_);
    ASSERT_NE(log, nullptr);
    long first = dbe_db_getlogsize(db_);
    EXPECT_EQ(first, static_cast<long>(dbe_log_getsizekb(log)));
    for (int i = 0; i < 3000; i++) {
        ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_ABORTTRX, 99999), 0);
    }
    ASSERT_EQ(dbe_log_flush(log, true, false), 0);
    long grown = static_cast<long>(dbe_log_getsizekb(log));
    ASSERT_GT(grown, first);
    fake_now = 1059;
    EXPECT_EQ(dbe_db_getlogsize(db_), first);
    fake_now = 1060;
    EXPECT_EQ(dbe_db_getlogsize(db_), grown);

    dbe_db_monstat_t ms;
    dbe_db_getmonstat(db_, &ms);
    EXPECT_EQ(ms.ms_logsizekb, grown);
    EXPECT_EQ(ms.ms_dbsizekb, dbe_db_getdbsize(db_));
    EXPECT_EQ(ms.ms_freespacekb, dbe_db_getfreespace(db_));
    EXPECT_EQ(ms.ms_nmergewrites, dbe_db_getmergewrites(db_));
    EXPECT_EQ(ms.ms_stat.st_totidxwrites, dbe_db_getstat(db_)->st_totidxwrites);
    EXPECT_FALSE(ms.ms_mergeactive);
    EXPECT_FALSE(ms.ms_backupactive);

    // Reopened and not changed: no log writer, no log size.
    reopen();
    ASSERT_EQ(dbe_db_getlog(db_), nullptr);
    EXPECT_EQ(dbe_db_getlogsize(db_), 0);
}

TEST_F(dbe0db_periph, IdRecordIsSevenLittleEndianWordsAndRaisingNeverLowers) {
    dbe_counter_t* ctr = dbe_db_getcounter(db_);
    dbe_ctr8_t tpos;
    dbe_ctr8_t tver;
    dbe_ctr8_set(&tpos, 0x0a0b0c0d, 0x01020304);
    dbe_ctr8_set(&tver, 0x00000002, 0xfffffff0);
    dbe_counter_raiseids(ctr, 0x00123456, 0x00200000, 0x00300001, &tpos, &tver);
    ss_byte_t rec[DBE_DB_IDSRECORD_LEN + 4];
    std::memset(rec, 0xee, sizeof rec);
    std::size_t len = 0;
    dbe_db_getidsrecord(db_, rec, &len);
    ASSERT_EQ(len, 28u);
    const ss_byte_t want[28] = {0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00,
                                0x30, 0x00, 0x0d, 0x0c, 0x0b, 0x0a, 0x04, 0x03, 0x02, 0x01,
                                0x02, 0x00, 0x00, 0x00, 0xf0, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::memcmp(rec, want, 28), 0);
    EXPECT_EQ(rec[28], 0xee);  // nothing past the record

    // A record with a higher key id and tuple version, lower others.
    ss_byte_t up[28];
    std::memcpy(up, want, 28);
    ss_le_store4(up, 0x00200000);           // key id up
    ss_le_store4(up + 4, 0x00000005);       // attribute id down
    ss_le_store4(up + 20, 0x00000003);      // tuple version high word up
    ss_le_store4(up + 24, 0x00000000);
    ss_le_store4(up + 12, 0x00000000);      // tuple position down
    dbe_db_raiseids(db_, up);
    ss_uint4_t keyid, attrid, userid;
    dbe_counter_getids(ctr, &keyid, &attrid, &userid, &tpos, &tver);
    EXPECT_EQ(keyid, 0x00200000u);
    EXPECT_EQ(attrid, 0x00200000u);
    EXPECT_EQ(userid, 0x00300001u);
    EXPECT_EQ(dbe_ctr8_gethi(&tpos), 0x0a0b0c0du);
    EXPECT_EQ(dbe_ctr8_getlo(&tpos), 0x01020304u);
    EXPECT_EQ(dbe_ctr8_gethi(&tver), 3u);
    EXPECT_EQ(dbe_ctr8_getlo(&tver), 0u);
    EXPECT_EQ(dbe_db_newkeyid(db_), 0x00200000);  // the counter is the next id
}

TEST_F(dbe0db_periph, HotStandbyRoleAndReplicationCounters) {
    EXPECT_EQ(dbe_db_gethsbrole(db_), 0);
    dbe_db_sethsbrole(db_, 2);
    EXPECT_EQ(dbe_db_gethsbrole(db_), 2);
    dbe_db_setreptrxidmax(db_, 4711);
    EXPECT_EQ(dbe_db_getreptrxidmax(db_), 4711);
    dbe_db_setrepopcount(db_, 9);
    dbe_db_increpopcount(db_);
    dbe_db_increpopcount(db_);
    EXPECT_EQ(dbe_db_getrepopcount(db_), 11);
    EXPECT_EQ(dbe_db_callrephook(db_, DBE_REP_COMMIT, nullptr), DBE_RC_NOREP);
}

TEST_F(dbe0db_periph, UsersTakeSlotsAndRaiseTheSearchAverage) {
    rs_sysi_t* cd = rs_sysi_init();
    double avg = db_->db_avgnsearches;
    dbe_user_t* a = dbe_user_init(db_, cd, "A");
    dbe_user_t* b = dbe_user_init(db_, cd, "B");
    EXPECT_DOUBLE_EQ(db_->db_avgnsearches, avg + 4.0);
    EXPECT_EQ(su_pa_nelems(db_->db_users), 2u);
    dbe_user_done(a);
    EXPECT_EQ(su_pa_nelems(db_->db_users), 1u);
    // The freed slot is taken again.
    int slot = dbe_db_adduser(db_, b);
    EXPECT_EQ(slot, 0);
    dbe_db_removeuser(db_, slot);
    dbe_user_done(b);
    EXPECT_EQ(su_pa_nelems(db_->db_users), 0u);
    rs_sysi_done(cd);
}

TEST_F(dbe0db_periph, SamplesComeFromTheStorageTreeElseTheTamselTree) {
    for (long i = 0; i < 3000; i++) {
        ASSERT_EQ(insstorage(i), 0);
    }
    addtrx(100, DBE_TRXST_COMMIT, 5, {101});
    for (long i = 5000; i < 5050; i++) {
        ASSERT_EQ(ins(i, 101), 0);
    }
    ASSERT_GT(dbe_btree_getrootlevel(dbe_index_getstorage(ind_)), 0);

    // Spread over the storage tree's range, ascending, every one inside.
    std::vector<dynvtpl_t> h = sample(0, 3000, 10);
    long prev = -1;
    int n = 0;
    for (int i = 0; i < 10; i++) {
        if (h[static_cast<std::size_t>(i)] == nullptr) {
            continue;
        }
        long v = sampled(h[static_cast<std::size_t>(i)]);
        EXPECT_GT(v, prev);
        EXPECT_LT(v, 3000);
        prev = v;
        n++;
    }
    EXPECT_GE(n, 5);
    EXPECT_GT(prev, 1500);
    EXPECT_EQ(h[10], nullptr);
    freeall(&h);

    // A part of the range only: nothing outside it.
    h = sample(1000, 1200, 4);
    for (int i = 0; i < 4; i++) {
        if (h[static_cast<std::size_t>(i)] != nullptr) {
            long v = sampled(h[static_cast<std::size_t>(i)]);
            EXPECT_GE(v, 1000);
            EXPECT_LT(v, 1200);
        }
    }
    EXPECT_NE(h[0], nullptr);
    freeall(&h);

    // Only the Tamsel tree holds this range.
    h = sample(5000, 6000, 3);
    ASSERT_NE(h[0], nullptr);
    EXPECT_GE(sampled(h[0]), 5000);
    EXPECT_LT(sampled(h[0]), 5050);
    freeall(&h);

    // Nothing anywhere, and a request of none.
    h = sample(7000, 8000, 3);
    for (dynvtpl_t t : h) {
        EXPECT_EQ(t, nullptr);
    }
    freeall(&h);
    h = sample(0, 3000, 0);
    EXPECT_EQ(h[0], nullptr);
    freeall(&h);
}

// The clustering key value of a SYS_USERS row: key id 391, user id 7, a
// name and a password transform.
dynvtpl_t usersrow(const char* secret) {
    ss_byte_t b[64];
    dynvtpl_t t = nullptr;
    dynvtpl_appva(&t, va_setlong(va_of(b), 391));
    dynvtpl_appva(&t, va_setlong(va_of(b), 7));
    dynvtpl_appva(&t, va_setdataandnull(va_of(b), "ALICE", 5));
    dynvtpl_appva(&t, va_setdataandnull(va_of(b), secret, std::strlen(secret)));
    return t;
}

TEST_F(dbe0db_periph, TreePrintShowsEveryNodeAndNoPassword) {
    for (long i = 0; i < 400; i++) {
        ASSERT_EQ(insstorage(i), 0);
    }
    ASSERT_EQ(ins(900, 101), 0);
    dynvtpl_t u = usersrow("SECRETPW");
    ASSERT_EQ(m_->im_insert(m_->im_index, 391, u, 0, 101, nullptr, nullptr, DBE_INDEX_CLUST), 0);
    dynvtpl_free(&u);
    EXPECT_EQ(dbe_db_printtrees(db_), 1);
    std::string log = tav_test::read_file("tavtrace.out");
    std::size_t t = log.find("Tamsel tree:\n");
    std::size_t s = log.find("Storage tree:\n");
    ASSERT_NE(t, std::string::npos) << log;
    ASSERT_NE(s, std::string::npos) << log;
    EXPECT_LT(log.find("--------------------\n"), t);
    EXPECT_NE(log.find("Tamsel tree is ok.\n"), std::string::npos);
    EXPECT_NE(log.find("Storage tree is ok.\n"), std::string::npos);
    EXPECT_NE(log.find("L[cnt:"), std::string::npos);
    // The storage tree of 400 key values has levels: an internal node.
    EXPECT_NE(log.find("I1[cnt:", s), std::string::npos) << log.substr(s, 400);
    EXPECT_NE(log.find("Key id = 391"), std::string::npos);
    EXPECT_EQ(log.find("SECRETPW"), std::string::npos);
    EXPECT_EQ(log.find("ALICE"), std::string::npos);
}

TEST_F(dbe0db_periph, TreeCheckPassesSoundTreesAndMarksTheCheckerOnlyMeanwhile) {
    for (long i = 0; i < 400; i++) {
        ASSERT_EQ(insstorage(i), 0);
    }
    EXPECT_FALSE(db_->db_go.go_checkerrunning);
    EXPECT_EQ(dbe_db_checktrees(db_), 1);
    EXPECT_FALSE(db_->db_go.go_checkerrunning);
}

}  // namespace

}  // namespace dbe0db_periph_test
