// Power loss during shuffled bulk loads over the whole database, in a cache
// far smaller than the trees (nearly every leaf a commit's unique checks or
// a merge reaches is read from the file again, and dirty victims are
// written all the time).  From each open on, every write and sync of the
// database's files (the database file and the log files) is traced through
// the file layer's hooks, with the file it went to.  A crash comes with a
// batch open (its rows, merge steps and maybe a checkpoint done): a point
// of the trace is chosen (often inside a commit) and each file is made what
// power loss there may leave: the file as it stood at the open, every
// write up to that file's last sync before the point whole, and of its
// later writes all, a seeded subset, or all with the last one torn at a
// sector boundary.  The database opens on those files and recovers: a new
// transaction must see every row committed before the window, every batch
// whose commit answered before the point (the log forces a commit before
// it answers), no batch whose commit began after it, and a commit cut in
// the middle all or nothing; the trees pass their check and, after a clean
// close, so does the format checker.  A block written from a slot whose
// bytes were not the node's (a read that filled a slot with less than the
// block, a tail left unzeroed, a node object that outlived its bytes), or a
// checkpoint that counts on a write it did not sync, shows here as a wrong
// row set, a refused block or a checker error.
//
// TAV_LONG_TESTS=1 loads more rows.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "dbe4tupl_loadfx.h"

namespace {

using dbe4tupl_fx::seen;
using dbe4tupl_loadfx::files_t;

// One traced write or sync and the file (inode) it went to.
struct traced {
    ino_t ino;
    dbe_faulthooks::io_event ev;
};

std::vector<traced>* g_trace = nullptr;
// The trace's size when a file (inode) was opened with O_CREAT first.
std::map<ino_t, std::size_t>* g_created = nullptr;

ino_t ino_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

ssize_t trace_pwrite(int fd, const void* buf, std::size_t n, off_t off) {
    ssize_t r = dbe_faulthooks::hook_pwrite(fd, buf, n, off);
    if (g_trace != nullptr && r > 0) {
        g_trace->push_back(
            {ino_of(fd), {false, 0, off, std::string(static_cast<const char*>(buf), static_cast<std::size_t>(r))}});
    }
    return r;
}

int trace_open(const char* path, int oflag, mode_t mode) {
    int fd = ::open(path, oflag, mode);
    if (fd >= 0 && (oflag & O_CREAT) != 0 && g_trace != nullptr) g_created->emplace(ino_of(fd), g_trace->size());
    return fd;
}

int trace_fsync(int fd) {
    int r = dbe_faulthooks::hook_fsync(fd);
    if (g_trace != nullptr && r == 0) g_trace->push_back({ino_of(fd), {true, 0, 0, {}}});
    return r;
}

class dbe4tupl_powerloss : public dbe4tupl_loadfx::fixture {
protected:
    void SetUp() override {
        ss_file_hooks_t hooks{};
        hooks.open_fn = trace_open;
        hooks.pwrite_fn = trace_pwrite;
        hooks.fsync_fn = trace_fsync;
        hooks.sleep_fn = dbe_faulthooks::hook_sleep;
        // Installed before the base opens the database, so that its first
        // window is traced too (the fixture's tear-down restores the
        // defaults).
        pending_hooks_ = hooks;
        roundodds_ = 5;
        dbe4tupl_loadfx::fixture::SetUp();
    }
    void TearDown() override {
        g_trace = nullptr;
        g_created = nullptr;
        dbe4tupl_loadfx::fixture::TearDown();
    }

    // A new window: the files as they stand count as on the disk.
    void opened() override {
        SsFSetTestHooks(&pending_hooks_);
        base_ = dbe4tupl_loadfx::take_files();
        trace_.clear();
        created_.clear();
        g_created = &created_;
        batches_.clear();
        pre_ = committed_;
        g_trace = &trace_;
    }
    void commit_begins() override { commitstart_ = trace_.size(); }
    void commit_done(const rows_t& mine) override {
        dbe4tupl_loadfx::fixture::commit_done(mine);
        batches_.push_back({commitstart_, trace_.size(), mine});
    }

