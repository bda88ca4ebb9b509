// tab0tran tests over an engine database opened whole, as the table level
// opens it: the handle's edge cases as one table of call sequences (commit
// of a never-begun handle, read-only over commits until option 3, the
// interpreter's read-write refused after it, savepoints, statement ends
// without a statement); a commit of more than one engine call's steps; a
// latched error or a timeout failing the commit; the SQL text offered to
// the replication hook; what each option hands to the engine at the
// begin; and a begin refused with 10014 near the end of the
// transaction ids, which leaves the handle idle with its requests, until
// the next begin with nothing open restarts the ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbe4tupl_fixture.h"
#include "engine/dbe0trx.h"
#include "engine/dbe7ctr.h"
#include "table/tab0tran.h"
#include "table/tab1msg.h"

namespace tab0tran_test {

namespace {

using dbe4tupl_fx::relation;
using dbe4tupl_fx::row;

// The test's relation id.
constexpr long RELID = 21000;

class tab0tran : public dbe0db_fx::fixture {
protected:
    void SetUp() override {
        dbe_faulthooks::fixture::SetUp();
        tb_srv_registermsgs();
        openwhole();
    }
    void TearDown() override {
        closewhole();
        EXPECT_EQ(dbe0db_fx::checkfile(), "");
        dbe_faulthooks::fixture::TearDown();
    }
    // The database opened whole with extra configuration, two connections
    // with an engine user and a handle each.
    void openwhole(const std::string& extra = "") {
        writeini(extra);
        (void)dbe0db_fx::wholeopen(&ini_, &db_);
        ASSERT_NE(db_, nullptr);
        ASSERT_EQ(dbe_db_openlog(db_), 0);
        for (int i = 0; i < 2; i++) {
            cd_[i] = rs_sysi_init();
            rs_sysi_setprof(cd_[i], su_prof_init());
            user_[i] = dbe_user_init(db_, cd_[i], "U");
            rs_sysi_setuser(cd_[i], user_[i]);
            tr_[i] = tb_trans_create(cd_[i]);
        }
        rel_ = new relation(cd_[0], RELID, RS_RELMODE_OPTIMISTIC);
    }
    void closewhole() {
        delete rel_;
        rel_ = nullptr;
        for (int i = 0; i < 2; i++) {
            if (cd_[i] == nullptr) {
                continue;
            }
            tb_trans_free(cd_[i], tr_[i]);
            dbe_user_done(user_[i]);
            su_prof_done(rs_sysi_prof(cd_[i]));
            rs_sysi_setprof(cd_[i], nullptr);
            rs_sysi_done(cd_[i]);
            cd_[i] = nullptr;
        }
        dbe0db_fx::wholeclose(&ini_, &db_);
    }
    void reopenwhole(const std::string& extra) {
        closewhole();
        openwhole(extra);
    }
    // Inserts row id in the engine transaction of handle i: 0 or the code.
    int ins(int i, long id) {
        dbe_trx_t* trx = tb_trans_dbetrx(cd_[i], tr_[i]);
        EXPECT_NE(trx, nullptr);
        row rw(*rel_, id, "r");
        su_err_t* err = nullptr;
        int rc = dbe_rel_insert(trx, rel_->relh, rw.tv, nullptr, &err);
        su_err_done(err);
        return rc;
    }
    // The begin of handle i, which must not be refused.
    void begin(int i) {
        su_err_t* err = nullptr;
        ASSERT_EQ(tb_trans_beginifneeded(cd_[i], tr_[i], &err), TB_TRANS_BEGUN);
        ASSERT_EQ(err, nullptr);
    }
    // One commit of handle i to its end: the result, the calls that
    // answered done 0 and the error code (0 without error object).
    struct ended {
        int result;
        int calls_to_go;
        int code;
    };
    ended commit(int i) {
        ended e{0, 0, 0};
        su_err_t* err = nullptr;
        for (;;) {
            int done = -1;
            e.result = tb_trans_commit(cd_[i], tr_[i], &done, &err);
            if (done == 1) {
                break;
            }
            EXPECT_EQ(done, 0);
            EXPECT_EQ(e.result, 1);
            e.calls_to_go++;
        }
        if (err != nullptr) {
            e.code = su_err_geterrcode(err);
            su_err_done(err);
        }
        return e;
    }
    // The counter with n ids left before its restart.
    void idsleft(ss_uint4_t n) {
        db_->db_ctr->ctr_trxid = DBE_CTR_TRXIDLIMIT - 1 - n;
        ASSERT_EQ(dbe_counter_trxidsleft(db_->db_ctr), n);
    }
    rs_sysi_t* cd_[2] = {};
    dbe_user_t* user_[2] = {};
    tb_trans_t* tr_[2] = {};
    relation* rel_ = nullptr;
};

// ---- the edge cases as call sequences on one handle ----------------------------------

enum op_t {
    SETOPT,        // tb_trans_setopt(arg)
    SETOPTSQL,     // tb_trans_setoptsql(arg): want its result
    BEGIN,         // tb_trans_beginifneeded: want its result
    COMMIT,        // tb_trans_commit: want its result, done at once
    ROLLBACK,      // tb_trans_rollback, arg: to savepoint; done at once
    SAVEPOINT,     // tb_trans_savepoint
    STMTBEGIN,     // tb_trans_stmtbegin
    STMTCOMMIT,    // tb_trans_stmtcommit: done at once
    STMTROLLBACK,  // tb_trans_stmtrollback: done at once
    ISBEGUN,       // want tb_trans_isbegun
    READONLY,      // want the engine transaction's read-only state
    REQUESTS       // want the pending requests: 1 interpreter read-only, 2 no key check
};

struct step_t {
    op_t op;
    int arg;
    int want;
    int code;  // the error code wanted (0: no error object)
};

struct edgecase_t {
    const char* name;
    std::vector<step_t> steps;
};

const edgecase_t edgecases[] = {
    {"a never-begun commit is done at once and clears the interpreter's requests",
     {{SETOPTSQL, TB_TRANSOPTSQL_READONLY, 1, 0},
      {SETOPTSQL, TB_TRANSOPTSQL_NOKEYCHECK, 1, 0},
      {REQUESTS, 0, 3, 0},
      {COMMIT, 0, 1, 0},
      {REQUESTS, 0, 0, 0},
      {ISBEGUN, 0, 0, 0},
      {BEGIN, 0, TB_TRANS_BEGUN, 0},
      {READONLY, 0, 0, 0},
      {COMMIT, 0, 1, 0}}},
    {"option 2 makes every later transaction read-only until option 3",
     {{SETOPT, TB_TRANSOPT_READONLY, 0, 0},
      {BEGIN, 0, TB_TRANS_BEGUN, 0},
      {BEGIN, 0, TB_TRANS_WASBEGUN, 0},
      {READONLY, 0, 1, 0},
      {COMMIT, 0, 1, 0},
      {BEGIN, 0, TB_TRANS_BEGUN, 0},
      {READONLY, 0, 1, 0},
      {ROLLBACK, 0, 1, 0},
      {BEGIN, 0, TB_TRANS_BEGUN, 0},
      {READONLY, 0, 1, 0},
      {COMMIT, 0, 1, 0},
      {SETOPT, TB_TRANSOPT_READWRITE, 0, 0},
      {BEGIN, 0, TB_TRANS_BEGUN, 0},
      {READONLY, 0, 0, 0},
      {SETOPT, TB_TRANSOPT_READONLY, 0, 0},
      {READONLY, 0, 1, 0},
      {COMMIT, 0, 1, 0}}},
    {"the interpreter's read-write is refused after option 2",
     {{SETOPT, TB_TRANSOPT_READONLY, 0, 0},
      {SETOPTSQL, TB_TRANSOPTSQL_READWRITE, 0, 0},
      {BEGIN, 0, TB_TRANS_BEGUN, 0},
      {SETOPTSQL, TB_TRANSOPTSQL_READWRITE, 0, 0},
      {COMMIT, 0, 1, 0},
      {SETOPT, TB_TRANSOPT_READWRITE, 0, 0},
      {SETOPTSQL, TB_TRANSOPTSQL_READWRITE, 1, 0}}},
    {"the interpreter's read-only request is taken by one begin only",
     {{SETOPTSQL, TB_TRANSOPTSQL_READONLY, 1, 0},
      {SETOPTSQL, TB_TRANSOPTSQL_READWRITE, 1, 0},
      {BEGIN, 0, TB_TRANS_BEGUN, 0},
      {READONLY, 0, 0, 0},
      {SETOPTSQL, TB_TRANSOPTSQL_READONLY, 1, 0},
      {READONLY, 0, 1, 0},
      {SETOPTSQL, TB_TRANSOPTSQL_READWRITE, 0, 0},
      {COMMIT, 0, 1, 0},
      {SETOPTSQL, TB_TRANSOPTSQL_READONLY, 1, 0},
      {BEGIN, 0, TB_TRANS_BEGUN, 0},
      {READONLY, 0, 1, 0},
      {REQUESTS, 0, 0, 0},
      {COMMIT, 0, 1, 0},
      {BEGIN, 0, TB_TRANS_BEGUN, 0},
      {READONLY, 0, 0, 0},
      {COMMIT, 0, 1, 0}}},
    {"the interpreter cannot set a check mode",
     {{SETOPTSQL, TB_TRANSOPT_CHECKWRITES, 0, 0},
      {SETOPTSQL, TB_TRANSOPT_CHECKREADS, 0, 0},
      {SETOPTSQL, TB_TRANSOPT_NOCHECK, 0, 0},
      {SETOPTSQL, TB_TRANSOPT_CHECKWRITESPERSTMT, 0, 0}}},
    {"savepoints are refused with 13019 and the transaction stays",
     {{BEGIN, 0, TB_TRANS_BEGUN, 0},
      {SETOPTSQL, TB_TRANSOPTSQL_NOKEYCHECK, 1, 0},
      {ROLLBACK, 1, 0, E_TRXSPNOSUP},
      {ISBEGUN, 0, 1, 0},
      {SAVEPOINT, 0, 0, E_TRXSPNOSUP},
      {ROLLBACK, 0, 1, 0},
      {ISBEGUN, 0, 0, 0},
      {ROLLBACK, 1, 0, E_TRXSPNOSUP}}},
    {"a statement end without a statement is done at once",
     {{STMTCOMMIT, 0, 1, 0},
      {STMTROLLBACK, 0, 1, 0},
      {BEGIN, 0, TB_TRANS_BEGUN, 0},
      {STMTCOMMIT, 0, 1, 0},
      {STMTROLLBACK, 0, 1, 0},
      {STMTBEGIN, 0, 0, 0},
      {STMTCOMMIT, 0, 1, 0},
      {STMTCOMMIT, 0, 1, 0},
      {STMTBEGIN, 0, 0, 0},
      {STMTROLLBACK, 0, 1, 0},
      {COMMIT, 0, 1, 0},
      {STMTCOMMIT, 0, 1, 0}}},
};

TEST_F(tab0tran, edge_cases) {
    for (const edgecase_t& c : edgecases) {
        SCOPED_TRACE(c.name);
        rs_sysi_t* cd = cd_[0];
        tb_trans_t* t = tb_trans_create(cd);
        int n = 0;
        for (const step_t& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            su_err_t* err = nullptr;
            int done = 1;
            int got = 0;
            switch (s.op) {
                case SETOPT:
                    tb_trans_setopt(cd, t, s.arg);
                    break;
                case SETOPTSQL:
                    got = tb_trans_setoptsql(cd, t, s.arg);
                    break;
                case BEGIN:
                    got = tb_trans_beginifneeded(cd, t, &err);
                    break;
                case COMMIT:
                    got = tb_trans_commit(cd, t, &done, &err);
                    break;
                case ROLLBACK:
                    done = -1;
                    got = tb_trans_rollback(cd, t, s.arg != 0, &done, &err);
                    break;
                case SAVEPOINT:
                    got = tb_trans_savepoint(cd, t, "S", &err);
                    break;
                case STMTBEGIN:
                    tb_trans_stmtbegin(cd, t);
                    EXPECT_TRUE(dbe_trx_isstmtactive(tb_trans_dbetrx(cd, t)));
                    break;
                case STMTCOMMIT:
                    done = -1;
                    got = tb_trans_stmtcommit(cd, t, &done, &err);
                    break;
                case STMTROLLBACK:
                    done = -1;
                    got = tb_trans_stmtrollback(cd, t, &done, &err);
                    break;
                case ISBEGUN:
                    got = tb_trans_isbegun(cd, t) ? 1 : 0;
                    break;
                case READONLY:
                    got = dbe_trx_isreadonly(tb_trans_dbetrx(cd, t)) ? 1 : 0;
                    break;
                case REQUESTS:
                    got = (t->tr_sqlreadonly ? 1 : 0) | (t->tr_nokeycheck ? 2 : 0);
                    break;
            }
            EXPECT_EQ(got, s.want);
            EXPECT_EQ(done, 1);
            EXPECT_EQ(err != nullptr ? su_err_geterrcode(err) : 0, s.code);
            if (s.code == E_TRXSPNOSUP && err != nullptr) {
                EXPECT_NE(std::string(su_err_geterrstr(err)).find("Transaction savepoints are not supported"),
                          std::string::npos);
            }
            su_err_done(err);
        }
        tb_trans_free(cd, t);
    }
}

// ---- commit ----------------------------------------------------------------------------

TEST_F(tab0tran, a_long_commit_answers_done_0_before_done_1) {
    // Validation at commit only: every row's unique check is a step.
    reopenwhole("[General]\nTransactionEarlyValidate = No\n");
    constexpr long N = 3 * DBE_TRX_MAXSTEPS;
    begin(0);
    for (long id = 1; id <= N; id++) {
        ASSERT_EQ(ins(0, id), 0);
    }
    long commits = dbe_db_getstat(db_)->st_commitcnt;
    ended e = commit(0);
    EXPECT_EQ(e.result, 1);
    EXPECT_EQ(e.code, 0);
    EXPECT_GE(e.calls_to_go, 2);
    EXPECT_FALSE(tb_trans_isbegun(cd_[0], tr_[0]));
    EXPECT_EQ(dbe_db_getstat(db_)->st_commitcnt, commits + 1);
    // The rows are there: inserting one again fails its unique check.
    begin(0);
    ASSERT_EQ(ins(0, N), 0);
    e = commit(0);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.code, DBE_ERR_PRIMUNIQUE);
}

// How an error gets into the engine transaction's latch, and the code the
// commit then fails with.
struct latch_t {
    const char* name;
    void (*latch)(rs_sysi_t* cd, tb_trans_t* t);
    int code;
};

const latch_t latches[] = {
    {"an error code", [](rs_sysi_t* cd, tb_trans_t* t) { EXPECT_EQ(tb_trans_seterror(cd, t, E_DDOP), 1); }, E_DDOP},
    {"a timeout", [](rs_sysi_t* cd, tb_trans_t* t) { tb_trans_settimeout(cd, t); }, DBE_ERR_TRXTIMEOUT},
};

TEST_F(tab0tran, a_latched_error_fails_the_commit_and_leaves_the_handle_idle) {
    EXPECT_EQ(tb_trans_seterror(cd_[0], tr_[0], E_DDOP), 0);  // idle: nothing to latch
    tb_trans_setopt(cd_[0], tr_[0], TB_TRANSOPT_NOCHECK);
    for (const latch_t& c : latches) {
        SCOPED_TRACE(c.name);
        begin(0);
        ASSERT_EQ(ins(0, 1), 0);
        EXPECT_FALSE(tb_trans_isfailed(cd_[0], tr_[0]));
        c.latch(cd_[0], tr_[0]);
        EXPECT_EQ(tb_trans_seterror(cd_[0], tr_[0], DBE_ERR_FAILED), 0);  // the first code wins
        EXPECT_TRUE(tb_trans_isfailed(cd_[0], tr_[0]));
        EXPECT_EQ(tb_trans_errcode(cd_[0], tr_[0]), c.code);
        long commits = dbe_db_getstat(db_)->st_commitcnt;
        ended e = commit(0);
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.code, c.code);
        EXPECT_FALSE(tb_trans_isbegun(cd_[0], tr_[0]));
        EXPECT_FALSE(tb_trans_isfailed(cd_[0], tr_[0]));
        EXPECT_EQ(tb_trans_errcode(cd_[0], tr_[0]), 0);
        EXPECT_EQ(dbe_db_getstat(db_)->st_commitcnt, commits);
    }
    // The next transaction begins with the kept check mode and the row
    // was rolled back each time: it can be inserted again.
    begin(0);
    EXPECT_EQ(dbe_trx_getmode(tb_trans_dbetrx(cd_[0], tr_[0])), DBE_TRX_NOCHECK);
    ASSERT_EQ(ins(0, 1), 0);
    ended e = commit(0);
    EXPECT_EQ(e.result, 1);
    EXPECT_EQ(e.code, 0);
}

