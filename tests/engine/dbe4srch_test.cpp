// dbe4srch tests over the tuple operations' fixture: a secondary-key search
// that fetches each row through the clustering key, a search whose relation
// was dropped, deletes through a search, pessimistic row locks under a
// search with and without a wait callback, a damaged stored row under a
// scan and a count, and counts that build no row against walks that do.
#include "engine/dbe4srch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "dbe4tupl_fixture.h"
#include "services/ssmem.h"
#include "services/ssqmem.h"
#include "services/su0list.h"
#include "types/rs0aval.h"
#include "types/rs0cons.h"
#include "types/uti0dyn.h"
#include "types/uti0vaf.h"

namespace dbe4srch_test {

namespace {

using dbe4tupl_fx::relation;

class dbe4srch : public dbe4tupl_fx::fixture {
protected:
    // A plan over the whole key: on the secondary key it fetches the row
    // (select positions are the clustering key's parts), on the clustering
    // key it reads the key value itself.
    rs_pla_t* plan(relation& r, bool secondary) { return plan(r, secondary, secondary, {1, 2}); }
    // A plan over the whole key selecting ID and NAME from the given key
    // parts (of the clustering key when it fetches), with row constraints
    // on the fetched row.
    rs_pla_t* plan(relation& r, bool secondary, bool fetch, std::vector<int> selpos, su_list_t* rowcons = nullptr,
                   su_list_t* keycons = nullptr) {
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
        int* sel = static_cast<int*>(SsMemAlloc((selpos.size() + 1) * sizeof(int)));
        for (std::size_t i = 0; i < selpos.size(); i++) {
            sel[i] = selpos[i];
        }
        sel[selpos.size()] = RS_PLA_SELECT_END;
        auto n = [](su_list_t* l) { return l != nullptr ? static_cast<int>(su_list_length(l)) : 0; };
        return rs_pla_init(cd, r.relh, key, true, lo, true, hi, false, keycons, rowcons, trefs, sel, fetch, 0,
                           n(keycons), n(rowcons));
    }
    // A cursor over the plan (the cursor keeps its own plan reference).
    dbe_search_t* opencursor(dbe_trx_t* trx, relation& r, bool secondary) {
        return opencursor(trx, r, plan(r, secondary));
    }
    // A cursor over p, whose reference it takes over.
    dbe_search_t* opencursor(dbe_trx_t* trx, relation& r, rs_pla_t* p, int lockmode = 0) {
        dbe_search_t* s = dbe_cursor_init(trx, r.ttype(), sel_, p, nullptr, lockmode, nullptr);
        rs_pla_done(r.cd, p);
        return s;
    }
    // The {id, name} of the rows a cursor hands out from now on.
    std::vector<dbe4tupl_fx::seen> drain(dbe_search_t* s, dbe_trx_t* trx, relation& r, int d = 1) {
        std::vector<dbe4tupl_fx::seen> out;
        rs_tval_t* tv = rs_tval_create(r.cd, r.ttype());
        int rc;
        while ((rc = d == 1 ? dbe_cursor_next(s, trx, tv, nullptr, nullptr) : dbe_cursor_prev(s, trx, tv, nullptr, nullptr)) ==
                   DBE_RC_FOUND ||
               rc == DBE_RC_NOTFOUND) {
            if (rc == DBE_RC_FOUND) {
                out.push_back(seenof(r, tv));
            }
        }
        EXPECT_EQ(rc, DBE_RC_END);
        rs_tval_free(r.cd, r.ttype(), tv);
        return out;
    }
    static dbe4tupl_fx::seen seenof(relation& r, rs_tval_t* tv) {
        return {va_getlong(rs_tval_va(r.cd, r.ttype(), tv, dbe4tupl_fx::C_ID)),
                dbe4tupl_fx::strof(rs_tval_va(r.cd, r.ttype(), tv, dbe4tupl_fx::C_NAME))};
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
    // A plan on the clustering key over the IDs [lo, hi) (lo and hi 0: all)
    // selecting ID and NAME.
    rs_pla_t* rangeplan(relation& r, long lo, long hi) {
        if (lo == 0 && hi == 0) {
            return plan(r, false);
        }
        rs_sysi_t* cd = r.cd;
        long keyid = rs_key_id(cd, r.ckey);
        ss_byte_t b[VA_LONGBUFSIZE];
        vtpl_t* begin = nullptr;
        vtpl_t* end = nullptr;
        dynvtpl_appva(&begin, va_setlong(va_of(b), static_cast<ss_int4_t>(keyid)));
        dynvtpl_appva(&begin, va_setlong(va_of(b), static_cast<ss_int4_t>(lo)));
        dynvtpl_appva(&end, va_setlong(va_of(b), static_cast<ss_int4_t>(keyid)));
        dynvtpl_appva(&end, va_setlong(va_of(b), static_cast<ss_int4_t>(hi)));
        su_list_t* trefs = su_list_init(nullptr);
        su_list_insertlast(trefs, rs_pla_trefcreate(cd, -1, va_setlong(va_of(b), static_cast<ss_int4_t>(r.relid + 1))));
        su_list_insertlast(trefs, rs_pla_trefcreate(cd, 1, nullptr));
        int* sel = static_cast<int*>(SsMemAlloc(3 * sizeof(int)));
        sel[0] = 1;
        sel[1] = 2;
        sel[2] = RS_PLA_SELECT_END;
        return rs_pla_init(cd, r.relh, r.ckey, true, begin, true, end, false, nullptr, nullptr, trefs, sel, false, 0,
                           0, 0);
    }
    // The rows a cursor over p (whose reference it takes over) finds by
    // steps that build no row.
    long count(dbe_trx_t* trx, relation& r, rs_pla_t* p) {
        dbe_search_t* s = opencursor(trx, r, p);
        long n = 0;
        int rc;
        while ((rc = dbe_cursor_next(s, trx, nullptr, nullptr, nullptr)) == DBE_RC_FOUND || rc == DBE_RC_NOTFOUND) {
            n += rc == DBE_RC_FOUND ? 1 : 0;
        }
        EXPECT_EQ(rc, DBE_RC_END);
        dbe_cursor_done(s, trx);
        return n;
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

TEST_F(dbe4srch, a_search_whose_relation_or_key_was_dropped_answers_10014) {
    relation r(cd_[0], 21000, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "a"), 0);
    ASSERT_EQ(ins(t, r, 2, "b"), 0);
    struct kase {
        const char* what;
        bool secondary;
        bool bykey;
        long id;
        bool aborts;
    } cases[] = {
        {"its relation", false, false, 21000, true},
        {"its key", true, true, 21002, true},
        {"another key of its relation", false, true, 21002, false},
        {"another relation", false, false, 21999, false},
    };
    for (const kase& k : cases) {
        dbe_search_t* s = opencursor(t, r, k.secondary);
        EXPECT_EQ(dbe_cursor_next(s, t, nullptr, nullptr, nullptr), DBE_RC_FOUND) << k.what;
        k.bykey ? dbe_user_markkey(user_[0], k.id) : dbe_user_markrelation(user_[0], k.id);
        su_err_t* err = nullptr;
        EXPECT_EQ(dbe_cursor_next(s, t, nullptr, nullptr, &err), k.aborts ? int{DBE_ERR_LOCKED} : int{DBE_RC_FOUND}) << k.what;
        EXPECT_EQ(err != nullptr, k.aborts) << k.what;
        su_err_done(err);
        dbe_cursor_done(s, t);
    }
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
    // The row is read anew, once: the version its holder committed.
    rs_tval_free(r1.cd, r1.ttype(), tv);
    EXPECT_EQ(drain(s, b, r1), (rowv{{7, "b"}}));
    dbe_cursor_done(s, b);
    ASSERT_EQ(commitq(b), 0);
    rs_sysi_setcallbacka(cd_[1], nullptr);
    rs_sysi_clearcbuserdata(cd_[1], &g_waits);
}

TEST_F(dbe4srch, a_pessimistic_search_reads_the_newest_committed_rows_and_deletes_through_them) {
    relation r(cd_[0], 21400, RS_RELMODE_PESSIMISTIC);
    relation r1(cd_[1], 21400, RS_RELMODE_PESSIMISTIC);
    dbe_trx_t* a = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(a, r, 1, "x"), 0);
    ASSERT_EQ(ins(a, r, 2, "y"), 0);
    ASSERT_EQ(ins(a, r, 3, "z"), 0);
    ASSERT_EQ(commitq(a), 0);
    // Committed rows still in the Tamsel tree (no merge ran) are read.
    dbe_trx_t* b = dbe_trx_begin(user_[1]);
    dbe_search_t* s = opencursor(b, r1, false);
    EXPECT_EQ(drain(s, b, r1), (rowv{{1, "x"}, {2, "y"}, {3, "z"}}));
    dbe_cursor_done(s, b);
    // A delete through a secondary-key search finds the row at the
    // search's read level.
    s = opencursor(b, r1, true);
    ASSERT_EQ(dbe_cursor_next(s, b, nullptr, nullptr, nullptr), DBE_RC_FOUND);
    EXPECT_EQ(dbe_cursor_delete(s, b, r1.relh, nullptr, nullptr), 0);
    dbe_cursor_done(s, b);
    ASSERT_EQ(commitq(b), 0);
    a = dbe_trx_begin(user_[0]);
    EXPECT_EQ(scan(a, r), (rowv{{2, "y"}, {3, "z"}}));
    ASSERT_EQ(commitq(a), 0);
}

TEST_F(dbe4srch, goto_end_reads_backwards_and_goto_row_positions_at_a_row) {
    relation r(cd_[0], 21500, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    for (long id = 1; id <= 5; id++) {
        ASSERT_EQ(ins(t, r, id, ("n" + std::to_string(id)).c_str()), 0);
    }
    dbe_search_t* s = opencursor(t, r, false);
    EXPECT_EQ(dbe_cursor_gotoend(s, t, nullptr, nullptr), 0);
    EXPECT_EQ(drain(s, t, r, 0), (rowv{{5, "n5"}, {4, "n4"}, {3, "n3"}, {2, "n2"}, {1, "n1"}}));
    dbe_cursor_done(s, t);
    s = opencursor(t, r, false);
    {
        dbe4tupl_fx::row at(r, 3, "n3");
        EXPECT_EQ(dbe_cursor_gotorow(s, t, at.tv, nullptr), 0);
    }
    EXPECT_EQ(drain(s, t, r), (rowv{{3, "n3"}, {4, "n4"}, {5, "n5"}}));
    dbe_cursor_done(s, t);
    ASSERT_EQ(commitq(t), 0);

    // A failed transaction's code comes back, with the error object; no
    // cursor opens in it.
    t = dbe_trx_begin(user_[0]);
    s = opencursor(t, r, false);
    (void)dbe_trx_setdeadlock(t);
    su_err_t* err = nullptr;
    {
        rs_pla_t* p = plan(r, false);
        EXPECT_EQ(dbe_cursor_init(t, r.ttype(), sel_, p, nullptr, 0, &err), nullptr);
        rs_pla_done(r.cd, p);
        ASSERT_NE(err, nullptr);
        su_err_done(err);
        err = nullptr;
    }
    EXPECT_EQ(dbe_cursor_gotoend(s, t, nullptr, &err), DBE_ERR_DEADLOCK);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_DEADLOCK);
    su_err_done(err);
    dbe_cursor_done(s, t);
    EXPECT_EQ(commitq(t), DBE_ERR_DEADLOCK);
}

TEST_F(dbe4srch, update_through_a_search_changes_the_current_row) {
    relation r(cd_[0], 21600, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "a"), 0);
    ASSERT_EQ(ins(t, r, 2, "b"), 0);
    ASSERT_EQ(commitq(t), 0);
    t = dbe_trx_begin(user_[0]);
    dbe_search_t* s = opencursor(t, r, true);
    dbe4tupl_fx::row nr(r, 1, "z");
    bool changed[dbe4tupl_fx::NCOLS] = {false, true, false, false, false};
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_cursor_update(s, t, r.relh, changed, nr.tv, nullptr, nullptr, &err), DBE_ERR_NOACTSEARCH);
    su_err_done(err);
    ASSERT_EQ(dbe_cursor_next(s, t, nullptr, nullptr, nullptr), DBE_RC_FOUND);  // {1, "a"}
    EXPECT_EQ(dbe_cursor_update(s, t, r.relh, changed, nr.tv, nullptr, nullptr, nullptr), 0);
    dbe_cursor_done(s, t);
    EXPECT_EQ(scan(t, r), (rowv{{1, "z"}, {2, "b"}}));
    EXPECT_EQ(scansecondary(t, r), (rowv{{2, "b"}, {1, "z"}}));
    ASSERT_EQ(commitq(t), 0);
}

TEST_F(dbe4srch, getaval_reads_a_field_of_the_current_row) {
    relation r(cd_[0], 21700, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "b"), 0);
    ASSERT_EQ(ins(t, r, 2, "a"), 0);
    rs_atype_t* vc = rs_atype_createvarchar(r.cd);
    struct kase {
        const char* what;
        bool secondary, fetch;
        std::vector<int> selpos;
        long firstid;
    } cases[] = {
        {"clustering key", false, false, {1, 2}, 1},
        {"secondary key, row fetched", true, true, {1, 2}, 2},
        {"secondary key, row looked up", true, false, {2, 1}, 2},
    };
    for (const kase& k : cases) {
        dbe_search_t* s = opencursor(t, r, plan(r, k.secondary, k.fetch, k.selpos));
        rs_tval_t* tv = rs_tval_create(r.cd, r.ttype());
        ASSERT_EQ(dbe_cursor_next(s, t, tv, nullptr, nullptr), DBE_RC_FOUND) << k.what;
        EXPECT_EQ(seenof(r, tv).id, k.firstid) << k.what;
        // Field 2 of the clustering key value is NAME.
        rs_aval_t* av = dbe_cursor_getaval(s, vc, 2);
        EXPECT_EQ(dbe4tupl_fx::strof(rs_aval_va(r.cd, vc, av)), k.firstid == 1 ? "b" : "a") << k.what;
        rs_aval_free(r.cd, vc, av);
        rs_tval_free(r.cd, r.ttype(), tv);
        dbe_cursor_done(s, t);
    }
    rs_atype_free(r.cd, vc);
    ASSERT_EQ(commitq(t), 0);
}

