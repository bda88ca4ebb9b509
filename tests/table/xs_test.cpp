// External sorter tests: page memory and xs_qsort, temporary files (names,
// directories, leftovers, links, quotas, reads across pages), the polyphase
// distribution, the sort object (thresholds, cursor reads, NULL order, merge
// steps, failures, a large sort with 3, 4 and 7 files) and the manager's
// settings.  Pages come from plain memory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "services/ssfile.h"
#include "services/ssmem.h"
#include "services/su0error.h"
#include "services/su0inifi.h"
#include "services/su0param.h"
#include "services/su0vfil.h"
#include "table/xs0mgr.h"
#include "table/xs1sort.h"
#include "table/xs2mem.h"
#include "table/xs2stre.h"
#include "table/xs2tfmgr.h"
#include "types/rs0atype.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vad.h"
#include "types/uti0vcmp.h"
#include "types/uti0dyn.h"
#include "types/uti0vtpb.h"
#include "tav_testutil.h"

namespace xs_test {

namespace {

// Page size of the plain-memory source, from which most expected numbers below follow: 24576 bytes
// per sort are 3 pages, a quota of 10M is 10485760 / 8192 = 1280 pages, and a quarter of the
// 4194304-byte cache is 128 pages.
constexpr std::size_t PS = 8192;

// The page handle and the address of its bytes are the same pointer here, which is why plain_data
// can return its argument and plain_free can free the handle.
void* plain_alloc(void*, void** buf)
{
    void* p = SsMemAlloc(PS);
    *buf = p;
    return p;
}
void plain_free(void*, void* page) { SsMemFree(page); }
void* plain_data(void* page) { return page; }

// Global because the hooks are plain function pointers with no context argument. SetUp clears both
// flags, so a test that stops early while one is set does not spoil the next.
int g_failpread = 0;  // fail preads while set
ssize_t hook_pread(int fd, void* buf, std::size_t n, off_t off)
{
    if (g_failpread) {
        errno = EIO;
        return -1;
    }
    return ::pread(fd, buf, n, off);
}
int g_failpwrite = 0;  // fail pwrites (a full disk) while set
ssize_t hook_pwrite(int fd, const void* buf, std::size_t n, off_t off)
{
    // The comma expression sets errno before it yields -1, as a failing pwrite would; the caller
    // tells a full disk from other errors by ENOSPC.
    return g_failpwrite ? (errno = ENOSPC, -1) : ::pwrite(fd, buf, n, off);
}
// Takes the sleep slot of the hooks, so code that waits through the hook returns at once.
void no_sleep(long) {}

// Returns the whole file with its newlines, which the multi-line message checks need. A file that
// cannot be opened gives an empty string, so a search in it fails as an ordinary expectation.
std::string read_all(const std::string& name)
{
    std::ifstream in(name);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s;
}

// Returns the first line only, without its newline.
std::string tav_read(const std::string& name)
{
    std::ifstream in(name);
    std::string s;
    std::getline(in, s);
    return s;
}

int count_files(const std::string& dir)
{
    // A folder that cannot be opened counts as 0, the same as an empty one. Links count as
    // entries, which the planted link in the directory test relies on.
    DIR* d = opendir(dir.c_str());
    int n = 0;
    for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            n++;
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return n;
}

// Gives each test a folder of its own under /tmp, made the current directory, with a subfolder t1
// for temporary files, the file hooks installed and a fresh cd_. TearDown undoes this in an order
// that matters: it leaves the folder before deleting it.
class xs_fx : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/xs_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        sub_ = dir_ + "/t1";
        ASSERT_EQ(mkdir(sub_.c_str(), 0700), 0);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        old_cwd_ = cwd;
        // Files written under a relative name, such as the taverror.out read by the fatal settings
        // test, land in the test's folder and vanish with it.
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        (void)su_vfh_globalinit(100);  // a smaller budget is enough
        // The initialiser goes by position: pread second, pwrite third, sleep fourth. A change in
        // the order of the hook fields has to be followed here.
        ss_file_hooks_t hooks = {nullptr, hook_pread, hook_pwrite, no_sleep, nullptr, nullptr};
        SsFSetTestHooks(&hooks);
        g_failpread = 0;
        g_failpwrite = 0;
        cd_ = rs_sysi_init();
    }
    void TearDown() override
    {
        rs_sysi_done(cd_);
        SsFSetTestHooks(nullptr);
        su_vfh_globaldone();
        // The working directory must be restored before the tree is removed; otherwise the process
        // would stay in a deleted folder and the getcwd of the next SetUp would fail.
        ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
        ASSERT_EQ(tav_test::remove_tree(dir_), 0);
    }
    // Writes the [Sorter] section and opens it. Each call overwrites the same tavro.ini, and the
    // caller releases the result with su_inifile_done.
    su_inifile_t* ini(const std::string& sorter)
    {
        std::string name = dir_ + "/tavro.ini";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before su_inifile_init reads it.
        std::ofstream(name) << "[Sorter]\n" << sorter;
        int found;
        return su_inifile_init(name.c_str(), &found);
    }
    // Builds a page source over plain memory. The default cache of 4194304 bytes is 512 pages;
    // 12345 is the stamp that goes into the temporary file names. Tests pass a smaller cachesize
    // to reach the lower bound of the page count.
    xs_pagesrc_t src(ss_uint4_t cachesize = 4194304)
    {
        return xs_pagesrc_t{nullptr, plain_alloc, plain_free, plain_data, (ss_uint4_t)PS, cachesize, 12345, nullptr};
    }
    std::string dir_, sub_, old_cwd_;
    rs_sysi_t* cd_ = nullptr;
};

// ---- page memory and xs_qsort ---------------------------------------------------

TEST(xs2mem, ReserveHoldAndFree)
{
    xs_mem_t* m = xs_mem_init(4, PS, nullptr, plain_alloc, plain_free, plain_data);
    // Only 4 pages exist, so a request for 5 is refused whole and must leave the counts as they
    // were: the reservation of 3 that follows still succeeds.
    EXPECT_EQ(xs_mem_reserve(m, 5), 0);
    ASSERT_EQ(xs_mem_reserve(m, 3), 1);
    void* buf;
    void* p = xs_mem_allocreserved(m, &buf);
    ASSERT_NE(p, nullptr);
    // Allocating from the reservation turns one reserved page into an allocated one, 3 to 2, and
    // leaves the one page outside the reservation free.
    EXPECT_EQ(xs_mem_reserved(m), 2u);
    EXPECT_EQ(xs_mem_freepages(m), 1u);
    ASSERT_EQ(xs_mem_hold(m, 1), 1);
    xs_mem_freepage(m, p);
    // After the page is freed the reservation stands at 3 again, so the unreserve below has to
    // name 3 and not 2.
    EXPECT_EQ(xs_mem_reserved(m), 3u);
    EXPECT_EQ(xs_mem_allocated(m), 0u);
    xs_mem_unreserve(m, 3);
    xs_mem_done(m);
}

// Counts calls of int_cmp. It is never reset by the compare itself, so a test that measures must
// set it to 0 just before the sort.
int g_ncmp = 0;
int int_cmp(const void* a, const void* b, void*)
{
    g_ncmp++;
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // Compares instead of subtracting, since a difference of two ints can overflow; the second arm
    // yields 1 or 0.
    return x < y ? -1 : x > y;
}

