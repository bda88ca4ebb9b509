// dbe4tupl tests of rows written more than once in one statement: an insert
// followed by updates (of a non-key column or of a secondary-key column) or
// by a delete, in one statement or with no statement open, with the
// secondary key unique or not.  Each leaves one key value per key of each
// row it leaves: seen so by the writer, by another transaction after the
// commit, after a statement rollback, after a full merge, and by the file
// format checker (no key value or blob left behind).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbe4tupl_fixture.h"
#include "engine/dbe0trx.h"
#include "engine/dbe5inde.h"

namespace dbe4tupl_stmt_test {

namespace {

using dbe4tupl_fx::relation;
using dbe4tupl_fx::row;
using dbe4tupl_fx::seen;

class dbe4tupl_stmt : public dbe4tupl_fx::fixture {
protected:
    // Update of the TEXT column only (no secondary-key part changes).
    static int updtext(dbe_trx_t* trx, relation& r, long id, const char* name, const std::string& text) {
        dbe_tref_t* tr = tref(trx, r, id);
        row rw(r, id, name, text);
        bool changed[dbe4tupl_fx::NCOLS] = {false, false, true, false, false};
        su_err_t* err = nullptr;
        int rc = dbe_rel_update(trx, r.relh, tr, changed, rw.tv, nullptr, nullptr, &err);
        su_err_done(err);
        dbe_tref_done(tr);
        return rc;
    }
    // The TEXT values of the rows the transaction sees, in key order (a
    // value in a blob read from it).
    std::vector<std::string> texts(dbe_trx_t* trx, relation& r) {
        std::vector<dynvtpl_t> keys = scankey(trx, r.relid + 1);
        std::vector<std::string> out;
        rs_atype_t* at = rs_ttype_atype(cd_[0], r.ttype(), dbe4tupl_fx::C_TEXT);
        for (dynvtpl_t t : keys) {
            const va_t* va = vtpl_getva_at(t, 3);
            if (!va_isblob(va)) {
                out.push_back(dbe4tupl_fx::strof(va));
                continue;
            }
            rs_aval_t* av = rs_aval_create(cd_[0], at);
            EXPECT_EQ(dbe_blobva_readtoaval(cd_[0], dbe4tupl_fx::blobmgr_slot(), va, at, av), 0);
            out.push_back(dbe4tupl_fx::strof(rs_aval_va(cd_[0], at, av)));
            rs_aval_free(cd_[0], at, av);
        }
        freeall(keys);
        return out;
    }
    // Both keys as a new transaction sees them.
    void expectrows(relation& r, const std::vector<seen>& rows, const std::vector<seen>& secondary,
                    const char* where) {
        dbe_trx_t* t = dbe_trx_begin(user_[1]);
        EXPECT_EQ(scan(t, r), rows) << where;
        EXPECT_EQ(scansecondary(t, r), secondary) << where;
        EXPECT_EQ(commitq(t), 0);
    }
};

// Not a secondary-key part, and long enough to move to a blob.
std::string longtext(char c) { return std::string(20000, c); }

// The writes of one case, all in one statement (or with none open).
struct stmtcase {
    const char* what;
    bool unique;
    bool statement;
};

const stmtcase cases[] = {
    {"one statement", false, true},
    {"one statement, unique secondary key", true, true},
    {"no statement", false, false},
    {"no statement, unique secondary key", true, false},
};

TEST_F(dbe4tupl_stmt, rows_written_again_in_their_statement_keep_one_key_value_per_key) {
    for (const stmtcase& c : cases) {
        SCOPED_TRACE(c.what);
        {
            relation r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
            if (c.unique) {
                r.skey->k_flags |= RS_KEY_UNIQUE;
            }
            // Row 1 is committed before: the statement updates it twice.
            dbe_trx_t* t = dbe_trx_begin(user_[0]);
            ASSERT_EQ(ins(t, r, 1, "a1"), 0);
            ASSERT_EQ(commitq(t), 0);

            t = dbe_trx_begin(user_[0]);
            if (c.statement) {
                dbe_trx_stmtbeginmapped(t);
            }
            // 2: insert, update of a non-key column.
            ASSERT_EQ(ins(t, r, 2, "b2"), 0);
            ASSERT_EQ(updtext(t, r, 2, "b2", "x"), 0);
            // 3: insert, two updates of a non-key column (the second of a
            // long value in a blob).
            ASSERT_EQ(ins(t, r, 3, "c3", longtext('p')), 0);
            ASSERT_EQ(updtext(t, r, 3, "c3", longtext('q')), 0);
            ASSERT_EQ(updtext(t, r, 3, "c3", "y"), 0);
            // 4: insert with a blob, delete.
            ASSERT_EQ(ins(t, r, 4, "d4", longtext('r')), 0);
            ASSERT_EQ(del(t, r, 4), 0);
            // 5: insert, update of the secondary-key column, then back.
            ASSERT_EQ(ins(t, r, 5, "e5"), 0);
            ASSERT_EQ(upd(t, r, 5, "f5"), 0);
            ASSERT_EQ(upd(t, r, 5, "e5"), 0);
            // 6: insert with a blob, update of the secondary-key column
            // (the blob value copied to the new row), then of a non-key
            // column.
            ASSERT_EQ(ins(t, r, 6, "g6", longtext('s')), 0);
            ASSERT_EQ(upd(t, r, 6, "h6"), 0);
            ASSERT_EQ(updtext(t, r, 6, "h6", longtext('t')), 0);
            // 1: a committed row updated twice, then deleted-and-inserted
            // again by a third update.
            ASSERT_EQ(updtext(t, r, 1, "a1", "u"), 0);
            ASSERT_EQ(updtext(t, r, 1, "a1", "v"), 0);
            ASSERT_EQ(upd(t, r, 1, "a0"), 0);
            std::vector<seen> rows = {{1, "a0"}, {2, "b2"}, {3, "c3"}, {5, "e5"}, {6, "h6"}};
            std::vector<seen> secondary = {{1, "a0"}, {2, "b2"}, {3, "c3"}, {5, "e5"}, {6, "h6"}};
            EXPECT_EQ(scan(t, r), rows);
            EXPECT_EQ(scansecondary(t, r), secondary);
            EXPECT_EQ(texts(t, r), (std::vector<std::string>{"v", "x", "y", "", longtext('t')}));
            if (c.statement) {
                ASSERT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
            }
            ASSERT_EQ(commitq(t), 0);
            expectrows(r, rows, secondary, "after the commit");
            ASSERT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
            expectrows(r, rows, secondary, "after a full merge");
            EXPECT_EQ(dbe_index_checktrees(dbe_db_getindex(db_), nullptr), 1);
        }
        reopenchecked();
        {
            relation r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
            std::vector<seen> rows = {{1, "a0"}, {2, "b2"}, {3, "c3"}, {5, "e5"}, {6, "h6"}};
            expectrows(r, rows, rows, "after a reopen");
            // Empty the relation for the next case.
            dbe_trx_t* t = dbe_trx_begin(user_[0]);
            EXPECT_EQ(texts(t, r), (std::vector<std::string>{"v", "x", "y", "", longtext('t')}));
            for (long id : {1L, 2L, 3L, 5L, 6L}) {
                ASSERT_EQ(del(t, r, id), 0);
            }
            ASSERT_EQ(commitq(t), 0);
            ASSERT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
            expectrows(r, {}, {}, "emptied");
        }
        reopenchecked();
    }
}

TEST_F(dbe4tupl_stmt, a_rolled_back_statement_leaves_the_rows_before_it) {
    for (bool unique : {false, true}) {
        SCOPED_TRACE(unique ? "unique secondary key" : "secondary key");
        {
            relation r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
            if (unique) {
                r.skey->k_flags |= RS_KEY_UNIQUE;
            }
            dbe_trx_t* t = dbe_trx_begin(user_[0]);
            dbe_trx_stmtbeginmapped(t);
            ASSERT_EQ(ins(t, r, 1, "a1"), 0);
            ASSERT_EQ(updtext(t, r, 1, "a1", "s"), 0);
            ASSERT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
            // The rolled-back statement: a new row written three times, a
            // row of the statement before updated twice, a blob created
            // and given up.
            dbe_trx_stmtbeginmapped(t);
            ASSERT_EQ(ins(t, r, 2, "b2", longtext('z')), 0);
            ASSERT_EQ(upd(t, r, 2, "d2"), 0);
            ASSERT_EQ(upd(t, r, 2, "b2"), 0);
            ASSERT_EQ(updtext(t, r, 2, "b2", "t"), 0);
            ASSERT_EQ(upd(t, r, 2, "c2"), 0);
            ASSERT_EQ(updtext(t, r, 1, "a1", "w"), 0);
            ASSERT_EQ(updtext(t, r, 1, "a1", "x"), 0);
            EXPECT_EQ(scan(t, r), (std::vector<seen>{{1, "a1"}, {2, "c2"}}));
            EXPECT_EQ(dbe_trx_stmtrollback(t), 0);
            EXPECT_EQ(scan(t, r), (std::vector<seen>{{1, "a1"}}));
            EXPECT_EQ(scansecondary(t, r), (std::vector<seen>{{1, "a1"}}));
            EXPECT_EQ(texts(t, r), (std::vector<std::string>{"s"}));
            // The same writes again in a new statement succeed.
            dbe_trx_stmtbeginmapped(t);
            ASSERT_EQ(ins(t, r, 2, "b2"), 0);
            ASSERT_EQ(updtext(t, r, 2, "b2", "t"), 0);
            ASSERT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
            ASSERT_EQ(commitq(t), 0);
            expectrows(r, {{1, "a1"}, {2, "b2"}}, {{1, "a1"}, {2, "b2"}}, "after the commit");
            // A rolled-back transaction of such writes leaves nothing.
            t = dbe_trx_begin(user_[0]);
            dbe_trx_stmtbeginmapped(t);
            ASSERT_EQ(ins(t, r, 3, "c3", longtext('y')), 0);
            ASSERT_EQ(updtext(t, r, 3, "c3", "k"), 0);
            ASSERT_EQ(updtext(t, r, 2, "b2", "m"), 0);
            ASSERT_EQ(updtext(t, r, 2, "b2", "n"), 0);
            ASSERT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
            ASSERT_EQ(dbe_trx_rollback(t, nullptr), 0);
            expectrows(r, {{1, "a1"}, {2, "b2"}}, {{1, "a1"}, {2, "b2"}}, "after the rollback");
            ASSERT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
            expectrows(r, {{1, "a1"}, {2, "b2"}}, {{1, "a1"}, {2, "b2"}}, "after a full merge");
            t = dbe_trx_begin(user_[0]);
            EXPECT_EQ(texts(t, r), (std::vector<std::string>{"s", "t"}));
            ASSERT_EQ(del(t, r, 1), 0);
            ASSERT_EQ(del(t, r, 2), 0);
            ASSERT_EQ(commitq(t), 0);
            ASSERT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
        }
        reopenchecked();
    }
}

TEST_F(dbe4tupl_stmt, a_unique_secondary_value_twice_is_still_refused) {
    relation r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    r.skey->k_flags |= RS_KEY_UNIQUE;
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    dbe_trx_stmtbeginmapped(t);
    ASSERT_EQ(ins(t, r, 1, "a"), 0);
    ASSERT_EQ(updtext(t, r, 1, "a", "s"), 0);
    ASSERT_EQ(ins(t, r, 2, "a"), 0);
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_trx_stmtcommit(t, &err), DBE_ERR_UNIQUE);
    su_err_done(err);
    EXPECT_TRUE(scan(t, r).empty());
    ASSERT_EQ(commitq(t), 0);
}

}  // namespace

}  // namespace dbe4tupl_stmt_test
