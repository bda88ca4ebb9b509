/* int02gram: the grammar of the SQL dialect. GNU Bison turns it into the
   LALR(1) parser sql_yyparse (yacc.c skeleton, compiled as C++). Tokens come
   from the hand-written scanner (int02lex) with the token numbers fixed
   there; every action builds its node through the parse context's makers,
   so every allocation lands in the parse's cleanup list.

   Four productions read raw text at the scanner's cursor instead of tokens
   (SET, the bracket suffix, the type parameters, IDENTIFIED BY). Each of
   them ends in a state whose only item is that production, so bison reduces
   it by default without fetching a look-ahead token and the cursor stands
   right after the production's last token when the action runs.

   Semantic errors found by actions (31, 37, 46, 51, 73) are reported once
   through the context; parsing goes on and sql_parse drops the tree. */

%define api.prefix {sql_yy}
%define api.pure full
%define api.value.type {union sql_value_t}
%define api.token.prefix {SQL_YYT_}
%param {sql_parsectx_t* pctx}
%expect 0

%code requires {
#include "sql/int02lex.h"
}

%code {
#include <cstring>
#include <cstdio>
#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"

// Both stacks are fixed at 151 entries: 150 states fit, and the push of a
// 151st state reports the overflow instead of growing them.
#define YYINITDEPTH 151
#define YYMAXDEPTH 151
#define yyoverflow(msg, ss, sss, vs, vss, size) sql_parse_error(pctx, "yacc stack overflow")

static int sql_yylex(SQL_YYSTYPE* lval, sql_parsectx_t* pctx)
{
    return sql_lex_next(pctx, lval);
}

static void sql_yyerror(sql_parsectx_t* pctx, const char* msg)
{
    sql_parse_error(pctx, std::strcmp(msg, "syntax error") == 0 ? "syntax error" : "yacc stack overflow");
}

namespace {

template <class T>
T* gram_new(sql_parsectx_t* p)
{
    return static_cast<T*>(sql_parse_alloc(p, sizeof(T)));
}

template <class T>
T* gram_rev(T* first)
{
    return first == nullptr ? nullptr : static_cast<T*>(sql_list_reverse(first, &first->next));
}

template <class T>
T** gram_arr1(sql_parsectx_t* p, T* e)
{
    return reinterpret_cast<T**>(sql_parse_array1(p, e));
}

template <class T>
T** gram_append(sql_parsectx_t* p, T** arr, T* e)
{
    return reinterpret_cast<T**>(sql_parse_arrayappend(p, reinterpret_cast<void**>(arr), e));
}

// A query expression of kind 0 wrapping a specification; the specification
// record is folded into it.
sql_queryexpr_t* gram_wrapspec(sql_parsectx_t* p, sql_queryspec_t* qs)
{
    sql_queryexpr_t* q = gram_new<sql_queryexpr_t>(p);
    q->kind = 0;
    q->spec = *qs;
    sql_parse_untrack(p, qs);
    sql_free(p->cd, qs);
    return q;
}

sql_queryexpr_t* gram_setop(sql_parsectx_t* p, long op, sql_queryexpr_t* l, long distinct, sql_queryexpr_t* r)
{
    sql_queryexpr_t* q = gram_new<sql_queryexpr_t>(p);
    q->kind = 1;
    q->setop.op = op;
    q->setop.left = l;
    q->setop.right = r;
    q->setop.distinct = distinct;
    return q;
}

void gram_setexplain(sql_queryexpr_t* q)
{
    if (q->kind == 0)
        q->spec.explain = 1;
    else
        q->setop.explain = 1;
}

// A specification over one table with an empty select list, as the
// data-change statements and their EXPLAIN forms hold it.
void gram_tablespec(sql_parsectx_t* p, sql_queryspec_t* qs, sql_tabname_t* t, sql_cond_t* where)
{
    qs->from = gram_arr1(p, sql_parse_fromitem(p, t));
    qs->where = where;
}

sql_colcons_t* gram_cons(sql_parsectx_t* p, long kind, void* w1, sql_colref_t** refcols)
{
    sql_colcons_t* c = gram_new<sql_colcons_t>(p);
    c->kind = kind;
    c->w1 = w1;
    c->refcols = refcols;
    return c;
}

// A table-constraint element: no column name, one constraint, key columns.
sql_coldef_t* gram_tablecons(sql_parsectx_t* p, sql_colcons_t* c, sql_colref_t** keycols)
{
    sql_coldef_t* d = gram_new<sql_coldef_t>(p);
    d->constraints = gram_arr1(p, c);
    d->keycols = keycols;
    return d;
}

sql_coldef_t* gram_column(sql_parsectx_t* p, sql_coldef_t* head, sql_colcons_t** before, long dkind,
                          sql_typedval_t* dval, sql_colcons_t** after)
{
    if (before != nullptr)
        sql_warning(p->cd, 1);
    head->defaultkind = dkind;
    head->defaultval = dval;
    head->constraints = reinterpret_cast<sql_colcons_t**>(
        sql_parse_arrayconcat(p, reinterpret_cast<void**>(before), reinterpret_cast<void**>(after)));
    return head;
}

sql_coldef_t* gram_colhead(sql_parsectx_t* p, char* name, char* t1, char* t2, bool params)
{
    sql_coldef_t* d = gram_new<sql_coldef_t>(p);
    d->name = name;
    if (t2 == nullptr) {
        d->typename_ = t1;
    } else {
        std::size_t n1 = std::strlen(t1), n2 = std::strlen(t2);
        char* s = static_cast<char*>(sql_parse_alloc(p, n1 + n2 + 2));
        std::memcpy(s, t1, n1);
        s[n1] = ' ';
        std::memcpy(s + n1 + 1, t2, n2 + 1);
        d->typename_ = s;
    }
    if (params)
        d->typeparams = sql_parse_capture(p, ')');
    return d;
}

sql_privset_t* gram_privs(sql_parsectx_t* p, sql_privset_t* set, long bit, char** cols)
{
    if (set == nullptr) {
        set = gram_new<sql_privset_t>(p);
    } else if ((set->bits & bit) != 0) {
        sql_parse_raise(p, 31);
    }
    set->bits |= bit;
    if (bit == SQL_PRIVBIT_UPDATE && cols != nullptr)
        set->updatecols = cols;
    if (bit == SQL_PRIVBIT_REFERENCES && cols != nullptr)
        set->refcols = cols;
    return set;
}

sql_expr_t* gram_call(sql_parsectx_t* p, char* name, long distinct, long star, sql_item_t* args)
{
    int fk = sql_parse_funckind(p, name);
    if (fk == 0)
        sql_parse_raise(p, 51, name);
    else if (fk == 2 && args == nullptr && star == 0)
        sql_parse_raise(p, 37);
    sql_expr_t* e = sql_parse_expr(p, fk == 2 ? SQL_EXPR_AGGR : SQL_EXPR_FUNC, name, args);
    e->distinct = distinct;
    e->star = star;
    return e;
}

// A column-name expression of its own for each comparison of an IN-list
// expansion, so that no two nodes share one.
sql_expr_t* gram_copycolname(sql_parsectx_t* p, sql_expr_t* e)
{
    sql_colref_t* c = e->colref;
    sql_tabname_t* t = c->table;
    sql_colref_t* n = t == nullptr ? sql_parse_colref(p, c->name, nullptr, nullptr, nullptr)
                                   : sql_parse_colref(p, c->name, t->name, t->schema, t->suffix);
    return sql_parse_expr(p, SQL_EXPR_COLNAME, n, nullptr);
}

sql_cond_t* gram_inlist(sql_parsectx_t* p, sql_expr_t* left, long negated, sql_invalue_t** list)
{
    if (left->kind == SQL_EXPR_COLNAME && negated == 0) {
        sql_cond_t* top = nullptr;
        for (sql_invalue_t** v = list; *v != nullptr; v++) {
            sql_expr_t* value;
            if ((*v)->isparam) {
                value = sql_parse_expr(p, SQL_EXPR_PARAM, nullptr, nullptr);
                sql_parse_addparam(p, &value->tv);
            } else {
                value = sql_parse_expr(p, SQL_EXPR_CONST, (*v)->tv, nullptr);
            }
            sql_expr_t* col = top == nullptr ? left : gram_copycolname(p, left);
            sql_cond_t* eq = sql_parse_relcond(p, SQL_COND_EQ, col, value);
            top = top == nullptr ? eq : sql_parse_relcond(p, SQL_COND_OR, top, eq);
        }
        return top;
    }
    for (sql_invalue_t** v = list; *v != nullptr; v++)
        if ((*v)->isparam)
            sql_parse_addparam(p, &(*v)->tv);
    sql_cond_t* c = sql_parse_cond(p, SQL_COND_INLIST, left, list);
    c->negated = static_cast<int>(negated);
    return c;
}

sql_cond_t* gram_rowcomp(sql_parsectx_t* p, sql_expr_t* l1, sql_item_t* lrest, long op, sql_expr_t* r1,
                         sql_item_t* rrest)
{
    sql_warning(p->cd, 12);
    sql_item_t* l = sql_parse_item(p, l1, nullptr, gram_rev(lrest));
    sql_item_t* r = sql_parse_item(p, r1, nullptr, gram_rev(rrest));
    long nl = 0, nr = 0;
    for (sql_item_t* i = l; i != nullptr; i = i->next)
        nl++;
    for (sql_item_t* i = r; i != nullptr; i = i->next)
        nr++;
    if (nl != nr)
        sql_parse_raise(p, 73);
    if (op != SQL_COND_EQ)
        return sql_parse_cond(p, static_cast<int>(op), l, r);
    sql_cond_t* top = nullptr;
    for (; l != nullptr && r != nullptr; l = l->next, r = r->next) {
        sql_cond_t* eq = sql_parse_relcond(p, SQL_COND_EQ, l->expr, r->expr);
        top = top == nullptr ? eq : sql_parse_relcond(p, SQL_COND_AND, top, eq);
    }
    return top;
}

sql_queryspec_t* gram_queryspec(sql_parsectx_t* p, long distinct, sql_item_t* select, sql_fromitem_t** from,
                                sql_cond_t* where, sql_colref_t** groupby, sql_cond_t* having)
{
    sql_queryspec_t* qs = gram_new<sql_queryspec_t>(p);
    qs->from = from;
    qs->select = gram_rev(select);
    qs->where = where;
    qs->groupby = groupby;
    qs->having = having;
    qs->distinct = distinct;
    bool alias = false, tablestar = false;
    for (sql_item_t* i = qs->select; i != nullptr; i = i->next) {
        if (i->expr != nullptr && i->name != nullptr)
            alias = true;
        if (i->expr == nullptr && i->name != nullptr)
            tablestar = true;
    }
    if (alias)
        sql_warning(p->cd, 14);
    if (tablestar)
        sql_warning(p->cd, 17);
    return qs;
}

sql_typedval_t* gram_intliteral(sql_parsectx_t* p, long v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%ld", v);
    sql_litnode_t* lit = sql_parse_literal(p, buf, 0);
    return lit == nullptr ? nullptr : lit->tv;
}

sql_item_t* gram_tablestar(sql_parsectx_t* p, char* schema, char* table, char* suffix)
{
    return sql_parse_item(p, nullptr, sql_parse_tabname(p, table, schema, suffix), nullptr);
}

sql_parsetree_t* gram_named(sql_parsectx_t* p, long type, char* name)
{
    sql_parsetree_t* t = sql_parse_stmtnode(p, type);
    t->u.named.name = name;
    return t;
}

sql_parsetree_t* gram_tabstmt(sql_parsectx_t* p, long type, sql_tabname_t* name)
{
    sql_parsetree_t* t = sql_parse_stmtnode(p, type);
    t->u.drop.name = name;
    return t;
}

}  // namespace
}

