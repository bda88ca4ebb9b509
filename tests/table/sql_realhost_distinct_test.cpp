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

// Accumulations of an aggregate (slot 37 in mode 2).
long g_accumulated = 0;
int (*g_aggr_call)(rs_sysi_t*, const char*, int, rs_atype_t**, rs_aval_t**, ss_int4_t*, rs_atype_t**, rs_aval_t**,
                   su_err_t**) = nullptr;

int counting_aggr_call(rs_sysi_t* host, const char* name, int mode, rs_atype_t** atypes, rs_aval_t** avals,
                       ss_int4_t* p_state, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval, su_err_t** errh)
{
    if (mode == SQL_AGGR_ACCUMULATE)
        g_accumulated++;
    return g_aggr_call(host, name, mode, atypes, avals, p_state, p_res_atype, p_res_aval, errh);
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
        g_aggr_call = counted.aggr_call;
        counted.aggr_call = counting_aggr_call;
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

// A DISTINCT aggregate that is its group's only aggregate takes from the
// unit below only the rows of (group, value) keys not met before; beside
// another aggregate every row comes up, the repeated values NULL.  Both
// must answer alike: over CHAR values (whose trailing blanks do not count)
// and VARCHAR ones (whose blanks do), decimals written with different
// scales, NULLs, and more keys than the unit holds (the rest sorted, or
// without a sorter read in the array's passes), grouped into fewer or more
// groups than the group tree holds.
TEST_P(sql_realhost_distinct, a_lone_distinct_aggregate_answers_as_beside_another)
{
    ASSERT_EQ(exec("CREATE TABLE E (G INTEGER, C CHAR(4), V VARCHAR(4), N NUMERIC, K INTEGER)"), 0) << errtext();
    const char* texts[] = {"'a'", "'a '", "'a  '", "'b'", "NULL"};
    const char* decs[] = {"1.5", "1.50", "1.500", "2", "2.0", "NULL"};
    int rows = 0;
    for (int i = 0; i < 400; i++) {
        int k = (i * 7) % 250;  // 250 values, the late ones first met late
        std::string sql = "INSERT INTO E VALUES (" + std::to_string(i % 3) + ", " + texts[(i / 3) % 5] + ", " +
                          texts[(i * 3) % 5] + ", " + decs[(i / 2) % 6] + ", " +
                          (i % 11 == 0 ? std::string("NULL") : std::to_string(k)) + ")";
        ASSERT_EQ(exec(sql), 0) << sql << ": " << errtext();
        rows++;
    }
    // Anchors: a key's rows accumulate once, and every row beside COUNT(*).
    g_accumulated = 0;
    EXPECT_EQ(query("SELECT COUNT(DISTINCT V) FROM E"), rows_t{"4"});
    EXPECT_EQ(g_accumulated, 5);  // 'a', 'a ', 'a  ', 'b' and NULL
    g_accumulated = 0;
    EXPECT_EQ(query("SELECT COUNT(DISTINCT C), COUNT(*) FROM E"), rows_t{"2," + std::to_string(rows)});
    EXPECT_EQ(g_accumulated, 2 * rows);
    EXPECT_EQ(query("SELECT COUNT(DISTINCT N), SUM(DISTINCT N) FROM E"), rows_t{"2,3.5"});

    for (const char* arg : {"C", "V", "N", "N * 2", "K"}) {
        bool numeric = arg[0] != 'C' && arg[0] != 'V';
        for (const char* aggr : {"COUNT", "MAX", "SUM"}) {
            if (!numeric && aggr[0] == 'S')
                continue;
            for (const char* by : {"", "G", "K"}) {
                std::string head = *by != '\0' ? std::string("SELECT ") + by + ", " : "SELECT ";
                std::string tail = *by != '\0' ? std::string(" FROM E GROUP BY ") + by : " FROM E";
                std::string item = std::string(aggr) + "(DISTINCT " + arg + ")";
                rows_t lone = query(head + item + tail);
                rows_t beside = query(head + item + ", COUNT(*)" + tail);
                ASSERT_EQ(lone.size(), beside.size()) << head + item + tail;
                for (std::size_t r = 0; r < lone.size(); r++)
                    EXPECT_EQ(lone[r], beside[r].substr(0, beside[r].rfind(','))) << head + item + tail;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(sorter, sql_realhost_distinct, ::testing::Bool());

}  // namespace

}  // namespace sql_realhost_distinct_test
