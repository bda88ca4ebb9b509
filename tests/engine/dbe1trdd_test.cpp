// Tests of the transaction data dictionary: recording with cancellation,
// the checks that come before the log record, lookups of a transaction's
// own objects, the commit steps with the database's count of active
// data-dictionary operations, apply and undo on the relation buffer and the
// sequence set, statement rollback, failed builds and drops.  The key build
// and key drop machines are a counting stand-in here.
#include "engine/dbe1trdd.h"

#include <algorithm>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "dbe0db_fixture.h"
#include "engine/dbe0db.h"
#include "engine/dbe0seq.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe6log.h"
#include "engine/dbe8msg.h"
#include "services/su0error.h"
#include "services/su0prof.h"
#include "types/rs0atype.h"
#include "types/rs0key.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"

namespace dbe1trdd_test {

namespace {

// ---- the stand-in of the key build and key drop machines ----------------------------------

// A machine answers 1009 `steps` times, then `result`.
struct machine {
    long keyid;
    // Answers of DBE_RC_CONT still to give. stepmachine counts it down to 0 and from then on gives
    // the result.
    int steps;
    int result;
};

struct standin_state {
    int buildsteps = 0;      // 1009 answers of each build
    // With the defaults, 0 steps and DBE_RC_END, a machine ends successfully on its first step, so
    // tests that care nothing for the steps need no setup.
    int buildresult = DBE_RC_END;
    int dropsteps = 0;
    int dropresult = DBE_RC_END;
    // A key is entered when its build is initialised, so a build that fails later is listed too.
    std::vector<long> built;    // key ids, in order of init
    std::vector<long> dropped;
    // Raised by newmachine and lowered by donemachine; TearDown expects 0, which makes a machine
    // left behind fail whichever test left it.
    int open = 0;               // machines not yet freed
};
// Global because the interface functions receive no pointer to test data. It outlives a fixture,
// so SetUp resets it, and tests that loop over rounds with fixed expectations reset it themselves.
standin_state standin;

// Build and drop share this one machine type. The result must go back through donemachine exactly
// once, or the open count no longer balances.
machine* newmachine(rs_key_t* key, int steps, int result) {
    standin.open++;
    return new machine{rs_key_id(nullptr, key), steps, result};
}
// With steps 2 and result DBE_RC_END the answers are DBE_RC_CONT, DBE_RC_CONT, DBE_RC_END. Once
// steps is 0 the result is repeated on further calls and the machine stays allocated until
// donemachine.
int stepmachine(machine* m) {
    if (m->steps > 0) {
        m->steps--;
        return DBE_RC_CONT;
    }
    return m->result;
}
void donemachine(machine* m) {
    standin.open--;
    delete m;
}

// The transaction and relation are ignored; only the key id is recorded. The returned pointer is
// really a machine, and the step and done functions cast it back, so it must not be used as a true
// key build object.
dbe_tuple_keybuild_t* sb_buildinit(dbe_trx_t*, rs_relh_t*, rs_key_t* key) {
    standin.built.push_back(rs_key_id(nullptr, key));
    return reinterpret_cast<dbe_tuple_keybuild_t*>(newmachine(key, standin.buildsteps, standin.buildresult));
}
int sb_buildstep(dbe_tuple_keybuild_t* kb) { return stepmachine(reinterpret_cast<machine*>(kb)); }
void sb_builddone(dbe_tuple_keybuild_t* kb) { donemachine(reinterpret_cast<machine*>(kb)); }
// Same scheme as the build, but with the drop settings and the list of dropped keys, so a test can
// make one kind fail while the other succeeds.
dbe_tuple_keydrop_t* sb_dropinit(dbe_trx_t*, rs_relh_t*, rs_key_t* key) {
    standin.dropped.push_back(rs_key_id(nullptr, key));
    return reinterpret_cast<dbe_tuple_keydrop_t*>(newmachine(key, standin.dropsteps, standin.dropresult));
}
int sb_dropstep(dbe_tuple_keydrop_t* kd) { return stepmachine(reinterpret_cast<machine*>(kd)); }
void sb_dropdone(dbe_tuple_keydrop_t* kd) { donemachine(reinterpret_cast<machine*>(kd)); }

// The initialiser is positional: init, step and done of the build, then the same three of the
// drop. The order here must follow the members of dbe_trdd_keyifc_t.
const dbe_trdd_keyifc_t standin_ifc = {sb_buildinit, sb_buildstep, sb_builddone,
                                       sb_dropinit,  sb_dropstep,  sb_dropdone};

// ---- objects ------------------------------------------------------------------------------

rs_entname_t name_of(const char* schema, const char* name) {
    rs_entname_t en;
    // The schema may be null: the lookup test passes null to ask for a name without a schema.
    rs_entname_initbuf(&en, schema, name);
    return en;
}

// A relation "schema"."name" with one INTEGER column and a clustering key
// (id relid + 1) and, with secondary, a second key (id relid + 2).
rs_relh_t* mkrel(rs_sysi_t* cd, const char* schema, const char* name, long relid, bool secondary = false) {
    // The caller owns the relation handle that comes back and gives it up with rs_relh_done. The
    // column type and row type made here are released before the return.
    rs_ttype_t* tt = rs_ttype_create(cd);
    rs_atype_t* at = rs_atype_createinteger(cd);
    rs_ttype_setatype(cd, tt, 0, at);
    rs_ttype_setaname(cd, tt, 0, "ID");
    rs_atype_free(cd, at);
    rs_entname_t en = name_of(schema, name);
    rs_relh_t* relh = rs_relh_init(cd, &en, relid, tt);
    rs_ttype_free(cd, tt);
    (void)rs_relh_addkey(cd, relh, rs_key_init(cd, "C", relid + 1, true, true, true, false, 1));
    // Tests count on these ids: relation 30000 has keys 30001 and 30002, and relation 31000 has
    // 31002 as the key that can be dropped by itself.
    if (secondary) {
        (void)rs_relh_addkey(cd, relh, rs_key_init(cd, "K", relid + 2, false, false, false, false, 1));
    }
    return relh;
}

// The caller releases the view with rs_viewh_done.
rs_viewh_t* mkview(rs_sysi_t* cd, const char* schema, const char* name, long viewid) {
    rs_entname_t en = name_of(schema, name);
    return rs_viewh_init(cd, &en, viewid, nullptr);
}

class dbe1trdd : public dbe0db_fx::fixture {
protected:
    void SetUp() override {
        dbe0db_fx::fixture::SetUp();
        // Without this reset, steps, results and key lists set by an earlier test in the same
        // process would carry over.
        standin = standin_state{};
        dbe_trdd_setkeyifc(&standin_ifc);
        // The base SetUp must have run first, since db_ is used here. TearDown frees the buffer
        // and clears the pointer before the base TearDown takes the database down.
        db_->db_rbuf = rs_rbuf_init(nullptr);
        for (int i = 0; i < 2; i++) {
            cd_[i] = rs_sysi_init();
            rs_sysi_setprof(cd_[i], su_prof_init());
            // Both users get the same name "S" and differ by id, 1 and 2. When the lookup test
            // leaves the schema out, both therefore look in the same schema, and a miss by the
            // second user comes from the transaction, not from the name.
            rs_sysi_setauth(cd_[i], rs_auth_create(cd_[i], "S", i + 1, 0));
            user_[i] = dbe_user_init(db_, cd_[i], "U");
        }
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the user goes before the session object it was made with, and
        // the profile is freed and its pointer cleared before the session object itself is
        // released.
        for (int i = 0; i < 2; i++) {
            dbe_user_done(user_[i]);
            su_prof_done(rs_sysi_prof(cd_[i]));
            rs_sysi_setprof(cd_[i], nullptr);
            rs_sysi_done(cd_[i]);
        }
        // Placed after the users are closed, so it covers machines of finished, failed and rolled
        // back transactions alike.
        EXPECT_EQ(standin.open, 0);
        rs_rbuf_done(nullptr, db_->db_rbuf);
        db_->db_rbuf = nullptr;
        dbe_trdd_setkeyifc(nullptr);
        dbe0db_fx::fixture::TearDown();
    }
    rs_rbuf_t* rbuf() { return db_->db_rbuf; }
    // Repeats the commit until it answers something other than DBE_RC_CONT and returns that code:
    // 0, or the failure of a build or drop. The error object is released unread because the tests
    // compare codes only. Tests that want to stop in the middle of a build call dbe_trx_commit
    // once themselves.
    static int commit(dbe_trx_t* trx) {
        su_err_t* err = nullptr;
        int rc;
        while ((rc = dbe_trx_commit(trx, false, &err)) == DBE_RC_CONT) {
        }
        su_err_done(err);
        return rc;
    }
    // The number of log records of the type so far.
    long nrecords(int type) {
        // The log is read afresh and counted from its start at each call, so a test that loops or
        // wants an increase takes the count beforehand and compares against it.
        auto recs = logrecords();
        return std::count_if(recs.begin(), recs.end(), [&](const logrec& r) { return r.type == type; });
    }
    int rbufstate(const char* schema, const char* name, long* p_id = nullptr) {
        rs_entname_t en = name_of(schema, name);
        // Asks for the state and, if p_id is given, the id, but not for a handle. The tests tell
        // three answers apart: RSRBUF_NOTEXIST, RSRBUF_EXISTS for a name known without its handle,
        // and RSRBUF_BUFFERED when the handle is there too.
        return rs_rbuf_findrel(nullptr, rbuf(), &en, nullptr, p_id);
    }
    // A reservation of the table name "S".name, as the table level makes it
    // before it creates the table.
    void reserve(const char* name, long id, int code = RSRBUF_ENTITY_RELATION) {
        rs_entname_t en = name_of("S", name);
        // A result of 1 means the name was free and is now taken, so calling this in a second
        // round also proves that the first round let the name go. The function returns void
        // because ASSERT macros need that.
        ASSERT_EQ(rs_rbuf_reservename(nullptr, rbuf(), &en, code, id), 1);
    }
    rs_sysi_t* cd_[2] = {};
    dbe_user_t* user_[2] = {};
};

// ---- recording and cancellation -------------------------------------------------------------

TEST_F(dbe1trdd, CreateThenDropInOneTransactionCancelsAndLogsBoth) {
    reserve("T", 30000);
    rs_relh_t* relh = mkrel(cd_[0], "S", "T", 30000);
    // Made on its own and not added to the relation, so the test has to free it separately at the
    // end.
    rs_key_t* key = rs_key_init(cd_[0], "I", 30005, false, false, false, false, 1);
    rs_entname_t en = name_of("S", "T");
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    dbe_trx_stmtbegin(trx);
    // Read while the statement is open, for comparison with the log: the records are expected to
    // carry this statement id.
    ss_int4_t stmt = dbe_trx_getstmttrxid(trx);
    ASSERT_EQ(dbe_trx_insertname(trx, &en), 0);
    ASSERT_EQ(dbe_trx_insertrel(trx, relh), 0);
    ASSERT_EQ(dbe_trx_createindex(trx, relh, key), 0);
    EXPECT_TRUE(rs_relh_isddop(cd_[0], relh));
    ASSERT_EQ(dbe_trx_deleterel(trx, relh), 0);
    ASSERT_EQ(dbe_trx_deletename(trx, &en), 0);
    // Three operations were recorded: name, relation and index. The two drops leave none of them,
    // although no separate index drop was made: dropping the new table takes its pending index
    // along.
    EXPECT_EQ(dbe_trdd_nops(dbe_trx_gettrdd(trx)), 0);
    // The mark set by the pending operations must be cleared by the cancellation itself, since the
    // commit has no operation left for this relation.
    EXPECT_FALSE(rs_relh_isddop(cd_[0], relh));
    // Both records stay in the log, under the statement id.
    auto recs = logrecords();
    for (int type : {DBE_LOGREC_CREATETABLE_NEW, DBE_LOGREC_CREATEINDEX, DBE_LOGREC_DROPTABLE}) {
        auto it = std::find_if(recs.begin(), recs.end(), [&](const logrec& r) { return r.type == type; });
        ASSERT_NE(it, recs.end()) << type;
        EXPECT_EQ(it->trxid, static_cast<std::uint32_t>(stmt));
    }
    // The statement is ended before the transaction commits.
    ASSERT_EQ(dbe_trx_stmtcommit(trx, nullptr), 0);
    ASSERT_EQ(commit(trx), 0);
    // Empty lists show that the commit did not even initialise a machine for the cancelled index
    // and table.
    EXPECT_TRUE(standin.built.empty());
    EXPECT_TRUE(standin.dropped.empty());
    // The reservation went with the cancelled name: the name is free.
    EXPECT_EQ(rbufstate("S", "T"), RSRBUF_NOTEXIST);
    rs_key_done(cd_[0], key);
    rs_relh_done(cd_[0], relh);
}

// Here only the index is cancelled, on a relation the transaction did not create. The key must not
// come out marked as dropped, because no drop was ever started on it.
TEST_F(dbe1trdd, CreateIndexThenDropItBuildsNothing) {
    rs_relh_t* relh = mkrel(cd_[0], "S", "T", 30000);
    rs_key_t* key = rs_key_init(cd_[0], "I", 30005, false, false, false, false, 1);
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_createindex(trx, relh, key), 0);
    ASSERT_EQ(dbe_trx_dropindex(trx, relh, key), 0);
    EXPECT_EQ(dbe_trdd_nops(dbe_trx_gettrdd(trx)), 0);
    EXPECT_FALSE(rs_relh_isddop(cd_[0], relh));
    ASSERT_EQ(commit(trx), 0);
    EXPECT_TRUE(standin.built.empty());
    EXPECT_TRUE(standin.dropped.empty());
    EXPECT_FALSE(rs_key_isdropped(cd_[0], key));
    rs_key_done(cd_[0], key);
    rs_relh_done(cd_[0], relh);
}

TEST_F(dbe1trdd, RefusedOperationsWriteNoRecord) {
    rs_relh_t* relh = mkrel(cd_[0], "S", "T", 30000);
    rs_key_t* k1 = rs_key_init(cd_[0], "I", 30005, false, false, false, false, 1);
    // Same name as k1 but another id, so the refusal below can only come from the name.
    rs_key_t* k2 = rs_key_init(cd_[0], "I", 30006, false, false, false, false, 1);
    rs_entname_t seq = name_of("S", "Q");
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_createindex(trx, relh, k1), 0);
    EXPECT_EQ(dbe_trx_createindex(trx, relh, k2), E_KEYNAMEEXIST_S);
    EXPECT_EQ(nrecords(DBE_LOGREC_CREATEINDEX), 1);
    // The sequence was never put into the sequence set, so both kinds are refused. The flag
    // selects between two record types, which is why the count below adds both.
    for (bool dense : {true, false}) {
        EXPECT_EQ(dbe_trx_dropseq(trx, 40000, &seq, dense), DBE_ERR_SEQNOTEXIST);
    }
    EXPECT_EQ(nrecords(DBE_LOGREC_DROPSEQ) + nrecords(DBE_LOGREC_DROPCTR), 0);
    // The one operation is the index on k1; the refused calls left nothing behind.
    EXPECT_EQ(dbe_trdd_nops(dbe_trx_gettrdd(trx)), 1);
    // Neither refusal dooms the transaction: the first index is built.
    ASSERT_EQ(commit(trx), 0);
    EXPECT_EQ(standin.built, std::vector<long>{30005});
    rs_key_done(cd_[0], k1);
    rs_key_done(cd_[0], k2);
    rs_relh_done(cd_[0], relh);
}

