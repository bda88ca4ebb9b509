// tab1ddint: what the dictionary writers (tab1ddw.cpp, tab1ddc.cpp) share:
// their small cursor and transaction helpers.
#pragma once

#include "services/su0error.h"
#include "services/su0prof.h"
#include "table/tab0tli.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"

struct dbe_trx_t;

namespace tb_ddw {

// A cursor on a system table, none when it cannot be made (the table is
// missing: the error stays in the connection).
inline tb_tlicur_t* syscursor(tb_tlicon_t* tcon, const char* table) {
    return tb_tlicur_create(tcon, RS_RELH_SYSSCHEMA, table);
}

// Deletes every row of the system table whose integer column equals
// value; nothing when the table is missing.
void deleterows(tb_tlicon_t* tcon, const char* table, const char* column, long value);

// The transaction's engine transaction, begun when needed: 0, or the
// code of the refusal, whose error goes to *p_errh.
int begintrx(rs_sysi_t* cd, tb_trans_t* trans, dbe_trx_t** p_trx, su_err_t** p_errh);

// The profiling bracket of the data-dictionary operations.
struct profdd {
    su_prof_t* prof;
    explicit profdd(rs_sysi_t* cd) : prof(rs_sysi_prof(cd)) { su_prof_start(prof, SU_PROF_DBEDD); }
    ~profdd() { su_prof_stop(prof, SU_PROF_DBEDD); }
    profdd(const profdd&) = delete;
    profdd& operator=(const profdd&) = delete;
};

}  // namespace tb_ddw
