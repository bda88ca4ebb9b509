// A model test of the whole engine over the database object's own open and
// close (dbe_db_init, dbe_db_done): random inserts, updates and deletes by
// interleaved transactions of several users, commits, rollbacks, quick and
// full index merges (run to their end, or left running for a few steps
// while rows keep coming, as the loader drives them) and clean restarts.
// After every step each open transaction's scan of the clustering key and
// of the secondary key is compared with a reference model (the rows
// committed when it began, with its own changes over them), and so is a
// new transaction's scan (the committed rows).  It catches a row shown to
// the wrong transaction, a merge dropping or doubling a key value, and a
// purge at a merge's end that hides committed rows.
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
#include "services/su0vfil.h"

namespace dbe0db_model_test {

namespace {

using dbe4tupl_fx::relation;
using dbe4tupl_fx::seen;

class dbe0db_model : public dbe4tupl_fx::fixture {
protected:
    using rows_t = std::map<long, std::string>;
    static constexpr int NUSERS = 2;
    static constexpr long IDS = 40;   // ids per user

    void SetUp() override {
        dbe4tupl_fx::fixture::SetUp();
        // The fixture's bare database goes; the test's is made by the whole
        // open, which also saves and reloads the transaction buffer.
        stopusers();
        close();
        std::remove("t.db");
        std::remove("t0001.log");
        dbopen();
    }
    void TearDown() override {
        if (db_ != nullptr) {
            dbclose();
        }
        dbe4tupl_fx::fixture::TearDown();
    }
    // Full rounds fall due by the schedule now and then, besides the forced
    // ones.
    void dbopen() {
        writeini("[General]\nMergeInterval = 150\n");
        int state = dbe0db_fx::wholeopen(&ini_, &db_);
        ASSERT_NE(state, DBE_DB_OPEN_RECOVERY);
        startusers();
    }
    void dbclose() {
        const dbe_db_stat_t* st = dbe_db_getstat(db_);
        quickmerges_ += st->st_qmrgrounds;
        fullmerges_ += st->st_mrgrounds;
        stopusers();
        dbe0db_fx::wholeclose(&ini_, &db_);
    }

    struct slot {
        dbe_trx_t* trx = nullptr;
        rows_t view;   // what the transaction must see
        rows_t mine;   // its changes: id -> name ("" deleted)
    };

