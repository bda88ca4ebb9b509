// Tests of the index system: the longest key v-tuple accepted and one byte
// more refused, equal key values, a delete as a new version beside the
// insert (and the lone-delete-mark flag: no other mark of the v-tuple
// beside it; a delete of the same statement's version removes it unless
// it is a row value with blobs), the
// storage-tree halves, the
// method tables of both index kinds, equal root addresses as a damaged
// file, and the bound on blocks held by idle searches.
#include "engine/dbe5inde.h"

#include <gtest/gtest.h>

#include "dbe5inde_fixture.h"
#include "engine/dbe6finf.h"

namespace dbe5inde_test {

namespace {

using dbe5inde = dbe5inde_fx::fixture;
using dbe5inde_fx::keyvtpl;

TEST_F(dbe5inde, LongestKeyVtplIsAcceptedOneByteMoreIsRefused)
{
    ss_uint4_t max = dbe_index_getmaxvtpllen(ind_);
    EXPECT_EQ(max, dbe_bnode_maxkeylen(dbe0db_fx::BLOCKSIZE) - 16);
    // The padding that makes the v-tuple exactly the maximum.
    std::size_t pad = 1;
    for (;; pad++) {
        dynvtpl_t t = keyvtpl(1, pad);
        ss_uint4_t len = vtpl_grosslen(t);
        dynvtpl_free(&t);
        if (len == max) {
            break;
        }
        ASSERT_LT(len, max);
    }
    EXPECT_EQ(ins(1, 11, 0, pad), 0);
    EXPECT_EQ(ins(2, 11, 0, pad + 1), DBE_ERR_TOOLONGKEY);
    EXPECT_EQ(ins(3, 0, DBE_INDEX_STORAGE, pad), 0);
    EXPECT_EQ(ins(4, 0, DBE_INDEX_STORAGE, pad + 1), DBE_ERR_TOOLONGKEY);
    EXPECT_EQ(dbe_index_checktrees(ind_, nullptr), 1);
}

TEST_F(dbe5inde, EqualKeyValueIsUnique)
{
    EXPECT_EQ(ins(5, 21), 0);
    EXPECT_EQ(ins(5, 21), DBE_ERR_UNIQUE);
    // Another statement's version of the same v-tuple is another key value.
    EXPECT_EQ(ins(5, 22), 0);
    EXPECT_EQ(insstorage(6), 0);
    EXPECT_EQ(insstorage(6), DBE_ERR_UNIQUE);
}

TEST_F(dbe5inde, DeleteIsANewVersionBesideTheInsert)
{
    ASSERT_EQ(insstorage(7), 0);
    ASSERT_EQ(ins(8, 31), 0);
    bool lone = false;
    EXPECT_EQ(del(7, 32, 0, &lone), 0);
    EXPECT_TRUE(lone);
    EXPECT_EQ(del(8, 32, 0, &lone), 0);
    EXPECT_TRUE(lone);
    // A second delete mark of the row lies next to the first one.
    EXPECT_EQ(del(8, 33, 0, &lone), 0);
    EXPECT_FALSE(lone);
    // The row stays in the storage tree until a merge applies the mark.
    dynvtpl_t t = keyvtpl(7);
    dbe_bkey_t* k = dbe_bkey_initnotrxleaf(dbe_index_getbkeyinfo(ind_), t);
    dbe_bkey_setcommitted(k);
    EXPECT_TRUE(dbe_btree_exists(dbe_index_getstorage(ind_), k));
    EXPECT_EQ(del(7, 0, DBE_INDEX_STORAGE), 0);
    EXPECT_FALSE(dbe_btree_exists(dbe_index_getstorage(ind_), k));
    EXPECT_EQ(del(7, 0, DBE_INDEX_STORAGE), DBE_ERR_FAILED);
    dbe_bkey_done(k);
    dynvtpl_free(&t);
}

TEST_F(dbe5inde, DeleteOfTheSameStatementsInsertRemovesIt)
{
    ASSERT_EQ(ins(9, 41), 0);
    bool lone = true;
    EXPECT_EQ(del(9, 41, 0, &lone), 0);
    EXPECT_FALSE(lone);
    // Neither the version nor a mark is left: the statement may insert the
    // v-tuple again, and delete it again.
    dynvtpl_t t = keyvtpl(9);
    dbe_bkey_t* k = dbe_bkey_initleaf(dbe_index_getbkeyinfo(ind_), 0, 41, t);
    EXPECT_FALSE(dbe_btree_exists(dbe_index_gettamsel(ind_), k));
    dbe_bkey_setdeletemark(k);
    EXPECT_FALSE(dbe_btree_exists(dbe_index_gettamsel(ind_), k));
    EXPECT_EQ(ins(9, 41), 0);
    EXPECT_EQ(del(9, 41), 0);
    EXPECT_EQ(ins(9, 41), 0);
    // Another statement's delete is a mark beside the version.
    EXPECT_EQ(del(9, 42), 0);
    dbe_bkey_done(k);
    k = dbe_bkey_initleaf(dbe_index_getbkeyinfo(ind_), 0, 42, t);
    dbe_bkey_setdeletemark(k);
    EXPECT_TRUE(dbe_btree_exists(dbe_index_gettamsel(ind_), k));
    dbe_bkey_done(k);
    dynvtpl_free(&t);
    // A row value with blobs keeps the mark (the merge frees its blobs).
    ASSERT_EQ(ins(10, 41, DBE_INDEX_CLUST | DBE_INDEX_BLOB), 0);
    EXPECT_EQ(del(10, 41, DBE_INDEX_CLUST | DBE_INDEX_BLOB), 0);
    t = keyvtpl(10);
    k = dbe_bkey_initleaf(dbe_index_getbkeyinfo(ind_), 0, 41, t);
    EXPECT_TRUE(dbe_btree_exists(dbe_index_gettamsel(ind_), k));
    dbe_bkey_setdeletemark(k);
    EXPECT_TRUE(dbe_btree_exists(dbe_index_gettamsel(ind_), k));
    dbe_bkey_done(k);
    dynvtpl_free(&t);
}

TEST_F(dbe5inde, KeyFlagsMapToKeyInfoBits)
{
    struct {
        int flags;
        ss_byte_t bits;
    } rows[] = {
        {DBE_INDEX_COMMITTED, DBE_BKEY_COMMITTED}, {DBE_INDEX_BLOB, DBE_BKEY_BLOB},
        {DBE_INDEX_CLUST, DBE_BKEY_CLUST},         {DBE_INDEX_DELETEMARK, DBE_BKEY_DELETEMARK},
        {DBE_INDEX_STORAGE, 0},                    {0x0f, 0x78},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(dbe_index_setkeyflags(r.flags), r.bits) << r.flags;
    }
}

TEST_F(dbe5inde, BothMethodTablesFillEverySlot)
{
    for (int mmi = 0; mmi <= 1; mmi++) {
        dbe_indmethods_t* m = dbe_db_getindmethods(db_, mmi);
        void* const* slot = reinterpret_cast<void* const*>(m);
        for (std::size_t i = 0; i < sizeof(dbe_indmethods_t) / sizeof(void*); i++) {
            EXPECT_NE(slot[i], nullptr) << "table " << mmi << " word " << i;
        }
    }
    EXPECT_EQ(dbe_db_getindmethods(db_, 0)->im_index, ind_);
    EXPECT_EQ(dbe_db_getindmethods(db_, 1)->im_index, dbe_db_getmmi(db_));

    // The main-memory index answers through the same slots.
    dbe_indmethods_t* mm = dbe_db_getindmethods(db_, 1);
    dynvtpl_t t = keyvtpl(3);
    dbe_mmi_rowidholder_t* rowid = dbe_mmi_rowidinit();
    EXPECT_EQ(mm->im_insert(mm->im_index, dbe5inde_fx::KEYID, t, 0, 41, nullptr, rowid, 0), 0);
    EXPECT_EQ(mm->im_insert(mm->im_index, dbe5inde_fx::KEYID, t, 0, 41, nullptr, rowid, 0), DBE_ERR_UNIQUE);
    dbe_indrange_t r{nullptr, nullptr};
    dbe_btrsea_valid_t v = reader(10);
    void* s = mm->im_searchinit(nullptr, mm->im_index, dbe5inde_fx::KEYID, &v, &r, nullptr, 0);
    dbe_srk_t* srk = nullptr;
    int rc;
    while ((rc = mm->im_next(s, nullptr, nullptr, 0, &srk)) == DBE_RC_NOTFOUND) {
    }
    ASSERT_EQ(rc, DBE_RC_FOUND);
    EXPECT_EQ(valueof(srk), 3);
    EXPECT_EQ(mm->im_getsearchid(s), -1);
    dynvtpl_t cur = nullptr;
    ss_int4_t stmt = 0;
    EXPECT_EQ(mm->im_getcurkey(s, &cur, &stmt), 0);
    mm->im_searchdone(s);
    bool lone = true;
    EXPECT_EQ(mm->im_delete(mm->im_index, dbe5inde_fx::KEYID, t, 0, 41, nullptr, 0, &lone), 0);
    EXPECT_FALSE(lone);
    dbe_mmi_rowiddone(rowid);
    dynvtpl_free(&t);
}

TEST_F(dbe5inde, EqualRootAddressesAreADamagedFile)
{
    EXPECT_DEATH(
        {
            dbe_faulthooks::death_setup();
            (void)dbe_index_init(dbe_db_getgobj(db_), dbe_db_getcfg(db_), 5, 5);
        },
        "Database file inconsistent, restore the database from backup");
}

TEST_F(dbe5inde, SearchBufferLimitMakesAStepReleaseTheOtherSearch)
{
    reopen("[General]\nSearchBufferLimit = 2\n");
    attach();
    ASSERT_EQ(ind_->ind_seabuflimit, 2);
    for (long n = 1; n <= 4; n++) {
        ASSERT_EQ(ins(n, 51), 0);
    }
    addtrx(50, DBE_TRXST_COMMIT, 1, {51});
    dbe_btrsea_valid_t v = reader(10);
    void* a = open(v);
    void* b = open(v);
    auto* sa = static_cast<dbe_indsea_t*>(a);
    auto* sb = static_cast<dbe_indsea_t*>(b);
    EXPECT_EQ(dbe_index_getsearchbufused(ind_), 4);
    long n = 0;
    ASSERT_EQ(step(a, true, &n), DBE_RC_FOUND);
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(sb->is_released);
    EXPECT_FALSE(sa->is_released);
    EXPECT_EQ(dbe_index_getsearchbufused(ind_), 2);
    ASSERT_EQ(step(b, true, &n), DBE_RC_FOUND);
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(sa->is_released);
    EXPECT_FALSE(sb->is_released);
    // Both go on where they were.
    ASSERT_EQ(step(a, true, &n), DBE_RC_FOUND);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(step(b, true, &n), DBE_RC_FOUND);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(step(b, true, &n), DBE_RC_FOUND);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(step(a, true, &n), DBE_RC_FOUND);
    EXPECT_EQ(n, 3);
    std::FILE* fp = std::tmpfile();
    dbe_index_print(fp, ind_);
    std::rewind(fp);
    char line[256];
    ASSERT_NE(std::fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "  Mrgact Btrgate NSea SeqSeaLim Seabuf: used limit\n");
    ASSERT_NE(std::fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "       0       0    2       500            2     2\n");
    std::fclose(fp);
    m_->im_searchdone(a);
    m_->im_searchdone(b);
    EXPECT_EQ(dbe_index_getsearchbufused(ind_), 0);
}

}  // namespace

}  // namespace dbe5inde_test