TEST_F(dbe1trdd, ReadOnlyTransactionIsRefusedBeforeAnyRecord) {
    rs_relh_t* relh = mkrel(cd_[0], "S", "T", 30000);
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_setreadonly(trx), 1);
    EXPECT_EQ(dbe_trx_insertrel(trx, relh), DBE_ERR_TRXREADONLY);
    // The refusal comes so early that the transaction has not even been given a data dictionary
    // object.
    EXPECT_EQ(dbe_trx_gettrdd(trx), nullptr);
    EXPECT_EQ(nrecords(DBE_LOGREC_CREATETABLE_NEW), 0);
    ASSERT_EQ(dbe_trx_rollback(trx, nullptr), 0);
    rs_relh_done(cd_[0], relh);
}

// ---- lookups -------------------------------------------------------------------------------

TEST_F(dbe1trdd, TransactionSeesItsOwnObjectsByNameOthersDoNot) {
    rs_relh_t* created = mkrel(cd_[0], "S", "NEW", 30000);
    rs_relh_t* old = mkrel(cd_[0], "S", "OLD", 31000);
    rs_key_t* key = rs_key_init(cd_[0], "IX", 31005, false, false, false, false, 1);
    rs_viewh_t* view = mkview(cd_[0], "S", "V", 32000);
    dbe_trx_t* a = dbe_trx_begin(user_[0]);
    dbe_trx_t* b = dbe_trx_begin(user_[1]);
    rs_entname_t en = name_of("S", "N");
    ASSERT_EQ(dbe_trx_insertname(a, &en), 0);  // name operations are passed over by lookups
    ASSERT_EQ(dbe_trx_insertrel(a, created), 0);
    ASSERT_EQ(dbe_trx_createindex(a, old, key), 0);
    ASSERT_EQ(dbe_trx_insertview(a, view), 0);
    // OLD was not created by this transaction, so its drop is recorded and cancels nothing. The
    // index created on it just before stays recorded as well, and the lookup of IX below still
    // expects to find it.
    ASSERT_EQ(dbe_trx_deleterel(a, old), 0);
    ASSERT_EQ(dbe_trx_deletename(a, &en), 0);
    ASSERT_EQ(dbe_trx_deletename(a, &en), 0);  // a release of no reservation is an operation of its own

    struct probe {
        const char* schema;
        const char* name;
    };
    // Without schema the name takes the user's schema "S".
    for (probe p : {probe{"S", nullptr}, probe{nullptr, nullptr}}) {
        rs_relh_t* relh = nullptr;
        rs_key_t* k = nullptr;
        rs_viewh_t* vh = nullptr;
        rs_entname_t n = name_of(p.schema, "NEW");
        // The lookups return the very handles that were passed in when the operations were
        // recorded, as the pointer comparisons show.
        EXPECT_TRUE(dbe_trx_findinsertedrel(a, &n, &relh));
        EXPECT_EQ(relh, created);
        EXPECT_FALSE(dbe_trx_findinsertedrel(b, &n, &relh));
        n = name_of(p.schema, "IX");
        EXPECT_TRUE(dbe_trx_findcreatedkey(a, &n, &relh, &k));
        EXPECT_EQ(relh, old);
        EXPECT_EQ(k, key);
        EXPECT_FALSE(dbe_trx_findcreatedkey(b, &n, &relh, &k));
        n = name_of(p.schema, "V");
        EXPECT_TRUE(dbe_trx_findinsertedview(a, &n, &vh));
        EXPECT_EQ(vh, view);
        EXPECT_FALSE(dbe_trx_findinsertedview(b, &n, &vh));
        n = name_of(p.schema, "OLD");
        EXPECT_TRUE(dbe_trx_isdeletedrel(a, &n));
        EXPECT_FALSE(dbe_trx_isdeletedrel(b, &n));
        // OLD is known to the transaction as deleted, which must not make it count as inserted.
        EXPECT_FALSE(dbe_trx_findinsertedrel(a, &n, &relh));
    }
    // Same table name under another schema: the schema takes part in the comparison.
    rs_entname_t other = name_of("OTHER", "NEW");
    rs_relh_t* relh = nullptr;
    EXPECT_FALSE(dbe_trx_findinsertedrel(a, &other, &relh));
    EXPECT_FALSE(dbe_trx_isdeletedview(a, &other));
    // The recorded operations refer to the handles of the test, so both transactions end before
    // the handles are released below.
    ASSERT_EQ(dbe_trx_rollback(a, nullptr), 0);
    ASSERT_EQ(dbe_trx_rollback(b, nullptr), 0);
    rs_viewh_done(cd_[0], view);
    rs_key_done(cd_[0], key);
    rs_relh_done(cd_[0], old);
    rs_relh_done(cd_[0], created);
}

