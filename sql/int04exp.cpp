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
#include "sql/int05sub.h"

namespace {

// Passed to sql_internalerror by the checks below that catch a tree in a state its caller should
// have ruled out, such as a column name still unresolved at binding.
const char* const FNAME = "int04exp";

// These kinds keep their children in a linked item list instead of left and right. The walk
// reaches the parts of both CASE kinds through args while other code reads them through parts, so
// the two fields must name the same storage.
bool is_list(int kind)
{
    return kind == SQL_EXPR_FUNC || kind == SQL_EXPR_AGGR || kind == SQL_EXPR_CASE ||
           kind == SQL_EXPR_SEARCHCASE;
}

// Decides whether the current node has another child to enter. The event counts the children
// already finished, so a unary node descends at event 0 only and a binary one at 0 and 1. For a
// list node it->item is the child just finished, and its next pointer tells whether more follow.
// It runs again after each pop, so a caller's cleared descend flag lasts for one event only.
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
            // The item's expression was freed as a child by the walk, so only the condition and
            // the item remain. The next pointer must be read before the item goes.
            sql_item_t* next = i->next;
            sql_cond_free(cd, i->cond);
            sql_free(cd, i);
            i = next;
        }
        break;
    default: break;
    }
    // The kept arithmetic result goes before its type, because the host needs the type to free the
    // value.
    if (e->keepval != nullptr)
        sql_dmf_aval_free(cd, e->keeptype, e->keepval);
    if (e->keeptype != nullptr)
        sql_dmf_atype_free(cd, e->keeptype);
    sql_free(cd, e);
}

// Compares two nodes without their children; sql_expr_equal walks the trees in step and calls this
// at event 0. Operators and ROWNUM need nothing beyond the same kind, so they fall to the default.
int node_equal(sql_ctx_t* cd, const sql_expr_t* a, const sql_expr_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->kind != b->kind)
        return 0;
    switch (a->kind) {
    case SQL_EXPR_CONST: return sql_typedval_equal(cd, a->tv, b->tv);
    // Parameters are equal only when they share one value record, that is when both nodes stand
    // for the same marker. Two markers that happen to hold equal values stay different.
    case SQL_EXPR_PARAM: return a->tv == b->tv;
    case SQL_EXPR_COLNAME:
        return sql_strcmp(a->colref->name, b->colref->name) == 0 &&
               sql_tabname_equal(a->colref->table, b->colref->table);
    case SQL_EXPR_COLUMN: return a->input == b->input && a->column == b->column;
    case SQL_EXPR_FUNC:
    case SQL_EXPR_AGGR:
        // The argument counts are compared here, the arguments themselves by the walk.
        return sql_strcmp(a->fname, b->fname) == 0 && a->distinct == b->distinct && a->star == b->star &&
               sql_itemlist_len(a->args) == sql_itemlist_len(b->args);
    case SQL_EXPR_CASE:
    case SQL_EXPR_SEARCHCASE:
    // Both CASE kinds and subqueries compare as different even from themselves, so a caller may
    // take 0 as "not known to be equal" but must not conclude that the results differ.
    case SQL_EXPR_SUBQUERY: return 0;
    default: return 1;
    }
}

// Whether a name can be written without quotes: an upper-case letter first, then upper-case
// letters, digits or underscores, and not a keyword. ORDER_1 passes; order_1, 1A and a reserved
// word do not. sql_lex_keyword answers SQL_T_ERROR for a word it does not know, which is the good
// case here.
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

// Writes schema.name[suffix], leaving out the parts that are NULL. The alias is not written, so a
// caller that prefers it must test for it first.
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

