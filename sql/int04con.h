// int04con: search-condition nodes. A condition is a tree of sql_cond_t
// nodes (OR and AND over predicates); this header holds the node, its
// constructor, the walk (on the small stack), copy, free and text, and the
// typed-value helpers that conditions and the parser share.
#pragma once

#include "sql/int01all.h"
#include "sql/int01mai.h"

struct sql_expr_t;
struct sql_item_t;
struct sql_typedval_t;
struct sql_queryexpr_t;
struct sql_invalue_t;
struct sql_tabname_t;

enum sql_condkind_t {
    SQL_COND_OR = 0,
    SQL_COND_AND = 1,
    SQL_COND_EQ = 2,
    SQL_COND_NE = 3,
    SQL_COND_LT = 4,
    SQL_COND_GT = 5,
    SQL_COND_LE = 6,
    SQL_COND_GE = 7,
    SQL_COND_LIKE = 8,
    SQL_COND_SUBQ = 9,
    SQL_COND_BETWEEN = 10,
    SQL_COND_INLIST = 11,
    SQL_COND_ISNULL = 12,
    SQL_COND_ROWEQ = 13,
};

// Quantifiers of a subquery predicate (word 3 of kind 9).
enum { SQL_QUANT_NONE = 0, SQL_QUANT_ALL = 1, SQL_QUANT_ANY = 2, SQL_QUANT_EXISTS = 3 };

// Condition node; which member of each word is live depends on the kind.
struct sql_cond_t {
    int kind;
    union {  // word 1
        void* w1;
        sql_cond_t* left;       // 0, 1
        sql_item_t* lhs;        // 2 to 7
        sql_expr_t* expr;       // 8 value, 10, 11, 12 tested expression
        sql_queryexpr_t* subq;  // 9
    };
    union {  // word 2
        void* w2;
        sql_cond_t* right;         // 0, 1
        sql_item_t* rhs;           // 2 to 7
        sql_expr_t* pattern;       // 8
        sql_invalue_t** inlist;    // 11
        sql_expr_t* low;           // 10
        long subqno;               // 9
    };
    union {  // word 3
        void* w3;
        sql_typedval_t* escape;  // 8
        sql_expr_t* high;        // 10
        long quant;              // 9
    };
    union {  // word 4
        void* w4;
        char* escapetext;  // 8
        long op;           // 9: comparison kind 2 to 7
    };
    sql_expr_t* subqleft;  // word 5: 9
    int negated;           // word 6
    int unknowntrue;       // word 7
    sql_cond_t* parent;    // word 8: only during an analysis walk
    long keepid;           // word 9: on the root of a join's kept condition
                           // (sql_cond_forinputkeep) a number given out
                           // once, which stays while only its values
                           // change in place; 0 everywhere else (copies
                           // included)
};

// A new node; the operands go to the words that the kind uses.
sql_cond_t* sql_cond_new(sql_ctx_t* cd, int kind, void* op1, void* op2);

// Frees the value (host slot 27) and the type (slot 1) when present, then the pair.
void sql_typedval_free(sql_ctx_t* cd, sql_typedval_t* tv);

// Copy of type and value, each when present; NULL for NULL.
sql_typedval_t* sql_typedval_copy(sql_ctx_t* cd, const sql_typedval_t* tv);
// The value as an SQL literal, or "..." when no value is set.
char* sql_typedval_text(sql_ctx_t* cd, const sql_typedval_t* tv);
int sql_typedval_equal(sql_ctx_t* cd, const sql_typedval_t* a, const sql_typedval_t* b);
// A new pair holding a copy of column col's type of rowtype and, when row
// is given, a copy of that row's value of the column (else no value).
sql_typedval_t* sql_typedval_fromcol(sql_ctx_t* cd, rs_ttype_t* rowtype, int col, rs_tval_t* row);

// IN-list values: a parameter's entry is shared, a constant's owned.
sql_invalue_t* sql_invalue_copy(sql_ctx_t* cd, sql_invalue_t* v);
void sql_invalue_free(sql_ctx_t* cd, sql_invalue_t* v);

// Walk state: events 0 reached, 1 between the children of OR/AND, 2 after
// them, -1 over. The user words are restored when the walk comes back.
struct sql_conditer_t {
    long event;
    sql_cond_t* node;
    long descend;
    void* user[3];
};

