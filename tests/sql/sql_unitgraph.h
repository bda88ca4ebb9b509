// Hand-built unit graphs for the executor's and the units' tests: TABLE
// units over test-host tables set up as the compiler sets them, conditions
// in the column conventions the units use, running a graph's queue empty,
// and the text the interpreter wrote through slot 113.
#pragma once

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int03gra.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"
#include "sql_resolved.h"
#include "sql_testhost.h"

namespace {

// A TABLE unit over the host's table name as input index of parent (the
// root when parent is NULL): name record, handle, mode, a cursor of the
// use kind, a link to the table's row type, selectivity divisor and rows
// wanted 1.
inline sql_unit_t* sql_test_tableunit(sql_ctx_t* cd, sql_graph_t* g, const char* name, sql_unit_t* parent = nullptr,
                                      int index = 0, int usekind = 0)
{
    sql_unit_t* u = sql_unit_create(cd, g, SQL_UNIT_TABLE, parent, index, 0);
    sql_tabpart_t* p = &u->u.tab;
    p->tabname = sql_tabname_new(cd, name, nullptr, nullptr);
    p->relh = sql_dmf_relh_create(cd, name, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    p->mode = sql_dmf_relh_mode(cd, p->relh);
    p->usekind = usekind;
    p->cursor = sql_dmf_relcur_create(cd, cd->trans, p->relh, usekind);
    p->k = 1;
    p->optn = 1;
    u->rowtype = sql_dmf_ttype_link(cd, sql_dmf_relh_ttype(cd, p->relh));
    u->ncols = sql_dmf_ttype_ncols(cd, u->rowtype);
    if (parent != nullptr)
        parent->inputs[index] = u;
    else
        g->root = u;
    return u;
}

// "WHERE <text>" resolved against the host's table and bound to it, so
// that its columns name input 0 (a COND for a TABLE unit); NULL when it
// does not resolve.
inline sql_cond_t* sql_test_cond0(sql_testhost& host, sql_ctx_t* cd, const std::string& text,
                                  const std::string& table)
{
    sql_resolved r(host, cd, "WHERE " + text, {table});
    if (!r.ok || r.outer != nullptr)
        return nullptr;
    return sql_cond_forinput(cd, r.where, 0, nullptr, r.rowtypes.data(), nullptr, nullptr, -1);
}

// "WHERE <text>" resolved against the table, columns of input 1 (a
// CHECK); NULL when it does not resolve.
inline sql_cond_t* sql_test_cond1(sql_testhost& host, sql_ctx_t* cd, const std::string& text,
                                  const std::string& table)
{
    sql_resolved r(host, cd, "WHERE " + text, {table});
    if (!r.ok || r.outer != nullptr)
        return nullptr;
    return sql_cond_copy(cd, r.where);
}

// Runs the graph's queue empty; 0 at the first failed step.  The types of
// the answers to the statement are appended to answers when given.
inline int sql_test_run(sql_ctx_t* cd, sql_graph_t* g, std::vector<int>* answers = nullptr)
{
    while (g->qhead != nullptr) {
        bool tostatement = g->qhead->dest == nullptr;
        if (!sql_graph_runmsg(cd, g))
            return 0;
        if (tostatement && answers != nullptr)
            answers->push_back(g->restype);
    }
    return 1;
}

// The host's live blocks without the error texts the SQL system keeps
// (the last error stays recorded).
inline long sql_test_liveblocks(const sql_testhost& host)
{
    return host.liveblocks - (host.sys->errtext != nullptr ? 1 : 0) - (host.sys->rserrtext != nullptr ? 1 : 0);
}

// The text written through slot 113 from the printline index from on.
inline std::string sql_test_printed(const sql_testhost& host, std::size_t from = 0)
{
    std::string s;
    for (std::size_t i = from; i < host.printlines.size(); i++)
        s += host.printlines[i].second;
    return s;
}

// The same cut into lines (without their "\n").
inline std::vector<std::string> sql_test_printedlines(const sql_testhost& host, std::size_t from = 0)
{
    std::vector<std::string> lines;
    std::string s = sql_test_printed(host, from);
    std::size_t start = 0;
    for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(s.substr(start, nl - start));
    if (start < s.size())
        lines.push_back(s.substr(start));
    return lines;
}

}  // namespace
