// Tests of merge joins and of plans against each other (int05joi, int05opt):
// the merge alternative of a join, made the root of its graph so that it
// is the plan that runs, against the plain nested loop over random rows
// with duplicate keys and NULLs, forwards and backwards; and a table of
// queries whose rows must not depend on the plan (OR-to-UNION conversion
// on and off, merge joins on and off).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sql/int03gra.h"
#include "sql/int05joi.h"
#include "sql_query.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int05joi_merge_test {

namespace {

enum plan_t { PLAN_LOOP, PLAN_ALT1, PLAN_CHOSEN };

class sql_mergejoin : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    long live0 = host.liveblocks;
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B INTEGER");
    sql_testhost_table* u = host.add_table("U", "X INTEGER, Y INTEGER");
    sql_testhost_table* w = host.add_table("W", "K INTEGER");
    bool lastmerged = false;  // the last merge alternative below an ORDER merged

    void TearDown() override
    {
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    static std::string value(std::mt19937& rng, int keys)
    {
        int v = static_cast<int>(rng() % static_cast<unsigned>(keys + 1));
        return v == keys ? "NULL" : std::to_string(v);
    }

    void fill(std::mt19937& rng, sql_testhost_table* tab, int nrows, int keys, int ncols)
    {
        for (int r = 0; r < nrows; r++) {
            std::vector<std::string> row;
            for (int c = 0; c < ncols; c++)
                row.push_back(c == 0 ? value(rng, keys) : std::to_string(r));
            host.add_row(tab, row);
        }
    }

    // The rows of sql under a plan: forwards, or backwards from the end
    // (then reversed, so both read the same sequence).  "merge" tells
    // whether the merge join ran.
    std::vector<std::string> rows(const std::string& sql, plan_t plan, bool backwards, bool* merged = nullptr,
                                  bool* merged3 = nullptr)
    {
        host.sys->optenabled = plan == PLAN_LOOP ? 0 : 1;
        sql_testquery q(host, cd);
        if (!q.compile(sql))
            return {"compile " + q.errtext()};
        if (plan == PLAN_ALT1) {
            // The second alternative (UNIONs, or the merge join) alone runs.
            // The OPT is the root or below the root's ORDER unit.
            sql_unit_t* top = q.g->root;
            sql_unit_t* opt = top != nullptr && top->type == SQL_UNIT_ORDER ? top->inputs[0] : top;
            if (opt == nullptr || opt->type != SQL_UNIT_OPT)
                return {"no alternative"};
            sql_unit_t* in = opt->inputs[1];
            in->parent = opt->parent;
            in->index = 0;
            if (opt->parent != nullptr)
                opt->parent->inputs[0] = in;
            else
                q.g->root = in;
        }
        if (!q.prepare())
            return {"prepare " + q.errtext()};
        if (merged != nullptr)
            *merged = q.g->root->type == SQL_UNIT_JOIN && q.g->root->u.join.merge2 != nullptr;
        if (merged3 != nullptr)
            *merged3 = q.g->root->type == SQL_UNIT_JOIN && q.g->root->u.join.merge3 != nullptr;
        if (plan == PLAN_ALT1 && q.g->root->type == SQL_UNIT_ORDER)
            lastmerged = q.g->root->inputs[0]->u.join.merge2 != nullptr;
        std::vector<std::string> out = backwards ? q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE, 100000)
                                                 : q.fetchall(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH, 100000);
        if (backwards)
            std::reverse(out.begin(), out.end());
        return out;
    }

    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
};