// ---- commit steps --------------------------------------------------------------------------

TEST_F(dbe1trdd, CheckpointIsRefusedWhileAnIndexIsBuilt) {
    rs_relh_t* relh = mkrel(cd_[0], "S", "T", 30000);
    rs_key_t* key = rs_key_init(cd_[0], "I", 30005, false, false, false, false, 1);
    // Enough steps that the first dbe_trx_commit returns DBE_RC_CONT with the build unfinished.
    // With the default of 0 steps the build would be over before the checkpoint could be tried.
    standin.buildsteps = 3 * DBE_TRX_MAXSTEPS;
    long before = dbe_db_getstat(db_)->st_nidxwrites;
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_createindex(trx, relh, key), 0);
    // Recording the index does not raise the count; it goes up only once the commit has started
    // working on it, and falls back when the commit is done.
    EXPECT_EQ(dbe_db_getddopcount(db_), 0);
    ASSERT_EQ(dbe_trx_commit(trx, false, nullptr), DBE_RC_CONT);
    EXPECT_EQ(dbe_db_getddopcount(db_), 1);
    EXPECT_EQ(dbe_db_createcp(db_), DBE_ERR_DDOPACT);
    ASSERT_EQ(commit(trx), 0);
    EXPECT_EQ(dbe_db_getddopcount(db_), 0);
    // Every step that wrote counts as an index write.
    EXPECT_EQ(dbe_db_getstat(db_)->st_nidxwrites - before, 3 * DBE_TRX_MAXSTEPS);
    EXPECT_EQ(dbe_db_createcp(db_), 0);
    rs_key_done(cd_[0], key);
    rs_relh_done(cd_[0], relh);
}

