// Tests of the graph compiler (int03gra sql_graph_create): the unit trees of
// the statement shapes (EXPLAIN, ORDER BY with positions and hidden
// columns, DIST, set operations, OR conditions as OPT over UNION chains,
// merge-join alternatives, views, subqueries), the compile errors and
// warnings, the updatable table and the table lists; every compile leaves
// the allocator balanced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01inf.h"
#include "sql/int02lex.h"
#include "sql/int03gra.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "sql_query.h"
#include "sql_testhost.h"

namespace int03gra_compile_test {

namespace {

// One line per unit, depth first, indented by two per level.
void dump(sql_unit_t* u, int depth, std::string* out)
{
    // An input that is null gets a line "(none)" at its own depth, so a hole in the tree shows up
    // as a text difference instead of a crash.
    std::string s(static_cast<std::size_t>(depth) * 2, ' ');
    if (u == nullptr) {
        *out += s + "(none)\n";
        return;
    }
    // Only the words that tell shapes apart are printed. The table lists with their columns,
    // conditions and select lists stay out, so tests that need those read the unit fields
    // themselves.
    switch (u->type) {
    case SQL_UNIT_TABLE: s += "TABLE(" + std::string(u->u.tab.tabname->name) + ")"; break;
    case SQL_UNIT_JOIN: {
        s += "JOIN";
        sql_fromitem_t** from = u->u.join.from;
        // Only the first from item is looked at, and kinds 0 and 1 print nothing. Set operations
        // are compiled to a JOIN with a single from item, so its kind is what separates them:
        // EXCEPT gives "JOIN kind 2", INTERSECT ALL gives "JOIN kind 6".
        if (from != nullptr && from[0] != nullptr && from[0]->joinkind > 1)
            s += " kind " + std::to_string(from[0]->joinkind);
        // The flag tells the two inputs of an OPT 1 apart, which otherwise print the same tables
        // in the same order.
        if (u->u.join.mergecand)
            s += " merge";
        break;
    }
    // One unit type serves both sorting and duplicate removal, and the mode decides which. The
    // hidden count is the number of columns put in front of the select list just for sorting.
    case SQL_UNIT_ORDER:
        if (u->u.order.mode == SQL_ORDER_DIST)
            s += "DIST";
        else
            s += "ORDER hidden " + std::to_string(u->u.order.nhidden);
        break;
    case SQL_UNIT_GROUP: s += "GROUP"; break;
    case SQL_UNIT_UNION: s += "UNION"; break;
    case SQL_UNIT_OPT: s += "OPT " + std::to_string(u->u.opt.kind); break;
    case SQL_UNIT_EXPLAIN: s += "EXPLAIN"; break;
    default: s += "?"; break;
    }
    *out += s + "\n";
    for (int i = 0; i < u->ninputs; i++)
        dump(u->inputs[i], depth + 1, out);
}

// Checks that every unit's parent and index words match its place.
bool links_ok(sql_unit_t* u)
{
    // The recursion stops at the first mismatch. A null input counts as broken too, although dump
    // can print one. The parent and index of the unit passed in by the caller are not checked, as
    // the root has no place in an input list.
    for (int i = 0; i < u->ninputs; i++) {
        sql_unit_t* in = u->inputs[i];
        if (in == nullptr || in->parent != u || in->index != i || !links_ok(in))
            return false;
    }
    return true;
}

// Fixture that owns the result of one compile at a time. compile() fills the members, release()
// empties them, and each test gets a fresh host, so settings changed in one test do not reach the
// next.
class sql_graphcompile : public ::testing::Test {
protected:
    // Members are initialised in this order, and the order matters: the context needs the host,
    // and live0 has to be read before a parse or compile has allocated anything, since it is the
    // balance that TearDown compares with.
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    long live0 = host.liveblocks;
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B INTEGER");
    sql_testhost_table* u = host.add_table("U", "X INTEGER, Y INTEGER");

    sql_parsetree_t* tree = nullptr;
    // The tree's "?" markers point into these: they live as long as it.
    long nparams = 0;
    sql_typedval_t* params = nullptr;
    // A shallow copy of the statement's query, or a wrapper around its specification. It is not
    // released on its own: what it points to belongs to tree.
    sql_queryexpr_t q{};
    // The graph and the outputs below it are set by sql_graph_create and freed in release().
    // Pointers that a test takes from them are valid only until its next compile().
    sql_graph_t* g = nullptr;
    sql_tabname_t* updtable = nullptr;
    char** names = nullptr;
    char** schemas = nullptr;
    char** suffixes = nullptr;

    void TearDown() override
    {
        // The last compile has to be given back before counting, or its blocks and cursors would
        // be reported as leaks.
        release();
        // The error texts are added because they outlive the compile. A test that ended with both
        // texts set expects live0 + 2 blocks, one without errors expects live0.
        EXPECT_EQ(host.liveblocks, live0 + errtextblocks()) << "interpreter memory left allocated";
        EXPECT_EQ(host.count_calls(51), host.count_calls(52)) << "every cursor is freed";
    }

    // The system keeps the last error's texts in interpreter memory.
    long errtextblocks() const { return (host.sys->errtext != nullptr) + (host.sys->rserrtext != nullptr); }

