// Tests of the JOIN unit (int05joi): SQL texts run through the compiler and
// the executor on the test host; the description (row types, star lists,
// errors, LEFT JOIN and view rewrites) and the delivered rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sql/int05joi.h"
#include "sql_query.h"
#include "sql_testhost.h"

namespace int05joi_test {

namespace {

// Each test gets a fresh host and context, three small tables that share the column K, and a
// memory check at the end. Members are initialised in the order they stand here, so host has to
// come first: cd, live0 and the tables are all built from it.
class sql_joinunit : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    // The baseline for TearDown is taken after the context exists and before the tables are added,
    // so blocks still counted from either the tables or a test's queries would show up as a
    // difference.
    long live0 = host.liveblocks;
    sql_testhost_table* a = host.add_table("A", "K INTEGER, X INTEGER", "", true);
    sql_testhost_table* b = host.add_table("B", "K INTEGER, Y INTEGER");
    sql_testhost_table* c = host.add_table("C", "K INTEGER, Z INTEGER");

    // The keys are chosen for the joins: K = 1 has one row in A, two in B and one in C; K = 2 is
    // in A alone; K = 3 is in all three tables. An inner join on K therefore gives three rows, and
    // a LEFT JOIN from A has one row without a partner.
    void SetUp() override
    {
        for (auto r : {std::vector<std::string>{"1", "10"}, {"2", "20"}, {"3", "30"}})
            host.add_row(a, r);
        for (auto r : {std::vector<std::string>{"1", "100"}, {"1", "101"}, {"3", "300"}})
            host.add_row(b, r);
        for (auto r : {std::vector<std::string>{"1", "7"}, {"3", "9"}})
            host.add_row(c, r);
    }

    void TearDown() override
    {
        // An error text kept in host.sys is still allocated at this point, so one block is allowed
        // for each of the two pointers that is set. After a test without errors the count must
        // equal live0 exactly.
        EXPECT_EQ(host.liveblocks, live0 + (host.sys->errtext != nullptr) + (host.sys->rserrtext != nullptr))
            << "interpreter memory left allocated";
    }

