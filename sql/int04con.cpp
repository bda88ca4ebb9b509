// int04con: search-condition nodes: the constructor and the typed-value free.
#include "sql/int04con.h"

#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int02lex.h"
#include "sql/int04cmp.h"
#include "sql/int04exp.h"

// Search conditions are trees: OR and AND nodes over predicates, each node allocated and zeroed
// here, with operands in generic words that later code reads under names fitting the kind. Nearly
// all work goes through one explicit-stack walk, wrapped for visiting nodes or conjuncts. Names
// must be resolved before evaluation, since resolution also turns BETWEEN into two comparisons.
// For planning, conjuncts are bound to the rows already known, handed to cursors as constraints,
// or split at an OR. Evaluation runs the same walk either to check types or to get a truth value:
// 0 false, 1 true, 2 unknown, 3 error.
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

// Releases the value, the type and the holder, each of the first two being optional. NULL is
// accepted, so callers can pass an escape that was never set.
void sql_typedval_free(sql_ctx_t* cd, sql_typedval_t* tv)
{
    if (tv == nullptr)
        return;
    // The value goes before the type because releasing it needs the type.
    if (tv->value != nullptr)
        sql_dmf_aval_free(cd, tv->type, tv->value);
    if (tv->type != nullptr)
        sql_dmf_atype_free(cd, tv->type);
    sql_free(cd, tv);
}

// ------------------------------------------------------------ typed values and IN values

namespace {

const char* const FNAME = "int04con";

// The comparison kinds must stay consecutive from SQL_COND_EQ to SQL_COND_GE. Besides this range
// test, other code subtracts SQL_COND_EQ from the kind to get the host operator, and text_pred
// uses the kind itself as a table index.
bool is_cmp(int kind) { return kind >= SQL_COND_EQ && kind <= SQL_COND_GE; }
bool is_bool(int kind) { return kind == SQL_COND_OR || kind == SQL_COND_AND; }

// Appends piece and then frees it, so the caller gives up a freshly made string and must not touch
// it afterwards.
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
            // The array ends with a NULL entry. Its elements and the array are freed here, while
            // the tested expression is left to the expression loop below.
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
    // Comparisons are left out because their item lists have just been freed and sql_cond_nextexpr
    // would read them.
    if (!is_cmp(c->kind))
        for (sql_expr_t* e = sql_cond_nextexpr(c, nullptr); e != nullptr;) {
            // The successor is fetched before e is freed, since sql_cond_nextexpr finds its place
            // by comparing e with the pointers held in the node.
            sql_expr_t* next = sql_cond_nextexpr(c, e);
            sql_expr_free(cd, e);
            e = next;
        }
    sql_free(cd, c);
}

// Deep copy of one predicate with its flags. The node is zeroed first, so whatever is not assigned
// below, such as keepid, starts at 0 and the copy does not pass for a kept condition. *subqno is
// the number for the next subquery predicate and is advanced by each one copied.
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
            // One entry more than the values for the closing NULL. A missing list stays NULL,
            // whereas an empty one becomes an array holding just the terminator.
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
        // EXISTS has no left operand and no operator, so those members are copied for the other
        // quantifiers alone.
        if (c->quant != SQL_QUANT_EXISTS) {
            n->op = c->op;
            n->subqleft = sql_expr_copy(cd, c->subqleft);
        }
        // The copy does not share the subquery pointer; it is tied to its subquery by number.
        // Numbers are handed out anew in walk order, so they can differ from those in the source.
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

// Appends the readable form of one predicate to *s. Flags are not written here: sql_cond_text puts
// NOT and UtoT in front before it calls this.
void text_pred(sql_ctx_t* cd, char** s, sql_cond_t* c, long ninputs, rs_ttype_t** rowtypes,
               sql_tabname_t** tabnames)
{
    // Indexed directly by condition kind. The first two entries stand for the OR and AND kinds,
    // which have no operator text here, so the order of the kinds and of this table must change
    // together.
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
        // The table covers operators from SQL_COND_EQ up to but not including SQL_COND_GE; every
        // other value prints as " >= ", which keeps the index within the table.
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
        // Brackets are written around both sides when the left list has more than one item, giving
        // (a, b) = (1, 2) but a = 1 for single operands.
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

// Type and value are copied independently, as a marker may have a type and no value yet, or
// neither. The value is copied under the source's type. NULL gives NULL.
sql_typedval_t* sql_typedval_copy(sql_ctx_t* cd, const sql_typedval_t* tv)
{
    if (tv == nullptr)
        return nullptr;
    auto* n = static_cast<sql_typedval_t*>(sql_alloc(cd, sizeof(sql_typedval_t)));
    n->type = tv->type == nullptr ? nullptr : sql_dmf_atype_copy(cd, tv->type);
    n->value = tv->value == nullptr ? nullptr : sql_dmf_aval_copy(cd, tv->type, tv->value);
    return n;
}

// A missing value prints as "..." rather than failing. The result is a string of its own in both
// cases, which callers free, for instance through add_owned.
char* sql_typedval_text(sql_ctx_t* cd, const sql_typedval_t* tv)
{
    if (tv == nullptr || tv->value == nullptr)
        return sql_strdup(cd, "...");
    return sql_dmf_aval_totext(cd, tv->type, tv->value);
}

// Compares in stages, each settling the cases the next cannot handle: two missing types are equal,
// then two missing values, then two SQL NULLs, while a lack on one side alone means unequal. Real
// values must have assignment-compatible types before the host compares them. Neither argument may
// be NULL; typedval_same handles that case.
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

// A list entry that is a parameter shares the typed value of its marker, so that a value set later
// is seen by the copy too. A constant entry gets a typed value of its own.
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
    // Mirrors sql_invalue_copy: a parameter's typed value is shared and must outlive this entry,
    // so just a constant's is freed.
    if (!v->isparam)
        sql_typedval_free(cd, v->tv);
    sql_free(cd, v);
}

// Makes a typed value from a column of a row. Without a row it carries the column's type alone.
// Both parts are copies, so the result does not depend on the row staying in place.
sql_typedval_t* sql_typedval_fromcol(sql_ctx_t* cd, rs_ttype_t* rowtype, int col, rs_tval_t* row)
{
    auto* tv = static_cast<sql_typedval_t*>(sql_alloc(cd, sizeof(sql_typedval_t)));
    tv->type = sql_dmf_atype_copy(cd, sql_dmf_ttype_coltype(cd, rowtype, col));
    tv->value = row == nullptr ? nullptr : sql_dmf_aval_copy(cd, tv->type, sql_dmf_tval_aval(cd, rowtype, row, col));
    return tv;
}

// ------------------------------------------------------------ walk

void sql_cond_iterinit(sql_ctx_t* cd, sql_conditer_t* it, sql_stack_t* stack, sql_cond_t* cond)
{
    std::memset(it, 0, sizeof *it);
    // The stack saves and restores the whole iterator: a push stores *it as it stands and a pop
    // overwrites it. The iterator must therefore stay at this address for as long as the walk
    // runs.
    sql_stack_init(stack, sizeof *it, it);
    // The entry pushed below carries event -1 and lies under the root. Popping it is how
    // sql_cond_iternext learns that the walk is over. With no condition nothing is pushed and the
    // event stays -1 from the start.
    it->event = -1;
    if (cond == nullptr)
        return;
    it->node = cond;
    sql_stack_push(cd, stack);
    it->event = 0;
    it->descend = is_bool(cond->kind);
}

// Moves to the next event and returns it: 0 on entering a node, 1 after its left child, 2 after
// its right child, -1 at the end. For a AND b the events are 0 at AND, 0 at a, 1 at AND, 0 at b, 2
// at AND, then -1. A caller may clear descend before the call to skip the children not yet walked.
long sql_cond_iternext(sql_ctx_t* cd, sql_conditer_t* it, sql_stack_t* stack)
{
    if (it->event == -1 && stack->count == 0)
        return -1;
    if (it->descend) {
        // The event is advanced before the push, so that the pop after the child brings the parent
        // back at event 1 or 2 and not at the event it was left with.
        it->event++;
        sql_cond_t* child = it->event == 1 ? it->node->left : it->node->right;
        sql_stack_push(cd, stack);
        it->node = child;
        it->event = 0;
        // Only user[0] is cleared for the child. user[1] is left as it was and so passes down from
        // parent to child, which conjwalk depends on to hand its mark to the nodes below.
        it->user[0] = nullptr;
    } else {
        sql_stack_pop(cd, stack);
        if (it->event == -1)
            return -1;
    }
    // A node is descended into from event 0 to its left child and from event 1 to its right one;
    // at event 2 both are done. The choice is made afresh at each event, so clearing descend
    // affects a single step.
    it->descend = it->event <= 1 && is_bool(it->node->kind);
    return it->event;
}

// Enumerates the expressions directly held by a node: NULL as prev gives the first, and each
// result is passed back to get the next. The position is found by pointer, so an expression must
// not appear twice in one node, nor be replaced by another pointer during the enumeration. OR, AND
// and equal-rows nodes hold none.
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
        // take says that the next item met is the answer, and it survives the change from the left
        // list to the right one. For (a, b) = (1, 2) with b as prev, the left loop ends with take
        // set, and the right loop returns 1.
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

// Binding strength for brackets in the text: 0 for OR, 1 for AND and 2 for predicates, which
// therefore need none.
int sql_cond_prec(int kind) { return kind == SQL_COND_OR ? 0 : kind == SQL_COND_AND ? 1 : 2; }

// ------------------------------------------------------------ copy, free, text

namespace {

// A copy of the condition whose AND and OR nodes keep their flags and
// whose predicates are leaf(predicate).
template <class Leaf>
sql_cond_t* copy_with(sql_ctx_t* cd, sql_cond_t* cond, Leaf leaf)
{
    // user[0] holds the copy of the walk's node.
    auto enter = [cd, &leaf](sql_conditer_t& it) {
        // Runs when a node is entered. The new node is left in user[0], and since the stack saves
        // that word with the node, it is back in place when the walk returns there after a child.
        sql_cond_t* c = it.node;
        sql_cond_t* n;
        if (is_bool(c->kind)) {
            n = sql_cond_new(cd, c->kind, nullptr, nullptr);
            n->negated = c->negated;
            n->unknowntrue = c->unknowntrue;
        } else {
            n = leaf(c);
        }
        it.user[0] = n;
        return n;
    };
    // Called on return from a child: at event 1 the finished copy is the left subtree, otherwise
    // the right one. Returning the parent's own copy lets it be attached one level further up in
    // turn.
    auto attach = [](sql_conditer_t& it, long ev, sql_cond_t* child) {
        auto* n = static_cast<sql_cond_t*>(it.user[0]);
        if (ev == 1)
            n->left = child;
        else
            n->right = child;
        return n;
    };
    return sql_tree_copy(cd, cond, sql_cond_iterinit, sql_cond_iternext, enter, attach);
}

}  // namespace

// The copy owns all its parts except the typed values of parameters in IN lists. Its subquery
// predicates are numbered from 0 in walk order, independently of the numbers in cond.
sql_cond_t* sql_cond_copy(sql_ctx_t* cd, sql_cond_t* cond)
{
    long subqno = 0;
    return copy_with(cd, cond, [cd, &subqno](const sql_cond_t* c) { return copy_pred(cd, c, &subqno); });
}

void sql_cond_free(sql_ctx_t* cd, sql_cond_t* cond)
{
    // An OR or AND node is freed alone because the tree walk deals with its children; predicates
    // also release what they own.
    sql_tree_free(cd, cond, sql_cond_iterinit, sql_cond_iternext, [cd](sql_cond_t* c) {
        if (is_bool(c->kind))
            sql_free(cd, c);
        else
            free_pred(cd, c);
    });
}

// Builds the text during the walk, bracketing a child that binds more loosely than its parent. An
// AND over an OR gives (a = 1 OR b = 2) AND c = 3, while the OR of an AND gets no brackets. A
// flagged OR or AND has its whole body bracketed after NOT or UtoT. NULL gives an empty string;
// the caller owns the result.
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
                    // user[0] remembers that a bracket was opened for the child about to be
                    // walked. It comes back with the parent at the next event, where the bracket
                    // is closed.
                    sql_text_add(cd, &s, "(");
                    it.user[0] = c;
                }
            } else {
                text_pred(cd, &s, c, ninputs, rowtypes, tabnames);
            }
        } else if (ev == 1) {
            if (it.user[0] != nullptr) {
                sql_text_add(cd, &s, ")");
                // Reset after closing the left child's bracket, as otherwise event 2 would write a
                // closing bracket for a right child that never got an opening one.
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
    // The original x goes to the first comparison and a copy to the second, because each of them
    // owns its operands and will free and resolve them separately.
    sql_expr_t* x = c->expr;
    sql_cond_t* ge = sql_cond_new(cd, SQL_COND_GE, sql_item_new(cd, x, nullptr, nullptr),
                                  sql_item_new(cd, c->low, nullptr, nullptr));
    sql_cond_t* le = sql_cond_new(cd, SQL_COND_LE, sql_item_new(cd, sql_expr_copy(cd, x), nullptr, nullptr),
                                  sql_item_new(cd, c->high, nullptr, nullptr));
    // The node itself is reused, so pointers to it stay good and its flags now apply to the AND:
    // NOT BETWEEN becomes NOT (x >= lo AND x <= hi). The operands were read before left and right
    // are stored, since these names share the generic operand words.
    c->kind = SQL_COND_AND;
    c->left = ge;
    c->right = le;
    c->w3 = nullptr;
}

}  // namespace

