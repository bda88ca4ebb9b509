// Tests of the block cache: reach and release modes, private copies for
// writers while readers hold a block, eviction and write batches, LRU
// ageing, flush generations and flush steps (writes and syncs counted
// through the file layer's hooks), relocation, dropped addresses, the
// statistics print, the block digest and the known-contents table, partial
// reads and which writes send only a block's used bytes, and the fatal ends:
// cache exhaustion, failed reads, writes and syncs, and misuse assertions.
#include "engine/dbe8cach.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/dbe8msg.h"
#include "services/ssfile.h"
#include "services/ssmem.h"
#include "services/ssqmem.h"
#include "services/su0vfil.h"

#include "services/ssdebug_scratch.h"
#include "tav_testutil.h"
#include "engine/dbe_faulthooks.h"

namespace dbe8cach_test {

namespace {

constexpr std::size_t BS = 1024;

namespace fh = dbe_faulthooks;
using fh::death_setup;

// Block addresses (offset / BS) of the block writes that reached the file.
std::vector<long> writes() { return fh::write_blocks(BS, 0, true); }

class dbe8cach_f : public fh::fixture {
protected:
    void SetUp() override
    {
        fh::fixture::SetUp();
        fh::g.record = true;
        fh::g.write_errno = EIO;
        svf_ = su_svf_init(BS, 0);
        ASSERT_EQ(su_svf_addfile(svf_, "cache.db", 1L << 30, true), 0);
    }
    void TearDown() override
    {
        if (cache_ != nullptr) {
            dbe_cache_done(cache_);
        }
        su_svf_done(svf_);
        fh::fixture::TearDown();
    }
    dbe_cache_t* make(unsigned nslot)
    {
        cache_ = dbe_cache_init(svf_, nslot, 0);
        (void)dbe_cache_setusedfn(cache_, usedfn_);
        return cache_;
    }
    // Writes nblocks blocks to the file directly, block b filled with b + 1.
    void fill_file(unsigned nblocks)
    {
        std::vector<char> b(BS);
        for (unsigned i = 0; i < nblocks; i++) {
            std::memset(b.data(), (char)(i + 1), BS);
            ASSERT_EQ(su_svf_write(svf_, i, b.data(), BS), 0);
        }
        fh::g.events.clear();
    }
    // Block b's first byte as stored in the file.
    int file_byte(unsigned b)
    {
        std::vector<char> buf(BS);
        std::size_t n = 0;
        if (su_svf_read(svf_, b, buf.data(), BS, &n) != 0) {
            return -1;
        }
        return (unsigned char)buf[0];
    }
    // Reaches b for change, stamps every byte with v and releases it dirty.
    void dirty(dbe_daddr_t b, char v)
    {
        char* p;
        dbe_cache_slot_t* s = dbe_cache_reach(cache_, b, DBE_CACHE_WRITEONLY, &p, 0);
        ASSERT_NE(s, nullptr);
        std::memset(p, v, BS);
        dbe_cache_release(cache_, s, DBE_CACHE_DIRTY, 0);
    }
    su_svf_t* svf_ = nullptr;
    dbe_cache_t* cache_ = nullptr;
    // The used length of blocks with objects that make() installs: whole
    // blocks unless a test says otherwise.
    dbe_cache_usedfn_t* usedfn_ = nullptr;
};

using dbe8cach_death = dbe8cach_f;

}  // namespace

TEST_F(dbe8cach_f, read_modes_share_and_conditional_modes_answer_null)
{
    fill_file(8);
    make(16);
    char* p = nullptr;
    // Not cached: probe and the if-cached modes hand out nothing.
    for (int mode : {DBE_CACHE_PROBE, DBE_CACHE_READIFCACHED, DBE_CACHE_CHANGEIFCACHED,
                     DBE_CACHE_CHANGEIFCACHED2}) {
        EXPECT_EQ(dbe_cache_reach(cache_, 3, mode, &p, 0), nullptr) << mode;
        EXPECT_EQ(p, nullptr);
    }
    dbe_cache_slot_t* a = dbe_cache_reach(cache_, 3, DBE_CACHE_READONLY, &p, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(p[0], 4);
    char* q;
    dbe_cache_slot_t* b = dbe_cache_reach(cache_, 3, DBE_CACHE_READIFCACHED, &q, 0);
    dbe_cache_slot_t* c = dbe_cache_reach(cache_, 3, DBE_CACHE_PREFETCH, &q, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(dbe_cache_reach(cache_, 3, DBE_CACHE_PROBE, &q, 0), nullptr);
    dbe_cache_release(cache_, a, DBE_CACHE_CLEAN, 0);
    dbe_cache_release(cache_, b, DBE_CACHE_CLEAN, 0);
    dbe_cache_release(cache_, c, DBE_CACHE_CLEAN, 0);
    // Cached and unheld: probe still answers NULL, change-if-cached holds it.
    EXPECT_EQ(dbe_cache_reach(cache_, 3, DBE_CACHE_PROBE, &q, 0), nullptr);
    dbe_cache_slot_t* w = dbe_cache_reach(cache_, 3, DBE_CACHE_CHANGEIFCACHED, &q, 0);
    EXPECT_EQ(w, a);
    EXPECT_EQ(q[0], 4);
    dbe_cache_release(cache_, w, DBE_CACHE_CLEAN, 0);
    // A prefetch of an uncached block counts a read and a prefetch read.
    dbe_cache_slot_t* pf = dbe_cache_reach(cache_, 5, DBE_CACHE_PREFETCH, &q, 0);
    EXPECT_EQ(q[0], 6);
    dbe_cache_release(cache_, pf, DBE_CACHE_CLEAN, 0);
    dbe_cache_info_t info;
    dbe_cache_getstats(cache_, &info);
    EXPECT_EQ(info.cachei_nread, 2);
    EXPECT_EQ(info.cachei_nprefetch, 1);
    EXPECT_TRUE(writes().empty());
}

TEST_F(dbe8cach_f, write_only_reaches_hand_out_zeroed_buffers)
{
    fill_file(4);
    make(11);
    char* p;
    // A slot that held block 2 is taken for block 40 in mode 1 and in mode 7.
    for (int mode : {DBE_CACHE_WRITEONLY, DBE_CACHE_WRITEONLY2}) {
        dbe_cache_slot_t* s = dbe_cache_reach(cache_, 2, DBE_CACHE_READONLY, &p, 0);
        EXPECT_EQ(p[0], 3);
        dbe_cache_release(cache_, s, DBE_CACHE_IGNORE, 0);  // back to the eviction end
        dbe_cache_slot_t* t = dbe_cache_reach(cache_, 40, mode, &p, 0);
        EXPECT_EQ(t, s);
        EXPECT_EQ(std::string(p, BS), std::string(BS, '\0')) << mode;
        dbe_cache_release(cache_, t, DBE_CACHE_IGNORE, 0);
    }
    // A cached block reached in mode 1: its object is freed, its bytes zeroed.
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 1, DBE_CACHE_READWRITE, &p, 0);
    EXPECT_EQ(p[0], 2);
    EXPECT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));
    EXPECT_FALSE(dbe_cache_setslotobject(s, nullptr));
    dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    s = dbe_cache_reach(cache_, 1, DBE_CACHE_WRITEONLY, &p, 0);
    EXPECT_EQ(dbe_cache_slotobject(s), nullptr);
    EXPECT_EQ(p[0], 0);
    dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    EXPECT_TRUE(writes().empty());
}

