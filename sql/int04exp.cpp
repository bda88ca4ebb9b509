// int04exp: expression nodes: constructors, the walk, copy, free, equality
// and text. Every whole-tree operation is one walk on the small stack.
#include "sql/int04exp.h"

#include <cstdio>
#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"

namespace {

const char* const FNAME = "int04exp";

bool is_list(int kind)
{
    return kind == SQL_EXPR_FUNC || kind == SQL_EXPR_AGGR || kind == SQL_EXPR_CASE ||
           kind == SQL_EXPR_SEARCHCASE;
}

void set_descend(sql_expriter_t* it)
{
    sql_expr_t* e = it->node;
    if (e == nullptr) {
        it->descend = 0;
        return;
    }
    if (is_list(e->kind)) {
        it->descend = (it->event == 0 ? e->args : it->item->next) != nullptr;
        return;
    }
    switch (e->kind) {
    case SQL_EXPR_PLUS:
    case SQL_EXPR_NEG: it->descend = it->event == 0; break;
    case SQL_EXPR_ADD:
    case SQL_EXPR_SUB:
    case SQL_EXPR_MUL:
    case SQL_EXPR_DIV:
    case SQL_EXPR_POW: it->descend = it->event <= 1; break;
    default: it->descend = 0; break;
    }
}

sql_colref_t* colref_copy(sql_ctx_t* cd, const sql_colref_t* c)
{
    auto* n = static_cast<sql_colref_t*>(sql_alloc(cd, sizeof(sql_colref_t)));
    n->name = c->name == nullptr ? nullptr : sql_strdup(cd, c->name);
    n->table = c->table == nullptr ? nullptr : sql_tabname_copy(cd, c->table);
    return n;
}

void colref_free(sql_ctx_t* cd, sql_colref_t* c)
{
    if (c == nullptr)
        return;
    sql_free(cd, c->name);
    sql_tabname_free(cd, c->table);
    sql_free(cd, c);
}

char* strdup_or_null(sql_ctx_t* cd, const char* s) { return s == nullptr ? nullptr : sql_strdup(cd, s); }

// Frees the node's own parts and the node; its children are gone already.
void free_node(sql_ctx_t* cd, sql_expr_t* e)
{
    if (e == nullptr)
        return;
    switch (e->kind) {
    case SQL_EXPR_CONST: sql_typedval_free(cd, e->tv); break;
    case SQL_EXPR_COLNAME: colref_free(cd, e->colref); break;
    case SQL_EXPR_FUNC:
    case SQL_EXPR_AGGR: sql_free(cd, e->fname); [[fallthrough]];
    case SQL_EXPR_CASE:
    case SQL_EXPR_SEARCHCASE:
        for (sql_item_t* i = e->args; i != nullptr;) {
            sql_item_t* next = i->next;
            sql_cond_free(cd, i->cond);
            sql_free(cd, i);
            i = next;
        }
        break;
    default: break;
    }
    sql_free(cd, e);
}

int node_equal(sql_ctx_t* cd, const sql_expr_t* a, const sql_expr_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->kind != b->kind)
        return 0;
    switch (a->kind) {
    case SQL_EXPR_CONST: return sql_typedval_equal(cd, a->tv, b->tv);
    case SQL_EXPR_PARAM: return a->tv == b->tv;
    case SQL_EXPR_COLNAME:
        return sql_strcmp(a->colref->name, b->colref->name) == 0 &&
               sql_tabname_equal(a->colref->table, b->colref->table);
    case SQL_EXPR_COLUMN: return a->input == b->input && a->column == b->column;
    case SQL_EXPR_FUNC:
    case SQL_EXPR_AGGR:
        return sql_strcmp(a->fname, b->fname) == 0 && a->distinct == b->distinct && a->star == b->star &&
               sql_itemlist_len(a->args) == sql_itemlist_len(b->args);
    case SQL_EXPR_CASE:
    case SQL_EXPR_SEARCHCASE:
    case SQL_EXPR_SUBQUERY: return 0;
    default: return 1;
    }
}

bool plain_name(const char* s)
{
    if (!sql_lex_isupper(static_cast<unsigned char>(s[0])))
        return false;
    long n = 0;
    for (; s[n] != '\0'; n++) {
        int c = static_cast<unsigned char>(s[n]);
        if (!sql_lex_isupper(c) && !sql_lex_isdigit(c) && c != '_')
            return false;
    }
    return sql_lex_keyword(s, n) == SQL_T_ERROR;
}

