// Power loss during shuffled bulk loads over the whole database, in a cache
// far smaller than the trees (nearly every leaf a commit's unique checks or
// a merge reaches is read from the file again, and dirty victims are
// written all the time).  Every write and sync of the database's files (the
// database file and the log files) is traced through the file layer's write
// hook, with the file it went to, before it lands: the writes copied into a
// file's mapping as well as those made by system calls, so the load goes
// the road a real one goes.  A window runs from the files a power loss left
// (at first none) through opens, recovery, loads and clean closes to the
// next crash, and its base is those files: what a window counts as on the
// disk is only what was synced, never the files as an open found them, so
// a close that left writes unsynced is caught.  A crash comes with a batch
// open (its rows, merge steps and maybe a checkpoint done): a point of the
// trace is chosen (often inside a commit) and each file is made what power
// loss there may leave: its base, every write up to that file's last sync
// before the point whole, and of its later writes all, or a seeded subset
// of which any write may be torn at a sector boundary, or all with the last
// one torn (some points fall just after a log write, torn then).  The database opens on those
// files and recovers: a new transaction must see every row committed before
// the window, every batch whose commit answered before the point (the log
// forces a commit before it answers), no batch whose commit began after it,
// and a commit cut in the middle all or nothing; the trees pass their check
// and, after a clean close, so does the format checker.  A block written
// from a slot whose bytes were not the node's (a read that filled a slot
// with less than the block, a tail left unzeroed, a node object that
// outlived its bytes), or a checkpoint that counts on a write it did not
// sync, shows here as a wrong row set, a refused block or a checker error.
//
// TAV_LONG_TESTS=1 loads more rows.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "dbe4tupl_loadfx.h"

namespace dbe4tupl_powerloss_test {

namespace {

using dbe4tupl_fx::seen;
using dbe4tupl_loadfx::files_t;

// One traced write or sync and the file (inode) it went to.
struct traced {
    ino_t ino;
    bool mapped;  // copied into the file's mapping
    dbe_faulthooks::io_event ev;
};

std::vector<traced>* g_trace = nullptr;
// The trace's size when a file (inode) was opened with O_CREAT first.
std::map<ino_t, std::size_t>* g_created = nullptr;

ino_t ino_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

long trace_write(ss_file_write_t* w) {
    long r = dbe_faulthooks::hook_write(w);
    if (g_trace != nullptr && r >= 0) {
        dbe_faulthooks::io_event e{w->kind == SS_FW_SYNC, 0, w->off, {}};
        if (!e.sync) e.bytes.assign(static_cast<const char*>(w->buf), static_cast<std::size_t>(r));
        g_trace->push_back({ino_of(w->fd), w->kind == SS_FW_MAPPED, std::move(e)});
    }
    return r;
}

int trace_open(const char* path, int oflag, mode_t mode) {
    int fd = ::open(path, oflag, mode);
    if (fd >= 0 && (oflag & O_CREAT) != 0 && g_trace != nullptr) g_created->emplace(ino_of(fd), g_trace->size());
    return fd;
}

class dbe4tupl_powerloss : public dbe4tupl_loadfx::fixture {
protected:
    void SetUp() override {
        mapped0_ = SsBMappedWrites();
        roundodds_ = 3;
        dbe4tupl_loadfx::fixture::SetUp();
        // The first window holds the database's creation (its base is no
        // files at all), but a power loss before the new database answered
        // leaves no database to recover: its points come later.
        firstpoint_ = trace_.size();
    }
    void TearDown() override {
        g_trace = nullptr;
        g_created = nullptr;
        dbe4tupl_loadfx::fixture::TearDown();
    }

    // Opens the files a power loss left, recovers them when they need it
    // (writes dropped or torn after the log's last sync leave a damaged
    // tail: reported as 1010, replayed up to it), and reads the rows by id.
    void reopen_and_read(std::map<long, std::string>* rows) {
        int state = openwhole();
        ASSERT_TRUE(state == DBE_DB_OPEN_RECOVERY || state == DBE_DB_OPEN_NORMAL) << state;
        if (state == DBE_DB_OPEN_RECOVERY) {
            unsigned long n = 0;
            int rc = dbe_db_recover(db_, user_[0], dbe4tupl_loadfx::loadrel_byname, &n);
            ASSERT_TRUE(rc == 0 || rc == DBE_RC_LOGFILE_TAIL_CORRUPT) << rc;
        }
        ASSERT_EQ(dbe_db_openlog(db_), 0);
        dbe_trx_t* r = dbe_trx_begin(user_[1]);
        std::vector<seen> got = scan(r, *rel_);
        ASSERT_EQ(commitq(r), 0);
        for (const seen& s : got) (*rows)[s.id] = s.name;
    }