TEST_F(dbe4srch, getaval_without_a_found_row_is_an_assertion) {
    relation r(cd_[0], 21750, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    dbe_search_t* s = opencursor(t, r, false);
    EXPECT_EQ(dbe_cursor_next(s, t, nullptr, nullptr, nullptr), DBE_RC_END);
    rs_atype_t* vc = rs_atype_createvarchar(r.cd);
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            (void)dbe_cursor_getaval(s, vc, 2);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file dbe4srch\\.cpp");
    rs_atype_free(r.cd, vc);
    dbe_cursor_done(s, t);
    ASSERT_EQ(commitq(t), 0);
}

TEST_F(dbe4srch, a_fetched_row_failing_the_row_constraints_is_skipped) {
    relation r(cd_[0], 21800, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "c"), 0);
    ASSERT_EQ(ins(t, r, 2, "a"), 0);
    ASSERT_EQ(ins(t, r, 3, "b"), 0);
    ss_byte_t b[VA_LONGBUFSIZE];
    su_list_t* rc = su_list_init(nullptr);
    su_list_insertlast(rc, rs_pla_conscreate(r.cd, 1, 3, va_setlong(va_of(b), 2), -1));  // ID > 2
    dbe_search_t* s = opencursor(t, r, plan(r, true, true, {1, 2}, rc));
    EXPECT_EQ(drain(s, t, r), (rowv{{3, "b"}}));
    dbe_cursor_done(s, t);
    ASSERT_EQ(commitq(t), 0);
}

