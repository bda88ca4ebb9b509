// int04con: search-condition nodes: the constructor and the typed-value free.
#include "sql/int04con.h"

#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int04exp.h"

sql_cond_t* sql_cond_new(sql_ctx_t* cd, int kind, void* op1, void* op2)
{
    auto* c = static_cast<sql_cond_t*>(sql_alloc(cd, sizeof(sql_cond_t)));
    std::memset(c, 0, sizeof *c);
    c->kind = kind;
    switch (kind) {
    case SQL_COND_SUBQ:
        c->quant = SQL_QUANT_ANY;
        c->op = SQL_COND_EQ;
        c->subqleft = static_cast<sql_expr_t*>(op1);
        c->w1 = op2;
        break;
    case SQL_COND_ISNULL:
        c->w1 = op1;
        break;
    case SQL_COND_ROWEQ:
        break;
    default:  // OR, AND, comparisons, LIKE, BETWEEN, IN list
        c->w1 = op1;
        c->w2 = op2;
        break;
    }
    return c;
}

void sql_typedval_free(sql_ctx_t* cd, sql_typedval_t* tv)
{
    if (tv == nullptr)
        return;
    if (tv->value != nullptr)
        sql_dmf_aval_free(cd, tv->type, tv->value);
    if (tv->type != nullptr)
        sql_dmf_atype_free(cd, tv->type);
    sql_free(cd, tv);
}
