// int01mai: the SQL system of one connection and its statements: creation
// and release, prepare, execute and parameters.  The cursor calls are in
// int01maic.cpp, sql_sys_execdirect in int01exd.cpp.  See int01mai.h.
#include "sql/int01mai.h"

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01inf.h"
#include "sql/int02lex.h"
#include "sql/int03gra.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"
#include "sql/int01maii.h"

// Turns an SQL text into a statement object and looks after that object until its release.
// Preparing has two halves: the start half parses the text, compiles graphs and copies what the
// statement keeps, and the step half is repeated until done, passing graph messages and then
// checking types, columns and markers. Statements hang on a doubly linked list in the connection's
// system, which also gives out their ids and keeps the last error. A failed step frees the
// statement, so the caller must not touch it again. Positioned UPDATE and DELETE get no graph;
// they hold their cursor's id, and release uses it to find rows tied to that cursor.
static const char* const FNAME = "int01mai.c";

// Allocates straight through the host table, because the interpreter's own allocator takes a
// context that already has a system. Nothing here relies on the memory being cleared, so a field
// added to sql_sys_t needs its own assignment.
sql_sys_t* sql_sys_create(rs_sysi_t* host, const sql_dmf_t* dmf) {
    sql_sys_t* sys = static_cast<sql_sys_t*>(dmf->mem_alloc(host, sizeof(sql_sys_t)));
    if (sys == nullptr) {
        dmf->internalerror(host, FNAME, __LINE__);
        return nullptr;
    }
    sys->dmf = dmf;
    sys->stmts = nullptr;
    sys->errcode = 0;
    sys->rserrcode = 0;
    sys->errtext = nullptr;
    sys->rserrtext = nullptr;
    sys->lastid = -1;
    sys->lastkeepid = 0;
    sys->optenabled = 1;
    sys->keepconds = 1;
    sys->projectnone = 1;
    return sys;
}

void sql_sys_free(rs_sysi_t* host, sql_sys_t* sys) {
    sql_ctx_t ctx = {host, sys, nullptr, 0};
    // Each call unlinks the head of the list, which ends the loop. Newest first also means that a
    // positioned UPDATE goes before the cursor it was prepared on.
    while (sys->stmts != nullptr)
        sql_stmt_free(host, sys, sys->stmts);
    // The context points at sys, so sys itself has to be the last thing freed.
    sql_free(&ctx, sys->errtext);
    sql_free(&ctx, sys->rserrtext);
    sql_free(&ctx, sys);
}

void sql_ctx_init(sql_ctx_t* ctx, rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt) {
    ctx->host = host;
    ctx->sys = sys;
    ctx->trans = stmt != nullptr ? stmt->trans : nullptr;
    ctx->infolevel = stmt != nullptr ? stmt->infolevel : 0;
}

const char* sql_version() { return "970205"; }

// ------------------------------------------------------------ creation and release

sql_stmt_t* sql_stmt_create(sql_ctx_t* cd, int infolevel) {
    auto* s = static_cast<sql_stmt_t*>(sql_alloc(cd, sizeof(sql_stmt_t)));
    *s = sql_stmt_t{};
    // The owner transaction is fixed here; cursor lookups and the release of positioned rows
    // compare it.
    s->trans = cd->trans;
    // Ids wrap as 32-bit words and skip 0, which names no statement.
    int id = static_cast<int>(static_cast<unsigned>(cd->sys->lastid) + 1u);
    // The very first id comes through here: lastid starts at -1, adding one gives 0, and 1 is used
    // instead. After 2147483647 comes -2147483648, so ids can be negative, and only 0 may be read
    // as "no cursor" in cursorid.
    if (id == 0)
        id = 1;
    cd->sys->lastid = id;
    s->id = id;
    s->fetchrows = 1;
    s->infolevel = infolevel;
    s->next = cd->sys->stmts;
    // The new head keeps prev NULL, which is how sql_stmt_free recognises the first statement of
    // the list.
    if (s->next != nullptr)
        s->next->prev = s;
    cd->sys->stmts = s;
    return s;
}