TEST_F(dbe4srch, five_rejected_rows_in_a_row_answer_1001_and_the_next_call_goes_on) {
    relation r(cd_[0], 21850, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    for (long id = 1; id <= 7; id++) {
        ASSERT_EQ(ins(t, r, id, std::string(1, static_cast<char>('a' + id)).c_str()), 0);
    }
    ss_byte_t b[VA_LONGBUFSIZE];
    su_list_t* rc = su_list_init(nullptr);
    su_list_insertlast(rc, rs_pla_conscreate(r.cd, 1, 3, va_setlong(va_of(b), 6), -1));  // ID > 6
    dbe_search_t* s = opencursor(t, r, plan(r, true, true, {1, 2}, rc));
    rs_tval_t* tv = rs_tval_create(r.cd, r.ttype());
    EXPECT_EQ(dbe_cursor_next(s, t, tv, nullptr, nullptr), DBE_RC_NOTFOUND);  // rows 1 to 5
    EXPECT_EQ(dbe_cursor_next(s, t, tv, nullptr, nullptr), DBE_RC_FOUND);     // 6 rejected, then 7
    EXPECT_EQ(seenof(r, tv), (dbe4tupl_fx::seen{7, "h"}));
    EXPECT_EQ(dbe_cursor_next(s, t, tv, nullptr, nullptr), DBE_RC_END);
    rs_tval_free(r.cd, r.ttype(), tv);
    dbe_cursor_done(s, t);
    ASSERT_EQ(commitq(t), 0);
}

TEST_F(dbe4srch, a_descending_key_part_is_turned_back_into_its_value) {
    relation r(cd_[0], 21870, RS_RELMODE_OPTIMISTIC, false, true);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "apple"), 0);
    ASSERT_EQ(ins(t, r, 2, "pear"), 0);
    ASSERT_EQ(ins(t, r, 3, "fig"), 0);
    // The secondary key alone: NAME (descending) and ID, no fetch.
    dbe_search_t* s = opencursor(t, r, plan(r, true, false, {2, 1}));
    EXPECT_EQ(drain(s, t, r), (rowv{{2, "pear"}, {3, "fig"}, {1, "apple"}}));
    dbe_cursor_done(s, t);
    // Go to row positions in the descending order too.
    s = opencursor(t, r, plan(r, true, false, {2, 1}));
    {
        dbe4tupl_fx::row at(r, 3, "fig");
        EXPECT_EQ(dbe_cursor_gotorow(s, t, at.tv, nullptr), 0);
    }
    EXPECT_EQ(drain(s, t, r), (rowv{{3, "fig"}, {1, "apple"}}));
    dbe_cursor_done(s, t);
    ASSERT_EQ(commitq(t), 0);
}

