// tab1dd lookup tests: names the buffer knows only by id are loaded from
// the dictionary once and buffered; the user's schema comes first and an
// unqualified name in several other schemas is ambiguous; the engine
// transaction's own creations are found and its drops are missing; a name
// whose dictionary row is gone ends the lookup; views, and a table read
// through a view in the view owner's schema first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/dbe1trdd.h"
#include "tab1dd_readfx.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "table/tab1priv.h"
#include "types/rs0rbuf.h"

namespace tab1dd_lookup_test {

namespace {

using tab0db_fx::userconn;

// Base of the ids made up here. Tests step by ten from it, which leaves room for ids inside a
// relation, such as column REL + 21 of view REL + 20.
constexpr long REL = 21000;

// Connects two users, U1 and U3. No user U2 is connected, so names placed in U2 are in a foreign
// schema for both of them.
class tab1dd_lookup : public tab1dd_fx::fixture {
protected:
    void SetUp() override {
        tab1dd_fx::fixture::SetUp();
        u1_ = connect("U1", 1, false);
        u3_ = connect("U3", 3, false);
    }

    // A table in the dictionary whose name the buffer knows without a
    // handle, as after the name load.
    void known(long relid, const char* schema, const char* name) {
        // Both halves are needed: the dictionary rows are what a lookup loads, and the buffer
        // entry only ties the name to relid so that the lookup knows which rows to read.
        putplaintable(relid, schema, name);
        rs_entname_t en;
        rs_entname_initbuf(&en, schema, name);
        // A failed ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_EQ(rs_rbuf_addrel(syscd_, rbuf(), &en, relid), 1);
    }

    // tb_dd_relbyname (or tb_dd_viewbyname) for cd: "schema.name" of the
    // handle, which is released, or the error's code and message.
    std::string byname(rs_sysi_t* cd, const char* schema, const char* name, bool view = false) {
        rs_entname_t en;
        rs_entname_initbuf(&en, schema, name);
        su_err_t* err = nullptr;
        tb_priv_entry_t* entry = nullptr;
        std::string out;
        if (view) {
            rs_viewh_t* viewh = tb_dd_viewbyname(cd, &en, &entry, &err);
            if (viewh != nullptr) {
                // The name is copied into out before the handle is released, as the strings are
                // read through the handle.
                out = std::string(rs_viewh_schema(cd, viewh)) + "." + rs_viewh_name(cd, viewh);
                rs_viewh_done(cd, viewh);
            }
        } else {
            rs_relh_t* relh = tb_dd_relbyname(cd, &en, &entry, &err);
            if (relh != nullptr) {
                out = std::string(rs_relh_schema(cd, relh)) + "." + rs_relh_name(cd, relh);
                rs_relh_done(cd, relh);
            }
        }
        // Checked on every path, so each byname call also asserts that the lookup handed back no
        // privilege entry, whether the name was found or not.
        EXPECT_EQ(entry, nullptr);
        if (err != nullptr) {
            EXPECT_TRUE(out.empty());
            // The code and the message without its "... Error <code>: ".
            std::string text = err->text;
            // Cuts at the first ": ", so "... Error 13011: Table T does not exist" becomes "13011
            // Table T does not exist", and any later colon in the message is kept.
            out = std::to_string(err->code) + " " + text.substr(text.find(": ") + 2);
            su_err_done(err);
        }
        // Stays empty if the lookup gave neither handle nor error. No expected text is empty, so
        // that outcome fails the comparison.
        return out;
    }

    // Starts the user's transaction if none is active and returns the engine's transaction under
    // it, so that a test can register creations and drops there directly, without writing
    // dictionary rows.
    dbe_trx_t* begin(userconn* u) {
        su_err_t* err = nullptr;
        EXPECT_NE(tb_trans_beginifneeded(u->cd(), u->trans(), &err), TB_TRANS_REFUSED);
        su_err_done(err);
        return tb_trans_dbetrx(u->cd(), u->trans());
    }
    // One call need not finish the rollback: it is repeated until done is set, and each call must
    // return 1.
    void rollback(userconn* u) {
        su_err_t* err = nullptr;
        int done = 0;
        do {
            EXPECT_EQ(tb_trans_rollback(u->cd(), u->trans(), false, &done, &err), 1);
        } while (done == 0);
        su_err_done(err);
    }

