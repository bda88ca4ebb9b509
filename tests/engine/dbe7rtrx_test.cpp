// Tests of the replication transaction table: keys of both orders with
// their duplicates and absent removals, reordering, the purge of ended
// local transactions, and the list of type 15 saved and loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/dbe7rtrx.h"
#include "engine/dbe7trxb.h"
#include "engine/dbe8trxl.h"

#include "dbe8list_fixture.h"

namespace dbe7rtrx_test {

namespace {

// Makes a distinct non-null pointer from a small number, also for n = 0. It points to no
// transaction, so it may be stored and compared but never followed.
dbe_trx_t* fake_trx(int n) { return reinterpret_cast<dbe_trx_t*>(static_cast<std::uintptr_t>(0x1000 + n)); }

// Walks the whole table and returns its (remote, local) pairs in the order of the current key. A
// null pos starts the walk, and dbe_rtrx_next advances it until nothing is left.
std::vector<std::pair<ss_int4_t, ss_int4_t>> pairs(dbe_rtrx_t* rt) {
    std::vector<std::pair<ss_int4_t, ss_int4_t>> v;
    void* pos = nullptr;
    ss_int4_t r, l;
    dbe_trx_t* t;
    while (dbe_rtrx_next(rt, &pos, &r, &l, &t)) v.emplace_back(r, l);
    return v;
}

TEST(dbe7rtrx, KeysOfBothOrders) {
    dbe_rtrx_t* rt = dbe_rtrx_init();
    EXPECT_EQ(dbe_rtrx_getorder(rt), DBE_RTRX_ORDER_NONE);
    dbe_rtrx_setorder(rt, DBE_RTRX_ORDER_REMOTE);
    EXPECT_EQ(dbe_rtrx_add(rt, 30, 3, fake_trx(3)), 0);
    EXPECT_EQ(dbe_rtrx_add(rt, 10, 5, nullptr), 0);
    EXPECT_EQ(dbe_rtrx_add(rt, 20, 4, nullptr), 0);
    EXPECT_EQ(dbe_rtrx_add(rt, 20, 9, nullptr), DBE_ERR_REDEFINITION);  // remote key present
    EXPECT_EQ(dbe_rtrx_add(rt, 40, 3, nullptr), 0);                     // local ids may repeat here
    // Takes out the second entry with local id 3, so that local ids are unique again before the
    // switch to local order, where they become the key.
    EXPECT_EQ(dbe_rtrx_removebyremote(rt, 40), 0);
    EXPECT_EQ(pairs(rt), (std::vector<std::pair<ss_int4_t, ss_int4_t>>{{10, 5}, {20, 4}, {30, 3}}));

    ss_int4_t id = 0;
    dbe_trx_t* t = nullptr;
    EXPECT_TRUE(dbe_rtrx_findbyremote(rt, 30, &id, &t));
    EXPECT_EQ(id, 3);
    EXPECT_EQ(t, fake_trx(3));
    // A search by the id that is not the key works as well, here by local id under remote order.
    EXPECT_TRUE(dbe_rtrx_findbylocal(rt, 4, &id));
    EXPECT_EQ(id, 20);
    EXPECT_FALSE(dbe_rtrx_findbylocal(rt, 99, &id));
    EXPECT_FALSE(dbe_rtrx_findbyremote(rt, 99, &id, &t));

    dbe_rtrx_setorder(rt, DBE_RTRX_ORDER_LOCAL);
    // The same three pairs now sort by local id 3, 4, 5, which reverses the remote order.
    EXPECT_EQ(pairs(rt), (std::vector<std::pair<ss_int4_t, ss_int4_t>>{{30, 3}, {20, 4}, {10, 5}}));
    // Remote id 50 is new, but under local order it is the local id that must not repeat, and 4 is
    // taken by remote 20.
    EXPECT_EQ(dbe_rtrx_add(rt, 50, 4, nullptr), DBE_ERR_REDEFINITION);  // local key present
    // The entry is found by its local id: 5 belongs to remote 10, and 6 is in no entry.
    EXPECT_EQ(dbe_rtrx_settrx(rt, 5, fake_trx(5)), 0);
    EXPECT_EQ(dbe_rtrx_settrx(rt, 6, fake_trx(6)), DBE_ERR_NOTFOUND);
    EXPECT_TRUE(dbe_rtrx_findbyremote(rt, 10, &id, &t));
    EXPECT_EQ(t, fake_trx(5));

    EXPECT_EQ(dbe_rtrx_removebylocal(rt, 4), 0);
    EXPECT_EQ(dbe_rtrx_removebylocal(rt, 4), DBE_ERR_NOTFOUND);
    // Remote 20 was the partner of local 4, so removing the pair by one id makes it unreachable by
    // the other.
    EXPECT_EQ(dbe_rtrx_removebyremote(rt, 20), DBE_ERR_NOTFOUND);
    EXPECT_EQ(dbe_rtrx_count(rt), 2u);
    dbe_rtrx_removeall(rt);
    EXPECT_EQ(dbe_rtrx_count(rt), 0u);
    dbe_rtrx_done(rt);
}

TEST(dbe7rtrx, PurgeEndedByTheBuffer) {
    dbe_trxbuf_t* tb = dbe_trxbuf_init(11, 100);
    // Enters a transaction with the given state in the buffer. The unlink gives up only this
    // function's hold on the info, and the buffer goes on using it until the purge.
    auto enter = [tb](ss_int4_t id, int state) {
        dbe_trxinfo_t* ti = dbe_trxinfo_init();
        ti->ti_trxid = id;
        ti->ti_state = state;
        dbe_trxbuf_addinfo(tb, ti);
        dbe_trxinfo_unlink(ti);
    };
    enter(201, DBE_TRXST_COMMIT);
    enter(202, DBE_TRXST_ABORT);
    enter(203, DBE_TRXST_BEGIN);
    enter(204, DBE_TRXST_VALIDATE);
    enter(205, DBE_TRXST_TOBEABORTED);
    dbe_rtrx_t* rt = dbe_rtrx_init();
    dbe_rtrx_setorder(rt, DBE_RTRX_ORDER_LOCAL);
    // The remote id is the local id plus 1000, so the expected pairs show at once which
    // transaction each one belongs to.
    for (ss_int4_t l = 201; l <= 205; l++) ASSERT_EQ(dbe_rtrx_add(rt, l + 1000, l, nullptr), 0);
    ASSERT_EQ(dbe_rtrx_add(rt, 1050, 50, nullptr), 0);   // not held, at or below the limit: aborted
    ASSERT_EQ(dbe_rtrx_add(rt, 1300, 300, nullptr), 0);  // not held, above the limit: active
    // Removes 201 and 202, which are committed and aborted, and 50, which is below the buffer's
    // limit of 100. The validating and to-be-aborted ones, 204 and 205, have not ended yet and
    // stay with 203.
    dbe_rtrx_purgeended(rt, tb);
    EXPECT_EQ(pairs(rt),
              (std::vector<std::pair<ss_int4_t, ss_int4_t>>{{1203, 203}, {1204, 204}, {1205, 205}, {1300, 300}}));
    dbe_rtrx_done(rt);
    dbe_trxbuf_done(tb);
}

TEST(dbe7rtrxDeathTest, UnknownOrderIsAnInternalError) {
    // The child process changes into this directory, so files it writes under relative names while
    // failing land here and are removed at the end. It also joins standard output to standard
    // error, because only the latter is matched against the pattern.
    char tmpl[] = "/tmp/tav_rtrx_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    dbe_rtrx_t* rt = dbe_rtrx_init();
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::abort();
            dup2(2, 1);
            dbe_rtrx_setorder(rt, 3);
        },
        ::testing::ExitedWithCode(3), "file dbe7rtrx\\.cpp");
    dbe_rtrx_done(rt);
    std::filesystem::remove_all(dir);
}