// ---- the SQL text offered to the replication hook ----------------------------------------

struct rephook_t {
    int answer;  // to DBE_REP_SQL; other events are not replicated
    std::string sql;
    ss_uint4_t trxid = 0;
    static int fn(void* userdata, int event, const dbe_rephookrec_t* rec) {
        auto* h = static_cast<rephook_t*>(userdata);
        if (event != DBE_REP_SQL) {
            return DBE_RC_NOREP;
        }
        h->sql = rec->rr_sql;
        h->trxid = rec->rr_trxid;
        return h->answer;
    }
};

TEST_F(tab0tran, replicatesql_is_1_only_when_the_hook_accepts_the_text) {
    struct {
        const char* name;
        bool hook;
        int answer;
        int want;
    } cases[] = {
        {"no hook", false, 0, 0},
        {"the hook accepts", true, 0, 1},
        {"the hook does not replicate", true, DBE_RC_NOREP, 0},
        {"the hook fails", true, DBE_ERR_FAILED, 0},
    };
    EXPECT_EQ(tb_trans_replicatesql(cd_[0], tr_[0], "X"), 0);  // idle
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rephook_t h{c.answer, ""};
        dbe_db_setrephook(db_, c.hook ? rephook_t::fn : nullptr, &h);
        begin(0);
        EXPECT_EQ(tb_trans_replicatesql(cd_[0], tr_[0], "DELETE FROM T"), c.want);
        if (c.hook) {
            EXPECT_EQ(h.sql, "DELETE FROM T");
            EXPECT_EQ(h.trxid, static_cast<ss_uint4_t>(dbe_trx_gettrxid(tb_trans_dbetrx(cd_[0], tr_[0]))));
        }
        int done = 0;
        EXPECT_EQ(tb_trans_rollback(cd_[0], tr_[0], false, &done, nullptr), 1);
        dbe_db_setrephook(db_, nullptr, nullptr);
    }
}

