// Tests of the global transaction state: the read level held back by a
// transaction still validating, the merge-write hand-over between active
// transactions with the merge level and id limit, and the prints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/dbe6bnod.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe7trxb.h"
#include "tav_testutil.h"

namespace dbe7trxb_gtrs_test {

namespace {

// A database stand-in: shared block, counters, buffer and the state.
struct gtrs_env {
    dbe_gobj_t go;
    dbe_counter_t* ctr;
    dbe_trxbuf_t* tb;
    dbe_gtrs_t* gt;
    gtrs_env() {
        std::memset(&go, 0, sizeof go);
        ctr = dbe_counter_init();
        tb = dbe_trxbuf_init(101, 0);
        go.go_trxbuf = tb;
        gt = dbe_gtrs_init(&go, tb, ctr);
    }
    ~gtrs_env() {
        dbe_gtrs_done(gt);
        dbe_trxbuf_done(tb);
        dbe_counter_done(ctr);
    }
    // A transaction begins: new id, read level = maximum transaction number.
    dbe_trxinfo_t* begin() {
        dbe_trxinfo_t* ti = dbe_trxinfo_init();
        ti->ti_trxid = static_cast<ss_int4_t>(dbe_counter_newtrxid(ctr));
        ti->ti_maxtrxnum = static_cast<ss_int4_t>(dbe_counter_getmaxtrxnum(ctr));
        dbe_trxbuf_addinfo(tb, ti);
        dbe_gtrs_addactive(gt, ti);
        return ti;
    }
    void validate(dbe_trxinfo_t* ti) {
        ti->ti_state = DBE_TRXST_VALIDATE;
        ti->ti_committrxnum = static_cast<ss_int4_t>(dbe_counter_newcommittrxnum(ctr));
        dbe_gtrs_addvalidate(gt, ti);
    }
    void end(dbe_trxinfo_t* ti, bool committed, long w) {
        dbe_gtrs_trxend(gt, ti, committed, w);
        dbe_trxinfo_unlink(ti);
    }
    long nactive() {
        long a, v;
        dbe_gtrs_getlengths(gt, &a, &v);
        return a;
    }
    long nvalidate() {
        long a, v;
        dbe_gtrs_getlengths(gt, &a, &v);
        return v;
    }
    std::string print() {
        return tav_test::printed([this](std::FILE* fp) { dbe_gtrs_print(fp, gt); });
    }
};

TEST(dbe7trxb_gtrs, ReadLevelWaitsForEarlierValidator) {
    gtrs_env e;
    for (int i = 0; i < 4; i++) (void)dbe_counter_newcommittrxnum(e.ctr);  // next commit number 5
    dbe_counter_setmaxtrxnum(e.ctr, 4);
    dbe_trxinfo_t* a = e.begin();
    dbe_trxinfo_t* b = e.begin();
    e.validate(a);
    e.validate(b);
    ASSERT_EQ(a->ti_committrxnum, 5);
    ASSERT_EQ(b->ti_committrxnum, 6);
    e.end(b, true, 0);
    EXPECT_LT(static_cast<ss_int4_t>(dbe_counter_getmaxtrxnum(e.ctr)), 5);
    EXPECT_EQ(e.nvalidate(), 2);  // B waits behind A
    e.end(a, true, 0);
    EXPECT_EQ(dbe_counter_getmaxtrxnum(e.ctr), 6u);
    EXPECT_EQ(e.nvalidate(), 0);
    EXPECT_EQ(e.nactive(), 0);
}

TEST(dbe7trxb_gtrs, AbortedValidatorReleasesTheReadLevel) {
    gtrs_env e;
    dbe_trxinfo_t* a = e.begin();
    dbe_trxinfo_t* b = e.begin();
    e.validate(a);  // 1
    e.validate(b);  // 2
    e.end(a, false, 0);
    EXPECT_EQ(dbe_counter_getmaxtrxnum(e.ctr), 1u);
    e.end(b, true, 0);
    EXPECT_EQ(dbe_counter_getmaxtrxnum(e.ctr), 2u);
}

TEST(dbe7trxb_gtrs, MergeWritesMergeLevelAndIdLimit) {
    gtrs_env e;
    dbe_counter_setmaxtrxnum(e.ctr, 40);
    dbe_trxinfo_t* t1 = e.begin();  // oldest
    dbe_counter_setmaxtrxnum(e.ctr, 41);
    dbe_trxinfo_t* t2 = e.begin();
    dbe_trxinfo_t* t3 = e.begin();
    ASSERT_EQ(e.nactive(), 3);

    // A committed younger transaction's key values wait for the older one.
    e.validate(t1);  // commit number 1, still validating
    e.validate(t2);
    e.end(t2, true, 10);
    EXPECT_EQ(e.go.go_nmergewrites, 0);
    EXPECT_EQ(dbe_counter_getmergetrxnum(e.ctr), 40u);             // t1's read level
    EXPECT_EQ(dbe_trxbuf_getlimit(e.tb), t1->ti_trxid - 1);
    EXPECT_EQ(e.print(),
              "  Activelist   length 2 Maxtn first 40 last 41 MrgWrites 10\n"
              "  Validatelist length 2\nCommittn first 1 last 2\n");

    // An aborted transaction's key values are counted at once.
    e.end(t3, false, 5);
    EXPECT_EQ(e.go.go_nmergewrites, 5);

    // The oldest ends: its own and the handed-over counts go to NMrgWr; with
    // no active transaction left the merge level is the read level and the
    // id limit the id counter.
    e.end(t1, true, 1);
    EXPECT_EQ(e.go.go_nmergewrites, 16);
    EXPECT_EQ(dbe_counter_getmaxtrxnum(e.ctr), 41u);  // commit numbers 1 and 2 are older
    EXPECT_EQ(dbe_counter_getmergetrxnum(e.ctr), dbe_counter_getmaxtrxnum(e.ctr));
    EXPECT_EQ(dbe_trxbuf_getlimit(e.tb), static_cast<ss_int4_t>(dbe_counter_gettrxid(e.ctr)));
    EXPECT_EQ(e.print(), "  Activelist   length 0 \n  Validatelist length 0\n\n");
}

TEST(dbe7trxb_gtrs, CommittedOldestWithYoungerActiveHandsNothingOn) {
    gtrs_env e;
    dbe_trxinfo_t* t1 = e.begin();
    dbe_trxinfo_t* t2 = e.begin();
    e.validate(t2);
    e.end(t2, true, 7);  // handed to t1
    dbe_trxinfo_t* t3 = e.begin();
    e.validate(t1);
    e.end(t1, true, 3);  // oldest: 3 + 7 counted, t3 began later
    EXPECT_EQ(e.go.go_nmergewrites, 10);
    EXPECT_EQ(dbe_trxbuf_getlimit(e.tb), t3->ti_trxid - 1);
    e.end(t3, false, 0);
    EXPECT_EQ(e.go.go_nmergewrites, 10);
}

TEST(dbe7trxb_gtrs, RemoveActiveKeepsTheTransactionUnended) {
    gtrs_env e;
    dbe_trxinfo_t* t = e.begin();
    dbe_gtrs_removeactive(e.gt, t);
    EXPECT_EQ(e.nactive(), 0);
    EXPECT_EQ(t->ti_actlistnode, nullptr);
    EXPECT_EQ(t->ti_state, DBE_TRXST_BEGIN);
    dbe_gtrs_removeactive(e.gt, t);  // absent: nothing
    // Ending it later still settles its state and counts its writes at once.
    e.end(t, true, 4);
    EXPECT_EQ(e.go.go_nmergewrites, 4);
}

TEST(dbe7trxb_gtrs, DoneReleasesListReferences) {
    gtrs_env* e = new gtrs_env;
    dbe_trxinfo_t* t = e->begin();
    e->validate(t);
    EXPECT_EQ(t->ti_nlink, 4);  // creation, buffer, active list, validate list
    delete e;                   // frees the lists and the buffer; the sanitizer sees the rest
    dbe_trxinfo_unlink(t);
}

}  // namespace

}  // namespace dbe7trxb_gtrs_test
