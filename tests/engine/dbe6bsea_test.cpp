// Tests of the found-key tests of a B-tree search: the visibility table row
// by row, column constraints over NULL and non-NULL fields with LIKE and its
// escape, and the row-lock decision through a stand-in engine user.
#include "engine/dbe6bsea.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbe8msg.h"
#include "services/su0slike.h"
#include "types/va_testutil.h"

namespace {

struct vis_env {
    dbe_trxbuf_t* tb = dbe_trxbuf_init(31, 100);
    dbe_bkeyinfo_t ki;
    vis_env() {
        dbe_bkey_initbkeyinfo(&ki, 2726);
        // Writers: 200 (own, active), 300 (foreign, active), 400 (foreign,
        // validating, commit 50), 500 (committed at 40), 600 (aborted),
        // 700 (foreign, to be aborted: active).
        add(200, DBE_TRXST_BEGIN, 0, {201, 202});
        add(300, DBE_TRXST_BEGIN, 0, {301});
        add(400, DBE_TRXST_VALIDATE, 50, {401});
        add(500, DBE_TRXST_COMMIT, 40, {501});
        add(600, DBE_TRXST_ABORT, 0, {601});
        add(700, DBE_TRXST_TOBEABORTED, 0, {701});
    }
    ~vis_env() { dbe_trxbuf_done(tb); }
    void add(ss_int4_t id, int st, ss_int4_t cn, std::vector<ss_int4_t> stmts) {
        dbe_trxinfo_t* ti = dbe_trxinfo_init();
        ti->ti_trxid = id;
        ti->ti_state = st;
        ti->ti_committrxnum = cn;
        dbe_trxbuf_addinfo(tb, ti);
        for (ss_int4_t s : stmts) dbe_trxbuf_add(tb, s, ti);
        dbe_trxinfo_unlink(ti);
    }
    dbe_bkey_t* key(ss_int4_t stmt, bool del = false, bool committed = false, ss_int4_t cn = 0) {
        vatest::tuple t({"k"});
        dbe_bkey_t* k = dbe_bkey_initleaf(&ki, cn, stmt, t.get());
        if (del) dbe_bkey_setdeletemark(k);
        if (committed) dbe_bkey_setcommitted(k);
        return k;
    }
};

TEST(dbe6bsea, VisibilityTable) {
    vis_env env;
    // Reader 200 at read level 45, sees its statements up to 201.
    dbe_btrsea_valid_t v{10, 45, 200, 201, env.tb};
    struct row { const char* what; ss_int4_t stmt; bool del; bool V; int K; bool O; bool accept; int state; } rows[] = {
        {"committed inside [lo, hi]", 501, false, false, 0, false, true, 2},
        {"committed after the read level", 401, false, true, 0, false, false, 1},
        {"aborted", 601, false, false, 0, false, false, 3},
        {"never entered, at or below the limit: aborted", 90, false, false, 0, false, false, 3},
        {"own earlier statement", 201, false, false, 0, false, true, 0},
        {"own later statement", 202, false, false, 0, false, false, 0},
        {"foreign active", 301, false, false, 0, false, false, 0},
        {"foreign to be aborted reads as active", 701, false, false, 0, false, false, 5},
        {"never entered, above the limit: active foreign", 900, false, false, 0, false, false, 0},
        {"rule X, K 0: accept", 301, true, true, 0, true, true, 0},
        {"rule X, K 1, foreign delete mark: reject", 301, true, true, 1, true, false, 0},
        {"rule X, K 1, foreign insert: accept", 301, false, true, 1, true, true, 0},
        {"rule X, K 2, own delete mark: accept", 202, true, true, 2, true, true, 0},
        {"K 3: foreign insert rejected", 301, false, true, 3, true, false, 0},
        {"K 3: foreign delete mark accepted", 301, true, true, 3, true, true, 0},
        {"validating, V clear, foreign: reject", 401, false, false, 0, false, false, 1},
        {"validating, V and O: rule X", 401, false, true, 1, true, true, 1},
        {"validating, V set, O clear: as committed (50 > 45)", 401, false, true, 0, false, false, 1},
    };
    for (const row& r : rows) {
        dbe_bkey_t* k = env.key(r.stmt, r.del);
        int st;
        ss_int4_t w;
        EXPECT_EQ(dbe_btrsea_validatekey(k, &v, r.V, r.K, r.O, &st, &w), r.accept) << r.what;
        EXPECT_EQ(st, r.state) << r.what;
        dbe_bkey_done(k);
    }
    // A key value already stamped committed by the purge, and one without
    // words, need no lookup.
    dbe_bkey_t* c = env.key(12345, false, true, 30);
    int st;
    ss_int4_t w;
    EXPECT_TRUE(dbe_btrsea_validatekey(c, &v, false, 0, false, &st, &w));
    dbe_bkey_done(c);
    dbe_bkey_t* nw = dbe_bkey_initnotrxleaf(&env.ki, vatest::tuple({"k"}).get());
    EXPECT_TRUE(dbe_btrsea_validatekey(nw, &v, false, 0, false, &st, &w));
    EXPECT_EQ(st, 2);
    dbe_bkey_done(nw);
    // Without a record everything is visible.
    dbe_bkey_t* f = env.key(301);
    EXPECT_TRUE(dbe_btrsea_validatekey(f, nullptr, false, 0, false, &st, &w));
    dbe_bkey_done(f);
}

std::string cz(const std::string& s) { return s + std::string(1, '\0'); }

TEST(dbe6bsea, Constraints) {
    // Fields: a character value "abc%x" (with its zero), NULL, "b".
    vatest::tuple t({cz("abc%x"), "", cz("b")});
    struct row { int field; int relop; const char* value; bool vnull; int esc; bool ok; } rows[] = {
        {1, 7, nullptr, true, -1, true},    // IS NULL on NULL
        {0, 7, nullptr, true, -1, false},
        {1, 8, nullptr, true, -1, false},   // IS NOT NULL
        {0, 8, nullptr, true, -1, true},
        {9, 7, nullptr, true, -1, true},    // beyond the tuple: NULL
        {1, 0, "x", false, -1, false},      // a NULL field fails every compare
        {0, 0, nullptr, true, -1, false},   // so does a NULL value
        {0, 0, "abc%x", false, -1, true},
        {0, 1, "abc%x", false, -1, false},
        {0, 2, "b", false, -1, true},
        {0, 3, "b", false, -1, false},
        {0, 4, "abc%x", false, -1, true},
        {0, 5, "abd", false, -1, false},
        {0, 6, "ab%", false, -1, true},     // LIKE
        {0, 6, "abc\\%_", false, '\\', true},   // escaped percent matches itself
        {0, 6, "ab\\%%", false, '\\', false},
        {2, 6, "_", false, -1, true},
        {0, 103, "zzz", false, -1, true},
        {1, 105, "zzz", false, -1, true},
    };
    for (const row& r : rows) {
        dynva_t va = nullptr;
        if (r.vnull) {
            dynva_setdata(&va, "", 0);
        } else {
            std::string s = cz(r.value);
            dynva_setdata(&va, s.data(), static_cast<va_index_t>(s.size()));
        }
        std::vector<dbe_btrsea_cons_t> cons{{r.field, r.relop, va, r.esc < 0 ? SU_LIKE_NOESCAPE : r.esc}};
        EXPECT_EQ(dbe_btrsea_constrok(t.get(), &cons), r.ok) << r.field << " " << r.relop << " " << (r.value ? r.value : "NULL");
        dynva_free(&va);
    }
    EXPECT_TRUE(dbe_btrsea_constrok(t.get(), nullptr));
    std::vector<dbe_btrsea_cons_t> none;
    EXPECT_TRUE(dbe_btrsea_constrok(t.get(), &none));
}

struct user_standin {
    bool hastrx;
    ss_int4_t stmt;
    static int cur(void* ctx, ss_int4_t* p) {
        user_standin* u = static_cast<user_standin*>(ctx);
        *p = u->stmt;
        return u->hastrx ? 1 : 0;
    }
};

TEST(dbe6bsea, LockCheck) {
    vis_env env;
    dbe_btrsea_valid_t v{10, 45, 200, 201, env.tb};
    vatest::tuple t({"k"});
    dynva_t kval = nullptr;
    dynva_setdata(&kval, "k", 1);
    std::vector<dbe_btrsea_cons_t> match{{0, 0, kval, SU_LIKE_NOESCAPE}};
    dynva_t other = nullptr;
    dynva_setdata(&other, "z", 1);
    std::vector<dbe_btrsea_cons_t> nomatch{{0, 0, other, SU_LIKE_NOESCAPE}};
    user_standin u{true, 202};
    struct row { const char* what; ss_int4_t stmt; const std::vector<dbe_btrsea_cons_t>* cons; bool lock; user_standin user; int rc; } rows[] = {
        {"visible and matching", 501, &match, true, {true, 202}, DBE_RC_FOUND},
        {"no lock check: foreign active skipped", 301, &match, false, {true, 202}, DBE_RC_NOTFOUND},
        {"foreign active, matching: lock", 301, &match, true, {true, 202}, DBE_RC_LOCKTUPLE},
        {"foreign validating, matching: lock", 401, &match, true, {true, 202}, DBE_RC_LOCKTUPLE},
        {"foreign active, not matching", 301, &nomatch, true, {true, 202}, DBE_RC_NOTFOUND},
        {"own running statement: no conflict", 202, &match, true, {true, 202}, DBE_RC_NOTFOUND},
        {"no current transaction: lock", 202, &match, true, {false, 0}, DBE_RC_LOCKTUPLE},
        {"aborted writer: skipped", 601, &match, true, {true, 202}, DBE_RC_NOTFOUND},
        {"committed too late: skipped", 501, &nomatch, true, {true, 202}, DBE_RC_NOTFOUND},
    };
    for (const row& r : rows) {
        dbe_bkey_t* k = env.key(r.stmt);
        user_standin us = r.user;
        EXPECT_EQ(dbe_btrsea_keyresult(k, &v, false, 0, false, r.cons, r.lock, user_standin::cur, &us), r.rc)
            << r.what;
        dbe_bkey_done(k);
    }
    (void)u;
    dynva_free(&kval);
    dynva_free(&other);
}

}  // namespace