TEST_F(dbe1trdd, RollbackDuringABuildReleasesTheCount) {
    rs_relh_t* relh = mkrel(cd_[0], "S", "T", 30000);
    rs_key_t* key = rs_key_init(cd_[0], "I", 30005, false, false, false, false, 1);
    standin.buildsteps = 3 * DBE_TRX_MAXSTEPS;
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_createindex(trx, relh, key), 0);
    ASSERT_EQ(dbe_trx_commit(trx, false, nullptr), DBE_RC_CONT);
    EXPECT_EQ(dbe_db_getddopcount(db_), 1);
    // Rolls back between two commit steps. The unfinished machine must be freed on this path too,
    // which TearDown checks through the open count.
    ASSERT_EQ(dbe_trx_rollback(trx, nullptr), 0);
    EXPECT_EQ(dbe_db_getddopcount(db_), 0);
    EXPECT_FALSE(rs_relh_isddop(cd_[0], relh));
    EXPECT_EQ(nrecords(DBE_LOGREC_ABORTTRX), 1);
    rs_key_done(cd_[0], key);
    rs_relh_done(cd_[0], relh);
}

// Runs one failing build and two failing drops. In each the commit must return the machine's own
// code, write one abort record, give back the active operation count and clear the relation's
// mark.
TEST_F(dbe1trdd, FailedBuildOrDropEndsTheTransactionAborted) {
    struct kase {
        bool drop;
        int result;
    };
    // A drop's 10039 is a failure like any other, not the end of the key.
    for (kase k : {kase{false, DBE_ERR_UNIQUE}, kase{true, DBE_ERR_ASSERT}, kase{true, DBE_ERR_FAILED}}) {
        SCOPED_TRACE(k.result);
        standin.buildresult = k.drop ? DBE_RC_END : k.result;
        standin.dropresult = k.drop ? k.result : DBE_RC_END;
        // The drop answers DBE_RC_CONT twice before it fails, so the failure hits a drop already
        // under way.
        standin.dropsteps = 2;
        long relid = 30000 + 100 * static_cast<long>(standin.built.size() + standin.dropped.size());
        rs_relh_t* relh = mkrel(cd_[0], "S", "T", relid, true);
        // The extra link is for the buffer's hold on the handle; the test keeps its own and gives
        // that back at the end of the round.
        rs_relh_link(cd_[0], relh);
        ASSERT_EQ(rs_rbuf_addrelh(nullptr, rbuf(), relh), 1);
        // This key belongs to the relation, so unlike keys made with rs_key_init in other tests it
        // is not freed here.
        rs_key_t* key = rs_relh_keybyid(cd_[0], relh, relid + 2);
        long aborts = nrecords(DBE_LOGREC_ABORTTRX);
        dbe_trx_t* trx = dbe_trx_begin(user_[0]);
        ASSERT_EQ(k.drop ? dbe_trx_dropindex(trx, relh, key) : dbe_trx_createindex(trx, relh, key), 0);
        EXPECT_EQ(commit(trx), k.result);
        EXPECT_EQ(nrecords(DBE_LOGREC_ABORTTRX), aborts + 1);
        EXPECT_EQ(dbe_db_getddopcount(db_), 0);
        EXPECT_FALSE(rs_relh_isddop(cd_[0], relh));
        // A drop that had begun marked the key dropped: the buffered handle
        // goes, so the relation is loaded again as it stands.
        EXPECT_EQ(rbufstate("S", "T"), k.drop ? RSRBUF_EXISTS : RSRBUF_BUFFERED);
        rs_entname_t en = name_of("S", "T");
        // Every round uses the name "S"."T", so it must leave the buffer before the next relation
        // is added.
        ASSERT_EQ(rs_rbuf_removerel(nullptr, rbuf(), &en), 1);
        rs_relh_done(cd_[0], relh);
    }
}