static void free_params(sql_ctx_t* cd, long n, sql_typedval_t* params) {
    for (long i = 0; i < n; i++) {
        // The value goes before the type, since freeing a value needs its type. Both may be NULL:
        // the type until prepare finds one, the value until sql_stmt_setparam stores one.
        if (params[i].value != nullptr)
            sql_dmf_aval_free(cd, params[i].type, params[i].value);
        if (params[i].type != nullptr)
            sql_dmf_atype_free(cd, params[i].type);
    }
    sql_free(cd, params);
}

// Drops what the graph's result slot holds for the statement.
void sql_stmt_dropanswer(sql_ctx_t* cd, sql_graph_t* g) {
    if (g == nullptr || g->respayload == nullptr)
        return;
    if (g->restype == SQL_MSG_DESCRRES)
        sql_descrres_free(cd, static_cast<sql_descrres_t*>(g->respayload));
    else if (g->restype == SQL_MSG_PARREQ)
        sql_ptrarr_free(cd, static_cast<sql_expr_t**>(g->respayload), sql_expr_free);
    // Payloads of other result types are not freed here, only forgotten. restype stays as it was,
    // so a graph can show DESCRRES with no payload.
    g->respayload = nullptr;
}

static void free_graph(sql_ctx_t* cd, sql_graph_t* g) {
    if (g == nullptr)
        return;
    // The slot lies inside the graph, so its payload has to go first.
    sql_stmt_dropanswer(cd, g);
    sql_graph_free(cd, g);
}

// Overwrites a text before it is freed: user statements carry passwords.
static void wipe(char* s) {
    if (s == nullptr)
        return;
    for (char* p = s; *p != '\0'; p++)
        *p = '\0';
}

static void free_tree(sql_ctx_t* cd, sql_parsetree_t* tree) {
    if (tree == nullptr)
        return;
    // The password field belongs to the user statements' part of the tree, so the type must be
    // tested before it is touched.
    if (tree->type == SQL_STMT_CREATEUSER || tree->type == SQL_STMT_ALTERUSER)
        wipe(tree->u.user.password);
    sql_parsetree_free(cd, tree);
}

sql_unit_t* sql_stmt_joinunit(sql_stmt_t* cursor) {
    // Walks down from the root, one input per unit, and gives NULL for a statement without a
    // graph.
    sql_unit_t* u = cursor->graph != nullptr ? cursor->graph->root : nullptr;
    while (u != nullptr && u->type != SQL_UNIT_JOIN) {
        // An OPT unit's rows come from the input it chose, a UNION's from
        // the one it reads: the JOIN standing on the cursor's row is there.
        int in = 0;
        if (u->type == SQL_UNIT_OPT)
            in = u->u.opt.chosen;
        else if (u->type == SQL_UNIT_UNION)
            in = u->u.un.current;
        // Other unit types are followed through input 0. With two inputs, a UNION reading input 1
        // leads to inputs[1]; an index of -1 or 2 ends the walk with NULL.
        u = in >= 0 && in < u->ninputs ? u->inputs[in] : nullptr;
    }
    return u;
}

// The row type of the table a cursor's positioned changes go to.
static rs_ttype_t* cursor_tabletype(sql_ctx_t* cd, sql_stmt_t* cursor) {
    sql_unit_t* u = cursor != nullptr ? sql_stmt_joinunit(cursor) : nullptr;
    if (u == nullptr) {
        sql_internalerror(cd, FNAME);
        return nullptr;
    }
    // Slot 1 holds the row type of the table being changed, the same slot sql_stmt_targettype
    // reads. The type still belongs to the cursor's graph, so it must be used before that graph is
    // freed.
    return u->u.join.rowtypes[1];
}

