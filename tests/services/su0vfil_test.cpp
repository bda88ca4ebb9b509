// Tests of the virtual file handles: LRU closing under the budget, permanent
// descriptors, streams under the budget, and the file lock surviving the
// budget's closes of other descriptors.
#include <gtest/gtest.h>

#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssqmem.h"
#include "services/su0vfil.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tav_testutil.h"

namespace su0vfil_test {

namespace {

int vfil_opens = 0;
std::vector<std::string> vfil_log;

int count_open(const char* path, int oflag, mode_t mode)
{
    vfil_opens++;
    return ::open(path, oflag, mode);
}

void vfil_no_sleep(long) {}

void vfil_log_hook(const char* text)
{
    vfil_log.push_back(text);
}

class su0vfil_fx : public ::testing::Test {
protected:
    char dir_[64];
    char old_[1024];

    void SetUp() override
    {
        std::strcpy(dir_, "/tmp/su0vfil_testXXXXXX");
        ASSERT_NE(mkdtemp(dir_), nullptr);
        ASSERT_NE(getcwd(old_, sizeof(old_)), nullptr);
        ASSERT_EQ(chdir(dir_), 0);
        ss_file_hooks_t hooks = {count_open, nullptr, nullptr, vfil_no_sleep, nullptr, nullptr};
        SsFSetTestHooks(&hooks);
        SsDbgSetErrorHook(vfil_log_hook);
        vfil_opens = 0;
        vfil_log.clear();
    }
    void TearDown() override
    {
        SsFSetTestHooks(nullptr);
        SsDbgSetErrorHook(nullptr);
        ASSERT_EQ(chdir(old_), 0);
        ASSERT_EQ(tav_test::remove_tree(dir_), 0);
    }

