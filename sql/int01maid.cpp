// int01maid: the handlers of DDL and administration statements that need
// more than one name: CREATE TABLE, CREATE VIEW, CREATE INDEX, GRANT and
// REVOKE of privileges and of roles.  Each turns its parse tree into the
// arguments of one host call and a refusal into an SQL error.
#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01maii.h"
#include "sql/int02lex.h"
#include "sql/int03gra.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"

// Each handler checks its parse tree, gathers the arguments and leaves the host call to the end,
// so a statement refused earlier has changed nothing in the database. CREATE TABLE builds the row
// type first, because defaults, keys and CHECK conditions all refer to its column numbers. CREATE
// VIEW learns its row type by sending DESCR through a graph of the query. A handler returns 1, or
// 0 once it has met an error, and frees its working memory on both ways.
static const char* const FNAME = "int01mai.c";

// Column indexes of the names in rowtype: a qualified name or one the row
// type holds twice is error 50, a missing one 13.  NULL after an error.
static int* colindexes(sql_ctx_t* cd, rs_ttype_t* tt, sql_colref_t** refs, int n) {
    // One slot is asked for even when n is 0, since callers take NULL for an error.
    int* cols = sql_intarr_alloc(cd, static_cast<std::size_t>(n > 0 ? n : 1));
    for (int i = 0; i < n; i++) {
        // A qualified name is given -2, the same value that stands for a name found twice, so both
        // end in error 50.
        int c = refs[i]->table != nullptr ? -2 : sql_dmf_ttype_findcol(cd, tt, refs[i]->name);
        if (c < 0) {
            sql_error_colname(cd, c == -2 ? 50 : 13, refs[i]);
            sql_free(cd, cols);
            return nullptr;
        }
        cols[i] = c;
    }
    return cols;
}

static int has_cons(sql_coldef_t* e, long kind) {
    for (sql_colcons_t** c = e->constraints; c != nullptr && *c != nullptr; c++)
        if ((*c)->kind == kind)
            return 1;
    return 0;
}

// A CHECK condition of CREATE TABLE: resolved and type-checked against
// the new columns (so a stored text never names a column the table does
// not have), and its text parsed back to the same text.  The text, or
// NULL after an error.
// 1 when the condition has a subquery predicate or a scalar subquery.
static int has_subquery(sql_ctx_t* cd, sql_cond_t* cond) {
    long counter = 0;
    sql_cond_t** preds = sql_cond_subqpreds(cd, cond, &counter);
    int found = preds != nullptr && preds[0] != nullptr;
    sql_free(cd, preds);
    return found || sql_cond_find(cd, cond, SQL_EXPR_SUBQUERY);
}