void add_tabname(sql_ctx_t* cd, char** text, const sql_tabname_t* t)
{
    if (t->schema != nullptr) {
        sql_text_addname(cd, text, t->schema);
        sql_text_add(cd, text, ".");
    }
    sql_text_addname(cd, text, t->name);
    if (t->suffix != nullptr) {
        sql_text_add(cd, text, "[");
        sql_text_add(cd, text, t->suffix);
        sql_text_add(cd, text, "]");
    }
}

void add_owned(sql_ctx_t* cd, char** text, char* piece)
{
    sql_text_add(cd, text, piece);
    sql_free(cd, piece);
}

// Text at event 0 of a node.
void text_enter(sql_ctx_t* cd, char** s, sql_expr_t* e, long ninputs, rs_ttype_t** rowtypes,
                sql_tabname_t** tabnames)
{
    if (e == nullptr) {
        sql_text_add(cd, s, "NULL");
        return;
    }
    switch (e->kind) {
    case SQL_EXPR_CONST:
    case SQL_EXPR_PARAM: add_owned(cd, s, sql_typedval_text(cd, e->tv)); break;
    case SQL_EXPR_PLUS: sql_text_add(cd, s, "+"); break;
    case SQL_EXPR_NEG: sql_text_add(cd, s, "-"); break;
    case SQL_EXPR_COLNAME:
        if (e->colref->table != nullptr) {
            add_tabname(cd, s, e->colref->table);
            sql_text_add(cd, s, ".");
        }
        sql_text_addname(cd, s, e->colref->name);
        break;
    case SQL_EXPR_COLUMN:
        if (e->input < ninputs) {
            if (tabnames != nullptr && ninputs > 2 && e->input != 0) {
                sql_tabname_t* t = tabnames[e->input - 1];
                if (t->alias != nullptr)
                    sql_text_addname(cd, s, t->alias);
                else
                    add_tabname(cd, s, t);
                sql_text_add(cd, s, ".");
            }
            sql_text_addname(cd, s,
                             sql_dmf_ttype_colname(cd, rowtypes[e->input], static_cast<int>(e->column)));
        } else {
            char buf[48];
            std::snprintf(buf, sizeof buf, "(%ld;%ld)", e->input, e->column);
            sql_text_add(cd, s, buf);
        }
        break;
    case SQL_EXPR_FUNC:
    case SQL_EXPR_AGGR:
        sql_text_add(cd, s, e->fname);
        sql_text_add(cd, s, e->distinct ? "(DISTINCT " : "(");
        if (e->star)
            sql_text_add(cd, s, "*");
        break;
    case SQL_EXPR_ADD:
    case SQL_EXPR_SUB:
    case SQL_EXPR_MUL:
    case SQL_EXPR_DIV:
    case SQL_EXPR_POW: break;  // the operator goes between the operands
    case SQL_EXPR_ROWNUM: sql_text_add(cd, s, "ROWNUM"); break;
    case SQL_EXPR_SUBQUERY: sql_text_add(cd, s, "(...)"); break;
    case SQL_EXPR_CASE: sql_text_add(cd, s, "CASE "); break;
    case SQL_EXPR_SEARCHCASE:
        sql_text_add(cd, s, "CASE WHEN ");
        add_owned(cd, s, sql_cond_text(cd, e->parts->cond, ninputs, rowtypes, tabnames));
        sql_text_add(cd, s, " THEN ");
        break;
    default: sql_internalerror(cd, FNAME); break;
    }
}

// Whether the next child of the node is written in parentheses.
bool child_parens(const sql_expriter_t* it)
{
    const sql_expr_t* e = it->node;
    if (is_list(e->kind))
        return false;
    const sql_expr_t* child = it->event == 0 ? e->left : e->right;
    int cp = child == nullptr ? 3 : sql_expr_prec(child->kind);
    int p = sql_expr_prec(e->kind);
    return it->event == 0 ? cp < p : cp <= p;
}

}  // namespace

// ------------------------------------------------------------ constructors

sql_expr_t* sql_expr_new(sql_ctx_t* cd, int kind)
{
    auto* e = static_cast<sql_expr_t*>(sql_alloc(cd, sizeof(sql_expr_t)));
    std::memset(e, 0, sizeof *e);
    e->kind = kind;
    return e;
}

