// int03gra: the unit graph of a prepared query and its compiler.
//
// A query runs as a tree of plan units (TABLE, JOIN, ORDER/DIST, GROUP,
// UNION, OPT, EXPLAIN) that talk only through the message queue of their
// graph (the executor, int04exe).  This module holds the unit record and
// the graph record, the unit constructors, the freeing of a graph, the
// column-reference operations, and the compiler that turns a parsed query
// expression into units: which units are stacked in which order for
// EXPLAIN, ORDER BY, duplicate removal, grouping, the optimizer's
// alternatives, joins, set operations, views, base tables and subqueries.
//
// Ownership: a graph owns its units (linked newest first through next),
// each unit its type-specific part, its current row and its output row
// type, and the graph the messages still queued.  The compiler walks the
// query with an explicit work stack (the small stack), never by recursion.
#pragma once

#include <cstdint>

#include "services/ssc.h"
#include "sql/int01mai.h"

struct sql_colequal_t;
struct sql_colpair_t;
struct sql_colref_t;
struct sql_descrres_t;
struct sql_join_slot_t;
struct sql_cond_t;
struct sql_expr_t;
struct sql_fromitem_t;
struct sql_item_t;
struct sql_orderitem_t;
struct sql_queryexpr_t;
struct sql_queryspec_t;
struct sql_tabname_t;
struct sql_unit_t;

// Unit types.
enum sql_unittype_t {
    SQL_UNIT_TABLE = 0,
    SQL_UNIT_JOIN = 1,
    SQL_UNIT_ORDER = 2,  // DIST when it removes duplicates
    SQL_UNIT_GROUP = 3,
    SQL_UNIT_UNION = 4,
    SQL_UNIT_OPT = 5,
    SQL_UNIT_EXPLAIN = 6,
};

// Statement types a graph is built for.
enum { SQL_GRAPH_QUERY = 0, SQL_GRAPH_INSERT = 1, SQL_GRAPH_UPDATE = 2, SQL_GRAPH_DELETE = 3 };

// Duplicate-removal modes of an ORDER unit; a sort below a DISTINCT
// aggregate has mode SQL_ORDER_AGGR plus the number of GROUP BY columns.
enum { SQL_ORDER_SORT = 0, SQL_ORDER_DIST = 1, SQL_ORDER_AGGR = 2 };

// Alternative kinds of an OPT unit: 0 input 0 without and input 1 with OR
// conditions turned into UNIONs; 1 input 0 the plain join, input 1 the same
// join as merge candidate.
enum { SQL_OPT_ORS = 0, SQL_OPT_MERGE = 1 };

// Subquery kinds of a compiled block: the top level, a scalar subquery,
// and predicate subqueries by quantifier (1 + the quantifier).
enum {
    SQL_SUBQKIND_TOP = 0,
    SQL_SUBQKIND_SCALAR = 1,
    SQL_SUBQKIND_ALL = 2,
    SQL_SUBQKIND_ANY = 3,
    SQL_SUBQKIND_EXISTS = 4,
};

// The estimate of a unit: six unsigned 32-bit words, kept inside the unit
// and sent up by pointer.
enum : ss_uint4_t { SQL_EST_OVERFLOW = 0xFFFFFFFFu };
struct sql_est_t {
    ss_uint4_t lines;      // estimated rows; SQL_EST_OVERFLOW when it overflowed
    ss_uint4_t exact;      // 1 when lines is exact
    ss_uint4_t c0;         // cost before the first row
    ss_uint4_t c1;         // cost per row
    ss_uint4_t ordered;    // leading ORDER BY columns the rows already come in
    ss_uint4_t orderkind;  // the host's kind of the delivered order
};

// One queued message (the executor's record; the graph's queue holds them).
// from: -1 the destination's parent (or the statement for the root), -2 the
// destination itself, k >= 0 the destination's input k.  dest NULL: the
// message goes to the statement.
struct sql_msg_t {
    int from;
    sql_unit_t* dest;
    int type;  // 1 to 33
    void* payload;
    sql_msg_t* next;
};