// ---- what a begin hands to the engine ----------------------------------------------------

struct beginopts_t {
    const char* name;
    void (*set)(rs_sysi_t* cd, tb_trans_t* t);
    int mode;          // the engine mode once the transaction has written
    bool stmtlevel;    // read level per statement
    long locktimeout;  // -1: the database's default
    bool logged;       // the write goes to the log
};

const beginopts_t beginopts[] = {
    {"no option: check writes", [](rs_sysi_t*, tb_trans_t*) {}, DBE_TRX_CHECKWRITES, false, -1, true},
    {"option 0: check writes",
     [](rs_sysi_t* cd, tb_trans_t* t) {
         tb_trans_setopt(cd, t, TB_TRANSOPT_NOCHECK);
         tb_trans_setopt(cd, t, TB_TRANSOPT_CHECKWRITES);
     },
     DBE_TRX_CHECKWRITES, false, -1, true},
    {"option 1: check reads", [](rs_sysi_t* cd, tb_trans_t* t) { tb_trans_setopt(cd, t, TB_TRANSOPT_CHECKREADS); },
     DBE_TRX_CHECKREADS, false, -1, true},
    {"option 4: no checks", [](rs_sysi_t* cd, tb_trans_t* t) { tb_trans_setopt(cd, t, TB_TRANSOPT_NOCHECK); },
     DBE_TRX_NOCHECK, false, -1, true},
    {"option 5: check writes per statement",
     [](rs_sysi_t* cd, tb_trans_t* t) { tb_trans_setopt(cd, t, TB_TRANSOPT_CHECKWRITESPERSTMT); },
     DBE_TRX_CHECKWRITES, true, -1, true},
    {"a lock timeout", [](rs_sysi_t* cd, tb_trans_t* t) { tb_trans_setlocktimeout(cd, t, 7); },
     DBE_TRX_CHECKWRITES, false, 7, true},
    {"no logging", [](rs_sysi_t* cd, tb_trans_t* t) { tb_trans_setnolog(cd, t); }, DBE_TRX_CHECKWRITES, false, -1,
     false},
};