sql_expr_t* sql_expr_dupnode(sql_ctx_t* cd, const sql_expr_t* node)
{
    auto* e = static_cast<sql_expr_t*>(sql_alloc(cd, sizeof(sql_expr_t)));
    *e = *node;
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

void sql_itemlist_append(sql_ctx_t* cd, sql_expr_t* expr, void* name, sql_cond_t* cond, sql_item_t*** tail)
{
    sql_item_t* i = sql_item_new(cd, expr, name, nullptr);
    i->cond = cond;
    **tail = i;
    *tail = &i->next;
}

long sql_itemlist_len(const sql_item_t* list)
{
    long n = 0;
    for (; list != nullptr; list = list->next)
        n++;
    return n;
}

// ------------------------------------------------------------ walk

void sql_expr_iterinit(sql_ctx_t* cd, sql_expriter_t* it, sql_stack_t* stack, sql_expr_t* tree)
{
    std::memset(it, 0, sizeof *it);
    sql_stack_init(stack, sizeof *it, it);
    it->event = -1;
    if (tree == nullptr)
        return;
    sql_stack_push(cd, stack);
    it->node = tree;
    it->event = 0;
    set_descend(it);
}

long sql_expr_iternext(sql_ctx_t* cd, sql_expriter_t* it, sql_stack_t* stack)
{
    if (it->event == -1 && stack->count == 0)
        return -1;
    if (it->descend) {
        it->event++;
        sql_expr_t* e = it->node;
        sql_expr_t* child;
        if (is_list(e->kind)) {
            it->item = it->event == 1 ? e->args : it->item->next;
            child = it->item->expr;
        } else {
            child = it->event == 1 ? e->left : e->right;
        }
        sql_stack_push(cd, stack);
        it->node = child;
        it->item = nullptr;
        it->event = 0;
        it->w[0] = nullptr;
    } else {
        sql_stack_pop(cd, stack);
        if (it->event == -1)
            return -1;
    }
    set_descend(it);
    return it->event;
}

// ------------------------------------------------------------ copy and free

sql_expr_t* sql_expr_copy(sql_ctx_t* cd, sql_expr_t* tree)
{
    sql_expriter_t it;
    sql_stack_t stack;
    sql_expr_iterinit(cd, &it, &stack, tree);
    sql_expr_t* last = nullptr;
    long ev = it.event;
    while (ev != -1) {
        sql_expr_t* src = it.node;
        if (ev == 0) {
            sql_expr_t* n = nullptr;
            if (src != nullptr) {
                n = sql_expr_dupnode(cd, src);
                n->scratch6 = nullptr;
                n->scratch7 = nullptr;
                switch (src->kind) {
                case SQL_EXPR_CONST: n->tv = sql_typedval_copy(cd, src->tv); break;
                case SQL_EXPR_COLNAME: n->colref = colref_copy(cd, src->colref); break;
                case SQL_EXPR_FUNC:
                case SQL_EXPR_AGGR:
                    n->fname = strdup_or_null(cd, src->fname);
                    n->args = nullptr;
                    break;
                case SQL_EXPR_CASE:
                case SQL_EXPR_SEARCHCASE: n->parts = nullptr; break;
                case SQL_EXPR_SUBQUERY: n->subq = nullptr; break;
                case SQL_EXPR_PLUS:
                case SQL_EXPR_NEG: n->left = nullptr; break;
                case SQL_EXPR_ADD:
                case SQL_EXPR_SUB:
                case SQL_EXPR_MUL:
                case SQL_EXPR_DIV:
                case SQL_EXPR_POW:
                    n->left = nullptr;
                    n->right = nullptr;
                    break;
                default: break;
                }
                if (is_list(src->kind))
                    it.w[2] = &n->args;
            }
            it.w[1] = n;
        } else {
            auto* n = static_cast<sql_expr_t*>(it.w[1]);
            if (is_list(src->kind)) {
                auto** tail = static_cast<sql_item_t**>(it.w[2]);
                sql_itemlist_append(cd, last, nullptr, sql_cond_copy(cd, it.item->cond), &tail);
                it.w[2] = tail;
            } else if (ev == 1) {
                n->left = last;
            } else {
                n->right = last;
            }
        }
        last = static_cast<sql_expr_t*>(it.w[1]);
        ev = sql_expr_iternext(cd, &it, &stack);
    }
    return last;
}

void sql_expr_free(sql_ctx_t* cd, sql_expr_t* tree)
{
    sql_expriter_t it;
    sql_stack_t stack;
    sql_expr_iterinit(cd, &it, &stack, tree);
    long ev = it.event;
    while (ev != -1) {
        if (!it.descend)
            free_node(cd, it.node);
        ev = sql_expr_iternext(cd, &it, &stack);
    }
}

sql_item_t* sql_itemlist_copy(sql_ctx_t* cd, sql_item_t* list)
{
    sql_item_t* first = nullptr;
    sql_item_t** tail = &first;
    for (sql_item_t* i = list; i != nullptr; i = i->next) {
        void* name = nullptr;
        if (i->name != nullptr)
            name = i->expr == nullptr
                       ? static_cast<void*>(sql_tabname_copy(cd, static_cast<sql_tabname_t*>(i->name)))
                       : static_cast<void*>(sql_strdup(cd, static_cast<char*>(i->name)));
        sql_itemlist_append(cd, sql_expr_copy(cd, i->expr), name, sql_cond_copy(cd, i->cond), &tail);
    }
    return first;
}

void sql_itemlist_free(sql_ctx_t* cd, sql_item_t* list)
{
    while (list != nullptr) {
        sql_item_t* next = list->next;
        if (list->expr != nullptr) {
            sql_expr_free(cd, list->expr);
            sql_free(cd, list->name);
        } else {
            sql_tabname_free(cd, static_cast<sql_tabname_t*>(list->name));
        }
        sql_cond_free(cd, list->cond);
        sql_free(cd, list);
        list = next;
    }
}

// ------------------------------------------------------------ equality

int sql_expr_equal(sql_ctx_t* cd, sql_expr_t* a, sql_expr_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    // Both trees are walked in step; equal shapes give equal event streams.
    sql_expriter_t ia, ib;
    sql_stack_t sa, sb;
    sql_expr_iterinit(cd, &ia, &sa, a);
    sql_expr_iterinit(cd, &ib, &sb, b);
    int eq = 1;
    long ea = ia.event, eb = ib.event;
    while (ea != -1) {
        if (ea != eb || ia.descend != ib.descend || (ea == 0 && !node_equal(cd, ia.node, ib.node))) {
            eq = 0;
            break;
        }
        ea = sql_expr_iternext(cd, &ia, &sa);
        eb = sql_expr_iternext(cd, &ib, &sb);
    }
    // Unwind what is left of either walk.
    while (ea != -1) {
        ia.descend = 0;
        ea = sql_expr_iternext(cd, &ia, &sa);
    }
    while (eb != -1) {
        ib.descend = 0;
        eb = sql_expr_iternext(cd, &ib, &sb);
    }
    return eq;
}

int sql_itemlist_equal(sql_ctx_t* cd, sql_item_t* a, sql_item_t* b)
{
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (!sql_expr_equal(cd, a->expr, b->expr))
            return 0;
        // Items with conditions are parts of a searched CASE, never equal.
        if (a->cond != nullptr || b->cond != nullptr)
            return 0;
    }
    return a == nullptr && b == nullptr;
}

