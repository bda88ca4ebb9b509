// Tests of trx info records and the transaction buffer: the state table
// case by case, aborted statements, purges, removal marks, the save walk
// with its reload, and printing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/dbe7trxb.h"

#include "dbe8list_fixture.h"

namespace dbe7trxb_test {

namespace {

// Owns one buffer for a scope, so a test that returns early through an ASSERT still frees it. The
// second argument is the id limit that decides how an id never entered is answered.
struct buffer {
    dbe_trxbuf_t* tb;
    buffer(ss_uint4_t n, ss_int4_t limit) : tb(dbe_trxbuf_init(n, limit)) {}
    ~buffer() { dbe_trxbuf_done(tb); }
};

// The caller holds the creation reference and has to unlink it. Each id entered in a buffer takes
// a reference of its own, so tests can unlink as soon as the record has been added.
dbe_trxinfo_t* info(ss_int4_t trxid, int state, ss_int4_t cn = 0) {
    dbe_trxinfo_t* ti = dbe_trxinfo_init();
    ti->ti_trxid = trxid;
    ti->ti_state = state;
    ti->ti_committrxnum = cn;
    return ti;
}

// One lookup's whole result, compared as a unit. The trxid is that of the owning transaction,
// which differs from the id asked for when that id is a statement's.
struct answer {
    int state;
    ss_int4_t cn;
    ss_int4_t trxid;
    bool operator==(const answer& o) const {
        return state == o.state && cn == o.cn && trxid == o.trxid;
    }
};

answer ask(dbe_trxbuf_t* tb, ss_int4_t id) {
    answer a;
    a.state = dbe_trxbuf_gettrxstate(tb, id, &a.cn, &a.trxid);
    return a;
}

TEST(dbe7trxb, StateTable) {
    for (ss_uint4_t nb : {1u, 7u, 1000u}) {  // one bucket: every lookup walks a chain
        buffer b(nb, 100);
        // Each record carries commit number 9, but only the validating, committed and aborted
        // states report it; the first two rows expect 0. The expected states are written as plain
        // numbers, so a changed constant shows up here.
        struct row { int state; ss_int4_t cn; answer expect; } rows[] = {
            {DBE_TRXST_BEGIN, 9, {0, 0, 201}},
            {DBE_TRXST_TOBEABORTED, 9, {5, 0, 201}},
            {DBE_TRXST_VALIDATE, 9, {1, 9, 201}},
            {DBE_TRXST_COMMIT, 9, {2, 9, 201}},
            {DBE_TRXST_ABORT, 9, {3, 9, 201}},
        };
        for (const row& r : rows) {
            dbe_trxinfo_t* ti = info(201, r.state, r.cn);
            dbe_trxbuf_addinfo(b.tb, ti);
            dbe_trxbuf_add(b.tb, 205, ti);  // a statement of the transaction
            dbe_trxinfo_unlink(ti);
            EXPECT_TRUE(ask(b.tb, 201) == r.expect) << r.state;
            EXPECT_TRUE(ask(b.tb, 205) == r.expect) << r.state;
            // Both ids must go before the next row enters 201 and 205 again. The count of 0 shows
            // that neither entry stayed behind in its chain.
            dbe_trxbuf_unlinkid(b.tb, 201);
            dbe_trxbuf_unlinkid(b.tb, 205);
            EXPECT_EQ(dbe_trxbuf_getcount(b.tb), 0u);
        }
        // Ids never entered: active above the limit, aborted at or below.
        EXPECT_TRUE(ask(b.tb, 101) == (answer{0, 0, 101}));
        // The limit itself falls on the aborted side. The owner comes back as 0, because no record
        // exists to name one.
        EXPECT_TRUE(ask(b.tb, 100) == (answer{3, 0, 0}));
        EXPECT_TRUE(ask(b.tb, -5) == (answer{3, 0, 0}));
        dbe_trxbuf_setlimit(b.tb, 90);  // never lowered
        EXPECT_EQ(dbe_trxbuf_getlimit(b.tb), 100);
        // Raising the limit changes the answer for 101 from active to aborted without touching an
        // entry.
        dbe_trxbuf_setlimit(b.tb, 150);
        EXPECT_TRUE(ask(b.tb, 101) == (answer{3, 0, 0}));
    }
}

TEST(dbe7trxbDeathTest, SavingStateIsAnInternalError) {
    char tmpl[] = "/tmp/tav_trxb_XXXXXX";
    // mkdtemp fills in the X characters in place, so the template is a writable array and is
    // copied to dir only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    buffer b(10, 0);
    dbe_trxinfo_t* ti = info(7, DBE_TRXST_SAVED);
    dbe_trxbuf_addinfo(b.tb, ti);
    dbe_trxinfo_unlink(ti);
    // The statement runs in a child process, so its chdir leaves this process where it was. gtest
    // matches the pattern against standard error alone, which is why dup2 sends standard output
    // there too. Should the lookup return instead of exiting with code 3, the test fails.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::abort();
            dup2(2, 1);
            (void)ask(b.tb, 7);
        },
        ::testing::ExitedWithCode(3), "file dbe7trxb\\.cpp");
    std::filesystem::remove_all(dir);
}

