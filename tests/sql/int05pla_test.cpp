// Tests of the EXPLAIN unit (int05pla): EXPLAIN PLAN FOR queries and data
// changes on the test host, the six result columns, unit ids and parents,
// the access-plan text in 50-character pieces with quotes doubled, the
// join order of a three-table join, reading backwards, counting, and an
// OPT unit passed through in a hand-built graph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int05pla.h"
#include "sql_query.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int05pla_test {

namespace {

class sql_explainunit : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    long live0 = host.liveblocks;
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B VARCHAR(10)");
    sql_testhost_table* u = host.add_table("U", "X INTEGER, Y INTEGER");
    sql_testhost_table* v = host.add_table("V", "P INTEGER");

    void SetUp() override
    {
        host.add_row(t, {"1", "'a'"});
        host.add_row(u, {"1", "2"});
        host.add_row(v, {"1"});
    }

    void TearDown() override
    {
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    // The value of column c of a row text "1,2,0,..." (texts hold no comma
    // in these tests).
    static std::string col(const std::string& row, int c)
    {
        std::size_t at = 0;
        for (int i = 0; i < c; i++)
            at = row.find(',', at) + 1;
        std::size_t end = row.find(',', at);
        return row.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
};

TEST_F(sql_explainunit, OneTableSelectGivesSixColumnsAndItsRows)
{
    t->plantext = "FULL SCAN";
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("EXPLAIN PLAN FOR SELECT A FROM T WHERE A = 1")) << q.errtext();
    EXPECT_EQ(q.colnames(), "ID,UNIT_ID,PAR_ID,JOIN_PATH,UNIT_TYPE,INFO");
    EXPECT_EQ(q.g->root->est.lines, 20u);
    EXPECT_EQ(q.g->root->est.exact, 0u);
    // ID, UNIT_ID, PAR_ID (the EXPLAIN unit has no id), JOIN_PATH (the
    // JOIN's one table), UNIT_TYPE, INFO.
    EXPECT_EQ(q.fetchall(), (std::vector<std::string>{
                                "1,1,0,2,'JOIN UNIT',''",
                                "2,2,1,0,'TABLE UNIT','T'",
                                "3,2,1,0,'','FULL SCAN'",
                            }));
    // A second read gives the same rows.
    EXPECT_EQ(q.fetchall().size(), 3u);
}

TEST_F(sql_explainunit, PlanTextComesInFiftyCharacterPieces)
{
    struct {
        std::string plan;
        std::vector<std::string> pieces;  // the INFO values after the table name
    } cases[] = {
        {"", {}},
        {std::string(50, 'p'), {std::string(50, 'p')}},
        {std::string(51, 'p'), {std::string(50, 'p'), "p"}},
        {std::string(100, 'p'), {std::string(50, 'p'), std::string(50, 'p')}},
        // The cut comes before the quotes are doubled: a quote as the
        // 50th character stays in the first piece, which still fits.
        {std::string(49, 'p') + "'q", {std::string(49, 'p') + "''", "q"}},
        {"INDEX 'K' ON A", {"INDEX ''K'' ON A"}},
    };
    for (const auto& c : cases) {
        t->plantext = c.plan;
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open("EXPLAIN PLAN FOR SELECT A FROM T")) << q.errtext();
        std::vector<std::string> rows = q.fetchall();
        ASSERT_EQ(rows.size(), 2 + c.pieces.size()) << c.plan;
        EXPECT_EQ(col(rows[1], 5), "'T'");
        for (std::size_t k = 0; k < c.pieces.size(); k++) {
            const std::string& r = rows[2 + k];
            EXPECT_EQ(col(r, 0), std::to_string(3 + k));
            EXPECT_EQ(col(r, 1), "2");
            EXPECT_EQ(col(r, 4), "''");
            EXPECT_EQ(col(r, 5), "'" + c.pieces[k] + "'") << c.plan;
        }
    }
}

TEST_F(sql_explainunit, TableNameWithAnApostropheGivesItsOwnName)
{
    host.add_table("O'NEIL", "A INTEGER");
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("EXPLAIN PLAN FOR SELECT A FROM \"O'NEIL\"")) << q.errtext();
    std::vector<std::string> rows = q.fetchall();
    ASSERT_EQ(rows.size(), 3u);
    // The name's text is the quoted identifier; its apostrophe survives.
    EXPECT_EQ(col(rows[1], 5), "'\"O''NEIL\"'");
}

