// Tests of the insert road's cost points: warm inserts allocate nothing per
// row (key buffers, the lock reference and the unique-check entries are
// kept across rows and transactions), a batch of rows syncs the log only
// when blocks complete and its commit makes one forced log write, each key
// value is moved once by the merges, and an ascending load leaves dense
// leaves in the storage tree (measured by the format checker).
#include <memory>
#include <vector>

#include "dbe4tupl_fixture.h"
#include "engine/dbe5imrg.h"
#include "engine/dbe6log.h"
#include "services/ssqmem.h"
#include "tools/tavchk.h"

namespace dbe4tupl_road_test {

namespace {

using dbe4tupl_fx::row;
using rowvec = std::vector<std::unique_ptr<row>>;

class dbe4tupl_road : public dbe4tupl_fx::fixture {
protected:
    // Rows from..from+n-1 named "n<id>" (zero-padded, ascending with the id).
    static rowvec makerows(dbe4tupl_fx::relation& r, long from, long n) {
        rowvec v;
        for (long i = from; i < from + n; i++) {
            char name[24];
            std::snprintf(name, sizeof name, "n%07ld", i);
            v.push_back(std::make_unique<row>(r, i, name));
        }
        return v;
    }
    // Inserts the rows [b, e) of v; the allocations the insert calls made.
    static std::size_t insertrows(dbe_trx_t* trx, dbe4tupl_fx::relation& r, const rowvec& v, std::size_t b,
                                  std::size_t e) {
        std::size_t before = SsQmemAllocCount();
        for (std::size_t i = b; i < e; i++) {
            su_err_t* err = nullptr;
            EXPECT_EQ(dbe_rel_insert(trx, r.relh, v[i]->tv, nullptr, &err), 0);
            su_err_done(err);
        }
        return SsQmemAllocCount() - before;
    }
    // A merge run to its end as the loader runs it: the key values it moved.
    long merge() {
        dbe_db_mergestart(cd_[0], db_);
        long moved = 0;
        while (dbe_db_mergeadvance(db_, 1) != 0) {
        }
        if (db_->db_merge != nullptr) {
            moved = static_cast<dbe_indmerge_t*>(db_->db_merge)->im_nmovedkeys;
        }
        dbe_db_mergestop(db_);
        EXPECT_EQ(dbe_db_getfatalerror(db_), 0);
        return moved;
    }
};

// Before the entries were pooled, every unique key cost three allocations
// (entry, value, list node); now a warm insert makes none of its own.  A split of the small
// test blocks (every few rows) still allocates: a bound of one per 8 rows
// catches any per-row allocation.
TEST_F(dbe4tupl_road, warm_inserts_allocate_nothing_per_row) {
    dbe4tupl_fx::relation r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    constexpr long N = 300;  // below the widening limit of 500 entries
    rowvec rows = makerows(r, 0, 4 * N + 1200);
    // A cold transaction fills the pool; the next ones take from it.
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    insertrows(t, r, rows, 0, N);
    ASSERT_EQ(commit(t), 0);
    for (int round = 1; round <= 2; round++) {
        t = dbe_trx_begin(user_[0]);
        std::size_t a = insertrows(t, r, rows, static_cast<std::size_t>(round * N),
                                   static_cast<std::size_t>((round + 1) * N));
        EXPECT_EQ(dbe_trx_nkeychecks(t), N);
        EXPECT_LE(a, static_cast<std::size_t>(N / 8)) << "round " << round;
        ASSERT_EQ(commit(t), 0);
    }
    // Past the widening limit the entry of the open statement grows in
    // place: the rows after it allocate nothing either.
    t = dbe_trx_begin(user_[0]);
    std::size_t b = 3 * N;
    insertrows(t, r, rows, b, b + 600);
    std::size_t a = insertrows(t, r, rows, b + 600, b + 1200);
    EXPECT_LE(a, 600u / 8);
    EXPECT_LT(dbe_trx_nkeychecks(t), 600);
    ASSERT_EQ(commit(t), 0);
    // The pooled entries still check: a duplicate of a committed key fails.
    t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(ins(t, r, 7, "dup"), 0);
    EXPECT_EQ(commitq(t), DBE_ERR_PRIMUNIQUE);
    t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(static_cast<long>(scan(t, r).size()), 3 * N + 1200);
    ASSERT_EQ(commit(t), 0);
}

// A batch syncs nothing per row (only the completion of a log block after a
// forced partial one is synced), and its commit writes the log once, forced.
TEST_F(dbe4tupl_road, a_batch_syncs_per_block_and_commits_with_one_forced_write) {
    dbe4tupl_fx::relation r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    constexpr long N = 2000;
    rowvec rows = makerows(r, 0, 2 * N);
    for (int batch = 0; batch < 2; batch++) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_TRUE(dbe_faulthooks::watch_file("t0001.log"));
        long s0 = dbe_faulthooks::g.nsyncs;
        insertrows(t, r, rows, static_cast<std::size_t>(batch * N), static_cast<std::size_t>((batch + 1) * N));
        long insertsyncs = dbe_faulthooks::g.nsyncs - s0;
        // The complete blocks the log holds back to write together go to
        // the file first, so that the commit's own writes are counted.
        (void)dbe_log_getnblocks(dbe_trx_getlog(t));
        long w0 = dbe_faulthooks::g.nwrites;
        s0 = dbe_faulthooks::g.nsyncs;
        ASSERT_EQ(commit(t), 0);
        // The rows filled many log blocks; only the completion of the last
        // commit's partial block is synced: at the place after, at its own
        // place, and the clear of the place after that the next block's
        // first write lands on.
        EXPECT_LE(insertsyncs, 3) << "batch " << batch;
        EXPECT_EQ(dbe_faulthooks::g.nwrites - w0, 1) << "batch " << batch;
        EXPECT_GE(dbe_faulthooks::g.nsyncs - s0, 1) << "batch " << batch;
        EXPECT_LE(dbe_faulthooks::g.nsyncs - s0, 2) << "batch " << batch;
    }
    dbe_faulthooks::g.only_ino = 0;
}

// Ascending rows in commits of 500 with the loader's merge check every 100
// rows and a final full merge: every key value (two per row) is moved once,
// and the storage tree's leaves come out dense.
TEST_F(dbe4tupl_road, ascending_load_moves_each_key_once_into_dense_leaves) {
    dbe4tupl_fx::relation r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    db_->db_mergeinterval = 2000;
    constexpr long N = 6000;
    rowvec rows = makerows(r, 0, N);
    long moved = 0;
    long merges = 0;
    for (long done = 0; done < N; done += 500) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        for (long j = done; j < done + 500; j += 100) {
            if (dbe_db_getmergerounds(db_) > 0) {
                moved += merge();
                merges++;
            }
            insertrows(t, r, rows, static_cast<std::size_t>(j), static_cast<std::size_t>(j + 100));
        }
        ASSERT_EQ(commit(t), 0);
    }
    db_->db_go.go_nmergewrites = db_->db_mergeinterval;  // the last merge is a full one
    moved += merge();
    EXPECT_GT(merges, 2);
    EXPECT_EQ(moved, 2 * N);
    stopusers();
    close();
    tavchk::options opt;
    opt.files.push_back("t.db");
    tavchk::result res;
    EXPECT_EQ(tavchk::check(opt, &res), 0) << tavchk::errors_text(res);
    const tavchk::result::leafstat& ls = res.leaf_fill["storage tree"];
    ASSERT_GT(ls.leaves, 10u);
    double fill = static_cast<double>(ls.used) / static_cast<double>(ls.room);
    EXPECT_GE(fill, 0.85) << ls.leaves << " leaves";
    open();
    startusers();
}

}  // namespace

}  // namespace dbe4tupl_road_test
