// tab1ddwi: what the dictionary writers (tab1ddw.cpp, tab1ddc.cpp) share:
// the names of the system tables they write and their small cursor helpers.
#pragma once

#include "services/su0error.h"
#include "services/su0prof.h"
#include "table/tab0tli.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"

struct dbe_trx_t;

namespace tb_ddw {

inline constexpr const char* SYS_TABLES = "SYS_TABLES";
inline constexpr const char* SYS_COLUMNS = "SYS_COLUMNS";
inline constexpr const char* SYS_KEYS = "SYS_KEYS";
inline constexpr const char* SYS_KEYPARTS = "SYS_KEYPARTS";
inline constexpr const char* SYS_VIEWS = "SYS_VIEWS";
inline constexpr const char* SYS_CARDINAL = "SYS_CARDINAL";
inline constexpr const char* SYS_FORKEYS = "SYS_FORKEYS";
inline constexpr const char* SYS_FORKEYPARTS = "SYS_FORKEYPARTS";
inline constexpr const char* SYS_TABLEMODES = "SYS_TABLEMODES";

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
