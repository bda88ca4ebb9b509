// int04con: search-condition nodes: the constructor and the typed-value free.
#include "sql/int04con.h"

#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int02lex.h"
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

// ------------------------------------------------------------ typed values and IN values

namespace {

const char* const FNAME = "int04con";

bool is_cmp(int kind) { return kind >= SQL_COND_EQ && kind <= SQL_COND_GE; }
bool is_bool(int kind) { return kind == SQL_COND_OR || kind == SQL_COND_AND; }

void add_owned(sql_ctx_t* cd, char** s, char* piece)
{
    sql_text_add(cd, s, piece);
    sql_free(cd, piece);
}

// Frees a predicate's owned parts and the node.
void free_pred(sql_ctx_t* cd, sql_cond_t* c)
{
    switch (c->kind) {
    case SQL_COND_INLIST:
        if (c->inlist != nullptr) {
            for (sql_invalue_t** v = c->inlist; *v != nullptr; v++)
                sql_invalue_free(cd, *v);
            sql_free(cd, c->inlist);
        }
        break;
    case SQL_COND_LIKE:
        sql_typedval_free(cd, c->escape);
        sql_free(cd, c->escapetext);
        break;
    default:
        if (is_cmp(c->kind)) {
            sql_itemlist_free(cd, c->lhs);
            sql_itemlist_free(cd, c->rhs);
        }
        break;
    }
    if (!is_cmp(c->kind))
        for (sql_expr_t* e = sql_cond_nextexpr(c, nullptr); e != nullptr;) {
            sql_expr_t* next = sql_cond_nextexpr(c, e);
            sql_expr_free(cd, e);
            e = next;
        }
    sql_free(cd, c);
}

sql_cond_t* copy_pred(sql_ctx_t* cd, const sql_cond_t* c, long* subqno)
{
    auto* n = static_cast<sql_cond_t*>(sql_alloc(cd, sizeof(sql_cond_t)));
    std::memset(n, 0, sizeof *n);
    n->kind = c->kind;
    n->negated = c->negated;
    n->unknowntrue = c->unknowntrue;
    switch (c->kind) {
    case SQL_COND_INLIST: {
        n->expr = sql_expr_copy(cd, c->expr);
        long len = 0;
        while (c->inlist != nullptr && c->inlist[len] != nullptr)
            len++;
        if (c->inlist != nullptr) {
            n->inlist = static_cast<sql_invalue_t**>(sql_alloc(cd, sizeof(sql_invalue_t*) * (len + 1)));
            for (long i = 0; i < len; i++)
                n->inlist[i] = sql_invalue_copy(cd, c->inlist[i]);
            n->inlist[len] = nullptr;
        }
        break;
    }
    case SQL_COND_LIKE:
        n->expr = sql_expr_copy(cd, c->expr);
        n->pattern = sql_expr_copy(cd, c->pattern);
        n->escape = sql_typedval_copy(cd, c->escape);
        n->escapetext = c->escapetext == nullptr ? nullptr : sql_strdup(cd, c->escapetext);
        break;
    case SQL_COND_SUBQ:
        n->quant = c->quant;
        if (c->quant != SQL_QUANT_EXISTS) {
            n->op = c->op;
            n->subqleft = sql_expr_copy(cd, c->subqleft);
        }
        n->subq = nullptr;
        n->subqno = (*subqno)++;
        break;
    case SQL_COND_BETWEEN:
        n->expr = sql_expr_copy(cd, c->expr);
        n->low = sql_expr_copy(cd, c->low);
        n->high = sql_expr_copy(cd, c->high);
        break;
    case SQL_COND_ISNULL: n->expr = sql_expr_copy(cd, c->expr); break;
    case SQL_COND_ROWEQ: break;
    default:
        if (is_cmp(c->kind)) {
            n->lhs = sql_itemlist_copy(cd, c->lhs);
            n->rhs = sql_itemlist_copy(cd, c->rhs);
        }
        break;
    }
    return n;
}

void text_pred(sql_ctx_t* cd, char** s, sql_cond_t* c, long ninputs, rs_ttype_t** rowtypes,
               sql_tabname_t** tabnames)
{
    static const char* const ops[] = {"", "", " = ", " <> ", " < ", " > ", " <= ", " >= "};
    auto ex = [&](sql_expr_t* e) { add_owned(cd, s, sql_expr_text(cd, e, ninputs, rowtypes, tabnames)); };
    switch (c->kind) {
    case SQL_COND_BETWEEN:
        ex(c->expr);
        sql_text_add(cd, s, " BETWEEN ");
        ex(c->low);
        sql_text_add(cd, s, " AND ");
        ex(c->high);
        break;
    case SQL_COND_SUBQ:
        if (c->quant == SQL_QUANT_EXISTS) {
            sql_text_add(cd, s, "EXISTS (...)");
            break;
        }
        ex(c->subqleft);
        sql_text_add(cd, s, c->op >= SQL_COND_EQ && c->op < SQL_COND_GE ? ops[c->op] : " >= ");
        sql_text_add(cd, s, c->quant == SQL_QUANT_ANY ? "ANY (...)" : c->quant == SQL_QUANT_NONE ? "(...)" : "ALL (...)");
        break;
    case SQL_COND_INLIST:
        ex(c->expr);
        sql_text_add(cd, s, " IN (");
        for (sql_invalue_t** v = c->inlist; v != nullptr && *v != nullptr; v++) {
            if (v != c->inlist)
                sql_text_add(cd, s, ",");
            add_owned(cd, s, sql_typedval_text(cd, (*v)->tv));
        }
        sql_text_add(cd, s, ")");
        break;
    case SQL_COND_ISNULL:
        ex(c->expr);
        sql_text_add(cd, s, " IS NULL");
        break;
    case SQL_COND_LIKE:
        ex(c->expr);
        sql_text_add(cd, s, " LIKE ");
        ex(c->pattern);
        if (c->escapetext != nullptr) {
            sql_text_add(cd, s, " ESCAPE ");
            sql_text_add(cd, s, c->escapetext);
        }
        break;
    case SQL_COND_ROWEQ: sql_text_add(cd, s, "<equal rows>"); break;
    default: {
        if (!is_cmp(c->kind)) {
            sql_internalerror(cd, FNAME);
            break;
        }
        bool row = c->lhs != nullptr && c->lhs->next != nullptr;
        if (row)
            sql_text_add(cd, s, "(");
        add_owned(cd, s, sql_itemlist_text(cd, c->lhs, ninputs, rowtypes, tabnames));
        if (row)
            sql_text_add(cd, s, ")");
        sql_text_add(cd, s, ops[c->kind]);
        if (row)
            sql_text_add(cd, s, "(");
        add_owned(cd, s, sql_itemlist_text(cd, c->rhs, ninputs, rowtypes, tabnames));
        if (row)
            sql_text_add(cd, s, ")");
        break;
    }
    }
}

}  // namespace

