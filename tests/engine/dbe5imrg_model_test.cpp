// A randomised model test of the index merge over the database object,
// aimed at the places where the merge removes key values from the front of
// the Tamsel tree and runs of them at once: two writers insert ascending
// runs of rows (the merge then finds long runs to move), delete runs and
// single rows that were merged before (delete marks that take the stored
// version out of the storage tree), update rows, insert and delete a row
// in one transaction, and roll back transactions whose key values and
// marks stay in front of the merge until it purges them; a reader keeps
// searches open forwards and backwards over random ranges of the
// clustering key (their leaves held, now and then let go) while merges
// run in small steps, run to their end, and checkpoints are taken in the
// middle of a merge, whole or in steps with merge steps and search steps
// between the checkpoint's flush steps.  Every row an open search hands
// out is checked against the rows the reader's transaction must see, each
// writer's and a new transaction's scans of both keys against the model;
// at the end everything is merged, the trees check, the closed file
// passes the format checker and reads back.  A run removal that takes a
// key value the merge must leave (an open writer's, one above the merge
// level), a front delete from the wrong leaf or a stale position after a
// checkpoint shows as a row lost, doubled or shown to the wrong
// transaction.
//
// TAV_LONG_TESTS=1 runs more steps and seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbe4tupl_fixture.h"
#include "engine/dbe5isea.h"
#include "engine/dbe8msg.h"

namespace dbe5imrg_model_test {

namespace {

using dbe4tupl_fx::relation;
using dbe4tupl_fx::seen;

class dbe5imrg_model : public dbe4tupl_fx::fixture {
protected:
    using rows_t = std::map<long, std::string>;
    static constexpr int NWRITERS = 2;
    static constexpr long SPACE = 9000;  // ids 0 .. SPACE - 1; writer u owns those = u mod 2
    static constexpr int READER = 2;     // the reader's connection

    void SetUp() override {
        dbe4tupl_fx::fixture::SetUp();
        stopusers();
        reopen("[General]\nMergeInterval = 300\n");
        startusers();
    }
    void TearDown() override {
        endreader();
        for (writer& w : w_) {
            if (w.trx != nullptr) (void)dbe_trx_rollback(w.trx, nullptr);
            w.trx = nullptr;
        }
        if (db_ != nullptr && db_->db_merge != nullptr) dbe_db_mergestop(db_);
        if (relcd_ != nullptr) rs_sysi_done(relcd_);
        disconnect(READER);
        dbe4tupl_fx::fixture::TearDown();
    }
    void startusers() {
        dbe4tupl_fx::fixture::startusers();
        connect(READER);
    }
    void stopusers() {
        disconnect(READER);
        dbe4tupl_fx::fixture::stopusers();
    }

    struct writer {
        dbe_trx_t* trx = nullptr;
        rows_t view;  // what it must see
        rows_t mine;  // its changes: id -> name ("" deleted)
    };
    // An open search of the reader over ids [lo, hi), forwards or
    // backwards, and the rows it must still hand out.
    struct cursor {
        void* sea = nullptr;
        bool forward = true;
        long lo = 0, hi = 0;
        std::vector<seen> want;
        std::size_t pos = 0;
        std::string trail;  // what it did: R let go, a number of rows, c a checkpoint
    };

    static std::vector<seen> byid(const rows_t& m) {
        std::vector<seen> v;
        for (const auto& [id, n] : m) v.push_back({id, n});
        return v;
    }
    static std::vector<seen> byname(const rows_t& m) {
        std::vector<seen> v = byid(m);
        std::sort(v.begin(), v.end(), [](const seen& a, const seen& b) { return a.name < b.name; });
        return v;
    }
    std::string name() {
        char b[16];
        std::snprintf(b, sizeof b, "n%07d", nameseq_++);
        return b;
    }
    std::string where(int step) { return "step " + std::to_string(step) + " after" + history_; }
    void note(const std::string& what) {
        history_ += " " + what;
        if (history_.size() > 600) history_.erase(0, history_.size() - 600);
    }

    // ---- writers -----------------------------------------------------------------------

