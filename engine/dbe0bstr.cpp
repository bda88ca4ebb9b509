// dbe0bstr: the engine's blob streams (contract in dbe0bstr.h).
#include "engine/dbe0bstr.h"

#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/rs0aval.h"
#include "types/uti0dyn.h"

namespace {

// Process-wide: the calls into the database object are code, the same for
// every database (each takes the database); the open installs them and the
// close removes them, a test installs its stand-in.
dbe_bstr_dbif_t g_dbif = {nullptr, nullptr, nullptr};

// For the paths that cannot go on without a blob manager: it asserts that the interface is
// installed, where dbe_bstr_blobmgr answers nullptr.
dbe_blobmgr_t* blobmgr(dbe_db_t* db) {
    ss_assert(g_dbif.dbif_getblobmgr != nullptr);
    return g_dbif.dbif_getblobmgr(db);
}

// Whatever nonzero code the gate gives, callers see DBE_ERR_DBREADONLY.
int markchanged(dbe_db_t* db) {
    ss_assert(g_dbif.dbif_markchanged != nullptr);
    if (g_dbif.dbif_markchanged(db) != DBE_RC_SUCC) {
        return DBE_ERR_DBREADONLY;
    }
    return DBE_RC_SUCC;
}

}  // namespace

void dbe_bstr_setdbif(const dbe_bstr_dbif_t* dbif) {
    // Passing null clears all three calls, after which a delete or an opened write stream stops at
    // the assertion in markchanged.
    g_dbif = dbif != nullptr ? *dbif : dbe_bstr_dbif_t{nullptr, nullptr, nullptr};
}

dbe_blobmgr_t* dbe_bstr_blobmgr(dbe_db_t* db) {
    return g_dbif.dbif_getblobmgr != nullptr ? g_dbif.dbif_getblobmgr(db) : nullptr;
}

int dbe_bstr_delete(rs_sysi_t* cd, dbe_db_t* db, rs_atype_t* atype, rs_aval_t* aval) {
    // The gate comes first, so a refused delete leaves the blob untouched.
    int rc = markchanged(db);
    if (rc != DBE_RC_SUCC) {
        return rc;
    }
    return dbe_blobva_delete(blobmgr(db), rs_aval_va(cd, atype, aval));
}

int dbe_bstr_readtoaval(rs_sysi_t* cd, dbe_db_t* db, rs_atype_t* atype, rs_aval_t* aval) {
    // The value is overwritten by what is read: the blob value is kept
    // apart first.
    dynva_t blobva = dynva_init(rs_aval_va(cd, atype, aval));
    int rc = dbe_blobva_readtoaval(cd, blobmgr(db), blobva, atype, aval);
    dynva_free(&blobva);
    return rc;
}

ss_uint4_t dbe_bstr_getsize(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    return dbe_blobref_getsizeofva(rs_aval_va(cd, atype, aval));
}

// Returns a stream even when the gate refuses. bs_ws then stays null from the zeroed allocation
// and bs_errcode keeps the refusal, which dbe_bstr_reachwrite and dbe_bstr_closewrite report. The
// caller must therefore still close or abort the stream to free it.
dbe_bstr_t* dbe_bstr_openwrite(rs_sysi_t* cd, dbe_db_t* db, dbe_trx_t* trx, rs_atype_t* atype,
                               rs_aval_t* aval, long size) {
    dbe_bstr_t* s = static_cast<dbe_bstr_t*>(SsMemCalloc(1, sizeof(dbe_bstr_t)));
    s->bs_cd = cd;
    s->bs_atype = atype;
    s->bs_aval = aval;
    s->bs_trx = trx;
    s->bs_size = size;
    s->bs_errcode = markchanged(db);
    if (s->bs_errcode == DBE_RC_SUCC) {
        // The transaction call is optional, unlike the other two: without it the blob is written
        // under id 0.
        ss_uint4_t trxid = g_dbif.dbif_trxid != nullptr ? g_dbif.dbif_trxid(trx) : 0;
        s->bs_ws = dbe_blobva_openwrite(blobmgr(db), size, DBE_BSTR_INLINELIMIT, trxid);
    }
    return s;
}

int dbe_bstr_reachwrite(dbe_bstr_t* s, char** p_area, std::size_t* p_len) {
    if (s->bs_ws == nullptr) {
        *p_area = nullptr;
        *p_len = 0;
        return s->bs_errcode;
    }
    return dbe_blobva_reachwrite(s->bs_ws, p_area, p_len);
}

void dbe_bstr_releasewrite(dbe_bstr_t* s, std::size_t n) {
    // A refused stream never gave out an area, so there is nothing to release.
    ss_assert(s->bs_ws != nullptr);
    dbe_blobva_releasewrite(s->bs_ws, n);
    // This running total is what dbe_bstr_closewrite compares with the declared size.
    s->bs_nwritten += static_cast<long>(n);
}

int dbe_bstr_closewrite(dbe_bstr_t* s) {
    int rc = s->bs_errcode;
    if (s->bs_ws != nullptr) {
        // A negative declared size means unknown and matches any total. With 100 declared, 120
        // written gives the overflow warning and 80 the underflow one; in both cases the blob is
        // still finished and its value stored.
        if (s->bs_size < 0 || s->bs_size == s->bs_nwritten) {
            rc = DBE_RC_SUCC;
        } else {
            rc = s->bs_size < s->bs_nwritten ? DBE_WARN_BLOBSIZE_OVERFLOW : DBE_WARN_BLOBSIZE_UNDERFLOW;
        }
        dbe_blobva_closewrite(s->bs_ws);
        // The value is fetched after the close has finished the blob and handed to the attribute
        // before dbe_blobva_donewrite ends the stream it came from. If there is none, the
        // attribute keeps its old value.
        va_t* va = dbe_blobva_getva(s->bs_ws);
        if (va != nullptr) {
            rs_aval_setva(s->bs_cd, s->bs_atype, s->bs_aval, va);
        }
        dbe_blobva_donewrite(s->bs_ws);
    }
    SsMemFree(s);
    return rc;
}

// The attribute value is not touched here, so it still holds what it had before the stream was
// opened.
void dbe_bstr_abortwrite(dbe_bstr_t* s) {
    if (s->bs_ws != nullptr) {
        dbe_blobva_abortwrite(s->bs_ws);
    }
    SsMemFree(s);
}

su_bstream_t* dbe_bstr_openread(dbe_db_t* db, const va_t* blobva, ss_uint4_t* p_size) {
    su_bstream_t* bs = nullptr;
    int rc = dbe_blobva_openread(blobmgr(db), blobva, &bs);
    // An open that fails ends in this assertion, so callers get no error code to handle. Reading
    // does not pass the write gate.
    ss_rc_assert(rc == DBE_RC_SUCC, rc);
    *p_size = dbe_blobref_getsizeofva(blobva);
    return bs;
}