// Unlinks the statement and frees all it owns. The kept rows come first, because their row type is
// found through a cursor's graph, and for currow that is this statement's own graph, freed further
// down.
void sql_stmt_free(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt) {
    sql_ctx_t ctx;
    sql_ctx_init(&ctx, host, sys, stmt);
    sql_ctx_t* cd = &ctx;
    // Positioned UPDATEs on this cursor lose the rows they hold for it.
    for (sql_stmt_t* p = sys->stmts; p != nullptr; p = p->next)
        if (p != stmt && p->cursorid == stmt->id && p->trans == stmt->trans && p->newrow != nullptr) {
            sql_dmf_tval_free(cd, cursor_tabletype(cd, stmt), p->newrow);
            // Cleared so that the UPDATE's own release does not free the row again or look for a
            // cursor that is gone.
            p->newrow = nullptr;
        }
    if (stmt->currow != nullptr)
        sql_dmf_tval_free(cd, cursor_tabletype(cd, stmt), stmt->currow);
    if (stmt->newrow != nullptr) {
        // The row has the type of the cursor's table, so the cursor is looked up by id. Had it
        // been freed earlier, its release would have cleared newrow and this branch would be
        // skipped.
        sql_stmt_t* cur = sql_cursor_findbyid_quiet(sys, stmt->trans, stmt->cursorid);
        sql_dmf_tval_free(cd, cursor_tabletype(cd, cur), stmt->newrow);
    }
    sql_free(cd, stmt->cursorname);
    if (stmt->prev != nullptr)
        stmt->prev->next = stmt->next;
    else
        sys->stmts = stmt->next;
    if (stmt->next != nullptr)
        stmt->next->prev = stmt->prev;
    // The text holds the password a second time, apart from the copy in the parse tree that
    // free_tree overwrites.
    if (stmt->type == SQL_STMT_CREATEUSER || stmt->type == SQL_STMT_ALTERUSER)
        wipe(stmt->sqltext);
    sql_free(cd, stmt->sqltext);
    free_graph(cd, stmt->graph);
    free_graph(cd, stmt->srcgraph);
    free_tree(cd, stmt->parsetree);
    if (stmt->inscols != nullptr)
        sql_ptrarr_free(cd, stmt->inscols, sql_colref_free);
    sql_itemlist_free(cd, stmt->insvalues);
    sql_setlist_free(cd, stmt->setlist);
    if (stmt->checkcond != nullptr)
        sql_cond_free(cd, stmt->checkcond);
    // Markers in the parse tree point into this array, so it is freed after the tree and the
    // copied lists.
    free_params(cd, stmt->nparams, stmt->params);
    if (stmt->rowtype != nullptr)
        sql_dmf_ttype_free(cd, stmt->rowtype);
    if (stmt->srcrowtype != nullptr)
        sql_dmf_ttype_free(cd, stmt->srcrowtype);
    if (stmt->tablenames != nullptr)
        sql_ptrarr_freeall(cd, stmt->tablenames);
    // Only the struct is freed: new_query copied it by value, and the parts it points to belong to
    // the parse tree released above.
    sql_free(cd, stmt->query);
    sql_free(cd, stmt->srcquery);
    sql_free(cd, stmt);
}

// ------------------------------------------------------------ prepare

sql_stmt_t* sql_stmt_prepare(rs_sysi_t* host, sql_sys_t* sys, tb_trans_t* trans, const char* text) {
    sql_stmt_t* stmt = sql_stmt_preparestart(host, sys, trans, text);
    if (stmt == nullptr)
        return nullptr;
    // A failed step has already freed the statement, so the loop returns NULL without any release
    // of its own.
    int done = 0;
    while (!done)
        if (!sql_stmt_preparestep(host, sys, stmt, &done))
            return nullptr;
    return stmt;
}

static sql_colref_t* colref_copy(sql_ctx_t* cd, sql_colref_t* c) { return sql_colref_copy(cd, c); }

static sql_queryexpr_t* new_query(sql_ctx_t* cd, const sql_queryexpr_t& q) {
    auto* p = static_cast<sql_queryexpr_t*>(sql_alloc(cd, sizeof(sql_queryexpr_t)));
    *p = q;
    return p;
}