TEST(xs2mem, QsortAgainstStdSort)
{
    // A fixed seed makes each run use the same arrays, so the round number in a failure message is
    // enough to repeat it.
    std::mt19937 rng(1);
    for (int round = 0; round < 2000; round++) {
        // Lengths run from 0 to 299, so empty and one-element arrays are covered too.
        int n = (int)(rng() % 300);
        std::vector<int> v(n);
        for (int& x : v) {
            // Odd rounds draw from 10 values only, so long arrays are full of equal elements; even
            // rounds draw from 100000 and are nearly free of them.
            x = (int)(rng() % (round % 2 ? 10 : 100000));
        }
        std::vector<int> w = v;
        xs_qsort(v.data(), v.size(), sizeof(int), int_cmp, nullptr);
        std::sort(w.begin(), w.end());
        ASSERT_EQ(v, w) << "round " << round;
    }
    // A sorted array: one partition without exchanges, then insertion sort.
    std::vector<int> s(1000);
    for (int i = 0; i < 1000; i++) {
        s[i] = i;
    }
    g_ncmp = 0;
    xs_qsort(s.data(), s.size(), sizeof(int), int_cmp, nullptr);
    // One partition pass costs about 1000 compares and the insertion sort over sorted data about
    // 999 more, close to 2000 together. Partitioning all the way down would take several times
    // that, so the bound notices when the shortcut for sorted input is lost.
    EXPECT_LT(g_ncmp, 2100);
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
}

// ---- temporary files ------------------------------------------------------------

TEST_F(xs_fx, xs2tfmgrNamesDirectoriesAndLeftovers)
{
    char* n = xs_tf_makename("d", 5, 12345);
    // The stamp is written in base 36, padded to five digits: 12345 = 9 * 1296 + 18 * 36 + 33,
    // which gives 9, I, X. The file number 5 becomes the extension. The caller frees the name.
    EXPECT_STREQ(n, "d/sxs009IX.005");
    SsMemFree(n);
    std::string sub2 = dir_ + "/t2";
    ASSERT_EQ(mkdir(sub2.c_str(), 0700), 0);
    xs_mem_t* m = xs_mem_init(100, PS, nullptr, plain_alloc, plain_free, plain_data);
    ASSERT_EQ(xs_mem_reserve(m, 10), 1);
    xs_tfmgr_t* tm = xs_tf_mgrinit(100, m, 12345);
    // A missing folder is refused with 0 and is not counted, so sub_ below becomes directory 0.
    // The manager above treats the same case as fatal.
    EXPECT_EQ(xs_tf_adddir(tm, (dir_ + "/none").c_str(), 10), 0);
    ASSERT_EQ(xs_tf_adddir(tm, sub_.c_str(), 1000), 1);
    ASSERT_EQ(xs_tf_adddir(tm, sub2.c_str(), 1000), 1);
    // A planted regular file of the first name is replaced; a link at the
    // second is left alone and its number skipped.
    std::string f0 = sub_ + "/sxs009IX.000";
    std::ofstream(f0) << "old";
    std::string target = dir_ + "/target";
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), (sub2 + "/sxs009IX.001").c_str()), 0);
    // File numbers and directories advance together: number 0 goes to t1, number 1 to t2 where the
    // link blocks it, number 2 to t1 and number 3 to t2. That is why b lands in t1 and c in t2.
    xs_tf_t* a = xs_tf_create(tm);
    xs_tf_t* b = xs_tf_create(tm);
    xs_tf_t* c = xs_tf_create(tm);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(std::string(xs_tf_name(a)), f0);
    EXPECT_EQ(std::string(xs_tf_name(b)), sub_ + "/sxs009IX.002");
    EXPECT_EQ(std::string(xs_tf_name(c)), sub2 + "/sxs009IX.003");
    struct stat st;
    ASSERT_EQ(stat(f0.c_str(), &st), 0);
    // Size 0 shows that the planted "old" is gone, and the mode that only the owner can read the
    // sorted data.
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Write across pages and read back.
    ASSERT_EQ(xs_tf_startwrite(a), 1);
    // Two full pages and 100 bytes of a third, so the write crosses two page boundaries and ends
    // in a partly filled page.
    std::string data(PS * 2 + 100, 'x');
    for (std::size_t i = 0; i < data.size(); i++) {
        // The pattern repeats every 23 bytes, and 8192 leaves a remainder of 4 when divided by 23.
        // The same offset on neighbouring pages therefore holds different letters, and data read
        // from a wrong page shows up.
        data[i] = (char)('a' + i % 23);
    }
    ASSERT_EQ(xs_tf_write(a, data.data(), data.size(), nullptr), 1);
    ASSERT_EQ(xs_tf_endwrite(a), 1);
    // Ten bytes before the page boundary: the 30 bytes asked for are 10 from the first page and 20
    // from the second, yet must come back as one contiguous piece.
    ASSERT_EQ(xs_tf_seek(a, (long)PS - 10), 1);
    const ss_byte_t* p = xs_tf_readpos(a, 30);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string((const char*)p, 30), data.substr(PS - 10, 30));
    // Widens the same read from 30 to 50 bytes. The result starts again at the position of the
    // first read, not behind the bytes already seen.
    p = xs_tf_readmore(a, 30, 50);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string((const char*)p, 50), data.substr(PS - 10, 50));
    xs_tf_reset(a);
    // The end of the file is a valid position from which nothing can be read; one byte further is
    // refused by the seek itself.
    EXPECT_EQ(xs_tf_seek(a, (long)data.size()), 1);
    EXPECT_EQ(xs_tf_readpos(a, 1), nullptr);
    xs_tf_reset(a);
    EXPECT_EQ(xs_tf_seek(a, (long)data.size() + 1), 0);
    xs_tf_close(a);
    xs_tf_close(b);
    xs_tf_close(c);
    EXPECT_EQ(tav_read(target), "keep");
    EXPECT_EQ(count_files(sub_), 0);
    EXPECT_EQ(count_files(sub2), 1);  // only the planted link
    // Closing the files gives their pages back to the directory's quota as well as deleting them.
    EXPECT_EQ(xs_tf_getdir(tm, 0)->d_used, 0u);
    xs_tf_mgrdone(tm);
    xs_mem_unreserve(m, 10);
    EXPECT_EQ(xs_mem_allocated(m), 0u);
    xs_mem_done(m);
}