int sql_expr_prec(int kind)
{
    switch (kind) {
    case SQL_EXPR_ADD:
    case SQL_EXPR_SUB:
    case SQL_EXPR_SUBQUERY: return 0;
    case SQL_EXPR_MUL:
    case SQL_EXPR_DIV: return 1;
    case SQL_EXPR_POW: return 2;
    default: return 3;
    }
}

// ------------------------------------------------------------ text

void sql_text_add(sql_ctx_t* cd, char** text, const char* piece)
{
    if (*text == nullptr)
        *text = sql_strdup(cd, "");
    std::size_t n = std::strlen(*text);
    if (n > 0 && (*text)[n - 1] == '-' && piece[0] == '-')
        sql_strappend(cd, text, " ");
    sql_strappend(cd, text, piece);
}

void sql_text_addname(sql_ctx_t* cd, char** text, const char* name)
{
    if (name == nullptr)
        name = "";
    if (plain_name(name)) {
        sql_text_add(cd, text, name);
        return;
    }
    std::size_t n = std::strlen(name);
    char* q = static_cast<char*>(sql_alloc(cd, 2 * n + 3));
    std::size_t j = 0;
    q[j++] = '"';
    for (std::size_t i = 0; i < n; i++) {
        q[j++] = name[i];
        if (name[i] == '"')
            q[j++] = '"';
    }
    q[j++] = '"';
    q[j] = '\0';
    add_owned(cd, text, q);
}

