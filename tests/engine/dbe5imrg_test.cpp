// Tests of the index merge and its schedule: the rounds due and the kind of
// merge they start; a full merge moving every committed key value within
// the merge level into the storage tree in order (and a format-checked
// file after), later commits left in the Tamsel tree and unseen by an older
// reader; a row inserted and deleted leaving no key value; a delete mark
// removing its row from the storage tree; a row inserted and deleted again
// and again before a merge, each mark taking one version; aborted versions
// purged by a quick merge; a checkpoint during a merge restarting it; the
// progress subtracted from the counters at the stop.  Key values go in through the
// index system's slots with chosen transaction ids.
#include "engine/dbe5imrg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "dbe5inde_fixture.h"
#include "engine/dbe7ctr.h"
#include "tools/tavchk.h"

namespace dbe5imrg_test {

namespace {

using dbe5inde_fx::keyvtpl;

// Writers: transaction 100 (statements 101 to 109) committed with commit
// number 5, transaction 200 (statements 201, 202) committed with 20,
// transaction 300 (301) aborted.
constexpr ss_int4_t EARLY = 101;
constexpr ss_int4_t EARLY2 = 102;
constexpr ss_int4_t LATE = 201;
constexpr ss_int4_t ABORTED = 301;

class dbe5imrg : public dbe5inde_fx::fixture {
protected:
    void SetUp() override
    {
        dbe5inde_fx::fixture::SetUp();
        addtrx(100, DBE_TRXST_COMMIT, 5, {101, 102, 103});
        addtrx(200, DBE_TRXST_COMMIT, 20, {201, 202});
        addtrx(300, DBE_TRXST_ABORT, 0, {301});
        ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
    }
    // The merge level and the maximum transaction number of the counters.
    void levels(ss_uint4_t mergelevel, ss_uint4_t maxtrxnum)
    {
        dbe_counter_setmergetrxnum(dbe_db_getcounter(db_), mergelevel);
        dbe_counter_setmaxtrxnum(dbe_db_getcounter(db_), maxtrxnum);
    }
    // A full merge (NMrgWr past MergeInterval) run to its end; the steps.
    long fullmerge()
    {
        db_->db_go.go_nmergewrites = db_->db_mergeinterval;
        return runmerge();
    }
    long runmerge()
    {
        dbe_db_mergestart(nullptr, db_);
        EXPECT_NE(db_->db_merge, nullptr);
        long steps = 0;
        while (dbe_db_mergeadvance(db_, 1) != 0) {
            steps++;
        }
        dbe_db_mergestop(db_);
        EXPECT_EQ(dbe_db_getfatalerror(db_), 0);
        return steps;
    }
    // Every key value of a tree, in order, without validation: its value
    // and whether it is a delete mark (as -value).
    std::vector<long> tree(dbe_btree_t* t)
    {
        dbe_btrsea_keycons_t kc{nullptr, nullptr, nullptr, nullptr};
        dbe_btrsea_t sea;
        dbe_btrsea_init(&sea, t, &kc, nullptr, false, false, 0, false);
        std::vector<long> got;
        dbe_srk_t* srk = nullptr;
        int rc;
        while ((rc = dbe_btrsea_next(&sea, &srk)) != DBE_RC_END) {
            if (rc == DBE_RC_FOUND) {
                long v = valueof(srk);
                got.push_back(dbe_srk_isdeletemark(srk) ? -v : v);
            } else {
                EXPECT_EQ(rc, DBE_RC_NOTFOUND);
            }
        }
        dbe_btrsea_done(&sea);
        return got;
    }
    std::vector<long> tamsel() { return tree(dbe_index_gettamsel(ind_)); }
    std::vector<long> storage() { return tree(dbe_index_getstorage(ind_)); }
};

TEST_F(dbe5imrg, RoundsDueAndTheMergeTheyStart)
{
    levels(10, 10);
    db_->db_mergeinterval = 1000;
    db_->db_stat.st_quickmergeinterval = 100;
    struct {
        long nmrgwr;
        long stmts;
        int rounds;
        bool full;
    } rows[] = {
        {2500, 0, 2, true},    // two full rounds
        {500, 101, 1, false},  // a quick round
        {500, 100, 0, false},  // nothing due
        {1000, 101, 2, true},  // a full and a quick round: the full merge
    };
    for (const auto& r : rows) {
        db_->db_go.go_nmergewrites = r.nmrgwr;
        db_->db_stat.st_stmtsincequickmerge = r.stmts;
        EXPECT_EQ(dbe_db_getmergerounds(db_), r.rounds) << r.nmrgwr << " " << r.stmts;
        long full = db_->db_stat.st_mrgrounds;
        long quick = db_->db_stat.st_qmrgrounds;
        dbe_db_mergestart(nullptr, db_);
        ASSERT_NE(db_->db_merge, nullptr);
        auto* m = static_cast<dbe_indmerge_t*>(db_->db_merge);
        EXPECT_EQ(!dbe_indmerge_isquick(m), r.full);
        EXPECT_EQ(db_->db_stat.st_mrgrounds, full + (r.full ? 1 : 0));
        EXPECT_EQ(db_->db_stat.st_qmrgrounds, quick + (r.full ? 0 : 1));
        EXPECT_EQ(db_->db_stat.st_stmtsincequickmerge, r.full ? r.stmts : 0);
        // A second start while one runs changes nothing.
        dbe_db_mergestart(nullptr, db_);
        EXPECT_EQ(db_->db_merge, m);
        dbe_db_mergestop(db_);
        EXPECT_EQ(db_->db_merge, nullptr);
    }
    // More transaction-buffer entries than the quick interval: a quick round.
    db_->db_go.go_nmergewrites = 0;
    db_->db_stat.st_stmtsincequickmerge = 0;
    db_->db_stat.st_quickmergeinterval = 5;
    EXPECT_EQ(dbe_db_getmergerounds(db_), 1);
    // Entries of an open transaction stay through a quick merge run to its
    // end: the buffer's size makes a quick round due again only once it
    // holds more than the interval above what that merge left.
    std::vector<ss_int4_t> stmts;
    for (ss_int4_t s = 401; s <= 410; s++) {
        stmts.push_back(s);
    }
    addtrx(400, DBE_TRXST_BEGIN, 0, stmts);
    EXPECT_EQ(dbe_db_getmergerounds(db_), 1);
    runmerge();
    const long left = static_cast<long>(dbe_trxbuf_getcount(tb_));
    EXPECT_GT(left, 5);
    EXPECT_EQ(dbe_db_getmergerounds(db_), 0);
    addtrx(500, DBE_TRXST_BEGIN, 0, {501, 502, 503, 504});
    EXPECT_EQ(static_cast<long>(dbe_trxbuf_getcount(tb_)), left + 5);
    EXPECT_EQ(dbe_db_getmergerounds(db_), 0);
    addtrx(600, DBE_TRXST_BEGIN, 0);
    EXPECT_EQ(dbe_db_getmergerounds(db_), 1);
    // A merge stopped before its end moves nothing of that measure.
    dbe_db_mergestart(nullptr, db_);
    dbe_db_mergestop(db_);
    EXPECT_EQ(dbe_db_getmergerounds(db_), 1);
    // The statements since the last quick merge make it due as before.
    runmerge();
    EXPECT_EQ(dbe_db_getmergerounds(db_), 0);
    db_->db_stat.st_stmtsincequickmerge = 6;
    EXPECT_EQ(dbe_db_getmergerounds(db_), 1);
    db_->db_stat.st_stmtsincequickmerge = 0;
    // An unchanged database and suppressed checkpoints: nothing due.
    db_->db_cpsuppress = 1;
    EXPECT_EQ(dbe_db_getmergerounds(db_), 0);
    db_->db_cpsuppress = 0;
    db_->db_changed = false;
    EXPECT_EQ(dbe_db_getmergerounds(db_), 0);
    // No merge: an advance answers 0.
    EXPECT_EQ(dbe_db_mergeadvance(db_, 10), 0);
}

TEST_F(dbe5imrg, FullMergeMovesEveryKeyInOrderAndTheFileChecks)
{
    levels(10, 10);
    // Enough key values for a Tamsel tree of several levels.
    for (long n = 400; n >= 1; n--) {
        ASSERT_EQ(ins(n, n % 2 == 0 ? EARLY : EARLY2, 0, 40), 0) << n;
    }
    ASSERT_GE(dbe_btree_getheight(dbe_index_gettamsel(ind_)), 2);
    long steps = fullmerge();
    EXPECT_GE(steps, 400);
    EXPECT_TRUE(tamsel().empty());
    std::vector<long> want;
    for (long n = 1; n <= 400; n++) {
        want.push_back(n);
    }
    EXPECT_EQ(storage(), want);
    EXPECT_EQ(scan(reader(10), true), want);
    EXPECT_EQ(dbe_index_checktrees(ind_, nullptr), 1);
    // The emptied Tamsel tree reset both counters.
    EXPECT_EQ(db_->db_stat.st_nidxwrites, 0);
    EXPECT_EQ(dbe_db_getmergewrites(db_), 0);
    // The committed writers are purged from the transaction buffer.
    EXPECT_EQ(dbe_trxbuf_find(tb_, 100), nullptr);
    EXPECT_EQ(closeandcheck(), "");
}

TEST_F(dbe5imrg, LaterCommitsStayUnseenByAnOlderReader)
{
    // An open reader with read level 10 holds the merge level at 10; a
    // transaction committed later (20) stays in the Tamsel tree.
    levels(10, 20);
    ASSERT_EQ(ins(1, EARLY), 0);
    ASSERT_EQ(ins(2, LATE), 0);
    ASSERT_EQ(ins(3, EARLY), 0);
    ASSERT_EQ(del(3, LATE), 0);
    fullmerge();
    EXPECT_EQ(storage(), (std::vector<long>{1, 3}));
    EXPECT_EQ(tamsel(), (std::vector<long>{2, -3}));
    EXPECT_EQ(scan(reader(10), true), (std::vector<long>{1, 3}));
    EXPECT_EQ(scan(reader(20), true), (std::vector<long>{1, 2}));
    // Both writers are out of the buffer: the walk stamped the later
    // commit's key values with their commit number, which still hides them.
    EXPECT_EQ(dbe_trxbuf_find(tb_, 200), nullptr);
    EXPECT_EQ(scan(reader(10), true), (std::vector<long>{1, 3}));
    // Once nobody is older, the next merge moves the rest.
    levels(20, 20);
    fullmerge();
    EXPECT_TRUE(tamsel().empty());
    EXPECT_EQ(storage(), (std::vector<long>{1, 2}));
}

TEST_F(dbe5imrg, DeleteMarksWithinTheMergeLevel)
{
    levels(10, 10);
    ASSERT_EQ(insstorage(8), 0);
    ASSERT_EQ(ins(7, EARLY), 0);
    ASSERT_EQ(del(7, EARLY2), 0);
    ASSERT_EQ(del(8, EARLY), 0);
    ASSERT_EQ(ins(9, EARLY), 0);
    EXPECT_EQ(tamsel(), (std::vector<long>{-7, 7, -8, 9}));
    fullmerge();
    // Inserted and deleted: no key value anywhere; the mark of a stored row
    // took the row out of the storage tree.
    EXPECT_TRUE(tamsel().empty());
    EXPECT_EQ(storage(), (std::vector<long>{9}));
    EXPECT_EQ(dbe_index_checktrees(ind_, nullptr), 1);
}

TEST_F(dbe5imrg, ARowChangedAgainAndAgainBeforeAMerge)
{
    // Statements 401 to 404 in this order, committed with 5; the delete of
    // 202 commits with 20, above the merge level.
    levels(10, 20);
    addtrx(400, DBE_TRXST_COMMIT, 5, {401, 402, 403, 404});
    auto change = [&](long n, const char* ops) {
        for (int i = 0; ops[i] != '\0'; i++) {
            ASSERT_EQ(ops[i] == 'i' ? ins(n, 401 + i) : del(n, 401 + i), 0) << n << " " << i;
        }
    };
    change(7, "idid");
    ASSERT_EQ(insstorage(8), 0);
    change(8, "didi");
    change(9, "idi");
    ASSERT_EQ(insstorage(10), 0);
    change(10, "did");
    change(11, "idi");
    ASSERT_EQ(del(11, LATE), 0);
    // In the Tamsel tree a row's delete marks come before its versions.
    EXPECT_EQ(tamsel(), (std::vector<long>{-7, -7, 7, 7, -8, -8, 8, 8, -9, 9, 9, -10, -10, 10, -11, -11, 11, 11}));
    EXPECT_EQ(storage(), (std::vector<long>{8, 10}));
    fullmerge();
    // Each mark took one version: 7 and 10 are gone, 8 and 9 stay once; of
    // 11 the version left over moved, the later mark waits for its level.
    EXPECT_EQ(storage(), (std::vector<long>{8, 9, 11}));
    EXPECT_EQ(tamsel(), (std::vector<long>{-11}));
    EXPECT_EQ(scan(reader(10), true), (std::vector<long>{8, 9, 11}));
    EXPECT_EQ(scan(reader(20), true), (std::vector<long>{8, 9}));
    EXPECT_EQ(scan(reader(20), false), (std::vector<long>{9, 8}));
    EXPECT_EQ(dbe_index_checktrees(ind_, nullptr), 1);
    levels(20, 20);
    fullmerge();
    EXPECT_TRUE(tamsel().empty());
    EXPECT_EQ(storage(), (std::vector<long>{8, 9}));
    EXPECT_EQ(closeandcheck(), "");
}

TEST_F(dbe5imrg, QuickMergePurgesAbortedVersions)
{
    levels(10, 10);
    for (long n = 1; n <= 200; n++) {
        ASSERT_EQ(ins(n, n % 3 == 0 ? ABORTED : EARLY, 0, 40), 0);
    }
    db_->db_go.go_nmergewrites = 0;
    runmerge();
    EXPECT_EQ(db_->db_stat.st_qmrgrounds, 1);
    std::vector<long> want;
    for (long n = 1; n <= 200; n++) {
        if (n % 3 != 0) {
            want.push_back(n);
        }
    }
    // Nothing moved; the aborted versions are gone from the Tamsel tree.
    EXPECT_EQ(tamsel(), want);
    EXPECT_TRUE(storage().empty());
    EXPECT_EQ(scan(reader(10), true), want);
}

TEST_F(dbe5imrg, CheckpointDuringAMergeRestartsIt)
{
    levels(10, 10);
    for (long n = 1; n <= 300; n++) {
        ASSERT_EQ(ins(n, EARLY, 0, 40), 0);
    }
    // Enough waiting work that the restarted merge is a full one again.
    db_->db_go.go_nmergewrites = 100 * db_->db_mergeinterval;
    dbe_db_mergestart(nullptr, db_);
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(dbe_db_mergeadvance(db_, 1), 1);
    }
    long rounds = db_->db_stat.st_mrgrounds;
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    // A new merge runs after the checkpoint and finishes the work.
    ASSERT_NE(db_->db_merge, nullptr);
    EXPECT_EQ(db_->db_stat.st_mrgrounds, rounds + 1);
    while (dbe_db_mergeadvance(db_, 100) != 0) {
    }
    dbe_db_mergestop(db_);
    EXPECT_TRUE(tamsel().empty());
    EXPECT_EQ(storage().size(), 300u);
    EXPECT_EQ(dbe_index_checktrees(ind_, nullptr), 1);
}

// The runs a full merge takes out of a Tamsel leaf's front in one pass
// against the plain merge (every key value in a step of its own, the
// switch h_plainmergerun): over the same random mix of committed versions
// (long runs of them, since rows arrive in key order now and then), later
// and aborted ones between them, delete marks of stored rows and rows
// deleted and written again, both take the same number of steps and leave
// the same key values in both trees, seen alike by readers of both levels;
// a run that took a key value the merge must leave, or left one it moved,
// shows here.  The same merge with the runs stopped after every few steps
// (searches and writes between steps) leaves the same too.
TEST_F(dbe5imrg, FrontRunsAgainstThePlainMerge)
{
    struct outcome {
        long steps = 0;
        std::vector<long> tamsel, storage, early, late;
        bool operator==(const outcome& o) const
        {
            return steps == o.steps && tamsel == o.tamsel && storage == o.storage && early == o.early &&
                   late == o.late;
        }
    };
    auto fresh = [&] {
        close();
        for (const auto& e : std::filesystem::directory_iterator(".")) {
            if (e.is_regular_file()) std::filesystem::remove(e.path());
        }
        dbe0db_fx::fixture::open();
        attach();
        addtrx(100, DBE_TRXST_COMMIT, 5, {101, 102, 103});
        addtrx(200, DBE_TRXST_COMMIT, 20, {201, 202});
        addtrx(300, DBE_TRXST_ABORT, 0, {301});
        ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
        levels(10, 20);
    };
    auto load = [&](unsigned seed) {
        std::mt19937 rng(seed);
        const long n = std::getenv("TAV_LONG_TESTS") != nullptr ? 3000 : 900;
        std::vector<bool> stored(static_cast<std::size_t>(n + 1));
        for (long id = 1; id <= n; id++) {
            if (rng() % 5 == 0) {
                ASSERT_EQ(insstorage(id), 0);
                stored[static_cast<std::size_t>(id)] = true;
            }
        }
        // Rows in key order now and then (runs), else shuffled.
        std::vector<long> ids;
        for (long id = 1; id <= n; id++) ids.push_back(id);
        for (std::size_t i = 0; i + 1 < ids.size(); i++) {
            if (rng() % 3 != 0) std::swap(ids[i], ids[i + rng() % (ids.size() - i)]);
        }
        for (long id : ids) {
            std::size_t pad = rng() % 30;
            int what = static_cast<int>(rng() % 10);
            if (stored[static_cast<std::size_t>(id)]) {
                // A stored row: deleted, deleted later, or written again.
                if (what < 4) {
                    ASSERT_EQ(del(id, EARLY), 0);
                } else if (what < 6) {
                    ASSERT_EQ(del(id, LATE), 0);
                } else if (what < 8) {
                    ASSERT_EQ(del(id, EARLY), 0);
                    ASSERT_EQ(ins(id, EARLY2, 0, pad), 0);
                }
                continue;
            }
            switch (what) {
                case 0: ASSERT_EQ(ins(id, LATE, 0, pad), 0); break;
                case 1: ASSERT_EQ(ins(id, ABORTED, 0, pad), 0); break;
                case 2:
                    ASSERT_EQ(ins(id, EARLY, 0, pad), 0);
                    ASSERT_EQ(del(id, EARLY2, 0, nullptr, pad), 0);
                    break;
                case 3:
                    ASSERT_EQ(ins(id, EARLY, 0, pad), 0);
                    ASSERT_EQ(del(id, EARLY2, 0, nullptr, pad), 0);
                    ASSERT_EQ(ins(id, 103, 0, pad), 0);
                    break;
                default: ASSERT_EQ(ins(id, rng() % 2 == 0 ? EARLY : EARLY2, 0, pad), 0); break;
            }
        }
    };
    auto outcome_of = [&](long steps) {
        outcome o;
        o.steps = steps;
        o.tamsel = tamsel();
        o.storage = storage();
        o.early = scan(reader(10), true);
        o.late = scan(reader(20), true);
        return o;
    };
    for (unsigned seed : {7101u, 7102u, 7103u}) {
        SCOPED_TRACE(seed);
        outcome want;
        for (int mode = 0; mode < 3; mode++) {
            fresh();
            load(seed);
            if (HasFatalFailure()) return;
            dbe_hooks_t* h = &db_->db_go.go_hooks;
            h->h_plainmergerun = mode == 0;
            h->h_nmergerunkeys = 0;
            long steps = 0;
            if (mode < 2) {
                steps = fullmerge();
            } else {
                // In steps of a few, with a search and a write of another
                // key between them.
                db_->db_go.go_nmergewrites = db_->db_mergeinterval;
                dbe_db_mergestart(nullptr, db_);
                ASSERT_NE(db_->db_merge, nullptr);
                long extra = 1000000;
                for (;;) {
                    int rc = dbe_db_mergeadvance(db_, 1 + static_cast<unsigned>(steps % 3));
                    EXPECT_FALSE(scan(reader(10), true).empty());
                    if (rc == 0) break;
                    steps++;
                    ASSERT_EQ(ins(extra++, LATE), 0);
                }
                dbe_db_mergestop(db_);
                ASSERT_EQ(dbe_db_getfatalerror(db_), 0);
            }
            EXPECT_EQ(dbe_index_checktrees(ind_, nullptr), 1);
            if (mode == 0) {
                EXPECT_EQ(h->h_nmergerunkeys, 0);
                want = outcome_of(steps);
            } else if (mode == 1) {
                EXPECT_GT(h->h_nmergerunkeys, 50);
                outcome o = outcome_of(steps);
                EXPECT_EQ(o.steps, want.steps);
                EXPECT_EQ(o.storage, want.storage);
                EXPECT_TRUE(o == want);
            } else {
                // The later keys written between the steps stay in the
                // Tamsel tree; everything else is as the plain merge left it.
                outcome o = outcome_of(want.steps);
                std::vector<long> t;
                for (long v : o.tamsel) if (v < 1000000) t.push_back(v);
                EXPECT_EQ(t, want.tamsel);
                EXPECT_EQ(o.storage, want.storage);
                EXPECT_EQ(o.early, want.early);
                EXPECT_GT(h->h_nmergerunkeys, 0);
            }
            if (mode == 1) {
                EXPECT_EQ(closeandcheck(), "");
            }
        }
    }
}

TEST_F(dbe5imrg, StopSubtractsTheProgress)
{
    levels(10, 10);
    for (long n = 1; n <= 300; n++) {
        ASSERT_EQ(ins(n, EARLY, 0, 40), 0);
    }
    db_->db_stat.st_nidxwrites = 100000;
    db_->db_go.go_nmergewrites = 100000;
    dbe_db_mergestart(nullptr, db_);
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(dbe_db_mergeadvance(db_, 1), 1);
    }
    long nkeys;
    long nwrites;
    dbe_indmerge_getprogress(static_cast<dbe_indmerge_t*>(db_->db_merge), &nkeys, &nwrites);
    EXPECT_GE(nkeys, 20);
    dbe_db_mergestop(db_);
    EXPECT_EQ(db_->db_stat.st_nidxwrites, 100000 - nkeys);
    EXPECT_EQ(dbe_db_getmergewrites(db_), 100000 - nwrites);
    // A merge stopped before its end purges nothing from the buffer.
    EXPECT_NE(dbe_trxbuf_find(tb_, 100), nullptr);
}