TEST_F(xs_fx, xs2tfmgrRefusedPageLeavesTheDirectoryCount)
{
    // The cases compare the text of the errors besides their codes, so the messages are registered
    // before any error is made.
    xs_registermsgs();
    // The second page of a file is refused by a one-page quota (24001) or
    // by a full disk (24002: its buffer's write-back fails).  Either way the
    // directory counts only the first page, and nothing after the close.
    struct {
        ss_uint4_t quota;
        // With fulldisk the quota of 10 pages leaves ample room, so only the failing pwrite can be
        // the cause of the refusal.
        bool fulldisk;
        int code;
        const char* text;
    } cases[] = {
        {1, false, XS_OUTOFCFGDISKSPACE, "Sort failed due to insufficient configured TmpDir space"},
        {10, true, XS_OUTOFPHYSDISKSPACE, "Sort failed due to insufficient physical TmpDir space"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.code);
        xs_mem_t* m = xs_mem_init(100, PS, nullptr, plain_alloc, plain_free, plain_data);
        ASSERT_EQ(xs_mem_reserve(m, 4), 1);
        xs_tfmgr_t* tm = xs_tf_mgrinit(100, m, 1);
        ASSERT_EQ(xs_tf_adddir(tm, sub_.c_str(), c.quota), 1);
        xs_tf_t* a = xs_tf_create(tm);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(xs_tf_startwrite(a), 1);
        std::string page(PS, 'p');
        // Exactly one page: it fits the smallest quota, and the single byte written next is the
        // first to need a second page.
        ASSERT_EQ(xs_tf_write(a, page.data(), PS, nullptr), 1);
        // Set around the one write under test only, so that the close and the clean-up run against
        // the real file system.
        g_failpwrite = c.fulldisk ? 1 : 0;
        su_err_t* err = nullptr;
        EXPECT_EQ(xs_tf_write(a, "x", 1, &err), 0);
        g_failpwrite = 0;
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(su_err_geterrcode(err), c.code);
        EXPECT_NE(std::string(su_err_geterrstr(err)).find(c.text), std::string::npos);
        su_err_done(err);
        EXPECT_EQ(xs_tf_getdir(tm, 0)->d_used, 1u);
        // One page is charged in both cases, which leaves 0 of 1 and 9 of 10. A refused page that
        // stayed charged would show here as a second one.
        EXPECT_EQ(xs_tf_dirfree(xs_tf_getdir(tm, 0)), c.quota - 1);
        xs_tf_close(a);
        EXPECT_EQ(xs_tf_getdir(tm, 0)->d_used, 0u);
        EXPECT_EQ(count_files(sub_), 0);
        xs_tf_mgrdone(tm);
        xs_mem_unreserve(m, 4);
        EXPECT_EQ(xs_mem_allocated(m), 0u);
        xs_mem_done(m);
    }
}

// ---- distribution ---------------------------------------------------------------

TEST_F(xs_fx, xs2streDistributionSequences)
{
    // n is the number of files and seq the 1-based stream that gets each run, stream 1 being kept
    // free of them. dummies lists the missing runs of streams 2 to n. A null pointer leaves that
    // part unchecked.
    struct Case { ss_uint4_t n; int runs; const char* seq; const char* dummies; };
    const Case cases[] = {
        {3, 8, "3 2 3 2 3 3 2 3", nullptr},
        {7, 8, "7 2 3 4 5 6 3 4", nullptr},
        {4, 5, "4 2 3 3 4", "0 0 0"},
        {4, 8, nullptr, "0 0 1"},
    };
    for (const Case& c : cases) {
        xs_mem_t* m = xs_mem_init(100, PS, nullptr, plain_alloc, plain_free, plain_data);
        // One page per file and one more; the same number has to be given back at the end.
        ASSERT_EQ(xs_mem_reserve(m, c.n + 1), 1);
        xs_tfmgr_t* tm = xs_tf_mgrinit(100, m, 1);
        ASSERT_EQ(xs_tf_adddir(tm, sub_.c_str(), 100000), 1);
        xs_strarr_t* sa = xs_strarr_create(c.n, tm);
        ASSERT_NE(sa, nullptr);
        std::string seq;
        for (int r = 0; r < c.runs; r++) {
            xs_stream_t* s = xs_strarr_nextstream(sa);
            ASSERT_NE(s, nullptr);
            // xs_strarr_nextstream returns the stream itself, so its number is found by comparing
            // pointers. Streams are numbered from 1.
            for (ss_uint4_t i = 1; i <= c.n; i++) {
                if (sa->sa_streams[i] == s) {
                    if (!seq.empty()) {
                        seq.push_back(' ');
                    }
                    seq.append(std::to_string(i));
                }
            }
            // The runs hold no records: how they are distributed depends on their count alone.
            ASSERT_EQ(xs_stream_endrun(s, nullptr), 1);
        }
        if (c.seq != nullptr) {
            EXPECT_EQ(seq, c.seq);
        }
        xs_stream_t* out;
        su_pa_t* inputs;
        ASSERT_EQ(xs_strarr_mergeinput(sa, &out, &inputs), 0);
        std::string d;
        for (ss_uint4_t i = 2; i <= c.n; i++) {
            if (!d.empty()) {
                d.push_back(' ');
            }
            // Polyphase merging wants totals of a fixed series, for three input streams 3, 5, 9.
            // Five runs are such a total (1 + 2 + 2) and need no dummy; eight fall one short of
            // nine (2 + 3 + 4), so one stream carries a dummy.
            d.append(std::to_string(sa->sa_streams[i]->st_dummies));
        }
        if (c.dummies != nullptr) {
            EXPECT_EQ(d, c.dummies);
        }
        // The array of inputs belongs to the caller; the streams in it are released with the
        // stream array.
        su_pa_done(inputs);
        xs_strarr_free(sa);
        EXPECT_EQ(count_files(sub_), 0);
        xs_tf_mgrdone(tm);
        xs_mem_unreserve(m, c.n + 1);
        EXPECT_EQ(xs_mem_allocated(m), 0u);
        xs_mem_done(m);
    }
}

// ---- the sort object -------------------------------------------------------------

rs_atype_t vtype()
{
    // The braces zero the fields not set below. NULL must be allowed because setrow stores NULL in
    // column 0 for a negative key.
    rs_atype_t at{};
    at.at_len = 4000;
    at.at_sqltype = static_cast<ss_int1_t>(RSSQLDT_VARCHAR);
    at.at_attrtype = RS_ATTRKIND_USER;
    at.at_flags = RS_ATYPE_FLAG_NULLALLOWED;
    return at;
}

