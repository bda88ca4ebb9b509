// Runs SQL query texts on the test host as the statement API will: parse,
// compile (sql_graph_create), DESCR to the root, ESTREQ, then fetch
// requests whose rows are read back as texts until EOT.  The helper keeps
// one graph at a time, with its parse tree and the tree's parameter
// entries; every step drives the queue empty.  A PARREQ that reaches the
// statement fails the prepare with the error of its first name.
#pragma once

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int02lex.h"
#include "sql/int03gra.h"
#include "sql/int04exe.h"
#include "sql/int01err.h"
#include "sql/int04exp.h"
#include "sql_resolved.h"
#include "sql_testhost.h"

namespace {

// The query the graph of a parsed statement is compiled from, as the
// statement API sets it up: a SELECT's query expression, the specification
// of a searched UPDATE or DELETE, the target of an INSERT (its graph over
// the target).  Sets *q and *stmt; false for any other statement.
inline bool sql_test_graphquery(sql_parsetree_t* tree, sql_queryexpr_t* q, int* stmt)
{
    *stmt = SQL_GRAPH_QUERY;
    *q = sql_queryexpr_t{};
    switch (tree->type) {
    case SQL_STMT_SELECT: *q = tree->u.select; return true;
    case SQL_STMT_UPDATE:
        *stmt = SQL_GRAPH_UPDATE;
        q->use = 2;
        q->spec = tree->u.update.search;
        return true;
    case SQL_STMT_DELETE:
        *stmt = SQL_GRAPH_DELETE;
        q->use = 3;
        q->spec = tree->u.del.search;
        return true;
    case SQL_STMT_INSERT:
        *stmt = SQL_GRAPH_INSERT;
        q->use = 6;
        q->spec = tree->u.insert.target;
        return true;
    default: return false;
    }
}

class sql_testquery {
public:
    sql_testhost& host;
    sql_ctx_t& cd;
    sql_parsetree_t* tree = nullptr;
    long nparams = 0;
    sql_typedval_t* params = nullptr;  // the tree's markers point here
    sql_queryexpr_t q{};
    sql_graph_t* g = nullptr;
    int error = 0;         // the SQL error of the last failed step, 0 none
    int answer = 0;        // type of the last answer to the statement
    std::vector<int> star1, star2;  // the root's DESCRRES lists

    sql_testquery(sql_testhost& h, sql_ctx_t& c) : host(h), cd(c) {}
    ~sql_testquery() { release(); }
    sql_testquery(const sql_testquery&) = delete;
    sql_testquery& operator=(const sql_testquery&) = delete;

    void release()
    {
        drop_answer();
        sql_graph_free(&cd, g);
        g = nullptr;
        if (tree != nullptr)
            sql_parsetree_free(&cd, tree);
        tree = nullptr;
        sql_test_freeparams(&cd, nparams, params);
        nparams = 0;
        params = nullptr;
    }

    // Frees the payload of the last answer to the statement where the
    // statement owns it (a FETCHRES row is the root's).
    void drop_answer()
    {
        if (g == nullptr || g->respayload == nullptr)
            return;
        if (g->restype == SQL_MSG_DESCRRES)
            sql_descrres_free(&cd, static_cast<sql_descrres_t*>(g->respayload));
        else if (g->restype == SQL_MSG_PARREQ)
            sql_ptrarr_free(&cd, static_cast<sql_expr_t**>(g->respayload), sql_expr_free);
        g->respayload = nullptr;
    }