TEST_F(dbe4srch, a_long_row_of_which_little_is_selected_is_copied_out) {
    relation r(cd_[0], 21900, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "a"), 0);
    ASSERT_EQ(ins(t, r, 2, "b", std::string(200, 't')), 0);
    dbe_search_t* s = opencursor(t, r, false);
    rs_tval_t* tv = rs_tval_create(r.cd, r.ttype());
    ASSERT_EQ(dbe_cursor_next(s, t, tv, nullptr, nullptr), DBE_RC_FOUND);
    EXPECT_NE(tv->tv_rowbuf, nullptr);  // a short row is referenced in place
    ASSERT_EQ(dbe_cursor_next(s, t, tv, nullptr, nullptr), DBE_RC_FOUND);
    EXPECT_EQ(tv->tv_rowbuf, nullptr);  // 200 bytes kept alive for a few: copied
    EXPECT_EQ(seenof(r, tv), (dbe4tupl_fx::seen{2, "b"}));
    rs_tval_free(r.cd, r.ttype(), tv);
    dbe_cursor_done(s, t);
    ASSERT_EQ(commitq(t), 0);
}

TEST_F(dbe4srch, a_scan_allocates_nothing_per_row) {
    relation r(cd_[0], 22000, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    for (long id = 1; id <= 400; id++) {
        ASSERT_EQ(ins(t, r, id, ("name" + std::to_string(1000 - id)).c_str()), 0);
    }
    ASSERT_EQ(commitq(t), 0);
    t = dbe_trx_begin(user_[1]);
    relation r1(cd_[1], 22000, RS_RELMODE_OPTIMISTIC);
    for (bool secondary : {false, true}) {
        dbe_search_t* s = opencursor(t, r1, secondary);
        rs_tval_t* tv = rs_tval_create(r1.cd, r1.ttype());
        auto steps = [&](int n) {
            int found = 0;
            while (found < n) {
                int rc = dbe_cursor_next(s, t, tv, nullptr, nullptr);
                ASSERT_TRUE(rc == DBE_RC_FOUND || rc == DBE_RC_NOTFOUND) << rc;
                found += rc == DBE_RC_FOUND;
            }
        };
        steps(20);  // buffers grown
        std::size_t c0 = SsQmemAllocCount();
        steps(300);
        EXPECT_EQ(SsQmemAllocCount() - c0, 0u) << (secondary ? "secondary key, rows fetched" : "clustering key");
        rs_tval_free(r1.cd, r1.ttype(), tv);
        dbe_cursor_done(s, t);
    }
    ASSERT_EQ(commitq(t), 0);
}

TEST_F(dbe4srch, check_reads_validate_the_range_a_closed_cursor_covered) {
    relation r(cd_[0], 22100, RS_RELMODE_OPTIMISTIC);
    relation r1(cd_[1], 22100, RS_RELMODE_OPTIMISTIC);
    relation elsewhere(cd_[1], 22200, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* a = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(a, r, 1, "a"), 0);
    ASSERT_EQ(commitq(a), 0);
    for (bool inside : {false, true}) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(dbe_trx_setcheckreads(t), 1);
        dbe_search_t* s = opencursor(t, r, false);
        EXPECT_EQ(drain(s, t, r).size(), inside ? 2u : 1u);
        dbe_cursor_done(s, t);
        EXPECT_EQ(dbe_trx_nreadset(t), 1);
        ASSERT_EQ(ins(t, r, 100 + inside, "t"), 0);  // its own rows do not count
        // Another transaction commits a row inside the range read, or in
        // another relation.
        dbe_trx_t* o = dbe_trx_begin(user_[1]);
        ASSERT_EQ(ins(o, inside ? r1 : elsewhere, 10, "o"), 0);
        ASSERT_EQ(commitq(o), 0);
        EXPECT_EQ(commitq(t), inside ? DBE_ERR_NOTSERIALIZABLE : 0) << inside;
    }
}

