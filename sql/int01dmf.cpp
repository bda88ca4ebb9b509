// int01dmf: the host-function wrappers that do more than forward; the plain
// forwarders are inline in int01dmf.h.
#include "sql/int01dmf.h"

#include "sql/int01all.h"

// Wraps the host slots whose results are copied or checked before the interpreter uses them, and
// passes internal error reports on to the host.
static const char* const FNAME = "int01dmf.c";

char* sql_dmf_aval_totext(sql_ctx_t* ctx, rs_atype_t* atype, rs_aval_t* aval) {
    char* hosttext = ctx->sys->dmf->aval_totext(ctx->host, atype, aval);
    char* text = sql_strdup(ctx, hosttext);
    // The host's text can go only after the copy is made; a null text passes through both calls
    // harmlessly.
    sql_free(ctx, hosttext);
    return text;
}

int sql_dmf_sortarraysize(sql_ctx_t* ctx, tb_trans_t* trans, rs_ttype_t* ttype) {
    int n = ctx->sys->dmf->sortarraysize(ctx->host, trans, ttype);
    if (n < 2) {
        // If the host's error handler returns, the rejected value is still handed back.
        sql_internalerror(ctx, FNAME);
    }
    return n;
}

int sql_dmf_joinpathspan(sql_ctx_t* ctx, void* ignored, int defval) {
    int n = ctx->sys->dmf->joinpathspan(ctx->host, ignored, defval);
    if (n == 0) {
        sql_internalerror(ctx, FNAME);
    }
    return n;
}

int sql_dmf_internalerror(sql_ctx_t* ctx, const char* file, int line) {
    ctx->sys->dmf->internalerror(ctx->host, file, line);
    return 0;
}