char* sql_expr_text(sql_ctx_t* cd, sql_expr_t* tree, long ninputs, rs_ttype_t** rowtypes,
                    sql_tabname_t** tabnames)
{
    char* s = sql_strdup(cd, "");
    if (tree == nullptr) {
        sql_text_add(cd, &s, "NULL");
        return s;
    }
    static const char* const binops[] = {"", "", "", "+", "-", "*", "/", "**"};
    sql_expriter_t it;
    sql_stack_t stack;
    sql_expr_iterinit(cd, &it, &stack, tree);
    long ev = it.event;
    while (ev != -1) {
        sql_expr_t* e = it.node;
        if (ev == 0) {
            text_enter(cd, &s, e, ninputs, rowtypes, tabnames);
        } else {
            if (it.w[0] != nullptr) {
                sql_text_add(cd, &s, ")");
                it.w[0] = nullptr;
            }
            sql_item_t* next = it.item != nullptr ? it.item->next : nullptr;
            switch (e->kind) {
            case SQL_EXPR_ADD:
            case SQL_EXPR_SUB:
            case SQL_EXPR_MUL:
            case SQL_EXPR_DIV:
            case SQL_EXPR_POW:
                if (ev == 1)
                    sql_text_add(cd, &s, binops[e->kind]);
                break;
            case SQL_EXPR_FUNC:
            case SQL_EXPR_AGGR:
                if (next != nullptr)
                    sql_text_add(cd, &s, ",");
                break;
            case SQL_EXPR_CASE:
                if (next != nullptr)
                    sql_text_add(cd, &s, ev % 2 == 0 ? " THEN " : next->next != nullptr ? " WHEN " : " ELSE ");
                break;
            case SQL_EXPR_SEARCHCASE:
                if (next != nullptr && next->cond != nullptr) {
                    sql_text_add(cd, &s, " WHEN ");
                    add_owned(cd, &s, sql_cond_text(cd, next->cond, ninputs, rowtypes, tabnames));
                    sql_text_add(cd, &s, " THEN ");
                } else if (next != nullptr) {
                    sql_text_add(cd, &s, " ELSE ");
                }
                break;
            default: break;
            }
        }
        if (e != nullptr && it.descend) {
            if (child_parens(&it)) {
                sql_text_add(cd, &s, "(");
                it.w[0] = &it;
            }
        } else if (e != nullptr) {
            if (e->kind == SQL_EXPR_FUNC || e->kind == SQL_EXPR_AGGR)
                sql_text_add(cd, &s, ")");
            else if (e->kind == SQL_EXPR_CASE || e->kind == SQL_EXPR_SEARCHCASE)
                sql_text_add(cd, &s, " END");
        }
        ev = sql_expr_iternext(cd, &it, &stack);
    }
    return s;
}

char* sql_itemlist_text(sql_ctx_t* cd, sql_item_t* list, long ninputs, rs_ttype_t** rowtypes,
                        sql_tabname_t** tabnames)
{
    char* s = sql_strdup(cd, "");
    for (sql_item_t* i = list; i != nullptr; i = i->next) {
        if (i != list)
            sql_text_add(cd, &s, ",");
        if (i->expr == nullptr && i->name == nullptr) {
            sql_text_add(cd, &s, "*");
        } else if (i->expr == nullptr) {
            add_tabname(cd, &s, static_cast<sql_tabname_t*>(i->name));
            sql_text_add(cd, &s, ".*");
        } else {
            add_owned(cd, &s, sql_expr_text(cd, i->expr, ninputs, rowtypes, tabnames));
        }
    }
    return s;
}

// ------------------------------------------------------------ table names

sql_tabname_t* sql_tabname_copy(sql_ctx_t* cd, const sql_tabname_t* t)
{
    if (t == nullptr)
        return nullptr;
    auto* n = static_cast<sql_tabname_t*>(sql_alloc(cd, sizeof(sql_tabname_t)));
    n->name = strdup_or_null(cd, t->name);
    n->schema = strdup_or_null(cd, t->schema);
    n->suffix = strdup_or_null(cd, t->suffix);
    n->alias = strdup_or_null(cd, t->alias);
    return n;
}

void sql_tabname_free(sql_ctx_t* cd, sql_tabname_t* t)
{
    if (t == nullptr)
        return;
    sql_free(cd, t->name);
    sql_free(cd, t->schema);
    sql_free(cd, t->suffix);
    sql_free(cd, t->alias);
    sql_free(cd, t);
}