// Three gates in order: no subquery (79), no aggregate or ROWNUM (20), then resolving and type
// checking on a copy. What passes is turned into text, and the text must survive a parse. The
// caller frees the result.
static char* check_text(sql_ctx_t* cd, sql_tabname_t* table, rs_ttype_t* tt, sql_cond_t* check) {
    if (has_subquery(cd, check)) {
        sql_error(cd, nullptr, 79);
        return nullptr;
    }
    if (sql_cond_find(cd, check, SQL_EXPR_AGGR) || sql_cond_find(cd, check, SQL_EXPR_ROWNUM)) {
        sql_error(cd, nullptr, 20);
        return nullptr;
    }
    // Row types are numbered from 1 here, so slot 0 stays empty, while the table names start at 0.
    rs_ttype_t* rowtypes[2] = {nullptr, tt};
    sql_tabname_t* tabnames[1] = {table};
    // Resolving works on a copy, and the text further down is made from the condition as it was
    // parsed.
    sql_cond_t* copy = sql_cond_copy(cd, check);
    sql_expr_t** outer = nullptr;
    int ok = sql_cond_resolve(cd, copy, 1, tabnames, rowtypes, &outer);
    // Names left over for an outer query have nothing to refer to in a table's CHECK, so the first
    // of them is reported.
    if (ok && outer != nullptr && outer[0] != nullptr) {
        sql_error_expr(cd, outer[0]);
        ok = 0;
    }
    if (outer != nullptr)
        sql_ptrarr_free(cd, outer, sql_expr_free);
    // There are row types but no rows, so this run serves as the type check; 3 is its error
    // result.
    if (ok && sql_cond_eval(cd, copy, rowtypes, nullptr, nullptr, nullptr, nullptr, 0) == 3)
        ok = 0;
    sql_cond_free(cd, copy);
    if (!ok)
        return nullptr;
    char* text = sql_cond_text(cd, check, 0, nullptr, nullptr);
    // The table's readers parse the stored text as a WHERE condition.
    char* where = sql_strdup(cd, "WHERE ");
    sql_strappend(cd, &where, text);
    long np = 0;
    sql_typedval_t* pv = nullptr;
    // For a text T, "WHERE T" is parsed and its condition written out again; the result must equal
    // T. A parameter marker also fails the test through np, as a stored condition has nobody to
    // supply its value.
    sql_parsetree_t* back = sql_parse(cd, where, &np, &pv);
    sql_free(cd, where);
    // When the parse fails, again stays nullptr and the condition is refused like one whose text
    // differs.
    char* again = back != nullptr ? sql_cond_text(cd, &back->u.where, 0, nullptr, nullptr) : nullptr;
    int same = again != nullptr && sql_strcmp(again, text) == 0 && np == 0;
    sql_free(cd, again);
    if (back != nullptr)
        sql_parsetree_free(cd, back);
    sql_free(cd, pv);
    if (!same) {
        sql_error(cd, nullptr, 20);
        sql_free(cd, text);
        return nullptr;
    }
    return text;
}

