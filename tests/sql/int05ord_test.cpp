// Tests of the ORDER unit (int05ord): ORDER BY and DISTINCT run through the
// compiler and the executor on the test host, sorted by the host's sorter
// and by the bounded array with its passes, against plain sorts of the
// same rows; the choice of the input's own order and its trace; sort
// failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sql/int05ord.h"
#include "sql_query.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int05ord_test {

namespace {

// Each test fills T, runs a statement forwards and backwards, and compares the rows as text with a
// list written out or computed beside it. Most go through sql_testquery; the last two build a
// graph by hand and drive its root with messages, DESCR first, then ESTREQ, then fetches. Fields
// of the shared host and of its tables steer the run: external_sort picks the sort path,
// sortarraysize bounds the array, norderby says what the access path delivers in order. Work is
// measured as the difference of two count_calls() readings, so the first reading must come before
// the step measured. TearDown then compares the interpreter's live blocks with the count taken at
// the start.
class sql_orderunit : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    // Members are initialised in the order declared, so this baseline is read after the context
    // exists and before T is added. Moving it changes what TearDown compares.
    long live0 = host.liveblocks;
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B VARCHAR(10), C INTEGER");

    // Runs after the test body, when the sql_testquery objects local to it are already destroyed,
    // so what a query still holds at this point counts as a leak.
    void TearDown() override
    {
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    // A holds 1 twice and B holds NULL twice, so both have ties, while C is different in each row
    // and gives one possible order. The expected lists show tied rows in the order they are added
    // here: "1,NULL" comes before "4,NULL" both ascending and descending.
    void small_table()
    {
        for (auto r : {std::vector<std::string>{"3", "'c'", "1"},
                       {"1", "NULL", "2"},
                       {"2", "'a'", "3"},
                       {"1", "'b'", "4"},
                       {"4", "NULL", "0"}})
            host.add_row(t, r);
    }

    // Column A of T from values, -1 standing for NULL (B and C NULL).
    void fill(const std::vector<int>& values)
    {
        for (int v : values)
            host.add_row(t, {v < 0 ? "NULL" : std::to_string(v), "NULL", "NULL"});
    }

    // A negative value becomes "NULL", the same convention as fill(). Because -1 is below the
    // other test values, a plain ascending sort of the ints already puts the NULLs first, where
    // ascending ORDER BY puts them.
    static std::vector<std::string> texts(std::vector<int> values)
    {
        std::vector<std::string> s;
        for (int v : values)
            s.push_back(v < 0 ? "NULL" : std::to_string(v));
        return s;
    }

    // Takes its argument by value, so the caller's expected list stays in forward order for later
    // checks.
    static std::vector<std::string> reversed(std::vector<std::string> v)
    {
        std::reverse(v.begin(), v.end());
        return v;
    }

    // Index into host.printlines where orderinfo() starts. A test sets it to the current size
    // before a query, so that lines of earlier queries are not counted again.
    std::size_t printed_from = 0;
    std::vector<std::string> orderinfo()
    {
        std::vector<std::string> lines;
        for (const std::string& l : sql_test_printedlines(host, printed_from))
            if (l.find("Order info: ") != std::string::npos)
                lines.push_back(l);
        return lines;
    }
};

TEST_F(sql_orderunit, OrderByAndDistinctOnBothSortPaths)
{
    small_table();
    struct {
        const char* sql;
        const char* cols;
        std::vector<std::string> rows;
    } cases[] = {
        // NULL first ascending, last descending.
        {"SELECT A, B FROM T ORDER BY B", "A,B", {"1,NULL", "4,NULL", "2,'a'", "1,'b'", "3,'c'"}},
        {"SELECT A, B FROM T ORDER BY B DESC", "A,B", {"3,'c'", "1,'b'", "2,'a'", "1,NULL", "4,NULL"}},
        {"SELECT A, B FROM T ORDER BY 2", "A,B", {"1,NULL", "4,NULL", "2,'a'", "1,'b'", "3,'c'"}},
        {"SELECT A, C FROM T ORDER BY A DESC, C", "A,C", {"4,0", "3,1", "2,3", "1,2", "1,4"}},
        {"SELECT A, C FROM T ORDER BY 1 DESC, 2 DESC", "A,C", {"4,0", "3,1", "2,3", "1,4", "1,2"}},
        // A column outside the select list sorts but is not shown.
        {"SELECT A FROM T ORDER BY C", "A", {"4", "3", "1", "2", "1"}},
        {"SELECT A FROM T ORDER BY C DESC", "A", {"1", "2", "1", "3", "4"}},
        {"SELECT B FROM T ORDER BY A DESC, C", "B", {"NULL", "'c'", "'a'", "NULL", "'b'"}},
        {"SELECT DISTINCT A FROM T", "A", {"1", "2", "3", "4"}},
        {"SELECT DISTINCT A FROM T ORDER BY A DESC", "A", {"4", "3", "2", "1"}},
        {"SELECT DISTINCT B FROM T ORDER BY 1", "B", {"NULL", "'a'", "'b'", "'c'"}},
    };
    // Both sort paths must give identical rows, the order of ties included, so one list of cases
    // serves for both.
    for (bool external : {false, true}) {
        host.external_sort = external;
        for (const auto& c : cases) {
            sql_testquery q(host, cd);
            ASSERT_TRUE(q.open(c.sql)) << c.sql << ": " << q.errtext();
            EXPECT_EQ(q.colnames(), c.cols) << c.sql;
            EXPECT_EQ(q.fetchall(), c.rows) << c.sql << " external " << external;
            // Reads backwards on the query that has just been read to its end, without opening it
            // again. Tied rows must come mirrored too, not merely sorted the other way.
            EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE), reversed(c.rows))
                << c.sql << " external " << external << ": FETCHLAST then REVERSE";
        }
    }
    // Guards the test itself: if external_sort had no effect, both rounds would use the array and
    // the comparisons above would still pass.
    EXPECT_GT(host.count_calls(96), 0) << "the external sorter was used";
}

