// Tests of the GROUP unit's bounded group tree (int05gro): a small tree
// over more groups than it holds delivers every group once, in order, in
// both directions over several passes, with the aggregates of whole passes;
// an input without rows and without keys gives one group.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int05gro.h"
#include "sql_testhost.h"

namespace int05gro_test {

namespace {

class sql_grouptree : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx();
    long live0 = host.liveblocks;
    sql_testhost_table* in = host.add_table("IN", "K INTEGER, V INTEGER");
    sql_testhost_table* grp = host.add_table("G", "K INTEGER, N INTEGER");
    std::vector<rs_tval_t*> input;  // the order the passes read
    sql_grouptree_t* tree = nullptr;
    int k = 1;
    int passes = 0;
    int nstarts = 0;
    int nfinishes = 0;
    int fail_start_at = -1;  // the start call with this number fails

    // Group operations: state word 0 counts the rows of the group, finish
    // stores the count in column N.
    static int start(sql_ctx_t* cd, void* arg, rs_ttype_t* inrowtype, rs_tval_t* inrow, rs_ttype_t* grouptype,
                     ss_int4_t* states, rs_tval_t** p_row)
    {
        auto* self = static_cast<sql_grouptree*>(arg);
        if (self->nstarts++ == self->fail_start_at)
            return 0;
        EXPECT_EQ(states[0], 0);
        rs_tval_t* row = sql_dmf_tval_create(cd, grouptype);
        if (inrow != nullptr)
            sql_dmf_tval_setaval(cd, grouptype, row, 0, sql_dmf_tval_aval(cd, inrowtype, inrow, 0));
        *p_row = row;
        return 1;
    }
    static int accumulate(sql_ctx_t*, void*, rs_ttype_t*, rs_tval_t*, rs_ttype_t*, rs_tval_t*, ss_int4_t* states)
    {
        states[0]++;
        return 1;
    }
    static int finish(sql_ctx_t* cd, void* arg, rs_ttype_t* grouptype, rs_tval_t* row, ss_int4_t* states)
    {
        static_cast<sql_grouptree*>(arg)->nfinishes++;
        rs_atype_t* at = sql_dmf_ttype_coltype(cd, grouptype, 1);
        rs_aval_t* v = sql_dmf_aval_fromtext(cd, at, std::to_string(states[0]).c_str(), nullptr);
        sql_dmf_tval_setaval(cd, grouptype, row, 1, v);
        sql_dmf_aval_free(cd, at, v);
        return 1;
    }
    sql_groupops_t ops{this, start, accumulate, finish};

    void TearDown() override
    {
        sql_grouptree_free(&cd, tree, grp->ttype);
        EXPECT_EQ(host.liveblocks, live0) << "interpreter memory left allocated";
    }

    // Key key appears key % 3 + 1 times, spread over the input.
    void make_input(int nkeys, const std::string& order)
    {
        std::vector<int> keys;
        for (int rep = 0; rep < 3; rep++)
            for (int key = 1; key <= nkeys; key++)
                if (rep <= key % 3)
                    keys.push_back(key);
        if (order == "sorted")
            std::sort(keys.begin(), keys.end());
        else if (order == "descending")
            std::sort(keys.rbegin(), keys.rend());
        else {
            std::mt19937 gen(1234);
            std::shuffle(keys.begin(), keys.end(), gen);
        }
        for (int key : keys) {
            host.add_row(in, {std::to_string(key), "0"});
            input.push_back(in->rows.back());
        }
    }

    int value(rs_tval_t* row, int col)
    {
        rs_atype_t* at = sql_dmf_ttype_coltype(&cd, grp->ttype, col);
        char* s = sql_dmf_aval_totext(&cd, at, sql_dmf_tval_aval(&cd, grp->ttype, row, col));
        int v = std::stoi(s);
        sql_free(&cd, s);
        return v;
    }