TEST_F(dbe4srch, check_reads_validate_the_range_of_a_cursor_still_open_at_commit) {
    relation r(cd_[0], 22300, RS_RELMODE_OPTIMISTIC);
    relation r1(cd_[1], 22300, RS_RELMODE_OPTIMISTIC);
    // Rows merged into the storage tree long ago are in the range but no
    // conflict; a row another transaction commits there is.
    dbe4tupl_fx::putrow(db_, r, 1, va_null, va_null);
    dbe4tupl_fx::putrow(db_, r, 2, va_null, va_null);
    for (bool conflict : {false, true}) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(dbe_trx_setcheckreads(t), 1);
        dbe_search_t* s = opencursor(t, r, false);
        ASSERT_EQ(dbe_cursor_next(s, t, nullptr, nullptr, nullptr), DBE_RC_FOUND);
        ASSERT_EQ(dbe_cursor_next(s, t, nullptr, nullptr, nullptr), DBE_RC_FOUND);  // up to row 2
        ASSERT_EQ(ins(t, r, 100 + conflict, "t"), 0);
        if (conflict) {
            dbe_trx_t* o = dbe_trx_begin(user_[1]);
            ASSERT_EQ(ins(o, r1, 0, "o"), 0);  // before the row the cursor reached
            ASSERT_EQ(commitq(o), 0);
        }
        EXPECT_EQ(dbe_trx_nreadset(t), 0);
        EXPECT_EQ(commitq(t), conflict ? DBE_ERR_NOTSERIALIZABLE : 0) << conflict;
        dbe_cursor_done(s, nullptr);
    }
}

