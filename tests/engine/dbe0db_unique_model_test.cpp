// A randomised model test of the unique check of an INTEGER primary key at
// commit and at statement commit, over the database object: each round one
// transaction writes a statement of ascending ids scattered through a range
// of committed rows (its checks widen into ranges that span many leaves,
// the committed rows in the gaps are no conflict), with a conflict now and
// then at a random place of the range: a committed row with one of its ids
// (committed before it began, or by another transaction while it is open),
// an id written twice, or none (its own delete of a committed row before a
// new row with that id; another transaction's uncommitted row, which then
// fails at its own commit, unless the statement is validated at its own
// commit: then the statement fails).  Index merges run between the rows as the
// loader drives them, before the commit, and between the calls of a commit
// that answers 1009 (call again).  Every answer and the committed rows a
// new transaction sees are checked against a model; at the end the file is
// merged, closed, passes the format checker and reads back.
//
// TAV_LONG_TESTS=1 runs more rounds and seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbe4tupl_fixture.h"
#include "engine/dbe8msg.h"

namespace {

using dbe4tupl_fx::relation;
using dbe4tupl_fx::seen;

class dbe0db_unique_model : public dbe4tupl_fx::fixture {
protected:
    using rows_t = std::map<long, std::string>;
    static constexpr long SPACE = 6000;  // ids 0 .. SPACE - 1

    void TearDown() override {
        if (relcd_ != nullptr) rs_sysi_done(relcd_);
        dbe4tupl_fx::fixture::TearDown();
    }
    // The database again with unique checks widened after 3 entries, and
    // validated at statement commit (early) or at commit.
    void reopenwith(bool early) {
        stopusers();
        reopen(std::string("[General]\nCheckEscalateLimit = 3\nMergeInterval = 400\n") +
               (early ? "" : "TransactionEarlyValidate = No\n"));
        startusers();
    }
    std::string name() {
        char b[16];
        std::snprintf(b, sizeof b, "n%07d", nameseq_++);
        return b;
    }
    static std::vector<seen> byid(const rows_t& m) {
        std::vector<seen> v;
        for (const auto& [id, n] : m) v.push_back({id, n});
        return v;
    }
    // The loader's merge between rows: a running merge is advanced, now
    // and then one is started.
    void mergebetween(std::mt19937& rng) {
        if (db_->db_merge != nullptr) {
            if (dbe_db_mergeadvance(db_, 1 + rng() % 3) == 0) dbe_db_mergestop(db_);
        } else if (rng() % 4 == 0) {
            db_->db_forcemerge = rng() % 2 == 0;
            dbe_db_mergestart(relcd_, db_);
        }
    }
    // Between two commit calls: a merge step, a merge to its end, a forced
    // full merge started, or nothing.
    void mergeincommit(std::mt19937& rng) {
        switch (rng() % 4) {
            case 0:
                mergebetween(rng);
                break;
            case 1:
                ASSERT_EQ(dbe_db_mergetoend(relcd_, db_), 0);
                break;
            case 2:
                if (db_->db_merge == nullptr) {
                    db_->db_forcemerge = true;
                    dbe_db_mergestart(relcd_, db_);
                }
                break;
            default:
                break;
        }
    }
    void checkcommitted(relation& r, int round) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(scan(t, r), byid(committed_)) << "round " << round;
        ASSERT_EQ(commitq(t), 0);
    }
    // A commit to its end with merges between its calls; the answer.
    int commitwithmerges(dbe_trx_t* t, std::mt19937& rng) {
        int rc;
        while ((rc = dbe_trx_commit(t, false, nullptr)) == DBE_RC_CONT) {
            ncont_++;
            mergeincommit(rng);
            if (HasFatalFailure()) return -1;
        }
        return rc;
    }

    enum kind { NONE, COMMITTED_BEFORE, COMMITTED_WHILE_OPEN, OWN_TWICE, OWN_DELETE_FIRST, OTHER_UNCOMMITTED, NKINDS };