    // Each file as power loss at trace point `cut` may leave it.
    files_t images(std::size_t cut, int how) {
        // In name order, so that the draws of a seed do not depend on the
        // inode numbers the files got.
        std::map<std::string, ino_t> names;
        for (const auto& e : std::filesystem::directory_iterator(".")) {
            std::string n = e.path().filename().string();
            struct stat st;
            if (dbe4tupl_loadfx::is_dbfile(n) && stat(n.c_str(), &st) == 0) names[n] = st.st_ino;
        }
        files_t out;
        for (const auto& [n, ino] : names) {
            std::vector<dbe_faulthooks::io_event> ev;
            for (std::size_t i = 0; i < cut; i++) {
                if (trace_[i].ino == ino) ev.push_back(trace_[i].ev);
            }
            auto b = base_.find(n);
            auto c = created_.find(ino);
            if (b == base_.end() && ev.empty() && (c == created_.end() || c->second >= cut)) {
                continue;  // made after the point
            }
            auto keep = [&](std::size_t) { return how != 1 || rng_() % 2 == 0; };
            auto tear = [&](std::size_t len) {
                if (how == 0) return len;
                ntorn_++;
                return 512 * static_cast<std::size_t>(rng_() % (len / 512 + 1));
            };
            out[n] = dbe_faulthooks::power_loss_image(b == base_.end() ? std::string() : b->second, ev, ev.size(),
                                                      keep, tear);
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
        // (before the next writes), or anywhere.
        std::size_t cut = rng_() % (trace_.size() + 1);
        unsigned pick = batches_.empty() ? 0 : rng_() % 3;
        if (pick != 0) {
            const batch_t& b = batches_[rng_() % batches_.size()];
            cut = pick == 1 ? b.start + rng_() % (b.end - b.start + 1)
                             : std::min(trace_.size(), b.end + rng_() % 3);
        }
        int how = static_cast<int>(rng_() % 3);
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
        int state = openwhole();
        ASSERT_TRUE(state == DBE_DB_OPEN_RECOVERY || state == DBE_DB_OPEN_NORMAL) << state;
        if (state == DBE_DB_OPEN_RECOVERY) {
            // Writes the power loss dropped or tore after the log's last
            // sync leave a damaged tail: reported (1010), replayed to it.
            unsigned long n = 0;
            int rc = dbe_db_recover(db_, user_[0], dbe4tupl_loadfx::loadrel_byname, &n);
            ASSERT_TRUE(rc == 0 || rc == DBE_RC_LOGFILE_TAIL_CORRUPT) << rc;
        }
        ASSERT_EQ(dbe_db_openlog(db_), 0);
        // What must be seen: the rows before the window, the batches whose
        // commit answered before the point, and the one cut in its middle
        // if its first row is there.
        dbe_trx_t* r = dbe_trx_begin(user_[1]);
        std::vector<seen> got = scan(r, *rel_);
        ASSERT_EQ(commitq(r), 0);
        std::map<long, std::string> seenrows;
        for (const seen& s : got) seenrows[s.id] = s.name;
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
        committed_ = want;
        pre_ = want;
        batches_.clear();
        ASSERT_EQ(dbe_db_createcp(db_), 0);
        ncrashes_++;
    }

    void plrun(unsigned seed, long nrows) {
        run(seed, nrows);
        ASSERT_FALSE(HasFatalFailure());
        // What the run must have gone through to mean anything.
        EXPECT_GT(ntorn_, 0);
        EXPECT_GT(ncutin_ + ncutout_, 0);
        EXPECT_GT(ndurable_, 0);
    }

    struct batch_t {
        std::size_t start;  // trace size when the commit began
        std::size_t end;    // trace size when it answered
        rows_t rows;
    };
    ss_file_hooks_t pending_hooks_{};
    files_t base_;
    std::vector<traced> trace_;
    std::map<ino_t, std::size_t> created_;
    std::vector<batch_t> batches_;
    rows_t pre_;
    std::size_t commitstart_ = 0;
    int ntorn_ = 0;
    int ncutin_ = 0;
    int ncutout_ = 0;
    int ndurable_ = 0;
};

TEST_F(dbe4tupl_powerloss, ShuffledLoadsCutAtAnyWriteOrSync) {
    plrun(9201, long_ ? 200000 : 30000);
}

}  // namespace
