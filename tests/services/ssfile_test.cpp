// Tests of the binary file layer: creation mode, open retries, transfers at
// the edges, injected failures with their error-log lines, locks against a
// second process, the descriptor budget, temporary files, and reads served
// from a file's mapping.
#include <gtest/gtest.h>

#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssmem.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tav_testutil.h"

namespace ssfile_test {

namespace {

std::vector<std::string> g_log;   // texts passed to the error hook
int g_sleeps = 0;
long g_slept_ms = 0;

void log_hook(const char* text)
{
    g_log.push_back(text);
}

void sleep_hook(long ms)
{
    g_sleeps++;
    g_slept_ms += ms;
}

// Injected failures: the next g_fail_* calls fail with errno g_errno;
// g_short limits the bytes a single transfer call moves.
int g_fail_write = 0;
int g_fail_read = 0;
int g_fail_open = 0;
int g_intr_write = 0;
std::size_t g_short = 0;
int g_errno = EIO;
int g_opens = 0;

ssize_t hook_pwrite(int fd, const void* buf, std::size_t n, off_t off)
{
    if (g_intr_write > 0) {
        g_intr_write--;
        errno = EINTR;
        return -1;
    }
    if (g_short != 0 && n > g_short) {
        n = g_short;
        ssize_t k = ::pwrite(fd, buf, n, off);
        // A short transfer, followed by a failure when one is due.
        if (g_fail_write > 0) {
            g_short = 0;
        }
        return k;
    }
    if (g_fail_write > 0) {
        g_fail_write--;
        errno = g_errno;
        return -1;
    }
    return ::pwrite(fd, buf, n, off);
}

ssize_t hook_pread(int fd, void* buf, std::size_t n, off_t off)
{
    if (g_fail_read > 0) {
        g_fail_read--;
        errno = g_errno;
        return -1;
    }
    if (g_short != 0 && n > g_short) {
        n = g_short;
    }
    return ::pread(fd, buf, n, off);
}

int hook_open(const char* path, int oflag, mode_t mode)
{
    g_opens++;
    if (g_fail_open > 0) {
        g_fail_open--;
        errno = g_errno;
        return -1;
    }
    return ::open(path, oflag, mode);
}

class ssfile_fx : public ::testing::Test {
protected:
    char dir_[64];
    char old_[1024];

    void SetUp() override
    {
        std::strcpy(dir_, "/tmp/ssfile_testXXXXXX");
        ASSERT_NE(mkdtemp(dir_), nullptr);
        ASSERT_NE(getcwd(old_, sizeof(old_)), nullptr);
        ASSERT_EQ(chdir(dir_), 0);
        g_log.clear();
        g_sleeps = 0;
        g_slept_ms = 0;
        g_fail_write = g_fail_read = g_fail_open = g_intr_write = 0;
        g_short = 0;
        g_errno = EIO;
        g_opens = 0;
        ss_file_hooks_t hooks = {hook_open, hook_pread, hook_pwrite, sleep_hook, nullptr, nullptr};
        SsFSetTestHooks(&hooks);
        SsDbgSetErrorHook(log_hook);
    }

    void TearDown() override
    {
        SsFSetTestHooks(nullptr);
        SsDbgSetErrorHook(nullptr);
        ASSERT_EQ(chdir(old_), 0);
        ASSERT_EQ(tav_test::remove_tree(dir_), 0);
    }
};

std::string file_bytes(const char* name)
{
    std::string s;
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) {
        return s;
    }
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        s.push_back((char)c);
    }
    std::fclose(f);
    return s;
}

