// int05gro: the GROUP unit's bounded group tree.
//
// The tree holds at most N groups of a grouped query in key order, one
// group row per node, and never stores input rows.  When a pass over the
// input meets more groups than fit, it keeps the N groups that follow the
// last delivered one in the fetch direction and remembers on which side it
// had to cut groups off (the low and high cut flags); stepping past a cut
// side asks the caller for another pass over the whole input.  So a query
// over many groups is answered in passes with memory bounded by N group
// rows.
//
// The tree is an AVL tree (heights kept per node, parents linked) over a
// pool of N nodes that is one allocation, taken at the first insert after
// creation or clear.  Keys are the first k columns of the rows, compared
// ascending by host slot 44; equal keys are the same group.
#pragma once

#include "services/ssc.h"
#include "sql/int01mai.h"

// Node: links and the group row, followed in the pool by one state word
// per aggregate of the group row (handed to the host's aggregate calls;
// sql_groupnode_states).
struct sql_groupnode_t {
    sql_groupnode_t* left;
    sql_groupnode_t* right;  // the free list's link
    sql_groupnode_t* parent;
    rs_tval_t* row;          // NULL on the free list
    int height;              // of the subtree, 1 for a leaf
};

// The state words that follow a node.
inline ss_int4_t* sql_groupnode_states(sql_groupnode_t* node)
{
    return reinterpret_cast<ss_int4_t*>(reinterpret_cast<char*>(node) + sizeof(sql_groupnode_t));
}

// Where the cursor stands.
enum { SQL_GROUPCUR_BEFORE = 0, SQL_GROUPCUR_NODE = 1, SQL_GROUPCUR_AFTER = 2 };

// Directions of sql_grouptree_step.
enum { SQL_GROUPSTEP_NEXT = 0, SQL_GROUPSTEP_PREV = 1, SQL_GROUPSTEP_BEGIN = 2, SQL_GROUPSTEP_END = 3 };

// Answers of sql_grouptree_step.
enum { SQL_GROUPSTEP_NONE = 0, SQL_GROUPSTEP_ON = 1, SQL_GROUPSTEP_PASS = 2 };

struct sql_grouptree_t {
    int nstate;    // state words per node
    int capacity;  // N
    char* pool;    // N nodes, NULL until the first insert
    sql_groupnode_t* freelist;  // linked through right
    sql_groupnode_t* root;
    sql_groupnode_t* first;
    sql_groupnode_t* last;
    int lowcut;   // groups below the held range exist but are not held
    int highcut;  // groups above the held range exist but are not held
    int curkind;  // SQL_GROUPCUR_*
    sql_groupnode_t* cursor;  // the group delivered last when curkind is NODE
    int k;        // key columns
    int* keycols;  // 0 .. k - 1, NULL when k is 0
    int* keydirs;  // all ascending
    // Rows of one group often come together, or groups in key order: an
    // insert's search starts at the node the last one ended at.
    sql_groupnode_t* hint;  // a node in the tree, or NULL
    int hintskip;  // searches still to go from the root (the hint kept missing)
    int hintspell; // the last such spell
};

// The group operations the tree calls (the GROUP unit's aggregate
// protocol).  Each returns 1, or 0 after raising an error.
struct sql_groupops_t {
    void* arg;
    // A new group row for the group of inrow into *p_row; inrow NULL makes
    // a group without rows.  states are the node's state words, zeroed.
    int (*start)(sql_ctx_t* cd, void* arg, rs_ttype_t* inrowtype, rs_tval_t* inrow, rs_ttype_t* grouprowtype,
                 ss_int4_t* states, rs_tval_t** p_row);
    // Accumulates inrow into the group row.
    int (*accumulate)(sql_ctx_t* cd, void* arg, rs_ttype_t* inrowtype, rs_tval_t* inrow,
                      rs_ttype_t* grouprowtype, rs_tval_t* grouprow, ss_int4_t* states);
    // Finishes the group row after the last row of a pass.
    int (*finish)(sql_ctx_t* cd, void* arg, rs_ttype_t* grouprowtype, rs_tval_t* grouprow, ss_int4_t* states);
};

// An empty tree for capacity groups (at least 1) with nstate state words
// per group; both cut flags are set: nothing in it is valid yet.
[[nodiscard]] sql_grouptree_t* sql_grouptree_create(sql_ctx_t* cd, int capacity, int nstate);

// Frees the group rows, the pool and the tree.
void sql_grouptree_free(sql_ctx_t* cd, sql_grouptree_t* tree, rs_ttype_t* grouprowtype);

// Takes one input row of the pass (backward: the pass fetches from the
// end); inrow NULL ends the pass and finishes the groups collected in it
// (with k = 0 an empty tree first gets one group without rows).  1, or 0
// when a group operation failed.
[[nodiscard]] int sql_grouptree_insert(sql_ctx_t* cd, sql_grouptree_t* tree, rs_ttype_t* inrowtype,
                                       rs_ttype_t* grouprowtype, rs_tval_t* inrow, int backward, int k,
                                       const sql_groupops_t* ops);

// The node where a search for inrow stops, with the comparison of inrow
// with it in *p_b (< 0: inrow sorts before it): an equal node, else the
// node below which its group would hang; NULL with *p_b = 1 in an empty
// tree.  From the root, or, hinted and with a hint in the tree, first at
// the hint and its neighbour on inrow's side, from the root only when
// those two do not settle it.  Both give the same answer.
sql_groupnode_t* sql_grouptree_search(sql_ctx_t* cd, const sql_grouptree_t* tree, rs_ttype_t* inrowtype,
                                      rs_ttype_t* grouprowtype, rs_tval_t* inrow, int hinted, int* p_b);