TEST(dbe7trxb, AbortedStatementKeepsTheRestOfItsTransaction) {
    buffer b(13, 0);
    dbe_trxinfo_t* ti = info(50, DBE_TRXST_TOBEABORTED);
    dbe_trxbuf_addinfo(b.tb, ti);
    dbe_trxbuf_add(b.tb, 51, ti);
    dbe_trxbuf_add(b.tb, 52, ti);
    // Id 52 gets a separate aborted record under its own id, and its reference to the shared
    // record is dropped: ti_nlink goes from 4 to 3. The entry is replaced, not removed, so the
    // buffer still counts three ids.
    dbe_trxbuf_setabortedstmt(b.tb, 52);
    EXPECT_TRUE(ask(b.tb, 52) == (answer{3, 0, 52}));
    EXPECT_TRUE(ask(b.tb, 51) == (answer{0, 0, 50}));  // state 5 became 0
    EXPECT_EQ(ti->ti_nlink, 3);  // ours and two entries
    dbe_trxinfo_unlink(ti);
    EXPECT_EQ(dbe_trxbuf_getcount(b.tb), 3u);
}

TEST(dbe7trxb, PurgeKeepCommittedAndRemovalMarks) {
    buffer b(4, 0);
    std::vector<std::pair<ss_int4_t, dbe_trxinfo_t*>> ents = {
        {10, info(10, DBE_TRXST_COMMIT, 5)},  {11, info(11, DBE_TRXST_COMMIT, 8)},
        {12, info(12, DBE_TRXST_ABORT)},      {30, info(30, DBE_TRXST_ABORT)},
        {13, info(13, DBE_TRXST_BEGIN)},      {14, info(14, DBE_TRXST_VALIDATE, 9)},
    };
    for (auto& e : ents) {
        dbe_trxbuf_add(b.tb, e.first, e.second);
        dbe_trxinfo_unlink(e.second);
    }
    // Id 15 shares the record of 11 and with it commit number 8, so the purge has to treat both
    // alike.
    dbe_trxbuf_add(b.tb, 15, dbe_trxbuf_find(b.tb, 11));  // statement of 11
    // Of seven entries two go: 10, committed with number 5, and 12, aborted with an id up to 20.
    // Number 8 saves 11 and 15, and id 30 is above the abort bound. The active 13 and the
    // validating 14 stay although their ids are below 20.
    dbe_trxbuf_purge(b.tb, 5, 20);  // commit numbers <= 5, aborted ids <= 20
    EXPECT_EQ(dbe_trxbuf_find(b.tb, 10), nullptr);
    EXPECT_EQ(dbe_trxbuf_find(b.tb, 12), nullptr);
    for (ss_int4_t id : {11, 15, 30, 13, 14}) EXPECT_NE(dbe_trxbuf_find(b.tb, id), nullptr) << id;
    EXPECT_EQ(dbe_trxbuf_getcount(b.tb), 5u);

    // Marking hides an entry from lookups at once but leaves it in the count; the sweep takes it
    // out.
    dbe_trxbuf_markremoved(b.tb, 30);
    dbe_trxbuf_markremoved(b.tb, 999);  // absent: nothing
    EXPECT_EQ(dbe_trxbuf_find(b.tb, 30), nullptr);
    EXPECT_EQ(dbe_trxbuf_getcount(b.tb), 5u);
    dbe_trxbuf_sweepremoved(b.tb);
    EXPECT_EQ(dbe_trxbuf_getcount(b.tb), 4u);

    dbe_trxbuf_keepcommitted(b.tb);
    EXPECT_EQ(dbe_trxbuf_getcount(b.tb), 2u);
    EXPECT_NE(dbe_trxbuf_find(b.tb, 11), nullptr);
    EXPECT_NE(dbe_trxbuf_find(b.tb, 15), nullptr);
}