    // Can be called repeatedly, and also before anything was compiled: every member is reset after
    // its release, so a second call in TearDown does not free a block twice.
    void release()
    {
        // The graph goes first, while the parse tree it was compiled from still exists.
        sql_graph_free(&cd, g);
        g = nullptr;
        if (tree != nullptr)
            sql_parsetree_free(&cd, tree);
        tree = nullptr;
        // Parameters are freed after the tree because the tree's markers point into them.
        sql_test_freeparams(&cd, nparams, params);
        nparams = 0;
        params = nullptr;
        sql_tabname_free(&cd, updtable);
        updtable = nullptr;
        sql_graph_freetables(&cd, names, schemas, suffixes);
        names = schemas = suffixes = nullptr;
    }

    // Parses sql and compiles the query of the statement as the statement
    // API does: a SELECT's query expression, the specification of a
    // searched UPDATE or DELETE, the source of INSERT ... SELECT (with the
    // target as INSERT target), CREATE VIEW's query with access 1.  The
    // unit tree, or "error N".
    std::string compile(const std::string& sql, bool tables = false)
    {
        // Ends the life of the previous result, so units, order items and table names read from it
        // must not be used after this call.
        release();
        tree = sql_parse(&cd, sql.c_str(), &nparams, &params);
        if (tree == nullptr)
            return "parse error " + host.errtext();
        // The default suits a SELECT, and INSERT ... SELECT and CREATE VIEW keep it. For the
        // remaining statements sql_test_graphquery may set another type: INSERT ... VALUES arrives
        // there because its source is null, and its graph has type SQL_GRAPH_INSERT.
        int stmt = SQL_GRAPH_QUERY;
        int access = 0;
        sql_tabname_t* insert = nullptr;
        if (tree->type == SQL_STMT_INSERT && tree->u.insert.source != nullptr) {
            // The source is a bare specification, while sql_graph_create takes a query expression,
            // so a cleared one is filled around it. Clearing matters because q may still hold the
            // query of an earlier compile.
            q = sql_queryexpr_t{};
            q.use = 4;
            q.spec = *tree->u.insert.source;
            // Passing the target lets the compiler reject a source that reads the same table,
            // which is error 60. For other statements it stays null.
            insert = tree->u.insert.target.from[0]->table;
        } else if (tree->type == SQL_STMT_CREATEVIEW) {
            q = tree->u.createview.query;
            access = 1;
        } else if (!sql_test_graphquery(tree, &q, &stmt)) {
            // The tree stays in the fixture here and is freed by the next release(), just as after
            // a compile error.
            return "not a query";
        }
        // Null in place of the three list addresses asks for no table lists. The lists are
        // requested together or not at all.
        g = sql_graph_create(&cd, stmt, access, &q, insert, &updtable, tables ? &names : nullptr,
                             tables ? &schemas : nullptr, tables ? &suffixes : nullptr);
        if (g == nullptr)
            return "error " + std::to_string(host.errcode());
        // Checked here so that each successful compile in this class also verifies the links,
        // whatever its test looks at.
        EXPECT_TRUE(links_ok(g->root)) << sql;
        std::string out;
        dump(g->root, 0, &out);
        return out;
    }

    std::vector<int> warnings() const
    {
        std::vector<int> w;
        // Keeps the codes in the order they were raised, repeats included, so a test can count
        // warnings as well as name them.
        for (const auto& p : host.warnings)
            w.push_back(p.first);
        return w;
    }