TEST_F(sql_orderunit, OrderOverJoins)
{
    small_table();
    sql_testhost_table* v = host.add_table("V", "K INTEGER, Y INTEGER");
    // K 1 stands twice and meets the two T rows with A 1, which makes four joined rows; K 3 makes
    // one and K 9 none. A 2 and A 4 find no partner, so the LEFT JOIN gives them a NULL Y, which
    // sorts first.
    for (auto r : {std::vector<std::string>{"1", "10"}, {"1", "30"}, {"3", "20"}, {"9", "40"}})
        host.add_row(v, r);
    struct {
        const char* sql;
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT A, Y FROM T, V WHERE A = K ORDER BY Y DESC", {"1,30", "1,30", "3,20", "1,10", "1,10"}},
        {"SELECT A, Y FROM T, V WHERE A = K ORDER BY A, Y", {"1,10", "1,10", "1,30", "1,30", "3,20"}},
        {"SELECT DISTINCT A, Y FROM T, V WHERE A = K", {"1,10", "1,30", "3,20"}},
        {"SELECT A, Y FROM T LEFT JOIN V ON A = K ORDER BY 2, 1",
         {"2,NULL", "4,NULL", "1,10", "1,10", "3,20", "1,30", "1,30"}},
    };
    // Runs each join with and without ordered access paths, for both tables and both sort paths.
    // The rows may not depend on whether some of the order was already delivered.
    for (int ordered : {0, 1}) {
        t->norderby = v->norderby = ordered;
        for (bool external : {false, true}) {
            host.external_sort = external;
            for (const auto& c : cases) {
                sql_testquery q(host, cd);
                ASSERT_TRUE(q.open(c.sql)) << c.sql << ": " << q.errtext();
                std::vector<std::string> got = q.fetchall();
                // Must stay before the sort of got below: the backward read has to mirror the
                // order actually delivered, which for DISTINCT need not be the sorted one.
                EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE), reversed(got)) << c.sql;
                // DISTINCT follows whatever order the input gave it.
                if (std::string(c.sql).find("ORDER BY") == std::string::npos)
                    std::sort(got.begin(), got.end());
                EXPECT_EQ(got, c.rows) << c.sql << " external " << external << " ordered " << ordered;
            }
        }
    }
}

