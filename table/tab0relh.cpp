// tab0relh: the relation handle and its insert (see tab0relh.h).
#include "table/tab0relh.h"

#include "engine/dbe0trx.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe6bkey.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "table/tab0conn.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "table/tab1priv.h"
#include "types/rs0aval.h"
#include "types/rs0sysi.h"

namespace {

enum { INSERT_FAILED = 0, INSERT_DONE = 1, INSERT_AGAIN = 3 };

constexpr ss_uint4_t RELH_CHK = 0x7a5c0104u;
constexpr ss_uint4_t RELH_FREED = 0xdeadbeefu;

void check(tb_relh_t* relh) { ss_assert(relh != nullptr && relh->rh_chk == RELH_CHK); }

// Back to phase 0 without a private copy.
void dropinsert(rs_sysi_t* cd, tb_relh_t* relh, rs_ttype_t* ttype) {
    if (relh->rh_copied) {
        rs_tval_free(cd, ttype, relh->rh_row);
    }
    relh->rh_copied = false;
    relh->rh_row = nullptr;
    relh->rh_phase = TB_RELH_CHECK;
}

// True when the engine insert may change the value in place: a blob value
// (the insert gives the row a copy of its own) or a character value long
// enough to be moved to a blob.  A failed insert deletes those blobs, so
// a caller's row that held them would refer to deleted blobs.
bool enginemaychange(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    if (rs_aval_isnull(cd, atype, aval)) {
        return false;
    }
    const va_t* va = rs_aval_va(cd, atype, aval);
    return va_isblob(va) ||
           (va_grosslen(va) > dbe_bkey_getmaxinlineattr() && rs_atype_datatype(cd, atype) == RS_DT_CHAR);
}

// The checks of phase 0: INSERT_AGAIN with relh->rh_row the row to insert
// (the caller's, or a private copy with the columns not given NULL), or
// INSERT_FAILED with the error and the caller's row as it was given.
int checkrow(rs_sysi_t* cd, tb_relh_t* relh, rs_ttype_t* ttype, rs_tval_t* row, const int* givenflags,
             bool normalise, su_err_t** p_errh) {
    if (givenflags == nullptr) {
        rs_error_create(p_errh, E_NOINSPSEUDOCOL);
        return INSERT_FAILED;
    }
    if (!tb_priv_has(relh->rh_priv, TB_PRIV_INSERT)) {
        rs_error_create(p_errh, E_NOPRIV);
        return INSERT_FAILED;
    }
    relh->rh_row = row;
    relh->rh_copied = false;
    bool privaterow = false;
    int ncols = rs_ttype_sql_nattrs(cd, ttype);
    for (int i = 0; i < ncols; i++) {
        rs_atype_t* atype = rs_ttype_sql_atype(cd, ttype, i);
        int phys = rs_ttype_sqltophys(cd, ttype, i);
        bool given = givenflags[i] != 0;
        int code = 0;
        if (rs_atype_pseudo(cd, atype)) {
            if (given) {
                code = E_NOINSPSEUDOCOL;
            }
        } else if (given) {
            rs_aval_t* aval = rs_tval_aval(cd, ttype, relh->rh_row, phys);
            if (!rs_atype_nullallowed(cd, atype) && rs_aval_isnull(cd, atype, aval)) {
                code = E_NULLNOTALLOWED_S;
            }
            privaterow = privaterow || enginemaychange(cd, atype, aval);
        } else if (!rs_atype_nullallowed(cd, atype)) {
            code = E_INSNOTVAL_S;
        } else if (!rs_aval_isnull(cd, atype, rs_tval_aval(cd, ttype, relh->rh_row, phys))) {
            // Not given means NULL; the caller's row stays as it is.
            if (!relh->rh_copied) {
                relh->rh_row = rs_tval_copy(cd, ttype, row);
                relh->rh_copied = true;
            }
            (void)rs_tval_setva(cd, ttype, relh->rh_row, phys, va_null);
        }
        if (code != 0) {
            if (code == E_NOINSPSEUDOCOL) {
                rs_error_create(p_errh, code);
            } else {
                rs_error_create(p_errh, code, rs_ttype_sql_aname(cd, ttype, i));
            }
            dropinsert(cd, relh, ttype);
            return INSERT_FAILED;
        }
    }
    // Normalised only once the row is accepted, so that a refused row is
    // left as it was given.
    (void)rs_tval_trimcharattrs(cd, ttype, relh->rh_row, normalise);
    // The engine changes such a row's blob values in place, even where a
    // copy shares them: it works on a copy that owns its values, so that
    // the caller's row keeps its own whatever the insert's outcome.
    if (privaterow) {
        rs_tval_t* own = rs_tval_copyown(cd, ttype, relh->rh_row);
        if (relh->rh_copied) {
            rs_tval_free(cd, ttype, relh->rh_row);
        }
        relh->rh_row = own;
        relh->rh_copied = true;
    }
    return INSERT_AGAIN;
}

// Phase 1: the engine insert of relh->rh_row.
int engineinsert(rs_sysi_t* cd, tb_trans_t* trans, tb_relh_t* relh, rs_ttype_t* ttype, su_err_t** p_errh) {
    if (tb_trans_beginifneeded(cd, trans, p_errh) == TB_TRANS_REFUSED) {
        dropinsert(cd, relh, ttype);
        return INSERT_FAILED;
    }
    // Refused before the engine sees the row: a refusal after the write
    // would leave the row in the transaction for a later commit.
    if (rs_relh_isddop(cd, relh->rh_relh)) {
        rs_error_create(p_errh, E_DDOP);
        dropinsert(cd, relh, ttype);
        return INSERT_FAILED;
    }
    int rc;
    tb_db_t* tdb = tb_connect_tdbofcd(cd);
    if (tdb != nullptr && tdb->tdb_hooks.h_insertwaits > 0) {
        tdb->tdb_hooks.h_insertwaits--;
        rc = DBE_RC_WAITLOCK;
    } else {
        rc = dbe_rel_insert(tb_trans_dbetrx(cd, trans), relh->rh_relh, relh->rh_row, rs_sysi_auth(cd), p_errh);
    }
    if (rc == DBE_RC_WAITLOCK) {
        return INSERT_AGAIN;
    }
    int result = rc == DBE_RC_SUCC ? INSERT_DONE : INSERT_FAILED;
    dropinsert(cd, relh, ttype);
    return result;
}

}  // namespace

