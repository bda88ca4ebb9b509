// int05gro: the bounded group tree of the GROUP unit.  See int05gro.h.
//
// Invariants: the nodes in the tree are the held groups in key order
// (first and last are its ends); pool nodes not in the tree are on the free
// list with no row; when curkind is SQL_GROUPCUR_NODE the cursor is a node
// in the tree.  A pass never re-creates a group it dropped or evicted: the
// groups it keeps are always the nearest ones beyond the cursor, so the
// bound on the kept side only moves towards the cursor.
#include "sql/int05gro.h"

#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"

namespace {

const char* const FNAME = "int05gro";

std::size_t node_size(const sql_grouptree_t* t)
{
    std::size_t n = sizeof(sql_groupnode_t) + sizeof(ss_int4_t) * static_cast<std::size_t>(t->nstate);
    std::size_t a = alignof(sql_groupnode_t);
    return (n + a - 1) / a * a;
}

sql_groupnode_t* pool_node(const sql_grouptree_t* t, int i)
{
    return reinterpret_cast<sql_groupnode_t*>(t->pool + static_cast<std::size_t>(i) * node_size(t));
}

// ------------------------------------------------------------ AVL tree

int height(const sql_groupnode_t* n) { return n == nullptr ? 0 : n->height; }

void fix_height(sql_groupnode_t* n)
{
    int l = height(n->left);
    int r = height(n->right);
    n->height = 1 + (l > r ? l : r);
}

// Puts neu where old hangs below parent (or at the root).
void replace_child(sql_grouptree_t* t, sql_groupnode_t* parent, sql_groupnode_t* old, sql_groupnode_t* neu)
{
    if (parent == nullptr)
        t->root = neu;
    else if (parent->left == old)
        parent->left = neu;
    else
        parent->right = neu;
    if (neu != nullptr)
        neu->parent = parent;
}

sql_groupnode_t* rotate_left(sql_grouptree_t* t, sql_groupnode_t* x)
{
    sql_groupnode_t* y = x->right;
    x->right = y->left;
    if (y->left != nullptr)
        y->left->parent = x;
    replace_child(t, x->parent, x, y);
    y->left = x;
    x->parent = y;
    fix_height(x);
    fix_height(y);
    return y;
}

sql_groupnode_t* rotate_right(sql_grouptree_t* t, sql_groupnode_t* x)
{
    sql_groupnode_t* y = x->left;
    x->left = y->right;
    if (y->right != nullptr)
        y->right->parent = x;
    replace_child(t, x->parent, x, y);
    y->right = x;
    x->parent = y;
    fix_height(x);
    fix_height(y);
    return y;
}

// Restores heights and balance from n up to the root.  Rotations keep the
// in-order sequence, so first, last and the cursor stay valid.
void retrace(sql_grouptree_t* t, sql_groupnode_t* n)
{
    while (n != nullptr) {
        fix_height(n);
        int bf = height(n->left) - height(n->right);
        if (bf > 1) {
            if (height(n->left->left) < height(n->left->right))
                rotate_left(t, n->left);
            n = rotate_right(t, n);
        } else if (bf < -1) {
            if (height(n->right->right) < height(n->right->left))
                rotate_right(t, n->right);
            n = rotate_left(t, n);
        }
        n = n->parent;
    }
}

sql_groupnode_t* successor(sql_groupnode_t* n)
{
    if (n->right != nullptr) {
        n = n->right;
        while (n->left != nullptr)
            n = n->left;
        return n;
    }
    while (n->parent != nullptr && n->parent->right == n)
        n = n->parent;
    return n->parent;
}

sql_groupnode_t* predecessor(sql_groupnode_t* n)
{
    if (n->left != nullptr) {
        n = n->left;
        while (n->right != nullptr)
            n = n->right;
        return n;
    }
    while (n->parent != nullptr && n->parent->left == n)
        n = n->parent;
    return n->parent;
}

// Hangs a new node below stop on the side of b (< 0 left), or makes it the
// root of an empty tree.
void attach(sql_grouptree_t* t, sql_groupnode_t* node, sql_groupnode_t* stop, int b)
{
    node->left = nullptr;
    node->right = nullptr;
    node->parent = stop;
    node->height = 1;
    if (stop == nullptr) {
        t->root = node;
        t->first = node;
        t->last = node;
        return;
    }
    if (b < 0) {
        stop->left = node;
        if (stop == t->first)
            t->first = node;
    } else {
        stop->right = node;
        if (stop == t->last)
            t->last = node;
    }
    retrace(t, stop);
}

// Puts a node back on the free list, freeing its group row.
void release(sql_ctx_t* cd, sql_grouptree_t* t, sql_groupnode_t* node, rs_ttype_t* grouprowtype)
{
    if (node->row != nullptr)
        sql_dmf_tval_free(cd, grouprowtype, node->row);
    node->row = nullptr;
    node->left = nullptr;
    node->parent = nullptr;
    node->right = t->freelist;
    t->freelist = node;
}

// Removes the first or the last node (it has at most one child).
void remove_end(sql_ctx_t* cd, sql_grouptree_t* t, sql_groupnode_t* node, rs_ttype_t* grouprowtype)
{
    if (node == t->hint)
        t->hint = nullptr;
    if (node == t->first)
        t->first = successor(node);
    if (node == t->last)
        t->last = predecessor(node);
    sql_groupnode_t* child = node->left != nullptr ? node->left : node->right;
    sql_groupnode_t* parent = node->parent;
    replace_child(t, parent, node, child);
    retrace(t, parent);
    release(cd, t, node, grouprowtype);
}

sql_groupnode_t* take_node(sql_grouptree_t* t)
{
    sql_groupnode_t* node = t->freelist;
    t->freelist = node->right;
    node->right = nullptr;
    node->row = nullptr;
    return node;
}

// ------------------------------------------------------------ groups

int sign(int r) { return r < 0 ? -1 : r > 0 ? 1 : 0; }

int cmp_input(sql_ctx_t* cd, const sql_grouptree_t* t, rs_ttype_t* inrowtype, rs_ttype_t* grouprowtype,
              rs_tval_t* inrow, const sql_groupnode_t* node)
{
    return sign(sql_dmf_tval_cmp(cd, inrowtype, grouprowtype, inrow, node->row, t->k, t->keycols, t->keydirs));
}

// The node where a search for inrow from the root stops (NULL in an
// empty tree) and the comparison there (1 in an empty tree).
sql_groupnode_t* search(sql_ctx_t* cd, const sql_grouptree_t* t, rs_ttype_t* inrowtype,
                        rs_ttype_t* grouprowtype, rs_tval_t* inrow, int* p_b)
{
    sql_groupnode_t* stop = nullptr;
    int b = 1;
    for (sql_groupnode_t* n = t->root; n != nullptr; n = b < 0 ? n->left : n->right) {
        stop = n;
        b = cmp_input(cd, t, inrowtype, grouprowtype, inrow, n);
        if (b == 0)
            break;
    }
    *p_b = b;
    return stop;
}

// Where the search from the root stops, told by node h and its neighbour
// on inrow's side, or NULL when those two do not tell.  An equal node is
// where it stops.  A row beyond the last (first) node stops there.  A row
// between two neighbours stops at the one with the free place between
// them: the lower one's right child when it has none, else the upper
// one's left child (the upper one is then the leftmost node of the lower
// one's right subtree).
sql_groupnode_t* search_near(sql_ctx_t* cd, const sql_grouptree_t* t, rs_ttype_t* inrowtype,
                             rs_ttype_t* grouprowtype, rs_tval_t* inrow, sql_groupnode_t* h, int* p_b)
{
    int b = cmp_input(cd, t, inrowtype, grouprowtype, inrow, h);
    if (b == 0) {
        *p_b = 0;
        return h;
    }
    sql_groupnode_t* n = b > 0 ? successor(h) : predecessor(h);
    if (n == nullptr) {
        *p_b = b;
        return h;
    }
    int bn = cmp_input(cd, t, inrowtype, grouprowtype, inrow, n);
    if (bn == 0) {
        *p_b = 0;
        return n;
    }
    if (bn == b)
        return nullptr;  // beyond the neighbour as well
    sql_groupnode_t* lower = b > 0 ? h : n;
    sql_groupnode_t* upper = b > 0 ? n : h;
    if (lower->right == nullptr) {
        *p_b = 1;
        return lower;
    }
    *p_b = -1;
    return upper;
}

// The search of an insert: from the hint while it answers.  After a
// search that the hint did not settle the next ones go from the root, for
// spells that grow while it keeps missing, so that rows in no order hardly
// pay for it.
sql_groupnode_t* find(sql_ctx_t* cd, sql_grouptree_t* t, rs_ttype_t* inrowtype, rs_ttype_t* grouprowtype,
                      rs_tval_t* inrow, int* p_b)
{
    if (t->hint != nullptr) {
        if (t->hintskip > 0) {
            t->hintskip--;
        } else {
            sql_groupnode_t* stop = search_near(cd, t, inrowtype, grouprowtype, inrow, t->hint, p_b);
            if (stop != nullptr) {
                t->hintspell = 0;
                return stop;
            }
            t->hintspell = t->hintspell == 0 ? 1 : t->hintspell < 32 ? 2 * t->hintspell : 64;
            t->hintskip = t->hintspell;
        }
    }
    return search(cd, t, inrowtype, grouprowtype, inrow, p_b);
}

// Starts the group of inrow (NULL: a group without rows) in node.
int start_group(sql_ctx_t* cd, sql_grouptree_t* t, sql_groupnode_t* node, rs_ttype_t* inrowtype,
                rs_ttype_t* grouprowtype, rs_tval_t* inrow, const sql_groupops_t* ops)
{
    std::memset(sql_groupnode_states(node), 0, sizeof(ss_int4_t) * static_cast<std::size_t>(t->nstate));
    rs_tval_t* row = nullptr;
    if (!ops->start(cd, ops->arg, inrowtype, inrow, grouprowtype, sql_groupnode_states(node), &row))
        return 0;
    node->row = row;
    return 1;
}

int accumulate(sql_ctx_t* cd, sql_groupnode_t* node, rs_ttype_t* inrowtype, rs_ttype_t* grouprowtype,
               rs_tval_t* inrow, const sql_groupops_t* ops)
{
    return ops->accumulate(cd, ops->arg, inrowtype, inrow, grouprowtype, node->row, sql_groupnode_states(node));
}

// A new group for inrow in a free node, hung where a search stopped.
int add_group(sql_ctx_t* cd, sql_grouptree_t* t, sql_groupnode_t* stop, int b, rs_ttype_t* inrowtype,
              rs_ttype_t* grouprowtype, rs_tval_t* inrow, const sql_groupops_t* ops)
{
    sql_groupnode_t* node = take_node(t);
    if (!start_group(cd, t, node, inrowtype, grouprowtype, inrow, ops)) {
        release(cd, t, node, grouprowtype);
        return 0;
    }
    attach(t, node, stop, b);
    t->hint = node;
    return inrow == nullptr ? 1 : accumulate(cd, node, inrowtype, grouprowtype, inrow, ops);
}

void setup_pool(sql_ctx_t* cd, sql_grouptree_t* t, int k)
{
    std::size_t size = node_size(t);
    t->pool = static_cast<char*>(sql_alloc(cd, size * static_cast<std::size_t>(t->capacity)));
    std::memset(t->pool, 0, size * static_cast<std::size_t>(t->capacity));
    t->freelist = nullptr;
    for (int i = t->capacity - 1; i >= 0; i--) {
        sql_groupnode_t* node = pool_node(t, i);
        node->right = t->freelist;
        t->freelist = node;
    }
    t->k = k;
    if (k > 0) {
        t->keycols = sql_intarr_alloc(cd, static_cast<std::size_t>(k));
        t->keydirs = sql_intarr_alloc(cd, static_cast<std::size_t>(k));
        for (int i = 0; i < k; i++) {
            t->keycols[i] = i;
            t->keydirs[i] = 1;
        }
    }
}

// Starts a pass when nothing in the tree is valid yet.
void maybe_newpass(sql_grouptree_t* t, int backward)
{
    if (t->root == nullptr && t->lowcut && t->highcut) {
        t->curkind = backward ? SQL_GROUPCUR_AFTER : SQL_GROUPCUR_BEFORE;
        t->cursor = nullptr;
        t->lowcut = 0;
        t->highcut = 0;
    }
}

// End of a pass: every group of the pass is finished in key order.
int end_pass(sql_ctx_t* cd, sql_grouptree_t* t, rs_ttype_t* grouprowtype, int backward, const sql_groupops_t* ops)
{
    // A pass that met no row is complete as well: without this an empty
    // input would leave "nothing valid" set and ask for passes forever.
    maybe_newpass(t, backward);
    if (t->k == 0 && t->root == nullptr) {
        if (!add_group(cd, t, nullptr, 1, nullptr, grouprowtype, nullptr, ops))
            return 0;
    }
    sql_groupnode_t* from;
    sql_groupnode_t* to = nullptr;  // not included
    if (!backward) {
        from = t->curkind == SQL_GROUPCUR_NODE ? successor(t->cursor)
               : t->curkind == SQL_GROUPCUR_BEFORE ? t->first
                                                    : nullptr;
    } else {
        from = t->first;
        if (t->curkind == SQL_GROUPCUR_NODE)
            to = t->cursor;
    }
    for (sql_groupnode_t* n = from; n != nullptr && n != to; n = successor(n)) {
        if (!ops->finish(cd, ops->arg, grouprowtype, n->row, sql_groupnode_states(n)))
            return 0;
    }
    return 1;
}

}  // namespace