int sql_tabname_equal(const sql_tabname_t* a, const sql_tabname_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return sql_strcmp(a->name, b->name) == 0 && sql_strcmp(a->schema, b->schema) == 0 &&
           sql_strcmp(a->suffix, b->suffix) == 0;
}

char* sql_tabname_text(sql_ctx_t* cd, const sql_tabname_t* t)
{
    char* s = sql_strdup(cd, "");
    add_tabname(cd, &s, t);
    return s;
}

// ------------------------------------------------------------ name resolution and types

sql_expr_t* sql_expr_newconst(sql_ctx_t* cd, sql_typedval_t* typedval)
{
    sql_expr_t* e = sql_expr_new(cd, SQL_EXPR_CONST);
    e->tv = typedval;
    return e;
}

sql_expr_t* sql_expr_newcolname(sql_ctx_t* cd, sql_colref_t* colref)
{
    sql_expr_t* e = sql_expr_new(cd, SQL_EXPR_COLNAME);
    e->colref = colref;
    return e;
}

sql_expr_t* sql_expr_newcolumn(sql_ctx_t* cd, long input, long column)
{
    sql_expr_t* e = sql_expr_new(cd, SQL_EXPR_COLUMN);
    e->input = input;
    e->column = column;
    return e;
}

void sql_expr_setcolumn(sql_expr_t* node, long input, long column)
{
    node->kind = SQL_EXPR_COLUMN;
    node->input = input;
    node->column = column;
    node->distinct = 0;
    node->star = 0;
    node->aggrno = 0;
}

namespace {

// Marks the per-level word of the walk that says "inside an aggregate".
char resolve_inaggr_mark;

// Whether a column qualifier names the input: its alias when it has one,
// else its table name.
bool qualifier_names(const sql_tabname_t* q, const sql_tabname_t* input)
{
    if (input->alias != nullptr)
        return q->schema == nullptr && q->suffix == nullptr && sql_strcmp(q->name, input->alias) == 0;
    return sql_tabname_equal(q, input) != 0;
}

long outer_append(sql_ctx_t* cd, sql_expr_t*** outer, sql_expr_t* e)
{
    long pos = static_cast<long>(sql_ptrarr_len(*outer));
    sql_ptrarr_append(cd, outer, e);
    return pos;
}

// Resolves one column name in place. 0 after error 50.
int resolve_name(sql_ctx_t* cd, sql_expr_t* e, sql_resolve_t* rs, bool inaggr)
{
    sql_colref_t* c = e->colref;
    long input = 0;
    int column = -1;
    for (long i = 1; i <= rs->ninputs; i++) {
        if (c->table != nullptr && (rs->tabnames == nullptr || !qualifier_names(c->table, rs->tabnames[i - 1])))
            continue;
        int col = sql_dmf_ttype_findcol(cd, rs->rowtypes[i], c->name);
        if (col == -1)
            continue;
        if (col < 0 || input != 0) {
            sql_error_colname(cd, 50, c);
            return 0;
        }
        input = i;
        column = col;
    }
    if (input != 0) {
        sql_expr_setcolumn(e, input, column);
        colref_free(cd, c);
    } else if (inaggr) {
        rs->aggrouter = 1;
    } else {
        sql_expr_setcolumn(e, 0, outer_append(cd, rs->outer, sql_expr_newcolname(cd, c)));
    }
    return 1;
}

}  // namespace

int sql_expr_resolvewith(sql_ctx_t* cd, sql_expr_t* tree, sql_resolve_t* rs)
{
    sql_expriter_t it;
    sql_stack_t stack;
    sql_expr_iterinit(cd, &it, &stack, tree);
    it.w[3] = rs->inaggr ? &resolve_inaggr_mark : nullptr;
    int ok = 1;
    long ev = it.event;
    while (ev != -1) {
        sql_expr_t* e = it.node;
        if (!ok || e == nullptr) {
            it.descend = 0;
        } else if (ev == 0) {
            switch (e->kind) {
            case SQL_EXPR_AGGR:
                it.w[3] = &resolve_inaggr_mark;
                rs->aggrouter = 0;
                break;
            case SQL_EXPR_COLNAME: ok = resolve_name(cd, e, rs, it.w[3] != nullptr); break;
            case SQL_EXPR_SEARCHCASE: {
                int inaggr = rs->inaggr;
                rs->inaggr = it.w[3] != nullptr;
                for (sql_item_t* i = e->parts; ok && i != nullptr; i = i->next)
                    ok = sql_cond_resolvewith(cd, i->cond, rs);
                rs->inaggr = inaggr;
                break;
            }
            default: break;
            }
            if (!ok)
                it.descend = 0;
        }
        // The last event of an aggregate over a name of no input: the
        // aggregate goes whole to the outer-reference list.
        if (ok && e != nullptr && e->kind == SQL_EXPR_AGGR && !it.descend && rs->aggrouter) {
            rs->aggrouter = 0;
            sql_expr_setcolumn(e, 0, outer_append(cd, rs->outer, sql_expr_dupnode(cd, e)));
        }
        ev = sql_expr_iternext(cd, &it, &stack);
    }
    return ok;
}