sql_typedval_t* sql_typedval_copy(sql_ctx_t* cd, const sql_typedval_t* tv)
{
    if (tv == nullptr)
        return nullptr;
    auto* n = static_cast<sql_typedval_t*>(sql_alloc(cd, sizeof(sql_typedval_t)));
    n->type = tv->type == nullptr ? nullptr : sql_dmf_atype_copy(cd, tv->type);
    n->value = tv->value == nullptr ? nullptr : sql_dmf_aval_copy(cd, tv->type, tv->value);
    return n;
}

char* sql_typedval_text(sql_ctx_t* cd, const sql_typedval_t* tv)
{
    if (tv == nullptr || tv->value == nullptr)
        return sql_strdup(cd, "...");
    return sql_dmf_aval_totext(cd, tv->type, tv->value);
}

int sql_typedval_equal(sql_ctx_t* cd, const sql_typedval_t* a, const sql_typedval_t* b)
{
    if ((a->type == nullptr) != (b->type == nullptr))
        return 0;
    if (a->type == nullptr)
        return 1;
    if ((a->value == nullptr) != (b->value == nullptr))
        return 0;
    if (a->value == nullptr)
        return 1;
    int na = sql_dmf_aval_isnull(cd, a->type, a->value);
    int nb = sql_dmf_aval_isnull(cd, b->type, b->value);
    if (na || nb)
        return na && nb;
    return sql_dmf_atype_assigncompatible(cd, a->type, b->type) &&
           sql_dmf_aval_cmp(cd, a->type, a->value, b->type, b->value, SQL_RELOP_EQUAL) != 0;
}