    // One round: see the file comment.
    void round(relation& r, std::mt19937& rng, bool early, int rno) {
        if (committed_.size() > static_cast<std::size_t>(SPACE) * 3 / 4) {
            // Room again: a run of committed rows deleted.
            dbe_trx_t* d = dbe_trx_begin(user_[0]);
            auto it = committed_.lower_bound(static_cast<long>(rng() % SPACE));
            for (int i = 0; i < 1500 && it != committed_.end(); i++) {
                if (rng() % 2 == 0) {
                    ++it;
                    continue;
                }
                ASSERT_EQ(del(d, r, it->first), 0);
                it = committed_.erase(it);
                if (i % 100 == 99) mergebetween(rng);
            }
            ASSERT_EQ(commitq(d), 0);
        }
        kind k = static_cast<kind>(rng() % NKINDS);
        // The ids of the statement: free ids of a window, ascending, spread
        // over it; the window holds committed rows between them.
        long width = 200 + static_cast<long>(rng() % 3000);
        long lo = static_cast<long>(rng() % static_cast<unsigned long>(SPACE - width));
        std::vector<long> ids;
        std::vector<long> taken;
        for (long id = lo; id < lo + width; id++) {
            if (committed_.count(id) != 0) {
                taken.push_back(id);
            } else if (rng() % 3 == 0 && ids.size() < 400) {
                ids.push_back(id);
            }
        }
        if (ids.size() < 4 || taken.empty()) return;
        nrounds_++;
        long hit = -1;  // the conflicting id, or the one of the case
        std::vector<long> stmt = ids;
        switch (k) {
            case COMMITTED_BEFORE:
            case OWN_DELETE_FIRST:
                hit = taken[rng() % taken.size()];
                stmt.push_back(hit);
                break;
            case OWN_TWICE:
                hit = ids[rng() % ids.size()];
                stmt.push_back(hit);
                break;
            case COMMITTED_WHILE_OPEN:
            case OTHER_UNCOMMITTED:
                hit = ids[rng() % ids.size()];
                break;
            default:
                break;
        }
        std::sort(stmt.begin(), stmt.end());
        SCOPED_TRACE(testing::Message() << "round " << rno << " kind " << k << " ids " << stmt.size() << " from "
                                        << stmt.front() << " to " << stmt.back() << " case id " << hit
                                        << (early ? ", early" : ", at commit"));
        dbe_trx_t* t = dbe_trx_begin(user_[1]);
        rows_t mine;
        if (k == OWN_DELETE_FIRST) {
            dbe_trx_stmtbegin(t);
            ASSERT_EQ(del(t, r, hit), 0);
            ASSERT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
        }
        dbe_trx_t* other = nullptr;
        std::string othername;
        bool otherlost = false;
        dbe_trx_stmtbegin(t);
        for (std::size_t i = 0; i < stmt.size(); i++) {
            std::string n = name();
            ASSERT_EQ(ins(t, r, stmt[i], n.c_str()), 0) << stmt[i];
            mine[stmt[i]] = n;
            if (i % 100 == 99) {
                mergebetween(rng);
            }
            if (i == stmt.size() / 2 && (k == COMMITTED_WHILE_OPEN || k == OTHER_UNCOMMITTED)) {
                other = dbe_trx_begin(user_[0]);
                othername = name();
                ASSERT_EQ(ins(other, r, hit, othername.c_str()), 0);
                if (k == COMMITTED_WHILE_OPEN) {
                    // Validated early, the other commit meets the
                    // statement's uncommitted row when it is written
                    // already: then the other one fails instead.
                    otherlost = early && std::find(stmt.begin(), stmt.begin() + static_cast<long>(i) + 1, hit) !=
                                             stmt.begin() + static_cast<long>(i) + 1;
                    ASSERT_EQ(commitq(other), otherlost ? DBE_ERR_PRIMUNIQUE : 0);
                    other = nullptr;
                    if (!otherlost) committed_[hit] = othername;
                }
            }
        }
        // Widened: far fewer check entries than values.
        EXPECT_LT(dbe_trx_nkeychecks(t), 8);
        if (rng() % 2 == 0) {
            ASSERT_EQ(dbe_db_mergetoend(relcd_, db_), 0);
        }
        // The check at statement commit also meets another transaction's
        // uncommitted row (the early validation sees foreign inserts); the
        // check at commit leaves it to that transaction's own commit.
        bool conflict = k == COMMITTED_BEFORE || (k == COMMITTED_WHILE_OPEN && !otherlost) || k == OWN_TWICE ||
                        (early && k == OTHER_UNCOMMITTED);
        int want = conflict ? DBE_ERR_PRIMUNIQUE : 0;
        int src = dbe_trx_stmtcommit(t, nullptr);
        int rc;
        if (early) {
            ASSERT_EQ(src, want);
            rc = commitwithmerges(t, rng);
            ASSERT_EQ(rc, 0);
        } else {
            ASSERT_EQ(src, 0);
            rc = commitwithmerges(t, rng);
            ASSERT_EQ(rc, want);
        }
        if (k == OWN_DELETE_FIRST) committed_.erase(hit);
        nkinds_[k]++;
        bool written = !conflict;
        if (written) {
            for (const auto& [id, n] : mine) committed_[id] = n;
        }
        if (other != nullptr) {
            // Its row meets the committed one of the statement: a conflict
            // at its commit, unless the statement failed.
            ASSERT_EQ(commitq(other), written ? DBE_ERR_PRIMUNIQUE : 0);
            if (!written) committed_[hit] = othername;
        }
        checkcommitted(r, rno);
    }