// Resolves every expression in walk order and returns 1, or 0 after the first failure. From then
// on no further node is touched, but the walk still runs to its end.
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
                // descend was worked out when the node was still a BETWEEN, which has no children.
                // Without setting it again the two new comparisons would be skipped and their
                // expressions stay unresolved. The node itself, now an AND, offers no expressions
                // to the loop below.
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

// ============================================================ condition analysis for planning

namespace {

const char* const ANAME = "int04con";

// Modes of sql_expr_find.
const int FIND_KIND = 0;
const int FIND_NOVALUE = 1;

bool is_column(const sql_expr_t* e) { return e != nullptr && e->kind == SQL_EXPR_COLUMN; }
bool is_constorparam(const sql_expr_t* e)
{
    return e != nullptr && (e->kind == SQL_EXPR_CONST || e->kind == SQL_EXPR_PARAM);
}
// A plain OR carries neither flag. Distribution and splitting are limited to these, since under a
// NOT or an unknown-is-true mark the two sides no longer stand for separate sets of accepted rows.
bool is_plainor(const sql_cond_t* c)
{
    return c != nullptr && c->kind == SQL_COND_OR && !c->negated && !c->unknowntrue;
}

// The host operator of a comparison read with its operands swapped.
int relop_mirror(int op)
{
    // 5 < a has to be given to the host as a > 5. Operators that read the same both ways, equality
    // and inequality, pass through unchanged.
    switch (op) {
    case SQL_RELOP_LT: return SQL_RELOP_GT;
    case SQL_RELOP_GT: return SQL_RELOP_LT;
    case SQL_RELOP_LE: return SQL_RELOP_GE;
    case SQL_RELOP_GE: return SQL_RELOP_LE;
    default: return op;
    }
}

// The host operator of a negated comparison.
int relop_negate(int op)
{
    // NOT a < 5 becomes a >= 5. With a NULL operand both forms are unknown, so exchanging them
    // does not change which rows are accepted.
    switch (op) {
    case SQL_RELOP_EQUAL: return SQL_RELOP_NOTEQUAL;
    case SQL_RELOP_NOTEQUAL: return SQL_RELOP_EQUAL;
    case SQL_RELOP_LT: return SQL_RELOP_GE;
    case SQL_RELOP_GT: return SQL_RELOP_LE;
    case SQL_RELOP_LE: return SQL_RELOP_GT;
    default: return SQL_RELOP_LT;  // >=
    }
}

// Walks the conjuncts of a condition. With intomarked the AND nodes marked
// unknown-is-true are descended into too, and the conjuncts below one are
// reported as marked. A walk stopped early is ended with finish.
struct conjwalk {
    sql_ctx_t* cd;
    sql_conditer_t it;
    sql_stack_t stack;
    // The event the walk stands at, not yet handled; -1 once it is over.
    long ev;
    bool intomarked;

    void init(sql_ctx_t* cd_, sql_cond_t* cond, bool intomarked_)
    {
        cd = cd_;
        intomarked = intomarked_;
        sql_cond_iterinit(cd, &it, &stack, cond);
        ev = it.event;
    }
    // The next conjunct, NULL at the end.
    sql_cond_t* next(int* p_marked)
    {
        // Children's events return to an AND at 1 and 2, where nothing is left to do, so a node is
        // looked at on entry alone.
        for (; ev != -1; ev = sql_cond_iternext(cd, &it, &stack)) {
            if (ev != 0)
                continue;
            sql_cond_t* c = it.node;
            // An unnegated AND is opened and its children become the candidates. A negated one is
            // returned whole, as its sides do not have to hold separately; the same goes for a
            // marked one unless intomarked is set.
            if (c->kind == SQL_COND_AND && !c->negated && (intomarked || !c->unknowntrue)) {
                if (c->unknowntrue)
                    it.user[1] = c;  // the children inherit the mark
                continue;
            }
            // Whatever is returned is not entered, so an OR comes out as a single conjunct.
            it.descend = 0;
            // Reports a mark found on an AND above the conjunct. The conjunct's own
            // unknown-is-true flag is not included and has to be read from the node.
            if (p_marked != nullptr)
                *p_marked = it.user[1] != nullptr;
            // The walk moves past the conjunct before it is returned, so the next call starts with
            // the following event.
            ev = sql_cond_iternext(cd, &it, &stack);
            return c;
        }
        return nullptr;
    }
    // Unwinds an early stop: with descend cleared each step pops one level until the entry at the
    // bottom ends the walk. After a walk that reached its end this does nothing.
    void finish()
    {
        while (ev != -1) {
            it.descend = 0;
            ev = sql_cond_iternext(cd, &it, &stack);
        }
    }
};

// Visits every node of a condition at its event 0; fn returns false to
// stop the visit.
template <class Fn>
void visit_nodes(sql_ctx_t* cd, sql_cond_t* cond, Fn fn)
{
    sql_conditer_t it;
    sql_stack_t stack;
    sql_cond_iterinit(cd, &it, &stack, cond);
    bool go = true;
    for (long ev = it.event; ev != -1; ev = sql_cond_iternext(cd, &it, &stack)) {
        if (go && ev == 0)
            go = fn(it.node);
        // After fn returns false no child is entered any more, and the remaining steps merely pop
        // the stack down to its end.
        if (!go)
            it.descend = 0;
    }
}

// ------------------------------------------------------------ constraints

// Frees n types and values made for the host (each may be NULL) and the
// two arrays.
void free_values(sql_ctx_t* cd, int n, rs_atype_t** types, rs_aval_t** values)
{
    // Each value is freed under its own type before that type is, and NULL entries are passed
    // over, so lists filled only in part can be given here.
    for (int i = 0; i < n; i++) {
        if (values[i] != nullptr)
            sql_dmf_aval_free(cd, types[i], values[i]);
        if (types[i] != nullptr)
            sql_dmf_atype_free(cd, types[i]);
    }
    sql_free(cd, types);
    sql_free(cd, values);
}

// k grows by a factor and stops at 100: beyond it the TABLE unit's default
// estimate (100 lines / k) would be no line at all, and many factors would
// wrap k.
int k_grow(int k, int factor)
{
    // The product is formed in long before it is capped: 50 with factor 5 would be 250 and becomes
    // 100.
    long r = static_cast<long>(k) * factor;
    return r > 100 ? 100 : static_cast<int>(r);
}

// Assumed selectivity of a constraint on n columns: 5 for each column of an equality, 2 for a
// range and 1, no gain, for an inequality. Two columns compared for equality give 10.
int op_factor(int h, int n)
{
    if (h == SQL_RELOP_EQUAL)
        return 5 * n;
    return h == SQL_RELOP_NOTEQUAL ? 1 : 2;
}

}  // namespace

// One constraint given to a cursor: its value and escape are constants of
// the condition (NULL: none).
struct sql_constrone_t {
    int col;
    int relop;
    const sql_typedval_t* value;
    const sql_typedval_t* escape;
};
// A record of the constraints given to one cursor, so that they can be given again without
// analysing the condition. The entries point at constants inside the condition, which must
// therefore outlive the record.
struct sql_constrkeep_t {
    sql_constrone_t* v;
    int n;
    int cap;
    int k;
    bool ok;  // every constraint could be kept
    // The values' types and values for slot 120, made at its first use.
    rs_atype_t** types;
    rs_aval_t** values;
};