TEST_F(tab0tran, each_option_reaches_the_engine_at_every_begin) {
    dbe_trx_t* plain = dbe_trx_begin(user_[1]);
    ASSERT_NE(plain, nullptr);
    long defaulttimeout = dbe_trx_getlocktimeout(plain);
    ASSERT_EQ(dbe_trx_rollback(plain, nullptr), 0);
    ASSERT_NE(defaulttimeout, 7);
    long id = 0;
    for (const beginopts_t& c : beginopts) {
        SCOPED_TRACE(c.name);
        c.set(cd_[0], tr_[0]);
        // Twice: the options outlive the first commit.
        for (int round = 0; round < 2; round++) {
            begin(0);
            dbe_trx_t* trx = tb_trans_dbetrx(cd_[0], tr_[0]);
            ASSERT_EQ(ins(0, ++id), 0);
            EXPECT_EQ(dbe_trx_getmode(trx), c.mode);
            EXPECT_EQ(dbe_trx_isstmtreadlevel(trx), c.stmtlevel);
            EXPECT_EQ(dbe_trx_getlocktimeout(trx), c.locktimeout == -1 ? defaulttimeout : c.locktimeout);
            EXPECT_EQ(dbe_trx_getlog(trx) != nullptr, c.logged);
            ended e = commit(0);
            EXPECT_EQ(e.result, 1);
        }
        tb_trans_free(cd_[0], tr_[0]);
        tr_[0] = tb_trans_create(cd_[0]);
    }
}

