// tab0tran: the table-level transaction handle (see tab0tran.h): the lazy
// begin with the requested options, the step-wise commit and statement
// commit, rollback, the option tables of the record interface and of the
// interpreter, the error latch and the engine pass-throughs.
#include "table/tab0tran.h"

#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe1trdd.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "table/tab1priv.h"
#include "types/rs0sysi.h"

namespace {

// Set by tb_trans_init and compared by check, so a record that was never filled in is caught
// before its other fields are trusted.
constexpr ss_uint4_t TRANS_CHK = 0x7a5c0103u;
// Written over tr_chk just before the memory is released, so the record no longer passes check.
constexpr ss_uint4_t TRANS_FREED = 0xdeadbeefu;

// The precondition of the handle functions: non-null and filled by tb_trans_init. It says nothing
// about whether an engine transaction is begun; functions that need one assert that separately.
void check(tb_trans_t* trans) { ss_assert(trans != nullptr && trans->tr_chk == TRANS_CHK); }

// The engine transaction is gone: entries built from the rows it changed
// while it was open are stale now that its outcome is visible.
void endprivchange(tb_trans_t* trans) {
    // The flag is taken down with the invalidation, so one privilege change costs one invalidation
    // at the end, and later transactions on the same handle cost none.
    if (trans->tr_privchanged) {
        trans->tr_privchanged = false;
        tb_priv_invalidate();
    }
}

// The check mode into the begun engine transaction.
void applycheckmode(tb_trans_t* trans) {
    // The stored modes carry the same numbers as setopt options 0, 1, 4 and 5. Any other value
    // means a damaged field and is an assertion failure.
    switch (trans->tr_checkmode) {
        case TB_TRANS_CHECKWRITES:
            (void)dbe_trx_setcheckwrites(trans->tr_trx);
            break;
        case TB_TRANS_CHECKREADS:
            (void)dbe_trx_setcheckreads(trans->tr_trx);
            break;
        case TB_TRANS_NOCHECK:
            (void)dbe_trx_setnocheck(trans->tr_trx);
            break;
        case TB_TRANS_CHECKWRITESPERSTMT:
            (void)dbe_trx_setcheckwritesperstmt(trans->tr_trx);
            break;
        default:
            ss_rc_error(trans->tr_checkmode);
    }
}

// The end of a commit call that did not answer call-again: the engine has
// freed its transaction either way.
int endcommit(tb_trans_t* trans, int rc, int* p_done) {
    // Runs for success and failure alike, so a request meant for this transaction cannot leak into
    // the next begin.
    tb_trans_clearopts(trans);
    trans->tr_stmt = false;
    trans->tr_trx = nullptr;
    // Must come after the engine has finished: an entry rebuilt earlier could still have been read
    // from the old rows. The call-again path does not get here, so the flag waits for the final
    // step.
    endprivchange(trans);
    *p_done = 1;
    return rc == 0 ? 1 : 0;
}

// Shared by both commits, which differ only in waitorder. If the engine answers DBE_RC_CONT and
// then 0, the first call returns 1 with *p_done 0 and the second returns 1 with *p_done 1 and the
// handle idle.
int commitstep(tb_trans_t* trans, bool waitorder, int* p_done, su_err_t** p_errh) {
    check(trans);
    // Committing an idle handle succeeds but still drops the one-shot requests: a read-only
    // request from the interpreter followed by a commit does not reach the next begin.
    if (trans->tr_trx == nullptr) {
        tb_trans_clearopts(trans);
        endprivchange(trans);
        *p_done = 1;
        return 1;
    }
    int rc = dbe_trx_commit(trans->tr_trx, waitorder, p_errh);
    // Nothing in the handle is touched here. tr_trx, the requests and the privilege flag must
    // survive for the repeated call to resume the same commit.
    if (rc == DBE_RC_CONT) {
        *p_done = 0;
        return 1;
    }
    return endcommit(trans, rc, p_done);
}

// The end of a statement commit or rollback call.
int endstmt(tb_trans_t* trans, int rc, int* p_done) {
    if (rc == DBE_RC_CONT) {
        *p_done = 0;
        return 1;
    }
    // Cleared on an error too, so the next tb_trans_stmtbegin starts a new statement. The engine
    // transaction stays with the handle; only a commit, rollback or free ends it.
    trans->tr_stmt = false;
    *p_done = 1;
    return rc == 0 ? 1 : 0;
}

}  // namespace