    writer& begin(int u) {
        writer& w = w_[u];
        if (w.trx == nullptr) {
            w.trx = dbe_trx_begin(user_[u]);
            w.view = committed_;
            w.mine.clear();
        }
        return w;
    }
    long ownid(int u, long x) { return (x % (SPACE / NWRITERS)) * NWRITERS + u; }
    void put(writer& w, long id, const std::string& n) {
        if (n.empty()) {
            w.view.erase(id);
        } else {
            w.view[id] = n;
        }
        w.mine[id] = n;
    }
    // An ascending run of new rows of writer u from a random place; now
    // and then a row deleted again at once, or given a long text (a blob).
    void insertrun(int u, int step) {
        writer& w = begin(u);
        long x = static_cast<long>(rng_() % (SPACE / NWRITERS));
        int n = 1 + static_cast<int>(rng_() % 300);
        for (int i = 0; i < n; i++, x++) {
            long id = ownid(u, x);
            if (w.view.count(id) != 0) continue;
            std::string nm = name();
            std::string text;
            if (rng_() % 40 == 0) text.assign(2100 + rng_() % 2000, static_cast<char>('a' + i % 26));
            ASSERT_EQ(ins(w.trx, *r_, id, nm.c_str(), text), 0) << where(step) << " insert " << id;
            put(w, id, nm);
            if (rng_() % 12 == 0) {
                ASSERT_EQ(del(w.trx, *r_, id), 0) << where(step) << " delete of own " << id;
                put(w, id, "");
            }
            mergestep();
        }
    }
    // A run of writer u's rows from a random place deleted (most of them
    // merged before: delete marks), or updated.
    void changerun(int u, int step, bool update) {
        writer& w = begin(u);
        auto it = w.view.lower_bound(static_cast<long>(rng_() % SPACE));
        int n = 1 + static_cast<int>(rng_() % 150);
        std::vector<long> ids;
        for (; it != w.view.end() && static_cast<int>(ids.size()) < n; ++it) {
            if (it->first % NWRITERS == u && rng_() % 3 != 0) ids.push_back(it->first);
        }
        for (long id : ids) {
            if (update) {
                std::string nm = name();
                ASSERT_EQ(upd(w.trx, *r_, id, nm.c_str()), 0) << where(step) << " update " << id;
                put(w, id, nm);
            } else {
                ASSERT_EQ(del(w.trx, *r_, id), 0) << where(step) << " delete " << id;
                put(w, id, "");
            }
            mergestep();
        }
    }
    void commitwriter(int u, int step) {
        writer& w = w_[u];
        if (w.trx == nullptr) return;
        ASSERT_EQ(commitq(w.trx), 0) << where(step);
        w.trx = nullptr;
        for (const auto& [id, n] : w.mine) {
            if (n.empty()) {
                committed_.erase(id);
            } else {
                committed_[id] = n;
            }
        }
    }
    void rollbackwriter(int u) {
        writer& w = w_[u];
        if (w.trx == nullptr) return;
        ASSERT_EQ(dbe_trx_rollback(w.trx, nullptr), 0);
        w.trx = nullptr;
    }

    // ---- the reader ------------------------------------------------------------------

