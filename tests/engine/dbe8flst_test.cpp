// Tests of the free list: allocation order and growth, list blocks, save
// and reload, duplicates, damaged stored blocks and files that cannot grow;
// and of the transaction and sequence list writers and readers.
#include "engine/dbe8flst.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "dbe8list_fixture.h"
#include "engine/dbe8seql.h"
#include "engine/dbe8trxl.h"

namespace dbe8flst_test {

namespace {

using dbe8flst = dbe8list_file;

TEST_F(dbe8flst, new_file_allocates_from_4_and_grows_by_extend_increment)
{
    // Allocation starts at 4, as the blocks below are not handed out. The file then grows by 50
    // blocks at a time: 4 to 54 at the first call, leaving 47 free after three calls, and 54 to
    // 104 once block 53 is gone.
    open(8192, 4);
    EXPECT_EQ(alloc(), 4);
    EXPECT_EQ(su_svf_getsize(svf_), 54u);
    EXPECT_EQ(dbe_freelist_getfilesize(fl_), 54);
    EXPECT_EQ(alloc(), 5);
    EXPECT_EQ(alloc(), 6);
    EXPECT_EQ(dbe_freelist_count(fl_), 47u);
    for (int a = 7; a < 54; a++) {
        EXPECT_EQ(alloc(), a);
    }
    EXPECT_EQ(su_svf_getsize(svf_), 54u);
    EXPECT_EQ(alloc(), 54);
    EXPECT_EQ(su_svf_getsize(svf_), 104u);
}

TEST_F(dbe8flst, freed_addresses_come_back_lowest_first)
{
    open(8192, 4);
    for (int a = 4; a <= 10; a++) {
        EXPECT_EQ(alloc(), a);
    }
    // Freed in the order 9, 7 but returned as 7, 9. Blocks 8 and 10 are still in use, so the next
    // address after them is 11.
    free_(9);
    free_(7);
    EXPECT_EQ(alloc(), 7);
    EXPECT_EQ(alloc(), 9);
    EXPECT_EQ(alloc(), 11);
}

TEST_F(dbe8flst, full_array_writes_the_highest_addresses_into_the_lowest)
{
    // Block size 2048: 509 addresses per block, 1020 in memory.
    open(2048, 2000);
    // Frees 4 to 1023, just enough to fill the array. Block 4, the lowest address, becomes the
    // list block and takes the 509 highest ones in descending order, from 1023 down to 1023 - 508
    // = 515. It is the first block of the chain, so its next address is NIL.
    for (dbe_daddr_t a = 4; a < 4 + 1020; a++) {
        free_(a);
    }
    // Closing brings the block into the file; the reopened file is then read directly instead of
    // through the free list that wrote it.
    closeall();
    open(2048, 2000);
    std::vector<ss_byte_t> b = block(4);
    dbe_listhdr_t h;
    dbe_listhdr_load(&h, b.data());
    EXPECT_EQ(h.lh_type, DBE_BLOCK_FREELIST);
    EXPECT_EQ(h.lh_count, 509);
    EXPECT_EQ(h.lh_next, NIL);
    EXPECT_EQ(b[5], 0);
    for (unsigned i = 0; i < 509; i++) {
        ASSERT_EQ(ss_le_load4(b.data() + 12 + 4 * i), 1023u - i);
    }
}

TEST_F(dbe8flst, save_and_reload_keeps_every_free_block)
{
    open(2048, 4);
    // 3000 blocks are exactly 60 growths of 50, so the file ends at 4 + 3000 = 3004 blocks with
    // nothing left over, and the free list then holds just what the loop below frees.
    std::vector<dbe_daddr_t> got;
    for (int i = 0; i < 3000; i++) {
        got.push_back(alloc());
    }
    // Free every third block: more than the array holds, so blocks are
    // written into the chain.
    ss_uint4_t nfree = 0;
    for (std::size_t i = 0; i < got.size(); i += 3) {
        free_(got[i]);
    }
    // The change list's save takes one free block.
    nfree = dbe_freelist_count(fl_) - 1;
    dbe_daddr_t flfirst, nblocks, clfirst;
    saveclose(1, &flfirst, &nblocks, &clfirst);
    EXPECT_NE(flfirst, NIL);
    EXPECT_EQ(nblocks, 3004);
    // Reopened in the period of the save, so the blocks that store the free list count as free
    // again. That is why just the change list's block is subtracted from the count.
    open(2048, nblocks, flfirst, clfirst, 1);
    EXPECT_EQ(dbe_freelist_count(fl_), nfree);
    // Every block handed out after the reopen was free before, or is new.
    std::vector<bool> seen(static_cast<std::size_t>(nblocks) + 100, false);
    ss_uint4_t n = dbe_freelist_count(fl_);
    for (ss_uint4_t i = 0; i < n; i++) {
        dbe_daddr_t a = alloc();
        ASSERT_GE(a, 4);
        ASSERT_LT(a, nblocks);
        ASSERT_FALSE(seen[static_cast<std::size_t>(a)]) << a;
        seen[static_cast<std::size_t>(a)] = true;
    }
    // Once the counted blocks are used up the file has to grow, so the next address is the old end
    // of the file.
    EXPECT_EQ(alloc(), nblocks);
}

TEST_F(dbe8flst, double_free_is_a_file_inconsistency)
{
    open(8192, 4);
    dbe_daddr_t a = alloc();
    free_(a);
    // The second free of the same address ends the program with code 10044, since a block listed
    // twice could be handed to two users.
    DBE8_EXPECT_FATAL("Database file inconsistent, restore the database from backup. \\(Error info: file "
                "dbe8flst.cpp, line [0-9]+, code 10044 \\(DBE_ERR_FREELISTDUPLICATE\\)\\)", (void)dbe_freelist_free(fl_, a););
    // In check mode the duplicate is printed and ignored.
    dbe_freelist_setcheckmode(fl_, true);
    testing::internal::CaptureStdout();
    // In this mode the call returns normally after printing. The address must still be listed
    // once: 4 comes back a single time and the next allocation gives 5.
    free_(a);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Free list insert failed, address 4 already in free list\n");
    EXPECT_EQ(alloc(), 4);
    EXPECT_EQ(alloc(), 5);
}

// A stored free list block damaged in one way; alloc answers 11009 when it
// reaches the block, init ends the program with the file error report.
struct damage_case {
    const char* name;
    int type;
    // Compared with the period the file is opened in, which is 1 in the test below: the 7 of the
    // last case is refused as coming from a later period.
    ss_uint4_t cpnum;
    dbe_daddr_t next;
    std::vector<ss_uint4_t> entries;
    unsigned count;  // 0: entries.size()
};

TEST_F(dbe8flst, damaged_stored_blocks_answer_11009)
{
    const dbe_daddr_t nb = 100;
    const std::vector<damage_case> cases = {
        {"wrong type", DBE_BLOCK_CHANGELIST, 1, NIL, {50, 40}, 0},
        {"count above capacity", DBE_BLOCK_FREELIST, 1, NIL, {50}, 2000},
        {"next beyond the file", DBE_BLOCK_FREELIST, 1, 100, {50}, 0},
        {"next into the header", DBE_BLOCK_FREELIST, 1, 1, {50}, 0},
        {"entry beyond the file", DBE_BLOCK_FREELIST, 1, NIL, {150, 40}, 0},
        {"entry below 4", DBE_BLOCK_FREELIST, 1, NIL, {50, 3}, 0},
        {"entries not descending", DBE_BLOCK_FREELIST, 1, NIL, {40, 50}, 0},
        {"duplicate entry", DBE_BLOCK_FREELIST, 1, NIL, {50, 50}, 0},
        {"later period", DBE_BLOCK_FREELIST, 7, NIL, {50}, 0},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pair of blocks is written for each case and the file is closed again, so the
        // free list under test reads them from the file.
        open(2048, nb);
        // Block 20 is the chain's second block; block 10 a sound first block.
        unsigned cnt = c.count ? c.count : static_cast<unsigned>(c.entries.size());
        putblock(20, listblock(c.type, c.cpnum, c.next, c.entries, cnt));
        // Block 10 holds the single address 30 and belongs to the older period 0. The first
        // allocation uses up that entry, and the second has to follow the link to the damaged
        // block 20.
        putblock(10, listblock(DBE_BLOCK_FREELIST, 0, 20, {30}, 1));
        closeall();
        open(2048, nb, 10, NIL, 1);
        EXPECT_EQ(alloc(), 30);
        dbe_daddr_t a = NIL;
        EXPECT_EQ(dbe_freelist_alloc(fl_, &a), SU_ERR_FILE_FREELIST_CORRUPT);
        // The error must not be lost after the first report: a repeated call gives the same answer
        // instead of skipping the block or growing the file.
        EXPECT_EQ(dbe_freelist_alloc(fl_, &a), SU_ERR_FILE_FREELIST_CORRUPT);
        closeall();
        // Here block 20 is itself the first block of the chain, so dbe_freelist_init reads it and
        // ends the program. This part builds its own file and cache objects, because the fixture's
        // open() would run into the same fatal error.
        su_svf_t* svf = su_svf_init(2048, 0);
        ASSERT_EQ(su_svf_addfile(svf, "t.db", 2147483647, true), 0);
        dbe_cache_t* cache = dbe_cache_init(svf, 64, INT_MAX);
        DBE8_EXPECT_FATAL("Database file inconsistent, restore the database from backup. \\(Error info: free "
                    "list block 20 is damaged, code 11009 \\(SU_ERR_FILE_FREELIST_CORRUPT\\)\\)", (void)dbe_freelist_init(svf, cache, 20, nb, 50, 4, 1););
        dbe_cache_done(cache);
        su_svf_done(svf);
    }
}

TEST_F(dbe8flst, a_looping_chain_is_refused)
{
    // Blocks without entries satisfy no allocation, so the list moves on to the next block. With
    // 10 and 11 pointing at each other that would go on for ever unless the length of the chain
    // were checked.
    open(2048, 30);
    // Two old-period blocks with no entries pointing at each other.
    putblock(10, listblock(DBE_BLOCK_FREELIST, 0, 11, {}, 0));
    putblock(11, listblock(DBE_BLOCK_FREELIST, 0, 10, {}, 0));
    closeall();
    open(2048, 30, 10, NIL, 1);
    dbe_daddr_t a = NIL;
    EXPECT_EQ(dbe_freelist_alloc(fl_, &a), SU_ERR_FILE_FREELIST_CORRUPT);
    // The blocks already visited went to the change list; nothing was handed out.
    EXPECT_EQ(a, NIL);
}

TEST_F(dbe8flst, growth_past_the_part_maximum_answers_the_error_and_loses_nothing)
{
    // The part holds 60 blocks: the first growth (to 54) fits, the second not.
    open(8192, 4, NIL, NIL, 1, 50, 60L * 8192);
    for (int a = 4; a < 54; a++) {
        ASSERT_EQ(alloc(), a);
    }
    dbe_daddr_t a = NIL;
    EXPECT_EQ(dbe_freelist_alloc(fl_, &a), SU_ERR_FILE_WRITE_CFG_EXCEEDED);
    // Growth is all or nothing: 6 more blocks would fit below the maximum, but the size stays at
    // 54. The list also remains usable, as the freed block 20 is handed out again before the same
    // error returns.
    EXPECT_EQ(dbe_freelist_getfilesize(fl_), 54);
    free_(20);
    EXPECT_EQ(alloc(), 20);
    EXPECT_EQ(dbe_freelist_alloc(fl_, &a), SU_ERR_FILE_WRITE_CFG_EXCEEDED);
}

// Judges a write by where it ends, not by the current size of the file. A write that ends exactly
// at 20 * 8192 = 163840 bytes still passes through to the real pwrite, and other writes fail with
// ENOSPC.
ssize_t full_pwrite(int fd, const void* buf, std::size_t n, off_t off)
{
    // Writes that would grow the file past 20 blocks of 8192 fail: the disk is full.
    if (off + static_cast<off_t>(n) > 20 * 8192) {
        errno = ENOSPC;
        return -1;
    }
    return pwrite(fd, buf, n, off);
}

// Stands in for the sleep hook, so that waiting in the file layer costs the test no time.
void no_sleep(long) {}

TEST_F(dbe8flst, growth_on_a_full_disk_answers_the_error_and_loses_nothing)
{
    open(8192, 4);
    dbe_daddr_t a = alloc();
    EXPECT_EQ(a, 4);
    // Uses up the 50 blocks of the first growth, so the next allocation has to extend the file at
    // block 54, far beyond the limit in full_pwrite.
    for (int i = 5; i < 54; i++) {
        ASSERT_EQ(alloc(), i);
    }
    ss_file_hooks_t hooks{};
    hooks.pwrite_fn = full_pwrite;
    hooks.sleep_fn = no_sleep;
    // hooks is a local variable, so it has to be uninstalled before the test returns. The checks
    // in between are EXPECT, which carry on after a failure, and not ASSERT, which would leave
    // with the hook still set.
    SsFSetTestHooks(&hooks);
    EXPECT_EQ(dbe_freelist_alloc(fl_, &a), SU_ERR_FILE_WRITE_DISK_FULL);
    EXPECT_EQ(dbe_freelist_getfilesize(fl_), 54);
    SsFSetTestHooks(nullptr);
    free_(30);
    EXPECT_EQ(alloc(), 30);
}

TEST_F(dbe8flst, near_allocation_finds_nothing)
{
    // No address has been allocated or freed yet, so the free list is empty. Both calls answer
    // DBE_RC_NOTFOUND, a result distinct from the file errors of dbe_freelist_alloc.
    open(8192, 4);
    dbe_daddr_t a = NIL;
    EXPECT_EQ(dbe_freelist_allocnear(fl_, 10, &a), DBE_RC_NOTFOUND);
    EXPECT_EQ(dbe_freelist_allocseq(fl_, 10, &a), DBE_RC_NOTFOUND);
}

// ------------------------------------------------------- transaction lists

using dbe8trxl = dbe8list_file;

TEST_F(dbe8trxl, six_hundred_entries_make_three_blocks_read_in_reverse)
{
    open(2048, 4);
    dbe_trxlist_t* w = dbe_trxlist_initwrite(cache_, fl_, 1, DBE_BLOCK_TRXLIST);
    // Blocks hold 254 entries, and a full block ends up behind the ones written after it. The
    // chain therefore starts with the newest block, holding 600 - 2 * 254 = 92 entries, and
    // reading goes back from entry 599 to entry 0.
    for (ss_uint4_t i = 0; i < 600; i++) {
        ASSERT_EQ(dbe_trxlist_add5(w, i, 1000 + i), 0);
    }
    dbe_daddr_t first = NIL;
    ASSERT_EQ(dbe_trxlist_closewrite(w, &first), 0);
    dbe_trxlist_donewrite(w);
    closeall();
    open(2048, 54, NIL, NIL, 1);
    std::vector<unsigned> counts;
    for (dbe_daddr_t a = first; a != NIL;) {
        std::vector<ss_byte_t> b = block(a);
        dbe_listhdr_t h;
        dbe_listhdr_load(&h, b.data());
        EXPECT_EQ(h.lh_type, DBE_BLOCK_TRXLIST);
        counts.push_back(h.lh_count);
        a = h.lh_next;
    }
    EXPECT_EQ(counts, (std::vector<unsigned>{92, 254, 254}));
    dbe_trxlist_t* r = dbe_trxlist_initread(cache_, first, DBE_BLOCK_TRXLIST);
    ss_uint4_t x, y;
    // The test reads i before decreasing it, so the body sees 599 down to 0 and the unsigned
    // counter ends the loop without an extra pass.
    for (ss_uint4_t i = 600; i-- > 0;) {
        ASSERT_EQ(dbe_trxlist_next5(r, &x, &y), 1);
        ASSERT_EQ(x, i);
        ASSERT_EQ(y, 1000 + i);
    }
    EXPECT_EQ(dbe_trxlist_next(r, &x, &y), 0);
    dbe_trxlist_doneread(r);
    // Both NIL and 0 stand for "no list". The reader is then a null pointer, which next and
    // doneread accept, so a caller needs no special case for a missing list.
    EXPECT_EQ(dbe_trxlist_initread(cache_, NIL, DBE_BLOCK_TRXLIST), nullptr);
    EXPECT_EQ(dbe_trxlist_initread(cache_, 0, DBE_BLOCK_TRXLIST), nullptr);
    EXPECT_EQ(dbe_trxlist_next(nullptr, &x, &y), 0);
    dbe_trxlist_doneread(nullptr);
    // An empty list writes nothing.
    w = dbe_trxlist_initwrite(cache_, fl_, 1, DBE_BLOCK_STMTTRXLIST);
    // first still holds the address of the earlier list, so the check shows that closewrite itself
    // sets it to NIL.
    ASSERT_EQ(dbe_trxlist_closewrite(w, &first), 0);
    EXPECT_EQ(first, NIL);
    dbe_trxlist_donewrite(w);
}

TEST_F(dbe8trxl, sequence_list_round_trip)
{
    open(2048, 4);
    dbe_seqlist_t* w = dbe_seqlist_initwrite(cache_, fl_, 1);
    for (ss_uint4_t i = 0; i < 400; i++) {
        // The shift puts the number above bit 32 and the subtraction makes the value for i = 0
        // negative, so losing the upper half or the sign on the way would be noticed.
        ASSERT_EQ(dbe_seqlist_add(w, i, (static_cast<ss_int8_t>(i) << 33) - 5), 0);
    }
    dbe_daddr_t first = NIL;
    ASSERT_EQ(dbe_seqlist_closewrite(w, &first), 0);
    dbe_seqlist_donewrite(w);
    closeall();
    open(2048, 54, NIL, NIL, 1);
    std::vector<ss_byte_t> b = block(first);
    EXPECT_EQ(b[0], DBE_BLOCK_SEQLIST);
    // An entry is 4 bytes of id and 8 of value: (2048 - 12) / 12 leaves room for 169. Two full
    // blocks take 338 of the 400 entries, and the head block has the other 62.
    EXPECT_EQ(ss_le_load2(b.data() + 6), 400 - 2 * 169);
    dbe_seqlist_t* r = dbe_seqlist_initread(cache_, first);
    ss_uint4_t id;
    ss_int8_t v;
    for (ss_uint4_t i = 400; i-- > 0;) {
        ASSERT_EQ(dbe_seqlist_next(r, &id, &v), 1);
        ASSERT_EQ(id, i);
        ASSERT_EQ(v, (static_cast<ss_int8_t>(i) << 33) - 5);
    }
    EXPECT_EQ(dbe_seqlist_next(r, &id, &v), 0);
    dbe_seqlist_doneread(r);
    EXPECT_EQ(dbe_seqlist_initread(cache_, NIL), nullptr);
}

TEST_F(dbe8trxl, freeing_a_chain_sorts_blocks_by_period)
{
    open(2048, 4);
    // Chain written in period 1, freed in period 1: all blocks free again.
    dbe_trxlist_t* w = dbe_trxlist_initwrite(cache_, fl_, 1, DBE_BLOCK_TRXLIST);
    for (ss_uint4_t i = 0; i < 600; i++) {
        ASSERT_EQ(dbe_trxlist_add(w, i, i), 0);
    }
    dbe_daddr_t first;
    ASSERT_EQ(dbe_trxlist_closewrite(w, &first), 0);
    dbe_trxlist_donewrite(w);
    ss_uint4_t before = dbe_freelist_count(fl_);
    ASSERT_EQ(dbe_trxlist_freechain(first, cache_, fl_, cl_, 1), 0);
    // 600 entries made three blocks, and all three are back in the free list. The change list gets
    // nothing, as no earlier period can refer to them.
    EXPECT_EQ(dbe_freelist_count(fl_), before + 3);
    EXPECT_EQ(dbe_chlist_curcount(cl_), 0u);
    // Written in period 1, freed in period 2: the versions go to the change list.
    w = dbe_trxlist_initwrite(cache_, fl_, 1, DBE_BLOCK_TRXLIST);
    for (ss_uint4_t i = 0; i < 300; i++) {
        ASSERT_EQ(dbe_trxlist_add(w, i, i), 0);
    }
    ASSERT_EQ(dbe_trxlist_closewrite(w, &first), 0);
    dbe_trxlist_donewrite(w);
    before = dbe_freelist_count(fl_);
    // The same kind of chain, now two blocks for 300 entries, freed one period later. The free
    // count must not move, and the two blocks show up as two change list entries.
    ASSERT_EQ(dbe_trxlist_freechain(first, cache_, fl_, cl_, 2), 0);
    EXPECT_EQ(dbe_freelist_count(fl_), before);
    EXPECT_EQ(dbe_chlist_curcount(cl_), 2u);
    // An address of 0 or NIL is an empty chain and freeing it succeeds without doing anything.
    EXPECT_EQ(dbe_trxlist_freechain(0, cache_, fl_, cl_, 2), 0);
    EXPECT_EQ(dbe_seqlist_freechain(NIL, cache_, fl_, cl_, 2), 0);
    // A chain from a later period is a damaged file.
    w = dbe_trxlist_initwrite(cache_, fl_, 9, DBE_BLOCK_TRXLIST);
    ASSERT_EQ(dbe_trxlist_add(w, 1, 1), 0);
    ASSERT_EQ(dbe_trxlist_closewrite(w, &first), 0);
    dbe_trxlist_donewrite(w);
    DBE8_EXPECT_FATAL("Database file inconsistent, restore the database from backup. \\(Error info: list "
                "block [0-9]+: written in a later checkpoint period\\)", (void)dbe_trxlist_freechain(first, cache_, fl_, cl_, 2););
}

TEST_F(dbe8trxl, damaged_transaction_list_is_reported)
{
    open(2048, 40);
    // Block 10 names itself as its successor, which is caught when the block is checked. Blocks 13
    // and 14 form a loop of two, where each next address is valid by itself, so the list has to be
    // read until the chain proves longer than the file.
    putblock(10, listblock(DBE_BLOCK_TRXLIST, 1, 10, {1, 2}, 1));
    putblock(11, listblock(DBE_BLOCK_TRXLIST, 1, NIL, {1, 2}, 300));
    putblock(12, listblock(DBE_BLOCK_SEQLIST, 1, NIL, {1, 2}, 1));
    putblock(13, listblock(DBE_BLOCK_TRXLIST, 1, 14, {1, 2}, 1));
    putblock(14, listblock(DBE_BLOCK_TRXLIST, 1, 13, {1, 2}, 1));
    closeall();
    open(2048, 40, NIL, NIL, 1);
    const char* prefix = "Database file inconsistent, restore the database from backup. \\(Error info: ";
    DBE8_EXPECT_FATAL(std::string(prefix) + "transaction list block 10: bad next address\\)", (void)dbe_trxlist_initread(cache_, 10, DBE_BLOCK_TRXLIST););
    DBE8_EXPECT_FATAL(std::string(prefix) + "transaction list block 11: entry count above capacity\\)", (void)dbe_trxlist_initread(cache_, 11, DBE_BLOCK_TRXLIST););
    DBE8_EXPECT_FATAL(std::string(prefix) + "transaction list block 12: wrong block type\\)", (void)dbe_trxlist_initread(cache_, 12, DBE_BLOCK_TRXLIST););
    // The file has blocks 0 to 39, so 41 is refused before there is a block to check.
    DBE8_EXPECT_FATAL(std::string(prefix) + "transaction list block 41: address outside the file\\)", (void)dbe_trxlist_initread(cache_, 41, DBE_BLOCK_TRXLIST););
    DBE8_EXPECT_FATAL(std::string(prefix) + "transaction list block 1[34]: chain longer than the file\\)", dbe_trxlist_t* r = dbe_trxlist_initread(cache_, 13, DBE_BLOCK_TRXLIST);
            ss_uint4_t x;
            ss_uint4_t y;
            while (dbe_trxlist_next(r, &x, &y)) {
            });
}

// A reader told the period its list was written in (the one the database
// header gives) refuses a first block of another period, older or later,
// the way it refuses a later block of another period than the first.
TEST_F(dbe8trxl, a_list_read_for_its_period_refuses_a_first_block_of_another)
{
    // The period 3 is given to the writers directly. 300 entries make two blocks, so a successful
    // read also passes the comparison of the second block with the first.
    open(2048, 40);
    dbe_trxlist_t* w = dbe_trxlist_initwrite(cache_, fl_, 3, DBE_BLOCK_STMTTRXLIST);
    for (ss_uint4_t i = 0; i < 300; i++) {
        ASSERT_EQ(dbe_trxlist_add(w, i, i + 1), 0);
    }
    dbe_daddr_t first;
    ASSERT_EQ(dbe_trxlist_closewrite(w, &first), 0);
    dbe_trxlist_donewrite(w);
    dbe_seqlist_t* sw = dbe_seqlist_initwrite(cache_, fl_, 3);
    ASSERT_EQ(dbe_seqlist_add(sw, 7, 70), 0);
    dbe_daddr_t seqfirst;
    ASSERT_EQ(dbe_seqlist_closewrite(sw, &seqfirst), 0);
    dbe_seqlist_donewrite(sw);
    // Its own period, and none asked: the whole list.
    for (ss_uint4_t period : {3u, static_cast<unsigned>(DBE_LIST_ANYPERIOD)}) {
        SCOPED_TRACE(period);
        dbe_trxlist_t* r = dbe_trxlist_initread(cache_, first, DBE_BLOCK_STMTTRXLIST, period);
        ss_uint4_t a;
        ss_uint4_t b;
        ss_uint4_t n = 0;
        while (dbe_trxlist_next(r, &a, &b)) {
            // The writer stored the pairs (i, i + 1), so each pair can be checked without knowing
            // the reading order; the count of 300 shows that no block was left out.
            EXPECT_EQ(b, a + 1);
            n++;
        }
        dbe_trxlist_doneread(r);
        EXPECT_EQ(n, 300u);
        dbe_seqlist_t* sr = dbe_seqlist_initread(cache_, seqfirst, period);
        ss_uint4_t id;
        ss_int8_t v;
        EXPECT_EQ(dbe_seqlist_next(sr, &id, &v), 1);
        dbe_seqlist_doneread(sr);
    }
    const std::string text = "Database file inconsistent, restore the database from backup. \\(Error info: ";
    // One older and one later period than the 3 in the blocks. The refusal comes from initread
    // itself, before an entry is returned, and names the first block of the list.
    for (ss_uint4_t period : {2u, 4u}) {
        SCOPED_TRACE(period);
        DBE8_EXPECT_FATAL(text + "transaction list block " + std::to_string(first) +
                              ": block of another checkpoint period than the header's lists\\)",
                          (void)dbe_trxlist_initread(cache_, first, DBE_BLOCK_STMTTRXLIST, period););
        DBE8_EXPECT_FATAL(text + "sequence list block " + std::to_string(seqfirst) +
                              ": block of another checkpoint period than the header's lists\\)",
                          (void)dbe_seqlist_initread(cache_, seqfirst, period););
    }
}

}  // namespace

}  // namespace dbe8flst_test