// ==== creation =======================================================================

void tb_trans_init(rs_sysi_t* cd, tb_trans_t* trans) {
    // Overwrites the record without looking at it, so it must not be given a handle with an open
    // engine transaction: the pointer would be lost without a rollback.
    trans->tr_chk = TRANS_CHK;
    trans->tr_trx = nullptr;
    trans->tr_checkmode = TB_TRANS_CHECKWRITES;
    trans->tr_readonly = false;
    trans->tr_sqlreadonly = false;
    trans->tr_nokeycheck = false;
    trans->tr_stmt = false;
    trans->tr_counter = 0;
    trans->tr_nolog = false;
    trans->tr_locktimeout = -1;
    trans->tr_cd = cd;
    trans->tr_privchanged = false;
}

tb_trans_t* tb_trans_create(rs_sysi_t* cd) {
    // The memory is raw and no constructor runs, so a field added to tb_trans_t needs its starting
    // value in tb_trans_init.
    auto* trans = static_cast<tb_trans_t*>(SsMemAlloc(sizeof(tb_trans_t)));
    tb_trans_init(cd, trans);
    return trans;
}

tb_trans_t* tb_trans_createwith(rs_sysi_t* cd, dbe_trx_t* trx) {
    tb_trans_t* trans = tb_trans_create(cd);
    // From here the handle ends this transaction by commit, rollback or free. Its default options
    // are not applied, because tb_trans_beginifneeded finds tr_trx set and returns before that
    // step.
    trans->tr_trx = trx;
    return trans;
}

void tb_trans_free(rs_sysi_t* /*cd*/, tb_trans_t* trans) {
    check(trans);
    // Freeing is an implicit rollback, with no error object for the caller. A handle whose work
    // should be kept must be committed until *p_done is 1 first.
    if (trans->tr_trx != nullptr) {
        (void)dbe_trx_rollback(trans->tr_trx, nullptr);
        trans->tr_trx = nullptr;
    }
    endprivchange(trans);
    trans->tr_chk = TRANS_FREED;
    SsMemFree(trans);
}

// ==== begin and state ================================================================

int tb_trans_beginifneeded(rs_sysi_t* /*cd*/, tb_trans_t* trans, su_err_t** p_errh) {
    check(trans);
    // Returns before the options are looked at, so requests that were only stored since the begin
    // wait for the next one.
    if (trans->tr_trx != nullptr) {
        return TB_TRANS_WASBEGUN;
    }
    // The user comes from the cd stored at creation, not from the cd argument, so the stored cd
    // must still be valid at every begin.
    dbe_user_t* user = rs_sysi_user(trans->tr_cd);
    ss_assert(user != nullptr);
    dbe_trx_t* trx = dbe_trx_begin(user, p_errh);
    // Tested before any field changes, which is what keeps the requests for a later attempt.
    if (trx == nullptr) {
        return TB_TRANS_REFUSED;
    }
    trans->tr_trx = trx;
    // Either request is enough, but only the interpreter's is consumed. After option 2 every
    // following begin is read-only again; after the interpreter's request just this one is.
    if (trans->tr_readonly || trans->tr_sqlreadonly) {
        (void)dbe_trx_setreadonly(trx);
        trans->tr_sqlreadonly = false;
    }
    if (trans->tr_nokeycheck) {
        (void)dbe_trx_setnokeycheck(trx);
        trans->tr_nokeycheck = false;
    }
    if (trans->tr_locktimeout != -1) {
        (void)dbe_trx_setlocktimeout(trx, trans->tr_locktimeout);
    }
    applycheckmode(trans);
    if (trans->tr_nolog) {
        (void)dbe_trx_setnolog(trx);
    }
    return TB_TRANS_BEGUN;
}

