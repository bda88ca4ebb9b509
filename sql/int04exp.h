// int04exp: expression nodes of the interpreter. An expression is a tree of
// sql_expr_t nodes; expression lists (select lists, arguments, CASE parts) are
// chains of sql_item_t. This header holds the records, the constructors, the
// walk over a tree (on the small stack, never by recursion), copy, free,
// equality and the text form that reads back as the same expression.
#pragma once

#include "sql/int01all.h"
#include "sql/int01mai.h"

struct sql_colref_t;
struct sql_cond_t;
struct sql_item_t;
struct sql_queryexpr_t;

// A {column type, value} pair of host objects; either may be NULL.
struct sql_typedval_t {
    rs_atype_t* type;
    rs_aval_t* value;
};

// A table name: four owned strings; the alias is not part of its text.
struct sql_tabname_t {
    char* name;
    char* schema;
    char* suffix;  // the text between "[" and "]", or NULL
    char* alias;
};

enum sql_exprkind_t {
    SQL_EXPR_CONST = 0,
    SQL_EXPR_PLUS = 1,
    SQL_EXPR_NEG = 2,
    SQL_EXPR_ADD = 3,
    SQL_EXPR_SUB = 4,
    SQL_EXPR_MUL = 5,
    SQL_EXPR_DIV = 6,
    SQL_EXPR_POW = 7,
    SQL_EXPR_COLNAME = 8,
    SQL_EXPR_COLUMN = 9,
    SQL_EXPR_FUNC = 10,
    SQL_EXPR_AGGR = 11,
    SQL_EXPR_PARAM = 12,
    SQL_EXPR_ROWNUM = 13,
    SQL_EXPR_SUBQUERY = 14,
    SQL_EXPR_CASE = 15,
    SQL_EXPR_SEARCHCASE = 16,
};

// Expression node. Which member of each word is live depends on the kind.
struct sql_expr_t {
    int kind;
    union {  // word 1
        void* w1;
        sql_typedval_t* tv;    // 0 constant (owned), 12 parameter (shared)
        sql_expr_t* left;      // 1, 2 operand; 3 to 7 left operand
        sql_colref_t* colref;  // 8
        long input;            // 9
        char* fname;           // 10, 11
        sql_queryexpr_t* subq; // 14
    };
    union {  // word 2
        void* w2;
        sql_expr_t* right;  // 3 to 7
        long column;        // 9
        sql_item_t* args;   // 10, 11
        long subqno;        // 14
        sql_item_t* parts;  // 15, 16
    };
    long distinct;  // word 3: 10, 11
    long star;      // word 4: 10, 11
    long aggrno;    // word 5: 11
    void* scratch6; // words 6 and 7: borrowed by walks, zero otherwise
    void* scratch7;
    // An operator's result of the last evaluation, which the next one
    // computes into (no new type and value per row); owned by the node,
    // never copied with it.
    rs_atype_t* keeptype;
    rs_aval_t* keepval;
};

// Expression-list item {expression, name, condition, next}.
struct sql_item_t {
    sql_expr_t* expr;
    void* name;  // alias string; for a star item a sql_tabname_t or NULL
    sql_cond_t* cond;
    sql_item_t* next;
};

// A new node of the kind, every other word zero.
sql_expr_t* sql_expr_new(sql_ctx_t* cd, int kind);
// A new item with no condition.
sql_item_t* sql_item_new(sql_ctx_t* cd, sql_expr_t* expr, void* name, sql_item_t* next);

// Walk state: twelve words. The per-level words w[0..7] are inherited by a
// child when the walk descends (w[0] cleared) and restored on the way back.
struct sql_expriter_t {
    sql_expr_t* node;
    sql_item_t* item;  // current item of a list node
    long event;        // 0 entering, k back after child k, -1 over
    long descend;      // 1 while another child is to come
    void* w[8];
};

void sql_expr_iterinit(sql_ctx_t* cd, sql_expriter_t* it, sql_stack_t* stack, sql_expr_t* tree);
long sql_expr_iternext(sql_ctx_t* cd, sql_expriter_t* it, sql_stack_t* stack);