TEST_F(dbe8cach_f, writer_gets_private_copy_while_readers_hold_the_block)
{
    fill_file(8);
    make(11);
    char *r1, *r2, *w;
    dbe_cache_slot_t* a = dbe_cache_reach(cache_, 7, DBE_CACHE_READONLY, &r1, 0);
    dbe_cache_slot_t* b = dbe_cache_reach(cache_, 7, DBE_CACHE_READONLY, &r2, 0);
    ASSERT_EQ(a, b);
    dbe_cache_slot_t* c = dbe_cache_reach(cache_, 7, DBE_CACHE_READWRITE, &w, 0);
    ASSERT_NE(c, a);
    EXPECT_EQ(std::string(w, BS), std::string(r1, BS));
    std::memset(w, 'N', BS);
    EXPECT_EQ(r1[0], 8);  // the readers keep the old version
    dbe_cache_release(cache_, c, DBE_CACHE_DIRTY, 0);
    // Later readers see the new version.
    char* r3;
    dbe_cache_slot_t* d = dbe_cache_reach(cache_, 7, DBE_CACHE_READONLY, &r3, 0);
    EXPECT_EQ(d, c);
    EXPECT_EQ(r3[0], 'N');
    dbe_cache_release(cache_, d, DBE_CACHE_CLEAN, 0);
    dbe_cache_release(cache_, a, DBE_CACHE_CLEAN, 0);
    dbe_cache_release(cache_, b, DBE_CACHE_CLEAN, 0);
    // The old slot is now empty and first in line for eviction.
    char* x;
    dbe_cache_slot_t* e = dbe_cache_reach(cache_, 100, DBE_CACHE_WRITEONLY, &x, 0);
    EXPECT_EQ(e, a);
    dbe_cache_release(cache_, e, DBE_CACHE_IGNORE, 0);
    // A mode-1 writer's copy gets no data.
    a = dbe_cache_reach(cache_, 5, DBE_CACHE_READONLY, &r1, 0);
    c = dbe_cache_reach(cache_, 5, DBE_CACHE_WRITEONLY, &w, 0);
    ASSERT_NE(c, a);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(r1[0], 6);
    dbe_cache_release(cache_, c, DBE_CACHE_CLEAN, 0);
    dbe_cache_release(cache_, a, DBE_CACHE_CLEAN, 0);
    EXPECT_TRUE(writes().empty());  // block 7 is dirty in the cache only
}

TEST_F(dbe8cach_f, dirty_victim_is_written_in_an_address_ordered_batch)
{
    make(40);
    ASSERT_TRUE(dbe_cache_setpreflush(cache_, 50, 10, 50, 100));  // count 20
    // Fill every slot with dirty blocks, released so that the oldest is 30.
    for (dbe_daddr_t b : {30u, 12u, 25u, 3u, 18u, 7u}) {
        dirty(b, (char)b);
    }
    for (dbe_daddr_t b = 100; b < 134; b++) {
        char* p;
        dbe_cache_slot_t* s = dbe_cache_reach(cache_, b, DBE_CACHE_WRITEONLY, &p, 0);
        dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    }
    ASSERT_TRUE(writes().empty());
    // The victim is block 30 (eviction end after the slots that started
    // empty); the walk meets the other five dirty ones.
    char* p;
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 500, DBE_CACHE_WRITEONLY, &p, 0);
    dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    EXPECT_EQ(writes(), (std::vector<long>{3, 7, 12, 18, 25, 30}));
    EXPECT_EQ(file_byte(30), 30);
    EXPECT_EQ(file_byte(3), 3);
    dbe_cache_info_t info;
    dbe_cache_getstats(cache_, &info);
    EXPECT_EQ(info.cachei_nbatchwrite, 6);
    EXPECT_EQ(info.cachei_nwrite, 6);
    EXPECT_EQ(info.cachei_ndirtyrelease, 6);
}

TEST_F(dbe8cach_f, release_modes_write_now_and_choose_classes)
{
    make(16);
    char* p;
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 9, DBE_CACHE_WRITEONLY, &p, 0);
    p[0] = 'F';
    dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0);
    EXPECT_EQ(writes(), (std::vector<long>{9}));
    s = dbe_cache_reach(cache_, 10, DBE_CACHE_WRITEONLY, &p, 0);
    dbe_cache_release(cache_, s, DBE_CACHE_FLUSHLASTUSE, 0);
    s = dbe_cache_reach(cache_, 11, DBE_CACHE_WRITEONLY, &p, 0);
    dbe_cache_slot_t* evict = s;
    dbe_cache_release(cache_, s, DBE_CACHE_FLUSHEVICT, 0);
    EXPECT_EQ(writes(), (std::vector<long>{9, 10, 11}));
    EXPECT_EQ(file_byte(9), 'F');
    // Flushed slots stay cached and clean; the evict-release one goes next.
    s = dbe_cache_reach(cache_, 200, DBE_CACHE_WRITEONLY, &p, 0);
    EXPECT_EQ(s, evict);
    dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    s = dbe_cache_reach(cache_, 9, DBE_CACHE_READONLY, &p, 0);
    EXPECT_EQ(p[0], 'F');
    dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    dbe_cache_info_t info;
    dbe_cache_getstats(cache_, &info);
    EXPECT_EQ(info.cachei_ndirty, 0);
    EXPECT_EQ(info.cachei_nbatchwrite, 1);  // the evict-release write
}

TEST_F(dbe8cach_f, lru_ages_on_the_1001st_class_insert)
{
    make(11);
    char* p;
    // One slot per class insert: the 1000 inserts before block 1's release.
    dbe_cache_slot_t* s0 = dbe_cache_reach(cache_, 0, DBE_CACHE_WRITEONLY, &p, 0);
    for (int i = 0; i < 999; i++) {
        dbe_cache_release(cache_, s0, DBE_CACHE_CLEAN, 0);  // class 0
        s0 = dbe_cache_reach(cache_, 0, DBE_CACHE_READONLY, &p, 0);
    }
    // Insert 1000 puts block 1 in class 8; before ageing it sits above the
    // nine empty slots in class 9.
    dbe_cache_slot_t* s1 = dbe_cache_reach(cache_, 1, DBE_CACHE_WRITEONLY, &p, 0);
    dbe_cache_release(cache_, s1, DBE_CACHE_CLEANLASTUSE, 0);
    // Insert 1001 ages: class 9 (the empty slots) goes behind class 8's
    // tail, class 8 becomes 9.  Block 1 is then evicted after the nine empty
    // slots and before block 0 (now class 1).
    dbe_cache_release(cache_, s0, DBE_CACHE_CLEAN, 0);
    std::vector<dbe_cache_slot_t*> held;
    for (dbe_daddr_t b = 50; b < 59; b++) {
        dbe_cache_slot_t* s = dbe_cache_reach(cache_, b, DBE_CACHE_WRITEONLY, &p, 0);
        EXPECT_NE(s, s1);
        EXPECT_NE(s, s0);
        held.push_back(s);
    }
    dbe_cache_slot_t* next = dbe_cache_reach(cache_, 60, DBE_CACHE_WRITEONLY, &p, 0);
    EXPECT_EQ(next, s1);
    dbe_cache_slot_t* last = dbe_cache_reach(cache_, 61, DBE_CACHE_WRITEONLY, &p, 0);
    EXPECT_EQ(last, s0);
    for (dbe_cache_slot_t* s : held) {
        dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    }
    dbe_cache_release(cache_, next, DBE_CACHE_CLEAN, 0);
    dbe_cache_release(cache_, last, DBE_CACHE_CLEAN, 0);
}

TEST_F(dbe8cach_f, without_ageing_class_8_goes_before_class_0)
{
    make(11);
    char* p;
    dbe_cache_slot_t* a = dbe_cache_reach(cache_, 1, DBE_CACHE_WRITEONLY, &p, 0);
    dbe_cache_slot_t* b = dbe_cache_reach(cache_, 2, DBE_CACHE_WRITEONLY, &p, 0);
    dbe_cache_release(cache_, a, DBE_CACHE_CLEAN, 0);          // class 0
    dbe_cache_release(cache_, b, DBE_CACHE_DIRTYLASTUSE, 0);   // class 8
    std::vector<dbe_cache_slot_t*> held;
    for (dbe_daddr_t x = 10; x < 19; x++) {
        held.push_back(dbe_cache_reach(cache_, x, DBE_CACHE_WRITEONLY, &p, 0));
    }
    dbe_cache_slot_t* v = dbe_cache_reach(cache_, 30, DBE_CACHE_WRITEONLY, &p, 0);
    EXPECT_EQ(v, b);
    EXPECT_EQ(writes(), (std::vector<long>{2}));  // the dirty victim
    dbe_cache_slot_t* v2 = dbe_cache_reach(cache_, 31, DBE_CACHE_WRITEONLY, &p, 0);
    EXPECT_EQ(v2, a);
    for (dbe_cache_slot_t* s : held) {
        dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    }
    dbe_cache_release(cache_, v, DBE_CACHE_CLEAN, 0);
    dbe_cache_release(cache_, v2, DBE_CACHE_CLEAN, 0);
}