/* Token numbers as the scanner returns them. */
%token EOT 257
%token COMMA 258 LPAREN 259 RPAREN 260 LBRACKET 261 RBRACKET 262
%token LT 263 GT 264 DOT 265 EQ 266 NE 267 LE 268 GE 269 QUESTION 270 PLUSEQ 271
%token ADMIN 272 ALL 273 ALTER 274 ANY 275 AS 276 ASC 278 AUTHORIZATION 279 BETWEEN 280
%token BY 281 CASCADE 282 CASE 283 CHECK 284 COMMIT 285 CREATE 286 CURRENT 287 CURSOR 288
%token DATE 289 DEFAULT 290 DELETE 291 DESC 292 DISTINCT 293 DROP 294 ELSE 295 END 296
%token ESCAPE 297 EXCEPT 298 EXECUTE 299 EXISTS 300 EXPLAIN 301 FOREIGN 302 FOR 303 FROM 304
%token GRANT 305 GROUP 306 HAVING 307 IDENTIFIED 308 IN 309 INDEX 310 INSERT 311
%token INTERSECT 312 INTO 313 IS 314 JOIN 315 KEY 316 LEFT 317 LIKE 318 NOT 319 NULL_ 320
%token OF 321 ON 322 ONLY 323 OPTION 324 ORDER 325 ORDERBY 326 OUTER 327 PLAN 328 PRIMARY 329
%token PRIVILEGES 330 PUBLIC 331 READ 332 REFERENCES 333 RESTRICT 334 REVOKE 335 ROLE 336
%token ROLLBACK 337 ROWNUM 338 SAVEPOINT 339 SCHEMA 340 SELECT 341 SET 342 SOME 343 TABLE 344
%token THEN 345 TO 346 UNION 347 UNIQUE 348 UPDATE 349 USER 350 VALUES 351 VIEW 352 WHEN 353
%token WHERE 354 WITH 355 WORK 356
%token <str> IDENT 357
%token <ival> INTEGER 358
%token <lit> LITERAL 359
%token OR 360 AND 361 PLUS 362 MINUS 363 CONCAT 364 STAR 365 SLASH 366 POWER 367
%token YYUNDEF 368
%token ERROR 369

