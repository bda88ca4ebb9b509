// Tests of the change list (blocks, save, merge, iteration, the entries the
// free list hands over) and of the checkpoint list.
#include "engine/dbe8clst.h"

#include <gtest/gtest.h>

#include <utility>

#include "dbe8list_fixture.h"
#include "engine/dbe8cpls.h"

namespace dbe8clst_test {

namespace {

using dbe8clst = dbe8list_file;

// Every entry of the list in iteration order, with the block count.
std::vector<std::pair<ss_uint4_t, dbe_daddr_t>> entries(dbe_chlist_t* cl, unsigned* nblocks)
{
    // The order is that of the iterator, not that of the adds: the block being filled comes first,
    // then the blocks linked behind it.
    std::vector<std::pair<ss_uint4_t, dbe_daddr_t>> v;
    dbe_chlist_iter_t* it = dbe_chlist_iterinit(cl);
    *nblocks = 0;
    // The body runs before the first step to a next block because a list has a block even when it
    // holds no entry; an empty list therefore gives a count of 1. iternext drains one block, and
    // the answer 0 of iternextblock ends the chain.
    do {
        (*nblocks)++;
        ss_uint4_t c;
        dbe_daddr_t a;
        while (dbe_chlist_iternext(it, &c, &a)) {
            v.emplace_back(c, a);
        }
    } while (dbe_chlist_iternextblock(it));
    dbe_chlist_iterdone(it);
    return v;
}

TEST_F(dbe8clst, full_block_is_written_and_a_new_one_linked)
{
    // A block of 2048 bytes has a 12-byte header and 8 bytes per entry, so (2048 - 12) / 8 gives
    // room for 254 entries. The free list is empty and the file has 6000 blocks, so the first
    // address handed out is 6000. The last argument is the checkpoint period, 3.
    open(2048, 6000, NIL, NIL, 3);
    for (int i = 0; i < 254; i++) {
        ASSERT_EQ(dbe_chlist_add(cl_, 1, 1000 + i), 0);
    }
    EXPECT_EQ(dbe_chlist_curcount(cl_), 254u);
    // Entry 255 finds the block full. The full block is written and linked behind a new one that
    // holds just this entry.
    ASSERT_EQ(dbe_chlist_add(cl_, 2, 5000), 0);
    EXPECT_EQ(dbe_chlist_curcount(cl_), 1u);
    ss_uint4_t c;
    dbe_daddr_t addr;
    unsigned n;
    dbe_chlist_iter_t* it = dbe_chlist_iterinit(cl_);
    dbe_chlist_iterblockinfo(it, &c, &addr, &n);
    // The block still being filled has no address yet; the written one behind it shows 6000, 254
    // entries and the period 3.
    EXPECT_EQ(addr, NIL);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(dbe_chlist_iternextblock(it), 1);
    dbe_chlist_iterblockinfo(it, &c, &addr, &n);
    EXPECT_EQ(addr, 6000);
    EXPECT_EQ(n, 254u);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(dbe_chlist_iternextblock(it), 0);
    dbe_chlist_iterdone(it);
}

TEST_F(dbe8clst, empty_save_writes_one_block_at_the_reserved_address)
{
    // Neither a flush nor a save may treat an empty list as nothing to do: the save still yields a
    // block with count 0 and no successor. In a file of 4 blocks its address is 4, the first one
    // the free list can give.
    open(2048, 4, NIL, NIL, 1);
    ASSERT_EQ(dbe_chlist_flush(cl_), 0);
    dbe_daddr_t first = NIL;
    ASSERT_EQ(dbe_chlist_save(cl_, 2, &first), 0);
    EXPECT_EQ(first, 4);
    closeall();
    // The file is reopened with 54 blocks, as the one allocation extended it by 50.
    open(2048, 54, NIL, NIL, 2);
    std::vector<ss_byte_t> b = block(4);
    EXPECT_EQ(b[0], DBE_BLOCK_CHANGELIST);
    // The block carries period 1, the one the list was opened with, although the save was given 2.
    // The header has the type at byte 0, the period at 1, the count at 6 and the next address at
    // 8.
    EXPECT_EQ(ss_le_load4(b.data() + 1), 1u);
    EXPECT_EQ(ss_le_load2(b.data() + 6), 0);
    EXPECT_EQ(static_cast<dbe_daddr_t>(ss_le_load4(b.data() + 8)), NIL);
}

TEST_F(dbe8clst, save_and_reload_keeps_every_entry_in_order)
{
    // 600 entries fill two blocks of 254 and put 92 into a third, hence the count of 3 before and
    // after the reload.
    open(2048, 1000, NIL, NIL, 5);
    std::vector<std::pair<ss_uint4_t, dbe_daddr_t>> want;
    for (int i = 0; i < 600; i++) {
        ASSERT_EQ(dbe_chlist_add(cl_, 1 + i % 4, 100 + i), 0);
    }
    unsigned nb;
    // The expected sequence is taken from the iterator before the save, because the iterator does
    // not return entries in the order they were added.
    want = entries(cl_, &nb);
    EXPECT_EQ(nb, 3u);
    dbe_daddr_t flfirst, nblocks, clfirst;
    saveclose(5, &flfirst, &nblocks, &clfirst);
    open(2048, nblocks, flfirst, clfirst, 5);
    EXPECT_EQ(entries(cl_, &nb), want);
    EXPECT_EQ(nb, 3u);
    // The reloaded first block is of this period: a save rewrites it in place.
    dbe_daddr_t clfirst2;
    saveclose(5, &flfirst, &nblocks, &clfirst2);
    EXPECT_EQ(clfirst2, clfirst);
}

TEST_F(dbe8clst, merge_appends_the_other_chain_and_empties_it)
{
    // 300 entries take two blocks (254 and 46) and the other list's 10 take one. The merge links
    // whole blocks instead of filling up the block with 46, so the result has 3 blocks and the
    // other list's entries come last.
    open(2048, 1000, NIL, NIL, 4);
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(dbe_chlist_add(cl_, 3, 100 + i), 0);
    }
    dbe_chlist_t* other = dbe_chlist_init(svf_, cache_, fl_, 4, NIL);
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(dbe_chlist_add(other, 2, 900 + i), 0);
    }
    unsigned nb;
    std::vector<std::pair<ss_uint4_t, dbe_daddr_t>> want = entries(cl_, &nb);
    std::vector<std::pair<ss_uint4_t, dbe_daddr_t>> theirs = entries(other, &nb);
    want.insert(want.end(), theirs.begin(), theirs.end());
    ASSERT_EQ(dbe_chlist_merge(cl_, other), 0);
    EXPECT_EQ(entries(cl_, &nb), want);
    EXPECT_EQ(nb, 3u);
    // The emptied list is still a working list with one block of its own and still needs its
    // dbe_chlist_done.
    EXPECT_TRUE(entries(other, &nb).empty());
    EXPECT_EQ(nb, 1u);
    dbe_chlist_done(other);
    // Merging into a list whose tail is a stored block rewrites that block.
    dbe_daddr_t flfirst, nblocks, clfirst;
    saveclose(4, &flfirst, &nblocks, &clfirst);
    open(2048, nblocks, flfirst, clfirst, 4);
    other = dbe_chlist_init(svf_, cache_, fl_, 4, NIL);
    ASSERT_EQ(dbe_chlist_add(other, 1, 77), 0);
    ASSERT_EQ(dbe_chlist_merge(cl_, other), 0);
    want.emplace_back(1, 77);
    EXPECT_EQ(entries(cl_, &nb), want);
    dbe_chlist_done(other);
}

