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