// The subquery record of a JOIN, GROUP or UNION unit: the subqueries of its
// condition and select list (predicate subqueries first), their states and
// the outer references.  The compiler fills the counts, the two node arrays
// and the first subquery input; the subquery operations do the rest.
struct sql_outerref_t {
    int input;          // the subquery input that asked
    int param;          // parameter column in that input's parameter row
    int srcslot;        // the owner's row-type/row slot that supplies the value
    int srccol;
    sql_expr_t* expr;   // the reference as sent, NULL once resolved
};
struct sql_subqinfo_t {
    int n;                   // subqueries
    int npred;               // predicate subqueries among them
    int* states;             // n words, NULL when n is 0
    sql_cond_t** preds;      // condition nodes (kind 9) of the predicate subqueries
    sql_expr_t** scalars;    // expression nodes (kind 14) of the scalar ones
    sql_outerref_t** outer;  // NULL-terminated, NULL when there is none
    int firstinput;          // the owner's input number of subquery 0
    rs_ttype_t** typeslot;   // the owner's row-type slot of subquery 0
    rs_tval_t** rowslot;     // the owner's row slot of subquery 0
    rs_ttype_t** rowtypes;   // the owner's row-type array
    rs_tval_t** rows;        // the owner's row array
};

// Type-specific parts.  The compiler sets what is noted; the unit types'
// own modules define and extend the rest.

struct sql_tabpart_t {
    sql_tabname_t* tabname;   // for traces and plans
    tb_relh_t* relh;          // host slot 45
    int mode;                 // host slot 49
    tb_relcur_t* cursor;      // host slot 51 (statement transaction, handle, use kind)
    int usekind;
    int curstate;             // 0 fresh, 1 prepared, 2 search started
    int* project;             // one flag per column of the table row, NULL = all
    sql_cond_t* cond;         // copy of the last COND, columns of input 0
    struct sql_constrkeep_t* constrs; // the constraints cond gave, kept while
                              // only its values change (int04con), or NULL
    int* projcols;            // the project flags as a column list, or NULL
    sql_orderitem_t** order;  // copy of the last ORDER list, or NULL
    ss_uint4_t k;             // selectivity divisor, 1 at creation
    sql_cond_t* check;        // the table's CHECK condition, columns of input 1, or NULL
    long optn;                // rows wanted at first, 1 at creation
    int revalue;              // 1: the used cursor waits to take cond's new
                              // values (int05tab), curstate 0 meanwhile
    long takenid;             // keepid of the kept COND whose constants' types
                              // cond was last checked against (int04con), 0 none
    int quick;                // 0 cond's shape not looked at, 1 cmpq decides
                              // most rows in one host call, -1 it does not
    struct sql_cmpquick_t* cmpq; // cond as one comparison (int04exp), or NULL
};

// One step of a merge join: the input it reads against the rows (or
// pairs) of the step before.
struct sql_mergestep_t {
    rs_tval_t* prev;          // copy of the first input's row of the last key, or NULL
    int state;                // 1 while the input reads its group of a key again
    int matched;              // the last key met the input's rows
    int bend;                 // the input stands after its end
};

struct sql_joinpart_t {
    int ntables;
    sql_item_t* select;
    sql_cond_t* cond;
    char** viewcols;          // view column names, or NULL
    sql_fromitem_t** from;    // copies of the FROM items
    int checkoption;          // WITH CHECK OPTION of the view the join implements
    int updatable;
    long optn;                // rows wanted at first: 1 top level and EXISTS, else 0
    int mergecand;            // input 1 of an OPT of kind SQL_OPT_MERGE
    int insubq;               // IN-subquery input, -1 none
    int scalarsubq;           // scalar-subquery input, -1 none
    sql_subqinfo_t subq;      // subqueries follow the tables as inputs
    rs_ttype_t** rowtypes;    // ninputs + 1 slots, slot 0 the outer row
    rs_tval_t** rows;         // ninputs + 1 slots
    int joinkind;             // of the unit's own join: 0 plain, 1 LEFT, 2 EXCEPT, 3 INTERSECT, 5, 6 their ALL forms
    int distpos;              // 1 + the position of the table whose duplicates go, 0 none
    sql_cond_t* on;           // the ON condition of the unit's own join, or NULL (owned)

