// Fixture of the randomised bulk-load tests over the whole database: the
// database opened as the table level opens it (recovery included) in a
// cache far smaller than its trees, shuffled batches of rows through
// dbe_rel_insert with the loader's merge check every 100 rows, checkpoints
// whole or in steps at any point, commits (their calls with work between)
// and rollbacks, batches with an id already committed, clean closes with
// the format checker, and crashes with a batch open followed by recovery.
// The model is the map of committed rows; after each crash and at the end a
// new transaction must see exactly those rows through both keys.  A derived
// test changes what a crash is (crashandrecover) and may follow the
// commits (commit_begins, commit_done) and the opens (opening, opened).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "dbe4tupl_fixture.h"
#include "engine/dbe0db.h"
#include "engine/dbe4rfwd.h"
#include "engine/dbe5inde.h"
#include "engine/dbe8msg.h"
#include "tav_testutil.h"
#include "types/rs0rbuf.h"

namespace dbe4tupl_loadfx {


using dbe4tupl_fx::relation;
using dbe4tupl_fx::seen;

constexpr long LOADRELID = 23000;

// The relation recovery replays into ("T"; set while a test runs).
inline relation* g_loadrel = nullptr;

inline rs_relh_t* loadrel_byname(rs_sysi_t* cd, const rs_entname_t* name, void** /*p_priv*/) {
    if (g_loadrel == nullptr || std::strcmp(rs_entname_name(name), "T") != 0) return nullptr;
    rs_relh_link(cd, g_loadrel->relh);
    return g_loadrel->relh;
}

// The database's files (t.db and the log files t####.log) by name.
using files_t = std::map<std::string, std::string>;

inline bool is_dbfile(const std::string& n) {
    return n == "t.db" || (n.size() == 9 && n[0] == 't' && n.substr(5) == ".log");
}

inline files_t take_files() {
    files_t out;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        std::string n = e.path().filename().string();
        if (is_dbfile(n)) out[n] = tav_test::read_file(n);
    }
    return out;
}