    static std::vector<seen> byid(const rows_t& m) {
        std::vector<seen> v;
        for (const auto& [id, name] : m) {
            v.push_back({id, name});
        }
        return v;
    }
    static std::vector<seen> byname(const rows_t& m) {
        std::vector<seen> v = byid(m);
        std::sort(v.begin(), v.end(), [](const seen& a, const seen& b) { return a.name < b.name; });
        return v;
    }
    // A merge: forced full or as the schedule says; run to its end, or
    // advanced by a few steps and left running.
    void merge(std::mt19937& rng) {
        int kind = static_cast<int>(rng() % 4);
        if (kind == 0) {
            db_->db_forcemerge = true;
        }
        dbe_db_mergestart(relcd_, db_);
        if (kind == 3) {
            (void)dbe_db_mergeadvance(db_, 1 + rng() % 4);
            return;
        }
        while (dbe_db_mergeadvance(db_, 1) != 0) {
        }
        dbe_db_mergestop(db_);
    }
    // One step of a running merge, stopped when it has ended (the loader's
    // merge between rows).
    void mergestep() {
        if (db_->db_merge != nullptr && dbe_db_mergeadvance(db_, 1) == 0) {
            dbe_db_mergestop(db_);
        }
    }
    void check(relation& r, const slot* slots, const rows_t& committed, int step, const std::string& what) {
        for (int u = 0; u < NUSERS; u++) {
            if (slots[u].trx != nullptr) {
                ASSERT_EQ(scan(slots[u].trx, r), byid(slots[u].view)) << "step " << step << " " << what << " user " << u;
                ASSERT_EQ(scansecondary(slots[u].trx, r), byname(slots[u].view))
                    << "step " << step << " " << what << " user " << u;
            }
        }
        dbe_trx_t* t = dbe_trx_begin(user_[NUSERS]);
        ASSERT_EQ(scan(t, r), byid(committed)) << "step " << step << " " << what << " new transaction";
        ASSERT_EQ(scansecondary(t, r), byname(committed)) << "step " << step << " " << what << " new transaction";
        ASSERT_EQ(commitq(t), 0);
    }
    void run(unsigned seed, int steps, long relid) {
        relcd_ = rs_sysi_init();
        relation r(relcd_, relid, RS_RELMODE_OPTIMISTIC);
        rows_t committed;
        slot slots[NUSERS];
        std::mt19937 rng(seed);
        int nameseq = 0;
        for (int step = 0; step < steps; step++) {
            int op = static_cast<int>(rng() % 100);
            int u = static_cast<int>(rng() % NUSERS);
            slot& s = slots[u];
            std::string what;
            if (op < 60) {
                if (s.trx == nullptr) {
                    s.trx = dbe_trx_begin(user_[u]);
                    s.view = committed;
                    s.mine.clear();
                }
                long id = static_cast<long>(rng() % IDS) * NUSERS + u;
                bool exists = s.view.count(id) != 0;
                char name[16];
                std::snprintf(name, sizeof name, "v%06d", nameseq++);
                if (op < 25 && !exists) {
                    what = "insert";
                    // Now and then a long text, kept in a blob.
                    std::string text;
                    if (rng() % 6 == 0) {
                        text.assign(2500 + rng() % 3000, static_cast<char>('a' + step % 26));
                    }
                    ASSERT_EQ(ins(s.trx, r, id, name, text), 0) << "step " << step;
                } else if (op < 45 && exists) {
                    what = "update";
                    ASSERT_EQ(upd(s.trx, r, id, name), 0) << "step " << step;
                } else {
                    what = "delete";
                    ASSERT_EQ(del(s.trx, r, id), exists ? 0 : DBE_ERR_NOTFOUND) << "step " << step;
                    name[0] = '\0';
                }
                if (name[0] != '\0') {
                    s.view[id] = name;
                } else {
                    s.view.erase(id);
                }
                if (name[0] != '\0' || exists) {
                    s.mine[id] = name;
                }
                mergestep();
            } else if (op < 75) {
                if (s.trx == nullptr) {
                    continue;
                }
                what = "commit";
                ASSERT_EQ(commitq(s.trx), 0) << "step " << step;
                s.trx = nullptr;
                for (const auto& [k, v] : s.mine) {
                    if (v.empty()) {
                        committed.erase(k);
                    } else {
                        committed[k] = v;
                    }
                }
            } else if (op < 82) {
                if (s.trx == nullptr) {
                    continue;
                }
                what = "rollback";
                ASSERT_EQ(dbe_trx_rollback(s.trx, nullptr), 0);
                s.trx = nullptr;
            } else if (op < 97) {
                what = "merge";
                merge(rng);
            } else {
                // A clean restart: the open transactions end as the close
                // ends them.
                what = "restart";
                for (slot& o : slots) {
                    if (o.trx != nullptr) {
                        ASSERT_EQ(dbe_trx_rollback(o.trx, nullptr), 0);
                        o.trx = nullptr;
                    }
                }
                dbclose();
                dbopen();
            }
            ASSERT_EQ(dbe_db_getfatalerror(db_), 0) << "step " << step;
            history_ += " " + what + "(" + std::to_string(u) + ")";
            if (history_.size() > 400) {
                history_.erase(0, history_.size() - 400);
            }
            check(r, slots, committed, step, history_);
            if (HasFatalFailure()) {
                return;
            }
        }
        for (slot& s : slots) {
            if (s.trx != nullptr) {
                ASSERT_EQ(dbe_trx_rollback(s.trx, nullptr), 0);
                s.trx = nullptr;
            }
        }
        // Everything merged at the end: the storage tree holds the committed
        // rows, each key value once, and the trees check.
        db_->db_forcemerge = true;
        dbe_db_mergestart(relcd_, db_);
        while (dbe_db_mergeadvance(db_, 100) != 0) {
        }
        dbe_db_mergestop(db_);
        check(r, slots, committed, steps, "final merge");
        EXPECT_EQ(dbe_index_checktrees(dbe_db_getindex(db_), nullptr), 1);
        dbclose();
        // Every block of the file accounted for: no blob of a deleted or
        // updated row left behind, none freed twice.
        EXPECT_EQ(dbe0db_fx::checkfile(), "");
        dbopen();
        check(r, slots, committed, steps, "final restart");
        EXPECT_GT(quickmerges_, 0);
        EXPECT_GT(fullmerges_, 0);
        rs_sysi_done(relcd_);
        relcd_ = nullptr;
    }
    void startusers() {
        dbe4tupl_fx::fixture::startusers();
        connect(NUSERS);
    }
    void stopusers() {
        disconnect(NUSERS);
        dbe4tupl_fx::fixture::stopusers();
    }
    rs_sysi_t* relcd_ = nullptr;
    std::string history_;   // the last steps, for a failure's message
    long quickmerges_ = 0;
    long fullmerges_ = 0;
};

TEST_F(dbe0db_model, interleaved_transactions_merges_and_restarts_see_what_the_model_says) {
    bool longrun = std::getenv("TAV_LONG_TESTS") != nullptr;
    run(1901, longrun ? 40000 : 2500, 20500);
    if (longrun) {
        for (unsigned seed = 1; seed <= 4 && !HasFatalFailure(); seed++) {
            run(seed, 20000, 20500 + 10 * static_cast<long>(seed));
        }
    }
}

}  // namespace

}  // namespace dbe0db_model_test