    // For results whose order the test leaves open. The rows are compared as text, so expected
    // lists must stand in string order, not numeric order.
    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(sql_joinunit, DescribesStarsColumnsAndErrors)
{
    struct {
        const char* sql;
        const char* cols;  // or "error N"
        // One entry per star in the select list: star1 holds the index of its first result column,
        // star2 the index just past its last. In "B.Y, *" the star starts after Y at 1 and covers
        // four columns, which gives 1 and 5.
        std::vector<int> star1, star2;
    } cases[] = {
        {"SELECT * FROM A, B", "K,X,K,Y", {0}, {4}},
        {"SELECT A.*, B.Y FROM A, B", "K,X,Y", {0}, {2}},
        {"SELECT B.Y, * FROM A, B", "Y,K,X,K,Y", {1}, {5}},
        {"SELECT X + 1 AS P, Y FROM A, B", "P,Y", {}, {}},
        {"SELECT T.* FROM A", "error 75", {}, {}},
        {"SELECT A.* FROM A, A", "error 76", {}, {}},
        {"SELECT K FROM A WHERE COUNT(*) > 1", "error 77", {}, {}},
        {"SELECT ? FROM A", "error 54", {}, {}},
        // The marker gets its type from X, in the parse's parameter entry.
        {"SELECT K FROM A WHERE X = ?", "K", {}, {}},
        {"SELECT K FROM A WHERE ? < X AND K IN (1, ?)", "K", {}, {}},
        // A name of no table goes up as PARREQ: nothing above resolves it.
        {"SELECT K FROM A WHERE Z = 1", "error 13", {}, {}},
    };
    for (const auto& t : cases) {
        sql_testquery q(host, cd);
        if (!q.open(t.sql)) {
            // For a statement that must fail, cols holds the error text instead of column names. A
            // statement that fails unexpectedly ends up here too and is reported, because its
            // column list does not match the error.
            EXPECT_EQ(q.errtext(), t.cols) << t.sql;
            continue;
        }
        EXPECT_EQ(q.colnames(), t.cols) << t.sql;
        EXPECT_EQ(q.star1, t.star1) << t.sql;
        EXPECT_EQ(q.star2, t.star2) << t.sql;
    }
}

TEST_F(sql_joinunit, ViewColumnListOfWrongLengthIsError33)
{
    // The view names three columns but its SELECT delivers two. Creating it goes through; the
    // mismatch is reported when a query uses the view.
    host.add_view("V", "CREATE VIEW V (P, Q, R) AS SELECT K, X FROM A");
    sql_testquery q(host, cd);
    EXPECT_FALSE(q.open("SELECT * FROM V"));
    EXPECT_EQ(q.error, 33);
}

TEST_F(sql_joinunit, NestedLoopOverTwoTables)
{
    sql_testquery q(host, cd);
    // The row K = 1 of A pairs with both B rows of that key, and K = 2 finds none and disappears.
    EXPECT_EQ(sorted(q.rows("SELECT A.K, X, Y FROM A, B WHERE A.K = B.K")),
              (std::vector<std::string>{"1,10,100", "1,10,101", "3,30,300"}));
}

TEST_F(sql_joinunit, LeftJoinIsAUnitOfItsOwnWithNullAllowedColumns)
{
    // Both columns are declared NOT NULL, so if the result allows NULL in them, that can come from
    // the LEFT JOIN alone.
    host.add_table("N", "K INTEGER NOT NULL, W INTEGER NOT NULL");
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT * FROM A LEFT JOIN N ON A.K = N.K"));
    sql_unit_t* root = q.g->root;
    // The outer SELECT sees the whole LEFT JOIN as a single input; the two tables hang one level
    // lower, under the pair unit.
    ASSERT_EQ(root->ninputs, 1);
    sql_unit_t* pair = root->inputs[0];
    ASSERT_EQ(pair->type, SQL_UNIT_JOIN);
    EXPECT_EQ(pair->u.join.joinkind, 1);
    EXPECT_EQ(pair->parent, root);
    ASSERT_EQ(pair->ninputs, 2);
    EXPECT_EQ(pair->inputs[0]->type, SQL_UNIT_TABLE);
    EXPECT_EQ(pair->inputs[1]->parent, pair);
    EXPECT_EQ(q.colnames(), "K,X,K,W");
    // Result columns 2 and 3 are K and W of N, the side that is filled with NULLs when a row of A
    // has no partner.
    EXPECT_EQ(q.nullable(2), 1);
    EXPECT_EQ(q.nullable(3), 1);
}

TEST_F(sql_joinunit, ViewOfTwoTablesWithAThirdIsOneJoinOfThree)
{
    host.add_view("V", "CREATE VIEW V AS SELECT A.K, X, Y FROM A, B WHERE A.K = B.K");
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT * FROM V, C WHERE V.K = C.K"));
    // Both alternatives of the OPT unit above are flattened.
    ASSERT_EQ(q.g->root->type, SQL_UNIT_OPT);
    ASSERT_EQ(q.g->root->ninputs, 2);
    for (int alt = 0; alt < 2; alt++) {
        sql_unit_t* root = q.g->root->inputs[alt];
        ASSERT_EQ(root->type, SQL_UNIT_JOIN) << alt;
        // V's two tables and C must sit side by side in one join, with no separate unit left for
        // the view.
        EXPECT_EQ(root->u.join.ntables, 3) << alt;
        ASSERT_EQ(root->ninputs, 3);
        for (int i = 0; i < 3; i++) {
            sql_unit_t* in = root->inputs[i];
            // The parent and index links are checked on the direct input, before the step below
            // may move on to the table under an ORDER unit. Tables moved up out of the view need
            // both links to match their new place.
            EXPECT_EQ(in->parent, root);
            EXPECT_EQ(in->index, i);
            // The merge alternative reads its merged tables sorted.
            if (alt == 1 && in->type == SQL_UNIT_ORDER)
                in = in->inputs[0];
            EXPECT_EQ(in->type, SQL_UNIT_TABLE) << i;
        }
    }
    EXPECT_EQ(q.colnames(), "K,X,Y,K,Z");
    EXPECT_EQ(sorted(q.fetchall()), (std::vector<std::string>{"1,10,100,1,7", "1,10,101,1,7", "3,30,300,3,9"}));
}

TEST_F(sql_joinunit, ThreeTablesGiveTheSameRowsInEveryFromOrder)
{
    const std::vector<std::string> expect = {"1,10,100,7", "1,10,101,7", "3,30,300,9"};
    // The conditions link A to B and B to C. Orders such as "A, C, B" put two tables next to each
    // other that have no condition between them, so the join has to wait for B before it can test
    // either one.
    const char* orders[] = {"A, B, C", "A, C, B", "B, A, C", "B, C, A", "C, A, B", "C, B, A"};
    for (const char* from : orders) {
        std::string sql = std::string("SELECT A.K, X, Y, Z FROM ") + from + " WHERE A.K = B.K AND B.K = C.K";
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open(sql)) << sql;
        std::vector<std::string> fwd = q.fetchall();
        EXPECT_EQ(sorted(fwd), expect) << sql;
        // Compared with the unsorted forward rows: the row order may differ between FROM orders,
        // but within one query backward reading must mirror it exactly.
        std::vector<std::string> back = q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, fwd) << sql << ": FETCHLAST then REVERSE reads the same rows backwards";
    }
}