// A searched UPDATE whose SET expressions read ROWNUM: the JOIN over the
// target delivers the row number behind the row's columns, where the SET
// expressions read it.  1, or 0 after an error.
static int link_rownum(sql_ctx_t* cd, sql_graph_t* graph, sql_setitem_t* set) {
    bool reads = false;
    // Stops at the first SET expression that reads ROWNUM; one is enough to need the extra column.
    for (sql_setitem_t* it = set; it != nullptr && !reads; it = it->next)
        reads = it->expr != nullptr && sql_expr_find(cd, it->expr, 0, SQL_EXPR_ROWNUM);
    if (!reads)
        return 1;
    sql_unit_t* root = graph->root;
    if (root == nullptr || root->type != SQL_UNIT_JOIN)
        return sql_internalerror(cd, FNAME);
    sql_joinpart_t* j = &root->u.join;
    // No select list stands for every column.
    if (j->select == nullptr)
        j->select = sql_item_new(cd, nullptr, nullptr, nullptr);
    // The new item goes in right behind the first and keeps whatever followed it. A NULL list thus
    // becomes the all-columns item followed by ROWNUM.
    j->select->next = sql_item_new(cd, sql_expr_new(cd, SQL_EXPR_ROWNUM), nullptr, j->select->next);
    return 1;
}

// Gives 1 only if the target has a column of that name and it is a pseudo column; an unknown name
// or a missing target type gives 0. check_values uses it to choose between errors 65 and 13.
int sql_stmt_targetpseudo(sql_ctx_t* cd, sql_stmt_t* s, const char* name) {
    rs_ttype_t* tt = sql_stmt_targettype(s);
    if (tt == nullptr)
        return 0;
    int c = sql_dmf_ttype_findcol(cd, tt, name);
    return c >= 0 && sql_dmf_atype_ispseudo(cd, sql_dmf_ttype_coltype(cd, tt, c));
}

rs_ttype_t* sql_stmt_targettype(sql_stmt_t* s) {
    sql_unit_t* root = s->graph != nullptr ? s->graph->root : nullptr;
    // Unlike sql_stmt_joinunit this does not walk down: the root itself must be a JOIN with an
    // input and row types. Otherwise the answer is NULL, with no error raised.
    if (root == nullptr || root->type != SQL_UNIT_JOIN || root->ninputs < 1 || root->u.join.rowtypes == nullptr)
        return nullptr;
    return root->u.join.rowtypes[1];
}

