// Tests of the index search over the two trees: the streams of both trees
// merged both ways; delete marks cancelling a version in either tree, both
// ways; visibility of key values put in with chosen ids, also after the
// transaction buffer was saved and loaded; the retry after 1016; a change
// of direction; the end positions; the current key; the Tamsel-only search;
// a row inserted and deleted again and again, with and without merges, as
// each reader sees it.
#include "engine/dbe5isea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "dbe5inde_fixture.h"
#include "engine/dbe5imrg.h"
#include "engine/dbe6finf.h"
#include "engine/dbe8flst.h"

namespace dbe5isea_test {

namespace {

// The next place of a randomised walk over n values: a few on, some, many,
// or a little back, wrapped into [0, n).
long jump(std::mt19937& rng, long at, long n) {
    switch (rng() % 5) {
        case 0: at += rng() % 4; break;
        case 1: case 2: at += rng() % 30; break;
        case 3: at += rng() % 400; break;
        default: at -= rng() % 20; break;
    }
    return std::max(0L, at % n);
}

class dbe5isea : public dbe5inde_fx::fixture {
protected:
    // Rows 1, 3 and 5 in the storage tree and 2 and 4 in the Tamsel tree,
    // written by transaction 100 (statement 101), committed with number 5.
    void interleaved()
    {
        for (long n : {1, 3, 5}) {
            ASSERT_EQ(insstorage(n), 0);
        }
        for (long n : {2, 4}) {
            ASSERT_EQ(ins(n, 101), 0);
        }
        addtrx(100, DBE_TRXST_COMMIT, 5, {101});
    }
    // Rows 0..n-1: the even ones in storage (every fifth deleted by a
    // committed transaction), a quarter of the odd ones committed and a
    // quarter written by an open transaction in the Tamsel tree;
    // transaction 400 (commit 7) is there for later writes.
    void fillmixed(std::mt19937* rng, long n, std::size_t pad)
    {
        addtrx(100, DBE_TRXST_COMMIT, 5, {101});
        addtrx(200, DBE_TRXST_BEGIN, 0, {201});
        addtrx(300, DBE_TRXST_COMMIT, 6, {301});
        addtrx(400, DBE_TRXST_COMMIT, 7, {401});
        for (long i = 0; i < n; i += 2) {
            ASSERT_EQ(ins(i, 0, DBE_INDEX_STORAGE, pad), 0);
        }
        for (long i = 1; i < n; i += 2) {
            switch ((*rng)() % 4) {
                case 0: ASSERT_EQ(ins(i, 101, 0, pad), 0); break;
                case 1: ASSERT_EQ(ins(i, 201, 0, pad), 0); break;
                default: break;
            }
        }
        for (long i = 0; i < n; i += 2) {
            if ((*rng)() % 5 == 0) {
                ASSERT_EQ(del(i, 301, 0, nullptr, pad), 0);
            }
        }
    }
};
using dbe5inde_fx::keyvtpl;
using vec = std::vector<long>;

vec reversed(vec v)
{
    std::reverse(v.begin(), v.end());
    return v;
}

TEST_F(dbe5isea, StorageAndTamselStreamsMergeBothWays)
{
    ASSERT_NO_FATAL_FAILURE(interleaved());
    EXPECT_EQ(scan(reader(10), true), (vec{1, 2, 3, 4, 5}));
    EXPECT_EQ(scan(reader(10), false), (vec{5, 4, 3, 2, 1}));
    // Before the Tamsel writer committed only the storage tree counts.
    EXPECT_EQ(scan(reader(4), true), (vec{1, 3, 5}));
    EXPECT_EQ(scan(reader(4), false), (vec{5, 3, 1}));
}

TEST_F(dbe5isea, DeleteMarksCancelAVersionInEitherTree)
{
    // 10 inserted and deleted in the Tamsel tree; 20 in the storage tree
    // with its delete mark in the Tamsel tree; their neighbours stay.
    for (long n : {9, 19, 21}) {
        ASSERT_EQ(insstorage(n), 0);
    }
    ASSERT_EQ(insstorage(20), 0);
    ASSERT_EQ(ins(10, 201), 0);
    ASSERT_EQ(ins(11, 201), 0);
    addtrx(200, DBE_TRXST_COMMIT, 3, {201});
    ASSERT_EQ(del(10, 301), 0);
    ASSERT_EQ(del(20, 301), 0);
    addtrx(300, DBE_TRXST_COMMIT, 6, {301});
    EXPECT_EQ(scan(reader(10), true), (vec{9, 11, 19, 21}));
    EXPECT_EQ(scan(reader(10), false), (vec{21, 19, 11, 9}));
    // A reader older than the delete still sees both rows.
    EXPECT_EQ(scan(reader(5), true), (vec{9, 10, 11, 19, 20, 21}));
    EXPECT_EQ(scan(reader(5), false), (vec{21, 20, 19, 11, 10, 9}));
    // An own delete mark cancels an own version: a row inserted and deleted
    // again by one transaction.
    ASSERT_EQ(ins(30, 401), 0);
    ASSERT_EQ(del(30, 402), 0);
    ASSERT_EQ(ins(31, 401), 0);
    addtrx(400, DBE_TRXST_BEGIN, 0, {401, 402});
    EXPECT_EQ(scan(reader(10, 400, 402), true), (vec{9, 11, 19, 21, 31}));
    EXPECT_EQ(scan(reader(10, 400, 402), false), (vec{31, 21, 19, 11, 9}));
    // Before its delete statement it still sees the row.
    EXPECT_EQ(scan(reader(10, 400, 401), true), (vec{9, 11, 19, 21, 30, 31}));
}

// Which key values a reader sees, by the state of their writer.
TEST_F(dbe5isea, VisibilityTable)
{
    // Reader: transaction 500 at read level 20, statements 501 (done) and
    // 502 (running) of its own; 503 was rolled back.
    struct row {
        const char* what;
        long value;
        ss_int4_t writer;
        int state;
        ss_int4_t cn;
        ss_int4_t stmt;
        bool seen;
        bool seenlater;     // by a reader at read level 40
        bool seenreloaded;  // after the buffer was saved and loaded
    } rows[] = {
        {"another transaction running", 1, 600, DBE_TRXST_BEGIN, 0, 601, false, false, false},
        {"another transaction aborted", 2, 610, DBE_TRXST_ABORT, 0, 611, false, false, false},
        {"committed before the reader began", 3, 620, DBE_TRXST_COMMIT, 15, 621, true, true, true},
        {"committed after the reader began", 4, 630, DBE_TRXST_COMMIT, 30, 631, false, true, true},
        {"another transaction validating", 5, 640, DBE_TRXST_VALIDATE, 35, 641, false, false, false},
        {"the reader's earlier statement", 6, 500, DBE_TRXST_BEGIN, 0, 501, true, false, false},
        {"the reader's later statement", 7, 500, DBE_TRXST_BEGIN, 0, 502, false, false, false},
        {"the reader's rolled-back statement", 8, 500, DBE_TRXST_BEGIN, 0, 503, false, false, false},
    };
    for (const row& r : rows) {
        if (r.writer != 500) {
            addtrx(r.writer, r.state, r.cn, {r.stmt});
        }
        ASSERT_EQ(ins(r.value, r.stmt), 0) << r.what;
    }
    addtrx(500, DBE_TRXST_BEGIN, 0, {501, 502, 503});
    dbe_trxbuf_setabortedstmt(tb_, 503);

    auto expect = [&](const dbe_btrsea_valid_t& v, bool row::*col, const char* pass) {
        vec want;
        for (const row& r : rows) {
            if (r.*col) {
                want.push_back(r.value);
            }
        }
        EXPECT_EQ(scan(v, true), want) << pass;
        EXPECT_EQ(scan(v, false), reversed(want)) << pass;
        for (const row& r : rows) {
            vec got = scan(v, true);
            bool in = std::find(got.begin(), got.end(), r.value) != got.end();
            EXPECT_EQ(in, r.*col) << pass << ": " << r.what;
        }
    };
    expect(reader(20, 500, 501), &row::seen, "reader");
    expect(reader(40, 700, 0), &row::seenlater, "later reader");

    // Saved as at a checkpoint and loaded into a new buffer (the id limit
    // above every id used): committed transactions keep their commit
    // numbers, everything else reads as never finished or aborted.
    dbe_finfo_t* fi = dbe_file_getfinfo(dbe_db_getfile(db_), 0);
    dbe_daddr_t f5 = DBE_DADDR_NULL;
    dbe_daddr_t f13 = DBE_DADDR_NULL;
    dbe_trxbuf_save(tb_, fi->fi_cache, fi->fi_freelist, dbe_gobj_getcpnum(dbe_db_getgobj(db_)), &f5, &f13);
    dbe_trxbuf_t* loaded = dbe_trxbuf_init(101, 1000);
    dbe_trxbuf_load(loaded, fi->fi_cache, f5, f13);
    dbe_trxbuf_t* saved = ind_->ind_trxbuf;
    ind_->ind_trxbuf = loaded;
    tb_ = loaded;
    expect(reader(40, 700, 0), &row::seenreloaded, "reloaded");
    ind_->ind_trxbuf = saved;
    tb_ = saved;
    dbe_trxbuf_done(loaded);
}

TEST_F(dbe5isea, LockTupleThenTheSameRow)
{
    for (long n : {1, 2, 3}) {
        ASSERT_EQ(ins(n, n == 2 ? 801 : 701), 0);
    }
    addtrx(700, DBE_TRXST_COMMIT, 2, {701});
    addtrx(800, DBE_TRXST_BEGIN, 0, {801});
    dbe_btrsea_valid_t v = reader(10, 900, 0);
    void* s = open(v);
    m_->im_setlockcheck(s);
    long n = 0;
    ASSERT_EQ(step(s, true, &n), DBE_RC_FOUND);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(step(s, true, &n), DBE_RC_LOCKTUPLE);
    EXPECT_EQ(n, 2);
    // Still running: refused again.
    ASSERT_EQ(step(s, true, &n), DBE_RC_LOCKTUPLE);
    EXPECT_EQ(n, 2);
    // Its writer committed inside the reader's window: the row comes.
    dbe_trxinfo_t* ti = dbe_trxbuf_find(tb_, 800);
    ti->ti_state = DBE_TRXST_COMMIT;
    ti->ti_committrxnum = 4;
    ASSERT_EQ(step(s, true, &n), DBE_RC_FOUND);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(step(s, true, &n), DBE_RC_FOUND);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(step(s, true, &n), DBE_RC_END);
    m_->im_searchdone(s);
}

TEST_F(dbe5isea, ChangesOfDirectionGiveTheNeighbour)
{
    ASSERT_NO_FATAL_FAILURE(interleaved());
    dbe_btrsea_valid_t v = reader(10);
    void* s = open(v);
    long n = 0;
    struct {
        bool fwd;
        int rc;
        long n;
    } steps[] = {
        {true, DBE_RC_FOUND, 1},  {true, DBE_RC_FOUND, 2},  {true, DBE_RC_FOUND, 3},  {false, DBE_RC_FOUND, 2},
        {false, DBE_RC_FOUND, 1}, {false, DBE_RC_END, 0},   {true, DBE_RC_FOUND, 1},  {true, DBE_RC_FOUND, 2},
        {true, DBE_RC_FOUND, 3},  {true, DBE_RC_FOUND, 4},  {false, DBE_RC_FOUND, 3}, {true, DBE_RC_FOUND, 4},
        {true, DBE_RC_FOUND, 5},  {true, DBE_RC_END, 0},    {false, DBE_RC_FOUND, 5}, {false, DBE_RC_FOUND, 4},
    };
    int i = 0;
    for (const auto& st : steps) {
        n = 0;
        ASSERT_EQ(step(s, st.fwd, &n), st.rc) << "step " << i;
        if (st.rc == DBE_RC_FOUND) {
            EXPECT_EQ(n, st.n) << "step " << i;
        }
        i++;
    }
    m_->im_searchdone(s);

    // From the end, and from a set position.
    s = open(v);
    m_->im_gotoend(s);
    ASSERT_EQ(step(s, true, &n), DBE_RC_END);
    ASSERT_EQ(step(s, false, &n), DBE_RC_FOUND);
    EXPECT_EQ(n, 5);
    dynvtpl_t p = keyvtpl(3);
    EXPECT_EQ(m_->im_setposition(s, p), 0);
    dynvtpl_free(&p);
    ASSERT_EQ(step(s, true, &n), DBE_RC_FOUND);
    EXPECT_EQ(n, 3);
    dynvtpl_t cur = nullptr;
    ss_int4_t stmt = -1;
    EXPECT_EQ(m_->im_getcurkey(s, &cur, &stmt), 1);
    EXPECT_EQ(va_getlong(vtpl_getva_at(cur, 1)), 3);
    EXPECT_EQ(stmt, 0);
    ASSERT_EQ(step(s, true, &n), DBE_RC_FOUND);
    EXPECT_EQ(m_->im_getcurkey(s, &cur, &stmt), 1);
    EXPECT_EQ(va_getlong(vtpl_getva_at(cur, 1)), 4);
    EXPECT_EQ(stmt, 101);
    // At the end the whole range counts as covered.
    while (step(s, true, &n) == DBE_RC_FOUND) {
    }
    EXPECT_EQ(m_->im_getcurkey(s, &cur, &stmt), 1);
    EXPECT_EQ(va_getlong(vtpl_getva_at(cur, 1)), 1000000);
    dynvtpl_free(&cur);
    m_->im_searchdone(s);
}

TEST_F(dbe5isea, ReleasedAndResetSearchesGoOnAfterTheirRow)
{
    for (long n = 1; n <= 60; n++) {
        ASSERT_EQ(n % 2 == 0 ? insstorage(n) : ins(n, 101, 0, 200), 0);
    }
    addtrx(100, DBE_TRXST_COMMIT, 5, {101});
    dbe_btrsea_valid_t v = reader(10);
    void* s = open(v);
    long n = 0;
    for (long want = 1; want <= 60; want++) {
        ASSERT_EQ(step(s, true, &n), DBE_RC_FOUND);
        ASSERT_EQ(n, want);
        if (want % 7 == 0) {
            m_->im_release(s);
        }
        if (want % 11 == 0) {
            // A new reader that no longer sees the Tamsel rows.
            dbe_btrsea_valid_t older = reader(want < 30 ? 10 : 4);
            m_->im_reset(s, &older);
            if (want >= 30) {
                break;
            }
        }
    }
    // From 34 on only the even (storage) rows.
    for (long want = 34; want <= 60; want += 2) {
        ASSERT_EQ(step(s, true, &n), DBE_RC_FOUND);
        ASSERT_EQ(n, want);
    }
    EXPECT_EQ(step(s, true, &n), DBE_RC_END);
    m_->im_searchdone(s);
}

TEST_F(dbe5isea, DuringAMergeSearchesRepositionAtLeafEdges)
{
    vec all;
    for (long n = 1; n <= 80; n++) {
        ASSERT_EQ(n % 3 == 0 ? insstorage(n) : ins(n, 101, 0, 150), 0);
        all.push_back(n);
    }
    addtrx(100, DBE_TRXST_COMMIT, 5, {101});
    ASSERT_GT(dbe_btree_getheight(dbe_index_gettamsel(ind_)), 1);
    dbe_btrsea_valid_t v = reader(10);
    void* s = open(v);
    long n = 0;
    ASSERT_EQ(step(s, true, &n), DBE_RC_FOUND);
    EXPECT_EQ(n, 1);
    dbe_index_mergestart(ind_);
    EXPECT_TRUE(static_cast<dbe_indsea_t*>(s)->is_mergeaware);
    EXPECT_EQ(scan(v, true), all);
    EXPECT_EQ(scan(v, false), reversed(all));
    for (long want = 2; want <= 40; want++) {
        ASSERT_EQ(step(s, true, &n), DBE_RC_FOUND);
        ASSERT_EQ(n, want);
    }
    dbe_index_mergestop(ind_);
    EXPECT_FALSE(static_cast<dbe_indsea_t*>(s)->is_mergeaware);
    EXPECT_TRUE(static_cast<dbe_indsea_t*>(s)->is_released);
    for (long want = 41; want <= 80; want++) {
        ASSERT_EQ(step(s, true, &n), DBE_RC_FOUND);
        ASSERT_EQ(n, want);
    }
    EXPECT_EQ(step(s, true, &n), DBE_RC_END);
    m_->im_searchdone(s);
}

TEST_F(dbe5isea, DuringAMergeASkippedTamselKeyWaitsForTheStorageKeysBeforeIt)
{
    // Storage rows 1 to 60, and in the Tamsel tree (a single leaf, so each
    // of its key values lies at the leaf's edge) row 30 of a writer still
    // running, which the reader skips.
    vec all;
    for (long n = 1; n <= 60; n++) {
        ASSERT_EQ(insstorage(n), 0);
        all.push_back(n);
    }
    ASSERT_EQ(ins(30, 301), 0);
    addtrx(300, DBE_TRXST_BEGIN, 0, {301});
    dbe_index_mergestart(ind_);
    // The skipped key value comes in its place in the stream: the storage
    // rows before it are not passed over.
    EXPECT_EQ(scan(reader(10), true), all);
    EXPECT_EQ(scan(reader(10), false), reversed(all));
    dbe_index_mergestop(ind_);
    EXPECT_EQ(scan(reader(10), true), all);
}

TEST_F(dbe5isea, AMarkWhoseVersionIsOutsideTheWindowCancelsNothingElse)
{
    // 10 committed at 3 and deleted at 7, 11 committed at 8: a window of
    // commits 6 to 10 sees the mark of 10 without its version; the mark
    // must not take the next row with it.
    ASSERT_EQ(ins(10, 101), 0);
    ASSERT_EQ(del(10, 201), 0);
    ASSERT_EQ(ins(11, 301), 0);
    ASSERT_EQ(ins(12, 101), 0);
    addtrx(100, DBE_TRXST_COMMIT, 3, {101});
    addtrx(200, DBE_TRXST_COMMIT, 7, {201});
    addtrx(300, DBE_TRXST_COMMIT, 8, {301});
    dbe_btrsea_valid_t v{6, 10, 0, 0, tb_};
    EXPECT_EQ(scan(v, true), (vec{11}));
    EXPECT_EQ(scan(v, false), (vec{11}));
    EXPECT_EQ(scan(reader(10), true), (vec{11, 12}));
}

// One row changed again and again: runs of inserts (i) and deletes (d),
// each its own statement, committed by one or several transactions, with
// and without a merge between.  Each mark cancels one version, so every
// reader sees the row exactly when its view holds more inserts than
// deletes: the writer at each statement, readers at every commit number
// (an older one whose view sits between the changes too), both ways, and
// a validating search of the kind the unique checks use.  The trees check
// after each sequence.
TEST_F(dbe5isea, RepeatedVersionsOfOneRowAsEachReaderSeesThem)
{
    struct seq {
        bool stored;         // the row was merged into the storage tree before
        const char* ops;     // i insert, d delete
        const char* trx;     // the transaction of each op, in order ('0' first)
        const char* merges;  // merges after these transactions
    } rows[] = {
        {false, "i", "0", ""},
        {false, "id", "00", ""},
        {false, "id", "01", ""},
        {false, "idi", "012", ""},
        {false, "idi", "001", ""},
        {false, "idid", "0123", ""},
        {false, "idid", "0011", ""},
        {false, "idid", "0000", ""},
        {false, "idid", "0112", ""},
        {false, "idid", "0123", "1"},
        {false, "idid", "0123", "0"},
        {false, "idid", "0123", "2"},
        {false, "idid", "0123", "3"},
        {false, "idid", "0123", "0123"},
        {false, "idi", "012", "1"},
        {true, "d", "0", ""},
        {true, "di", "01", ""},
        {true, "did", "012", ""},
        {true, "didi", "0123", ""},
        {true, "didi", "0011", ""},
        {true, "didi", "0000", ""},
        {true, "didi", "0123", "1"},
        {true, "didi", "0123", "2"},
        {true, "did", "012", "0"},
    };
    ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
    ss_int4_t cn = 1;
    ss_int4_t trxid = 2000;
    long x = 100;
    for (const seq& r : rows) {
        x += 10;
        std::string what = std::string(r.stored ? "stored, " : "") + r.ops + " in " + r.trx + " merged after " +
                           r.merges;
        // Neighbours in both trees: a mark must not take them with it.
        ASSERT_EQ(insstorage(x - 1), 0);
        if (r.stored) {
            ASSERT_EQ(insstorage(x), 0);
        }
        trxid += 10;
        ASSERT_EQ(ins(x + 1, trxid + 1), 0);
        addtrx(trxid, DBE_TRXST_COMMIT, ++cn, {trxid + 1});
        auto seen = [&](bool present) { return present ? vec{x - 1, x, x + 1} : vec{x - 1, x + 1}; };
        auto around = [&](const vec& got) {
            vec out;
            for (long n : got) {
                if (n >= x - 1 && n <= x + 1) {
                    out.push_back(n);
                }
            }
            return out;
        };
        // Read levels whose readers may still run, and what they see.
        std::vector<std::pair<ss_int4_t, bool>> views{{cn, r.stored}};
        std::size_t oldest = 0;
        bool present = r.stored;
        std::size_t op = 0;
        for (char t = '0'; op < std::strlen(r.ops); t++) {
            trxid += 10;
            addtrx(trxid, DBE_TRXST_BEGIN, 0);
            ss_int4_t stmt = trxid;
            for (; op < std::strlen(r.ops) && r.trx[op] == t; op++) {
                stmt++;
                dbe_trxbuf_add(tb_, stmt, dbe_trxbuf_find(tb_, trxid));
                ASSERT_EQ(r.ops[op] == 'i' ? ins(x, stmt) : del(x, stmt), 0) << what;
                present = r.ops[op] == 'i';
                // The writer at this statement; others still see the old row.
                dbe_btrsea_valid_t own = reader(cn, trxid, stmt);
                EXPECT_EQ(around(scan(own, true)), seen(present)) << what << ": own at op " << op;
                EXPECT_EQ(around(scan(own, false)), reversed(seen(present))) << what << ": own at op " << op;
                EXPECT_EQ(around(scan(reader(cn), true)), seen(views.back().second)) << what << ": op " << op;
            }
            dbe_trxinfo_t* ti = dbe_trxbuf_find(tb_, trxid);
            ti->ti_state = DBE_TRXST_COMMIT;
            ti->ti_committrxnum = ++cn;
            views.emplace_back(cn, present);
            for (std::size_t i = oldest; i < views.size(); i++) {
                dbe_btrsea_valid_t v = reader(views[i].first);
                std::string at = what + ": after transaction " + t + ", read level " + std::to_string(views[i].first);
                EXPECT_EQ(around(scan(v, true)), seen(views[i].second)) << at;
                EXPECT_EQ(around(scan(v, false)), reversed(seen(views[i].second))) << at;
            }
            if (std::strchr(r.merges, t) != nullptr) {
                // Nobody is older than this commit any more.
                dbe_indmerge_t* m = dbe_indmerge_init(nullptr, ind_, cn, cn, 8);
                while (dbe_indmerge_advance(m, 100) != 0) {
                }
                EXPECT_EQ(dbe_indmerge_getfailcode(m), 0) << what;
                dbe_indmerge_done(m);
                ASSERT_EQ(dbe_db_getfatalerror(db_), 0) << what;
                oldest = views.size() - 1;
                EXPECT_EQ(around(scan(reader(cn), true)), seen(present)) << what << ": merged after " << t;
                EXPECT_EQ(around(scan(reader(cn), false)), reversed(seen(present))) << what << ": merged after " << t;
            }
        }
        // A validating search of a unique check by a new transaction.
        trxid += 10;
        addtrx(trxid, DBE_TRXST_BEGIN, 0, {trxid + 1});
        EXPECT_EQ(around(scan(reader(cn, trxid, trxid + 1), true, 1)), seen(present)) << what << ": validating";
        EXPECT_EQ(dbe_index_checktrees(ind_, nullptr), 1) << what;
    }
    EXPECT_EQ(closeandcheck(), "");
}

// Rows of long key values changed at random, so that one row's marks and
// versions spread over several leaves of the Tamsel tree, with merges
// between: after every transaction a reader at the newest commit and one
// at the last merge level see exactly the live rows, both ways (fixed
// seed; TAV_LONG_TESTS=1 for a longer pass).
TEST_F(dbe5isea, RandomChangesAcrossLeavesAsEachReaderSeesThem)
{
    const bool longrun = std::getenv("TAV_LONG_TESTS") != nullptr;
    const unsigned seed = 18;
    std::mt19937 rng(seed);
    constexpr long NROWS = 12;
    constexpr std::size_t PAD = 300;
    ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
    std::vector<bool> live(NROWS, false);
    // The live rows after each commit number (index: commit number - 1).
    std::vector<std::vector<bool>> history{live};
    ss_int4_t cn = 1;
    ss_int4_t mergelevel = 1;
    ss_int4_t trxid = 10000;
    int maxheight = 0;
    auto want = [](const std::vector<bool>& rows) {
        vec v;
        for (long n = 0; n < NROWS; n++) {
            if (rows[static_cast<std::size_t>(n)]) {
                v.push_back(n);
            }
        }
        return v;
    };
    const int ntrx = longrun ? 1500 : 150;
    for (int i = 0; i < ntrx; i++) {
        trxid += 10;
        addtrx(trxid, DBE_TRXST_BEGIN, 0);
        int nops = 1 + static_cast<int>(rng() % 4);
        for (int j = 0; j < nops; j++) {
            long n = static_cast<long>(rng() % NROWS);
            ss_int4_t stmt = trxid + 1 + j;
            dbe_trxbuf_add(tb_, stmt, dbe_trxbuf_find(tb_, trxid));
            std::size_t k = static_cast<std::size_t>(n);
            ASSERT_EQ(live[k] ? del(n, stmt, 0, nullptr, PAD) : ins(n, stmt, 0, PAD), 0) << "seed " << seed;
            live[k] = !live[k];
        }
        dbe_trxinfo_t* ti = dbe_trxbuf_find(tb_, trxid);
        ti->ti_state = DBE_TRXST_COMMIT;
        ti->ti_committrxnum = ++cn;
        history.push_back(live);
        maxheight = std::max(maxheight, dbe_btree_getheight(dbe_index_gettamsel(ind_)));
        const std::vector<bool>& atmerge = history[static_cast<std::size_t>(mergelevel - 1)];
        std::string at = "seed " + std::to_string(seed) + ", transaction " + std::to_string(i);
        ASSERT_EQ(scan(reader(cn), true), want(live)) << at;
        ASSERT_EQ(scan(reader(cn), false), reversed(want(live))) << at;
        ASSERT_EQ(scan(reader(mergelevel), true), want(atmerge)) << at << ", older reader";
        ASSERT_EQ(scan(reader(mergelevel), false), reversed(want(atmerge))) << at << ", older reader";
        if (rng() % 10 == 0) {
            // A merge at a level between the last one and now.
            mergelevel = mergelevel + 1 + static_cast<ss_int4_t>(rng() % static_cast<unsigned>(cn - mergelevel));
            dbe_indmerge_t* m = dbe_indmerge_init(nullptr, ind_, mergelevel, mergelevel, 8);
            while (dbe_indmerge_advance(m, 50) != 0) {
            }
            ASSERT_EQ(dbe_indmerge_getfailcode(m), 0) << at;
            dbe_indmerge_done(m);
            ASSERT_EQ(dbe_db_getfatalerror(db_), 0) << at;
            ASSERT_EQ(dbe_index_checktrees(ind_, nullptr), 1) << at;
        }
    }
    // The Tamsel tree grew past one leaf between merges.
    EXPECT_GE(maxheight, 2);
    EXPECT_EQ(dbe_index_checktrees(ind_, nullptr), 1);
    EXPECT_EQ(closeandcheck(), "");
}

// A merge between two steps of a search that is counting a row's marks:
// the row is read again from its first key value, so what the merge left
// of it counts, not what the search had seen before.
TEST_F(dbe5isea, AMergeWhileARowsMarksAreCountedLeavesItsRowRight)
{
    ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
    for (bool fwd : {true, false}) {
        // Row b + 5 stored, then deleted, inserted, deleted, inserted: live.
        // Row b + 6 stored, then deleted, inserted, deleted: gone.
        const long b = fwd ? 0 : 10;
        const ss_int4_t trx = fwd ? 100 : 200;
        for (long n : {b + 5, b + 6}) {
            ASSERT_EQ(insstorage(n), 0);
            ASSERT_EQ(del(n, trx + 1), 0);
            ASSERT_EQ(ins(n, trx + 2), 0);
            ASSERT_EQ(del(n, trx + 3), 0);
        }
        ASSERT_EQ(ins(b + 5, trx + 4), 0);
        addtrx(trx, DBE_TRXST_COMMIT, static_cast<ss_int4_t>(b + 5), {trx + 1, trx + 2, trx + 3, trx + 4});
        dbe_btrsea_valid_t v = reader(static_cast<ss_int4_t>(b + 10));
        void* s = open(v);
        // Forwards the first step counts row 5's two marks and cancels its
        // stored version with the first; backwards it holds row 16's newest
        // version and cancels it.
        dbe_srk_t* srk = nullptr;
        ASSERT_EQ(fwd ? m_->im_next(s, nullptr, nullptr, 0, &srk) : m_->im_prev(s, nullptr, nullptr, 0, &srk),
                  DBE_RC_NOTFOUND);
        dbe_indmerge_t* m = dbe_indmerge_init(nullptr, ind_, static_cast<ss_int4_t>(b + 10),
                                              static_cast<ss_int4_t>(b + 10), 8);
        while (dbe_indmerge_advance(m, 100) != 0) {
        }
        ASSERT_EQ(dbe_indmerge_getfailcode(m), 0);
        dbe_indmerge_done(m);
        vec got;
        long n = 0;
        int rc;
        while ((rc = step(s, fwd, &n)) == DBE_RC_FOUND) {
            got.push_back(n);
        }
        EXPECT_EQ(rc, DBE_RC_END);
        EXPECT_EQ(got, (fwd ? vec{5} : vec{15, 5}));
        m_->im_searchdone(s);
    }
}

TEST_F(dbe5isea, TamselOnlySearchWalksTheTamselTreeInItsWindow)
{
    ASSERT_EQ(insstorage(1), 0);
    ASSERT_EQ(ins(2, 101), 0);
    ASSERT_EQ(ins(3, 201), 0);
    ASSERT_EQ(ins(4, 301), 0);
    addtrx(100, DBE_TRXST_COMMIT, 5, {101});
    addtrx(200, DBE_TRXST_COMMIT, 8, {201});
    addtrx(300, DBE_TRXST_BEGIN, 0, {301});
    dynvtpl_t b = keyvtpl(0);
    dynvtpl_t e = keyvtpl(100);
    dbe_indrange_t r{b, e};
    // Commits above 6 and the own transaction 300.
    dbe_indsea_tamsel_t* ts = dbe_indsea_tamselinit(nullptr, ind_, 300, 0x7ffffffe, 6, &r, nullptr, false);
    vec got;
    dbe_srk_t* srk;
    int rc;
    while ((rc = dbe_indsea_tamselnext(ts, &srk)) != DBE_RC_END) {
        if (rc == DBE_RC_FOUND) {
            got.push_back(valueof(srk));
        }
    }
    EXPECT_EQ(got, (vec{3, 4}));
    dbe_indsea_tamseldone(ts);
    dynvtpl_free(&b);
    dynvtpl_free(&e);
}


// A search started again at a later value (dbe_indsea_restartat) hands out
// what a search made afresh from that value hands out: over both trees,
// with delete marks cancelling versions in either tree, invisible writers,
// and key values written between the restarts (into a held leaf, which the
// cursors must then not trust, or elsewhere).  Restarts go a few values
// ahead (mostly inside the held leaves), far ahead, back, and to a value
// that has only a delete mark; now and then to the last value handed out
// or just after it, where a cursor stands on the key value the restart
// needs first (its first step then hands it out without a seek).
TEST_F(dbe5isea, RestartAtAValueAnswersAsAFreshSearchFromIt)
{
    constexpr std::size_t PAD = 40;  // some tens of key values per leaf
    constexpr long N = 3000;
    std::mt19937 rng(77);
    fillmixed(&rng, N, PAD);
    const dbe_btrsea_valid_t v = reader(10);
    dynvtpl_t e = keyvtpl(1000000);
    // The next k values of a search: found ones only.
    auto next = [&](void* sea, std::size_t k) {
        vec out;
        long n = 0;
        int rc;
        while (out.size() < k && (rc = step(sea, true, &n)) == DBE_RC_FOUND) {
            out.push_back(n);
        }
        return out;
    };
    auto fresh = [&](long from, std::size_t k) {
        dynvtpl_t b = keyvtpl(from, PAD);
        dbe_indrange_t r{b, e};
        void* f = m_->im_searchinit(nullptr, m_->im_index, dbe5inde_fx::KEYID, &v, &r, nullptr, 0);
        vec out = next(f, k);
        m_->im_searchdone(f);
        dynvtpl_free(&b);
        return out;
    };
    dynvtpl_t b0 = keyvtpl(-1);
    dbe_indrange_t r0{b0, e};
    dbe_indsea_t* s = static_cast<dbe_indsea_t*>(m_->im_searchinit(nullptr, m_->im_index, dbe5inde_fx::KEYID, &v, &r0, nullptr, 0));
    long at = 0;
    vec got;
    int withoutseek = 0;
    for (int i = 0; i < 500; i++) {
        at = jump(rng, at, N);
        if (!got.empty() && rng() % 3 == 0) {
            at = got.back() + static_cast<long>(rng() % 3);
        }
        if (i % 17 == 16) {
            // A write just after the restart point (into the leaf the
            // search holds there) or far away: a new visible row, or a
            // delete mark of a stored one.
            long w = rng() % 2 == 0 ? at + 1 + static_cast<long>(rng() % 3) : static_cast<long>(rng() % N);
            if (w % 2 == 0) {
                (void)del(w, 401, 0, nullptr, PAD);
            } else {
                (void)ins(w, 401, 0, PAD);
            }
        }
        std::size_t k = 1 + rng() % 10;
        vec want = fresh(at, k);
        dynvtpl_t t = keyvtpl(at, PAD);
        dbe_indsea_restartat(s, t);
        dynvtpl_free(&t);
        for (const dbe_indsea_cur_t* c : {&s->is_tamsel, &s->is_storage}) {
            withoutseek += c->c_sea.bs_nc.nc_atbegin ? 1 : 0;
        }
        got = next(s, k);
        ASSERT_EQ(got, want) << "restart " << i << " at " << at;
    }
    EXPECT_GT(withoutseek, 50);
    m_->im_searchdone(s);
    dynvtpl_free(&b0);
    dynvtpl_free(&e);
}

// A search started again over a new range (dbe_indsea_restartrange)
// answers as a search made afresh over that range: single values' ranges
// and longer ones, ahead (mostly inside the held leaves, also past a
// leaf's end that the old range did not reach), far ahead and back, over
// both trees with delete marks cancelling versions, invisible writers, and
// writes between the restarts into the held leaves or elsewhere.
TEST_F(dbe5isea, RestartOverANewRangeAnswersAsAFreshSearch)
{
    constexpr std::size_t PAD = 40;
    constexpr long N = 3000;
    std::mt19937 rng(78);
    fillmixed(&rng, N, PAD);
    const dbe_btrsea_valid_t v = reader(10);
    auto all = [&](void* sea) {
        vec out;
        long n = 0;
        int rc;
        while ((rc = step(sea, true, &n)) != DBE_RC_END) {
            EXPECT_TRUE(rc == DBE_RC_FOUND || rc == DBE_RC_NOTFOUND) << rc;
            if (rc == DBE_RC_FOUND) {
                out.push_back(n);
            }
        }
        return out;
    };
    auto fresh = [&](const vtpl_t* b, const vtpl_t* e) {
        dbe_indrange_t r{b, e};
        void* f = m_->im_searchinit(nullptr, m_->im_index, dbe5inde_fx::KEYID, &v, &r, nullptr, 0);
        vec out = all(f);
        m_->im_searchdone(f);
        return out;
    };
    dynvtpl_t b0 = keyvtpl(0, PAD);
    dynvtpl_t e0 = keyvtpl(1, PAD);
    dbe_indrange_t r0{b0, e0};
    dbe_indsea_t* s =
        static_cast<dbe_indsea_t*>(m_->im_searchinit(nullptr, m_->im_index, dbe5inde_fx::KEYID, &v, &r0, nullptr, 0));
    long at = 0;
    for (int i = 0; i < 600; i++) {
        at = jump(rng, at, N);
        long len = rng() % 4 == 0 ? static_cast<long>(rng() % 200) : static_cast<long>(rng() % 2);
        if (i % 13 == 12) {
            long w = rng() % 2 == 0 ? at + static_cast<long>(rng() % 3) : static_cast<long>(rng() % N);
            if (w % 2 == 0) {
                (void)del(w, 401, 0, nullptr, PAD);
            } else {
                (void)ins(w, 401, 0, PAD);
            }
        }
        dynvtpl_t b = keyvtpl(at, PAD);
        dynvtpl_t e = keyvtpl(at + len, PAD);
        vec want = fresh(b, e);
        dbe_indsea_restartrange(s, b, e);
        ASSERT_EQ(all(s), want) << "restart " << i << " at " << at << " len " << len;
        dynvtpl_free(&b);
        dynvtpl_free(&e);
    }
    m_->im_searchdone(s);
    dynvtpl_free(&b0);
    dynvtpl_free(&e0);
}

// The storage probe answers every probe as the first key value of the
// storage tree at or above the probed value, also when it takes the answer
// from the gap the last probe saw: probes ascend by small and large steps
// over rows spread over many leaves, and between them rows are written into
// the storage tree in the last probe's gap (so that the held leaf changes),
// just behind the last answer, behind the probes and far ahead; each round
// ends with the probe let go.  Every fourth round takes the plain path
// (no answer from a gap) and answers alike.
TEST_F(dbe5isea, StorageProbeAnswersAsTheFirstStoredKeyValueAtOrAboveIt)
{
    constexpr std::size_t PAD = 40;
    std::mt19937 rng(9191);
    std::set<long> rows;
    auto put = [&](long n) {
        if (rows.insert(n).second) {
            ASSERT_EQ(ins(n, 0, DBE_INDEX_STORAGE, PAD), 0);
        }
    };
    for (int i = 0; i < 900; i++) {
        ASSERT_NO_FATAL_FAILURE(put(static_cast<long>(rng() % 20000)));
    }
    dbe_indsea_probe_t* p = dbe_indsea_probeinit();
    dbe_hooks_t* hooks = &dbe_index_getgobj(ind_)->go_hooks;
    long fromgap = 0;
    const int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 60 : 8;
    for (int round = 0; round < rounds; round++) {
        // Every fourth round on the plain path: each probe descends.
        const bool plain = round % 4 == 3;
        hooks->h_plaingap = plain;
        const long gapbefore = hooks->h_nprobegap;
        long v = static_cast<long>(rng() % 2000);
        long lastanswer = -1;
        while (v < 21000) {
            dynvtpl_t t = keyvtpl(v);
            const vtpl_t* first = nullptr;
            int rc = dbe_indsea_probefirst(p, nullptr, ind_, t, &first);
            dynvtpl_free(&t);
            auto it = rows.lower_bound(v);
            SCOPED_TRACE(testing::Message() << "round " << round << " value " << v << (plain ? " (plain)" : ""));
            if (it == rows.end()) {
                // Nothing of the key id at or above v: the end, or a key
                // value of a higher key id.
                EXPECT_TRUE(rc == DBE_RC_END ||
                            (rc == DBE_RC_FOUND && va_getlong(vtpl_getva_at(first, 0)) != dbe5inde_fx::KEYID));
                lastanswer = -1;
            } else {
                ASSERT_EQ(rc, DBE_RC_FOUND);
                EXPECT_EQ(va_getlong(vtpl_getva_at(first, 0)), dbe5inde_fx::KEYID);
                EXPECT_EQ(va_getlong(vtpl_getva_at(first, 1)), *it);
                lastanswer = *it;
            }
            switch (rng() % 8) {
                case 0:  // into the gap up to the last answer
                    if (lastanswer > v + 1) {
                        ASSERT_NO_FATAL_FAILURE(put(v + 1 + static_cast<long>(rng() % (lastanswer - v - 1))));
                    } else if (lastanswer < 0) {
                        ASSERT_NO_FATAL_FAILURE(put(v + 1 + static_cast<long>(rng() % 50)));
                    }
                    break;
                case 1:  // behind the probes, or far ahead
                    ASSERT_NO_FATAL_FAILURE(put(rng() % 2 == 0 ? std::max(0L, v - static_cast<long>(rng() % 300))
                                                               : v + static_cast<long>(rng() % 5000)));
                    break;
                default:
                    break;
            }
            v += rng() % 3 == 0 ? static_cast<long>(rng() % 400) : static_cast<long>(rng() % 6);
        }
        dbe_indsea_probeidle(p);
        if (plain) {
            EXPECT_EQ(hooks->h_nprobegap, gapbefore);
        }
        fromgap += hooks->h_nprobegap - gapbefore;
    }
    EXPECT_GT(fromgap, 0);  // probes were answered from a gap
    dbe_indsea_probedone(p);
}

}  // namespace

}  // namespace dbe5isea_test