sql_grouptree_t* sql_grouptree_create(sql_ctx_t* cd, int capacity, int nstate)
{
    if (capacity < 1 || nstate < 0) {
        sql_internalerror(cd, FNAME);
        return nullptr;
    }
    auto* t = static_cast<sql_grouptree_t*>(sql_alloc(cd, sizeof(sql_grouptree_t)));
    std::memset(t, 0, sizeof *t);
    t->nstate = nstate;
    t->capacity = capacity;
    t->lowcut = 1;
    t->highcut = 1;
    t->curkind = SQL_GROUPCUR_BEFORE;
    return t;
}

void sql_grouptree_free(sql_ctx_t* cd, sql_grouptree_t* tree, rs_ttype_t* grouprowtype)
{
    if (tree == nullptr)
        return;
    sql_grouptree_clear(cd, tree, grouprowtype);
    sql_free(cd, tree);
}

void sql_grouptree_clear(sql_ctx_t* cd, sql_grouptree_t* tree, rs_ttype_t* grouprowtype)
{
    if (tree->pool != nullptr) {
        for (int i = 0; i < tree->capacity; i++) {
            sql_groupnode_t* node = pool_node(tree, i);
            if (node->row != nullptr)
                sql_dmf_tval_free(cd, grouprowtype, node->row);
        }
        sql_free(cd, tree->pool);
    }
    sql_free(cd, tree->keycols);
    sql_free(cd, tree->keydirs);
    tree->pool = nullptr;
    tree->keycols = nullptr;
    tree->keydirs = nullptr;
    tree->freelist = nullptr;
    tree->hint = nullptr;
    tree->hintskip = 0;
    tree->hintspell = 0;
    tree->root = nullptr;
    tree->first = nullptr;
    tree->last = nullptr;
    tree->curkind = SQL_GROUPCUR_BEFORE;
    tree->cursor = nullptr;
    tree->lowcut = 1;
    tree->highcut = 1;
}