    dynvtpl_t idkey(long id) {
        ss_byte_t b[VA_LONGBUFSIZE];
        dynvtpl_t t = nullptr;
        dynvtpl_appva(&t, va_setlong(va_of(b), static_cast<ss_int4_t>(r_->relid + 1)));
        dynvtpl_appva(&t, va_setlong(va_of(b), static_cast<ss_int4_t>(id)));
        return t;
    }
    void openreader() {
        if (reader_ == nullptr) {
            reader_ = dbe_trx_begin(user_[READER]);
            readerview_ = committed_;
        }
        cursor c;
        c.lo = static_cast<long>(rng_() % SPACE);
        c.hi = std::min<long>(SPACE + 1, c.lo + 1 + static_cast<long>(rng_() % (rng_() % 4 == 0 ? SPACE / 2 : SPACE / 10)));
        c.forward = !backward_ || rng_() % 3 != 0;
        for (auto it = readerview_.lower_bound(c.lo); it != readerview_.end() && it->first < c.hi; ++it) {
            c.want.push_back({it->first, it->second});
        }
        if (!c.forward) std::reverse(c.want.begin(), c.want.end());
        dynvtpl_t lo = idkey(c.lo);
        dynvtpl_t hi = idkey(c.hi);
        dbe_btrsea_valid_t v = {1, dbe_trx_getsearchreadlevel(reader_), dbe_trx_gettrxid(reader_),
                                static_cast<ss_int4_t>(dbe_db_getcurtrxid(db_)), nullptr};
        dbe_indrange_t range = {lo, hi};
        c.sea = m_->im_searchinit(nullptr, m_->im_index, r_->relid + 1, &v, &range, nullptr, 0);
        if (!c.forward) m_->im_gotoend(c.sea);
        dynvtpl_free(&lo);
        dynvtpl_free(&hi);
        cursors_.push_back(c);
    }
    // Each open search hands out its next few rows (the end included), or
    // lets its leaves go; an ended one is closed, and the reader commits
    // when none is left.
    void stepreader(int step) {
        for (std::size_t i = 0; i < cursors_.size();) {
            cursor& c = cursors_[i];
            bool ended = false;
            if (rng_() % 5 == 0) {
                m_->im_release(c.sea);
                c.trail += " R";
            } else {
                int n = 1 + static_cast<int>(rng_() % 60);
                ss_int4_t stmt = dbe_trx_getstmttrxid(reader_);
                for (int k = 0; k < n && !ended; k++) {
                    dbe_srk_t* srk = nullptr;
                    int rc;
                    long nnotfound = 0;
                    do {
                        rc = c.forward ? m_->im_next(c.sea, &stmt, nullptr, 0, &srk)
                                       : m_->im_prev(c.sea, &stmt, nullptr, 0, &srk);
                    } while (rc == DBE_RC_NOTFOUND && ++nnotfound < 100000);
                    std::string what = where(step) + " search [" + std::to_string(c.lo) + ", " +
                                       std::to_string(c.hi) + (c.forward ? ") forwards" : ") backwards") +
                                       " row " + std::to_string(c.pos);
                    if (rc == DBE_RC_NOTFOUND) {
                        dbe_indsea_printheader(stderr);
                        dbe_indsea_print(stderr, static_cast<dbe_indsea_t*>(c.sea));
                        std::fprintf(stderr, "merge %p want next %ld\n", db_->db_merge, c.pos < c.want.size() ? c.want[c.pos].id : -1L);
                    }
                    ASSERT_NE(rc, DBE_RC_NOTFOUND) << what << ": nothing found 100000 times over; trail" << c.trail;
                    if (rc == DBE_RC_END) {
                        ASSERT_EQ(c.pos, c.want.size()) << what << ": ended early, next wanted "
                                                        << (c.pos < c.want.size() ? c.want[c.pos].id : -1);
                        ended = true;
                        break;
                    }
                    ASSERT_EQ(rc, DBE_RC_FOUND) << what;
                    const vtpl_t* t = dbe_srk_getkeyvtpl(srk);
                    seen got{va_getlong(vtpl_getva_at(t, 1)), dbe4tupl_fx::strof(vtpl_getva_at(t, 2))};
                    ASSERT_LT(c.pos, c.want.size()) << what << ": past the end, got " << got.id;
                    ASSERT_EQ(got, c.want[c.pos]) << what << "; trail" << c.trail;
                    c.pos++;
                    nsearched_++;
                    c.trail += " " + std::to_string(got.id);
                }
            }
            if (ended) {
                m_->im_searchdone(c.sea);
                cursors_.erase(cursors_.begin() + static_cast<long>(i));
            } else {
                i++;
            }
        }
        if (cursors_.empty() && reader_ != nullptr) {
            ASSERT_EQ(commitq(reader_), 0) << where(step);
            reader_ = nullptr;
            nreaders_++;
        }
    }
    void endreader() {
        for (cursor& c : cursors_) m_->im_searchdone(c.sea);
        cursors_.clear();
        if (reader_ != nullptr) (void)commitq(reader_);
        reader_ = nullptr;
    }

    // ---- merges and checkpoints --------------------------------------------------------

