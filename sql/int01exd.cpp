// int01exd: sql_sys_execdirect, one statement prepared, executed and
// freed.  Kept apart from int01mai so that a program giving its own
// execdirect (the catalog's differential test puts a stand-in in its
// place) does not pull it in.
#include "sql/int01mai.h"

int sql_sys_execdirect(rs_sysi_t* host, sql_sys_t* sys, tb_trans_t* trans, const char* sqlstr) {
    sql_stmt_t* stmt = sql_stmt_prepare(host, sys, trans, sqlstr);
    if (stmt == nullptr)
        return 0;
    int ok = sql_stmt_execute(host, sys, stmt);
    sql_stmt_free(host, sys, stmt);
    return ok;
}