/* Lowest first. */
%left UNION EXCEPT INTERSECT
%left OR
%left AND
%precedence NOT
%left PLUS MINUS CONCAT
%left STAR SLASH
%left POWER
%precedence UNARY

%type <tree> statement update_searched update_positioned delete_searched delete_positioned
%type <tree> create_table drop_table create_view drop_view create_user alter_user drop_user
%type <tree> create_role drop_role grant_role revoke_role insert_stmt grant_privileges
%type <tree> revoke_privileges commit_work rollback_work create_savepoint create_index
%type <tree> drop_index create_schema drop_schema
%type <qexpr> query_or_explain query_expr
%type <qspec> query_spec
%type <ival> opt_all opt_set_quantifier opt_direction for_clause opt_not quantifier comp_op
%type <ival> opt_star opt_check_option opt_unique opt_admin_option opt_grant_option
%type <ival> opt_drop_behaviour privilege
%type <item> select_list select_item values_list expr_list simple_whens searched_whens
%type <item> simple_case_body searched_case_body
%type <str> opt_alias name bracket_suffix type_word grantee password_clause
%type <arr> from_list opt_group_by order_by order_items column_ref_list opt_column_list
%type <arr> table_elements column_constraints opt_view_columns name_list index_columns
%type <arr> grantee_list in_value_list
%type <from> from_item
%type <tab> table_ref table_name insert_target
%type <cond> opt_where opt_having opt_on condition opt_update_check
%type <order> order_item
%type <expr> value_or_null expr paren_body
%type <setitem> set_list set_item
%type <tv> constant default_constant
%type <lit> opt_escape
%type <colref> column_ref
%type <coldef> table_element column_head
%type <colcons> column_constraint
%type <indexcol> index_column
%type <privs> grant_privilege_set revoke_privilege_set all_privileges
%type <invalue> in_value

%start sql_text

%%

/* Text and statements */

sql_text
    : statement EOT { pctx->tree = $1; YYACCEPT; }
    | SET
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_SET);
            t->u.set.text = sql_parse_setrest(pctx);
            pctx->tree = t;
            YYACCEPT;
        }
    ;

statement
    : update_searched | update_positioned | delete_searched | delete_positioned
    | create_table | drop_table | create_view | drop_view | create_user | alter_user
    | drop_user | create_role | drop_role | grant_role | revoke_role | insert_stmt
    | grant_privileges | revoke_privileges | commit_work | rollback_work
    | create_savepoint | create_index | drop_index | create_schema | drop_schema
    | query_or_explain { $$ = sql_parse_selectstmt(pctx, $1, nullptr, 0); }
    | query_or_explain order_by
        { $$ = sql_parse_selectstmt(pctx, $1, reinterpret_cast<sql_orderitem_t**>($2), 0); }
    | query_or_explain for_clause { $$ = sql_parse_selectstmt(pctx, $1, nullptr, $2); }
    | query_or_explain order_by for_clause
        { $$ = sql_parse_selectstmt(pctx, $1, reinterpret_cast<sql_orderitem_t**>($2), $3); }
    | query_or_explain for_clause order_by
        { $$ = sql_parse_selectstmt(pctx, $1, reinterpret_cast<sql_orderitem_t**>($3), $2); }
    | WHERE condition
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_WHERE);
            t->u.where = *$2;
            sql_parse_untrack(pctx, $2);
            sql_free(pctx->cd, $2);
            $$ = t;
        }
    ;

/* Queries */

query_or_explain
    : query_expr
    | EXPLAIN PLAN FOR query_expr { gram_setexplain($4); $$ = $4; }
    ;

query_expr
    : query_expr UNION opt_all query_expr { $$ = gram_setop(pctx, SQL_SETOP_UNION, $1, $3, $4); }
    | query_expr EXCEPT opt_all query_expr { $$ = gram_setop(pctx, SQL_SETOP_EXCEPT, $1, $3, $4); }
    | query_expr INTERSECT opt_all query_expr { $$ = gram_setop(pctx, SQL_SETOP_INTERSECT, $1, $3, $4); }
    | LPAREN query_expr RPAREN { $$ = $2; }
    | query_spec { $$ = gram_wrapspec(pctx, $1); }
    ;

opt_all
    : ALL { $$ = 0; }
    | %empty { $$ = 1; }
    ;

query_spec
    : SELECT opt_set_quantifier select_list FROM from_list opt_where opt_group_by opt_having
        {
            $$ = gram_queryspec(pctx, $2, $3, reinterpret_cast<sql_fromitem_t**>($5), $6,
                                reinterpret_cast<sql_colref_t**>($7), $8);
        }
    | EXPLAIN PLAN FOR UPDATE table_name SET set_list opt_update_check opt_where
        {
            sql_queryspec_t* qs = gram_new<sql_queryspec_t>(pctx);
            gram_tablespec(pctx, qs, $5, $9);
            qs->explain = 1;
            $$ = qs;
        }
    | EXPLAIN PLAN FOR DELETE FROM table_name opt_where
        {
            sql_queryspec_t* qs = gram_new<sql_queryspec_t>(pctx);
            gram_tablespec(pctx, qs, $6, $7);
            qs->explain = 1;
            $$ = qs;
        }
    | EXPLAIN PLAN FOR insert_target opt_column_list query_spec { $6->explain = 1; $$ = $6; }
    ;

select_list
    : select_item
    | select_list COMMA select_item { $3->next = $1; $$ = $3; }
    ;

select_item
    : expr opt_alias { $$ = sql_parse_item(pctx, $1, $2, nullptr); }
    | NULL_ opt_alias
        {
            sql_warning(pctx->cd, 20);
            sql_litnode_t* lit = sql_parse_literal(pctx, "0", 1);
            sql_typedval_t* tv = nullptr;
            if (lit != nullptr) {
                tv = lit->tv;
                sql_dmf_aval_setnull(pctx->cd, tv->type, tv->value);
            }
            $$ = sql_parse_item(pctx, sql_parse_expr(pctx, SQL_EXPR_CONST, tv, nullptr), $2, nullptr);
        }
    | STAR { $$ = sql_parse_item(pctx, nullptr, nullptr, nullptr); }
    | name DOT STAR { $$ = gram_tablestar(pctx, nullptr, $1, nullptr); }
    | name bracket_suffix DOT STAR { $$ = gram_tablestar(pctx, nullptr, $1, $2); }
    | name DOT name DOT STAR { $$ = gram_tablestar(pctx, $1, $3, nullptr); }
    | name DOT name bracket_suffix DOT STAR { $$ = gram_tablestar(pctx, $1, $3, $4); }
    ;

