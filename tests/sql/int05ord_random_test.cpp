// A randomised differential test of sorting, duplicate removal and the set
// operations: random tables with duplicates and NULLs, random ORDER BY,
// DISTINCT, UNION, EXCEPT and INTERSECT queries (with and without ALL) run
// on the test host with a small sort array or the host's sorter, against a
// plain model of the same rows; both directions.  A short fixed-seed pass
// runs always, a longer one with TAV_LONG_TESTS=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sql_query.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int05ord_random_test {

namespace {

using row_t = std::array<int, 2>;  // -1 stands for NULL, which sorts first

std::string text(const row_t& r, int ncols)
{
    std::string s;
    for (int c = 0; c < ncols; c++) {
        if (c > 0)
            s += ",";
        s += r[c] < 0 ? "NULL" : std::to_string(r[c]);
    }
    return s;
}

std::vector<row_t> project(const std::vector<row_t>& rows, const std::vector<int>& cols)
{
    std::vector<row_t> out;
    for (const row_t& r : rows) {
        row_t p{0, 0};
        for (std::size_t i = 0; i < cols.size(); i++)
            p[i] = r[cols[i]];
        out.push_back(p);
    }
    return out;
}

std::vector<row_t> setop(const std::string& op, bool all, std::vector<row_t> a, std::vector<row_t> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (op == "UNION") {
        a.insert(a.end(), b.begin(), b.end());
        std::sort(a.begin(), a.end());
        if (!all)
            a.erase(std::unique(a.begin(), a.end()), a.end());
        return a;
    }
    if (!all) {
        a.erase(std::unique(a.begin(), a.end()), a.end());
        b.erase(std::unique(b.begin(), b.end()), b.end());
    }
    std::vector<row_t> out;
    if (op == "EXCEPT")
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    else
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

class sql_orderrandom : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    long live0 = host.liveblocks;
    sql_testhost_table* tables[2] = {host.add_table("T", "A INTEGER, B INTEGER"),
                                     host.add_table("U", "A INTEGER, B INTEGER")};
    std::vector<row_t> data[2];

    void TearDown() override
    {
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    void refill(std::mt19937& rng, int k, int n, int domain)
    {
        sql_testhost_table* t = tables[k];
        for (auto* r : t->rows)
            host.dmf.tval_free(host.cd, t->ttype, r);
        t->rows.clear();
        data[k].clear();
        std::uniform_int_distribution<int> pick(-1, domain);
        for (int i = 0; i < n; i++) {
            row_t r{pick(rng), pick(rng)};
            data[k].push_back(r);
            host.add_row(t, {r[0] < 0 ? "NULL" : std::to_string(r[0]), r[1] < 0 ? "NULL" : std::to_string(r[1])});
        }
    }
};

TEST_F(sql_orderrandom, QueriesAgainstAModel)
{
    const int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 2000 : 60;
    host.sortarraysize = 100;
    std::mt19937 rng(4646);
    const char* names[2] = {"A", "B"};
    const char* ops[] = {"UNION", "EXCEPT", "INTERSECT"};
    for (int round = 0; round < rounds; round++) {
        std::uniform_int_distribution<int> size(0, 260);
        int domain = std::uniform_int_distribution<int>(1, 150)(rng);
        refill(rng, 0, size(rng), domain);
        refill(rng, 1, size(rng), domain);
        host.external_sort = rng() % 3 == 0;
        // The access path may deliver leading ORDER BY columns itself.
        tables[0]->norderby = static_cast<int>(rng() % 3);
        // The select list: one or both columns, in either order.
        std::vector<int> cols;
        switch (rng() % 4) {
        case 0: cols = {0}; break;
        case 1: cols = {1}; break;
        case 2: cols = {0, 1}; break;
        default: cols = {1, 0}; break;
        }
        std::string list;
        for (std::size_t i = 0; i < cols.size(); i++)
            list += std::string(i > 0 ? ", " : "") + names[cols[i]];
        std::string sql;
        std::vector<row_t> expect;
        // ORDER BY keys as positions of the select list, with directions;
        // none: the rows are compared as a multiset.
        std::vector<std::pair<int, bool>> keys;
        int kind = static_cast<int>(rng() % 3);
        if (kind == 0) {
            sql = "SELECT " + list + " FROM T";
            expect = project(data[0], cols);
            for (std::size_t i = 0; i < cols.size(); i++)
                if (i == 0 || rng() % 2 == 0)
                    keys.emplace_back(static_cast<int>(i), rng() % 2 == 0);
        } else if (kind == 1) {
            sql = "SELECT DISTINCT " + list + " FROM T";
            expect = project(data[0], cols);
            std::sort(expect.begin(), expect.end());
            expect.erase(std::unique(expect.begin(), expect.end()), expect.end());
        } else {
            std::string op = ops[rng() % 3];
            bool all = rng() % 2 == 0;
            sql = "SELECT " + list + " FROM T " + op + (all ? " ALL" : "") + " SELECT " + list + " FROM U";
            expect = setop(op, all, project(data[0], cols), project(data[1], cols));
            if (rng() % 2 == 0)
                keys.emplace_back(0, rng() % 2 == 0);
        }
        if (!keys.empty()) {
            sql += " ORDER BY ";
            for (std::size_t i = 0; i < keys.size(); i++)
                sql += std::string(i > 0 ? ", " : "") + std::to_string(keys[i].first + 1) +
                       (keys[i].second ? " DESC" : "");
        }
        // Without ORDER BY the array may place NULL last (order kind 1):
        // the set operations compare as their sorted inputs were sorted.
        // (The host's sorter and ordered cursors place NULL first.)
        host.estorderkind =
            keys.empty() && !host.external_sort && tables[0]->norderby == 0 && rng() % 3 == 0 ? 1 : 0;
        int ncols = static_cast<int>(cols.size());
        std::vector<std::string> want;
        for (const row_t& r : expect)
            want.push_back(text(r, ncols));
        std::sort(want.begin(), want.end());

        sql_testquery q(host, cd);
        std::string what = sql + " (round " + std::to_string(round) + (host.external_sort ? ", sorter" : "") +
                           ", ordered " + std::to_string(tables[0]->norderby) +
                           (host.estorderkind != 0 ? ", NULL last)" : ")");
        ASSERT_TRUE(q.open(sql)) << what << ": " << q.errtext();
        std::vector<std::string> got = q.fetchall(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH, 100000);
        std::vector<std::string> back = q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE, 100000);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, got) << what << ": backwards";
        // The delivered order follows the keys (NULL first ascending).
        if (!keys.empty()) {
            std::map<std::string, row_t> parsed;
            for (const row_t& r : expect)
                parsed[text(r, ncols)] = r;
            for (std::size_t i = 1; i < got.size(); i++) {
                const row_t& a = parsed[got[i - 1]];
                const row_t& b = parsed[got[i]];
                for (const auto& [pos, desc] : keys) {
                    if (a[pos] == b[pos])
                        continue;
                    EXPECT_TRUE(desc ? a[pos] > b[pos] : a[pos] < b[pos])
                        << what << ": rows " << i - 1 << " and " << i << ": " << got[i - 1] << " then " << got[i];
                    break;
                }
            }
        }
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, want) << what;
    }
}

}  // namespace

}  // namespace int05ord_random_test
