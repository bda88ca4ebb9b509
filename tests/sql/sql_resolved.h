// A query text parsed with sql_parse and resolved against test-host tables,
// for tests that need resolved expressions and conditions.
//
// "SELECT ... FROM ... [WHERE ...]" is resolved against its FROM tables in
// order (plain table items only); "WHERE ..." against the tables named in
// from, each "NAME" or "NAME ALIAS". The select list and the condition are
// copies made right after the parse (the parse tree is freed at once), so
// resolution may rewrite them; the copies, the outer-reference list and
// the parameter entries (with the types and values tests or type checking
// gave them) are freed with the record. rowtypes[i] is the i-th table's row
// type, owned by the host; rowtypes[0], the row type of the outer
// references, is NULL unless outerfrom (the row type of an enclosing
// query) is given: then it is made as the enclosing query would make it,
// column k the column of outerfrom that outer-reference entry k names (it
// stays NULL when an entry is not a plain name or names no column there).
#pragma once

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "sql_testhost.h"

namespace {

// Frees the parameter entries of a parse (sql_parse's params) with the
// types and values that type checking or a test gave them.  The entries
// must outlive every tree whose markers point into them.
inline void sql_test_freeparams(sql_ctx_t* cd, long nparams, sql_typedval_t* params)
{
    for (long i = 0; i < nparams; i++) {
        if (params[i].value != nullptr)
            sql_dmf_aval_free(cd, params[i].type, params[i].value);
        if (params[i].type != nullptr)
            sql_dmf_atype_free(cd, params[i].type);
    }
    sql_free(cd, params);
}

struct sql_resolved {
    sql_ctx_t* cd;
    long nparams = 0;
    sql_typedval_t* params = nullptr;
    std::vector<sql_tabname_t*> tabnames;
    std::vector<rs_ttype_t*> rowtypes;
    sql_item_t* select = nullptr;
    sql_cond_t* where = nullptr;
    sql_expr_t** outer = nullptr;
    bool parsed = false;
    bool ok = false;  // parsed and resolved

    sql_resolved(sql_testhost& host, sql_ctx_t* cd_, const std::string& sql,
                 const std::vector<std::string>& from = {}, rs_ttype_t* outerfrom = nullptr)
        : cd(cd_)
    {
        rowtypes.push_back(nullptr);
        sql_parsetree_t* tree = sql_parse(cd, sql.c_str(), &nparams, &params);
        if (tree == nullptr)
            return;
        parsed = true;
        if (tree->type == SQL_STMT_SELECT && tree->u.select.kind == 0) {
            sql_queryspec_t* qs = &tree->u.select.spec;
            for (sql_fromitem_t** f = qs->from; f != nullptr && *f != nullptr; f++)
                add_input(host, sql_tabname_copy(cd, (*f)->table));
            select = sql_itemlist_copy(cd, qs->select);
            where = sql_cond_copy(cd, qs->where);
        } else if (tree->type == SQL_STMT_WHERE) {
            for (const std::string& n : from) {
                auto* t = static_cast<sql_tabname_t*>(sql_alloc(cd, sizeof(sql_tabname_t)));
                std::size_t sp = n.find(' ');
                t->name = sql_strdup(cd, n.substr(0, sp).c_str());
                t->schema = nullptr;
                t->suffix = nullptr;
                t->alias = sp == std::string::npos ? nullptr : sql_strdup(cd, n.substr(sp + 1).c_str());
                add_input(host, t);
            }
            where = sql_cond_copy(cd, &tree->u.where);
        }
        sql_parsetree_free(cd, tree);
        ok = sql_itemlist_resolve(cd, select, ninputs(), tabnames.data(), rowtypes.data(), &outer) &&
             sql_cond_resolve(cd, where, ninputs(), tabnames.data(), rowtypes.data(), &outer);
        if (ok && outerfrom != nullptr)
            rowtypes[0] = outer_rowtype(outerfrom);
    }
    ~sql_resolved()
    {
        if (rowtypes[0] != nullptr)
            sql_dmf_ttype_free(cd, rowtypes[0]);
        sql_itemlist_free(cd, select);
        sql_cond_free(cd, where);
        sql_ptrarr_free(cd, outer, sql_expr_free);
        for (sql_tabname_t* t : tabnames)
            sql_tabname_free(cd, t);
        sql_test_freeparams(cd, nparams, params);
    }
    sql_resolved(const sql_resolved&) = delete;
    sql_resolved& operator=(const sql_resolved&) = delete;

    long ninputs() const { return static_cast<long>(tabnames.size()); }

    // Texts in which a resolved column reads "(input;column)"; numbers
    // lose the host's trailing point ("1." reads "1").
    std::string text(sql_expr_t* e) const { return take(sql_expr_text(cd, e, 0, nullptr, nullptr)); }
    std::string text(sql_cond_t* c) const { return take(sql_cond_text(cd, c, 0, nullptr, nullptr)); }
    std::string text(sql_item_t* list) const { return take(sql_itemlist_text(cd, list, 0, nullptr, nullptr)); }
    // The outer-reference list as "entry|entry".
    std::string outertext() const
    {
        std::string s;
        for (sql_expr_t** o = outer; o != nullptr && *o != nullptr; o++) {
            if (o != outer)
                s += '|';
            s += text(*o);
        }
        return s;
    }

private:
    rs_ttype_t* outer_rowtype(rs_ttype_t* from)
    {
        rs_ttype_t* tt = sql_dmf_ttype_create(cd);
        for (long k = 0; outer != nullptr && outer[k] != nullptr; k++) {
            int col = outer[k]->kind == SQL_EXPR_COLNAME ? sql_dmf_ttype_findcol(cd, from, outer[k]->colref->name) : -1;
            if (col < 0) {
                sql_dmf_ttype_free(cd, tt);
                return nullptr;
            }
            sql_dmf_ttype_setcoltype(cd, tt, static_cast<int>(k), sql_dmf_ttype_coltype(cd, from, col));
            sql_dmf_ttype_setcolname(cd, tt, static_cast<int>(k), outer[k]->colref->name);
        }
        return tt;
    }
    void add_input(sql_testhost& host, sql_tabname_t* t)
    {
        sql_testhost_table* ht = host.table(t->name, t->schema == nullptr ? "" : t->schema);
        tabnames.push_back(t);
        rowtypes.push_back(ht == nullptr ? nullptr : ht->ttype);
    }
    std::string take(char* s) const
    {
        std::string r;
        bool word = false;    // inside a name
        bool number = false;  // inside a number that starts outside a name
        for (const char* p = s; *p != '\0'; p++) {
            bool digit = *p >= '0' && *p <= '9';
            bool namechar = digit || *p == '_' || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z');
            if (*p == '.' && number && !(p[1] >= '0' && p[1] <= '9')) {
                number = false;
                continue;
            }
            number = digit && (number || !word);
            word = namechar && !number;
            r += *p;
        }
        sql_free(cd, s);
        return r;
    }
};

}  // namespace