    // Asks the buffer alone and loads nothing, so the returned state tells a name known only by id
    // (RSRBUF_EXISTS) from one with a loaded handle (RSRBUF_BUFFERED).
    int findrel(const char* schema, const char* name) {
        rs_entname_t en;
        rs_entname_initbuf(&en, schema, name);
        return rs_rbuf_findrel(syscd_, rbuf(), &en, nullptr, nullptr);
    }

    userconn* u1_ = nullptr;
    userconn* u3_ = nullptr;
};

TEST_F(tab1dd_lookup, TheUsersSchemaComesFirstAndOtherwiseANameMustBeUnique) {
    // T exists in U1 and U2 but not in U3: U1 gets its own, while U3 has two equal candidates and
    // gets 13111. ONLY has a single candidate, so both users reach it unqualified.
    known(REL, "U1", "T");
    known(REL + 10, "U2", "T");
    known(REL + 20, "U2", "ONLY");
    struct tcase {
        userconn* u;
        const char* schema;
        const char* name;
        std::string want;
    };
    // A given schema is binding: U3.ONLY is reported missing although U2.ONLY exists and the
    // unqualified name finds it.
    const tcase cases[] = {
        {u1_, nullptr, "T", "U1.T"},
        {u3_, nullptr, "T", "13111 Ambiguous entity name T"},
        {u3_, "U2", "T", "U2.T"},
        {u1_, nullptr, "ONLY", "U2.ONLY"},
        {u3_, nullptr, "ONLY", "U2.ONLY"},
        {u3_, "U3", "ONLY", "13011 Table ONLY does not exist"},
        {u1_, nullptr, "NONE", "13011 Table NONE does not exist"},
    };
    for (const tcase& t : cases) {
        EXPECT_EQ(byname(t.u->cd(), t.schema, t.name), t.want)
            << rs_auth_username(t.u->cd(), rs_sysi_auth(t.u->cd())) << " " << t.name;
    }
}

TEST_F(tab1dd_lookup, AKnownNameIsLoadedFromTheDictionaryAndBuffered) {
    known(REL, "U1", "T");
    // The 4 must come back as the handle's tuple count below, which shows that the cardinality row
    // is read along with the table.
    putcardinal(REL, 4, 400);
    EXPECT_EQ(findrel("U1", "T"), RSRBUF_EXISTS);
    rs_entname_t en;
    rs_entname_initbuf(&en, "U1", "T");
    rs_relh_t* relh = tb_dd_relbyname(u1_->cd(), &en, nullptr, nullptr);
    ASSERT_NE(relh, nullptr);
    EXPECT_EQ(rs_relh_relid(syscd_, relh), REL);
    EXPECT_EQ(rs_relh_ntuples(syscd_, relh), 4);
    EXPECT_EQ(rs_relh_keys(syscd_, relh)->pa_nelems, 1u);
    EXPECT_EQ(findrel("U1", "T"), RSRBUF_BUFFERED);
    // The next lookup gets the buffered handle.
    rs_relh_t* again = tb_dd_relbyname(u1_->cd(), &en, nullptr, nullptr);
    // Pointer equality shows that nothing was built anew. Each lookup gave its own reference,
    // hence the two releases.
    EXPECT_EQ(again, relh);
    rs_relh_done(syscd_, again);
    rs_relh_done(syscd_, relh);
}

TEST_F(tab1dd_lookup, TheTransactionsOwnCreationIsFoundAndItsOwnDropIsMissing) {
    // This handle is put neither in the dictionary nor in the buffer, so a lookup can find NEW
    // only through the transaction it is inserted into.
    rs_relh_t* mine = tab0db_fx::makerel(syscd_, "U1", "NEW", REL, {{"A", "INTEGER", nullptr, false}});
    addrel("U1", "OLD", REL + 10, {{"A", "INTEGER", nullptr, false}});
    rs_relh_t* old = nullptr;
    {
        rs_entname_t en;
        rs_entname_initbuf(&en, "U1", "OLD");
        // Fetched before the transaction begins, because deleterel needs the handle and U1 can no
        // longer find OLD by name once its drop is registered.
        old = tb_dd_relbyname(syscd_, &en, nullptr, nullptr);
        ASSERT_NE(old, nullptr);
    }
    dbe_trx_t* trx = begin(u1_);
    ASSERT_NE(trx, nullptr);
    ASSERT_EQ(dbe_trx_insertrel(trx, mine), 0);
    ASSERT_EQ(dbe_trx_deleterel(trx, old), 0);
    struct tcase {
        userconn* u;
        const char* name;
        std::string want;
    };
    const tcase cases[] = {
        // Found with no privilege entry (byname checks it is none).
        {u1_, "NEW", "U1.NEW"},
        {u1_, "OLD", "13011 Table OLD does not exist"},
        // Another transaction sees the buffer as it is.
        {u3_, "NEW", "13011 Table NEW does not exist"},
        {u3_, "OLD", "U1.OLD"},
    };
    for (const tcase& t : cases) {
        // U1 looks the name up unqualified, in its own schema; U3 names U1 explicitly, so its
        // results differ only because it is in another transaction.
        EXPECT_EQ(byname(t.u->cd(), t.u == u1_ ? nullptr : "U1", t.name), t.want) << t.name;
    }
    // Rolling back discards both registrations, so the two results for U1 swap: OLD is found again
    // and NEW is missing.
    rollback(u1_);
    EXPECT_EQ(byname(u1_->cd(), nullptr, "OLD"), "U1.OLD");
    EXPECT_EQ(byname(u1_->cd(), nullptr, "NEW"), "13011 Table NEW does not exist");
    rs_relh_done(syscd_, old);
    rs_relh_done(syscd_, mine);
}

TEST_F(tab1dd_lookup, ANameWhoseRowIsGoneEndsTheLookup) {
    struct tcase {
        const char* what;
        bool view;
        bool tablerow;  // a SYS_TABLES row (a view's without its SYS_VIEWS row)
        std::string want;
    };
    const tcase cases[] = {
        {"table without its rows", false, false, "13011 Table GONE does not exist"},
        {"view without its rows", true, false, "13028 View GONE does not exist"},
        {"view without its text", true, true, "13028 View GONE does not exist"},
    };
    rs_entname_t en;
    rs_entname_initbuf(&en, "U1", "GONE");
    // A lookup that kept reading the missing row would never return.
    alarm(20);
    long id = REL;
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.what);
        if (t.tablerow) {
            // Only the third case gets this row. The view is then found in SYS_TABLES but has no
            // SYS_VIEWS row, and the lookup must still end with 13028.
            puttable(id, "U1", "GONE", TB_DD_VIEWTYPE);
        }
        ASSERT_EQ(t.view ? rs_rbuf_addview(syscd_, rbuf(), &en, id) : rs_rbuf_addrel(syscd_, rbuf(), &en, id), 1);
        EXPECT_EQ(byname(u1_->cd(), nullptr, "GONE", t.view), t.want);
        // The entry stays known; the next lookup ends the same way.
        EXPECT_EQ(byname(u1_->cd(), "U1", "GONE", t.view), t.want);
        // All cases share the name U1.GONE, so the entry must go before the next case adds it
        // under a new id. The result 1 also shows that the failed lookups left it in place.
        if (t.view) {
            EXPECT_EQ(rs_rbuf_removeview(syscd_, rbuf(), &en), 1);
        } else {
            EXPECT_EQ(rs_rbuf_removerel(syscd_, rbuf(), &en), 1);
        }
        id += 10;
    }
    // The alarm belongs to the whole process; left pending, it would kill whichever test runs
    // later.
    alarm(0);
}