void sql_cond_iterinit(sql_ctx_t* cd, sql_conditer_t* it, sql_stack_t* stack, sql_cond_t* cond);
long sql_cond_iternext(sql_ctx_t* cd, sql_conditer_t* it, sql_stack_t* stack);
sql_expr_t* sql_cond_nextexpr(sql_cond_t* node, sql_expr_t* prev);
int sql_cond_prec(int kind);

sql_cond_t* sql_cond_copy(sql_ctx_t* cd, sql_cond_t* cond);
void sql_cond_free(sql_ctx_t* cd, sql_cond_t* cond);
char* sql_cond_text(sql_ctx_t* cd, sql_cond_t* cond, long ninputs, rs_ttype_t** rowtypes,
                    sql_tabname_t** tabnames);

// ------------------------------------------------------------ name resolution and types

struct sql_resolve_t;

// Resolves every expression of the condition (sql_expr_resolve) after
// turning each x BETWEEN lo AND hi into x >= lo AND x <= hi (the flags stay
// on the AND). 1, or 0 after the first failure (its error raised).
[[nodiscard]] int sql_cond_resolve(sql_ctx_t* cd, sql_cond_t* cond, long ninputs, sql_tabname_t** tabnames,
                                   rs_ttype_t** rowtypes, sql_expr_t*** outer);
[[nodiscard]] int sql_cond_resolvewith(sql_ctx_t* cd, sql_cond_t* cond, sql_resolve_t* rs);

// ------------------------------------------------------------ condition analysis for planning
// (constraints, check lists, per-input conditions, equality, column
// equalities and their classes, OR-to-UNION rewrites, ROWNUM)
//
// The conjuncts of a condition are the maximal subtrees below its top-level
// AND tree, the AND nodes from the root down that are neither negated nor
// marked unknown-is-true.

struct sql_colpair_t;

// A column equality of two inputs (input indexes from 0 for the first FROM
// table).
struct sql_colequal_t {
    long linput;
    long lcolumn;
    long rinput;
    long rcolumn;
};

// Hands the constraints that the condition puts on a table cursor's row to
// the cursor (host slots 54 and 55) and returns the selectivity divisor k
// (1 to 100) that the TABLE unit uses when the host has no estimate; 0 when
// evaluating a constraint value failed (its error raised).
[[nodiscard]] int sql_cond_toconstr(sql_ctx_t* cd, sql_cond_t* cond, tb_relcur_t* cursor);
// sql_cond_toconstr that also keeps what it gave the cursor in *p_keep
// (NULL when a constraint's value is not a constant of the condition
// itself), so that sql_constrkeep_apply gives a new cursor the same
// constraints with the values the condition's constants hold then.  The
// kept record points into cond: it serves while cond changes only its
// constant values (sql_cond_takevalues).
struct sql_constrkeep_t;
int sql_cond_toconstrkeep(sql_ctx_t* cd, sql_cond_t* cond, tb_relcur_t* cursor, sql_constrkeep_t** p_keep);
// The kept constraints to the cursor; the divisor k as sql_cond_toconstr.
int sql_constrkeep_apply(sql_ctx_t* cd, const sql_constrkeep_t* keep, tb_relcur_t* cursor);
// The cursor, opened with the kept constraints and not changed since,
// given the values the condition's constants hold now (host slot 120): 1,
// and the cursor is prepared again; 0 when the host cannot, with nothing
// changed.
int sql_constrkeep_renew(sql_ctx_t* cd, sql_constrkeep_t* keep, tb_relcur_t* cursor);
void sql_constrkeep_free(sql_ctx_t* cd, sql_constrkeep_t* keep);

// The check list of an UPDATE with increments: per check a column index, a
// relational operator (SQL_RELOP_*), a copy of the value's type and of the
// value, in four new arrays of *p_n entries (NULL when there are none). 1,
// or 0 with error 56 when the condition is not an AND of simple predicates
// (nothing is left allocated).
[[nodiscard]] int sql_cond_tocheckvalues(sql_ctx_t* cd, sql_cond_t* cond, int* p_n, int** p_cols, int** p_ops,
                                         rs_atype_t*** p_types, rs_aval_t*** p_values);
// Frees a check list made by sql_cond_tocheckvalues.
void sql_cond_freecheckvalues(sql_ctx_t* cd, int n, int* cols, int* ops, rs_atype_t** types,
                              rs_aval_t** values);