// Does the part of prepare that sends no messages. Once the text is parsed, failing cases set ok
// to 0 and break instead of returning, so that the one release block below frees whatever had been
// built by then.
sql_stmt_t* sql_stmt_preparestart(rs_sysi_t* host, sql_sys_t* sys, tb_trans_t* trans, const char* text) {
    sql_ctx_t ctx = {host, sys, trans, 0};
    sql_ctx_t* cd = &ctx;
    // Asking the host for the level takes a context itself, so the context starts at 0 and gets
    // the real level before parsing.
    int infolevel = sql_dmf_infolevel(cd, trans);
    cd->infolevel = infolevel;
    long nparams = 0;
    sql_typedval_t* params = nullptr;
    sql_parsetree_t* tree = sql_parse(cd, text, &nparams, &params);
    if (tree == nullptr)
        return nullptr;
    int type = static_cast<int>(tree->type);
    sql_graph_t* graph = nullptr;
    sql_graph_t* srcgraph = nullptr;
    sql_queryexpr_t* query = nullptr;
    sql_queryexpr_t* srcquery = nullptr;
    sql_tabname_t* updtable = nullptr;
    sql_setitem_t* setlist = nullptr;
    sql_cond_t* checkcond = nullptr;
    int cursorid = 0;
    int ok = 1;
    switch (type) {
    case SQL_STMT_WHERE:
        // The parser can deliver a tree of this type, but it is refused as a statement of its own.
        sql_error(cd, nullptr, 83);
        ok = 0;
        break;
    case SQL_STMT_SELECT:
        query = new_query(cd, tree->u.select);
        graph = sql_graph_create(cd, SQL_GRAPH_QUERY, 0, query, nullptr, &updtable, nullptr, nullptr, nullptr);
        ok = graph != nullptr;
        break;
    case SQL_STMT_UPDATE:
    case SQL_STMT_DELETE:
    case SQL_STMT_INSERT: {
        const char* cname = type == SQL_STMT_DELETE   ? tree->u.del.cursor
                            : type == SQL_STMT_UPDATE ? tree->u.update.cursor
                                                      : nullptr;
        // WHERE CURRENT OF: the branch leaves the switch before any graph is compiled, so the
        // first prepare step finds graph NULL and goes straight to the marker check.
        if (cname != nullptr) {
            sql_stmt_t* cur = sql_cursor_findbyname(sys, trans, cname);
            if (cur == nullptr || cur->type != SQL_STMT_SELECT) {
                sql_error(cd, nullptr, 52, cname);
                ok = 0;
                break;
            }
            // The id is kept rather than the pointer, since the cursor may be freed before this
            // statement.
            cursorid = cur->id;
            if (!cur->updatable) {
                sql_error(cd, nullptr, 64, cname);
                ok = 0;
                break;
            }
            if (type == SQL_STMT_UPDATE) {
                sql_unit_t* ju = sql_stmt_joinunit(cur);
                if (ju == nullptr) {
                    sql_internalerror(cd, FNAME);
                    ok = 0;
                    break;
                }
                // With no graph there will be no description step to check the SET list, so it is
                // checked now against the table under the cursor. The copies stay in locals, where
                // the failure block can free them.
                setlist = sql_setlist_copy(cd, tree->u.update.set);
                checkcond = tree->u.update.check != nullptr ? sql_cond_copy(cd, tree->u.update.check) : nullptr;
                ok = sql_update_checksetlist(cd, ju->u.join.rowtypes[1], tree->u.update.table, setlist, checkcond,
                                             nullptr);
            }
            break;
        }
        // use tells what the query serves: 2 an UPDATE, 3 a DELETE, 5 the target of an INSERT from
        // a query, 6 that of an INSERT with VALUES, and 4, below, the source query.
        sql_queryexpr_t q{};
        int gtype = SQL_GRAPH_DELETE;
        if (type == SQL_STMT_DELETE) {
            q.use = 3;
            q.spec = tree->u.del.search;
        } else if (type == SQL_STMT_UPDATE) {
            gtype = SQL_GRAPH_UPDATE;
            q.use = 2;
            q.spec = tree->u.update.search;
        } else {
            gtype = SQL_GRAPH_INSERT;
            q.use = tree->u.insert.source != nullptr ? 5 : 6;
            q.spec = tree->u.insert.target;
        }
        query = new_query(cd, q);
        graph = sql_graph_create(cd, gtype, 0, query, nullptr, &updtable, nullptr, nullptr, nullptr);
        if (graph == nullptr) {
            ok = 0;
            break;
        }
        // The graph compiled, but it named no table that can be changed.
        if (updtable == nullptr) {
            sql_error(cd, nullptr, 17);
            ok = 0;
            break;
        }
        // Must come before the first DESCR message, which prepare_describe sends, so that the JOIN
        // is described with the added column. It reads the tree's SET list because the statement's
        // copy does not exist yet.
        if (type == SQL_STMT_UPDATE && !link_rownum(cd, graph, tree->u.update.set)) {
            ok = 0;
            break;
        }
        // The source is compiled second because it is given updtable, which compiling the target
        // produced.
        if (type == SQL_STMT_INSERT && tree->u.insert.source != nullptr) {
            sql_queryexpr_t sq{};
            sq.use = 4;
            sq.spec = *tree->u.insert.source;
            srcquery = new_query(cd, sq);
            srcgraph = sql_graph_create(cd, SQL_GRAPH_QUERY, 0, srcquery, updtable, nullptr, nullptr, nullptr,
                                        nullptr);
            ok = srcgraph != nullptr;
        }
        break;
    }
    default: break;
    }
    // From here on only the presence of the table name matters, so it becomes a flag and the name
    // is freed for both outcomes.
    int updatable = updtable != nullptr;
    sql_tabname_free(cd, updtable);
    if (!ok) {
        // The graphs go before the queries and the tree they were compiled from. setlist and
        // checkcond are set only for a positioned UPDATE.
        free_graph(cd, graph);
        free_graph(cd, srcgraph);
        sql_free(cd, query);
        sql_free(cd, srcquery);
        sql_setlist_free(cd, setlist);
        if (checkcond != nullptr)
            sql_cond_free(cd, checkcond);
        free_tree(cd, tree);
        free_params(cd, nparams, params);
        return nullptr;
    }
    sql_stmt_t* s = sql_stmt_create(cd, infolevel);
    s->type = type;
    s->sqltext = sql_strdup(cd, text);
    s->parsetree = tree;
    s->graph = graph;
    s->srcgraph = srcgraph;
    s->query = query;
    s->srcquery = srcquery;
    // Changing statements also come here with a table name, so the type test keeps the flag to
    // SELECT, where positioned changes look at it.
    s->updatable = type == SQL_STMT_SELECT && updatable;
    if (type == SQL_STMT_INSERT) {
        if (tree->u.insert.columns != nullptr)
            s->inscols = sql_ptrarr_map(cd, tree->u.insert.columns, colref_copy);
        s->insvalues = sql_itemlist_copy(cd, tree->u.insert.values);
    }
    s->cursorid = cursorid;
    // A positioned UPDATE hands over the lists checked above. A searched UPDATE gets fresh copies,
    // which prepare_describe checks once the row type is known.
    if (cursorid != 0) {
        s->setlist = setlist;
        s->checkcond = checkcond;
    } else if (type == SQL_STMT_UPDATE) {
        s->setlist = sql_setlist_copy(cd, tree->u.update.set);
        s->checkcond = tree->u.update.check != nullptr ? sql_cond_copy(cd, tree->u.update.check) : nullptr;
    }
    s->nparams = nparams;
    s->params = params;
    return s;
}