TEST_F(sql_orderunit, IllegalOrderByIsError46)
{
    small_table();
    // The four ways to fail: a sort column missing from a DISTINCT select list, and over a UNION a
    // qualified name, an unknown name and position 2 where there is only one column.
    for (const char* sql : {"SELECT DISTINCT A FROM T ORDER BY C", "SELECT A FROM T UNION SELECT C FROM T ORDER BY T.A",
                            "SELECT A FROM T UNION SELECT C FROM T ORDER BY Z",
                            "SELECT A FROM T UNION SELECT C FROM T ORDER BY 2"}) {
        sql_testquery q(host, cd);
        EXPECT_EQ(q.rows(sql), std::vector<std::string>{"error 46"}) << sql;
    }
}

TEST_F(sql_orderunit, InputThatDeliversTheOrderIsNotSorted)
{
    small_table();
    // The access path delivers the first ORDER BY column in order.
    t->norderby = 1;
    cd.infolevel = 2;
    host.infolevel = 2;
    // With the host's sorter on, a sort shows up as a call of slot 95, which the loop below counts
    // to tell sorted from passed through.
    host.external_sort = true;
    struct {
        const char* sql;
        std::vector<std::string> rows;
        const char* info;
        bool sorts;
    } cases[] = {
        {"SELECT A, B FROM T ORDER BY A", {"1,NULL", "1,'b'", "2,'a'", "3,'c'", "4,NULL"}, "No ordering required",
         false},
        // The hidden column passes through and is dropped.
        {"SELECT B FROM T ORDER BY C", {"NULL", "'c'", "NULL", "'a'", "'b'"}, "No ordering required", false},
        // A prefix of the order: the rest is sorted.
        {"SELECT A, C FROM T ORDER BY A, C DESC", {"1,4", "1,2", "2,3", "3,1", "4,0"}, "Fields partially ordered = 1.",
         true},
        {"SELECT DISTINCT A FROM T", {"1", "2", "3", "4"}, "Field 1 used as partial order", true},
    };
    for (const auto& c : cases) {
        // Both marks are taken before the query opens, so the trace line and the slot 95 calls
        // found afterwards belong to this case alone.
        printed_from = host.printlines.size();
        int sorts = host.count_calls(95);
        sql_testquery q(host, cd);
        EXPECT_EQ(q.rows(c.sql), c.rows) << c.sql;
        std::vector<std::string> info = orderinfo();
        // One decision line is expected for each query; this also protects the access to info[0]
        // that follows.
        ASSERT_EQ(info.size(), 1u) << c.sql;
        EXPECT_NE(info[0].find(std::string("Order info: ") + c.info), std::string::npos) << info[0];
        EXPECT_EQ(host.count_calls(95) > sorts, c.sorts) << c.sql;
    }
    // Without an ordered access path nothing is delivered in order.
    t->norderby = 0;
    // Moves the mark past the lines of the cases above; otherwise orderinfo() would return their
    // decisions as well and the size check would fail.
    printed_from = host.printlines.size();
    sql_testquery q(host, cd);
    EXPECT_EQ(q.rows("SELECT DISTINCT A FROM T"), texts({1, 2, 3, 4}));
    ASSERT_EQ(orderinfo().size(), 1u);
    EXPECT_NE(orderinfo()[0].find("No useful ordering found"), std::string::npos);
}