    // The hooks before every open (a crash removes them); after the files
    // a power loss left were put in place, a new window on them.
    void opening() override {
        ss_file_hooks_t hooks{};
        hooks.open_fn = trace_open;
        hooks.sleep_fn = dbe_faulthooks::hook_sleep;
        if (nosync_) hooks.fsync_fn = [](int) { return 0; };
        SsFSetTestHooks(&hooks);
        SsFSetWriteHook(trace_write);
        if (!fresh_) return;
        fresh_ = false;
        base_ = dbe4tupl_loadfx::take_files();
        trace_.clear();
        created_.clear();
        batches_.clear();
        pre_ = committed_;
        g_created = &created_;
        g_trace = &trace_;
    }
    void commit_begins() override { commitstart_ = trace_.size(); }
    void commit_done(const rows_t& mine) override {
        dbe4tupl_loadfx::fixture::commit_done(mine);
        batches_.push_back({commitstart_, trace_.size(), mine});
    }

    // The database's files and their inodes, in name order (so that the
    // draws of a seed do not depend on the inode numbers the files got).
    static std::map<std::string, ino_t> dbfiles() {
        std::map<std::string, ino_t> names;
        for (const auto& e : std::filesystem::directory_iterator(".")) {
            std::string n = e.path().filename().string();
            struct stat st;
            if (dbe4tupl_loadfx::is_dbfile(n) && stat(n.c_str(), &st) == 0) names[n] = st.st_ino;
        }
        return names;
    }

    // Each file as power loss at trace point `cut` may leave it: how 0
    // every write kept whole, 1 a subset of them, any of which may be
    // torn, 2 all with the last one torn.
    files_t images(std::size_t cut, int how) {
        files_t out;
        for (const auto& [n, ino] : dbfiles()) {
            std::vector<dbe_faulthooks::io_event> ev;
            for (std::size_t i = 0; i < cut; i++) {
                if (trace_[i].ino == ino) ev.push_back(trace_[i].ev);
            }
            auto b = base_.find(n);
            auto c = created_.find(ino);
            if (b == base_.end() && ev.empty() && (c == created_.end() || c->second >= cut)) {
                continue;  // made after the point
            }
            std::string base = b == base_.end() ? std::string() : b->second;
            bool log = n != "t.db";
            // Torn at a sector boundary (or dropped whole).
            auto torn = [&](std::size_t len) {
                std::size_t k = 512 * static_cast<std::size_t>(rng_() % (len / 512 + 1));
                if (k != 0 && k < len) (log ? ntornlog_ : ntorn_)++;
                return k;
            };
            if (how == 1) {
                out[n] = dbe_faulthooks::power_loss_image_each(
                    base, ev, ev.size(), [&](std::size_t) { return rng_() % 2 == 0; },
                    [&](std::size_t, std::size_t len) { return rng_() % 4 == 0 ? torn(len) : len; });
            } else {
                out[n] = dbe_faulthooks::power_loss_image(
                    base, ev, ev.size(), [&](std::size_t) { return true; },
                    [&](std::size_t len) { return how == 0 ? len : torn(len); });
            }
        }
        return out;
    }

