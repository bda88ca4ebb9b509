// Tests of the unit and graph records (int03gra): constructors, an ORDER
// unit put between a unit and its input, freeing of hand-built graphs with
// every part owned (allocator balanced), an unknown unit type; and the
// list records of the compiler (int04exp): column references, FROM items,
// order lists, subquery numbering, ROWNUM replacement, select-list
// warnings.
#include <gtest/gtest.h>

#include <string>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int02lex.h"
#include "sql/int03gra.h"
#include "sql/int04exe.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "sql_resolved.h"
#include "sql_unitgraph.h"
#include "sql_testhost.h"

namespace int03gra_units_test {

namespace {

// Builds unit graphs and compiler lists by hand, checks their links, numbers and texts, and
// releases them through the module's own free calls. The graph tests create units with the
// constructors, set the parent's input slots themselves and hand the finished graph to
// sql_graph_free. The list tests free each copy and array on its own, which shows who owns what.
// The fixture counts the host's live blocks before a test and again in TearDown, so a lost block
// fails a test whose other checks all pass.
class sql_graphunits : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    // Members are initialised in this order: the count is taken once the context exists and before
    // T is added. T still exists at tear-down, so its storage must not show up in this count.
    long live0 = host.liveblocks;
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B INTEGER");

    void TearDown() override { EXPECT_EQ(host.liveblocks, live0) << "interpreter memory left allocated"; }

    // A one-item list that the receiving unit or message then owns. The item has no column
    // reference, so pos alone names the column, counted from 0: order1(1, 1) is B descending.
    sql_orderitem_t** order1(long pos, long desc)
    {
        return sql_ptrarr_new1(&cd, sql_orderitem_new(&cd, nullptr, pos, desc));
    }

    // A TABLE unit over T with a handle, a cursor, a row type, a CHECK, a
    // condition, an order list and projection flags.
    sql_unit_t* tableunit(sql_graph_t* g, sql_unit_t* parent, int index)
    {
        sql_unit_t* u = sql_test_tableunit(&cd, g, "T", parent, index);
        sql_tabpart_t* p = &u->u.tab;
        // c goes away when this function returns, so the unit needs copies. It gets two, because
        // check and cond are separate owned parts and one shared tree would be freed twice.
        sql_resolved c(host, &cd, "WHERE A > 1", {"T"});
        p->check = sql_cond_copy(&cd, c.where);
        p->cond = sql_cond_copy(&cd, c.where);
        p->order = order1(1, 1);
        p->project = sql_intarr_zalloc(&cd, 2);
        return u;
    }
};

TEST_F(sql_graphunits, ConstructorsSetTheCommonWords)
{
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_UPDATE);
    EXPECT_EQ(g->stmttype, SQL_GRAPH_UPDATE);
    // An empty queue has its tail pointing at the head pointer itself, so the first append needs
    // no special case.
    EXPECT_EQ(g->qtail, &g->qhead);
    EXPECT_EQ(g->restype, 0);
    sql_unit_t* j = sql_unit_createjoin(&cd, g, nullptr, 0, 2, nullptr, nullptr);
    g->root = j;
    sql_unit_t* t0 = sql_unit_create(&cd, g, SQL_UNIT_TABLE, j, 0, 0);
    sql_unit_t* o = sql_unit_createorder(&cd, g, j, 1, nullptr, SQL_ORDER_DIST);
    // The children already know their parent and index from the constructor calls; the way down
    // from the parent is set by hand here.
    j->inputs[0] = t0;
    j->inputs[1] = o;
    EXPECT_EQ(j->no, 1);
    EXPECT_EQ(t0->no, 2);
    EXPECT_EQ(o->no, 3);
    EXPECT_EQ(g->nunits, 3);
    // New units go in at the head of the list, so it runs 3, 2, 1 while the numbers follow
    // creation.
    EXPECT_EQ(g->units, o);
    EXPECT_EQ(o->next, t0);
    EXPECT_EQ(t0->next, j);
    EXPECT_EQ(j->u.join.ntables, 2);
    EXPECT_EQ(j->u.join.insubq, -1);
    EXPECT_EQ(j->u.join.scalarsubq, -1);
    EXPECT_EQ(j->u.join.subq.firstinput, 2);
    EXPECT_EQ(t0->inputs, nullptr);
    EXPECT_EQ(o->ninputs, 1);
    EXPECT_EQ(o->inputs[0], nullptr);
    ASSERT_NE(o->u.order.order, nullptr);
    EXPECT_EQ(o->u.order.order[0], nullptr) << "an ORDER unit without a list gets an empty one";
    EXPECT_EQ(o->parent, j);
    EXPECT_EQ(o->index, 1);
    // The union's two inputs are never filled in and t0 has no table handle, so the free below
    // must also cope with half-built units.
    sql_unit_t* un = sql_unit_createunion(&cd, g, o, 0);
    o->inputs[0] = un;
    EXPECT_EQ(un->ninputs, 2);
    EXPECT_EQ(un->type, SQL_UNIT_UNION);
    sql_graph_free(&cd, g);
}