// Reports a PARREQ that reached the statement: its first name.
static void parreq_error(sql_ctx_t* cd, sql_graph_t* g) {
    auto** names = static_cast<sql_expr_t**>(g->respayload);
    if (names != nullptr && names[0] != nullptr)
        sql_error_expr(cd, names[0]);
    else
        sql_internalerror(cd, FNAME);
    // Dropped last, since the reported name is part of this payload.
    sql_stmt_dropanswer(cd, g);
}

// The row type of a DESCRRES answer, linked; the rest of it freed.
static rs_ttype_t* take_descrres(sql_ctx_t* cd, sql_graph_t* g) {
    auto* dr = static_cast<sql_descrres_t*>(g->respayload);
    // The link is taken before the answer is freed, so the row type outlives the descriptor that
    // brought it.
    rs_ttype_t* tt = sql_dmf_ttype_link(cd, dr->rowtype);
    sql_descrres_free(cd, dr);
    // With restype still DESCRRES, the empty payload tells prepare_describe that this graph's
    // description has been taken.
    g->respayload = nullptr;
    return tt;
}

static void print_tree(sql_ctx_t* cd, sql_graph_t* g) {
    if (cd->infolevel > 0)
        sql_unit_printtree(cd, 1, nullptr, g);
}

// Evaluates without a row, for the type alone. A typed expression gives 1 with *marker NULL, an
// untyped parameter gives 1 with *marker set so that the caller can type it, and anything else
// gives 0 with an error raised.
int sql_expr_typeormarker(sql_ctx_t* cd, sql_expr_t* e, rs_ttype_t** rowtypes, sql_expr_t** marker) {
    rs_atype_t* t = nullptr;
    if (!sql_expr_eval(cd, e, rowtypes, nullptr, &t, nullptr, nullptr, nullptr, nullptr, 0))
        return 0;
    if (t != nullptr) {
        sql_dmf_atype_free(cd, t);
        *marker = nullptr;
        return 1;
    }
    *marker = sql_expr_untypedparam(e);
    if (*marker == nullptr) {
        sql_internalerror(cd, FNAME);
        return 0;
    }
    return 1;
}