    void crashandrecover(int round) override {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        for (std::size_t i = 0; i < 300 && next_ + i < order_.size(); i++) {
            ASSERT_EQ(ins(t, *rel_, order_[next_ + i], "lost"), 0);
            if (i % 100 == 99) mergecheck();
        }
        if (rng_() % 2 == 0) checkpoint();
        g_trace = nullptr;
        // The point: inside a commit of the window, just after one answered
        // (before the next writes), anywhere, or just after a write of a
        // log block, which is then torn.
        std::size_t cut = firstpoint_ + rng_() % (trace_.size() - firstpoint_ + 1);
        int how = static_cast<int>(rng_() % 3);
        unsigned pick = rng_() % 4;
        if ((pick == 1 || pick == 2) && !batches_.empty()) {
            const batch_t& b = batches_[rng_() % batches_.size()];
            cut = pick == 1 ? b.start + rng_() % (b.end - b.start + 1)
                             : std::min(trace_.size(), b.end + rng_() % 3);
        } else if (pick == 3) {
            std::set<ino_t> logs;
            for (const auto& [n, ino] : dbfiles()) {
                if (n != "t.db") logs.insert(ino);
            }
            std::vector<std::size_t> logwrites;
            for (std::size_t i = firstpoint_; i < trace_.size(); i++) {
                if (!trace_[i].ev.sync && logs.count(trace_[i].ino) != 0) logwrites.push_back(i);
            }
            if (!logwrites.empty()) {
                cut = logwrites[rng_() % logwrites.size()] + 1;
                how = 2;
            }
        }
        for (std::size_t i = 0; i < cut; i++) nmappedcut_ += trace_[i].mapped ? 1 : 0;
        files_t atcrash = images(cut, how);
        ASSERT_EQ(dbe_trx_rollback(t, nullptr), 0);
        dbe_db_setfatalerror(db_, DBE_ERR_FAILED);  // closes without writing
        SsFSetTestHooks(nullptr);
        closewhole();
        dbe4tupl_loadfx::put_files(atcrash);
        std::string where = "round " + std::to_string(round) + ", point " + std::to_string(cut) + " of " +
                            std::to_string(trace_.size()) + ", " + (how == 0 ? "whole" : how == 1 ? "subset" : "torn");
        SCOPED_TRACE(where);
        std::vector<batch_t> window = batches_;
        rows_t pre = pre_;
        // The next window's base: these files.
        fresh_ = true;
        std::map<long, std::string> seenrows;
        reopen_and_read(&seenrows);
        if (HasFatalFailure()) return;
        // What must be seen: the rows before the window, the batches whose
        // commit answered before the point, and the one cut in its middle
        // if its first row is there.
        rows_t want = pre;
        for (const batch_t& b : window) {
            bool in = b.end <= cut;
            if (b.start < cut && cut < b.end) {
                in = seenrows.count(b.rows.begin()->first) != 0;
                (in ? ncutin_ : ncutout_)++;
            }
            if (b.end <= cut) ndurable_++;
            if (in) want.insert(b.rows.begin(), b.rows.end());
        }
        // The new window counts from these rows.
        committed_ = want;
        pre_ = want;
        ASSERT_EQ(dbe_db_createcp(db_), 0);
        // The recovery's writes, its checkpoint and the clean closes and
        // opens that follow are all in the window, and so are their points:
        // a power loss in any of them must leave files the next open
        // recovers with every committed row.
        firstpoint_ = 0;
        ncrashes_++;
    }

    void plrun(unsigned seed, long nrows) {
        run(seed, nrows);
        ASSERT_FALSE(HasFatalFailure());
        // What the run must have gone through to mean anything.
        EXPECT_GT(ntorn_, 0);
        EXPECT_GT(ntornlog_, 0);
        EXPECT_GT(ncutin_ + ncutout_, 0);
        EXPECT_GT(ndurable_, 0);
        EXPECT_GT(SsBMappedWrites() - mapped0_, 0u);
        EXPECT_GT(nmappedcut_, 0);
    }