// With the merge alternative the compiled graph has an OPT unit: it gets
// no row of its own, and the rows below report the OPT unit's parent.
TEST_F(sql_explainunit, AnOptUnitOfACompiledJoinGetsNoRow)
{
    ASSERT_EQ(host.sys->optenabled, 1);
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("EXPLAIN PLAN FOR SELECT A FROM T, U WHERE T.A = U.X")) << q.errtext();
    ASSERT_EQ(q.g->root->inputs[0]->type, SQL_UNIT_OPT);
    std::vector<std::string> rows = q.fetchall();
    ASSERT_FALSE(rows.empty());
    for (const std::string& r : rows) {
        EXPECT_EQ(r.find("OPT UNIT"), std::string::npos) << r;
    }
    EXPECT_EQ(col(rows[0], 2), "0") << rows[0];
}

TEST_F(sql_explainunit, ThreeTableJoinListsItsTablesInJoinOrder)
{
    // The plain nested-loop plan: without the merge alternative the graph
    // is one JOIN unit over the three tables.
    host.sys->optenabled = 0;
    // Estimates that make the search put V first and T last.
    t->estlines_kind = 1;
    t->estlines = 1000;
    u->estlines_kind = 1;
    u->estlines = 100;
    v->estlines_kind = 1;
    v->estlines = 2;
    for (auto* tab : {t, u, v})
        tab->plantext = "SCAN " + tab->name;
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("EXPLAIN PLAN FOR SELECT A FROM T, U, V WHERE T.A = U.X AND U.Y = V.P")) << q.errtext();
    std::vector<std::string> rows = q.fetchall();
    ASSERT_EQ(rows.size(), 3u + 3 * 2) << rows[0];
    sql_unit_t* join = q.g->root->inputs[0];
    ASSERT_EQ(join->type, SQL_UNIT_JOIN);
    ASSERT_NE(join->u.join.order, nullptr);
    std::vector<std::string> inorder;
    for (int k = 0; k < 3; k++)
        inorder.push_back(join->inputs[join->u.join.order[k]]->u.tab.tabname->name);
    EXPECT_EQ(inorder, (std::vector<std::string>{"V", "U", "T"}));

    // Three JOIN rows, the method on the first; JOIN_PATH the tables' ids
    // in join order, and the TABLE units follow in that order.
    EXPECT_EQ(col(rows[0], 4), "'JOIN UNIT'");
    EXPECT_EQ(col(rows[0], 5), "'LOOP JOIN'");
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(col(rows[k], 1), "1");
        EXPECT_EQ(col(rows[k], 2), "0");
        EXPECT_EQ(col(rows[k], 3), std::to_string(2 + k)) << k;
        if (k > 0) {
            EXPECT_EQ(col(rows[k], 4), "''");
            EXPECT_EQ(col(rows[k], 5), "''");
        }
        const std::string& first = rows[3 + 2 * k];
        EXPECT_EQ(col(first, 1), std::to_string(2 + k));
        EXPECT_EQ(col(first, 2), "1");
        EXPECT_EQ(col(first, 4), "'TABLE UNIT'");
        EXPECT_EQ(col(first, 5), "'" + inorder[k] + "'");
        EXPECT_EQ(col(rows[4 + 2 * k], 5), "'SCAN " + inorder[k] + "'");
    }
    for (std::size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(col(rows[i], 0), std::to_string(i + 1));
}