TEST_F(sql_graphunits, FreeingReleasesEveryPartAndHostObject)
{
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
    sql_unit_t* e = sql_unit_create(&cd, g, SQL_UNIT_EXPLAIN, nullptr, 0, 1);
    g->root = e;
    sql_unit_t* o = sql_unit_createorder(&cd, g, e, 0, order1(0, 0), SQL_ORDER_SORT);
    e->inputs[0] = o;
    sql_resolved q(host, &cd, "SELECT A, B FROM T WHERE A = 1");
    sql_unit_t* j = sql_unit_createjoin(&cd, g, o, 0, 1, sql_cond_copy(&cd, q.where),
                                        sql_itemlist_copy(&cd, q.select));
    o->inputs[0] = j;
    j->u.join.viewcols = sql_ptrarr_new1(&cd, sql_strdup(&cd, "X"));
    j->u.join.from = sql_ptrarr_new1(&cd, sql_fromitem_new(&cd, sql_tabname_new(&cd, "T", nullptr, nullptr)));
    // One table takes two slots, because slot 0 does not belong to an input. The slots are left
    // unset, so the free may not rely on what they hold.
    j->u.join.rowtypes = static_cast<rs_ttype_t**>(sql_alloc(&cd, 2 * sizeof(rs_ttype_t*)));
    j->u.join.rows = static_cast<rs_tval_t**>(sql_alloc(&cd, 2 * sizeof(rs_tval_t*)));
    j->u.join.subq.states = sql_intarr_zalloc(&cd, 1);
    auto* ref = static_cast<sql_outerref_t*>(sql_alloc(&cd, sizeof(sql_outerref_t)));
    *ref = sql_outerref_t{1, 0, 0, 0, sql_expr_newcolumn(&cd, 1, 0)};
    j->u.join.subq.outer = sql_ptrarr_new1(&cd, ref);
    sql_unit_t* tu = tableunit(g, j, 0);
    j->inputs[0] = tu;
    // Rows and row types held by the units go back to the host.
    host.add_row(t, {"1", "2"});
    // Both units now hold T's row type, and each has to give back its own hold.
    j->rowtype = sql_dmf_ttype_link(&cd, tu->rowtype);
    j->currow = sql_dmf_tval_copy(&cd, tu->rowtype, t->rows[0]);
    e->u.explain.coltypes[0] = sql_dmf_atype_copy(&cd, sql_dmf_ttype_coltype(&cd, tu->rowtype, 0));
    e->u.explain.buffer = sql_strdup(&cd, "plan");
    sql_graph_free(&cd, g);
    // Exactly one call each: none would be a leak, two a double free.
    EXPECT_EQ(host.count_calls(52), 1) << "the TABLE unit's cursor is freed";
    EXPECT_EQ(host.count_calls(46), 1) << "the TABLE unit's handle is freed";
}