TEST_F(dbe1trdd, DropTableDeletesEveryKeyAndCountsTheWrites) {
    rs_relh_t* relh = mkrel(cd_[0], "S", "T", 30000, true);
    rs_relh_link(cd_[0], relh);
    ASSERT_EQ(rs_rbuf_addrelh(nullptr, rbuf(), relh), 1);
    standin.dropsteps = 4;
    long before = dbe_db_getstat(db_)->st_nidxwrites;
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_deleterel(trx, relh), 0);
    ASSERT_EQ(commit(trx), 0);
    // Both keys go, the clustering key first; the comparison fixes the order as well as the ids.
    EXPECT_EQ(standin.dropped, (std::vector<long>{30001, 30002}));
    EXPECT_TRUE(rs_relh_isdropped(cd_[0], relh));
    // Two keys with 4 writing steps each: 2 * 4 = 8.
    EXPECT_EQ(dbe_db_getstat(db_)->st_nidxwrites - before, 8);
    EXPECT_EQ(rbufstate("S", "T"), RSRBUF_NOTEXIST);
    // Taking the list hands it to the caller, who frees it with dbe_relidlist_done. The database
    // keeps none, so the second take gives null.
    dbe_relidlist_t* dropped = dbe_db_takedroppedrelids(db_);
    ASSERT_NE(dropped, nullptr);
    ASSERT_EQ(dropped->rl_n, 1);
    EXPECT_EQ(dropped->rl_ids[0], 30000);
    dbe_relidlist_done(dropped);
    EXPECT_EQ(dbe_db_takedroppedrelids(db_), nullptr);
    rs_relh_done(cd_[0], relh);
}

// ---- apply and undo ------------------------------------------------------------------------

