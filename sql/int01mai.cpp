// int01mai: the SQL system of one connection: creation and release.  See
// int01mai.h.
#include "sql/int01mai.h"

#include "sql/int01all.h"
#include "sql/int01dmf.h"

static const char* const FNAME = "int01mai.c";

sql_sys_t* sql_sys_create(rs_sysi_t* host, const sql_dmf_t* dmf) {
    sql_sys_t* sys = static_cast<sql_sys_t*>(dmf->mem_alloc(host, sizeof(sql_sys_t)));
    if (sys == nullptr) {
        dmf->internalerror(host, FNAME, __LINE__);
        return nullptr;
    }
    sys->dmf = dmf;
    sys->stmts = nullptr;
    sys->errcode = 0;
    sys->rserrcode = 0;
    sys->errtext = nullptr;
    sys->rserrtext = nullptr;
    sys->lastid = -1;
    return sys;
}

void sql_sys_free(rs_sysi_t* host, sql_sys_t* sys) {
    sql_ctx_t ctx = {host, sys, nullptr, 0};
    // No statements exist yet: the statement module frees them here.
    if (sys->stmts != nullptr) {
        sql_internalerror(&ctx, FNAME);
    }
    sql_free(&ctx, sys->errtext);
    sql_free(&ctx, sys->rserrtext);
    sql_free(&ctx, sys);
}