TEST_F(sql_graphunits, FreeingAGraphFreesItsQueuedMessagesWithTheirPayloads)
{
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
    // g->root stays unset and the unit has no parent, so it can be freed just by way of the
    // graph's list of units, not by a walk from the root.
    sql_unit_t* tu = tableunit(g, nullptr, 0);
    int* n = sql_intarr_alloc(&cd, 1);
    *n = 5;
    // Nothing runs the queue, so the messages are still waiting when the graph is freed. Their
    // payloads differ in kind (a plain array, a list of items, none), and each kind needs its own
    // way of freeing.
    sql_msg_toroot(&cd, g, SQL_MSG_OPTN, n);
    sql_msg_toroot(&cd, g, SQL_MSG_ORDER, order1(0, 1));
    sql_msg_post(&cd, g, -2, tu, SQL_MSG_FETCH, nullptr);
    ASSERT_NE(g->qhead, nullptr);
    sql_graph_free(&cd, g);
}

TEST_F(sql_graphunits, AnUnknownUnitTypeIsAnInternalErrorAndTheRestIsFreed)
{
    // By default the host throws on an internal error, which would leave sql_graph_free halfway.
    // Here it records the error and returns, so the rest can be freed.
    host.throw_internalerror = false;
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
    sql_unit_t* o = sql_unit_createorder(&cd, g, nullptr, 0, order1(0, 0), SQL_ORDER_SORT);
    // The bad unit sits in the middle of the list of units: the TABLE unit made after it comes
    // before it, and o comes after it. Freeing has to carry on past the error to reach o.
    sql_unit_t* bad = sql_unit_create(&cd, g, 7, o, 0, 0);
    o->inputs[0] = bad;
    tableunit(g, nullptr, 0);
    g->root = o;
    sql_graph_free(&cd, g);
    ASSERT_EQ(host.internalerrors.size(), 1u);
    EXPECT_EQ(host.internalerrors[0].first, "int03gra");
}

TEST_F(sql_graphunits, InsertOrderPutsAnOrderUnitBetweenAUnitAndItsInput)
{
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
    sql_unit_t* j = sql_unit_createjoin(&cd, g, nullptr, 0, 2, nullptr, nullptr);
    g->root = j;
    sql_unit_t* t0 = tableunit(g, j, 0);
    sql_unit_t* t1 = tableunit(g, j, 1);
    j->inputs[0] = t0;
    j->inputs[1] = t1;
    t1->est = sql_est_t{7, 1, 500, 100, 0, 0};
    // The context names j as the current unit, and 1 is the input slot to split. T's unit moves
    // from slot 1 of j to slot 0 of the new unit, which takes over its column count and estimate
    // (7, 1 and 500 are checked below).
    sql_msgctx_t mctx{&cd, g, j};
    sql_unit_t* o = sql_unit_insertorder(&mctx, 1, order1(1, 0), SQL_ORDER_SORT);
    EXPECT_EQ(j->inputs[1], o);
    EXPECT_EQ(o->parent, j);
    EXPECT_EQ(o->index, 1);
    EXPECT_EQ(o->inputs[0], t1);
    EXPECT_EQ(t1->parent, o);
    EXPECT_EQ(t1->index, 0);
    EXPECT_EQ(o->ncols, 2);
    EXPECT_NE(o->rowtype, nullptr);
    EXPECT_EQ(o->est.lines, 7u);
    EXPECT_EQ(o->est.c0, 500u);
    EXPECT_EQ(o->est.exact, 1u);
    EXPECT_EQ(o->no, 4);
    EXPECT_EQ(j->inputs[0], t0) << "the other input stays";
    sql_graph_free(&cd, g);
}

// ---------------------------------------------------------------- list records

