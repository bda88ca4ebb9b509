// Tests of the page cache: least-recently-used replacement, pinning, write
// counts, new pages at the end of the file, sizes, reset (no writes, the file
// removed and created again exclusively), buffer drop and add, and the
// temporary file's life.
#include "services/su0vmem.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/su0vfil.h"

#include "ssdebug_scratch.h"

namespace su0vmem_test {

namespace {

constexpr std::size_t PS = 4096;

bool g_diskfull = false;
int g_pwrites = 0;  // pwrites asked for, failed ones included

ssize_t full_pwrite(int fd, const void* buf, std::size_t n, off_t off)
{
    g_pwrites++;
    if (g_diskfull) {
        errno = ENOSPC;
        return -1;
    }
    return ::pwrite(fd, buf, n, off);
}

void vmem_no_sleep(long) {}
void quiet(const char*) {}

class su0vmem : public ssdebug_scratch {
protected:
    void SetUp() override
    {
        ssdebug_scratch::SetUp();
        ASSERT_EQ(su_vfh_globalinit(30), 1);
        ss_file_hooks_t hooks = {nullptr, nullptr, full_pwrite, vmem_no_sleep, nullptr, nullptr};
        SsFSetTestHooks(&hooks);
        SsDbgSetErrorHook(quiet);
        g_diskfull = false;
        const char* t = std::getenv("TMPDIR");
        had_tmpdir_ = t != nullptr;
        old_tmpdir_ = t != nullptr ? t : "";
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        if (had_tmpdir_) {
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        g_diskfull = false;
        SsFSetTestHooks(nullptr);
        SsDbgSetErrorHook(nullptr);
        su_vfh_globaldone();
        ssdebug_scratch::TearDown();
    }

    // A file of n pages, page i filled with the byte 'a' + i.
    static void make_file(const char* name, int n)
    {
        int fd = ::open(name, O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < n; i++) {
            std::string page(PS, (char)('a' + i));
            ASSERT_EQ(::write(fd, page.data(), PS), (ssize_t)PS);
        }
        ::close(fd);
    }
    static off_t fsize(const char* name)
    {
        struct stat st;
        return stat(name, &st) == 0 ? st.st_size : -1;
    }
    static int byte_at(const char* name, off_t off)
    {
        int fd = ::open(name, O_RDONLY);
        if (fd < 0) {
            return -1;
        }
        unsigned char c;
        ssize_t k = ::pread(fd, &c, 1, off);
        ::close(fd);
        return k == 1 ? c : -1;
    }
    // Names in the scratch directory that begin with "sv".
    std::vector<std::string> sv_files()
    {
        std::vector<std::string> out;
        DIR* d = opendir(dir_.c_str());
        struct dirent* e;
        while ((e = readdir(d)) != nullptr) {
            if (std::strncmp(e->d_name, "sv", 2) == 0) {
                out.push_back(dir_ + "/" + e->d_name);
            }
        }
        closedir(d);
        return out;
    }
    // Reaches page i and returns its first byte (-1 for none), released clean.
    static int peek(su_vmem_t* vm, int i)
    {
        std::size_t ps;
        char* b = static_cast<char*>(su_vmem_reach(vm, (long)(i * PS), &ps));
        if (b == nullptr) {
            return -1;
        }
        int c = (unsigned char)b[0];
        su_vmem_release(vm, (long)(i * PS), false);
        return c;
    }

    bool had_tmpdir_ = false;
    std::string old_tmpdir_;
};

using su0vmem_death = su0vmem;

}  // namespace

TEST_F(su0vmem, least_recently_used_page_is_replaced)
{
    make_file("f", 4);
    su_vmem_t* vm = su_vmem_open("f", 2, nullptr, PS);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(su_vmem_getsize(vm), 4 * PS);
    EXPECT_EQ(su_vmem_pagesize(vm), PS);
    su_vmem_stat_t st;
    su_vmem_getstats(vm, &st);
    std::size_t ps = 0;
    void* a = su_vmem_reach(vm, 0, &ps);  // A
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ps, PS);
    EXPECT_EQ(static_cast<char*>(a)[0], 'a');
    su_vmem_release(vm, 0, false);
    EXPECT_EQ(peek(vm, 1), 'b');  // B
    EXPECT_EQ(st.vs_misses, 2);
    // C replaces A, the least recently used.
    void* c = su_vmem_reach(vm, (long)(2 * PS), &ps);
    EXPECT_EQ(c, a);
    EXPECT_EQ(static_cast<char*>(c)[0], 'c');
    su_vmem_release(vm, (long)(2 * PS), false);
    EXPECT_EQ(peek(vm, 1), 'b');  // B is still cached
    EXPECT_EQ(st.vs_misses, 3);
    // A comes back in place of C, now the coldest page.
    EXPECT_EQ(peek(vm, 0), 'a');
    EXPECT_EQ(st.vs_misses, 4);
    EXPECT_EQ(peek(vm, 1), 'b');
    EXPECT_EQ(st.vs_misses, 4);
    EXPECT_EQ(st.vs_reaches, 6);
    EXPECT_EQ(st.vs_writes, 0);
    su_vmem_printstats(vm);
    EXPECT_EQ(st.vs_nbuckets, 2);
    EXPECT_EQ(st.vs_nchained, 2);
    EXPECT_FLOAT_EQ(st.vs_hitpct, 100.0f * 2 / 6);
    EXPECT_EQ(su_vmem_closekeep(vm), 1);
}

TEST_F(su0vmem, no_page_while_every_buffer_is_pinned)
{
    make_file("f", 3);
    su_vmem_t* vm = su_vmem_open("f", 2, nullptr, PS);
    ASSERT_NE(vm, nullptr);
    std::size_t ps;
    long addr;
    void* a = su_vmem_reach(vm, 0, &ps);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(su_vmem_reach(vm, (long)PS, &ps), nullptr);
    EXPECT_EQ(su_vmem_reach(vm, (long)(2 * PS), &ps), nullptr);
    EXPECT_EQ(su_vmem_newpage(vm, &addr, &ps), nullptr);
    EXPECT_EQ(su_vmem_getsize(vm), 3 * PS);  // the failed new page added nothing
    // A pinned page reached again stays pinned until released twice.
    EXPECT_EQ(su_vmem_reach(vm, 0, &ps), a);
    su_vmem_release(vm, 0, false);
    EXPECT_EQ(su_vmem_reach(vm, (long)(2 * PS), &ps), nullptr);
    su_vmem_release(vm, 0, false);
    EXPECT_EQ(su_vmem_reach(vm, (long)(2 * PS), &ps), a);
    su_vmem_release(vm, (long)(2 * PS), false);
    su_vmem_release(vm, (long)PS, false);
    EXPECT_EQ(su_vmem_closekeep(vm), 1);
}

TEST_F(su0vmem, dirty_page_is_written_once_when_its_buffer_is_reused)
{
    make_file("f", 4);
    su_vmem_t* vm = su_vmem_open("f", 2, nullptr, PS);
    ASSERT_NE(vm, nullptr);
    su_vmem_stat_t st;
    su_vmem_getstats(vm, &st);
    std::size_t ps;
    char* a = static_cast<char*>(su_vmem_reach(vm, 0, &ps));
    ASSERT_NE(a, nullptr);
    std::memset(a, 'X', PS);
    su_vmem_release(vm, 0, true);
    EXPECT_EQ(peek(vm, 1), 'b');
    EXPECT_EQ(byte_at("f", 0), 'a');  // nothing written yet
    EXPECT_EQ(peek(vm, 2), 'c');      // A's buffer is reused
    EXPECT_EQ(st.vs_writes, 1);
    EXPECT_EQ(byte_at("f", 0), 'X');
    EXPECT_EQ(byte_at("f", PS - 1), 'X');
    EXPECT_EQ(peek(vm, 3), 'd');  // B was clean
    EXPECT_EQ(peek(vm, 0), 'X');
    EXPECT_EQ(peek(vm, 1), 'b');
    EXPECT_EQ(st.vs_writes, 1);
    // Closing without removal writes the dirty pages back.
    a = static_cast<char*>(su_vmem_reach(vm, (long)PS, &ps));
    a[0] = 'Y';
    su_vmem_release(vm, (long)PS, true);
    EXPECT_EQ(su_vmem_closekeep(vm), 1);
    EXPECT_EQ(byte_at("f", PS), 'Y');
}

TEST_F(su0vmem, failed_write_back_keeps_the_page_dirty)
{
    make_file("f", 3);
    su_vmem_t* vm = su_vmem_open("f", 1, nullptr, PS);
    ASSERT_NE(vm, nullptr);
    su_vmem_stat_t st;
    su_vmem_getstats(vm, &st);
    std::size_t ps;
    long addr = -1;
    char* a = static_cast<char*>(su_vmem_reach(vm, 0, &ps));
    a[0] = 'X';
    su_vmem_release(vm, 0, true);
    g_diskfull = true;
    EXPECT_EQ(su_vmem_reach(vm, (long)PS, &ps), nullptr);
    EXPECT_EQ(su_vmem_newpage(vm, &addr, &ps), nullptr);
    EXPECT_EQ(su_vmem_getsize(vm), 3 * PS);
    EXPECT_EQ(peek(vm, 0), 'X');  // still cached
    g_diskfull = false;
    EXPECT_EQ(peek(vm, 1), 'b');
    EXPECT_EQ(byte_at("f", 0), 'X');
    EXPECT_EQ(st.vs_writes, 3);
    // A full disk also refuses the growth of a new page: nothing changes.
    g_diskfull = true;
    EXPECT_EQ(su_vmem_newpage(vm, &addr, &ps), nullptr);
    EXPECT_EQ(su_vmem_getsize(vm), 3 * PS);
    EXPECT_EQ(fsize("f"), (off_t)(3 * PS));
    g_diskfull = false;
    EXPECT_NE(su_vmem_newpage(vm, &addr, &ps), nullptr);
    EXPECT_EQ(addr, (long)(3 * PS));
    su_vmem_release(vm, addr, false);
    EXPECT_EQ(su_vmem_closekeep(vm), 1);
}

TEST_F(su0vmem, new_pages_are_appended_to_a_temporary_file)
{
    su_vmem_t* vm = su_vmem_open(nullptr, 2, nullptr, PS);
    ASSERT_NE(vm, nullptr);
    std::vector<std::string> files = sv_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fsize(files[0].c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(su_vmem_getsize(vm), 0u);
    for (int i = 0; i < 4; i++) {
        long addr = -1;
        std::size_t ps = 0;
        char* b = static_cast<char*>(su_vmem_newpage(vm, &addr, &ps));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(addr, (long)(i * PS));
        EXPECT_EQ(ps, PS);
        EXPECT_EQ(su_vmem_getsize(vm), (i + 1) * PS);
        EXPECT_EQ(fsize(files[0].c_str()), (off_t)((i + 1) * PS));
        std::memset(b, '0' + i, PS);
        su_vmem_release(vm, addr, true);
    }
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(peek(vm, i), '0' + i);
    }
    EXPECT_EQ(su_vmem_closeremove(vm), 1);
    EXPECT_TRUE(sv_files().empty());
}

TEST_F(su0vmem, reset_writes_nothing_and_removes_the_file)
{
    su_vmem_t* vm = su_vmem_open(nullptr, 2, nullptr, PS);
    ASSERT_NE(vm, nullptr);
    std::string name = sv_files().at(0);
    su_vmem_stat_t st;
    su_vmem_getstats(vm, &st);
    long addr;
    std::size_t ps;
    for (int i = 0; i < 2; i++) {
        char* b = static_cast<char*>(su_vmem_newpage(vm, &addr, &ps));
        ASSERT_NE(b, nullptr);
        std::memset(b, 'D', PS);
        su_vmem_release(vm, addr, true);
    }
    su_vmem_reset(vm);
    EXPECT_EQ(st.vs_writes, 0);
    EXPECT_EQ(st.vs_reaches, 0);  // cleared
    EXPECT_EQ(su_vmem_getsize(vm), 0u);
    EXPECT_EQ(fsize(name.c_str()), -1);
    // The next access creates the same file again, empty but for the new page.
    char* b = static_cast<char*>(su_vmem_newpage(vm, &addr, &ps));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(addr, 0);
    EXPECT_EQ(fsize(name.c_str()), (off_t)PS);
    EXPECT_EQ(byte_at(name.c_str(), 0), 0);
    su_vmem_release(vm, addr, false);
    EXPECT_EQ(st.vs_writes, 0);
    EXPECT_EQ(su_vmem_closeremove(vm), 1);
    EXPECT_EQ(fsize(name.c_str()), -1);
}

TEST_F(su0vmem, reset_file_is_never_created_through_a_planted_link)
{
    su_vmem_t* vm = su_vmem_open(nullptr, 1, nullptr, PS);
    ASSERT_NE(vm, nullptr);
    std::string name = sv_files().at(0);
    su_vmem_reset(vm);
    std::string victim = dir_ + "/victim";
    {
        int fd = ::open(victim.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "keep", 4), 4);
        ::close(fd);
    }
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    long addr;
    std::size_t ps;
    EXPECT_EQ(su_vmem_newpage(vm, &addr, &ps), nullptr);
    EXPECT_EQ(su_vmem_getsize(vm), 0u);
    EXPECT_EQ(fsize(victim.c_str()), 4);
    EXPECT_EQ(byte_at(victim.c_str(), 0), 'k');
    su_vmem_closekeep(vm);
    struct stat st;
    EXPECT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(fsize(victim.c_str()), 4);
}