    // The select list of a JOIN as text.
    std::string selecttext(sql_unit_t* join)
    {
        // The text is allocated in interpreter memory. It is copied into a std::string and freed
        // at once, or the balance in TearDown would be off by one block.
        char* s = sql_itemlist_text(&cd, join->u.join.select, 0, nullptr, nullptr);
        std::string r = s;
        sql_free(&cd, s);
        return r;
    }
};

TEST_F(sql_graphcompile, StatementShapesGiveTheirUnitTrees)
{
    // The ors column is the limit for turning OR conditions into UNION branches. With three ORed
    // terms, 10 gives three branches chained to the right under the second input of OPT 0, 2 gives
    // only two branches, and 1 or 0 gives the plain JOIN without an OPT. The first input of OPT 0
    // is the unsplit block.
    struct {
        const char* sql;
        int ors;
        const char* tree;
    } cases[] = {
        {"SELECT A FROM T", 10, "JOIN\n  TABLE(T)\n"},
        {"SELECT COUNT(*) FROM T", 10, "GROUP\n  JOIN\n    TABLE(T)\n"},
        {"SELECT A, COUNT(DISTINCT B) FROM T GROUP BY A", 10,
         "GROUP\n  ORDER hidden 0\n    JOIN\n      TABLE(T)\n"},
        {"EXPLAIN PLAN FOR SELECT A FROM T ORDER BY A", 10, "EXPLAIN\n  ORDER hidden 0\n    JOIN\n      TABLE(T)\n"},
        {"SELECT DISTINCT A FROM T ORDER BY A", 10, "ORDER hidden 0\n  DIST\n    JOIN\n      TABLE(T)\n"},
        {"SELECT A AS X FROM T ORDER BY X", 10, "ORDER hidden 0\n  JOIN\n    TABLE(T)\n"},
        {"SELECT A AS X FROM T ORDER BY T.X", 10, "ORDER hidden 1\n  JOIN\n    TABLE(T)\n"},
        {"SELECT A FROM T UNION SELECT X FROM U", 10,
         "DIST\n  UNION\n    JOIN\n      TABLE(T)\n    JOIN\n      TABLE(U)\n"},
        {"SELECT A FROM T UNION ALL SELECT X FROM U", 10, "UNION\n  JOIN\n    TABLE(T)\n  JOIN\n    TABLE(U)\n"},
        {"SELECT A FROM T EXCEPT SELECT X FROM U", 10, "JOIN kind 2\n  JOIN\n    TABLE(T)\n  JOIN\n    TABLE(U)\n"},
        {"SELECT A FROM T EXCEPT ALL SELECT X FROM U", 10, "JOIN kind 5\n  JOIN\n    TABLE(T)\n  JOIN\n    TABLE(U)\n"},
        {"SELECT A FROM T INTERSECT SELECT X FROM U", 10, "JOIN kind 3\n  JOIN\n    TABLE(T)\n  JOIN\n    TABLE(U)\n"},
        {"SELECT A FROM T INTERSECT ALL SELECT X FROM U", 10, "JOIN kind 6\n  JOIN\n    TABLE(T)\n  JOIN\n    TABLE(U)\n"},
        {"SELECT A FROM T WHERE A = 1 OR A = 2 OR A = 3", 10,
         "OPT 0\n  JOIN\n    TABLE(T)\n  UNION\n    JOIN\n      TABLE(T)\n    UNION\n      JOIN\n        TABLE(T)\n"
         "      JOIN\n        TABLE(T)\n"},
        {"SELECT A FROM T WHERE A = 1 OR A = 2 OR A = 3", 1, "JOIN\n  TABLE(T)\n"},
        {"SELECT A FROM T WHERE A = 1 OR A = 2 OR A = 3", 0, "JOIN\n  TABLE(T)\n"},
        {"SELECT A FROM T WHERE A = 1 OR A = 2 OR A = 3", 2,
         "OPT 0\n  JOIN\n    TABLE(T)\n  UNION\n    JOIN\n      TABLE(T)\n    JOIN\n      TABLE(T)\n"},
        {"SELECT A FROM T WHERE A = 1 AND B = 2", 10, "JOIN\n  TABLE(T)\n"},
        // ROWNUM numbers the rows of the whole block: no UNION of its ORs.
        {"SELECT A FROM T WHERE (A = 1 OR A = 2) AND ROWNUM < 3", 10, "JOIN\n  TABLE(T)\n"},
        {"SELECT ROWNUM, A FROM T WHERE A = 1 OR A = 2", 10, "JOIN\n  TABLE(T)\n"},
        {"SELECT X FROM T, U WHERE X IN (1, 6, 4) AND ROWNUM < 4", 10, "JOIN\n  TABLE(T)\n  TABLE(U)\n"},
        {"SELECT A FROM T, U WHERE A = X", 10,
         "OPT 1\n  JOIN\n    TABLE(T)\n    TABLE(U)\n  JOIN merge\n    TABLE(T)\n    TABLE(U)\n"},
        {"SELECT A FROM T, U WHERE A = 1", 10, "JOIN\n  TABLE(T)\n  TABLE(U)\n"},
        {"SELECT A FROM T LEFT OUTER JOIN U ON A = X", 10, "JOIN\n  TABLE(T)\n  TABLE(U)\n"},
        {"SELECT A FROM T WHERE A IN (SELECT X FROM U) AND B = (SELECT Y FROM U)", 10,
         "JOIN\n  TABLE(T)\n  JOIN\n    TABLE(U)\n  JOIN\n    TABLE(U)\n"},
        {"SELECT A FROM T WHERE (A = 1 OR A = 2) AND EXISTS (SELECT X FROM U WHERE X = 1 OR X = 2)", 10,
         "JOIN\n  TABLE(T)\n  UNION\n    JOIN\n      TABLE(U)\n    JOIN\n      TABLE(U)\n"},
        {"UPDATE T SET A = 1 WHERE B IN (SELECT X FROM U)", 10, "JOIN\n  TABLE(T)\n  JOIN\n    TABLE(U)\n"},
        {"DELETE FROM T WHERE A = 1 OR A = 2", 10,
         "OPT 0\n  JOIN\n    TABLE(T)\n  UNION\n    JOIN\n      TABLE(T)\n    JOIN\n      TABLE(T)\n"},
        {"EXPLAIN PLAN FOR DELETE FROM T", 10, "EXPLAIN\n  JOIN\n    TABLE(T)\n"},
    };
    for (const auto& c : cases) {
        // Set before every compile, since the value of the previous case would otherwise stay in
        // force.
        host.orstounions = c.ors;
        EXPECT_EQ(compile(c.sql), c.tree) << c.sql << " with ConvertOrsToUnionsCount " << c.ors;
    }
}

TEST_F(sql_graphcompile, ThePrintedUnitTreeHasTheCompiledShape)
{
    // Joins the captured lines and empties the capture, so each call returns just what was printed
    // since the last one.
    auto printed = [this] {
        std::string out;
        for (const auto& l : host.printlines)
            out += l.second;
        host.printlines.clear();
        return out;
    };
    ASSERT_NE(compile("SELECT DISTINCT A FROM T ORDER BY A"), "");
    // Drops lines that the compile itself may have printed, leaving only the output of
    // sql_unit_printtree.
    host.printlines.clear();
    sql_unit_printtree(&cd, 1, nullptr, g);
    // Units are numbered from 1 in depth-first order, parents before inputs, and each level is
    // indented by two more blanks.
    EXPECT_EQ(printed(),
              "1.UNIT = ORDER 1\n"
              "  2.UNIT = DIST\n"
              "    3.UNIT = JOIN A FROM T\n"
              "      4.UNIT = TABLE(T)\n");
    ASSERT_NE(compile("SELECT A FROM T WHERE A = 1 OR A = 2 OR A = 3"), "");
    host.printlines.clear();
    sql_unit_printtree(&cd, 1, nullptr, g);
    std::string tree = printed();
    std::vector<std::string> words;
    // Skips the seven characters of "UNIT = " and takes the word up to a blank, a parenthesis or
    // the line end: "UNIT = TABLE(T)" yields "TABLE". The words thus come in depth-first order,
    // without their details.
    for (std::size_t p = tree.find("UNIT = "); p != std::string::npos; p = tree.find("UNIT = ", p + 1))
        words.push_back(tree.substr(p + 7, tree.find_first_of(" (\n", p + 7) - p - 7));
    // Same shape as the three-branch OR case in the table of statement shapes: the plain JOIN,
    // then a UNION whose second input is another UNION.
    EXPECT_EQ(words, (std::vector<std::string>{"OPT", "JOIN", "TABLE", "UNION", "JOIN", "TABLE", "UNION", "JOIN",
                                                "TABLE", "JOIN", "TABLE"}))
        << tree;
}

TEST_F(sql_graphcompile, WithoutTheSwitchNoOptAlternativeIsMade)
{
    // The switch governs both sorts of OPT, the OR split (OPT 0) and the merge join (OPT 1), so
    // both statements fall back to one plain JOIN.
    host.sys->optenabled = 0;
    EXPECT_EQ(compile("SELECT A FROM T WHERE A = 1 OR A = 2 OR A = 3"), "JOIN\n  TABLE(T)\n");
    EXPECT_EQ(compile("SELECT A FROM T, U WHERE A = X"), "JOIN\n  TABLE(T)\n  TABLE(U)\n");
    // Inside a subquery OR conditions still become UNIONs.
    EXPECT_EQ(compile("SELECT A FROM T WHERE EXISTS (SELECT X FROM U WHERE X = 1 OR X = 2)"),
              "JOIN\n  TABLE(T)\n  UNION\n    JOIN\n      TABLE(U)\n    JOIN\n      TABLE(U)\n");
}

TEST_F(sql_graphcompile, OrderByNamesBecomePositionsAndHiddenColumns)
{
    // All three items are found in the select list, so nothing is hidden. B is the second item and
    // gets position 1, while the alias X and the number 1 both mean the first item, position 0.
    ASSERT_EQ(compile("SELECT A AS X, B FROM T ORDER BY B DESC, X, 1"), "ORDER hidden 0\n  JOIN\n    TABLE(T)\n");
    sql_orderitem_t** o = g->root->u.order.order;
    ASSERT_EQ(sql_ptrarr_len(o), 3u);
    // A name that was resolved leaves no column reference behind, only the position.
    EXPECT_EQ(o[0]->colref, nullptr);
    EXPECT_EQ(o[0]->position, 1);
    EXPECT_EQ(o[0]->desc, 1);
    EXPECT_EQ(o[1]->position, 0);
    EXPECT_EQ(o[2]->position, 0) << "ORDER BY 1 is the zero-based position 0";

    // The qualified T.X is not matched with the alias X, and B is not selected, so both are added
    // in front, each new one before the last. The select list becomes B, T.X, A, and the 1 that
    // first meant position 0 moves to 0 + 2 = 2.
    ASSERT_EQ(compile("SELECT A AS X FROM T ORDER BY 1, T.X, B"), "ORDER hidden 2\n  JOIN\n    TABLE(T)\n");
    // The array read before belonged to the previous graph, which compile() has freed.
    o = g->root->u.order.order;
    EXPECT_EQ(o[0]->position, 2) << "positions move up past the hidden columns";
    EXPECT_EQ(o[1]->position, 1);
    EXPECT_EQ(o[2]->position, 0);
    EXPECT_EQ(selecttext(g->root->inputs[0]), "B,T.X,A");
    // The third item is the original A, which keeps its alias behind the two hidden columns.
    EXPECT_STREQ(static_cast<const char*>(g->root->inputs[0]->u.join.select->next->next->name), "X");
    EXPECT_EQ(updtable, nullptr) << "an ordered query is not updatable";

    // A star item ends the search: B after it is added.
    ASSERT_EQ(compile("SELECT *, B FROM T ORDER BY B"), "ORDER hidden 1\n  JOIN\n    TABLE(T)\n");
}

TEST_F(sql_graphcompile, DistinctOrderedByAColumnOutsideTheSelectListIsError46)
{
    // A hidden sort column would take part in the duplicate removal and change which rows are
    // distinct, so DISTINCT allows no such column and the statement is refused.
    EXPECT_EQ(compile("SELECT DISTINCT A FROM T ORDER BY B"), "error 46");
    // The failed compile still holds its parse tree. Once that is released, only the error texts
    // may remain above the starting balance.
    release();
    EXPECT_EQ(host.liveblocks, live0 + errtextblocks());
    EXPECT_EQ(host.errtext(), "illegal ORDER BY specification");
    // A qualified name is not looked up in the select list, so T.A would need a hidden column even
    // though A is selected. The alias Z in the next case is found and compiles.
    EXPECT_EQ(compile("SELECT DISTINCT A FROM T ORDER BY T.A"), "error 46");
    EXPECT_EQ(compile("SELECT DISTINCT A AS Z FROM T ORDER BY Z DESC"), "ORDER hidden 0\n  DIST\n    JOIN\n      TABLE(T)\n");
}

TEST_F(sql_graphcompile, OrderByNamesOfASetOperationWarn27)
{
    EXPECT_EQ(compile("SELECT A FROM T UNION ALL SELECT X FROM U ORDER BY A, 1, X"),
              "ORDER hidden 0\n  UNION\n    JOIN\n      TABLE(T)\n    JOIN\n      TABLE(U)\n");
    // One warning for each name, A and X, and none for the position 1. X is a column of the second
    // SELECT only, yet it needs no hidden column.
    EXPECT_EQ(warnings(), (std::vector<int>{27, 27}));
    EXPECT_EQ(host.warnings[0].second,
              "ANSI X3.135-1989 compatibility: column names not allowed in ORDER BY for UNION");
}

TEST_F(sql_graphcompile, ASetOperationSubqueryWarns23)
{
    EXPECT_EQ(compile("SELECT A FROM T WHERE A IN (SELECT X FROM U UNION SELECT Y FROM U)"),
              "JOIN\n  TABLE(T)\n  DIST\n    UNION\n      JOIN\n        TABLE(U)\n      JOIN\n        TABLE(U)\n");
    // The warning comes once for the set operation, not once for each of its two SELECTs.
    EXPECT_EQ(warnings(), std::vector<int>{23});
    EXPECT_EQ(host.warnings[0].second, "ANSI X3.135-1989 compatibility: UNIONs in subqueries not allowed");
}

TEST_F(sql_graphcompile, JoinWordsAndSubqueryInputs)
{
    // Inputs are ordered as tables, then predicate subqueries, then scalar subqueries. The scalar
    // one is written first in the statement but becomes the last input.
    ASSERT_EQ(compile("SELECT A, (SELECT Y FROM U) FROM T WHERE EXISTS (SELECT X FROM U) AND A > ALL (SELECT X FROM U)"),
              "JOIN\n  TABLE(T)\n  JOIN\n    TABLE(U)\n  JOIN\n    TABLE(U)\n  JOIN\n    TABLE(U)\n");
    sql_unit_t* j = g->root;
    EXPECT_EQ(j->ninputs, 4);
    EXPECT_EQ(j->u.join.ntables, 1);
    EXPECT_EQ(j->u.join.optn, 1);
    EXPECT_EQ(j->u.join.insubq, -1);
    EXPECT_EQ(j->u.join.scalarsubq, -1);
    const sql_subqinfo_t& s = j->u.join.subq;
    EXPECT_EQ(s.n, 3);
    EXPECT_EQ(s.npred, 2);
    // A subquery's input is firstinput plus its subqno. The scalar subquery has number 2, so it is
    // input 1 + 2 = 3, the last of the four.
    EXPECT_EQ(s.firstinput, 1);
    ASSERT_NE(s.states, nullptr);
    EXPECT_EQ(s.states[0], 3);
    EXPECT_EQ(s.preds[0]->quant, SQL_QUANT_EXISTS);
    EXPECT_EQ(s.preds[0]->subqno, 0);
    EXPECT_EQ(s.preds[1]->quant, SQL_QUANT_ALL);
    EXPECT_EQ(s.preds[1]->subqno, 1);
    // Numbering runs on from the predicates: with npred 2 the first scalar subquery gets number 2.
    EXPECT_EQ(s.scalars[0]->subqno, 2);
    // Rows wanted at first: 1 for EXISTS, 0 for ALL and scalar subqueries.
    EXPECT_EQ(j->inputs[1]->u.join.optn, 1);
    EXPECT_EQ(j->inputs[2]->u.join.optn, 0);
    EXPECT_EQ(j->inputs[3]->u.join.optn, 0);
    EXPECT_EQ(j->u.join.updatable, 0) << "a query with subqueries is not updatable";
    EXPECT_EQ(updtable, nullptr);
    EXPECT_EQ(host.last_call(51), "U 0") << "subquery tables are read with use kind 0";

    ASSERT_EQ(compile("SELECT A FROM T EXCEPT SELECT X FROM U"), "JOIN kind 2\n  JOIN\n    TABLE(T)\n  JOIN\n    TABLE(U)\n");
    j = g->root;
    // EXCEPT has no tables of its own to name, so both sides of its single from item carry a
    // placeholder name. The rows of the two inputs are matched by a whole-row comparison as ON
    // condition, and the star passes the columns through.
    ASSERT_EQ(sql_ptrarr_len(j->u.join.from), 1u);
    EXPECT_STREQ(j->u.join.from[0]->table->name, "<set table>");
    EXPECT_STREQ(j->u.join.from[0]->right->name, "<set table>");
    ASSERT_NE(j->u.join.from[0]->on, nullptr);
    EXPECT_EQ(j->u.join.from[0]->on->kind, SQL_COND_ROWEQ);
    ASSERT_NE(j->u.join.select, nullptr);
    EXPECT_EQ(j->u.join.select->expr, nullptr) << "one star item";
    EXPECT_EQ(j->u.join.select->next, nullptr);
}

TEST_F(sql_graphcompile, TableUnitsGetHandleCursorRowTypeAndUseKind)
{
    ASSERT_EQ(compile("UPDATE T SET A = 1 WHERE B = 2"), "JOIN\n  TABLE(T)\n");
    sql_unit_t* tu = g->root->inputs[0];
    EXPECT_NE(tu->u.tab.relh, nullptr);
    EXPECT_NE(tu->u.tab.cursor, nullptr);
    // The use kind follows the role of the table: 2 for the UPDATE table here, 0 in a subquery, 6
    // for the target of INSERT ... VALUES and 4 for the source of INSERT ... SELECT. The text
    // recorded for slot 51 ends with the same number.
    EXPECT_EQ(tu->u.tab.usekind, 2);
    EXPECT_EQ(tu->u.tab.k, 1u);
    EXPECT_EQ(tu->u.tab.optn, 1);
    EXPECT_EQ(tu->u.tab.check, nullptr);
    EXPECT_EQ(tu->ncols, 2);
    EXPECT_EQ(host.last_call(51), "T 2");
    // Slot 45 opens a table. The fourth word of its text is the access kind, 0 for a plain
    // statement, and the fifth is the view it was reached through, if there is one.
    EXPECT_EQ(host.last_call(45), "T NULL NULL 0 NULL NULL");
    ASSERT_NE(updtable, nullptr);
    EXPECT_STREQ(updtable->name, "T");

    ASSERT_EQ(compile("INSERT INTO T VALUES (1, 2)"), "JOIN\n  TABLE(T)\n");
    EXPECT_EQ(g->stmttype, SQL_GRAPH_INSERT);
    EXPECT_EQ(host.last_call(51), "T 6");
    // The target U is no unit of the tree. Only the source query is compiled, so the last cursor
    // is the one on T.
    ASSERT_EQ(compile("INSERT INTO U SELECT * FROM T"), "JOIN\n  TABLE(T)\n");
    EXPECT_EQ(host.last_call(51), "T 4");
}

TEST_F(sql_graphcompile, ViewsCompileTheirOwnStack)
{
    host.add_view("V", "CREATE VIEW V (P, Q) AS SELECT A, B FROM T WHERE A > 0 WITH CHECK OPTION");
    host.add_view("W", "CREATE VIEW W AS SELECT P FROM V WHERE P = 1 OR P = 2");
    ASSERT_EQ(compile("SELECT P FROM V"), "JOIN\n  JOIN\n    TABLE(T)\n");
    // The view is a JOIN of its own below the query's JOIN, and the column names and the check
    // option are kept on that inner unit.
    sql_unit_t* vj = g->root->inputs[0];
    ASSERT_EQ(sql_ptrarr_len(vj->u.join.viewcols), 2u);
    EXPECT_STREQ(vj->u.join.viewcols[0], "P");
    EXPECT_EQ(vj->u.join.checkoption, 1);
    EXPECT_EQ(g->root->u.join.viewcols, nullptr);
    EXPECT_EQ(host.last_call(45), "T NULL NULL 2 V NULL") << "a table reached through a view";
    // Slot 74 looks up a view and slot 75 releases its handle. The difference of one is the lookup
    // that found no view and so has no handle to release.
    EXPECT_EQ(host.count_calls(75), host.count_calls(74) - 1) << "every view handle found is released";
    // A view inside a view, with OR conditions: the outer view's block is
    // split below the OPT; WITH CHECK OPTION keeps the inner one whole.
    ASSERT_EQ(compile("SELECT P FROM W"),
              "JOIN\n  OPT 0\n    JOIN\n      JOIN\n        TABLE(T)\n    UNION\n      JOIN\n        JOIN\n          TABLE(T)\n"
              "      JOIN\n        JOIN\n          TABLE(T)\n")
        << "the view's OR condition is converted: views count as the top level";
    // A join view makes its own merge alternative, except inside one: the
    // alternatives of the outer block read it as a plain join.
    host.add_table("S", "K INTEGER");
    host.add_view("VJ", "CREATE VIEW VJ AS SELECT A, X FROM T, U WHERE A = X");
    // Here the view's block is the only join of two tables, so the OPT sits inside the view, below
    // a plain outer JOIN.
    EXPECT_EQ(compile("SELECT A FROM VJ"), "JOIN\n  OPT 1\n    JOIN\n      TABLE(T)\n      TABLE(U)\n    JOIN merge\n"
                                           "      TABLE(T)\n      TABLE(U)\n");
    EXPECT_EQ(compile("SELECT K FROM VJ, S WHERE A = K"),
              "OPT 1\n  JOIN\n    JOIN\n      TABLE(T)\n      TABLE(U)\n    TABLE(S)\n  JOIN merge\n    JOIN\n"
              "      TABLE(T)\n      TABLE(U)\n    TABLE(S)\n");
}

TEST_F(sql_graphcompile, CompileErrors)
{
    host.add_view("BADV", "SELECT 1 FROM T");
    host.add_view("PARV", "CREATE VIEW PARV AS SELECT A FROM T WHERE A = ?");
    // This definition is itself valid, so the error is the one of the missing table, naming NOSUCH
    // and not the view.
    host.add_view("NOTAB", "CREATE VIEW NOTAB AS SELECT A FROM NOSUCH");
    // The four tables have CHECK texts that fail in different ways: a subquery in IN, an unknown
    // column, a syntax error and a scalar subquery. All of them end in the same error 20.
    sql_testhost_table* c1 = host.add_table("C1", "A INTEGER");
    c1->has_check = true;
    c1->check = "A IN (SELECT A FROM T)";
    sql_testhost_table* c2 = host.add_table("C2", "A INTEGER");
    c2->has_check = true;
    c2->check = "Z > 0";
    sql_testhost_table* c3 = host.add_table("C3", "A INTEGER");
    c3->has_check = true;
    c3->check = "A > ";
    sql_testhost_table* c4 = host.add_table("C4", "A INTEGER");
    c4->has_check = true;
    c4->check = "A > (SELECT 1 FROM T)";
    struct {
        const char* sql;
        int code;
        const char* text;
    } cases[] = {
        {"SELECT A FROM NOSUCH", 2, "table 'NOSUCH' can not be opened"},
        {"SELECT A FROM T, U, NOSUCH", 2, "table 'NOSUCH' can not be opened"},
        {"SELECT * FROM NOTAB", 2, "table 'NOSUCH' can not be opened"},
        {"SELECT * FROM BADV", 12, "illegal view definition 'BADV'"},
        {"SELECT * FROM T, PARV", 12, "illegal view definition 'PARV'"},
        {"SELECT A FROM C1", 20, "illegal CHECK constraint"},
        {"SELECT A FROM C2", 20, "illegal CHECK constraint"},
        {"SELECT A FROM C3", 20, "illegal CHECK constraint"},
        {"SELECT A FROM C4", 20, "illegal CHECK constraint"},
        {"INSERT INTO T SELECT * FROM T", 60, "reference to the INSERT table not allowed in the source query"},
        {"INSERT INTO T SELECT * FROM U WHERE X IN (SELECT A FROM T)", 60,
         "reference to the INSERT table not allowed in the source query"},
        {"UPDATE T SET A = 1 WHERE B IN (SELECT B FROM T)", 61, "reference to the UPDATE table not allowed in subquery"},
        {"DELETE FROM T WHERE B IN (SELECT B FROM T)", 62, "reference to the DELETE table not allowed in subquery"},
        {"DELETE FROM T WHERE EXISTS (SELECT X FROM U WHERE X IN (SELECT A FROM T))", 62,
         "reference to the DELETE table not allowed in subquery"},
        {"SELECT SUM(MAX(A)) FROM T", 36, "nested aggregate functions"},
        {"SELECT B FROM T GROUP BY A", 58, "column 'B' is not a GROUP BY item"},
        {"SELECT A, COUNT(*) FROM T", 58, "column 'A' is not a GROUP BY item"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compile(c.sql), "error " + std::to_string(c.code)) << c.sql;
        EXPECT_EQ(host.errtext(), c.text) << c.sql;
        // A failed compile must not hand out an updatable table, not even for an UPDATE or DELETE.
        EXPECT_EQ(updtable, nullptr);
        // The CHECK text is compiled after its table was opened, so the failure has to close it
        // again. The first two characters of the open call are the table name: "C1" must be the
        // last text of release slot 46.
        if (c.code == 20) {
            EXPECT_EQ(host.last_call(46), host.last_call(45).substr(0, 2)) << c.sql << ": the table is released";
        }
    }
    // Compiled again because the loop ended with a different error, and the host's code belongs to
    // the most recent one.
    EXPECT_EQ(compile("SELECT A FROM NOSUCH"), "error 2");
    EXPECT_EQ(host.rserrcode(), 13011) << "the host's error comes with error 2";
    // The same tables outside the rule's reach are fine.
    EXPECT_EQ(compile("UPDATE T SET A = 1 WHERE B IN (SELECT X FROM U)"), "JOIN\n  TABLE(T)\n  JOIN\n    TABLE(U)\n");
    // Naming T as the target is no conflict as long as the source reads only other tables.
    EXPECT_EQ(compile("INSERT INTO T SELECT * FROM U"), "JOIN\n  TABLE(U)\n");
}

TEST_F(sql_graphcompile, StoredCheckIsResolvedAgainstTheTableRow)
{
    t->has_check = true;
    t->check = "T.A < 10 AND B > A";
    // The query knows the table only as ALIAS1, while the stored CHECK says T.A. It must still
    // resolve, because a CHECK belongs to the table and not to the names used in a query.
    ASSERT_EQ(compile("SELECT A FROM T ALIAS1"), "JOIN\n  TABLE(T)\n");
    sql_cond_t* check = g->root->inputs[0]->u.tab.check;
    ASSERT_NE(check, nullptr);
    char* s = sql_cond_text(&cd, check, 0, nullptr, nullptr);
    // Column references are replaced by pairs whose second number is the zero-based column: A is
    // (1;0) with or without the table name, and B is (1;1).
    EXPECT_EQ(std::string(s), "(1;0) < 10. AND (1;1) > (1;0)");
    sql_free(&cd, s);
}

TEST_F(sql_graphcompile, UpdatableTableOfTheQuery)
{
    // A SELECT is updatable when it reads one table and its items are plain columns, each used
    // once. A join, DISTINCT, ORDER BY or a subquery rules it out. The UPDATE case shows that a
    // subquery in its condition does not matter there.
    struct {
        const char* sql;
        const char* table;
    } cases[] = {
        {"SELECT * FROM T", "T"},
        {"SELECT A, B FROM T WHERE A = 1", "T"},
        {"SELECT A, A FROM T", nullptr},
        {"SELECT A + 1 FROM T", nullptr},
        {"SELECT A FROM T, U", nullptr},
        {"SELECT DISTINCT A FROM T", nullptr},
        {"SELECT A FROM T ORDER BY A", nullptr},
        {"SELECT A FROM T WHERE A IN (SELECT X FROM U)", nullptr},
        {"UPDATE T SET A = 1 WHERE A IN (SELECT X FROM U)", "T"},
        {"DELETE FROM T WHERE A = 1", "T"},
    };
    for (const auto& c : cases) {
        // The tree text is not of interest here. The check of g below catches a compile that
        // failed.
        compile(c.sql);
        ASSERT_NE(g, nullptr) << c.sql;
        // Null is handled in separate branches because reading the name through a null updtable
        // would crash the test run instead of failing the one case.
        if (c.table == nullptr)
            EXPECT_EQ(updtable, nullptr) << c.sql;
        else if (updtable == nullptr)
            ADD_FAILURE() << c.sql << ": no updatable table";
        else
            EXPECT_STREQ(updtable->name, c.table) << c.sql;
    }
}

TEST_F(sql_graphcompile, TableListsNameEveryBaseTableOnce)
{
    host.add_table("S", "A INTEGER", "SCH");
    host.add_view("V", "CREATE VIEW V AS SELECT X FROM U");
    // T is read twice but listed once. The view V is not listed itself, only its base table U,
    // which the subquery names again without a second entry. Entries come in the order the tables
    // are first met.
    compile("CREATE VIEW SELF AS SELECT * FROM T T1, T T2, SCH.S, V WHERE T1.A IN (SELECT X FROM U)", true);
    ASSERT_NE(g, nullptr) << host.errtext();
    ASSERT_EQ(sql_ptrarr_len(names), 3u);
    EXPECT_STREQ(names[0], "T");
    EXPECT_STREQ(names[1], "S");
    EXPECT_STREQ(names[2], "U");
    // The schema and suffix lists run parallel to the names: an entry is null where the statement
    // gave none, as for T.
    EXPECT_EQ(schemas[0], nullptr);
    EXPECT_STREQ(schemas[1], "SCH");
    EXPECT_EQ(suffixes[1], nullptr);
    // The last open is the one of the subquery's U. A table opened through V would carry the
    // view's name in the fifth word.
    EXPECT_EQ(host.last_call(45), "U NULL NULL 1 NULL NULL") << "tables are opened with access kind 1 from CREATE VIEW";
    // T was opened before other tables, so last_call cannot show it and all recorded calls are
    // searched.
    bool kind1 = false;
    for (const auto& call : host.calls)
        kind1 = kind1 || (call.slot == 45 && call.text == "T NULL NULL 1 NULL NULL");
    EXPECT_TRUE(kind1);
}

TEST_F(sql_graphcompile, DeepViewChainsUseNoMachineStack)
{
    // Each view reads the one before: 300 levels.
    host.add_view("V0", "CREATE VIEW V0 AS SELECT A FROM T");
    // Builds V1 to V299 on top of V0, so only the innermost view reads the base table.
    for (int i = 1; i < 300; i++) {
        std::string name = "V";
        name += std::to_string(i);
        std::string text = "CREATE VIEW ";
        text += name;
        text += " AS SELECT A FROM V";
        text += std::to_string(i - 1);
        host.add_view(name, text);
    }
    std::string tree = compile("SELECT A FROM V299");
    ASSERT_NE(g, nullptr) << host.errtext();
    // One JOIN for each of the 300 views, one for the query itself and one TABLE unit: 300 + 1 + 1
    // = 302.
    EXPECT_EQ(g->nunits, 302);
    // A failure at the bottom unwinds every level.
    host.fail_slot(45, 13011, "no table");
    EXPECT_EQ(compile("SELECT A FROM V299"), "error 2");
    host.clear_failure(45);
}

}  // namespace

}  // namespace int03gra_compile_test