namespace {

// Adds one constraint to the record, or does nothing when keep is NULL, as it is for callers that
// want no record. The array grows to 4 entries, then 8, 16 and so on. value and escape are stored
// as pointers, not copied.
void keep_constr(sql_ctx_t* cd, sql_constrkeep_t* keep, int col, int relop, const sql_typedval_t* value,
                 const sql_typedval_t* escape)
{
    if (keep == nullptr)
        return;
    if (keep->n == keep->cap) {
        keep->cap = keep->cap == 0 ? 4 : keep->cap * 2;
        sql_reallocp(cd, &keep->v, static_cast<std::size_t>(keep->cap) * sizeof(sql_constrone_t));
    }
    keep->v[keep->n++] = sql_constrone_t{col, relop, value, escape};
}

// A comparison between columns of the row and values: slot 55 for a row
// comparison, slot 54 for one column.  The new k, 0 on failure.
int constr_compare(sql_ctx_t* cd, sql_cond_t* c, tb_relcur_t* cursor, int k, sql_constrkeep_t* keep)
{
    // The first item on the left decides which side is taken as columns. Every item of that side
    // must then be a column, and the other side must have as many items with no column in them;
    // otherwise no constraint is given and k comes back unchanged.
    bool swapped = !is_column(c->lhs->expr);
    sql_item_t* colside = swapped ? c->rhs : c->lhs;
    sql_item_t* valside = swapped ? c->lhs : c->rhs;
    int n = 0;
    for (sql_item_t* i = colside; i != nullptr; i = i->next, n++)
        if (!is_column(i->expr))
            return k;
    for (sql_item_t* i = valside; i != nullptr; i = i->next)
        if (sql_expr_find(cd, i->expr, FIND_KIND, SQL_EXPR_COLUMN))
            return k;
    if (sql_itemlist_len(valside) != n)
        return k;
    // The condition kinds follow the order of the host operators. Mirroring comes before negation:
    // NOT 5 < a starts as less-than, is mirrored to greater-than and negated to less-or-equal,
    // which is a <= 5.
    int h = c->kind - SQL_COND_EQ;
    if (swapped)
        h = relop_mirror(h);
    if (c->negated)
        h = relop_negate(h);

    int* cols = sql_intarr_alloc(cd, static_cast<std::size_t>(n));
    auto* types = static_cast<rs_atype_t**>(sql_alloc(cd, sizeof(rs_atype_t*) * static_cast<std::size_t>(n)));
    auto* values = static_cast<rs_aval_t**>(sql_alloc(cd, sizeof(rs_aval_t*) * static_cast<std::size_t>(n)));
    rs_ttype_t* notypes[1] = {nullptr};
    rs_tval_t* norows[1] = {nullptr};
    // Counts the slots that were initialised. The loop's step runs before its test, so the item
    // whose evaluation failed is counted as well and free_values releases whatever it left,
    // without reading slots that were never set.
    int done = 0;
    int ok = 1;
    sql_item_t* v = valside;
    for (sql_item_t* i = colside; i != nullptr && ok; i = i->next, v = v->next, done++) {
        cols[done] = static_cast<int>(i->expr->column);
        types[done] = nullptr;
        values[done] = nullptr;
        // A value that is not known yet (a marker without value) is only typed.
        bool valuemode = !sql_expr_find(cd, v->expr, FIND_NOVALUE, 0);
        // Passing NULL for the rows asks for the type alone, in which case the value slot stays
        // NULL.
        ok = sql_expr_eval(cd, v->expr, notypes, valuemode ? norows : nullptr, &types[done],
                           valuemode ? &values[done] : nullptr, nullptr, nullptr, nullptr, 0);
    }
    if (ok) {
        int col = n;  // a single-column constraint on cols[0] when below n
        if (n > 1) {
            // A constraint on several columns is not recorded, so the whole record is given up and
            // the condition is analysed again next time.
            if (keep != nullptr)
                keep->ok = false;
            if (sql_dmf_relcur_vectorconstr(cd, cursor, n, cols, h, types, values)) {
                k = k_grow(k, op_factor(h, n));
            } else if (h != SQL_RELOP_EQUAL && h != SQL_RELOP_NOTEQUAL) {
                // Relaxed to the first column: (a, b) < (1, 2) implies a <= 1.
                if (h == SQL_RELOP_LT)
                    h = SQL_RELOP_LE;
                else if (h == SQL_RELOP_GT)
                    h = SQL_RELOP_GE;
                // Reached when the host refuses the row comparison. A range falls back to its
                // first column, which accepts a superset of the rows; for equality and inequality
                // nothing is given and k stays as it was.
                col = 0;
            }
        } else {
            col = 0;
        }
        if (col == 0) {
            sql_dmf_relcur_constr(cd, cursor, cols[0], h, types[0], values[0], nullptr, nullptr);
            k = k_grow(k, op_factor(h, 1));
            // A constant with its value is given as it is (sql_expr_eval
            // copies it); anything else is computed anew each time.
            sql_expr_t* v = valside->expr;
            if (keep != nullptr && (v == nullptr || v->kind != SQL_EXPR_CONST || v->tv == nullptr ||
                                    v->tv->type == nullptr || v->tv->value == nullptr))
                keep->ok = false;
            else
                keep_constr(cd, keep, cols[0], h, v->tv, nullptr);
        }
    } else {
        // 0 tells toconstr to stop, as an operand could not be evaluated. It cannot be mistaken
        // for an estimate, since those start at 1 and do not shrink.
        k = 0;
    }
    free_values(cd, done, types, values);
    sql_free(cd, cols);
    return k;
}

// ------------------------------------------------------------ check lists

struct checklist {
    // Parallel arrays with one entry per check, n being the number of entries that are complete in
    // all four.
    int n = 0;
    int* cols = nullptr;
    int* ops = nullptr;
    rs_atype_t** types = nullptr;
    rs_aval_t** values = nullptr;
};

// Appends one check. Type and value are copied, so the list does not depend on the condition. A
// constant or marker without a type gives NULL for both, and one without a value keeps its type.
void check_add(sql_ctx_t* cd, checklist* cl, long col, int op, const sql_typedval_t* tv)
{
    std::size_t n = static_cast<std::size_t>(cl->n) + 1;
    sql_intarr_setlast(cd, &cl->cols, n, static_cast<int>(col));
    sql_intarr_setlast(cd, &cl->ops, n, op);
    sql_reallocp(cd, &cl->types, n * sizeof(rs_atype_t*));
    sql_reallocp(cd, &cl->values, n * sizeof(rs_aval_t*));
    rs_atype_t* type = tv == nullptr || tv->type == nullptr ? nullptr : sql_dmf_atype_copy(cd, tv->type);
    cl->types[n - 1] = type;
    cl->values[n - 1] = type == nullptr || tv->value == nullptr ? nullptr : sql_dmf_aval_copy(cd, tv->type, tv->value);
    cl->n++;
}

// Adds the check of one simple predicate; false when it is not one.
bool check_pred(sql_ctx_t* cd, checklist* cl, const sql_cond_t* c)
{
    if (c->kind == SQL_COND_LIKE) {
        // A LIKE with an escape is turned down because the list has no place to carry the escape
        // character.
        if (c->escape != nullptr || c->escapetext != nullptr || !is_column(c->expr) || !is_constorparam(c->pattern))
            return false;
        check_add(cd, cl, c->expr->column, SQL_RELOP_LIKE, c->pattern->tv);
        return true;
    }
    if (!is_cmp(c->kind) || c->lhs == nullptr || c->rhs == nullptr || c->lhs->next != nullptr ||
        c->rhs->next != nullptr)
        return false;
    // The list names the column first, so a constant on the left has its operator mirrored: 10 > a
    // is stored as a < 10.
    int op = c->kind - SQL_COND_EQ;
    sql_expr_t* l = c->lhs->expr;
    sql_expr_t* r = c->rhs->expr;
    if (is_column(l) && is_constorparam(r))
        check_add(cd, cl, l->column, op, r->tv);
    else if (is_column(r) && is_constorparam(l))
        check_add(cd, cl, r->column, relop_mirror(op), l->tv);
    else
        return false;
    return true;
}

// ------------------------------------------------------------ binding and equality

// Equal rows bound for the target input: an AND chain over the target's
// own columns, each "=" to the other row's value, or IS NULL for a NULL.
sql_cond_t* bind_roweq(sql_ctx_t* cd, long target, rs_ttype_t** rowtypes, rs_tval_t** rows)
{
    // The equal-rows predicate always concerns inputs 0 and 1, so there is no other row to bind to
    // for any other target.
    if (target != 0 && target != 1) {
        sql_internalerror(cd, ANAME);
        return nullptr;
    }
    // Rows and row types are indexed by input number plus one. The other input's row is read from
    // there, while the columns made below refer to input 0, the target's own row.
    long other = 1 - target;
    rs_ttype_t* rt = rowtypes[other + 1];
    rs_tval_t* row = rows[other + 1];
    sql_cond_t* chain = nullptr;
    // Runs from the last column to the first because each new test is put in front of the chain.
    // Three columns give p0 AND (p1 AND p2), tested in column order.
    for (int i = sql_dmf_ttype_ncols(cd, rt) - 1; i >= 0; i--) {
        sql_cond_t* p;
        rs_aval_t* v = sql_dmf_tval_aval(cd, rt, row, i);
        // The row comparison treats two NULLs as equal, whereas "= NULL" would be unknown and
        // reject the match, so a NULL needs a test of its own.
        if (sql_dmf_aval_isnull(cd, sql_dmf_ttype_coltype(cd, rt, i), v)) {
            p = sql_cond_new(cd, SQL_COND_ISNULL, sql_expr_newcolumn(cd, 0, i), nullptr);
        } else {
            sql_item_t* l = sql_item_new(cd, sql_expr_newcolumn(cd, 0, i), nullptr, nullptr);
            sql_item_t* r = sql_item_new(cd, sql_expr_newconst(cd, sql_typedval_fromcol(cd, rt, i, row)), nullptr, nullptr);
            p = sql_cond_new(cd, SQL_COND_EQ, l, r);
        }
        chain = chain == nullptr ? p : sql_cond_new(cd, SQL_COND_AND, p, chain);
    }
    return chain;
}

struct bindargs {
    long target;
    const int* available;
    rs_ttype_t** rowtypes;
    rs_tval_t** rows;
    sql_colpair_t*** classes;
    sql_bindrec_t* rec;  // notes the constants made from columns, or NULL
    bool roweq;          // set when an equal-rows node was bound
};

// Builds a new predicate in which expressions have been bound for the target input, leaving c
// untouched. Subquery predicates cannot be bound, and BETWEEN must have been rewritten by
// resolution before; both end in an internal error and NULL.
sql_cond_t* bind_pred(sql_ctx_t* cd, const sql_cond_t* c, bindargs& a)
{
    auto bx = [&](sql_expr_t* e) {
        return sql_expr_bind(cd, e, a.target, a.available, a.rowtypes, a.rows, a.classes, a.rec);
    };
    sql_cond_t* n;
    switch (c->kind) {
    case SQL_COND_ROWEQ:
        a.roweq = true;
        n = bind_roweq(cd, a.target, a.rowtypes, a.rows);
        if (n == nullptr)
            return nullptr;
        break;
    case SQL_COND_INLIST:
        n = sql_cond_new(cd, c->kind, bx(c->expr), sql_ptrarr_map(cd, c->inlist, sql_invalue_copy));
        break;
    case SQL_COND_LIKE:
        n = sql_cond_new(cd, c->kind, bx(c->expr), bx(c->pattern));
        n->escape = sql_typedval_copy(cd, c->escape);
        n->escapetext = sql_strdup(cd, c->escapetext);
        break;
    case SQL_COND_ISNULL: n = sql_cond_new(cd, c->kind, bx(c->expr), nullptr); break;
    default:
        if (!is_cmp(c->kind)) {  // subquery predicates and BETWEEN
            sql_internalerror(cd, ANAME);
            return nullptr;
        }
        n = sql_cond_new(cd, c->kind,
                         sql_itemlist_bind(cd, c->lhs, a.target, a.available, a.rowtypes, a.rows, a.classes, a.rec),
                         sql_itemlist_bind(cd, c->rhs, a.target, a.available, a.rowtypes, a.rows, a.classes, a.rec));
        break;
    }
    // Both flags move to the new node. For equal rows that is the top of the AND chain, so a NOT
    // covers all the column tests together.
    n->negated = c->negated;
    n->unknowntrue = c->unknowntrue;
    return n;
}

bool typedval_same(sql_ctx_t* cd, const sql_typedval_t* a, const sql_typedval_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return sql_typedval_equal(cd, a, b) != 0;
}

// Equality of two nodes apart from their children.
bool node_same(sql_ctx_t* cd, sql_cond_t* a, sql_cond_t* b)
{
    if (a->kind != b->kind || a->negated != b->negated || a->unknowntrue != b->unknowntrue)
        return false;
    switch (a->kind) {
    // These kinds have nothing to compare beyond the kind and flags checked above. The children of
    // OR and AND are compared by the walk in sql_cond_equalnodes.
    case SQL_COND_OR:
    case SQL_COND_AND:
    case SQL_COND_ROWEQ: return true;
    case SQL_COND_INLIST: {
        if (!sql_expr_equal(cd, a->expr, b->expr))
            return false;
        // Lists must agree in length and entry by entry, so IN (1, 2) and IN (2, 1) count as
        // different.
        std::size_t n = sql_ptrarr_len(a->inlist);
        if (n != sql_ptrarr_len(b->inlist))
            return false;
        for (std::size_t i = 0; i < n; i++)
            if (!sql_invalue_equal(cd, a->inlist[i], b->inlist[i]))
                return false;
        return true;
    }
    case SQL_COND_LIKE:
        return sql_expr_equal(cd, a->expr, b->expr) && sql_expr_equal(cd, a->pattern, b->pattern) &&
               typedval_same(cd, a->escape, b->escape);
    case SQL_COND_BETWEEN:
        return sql_expr_equal(cd, a->expr, b->expr) && sql_expr_equal(cd, a->low, b->low) &&
               sql_expr_equal(cd, a->high, b->high);
    case SQL_COND_ISNULL: return sql_expr_equal(cd, a->expr, b->expr) != 0;
    case SQL_COND_SUBQ: sql_internalerror(cd, ANAME); return false;
    default:
        if (sql_itemlist_equal(cd, a->lhs, b->lhs) && sql_itemlist_equal(cd, a->rhs, b->rhs))
            return true;
        // An equality also matches with its sides exchanged, so a = b equals b = a. Other
        // operators would change their meaning and are matched in the written order alone.
        return a->kind == SQL_COND_EQ && sql_itemlist_equal(cd, a->lhs, b->rhs) &&
               sql_itemlist_equal(cd, a->rhs, b->lhs);
    }
}

// ------------------------------------------------------------ OR-to-UNION

// "column = constant" with the column written as a name or resolved.
bool is_colconst(const sql_cond_t* c, sql_expr_t** p_col, sql_typedval_t** p_const)
{
    // Only column-first comparisons of single operands qualify; 5 = a is not recognised. The
    // outputs are set on success alone, so callers must test the result before reading them.
    if (c->kind != SQL_COND_EQ || c->negated || c->unknowntrue || c->lhs == nullptr || c->rhs == nullptr ||
        c->lhs->next != nullptr || c->rhs->next != nullptr)
        return false;
    sql_expr_t* l = c->lhs->expr;
    sql_expr_t* r = c->rhs->expr;
    if (l == nullptr || (l->kind != SQL_EXPR_COLNAME && l->kind != SQL_EXPR_COLUMN) || r == nullptr ||
        r->kind != SQL_EXPR_CONST)
        return false;
    *p_col = l;
    *p_const = r->tv;
    return true;
}

bool same_column(const sql_expr_t* a, const sql_expr_t* b)
{
    // A column still held by name and a resolved one never match, even if they mean the same
    // column. Two names without a table match by name, but a name with a table does not match one
    // without.
    if (a->kind != b->kind)
        return false;
    if (a->kind == SQL_EXPR_COLUMN)
        return a->input == b->input && a->column == b->column;
    const sql_colref_t* x = a->colref;
    const sql_colref_t* y = b->colref;
    if (sql_strcmp(x->name, y->name) != 0)
        return false;
    if (x->table == nullptr || y->table == nullptr)
        return x->table == y->table;
    return sql_tabname_equal(x->table, y->table) != 0;
}

bool const_nonnull(sql_ctx_t* cd, const sql_typedval_t* tv)
{
    return tv != nullptr && tv->type != nullptr && tv->value != nullptr &&
           !sql_dmf_aval_isnull(cd, tv->type, tv->value);
}

}  // namespace