// The copy walk and the free walk of the trees walked on the small stack
// (expressions, and conditions with sql_cond_iterinit/iternext): init and
// next are the tree's iterator functions; Iter has event, node and descend.
//
// The copy is built bottom-up: at a node's first event enter(it) makes the
// node's copy and keeps it in a per-level word of it; at each later event
// ev, attach(it, ev, child) links the copy of child ev, just finished, into
// it.  Both return the copy of it.node; the result is the root's copy.
template <class Node, class Iter, class Enter, class Attach>
Node* sql_tree_copy(sql_ctx_t* cd, Node* tree, void (*init)(sql_ctx_t*, Iter*, sql_stack_t*, Node*),
                    long (*next)(sql_ctx_t*, Iter*, sql_stack_t*), Enter enter, Attach attach)
{
    Iter it;
    sql_stack_t stack;
    init(cd, &it, &stack, tree);
    Node* last = nullptr;
    for (long ev = it.event; ev != -1; ev = next(cd, &it, &stack))
        last = ev == 0 ? enter(it) : attach(it, ev, last);
    return last;
}

// Frees each node (freenode(node)) at its last event, after its children.
template <class Node, class Iter, class FreeNode>
void sql_tree_free(sql_ctx_t* cd, Node* tree, void (*init)(sql_ctx_t*, Iter*, sql_stack_t*, Node*),
                   long (*next)(sql_ctx_t*, Iter*, sql_stack_t*), FreeNode freenode)
{
    Iter it;
    sql_stack_t stack;
    init(cd, &it, &stack, tree);
    for (long ev = it.event; ev != -1; ev = next(cd, &it, &stack))
        if (!it.descend)
            freenode(it.node);
}

sql_expr_t* sql_expr_dupnode(sql_ctx_t* cd, const sql_expr_t* node);
void sql_itemlist_append(sql_ctx_t* cd, sql_expr_t* expr, void* name, sql_cond_t* cond,
                         sql_item_t*** tail);
long sql_itemlist_len(const sql_item_t* list);

sql_expr_t* sql_expr_copy(sql_ctx_t* cd, sql_expr_t* tree);
void sql_expr_free(sql_ctx_t* cd, sql_expr_t* tree);
// Copies a list; a star item's name is a table name, other names strings.
sql_item_t* sql_itemlist_copy(sql_ctx_t* cd, sql_item_t* list);
void sql_itemlist_free(sql_ctx_t* cd, sql_item_t* list);
int sql_expr_equal(sql_ctx_t* cd, sql_expr_t* a, sql_expr_t* b);
int sql_itemlist_equal(sql_ctx_t* cd, sql_item_t* a, sql_item_t* b);
int sql_expr_prec(int kind);

// The text of a tree: names that would not scan back as the same
// identifier are double-quoted with inner quotes doubled, and no two "-"
// are ever written together.
char* sql_expr_text(sql_ctx_t* cd, sql_expr_t* tree, long ninputs, rs_ttype_t** rowtypes,
                    sql_tabname_t** tabnames);
char* sql_itemlist_text(sql_ctx_t* cd, sql_item_t* list, long ninputs, rs_ttype_t** rowtypes,
                        sql_tabname_t** tabnames);

sql_tabname_t* sql_tabname_copy(sql_ctx_t* cd, const sql_tabname_t* t);
void sql_tabname_free(sql_ctx_t* cd, sql_tabname_t* t);
int sql_tabname_equal(const sql_tabname_t* a, const sql_tabname_t* b);
char* sql_tabname_text(sql_ctx_t* cd, const sql_tabname_t* t);

// Text helpers shared with the condition text: an append that never puts
// two "-" together, and a name written so that it scans back.
void sql_text_add(sql_ctx_t* cd, char** text, const char* piece);
void sql_text_addname(sql_ctx_t* cd, char** text, const char* name);

// ------------------------------------------------------------ name resolution and types
// (resolution of column names against a query's inputs, type checking)