// Adds a row type of three nullable VARCHAR columns and a single row value tv_ that the tests
// overwrite for each put. There is no manager until a test calls makemgr, since each test needs
// its own settings.
class xs1sort_fx : public xs_fx {
protected:
    void SetUp() override
    {
        xs_fx::SetUp();
        tt_ = rs_ttype_create(cd_);
        rs_atype_t at = vtype();
        for (int i = 0; i < 3; i++) {
            rs_ttype_sql_setatype(cd_, tt_, i, &at);
        }
        tv_ = rs_tval_create(cd_, tt_);
    }
    void TearDown() override
    {
        rs_tval_free(cd_, tt_, tv_);
        rs_ttype_free(cd_, tt_);
        // Tests that loop over settings free the manager and the ini file themselves and set both
        // members to null, so null can arrive here.
        xs_mgr_done(mgr_);
        if (ini_ != nullptr) {
            su_inifile_done(ini_);
        }
        xs_fx::TearDown();
    }
    // Replaces mgr_ and ini_ without freeing earlier ones, so a test that calls it again must
    // release them first. The default sas of 100 keeps the threshold far below the 1000 rows most
    // tests announce.
    void makemgr(const std::string& extra, ss_uint4_t sas = 100)
    {
        ini_ = ini("TmpDir_1=" + sub_ + "\n" + extra);
        xs_pagesrc_t s = src();
        mgr_ = xs_mgr_init(&s, ini_, sas);
        ASSERT_NE(mgr_, nullptr);
        rs_sysi_setxsmgr(cd_, mgr_);
    }
    // Column 0: 4-byte big-endian key or NULL (key < 0); column 1: key2;
    // column 2: payload.
    void setrow(long k, long k2, const std::string& payload)
    {
        // The 16 spare bytes hold the length header in front of the data. One buffer serves all
        // three columns in turn, so the row must hold its own bytes of a column before the next
        // one is built.
        std::vector<ss_byte_t> bufv(payload.size() + 16);
        ss_byte_t* buf = bufv.data();
        ss_byte_t d[4];
        if (k < 0) {
            rs_tval_setva(cd_, tt_, tv_, 0, va_null);
        } else {
            // Big-endian order makes a byte-by-byte compare agree with the numbers: 1 is 00 00 00
            // 01 and sorts before 256, 00 00 01 00. With the low byte first, 256 would come before
            // 1.
            d[0] = (ss_byte_t)(k >> 24); d[1] = (ss_byte_t)(k >> 16); d[2] = (ss_byte_t)(k >> 8); d[3] = (ss_byte_t)k;
            rs_tval_setva(cd_, tt_, tv_, 0, va_setdata(va_of(buf), d, 4));
        }
        d[0] = (ss_byte_t)(k2 >> 24); d[1] = (ss_byte_t)(k2 >> 16); d[2] = (ss_byte_t)(k2 >> 8); d[3] = (ss_byte_t)k2;
        rs_tval_setva(cd_, tt_, tv_, 1, va_setdata(va_of(buf), d, 4));
        rs_tval_setva(cd_, tt_, tv_, 2, va_setdata(va_of(buf), payload.data(), (va_index_t)payload.size()));
    }
    // Inverse of the key encoding in setrow: a value of length 0, as NULL has, reads back as -1.
    // It works for columns 0 and 1, whose values are 4 bytes long; the payload column is not such
    // a number.
    static long key(rs_sysi_t* cd, rs_ttype_t* tt, rs_tval_t* tv, int i)
    {
        va_t* va = rs_tval_va(cd, tt, tv, i);
        if (va_netlen(va) == 0) {
            return -1;
        }
        const ss_byte_t* d = va_getdataptr(va);
        return ((long)d[0] << 24) | ((long)d[1] << 16) | ((long)d[2] << 8) | d[3];
    }
    // The sort has failed: it says so, with 24005.
    void expect_failed(xs_sort_t* s)
    {
        su_err_t* err = nullptr;
        EXPECT_TRUE(xs_sort_failed(s, &err));
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(su_err_geterrcode(err), XS_ERR_SORTFAILED);
        su_err_done(err);
    }
    // Frees the sort: no file is left and every page is given back.
    void free_sort(xs_sort_t* s)
    {
        xs_sort_freesql(cd_, s);
        EXPECT_EQ(count_files(sub_), 0);
        EXPECT_EQ(xs_mem_reserved(mgr_->mg_mem), 0u);
        EXPECT_EQ(xs_mem_allocated(mgr_->mg_mem), 0u);
    }
    // Calls finish until it answers something other than 0: 1 when the result is ready, 2 when the
    // sort failed. The trace collects one digit per call, so its length is the number of steps.
    // The bound turns a sort that never ends into -1.
    int finish_all(xs_sort_t* s, std::string* trace = nullptr)
    {
        for (int i = 0; i < 1000000; i++) {
            int rc = xs_sort_finish(cd_, s, nullptr);
            if (trace != nullptr) {
                *trace += std::to_string(rc);
            }
            if (rc != 0) {
                return rc;
            }
        }
        return -1;
    }
    su_inifile_t* ini_ = nullptr;
    xs_mgr_t* mgr_ = nullptr;
    rs_ttype_t* tt_ = nullptr;
    rs_tval_t* tv_ = nullptr;
};

TEST_F(xs1sort_fx, Thresholds)
{
    // With an array of 2000 rows an exact row count must reach 90% of it, 1800, and an estimate
    // only 20%, 400. Each pair of cases below sits one row below the limit and on it; below it the
    // create answers NULL.
    makemgr("", 2000);
    const int cols[1] = {0};
    const int desc[1] = {0};
    struct Case { ss_uint4_t rows; bool exact; bool sorts; };
    for (Case c : {Case{1799, true, false}, Case{1800, true, true}, Case{399, false, false}, Case{400, false, true}}) {
        xs_sort_t* s = xs_sort_createsql(cd_, tt_, c.rows, c.exact, 1, cols, desc);
        EXPECT_EQ(s != nullptr, c.sorts) << c.rows;
        if (s != nullptr) {
            xs_sort_freesql(cd_, s);
        }
    }
    // Neither a refused create nor a freed sort may leave pages reserved.
    EXPECT_EQ(xs_mem_reserved(mgr_->mg_mem), 0u);
}