namespace {

// Gives the cursor every conjunct it can use and returns the selectivity factor k: 1 when nothing
// narrows the scan, at most 100, or 0 on failure. a = 5 AND b > 3 gives 1 * 5 * 2 = 10. keep, if
// not NULL, records the same constraints.
int toconstr(sql_ctx_t* cd, sql_cond_t* cond, tb_relcur_t* cursor, sql_constrkeep_t* keep)
{
    int k = 1;
    conjwalk w;
    w.init(cd, cond, false);
    // ORs and negated or marked ANDs are conjuncts that give no constraint:
    // a row they accept need not meet a constraint from below them.
    for (sql_cond_t* c = nullptr; k != 0 && (c = w.next(nullptr)) != nullptr;) {
        switch (c->kind) {
        case SQL_COND_SUBQ:
        case SQL_COND_BETWEEN:
        case SQL_COND_ROWEQ: sql_internalerror(cd, ANAME); break;
        case SQL_COND_OR:
        case SQL_COND_AND:
        case SQL_COND_INLIST: break;
        case SQL_COND_ISNULL:
            // A marked predicate is not given to the cursor, which would drop the rows on which it
            // is unknown although the condition accepts them. The same test guards LIKE and the
            // comparisons below.
            if (!c->unknowntrue && is_column(c->expr)) {
                sql_dmf_relcur_constr(cd, cursor, static_cast<int>(c->expr->column),
                                      c->negated ? SQL_RELOP_ISNOTNULL : SQL_RELOP_ISNULL, nullptr, nullptr, nullptr,
                                      nullptr);
                keep_constr(cd, keep, static_cast<int>(c->expr->column),
                            c->negated ? SQL_RELOP_ISNOTNULL : SQL_RELOP_ISNULL, nullptr, nullptr);
                // IS NOT NULL is passed on too but does not raise k, being assumed to exclude few
                // rows.
                if (!c->negated)
                    k = k_grow(k, 5);
            }
            break;
        case SQL_COND_LIKE:
            if (!c->negated && !c->unknowntrue && is_column(c->expr) && is_constorparam(c->pattern) &&
                c->pattern->tv != nullptr) {
                sql_dmf_relcur_constr(cd, cursor, static_cast<int>(c->expr->column), SQL_RELOP_LIKE,
                                      c->pattern->tv->type, c->pattern->tv->value,
                                      c->escape == nullptr ? nullptr : c->escape->type,
                                      c->escape == nullptr ? nullptr : c->escape->value);
                // A pattern from a parameter can have another value at the next execution, so the
                // record is not kept.
                if (keep != nullptr && c->pattern->kind != SQL_EXPR_CONST)
                    keep->ok = false;
                keep_constr(cd, keep, static_cast<int>(c->expr->column), SQL_RELOP_LIKE, c->pattern->tv,
                            c->escape);
                k = k_grow(k, 5);
            }
            break;
        default:
            if (!c->unknowntrue)
                k = constr_compare(cd, c, cursor, k, keep);
            break;
        }
    }
    // The loop also stops when k becomes 0, which leaves the walk unfinished.
    w.finish();
    return k;
}

}  // namespace

int sql_cond_toconstr(sql_ctx_t* cd, sql_cond_t* cond, tb_relcur_t* cursor)
{
    return toconstr(cd, cond, cursor, nullptr);
}

// Like sql_cond_toconstr, and additionally makes a record for sql_constrkeep_apply. *p_keep is
// NULL on failure, but also when some constraint could not be recorded; the returned k is still
// right then, and the caller merely has to analyse the condition again next time.
int sql_cond_toconstrkeep(sql_ctx_t* cd, sql_cond_t* cond, tb_relcur_t* cursor, sql_constrkeep_t** p_keep)
{
    auto* keep = static_cast<sql_constrkeep_t*>(sql_alloc(cd, sizeof(sql_constrkeep_t)));
    *keep = sql_constrkeep_t{nullptr, 0, 0, 0, true, nullptr, nullptr};
    int k = toconstr(cd, cond, cursor, keep);
    keep->k = k;
    if (k == 0 || !keep->ok) {
        sql_constrkeep_free(cd, keep);
        keep = nullptr;
    }
    *p_keep = keep;
    return k;
}

// Gives the recorded constraints to a cursor in their original order and returns the k found at
// that time. Types and values are read through the condition's constants, so values assigned to
// them since then are used.
int sql_constrkeep_apply(sql_ctx_t* cd, const sql_constrkeep_t* keep, tb_relcur_t* cursor)
{
    for (int i = 0; i < keep->n; i++) {
        const sql_constrone_t& c = keep->v[i];
        sql_dmf_relcur_constr(cd, cursor, c.col, c.relop, c.value == nullptr ? nullptr : c.value->type,
                              c.value == nullptr ? nullptr : c.value->value,
                              c.escape == nullptr ? nullptr : c.escape->type,
                              c.escape == nullptr ? nullptr : c.escape->value);
    }
    return keep->k;
}

int sql_constrkeep_renew(sql_ctx_t* cd, sql_constrkeep_t* keep, tb_relcur_t* cursor)
{
    // 0 means that the values were not renewed. It is returned when the host has no such function
    // or there is nothing to renew, and below when some constraint is not one plain value.
    if (cd->sys->dmf->relcur_renewvalues == nullptr || keep->n == 0)
        return 0;
    // The arrays are allocated after every entry has passed the test below, so their presence also
    // records that the test need not be repeated.
    if (keep->types == nullptr) {
        // Every constraint a value, none with an escape: else the host's
        // constraint calls are not one per value.
        for (int i = 0; i < keep->n; i++)
            if (keep->v[i].value == nullptr || keep->v[i].escape != nullptr)
                return 0;
        auto size = static_cast<std::size_t>(keep->n);
        keep->types = static_cast<rs_atype_t**>(sql_alloc(cd, size * sizeof(rs_atype_t*)));
        keep->values = static_cast<rs_aval_t**>(sql_alloc(cd, size * sizeof(rs_aval_t*)));
    }
    // The kept constants take their new values in place, so the pointers
    // are read again each time.
    for (int i = 0; i < keep->n; i++) {
        keep->types[i] = keep->v[i].value->type;
        keep->values[i] = keep->v[i].value->value;
    }
    return sql_dmf_relcur_renewvalues(cd, cursor, cd->trans, keep->n, keep->types, keep->values);
}

// Frees the record and its arrays. The types and values they point at belong to the condition and
// are left alone.
void sql_constrkeep_free(sql_ctx_t* cd, sql_constrkeep_t* keep)
{
    if (keep == nullptr)
        return;
    sql_free(cd, keep->types);
    sql_free(cd, keep->values);
    sql_free(cd, keep->v);
    sql_free(cd, keep);
}

// Turns a condition into a list of simple checks joined by AND. A flagged node, an OR or any
// predicate check_pred turns down raises error 56 and returns 0. On success the caller owns the
// arrays and gives them back to sql_cond_freecheckvalues.
int sql_cond_tocheckvalues(sql_ctx_t* cd, sql_cond_t* cond, int* p_n, int** p_cols, int** p_ops,
                           rs_atype_t*** p_types, rs_aval_t*** p_values)
{
    checklist cl;
    bool ok = true;
    visit_nodes(cd, cond, [&](sql_cond_t* c) {
        if (c->negated || c->unknowntrue)
            ok = false;
        else if (c->kind != SQL_COND_AND)
            ok = check_pred(cd, &cl, c);
        return ok;
    });
    if (!ok) {
        sql_cond_freecheckvalues(cd, cl.n, cl.cols, cl.ops, cl.types, cl.values);
        sql_error(cd, nullptr, 56);
        // The list is emptied after it is freed, so that the outputs set below are a count of 0
        // and NULL arrays on failure and not pointers to freed memory.
        cl = checklist();
    }
    *p_n = cl.n;
    *p_cols = cl.cols;
    *p_ops = cl.ops;
    *p_types = cl.types;
    *p_values = cl.values;
    return ok ? 1 : 0;
}

void sql_cond_freecheckvalues(sql_ctx_t* cd, int n, int* cols, int* ops, rs_atype_t** types, rs_aval_t** values)
{
    free_values(cd, n, types, values);
    sql_free(cd, cols);
    sql_free(cd, ops);
}

int sql_cond_usesinput(sql_ctx_t* cd, sql_cond_t* cond, long target, const int* available,
                       sql_colpair_t*** classes, long limit)
{
    auto avail = [available](long i) { return available == nullptr || available[i] != 0; };
    // 2 means nothing learned yet, 1 that the target is used and 0 that something needed is not
    // available. A 2 from an expression leaves b alone, and a 0 ends the search, so it cannot be
    // overwritten by a later 1.
    int b = 2;
    visit_nodes(cd, cond, [&](sql_cond_t* c) {
        int r = 2;
        if (c->kind == SQL_COND_SUBQ) {
            r = 0;
        } else if (c->kind == SQL_COND_ROWEQ) {
            // Equal rows can be bound to one of the two inputs once the other's row is at hand.
            // For any other target they say nothing if both inputs are available and rule the
            // condition out if not.
            if (target == 0 || target == 1)
                r = avail(1 - target) ? 1 : 0;
            else
                r = avail(0) && avail(1) ? 2 : 0;
        }
        if (r != 2)
            b = r;
        for (sql_expr_t* e = sql_cond_nextexpr(c, nullptr); e != nullptr && b != 0; e = sql_cond_nextexpr(c, e)) {
            r = sql_expr_inputuse(cd, e, target, available, classes, limit);
            if (r != 2)
                b = r;
        }
        return b != 0;
    });
    // Both other outcomes give 0: a condition that needs an unavailable input, and one that does
    // not mention the target at all.
    return b == 1;
}

// Binds a whole condition into a new tree the caller owns. No record of the constants made from
// columns is asked for here; sql_cond_forinputkeep does that with the same bind_pred.
sql_cond_t* sql_cond_bind(sql_ctx_t* cd, sql_cond_t* cond, long target, const int* available,
                          rs_ttype_t** rowtypes, rs_tval_t** rows, sql_colpair_t*** classes)
{
    bindargs a{target, available, rowtypes, rows, classes, nullptr, false};
    return copy_with(cd, cond, [cd, &a](const sql_cond_t* c) { return bind_pred(cd, c, a); });
}

// True for an unnegated = whose operand pairs each name the same column of the same input, as a =
// a or (a, b) = (a, b). Binding can produce these when both sides are mapped to one column.
int sql_cond_istrivial(const sql_cond_t* node)
{
    if (node == nullptr || node->kind != SQL_COND_EQ || node->negated)
        return 0;
    const sql_item_t* l = node->lhs;
    const sql_item_t* r = node->rhs;
    for (; l != nullptr && r != nullptr; l = l->next, r = r->next)
        if (!is_column(l->expr) || !is_column(r->expr) || l->expr->input != r->expr->input ||
            l->expr->column != r->expr->column)
            return 0;
    return l == nullptr && r == nullptr;
}

// Looks for node among the conjuncts of cond by sql_cond_equal, so a = b is found when the
// condition holds b = a. Conjuncts below a marked AND are not searched.
int sql_cond_hasequiv(sql_ctx_t* cd, sql_cond_t* cond, sql_cond_t* node)
{
    conjwalk w;
    w.init(cd, cond, false);
    int found = 0;
    for (sql_cond_t* c = nullptr; !found && (c = w.next(nullptr)) != nullptr;)
        found = sql_cond_equal(cd, c, node);
    w.finish();
    return found;
}

// Collects the conjuncts that can be tested on the target's rows, given the available inputs, as a
// new AND chain bound to their current rows. Trivial equalities and repetitions of conjuncts
// already taken are dropped. Each one is put in front, so the chain runs opposite to the walk.
// NULL means that there is nothing to test.
sql_cond_t* sql_cond_forinput(sql_ctx_t* cd, sql_cond_t* cond, long target, const int* available,
                              rs_ttype_t** rowtypes, rs_tval_t** rows, sql_colpair_t*** classes, long limit)
{
    sql_cond_t* result = nullptr;
    conjwalk w;
    w.init(cd, cond, true);
    int marked = 0;
    for (sql_cond_t* c = nullptr; (c = w.next(&marked)) != nullptr;) {
        if (!sql_cond_usesinput(cd, c, target, available, classes, limit))
            continue;
        sql_cond_t* b = sql_cond_bind(cd, c, target, available, rowtypes, rows, classes);
        if (sql_cond_istrivial(b) || (result != nullptr && sql_cond_hasequiv(cd, result, b))) {
            sql_cond_free(cd, b);
            continue;
        }
        // The marked AND itself is not rebuilt, so its mark moves to each conjunct. The result is
        // the same: an AND is unknown just when no side is false, and each unknown side then
        // counts as true.
        if (marked)
            b->unknowntrue = 1;
        result = result == nullptr ? b : sql_cond_new(cd, SQL_COND_AND, b, result);
    }
    return result;
}

// Notes that the constant tv was made from column col of rows[row], so that its value can be
// refreshed later. The row type is left NULL and filled in by sql_cond_forinputkeep when all
// conjuncts have been bound.
void sql_bindrec_add(sql_ctx_t* cd, sql_bindrec_t* rec, sql_typedval_t* tv, int row, int col)
{
    if (rec->n == rec->cap) {
        rec->cap = rec->cap == 0 ? 4 : rec->cap * 2;
        sql_reallocp(cd, &rec->v, static_cast<std::size_t>(rec->cap) * sizeof(sql_bindsrc_t));
    }
    rec->v[rec->n++] = sql_bindsrc_t{tv, nullptr, row, col};
}