TEST_F(dbe4srch, check_reads_count_only_rows_that_pass_the_plans_constraints) {
    relation r(cd_[0], 22400, RS_RELMODE_OPTIMISTIC);
    relation r1(cd_[1], 22400, RS_RELMODE_OPTIMISTIC);
    struct kase {
        const char* what;
        bool fetch;
        const char* othername;
        int commitrc;
    } cases[] = {
        {"key constraint failed", false, "zz", 0},
        {"key constraint passed", false, "a", DBE_ERR_NOTSERIALIZABLE},
        {"row constraint failed", true, "zz", 0},
        {"row constraint passed", true, "a", DBE_ERR_NOTSERIALIZABLE},
    };
    long id = 10;
    for (const kase& k : cases) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(dbe_trx_setcheckreads(t), 1);
        // NAME = 'a' over the whole range: as a key constraint of the
        // clustering key, or as a row constraint of the secondary key's
        // fetched rows.
        dynva_t a = nullptr;
        dynva_setdataandnull(&a, "a", 1);
        su_list_t* cons = su_list_init(nullptr);
        su_list_insertlast(cons, rs_pla_conscreate(r.cd, 2, 0, a, -1));
        dynva_free(&a);
        rs_pla_t* p = k.fetch ? plan(r, true, true, {1, 2}, cons) : plan(r, false, false, {1, 2}, nullptr, cons);
        dbe_search_t* s = opencursor(t, r, p);
        (void)drain(s, t, r);
        dbe_cursor_done(s, t);
        ASSERT_EQ(ins(t, r, 1000 + id, "t"), 0);
        dbe_trx_t* o = dbe_trx_begin(user_[1]);
        ASSERT_EQ(ins(o, r1, id++, k.othername), 0);
        ASSERT_EQ(commitq(o), 0);
        EXPECT_EQ(commitq(t), k.commitrc) << k.what;
    }
}

