// dbe4srch tests over the tuple operations' fixture: a secondary-key search
// that fetches each row through the clustering key, a search whose relation
// was dropped, deletes through a search, pessimistic row locks under a
// search with and without a wait callback, and a damaged stored row under a
// scan.
#include "engine/dbe4srch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "dbe4tupl_fixture.h"
#include "services/ssmem.h"
#include "services/su0list.h"
#include "types/rs0cons.h"
#include "types/uti0vaf.h"

namespace {

using dbe4tupl_fx::relation;

class dbe4srch : public dbe4tupl_fx::fixture {
protected:
    // A plan over the whole key: on the secondary key it fetches the row
    // (select positions are the clustering key's parts), on the clustering
    // key it reads the key value itself.
    rs_pla_t* plan(relation& r, bool secondary) {
        rs_sysi_t* cd = r.cd;
        rs_key_t* key = secondary ? r.skey : r.ckey;
        long keyid = rs_key_id(cd, key);
        ss_byte_t b[VA_LONGBUFSIZE];
        vtpl_t* lo = nullptr;
        vtpl_t* hi = nullptr;
        dynvtpl_appva(&lo, va_setlong(va_of(b), static_cast<ss_int4_t>(keyid)));
        dynvtpl_setnext(&hi, lo);
        su_list_t* trefs = su_list_init(nullptr);
        su_list_insertlast(trefs, rs_pla_trefcreate(cd, -1, va_setlong(va_of(b), static_cast<ss_int4_t>(r.relid + 1))));
        su_list_insertlast(trefs, rs_pla_trefcreate(cd, secondary ? 2 : 1, nullptr));
        int* sel = static_cast<int*>(SsMemAlloc(3 * sizeof(int)));
        sel[0] = 1;  // ID in the clustering key value
        sel[1] = 2;  // NAME
        sel[2] = RS_PLA_SELECT_END;
        return rs_pla_init(cd, r.relh, key, true, lo, true, hi, false, nullptr, nullptr, trefs, sel, secondary, 0, 0,
                           0);
    }
    // A cursor over the plan (the cursor keeps its own plan reference).
    dbe_search_t* opencursor(dbe_trx_t* trx, relation& r, bool secondary) {
        rs_pla_t* p = plan(r, secondary);
        dbe_search_t* s = dbe_cursor_init(trx, r.ttype(), sel_, p, nullptr, 0, nullptr);
        rs_pla_done(r.cd, p);
        return s;
    }
    // The {id, name} of every row a cursor over the plan hands out, or the
    // first other answer in *p_rc.
    std::vector<dbe4tupl_fx::seen> rows(dbe_trx_t* trx, relation& r, bool secondary, int* p_rc = nullptr) {
        dbe_search_t* s = opencursor(trx, r, secondary);
        std::vector<dbe4tupl_fx::seen> out;
        rs_tval_t* tv = rs_tval_create(r.cd, r.ttype());
        int rc;
        while ((rc = dbe_cursor_next(s, trx, tv, nullptr, nullptr)) == DBE_RC_FOUND || rc == DBE_RC_NOTFOUND) {
            if (rc == DBE_RC_FOUND) {
                out.push_back({va_getlong(rs_tval_va(r.cd, r.ttype(), tv, dbe4tupl_fx::C_ID)),
                               dbe4tupl_fx::strof(rs_tval_va(r.cd, r.ttype(), tv, dbe4tupl_fx::C_NAME))});
            }
        }
        if (p_rc != nullptr) {
            *p_rc = rc;
        }
        rs_tval_free(r.cd, r.ttype(), tv);
        dbe_cursor_done(s, trx);
        return out;
    }
    const int sel_[3] = {dbe4tupl_fx::C_ID, dbe4tupl_fx::C_NAME, -1};
};

using rowv = std::vector<dbe4tupl_fx::seen>;

TEST_F(dbe4srch, secondary_key_search_fetches_rows_through_the_clustering_key) {
    relation r(cd_[0], 21000, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "c"), 0);
    ASSERT_EQ(ins(t, r, 2, "a"), 0);
    ASSERT_EQ(ins(t, r, 3, "b"), 0);
    EXPECT_EQ(rows(t, r, false), (rowv{{1, "c"}, {2, "a"}, {3, "b"}}));
    EXPECT_EQ(rows(t, r, true), (rowv{{2, "a"}, {3, "b"}, {1, "c"}}));
    ASSERT_EQ(commitq(t), 0);
    t = dbe_trx_begin(user_[1]);
    EXPECT_EQ(rows(t, r, true), (rowv{{2, "a"}, {3, "b"}, {1, "c"}}));
    ASSERT_EQ(commitq(t), 0);
}

