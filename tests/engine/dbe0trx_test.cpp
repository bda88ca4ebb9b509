// dbe0trx tests over a real database object and log writer whose records
// are read back: modes and the first change, the error latch, statements
// and their log records, visibility through the transaction buffer,
// commits that write nothing, statement and transaction rollback,
// cardinality deltas, row-lock decisions and bounces, profiling, and the
// sequence value operations with their commit and rollback.
#include "engine/dbe0trx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <algorithm>
#include <string>
#include <vector>

#include "dbe0db_fixture.h"
#include "engine/dbe0seq.h"
#include "engine/dbe0tref.h"
#include "engine/dbe0user.h"
#include "engine/dbe5inde.h"
#include "engine/dbe5isea.h"
#include "engine/dbe6finf.h"
#include "engine/dbe6lmgr.h"
#include "engine/dbe7trxb.h"
#include "services/ssqmem.h"
#include "services/su0error.h"
#include "services/su0prof.h"
#include "types/rs0atype.h"
#include "types/rs0cons.h"
#include "types/rs0aval.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/uti0vai.h"
#include "types/va_testutil.h"

namespace dbe0trx_test {

namespace {

using rec = std::pair<int, std::uint32_t>;

class dbe0trx : public dbe0db_fx::fixture {
protected:
    void SetUp() override {
        dbe0db_fx::fixture::SetUp();
        startusers();
    }
    void TearDown() override {
        stopusers();
        dbe0db_fx::fixture::TearDown();
    }
    void startusers() {
        for (int i = 0; i < 2; i++) {
            cd_[i] = rs_sysi_init();
            rs_sysi_setprof(cd_[i], su_prof_init());
            user_[i] = dbe_user_init(db_, cd_[i], "U");
        }
    }
    void stopusers() {
        for (int i = 0; i < 2; i++) {
            if (user_[i] != nullptr) {
                dbe_user_done(user_[i]);
                su_prof_done(rs_sysi_prof(cd_[i]));
                rs_sysi_setprof(cd_[i], nullptr);
                rs_sysi_done(cd_[i]);
                user_[i] = nullptr;
            }
        }
    }
    void reopenwith(const std::string& extra) {
        stopusers();
        reopen(extra);
        startusers();
    }
    // The records of the log after the first n, without the header.
    std::vector<rec> records(std::size_t from = 0) {
        std::vector<rec> out;
        std::vector<dbe0db_fx::fixture::logrec> all = logrecords();
        for (std::size_t i = from; i < all.size(); i++) {
            if (all[i].type != DBE_LOGREC_HEADER) {
                out.push_back({all[i].type, all[i].trxid});
            }
        }
        return out;
    }
    std::size_t nrecords() { return logrecords().size(); }
    int depth300(int u) {
        return rs_sysi_prof(cd_[u])->p_counters[6].pc_depth;  // counter 300 is the seventh
    }
    // Commits to the end (1009 means call again).
    int commit(dbe_trx_t* trx, su_err_t** p_errh = nullptr) {
        int rc;
        while ((rc = dbe_trx_commit(trx, false, p_errh)) == DBE_RC_CONT) {
        }
        return rc;
    }
    // The statement's commit, then the transaction's: the first failure;
    // a failed statement commit rolls the transaction back.
    int stmtcommit_commit(dbe_trx_t* trx) {
        int rc = dbe_trx_stmtcommit(trx, nullptr);
        if (rc == 0) {
            return commit(trx);
        }
        EXPECT_EQ(dbe_trx_rollback(trx, nullptr), 0);
        return rc;
    }
    // The log record of an inserted row: a tiny v-tuple.
    int loginsert(dbe_trx_t* trx, rs_relh_t* relh) {
        vatest::tuple row(vatest::fields_t{"r"});
        return dbe_trx_logtuple(trx, true, nullptr, nullptr, row.get(), relh, false);
    }
    rs_sysi_t* cd_[2] = {};
    dbe_user_t* user_[2] = {};
};

// A relation handle of the test's own.
struct relh_holder {
    rs_sysi_t* cd;
    rs_relh_t* relh;
    relh_holder(rs_sysi_t* c, long relid, int mode, const char* schema = "S") : cd(c) {
        rs_ttype_t* tt = rs_ttype_create(cd);
        rs_entname_t* en = rs_entname_create(schema, "T");
        relh = rs_relh_init(cd, en, relid, tt);
        rs_relh_setmode(cd, relh, mode);
        rs_entname_free(en);
        rs_ttype_free(cd, tt);
    }
    ~relh_holder() { rs_relh_done(cd, relh); }
    relh_holder(const relh_holder&) = delete;
    relh_holder& operator=(const relh_holder&) = delete;
};

TEST_F(dbe0trx, modes_and_first_change) {
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(dbe_trx_getmode(t), DBE_TRX_UNDECIDED);
    EXPECT_EQ(dbe_user_gettrx(user_[0]), t);
    EXPECT_EQ(dbe_trx_setcheckreads(t), 1);  // early validation is on by default
    EXPECT_EQ(dbe_trx_markwrite(t), 0);
    EXPECT_EQ(dbe_trx_getmode(t), DBE_TRX_CHECKREADS);
    EXPECT_EQ(dbe_trx_setreadonly(t), 0);     // after the first change
    EXPECT_EQ(dbe_trx_setcheckwrites(t), 0);  // the mode is already 3
    EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
    EXPECT_EQ(dbe_user_gettrx(user_[0]), nullptr);

    t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(dbe_trx_setreadonly(t), 1);
    EXPECT_EQ(dbe_trx_markwrite(t), DBE_ERR_TRXREADONLY);
    EXPECT_EQ(dbe_trx_geterrcode(t), DBE_ERR_TRXREADONLY);
    EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);

    reopenwith("[General]\nTransactionEarlyValidate = No\n");
    t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(dbe_trx_setcheckreads(t), 0);
    EXPECT_EQ(dbe_trx_setcheckwritesperstmt(t), 1);
    EXPECT_TRUE(dbe_trx_isstmtreadlevel(t));
    EXPECT_EQ(dbe_trx_setnocheck(t), 1);
    EXPECT_EQ(dbe_trx_getmode(t), DBE_TRX_NOCHECK);
    EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
}

TEST_F(dbe0trx, read_only_database_answers_10041_even_in_mode_1) {
    dbe_db_setreadonly(db_, true);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(dbe_trx_getmode(t), DBE_TRX_READONLY);
    EXPECT_EQ(dbe_trx_setcheckwrites(t), 0);
    EXPECT_EQ(dbe_trx_markwrite(t), DBE_ERR_DBREADONLY);
    su_err_t* err = nullptr;
    EXPECT_EQ(commit(t, &err), DBE_ERR_DBREADONLY);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_DBREADONLY);
    su_err_done(err);
    dbe_db_setreadonly(db_, false);
}

TEST_F(dbe0trx, error_latch_first_wins) {
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(dbe_trx_seterrcode(t, DBE_ERR_UNIQUE), 1);
    EXPECT_EQ(dbe_trx_seterrcode(t, DBE_ERR_LOSTUPDATE), 0);
    // A fatal code after a latched one neither replaces it nor aborts.
    EXPECT_EQ(dbe_trx_setdeadlock(t), DBE_ERR_DEADLOCK);
    EXPECT_EQ(dbe_trx_geterrcode(t), DBE_ERR_UNIQUE);
    EXPECT_EQ(dbe_db_getstat(db_)->st_abortcnt, 0);
    su_err_t* err = nullptr;
    EXPECT_EQ(commit(t, &err), DBE_ERR_UNIQUE);
    su_err_done(err);
    EXPECT_EQ(dbe_db_getstat(db_)->st_abortcnt, 1);
    EXPECT_EQ(depth300(0), 0);  // stopped on the error return too
}

TEST_F(dbe0trx, deadlock_aborts_at_once_and_commit_returns_it) {
    relh_holder r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    std::size_t n0 = nrecords();
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    dbe_trx_stmtbegin(t);
    ASSERT_EQ(loginsert(t, r.relh), 0);
    ss_int4_t id = dbe_trx_gettrxid(t);
    ss_int4_t stmt = dbe_trx_getstmttrxid(t);
    EXPECT_EQ(dbe_trx_setdeadlock(t), DBE_ERR_DEADLOCK);
    // Aborted at once: the statement and the transaction are logged as aborted.
    EXPECT_EQ(records(n0), (std::vector<rec>{{DBE_LOGREC_INSTUPLENOBLOBS, stmt},
                                             {DBE_LOGREC_ABORTSTMT, stmt},
                                             {DBE_LOGREC_ABORTTRX, id}}));
    ss_int4_t cn = 0, owner = 0;
    EXPECT_EQ(dbe_trxbuf_gettrxstate(dbe_db_gettrxbuf(db_), id, &cn, &owner), DBE_TRXST_ABORT);
    dbe_trx_stmtbegin(t);  // nothing after a fatal abort
    EXPECT_FALSE(dbe_trx_isstmtactive(t));
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_trx_commit(t, false, &err), DBE_ERR_DEADLOCK);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_DEADLOCK);
    su_err_done(err);
    EXPECT_EQ(records(n0).size(), 3u);  // nothing more
    EXPECT_EQ(dbe_db_getstat(db_)->st_rollbcnt, 1);
    EXPECT_EQ(depth300(0), 0);
}

TEST_F(dbe0trx, empty_and_nolog_commits_write_nothing) {
    std::size_t n0 = nrecords();
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    dbe_trx_stmtbegin(t);
    EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    EXPECT_EQ(commit(t), 0);
    EXPECT_EQ(records(n0), std::vector<rec>{});
    EXPECT_EQ(dbe_db_getstat(db_)->st_rdonlycnt, 1);
    EXPECT_EQ(dbe_db_getstat(db_)->st_commitcnt, 1);
    EXPECT_EQ(depth300(0), 0);

    relh_holder r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(dbe_trx_setnolog(t), 1);
    dbe_trx_stmtbegin(t);
    ASSERT_EQ(loginsert(t, r.relh), 0);
    EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    EXPECT_EQ(commit(t), 0);
    EXPECT_EQ(records(n0), std::vector<rec>{});
    EXPECT_EQ(dbe_db_getstat(db_)->st_rdonlycnt, 1);
    EXPECT_EQ(dbe_db_getstat(db_)->st_commitcnt, 2);
}

TEST_F(dbe0trx, statements_records_and_visibility) {
    relh_holder r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    std::size_t n0 = nrecords();
    dbe_trxbuf_t* tb = dbe_db_gettrxbuf(db_);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    dbe_trx_t* other = dbe_trx_begin(user_[1]);
    ss_int4_t id = dbe_trx_gettrxid(t);
    EXPECT_EQ(dbe_trx_getstmttrxid(t), id);
    // A statement commit with no statement open changes nothing.
    ASSERT_EQ(dbe_trx_markwrite(t), 0);
    ss_uint4_t nbuf = dbe_trxbuf_getcount(tb);
    EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    EXPECT_EQ(dbe_trxbuf_getcount(tb), nbuf);

    dbe_trx_stmtbegin(t);
    ss_int4_t s1 = dbe_trx_getstmttrxid(t);
    EXPECT_NE(s1, id);
    ASSERT_EQ(loginsert(t, r.relh), 0);
    EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    EXPECT_FALSE(dbe_trx_isstmtactive(t));

    dbe_trx_stmtbegin(t);
    ss_int4_t s2 = dbe_trx_getstmttrxid(t);
    ASSERT_EQ(loginsert(t, r.relh), 0);
    EXPECT_EQ(dbe_trx_stmtrollback(t), 0);

    // While running: the writer's ids read as active, the rolled-back
    // statement as aborted.
    ss_int4_t cn = 0, owner = 0;
    EXPECT_EQ(dbe_trxbuf_gettrxstate(tb, s1, &cn, &owner), DBE_TRXST_BEGIN);
    EXPECT_EQ(dbe_trxbuf_gettrxstate(tb, s2, &cn, &owner), DBE_TRXST_ABORT);

    dbe_trx_stmtbegin(t);
    ss_int4_t s3 = dbe_trx_getstmttrxid(t);
    ASSERT_EQ(loginsert(t, r.relh), 0);
    // Commit closes the open statement first.
    EXPECT_EQ(commit(t), 0);
    EXPECT_EQ(records(n0), (std::vector<rec>{{DBE_LOGREC_INSTUPLENOBLOBS, s1},
                                             {DBE_LOGREC_COMMITSTMT, id},
                                             {DBE_LOGREC_INSTUPLENOBLOBS, s2},
                                             {DBE_LOGREC_ABORTSTMT, s2},
                                             {DBE_LOGREC_INSTUPLENOBLOBS, s3},
                                             {DBE_LOGREC_COMMITSTMT, id},
                                             {DBE_LOGREC_COMMITTRX, id}}));
    EXPECT_EQ(dbe_trxbuf_gettrxstate(tb, s1, &cn, &owner), DBE_TRXST_COMMIT);
    EXPECT_EQ(owner, id);
    EXPECT_EQ(dbe_trxbuf_gettrxstate(tb, s3, &cn, &owner), DBE_TRXST_COMMIT);
    EXPECT_EQ(dbe_trxbuf_gettrxstate(tb, s2, &cn, &owner), DBE_TRXST_ABORT);
    // A committed value is newer than the read level of the transaction
    // that began before it, and within the read level of one that begins now.
    EXPECT_EQ(dbe_trxbuf_gettrxstate(tb, s1, &cn, &owner), DBE_TRXST_COMMIT);
    EXPECT_GT(cn, 0);
    EXPECT_LT(dbe_trx_getreadlevel(other), cn);
    dbe_trx_t* later = dbe_trx_begin(user_[0]);
    EXPECT_GE(dbe_trx_getreadlevel(later), cn);
    EXPECT_EQ(dbe_trx_rollback(later, nullptr), 0);
    EXPECT_EQ(dbe_trx_rollback(other, nullptr), 0);
    EXPECT_EQ(dbe_db_getstat(db_)->st_stmtcnt, 4);  // three statements and the validation
    EXPECT_EQ(depth300(0), 0);
}

TEST_F(dbe0trx, rollback_marks_everything_aborted) {
    relh_holder r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    std::size_t n0 = nrecords();
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ss_int4_t id = dbe_trx_gettrxid(t);
    dbe_trx_stmtbegin(t);
    ss_int4_t s1 = dbe_trx_getstmttrxid(t);
    ASSERT_EQ(loginsert(t, r.relh), 0);
    EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
    EXPECT_EQ(records(n0), (std::vector<rec>{{DBE_LOGREC_INSTUPLENOBLOBS, s1},
                                             {DBE_LOGREC_COMMITSTMT, id},
                                             {DBE_LOGREC_ABORTTRX, id}}));
    ss_int4_t cn = 0, owner = 0;
    EXPECT_EQ(dbe_trxbuf_gettrxstate(dbe_db_gettrxbuf(db_), s1, &cn, &owner), DBE_TRXST_ABORT);
    EXPECT_EQ(dbe_db_getstat(db_)->st_rollbcnt, 1);
}