// Builds a condition like that of sql_cond_forinput, plus what is needed to reuse it for later
// rows: the source of each constant and the list of conjuncts. Repeated conjuncts stay because
// other rows may make them differ. NULL is returned when no conjunct applies or the condition
// cannot be reused.
sql_condkeep_t* sql_cond_forinputkeep(sql_ctx_t* cd, sql_cond_t* cond, long target, const int* available,
                                      rs_ttype_t** rowtypes, rs_tval_t** rows, sql_colpair_t*** classes,
                                      long limit)
{
    auto* keep = static_cast<sql_condkeep_t*>(sql_alloc(cd, sizeof(sql_condkeep_t)));
    std::memset(keep, 0, sizeof *keep);
    bindargs a{target, available, rowtypes, rows, classes, &keep->src, false};
    conjwalk w;
    w.init(cd, cond, true);
    int marked = 0;
    // The same steps as sql_cond_forinput; only the equal conjuncts stay.
    for (sql_cond_t* c = nullptr; (c = w.next(&marked)) != nullptr;) {
        if (!sql_cond_usesinput(cd, c, target, available, classes, limit))
            continue;
        int before = keep->src.n;
        sql_cond_t* b = copy_with(cd, c, [cd, &a](const sql_cond_t* x) { return bind_pred(cd, x, a); });
        if (sql_cond_istrivial(b)) {
            // Records made while binding the dropped conjunct are taken back, as they point at
            // constants that are freed on the next line.
            keep->src.n = before;
            sql_cond_free(cd, b);
            continue;
        }
        if (marked)
            b->unknowntrue = 1;
        keep->cond = keep->cond == nullptr ? b : sql_cond_new(cd, SQL_COND_AND, b, keep->cond);
        sql_reallocp(cd, &keep->conj, static_cast<std::size_t>(keep->nconj + 1) * sizeof(sql_cond_t*));
        keep->conj[keep->nconj++] = b;
    }
    // An equal-rows predicate is bound to = or IS NULL depending on which values are NULL, so its
    // shape changes with the row and new values alone cannot adapt it.
    if (keep->cond == nullptr || a.roweq) {
        sql_condkeep_free(cd, keep, 1);
        return nullptr;
    }
    for (int i = 0; i < keep->src.n; i++)
        keep->src.v[i].rowtype = rowtypes[keep->src.v[i].row];
    // A fresh number for each kept condition lets sql_cond_takevalueskept recognise it again
    // without relying on its address, which could be reused after a free.
    keep->cond->keepid = ++cd->sys->lastkeepid;
    return keep;
}

// Row types are compared by pointer. A kept condition may take values just from rows of the very
// types its constants were made from; for others the caller has to bind anew.
int sql_condkeep_fits(const sql_condkeep_t* keep, rs_ttype_t** rowtypes)
{
    for (int i = 0; i < keep->src.n; i++)
        if (rowtypes[keep->src.v[i].row] != keep->src.v[i].rowtype)
            return 0;
    return 1;
}

// Brings the constants up to the current rows. Returns 0 when no value changed, 1 when new values
// were taken and -1 when two conjuncts have become equal, so that a fresh bind would give a
// shorter condition. The new values are in place in the last case too.
int sql_condkeep_assign(sql_ctx_t* cd, sql_condkeep_t* keep, rs_ttype_t** rowtypes, rs_tval_t** rows)
{
    int i = 0;
    for (; i < keep->src.n; i++) {
        const sql_bindsrc_t& s = keep->src.v[i];
        // A typed value on the stack that borrows the row's value for the comparison; it is not
        // freed.
        sql_typedval_t now{s.tv->type, sql_dmf_tval_aval(cd, rowtypes[s.row], rows[s.row], s.col)};
        if (!sql_typedval_equal(cd, s.tv, &now))
            break;
    }
    if (i == keep->src.n)
        return 0;
    // Every value is taken, as a new bind would copy them all.
    for (i = 0; i < keep->src.n; i++) {
        const sql_bindsrc_t& s = keep->src.v[i];
        rs_aval_t* v = sql_dmf_tval_aval(cd, rowtypes[s.row], rows[s.row], s.col);
        if (s.tv->value != nullptr)
            sql_dmf_aval_free(cd, s.tv->type, s.tv->value);
        s.tv->value = sql_dmf_aval_copy(cd, s.tv->type, v);
    }
    // Each conjunct is compared with all before it. With x = 3 and x = 4 bound from two columns, a
    // row in which both columns hold 3 makes the pair equal.
    for (int j = 1; j < keep->nconj; j++)
        for (int k = 0; k < j; k++)
            if (sql_cond_equal(cd, keep->conj[k], keep->conj[j]))
                return -1;
    return 1;
}

// With freecond 0 the condition survives and the caller goes on owning it. The arrays are freed
// either way; they merely point into the condition.
void sql_condkeep_free(sql_ctx_t* cd, sql_condkeep_t* keep, int freecond)
{
    if (keep == nullptr)
        return;
    if (freecond)
        sql_cond_free(cd, keep->cond);
    sql_free(cd, keep->src.v);
    sql_free(cd, keep->conj);
    sql_free(cd, keep);
}

// Compares two trees node by node with two walks in step, without allowing for exchanged children.
// Returns 1 when both are NULL and 0 when one is.
int sql_cond_equalnodes(sql_ctx_t* cd, sql_cond_t* a, sql_cond_t* b)
{
    sql_conditer_t ia, ib;
    sql_stack_t sa, sb;
    sql_cond_iterinit(cd, &ia, &sa, a);
    sql_cond_iterinit(cd, &ib, &sb, b);
    long ea = ia.event;
    long eb = ib.event;
    // While the nodes agree both walks take the same steps.
    bool eq = (ea == -1) == (eb == -1);
    while (ea != -1 || eb != -1) {
        if (eq && (ea != eb || (ea == 0 && !node_same(cd, ia.node, ib.node))))
            eq = false;
        if (ea != -1) {
            // After the first difference both walks stop descending and unwind separately, each to
            // its own end.
            if (!eq)
                ia.descend = 0;
            ea = sql_cond_iternext(cd, &ia, &sa);
        }
        if (eb != -1) {
            if (!eq)
                ib.descend = 0;
            eb = sql_cond_iternext(cd, &ib, &sb);
        }
    }
    return eq ? 1 : 0;
}

int sql_cond_equal(sql_ctx_t* cd, sql_cond_t* a, sql_cond_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (sql_cond_equalnodes(cd, a, b))
        return 1;
    // A top AND may also match with its sides exchanged, so p AND q equals q AND p. Below that the
    // order counts again: p AND (q AND r) does not equal p AND (r AND q).
    return a->kind == SQL_COND_AND && b->kind == SQL_COND_AND && a->negated == b->negated &&
           a->unknowntrue == b->unknowntrue && sql_cond_equalnodes(cd, a->left, b->right) &&
           sql_cond_equalnodes(cd, a->right, b->left);
}

namespace {

// Deeper trees are left to the plain copy.
constexpr int TAKEVALUES_DEPTH = 64;

// typesknown: the two constants' types passed the checks below before
// and have not changed since (sql_cond_takevalueskept).
bool expr_takevalues(sql_ctx_t* cd, sql_expr_t* d, sql_expr_t* s, bool typesknown)
{
    if (d == nullptr || s == nullptr)
        return d == s;
    if (d->kind != s->kind)
        return false;
    switch (d->kind) {
    case SQL_EXPR_COLUMN: return d->input == s->input && d->column == s->column;
    // Parameters match when both share one typed value, which then needs no copying as both see
    // the same value.
    case SQL_EXPR_PARAM: return d->tv == s->tv;
    case SQL_EXPR_CONST: {
        sql_typedval_t* a = d->tv;
        sql_typedval_t* b = s->tv;
        if (a == nullptr || b == nullptr || a->type == nullptr || b->type == nullptr || a->value == nullptr ||
            b->value == nullptr)
            return false;
        // The kept constant keeps its type, so the new value must fit it
        // exactly: the same class and flags, and the stored value equal
        // to the sent one.  Character values take the plain copy, since
        // the blank rules of CHAR and VARCHAR differ and the types are
        // not told apart here.
        if (!typesknown &&
            (sql_dmf_atype_ischar(cd, a->type) || sql_dmf_atype_ischar(cd, b->type) ||
            !sql_dmf_atype_assigncompatible(cd, a->type, b->type) ||
            !sql_dmf_atype_assigncompatible(cd, b->type, a->type) ||
            sql_dmf_atype_nullallowed(cd, a->type) != sql_dmf_atype_nullallowed(cd, b->type) ||
            sql_dmf_atype_ispseudo(cd, a->type) != sql_dmf_atype_ispseudo(cd, b->type)))
            return false;
        // The value is converted into the kept constant and then compared with the source, because
        // a conversion may succeed and still change it, as by rounding. A false result can come
        // after the constant was overwritten.
        if (!sql_dmf_aval_assign(cd, a->type, a->value, b->type, b->value, nullptr))
            return false;
        int na = sql_dmf_aval_isnull(cd, a->type, a->value);
        if (na != sql_dmf_aval_isnull(cd, b->type, b->value))
            return false;
        return na || sql_dmf_aval_cmp(cd, a->type, a->value, b->type, b->value, SQL_RELOP_EQUAL) != 0;
    }
    default: return false;
    }
}

// Lists match item by item to the same length. Items with a condition or a name are refused, as
// just their expressions are handled here.
bool items_takevalues(sql_ctx_t* cd, sql_item_t* d, sql_item_t* s, bool typesknown)
{
    for (; d != nullptr && s != nullptr; d = d->next, s = s->next)
        if (d->cond != nullptr || s->cond != nullptr || d->name != nullptr || s->name != nullptr ||
            !expr_takevalues(cd, d->expr, s->expr, typesknown))
            return false;
    return d == nullptr && s == nullptr;
}

// Walks both trees by recursion, bounded by TAKEVALUES_DEPTH, and requires the same shape, kinds
// and flags in the same order. Just AND, OR, IS NULL and comparisons are handled; other kinds
// return false and leave the caller to make a plain copy.
bool cond_takevalues(sql_ctx_t* cd, sql_cond_t* d, sql_cond_t* s, int depth, bool tk)
{
    if (d == nullptr || s == nullptr || depth > TAKEVALUES_DEPTH)
        return false;
    if (d->kind != s->kind || d->negated != s->negated || d->unknowntrue != s->unknowntrue)
        return false;
    if (is_bool(d->kind))
        return cond_takevalues(cd, d->left, s->left, depth + 1, tk) &&
               cond_takevalues(cd, d->right, s->right, depth + 1, tk);
    if (d->kind == SQL_COND_ISNULL)
        return expr_takevalues(cd, d->expr, s->expr, tk);
    if (is_cmp(d->kind))
        return items_takevalues(cd, d->lhs, s->lhs, tk) && items_takevalues(cd, d->rhs, s->rhs, tk);
    return false;
}

}  // namespace

// Copies the constants of src into dst without rebuilding it, when both have the same structure.
// On 0 some constants of dst may already hold new values, so dst must be replaced and not used
// further.
int sql_cond_takevalues(sql_ctx_t* cd, sql_cond_t* dst, sql_cond_t* src)
{
    return cond_takevalues(cd, dst, src, 0, false) ? 1 : 0;
}

// As sql_cond_takevalues, but *p_takenid remembers the kept condition whose values dst took last,
// which lets the type checks be skipped when the same one comes again. The caller must keep one
// such id for each dst and set it to 0 when dst is replaced.
int sql_cond_takevalueskept(sql_ctx_t* cd, sql_cond_t* dst, sql_cond_t* src, long* p_takenid)
{
    // A kept condition's types stay while it lives (only its values are
    // assigned), and its keepid is never given out again; the structure
    // is walked all the same.
    bool tk = cd->sys->keepconds && src != nullptr && src->keepid != 0 && src->keepid == *p_takenid;
    bool ok = cond_takevalues(cd, dst, src, 0, tk);
    *p_takenid = ok && src->keepid != 0 ? src->keepid : 0;
    return ok ? 1 : 0;
}

int sql_invalue_equal(sql_ctx_t* cd, const sql_invalue_t* a, const sql_invalue_t* b)
{
    return (a->isparam != 0) == (b->isparam != 0) && typedval_same(cd, a->tv, b->tv);
}