// Works in four passes over the elements: count, column types, defaults, constraints. An element
// without a name is a table constraint and takes no column number, so each later pass counts j
// over named elements only and arrives at the same numbers.
int sql_exec_createtable(sql_ctx_t* cd, sql_stmt_t* s) {
    sql_tabname_t* table = s->parsetree->u.createtable.table;
    sql_coldef_t** els = s->parsetree->u.createtable.elements;
    int ncols = 0, nunique = 0, nforkey = 0, nprim = 0;
    // The counts found here size the key arrays, so the last pass can fill them without growing
    // them. Both column and table constraints are counted.
    for (sql_coldef_t** e = els; *e != nullptr; e++) {
        if ((*e)->name != nullptr)
            ncols++;
        for (sql_colcons_t** c = (*e)->constraints; c != nullptr && *c != nullptr; c++) {
            if ((*c)->kind == SQL_CONS_UNIQUE)
                nunique++;
            else if ((*c)->kind == SQL_CONS_REFERENCES)
                nforkey++;
            else if ((*c)->kind == SQL_CONS_PRIMARYKEY && ++nprim > 1) {
                sql_error(cd, nullptr, 28);
                return 0;
            }
        }
    }
    // Nothing has been allocated up to here, which is why these checks may return directly. Later
    // failures set ok to 0 and run on to the cleanup at the end.
    if (ncols == 0) {
        sql_error(cd, nullptr, 26);
        return 0;
    }
    sql_keydef_t prim{};
    // The extra element keeps the size above zero when there are no such constraints. iu and ifk
    // count the entries filled, and the cleanup goes by them rather than by the sizes.
    auto* uniq = static_cast<sql_keydef_t*>(sql_alloc(cd, sizeof(sql_keydef_t) * (nunique + 1)));
    auto* fks = static_cast<sql_forkeydef_t*>(sql_alloc(cd, sizeof(sql_forkeydef_t) * (nforkey + 1)));
    int iu = 0, ifk = 0;
    int* defflags = nullptr;
    rs_tval_t* defrow = nullptr;
    char* checks = nullptr;
    int ok = 1;
    rs_ttype_t* tt = sql_dmf_ttype_create(cd);
    int j = 0;
    for (sql_coldef_t** e = els; ok && *e != nullptr; e++) {
        if ((*e)->name == nullptr)
            continue;
        // UNIQUE and PRIMARY KEY written on a column forbid NULL just as NOT NULL does. The type
        // is created with this setting, and a DEFAULT NULL is later tested against it.
        int nullok = !has_cons(*e, SQL_CONS_NOTNULL) && !has_cons(*e, SQL_CONS_UNIQUE) &&
                     !has_cons(*e, SQL_CONS_PRIMARYKEY);
        su_err_t* errh = nullptr;
        rs_atype_t* at = sql_dmf_atype_create(cd, (*e)->typename_, (*e)->typeparams, nullok, &errh);
        if (at == nullptr) {
            sql_error(cd, errh, 4, (*e)->name);
            ok = 0;
            break;
        }
        sql_dmf_ttype_setcoltype(cd, tt, j, at);
        sql_dmf_ttype_setcolname(cd, tt, j, (*e)->name);
        sql_dmf_atype_free(cd, at);
        j++;
    }
    // Defaults need a pass of their own, since the row that holds them is created from the
    // finished row type.
    j = 0;
    for (sql_coldef_t** e = els; ok && *e != nullptr; e++) {
        if ((*e)->name == nullptr)
            continue;
        // j moves on before the test for a default, so columns without one still use up their
        // number.
        int col = j++;
        if ((*e)->defaultkind == SQL_COLDEFAULT_NONE)
            continue;
        // Made at the first default found. A table without defaults hands nullptr for both to the
        // host.
        if (defflags == nullptr) {
            defflags = sql_intarr_zalloc(cd, static_cast<std::size_t>(ncols));
            defrow = sql_dmf_tval_create(cd, tt);
        }
        if ((*e)->defaultkind == SQL_COLDEFAULT_USER) {
            // DEFAULT USER puts no value into defrow; the flag is all the host gets.
            defflags[col] = SQL_DEFAULT_USER;
            continue;
        }
        defflags[col] = SQL_DEFAULT_VALUE;
        rs_atype_t* ct = sql_dmf_ttype_coltype(cd, tt, col);
        rs_aval_t* v = sql_dmf_aval_create(cd, ct);
        su_err_t* errh = nullptr;
        int vok;
        if ((*e)->defaultkind == SQL_COLDEFAULT_NULL) {
            // DEFAULT NULL on a column that forbids NULL fails here with error 23 and no host
            // error to go with it.
            vok = sql_dmf_atype_nullallowed(cd, ct);
            if (vok)
                sql_dmf_aval_setnull(cd, ct, v);
        } else {
            sql_typedval_t* d = (*e)->defaultval;
            vok = sql_dmf_aval_assign(cd, ct, v, d->type, d->value, &errh);
        }
        if (vok)
            sql_dmf_tval_setaval(cd, tt, defrow, col, v);
        sql_dmf_aval_free(cd, ct, v);
        if (!vok) {
            sql_error(cd, errh, 23);
            ok = 0;
        }
    }
    j = 0;
    for (sql_coldef_t** e = els; ok && *e != nullptr; e++) {
        // For UNIQUE on the second column col is 1 and nkeys is 1. For a table constraint UNIQUE
        // (A, B) col is -1 and nkeys is 2. An element with no key columns gets 0.
        int col = (*e)->name != nullptr ? j++ : -1;
        int nkeys = col >= 0 ? 1 : static_cast<int>((*e)->keycols != nullptr ? sql_ptrarr_len((*e)->keycols) : 0);
        for (sql_colcons_t** cp = (*e)->constraints; ok && cp != nullptr && *cp != nullptr; cp++) {
            sql_colcons_t* c = *cp;
            if (c->kind == SQL_CONS_CHECK) {
                char* text = check_text(cd, table, tt, c->check);
                if (text == nullptr) {
                    ok = 0;
                    break;
                }
                if (checks != nullptr)
                    sql_strappend(cd, &checks, " AND ");
                // The conditions are joined by AND, which binds tighter than OR, so a condition
                // with OR at its top needs parentheses: A > 1 and B = 1 OR C = 2 become A > 1 AND
                // (B = 1 OR C = 2).
                int paren = c->check->kind == SQL_COND_OR;
                if (paren)
                    sql_strappend(cd, &checks, "(");
                sql_strappend(cd, &checks, text);
                if (paren)
                    sql_strappend(cd, &checks, ")");
                sql_free(cd, text);
                continue;
            }
            // NOT NULL has already gone into the column's type, in the pass that built the row
            // type.
            if (c->kind == SQL_CONS_NOTNULL)
                continue;
            int* cols;
            if (col >= 0) {
                cols = sql_intarr_alloc(cd, 1);
                cols[0] = col;
            } else {
                cols = colindexes(cd, tt, (*e)->keycols, nkeys);
                // colindexes has raised the error itself, so clearing ok is enough.
                if (cols == nullptr) {
                    ok = 0;
                    break;
                }
            }
            if (c->kind == SQL_CONS_UNIQUE || c->kind == SQL_CONS_PRIMARYKEY) {
                // The key takes over cols. Raising iu here is what makes the cleanup free it.
                sql_keydef_t* k = c->kind == SQL_CONS_UNIQUE ? &uniq[iu++] : &prim;
                k->ncols = nkeys;
                k->cols = cols;
                continue;
            }
            // REFERENCES: the same number of plain names, or this table's.
            sql_forkeydef_t* f = &fks[ifk++];
            *f = sql_forkeydef_t{};
            // The entry is already counted and zeroed, so a break further down leaves something
            // the cleanup can free: cols set, the names still nullptr.
            f->ncols = nkeys;
            f->cols = cols;
            // -1 means that no column list was written, which differs from a list of the wrong
            // length: two key columns against one referenced column is error 27.
            long nref = c->refcols != nullptr ? static_cast<long>(sql_ptrarr_len(c->refcols)) : -1;
            bool plain = true;
            for (long i = 0; i < nref; i++)
                plain = plain && c->refcols[i]->table == nullptr;
            if ((nref >= 0 && nref != nkeys) || !plain) {
                sql_error(cd, nullptr, 27);
                ok = 0;
                break;
            }
            f->reftable = sql_strdup(cd, c->reftable->name);
            f->refschema = c->reftable->schema != nullptr ? sql_strdup(cd, c->reftable->schema) : nullptr;
            // One slot more than the keys, for the nullptr that ends the list.
            f->refcols = static_cast<char**>(sql_alloc(cd, sizeof(char*) * (nkeys + 1)));
            // Without a list the referenced columns take the names of this table's key columns:
            // FOREIGN KEY (A, B) REFERENCES T refers to A and B of T.
            for (int i = 0; i < nkeys; i++)
                f->refcols[i] = sql_strdup(cd, nref >= 0 ? c->refcols[i]->name
                                                         : sql_dmf_ttype_colname(cd, tt, cols[i]));
            f->refcols[nkeys] = nullptr;
        }
    }
    if (ok) {
        su_err_t* errh = nullptr;
        // The counts passed are those of the entries filled, and the primary key goes as nullptr
        // when none was declared.
        if (!sql_dmf_table_create(cd, cd->trans, table->name, table->schema, tt, nprim > 0 ? &prim : nullptr,
                                  iu, uniq, ifk, fks, defflags, defrow, checks, &errh)) {
            sql_error_name(cd, errh, 3, table->name, table->schema, table->suffix);
            ok = 0;
        }
    }
    // Success and failure both come through here, so whatever an earlier pass did not reach must
    // still hold nullptr or a zero count.
    sql_free(cd, checks);
    sql_free(cd, prim.cols);
    for (int i = 0; i < iu; i++)
        sql_free(cd, uniq[i].cols);
    sql_free(cd, uniq);
    for (int i = 0; i < ifk; i++) {
        sql_free(cd, fks[i].cols);
        sql_free(cd, fks[i].reftable);
        sql_free(cd, fks[i].refschema);
        if (fks[i].refcols != nullptr)
            sql_ptrarr_freeall(cd, fks[i].refcols);
    }
    sql_free(cd, fks);
    sql_free(cd, defflags);
    if (defrow != nullptr)
        sql_dmf_tval_free(cd, tt, defrow);
    sql_dmf_ttype_free(cd, tt);
    return ok;
}