TEST_F(sql_explainunit, ReadsBackwardsAndDoesNotCount)
{
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("EXPLAIN PLAN FOR SELECT A FROM T ORDER BY B")) << q.errtext();
    std::vector<std::string> forward = q.fetchall();
    ASSERT_EQ(forward.size(), 4u);
    EXPECT_EQ(col(forward[0], 4), "'ORDER UNIT'");

    std::vector<std::string> backward = q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE);
    ASSERT_EQ(backward.size(), 4u);
    for (std::size_t i = 0; i < backward.size(); i++)
        EXPECT_EQ(backward[i], forward[forward.size() - 1 - i]);

    // REVERSE at the first row is EOT; forward again from there.
    ASSERT_TRUE(q.request(SQL_MSG_FETCHFIRST));
    ASSERT_EQ(q.answer, SQL_MSG_FETCHRES);
    ASSERT_TRUE(q.request(SQL_MSG_REVERSE));
    EXPECT_EQ(q.answer, SQL_MSG_EOT);
    ASSERT_TRUE(q.request(SQL_MSG_FETCH));
    ASSERT_EQ(q.answer, SQL_MSG_FETCHRES);
    EXPECT_EQ(q.rowtext(), forward[0]);

    // After the last row FETCH stays at the end; REVERSE gives the last.
    std::vector<std::string> rest = q.fetchall(SQL_MSG_FETCH, SQL_MSG_FETCH);
    EXPECT_EQ(rest.size(), 3u);
    ASSERT_TRUE(q.request(SQL_MSG_FETCH));
    EXPECT_EQ(q.answer, SQL_MSG_EOT);
    ASSERT_TRUE(q.request(SQL_MSG_REVERSE));
    ASSERT_EQ(q.answer, SQL_MSG_FETCHRES);
    EXPECT_EQ(q.rowtext(), forward.back());

    ASSERT_TRUE(q.request(SQL_MSG_COUNTREQ));
    EXPECT_EQ(q.answer, SQL_MSG_NOCOUNT);

    // A RESET asks for the plan again before the next rows; the ORDER
    // unit has given back its array there, which its row tells.
    ASSERT_TRUE(q.request(SQL_MSG_RESET));
    std::vector<std::string> again = q.fetchall();
    ASSERT_EQ(again.size(), forward.size());
    EXPECT_EQ(col(again[0], 5), "'NO ORDERING REQUIRED'");
    for (std::size_t i = 1; i < again.size(); i++)
        EXPECT_EQ(again[i], forward[i]);
}

TEST_F(sql_explainunit, DataChangesAndOtherUnits)
{
    struct {
        const char* sql;
        std::vector<std::string> types;  // UNIT_TYPE and INFO of each row, "/" between
    } cases[] = {
        {"EXPLAIN PLAN FOR UPDATE T SET A = 2 WHERE B = 'a'",
         {"'JOIN UNIT'/''", "'TABLE UNIT'/'T'", "''/'FULL SCAN'"}},
        {"EXPLAIN PLAN FOR DELETE FROM U WHERE X = 1", {"'JOIN UNIT'/''", "'TABLE UNIT'/'U'", "''/'FULL SCAN'"}},
        // The source query of the INSERT is explained.
        {"EXPLAIN PLAN FOR INSERT INTO T (A) SELECT X FROM U",
         {"'JOIN UNIT'/''", "'TABLE UNIT'/'U'", "''/'FULL SCAN'"}},
        // The ORDER units as their estimates left them.
        {"EXPLAIN PLAN FOR SELECT DISTINCT P FROM V",
         {"'ORDER UNIT'/'NO PARTIAL SORT'", "'JOIN UNIT'/''", "'TABLE UNIT'/'V'", "''/'FULL SCAN'"}},
        {"EXPLAIN PLAN FOR SELECT DISTINCT A FROM T",
         {"'ORDER UNIT'/'FIELD 1 USED AS PARTIAL ORDER'", "'JOIN UNIT'/''", "'TABLE UNIT'/'T'",
          "''/'FULL SCAN'"}},
        {"EXPLAIN PLAN FOR SELECT A, B FROM T ORDER BY A, B",
         {"'ORDER UNIT'/'1 FIELDS USED AS PARTIAL ORDER'", "'JOIN UNIT'/''", "'TABLE UNIT'/'T'",
          "''/'FULL SCAN'"}},
        {"EXPLAIN PLAN FOR SELECT A FROM T UNION ALL SELECT X FROM U",
         {"'UNION UNIT'/''", "'JOIN UNIT'/''", "'TABLE UNIT'/'T'", "''/'FULL SCAN'", "'JOIN UNIT'/''",
          "'TABLE UNIT'/'U'", "''/'FULL SCAN'"}},
    };
    t->norderby = 1;  // the access path delivers the first ORDER BY column
    for (const auto& c : cases) {
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open(c.sql)) << c.sql << ": " << q.errtext();
        EXPECT_EQ(q.colnames(), "ID,UNIT_ID,PAR_ID,JOIN_PATH,UNIT_TYPE,INFO");
        std::vector<std::string> got;
        for (const std::string& r : q.fetchall())
            got.push_back(col(r, 4) + "/" + col(r, 5));
        EXPECT_EQ(got, c.types) << c.sql;
    }
    host.external_sort = true;
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("EXPLAIN PLAN FOR SELECT P FROM V ORDER BY P")) << q.errtext();
    EXPECT_EQ(col(q.fetchall().at(0), 5), "'EXTERNAL SORT'");
    // A data change explained changes nothing.
    EXPECT_EQ(t->rows.size(), 1u);
}