TEST_F(sql_joinunit, LeftJoinPartnersOnceAndTheNullRowOnlyWithout)
{
    const char* cases[] = {
        "SELECT A.K, X, Y FROM A LEFT JOIN B ON A.K = B.K",
        // An ON term over the second table that cannot be pushed to it.
        "SELECT A.K, X, Y FROM A LEFT JOIN B ON A.K = B.K AND CASE WHEN Y > 0 THEN 1 ELSE 0 END = 1",
    };
    for (const char* sql : cases) {
        sql_testquery q(host, cd);
        EXPECT_EQ(sorted(q.rows(sql)), (std::vector<std::string>{"1,10,100", "1,10,101", "2,20,NULL", "3,30,300"}))
            << sql;
    }
    // B's last row for A.K = 1 fails ON: the row with a partner gets no NULL row.
    sql_testquery q(host, cd);
    // For K = 1 the row with Y = 100 passes and 101 fails, so one row remains. For K = 3 the only
    // partner has Y = 300 and fails, so that row gets NULL just like K = 2, which has no partner
    // at all.
    EXPECT_EQ(sorted(q.rows("SELECT A.K, Y FROM A LEFT JOIN B ON A.K = B.K AND Y < 101")),
              (std::vector<std::string>{"1,100", "2,NULL", "3,NULL"}));
}

TEST_F(sql_joinunit, RownumLimits)
{
    struct {
        const char* sql;
        // The rows are compared unsorted, as the limit depends on the order of reading. A failing
        // statement is expected as a single entry with its error text. ROWNUM counts rows that
        // pass the other conditions: with ROWNUM < 2 AND X > 10 the row K = 1 (X = 10) is not
        // counted, so K = 2 is the one delivered.
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT A.K, Y FROM A, B WHERE ROWNUM < 3", {"1,100", "1,101"}},
        // ROWNUM taken out from beside other conjuncts, on either side and
        // below a further AND.
        {"SELECT K FROM A WHERE K > 1 AND ROWNUM < 3", {"2", "3"}},
        {"SELECT K FROM A WHERE ROWNUM < 2 AND X > 10", {"2"}},
        {"SELECT K FROM A WHERE K > 0 AND ROWNUM < 3 AND X < 30", {"1", "2"}},
        {"SELECT A.K, Y FROM A, B WHERE A.K = B.K AND ROWNUM < 3", {"1,100", "1,101"}},
        // Not even the first row.
        {"SELECT K FROM A WHERE ROWNUM < 1", {}},
        {"SELECT K FROM A WHERE ROWNUM < 0", {}},
        {"SELECT K FROM A WHERE ROWNUM < 1 AND K > 0", {}},
        {"SELECT K FROM A WHERE ROWNUM > 1", {"error 86"}},
    };
    for (const auto& c : cases) {
        sql_testquery q(host, cd);
        EXPECT_EQ(q.rows(c.sql), c.rows) << c.sql;
        // The rejected statement has no rows to fetch, so the end of data and the backward pass
        // are checked for the others alone.
        if (q.error != 0)
            continue;
        EXPECT_EQ(q.answer, SQL_MSG_EOT) << c.sql;
        // FETCHLAST first reads forward to the end of the limited rows.
        ASSERT_TRUE(q.open(c.sql)) << c.sql;
        std::vector<std::string> back = q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, c.rows) << c.sql << ": FETCHLAST then REVERSE";
    }
}

TEST_F(sql_joinunit, NeverTrueConditionReadsNoInput)
{
    sql_testquery q(host, cd);
    // The counter already has a value from earlier work, so the test compares it before and after
    // the query instead of expecting zero.
    int reads = host.count_calls(64);
    EXPECT_EQ(q.rows("SELECT A.K FROM A, B WHERE 1 = 0 AND A.K = B.K"), std::vector<std::string>{});
    EXPECT_EQ(q.answer, SQL_MSG_EOT);
    EXPECT_EQ(host.count_calls(64), reads) << "no row was read";
}