sql_invalue_t* sql_invalue_copy(sql_ctx_t* cd, sql_invalue_t* v)
{
    auto* n = static_cast<sql_invalue_t*>(sql_alloc(cd, sizeof(sql_invalue_t)));
    n->isparam = v->isparam;
    n->tv = v->isparam ? v->tv : sql_typedval_copy(cd, v->tv);
    return n;
}

void sql_invalue_free(sql_ctx_t* cd, sql_invalue_t* v)
{
    if (v == nullptr)
        return;
    if (!v->isparam)
        sql_typedval_free(cd, v->tv);
    sql_free(cd, v);
}

// ------------------------------------------------------------ walk

void sql_cond_iterinit(sql_ctx_t* cd, sql_conditer_t* it, sql_stack_t* stack, sql_cond_t* cond)
{
    std::memset(it, 0, sizeof *it);
    sql_stack_init(stack, sizeof *it, it);
    it->event = -1;
    if (cond == nullptr)
        return;
    it->node = cond;
    sql_stack_push(cd, stack);
    it->event = 0;
    it->descend = is_bool(cond->kind);
}

long sql_cond_iternext(sql_ctx_t* cd, sql_conditer_t* it, sql_stack_t* stack)
{
    if (it->event == -1 && stack->count == 0)
        return -1;
    if (it->descend) {
        it->event++;
        sql_cond_t* child = it->event == 1 ? it->node->left : it->node->right;
        sql_stack_push(cd, stack);
        it->node = child;
        it->event = 0;
        it->user[0] = nullptr;
    } else {
        sql_stack_pop(cd, stack);
        if (it->event == -1)
            return -1;
    }
    it->descend = it->event <= 1 && is_bool(it->node->kind);
    return it->event;
}

sql_expr_t* sql_cond_nextexpr(sql_cond_t* c, sql_expr_t* prev)
{
    switch (c->kind) {
    case SQL_COND_BETWEEN:
        if (prev == nullptr)
            return c->expr;
        if (prev == c->expr)
            return c->low;
        return prev == c->low ? c->high : nullptr;
    case SQL_COND_SUBQ: return prev == nullptr && c->quant != SQL_QUANT_EXISTS ? c->subqleft : nullptr;
    case SQL_COND_INLIST:
    case SQL_COND_ISNULL: return prev == nullptr ? c->expr : nullptr;
    case SQL_COND_LIKE:
        if (prev == nullptr)
            return c->expr;
        return prev == c->expr ? c->pattern : nullptr;
    default:
        if (!is_cmp(c->kind))
            return nullptr;
        bool take = prev == nullptr;
        for (sql_item_t* i = c->lhs; i != nullptr; i = i->next) {
            if (take)
                return i->expr;
            take = i->expr == prev;
        }
        for (sql_item_t* i = c->rhs; i != nullptr; i = i->next) {
            if (take)
                return i->expr;
            take = i->expr == prev;
        }
        return nullptr;
    }
}

int sql_cond_prec(int kind) { return kind == SQL_COND_OR ? 0 : kind == SQL_COND_AND ? 1 : 2; }

// ------------------------------------------------------------ copy, free, text

sql_cond_t* sql_cond_copy(sql_ctx_t* cd, sql_cond_t* cond)
{
    sql_conditer_t it;
    sql_stack_t stack;
    sql_cond_iterinit(cd, &it, &stack, cond);
    long subqno = 0;
    sql_cond_t* last = nullptr;
    long ev = it.event;
    while (ev != -1) {
        sql_cond_t* c = it.node;
        if (ev == 0) {
            if (is_bool(c->kind)) {
                sql_cond_t* n = sql_cond_new(cd, c->kind, nullptr, nullptr);
                n->negated = c->negated;
                n->unknowntrue = c->unknowntrue;
                it.user[0] = n;
            } else {
                it.user[0] = copy_pred(cd, c, &subqno);
            }
        } else if (ev == 1) {
            static_cast<sql_cond_t*>(it.user[0])->left = last;
        } else {
            static_cast<sql_cond_t*>(it.user[0])->right = last;
        }
        last = static_cast<sql_cond_t*>(it.user[0]);
        ev = sql_cond_iternext(cd, &it, &stack);
    }
    return last;
}