// Further constructors: a constant owning typedval, a name owning colref, a
// resolved column; sql_expr_setcolumn overwrites a node in place as a
// resolved column (its former operands are the caller's).
sql_expr_t* sql_expr_newconst(sql_ctx_t* cd, sql_typedval_t* typedval);
sql_expr_t* sql_expr_newcolname(sql_ctx_t* cd, sql_colref_t* colref);
sql_expr_t* sql_expr_newcolumn(sql_ctx_t* cd, long input, long column);
void sql_expr_setcolumn(sql_expr_t* node, long input, long column);

// Resolves every column name of the tree against inputs 1..ninputs:
// rowtypes is indexed by input number, tabnames (may be NULL) by input
// number minus one. A name of no input becomes (input 0, k) where k is its
// position in *outer, to which the name is appended; an aggregate whose
// arguments use such a name is appended whole instead (the enclosing query
// computes it). 1, or 0 with error 50 raised for an ambiguous name.
[[nodiscard]] int sql_expr_resolve(sql_ctx_t* cd, sql_expr_t* tree, long ninputs, sql_tabname_t** tabnames,
                                   rs_ttype_t** rowtypes, sql_expr_t*** outer);
// sql_expr_resolve of every item that has an expression; stops at the
// first failure.
[[nodiscard]] int sql_itemlist_resolve(sql_ctx_t* cd, sql_item_t* list, long ninputs,
                                       sql_tabname_t** tabnames, rs_ttype_t** rowtypes,
                                       sql_expr_t*** outer);

// The state of one resolution, shared by the expression walk and the
// condition walk that it enters for the WHEN conditions of a searched CASE
// (so a condition inside an aggregate counts as inside it).
struct sql_resolve_t {
    long ninputs;
    sql_tabname_t** tabnames;
    rs_ttype_t** rowtypes;
    sql_expr_t*** outer;
    int inaggr;     // the walk starts inside an aggregate
    int aggrouter;  // an aggregate being walked uses a name of no input
};
[[nodiscard]] int sql_expr_resolvewith(sql_ctx_t* cd, sql_expr_t* tree, sql_resolve_t* rs);

// ------------------------------------------------------------ search

// Mode 0: 1 when the tree holds a node of the kind; mode 1: 1 when it holds
// a constant or parameter marker without a value. The WHEN conditions of
// searched CASE expressions are searched too.
int sql_expr_find(sql_ctx_t* cd, sql_expr_t* tree, int mode, int kind);
// Mode 0 over every item's expression; an item without one is an internal
// error.
int sql_itemlist_find(sql_ctx_t* cd, sql_item_t* list, int kind);

// ------------------------------------------------------------ binding to one input of a join

// A column of a query's input: input index (0 the first FROM table) and
// column index. Equivalence classes are NULL-terminated arrays of classes,
// each a NULL-terminated array of pairs of columns that equalities make
// equal.
struct sql_colpair_t {
    long input;
    long column;
};

// Maps (*input, *column) to an equal column for the target input index:
// within the first class that holds the column, a member of the target is
// taken at once when the column's own input is not available; otherwise
// the last member whose input is available wins (the column itself when
// its input is available and nothing later is). Nothing changes without
// classes, for a column of the target, or for a column in no class.
// available holds one flag per input index; NULL counts every input as
// available.
void sql_expr_equivcol(long* input, long* column, long target, const int* available,
                       sql_colpair_t*** classes);

// Classifies the tree for the target input index: 2 when it uses no column
// of the target and can be computed from the available inputs, 1 when it
// uses the target's columns (each below limit when limit is not negative)
// and otherwise only available ones, 0 when it cannot be computed at the
// target (also for ROWNUM, subqueries and every CASE). Columns of input 0
// (outer references) are always usable.
int sql_expr_inputuse(sql_ctx_t* cd, sql_expr_t* tree, long target, const int* available,
                      sql_colpair_t*** classes, long limit);

// A copy of the tree for the target input: each resolved column is mapped
// (sql_expr_equivcol); one that lands on the target becomes (input 0,
// mapped column), a column of the target's own row; every other becomes a
// constant holding a copy of that column's type and current value in
// rowtypes and rows (indexed by input number; rows NULL leaves the value
// unset). WHEN conditions of a searched CASE are copied unchanged.
// With rec, every constant made from a column is noted there, so that a
// kept copy can take another row's values (int04con's kept conditions).
struct sql_bindrec_t;
sql_expr_t* sql_expr_bind(sql_ctx_t* cd, sql_expr_t* tree, long target, const int* available,
                          rs_ttype_t** rowtypes, rs_tval_t** rows, sql_colpair_t*** classes,
                          sql_bindrec_t* rec = nullptr);