TEST_F(dbe4srch, a_search_whose_relation_was_dropped_answers_10014) {
    relation r(cd_[0], 21000, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "a"), 0);
    ASSERT_EQ(ins(t, r, 2, "b"), 0);
    dbe_search_t* s = opencursor(t, r, false);
    EXPECT_EQ(dbe_cursor_next(s, t, nullptr, nullptr, nullptr), DBE_RC_FOUND);
    dbe_user_markrelation(user_[0], r.relid);
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_cursor_next(s, t, nullptr, nullptr, &err), DBE_ERR_LOCKED);
    ASSERT_NE(err, nullptr);
    su_err_done(err);
    dbe_cursor_done(s, t);
    ASSERT_EQ(commitq(t), 0);
}

TEST_F(dbe4srch, delete_through_a_search_needs_a_step_first) {
    relation r(cd_[0], 21000, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "a"), 0);
    ASSERT_EQ(ins(t, r, 2, "b"), 0);
    dbe_search_t* s = opencursor(t, r, true);
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_cursor_delete(s, t, r.relh, nullptr, &err), DBE_ERR_NOACTSEARCH);
    su_err_done(err);
    EXPECT_EQ(dbe_cursor_next(s, t, nullptr, nullptr, nullptr), DBE_RC_FOUND);
    EXPECT_EQ(dbe_cursor_delete(s, t, r.relh, nullptr, nullptr), 0);
    dbe_cursor_done(s, t);
    EXPECT_EQ(rows(t, r, false), (rowv{{2, "b"}}));
    ASSERT_EQ(commitq(t), 0);
}

int g_waits = 0;
void waitcb(void*) { g_waits++; }

TEST_F(dbe4srch, pessimistic_search_on_a_held_row) {
    relation r(cd_[0], 21200, RS_RELMODE_PESSIMISTIC);
    relation r1(cd_[1], 21200, RS_RELMODE_PESSIMISTIC);
    dbe_trx_t* a = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(a, r, 7, "a"), 0);
    ASSERT_EQ(commitq(a), 0);
    a = dbe_trx_begin(user_[0]);
    ASSERT_EQ(upd(a, r, 7, "b"), 0);  // a holds row 7
    // Without a wait callback the search is refused as a deadlock, and so is
    // the commit.
    dbe_trx_t* b = dbe_trx_begin(user_[1]);
    int rc = 0;
    EXPECT_TRUE(rows(b, r1, false, &rc).empty());
    EXPECT_EQ(rc, DBE_ERR_DEADLOCK);
    EXPECT_EQ(commitq(b), DBE_ERR_DEADLOCK);

    // With a wait callback: 1015, and after the holder ends, the same row.
    rs_sysi_setcallbacka(cd_[1], waitcb);
    rs_sysi_setcbuserdata(cd_[1], &g_waits);
    b = dbe_trx_begin(user_[1]);
    ASSERT_EQ(dbe_trx_setlocktimeout(b, 30), 1);
    dbe_search_t* s = opencursor(b, r1, false);
    rs_tval_t* tv = rs_tval_create(r1.cd, r1.ttype());
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_cursor_next(s, b, tv, nullptr, &err), DBE_RC_WAITLOCK);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(g_waits, 1);
    ASSERT_EQ(commitq(a), 0);
    do {
        rc = dbe_cursor_next(s, b, tv, nullptr, nullptr);
    } while (rc == DBE_RC_NOTFOUND);
    ASSERT_EQ(rc, DBE_RC_FOUND);
    EXPECT_EQ(va_getlong(rs_tval_va(r1.cd, r1.ttype(), tv, dbe4tupl_fx::C_ID)), 7);
    rs_tval_free(r1.cd, r1.ttype(), tv);
    dbe_cursor_done(s, b);
    ASSERT_EQ(commitq(b), 0);
    rs_sysi_setcallbacka(cd_[1], nullptr);
    rs_sysi_clearcbuserdata(cd_[1], &g_waits);
}

TEST_F(dbe4srch, a_damaged_row_under_a_scan_is_an_inconsistent_file) {
    relation r(cd_[0], 21300, RS_RELMODE_OPTIMISTIC);
    ss_byte_t three[] = {3, 1, 2, 3};
    dbe4tupl_fx::putrow(db_, r, 5, va_of(three), va_null);
    // The report goes to the console: the child sends it to standard
    // error, where the death test reads it.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            dbe_trx_t* t = dbe_trx_begin(user_[0]);
            (void)rows(t, r, false);
        },
        ::testing::ExitedWithCode(3),
        "Database file inconsistent, restore the database from backup\\. \\(Error info: row of relation 21300");
}

}  // namespace
