// sql_standin_link: puts the catalog's stand-in in the interpreter's place.
// Linked into a program before the libraries, this definition keeps
// sql/int01exd.cpp out of the link, so the table level's catalog texts run
// on the stand-in.
#include "sql_standin.h"

int sql_sys_execdirect(rs_sysi_t* host, sql_sys_t* sys, tb_trans_t* trans, const char* sqlstr) {
    return sql_standin_execdirect(host, sys, trans, sqlstr);
}