// Finds column equalities that link two different inputs. With test 0 the result is a
// NULL-terminated array of them, or NULL for none; with test set the search stops at the first,
// and cond itself is returned merely as a sign that there is one.
void* sql_cond_colequalities(sql_ctx_t* cd, sql_cond_t* cond, const int* available, sql_colpair_t*** classes,
                             int test)
{
    // The highest input named in any class. The flags array below must reach that far, because the
    // mapping may look up any member of a class.
    long classmax = -1;
    for (sql_colpair_t*** c = classes; c != nullptr && *c != nullptr; c++)
        for (sql_colpair_t** m = *c; *m != nullptr; m++)
            classmax = (*m)->input > classmax ? (*m)->input : classmax;
    sql_colequal_t** result = nullptr;
    bool usable_found = false;
    conjwalk w;
    w.init(cd, cond, false);
    for (sql_cond_t* c = nullptr; !usable_found && (c = w.next(nullptr)) != nullptr;) {
        // A marked "=" also lets rows through where a side is NULL: not an equality.
        if (c->kind != SQL_COND_EQ || c->negated || c->unknowntrue)
            continue;
        for (sql_item_t *l = c->lhs, *r = c->rhs; l != nullptr && r != nullptr && !usable_found;
             l = l->next, r = r->next) {
            if (test && l->expr != nullptr && r->expr != nullptr && l->expr->kind == SQL_EXPR_COLNAME &&
                r->expr->kind == SQL_EXPR_COLNAME) {
                // In test mode two unresolved column names are taken as a usable equality, since
                // their inputs are not known yet.
                usable_found = true;
                break;
            }
            // Input 0 is passed over. The others are numbered from 1 in expressions, hence the
            // subtraction before they index available and the classes.
            if (!is_column(l->expr) || !is_column(r->expr) || l->expr->input == 0 || r->expr->input == 0)
                continue;
            long li = l->expr->input - 1, lc = l->expr->column;
            long ri = r->expr->input - 1, rc = r->expr->column;
            sql_expr_equivcol(&li, &lc, -1, available, classes);
            // The right side is mapped with the left side's input counted as
            // unavailable, so that it moves to an equal column elsewhere.
            long size = li > ri ? li : ri;
            // With inputs 1 and 3 and a highest class input of 2 the array gets 4 entries.
            // available, when given, must have at least as many.
            size = (size > classmax ? size : classmax) + 1;
            int* flags = sql_intarr_alloc(cd, static_cast<std::size_t>(size));
            for (long i = 0; i < size; i++)
                flags[i] = available == nullptr ? 1 : available[i];
            flags[li] = 0;
            sql_expr_equivcol(&ri, &rc, -1, flags, classes);
            sql_free(cd, flags);
            // An equality within one input links nothing, and one with an input that is not
            // available cannot be used.
            if (li == ri || (available != nullptr && (available[li] == 0 || available[ri] == 0)))
                continue;
            if (test) {
                usable_found = true;
                break;
            }
            auto* e = static_cast<sql_colequal_t*>(sql_alloc(cd, sizeof(sql_colequal_t)));
            *e = {li, lc, ri, rc};
            sql_ptrarr_append(cd, &result, e);
        }
    }
    w.finish();
    if (test)
        return usable_found ? cond : nullptr;
    return result;
}

sql_colpair_t* sql_cond_newcolpair(sql_ctx_t* cd, long input, long column)
{
    auto* p = static_cast<sql_colpair_t*>(sql_alloc(cd, sizeof(sql_colpair_t)));
    p->input = input;
    p->column = column;
    return p;
}

// Groups columns known to be equal into classes, taking one equality at a time: it joins two
// classes, extends one or starts a new one. From a = b, c = d and b = c the first two give {a, b}
// and {c, d}, and the third merges them into {a, b, c, d}. No equalities give NULL.
sql_colpair_t*** sql_cond_eqclasses(sql_ctx_t* cd, sql_colequal_t** equalities)
{
    sql_colpair_t*** classes = nullptr;
    auto find = [&classes](long input, long column) -> long {
        for (long i = 0; classes != nullptr && classes[i] != nullptr; i++)
            for (sql_colpair_t** m = classes[i]; *m != nullptr; m++)
                if ((*m)->input == input && (*m)->column == column)
                    return i;
        return -1;
    };
    for (sql_colequal_t** e = equalities; e != nullptr && *e != nullptr; e++) {
        const sql_colequal_t* q = *e;
        long ca = find(q->linput, q->lcolumn);
        long cb = find(q->rinput, q->rcolumn);
        if (ca >= 0 && cb >= 0) {
            if (ca == cb)
                continue;
            long lo = ca < cb ? ca : cb;
            long hi = ca < cb ? cb : ca;
            for (sql_colpair_t** m = classes[hi]; *m != nullptr; m++)
                sql_ptrarr_append(cd, &classes[lo], *m);
            // Just the array is freed; its pairs now belong to the lower class.
            sql_free(cd, classes[hi]);
            std::size_t last = sql_ptrarr_len(classes) - 1;
            // The last class fills the gap, so the list stays free of holes and ends at the first
            // NULL. When hi is itself the last, this merely clears it.
            classes[hi] = classes[last];
            classes[last] = nullptr;
        } else if (ca >= 0) {
            sql_ptrarr_append(cd, &classes[ca], sql_cond_newcolpair(cd, q->rinput, q->rcolumn));
        } else if (cb >= 0) {
            sql_ptrarr_append(cd, &classes[cb], sql_cond_newcolpair(cd, q->linput, q->lcolumn));
        } else {
            sql_colpair_t** cls = sql_ptrarr_new1(cd, sql_cond_newcolpair(cd, q->linput, q->lcolumn));
            sql_ptrarr_append(cd, &cls, sql_cond_newcolpair(cd, q->rinput, q->rcolumn));
            sql_ptrarr_append(cd, &classes, cls);
        }
    }
    return classes;
}

// Moves negation down to the predicates in place: NOT (a AND (b OR c)) becomes NOT a OR (NOT b AND
// NOT c). A node marked unknown-is-true is an internal error, since its flag applies after the
// negation and could not be moved with it.
void sql_cond_pushnot(sql_ctx_t* cd, sql_cond_t* cond)
{
    visit_nodes(cd, cond, [&](sql_cond_t* c) {
        if (c->unknowntrue) {
            sql_internalerror(cd, ANAME);
            return false;
        }
        if (is_bool(c->kind) && c->negated) {
            // De Morgan: the walk then reaches the children with their
            // negation toggled and pushes it further down.
            c->negated = 0;
            c->kind = c->kind == SQL_COND_AND ? SQL_COND_OR : SQL_COND_AND;
            c->left->negated = !c->left->negated;
            c->right->negated = !c->right->negated;
        }
        return true;
    });
}

// A cost measure for sql_cond_distribute: 1, plus 3 for each OR and 1 for each AND. a OR (b AND c)
// gives 1 + 3 + 1 = 5. Negated nodes count like others; marked ones are an internal error.
long sql_cond_orsize(sql_ctx_t* cd, sql_cond_t* cond)
{
    long size = 1;
    visit_nodes(cd, cond, [&](sql_cond_t* c) {
        if (c->unknowntrue) {
            sql_internalerror(cd, ANAME);
            return false;
        }
        // An OR counts at each of its three walk events.
        size += c->kind == SQL_COND_OR ? 3 : c->kind == SQL_COND_AND ? 1 : 0;
        return true;
    });
    return size;
}

// Lifts plain ORs above ANDs in place, pass after pass, until nothing changes or the budget allows
// no more, and returns what is left of the budget. Every rewrite costs at least 1 and must cost
// less than the budget, so the loop ends and a positive budget stays positive.
long sql_cond_distribute(sql_ctx_t* cd, sql_cond_t* cond, long budget)
{
    for (bool changed = true; changed;) {
        changed = false;
        sql_conditer_t it;
        sql_stack_t stack;
        sql_cond_iterinit(cd, &it, &stack, cond);
        for (long ev = it.event; ev != -1; ev = sql_cond_iternext(cd, &it, &stack)) {
            sql_cond_t* n = it.node;
            if (ev != 0)
                continue;
            if (n->unknowntrue) {
                // A marked subtree is left exactly as it is.
                it.descend = 0;
                continue;
            }
            if (n->kind != SQL_COND_AND)
                continue;
            sql_cond_t* l = n->left;
            sql_cond_t* r = n->right;
            long size;
            if (is_plainor(l) && (size = sql_cond_orsize(cd, l->right)) < budget) {
                // AND(OR(a, b), r) -> OR(AND(a, r), AND(b, copy of r)); l becomes AND(a, r)
                sql_cond_t* second = sql_cond_new(cd, SQL_COND_AND, l->right, sql_cond_copy(cd, r));
                // The old OR node is reused for the first half and keeps a as its left side.
                // l->right was taken over by the second half above, so it can be overwritten now,
                // and r has one owner since the other half got a copy.
                l->kind = SQL_COND_AND;
                l->right = r;
                n->kind = SQL_COND_OR;
                n->right = second;
            } else if (is_plainor(r) && (size = sql_cond_orsize(cd, r->left)) < budget) {
                // AND(l, OR(a, b)) -> OR(AND(copy of l, a), AND(l, b)); r becomes AND(l, b)
                sql_cond_t* first = sql_cond_new(cd, SQL_COND_AND, sql_cond_copy(cd, l), r->left);
                r->kind = SQL_COND_AND;
                r->left = l;
                n->kind = SQL_COND_OR;
                n->left = first;
            } else {
                continue;
            }
            budget -= size;
            // New ANDs can have an OR beneath them again, so another pass over the whole condition
            // is needed.
            changed = true;
        }
    }
    return budget;
}

// Tries the distribution on a copy and tells whether the top becomes a plain OR, which is what
// sql_cond_splitor needs. cond is not changed.
int sql_cond_splittable(sql_ctx_t* cd, sql_cond_t* cond, long budget)
{
    if (cond == nullptr)
        return 0;
    sql_cond_t* copy = sql_cond_copy(cd, cond);
    (void)sql_cond_distribute(cd, copy, budget);
    int r = is_plainor(copy) ? 1 : 0;
    sql_cond_free(cd, copy);
    return r;
}

// Tells whether no row can satisfy both conditions, proved by a conjunct in each that sets the
// same column equal to different constants: a = 1 AND x against a = 2 AND y. 0 means that no such
// pair was found, not that the conditions overlap. NULL constants prove nothing and are passed
// over.
int sql_cond_exclusive(sql_ctx_t* cd, sql_cond_t* d1, sql_cond_t* d2)
{
    int found = 0;
    conjwalk w1;
    w1.init(cd, d1, false);
    for (sql_cond_t* c1 = nullptr; !found && (c1 = w1.next(nullptr)) != nullptr;) {
        sql_expr_t* col1;
        sql_typedval_t* k1;
        if (!is_colconst(c1, &col1, &k1) || !const_nonnull(cd, k1))
            continue;
        conjwalk w2;
        w2.init(cd, d2, false);
        for (sql_cond_t* c2 = nullptr; !found && (c2 = w2.next(nullptr)) != nullptr;) {
            sql_expr_t* col2;
            sql_typedval_t* k2;
            found = is_colconst(c2, &col2, &k2) && same_column(col1, col2) && const_nonnull(cd, k2) &&
                    sql_dmf_aval_cmp(cd, k1->type, k1->value, k2->type, k2->value, SQL_RELOP_NOTEQUAL);
        }
        w2.finish();
    }
    w1.finish();
    return found;
}

// Takes one disjunct out of a plain OR and returns it, leaving the rest in *p_cond, so that the
// two can be run as separate queries whose results share no row. NULL means that there is nothing
// to split.
sql_cond_t* sql_cond_splitor(sql_ctx_t* cd, sql_cond_t** p_cond)
{
    if (!is_plainor(*p_cond))
        return nullptr;
    // Follows plain ORs down, left side first, to one with no plain OR directly below. link is the
    // pointer that leads to it, so it can be cut out the same way at the root and further down.
    sql_cond_t** link = p_cond;
    for (;;) {
        sql_cond_t* n = *link;
        if (is_plainor(n->left))
            link = &n->left;
        else if (is_plainor(n->right))
            link = &n->right;
        else
            break;
    }
    sql_cond_t* p = *link;
    *link = p->right;
    // Exclusive against the whole rest, not only p's right child: below the
    // root the rest has other disjuncts that p's left child may overlap.
    if (sql_cond_exclusive(cd, p->left, *p_cond)) {
        // When the disjunct and the rest exclude each other no extra test is needed. Its OR node
        // is freed, as nothing refers to it any more.
        sql_cond_t* half = p->left;
        sql_free(cd, p);
        return half;
    }
    sql_cond_t* rest = sql_cond_copy(cd, *p_cond);
    // The returned half must reject rows the rest accepts, and accept those on which the rest is
    // false or unknown. Negation plus unknown-is-true does that: from a = 1 OR b = 2 the rest is b
    // = 2, and the half is a = 1 AND NOT b = 2, with a NULL b counting as true.
    rest->negated = !rest->negated;
    rest->unknowntrue = !rest->unknowntrue;
    // The OR node is reused as the AND; its left side is still the disjunct.
    p->kind = SQL_COND_AND;
    p->right = rest;
    return p;
}

