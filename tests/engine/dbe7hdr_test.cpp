// Tests of the database header: block images at several block sizes, the
// validity rules on crafted blocks and files (torn tail, wrong type, block
// size or checkpoint number), the header record's disk form, reads and
// writes through the cache's work slots with one sync per write, the block
// size probe and failed header writes.
#include "engine/dbe7hdr.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/su0crc32.h"
#include "services/su0vfil.h"

#include "services/ssdebug_scratch.h"
#include "engine/dbe_faulthooks.h"

namespace dbe7hdr_test {

namespace {

namespace fh = dbe_faulthooks;
using fh::death_setup;

// Reads the little-endian 4-byte word at byte offset off. The caller must keep off + 4 within the
// block, as nothing here checks it.
ss_uint4_t le4(const std::vector<ss_byte_t>& b, std::size_t off)
{
    return ss_le_load4(b.data() + off);
}

// Holds one database file and the cache over it. A test may close and reopen them to change the
// block size or to alter the file's bytes in between.
class dbe7hdr_f : public fh::fixture {
protected:
    // Closes what the test left open before the base class tears down its own part. A test that
    // opened nothing passes through, as close_file checks cache_.
    void TearDown() override
    {
        close_file();
        fh::fixture::TearDown();
    }
    // Opens or creates hdr.db with blocks of bs bytes. After close_file it can be called again on
    // the same file, whose contents are kept.
    void open_file(unsigned bs)
    {
        svf_ = su_svf_init(bs, 0);
        ASSERT_EQ(su_svf_addfile(svf_, "hdr.db", 1L << 30, true), 0);
        cache_ = dbe_cache_init(svf_, 21, 0);
    }
    void close_file()
    {
        // The cache is released before the file it works on. Clearing both pointers makes a second
        // call do nothing, which TearDown relies on when a test has already closed the file.
        if (cache_ != nullptr) {
            dbe_cache_done(cache_);
            su_svf_done(svf_);
            cache_ = nullptr;
            svf_ = nullptr;
        }
    }
    // Writes raw bytes at off of the physical file.
    static void poke(const char* name, off_t off, const void* p, std::size_t n)
    {
        // Opened without truncation, so bytes outside the written range keep their values. This
        // goes past the cache, so hdr.db must be closed first, or the cache could still hold the
        // old block.
        int fd = ::open(name, O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, p, n, off), (ssize_t)n);
        ::close(fd);
    }
    su_svf_t* svf_ = nullptr;
    dbe_cache_t* cache_ = nullptr;
};

using dbe7hdr_death = dbe7hdr_f;

}  // namespace