TEST_F(dbe8cach_f, flush_steps_of_20_over_45_blocks)
{
    make(64);
    // 45 dirty blocks, dirtied in descending order.
    for (int b = 44; b >= 0; b--) {
        dirty((dbe_daddr_t)(b + 4), (char)b);
    }
    ASSERT_TRUE(writes().empty());
    dbe_cache_flushbegin(cache_);
    std::vector<std::vector<long>> steps;
    std::vector<int> answers;
    std::vector<int> syncs;
    for (int i = 0; i < 3; i++) {
        fh::g.events.clear();
        answers.push_back(dbe_cache_flushstep(cache_, 20));
        steps.push_back(writes());
        syncs.push_back(fh::g.nsyncs);
    }
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 0}));
    ASSERT_EQ(steps[0].size(), 20u);
    ASSERT_EQ(steps[1].size(), 20u);
    ASSERT_EQ(steps[2].size(), 5u);
    long expect = 4;
    for (const auto& st : steps) {
        for (long b : st) {
            EXPECT_EQ(b, expect++);
        }
    }
    EXPECT_EQ(syncs, (std::vector<int>{0, 0, 1}));  // one sync, at the end
    EXPECT_EQ(file_byte(4), 0);
    EXPECT_EQ(file_byte(48), 44);
    // Nothing is left: another flush has nothing to write and does not sync.
    fh::g.events.clear();
    dbe_cache_flushbegin(cache_);
    EXPECT_EQ(dbe_cache_flushstep(cache_, 20), 0);
    EXPECT_TRUE(writes().empty());
}

TEST_F(dbe8cach_f, block_dirty_at_flush_begin_is_written_before_a_change)
{
    make(16);
    dirty(5, 'A');
    dirty(6, 'B');
    dbe_cache_flushbegin(cache_);
    // Reached for change after the flush began: the checkpoint's version
    // ('A') reaches the file before the caller changes it.
    char* p;
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 5, DBE_CACHE_READWRITE, &p, 0);
    EXPECT_EQ(writes(), (std::vector<long>{5}));
    EXPECT_EQ(file_byte(5), 'A');
    EXPECT_EQ(p[0], 'A');
    std::memset(p, 'Z', BS);
    dbe_cache_release(cache_, s, DBE_CACHE_DIRTY, 0);
    // The step skips block 5 (newer generation) and writes block 6.
    fh::g.events.clear();
    EXPECT_EQ(dbe_cache_flushstep(cache_, 20), 0);
    EXPECT_EQ(writes(), (std::vector<long>{6}));
    EXPECT_EQ(file_byte(5), 'A');
    // The next flush writes block 5's new version.
    fh::g.events.clear();
    dbe_cache_flushbegin(cache_);
    EXPECT_EQ(dbe_cache_flushstep(cache_, 20), 0);
    EXPECT_EQ(writes(), (std::vector<long>{5}));
    EXPECT_EQ(file_byte(5), 'Z');
}

TEST_F(dbe8cach_f, private_copy_of_block_dirty_at_flush_begin_writes_it_first)
{
    make(16);
    for (int mode : {DBE_CACHE_WRITEONLY, DBE_CACHE_READWRITE}) {
        SCOPED_TRACE(mode);
        dirty(8, 'A');
        // A reader holds the dirty block when the flush begins.
        char *r, *w;
        dbe_cache_slot_t* reader = dbe_cache_reach(cache_, 8, DBE_CACHE_READONLY, &r, 0);
        dbe_cache_flushbegin(cache_);
        fh::g.events.clear();
        dbe_cache_slot_t* writer = dbe_cache_reach(cache_, 8, mode, &w, 0);
        EXPECT_NE(writer, reader);
        // The flush's version went to the file before the copy was made.
        EXPECT_EQ(writes(), (std::vector<long>{8}));
        EXPECT_EQ(file_byte(8), 'A');
        EXPECT_EQ(w[0], mode == DBE_CACHE_WRITEONLY ? 0 : 'A');
        std::memset(w, 'B', BS);
        dbe_cache_release(cache_, writer, DBE_CACHE_DIRTY, 0);
        dbe_cache_release(cache_, reader, DBE_CACHE_CLEAN, 0);
        // The step has nothing left to write: the copy's bytes are not the
        // checkpoint's version.
        fh::g.events.clear();
        EXPECT_EQ(dbe_cache_flushstep(cache_, 20), 0);
        EXPECT_TRUE(writes().empty());
        EXPECT_EQ(file_byte(8), 'A');
        // The next flush writes the new version.
        dbe_cache_flushbegin(cache_);
        EXPECT_EQ(dbe_cache_flushstep(cache_, 20), 0);
        EXPECT_EQ(file_byte(8), 'B');
    }
}

TEST_F(dbe8cach_f, relocate_and_dropaddr)
{
    fill_file(4);
    make(16);
    char* p;
    // A block changed in the cache is relocated: the old address gets its
    // dirty contents, the new address is hashed and dirty.
    dirty(2, 'X');
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 2, DBE_CACHE_READWRITE, &p, 0);
    char* np;
    EXPECT_EQ(dbe_cache_relocate(cache_, s, 20, &np), s);
    EXPECT_EQ(np, p);
    EXPECT_EQ(writes(), (std::vector<long>{2}));
    EXPECT_EQ(dbe_cache_getslotaddr(s), 20u);
    np[0] = 'Y';
    dbe_cache_release(cache_, s, DBE_CACHE_DIRTY, 0);
    // Address 2 is no longer cached; 20 is.
    EXPECT_EQ(dbe_cache_reach(cache_, 2, DBE_CACHE_READIFCACHED, &p, 0), nullptr);
    s = dbe_cache_reach(cache_, 20, DBE_CACHE_READIFCACHED, &p, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(p[0], 'Y');
    dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    // A dropped dirty block never reaches the file.
    fh::g.events.clear();
    dbe_cache_dropaddr(cache_, 20);
    dbe_cache_flushbegin(cache_);
    EXPECT_EQ(dbe_cache_flushstep(cache_, 100), 0);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(dbe_cache_reach(cache_, 20, DBE_CACHE_READIFCACHED, &p, 0), nullptr);
    // Dropping a held block makes the holder's slot stale: its release
    // empties it without a write.
    dbe_cache_slot_t* h = dbe_cache_reach(cache_, 30, DBE_CACHE_WRITEONLY, &p, 0);
    dbe_cache_dropaddr(cache_, 30);
    dbe_cache_release(cache_, h, DBE_CACHE_DIRTY, 0);
    EXPECT_EQ(dbe_cache_getslotaddr(h), DBE_DADDR_NULL);
    EXPECT_TRUE(writes().empty());
    // Freeing a held block by release mode 2 forgets it too.
    h = dbe_cache_reach(cache_, 31, DBE_CACHE_WRITEONLY, &p, 0);
    dbe_cache_release(cache_, h, DBE_CACHE_IGNORE, 0);
    EXPECT_EQ(dbe_cache_reach(cache_, 31, DBE_CACHE_READIFCACHED, &p, 0), nullptr);
}

TEST_F(dbe8cach_f, work_slots_are_anonymous)
{
    make(11);
    char* p;
    dbe_cache_slot_t* w = dbe_cache_reserveslot(cache_, &p);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(dbe_cache_getslotaddr(w), DBE_DADDR_NULL);
    std::memset(p, 'W', BS);
    dbe_cache_freeslot(cache_, w);
    dbe_cache_info_t info;
    dbe_cache_getstats(cache_, &info);
    EXPECT_EQ(info.cachei_nitem, 0);
    EXPECT_EQ(info.cachei_nfind, 0);
    EXPECT_TRUE(writes().empty());
}

TEST_F(dbe8cach_f, preflush_settings)
{
    make(512);
    EXPECT_EQ(cache_->cache_preflushcount, 26u);  // (512 + 19) / 20
    EXPECT_FALSE(dbe_cache_setpreflush(cache_, 60, 1, 1, 1));
    EXPECT_EQ(cache_->cache_preflushcount, 26u);
    EXPECT_TRUE(dbe_cache_setpreflush(cache_, 5, 10, 50, 100));
    EXPECT_EQ(cache_->cache_preflushcount, 26u);  // (5 * 512 + 99) / 100
    EXPECT_TRUE(dbe_cache_setpreflush(cache_, 1, 10, 50, 100));
    EXPECT_EQ(cache_->cache_preflushcount, 6u);
    EXPECT_TRUE(dbe_cache_setpreflush(cache_, 0, 10, 50, 100));
    EXPECT_EQ(cache_->cache_preflushcount, 0u);
    dbe_cache_done(cache_);
    make(11);
    EXPECT_EQ(cache_->cache_preflushcount, 2u);
}