TEST_F(tab1dd_lookup, TheTransactionsOwnViewIsFoundAndItsOwnDropIsMissing) {
    rs_ttype_t* tt = rs_ttype_create(syscd_);
    rs_entname_t mn;
    rs_entname_initbuf(&mn, "U1", "MINE");
    rs_viewh_t* mine = rs_viewh_init(syscd_, &mn, REL, tt);
    rs_ttype_free(syscd_, tt);
    rs_viewh_setdeftext(syscd_, mine, "SELECT 1");
    puttable(REL + 10, "U1", "OLDV", TB_DD_VIEWTYPE);
    // V_ID repeats the SYS_TABLES id, which is how the text is matched to the view; both rows are
    // needed for OLDV to load.
    put(TB_DD_SYS_VIEWS, {tab1dd_fx::I("V_ID", REL + 10), tab1dd_fx::S("TEXT", "SELECT 2")});
    rs_entname_t on;
    rs_entname_initbuf(&on, "U1", "OLDV");
    ASSERT_EQ(rs_rbuf_addview(syscd_, rbuf(), &on, REL + 10), 1);
    rs_viewh_t* old = tb_dd_viewbyname(syscd_, &on, nullptr, nullptr);
    ASSERT_NE(old, nullptr);

    dbe_trx_t* trx = begin(u1_);
    ASSERT_NE(trx, nullptr);
    ASSERT_EQ(dbe_trx_insertview(trx, mine), 0);
    ASSERT_EQ(dbe_trx_deleteview(trx, old), 0);
    // The same four outcomes as for tables: U1 sees its own creation and misses its own drop,
    // while U3 sees neither change.
    EXPECT_EQ(byname(u1_->cd(), nullptr, "MINE", true), "U1.MINE");
    EXPECT_EQ(byname(u1_->cd(), nullptr, "OLDV", true), "13028 View OLDV does not exist");
    EXPECT_EQ(byname(u3_->cd(), "U1", "MINE", true), "13028 View MINE does not exist");
    EXPECT_EQ(byname(u3_->cd(), "U1", "OLDV", true), "U1.OLDV");
    rollback(u1_);
    rs_viewh_done(syscd_, old);
    rs_viewh_done(syscd_, mine);
}