TEST_F(dbe0trx, latched_error_fails_the_statement_only) {
    relh_holder r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    std::size_t n0 = nrecords();
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ss_int4_t id = dbe_trx_gettrxid(t);
    dbe_trx_stmtbegin(t);
    ss_int4_t s1 = dbe_trx_getstmttrxid(t);
    ASSERT_EQ(loginsert(t, r.relh), 0);
    EXPECT_EQ(dbe_trx_seterrcode(t, DBE_ERR_UNIQUE), 1);
    EXPECT_EQ(loginsert(t, r.relh), DBE_ERR_UNIQUE);  // row operations return the latch
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_trx_stmtcommit(t, &err), DBE_ERR_UNIQUE);
    su_err_done(err);
    EXPECT_EQ(dbe_trx_geterrcode(t), 0);  // cleared: the transaction goes on
    dbe_trx_stmtbegin(t);
    ss_int4_t s2 = dbe_trx_getstmttrxid(t);
    ASSERT_EQ(loginsert(t, r.relh), 0);
    EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    EXPECT_EQ(commit(t), 0);
    EXPECT_EQ(records(n0), (std::vector<rec>{{DBE_LOGREC_INSTUPLENOBLOBS, s1},
                                             {DBE_LOGREC_ABORTSTMT, s1},
                                             {DBE_LOGREC_INSTUPLENOBLOBS, s2},
                                             {DBE_LOGREC_COMMITSTMT, id},
                                             {DBE_LOGREC_COMMITTRX, id}}));
}

// A code latched outside any statement is the transaction's: the next
// statement fails at its commit with it, and so does the commit.  The
// statement-commit call without an open statement keeps it as well.
TEST_F(dbe0trx, latched_error_before_the_statement_fails_the_commit) {
    relh_holder r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    for (bool withstmt : {true, false}) {
        SCOPED_TRACE(withstmt ? "a statement after the latch" : "no statement open");
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(loginsert(t, r.relh), 0);
        EXPECT_EQ(dbe_trx_seterrcode(t, DBE_ERR_UNIQUE), 1);
        if (withstmt) {
            dbe_trx_stmtbegin(t);
        }
        su_err_t* err = nullptr;
        EXPECT_EQ(dbe_trx_stmtcommit(t, &err), DBE_ERR_UNIQUE);
        su_err_done(err);
        EXPECT_EQ(dbe_trx_geterrcode(t), DBE_ERR_UNIQUE);
        EXPECT_EQ(commit(t), DBE_ERR_UNIQUE);
    }
}

TEST_F(dbe0trx, cardinality_deltas) {
    relh_holder r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    rs_relh_setcarddata(cd_[0], r.relh, 10, 1000);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    long rows = 0, bytes = 0;
    dbe_trx_stmtbegin(t);
    dbe_trx_insrowcard(t, r.relh, 50);
    dbe_trx_insrowcard(t, r.relh, 30);
    dbe_trx_getrelcardinal(t, r.relh, &rows, &bytes);
    EXPECT_EQ(rows, 10);  // the open statement's own rows are not seen yet
    EXPECT_EQ(bytes, 1000);
    EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    dbe_trx_getrelcardinal(t, r.relh, &rows, &bytes);
    EXPECT_EQ(rows, 12);
    EXPECT_EQ(bytes, 1080);
    dbe_trx_stmtbegin(t);
    dbe_trx_delrowcard(t, r.relh, 50);
    EXPECT_EQ(dbe_trx_stmtrollback(t), 0);  // dropped
    dbe_trx_delrowcard(t, r.relh, 30);       // no statement: the transaction's
    dbe_trx_getrelcardinal(t, r.relh, &rows, &bytes);
    EXPECT_EQ(rows, 11);
    EXPECT_EQ(bytes, 1050);
    EXPECT_EQ(rs_relh_ntuples(cd_[0], r.relh), 10);
    EXPECT_EQ(commit(t), 0);
    EXPECT_EQ(rs_relh_ntuples(cd_[0], r.relh), 11);
    EXPECT_EQ(rs_relh_nbytes(cd_[0], r.relh), 1050);

    t = dbe_trx_begin(user_[0]);
    dbe_trx_insrowcard(t, r.relh, 5);
    EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
    EXPECT_EQ(rs_relh_ntuples(cd_[0], r.relh), 11);
}