TEST(dbe7hdr, new_header_images_at_several_block_sizes)
{
    for (unsigned bs : {1024u, 2048u, 8192u}) {
        SCOPED_TRACE(bs);
        dbe_header_t* h = dbe_header_init(bs);
        // A fixed time and stamp make the words at offsets 276 and 280 predictable.
        dbe_header_setcreatime(h, 1000);
        dbe_header_setdbstamp(h, su_crc32_word(1000));
        // The checks below cover every byte of the block, so a byte that pack failed to write
        // would show up as 0xAA.
        std::vector<ss_byte_t> b(bs, 0xAA);
        dbe_header_pack(h, b.data(), bs);
        EXPECT_EQ(b[0], 8);
        EXPECT_EQ(le4(b, 1), 1u);       // checkpoint number
        EXPECT_EQ(le4(b, 5), 1u);       // write counter
        EXPECT_EQ(b[9], 2);             // open
        EXPECT_EQ(le4(b, 10), bs);
        // The record of a new database.
        EXPECT_EQ(le4(b, 14 + 0), 1u);
        // The record begins at byte 14 and has 64 words of 4 bytes, so word w is at 14 + 4 * w and
        // the record ends at 270. These ten words start as all ones, the others except words 0 and
        // 7 as zero.
        for (int w : {1, 2, 3, 4, 5, 6, 26, 27, 28, 29}) {
            EXPECT_EQ(le4(b, 14 + 4 * w), 0xffffffffu) << w;
        }
        // Word 7, at byte 42, is the block count: a new database already counts four blocks.
        EXPECT_EQ(le4(b, 14 + 4 * 7), 4u);
        for (int w = 8; w < 26; w++) {
            EXPECT_EQ(le4(b, 14 + 4 * w), 0u) << w;
        }
        for (int w = 30; w < 64; w++) {
            EXPECT_EQ(le4(b, 14 + 4 * w), 0u) << w;
        }
        EXPECT_EQ(ss_le_load2(b.data() + 270), 0x103);
        int major = 0, minor = 0;
        // %d reads decimal even after a leading zero, so "02.20" gives 2 and 20, and 2 * 256 + 20
        // is 532, or 0x0214.
        ASSERT_EQ(std::sscanf(SsGetVersion(), "%d.%d", &major, &minor), 2);
        EXPECT_EQ(ss_le_load2(b.data() + 272), major * 256 + minor);  // "02.20" gives 0x0214
        EXPECT_EQ(ss_le_load2(b.data() + 274), 0x102);
        EXPECT_EQ(le4(b, 276), 1000u);
        EXPECT_EQ(le4(b, 280), su_crc32_word(1000));
        for (unsigned i = 284; i < 516; i++) {
            ASSERT_EQ(b[i], 0) << i;
        }
        // The space between the fixed part and the tail is filled with 0xff, so its size varies
        // with the block size: 504 bytes for 1024, 7672 for 8192.
        for (unsigned i = 516; i < bs - 4; i++) {
            ASSERT_EQ(b[i], 0xff) << i;
        }
        // The last four bytes repeat the write counter from offset 5. A write that stops partway
        // leaves the two different, which is how a torn block is recognized.
        EXPECT_EQ(le4(b, bs - 4), 1u);
        // The image unpacks into an equal, valid header.
        dbe_header_t* u = dbe_header_init(512);
        // u was made for 512 bytes, so a correct repack below also shows that unpack takes the
        // block size from the image.
        EXPECT_TRUE(dbe_header_unpack(u, b.data(), bs));
        std::vector<ss_byte_t> again(bs);
        dbe_header_pack(u, again.data(), bs);
        EXPECT_EQ(again, b);
        dbe_header_done(u);
        dbe_header_done(h);
    }
}

TEST(dbe7hdr, new_header_defaults)
{
    dbe_header_t* h = dbe_header_init(8192);
    EXPECT_EQ(dbe_header_getcpnum(h), 1u);
    EXPECT_EQ(dbe_header_getwritecount(h), 1u);
    EXPECT_EQ(dbe_header_getstate(h), DBE_HEADER_STATE_OPEN);
    EXPECT_EQ(dbe_header_getnblocks(h), 4u);
    EXPECT_EQ(dbe_header_getfreelistaddr(h), DBE_DADDR_NULL);
    EXPECT_EQ(dbe_header_getdbversion(h), 0x103);
    EXPECT_EQ(dbe_header_getfileformat(h), 0x102);
    // Two databases made in the same second do not share a stamp.
    for (int i = 0; i < 100; i++) {
        dbe_header_t* other = dbe_header_init(8192);
        // With equal creation times, the stamps can differ only through something other than the
        // time.
        dbe_header_setcreatime(other, dbe_header_getcreatime(h));
        EXPECT_NE(dbe_header_getdbstamp(other), 0u);
        EXPECT_NE(dbe_header_getdbstamp(other), dbe_header_getdbstamp(h));
        dbe_header_done(other);
    }
    dbe_header_setcpnum(h, 9);
    // The checkpoint number is kept twice, in the header and in word 0 of its record. The setter
    // must change both, since a block where they differ is not valid.
    EXPECT_EQ(dbe_header_getrec(h)->hr_cpnum, 9u);
    dbe_header_incwritecount(h);
    // The second counter, the one that goes to the tail, has to move together with the first for
    // the same reason.
    EXPECT_EQ(h->hdr_writecount2, 2u);
    dbe_header_t* c = dbe_header_copy(h);
    EXPECT_EQ(dbe_header_getcpnum(c), 9u);
    dbe_header_done(c);
    dbe_header_done(h);
}