// Appends a piece the caller has allocated and frees it, so the text functions can be nested
// without a temporary at each call.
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
        // The qualifier is written whenever the reference had one, because the name is not yet
        // tied to an input that could supply it.
        if (e->colref->table != nullptr) {
            add_tabname(cd, s, e->colref->table);
            sql_text_add(cd, s, ".");
        }
        sql_text_addname(cd, s, e->colref->name);
        break;
    case SQL_EXPR_COLUMN:
        // ninputs counts input 0 as well, so the valid numbers are 0 to ninputs - 1. A column
        // outside that range has no row type to name it and is written by its numbers, for example
        // (3;1).
        if (e->input < ninputs) {
            // A qualifier is needed only with two or more real inputs, which means ninputs above 2
            // since input 0 is counted. Input 0 has no table name, and tabnames starts at input 1,
            // hence the - 1.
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
        // The first condition is written on entry because conditions hang on the items and are not
        // children of the walk. The later ones are written between the parts in sql_expr_text.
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
    // A NULL child is written as the word NULL and so ranks with the leaves, which have the
    // highest precedence, 3.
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

// A shallow copy: the children, names and values are shared with the original, so the caller must
// either replace them, as copy_node does, or give up the original's claim to them, as the resolver
// does for an outer aggregate.
sql_expr_t* sql_expr_dupnode(sql_ctx_t* cd, const sql_expr_t* node)
{
    auto* e = static_cast<sql_expr_t*>(sql_alloc(cd, sizeof(sql_expr_t)));
    *e = *node;
    // The kept result belongs to one node. Were the pointers copied, both nodes would free the
    // same value and each would overwrite the other's result.
    e->keeptype = nullptr;
    e->keepval = nullptr;
    return e;
}

// Takes over expr and name without copying them. For an item with an expression the name is a
// string, without one it is a table name record; sql_itemlist_copy and sql_itemlist_free depend on
// that distinction.
sql_item_t* sql_item_new(sql_ctx_t* cd, sql_expr_t* expr, void* name, sql_item_t* next)
{
    auto* i = static_cast<sql_item_t*>(sql_alloc(cd, sizeof(sql_item_t)));
    i->expr = expr;
    i->name = name;
    i->cond = nullptr;
    i->next = next;
    return i;
}

// tail is the address of the caller's pointer to the last next field, or to the list head while
// the list is empty. It is moved on to the new item, so building a list takes no search for its
// end and needs no special case for the first item.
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

// One step: enter the next child, or return to the parent. A node is seen at event 0 and again
// after each child, with the event giving the number of children done. For a + b the stream is +
// 0, a 0, + 1, b 0, + 2, then -1. A walk must be run to -1 to empty its stack; to leave early,
// clear descend at each event.
long sql_expr_iternext(sql_ctx_t* cd, sql_expriter_t* it, sql_stack_t* stack)
{
    // Calling again after the end, or on an empty tree, keeps answering -1 instead of popping an
    // empty stack.
    if (it->event == -1 && stack->count == 0)
        return -1;
    if (it->descend) {
        // The event and the item are advanced before the push, so the parent's saved record
        // already counts the child that is about to be walked when it comes back.
        it->event++;
        sql_expr_t* e = it->node;
        sql_expr_t* child;
        if (is_list(e->kind)) {
            it->item = it->event == 1 ? e->args : it->item->next;
            child = it->item->expr;
        } else {
            child = it->event == 1 ? e->left : e->right;
        }
        // Only node, item, event and w[0] are reset for the child. The words w[1] to w[3] are
        // inherited from the parent until the child's level sets its own, and the pop restores the
        // parent's. The resolver relies on this to carry its aggregate mark down a subtree.
        sql_stack_push(cd, stack);
        it->node = child;
        it->item = nullptr;
        it->event = 0;
        it->w[0] = nullptr;
    } else {
        // A pop restores the parent as it was saved, with event and item at the child just
        // finished. When it restores the sentinel, the walk is over.
        sql_stack_pop(cd, stack);
        if (it->event == -1)
            return -1;
    }
    set_descend(it);
    return it->event;
}

// ------------------------------------------------------------ copy and free

namespace {

// A copy of the node without its children (NULL stays NULL).
sql_expr_t* copy_node(sql_ctx_t* cd, const sql_expr_t* src)
{
    if (src == nullptr)
        return nullptr;
    // Starts from a shallow copy and then replaces each part the node owns. Child pointers are
    // cleared so that the copy does not point into the source tree before sql_expr_copy attaches
    // the new children. A PARAM keeps its tv pointer, so the copies of a marker share one value
    // record and a type or value set through one is seen by the others.
    sql_expr_t* n = sql_expr_dupnode(cd, src);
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
    // The copy does not carry the subquery itself, only its number subqno, by which evaluation
    // finds the result type and row.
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
    return n;
}

}  // namespace

// The tree walk calls enter on the way down to copy a node and attach on the way up to link a
// finished child to its parent's copy. The result shares only the parameter value records with the
// source and is freed with sql_expr_free.
sql_expr_t* sql_expr_copy(sql_ctx_t* cd, sql_expr_t* tree)
{
    // w[1] holds the node's copy, w[2] the tail of a list node's copied items.
    auto enter = [cd](sql_expriter_t& it) {
        sql_expr_t* n = copy_node(cd, it.node);
        it.w[1] = n;
        if (n != nullptr && is_list(n->kind))
            it.w[2] = &n->args;
        return n;
    };
    auto attach = [cd](sql_expriter_t& it, long ev, sql_expr_t* child) {
        auto* n = static_cast<sql_expr_t*>(it.w[1]);
        if (is_list(n->kind)) {
            auto** tail = static_cast<sql_item_t**>(it.w[2]);
            // it.item is the source item whose expression was just copied, so its condition is
            // copied along with it. Argument and CASE items carry no name, hence the nullptr.
            sql_itemlist_append(cd, child, nullptr, sql_cond_copy(cd, it.item->cond), &tail);
            it.w[2] = tail;
        } else if (ev == 1) {
            n->left = child;
        } else {
            n->right = child;
        }
        return n;
    };
    return sql_tree_copy(cd, tree, sql_expr_iterinit, sql_expr_iternext, enter, attach);
}

// Children are released before their parent, because the walk still needs the parent's pointers to
// find the next child.
void sql_expr_free(sql_ctx_t* cd, sql_expr_t* tree)
{
    sql_tree_free(cd, tree, sql_expr_iterinit, sql_expr_iternext, [cd](sql_expr_t* e) { free_node(cd, e); });
}

sql_item_t* sql_itemlist_copy(sql_ctx_t* cd, sql_item_t* list)
{
    sql_item_t* first = nullptr;
    sql_item_t** tail = &first;
    for (sql_item_t* i = list; i != nullptr; i = i->next) {
        void* name = nullptr;
        // The kind of the name follows from the expression: without one the item is T.* and name
        // is a table name record, with one it is the string of a column alias. A bare * has
        // neither and is copied with both NULL.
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
        // The same distinction as in sql_itemlist_copy decides how the name is freed, so expr must
        // still be as it was when the name was set.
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
        // Besides the events, the descend flags must agree, which catches a node that has one more
        // child in one tree than in the other. Nodes are compared at event 0 only, since later
        // events return to nodes already compared.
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
    // The loop ends when either list runs out, so the lists are equal only if both did. Item names
    // are not compared.
    return a == nullptr && b == nullptr;
}

// Binding strength for the writer: 0 for addition and subtraction, 1 for multiplication and
// division, 2 for power, 3 for what needs no parentheses as an operand. Only child_parens depends
// on the order of these numbers.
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
    // Two minus signs in a row start a comment in SQL, so a space goes between them: a minus the
    // constant -1 becomes a- -1. Text that may begin with a minus must therefore go through this
    // function and not straight to sql_strappend.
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
    // The worst case is a name made only of quotes: each is doubled, which takes 2 * n, plus the
    // two outer quotes and the terminator. The name a"b becomes "a""b".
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
    // Indexed by the node kind, so the values of SQL_EXPR_ADD to SQL_EXPR_POW must stay 3 to 7 in
    // this order. The opcodes table in arith_apply depends on the same numbering.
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
            // A set w[0] means that a parenthesis was opened before the child just finished. The
            // word belongs to this level: the child starts with its own cleared word, and the pop
            // brings this one back.
            if (it.w[0] != nullptr) {
                sql_text_add(cd, &s, ")");
                it.w[0] = nullptr;
            }
            // it.item is the part just written, so next is the one about to be written, or NULL
            // after the last. The separators below depend on what comes next.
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
                // A part with a condition is another WHEN, and the one without a condition is the
                // ELSE.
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
        // Before a child is entered its parenthesis is opened if needed; at a node's last event
        // its closing text is written instead. Both need the descend flag as the walk left it, so
        // this must come before the call of sql_expr_iternext. Any non-NULL pointer would serve as
        // the mark in w[0].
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
        // An item without expression is a star: alone when it has no name, T.* when it has one.
        // Item aliases are not written.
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
    // The alias is left out of the comparison, so two uses of one table under different aliases
    // compare equal. Code that must tell them apart has to look at the alias itself.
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
    // Takes over typedval, which is freed with the node.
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

// Turns a node into a resolved column in place, so the parent's pointer to it stays good. What the
// node held before is not freed: the caller must have saved or handed on its colref, arguments or
// value first. The flags of an aggregate are cleared because the same function converts aggregate
// nodes.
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
    // An alias hides the table name: with FROM T X, the qualifier X matches and T does not. An
    // alias is a single word, so a qualifier with a schema or a suffix cannot mean it.
    if (input->alias != nullptr)
        return q->schema == nullptr && q->suffix == nullptr && sql_strcmp(q->name, input->alias) == 0;
    return sql_tabname_equal(q, input) != 0;
}

// Returns the position the expression got in the list, which becomes the column number of the node
// that stands for it in input 0. The first outer reference is column 0 of input 0, the next is
// column 1.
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
        // A qualified name skips the inputs it does not name. Without a table name list no input
        // can match a qualifier, so such a name ends up as an outer reference.
        if (c->table != nullptr && (rs->tabnames == nullptr || !qualifier_names(c->table, rs->tabnames[i - 1])))
            continue;
        int col = sql_dmf_ttype_findcol(cd, rs->rowtypes[i], c->name);
        // -1 means that this input has no such column. Any other negative answer, or a hit when an
        // earlier input matched already, raises error 50: with C in inputs 1 and 2, the second hit
        // finds input at 1.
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
        // The local c still holds the reference after the node has been turned into a column, so
        // it can be freed here. From then on the node no longer owns it.
        sql_expr_setcolumn(e, input, column);
        colref_free(cd, c);
    } else if (inaggr) {
        // The name is left unresolved for now. The flag tells sql_expr_resolvewith to move the
        // whole aggregate to the outer list at its last event, since an aggregate over an outer
        // column belongs to the outer query.
        rs->aggrouter = 1;
    } else {
        // The colref is not copied: it moves into the new node on the outer list, which now owns
        // it. It must therefore not be freed on this path.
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
    // The walk may start inside an aggregate, when the tree is part of a WHEN condition below one.
    // The mark is inherited by each level pushed from here, and only its being NULL or not is
    // tested.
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
                // The mark covers this node and its arguments and vanishes with the pop to the
                // parent, so in SUM(a) + b only a counts as inside. The flag is cleared so that a
                // finding from an earlier aggregate is not taken for this one.
                it.w[3] = &resolve_inaggr_mark;
                rs->aggrouter = 0;
                break;
            case SQL_EXPR_COLNAME: ok = resolve_name(cd, e, rs, it.w[3] != nullptr); break;
            case SQL_EXPR_SEARCHCASE: {
                // Conditions are not part of the walk, so they are resolved when the CASE is
                // entered. rs->inaggr carries the mark into them and is restored afterwards. They
                // share the same rs, so an outer name found in a condition inside an aggregate
                // sets aggrouter for that aggregate too.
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
            // The duplicate takes over the function name and the arguments, and the node in the
            // tree becomes the column that will deliver the aggregate's value. Nothing is freed,
            // as each part now has its one owner on the outer list.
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

// Stops at the first item that fails, with its error raised. The items before it are already
// resolved in place. Star items have no expression and are skipped.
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

// Mode 0 looks for a node kind. Any other mode looks for a constant or parameter without a value
// and ignores kind.
bool find_node(const sql_expr_t* e, int mode, int kind)
{
    if (mode == 0)
        return e->kind == kind;
    return (e->kind == SQL_EXPR_CONST || e->kind == SQL_EXPR_PARAM) && (e->tv == nullptr || e->tv->value == nullptr);
}

}  // namespace

// Searches the tree including the conditions of a searched CASE, and inside those conditions calls
// itself for each expression. Once found is set, both walks go on only to unwind their stacks.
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
        // A star item has no tree to search, so stars must have been expanded before this call.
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
    // Without an availability array each input counts as available.
    auto avail = [available](long i) { return available == nullptr || available[i] != 0; };
    bool ownavail = avail(*input);
    long in = *input, col = *column;
    // Take the group (0,2) (1,0) (2,1), target 2 and only input 0 available. Column (1,0) is not
    // available, so the target's member (2,1) is taken. Column (0,2) is available, so the target
    // is not forced on it and it stays (0,2). With several available members the last one wins.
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

// Tells how an expression can be used at one input of a join: 0 not at all, 1 it can be and reads
// the target, 2 it can be without reading the target. Starting from 2, a target column lowers the
// answer to 1, and 0 is final. target counts inputs from 0.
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
                // Input 0 holds values from outside the join, which are fixed while it runs, so
                // such a column does not restrict the use.
                if (e->input == 0)
                    break;
                // Node inputs count from 1 and the join's from 0. The equal column is chosen
                // exactly as bind_inplace does it with the same arguments, so an answer here holds
                // for the later binding.
                long in = e->input - 1, col = e->column;
                sql_expr_equivcol(&in, &col, target, available, classes);
                // A limit of 0 or more admits only target columns below it: with limit 3, column 2
                // gives 1 and column 3 gives 0. A negative limit admits them all.
                if (in == target)
                    use = limit >= 0 && col >= limit ? 0 : 1;
                else if (available != nullptr && available[in] == 0)
                    use = 0;
                break;
            }
            case SQL_EXPR_ROWNUM:
            case SQL_EXPR_SUBQUERY:
            case SQL_EXPR_CASE:
            // These kinds are refused at a single input, whatever columns they read.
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
                  rs_tval_t** rows, sql_colpair_t*** classes, sql_bindrec_t* rec)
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
            // An outer column has input 0, so in becomes -1 and in + 1 leads back to slot 0 of
            // rowtypes and rows. Equal columns are looked up for real inputs only.
            long in = e->input - 1, col = e->column;
            if (e->input > 0)
                sql_expr_equivcol(&in, &col, target, available, classes);
            if (e->input > 0 && in == target) {
                sql_expr_setcolumn(e, 0, col);
            } else {
                auto* tv = static_cast<sql_typedval_t*>(sql_alloc(cd, sizeof(sql_typedval_t)));
                int c = static_cast<int>(col);
                // The constant owns its own copies of type and value, so it outlives the row it
                // was read from and is freed with the tree.
                tv->type = sql_dmf_atype_copy(cd, sql_dmf_ttype_coltype(cd, rowtypes[in + 1], c));
                // Without rows the constant gets a type but no value. That is enough for planning;
                // find_node in a mode other than 0 would report such a constant.
                tv->value = rows == nullptr ? nullptr
                                            : sql_dmf_aval_copy(cd, tv->type,
                                                                sql_dmf_tval_aval(cd, rowtypes[in + 1], rows[in + 1], c));
                e->kind = SQL_EXPR_CONST;
                e->tv = tv;
                e->w2 = nullptr;
                // Records which input and column the constant stands for, so that its value can be
                // replaced for another row without binding the tree again. The record points at
                // tv, which the tree owns, so it must not be used after the tree is freed.
                if (rec != nullptr)
                    sql_bindrec_add(cd, rec, tv, static_cast<int>(in + 1), c);
            }
        }
        ev = sql_expr_iternext(cd, &it, &stack);
    }
}

}  // namespace