// What the save walk hands out: l5 receives a transaction id with its commit number, l13 relates
// each saved id to its transaction.
struct lists {
    std::vector<std::pair<ss_int4_t, ss_int4_t>> l5, l13;
};

void add5(void* ctx, ss_int4_t a, ss_int4_t b) { static_cast<lists*>(ctx)->l5.push_back({a, b}); }
void add13(void* ctx, ss_int4_t a, ss_int4_t b) { static_cast<lists*>(ctx)->l13.push_back({a, b}); }

TEST(dbe7trxb, SaveWalkAndReload) {
    buffer b(7, 0);
    // A committed transaction with three statements, an active one with one,
    // and an aborted one.
    dbe_trxinfo_t* c = info(20, DBE_TRXST_COMMIT, 6);
    dbe_trxbuf_addinfo(b.tb, c);
    for (ss_int4_t s : {21, 22, 23}) dbe_trxbuf_add(b.tb, s, c);
    dbe_trxinfo_unlink(c);
    dbe_trxinfo_t* a = info(30, DBE_TRXST_BEGIN);
    dbe_trxbuf_addinfo(b.tb, a);
    dbe_trxbuf_add(b.tb, 31, a);
    dbe_trxinfo_unlink(a);
    dbe_trxinfo_t* x = info(40, DBE_TRXST_ABORT);
    dbe_trxbuf_addinfo(b.tb, x);
    dbe_trxinfo_unlink(x);

    lists L;
    // Transaction 20 has four ids but must give a single pair for list 5. The aborted 40 appears
    // in neither list.
    dbe_trxbuf_walksave(b.tb, add5, add13, &L);
    ASSERT_EQ(L.l5.size(), 1u);
    EXPECT_EQ(L.l5[0], (std::pair<ss_int4_t, ss_int4_t>{20, 6}));
    EXPECT_EQ(L.l13.size(), 6u);  // four of 20, two of 30
    EXPECT_EQ(ask(b.tb, 22).state, DBE_TRXST_COMMIT);  // saving state cleared

    buffer r(7, 50);  // the id counter at open is above every saved id
    // Committed transactions are loaded first, so the ids of 20 join a record that already has
    // commit number 6. Ids 30 and 31 find no such record and come back as active.
    for (auto& e : L.l5) dbe_trxbuf_loadcommitted(r.tb, e.first, e.second);
    for (auto& e : L.l13) dbe_trxbuf_loadid(r.tb, e.first, e.second);
    EXPECT_EQ(dbe_trxbuf_getcount(r.tb), 6u);
    for (ss_int4_t id : {20, 21, 22, 23}) EXPECT_TRUE(ask(r.tb, id) == (answer{2, 6, 20})) << id;
    for (ss_int4_t id : {30, 31}) EXPECT_TRUE(ask(r.tb, id) == (answer{0, 0, 30})) << id;
    EXPECT_TRUE(ask(r.tb, 40) == (answer{3, 0, 0}));  // not saved: at or below the limit
    // Both ids must lead to the same record, not to equal copies, as they did before the save.
    EXPECT_EQ(dbe_trxbuf_find(r.tb, 21), dbe_trxbuf_find(r.tb, 20));
}