// sql_expr_bind of every item's expression, in a copy of the list made as
// sql_itemlist_copy makes it.
sql_item_t* sql_itemlist_bind(sql_ctx_t* cd, sql_item_t* list, long target, const int* available,
                              rs_ttype_t** rowtypes, rs_tval_t** rows, sql_colpair_t*** classes,
                              sql_bindrec_t* rec = nullptr);
// Notes that the constant tv holds column col of rows[row] (int04con).
void sql_bindrec_add(sql_ctx_t* cd, sql_bindrec_t* rec, sql_typedval_t* tv, int row, int col);

// ------------------------------------------------------------ rewriting of resolved columns
// Each walks the tree and, through the WHEN conditions of searched CASE
// expressions, the expressions inside them (sql_cond_rewrite). The list
// forms apply the operation to every item's expression; an item without
// one is an internal error.

// One rewrite: fn is called at every node of a tree (never for the NULL
// literal). It may overwrite a leaf in place; the walk does not descend
// into what it put there. condforbid has bit k set for each condition kind
// k that is an internal error when met in a searched CASE's condition.
struct sql_exprrewrite_t {
    void (*fn)(sql_ctx_t* cd, sql_expr_t* e, void* arg);
    void* arg;
    unsigned condforbid;
};
void sql_expr_rewrite(sql_ctx_t* cd, sql_expr_t* tree, const sql_exprrewrite_t* rw);
void sql_itemlist_rewrite(sql_ctx_t* cd, sql_item_t* list, const sql_exprrewrite_t* rw);

// Every resolved column whose input i satisfies i >= from and (from >=
// limit or i < limit) gets input i + dinput and column + dcolumn.
void sql_expr_shiftinputs(sql_ctx_t* cd, sql_expr_t* tree, long from, long limit, long dinput, long dcolumn);
void sql_itemlist_shiftinputs(sql_ctx_t* cd, sql_item_t* list, long from, long limit, long dinput,
                              long dcolumn);
// Every resolved column of the input is overwritten by a copy of the
// expression of item number (its column index) of defs; a list shorter
// than that, or an item without expression, is an internal error.
void sql_expr_substinput(sql_ctx_t* cd, sql_expr_t* tree, long input, sql_item_t* defs);
void sql_itemlist_substinput(sql_ctx_t* cd, sql_item_t* list, long input, sql_item_t* defs);
// map holds n input indexes (0 the first FROM input): a resolved column of
// input map[i] + 1 for some i in 1..n-1 (the first such i) gets input
// map[0] + 1, and its column index grows by the column counts of
// rowtypes[1] .. rowtypes[i], the row types of the inputs merged in front
// of it (rowtypes[k] is the row type of input index map[k - 1]).
void sql_expr_mergeinputs(sql_ctx_t* cd, sql_expr_t* tree, long n, const int* map, rs_ttype_t** rowtypes);
void sql_itemlist_mergeinputs(sql_ctx_t* cd, sql_item_t* list, long n, const int* map,
                              rs_ttype_t** rowtypes);
// Every resolved column (its input must be 0) names a position of the
// select list, counted over the items: an item with an expression counts
// one, a star item the columns of each of inputs 1..ninputs in turn. On an
// expression item the column becomes a copy of that expression; inside a
// star item the column (input i, column j) behind it. A column name,
// ROWNUM, a column of another input or a position beyond the list is an
// internal error.
void sql_expr_replacepos(sql_ctx_t* cd, sql_expr_t* tree, sql_item_t* selectlist, long ninputs,
                         rs_ttype_t** rowtypes);
// flags[column] := 1 for every resolved column of the input; a column name
// is an internal error.
void sql_expr_markcols(sql_ctx_t* cd, sql_expr_t* tree, int* flags, long input);

