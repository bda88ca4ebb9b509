// Tests of the trace and plan text (int01inf): the primitives as they reach
// slot 113, the 103-character cut of sql_printf, 32-bit words printed as on
// the 32-bit target, and the unit tree of hand-built graphs.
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
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int01inf_test {

namespace {

// Members are built in the order they stand: cd, live0 and t are all made from host, so host must
// stay first.
class sql_trace : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    // Taken before T exists, while TearDown compares with T and its rows still in place. The count
    // therefore has to leave the host's tables out and cover the interpreter's blocks only.
    long live0 = sql_test_liveblocks(host);
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B VARCHAR(10)");

    // Each test has to free the graphs, lists and names it made, or it fails here even if its own
    // checks passed.
    void TearDown() override { EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated"; }

    // All lines printed since host.printlines was last cleared, run together without separators.
    // Tests that check several outputs clear the list in between.
    std::string printed() const { return sql_test_printed(host); }

    // A condition of names, not resolved ("WHERE ..." parsed and copied).
    sql_cond_t* names_cond(const char* where)
    {
        long np = 0;
        sql_typedval_t* params = nullptr;
        // The parser hands back two things to free, the tree and the separate params array.
        // Neither is needed once the condition is copied.
        sql_parsetree_t* tree = sql_parse(&cd, where, &np, &params);
        EXPECT_NE(tree, nullptr) << where;
        // The tree is freed next, so the result has to be a copy of its own. It belongs to the
        // caller, and the tests hand it to a unit that sql_graph_free releases.
        sql_cond_t* c = sql_cond_copy(&cd, &tree->u.where);
        sql_parsetree_free(&cd, tree);
        sql_free(&cd, params);
        return c;
    }
};

TEST_F(sql_trace, PrintfCutsAt103Characters)
{
    std::string longname(300, 'x');
    // The full output would be 302 characters. The cut leaves the opening parenthesis and 102 x's,
    // 103 in all, and the closing parenthesis is lost.
    sql_printf(&cd, 2, "(%s)", longname.c_str());
    ASSERT_EQ(host.printlines.size(), 1u);
    EXPECT_EQ(host.printlines[0].first, 2);
    EXPECT_EQ(host.printlines[0].second, "(" + std::string(102, 'x'));
    // Each call adds an entry of its own to printlines, so this text is found at index 1.
    sql_printf(&cd, 1, "%d.", 7);
    EXPECT_EQ(host.printlines[1].second, "7.");
}

TEST_F(sql_trace, EstimatesPrintTheirWordsAsSigned32Bit)
{
    // The sixth value, 7, is not part of the printed text, which ends after five.
    sql_est_t est{100, 0, 500, 100, 2, 7};
    sql_trace_est(&cd, 1, &est);
    // Words with the top bit set come out negative: 0x80000000 prints as -2147483648 and the
    // overflow mark as -1, whatever the width of long on the machine that runs the test.
    sql_est_t over{SQL_EST_OVERFLOW, 1, 0x80000000u, 3, 0, 0};
    sql_trace_est(&cd, 1, &over);
    EXPECT_EQ(printed(), "EST(100,0,500,100,2)EST(-1,1,-2147483648,3,0)");
}

TEST_F(sql_trace, NameListsTablesAndRows)
{
    // A null list and an empty one differ: null prints nothing, an empty array prints "() = ".
    sql_trace_namelist(&cd, 1, nullptr);
    EXPECT_EQ(printed(), "");
    char** empty = sql_ptrarr_new<char>(&cd);
    sql_trace_namelist(&cd, 1, empty);
    EXPECT_EQ(printed(), "() = ");
    // The array is passed by address because appending may move it. The strings are duplicated
    // since sql_ptrarr_freeall below frees them along with the array.
    sql_ptrarr_append(&cd, &empty, sql_strdup(&cd, "X"));
    sql_ptrarr_append(&cd, &empty, sql_strdup(&cd, "Y"));
    host.printlines.clear();
    sql_trace_namelist(&cd, 1, empty);
    EXPECT_EQ(printed(), "(X,Y) = ");
    sql_ptrarr_freeall(&cd, empty);

    host.printlines.clear();
    sql_tabname_t* plain = sql_tabname_new(&cd, "T", nullptr, nullptr);
    sql_tabname_t* withschema = sql_tabname_new(&cd, "T", "S", nullptr);
    sql_trace_tablename(&cd, 1, plain);
    // Successive outputs run together, so the bar marks where the first name ends.
    sql_trace_text(&cd, 1, "|");
    sql_trace_tablename(&cd, 1, withschema);
    EXPECT_EQ(printed(), "T|S.T");
    sql_tabname_free(&cd, plain);
    sql_tabname_free(&cd, withschema);

    host.printlines.clear();
    // Values are given as SQL literals. The doubled quote stands for one quote in the stored value
    // and must come out doubled again, so the printed row reads as SQL.
    host.add_row(t, {"1", "'it''s'"});
    host.add_row(t, {"NULL", "NULL"});
    sql_trace_row(&cd, 2, t->ttype, t->rows[0]);
    sql_trace_row(&cd, 2, t->ttype, t->rows[1]);
    EXPECT_EQ(printed(), "(1, 'it''s')(NULL, NULL)");
}

TEST_F(sql_trace, OrderListsPrintPositionsFromOneAndColumnsByName)
{
    sql_tabname_t* tab = sql_tabname_new(&cd, "T", nullptr, nullptr);
    // The field is a plain char*, hence the cast on the literal. The column reference lives on the
    // stack and tab is freed separately at the end, after the list, so freeing the list must not
    // release either.
    sql_colref_t withtable{const_cast<char*>("A"), tab};
    sql_colref_t bare{const_cast<char*>("B"), nullptr};
    sql_orderitem_t** order = nullptr;
    // Arguments are the column, the position counted from 0 and the descending flag. Position 0
    // prints as 1 and position 4 as "5 DESC"; an item with a column prints the name instead. The
    // first append starts from a null array.
    sql_ptrarr_append(&cd, &order, sql_orderitem_new(&cd, nullptr, 0, 0));
    sql_ptrarr_append(&cd, &order, sql_orderitem_new(&cd, &withtable, 0, 1));
    sql_ptrarr_append(&cd, &order, sql_orderitem_new(&cd, &bare, 0, 0));
    sql_ptrarr_append(&cd, &order, sql_orderitem_new(&cd, nullptr, 4, 1));
    sql_trace_orderlist(&cd, 2, order);
    EXPECT_EQ(printed(), "1,T.A DESC,B,5 DESC");
    sql_orderlist_free(&cd, order);
    sql_tabname_free(&cd, tab);
}

TEST_F(sql_trace, OneTableUnitPrintsOneLine)
{
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
    // Given no parent, the unit becomes the root of the graph, which is how g->root can be used
    // below.
    sql_test_tableunit(&cd, g, "T");
    sql_unit_printtree(&cd, 1, nullptr, g);
    EXPECT_EQ(printed(), "1.UNIT = TABLE(T)\n");
    host.printlines.clear();
    // The condition now belongs to the unit and goes with the graph. The point in "A = 1." comes
    // from printing the number, not from ending the line: conditions that end in a name, such as P
    // = X further down, have none.
    g->root->u.tab.cond = names_cond("WHERE A = 1");
    sql_unit_printtree(&cd, 1, "Plan:\n", g);
    EXPECT_EQ(printed(), "Plan:\n1.UNIT = TABLE(T) WHERE A = 1.\n");
    sql_graph_free(&cd, g);
}

TEST_F(sql_trace, TreeLevelsAreIndentedByTwoBlanks)
{
    // ORDER BY 2 DESC over DIST over a JOIN of T and a view's UNION of two
    // TABLE units; a GROUP and an OPT elsewhere print their words.
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
    sql_orderitem_t** order = sql_ptrarr_new1(&cd, sql_orderitem_new(&cd, nullptr, 1, 1));
    sql_unit_t* o = sql_unit_createorder(&cd, g, nullptr, 0, order, SQL_ORDER_SORT);
    // Creating a unit with a parent and an index does not enter it in the graph. The test sets the
    // root and each inputs slot itself, and the index given must be the slot used.
    g->root = o;
    sql_unit_t* d = sql_unit_createorder(&cd, g, o, 0, nullptr, SQL_ORDER_DIST);
    o->inputs[0] = d;
    sql_unit_t* j = sql_unit_createjoin(&cd, g, d, 0, 2, names_cond("WHERE A > 1"), nullptr);
    d->inputs[0] = j;
    // The FROM items take over their table names, so nothing but the graph is freed at the end.
    // They supply the printed names and are separate from the input units.
    sql_ptrarr_append(&cd, &j->u.join.from, sql_fromitem_new(&cd, sql_tabname_new(&cd, "T", nullptr, nullptr)));
    sql_ptrarr_append(&cd, &j->u.join.from, sql_fromitem_new(&cd, sql_tabname_new(&cd, "V", "S", nullptr)));
    // This helper, unlike the create calls, puts the unit into the parent's slot itself.
    sql_test_tableunit(&cd, g, "T", j, 0);
    sql_unit_t* un = sql_unit_createunion(&cd, g, j, 1);
    j->inputs[1] = un;
    sql_test_tableunit(&cd, g, "T", un, 0);
    sql_test_tableunit(&cd, g, "T", un, 1);
    sql_unit_printtree(&cd, 1, nullptr, g);
    // Numbers follow the order of printing, each unit before its inputs, so the UNION is 5 and its
    // tables 6 and 7. The two blanks after JOIN are where the select list would stand; this join
    // has none.
    EXPECT_EQ(printed(),
              "1.UNIT = ORDER 2 DESC\n"
              "  2.UNIT = DIST\n"
              "    3.UNIT = JOIN  FROM T,S.V WHERE A > 1.\n"
              "      4.UNIT = TABLE(T)\n"
              "      5.UNIT = UNION\n"
              "        6.UNIT = TABLE(T)\n"
              "        7.UNIT = TABLE(T)\n");
    sql_graph_free(&cd, g);
}

TEST_F(sql_trace, UnitWordsByType)
{
    // An ORDER without a list materializes; a DIST below a DISTINCT
    // aggregate names the aggregate's column; EXCEPT and DIST() in a JOIN.
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
    sql_unit_t* e = sql_unit_create(&cd, g, SQL_UNIT_EXPLAIN, nullptr, 0, 1);
    g->root = e;
    sql_unit_t* m = sql_unit_createorder(&cd, g, e, 0, nullptr, SQL_ORDER_SORT);
    e->inputs[0] = m;
    sql_unit_t* opt = sql_unit_create(&cd, g, SQL_UNIT_OPT, m, 0, 1);
    m->inputs[0] = opt;
    sql_unit_t* grp = sql_unit_create(&cd, g, SQL_UNIT_GROUP, opt, 0, 1);
    opt->inputs[0] = grp;
    grp->u.group.having = names_cond("WHERE A > 2");
    sql_orderitem_t** order = nullptr;
    sql_ptrarr_append(&cd, &order, sql_orderitem_new(&cd, nullptr, 0, 0));
    sql_ptrarr_append(&cd, &order, sql_orderitem_new(&cd, nullptr, 3, 0));
    // The number added to SQL_ORDER_AGGR picks an item of the list, counted from 0. Item 1 has
    // position 3, so the line reads "DIST 4" and the first item is not printed.
    sql_unit_t* dist = sql_unit_createorder(&cd, g, grp, 0, order, SQL_ORDER_AGGR + 1);
    grp->inputs[0] = dist;
    sql_unit_t* j = sql_unit_createjoin(&cd, g, dist, 0, 2, nullptr, nullptr);
    dist->inputs[0] = j;
    j->u.join.joinkind = 2;
    // Counted from 1, so it marks the second FROM item, which prints as DIST(U). Join kind 2 gives
    // the word EXCEPT.
    j->u.join.distpos = 2;
    sql_ptrarr_append(&cd, &j->u.join.from, sql_fromitem_new(&cd, sql_tabname_new(&cd, "T", nullptr, nullptr)));
    sql_ptrarr_append(&cd, &j->u.join.from, sql_fromitem_new(&cd, sql_tabname_new(&cd, "U", nullptr, nullptr)));
    sql_test_tableunit(&cd, g, "T", j, 0);
    sql_test_tableunit(&cd, g, "T", j, 1);
    sql_unit_printtree(&cd, 1, nullptr, g);
    std::vector<std::string> lines = sql_test_printedlines(host);
    // Six units checked below and the two TABLE inputs. The test stops on another count because
    // the lines are then read by index.
    ASSERT_EQ(lines.size(), 8u) << printed();
    EXPECT_EQ(lines[0], "1.UNIT = EXPLAIN");
    EXPECT_EQ(lines[1], "  2.UNIT = MATERIALIZE ");
    EXPECT_EQ(lines[2], "    3.UNIT = OPT");
    EXPECT_EQ(lines[3], "      4.UNIT = GROUP  HAVING A > 2.");
    EXPECT_EQ(lines[4], "        5.UNIT = DIST 4");
    EXPECT_EQ(lines[5], "          6.UNIT = JOIN  FROM T EXCEPT DIST(U)");
    sql_graph_free(&cd, g);
}

TEST_F(sql_trace, AMisplacedInputIsAnInternalError)
{
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
    sql_unit_t* un = sql_unit_createunion(&cd, g, nullptr, 0);
    g->root = un;
    sql_test_tableunit(&cd, g, "T", un, 0);
    sql_unit_t* other = sql_test_tableunit(&cd, g, "T", un, 1);
    // The unit stands in slot 1 but now claims slot 0, which breaks the rule that a unit's index
    // names its slot in the parent.
    other->index = 0;
    // With the exception switched off the call returns after the report, so the text printed up to
    // then can be checked and the graph freed.
    host.throw_internalerror = false;
    sql_unit_printtree(&cd, 1, nullptr, g);
    ASSERT_EQ(host.internalerrors.size(), 1u);
    EXPECT_EQ(host.internalerrors[0].first, "int01inf.c");
    // Printing stopped at the bad input: the root and its first table are there, the second table
    // is not.
    EXPECT_EQ(printed(), "1.UNIT = UNION\n  2.UNIT = TABLE(T)\n");
    sql_graph_free(&cd, g);
}

// The unit tree of SELECT texts as the compiler builds them, before the
// units describe themselves (names as written).
TEST_F(sql_trace, CompiledGraphsPrintTheirUnits)
{
    host.add_table("U", "X INTEGER, Y INTEGER");
    host.add_view("V", "CREATE VIEW V (P) AS SELECT A FROM T WHERE A > 0");
    // T.B does not match the alias X: a hidden column goes in front, and
    // the position item moves up by one.
    const char* cases[][2] = {
        {"SELECT A AS X, B FROM T WHERE A = 1 ORDER BY T.B DESC, 1",
         "1.UNIT = ORDER 1 DESC,2\n"
         "  2.UNIT = JOIN T.B,A,B FROM T WHERE A = 1.\n"
         "    3.UNIT = TABLE(T)\n"},
        {"SELECT P FROM V, U WHERE P = X",
         "1.UNIT = OPT\n"
         "  2.UNIT = JOIN P FROM V,U WHERE P = X\n"
         "    3.UNIT = JOIN (P) = A FROM T WHERE A > 0.\n"
         "      4.UNIT = TABLE(T)\n"
         "    5.UNIT = TABLE(U)\n"
         "  6.UNIT = JOIN P FROM V,U WHERE P = X\n"
         "    7.UNIT = JOIN (P) = A FROM T WHERE A > 0.\n"
         "      8.UNIT = TABLE(T)\n"
         "    9.UNIT = TABLE(U)\n"},
        {"SELECT A FROM T UNION SELECT X FROM U",
         "1.UNIT = DIST\n"
         "  2.UNIT = UNION\n"
         "    3.UNIT = JOIN A FROM T\n"
         "      4.UNIT = TABLE(T)\n"
         "    5.UNIT = JOIN X FROM U\n"
         "      6.UNIT = TABLE(U)\n"},
        {"SELECT A FROM T EXCEPT SELECT X FROM U",
         "1.UNIT = JOIN * FROM <set table> EXCEPT <set table> ON <equal rows>\n"
         "  2.UNIT = JOIN A FROM T\n"
         "    3.UNIT = TABLE(T)\n"
         "  4.UNIT = JOIN X FROM U\n"
         "    5.UNIT = TABLE(U)\n"},
        {"SELECT * FROM T LEFT JOIN U ON A = X",
         "1.UNIT = JOIN * FROM T LEFT OUTER JOIN U ON A = X\n"
         "  2.UNIT = TABLE(T)\n"
         "  3.UNIT = TABLE(U)\n"},
    };
    for (const auto& c : cases) {
        long np = 0;
        sql_typedval_t* params = nullptr;
        sql_parsetree_t* tree = sql_parse(&cd, c[0], &np, &params);
        ASSERT_NE(tree, nullptr) << c[0];
        sql_free(&cd, params);
        // Only the struct is copied. Its pointers still lead into the tree, so the tree is freed
        // after the graph.
        sql_queryexpr_t q = tree->u.select;
        sql_graph_t* g = sql_graph_create(&cd, SQL_GRAPH_QUERY, 0, &q, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(g, nullptr) << c[0] << ": " << host.errtext();
        // Drops the lines of the case before, so the comparison covers this tree alone.
        host.printlines.clear();
        sql_unit_printtree(&cd, 1, nullptr, g);
        // In the second case the OPT unit holds two alternatives of the same join, each with
        // inputs of its own. The numbering runs on through both, 2 to 5 and then 6 to 9.
        EXPECT_EQ(printed(), c[1]) << c[0];
        sql_graph_free(&cd, g);
        sql_parsetree_free(&cd, tree);
    }
}

}  // namespace

}  // namespace int01inf_test