TEST_F(dbe8cach_f, statistics_and_print)
{
    fill_file(4);
    make(16);
    char* p;
    for (int i = 0; i < 2; i++) {
        dbe_cache_slot_t* s = dbe_cache_reach(cache_, 1, DBE_CACHE_READONLY, &p, 0);
        dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    }
    dirty(17, 'd');
    dbe_cache_info_t info;
    dbe_cache_getstats(cache_, &info);
    EXPECT_EQ(info.cachei_nfind, 3);
    EXPECT_EQ(info.cachei_nread, 1);
    EXPECT_DOUBLE_EQ(info.cachei_hitrate, 200.0 / 3);
    EXPECT_DOUBLE_EQ(info.cachei_writeavoidrate, 100.0);
    EXPECT_EQ(info.cachei_nitem, 2);
    EXPECT_EQ(info.cachei_nchain, 1);  // 1 and 17 share bucket 1
    EXPECT_EQ(info.cachei_maxchain, 2);
    std::string out = tav_test::printed([&](std::FILE* f) { dbe_cache_print(f, cache_); });
    EXPECT_EQ(out,
              "    Nslot 16 Blocksize 1024 Flush counter 0 Flush flag 0\n"
              "    Hash tablesize 16 nitem 2 nchain 1\n"
              "         minchain 2 maxchain 2 avgchain 2.0\n"
              "    Hit rate 66.7% Write avoid rate 100.0% nfind 3 nread 1 nwrite 0\n"
              "    PLRU nitem 16 ndirty 1\n"
              "      Class     0    1    2    3    4    5    6    7    8    9 \n"
              "      Nitem     2    0    0    0    0    0    0    0    0   14 \n"
              "      Ndirty    1    0    0    0    0    0    0    0    0    0 \n");
}

// ---- Known contents ---------------------------------------------------------

namespace {

// The digest of block b's bytes as the file holds them.
ss_uint8_t file_digest(su_svf_t* svf, unsigned b)
{
    std::vector<char> buf(BS);
    std::size_t n = 0;
    EXPECT_EQ(su_svf_read(svf, b, buf.data(), BS, &n), 0);
    return dbe_cache_digest(buf.data(), BS);
}

}  // namespace

TEST(dbe8cach_digest, every_one_byte_change_and_every_length_gives_another_digest)
{
    std::mt19937 rng(4711);
    std::vector<unsigned char> b(8192);
    for (unsigned char& c : b) c = static_cast<unsigned char>(rng());
    for (std::size_t len : {std::size_t(1024), std::size_t(8192), std::size_t(1000)}) {
        ss_uint8_t d = dbe_cache_digest(b.data(), len);
        std::vector<unsigned char> copy(b.begin(), b.begin() + static_cast<long>(len));
        EXPECT_EQ(dbe_cache_digest(copy.data(), len), d);
        for (std::size_t i = 0; i < len; i++) {
            unsigned char was = copy[i];
            copy[i] = static_cast<unsigned char>(was ^ (1 + rng() % 255));
            ASSERT_NE(dbe_cache_digest(copy.data(), len), d) << len << " " << i;
            copy[i] = was;
        }
        // Two words swapped, a sector of zeros, a sector of another block's
        // bytes: other digests.
        std::swap(copy[8], copy[len - 8]);
        EXPECT_NE(dbe_cache_digest(copy.data(), len), d);
        std::swap(copy[8], copy[len - 8]);
        std::vector<unsigned char> z = copy;
        std::fill(z.begin() + 512, z.begin() + 1000, 0);
        EXPECT_NE(dbe_cache_digest(z.data(), len), d);
        std::copy(b.begin() + 4096, b.begin() + 4608, z.begin());
        EXPECT_NE(dbe_cache_digest(z.data(), len), d);
    }
    // A zero block by every length of a stripe and more: all different.
    std::vector<unsigned char> zero(300, 0);
    std::set<ss_uint8_t> seen;
    for (std::size_t len = 0; len <= zero.size(); len++) {
        EXPECT_TRUE(seen.insert(dbe_cache_digest(zero.data(), len)).second) << len;
    }
}

TEST_F(dbe8cach_f, known_contents_follow_writes_of_object_slots_frees_and_reuse)
{
    fill_file(8);
    make(16);
    char* p;
    // Written from a slot with an object, unheld: known with the bytes
    // written; without an object: not known.
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 2, DBE_CACHE_READWRITE, &p, 0);
    ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));
    p[5] = 'a';
    dbe_cache_release(cache_, s, DBE_CACHE_DIRTY, 0);
    dirty(3, 'b');
    dbe_cache_flushall(cache_);
    EXPECT_TRUE(dbe_cache_isknown(cache_, 2, file_digest(svf_, 2), BS));
    EXPECT_FALSE(dbe_cache_isknown(cache_, 3, file_digest(svf_, 3), BS));
    EXPECT_FALSE(dbe_cache_isknown(cache_, 2, file_digest(svf_, 3), BS));
    EXPECT_EQ(cache_->cache_nknownhit, 1);
    // The known entry survives the slot's eviction (the object goes with it).
    s = dbe_cache_reach(cache_, 2, DBE_CACHE_READONLY, &p, 0);
    dbe_cache_release(cache_, s, DBE_CACHE_FLUSHEVICT, 0);
    dirty(40, 'c');
    EXPECT_TRUE(dbe_cache_isknown(cache_, 2, file_digest(svf_, 2), BS));

    // Held for change while the flush writes it: the holder may be midway,
    // so nothing is entered.
    s = dbe_cache_reach(cache_, 4, DBE_CACHE_READWRITE, &p, 0);
    ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));
    p[1] = 'h';
    dbe_cache_release(cache_, s, DBE_CACHE_DIRTY, 0);
    s = dbe_cache_reach(cache_, 4, DBE_CACHE_READWRITE, &p, 0);
    dbe_cache_flushbegin(cache_);
    EXPECT_EQ(dbe_cache_flushstep(cache_, 100), 0);
    EXPECT_EQ(file_byte(4), 5);
    EXPECT_FALSE(dbe_cache_isknown(cache_, 4, file_digest(svf_, 4), BS));
    dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    // Unheld and written: known; a reader's hold does not stop it.
    s = dbe_cache_reach(cache_, 4, DBE_CACHE_READONLY, &p, 0);
    dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0);
    EXPECT_TRUE(dbe_cache_isknown(cache_, 4, file_digest(svf_, 4), BS));

    // What the owner enters by hand, and every way a block is freed or
    // reused, forgets it.
    auto known = [&](dbe_daddr_t a) { return dbe_cache_isknown(cache_, a, 1234, BS); };
    for (dbe_daddr_t a : {5u, 6u, 7u, 50u, 60u}) dbe_cache_setknown(cache_, a, 1234, BS);
    EXPECT_TRUE(known(5));
    s = dbe_cache_reach(cache_, 5, DBE_CACHE_READONLY, &p, 0);
    dbe_cache_release(cache_, s, DBE_CACHE_IGNORE, 0);
    EXPECT_FALSE(known(5));
    dbe_cache_dropaddr(cache_, 6);  // not even cached
    EXPECT_FALSE(known(6));
    s = dbe_cache_reach(cache_, 7, DBE_CACHE_WRITEONLY, &p, 0);
    EXPECT_FALSE(known(7));
    // Relocated from 7 onto 50: 50 held something else before.
    dbe_cache_slot_t* r = dbe_cache_relocate(cache_, s, 50, &p);
    EXPECT_FALSE(known(50));
    dbe_cache_release(cache_, r, DBE_CACHE_DIRTY, 0);
    EXPECT_TRUE(known(60));
    // Addresses sharing an entry: the later one replaces the earlier.
    dbe_daddr_t twin = 60 + cache_->cache_knownmask + 1;
    dbe_cache_setknown(cache_, twin, 99, BS);
    EXPECT_FALSE(known(60));
    EXPECT_TRUE(dbe_cache_isknown(cache_, twin, 99, BS));
    dbe_cache_forgetknown(cache_, 60);  // not the entry's address: kept
    EXPECT_TRUE(dbe_cache_isknown(cache_, twin, 99, BS));
    EXPECT_FALSE(dbe_cache_isknown(cache_, DBE_DADDR_NULL, 0, BS));
}