TEST_F(xs1sort_fx, CursorOrderedAndUnorderedAndNulls)
{
    makemgr("");
    const int cols[1] = {0};
    for (int descending : {0, 1}) {
        const int desc[1] = {descending};
        xs_sort_t* s = xs_sort_createsql(cd_, tt_, 1000, true, 1, cols, desc);
        ASSERT_NE(s, nullptr);
        for (long k : {5L, -1L, 3L, 9L}) {
            setrow(k, 0, "p");
            ASSERT_EQ(xs_sort_put(cd_, s, tv_, nullptr), 1);
        }
        ASSERT_EQ(finish_all(s), 1);
        int fin = 0;
        std::vector<long> got;
        for (rs_tval_t* r; (r = xs_sort_next(cd_, s, &fin)) != nullptr;) {
            got.push_back(key(cd_, tt_, r, 0));
        }
        EXPECT_EQ(fin, 1);
        // NULL counts as the lowest value, so it comes first in ascending order and last in
        // descending order.
        if (descending) {
            EXPECT_EQ(got, (std::vector<long>{9, 5, 3, -1}));
        } else {
            EXPECT_EQ(got, (std::vector<long>{-1, 3, 5, 9}));
        }
        // prev after the end gives the last row; prev at the first gives NULL
        // and next then the first.
        rs_tval_t* r = xs_sort_prev(cd_, s, &fin);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(key(cd_, tt_, r, 0), got.back());
        r = xs_sort_prev(cd_, s, &fin);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(key(cd_, tt_, r, 0), got[2]);
        // The cursor now stands before the first row: prev finds nothing there and must leave it
        // in place, so that next still gives the first row.
        EXPECT_EQ(xs_sort_gotobegin(cd_, s), 1);
        EXPECT_EQ(xs_sort_prev(cd_, s, &fin), nullptr);
        r = xs_sort_next(cd_, s, &fin);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(key(cd_, tt_, r, 0), got[0]);
        r = xs_sort_next(cd_, s, &fin);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(key(cd_, tt_, r, 0), got[1]);
        // The cursor stands on the row it gave last, not between two rows: after got[1] prev gives
        // got[0], not got[1] again. Only past either end does turning round repeat the outermost
        // row.
        r = xs_sort_prev(cd_, s, &fin);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(key(cd_, tt_, r, 0), got[0]);
        EXPECT_FALSE(xs_sort_failed(s, nullptr));
        xs_sort_freesql(cd_, s);
    }
    // Unordered: arrival order forwards, reversed after gotoend.
    xs_sort_t* s = xs_sort_createsql(cd_, tt_, 1000, true, 0, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    for (long k : {5L, 1L, 7L}) {
        setrow(k, 0, "p");
        ASSERT_EQ(xs_sort_put(cd_, s, tv_, nullptr), 1);
    }
    ASSERT_EQ(finish_all(s), 1);
    int fin;
    std::vector<long> fw, bw;
    for (rs_tval_t* r; (r = xs_sort_next(cd_, s, &fin)) != nullptr;) {
        fw.push_back(key(cd_, tt_, r, 0));
    }
    EXPECT_EQ(xs_sort_gotoend(cd_, s), 1);
    for (rs_tval_t* r; (r = xs_sort_prev(cd_, s, &fin)) != nullptr;) {
        bw.push_back(key(cd_, tt_, r, 0));
    }
    EXPECT_EQ(fw, (std::vector<long>{5, 1, 7}));
    EXPECT_EQ(bw, (std::vector<long>{7, 1, 5}));
    // Both ends: past the first row next gives it again; past the last
    // row prev gives it again.
    rs_tval_t* u = xs_sort_next(cd_, s, &fin);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(key(cd_, tt_, u, 0), 5);
    EXPECT_EQ(xs_sort_gotoend(cd_, s), 1);
    EXPECT_EQ(xs_sort_next(cd_, s, &fin), nullptr);
    u = xs_sort_prev(cd_, s, &fin);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(key(cd_, tt_, u, 0), 7);
    EXPECT_FALSE(xs_sort_failed(s, nullptr));
    xs_sort_freesql(cd_, s);
    // Ordered without rows finishes at once.
    const int desc[1] = {0};
    // An empty result has a beginning and an end too: next answers NULL, and positioning at the
    // end succeeds.
    s = xs_sort_createsql(cd_, tt_, 1000, true, 1, cols, desc);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(xs_sort_finish(cd_, s, nullptr), 1);
    EXPECT_EQ(xs_sort_next(cd_, s, &fin), nullptr);
    EXPECT_EQ(xs_sort_gotoend(cd_, s), 1);
    xs_sort_freesql(cd_, s);
    EXPECT_EQ(count_files(sub_), 0);
    EXPECT_EQ(xs_mem_reserved(mgr_->mg_mem), 0u);
    EXPECT_EQ(xs_mem_allocated(mgr_->mg_mem), 0u);
}

TEST_F(xs1sort_fx, MergeStepsOfThirtyRowsAndOneRow)
{
    // 100 records of 327 bytes: 25 per page, two runs of 50 in 2 pages each.
    for (const char* rows : {"MaxRowsPerStep=30\n", "MaxRowsPerStep=0\n"}) {
        // Three pages of sort memory, and a byte limit far above the 32700 bytes of all records,
        // so the row limit alone decides where a merge step stops.
        makemgr(std::string("MaxMemPerSort=24576\nMaxBytesPerStep=1048576\n") + rows);
        const int cols[1] = {0};
        const int desc[1] = {0};
        xs_sort_t* s = xs_sort_createsql(cd_, tt_, 1000, true, 1, cols, desc);
        ASSERT_NE(s, nullptr);
        std::string payload(302, 'v');
        for (int i = 0; i < 100; i++) {
            // 37 and 100 have no common factor, so i * 37 % 100 takes each value from 0 to 99
            // once. The keys arrive mixed and without duplicates, which is why the check below can
            // demand strictly rising keys.
            setrow((i * 37) % 100, 0, payload);
            ASSERT_EQ(xs_sort_put(cd_, s, tv_, nullptr), 1);
        }
        std::string trace;
        ASSERT_EQ(finish_all(s, &trace), 1);
        // Index 15 is the first character after "MaxRowsPerStep=", so it tells the two settings
        // apart.
        if (rows[15] == '3') {
            // The first 0 is the run formation. Then 100 rows at 30 per step take four steps, 30,
            // 30, 30 and 10, and the last of them meets the end and answers 1.
            EXPECT_EQ(trace, "00001");
        } else {
            // A limit of 0 still moves one row per step, so the sort cannot stall; the end is then
            // found by a call of its own.
            EXPECT_EQ(trace.size(), 1u + 100u + 1u) << trace;  // run formation, one row per step, the end
        }
        int fin;
        // Below every key that can be read back, -1 for NULL included.
        long prev = -2;
        int n = 0;
        for (rs_tval_t* r; (r = xs_sort_next(cd_, s, &fin)) != nullptr; n++) {
            long k = key(cd_, tt_, r, 0);
            EXPECT_GT(k, prev);
            prev = k;
        }
        EXPECT_EQ(n, 100);
        xs_sort_freesql(cd_, s);
        EXPECT_EQ(count_files(sub_), 0);
        xs_mgr_done(mgr_);
        // Cleared so that the next makemgr starts empty and TearDown does not free the manager a
        // second time.
        mgr_ = nullptr;
        su_inifile_done(ini_);
        ini_ = nullptr;
    }
}

TEST_F(xs1sort_fx, FailuresTooLongRowAndReadError)
{
    makemgr("MaxMemPerSort=24576\n");
    const int cols[1] = {0};
    const int desc[1] = {0};
    xs_sort_t* s = xs_sort_createsql(cd_, tt_, 1000, true, 1, cols, desc);
    ASSERT_NE(s, nullptr);
    // The payload alone is as long as a page, so the record with its other columns and headers
    // cannot fit one.
    setrow(1, 1, std::string(PS, 'L'));
    su_err_t* err = nullptr;
    EXPECT_EQ(xs_sort_put(cd_, s, tv_, &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), XS_ERR_TOOLONGROW);
    su_err_done(err);
    err = nullptr;
    setrow(1, 1, "short");
    // A row that would fit is refused as well: one failed put ends the sort. The finish below then
    // reports the general 24005, since the row's own error was already handed out by the put.
    EXPECT_EQ(xs_sort_put(cd_, s, tv_, nullptr), 0);
    EXPECT_EQ(xs_sort_finish(cd_, s, &err), 2);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), XS_ERR_SORTFAILED);
    su_err_done(err);
    free_sort(s);

    // A read error in the result, met by next or by positioning at the
    // beginning: NULL or 1 as at the end, and the sort says it failed.
    for (bool positioning : {false, true}) {
        SCOPED_TRACE(positioning ? "gotobegin" : "next");
        s = xs_sort_createsql(cd_, tt_, 1000, true, 1, cols, desc);
        ASSERT_NE(s, nullptr);
        // Each row carries 4 + 4 + 15 bytes of data, so 2000 rows exceed five pages. The result
        // cannot sit in one buffer, and reading on has to go back to the file.
        for (int i = 0; i < 2000; i++) {
            setrow(i, 0, "payload payload");
            ASSERT_EQ(xs_sort_put(cd_, s, tv_, nullptr), 1);
        }
        ASSERT_EQ(finish_all(s), 1);
        int fin;
        int n = 0;
        // Positioning fails once the first page is no longer the buffer.
        while (n < (positioning ? 2000 : 1) && xs_sort_next(cd_, s, &fin) != nullptr) {
            n++;
        }
        EXPECT_FALSE(xs_sort_failed(s, nullptr));
        g_failpread = 1;
        // gotobegin answers 1 even when its read fails, just as next answers NULL both at the end
        // and on an error. Only xs_sort_failed tells the two apart, so a reader has to ask it
        // after the last row.
        if (positioning) {
            EXPECT_EQ(xs_sort_gotobegin(cd_, s), 1);
        } else {
            rs_tval_t* r = nullptr;
            // Rows already in the buffer may still come before a read is needed, so the loop runs
            // until the first NULL; the bound stops it if the error never appears.
            for (int i = 0; i < 2000 && (r = xs_sort_next(cd_, s, &fin)) != nullptr; i++) {
            }
            EXPECT_EQ(r, nullptr);
        }
        // Reads work again from here on, so the NULLs that follow come from the failure the sort
        // remembers and not from new read errors.
        g_failpread = 0;
        expect_failed(s);
        EXPECT_EQ(xs_sort_next(cd_, s, &fin), nullptr);
        EXPECT_EQ(xs_sort_gotobegin(cd_, s), 1);
        EXPECT_EQ(xs_sort_next(cd_, s, &fin), nullptr);
        EXPECT_EQ(xs_sort_gotoend(cd_, s), 1);
        EXPECT_EQ(xs_sort_prev(cd_, s, &fin), nullptr);
        free_sort(s);
    }
}