int sql_expr_resolve(sql_ctx_t* cd, sql_expr_t* tree, long ninputs, sql_tabname_t** tabnames,
                     rs_ttype_t** rowtypes, sql_expr_t*** outer)
{
    sql_resolve_t rs{ninputs, tabnames, rowtypes, outer, 0, 0};
    return sql_expr_resolvewith(cd, tree, &rs);
}

int sql_itemlist_resolve(sql_ctx_t* cd, sql_item_t* list, long ninputs, sql_tabname_t** tabnames,
                         rs_ttype_t** rowtypes, sql_expr_t*** outer)
{
    for (sql_item_t* i = list; i != nullptr; i = i->next)
        if (i->expr != nullptr && !sql_expr_resolve(cd, i->expr, ninputs, tabnames, rowtypes, outer))
            return 0;
    return 1;
}

// ------------------------------------------------------------ search

namespace {

bool find_node(const sql_expr_t* e, int mode, int kind)
{
    if (mode == 0)
        return e->kind == kind;
    return (e->kind == SQL_EXPR_CONST || e->kind == SQL_EXPR_PARAM) && (e->tv == nullptr || e->tv->value == nullptr);
}

}  // namespace

int sql_expr_find(sql_ctx_t* cd, sql_expr_t* tree, int mode, int kind)
{
    sql_expriter_t it;
    sql_stack_t stack;
    sql_expr_iterinit(cd, &it, &stack, tree);
    int found = 0;
    for (long ev = it.event; ev != -1; ev = sql_expr_iternext(cd, &it, &stack)) {
        sql_expr_t* e = it.node;
        if (found || e == nullptr || ev != 0) {
            it.descend = it.descend && !found;
            continue;
        }
        found = find_node(e, mode, kind);
        for (sql_item_t* i = e->kind == SQL_EXPR_SEARCHCASE ? e->parts : nullptr; !found && i != nullptr; i = i->next) {
            sql_conditer_t ci;
            sql_stack_t cstack;
            sql_cond_iterinit(cd, &ci, &cstack, i->cond);
            for (long cev = ci.event; cev != -1; cev = sql_cond_iternext(cd, &ci, &cstack)) {
                for (sql_expr_t* x = cev == 0 && !found ? sql_cond_nextexpr(ci.node, nullptr) : nullptr; x != nullptr && !found;
                     x = sql_cond_nextexpr(ci.node, x))
                    found = sql_expr_find(cd, x, mode, kind);
                ci.descend = ci.descend && !found;
            }
        }
        if (found)
            it.descend = 0;
    }
    return found;
}

int sql_itemlist_find(sql_ctx_t* cd, sql_item_t* list, int kind)
{
    for (sql_item_t* i = list; i != nullptr; i = i->next) {
        if (i->expr == nullptr)
            return sql_internalerror(cd, FNAME);
        if (sql_expr_find(cd, i->expr, 0, kind))
            return 1;
    }
    return 0;
}

// ------------------------------------------------------------ binding to one input of a join

void sql_expr_equivcol(long* input, long* column, long target, const int* available,
                       sql_colpair_t*** classes)
{
    if (classes == nullptr || *input == target)
        return;
    sql_colpair_t** cls = nullptr;
    for (sql_colpair_t*** c = classes; cls == nullptr && *c != nullptr; c++)
        for (sql_colpair_t** m = *c; *m != nullptr; m++)
            if ((*m)->input == *input && (*m)->column == *column) {
                cls = *c;
                break;
            }
    if (cls == nullptr)
        return;
    auto avail = [available](long i) { return available == nullptr || available[i] != 0; };
    bool ownavail = avail(*input);
    long in = *input, col = *column;
    for (sql_colpair_t** m = cls; *m != nullptr; m++) {
        if ((*m)->input == target && !ownavail) {
            in = (*m)->input;
            col = (*m)->column;
            break;
        }
        if (avail((*m)->input)) {
            in = (*m)->input;
            col = (*m)->column;
        }
    }
    *input = in;
    *column = col;
}