    // Parses and compiles a SELECT (or the query of UPDATE, DELETE and
    // INSERT ... VALUES as the compile tests do); 1, or 0 with error set.
    int compile(const std::string& sql)
    {
        release();
        error = 0;
        tree = sql_parse(&cd, sql.c_str(), &nparams, &params);
        if (tree == nullptr) {
            error = host.errcode();
            return 0;
        }
        int stmt = SQL_GRAPH_QUERY;
        if (!sql_test_graphquery(tree, &q, &stmt)) {
            error = -1;
            return 0;
        }
        g = sql_graph_create(&cd, stmt, 0, &q, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (g == nullptr) {
            error = host.errcode();
            return 0;
        }
        return 1;
    }

    // Posts a request to the root and runs the queue empty; 1, or 0 with
    // error set.
    int request(int type, void* payload = nullptr)
    {
        drop_answer();
        g->restype = 0;
        sql_msg_toroot(&cd, g, type, payload);
        while (g->qhead != nullptr)
            if (!sql_graph_runmsg(&cd, g)) {
                error = host.errcode();
                return 0;
            }
        answer = g->restype;
        return 1;
    }

    // DESCR and ESTREQ: 1 when both were answered.
    int prepare()
    {
        if (!request(SQL_MSG_DESCR))
            return 0;
        if (answer == SQL_MSG_PARREQ) {
            auto** names = static_cast<sql_expr_t**>(g->respayload);
            if (names != nullptr && names[0] != nullptr)
                sql_error_expr(&cd, names[0]);
            error = host.errcode();
            drop_answer();
            return 0;
        }
        if (answer != SQL_MSG_DESCRRES)
            return 0;
        auto* dr = static_cast<sql_descrres_t*>(g->respayload);
        star1.clear();
        star2.clear();
        for (int** l = dr->list1; l != nullptr && *l != nullptr; l++)
            star1.push_back(**l);
        for (int** l = dr->list2; l != nullptr && *l != nullptr; l++)
            star2.push_back(**l);
        return request(SQL_MSG_ESTREQ) && answer == SQL_MSG_EST;
    }

    // compile and prepare.
    int open(const std::string& sql) { return compile(sql) && prepare(); }

    rs_ttype_t* rowtype() const { return g->root->rowtype; }

    // The column names of the root's row type, joined by ",".
    std::string colnames()
    {
        std::string s;
        int n = sql_dmf_ttype_ncols(&cd, rowtype());
        for (int c = 0; c < n; c++)
        {
            if (c > 0)
                s += ",";
            s += sql_dmf_ttype_colname(&cd, rowtype(), c);
        }
        return s;
    }

    // Whether column c of the root's row type allows NULL.
    int nullable(int c) { return sql_dmf_atype_nullallowed(&cd, sql_dmf_ttype_coltype(&cd, rowtype(), c)); }

    // The row the root delivered, as "1,'a',NULL".
    std::string rowtext()
    {
        auto* row = static_cast<rs_tval_t*>(g->respayload);
        std::string s;
        int n = sql_dmf_ttype_ncols(&cd, rowtype());
        for (int c = 0; c < n; c++) {
            rs_atype_t* at = sql_dmf_ttype_coltype(&cd, rowtype(), c);
            char* t = host.dmf.aval_totext(host.cd, at, sql_dmf_tval_aval(&cd, rowtype(), row, c));
            if (c > 0)
                s += ",";
            s += t != nullptr ? t : "?";
            sql_free(&cd, t);
        }
        return s;
    }

    // The first request, then next until EOT (or a failure, which adds
    // "error N"); at most limit rows.
    std::vector<std::string> fetchall(int first = SQL_MSG_FETCHFIRST, int next = SQL_MSG_FETCH, int limit = 1000)
    {
        std::vector<std::string> rows;
        int type = first;
        while (static_cast<int>(rows.size()) < limit) {
            if (!request(type)) {
                rows.push_back(errtext());
                break;
            }
            if (answer != SQL_MSG_FETCHRES)
                break;
            rows.push_back(rowtext());
            type = next;
        }
        return rows;
    }

    std::string errtext() const
    {
        std::string s = "error ";
        s += std::to_string(error);
        return s;
    }

    // open and fetchall; a failed open gives {"error N"}.
    std::vector<std::string> rows(const std::string& sql)
    {
        if (!open(sql))
            return {errtext()};
        return fetchall();
    }
};

}  // namespace
