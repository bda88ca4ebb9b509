// dbe4tupl index build and drop over a real database object: the direct
// build at the size limit and the sorted one above it (through an in-memory
// stand-in of the table level's sorter, one that declines and ones that
// fail), unique violations, builds over rows with blobs and over a
// descending clustering key, drops of an index and of every key of a
// relation, failures of the index surfacing from both machines, the build
// and drop through a transaction's commit, the allocations of a build, and
// the recovery drivers.  Every test ends with the format check of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbe4tupl_keybuild_fixture.h"
#include "engine/dbe1trdd.h"
#include "engine/dbe4tupl.h"
#include "services/ssqmem.h"
#include "types/rs0avdsc.h"
#include "types/rs0rbuf.h"

namespace dbe4tupl_keybuild_test {

namespace {

using dbe4tupl_fx::C_NAME;
using dbe4tupl_fx::C_TEXT;
using dbe4tupl_fx::relation;
using dbe4tupl_fx::seen;
using dbe4tupl_kbfx::outcome;

// ---- the stand-in sorter ---------------------------------------------------------------

// badrecord: a stored row read in place whose v-tuple claims more bytes
// than the read gave.
enum class sortmode { accept, decline, failput, failfinish, failread, badrow, badrecord };

struct standin {
    sortmode mode = sortmode::accept;
    long creates = 0;
    long puts = 0;
    long frees = 0;
    ss_uint4_t nrows = 0;
};
standin g_sorter;

// One stand-in sort: copies of the rows' two vas, sorted at the finish.
struct sort_t {
    rs_ttype_t* ttype;
    rs_tval_t* out;
    dbe_tuple_sortcmp_t* cmp;
    std::vector<std::pair<dynva_t, dynva_t>> rows;
    std::size_t pos = 0;
    bool failed = false;
    std::vector<ss_byte_t> rec;  // the stored row of the last read in place
};

void* sf_create(rs_sysi_t* cd, rs_ttype_t* ttype, ss_uint4_t nrows, bool exact, int n, const int* cols,
                const int* desc, dbe_tuple_sortcmp_t* cmp) {
    EXPECT_TRUE(exact);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(cols[0], 0);
    EXPECT_EQ(cols[1], 1);
    EXPECT_EQ(desc[0] | desc[1], 0);
    g_sorter.nrows = nrows;
    if (g_sorter.mode == sortmode::decline) {
        return nullptr;
    }
    g_sorter.creates++;
    sort_t* s = new sort_t{ttype, rs_tval_create(cd, ttype), cmp, {}, 0, false, {}};
    return s;
}
int sf_put(rs_sysi_t* cd, void* sort, rs_tval_t* row, su_err_t**) {
    sort_t* s = static_cast<sort_t*>(sort);
    g_sorter.puts++;
    if (g_sorter.mode == sortmode::failput && g_sorter.puts > 10) {
        s->failed = true;
        return 0;
    }
    dynva_t a = nullptr;
    dynva_t b = nullptr;
    dynva_setva(&a, rs_tval_va(cd, s->ttype, row, 0));
    dynva_setva(&b, rs_tval_va(cd, s->ttype, row, 1));
    s->rows.emplace_back(a, b);
    return 1;
}
int sf_finish(rs_sysi_t*, void* sort, su_err_t**) {
    sort_t* s = static_cast<sort_t*>(sort);
    if (g_sorter.mode == sortmode::failfinish) {
        s->failed = true;
        return 2;
    }
    std::sort(s->rows.begin(), s->rows.end(),
              [&](const auto& x, const auto& y) { return s->cmp(x.first, y.first) < 0; });
    return 1;
}
rs_tval_t* sf_next(rs_sysi_t* cd, void* sort, int* p_ready) {
    sort_t* s = static_cast<sort_t*>(sort);
    *p_ready = 1;
    if (g_sorter.mode == sortmode::failread && s->pos == 5) {
        s->failed = true;
    }
    if (s->failed || s->pos >= s->rows.size()) {
        return nullptr;
    }
    (void)rs_tval_setva(cd, s->ttype, s->out, 0, s->rows[s->pos].first);
    if (g_sorter.mode == sortmode::badrow && s->pos == 5) {
        // A row damaged in the sorter's files: its v-tuple claims more
        // bytes than it has.
        static const ss_byte_t bad[2] = {5, 1};
        ss_byte_t b[8];
        (void)rs_tval_setva(cd, s->ttype, s->out, 0, va_setdata(va_of(b), bad, 2));
    }
    (void)rs_tval_setva(cd, s->ttype, s->out, 1, s->rows[s->pos].second);
    s->pos++;
    return s->out;
}
bool sf_failed(void* sort) { return static_cast<sort_t*>(sort)->failed; }
void sf_free(rs_sysi_t* cd, void* sort) {
    sort_t* s = static_cast<sort_t*>(sort);
    g_sorter.frees++;
    for (auto& r : s->rows) {
        dynva_free(&r.first);
        dynva_free(&r.second);
    }
    rs_tval_free(cd, s->ttype, s->out);
    delete s;
}
// No stored-row read or put: the build reads and puts row values.
const dbe_tuple_sortifc_t standin_ifc = {sf_create, sf_put, sf_finish, sf_next, sf_failed, sf_free, nullptr,
                                         nullptr};

// The entries without row values: the two vas put, the stored row (a
// v-tuple of the two) read in place.
int sf_putvas(rs_sysi_t* cd, void* sort, const va_t* const* vas, su_err_t** errh) {
    sort_t* s = static_cast<sort_t*>(sort);
    (void)rs_tval_setva(cd, s->ttype, s->out, 0, vas[0]);
    (void)rs_tval_setva(cd, s->ttype, s->out, 1, vas[1]);
    return sf_put(cd, sort, s->out, errh);
}
const ss_byte_t* sf_nextrec(rs_sysi_t* cd, void* sort, std::size_t* p_len) {
    sort_t* s = static_cast<sort_t*>(sort);
    int ready = 0;
    rs_tval_t* row = sf_next(cd, sort, &ready);
    if (row == nullptr) {
        return nullptr;
    }
    const va_t* v0 = rs_tval_va(cd, s->ttype, row, 0);
    const va_t* v1 = rs_tval_va(cd, s->ttype, row, 1);
    s->rec.assign(va_grosslen(v0) + va_grosslen(v1) + VA_LENGTHMAXLEN, 0);
    vtpl_t* t = vtpl_setempty(vtpl_of(s->rec.data()));
    vtpl_appva(t, v0);
    vtpl_appva(t, v1);
    *p_len = vtpl_grosslen(t);
    if (g_sorter.mode == sortmode::badrecord && s->pos == 6) {
        *p_len -= 1;
    }
    return s->rec.data();
}
const dbe_tuple_sortifc_t standin_recifc = {sf_create, sf_put,     sf_finish, sf_next,  sf_failed,
                                            sf_free,   sf_nextrec, sf_putvas};

class dbe4tupl_keybuild : public dbe4tupl_kbfx::fixture {
protected:
    void SetUp() override {
        dbe4tupl_kbfx::fixture::SetUp();
        g_sorter = standin{};
    }
    void TearDown() override {
        dbe_tuple_setsortifc(nullptr);
        dbe4tupl_kbfx::fixture::TearDown();
    }
    // Makes the key a key of the relation (it is kept up by row changes
    // from now on).
    static void addkey(relation& r, rs_key_t* key) { ASSERT_NE(rs_relh_addkey(r.cd, r.relh, key), 0); }
};

// ---- builds ----------------------------------------------------------------------------

struct sizecase {
    long rows;
    bool registered;
    sortmode mode;
    bool sorted;
};

TEST_F(dbe4tupl_keybuild, builds_direct_up_to_1000_rows_and_through_the_sorter_above) {
    const sizecase cases[] = {
        {1000, true, sortmode::accept, false},   // at the limit: direct, no sort asked for
        {1001, true, sortmode::accept, true},    // above it: every row through the sorter
        {1001, false, sortmode::accept, false},  // no sorter registered: direct
        {1001, true, sortmode::decline, false},  // the sorter declines: direct
    };
    long relid = 30000;
    for (const sizecase& c : cases) {
        SCOPED_TRACE(c.rows);
        g_sorter = standin{};
        g_sorter.mode = c.mode;
        dbe_tuple_setsortifc(c.registered ? &standin_ifc : nullptr);
        relation r(cd_[0], relid, RS_RELMODE_OPTIMISTIC);
        relid += 10;
        fill(r, c.rows);
        ASSERT_EQ(rs_relh_ntuples(r.cd, r.relh), c.rows);
        rs_key_t* key = newkey(r, C_NAME, false);
        outcome o = build(r, key);
        EXPECT_EQ(o.rc, DBE_RC_END);
        EXPECT_EQ(o.sorted, c.sorted);
        if (c.registered && c.rows > 1000) {
            EXPECT_EQ(g_sorter.nrows, static_cast<ss_uint4_t>(c.rows));
        }
        EXPECT_EQ(g_sorter.puts, c.sorted ? c.rows : 0);
        EXPECT_EQ(g_sorter.frees, g_sorter.creates);
        // One step a row, the end; sorted: a row in, one finish, a row out.
        EXPECT_EQ(o.steps, c.sorted ? 2 * c.rows + 3 : c.rows + 1);
        EXPECT_EQ(keyvalues(r.relid + 3), byname(c.rows));
        // The built values are the ones the row operations build: a
        // deleted row's value goes.
        addkey(r, key);
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(del(t, r, 7), 0);
        ASSERT_EQ(commitq(t), 0);
        std::vector<seen> want = byname(c.rows);
        want.erase(std::find(want.begin(), want.end(), seen{7, name(7)}));
        EXPECT_EQ(keyvalues(r.relid + 3), want);
    }
    reopenchecked();
}

TEST_F(dbe4tupl_keybuild, a_failing_sort_is_10002_and_leaves_no_key_value) {
    long relid = 30100;
    // Through row values, and through the two vas and the stored row read in
    // place (a row damaged in either way fails alike).
    struct failcase {
        const dbe_tuple_sortifc_t* ifc;
        sortmode mode;
    };
    const failcase cases[] = {
        {&standin_ifc, sortmode::failput},    {&standin_ifc, sortmode::failfinish},
        {&standin_ifc, sortmode::failread},   {&standin_ifc, sortmode::badrow},
        {&standin_recifc, sortmode::failput}, {&standin_recifc, sortmode::failread},
        {&standin_recifc, sortmode::badrow},  {&standin_recifc, sortmode::badrecord},
    };
    for (const failcase& c : cases) {
        sortmode mode = c.mode;
        SCOPED_TRACE(static_cast<int>(mode));
        SCOPED_TRACE(c.ifc == &standin_recifc);
        dbe_tuple_setsortifc(c.ifc);
        g_sorter = standin{};
        g_sorter.mode = mode;
        relation r(cd_[0], relid, RS_RELMODE_OPTIMISTIC);
        relid += 10;
        fill(r, 1200);
        rs_key_t* key = newkey(r, C_NAME, false);
        outcome o = build(r, key);
        EXPECT_TRUE(o.sorted);
        EXPECT_EQ(o.rc, DBE_ERR_FAILED);
        EXPECT_EQ(g_sorter.frees, 1);
        // The rollback took the values read before the failure back.
        EXPECT_TRUE(keyvalues(r.relid + 3).empty());
        rs_key_done(r.cd, key);
    }
    reopenchecked();
}

TEST_F(dbe4tupl_keybuild, a_unique_key_over_equal_values_is_10005_direct_and_sorted) {
    dbe_tuple_setsortifc(&standin_ifc);
    long relid = 30200;
    for (long n : {50L, 1001L}) {
        SCOPED_TRACE(n);
        {
            // Two equal names: the last row takes the name of the one before.
            relation r(cd_[0], relid, RS_RELMODE_OPTIMISTIC);
            relid += 10;
            fill(r, n, 10 * (n / 10));
            rs_key_t* key = newkey(r, C_NAME, true);
            outcome o = build(r, key);
            EXPECT_EQ(o.rc, DBE_ERR_UNIQUE);
            EXPECT_EQ(o.sorted, n > 1000);
            EXPECT_TRUE(keyvalues(r.relid + 3).empty());
            rs_key_done(r.cd, key);
        }
        {
            // Distinct values build, with the unique check of every one.
            relation r(cd_[0], relid, RS_RELMODE_OPTIMISTIC);
            relid += 10;
            fill(r, n);
            rs_key_t* key = newkey(r, C_NAME, true);
            outcome o = build(r, key);
            EXPECT_EQ(o.rc, DBE_RC_END);
            EXPECT_EQ(keyvalues(r.relid + 3), byname(n));
            rs_key_done(r.cd, key);
        }
    }
    reopenchecked();
}

TEST_F(dbe4tupl_keybuild, builds_over_rows_with_blobs) {
    {
        relation r(cd_[0], 30400, RS_RELMODE_OPTIMISTIC);
        // TEXT values of 3000 characters go to blobs.
        fill(r, 40, 0, 3000);
        // A key on NAME over rows that have blobs; a key on the blob column
        // itself carries the blob-attribute list.
        rs_key_t* key = newkey(r, C_NAME, false);
        EXPECT_EQ(build(r, key).rc, DBE_RC_END);
        EXPECT_EQ(keyvalues(r.relid + 3), byname(40));
        addkey(r, key);
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(del(t, r, 3), 0);
        ASSERT_EQ(commitq(t), 0);
        EXPECT_EQ(keyvalues(r.relid + 3).size(), 39u);
    }
    {
        relation r(cd_[0], 30500, RS_RELMODE_OPTIMISTIC);
        fill(r, 30, 0, 3000);
        rs_key_t* key = newkey(r, C_TEXT, false);
        ASSERT_EQ(build(r, key).rc, DBE_RC_END);
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        std::vector<dynvtpl_t> kv = scankey(t, r.relid + 3);
        ASSERT_EQ(kv.size(), 30u);
        for (dynvtpl_t v : kv) {
            // keyid, TEXT (a blob value), ID, and the blob-attribute list
            // {3 parts, part 1}.
            EXPECT_EQ(vtpl_vacount(v), 4);
            // Every value read back is a blob value, not only the first of
            // a node (its neighbours' prefixes reach into the field).
            EXPECT_TRUE(va_isblob(vtpl_getva_at(v, 1)));
            const va_t* list = vtpl_getva_at(v, 3);
            ASSERT_EQ(va_netlen(list), 4u);
            const ss_byte_t* d = va_getdataptr(list);
            ss_uint2_t n = 0;
            ss_uint2_t part = 0;
            std::memcpy(&n, d, 2);
            std::memcpy(&part, d + 2, 2);
            EXPECT_EQ(n, 3);
            EXPECT_EQ(part, 1);
        }
        freeall(kv);
        ASSERT_EQ(commitq(t), 0);
        addkey(r, key);
        t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(del(t, r, 4), 0);
        ASSERT_EQ(commitq(t), 0);
        EXPECT_EQ(keyvalues(r.relid + 3).size(), 29u);
        EXPECT_EQ(rows(r).size(), 29u);
        // Rows inserted through the key, then a full merge into the storage
        // tree: their values stay blob values too.
        t = dbe_trx_begin(user_[0]);
        for (long id = 31; id <= 40; id++) {
            ASSERT_EQ(ins(t, r, id, name(id).c_str(), std::string(3000, static_cast<char>('a' + id % 26))), 0);
        }
        ASSERT_EQ(commitq(t), 0);
        db_->db_go.go_nmergewrites = db_->db_mergeinterval;
        dbe_db_mergestart(nullptr, db_);
        while (dbe_db_mergeadvance(db_, 1) != 0) {
        }
        dbe_db_mergestop(db_);
        EXPECT_EQ(dbe_db_getfatalerror(db_), 0);
        t = dbe_trx_begin(user_[0]);
        kv = scankey(t, r.relid + 3);
        EXPECT_EQ(kv.size(), 39u);
        for (dynvtpl_t v : kv) {
            EXPECT_TRUE(va_isblob(vtpl_getva_at(v, 1)));
        }
        freeall(kv);
        ASSERT_EQ(commitq(t), 0);
    }
    reopenchecked();
}

TEST_F(dbe4tupl_keybuild, rows_committed_after_the_commit_began_or_still_running_are_not_read) {
    {
        relation r(cd_[0], 30560, RS_RELMODE_OPTIMISTIC);
        fill(r, 10);
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(dbe_trx_markwrite(t), 0);
        rs_key_t* key = newkey(r, C_NAME, false);
        dbe_tuple_keybuild_t* kb = dbe_tuple_keybuildinit(user_[0], r.relh, key, dbe_trx_gettrxid(t), commitnum(), false);
        // Another connection commits row 100 later than the build's commit
        // number and has row 200 in flight.
        relation r1(cd_[1], 30560, RS_RELMODE_OPTIMISTIC);
        dbe_trx_t* later = dbe_trx_begin(user_[1]);
        ASSERT_EQ(ins(later, r1, 100, name(100).c_str()), 0);
        ASSERT_EQ(commitq(later), 0);
        dbe_trx_t* running = dbe_trx_begin(user_[1]);
        ASSERT_EQ(ins(running, r1, 200, name(200).c_str()), 0);
        int rc;
        long steps = 0;
        while ((rc = dbe_tuple_keybuildstep(kb)) == DBE_RC_CONT) {
            steps++;
        }
        EXPECT_EQ(rc, DBE_RC_END);
        EXPECT_EQ(steps, 10);
        dbe_tuple_keybuilddone(kb);
        EXPECT_EQ(commitq(t), 0);
        EXPECT_EQ(dbe_trx_rollback(running, nullptr), 0);
        EXPECT_EQ(keyvalues(r.relid + 3), byname(10));
        rs_key_done(r.cd, key);
    }
    reopenchecked();
}

// ---- drops -----------------------------------------------------------------------------

TEST_F(dbe4tupl_keybuild, drops_an_index_and_every_key_of_a_relation) {
    {
        relation r(cd_[0], 30600, RS_RELMODE_OPTIMISTIC);
        fill(r, 300);
        // The secondary key: one step a value and the end.
        outcome o = drop(r, r.skey);
        EXPECT_EQ(o.rc, DBE_RC_END);
        EXPECT_EQ(o.steps, 301);
        EXPECT_TRUE(keyvalues(r.relid + 2).empty());
        EXPECT_EQ(rows(r).size(), 300u);
        // Dropped again, the key has no values: the first step ends.
        o = drop(r, r.skey);
        EXPECT_EQ(o.rc, DBE_RC_END);
        EXPECT_EQ(o.steps, 1);
    }
    {
        // The relation's keys, the clustering key with its blob rows too.
        relation r(cd_[0], 30700, RS_RELMODE_OPTIMISTIC);
        fill(r, 60, 0, 3000);
        EXPECT_EQ(drop(r, r.skey).rc, DBE_RC_END);
        EXPECT_EQ(drop(r, r.ckey).rc, DBE_RC_END);
        EXPECT_TRUE(keyvalues(r.relid + 2).empty());
        EXPECT_TRUE(rows(r).empty());
    }
    reopenchecked();
}

// A delete or insert slot of the index system that fails after a few calls.
int g_calls = 0;
dbe_indmethods_t g_saved;
int failing_delete(void* index, long keyid, const vtpl_t* vtpl, ss_int4_t cn, ss_int4_t stmt, dbe_mmitrx_t* mt,
                   int flags, bool* p_lone) {
    if (++g_calls > 3) {
        return DBE_ERR_ASSERT;
    }
    return g_saved.im_delete(index, keyid, vtpl, cn, stmt, mt, flags, p_lone);
}
int failing_insert(void* index, long keyid, const vtpl_t* vtpl, ss_int4_t cn, ss_int4_t stmt, dbe_mmitrx_t* mt,
                   dbe_mmi_rowidholder_t* rowid, int flags) {
    if (++g_calls > 3) {
        return DBE_ERR_TOOLONGKEY;
    }
    return g_saved.im_insert(index, keyid, vtpl, cn, stmt, mt, rowid, flags);
}

TEST_F(dbe4tupl_keybuild, a_failing_index_fails_the_drop_and_the_build) {
    {
        relation r(cd_[0], 30800, RS_RELMODE_OPTIMISTIC);
        fill(r, 20);
        dbe_indmethods_t* m = dbe_db_getindmethods(db_, 0);
        g_saved = *m;
        // A drop whose delete fails is no finished drop: 10039 is returned and
        // the transaction rolls back, every value stays.
        g_calls = 0;
        m->im_delete = failing_delete;
        outcome o = drop(r, r.skey);
        *m = g_saved;
        EXPECT_EQ(o.rc, DBE_ERR_ASSERT);
        EXPECT_EQ(o.steps, 4);
        EXPECT_EQ(keyvalues(r.relid + 2).size(), 20u);
        g_calls = 0;
        m->im_insert = failing_insert;
        rs_key_t* key = newkey(r, C_NAME, false);
        o = build(r, key);
        *m = g_saved;
        EXPECT_EQ(o.rc, DBE_ERR_TOOLONGKEY);
        EXPECT_TRUE(keyvalues(r.relid + 3).empty());
        rs_key_done(r.cd, key);
    }
    reopenchecked();
}

// ---- through the transaction's data-dictionary commit ---------------------------------------

TEST_F(dbe4tupl_keybuild, the_commit_of_a_transaction_builds_and_drops_and_a_failure_aborts_it) {
    dbe_tuple_setsortifc(&standin_ifc);
    bool ownrbuf = db_->db_rbuf == nullptr;
    if (ownrbuf) {
        db_->db_rbuf = rs_rbuf_init(nullptr);
    }
    rs_sysi_setauth(cd_[0], rs_auth_create(cd_[0], "S", 1, 0));
    {
        relation r(cd_[0], 31100, RS_RELMODE_OPTIMISTIC);
        fill(r, 1001);
        rs_key_t* key = newkey(r, C_NAME, false);
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(dbe_trx_createindex(t, r.relh, key), 0);
        EXPECT_EQ(commitq(t), 0);
        EXPECT_EQ(g_sorter.puts, 1001);
        EXPECT_EQ(keyvalues(r.relid + 3), byname(1001));
        t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(dbe_trx_dropindex(t, r.relh, r.skey), 0);
        EXPECT_EQ(commitq(t), 0);
        EXPECT_TRUE(keyvalues(r.relid + 2).empty());
        rs_key_done(r.cd, key);
    }
    {
        relation r(cd_[0], 31200, RS_RELMODE_OPTIMISTIC);
        fill(r, 30, 30);
        rs_key_t* key = newkey(r, C_NAME, true);
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(dbe_trx_createindex(t, r.relh, key), 0);
        EXPECT_EQ(commitq(t), DBE_ERR_UNIQUE);
        EXPECT_TRUE(keyvalues(r.relid + 3).empty());
        // A drop whose delete fails ends the commit with the failure; the
        // key keeps every value.
        dbe_indmethods_t* m = dbe_db_getindmethods(db_, 0);
        g_saved = *m;
        g_calls = 0;
        m->im_delete = failing_delete;
        t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(dbe_trx_dropindex(t, r.relh, r.skey), 0);
        int rc = commitq(t);
        *m = g_saved;
        EXPECT_EQ(rc, DBE_ERR_ASSERT);
        EXPECT_EQ(keyvalues(r.relid + 2).size(), 30u);
        rs_key_done(r.cd, key);
    }
    if (ownrbuf) {
        rs_rbuf_done(nullptr, db_->db_rbuf);
        db_->db_rbuf = nullptr;
    }
    reopenchecked();
}

// ---- descending parts --------------------------------------------------------------------

TEST_F(dbe4tupl_keybuild, values_of_a_descending_clustering_part_are_turned_for_an_ascending_key) {
    {
        // Clustering key on NAME descending; the secondary key {ID, NAME} and the
        // new key {NAME, ID} ascending: their values must be the ones an insert
        // builds, so that a delete finds them.
        relation r(cd_[0], 30900, RS_RELMODE_OPTIMISTIC, true);
        r.ckey->k_parts[1].kp_ascending = 0;
        fill(r, 30);
        rs_key_t* key = newkey(r, C_NAME, false);
        ASSERT_EQ(build(r, key).rc, DBE_RC_END);
        EXPECT_EQ(keyvalues(r.relid + 3), byname(30));
        addkey(r, key);
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        dbe_tref_t* tr = nullptr;
        {
            // The row "n5": its tuple reference holds the descending NAME.
            dbe4tupl_fx::row rw(r, 5, name(5).c_str());
            ss_byte_t b[VA_LONGBUFSIZE];
            tr = dbe_tref_init();
            rs_aval_t* av = rs_tval_aval(r.cd, r.ttype(), rw.tv, C_NAME);
            rs_atype_t* at = rs_ttype_atype(r.cd, r.ttype(), C_NAME);
            rs_aval_t* d = rs_aval_copy(r.cd, at, av);
            ASSERT_NE(rs_aval_todesc(r.cd, at, d), 0);
            dynvtpl_t kv = nullptr;
            dynvtpl_appva(&kv, va_setlong(va_of(b), static_cast<ss_int4_t>(r.relid + 1)));
            dynvtpl_appva(&kv, rs_aval_va(r.cd, at, d));
            dbe_tref_initfromkey(r.cd, tr, r.ckey, kv, static_cast<ss_uint4_t>(dbe_trx_gettrxid(t)));
            dbe_tref_setreadlevel(tr, static_cast<ss_uint4_t>(dbe_trx_getsearchreadlevel(t)));
            dynvtpl_free(&kv);
            rs_aval_free(r.cd, at, d);
        }
        su_err_t* err = nullptr;
        ASSERT_EQ(dbe_rel_delete(t, r.relh, tr, nullptr, &err), 0);
        dbe_tref_done(tr);
        ASSERT_EQ(commitq(t), 0);
        std::vector<seen> want = byname(30);
        want.erase(std::find(want.begin(), want.end(), seen{5, name(5)}));
        EXPECT_EQ(keyvalues(r.relid + 3), want);
        // The secondary key {ID, NAME}: built by the insert, deleted from the
        // stored row.
        t = dbe_trx_begin(user_[0]);
        EXPECT_EQ(pairs(t, r.relid + 2, 1, 2).size(), 29u);
        ASSERT_EQ(commitq(t), 0);
    }
    reopenchecked();
}

TEST_F(dbe4tupl_keybuild, a_descending_key_over_an_ascending_clustering_key_is_built_in_its_order) {
    {
        relation r(cd_[0], 30950, RS_RELMODE_OPTIMISTIC);
        fill(r, 30);
        rs_key_t* key = newkey(r, C_NAME, false, false);
        ASSERT_EQ(build(r, key).rc, DBE_RC_END);
        // Names descending: the ids in the reverse of the name order.
        std::vector<long> want;
        for (const seen& v : byname(30)) {
            want.insert(want.begin(), v.id);
        }
        std::vector<long> got;
        for (const seen& v : keyvalues(r.relid + 3)) {
            got.push_back(v.id);
        }
        EXPECT_EQ(got, want);
        addkey(r, key);
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(del(t, r, 12), 0);
        ASSERT_EQ(commitq(t), 0);
        EXPECT_EQ(keyvalues(r.relid + 3).size(), 29u);
    }
    reopenchecked();
}

// ---- recovery drivers -----------------------------------------------------------------------

TEST_F(dbe4tupl_keybuild, recovery_drivers_rebuild_committed_values_without_checks_and_drop) {
    {
        relation r(cd_[0], 31000, RS_RELMODE_OPTIMISTIC);
        fill(r, 40, 10);
        EXPECT_EQ(dbe_tuple_dropkeyvalues(user_[0], 900, commitnum(), r.relh, 77), DBE_ERR_NOTFOUND);
        EXPECT_EQ(dbe_tuple_rebuildindex(user_[0], 900, commitnum(), r.relh, 77), DBE_ERR_NOTFOUND);
        // A unique key over equal values: recovery writes them all, as
        // committed, with no check.
        rs_key_t* key = newkey(r, C_NAME, true);
        addkey(r, key);
        ss_int4_t cn = commitnum();
        EXPECT_EQ(dbe_tuple_rebuildindex(user_[0], 900, cn, r.relh, r.relid + 3), 0);
        dbe_counter_setmaxtrxnum(dbe_db_getcounter(db_), static_cast<ss_uint4_t>(cn));
        EXPECT_EQ(keyvalues(r.relid + 3), byname(40, 10));
        cn = commitnum();
        EXPECT_EQ(dbe_tuple_dropallkeys(user_[0], 902, cn, r.relh), 0);
        dbe_counter_setmaxtrxnum(dbe_db_getcounter(db_), static_cast<ss_uint4_t>(cn));
        EXPECT_TRUE(keyvalues(r.relid + 3).empty());
        EXPECT_TRUE(keyvalues(r.relid + 2).empty());
        EXPECT_TRUE(rows(r).empty());
    }
    reopenchecked();
}

// A direct build of a unique key allocates nothing per row once warm: the
// scan, the unique check's search and range and the key buffers are kept.
TEST_F(dbe4tupl_keybuild, a_unique_build_allocates_nothing_per_row) {
    long relid = 31300;
    auto buildallocs = [&](long n) {
        relation r(cd_[0], relid, RS_RELMODE_OPTIMISTIC);
        relid += 10;
        fill(r, n);
        rs_key_t* key = newkey(r, C_NAME, true);
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        EXPECT_EQ(dbe_trx_markwrite(t), 0);
        dbe_tuple_keybuild_t* kb =
            dbe_tuple_keybuildinit(user_[0], r.relh, key, dbe_trx_gettrxid(t), commitnum(), false);
        // The first rows warm the buffers.
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(dbe_tuple_keybuildstep(kb), DBE_RC_CONT);
        }
        std::size_t before = SsQmemAllocCount();
        int rc;
        while ((rc = dbe_tuple_keybuildstep(kb)) == DBE_RC_CONT) {
        }
        std::size_t allocs = SsQmemAllocCount() - before;
        EXPECT_EQ(rc, DBE_RC_END);
        dbe_tuple_keybuilddone(kb);
        EXPECT_EQ(commitq(t), 0);
        rs_key_done(r.cd, key);
        return allocs;
    };
    std::size_t a100 = buildallocs(100);
    std::size_t a1000 = buildallocs(1000);
    // Node splits allocate now and then: well under one allocation in ten
    // rows, where a search made per check costs a dozen a row.
    EXPECT_LT(static_cast<long>(a1000) - static_cast<long>(a100), 90)
        << "100 rows: " << a100 << ", 1000 rows: " << a1000;
}

// A drop allocates nothing per key value once warm: the found value is
// copied into a buffer the drop keeps.
TEST_F(dbe4tupl_keybuild, a_drop_allocates_nothing_per_key_value) {
    long relid = 31500;
    auto dropallocs = [&](long n) {
        relation r(cd_[0], relid, RS_RELMODE_OPTIMISTIC);
        relid += 10;
        fill(r, n);
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        EXPECT_EQ(dbe_trx_markwrite(t), 0);
        dbe_tuple_keydrop_t* kd =
            dbe_tuple_keydropinit(user_[0], r.relh, r.skey, dbe_trx_gettrxid(t), commitnum(), false);
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(dbe_tuple_keydropstep(kd), DBE_RC_CONT);
        }
        std::size_t before = SsQmemAllocCount();
        int rc;
        while ((rc = dbe_tuple_keydropstep(kd)) == DBE_RC_CONT) {
        }
        std::size_t allocs = SsQmemAllocCount() - before;
        EXPECT_EQ(rc, DBE_RC_END);
        dbe_tuple_keydropdone(kd);
        EXPECT_EQ(commitq(t), 0);
        return allocs;
    };
    std::size_t a100 = dropallocs(100);
    std::size_t a1000 = dropallocs(1000);
    // Node splits of the delete marks allocate now and then.
    EXPECT_LT(static_cast<long>(a1000) - static_cast<long>(a100), 90)
        << "100 values: " << a100 << ", 1000 values: " << a1000;
}

}  // namespace

}  // namespace dbe4tupl_keybuild_test