// The table grows with the file: no two blocks of the file share an entry,
// entries made before a growth keep their digests and lengths, and the rules
// for dropping them hold in the larger table.  Addresses past the file's end
// still share entries (they make it grow no further).
TEST_F(dbe8cach_f, known_table_grows_with_the_file_and_keeps_its_entries)
{
    make(1);
    const unsigned first = cache_->cache_knownmask + 1;
    const unsigned nblock = 3 * first + 5;  // past two doublings
    auto digest_of = [](dbe_daddr_t a) { return 0x1000 + 7ull * a; };
    auto len_of = [](dbe_daddr_t a) { return std::size_t(1 + a % BS); };
    auto known = [&](dbe_daddr_t a) { return dbe_cache_isknown(cache_, a, digest_of(a), len_of(a)); };
    std::vector<char> b(BS, 'g');
    for (dbe_daddr_t a = 0; a < nblock; a++) {
        ASSERT_EQ(su_svf_write(svf_, a, b.data(), BS), 0);
        if (a % 3 == 0) {
            dbe_cache_setknown(cache_, a, digest_of(a), len_of(a));
        }
    }
    // The last entry made the table cover the file.
    EXPECT_GE(cache_->cache_knownmask + 1, nblock);
    for (dbe_daddr_t a = 0; a < nblock; a++) {
        EXPECT_EQ(known(a), a % 3 == 0) << a;
        EXPECT_FALSE(dbe_cache_isknown(cache_, a, digest_of(a) + 1, len_of(a))) << a;
        EXPECT_FALSE(dbe_cache_isknown(cache_, a, digest_of(a), len_of(a) + 1)) << a;
    }
    // Freed, reused and relocated onto, after the growth.
    char* p;
    dbe_cache_dropaddr(cache_, 3);
    EXPECT_FALSE(known(3));
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, first + 2, DBE_CACHE_WRITEONLY, &p, 0);
    EXPECT_FALSE(known(first + 2));
    s = dbe_cache_relocate(cache_, s, 2 * first + 1, &p);
    EXPECT_FALSE(known(2 * first + 1));
    dbe_cache_release(cache_, s, DBE_CACHE_IGNORE, 0);
    EXPECT_TRUE(known(0));
    EXPECT_TRUE(known(3 * first));
    // Past the file's end: shares the entry of its low bits, no growth.
    const unsigned size = cache_->cache_knownmask + 1;
    dbe_daddr_t twin = 6 + size;
    ASSERT_GE(twin, nblock);
    dbe_cache_setknown(cache_, twin, digest_of(twin), len_of(twin));
    EXPECT_EQ(cache_->cache_knownmask + 1, size);
    EXPECT_FALSE(known(6));
    EXPECT_TRUE(known(twin));

    // A cache opened over the file starts with a table that covers it, and
    // knows nothing.
    dbe_cache_done(cache_);
    make(1);
    EXPECT_GE(cache_->cache_knownmask + 1, nblock);
    EXPECT_FALSE(known(0));
}

// A victim's object is freed once the new block is in the slot (the read
// runs first), also when that read fails and the failure unwinds to a
// protected call; the victim's known entry is entered as before.  The
// objects are large enough (16 MB, never touched) that the allocator's
// count of large-block bytes tells whether one is still held, whatever
// else the file layer allocates meanwhile.
TEST_F(dbe8cach_f, victim_objects_are_freed_after_the_read_also_when_it_fails)
{
    constexpr std::size_t OBJ = std::size_t(1) << 24;
    fill_file(3);
    make(1);
    auto largebytes = [] {
        SsQmemStatT st;
        SsQmemGetInfo(&st);
        return st.qms_largebytes;
    };
    const std::size_t base = largebytes();
    auto held = [&] { return largebytes() - base >= OBJ / 2; };
    char* p;
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 0, DBE_CACHE_READWRITE, &p, 0);
    ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(OBJ)));
    p[7] = 'z';
    dbe_cache_release(cache_, s, DBE_CACHE_DIRTY, 0);
    EXPECT_TRUE(held());
    // Block 0 (dirty, with its object) is the victim of block 1: written
    // with its digest entered, its object freed, block 1's bytes read in.
    s = dbe_cache_reach(cache_, 1, DBE_CACHE_READONLY, &p, 0);
    EXPECT_FALSE(held());
    EXPECT_EQ(dbe_cache_slotobject(s), nullptr);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(writes(), std::vector<long>({0}));
    EXPECT_TRUE(dbe_cache_isknown(cache_, 0, file_digest(svf_, 0), BS));
    ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(OBJ)));
    dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    EXPECT_TRUE(held());
    // Block 9 is past the file's end: the read's failure unwinds, and the
    // victim's object is freed on the way.
    bool done = SsDbgCatch([&] {
        char* q;
        (void)dbe_cache_reach(cache_, 9, DBE_CACHE_READONLY, &q, 0);
    });
    EXPECT_FALSE(done);
    EXPECT_FALSE(held());
}

// Blocks share a bucket exactly when their addresses are congruent modulo
// the number of slots, up to the largest address.
TEST_F(dbe8cach_f, buckets_are_addresses_modulo_the_slot_count)
{
    for (unsigned nslot : {11u, 16u, 512u, 1000u, 4099u}) {
        make(nslot);
        std::vector<dbe_daddr_t> same;
        for (dbe_daddr_t a = 0xfffffffeu; same.size() < 4; a -= nslot) same.push_back(a);
        same.push_back(0xfffffffeu % nslot);
        std::vector<dbe_daddr_t> apart = {0xfffffffeu - 1, 0xfffffffeu - 2, 1, 0x80000000u};
        for (const auto& set : {same, apart}) {
            std::vector<dbe_cache_slot_t*> held;
            for (dbe_daddr_t a : set) {
                char* p;
                held.push_back(dbe_cache_reach(cache_, a, DBE_CACHE_WRITEONLY, &p, 0));
            }
            dbe_cache_info_t info;
            dbe_cache_getstats(cache_, &info);
            if (set == same) {
                EXPECT_EQ(info.cachei_nchain, 1) << nslot;
                EXPECT_EQ(info.cachei_maxchain, 5) << nslot;
            } else {
                std::set<unsigned> residues;
                for (dbe_daddr_t a : set) residues.insert(a % nslot);
                EXPECT_EQ(info.cachei_nchain, static_cast<int>(residues.size())) << nslot;
            }
            for (dbe_cache_slot_t* h : held) dbe_cache_release(cache_, h, DBE_CACHE_IGNORE, 0);
        }
        dbe_cache_done(cache_);
        cache_ = nullptr;
    }
}

// ---- Fatal ends, each in a child process -----------------------------------