TEST_F(dbe4srch, a_main_memory_search_reads_and_locks_under_the_transaction) {
    relation r(cd_[0], 22500, RS_RELMODE_MAINMEMORY);
    relation r1(cd_[1], 22500, RS_RELMODE_MAINMEMORY);
    dbe_trx_t* a = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(a, r, 1, "x"), 0);
    ASSERT_EQ(ins(a, r, 2, "y"), 0);
    dbe_search_t* s = opencursor(a, r, true);
    EXPECT_EQ(drain(s, a, r), (rowv{{1, "x"}, {2, "y"}}));  // its own rows
    dbe_cursor_done(s, a);
    ASSERT_EQ(commitq(a), 0);
    a = dbe_trx_begin(user_[0]);
    ASSERT_EQ(upd(a, r, 1, "z"), 0);  // a holds row 1
    // Without a wait callback the other transaction's search is refused.
    dbe_trx_t* b = dbe_trx_begin(user_[1]);
    s = opencursor(b, r1, false);
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_cursor_next(s, b, nullptr, nullptr, &err), DBE_ERR_DEADLOCK);
    su_err_done(err);
    dbe_cursor_done(s, b);
    EXPECT_EQ(commitq(b), DBE_ERR_DEADLOCK);
    ASSERT_EQ(commitq(a), 0);
    b = dbe_trx_begin(user_[1]);
    s = opencursor(b, r1, false);
    EXPECT_EQ(drain(s, b, r1), (rowv{{1, "z"}, {2, "y"}}));
    dbe_cursor_done(s, b);
    ASSERT_EQ(commitq(b), 0);
}

TEST_F(dbe4srch, an_open_search_goes_on_in_the_users_next_transaction) {
    relation r(cd_[0], 22600, RS_RELMODE_OPTIMISTIC);
    relation r1(cd_[1], 22600, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(ins(t, r, 1, "a"), 0);
    ASSERT_EQ(ins(t, r, 2, "b"), 0);
    ASSERT_EQ(commitq(t), 0);
    t = dbe_trx_begin(user_[0]);
    dbe_search_t* s = opencursor(t, r, false);
    rs_tval_t* tv = rs_tval_create(r.cd, r.ttype());
    ASSERT_EQ(dbe_cursor_next(s, t, tv, nullptr, nullptr), DBE_RC_FOUND);
    EXPECT_EQ(seenof(r, tv), (dbe4tupl_fx::seen{1, "a"}));
    rs_tval_free(r.cd, r.ttype(), tv);
    dbe_trx_t* o = dbe_trx_begin(user_[1]);
    ASSERT_EQ(ins(o, r1, 3, "c"), 0);
    ASSERT_EQ(commitq(o), 0);
    ASSERT_EQ(commitq(t), 0);
    // The next transaction of the user takes the search over, with its own
    // read level; the search has not stepped in it yet.
    t = dbe_trx_begin(user_[0]);
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_cursor_delete(s, t, r.relh, nullptr, &err), DBE_ERR_NOACTSEARCH);
    su_err_done(err);
    EXPECT_EQ(drain(s, t, r), (rowv{{2, "b"}, {3, "c"}}));
    dbe_cursor_done(s, t);
    ASSERT_EQ(commitq(t), 0);
}