// Works on a copy, so the original can be bound again for another target or join order. The caller
// frees the copy.
sql_expr_t* sql_expr_bind(sql_ctx_t* cd, sql_expr_t* tree, long target, const int* available,
                          rs_ttype_t** rowtypes, rs_tval_t** rows, sql_colpair_t*** classes, sql_bindrec_t* rec)
{
    sql_expr_t* copy = sql_expr_copy(cd, tree);
    bind_inplace(cd, copy, target, available, rowtypes, rows, classes, rec);
    return copy;
}

sql_item_t* sql_itemlist_bind(sql_ctx_t* cd, sql_item_t* list, long target, const int* available,
                              rs_ttype_t** rowtypes, rs_tval_t** rows, sql_colpair_t*** classes,
                              sql_bindrec_t* rec)
{
    sql_item_t* copy = sql_itemlist_copy(cd, list);
    for (sql_item_t* i = copy; i != nullptr; i = i->next)
        bind_inplace(cd, i->expr, target, available, rowtypes, rows, classes, rec);
    return copy;
}

// ------------------------------------------------------------ rewriting of resolved columns

void sql_expr_rewrite(sql_ctx_t* cd, sql_expr_t* tree, const sql_exprrewrite_t* rw)
{
    sql_expriter_t it;
    sql_stack_t stack;
    sql_expr_iterinit(cd, &it, &stack, tree);
    for (long ev = it.event; ev != -1; ev = sql_expr_iternext(cd, &it, &stack)) {
        sql_expr_t* e = it.node;
        if (ev != 0 || e == nullptr)
            continue;
        if (e->kind == SQL_EXPR_SEARCHCASE)
            for (sql_item_t* i = e->parts; i != nullptr; i = i->next)
                sql_cond_rewrite(cd, i->cond, rw);
        // The descend flag was set for the node as it was, so a leaf that
        // fn overwrites is not entered.
        rw->fn(cd, e, rw->arg);
    }
}

void sql_itemlist_rewrite(sql_ctx_t* cd, sql_item_t* list, const sql_exprrewrite_t* rw)
{
    for (sql_item_t* i = list; i != nullptr; i = i->next) {
        if (i->expr == nullptr)
            sql_internalerror(cd, FNAME);
        sql_expr_rewrite(cd, i->expr, rw);
    }
}

namespace {

// Overwrites the node in place by a copy of def.
void overwrite_with_copy(sql_ctx_t* cd, sql_expr_t* e, sql_expr_t* def)
{
    if (def == nullptr)
        sql_internalerror(cd, FNAME);
    sql_expr_t* c = sql_expr_copy(cd, def);
    *e = *c;
    // Only the copy's top node is freed. Its children and values now belong to e.
    sql_free(cd, c);
}

struct shift_arg {
    long from, limit, dinput, dcolumn;
};

void shift_node(sql_ctx_t*, sql_expr_t* e, void* arg)
{
    const auto* a = static_cast<const shift_arg*>(arg);
    // Shifts the inputs from .. limit - 1, or from upwards without a bound when limit is not above
    // from. With from 2, limit 0 and dinput 1, inputs 2 and 3 become 3 and 4 while input 1 stays.
    if (e->kind == SQL_EXPR_COLUMN && e->input >= a->from && (a->from >= a->limit || e->input < a->limit)) {
        e->input += a->dinput;
        e->column += a->dcolumn;
    }
}

struct subst_arg {
    long input;
    sql_item_t* defs;
};

void subst_node(sql_ctx_t* cd, sql_expr_t* e, void* arg)
{
    const auto* a = static_cast<const subst_arg*>(arg);
    // Replaces a column of the given input by the expression that defines it: with input 2 and the
    // definitions a+1, b, the node (2;1) becomes a copy of b. The walk does not enter the inserted
    // copy, so columns of the same number inside a definition are not replaced again.
    if (e->kind != SQL_EXPR_COLUMN || e->input != a->input)
        return;
    sql_item_t* d = a->defs;
    for (long k = e->column; d != nullptr && k > 0; k--)
        d = d->next;
    // The column number must fall inside the definition list, and that item must be an expression,
    // not a star.
    if (e->column < 0 || d == nullptr || d->expr == nullptr)
        sql_internalerror(cd, FNAME);
    overwrite_with_copy(cd, e, d->expr);
}

struct merge_arg {
    long n;
    const int* map;
    rs_ttype_t** rowtypes;
};

// Folds n inputs into the first of them, their columns laid side by side. map holds input numbers
// from 0, while rowtypes[1] to rowtypes[n] are the row types in the order of map. Columns of
// map[0] already have their final numbers, so the loop starts at 1.
void merge_node(sql_ctx_t* cd, sql_expr_t* e, void* arg)
{
    const auto* a = static_cast<const merge_arg*>(arg);
    if (e->kind != SQL_EXPR_COLUMN)
        return;
    for (long i = 1; i < a->n; i++) {
        if (e->input != a->map[i] + 1)
            continue;
        // The shift is the number of columns of the merged inputs that come before this one. With
        // map 0, 2 and three columns in rowtypes[1], node (3;1) becomes (1;4).
        long shift = 0;
        for (long k = 1; k <= i; k++)
            shift += sql_dmf_ttype_ncols(cd, a->rowtypes[k]);
        e->input = a->map[0] + 1;
        e->column += shift;
        return;
    }
}

struct replacepos_arg {
    sql_item_t* list;
    long ninputs;
    rs_ttype_t** rowtypes;
};

void replacepos_node(sql_ctx_t* cd, sql_expr_t* e, void* arg)
{
    const auto* a = static_cast<const replacepos_arg*>(arg);
    // Only positions in the select list, given as columns of input 0, and nodes without columns
    // are expected here. Names and columns of real inputs would have no meaning as positions.
    if (e->kind == SQL_EXPR_COLNAME || e->kind == SQL_EXPR_ROWNUM || (e->kind == SQL_EXPR_COLUMN && e->input != 0))
        sql_internalerror(cd, FNAME);
    if (e->kind != SQL_EXPR_COLUMN)
        return;
    // p counts down the positions still to pass. With the list a, * over inputs of 2 and 3
    // columns, position 4 is 3 after a, then 1 after input 1, and so becomes column 1 of input 2.
    long p = e->column;
    for (sql_item_t* i = a->list; p >= 0 && i != nullptr; i = i->next) {
        if (i->expr != nullptr) {
            if (p-- == 0) {
                overwrite_with_copy(cd, e, i->expr);
                return;
            }
            continue;
        }
        for (long in = 1; in <= a->ninputs; in++) {
            long nc = sql_dmf_ttype_ncols(cd, a->rowtypes[in]);
            if (p < nc) {
                sql_expr_setcolumn(e, in, p);
                return;
            }
            p -= nc;
        }
    }
    sql_internalerror(cd, FNAME);
}

struct markcols_arg {
    int* flags;
    long input;
};

void markcols_node(sql_ctx_t* cd, sql_expr_t* e, void* arg)
{
    const auto* a = static_cast<const markcols_arg*>(arg);
    if (e->kind == SQL_EXPR_COLNAME)
        sql_internalerror(cd, FNAME);
    // The flags array is indexed by column without a check, so it must cover the whole row type of
    // the input.
    if (e->kind == SQL_EXPR_COLUMN && e->input == a->input)
        a->flags[e->column] = 1;
}

}  // namespace

void sql_expr_shiftinputs(sql_ctx_t* cd, sql_expr_t* tree, long from, long limit, long dinput, long dcolumn)
{
    shift_arg a{from, limit, dinput, dcolumn};
    sql_exprrewrite_t rw{shift_node, &a, 0};
    sql_expr_rewrite(cd, tree, &rw);
}