TEST_F(dbe8cach_death, eleven_slots_hold_eleven_blocks_and_the_twelfth_ends_the_program)
{
    make(11);
    EXPECT_EXIT(
        {
            death_setup();
            char* p;
            for (dbe_daddr_t b = 0; b < 11; b++) {
                if (dbe_cache_reach(cache_, b, DBE_CACHE_WRITEONLY, &p, 0) == nullptr) {
                    std::_Exit(0);
                }
            }
            std::fprintf(stderr, "eleven held\n");
            dbe_cache_reach(cache_, 11, DBE_CACHE_WRITEONLY, &p, 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3),
        "eleven held\n(.|\n)*Fatal system error, program aborted.\nMessage: Out of database cache memory blocks.");
}

TEST_F(dbe8cach_death, release_mode_above_7_is_an_assertion_naming_the_mode)
{
    make(11);
    char* p;
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 1, DBE_CACHE_WRITEONLY, &p, 0);
    EXPECT_EXIT(
        {
            death_setup();
            dbe_cache_release(cache_, s, 8, 0);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file .*dbe8cach.cpp, line [0-9]+\nCode: 8");
    dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
}

TEST_F(dbe8cach_death, reach_of_a_block_held_for_change_is_an_assertion)
{
    fill_file(8);
    make(11);
    char* p;
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 7, DBE_CACHE_READWRITE, &p, 0);
    for (int mode : {DBE_CACHE_READONLY, DBE_CACHE_READWRITE}) {
        EXPECT_EXIT(
            {
                death_setup();
                dbe_cache_reach(cache_, 7, mode, &p, 0);
            },
            ::testing::ExitedWithCode(3),
            "Assertion failure: file .*dbe8cach.cpp, line [0-9]+\nBlock 7 is held in reach mode 2, reach mode " +
                std::to_string(mode) + " requested");
    }
    dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
}

TEST_F(dbe8cach_death, file_failures_end_through_the_file_error_report)
{
    fill_file(2);
    make(11);
    // A block beyond the file's end cannot be read.
    EXPECT_EXIT(
        {
            death_setup();
            char* p;
            dbe_cache_reach(cache_, 9, DBE_CACHE_READONLY, &p, 0);
        },
        ::testing::ExitedWithCode(3),
        "Message: File read failed, illegal file address. Check possible error info from file taverror.out");
    // A failed write of a flushed block.
    EXPECT_EXIT(
        {
            death_setup();
            char* p;
            dbe_cache_slot_t* s = dbe_cache_reach(cache_, 1, DBE_CACHE_WRITEONLY, &p, 0);
            fh::g.fail_writes = true;
            dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0);
        },
        ::testing::ExitedWithCode(3), "Message: File write failure. Check possible error info from file taverror.out");
    // A failed sync at the end of a flush is never success.
    EXPECT_EXIT(
        {
            death_setup();
            dirty(1, 'q');
            dbe_cache_flushbegin(cache_);
            fh::g.fail_syncs = true;
            dbe_cache_flushstep(cache_, 20);
            std::fprintf(stderr, "flush returned\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "Message: File write failure. Check possible error info from file taverror.out");
}

namespace {

// The used bytes of the partial-read tests' blocks: twelve header bytes and
// as many more as the little-endian length at byte 5 says.
std::size_t header_used(const char* block, std::size_t)
{
    return 12u + ss_le_load2(reinterpret_cast<const ss_byte_t*>(block) + 5);
}

class dbe8cach_partial_f : public dbe8cach_f {
protected:
    void SetUp() override
    {
        dbe8cach_f::SetUp();
        usedfn_ = header_used;
        fill_file(64);
        make(4);
    }
    // Block a as the file holds it.
    std::vector<char> onfile(dbe_daddr_t a)
    {
        std::vector<char> b(BS);
        std::size_t n = 0;
        EXPECT_EQ(su_svf_read(svf_, a, b.data(), BS, &n), 0);
        return b;
    }
    void putfile(dbe_daddr_t a, const std::vector<char>& b) { ASSERT_EQ(su_svf_write(svf_, a, b.data(), BS), 0); }
    // Writes block a from a slot with an object: key bytes of length len
    // (stamped v), a zero tail, then the slot is let go so that a is known.
    void writeknown(dbe_daddr_t a, unsigned len, char v)
    {
        char* p;
        dbe_cache_slot_t* s = dbe_cache_reach(cache_, a, DBE_CACHE_WRITEONLY, &p, 0);
        ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));
        std::memset(p, v, std::min<std::size_t>(BS, 12u + len));
        ss_le_store2(reinterpret_cast<ss_byte_t*>(p) + 5, static_cast<ss_uint2_t>(len));
        dbe_cache_release(cache_, s, DBE_CACHE_FLUSHEVICT, 0);
        evict();
    }
    // Every slot emptied (none is dirty here).
    void evict()
    {
        std::vector<dbe_cache_slot_t*> held;
        char* p;
        for (unsigned i = 0; i < cache_->cache_nslot; i++) held.push_back(dbe_cache_reserveslot(cache_, &p));
        for (dbe_cache_slot_t* s : held) dbe_cache_freeslot(cache_, s);
    }
    // Reads a (read only) and answers its buffer and whether the read was
    // a matched partial one; the slot is let go.
    std::vector<char> readback(dbe_daddr_t a, bool* p_known)
    {
        char* p;
        dbe_cache_slot_t* s = dbe_cache_reach(cache_, a, DBE_CACHE_READONLY, &p, 0);
        std::vector<char> b(p, p + BS);
        *p_known = dbe_cache_takereadknown(cache_, s);
        EXPECT_FALSE(dbe_cache_takereadknown(cache_, s));  // taken once
        dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
        return b;
    }
};

}  // namespace

// Which reads are partial: a block known with fewer used bytes than a block
// (an empty one too) reads those and zeroes the rest; one whose used bytes
// fill the block, or whose header length says more, reads whole.  A byte
// changed in the used part on the file fails the digest and the whole
// block is read again (and is not marked known); a byte changed only in the
// tail is never read.  A block freed, or relocated onto and freed, between
// its write and the read is read whole.
TEST_F(dbe8cach_partial_f, known_blocks_read_their_used_bytes_and_anything_else_reads_whole)
{
    struct edge_t {
        const char* what;
        unsigned len;  // key bytes behind the header
        bool partial;
    };
    const edge_t edges[] = {
        {"empty", 0, true}, {"short", 100, true}, {"one byte short", BS - 13, true},
        {"the whole block", BS - 12, false}, {"past the block", 5000, false},
    };
    for (const edge_t& e : edges) {
        SCOPED_TRACE(e.what);
        writeknown(10, e.len, 'k');
        std::vector<char> file = onfile(10);
        std::size_t used = std::min<std::size_t>(BS, 12u + e.len);
        EXPECT_TRUE(dbe_cache_isknown(cache_, 10, dbe_cache_digest(file.data(), used), used));
        // Tail bytes on the file that a whole read would bring: a partial
        // read leaves them out.
        if (used < BS) {
            file[BS - 1] = 'T';
            putfile(10, file);
        }
        long partial = cache_->cache_npartialread;
        long reads = cache_->cache_nread;
        bool known = false;
        std::vector<char> got = readback(10, &known);
        EXPECT_EQ(cache_->cache_nread, reads + 1);
        EXPECT_EQ(known, e.partial);
        EXPECT_EQ(cache_->cache_npartialread, partial + (e.partial ? 1 : 0));
        std::vector<char> want = file;
        if (e.partial) std::fill(want.begin() + static_cast<long>(used), want.end(), 0);
        EXPECT_EQ(got, want);
        evict();
    }

    // A changed byte in the used part: read again whole, not known.
    writeknown(11, 200, 'u');
    std::vector<char> file = onfile(11);
    file[150] = 'X';
    file[BS - 2] = 'T';
    putfile(11, file);
    long rereads = cache_->cache_nreread;
    bool known = true;
    EXPECT_EQ(readback(11, &known), file);
    EXPECT_FALSE(known);
    EXPECT_EQ(cache_->cache_nreread, rereads + 1);
    evict();
    // The header's length changed on the file: the same.
    writeknown(11, 200, 'u');
    file = onfile(11);
    ss_le_store2(reinterpret_cast<ss_byte_t*>(file.data()) + 5, 100);
    putfile(11, file);
    EXPECT_EQ(readback(11, &known), file);
    EXPECT_FALSE(known);
    EXPECT_EQ(cache_->cache_nreread, rereads + 2);
    evict();

    // Freed between the write and the read.
    writeknown(12, 40, 'f');
    file = onfile(12);
    file[BS - 1] = 'T';
    putfile(12, file);
    dbe_cache_dropaddr(cache_, 12);
    EXPECT_EQ(readback(12, &known), file);
    EXPECT_FALSE(known);
    evict();
    // Another block relocated onto it, then freed before any write.
    writeknown(13, 40, 'r');
    file = onfile(13);
    file[BS - 1] = 'T';
    putfile(13, file);
    char* p;
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 14, DBE_CACHE_READWRITE, &p, 0);
    s = dbe_cache_relocate(cache_, s, 13, &p);
    dbe_cache_release(cache_, s, DBE_CACHE_IGNORE, 0);
    EXPECT_EQ(readback(13, &known), file);
    EXPECT_FALSE(known);
    evict();

    // With partial reads off every read is whole, a known block too.
    writeknown(15, 40, 'o');
    dbe_cache_setpartialread(cache_, false);
    file = onfile(15);
    EXPECT_EQ(readback(15, &known), file);
    EXPECT_FALSE(known);
    dbe_cache_setpartialread(cache_, true);
}