TEST_F(ssfile_fx, OpenCreatesEmptyFileWithMode0600)
{
    mode_t old = umask(0);
    ss_bfile_t* h = SsBOpen("new.db", 0, 0);
    umask(old);
    ASSERT_NE(h, nullptr);
    struct stat st;
    ASSERT_EQ(stat("new.db", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(SsBSize(h), 0u);
    EXPECT_EQ(SsBGetErrno(h), 0);
    SsBClose(h);
    EXPECT_TRUE(g_log.empty());
}

// An open the system refuses (no such file, no right, a read-only file
// system, a folder in the file's place) is not tried again: waiting does
// not change it.
TEST_F(ssfile_fx, OpenMissingReadOnlyLogsOneAttempt)
{
    ss_bfile_t* h = SsBOpen("missing.db", SS_BF_READONLY, 0);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(g_log.size(), 1u);
    std::string want = "SsBOpenLocal failed, file 'missing.db', errno = 2, retries = 0, open files = ";
    EXPECT_EQ(g_log[0].compare(0, want.size(), want), 0) << g_log[0];
    EXPECT_EQ(g_sleeps, 0);
    EXPECT_FALSE(SsFExist("missing.db"));
}

// Each errno of a failed open: tried five times one second apart when it
// may pass (descriptors, memory, a busy or failing device), once when it
// is a refusal.
TEST_F(ssfile_fx, OpenRetriesOnlyErrorsThatMayPass)
{
    struct row {
        int err;
        int attempts;
    };
    const row rows[] = {{EMFILE, 5}, {ENFILE, 5}, {ENOMEM, 5}, {EAGAIN, 5},  {EBUSY, 5},
                        {EIO, 5},    {ENOSPC, 5}, {EACCES, 1}, {EPERM, 1},   {EROFS, 1},
                        {EISDIR, 1}, {ENOENT, 1}, {ENOTDIR, 1}, {ELOOP, 1}, {ENAMETOOLONG, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::strerror(r.err));
        g_log.clear();
        g_sleeps = 0;
        g_errno = r.err;
        g_fail_open = 1000;
        ss_bfile_t* h = SsBOpen("refused.db", 0, 0);
        g_fail_open = 0;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(g_log.size(), static_cast<std::size_t>(r.attempts));
        EXPECT_EQ(g_sleeps, r.attempts - 1);
        ss_bfile_failure_t f;
        ASSERT_TRUE(SsBLastFailure(&f));
        EXPECT_STREQ(f.bf_name, "refused.db");
        EXPECT_EQ(f.bf_err, r.err);
    }
}

TEST_F(ssfile_fx, OpenSucceedsOnALaterAttempt)
{
    g_fail_open = 2;
    ss_bfile_t* h = SsBOpen("later.db", 0, 7);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_sleeps, 2);
    EXPECT_EQ(SsBGetErrno(h), 0);
    SsBClose(h);
}

TEST_F(ssfile_fx, TransfersAtTheEdges)
{
    ss_bfile_t* h = SsBOpen("edge.db", 0, 0);
    ASSERT_NE(h, nullptr);
    char buf[16];
    EXPECT_EQ(SsBRead(h, 0, buf, sizeof(buf)), 0);       // at the end: 0 bytes, success
    EXPECT_EQ(SsBWrite(h, 0, "", 0), 1);                  // 0 bytes
    EXPECT_EQ(SsBExtend(h, 8192), 1);
    EXPECT_EQ(SsBSize(h), 8192u);
    EXPECT_EQ(file_bytes("edge.db"), std::string(8192, '\0'));
    EXPECT_EQ(SsBTruncate(h, 10), 0);                     // never shortened
    EXPECT_EQ(SsBSize(h), 8192u);
    EXPECT_EQ(SsBWrite(h, 8190, "abcd", 4), 1);
    EXPECT_EQ(SsBRead(h, 8190, buf, sizeof(buf)), 4);     // short only at the end
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
    EXPECT_EQ(SsBAppend(h, "xyz", 3), 1);
    EXPECT_EQ(SsBSize(h), 8197u);
    EXPECT_EQ(SsBFlush(h), 1);
    SsBClose(h);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(g_sleeps, 0);
}

TEST_F(ssfile_fx, ShortTransfersAndInterruptsMoveAllBytes)
{
    ss_bfile_t* h = SsBOpen("short.db", 0, 0);
    ASSERT_NE(h, nullptr);
    const char data[] = "0123456789abcdefghij";
    g_short = 3;
    g_intr_write = 2;
    EXPECT_EQ(SsBWrite(h, 5, data, 20), 1);
    char buf[32] = {0};
    EXPECT_EQ(SsBRead(h, 5, buf, 20), 20);
    EXPECT_EQ(std::memcmp(buf, data, 20), 0);
    EXPECT_EQ(SsBAppend(h, "ABCDEFG", 7), 1);
    g_short = 0;
    EXPECT_EQ(file_bytes("short.db"), std::string(5, '\0') + "0123456789abcdefghijABCDEFG");
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(g_sleeps, 0);
    SsBClose(h);
}

TEST_F(ssfile_fx, RetriedAppendWritesTheBufferOnceAtTheOldEnd)
{
    ss_bfile_t* h = SsBOpen("append.db", 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(SsBAppend(h, "head", 4), 1);
    // The first attempt moves 3 bytes, then fails; the retry must not leave
    // those 3 bytes in front of a second full copy.
    g_short = 3;
    g_fail_write = 1;
    EXPECT_EQ(SsBAppend(h, "0123456789", 10), 1);
    EXPECT_EQ(file_bytes("append.db"), "head0123456789");
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], "File append write failed, file 'append.db', location = 0, retries = 0, errno = 5\n");
    EXPECT_EQ(g_sleeps, 1);
    EXPECT_EQ(SsBGetErrno(h), 0);
    SsBClose(h);
}

TEST_F(ssfile_fx, FailedWriteLogsEveryAttemptWithTheNameCut)
{
    std::string name(100, 'n');
    ss_bfile_t* h = SsBOpen(name.c_str(), 0, 0);
    ASSERT_NE(h, nullptr);
    g_opens = 0;
    g_fail_write = 5;
    EXPECT_EQ(SsBWrite(h, 100, "abc", 3), 0);
    EXPECT_EQ(SsBGetErrno(h), EIO);
    ASSERT_EQ(g_log.size(), 5u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(g_log[i], "File write failed, file '" + name.substr(0, 80) + "', location = 100, retries = " +
                                std::to_string(i) + ", errno = 5\n");
    }
    EXPECT_EQ(g_sleeps, 4);
    EXPECT_EQ(g_opens, 4);  // a fresh descriptor before every retry
    // The handle still works afterwards.
    EXPECT_EQ(SsBWrite(h, 0, "ok", 2), 1);
    SsBClose(h);
}