    // One step; a pass over the whole input when the tree asks for one.
    int step(int* state, int direction)
    {
        for (;;) {
            int r = sql_grouptree_step(&cd, tree, grp->ttype, state, direction);
            if (r != SQL_GROUPSTEP_PASS)
                return r;
            if (++passes > 100) {
                ADD_FAILURE() << "the tree asks for passes without end";
                return SQL_GROUPSTEP_NONE;
            }
            int backward = direction == SQL_GROUPSTEP_PREV || direction == SQL_GROUPSTEP_END;
            for (rs_tval_t* row : input)
                EXPECT_EQ(sql_grouptree_insert(&cd, tree, in->ttype, grp->ttype, row, backward, k, &ops), 1);
            EXPECT_EQ(sql_grouptree_insert(&cd, tree, in->ttype, grp->ttype, nullptr, backward, k, &ops), 1);
            if (direction == SQL_GROUPSTEP_BEGIN || direction == SQL_GROUPSTEP_END)
                return SQL_GROUPSTEP_ON;
        }
    }

    // The groups delivered by repeated steps in direction, "key:count".
    std::vector<std::string> collect(int* state, int direction, int max = 1000)
    {
        std::vector<std::string> got;
        while (static_cast<int>(got.size()) < max && step(state, direction) == SQL_GROUPSTEP_ON) {
            rs_tval_t* row = sql_grouptree_currow(tree);
            got.push_back(std::to_string(value(row, 0)) + ":" + std::to_string(value(row, 1)));
        }
        return got;
    }