TEST_F(sql_graphunits, ColumnReferencesCompareAndPrint)
{
    sql_tabname_t* s = sql_tabname_new(&cd, "T", "S", nullptr);
    // These stack records borrow their names and s, so they must not go to sql_colref_free. The
    // heap copy c has its own table name, which is why s is still freed separately at the end.
    sql_colref_t a{const_cast<char*>("A"), nullptr};
    sql_colref_t ta{const_cast<char*>("A"), s};
    sql_colref_t b{const_cast<char*>("B"), nullptr};
    sql_colref_t none{nullptr, nullptr};
    EXPECT_TRUE(sql_colref_equal(&a, &a));
    EXPECT_FALSE(sql_colref_equal(&a, &ta));
    EXPECT_FALSE(sql_colref_equal(&a, &b));
    EXPECT_TRUE(sql_colref_equal(&none, &none)) << "two NULL names are equal";
    sql_colref_t* c = sql_colref_copy(&cd, &ta);
    EXPECT_TRUE(sql_colref_equal(c, &ta));
    EXPECT_EQ(sql_colref_copy(&cd, nullptr), nullptr);
    char* text = sql_colref_text(&cd, c);
    // The text puts the schema first, although sql_tabname_new takes the table name before it.
    EXPECT_STREQ(text, "S.T.A");
    sql_free(&cd, text);
    text = sql_colref_text(&cd, &a);
    EXPECT_STREQ(text, "A");
    sql_free(&cd, text);
    sql_colref_free(&cd, c);
    sql_tabname_free(&cd, s);
}

TEST_F(sql_graphunits, FromListsCountJoinedItemsTwice)
{
    sql_fromitem_t* f1 = sql_fromitem_new(&cd, sql_tabname_new(&cd, "T", nullptr, nullptr));
    sql_fromitem_t* f2 = sql_fromitem_new(&cd, sql_tabname_new(&cd, "U", nullptr, nullptr));
    f2->right = sql_tabname_new(&cd, "V", nullptr, nullptr);
    f2->joinkind = 1;
    sql_resolved c(host, &cd, "WHERE A = B", {"T"});
    f2->on = sql_cond_copy(&cd, c.where);
    sql_fromitem_t** from = sql_ptrarr_new1(&cd, f1);
    sql_ptrarr_append(&cd, &from, sql_fromitem_copy(&cd, f2));
    // Freeing the original before the list is read shows that the appended copy shares nothing
    // with it.
    sql_fromitem_free(&cd, f2);
    sql_tabname_t** names = nullptr;
    EXPECT_EQ(sql_fromlist_tabnames(&cd, from, &names), 3);
    ASSERT_EQ(sql_ptrarr_len(names), 3u);
    EXPECT_STREQ(names[0]->name, "T");
    EXPECT_STREQ(names[1]->name, "U");
    EXPECT_STREQ(names[2]->name, "V");
    EXPECT_EQ(from[1]->joinkind, 1);
    EXPECT_NE(from[1]->on, nullptr);
    EXPECT_EQ(sql_fromlist_tabnames(&cd, from, nullptr), 3);
    EXPECT_EQ(sql_fromlist_tabnames(&cd, nullptr, nullptr), 0);
    // Just the array is freed: the names in it still belong to the FROM items, which the next line
    // frees.
    sql_free(&cd, names);
    sql_ptrarr_free(&cd, from, sql_fromitem_free);
}

TEST_F(sql_graphunits, OrderListsCompareByPositionAndDirectionOnly)
{
    sql_colref_t a{const_cast<char*>("A"), nullptr};
    sql_orderitem_t** l1 = sql_ptrarr_new1(&cd, sql_orderitem_new(&cd, &a, 0, 0));
    sql_ptrarr_append(&cd, &l1, sql_orderitem_new(&cd, nullptr, 2, 1));
    sql_orderitem_t** l2 = sql_orderlist_copy(&cd, l1);
    EXPECT_TRUE(sql_orderlist_equal(l1, l2));
    ASSERT_NE(l2[0]->colref, nullptr);
    EXPECT_NE(l2[0]->colref, l1[0]->colref) << "a copy owns its column reference";
    sql_colref_free(&cd, l2[0]->colref);
    // Without this the list free at the end would release the reference a second time.
    l2[0]->colref = nullptr;
    EXPECT_TRUE(sql_orderlist_equal(l1, l2)) << "column references are not compared";
    l2[1]->desc = 0;
    EXPECT_FALSE(sql_orderlist_equal(l1, l2));
    // l3 equals the first item of l1 and then ends, so a matching prefix is not enough.
    sql_orderitem_t** l3 = sql_ptrarr_new1(&cd, sql_orderitem_copy(&cd, l1[0]));
    EXPECT_FALSE(sql_orderlist_equal(l1, l3));
    EXPECT_TRUE(sql_orderlist_equal(nullptr, nullptr));
    EXPECT_EQ(sql_orderlist_copy(&cd, nullptr), nullptr);
    sql_orderlist_free(&cd, l1);
    sql_orderlist_free(&cd, l2);
    sql_orderlist_free(&cd, l3);
}