    // The loader's merge step between rows.
    void mergestep() {
        if (db_->db_merge != nullptr && dbe_db_mergeadvance(db_, 1) == 0) {
            dbe_db_mergestop(db_);
            nmerges_++;
        }
    }
    void startmerge() {
        if (db_->db_merge == nullptr) {
            db_->db_forcemerge = rng_() % 3 != 0;
            dbe_db_mergestart(relcd_, db_);
        }
    }
    void advance(unsigned n) {
        if (db_->db_merge != nullptr && dbe_db_mergeadvance(db_, n) == 0) {
            dbe_db_mergestop(db_);
            nmerges_++;
        }
    }
    // A checkpoint taken in steps: between its flush steps the reader's
    // searches go on, and with midflush_ the merge.
    void steppedcheckpoint(int step) {
        if (db_->db_merge != nullptr) nmidmerge_++;
        ASSERT_EQ(dbe_db_createcp_begin(db_), 0) << where(step);
        int rc;
        while ((rc = dbe_db_createcp_step(db_)) == DBE_RC_CONT) {
            if (midflush_) advance(1 + static_cast<unsigned>(rng_() % 3));
            if (rng_() % 3 == 0) stepreader(step);
            if (::testing::Test::HasFatalFailure()) return;
        }
        ASSERT_EQ(rc, DBE_RC_END) << where(step);
        ASSERT_EQ(dbe_db_createcp_end(db_), 0) << where(step);
    }

    // Each writer's scans of both keys, the reader's (it sees what it saw
    // when it began), or else a new transaction's.
    void check(int step) {
        for (int u = 0; u < NWRITERS; u++) {
            if (w_[u].trx == nullptr) continue;
            ASSERT_EQ(scan(w_[u].trx, *r_), byid(w_[u].view)) << where(step) << " writer " << u;
            ASSERT_EQ(scansecondary(w_[u].trx, *r_), byname(w_[u].view)) << where(step) << " writer " << u;
        }
        if (reader_ != nullptr) {
            ASSERT_EQ(scan(reader_, *r_), byid(readerview_)) << where(step) << " reader";
            return;
        }
        dbe_trx_t* t = dbe_trx_begin(user_[READER]);
        ASSERT_EQ(scan(t, *r_), byid(committed_)) << where(step) << " new transaction";
        ASSERT_EQ(scansecondary(t, *r_), byname(committed_)) << where(step) << " new transaction";
        ASSERT_EQ(commitq(t), 0);
    }

    void run(unsigned seed, int steps) {
        rng_.seed(seed);
        relcd_ = rs_sysi_init();
        r_ = std::make_unique<relation>(relcd_, 30500 + 10 * static_cast<long>(seed % 50), RS_RELMODE_OPTIMISTIC);
        m_ = dbe_db_getindmethods(db_, 0);
        for (int step = 0; step < steps; step++) {
            unsigned op = rng_() % 100;
            int u = static_cast<int>(rng_() % NWRITERS);
            std::string what;
            if (op < 22) {
                what = "insertrun(" + std::to_string(u) + ")";
                insertrun(u, step);
            } else if (op < 32) {
                what = "deleterun(" + std::to_string(u) + ")";
                changerun(u, step, false);
            } else if (op < 36) {
                what = "updaterun(" + std::to_string(u) + ")";
                changerun(u, step, true);
            } else if (op < 48) {
                what = "commit(" + std::to_string(u) + ")";
                commitwriter(u, step);
            } else if (op < 53) {
                what = "rollback(" + std::to_string(u) + ")";
                rollbackwriter(u);
            } else if (op < 60) {
                what = "search";
                if (cursors_.size() < 3) openreader();
            } else if (op < 75) {
                what = "searchsteps";
                stepreader(step);
            } else if (op < 85) {
                what = "mergesteps";
                startmerge();
                advance(1 + static_cast<unsigned>(rng_() % 20));
            } else if (op < 88) {
                what = "mergetoend";
                ASSERT_EQ(dbe_db_mergetoend(relcd_, db_), 0) << where(step);
                nmerges_++;
            } else if (op < 93) {
                what = "checkpoint";
                startmerge();
                advance(1 + static_cast<unsigned>(rng_() % 5));
                if (db_->db_merge != nullptr) nmidmerge_++;
                ASSERT_EQ(dbe_db_createcp(db_), 0) << where(step);
            } else if (op < 97) {
                what = "steppedcheckpoint";
                startmerge();
                advance(1 + static_cast<unsigned>(rng_() % 5));
                steppedcheckpoint(step);
            } else {
                what = "check";
            }
            if (HasFatalFailure()) return;
            note(what);
            ASSERT_EQ(dbe_db_getfatalerror(db_), 0) << where(step);
            if (op >= 97 || step % 25 == 0) {
                check(step);
                if (HasFatalFailure()) return;
            }
        }
        // Searches to their end, writers committed, everything merged.
        while (!cursors_.empty()) {
            stepreader(steps);
            if (HasFatalFailure()) return;
        }
        endreader();
        for (int u = 0; u < NWRITERS; u++) {
            commitwriter(u, steps);
        }
        if (db_->db_merge != nullptr) dbe_db_mergestop(db_);
        ASSERT_EQ(dbe_db_mergetoend(relcd_, db_), 0);
        check(steps);
        EXPECT_EQ(dbe_index_checktrees(dbe_db_getindex(db_), nullptr), 1);
        EXPECT_GT(nmerges_, 5);
        EXPECT_GT(nmidmerge_, 0);
        EXPECT_GT(nreaders_, 2);
        EXPECT_GT(nsearched_, 1000);
        // The clean close, the file checker, the database again.
        stopusers();
        close();
        EXPECT_EQ(dbe0db_fx::checkfile(), "") << "after" << history_;
        open("[General]\nMergeInterval = 300\n");
        startusers();
        check(steps + 1);
    }

