// xs1dbe tests: the engine's index build through the real external sorter,
// registered by the creation of the sorter manager: direct at 1,000 rows,
// sorted at 1,001 with the key values in order and no temporary file left,
// duplicates found among the sorted values (10005), and a sort whose runs
// cannot be written (10002); the format check of the file after each.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/dbe0db.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe5inde.h"
#include "engine/dbe6btre.h"
#include "engine/dbe4tupl_keybuild_fixture.h"
#include "services/su0inifi.h"
#include "services/ssmem.h"
#include "table/xs0mgr.h"
#include "table/xs1dbe.h"

namespace xs1dbe_test {

namespace {

using dbe4tupl_fx::C_NAME;
using dbe4tupl_fx::relation;
using dbe4tupl_fx::seen;
using dbe4tupl_kbfx::outcome;

constexpr ss_uint4_t PAGESIZE = 8192;

void* page_alloc(void*, void** buf) {
    void* p = SsMemAlloc(PAGESIZE);
    *buf = p;
    return p;
}
void page_free(void*, void* page) { SsMemFree(page); }
void* page_data(void* page) { return page; }

// Writes into the sorter's folder fail (a full disk there); others go to
// the engine fixture's hook.
std::string g_faildir;
ssize_t failing_pwrite(int fd, const void* buf, std::size_t n, off_t off) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, path, sizeof(path) - 1);
    if (len > 0 && std::string(path, static_cast<std::size_t>(len)).rfind(g_faildir, 0) == 0) {
        errno = ENOSPC;
        return -1;
    }
    return dbe_faulthooks::hook_pwrite(fd, buf, n, off);
}

// Entries of a folder but . and ..
int entries(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return -1;
    }
    int n = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        n += name != "." && name != "..";
    }
    closedir(d);
    return n;
}

class xs1dbe : public dbe4tupl_kbfx::fixture {
protected:
    void SetUp() override {
        dbe4tupl_kbfx::fixture::SetUp();
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
        tmpdir_ = std::string(buf) + "/sort";
        ASSERT_EQ(mkdir(tmpdir_.c_str(), 0700), 0);
    }
    void TearDown() override {
        rs_sysi_setxsmgr(cd_[0], nullptr);
        xs_mgr_done(mgr_);
        if (ini_ != nullptr) {
            su_inifile_done(ini_);
        }
        dbe_tuple_setsortifc(nullptr);
        dbe4tupl_kbfx::fixture::TearDown();
    }
    // The sorter manager of the connection, over plain memory pages, with a
    // sort array of 1,000 rows (an exact sort of 900 rows or more is taken).
    void startsorter(const std::string& extra = "") {
        std::ofstream("sorter.ini") << "[Sorter]\nTmpDir_1=" << tmpdir_ << "\n" << extra;
        int found = 0;
        ini_ = su_inifile_init("sorter.ini", &found);
        ASSERT_EQ(found, 1);
        xs_pagesrc_t src = {nullptr, page_alloc, page_free, page_data, PAGESIZE, 4194304, 12345, nullptr};
        dbe_tuple_setsortifc(nullptr);
        mgr_ = xs_mgr_init(&src, ini_, 1000);
        ASSERT_NE(mgr_, nullptr);
        EXPECT_TRUE(dbe_tuple_hassortifc());
        rs_sysi_setxsmgr(cd_[0], mgr_);
    }
    std::string tmpdir_;
    su_inifile_t* ini_ = nullptr;
    xs_mgr_t* mgr_ = nullptr;
};