opt_alias
    : AS name { $$ = $2; }
    | name
    | %empty { $$ = nullptr; }
    ;

from_list
    : from_item { $$ = sql_parse_array1(pctx, $1); }
    | from_list COMMA from_item { $$ = sql_parse_arrayappend(pctx, $1, $3); }
    ;

from_item
    : table_ref { $$ = sql_parse_fromitem(pctx, $1); }
    | table_ref left_join JOIN table_ref opt_on
        {
            sql_warning(pctx->cd, 13);
            sql_fromitem_t* f = sql_parse_fromitem(pctx, $1);
            f->right = $4;
            f->on = $5;
            f->joinkind = 1;
            $$ = f;
        }
    ;

left_join
    : LEFT OUTER
    | LEFT
    ;

table_ref
    : table_name
    | table_name name { $1->alias = $2; $$ = $1; }
    | table_name AS name { $1->alias = $3; $$ = $1; }
    ;

opt_where
    : WHERE condition { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

opt_having
    : HAVING condition { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

opt_on
    : ON condition { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

opt_group_by
    : GROUP BY column_ref_list { $$ = $3; }
    | %empty { $$ = nullptr; }
    ;

opt_set_quantifier
    : DISTINCT { $$ = 1; }
    | UNIQUE { sql_warning(pctx->cd, 7); $$ = 1; }
    | ALL { $$ = 0; }
    | %empty { $$ = 0; }
    ;

order_by
    : ORDERBY BY order_items { $$ = $3; }
    ;

order_items
    : order_item { $$ = sql_parse_array1(pctx, $1); }
    | order_items COMMA order_item { $$ = sql_parse_arrayappend(pctx, $1, $3); }
    ;

order_item
    : INTEGER opt_direction
        {
            if ($1 == 0)
                sql_parse_raise(pctx, 46);
            $$ = sql_parse_orderitem(pctx, nullptr, $1 - 1, $2);
        }
    | column_ref opt_direction { $$ = sql_parse_orderitem(pctx, $1, 0, $2); }
    ;

opt_direction
    : ASC { $$ = 0; }
    | DESC { $$ = 1; }
    | %empty { $$ = 0; }
    ;

for_clause
    : FOR UPDATE { sql_warning(pctx->cd, 15); $$ = 1; }
    | FOR UPDATE OF { sql_warning(pctx->cd, 15); $$ = 1; }
    | FOR UPDATE OF column_ref_list { sql_warning(pctx->cd, 15); $$ = 1; }
    | FOR READ ONLY { sql_warning(pctx->cd, 15); $$ = 0; }
    ;

/* Data change */

insert_stmt
    : insert_target opt_column_list VALUES LPAREN values_list RPAREN
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_INSERT);
            gram_tablespec(pctx, &t->u.insert.target, $1, nullptr);
            t->u.insert.columns = reinterpret_cast<sql_colref_t**>($2);
            t->u.insert.values = gram_rev($5);
            $$ = t;
        }
    | insert_target opt_column_list query_spec
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_INSERT);
            gram_tablespec(pctx, &t->u.insert.target, $1, nullptr);
            t->u.insert.columns = reinterpret_cast<sql_colref_t**>($2);
            t->u.insert.source = $3;
            $$ = t;
        }
    ;

insert_target
    : INSERT INTO table_name { $$ = $3; }
    | INSERT table_name { sql_warning(pctx->cd, 25); $$ = $2; }
    ;

values_list
    : value_or_null { $$ = sql_parse_item(pctx, $1, nullptr, nullptr); }
    | values_list COMMA value_or_null { $$ = sql_parse_item(pctx, $3, nullptr, $1); }
    ;

value_or_null
    : expr
    | NULL_ { $$ = nullptr; }
    ;

update_searched
    : UPDATE table_name SET set_list opt_update_check opt_where
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_UPDATE);
            t->u.update.table = $2;
            gram_tablespec(pctx, &t->u.update.search, $2, $6);
            t->u.update.set = gram_rev($4);
            t->u.update.check = $5;
            $$ = t;
        }
    ;

update_positioned
    : UPDATE table_name SET set_list opt_update_check WHERE CURRENT OF name
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_UPDATE);
            t->u.update.table = $2;
            t->u.update.cursor = $9;
            t->u.update.set = gram_rev($4);
            t->u.update.check = $5;
            $$ = t;
        }
    ;

opt_update_check
    : CHECK LPAREN condition RPAREN { $$ = $3; }
    | %empty { $$ = nullptr; }
    ;

set_list
    : set_item
    | set_list COMMA set_item { $3->next = $1; $$ = $3; }
    ;

set_item
    : column_ref EQ value_or_null
        {
            sql_setitem_t* s = gram_new<sql_setitem_t>(pctx);
            s->column = $1;
            s->expr = $3;
            $$ = s;
        }
    | column_ref PLUSEQ expr
        {
            sql_setitem_t* s = gram_new<sql_setitem_t>(pctx);
            s->column = $1;
            s->increment = 1;
            s->expr = $3;
            $$ = s;
        }
    ;

delete_searched
    : DELETE FROM table_name opt_where
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_DELETE);
            gram_tablespec(pctx, &t->u.del.search, $3, $4);
            $$ = t;
        }
    ;

delete_positioned
    : DELETE FROM table_name WHERE CURRENT OF name
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_DELETE);
            t->u.del.cursor = $7;
            $$ = t;
        }
    ;

/* Search conditions */