TEST_F(sql_explainunit, UnitsBelowJoinsAndUnionsReportTheirParents)
{
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("EXPLAIN PLAN FOR SELECT A FROM T UNION ALL SELECT X FROM U")) << q.errtext();
    // UNION 1 at the top, JOIN 2 and TABLE 3, JOIN 4 and TABLE 5.
    std::vector<std::string> ids;
    for (const std::string& r : q.fetchall())
        ids.push_back(col(r, 1) + "<" + col(r, 2));
    EXPECT_EQ(ids, (std::vector<std::string>{"1<0", "2<1", "3<2", "3<2", "4<1", "5<4", "5<4"}));
}

TEST_F(sql_explainunit, AnUnknownNameFailsThePrepare)
{
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.compile("EXPLAIN PLAN FOR SELECT Z FROM T"));
    EXPECT_FALSE(q.prepare());
    EXPECT_EQ(q.error, 13);
    EXPECT_EQ(host.sys->errtext != nullptr ? std::string(host.sys->errtext) : "", "illegal column name 'Z'");
}

// Hand-built graphs: OPT units are made by the compiler only with its
// switch on, and merge joins only below them.  The walk passes an OPT unit
// through to the input it chose (input 0 here); it takes no id and the
// units below it report the OPT unit's parent.
class sql_explainhand : public sql_explainunit {
protected:
    sql_graph_t* g = nullptr;
    sql_unit_t* e = nullptr;
    sql_unit_t* order = nullptr;
    sql_unit_t* join = nullptr;

    // EXPLAIN, DIST, OPT over (JOIN over T and U, TABLE V); the JOIN reads
    // U first.
    void SetUp() override
    {
        sql_explainunit::SetUp();
        g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
        e = sql_unit_create(&cd, g, SQL_UNIT_EXPLAIN, nullptr, 0, 1);
        g->root = e;
        order = sql_unit_createorder(&cd, g, e, 0, nullptr, SQL_ORDER_DIST);
        e->inputs[0] = order;
        sql_unit_t* opt = sql_unit_create(&cd, g, SQL_UNIT_OPT, order, 0, 2);
        order->inputs[0] = opt;
        join = sql_unit_createjoin(&cd, g, opt, 0, 2, nullptr, nullptr);
        opt->inputs[0] = join;
        sql_unit_t* tt = sql_test_tableunit(&cd, g, "T", join, 0);
        sql_test_tableunit(&cd, g, "U", join, 1);
        sql_test_tableunit(&cd, g, "V", opt, 1);
        join->u.join.order = sql_intarr_alloc(&cd, 2);
        join->u.join.order[0] = 1;
        join->u.join.order[1] = 0;
        // The EXPLAIN unit builds its row type when its input has described.
        auto* dr = static_cast<sql_descrres_t*>(sql_alloc(&cd, sizeof(sql_descrres_t)));
        *dr = sql_descrres_t{tt->rowtype, nullptr, nullptr};
        sql_msg_post(&cd, g, 0, e, SQL_MSG_DESCRRES, dr);
        std::vector<int> answers;
        ASSERT_TRUE(sql_test_run(&cd, g, &answers));
        ASSERT_EQ(answers, std::vector<int>{SQL_MSG_DESCRRES});
        sql_descrres_free(&cd, static_cast<sql_descrres_t*>(g->respayload));
        g->respayload = nullptr;
        ASSERT_TRUE(sql_explain_rows(&cd, e, 1, 0));
    }

    void TearDown() override
    {
        sql_graph_free(&cd, g);
        sql_explainunit::TearDown();
    }

    std::string currowtext()
    {
        std::string s;
        for (int c = 0; c < 6; c++) {
            rs_atype_t* at = sql_dmf_ttype_coltype(&cd, e->rowtype, c);
            char* text = host.dmf.aval_totext(host.cd, at, sql_dmf_tval_aval(&cd, e->rowtype, e->currow, c));
            s += (c > 0 ? "," : "") + std::string(text);
            sql_free(&cd, text);
        }
        return s;
    }

    // Every row from the first.
    std::vector<std::string> rows()
    {
        e->u.explain.pos = 0;
        sql_unit_freerow(&cd, e);
        std::vector<std::string> res;
        for (;;) {
            EXPECT_TRUE(sql_explain_rows(&cd, e, 0, 0));
            if (e->currow == nullptr)
                break;
            res.push_back(currowtext());
        }
        return res;
    }
};

