// int01exd: sql_sys_execdirect until statements are built: every text
// fails with SQL_ERR_UNITNOTAVAIL kept in the system, so that a caller
// reports an SQL error instead of running on.  Kept apart from int01mai so
// that a program giving its own execdirect does not pull it in.
#include "sql/int01err.h"
#include "sql/int01mai.h"
#include "sql/int04exe.h"

int sql_sys_execdirect(rs_sysi_t* host, sql_sys_t* sys, tb_trans_t* trans, const char* /*sqlstr*/) {
    sql_ctx_t ctx{host, sys, trans, 0};
    sql_error(&ctx, nullptr, SQL_ERR_UNITNOTAVAIL);
    return 0;
}