int sql_expr_inputuse(sql_ctx_t* cd, sql_expr_t* tree, long target, const int* available,
                      sql_colpair_t*** classes, long limit)
{
    sql_expriter_t it;
    sql_stack_t stack;
    sql_expr_iterinit(cd, &it, &stack, tree);
    int use = 2;
    long ev = it.event;
    while (ev != -1) {
        sql_expr_t* e = it.node;
        if (use == 0) {
            it.descend = 0;
        } else if (ev == 0 && e != nullptr) {
            switch (e->kind) {
            case SQL_EXPR_COLNAME: sql_internalerror(cd, FNAME); break;
            case SQL_EXPR_COLUMN: {
                if (e->input == 0)
                    break;
                long in = e->input - 1, col = e->column;
                sql_expr_equivcol(&in, &col, target, available, classes);
                if (in == target)
                    use = limit >= 0 && col >= limit ? 0 : 1;
                else if (available != nullptr && available[in] == 0)
                    use = 0;
                break;
            }
            case SQL_EXPR_ROWNUM:
            case SQL_EXPR_SUBQUERY:
            case SQL_EXPR_CASE:
            case SQL_EXPR_SEARCHCASE: use = 0; break;
            default: break;
            }
            if (use == 0)
                it.descend = 0;
        }
        ev = sql_expr_iternext(cd, &it, &stack);
    }
    return use;
}

namespace {

// Binds the resolved columns of a tree in place (see sql_expr_bind).
void bind_inplace(sql_ctx_t* cd, sql_expr_t* tree, long target, const int* available, rs_ttype_t** rowtypes,
                  rs_tval_t** rows, sql_colpair_t*** classes)
{
    sql_expriter_t it;
    sql_stack_t stack;
    sql_expr_iterinit(cd, &it, &stack, tree);
    long ev = it.event;
    while (ev != -1) {
        sql_expr_t* e = it.node;
        if (ev == 0 && e != nullptr && e->kind == SQL_EXPR_COLNAME)
            sql_internalerror(cd, FNAME);
        if (ev == 0 && e != nullptr && e->kind == SQL_EXPR_COLUMN) {
            long in = e->input - 1, col = e->column;
            if (e->input > 0)
                sql_expr_equivcol(&in, &col, target, available, classes);
            if (e->input > 0 && in == target) {
                sql_expr_setcolumn(e, 0, col);
            } else {
                auto* tv = static_cast<sql_typedval_t*>(sql_alloc(cd, sizeof(sql_typedval_t)));
                int c = static_cast<int>(col);
                tv->type = sql_dmf_atype_copy(cd, sql_dmf_ttype_coltype(cd, rowtypes[in + 1], c));
                tv->value = rows == nullptr ? nullptr
                                            : sql_dmf_aval_copy(cd, tv->type,
                                                                sql_dmf_tval_aval(cd, rowtypes[in + 1], rows[in + 1], c));
                e->kind = SQL_EXPR_CONST;
                e->tv = tv;
                e->w2 = nullptr;
            }
        }
        ev = sql_expr_iternext(cd, &it, &stack);
    }
}

}  // namespace

sql_expr_t* sql_expr_bind(sql_ctx_t* cd, sql_expr_t* tree, long target, const int* available,
                          rs_ttype_t** rowtypes, rs_tval_t** rows, sql_colpair_t*** classes)
{
    sql_expr_t* copy = sql_expr_copy(cd, tree);
    bind_inplace(cd, copy, target, available, rowtypes, rows, classes);
    return copy;
}

sql_item_t* sql_itemlist_bind(sql_ctx_t* cd, sql_item_t* list, long target, const int* available,
                              rs_ttype_t** rowtypes, rs_tval_t** rows, sql_colpair_t*** classes)
{
    sql_item_t* copy = sql_itemlist_copy(cd, list);
    for (sql_item_t* i = copy; i != nullptr; i = i->next)
        bind_inplace(cd, i->expr, target, available, rowtypes, rows, classes);
    return copy;
}
