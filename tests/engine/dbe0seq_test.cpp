// dbe0seq tests: the sequence set's errors, values across the 32-bit
// boundary, and the save into a sequence list and load back, where an entry
// changed by an open transaction is saved with its value from before.
#include "engine/dbe0seq.h"

#include <gtest/gtest.h>

#include <map>

#include "dbe8list_fixture.h"
#include "services/su0error.h"

namespace dbe0seq_test {

namespace {

class dbe0seq : public dbe8list_file {};

TEST_F(dbe0seq, set_errors_and_values) {
    dbe_seqset_t* ss = dbe_seqset_init();
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_seqset_insert(ss, 5, &err), 0);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(dbe_seqset_insert(ss, 5, &err), DBE_ERR_SEQEXIST);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_SEQEXIST);
    su_err_done(err);
    err = nullptr;
    struct {
        const char* what;
        int rc;
    } absent[] = {
        {"delete", dbe_seqset_delete(ss, 6, nullptr)},
        {"markdrop", dbe_seqset_markdrop(ss, 6, nullptr)},
        {"unmarkdrop", dbe_seqset_unmarkdrop(ss, 6, nullptr)},
        {"incvalue", dbe_seqset_incvalue(ss, 6, nullptr)},
    };
    for (const auto& c : absent) {
        EXPECT_EQ(c.rc, DBE_ERR_SEQNOTEXIST) << c.what;
    }
    dbe_ctr8_t v;
    dbe_ctr8_set(&v, 0, 0xffffffffu);
    EXPECT_EQ(dbe_seqset_setvalue(ss, 6, &v, &err), DBE_ERR_SEQNOTEXIST);
    EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_SEQNOTEXIST);
    su_err_done(err);
    ASSERT_EQ(dbe_seqset_setvalue(ss, 5, &v, nullptr), 0);
    ASSERT_EQ(dbe_seqset_incvalue(ss, 5, nullptr), 0);  // carries into the high word
    const dbe_seq_t* s = dbe_seqset_find(ss, 5);
    EXPECT_EQ(dbe_ctr8_gethi(&s->seq_value), 1u);
    EXPECT_EQ(dbe_ctr8_getlo(&s->seq_value), 0u);
    EXPECT_EQ(dbe_seqset_markdrop(ss, 5, nullptr), 0);
    EXPECT_EQ(s->seq_ndrop, 1);
    EXPECT_EQ(dbe_seqset_unmarkdrop(ss, 5, nullptr), 0);
    EXPECT_EQ(dbe_seqset_delete(ss, 5, nullptr), 0);
    EXPECT_EQ(dbe_seqset_find(ss, 5), nullptr);
    dbe_seqset_done(ss);
}

TEST_F(dbe0seq, save_and_load) {
    open(512, 8);
    dbe_seqset_t* ss = dbe_seqset_init();
    // Enough entries for several list blocks, ids of both signs.
    std::map<ss_int4_t, ss_int8_t> expect;
    for (ss_int4_t i = -60; i < 60; i++) {
        ss_int4_t id = i * 7;
        ASSERT_EQ(dbe_seqset_insert(ss, id, nullptr), 0);
        ss_int8_t val = (static_cast<ss_int8_t>(i + 100) << 32) + i * 3 + 1;
        dbe_ctr8_t c = dbe_seq_int8toctr8(val);
        ASSERT_EQ(dbe_seqset_setvalue(ss, id, &c, nullptr), 0);
        expect[id] = val;
    }
    // An open transaction's change: the saved value goes to the list.
    dbe_seq_t* s = dbe_seqset_find(ss, 14);
    s->seq_saved = s->seq_value;
    s->seq_changed = true;
    dbe_ctr8_inc(&s->seq_value);
    dbe_ctr8_inc(&s->seq_value);

    dbe_daddr_t first = dbe_seqset_save(ss, cache_, fl_, 1);
    ASSERT_NE(first, NIL);
    dbe_seqset_done(ss);

    dbe_seqset_t* back = dbe_seqset_init();
    dbe_seqset_load(back, cache_, first);
    for (const auto& [id, val] : expect) {
        const dbe_seq_t* b = dbe_seqset_find(back, id);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(dbe_seq_ctr8toint8(&b->seq_value), val) << id;
        EXPECT_FALSE(b->seq_changed);
        EXPECT_EQ(b->seq_ndrop, 0);
    }
    dbe_seqset_done(back);

    // An empty set saves no list; loading none leaves the set empty.
    dbe_seqset_t* empty = dbe_seqset_init();
    EXPECT_EQ(dbe_seqset_save(empty, cache_, fl_, 1), NIL);
    dbe_seqset_load(empty, cache_, NIL);
    EXPECT_EQ(dbe_seqset_find(empty, 0), nullptr);
    dbe_seqset_done(empty);
}

}  // namespace

}  // namespace dbe0seq_test
