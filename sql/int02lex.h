// int02lex: the SQL front end: the scanner that cuts a statement text into
// tokens, the parse context that the generated parser (int02gram.y) runs in,
// the parse-tree records hanging below a statement node, and the node makers
// the grammar's actions call. Every allocation of a parse is recorded in one
// cleanup list, so a failed parse frees everything at once and an accepted
// tree is freed by one walk over that list (no node has a recursive free).
#pragma once

#include "sql/int01mai.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"

// Token numbers. The parser's tables are built on these numbers.
enum sql_token_t {
    SQL_T_END = 257,
    SQL_T_COMMA = 258,
    SQL_T_LPAREN = 259,
    SQL_T_RPAREN = 260,
    SQL_T_LBRACKET = 261,
    SQL_T_RBRACKET = 262,
    SQL_T_LT = 263,
    SQL_T_GT = 264,
    SQL_T_DOT = 265,
    SQL_T_EQ = 266,
    SQL_T_NE = 267,
    SQL_T_LE = 268,
    SQL_T_GE = 269,
    SQL_T_QUESTION = 270,
    SQL_T_PLUSEQ = 271,
    SQL_T_ADMIN = 272,
    SQL_T_ALL = 273,
    SQL_T_ALTER = 274,
    SQL_T_ANY = 275,
    SQL_T_AS = 276,
    SQL_T_ASC = 278,
    SQL_T_AUTHORIZATION = 279,
    SQL_T_BETWEEN = 280,
    SQL_T_BY = 281,
    SQL_T_CASCADE = 282,
    SQL_T_CASE = 283,
    SQL_T_CHECK = 284,
    SQL_T_COMMIT = 285,
    SQL_T_CREATE = 286,
    SQL_T_CURRENT = 287,
    SQL_T_CURSOR = 288,
    SQL_T_DATE = 289,
    SQL_T_DEFAULT = 290,
    SQL_T_DELETE = 291,
    SQL_T_DESC = 292,
    SQL_T_DISTINCT = 293,
    SQL_T_DROP = 294,
    SQL_T_ELSE = 295,
    SQL_T_ENDKW = 296,  // the keyword END
    SQL_T_ESCAPE = 297,
    SQL_T_EXCEPT = 298,
    SQL_T_EXECUTE = 299,
    SQL_T_EXISTS = 300,
    SQL_T_EXPLAIN = 301,
    SQL_T_FOREIGN = 302,
    SQL_T_FOR = 303,
    SQL_T_FROM = 304,
    SQL_T_GRANT = 305,
    SQL_T_GROUP = 306,
    SQL_T_HAVING = 307,
    SQL_T_IDENTIFIED = 308,
    SQL_T_IN = 309,
    SQL_T_INDEX = 310,
    SQL_T_INSERT = 311,
    SQL_T_INTERSECT = 312,
    SQL_T_INTO = 313,
    SQL_T_IS = 314,
    SQL_T_JOIN = 315,
    SQL_T_KEY = 316,
    SQL_T_LEFT = 317,
    SQL_T_LIKE = 318,
    SQL_T_NOT = 319,
    SQL_T_NULL = 320,
    SQL_T_OF = 321,
    SQL_T_ON = 322,
    SQL_T_ONLY = 323,
    SQL_T_OPTION = 324,
    SQL_T_ORDER = 325,
    SQL_T_ORDERBY = 326,  // ORDER when the next word is BY
    SQL_T_OUTER = 327,
    SQL_T_PLAN = 328,
    SQL_T_PRIMARY = 329,
    SQL_T_PRIVILEGES = 330,
    SQL_T_PUBLIC = 331,
    SQL_T_READ = 332,
    SQL_T_REFERENCES = 333,
    SQL_T_RESTRICT = 334,
    SQL_T_REVOKE = 335,
    SQL_T_ROLE = 336,
    SQL_T_ROLLBACK = 337,
    SQL_T_ROWNUM = 338,
    SQL_T_SAVEPOINT = 339,
    SQL_T_SCHEMA = 340,
    SQL_T_SELECT = 341,
    SQL_T_SET = 342,
    SQL_T_SOME = 343,
    SQL_T_TABLE = 344,
    SQL_T_THEN = 345,
    SQL_T_TO = 346,
    SQL_T_UNION = 347,
    SQL_T_UNIQUE = 348,
    SQL_T_UPDATE = 349,
    SQL_T_USER = 350,
    SQL_T_VALUES = 351,
    SQL_T_VIEW = 352,
    SQL_T_WHEN = 353,
    SQL_T_WHERE = 354,
    SQL_T_WITH = 355,
    SQL_T_WORK = 356,
    SQL_T_IDENT = 357,
    SQL_T_INTEGER = 358,
    SQL_T_LITERAL = 359,
    SQL_T_OR = 360,
    SQL_T_AND = 361,
    SQL_T_PLUS = 362,
    SQL_T_MINUS = 363,
    SQL_T_CONCAT = 364,
    SQL_T_STAR = 365,
    SQL_T_SLASH = 366,
    SQL_T_POWER = 367,
    SQL_T_ERROR = 369,
};