TEST_F(sql_orderunit, PartialOrderDeliversEachGroupBeforeReadingOn)
{
    // Larger than a group of 10 rows but smaller than the 300 rows of input, so one pass is enough
    // only if the groups are sorted one at a time.
    host.sortarraysize = 100;
    // A in groups of 10, C descending inside them.
    std::vector<std::string> expect;
    for (int i = 0; i < 300; i++)
        host.add_row(t, {std::to_string(i / 10), "NULL", std::to_string(i % 10)});
    // Row i belongs to group i / 10, and inside it C runs down from 9. For i = 13 that is "1,6".
    for (int i = 0; i < 300; i++)
        expect.push_back(std::to_string(i / 10) + "," + std::to_string(9 - i % 10));
    t->norderby = 1;
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT A, C FROM T ORDER BY A, C DESC"));
    // Read after open(), so that input calls made while opening do not disturb the counts of 11
    // and 301 below.
    int reads = host.count_calls(64);
    ASSERT_TRUE(q.request(SQL_MSG_FETCHFIRST));
    ASSERT_EQ(q.answer, SQL_MSG_FETCHRES);
    EXPECT_EQ(q.rowtext(), "0,9");
    // Ten rows have A 0, and only the eleventh, with A 1, shows that the group is complete. A unit
    // that sorted the whole input first would have read 301 times here.
    EXPECT_EQ(host.count_calls(64) - reads, 11) << "the first group and the row after it";
    std::vector<std::string> rest = q.fetchall(SQL_MSG_FETCH, SQL_MSG_FETCH);
    // The first row was taken by the single FETCHFIRST above, so it is put back to compare the
    // complete list.
    rest.insert(rest.begin(), "0,9");
    EXPECT_EQ(rest, expect);
    // 300 rows and one read that meets the end. The row read ahead at each change of group must be
    // kept, since reading it again would raise the count.
    EXPECT_EQ(host.count_calls(64) - reads, 301) << "one pass";
    // Backwards from the end, and turning round inside a group.
    EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE), reversed(expect));
    ASSERT_TRUE(q.open("SELECT A, C FROM T ORDER BY A, C DESC"));
    // Stops after 25 rows, on index 24, which is "2,5": the middle of the third group.
    std::vector<std::string> fwd = q.fetchall(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH, 25);
    std::vector<std::string> back = q.fetchall(SQL_MSG_REVERSE, SQL_MSG_REVERSE);
    // The row the cursor stands on is not repeated, so going back from index 24 gives indexes 23
    // down to 0, which is 24 rows.
    EXPECT_EQ(back, reversed(std::vector<std::string>(expect.begin(), expect.begin() + 24)));
    EXPECT_EQ(q.fetchall(SQL_MSG_FETCH, SQL_MSG_FETCH), expect) << "forward again from before the first row";
}

TEST_F(sql_orderunit, FailingHostSortIsError80)
{
    small_table();
    host.external_sort = true;
    // Each of the two slots is made to fail by itself, so an error from either one has to reach
    // the statement.
    for (int slot : {96, 97}) {
        host.fail_slot(slot, 1234, "no room to sort");
        sql_testquery q(host, cd);
        EXPECT_EQ(q.rows("SELECT A FROM T ORDER BY C"), std::vector<std::string>{"error 80"}) << slot;
        // The text is the interpreter's own and not the host's "no room to sort", while the host's
        // code 1234 stays available through rserrcode().
        EXPECT_EQ(host.errtext(), "sorting failed") << slot;
        EXPECT_EQ(host.rserrcode(), 1234) << slot;
        // Without this the failure of slot 96 would still be set while slot 97 is tested, and also
        // in the successful sort at the end.
        host.clear_failure(slot);
    }
    // A sort that takes steps to finish.
    host.conts[97] = 3;
    sql_testquery q(host, cd);
    EXPECT_EQ(q.rows("SELECT A FROM T ORDER BY C"), texts({4, 3, 1, 2, 1}));
}

// The array path against a plain sort of the same rows, for inputs around
// the array size, with duplicates and NULLs, in both directions; the host's
// sorter gives the same rows.
TEST_F(sql_orderunit, ArrayPassesAgainstAPlainSort)
{
    host.sortarraysize = 100;
    // The fixed seed makes runs repeatable. The expected rows are computed from the values drawn,
    // so a library whose distribution draws other numbers does not break the test.
    std::mt19937 rng(46);
    for (int n : {0, 1, 99, 100, 101, 250}) {
        // Sets the upper bound of the values, not their exact number. For n 100 the second round
        // draws from -1 to 34, at most 36 different values, so duplicates are certain; n 0 still
        // gives a valid range, -1 to 0.
        for (int distinct : {n, n / 3 + 1}) {
            std::vector<int> values;
            std::uniform_int_distribution<int> pick(-1, distinct);
            for (int i = 0; i < n; i++)
                values.push_back(pick(rng));
            // t->rows holds plain pointers, so each row is freed through the host before clear();
            // clearing alone would lose the rows of the previous round.
            for (auto* r : t->rows)
                host.dmf.tval_free(host.cd, t->ttype, r);
            t->rows.clear();
            fill(values);
            std::vector<int> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            std::vector<int> unique = sorted;
            // std::unique removes only neighbouring duplicates, so it has to work on the sorted
            // copy.
            unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
            for (bool external : {false, true}) {
                host.external_sort = external;
                std::string what = "n " + std::to_string(n) + " distinct " + std::to_string(distinct) +
                                   (external ? " external" : " array");
                sql_testquery q(host, cd);
                ASSERT_TRUE(q.open("SELECT A FROM T ORDER BY A")) << what;
                // The limit of 1000 is well above the largest n, 250: a correct read ends by
                // itself, and one that never reached the end would still stop and fail the
                // comparison.
                EXPECT_EQ(q.fetchall(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH, 1000), texts(sorted)) << what;
                EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE, 1000), reversed(texts(sorted))) << what;
                ASSERT_TRUE(q.open("SELECT DISTINCT A FROM T")) << what;
                // Here the backward read comes first, so the freshly opened query has to start
                // from its end; the ORDER BY query above started from the front.
                EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE, 1000), reversed(texts(unique))) << what;
                EXPECT_EQ(q.fetchall(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH, 1000), texts(unique)) << what;
            }
        }
    }
}