condition
    : condition OR condition { $$ = sql_parse_relcond(pctx, SQL_COND_OR, $1, $3); }
    | condition AND condition { $$ = sql_parse_relcond(pctx, SQL_COND_AND, $1, $3); }
    | NOT condition { $2->negated = !$2->negated; $$ = $2; }
    | LPAREN condition RPAREN { $$ = $2; }
    | expr comp_op expr { $$ = sql_parse_relcond(pctx, static_cast<int>($2), $1, $3); }
    | LPAREN expr COMMA expr_list RPAREN comp_op LPAREN expr COMMA expr_list RPAREN
        { $$ = gram_rowcomp(pctx, $2, $4, $6, $8, $10); }
    | expr opt_not LIKE expr opt_escape
        {
            sql_cond_t* c = sql_parse_cond(pctx, SQL_COND_LIKE, $1, $4);
            if ($5 != nullptr) {
                c->escape = $5->tv;
                c->escapetext = $5->text;
            }
            c->negated = static_cast<int>($2);
            $$ = c;
        }
    | expr opt_not IN LPAREN in_value_list RPAREN
        { $$ = gram_inlist(pctx, $1, $2, reinterpret_cast<sql_invalue_t**>($5)); }
    | expr opt_not IN LPAREN RPAREN
        {
            sql_warning(pctx->cd, 24);
            sql_cond_t* c = sql_parse_cond(pctx, SQL_COND_INLIST, $1, sql_parse_newarray(pctx));
            c->negated = static_cast<int>($2);
            $$ = c;
        }
    | expr opt_not IN LPAREN query_expr RPAREN
        {
            sql_cond_t* c = sql_parse_cond(pctx, SQL_COND_SUBQ, $1, $5);
            c->negated = static_cast<int>($2);
            $$ = c;
        }
    | EXISTS LPAREN query_expr RPAREN
        {
            sql_cond_t* c = sql_parse_cond(pctx, SQL_COND_SUBQ, nullptr, $3);
            c->quant = SQL_QUANT_EXISTS;
            $$ = c;
        }
    | expr comp_op quantifier LPAREN query_expr RPAREN
        {
            sql_cond_t* c = sql_parse_cond(pctx, SQL_COND_SUBQ, $1, $5);
            c->quant = $3;
            c->op = $2;
            $$ = c;
        }
    | expr opt_not BETWEEN expr AND expr
        {
            sql_cond_t* c = sql_parse_cond(pctx, SQL_COND_BETWEEN, $1, $4);
            c->high = $6;
            c->negated = static_cast<int>($2);
            $$ = c;
        }
    | expr IS opt_not NULL_
        {
            sql_cond_t* c = sql_parse_cond(pctx, SQL_COND_ISNULL, $1, nullptr);
            c->negated = static_cast<int>($3);
            $$ = c;
        }
    ;

opt_not
    : NOT { $$ = 1; }
    | %empty { $$ = 0; }
    ;

quantifier
    : SOME { sql_warning(pctx->cd, 5); $$ = SQL_QUANT_ANY; }
    | ANY { $$ = SQL_QUANT_ANY; }
    | ALL { $$ = SQL_QUANT_ALL; }
    ;

comp_op
    : EQ { $$ = SQL_COND_EQ; }
    | NE { $$ = SQL_COND_NE; }
    | LT { $$ = SQL_COND_LT; }
    | GT { $$ = SQL_COND_GT; }
    | LE { $$ = SQL_COND_LE; }
    | GE { $$ = SQL_COND_GE; }
    ;