// Statement types (word 0 of the statement node).
enum sql_stmttype_t {
    SQL_STMT_SELECT = 0,
    SQL_STMT_INSERT = 1,
    SQL_STMT_UPDATE = 2,
    SQL_STMT_DELETE = 3,
    SQL_STMT_CREATETABLE = 4,
    SQL_STMT_DROPTABLE = 5,
    SQL_STMT_CREATEVIEW = 6,
    SQL_STMT_DROPVIEW = 7,
    SQL_STMT_GRANT = 8,
    SQL_STMT_WHERE = 9,
    SQL_STMT_COMMIT = 10,
    SQL_STMT_ROLLBACK = 11,
    SQL_STMT_SAVEPOINT = 12,
    SQL_STMT_CREATEINDEX = 13,
    SQL_STMT_DROPINDEX = 14,
    SQL_STMT_CREATESCHEMA = 15,
    SQL_STMT_DROPSCHEMA = 16,
    SQL_STMT_CREATEUSER = 17,
    SQL_STMT_ALTERUSER = 18,
    SQL_STMT_DROPUSER = 19,
    SQL_STMT_CREATEROLE = 20,
    SQL_STMT_DROPROLE = 21,
    SQL_STMT_GRANTROLE = 22,
    SQL_STMT_REVOKEROLE = 23,
    SQL_STMT_SET = 24,
};

// Set operators, privilege bits, constraint and default kinds.
enum { SQL_SETOP_EXCEPT = 2, SQL_SETOP_INTERSECT = 3, SQL_SETOP_UNION = 4 };
enum {
    SQL_PRIVBIT_ALL = 1,
    SQL_PRIVBIT_SELECT = 2,
    SQL_PRIVBIT_INSERT = 4,
    SQL_PRIVBIT_DELETE = 8,
    SQL_PRIVBIT_UPDATE = 16,
    SQL_PRIVBIT_REFERENCES = 32,
    SQL_PRIVBIT_EXECUTE = 64,
};
enum {
    SQL_CONS_NOTNULL = 0,
    SQL_CONS_UNIQUE = 1,
    SQL_CONS_PRIMARYKEY = 2,
    SQL_CONS_REFERENCES = 3,
    SQL_CONS_CHECK = 4,
};
enum { SQL_COLDEFAULT_NONE = 0, SQL_COLDEFAULT_CONST = 1, SQL_COLDEFAULT_NULL = 2, SQL_COLDEFAULT_USER = 3 };

// Column reference {column name, table name record or NULL}.
struct sql_colref_t {
    char* name;
    sql_tabname_t* table;
};

// Query specification.
struct sql_queryspec_t {
    struct sql_fromitem_t** from;  // array
    sql_item_t* select;            // chain
    sql_cond_t* where;
    sql_colref_t** groupby;  // array or NULL
    sql_cond_t* having;
    long distinct;
    long reserved;
    long explain;
};

// Query expression: a specification or a set operation.
struct sql_queryexpr_t {
    long kind;  // 0 specification, 1 set operation
    long reserved;
    struct sql_orderitem_t** orderby;  // only on the query expression of a SELECT
    long use;                          // 0 plain, 1 FOR UPDATE; 2 to 6 set by the statement API
    union {
        sql_queryspec_t spec;
        struct {
            long op;  // SQL_SETOP_*
            sql_queryexpr_t* left;
            sql_queryexpr_t* right;
            long distinct;  // 1 without ALL
            long explain;
        } setop;
    };
};

struct sql_fromitem_t {
    sql_tabname_t* table;  // with its alias
    sql_tabname_t* right;  // right table of a LEFT JOIN
    sql_cond_t* on;
    long joinkind;  // 0 plain table, 1 LEFT OUTER JOIN
};

struct sql_orderitem_t {
    sql_colref_t* colref;  // or NULL
    long position;         // zero-based select-list position when colref is NULL
    long desc;
};

struct sql_setitem_t {
    sql_colref_t* column;
    long increment;    // 1 for "+="
    sql_expr_t* expr;  // NULL for NULL
    sql_setitem_t* next;
};