// Merges of two and of three tables against the nested loop: each round
// fresh random tables with duplicate keys and NULLs, both NULL placements;
// the merge runs forwards and backwards.  merge3: the query is planned as
// a merge of three tables (on the test host's default estimates a loop
// over the third table always prices dearer).
TEST_F(sql_mergejoin, MergesGiveTheRowsOfTheNestedLoopInBothDirections)
{
    bool longrun = std::getenv("TAV_LONG_TESTS") != nullptr && std::string(std::getenv("TAV_LONG_TESTS")) == "1";
    int rounds = longrun ? 300 : 12;
    std::mt19937 rng(4711);
    // Fresh tables each round: "T" in a query stands for T<round>, and so on.
    struct {
        const char* sql;
        int merge3;  // -1: either plan
    } queries[] = {
        {"SELECT A, B, X, Y FROM T, U WHERE A = X", 0},
        {"SELECT A, B, Y FROM T, U WHERE X = A AND B > 2", 0},
        // The third table's key equals the first's only through X.
        {"SELECT A, B, X, Y, K FROM T, U, W WHERE A = X AND K = X", 1},
        {"SELECT B, Y, K FROM T, U, W WHERE X = A AND A = K AND Y < 9", 1},
        // The third table joined on a column the first merge does not use.
        {"SELECT A, B, Y, K FROM T, U, W WHERE A = X AND K = B", 0},
        // A fourth table read by a loop after the merged ones.
        {"SELECT A, Y, K, J FROM T, U, W, V WHERE A = X AND K = A AND J = Y", -1},
    };
    int threeway = 0;
    for (int round = 0; round < rounds; round++) {
        std::string n = std::to_string(round);
        sql_testhost_table* tr = host.add_table("T" + n, "A INTEGER, B INTEGER");
        sql_testhost_table* ur = host.add_table("U" + n, "X INTEGER, Y INTEGER");
        sql_testhost_table* wr = host.add_table("W" + n, "K INTEGER");
        sql_testhost_table* vr = host.add_table("V" + n, "J INTEGER");
        int keys = 1 + static_cast<int>(rng() % 6);
        // Both NULL placements of the sorts below the merge.
        host.estorderkind = round % 4;
        fill(rng, tr, static_cast<int>(rng() % 12), keys, 2);
        fill(rng, ur, static_cast<int>(rng() % 12), keys, 2);
        fill(rng, wr, static_cast<int>(rng() % 10), keys, 1);
        fill(rng, vr, static_cast<int>(rng() % 5), keys, 1);
        for (const auto& qc : queries) {
            std::string sql = qc.sql;
            for (const char* name : {" T", " U", " W", " V"}) {
                std::size_t at = sql.find(std::string(name) + ",");
                if (at == std::string::npos)
                    at = sql.find(std::string(name) + " WHERE");
                if (at != std::string::npos)
                    sql.insert(at + 2, n);
            }
            std::vector<std::string> loop = sorted(rows(sql, PLAN_LOOP, false));
            bool merged = false;
            bool merged3 = false;
            std::vector<std::string> fwd = rows(sql, PLAN_ALT1, false, &merged, &merged3);
            EXPECT_TRUE(merged) << sql;
            if (qc.merge3 >= 0) {
                EXPECT_EQ(merged3, qc.merge3 == 1) << sql;
            }
            threeway += merged3 && qc.merge3 == -1 ? 1 : 0;
            std::vector<std::string> back = rows(sql, PLAN_ALT1, true);
            EXPECT_EQ(sorted(fwd), loop) << sql << " round " << round;
            EXPECT_EQ(back, fwd) << sql << " round " << round << ": backwards is the same sequence reversed";
        }
    }
    EXPECT_GT(threeway, 0) << "the fourth table after a merge of three";
}

TEST_F(sql_mergejoin, PlansNeverChangeResults)
{
    // Columns with NULLs, an index on each, duplicate keys on both sides.
    std::mt19937 rng(99);
    fill(rng, t, 30, 5, 2);
    fill(rng, u, 20, 5, 2);
    fill(rng, w, 15, 5, 1);
    t->norderby = 1;
    u->norderby = 1;
    const char* queries[] = {
        "SELECT A, B FROM T WHERE A = 1 OR B = 3 OR A IS NULL",
        "SELECT A, B FROM T WHERE A = 2 OR A = 3 OR B > 25",
        "SELECT A, B, X, Y FROM T, U WHERE A = X",
        "SELECT A, Y FROM T, U WHERE A = X AND (Y = 1 OR Y = 4 OR B = 7)",
        "SELECT A, B, Y, K FROM T, U, W WHERE A = X AND K = A AND (B < 10 OR Y > 15)",
    };
    for (const char* sql : queries) {
        std::vector<std::string> base = sorted(rows(sql, PLAN_LOOP, false));
        ASSERT_FALSE(base.empty()) << sql;
        for (int convert : {0, 10}) {
            host.orstounions = convert;
            for (bool back : {false, true}) {
                std::string what = std::string(sql) + (back ? " backwards" : "") + " convert " + std::to_string(convert);
                EXPECT_EQ(sorted(rows(sql, PLAN_CHOSEN, back)), base) << what;
                std::vector<std::string> alt = rows(sql, PLAN_ALT1, back);
                if (alt != std::vector<std::string>{"no alternative"}) {
                    EXPECT_EQ(sorted(alt), base) << what << ", second alternative";
                }
            }
        }
    }
}