void sql_itemlist_shiftinputs(sql_ctx_t* cd, sql_item_t* list, long from, long limit, long dinput, long dcolumn)
{
    shift_arg a{from, limit, dinput, dcolumn};
    sql_exprrewrite_t rw{shift_node, &a, 0};
    sql_itemlist_rewrite(cd, list, &rw);
}

void sql_expr_substinput(sql_ctx_t* cd, sql_expr_t* tree, long input, sql_item_t* defs)
{
    subst_arg a{input, defs};
    sql_exprrewrite_t rw{subst_node, &a, SQL_REWRITE_NOROWEQ};
    sql_expr_rewrite(cd, tree, &rw);
}

void sql_itemlist_substinput(sql_ctx_t* cd, sql_item_t* list, long input, sql_item_t* defs)
{
    subst_arg a{input, defs};
    sql_exprrewrite_t rw{subst_node, &a, SQL_REWRITE_NOROWEQ};
    sql_itemlist_rewrite(cd, list, &rw);
}

void sql_expr_mergeinputs(sql_ctx_t* cd, sql_expr_t* tree, long n, const int* map, rs_ttype_t** rowtypes)
{
    merge_arg a{n, map, rowtypes};
    sql_exprrewrite_t rw{merge_node, &a, SQL_REWRITE_NOROWEQ};
    sql_expr_rewrite(cd, tree, &rw);
}

void sql_itemlist_mergeinputs(sql_ctx_t* cd, sql_item_t* list, long n, const int* map, rs_ttype_t** rowtypes)
{
    merge_arg a{n, map, rowtypes};
    sql_exprrewrite_t rw{merge_node, &a, SQL_REWRITE_NOROWEQ};
    sql_itemlist_rewrite(cd, list, &rw);
}

void sql_expr_replacepos(sql_ctx_t* cd, sql_expr_t* tree, sql_item_t* selectlist, long ninputs,
                         rs_ttype_t** rowtypes)
{
    replacepos_arg a{selectlist, ninputs, rowtypes};
    sql_exprrewrite_t rw{replacepos_node, &a, SQL_REWRITE_NOREPLACEPOS};
    sql_expr_rewrite(cd, tree, &rw);
}

void sql_expr_markcols(sql_ctx_t* cd, sql_expr_t* tree, int* flags, long input)
{
    markcols_arg a{flags, input};
    sql_exprrewrite_t rw{markcols_node, &a, 0};
    sql_expr_rewrite(cd, tree, &rw);
}

// Finds which columns of one input a query still needs. The answer is an array of flags the caller
// frees, or NULL when all are needed, so NULL must not be read as "none". An input with no columns
// also gives NULL.
int* sql_needcols(sql_ctx_t* cd, sql_item_t* selectlist, const int* used, sql_cond_t* cond1, sql_cond_t* cond2,
                  sql_subqinfo_t* subqueries, long input, long ncols)
{
    auto* flags = static_cast<int*>(sql_alloc(cd, sizeof(int) * static_cast<std::size_t>(ncols > 0 ? ncols : 1)));
    std::memset(flags, 0, sizeof(int) * static_cast<std::size_t>(ncols > 0 ? ncols : 1));
    long k = 0;
    bool all = false;
    for (sql_item_t* i = selectlist; !all && i != nullptr; i = i->next, k++) {
        // used, when given, has one flag per select item. An unused item adds no columns, even
        // when it is a star.
        if (used != nullptr && used[k] == 0)
            continue;
        // A star may stand for any column, so the search ends with all columns needed.
        if (i->expr == nullptr)
            all = true;
        else
            sql_expr_markcols(cd, i->expr, flags, input);
    }
    if (!all) {
        sql_cond_markcols(cd, cond1, flags, input);
        sql_cond_markcols(cd, cond2, flags, input);
        if (subqueries != nullptr)
            sql_subq_markneeded(cd, subqueries, flags, input);
        // Finding each flag set is turned into the same answer as a star, so callers test a single
        // case.
        all = true;
        for (long c = 0; all && c < ncols; c++)
            all = flags[c] != 0;
    }
    if (all) {
        sql_free(cd, flags);
        return nullptr;
    }
    return flags;
}

// ------------------------------------------------------------ evaluation and type checking
//
// One walk computes every node's result after its children's. Finished
// results wait on a value stack of the walk (inline for the first few) until
// their parent takes them, so a node's children are the top entries from the
// depth noted at its event 0 (per-level word 1). Leaves (columns, constants,
// parameters) are borrowed, not copied: only operators, functions, CASE,
// ROWNUM and a missing subquery row make new host objects, and a bare leaf
// is evaluated without a walk. Results that leave sql_expr_eval are copies.

namespace {

// A growing array that starts in its own inline area. p may point into the object itself, so an
// evalstack must not be copied or moved, and p must be freed only when it differs from area.
struct evalstack {
    enum { NINLINE = 16 };
    sql_evalres_t area[NINLINE];
    sql_evalres_t* p = area;
    long n = 0;
    long cap = NINLINE;
};

// May move the entries to a new block, so pointers into vs->p are invalid after a push. The
// evaluators below finish reading their operands before they push the result.
void evalstack_push(sql_ctx_t* cd, evalstack* vs, const sql_evalres_t& r)
{
    if (vs->n == vs->cap) {
        auto* np = static_cast<sql_evalres_t*>(sql_alloc(cd, sizeof(sql_evalres_t) * vs->cap * 2));
        std::memcpy(np, vs->p, sizeof(sql_evalres_t) * vs->n);
        if (vs->p != vs->area)
            sql_free(cd, vs->p);
        vs->p = np;
        vs->cap *= 2;
    }
    vs->p[vs->n++] = r;
}

// Releases the entries from base up and drops them.
void evalstack_drop(sql_ctx_t* cd, evalstack* vs, long base)
{
    while (vs->n > base)
        sql_evalres_release(cd, &vs->p[--vs->n]);
}

// Kinds that eval_leaf computes without looking at children. An aggregate is one of them because
// its value was computed earlier and is read from a row, although the walk itself could enter its
// arguments.
bool is_leaf(const sql_expr_t* e)
{
    if (e == nullptr)
        return true;
    switch (e->kind) {
    case SQL_EXPR_CONST:
    case SQL_EXPR_PARAM:
    case SQL_EXPR_COLNAME:
    case SQL_EXPR_COLUMN:
    case SQL_EXPR_AGGR:
    case SQL_EXPR_ROWNUM:
    case SQL_EXPR_SUBQUERY: return true;
    default: return false;
    }
}

// Unary minus or a binary operator whose operands are leaves.
bool is_operator_overleaves(const sql_expr_t* e)
{
    switch (e->kind) {
    case SQL_EXPR_NEG: return is_leaf(e->left);
    case SQL_EXPR_ADD:
    case SQL_EXPR_SUB:
    case SQL_EXPR_MUL:
    case SQL_EXPR_DIV:
    case SQL_EXPR_POW: return is_leaf(e->left) && is_leaf(e->right);
    default: return false;
    }
}

// The result of a leaf; root is the tree being evaluated (for the error of
// an unresolved name).
int eval_leaf(sql_ctx_t* cd, sql_expr_t* e, sql_expr_t* root, const sql_evalenv_t* env, sql_evalres_t* r)
{
    // Without rows an evaluation only checks types: results have a type and no value. The same
    // switch is used in each evaluator below.
    bool values = env->rows != nullptr;
    *r = {nullptr, nullptr, 0};
    // A NULL tree is the NULL literal, which has neither type nor value.
    if (e == nullptr)
        return 1;
    switch (e->kind) {
    case SQL_EXPR_CONST:
        if (e->tv->type == nullptr)
            return sql_internalerror(cd, FNAME);
        [[fallthrough]];
    case SQL_EXPR_PARAM:
        // The type of a parameter may still be NULL here. arith_apply gives it one from the other
        // operand, while CASE and its checks accept it as fitting any type.
        r->type = e->tv->type;
        if (values)
            r->value = e->tv->value;
        return 1;
    case SQL_EXPR_COLNAME: sql_error_expr(cd, root); return 0;
    case SQL_EXPR_COLUMN:
    case SQL_EXPR_AGGR: {
        // Aggregates are read from the row of input 1 at column aggrno, where the grouping step
        // must have put them.
        long input = e->kind == SQL_EXPR_AGGR ? 1 : e->input;
        int col = static_cast<int>(e->kind == SQL_EXPR_AGGR ? e->aggrno : e->column);
        rs_ttype_t* tt = env->rowtypes[input];
        r->type = sql_dmf_ttype_coltype(cd, tt, col);
        if (values) {
            if (env->rows[input] == nullptr)
                return sql_internalerror(cd, FNAME);
            r->value = sql_dmf_tval_aval(cd, tt, env->rows[input], col);
        }
        return 1;
    }
    case SQL_EXPR_ROWNUM: {
        // The row number gets the type the host derives from a six-digit literal. Type and value
        // are new objects, so the result owns both, unlike that of a column or constant.
        r->type = sql_dmf_atype_ofliteral(cd, "999999", nullptr);
        if (r->type == nullptr)
            return sql_internalerror(cd, FNAME);
        r->owned = SQL_EVAL_OWNTYPE;
        if (values) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%ld", env->rownum);
            r->value = sql_dmf_aval_fromtext(cd, r->type, buf, nullptr);
            if (r->value == nullptr) {
                sql_evalres_release(cd, r);
                return sql_internalerror(cd, FNAME);
            }
            r->owned |= SQL_EVAL_OWNVALUE;
        }
        return 1;
    }
    case SQL_EXPR_SUBQUERY: {
        if (env->subqtypes == nullptr)
            return sql_internalerror(cd, FNAME);
        rs_ttype_t* tt = env->subqtypes[e->subqno];
        r->type = sql_dmf_ttype_coltype(cd, tt, 0);
        if (values) {
            // A subquery used as a value delivers the first column of its row. The row is borrowed
            // when there is one; otherwise a new value of the column's type is made and owned,
            // while the type stays borrowed.
            rs_tval_t* row = env->subqrows == nullptr ? nullptr : env->subqrows[e->subqno];
            if (row != nullptr) {
                r->value = sql_dmf_tval_aval(cd, tt, row, 0);
            } else {
                r->value = sql_dmf_aval_create(cd, r->type);
                r->owned = SQL_EVAL_OWNVALUE;
            }
        }
        return 1;
    }
    default: return sql_internalerror(cd, FNAME);
    }
}