inline void put_files(const files_t& fs) {
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        std::string n = e.path().filename().string();
        if (is_dbfile(n) && fs.count(n) == 0) std::filesystem::remove(e.path());
    }
    for (const auto& [n, bytes] : fs) {
        std::ofstream out(n, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

class fixture : public dbe4tupl_fx::fixture {
protected:
    using rows_t = std::map<long, std::string>;

    void SetUp() override {
        dbe4tupl_fx::fixture::SetUp();
        // The fixture's database goes: this test opens its own, whole.
        stopusers();
        dbe0db_fx::fixture::close();
        put_files({});
        // 2048-byte blocks in a cache of 48 of them; merges due often.
        std::ofstream("tavro.ini", std::ios::trunc)
            << "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = 2048\nCacheSize = 98304\n"
            << "[Logging]\nFileNameTemplate = t####.log\n"
            << "[General]\nMergeInterval = 300\nCheckEscalateLimit = 50\n";
        relcd_ = rs_sysi_init();
        rel_ = new relation(relcd_, LOADRELID, RS_RELMODE_OPTIMISTIC);
        g_loadrel = rel_;
        ASSERT_EQ(openwhole(), DBE_DB_OPEN_NEW);
        ASSERT_EQ(dbe_db_openlog(db_), 0);
        long_ = std::getenv("TAV_LONG_TESTS") != nullptr;
    }
    void TearDown() override {
        closewhole();
        g_loadrel = nullptr;
        delete rel_;
        rs_sysi_done(relcd_);
        dbe_bstr_setdbif(nullptr);
        dbe0db_fx::fixture::TearDown();
    }
    int openwhole() {
        opening();
        int state = dbe0db_fx::wholeopen(&ini_, &db_);
        rs_entname_t* en = rs_entname_create("S", "T");
        EXPECT_EQ(rs_rbuf_addrelname(nullptr, dbe_db_getrbuf(db_), en, LOADRELID), 1);
        rs_entname_free(en);
        startusers();
        opened();
        return state;
    }
    void closewhole() {
        if (db_ != nullptr) stopusers();
        dbe0db_fx::wholeclose(&ini_, &db_);
    }

    // ---- the loader's calls ----------------------------------------------------------

    // The merge check between rows: a running merge is advanced a few
    // steps (stopped when it ends), else one is started when due (now and
    // then also when not), and some run to their end at once.
    void mergecheck() {
        if (db_->db_merge != nullptr) {
            if (dbe_db_mergeadvance(db_, 1 + static_cast<unsigned>(rng_() % 40)) == 0) {
                dbe_db_mergestop(db_);
                nmerges_++;
            }
        } else if (dbe_db_getmergerounds(db_) > 0 || rng_() % 8 == 0) {
            dbe_db_mergestart(relcd_, db_);
            nstarted_++;
            if (rng_() % 3 == 0) {
                // Run to its end at once, as the loader's own check does.
                while (dbe_db_mergeadvance(db_, 1) != 0) {
                }
                dbe_db_mergestop(db_);
                nmerges_++;
            }
        }
    }
    // A checkpoint, whole or in steps with merge steps between the flush
    // steps.
    void checkpoint() {
        if (db_->db_merge != nullptr) ncpinmerge_++;
        if (rng_() % 2 == 0) {
            ASSERT_EQ(dbe_db_createcp(db_), 0);
            return;
        }
        ASSERT_EQ(dbe_db_createcp_begin(db_), 0);
        int rc;
        while ((rc = dbe_db_createcp_step(db_)) == DBE_RC_CONT) {
            if (rng_() % 2 == 0) mergecheck();
        }
        ASSERT_EQ(rc, DBE_RC_END);
        ASSERT_EQ(dbe_db_createcp_end(db_), 0);
    }
    // Between rows or commit calls: the merge check, a checkpoint, or
    // nothing.
    void between() {
        unsigned r = rng_() % 80;
        if (r < 40) {
            mergecheck();
        } else if (r < 41) {
            checkpoint();
        }
    }
    std::string name() {
        char b[16];
        std::snprintf(b, sizeof b, "n%07ld", nameseq_++);
        return b;
    }

    // ---- rounds ------------------------------------------------------------------------

    // One batch: fresh ids in shuffled order (with dup, also one id already
    // committed), the merge check every 100 rows, then a commit (its calls
    // with work between) or a rollback.
    void batch(int round) {
        std::size_t n = 100 + rng_() % 1400;
        std::vector<long> ids;
        while (ids.size() < n && next_ < order_.size()) ids.push_back(order_[next_++]);
        bool dup = !committed_.empty() && rng_() % 8 == 0;
        if (dup) {
            auto it = committed_.begin();
            std::advance(it, static_cast<long>(rng_() % committed_.size()));
            // Early in the batch it is one of the values checked one by one
            // before the key checks are widened (CheckEscalateLimit 50),
            // later one inside the widened range.
            // (A draw of its own, so that the run keeps its other draws.)
            std::size_t room = duprng_() % 2 == 0 ? std::min<std::size_t>(ids.size() + 1, 40) : ids.size() + 1;
            ids.insert(ids.begin() + static_cast<long>(rng_() % room), it->first);
        }
        if (ids.empty()) return;
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << ids.size() << " rows" << (dup ? ", dup" : ""));
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        rows_t mine;
        for (std::size_t i = 0; i < ids.size(); i++) {
            std::string nm = name();
            ASSERT_EQ(ins(t, *rel_, ids[i], nm.c_str()), 0) << ids[i];
            mine[ids[i]] = nm;
            if (i % 100 == 99) mergecheck();
            if (rng_() % 1500 == 0) checkpoint();
            if (HasFatalFailure()) return;
        }
        if (!dup && rng_() % 10 == 0) {
            ASSERT_EQ(dbe_trx_rollback(t, nullptr), 0);
            nrollbacks_++;
            return;
        }
        commit_begins();
        int rc;
        while ((rc = dbe_trx_commit(t, false, nullptr)) == DBE_RC_CONT) {
            ncont_++;
            between();
            if (HasFatalFailure()) return;
        }
        ASSERT_EQ(rc, dup ? DBE_ERR_PRIMUNIQUE : 0);
        if (!dup) commit_done(mine);
    }

    // ---- what a derived test follows or changes ----------------------------------------

    // The database is about to be opened.
    virtual void opening() {}
    // The database was opened (its files as they stand, its users started).
    virtual void opened() {}
    // A batch's commit is about to be called.
    virtual void commit_begins() {}
    // A batch's commit succeeded with these rows.
    virtual void commit_done(const rows_t& mine) { committed_.insert(mine.begin(), mine.end()); }

    // A new transaction sees the model's rows through both keys.
    void expect_committed(const char* when) {
        SCOPED_TRACE(when);
        std::vector<seen> want;
        std::vector<seen> wantbyname;
        want.reserve(committed_.size());
        for (const auto& [id, nm] : committed_) want.push_back({id, nm});
        wantbyname = want;
        std::sort(wantbyname.begin(), wantbyname.end(),
                  [](const seen& a, const seen& b) { return a.name != b.name ? a.name < b.name : a.id < b.id; });
        dbe_trx_t* t = dbe_trx_begin(user_[1]);
        std::vector<seen> got = scan(t, *rel_);
        ASSERT_EQ(got.size(), want.size());
        ASSERT_EQ(got, want);
        ASSERT_EQ(scansecondary(t, *rel_), wantbyname);
        ASSERT_EQ(commitq(t), 0);
    }
    // A clean close, the checker, the open again.
    void closeandcheck(const char* when) {
        if (db_->db_merge != nullptr) dbe_db_mergestop(db_);
        closewhole();
        ASSERT_EQ(dbe0db_fx::checkfile(), "") << when;
        ASSERT_EQ(openwhole(), DBE_DB_OPEN_NORMAL) << when;
        ASSERT_EQ(dbe_db_openlog(db_), 0);
        nclean_++;
    }
    // A crash while a batch is open: its rows inserted, merge steps and
    // maybe a checkpoint (which writes the open batch's keys into the
    // file) done, the files are taken as they stand; everything after that
    // is thrown away and recovery replays the log; then a checkpoint.
    virtual void crashandrecover(int round) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        for (std::size_t i = 0; i < 300 && next_ + i < order_.size(); i++) {
            ASSERT_EQ(ins(t, *rel_, order_[next_ + i], "lost"), 0);
            if (i % 100 == 99) mergecheck();
        }
        if (rng_() % 2 == 0) checkpoint();
        files_t atcrash = take_files();
        ASSERT_EQ(dbe_trx_rollback(t, nullptr), 0);
        dbe_db_setfatalerror(db_, DBE_ERR_FAILED);  // closes without writing
        closewhole();
        put_files(atcrash);
        ASSERT_EQ(openwhole(), DBE_DB_OPEN_RECOVERY) << "round " << round;
        unsigned long n = 0;
        ASSERT_EQ(dbe_db_recover(db_, user_[0], loadrel_byname, &n), 0) << "round " << round;
        ASSERT_EQ(dbe_db_openlog(db_), 0);
        ASSERT_EQ(dbe_db_createcp(db_), 0);
        ncrashes_++;
    }

    void run(unsigned seed, long nrows) {
        rng_.seed(seed);
        duprng_.seed(seed + 1);
        order_.resize(static_cast<std::size_t>(nrows));
        std::iota(order_.begin(), order_.end(), 0L);
        std::shuffle(order_.begin(), order_.end(), rng_);
        for (int round = 0; next_ < order_.size(); round++) {
            batch(round);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(dbe_db_getfatalerror(db_), 0) << "round " << round;
            unsigned r = rng_() % roundodds_;
            std::string when = "after round " + std::to_string(round);
            if (r == 0) {
                crashandrecover(round);
                ASSERT_FALSE(HasFatalFailure());
                expect_committed((when + ", recovered").c_str());
                ASSERT_FALSE(HasFatalFailure());
                closeandcheck((when + ", recovered").c_str());
            } else if (r == 1) {
                closeandcheck(when.c_str());
            } else if (r < 4) {
                expect_committed(when.c_str());
            }
            ASSERT_FALSE(HasFatalFailure());
        }
        if (db_->db_merge != nullptr) dbe_db_mergestop(db_);
        ASSERT_EQ(dbe_db_mergetoend(relcd_, db_), 0);
        expect_committed("end");
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(dbe_index_checktrees(dbe_db_getindex(db_), nullptr), 1);
        closeandcheck("end");
        expect_committed("end, reopened");
        // What the run must have gone through to mean anything.
        EXPECT_GT(nmerges_, 5);
        EXPECT_GT(ncont_, 5);
        EXPECT_GT(ncpinmerge_, 0);
        EXPECT_GT(ncrashes_, 0);
        EXPECT_GT(nclean_, 1);
    }

    rs_sysi_t* relcd_ = nullptr;
    relation* rel_ = nullptr;
    std::mt19937 rng_;
    std::mt19937 duprng_;
    std::vector<long> order_;
    std::size_t next_ = 0;
    rows_t committed_;
    long nameseq_ = 0;
    bool long_ = false;
    // After a round: a crash (draw 0), a clean close (1) or a look at the
    // rows (2, 3) with a draw out of this many.
    unsigned roundodds_ = 12;
    int nmerges_ = 0;
    int nstarted_ = 0;
    int ncont_ = 0;
    int ncpinmerge_ = 0;
    int nrollbacks_ = 0;
    int ncrashes_ = 0;
    int nclean_ = 0;
};

}  // namespace dbe4tupl_loadfx