TEST_F(ssfile_fx, FailedReadGivesMinusOneAfterFiveAttempts)
{
    ss_bfile_t* h = SsBOpen("read.db", 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(SsBWrite(h, 0, "data", 4), 1);
    char buf[4];
    g_fail_read = 5;
    EXPECT_EQ(SsBRead(h, 0, buf, 4), -1);
    ASSERT_EQ(g_log.size(), 5u);
    EXPECT_EQ(g_log[4], "File read failed, file 'read.db', location = 0, retries = 4, errno = 5\n");
    g_fail_read = 4;
    g_log.clear();
    EXPECT_EQ(SsBRead(h, 0, buf, 4), 4);  // the fifth attempt succeeds
    EXPECT_EQ(g_log.size(), 4u);
    SsBClose(h);
}

TEST_F(ssfile_fx, FailedReopenMakesLaterAttemptsFailAtPositioning)
{
    ss_bfile_t* h = SsBOpen("reopen.db", 0, 0);
    ASSERT_NE(h, nullptr);
    g_fail_write = 1;
    g_fail_open = 1000;  // every reopen fails
    EXPECT_EQ(SsBWrite(h, 8, "x", 1), 0);
    g_fail_open = 0;
    // attempt 0: write failure; its reopen runs five open attempts; attempts
    // 1 to 4 fail at positioning, each followed by another failed reopen.
    std::vector<std::string> io;
    for (const std::string& s : g_log) {
        if (s.compare(0, 4, "File") == 0) {
            io.push_back(s);
        }
    }
    ASSERT_EQ(io.size(), 5u);
    EXPECT_EQ(io[0].compare(0, 18, "File write failed,"), 0);
    EXPECT_EQ(io[1], "File write seek failed, file 'reopen.db', location = 8, retries = 1, errno = 9\n");
    EXPECT_EQ(SsBReopen(h), 1);
    EXPECT_EQ(SsBWrite(h, 8, "x", 1), 1);
    SsBClose(h);
}

TEST_F(ssfile_fx, ClosedDescriptorFailsFlushAndSize)
{
    ss_bfile_t* h = SsBOpen("closed.db", 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(unlink("closed.db"), 0);
    EXPECT_EQ(SsBReopen(h), 0);  // the file is gone: the descriptor stays closed
    g_log.clear();
    EXPECT_EQ(SsBSize(h), 0u);
    EXPECT_EQ(SsBFlush(h), 0);
    EXPECT_EQ(SsBLock(h, 0, -1, SS_BLOCK_WRITE), 0);
    ASSERT_EQ(g_log.size(), 3u);
    EXPECT_EQ(g_log[0], "File size query failed, errno 9, file 'closed.db'");
    EXPECT_EQ(g_log[1], "File flush failed, errno 9, file 'closed.db'");
    EXPECT_EQ(g_log[2], "SsBLock failed, file 'closed.db', errno = 9, fd = -1\n");
    SsBClose(h);
}

// Write-behind hints reach the hint call with the handle's descriptor and
// the range; a handle without a descriptor and an empty range make none; a
// failing hint changes nothing; the call goes back to the system's with
// SsFSetWriteHintHook(nullptr) and with SsFSetTestHooks(nullptr), whose
// hint over written bytes leaves them as they are.
struct hint_call {
    int fd;
    off_t off;
    off_t n;
};
std::vector<hint_call> g_hintcalls;
int hint_hook(int fd, off_t off, off_t n)
{
    g_hintcalls.push_back({fd, off, n});
    errno = EIO;
    return -1;
}

TEST_F(ssfile_fx, WriteBehindHintsGoToTheHintCall)
{
    g_hintcalls.clear();
    SsFSetWriteHintHook(hint_hook);
    ss_bfile_t* h = SsBOpen("hint.db", 0, 0);
    ASSERT_NE(h, nullptr);
    std::string data(3 * 4096, 'h');
    ASSERT_EQ(SsBWrite(h, 0, data.data(), data.size()), 1);
    g_log.clear();
    SsBWriteBehind(h, 4096, 8192);
    SsBWriteBehind(h, 0, 0);
    ASSERT_EQ(g_hintcalls.size(), 1u);
    EXPECT_EQ(g_hintcalls[0].fd, h->fd);
    EXPECT_EQ(g_hintcalls[0].off, 4096);
    EXPECT_EQ(g_hintcalls[0].n, 8192);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(h->err, 0);
    SsFSetWriteHintHook(nullptr);
    SsBWriteBehind(h, 0, data.size());
    SsFSetWriteHintHook(hint_hook);
    SsFSetTestHooks(nullptr);
    SsBWriteBehind(h, 0, data.size());
    EXPECT_EQ(g_hintcalls.size(), 1u);
    EXPECT_EQ(file_bytes("hint.db"), data);
    ss_file_hooks_t hooks = {hook_open, hook_pread, hook_pwrite, sleep_hook, nullptr, nullptr};
    SsFSetTestHooks(&hooks);
    ASSERT_EQ(unlink("hint.db"), 0);
    EXPECT_EQ(SsBReopen(h), 0);
    SsFSetWriteHintHook(hint_hook);
    SsBWriteBehind(h, 0, 4096);
    EXPECT_EQ(g_hintcalls.size(), 1u);
    SsFSetWriteHintHook(nullptr);
    SsBClose(h);
}

TEST_F(ssfile_fx, TraceLinesAtLevelTwo)
{
    int old = ss_debug_level;
    ss_debug_level = 2;
    testing::internal::CaptureStdout();
    ss_bfile_t* h = SsBOpen("trace.db", 0, 0);
    char c;
    EXPECT_EQ(SsBRead(h, 5, &c, 1), 0);
    EXPECT_EQ(SsBWrite(h, 0, "ab", 2), 1);
    EXPECT_EQ(SsBAppend(h, "cd", 2), 1);
    EXPECT_EQ(SsBLock(h, 0, -1, SS_BLOCK_WRITE), 1);
    EXPECT_EQ(SsBFlush(h), 1);
    SsFGlobalFlush();
    SsBClose(h);
    std::string out = testing::internal::GetCapturedStdout();
    ss_debug_level = old;
    const char* want[] = {
        "SsBOpen(\"trace.db\",flags=0)\n", "SsBRead(\"trace.db\",loc=5,bsiz=1)\n",
        "SsBWrite(\"trace.db\",loc=0,bsiz=2)\n", "SsBAppend(\"trace.db\", bsiz=2)\n",
        "SsBLock(\"trace.db\", 0, -1, flags=1)\n", "SsBFlush(\"trace.db\")\n", "SsFGlobalFlush() called\n",
        "SsBClose(\"trace.db\")\n",
    };
    for (const char* w : want) {
        EXPECT_NE(out.find(w), std::string::npos) << w << " in\n" << out;
    }
}

TEST_F(ssfile_fx, ReopenNeverCreates)
{
    ss_bfile_t* h = SsBOpen("gone.db", 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(unlink("gone.db"), 0);
    EXPECT_EQ(SsBReopen(h), 0);
    EXPECT_FALSE(SsFExist("gone.db"));
    SsBClose(h);
}

// Runs fn in a child process and returns its exit status.
template <class F>
int in_child(F fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        SsFSetTestHooks(nullptr);
        ss_file_hooks_t hooks = {nullptr, nullptr, nullptr, sleep_hook, nullptr, nullptr};
        SsFSetTestHooks(&hooks);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// In a second process: open f (must succeed) and try a whole-file write
// lock.  0 = the lock was refused at once with errno 11 logged, 1 = granted.
int child_trylock(const char* f)
{
    ss_bfile_t* h = SsBOpen(f, 0, 0);
    if (h == nullptr) {
        return 10;
    }
    int ok = SsBLock(h, 0, -1, SS_BLOCK_WRITE);
    int err = SsBGetErrno(h);
    SsBClose(h);
    if (ok) {
        return 1;
    }
    std::string log = file_bytes("taverror.out");
    std::string want = std::string("SsBLock failed, file '") + f + "', errno = 11, fd = ";
    return err == EAGAIN && log.find(want) != std::string::npos ? 0 : 11;
}

TEST_F(ssfile_fx, LockRefusedToASecondProcessAndKeptAcrossOtherCloses)
{
    ss_bfile_t* h = SsBOpen("locked.db", SS_BF_LOCK, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(in_child([] { return child_trylock("locked.db"); }), 0);

    // Other descriptors of the same file opened and closed by this process
    // must not drop the lock (open-file-description locks).
    for (int i = 0; i < 3; i++) {
        ss_bfile_t* o = SsBOpen("locked.db", 0, 0);
        ASSERT_NE(o, nullptr);
        char c;
        EXPECT_EQ(SsBRead(o, 0, &c, 1), 0);
        SsBClose(o);
    }
    EXPECT_EQ(in_child([] { return child_trylock("locked.db"); }), 0);

    // A reopen of the locked handle itself (the retry path) keeps the lock.
    EXPECT_EQ(SsBReopen(h), 1);
    EXPECT_EQ(in_child([] { return child_trylock("locked.db"); }), 0);
    EXPECT_EQ(SsBWrite(h, 0, "x", 1), 1);

    // Unlocked, the other process gets it.
    EXPECT_EQ(SsBLock(h, 0, -1, SS_BLOCK_UNLOCK), 1);
    EXPECT_EQ(in_child([] { return child_trylock("locked.db"); }), 1);
    EXPECT_EQ(SsBLock(h, 0, 4096, SS_BLOCK_WRITE), 1);
    EXPECT_EQ(in_child([] { return child_trylock("locked.db"); }), 0);
    SsBClose(h);
    EXPECT_EQ(in_child([] { return child_trylock("locked.db"); }), 1);
}

TEST_F(ssfile_fx, ReadOnlyOpenTakesAReadLock)
{
    ss_bfile_t* w = SsBOpen("ro.db", 0, 0);
    ASSERT_NE(w, nullptr);
    SsBClose(w);
    ss_bfile_t* h = SsBOpen("ro.db", SS_BF_READONLY | SS_BF_LOCK, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(in_child([] { return child_trylock("ro.db"); }), 0);
    // A read lock in the other process is compatible.
    EXPECT_EQ(in_child([] {
                  ss_bfile_t* r = SsBOpen("ro.db", SS_BF_READONLY, 0);
                  int ok = r != nullptr && SsBLock(r, 0, -1, SS_BLOCK_READ);
                  if (r != nullptr) SsBClose(r);
                  return ok ? 0 : 1;
              }),
              0);
    SsBClose(h);
}

TEST(ssfile_budget, ReserveFiles)
{
    int out = -1;
    struct {
        int n;
        int ok;
        int taken;
    } steps[] = {
        {10, 1, 10}, {28, 1, 38}, {1, 0, 38}, {-8, 1, 30}, {9, 0, 30}, {-100, 1, 0}, {38, 1, 38}, {-38, 1, 0},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(SsFReserveFiles(s.n, &out), s.ok) << s.n;
        EXPECT_EQ(out, s.taken) << s.n;
    }
    EXPECT_EQ(SsFSetMaxOpen(39), 0);
    EXPECT_EQ(SsFSetMaxOpen(5), 1);
    EXPECT_EQ(SsFReserveFiles(0, &out), 1);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(SsFSetMaxOpen(0), 1);
}

TEST_F(ssfile_fx, TemporaryFilesAreCreatedAtOnce)
{
    ASSERT_EQ(setenv("TMPDIR", dir_, 1), 0);
    char* a = SsFTmpName("st");
    char* b = SsFTmpName("st");
    char* c = SsFTmpName(nullptr);
    unsetenv("TMPDIR");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_STRNE(a, b);
    std::string pa = std::string(dir_) + "/st";
    EXPECT_EQ(std::string(a).compare(0, pa.size(), pa), 0) << a;
    EXPECT_EQ(std::string(c).compare(0, pa.size(), std::string(dir_) + "/ss"), 0) << c;
    struct stat st;
    ASSERT_EQ(lstat(a, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The name opens the existing file.
    FILE* f = SsFOpen(a, "w+");
    ASSERT_NE(f, nullptr);
    std::fputs("run", f);
    std::fclose(f);
    EXPECT_EQ(file_bytes(a), "run");

    // A link planted under the name is never followed, and nothing is made
    // at its target.
    ASSERT_EQ(unlink(b), 0);
    std::string target = std::string(dir_) + "/target";
    ASSERT_EQ(symlink(target.c_str(), b), 0);
    EXPECT_EQ(SsFOpen(b, "w+"), nullptr);
    EXPECT_EQ(SsBOpen(b, 0, 0), nullptr);
    EXPECT_FALSE(SsFExist(target.c_str()));

    // Removed through SsFRemove, the next open creates it again, exclusively.
    EXPECT_EQ(SsFRemove(a), 1);
    ss_bfile_t* h = SsBOpen(a, 0, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(SsBSize(h), 0u);
    SsBClose(h);
    EXPECT_EQ(SsFRemove(a), 1);
    ASSERT_EQ(symlink(target.c_str(), a), 0);
    g_log.clear();
    EXPECT_EQ(SsBOpen(a, 0, 0), nullptr);
    EXPECT_FALSE(SsFExist(target.c_str()));
    SsMemFree(a);
    SsMemFree(b);
    SsMemFree(c);
}

TEST_F(ssfile_fx, NamedTemporaryFileIsCreatedExclusively)
{
    std::string a = std::string(dir_) + "/sxs00001.000";
    std::string target = std::string(dir_) + "/target";
    ASSERT_EQ(SsFCreateTmp(a.c_str()), 1);
    struct stat st;
    ASSERT_EQ(lstat(a.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An existing name, a file or a link, is never taken over.
    EXPECT_EQ(SsFCreateTmp(a.c_str()), 0);
    EXPECT_EQ(SsFErrno(), EEXIST);
    std::string b = std::string(dir_) + "/sxs00001.001";
    ASSERT_EQ(symlink(target.c_str(), b.c_str()), 0);
    EXPECT_EQ(SsFCreateTmp(b.c_str()), 0);
    EXPECT_FALSE(SsFExist(target.c_str()));
    // Removed, a link planted under the name is not followed by the next open.
    EXPECT_EQ(SsFRemove(a.c_str()), 1);
    ASSERT_EQ(symlink(target.c_str(), a.c_str()), 0);
    EXPECT_EQ(SsBOpen(a.c_str(), 0, 0), nullptr);
    EXPECT_FALSE(SsFExist(target.c_str()));
    // Created again after the link is gone, it opens without being created.
    ASSERT_EQ(unlink(a.c_str()), 0);
    ASSERT_EQ(SsFCreateTmp(a.c_str()), 1);
    ss_bfile_t* h = SsBOpen(a.c_str(), 0, 0);
    ASSERT_NE(h, nullptr);
    SsBClose(h);
}

TEST_F(ssfile_fx, TemporaryNameInAMissingDirectoryIsNone)
{
    ASSERT_EQ(setenv("TMPDIR", "/nonexistent/dir", 1), 0);
    char* a = SsFTmpName("sv");
    unsetenv("TMPDIR");
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(SsFErrno(), ENOENT);
}

TEST_F(ssfile_fx, FileSystemServices)
{
    EXPECT_EQ(SsFExist("f"), 0);
    FILE* f = SsFOpen("f", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(SsFWriteChars("abc", 4, f), 3);  // the terminating zero is left out
    EXPECT_EQ(SsFPadStream(f, 10), 1);
    std::fclose(f);
    EXPECT_EQ(SsFSize("f"), 10u);
    EXPECT_EQ(file_bytes("f"), std::string("abc") + std::string(7, '\0'));
    f = SsFOpen("f", "r+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(SsFTruncateStream(f, 2), 1);
    std::fclose(f);
    EXPECT_EQ(file_bytes("f"), "ab");
    struct stat st;
    ASSERT_EQ(stat("f", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(SsFExist("f"), 1);
    EXPECT_EQ(SsFIsDir("f"), 0);
    EXPECT_EQ(SsFIsDir("."), 1);
    EXPECT_EQ(SsFExist("."), 0);
    EXPECT_EQ(SsFSetMTime("f", 1000000), 1);
    EXPECT_EQ(SsFSetATime("f", 2000000), 1);
    EXPECT_EQ(SsFMTime("f"), 1000000);
    EXPECT_EQ(SsFATime("f"), 2000000);
    EXPECT_EQ(SsFMTime("nope"), -1);
    EXPECT_EQ(SsFSize("nope"), 0u);
    EXPECT_EQ(SsFRename("f", "g"), 1);
    EXPECT_EQ(SsFExist("g"), 1);
    EXPECT_EQ(SsFRemove("g"), 1);
    EXPECT_EQ(SsFRemove("g"), 0);
    EXPECT_EQ(SsFErrno(), ENOENT);

    ASSERT_EQ(mkdir("sub", 0700), 0);
    EXPECT_EQ(SsFChdir("sub"), 1);
    char cwd[1024];
    ASSERT_NE(SsFGetcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(std::string(cwd), std::string(dir_) + "/sub");
    EXPECT_EQ(SsFChdir(".."), 1);
    EXPECT_EQ(SsFChdir("nope"), 0);
    EXPECT_EQ(SsFTruncateSupported(), 1);
    EXPECT_EQ(SsFNoLock(), 0);
}

// ---- transfers through the mapping ---------------------------------------------
// The fixture's hooks without the pread and pwrite hooks: transfers may go
// through the mapping.  The observer counts what the layer reports moved.
long g_seen[2];        // bytes observed read, written
long g_seencalls[2];

void observe_hook(int, bool write, std::size_t n)
{
    g_seen[write ? 1 : 0] += static_cast<long>(n);
    g_seencalls[write ? 1 : 0]++;
}

class ssfile_map : public ssfile_fx {
protected:
    void SetUp() override
    {
        ssfile_fx::SetUp();
        ss_file_hooks_t hooks = {hook_open, nullptr, nullptr, sleep_hook, nullptr, nullptr};
        SsFSetTestHooks(&hooks);
        g_seen[0] = g_seen[1] = g_seencalls[0] = g_seencalls[1] = 0;
        SsFSetObserveHook(observe_hook);
    }
};

// What pread gives for [off, off + n) of a file whose bytes are model.
std::string model_read(const std::string& model, unsigned long off, std::size_t n)
{
    if (off >= model.size()) {
        return std::string();
    }
    return model.substr(off, n);
}

// Random writes (some inside the file, some growing it, some past a hole)
// and reads (some across or past the end), with syncs between them, against
// a model of the bytes and against pread itself: a transfer inside the file
// goes through the mapping, any other one gives what the system call gives,
// and the file holds the model's bytes at the end.  Then with pread and
// pwrite hooks, every transfer is the hooks' again.
TEST_F(ssfile_map, MappedTransfersGiveWhatSystemCallsGive)
{
    ss_bfile_t* h = SsBOpen("map.db", 0, 0);
    ASSERT_NE(h, nullptr);
    int fd = ::open("map.db", O_RDONLY);
    ASSERT_GE(fd, 0);
    std::mt19937 rnd(5);
    std::string model;
    std::vector<char> buf(20000);
    unsigned long reads0 = SsBMappedReads();
    unsigned long writes0 = SsBMappedWrites();
    unsigned long readsinside = 0;
    unsigned long writesinside = 0;
    long seen[2] = {0, 0};
    for (int i = 0; i < 3000; i++) {
        if (i % 250 == 249) {
            // A sync keeps every mapped write, and the mapping serves on.
            ASSERT_EQ(SsBFlush(h), 1);
        }
        unsigned long off = rnd() % (model.size() + 9000);
        std::size_t n = 1 + rnd() % 9000;
        if (rnd() % 3 == 0) {
            std::string bytes(n, '\0');
            for (char& c : bytes) {
                c = static_cast<char>('a' + rnd() % 26);
            }
            ASSERT_EQ(SsBWrite(h, off, bytes.data(), n), 1);
            if (off + n <= model.size()) {
                writesinside++;
            } else {
                model.resize(off + n, '\0');
            }
            model.replace(off, n, bytes);
            seen[1] += static_cast<long>(n);
            continue;
        }
        std::string want = model_read(model, off, n);
        long got = SsBRead(h, off, buf.data(), n);
        ASSERT_EQ(got, static_cast<long>(want.size())) << "read " << i;
        ASSERT_EQ(std::string(buf.data(), want.size()), want) << "read " << i;
        std::vector<char> direct(n);
        ASSERT_EQ(::pread(fd, direct.data(), n, static_cast<off_t>(off)), got);
        ASSERT_EQ(std::memcmp(direct.data(), buf.data(), static_cast<std::size_t>(got)), 0);
        if (off + n <= model.size()) {
            readsinside++;
        }
        seen[0] += got;
    }
    EXPECT_GT(readsinside, 500u);
    EXPECT_GT(writesinside, 300u);
    EXPECT_EQ(SsBMappedReads() - reads0, readsinside);
    EXPECT_EQ(SsBMappedWrites() - writes0, writesinside);
    EXPECT_EQ(g_seen[0], seen[0]);
    EXPECT_EQ(g_seen[1], seen[1]);
    EXPECT_EQ(SsBFlush(h), 1);
    EXPECT_EQ(file_bytes("map.db"), model);

    // Past the first stretch of address space (a sparse file): mapped again.
    const unsigned long far = (64ul << 20) + 12345;
    ASSERT_EQ(SsBWrite(h, far, "far away", 8), 1);
    unsigned long reads1 = SsBMappedReads();
    unsigned long writes1 = SsBMappedWrites();
    ASSERT_EQ(SsBWrite(h, far - 2, "so", 2), 1);
    ASSERT_EQ(SsBRead(h, far - 4, buf.data(), 12), 12);
    EXPECT_EQ(std::string(buf.data(), 12), std::string("\0\0sofar away", 12));
    ASSERT_EQ(SsBRead(h, 100, buf.data(), 10), 10);
    EXPECT_EQ(std::string(buf.data(), 10), model.substr(100, 10));
    EXPECT_EQ(SsBMappedReads() - reads1, 2u);
    EXPECT_EQ(SsBMappedWrites() - writes1, 1u);

    // Hooks on pread and pwrite take every transfer again.
    ss_file_hooks_t hooks = {hook_open, hook_pread, hook_pwrite, sleep_hook, nullptr, nullptr};
    SsFSetTestHooks(&hooks);
    g_fail_read = 1;
    ASSERT_EQ(SsBRead(h, 100, buf.data(), 10), 10);  // failed once, retried
    EXPECT_EQ(std::string(buf.data(), 10), model.substr(100, 10));
    g_fail_write = 1;
    ASSERT_EQ(SsBWrite(h, 100, "0123456789", 10), 1);  // failed once, retried
    EXPECT_EQ(g_sleeps, 2);
    EXPECT_EQ(SsBMappedReads() - reads1, 2u);
    EXPECT_EQ(SsBMappedWrites() - writes1, 1u);
    ASSERT_EQ(::pread(fd, buf.data(), 10, 100), 10);
    EXPECT_EQ(std::string(buf.data(), 10), "0123456789");
    ::close(fd);
    SsBClose(h);
}

// A read-only handle never writes through its mapping: its write fails as
// pwrite's does.
TEST_F(ssfile_map, ReadOnlyHandleWritesNothing)
{
    ss_bfile_t* w = SsBOpen("ro.db", 0, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(SsBWrite(w, 0, "abcdefgh", 8), 1);
    SsBClose(w);
    ss_bfile_t* h = SsBOpen("ro.db", SS_BF_READONLY, 0);
    ASSERT_NE(h, nullptr);
    char buf[8];
    ASSERT_EQ(SsBRead(h, 0, buf, 8), 8);
    unsigned long writes0 = SsBMappedWrites();
    EXPECT_EQ(SsBWrite(h, 0, "ABCD", 4), 0);
    EXPECT_EQ(SsBMappedWrites(), writes0);
    EXPECT_EQ(file_bytes("ro.db"), "abcdefgh");
    SsBClose(h);
}

// A handle opened without mapping reads and writes the same bytes as a
// mapped one, inside the file and past its end, and none of its transfers
// goes through a mapping, also after a reopen.
TEST_F(ssfile_map, UnmappedHandleTransfersBySystemCalls)
{
    ss_bfile_t* h = SsBOpen("nomap.db", SS_BF_NOMAP, 0);
    ASSERT_NE(h, nullptr);
    unsigned long reads0 = SsBMappedReads();
    unsigned long writes0 = SsBMappedWrites();
    std::string model;
    char buf[64];
    struct step {
        const char* what;
        unsigned long off;
        const char* bytes;  // NULL: a read of 16 bytes
    };
    const step steps[] = {
        {"a write growing the file", 0, "0123456789abcdef"},
        {"a write past a hole", 40, "past the hole"},
        {"a write inside the file", 4, "WXYZ"},
        {"a read inside the file", 2, nullptr},
        {"a read across the end", 45, nullptr},
        {"a read past the end", 100, nullptr},
    };
    for (int round = 0; round < 2; round++) {
        for (const step& k : steps) {
            SCOPED_TRACE(k.what);
            if (k.bytes != nullptr) {
                std::size_t n = std::strlen(k.bytes);
                ASSERT_EQ(SsBWrite(h, k.off, k.bytes, n), 1);
                if (k.off + n > model.size()) {
                    model.resize(k.off + n, '\0');
                }
                model.replace(k.off, n, k.bytes);
                continue;
            }
            std::string want = model_read(model, k.off, 16);
            ASSERT_EQ(SsBRead(h, k.off, buf, 16), static_cast<long>(want.size()));
            EXPECT_EQ(std::string(buf, want.size()), want);
        }
        ASSERT_EQ(SsBReopen(h), 1);
    }
    EXPECT_EQ(SsBMappedReads(), reads0);
    EXPECT_EQ(SsBMappedWrites(), writes0);
    EXPECT_EQ(SsBFlush(h), 1);
    EXPECT_EQ(file_bytes("nomap.db"), model);
    SsBClose(h);
}

// A file shortened by another process: the mapped read's fault ends the
// copy, and the read answers as pread does (0 bytes past the new end) with
// no signal reaching the program.  The handle goes through the system calls
// until it is opened again; a write past the new end grows the file again.
TEST_F(ssfile_map, FileShortenedFromOutsideReadsLikePread)
{
    ss_bfile_t* h = SsBOpen("short.db", 0, 0);
    ASSERT_NE(h, nullptr);
    std::string blocks(4 * 8192, '\0');
    for (std::size_t i = 0; i < blocks.size(); i++) {
        blocks[i] = static_cast<char>('A' + i % 23);
    }
    ASSERT_EQ(SsBWrite(h, 0, blocks.data(), blocks.size()), 1);
    char buf[8192];
    unsigned long reads0 = SsBMappedReads();
    ASSERT_EQ(SsBRead(h, 3 * 8192, buf, sizeof buf), 8192);
    EXPECT_EQ(SsBMappedReads() - reads0, 1u);
    ASSERT_EQ(::truncate("short.db", 8192), 0);
    EXPECT_EQ(SsBRead(h, 3 * 8192, buf, sizeof buf), 0);
    EXPECT_EQ(SsBRead(h, 8000, buf, 1000), 192);
    EXPECT_EQ(std::memcmp(buf, blocks.data() + 8000, 192), 0);
    EXPECT_EQ(SsBMappedReads() - reads0, 1u);
    ASSERT_EQ(SsBReopen(h), 1);
    ASSERT_EQ(SsBRead(h, 0, buf, 100), 100);
    EXPECT_EQ(std::memcmp(buf, blocks.data(), 100), 0);
    EXPECT_EQ(SsBMappedReads() - reads0, 2u);

    // The same for a write: shortened again behind the handle's back, the
    // mapped write faults and pwrite writes (and grows the file).
    ASSERT_EQ(SsBWrite(h, 100, "xyz", 3), 1);
    unsigned long writes0 = SsBMappedWrites();
    ASSERT_EQ(::truncate("short.db", 4096), 0);
    ASSERT_EQ(SsBWrite(h, 6000, "late", 4), 1);
    EXPECT_EQ(SsBMappedWrites(), writes0);
    std::string want = blocks.substr(0, 4096) + std::string(6000 - 4096, '\0') + "late";
    want.replace(100, 3, "xyz");
    EXPECT_EQ(file_bytes("short.db"), want);
    EXPECT_TRUE(g_log.empty());
    SsBClose(h);
}

// A disk that fills up under writes into a hole of the file: the mapped
// write that finds no room faults, and the write goes through pwrite, which
// fails as on a full disk (five attempts logged, 0), with no signal
// reaching the program; what was written before reads back.  Needs a small
// file system of its own: skipped where one cannot be mounted.
TEST_F(ssfile_map, DiskFullInAHoleFailsLikePwrite)
{
    ASSERT_EQ(mkdir("small", 0700), 0);
    if (::mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "no small file system can be mounted here (errno " << errno << ")";
    }
    struct unmount_at_end {
        ~unmount_at_end() { (void)::umount2("small", MNT_DETACH); }
    } unmount;
    ss_bfile_t* h = SsBOpen("small/full.db", 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(SsBExtend(h, 1 << 20), 1);  // a hole of a megabyte
    std::string block(8192, 'x');
    unsigned long writes0 = SsBMappedWrites();
    int written = 0;
    int rc = 1;
    for (; written < 128 && rc == 1; written++) {
        block[0] = static_cast<char>('a' + written % 26);
        rc = SsBWrite(h, static_cast<unsigned long>(written) * 8192, block.data(), block.size());
    }
    EXPECT_EQ(rc, 0);
    EXPECT_GT(written, 1);
    EXPECT_EQ(SsBMappedWrites() - writes0, static_cast<unsigned long>(written - 1));
    EXPECT_EQ(g_log.size(), 5u);
    char buf[8192];
    for (int i = 0; i + 1 < written; i++) {
        ASSERT_EQ(SsBRead(h, static_cast<unsigned long>(i) * 8192, buf, sizeof buf), 8192);
        EXPECT_EQ(buf[0], static_cast<char>('a' + i % 26));
        EXPECT_EQ(std::memcmp(buf + 1, block.data() + 1, sizeof buf - 1), 0);
    }
    SsBClose(h);
}

// ---- the write hook ---------------------------------------------------------------
// What the hook was shown, and what it answers: the queued answers in turn
// (ANSWER_ALL: every byte; -1: fail with g_hookerrno), then every byte.
struct hook_call {
    ss_file_write_kind_t kind;
    off_t off;
    std::string bytes;
};
constexpr long ANSWER_ALL = -100;
std::vector<hook_call> g_calls;
std::vector<long> g_answers;
std::string g_subst;  // non-empty: the bytes that land instead
int g_hookerrno = ENOSPC;
int g_fsyncs = 0;

long write_hook(ss_file_write_t* w)
{
    g_calls.push_back({w->kind, w->off, std::string(static_cast<const char*>(w->buf), w->n)});
    long a = ANSWER_ALL;
    if (!g_answers.empty()) {
        a = g_answers.front();
        g_answers.erase(g_answers.begin());
    }
    if (a == -1) {
        errno = g_hookerrno;
        return -1;
    }
    if (!g_subst.empty() && w->kind != SS_FW_SYNC) {
        w->buf = g_subst.data();
    }
    return a == ANSWER_ALL ? static_cast<long>(w->n) : a;
}

int counting_fsync(int fd)
{
    g_fsyncs++;
    return ::fsync(fd);
}

class ssfile_writehook : public ssfile_map {
protected:
    void SetUp() override
    {
        ssfile_map::SetUp();
        g_calls.clear();
        g_answers.clear();
        g_subst.clear();
        g_hookerrno = ENOSPC;
        g_fsyncs = 0;
        ss_file_hooks_t hooks = {hook_open, nullptr, nullptr, sleep_hook, nullptr, counting_fsync};
        SsFSetTestHooks(&hooks);
        SsFSetWriteHook(write_hook);
    }
};

// Each answer of the hook, on each road a write takes: copied into the
// mapping (inside the file), written by pwrite (growing it) and appended.
// The hook sees the bytes before they land and the file then holds exactly
// what it let land, whatever the road; a failed attempt is logged and
// retried through pwrite.  The hook itself never turns the mapping off.
TEST_F(ssfile_writehook, EveryRoadLandsWhatTheHookAnswers)
{
    enum road_t { INSIDE, GROWING, APPEND };
    const std::string before = "ABCDEFGHIJKLMNOP";
    struct road_case {
        road_t road;
        ss_file_write_kind_t kind;
        off_t off;
    } roads[] = {
        {INSIDE, SS_FW_MAPPED, 4},
        {GROWING, SS_FW_PWRITE, 14},
        {APPEND, SS_FW_APPEND, 16},
    };
    struct answer_case {
        const char* name;
        std::vector<long> answers;
        std::string subst;
        std::size_t lands;  // bytes of "wxyz" (or subst) that land
        int rc;
        std::size_t calls;
        std::size_t loglines;
    } answers[] = {
        {"all", {ANSWER_ALL}, "", 4, 1, 1, 0},
        {"more than all", {40}, "", 4, 1, 1, 0},
        {"the first two", {2}, "", 2, 1, 1, 0},
        {"none", {0}, "", 0, 1, 1, 0},
        {"bytes of its own", {ANSWER_ALL}, "1234", 4, 1, 1, 0},
        {"failed once", {-1}, "", 4, 1, 2, 1},
        {"failed every time", {-1, -1, -1, -1, -1}, "", 0, 0, 5, 5},
    };
    for (const road_case& r : roads) {
        for (const answer_case& a : answers) {
            SCOPED_TRACE(std::string(a.name) + ", road " + std::to_string(r.road));
            (void)std::remove("w.db");
            ss_bfile_t* h = SsBOpen("w.db", 0, 0);
            ASSERT_NE(h, nullptr);
            SsFSetWriteHook(nullptr);
            ASSERT_EQ(SsBWrite(h, 0, before.data(), before.size()), 1);
            SsFSetWriteHook(write_hook);
            g_calls.clear();
            g_log.clear();
            g_answers = a.answers;
            g_subst = a.subst;
            unsigned long mapped0 = SsBMappedWrites();
            int rc = r.road == APPEND ? SsBAppend(h, "wxyz", 4) : SsBWrite(h, static_cast<unsigned long>(r.off), "wxyz", 4);
            EXPECT_EQ(rc, a.rc);
            std::string want = before;
            std::string landed = (a.subst.empty() ? std::string("wxyz") : a.subst).substr(0, a.lands);
            if (want.size() < static_cast<std::size_t>(r.off) + a.lands) {
                want.resize(static_cast<std::size_t>(r.off) + a.lands, '\0');
            }
            want.replace(static_cast<std::size_t>(r.off), a.lands, landed);
            EXPECT_EQ(file_bytes("w.db"), want);
            ASSERT_EQ(g_calls.size(), a.calls);
            for (std::size_t i = 0; i < g_calls.size(); i++) {
                // A retry after a refused mapped write goes through pwrite.
                ss_file_write_kind_t k = i > 0 && r.kind == SS_FW_MAPPED ? SS_FW_PWRITE : r.kind;
                EXPECT_EQ(g_calls[i].kind, k) << i;
                EXPECT_EQ(g_calls[i].off, r.off) << i;
                EXPECT_EQ(g_calls[i].bytes, "wxyz") << i;
            }
            EXPECT_EQ(SsBMappedWrites() - mapped0, r.road == INSIDE && a.calls == 1 ? 1u : 0u);
            ASSERT_EQ(g_log.size(), a.loglines);
            for (const std::string& line : g_log) {
                EXPECT_EQ(line.rfind(r.road == APPEND ? "File append write failed" : "File write failed", 0), 0u)
                    << line;
            }
            g_answers.clear();
            // Reads stay mapped with the hook set.
            char buf[4];
            unsigned long reads0 = SsBMappedReads();
            ASSERT_EQ(SsBRead(h, 0, buf, 4), 4);
            EXPECT_EQ(SsBMappedReads() - reads0, 1u);
            SsBClose(h);
        }
    }
}

// Syncs are shown to the hook in their place among the writes, with the
// descriptor; one it fails is not made and is reported as a failed sync.
// SsFSetTestHooks(nullptr) removes the hook.
TEST_F(ssfile_writehook, SyncsAreShownAndCanBeFailed)
{
    ss_bfile_t* h = SsBOpen("s.db", 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(SsBWrite(h, 0, "abcd", 4), 1);
    ASSERT_EQ(SsBFlush(h), 1);
    ASSERT_EQ(SsBWrite(h, 1, "B", 1), 1);
    int fd = ::open("s.db", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(SsFRawFsync(fd), 0);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].kind, SS_FW_PWRITE);
    EXPECT_EQ(g_calls[1].kind, SS_FW_SYNC);
    EXPECT_EQ(g_calls[1].bytes, "");
    EXPECT_EQ(g_calls[2].kind, SS_FW_MAPPED);
    EXPECT_EQ(g_calls[3].kind, SS_FW_SYNC);
    EXPECT_EQ(g_fsyncs, 2);

    g_answers = {-1, -1};
    g_hookerrno = EIO;
    EXPECT_EQ(SsBFlush(h), 0);
    EXPECT_EQ(SsBGetErrno(h), EIO);
    EXPECT_EQ(SsFRawFsync(fd), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(g_fsyncs, 2);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].rfind("File flush failed, errno 5", 0), 0u) << g_log[0];

    SsFSetTestHooks(nullptr);
    g_calls.clear();
    ASSERT_EQ(SsBWrite(h, 2, "C", 1), 1);
    ASSERT_EQ(SsBFlush(h), 1);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(file_bytes("s.db"), "aBCd");
    ::close(fd);
    SsBClose(h);
}

// A fault that is not a mapped transfer's still ends the program.
TEST_F(ssfile_map, OtherBusFaultsStillEndTheProgram)
{
    ss_bfile_t* h = SsBOpen("bus.db", 0, 0);
    ASSERT_NE(h, nullptr);
    char buf[4096] = {};
    ASSERT_EQ(SsBWrite(h, 0, buf, sizeof buf), 1);
    ASSERT_EQ(SsBRead(h, 0, buf, sizeof buf), 4096);  // the fault handler is in place
    SsBClose(h);
    EXPECT_DEATH(
        {
            int fd = ::open("bus.db", O_RDWR);
            void* m = mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
            if (fd < 0 || m == MAP_FAILED || ::ftruncate(fd, 0) != 0) {
                std::_Exit(0);
            }
            std::fprintf(stderr, "touching the lost page\n");
            volatile const char* p = static_cast<const char*>(m);
            (void)p[100];
            std::fprintf(stderr, "still running\n");
            std::_Exit(0);
        },
        "touching the lost page");
}

}  // namespace

}  // namespace ssfile_test