// 1 when the condition can be applied by the target input (index from 0)
// once the available inputs (one flag per input index; NULL: all) are
// positioned; limit as for sql_expr_inputuse.
int sql_cond_usesinput(sql_ctx_t* cd, sql_cond_t* cond, long target, const int* available,
                       sql_colpair_t*** classes, long limit);
// A copy of the condition for the target input: target columns become its
// own row's (input 0), other columns constants of their current values.
sql_cond_t* sql_cond_bind(sql_ctx_t* cd, sql_cond_t* cond, long target, const int* available,
                          rs_ttype_t** rowtypes, rs_tval_t** rows, sql_colpair_t*** classes);
// 1 for a non-negated "=" whose two lists are the same columns pairwise.
int sql_cond_istrivial(const sql_cond_t* node);
// 1 when a conjunct of cond is equal (sql_cond_equal) to node.
int sql_cond_hasequiv(sql_ctx_t* cd, sql_cond_t* cond, sql_cond_t* node);
// The part of cond that the target input can apply: its applicable
// conjuncts bound to the target, each once, always-true ones dropped; NULL
// when none applies.
sql_cond_t* sql_cond_forinput(sql_ctx_t* cd, sql_cond_t* cond, long target, const int* available,
                              rs_ttype_t** rowtypes, rs_tval_t** rows, sql_colpair_t*** classes, long limit);

// A condition for one input kept across the rows of the inputs it is
// bound to: sql_cond_forinput's tree, built once, whose constants made from
// columns take each new row's values in place (sql_condkeep_assign).
struct sql_bindsrc_t {
    sql_typedval_t* tv;  // the constant in cond
    rs_ttype_t* rowtype; // the row type it was bound with
    int row;             // its column: rows[row], column col
    int col;
};
struct sql_bindrec_t {
    sql_bindsrc_t* v;
    int n;
    int cap;
};
struct sql_condkeep_t {
    sql_cond_t* cond;    // the bound condition (owned unless given away)
    sql_bindrec_t src;   // its constants made from columns
    sql_cond_t** conj;   // its conjuncts in the order sql_cond_forinput meets them
    int nconj;
};
// sql_cond_forinput with rows given, kept: the same tree, except that a
// conjunct equal to an earlier one is kept too (sql_condkeep_assign tells
// when the values make two equal).  NULL when no conjunct applies or the
// condition's shape could depend on the values (equal rows).
sql_condkeep_t* sql_cond_forinputkeep(sql_ctx_t* cd, sql_cond_t* cond, long target, const int* available,
                                      rs_ttype_t** rowtypes, rs_tval_t** rows, sql_colpair_t*** classes,
                                      long limit);
// The kept condition takes the values of rows: 0 when every value equals
// the one it holds (sql_typedval_equal: nothing is changed), 1 when it took
// new ones, -1 when it took them but sql_cond_forinput would now drop a
// conjunct as equal to another (the kept tree is then not its answer).
int sql_condkeep_assign(sql_ctx_t* cd, sql_condkeep_t* keep, rs_ttype_t** rowtypes, rs_tval_t** rows);
// 1 when every constant was bound with these row types.
int sql_condkeep_fits(const sql_condkeep_t* keep, rs_ttype_t** rowtypes);
// Frees the record, and its condition when freecond.
void sql_condkeep_free(sql_ctx_t* cd, sql_condkeep_t* keep, int freecond);

// Node equality of two trees (kinds, flags and operands, children in
// order); sql_cond_equal also takes NULL and two ANDs with their children
// swapped.
int sql_cond_equalnodes(sql_ctx_t* cd, sql_cond_t* a, sql_cond_t* b);
int sql_cond_equal(sql_ctx_t* cd, sql_cond_t* a, sql_cond_t* b);
// Gives dst the constant values of src when the two trees differ in
// nothing else (the same nodes and columns, constants of the same types,
// only comparisons, AND, OR and IS NULL over columns, constants and
// parameters): 1 then.  0 otherwise, with dst's constants perhaps partly
// changed, so that dst is to be replaced.  A join renewing an inner table
// once per outer row changes only the bound values this way.
int sql_cond_takevalues(sql_ctx_t* cd, sql_cond_t* dst, sql_cond_t* src);
// sql_cond_takevalues for a receiver that keeps dst: *p_takenid is the
// keepid of the kept condition whose constants' types dst was last
// checked against (0: none; the receiver sets 0 whenever it replaces
// dst).  When src is that kept condition again, its types and dst's are
// still the checked ones, and only the values are taken and checked.
// *p_takenid becomes src's keepid on success, 0 on failure.
int sql_cond_takevalueskept(sql_ctx_t* cd, sql_cond_t* dst, sql_cond_t* src, long* p_takenid);
// IN-list values: equal when both or neither are parameters and the typed
// values are equal.
int sql_invalue_equal(sql_ctx_t* cd, const sql_invalue_t* a, const sql_invalue_t* b);