TEST_F(sql_orderunit, DistinctRowsBeyondTheArrayComeInPasses)
{
    host.sortarraysize = 100;
    std::vector<int> values;
    // 97 and 250 have no common factor, so i * 97 modulo 250 meets each number from 0 to 249 once:
    // 0, 97, 194, 41 and so on.
    for (int i = 0; i < 250; i++)
        values.push_back((i * 97) % 250);  // 250 distinct values, shuffled
    fill(values);
    std::vector<int> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<std::string> expect = texts(sorted);
    // A pass reads every row and the end: 251 reads of the input.
    sql_testquery q(host, cd);
    ASSERT_TRUE(q.open("SELECT A FROM T ORDER BY A"));
    int reads = host.count_calls(64);
    EXPECT_EQ(q.fetchall(), expect);
    // With 100 places in the array the 250 rows come as 100, 100 and 50, and each pass reads the
    // whole input again: 3 * 251 = 753 calls.
    EXPECT_EQ(host.count_calls(64) - reads, 3 * 251) << "three forward passes";
    ASSERT_TRUE(q.open("SELECT A FROM T ORDER BY A"));
    // Reading from the end must use the backward call, slot 65, as often as the forward read used
    // slot 64.
    reads = host.count_calls(65);
    EXPECT_EQ(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE), reversed(expect));
    EXPECT_EQ(host.count_calls(65) - reads, 3 * 251) << "three backward passes";
    // Turning round in the middle: the rows before come again in order.
    ASSERT_TRUE(q.open("SELECT A FROM T ORDER BY A"));
    // 180 rows end at index 179, inside the second hundred, so turning round there has to go back
    // over the boundary into rows of the first pass.
    std::vector<std::string> got = q.fetchall(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH, 180);
    ASSERT_EQ(got.size(), 180u);
    std::vector<std::string> back = q.fetchall(SQL_MSG_REVERSE, SQL_MSG_REVERSE);
    // Index 179 is the current row and is not repeated, which leaves indexes 178 down to 0.
    EXPECT_EQ(back, reversed(std::vector<std::string>(expect.begin(), expect.begin() + 179)));
}

TEST_F(sql_orderunit, DistinctOverManyDuplicates)
{
    host.sortarraysize = 100;
    std::vector<int> values;
    for (int i = 0; i < 1000; i++)
        values.push_back(i % 7 == 3 ? -1 : i % 7);
    fill(values);
    sql_testquery q(host, cd);
    // Seven different values are left, NULL among them because 3 is replaced by -1. They fit in
    // the array of 100 although the input has 1000 rows.
    EXPECT_EQ(q.rows("SELECT DISTINCT A FROM T"), texts({-1, 0, 1, 2, 4, 5, 6}));
    // Without DISTINCT every copy comes, as often as it came.
    std::vector<std::string> all = q.rows("SELECT A FROM T ORDER BY A DESC");
    ASSERT_EQ(all.size(), 1000u);
    // 1000 is 142 * 7 + 6, so the remainders 0 to 5 occur 143 times and 6 only 142 times.
    EXPECT_EQ(std::count(all.begin(), all.end(), "6"), 142);
    EXPECT_EQ(all.back(), "NULL");
}