// Unary minus and a binary operator over the operands a and b (for unary
// minus both a), which it consumes: 1 with the result in *out, or 0 with
// the error raised.
int arith_apply(sql_ctx_t* cd, sql_expr_t* e, const sql_evalenv_t* env, sql_evalres_t* a, sql_evalres_t* b,
                sql_evalres_t* out)
{
    bool values = env->rows != nullptr;
    bool unary = e->kind == SQL_EXPR_NEG;
    // Each operand is released exactly once on the paths that computed something. For unary minus
    // a and b are the same record, and a release clears it.
    auto consume = [&] {
        sql_evalres_release(cd, a);
        sql_evalres_release(cd, b);  // nothing left when b is a
    };
    if (a->type == nullptr || b->type == nullptr) {
        // An untyped parameter marker takes the other operand's type.
        if (values)
            return sql_internalerror(cd, FNAME);
        // Unary minus over an untyped marker, or an operator between two, has nothing to take a
        // type from and raises error 54.
        if (unary || (a->type == nullptr && b->type == nullptr)) {
            consume();
            sql_error(cd, nullptr, 54);
            return 0;
        }
        // The marker may sit below unary plus signs, so it is looked up through them. An untyped
        // operand that is not a marker, such as the NULL literal, is an internal error here.
        sql_expr_t* marker = sql_expr_untypedparam(a->type == nullptr ? e->left : e->right);
        if (marker == nullptr)
            return sql_internalerror(cd, FNAME);
        *out = a->type == nullptr ? *b : *a;
        // The type is stored in the marker's shared value record, so later evaluations and the
        // copies of the marker see it. The typed operand's record, with whatever it owns, moves to
        // *out and is therefore not released here.
        marker->tv->type = sql_dmf_atype_copy(cd, out->type);
        return 1;
    }
    // Indexed by the node kind: minus as a sign is kind 2 and gives 5, ADD to POW are kinds 3 to 7
    // and give 0 to 4. The numbers are the host's operator codes, so neither side can be
    // renumbered alone.
    static const int opcodes[] = {0, 0, 5, 0, 1, 2, 3, 4};
    su_err_t* errh = nullptr;
    if (values && e->keepval != nullptr) {
        // Into the last row's result: its type is the one these operand
        // types give, unless the host says otherwise (2).
        int ok = sql_dmf_aval_arithinto(cd, e->keeptype, e->keepval, a->type, a->value, b->type, b->value,
                                        opcodes[e->kind], &errh);
        // Answer 2 means that the host could not use the kept value for these operand types. The
        // kept pair is dropped and the general call below computes the result anew with the
        // operands, which have not been released yet.
        if (ok != 2) {
            consume();
            if (!ok) {
                sql_error(cd, errh, 15);
                return 0;
            }
            out->type = e->keeptype;
            out->value = e->keepval;
            // The result is borrowed from the node and holds only until the node is evaluated
            // again or freed. A caller that needs it longer must copy it, as sql_expr_eval does.
            out->owned = 0;
            return 1;
        }
        sql_dmf_aval_free(cd, e->keeptype, e->keepval);
        sql_dmf_atype_free(cd, e->keeptype);
        e->keeptype = nullptr;
        e->keepval = nullptr;
    }
    sql_evalres_t res{nullptr, nullptr, SQL_EVAL_OWNTYPE | SQL_EVAL_OWNVALUE};
    int ok = sql_dmf_aval_arith(cd, &res.type, values ? &res.value : nullptr, a->type, a->value, b->type, b->value,
                                opcodes[e->kind], &errh);
    consume();
    if (!ok) {
        sql_error(cd, errh, 15);
        return 0;
    }
    // Keeping the result is of use only when the host can compute into an existing value.
    // Ownership passes to the node, so owned must be cleared or the parent would free what the
    // node still holds.
    if (values && res.value != nullptr && cd->sys->dmf->aval_arithinto != nullptr) {
        // The node keeps it for the next row; the parent borrows it.
        e->keeptype = res.type;
        e->keepval = res.value;
        res.owned = 0;
    }
    *out = res;
    return 1;
}

// The operator over the results at base (one or two), which it replaces.
int eval_arith(sql_ctx_t* cd, sql_expr_t* e, const sql_evalenv_t* env, evalstack* vs, long base)
{
    sql_evalres_t* a = &vs->p[base];
    sql_evalres_t out;
    int ok = arith_apply(cd, e, env, a, e->kind == SQL_EXPR_NEG ? a : a + 1, &out);
    // arith_apply has already consumed the operands, so the stack is cut without releasing them
    // again. Only then can the push reuse their place.
    vs->n = base;
    if (ok)
        evalstack_push(cd, vs, out);
    return ok;
}

// Calls a host function over the n results above base. Small argument lists use the two local
// arrays, which have one extra slot for the closing NULL.
int eval_func(sql_ctx_t* cd, sql_expr_t* e, const sql_evalenv_t* env, evalstack* vs, long base)
{
    enum { NBUF = 16 };
    bool values = env->rows != nullptr;
    long n = vs->n - base;
    rs_atype_t* tbuf[NBUF + 1];
    rs_aval_t* vbuf[NBUF + 1];
    rs_atype_t** types = tbuf;
    rs_aval_t** vals = vbuf;
    if (n > NBUF) {
        types = static_cast<rs_atype_t**>(sql_alloc(cd, sizeof(rs_atype_t*) * (n + 1)));
        vals = static_cast<rs_aval_t**>(sql_alloc(cd, sizeof(rs_aval_t*) * (n + 1)));
    }
    for (long i = 0; i < n; i++) {
        types[i] = vs->p[base + i].type;
        vals[i] = vs->p[base + i].value;
    }
    types[n] = nullptr;
    vals[n] = nullptr;
    sql_evalres_t res{nullptr, nullptr, SQL_EVAL_OWNTYPE | SQL_EVAL_OWNVALUE};
    su_err_t* errh = nullptr;
    // A NULL type array tells the host that the call was written with a star. A call with an empty
    // argument list passes an array holding only the terminator instead.
    int ok = sql_dmf_func_call(cd, e->fname, e->star && n == 0 ? nullptr : types, values ? vals : nullptr,
                               &res.type, &res.value, &errh);
    if (types != tbuf) {
        sql_free(cd, types);
        sql_free(cd, vals);
    }
    evalstack_drop(cd, vs, base);
    if (!ok) {
        sql_error(cd, errh, 14, e->fname);
        return 0;
    }
    evalstack_push(cd, vs, res);
    return 1;
}

// A result without a type, a NULL literal or an untyped marker, fits any type.
int compatible(sql_ctx_t* cd, rs_atype_t* t1, rs_atype_t* t2)
{
    return t1 == nullptr || t2 == nullptr || sql_dmf_atype_assigncompatible(cd, t1, t2);
}

// The value of a CASE: a new value of the result type assigned from the
// chosen part (NULL when none or the NULL literal). 0 with error 87.
int case_value(sql_ctx_t* cd, sql_evalres_t* res, const sql_evalres_t* chosen)
{
    res->value = sql_dmf_aval_create(cd, res->type);
    res->owned |= SQL_EVAL_OWNVALUE;
    if (chosen == nullptr || chosen->type == nullptr) {
        sql_dmf_aval_setnull(cd, res->type, res->value);
        return 1;
    }
    su_err_t* errh = nullptr;
    if (!sql_dmf_aval_assign(cd, res->type, res->value, chosen->type, chosen->value, &errh)) {
        sql_error(cd, errh, 87);
        return 0;
    }
    return 1;
}

// Replaces the parts of a CASE at base by its result, or frees them all.
int case_done(sql_ctx_t* cd, evalstack* vs, long base, int ok, sql_evalres_t* res)
{
    evalstack_drop(cd, vs, base);
    if (!ok) {
        sql_evalres_release(cd, res);
        return 0;
    }
    evalstack_push(cd, vs, *res);
    return 1;
}