struct sql_subqinfo_t;

// The columns of the input (an input number) that are read by the select
// items (all, or only item i where used[i] is set when used is given), by
// the expressions of the two conditions (either may be NULL) and by the
// outer references of the subqueries (may be NULL): a new array of ncols
// flags (interpreter memory, the caller's), or NULL when every column is
// needed. A star item among the items asked for needs every column.
int* sql_needcols(sql_ctx_t* cd, sql_item_t* selectlist, const int* used, sql_cond_t* cond1, sql_cond_t* cond2,
                  sql_subqinfo_t* subqueries, long input, long ncols);

// ------------------------------------------------------------ evaluation and type checking

// The inputs of one evaluation. rowtypes and rows are indexed by input
// number (0 the outer references, 1..n the query's inputs; in a grouped
// query input 1 is the group row); rows NULL asks for type checking only.
// The subquery arrays are indexed by subquery number: row types, current
// rows (an element NULL while the subquery has no row) and the truth
// values (0, 1, 2) of the subquery predicates.
struct sql_evalenv_t {
    rs_ttype_t** rowtypes;
    rs_tval_t** rows;
    int* subqstates;
    rs_ttype_t** subqtypes;
    rs_tval_t** subqrows;
    long rownum;  // the value ROWNUM stands for
};

// One result inside an evaluation: a type and a value that are either new
// host objects (the flags) or borrowed from a row type, a row, a constant
// or a parameter; borrowed ones stay valid while the inputs do. A NULL
// type is the NULL literal or an untyped parameter; in type checking the
// value is always NULL.
enum { SQL_EVAL_OWNTYPE = 1, SQL_EVAL_OWNVALUE = 2 };
struct sql_evalres_t {
    rs_atype_t* type;
    rs_aval_t* value;
    int owned;
};

// Type checking (rows NULL) or evaluation of a tree on the current rows.
// On success *restype (and in evaluation *resvalue) are new host objects
// of the caller (free with host slots 27 and 1); type checking may give
// parameter markers their types. 0 with the error raised on failure.
[[nodiscard]] int sql_expr_eval(sql_ctx_t* cd, sql_expr_t* tree, rs_ttype_t** rowtypes, rs_tval_t** rows,
                                rs_atype_t** restype, rs_aval_t** resvalue, int* subqstates,
                                rs_ttype_t** subqtypes, rs_tval_t** subqrows, long rownum);
// The same walk with the result left as it comes: leaves are borrowed, not
// copied. Release the result with sql_evalres_release.
[[nodiscard]] int sql_expr_evalres(sql_ctx_t* cd, sql_expr_t* tree, const sql_evalenv_t* env,
                                   sql_evalres_t* res);
// A comparison of a plus or minus over two leaves with a leaf (either
// side), decided by one host call (slot 121) without making the
// operator's result: 1 with *v the truth value (0 or 1), or 0 with nothing
// done, when the caller is to evaluate both sides (type checking, another
// shape, a leaf that is not a constant, parameter or column, or a host
// answer that leaves it to slots 32 and 33). relop is SQL_RELOP_EQUAL to
// SQL_RELOP_GE.
int sql_expr_cmpquick(sql_ctx_t* cd, sql_expr_t* left, sql_expr_t* right, const sql_evalenv_t* env, int relop,
                      int* v);
// The same comparison with its shape found once for a row type (input 0):
// the leaves and a column leaf's type are looked up once, the column's
// value once per row. Constants and parameters are read each row, so a
// condition whose values change in place keeps its shape.
struct sql_cmpquick_t {
    sql_expr_t* leaf[3];     // the operator's operands, then the other side
    rs_atype_t* coltype[3];  // a column leaf's type in the row type, else NULL
    int arop;                // plus or minus as host slot 32
    int relop;
    int swapped;             // the operator is on the right
};
// 1 when left relop right has the shape sql_expr_cmpquick decides, over
// columns of input 0 of rowtype only; q is filled.
int sql_expr_cmpquickprep(sql_ctx_t* cd, sql_expr_t* left, sql_expr_t* right, int relop, rs_ttype_t* rowtype,
                          sql_cmpquick_t* q);