int sql_exec_createview(sql_ctx_t* cd, sql_stmt_t* s) {
    auto& v = s->parsetree->u.createview;
    if (v.query.kind == 1)
        sql_warning(cd, 22);
    // Only the outer structure is copied: the parts it points to remain the parse tree's, and the
    // cleanup frees the structure alone.
    auto* q = static_cast<sql_queryexpr_t*>(sql_alloc(cd, sizeof(sql_queryexpr_t)));
    *q = v.query;
    sql_tabname_t* updtable = nullptr;
    char** names = nullptr;
    char** schemas = nullptr;
    char** suffixes = nullptr;
    // Besides the graph this yields the tables the query uses, and an updtable when the view can
    // be updated; the host is told merely whether there is one.
    sql_graph_t* g = sql_graph_create(cd, SQL_GRAPH_QUERY, 1, q, nullptr, &updtable, &names, &schemas, &suffixes);
    int ok = g != nullptr;
    rs_ttype_t* tt = nullptr;
    if (ok) {
        // DESCR asks for the row type and fetches no rows, so a view is checked without running
        // its query.
        sql_msg_toroot(cd, g, SQL_MSG_DESCR, nullptr);
        while (ok && g->qhead != nullptr)
            ok = sql_graph_runmsg(cd, g);
        // The query asks for values from outside itself. A view has no outer query to give them,
        // so the first such reference is reported.
        if (ok && g->restype == SQL_MSG_PARREQ) {
            auto** refs = static_cast<sql_expr_t**>(g->respayload);
            if (refs != nullptr && refs[0] != nullptr)
                sql_error_expr(cd, refs[0]);
            ok = 0;
        } else if (ok && g->restype != SQL_MSG_DESCRRES) {
            sql_internalerror(cd, FNAME);
            ok = 0;
        }
    }
    if (ok) {
        // The row type lies inside the graph's answer. The answer therefore has to last until the
        // host call is over, and the new column names are written straight into it.
        tt = static_cast<sql_descrres_t*>(g->respayload)->rowtype;
        int n = sql_dmf_ttype_ncols(cd, tt);
        if (v.columns != nullptr) {
            // A column list must name every column: V (A, B) over a query of three columns is
            // error 33.
            if (static_cast<int>(sql_ptrarr_len(v.columns)) != n) {
                sql_error(cd, nullptr, 33);
                ok = 0;
            } else {
                for (int i = 0; i < n; i++)
                    sql_dmf_ttype_setcolname(cd, tt, i, v.columns[i]);
            }
        }
    }
    if (ok) {
        su_err_t* errh = nullptr;
        if (!sql_dmf_view_create(cd, cd->trans, v.name->name, v.name->schema, s->sqltext, tt, names, schemas,
                                 suffixes, updtable != nullptr, &errh)) {
            sql_error_name(cd, errh, 10, v.name->name, v.name->schema, v.name->suffix);
            ok = 0;
        }
    }
    if (g != nullptr) {
        // The answer is dropped while the graph that holds it still exists; tt is no longer valid
        // afterwards.
        sql_stmt_dropanswer(cd, g);
        sql_graph_free(cd, g);
    }
    sql_free(cd, q);
    sql_tabname_free(cd, updtable);
    sql_graph_freetables(cd, names, schemas, suffixes);
    return ok;
}

