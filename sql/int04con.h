// int04con: search-condition nodes. A condition is a tree of sql_cond_t
// nodes (OR and AND over predicates); this header holds the node, its
// constructor and the typed-value free that conditions and the parser share.
// The walk, text, resolution and evaluation join it later.
#pragma once

#include "sql/int01mai.h"

struct sql_expr_t;
struct sql_item_t;
struct sql_typedval_t;
struct sql_queryexpr_t;
struct sql_invalue_t;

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