    // ---- description and execution (int05joi)
    int linked;               // rowtypes and rows hold this unit's links and copies
    int ndescr;               // inputs that sent DESCRRES
    int nanswered;            // inputs that sent DESCRRES or PARREQ
    int* answered;            // one flag per input: 1 DESCRRES, 2 PARREQ
    int parreqsent;           // outer references sent up, waiting for PARTYPE
    int partypessent;         // the correlated inputs got their parameter types
    int subqwait;             // the subqueries of the current combination run
    int resolved;             // names resolved
    int staronly;             // the select list is one bare star
    int pseudostar;           // its stars deliver pseudo columns too (a LEFT JOIN pair)
    int nscope;               // the FROM scope as the query names it, before the rewrites
    sql_tabname_t** scopenames; // (a GROUP above checks its names there): copies
    rs_ttype_t** scoperowtypes; // nscope + 1 slots, slot 0 unused: links
    sql_descrres_t* descrres; // the DESCRRES record while describing
    int* colinput;            // per output column: 1-based input it copies, 0 computed
    int* colcol;              // per output column: the column there
    sql_item_t** colitem;     // per output column: the select item giving it
    rs_ttype_t* secondtype;   // joinkind > 0: the row type input 1 described
    sql_cond_t* parcond;      // the parameter condition from COND, or NULL
    unsigned long pargen;     // counts the COND messages that set parcond
    sql_colpair_t*** classes; // equality classes of the full condition
    sql_cond_t* rownumcond;   // ROWNUM < c taken out of the condition, or NULL
    int rownumitem;           // 1 when the select list reads ROWNUM
    int nevertrue;            // the condition can never hold
    long rowcount;            // the value ROWNUM stands for
    int rownumstop;           // ROWNUM condition false: EOT until moved back
    int nullpartner;          // the all-NULL partner row of input 1 is in use
    int partnerfound;         // input 1 passed ON for the current row of input 0
    int* project;             // PROJECT flags, one per output column, NULL all
    int* copymap;             // per output column the column of input 0 it copies, -1 none
    int ncopy;                // columns copied by copymap
    int* copysrc;             // ncopy source columns, in output-column order of copydst
    int* copydst;
    sql_cond_t** sentcond;    // per table: the condition last sent with COND (owned,
                              // unless it is the table's kept condition)
    struct sql_joinkeep_t* keeps; // per table: its kept bound condition (int05joi), or NULL
    int nkeeps;
    unsigned long keepgen;    // bumped when a kept condition may no longer fit
    int setend;               // set operations: the second input stands after its end
    int setscan;              // set operations: 0 not known yet, 1 a CHAR column meets a
                              // VARCHAR one (the second input is scanned per row), 2 merge
    long setcopy;             // scan: which copy of its value the first input's row is
    long setmatches;          // scan: the second input's rows equal to it so far

    // ---- join-order search (int05joi)
    int* order;               // ntables table numbers, NULL while not started
    int k;                    // subset size
    int* bestlast;            // 2^ntables entries
    sql_est_t* subsetest;     // 2^ntables entries
    unsigned mask;            // current subset
    int nsteps;               // subset steps in this activation
    int steplimit;            // subset steps per activation (99)
    int searchreq;            // request that started the search
    int searchstale;          // a new parameter condition came
    sql_join_slot_t*** slots; // per table: its estimate slots, NULL-terminated (owned)
    sql_join_slot_t** curslot;// per table: the slot currently selected
    int navail;               // estimates selected in the current step
    sql_colequal_t** merge2;  // merge pairs of the first two tables, or NULL
    sql_colequal_t** merge3;  // of the first three tables, or NULL
    ss_uint4_t mergelines;
    int mergedir;
    int orderinput;           // input the parent's ORDER was pushed to, -1 none
    sql_orderitem_t** pushedorder;

    // ---- merge join (int05joi): mergestep[0] merges the second input
    // against the first, mergestep[1] (three tables) the third against
    // the stream of matching pairs of the first two
    sql_mergestep_t mergestep[2];
    rs_ttype_t* mergeprevtype;// the first input's row type (its row-type slot holds it)
    int mergepending;         // the estimates after the merge decision are asked
    int mergenullhigh;        // NULL keys sort last (as the ORDER units below sort)
    std::uint64_t mergecost2; // two-table merge and a loop over the third, while deciding
};

struct sql_orderpart_t {
    sql_orderitem_t** order;  // an empty array when none is given
    int mode;                 // SQL_ORDER_*
    int nhidden;              // hidden leading columns added for ORDER BY names