// Statements counting into two relations in turn: a committed one reaches
// both, a rolled-back one neither (also a relation only it touched), a
// commit takes the open statement's share, and a transaction freed with a
// statement open keeps none of it.
TEST_F(dbe0trx, cardinality_deltas_of_statements_over_two_relations) {
    relh_holder a(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    relh_holder b(cd_[0], 20001, RS_RELMODE_OPTIMISTIC);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    long rows = 0, bytes = 0;
    dbe_trx_stmtbegin(t);
    for (int i = 0; i < 3; i++) {
        dbe_trx_insrowcard(t, a.relh, 10);
        dbe_trx_insrowcard(t, b.relh, 100);
    }
    EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    dbe_trx_stmtbegin(t);
    dbe_trx_insrowcard(t, b.relh, 7);
    dbe_trx_delrowcard(t, a.relh, 10);
    EXPECT_EQ(dbe_trx_stmtrollback(t), 0);
    relh_holder c(cd_[0], 20002, RS_RELMODE_OPTIMISTIC);
    dbe_trx_stmtbegin(t);
    dbe_trx_insrowcard(t, c.relh, 1);
    EXPECT_EQ(dbe_trx_stmtrollback(t), 0);
    dbe_trx_stmtbegin(t);
    dbe_trx_insrowcard(t, a.relh, 1);
    EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    dbe_trx_getrelcardinal(t, a.relh, &rows, &bytes);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(bytes, 31);
    dbe_trx_getrelcardinal(t, b.relh, &rows, &bytes);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(bytes, 300);
    dbe_trx_stmtbegin(t);
    dbe_trx_insrowcard(t, a.relh, 1000);
    EXPECT_EQ(commit(t), 0);  // the open statement commits with it
    EXPECT_EQ(rs_relh_ntuples(cd_[0], a.relh), 5);
    EXPECT_EQ(rs_relh_nbytes(cd_[0], a.relh), 1031);
    EXPECT_EQ(rs_relh_ntuples(cd_[0], b.relh), 3);
    EXPECT_EQ(rs_relh_ntuples(cd_[0], c.relh), 0);

    t = dbe_trx_begin(user_[0]);
    dbe_trx_stmtbegin(t);
    dbe_trx_insrowcard(t, c.relh, 5);
    dbe_trx_freenoend(t);
    EXPECT_EQ(rs_relh_ntuples(cd_[0], c.relh), 0);
}

TEST_F(dbe0trx, needslock_table) {
    relh_holder opt(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    relh_holder pes(cd_[0], 20001, RS_RELMODE_PESSIMISTIC);
    relh_holder mm(cd_[0], 20002, RS_RELMODE_MAINMEMORY);
    relh_holder sys(cd_[0], 9999, RS_RELMODE_PESSIMISTIC);
    relh_holder sysschema(cd_[0], 20003, RS_RELMODE_PESSIMISTIC, "_SYSTEM");
    long pess = 0, optto = 0;
    dbe_db_getlockwaittimeouts(db_, &pess, &optto);
    struct {
        const char* what;
        int trxmode;  // -1: the no-transaction marker
        rs_relh_t* relh;
        int lockmode;
        int e_needs;
        long e_timeout;
        bool e_bounce;
    } cases[] = {
        {"no transaction", -1, pes.relh, LOCK_X, 0, 0, true},
        {"no check", DBE_TRX_NOCHECK, pes.relh, LOCK_X, 0, 0, true},
        {"read-only", DBE_TRX_READONLY, pes.relh, LOCK_X, 0, 0, true},
        {"system id", DBE_TRX_UNDECIDED, sys.relh, LOCK_X, 0, 0, true},
        {"system schema", DBE_TRX_UNDECIDED, sysschema.relh, LOCK_X, 0, 0, true},
        {"main memory", DBE_TRX_UNDECIDED, mm.relh, LOCK_X, 0, 0, true},
        {"pessimistic S", DBE_TRX_UNDECIDED, pes.relh, LOCK_S, 1, pess, false},
        {"pessimistic X", DBE_TRX_UNDECIDED, pes.relh, LOCK_X, 1, pess, false},
        {"optimistic S", DBE_TRX_UNDECIDED, opt.relh, LOCK_S, 0, 0, true},
        {"optimistic U", DBE_TRX_UNDECIDED, opt.relh, LOCK_U, 1, optto, true},
        {"optimistic X", DBE_TRX_UNDECIDED, opt.relh, LOCK_X, 1, optto, true},
    };
    for (const auto& c : cases) {
        dbe_trx_t* t = c.trxmode < 0 ? dbe_trx_notrx() : dbe_trx_begin(user_[0]);
        if (c.trxmode == DBE_TRX_NOCHECK) {
            dbe_trx_setnocheck(t);
        } else if (c.trxmode == DBE_TRX_READONLY) {
            dbe_trx_setreadonly(t);
        }
        long timeout = 0;
        bool bounce = false;
        EXPECT_EQ(dbe_trx_needslock(t, c.relh, c.lockmode, &timeout, &bounce), c.e_needs) << c.what;
        EXPECT_EQ(bounce, c.e_bounce) << c.what;
        if (c.e_needs) {
            EXPECT_EQ(timeout, c.e_timeout) << c.what;
        }
        if (c.trxmode >= 0) {
            EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
        }
    }
    // Without early validation an optimistic update takes no lock.
    reopenwith("[General]\nTransactionEarlyValidate = No\n");
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    long timeout = 0;
    bool bounce = false;
    EXPECT_EQ(dbe_trx_needslock(t, opt.relh, LOCK_X, &timeout, &bounce), 0);
    EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
}

TEST_F(dbe0trx, optimistic_bounce_takes_no_lock) {
    relh_holder r(cd_[0], 20001, RS_RELMODE_PESSIMISTIC);
    rs_key_t* k = rs_key_init(cd_[0], "K", 30, true, true, true, false, 2);
    ss_byte_t idbuf[VA_LONGBUFSIZE];
    rs_key_addpart(cd_[0], k, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(idbuf), 30));
    rs_key_addpart(cd_[0], k, 1, RS_ATTRKIND_USER, true, 0, nullptr);
    rs_relh_addkey(cd_[0], r.relh, k);
    vatest::tuple kv(vatest::fields_t{"k", "a"});
    dbe_tref_t* tref = dbe_tref_init();
    dbe_tref_initfromkey(cd_[0], tref, k, kv.get(), 1);

    dbe_trx_t* holder = dbe_trx_begin(user_[0]);
    dbe_trx_t* bouncer = dbe_trx_begin(user_[1]);
    EXPECT_EQ(dbe_trx_locktuple(holder, r.relh, tref, LOCK_X, 0, false), LOCK_OK);
    dbe_lmgr_counts_t before;
    dbe_lmgr_getcounts(dbe_db_getlockmgr(db_), &before);
    EXPECT_EQ(dbe_trx_locktuple(bouncer, r.relh, tref, LOCK_X, 0, true), LOCK_TIMEOUT);
    dbe_lmgr_counts_t after;
    dbe_lmgr_getcounts(dbe_db_getlockmgr(db_), &after);
    EXPECT_EQ(after.lc_active, before.lc_active);  // the test took nothing
    // Without the bounce the request is refused as well (the caller then
    // aborts with 10031); a read-only transaction takes no lock at all.
    EXPECT_EQ(dbe_trx_locktuple(bouncer, r.relh, tref, LOCK_X, 0, false), LOCK_TIMEOUT);
    dbe_trx_setreadonly(bouncer);
    EXPECT_EQ(dbe_trx_locktuple(bouncer, r.relh, tref, LOCK_X, 0, false), LOCK_OK);
    // The end step releases the holder's lock.
    EXPECT_EQ(commit(holder), 0);
    dbe_trx_t* third = dbe_trx_begin(user_[0]);
    EXPECT_EQ(dbe_trx_locktuple(third, r.relh, tref, LOCK_X, 0, false), LOCK_OK);
    EXPECT_EQ(dbe_trx_rollback(third, nullptr), 0);
    EXPECT_EQ(dbe_trx_rollback(bouncer, nullptr), 0);
    dbe_tref_done(tref);
}

TEST_F(dbe0trx, freenoend_frees_without_ending) {
    relh_holder r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    long nact0 = 0, nval0 = 0;
    dbe_gtrs_getlengths(dbe_db_getgtrs(db_), &nact0, &nval0);
    std::size_t n0 = nrecords();
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ss_int4_t id = dbe_trx_gettrxid(t);
    EXPECT_EQ(dbe_trx_lock(t, 1, 42, LOCK_X, 0), LOCK_OK);
    dbe_trx_insrowcard(t, r.relh, 10);
    EXPECT_NE(dbe_trx_getmmitrx(t), nullptr);
    EXPECT_EQ(dbe_trx_getmmitrx(t), dbe_trx_getmmitrx(t));
    dbe_trx_freenoend(t);
    long nact = 0, nval = 0;
    dbe_gtrs_getlengths(dbe_db_getgtrs(db_), &nact, &nval);
    EXPECT_EQ(nact, nact0);
    EXPECT_NE(dbe_trxbuf_find(dbe_db_gettrxbuf(db_), id), nullptr);
    EXPECT_EQ(records(n0), std::vector<rec>{});  // no end record
    EXPECT_EQ(dbe_db_getstat(db_)->st_commitcnt + dbe_db_getstat(db_)->st_abortcnt +
                  dbe_db_getstat(db_)->st_rollbcnt,
              0);
    EXPECT_EQ(rs_relh_ntuples(cd_[0], r.relh), 0);  // deltas discarded
    dbe_trx_t* u = dbe_trx_begin(user_[1]);
    EXPECT_EQ(dbe_trx_lock(u, 1, 42, LOCK_X, 0), LOCK_OK);  // the lock went
    EXPECT_EQ(dbe_trx_rollback(u, nullptr), 0);
}

int g_logfailures = 0;
void count_logfailure(void*) { g_logfailures++; }

TEST_F(dbe0trx, full_disk_at_commit_is_reported_and_aborts) {
    relh_holder r(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    dbe_seqset_t* ss = dbe_seqset_init();
    ASSERT_EQ(dbe_seqset_insert(ss, 5, nullptr), 0);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    dbe_trx_stmtbegin(t);
    ASSERT_EQ(loginsert(t, r.relh), 0);
    ASSERT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    ASSERT_EQ(dbe_seq_next(ss, t, 5, true, nullptr, nullptr, nullptr), 0);
    ss_int4_t id = dbe_trx_gettrxid(t);
    dbe_log_t* log = dbe_db_getlog(db_);
    ASSERT_NE(log, nullptr);
    g_logfailures = 0;
    dbe_log_setfailurecallback(log, count_logfailure, nullptr);
    ASSERT_TRUE(dbe_faulthooks::watch_file("t0001.log"));
    dbe_faulthooks::g.fail_writes = true;
    su_err_t* err = nullptr;
    int rc = commit(t, &err);
    dbe_faulthooks::g.fail_writes = false;
    // Not acknowledged: the forced COMMITTRX did not reach the disk.
    EXPECT_EQ(rc, DBE_ERR_LOGWRITEFAILURE);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_LOGWRITEFAILURE);
    su_err_done(err);
    EXPECT_EQ(g_logfailures, 1);
    EXPECT_EQ(dbe_db_getstat(db_)->st_abortcnt, 1);
    EXPECT_EQ(dbe_db_getstat(db_)->st_commitcnt, 0);
    ss_int4_t cn = 0, owner = 0;
    EXPECT_EQ(dbe_trxbuf_gettrxstate(dbe_db_gettrxbuf(db_), id, &cn, &owner), DBE_TRXST_ABORT);
    // The dense sequence's change is undone.
    EXPECT_EQ(dbe_ctr8_getlo(&dbe_seqset_find(ss, 5)->seq_value), 0u);
    EXPECT_EQ(depth300(0), 0);
    dbe_seqset_done(ss);
}

// ---- validation: key values through slots 1 and 2 ------------------------------------------

class dbe0trx_check : public dbe0trx {
protected:
    // One statement of t inserting vals in order, each row deleted again
    // when it is at and kind is 4, else now and then when it is not at.
    void widenedstatement(std::mt19937* rng, dbe_trx_t* t, const std::vector<long>& vals, long at, int kind,
                          long* p_row, bool reinsert = false) {
        dbe_trx_stmtbegin(t);
        for (long v : vals) {
            long r = ++*p_row;
            EXPECT_EQ(insrow(t, v, r), 0);
            if (kind == 4 ? v == at : v != at && (*rng)() % 8 == 0) {
                EXPECT_EQ(delrow(t, v, r), 0);
                if (reinsert && (*rng)() % 2 == 0) {
                    EXPECT_EQ(insrow(t, v, ++*p_row), 0);  // updated: the value again under a new row
                }
            }
        }
    }
    // t0's rows between a round's values: each of base + 10 i + g (i below
    // n, g from 1 to gaps) with chance fill / 10.
    void fillgaps(std::mt19937* rng, dbe_trx_t* t0, long base, int n, long gaps, unsigned fill, long* p_row) {
        for (long i = 0; i < n; i++) {
            for (long g = 1; g <= gaps; g++) {
                if ((*rng)() % 10 < fill) {
                    EXPECT_EQ(insrow(t0, base + 10 * i + g, ++*p_row), 0);
                }
            }
        }
    }
    // The end of t0's part of a round: the taken value at for kinds 1, 2 and
    // 4, t0's commit, and a merge to the end for kind 2 or when the draw (one
    // in mergeodds) says so.
    void committaken(std::mt19937* rng, dbe_trx_t* t0, int kind, long at, unsigned mergeodds, long* p_row) {
        if (kind == 1 || kind == 2 || kind == 4) {
            EXPECT_EQ(insrow(t0, at, ++*p_row), 0);
        }
        EXPECT_EQ(commit(t0), 0);
        if (kind == 2 || (*rng)() % mergeodds == 0) {
            EXPECT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
        }
    }
    // The statement's values of a differential round: base + step * i for i
    // below n, shuffled when asked, and for kind 3 the round's value at once
    // more at a random place.
    static std::vector<long> roundvalues(std::mt19937* rng, long base, long step, int n, int kind, long at,
                                         bool shuffle) {
        std::vector<long> vals;
        for (long i = 0; i < n; i++) {
            vals.push_back(base + step * i);
        }
        if (shuffle) {
            std::shuffle(vals.begin(), vals.end(), *rng);
        }
        if (kind == 3) {
            vals.insert(vals.begin() + static_cast<long>((*rng)() % vals.size()), at);
        }
        return vals;
    }
    // Another transaction's writes during a commit in steps: up to
    // maxwrites values first + step * i (i below n) between two steps, now
    // and then, and merge advances of up to maxadvance steps.
    struct traffic_t {
        long first;
        long step;
        int n;
        unsigned maxwrites;
        unsigned maxadvance;
    };
    // The statement's commit, then t's commit in steps under another
    // transaction's writes (t2, rolled back at the end): between two steps
    // now and then write(t2) or up to maxadvance merge steps.  t's answer.
    int commitunder(std::mt19937* rng, dbe_trx_t* t, const std::function<void(dbe_trx_t*)>& write,
                    unsigned maxadvance, bool stmt2) {
        int rc = dbe_trx_stmtcommit(t, nullptr);
        if (rc != 0) {
            EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
            return rc;
        }
        dbe_trx_t* t2 = dbe_trx_begin(user_[0]);
        if (stmt2) {
            dbe_trx_stmtbegin(t2);
        }
        while ((rc = dbe_trx_commit(t, false, nullptr)) == DBE_RC_CONT) {
            switch ((*rng)() % 6) {
                case 0:
                    write(t2);
                    break;
                case 1:
                    dbe_db_mergestart(cd_[0], db_);
                    (void)dbe_db_mergeadvance(db_, 1 + (*rng)() % maxadvance);
                    break;
                default:
                    break;
            }
        }
        dbe_db_mergestop(db_);
        EXPECT_EQ(dbe_trx_rollback(t2, nullptr), 0);
        return rc;
    }
    // commitunder with that traffic's writes: each value once.
    int commitunderwrites(std::mt19937* rng, dbe_trx_t* t, const traffic_t& tr, long* p_row) {
        std::set<long> written;
        auto write = [&](dbe_trx_t* t2) {
            for (int w = static_cast<int>((*rng)() % tr.maxwrites); w > 0; w--) {
                long v = tr.first + tr.step * static_cast<long>((*rng)() % static_cast<unsigned>(tr.n));
                if (written.insert(v).second) {
                    EXPECT_EQ(insrow(t2, v, ++*p_row), 0);
                }
            }
        };
        return commitunder(rng, t, write, tr.maxadvance, false);
    }
    void SetUp() override {
        dbe0trx::SetUp();
        attach();
    }
    void TearDown() override {
        dropkeys();
        dbe0trx::TearDown();
    }
    void attach() {
        m_ = dbe_db_getindmethods(db_, 0);
        rs_sysi_t* cd = cd_[0];
        ss_byte_t b[VA_LONGBUFSIZE];
        // Unique key {8000, value | row}; clustering key {8001, row | value}.
        ukey_ = rs_key_init(cd, "U", UKEY, true, false, primary_, false, 2);
        rs_key_addpart(cd, ukey_, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), UKEY));
        rs_key_addpart(cd, ukey_, 1, RS_ATTRKIND_USER, true, 0, nullptr);
        rs_key_addpart(cd, ukey_, 2, RS_ATTRKIND_USER, true, 1, nullptr);
        ckey_ = rs_key_init(cd, "C", CKEY, true, true, true, false, 2);
        rs_key_addpart(cd, ckey_, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), CKEY));
        rs_key_addpart(cd, ckey_, 1, RS_ATTRKIND_USER, true, 1, nullptr);
        rs_key_addpart(cd, ckey_, 2, RS_ATTRKIND_USER, true, 0, nullptr);
    }
    void dropkeys() {
        if (ukey_ != nullptr) {
            rs_key_done(cd_[0], ukey_);
            rs_key_done(cd_[0], ckey_);
            ukey_ = ckey_ = nullptr;
        }
    }
    void reopencheck(const std::string& extra, bool primary) {
        dropkeys();
        primary_ = primary;
        reopenwith(extra);
        attach();
    }
    // Reopens with CheckEscalateLimit 3 and a primary unique key, early
    // validation as asked.
    void reopenescalating(bool early) {
        reopencheck(std::string("[General]\nCheckEscalateLimit = 3\n") +
                        (early ? "" : "TransactionEarlyValidate = No\n"),
                    true);
    }
    // The database's shortcut switches and counters.
    dbe_hooks_t& hooks() { return db_->db_go.go_hooks; }
    // Rounds (longrounds in the long pass) of a commit-check shortcut
    // against the plain path, validation early or not (as the database was
    // opened): each round's seed runs once with the shortcut on and once
    // with it off (the hooks record's switch plainpath), at values of their
    // own, and both give the same answer: 0 or the primary key's conflict,
    // unless the round's kind is 4 (any answer).  The plain runs never take
    // the shortcut (the counter taken stays).  Returns how often the
    // shortcut runs took it.
    long againstplain(bool early, unsigned seed0, int rounds, int longrounds, bool dbe_hooks_t::*plainpath,
                      long dbe_hooks_t::*taken, const std::function<int(unsigned, long, long*, int*)>& round) {
        if (std::getenv("TAV_LONG_TESTS") != nullptr) {
            rounds = longrounds;
        }
        std::mt19937 seeds(seed0);
        long row = 0;
        long took = 0;
        for (int r = 0; r < rounds; r++) {
            const unsigned seed = seeds();
            int rc[2];
            int kind[2];
            for (int plain = 0; plain < 2; plain++) {
                hooks().*plainpath = plain == 1;
                const long before = hooks().*taken;
                rc[plain] = round(seed, (early ? 0 : 500000000L) + 1000000L * (2 * r + plain + 1), &row, &kind[plain]);
                if (plain == 0) {
                    took += hooks().*taken - before;
                } else {
                    EXPECT_EQ(hooks().*taken, before);
                }
            }
            SCOPED_TRACE(testing::Message() << "early " << early << " round " << r << " kind " << kind[0]);
            EXPECT_EQ(rc[0], rc[1]);
            if (kind[0] != 4) {
                EXPECT_EQ(rc[0], kind[0] == 0 ? 0 : DBE_ERR_PRIMUNIQUE);
            }
        }
        return took;
    }
    static dynvtpl_t vtpl3(long keyid, long a, long b) {
        ss_byte_t buf[VA_LONGBUFSIZE];
        vtpl_t* e = vtpl_of(SsMemAlloc(1));
        vtpl_setempty(e);
        dynvtpl_t t = e;
        dynvtpl_appva(&t, va_setlong(va_of(buf), static_cast<ss_int4_t>(keyid)));
        dynvtpl_appva(&t, va_setlong(va_of(buf), static_cast<ss_int4_t>(a)));
        dynvtpl_appva(&t, va_setlong(va_of(buf), static_cast<ss_int4_t>(b)));
        return t;
    }
    // A row {value, row} inserted by the open statement: the unique key's
    // value through slot 1 and its check.
    int insrow(dbe_trx_t* t, long value, long row) {
        dynvtpl_t u = vtpl3(UKEY, value, row);
        int rc = m_->im_insert(m_->im_index, UKEY, u, 0, dbe_trx_getstmttrxid(t), nullptr, nullptr, 0);
        if (rc == 0) {
            rc = dbe_trx_addwrite(t, true, ukey_, nullptr, 1, false, RS_RELMODE_OPTIMISTIC);
        }
        if (rc == 0) {
            rc = dbe_trx_adduniquecheck(cd_[0], t, ukey_, u, nullptr, RS_RELMODE_OPTIMISTIC);
        }
        dynvtpl_free(&u);
        return rc;
    }
    // A round of commit checks: the values base + step i (i < n) in
    // ascending order or shuffled (chance 1 / odds), and the round's kind:
    // 0 no conflict, 1 one value committed before by t0, 2 the same merged
    // into storage, 3 one value the transaction writes twice.  t0 commits
    // its rows; a merge runs for kind 2 or by chance 1 / odds.
    struct checkround_t {
        int kind;
        long at;
        std::vector<long> vals;
    };
    void checkround(std::mt19937& rng, dbe_trx_t* t0, long base, long step, int n, unsigned odds, long* p_row,
                    checkround_t* cr) {
        cr->kind = static_cast<int>(rng() % 4);
        cr->at = base + step * static_cast<long>(rng() % static_cast<unsigned>(n));
        if (cr->kind == 1 || cr->kind == 2) {
            ASSERT_EQ(insrow(t0, cr->at, ++*p_row), 0);
        }
        ASSERT_EQ(commit(t0), 0);
        if (cr->kind == 2 || rng() % odds == 0) {
            ASSERT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
        }
        cr->vals.clear();
        for (long i = 0; i < n; i++) {
            cr->vals.push_back(base + step * i);
        }
        if (rng() % odds == 0) {
            std::shuffle(cr->vals.begin(), cr->vals.end(), rng);
        }
        if (cr->kind == 3) {
            cr->vals.insert(cr->vals.begin() + static_cast<long>(rng() % cr->vals.size()), cr->at);
        }
    }
    // The unique key's value of the row deleted by the open statement.
    int delrow(dbe_trx_t* t, long value, long row) {
        dynvtpl_t u = vtpl3(UKEY, value, row);
        bool lone = false;
        int rc = m_->im_delete(m_->im_index, UKEY, u, 0, dbe_trx_getstmttrxid(t), nullptr, 0, &lone);
        dynvtpl_free(&u);
        return rc;
    }
    // The clustering key's delete mark of a row read at t's read level,
    // with its write-set entry.
    int delclust(dbe_trx_t* t, long row, long value) {
        dynvtpl_t c = vtpl3(CKEY, row, value);
        bool lone = false;
        int rc = m_->im_delete(m_->im_index, CKEY, c, 0, dbe_trx_getstmttrxid(t), nullptr, DBE_INDEX_CLUST, &lone);
        if (rc == 0) {
            dbe_tref_t* tref = dbe_tref_init();
            dbe_tref_initfromkey(cd_[0], tref, ckey_, c, 0);
            dbe_tref_setreadlevel(tref, static_cast<ss_uint4_t>(dbe_trx_getreadlevel(t)));
            rc = dbe_trx_addwrite(t, false, ckey_, tref, 1, lone, RS_RELMODE_OPTIMISTIC);
            dbe_tref_done(tref);
        }
        dynvtpl_free(&c);
        return rc;
    }
    int insclust(long row, long value, ss_int4_t stmt) {
        dynvtpl_t c = vtpl3(CKEY, row, value);
        int rc = m_->im_insert(m_->im_index, CKEY, c, 0, stmt, nullptr, nullptr, DBE_INDEX_CLUST);
        dynvtpl_free(&c);
        return rc;
    }
    // One statement of insrow on t, committed.
    int stmtins(dbe_trx_t* t, long value, long row) {
        dbe_trx_stmtbegin(t);
        int rc = insrow(t, value, row);
        EXPECT_EQ(rc, 0);
        return dbe_trx_stmtcommit(t, nullptr);
    }
    static constexpr long UKEY = 8000;
    static constexpr long CKEY = 8001;
    bool primary_ = true;
    dbe_indmethods_t* m_ = nullptr;
    rs_key_t* ukey_ = nullptr;
    rs_key_t* ckey_ = nullptr;
};