TEST_F(dbe8clst, free_list_hands_older_blocks_to_the_change_list)
{
    // A free list chain block written in period 1, loaded in period 2: once
    // the array changes, the block's old version goes to the change list.
    open(2048, 100, NIL, NIL, 1);
    // Ten addresses are freed, 10 to 19. The save uses 10 for the change list and 11 for the free
    // list block itself, which leaves the 8 addresses 12 to 19 after the reload.
    for (dbe_daddr_t a = 10; a < 20; a++) {
        free_(a);
    }
    dbe_daddr_t flfirst, nblocks, clfirst;
    saveclose(2, &flfirst, &nblocks, &clfirst);
    // The change list's save took 10; the free list block went into 11.
    EXPECT_EQ(clfirst, 10);
    EXPECT_EQ(flfirst, 11);
    open(2048, nblocks, flfirst, clfirst, 2);
    EXPECT_EQ(dbe_chlist_curcount(cl_), 0u);
    // The list block itself is not free in period 2.
    EXPECT_EQ(dbe_freelist_count(fl_), 8u);
    // Taking 12 changes the loaded array, and that is the moment at which block 11, of the earlier
    // period, is handed over with its period: the pair (1, 11).
    EXPECT_EQ(alloc(), 12);
    unsigned nb;
    auto v = entries(cl_, &nb);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], std::make_pair(1u, 11u));
}