// A write that fails leaves no entry behind: the block is read whole after
// it, whatever the file holds.
TEST_F(dbe8cach_partial_f, a_failed_write_leaves_its_block_unknown)
{
    writeknown(20, 60, 'w');
    char* p;
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 20, DBE_CACHE_READWRITE, &p, 0);
    ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));
    p[30] = 'n';
    fh::g.fail_write_at = fh::g.nwrites + 1;
    bool done = SsDbgCatch([&] { dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0); });
    EXPECT_FALSE(done);
    fh::g.fail_write_at = 0;
    std::vector<char> file = onfile(20);
    EXPECT_FALSE(dbe_cache_isknown(cache_, 20, dbe_cache_digest(file.data(), 72), 72));
    EXPECT_FALSE(dbe_cache_isknown(cache_, 20, dbe_cache_digest(p, 72), 72));
    EXPECT_EQ(cache_->cache_known[20 & cache_->cache_knownmask].k_daddr, DBE_DADDR_NULL);
}

// A slot let go remembers where its buffer's zero tail begins, and the next
// block read partially or reached for writing only into it clears only the
// bytes before that point.  A fixed-seed run over four slots mixes node
// blocks of every length (written from object slots, so known), blocks
// without an object whose every byte is stamped, and work slots stamped
// whole: every partial read must hand out the block's used bytes and zeros
// behind them, and every write-only reach a zeroed buffer, whatever the
// slot held before.
TEST_F(dbe8cach_partial_f, reused_slots_clear_every_byte_the_last_block_left_behind)
{
    std::mt19937 rng(1917);
    std::vector<unsigned> len(8, 0);
    for (dbe_daddr_t a = 0; a < len.size(); a++) {
        len[a] = static_cast<unsigned>(rng() % (BS - 12));
        writeknown(a, len[a], static_cast<char>('a' + a));
    }
    for (int step = 0; step < 400; step++) {
        SCOPED_TRACE(step);
        dbe_daddr_t a = static_cast<dbe_daddr_t>(rng() % len.size());
        switch (rng() % 5) {
            case 0: {
                // Rewritten with another length (shorter or longer).
                len[a] = static_cast<unsigned>(rng() % (BS - 12));
                char* p;
                dbe_cache_slot_t* s = dbe_cache_reach(cache_, a, DBE_CACHE_WRITEONLY, &p, 0);
                ASSERT_EQ(std::count(p, p + BS, 0), static_cast<long>(BS));
                ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));
                std::memset(p, static_cast<char>('a' + a), 12u + len[a]);
                ss_le_store2(reinterpret_cast<ss_byte_t*>(p) + 5, static_cast<ss_uint2_t>(len[a]));
                dbe_cache_release(cache_, s, rng() % 2 ? DBE_CACHE_FLUSHEVICT : DBE_CACHE_FLUSH, 0);
                break;
            }
            case 1:
                // A block without an object, stamped through its tail (a
                // stamp whose length bytes would read as a short block).
                dirty(static_cast<dbe_daddr_t>(40 + rng() % 8), static_cast<char>(1 + rng() % 3));
                break;
            case 2: {
                char* p;
                dbe_cache_slot_t* s = dbe_cache_reserveslot(cache_, &p);
                std::memset(p, 0x5a, BS);
                dbe_cache_freeslot(cache_, s);
                break;
            }
            default: {
                // A block not cached, read into whatever slot the LRU gives.
                char* p;
                dbe_cache_slot_t* held = dbe_cache_reach(cache_, a, DBE_CACHE_READIFCACHED, &p, 0);
                if (held != nullptr) {
                    dbe_cache_release(cache_, held, DBE_CACHE_CLEAN, 0);
                    break;
                }
                bool known = false;
                std::vector<char> got = readback(a, &known);
                ASSERT_TRUE(known);
                std::vector<char> want(BS, 0);
                std::memset(want.data(), static_cast<char>('a' + a), 12u + len[a]);
                ss_le_store2(reinterpret_cast<ss_byte_t*>(want.data()) + 5, static_cast<ss_uint2_t>(len[a]));
                ASSERT_EQ(got, want);
                break;
            }
        }
    }
}

namespace {

// One write of a block that reached the file: its block and how many bytes
// it sent (the file layer's one-byte writes that extend the file are left
// out).
struct sent_t {
    long block;
    std::size_t bytes;
    bool operator==(const sent_t& o) const { return block == o.block && bytes == o.bytes; }
};

std::vector<sent_t> sent_since(std::size_t from, std::size_t bs)
{
    std::vector<sent_t> v;
    for (std::size_t i = from; i < fh::g.events.size(); i++) {
        const fh::io_event& e = fh::g.events[i];
        if (!e.sync && e.off % static_cast<off_t>(bs) == 0) {
            v.push_back({static_cast<long>(e.off / static_cast<off_t>(bs)), e.bytes.size()});
        }
    }
    return v;
}

std::string sent_text(const std::vector<sent_t>& v)
{
    std::string t;
    for (const sent_t& s : v) t += std::to_string(s.block) + ":" + std::to_string(s.bytes) + " ";
    return t;
}

// Stamps block bytes p with key data of len bytes behind the twelve header
// bytes, value v, and a zero tail, as an object's owner keeps them.
void stamp(char* p, std::size_t bs, unsigned len, char v)
{
    std::memset(p, 0, bs);
    std::memset(p, v, std::min<std::size_t>(bs, 12u + len));
    ss_le_store2(reinterpret_cast<ss_byte_t*>(p) + 5, static_cast<ss_uint2_t>(len));
}

// Block addr of cache c reached in reachmode, given an object (a stand-in
// for a node's), stamped with len bytes of value v and let go in
// releasemode.
void putstamped(dbe_cache_t* c, dbe_daddr_t addr, int reachmode, unsigned len, char v, int releasemode)
{
    char* p;
    dbe_cache_slot_t* s = dbe_cache_reach(c, addr, reachmode, &p, 0);
    ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));
    stamp(p, dbe_cache_getblocksize(c), len, v);
    dbe_cache_release(c, s, releasemode, 0);
}

}  // namespace