TEST_F(dbe0trx_check, early_validation_reports_the_duplicate_at_statement_commit) {
    dbe_trx_t* t1 = dbe_trx_begin(user_[0]);
    dbe_trx_t* t2 = dbe_trx_begin(user_[1]);
    EXPECT_EQ(stmtins(t1, 5, 1), 0);
    EXPECT_EQ(dbe_trx_nkeychecks(t1), 0);  // checked and dropped with the statement
    su_err_t* err = nullptr;
    dbe_trx_stmtbegin(t2);
    ASSERT_EQ(insrow(t2, 5, 2), 0);
    EXPECT_EQ(dbe_trx_stmtcommit(t2, &err), DBE_ERR_PRIMUNIQUE);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_PRIMUNIQUE);
    su_err_done(err);
    // t2 goes on with another statement and commits it.
    EXPECT_EQ(stmtins(t2, 6, 3), 0);
    EXPECT_EQ(commit(t2), 0);
    EXPECT_EQ(commit(t1), 0);
}

TEST_F(dbe0trx_check, without_early_validation_the_second_commit_fails) {
    for (bool primary : {true, false}) {
        reopencheck("[General]\nTransactionEarlyValidate = No\n", primary);
        dbe_trx_t* t1 = dbe_trx_begin(user_[0]);
        dbe_trx_t* t2 = dbe_trx_begin(user_[1]);
        EXPECT_EQ(stmtins(t1, 5, 1), 0);
        EXPECT_EQ(stmtins(t2, 5, 2), 0);
        EXPECT_EQ(dbe_trx_nkeychecks(t2), 1);
        ss_int4_t id1 = dbe_trx_gettrxid(t1);
        ss_int4_t id2 = dbe_trx_gettrxid(t2);
        EXPECT_EQ(commit(t1), 0);
        su_err_t* err = nullptr;
        EXPECT_EQ(commit(t2, &err), primary ? DBE_ERR_PRIMUNIQUE : DBE_ERR_UNIQUE);
        su_err_done(err);
        std::vector<rec> r = records();
        ASSERT_GE(r.size(), 2u);
        EXPECT_EQ(r[r.size() - 2], (rec{DBE_LOGREC_COMMITTRX, id1}));
        EXPECT_EQ(r[r.size() - 1], (rec{DBE_LOGREC_ABORTTRX, id2}));
        // A later transaction inserting the value again conflicts with t1's row.
        dbe_trx_t* t3 = dbe_trx_begin(user_[0]);
        EXPECT_EQ(stmtins(t3, 5, 4), 0);
        EXPECT_EQ(commit(t3), primary ? DBE_ERR_PRIMUNIQUE : DBE_ERR_UNIQUE);
    }
}

TEST_F(dbe0trx_check, own_versions_cancelled_by_own_marks_do_not_conflict) {
    reopencheck("[General]\nTransactionEarlyValidate = No\n", true);
    // A committed row (5, 1) from before.
    dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
    EXPECT_EQ(stmtins(t0, 5, 1), 0);
    EXPECT_EQ(commit(t0), 0);
    struct {
        const char* what;
        long first;  // a row inserted first (0: none)
        long delrow;  // the row deleted
        long second;  // the row inserted after
        int e_rc;
    } cases[] = {
        // Inserted, then updated in a later statement (new row version).
        {"insert then update", 2, 2, 3, 0},
        // The committed row deleted and the value inserted again.
        {"delete and insert again", 0, 1, 4, 0},
        // Two live own versions of one value still conflict.
        {"two live versions", 6, 0, 7, DBE_ERR_PRIMUNIQUE},
    };
    long value = 10;
    for (const auto& c : cases) {
        value++;
        if (c.delrow == 1) {
            value = 5;
        }
        dbe_trx_t* t = dbe_trx_begin(user_[1]);
        if (c.first != 0) {
            EXPECT_EQ(stmtins(t, value, c.first), 0) << c.what;
        }
        dbe_trx_stmtbegin(t);
        if (c.delrow != 0) {
            ASSERT_EQ(delrow(t, value, c.delrow), 0) << c.what;
        }
        ASSERT_EQ(insrow(t, value, c.second), 0) << c.what;
        EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0) << c.what;
        EXPECT_EQ(commit(t), c.e_rc) << c.what;
    }
}

TEST_F(dbe0trx_check, lost_update) {
    for (bool early : {false, true}) {
        reopencheck(early ? "" : "[General]\nTransactionEarlyValidate = No\n", true);
        // A committed row (clustering key value {8001, row, 5}).
        const long row = early ? 2 : 1;
        ASSERT_EQ(insclust(row, 5, 0), 0);
        dbe_trx_t* t1 = dbe_trx_begin(user_[0]);
        dbe_trx_t* t2 = dbe_trx_begin(user_[1]);
        dbe_trx_stmtbegin(t1);
        ASSERT_EQ(delclust(t1, row, 5), 0);
        EXPECT_EQ(dbe_trx_nwriteset(t1), early ? 0 : 1);  // a lone delete mark under early validation
        EXPECT_EQ(dbe_trx_stmtcommit(t1, nullptr), 0);
        EXPECT_EQ(commit(t1), 0);
        // t2 read the row before t1 committed; its delete is a lost update.
        dbe_trx_stmtbegin(t2);
        int rc = delclust(t2, row, 5);
        if (rc == 0) {
            rc = dbe_trx_stmtcommit(t2, nullptr);
            if (rc == 0) {
                rc = commit(t2);
            } else {
                EXPECT_EQ(dbe_trx_rollback(t2, nullptr), 0);
            }
        } else {
            EXPECT_EQ(dbe_trx_rollback(t2, nullptr), 0);
        }
        EXPECT_EQ(rc, DBE_ERR_LOSTUPDATE) << early;
    }
}

// A committed row deleted, inserted again and deleted again by one
// transaction: each own mark deletes its own version, so the row's two
// marks are no lost update; the same row deleted twice without the insert
// between is one.
TEST_F(dbe0trx_check, a_row_deleted_inserted_and_deleted_again_is_no_lost_update) {
    for (bool early : {false, true}) {
        for (bool reinsert : {true, false}) {
            reopencheck(early ? "" : "[General]\nTransactionEarlyValidate = No\n", true);
            const long row = (early ? 4 : 3) + (reinsert ? 0 : 10);
            ASSERT_EQ(insclust(row, 5, 0), 0);
            dbe_trx_t* t = dbe_trx_begin(user_[0]);
            int rc = 0;
            for (int i = 0; i < 3 && rc == 0; i++) {
                if (i == 1 && !reinsert) {
                    continue;
                }
                dbe_trx_stmtbegin(t);
                ASSERT_EQ(i == 1 ? insclust(row, 5, dbe_trx_getstmttrxid(t)) : delclust(t, row, 5), 0) << i;
                rc = dbe_trx_stmtcommit(t, nullptr);
            }
            if (rc == 0) {
                rc = commit(t);
            } else {
                EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
            }
            EXPECT_EQ(rc, reinsert ? 0 : DBE_ERR_LOSTUPDATE) << early << " " << reinsert;
        }
    }
}

// Each unique key of a transaction costs one search at commit and, once
// the searches and buffers are warm, no allocation: the commit of 1000 keys
// allocates as often as the commit of 100.
TEST_F(dbe0trx_check, commit_checks_allocate_nothing_per_key) {
    // Below the widening limit each key keeps its own entry and check.
    reopencheck("[General]\nTransactionEarlyValidate = No\nCheckEscalateLimit = 100000\n", true);
    long next = 0;
    auto commitallocs = [&](long n) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        dbe_trx_stmtbegin(t);
        for (long i = 0; i < n; i++, next++) {
            EXPECT_EQ(insrow(t, next, next), 0);
        }
        EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
        EXPECT_EQ(dbe_trx_nkeychecks(t), n);
        std::size_t before = SsQmemAllocCount();
        EXPECT_EQ(commit(t), 0);
        return SsQmemAllocCount() - before;
    };
    commitallocs(10);  // warm-up
    std::size_t a100 = commitallocs(100);
    std::size_t a1000 = commitallocs(1000);
    // A growing block elsewhere may move now and then (every reallocation
    // moves under the sanitizer): a few allocations, never one per key.
    long extra = static_cast<long>(a1000) - static_cast<long>(a100);
    EXPECT_LE(std::labs(extra), 8) << "100 keys: " << a100 << ", 1000 keys: " << a1000;
    // The checks still find a duplicate among the committed keys.
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(stmtins(t, 500, next), 0);
    EXPECT_EQ(commit(t), DBE_ERR_PRIMUNIQUE);
}

TEST_F(dbe0trx_check, a_long_validation_answers_1009_then_commits) {
    reopencheck("[General]\nTransactionEarlyValidate = No\n", true);
    constexpr long N = 60;  // more write-set entries than one call has steps
    for (long i = 0; i < N; i++) {
        ASSERT_EQ(insclust(i, 1, 0), 0);
    }
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    dbe_trx_stmtbegin(t);
    for (long i = 0; i < N; i++) {
        ASSERT_EQ(delclust(t, i, 1), 0);
    }
    EXPECT_EQ(dbe_trx_nwriteset(t), N);
    EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    EXPECT_EQ(dbe_trx_commit(t, false, nullptr), DBE_RC_CONT);
    EXPECT_EQ(depth300(0), 0);  // stopped when the call returns 1009
    EXPECT_EQ(dbe_db_getstat(db_)->st_commitcnt, 0);
    EXPECT_EQ(dbe_trx_commit(t, false, nullptr), 0);
    EXPECT_EQ(dbe_db_getstat(db_)->st_commitcnt, 1);
    EXPECT_EQ(depth300(0), 0);
}

TEST_F(dbe0trx_check, widened_write_set_still_finds_a_conflict) {
    for (bool early : {false, true}) {
        for (bool conflict : {false, true}) {
            reopenescalating(early);
            constexpr long N = 12;
            const long value = (early ? 10 : 0) + (conflict ? 1 : 0);  // rows of their own per pass
            dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
            dbe_trx_stmtbegin(t0);
            for (long i = 0; i < N; i++) {
                ASSERT_EQ(insclust(i, value, dbe_trx_getstmttrxid(t0)), 0);
            }
            EXPECT_EQ(dbe_trx_stmtcommit(t0, nullptr), 0);
            EXPECT_EQ(commit(t0), 0);
            dbe_trx_t* reader = dbe_trx_begin(user_[1]);
            if (conflict) {
                // Another transaction deletes row 9 and commits after the
                // reader began.
                dbe_trx_t* t1 = dbe_trx_begin(user_[0]);
                dbe_trx_stmtbegin(t1);
                ASSERT_EQ(delclust(t1, 9, value), 0);
                EXPECT_EQ(dbe_trx_stmtcommit(t1, nullptr), 0);
                EXPECT_EQ(commit(t1), 0);
            }
            dbe_trx_stmtbegin(reader);
            int rc = 0;
            for (long i = 0; i < N && rc == 0; i++) {
                rc = delclust(reader, i, value);
            }
            ASSERT_EQ(rc, 0);
            if (!early) {
                // The deletes after the limit widened the newest entry.
                EXPECT_EQ(dbe_trx_nwriteset(reader), 4);
            }
            rc = stmtcommit_commit(reader);
            EXPECT_EQ(rc, conflict ? DBE_ERR_LOSTUPDATE : 0) << early << conflict;
        }
    }
}

TEST_F(dbe0trx_check, read_set_in_check_reads_mode) {
    relh_holder rel(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    struct {
        const char* what;
        long inserted;  // value another transaction commits meanwhile (0: none)
        int e_rc;
    } cases[] = {
        {"nothing changed", 0, 0},
        {"a row inside the range read", 50, DBE_ERR_NOTSERIALIZABLE},
        {"a row past the key reached", 200, 0},
    };
    rs_key_link(cd_[0], ukey_);
    rs_relh_addkey(cd_[0], rel.relh, ukey_);
    long row = 0;
    for (const auto& c : cases) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(dbe_trx_setcheckreads(t), 1);
        if (c.inserted != 0) {
            dbe_trx_t* w = dbe_trx_begin(user_[1]);
            EXPECT_EQ(stmtins(w, c.inserted, ++row), 0);
            EXPECT_EQ(commit(w), 0);
        }
        // t read {8000, 1} .. {8000, 100} and changed something.
        dbe_trx_stmtbegin(t);
        EXPECT_EQ(dbe_trx_markwrite(t), 0);
        vtpl_t* begin = vtpl3(UKEY, 1, 0);
        rs_pla_t* plan = rs_pla_init(cd_[0], rel.relh, ukey_, true, begin, true, nullptr, false, nullptr, nullptr,
                                     nullptr, nullptr, false, 0, 0, 0);
        vtpl_t* reached = vtpl3(UKEY, 100, 0);
        dbe_trx_addreadset(t, plan, reached);
        dynvtpl_free(&reached);
        rs_pla_done(cd_[0], plan);
        EXPECT_EQ(dbe_trx_nreadset(t), 1);
        EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
        EXPECT_EQ(commit(t), c.e_rc) << c.what;
    }
}

// The values (field 1) of key 8000 a search with the window sees.
std::vector<long> scanvalues(dbe_indmethods_t* m, const dbe_btrsea_valid_t& v) {
    std::vector<long> got;
    ss_byte_t b1[VA_LONGBUFSIZE];
    ss_byte_t b2[VA_LONGBUFSIZE];
    vatest::tuple e(vatest::fields_t{});
    dynvtpl_t lo = nullptr;
    dynvtpl_t hi = nullptr;
    dynvtpl_setvtpl(&lo, e.get());
    dynvtpl_appva(&lo, va_setlong(va_of(b1), 8000));
    dynvtpl_setvtpl(&hi, e.get());
    dynvtpl_appva(&hi, va_setlong(va_of(b2), 8001));
    dbe_indrange_t r{lo, hi};
    void* sea = m->im_searchinit(nullptr, m->im_index, 8000, &v, &r, nullptr, 0);
    for (;;) {
        dbe_srk_t* srk = nullptr;
        int rc = m->im_next(sea, nullptr, nullptr, 0, &srk);
        if (rc == DBE_RC_NOTFOUND) {
            continue;
        }
        if (rc != DBE_RC_FOUND) {
            EXPECT_EQ(rc, DBE_RC_END);
            break;
        }
        got.push_back(va_getlong(vtpl_getva_at(dbe_srk_getkeyvtpl(srk), 1)));
    }
    m->im_searchdone(sea);
    dynvtpl_free(&lo);
    dynvtpl_free(&hi);
    return got;
}