TEST_F(xs1sort_fx, FailedUnorderedPutFailsTheSort)
{
    // A directory of one page: the unordered rows fill it and the next
    // page is refused.
    ini_ = ini("TmpDir_1=" + sub_ + " 8192\n");
    xs_pagesrc_t src_ = src();
    mgr_ = xs_mgr_init(&src_, ini_, 100);
    ASSERT_NE(mgr_, nullptr);
    rs_sysi_setxsmgr(cd_, mgr_);
    xs_sort_t* s = xs_sort_createsql(cd_, tt_, 1000, true, 0, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    setrow(1, 1, std::string(1000, 'u'));
    su_err_t* err = nullptr;
    int puts = 0;
    // A record is a little over 1000 bytes, so seven of them fit the one page allowed. The refusal
    // must come after them but well before 20 puts, the bound that ends the loop if nothing is
    // refused.
    while (puts < 20 && xs_sort_put(cd_, s, tv_, &err) == 1) {
        puts++;
    }
    ASSERT_LT(puts, 20);
    EXPECT_GE(puts, 7);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), XS_OUTOFCFGDISKSPACE);
    su_err_done(err);
    EXPECT_TRUE(xs_sort_failed(s, nullptr));
    // Failed for good: no more rows, finish reports 24005, reads answer NULL.
    setrow(2, 2, "short");
    EXPECT_EQ(xs_sort_put(cd_, s, tv_, nullptr), 0);
    err = nullptr;
    EXPECT_EQ(xs_sort_finish(cd_, s, &err), 2);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), XS_ERR_SORTFAILED);
    su_err_done(err);
    int fin;
    EXPECT_EQ(xs_sort_next(cd_, s, &fin), nullptr);
    free_sort(s);
    // The page charged to the directory is returned although the sort failed.
    EXPECT_EQ(xs_tf_getdir(mgr_->mg_tfmgr, 0)->d_used, 0u);
}

TEST_F(xs1sort_fx, FiftyThousandRowsWithNullsAtThreeFourSevenAndTwoFiles)
{
    for (int files : {3, 4, 7, 2}) {
        // Each file count sorts the same rows, since the generator below starts from the same
        // seed. Two files are too few for two inputs and an output, yet the result must be just as
        // complete.
        makemgr("MaxMemPerSort=24576\nMaxFilesPerSort=" + std::to_string(files) + "\nMaxRowsPerStep=1000\n");
        const int cols[2] = {0, 1};
        const int desc[2] = {0, 1};
        xs_sort_t* s = xs_sort_createsql(cd_, tt_, 50000, true, 2, cols, desc);
        ASSERT_NE(s, nullptr);
        std::mt19937 rng(1);
        unsigned long long sum_in = 0;
        for (int i = 0; i < 50000; i++) {
            // About one key in ten is NULL and the others share 5000 values, so many rows have
            // equal first keys and the second column has to decide.
            long k = rng() % 10 == 0 ? -1 : (long)(rng() % 5000);
            long k2 = (long)(rng() % 100000);
            std::string payload(rng() % 40, (char)('a' + i % 26));
            // A sum that does not depend on the order of the rows: together with the row count it
            // shows lost, repeated or altered rows after the sort. Adding 7 keeps the term
            // positive for a NULL key, (-1 + 7) * 31 = 186.
            sum_in += (unsigned long long)(k + 7) * 31 + (unsigned long long)k2 + payload.size();
            setrow(k, k2, payload);
            ASSERT_EQ(xs_sort_put(cd_, s, tv_, nullptr), 1);
        }
        std::string trace;
        ASSERT_EQ(finish_all(s, &trace), 1);
        EXPECT_GT(trace.size(), 2u);
        int fin;
        unsigned long long sum_out = 0;
        long pk = -2, pk2 = 0;
        int n = 0;
        for (rs_tval_t* r; (r = xs_sort_next(cd_, s, &fin)) != nullptr; n++) {
            long k = key(cd_, tt_, r, 0), k2 = key(cd_, tt_, r, 1);
            // The first column rises and, among equal keys, the second falls, as desc asks with
            // {0, 1}. Equal pairs are allowed. Starting pk at -2 makes the first row pass even
            // when its key is NULL.
            ASSERT_TRUE(k > pk || (k == pk && k2 <= pk2)) << n;
            pk = k;
            pk2 = k2;
            sum_out += (unsigned long long)(k + 7) * 31 + (unsigned long long)k2 + va_netlen(rs_tval_va(cd_, tt_, r, 2));
        }
        EXPECT_EQ(n, 50000);
        EXPECT_EQ(sum_in, sum_out);
        xs_sort_freesql(cd_, s);
        EXPECT_EQ(count_files(sub_), 0);
        EXPECT_EQ(xs_mem_reserved(mgr_->mg_mem), 0u);
        EXPECT_EQ(xs_mem_allocated(mgr_->mg_mem), 0u);
        xs_mgr_done(mgr_);
        mgr_ = nullptr;
        su_inifile_done(ini_);
        ini_ = nullptr;
    }
}

// The plain form of xs_cmp_vtplfirst, through its pieces: the first fields'
// v-tuples by vtpl_compare, then column 1 by va_compare, reversed when
// flags says so.
int plain_vtplfirst(const void* a, const void* b, void* flags)
{
    // The sorted array holds pointers to records, so a compare receives the address of such a
    // pointer and has to go through it twice.
    const vtpl_t* ta = vtpl_of(*static_cast<const ss_byte_t* const*>(a));
    const vtpl_t* tb = vtpl_of(*static_cast<const ss_byte_t* const*>(b));
    const va_t* fa = vtpl_firstva(ta);
    const va_t* fb = vtpl_firstva(tb);
    // The first field's data is itself a v-tuple, so it is compared field by field and not as a
    // plain string of bytes.
    int c = vtpl_compare(vtpl_of(va_getdataptr(fa)), vtpl_of(va_getdataptr(fb)));
    if (c != 0) {
        return c;
    }
    const vtpl_dir_t* dir = static_cast<const vtpl_dir_t*>(flags);
    c = va_compare(vtpl_nextva(ta, fa), vtpl_nextva(tb, fb));
    return dir[2] != 0 ? -c : c;
}

// Two compares may return different numbers for the same order; only the sign is their contract.
int sign(int c) { return c < 0 ? -1 : c > 0; }