// A grouped view over fewer than 10 estimated rows estimates no row (here
// the view read through its key, bound to the other one): every path
// through it overflows, the merge alternative too, whose line count is
// then the product of a zero.
TEST_F(sql_mergejoin, AMergeOverAnInputEstimatedAtNoRowsOverflows)
{
    std::mt19937 rng(5);
    fill(rng, t, 12, 4, 2);
    t->estlines_kind = SQL_ESTLINES_EXACT;
    t->estlines = 12;
    t->keycol = 0;
    host.add_view("VG", "CREATE VIEW VG AS SELECT A, COUNT(*) AS N FROM T GROUP BY A");
    const std::string sql = "SELECT VG.A, VG2.N FROM VG, VG VG2 WHERE VG.A = VG2.A";
    std::vector<std::string> base = sorted(rows(sql, PLAN_LOOP, false));
    ASSERT_FALSE(base.empty());
    for (plan_t plan : {PLAN_CHOSEN, PLAN_ALT1})
        for (bool back : {false, true})
            EXPECT_EQ(sorted(rows(sql, plan, back)), base) << plan << (back ? " backwards" : "");
}

// An UPDATE payload setting the columns whose value is not "".
sql_dml_t* dml_of(sql_testhost& host, sql_ctx_t& cd, rs_ttype_t* rt, const std::vector<std::string>& vals)
{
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

TEST_F(sql_mergejoin, SearchedChangesOverAnOrReachTheSameRows)
{
    struct {
        const char* statement;  // "D" stands for the table of the plan
        int request, ack;
    } cases[] = {
        {"DELETE FROM D WHERE A = 1 OR B = 3 OR A IS NULL", SQL_MSG_DELETE, SQL_MSG_DELETEACK},
        {"UPDATE D SET B = 99 WHERE A = 1 OR B = 3 OR A IS NULL", SQL_MSG_UPDATE, SQL_MSG_UPDATEACK},
    };
    int ntab = 0;
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> after;
        for (plan_t plan : {PLAN_LOOP, PLAN_ALT1, PLAN_CHOSEN}) {
            std::string name = "D" + std::to_string(ntab++);
            sql_testhost_table* d = host.add_table(name, "A INTEGER, B INTEGER");
            std::mt19937 same(7);
            fill(same, d, 25, 4, 2);
            for (int r = 0; r < 25; r += 5)
                host.add_row(d, {"2", "3"});
            host.sys->optenabled = plan == PLAN_LOOP ? 0 : 1;
            std::string sql = c.statement;
            sql.replace(sql.find(" D "), 3, " " + name + " ");
            sql_testquery q(host, cd);
            ASSERT_TRUE(q.compile(sql)) << sql;
            if (plan == PLAN_ALT1) {
                ASSERT_EQ(q.g->root->type, SQL_UNIT_OPT) << sql;
                sql_unit_t* in = q.g->root->inputs[1];
                in->parent = nullptr;
                in->index = 0;
                q.g->root = in;
            }
            ASSERT_TRUE(q.prepare()) << sql;
            int type = SQL_MSG_FETCHFIRST;
            int changed = 0;
            while (q.request(type) && q.answer == SQL_MSG_FETCHRES) {
                void* payload = c.request == SQL_MSG_UPDATE ? dml_of(host, cd, q.rowtype(), {"", "99"}) : nullptr;
                ASSERT_TRUE(q.request(c.request, payload));
                ASSERT_EQ(q.answer, c.ack) << sql;
                changed++;
                type = SQL_MSG_FETCH;
            }
            EXPECT_GT(changed, 0) << sql;
            after.push_back(sorted(host.row_texts(d)));
        }
        EXPECT_EQ(after[1], after[0]) << c.statement << ": UNIONs";
        EXPECT_EQ(after[2], after[0]) << c.statement << ": chosen";
    }
}