TEST_F(dbe0trx_check, visibility) {
    dbe_trxbuf_t* tb = dbe_db_gettrxbuf(db_);
    dbe_trx_t* reader = dbe_trx_begin(user_[0]);
    // Committed after the reader began; running; aborted.
    dbe_trx_t* w = dbe_trx_begin(user_[1]);
    EXPECT_EQ(stmtins(w, 3, 1), 0);
    EXPECT_EQ(commit(w), 0);
    dbe_trx_t* running = dbe_trx_begin(user_[1]);
    EXPECT_EQ(stmtins(running, 1, 2), 0);
    dbe_user_settrx(user_[1], nullptr);
    dbe_trx_t* aborted = dbe_trx_begin(user_[1]);
    EXPECT_EQ(stmtins(aborted, 2, 3), 0);
    EXPECT_EQ(dbe_trx_rollback(aborted, nullptr), 0);
    // The reader's own: a committed statement, a rolled-back one, then the
    // statement that searches, then a later one.
    EXPECT_EQ(stmtins(reader, 4, 4), 0);
    dbe_trx_stmtbegin(reader);
    ASSERT_EQ(insrow(reader, 5, 5), 0);
    EXPECT_EQ(dbe_trx_stmtrollback(reader), 0);
    dbe_trx_stmtbegin(reader);
    ss_int4_t searching = dbe_trx_getstmttrxid(reader);
    EXPECT_EQ(dbe_trx_stmtcommit(reader, nullptr), 0);
    EXPECT_EQ(stmtins(reader, 6, 6), 0);

    dbe_btrsea_valid_t rv{1, dbe_trx_getsearchreadlevel(reader), dbe_trx_gettrxid(reader), searching, tb};
    EXPECT_EQ(scanvalues(m_, rv), (std::vector<long>{4}));
    dbe_trx_t* later = dbe_trx_begin(user_[1]);
    dbe_btrsea_valid_t lv{1, dbe_trx_getsearchreadlevel(later), dbe_trx_gettrxid(later), dbe_trx_gettrxid(later), tb};
    EXPECT_EQ(scanvalues(m_, lv), (std::vector<long>{3}));
    EXPECT_EQ(dbe_trx_rollback(later, nullptr), 0);
    EXPECT_EQ(commit(reader), 0);

    // The same outcome from a buffer saved and loaded (a running
    // transaction does not survive: it reads as aborted).
    dbe_daddr_t f5 = DBE_DADDR_NULL;
    dbe_daddr_t f13 = DBE_DADDR_NULL;
    dbe_cache_t* cache = dbe_db_getcache(db_);
    dbe_trxbuf_save(tb, cache, dbe_db_getfile(db_)->f_indexfile->fi_freelist,
                    dbe_counter_getcpnum(dbe_db_getcounter(db_)), &f5, &f13);
    dbe_trxbuf_t* loaded =
        dbe_trxbuf_init(100, static_cast<ss_int4_t>(dbe_counter_gettrxid(dbe_db_getcounter(db_))));
    dbe_trxbuf_load(loaded, cache, f5, f13);
    ss_int4_t now = static_cast<ss_int4_t>(dbe_counter_getmaxtrxnum(dbe_db_getcounter(db_)));
    dbe_btrsea_valid_t v{1, now, 0, 0, nullptr};
    EXPECT_EQ(scanvalues(m_, v), (std::vector<long>{3, 4, 6}));
    // Index searches take the index system's buffer: the loaded one stands in.
    dbe_index_t* ind = dbe_db_getindex(db_);
    ind->ind_trxbuf = loaded;
    EXPECT_EQ(scanvalues(m_, v), (std::vector<long>{3, 4, 6}));
    ind->ind_trxbuf = tb;
    dbe_trxbuf_done(loaded);
    dbe_user_settrx(user_[1], running);
    EXPECT_EQ(dbe_trx_rollback(running, nullptr), 0);
}

TEST_F(dbe0trx_check, commit_order_wait) {
    reopencheck("[General]\nTransactionEarlyValidate = No\n", true);
    constexpr long N = 60;
    for (long i = 0; i < N; i++) {
        ASSERT_EQ(insclust(i, 2, 0), 0);
    }
    dbe_trx_t* first = dbe_trx_begin(user_[0]);
    dbe_trx_stmtbegin(first);
    for (long i = 0; i < N; i++) {
        ASSERT_EQ(delclust(first, i, 2), 0);
    }
    EXPECT_EQ(dbe_trx_stmtcommit(first, nullptr), 0);
    EXPECT_EQ(dbe_trx_commit(first, false, nullptr), DBE_RC_CONT);  // still validating
    dbe_trx_t* second = dbe_trx_begin(user_[1]);
    EXPECT_EQ(stmtins(second, 77, 1), 0);
    // second validates after first and ends, but waits for commit order.
    EXPECT_EQ(dbe_trx_commit(second, true, nullptr), DBE_RC_CONT);
    EXPECT_EQ(dbe_trx_commit(second, true, nullptr), DBE_RC_CONT);
    EXPECT_EQ(dbe_db_getstat(db_)->st_commitcnt, 1);  // its end step ran once
    EXPECT_EQ(dbe_trx_commit(first, false, nullptr), 0);
    EXPECT_EQ(dbe_trx_commit(second, true, nullptr), 0);
    EXPECT_EQ(dbe_db_getstat(db_)->st_commitcnt, 2);
    EXPECT_EQ(depth300(1), 0);
}

TEST_F(dbe0trx_check, widened_unique_range_checks_every_value) {
    for (bool early : {false, true}) {
        for (bool conflict : {false, true}) {
            reopenescalating(early);
            const long base = (early ? 1000 : 0) + (conflict ? 100 : 0);
            long row = base * 10;
            if (conflict) {
                // A committed row in the middle of the range to come.
                dbe_trx_t* t1 = dbe_trx_begin(user_[0]);
                EXPECT_EQ(stmtins(t1, base + 8, ++row), 0);
                EXPECT_EQ(commit(t1), 0);
            }
            dbe_trx_t* t = dbe_trx_begin(user_[1]);
            dbe_trx_stmtbegin(t);
            for (long v = base; v < base + 12; v++) {
                ASSERT_EQ(insrow(t, v, ++row), 0);
            }
            EXPECT_EQ(dbe_trx_nkeychecks(t), 4);  // the rest widened the newest entry
            int rc = dbe_trx_stmtcommit(t, nullptr);
            if (early) {
                EXPECT_EQ(rc, conflict ? DBE_ERR_PRIMUNIQUE : 0);
                EXPECT_EQ(commit(t), 0);
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(commit(t), conflict ? DBE_ERR_PRIMUNIQUE : 0) << conflict;
            }
        }
    }
}

// Values written past the widening limit in turn below the low end and at
// or above the high end: both ends move, and a conflict at the lowest, the
// highest or a value in between is still found.
namespace {
// 6, 7, 8 (own entries), then 5, 9, 4, 10, .. 0, 12: each end moves in turn.
std::vector<long> bothways() {
    std::vector<long> v = {6, 7, 8};
    for (long d = 1; d <= 6; d++) {
        v.push_back(6 - d);
        if (8 + d <= 12) {
            v.push_back(8 + d);
        }
    }
    return v;
}
}  // namespace

TEST_F(dbe0trx_check, widened_ranges_grow_at_both_ends) {
    const std::vector<long> order = bothways();
    long base = 50000;
    for (bool early : {false, true}) {
        for (long at : {-1L, 0L, 12L, 5L, 9L}) {
            SCOPED_TRACE(testing::Message() << "conflict at " << at << (early ? ", early" : ""));
            // The unique range.
            reopenescalating(early);
            base += 100;
            long row = base * 10;
            if (at >= 0) {
                dbe_trx_t* t1 = dbe_trx_begin(user_[0]);
                EXPECT_EQ(stmtins(t1, base + at, ++row), 0);
                EXPECT_EQ(commit(t1), 0);
            }
            dbe_trx_t* t = dbe_trx_begin(user_[1]);
            dbe_trx_stmtbegin(t);
            for (long v : order) {
                ASSERT_EQ(insrow(t, base + v, ++row), 0);
            }
            EXPECT_EQ(dbe_trx_nkeychecks(t), 4);
            const int want = at < 0 ? 0 : DBE_ERR_PRIMUNIQUE;
            int rc = dbe_trx_stmtcommit(t, nullptr);
            if (early) {
                EXPECT_EQ(rc, want);
                EXPECT_EQ(commit(t), 0);
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(commit(t), want);
            }

            // The write set: rows of their own, deleted in the same order
            // while another transaction deletes one of them first.
            const long value = base;
            dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
            dbe_trx_stmtbegin(t0);
            for (long v : order) {
                ASSERT_EQ(insclust(v, value, dbe_trx_getstmttrxid(t0)), 0);
            }
            EXPECT_EQ(dbe_trx_stmtcommit(t0, nullptr), 0);
            EXPECT_EQ(commit(t0), 0);
            dbe_trx_t* reader = dbe_trx_begin(user_[1]);
            if (at >= 0) {
                dbe_trx_t* t2 = dbe_trx_begin(user_[0]);
                dbe_trx_stmtbegin(t2);
                ASSERT_EQ(delclust(t2, at, value), 0);
                EXPECT_EQ(dbe_trx_stmtcommit(t2, nullptr), 0);
                EXPECT_EQ(commit(t2), 0);
            }
            dbe_trx_stmtbegin(reader);
            rc = 0;
            for (std::size_t i = 0; i < order.size() && rc == 0; i++) {
                rc = delclust(reader, order[i], value);
            }
            ASSERT_EQ(rc, 0);
            if (!early) {
                EXPECT_EQ(dbe_trx_nwriteset(reader), 4);
            }
            rc = stmtcommit_commit(reader);
            EXPECT_EQ(rc, at < 0 ? 0 : DBE_ERR_LOSTUPDATE);
        }
    }
}

// A widened unique range whose values lie apart: the statement writes
// base .. base + 9 and base + 50 .. base + 59, other rows were committed at
// base + 10 .. base + 49 (in the Tamsel tree or merged into the storage
// tree).  A committed row with one of the statement's values, or a second
// own row with one of them, is a conflict wherever it lies in the range:
// at its first value, right after the gap, at its last value.
TEST_F(dbe0trx_check, widened_unique_range_finds_a_conflict_at_any_value) {
    struct conflict_case {
        const char* name;
        long at;    // offset of the conflicting value, -1 for none
        bool own;   // a second own row instead of a committed one
    };
    const conflict_case cases[] = {
        {"none", -1, false},       {"first value", 0, false}, {"after the gap", 50, false},
        {"last value", 59, false}, {"own twice", 55, true},   {"own twice, first", 0, true},
    };
    long base = 0;
    for (bool early : {false, true}) {
        for (bool primary : {true, false}) {
            for (bool merged : {false, true}) {
                for (const conflict_case& c : cases) {
                    SCOPED_TRACE(testing::Message() << c.name << (early ? ", early" : ", at commit")
                                                    << (primary ? ", primary" : ", unique")
                                                    << (merged ? ", merged" : ""));
                    reopencheck(std::string("[General]\nCheckEscalateLimit = 3\n") +
                                    (early ? "" : "TransactionEarlyValidate = No\n"),
                                primary);
                    base += 1000;
                    long row = base * 10;
                    dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
                    for (long v = base + 10; v < base + 50; v++) {
                        ASSERT_EQ(stmtins(t0, v, ++row), 0);
                    }
                    if (c.at >= 0 && !c.own) {
                        ASSERT_EQ(stmtins(t0, base + c.at, ++row), 0);
                    }
                    ASSERT_EQ(commit(t0), 0);
                    if (merged) {
                        ASSERT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
                    }
                    dbe_trx_t* t = dbe_trx_begin(user_[1]);
                    dbe_trx_stmtbegin(t);
                    for (long v : {0L, 50L}) {
                        for (long i = v; i < v + 10; i++) {
                            ASSERT_EQ(insrow(t, base + i, ++row), 0);
                        }
                    }
                    if (c.at >= 0 && c.own) {
                        ASSERT_EQ(insrow(t, base + c.at, ++row), 0);
                    }
                    EXPECT_LT(dbe_trx_nkeychecks(t), 20);  // widened
                    const int want = c.at < 0 ? 0 : (primary ? DBE_ERR_PRIMUNIQUE : DBE_ERR_UNIQUE);
                    int rc = dbe_trx_stmtcommit(t, nullptr);
                    if (early) {
                        EXPECT_EQ(rc, want);
                        EXPECT_EQ(commit(t), 0);
                    } else {
                        EXPECT_EQ(rc, 0);
                        // One commit call ends inside the range (past a conflict
                        // at its first value); unless merged before, a merge
                        // then moves the committed rows under the open checks.
                        rc = dbe_trx_commit(t, false, nullptr);
                        if (!merged && c.at != 0) {
                            ASSERT_EQ(rc, DBE_RC_CONT);
                            ASSERT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
                        }
                        if (rc == DBE_RC_CONT) {
                            rc = commit(t);
                        }
                        EXPECT_EQ(rc, want);
                    }
                }
            }
        }
    }
}

// The single-value checks of a commit go on in the leaves the last one's
// search holds (ascending values mostly do): every answer stays the one a
// fresh check gives.  Rounds of rows without statements (every value a
// single-value entry checked in full at commit), in ascending or random
// order, with none or one value that another transaction committed before
// (in the Tamsel tree or merged into storage) or that the transaction
// wrote twice, and between the commit steps writes of another open
// transaction next to the checked values (into the held leaves, splitting
// them) and merges moving committed rows from under the searches.
TEST_F(dbe0trx_check, single_value_checks_at_commit_answer_as_fresh_ones) {
    reopencheck("[General]\nCheckEscalateLimit = 400\n", true);
    const int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 120 : 16;
    std::mt19937 rng(4242);
    long row = 0;
    for (int round = 0; round < rounds; round++) {
        const long base = 10000L * (round + 1);
        const int n = 40 + static_cast<int>(rng() % 120);
        // Even values base + 2i are the transaction's; others commit every
        // fourth one of a neighbouring stretch, and write odd ones.
        dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
        for (int i = 0; i < 2 * n; i += 4) {
            ASSERT_EQ(insrow(t0, base + 2 * n + 2 * i, ++row), 0);
        }
        checkround_t cr;
        ASSERT_NO_FATAL_FAILURE(checkround(rng, t0, base, 2, n, 3, &row, &cr));
        const int kind = cr.kind;
        const long at = (cr.at - base) / 2;
        const std::vector<long>& vals = cr.vals;
        SCOPED_TRACE(testing::Message() << "round " << round << " kind " << kind << " at " << at);
        dbe_trx_t* t = dbe_trx_begin(user_[1]);
        for (long v : vals) {
            ASSERT_EQ(insrow(t, v, ++row), 0);
        }
        ASSERT_EQ(dbe_trx_nkeychecks(t), static_cast<long>(vals.size()));
        dbe_trx_t* t2 = dbe_trx_begin(user_[0]);
        int rc;
        while ((rc = dbe_trx_commit(t, false, nullptr)) == DBE_RC_CONT) {
            switch (rng() % 8) {
                case 0:
                    for (int w = static_cast<int>(rng() % 12); w > 0; w--) {
                        ASSERT_EQ(insrow(t2, base + 2 * static_cast<long>(rng() % static_cast<unsigned>(n)) + 1,
                                         ++row),
                                  0);
                    }
                    break;
                case 1:
                    dbe_db_mergestart(cd_[0], db_);
                    (void)dbe_db_mergeadvance(db_, 1 + rng() % 40);
                    break;
                default:
                    break;
            }
        }
        EXPECT_EQ(rc, kind == 0 ? 0 : DBE_ERR_PRIMUNIQUE);
        dbe_db_mergestop(db_);
        EXPECT_EQ(dbe_trx_rollback(t2, nullptr), 0);
    }
}