bool tb_trans_isbegun(rs_sysi_t* /*cd*/, tb_trans_t* trans) {
    check(trans);
    return trans->tr_trx != nullptr;
}

dbe_trx_t* tb_trans_dbetrx(rs_sysi_t* /*cd*/, tb_trans_t* trans) {
    check(trans);
    return trans->tr_trx;
}

// ==== commit, rollback and statements ==================================================

int tb_trans_commit(rs_sysi_t* /*cd*/, tb_trans_t* trans, int* p_done, su_err_t** p_errh) {
    return commitstep(trans, false, p_done, p_errh);
}

int tb_trans_commitsql(rs_sysi_t* /*cd*/, tb_trans_t* trans, int* p_done, su_err_t** p_errh) {
    return commitstep(trans, true, p_done, p_errh);
}

int tb_trans_rollback(rs_sysi_t* /*cd*/, tb_trans_t* trans, bool tosavepoint, int* p_done, su_err_t** p_errh) {
    check(trans);
    *p_done = 1;
    // Comes before the savepoint test, so even a refused rollback to a savepoint drops the
    // one-shot requests, while the engine transaction and the active statement go on.
    tb_trans_clearopts(trans);
    if (tosavepoint) {
        rs_error_create(p_errh, E_TRXSPNOSUP);
        return 0;
    }
    if (trans->tr_trx != nullptr) {
        (void)dbe_trx_rollback(trans->tr_trx, p_errh);
        trans->tr_trx = nullptr;
    }
    trans->tr_stmt = false;
    endprivchange(trans);
    return 1;
}

int tb_trans_savepoint(rs_sysi_t* /*cd*/, tb_trans_t* trans, const char* /*name*/, su_err_t** p_errh) {
    check(trans);
    rs_error_create(p_errh, E_TRXSPNOSUP);
    return 0;
}

void tb_trans_stmtbegin(rs_sysi_t* /*cd*/, tb_trans_t* trans) {
    check(trans);
    ss_assert(trans->tr_trx != nullptr);
    // Statements are not counted: a second begin inside an active statement does nothing, and a
    // single statement commit or rollback ends it.
    if (!trans->tr_stmt) {
        // Without an id for the statement the engine aborts the whole
        // transaction with 10014; the flag stays set so that the statement
        // commit reports it, and so does the commit.
        dbe_trx_stmtbegin(trans->tr_trx);
        trans->tr_stmt = true;
    }
}

int tb_trans_stmtcommit(rs_sysi_t* /*cd*/, tb_trans_t* trans, int* p_done, su_err_t** p_errh) {
    check(trans);
    if (trans->tr_trx == nullptr || !trans->tr_stmt) {
        *p_done = 1;
        return 1;
    }
    return endstmt(trans, dbe_trx_stmtcommit(trans->tr_trx, p_errh), p_done);
}

int tb_trans_stmtrollback(rs_sysi_t* /*cd*/, tb_trans_t* trans, int* p_done, su_err_t** /*p_errh*/) {
    check(trans);
    if (trans->tr_trx == nullptr || !trans->tr_stmt) {
        *p_done = 1;
        return 1;
    }
    return endstmt(trans, dbe_trx_stmtrollback(trans->tr_trx), p_done);
}

// ==== options ============================================================================