// A SYS_USERS clustering key value {391, user id, name, password}.
dynvtpl_t userskey(long id, const std::string& name, const std::string& passw)
{
    ss_byte_t b[VA_LONGBUFSIZE];
    dynvtpl_t t = vtpl_of(SsMemAlloc(1));
    vtpl_setempty(t);
    dynvtpl_appva(&t, va_setlong(va_of(b), 391));
    dynvtpl_appva(&t, va_setlong(va_of(b), static_cast<ss_int4_t>(id)));
    for (const std::string* s : {&name, &passw}) {
        dynva_t va = nullptr;
        dynva_setdata(&va, s->data(), static_cast<va_index_t>(s->size()));
        dynvtpl_appva(&t, va);
        dynva_free(&va);
    }
    return t;
}

TEST_F(dbe5imrg, FailingTreeOperationIsFatalAndTheTraceHidesThePassword)
{
    levels(10, 10);
    // The committed key value is already in the storage tree: its move
    // fails as a damaged database would.
    dynvtpl_t t = userskey(77, "SOMEUSER", "PWSECRETXYZ");
    ASSERT_EQ(m_->im_insert(m_->im_index, 391, t, 0, EARLY, nullptr, nullptr, DBE_INDEX_CLUST), 0);
    ASSERT_EQ(m_->im_insert(m_->im_index, 391, t, 0, 0, nullptr, nullptr, DBE_INDEX_CLUST | DBE_INDEX_STORAGE),
              0);
    // The prints of the whole v-tuple and of its reference parts.
    char full[512];
    dbe_bkey_vtpltostr(full, sizeof full, t);
    dynvtpl_t r = vtpl_of(SsMemAlloc(1));
    vtpl_setempty(r);
    dynvtpl_appva(&r, vtpl_getva_at(t, 0));
    dynvtpl_appva(&r, vtpl_getva_at(t, 1));
    char ref[512];
    dbe_bkey_vtpltostr(ref, sizeof ref, r);
    dynvtpl_free(&r);
    dynvtpl_free(&t);
    db_->db_go.go_nmergewrites = db_->db_mergeinterval;
    EXPECT_DEATH(
        {
            dbe_faulthooks::death_setup();
            dbe_db_mergestart(nullptr, db_);
            while (dbe_db_mergeadvance(db_, 1) != 0) {
            }
        },
        "Database file inconsistent, restore the database from backup");
    std::ifstream in("merge.dbg");
    std::stringstream text;
    text << in.rdbuf();
    std::string dbg = text.str();
    EXPECT_NE(dbg.find("indmerge_errorprint:"), std::string::npos) << dbg;
    EXPECT_NE(dbg.find("DBE_ERR_UNIQUE (10005)"), std::string::npos) << dbg;
    EXPECT_NE(dbg.find(ref), std::string::npos) << ref << "\n" << dbg;
    EXPECT_EQ(dbg.find(full), std::string::npos) << full << "\n" << dbg;
    EXPECT_EQ(dbg.find("PWSECRETXYZ"), std::string::npos) << dbg;
    EXPECT_EQ(dbg.find("SOMEUSER"), std::string::npos) << dbg;
}

}  // namespace