// Simple CASE over its parts at base: operand, WHEN, THEN, ..., ELSE.
int eval_case(sql_ctx_t* cd, const sql_evalenv_t* env, evalstack* vs, long base)
{
    bool values = env->rows != nullptr;
    long n = vs->n - base;
    sql_evalres_t* p = vs->p + base;
    sql_evalres_t res{nullptr, nullptr, SQL_EVAL_OWNTYPE};
    // The result type is that of the first THEN part that has one. Parts at even indexes from 2
    // are the THEN results: with operand, W1, T1, W2, T2, ELSE they are 2 and 4.
    for (long i = 2; i < n && res.type == nullptr; i += 2)
        if (p[i].type != nullptr)
            res.type = sql_dmf_atype_copy(cd, p[i].type);
    int ok = 1;
    if (res.type == nullptr) {
        sql_error(cd, nullptr, 89);
        ok = 0;
    } else if (!values) {
        // Type checking compares each WHEN with the operand and each THEN with the result type. It
        // is done without rows only, so evaluation with rows relies on an earlier check.
        for (long w = 1; w + 1 < n && ok; w += 2)
            if (!compatible(cd, p[0].type, p[w].type) || !compatible(cd, res.type, p[w + 1].type)) {
                sql_error(cd, nullptr, 87);
                ok = 0;
            }
    }
    if (ok) {
        // The type was copied from one part, which may exclude NULL, but a CASE can yield NULL
        // when no part is chosen.
        sql_dmf_atype_setnullallowed(cd, res.type, 1);
        if (values) {
            // An even number of parts means that an ELSE is present: operand, W, T, ELSE is 4,
            // operand, W, T is 3. The ELSE is the default until a WHEN matches.
            const sql_evalres_t* chosen = n % 2 == 0 ? &p[n - 1] : nullptr;
            // NULL equals nothing in SQL, so a NULL operand goes straight to the default and a
            // NULL WHEN is passed over.
            if (!sql_evalres_isnull(cd, &p[0]))
                for (long w = 1; w + 1 < n; w += 2)
                    if (!sql_evalres_isnull(cd, &p[w]) &&
                        sql_dmf_aval_cmp(cd, p[0].type, p[0].value, p[w].type, p[w].value, SQL_RELOP_EQUAL)) {
                        chosen = &p[w + 1];
                        break;
                    }
            ok = case_value(cd, &res, chosen);
        }
    }
    return case_done(cd, vs, base, ok, &res);
}

// Searched CASE: the parts' results at base, their WHEN conditions in the
// items (the ELSE part has none).
int eval_searchcase(sql_ctx_t* cd, sql_expr_t* e, const sql_evalenv_t* env, evalstack* vs, long base)
{
    bool values = env->rows != nullptr;
    long n = vs->n - base;
    sql_evalres_t* p = vs->p + base;
    sql_evalres_t res{nullptr, nullptr, SQL_EVAL_OWNTYPE};
    for (long i = 0; i < n && res.type == nullptr; i++)
        if (p[i].type != nullptr)
            res.type = sql_dmf_atype_copy(cd, p[i].type);
    int ok = 1;
    if (res.type == nullptr) {
        sql_error(cd, nullptr, 89);
        ok = 0;
    }
    const sql_evalres_t* chosen = nullptr;
    // i keeps step with the item list, so p[i] is the result of the item at hand. The walk pushed
    // one result per item in list order.
    long i = 0;
    for (sql_item_t* it = e->parts; it != nullptr && ok && chosen == nullptr; it = it->next, i++) {
        // The ELSE part has no condition and counts as true, and being last it is reached only
        // when no WHEN held. Answer 3 means that the condition failed with its error raised.
        // Without rows no part is chosen, so the loop runs through all conditions and checks the
        // types in each.
        int c = it->cond == nullptr ? 1 : sql_cond_evalwith(cd, it->cond, env);
        if (c == 3)
            ok = 0;
        else if (values && c == 1)
            chosen = &p[i];
    }
    for (long k = 0; k < n && ok && !values; k++)
        if (!compatible(cd, res.type, p[k].type)) {
            sql_error(cd, nullptr, 87);
            ok = 0;
        }
    if (ok && values)
        ok = case_value(cd, &res, chosen);
    return case_done(cd, vs, base, ok, &res);
}

// The node's children are finished: their results are at base.
int eval_finish(sql_ctx_t* cd, sql_expr_t* e, const sql_evalenv_t* env, evalstack* vs, long base)
{
    switch (e->kind) {
    case SQL_EXPR_PLUS: return 1;  // the operand's result stands for the node
    case SQL_EXPR_NEG:
    case SQL_EXPR_ADD:
    case SQL_EXPR_SUB:
    case SQL_EXPR_MUL:
    case SQL_EXPR_DIV:
    case SQL_EXPR_POW: return eval_arith(cd, e, env, vs, base);
    case SQL_EXPR_FUNC: return eval_func(cd, e, env, vs, base);
    case SQL_EXPR_CASE: return eval_case(cd, env, vs, base);
    case SQL_EXPR_SEARCHCASE: return eval_searchcase(cd, e, env, vs, base);
    default: return sql_internalerror(cd, FNAME);
    }
}

}  // namespace

// Frees only what the owned bits name, the value first because freeing it needs the type. The
// record is cleared, so a second release does nothing.
void sql_evalres_release(sql_ctx_t* cd, sql_evalres_t* res)
{
    if ((res->owned & SQL_EVAL_OWNVALUE) && res->value != nullptr)
        sql_dmf_aval_free(cd, res->type, res->value);
    if ((res->owned & SQL_EVAL_OWNTYPE) && res->type != nullptr)
        sql_dmf_atype_free(cd, res->type);
    *res = {nullptr, nullptr, 0};
}

int sql_evalres_isnull(sql_ctx_t* cd, const sql_evalres_t* res)
{
    return res->value == nullptr || sql_dmf_aval_isnull(cd, res->type, res->value);
}

// Looks through unary plus signs, which pass their operand's result on unchanged, and returns the
// parameter node below them or NULL.
sql_expr_t* sql_expr_untypedparam(sql_expr_t* e)
{
    while (e != nullptr && e->kind == SQL_EXPR_PLUS)
        e = e->left;
    return e != nullptr && e->kind == SQL_EXPR_PARAM ? e : nullptr;
}

// The result may be borrowed from the tree, the rows or the parameters, so it holds only as long
// as they stay unchanged. The caller releases it with sql_evalres_release on success; after a
// failure there is nothing to release. A NULL tree succeeds without type or value.
int sql_expr_evalres(sql_ctx_t* cd, sql_expr_t* tree, const sql_evalenv_t* env, sql_evalres_t* res)
{
    if (is_leaf(tree))
        return eval_leaf(cd, tree, tree, env, res);
    if (is_operator_overleaves(tree)) {
        // A column plus a constant and the like: the walk's order (left,
        // right, then the operator) without the walk and its saved states.
        sql_evalres_t opnd[2];
        if (!eval_leaf(cd, tree->left, tree, env, &opnd[0]))
            return 0;
        bool unary = tree->kind == SQL_EXPR_NEG;
        if (!unary && !eval_leaf(cd, tree->right, tree, env, &opnd[1])) {
            sql_evalres_release(cd, &opnd[0]);
            return 0;
        }
        // For unary minus the same record is passed as both operands, which arith_apply expects.
        return arith_apply(cd, tree, env, &opnd[0], unary ? &opnd[0] : &opnd[1], res);
    }
    evalstack vs;
    sql_expriter_t it;
    sql_stack_t stack;
    sql_expr_iterinit(cd, &it, &stack, tree);
    int ok = 1;
    for (long ev = it.event; ev != -1; ev = sql_expr_iternext(cd, &it, &stack)) {
        // After an error each remaining event only clears descend, so the walk pops back to its
        // end without evaluating anything more.
        if (!ok) {
            it.descend = 0;  // unwind the walk
            continue;
        }
        sql_expr_t* e = it.node;
        if (ev == 0) {
            // Notes the stack depth where this node's operands will begin. For a+b*2 the plus
            // notes 0 and pushes a, the times notes 1 and pushes b and 2, its result replaces both
            // so that the depth is 2, and the plus then finds its two operands from 0.
            it.w[1] = reinterpret_cast<void*>(vs.n);
            if (is_leaf(e)) {
                it.descend = 0;  // an aggregate's arguments are not walked
                sql_evalres_t r;
                ok = eval_leaf(cd, e, tree, env, &r);
                if (ok)
                    evalstack_push(cd, &vs, r);
                continue;
            }
        }
        // No further child means that all results are on the stack. A function without arguments
        // gets here at event 0 with none.
        if (!it.descend)
            ok = eval_finish(cd, e, env, &vs, reinterpret_cast<long>(it.w[1]));
    }
    // On success exactly one entry is left, the root's. It is moved out together with its
    // ownership, so the stack must not be dropped on that path.
    if (ok)
        *res = vs.p[0];
    else
        evalstack_drop(cd, &vs, 0);
    if (vs.p != vs.area)
        sql_free(cd, vs.p);
    return ok;
}