// Key v-tuples of 1 to 4 fields over a small alphabet, so that prefixes,
// equal fields of different lengths, empty fields and equal keys are
// common; now and then a field long enough for the long header.
std::vector<std::vector<ss_byte_t>> random_keys(std::mt19937& rng, int n)
{
    static const ss_byte_t alpha[] = {0, 1, 2, 'a', 0xfe, 0xff};
    std::vector<std::vector<ss_byte_t>> keys;
    for (int i = 0; i < n; i++) {
        if (i > 0 && rng() % 8 == 0) {
            // Copies an earlier key, about one time in eight, so that the second column decides
            // between records often enough to be tested.
            keys.push_back(keys[rng() % keys.size()]);  // an equal key
            continue;
        }
        dynvtpl_t kv = nullptr;
        int nf = 1 + (int)(rng() % 4);
        for (int f = 0; f < nf; f++) {
            // Lengths are 0 to 4, and about once in fifty 260 to 299.
            std::size_t len = rng() % 50 == 0 ? 260 + rng() % 40 : rng() % 5;
            std::vector<ss_byte_t> d(len);
            for (auto& x : d) {
                x = alpha[rng() % sizeof alpha];
            }
            dynva_t va = nullptr;
            dynvtpl_appva(&kv, dynva_setdata(&va, d.data(), (va_index_t)len));
            dynva_free(&va);
        }
        // b points into kv, so the bytes are copied into the vector before kv is freed.
        const ss_byte_t* b = vtpl_bytes(kv);
        keys.emplace_back(b, b + vtpl_grosslen(kv));
        dynvtpl_free(&kv);
    }
    return keys;
}

TEST_F(xs1sort_fx, VtplFirstCompareSortAndMergeAgainstThePlainPath)
{
    std::mt19937 rng(7);
    auto keys = random_keys(rng, 20000);
    // The records as a sort stores them: {key v-tuple, 4 flag bytes, a
    // payload that is not an order column}.
    std::vector<std::vector<ss_byte_t>> recs;
    for (std::size_t i = 0; i < keys.size(); i++) {
        // The first flag byte takes three values and the last one alternates, so records with
        // equal keys mostly differ in column 1 but sometimes tie there too.
        ss_byte_t f[4] = {(ss_byte_t)(rng() % 3), 0, 0, (ss_byte_t)(i & 1)};
        std::string pay(rng() % 12, 'p');
        dynvtpl_t r = nullptr;
        dynva_t va = nullptr;
        dynvtpl_appva(&r, dynva_setdata(&va, keys[i].data(), (va_index_t)keys[i].size()));
        dynvtpl_appva(&r, dynva_setdata(&va, f, 4));
        dynvtpl_appva(&r, dynva_setdata(&va, pay.data(), (va_index_t)pay.size()));
        dynva_free(&va);
        const ss_byte_t* b = vtpl_bytes(r);
        recs.emplace_back(b, b + vtpl_grosslen(r));
        dynvtpl_free(&r);
    }
    for (vtpl_dir_t desc1 : {0, 1}) {
        SCOPED_TRACE(desc1);
        // The directions start at index 1: dir[1] is for the key column and stays ascending,
        // dir[2] is for the flag bytes and takes both values in turn.
        vtpl_dir_t dir[3] = {2, 0, desc1};
        // Pair by pair, the same answers.
        for (int i = 0; i < 600; i++) {
            for (int j = 0; j < 600; j++) {
                const ss_byte_t* a = recs[i].data();
                const ss_byte_t* b = recs[j].data();
                // All 360000 ordered pairs are tried, so each record also meets itself, which must
                // give 0, and each pair is seen from both sides.
                ASSERT_EQ(sign(xs_cmp_vtplfirst(&a, &b, dir)), sign(plain_vtplfirst(&a, &b, dir))) << i << " " << j;
            }
        }
        // The quicksort with the compare in line takes the plain one's steps.
        std::vector<const ss_byte_t*> p1, p2;
        for (std::size_t i = 0; i < 3000; i++) {
            p1.push_back(recs[i].data());
        }
        p2 = p1;
        xs_qsort_vtplfirst(p1.data(), p1.size(), dir);
        xs_qsort(p2.data(), p2.size(), sizeof(ss_byte_t*), plain_vtplfirst, dir);
        // Compares the pointers, not the bytes behind them. Records that compare equal must also
        // end up at the same places, which holds only if both sorts make the same exchanges.
        ASSERT_TRUE(p1 == p2);
    }
    // Whole sorts through runs and a polyphase merge: the same records in
    // the same order with either compare.
    makemgr("MaxMemPerSort=24576\nMaxFilesPerSort=4\nMaxRowsPerStep=1000\n");
    const int cols[2] = {0, 1};
    const int desc[2] = {0, 1};
    std::vector<std::vector<ss_byte_t>> out[2];
    xs_cmp_fn_t cmps[2] = {xs_cmp_vtplfirst, plain_vtplfirst};
    for (int k = 0; k < 2; k++) {
        // The two sorts differ in the compare function alone; rows, settings and order columns are
        // the same.
        xs_sort_t* s = xs_sort_createcd(cd_, tt_, (ss_uint4_t)recs.size(), true, 2, cols, desc, cmps[k]);
        ASSERT_NE(s, nullptr);
        for (auto& r : recs) {
            const vtpl_t* t = vtpl_of(r.data());
            // An attribute's place is found from the one before it, so the three have to be
            // fetched in this order. The sort receives them as separate values and builds its own
            // record.
            const va_t* v0 = vtpl_firstva(t);
            const va_t* v1 = vtpl_nextva(t, v0);
            const va_t* vas[3] = {v0, v1, vtpl_nextva(t, v1)};
            ASSERT_EQ(xs_sort_putvas(s, vas, nullptr), 1);
        }
        std::string trace;
        ASSERT_EQ(finish_all(s, &trace), 1);
        EXPECT_GT(trace.size(), 2u);  // merged in steps
        std::size_t len;
        for (const ss_byte_t* r; (r = xs_sort_nextrecord(s, &len)) != nullptr;) {
            // The record is copied at once, since the pointer is only used until the next call.
            out[k].emplace_back(r, r + len);
        }
        free_sort(s);
    }
    // Without this check two empty results would pass as equal.
    EXPECT_EQ(out[0].size(), recs.size());
    // Whole records are compared, payload included, so ties between equal order columns must fall
    // the same way as well.
    EXPECT_TRUE(out[0] == out[1]);
    for (std::size_t i = 1; i < out[0].size(); i++) {
        const ss_byte_t* a = out[0][i - 1].data();
        const ss_byte_t* b = out[0][i].data();
        // Matches desc above, {0, 1}, so this checks the result against the order asked for and
        // not just one sort against the other.
        vtpl_dir_t dir[3] = {2, 0, 1};
        ASSERT_LE(plain_vtplfirst(&a, &b, dir), 0) << i;
    }
}

// ---- manager and settings ------------------------------------------------------