int sql_grouptree_insert(sql_ctx_t* cd, sql_grouptree_t* t, rs_ttype_t* inrowtype, rs_ttype_t* grouprowtype,
                         rs_tval_t* inrow, int backward, int k, const sql_groupops_t* ops)
{
    if (t->pool == nullptr)
        setup_pool(cd, t, k);
    if (inrow == nullptr)
        return end_pass(cd, t, grouprowtype, backward, ops);
    maybe_newpass(t, backward);

    int b;
    sql_groupnode_t* stop = find(cd, t, inrowtype, grouprowtype, inrow, &b);
    if (stop != nullptr)
        t->hint = stop;
    // Groups on the delivered side of the cursor are not this pass's.
    if (t->curkind == SQL_GROUPCUR_NODE) {
        int c = stop == t->cursor
                    ? 0
                    : sign(sql_dmf_tval_cmp(cd, grouprowtype, grouprowtype, stop->row, t->cursor->row, t->k,
                                            t->keycols, t->keydirs));
        int v = b + 2 * c;
        if (backward ? v >= 0 : v <= 0)
            return 1;
    }
    if (stop != nullptr && b == 0)
        return accumulate(cd, stop, inrowtype, grouprowtype, inrow, ops);
    if (t->freelist != nullptr)
        return add_group(cd, t, stop, b, inrowtype, grouprowtype, inrow, ops);

    // The pool is full: a held group on one side gives way, or the row is
    // beyond what the pass keeps.
    sql_groupnode_t* victim = nullptr;
    bool cursornode = t->curkind == SQL_GROUPCUR_NODE;
    if (!backward && cursornode && t->cursor != t->first) {
        victim = t->first;  // a delivered group below the cursor
        t->lowcut = 1;
    } else if (backward && (t->curkind == SQL_GROUPCUR_AFTER || (cursornode && t->cursor == t->last))) {
        t->lowcut = 1;
        if (stop != t->first || b > 0)
            victim = t->first;
    } else if (!backward) {
        t->highcut = 1;
        if (stop != t->last || b < 0)
            victim = t->last;
    } else {
        victim = t->last;  // a delivered group above the cursor
        t->highcut = 1;
    }
    if (victim == nullptr)
        return 1;
    if (victim == stop) {
        // The row's group takes the end node's place in the order.
        sql_dmf_tval_free(cd, grouprowtype, victim->row);
        victim->row = nullptr;
        if (!start_group(cd, t, victim, inrowtype, grouprowtype, inrow, ops)) {
            remove_end(cd, t, victim, grouprowtype);
            return 0;
        }
        return accumulate(cd, victim, inrowtype, grouprowtype, inrow, ops);
    }
    remove_end(cd, t, victim, grouprowtype);
    stop = search(cd, t, inrowtype, grouprowtype, inrow, &b);
    return add_group(cd, t, stop, b, inrowtype, grouprowtype, inrow, ops);
}