void tb_trans_setopt(rs_sysi_t* /*cd*/, tb_trans_t* trans, int option) {
    check(trans);
    // The check modes are only stored and reach the engine through applycheckmode at the next
    // begin. Read-only is the one option that also acts on an open transaction.
    switch (option) {
        case TB_TRANSOPT_CHECKWRITES:
            trans->tr_checkmode = TB_TRANS_CHECKWRITES;
            break;
        case TB_TRANSOPT_CHECKREADS:
            trans->tr_checkmode = TB_TRANS_CHECKREADS;
            break;
        case TB_TRANSOPT_READONLY:
            trans->tr_readonly = true;
            if (trans->tr_trx != nullptr) {
                (void)dbe_trx_setreadonly(trans->tr_trx);
            }
            break;
        case TB_TRANSOPT_READWRITE:
            // Withdraws both read-only requests for later begins; the engine is not told, so an
            // open transaction is not changed by this.
            trans->tr_readonly = false;
            trans->tr_sqlreadonly = false;
            break;
        case TB_TRANSOPT_NOCHECK:
            trans->tr_checkmode = TB_TRANS_NOCHECK;
            break;
        case TB_TRANSOPT_CHECKWRITESPERSTMT:
            trans->tr_checkmode = TB_TRANS_CHECKWRITESPERSTMT;
            break;
        default:
            ss_rc_error(option);
    }
}

int tb_trans_setoptsql(rs_sysi_t* /*cd*/, tb_trans_t* trans, int option) {
    check(trans);
    switch (option) {
        case TB_TRANSOPTSQL_READONLY:
            // With a transaction open the engine's answer is the result and nothing is stored, so
            // the next begin is unaffected.
            if (trans->tr_trx != nullptr) {
                return dbe_trx_setreadonly(trans->tr_trx);
            }
            trans->tr_sqlreadonly = true;
            return 1;
        case TB_TRANSOPTSQL_READWRITE:
            // The order of the tests decides: a standing option 2 refuses, a pending interpreter
            // request is withdrawn, an open read-only transaction refuses, and anything else is
            // already read-write.
            if (trans->tr_readonly) {
                return 0;
            }
            // A pending request implies an idle handle, since it is stored only when idle and
            // consumed by the begin; there is no engine transaction to ask.
            if (trans->tr_sqlreadonly) {
                trans->tr_sqlreadonly = false;
                return 1;
            }
            if (trans->tr_trx != nullptr && dbe_trx_isreadonly(trans->tr_trx)) {
                return 0;
            }
            return 1;
        case TB_TRANSOPTSQL_NOKEYCHECK:
            if (trans->tr_trx != nullptr) {
                (void)dbe_trx_setnokeycheck(trans->tr_trx);
            } else {
                trans->tr_nokeycheck = true;
            }
            return 1;
        case TB_TRANSOPT_CHECKWRITES:
        case TB_TRANSOPT_CHECKREADS:
        case TB_TRANSOPT_NOCHECK:
        case TB_TRANSOPT_CHECKWRITESPERSTMT:
            // These are valid numbers that the interpreter may not use, so they are refused with 0
            // instead of reaching the assertion below.
            return 0;
        default:
            ss_rc_error(option);
            return 0;
    }
}

void tb_trans_setlocktimeout(rs_sysi_t* /*cd*/, tb_trans_t* trans, long timeout) {
    check(trans);
    trans->tr_locktimeout = timeout;
    if (trans->tr_trx != nullptr) {
        (void)dbe_trx_setlocktimeout(trans->tr_trx, timeout);
    }
}

void tb_trans_setnolog(rs_sysi_t* /*cd*/, tb_trans_t* trans) {
    check(trans);
    // Only stored: an open transaction is not told, and neither commit nor rollback takes the
    // request back.
    trans->tr_nolog = true;
}

void tb_trans_clearopts(tb_trans_t* trans) {
    check(trans);
    trans->tr_sqlreadonly = false;
    trans->tr_nokeycheck = false;
}

// ==== error latch ==========================================================================