TEST_F(sql_graphunits, SubqueriesAreNumberedInWalkOrderAlsoInsideCase)
{
    host.add_table("U", "X INTEGER");
    long nparams = 0;
    sql_typedval_t* params = nullptr;
    sql_parsetree_t* tree = sql_parse(
        &cd,
        "SELECT (SELECT X FROM U) + 1, CASE WHEN A = (SELECT X FROM U) THEN (SELECT X FROM U) END FROM T",
        &nparams, &params);
    ASSERT_NE(tree, nullptr) << host.errtext();
    sql_free(&cd, params);
    sql_item_t* list = tree->u.select.spec.select;
    sql_expr_t** arr = nullptr;
    // The counter is read and written: from 5 the three subqueries get 5, 6 and 7, and it is left
    // at 8 for the next list.
    long counter = 5;
    sql_itemlist_numbersubq(&cd, list, &arr, &counter);
    ASSERT_EQ(sql_ptrarr_len(arr), 3u);
    EXPECT_EQ(counter, 8);
    for (long i = 0; i < 3; i++) {
        EXPECT_EQ(arr[i]->kind, SQL_EXPR_SUBQUERY);
        EXPECT_EQ(arr[i]->subqno, 5 + i);
    }
    EXPECT_TRUE(sql_expr_contains(&cd, list->expr, arr[0]));
    EXPECT_FALSE(sql_expr_contains(&cd, list->expr, arr[1]));
    EXPECT_TRUE(sql_expr_contains(&cd, list->next->expr, arr[1])) << "inside a WHEN condition";
    EXPECT_TRUE(sql_expr_contains(&cd, list->next->expr, arr[2]));
    // The array borrows its nodes from the tree, which frees them itself.
    sql_free(&cd, arr);
    sql_parsetree_free(&cd, tree);
}

TEST_F(sql_graphunits, RownumBecomesAColumnAlsoInsideCase)
{
    sql_resolved q(host, &cd, "SELECT ROWNUM + CASE WHEN ROWNUM > 1 THEN ROWNUM ELSE ROWNUM - 1 END FROM T");
    ASSERT_TRUE(q.ok) << host.errtext();
    // The nodes change in place. All four ROWNUMs, one before the CASE and one each in WHEN, THEN
    // and ELSE, become column 3 of input 2, printed as (2;3).
    sql_expr_rownumtocol(&cd, q.select->expr, 2, 3);
    EXPECT_EQ(q.text(q.select->expr), "(2;3)+CASE WHEN (2;3) > 1 THEN (2;3) ELSE (2;3)-1 END");
    EXPECT_FALSE(sql_expr_find(&cd, q.select->expr, 0, SQL_EXPR_ROWNUM));
}

TEST_F(sql_graphunits, SelectListWarningsComeOnceEach)
{
    // In these cases 14 comes with a column alias and 17 with T.*, while a plain * gives neither.
    // The last case puts T.* first and still expects 14 before 17, so the order does not follow
    // the list.
    struct {
        const char* list;
        std::vector<int> warnings;
    } cases[] = {
        {"A, B", {}},
        {"A AS X, B AS Y", {14}},
        {"T.*, T.*", {17}},
        {"*, A X", {14}},
        {"T.*, B Y", {14, 17}},
    };
    for (const auto& c : cases) {
        host.warnings.clear();
        sql_resolved q(host, &cd, std::string("SELECT ") + c.list + " FROM T");
        ASSERT_TRUE(q.parsed) << c.list;
        // Parsing and resolving may warn too; what they left is dropped so that got holds the
        // warnings of the call under test.
        host.warnings.clear();
        sql_selectlist_warn(&cd, q.select);
        std::vector<int> got;
        for (auto& w : host.warnings)
            got.push_back(w.first);
        EXPECT_EQ(got, c.warnings) << c.list;
    }
}

}  // namespace

}  // namespace int03gra_units_test