TEST_F(dbe8clst, damaged_blocks_are_reported)
{
    // The file has 40 blocks and each crafted block breaks one rule: a foreign type, 300 entries
    // where 254 fit, a next address of 50, and an entry whose address 2 lies below 4. Blocks 14
    // and 15 are sound by themselves but point at each other.
    open(2048, 40);
    putblock(10, listblock(DBE_BLOCK_FREELIST, 1, NIL, {}, 0));
    putblock(11, listblock(DBE_BLOCK_CHANGELIST, 1, NIL, {}, 300));
    putblock(12, listblock(DBE_BLOCK_CHANGELIST, 1, 50, {}, 0));
    putblock(13, listblock(DBE_BLOCK_CHANGELIST, 1, NIL, {1, 2}, 1));
    putblock(14, listblock(DBE_BLOCK_CHANGELIST, 1, 15, {}, 0));
    putblock(15, listblock(DBE_BLOCK_CHANGELIST, 1, 14, {}, 0));
    closeall();
    su_svf_t* svf = su_svf_init(2048, 0);
    ASSERT_EQ(su_svf_addfile(svf, "t.db", 2147483647, true), 0);
    dbe_cache_t* cache = dbe_cache_init(svf, 64, INT_MAX);
    const std::string prefix =
        "Database file inconsistent, restore the database from backup. \\(Error info: change list block ";
    const std::vector<std::pair<dbe_daddr_t, std::string>> cases = {
        {10, "10: wrong block type"},
        {11, "11: entry count above capacity"},
        {12, "12: bad next address"},
        {13, "13: entry address outside the file"},
        {2, "2: address outside the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        DBE8_EXPECT_FATAL(prefix + c.second + "\\)", (void)dbe_chlist_init(svf, cache, nullptr, 1, c.first););
    }
    // A loop cannot be seen in one block, so the list is also walked here. The pattern accepts 14
    // or 15, as either may be the block at which the chain is found too long.
    DBE8_EXPECT_FATAL(prefix + "1[45]: chain longer than the file\\)", dbe_chlist_t* cl = dbe_chlist_init(svf, cache, nullptr, 1, 14);
            unsigned nb;
            (void)entries(cl, &nb););
    dbe_cache_done(cache);
    su_svf_done(svf);
}

// ------------------------------------------------------- checkpoint list

using dbe8cpls = dbe8list_file;

TEST_F(dbe8cpls, ordered_queries)
{
    open(2048, 4);
    // Loading from NIL gives an empty list. 0 is the answer for "no such checkpoint" in last, prev
    // and next, so it cannot serve as a checkpoint number.
    dbe_cplist_t* cpl = dbe_cplist_load(svf_, cache_, fl_, cl_, NIL);
    EXPECT_EQ(dbe_cplist_last(cpl), 0u);
    // The numbers go in unordered as 5, 3, 9, and the queries must still see 3, 5, 9. The second
    // add of 5 is refused and leaves address 50 in place.
    EXPECT_TRUE(dbe_cplist_add(cpl, 5, 50));
    EXPECT_TRUE(dbe_cplist_add(cpl, 3, 30));
    EXPECT_TRUE(dbe_cplist_add(cpl, 9, 90));
    EXPECT_FALSE(dbe_cplist_add(cpl, 5, 51));
    EXPECT_EQ(dbe_cplist_getaddr(cpl, 5), 50);
    // The number asked about need not be in the list: below 7 the nearest one is 5.
    EXPECT_EQ(dbe_cplist_prev(cpl, 7), 5u);
    EXPECT_EQ(dbe_cplist_next(cpl, 5), 9u);
    EXPECT_EQ(dbe_cplist_prev(cpl, 3), 0u);
    EXPECT_EQ(dbe_cplist_next(cpl, 9), 0u);
    EXPECT_EQ(dbe_cplist_last(cpl), 9u);
    EXPECT_TRUE(dbe_cplist_exists(cpl, 3));
    dbe_cplist_remove(cpl, 3);
    EXPECT_FALSE(dbe_cplist_exists(cpl, 3));
    EXPECT_EQ(dbe_cplist_prev(cpl, 5), 0u);
    dbe_cplist_done(cpl);
}