TEST(dbe7trxb, PrintCountsUsedBuckets) {
    buffer b(10, 0);
    for (ss_int4_t id : {1, 11, 21, 2}) {  // buckets 1 and 2
        dbe_trxinfo_t* ti = info(id, DBE_TRXST_BEGIN);
        dbe_trxbuf_addinfo(b.tb, ti);
        dbe_trxinfo_unlink(ti);
    }
    std::FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    dbe_trxbuf_print(fp, b.tb);
    // A stream just written to has to be repositioned before it can be read.
    std::rewind(fp);
    char text[128] = {};
    ASSERT_NE(std::fgets(text, sizeof text, fp), nullptr);
    std::fclose(fp);
    EXPECT_STREQ(text, "    Table size 10 nused 2 List length 4\n");
}

using dbe7trxb_file = dbe8list_file;

TEST_F(dbe7trxb_file, ListsFiveAndThirteenSavedAndLoaded) {
    // Enough transactions for several list blocks at block size 1024.
    open(1024, 8);
    buffer b(97, 0);
    for (ss_int4_t t = 0; t < 300; t++) {
        // Steps of 10 leave room for the three statement ids. By t % 3, 1000 is committed with
        // number 5000, 1010 is active and 1020 aborted; the highest id is 3993, below the limit of
        // 5000 used for the reload.
        ss_int4_t id = 1000 + 10 * t;
        int state = t % 3 == 0 ? DBE_TRXST_COMMIT : (t % 3 == 1 ? DBE_TRXST_BEGIN : DBE_TRXST_ABORT);
        dbe_trxinfo_t* ti = info(id, state, state == DBE_TRXST_COMMIT ? 5000 + t : 0);
        dbe_trxbuf_addinfo(b.tb, ti);
        for (ss_int4_t s = 1; s <= 3; s++) dbe_trxbuf_add(b.tb, id + s, ti);
        dbe_trxinfo_unlink(ti);
    }
    // Starting from NIL lets the checks after the save prove that it stored both addresses.
    dbe_daddr_t f5 = NIL, f13 = NIL;
    dbe_trxbuf_save(b.tb, cache_, fl_, 1, &f5, &f13);
    ASSERT_NE(f5, NIL);
    ASSERT_NE(f13, NIL);
    // Read before closeall, while the free list is still open, and passed to the second open.
    dbe_daddr_t nb = dbe_freelist_getfilesize(fl_);
    closeall();
    open(1024, nb);
    buffer r(97, 5000);  // the id counter at open is above every saved id
    dbe_trxbuf_load(r.tb, cache_, f5, f13);
    // Committed and active transactions with their statements; aborted ones
    // were not saved and read as aborted (at or below the limit).
    EXPECT_EQ(dbe_trxbuf_getcount(r.tb), 200u * 4);
    // All four ids of a transaction must give the same answer: 1030 to 1033 each report commit
    // number 5003 and owner 1030.
    for (ss_int4_t t = 0; t < 300; t++) {
        ss_int4_t id = 1000 + 10 * t;
        for (ss_int4_t s = 0; s <= 3; s++) {
            answer a = ask(r.tb, id + s);
            if (t % 3 == 0) {
                EXPECT_TRUE(a == (answer{2, 5000 + t, id})) << id + s;
            } else if (t % 3 == 1) {
                EXPECT_TRUE(a == (answer{0, 0, id})) << id + s;
            } else {
                EXPECT_TRUE(a == (answer{3, 0, 0})) << id + s;
            }
        }
    }
    // Nothing saved: both lists empty.
    buffer e(7, 0);
    dbe_daddr_t g5 = 0, g13 = 0;
    dbe_trxbuf_save(e.tb, cache_, fl_, 1, &g5, &g13);
    EXPECT_EQ(g5, NIL);
    EXPECT_EQ(g13, NIL);
    // Loading from two NIL addresses is valid and adds no entries.
    dbe_trxbuf_load(e.tb, cache_, g5, g13);
    EXPECT_EQ(dbe_trxbuf_getcount(e.tb), 0u);
}

}  // namespace

}  // namespace dbe7trxb_test
