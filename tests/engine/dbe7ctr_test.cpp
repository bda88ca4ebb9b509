// Tests of the system counters and 8-byte counters: wraps of transaction
// ids and numbers, the signed-difference raise rule, id hand-out order, key
// forms and their order, header record load and save, and the print.
#include "engine/dbe7ctr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dbe7hdr.h"
#include "types/uti0vad.h"

#include "services/ssdebug_scratch.h"
#include "tav_testutil.h"

namespace dbe7ctr_test {

namespace {

// Returns the data bytes of the key form that dbe_ctr8_tova builds. The value starts with a
// one-byte length, which p + 1 skips, and va_netlen says how many bytes follow. The bytes are
// copied into the vector because the value lives in buf, which is gone after the return.
std::vector<ss_byte_t> key_data(ss_uint4_t hi, ss_uint4_t lo)
{
    dbe_ctr8_t c;
    dbe_ctr8_set(&c, hi, lo);
    ss_byte_t buf[DBE_CTR8_VAMAXLEN];
    va_t* va = dbe_ctr8_tova(&c, va_of(buf));
    const ss_byte_t* p = va_bytes(va);
    return std::vector<ss_byte_t>(p + 1, p + 1 + va_netlen(va));
}

using tav_test::death_setup;

}  // namespace

TEST(dbe7ctr, ctr8_increment_and_key_forms)
{
    dbe_ctr8_t c;
    // A low word of all ones makes the next increment carry: 5, 0xffffffff becomes 6, 0.
    dbe_ctr8_set(&c, 5, 0xffffffffu);
    dbe_ctr8_inc(&c);
    EXPECT_EQ(dbe_ctr8_gethi(&c), 6u);
    EXPECT_EQ(dbe_ctr8_getlo(&c), 0u);
    // The high word fills c8_bytes[0] to c8_bytes[3], so the value 6 has its zero byte at index 0
    // and the 6 at index 3.
    EXPECT_EQ(c.c8_bytes[0], 0);
    EXPECT_EQ(c.c8_bytes[3], 6);  // most significant byte first
    dbe_ctr8_inc(&c);
    EXPECT_EQ(dbe_ctr8_getlo(&c), 1u);
    dbe_ctr8_setzero(&c);
    EXPECT_EQ(dbe_ctr8_gethi(&c), 0u);

    // The first data byte counts the significant bytes and leading zero bytes are dropped: 0x12345
    // gives 3, then 01 23 45. With the count in front, a shorter number sorts before a longer one
    // in a plain byte comparison. Zero has no significant bytes, so its key data is the count 0
    // alone.
    EXPECT_EQ(key_data(0, 0x12345), (std::vector<ss_byte_t>{3, 0x01, 0x23, 0x45}));
    EXPECT_EQ(key_data(0, 0), (std::vector<ss_byte_t>{0}));
    EXPECT_EQ(key_data(0x01020304, 0x05060708),
              (std::vector<ss_byte_t>{8, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Key forms sort in numeric order.
    const ss_uint4_t his[] = {0, 0, 0, 0, 0, 1, 1, 0xffffffffu};
    // Read with the array above, these are eight numbers in rising order, chosen at the edges.
    // 0xffffff to 0x1000000 goes from three to four significant bytes, and 0x1000000 to 1, 0
    // checks that the high word outweighs any low word.
    const ss_uint4_t los[] = {0, 1, 0xff, 0xffffff, 0x1000000, 0, 7, 0xffffffffu};
    // Compares seven neighbouring pairs in both directions, so a comparison that gets only one
    // sign right still fails.
    for (int i = 0; i + 1 < 8; i++) {
        dbe_ctr8_t a, b;
        dbe_ctr8_set(&a, his[i], los[i]);
        dbe_ctr8_set(&b, his[i + 1], los[i + 1]);
        EXPECT_LT(dbe_ctr8_cmp(&a, &b), 0) << i;
        EXPECT_GT(dbe_ctr8_cmp(&b, &a), 0) << i;
        EXPECT_EQ(dbe_ctr8_cmp(&a, &a), 0) << i;
    }
}

TEST(dbe7ctr, wraps_and_raises)
{
    // One case: run sets up a fresh counter block and acts on it, then read fetches the one value
    // compared with expect. Lambdas without captures convert to plain function pointers, so the
    // module's own getters and lambdas both fit in read.
    struct wcase {
        const char* what;
        void (*run)(dbe_counter_t*);
        ss_uint4_t expect;
        ss_uint4_t (*read)(dbe_counter_t*);
    };
    const wcase cases[] = {
        {"trx id just below the wrap",
         [](dbe_counter_t* c) {
             // 0x7ffffffc + 1 is 0x7ffffffd, which is still handed out and stored unchanged.
             c->ctr_trxid = 0x7ffffffc;
             EXPECT_EQ(dbe_counter_newtrxid(c), 0x7ffffffdu);
         },
         0x7ffffffd, dbe_counter_gettrxid},
        {"trx id reaching 0x7ffffffe restarts at 1",
         [](dbe_counter_t* c) {
             // Here the increment reaches 0x7ffffffe, so the id restarts at 1. Ids thus stay
             // positive when held as signed 4-byte numbers, and 0 is skipped.
             c->ctr_trxid = 0x7ffffffd;
             EXPECT_EQ(dbe_counter_newtrxid(c), 1u);
         },
         1, dbe_counter_gettrxid},
        {"commit number wrapping to 0 becomes 1",
         [](dbe_counter_t* c) {
             // The unsigned increment overflows to 0, which is not given out as a commit number,
             // so 1 is both returned and stored.
             c->ctr_committrxnum = 0xffffffffu;
             EXPECT_EQ(dbe_counter_newcommittrxnum(c), 1u);
         },
         1, [](dbe_counter_t* c) { return c->ctr_committrxnum; }},
        {"max trx number 5 below is ignored",
         [](dbe_counter_t* c) {
             // 95 - 100 is -5 as a signed difference, so the value counts as older and the counter
             // stays at 100.
             c->ctr_maxtrxnum = 100;
             dbe_counter_setmaxtrxnum(c, 95);
         },
         100, dbe_counter_getmaxtrxnum},
        {"max trx number newer across the wrap is taken",
         [](dbe_counter_t* c) {
             // 5 - 0xfffffff0 is 21 in 32-bit arithmetic, a positive difference, so 5 counts as
             // newer although it is the smaller unsigned number.
             c->ctr_maxtrxnum = 0xfffffff0u;
             dbe_counter_setmaxtrxnum(c, 5);
         },
         5, dbe_counter_getmaxtrxnum},
        {"a zero counter takes any value",
         [](dbe_counter_t* c) { dbe_counter_setmergetrxnum(c, 0x90000000u); }, 0x90000000u,
         dbe_counter_getmergetrxnum},
        {"trx id older by signed difference is ignored",
         [](dbe_counter_t* c) {
             // 0x80000010 - 10 is 0x80000006, negative as a signed number, so the id is ignored.
             // The 0x90000000 of the case above would fail the same test, and is taken only
             // because that counter is still 0.
             c->ctr_trxid = 10;
             dbe_counter_settrxid(c, 0x80000010u);
         },
         10, dbe_counter_gettrxid},
        {"blob id 0 is first set to 1",
         [](dbe_counter_t* c) {
             // 0 is replaced by 1 before the id is handed out, so the caller gets 1 and the
             // counter moves on to 2.
             c->ctr_blobid = 0;
             EXPECT_EQ(dbe_counter_newblobid(c), 1u);
         },
         2, [](dbe_counter_t* c) { return c->ctr_blobid; }},
        {"key ids are handed out before the increment",
         [](dbe_counter_t* c) {
             // Relation and key ids come from the same counter, ctr_keyid, so the two calls give
             // 8000 and 8001 and can never return the same id in a row.
             EXPECT_EQ(dbe_counter_newrelid(c), 8000u);
             EXPECT_EQ(dbe_counter_newkeyid(c), 8001u);
         },
         8002, [](dbe_counter_t* c) { return c->ctr_keyid; }},
        {"new database ids",
         [](dbe_counter_t* c) {
             // Moves the attribute and key id counters from 8000 to 10000. The attribute id handed
             // out next is 10000 itself, and the key id counter, not used here, still reads 10000.
             dbe_counter_setnewdbids(c);
             EXPECT_EQ(dbe_counter_newattrid(c), 10000u);
         },
         10000, [](dbe_counter_t* c) { return c->ctr_keyid; }},
        {"user ids start at 1",
         [](dbe_counter_t* c) { EXPECT_EQ(dbe_counter_newuserid(c), 1u); }, 2,
         [](dbe_counter_t* c) { return c->ctr_userid; }},
        {"checkpoint and log file numbers answer the new value",
         [](dbe_counter_t* c) {
             // Unlike the id counters, these two return the value after the increment: both start
             // at 1 and answer 2.
             EXPECT_EQ(dbe_counter_inccpnum(c), 2u);
             EXPECT_EQ(dbe_counter_newlogfnum(c), 2u);
         },
         2, dbe_counter_getcpnum},
        {"tuple position carries into the high word",
         [](dbe_counter_t* c) {
             // The returned copy already holds the incremented value, 1, 0, and the stored counter
             // has the same high word.
             dbe_ctr8_set(&c->ctr_tupleposition, 0, 0xffffffffu);
             dbe_ctr8_t v = dbe_counter_newtupleposition(c);
             EXPECT_EQ(dbe_ctr8_gethi(&v), 1u);
             EXPECT_EQ(dbe_ctr8_getlo(&v), 0u);
         },
         1, [](dbe_counter_t* c) { return dbe_ctr8_gethi(&c->ctr_tupleposition); }},
        {"tuple version set and incremented",
         [](dbe_counter_t* c) {
             // The arguments are high word, then low word: 2, 9 becomes 2, 10.
             dbe_counter_settupleversion(c, 2, 9);
             dbe_ctr8_t v = dbe_counter_newtupleversion(c);
             EXPECT_EQ(dbe_ctr8_getlo(&v), 10u);
         },
         2, [](dbe_counter_t* c) { return dbe_ctr8_gethi(&c->ctr_tupleversion); }},
        {"incbykind of the transaction id wraps as newtrxid",
         [](dbe_counter_t* c) {
             c->ctr_trxid = 0x7ffffffd;
             dbe_counter_incbykind(c, DBE_CTR_TRXID);
         },
         1, dbe_counter_gettrxid},
        {"incbykind of the blob id skips 0",
         [](dbe_counter_t* c) {
             // Both steps of newblobid apply here too: 0 is first made 1, then incremented to 2.
             c->ctr_blobid = 0;
             dbe_counter_incbykind(c, DBE_CTR_BLOBID);
         },
         2, [](dbe_counter_t* c) { return c->ctr_blobid; }},
        {"raiseids only raises",
         [](dbe_counter_t* c) {
             dbe_ctr8_t tp, tv;
             dbe_ctr8_set(&tp, 0, 50);
             dbe_ctr8_set(&tv, 0, 0);
             // Each value is a floor for its own counter. 9000 raises the key id from 8000 and 44
             // raises the user id from 1, while 10 is below the attribute id's 8000 and changes
             // nothing.
             dbe_counter_raiseids(c, 9000, 10, 44, &tp, &tv);
             EXPECT_EQ(c->ctr_attrid, 8000u);
             EXPECT_EQ(c->ctr_userid, 44u);
             EXPECT_EQ(dbe_ctr8_getlo(&c->ctr_tupleposition), 50u);
         },
         9000, [](dbe_counter_t* c) { return c->ctr_keyid; }},
    };
    for (const wcase& w : cases) {
        SCOPED_TRACE(w.what);
        // Each case gets its own counter block, so the starting values the cases rely on (8000 for
        // ids, 1 for the checkpoint number) do not depend on their order.
        dbe_counter_t* c = dbe_counter_init();
        w.run(c);
        EXPECT_EQ(w.read(c), w.expect);
        dbe_counter_done(c);
    }
}

TEST(dbe7ctr, every_kind_increments_its_counter)
{
    dbe_counter_t* c = dbe_counter_init();
    // A plain structure copy keeps the starting values to compare with.
    dbe_counter_t before = *c;
    // The loop needs the kinds to be consecutive numbers from DBE_CTR_TRXID to
    // DBE_CTR_TUPLEVERSION. Since each counter must end exactly one higher, two kinds that moved
    // the same counter would show up as one counter too high and another unchanged.
    for (int k = DBE_CTR_TRXID; k <= DBE_CTR_TUPLEVERSION; k++) {
        dbe_counter_incbykind(c, k);
    }
    EXPECT_EQ(c->ctr_trxid, before.ctr_trxid + 1);
    EXPECT_EQ(c->ctr_maxtrxnum, before.ctr_maxtrxnum + 1);
    EXPECT_EQ(c->ctr_committrxnum, before.ctr_committrxnum + 1);
    EXPECT_EQ(c->ctr_mergetrxnum, before.ctr_mergetrxnum + 1);
    EXPECT_EQ(c->ctr_cpnum, before.ctr_cpnum + 1);
    EXPECT_EQ(dbe_ctr8_getlo(&c->ctr_tupleposition), 1u);
    EXPECT_EQ(c->ctr_attrid, before.ctr_attrid + 1);
    EXPECT_EQ(c->ctr_keyid, before.ctr_keyid + 1);
    EXPECT_EQ(c->ctr_userid, before.ctr_userid + 1);
    EXPECT_EQ(c->ctr_logfnum, before.ctr_logfnum + 1);
    EXPECT_EQ(c->ctr_blobid, before.ctr_blobid + 1);
    EXPECT_EQ(c->ctr_mergectr, before.ctr_mergectr + 1);
    EXPECT_EQ(dbe_ctr8_getlo(&c->ctr_tupleversion), 1u);
    dbe_counter_done(c);
}

TEST(dbe7ctr, header_record_load_and_save)
{
    dbe_counter_t* c = dbe_counter_init();
    // Every counter set here gets a different value, so two words swapped in saving or loading are
    // noticed. The attribute, key, user and blob ids stay at their starting values, which d below
    // has as well.
    c->ctr_trxid = 11;
    c->ctr_maxtrxnum = 12;
    c->ctr_committrxnum = 13;
    c->ctr_mergetrxnum = 14;
    c->ctr_cpnum = 15;
    dbe_ctr8_set(&c->ctr_tupleposition, 1, 0xffffffffu);
    c->ctr_logfnum = 16;
    c->ctr_mergectr = 17;
    dbe_ctr8_set(&c->ctr_tupleversion, 2, 3);
    dbe_header_t* h = dbe_header_init(1024);
    dbe_hdrrec_t* r = dbe_header_getrec(h);
    // Filled with 99 so that the zeros checked after the save must have been written by it.
    r->hr_zero9 = r->hr_zero11 = r->hr_zero13 = r->hr_zero15 = 99;
    dbe_counter_savehdr(c, r);
    EXPECT_EQ(r->hr_zero9 + r->hr_zero11 + r->hr_zero13 + r->hr_zero15, 0u);
    EXPECT_EQ(r->hr_nblocks, 4u);  // other words are left alone
    // Through the disk form and back.
    ss_byte_t disk[256];
    dbe_hdrrec_pack(r, disk);
    EXPECT_EQ(ss_le_load4(disk + 64), 0xffffffffu);  // tuple position low word
    EXPECT_EQ(ss_le_load4(disk + 68), 1u);           // then the high word
    dbe_hdrrec_t back;
    dbe_hdrrec_unpack(&back, disk);
    dbe_counter_t* d = dbe_counter_init();
    dbe_counter_loadhdr(d, &back);
    // Compares whole structures, so a counter lost on the way through the record fails the test
    // without being named here.
    EXPECT_EQ(std::memcmp(c, d, sizeof(dbe_counter_t)), 0);
    dbe_counter_done(d);
    dbe_counter_done(c);
    dbe_header_done(h);
}

TEST(dbe7ctr, print)
{
    dbe_counter_t* c = dbe_counter_init();
    c->ctr_trxid = 7;
    // The high word 9 does not appear in the expected text: the Tpln column shows the low word,
    // 33, alone.
    dbe_ctr8_set(&c->ctr_tupleposition, 9, 33);
    std::string out = tav_test::printed([&](std::FILE* f) { dbe_counter_print(f, c); });
    EXPECT_EQ(out,
              "  Trxi     Maxtn    Comtn    Mrgtn    Cpn    Tpln\n"
              "  7        0        0        0        1      33\n"
              "  Atti   Keyi   Usri  Logfn  Blobi   Mrgct  Tver\n"
              "  8000   8000   1     1      1       0      0\n");
    dbe_counter_done(c);
}

using dbe7ctr_death = ssdebug_scratch;

TEST_F(dbe7ctr_death, unknown_counter_kind_is_an_assertion)
{
    // EXPECT_EXIT runs its statement in a child process, so the assertion ends only the child. The
    // counter block of the parent is untouched and still has to be released below.
    dbe_counter_t* c = dbe_counter_init();
    EXPECT_EXIT(
        {
            death_setup();
            dbe_counter_incbykind(c, 13);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file .*dbe7ctr.cpp, line [0-9]+\nCode: 13");
    dbe_counter_done(c);
}

}  // namespace dbe7ctr_test