    // Number of this process's descriptors open on the file name.
    int fds_on(const char* name)
    {
        std::string want = std::string(dir_) + "/" + name;
        int n = 0;
        DIR* d = opendir("/proc/self/fd");
        struct dirent* e;
        while ((e = readdir(d)) != nullptr) {
            char link[1024];
            std::string p = std::string("/proc/self/fd/") + e->d_name;
            ssize_t k = readlink(p.c_str(), link, sizeof(link) - 1);
            if (k > 0) {
                link[k] = '\0';
                n += want == link;
            }
        }
        closedir(d);
        return n;
    }
};

void use(su_vfh_t* f)
{
    su_vfhandle_t* h;
    ss_bfile_t* b = su_vfh_beginaccess(f, &h);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(h, nullptr);
    char c;
    EXPECT_EQ(SsBRead(b, 0, &c, 1), 0);  // the files used here are empty
    su_vfh_endaccess(f, h);
}

TEST_F(su0vfil_fx, GlobalInitFallsBackToThirty)
{
    EXPECT_EQ(su_vfh_globalinit(40), 0);
    EXPECT_EQ(su_vfh_getmaxopen(), 30);
    su_vfh_globaldone();
    EXPECT_EQ(su_vfh_globalinit(38), 1);
    EXPECT_EQ(su_vfh_getmaxopen(), 38);
    su_vfh_globaldone();
    // The budget went back to the process each time.
    int taken = -1;
    EXPECT_EQ(SsFReserveFiles(0, &taken), 1);
    EXPECT_EQ(taken, 0);
}

TEST_F(su0vfil_fx, LeastRecentlyUsedIdleDescriptorIsClosed)
{
    ASSERT_EQ(su_vfh_globalinit(2), 1);
    su_vfh_t* a = su_vfh_init("A", false, 0, 0);
    su_vfh_t* b = su_vfh_init("B", false, 0, 0);
    su_vfh_t* c = su_vfh_init("C", false, 0, 0);
    use(a);
    use(b);
    EXPECT_EQ(fds_on("A") + fds_on("B"), 2);
    use(c);  // the third file closes A's idle descriptor
    EXPECT_EQ(fds_on("A"), 0);
    EXPECT_EQ(fds_on("B"), 1);
    EXPECT_EQ(fds_on("C"), 1);
    use(a);  // and A back closes B's
    EXPECT_EQ(fds_on("A"), 1);
    EXPECT_EQ(fds_on("B"), 0);
    EXPECT_EQ(fds_on("C"), 1);
    EXPECT_EQ(su_vfh_getidle(), 2);
    EXPECT_EQ(su_vfh_getopen(), 2);
    EXPECT_EQ(su_vfh_getpinned(), 0);

    // Two accesses in a row reuse the descriptor: no new open.
    vfil_opens = 0;
    use(a);
    use(a);
    EXPECT_EQ(vfil_opens, 0);

    // Everything lent out: no descriptor can be had.
    su_vfhandle_t *h1, *h2, *h3;
    ASSERT_NE(su_vfh_beginaccess(a, &h1), nullptr);
    ASSERT_NE(su_vfh_beginaccess(c, &h2), nullptr);
    EXPECT_EQ(su_vfh_getpinned(), 2);
    EXPECT_EQ(su_vfh_beginaccess(b, &h3), nullptr);
    EXPECT_EQ(h3, nullptr);
    su_vfh_endaccess(c, h2);
    su_vfh_endaccess(a, h1);

    EXPECT_EQ(su_vfh_flush(a), 1);
    EXPECT_EQ(su_vfh_getidle(), 2);
    su_vfh_closeall(a);
    EXPECT_EQ(fds_on("A"), 0);
    EXPECT_EQ(su_vfh_getidle(), 1);
    EXPECT_STREQ(su_vfh_filename(a), "A");
    EXPECT_FALSE(su_vfh_getflag(a));
    su_vfh_done(a);
    su_vfh_done(b);
    su_vfh_done(c);
    EXPECT_EQ(fds_on("C"), 0);
    EXPECT_EQ(su_vfh_getopen(), 0);
    su_vfh_globaldone();
}

// Lending and returning descriptors is on the road of every block read that
// misses the cache: it must take no memory once the descriptors are open.
TEST_F(su0vfil_fx, AccessPairsAllocateNothing)
{
    constexpr int N = 1000;
    ASSERT_EQ(su_vfh_globalinit(4), 1);
    su_vfh_t* a = su_vfh_init("A", false, 0, 0);
    su_vfh_t* p = su_vfh_init("P", true, 0, 0);
    ASSERT_NE(p, nullptr);
    su_vfhandle_t *h1, *h2, *hp;
    // Warm-up: two descriptors of A, returned h1 first, so h2 is the most
    // recently returned.
    ASSERT_NE(su_vfh_beginaccess(a, &h1), nullptr);
    ASSERT_NE(su_vfh_beginaccess(a, &h2), nullptr);
    su_vfh_endaccess(a, h1);
    su_vfh_endaccess(a, h2);
    use(p);
    vfil_opens = 0;
    std::size_t c0 = SsQmemAllocCount();
    for (int i = 0; i < N; i++) {
        su_vfhandle_t *x, *y;
        if (su_vfh_beginaccess(a, &x) == nullptr || su_vfh_beginaccess(a, &y) == nullptr) {
            ADD_FAILURE() << "no descriptor at pair " << i;
            break;
        }
        su_vfh_endaccess(a, y);
        su_vfh_endaccess(a, x);  // the next pair takes x first again
        if (su_vfh_beginaccess(p, &hp) == nullptr) {
            ADD_FAILURE() << "no permanent descriptor at pair " << i;
            break;
        }
        su_vfh_endaccess(p, hp);
        if (su_vfh_beginaccesspers(p, &hp) == nullptr) {
            ADD_FAILURE() << "permanent descriptor not idle at pair " << i;
            break;
        }
        su_vfh_endaccess(p, hp);
    }
    EXPECT_EQ(SsQmemAllocCount(), c0);
    EXPECT_EQ(vfil_opens, 0);
    EXPECT_EQ(su_vfh_flush(a), 1);
    EXPECT_EQ(su_vfh_flush(p), 1);
    EXPECT_EQ(SsQmemAllocCount(), c0);
    // The lists kept their order: most recently returned first.
    su_vfhandle_t* x;
    ASSERT_NE(su_vfh_beginaccess(a, &x), nullptr);
    EXPECT_EQ(x, h2);
    su_vfh_endaccess(a, x);
    EXPECT_EQ(su_vfh_getidle(), 2);
    EXPECT_EQ(su_vfh_getreserved(), 1);
    EXPECT_EQ(su_vfh_getpinned(), 0);
    EXPECT_EQ(fds_on("A"), 2);
    EXPECT_EQ(fds_on("P"), 1);
    su_vfh_done(a);
    su_vfh_done(p);
    su_vfh_globaldone();
}

// With the budget full, every access of the other file closes the least
// recently used idle descriptor and opens one in its record: the only memory
// taken is what opening the binary file itself takes.
TEST_F(su0vfil_fx, AccessPairsClosingIdleDescriptorsAllocateOnlyTheOpen)
{
    constexpr int N = 200;
    // What one open and close of a binary file takes, measured here.
    std::size_t f0 = SsQmemAllocCount();
    ss_bfile_t* bf = SsBOpen("A", 0, 0);
    ASSERT_NE(bf, nullptr);
    SsBClose(bf);
    std::size_t per_open = SsQmemAllocCount() - f0;

    ASSERT_EQ(su_vfh_globalinit(2), 1);
    su_vfh_t* p = su_vfh_init("P", true, 0, 0);  // one place stays reserved
    ASSERT_NE(p, nullptr);
    su_vfh_t* f[2] = {su_vfh_init("A", false, 0, 0), su_vfh_init("B", false, 0, 0)};
    use(f[0]);
    use(f[1]);  // closes A's descriptor and reuses its record
    EXPECT_EQ(fds_on("A"), 0);
    vfil_opens = 0;
    std::size_t c0 = SsQmemAllocCount();
    for (int i = 0; i < N; i++) {
        su_vfhandle_t* h;
        if (su_vfh_beginaccess(f[i % 2], &h) == nullptr) {
            ADD_FAILURE() << "no descriptor at pair " << i;
            break;
        }
        su_vfh_endaccess(f[i % 2], h);
    }
    EXPECT_EQ(SsQmemAllocCount() - c0, per_open * N);
    EXPECT_EQ(vfil_opens, N);
    EXPECT_EQ(fds_on("A"), 0);  // the last access was B's
    EXPECT_EQ(fds_on("B"), 1);
    EXPECT_EQ(fds_on("P"), 1);
    EXPECT_EQ(su_vfh_getopen(), 2);
    EXPECT_EQ(su_vfh_getidle(), 1);
    for (su_vfh_t* x : f) {
        su_vfh_done(x);
    }
    su_vfh_done(p);
    su_vfh_globaldone();
}

TEST_F(su0vfil_fx, PermanentDescriptors)
{
    ASSERT_EQ(su_vfh_globalinit(1), 1);
    su_vfh_t* a = su_vfh_init("A", true, 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fds_on("A"), 1);
    EXPECT_EQ(su_vfh_getreserved(), 1);
    EXPECT_EQ(su_vfh_init("B", true, 0, 0), nullptr);  // no room for a second one
    EXPECT_EQ(su_vfh_getreserved(), 1);
    su_vfh_t* c = su_vfh_init("C", false, 0, 0);
    su_vfhandle_t* h;
    EXPECT_EQ(su_vfh_beginaccess(c, &h), nullptr);    // the permanent one is never closed
    use(a);                                            // the permanent descriptor is lent
    EXPECT_EQ(fds_on("A"), 1);
    ss_bfile_t* p = su_vfh_beginaccesspers(a, &h);
    ASSERT_NE(p, nullptr);
    su_vfhandle_t* h2;
    EXPECT_EQ(su_vfh_beginaccesspers(a, &h2), nullptr);  // lent out
    su_vfh_endaccess(a, h);
    EXPECT_EQ(su_vfh_beginaccesspers(c, &h2), nullptr);  // has none
    su_vfh_done(c);
    su_vfh_done(a);
    EXPECT_EQ(su_vfh_getreserved(), 0);
    EXPECT_EQ(fds_on("A"), 0);
    // A keep-open file whose file cannot be opened: none, nothing reserved.
    EXPECT_EQ(su_vfh_init("missing", true, SS_BF_READONLY, 0), nullptr);
    EXPECT_EQ(su_vfh_getreserved(), 0);
    su_vfh_globaldone();
}

TEST_F(su0vfil_fx, StreamsCountAgainstTheBudget)
{
    // Without a manager: plain opens.
    EXPECT_EQ(su_vfh_reserve(), 1);
    FILE* s0 = su_vfh_fopen("plain", "w");
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(su_vfh_fileaddr(s0), s0);

    ASSERT_EQ(su_vfh_globalinit(2), 1);
    su_vfh_t* a = su_vfh_init("A", false, 0, 0);
    su_vfh_t* b = su_vfh_init("B", false, 0, 0);
    use(a);
    use(b);
    FILE* s = su_vfh_fopen2("stream", "w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fds_on("A"), 0);  // the least recently used made room
    EXPECT_EQ(fds_on("B"), 1);
    EXPECT_EQ(su_vfh_getreserved(), 1);
    FILE* s2 = su_vfh_fopen("stream2", "w");
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(fds_on("B"), 0);
    EXPECT_EQ(su_vfh_fopen("stream3", "w"), nullptr);  // full, nothing idle
    EXPECT_EQ(su_vfh_getreserved(), 2);
    EXPECT_EQ(su_vfh_fopen("nodir/x", "r"), nullptr);
    EXPECT_EQ(su_vfh_getreserved(), 2);
    EXPECT_EQ(su_vfh_fclose(s2), 0);
    EXPECT_EQ(su_vfh_fclose(s0), 0);  // opened before the manager: holds no place
    EXPECT_EQ(su_vfh_getreserved(), 1);
    use(a);
    EXPECT_EQ(su_vfh_getopen(), 2);
    EXPECT_EQ(su_vfh_fclose(s), 0);
    EXPECT_EQ(su_vfh_getreserved(), 0);
    su_vfh_done(a);
    su_vfh_done(b);
    su_vfh_globaldone();
}

TEST_F(su0vfil_fx, SetMaxOpenClosesIdleDescriptors)
{
    ASSERT_EQ(su_vfh_globalinit(3), 1);
    su_vfh_t* f[3];
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; i++) {
        f[i] = su_vfh_init(names[i], false, 0, 0);
        use(f[i]);
    }
    su_vfh_setmaxopen(1);
    EXPECT_EQ(su_vfh_getmaxopen(), 1);
    EXPECT_EQ(su_vfh_getidle(), 1);
    EXPECT_EQ(fds_on("C"), 1);
    for (su_vfh_t* x : f) {
        su_vfh_done(x);
    }
    su_vfh_globaldone();
}

TEST_F(su0vfil_fx, SizeBorrowsADescriptorAndGivesItBack)
{
    ASSERT_EQ(su_vfh_globalinit(1), 1);
    su_vfh_t* a = su_vfh_init("A", false, 0, 0);
    su_vfh_t* b = su_vfh_init("B", false, 0, 0);
    su_vfhandle_t* h;
    ss_bfile_t* bf = su_vfh_beginaccess(a, &h);
    ASSERT_NE(bf, nullptr);
    ASSERT_EQ(SsBWrite(bf, 0, "12345", 5), 1);
    su_vfh_endaccess(a, h);

    unsigned long size = 0;
    ASSERT_TRUE(su_vfh_size(a, &size));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(su_vfh_getpinned(), 0);
    EXPECT_EQ(su_vfh_getidle(), 1);
    // B's query closes A's idle descriptor and gives its own back.
    ASSERT_TRUE(su_vfh_size(b, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(fds_on("A"), 0);
    EXPECT_EQ(fds_on("B"), 1);
    EXPECT_EQ(su_vfh_getpinned(), 0);
    // With the one descriptor lent out nothing can be had: a failure, not a
    // size of 0.
    bf = su_vfh_beginaccess(b, &h);
    ASSERT_NE(bf, nullptr);
    EXPECT_FALSE(su_vfh_size(a, &size));
    su_vfh_endaccess(b, h);
    su_vfh_done(a);
    su_vfh_done(b);
    su_vfh_globaldone();
}

TEST_F(su0vfil_fx, FailedOpenLendsNothing)
{
    ASSERT_EQ(su_vfh_globalinit(2), 1);
    su_vfh_t* m = su_vfh_init("missing", false, SS_BF_READONLY, 0);
    ASSERT_NE(m, nullptr);
    su_vfhandle_t* h = reinterpret_cast<su_vfhandle_t*>(&h);
    EXPECT_EQ(su_vfh_beginaccess(m, &h), nullptr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(vfil_log.size(), 1u);  // a missing file: one attempt, a refusal is not retried
    EXPECT_EQ(su_vfh_getopen(), 0);
    EXPECT_EQ(su_vfh_getpinned(), 0);
    su_vfh_done(m);
    su_vfh_globaldone();
}

// In a second process: can the whole file be write-locked?
int other_process_locks(const char* name)
{
    pid_t pid = fork();
    if (pid == 0) {
        SsFSetTestHooks(nullptr);
        ss_bfile_t* h = SsBOpen(name, 0, 0);
        int ok = h != nullptr && SsBLock(h, 0, -1, SS_BLOCK_WRITE);
        _exit(h == nullptr ? 2 : ok);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST_F(su0vfil_fx, LockOfThePermanentDescriptorSurvivesBudgetCloses)
{
    ASSERT_EQ(su_vfh_globalinit(3), 1);
    su_vfh_t* db = su_vfh_init("db", true, SS_BF_LOCK, 8192);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(other_process_locks("db"), 0);
    // Two accesses at once: the permanent descriptor and a second one.  Only
    // the permanent one takes the lock, so the second opens without conflict.
    su_vfhandle_t *h1, *h2;
    ASSERT_NE(su_vfh_beginaccess(db, &h1), nullptr);
    ASSERT_NE(su_vfh_beginaccess(db, &h2), nullptr);
    EXPECT_EQ(fds_on("db"), 2);
    su_vfh_endaccess(db, h2);
    su_vfh_endaccess(db, h1);
    EXPECT_TRUE(vfil_log.empty());
    // Other files push the second descriptor of db out of the budget.
    su_vfh_t* x = su_vfh_init("x", false, 0, 0);
    su_vfh_t* y = su_vfh_init("y", false, 0, 0);
    use(x);
    use(y);
    EXPECT_EQ(fds_on("db"), 1);
    EXPECT_EQ(other_process_locks("db"), 0);
    su_vfh_closeall(x);
    EXPECT_EQ(other_process_locks("db"), 0);
    su_vfh_done(x);
    su_vfh_done(y);
    su_vfh_done(db);
    EXPECT_EQ(other_process_locks("db"), 1);
    su_vfh_globaldone();
}

}  // namespace

}  // namespace su0vfil_test