TEST_F(su0vmem, a_grow_step_grows_the_file_once_per_step)
{
    // Five new pages with a step of 4: the file grows at the first and the
    // fifth (one write each), and every page reads back what was written.
    su_vmem_t* vm = su_vmem_open("g", 1, nullptr, PS);
    ASSERT_NE(vm, nullptr);
    su_vmem_setgrowstep(vm, 4);
    std::size_t ps;
    long addr = -1;
    const int grows_at[] = {1, 0, 0, 0, 1};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        g_pwrites = 0;
        char* b = static_cast<char*>(su_vmem_newpage(vm, &addr, &ps));
        ASSERT_NE(b, nullptr);
        // The previous page's write-back, then the growth when due.
        EXPECT_EQ(g_pwrites, (i > 0 ? 1 : 0) + grows_at[i]);
        EXPECT_EQ(addr, (long)(i * PS));
        EXPECT_EQ(su_vmem_getsize(vm), (i + 1) * PS);
        EXPECT_EQ(fsize("g"), (off_t)((i < 4 ? 4 : 8) * PS));
        std::memset(b, 'k' + i, PS);
        su_vmem_release(vm, addr, true);
    }
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(peek(vm, i), 'k' + i);
    }
    // The new page that needs the next step meets a full disk: refused,
    // nothing changes, and it succeeds once there is room.
    for (int i = 5; i < 8; i++) {
        ASSERT_NE(su_vmem_newpage(vm, &addr, &ps), nullptr);
        su_vmem_release(vm, addr, false);
    }
    g_diskfull = true;
    EXPECT_EQ(su_vmem_newpage(vm, &addr, &ps), nullptr);
    EXPECT_EQ(su_vmem_getsize(vm), 8 * PS);
    EXPECT_EQ(fsize("g"), (off_t)(8 * PS));
    g_diskfull = false;
    ASSERT_NE(su_vmem_newpage(vm, &addr, &ps), nullptr);
    EXPECT_EQ(addr, (long)(8 * PS));
    EXPECT_EQ(fsize("g"), (off_t)(12 * PS));
    su_vmem_release(vm, addr, false);
    // Emptied, it starts again with a step.
    su_vmem_reset(vm);
    ASSERT_NE(su_vmem_newpage(vm, &addr, &ps), nullptr);
    EXPECT_EQ(addr, 0);
    EXPECT_EQ(fsize("g"), (off_t)(4 * PS));
    su_vmem_release(vm, addr, false);
    EXPECT_EQ(su_vmem_closeremove(vm), 1);
}