namespace {

TEST_F(dbe5imrg, FailingTreeOperationWhileTheCheckerRunsIsOnlyPrintedAndFailsTheMerge)
{
    levels(10, 10);
    dynvtpl_t t = userskey(78, "OTHERUSER", "PWOTHERXYZ");
    ASSERT_EQ(m_->im_insert(m_->im_index, 391, t, 0, EARLY, nullptr, nullptr, DBE_INDEX_CLUST), 0);
    ASSERT_EQ(m_->im_insert(m_->im_index, 391, t, 0, 0, nullptr, nullptr, DBE_INDEX_CLUST | DBE_INDEX_STORAGE),
              0);
    dynvtpl_free(&t);
    db_->db_go.go_nmergewrites = db_->db_mergeinterval;
    db_->db_go.go_checkerrunning = true;
    dbe_db_mergestart(nullptr, db_);
    while (dbe_db_mergeadvance(db_, 1) != 0) {
    }
    db_->db_go.go_checkerrunning = false;
    // Not a finished merge: the database latched the tree's code.
    EXPECT_EQ(dbe_db_getfatalerror(db_), DBE_ERR_UNIQUE);
    dbe_db_mergestop(db_);
    std::ifstream in("merge.dbg");
    std::stringstream text;
    text << in.rdbuf();
    std::string dbg = text.str();
    EXPECT_NE(dbg.find("DBE_ERR_UNIQUE (10005)"), std::string::npos) << dbg;
    EXPECT_EQ(dbg.find("PWOTHERXYZ"), std::string::npos) << dbg;
}

}  // namespace

}  // namespace dbe5imrg_test