    // ---- the unit's own state (int05ord)
    rs_ttype_t* intype;       // the input's row type (own reference)
    int inncols;
    int arraysize;            // S, host slot 106
    sql_est_t* ests;          // one per asked prefix
    int nests;
    int prefix;               // K: the prefix asked, then the chosen one
    int ordered;              // P: leading order items the input delivers
    int appended;             // DIST: the chosen column was appended to order
    xs_sort_t* sort;          // the host's external sort, or NULL
    int sortdone;             // every row was put and the sort finished
    rs_tval_t** rows;         // the array: distinct rows in the unit's order
    int* counts;              // copies of each row
    int nrows;
    int pos;                  // the cursor's row, -1 before the first
    int copy;                 // copies of row pos delivered (1 .. count)
    int before, after;        // rows outside the array before and after it
    int filling;              // a pass over the input is running: 1 forward, 2 backward
    int dropped;              // the pass dropped a row
    rs_tval_t* bound;         // the pass keeps only rows beyond it, or NULL
    int empty;                // the input delivered no row
    rs_tval_t* pending;       // a paused forward pass: the row that began a new group
    int streamed;             // the forward pass delivered complete groups before its end
    sql_cond_t* sentcond;     // the copy of the parent's COND sent on last (owned)
    // Below a DISTINCT aggregate without a sorter: the rows pass through in
    // input order while their (group, value) keys fit in S (int05ord).
    rs_tval_t** keys;         // the keys met, in the unit's order, or NULL
    rs_aval_t** keyvals;      // per key its order items' values (sql_row_itemvals), or NULL
    int nkeys;
    int keyhint;              // the key the last row had (or was given), where the next search starts
    int keyskip;              // searches still to go without the hint
    int keyspell;             // the last such spell (longer while the hint keeps missing)
    int keystate;             // SQL_ORDKEYS_* of int05ord.cpp
    int keywait;              // a row went up; the parent's FETCH reads on
    int newkeysonly;          // set by the GROUP unit: a row of a key met before adds nothing
};

struct sql_grouppart_t {
    sql_item_t* select;
    sql_colref_t** groupby;   // copy of the GROUP BY array
    int ngroupby;
    sql_cond_t* having;
    int naggr;
    char** viewcols;
    sql_unit_t** distorders;  // ORDER units of the DISTINCT aggregates (NULL-terminated)
    sql_unit_t** joins;       // JOIN, OPT and UNION units compiled below (NULL-terminated)
    sql_unit_t** opts;
    sql_unit_t** unions;
    rs_ttype_t* inrowtype;    // named after the group input list
    sql_subqinfo_t subq;      // over HAVING and the select list; first input 1

    // ---- grouping (int05gro)
    int** carried;            // per group row column beyond k: the input position of a carried
                              // column, -1 for an aggregate (NULL-terminated)
    char** coltexts;          // per group row column beyond k: its name
    char** outnames;          // per select item: its alias or text
    sql_expr_t** extras;      // aggregates subqueries asked for as parameters, in group-row
                              // terms (NULL-terminated, NULL when there is none)
    int shortcut;             // SQL_GROUPSHORT_*
    sql_expr_t** aggrs;       // per group row column beyond k: the aggregate node, NULL when carried
    rs_ttype_t* grouprowtype;
    rs_ttype_t** evaltypes;   // ninputs + 1 slots: 0 the outer row, 1 the group row, then the subqueries
    rs_tval_t** evalrows;
    sql_fromitem_t** from;    // copies of the FROM items (the subqueries' outer references)
    int nanswered;            // inputs that sent DESCRRES or PARREQ
    int ndescr;               // inputs that sent DESCRRES
    int* answered;            // one flag per input: 1 DESCRRES, 2 PARREQ
    int resolved;             // outer references resolved
    int parreqsent;           // outer references sent up, waiting for PARTYPE
    int partypes0sent;        // input 0 got its parameter types
    int partypessent;         // the subqueries got theirs
    int subqwait;             // the subqueries of the current group run
    int** firsts;             // input 0's DESCRRES lists until the set-up
    int** ends;
    struct sql_grouptree_t* tree;
    int* project;             // the parent's needed-column flags, or NULL
    sql_cond_t* pcond;        // the parent's condition in group-row terms, or NULL
    sql_cond_t* sentcond;     // the part of it sent to input 0 last, or NULL
    int delivered;            // a shortcut delivered its row
};