opt_escape
    : ESCAPE LITERAL { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

in_value_list
    : in_value { $$ = sql_parse_array1(pctx, $1); }
    | in_value_list COMMA in_value { $$ = sql_parse_arrayappend(pctx, $1, $3); }
    ;

in_value
    : constant
        {
            sql_invalue_t* v = gram_new<sql_invalue_t>(pctx);
            v->tv = $1;
            $$ = v;
        }
    | QUESTION
        {
            sql_invalue_t* v = gram_new<sql_invalue_t>(pctx);
            v->isparam = 1;
            $$ = v;
        }
    ;

/* Expressions */

expr
    : expr PLUS expr { $$ = sql_parse_expr(pctx, SQL_EXPR_ADD, $1, $3); }
    | expr CONCAT expr { sql_warning(pctx->cd, 21); $$ = sql_parse_expr(pctx, SQL_EXPR_ADD, $1, $3); }
    | expr MINUS expr { $$ = sql_parse_expr(pctx, SQL_EXPR_SUB, $1, $3); }
    | expr STAR expr { $$ = sql_parse_expr(pctx, SQL_EXPR_MUL, $1, $3); }
    | expr SLASH expr { $$ = sql_parse_expr(pctx, SQL_EXPR_DIV, $1, $3); }
    | expr POWER expr { $$ = sql_parse_expr(pctx, SQL_EXPR_POW, $1, $3); }
    | PLUS expr %prec UNARY { $$ = sql_parse_expr(pctx, SQL_EXPR_PLUS, $2, nullptr); }
    | MINUS expr %prec UNARY { $$ = sql_parse_expr(pctx, SQL_EXPR_NEG, $2, nullptr); }
    | LPAREN paren_body RPAREN { $$ = $2; }
    | constant { $$ = sql_parse_expr(pctx, SQL_EXPR_CONST, $1, nullptr); }
    | QUESTION
        {
            sql_expr_t* e = sql_parse_expr(pctx, SQL_EXPR_PARAM, nullptr, nullptr);
            sql_parse_addparam(pctx, &e->tv);
            $$ = e;
        }
    | column_ref { $$ = sql_parse_expr(pctx, SQL_EXPR_COLNAME, $1, nullptr); }
    | ROWNUM { $$ = sql_parse_expr(pctx, SQL_EXPR_ROWNUM, nullptr, nullptr); }
    | CASE expr simple_case_body END
        {
            sql_item_t* parts = sql_parse_item(pctx, $2, nullptr, gram_rev($3));
            $$ = sql_parse_expr(pctx, SQL_EXPR_CASE, parts, nullptr);
        }
    | CASE searched_case_body END { $$ = sql_parse_expr(pctx, SQL_EXPR_SEARCHCASE, gram_rev($2), nullptr); }
    | name LPAREN opt_star RPAREN { $$ = gram_call(pctx, $1, 0, $3, nullptr); }
    | name LPAREN opt_set_quantifier expr_list RPAREN { $$ = gram_call(pctx, $1, $3, 0, gram_rev($4)); }
    ;

paren_body
    : expr
    | query_spec { $$ = sql_parse_expr(pctx, SQL_EXPR_SUBQUERY, gram_wrapspec(pctx, $1), nullptr); }
    ;

/* Part chains are built newest first and reversed by the CASE rule. */
simple_case_body
    : simple_whens ELSE value_or_null { $$ = sql_parse_item(pctx, $3, nullptr, $1); }
    | simple_whens
    ;

simple_whens
    : WHEN expr THEN value_or_null
        { $$ = sql_parse_item(pctx, $4, nullptr, sql_parse_item(pctx, $2, nullptr, nullptr)); }
    | simple_whens WHEN expr THEN value_or_null
        { $$ = sql_parse_item(pctx, $5, nullptr, sql_parse_item(pctx, $3, nullptr, $1)); }
    ;

searched_case_body
    : searched_whens ELSE value_or_null { $$ = sql_parse_item(pctx, $3, nullptr, $1); }
    | searched_whens
    ;

searched_whens
    : WHEN condition THEN value_or_null
        {
            sql_item_t* i = sql_parse_item(pctx, $4, nullptr, nullptr);
            i->cond = $2;
            $$ = i;
        }
    | searched_whens WHEN condition THEN value_or_null
        {
            sql_item_t* i = sql_parse_item(pctx, $5, nullptr, $1);
            i->cond = $3;
            $$ = i;
        }
    ;

opt_star
    : STAR { $$ = 1; }
    | %empty { $$ = 0; }
    ;

expr_list
    : expr { $$ = sql_parse_item(pctx, $1, nullptr, nullptr); }
    | expr_list COMMA expr { $$ = sql_parse_item(pctx, $3, nullptr, $1); }
    ;

constant
    : LITERAL { $$ = $1->tv; }
    | DATE LITERAL { sql_warning(pctx->cd, 18); $$ = $2->tv; }
    | INTEGER { $$ = gram_intliteral(pctx, $1); }
    | USER { $$ = sql_parse_userliteral(pctx); }
    ;

default_constant
    : LITERAL { $$ = $1->tv; }
    | DATE LITERAL { sql_warning(pctx->cd, 18); $$ = $2->tv; }
    | INTEGER { $$ = gram_intliteral(pctx, $1); }
    ;

/* Names and references */

name
    : IDENT
    | ADMIN { $$ = sql_parse_keywordname(pctx, "ADMIN"); }
    | ALTER { $$ = sql_parse_keywordname(pctx, "ALTER"); }
    | ASC { $$ = sql_parse_keywordname(pctx, "ASC"); }
    | AUTHORIZATION { $$ = sql_parse_keywordname(pctx, "AUTHORIZATION"); }
    | BETWEEN { $$ = sql_parse_keywordname(pctx, "BETWEEN"); }
    | BY { $$ = sql_parse_keywordname(pctx, "BY"); }
    | CASCADE { $$ = sql_parse_keywordname(pctx, "CASCADE"); }
    | COMMIT { $$ = sql_parse_keywordname(pctx, "COMMIT"); }
    | CREATE { $$ = sql_parse_keywordname(pctx, "CREATE"); }
    | CURRENT { $$ = sql_parse_keywordname(pctx, "CURRENT"); }
    | CURSOR { $$ = sql_parse_keywordname(pctx, "CURSOR"); }
    | DESC { $$ = sql_parse_keywordname(pctx, "DESC"); }
    | DROP { $$ = sql_parse_keywordname(pctx, "DROP"); }
    | ESCAPE { $$ = sql_parse_keywordname(pctx, "ESCAPE"); }
    | EXPLAIN { $$ = sql_parse_keywordname(pctx, "EXPLAIN"); }
    | FOREIGN { $$ = sql_parse_keywordname(pctx, "FOREIGN"); }
    | IDENTIFIED { $$ = sql_parse_keywordname(pctx, "IDENTIFIED"); }
    | IN { $$ = sql_parse_keywordname(pctx, "IN"); }
    | INDEX { $$ = sql_parse_keywordname(pctx, "INDEX"); }
    | IS { $$ = sql_parse_keywordname(pctx, "IS"); }
    | JOIN { $$ = sql_parse_keywordname(pctx, "JOIN"); }
    | LIKE { $$ = sql_parse_keywordname(pctx, "LIKE"); }
    | OF { $$ = sql_parse_keywordname(pctx, "OF"); }
    | ONLY { $$ = sql_parse_keywordname(pctx, "ONLY"); }
    | OPTION { $$ = sql_parse_keywordname(pctx, "OPTION"); }
    | ORDER { $$ = sql_parse_keywordname(pctx, "ORDER"); }
    | OUTER { $$ = sql_parse_keywordname(pctx, "OUTER"); }
    | PLAN { $$ = sql_parse_keywordname(pctx, "PLAN"); }
    | PRIMARY { $$ = sql_parse_keywordname(pctx, "PRIMARY"); }
    | PRIVILEGES { $$ = sql_parse_keywordname(pctx, "PRIVILEGES"); }
    | READ { $$ = sql_parse_keywordname(pctx, "READ"); }
    | RESTRICT { $$ = sql_parse_keywordname(pctx, "RESTRICT"); }
    | ROLE { $$ = sql_parse_keywordname(pctx, "ROLE"); }
    | ROLLBACK { $$ = sql_parse_keywordname(pctx, "ROLLBACK"); }
    | SAVEPOINT { $$ = sql_parse_keywordname(pctx, "SAVEPOINT"); }
    | SCHEMA { $$ = sql_parse_keywordname(pctx, "SCHEMA"); }
    | TABLE { $$ = sql_parse_keywordname(pctx, "TABLE"); }
    | TO { $$ = sql_parse_keywordname(pctx, "TO"); }
    | VALUES { $$ = sql_parse_keywordname(pctx, "VALUES"); }
    | VIEW { $$ = sql_parse_keywordname(pctx, "VIEW"); }
    | WORK { $$ = sql_parse_keywordname(pctx, "WORK"); }
    ;

name_list
    : name { $$ = sql_parse_array1(pctx, $1); }
    | name_list COMMA name { $$ = sql_parse_arrayappend(pctx, $1, $3); }
    ;

table_name
    : name { $$ = sql_parse_tabname(pctx, $1, nullptr, nullptr); }
    | name bracket_suffix { $$ = sql_parse_tabname(pctx, $1, nullptr, $2); }
    | name DOT name { $$ = sql_parse_tabname(pctx, $3, $1, nullptr); }
    | name DOT name bracket_suffix { $$ = sql_parse_tabname(pctx, $3, $1, $4); }
    ;

bracket_suffix
    : LBRACKET
        {
            $$ = sql_parse_capture(pctx, ']');
            if ($$ == nullptr)
                YYABORT;
        }
    ;

column_ref
    : name { $$ = sql_parse_colref(pctx, $1, nullptr, nullptr, nullptr); }
    | name DOT name { $$ = sql_parse_colref(pctx, $3, $1, nullptr, nullptr); }
    | name bracket_suffix DOT name { $$ = sql_parse_colref(pctx, $4, $1, nullptr, $2); }
    | name DOT name DOT name { $$ = sql_parse_colref(pctx, $5, $3, $1, nullptr); }
    | name DOT name bracket_suffix DOT name { $$ = sql_parse_colref(pctx, $6, $3, $1, $4); }
    ;

column_ref_list
    : column_ref { $$ = sql_parse_array1(pctx, $1); }
    | column_ref_list COMMA column_ref { $$ = sql_parse_arrayappend(pctx, $1, $3); }
    ;

opt_column_list
    : LPAREN column_ref_list RPAREN { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

/* Schema statements */

create_table
    : CREATE TABLE table_name LPAREN table_elements RPAREN
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_CREATETABLE);
            t->u.createtable.table = $3;
            t->u.createtable.elements = reinterpret_cast<sql_coldef_t**>($5);
            $$ = t;
        }
    ;