TEST_F(sql_orderunit, EmptyInputAnswersEotWithoutAskingAgain)
{
    for (bool external : {false, true}) {
        host.external_sort = external;
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open("SELECT A FROM T ORDER BY B"));
        EXPECT_EQ(q.fetchall(), std::vector<std::string>{});
        EXPECT_EQ(q.answer, SQL_MSG_EOT);
        if (external)
            continue;  // the sorter answers from its own rows
        // Taken after the first read has met the end of the input. The sum covers the four input
        // slots this test watches, so the later requests may not touch any of them.
        int reads = host.count_calls(64) + host.count_calls(65) + host.count_calls(68) + host.count_calls(69);
        for (int type : {SQL_MSG_FETCHFIRST, SQL_MSG_FETCH, SQL_MSG_FETCHLAST, SQL_MSG_REVERSE}) {
            ASSERT_TRUE(q.request(type));
            EXPECT_EQ(q.answer, SQL_MSG_EOT) << sql_msg_name(type);
        }
        EXPECT_EQ(host.count_calls(64) + host.count_calls(65) + host.count_calls(68) + host.count_calls(69), reads);
    }
}

TEST_F(sql_orderunit, ResetAndOpenAgainSortsAgain)
{
    small_table();
    // Declared outside the loop because T keeps the row added in the first round: that round adds
    // 5, and the second starts with five values and adds 6.
    std::vector<int> values = {4, 3, 2, 1};
    for (bool external : {false, true}) {
        host.external_sort = external;
        sql_testquery q(host, cd);
        ASSERT_TRUE(q.open("SELECT DISTINCT A FROM T ORDER BY A DESC"));
        EXPECT_EQ(q.fetchall(), texts(values)) << external;
        ASSERT_TRUE(q.request(SQL_MSG_RESET));
        values.insert(values.begin(), values.front() + 1);
        // Added after the RESET and larger than the values before it, so it must appear first, and
        // only if the input is read and sorted anew.
        host.add_row(t, {std::to_string(values.front()), "NULL", "NULL"});
        // After a RESET the estimate is asked for again before the first fetch, the same order of
        // messages as in the hand-built graphs below.
        ASSERT_TRUE(q.request(SQL_MSG_ESTREQ));
        EXPECT_EQ(q.fetchall(), texts(values)) << external << ": after RESET";
    }
}

// A COND from the parent sets the sort up again and reaches the input;
// the next read sorts only the rows that meet it.
TEST_F(sql_orderunit, ConditionFromTheParentSortsAgain)
{
    small_table();
    for (bool external : {false, true}) {
        host.external_sort = external;
        sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
        // Sorts on column index 2, which is C, descending: the first read expects the A values of
        // C 4, 3, 2, 1, 0, that is 1, 2, 1, 3, 4.
        sql_orderitem_t** order = sql_ptrarr_new1(&cd, sql_orderitem_new(&cd, nullptr, 2, 1));
        sql_unit_t* o = sql_unit_createorder(&cd, g, nullptr, 0, order, SQL_ORDER_SORT);
        g->root = o;
        sql_test_tableunit(&cd, g, "T", o, 0);
        // Starts with FETCHFIRST each time, so it can be called again after the COND, and ends at
        // the first answer that is not a FETCHRES. Each text is copied into rows before sql_free
        // gives it back.
        auto read = [&]() {
            std::vector<std::string> rows;
            for (int type = SQL_MSG_FETCHFIRST;; type = SQL_MSG_FETCH) {
                sql_msg_toroot(&cd, g, type, nullptr);
                EXPECT_EQ(sql_test_run(&cd, g), 1);
                if (g->restype != SQL_MSG_FETCHRES)
                    break;
                auto* row = static_cast<rs_tval_t*>(g->respayload);
                rs_atype_t* at = sql_dmf_ttype_coltype(&cd, o->rowtype, 0);
                char* text = host.dmf.aval_totext(host.cd, at, sql_dmf_tval_aval(&cd, o->rowtype, row, 0));
                rows.push_back(text);
                sql_free(&cd, text);
            }
            return rows;
        };
        sql_msg_toroot(&cd, g, SQL_MSG_DESCR, nullptr);
        ASSERT_EQ(sql_test_run(&cd, g), 1);
        // The answer to DESCR is freed by the one who asked; left alone it would show in
        // TearDown's count.
        sql_descrres_free(&cd, static_cast<sql_descrres_t*>(g->respayload));
        sql_msg_toroot(&cd, g, SQL_MSG_ESTREQ, nullptr);
        ASSERT_EQ(sql_test_run(&cd, g), 1);
        EXPECT_EQ(read(), texts({1, 2, 1, 3, 4})) << external;
        sql_cond_t* cond = sql_test_cond0(host, &cd, "A > 1", "T");
        sql_msg_toroot(&cd, g, SQL_MSG_COND, cond);
        ASSERT_EQ(sql_test_run(&cd, g), 1);
        EXPECT_EQ(read(), texts({2, 3, 4})) << external;
        // The condition still belongs to the test after it was sent, and is freed only when the
        // last read that depends on it is done.
        sql_cond_free(&cd, cond);
        sql_graph_free(&cd, g);
    }
}