struct sql_unionpart_t {
    char** viewcols;          // a set operation's view columns; NULL for an OR split
    sql_subqinfo_t subq;      // empty
    rs_ttype_t* partype;      // the PARTYPE row type received, or NULL

    // ---- the unit's own state (int05uni)
    rs_ttype_t* intypes[2];   // the inputs' row types (own references)
    int** lists[2];           // the DESCRRES lists of input 0
    int nparreq;              // PARREQ answers received
    sql_expr_t** outer;       // their expressions (copies), NULL-terminated
    int current;              // the input being read
    sql_est_t ests[2];
    long count;               // rows counted for COUNTREQ
    int counting;             // input k counts by reading: 1 + k, 0 none
    sql_cond_t* sentcond;     // the copy of the parent's COND sent on last (owned)
};

struct sql_optpart_t {
    int kind;  // SQL_OPT_*

    // ---- the unit's own state (int05opt)
    rs_ttype_t* intypes[2]; // the inputs' row types (own references)
    int chosen;             // the input requests go to
    sql_est_t ests[2];
    int ordermark;          // 1 when the parent sent an ORDER list
    sql_cond_t* sentcond;   // the copy of the parent's COND sent on last (owned)
};

struct sql_explainpart_t {
    rs_atype_t* coltypes[3];  // with its row type, freed with the unit
    char* buffer;

    // ---- the unit's own state (int05pla)
    long pos;                 // number of the row delivered last, 0 before the first
    int* ids;                 // unit id by unit number, NULL until numbered
    int nids;                 // entries of ids
    int nextid;               // the next id to give, from 1
};

// A unit.  The executor state (estimate-ready flag, current row, direction,
// position state, last request, EXPLOK counter) starts cleared.
struct sql_unit_t {
    int no;                 // 1, 2, ... in order of creation within the graph
    int type;               // SQL_UNIT_*
    int index;              // among the parent's inputs
    sql_unit_t* parent;     // NULL for the root
    int ninputs;
    sql_unit_t** inputs;    // ninputs slots, NULL until compiled; NULL when none
    rs_ttype_t* rowtype;    // output row type, NULL until described
    int ncols;
    int estready;
    sql_est_t est;
    rs_tval_t* currow;
    int direction;          // 1 while the parent reads backwards
    int posstate;           // 0 none, 1 just delivered a row, 2 after the last row
    int lastreq;            // type of the last request from the parent
    sql_unit_t* next;       // the graph's unit list
    int explok;
    int viewtop;            // the top unit of a view read as a table input
    union {
        sql_tabpart_t tab;
        sql_joinpart_t join;
        sql_orderpart_t order;
        sql_grouppart_t group;
        sql_unionpart_t un;
        sql_optpart_t opt;
        sql_explainpart_t explain;
    } u;
};

// A graph: its units, its root, and the executor's queue and answer slot.
struct sql_graph_t {
    sql_unit_t* units;    // newest first, linked through next
    int nunits;           // units created
    sql_unit_t* root;
    int stmttype;         // SQL_GRAPH_*
    sql_msg_t* qhead;
    sql_msg_t** qtail;    // the last message's next field, &qhead when empty
    sql_msg_t* qfree;     // records of messages run, for the next posts
    long nmsgs;           // messages run
    int restype;          // type of the last answer to the statement, 0 none
    void* respayload;
};

// The message context of every unit handler and sender: unit NULL when the
// statement itself posts.
struct sql_msgctx_t {
    sql_ctx_t* cd;
    sql_graph_t* graph;
    sql_unit_t* unit;
};

// ------------------------------------------------------------ graph

// A new graph compiled from the query expression for the statement type
// (SQL_GRAPH_*), or NULL after an error (raised; nothing is left).
// access is the table access kind of the compile (0 statements, 1 CREATE
// VIEW).  inserttarget is the INSERT target of a source query, or NULL.
// *p_updtable (may be NULL) receives a copy of the name of the query's
// single updatable base table, or NULL.  The three table arrays (each may
// be NULL) receive every base table read: names NULL-terminated, schemas
// and suffixes of the same length (their elements may be NULL); all are
// the caller's (sql_graph_freetables).
[[nodiscard]] sql_graph_t* sql_graph_create(sql_ctx_t* cd, int stmttype, int access, sql_queryexpr_t* query,
                                            sql_tabname_t* inserttarget, sql_tabname_t** p_updtable,
                                            char*** p_names, char*** p_schemas, char*** p_suffixes);