// Which writes send only the used bytes: a block with an object, not held
// for change, that the slot read from the file (whole or partly) or wrote
// there since it took the block.  A block reached write only (a new or a
// reused one) inside or past the file's end, one relocated onto, one without
// an object, one held for change when the flush writes it, or any with
// partial writes off, goes whole; once a slot wrote its block, the next
// write of it may be partial.  After a partial write the file holds the used
// bytes and behind them what it held before, the table knows the used
// bytes, and the block reads back partly with a zero tail.
TEST_F(dbe8cach_partial_f, sound_blocks_on_the_file_write_their_used_bytes_and_the_rest_whole)
{
    char* p;
    auto mark = [&] { return fh::g.events.size(); };
    // Read whole (unknown) from the file: bytes 6 everywhere.
    std::size_t at = mark();
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 5, DBE_CACHE_READWRITE, &p, 0);
    ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));
    stamp(p, BS, 100, 'a');
    std::vector<char> slot(p, p + BS);
    dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0);
    EXPECT_EQ(sent_since(at, BS), (std::vector<sent_t>{{5, 112}}));
    EXPECT_EQ(cache_->cache_npartialwrite, 1);
    std::vector<char> file = onfile(5);
    std::vector<char> want = slot;
    std::fill(want.begin() + 112, want.end(), 6);
    EXPECT_EQ(file, want);
    EXPECT_TRUE(dbe_cache_isknown(cache_, 5, dbe_cache_digest(slot.data(), 112), 112));
    evict();
    bool known = false;
    EXPECT_EQ(readback(5, &known), slot);
    EXPECT_TRUE(known);
    evict();
    // Read partly (112 bytes), grown to 312: partial again.
    at = mark();
    putstamped(cache_, 5, DBE_CACHE_READWRITE, 300, 'b', DBE_CACHE_FLUSH);
    EXPECT_EQ(sent_since(at, BS), (std::vector<sent_t>{{5, 312}}));

    // Reached write only inside the file: whole; written once, the next
    // write is partial.  The same past the file's end: the file grows by
    // whole blocks.
    for (dbe_daddr_t a : {6u, 64u, 70u}) {
        SCOPED_TRACE(a);
        unsigned long size = dbe_cache_getfilesize(cache_);
        at = mark();
        s = dbe_cache_reach(cache_, a, DBE_CACHE_WRITEONLY, &p, 0);
        ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));
        stamp(p, BS, 50, 'c');
        dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0);
        s = dbe_cache_reach(cache_, a, DBE_CACHE_READWRITE, &p, 0);
        stamp(p, BS, 40, 'd');
        slot.assign(p, p + BS);
        dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0);
        EXPECT_EQ(sent_since(at, BS), (std::vector<sent_t>{{(long)a, BS}, {(long)a, 52}}));
        EXPECT_EQ(dbe_cache_getfilesize(cache_), std::max<unsigned long>(size, a + 1));
        EXPECT_EQ(tav_test::read_file("cache.db").size(), dbe_cache_getfilesize(cache_) * BS);
        // Behind the used bytes: the zero tail of the whole write and the
        // 'c' bytes 52 .. 61.
        file = onfile(a);
        want = slot;
        std::fill(want.begin() + 52, want.begin() + 62, 'c');
        EXPECT_EQ(file, want);
        evict();
    }
    // A block read from the file and reached write only while cached (a
    // freed block reused): whole.
    s = dbe_cache_reach(cache_, 7, DBE_CACHE_READONLY, &p, 0);
    dbe_cache_release(cache_, s, DBE_CACHE_CLEAN, 0);
    at = mark();
    putstamped(cache_, 7, DBE_CACHE_WRITEONLY, 10, 'e', DBE_CACHE_FLUSH);
    // Without an object: whole.
    s = dbe_cache_reach(cache_, 8, DBE_CACHE_READWRITE, &p, 0);
    stamp(p, BS, 10, 'f');
    dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0);
    // Relocated onto 9 from a block read from the file: whole.
    s = dbe_cache_reach(cache_, 30, DBE_CACHE_READWRITE, &p, 0);
    ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));
    s = dbe_cache_relocate(cache_, s, 9, &p);
    stamp(p, BS, 10, 'g');
    dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0);
    // Held for change while the flush writes it: whole; written again
    // unheld: partial.
    putstamped(cache_, 10, DBE_CACHE_READWRITE, 10, 'h', DBE_CACHE_DIRTY);
    s = dbe_cache_reach(cache_, 10, DBE_CACHE_READWRITE, &p, 0);
    dbe_cache_flushbegin(cache_);
    EXPECT_EQ(dbe_cache_flushstep(cache_, 100), 0);
    dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0);
    // The whole block used, or one byte short of it.
    putstamped(cache_, 11, DBE_CACHE_READWRITE, BS - 12, 'i', DBE_CACHE_FLUSH);
    s = dbe_cache_reach(cache_, 11, DBE_CACHE_READWRITE, &p, 0);
    stamp(p, BS, BS - 13, 'j');
    dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0);
    // Partial writes off: whole.
    dbe_cache_setpartialwrite(cache_, false);
    s = dbe_cache_reach(cache_, 11, DBE_CACHE_READWRITE, &p, 0);
    stamp(p, BS, 20, 'k');
    dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0);
    dbe_cache_setpartialwrite(cache_, true);
    std::vector<sent_t> want_sent = {{7, BS}, {8, BS}, {9, BS}, {10, BS}, {10, 22}, {11, BS}, {11, BS - 1}, {11, BS}};
    EXPECT_EQ(sent_since(at, BS), want_sent) << sent_text(sent_since(at, BS));
}

// A writer's private copy while a reader holds the block keeps what the
// reader's slot knows of the file; a checkpoint's flush writes the blocks
// dirty at its begin partly, and a block it still needs is written first
// (whole) when a writer reaches it.
TEST_F(dbe8cach_partial_f, private_copies_and_flush_generations_write_used_bytes)
{
    char* p;
    char* q;
    dbe_cache_slot_t* s = dbe_cache_reach(cache_, 3, DBE_CACHE_READWRITE, &p, 0);
    ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));
    stamp(p, BS, 30, 'a');
    dbe_cache_release(cache_, s, DBE_CACHE_DIRTY, 0);
    putstamped(cache_, 4, DBE_CACHE_READWRITE, 60, 'b', DBE_CACHE_DIRTY);
    std::size_t at = fh::g.events.size();
    dbe_cache_flushbegin(cache_);
    // Block 4 is reached for change before the flush gets to it: the
    // flush's version goes first, whole (the new holder may be midway).
    s = dbe_cache_reach(cache_, 4, DBE_CACHE_READWRITE, &p, 0);
    stamp(p, BS, 20, 'c');
    std::vector<char> four(p, p + BS);
    dbe_cache_release(cache_, s, DBE_CACHE_DIRTY, 0);
    EXPECT_EQ(dbe_cache_flushstep(cache_, 100), 0);
    EXPECT_EQ(sent_since(at, BS), (std::vector<sent_t>{{4, BS}, {3, 42}})) << sent_text(sent_since(at, BS));
    // A reader holds 4; the writer's copy writes its used bytes.
    at = fh::g.events.size();
    dbe_cache_slot_t* r = dbe_cache_reach(cache_, 4, DBE_CACHE_READONLY, &q, 0);
    s = dbe_cache_reach(cache_, 4, DBE_CACHE_READWRITE, &p, 0);
    ASSERT_NE(s, r);
    EXPECT_EQ(std::vector<char>(p, p + BS), four);
    ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));  // as the owner attaches one
    stamp(p, BS, 25, 'd');
    dbe_cache_release(cache_, s, DBE_CACHE_FLUSH, 0);
    dbe_cache_release(cache_, r, DBE_CACHE_CLEAN, 0);
    EXPECT_EQ(sent_since(at, BS), (std::vector<sent_t>{{4, 37}})) << sent_text(sent_since(at, BS));
}

// With blocks larger than the kernel's page, a partial write never ends
// inside a page the slot did not read or write: a block read partly (3000
// bytes) and grown past the first page is written whole; grown inside the
// pages read, partly.
TEST_F(dbe8cach_f, partial_writes_end_only_inside_pages_read_or_written)
{
    constexpr std::size_t BIG = 8192;
    su_svf_t* big = su_svf_init(BIG, 0);
    ASSERT_EQ(su_svf_addfile(big, "big.db", 1L << 30, true), 0);
    dbe_cache_t* c = dbe_cache_init(big, 2, 0);
    (void)dbe_cache_setusedfn(c, header_used);
    char* p;
    auto put = [&](dbe_daddr_t a, int mode, unsigned len) {
        dbe_cache_slot_t* s = dbe_cache_reach(c, a, mode, &p, 0);
        if (dbe_cache_slotobject(s) == nullptr) {
            ASSERT_TRUE(dbe_cache_setslotobject(s, SsMemAlloc(16)));
        }
        stamp(p, BIG, len, 'p');
        dbe_cache_release(c, s, DBE_CACHE_FLUSHEVICT, 0);
        // Both slots emptied: the next reach reads.
        dbe_cache_slot_t* w1 = dbe_cache_reserveslot(c, &p);
        dbe_cache_slot_t* w2 = dbe_cache_reserveslot(c, &p);
        dbe_cache_freeslot(c, w1);
        dbe_cache_freeslot(c, w2);
    };
    std::size_t at = fh::g.events.size();
    put(0, DBE_CACHE_WRITEONLY, 3000 - 12);   // whole: new
    put(0, DBE_CACHE_READWRITE, 5000 - 12);   // read 3000: ends in page 2, whole
    put(0, DBE_CACHE_READWRITE, 6000 - 12);   // read 5000: partial
    put(0, DBE_CACHE_READWRITE, 4000 - 12);   // read 6000: partial
    put(0, DBE_CACHE_READWRITE, 4500 - 12);   // read 4000: ends in page 2, whole
    put(0, DBE_CACHE_READWRITE, 4096 - 12);   // read 4500: partial
    put(0, DBE_CACHE_READWRITE, 4097 - 12);   // read 4096: whole
    EXPECT_EQ(sent_since(at, BIG),
              (std::vector<sent_t>{{0, BIG}, {0, BIG}, {0, 6000}, {0, 4000}, {0, BIG}, {0, 4096}, {0, BIG}}))
        << sent_text(sent_since(at, BIG));
    EXPECT_EQ(c->cache_npartialread, 6);
    dbe_cache_done(c);
    su_svf_done(big);
}

}  // namespace dbe8cach_test