// Column equalities of the conjuncts: with test set, cond itself when it
// holds a usable one (also "=" between two unresolved names), else NULL;
// without, a new NULL-terminated array of sql_colequal_t (NULL when none).
// available: one flag per input index, or NULL.
void* sql_cond_colequalities(sql_ctx_t* cd, sql_cond_t* cond, const int* available, sql_colpair_t*** classes,
                             int test);
sql_colpair_t* sql_cond_newcolpair(sql_ctx_t* cd, long input, long column);
// The equivalence classes of the equalities (a NULL-terminated array),
// NULL when there are none; free them with sql_ptrarr_freeall2.
sql_colpair_t*** sql_cond_eqclasses(sql_ctx_t* cd, sql_colequal_t** equalities);

// OR-to-UNION rewrites, on conditions without unknown-is-true flags.
// Pushes every negation down to the predicates.
void sql_cond_pushnot(sql_ctx_t* cd, sql_cond_t* cond);
// 1 plus 1 per AND node plus 3 per OR node.
long sql_cond_orsize(sql_ctx_t* cd, sql_cond_t* cond);
// Distributes AND over OR in place while the copies fit in budget (in
// orsize units); negations must have been pushed down. Returns what is
// left of the budget.
long sql_cond_distribute(sql_ctx_t* cd, sql_cond_t* cond, long budget);
// 1 when distributing a copy makes its root a plain OR.
int sql_cond_splittable(sql_ctx_t* cd, sql_cond_t* cond, long budget);
// 1 when a "name = constant" conjunct of each names the same column with
// different non-NULL constants (the two select disjoint rows).
int sql_cond_exclusive(sql_ctx_t* cd, sql_cond_t* d1, sql_cond_t* d2);
// Splits the first disjunct off the plain OR *p_cond and returns it; *p_cond
// keeps the rest. The half is made disjoint from the rest (AND with the
// rest negated, unknown counting as true) unless sql_cond_exclusive shows
// it already is. NULL when *p_cond is not a plain OR.
sql_cond_t* sql_cond_splitor(sql_ctx_t* cd, sql_cond_t** p_cond);

// 1 when an expression of the condition holds a node of the kind
// (sql_expr_find mode 0); sql_cond_findmode with either mode of
// sql_expr_find.
int sql_cond_find(sql_ctx_t* cd, sql_cond_t* cond, int kind);
int sql_cond_findmode(sql_ctx_t* cd, sql_cond_t* cond, int mode, int kind);
// The conjunct ROWNUM < constant into *p_node (NULL when there is none): 1,
// or 0 with error 86 when another conjunct uses ROWNUM.
[[nodiscard]] int sql_cond_findrownum(sql_ctx_t* cd, sql_cond_t* cond, sql_cond_t** p_node);

// ------------------------------------------------------------ subqueries, top conjuncts, constant conjuncts

// The subquery predicates of the condition in walk order, in a new
// NULL-terminated array (NULL when there are none); each is numbered with
// *counter (its word 2), which goes up by one per predicate.
sql_cond_t** sql_cond_subqpreds(sql_ctx_t* cd, sql_cond_t* cond, long* counter);
// The scalar subqueries inside the condition's expressions, in walk order,
// appended to a new array (NULL when there are none) and numbered from
// *counter as sql_expr_numbersubq numbers them.
sql_expr_t** sql_cond_subqexprs(sql_ctx_t* cd, sql_cond_t* cond, long* counter);
// The node of the condition one of whose expressions holds the expression
// node expr (by identity, sql_expr_contains), or NULL.
sql_cond_t* sql_cond_findexpr(sql_ctx_t* cd, sql_cond_t* cond, sql_expr_t* expr);
// 1 when node is reached from the root of cond without entering a negated,
// marked or OR node; such a node is never a match itself.
int sql_cond_istopconjunct(sql_ctx_t* cd, sql_cond_t* cond, sql_cond_t* node);
// 1 when a conjunct (AND nodes that are not negated are entered, marked
// ones too) is a comparison of constants only that evaluates to false: the
// query block can give no rows. An evaluation error is raised and ends the
// search with 0.
int sql_cond_hasfalseconst(sql_ctx_t* cd, sql_cond_t* cond);