TEST_F(tab0tran, an_unknown_option_is_an_assertion) {
    EXPECT_DEATH(
        {
            dbe_faulthooks::death_setup();
            tb_trans_setopt(cd_[0], tr_[0], 6);
        },
        "Assertion failure: file tab0tran.cpp, line [0-9]+\nCode: 6");
    EXPECT_DEATH(
        {
            dbe_faulthooks::death_setup();
            (void)tb_trans_setoptsql(cd_[0], tr_[0], 7);
        },
        "Assertion failure: file tab0tran.cpp, line [0-9]+\nCode: 7");
}

// ---- a refused begin ---------------------------------------------------------------------

TEST_F(tab0tran, a_begin_without_ids_is_refused_until_the_open_transaction_commits) {
    begin(0);
    ASSERT_EQ(ins(0, 1), 0);
    idsleft(0);
    // Requests made before the refused begin wait for the next one.
    tb_trans_setopt(cd_[1], tr_[1], TB_TRANSOPT_READONLY);
    EXPECT_EQ(tb_trans_setoptsql(cd_[1], tr_[1], TB_TRANSOPTSQL_NOKEYCHECK), 1);
    su_err_t* err = nullptr;
    EXPECT_EQ(tb_trans_beginifneeded(cd_[1], tr_[1], &err), TB_TRANS_REFUSED);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_LOCKED);
    su_err_done(err);
    EXPECT_FALSE(tb_trans_isbegun(cd_[1], tr_[1]));
    EXPECT_EQ(tb_trans_dbetrx(cd_[1], tr_[1]), nullptr);
    EXPECT_TRUE(tr_[1]->tr_readonly);
    EXPECT_TRUE(tr_[1]->tr_nokeycheck);
    EXPECT_EQ(dbe_counter_trxidsleft(db_->db_ctr), 0u);  // no id handed out

    ended e = commit(0);
    EXPECT_EQ(e.result, 1);
    EXPECT_EQ(e.code, 0);
    begin(1);
    dbe_trx_t* trx = tb_trans_dbetrx(cd_[1], tr_[1]);
    EXPECT_EQ(dbe_trx_gettrxid(trx), 1);
    EXPECT_TRUE(dbe_trx_isreadonly(trx));
    EXPECT_FALSE(tr_[1]->tr_nokeycheck);
    e = commit(1);
    EXPECT_EQ(e.result, 1);
}

TEST_F(tab0tran, a_statement_without_an_id_fails_the_transaction_with_10014) {
    begin(0);
    ASSERT_EQ(ins(0, 1), 0);
    idsleft(0);
    tb_trans_stmtbegin(cd_[0], tr_[0]);
    EXPECT_TRUE(tb_trans_isfailed(cd_[0], tr_[0]));
    EXPECT_EQ(tb_trans_errcode(cd_[0], tr_[0]), DBE_ERR_LOCKED);
    su_err_t* err = nullptr;
    int done = -1;
    EXPECT_EQ(tb_trans_stmtcommit(cd_[0], tr_[0], &done, &err), 0);
    EXPECT_EQ(done, 1);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_LOCKED);
    su_err_done(err);
    ended e = commit(0);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.code, DBE_ERR_LOCKED);
    EXPECT_FALSE(tb_trans_isbegun(cd_[0], tr_[0]));
    // Nothing is open now: the next begin restarts the ids.
    begin(1);
    EXPECT_EQ(dbe_trx_gettrxid(tb_trans_dbetrx(cd_[1], tr_[1])), 1);
    e = commit(1);
    EXPECT_EQ(e.result, 1);
}

}  // namespace

}  // namespace tab0tran_test