TEST_F(xs1dbe, builds_direct_at_1000_rows_and_through_the_sorter_at_1001) {
    // Small sort memory: the 1,001 values spill into runs and merge.
    startsorter("MaxMemPerSort=32768\n");
    long relid = 40000;
    for (long n : {1000L, 1001L, 5000L}) {
        SCOPED_TRACE(n);
        relation r(cd_[0], relid, RS_RELMODE_OPTIMISTIC);
        relid += 10;
        fill(r, n);
        rs_key_t* key = newkey(r, C_NAME, n == 5000);
        outcome o = build(r, key);
        EXPECT_EQ(o.rc, DBE_RC_END);
        EXPECT_EQ(o.sorted, n > 1000);
        if (o.sorted) {
            // A row in and a row out each.
            EXPECT_GT(o.steps, 2 * n);
        } else {
            EXPECT_EQ(o.steps, n + 1);
        }
        EXPECT_EQ(keyvalues(r.relid + 3), byname(n));
        EXPECT_EQ(entries(tmpdir_), 0);
        rs_key_done(r.cd, key);
    }
    reopenchecked();
}

TEST_F(xs1dbe, the_sorted_inserts_behind_the_tail_give_the_searched_inserts_key_values) {
    // The sorted key values go behind the last one of their leaf without a
    // search of it; with the tail switched off every one is searched.  Both
    // builds give every key value in order, and the file checks.
    startsorter("MaxMemPerSort=32768\n");
    dbe_btree_t* tamsel = dbe_index_gettamsel(dbe_db_getindex(db_));
    std::vector<std::vector<seen>> got;
    long relid = 41000;
    for (bool tail : {false, true, false}) {
        SCOPED_TRACE(tail);
        dbe_btree_settail(tamsel, tail);
        relation r(cd_[0], relid, RS_RELMODE_OPTIMISTIC);
        relid += 10;
        fill(r, 6000);
        rs_key_t* key = newkey(r, C_NAME, false);
        long before = dbe_btree_getntail(tamsel);
        outcome o = build(r, key);
        EXPECT_EQ(o.rc, DBE_RC_END);
        EXPECT_TRUE(o.sorted);
        long behind = dbe_btree_getntail(tamsel) - before;
        if (tail) {
            EXPECT_GT(behind, 5000);
        } else {
            EXPECT_EQ(behind, 0);
        }
        got.push_back(keyvalues(r.relid + 3));
        EXPECT_EQ(got.back(), byname(6000));
        rs_key_done(r.cd, key);
    }
    EXPECT_EQ(got[0], got[1]);
    dbe_btree_settail(tamsel, true);
    reopenchecked();
}

TEST_F(xs1dbe, duplicates_among_sorted_values_are_10005) {
    startsorter();
    {
        relation r(cd_[0], 40100, RS_RELMODE_OPTIMISTIC);
        // Row 700 takes the name of row 699.
        fill(r, 1001, 700);
        rs_key_t* key = newkey(r, C_NAME, true);
        outcome o = build(r, key);
        EXPECT_TRUE(o.sorted);
        EXPECT_EQ(o.rc, DBE_ERR_UNIQUE);
        EXPECT_TRUE(keyvalues(r.relid + 3).empty());
        rs_key_done(r.cd, key);
    }
    EXPECT_EQ(entries(tmpdir_), 0);
    reopenchecked();
}

TEST_F(xs1dbe, a_sort_that_cannot_write_its_runs_is_10002) {
    startsorter("MaxMemPerSort=24576\n");
    {
        relation r(cd_[0], 40200, RS_RELMODE_OPTIMISTIC);
        fill(r, 3000);
        // The sorter's folder is full: the first run cannot be written.
        g_faildir = tmpdir_ + "/";
        ss_file_hooks_t hooks{};
        hooks.pwrite_fn = failing_pwrite;
        hooks.sleep_fn = dbe_faulthooks::hook_sleep;
        hooks.fsync_fn = dbe_faulthooks::hook_fsync;
        SsFSetTestHooks(&hooks);
        rs_key_t* key = newkey(r, C_NAME, false);
        outcome o = build(r, key);
        dbe_faulthooks::install();
        EXPECT_TRUE(o.sorted);
        EXPECT_EQ(o.rc, DBE_ERR_FAILED);
        EXPECT_TRUE(keyvalues(r.relid + 3).empty());
        EXPECT_EQ(entries(tmpdir_), 0);
        rs_key_done(r.cd, key);
    }
    reopenchecked();
}

}  // namespace

}  // namespace xs1dbe_test
