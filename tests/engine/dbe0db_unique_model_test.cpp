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
// merged, closed, passes the format checker and reads back.  Further runs
// keep the checks single-valued (never widened: each value's search goes
// on in the leaves the last one held) and gather the statements around the
// edges of the leaves of both trees, with every free id next to an edge in
// the statement and the case's id at an edge: the first or last row of a
// leaf, or an id beside one.
//
// TAV_LONG_TESTS=1 runs more rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbe4tupl_fixture.h"
#include "dbe6btre_leaves.h"
#include "engine/dbe8msg.h"

namespace dbe0db_unique_model_test {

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
    // The database again with unique checks widened after 3 entries (or
    // never, without widen_), and validated at statement commit (early)
    // or at commit.
    void reopenwith(bool early) {
        stopusers();
        reopen(std::string("[General]\nCheckEscalateLimit = ") + (widen_ ? "3" : "100000") +
               "\nMergeInterval = 400\n" + (early ? "" : "TransactionEarlyValidate = No\n"));
        startusers();
    }
    // The ids of the first and last row of every leaf of both trees of
    // the relation's clustering key, ascending (with edges_: the
    // statements and their conflicts gather there).
    std::vector<long> edgeids(relation& r) {
        dbe_index_t* ind = dbe_db_getindex(db_);
        std::vector<dbe6btre_leafinfo> leaves;
        for (dbe_btree_t* t : {dbe_index_getstorage(ind), dbe_index_gettamsel(ind)}) {
            dbe6btre_leavesbelow(dbe_index_getgobj(ind), dbe_btree_getrootaddr(t), &leaves);
        }
        std::vector<long> ids;
        for (const dbe6btre_leafinfo& l : leaves) {
            for (const std::vector<ss_byte_t>* k : {&l.first, &l.last}) {
                if (k->empty()) continue;
                const vtpl_t* v = dbe_bkey_getvtpl(dbe_bkey_of(k->data()));
                if (va_getlong(vtpl_getva_at(v, 0)) == r.relid + 1) ids.push_back(va_getlong(vtpl_getva_at(v, 1)));
            }
        }
        std::sort(ids.begin(), ids.end());
        return ids;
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
        // over it; the window holds committed rows between them.  With
        // edges_ the window lies around a leaf edge, every free id next
        // to an edge in it is taken, and the case's id is at an edge.
        long width = edges_ ? 40 + static_cast<long>(rng() % 400) : 200 + static_cast<long>(rng() % 3000);
        long lo = static_cast<long>(rng() % static_cast<unsigned long>(SPACE - width));
        std::set<long> near;
        if (edges_) {
            std::vector<long> edges = edgeids(r);
            if (!edges.empty()) {
                lo = std::clamp(edges[rng() % edges.size()] - width / 2, 0L, SPACE - width);
            }
            for (long e : edges) {
                for (long d = -2; d <= 2; d++) near.insert(e + d);
            }
        }
        std::vector<long> ids;
        std::vector<long> taken;
        std::vector<long> nearids, neartaken;
        for (long id = lo; id < lo + width; id++) {
            bool atedge = near.count(id) != 0;
            if (committed_.count(id) != 0) {
                taken.push_back(id);
                if (atedge) neartaken.push_back(id);
            } else if ((atedge || rng() % 3 == 0) && ids.size() < 400) {
                ids.push_back(id);
                if (atedge) nearids.push_back(id);
            }
        }
        if (ids.size() < 4 || taken.empty()) return;
        if (nearids.empty()) nearids = ids;
        if (neartaken.empty()) neartaken = taken;
        nrounds_++;
        long hit = -1;  // the conflicting id, or the one of the case
        std::vector<long> stmt = ids;
        switch (k) {
            case COMMITTED_BEFORE:
            case OWN_DELETE_FIRST:
                hit = edges_ ? neartaken[rng() % neartaken.size()] : taken[rng() % taken.size()];
                stmt.push_back(hit);
                break;
            case OWN_TWICE:
                hit = edges_ ? nearids[rng() % nearids.size()] : ids[rng() % ids.size()];
                stmt.push_back(hit);
                break;
            case COMMITTED_WHILE_OPEN:
            case OTHER_UNCOMMITTED:
                hit = edges_ ? nearids[rng() % nearids.size()] : ids[rng() % ids.size()];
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
        if (widen_) {
            EXPECT_LT(dbe_trx_nkeychecks(t), 8);
        }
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
            EXPECT_GT(ncont_, edges_ ? 0 : 10);
        }
    }

    bool widen_ = true;
    bool edges_ = false;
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

// Single-value checks (never widened), whose searches go on in the leaves
// the last check held: statements around leaf edges of both trees, the
// case's id at an edge, merges between the rows and the commit's calls.
TEST_F(dbe0db_unique_model, single_value_checks_at_leaf_edges_at_commit_find_every_conflict) {
    widen_ = false;
    edges_ = true;
    run(7333, std::getenv("TAV_LONG_TESTS") != nullptr ? 400 : 40, false, 21200);
}

TEST_F(dbe0db_unique_model, single_value_checks_at_leaf_edges_at_statement_commit_find_every_conflict) {
    widen_ = false;
    edges_ = true;
    run(7334, std::getenv("TAV_LONG_TESTS") != nullptr ? 400 : 40, true, 21300);
}

// Widened checks over windows around leaf edges.
TEST_F(dbe0db_unique_model, widened_checks_at_leaf_edges_find_every_conflict) {
    edges_ = true;
    run(7335, std::getenv("TAV_LONG_TESTS") != nullptr ? 400 : 40, false, 21400);
}

}  // namespace

}  // namespace dbe0db_unique_model_test