// Types the VALUES items of an INSERT: a marker gets its column's type.
static int check_values(sql_ctx_t* cd, sql_stmt_t* s) {
    long i = 0;
    long ncols = sql_dmf_ttype_ncols(cd, s->rowtype);
    // -1 means no column list, so items match table columns by position; a list makes them match
    // by name.
    long nlist = s->inscols != nullptr ? static_cast<long>(sql_ptrarr_len(s->inscols)) : -1;
    for (sql_item_t* it = s->insvalues; it != nullptr; it = it->next, i++) {
        if (it->expr == nullptr) {
            // An item without an expression has nothing to type, but it still needs a column to
            // stand for: the limit is the list's length, or the table's column count without a
            // list.
            if (nlist >= 0 ? i >= nlist : i >= ncols) {
                sql_error(cd, nullptr, 24);
                return 0;
            }
            continue;
        }
        if (sql_expr_find(cd, it->expr, 0, SQL_EXPR_AGGR)) {
            sql_error_expr(cd, it->expr);
            return 0;
        }
        sql_expr_t* marker = nullptr;
        if (!sql_expr_typeormarker(cd, it->expr, nullptr, &marker))
            return 0;
        if (marker == nullptr)
            continue;
        int col;
        if (nlist >= 0) {
            if (i >= nlist) {
                sql_error(cd, nullptr, 24);
                return 0;
            }
            col = sql_dmf_ttype_findcol(cd, s->rowtype, s->inscols[i]->name);
            // A name qualified with a table is refused even if the column exists. A bare name that
            // is missing from the row type but is a pseudo column of the target gets its own
            // error, 65.
            if (col < 0 || s->inscols[i]->table != nullptr) {
                if (s->inscols[i]->table == nullptr && sql_stmt_targetpseudo(cd, s, s->inscols[i]->name))
                    sql_error(cd, nullptr, 65);
                else
                    sql_error_colname(cd, 13, s->inscols[i]);
                return 0;
            }
        } else {
            if (i >= ncols) {
                sql_error(cd, nullptr, 24);
                return 0;
            }
            col = static_cast<int>(i);
        }
        // The marker's entry is one of the statement's parameters, so the type set here satisfies
        // the marker check in sql_stmt_preparestep and is what sql_stmt_setparam converts to.
        marker->tv->type = sql_dmf_atype_copy(cd, sql_dmf_ttype_coltype(cd, s->rowtype, col));
    }
    // i now holds the number of items: two listed columns with one value leave nlist 2 and i 1,
    // which is error 24.
    if (nlist >= 0 && nlist != i) {
        sql_error(cd, nullptr, 24);
        return 0;
    }
    return 1;
}

// One step of the description; 1 with *done, 0 failed.
static int prepare_describe(sql_ctx_t* cd, sql_stmt_t* s, int* done) {
    // The position in the work is read from the queues and result slots, not from a separate state
    // field. For a SELECT the first call sends DESCR, later calls run one message each, and when
    // the queue is empty the answer is taken and *done set.
    sql_graph_t* g = s->graph;
    sql_graph_t* src = s->srcgraph;
    if (src != nullptr && src->qhead != nullptr)
        return sql_graph_runmsg(cd, src);
    if (g->qhead != nullptr)
        return sql_graph_runmsg(cd, g);
    // Nothing has been asked yet. The message only goes into the queue; the next calls run it.
    if (g->restype == 0) {
        sql_msg_toroot(cd, g, SQL_MSG_DESCR, nullptr);
        return 1;
    }
    if (g->restype == SQL_MSG_PARREQ) {
        parreq_error(cd, g);
        return 0;
    }
    if (g->restype == SQL_MSG_DESCRRES && g->respayload != nullptr) {
        s->rowtype = take_descrres(cd, g);
        print_tree(cd, g);
        if (cd->infolevel > 1 && s->type != SQL_STMT_INSERT) {
            sql_printf(cd, 2, "Opening the cursor required %ld %s\n", g->nmsgs, "node messages");
            g->nmsgs = 0;
        }
        // INSERT from a query: the target is described, and now the source is asked. *done stays
        // 0, and later calls find the target's payload empty and pass on to the source checks
        // below.
        if (src != nullptr) {
            sql_msg_toroot(cd, src, SQL_MSG_DESCR, nullptr);
            return 1;
        }
        *done = 1;
        if (s->type == SQL_STMT_INSERT)
            return check_values(cd, s);
        // Only a searched UPDATE gets here, as a positioned one has no graph and was checked in
        // the start half.
        if (s->type == SQL_STMT_UPDATE)
            return sql_update_checksetlist(cd, s->rowtype, s->parsetree->u.update.table, s->setlist,
                                           s->checkcond, sql_stmt_targettype(s));
        return 1;
    }
    // Past this point the target must be described and its answer taken; only an INSERT with a
    // source has work left.
    if (g->restype != SQL_MSG_DESCRRES || src == nullptr) {
        sql_internalerror(cd, FNAME);
        return 0;
    }
    if (src->restype == SQL_MSG_PARREQ) {
        parreq_error(cd, src);
        return 0;
    }
    if (src->restype != SQL_MSG_DESCRRES) {
        sql_internalerror(cd, FNAME);
        return 0;
    }
    s->srcrowtype = take_descrres(cd, src);
    print_tree(cd, src);
    *done = 1;
    // The column list against the source columns, no row kept.
    rs_tval_t* row = sql_insert_buildrow(cd, s, nullptr, nullptr);
    if (row == nullptr)
        return 0;
    sql_dmf_tval_free(cd, s->rowtype, row);
    return 1;
}