// A widened unique range checked at commit, its values apart by rows
// other transactions committed between them (in the Tamsel tree or merged
// into storage): the check steps along the leaves or starts its search
// again at a value, in the leaves it holds (also on the key value it is
// about to give) or by a descent.  Rounds with values in ascending or
// random order, gaps of none to many rows, none or one value committed
// before by another transaction or written twice; between the commit
// steps another open transaction writes beside the checked values (into
// the held leaves, splitting them) and merges move committed rows from
// under the searches.  The answer is the one of the values checked one by
// one: a conflict exactly when a value was taken.
TEST_F(dbe0trx_check, widened_range_checks_at_commit_answer_as_single_values) {
    reopenescalating(false);
    const int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 80 : 12;
    std::mt19937 rng(4343);
    long row = 0;
    for (int round = 0; round < rounds; round++) {
        const long base = 100000L * (round + 1);
        const int n = 40 + static_cast<int>(rng() % 200);
        const unsigned fill = rng() % 10;  // of the 8 gap values base + 10i + 1..8, each with chance fill / 10
        dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
        for (long i = 0; i < n; i++) {
            for (long g = 1; g <= 8; g++) {
                if (rng() % 10 < fill) {
                    ASSERT_EQ(insrow(t0, base + 10 * i + g, ++row), 0);
                }
            }
        }
        checkround_t cr;
        ASSERT_NO_FATAL_FAILURE(checkround(rng, t0, base, 10, n, 2, &row, &cr));
        const int kind = cr.kind;
        const long at = cr.at;
        const std::vector<long>& vals = cr.vals;
        SCOPED_TRACE(testing::Message() << "round " << round << " kind " << kind << " at " << at << " fill "
                                        << fill);
        dbe_trx_t* t = dbe_trx_begin(user_[1]);
        dbe_trx_stmtbegin(t);
        for (long v : vals) {
            ASSERT_EQ(insrow(t, v, ++row), 0);
        }
        ASSERT_LT(dbe_trx_nkeychecks(t), 10);  // widened
        ASSERT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
        dbe_trx_t* t2 = dbe_trx_begin(user_[0]);
        std::set<long> written;
        int rc;
        while ((rc = dbe_trx_commit(t, false, nullptr)) == DBE_RC_CONT) {
            switch (rng() % 6) {
                case 0:
                    for (int w = static_cast<int>(rng() % 20); w > 0; w--) {
                        long v = base + 10 * static_cast<long>(rng() % static_cast<unsigned>(n)) + 9;
                        if (written.insert(v).second) {
                            ASSERT_EQ(insrow(t2, v, ++row), 0);
                        }
                    }
                    break;
                case 1:
                    dbe_db_mergestart(cd_[0], db_);
                    (void)dbe_db_mergeadvance(db_, 1 + rng() % 60);
                    break;
                default:
                    break;
            }
        }
        EXPECT_EQ(rc, kind == 0 ? 0 : DBE_ERR_PRIMUNIQUE);
        dbe_db_mergestop(db_);
        EXPECT_EQ(dbe_trx_rollback(t2, nullptr), 0);
    }
}

// The single values checked before a widened entry of the same key and
// statement are left to that entry's range walk, which checks them among
// its own values in key order.  Each round runs twice over the same rows
// shifted apart, once on the plain path (every single value its own
// check), and both answer alike, as the values checked one by one would:
// values shuffled (the singles inside the widened range) or ascending (the
// singles below it keep their checks), none or one value committed before
// by another transaction in the Tamsel tree or merged into storage, an own
// value twice, rows the statement deletes again (the conflicting one too),
// other rows committed between the values, and writes and merges between
// the commit steps; with early validation (statement commit) and without
// (singles checked when added keep their quick checks).
class dbe0trx_run : public dbe0trx_check {
protected:
    // One round from seed over the values base + 2i: its answer; *p_kind
    // as in checkround, 4 a committed value whose own row is deleted again.
    int runround(unsigned seed, long base, long* p_row, int* p_kind) {
        std::mt19937 rng(seed);
        const int n = 40 + static_cast<int>(rng() % 100);
        const int kind = static_cast<int>(rng() % 5);
        const long at = base + 2 * static_cast<long>(rng() % static_cast<unsigned>(n));
        *p_kind = kind;
        const unsigned fill = rng() % 4;
        dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
        for (long i = 0; i < n; i++) {
            if (rng() % 4 < fill) {
                EXPECT_EQ(insrow(t0, base + 2 * i + 1, ++*p_row), 0);
            }
        }
        committaken(&rng, t0, kind, at, 3, p_row);
        const bool shuffle = rng() % 4 != 0;
        std::vector<long> vals = roundvalues(&rng, base, 2, n, kind, at, shuffle);
        dbe_trx_t* t = dbe_trx_begin(user_[1]);
        widenedstatement(&rng, t, vals, at, kind, p_row);
        return commitunderwrites(&rng, t, {base + 1, 2, n, 10, 40}, p_row);
    }
};

TEST_F(dbe0trx_run, single_values_left_to_the_widened_walk_answer_as_the_plain_path) {
    for (bool early : {true, false}) {
        reopencheck(std::string("[General]\nCheckEscalateLimit = 30\n") + (early ? "" : "TransactionEarlyValidate = No\n"),
                    true);
        long left = againstplain(early, early ? 5151 : 5252, 12, 80, &dbe_hooks_t::h_plainruns, &dbe_hooks_t::h_nrunvalues,
                                 [this](unsigned seed, long base, long* p_row, int* p_kind) {
                                     return runround(seed, base, p_row, p_kind);
                                 });
        if (early) {
            EXPECT_GT(left, 0);  // the rounds took the shortcut
        }
    }
}

// The run of single values ends at an entry of another key: the values
// before that entry keep their own checks at their places, so a conflict
// among them is found before the other key's (10033, not 10005), while the
// run after it is left to the widened entry.
TEST_F(dbe0trx_run, a_run_broken_by_another_keys_entry_keeps_the_order_of_conflicts) {
    reopencheck("[General]\nCheckEscalateLimit = 10\n", true);
    rs_sysi_t* cd = cd_[0];
    ss_byte_t b[VA_LONGBUFSIZE];
    constexpr long U2 = 8002;
    rs_key_t* u2 = rs_key_init(cd, "U2", U2, true, false, false, false, 2);
    rs_key_addpart(cd, u2, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), U2));
    rs_key_addpart(cd, u2, 1, RS_ATTRKIND_USER, true, 0, nullptr);
    rs_key_addpart(cd, u2, 2, RS_ATTRKIND_USER, true, 1, nullptr);
    auto insu2 = [&](dbe_trx_t* t, long value, long row) {
        dynvtpl_t u = vtpl3(U2, value, row);
        int rc = m_->im_insert(m_->im_index, U2, u, 0, dbe_trx_getstmttrxid(t), nullptr, nullptr, 0);
        if (rc == 0) {
            rc = dbe_trx_adduniquecheck(cd, t, u2, u, nullptr, RS_RELMODE_OPTIMISTIC);
        }
        dynvtpl_free(&u);
        return rc;
    };
    dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
    ASSERT_EQ(stmtins(t0, 500, 1), 0);
    dbe_trx_stmtbegin(t0);
    ASSERT_EQ(insu2(t0, 7, 2), 0);
    ASSERT_EQ(dbe_trx_stmtcommit(t0, nullptr), 0);
    ASSERT_EQ(commit(t0), 0);
    // Singles at+0 (taken when at is 500), +20, +40, the other key's u2v
    // (taken when 7), singles +60..+180, then values below and above them,
    // widened.  The answer of the statement commit.
    long row = 10;
    auto layout = [&](long at, long u2v) {
        dbe_trx_t* t = dbe_trx_begin(user_[1]);
        dbe_trx_stmtbegin(t);
        for (long v = at; v <= at + 40; v += 20) {
            EXPECT_EQ(insrow(t, v, ++row), 0);
        }
        EXPECT_EQ(insu2(t, u2v, ++row), 0);
        for (long v = at + 60; v <= at + 180; v += 20) {
            EXPECT_EQ(insrow(t, v, ++row), 0);
        }
        for (long i = 0; i < 20; i++) {
            EXPECT_EQ(insrow(t, i % 2 == 0 ? at - 400 + i : at + 400 + i, ++row), 0);
        }
        EXPECT_LT(dbe_trx_nkeychecks(t), 15);  // widened
        int rc = dbe_trx_stmtcommit(t, nullptr);
        EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
        return rc;
    };
    long before = hooks().h_nrunvalues;
    EXPECT_EQ(layout(10500, 8), 0);
    EXPECT_GT(hooks().h_nrunvalues, before);  // the run after the other key's entry was left to the walk
    EXPECT_EQ(layout(500, 7), DBE_ERR_PRIMUNIQUE);
    rs_key_done(cd, u2);
}

// A widened unique entry's value that is plainly alone (the walk's key
// values around its own one, read in one unchanged leaf, and the first
// storage key value at or above it begin with other values) is decided
// without its full check.  Each round runs twice over the same rows
// shifted apart, once on the plain path (every value its full check), and
// both answer alike: values ascending or shuffled; other transactions'
// rows committed beside and on the values, in the Tamsel tree or merged
// into storage; an own value twice, own rows deleted again, own rows
// updated (deleted and written again under another row); between the
// commit steps another open transaction writes key values beside and on
// the checked values (hidden from the walk) and merges move committed rows
// from under the walk and the probe.
class dbe0trx_short : public dbe0trx_check {
protected:
    // A key value {value, row} of t's open statement in the Tamsel tree
    // without its unique check.
    int rawins(dbe_trx_t* t, long value, long row) {
        dynvtpl_t u = vtpl3(UKEY, value, row);
        int rc = m_->im_insert(m_->im_index, UKEY, u, 0, dbe_trx_getstmttrxid(t), nullptr, nullptr, 0);
        dynvtpl_free(&u);
        return rc != 0 ? rc : dbe_trx_addwrite(t, true, ukey_, nullptr, 1, false, RS_RELMODE_OPTIMISTIC);
    }
    // One round from seed over the values base + 10i: its answer and kind
    // (0 none taken, 1 one taken in the Tamsel tree, 2 the same merged,
    // 3 an own value twice, 4 a taken value whose own row is deleted
    // again).
    int shortround(unsigned seed, long base, long* p_row, int* p_kind) {
        std::mt19937 rng(seed);
        const int n = 40 + static_cast<int>(rng() % 160);
        const unsigned fill = rng() % 10;
        dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
        fillgaps(&rng, t0, base, n, 9, fill, p_row);
        const int kind = static_cast<int>(rng() % 5);
        const long at = base + 10 * static_cast<long>(rng() % static_cast<unsigned>(n));
        committaken(&rng, t0, kind, at, 2, p_row);
        *p_kind = kind;
        const bool shuffle = rng() % 3 != 0;
        std::vector<long> vals = roundvalues(&rng, base, 10, n, kind, at, shuffle);
        dbe_trx_t* t = dbe_trx_begin(user_[1]);
        widenedstatement(&rng, t, vals, at, kind, p_row, true);
        EXPECT_LT(dbe_trx_nkeychecks(t), 10);  // widened
        auto write = [&](dbe_trx_t* t2) {
            for (int w = static_cast<int>(rng() % 12); w > 0; w--) {
                long v = base + 10 * static_cast<long>(rng() % static_cast<unsigned>(n)) + (rng() % 3 == 0 ? 0 : 5);
                EXPECT_EQ(rawins(t2, v, ++*p_row), 0);
            }
        };
        return commitunder(&rng, t, write, 60, true);
    }
};

TEST_F(dbe0trx_short, values_alone_decided_without_their_check_answer_as_the_plain_path) {
    for (bool early : {true, false}) {
        reopenescalating(early);
        const long gapbefore = hooks().h_nprobegap;
        long decided = againstplain(early, early ? 7171 : 7272, 10, 60, &dbe_hooks_t::h_plainshort,
                                    &dbe_hooks_t::h_nshortvalues,
                                    [this](unsigned seed, long base, long* p_row, int* p_kind) {
                                        return shortround(seed, base, p_row, p_kind);
                                    });
        EXPECT_GT(decided, 0);  // the rounds took the shortcut
        EXPECT_GT(hooks().h_nprobegap, gapbefore);  // and answered storage probes from the last one's gap
    }
}

// Where the shortcut must not decide a value, the full check finds its
// conflict: another transaction's key value that begins with the value
// lies just after the own one in the Tamsel tree, also as the first one of
// the next leaf (the own row placed at every position of a run of such key
// values that fills several leaves); a storage key value equal to the
// value itself; a storage key value that begins with the value and lies at
// the end of a leaf or in the next one (the value among dense merged rows).
TEST_F(dbe0trx_short, values_with_a_neighbour_that_begins_with_them_keep_their_check) {
    reopenescalating(false);
    long row = 1000;
    // v in row r between own values far apart, alone (the entry is
    // widened; the values of other calls differ from them, as the v do):
    // the transaction's answer.
    auto owncommit = [&](long v, long r) {
        dbe_trx_t* t = dbe_trx_begin(user_[1]);
        dbe_trx_stmtbegin(t);
        for (long i = 1; i <= 12; i++) {
            EXPECT_EQ(insrow(t, v - 1000000 * i, ++row), 0);
        }
        EXPECT_EQ(insrow(t, v, r), 0);
        for (long i = 1; i <= 12; i++) {
            EXPECT_EQ(insrow(t, v + 1000000 * i, ++row), 0);
        }
        EXPECT_LT(dbe_trx_nkeychecks(t), 10);  // widened
        int rc = dbe_trx_stmtcommit(t, nullptr);
        if (rc == 0) {
            while ((rc = dbe_trx_commit(t, false, nullptr)) == DBE_RC_CONT) {
            }
        } else {
            EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
        }
        return rc;
    };
    // Another transaction's run of rows 2000000 + 2j of value 5000 (j below
    // 600), committed and left in the Tamsel tree; the own row takes the
    // odd rows between them, so that its neighbours on both sides begin
    // with the value; and after the run, where only the one before does.
    dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
    dbe_trx_stmtbegin(t0);
    for (long j = 0; j < 600; j++) {
        ASSERT_EQ(rawins(t0, 5000, 2000000 + 2 * j), 0);
    }
    ASSERT_EQ(dbe_trx_stmtcommit(t0, nullptr), 0);
    ASSERT_EQ(commit(t0), 0);
    const long before = hooks().h_nshortvalues;
    for (long j = 0; j <= 600; j += 7) {
        SCOPED_TRACE(testing::Message() << "tamsel run position " << j);
        EXPECT_EQ(owncommit(5000, 2000000 + 2 * j + 1), DBE_ERR_PRIMUNIQUE);
    }
    // Rows below the run: only the key value after the own one begins
    // with the value.
    EXPECT_EQ(owncommit(5000, 1999999), DBE_ERR_PRIMUNIQUE);
    EXPECT_GT(hooks().h_nshortvalues, before);  // the values around v took the shortcut
    // The storage tree: a key value equal to a value (no row part), and
    // dense rows of another transaction, merged, every one a value the own
    // statement writes again.
    dbe_trx_t* t1 = dbe_trx_begin(user_[0]);
    dbe_trx_stmtbegin(t1);
    ss_byte_t buf[VA_LONGBUFSIZE];
    dynvtpl_t bare = vtpl3(UKEY, 0, 0);
    vtpl_setempty(bare);
    dynvtpl_appva(&bare, va_setlong(va_of(buf), UKEY));
    dynvtpl_appva(&bare, va_setlong(va_of(buf), 90000));
    ASSERT_EQ(m_->im_insert(m_->im_index, UKEY, bare, 0, dbe_trx_getstmttrxid(t1), nullptr, nullptr, 0), 0);
    dynvtpl_free(&bare);
    for (long j = 0; j < 900; j++) {
        ASSERT_EQ(insrow(t1, 100000 + 10 * j, ++row), 0);
    }
    ASSERT_EQ(dbe_trx_stmtcommit(t1, nullptr), 0);
    ASSERT_EQ(commit(t1), 0);
    ASSERT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
    EXPECT_EQ(owncommit(90000, ++row), DBE_ERR_PRIMUNIQUE);
    for (long j = 0; j < 900; j += 13) {
        SCOPED_TRACE(testing::Message() << "storage position " << j);
        EXPECT_EQ(owncommit(100000 + 10 * j + 5, ++row), 0);  // beside the merged rows: alone
        EXPECT_EQ(owncommit(100000 + 10 * j, ++row), DBE_ERR_PRIMUNIQUE);
    }
}