int tb_trans_seterror(rs_sysi_t* /*cd*/, tb_trans_t* trans, int code) {
    check(trans);
    // A code given to an idle handle is not remembered for a later begin; the 0 tells the caller
    // so.
    return trans->tr_trx != nullptr ? dbe_trx_seterrcode(trans->tr_trx, code) : 0;
}

void tb_trans_settimeout(rs_sysi_t* /*cd*/, tb_trans_t* trans) {
    check(trans);
    if (trans->tr_trx != nullptr) {
        (void)dbe_trx_settimeout(trans->tr_trx);
    }
}

bool tb_trans_isfailed(rs_sysi_t* /*cd*/, tb_trans_t* trans) {
    check(trans);
    return trans->tr_trx != nullptr && dbe_trx_isfailed(trans->tr_trx);
}

int tb_trans_errcode(rs_sysi_t* /*cd*/, tb_trans_t* trans) {
    check(trans);
    return trans->tr_trx != nullptr ? dbe_trx_geterrcode(trans->tr_trx) : 0;
}

// ==== engine pass-throughs ====================================================================

void tb_trans_refreshreadlevel(rs_sysi_t* /*cd*/, tb_trans_t* trans) {
    check(trans);
    if (trans->tr_trx != nullptr) {
        dbe_trx_newstmtreadlevel(trans->tr_trx);
    }
}

void tb_trans_usereadlevel(rs_sysi_t* /*cd*/, tb_trans_t* trans, tb_trans_t* other) {
    check(trans);
    check(other);
    ss_assert(trans->tr_trx != nullptr && other->tr_trx != nullptr);
    dbe_trx_usereadlevel(trans->tr_trx, other->tr_trx);
}

void tb_trans_ddalter(rs_sysi_t* /*cd*/, tb_trans_t* trans, rs_relh_t* relh) {
    check(trans);
    if (trans->tr_trx != nullptr) {
        dbe_trx_alterrelprops(trans->tr_trx, relh);
    }
}

int tb_trans_ddrecord(rs_sysi_t* /*cd*/, tb_trans_t* trans) {
    check(trans);
    // Stricter than tb_trans_ddalter, which does nothing on an idle handle: here the caller must
    // have begun the transaction.
    ss_assert(trans->tr_trx != nullptr);
    return dbe_trx_logrelidctr(trans->tr_trx);
}

// ==== without callers in this program ============================================================

int tb_trans_nextcounter(rs_sysi_t* /*cd*/, tb_trans_t* trans) {
    check(trans);
    // Gives 0 on the first call, then 1, and so on. Commit and rollback leave the counter alone,
    // so numbers continue across transactions of one handle.
    return trans->tr_counter++;
}

void tb_trans_freemem(rs_sysi_t* /*cd*/, void* block) { SsMemFree(block); }

int tb_trans_replicatesql(rs_sysi_t* /*cd*/, tb_trans_t* trans, const char* sqlstr) {
    check(trans);
    if (trans->tr_trx == nullptr) {
        return 0;
    }
    // Lives on the stack for this one call and points at the caller's text without copying it;
    // fields not set below stay zero.
    dbe_rephookrec_t rec{};
    rec.rr_trxid = static_cast<ss_uint4_t>(dbe_trx_gettrxid(trans->tr_trx));
    rec.rr_stmttrxid = static_cast<ss_uint4_t>(dbe_trx_getstmttrxid(trans->tr_trx));
    rec.rr_sql = sqlstr;
    // The hook's result is turned round: its 0 means accepted and becomes 1 here.
    return dbe_db_callrephook(dbe_trx_getdb(trans->tr_trx), DBE_REP_SQL, &rec) == 0 ? 1 : 0;
}

// ==== privilege changes ==========================================================================

void tb_trans_setprivchanged(rs_sysi_t* /*cd*/, tb_trans_t* trans) {
    check(trans);
    // No begin resets this flag, so when set on an idle handle it holds until the next commit,
    // rollback or free, even one that finds nothing begun.
    trans->tr_privchanged = true;
    tb_priv_invalidate();
}