    struct batch_t {
        std::size_t start;  // trace size when the commit began
        std::size_t end;    // trace size when it answered
        rows_t rows;
    };
    unsigned long mapped0_ = 0;
    bool nosync_ = false;  // the opens sync nothing (their writes are traced no more)
    bool fresh_ = true;  // the next open starts a window
    std::size_t firstpoint_ = 0;  // the first point of the window a crash may take
    files_t base_;
    std::vector<traced> trace_;
    std::map<ino_t, std::size_t> created_;
    std::vector<batch_t> batches_;
    rows_t pre_;
    std::size_t commitstart_ = 0;
    int ntorn_ = 0;     // database-file writes torn
    int ntornlog_ = 0;  // log writes torn
    long nmappedcut_ = 0;  // mapped writes before the crash points
    int ncutin_ = 0;
    int ncutout_ = 0;
    int ndurable_ = 0;
};

TEST_F(dbe4tupl_powerloss, ShuffledLoadsCutAtAnyWriteOrSync) {
    plrun(9201, long_ ? 200000 : 30000);
}

// A power loss at each write and sync of a clean close, every write before
// it kept whole.  Small commits leave the log's last block written in
// ping-pong copies, so the close's last log flush still has a copy to
// clear.  Whatever the open then finds (a crash to recover or a clean
// database), a commit after it must be found by the next recovery, with
// every row committed before the close.
TEST_F(dbe4tupl_powerloss, CleanCloseCutAtEachWriteOrSync) {
    long id = 0;
    auto commitrows = [&](int n) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        for (int i = 0; i < n; i++, id++) {
            std::string nm = name();
            ASSERT_EQ(ins(t, *rel_, id, nm.c_str()), 0) << id;
            committed_[id] = nm;
        }
        ASSERT_EQ(commitq(t), 0);
    };
    for (int k = 0; k < 3; k++) {
        commitrows(5);
        ASSERT_FALSE(HasFatalFailure());
    }
    const rows_t before = committed_;
    std::size_t from = trace_.size();
    closewhole();
    std::size_t to = trace_.size();
    ASSERT_GT(to, from);
    // The images first: they follow the files by inode, which the opens
    // below change.
    std::vector<files_t> atcut;
    for (std::size_t cut = from; cut <= to; cut++) atcut.push_back(images(cut, 0));
    g_trace = nullptr;
    int nclean = 0;
    for (std::size_t i = 0; i < atcut.size(); i++) {
        SCOPED_TRACE("close cut at point " + std::to_string(from + i) + " of " + std::to_string(to));
        dbe4tupl_loadfx::put_files(atcut[i]);
        committed_ = before;
        int state = openwhole();
        ASSERT_TRUE(state == DBE_DB_OPEN_RECOVERY || state == DBE_DB_OPEN_NORMAL) << state;
        unsigned long n = 0;
        if (state == DBE_DB_OPEN_RECOVERY) {
            int rc = dbe_db_recover(db_, user_[0], dbe4tupl_loadfx::loadrel_byname, &n);
            ASSERT_TRUE(rc == 0 || rc == DBE_RC_LOGFILE_TAIL_CORRUPT) << rc;
        } else {
            nclean++;
        }
        ASSERT_EQ(dbe_db_openlog(db_), 0);
        commitrows(3);
        ASSERT_FALSE(HasFatalFailure());
        dbe_db_setfatalerror(db_, DBE_ERR_FAILED);  // closes without writing
        closewhole();
        ASSERT_EQ(openwhole(), DBE_DB_OPEN_RECOVERY);
        ASSERT_EQ(dbe_db_recover(db_, user_[0], dbe4tupl_loadfx::loadrel_byname, &n), 0);
        ASSERT_EQ(dbe_db_openlog(db_), 0);
        expect_committed("recovered after the commit");
        ASSERT_FALSE(HasFatalFailure());
        closewhole();
        ASSERT_EQ(dbe0db_fx::checkfile(), "");
    }
    // Cuts after the headers said closed cleanly were among them.
    EXPECT_GT(nclean, 0);
    ASSERT_EQ(openwhole(), DBE_DB_OPEN_NORMAL);
}

// Power loss while a log block that was synced is written again.  Small
// commits leave the log's last block partly filled, so it is written again
// and again: its ping-pong versions at its own place and the place after,
// and its completion at both.  A disk may keep any subset of a write's
// 512-byte sectors, and a block whose first and last sectors are new with
// a middle one old shows whole framing over mixed contents.  At every
// write of a block over a whole block (a version of the same block, or the
// next block's first write over the place after a completed block), an
// image keeps every
// earlier write whole and, of that one, a seeded subset of its sectors
// (every subset in the long pass).  TAV_LONG_TESTS=1 commits more.  Every commit that
// answered before that write must be there after recovery, the one under
// way all or nothing, and the checker passes after a clean close.
TEST_F(dbe4tupl_powerloss, TornSectorsOfALogBlockWrittenAgain) {
    rng_.seed(5807);
    const int ncommits = long_ ? 400 : 60;
    std::size_t from = trace_.size();
    long id = 0;
    for (int k = 0; k < ncommits; k++) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        rows_t mine;
        int n = k % 9 == 8 ? 12 : 1 + static_cast<int>(rng_() % 3);
        for (int i = 0; i < n; i++, id++) {
            std::string nm = name();
            ASSERT_EQ(ins(t, *rel_, id, nm.c_str()), 0) << id;
            mine[id] = nm;
        }
        std::size_t start = trace_.size();
        ASSERT_EQ(commitq(t), 0);
        batches_.push_back({start, trace_.size(), mine});
    }
    g_trace = nullptr;
    dbe_db_setfatalerror(db_, DBE_ERR_FAILED);  // closes without writing
    closewhole();
    // Each image is made from the trace: what the checks below write need
    // not reach the disk.
    nosync_ = true;
    // The trace by file name: the opens below give the files new inodes.
    std::map<ino_t, std::string> names;
    for (const auto& [n, ino] : dbfiles()) names[ino] = n;
    struct write_t {
        std::size_t at;
        std::string file;
        const dbe_faulthooks::io_event* ev;
    };
    std::vector<write_t> writes;
    files_t now = base_;  // the files as the writes so far left them
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i < trace_.size(); i++) {
        const traced& tr = trace_[i];
        auto nm = names.find(tr.ino);
        if (tr.ev.sync || nm == names.end()) continue;
        writes.push_back({i, nm->second, &tr.ev});
        std::string& img = now[nm->second];
        std::size_t off = static_cast<std::size_t>(tr.ev.off);
        std::size_t len = tr.ev.bytes.size();
        // A write of one framed block over a whole framed block on the disk:
        // a version of the same block, or a block's first write over what
        // its place held before (a cleared place, a copy of the block before).
        if (i >= from && nm->second != "t.db" && len == 2048 && off + len <= img.size() &&
            img[off] == img[off + len - 2] && img[off + 1] == img[off + len - 1]) {
            points.push_back(writes.size() - 1);
        }
        dbe_faulthooks::apply_write(&img, tr.ev, len);
    }
    ASSERT_GT(points.size(), 20u);
    // The files at write w with `keep` telling which of its sectors land.
    auto image = [&](std::size_t w, const std::vector<bool>& keep) {
        files_t out = base_;
        for (std::size_t j = 0; j <= w; j++) {
            const dbe_faulthooks::io_event& e = *writes[j].ev;
            std::string& img = out[writes[j].file];
            for (std::size_t s = 0; s * 512 < e.bytes.size(); s++) {
                if (j == w && !keep[s]) continue;
                std::size_t off = static_cast<std::size_t>(e.off) + s * 512;
                std::size_t len = std::min<std::size_t>(512, e.bytes.size() - s * 512);
                if (img.size() < off + len) img.resize(off + len, '\0');
                img.replace(off, len, e.bytes, s * 512, len);
            }
        }
        return out;
    };
    const rows_t before = pre_;
    int nhidden = 0;  // images whose block shows new framing over an old middle sector
    int nimages = 0;
    for (std::size_t p : points) {
        const write_t& wr = writes[p];
        std::size_t nsec = (wr.ev->bytes.size() + 511) / 512;
        std::vector<std::vector<bool>> draws;
        if (long_ && nsec <= 4) {
            for (unsigned m = 0; m < (1u << nsec); m++) {
                std::vector<bool> keep(nsec);
                for (std::size_t s = 0; s < nsec; s++) keep[s] = (m >> s & 1) != 0;
                draws.push_back(keep);
            }
        } else {
            for (int d = 0; d < 3; d++) {
                std::vector<bool> keep(nsec);
                for (std::size_t s = 0; s < nsec; s++) keep[s] = rng_() % 2 == 0;
                draws.push_back(keep);
            }
        }
        for (const std::vector<bool>& keep : draws) {
            bool hidden = nsec >= 3 && keep.front() && keep.back() &&
                          std::find(keep.begin(), keep.end(), false) != keep.end();
            nhidden += hidden ? 1 : 0;
            std::string mask;
            for (bool b : keep) mask += b ? '1' : '0';
            SCOPED_TRACE("write " + std::to_string(wr.at) + " of " + std::to_string(trace_.size()) + " to " +
                         wr.file + " at " + std::to_string(wr.ev->off) + ", sectors kept " + mask);
            dbe4tupl_loadfx::put_files(image(p, keep));
            nimages++;
            std::map<long, std::string> seenrows;
            reopen_and_read(&seenrows);
            if (HasFatalFailure()) return;
            rows_t want = before;
            for (const batch_t& b : batches_) {
                bool in = b.end <= wr.at;
                if (b.start <= wr.at && wr.at < b.end) in = seenrows.count(b.rows.begin()->first) != 0;
                if (in) want.insert(b.rows.begin(), b.rows.end());
            }
            ASSERT_EQ(seenrows, want);
            closewhole();
            ASSERT_EQ(dbe0db_fx::checkfile(), "");
        }
    }
    EXPECT_GT(nhidden, 0);
    EXPECT_GT(nimages, 60);
    ASSERT_EQ(openwhole(), DBE_DB_OPEN_NORMAL);
}

}  // namespace

}  // namespace dbe4tupl_powerloss_test
