// Tests of the database file set: a new file is created, closed cleanly and
// reopened; the header check's table on crafted copies; a second process is
// refused at the lock, also after the first cycled its descriptors; power
// loss at every write of the clean close (the synced image plus any subset
// of later writes, the last one torn to a sector-aligned prefix) reopens as
// the header table says; failed syncs end with the file-error text; growth
// past a part's maximum; prefetch order.  The checker runs on every file
// the tests leave.
#include "engine/dbe6finf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/dbe7hdr.h"
#include "engine/dbe8clst.h"
#include "engine/dbe8cpls.h"
#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"
#include "engine/dbe8trxl.h"
#include "services/ssc.h"
#include "services/ssdebug_scratch.h"
#include "services/ssfile.h"
#include "services/su0inifi.h"
#include "services/su0vfil.h"
#include "tools/tavchk.h"
#include "engine/dbe_faulthooks.h"

namespace dbe6finf_test {

namespace {

constexpr unsigned BS = 2048;

std::string read_all(const std::string& name)
{
    std::string s;
    std::FILE* fp = std::fopen(name.c_str(), "rb");
    if (fp == nullptr) {
        return s;
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
        s.append(buf, n);
    }
    std::fclose(fp);
    return s;
}

void write_all(const std::string& name, const std::string& data)
{
    std::FILE* fp = std::fopen(name.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fp), data.size());
    std::fclose(fp);
}

// The checker's errors on a file, joined ("" when it passes).
std::string check_file(const std::string& name, bool clean = true)
{
    tavchk::options opt;
    opt.files.push_back(name);
    opt.clean = clean;
    tavchk::result res;
    tavchk::check(opt, &res);
    std::string s;
    for (const std::string& e : res.errors) {
        s += e + "\n";
    }
    return s;
}

namespace fh = dbe_faulthooks;
using fh::death_setup;

class dbe6finf : public fh::fixture {
protected:
    void SetUp() override {
        fh::fixture::SetUp();
        config("BlockSize = 2048\nCacheSize = 65536\n");
    }
    void TearDown() override {
        fh::uninstall();
        if (file_ != nullptr) {
            dbe_file_done(file_);
        }
        if (cfg_ != nullptr) {
            dbe_cfg_done(cfg_);
            su_inifile_done(ini_);
        }
        fh::fixture::TearDown();
    }
    // Writes tavro.ini with these [IndexFile] lines and reads it.
    void config(const std::string& indexfile, const std::string& spec = "t.db 2147483647") {
        if (cfg_ != nullptr) {
            dbe_cfg_done(cfg_);
            su_inifile_done(ini_);
        }
        write_all("tavro.ini", "[IndexFile]\nFileSpec_1 = " + spec + "\n" + indexfile);
        int found = 0;
        ini_ = su_inifile_init("tavro.ini", &found);
        ASSERT_EQ(found, 1);
        cfg_ = dbe_cfg_init(ini_);
    }
    dbe_finfo_t* fi() { return dbe_file_getfinfo(file_, 0); }
    // Opens the file; an existing one is checked first.  The header check's
    // result, or -1 for a new file.
    int open() {
        file_ = dbe_file_init(cfg_);
        int rc = -1;
        if (!fi()->fi_newfile) {
            rc = dbe_file_checkheaders(file_);
        }
        return rc;
    }
    void lists() { dbe_file_initlists(file_, cfg_, false); }
    void close() {
        dbe_file_flushclean(file_);
        drop();
    }
    void drop() {
        dbe_file_done(file_);
        file_ = nullptr;
    }
    dbe_daddr_t alloc() {
        dbe_daddr_t a = DBE_DADDR_NULL;
        EXPECT_EQ(dbe_freelist_alloc(fi()->fi_freelist, &a), 0);
        return a;
    }
    void free_(dbe_daddr_t a) { ASSERT_EQ(dbe_freelist_free(fi()->fi_freelist, a), 0); }
    // Replaces the header's transaction list by one of n entries.
    void write_trxlist(ss_uint4_t n, ss_uint4_t base) {
        dbe_header_t* h = fi()->fi_header;
        ss_uint4_t cp = dbe_header_getcpnum(h);
        ASSERT_EQ(dbe_trxlist_freechain(dbe_header_gettrxlistaddr(h), fi()->fi_cache, fi()->fi_freelist,
                                        fi()->fi_chlist, cp),
                  0);
        dbe_trxlist_t* w = dbe_trxlist_initwrite(fi()->fi_cache, fi()->fi_freelist, cp, DBE_BLOCK_TRXLIST);
        for (ss_uint4_t i = 0; i < n; i++) {
            ASSERT_EQ(dbe_trxlist_add(w, base + i, i), 0);
        }
        dbe_daddr_t first;
        ASSERT_EQ(dbe_trxlist_closewrite(w, &first), 0);
        dbe_trxlist_donewrite(w);
        dbe_header_settrxlistaddr(h, first);
    }
    // Changes enough to touch the free list chain, the change of the
    // transaction list and the cache: n allocations, most freed again.
    void churn(int n, ss_uint4_t base) {
        std::vector<dbe_daddr_t> got;
        for (int i = 0; i < n; i++) {
            got.push_back(alloc());
        }
        for (std::size_t i = 0; i < got.size(); i++) {
            if (i % 5 != 0) {
                free_(got[i]);
            }
        }
        for (std::size_t i = 0; i < got.size(); i += 5) {
            free_(got[i]);
        }
        write_trxlist(600, base);
    }
    su_inifile_t* ini_ = nullptr;
    dbe_cfg_t* cfg_ = nullptr;
    dbe_file_t* file_ = nullptr;
};

TEST_F(dbe6finf, new_file_opens_closes_and_reopens)
{
    EXPECT_FALSE(dbe_file_dbexists(cfg_));
    ASSERT_EQ(open(), -1);
    EXPECT_TRUE(dbe_file_dbexists(cfg_));
    EXPECT_EQ(su_svf_getsize(fi()->fi_svf), 4u);
    EXPECT_EQ(dbe_header_getnblocks(fi()->fi_header), 4u);
    lists();
    EXPECT_EQ(alloc(), 4u);
    EXPECT_EQ(alloc(), 5u);
    EXPECT_EQ(alloc(), 6u);
    EXPECT_EQ(su_svf_getsize(fi()->fi_svf), 54u);
    free_(5);
    free_(4);
    free_(6);
    write_trxlist(300, 100);
    close();
    std::string img = read_all("t.db");
    ASSERT_EQ(img.size(), 54u * BS);
    EXPECT_EQ(img[0], 8);
    EXPECT_EQ(img[9], 1);
    EXPECT_EQ(img[BS + 9], 1);
    EXPECT_EQ(check_file("t.db"), "");

    EXPECT_EQ(open(), 0);
    lists();
    dbe_trxlist_t* r = dbe_trxlist_initread(fi()->fi_cache, dbe_header_gettrxlistaddr(fi()->fi_header),
                                            DBE_BLOCK_TRXLIST);
    ss_uint4_t a;
    ss_uint4_t b;
    ss_uint4_t n = 0;
    while (dbe_trxlist_next(r, &a, &b)) {
        EXPECT_EQ(a, 100 + 299 - n);
        n++;
    }
    dbe_trxlist_doneread(r);
    EXPECT_EQ(n, 300u);
    churn(1500, 7);
    close();
    EXPECT_EQ(check_file("t.db"), "");
    EXPECT_EQ(open(), 0);
    lists();
    close();
    EXPECT_EQ(check_file("t.db"), "");
}

// A file of no bytes is no database.  A creation's parts are made under
// their creation names, the database stays missing until the publish
// renames them (the first part last), and the published file opens clean.
TEST_F(dbe6finf, a_creation_is_missing_until_its_parts_take_their_names)
{
    config("BlockSize = 2048\nCacheSize = 65536\n", "t.db 8192\nFileSpec_2 = u.db 2147483647");
    write_all("t.db", "");
    EXPECT_FALSE(dbe_file_dbexists(cfg_));
    file_ = dbe_file_init2(cfg_, true);
    EXPECT_TRUE(fi()->fi_newfile);
    EXPECT_TRUE(SsFExist("t.db.creating"));
    EXPECT_EQ(SsFSize("t.db"), 0u);
    EXPECT_FALSE(dbe_file_dbexists(cfg_));
    lists();
    for (int i = 0; i < 10; i++) {
        (void)alloc();
    }
    dbe_file_flushclean(file_);
    EXPECT_FALSE(dbe_file_dbexists(cfg_));
    dbe_file_publish(cfg_);
    EXPECT_TRUE(dbe_file_dbexists(cfg_));
    EXPECT_FALSE(SsFExist("t.db.creating"));
    EXPECT_FALSE(SsFExist("u.db.creating"));
    EXPECT_TRUE(SsFExist("u.db"));
    EXPECT_EQ(SsFSize("t.db"), 8192u);
    drop();
    EXPECT_EQ(open(), 0);
    drop();
}

TEST_F(dbe6finf, existing_file_opens_with_its_own_block_size)
{
    config("BlockSize = 4096\nCacheSize = 200000\n");
    ASSERT_EQ(open(), -1);
    lists();
    close();
    config("CacheSize = 200000\n");
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(fi()->fi_blocksize, 4096u);
    drop();
    EXPECT_EQ(check_file("t.db"), "");
}

// One row of the header check's table, made by changing a clean file.
struct hdrcase {
    const char* name;
    int w0;      // change of copy 0's write counter (both places)
    int w1;
    bool torn0;  // tail counter of copy 0 differs
    bool torn1;
    int state;   // state of both copies (0: unchanged)
    int rc;
    int inuse;   // copy whose counter the header holds afterwards (-1: none)
};

TEST_F(dbe6finf, header_check_table)
{
    ASSERT_EQ(open(), -1);
    lists();
    close();
    const std::string clean = read_all("t.db");
    const ss_uint4_t w = ss_le_load4(clean.data() + 5);
    const hdrcase cases[] = {
        {"clean", 0, 0, false, false, 0, 0, 0},
        {"copy 1 torn", 0, 0, false, true, 0, DBE_WARN_HEADERSINCONSISTENT, 0},
        {"both open", 0, 0, false, false, 2, DBE_WARN_DATABASECRASHED, 0},
        {"copy 1 newer", 0, 1, false, false, 0, DBE_WARN_HEADERSINCONSISTENT, 0},
        {"copy 0 one newer: interrupted write", 1, 0, false, false, 0, DBE_WARN_HEADERSINCONSISTENT, 1},
        {"copy 0 torn", 0, 0, true, false, 0, DBE_WARN_HEADERSINCONSISTENT, 1},
        {"both torn", 0, 0, true, true, 0, DBE_ERR_HEADERSCORRUPT, -1},
    };
    for (const hdrcase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string img = clean;
        int dw[2] = {c.w0, c.w1};
        bool torn[2] = {c.torn0, c.torn1};
        for (int k = 0; k < 2; k++) {
            char* b = &img[static_cast<std::size_t>(k) * BS];
            ss_le_store4(b + 5, w + static_cast<ss_uint4_t>(dw[k]));
            ss_le_store4(b + BS - 4, w + static_cast<ss_uint4_t>(dw[k]) + (torn[k] ? 100 : 0));
            if (c.state != 0) {
                b[9] = static_cast<char>(c.state);
            }
        }
        write_all("t.db", img);
        EXPECT_EQ(open(), c.rc);
        if (c.inuse >= 0) {
            EXPECT_EQ(dbe_header_getwritecount(fi()->fi_header), w + static_cast<ss_uint4_t>(dw[c.inuse]));
        }
        drop();
    }
    // A block size field the probe refuses: the default block size, then 10032.
    std::string img = clean;
    ss_le_store4(&img[10], 1000);
    write_all("t.db", img);
    config("CacheSize = 1000000\n");
    EXPECT_EQ(open(), DBE_ERR_WRONGBLOCKSIZE);
    EXPECT_EQ(fi()->fi_blocksize, 8192u);
    drop();
    write_all("t.db", clean);
}

// ------------------------------------------------------------------ locking

TEST_F(dbe6finf, second_process_is_refused_at_the_lock)
{
    ASSERT_EQ(open(), -1);
    lists();
    const char* msg = "Error opening database file \\(probably server is already running\\)\n"
                      "error: SU_ERR_FILE_LOCK_FAILURE \\(11007\\)";
    EXPECT_EXIT(
        {
            death_setup();
            (void)dbe_file_init(cfg_);
        },
        ::testing::ExitedWithCode(3), msg);
    // The holder cycles its descriptors: block writes and reads through
    // borrowed descriptors that the budget closes again, and files of its
    // own under the budget.
    su_vfh_setmaxopen(2);
    for (int i = 0; i < 200; i++) {
        dbe_daddr_t a = alloc();
        char* buf;
        dbe_cache_slot_t* s = dbe_cache_reach(fi()->fi_cache, a, DBE_CACHE_WRITEONLY, &buf, 0);
        dbe_cache_release(fi()->fi_cache, s, DBE_CACHE_FLUSHEVICT, 0);
        s = dbe_cache_reach(fi()->fi_cache, a, DBE_CACHE_READONLY, &buf, 0);
        dbe_cache_release(fi()->fi_cache, s, DBE_CACHE_CLEAN, 0);
        free_(a);
        FILE* f = su_vfh_fopen("other.txt", "w");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(su_vfh_fclose(f), 0);
    }
    EXPECT_EXIT(
        {
            death_setup();
            (void)dbe_file_init(cfg_);
        },
        ::testing::ExitedWithCode(3), msg);
    su_vfh_setmaxopen(30);
    close();
    EXPECT_EQ(check_file("t.db"), "");
}

TEST_F(dbe6finf, too_small_cache_is_refused_before_a_file_is_made)
{
    config("BlockSize = 2048\nCacheSize = 4096\n");
    EXPECT_EXIT(
        {
            death_setup();
            (void)dbe_file_init(cfg_);
        },
        ::testing::ExitedWithCode(3),
        "Too small parameter value specified:\n\\[IndexFile\\]\nCacheSize=4096\n\\(Absolute minimum is 43008\\)");
    EXPECT_NE(access("t.db", F_OK), 0);
}

// ------------------------------------------------------------- growth limit

TEST_F(dbe6finf, growth_past_the_part_maximum_keeps_the_file_sound)
{
    // 80 blocks fit in the part: 4, then two steps of 30, then no more.
    config("BlockSize = 2048\nCacheSize = 65536\nExtendIncrement = 30\n", "t.db 163840");
    ASSERT_EQ(open(), -1);
    lists();
    std::vector<dbe_daddr_t> got;
    dbe_daddr_t a;
    int rc;
    while ((rc = dbe_freelist_alloc(fi()->fi_freelist, &a)) == 0) {
        got.push_back(a);
    }
    EXPECT_EQ(rc, SU_ERR_FILE_WRITE_CFG_EXCEEDED);
    EXPECT_EQ(got.size(), 60u);
    for (dbe_daddr_t x : got) {
        free_(x);
    }
    close();
    EXPECT_EQ(check_file("t.db"), "");
    EXPECT_EQ(open(), 0);
    drop();
}

// ------------------------------------------------------------- power loss

// Events made by the clean close carry this tag.
constexpr int IN_CLOSE = 1;

// The header check's table applied to an image, by its own reading of the
// two copies.
int expected_check(const std::string& img)
{
    bool valid[2];
    ss_uint4_t w[2];
    for (int k = 0; k < 2; k++) {
        const char* b = img.data() + static_cast<std::size_t>(k) * BS;
        w[k] = ss_le_load4(b + 5);
        valid[k] = b[0] == 8 && ss_le_load4(b + 10) == BS && ss_le_load4(b + 14) == ss_le_load4(b + 1) &&
                   ss_le_load4(b + BS - 4) == w[k];
    }
    if (valid[0] && !valid[1]) {
        return DBE_WARN_HEADERSINCONSISTENT;
    }
    if (valid[0] && valid[1] && w[0] == w[1]) {
        return img[9] == 1 ? 0 : DBE_WARN_DATABASECRASHED;
    }
    if (valid[0] || valid[1]) {
        return DBE_WARN_HEADERSINCONSISTENT;
    }
    return DBE_ERR_HEADERSCORRUPT;
}

class dbe6finf_crash : public dbe6finf {
protected:
    // A clean database to start from.
    void SetUp() override {
        dbe6finf::SetUp();
        ASSERT_EQ(open(), -1);
        lists();
        churn(1500, 1);
        close();
        ASSERT_EQ(check_file("t.db"), "");
        base_ = read_all("t.db");
        struct stat st;
        ASSERT_EQ(stat("t.db", &st), 0);
        ino_ = st.st_ino;
    }
    // Runs a session ending in a clean close in a child process, with the
    // file hooks tracing t.db (and failing the failsync-th sync of the
    // close).  Answers the child's exit status; its output goes to child.out.
    int run_child(std::vector<fh::io_event>* ops, int failsync) {
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = ::open("child.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            fh::install();
            fh::g.only_ino = ino_;
            fh::g.record = true;
            if (open() != 0) {
                _exit(9);
            }
            lists();
            churn(800, 5000);
            fh::g.tag = IN_CLOSE;
            fh::g.nsyncs = 0;
            fh::g.fail_sync_at = failsync;
            dbe_file_flushclean(file_);
            fh::g.tag = 0;
            _exit(fh::save_events("trace.bin", fh::g.events) ? 0 : 8);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (ops != nullptr && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            EXPECT_TRUE(fh::load_events("trace.bin", ops));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Reopens an image: the header check must follow its table; a clean
    // answer means a sound file.
    void reopen(const std::string& img, const std::string& what) {
        SCOPED_TRACE(what);
        write_all("t.db", img);
        int want = expected_check(img);
        int rc = open();
        EXPECT_EQ(rc, want);
        EXPECT_NE(rc, DBE_ERR_HEADERSCORRUPT);
        if (rc == 0) {
            lists();
            drop();
            EXPECT_EQ(check_file("t.db"), "");
        } else {
            drop();
        }
    }
    std::string base_;
    ino_t ino_ = 0;
};

TEST_F(dbe6finf_crash, power_loss_at_every_write_of_the_clean_close)
{
    std::vector<fh::io_event> ops;
    ASSERT_EQ(run_child(&ops, 0), 0) << read_all("child.out");
    ASSERT_EQ(check_file("t.db"), "");
    const bool longrun = std::getenv("TAV_LONG_TESTS") != nullptr;
    const int subsets = longrun ? 12 : 2;
    std::mt19937 rng(1414);
    std::size_t nclose = 0;
    for (std::size_t k = 0; k < ops.size(); k++) {
        if (ops[k].sync || ops[k].tag != IN_CLOSE) {
            continue;
        }
        nclose++;
        for (int s = 0; s < subsets; s++) {
            std::size_t torn = 0;
            std::string img = fh::power_loss_image(
                base_, ops, k + 1, [&](std::size_t i) { return i == k || rng() % 2 == 0; },
                [&](std::size_t n) {
                    std::size_t sectors = n / 512;
                    torn = sectors == 0 ? 0 : 512 * (rng() % sectors);
                    return torn;
                });
            reopen(img, "write " + std::to_string(k) + " torn at " + std::to_string(torn) + ", subset " +
                            std::to_string(s));
            write_all("t.db", base_);
        }
    }
    EXPECT_GE(nclose, 5u);  // four header writes and the flushed blocks
}

TEST_F(dbe6finf_crash, failed_sync_ends_with_the_file_error_text)
{
    for (int n = 1;; n++) {
        SCOPED_TRACE("failing sync " + std::to_string(n));
        write_all("t.db", base_);
        int st = run_child(nullptr, n);
        if (st == 0) {
            EXPECT_GT(n, 3);  // every sync of the clean close was failed once
            break;
        }
        ASSERT_EQ(st, 3) << read_all("child.out");
        EXPECT_NE(read_all("child.out").find("Check possible error info from file taverror.out"),
                  std::string::npos)
            << read_all("child.out");
        // Whatever reached the file reopens as the header table says.
        reopen(read_all("t.db"), "after the failed sync");
    }
}

// ------------------------------------------------------------------ prefetch

TEST_F(dbe6finf, prefetch_reads_in_address_order)
{
    ASSERT_EQ(open(), -1);
    lists();
    dbe_iomgr_t* io = dbe_iomgr_init(file_, cfg_);
    for (int i = 0; i < 10; i++) {
        (void)alloc();
    }
    dbe_daddr_t addrs[] = {9, 3, 7};
    dbe_cache_info_t before;
    dbe_cache_info_t after;
    dbe_cache_getstats(fi()->fi_cache, &before);
    dbe_iomgr_prefetch(io, 0, addrs, 3);
    dbe_cache_getstats(fi()->fi_cache, &after);
    EXPECT_EQ(addrs[0], 3u);
    EXPECT_EQ(addrs[1], 7u);
    EXPECT_EQ(addrs[2], 9u);
    EXPECT_EQ(after.cachei_nprefetch - before.cachei_nprefetch, 3);
    char* buf;
    dbe_cache_slot_t* s = dbe_iomgr_reach(io, 0, 3, DBE_CACHE_READIFCACHED, &buf, 0);
    EXPECT_NE(s, nullptr);
    dbe_iomgr_release(io, 0, s, DBE_CACHE_CLEAN, 0);
    EXPECT_EQ(dbe_iomgr_getdevice(file_, 0, 3), 0);
    EXPECT_EQ(dbe_iomgr_getdevice(file_, 1, 3), -1);
    dbe_iomgr_done(io);
    drop();
}

}  // namespace

}  // namespace dbe6finf_test