// A hand-built ORDER below a DISTINCT aggregate (mode 2 + 1 GROUP BY
// column): a value repeated within its group comes as NULL.  Without a
// sorter, and with every (group, value) key held, the rows pass in the
// order they come: the GROUP unit above takes them in any order.
TEST_F(sql_orderunit, DistinctAggregateSortNullsRepeatedValues)
{
    for (auto r : {std::vector<std::string>{"1", "NULL", "7"}, {"2", "NULL", "5"}, {"1", "NULL", "7"},
                   {"1", "NULL", "8"}, {"2", "NULL", "5"}, {"2", "NULL", "6"}})
        host.add_row(t, r);
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);
    sql_orderitem_t** order = sql_ptrarr_new1(&cd, sql_orderitem_new(&cd, nullptr, 0, 0));
    // The append takes the address of order and can change the pointer, so the unit is created
    // from it only afterwards. The keys are A, the group, and then C, the value.
    sql_ptrarr_append(&cd, &order, sql_orderitem_new(&cd, nullptr, 2, 0));
    sql_unit_t* o = sql_unit_createorder(&cd, g, nullptr, 0, order, SQL_ORDER_AGGR + 1);
    g->root = o;
    sql_test_tableunit(&cd, g, "T", o, 0);
    sql_msg_toroot(&cd, g, SQL_MSG_DESCR, nullptr);
    ASSERT_EQ(sql_test_run(&cd, g), 1);
    sql_descrres_free(&cd, static_cast<sql_descrres_t*>(g->respayload));
    sql_msg_toroot(&cd, g, SQL_MSG_ESTREQ, nullptr);
    ASSERT_EQ(sql_test_run(&cd, g), 1);
    std::vector<std::string> rows;
    for (int type = SQL_MSG_FETCHFIRST;; type = SQL_MSG_FETCH) {
        sql_msg_toroot(&cd, g, type, nullptr);
        ASSERT_EQ(sql_test_run(&cd, g), 1);
        if (g->restype != SQL_MSG_FETCHRES)
            break;
        auto* row = static_cast<rs_tval_t*>(g->respayload);
        std::string s;
        // The unit's rows keep the column positions of T, so group and value are read at 0 and 2,
        // giving texts such as "1,7".
        for (int c : {0, 2}) {
            rs_atype_t* at = sql_dmf_ttype_coltype(&cd, o->rowtype, c);
            char* text = host.dmf.aval_totext(host.cd, at, sql_dmf_tval_aval(&cd, o->rowtype, row, c));
            s += (c > 0 ? "," : "") + std::string(text);
            sql_free(&cd, text);
        }
        rows.push_back(s);
    }
    // The third input row repeats the key (1,7) and the fifth repeats (2,5): each keeps its group
    // and loses only its value, so six rows go in and six come out.
    EXPECT_EQ(rows, (std::vector<std::string>{"1,7", "2,5", "1,NULL", "1,8", "2,NULL", "2,6"}));
    sql_graph_free(&cd, g);
}

}  // namespace

}  // namespace int05ord_test