int sql_grouptree_step(sql_ctx_t* cd, sql_grouptree_t* t, rs_ttype_t* grouprowtype, int* p_state, int direction)
{
    switch (direction) {
    case SQL_GROUPSTEP_BEGIN:
    case SQL_GROUPSTEP_END: {
        bool begin = direction == SQL_GROUPSTEP_BEGIN;
        int answer = SQL_GROUPSTEP_ON;  // the tree holds the groups from that end
        if (begin ? t->lowcut : t->highcut) {
            sql_grouptree_clear(cd, t, grouprowtype);
            t->lowcut = 0;
            t->highcut = 0;
            answer = SQL_GROUPSTEP_PASS;
        }
        t->curkind = begin ? SQL_GROUPCUR_BEFORE : SQL_GROUPCUR_AFTER;
        t->cursor = nullptr;
        return answer;
    }
    case SQL_GROUPSTEP_NEXT: {
        if (t->root == nullptr && t->lowcut && t->highcut)
            return SQL_GROUPSTEP_PASS;
        sql_groupnode_t* n = t->curkind == SQL_GROUPCUR_NODE     ? successor(t->cursor)
                             : t->curkind == SQL_GROUPCUR_BEFORE ? t->first
                                                                 : nullptr;
        if (n == nullptr) {
            if (t->highcut) {
                t->highcut = 0;
                return SQL_GROUPSTEP_PASS;
            }
            *p_state = 2;
            t->curkind = SQL_GROUPCUR_AFTER;
            t->cursor = nullptr;
            return SQL_GROUPSTEP_NONE;
        }
        t->curkind = SQL_GROUPCUR_NODE;
        t->cursor = n;
        *p_state = 1;
        return SQL_GROUPSTEP_ON;
    }
    case SQL_GROUPSTEP_PREV: {
        if (t->root == nullptr && t->lowcut && t->highcut)
            return SQL_GROUPSTEP_PASS;
        sql_groupnode_t* n;
        if (*p_state == 2) {
            n = t->last;
            if (n == nullptr) {
                *p_state = 0;
                t->curkind = SQL_GROUPCUR_BEFORE;
                t->cursor = nullptr;
                return SQL_GROUPSTEP_NONE;
            }
        } else {
            n = t->curkind == SQL_GROUPCUR_NODE ? predecessor(t->cursor) : nullptr;
        }
        if (n == nullptr) {
            if (t->lowcut) {
                t->lowcut = 0;
                return SQL_GROUPSTEP_PASS;
            }
            *p_state = 0;
            t->curkind = SQL_GROUPCUR_BEFORE;
            t->cursor = nullptr;
            return SQL_GROUPSTEP_NONE;
        }
        t->curkind = SQL_GROUPCUR_NODE;
        t->cursor = n;
        *p_state = 1;
        return SQL_GROUPSTEP_ON;
    }
    default:
        sql_internalerror(cd, FNAME);
        return SQL_GROUPSTEP_NONE;
    }
}

sql_groupnode_t* sql_grouptree_search(sql_ctx_t* cd, const sql_grouptree_t* tree, rs_ttype_t* inrowtype,
                                      rs_ttype_t* grouprowtype, rs_tval_t* inrow, int hinted, int* p_b)
{
    if (hinted && tree->hint != nullptr) {
        sql_groupnode_t* stop = search_near(cd, tree, inrowtype, grouprowtype, inrow, tree->hint, p_b);
        if (stop != nullptr)
            return stop;
    }
    return search(cd, tree, inrowtype, grouprowtype, inrow, p_b);
}

rs_tval_t* sql_grouptree_currow(sql_grouptree_t* tree)
{
    return tree->curkind == SQL_GROUPCUR_NODE ? tree->cursor->row : nullptr;
}