using dbe7rtrx_file = dbe8list_file;

TEST_F(dbe7rtrx_file, SavedAndLoadedOverReopen) {
    open(1024, 8);
    dbe_rtrx_t* rt = dbe_rtrx_init();
    dbe_daddr_t first = 0;
    // Never filled, then filled and emptied: no list.
    ASSERT_EQ(dbe_rtrx_save(rt, cache_, fl_, 1, &first), 0);
    EXPECT_EQ(first, NIL);
    dbe_rtrx_setorder(rt, DBE_RTRX_ORDER_REMOTE);
    ASSERT_EQ(dbe_rtrx_add(rt, 1, 2, nullptr), 0);
    ASSERT_EQ(dbe_rtrx_removebyremote(rt, 1), 0);
    // Set back to 0, so that the NIL checked next must come from the second save and not from the
    // first.
    first = 0;
    ASSERT_EQ(dbe_rtrx_save(rt, cache_, fl_, 1, &first), 0);
    EXPECT_EQ(first, NIL);

    // Enough pairs for several list blocks.
    std::vector<std::pair<ss_int4_t, ss_int4_t>> want;
    // Local ids fall by 3 while remote ids rise by 1, so a pair put together wrongly, or a table
    // sorted by the wrong id, does not match want.
    for (ss_int4_t i = 0; i < 400; i++) {
        ASSERT_EQ(dbe_rtrx_add(rt, 5000 + i, 70000 - 3 * i, fake_trx(i)), 0);
        want.emplace_back(5000 + i, 70000 - 3 * i);
    }
    ASSERT_EQ(dbe_rtrx_save(rt, cache_, fl_, 1, &first), 0);
    ASSERT_NE(first, NIL);
    dbe_rtrx_done(rt);
    // The file size has to be read before closing, as the reopening below needs it.
    dbe_daddr_t nb = dbe_freelist_getfilesize(fl_);
    closeall();

    open(1024, nb);
    dbe_rtrx_t* back = dbe_rtrx_init();
    // want was built by rising remote id, so the loaded table needs remote order for pairs to
    // return the same sequence.
    dbe_rtrx_setorder(back, DBE_RTRX_ORDER_REMOTE);
    ASSERT_EQ(dbe_rtrx_load(back, cache_, first), 0);
    EXPECT_EQ(pairs(back), want);
    ss_int4_t l;
    // Starts as a non-null pointer, so the nullptr checked below must have been stored by the
    // search.
    dbe_trx_t* t = fake_trx(1);
    ASSERT_TRUE(dbe_rtrx_findbyremote(back, 5001, &l, &t));
    EXPECT_EQ(t, nullptr);  // loaded entries have no transaction
    EXPECT_EQ(dbe_rtrx_load(back, cache_, NIL), 0);  // no list: nothing
    EXPECT_EQ(dbe_rtrx_count(back), 400u);
    // The first pair of the list is already in the table, so loading it again runs into the
    // duplicate key rule of dbe_rtrx_add.
    EXPECT_EQ(dbe_rtrx_load(back, cache_, first), DBE_ERR_REDEFINITION);  // loaded twice
    dbe_rtrx_done(back);
}

}  // namespace

namespace {

TEST_F(dbe7rtrx_file, FullDiskDuringSaveReturnsTheError) {
    // Room for one more block only; the table needs four.
    open(1024, 8, NIL, NIL, 1, 1, 9 * 1024);
    dbe_rtrx_t* rt = dbe_rtrx_init();
    dbe_rtrx_setorder(rt, DBE_RTRX_ORDER_REMOTE);
    for (ss_int4_t i = 0; i < 400; i++) ASSERT_EQ(dbe_rtrx_add(rt, i, i + 1, nullptr), 0);
    // Starts as NIL, so the check after the failed save shows that the save set it in spite of the
    // error.
    dbe_daddr_t first = NIL;
    int rc = dbe_rtrx_save(rt, cache_, fl_, 1, &first);
    EXPECT_EQ(rc, SU_ERR_FILE_WRITE_CFG_EXCEEDED);
    // What was written is the caller's to free.
    ASSERT_NE(first, NIL);
    // Freeing succeeds only if the part written before the error is a chain that can be followed
    // to its end.
    EXPECT_EQ(dbe_trxlist_freechain(first, cache_, fl_, cl_, 1), 0);
    dbe_rtrx_done(rt);
}

}  // namespace

}  // namespace dbe7rtrx_test