int sql_cond_findmode(sql_ctx_t* cd, sql_cond_t* cond, int mode, int kind)
{
    int found = 0;
    visit_nodes(cd, cond, [&](sql_cond_t* c) {
        for (sql_expr_t* e = sql_cond_nextexpr(c, nullptr); e != nullptr && !found; e = sql_cond_nextexpr(c, e))
            found = sql_expr_find(cd, e, mode, kind);
        return !found;
    });
    return found;
}

int sql_cond_find(sql_ctx_t* cd, sql_cond_t* cond, int kind)
{
    return sql_cond_findmode(cd, cond, FIND_KIND, kind);
}

// Looks for a conjunct ROWNUM < constant and returns it in *p_node. Any other use of ROWNUM in a
// plain conjunct raises error 86 and returns 0, and that includes a second such comparison, since
// one limit at most can be taken.
int sql_cond_findrownum(sql_ctx_t* cd, sql_cond_t* cond, sql_cond_t** p_node)
{
    *p_node = nullptr;
    conjwalk w;
    w.init(cd, cond, false);
    int ok = 1;
    for (sql_cond_t* c = nullptr; ok && (c = w.next(nullptr)) != nullptr;) {
        if (c->negated || c->unknowntrue || is_bool(c->kind))
            continue;  // passed over unchecked
        if (*p_node == nullptr && c->kind == SQL_COND_LT && c->lhs != nullptr && c->lhs->next == nullptr &&
            c->lhs->expr != nullptr && c->lhs->expr->kind == SQL_EXPR_ROWNUM && c->rhs != nullptr &&
            c->rhs->next == nullptr && c->rhs->expr != nullptr && c->rhs->expr->kind == SQL_EXPR_CONST) {
            *p_node = c;
            continue;
        }
        if (sql_cond_find(cd, c, SQL_EXPR_ROWNUM)) {
            sql_error(cd, nullptr, 86);
            *p_node = nullptr;
            ok = 0;
        }
    }
    w.finish();
    return ok;
}

// ------------------------------------------------------------ subqueries, top conjuncts, constant conjuncts

sql_cond_t** sql_cond_subqpreds(sql_ctx_t* cd, sql_cond_t* cond, long* counter)
{
    sql_cond_t** preds = nullptr;
    visit_nodes(cd, cond, [&](sql_cond_t* c) {
        if (c->kind == SQL_COND_SUBQ) {
            // Numbering goes on from the caller's counter, so several conditions can share one
            // range of numbers. eval_subq later uses this number as an index into the states and
            // row types.
            c->subqno = (*counter)++;
            sql_ptrarr_append(cd, &preds, c);
        }
        return true;
    });
    return preds;
}

sql_expr_t** sql_cond_subqexprs(sql_ctx_t* cd, sql_cond_t* cond, long* counter)
{
    sql_expr_t** subqs = nullptr;
    visit_nodes(cd, cond, [&](sql_cond_t* c) {
        for (sql_expr_t* e = sql_cond_nextexpr(c, nullptr); e != nullptr; e = sql_cond_nextexpr(c, e))
            sql_expr_numbersubq(cd, e, &subqs, counter);
        return true;
    });
    return subqs;
}

// Returns the node that holds expr somewhere in its own expressions, or NULL. The comparison of
// the enclosing predicate is meant, not the OR or AND above it.
sql_cond_t* sql_cond_findexpr(sql_ctx_t* cd, sql_cond_t* cond, sql_expr_t* expr)
{
    sql_cond_t* holder = nullptr;
    visit_nodes(cd, cond, [&](sql_cond_t* c) {
        for (sql_expr_t* e = sql_cond_nextexpr(c, nullptr); e != nullptr && holder == nullptr;
             e = sql_cond_nextexpr(c, e))
            if (sql_expr_contains(cd, e, expr))
                holder = c;
        return holder == nullptr;
    });
    return holder;
}

// Tells whether node must hold for cond to hold, being reached through unflagged ANDs from the
// top. Such an AND counts as a match itself; a flagged node or an OR does not, nor does anything
// below one.
int sql_cond_istopconjunct(sql_ctx_t* cd, sql_cond_t* cond, sql_cond_t* node)
{
    int found = 0;
    sql_conditer_t it;
    sql_stack_t stack;
    sql_cond_iterinit(cd, &it, &stack, cond);
    for (long ev = it.event; ev != -1; ev = sql_cond_iternext(cd, &it, &stack)) {
        if (found || ev != 0)
            continue;
        sql_cond_t* c = it.node;
        if (c->negated || c->unknowntrue || c->kind == SQL_COND_OR) {
            it.descend = 0;  // not entered, and never a match itself
            continue;
        }
        found = c == node;
    }
    return found;
}

// Tells whether some conjunct compares constants alone and is false, as 1 = 2, which makes the
// whole condition false for every row. Marked ANDs are searched too, since a false side makes them
// false regardless of their mark.
int sql_cond_hasfalseconst(sql_ctx_t* cd, sql_cond_t* cond)
{
    rs_ttype_t* notypes[1] = {nullptr};
    rs_tval_t* norows[1] = {nullptr};
    conjwalk w;
    w.init(cd, cond, true);
    int found = 0;
    bool failed = false;
    for (sql_cond_t* c = nullptr; !found && !failed && (c = w.next(nullptr)) != nullptr;) {
        if (!is_cmp(c->kind) || c->lhs == nullptr || c->rhs == nullptr)
            continue;
        auto consts = [](const sql_item_t* list) {
            for (; list != nullptr; list = list->next)
                if (list->expr == nullptr || list->expr->kind != SQL_EXPR_CONST)
                    return false;
            return true;
        };
        if (!consts(c->lhs) || !consts(c->rhs))
            continue;
        // Evaluated as a condition of its own: a conjunct's node has no children.
        int v = sql_cond_eval(cd, c, notypes, norows, nullptr, nullptr, nullptr, 0);
        // Just a definite false counts: a comparison with a NULL constant gives 2 and is not
        // reported.
        found = v == 0;
        failed = v == 3;  // the error is raised; nothing more is evaluated after it
    }
    w.finish();
    return found;
}

// ------------------------------------------------------------ rewriting of resolved columns

namespace {

// Calls fn for every expression of every node; a node of a refused kind is
// an internal error.
template <typename Fn>
void rewrite_exprs(sql_ctx_t* cd, sql_cond_t* cond, unsigned refused, Fn fn)
{
    visit_nodes(cd, cond, [&](sql_cond_t* c) {
        // refused has one bit for each condition kind, at the position of the kind's number. fn
        // must change an expression in place, because the enumeration finds its next step by the
        // pointer e.
        if ((refused & 1u << c->kind) != 0)
            sql_internalerror(cd, FNAME);
        for (sql_expr_t* e = sql_cond_nextexpr(c, nullptr); e != nullptr; e = sql_cond_nextexpr(c, e))
            fn(e);
        return true;
    });
}

}  // namespace

void sql_cond_rewrite(sql_ctx_t* cd, sql_cond_t* cond, const sql_exprrewrite_t* rw)
{
    rewrite_exprs(cd, cond, rw->condforbid, [&](sql_expr_t* e) { sql_expr_rewrite(cd, e, rw); });
}

void sql_cond_shiftinputs(sql_ctx_t* cd, sql_cond_t* cond, long from, long limit, long dinput, long dcolumn)
{
    rewrite_exprs(cd, cond, 0, [&](sql_expr_t* e) { sql_expr_shiftinputs(cd, e, from, limit, dinput, dcolumn); });
}

void sql_cond_substinput(sql_ctx_t* cd, sql_cond_t* cond, long input, sql_item_t* defs)
{
    rewrite_exprs(cd, cond, SQL_REWRITE_NOROWEQ, [&](sql_expr_t* e) { sql_expr_substinput(cd, e, input, defs); });
}

void sql_cond_mergeinputs(sql_ctx_t* cd, sql_cond_t* cond, long n, const int* map, rs_ttype_t** rowtypes)
{
    rewrite_exprs(cd, cond, SQL_REWRITE_NOROWEQ,
                  [&](sql_expr_t* e) { sql_expr_mergeinputs(cd, e, n, map, rowtypes); });
}

void sql_cond_replacepos(sql_ctx_t* cd, sql_cond_t* cond, sql_item_t* selectlist, long ninputs,
                         rs_ttype_t** rowtypes)
{
    rewrite_exprs(cd, cond, SQL_REWRITE_NOREPLACEPOS,
                  [&](sql_expr_t* e) { sql_expr_replacepos(cd, e, selectlist, ninputs, rowtypes); });
}

void sql_cond_markcols(sql_ctx_t* cd, sql_cond_t* cond, int* flags, long input)
{
    rewrite_exprs(cd, cond, 0, [&](sql_expr_t* e) { sql_expr_markcols(cd, e, flags, input); });
}

// ------------------------------------------------------------ evaluation and type checking
//
// One walk over the condition: a predicate's truth value becomes the
// result r; an OR or AND keeps its left result in user word 1 while its
// right child is walked, and skips the right child when the left decides.
// For every node negation is applied first and then the unknown-is-true
// flag, so NOT over an unknown stays unknown unless the flag makes it true.
// Expressions are evaluated with borrowed leaves (sql_expr_evalres).