int sql_stmt_preparestep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done) {
    sql_ctx_t ctx;
    sql_ctx_init(&ctx, host, sys, stmt);
    *done = 0;
    int ok = 1;
    // DDL, administration and positioned statements have nothing to describe.
    if (stmt->graph == nullptr)
        *done = 1;
    else
        ok = prepare_describe(&ctx, stmt, done);
    if (ok && *done) {
        // A marker that nothing gave a type (DDL has no graph at all).
        for (long i = 0; i < stmt->nparams; i++)
            if (stmt->params[i].type == nullptr) {
                sql_error(&ctx, nullptr, 54);
                ok = 0;
                break;
            }
    }
    if (!ok) {
        // The error is kept in the system, so it outlives the statement.
        sql_stmt_free(host, sys, stmt);
        return 0;
    }
    return 1;
}

// ------------------------------------------------------------ parameters and accessors

long sql_stmt_paramcount(sql_stmt_t* stmt) { return stmt->nparams; }

rs_atype_t* sql_stmt_paramtype(sql_stmt_t* stmt, long i) {
    return i < 0 || i >= stmt->nparams ? nullptr : stmt->params[i].type;
}

int sql_stmt_setparam(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, long i, rs_atype_t* type,
                      rs_aval_t* value) {
    sql_ctx_t ctx;
    sql_ctx_init(&ctx, host, sys, stmt);
    // These resets come before the index check, so even a refused call makes the next fetch or
    // execute start over. The estimate is only forgotten, not freed, because it belongs to its
    // sender.
    stmt->optnsent = 0;
    stmt->rowcount = 0;
    stmt->cursorstate = 2;
    stmt->estimate = nullptr;
    if (i < 0 || i >= stmt->nparams || stmt->params[i].type == nullptr) {
        sql_error(&ctx, nullptr, 55);
        return 0;
    }
    sql_typedval_t* p = &stmt->params[i];
    // The conversion goes into a new value, and the old one is replaced only after it succeeds. A
    // refused conversion therefore leaves the parameter as it was.
    rs_aval_t* v = sql_dmf_aval_create(&ctx, p->type);
    su_err_t* errh = nullptr;
    if (!sql_dmf_aval_assign(&ctx, p->type, v, type, value, &errh)) {
        sql_dmf_aval_free(&ctx, p->type, v);
        // Passes the host's error on, so that the reason for the refusal is reported along with
        // 55.
        sql_error(&ctx, errh, 55);
        return 0;
    }
    if (p->value != nullptr)
        sql_dmf_aval_free(&ctx, p->type, p->value);
    p->value = v;
    return 1;
}

// Stops at the first parameter without a value. Values stay from one execution to the next, so
// only parameters never set fail here.
int sql_stmt_checkparams(sql_ctx_t* cd, sql_stmt_t* stmt) {
    for (long i = 0; i < stmt->nparams; i++)
        if (stmt->params[i].value == nullptr) {
            sql_error(cd, nullptr, 55);
            return 0;
        }
    return 1;
}

long sql_stmt_rowcount(sql_stmt_t* stmt) { return stmt->rowcount; }
int sql_stmt_failed(sql_stmt_t* stmt) { return stmt->failed; }

int sql_stmt_isddl(rs_sysi_t*, sql_sys_t*, sql_stmt_t* stmt) {
    int t = stmt->type;
    // Two ranges of SQL_STMT_ numbers, both ends included. The answer depends on the order of
    // those constants: a new kind placed inside a range counts as DDL.
    return (t >= SQL_STMT_CREATETABLE && t <= SQL_STMT_GRANT) ||
           (t >= SQL_STMT_CREATEINDEX && t <= SQL_STMT_REVOKEROLE);
}