tb_relh_t* tb_relh_init(rs_sysi_t* cd, const char* name, const char* schema, const char*, int kind,
                        const char* viewname, const char* viewschema, bool record, su_err_t** p_errh) {
    rs_entname_t en;
    rs_entname_initbuf(&en, schema, name);
    tb_priv_entry_t* entry = nullptr;
    rs_relh_t* rsrelh;
    if (kind == TB_RELH_VIAVIEW) {
        rs_entname_t vn;
        rs_entname_initbuf(&vn, viewschema, viewname);
        rsrelh = tb_dd_relbynameviaview(cd, &en, &vn, &entry, p_errh);
    } else {
        rsrelh = tb_dd_relbyname(cd, &en, &entry, p_errh);
    }
    if (rsrelh == nullptr) {
        return nullptr;
    }
    bool access;
    if (rs_relh_issysrel(cd, rsrelh) && tb_priv_isprotected(rs_relh_name(cd, rsrelh))) {
        rs_auth_t* auth = rs_sysi_auth(cd);
        access = auth != nullptr && rs_auth_isadmin(cd, auth);
    } else {
        access = tb_priv_any(entry);
    }
    if (!access) {
        rs_relh_done(cd, rsrelh);
        rs_error_create(p_errh, E_RELNOTEXIST_S, name);
        return nullptr;
    }
    if (record) {
        rs_sysi_addusedname(cd, name);
    }
    tb_relh_t* relh = static_cast<tb_relh_t*>(SsMemAlloc(sizeof(tb_relh_t)));
    relh->rh_chk = RELH_CHK;
    relh->rh_relh = rsrelh;
    relh->rh_priv = entry;
    relh->rh_phase = TB_RELH_CHECK;
    relh->rh_copied = false;
    relh->rh_row = nullptr;
    return relh;
}