table_elements
    : table_element { $$ = sql_parse_array1(pctx, $1); }
    | table_elements COMMA table_element { $$ = sql_parse_arrayappend(pctx, $1, $3); }
    ;

table_element
    : column_head column_constraints DEFAULT default_constant column_constraints
        {
            $$ = gram_column(pctx, $1, reinterpret_cast<sql_colcons_t**>($2), SQL_COLDEFAULT_CONST, $4,
                             reinterpret_cast<sql_colcons_t**>($5));
        }
    | column_head column_constraints DEFAULT NULL_ column_constraints
        {
            $$ = gram_column(pctx, $1, reinterpret_cast<sql_colcons_t**>($2), SQL_COLDEFAULT_NULL, nullptr,
                             reinterpret_cast<sql_colcons_t**>($5));
        }
    | column_head column_constraints DEFAULT USER column_constraints
        {
            $$ = gram_column(pctx, $1, reinterpret_cast<sql_colcons_t**>($2), SQL_COLDEFAULT_USER, nullptr,
                             reinterpret_cast<sql_colcons_t**>($5));
        }
    | column_head column_constraints
        {
            $1->constraints = reinterpret_cast<sql_colcons_t**>($2);
            $$ = $1;
        }
    | UNIQUE LPAREN column_ref_list RPAREN
        {
            $$ = gram_tablecons(pctx, gram_cons(pctx, SQL_CONS_UNIQUE, nullptr, nullptr),
                                reinterpret_cast<sql_colref_t**>($3));
        }
    | PRIMARY KEY LPAREN column_ref_list RPAREN
        {
            $$ = gram_tablecons(pctx, gram_cons(pctx, SQL_CONS_PRIMARYKEY, nullptr, nullptr),
                                reinterpret_cast<sql_colref_t**>($4));
        }
    | FOREIGN KEY LPAREN column_ref_list RPAREN REFERENCES table_name opt_column_list
        {
            $$ = gram_tablecons(pctx,
                                gram_cons(pctx, SQL_CONS_REFERENCES, $7, reinterpret_cast<sql_colref_t**>($8)),
                                reinterpret_cast<sql_colref_t**>($4));
        }
    | CHECK LPAREN condition RPAREN
        { $$ = gram_tablecons(pctx, gram_cons(pctx, SQL_CONS_CHECK, $3, nullptr), nullptr); }
    ;

column_head
    : name type_word LPAREN
        {
            $$ = gram_colhead(pctx, $1, $2, nullptr, true);
            if ($$->typeparams == nullptr)
                YYABORT;
        }
    | name type_word { $$ = gram_colhead(pctx, $1, $2, nullptr, false); }
    | name type_word type_word LPAREN
        {
            $$ = gram_colhead(pctx, $1, $2, $3, true);
            if ($$->typeparams == nullptr)
                YYABORT;
        }
    | name type_word type_word { $$ = gram_colhead(pctx, $1, $2, $3, false); }
    ;

type_word
    : name
    | DATE { $$ = sql_parse_strdup(pctx, "DATE"); }
    ;

column_constraints
    : %empty { $$ = nullptr; }
    | column_constraints column_constraint
        { $$ = $2 == nullptr ? $1 : sql_parse_arrayappend(pctx, $1, $2); }
    ;

column_constraint
    : NOT NULL_ { $$ = gram_cons(pctx, SQL_CONS_NOTNULL, nullptr, nullptr); }
    | NOT NULL_ UNIQUE { $$ = gram_cons(pctx, SQL_CONS_UNIQUE, nullptr, nullptr); }
    | NOT NULL_ PRIMARY KEY { $$ = gram_cons(pctx, SQL_CONS_PRIMARYKEY, nullptr, nullptr); }
    | REFERENCES table_name opt_column_list
        { $$ = gram_cons(pctx, SQL_CONS_REFERENCES, $2, reinterpret_cast<sql_colref_t**>($3)); }
    | CHECK LPAREN condition RPAREN { $$ = gram_cons(pctx, SQL_CONS_CHECK, $3, nullptr); }
    | NULL_ { sql_warning(pctx->cd, 26); $$ = nullptr; }
    ;

create_view
    : CREATE VIEW table_name opt_view_columns AS query_expr opt_check_option
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_CREATEVIEW);
            t->u.createview.name = $3;
            t->u.createview.columns = reinterpret_cast<char**>($4);
            t->u.createview.query = *$6;
            sql_parse_untrack(pctx, $6);
            sql_free(pctx->cd, $6);
            t->u.createview.checkoption = $7;
            $$ = t;
        }
    ;

opt_view_columns
    : LPAREN name_list RPAREN { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

opt_check_option
    : WITH CHECK OPTION { $$ = 1; }
    | %empty { $$ = 0; }
    ;

drop_table
    : DROP TABLE table_name { $$ = gram_tabstmt(pctx, SQL_STMT_DROPTABLE, $3); }
    ;

drop_view
    : DROP VIEW table_name { $$ = gram_tabstmt(pctx, SQL_STMT_DROPVIEW, $3); }
    ;

create_index
    : CREATE opt_unique INDEX table_name ON table_name LPAREN index_columns RPAREN
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_CREATEINDEX);
            t->u.createindex.name = $4;
            t->u.createindex.table = $6;
            t->u.createindex.unique = $2;
            t->u.createindex.columns = reinterpret_cast<sql_indexcol_t**>($8);
            $$ = t;
        }
    ;

opt_unique
    : UNIQUE { $$ = 1; }
    | %empty { $$ = 0; }
    ;

index_columns
    : index_column { $$ = sql_parse_array1(pctx, $1); }
    | index_columns COMMA index_column { $$ = sql_parse_arrayappend(pctx, $1, $3); }
    ;

index_column
    : name opt_direction
        {
            sql_indexcol_t* c = gram_new<sql_indexcol_t>(pctx);
            c->name = $1;
            c->desc = $2;
            $$ = c;
        }
    ;

drop_index
    : DROP INDEX table_name { $$ = gram_tabstmt(pctx, SQL_STMT_DROPINDEX, $3); }
    ;

create_schema
    : CREATE SCHEMA AUTHORIZATION name { $$ = gram_named(pctx, SQL_STMT_CREATESCHEMA, $4); }
    ;

drop_schema
    : DROP SCHEMA name { $$ = gram_named(pctx, SQL_STMT_DROPSCHEMA, $3); }
    ;