// One transaction creates a table, a view and a sequence, drops an index and
// another sequence; then it commits or rolls back.
TEST_F(dbe1trdd, RelationBufferAndSequenceSetAfterCommitAndAfterRollback) {
    for (bool committed : {true, false}) {
        SCOPED_TRACE(committed);
        reserve("T", 30000);
        reserve("V", 32000, RSRBUF_ENTITY_VIEW);
        reserve("Q", 40000, 4);
        rs_relh_t* relh = mkrel(cd_[0], "S", "T", 30000);
        // Made with the secondary key so that there is an index, 31002, to drop while the table
        // stays.
        rs_relh_t* old = mkrel(cd_[0], "S", "OLD", 31000, true);
        rs_relh_link(cd_[0], old);
        ASSERT_EQ(rs_rbuf_addrelh(nullptr, rbuf(), old), 1);
        rs_key_t* key = rs_relh_keybyid(cd_[0], old, 31002);
        rs_viewh_t* view = mkview(cd_[0], "S", "V", 32000);
        rs_entname_t q = name_of("S", "Q");
        rs_entname_t r = name_of("S", "R");
        // The sequence must already be in the set, or dbe_trx_dropseq would refuse it with
        // DBE_ERR_SEQNOTEXIST.
        ASSERT_EQ(dbe_seqset_insert(dbe_db_getseqset(db_), 41000, nullptr), 0);

        dbe_trx_t* trx = dbe_trx_begin(user_[0]);
        ASSERT_EQ(dbe_trx_insertrel(trx, relh), 0);
        ASSERT_EQ(dbe_trx_insertview(trx, view), 0);
        ASSERT_EQ(dbe_trx_createseq(trx, 40000, &q, true), 0);
        ASSERT_EQ(dbe_trx_dropseq(trx, 41000, &r, false), 0);
        ASSERT_EQ(dbe_trx_dropindex(trx, old, key), 0);
        // Until the transaction ends the dropped sequence stays in the set with its drop counted.
        // A commit then removes it, and a rollback takes the count back to 0.
        EXPECT_EQ(dbe_seqset_find(dbe_db_getseqset(db_), 41000)->seq_ndrop, 1);
        EXPECT_TRUE(rs_relh_isddop(cd_[0], old));
        if (committed) {
            ASSERT_EQ(commit(trx), 0);
        } else {
            ASSERT_EQ(dbe_trx_rollback(trx, nullptr), 0);
        }
        long id = 0;
        rs_entname_t v = name_of("S", "V");
        dbe_seqset_t* ss = dbe_db_getseqset(db_);
        if (committed) {
            // The new table is known by name and id, but its handle is not in the buffer.
            EXPECT_EQ(rbufstate("S", "T", &id), RSRBUF_EXISTS);
            EXPECT_EQ(id, 30000);
            EXPECT_EQ(rs_rbuf_findview(nullptr, rbuf(), &v, nullptr, &id), RSRBUF_EXISTS);
            EXPECT_EQ(id, 32000);
            EXPECT_NE(dbe_seqset_find(ss, 40000), nullptr);
            EXPECT_EQ(dbe_seqset_find(ss, 41000), nullptr);
            // The changed relation is loaded again; its key was dropped.
            EXPECT_EQ(rbufstate("S", "OLD"), RSRBUF_EXISTS);
            EXPECT_TRUE(rs_key_isdropped(cd_[0], key));
            EXPECT_EQ(standin.dropped, std::vector<long>{31002});
        } else {
            // The reservations went: the names can be taken again.
            EXPECT_EQ(rbufstate("S", "T"), RSRBUF_NOTEXIST);
            EXPECT_EQ(rs_rbuf_findview(nullptr, rbuf(), &v, nullptr, nullptr), RSRBUF_NOTEXIST);
            // Reserving succeeds only if the rollback released the reservation made at the start
            // of the round. It leaves a new one, which the clean-up removes.
            EXPECT_EQ(rs_rbuf_reservename(nullptr, rbuf(), &q, 4, 40000), 1);
            EXPECT_EQ(dbe_seqset_find(ss, 40000), nullptr);
            ASSERT_NE(dbe_seqset_find(ss, 41000), nullptr);
            EXPECT_EQ(dbe_seqset_find(ss, 41000)->seq_ndrop, 0);
            EXPECT_EQ(rbufstate("S", "OLD"), RSRBUF_BUFFERED);
            EXPECT_FALSE(rs_key_isdropped(cd_[0], key));
            EXPECT_FALSE(rs_relh_isddop(cd_[0], old));
        }
        // Creating a table starts no key build in either outcome; only dbe_trx_createindex does
        // that in these tests.
        EXPECT_EQ(standin.built.size(), 0u);

        // Clean slate for the next round.
        rs_rbuf_releaseallnames(nullptr, rbuf());
        // Which names are still in the buffer depends on the outcome of the round, so the results
        // of the removals are ignored.
        for (const char* n : {"T", "OLD"}) {
            rs_entname_t en = name_of("S", n);
            (void)rs_rbuf_removerel(nullptr, rbuf(), &en);
        }
        (void)rs_rbuf_removeview(nullptr, rbuf(), &v);
        (void)dbe_seqset_delete(ss, 40000, nullptr);
        (void)dbe_seqset_delete(ss, 41000, nullptr);
        // The second round expects its lists to start empty.
        standin = standin_state{};
        rs_viewh_done(cd_[0], view);
        rs_relh_done(cd_[0], old);
        rs_relh_done(cd_[0], relh);
    }
}