// Moves the cursor (SQL_GROUPSTEP_NEXT, _PREV, _BEGIN, _END).  *p_state is
// the caller's position word: 0 before the first group, 1 on a group, 2
// after the last.  SQL_GROUPSTEP_ON: positioned (on a group for next and
// previous); SQL_GROUPSTEP_NONE: no more groups; SQL_GROUPSTEP_PASS: the
// tree must be filled by another pass over the input.
[[nodiscard]] int sql_grouptree_step(sql_ctx_t* cd, sql_grouptree_t* tree, rs_ttype_t* grouprowtype,
                                     int* p_state, int direction);

// The group row at the cursor, NULL when the cursor is not on a group.
rs_tval_t* sql_grouptree_currow(sql_grouptree_t* tree);

// Frees every group row, the pool and the key arrays; both cut flags set.
void sql_grouptree_clear(sql_ctx_t* cd, sql_grouptree_t* tree, rs_ttype_t* grouprowtype);

// ------------------------------------------------------------ grouping (GROUP BY and the GROUP unit)
//
// A grouped query block (GROUP BY, HAVING or an aggregate in its select
// list) is computed by a GROUP unit above the block's JOIN.  The JOIN
// computes the group input list: the k GROUP BY items, then one item per
// aggregate argument and per carried column, then the star items.  The
// GROUP unit's group row (input 1 of its expressions) has the k GROUP BY
// values, then one column per aggregate and carried column in the order
// the rewriting met them (the select list, then HAVING); an aggregate's
// number is its group row column.  Inside an aggregate the arguments are
// (1, p), columns of the input row.

struct sql_colref_t;
struct sql_cond_t;
struct sql_expr_t;
struct sql_fromitem_t;
struct sql_grouppart_t;
struct sql_item_t;
struct sql_unit_t;
struct sql_msgctx_t;

// Shortcuts of a query with one aggregate and no GROUP BY or HAVING.
enum { SQL_GROUPSHORT_NONE = 0, SQL_GROUPSHORT_COUNT = 1, SQL_GROUPSHORT_MIN = 2, SQL_GROUPSHORT_MAX = 3 };

// What the rewriting collects besides the group input list, each a
// NULL-terminated pointer array (interpreter memory): the group-input
// position of the first argument of each DISTINCT aggregate; per group row
// column beyond k the input position of a carried column (-1 for an
// aggregate) and the column's name.
struct sql_group_lists_t {
    int** distinct;
    int** carried;
    char** coltexts;
    int outerok;  // a subquery's block: a name that is no GROUP BY item may be an outer reference
};
void sql_group_freelists(sql_ctx_t* cd, sql_group_lists_t* lists);

// The select list and HAVING rewritten in place for grouping: 0 not
// grouped (nothing changed), 1 grouped, 2 error (36, 37, 58).  inputlist
// receives the group input list, naggr the group row columns beyond k.
// In a subquery's block (insubquery) a name that is no GROUP BY item is
// left as it is: the GROUP unit finds out when described whether it is a
// column of the block (error 58) or of an enclosing query.
[[nodiscard]] int sql_group_compile(sql_ctx_t* cd, sql_item_t* selectlist, sql_cond_t* having,
                                    sql_colref_t** groupby, sql_fromitem_t** fromlist, sql_group_lists_t* lists,
                                    sql_item_t** inputlist, int* naggr, int insubquery);

// One expression rewritten: 0 nothing grouped found, 1 it has an
// aggregate, 2 error.  inputpos and aggrno are the running counters of
// group input positions and group row columns, tail the append point of
// the group input list; firstbare (may be NULL) receives a copy of the
// first name met outside aggregates when there is no GROUP BY.
// resolvedlist (may be NULL) holds the GROUP BY items as resolved columns.
[[nodiscard]] int sql_group_bindexpr(sql_ctx_t* cd, sql_expr_t* expr, sql_colref_t** groupby,
                                     sql_fromitem_t** fromlist, sql_item_t* resolvedlist, sql_group_lists_t* lists,
                                     long* inputpos, long* aggrno, char** firstbare, sql_item_t*** tail);

// Matches a column name (kind 8) with the GROUP BY entries: *found the
// first entry that matches (-1 none), *carried 1 when it matches only
// loosely (the value is carried from the input row, not a group key).
void sql_group_matchname(sql_ctx_t* cd, sql_expr_t* node, sql_colref_t** groupby, sql_fromitem_t** fromlist,
                         int* found, int* carried);

// The per-expression pass of the aggregate protocol: records each
// aggregate node of the expression under its group row column.  0 for a
// number outside the group row.
[[nodiscard]] int sql_group_aggrwalk(sql_ctx_t* cd, sql_expr_t* expr, sql_grouppart_t* g);

// One step of the aggregate protocol over the recorded aggregates (modes
// of host slot 37): describe builds *p_grouprowtype from the input row
// type, start makes *p_grouprow for inrow (NULL: a group without rows),
// accumulate adds inrow, finish completes the group.  states are the
// group's state words.  1, or 0 with error 14 raised.
[[nodiscard]] int sql_group_project(sql_ctx_t* cd, sql_grouppart_t* g, int mode, rs_ttype_t* inrowtype,
                                    rs_tval_t* inrow, rs_ttype_t** p_grouprowtype, rs_tval_t** p_grouprow,
                                    ss_int4_t* states);

// The GROUP unit's handler.  1, or 0 after an SQL error (74, 33, 14, or
// one raised evaluating HAVING or a select item).
[[nodiscard]] int sql_groupunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from,
                                    sql_msgctx_t* mctx);

// Frees the unit's own state (with the unit).
void sql_group_freepart(sql_ctx_t* cd, sql_unit_t* unit);