TEST_F(su0vmem, sizes_grow_the_file_and_forget_pages)
{
    make_file("f", 2);
    su_vmem_t* vm = su_vmem_open("f", 2, nullptr, PS);
    ASSERT_NE(vm, nullptr);
    su_vmem_stat_t st;
    su_vmem_getstats(vm, &st);
    EXPECT_EQ(su_vmem_setsize(vm, 5 * PS), 1);
    EXPECT_EQ(su_vmem_getsize(vm), 5 * PS);
    EXPECT_EQ(fsize("f"), (off_t)(5 * PS));
    EXPECT_EQ(su_vmem_setsize(vm, 5 * PS), 1);  // unchanged size: no write
    // A dirty page above the new end is forgotten unwritten.
    std::size_t ps;
    char* b = static_cast<char*>(su_vmem_reach(vm, (long)PS, &ps));
    b[0] = 'Z';
    su_vmem_release(vm, (long)PS, true);
    EXPECT_EQ(su_vmem_setsize(vm, PS), 0);  // files are never shortened
    EXPECT_EQ(su_vmem_getsize(vm), PS);
    EXPECT_EQ(fsize("f"), (off_t)(5 * PS));
    EXPECT_EQ(peek(vm, 0), 'a');
    EXPECT_EQ(peek(vm, 1), 'b');  // read again from the file
    EXPECT_EQ(st.vs_writes, 0);

    EXPECT_EQ(su_vmem_dropabove(vm, 2 * PS), 0);  // beyond the logical size
    b = static_cast<char*>(su_vmem_reach(vm, 0, &ps));
    b[0] = 'Q';
    su_vmem_release(vm, 0, true);
    EXPECT_EQ(su_vmem_dropabove(vm, 0), 1);
    EXPECT_EQ(su_vmem_getsize(vm), 0u);
    EXPECT_EQ(peek(vm, 0), 'a');
    EXPECT_EQ(st.vs_writes, 0);
    EXPECT_EQ(su_vmem_closekeep(vm), 1);
    EXPECT_EQ(byte_at("f", 0), 'a');
}