TEST(dbe7hdr, validity_of_crafted_blocks)
{
    const unsigned bs = 2048;
    dbe_header_t* h = dbe_header_init(bs);
    // 7 leaves room for a neighbour on each side: the cases below use 6 for an old tail and 8 for
    // a changed front counter.
    dbe_header_setwritecount(h, 7);
    std::vector<ss_byte_t> good(bs);
    dbe_header_pack(h, good.data(), bs);
    // One alteration of a good block: value is stored at off in width bytes, and width 0 leaves
    // the block as it is.
    struct craft {
        const char* what;
        std::size_t off;
        ss_uint4_t value;
        int width;
        unsigned asbs;  // block size the reader expects
        bool valid;
    };
    // The cases break one rule at a time: type byte 8, equal counters at front and tail, a stored
    // block size equal to the expected one, and a checkpoint number equal to record word 0. The
    // state byte is not part of validity, so changing it from 2 to 1 is accepted.
    const craft cases[] = {
        {"as written", 0, 0, 0, bs, true},
        {"torn tail", bs - 4, 6, 4, bs, false},
        {"tail zeroed", bs - 4, 0, 4, bs, false},
        {"counter changed", 5, 8, 4, bs, false},
        {"wrong type", 0, 11, 1, bs, false},
        {"other block size stored", 10, 4096, 4, bs, false},
        {"record word 0 differs", 14, 2, 4, bs, false},
        {"checkpoint number differs", 1, 2, 4, bs, false},
        {"reader expects another size", 0, 0, 0, 1024, false},
        {"state 1 is still valid", 9, 1, 1, bs, true},
    };
    for (const craft& c : cases) {
        SCOPED_TRACE(c.what);
        // A new copy for each case keeps an earlier alteration from spoiling the next one.
        std::vector<ss_byte_t> b = good;
        if (c.width == 4) {
            ss_le_store4(b.data() + c.off, c.value);
        } else if (c.width == 1) {
            b[c.off] = (ss_byte_t)c.value;
        }
        dbe_header_t* u = dbe_header_init(512);
        EXPECT_EQ(dbe_header_unpack(u, b.data(), c.asbs), c.valid);
        dbe_header_done(u);
    }
    dbe_header_done(h);
}

TEST(dbe7hdr, stamp_zero_reads_as_crc_of_creation_time)
{
    dbe_header_t* h = dbe_header_init(1024);
    dbe_header_setcreatime(h, 1);
    // Pack stores the 0 as it is, and the replacement happens on reading. The creation time is
    // fixed at 1 so that the stamp derived from it can be written out below as a constant.
    dbe_header_setdbstamp(h, 0);
    std::vector<ss_byte_t> b(1024);
    dbe_header_pack(h, b.data(), 1024);
    EXPECT_EQ(le4(b, 280), 0u);
    dbe_header_t* u = dbe_header_init(1024);
    EXPECT_TRUE(dbe_header_unpack(u, b.data(), 1024));
    EXPECT_EQ(dbe_header_getdbstamp(u), 0xB8BC6765u);
    dbe_header_done(u);
    dbe_header_done(h);
}