TEST_F(tab1dd_lookup, AViewIsLoadedWithItsTextAndReadsItsTablesInItsOwnersSchemaFirst) {
    using tab1dd_fx::I;
    using tab1dd_fx::S;
    // T exists in the view's schema O and in the reader's schema U1, so the schema of the handle
    // found shows which one was searched first.
    known(REL, "O", "T");
    known(REL + 10, "U1", "T");
    puttable(REL + 20, "O", "V", TB_DD_VIEWTYPE);
    putcolumn(REL + 20, 0, REL + 21, {"ID", "INTEGER", RSSQLDT_INTEGER, RS_DT_INTEGER, 4, 10, 0, false, 0});
    put(TB_DD_SYS_VIEWS, {I("V_ID", REL + 20), S("TEXT", "SELECT ID FROM T")});
    rs_entname_t vn;
    rs_entname_initbuf(&vn, "O", "V");
    ASSERT_EQ(rs_rbuf_addview(syscd_, rbuf(), &vn, REL + 20), 1);

    EXPECT_EQ(byname(u1_->cd(), "O", "V", true), "O.V");
    rs_viewh_t* viewh = tb_dd_viewbyname(u1_->cd(), &vn, nullptr, nullptr);
    ASSERT_NE(viewh, nullptr);
    EXPECT_STREQ(rs_viewh_deftext(syscd_, viewh), "SELECT ID FROM T");
    rs_viewh_done(syscd_, viewh);

    rs_entname_t tn;
    rs_entname_initbuf(&tn, nullptr, "T");
    tb_priv_entry_t* entry = nullptr;
    su_err_t* err = nullptr;
    // The table name carries no schema; vn supplies O. A plain lookup by U1 would prefer U1.T.
    rs_relh_t* relh = tb_dd_relbynameviaview(u1_->cd(), &tn, &vn, &entry, &err);
    ASSERT_NE(relh, nullptr);
    EXPECT_EQ(err, nullptr);
    EXPECT_STREQ(rs_relh_schema(syscd_, relh), "O");
    rs_relh_done(syscd_, relh);
    // A table name is a view's only as a view name.
    EXPECT_EQ(byname(u1_->cd(), "O", "V"), "13011 Table V does not exist");
    // The reverse also holds: O.T is known as a table, yet a view lookup reports it missing, with
    // the view's code 13028 rather than 13011.
    EXPECT_EQ(byname(u1_->cd(), "O", "T", true), "13028 View T does not exist");
}

}  // namespace

}  // namespace tab1dd_lookup_test