TEST_F(dbe1trdd, RenameAlterAndDropViewAfterCommitAndAfterRollback) {
    for (bool committed : {true, false}) {
        SCOPED_TRACE(committed);
        rs_relh_t* old = mkrel(cd_[0], "S", "OLD", 31000);
        rs_relh_t* alt = mkrel(cd_[0], "S", "ALT", 34000);
        for (rs_relh_t* r : {old, alt}) {
            rs_relh_link(cd_[0], r);
            ASSERT_EQ(rs_rbuf_addrelh(nullptr, rbuf(), r), 1);
        }
        rs_viewh_t* view = mkview(cd_[0], "S", "W", 33000);
        rs_viewh_link(cd_[0], view);
        ASSERT_EQ(rs_rbuf_addviewh(nullptr, rbuf(), view), 1);
        rs_viewh_t* tmp = mkview(cd_[0], "S", "X", 35000);
        // Reserved with the id of OLD, 31000, because a rename keeps the id of the relation.
        reserve("NEW", 31000);
        rs_entname_t newname = name_of("S", "NEW");
        long alters = nrecords(DBE_LOGREC_ALTERTABLE);
        long renames = nrecords(DBE_LOGREC_RENAMETABLE);

        dbe_trx_t* trx = dbe_trx_begin(user_[0]);
        ASSERT_EQ(dbe_trx_renamerel(trx, old, &newname), 0);
        ASSERT_EQ(dbe_trx_alterrel(trx, alt, true), 0);
        dbe_trx_alterrelprops(trx, alt);
        // The call above is made without looking at a result, so a failure would have to show in
        // the transaction's error code.
        EXPECT_EQ(dbe_trx_geterrcode(trx), 0);
        ASSERT_EQ(dbe_trx_deleteview(trx, view), 0);
        // A view created and dropped by the transaction leaves nothing.
        ASSERT_EQ(dbe_trx_insertview(trx, tmp), 0);
        ASSERT_EQ(dbe_trx_deleteview(trx, tmp), 0);
        // Rename, alter, property change and the drop of W make 4. The view X was created and
        // dropped again and adds nothing.
        EXPECT_EQ(dbe_trdd_nops(dbe_trx_gettrdd(trx)), 4);
        // The alter and the property change write one record each, both of the same type.
        EXPECT_EQ(nrecords(DBE_LOGREC_ALTERTABLE), alters + 2);
        EXPECT_EQ(nrecords(DBE_LOGREC_RENAMETABLE), renames + 1);
        // Alter and property changes count as pending operations; a rename
        // does not.
        EXPECT_TRUE(rs_relh_isddop(cd_[0], alt));
        EXPECT_FALSE(rs_relh_isddop(cd_[0], old));
        rs_entname_t w = name_of("S", "W");
        EXPECT_TRUE(dbe_trx_isdeletedview(trx, &w));
        if (committed) {
            ASSERT_EQ(commit(trx), 0);
        } else {
            ASSERT_EQ(dbe_trx_rollback(trx, nullptr), 0);
        }
        long id = 0;
        if (committed) {
            // The relation keeps its id under the new name; the altered one
            // is loaded again (its old handle is let go); the view is gone.
            EXPECT_EQ(rbufstate("S", "NEW", &id), RSRBUF_EXISTS);
            EXPECT_EQ(id, 31000);
            EXPECT_EQ(rbufstate("S", "OLD"), RSRBUF_NOTEXIST);
            EXPECT_EQ(rbufstate("S", "ALT"), RSRBUF_EXISTS);
            EXPECT_EQ(rs_rbuf_findview(nullptr, rbuf(), &w, nullptr, nullptr), RSRBUF_NOTEXIST);
        } else {
            // Everything as it was, and the new name is free again; the
            // relation whose properties changed is loaded again, as after
            // a commit, since the change may have reached its handle.
            EXPECT_EQ(rbufstate("S", "OLD"), RSRBUF_BUFFERED);
            EXPECT_EQ(rbufstate("S", "ALT"), RSRBUF_EXISTS);
            EXPECT_FALSE(rs_relh_isddop(cd_[0], alt));
            EXPECT_EQ(rs_rbuf_findview(nullptr, rbuf(), &w, nullptr, nullptr), RSRBUF_BUFFERED);
            EXPECT_EQ(rs_rbuf_reservename(nullptr, rbuf(), &newname, RSRBUF_ENTITY_RELATION, 31000), 1);
        }

        rs_rbuf_releaseallnames(nullptr, rbuf());
        // After a commit the relation is found under NEW, after a rollback under OLD, so both are
        // tried and the results ignored.
        for (const char* n : {"OLD", "NEW", "ALT"}) {
            rs_entname_t en = name_of("S", n);
            (void)rs_rbuf_removerel(nullptr, rbuf(), &en);
        }
        (void)rs_rbuf_removeview(nullptr, rbuf(), &w);
        rs_viewh_done(cd_[0], tmp);
        rs_viewh_done(cd_[0], view);
        rs_relh_done(cd_[0], alt);
        rs_relh_done(cd_[0], old);
    }
}

// Both rounds run in one transaction. The first statement is rolled back and must release the
// name, or the reservation in the second round would fail; the second is kept and its table exists
// after the commit.
TEST_F(dbe1trdd, RolledBackStatementReleasesTheNameForALaterOne) {
    rs_entname_t en = name_of("S", "T");
    rs_relh_t* relh = mkrel(cd_[0], "S", "T", 30000);
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    for (int round = 0; round < 2; round++) {
        reserve("T", 30000);
        dbe_trx_stmtbegin(trx);
        ASSERT_EQ(dbe_trx_insertname(trx, &en), 0);
        ASSERT_EQ(dbe_trx_insertrel(trx, relh), 0);
        // The count is 2 in the second round as well, since the rolled back statement left no
        // operations behind.
        EXPECT_EQ(dbe_trdd_nops(dbe_trx_gettrdd(trx)), 2);
        if (round == 0) {
            ASSERT_EQ(dbe_trx_stmtrollback(trx), 0);
            EXPECT_EQ(dbe_trdd_nops(dbe_trx_gettrdd(trx)), 0);
            EXPECT_EQ(rbufstate("S", "T"), RSRBUF_NOTEXIST);
        } else {
            ASSERT_EQ(dbe_trx_stmtcommit(trx, nullptr), 0);
        }
    }
    ASSERT_EQ(commit(trx), 0);
    long id = 0;
    EXPECT_EQ(rbufstate("S", "T", &id), RSRBUF_EXISTS);
    EXPECT_EQ(id, 30000);
    rs_relh_done(cd_[0], relh);
}

