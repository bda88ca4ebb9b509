// Tests of the split virtual file: the block address map over several
// parts, transfers across parts, growth, the disk-full cut (injected through
// the file layer's write hook), range locks against a second process, the
// backup copy set-up and the utility message codes.
#include "services/su0svfil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/su0msgs.h"
#include "services/su0vfil.h"

#include "ssdebug_scratch.h"

namespace su0svfil_test {

namespace {

constexpr std::size_t BS = 8192;

// Injected disk limits: writes to the file (by inode) beyond limit bytes
// fail with ENOSPC; a write that starts below the limit moves the bytes up
// to it first, as a filling disk does.
struct disk_limit {
    dev_t dev;
    ino_t ino;
    off_t limit;
};
std::vector<disk_limit> g_limits;

ssize_t limited_pwrite(int fd, const void* buf, std::size_t n, off_t off)
{
    struct stat st;
    if (fstat(fd, &st) == 0) {
        for (const disk_limit& l : g_limits) {
            if (l.dev == st.st_dev && l.ino == st.st_ino && off + (off_t)n > l.limit) {
                if (off < l.limit) {
                    return ::pwrite(fd, buf, (std::size_t)(l.limit - off), off);
                }
                errno = ENOSPC;
                return -1;
            }
        }
    }
    return ::pwrite(fd, buf, n, off);
}

void no_sleep(long) {}

// Syncs per file (by base name of the descriptor's path); a file named in
// g_failsync has its syncs fail with EIO.
std::map<std::string, int> g_syncs;
std::string g_failsync;

std::string fd_basename(int fd)
{
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof(path) - 1);
    if (n < 0) {
        return "";
    }
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

int svfil_counting_fsync(int fd)
{
    std::string name = fd_basename(fd);
    g_syncs[name]++;
    if (name == g_failsync) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

std::vector<std::string> g_errlog;
void err_hook(const char* text)
{
    g_errlog.push_back(text);
}

class su0svfil : public ssdebug_scratch {
protected:
    void SetUp() override
    {
        ssdebug_scratch::SetUp();
        ASSERT_EQ(su_vfh_globalinit(30), 1);
        ss_file_hooks_t hooks = {nullptr, nullptr, limited_pwrite, no_sleep, nullptr, svfil_counting_fsync};
        SsFSetTestHooks(&hooks);
        SsDbgSetErrorHook(err_hook);
        g_limits.clear();
        g_errlog.clear();
        g_syncs.clear();
        g_failsync.clear();
    }
    void TearDown() override
    {
        SsFSetTestHooks(nullptr);
        SsDbgSetErrorHook(nullptr);
        g_limits.clear();
        su_vfh_globaldone();
        ssdebug_scratch::TearDown();
    }

    // Limits writes to file name (which must exist) to limit bytes.
    static void limit(const char* name, off_t lim)
    {
        struct stat st;
        ASSERT_EQ(stat(name, &st), 0);
        g_limits.push_back({st.st_dev, st.st_ino, lim});
    }
    static off_t fsize(const char* name)
    {
        struct stat st;
        return stat(name, &st) == 0 ? st.st_size : -1;
    }
    static void touch(const char* name, std::size_t bytes)
    {
        int fd = ::open(name, O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::string fill(bytes, 'x');
        ASSERT_EQ(::write(fd, fill.data(), bytes), (ssize_t)bytes);
        ::close(fd);
    }
    // Block b's content: every byte is its address's low byte plus 1.
    static std::vector<char> block(unsigned long b, std::size_t n = 1)
    {
        std::vector<char> v(n * BS);
        for (std::size_t i = 0; i < n; i++) {
            std::memset(v.data() + i * BS, (char)(b + i + 1), BS);
        }
        return v;
    }
    // The first byte at off of a physical file, or -1.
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

    // A file of parts with the given maximums in blocks, named p1, p2, ...
    su_svf_t* make(std::initializer_list<long> maxblocks, bool keepopen = false, int flags = 0)
    {
        su_svf_t* svf = su_svf_init(BS, flags);
        int k = 1;
        for (long m : maxblocks) {
            char name[16];
            std::snprintf(name, sizeof(name), "p%d", k);
            EXPECT_EQ(su_svf_addfile2(svf, name, m * (long)BS, keepopen, 10 * k), 0);
            k++;
        }
        return svf;
    }
};

using su0svfil_errors = su0svfil;
using su0svfil_diskfull = su0svfil;
using su0svfil_lock = su0svfil;
using su0svfil_copy = su0svfil;

}  // namespace

TEST_F(su0svfil, address_map_over_three_parts)
{
    su_svf_t* svf = make({4, 8, 2});
    EXPECT_EQ(su_svf_getsize(svf), 0u);
    struct {
        unsigned long block;
        int index;
        long device;
        const char* name;
    } cases[] = {
        {0, 1, 10, "p1"},  {3, 1, 10, "p1"},  {4, 2, 20, "p2"},     {5, 2, 20, "p2"},
        {11, 2, 20, "p2"}, {12, 3, 30, "p3"}, {13, 3, 30, "p3"},    {14, -1, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(su_svf_partindex(svf, c.block), c.index);
        EXPECT_EQ(su_svf_partdevice(svf, c.block), c.device);
        if (c.name != nullptr) {
            EXPECT_STREQ(su_svf_partname(svf, c.block), c.name);
            EXPECT_NE(su_svf_blockpart(svf, c.block), nullptr);
        } else {
            EXPECT_EQ(su_svf_partname(svf, c.block), nullptr);
            EXPECT_EQ(su_svf_blockpart(svf, c.block), nullptr);
        }
    }
    EXPECT_EQ(su_svf_blockpart(svf, 5)->sp_first, 4u);
    EXPECT_EQ(su_svf_blockpart(svf, 12)->sp_first, 12u);

    // Extending to 6 blocks fills part 1 and starts part 2.
    ASSERT_EQ(su_svf_extendsize(svf, 6), 0);
    EXPECT_EQ(su_svf_getsize(svf), 6u);
    EXPECT_EQ(fsize("p1"), 32768);
    EXPECT_EQ(fsize("p2"), 16384);
    EXPECT_EQ(fsize("p3"), 0);
    // Block 5 lives in part 2 at byte 8192.
    ASSERT_EQ(su_svf_write(svf, 5, block(5).data(), BS), 0);
    EXPECT_EQ(byte_at("p2", 8192), 6);
    EXPECT_EQ(byte_at("p2", 8192 + BS - 1), 6);
    su_svf_done(svf);
}

TEST_F(su0svfil, transfers_cross_parts_and_writes_extend_first)
{
    su_svf_t* svf = make({4, 8, 2});
    // Two blocks across the first boundary, written past the end.
    std::vector<char> two = block(3, 2);
    ASSERT_EQ(su_svf_write(svf, 3, two.data(), two.size()), 0);
    EXPECT_EQ(su_svf_getsize(svf), 5u);
    EXPECT_EQ(byte_at("p1", 3 * BS), 4);
    EXPECT_EQ(byte_at("p2", 0), 5);
    EXPECT_EQ(fsize("p2"), (off_t)BS);
    // A write far past the end covers every block up to it, into part 3.
    ASSERT_EQ(su_svf_write(svf, 12, block(12).data(), BS), 0);
    EXPECT_EQ(su_svf_getsize(svf), 13u);
    EXPECT_EQ(fsize("p2"), (off_t)(8 * BS));
    EXPECT_EQ(fsize("p3"), (off_t)BS);
    EXPECT_EQ(byte_at("p3", 0), 13);

    std::vector<char> back(2 * BS);
    std::size_t nread = 0;
    ASSERT_EQ(su_svf_read(svf, 3, back.data(), back.size(), &nread), 0);
    EXPECT_EQ(nread, 2 * BS);
    EXPECT_EQ(back, two);
    // Blocks the extension made and nobody wrote read as zeros.
    ASSERT_EQ(su_svf_read(svf, 8, back.data(), BS, &nread), 0);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(su_svf_flush(svf), 0);
    su_svf_done(svf);
}

TEST_F(su0svfil, flush_syncs_every_written_part_once_even_after_the_budget_closed_it)
{
    // With a budget of one descriptor, writing part 2 closes the descriptor
    // that wrote part 1: part 1 has nothing idle left when the flush comes.
    su_vfh_setmaxopen(1);
    su_svf_t* svf = make({4, 8, 2});
    ASSERT_EQ(su_svf_write(svf, 0, block(0).data(), BS), 0);
    ASSERT_EQ(su_svf_write(svf, 5, block(5).data(), BS), 0);
    EXPECT_EQ(su_vfh_getopen(), 1);
    g_syncs.clear();
    EXPECT_EQ(su_svf_flush(svf), 0);
    EXPECT_EQ(g_syncs, (std::map<std::string, int>{{"p1", 1}, {"p2", 1}}));

    // Nothing written since: nothing to sync.
    g_syncs.clear();
    EXPECT_EQ(su_svf_flush(svf), 0);
    EXPECT_TRUE(g_syncs.empty());

    // A part extended (not written) counts as written; part 3 was never
    // touched and is left alone.
    ASSERT_EQ(su_svf_extendsize(svf, 7), 0);
    EXPECT_EQ(su_svf_flush(svf), 0);
    EXPECT_EQ(g_syncs, (std::map<std::string, int>{{"p2", 1}}));
    su_svf_done(svf);
    su_vfh_setmaxopen(30);  // the manager gives its budget back to the process
}

TEST_F(su0svfil, failed_sync_is_reported_and_tried_again)
{
    su_svf_t* svf = make({4, 8});
    ASSERT_EQ(su_svf_write(svf, 3, block(3, 2).data(), 2 * BS), 0);
    g_failsync = "p2";
    EXPECT_EQ(su_svf_flush(svf), SU_ERR_FILE_WRITE_FAILURE);
    EXPECT_EQ(g_syncs, (std::map<std::string, int>{{"p1", 1}, {"p2", 1}}));
    ASSERT_FALSE(g_errlog.empty());
    EXPECT_NE(g_errlog.back().find("File flush failed, errno 5, file 'p2'"), std::string::npos)
        << g_errlog.back();
    // The part that failed stays unsynced; the one that succeeded does not.
    g_syncs.clear();
    g_failsync.clear();
    EXPECT_EQ(su_svf_flush(svf), 0);
    EXPECT_EQ(g_syncs, (std::map<std::string, int>{{"p2", 1}}));
    su_svf_done(svf);
}

TEST_F(su0svfil, undo_puts_back_what_the_writes_replaced_newest_first)
{
    su_svf_t* svf = make({4, 8});
    ASSERT_EQ(su_svf_write(svf, 0, block(0, 6).data(), 6 * BS), 0);
    std::vector<char> before(6 * BS);
    std::size_t nread = 0;
    ASSERT_EQ(su_svf_read(svf, 0, before.data(), before.size(), &nread), 0);

    su_svf_undobegin(svf, 1 << 20);
    // Block 1 twice, a partial block, a write across the parts' boundary and
    // one that grows the file.
    ASSERT_EQ(su_svf_write(svf, 1, block(40).data(), BS), 0);
    ASSERT_EQ(su_svf_write(svf, 1, block(41).data(), BS), 0);
    ASSERT_EQ(su_svf_writelocked(svf, 2, "abc", 3), 11000);  // no permanent descriptor: nothing written
    ASSERT_EQ(su_svf_write(svf, 2, "abc", 3), 0);
    ASSERT_EQ(su_svf_write(svf, 3, block(42, 2).data(), 2 * BS), 0);
    ASSERT_EQ(su_svf_write(svf, 5, block(43, 3).data(), 3 * BS), 0);
    EXPECT_EQ(su_svf_getsize(svf), 8u);
    g_syncs.clear();
    ASSERT_EQ(su_svf_undo(svf), 0);
    EXPECT_EQ(svf->svf_undo, nullptr);
    // The file keeps its new blocks (files are never shortened); every
    // byte it had is back.
    EXPECT_EQ(su_svf_getsize(svf), 8u);
    std::vector<char> after(6 * BS);
    ASSERT_EQ(su_svf_read(svf, 0, after.data(), after.size(), &nread), 0);
    EXPECT_TRUE(after == before);
    EXPECT_FALSE(g_syncs.empty());

    // Writes after the end are kept; an ended record puts nothing back.
    su_svf_undobegin(svf, 1 << 20);
    ASSERT_EQ(su_svf_write(svf, 0, block(50).data(), BS), 0);
    su_svf_undoend(svf);
    EXPECT_EQ(byte_at("p1", 0), 51);
    EXPECT_EQ(su_svf_undo(svf), SU_ERR_FILE_WRITE_FAILURE);

    // A record that would keep more than its limit gives up: the undo
    // refuses and the writes stay.
    su_svf_undobegin(svf, 2 * BS);
    ASSERT_EQ(su_svf_write(svf, 0, block(60).data(), BS), 0);
    ASSERT_EQ(su_svf_write(svf, 1, block(61, 2).data(), 2 * BS), 0);
    EXPECT_EQ(su_svf_undo(svf), SU_ERR_FILE_WRITE_FAILURE);
    EXPECT_EQ(byte_at("p1", 0), 61);
    EXPECT_EQ(byte_at("p1", BS), 62);
    su_svf_done(svf);
}

TEST_F(su0svfil, append_fills_parts_in_order_and_reopen_keeps_the_map)
{
    su_svf_t* svf = make({2, 4});
    std::vector<char> data = block(0, 3);
    ASSERT_EQ(su_svf_append(svf, data.data(), BS + 100), 0);
    EXPECT_EQ(su_svf_getsize(svf), 1u);  // a partial block does not count
    ASSERT_EQ(su_svf_append(svf, data.data() + BS + 100, 2 * BS - 100), 0);
    EXPECT_EQ(su_svf_getsize(svf), 3u);
    EXPECT_EQ(fsize("p1"), (off_t)(2 * BS));
    EXPECT_EQ(fsize("p2"), (off_t)BS);
    su_svf_done(svf);

    // Opened again, the parts' sizes give the same map.
    svf = make({2, 4});
    EXPECT_EQ(su_svf_getsize(svf), 3u);
    EXPECT_EQ(su_svf_partindex(svf, 2), 2);
    std::vector<char> back(3 * BS);
    std::size_t nread;
    ASSERT_EQ(su_svf_read(svf, 0, back.data(), back.size(), &nread), 0);
    EXPECT_EQ(back, data);
    su_svf_done(svf);
}

TEST_F(su0svfil_errors, codes_of_the_operations)
{
    su_svf_t* svf = make({4, 8});
    ASSERT_EQ(su_svf_extendsize(svf, 6), 0);
    std::vector<char> buf(3 * BS);
    std::size_t nread = 99;

    EXPECT_EQ(su_svf_read(svf, 6, buf.data(), BS, &nread), SU_ERR_FILE_READ_ILLEGAL_ADDR);
    EXPECT_EQ(nread, 0u);
    EXPECT_EQ(su_svf_read(svf, 5, buf.data(), 3 * BS, &nread), SU_ERR_FILE_READ_EOF);
    EXPECT_EQ(nread, BS);
    EXPECT_EQ(su_svf_addfile(svf, "p2", 8 * (long)BS, false), SU_ERR_DUPLICATE_FILENAME);
    // A maximum that holds no whole block is a configuration error, not an
    // assertion.
    EXPECT_EQ(su_svf_addfile(svf, "small", (long)BS - 1, false), SU_ERR_FILE_WRITE_CFG_EXCEEDED);
    EXPECT_EQ(su_svf_addfile(svf, "zero", 0, false), SU_ERR_FILE_WRITE_CFG_EXCEEDED);
    // A part whose file cannot be opened (its directory is missing).
    EXPECT_EQ(su_svf_addfile(svf, "nodir/p3", 8 * (long)BS, false), SU_ERR_FILE_OPEN_FAILURE);
    EXPECT_EQ(su_svf_addfile(svf, "nodir/p3", 8 * (long)BS, true), SU_ERR_FILE_OPEN_FAILURE);
    // Beyond every part's maximum.
    EXPECT_EQ(su_svf_write(svf, 12, buf.data(), BS), SU_ERR_FILE_WRITE_CFG_EXCEEDED);
    EXPECT_EQ(su_svf_extendsize(svf, 13), SU_ERR_FILE_WRITE_CFG_EXCEEDED);
    EXPECT_EQ(su_svf_getsize(svf), 12u);  // grown as far as the parts reach
    EXPECT_EQ(su_svf_append(svf, buf.data(), 1), SU_ERR_FILE_WRITE_CFG_EXCEEDED);
    EXPECT_EQ(su_svf_lock(svf, 12, 1), SU_ERR_FILE_WRITE_CFG_EXCEEDED);
    // A file without parts has no room at all.
    su_svf_t* empty = su_svf_init(BS, 0);
    EXPECT_EQ(su_svf_extendsize(empty, 1), SU_ERR_FILE_WRITE_CFG_EXCEEDED);
    EXPECT_EQ(su_svf_read(empty, 0, buf.data(), BS, &nread), SU_ERR_FILE_READ_ILLEGAL_ADDR);
    su_svf_done(empty);
    su_svf_done(svf);
}

TEST_F(su0svfil_errors, readonly_file_refuses_growth)
{
    touch("p1", 2 * BS);
    su_svf_t* svf = su_svf_init(BS, SU_SVF_READONLY);
    ASSERT_EQ(su_svf_addfile(svf, "p1", 4 * (long)BS, false), 0);
    EXPECT_NE(su_svf_readonly(svf), 0);
    EXPECT_EQ(su_svf_getblocksize(svf), BS);
    EXPECT_EQ(su_svf_getsize(svf), 2u);
    std::vector<char> buf(BS);
    std::size_t nread;
    EXPECT_EQ(su_svf_read(svf, 1, buf.data(), BS, &nread), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(su_svf_write(svf, 0, buf.data(), BS), SU_ERR_FILE_WRITE_FAILURE);
    EXPECT_NE(su_svf_write(svf, 2, buf.data(), BS), 0);
    EXPECT_EQ(fsize("p1"), (off_t)(2 * BS));
    su_svf_done(svf);
}

TEST_F(su0svfil_errors, message_rows_of_the_codes)
{
    struct {
        int code;
        const char* name;
        const char* text;
    } rows[] = {
        {SU_ERR_FILE_OPEN_FAILURE, "SU_ERR_FILE_OPEN_FAILURE", "File open failure"},
        {SU_ERR_FILE_WRITE_FAILURE, "SU_ERR_FILE_WRITE_FAILURE", "File write failure"},
        {SU_ERR_FILE_WRITE_DISK_FULL, "SU_ERR_FILE_WRITE_DISK_FULL", "File write failed, disk full"},
        {SU_ERR_FILE_WRITE_CFG_EXCEEDED, "SU_ERR_FILE_WRITE_CFG_EXCEEDED",
         "File write failed, configuration exceeded"},
        {SU_ERR_FILE_READ_FAILURE, "SU_ERR_FILE_READ_FAILURE", "File read failure"},
        {SU_ERR_FILE_READ_EOF, "SU_ERR_FILE_READ_EOF", "File read beyond end of file"},
        {SU_ERR_FILE_READ_ILLEGAL_ADDR, "SU_ERR_FILE_READ_ILLEGAL_ADDR", "File read failed, illegal file address"},
        {SU_ERR_FILE_LOCK_FAILURE, "SU_ERR_FILE_LOCK_FAILURE", "File lock failure"},
        {SU_ERR_FILE_UNLOCK_FAILURE, "SU_ERR_FILE_UNLOCK_FAILURE", "File unlock failure"},
        {SU_ERR_FILE_FREELIST_CORRUPT, "SU_ERR_FILE_FREELIST_CORRUPT", "File free block list corrupted"},
        {SU_ERR_TOO_LONG_FILENAME, "SU_ERR_TOO_LONG_FILENAME", "Too long file name"},
        {SU_ERR_DUPLICATE_FILENAME, "SU_ERR_DUPLICATE_FILENAME", "Duplicate file name specification"},
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(su_err_codename(r.code), r.name);
        EXPECT_STREQ(su_err_codetext(r.code), r.text);
    }
}

TEST_F(su0svfil_diskfull, extension_cuts_a_full_part_and_moves_later_blocks_down)
{
    su_svf_t* svf = make({4, 8});
    ASSERT_EQ(su_svf_extendsize(svf, 3), 0);
    limit("p1", 3 * BS);  // part 1's disk holds no more than 3 blocks
    ASSERT_EQ(su_svf_extendsize(svf, 6), 0);
    EXPECT_EQ(su_svf_getsize(svf), 6u);
    EXPECT_EQ(fsize("p1"), (off_t)(3 * BS));
    EXPECT_EQ(fsize("p2"), (off_t)(3 * BS));
    EXPECT_EQ(su_svf_partindex(svf, 2), 1);
    EXPECT_EQ(su_svf_partindex(svf, 3), 2);
    EXPECT_EQ(su_svf_partindex(svf, 7), 2);
    EXPECT_EQ(su_svf_partindex(svf, 10), 2);
    EXPECT_EQ(su_svf_partindex(svf, 11), -1);
    EXPECT_EQ(su_svf_blockpart(svf, 3)->sp_first, 3u);
    EXPECT_FALSE(g_errlog.empty());  // the failed write was logged

    // Block 3 now lives at the start of part 2.
    ASSERT_EQ(su_svf_write(svf, 3, block(3).data(), BS), 0);
    EXPECT_EQ(byte_at("p2", 0), 4);
    // Block 14 lies past every maximum.
    EXPECT_EQ(su_svf_write(svf, 14, block(14).data(), BS), SU_ERR_FILE_WRITE_CFG_EXCEEDED);
    su_svf_done(svf);

    // Opened again, the parts' sizes give the same map.
    g_limits.clear();
    svf = make({4, 8});
    EXPECT_EQ(su_svf_getsize(svf), 11u);
    EXPECT_EQ(su_svf_partindex(svf, 2), 1);
    EXPECT_EQ(su_svf_partindex(svf, 3), 2);
    std::vector<char> back(BS);
    std::size_t nread;
    ASSERT_EQ(su_svf_read(svf, 3, back.data(), BS, &nread), 0);
    EXPECT_EQ(back, block(3));
    su_svf_done(svf);
}

TEST_F(su0svfil_diskfull, gap_of_a_cut_last_part_is_disk_full)
{
    su_svf_t* svf = make({4, 8});
    limit("p2", 5 * BS);
    ASSERT_EQ(su_svf_extendsize(svf, 9), 0);
    // Part 2's disk holds 5 of its 8 blocks: the file ends at 9.
    EXPECT_EQ(su_svf_extendsize(svf, 12), SU_ERR_FILE_WRITE_DISK_FULL);
    EXPECT_EQ(su_svf_getsize(svf), 9u);
    EXPECT_EQ(fsize("p2"), (off_t)(5 * BS));
    std::vector<char> buf(BS);
    std::size_t nread;
    // Blocks 9 to 11 lie inside part 2's maximum, beyond its capacity.
    EXPECT_EQ(su_svf_partindex(svf, 8), 2);
    EXPECT_EQ(su_svf_partindex(svf, 9), -1);
    EXPECT_EQ(su_svf_write(svf, 9, buf.data(), BS), SU_ERR_FILE_WRITE_DISK_FULL);
    EXPECT_EQ(su_svf_write(svf, 12, buf.data(), BS), SU_ERR_FILE_WRITE_DISK_FULL);
    EXPECT_EQ(su_svf_lock(svf, 11, 1), SU_ERR_FILE_WRITE_DISK_FULL);
    EXPECT_EQ(su_svf_append(svf, buf.data(), BS), SU_ERR_FILE_WRITE_DISK_FULL);
    EXPECT_EQ(su_svf_read(svf, 9, buf.data(), BS, &nread), SU_ERR_FILE_READ_ILLEGAL_ADDR);
    // Block 12 lies past part 2's maximum.
    EXPECT_EQ(su_svf_lock(svf, 12, 1), SU_ERR_FILE_WRITE_CFG_EXCEEDED);
    EXPECT_EQ(su_svf_getsize(svf), 9u);
    su_svf_done(svf);
}

TEST_F(su0svfil_diskfull, part_ending_inside_a_block_is_completed_then_cut)
{
    touch("p1", 100);  // 100 bytes: no whole block yet
    touch("p2", 0);
    su_svf_t* svf = make({4, 8});
    EXPECT_EQ(su_svf_getsize(svf), 0u);
    limit("p1", BS);
    ASSERT_EQ(su_svf_extendsize(svf, 3), 0);
    EXPECT_EQ(fsize("p1"), (off_t)BS);
    EXPECT_EQ(fsize("p2"), (off_t)(2 * BS));
    EXPECT_EQ(su_svf_partindex(svf, 0), 1);
    EXPECT_EQ(su_svf_partindex(svf, 1), 2);
    su_svf_done(svf);
}

TEST_F(su0svfil_diskfull, part_full_from_its_start_holds_nothing)
{
    touch("p1", 0);
    su_svf_t* svf = make({4, 8});
    limit("p1", 0);
    ASSERT_EQ(su_svf_extendsize(svf, 2), 0);
    EXPECT_EQ(fsize("p1"), 0);
    EXPECT_EQ(fsize("p2"), (off_t)(2 * BS));
    EXPECT_EQ(su_svf_partindex(svf, 0), 2);
    EXPECT_EQ(su_svf_partindex(svf, 7), 2);
    EXPECT_EQ(su_svf_partindex(svf, 8), -1);
    su_svf_done(svf);
}

TEST_F(su0svfil_diskfull, append_keeps_the_bytes_that_reached_a_full_part)
{
    touch("p1", 0);
    su_svf_t* svf = make({4, 8});
    limit("p1", 3 * BS);
    std::vector<char> data = block(0, 4);
    ASSERT_EQ(su_svf_append(svf, data.data(), data.size()), 0);
    EXPECT_EQ(su_svf_getsize(svf), 4u);
    EXPECT_EQ(fsize("p1"), (off_t)(3 * BS));
    EXPECT_EQ(fsize("p2"), (off_t)BS);
    EXPECT_EQ(su_svf_partindex(svf, 3), 2);
    std::vector<char> back(data.size());
    std::size_t nread;
    ASSERT_EQ(su_svf_read(svf, 0, back.data(), back.size(), &nread), 0);
    EXPECT_EQ(back, data);
    su_svf_done(svf);

    // A disk that fills inside a block cannot close the part on a boundary.
    touch("q1", 0);
    svf = su_svf_init(BS, 0);
    ASSERT_EQ(su_svf_addfile(svf, "q1", 4 * (long)BS, false), 0);
    limit("q1", BS + 10);
    EXPECT_EQ(su_svf_append(svf, data.data(), 2 * BS), SU_ERR_FILE_WRITE_DISK_FULL);
    su_svf_done(svf);
}

namespace {

// In a forked child: a second process's view of the same parts, trying
// locks over the given ranges; bit i of the exit status is set when lock i
// was refused with 11007.
int child_locks(std::vector<std::pair<unsigned long, unsigned long>> ranges)
{
    pid_t pid = fork();
    if (pid == 0) {
        su_svf_t* svf = su_svf_init(BS, 0);
        int status = 0;
        if (su_svf_addfile(svf, "p1", 4 * (long)BS, true) != 0
            || su_svf_addfile(svf, "p2", 8 * (long)BS, true) != 0) {
            _exit(255);
        }
        for (std::size_t i = 0; i < ranges.size(); i++) {
            int rc = su_svf_lock(svf, ranges[i].first, ranges[i].second);
            if (rc == SU_ERR_FILE_LOCK_FAILURE) {
                status |= 1 << i;
            } else if (rc == 0) {
                if (su_svf_unlock(svf, ranges[i].first, ranges[i].second) != 0) {
                    _exit(253);
                }
            } else {
                _exit(254);
            }
        }
        _exit(status);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

TEST_F(su0svfil_lock, ranges_over_parts_conflict_with_a_second_process)
{
    su_svf_t* svf = make({4, 8}, true);
    // Blocks 2 to 5: the last two blocks of part 1 and the first two of part 2.
    ASSERT_EQ(su_svf_lock(svf, 2, 4), 0);
    // Free: block 0-1 of part 1 and block 6 onward in part 2.
    EXPECT_EQ(child_locks({{0, 2}, {3, 1}, {4, 1}, {5, 1}, {6, 4}}), 0b01110);
    ASSERT_EQ(su_svf_unlock(svf, 4, 2), 0);  // part 2's share only
    EXPECT_EQ(child_locks({{3, 1}, {4, 2}}), 0b01);
    ASSERT_EQ(su_svf_unlock(svf, 2, 2), 0);
    EXPECT_EQ(child_locks({{0, 12}}), 0);
    su_svf_done(svf);
}

TEST_F(su0svfil_lock, parts_without_a_permanent_descriptor)
{
    su_svf_t* svf = su_svf_init(BS, 0);
    ASSERT_EQ(su_svf_addfile(svf, "p1", 4 * (long)BS, true), 0);
    ASSERT_EQ(su_svf_addfile(svf, "p2", 8 * (long)BS, false), 0);
    EXPECT_EQ(su_svf_lock(svf, 0, 4), 0);
    EXPECT_EQ(su_svf_lock(svf, 2, 4), SU_ERR_FILE_LOCK_FAILURE);
    EXPECT_EQ(su_svf_unlock(svf, 4, 1), SU_ERR_FILE_UNLOCK_FAILURE);
    EXPECT_EQ(su_svf_unlock(svf, 0, 4), 0);

    // The locked transfers go through the permanent descriptors only.
    std::vector<char> data = block(3, 2);
    ASSERT_EQ(su_svf_writelocked(svf, 2, data.data(), BS), 0);
    EXPECT_EQ(su_svf_writelocked(svf, 3, data.data(), 2 * BS), SU_ERR_FILE_OPEN_FAILURE);
    std::vector<char> back(BS);
    std::size_t nread;
    ASSERT_EQ(su_svf_readlocked(svf, 2, back.data(), BS, &nread), 0);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), BS));
    EXPECT_EQ(su_svf_readlocked(svf, 4, back.data(), BS, &nread), SU_ERR_FILE_OPEN_FAILURE);
    su_svf_done(svf);
}

TEST_F(su0svfil_lock, lock_on_open_keeps_a_second_process_out)
{
    su_svf_t* svf = make({4, 8}, true, SU_SVF_LOCK);
    EXPECT_EQ(child_locks({{0, 1}, {7, 1}}), 0b11);
    su_svf_done(svf);
    EXPECT_EQ(child_locks({{0, 1}, {7, 1}}), 0);
}

TEST_F(su0svfil_lock, read_only_file_takes_a_read_lock_that_keeps_writers_out)
{
    su_svf_t* svf = make({4, 8}, true);
    su_svf_done(svf);
    svf = su_svf_init(BS, SU_SVF_READONLY);
    ASSERT_EQ(su_svf_addfile(svf, "p1", 4 * (long)BS, true), 0);
    ASSERT_EQ(su_svf_addfile(svf, "p2", 8 * (long)BS, true), 0);
    ASSERT_EQ(su_svf_lock(svf, 0, 4), 0);
    EXPECT_EQ(child_locks({{0, 1}, {4, 1}}), 0b01);
    ASSERT_EQ(su_svf_unlock(svf, 0, 4), 0);
    EXPECT_EQ(child_locks({{0, 1}}), 0);
    su_svf_done(svf);
}

TEST_F(su0svfil_copy, copy_takes_the_parts_in_use_under_the_directory)
{
    ASSERT_EQ(mkdir("bak", 0700), 0);
    su_svf_t* svf = make({4, 8, 8});
    ASSERT_EQ(su_svf_extendsize(svf, 6), 0);
    unsigned long size = 0;
    int rc = -1;
    su_svf_t* copy = su_svf_initcopy("bak", svf, &size, 0, &rc);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(size, 6u);
    ASSERT_EQ(copy->svf_nparts, 2);
    EXPECT_STREQ(su_svf_partname(copy, 0), "bak/p1");
    EXPECT_STREQ(su_svf_partname(copy, 4), "bak/p2");
    EXPECT_EQ(copy->svf_parts[0]->sp_maxsize, 4 * BS);
    EXPECT_EQ(copy->svf_parts[1]->sp_maxsize, 2147483647ul);
    EXPECT_EQ(su_svf_partdevice(copy, 4), 20);
    EXPECT_EQ(su_svf_getsize(copy), 0u);
    // Blocks copied one by one land at the source's addresses.
    for (unsigned long b = 0; b < size; b++) {
        ASSERT_EQ(su_svf_write(copy, b, block(b).data(), BS), 0);
    }
    EXPECT_EQ(fsize("bak/p1"), (off_t)(4 * BS));
    EXPECT_EQ(fsize("bak/p2"), (off_t)(2 * BS));
    EXPECT_EQ(byte_at("bak/p2", BS), 6);
    su_svf_done(copy);
    su_svf_done(svf);
}

TEST_F(su0svfil_copy, copy_leaves_out_a_part_cut_to_nothing)
{
    touch("p1", 0);
    su_svf_t* svf = make({4, 8});
    limit("p1", 0);
    ASSERT_EQ(su_svf_extendsize(svf, 2), 0);
    ASSERT_EQ(mkdir("bak", 0700), 0);
    unsigned long size;
    int rc;
    su_svf_t* copy = su_svf_initcopy("bak", svf, &size, 0, &rc);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->svf_nparts, 1);
    EXPECT_STREQ(su_svf_partname(copy, 1), "bak/p2");
    su_svf_done(copy);
    su_svf_done(svf);
}

TEST_F(su0svfil_copy, name_lengths)
{
    // Directory strings of exactly 127 characters: one ends with '/', so its
    // join with a 127-character base is 254 long; the other needs a '/' more.
    std::string d126 = dir_ + "/" + std::string(126 - dir_.size() - 1, 'd');
    std::string d127 = dir_ + "/" + std::string(127 - dir_.size() - 1, 'e');
    ASSERT_EQ(d126.size(), 126u);
    ASSERT_EQ(mkdir(d126.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(d127.c_str(), 0700), 0);
    std::string base127(127, 'b');
    std::string base128(128, 'c');
    su_svf_t* src = su_svf_init(BS, 0);
    ASSERT_EQ(su_svf_addfile(src, base127.c_str(), 4 * (long)BS, false), 0);
    ASSERT_EQ(su_svf_extendsize(src, 1), 0);
    su_svf_t* src2 = su_svf_init(BS, 0);
    ASSERT_EQ(su_svf_addfile(src2, base128.c_str(), 4 * (long)BS, false), 0);
    ASSERT_EQ(su_svf_extendsize(src2, 1), 0);

    struct {
        std::string dir;
        su_svf_t* src;
        int rc;
    } cases[] = {
        {d126 + "/", src, 0},                         // 127 + 127 = 254
        {d127, src, SU_ERR_TOO_LONG_FILENAME},        // 127 + 1 + 127 = 255
        {d127 + "/", src, SU_ERR_TOO_LONG_FILENAME},  // directory of 128
        {"bak", src2, SU_ERR_TOO_LONG_FILENAME},      // base name of 128
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        unsigned long size = 0;
        int rc = -1;
        su_svf_t* copy = su_svf_initcopy(c.dir.c_str(), c.src, &size, 0, &rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(copy != nullptr, c.rc == 0);
        if (copy != nullptr) {
            EXPECT_EQ(std::strlen(su_svf_partname(copy, 0)), 254u);
            su_svf_done(copy);
        }
    }
    // A part that cannot be added ends the copy with its error.
    unsigned long size;
    int rc;
    EXPECT_EQ(su_svf_initcopy("nodir", src, &size, 0, &rc), nullptr);
    EXPECT_EQ(rc, SU_ERR_FILE_OPEN_FAILURE);
    su_svf_done(src2);
    su_svf_done(src);
}

}  // namespace su0svfil_test