    static std::vector<std::string> expected(int from, int to)
    {
        std::vector<std::string> e;
        for (int key = from; from <= to ? key <= to : key >= to; key += from <= to ? 1 : -1)
            e.push_back(std::to_string(key) + ":" + std::to_string(key % 3 + 1));
        return e;
    }
};

TEST_F(sql_grouptree, ForwardAndBackwardOverPassesDeliverEveryGroupOnce)
{
    for (const char* order : {"shuffled", "sorted", "descending"}) {
        SCOPED_TRACE(order);
        input.clear();
        make_input(10, order);
        sql_grouptree_free(&cd, tree, grp->ttype);
        tree = sql_grouptree_create(&cd, 3, 1);

        int state = 0;
        passes = 0;
        ASSERT_EQ(step(&state, SQL_GROUPSTEP_BEGIN), SQL_GROUPSTEP_ON);
        EXPECT_EQ(collect(&state, SQL_GROUPSTEP_NEXT), expected(1, 10));
        EXPECT_EQ(state, 2);
        // Three groups in the first pass, then two more per pass: the
        // cursor's group stays held.
        EXPECT_EQ(passes, 5);

        // From after the last group back to the first.
        EXPECT_EQ(collect(&state, SQL_GROUPSTEP_PREV), expected(10, 1));
        EXPECT_EQ(state, 0);

        // From the end, fetched backward from the start of a pass.
        passes = 0;
        ASSERT_EQ(step(&state, SQL_GROUPSTEP_END), SQL_GROUPSTEP_ON);
        state = 2;
        EXPECT_EQ(collect(&state, SQL_GROUPSTEP_PREV), expected(10, 1));
        EXPECT_EQ(passes, 5);

        // Turning round in the middle.
        ASSERT_EQ(step(&state, SQL_GROUPSTEP_BEGIN), SQL_GROUPSTEP_ON);
        state = 0;
        EXPECT_EQ(collect(&state, SQL_GROUPSTEP_NEXT, 6), expected(1, 6));
        EXPECT_EQ(collect(&state, SQL_GROUPSTEP_PREV, 3), expected(5, 3));
        EXPECT_EQ(collect(&state, SQL_GROUPSTEP_NEXT), expected(4, 10));
    }
}

TEST_F(sql_grouptree, FewGroupsAreReadInOnePass)
{
    make_input(10, "shuffled");
    tree = sql_grouptree_create(&cd, 10, 1);
    int state = 0;
    ASSERT_EQ(step(&state, SQL_GROUPSTEP_BEGIN), SQL_GROUPSTEP_ON);
    EXPECT_EQ(collect(&state, SQL_GROUPSTEP_NEXT), expected(1, 10));
    EXPECT_EQ(collect(&state, SQL_GROUPSTEP_PREV), expected(10, 1));
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(nstarts, 10);
    EXPECT_EQ(nfinishes, 10);
    // Nothing was cut off: both ends are answered from the tree.
    EXPECT_EQ(step(&state, SQL_GROUPSTEP_END), SQL_GROUPSTEP_ON);
    state = 2;
    EXPECT_EQ(collect(&state, SQL_GROUPSTEP_PREV).size(), 10u);
    EXPECT_EQ(passes, 1);
}

TEST_F(sql_grouptree, SortedInputKeepsTheTreeBalanced)
{
    for (int key = 1; key <= 200; key++) {
        host.add_row(in, {std::to_string(key), "0"});
        input.push_back(in->rows.back());
    }
    tree = sql_grouptree_create(&cd, 256, 1);
    int state = 0;
    ASSERT_EQ(step(&state, SQL_GROUPSTEP_BEGIN), SQL_GROUPSTEP_ON);
    // The deepest node, found through the parent links.
    int depth = 0;
    const std::size_t align = alignof(sql_groupnode_t);
    const std::size_t stride = (sizeof(sql_groupnode_t) + sizeof(ss_int4_t) + align - 1) / align * align;
    for (int i = 0; i < 256; i++) {
        auto* node = reinterpret_cast<sql_groupnode_t*>(tree->pool + static_cast<std::size_t>(i) * stride);
        if (node->row == nullptr)
            continue;
        int d = 1;
        for (sql_groupnode_t* p = node; p->parent != nullptr; p = p->parent)
            d++;
        depth = std::max(depth, d);
    }
    EXPECT_GT(depth, 7);
    EXPECT_LE(depth, 11) << "an AVL tree of 200 nodes";
    EXPECT_EQ(collect(&state, SQL_GROUPSTEP_NEXT).size(), 200u);
}

// A search that starts at a hint must stop where the search from the root
// stops, with the same comparison: for keys in the tree and keys between,
// below and above its groups (NULL among them), with the hint at every node
// of trees of many shapes (filled in order, in reverse, at random, with
// groups evicted), and the groups the passes deliver must not change.
TEST_F(sql_grouptree, AHintedSearchStopsWhereTheSearchFromTheRootStops)
{
    std::mt19937 rng(8088);
    const std::size_t align = alignof(sql_groupnode_t);
    const std::size_t stride = (sizeof(sql_groupnode_t) + sizeof(ss_int4_t) + align - 1) / align * align;
    std::vector<rs_tval_t*> probes;
    host.add_row(in, {"NULL", "0"});
    probes.push_back(in->rows.back());
    for (int key = -1; key <= 2 * 40 + 1; key++) {
        host.add_row(in, {std::to_string(key), "0"});
        probes.push_back(in->rows.back());
    }
    for (int round = 0; round < 40; round++) {
        input.clear();
        int nkeys = 1 + static_cast<int>(rng() % 40);
        std::vector<int> keys;
        for (int i = 0; i < nkeys; i++)
            keys.push_back(2 * static_cast<int>(rng() % 40));  // even: the odd ones fall between
        if (round % 3 == 0)
            std::sort(keys.begin(), keys.end());
        else if (round % 3 == 1)
            std::sort(keys.rbegin(), keys.rend());
        for (int key : keys) {
            host.add_row(in, {key % 7 == 0 && round % 2 ? "NULL" : std::to_string(key), "0"});
            input.push_back(in->rows.back());
        }
        int capacity = round % 4 == 3 ? 1 + static_cast<int>(rng() % 10) : 64;
        tree = sql_grouptree_create(&cd, capacity, 1);
        int state = 0;
        auto next = [&] { return step(&state, SQL_GROUPSTEP_NEXT) == SQL_GROUPSTEP_ON; };
        std::size_t delivered = 0;
        for (int i = 0; i < 3 && next(); i++)
            delivered++;
        std::vector<sql_groupnode_t*> nodes;
        for (int i = 0; i < capacity; i++) {
            auto* node = reinterpret_cast<sql_groupnode_t*>(tree->pool + static_cast<std::size_t>(i) * stride);
            if (node->row != nullptr)
                nodes.push_back(node);
        }
        ASSERT_FALSE(nodes.empty());
        for (sql_groupnode_t* h : nodes) {
            tree->hint = h;
            for (rs_tval_t* probe : probes) {
                int want = 7, b = 9;
                sql_groupnode_t* plain = sql_grouptree_search(&cd, tree, in->ttype, grp->ttype, probe, 0, &want);
                sql_groupnode_t* hinted = sql_grouptree_search(&cd, tree, in->ttype, grp->ttype, probe, 1, &b);
                ASSERT_EQ(hinted, plain) << "round " << round;
                ASSERT_EQ(b, want) << "round " << round;
            }
        }
        // The rest of the groups, through the inserts' own hints: each
        // once (the NULL keys are one group).
        while (next())
            delivered++;
        std::vector<int> distinct = keys;
        if (round % 2)
            for (int& key : distinct)
                key = key % 7 == 0 ? -1 : key;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_EQ(delivered, distinct.size()) << "round " << round;
        sql_grouptree_free(&cd, tree, grp->ttype);
        tree = nullptr;
    }
}

TEST_F(sql_grouptree, AnEmptyInputWithoutKeysGivesOneGroup)
{
    k = 0;
    tree = sql_grouptree_create(&cd, 1, 1);
    int state = 0;
    ASSERT_EQ(step(&state, SQL_GROUPSTEP_BEGIN), SQL_GROUPSTEP_ON);
    ASSERT_EQ(step(&state, SQL_GROUPSTEP_NEXT), SQL_GROUPSTEP_ON);
    EXPECT_EQ(value(sql_grouptree_currow(tree), 1), 0) << "a group over no rows";
    EXPECT_EQ(step(&state, SQL_GROUPSTEP_NEXT), SQL_GROUPSTEP_NONE);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(nstarts, 1);

    // With keys the same input gives no group.
    k = 1;
    sql_grouptree_clear(&cd, tree, grp->ttype);
    ASSERT_EQ(step(&state, SQL_GROUPSTEP_BEGIN), SQL_GROUPSTEP_ON);
    EXPECT_EQ(step(&state, SQL_GROUPSTEP_NEXT), SQL_GROUPSTEP_NONE);
}

TEST_F(sql_grouptree, WithoutKeysEveryRowIsOneGroup)
{
    k = 0;
    make_input(4, "shuffled");
    tree = sql_grouptree_create(&cd, 1, 1);
    int state = 0;
    ASSERT_EQ(step(&state, SQL_GROUPSTEP_BEGIN), SQL_GROUPSTEP_ON);
    ASSERT_EQ(step(&state, SQL_GROUPSTEP_NEXT), SQL_GROUPSTEP_ON);
    EXPECT_EQ(value(sql_grouptree_currow(tree), 1), static_cast<int>(input.size()));
    EXPECT_EQ(step(&state, SQL_GROUPSTEP_NEXT), SQL_GROUPSTEP_NONE);
}

TEST_F(sql_grouptree, AClearedTreeOverAnEmptyInputEndsAfterOnePass)
{
    // After a clear the next step asks for a pass; a pass that meets no row
    // must leave a valid empty tree, not ask again for ever.
    tree = sql_grouptree_create(&cd, 3, 1);
    int state = 0;
    for (int direction : {SQL_GROUPSTEP_NEXT, SQL_GROUPSTEP_PREV}) {
        sql_grouptree_clear(&cd, tree, grp->ttype);
        passes = 0;
        state = direction == SQL_GROUPSTEP_NEXT ? 0 : 2;
        EXPECT_EQ(step(&state, direction), SQL_GROUPSTEP_NONE);
        EXPECT_EQ(passes, 1);
    }
}

TEST_F(sql_grouptree, AFailingGroupOperationFailsTheInsert)
{
    make_input(10, "sorted");
    tree = sql_grouptree_create(&cd, 3, 1);
    int state = 0;
    ASSERT_EQ(sql_grouptree_step(&cd, tree, grp->ttype, &state, SQL_GROUPSTEP_BEGIN), SQL_GROUPSTEP_PASS);
    fail_start_at = 1;
    int results = 0;
    for (rs_tval_t* row : input)
        results += sql_grouptree_insert(&cd, tree, in->ttype, grp->ttype, row, 0, k, &ops);
    EXPECT_EQ(results, static_cast<int>(input.size()) - 1) << "only the failing start fails";
    // The tree stays whole: the pass goes on and frees cleanly.
    ASSERT_EQ(sql_grouptree_insert(&cd, tree, in->ttype, grp->ttype, nullptr, 0, k, &ops), 1);
    EXPECT_EQ(sql_grouptree_step(&cd, tree, grp->ttype, &state, SQL_GROUPSTEP_NEXT), SQL_GROUPSTEP_ON);
}

}  // namespace

}  // namespace int05gro_test
