// int04exp: expression nodes: the constructors the parser uses.
#include "sql/int04exp.h"

#include <cstring>

#include "sql/int01all.h"

sql_expr_t* sql_expr_new(sql_ctx_t* cd, int kind)
{
    auto* e = static_cast<sql_expr_t*>(sql_alloc(cd, sizeof(sql_expr_t)));
    std::memset(e, 0, sizeof *e);
    e->kind = kind;
    return e;
}

sql_item_t* sql_item_new(sql_ctx_t* cd, sql_expr_t* expr, void* name, sql_item_t* next)
{
    auto* i = static_cast<sql_item_t*>(sql_alloc(cd, sizeof(sql_item_t)));
    i->expr = expr;
    i->name = name;
    i->cond = nullptr;
    i->next = next;
    return i;
}