/* Users, roles and privileges */

create_user
    : CREATE USER name password_clause
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_CREATEUSER);
            t->u.user.name = $3;
            t->u.user.password = $4;
            $$ = t;
        }
    ;

alter_user
    : ALTER USER name password_clause
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_ALTERUSER);
            t->u.user.name = $3;
            t->u.user.password = $4;
            $$ = t;
        }
    ;

drop_user
    : DROP USER name { $$ = gram_named(pctx, SQL_STMT_DROPUSER, $3); }
    ;

password_clause
    : IDENTIFIED BY { $$ = sql_parse_password(pctx); }
    ;

create_role
    : CREATE ROLE name { $$ = gram_named(pctx, SQL_STMT_CREATEROLE, $3); }
    ;

drop_role
    : DROP ROLE name { $$ = gram_named(pctx, SQL_STMT_DROPROLE, $3); }
    ;

grant_role
    : GRANT name_list TO grantee_list opt_admin_option
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_GRANTROLE);
            t->u.role.roles = reinterpret_cast<char**>($2);
            t->u.role.grantees = reinterpret_cast<char**>($4);
            t->u.role.adminoption = $5;
            t->u.role.quotedpublic = pctx->quotedpublic;
            $$ = t;
        }
    ;

revoke_role
    : REVOKE name_list FROM grantee_list opt_admin_option
        {
            /* The clause is accepted and not kept. */
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_REVOKEROLE);
            t->u.role.roles = reinterpret_cast<char**>($2);
            t->u.role.grantees = reinterpret_cast<char**>($4);
            t->u.role.quotedpublic = pctx->quotedpublic;
            $$ = t;
        }
    ;

opt_admin_option
    : WITH ADMIN OPTION { $$ = 1; }
    | %empty { $$ = 0; }
    ;

grant_privileges
    : GRANT grant_privilege_set ON table_name TO grantee_list opt_grant_option
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_GRANT);
            t->u.grant.grantees = reinterpret_cast<char**>($6);
            t->u.grant.table = $4;
            t->u.grant.privs = $2;
            t->u.grant.option = $7;
            t->u.grant.quotedpublic = pctx->quotedpublic;
            $$ = t;
        }
    ;

opt_grant_option
    : WITH GRANT OPTION { $$ = 1; }
    | %empty { $$ = 0; }
    ;

revoke_privileges
    : REVOKE revoke_privilege_set ON table_name FROM grantee_list opt_drop_behaviour
        {
            sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_GRANT);
            t->u.grant.grantees = reinterpret_cast<char**>($6);
            t->u.grant.table = $4;
            t->u.grant.privs = $2;
            t->u.grant.option = $7;
            t->u.grant.revoke = 1;
            t->u.grant.quotedpublic = pctx->quotedpublic;
            $$ = t;
        }
    ;

opt_drop_behaviour
    : CASCADE { $$ = 1; }
    | RESTRICT { $$ = 0; }
    | %empty { $$ = 1; }
    ;

grantee_list
    : grantee { $$ = sql_parse_array1(pctx, $1); }
    | grantee_list COMMA grantee { $$ = sql_parse_arrayappend(pctx, $1, $3); }
    ;

grantee
    : PUBLIC { $$ = sql_parse_strdup(pctx, "PUBLIC"); }
    | name { $$ = $1; if (sql_strcmp($1, "PUBLIC") == 0) pctx->quotedpublic = 1; }
    ;

grant_privilege_set
    : privilege { $$ = gram_privs(pctx, nullptr, $1, nullptr); }
    | UPDATE LPAREN name_list RPAREN
        { $$ = gram_privs(pctx, nullptr, SQL_PRIVBIT_UPDATE, reinterpret_cast<char**>($3)); }
    | REFERENCES LPAREN name_list RPAREN
        { $$ = gram_privs(pctx, nullptr, SQL_PRIVBIT_REFERENCES, reinterpret_cast<char**>($3)); }
    | grant_privilege_set COMMA privilege { $$ = gram_privs(pctx, $1, $3, nullptr); }
    | grant_privilege_set COMMA UPDATE LPAREN name_list RPAREN
        { $$ = gram_privs(pctx, $1, SQL_PRIVBIT_UPDATE, reinterpret_cast<char**>($5)); }
    | grant_privilege_set COMMA REFERENCES LPAREN name_list RPAREN
        { $$ = gram_privs(pctx, $1, SQL_PRIVBIT_REFERENCES, reinterpret_cast<char**>($5)); }
    | all_privileges
    ;

all_privileges
    : ALL PRIVILEGES { $$ = gram_privs(pctx, nullptr, SQL_PRIVBIT_ALL, nullptr); }
    | ALL { $$ = gram_privs(pctx, nullptr, SQL_PRIVBIT_ALL, nullptr); }
    ;

revoke_privilege_set
    : privilege { $$ = gram_privs(pctx, nullptr, $1, nullptr); }
    | revoke_privilege_set COMMA privilege { $$ = gram_privs(pctx, $1, $3, nullptr); }
    ;

privilege
    : SELECT { $$ = SQL_PRIVBIT_SELECT; }
    | INSERT { $$ = SQL_PRIVBIT_INSERT; }
    | DELETE { $$ = SQL_PRIVBIT_DELETE; }
    | UPDATE { $$ = SQL_PRIVBIT_UPDATE; }
    | REFERENCES { $$ = SQL_PRIVBIT_REFERENCES; }
    | EXECUTE { $$ = SQL_PRIVBIT_EXECUTE; }
    ;

/* Transactions */

commit_work
    : COMMIT WORK { $$ = sql_parse_stmtnode(pctx, SQL_STMT_COMMIT); }
    ;

rollback_work
    : ROLLBACK WORK { $$ = sql_parse_stmtnode(pctx, SQL_STMT_ROLLBACK); }
    | ROLLBACK TO name { $$ = gram_named(pctx, SQL_STMT_ROLLBACK, $3); }
    ;

create_savepoint
    : CREATE SAVEPOINT name { $$ = gram_named(pctx, SQL_STMT_SAVEPOINT, $3); }
    ;

%%

static_assert(int{SQL_YYT_EOT} == SQL_T_END && int{SQL_YYT_ADMIN} == SQL_T_ADMIN &&
                  int{SQL_YYT_ORDERBY} == SQL_T_ORDERBY && int{SQL_YYT_WORK} == SQL_T_WORK &&
                  int{SQL_YYT_IDENT} == SQL_T_IDENT && int{SQL_YYT_POWER} == SQL_T_POWER &&
                  int{SQL_YYT_END} == SQL_T_ENDKW && int{SQL_YYT_ERROR} == SQL_T_ERROR,
              "the parser's token numbers are the scanner's");