struct sql_colcons_t {
    long kind;  // SQL_CONS_*
    union {
        void* w1;
        sql_tabname_t* reftable;  // kind 3
        sql_cond_t* check;        // kind 4
    };
    sql_colref_t** refcols;  // kind 3, or NULL
};

struct sql_coldef_t {
    char* name;  // NULL for a table constraint
    char* typename_;
    char* typeparams;  // raw parameter text or NULL
    long defaultkind;  // SQL_COLDEFAULT_*
    sql_typedval_t* defaultval;
    sql_colcons_t** constraints;  // array
    sql_colref_t** keycols;       // array or NULL
};

struct sql_privset_t {
    long bits;
    char** updatecols;  // array or NULL
    char** refcols;     // array or NULL
};

struct sql_indexcol_t {
    char* name;
    long desc;
};

// IN-list value: a constant's typed value, or for a parameter the address of
// its parameter entry (set when the parse ends).
struct sql_invalue_t {
    sql_typedval_t* tv;
    long isparam;
};

// Literal record made by the scanner.
struct sql_litnode_t {
    sql_typedval_t* tv;
    char* text;
};

struct sql_parse_cleanup_t;

// Statement node: the statement type, the words of its type, and the
// cleanup list of the parse.
struct sql_parsetree_t {
    long type;
    union {
        sql_queryexpr_t select;  // 0
        struct {                 // 1
            sql_queryspec_t target;
            sql_colref_t** columns;
            sql_item_t* values;
            sql_queryspec_t* source;
        } insert;
        struct {  // 2
            sql_tabname_t* table;
            char* cursor;
            sql_queryspec_t search;
            sql_setitem_t* set;
            sql_cond_t* check;
        } update;
        struct {  // 3
            char* cursor;
            sql_queryspec_t search;
        } del;
        struct {  // 4
            sql_tabname_t* table;
            sql_coldef_t** elements;
        } createtable;
        struct {  // 5, 7, 14
            sql_tabname_t* name;
        } drop;
        struct {  // 6
            sql_tabname_t* name;
            char** columns;
            sql_queryexpr_t query;
            long checkoption;
        } createview;
        struct {  // 8
            char** grantees;
            sql_tabname_t* table;
            sql_privset_t* privs;
            long option;  // GRANT: WITH GRANT OPTION; REVOKE: 1 CASCADE or nothing, 0 RESTRICT
            long revoke;
            long quotedpublic;  // a grantee is the name PUBLIC, not the keyword
        } grant;
        sql_cond_t where;  // 9
        struct {           // 10 to 12, 15, 16, 19 to 21
            char* name;
        } named;
        struct {  // 13
            sql_tabname_t* name;
            sql_tabname_t* table;
            long unique;
            sql_indexcol_t** columns;
        } createindex;
        struct {  // 17, 18
            char* name;
            char* password;
        } user;
        struct {  // 22, 23
            char** roles;
            char** grantees;
            long adminoption;
            long quotedpublic;  // as for grant
        } role;
        struct {  // 24
            char* text;
        } set;
    } u;
    sql_parse_cleanup_t* cleanup;
};

// Token value: identifier text, integer value or literal record.
// The same union is the parser's semantic value.
union sql_value_t {
    char* str;
    long ival;
    sql_litnode_t* lit;
    void* ptr;
    void** arr;
    sql_typedval_t* tv;
    sql_expr_t* expr;
    sql_item_t* item;
    sql_cond_t* cond;
    sql_queryexpr_t* qexpr;
    sql_queryspec_t* qspec;
    sql_tabname_t* tab;
    sql_colref_t* colref;
    sql_fromitem_t* from;
    sql_orderitem_t* order;
    sql_setitem_t* setitem;
    sql_coldef_t* coldef;
    sql_colcons_t* colcons;
    sql_privset_t* privs;
    sql_indexcol_t* indexcol;
    sql_invalue_t* invalue;
    sql_parsetree_t* tree;
};

// Parse context, one per sql_parse call, on the caller's stack.
struct sql_parsectx_t {
    sql_ctx_t* cd;
    const char* user;  // current user name, or NULL
    const char* text;  // start of the SQL text
    const char* cursor;
    long ncolons;  // lone-colon literals so far
    sql_parsetree_t* tree;
    long nparams;
    sql_typedval_t* params;         // parameter entries
    sql_typedval_t*** paramslots;   // per entry: the word that will refer to it
    sql_parse_cleanup_t* cleanup;
    int errorflag;
    // A syntax error on the token right after IDENTIFIED, or right after the
    // password word of IDENTIFIED BY, names that keyword (its end is
    // kwend) instead of the word after it, which may be a password.
    int lasttok;
    int protectlast;  // the token just delivered is such a token
    int password;     // a password word was taken since the last token
    const char* kwend;
    // A grantee of the statement being parsed was a name equal to PUBLIC
    // (quoted), which only the keyword may stand for.
    int quotedpublic;
};