TEST_F(dbe8cpls, three_hundred_checkpoints_make_two_blocks)
{
    open(2048, 2000);
    dbe_cplist_t* cpl = dbe_cplist_load(svf_, cache_, fl_, cl_, NIL);
    for (ss_uint4_t c = 1; c <= 300; c++) {
        ASSERT_TRUE(dbe_cplist_add(cpl, c, static_cast<dbe_daddr_t>(1000 + c)));
    }
    dbe_daddr_t first = NIL;
    ASSERT_EQ(dbe_cplist_save(cpl, 7, &first), 0);
    dbe_cplist_done(cpl);
    // Written at once: the file holds both blocks before any flush.
    std::vector<ss_byte_t> b = block(first);
    dbe_listhdr_t h;
    dbe_listhdr_load(&h, b.data());
    EXPECT_EQ(h.lh_type, DBE_BLOCK_CPLIST);
    EXPECT_EQ(h.lh_cpnum, 7u);
    // Records take 8 bytes, so 254 fit in a block and 300 - 254 = 46 remain. The head block holds
    // the later ones, starting with number 255, and points to the block that starts with number 1.
    EXPECT_EQ(h.lh_count, 46);
    EXPECT_EQ(ss_le_load4(b.data() + 12), 255u);
    ASSERT_NE(h.lh_next, NIL);
    std::vector<ss_byte_t> b2 = block(h.lh_next);
    dbe_listhdr_t h2;
    dbe_listhdr_load(&h2, b2.data());
    EXPECT_EQ(h2.lh_count, 254);
    EXPECT_EQ(h2.lh_next, NIL);
    EXPECT_EQ(ss_le_load4(b2.data() + 12), 1u);
    cpl = dbe_cplist_load(svf_, cache_, fl_, cl_, first);
    EXPECT_EQ(dbe_cplist_count(cpl), 300u);
    EXPECT_EQ(dbe_cplist_getaddr(cpl, 300), 1300);
    // Freeing the chain in its own period gives both blocks back.
    ss_uint4_t before = dbe_freelist_count(fl_);
    // The period given, 7, is the one stamped on the blocks by the save, so they go straight back
    // to the free list.
    ASSERT_EQ(dbe_cplist_freechain(cpl, 7, first), 0);
    EXPECT_EQ(dbe_freelist_count(fl_), before + 2);
    dbe_cplist_done(cpl);
}

TEST_F(dbe8cpls, damaged_checkpoint_list_is_reported)
{
    open(2048, 40);
    putblock(10, listblock(DBE_BLOCK_CHANGELIST, 1, NIL, {}, 0));
    // The values are pairs of checkpoint number and address, so number 3 occurs twice here. In
    // block 12 the address 2 lies below 4 and is refused.
    putblock(11, listblock(DBE_BLOCK_CPLIST, 1, NIL, {3, 20, 3, 21}, 2));
    putblock(12, listblock(DBE_BLOCK_CPLIST, 1, NIL, {3, 2}, 1));
    closeall();
    open(2048, 40);
    const std::string prefix =
        "Database file inconsistent, restore the database from backup. \\(Error info: checkpoint list block ";
    DBE8_EXPECT_FATAL(prefix + "10: wrong block type\\)", (void)dbe_cplist_load(svf_, cache_, fl_, cl_, 10););
    DBE8_EXPECT_FATAL(prefix + "11: checkpoint number twice\\)", (void)dbe_cplist_load(svf_, cache_, fl_, cl_, 11););
    DBE8_EXPECT_FATAL(prefix + "12: record address outside the file\\)", (void)dbe_cplist_load(svf_, cache_, fl_, cl_, 12););
}

}  // namespace

}  // namespace dbe8clst_test