TEST_F(xs_fx, xs0mgrSettingsAndDirectories)
{
    // The numbering must start at TmpDir_1: a lone TmpDir_2 counts as no directory, and there is
    // no manager.
    su_inifile_t* i = ini("TmpDir_2=" + sub_ + "\n");
    xs_pagesrc_t s = src();
    EXPECT_EQ(xs_mgr_init(&s, i, 100), nullptr);
    su_inifile_done(i);

    for (const char* sep : {" ", ",", "\t"}) {
        i = ini("TmpDir_1=" + sub_ + sep + "10M\nTmpDir_2=" + sub_ + "\nTmpDir_4=" + sub_ + "\n");
        xs_mgr_t* m = xs_mgr_init(&s, i, 100);
        ASSERT_NE(m, nullptr);
        // TmpDir_3 is absent, so the list stops there and TmpDir_4 is not taken.
        EXPECT_EQ(m->mg_tfmgr->tm_ndirs, 2u);
        EXPECT_EQ(xs_tf_getdir(m->mg_tfmgr, 0)->d_maxpages, 1280u);
        // Without a size the limit is what 32 bits can express: 4294967295 / 8192, rounded down,
        // is 524287 pages.
        EXPECT_EQ(xs_tf_getdir(m->mg_tfmgr, 1)->d_maxpages, 524287u);
        // The default share of 25 percent of 4194304 bytes is 1048576 bytes, or 128 pages.
        EXPECT_EQ(xs_mem_maxpages(m->mg_mem), 128u);
        ss_uint4_t v;
        // None of these settings is in the ini file, so the values read here and below are the
        // defaults. 57344 bytes are 7 pages.
        EXPECT_EQ(xs_cfg_maxmempersort(m->mg_cfg, &v), 0);
        EXPECT_EQ(v, 57344u);
        EXPECT_EQ(xs_cfg_maxfilespersort(m->mg_cfg, &v), 0);
        EXPECT_EQ(v, 7u);
        EXPECT_EQ(xs_cfg_maxfilestotal(m->mg_cfg, &v), 0);
        EXPECT_EQ(v, 100u);
        EXPECT_EQ(xs_cfg_maxbytesperstep(m->mg_cfg, &v), 0);
        EXPECT_EQ(v, 8192u);
        EXPECT_EQ(xs_cfg_maxrowsperstep(m->mg_cfg, &v), 0);
        EXPECT_EQ(v, 30u);
        EXPECT_EQ(xs_cfg_maxcacheusepercent(m->mg_cfg, &v), 0);
        EXPECT_EQ(v, 25u);
        xs_mgr_done(m);
        su_inifile_done(i);
    }
    // Sizes past 32 bits are capped; a huge MaxFilesTotal is clamped; a
    // tiny cache gives 3 pages.
    i = ini("TmpDir_1=" + sub_ + " 99999999999\nMaxFilesTotal=100000\nMaxCacheUsePercent=10\n");
    // Ten percent of an 8192-byte cache is 819 bytes, less than a page; the manager still takes a
    // minimum of 3 pages.
    xs_pagesrc_t tiny = src(8192);
    xs_mgr_t* m = xs_mgr_init(&tiny, i, 100);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(xs_tf_getdir(m->mg_tfmgr, 0)->d_maxpages, 524287u);
    // 46656 is 36 to the third power, the number of names that three base-36 digits can tell
    // apart.
    EXPECT_EQ(m->mg_tfmgr->tm_maxfiles, 46656u);
    EXPECT_EQ(xs_mem_maxpages(m->mg_mem), 3u);
    xs_mgr_done(m);
    su_inifile_done(i);
}

TEST_F(xs_fx, xs0mgrSavesTheSettingsInAParameterList)
{
    su_inifile_t* i = ini("TmpDir_1=" + sub_ + " 10M\nTmpDir_2=" + sub_ + "\nMaxFilesPerSort=5\nMaxRowsPerStep=9\n");
    xs_pagesrc_t s = src();
    xs_mgr_t* m = xs_mgr_init(&s, i, 100);
    ASSERT_NE(m, nullptr);
    su_list_t* params = su_param_init();
    xs_mgr_saveini(m, params);
    std::string got;
    su_list_do(params, node) {
        const char* section;
        const char* key;
        const char* value;
        const char* dflt;
        int flags = su_param_getrec(node, &section, &key, &value, &dflt, nullptr);
        // One line per record in list order, so the comparison below also fixes the order in which
        // the settings are saved.
        got += std::string(section) + " " + key + "=" + value + " (" + dflt + ") " + std::to_string(flags) + "\n";
    }
    // The value comes first and the default in parentheses. MaxFilesPerSort, set to 5 in the file,
    // carries other flags than the settings left at their defaults. The directories are listed
    // without the size, and MaxRowsPerStep does not appear although the file sets it.
    EXPECT_EQ(got, "Sorter MaxCacheUsePercent=25 (25) 25\n"
                   "Sorter MaxMemPerSort=57344 (57344) 25\n"
                   "Sorter MaxFilesPerSort=5 (7) 17\n"
                   "Sorter MaxFilesTotal=100 (100) 25\n"
                   "Sorter TmpDir_1=" + sub_ + " () 2\n"
                   "Sorter TmpDir_2=" + sub_ + " () 18\n");
    su_param_done(params);
    xs_mgr_done(m);
    su_inifile_done(i);
}

TEST_F(xs_fx, xs0mgrFatalSettings)
{
    xs_pagesrc_t s = src();
    // The values next to the legal range on either side; 10 and 50 themselves are accepted further
    // down.
    for (int pct : {9, 51}) {
        su_inifile_t* i = ini("TmpDir_1=" + sub_ + "\nMaxCacheUsePercent=" + std::to_string(pct) + "\n");
        // The manager ends the process with status 3, so the call runs in a child process. The
        // pattern is matched against the child's stderr only, hence the dup2 that sends stdout
        // there; the flush before it keeps earlier buffered output from being mixed in.
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                dup2(2, 1);
                (void)xs_mgr_init(&s, i, 100);
            },
            ::testing::ExitedWithCode(3),
            "Illegal value specified for parameter:\n\\[Sorter\\]\nMaxCacheUsePercent=" + std::to_string(pct) +
                "\n\\(legal range is 10 - 50\\)");
        // The message must also reach taverror.out in the current directory. This search is for
        // literal text, so the brackets are not escaped as they are in the pattern above.
        EXPECT_NE(read_all("taverror.out").find("Illegal value specified for parameter:\n[Sorter]\nMaxCacheUsePercent=" +
                                                std::to_string(pct) + "\n(legal range is 10 - 50)\n"),
                  std::string::npos);
        su_inifile_done(i);
    }
    for (int pct : {10, 50}) {
        su_inifile_t* i = ini("TmpDir_1=" + sub_ + "\nMaxCacheUsePercent=" + std::to_string(pct) + "\n");
        xs_mgr_t* m = xs_mgr_init(&s, i, 100);
        EXPECT_NE(m, nullptr);
        xs_mgr_done(m);
        su_inifile_done(i);
    }
    // A configured folder that does not exist ends the process, whereas having no TmpDir_1 at all
    // only means that there is no manager.
    su_inifile_t* i = ini("TmpDir_1=" + dir_ + "/missing\n");
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            (void)xs_mgr_init(&s, i, 100);
        },
        ::testing::ExitedWithCode(3), "Sorter temporary directory: .*/missing does not exist");
    EXPECT_NE(read_all("taverror.out").find("Sorter temporary directory: " + dir_ + "/missing does not exist"),
              std::string::npos);
    su_inifile_done(i);
}

}  // namespace

}  // namespace xs_test