TEST_F(sql_explainhand, OptUnitIsPassedThrough)
{
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "1,1,0,0,'ORDER UNIT','NO ORDERING REQUIRED'",
                          "2,2,1,3,'JOIN UNIT','LOOP JOIN'",
                          "3,2,1,4,'',''",
                          "4,3,2,0,'TABLE UNIT','U'",
                          "5,3,2,0,'','FULL SCAN'",
                          "6,4,2,0,'TABLE UNIT','T'",
                          "7,4,2,0,'','FULL SCAN'",
                      }));
    // Backwards from the end, and nothing before the first row.
    ASSERT_TRUE(sql_explain_rows(&cd, e, 0, 1));
    ASSERT_NE(e->currow, nullptr);
    EXPECT_EQ(currowtext().substr(0, 2), "7,");
    for (int i = 0; i < 7; i++)
        ASSERT_TRUE(sql_explain_rows(&cd, e, 0, 1));
    EXPECT_EQ(e->currow, nullptr);
    EXPECT_EQ(e->u.explain.pos, 0);
    ASSERT_TRUE(sql_explain_rows(&cd, e, 0, 1));
    EXPECT_EQ(e->currow, nullptr);
}

TEST_F(sql_explainhand, UnexpectedMessagesAreInternalErrors)
{
    host.throw_internalerror = false;
    for (int type : {SQL_MSG_PARTYPE, SQL_MSG_PAR, SQL_MSG_FETCHRES, SQL_MSG_EOT, SQL_MSG_COUNT, SQL_MSG_NOCOUNT,
                     SQL_MSG_INSERT, SQL_MSG_DELETEACK, SQL_MSG_UPDATEFAIL, SQL_MSG_CONTINUE}) {
        host.internalerrors.clear();
        sql_msg_post(&cd, g, SQL_PORT_PARENT, e, type, nullptr);
        EXPECT_TRUE(sql_test_run(&cd, g));
        ASSERT_EQ(host.internalerrors.size(), 1u) << sql_msg_name(type);
        EXPECT_EQ(host.internalerrors[0].first, "int05pla");
    }
}

TEST_F(sql_explainhand, InfoFollowsTheUnitsState)
{
    sql_orderpart_t* o = &order->u.order;
    sql_joinpart_t* j = &join->u.join;
    rs_tval_t* dummyrow[1] = {nullptr};
    auto* dummysort = reinterpret_cast<xs_sort_t*>(&dummyrow);
    struct {
        bool sort, array;
        int mode, ordered, prefix;
        const char* order;
        bool merge2, merge3;
        const char* join;
    } cases[] = {
        {true, false, SQL_ORDER_DIST, 0, 0, "'EXTERNAL SORT'", false, false, "'LOOP JOIN'"},
        {false, false, SQL_ORDER_DIST, 2, 1, "'NO ORDERING REQUIRED'", true, false, "'MERGE JOIN'"},
        {false, true, SQL_ORDER_DIST, 0, 1, "'NO PARTIAL SORT'", true, true, "'3-MERGE JOIN'"},
        {false, true, SQL_ORDER_DIST, 2, 1, "'FIELD 1 USED AS PARTIAL ORDER'", false, false, "'LOOP JOIN'"},
        {false, true, SQL_ORDER_AGGR + 1, 2, 3, "'FIELD 3 USED AS PARTIAL ORDER'", false, false, "'LOOP JOIN'"},
        {false, true, SQL_ORDER_SORT, 2, 1, "'2 FIELDS USED AS PARTIAL ORDER'", false, false, "'LOOP JOIN'"},
    };
    for (const auto& c : cases) {
        // The fields are only read; they are cleared again before the
        // graph is freed.
        o->sort = c.sort ? dummysort : nullptr;
        o->rows = c.array ? dummyrow : nullptr;
        o->mode = c.mode;
        o->ordered = c.ordered;
        o->prefix = c.prefix;
        j->merge2 = c.merge2 ? sql_ptrarr_new<sql_colequal_t>(&cd) : nullptr;
        j->merge3 = c.merge3 ? sql_ptrarr_new<sql_colequal_t>(&cd) : nullptr;
        std::vector<std::string> r = rows();
        o->sort = nullptr;
        o->rows = nullptr;
        sql_ptrarr_freeall(&cd, j->merge2);
        sql_ptrarr_freeall(&cd, j->merge3);
        j->merge2 = j->merge3 = nullptr;
        ASSERT_EQ(r.size(), 7u);
        EXPECT_EQ(col(r[0], 5), c.order) << c.order;
        EXPECT_EQ(col(r[1], 5), c.join) << c.join;
        EXPECT_EQ(col(r[2], 5), "''");
    }
}

}  // namespace

}  // namespace int05pla_test