namespace {

// A constant, parameter or column read where it lies: false when it is
// none of these or has no type or value yet (the walk reports that).
bool borrow_leaf(sql_ctx_t* cd, const sql_expr_t* e, const sql_evalenv_t* env, rs_atype_t** t, rs_aval_t** v)
{
    switch (e == nullptr ? -1 : e->kind) {
    case SQL_EXPR_CONST:
    case SQL_EXPR_PARAM:
        *t = e->tv->type;
        *v = e->tv->value;
        break;
    case SQL_EXPR_COLUMN: {
        rs_ttype_t* tt = env->rowtypes[e->input];
        rs_tval_t* row = env->rows[e->input];
        if (tt == nullptr || row == nullptr)
            return false;
        *t = sql_dmf_ttype_coltype(cd, tt, static_cast<int>(e->column));
        *v = sql_dmf_tval_aval(cd, tt, row, static_cast<int>(e->column));
        break;
    }
    default: return false;
    }
    return *t != nullptr && *v != nullptr;
}

// c (-1, 0, 1) under a relational operator.
int relop_holds(int c, int relop)
{
    // Any code other than the five listed is taken as greater or equal, so callers check the range
    // of relop first.
    switch (relop) {
    case SQL_RELOP_EQUAL: return c == 0;
    case SQL_RELOP_NOTEQUAL: return c != 0;
    case SQL_RELOP_LT: return c < 0;
    case SQL_RELOP_GT: return c > 0;
    case SQL_RELOP_LE: return c <= 0;
    default: return c >= 0;
    }
}

}  // namespace

// Compares a sum or difference of two leaves with a third leaf in one host call, without building
// the intermediate value. 1 means that *v is set; 0 is not an error but tells the caller to
// evaluate in the general way, and nothing has been raised or changed by then.
int sql_expr_cmpquick(sql_ctx_t* cd, sql_expr_t* left, sql_expr_t* right, const sql_evalenv_t* env, int relop,
                      int* v)
{
    if (env->rows == nullptr || cd->sys->dmf->aval_arithcmp == nullptr || left == nullptr || right == nullptr ||
        relop < SQL_RELOP_EQUAL || relop > SQL_RELOP_GE)
        return 0;
    // The operator on the right compares the other way round.
    bool swapped = right->kind == SQL_EXPR_ADD || right->kind == SQL_EXPR_SUB;
    // With an operator on both sides the right one is taken as op. The left one then fails
    // borrow_leaf as the third operand, and the answer is 0.
    sql_expr_t* op = swapped ? right : left;
    sql_expr_t* other = swapped ? left : right;
    if (op->kind != SQL_EXPR_ADD && op->kind != SQL_EXPR_SUB)
        return 0;
    rs_atype_t* t[3];
    rs_aval_t* a[3];
    if (!borrow_leaf(cd, op->left, env, &t[0], &a[0]) || !borrow_leaf(cd, op->right, env, &t[1], &a[1]) ||
        !borrow_leaf(cd, other, env, &t[2], &a[2]))
        return 0;
    const int arop = op->kind == SQL_EXPR_ADD ? 0 : 1;  // plus, minus as host slot 32
    int c = sql_dmf_aval_arithcmp(cd, t[0], a[0], t[1], a[1], arop, t[2], a[2]);
    // Any answer outside -1 to 1 means that the host gives no order for these operands, so the
    // general evaluation has to decide.
    if (c < -1 || c > 1)
        return 0;
    *v = relop_holds(swapped ? -c : c, relop);
    return 1;
}

// Does once what sql_expr_cmpquick does for each row: picks the three leaves and looks up the
// column types. It accepts columns of input 0 only, since sql_expr_cmpquickrow gets a single row.
// q points into the expressions and the row type, so both must outlive it.
int sql_expr_cmpquickprep(sql_ctx_t* cd, sql_expr_t* left, sql_expr_t* right, int relop, rs_ttype_t* rowtype,
                          sql_cmpquick_t* q)
{
    if (left == nullptr || right == nullptr || rowtype == nullptr || relop < SQL_RELOP_EQUAL || relop > SQL_RELOP_GE)
        return 0;
    bool swapped = right->kind == SQL_EXPR_ADD || right->kind == SQL_EXPR_SUB;
    sql_expr_t* op = swapped ? right : left;
    if (op->kind != SQL_EXPR_ADD && op->kind != SQL_EXPR_SUB)
        return 0;
    q->leaf[0] = op->left;
    q->leaf[1] = op->right;
    q->leaf[2] = swapped ? left : right;
    for (int i = 0; i < 3; i++) {
        const sql_expr_t* e = q->leaf[i];
        // A NULL column type marks the leaf as a constant or parameter. Their type and value are
        // read anew for each row, so a parameter may get another value after the preparation.
        q->coltype[i] = nullptr;
        if (e == nullptr)
            return 0;
        if (e->kind == SQL_EXPR_COLUMN) {
            if (e->input != 0)
                return 0;
            q->coltype[i] = sql_dmf_ttype_coltype(cd, rowtype, static_cast<int>(e->column));
            if (q->coltype[i] == nullptr)
                return 0;
        } else if (e->kind != SQL_EXPR_CONST && e->kind != SQL_EXPR_PARAM) {
            return 0;
        }
    }
    q->arop = op->kind == SQL_EXPR_ADD ? 0 : 1;
    q->relop = relop;
    q->swapped = swapped ? 1 : 0;
    return 1;
}

int sql_expr_cmpquickrow(sql_ctx_t* cd, const sql_cmpquick_t* q, rs_ttype_t* rowtype, rs_tval_t* row, int* v)
{
    if (cd->sys->dmf->aval_arithcmp == nullptr)
        return 0;
    rs_atype_t* t[3];
    rs_aval_t* a[3];
    for (int i = 0; i < 3; i++) {
        const sql_expr_t* e = q->leaf[i];
        if (q->coltype[i] != nullptr) {
            t[i] = q->coltype[i];
            a[i] = sql_dmf_tval_aval(cd, rowtype, row, static_cast<int>(e->column));
        } else {
            t[i] = e->tv->type;
            a[i] = e->tv->value;
        }
        if (t[i] == nullptr || a[i] == nullptr)
            return 0;
    }
    int c = sql_dmf_aval_arithcmp(cd, t[0], a[0], t[1], a[1], q->arop, t[2], a[2]);
    if (c < -1 || c > 1)
        return 0;
    *v = relop_holds(q->swapped ? -c : c, q->relop);
    return 1;
}

// The form for callers that keep the result: the type and value handed out belong to the caller.
// Both are NULL on failure, and both stay NULL for the NULL literal. resvalue may be NULL when
// only the type is wanted.
int sql_expr_eval(sql_ctx_t* cd, sql_expr_t* tree, rs_ttype_t** rowtypes, rs_tval_t** rows,
                  rs_atype_t** restype, rs_aval_t** resvalue, int* subqstates, rs_ttype_t** subqtypes,
                  rs_tval_t** subqrows, long rownum)
{
    sql_evalenv_t env{rowtypes, rows, subqstates, subqtypes, subqrows, rownum};
    sql_evalres_t r;
    *restype = nullptr;
    if (resvalue != nullptr)
        *resvalue = nullptr;
    if (!sql_expr_evalres(cd, tree, &env, &r))
        return 0;
    // An owned part is handed over as it is and a borrowed one is copied. Releasing r afterwards
    // would free what the caller now holds, so it is not done.
    if (r.type != nullptr)
        *restype = (r.owned & SQL_EVAL_OWNTYPE) ? r.type : sql_dmf_atype_copy(cd, r.type);
    if (resvalue != nullptr && r.value != nullptr)
        *resvalue = (r.owned & SQL_EVAL_OWNVALUE) ? r.value : sql_dmf_aval_copy(cd, r.type, r.value);
    else if ((r.owned & SQL_EVAL_OWNVALUE) && r.value != nullptr)
        sql_dmf_aval_free(cd, r.type, r.value);
    return 1;
}

// ------------------------------------------------------------ records and lists of the compiler

sql_colref_t* sql_colref_copy(sql_ctx_t* cd, const sql_colref_t* c)
{
    return c == nullptr ? nullptr : colref_copy(cd, c);
}

void sql_colref_free(sql_ctx_t* cd, sql_colref_t* c) { colref_free(cd, c); }

sql_tabname_t* sql_tabname_new(sql_ctx_t* cd, const char* name, const char* schema, const char* suffix)
{
    auto* n = static_cast<sql_tabname_t*>(sql_alloc(cd, sizeof(sql_tabname_t)));
    n->name = strdup_or_null(cd, name);
    n->schema = strdup_or_null(cd, schema);
    n->suffix = strdup_or_null(cd, suffix);
    n->alias = nullptr;
    return n;
}

// Takes over tabname without copying it; sql_fromitem_free releases it. The other fields start as
// zero, which means no joined table and no condition.
sql_fromitem_t* sql_fromitem_new(sql_ctx_t* cd, sql_tabname_t* tabname)
{
    auto* f = static_cast<sql_fromitem_t*>(sql_alloc(cd, sizeof(sql_fromitem_t)));
    std::memset(f, 0, sizeof *f);
    f->table = tabname;
    return f;
}