// Scanner.
int sql_lex_next(sql_parsectx_t* pctx, sql_value_t* val);
const char* sql_lex_skipblanks(const char* p);
long sql_lex_toklen(sql_ctx_t* cd, const char* text, int* ansi, int* quotes);
int sql_lex_keyword(const char* text, long len);
inline bool sql_lex_isspace(int c) { return c == 9 || c == 10 || c == 13 || c == 32; }
inline bool sql_lex_isupper(int c) { return c >= 'A' && c <= 'Z'; }
inline bool sql_lex_isletter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool sql_lex_isdigit(int c) { return c >= '0' && c <= '9'; }

// Entry points. On failure an error has been raised and nothing remains allocated.
[[nodiscard]] sql_parsetree_t* sql_parse(sql_ctx_t* cd, const char* text, long* nparams,
                                         sql_typedval_t** params);
void sql_parsetree_free(sql_ctx_t* cd, sql_parsetree_t* tree);

// Tracked parse memory.
using sql_parse_freefn_t = void (*)(sql_ctx_t*, void*);
void sql_parse_track(sql_parsectx_t* pctx, sql_parse_freefn_t fn, void* p);
void* sql_parse_alloc(sql_parsectx_t* pctx, unsigned long size);
void sql_parse_freelist(sql_ctx_t* cd, sql_parse_cleanup_t* list);
void sql_parse_retrack(sql_parsectx_t* pctx, void* oldp, void* newp);
void sql_parse_untrack(sql_parsectx_t* pctx, void* p);
char* sql_parse_strdup(sql_parsectx_t* pctx, const char* text);
void** sql_parse_newarray(sql_parsectx_t* pctx);
void** sql_parse_array1(sql_parsectx_t* pctx, void* elem);
void** sql_parse_arrayappend(sql_parsectx_t* pctx, void** arr, void* elem);
void** sql_parse_arrayconcat(sql_parsectx_t* pctx, void** a, void** b);

// Node makers.
sql_parsetree_t* sql_parse_stmtnode(sql_parsectx_t* pctx, long type);
sql_parsetree_t* sql_parse_selectstmt(sql_parsectx_t* pctx, sql_queryexpr_t* q,
                                      sql_orderitem_t** orderby, long forvalue);
sql_expr_t* sql_parse_expr(sql_parsectx_t* pctx, int kind, void* op1, void* op2);
sql_item_t* sql_parse_item(sql_parsectx_t* pctx, sql_expr_t* expr, void* name, sql_item_t* next);
sql_cond_t* sql_parse_cond(sql_parsectx_t* pctx, int kind, void* op1, void* op2);
sql_cond_t* sql_parse_relcond(sql_parsectx_t* pctx, int kind, void* op1, void* op2);
sql_colref_t* sql_parse_colref(sql_parsectx_t* pctx, char* column, char* table, char* schema,
                               char* suffix);
sql_tabname_t* sql_parse_tabname(sql_parsectx_t* pctx, char* name, char* schema, char* suffix);
sql_fromitem_t* sql_parse_fromitem(sql_parsectx_t* pctx, sql_tabname_t* table);
sql_orderitem_t* sql_parse_orderitem(sql_parsectx_t* pctx, sql_colref_t* colref, long position,
                                     long desc);
sql_litnode_t* sql_parse_literal(sql_parsectx_t* pctx, const char* text, int nullallowed);
sql_typedval_t* sql_parse_userliteral(sql_parsectx_t* pctx);
char* sql_parse_keywordname(sql_parsectx_t* pctx, const char* keyword);
int sql_parse_funckind(sql_parsectx_t* pctx, const char* name);
void sql_parse_addparam(sql_parsectx_t* pctx, sql_typedval_t** slot);
void* sql_list_reverse(void* first, void* nextword);
void sql_parse_error(sql_parsectx_t* pctx, const char* message);
// A semantic error of an action: raised through sql_error when it is the
// first error of the parse, then the error flag is set.
void sql_parse_raise(sql_parsectx_t* pctx, int code, ...);

// Raw-text captures of the grammar's actions: each reads from the cursor and
// moves it. They stop at the end of the text; a capture that finds no
// closing character there reports a syntax error and returns NULL.
char* sql_parse_capture(sql_parsectx_t* pctx, char close);
char* sql_parse_password(sql_parsectx_t* pctx);
char* sql_parse_setrest(sql_parsectx_t* pctx);

// The generated parser.
int sql_yyparse(sql_parsectx_t* pctx);