TEST(dbe7hdr, record_disk_form_stores_8_byte_counters_low_word_first)
{
    dbe_hdrrec_t m;
    // The filler 0x5a stands in each field not set below. It must survive in ordinary fields such
    // as hr_mmiaddr, but must not reach the reserved part of the disk form.
    std::memset(&m, 0x5a, sizeof(m));
    m.hr_cpnum = 3;
    m.hr_nblocks = 54;
    dbe_ctr8_set(&m.hr_tupleposition, 0x11, 0x22);
    dbe_ctr8_set(&m.hr_tupleversion, 0x33, 0x44);
    std::vector<ss_byte_t> d(256, 0xee);
    dbe_hdrrec_pack(&m, d.data());
    EXPECT_EQ(le4(d, 0), 3u);
    EXPECT_EQ(le4(d, 28), 54u);
    // In memory the high word comes first, on disk the low word: 0x11, 0x22 is stored as 0x22 at
    // byte 64 and 0x11 at byte 68.
    EXPECT_EQ(le4(d, 64), 0x22u);
    EXPECT_EQ(le4(d, 68), 0x11u);
    EXPECT_EQ(le4(d, 96), 0x44u);
    EXPECT_EQ(le4(d, 100), 0x33u);
    // Byte 120 is word 30, the first reserved one. Pack writes zeros from there on whatever the
    // memory held.
    for (int i = 120; i < 256; i++) {
        ASSERT_EQ(d[i], 0) << i;
    }
    dbe_hdrrec_t u;
    // Another filler shows that unpack sets the reserved words itself and does not leave them as
    // they were.
    std::memset(&u, 0x77, sizeof(u));
    dbe_hdrrec_unpack(&u, d.data());
    EXPECT_EQ(u.hr_cpnum, 3u);
    EXPECT_EQ(dbe_ctr8_gethi(&u.hr_tupleposition), 0x11u);
    EXPECT_EQ(dbe_ctr8_getlo(&u.hr_tupleposition), 0x22u);
    EXPECT_EQ(dbe_ctr8_getlo(&u.hr_tupleversion), 0x44u);
    for (ss_uint4_t r : u.hr_reserved) {
        EXPECT_EQ(r, 0u);
    }
    EXPECT_EQ(u.hr_mmiaddr, 0x5a5a5a5au);
}

TEST_F(dbe7hdr_f, written_copies_read_back_and_each_write_syncs)
{
    open_file(2048);
    char zero[2048] = {};
    // Gives the new file four blocks first, so that both header copies, in blocks 0 and 1,
    // overwrite blocks that exist.
    for (unsigned long b = 0; b < 4; b++) {
        ASSERT_EQ(su_svf_write(svf_, b, zero, sizeof(zero)), 0);
    }
    dbe_header_t* h = dbe_header_init(2048);
    dbe_header_setcpnum(h, 5);
    dbe_header_setnblocks(h, 54);
    // Cleared after the preparation, so the counts below belong to the header writes alone.
    fh::g.nsyncs = 0;
    EXPECT_EQ(dbe_header_write(h, cache_, 0), 1);
    EXPECT_EQ(fh::g.nsyncs, 1);
    EXPECT_EQ(dbe_header_write(h, cache_, 1), 1);
    EXPECT_EQ(fh::g.nsyncs, 2);
    for (int n : {0, 1}) {
        dbe_header_t* r = dbe_header_init(512);
        EXPECT_TRUE(dbe_header_read(r, cache_, n)) << n;
        EXPECT_EQ(dbe_header_getcpnum(r), 5u);
        EXPECT_EQ(dbe_header_getnblocks(r), 54u);
        EXPECT_EQ(dbe_header_getcreatime(r), dbe_header_getcreatime(h));
        dbe_header_done(r);
    }
    // The work slots went back: nothing is hashed.
    dbe_cache_info_t info;
    // A header block left hashed in the cache could be served later in place of the one on disk.
    dbe_cache_getstats(cache_, &info);
    EXPECT_EQ(info.cachei_nitem, 0);
    // A header write torn after its first sector leaves copy 1 invalid:
    // new counter at offset 5, old tail.
    close_file();
    // Only the counter at the front of block 1 is changed, and the last four bytes keep the old
    // count. The file is closed meanwhile so that the reopened cache has to read the altered
    // block.
    ss_byte_t w[4];
    ss_le_store4(w, 2);
    poke("hdr.db", 2048 + 5, w, 4);
    open_file(2048);
    dbe_header_t* r = dbe_header_init(512);
    EXPECT_TRUE(dbe_header_read(r, cache_, 0));
    EXPECT_FALSE(dbe_header_read(r, cache_, 1));
    dbe_header_done(r);
    // A database opened with another block size finds no valid copy.
    close_file();
    open_file(1024);
    r = dbe_header_init(512);
    EXPECT_FALSE(dbe_header_read(r, cache_, 0));
    // The read fails because 2048 is stored and 1024 expected, yet the header takes over the
    // stored size, so a caller can learn it even from a failed read.
    EXPECT_EQ(dbe_header_getblocksize(r), 2048u);
    dbe_header_done(r);
    dbe_header_done(h);
}