TEST_F(dbe1trdd, NoLogWritesNoRecordButKeepsTheOperation) {
    rs_relh_t* relh = mkrel(cd_[0], "S", "T", 30000);
    long before = nrecords(DBE_LOGREC_CREATETABLE_NEW);
    dbe_trx_t* trx = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_setnolog(trx), 1);
    ASSERT_EQ(dbe_trx_insertrel(trx, relh), 0);
    ASSERT_EQ(dbe_trx_createuser(trx), 0);
    ASSERT_EQ(dbe_trx_logrelidctr(trx), 0);
    // Only the table counts as an operation. Creating the user and logging the counter add none,
    // so without the log they leave no trace in the transaction.
    EXPECT_EQ(dbe_trdd_nops(dbe_trx_gettrdd(trx)), 1);
    EXPECT_EQ(nrecords(DBE_LOGREC_CREATETABLE_NEW), before);
    EXPECT_EQ(nrecords(DBE_LOGREC_CREATEUSER), 0);
    ASSERT_EQ(dbe_trx_rollback(trx, nullptr), 0);
    // Switching the log off held for the earlier transaction only; the same two calls now write
    // one record each.
    trx = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_createuser(trx), 0);
    ASSERT_EQ(dbe_trx_logrelidctr(trx), 0);
    EXPECT_EQ(nrecords(DBE_LOGREC_CREATEUSER), 1);
    EXPECT_EQ(nrecords(DBE_LOGREC_INCSYSCTR), 1);
    ASSERT_EQ(commit(trx), 0);
    rs_relh_done(cd_[0], relh);
}

// A drop in a later statement cancels the create; when that statement is
// rolled back the create stands again.
TEST_F(dbe1trdd, RolledBackDropStatementGivesBackTheCreateItCancelled) {
    for (bool rollback : {true, false}) {
        SCOPED_TRACE(rollback);
        // Needed in each round: the commit or the clean-up at the end of the previous one has
        // freed the name.
        reserve("T", 30000);
        rs_entname_t en = name_of("S", "T");
        rs_relh_t* relh = mkrel(cd_[0], "S", "T", 30000);
        rs_key_t* key = rs_key_init(cd_[0], "I", 30005, false, false, false, false, 1);
        dbe_trx_t* trx = dbe_trx_begin(user_[0]);
        dbe_trx_stmtbegin(trx);
        ASSERT_EQ(dbe_trx_insertname(trx, &en), 0);
        ASSERT_EQ(dbe_trx_insertrel(trx, relh), 0);
        ASSERT_EQ(dbe_trx_createindex(trx, relh, key), 0);
        ASSERT_EQ(dbe_trx_stmtcommit(trx, nullptr), 0);
        dbe_trx_stmtbegin(trx);
        ASSERT_EQ(dbe_trx_deleterel(trx, relh), 0);
        ASSERT_EQ(dbe_trx_deletename(trx, &en), 0);
        // The drops work across statements: they cancel operations of a statement already
        // committed within the transaction.
        EXPECT_EQ(dbe_trdd_nops(dbe_trx_gettrdd(trx)), 0);
        rs_relh_t* found = nullptr;
        EXPECT_FALSE(dbe_trx_findinsertedrel(trx, &en, &found));
        if (rollback) {
            ASSERT_EQ(dbe_trx_stmtrollback(trx), 0);
            // Name, relation and index are back, so the commit below builds key 30005 as if the
            // drop had never been made.
            EXPECT_EQ(dbe_trdd_nops(dbe_trx_gettrdd(trx)), 3);
            EXPECT_TRUE(dbe_trx_findinsertedrel(trx, &en, &found));
            EXPECT_TRUE(rs_relh_isddop(cd_[0], relh));
        } else {
            ASSERT_EQ(dbe_trx_stmtcommit(trx, nullptr), 0);
            // The cancel holds: the name is free for the rest of the transaction.
            EXPECT_EQ(rbufstate("S", "T"), RSRBUF_NOTEXIST);
        }
        ASSERT_EQ(commit(trx), 0);
        long id = 0;
        EXPECT_EQ(rbufstate("S", "T", &id), rollback ? RSRBUF_EXISTS : RSRBUF_NOTEXIST);
        EXPECT_EQ(standin.built, rollback ? std::vector<long>{30005} : std::vector<long>{});
        // This constrains only the round in which the drop stood: there the relation must not be
        // left marked as having operations pending.
        EXPECT_FALSE(rs_relh_isddop(cd_[0], relh) && !rollback);
        (void)rs_rbuf_removerel(nullptr, rbuf(), &en);
        rs_rbuf_releaseallnames(nullptr, rbuf());
        // Clears the list of built keys, so that the second round can expect it to be empty.
        standin = standin_state{};
        rs_key_done(cd_[0], key);
        rs_relh_done(cd_[0], relh);
    }
}

}  // namespace

}  // namespace dbe1trdd_test