void sql_cond_free(sql_ctx_t* cd, sql_cond_t* cond)
{
    sql_conditer_t it;
    sql_stack_t stack;
    sql_cond_iterinit(cd, &it, &stack, cond);
    long ev = it.event;
    while (ev != -1) {
        sql_cond_t* c = it.node;
        if (!is_bool(c->kind))
            free_pred(cd, c);
        else if (ev == 2)
            sql_free(cd, c);
        ev = sql_cond_iternext(cd, &it, &stack);
    }
}

char* sql_cond_text(sql_ctx_t* cd, sql_cond_t* cond, long ninputs, rs_ttype_t** rowtypes,
                    sql_tabname_t** tabnames)
{
    char* s = sql_strdup(cd, "");
    sql_conditer_t it;
    sql_stack_t stack;
    sql_cond_iterinit(cd, &it, &stack, cond);
    long ev = it.event;
    while (ev != -1) {
        sql_cond_t* c = it.node;
        bool flags = c->negated || c->unknowntrue;
        if (ev == 0) {
            if (c->unknowntrue)
                sql_text_add(cd, &s, "UtoT ");
            if (c->negated)
                sql_text_add(cd, &s, "NOT ");
            if (is_bool(c->kind)) {
                if (flags)
                    sql_text_add(cd, &s, "(");
                if (sql_cond_prec(c->left->kind) < sql_cond_prec(c->kind)) {
                    sql_text_add(cd, &s, "(");
                    it.user[0] = c;
                }
            } else {
                text_pred(cd, &s, c, ninputs, rowtypes, tabnames);
            }
        } else if (ev == 1) {
            if (it.user[0] != nullptr) {
                sql_text_add(cd, &s, ")");
                it.user[0] = nullptr;
            }
            sql_text_add(cd, &s, c->kind == SQL_COND_AND ? " AND " : " OR ");
            if (sql_cond_prec(c->right->kind) < sql_cond_prec(c->kind)) {
                sql_text_add(cd, &s, "(");
                it.user[0] = c;
            }
        } else {
            if (it.user[0] != nullptr)
                sql_text_add(cd, &s, ")");
            if (flags)
                sql_text_add(cd, &s, ")");
        }
        ev = sql_cond_iternext(cd, &it, &stack);
    }
    return s;
}

// ------------------------------------------------------------ name resolution and types

namespace {

// x BETWEEN lo AND hi becomes, in place, x >= lo AND x <= hi.
void rewrite_between(sql_ctx_t* cd, sql_cond_t* c)
{
    sql_expr_t* x = c->expr;
    sql_cond_t* ge = sql_cond_new(cd, SQL_COND_GE, sql_item_new(cd, x, nullptr, nullptr),
                                  sql_item_new(cd, c->low, nullptr, nullptr));
    sql_cond_t* le = sql_cond_new(cd, SQL_COND_LE, sql_item_new(cd, sql_expr_copy(cd, x), nullptr, nullptr),
                                  sql_item_new(cd, c->high, nullptr, nullptr));
    c->kind = SQL_COND_AND;
    c->left = ge;
    c->right = le;
    c->w3 = nullptr;
}

}  // namespace

int sql_cond_resolvewith(sql_ctx_t* cd, sql_cond_t* cond, sql_resolve_t* rs)
{
    sql_conditer_t it;
    sql_stack_t stack;
    sql_cond_iterinit(cd, &it, &stack, cond);
    int ok = 1;
    long ev = it.event;
    while (ev != -1) {
        sql_cond_t* c = it.node;
        if (ok && ev == 0) {
            if (c->kind == SQL_COND_BETWEEN) {
                rewrite_between(cd, c);
                it.descend = 1;
            }
            for (sql_expr_t* e = sql_cond_nextexpr(c, nullptr); ok && e != nullptr; e = sql_cond_nextexpr(c, e))
                ok = sql_expr_resolvewith(cd, e, rs);
        }
        ev = sql_cond_iternext(cd, &it, &stack);
    }
    return ok;
}

int sql_cond_resolve(sql_ctx_t* cd, sql_cond_t* cond, long ninputs, sql_tabname_t** tabnames,
                     rs_ttype_t** rowtypes, sql_expr_t*** outer)
{
    sql_resolve_t rs{ninputs, tabnames, rowtypes, outer, 0, 0};
    return sql_cond_resolvewith(cd, cond, &rs);
}