// sql_expr_cmpquick on row (of the row type q was made for).
int sql_expr_cmpquickrow(sql_ctx_t* cd, const sql_cmpquick_t* q, rs_ttype_t* rowtype, rs_tval_t* row, int* v);
// Frees the parts of a result that it owns (value first, then type).
void sql_evalres_release(sql_ctx_t* cd, sql_evalres_t* res);
// 1 when the result is NULL: no value, or a NULL value (host slot 30).
int sql_evalres_isnull(sql_ctx_t* cd, const sql_evalres_t* res);
// The parameter marker an untyped operand stands for (looking through
// unary plus), or NULL when it is not one.
sql_expr_t* sql_expr_untypedparam(sql_expr_t* e);

// ------------------------------------------------------------ records and lists of the compiler
// (column references, FROM items, ORDER BY items and lists, and whole-tree
// operations the compiler needs; every tree operation also enters the
// expressions in the WHEN conditions of a searched CASE)

struct sql_fromitem_t;
struct sql_orderitem_t;

// Copies and frees of a column reference; NULL stays NULL.
sql_colref_t* sql_colref_copy(sql_ctx_t* cd, const sql_colref_t* c);
void sql_colref_free(sql_ctx_t* cd, sql_colref_t* c);

// A table name without alias (copies of the texts; NULL stays NULL).
sql_tabname_t* sql_tabname_new(sql_ctx_t* cd, const char* name, const char* schema, const char* suffix);

// A FROM item taking tabname as its table.
sql_fromitem_t* sql_fromitem_new(sql_ctx_t* cd, sql_tabname_t* tabname);
// Deep: both table names and the ON condition; the join kind as is.
sql_fromitem_t* sql_fromitem_copy(sql_ctx_t* cd, sql_fromitem_t* item);
void sql_fromitem_free(sql_ctx_t* cd, sql_fromitem_t* item);
// The number of tables of a FROM list (two for a joined item); when out is
// given the table names (borrowed) are appended to a new array *out.
long sql_fromlist_tabnames(sql_ctx_t* cd, sql_fromitem_t** from, sql_tabname_t*** out);

// An ORDER BY item with a copy of colref (may be NULL).
sql_orderitem_t* sql_orderitem_new(sql_ctx_t* cd, const sql_colref_t* colref, long position, long desc);
sql_orderitem_t* sql_orderitem_copy(sql_ctx_t* cd, sql_orderitem_t* item);
void sql_orderitem_free(sql_ctx_t* cd, sql_orderitem_t* item);
// Order lists are NULL-terminated arrays of items; NULL stays NULL.
sql_orderitem_t** sql_orderlist_copy(sql_ctx_t* cd, sql_orderitem_t** list);
void sql_orderlist_free(sql_ctx_t* cd, sql_orderitem_t** list);
// Same length and, item by item, same position and descending flag (the
// column references are not compared).
int sql_orderlist_equal(sql_orderitem_t** a, sql_orderitem_t** b);

// Warning 14 once when an item with an expression has a name, warning 17
// once when a star item has a table name.
void sql_selectlist_warn(sql_ctx_t* cd, sql_item_t* list);
// Every ROWNUM node becomes the resolved column (input, column).
void sql_expr_rownumtocol(sql_ctx_t* cd, sql_expr_t* tree, long input, long column);
// Every subquery node, in walk order, is appended to *arr and numbered with
// *counter, which goes up by one each time.
void sql_expr_numbersubq(sql_ctx_t* cd, sql_expr_t* tree, sql_expr_t*** arr, long* counter);
void sql_itemlist_numbersubq(sql_ctx_t* cd, sql_item_t* list, sql_expr_t*** arr, long* counter);
// Every subquery predicate inside the WHEN conditions of the tree's
// searched CASE expressions, in walk order, is appended to *arr and
// numbered with *counter.
void sql_expr_numbercasepreds(sql_ctx_t* cd, sql_expr_t* tree, sql_cond_t*** arr, long* counter);
// 1 when node (by identity) is in the tree.
int sql_expr_contains(sql_ctx_t* cd, sql_expr_t* tree, sql_expr_t* node);