// A pessimistic relation's widened values keep their full checks: none is
// decided by the shortcut, and a taken value is still found.
TEST_F(dbe0trx_short, a_pessimistic_relations_values_keep_their_check) {
    reopenescalating(false);
    long row = 0;
    dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
    ASSERT_EQ(stmtins(t0, 370, ++row), 0);
    ASSERT_EQ(commit(t0), 0);
    for (long taken : {0L, 370L}) {
        SCOPED_TRACE(testing::Message() << "taken " << taken);
        const long base = taken == 0 ? 1000 : 0;
        dbe_trx_t* t = dbe_trx_begin(user_[1]);
        dbe_trx_stmtbegin(t);
        for (long i = 0; i < 60; i++) {
            dynvtpl_t u = vtpl3(UKEY, base + 10 * i, ++row);
            ASSERT_EQ(m_->im_insert(m_->im_index, UKEY, u, 0, dbe_trx_getstmttrxid(t), nullptr, nullptr, 0), 0);
            ASSERT_EQ(dbe_trx_addwrite(t, true, ukey_, nullptr, 1, false, RS_RELMODE_PESSIMISTIC), 0);
            ASSERT_EQ(dbe_trx_adduniquecheck(cd_[0], t, ukey_, u, nullptr, RS_RELMODE_PESSIMISTIC), 0);
            dynvtpl_free(&u);
        }
        EXPECT_LT(dbe_trx_nkeychecks(t), 10);  // widened
        const long before = hooks().h_nshortvalues;
        int rc = dbe_trx_stmtcommit(t, nullptr);
        if (rc == 0) {
            while ((rc = dbe_trx_commit(t, false, nullptr)) == DBE_RC_CONT) {
            }
        } else {
            EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
        }
        EXPECT_EQ(rc, taken == 0 ? 0 : DBE_ERR_PRIMUNIQUE);
        EXPECT_EQ(hooks().h_nshortvalues, before);
    }
}

// Key values the walk does not show beside an own one: with early
// validation the statement commit's check counts another open
// transaction's key values, which the walk hides, so one that begins with
// a value just before or after its own row is a conflict the shortcut must
// leave to the check; and key values written into the walk's leaf between
// two commit steps, behind the key values the walk read ahead and beside
// those it reads next.  On both paths alike.
TEST_F(dbe0trx_short, values_beside_hidden_or_new_key_values_keep_their_check) {
    reopenescalating(true);
    long base = 0;
    // A statement of t writing base + 10i in rows base + 2i (i below 40),
    // then its commit; other(t2) writes before the statement commit (step
    // -1) or after the commit step given: t's answer.
    auto trial = [&](bool plain, int afterstep, const std::function<void(dbe_trx_t*)>& other) {
        hooks().h_plainshort = plain;
        base += 1000;
        dbe_trx_t* t = dbe_trx_begin(user_[1]);
        dbe_trx_stmtbegin(t);
        for (long i = 0; i < 40; i++) {
            EXPECT_EQ(insrow(t, base + 10 * i, base + 2 * i), 0);
        }
        EXPECT_LT(dbe_trx_nkeychecks(t), 10);  // widened
        dbe_trx_t* t2 = dbe_trx_begin(user_[0]);
        dbe_trx_stmtbegin(t2);
        if (afterstep < 0) {
            other(t2);
        }
        int rc = dbe_trx_stmtcommit(t, nullptr);
        if (rc != 0) {
            EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
        } else {
            int steps = 0;
            while ((rc = dbe_trx_commit(t, false, nullptr)) == DBE_RC_CONT) {
                if (++steps == afterstep) {
                    other(t2);
                }
            }
        }
        EXPECT_EQ(dbe_trx_rollback(t2, nullptr), 0);
        return rc;
    };
    for (long at = 0; at < 40; at += 3) {
        for (long side : {-1L, 1L}) {
            SCOPED_TRACE(testing::Message() << "at " << at << " side " << side);
            auto beside = [&](dbe_trx_t* t2) { EXPECT_EQ(rawins(t2, base + 10 * at, base + 2 * at + side), 0); };
            EXPECT_EQ(trial(true, -1, beside), DBE_ERR_PRIMUNIQUE);
            EXPECT_EQ(trial(false, -1, beside), DBE_ERR_PRIMUNIQUE);
        }
    }
    for (int after = 1; after < 30; after += 2) {
        SCOPED_TRACE(testing::Message() << "written after step " << after);
        auto behind = [&](dbe_trx_t* t2) {
            for (long i = 0; i < 40; i++) {
                EXPECT_EQ(rawins(t2, base + 10 * i, base + 2 * i - 1), 0);
                EXPECT_EQ(rawins(t2, base + 10 * i, base + 2 * i + 1), 0);
            }
        };
        int rc = trial(true, after, behind);
        EXPECT_EQ(trial(false, after, behind), rc);
    }
}

TEST_F(dbe0trx_check, read_set_escalation_keeps_the_covered_range) {
    relh_holder rel(cd_[0], 20000, RS_RELMODE_OPTIMISTIC);
    rs_key_link(cd_[0], ukey_);
    rs_relh_addkey(cd_[0], rel.relh, ukey_);
    for (bool conflict : {false, true}) {
        const long base = conflict ? 100000 : 0;
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        ASSERT_EQ(dbe_trx_setcheckreads(t), 1);
        if (conflict) {
            dbe_trx_t* w = dbe_trx_begin(user_[1]);
            EXPECT_EQ(stmtins(w, base + 2003, 1), 0);  // inside the range of the 201st search
            EXPECT_EQ(commit(w), 0);
        }
        dbe_trx_stmtbegin(t);
        EXPECT_EQ(dbe_trx_markwrite(t), 0);
        // 500 searches of ranges {base + 10 i} .. {base + 10 i + 5}.
        for (long i = 0; i < 500; i++) {
            rs_pla_t* plan = rs_pla_init(cd_[0], rel.relh, ukey_, true, vtpl3(UKEY, base + 10 * i, 0), true, nullptr,
                                         false, nullptr, nullptr, nullptr, nullptr, false, 0, 0, 0);
            vtpl_t* reached = vtpl3(UKEY, base + 10 * i + 5, 0);
            dbe_trx_addreadset(t, plan, reached);
            dynvtpl_free(&reached);
            rs_pla_done(cd_[0], plan);
            EXPECT_EQ(dbe_trx_nreadset(t), i < 499 ? i + 1 : 1);
        }
        EXPECT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
        EXPECT_EQ(commit(t), conflict ? DBE_ERR_NOTSERIALIZABLE : 0);
    }
}

// A foreign key {referenced key id, column 0} of the given reference type.
rs_key_t* foreignkey(rs_sysi_t* cd, long refkeyid, int reftype) {
    ss_byte_t b[VA_LONGBUFSIZE];
    rs_key_t* k = rs_key_init(cd, "F", 9000, false, false, false, false, 2);
    rs_key_addpart(cd, k, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), static_cast<ss_int4_t>(refkeyid)));
    rs_key_addpart(cd, k, 1, RS_ATTRKIND_USER, true, 0, nullptr);
    rs_key_setreftype(cd, k, reftype);
    return k;
}

TEST_F(dbe0trx_check, foreign_keys) {
    for (bool early : {false, true}) {
        reopencheck(early ? "" : "[General]\nTransactionEarlyValidate = No\n", true);
        const long base = early ? 100 : 0;
        constexpr long CHILDKEY = 8002;
        rs_key_t* toparent = foreignkey(cd_[0], UKEY, 1);
        rs_key_t* tochild = foreignkey(cd_[0], CHILDKEY, 2);
        // Committed: parent value base+5 (row 1), a child referencing it.
        dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
        EXPECT_EQ(stmtins(t0, base + 5, 1), 0);
        dbe_trx_stmtbegin(t0);
        dynvtpl_t child = vtpl3(CHILDKEY, base + 5, 1);
        ASSERT_EQ(m_->im_insert(m_->im_index, CHILDKEY, child, 0, dbe_trx_getstmttrxid(t0), nullptr, nullptr, 0), 0);
        dynvtpl_free(&child);
        EXPECT_EQ(dbe_trx_stmtcommit(t0, nullptr), 0);
        EXPECT_EQ(commit(t0), 0);

        struct {
            const char* what;
            rs_key_t* key;
            bool null;
            long value;
            int e_rc;
        } cases[] = {
            {"child without parent", toparent, false, base + 7, DBE_ERR_PARENTNOTEXIST},
            {"child with parent", toparent, false, base + 5, 0},
            {"NULL column needs no parent", toparent, true, 0, 0},
            {"parent with a child", tochild, false, base + 5, DBE_ERR_CHILDEXIST},
            {"parent without children", tochild, false, base + 6, 0},
        };
        for (const auto& c : cases) {
            // The stored row as the clustering key holds it: its key id,
            // column 1, then column 0, which the foreign key reads.
            ss_byte_t b[VA_LONGBUFSIZE];
            ss_byte_t bk[VA_LONGBUFSIZE];
            ss_byte_t b1[VA_LONGBUFSIZE];
            vatest::tuple row(vatest::fields_t{});
            dynvtpl_t r = nullptr;
            dynvtpl_setvtpl(&r, row.get());
            dynvtpl_appva(&r, va_setlong(va_of(bk), CKEY));
            dynvtpl_appva(&r, va_setlong(va_of(b1), 999999));
            dynvtpl_appva(&r, c.null ? va_null : va_setlong(va_of(b), static_cast<ss_int4_t>(c.value)));
            vtpl_index_t* idx = vtpl_index_init(r);
            dbe_trx_t* t = dbe_trx_begin(user_[1]);
            dbe_trx_stmtbegin(t);
            EXPECT_EQ(dbe_trx_markwrite(t), 0);
            EXPECT_EQ(dbe_trx_addrefcheck(cd_[0], t, ckey_, c.key, idx, nullptr, RS_RELMODE_OPTIMISTIC), 0);
            EXPECT_EQ(dbe_trx_nkeychecks(t), c.null ? 0 : 1) << c.what;
            int rc = dbe_trx_stmtcommit(t, nullptr);
            if (early) {
                EXPECT_EQ(rc, c.e_rc) << c.what;  // found by the statement commit
                EXPECT_EQ(commit(t), 0) << c.what;
            } else {
                EXPECT_EQ(rc, 0) << c.what;
                EXPECT_EQ(commit(t), c.e_rc) << c.what;
            }
            vtpl_index_done(idx);
            dynvtpl_free(&r);
        }
        rs_key_done(cd_[0], toparent);
        rs_key_done(cd_[0], tochild);
    }
}

// ---- sequences -------------------------------------------------------------------------

class dbe0trx_seq : public dbe0trx {
protected:
    void SetUp() override {
        dbe0trx::SetUp();
        ss_ = dbe_seqset_init();
        ASSERT_EQ(dbe_seqset_insert(ss_, DENSE, nullptr), 0);
        ASSERT_EQ(dbe_seqset_insert(ss_, SPARSE, nullptr), 0);
        int_ = rs_atype_createinteger(cd_[0]);
        bin_ = rs_atype_createvarbinary(cd_[0]);
        ival_ = rs_aval_create(cd_[0], int_);
        bval_ = rs_aval_create(cd_[0], bin_);
    }
    void TearDown() override {
        rs_aval_free(cd_[0], int_, ival_);
        rs_aval_free(cd_[0], bin_, bval_);
        rs_atype_free(cd_[0], int_);
        rs_atype_free(cd_[0], bin_);
        dbe_seqset_done(ss_);
        dbe0trx::TearDown();
    }
    // next into an integer: the value, or -rc on an error.
    long next(dbe_trx_t* t, ss_int4_t id) {
        int rc = dbe_seq_next(ss_, t, id, id == DENSE, int_, ival_, nullptr);
        return rc == 0 ? rs_aval_long(cd_[0], int_, ival_) : -rc;
    }
    static constexpr ss_int4_t DENSE = 7;
    static constexpr ss_int4_t SPARSE = 8;
    dbe_seqset_t* ss_ = nullptr;
    rs_atype_t* int_ = nullptr;
    rs_atype_t* bin_ = nullptr;
    rs_aval_t* ival_ = nullptr;
    rs_aval_t* bval_ = nullptr;
};

TEST_F(dbe0trx_seq, dense_given_again_after_rollback_sparse_not) {
    std::size_t n0 = nrecords();
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(next(t, DENSE), 1);
    EXPECT_EQ(next(t, DENSE), 2);
    EXPECT_EQ(next(t, SPARSE), 1);
    // Another transaction waits for the dense lock (refused at once here).
    dbe_trx_t* u = dbe_trx_begin(user_[1]);
    EXPECT_EQ(next(u, DENSE), -DBE_ERR_DEADLOCK);
    EXPECT_EQ(dbe_trx_rollback(u, nullptr), 0);
    ss_int4_t id = dbe_trx_gettrxid(t);
    EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
    // Sparse changes are logged at once, dense ones never for a rollback.
    EXPECT_EQ(records(n0), (std::vector<rec>{{DBE_LOGREC_INCCTR, 0}, {DBE_LOGREC_ABORTTRX, id}}));

    t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(next(t, DENSE), 1);
    EXPECT_EQ(next(t, SPARSE), 2);
    id = dbe_trx_gettrxid(t);
    EXPECT_EQ(commit(t), 0);
    EXPECT_EQ(records(n0), (std::vector<rec>{{DBE_LOGREC_INCCTR, 0},
                                             {DBE_LOGREC_ABORTTRX, static_cast<std::uint32_t>(id - 2)},
                                             {DBE_LOGREC_INCCTR, 0},
                                             {DBE_LOGREC_SETSEQ, id},
                                             {DBE_LOGREC_COMMITTRX, id}}));
    t = dbe_trx_begin(user_[1]);
    EXPECT_EQ(dbe_seq_current(ss_, t, DENSE, true, int_, ival_, nullptr), 0);
    EXPECT_EQ(rs_aval_long(cd_[0], int_, ival_), 1);
    EXPECT_EQ(commit(t), 0);
}