// A stored row whose DATE field has three bytes: every read of one of its
// values reports the inconsistent file, whether the row is built by a step
// or its value is asked for after a step that built nothing.  A count reads
// no value: it finds the row, which is there, and answers 1.
TEST_F(dbe4srch, a_damaged_row_under_a_scan_is_an_inconsistent_file) {
    relation r(cd_[0], 21300, RS_RELMODE_OPTIMISTIC);
    ss_byte_t three[] = {3, 1, 2, 3};
    dbe4tupl_fx::putrow(db_, r, 5, va_of(three), va_null);
    {
        // Its secondary key value (sound itself), so that a search on that
        // key fetches the damaged row through the clustering key.
        ss_byte_t b[VA_LONGBUFSIZE];
        dynvtpl_t sk = nullptr;
        dynvtpl_appva(&sk, va_setlong(va_of(b), static_cast<ss_int4_t>(r.relid + 2)));
        dynva_t name = nullptr;
        dynvtpl_appva(&sk, dynva_setdataandnull(&name, "x", 1));
        dynva_free(&name);
        dynvtpl_appva(&sk, va_setlong(va_of(b), 5));
        dbe_indmethods_t* m = dbe_db_getindmethods(db_, 0);
        ASSERT_EQ(m->im_insert(m->im_index, r.relid + 2, sk, 0, 0, nullptr, nullptr, DBE_INDEX_STORAGE), 0);
        dynvtpl_free(&sk);
    }
    const std::function<void(dbe_trx_t*)> reads[] = {
        [&](dbe_trx_t* t) { (void)rows(t, r, false); },
        [&](dbe_trx_t* t) { (void)rows(t, r, true); },
        [&](dbe_trx_t* t) {
            dbe_search_t* s = opencursor(t, r, false);
            ASSERT_EQ(dbe_cursor_next(s, t, nullptr, nullptr, nullptr), DBE_RC_FOUND);
            rs_atype_t* vc = rs_atype_createvarchar(r.cd);
            (void)dbe_cursor_getaval(s, vc, 2);
        },
    };
    for (const auto& read : reads) {
        // The report goes to the console: the child sends it to standard
        // error, where the death test reads it.
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                dup2(2, 1);
                read(dbe_trx_begin(user_[0]));
            },
            ::testing::ExitedWithCode(3),
            "Database file inconsistent, restore the database from backup\\. \\(Error info: row of relation 21300");
    }
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(count(t, r, plan(r, false)), 1);
    ASSERT_EQ(commitq(t), 0);
}

// A count (steps that build no row) finds the rows a walk building each one
// hands out, and both the rows the transaction sees: over the whole key and
// over ranges that begin and end inside leaves, through the clustering key
// and through the secondary key (a fetch per row), with rows merged into
// the storage tree, rows and delete marks still in the Tamsel tree, runs of
// deleted rows that empty leaves, and the transaction's own new rows.
TEST_F(dbe4srch, a_count_finds_the_rows_a_walk_builds) {
    relation r(cd_[0], 21400, RS_RELMODE_OPTIMISTIC);
    std::set<long> model;
    auto name = [](long id) {
        char b[64];
        std::snprintf(b, sizeof b, "name-%07ld-of-a-row-long-enough-to-fill-leaves", id);
        return std::string(b);
    };
    auto load = [&](long from, long to, long every) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        for (long id = from; id < to; id += every) {
            ASSERT_EQ(ins(t, r, id, name(id).c_str()), 0);
            model.insert(id);
        }
        ASSERT_EQ(commitq(t), 0);
    };
    auto drop = [&](long from, long to, long every) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        for (long id = from; id < to; id += every) {
            if (model.count(id) == 0) {
                continue;
            }
            ASSERT_EQ(del(t, r, id), 0);
            model.erase(id);
        }
        ASSERT_EQ(commitq(t), 0);
    };
    load(1, 3000, 1);
    drop(700, 1300, 1);  // whole leaves emptied, then merged away
    drop(5, 3000, 7);
    ASSERT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
    load(3000, 4000, 1);  // left in the Tamsel tree
    drop(2000, 2400, 1);  // delete marks in the Tamsel tree over storage rows
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    for (long id = 800; id < 820; id++) {
        ASSERT_EQ(ins(t, r, id, name(id).c_str()), 0);  // its own, not committed
        model.insert(id);
    }
    struct range {
        long lo, hi;  // [lo, hi) of ID; 0, 0 the whole key
    } ranges[] = {{0, 0}, {1, 4000}, {37, 2961}, {650, 1350}, {701, 1299}, {1990, 2410}, {2999, 3001},
                  {3517, 3518}, {2100, 2300}, {4000, 5000}};
    for (const range& g : ranges) {
        SCOPED_TRACE(std::to_string(g.lo) + ".." + std::to_string(g.hi));
        rowv expect;
        for (long id : model) {
            if (g.hi == 0 || (id >= g.lo && id < g.hi)) {
                expect.push_back({id, name(id)});
            }
        }
        dbe_search_t* s = opencursor(t, r, rangeplan(r, g.lo, g.hi));
        EXPECT_EQ(drain(s, t, r), expect);
        dbe_cursor_done(s, t);
        EXPECT_EQ(count(t, r, rangeplan(r, g.lo, g.hi)), static_cast<long>(expect.size()));
    }
    EXPECT_EQ(count(t, r, plan(r, true)), static_cast<long>(model.size()));
    EXPECT_EQ(rows(t, r, true).size(), model.size());
    ASSERT_EQ(commitq(t), 0);
}

}  // namespace

}  // namespace dbe4srch_test