    void run(unsigned seed, int rounds, bool early, long relid) {
        reopenwith(early);
        relcd_ = rs_sysi_init();
        relation r(relcd_, relid, RS_RELMODE_OPTIMISTIC);
        std::mt19937 rng(seed);
        committed_.clear();
        // The committed rows the statements find between their ids: about
        // two of every three ids, in commits of 500.
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        int n = 0;
        for (long id = 0; id < SPACE; id++) {
            if (rng() % 3 == 0) continue;
            std::string nm = name();
            ASSERT_EQ(ins(t, r, id, nm.c_str()), 0);
            committed_[id] = nm;
            if (++n % 500 == 0) {
                ASSERT_EQ(commitq(t), 0);
                mergebetween(rng);
                t = dbe_trx_begin(user_[0]);
            }
        }
        ASSERT_EQ(commitq(t), 0);
        checkcommitted(r, -1);
        for (int i = 0; i < rounds; i++) {
            round(r, rng, early, i);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(dbe_db_getfatalerror(db_), 0) << "round " << i;
        }
        if (db_->db_merge != nullptr) dbe_db_mergestop(db_);
        ASSERT_EQ(dbe_db_mergetoend(relcd_, db_), 0);
        checkcommitted(r, rounds);
        EXPECT_EQ(dbe_index_checktrees(dbe_db_getindex(db_), nullptr), 1);
        reopenchecked();
        checkcommitted(r, rounds + 1);
        // Every case came up, and commits were left between their calls.
        for (int i = 0; i < NKINDS; i++) EXPECT_GT(nkinds_[i], 0) << "kind " << i;
        EXPECT_GT(nrounds_, rounds * 3 / 4);
        if (!early) {
            EXPECT_GT(ncont_, 10);
        }
    }

    rs_sysi_t* relcd_ = nullptr;
    rows_t committed_;
    int nameseq_ = 0;
    int nkinds_[NKINDS] = {};
    long ncont_ = 0;  // commit calls that answered 1009
    int nrounds_ = 0;  // rounds that wrote a statement
};

TEST_F(dbe0db_unique_model, widened_checks_at_commit_find_every_conflict_across_merges) {
    bool longrun = std::getenv("TAV_LONG_TESTS") != nullptr;
    run(7331, longrun ? 400 : 40, false, 21000);
}

TEST_F(dbe0db_unique_model, widened_checks_at_statement_commit_find_every_conflict_across_merges) {
    bool longrun = std::getenv("TAV_LONG_TESTS") != nullptr;
    run(7332, longrun ? 400 : 40, true, 21100);
}

}  // namespace