namespace {

// Exchanges 0 and 1 under NOT. Unknown (2) and error (3) pass through unchanged.
int negate(const sql_cond_t* c, int v) { return c->negated && v < 2 ? 1 - v : v; }

int finish_node(const sql_cond_t* c, int v)
{
    // The flag is looked at after the negation: an unknown under NOT is still 2 and becomes 1 with
    // the flag, while a true under NOT becomes 0 and stays 0.
    v = negate(c, v);
    return v == 2 && c->unknowntrue ? 1 : v;
}

// Gives an untyped parameter marker a copy of type (owned by the caller).
int give_type(sql_ctx_t* cd, sql_expr_t* e, rs_atype_t* type)
{
    sql_expr_t* marker = sql_expr_untypedparam(e);
    if (marker == nullptr)
        return sql_internalerror(cd, FNAME);
    marker->tv->type = sql_dmf_atype_copy(cd, type);
    return 1;
}

// Comparisons: the operand lists pairwise; rows compare lexicographically.
int eval_compare(sql_ctx_t* cd, sql_cond_t* c, const sql_evalenv_t* env)
{
    // Without rows the operands are merely typed and checked. The result is then 1, or 3 with the
    // error raised.
    bool values = env->rows != nullptr;
    int relop = c->kind - SQL_COND_EQ;
    int v = 0;
    bool any_unknown = false;
    // A column plus a constant against a constant and the like, in one
    // host call.
    if (values && c->lhs != nullptr && c->rhs != nullptr && c->lhs->next == nullptr && c->rhs->next == nullptr &&
        sql_expr_cmpquick(cd, c->lhs->expr, c->rhs->expr, env, relop, &v))
        return negate(c, v);
    for (sql_item_t *l = c->lhs, *r = c->rhs; l != nullptr && r != nullptr; l = l->next, r = r->next) {
        sql_evalres_t a, b;
        if (!sql_expr_evalres(cd, l->expr, env, &a))
            return 3;
        if (!sql_expr_evalres(cd, r->expr, env, &b)) {
            sql_evalres_release(cd, &a);
            return 3;
        }
        bool go_on = true;
        if (!values) {
            int ok = 1;
            if (a.type == nullptr && b.type == nullptr) {
                sql_error(cd, nullptr, 54);
                ok = 0;
            } else if (a.type == nullptr) {
                // An untyped marker takes the type of the operand it is compared with. Two untyped
                // operands give no type to take, which is error 54 above.
                ok = give_type(cd, l->expr, b.type);
            } else if (b.type == nullptr) {
                ok = give_type(cd, r->expr, a.type);
            } else if (!sql_dmf_atype_assigncompatible(cd, a.type, b.type)) {
                sql_error(cd, nullptr, 59);
                ok = 0;
            }
            sql_evalres_release(cd, &a);
            sql_evalres_release(cd, &b);
            if (!ok)
                return 3;
            continue;
        }
        if (sql_evalres_isnull(cd, &a) || sql_evalres_isnull(cd, &b))
            v = 2;
        else
            v = sql_dmf_aval_cmp(cd, a.type, a.value, b.type, b.value, relop) ? 1 : 0;
        bool more = l->next != nullptr && r->next != nullptr;
        switch (c->kind) {
        // A pair that is unknown does not end an equality, as a later pair can still make it
        // false: (NULL, 1) = (5, 2) is false because of 1 and 2. An inequality likewise goes on
        // until some pair is true.
        case SQL_COND_EQ: go_on = v != 0; break;
        case SQL_COND_NE: go_on = v != 1; break;
        case SQL_COND_LT:
        case SQL_COND_GT:
            // The next pair counts just when this one is equal. (1, 2) < (1, 3) finds 1 < 1 false
            // but equal, and goes on to 2 < 3, which is true. The last pair's answer stands.
            go_on = more && v == 0 && sql_dmf_aval_cmp(cd, a.type, a.value, b.type, b.value, SQL_RELOP_EQUAL);
            break;
        default:  // <= and >=
            // Here an equal pair comes out true and still leaves the decision to the next: (1, 5)
            // <= (1, 3) passes the first pair and is false by the second.
            go_on = more && v == 1 && sql_dmf_aval_cmp(cd, a.type, a.value, b.type, b.value, SQL_RELOP_EQUAL);
            break;
        }
        any_unknown = any_unknown || v == 2;
        sql_evalres_release(cd, &a);
        sql_evalres_release(cd, &b);
        if (!go_on)
            break;
    }
    if (!values)
        return 1;
    // Equal or unequal rows: a NULL pair leaves the answer unknown unless
    // another pair decided it.
    if (any_unknown && ((c->kind == SQL_COND_NE && v == 0) || (c->kind == SQL_COND_EQ && v == 1)))
        v = 2;
    return negate(c, v);
}

int eval_isnull(sql_ctx_t* cd, sql_cond_t* c, const sql_evalenv_t* env)
{
    sql_evalres_t a;
    if (!sql_expr_evalres(cd, c->expr, env, &a))
        return 3;
    int v;
    if (env->rows == nullptr) {
        v = 1;
        if (a.type == nullptr) {
            sql_error(cd, nullptr, 54);
            v = 3;
        }
    } else {
        // IS NULL is true or false for any operand, so an unknown does not arise.
        v = negate(c, sql_evalres_isnull(cd, &a));
    }
    sql_evalres_release(cd, &a);
    return v;
}

int eval_inlist(sql_ctx_t* cd, sql_cond_t* c, const sql_evalenv_t* env)
{
    sql_evalres_t a;
    if (!sql_expr_evalres(cd, c->expr, env, &a))
        return 3;
    int v = 1;
    if (env->rows == nullptr) {
        rs_atype_t* type = a.type;
        if (type == nullptr) {
            // An untyped left operand takes the type of the first list entry. If that has none
            // either, there is nothing to derive a type from and error 54 is raised.
            sql_invalue_t* first = c->inlist == nullptr ? nullptr : c->inlist[0];
            if (first == nullptr || first->tv->type == nullptr) {
                sql_error(cd, nullptr, 54);
                v = 3;
            } else if (give_type(cd, c->expr, first->tv->type)) {
                type = sql_expr_untypedparam(c->expr)->tv->type;
            } else {
                v = 3;
            }
        }
        // Untyped entries of the list take the type of the left operand, which is known by now.
        for (sql_invalue_t** iv = c->inlist; v == 1 && iv != nullptr && *iv != nullptr; iv++)
            if ((*iv)->tv->type == nullptr)
                (*iv)->tv->type = sql_dmf_atype_copy(cd, type);
    } else if (sql_evalres_isnull(cd, &a)) {
        v = 2;
    } else {
        // A NULL in the list (a parameter set to NULL) is never compared: with
        // no match the answer is unknown.
        bool found = false, nulls = false;
        for (sql_invalue_t** iv = c->inlist; !found && iv != nullptr && *iv != nullptr; iv++) {
            sql_typedval_t* tv = (*iv)->tv;
            if (tv->value == nullptr || sql_dmf_aval_isnull(cd, tv->type, tv->value))
                nulls = true;
            else
                found = sql_dmf_aval_cmp(cd, a.type, a.value, tv->type, tv->value, SQL_RELOP_EQUAL) != 0;
        }
        // A match outweighs NULLs in the list: 1 IN (1, NULL) is true and 3 IN (1, NULL) unknown.
        // NOT turns the first to false and leaves the second unknown.
        v = negate(c, found ? 1 : nulls ? 2 : 0);
    }
    sql_evalres_release(cd, &a);
    return v;
}

int eval_like(sql_ctx_t* cd, sql_cond_t* c, const sql_evalenv_t* env)
{
    sql_evalres_t a, p;
    if (!sql_expr_evalres(cd, c->expr, env, &a))
        return 3;
    if (!sql_expr_evalres(cd, c->pattern, env, &p)) {
        sql_evalres_release(cd, &a);
        return 3;
    }
    int v = 1;
    if (env->rows == nullptr) {
        if (a.type == nullptr) {
            sql_error(cd, nullptr, 54);
            v = 3;
        } else if (!sql_dmf_atype_ischar(cd, a.type) || (p.type != nullptr && !sql_dmf_atype_ischar(cd, p.type))) {
            sql_error(cd, nullptr, 82);
            v = 3;
        } else if (p.type == nullptr) {
            sql_expr_t* marker = sql_expr_untypedparam(c->pattern);
            // A LIKE pattern given as an untyped marker cannot take its type from the left
            // operand's length, so it gets a CHAR type of length 254.
            rs_atype_t* t = sql_dmf_atype_create(cd, "CHAR", "254", 1, nullptr);
            if (marker == nullptr || t == nullptr) {
                sql_internalerror(cd, FNAME);
                v = 3;
            } else {
                marker->tv->type = t;
            }
        }
    } else if (sql_evalres_isnull(cd, &a) || sql_evalres_isnull(cd, &p)) {
        v = 2;
    } else {
        sql_typedval_t* esc = c->escape;
        v = negate(c, sql_dmf_aval_like(cd, a.type, a.value, p.type, p.value, esc ? esc->type : nullptr,
                                        esc ? esc->value : nullptr) ? 1 : 0);
    }
    sql_evalres_release(cd, &a);
    sql_evalres_release(cd, &p);
    return v;
}

int eval_subq(sql_ctx_t* cd, sql_cond_t* c, const sql_evalenv_t* env)
{
    if (env->rows != nullptr) {
        // The subquery is not run here. The caller has to work out its truth value beforehand and
        // store it under the predicate's number; a missing array or a state outside 0 to 2 is an
        // internal error.
        int s = env->subqstates == nullptr ? -1 : env->subqstates[c->subqno];
        if (s < 0 || s > 2) {
            sql_internalerror(cd, FNAME);
            return 3;
        }
        return negate(c, s);
    }
    // EXISTS has no left operand, so there are no types to bring together.
    if (c->quant == SQL_QUANT_EXISTS)
        return 1;
    sql_evalres_t a;
    if (!sql_expr_evalres(cd, c->subqleft, env, &a))
        return 3;
    if (env->subqtypes == nullptr) {
        sql_evalres_release(cd, &a);
        sql_internalerror(cd, FNAME);
        return 3;
    }
    // The left operand is checked against the first column of the subquery's rows, and an untyped
    // marker takes that column's type.
    rs_atype_t* col = sql_dmf_ttype_coltype(cd, env->subqtypes[c->subqno], 0);
    int v = 1;
    if (a.type == nullptr) {
        v = give_type(cd, c->subqleft, col) ? 1 : 3;
    } else if (!sql_dmf_atype_assigncompatible(cd, a.type, col)) {
        sql_error(cd, nullptr, 59);
        v = 3;
    }
    sql_evalres_release(cd, &a);
    return v;
}

// A predicate's truth value before its unknown-is-true flag.
int eval_pred(sql_ctx_t* cd, sql_cond_t* c, const sql_evalenv_t* env)
{
    switch (c->kind) {
    case SQL_COND_ISNULL: return eval_isnull(cd, c, env);
    case SQL_COND_INLIST: return eval_inlist(cd, c, env);
    case SQL_COND_LIKE: return eval_like(cd, c, env);
    case SQL_COND_SUBQ: return eval_subq(cd, c, env);
    case SQL_COND_ROWEQ: {
        if (env->rows == nullptr)
            return 0;
        rs_ttype_t* tt = env->rowtypes[1];
        int n = sql_dmf_ttype_ncols(cd, tt);
        // Whole rows are compared with NULL equal to NULL, so the answer is true or false and not
        // unknown.
        return negate(c, sql_row_cmp(cd, nullptr, tt, env->rowtypes[2], env->rows[1], env->rows[2], n, nullptr, 0) == 0);
    }
    default:
        if (is_cmp(c->kind))
            return eval_compare(cd, c, env);
        sql_internalerror(cd, FNAME);  // BETWEEN is rewritten by resolution
        return 3;
    }
}

int pred_value(sql_ctx_t* cd, sql_cond_t* c, const sql_evalenv_t* env)
{
    // eval_pred has applied the negation already, so just the flag is left to handle.
    int v = eval_pred(cd, c, env);
    return v == 2 && c->unknowntrue ? 1 : v;
}

}  // namespace

// Evaluates the condition, or merely checks types when env holds no rows. Returns 0 to 3 as the
// predicates do; no condition at all counts as true. A lone predicate is evaluated directly,
// without setting up a walk.
int sql_cond_evalwith(sql_ctx_t* cd, sql_cond_t* cond, const sql_evalenv_t* env)
{
    if (cond == nullptr)
        return 1;
    if (!is_bool(cond->kind))
        return pred_value(cd, cond, env);
    bool values = env->rows != nullptr;
    sql_conditer_t it;
    sql_stack_t stack;
    sql_cond_iterinit(cd, &it, &stack, cond);
    int r = 1;
    for (long ev = it.event; ev != -1; ev = sql_cond_iternext(cd, &it, &stack)) {
        sql_cond_t* c = it.node;
        if (!is_bool(c->kind)) {
            r = pred_value(cd, c, env);
        } else if (ev == 1) {
            // The left result is kept in user[1], which the stack saves with this node while the
            // right child is walked, so nested nodes cannot overwrite it. r alone would be
            // replaced by the right child's result.
            it.user[1] = reinterpret_cast<void*>(static_cast<long>(r));
            if (r == 3) {
                // An error skips the right child, and the nodes above do the same, so 3 reaches
                // the top unchanged.
                it.descend = 0;
            } else if (values && r == (c->kind == SQL_COND_OR ? 1 : 0)) {
                it.descend = 0;  // the left operand decides
                // Event 2 is not reached when the right child is skipped, so the negation is
                // applied here. The unknown-is-true flag has no effect on a decided value.
                r = negate(c, r);
            }
        } else if (ev == 2 && r != 3) {
            int left = static_cast<int>(reinterpret_cast<long>(it.user[1]));
            if (!values) {
                r = 1;
            } else if (c->kind == SQL_COND_OR) {
                // Three-valued OR: a true side wins over an unknown one, and an unknown side over
                // a false one. The AND below works the other way round, so unknown AND false is
                // false.
                r = finish_node(c, left == 1 || r == 1 ? 1 : left == 2 || r == 2 ? 2 : 0);
            } else {
                r = finish_node(c, left == 0 || r == 0 ? 0 : left == 2 || r == 2 ? 2 : 1);
            }
        }
    }
    return r;
}

// Prepares a comparison of single operands for repeated evaluation by sql_cond_quickeval. 0 means
// that the condition does not have that form or its operands do not suit, and it has to be
// evaluated in the ordinary way.
int sql_cond_quickprep(sql_ctx_t* cd, sql_cond_t* cond, rs_ttype_t* rowtype, sql_cmpquick_t* q)
{
    if (cond == nullptr || cond->kind < SQL_COND_EQ || cond->kind > SQL_COND_GE || cond->lhs == nullptr ||
        cond->rhs == nullptr || cond->lhs->next != nullptr || cond->rhs->next != nullptr)
        return 0;
    return sql_expr_cmpquickprep(cd, cond->lhs->expr, cond->rhs->expr, cond->kind - SQL_COND_EQ, rowtype, q);
}

// Evaluates a prepared comparison on one row. -1 means that the quick way could not decide this
// row, and the caller must use the full evaluation for it.
int sql_cond_quickeval(sql_ctx_t* cd, sql_cond_t* cond, const sql_cmpquick_t* q, rs_ttype_t* rowtype,
                       rs_tval_t* row)
{
    int v = 0;
    if (!sql_expr_cmpquickrow(cd, q, rowtype, row, &v))
        return -1;
    return negate(cond, v);  // decided: never unknown
}

int sql_cond_eval(sql_ctx_t* cd, sql_cond_t* cond, rs_ttype_t** rowtypes, rs_tval_t** rows, int* subqstates,
                  rs_ttype_t** subqtypes, rs_tval_t** subqrows, long rownum)
{
    sql_evalenv_t env{rowtypes, rows, subqstates, subqtypes, subqrows, rownum};
    return sql_cond_evalwith(cd, cond, &env);
}