// ------------------------------------------------------------ rewriting of resolved columns
// The expression rewrites of int04exp applied to every expression of a
// condition (sql_cond_nextexpr); the kinds named are internal errors.

struct sql_exprrewrite_t;

// The condition kinds each rewrite refuses, as bits (1 << kind).
enum : unsigned {
    SQL_REWRITE_NOROWEQ = 1u << SQL_COND_ROWEQ,
    SQL_REWRITE_NOREPLACEPOS = 1u << SQL_COND_SUBQ | 1u << SQL_COND_BETWEEN | 1u << SQL_COND_ROWEQ,
};

void sql_cond_rewrite(sql_ctx_t* cd, sql_cond_t* cond, const sql_exprrewrite_t* rw);
void sql_cond_shiftinputs(sql_ctx_t* cd, sql_cond_t* cond, long from, long limit, long dinput, long dcolumn);
// Equal rows is an internal error.
void sql_cond_substinput(sql_ctx_t* cd, sql_cond_t* cond, long input, sql_item_t* defs);
// Equal rows is an internal error.
void sql_cond_mergeinputs(sql_ctx_t* cd, sql_cond_t* cond, long n, const int* map, rs_ttype_t** rowtypes);
// Subquery predicates, BETWEEN and equal rows are internal errors.
void sql_cond_replacepos(sql_ctx_t* cd, sql_cond_t* cond, sql_item_t* selectlist, long ninputs,
                         rs_ttype_t** rowtypes);
void sql_cond_markcols(sql_ctx_t* cd, sql_cond_t* cond, int* flags, long input);

// ------------------------------------------------------------ evaluation and type checking

struct sql_evalenv_t;

// Three-valued evaluation of a condition on the current rows: 0 false,
// 1 true, 2 unknown, 3 error (raised). With rows NULL it type-checks
// (1 or 3) and may give parameter markers their types. A NULL condition
// is true. The arguments are those of sql_expr_eval; subqstates holds the
// truth values of the subquery predicates by subquery number.
[[nodiscard]] int sql_cond_eval(sql_ctx_t* cd, sql_cond_t* cond, rs_ttype_t** rowtypes, rs_tval_t** rows,
                                int* subqstates, rs_ttype_t** subqtypes, rs_tval_t** subqrows, long rownum);
// A condition that is one comparison sql_expr_cmpquickprep takes, over
// input 0 of rowtype: 1 with q filled, else 0.
struct sql_cmpquick_t;
int sql_cond_quickprep(sql_ctx_t* cd, sql_cond_t* cond, rs_ttype_t* rowtype, sql_cmpquick_t* q);
// sql_cond_eval of such a condition on row, when one host call decides it:
// 0 or 1, else -1 (evaluate it the plain way).
int sql_cond_quickeval(sql_ctx_t* cd, sql_cond_t* cond, const sql_cmpquick_t* q, rs_ttype_t* rowtype,
                       rs_tval_t* row);
// The same with the inputs in one record (the searched CASE's conditions).
[[nodiscard]] int sql_cond_evalwith(sql_ctx_t* cd, sql_cond_t* cond, const sql_evalenv_t* env);

// ------------------------------------------------------------ grouping walks (built in int05gro)

struct sql_colref_t;
struct sql_fromitem_t;
struct sql_group_lists_t;
struct sql_grouppart_t;

// sql_group_bindexpr over every expression of the condition (HAVING).
[[nodiscard]] int sql_cond_groupbind(sql_ctx_t* cd, sql_cond_t* cond, sql_colref_t** groupby,
                                     sql_fromitem_t** fromlist, sql_item_t* resolvedlist,
                                     sql_group_lists_t* lists, long* inputpos, long* aggrno, char** firstbare,
                                     sql_item_t*** tail);
// sql_group_aggrwalk over every expression of the condition.
[[nodiscard]] int sql_cond_aggrwalk(sql_ctx_t* cd, sql_cond_t* cond, sql_grouppart_t* g);