// An empty graph for the statement type: no units, an empty queue, no
// answer (the first step of sql_graph_create; graphs built by hand start
// here).
[[nodiscard]] sql_graph_t* sql_graph_new(sql_ctx_t* cd, int stmttype);

// Frees the three table arrays of sql_graph_create, as long as names;
// each may be NULL (schemas and suffixes then hold nothing).
void sql_graph_freetables(sql_ctx_t* cd, char** names, char** schemas, char** suffixes);

// The compiler behind sql_graph_create: 1, or 0 after an error.
[[nodiscard]] int sql_graph_compile(sql_ctx_t* cd, sql_queryexpr_t* query, sql_graph_t* graph, int access,
                                    sql_tabname_t* inserttarget, sql_tabname_t** p_updtable,
                                    char*** p_names, char*** p_schemas, char*** p_suffixes);

// The ORDER BY items given by column names become select-list positions:
// an item matches a select item (before the first star item) by its alias
// when the name has no table, or as the same column name; an unmatched
// name is added as a new column-name item in front of *p_select, and the
// positions already given move up by one.  Returns the number of columns
// added.
int sql_graph_orderresolve(sql_ctx_t* cd, sql_orderitem_t** order, sql_item_t** p_select);

// Whether the block is updatable through its JOIN unit (nsubq subqueries,
// the JOIN being the root, the graph being for a query).
int sql_graph_isupdatable(const sql_queryspec_t* spec, sql_item_t* select, int nsubq, int joinisroot,
                          int forquery);

// Appends a table to the three table arrays unless the same name, schema
// and suffix are there already (texts compared, NULL equal to NULL).
void sql_graph_addtable(sql_ctx_t* cd, char*** p_names, char*** p_schemas, char*** p_suffixes,
                        const sql_tabname_t* table);

// Frees the queued messages (sql_msg_free), every unit with its part, its
// current row and row type, and the graph.  NULL is ignored.
void sql_graph_free(sql_ctx_t* cd, sql_graph_t* graph);

// ------------------------------------------------------------ units

// A unit with the common words set, ninputs input slots NULL, linked first
// into the graph's unit list.  The part is zero.
[[nodiscard]] sql_unit_t* sql_unit_create(sql_ctx_t* cd, sql_graph_t* graph, int type, sql_unit_t* parent,
                                          int index, int ninputs);
// A JOIN unit over ntables tables taking cond and select (ntables inputs;
// subquery inputs are added by the compiler).
[[nodiscard]] sql_unit_t* sql_unit_createjoin(sql_ctx_t* cd, sql_graph_t* graph, sql_unit_t* parent, int index,
                                              int ntables, sql_cond_t* cond, sql_item_t* select);
// An ORDER unit of one input taking order (NULL: an empty list) and mode.
[[nodiscard]] sql_unit_t* sql_unit_createorder(sql_ctx_t* cd, sql_graph_t* graph, sql_unit_t* parent,
                                               int index, sql_orderitem_t** order, int mode);
// A UNION unit of two inputs.
[[nodiscard]] sql_unit_t* sql_unit_createunion(sql_ctx_t* cd, sql_graph_t* graph, sql_unit_t* parent,
                                               int index);

// Puts a new ORDER unit (taking order, mode) between the context's unit and
// its input i; the new unit has the old input's row type and a copy of its
// estimate.  Returns the new unit.
sql_unit_t* sql_unit_insertorder(sql_msgctx_t* mctx, int i, sql_orderitem_t** order, int mode);

// Frees one unit (not linked out of its graph's list).
void sql_unit_free(sql_ctx_t* cd, sql_unit_t* unit);

// Frees the record's arrays and outer references (the subquery nodes
// belong to the condition and select list).
void sql_subqinfo_free(sql_ctx_t* cd, sql_subqinfo_t* subq);

// ------------------------------------------------------------ column references

// Equal column names (two NULL names are equal) and equal table names.
int sql_colref_equal(const sql_colref_t* a, const sql_colref_t* b);
// The table name's text, a point and the column name; the name alone
// without a table.
char* sql_colref_text(sql_ctx_t* cd, const sql_colref_t* c);