TEST_F(dbe0trx_seq, values_in_and_out) {
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    ASSERT_EQ(rs_aval_setlong(cd_[0], int_, ival_, -2), 1);
    ASSERT_EQ(dbe_seq_set(ss_, t, SPARSE, false, int_, ival_, nullptr), 0);
    const dbe_seq_t* s = dbe_seqset_find(ss_, SPARSE);
    EXPECT_EQ(dbe_ctr8_gethi(&s->seq_value), 0u);  // high word 0, as given
    EXPECT_EQ(dbe_ctr8_getlo(&s->seq_value), 0xfffffffeu);
    // next carries into the high word; BINARY class gets 8 bytes, most
    // significant first.
    ASSERT_EQ(dbe_seq_next(ss_, t, SPARSE, false, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(dbe_seq_next(ss_, t, SPARSE, false, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(dbe_seq_current(ss_, t, SPARSE, false, bin_, bval_, nullptr), 0);
    va_index_t n = 0;
    const char* d = rs_aval_chardata(cd_[0], bin_, bval_, &n);
    ASSERT_EQ(n, 8u);
    const ss_byte_t e[8] = {0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d, e, 8), 0);
    // Raw bytes.
    const ss_byte_t raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(dbe_seq_setfromdata(ss_, t, SPARSE, false, raw, nullptr), 0);
    EXPECT_EQ(dbe_ctr8_gethi(&s->seq_value), 0x01020304u);
    EXPECT_EQ(dbe_ctr8_getlo(&s->seq_value), 0x05060708u);
    // Types that cannot take or give the value.
    rs_atype_t* vc = rs_atype_createvarchar(cd_[0]);
    rs_aval_t* vv = rs_aval_create(cd_[0], vc);
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_seq_current(ss_, t, SPARSE, false, vc, vv, &err), DBE_ERR_SEQILLDATATYPE);
    ASSERT_NE(err, nullptr);
    su_err_done(err);
    EXPECT_EQ(dbe_seq_set(ss_, t, SPARSE, false, vc, vv, nullptr), DBE_ERR_SEQILLDATATYPE);
    rs_aval_free(cd_[0], vc, vv);
    rs_atype_free(cd_[0], vc);
    EXPECT_EQ(next(t, 99), -DBE_ERR_SEQNOTEXIST);
    EXPECT_EQ(commit(t), 0);
}

TEST_F(dbe0trx_seq, drop_pending_answers_10036) {
    ASSERT_EQ(dbe_seqset_markdrop(ss_, DENSE, nullptr), 0);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_seq_current(ss_, t, DENSE, true, int_, ival_, &err), DBE_ERR_SEQDDOP);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_SEQDDOP);
    su_err_done(err);
    EXPECT_EQ(next(t, DENSE), -DBE_ERR_SEQDDOP);
    ASSERT_EQ(dbe_seqset_unmarkdrop(ss_, DENSE, nullptr), 0);
    EXPECT_EQ(next(t, DENSE), 1);
    EXPECT_EQ(commit(t), 0);
}

TEST_F(dbe0trx_seq, checkpoint_during_dense_change_saves_the_old_value) {
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(next(t, DENSE), 1);
    EXPECT_EQ(commit(t), 0);
    t = dbe_trx_begin(user_[0]);
    EXPECT_EQ(next(t, DENSE), 2);
    EXPECT_EQ(next(t, DENSE), 3);
    dbe_cache_t* cache = dbe_db_getcache(db_);
    dbe_freelist_t* fl = dbe_db_getfile(db_)->f_indexfile->fi_freelist;
    dbe_daddr_t first = dbe_seqset_save(ss_, cache, fl, dbe_counter_getcpnum(dbe_db_getcounter(db_)));
    dbe_seqset_t* back = dbe_seqset_init();
    dbe_seqset_load(back, cache, first);
    EXPECT_EQ(dbe_ctr8_getlo(&dbe_seqset_find(back, DENSE)->seq_value), 1u);
    dbe_seqset_done(back);
    EXPECT_EQ(commit(t), 0);
    EXPECT_EQ(dbe_ctr8_getlo(&dbe_seqset_find(ss_, DENSE)->seq_value), 3u);
    EXPECT_FALSE(dbe_seqset_find(ss_, DENSE)->seq_changed);
}

TEST_F(dbe0trx_seq, read_only_database_refuses_changes) {
    dbe_db_setreadonly(db_, true);
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    su_err_t* err = nullptr;
    EXPECT_EQ(dbe_seq_next(ss_, t, SPARSE, false, int_, ival_, &err), DBE_ERR_DBREADONLY);
    ASSERT_NE(err, nullptr);
    su_err_done(err);
    EXPECT_EQ(dbe_seq_current(ss_, t, SPARSE, false, int_, ival_, nullptr), 0);
    EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
    dbe_db_setreadonly(db_, false);
}

// A unique check of a value the transaction inserted is answered without
// its search when seeks show that the storage tree holds no key value in
// the value's range and the Tamsel tree nothing but the own version (which
// the Tamsel tree's insert may have shown already: its neighbours in the
// leaf differ from it).  A load of one-row statements, committed in
// batches, runs over the same random values shifted apart with every
// shortcut on, with each part of it off, and on the plain path (both trees
// searched), and every statement and commit answers alike: values drawn
// at random or ascending (each value the last one of its leaf, so the
// insert cannot show the Tamsel part and the seeks stay in the trees' last
// leaves), with duplicates within and across batches, values another
// transaction committed (in the Tamsel tree or merged into storage) or
// holds uncommitted, committed rows deleted again, own rows deleted and
// inserted again, rows inserted and deleted by one statement (its check
// meets only the others' values), failed statements rolled back alone,
// merges between the
// statements, the database now and then opened again (its nodes read back
// from the file); with early validation and without.
class dbe0trx_alone : public dbe0trx_check {
protected:
    // insrow as the row insert makes it: the check learns the Tamsel
    // tree's change that placed the value.
    int insnoted(dbe_trx_t* t, long value, long row) {
        dynvtpl_t u = vtpl3(UKEY, value, row);
        int rc = m_->im_insert(m_->im_index, UKEY, u, 0, dbe_trx_getstmttrxid(t), nullptr, nullptr, 0);
        ss_uint8_t serial = 0;
        if (rc == 0) {
            ss_uint4_t shares[2];
            serial = dbe_btree_notedshares(dbe_index_gettamsel(dbe_db_getindex(db_)), shares);
            rc = dbe_trx_addwrite(t, true, ukey_, nullptr, 1, false, RS_RELMODE_OPTIMISTIC);
        }
        if (rc == 0) {
            rc = dbe_trx_adduniquecheck(cd_[0], t, ukey_, u, nullptr, RS_RELMODE_OPTIMISTIC, serial);
        }
        dynvtpl_free(&u);
        return rc;
    }
    // The answers of one load from seed over the values base + i.
    std::vector<int> loadround(unsigned seed, long base, long* p_row) {
        std::mt19937 rng(seed);
        std::vector<int> out;
        const long n = 20 + static_cast<long>(rng() % 300);
        // Ascending values step on by 0 (the value again), 1 or 2, and now
        // and then one is drawn from the whole span instead.
        const bool ascending = rng() % 2 == 0;
        long next = 0;
        auto value = [&] {
            if (ascending && rng() % 16 != 0) {
                next += static_cast<long>(rng() % 3);
                return base + next;
            }
            return base + static_cast<long>(rng() % static_cast<unsigned long>(n));
        };
        // Committed values, some deleted again by a later statement.
        dbe_trx_t* t0 = dbe_trx_begin(user_[0]);
        std::vector<std::pair<long, long>> committed;
        for (int i = static_cast<int>(rng() % 40); i > 0; i--) {
            long v = value();
            dbe_trx_stmtbegin(t0);
            int rc = insnoted(t0, v, ++*p_row);
            if (rc == 0) {
                rc = dbe_trx_stmtcommit(t0, nullptr);
                if (rc == 0) {
                    committed.emplace_back(v, *p_row);
                }
            } else {
                (void)dbe_trx_stmtrollback(t0);
            }
            out.push_back(rc);
        }
        for (const auto& [v, r] : committed) {
            if (rng() % 4 == 0) {
                dbe_trx_stmtbegin(t0);
                EXPECT_EQ(delrow(t0, v, r), 0);
                out.push_back(dbe_trx_stmtcommit(t0, nullptr));
            }
        }
        out.push_back(commit(t0));
        if (rng() % 2 == 0) {
            EXPECT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
        }
        // Values another transaction holds uncommitted through the load.
        dbe_trx_t* t2 = dbe_trx_begin(user_[0]);
        for (int i = static_cast<int>(rng() % 6); i > 0; i--) {
            dbe_trx_stmtbegin(t2);
            EXPECT_EQ(insnoted(t2, value(), ++*p_row), 0);
            out.push_back(dbe_trx_stmtcommit(t2, nullptr));
        }
        const int batches = 1 + static_cast<int>(rng() % 4);
        for (int b = 0; b < batches; b++) {
            dbe_trx_t* t = dbe_trx_begin(user_[1]);
            std::vector<std::pair<long, long>> own;
            for (int i = 5 + static_cast<int>(rng() % 60); i > 0; i--) {
                dbe_trx_stmtbegin(t);
                if (!own.empty() && rng() % 8 == 0) {
                    // An own row deleted and its value written again.
                    const auto& [v, r] = own[rng() % own.size()];
                    EXPECT_EQ(delrow(t, v, r), 0);
                    out.push_back(insnoted(t, v, ++*p_row));
                } else if (rng() % 8 == 0) {
                    // A row inserted and deleted again by one statement: the
                    // check of its value meets only the others' key values.
                    long v = value();
                    int rc = insnoted(t, v, ++*p_row);
                    out.push_back(rc);
                    if (rc == 0) {
                        EXPECT_EQ(delrow(t, v, *p_row), 0);
                    }
                } else {
                    long v = value();
                    int rc = insnoted(t, v, ++*p_row);
                    out.push_back(rc);
                    if (rc == 0) {
                        own.emplace_back(v, *p_row);
                    }
                }
                int rc = dbe_trx_stmtcommit(t, nullptr);
                out.push_back(rc);
                if (rc != 0 && !own.empty() && own.back().second == *p_row) {
                    own.pop_back();
                }
                if (rng() % 16 == 0) {
                    EXPECT_EQ(dbe_db_mergetoend(cd_[0], db_), 0);
                }
            }
            out.push_back(commit(t));
        }
        EXPECT_EQ(dbe_trx_rollback(t2, nullptr), 0);
        return out;
    }
};

TEST_F(dbe0trx_alone, storage_only_checks_answer_as_the_plain_path) {
    const int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 200 : 16;
    // The runs of a round: every shortcut on, then each switch of the hooks
    // record set alone; the last is the plain path.
    bool dbe_hooks_t::*const switches[] = {nullptr, &dbe_hooks_t::h_plainseeklast, &dbe_hooks_t::h_plainownseek,
                                           &dbe_hooks_t::h_plainfilter, &dbe_hooks_t::h_plainalone};
    constexpr int NRUNS = sizeof switches / sizeof switches[0];
    // The filter answers for the key from the first check of the new
    // database; after each reopen, once its checks have outnumbered the
    // file's blocks and the stored key values were entered.
    long filtered = 0;
    long enters = 0;
    for (bool early : {true, false}) {
        const std::string ini = early ? "" : "[General]\nTransactionEarlyValidate = No\n";
        reopencheck(ini, true);
        std::mt19937 seeds(early ? 4848 : 4949);
        long row = 0;
        long alone = 0;
        long ownseeks = 0;
        long seeklast = 0;
        long conflicts = 0;
        for (int r = 0; r < rounds; r++) {
            const unsigned seed = seeds();
            if (r % 5 == 4) {
                reopencheck(ini, true);
            }
            std::vector<int> answers[NRUNS];
            for (int run = 0; run < NRUNS; run++) {
                dbe_hooks_t& h = hooks();
                for (bool dbe_hooks_t::*sw : switches) {
                    if (sw != nullptr) {
                        h.*sw = sw == switches[run];
                    }
                }
                const dbe_hooks_t before = h;
                answers[run] = loadround(seed, (early ? 0 : 500000000L) + 1000000L * (NRUNS * r + run + 1), &row);
                if (run == 0) {
                    alone += h.h_nalonechecks - before.h_nalonechecks;
                    ownseeks += h.h_nownseeks - before.h_nownseeks;
                    seeklast += h.h_nseeklast - before.h_nseeklast;
                    filtered += h.h_nfiltered - before.h_nfiltered;
                    enters += h.h_nfilterenters - before.h_nfilterenters;
                }
                // A switch set keeps its shortcut from running.
                if (switches[run] == &dbe_hooks_t::h_plainalone || switches[run] == &dbe_hooks_t::h_plainfilter) {
                    EXPECT_EQ(h.h_nfiltered, before.h_nfiltered);
                    EXPECT_EQ(h.h_nfilterenters, before.h_nfilterenters);
                }
                if (switches[run] == &dbe_hooks_t::h_plainalone) {
                    EXPECT_EQ(h.h_nalonechecks, before.h_nalonechecks);
                    EXPECT_EQ(h.h_nseeklast, before.h_nseeklast);
                }
                if (switches[run] == &dbe_hooks_t::h_plainownseek) {
                    EXPECT_EQ(h.h_nownseeks, before.h_nownseeks);
                }
                if (switches[run] == &dbe_hooks_t::h_plainseeklast) {
                    EXPECT_EQ(h.h_nseeklast, before.h_nseeklast);
                }
            }
            SCOPED_TRACE(testing::Message() << "early " << early << " round " << r);
            for (int run = 0; run + 1 < NRUNS; run++) {
                EXPECT_EQ(answers[run], answers[NRUNS - 1]) << "run " << run;
            }
            conflicts += std::count(answers[0].begin(), answers[0].end(), DBE_ERR_PRIMUNIQUE);
        }
        for (bool dbe_hooks_t::*sw : switches) {
            if (sw != nullptr) {
                hooks().*sw = false;
            }
        }
        // The shortcut ran, with seeks of the Tamsel tree and in the trees'
        // last leaves, and the loads met their duplicates.
        EXPECT_GT(alone, 0);
        EXPECT_GT(ownseeks, 0);
        EXPECT_GT(seeklast, 0);
        EXPECT_GT(conflicts, 0);
    }
    EXPECT_GT(filtered, 0);
    EXPECT_GT(enters, 0);
}

}  // namespace

}  // namespace dbe0trx_test
