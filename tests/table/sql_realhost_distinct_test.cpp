// Several DISTINCT aggregates in one query, through the real host: each
// answer must equal the one the aggregate gives alone, with and without
// GROUP BY, over NULLs and repeated values, with a sorter folder and
// without (below the aggregates the rows pass up while their keys fit;
// the others are sorted by the sorter when there is one, else in the
// in-memory array).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sql/int01dmf.h"
#include "sql_realhost_fixture.h"

namespace sql_realhost_distinct_test {

namespace {

// Rows the table cursors delivered (slot 64).
long g_fetched = 0;
rs_tval_t* (*g_relcur_next)(rs_sysi_t*, tb_relcur_t*, int*, su_err_t**) = nullptr;

rs_tval_t* counting_relcur_next(rs_sysi_t* host, tb_relcur_t* cur, int* p_state, su_err_t** errh)
{
    rs_tval_t* r = g_relcur_next(host, cur, p_state, errh);
    if (r != nullptr)
        g_fetched++;
    return r;
}

class sql_realhost_distinct : public sql_realhost_sorts, public ::testing::WithParamInterface<bool> {
protected:
    // A sorter folder or none; over the least SortArraySize the array
    // makes passes, the sorter sorts.
    bool sorter() const override { return GetParam(); }
    void SetUp() override
    {
        sql_realhost_sorts::SetUp();
        if (HasFatalFailure())
            return;
        g_relcur_next = counted.relcur_next;
        counted.relcur_next = counting_relcur_next;
    }
};

const char* const aggrs[] = {"COUNT(DISTINCT H)", "SUM(DISTINCT H)", "COUNT(DISTINCT X)",
                             "MAX(DISTINCT X)", "COUNT(DISTINCT K)"};

TEST_P(sql_realhost_distinct, several_distinct_aggregates_answer_as_each_alone)
{
    ASSERT_EQ(exec("CREATE TABLE B (G INTEGER, H INTEGER, X VARCHAR(5), K INTEGER)"), 0) << errtext();
    // G in 0..3; H repeats with NULLs; X repeats with NULLs; K distinct,
    // so that its keys are more than the 100 the unit below its aggregate
    // holds (without a sorter the array then takes the rest in passes).
    std::map<int, std::set<int>> hs;
    std::map<int, std::set<std::string>> xs;
    std::set<int> allh;
    std::set<std::string> allx;
    int rows = 0;
    for (int i = 0; i < 200; i++) {
        int g = i % 4;
        bool hnull = i % 7 == 0;
        int h = (i * 37) % 23;
        bool xnull = i % 5 == 0;
        std::string x = "x" + std::to_string((i * 11) % 13);
        std::string sql = "INSERT INTO B VALUES (" + std::to_string(g) + ", " +
                          (hnull ? std::string("NULL") : std::to_string(h)) + ", " +
                          (xnull ? std::string("NULL") : "'" + x + "'") + ", " + std::to_string(i) + ")";
        ASSERT_EQ(exec(sql), 0) << sql << ": " << errtext();
        if (!hnull) {
            hs[g].insert(h);
            allh.insert(h);
        }
        if (!xnull) {
            xs[g].insert(x);
            allx.insert(x);
        }
        rows++;
    }
    // One anchor computed here: the counts of distinct values.
    EXPECT_EQ(query("SELECT COUNT(DISTINCT H), COUNT(DISTINCT X), COUNT(*) FROM B"),
              rows_t{std::to_string(allh.size()) + "," + std::to_string(allx.size()) + "," + std::to_string(rows)});
    rows_t grouped;
    for (int g = 0; g < 4; g++)
        grouped.push_back(std::to_string(g) + "," + std::to_string(hs[g].size()) + "," +
                          std::to_string(xs[g].size()) + ",50");
    EXPECT_EQ(query("SELECT G, COUNT(DISTINCT H), COUNT(DISTINCT X), COUNT(*) FROM B GROUP BY G"), grouped);

    // Every aggregate of the list, alone, then all of them in one query
    // (with COUNT(*) and a plain SUM beside them), must agree.
    for (bool groupby : {false, true}) {
        std::string head = groupby ? "SELECT G" : "SELECT COUNT(*)";
        std::string tail = groupby ? " FROM B GROUP BY G" : " FROM B";
        std::vector<rows_t> alone;
        for (const char* a : aggrs)
            alone.push_back(query(head + ", " + a + ", SUM(H)" + tail));
        std::string all = head;
        for (const char* a : aggrs)
            all += std::string(", ") + a + ", SUM(H)";
        rows_t together = query(all + tail);
        ASSERT_EQ(together.size(), groupby ? 4u : 1u) << all;
        for (std::size_t r = 0; r < together.size(); r++) {
            std::string want;
            for (std::size_t a = 0; a < alone.size(); a++) {
                ASSERT_EQ(alone[a].size(), together.size()) << aggrs[a];
                const std::string& one = alone[a][r];
                want += a == 0 ? one : one.substr(one.find(','));
            }
            EXPECT_EQ(together[r], want) << all;
        }
    }
    // The sorter sorts below the aggregates when there is one.
    EXPECT_EQ(sorts > 0, GetParam());

    // Each unit below an aggregate reads its input once, with a sorter or
    // with every key held: the table is read once, however many DISTINCT
    // aggregates there are.
    for (const char* sql : {"SELECT COUNT(DISTINCT H), SUM(DISTINCT H), COUNT(DISTINCT X), MAX(DISTINCT X), "
                            "COUNT(DISTINCT G), SUM(H) FROM B",
                            "SELECT G, COUNT(DISTINCT H), SUM(DISTINCT H), COUNT(DISTINCT X), MAX(DISTINCT X) "
                            "FROM B GROUP BY G"}) {
        g_fetched = 0;
        EXPECT_EQ(query(sql).size(), std::string(sql).find("GROUP BY") != std::string::npos ? 4u : 1u) << sql;
        EXPECT_EQ(g_fetched, rows) << sql;
    }
}

// More distinct keys than the unit below the aggregate holds: the rows of
// the keys that found no room go to the sorter (or, without one, to the
// array), and the answers must still be those counted here.
TEST_P(sql_realhost_distinct, keys_beyond_the_array_answer_as_counted)
{
    ASSERT_EQ(exec("CREATE TABLE C (G INTEGER, K INTEGER)"), 0) << errtext();
    std::map<int, std::set<int>> ks;
    std::map<int, long> sums;
    std::map<int, int> counts;
    std::set<int> allk;
    int rows = 0;
    for (int i = 0; i < 600; i++) {
        int g = i % 3;
        bool knull = i % 11 == 0;
        int k = (i * 7) % 250;  // 250 values, each met more than once, late ones first met late
        std::string sql = "INSERT INTO C VALUES (" + std::to_string(g) + ", " +
                          (knull ? std::string("NULL") : std::to_string(k)) + ")";
        ASSERT_EQ(exec(sql), 0) << sql << ": " << errtext();
        if (!knull) {
            if (ks[g].insert(k).second)
                sums[g] += k;
            allk.insert(k);
        }
        counts[g]++;
        rows++;
    }
    long allsum = 0;
    for (int k : allk)
        allsum += k;
    sorts = 0;
    g_fetched = 0;
    EXPECT_EQ(query("SELECT COUNT(DISTINCT K), SUM(DISTINCT K), COUNT(*) FROM C"),
              rows_t{std::to_string(allk.size()) + "," + std::to_string(allsum) + "," + std::to_string(rows)});
    if (GetParam()) {
        // The keys held pass in one read of the table, the rest is sorted.
        EXPECT_EQ(g_fetched, rows);
        EXPECT_GT(sorts, 0);
    }
    rows_t grouped;
    for (int g = 0; g < 3; g++)
        grouped.push_back(std::to_string(g) + "," + std::to_string(ks[g].size()) + "," + std::to_string(sums[g]) +
                          "," + std::to_string(counts[g]));
    EXPECT_EQ(query("SELECT G, COUNT(DISTINCT K), SUM(DISTINCT K), COUNT(*) FROM C GROUP BY G"), grouped);
}

INSTANTIATE_TEST_SUITE_P(sorter, sql_realhost_distinct, ::testing::Bool());

}  // namespace

}  // namespace sql_realhost_distinct_test