TEST_F(sql_mergejoin, TheParentsOrderIsPushedToAnInputAndWithdrawn)
{
    std::mt19937 rng(3);
    fill(rng, t, 8, 3, 2);
    fill(rng, u, 6, 3, 2);
    cd.infolevel = 4;
    host.infolevel = 4;
    struct {
        int norderby;          // ORDER BY columns T's access path delivers
        bool merge;            // the merge alternative runs
        const char* messages;  // the ORDER messages T's unit gets, in order
    } cases[] = {
        // T delivers A in order: it keeps the ORDER, nothing else sorts.
        {1, false, "ORDER(1) "},
        // T cannot: the ORDER is taken back and the parent sorts.
        {0, false, "ORDER(1) ORDER() "},
        // A merge join pushes nothing: its own ORDER unit asks T for the
        // key order (none, then A), and the parent sorts.
        {1, true, "ORDER() ORDER(1) "},
    };
    const std::string sql = "SELECT A, B, Y FROM T, U WHERE A = X ORDER BY A";
    std::vector<std::string> want;
    for (const auto& c : cases) {
        t->norderby = c.norderby;
        std::size_t from = host.printlines.size();
        std::vector<std::string> got = rows(sql, c.merge ? PLAN_ALT1 : PLAN_LOOP, false);
        std::string orders;
        for (const std::string& l : sql_test_printedlines(host, from)) {
            std::size_t at = l.find("MESSAGE = ORDER(");
            if (l.find("TABLE(T)") < at && at != std::string::npos) {
                at = l.find("ORDER(", at);
                orders += l.substr(at, l.find(')', at) - at + 1) + " ";
            }
        }
        EXPECT_EQ(orders, c.messages) << c.norderby << c.merge;
        if (c.merge) {
            EXPECT_TRUE(lastmerged);
        }
        // Sorted by A (the rest of the row in any order within A).
        std::vector<int> keys;
        for (const std::string& r : got)
            keys.push_back(r.rfind("NULL", 0) == 0 ? -1 : std::stoi(r));
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << c.norderby << c.merge;
        if (want.empty())
            want = sorted(got);
        EXPECT_EQ(sorted(got), want);
    }
    cd.infolevel = 0;
    host.infolevel = 0;
}

}  // namespace

namespace {

// The third table is merged only when that prices below the two-table
// merge with a loop over it: with one line in the first table the loop
// reads the third table once, as the merge would, and the tie keeps the
// loop.
TEST_F(sql_mergejoin, AThirdTableIsMergedWhenCheaperThanALoopOverIt)
{
    std::mt19937 rng(12);
    fill(rng, t, 6, 3, 2);
    fill(rng, u, 6, 3, 2);
    fill(rng, w, 6, 3, 1);
    struct {
        ss_uint4_t tlines;  // T's pinned line estimate (the others: 20)
        bool merge3;
        const char* heading;
    } cases[] = {
        {1, false, "Merge join results in a new graph:"},
        {20, true, "Merge join of three tables results in a new graph:"},
    };
    const std::string sql = "SELECT A, X, K FROM T, U, W WHERE A = X AND K = X";
    const std::vector<std::string> loop = sorted(rows(sql, PLAN_LOOP, false));
    cd.infolevel = 1;
    for (const auto& c : cases) {
        for (sql_testhost_table* tab : {t, u, w}) {
            tab->estlines_kind = SQL_ESTLINES_EXACT;
            tab->estlines = tab == t ? c.tlines : 20;
            tab->has_estcost = true;
            tab->c0 = 10;
            tab->c1 = 5;
        }
        std::size_t from = host.printlines.size();
        bool merged = false, merged3 = false;
        std::vector<std::string> got = rows(sql, PLAN_ALT1, false, &merged, &merged3);
        EXPECT_TRUE(merged) << c.tlines;
        EXPECT_EQ(merged3, c.merge3) << c.tlines;
        EXPECT_EQ(sorted(got), loop) << c.tlines;
        std::string printed = sql_test_printed(host, from);
        EXPECT_NE(printed.find(c.heading), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Merge join"), printed.rfind("Merge join")) << "one heading: " << printed;
    }
    cd.infolevel = 0;
}

}  // namespace

}  // namespace int05joi_merge_test