sql_fromitem_t* sql_fromitem_copy(sql_ctx_t* cd, sql_fromitem_t* item)
{
    sql_fromitem_t* f = sql_fromitem_new(cd, sql_tabname_copy(cd, item->table));
    f->right = sql_tabname_copy(cd, item->right);
    f->on = sql_cond_copy(cd, item->on);
    f->joinkind = item->joinkind;
    return f;
}

void sql_fromitem_free(sql_ctx_t* cd, sql_fromitem_t* item)
{
    if (item == nullptr)
        return;
    sql_tabname_free(cd, item->table);
    sql_tabname_free(cd, item->right);
    sql_cond_free(cd, item->on);
    sql_free(cd, item);
}

// Counts the tables of a FROM list and, if out is given, collects their names. An item holding a
// join gives two names, left before right, so A JOIN B, C yields A, B, C and 3. The new array
// belongs to the caller, but the names in it still belong to the items.
long sql_fromlist_tabnames(sql_ctx_t* cd, sql_fromitem_t** from, sql_tabname_t*** out)
{
    if (out != nullptr)
        *out = sql_ptrarr_new<sql_tabname_t>(cd);
    long n = 0;
    for (sql_fromitem_t** f = from; f != nullptr && *f != nullptr; f++) {
        sql_tabname_t* names[2] = {(*f)->table, (*f)->right};
        for (sql_tabname_t* t : names) {
            if (t == nullptr)
                continue;
            n++;
            if (out != nullptr)
                sql_ptrarr_append(cd, out, t);
        }
    }
    return n;
}

// Unlike sql_fromitem_new, this copies the reference, so the caller keeps its own colref. That is
// why sql_orderitem_copy can simply pass the fields of an existing item.
sql_orderitem_t* sql_orderitem_new(sql_ctx_t* cd, const sql_colref_t* colref, long position, long desc)
{
    auto* o = static_cast<sql_orderitem_t*>(sql_alloc(cd, sizeof(sql_orderitem_t)));
    o->colref = sql_colref_copy(cd, colref);
    o->position = position;
    o->desc = desc;
    return o;
}

sql_orderitem_t* sql_orderitem_copy(sql_ctx_t* cd, sql_orderitem_t* item)
{
    return sql_orderitem_new(cd, item->colref, item->position, item->desc);
}

void sql_orderitem_free(sql_ctx_t* cd, sql_orderitem_t* item)
{
    if (item == nullptr)
        return;
    sql_colref_free(cd, item->colref);
    sql_free(cd, item);
}

sql_orderitem_t** sql_orderlist_copy(sql_ctx_t* cd, sql_orderitem_t** list)
{
    return sql_ptrarr_map(cd, list, sql_orderitem_copy);
}

void sql_orderlist_free(sql_ctx_t* cd, sql_orderitem_t** list) { sql_ptrarr_free(cd, list, sql_orderitem_free); }

int sql_orderlist_equal(sql_orderitem_t** a, sql_orderitem_t** b)
{
    std::size_t n = sql_ptrarr_len(a);
    if (n != sql_ptrarr_len(b))
        return 0;
    // Only position and direction are compared, not the column names, so the lists should have
    // their positions filled in before the answer means anything.
    for (std::size_t i = 0; i < n; i++)
        if (a[i]->position != b[i]->position || a[i]->desc != b[i]->desc)
            return 0;
    return 1;
}

// Each warning is raised at most once per list, however many items cause it: 14 when an expression
// has a name, 17 when a star has a table name. A bare * causes neither.
void sql_selectlist_warn(sql_ctx_t* cd, sql_item_t* list)
{
    bool named = false, tablestar = false;
    for (sql_item_t* i = list; i != nullptr; i = i->next) {
        if (i->expr != nullptr)
            named = named || i->name != nullptr;
        else
            tablestar = tablestar || i->name != nullptr;
    }
    if (named)
        sql_warning(cd, 14);
    if (tablestar)
        sql_warning(cd, 17);
}

namespace {

// Calls fn on every node of the tree in walk order; the expressions in the
// WHEN conditions of a searched CASE are walked after the tree that holds
// them (kept on a second small stack, so nesting costs no machine stack).
// Stops when fn answers false; returns false when stopped.
template <class F>
bool visit_nodes(sql_ctx_t* cd, sql_expr_t* tree, F& fn)
{
    sql_expr_t* root = tree;
    sql_stack_t pending;
    // root is the working record of the pending stack: a push saves the pointer it holds and a pop
    // restores one. It therefore changes while a tree is being walked, and cur keeps the tree of
    // this round.
    sql_stack_init(&pending, sizeof root, &root);
    bool go = true;
    for (;;) {
        sql_expr_t* cur = root;
        sql_expriter_t it;
        sql_stack_t stack;
        sql_expr_iterinit(cd, &it, &stack, cur);
        for (long ev = it.event; ev != -1; ev = sql_expr_iternext(cd, &it, &stack)) {
            sql_expr_t* e = it.node;
            // Later events of a node are passed over, so fn sees a node once. When fn has stopped
            // the visit, descend is cleared at each event until the walk has unwound.
            if (!go || e == nullptr || ev != 0) {
                it.descend = it.descend && go;
                continue;
            }
            go = fn(e);
            // The kind is read after fn has run, so a node that fn turned into something else is
            // judged by its new kind.
            for (sql_item_t* i = e->kind == SQL_EXPR_SEARCHCASE ? e->parts : nullptr; go && i != nullptr; i = i->next) {
                sql_conditer_t ci;
                sql_stack_t cstack;
                sql_cond_iterinit(cd, &ci, &cstack, i->cond);
                for (long cev = ci.event; cev != -1; cev = sql_cond_iternext(cd, &ci, &cstack))
                    for (sql_expr_t* x = cev == 0 ? sql_cond_nextexpr(ci.node, nullptr) : nullptr; x != nullptr;
                         x = sql_cond_nextexpr(ci.node, x)) {
                        // Expressions found in conditions are only noted here. They are walked
                        // after the current tree, the one noted last first, which also fixes the
                        // order in which the numbering functions below see them.
                        root = x;
                        sql_stack_push(cd, &pending);
                    }
            }
            if (!go)
                it.descend = 0;
        }
        if (pending.count == 0)
            return go;
        // Takes the next noted expression into root for the next round. After a stop the rest is
        // popped as well, so the stack is empty on return.
        sql_stack_pop(cd, &pending);
        if (!go) {
            while (pending.count > 0)
                sql_stack_pop(cd, &pending);
            return go;
        }
    }
}

}  // namespace

void sql_expr_rownumtocol(sql_ctx_t* cd, sql_expr_t* tree, long input, long column)
{
    auto fn = [input, column](sql_expr_t* e) {
        if (e->kind == SQL_EXPR_ROWNUM)
            sql_expr_setcolumn(e, input, column);
        return true;
    };
    visit_nodes(cd, tree, fn);
}

// Gives each subquery the next number and appends its node to the array at the same time. The
// counter is the caller's and runs on across calls, so several trees can share one numbering. The
// array points at nodes still owned by the tree.
void sql_expr_numbersubq(sql_ctx_t* cd, sql_expr_t* tree, sql_expr_t*** arr, long* counter)
{
    auto fn = [cd, arr, counter](sql_expr_t* e) {
        if (e->kind == SQL_EXPR_SUBQUERY) {
            sql_ptrarr_append(cd, arr, e);
            e->subqno = (*counter)++;
        }
        return true;
    };
    visit_nodes(cd, tree, fn);
}

// Numbers the subquery predicates inside WHEN conditions, which are condition nodes and not
// expressions and are therefore missed by sql_expr_numbersubq. A CASE nested in a condition is
// reached too, because visit_nodes walks the expressions of the conditions.
void sql_expr_numbercasepreds(sql_ctx_t* cd, sql_expr_t* tree, sql_cond_t*** arr, long* counter)
{
    auto fn = [cd, arr, counter](sql_expr_t* e) {
        for (sql_item_t* i = e->kind == SQL_EXPR_SEARCHCASE ? e->parts : nullptr; i != nullptr; i = i->next) {
            sql_conditer_t ci;
            sql_stack_t cstack;
            sql_cond_iterinit(cd, &ci, &cstack, i->cond);
            for (long cev = ci.event; i->cond != nullptr && cev != -1; cev = sql_cond_iternext(cd, &ci, &cstack))
                if (cev == 0 && ci.node != nullptr && ci.node->kind == SQL_COND_SUBQ) {
                    sql_ptrarr_append(cd, arr, ci.node);
                    ci.node->subqno = (*counter)++;
                }
        }
        return true;
    };
    visit_nodes(cd, tree, fn);
}

void sql_itemlist_numbersubq(sql_ctx_t* cd, sql_item_t* list, sql_expr_t*** arr, long* counter)
{
    for (sql_item_t* i = list; i != nullptr; i = i->next)
        if (i->expr != nullptr)
            sql_expr_numbersubq(cd, i->expr, arr, counter);
}

// Looks for the node itself by address, not for an equal expression. The callback answers false at
// the match, which stops the visit, so a stopped visit means found.
int sql_expr_contains(sql_ctx_t* cd, sql_expr_t* tree, sql_expr_t* node)
{
    auto fn = [node](sql_expr_t* e) { return e != node; };
    return visit_nodes(cd, tree, fn) ? 0 : 1;
}