TEST_F(dbe7hdr_f, block_size_probe)
{
    // stored is both the block size to write and, with the values 0 and 1, the choice of a missing
    // or an empty file.
    struct probe {
        const char* what;
        ss_uint4_t stored;  // 0: no file; 1: empty file
        bool found;
    };
    const probe cases[] = {
        {"missing file", 0, false}, {"empty file", 1, false}, {"2048", 2048, true},
        {"4096", 4096, true},       {"16384", 16384, true},   {"1000", 1000, false},
        {"1024", 1024, false},      {"32768", 32768, false},
    };
    for (const probe& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the previous case. Otherwise the probe would find old contents, as
        // poke does not truncate.
        std::remove("probe.db");
        if (c.stored == 1) {
            std::fclose(std::fopen("probe.db", "w"));
        } else if (c.stored > 1) {
            // 64 bytes with only the size at offset 10 are enough: the type byte is 0 here, so the
            // probe does not demand a valid or complete header.
            std::vector<ss_byte_t> b(64, 0);
            ss_le_store4(b.data() + 10, c.stored);
            poke("probe.db", 0, b.data(), b.size());
        }
        // 77 is no block size in the table, so finding it unchanged shows that a failed probe
        // leaves the caller's variable alone.
        unsigned bs = 77;
        EXPECT_EQ(dbe_header_probeblocksize("probe.db", &bs), c.found);
        EXPECT_EQ(bs, c.found ? c.stored : 77u);
    }
}

TEST_F(dbe7hdr_death, failed_header_write_or_sync_ends_with_the_file_error_text)
{
    open_file(1024);
    dbe_header_t* h = dbe_header_init(1024);
    // The fault switch is set in the child process that EXPECT_EXIT starts, so it stays off in the
    // parent and for the next check. Should the write return, the child exits with 0 and the
    // expected code 3 is missed.
    EXPECT_EXIT(
        {
            death_setup();
            fh::g.fail_writes = true;
            dbe_header_write(h, cache_, 0);
            std::fprintf(stderr, "write returned\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3),
        "Message: File write failed, disk full\\. Check possible error info from file taverror\\.out\n"
        "Failed file 'hdr\\.db': No space left on device \\(errno 28\\)\n");
    // Here the write itself goes through and the sync fails, which must end the process just the
    // same, with a message of its own.
    EXPECT_EXIT(
        {
            death_setup();
            fh::g.fail_syncs = true;
            dbe_header_write(h, cache_, 1);
            std::fprintf(stderr, "write returned\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3),
        "Message: File write failure\\. Check possible error info from file taverror\\.out\n"
        "Failed file 'hdr\\.db': Input/output error \\(errno 5\\)\n");
    // Reading a copy the file does not hold.
    EXPECT_EXIT(
        {
            death_setup();
            dbe_header_t* r = dbe_header_init(1024);
            dbe_header_read(r, cache_, 1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "Message: File read .*Check possible error info from file taverror.out");
    dbe_header_done(h);
}

}  // namespace dbe7hdr_test