int sql_exec_createindex(sql_ctx_t* cd, sql_stmt_t* s) {
    auto& x = s->parsetree->u.createindex;
    int n = static_cast<int>(sql_ptrarr_len(x.columns));
    auto** cols = static_cast<char**>(sql_alloc(cd, sizeof(char*) * (n + 1)));
    int* desc = sql_intarr_alloc(cd, static_cast<std::size_t>(n > 0 ? n : 1));
    for (int i = 0; i < n; i++) {
        // The names are borrowed from the parse tree, so the cleanup frees the array and not the
        // strings. desc runs parallel to cols.
        cols[i] = x.columns[i]->name;
        desc[i] = static_cast<int>(x.columns[i]->desc);
    }
    cols[n] = nullptr;
    su_err_t* errh = nullptr;
    int ok = sql_dmf_index_create(cd, cd->trans, x.name->name, x.name->schema, x.table->name, x.table->schema,
                                  static_cast<int>(x.unique), n, cols, desc, &errh);
    if (!ok)
        sql_error_name(cd, errh, 42, x.name->name, x.name->schema, nullptr);
    sql_free(cd, cols);
    sql_free(cd, desc);
    return ok;
}

int sql_exec_grant(sql_ctx_t* cd, sql_stmt_t* s) {
    auto& g = s->parsetree->u.grant;
    // GRANT and REVOKE take the same path and differ in this error number and in the flag handed
    // to the host.
    int code = g.revoke ? 30 : 29;
    if (g.quotedpublic) {
        // Only the keyword stands for every user.
        sql_error(cd, nullptr, code);
        return 0;
    }
    // The host takes the grammar's bits; ALL stays ALL, since what it
    // grants depends on what the grantor holds.
    static_assert(int{SQL_PRIV_ALL} == int{SQL_PRIVBIT_ALL} && int{SQL_PRIV_SELECT} == int{SQL_PRIVBIT_SELECT} &&
                  int{SQL_PRIV_INSERT} == int{SQL_PRIVBIT_INSERT} && int{SQL_PRIV_DELETE} == int{SQL_PRIVBIT_DELETE} &&
                  int{SQL_PRIV_UPDATE} == int{SQL_PRIVBIT_UPDATE} &&
                  int{SQL_PRIV_REFERENCES} == int{SQL_PRIVBIT_REFERENCES} &&
                  int{SQL_PRIV_EXECUTE} == int{SQL_PRIVBIT_EXECUTE});
    int privs = static_cast<int>(g.privs->bits);
    // The column lists of UPDATE and REFERENCES go to the host with their lengths; a missing list
    // goes as 0 and nullptr.
    char** upd = g.privs->updatecols;
    char** ref = g.privs->refcols;
    su_err_t* errh = nullptr;
    if (!sql_dmf_grant(cd, cd->trans, g.table->name, g.table->schema, g.grantees, privs,
                       upd != nullptr ? static_cast<int>(sql_ptrarr_len(upd)) : 0, upd,
                       ref != nullptr ? static_cast<int>(sql_ptrarr_len(ref)) : 0, ref, static_cast<int>(g.option),
                       static_cast<int>(g.revoke), &errh)) {
        sql_error(cd, errh, code);
        return 0;
    }
    return 1;
}

int sql_exec_grantrole(sql_ctx_t* cd, sql_stmt_t* s) {
    auto& r = s->parsetree->u.role;
    // The direction comes from the statement's type here, not from a flag in the tree as it does
    // for privileges.
    int revoke = s->type == SQL_STMT_REVOKEROLE;
    int code = revoke ? 72 : 71;
    if (r.quotedpublic) {
        sql_error(cd, nullptr, code);
        return 0;
    }
    su_err_t* errh = nullptr;
    if (!sql_dmf_role_grant(cd, cd->trans, r.roles, r.grantees, static_cast<int>(r.adminoption), revoke, &errh)) {
        sql_error(cd, errh, code);
        return 0;
    }
    return 1;
}
