// dbe0rep: the role switches of a hot-standby pair.  Contract in dbe0rep.h.
#include "engine/dbe0rep.h"

#include <cstdint>

#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe6log.h"
#include "engine/dbe8msg.h"
#include "services/ssmem.h"

namespace {

int switchrole(dbe_rep_t* rep, dbe_trx_t* trx, int type, su_err_t** p_errh) {
    // The gate's refusal stands: a read-only database gets no switch record.
    if (!dbe_db_markchanged(rep->rep_db, p_errh)) {
        return DBE_ERR_DBREADONLY;
    }
    dbe_log_t* log = dbe_db_getlog(rep->rep_db);
    if (log == nullptr) {
        return 0;
    }
    return dbe_log_putswitchrole(log, type, static_cast<std::uint32_t>(dbe_trx_gettrxid(trx)));
}

}  // namespace

dbe_rep_t* dbe_rep_create(dbe_db_t* db) {
    dbe_rep_t* rep = static_cast<dbe_rep_t*>(SsMemCalloc(1, sizeof(dbe_rep_t)));
    rep->rep_db = db;
    rep->rep_index = dbe_db_getindex(db);
    rep->rep_rtrx = dbe_db_getrtrx(db);
    return rep;
}

void dbe_rep_free(dbe_rep_t* rep) { SsMemFree(rep); }

int dbe_rep_setmaster(dbe_rep_t* rep, dbe_trx_t* trx, su_err_t** p_errh) {
    return switchrole(rep, trx, DBE_LOGREC_SWITCHTOMASTER, p_errh);
}

int dbe_rep_setslave(dbe_rep_t* rep, dbe_trx_t* trx, su_err_t** p_errh) {
    return switchrole(rep, trx, DBE_LOGREC_SWITCHTOSLAVE, p_errh);
}