tb_relh_t* tb_relh_create(rs_sysi_t* cd, const char* name, const char* schema, const char* ignored, int kind,
                          const char* viewname, const char* viewschema, su_err_t** p_errh) {
    return tb_relh_init(cd, name, schema, ignored, kind, viewname, viewschema, false, p_errh);
}

tb_relh_t* tb_relh_createforsql(rs_sysi_t* cd, const char* name, const char* schema, const char* ignored,
                                int kind, const char* viewname, const char* viewschema, su_err_t** p_errh) {
    return tb_relh_init(cd, name, schema, ignored, kind, viewname, viewschema, true, p_errh);
}

tb_relh_t* tb_relh_createjoin(rs_sysi_t*, void*, void*, void*, tb_relh_t**, int, su_err_t** p_errh) {
    rs_error_create(p_errh, E_JOINRELNOSUP);
    return nullptr;
}

void tb_relh_free(rs_sysi_t* cd, tb_relh_t* relh) {
    check(relh);
    dropinsert(cd, relh, rs_relh_ttype(cd, relh->rh_relh));
    rs_relh_done(cd, relh->rh_relh);
    relh->rh_chk = RELH_FREED;
    SsMemFree(relh);
}

int tb_relh_insertstep(rs_sysi_t* cd, tb_trans_t* trans, tb_relh_t* relh, rs_ttype_t* ttype, rs_tval_t* row,
                       int* givenflags, su_err_t** p_errh, bool normalise) {
    check(relh);
    switch (relh->rh_phase) {
        case TB_RELH_CHECK: {
            int rc = checkrow(cd, relh, ttype, row, givenflags, normalise, p_errh);
            if (rc != INSERT_AGAIN) {
                return rc;
            }
            relh->rh_phase = TB_RELH_PENDING;
            return engineinsert(cd, trans, relh, ttype, p_errh);
        }
        case TB_RELH_PENDING:
            return engineinsert(cd, trans, relh, ttype, p_errh);
        default:
            ss_rc_error(relh->rh_phase);
            return INSERT_FAILED;
    }
}

int tb_relh_insert(rs_sysi_t* cd, tb_trans_t* trans, tb_relh_t* relh, rs_ttype_t* ttype, rs_tval_t* row,
                   int* givenflags, su_err_t** p_errh) {
    return tb_relh_insertstep(cd, trans, relh, ttype, row, givenflags, p_errh, true);
}

int tb_relh_insertsa(rs_sysi_t* cd, tb_trans_t* trans, tb_relh_t* relh, rs_ttype_t* ttype, rs_tval_t* row,
                     int* givenflags, bool normalise, su_err_t** p_errh) {
    return tb_relh_insertstep(cd, trans, relh, ttype, row, givenflags, p_errh, normalise);
}

void tb_relh_insertabandon(rs_sysi_t* cd, tb_relh_t* relh) {
    check(relh);
    dropinsert(cd, relh, rs_relh_ttype(cd, relh->rh_relh));
}

bool tb_relh_haspriv(rs_sysi_t*, tb_relh_t* relh, ss_int4_t bits) { return tb_priv_has(relh->rh_priv, bits); }

tb_priv_entry_t* tb_relh_priv(rs_sysi_t*, tb_relh_t* relh) { return relh->rh_priv; }

rs_relh_t* tb_relh_rsrelh(rs_sysi_t*, tb_relh_t* relh) { return relh->rh_relh; }

rs_ttype_t* tb_relh_ttype(rs_sysi_t* cd, tb_relh_t* relh) { return rs_relh_ttype(cd, relh->rh_relh); }

const char* tb_relh_checktext(rs_sysi_t* cd, tb_relh_t* relh) { return rs_relh_checkstring(cd, relh->rh_relh); }

int tb_relh_mode(rs_sysi_t*, tb_relh_t*) { return 0; }

rs_entname_t* tb_relh_name(rs_sysi_t* cd, tb_relh_t* relh) { return rs_relh_entname(cd, relh->rh_relh); }