TEST_F(su0vmem, buffers_dropped_and_added)
{
    su_vmem_t* vm = su_vmem_open("f", 2, nullptr, PS);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(su_vmem_getsize(vm), 0u);  // a missing named file is created
    EXPECT_EQ(fsize("f"), 0);
    long addr;
    std::size_t ps;
    for (int i = 0; i < 3; i++) {
        char* b = static_cast<char*>(su_vmem_newpage(vm, &addr, &ps));
        ASSERT_NE(b, nullptr);
        std::memset(b, 'A' + i, PS);
        su_vmem_release(vm, addr, true);
    }
    EXPECT_EQ(su_vmem_dropbuffers(vm), 1);
    EXPECT_EQ(byte_at("f", 2 * PS), 'C');
    EXPECT_EQ(su_vmem_reach(vm, 0, &ps), nullptr);  // no pages at all

    std::vector<std::vector<char>> mine(3, std::vector<char>(PS));
    void* bufs[3] = {mine[0].data(), mine[1].data(), mine[2].data()};
    su_vmem_addbuffers(vm, 3, bufs);
    su_vmem_stat_t st;
    su_vmem_getstats(vm, &st);
    EXPECT_EQ(st.vs_nbuckets, 3);
    void* got[3];
    for (int i = 0; i < 3; i++) {
        got[i] = su_vmem_reach(vm, (long)(i * PS), &ps);
        ASSERT_NE(got[i], nullptr);
        EXPECT_EQ(static_cast<char*>(got[i])[0], 'A' + i);
    }
    EXPECT_EQ(su_vmem_newpage(vm, &addr, &ps), nullptr);  // three pages, all pinned
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(got[i] == bufs[0] || got[i] == bufs[1] || got[i] == bufs[2]);
        su_vmem_release(vm, (long)(i * PS), false);
    }
    su_vmem_printstats(vm);
    EXPECT_EQ(st.vs_nchained, 3);
    EXPECT_EQ(st.vs_usedbuckets, 3);
    EXPECT_EQ(st.vs_maxchain, 1);
    // Caller buffers go back to the caller: dropping frees only the pages.
    EXPECT_EQ(su_vmem_dropbuffers(vm), 1);
    mine[0][0] = 1;
    su_vmem_addbuffers(vm, 1, bufs);
    EXPECT_EQ(peek(vm, 1), 'B');
    EXPECT_EQ(su_vmem_closekeep(vm), 1);
}

TEST_F(su0vmem, open_failures)
{
    // A named file that cannot be opened.
    EXPECT_EQ(su_vmem_open("nodir/f", 1, nullptr, PS), nullptr);
    // No temporary file can be created in a missing directory.
    setenv("TMPDIR", (dir_ + "/nodir").c_str(), 1);
    EXPECT_EQ(su_vmem_open(nullptr, 1, nullptr, PS), nullptr);
}

TEST_F(su0vmem_death, release_of_an_uncached_page_is_an_assertion)
{
    su_vmem_t* vm = su_vmem_open("f", 1, nullptr, PS);
    ASSERT_NE(vm, nullptr);
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            su_vmem_release(vm, (long)PS, false);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file .*su0vmem.cpp");
    su_vmem_closeremove(vm);
}

}  // namespace su0vmem_test