TEST_F(sql_joinunit, CountPassesThroughOneTableWithoutCondition)
{
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT * FROM A"));
    ASSERT_TRUE(q.request(SQL_MSG_COUNTREQ));
    ASSERT_EQ(q.answer, SQL_MSG_COUNT);
    EXPECT_EQ(*static_cast<int*>(q.g->respayload), 3);
    // The count is an allocated block that the test must free after reading it. The pointer is
    // cleared so that the graph does not keep an address that is no longer valid when q is opened
    // again.
    sql_free(&cd, q.g->respayload);
    q.g->respayload = nullptr;
    ASSERT_TRUE(q.open("SELECT * FROM A WHERE K > 1"));
    ASSERT_TRUE(q.request(SQL_MSG_COUNTREQ));
    // With a condition the table's own count of 3 would be wrong, since two rows have K > 1, so
    // the join declines to give a number.
    EXPECT_EQ(q.answer, SQL_MSG_NOCOUNT);
    ASSERT_TRUE(q.open("SELECT * FROM A, B"));
    ASSERT_TRUE(q.request(SQL_MSG_COUNTREQ));
    EXPECT_EQ(q.answer, SQL_MSG_NOCOUNT);
}

// A DML payload in the root's row type: literal texts ("" leaves a
// column unset).
sql_dml_t* joi_dml_of(sql_testhost& host, sql_ctx_t& cd, rs_ttype_t* rt, const std::vector<std::string>& vals)
{
    // vals needs an entry for each column of rt, as it is indexed without a length check. The
    // callers hand the finished payload to a request and do not free it themselves.
    auto* d = static_cast<sql_dml_t*>(sql_alloc(&cd, sizeof(sql_dml_t)));
    *d = sql_dml_t{};
    int n = sql_dmf_ttype_ncols(&cd, rt);
    d->rowtype = rt;
    d->row = sql_dmf_tval_create(&cd, rt);
    d->setflags = sql_intarr_alloc(&cd, n);
    for (int c = 0; c < n; c++) {
        d->setflags[c] = !vals[c].empty();
        if (vals[c].empty())
            continue;
        rs_atype_t* at = sql_dmf_ttype_coltype(&cd, rt, c);
        rs_aval_t* v = host.dmf.aval_fromtext(host.cd, at, vals[c].c_str(), nullptr);
        sql_dmf_tval_setaval(&cd, rt, d->row, c, v);
        sql_dmf_aval_free(&cd, at, v);
    }
    return d;
}

TEST_F(sql_joinunit, ViewWithCheckOptionRefusesRowsOutsideIt)
{
    host.add_view("V", "CREATE VIEW V AS SELECT K, X FROM A WHERE X > 5 WITH CHECK OPTION");
    const std::vector<std::string> before = host.row_texts(a);
    sql_testquery q(host, cd);
    // The description has to be requested before the payload is built, because joi_dml_of needs
    // the row type of the root.
    ASSERT_TRUE(q.compile("INSERT INTO V VALUES (4, 1)"));
    ASSERT_TRUE(q.request(SQL_MSG_DESCR));
    // A refused row is a normal answer: the request itself succeeds, the answer is INSERTFAIL, and
    // the reason is left in the host's error code. X = 1 fails the view's X > 5.
    EXPECT_TRUE(q.request(SQL_MSG_INSERT, joi_dml_of(host, cd, q.rowtype(), {"4", "1"})));
    EXPECT_EQ(q.answer, SQL_MSG_INSERTFAIL);
    EXPECT_EQ(host.errcode(), 18);
    EXPECT_EQ(host.row_texts(a), before);

    ASSERT_TRUE(q.request(SQL_MSG_INSERT, joi_dml_of(host, cd, q.rowtype(), {"4", "40"})));
    EXPECT_EQ(q.answer, SQL_MSG_INSERTACK) << "a row inside the view passes";
    EXPECT_EQ(host.row_texts(a).size(), before.size() + 1);

    // A new snapshot is needed because the accepted row (4, 40) has changed the table since the
    // first one.
    const std::vector<std::string> before2 = host.row_texts(a);
    ASSERT_TRUE(q.open("UPDATE V SET X = 1 WHERE K = 3"));
    // The update applies to the row fetched last, so the row K = 3 is fetched first. Its X of 30
    // lies inside the view; the new value 1 would move it out, while "" leaves K untouched.
    ASSERT_TRUE(q.request(SQL_MSG_FETCHFIRST));
    ASSERT_EQ(q.answer, SQL_MSG_FETCHRES);
    EXPECT_TRUE(q.request(SQL_MSG_UPDATE, joi_dml_of(host, cd, q.rowtype(), {"", "1"})));
    EXPECT_EQ(q.answer, SQL_MSG_UPDATEFAIL);
    EXPECT_EQ(host.errcode(), 19);
    EXPECT_EQ(host.row_texts(a), before2);
}

}  // namespace

}  // namespace int05joi_test