    // Searches also walk backwards (some do by the end of the range).
    bool backward_ = false;
    // The merge goes on between the flush steps of a checkpoint in steps.
    bool midflush_ = false;
    std::mt19937 rng_;
    rs_sysi_t* relcd_ = nullptr;
    std::unique_ptr<relation> r_;
    dbe_indmethods_t* m_ = nullptr;
    writer w_[NWRITERS];
    rows_t committed_;
    dbe_trx_t* reader_ = nullptr;
    rows_t readerview_;
    std::vector<cursor> cursors_;
    std::string history_;
    int nameseq_ = 0;
    long nmerges_ = 0;
    long nmidmerge_ = 0;
    long nreaders_ = 0;
    long nsearched_ = 0;
};

TEST_F(dbe5imrg_model, MergesInStepsWithOpenSearchesAndCheckpointsSeeWhatTheModelSays) {
    run(5101, std::getenv("TAV_LONG_TESTS") != nullptr ? 5000 : 1000);
}

TEST_F(dbe5imrg_model, SecondSeed) { run(5102, std::getenv("TAV_LONG_TESTS") != nullptr ? 5000 : 600); }

// Some of the searches walk backwards: a backward search that held a row
// whose key values straddle a leaf edge while a merge ran once answered
// 1001 for ever, and once handed out the row it handed out last again
// after a merge ran to its end.
TEST_F(dbe5imrg_model, BackwardSearchesWhileMergesRun) {
    backward_ = true;
    run(5102, std::getenv("TAV_LONG_TESTS") != nullptr ? 5000 : 600);
}

// The merge advances between the flush steps of checkpoints taken in
// steps.  The file closed after this seed's 400 steps has transaction and
// statement lists that the close's checkpoint released into the change
// list while the header still names them.
TEST_F(dbe5imrg_model, MergeStepsBetweenCheckpointFlushSteps) {
    midflush_ = true;
    run(7, 400);
}

class dbe5imrg_model_long : public dbe5imrg_model, public ::testing::WithParamInterface<unsigned> {};

TEST_P(dbe5imrg_model_long, MoreSeeds) {
    if (std::getenv("TAV_LONG_TESTS") == nullptr) GTEST_SKIP() << "TAV_LONG_TESTS=1 runs it";
    run(GetParam(), 4000);
}
INSTANTIATE_TEST_SUITE_P(dbe5imrg_model, dbe5imrg_model_long, ::testing::Values(1u, 2u, 3u));

}  // namespace

}  // namespace dbe5imrg_model_test
